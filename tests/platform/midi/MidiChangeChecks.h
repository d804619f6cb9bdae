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

// The step at frame n: the larger of either side's from the frame before.
inline float StepAt(const Sides& sound, std::size_t n) {
    return std::max(std::fabs(sound.Left[n] - sound.Left[n - 1]),
                    std::fabs(sound.Right[n] - sound.Right[n - 1]));
}

// The largest step from frame from to frame to (the first step is from the frame before from).
inline float LargestStep(const Sides& sound, std::size_t from, std::size_t to) {
    float largest = 0;
    to = std::min(to, sound.Size());
    for (std::size_t n = std::max<std::size_t>(from, 1); n < to; ++n)
        largest = std::max(largest, StepAt(sound, n));
    return largest;
}

// The first frame from frame from on at which either side reaches four steps of the capture.
inline std::size_t Onset(const Sides& sound, std::size_t from) {
    std::size_t n = from;
    while (n < sound.Size() && std::fabs(sound.Left[n]) < 4 * CaptureStep &&
           std::fabs(sound.Right[n]) < 4 * CaptureStep)
        ++n;
    return n;
}

// Frames around a change in which its own effect lies (a gain ramp, a fade-out, the level
// control's latency), and the stretches before and after it whose steps are the music's own (long
// enough to hold the swell of a held note's vibrato).
constexpr std::size_t ChangeFrames = 2048;
constexpr std::size_t OwnFrames = 8192;

// A start is compared with the first start over AttackWindows windows of WindowFrames (1 ms) from
// its onset; the onsets are matched to OnsetSlack frames.
constexpr std::size_t WindowFrames = 44;
constexpr std::size_t AttackWindows = 10;
constexpr std::size_t OnsetSlack = 2;

// The music's own steps around the effects of changes from frame from to frame to: the largest in
// the OwnFrames before from and in the OwnFrames from to on (the music before and after, at their
// volumes).
struct OwnSteps {
    float Before, After;
    float Largest() const { return std::max(Before, After); }
};

inline OwnSteps OwnStepsAround(const Sides& sound, std::size_t from, std::size_t to) {
    return {LargestStep(sound, from > OwnFrames ? from - OwnFrames : 0, from),
            LargestStep(sound, to, to + OwnFrames)};
}

// The largest step that is no click where the music's own steps reach allowed: a quarter more (and
// a step of the capture).
inline float ClickBound(float allowed) {
    return 1.25f * allowed + CaptureStep;
}

inline std::string ClickText(float step, std::size_t at, std::size_t from, std::size_t to, OwnSteps own) {
    std::ostringstream text;
    text << "a step of " << step * 32768 << " at frame " << at << " (from " << from << " to " << to
         << "); the music's own steps: " << own.Before * 32768 << " before, " << own.After * 32768
         << " after";
    return text.str();
}

// Empty when no step from frame from to frame to clicks beside the music's own steps before and
// after (OwnStepsAround). Otherwise what the steps were.
inline std::string ClickIn(const Sides& sound, std::size_t from, std::size_t to) {
    const OwnSteps own = OwnStepsAround(sound, from, to);
    float largest = 0;
    std::size_t at = from;
    for (std::size_t n = std::max<std::size_t>(from, 1); n < std::min(to, sound.Size()); ++n) {
        if (const float step = StepAt(sound, n); step > largest) {
            largest = step;
            at = n;
        }
    }
    if (largest <= ClickBound(own.Largest())) return "";
    return ClickText(largest, at, from, to, own);
}

// No click from the changes made from frame first to frame last, whose effects last ChangeFrames.
inline std::string ClickAt(const Sides& sound, std::size_t first, std::size_t last) {
    return ClickIn(sound, first, last + ChangeFrames);
}

// A song's attack: its first AttackFrames from its onset. Each of its steps may reach the largest
// of the song's attack at its first start up to AttackSlack frames further in (the two are alike,
// not the same: the synthesizer's chorus and reverberation run on between songs).
constexpr std::size_t AttackFrames = ChangeFrames;
constexpr std::size_t AttackSlack = WindowFrames;

// No click from the changes made from frame first to frame last that start a song heard from frame
// heard (at once where it starts while the song it replaces fades out; after that fade-out where it
// waited for its volume). A song's attack is a sound of the font's: an instrument's sample may rise
// in steps larger than any of the music before and after (FluidR3's piano on key 81, as FluidSynth
// alone renders it, steps by more than twice the largest of the flute held with it). So over the
// song's attack from its onset after heard, its steps may also reach those of its attack as far in
// at its first start from frame reference (after silence, at the same volume); elsewhere, as in the
// fade-out of the song it replaces before it sounds, the music's own steps before and after bound
// them, as ClickAt judges. Otherwise the step that passes its bound by the most.
inline std::string ClickAtStart(const Sides& sound, std::size_t first, std::size_t last,
                                std::size_t reference, std::size_t heard) {
    const std::size_t from = first, to = last + ChangeFrames;
    const OwnSteps own = OwnStepsAround(sound, from, to);
    // The largest step of the first start's attack up to each of its frames.
    std::vector<float> rising(AttackFrames);
    const std::size_t referenceOnset = Onset(sound, reference);
    float highest = 0;
    for (std::size_t k = 0; k < AttackFrames; ++k) {
        if (const std::size_t n = referenceOnset + k; n >= 1 && n < sound.Size())
            highest = std::max(highest, StepAt(sound, n));
        rising[k] = highest;
    }
    const std::size_t onset = Onset(sound, heard);
    float worst = 0, worstStep = 0, worstAttack = 0;
    std::size_t at = from;
    for (std::size_t n = std::max<std::size_t>(from, 1); n < std::min(to, sound.Size()); ++n) {
        const float attack = n >= onset && n - onset < AttackFrames
                                 ? rising[std::min(n - onset + AttackSlack, AttackFrames - 1)]
                                 : 0;
        const float step = StepAt(sound, n);
        if (const float beyond = step - ClickBound(std::max(own.Largest(), attack)); beyond > worst) {
            worst = beyond;
            worstStep = step;
            worstAttack = attack;
            at = n;
        }
    }
    if (worst <= 0) return "";
    std::ostringstream text;
    text << ClickText(worstStep, at, from, to, own) << "; the song started is heard from frame " << onset;
    if (at >= onset && at - onset < AttackFrames)
        text << ", its attack's own steps up to there " << worstAttack * 32768;
    else
        text << ", the frame is outside its attack";
    return text.str();
}

// No click in any stretch of ChangeFrames from frame from to frame to: a whole stretch of music,
// wherever its changes are. Otherwise the first click.
inline std::string ClicksIn(const Sides& sound, std::size_t from, std::size_t to) {
    for (std::size_t at = from; at < to; at += ChangeFrames)
        if (std::string click = ClickIn(sound, at, std::min(at + ChangeFrames, to)); !click.empty())
            return click;
    return "";
}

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
