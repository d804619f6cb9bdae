// Checks of MIDI music in a sound capture where it changes: clicks at a change (a song replaced or
// stopped, a volume step, a fade, a pause), and the attack of a song's start.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

namespace MidiTest {

// Both sides of a capture, full scale 1.
struct Sides {
    std::vector<float> Left, Right;
    std::size_t Size() const { return std::min(Left.size(), Right.size()); }
};

// One step of the 16-bit capture.
constexpr float CaptureStep = 1.0f / 32768;

// The largest sample-to-sample step of either side from frame from to frame to (the first step is
// from the frame before from).
inline float LargestStep(const Sides& sound, std::size_t from, std::size_t to) {
    float largest = 0;
    to = std::min(to, sound.Size());
    for (std::size_t n = std::max<std::size_t>(from, 1); n < to; ++n)
        largest = std::max({largest, std::fabs(sound.Left[n] - sound.Left[n - 1]),
                            std::fabs(sound.Right[n] - sound.Right[n - 1])});
    return largest;
}

// Frames around a change in which its own effect lies (a gain ramp, a fade-out, the level
// control's latency), and the stretches before and after it whose steps are the music's own (long
// enough to hold the swell of a held note's vibrato).
constexpr std::size_t ChangeFrames = 2048;
constexpr std::size_t OwnFrames = 8192;

// Empty when no step from frame from to frame to is larger than a quarter more (and a step of the
// capture) than the largest step of the music's own: in the OwnFrames before from and in the
// OwnFrames from to on (the music before and after, at their volumes), and, where a song starts
// between, started, the largest of its attack's own: no click there. Otherwise what the steps were.
inline std::string ClickIn(const Sides& sound, std::size_t from, std::size_t to, float started = 0) {
    const float before = LargestStep(sound, from > OwnFrames ? from - OwnFrames : 0, from);
    const float after = LargestStep(sound, to, to + OwnFrames);
    const float own = std::max({before, after, started});
    float largest = 0;
    std::size_t at = from;
    for (std::size_t n = std::max<std::size_t>(from, 1); n < std::min(to, sound.Size()); ++n) {
        const float step = std::max(std::fabs(sound.Left[n] - sound.Left[n - 1]),
                                    std::fabs(sound.Right[n] - sound.Right[n - 1]));
        if (step > largest) {
            largest = step;
            at = n;
        }
    }
    if (largest <= 1.25f * own + CaptureStep) return "";
    std::ostringstream text;
    text << "a step of " << largest * 32768 << " at frame " << at << " (from " << from << " to " << to
         << "); the music's own steps: " << before * 32768 << " before, " << after * 32768 << " after";
    if (started > 0) text << ", " << started * 32768 << " in the attack of the song started";
    return text.str();
}

// No click from the changes made from frame first to frame last, whose effects last ChangeFrames.
inline std::string ClickAt(const Sides& sound, std::size_t first, std::size_t last) {
    return ClickIn(sound, first, last + ChangeFrames);
}

// No click from the changes made from frame first to frame last that start a song within their
// effects: the steps of the song's first frames as heard at its first start from frame reference
// (after silence, at the same volume) are the music's own there too. A song's attack is a sound of
// the font's: an instrument's sample may rise in steps larger than any of the music before and
// after (FluidR3's piano on key 81, as FluidSynth alone renders it, steps by more than twice the
// largest of the flute held with it).
inline std::string ClickAtStart(const Sides& sound, std::size_t first, std::size_t last,
                                std::size_t reference) {
    const std::size_t frames = last - first + ChangeFrames;
    return ClickIn(sound, first, last + ChangeFrames, LargestStep(sound, reference, reference + frames));
}

// No click in any stretch of ChangeFrames from frame from to frame to: a whole stretch of music,
// wherever its changes are. Otherwise the first click.
inline std::string ClicksIn(const Sides& sound, std::size_t from, std::size_t to) {
    for (std::size_t at = from; at < to; at += ChangeFrames)
        if (std::string click = ClickIn(sound, at, std::min(at + ChangeFrames, to)); !click.empty())
            return click;
    return "";
}

// The first frame from frame from on at which either side reaches four steps of the capture.
inline std::size_t Onset(const Sides& sound, std::size_t from) {
    std::size_t n = from;
    while (n < sound.Size() && std::fabs(sound.Left[n]) < 4 * CaptureStep &&
           std::fabs(sound.Right[n]) < 4 * CaptureStep)
        ++n;
    return n;
}

// A start is compared with the first start over AttackWindows windows of WindowFrames (1 ms) from
// its onset; the onsets are matched to OnsetSlack frames.
constexpr std::size_t WindowFrames = 44;
constexpr std::size_t AttackWindows = 10;
constexpr std::size_t OnsetSlack = 2;

// The level (root mean square of both sides) of each window from frame from.
inline std::vector<double> AttackLevels(const Sides& sound, std::size_t from) {
    std::vector<double> levels;
    for (std::size_t w = 0; w < AttackWindows; ++w) {
        double sum = 0;
        for (std::size_t n = from + w * WindowFrames; n < from + (w + 1) * WindowFrames; ++n)
            sum += sound.Left[n] * sound.Left[n] + sound.Right[n] * sound.Right[n];
        levels.push_back(std::sqrt(sum / (2 * WindowFrames)));
    }
    return levels;
}

// Empty when the song started at frame start (or later: a song waits while its volume is silent)
// begins as it began at its first start from frame reference: the level of each of its first
// windows within a fifth of the first start's loudest (and two steps of the capture) of the first
// start's there: its first sound whole, not jumped into nor faded in. (The synthesizer's chorus
// and reverberation run on between songs, so that two starts are alike but not the same.)
// Otherwise how they differ.
inline std::string AttackDiffers(const Sides& firstSound, std::size_t reference, const Sides& sound,
                                 std::size_t start) {
    const std::size_t span = AttackWindows * WindowFrames;
    const std::size_t first = Onset(firstSound, reference);
    const std::size_t onset = Onset(sound, start);
    if (first + span > firstSound.Size()) return "no sound after the first start";
    if (onset < OnsetSlack || onset + span + OnsetSlack > sound.Size()) return "no sound after the start";
    const std::vector<double> expected = AttackLevels(firstSound, first);
    const double loudest = *std::max_element(expected.begin(), expected.end());
    double closest = 1e9;
    std::vector<double> levels;
    for (std::size_t shift = 0; shift <= 2 * OnsetSlack; ++shift) {
        const std::vector<double> heard = AttackLevels(sound, onset + shift - OnsetSlack);
        double worst = 0;
        for (std::size_t w = 0; w < AttackWindows; ++w)
            worst = std::max(worst, std::fabs(heard[w] - expected[w]));
        if (worst < closest) {
            closest = worst;
            levels = heard;
        }
    }
    if (closest <= 0.2 * loudest + 2 * CaptureStep) return "";
    std::ostringstream text;
    text << "the start at " << start << " (heard from " << onset
         << ") differs from the first start (heard from " << first << ") by " << closest * 32768
         << " in the levels of its first ms:";
    for (std::size_t w = 0; w < AttackWindows; ++w)
        text << " " << static_cast<int>(levels[w] * 32768) << "/" << static_cast<int>(expected[w] * 32768);
    return text.str();
}

// Both starts in one capture.
inline std::string AttackDiffers(const Sides& sound, std::size_t reference, std::size_t start) {
    return AttackDiffers(sound, reference, sound, start);
}

// A stretch of sound: from its onset (Onset) to the first of at least gap frames of silence (below
// four steps of the capture on both sides) after it.
struct Stretch {
    std::size_t From, To;
};

// The stretches of sound from frame from on.
inline std::vector<Stretch> SoundStretches(const Sides& sound, std::size_t from, std::size_t gap) {
    std::vector<Stretch> stretches;
    for (std::size_t n = Onset(sound, from); n < sound.Size();) {
        std::size_t quiet = 0, end = n;
        while (end < sound.Size() && quiet < gap) {
            const bool silent =
                std::fabs(sound.Left[end]) < 4 * CaptureStep && std::fabs(sound.Right[end]) < 4 * CaptureStep;
            quiet = silent ? quiet + 1 : 0;
            ++end;
        }
        stretches.push_back({n, end - quiet});
        n = Onset(sound, end);
    }
    return stretches;
}

} // namespace MidiTest
