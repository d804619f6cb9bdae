#pragma once

// What a sound stopped at once sounds like, written from the rule alone: until its stop takes
// effect it plays on unchanged; from there its own next 10 ms (the frames its play would give: on
// past a loop's end from the loop's start, silence past its end) fall along a line to silence over
// 441 frames (the first at 440/441 of its level, the last at 0); then there is silence.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

namespace StopFadeModel {

constexpr int FadeFrames = 441;

// The sound the tests stop: a sine of this frequency at -12 dBFS and 44,100 Hz, frame by frame as
// 16-bit samples.
constexpr double SineFrequency = 330;
inline int SineSample(std::size_t frame) {
    return static_cast<int>(
        std::lround(8192 * std::sin(2 * M_PI * SineFrequency * static_cast<double>(frame) / 44100)));
}

// The level of frame f of the fade (0 to FadeFrames - 1).
inline double Line(int f) {
    return static_cast<double>(FadeFrames - 1 - f) / FadeFrames;
}

// The largest difference, in samples, between one side of a capture and the model of a sound
// whose frames from the capture's frame start on are next (as its play gives them) and whose stop
// takes effect at the frame from (start <= from): next unchanged up to from, its next FadeFrames
// frames along the line, then silence for silence frames. Infinite when the capture or next is
// too short.
inline double LargestDeviation(const std::vector<int>& captured, std::size_t start, std::size_t from,
                               const std::vector<double>& next, int silence = FadeFrames) {
    const std::size_t end = from + FadeFrames + static_cast<std::size_t>(silence);
    if (from < start || captured.size() < end || next.size() < from + FadeFrames - start)
        return std::numeric_limits<double>::infinity();
    double largest = 0;
    for (std::size_t n = start; n < end; ++n) {
        const double model = n < from                ? next[n - start]
                             : n < from + FadeFrames ? next[n - start] * Line(static_cast<int>(n - from))
                                                     : 0.0;
        largest = std::max(largest, std::abs(captured[n] - model));
    }
    return largest;
}

} // namespace StopFadeModel
