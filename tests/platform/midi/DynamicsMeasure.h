// Measures of the MIDI music's level control (Midi::Dynamics) for its tests and its benchmark: a
// signal through a fresh control, the gain the control applied to each frame, and how far that gain
// dips after loud hits, which turns a steady part under them down as far (the music pumps).
#pragma once

#include "platform/midi/MidiDynamics.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace MidiTest {

struct StereoSignal {
    std::vector<float> Left, Right;
};

// The signal through a fresh level control, in blocks of the sizes given in turn.
inline StereoSignal Processed(const StereoSignal& input, const std::vector<int>& blocks = {512}) {
    StereoSignal output = input;
    Midi::Dynamics dynamics;
    const int frames = static_cast<int>(output.Left.size());
    for (int done = 0, block = 0; done < frames; ++block) {
        const int count = std::min(frames - done, blocks[static_cast<std::size_t>(block) % blocks.size()]);
        dynamics.Process(output.Left.data() + done, output.Right.data() + done, count);
        done += count;
    }
    return output;
}

// The gain the control applied to each frame of the input: one gain for both sides, fitted to
// their output LatencyFrames later. NaN where the input is too quiet to tell it, and for the last
// frames, whose output is not there.
inline std::vector<double> AppliedGains(const StereoSignal& input, const StereoSignal& output) {
    constexpr std::size_t Latency = Midi::Dynamics::LatencyFrames;
    std::vector<double> gains(input.Left.size(), std::nan(""));
    for (std::size_t n = 0; n + Latency < output.Left.size(); ++n) {
        const double left = input.Left[n], right = input.Right[n];
        const double power = left * left + right * right;
        if (power >= 1e-6)
            gains[n] = (output.Left[n + Latency] * left + output.Right[n + Latency] * right) / power;
    }
    return gains;
}

// The level (root mean square) of the gains of frames frames from frame from, where they are known;
// NaN where none is.
inline double GainLevel(const std::vector<double>& gains, std::size_t from, std::size_t frames) {
    double sum = 0;
    std::size_t count = 0;
    for (std::size_t n = from; n < from + frames && n < gains.size(); ++n)
        if (!std::isnan(gains[n])) {
            sum += gains[n] * gains[n];
            ++count;
        }
    return count > 0 ? std::sqrt(sum / static_cast<double>(count)) : std::nan("");
}

// How far the gain dips after each hit, in decibels: its level (root mean square) in windows of
// 10 ms, from the frame where the limiter may start to bring it down for the hit (LookAheadFrames
// before it) up to the next hit (or up to end), every half window, at the lowest, against its level
// in the window that ends 5 ms before the hit. Hits are frames of the input, in order, each at
// least 15 ms into it.
inline std::vector<double> DipsAfterHits(const std::vector<double>& gains,
                                         const std::vector<std::size_t>& hits, std::size_t end) {
    constexpr std::size_t Window = 441, Lead = 220, LookAhead = Midi::Dynamics::LookAheadFrames;
    std::vector<double> dips;
    for (std::size_t i = 0; i < hits.size(); ++i) {
        const std::size_t until = std::min(i + 1 < hits.size() ? hits[i + 1] : end, gains.size()) - Lead;
        double lowest = INFINITY;
        for (std::size_t from = hits[i] - LookAhead; from + Window <= until; from += Window / 2)
            lowest = std::min(lowest, GainLevel(gains, from, Window));
        dips.push_back(20 * std::log10(GainLevel(gains, hits[i] - Lead - Window, Window) / lowest));
    }
    return dips;
}

inline double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t half = values.size() / 2;
    return values.size() % 2 != 0 ? values[half] : (values[half - 1] + values[half]) / 2;
}

inline double Largest(const std::vector<double>& values) {
    return *std::max_element(values.begin(), values.end());
}

} // namespace MidiTest
