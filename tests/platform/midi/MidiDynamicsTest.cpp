// The level control of the synthesizer's output on made-up input: nothing leaves it above its
// ceiling, however loud the input; what is below the compressor's threshold leaves it unchanged,
// LatencyFrames late; a steady tone settles where the compressor's curve puts it; the gain moves
// smoothly and alike on both sides; and the output does not depend on how the input is cut into
// blocks. Loud hits that recur (drums on every beat) do not pump the music under them, with
// made-up hits and with FluidSynth's own drums; peaks that do not recur are left as before; and low
// tones above the ceiling keep a gain without ripple.
#include "platform/midi/MidiDynamics.h"

#include "tests/platform/midi/DynamicsMeasure.h"
#include "tests/platform/midi/MidiTestSupport.h"
#include "tests/platform/midi/ReferenceSynth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

namespace {

using Midi::Dynamics;
using MidiTest::GainLevel;
using MidiTest::Processed;
using MidiTest::StereoSignal;

constexpr int Rate = 44100;
constexpr int Latency = Dynamics::LatencyFrames;

// A signal of seconds, each side's sample given by a function of the frame.
StereoSignal MakeSignal(double seconds, const std::function<float(int)>& left,
                        const std::function<float(int)>& right) {
    StereoSignal signal;
    const int frames = static_cast<int>(seconds * Rate);
    for (int n = 0; n < frames; ++n) {
        signal.Left.push_back(left(n));
        signal.Right.push_back(right(n));
    }
    return signal;
}

// A sine of the amplitude and frequency, sounding from frame from to frame to.
std::function<float(int)> Tone(double amplitude, double frequency, int from = 0,
                               int to = std::numeric_limits<int>::max()) {
    return [=](int n) {
        return n < from || n >= to
                   ? 0.0f
                   : static_cast<float>(amplitude * std::sin(2 * M_PI * frequency * n / Rate));
    };
}

// The largest magnitude of both sides from frame from to frame to.
float Peak(const StereoSignal& signal, std::size_t from = 0, std::size_t to = ~std::size_t{0}) {
    float peak = 0;
    for (std::size_t n = from; n < std::min(to, signal.Left.size()); ++n)
        peak = std::max({peak, std::fabs(signal.Left[n]), std::fabs(signal.Right[n])});
    return peak;
}

// The gain applied to each frame of a side (the output over the input LatencyFrames before), where
// that input is not too small to tell it: NaN elsewhere.
std::vector<double> Gains(const std::vector<float>& input, const std::vector<float>& output) {
    std::vector<double> gains(output.size(), std::nan(""));
    for (std::size_t n = Latency; n < output.size(); ++n)
        if (std::fabs(input[n - Latency]) >= 1e-3f) gains[n] = output[n] / input[n - Latency];
    return gains;
}

// The compressor's rule: the gain in decibels of a level (the mean power of both sides, in dB).
// Up to half the knee below the threshold nothing changes; above half the knee over it, each
// decibel over the threshold is cut to 1 / Ratio; in the knee the cut grows as the square of the
// level above its start, meeting both lines smoothly.
double CompressorGainDb(double levelDb) {
    const double kneeStart = Dynamics::ThresholdDb - Dynamics::KneeDb / 2;
    const double kneeEnd = Dynamics::ThresholdDb + Dynamics::KneeDb / 2;
    const double cut = 1 - 1 / Dynamics::Ratio;
    if (levelDb <= kneeStart) return 0;
    if (levelDb >= kneeEnd) return -cut * (levelDb - Dynamics::ThresholdDb);
    return -cut * (levelDb - kneeStart) * (levelDb - kneeStart) / (2 * Dynamics::KneeDb);
}

double Db(double gain) {
    return 20 * std::log10(gain);
}

// A quiet pad (-23 dB of mean power, below the compressor's knee) under bursts like a kick drum's:
// a 60 Hz tone of amplitude 2 (7 dB over the ceiling), dying away with a time constant of 30 ms,
// cut after 150 ms; one at each frame of hits.
StereoSignal PadUnderBursts(double seconds, const std::vector<int>& hits) {
    const auto burst = [&](int n) {
        double sum = 0;
        for (const int hit : hits)
            if (n >= hit && n < hit + Rate * 3 / 20)
                sum +=
                    2.0 * std::exp(-(n - hit) / (0.03 * Rate)) * std::sin(2 * M_PI * 60 * (n - hit) / Rate);
        return sum;
    };
    return MakeSignal(
        seconds,
        [&](int n) { return static_cast<float>(0.1 * std::sin(2 * M_PI * 440 * n / Rate) + burst(n)); },
        [&](int n) { return static_cast<float>(0.1 * std::sin(2 * M_PI * 330 * n / Rate) + burst(n)); });
}

TEST(MidiDynamics, QuietInputLeavesUnchangedLatencyFramesLate) {
    // -29 dB of mean power: far below the knee.
    const StereoSignal input = MakeSignal(1.0, Tone(0.05, 441), Tone(0.04, 660));
    const StereoSignal output = Processed(input);
    for (int n = 0; n < Latency; ++n) {
        ASSERT_EQ(output.Left[n], 0.0f) << n;
        ASSERT_EQ(output.Right[n], 0.0f) << n;
    }
    for (std::size_t n = Latency; n < input.Left.size(); ++n) {
        ASSERT_EQ(output.Left[n], input.Left[n - Latency]) << n;
        ASSERT_EQ(output.Right[n], input.Right[n - Latency]) << n;
    }
}

// Steady tones of each amplitude on both sides settle where the compressor's curve puts them, held
// to the ceiling by the limiter where that is above it.
TEST(MidiDynamics, SteadyTonesSettleOnTheCompressorsCurve) {
    for (const double amplitude : {0.05, 0.3, 0.6, 1.0, 2.0, 4.0, 8.0, 16.0}) {
        SCOPED_TRACE(amplitude);
        const StereoSignal output = Processed(MakeSignal(1.0, Tone(amplitude, 441), Tone(amplitude, 441)));
        // A sine's mean power is half its amplitude squared.
        const double levelDb = 10 * std::log10(amplitude * amplitude / 2);
        const double expected =
            std::min<double>(Dynamics::Ceiling, amplitude * std::pow(10, CompressorGainDb(levelDb) / 20));
        const double settled = Peak(output, 3 * Rate / 5);
        EXPECT_NEAR(20 * std::log10(settled / expected), 0.0, 0.25) << settled << " for " << expected;
        EXPECT_LE(Peak(output), Dynamics::Ceiling);
    }
}

// Every kind of loud input stays at or below the ceiling, with a gain that moves smoothly and
// alike on both sides: the limiter's gain comes down to a peak's along a line of LookAheadFrames
// frames (at most 1 / LookAheadFrames a frame), the compressor's far slower.
TEST(MidiDynamics, LoudInputStaysBelowTheCeilingWithASmoothLinkedGain) {
    constexpr double MaxStep = 1.0 / Dynamics::LookAheadFrames + 0.005;
    const auto silence = [](int) { return 0.0f; };
    const int tenth = Rate / 10;
    const struct {
        const char* Name;
        StereoSignal Input;
    } cases[] = {
        {"full-scale burst",
         MakeSignal(0.5, Tone(1.0, 441, tenth, 2 * tenth), Tone(1.0, 441, tenth, 2 * tenth))},
        {"burst four times full scale",
         MakeSignal(0.5, Tone(4.0, 1000, tenth, tenth + 882), Tone(4.0, 1000, tenth, tenth + 882))},
        {"square step to 16",
         MakeSignal(
             0.5, [&](int n) { return n >= tenth ? (n / 50 % 2 ? 16.0f : -16.0f) : 0.0f; }, silence)},
        {"single sample of 100",
         MakeSignal(
             0.3, [&](int n) { return n == tenth ? 100.0f : 0.01f * std::sin(n * 0.1f); }, silence)},
        {"from quiet to loud and back",
         MakeSignal(
             2.0,
             [&](int n) {
                 return static_cast<float>((n >= 5 * tenth && n < 10 * tenth ? 4.0 : 0.05) *
                                           std::sin(2 * M_PI * 441 * n / Rate));
             },
             [&](int n) {
                 return static_cast<float>((n >= 5 * tenth && n < 10 * tenth ? 3.0 : 0.04) *
                                           std::sin(2 * M_PI * 300 * n / Rate));
             })},
        {"one loud side", MakeSignal(1.0, Tone(4.0, 441), Tone(0.05, 700))},
        {"low bass, loud", MakeSignal(1.0, Tone(6.0, 40), Tone(6.0, 40))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const StereoSignal output = Processed(c.Input);
        EXPECT_LE(Peak(output), Dynamics::Ceiling);
        // Not turned down beyond need: the loudest input comes out near the ceiling.
        EXPECT_GT(Peak(output), 0.5f * Dynamics::Ceiling);
        const std::vector<double> left = Gains(c.Input.Left, output.Left);
        const std::vector<double> right = Gains(c.Input.Right, output.Right);
        double largestStep = 0;
        for (std::size_t n = 1; n < left.size(); ++n) {
            if (!std::isnan(left[n]) && !std::isnan(right[n]))
                ASSERT_NEAR(left[n], right[n], 1e-5 * left[n]) << "frame " << n;
            for (const std::vector<double>* gains : {&left, &right})
                if (!std::isnan((*gains)[n]) && !std::isnan((*gains)[n - 1]))
                    largestStep = std::max(largestStep, std::fabs((*gains)[n] - (*gains)[n - 1]));
            if (!std::isnan(left[n])) ASSERT_LE(left[n], 1.0 + 1e-6);
        }
        EXPECT_LE(largestStep, MaxStep);
    }
}

// After a loud stretch the gain recovers over the compressor's release (a few hundred
// milliseconds): a quiet tone that follows is heard at its own level again.
TEST(MidiDynamics, AQuietToneAfterALoudStretchReturnsToItsLevel) {
    const int loudEnd = Rate / 2;
    const auto side = [&](int n) {
        return static_cast<float>((n < loudEnd ? 4.0 : 0.05) * std::sin(2 * M_PI * 441 * n / Rate));
    };
    const StereoSignal input = MakeSignal(2.5, side, side);
    const StereoSignal output = Processed(input);
    const std::vector<double> gains = Gains(input.Left, output.Left);
    double lowest = 1;
    for (std::size_t n = loudEnd + Latency; n < loudEnd + Latency + Rate / 10; ++n)
        if (!std::isnan(gains[n])) lowest = std::min(lowest, gains[n]);
    // Just after the loud stretch the quiet tone is still turned down …
    EXPECT_LT(lowest, 0.5);
    // … and a second and a half later within 0.2 dB of its level.
    for (std::size_t n = loudEnd + 3 * Rate / 2; n < output.Left.size(); ++n)
        if (!std::isnan(gains[n])) ASSERT_GT(gains[n], std::pow(10, -0.2 / 20)) << n;
}

TEST(MidiDynamics, BlocksOfAnySizeGiveTheSameOutput) {
    const auto side = [](int n) {
        return static_cast<float>((n % 20000 < 9000 ? 3.0 : 0.1) * std::sin(n * 0.05) * std::sin(n * 0.0007));
    };
    // Loud stretches and quiet ones, and bursts that recur (so that the cap acts).
    const StereoSignal inputs[] = {MakeSignal(1.5, side, [&](int n) { return 0.5f * side(n + 77); }),
                                   PadUnderBursts(2.0, {Rate / 4, 3 * Rate / 4, 5 * Rate / 4})};
    for (const StereoSignal& input : inputs) {
        const StereoSignal whole = Processed(input, {1 << 20});
        for (const std::vector<int>& blocks : {std::vector<int>{512}, {441, 1, 63, 64, 65, 1000}, {1}}) {
            const StereoSignal cut = Processed(input, blocks);
            ASSERT_EQ(cut.Left, whole.Left) << blocks.size();
            ASSERT_EQ(cut.Right, whole.Right) << blocks.size();
        }
    }
}

// A reset forgets a loud past (bursts that recur, the cap holding the gain down under them);
// samples that are no number or out of all reason are taken as silence, so that what follows is
// handled as before.
TEST(MidiDynamics, ResetAndAbsurdSamples) {
    const StereoSignal quiet = MakeSignal(0.5, Tone(0.05, 441), Tone(0.05, 441));
    const StereoSignal loud = PadUnderBursts(1.5, {Rate / 4, 3 * Rate / 4, 5 * Rate / 4});
    Dynamics dynamics;
    StereoSignal first = loud;
    dynamics.Process(first.Left.data(), first.Right.data(), static_cast<int>(first.Left.size()));
    dynamics.Reset();
    StereoSignal second = quiet;
    dynamics.Process(second.Left.data(), second.Right.data(), static_cast<int>(second.Left.size()));
    EXPECT_EQ(second.Left, Processed(quiet).Left);

    StereoSignal absurd = quiet;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    absurd.Left[1000] = nan;
    absurd.Right[1000] = infinity;
    absurd.Left[2000] = -infinity;
    absurd.Right[3000] = 1e30f;
    const StereoSignal output = Processed(absurd);
    StereoSignal expected;
    expected.Left.assign(Latency, 0.0f);
    expected.Right.assign(Latency, 0.0f);
    expected.Left.insert(expected.Left.end(), quiet.Left.begin(), quiet.Left.end() - Latency);
    expected.Right.insert(expected.Right.end(), quiet.Right.begin(), quiet.Right.end() - Latency);
    expected.Left[1000 + Latency] = expected.Right[1000 + Latency] = 0.0f;
    expected.Left[2000 + Latency] = expected.Right[3000 + Latency] = 0.0f;
    EXPECT_EQ(output.Left, expected.Left);
    EXPECT_EQ(output.Right, expected.Right);
}

// ---- Loud hits that recur ----

// Bursts every half second (a beat at 120 beats a minute): the first two dip as any peak would, the
// limiter coming down to what each needs and going back up; from the third on, the gain stays
// within the cap's headroom of the lowest the bursts need (the ceiling over their peak), so that
// the pad dips by no more than 3 dB in any 10 ms after a burst. Once they stop, the cap holds for
// its hold time, then rises at its rate.
TEST(MidiDynamics, RecurringBurstsKeepThePadUnderThemSteady) {
    std::vector<int> hits;
    for (int k = 0; k < 10; ++k) hits.push_back(Rate / 4 + k * Rate / 2);
    const StereoSignal input = PadUnderBursts(6.5, hits);
    const StereoSignal output = Processed(input);
    EXPECT_LE(Peak(output), Dynamics::Ceiling);

    const std::vector<double> gains = MidiTest::AppliedGains(input, output);
    const std::vector<std::size_t> at(hits.begin(), hits.end());
    const std::vector<double> dips =
        MidiTest::DipsAfterHits(gains, at, static_cast<std::size_t>(hits.back() + Rate / 2));
    // The measure sees the first burst's dip, which nothing can spare.
    EXPECT_GT(dips[0], 5.0);
    const double capDb = Dynamics::RecurringHeadroomDb + Db(Dynamics::Ceiling / Peak(input));
    for (std::size_t k = 2; k < hits.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_LE(dips[k], 3.0);
        EXPECT_NEAR(Db(GainLevel(gains, at[k] - Rate / 50, Rate / 100)), capDb, 0.5);
    }
    // After the last burst the cap holds until its hold time has passed, then rises back to 1 at
    // its rate, the limiter's release following it.
    const auto held = static_cast<std::size_t>(at.back() + Dynamics::RecurringHoldSeconds * Rate);
    EXPECT_NEAR(Db(GainLevel(gains, held - Rate / 10, Rate / 100)), capDb, 0.5);
    const auto risen = held + static_cast<std::size_t>((-capDb / Dynamics::RecurringReleaseDbPerSecond +
                                                        3 * Dynamics::LimiterReleaseSeconds) *
                                                       Rate);
    EXPECT_NEAR(Db(GainLevel(gains, risen, Rate / 100)), 0.0, 0.2);
}

// Loud peaks that do not come as drums leave the gain to the compressor and the limiter: after a
// single burst the pad is back within 1 dB before the cap's hold would have ended; and a loud part
// whose level swells and falls by 8 dB over seconds (as an organ's) is levelled by the compressor
// to a swing of about 3 dB, not held where its loudest peaks put it (about 7 dB).
TEST(MidiDynamics, PeaksThatDoNotRecurAsDrumsLeaveTheCapOut) {
    const int hit = Rate / 2;
    const StereoSignal single = PadUnderBursts(2.0, {hit});
    const std::vector<double> gains = MidiTest::AppliedGains(single, Processed(single));
    EXPECT_LT(Db(GainLevel(gains, static_cast<std::size_t>(hit + Rate / 20), Rate / 100)), -3.0);
    const auto held = static_cast<std::size_t>(hit + Dynamics::RecurringHoldSeconds * Rate);
    EXPECT_GT(Db(GainLevel(gains, held - Rate / 10, Rate / 100)), -1.0);

    const auto swell = [](int n) {
        return static_cast<float>(2.5 * std::pow(10, 0.2 * std::sin(2 * M_PI * 0.3 * n / Rate)) *
                                  std::sin(2 * M_PI * 220 * n / Rate));
    };
    const StereoSignal output = Processed(MakeSignal(6.0, swell, swell));
    double lowest = INFINITY, highest = 0;
    for (std::size_t from = Rate; from + Rate / 20 <= output.Left.size(); from += Rate / 20) {
        const double level =
            std::sqrt(std::inner_product(output.Left.begin() + static_cast<std::ptrdiff_t>(from),
                                         output.Left.begin() + static_cast<std::ptrdiff_t>(from + Rate / 20),
                                         output.Left.begin() + static_cast<std::ptrdiff_t>(from), 0.0));
        lowest = std::min(lowest, level);
        highest = std::max(highest, level);
    }
    EXPECT_LT(Db(highest / lowest), 4.5);
}

// The largest rise of the gain within a cycle of a low tone above the ceiling: a gain that followed
// the waveform would distort it. Steady tones of 40 to 60 Hz, and 40 Hz bursts on every beat.
TEST(MidiDynamics, LowTonesAboveTheCeilingKeepASmoothGain) {
    const auto bursts = [](int n) {
        const int into = n % (Rate / 2);
        return static_cast<float>(into < Rate / 10 ? 3.0 * std::sin(2 * M_PI * 40 * into / Rate) : 0.0);
    };
    const struct {
        double Frequency;
        std::function<float(int)> Side;
    } cases[] = {{40, Tone(1.5, 40)}, {40, Tone(8.0, 40)}, {50, Tone(1.5, 50)},
                 {50, Tone(8.0, 50)}, {60, Tone(8.0, 60)}, {40, bursts}};
    for (const auto& c : cases) {
        const StereoSignal input = MakeSignal(2.0, c.Side, c.Side);
        const std::vector<double> gains = MidiTest::AppliedGains(input, Processed(input));
        const auto cycle = static_cast<std::size_t>(Rate / c.Frequency);
        double largest = 0;
        for (std::size_t from = 0; from + cycle < gains.size() - Latency; from += cycle / 4) {
            double lowest = INFINITY;
            for (std::size_t n = from; n < from + cycle; ++n)
                if (!std::isnan(gains[n])) {
                    lowest = std::min(lowest, gains[n]);
                    largest = std::max(largest, Db(gains[n] / lowest));
                }
        }
        EXPECT_LT(largest, 1.0) << c.Frequency << " Hz, case " << &c - cases;
    }
}

// The pad under FluidSynth's own kick and snare (velocity 127, channel volume 127) on every beat at
// 120 beats a minute, the synthesizer set up as the sequencer sets it, with each of the sound fonts
// Debian installs that is installed here; from the third hit on. Before the cap over the gain under
// recurring hits, the pad dipped by 7.2 dB (median; 7.5 at worst) with TimGM6mb and 6.9 dB (7.0)
// with FluidR3_GM; now by 1.2 dB (1.5) and 0.9 dB (1.1).
TEST(MidiDynamics, FluidSynthsDrumsDoNotPumpAPadUnderThem) {
    constexpr int Beats = 17, BeatFrames = Rate / 2;
    for (const char* font : {"/usr/share/sounds/sf2/TimGM6mb.sf2", "/usr/share/sounds/sf2/FluidR3_GM.sf2"}) {
        SCOPED_TRACE(font);
        if (!std::filesystem::is_regular_file(font)) {
            std::printf("%s is not installed: its figures are not checked\n", font);
            continue;
        }
        const StereoSignal input =
            MidiTest::RenderSong(font, MidiTest::PadUnderDrums(Beats, 120), Beats * BeatFrames);
        ASSERT_FALSE(input.Left.empty()) << "FluidSynth did not render the song";
        const StereoSignal output = Processed(input);
        EXPECT_LE(Peak(output), Dynamics::Ceiling);
        std::vector<std::size_t> hits;
        for (std::size_t beat = 1; beat < Beats; ++beat) hits.push_back(beat * BeatFrames);
        std::vector<double> dips =
            MidiTest::DipsAfterHits(MidiTest::AppliedGains(input, output), hits, input.Left.size());
        dips.erase(dips.begin(), dips.begin() + 2);
        EXPECT_LE(MidiTest::Median(dips), 3.0);
        EXPECT_LE(MidiTest::Largest(dips), 3.0);
        std::printf("%s: the pad dips by %.2f dB (median), %.2f dB at worst\n", font, MidiTest::Median(dips),
                    MidiTest::Largest(dips));
    }
}

} // namespace
