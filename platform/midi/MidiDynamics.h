// The level control of the synthesizer's output, applied before the master volume (so that a
// volume change or a fade scales what it made linearly). FluidSynth adds its voices without
// limit: a dense song at full channel volumes sums far past full scale, while one note is quiet.
// Two stages, linked over both sides so that the stereo image stays:
// - a compressor on the programme level (the mean power of both sides over a few milliseconds,
//   followed in decibels with an attack of tens of milliseconds and a release of a few hundred,
//   with a soft knee): dense songs come down to about the level of mastered music, and songs
//   below its threshold pass at their own level, unchanged;
// - a look-ahead peak limiter: its gain comes down along a line of LookAheadFrames frames
//   before a peak reaches the output and rises again smoothly after it, so that no sample
//   leaves it above Ceiling. The output is LatencyFrames late.
// Loud peaks that recur (drums on every beat) would pump the rest of the music: each would pull
// the gain down by as much as it passes the ceiling, and the gain would come back between them.
// While they recur, a cap holds the whole gain (both stages) no more than RecurringHeadroomDb above
// the lowest they needed, so that the music under them keeps a steady level. A single hit (and the
// first of a beat) is left to the stages' own release, and music that stays loud to the
// compressor, which follows its level.
// It works in place on the synthesizer's two sides, allocates nothing and takes no lock: it runs
// in the audio thread's render.
#pragma once

#include <cstdint>

namespace Midi {

class Dynamics {
public:
    // No sample leaves above this: -1 dBFS.
    static constexpr float Ceiling = 0.89125094f;
    // The compressor's threshold (of the mean power, in dB of full scale), the width of its
    // knee around it, and its ratio above: each decibel more gives 1 / Ratio decibel more.
    static constexpr double ThresholdDb = -10.0;
    static constexpr double KneeDb = 8.0;
    static constexpr double Ratio = 4.0;
    // Time constants in seconds: of the mean power, of the compressor's attack and release, and
    // of the limiter's release.
    static constexpr double PowerSeconds = 0.005;
    static constexpr double AttackSeconds = 0.025;
    static constexpr double ReleaseSeconds = 0.3;
    static constexpr double LimiterReleaseSeconds = 0.06;
    // The limiter's look-ahead (about 1.5 ms), and how late the output is.
    static constexpr int LookAheadFrames = 64;
    static constexpr int LatencyFrames = LookAheadFrames;
    // The cap over the gain under recurring peaks. A peak is a frame whose window passes the
    // ceiling before the compressor; the cap remembers the lowest whole gain (the compressor's and
    // the limiter's) the peaks needed, raised by RecurringHeadroomDb. Peaks up to RecurringRangeDb
    // quieter than that keep it, for RecurringHoldSeconds after the last (longer than a beat at 86
    // beats a minute); then it rises by RecurringReleaseDbPerSecond. Peaks within RecurringLoudDb
    // of it are loud, and come in stretches (pauses shorter than RecurringGapSeconds join them): a
    // stretch that begins while the cap remembers an earlier one makes the peaks recur, and only
    // then does the cap act; a stretch loud for longer than RecurringTransientSeconds is no drum's
    // overshoot but a loud level, and the cap forgets it.
    static constexpr double RecurringHeadroomDb = 1.0;
    static constexpr double RecurringRangeDb = 6.0;
    static constexpr double RecurringLoudDb = 3.0;
    static constexpr double RecurringGapSeconds = 0.05;
    static constexpr double RecurringTransientSeconds = 0.1;
    static constexpr double RecurringHoldSeconds = 0.7;
    static constexpr double RecurringReleaseDbPerSecond = 20.0;

    Dynamics() { Reset(); }
    // Forgets what it has heard and holds: the next frames start a song.
    void Reset();
    // Processes frames frames of the two sides in place.
    void Process(float* left, float* right, int frames);

private:
    // The size of the limiter's queue of peaks (a power of two above the look-ahead).
    static constexpr int QueueSize = 128;
    static constexpr std::uint32_t QueueMask = QueueSize - 1;

    void UpdateCompressor();
    // Follows the cap for a frame whose window's loudest sample (after the compressor's gain,
    // compressor) needs the limiter's gain needed; the limiter's gain that keeps the whole gain at
    // or below the cap while its peaks recur, else 1.
    float UpdateCap(float loudest, float needed, float compressor);

    // The compressor: the mean power, the gain reduction in decibels, the gain at the present
    // frame and its step per frame up to the next update, and the frames until it.
    double Power_;
    double ReductionDb_;
    float Gain_;
    float GainStep_;
    int UntilUpdate_;

    // The limiter: the compressor's output delayed; the peaks of the window (the frames from
    // LookAheadFrames back to the present one) as a queue of falling peaks with their frame
    // numbers, the largest first; the held gain after its release; and the held gains of the
    // last LookAheadFrames frames with their sum, whose mean is the gain applied.
    float DelayLeft_[LookAheadFrames];
    float DelayRight_[LookAheadFrames];
    float PeakValue_[QueueSize];
    std::uint64_t PeakFrame_[QueueSize];
    std::uint32_t PeakHead_, PeakTail_;
    float Held_;
    // The cap: the whole gain it holds (1 when it remembers no peak), the frames it still holds
    // it, the frames since the last loud peak and since its stretch began, whether its peaks
    // recur (only then does it act), and whether the stretch has lasted too long for a peak.
    float Cap_;
    int CapHold_;
    int SinceLoud_;
    int StretchAge_;
    bool Recurring_;
    bool Sustained_;
    float Recent_[LookAheadFrames];
    double RecentSum_;
    std::uint64_t Frame_;
};

} // namespace Midi
