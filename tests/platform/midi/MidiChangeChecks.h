// Checks of MIDI music in a sound capture where it changes: clicks at a change (a song replaced or
// stopped, a volume step, a fade, a pause), the levels of a song's fade-out, and the attack of a
// song's start.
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

// The level (root mean square of both sides) of count frames from frame from.
inline double Level(const Sides& sound, std::size_t from, std::size_t count) {
    double sum = 0;
    for (std::size_t n = from; n < from + count; ++n)
        sum += sound.Left[n] * sound.Left[n] + sound.Right[n] * sound.Right[n];
    return std::sqrt(sum / (2.0 * static_cast<double>(count)));
}

// The level of each window from frame from.
inline std::vector<double> AttackLevels(const Sides& sound, std::size_t from) {
    std::vector<double> levels;
    for (std::size_t w = 0; w < AttackWindows; ++w)
        levels.push_back(Level(sound, from + w * WindowFrames, WindowFrames));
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

// A song replaced or stopped while it sounds falls to silence over FadeFrames (10 ms at 44,100
// frames a second) along a line of gain from the fade's first frame: at its frame k the gain is
// 1 - (k + 1) / FadeFrames, silent at its last.
constexpr std::size_t FadeFrames = 441;

// The line a change of the volume moves the gain along: 1 before frame Start, then to To over
// Frames frames (reaching it at the Frames-th), where it stays. By default it stays at 1.
struct GainLine {
    std::size_t Start = 0;
    double To = 1;
    std::size_t Frames = 1;
    double At(std::size_t n) const {
        if (n < Start) return 1;
        return 1 + (To - 1) * std::min(1.0, static_cast<double>(n - Start + 1) / static_cast<double>(Frames));
    }
};

// Empty when the song replaced or stopped at frame at falls to silence as it should: as the music
// of the FadeFrames before frame reference would go on (where it sounds at the gain 1 of volume,
// the line its volume's gain moves along meanwhile), scaled by the gains of the fade's line and of
// volume. Each window (1 ms) of the fade is heard at the level the music before has under the
// window's gains where the window starts somewhere in it (a window holds a part of a period of a
// held tone, more or less of its crests, and the fade's gains weigh its first frames more):
// between the lowest and the highest of those, to a tenth for the music's own change and four
// steps of the capture. The silent frames after the fade (where nothing else sounds: after a stop)
// are at most four steps in each window. Otherwise the levels heard and expected.
inline std::string FadeOutDiffers(const Sides& sound, std::size_t reference, std::size_t at,
                                  GainLine volume = {}, std::size_t silent = 0) {
    if (reference < FadeFrames || at + FadeFrames + silent > sound.Size())
        return "the fade-out is outside the capture";
    const std::size_t before = reference - FadeFrames;
    if (Level(sound, before, FadeFrames) < 16 * CaptureStep) return "nothing sounds before the fade-out";
    constexpr double Steps = 4 * CaptureStep;
    struct Window {
        double Heard, Lowest, Highest;
    };
    std::vector<Window> windows;
    bool differs = false;
    const std::size_t count = FadeFrames / WindowFrames;
    for (std::size_t w = 0; w < count; ++w) {
        // The last window takes the fade's odd frame.
        const std::size_t from = at + w * WindowFrames;
        const std::size_t frames = w + 1 == count ? at + FadeFrames - from : WindowFrames;
        std::vector<double> gains;
        for (std::size_t n = from; n < from + frames; ++n)
            gains.push_back((1 - static_cast<double>(n - at + 1) / FadeFrames) * volume.At(n));
        Window window{Level(sound, from, frames), 1e9, 0};
        for (std::size_t start = before; start + frames <= reference; ++start) {
            double sum = 0;
            for (std::size_t i = 0; i < frames; ++i) {
                const double left = sound.Left[start + i] * gains[i],
                             right = sound.Right[start + i] * gains[i];
                sum += left * left + right * right;
            }
            const double level = std::sqrt(sum / (2.0 * static_cast<double>(frames)));
            window.Lowest = std::min(window.Lowest, level);
            window.Highest = std::max(window.Highest, level);
        }
        windows.push_back(window);
        differs = differs || window.Heard < 0.9 * window.Lowest - Steps ||
                  window.Heard > 1.1 * window.Highest + Steps;
    }
    for (std::size_t from = at + FadeFrames; from < at + FadeFrames + silent; from += WindowFrames) {
        windows.push_back(
            {Level(sound, from, std::min(WindowFrames, at + FadeFrames + silent - from)), 0, 0});
        differs = differs || windows.back().Heard > Steps;
    }
    if (!differs) return "";
    std::ostringstream text;
    text << "the fade-out at " << at << " (the music before " << reference
         << ") differs in the levels of its ms, heard (expected):";
    for (std::size_t w = 0; w < windows.size(); ++w)
        text << (w == count ? " | then" : "") << " " << static_cast<int>(windows[w].Heard * 32768) << " ("
             << static_cast<int>(windows[w].Lowest * 32768) << "-"
             << static_cast<int>(windows[w].Highest * 32768) << ")";
    return text.str();
}

// The capture with a song that starts at frame at taken away over its first frames: less, from
// frame at on, the capture from frame start on, where the same song started after silence (a song
// that starts on a clean synthesizer at the same volume sounds the same, to the capture's step).
// What stays is what sounds beside it, such as the fade-out of the song it replaces.
inline Sides WithoutStart(const Sides& sound, std::size_t at, std::size_t start, std::size_t frames) {
    Sides rest = sound;
    for (std::size_t n = at; n < std::min(at + frames, sound.Size()) && start + n - at < sound.Size(); ++n) {
        rest.Left[n] -= sound.Left[start + n - at];
        rest.Right[n] -= sound.Right[start + n - at];
    }
    return rest;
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
