// The level control of the synthesizer's output (see the header).
#include "platform/midi/MidiDynamics.h"

#include "platform/audio/AudioDevice.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace Midi {

namespace {

// The factor by which a one-pole follower keeps its value over steps frames, for a time constant
// in seconds.
double Keep(double seconds, int steps = 1) {
    return std::exp(-steps / (seconds * Audio::DeviceRate));
}

// Frames between two updates of the compressor's gain, which moves linearly between them.
constexpr int ControlFrames = 32;

const double PowerKeep = Keep(Dynamics::PowerSeconds);
const double AttackKeep = Keep(Dynamics::AttackSeconds, ControlFrames);
const double ReleaseKeep = Keep(Dynamics::ReleaseSeconds, ControlFrames);
const float LimiterKeep = static_cast<float>(Keep(Dynamics::LimiterReleaseSeconds));

// The factor of gain of a number of decibels.
double GainOfDb(double db) {
    return std::pow(10.0, db / 20);
}

// The cap over the gain under recurring peaks, as factors of gain and counts of frames.
const float CapHeadroom = static_cast<float>(GainOfDb(Dynamics::RecurringHeadroomDb));
const float CapRange = static_cast<float>(GainOfDb(Dynamics::RecurringRangeDb));
const float CapRise = static_cast<float>(GainOfDb(Dynamics::RecurringReleaseDbPerSecond / Audio::DeviceRate));
constexpr int CapHoldFrames = static_cast<int>(Dynamics::RecurringHoldSeconds * Audio::DeviceRate);
const float CapLoud = static_cast<float>(GainOfDb(Dynamics::RecurringLoudDb));
constexpr int GapFrames = static_cast<int>(Dynamics::RecurringGapSeconds * Audio::DeviceRate);
constexpr int TransientFrames = static_cast<int>(Dynamics::RecurringTransientSeconds * Audio::DeviceRate);

// Samples beyond this (or no number at all) are no sound a synthesizer makes: taken as silence,
// so that one cannot upset the level for the rest of the song.
constexpr float Absurd = 1e6f;

// The compressor's gain reduction in decibels (0 or less) for a level in decibels.
double ReductionDb(double levelDb) {
    constexpr double Knee = Dynamics::KneeDb;
    constexpr double Slope = 1 / Dynamics::Ratio - 1;
    const double over = levelDb - Dynamics::ThresholdDb;
    if (2 * over <= -Knee) return 0.0;
    if (2 * over < Knee) return Slope * (over + Knee / 2) * (over + Knee / 2) / (2 * Knee);
    return Slope * over;
}

} // namespace

void Dynamics::Reset() {
    Power_ = 0.0;
    ReductionDb_ = 0.0;
    Gain_ = 1.0f;
    GainStep_ = 0.0f;
    UntilUpdate_ = 0;
    std::fill(std::begin(DelayLeft_), std::end(DelayLeft_), 0.0f);
    std::fill(std::begin(DelayRight_), std::end(DelayRight_), 0.0f);
    PeakHead_ = PeakTail_ = 0;
    Held_ = 1.0f;
    Cap_ = 1.0f;
    CapHold_ = 0;
    SinceLoud_ = GapFrames + 1;
    StretchAge_ = 0;
    Recurring_ = false;
    Sustained_ = false;
    std::fill(std::begin(Recent_), std::end(Recent_), 1.0f);
    RecentSum_ = LookAheadFrames;
    Frame_ = 0;
}

void Dynamics::UpdateCompressor() {
    // Values that only fade away are set to nothing before they reach the denormal range, where
    // each operation on them would cost a hundred times more through long silences.
    if (Power_ < 1e-20) Power_ = 0.0;
    if (ReductionDb_ > -1e-9) ReductionDb_ = 0.0;
    const double target = ReductionDb(10 * std::log10(Power_ + 1e-12));
    const double keep = target < ReductionDb_ ? AttackKeep : ReleaseKeep;
    ReductionDb_ = target + (ReductionDb_ - target) * keep;
    const auto next = static_cast<float>(GainOfDb(ReductionDb_));
    GainStep_ = (next - Gain_) / ControlFrames;
    UntilUpdate_ = ControlFrames;
}

float Dynamics::UpdateCap(float loudest, float needed, float compressor) {
    // The frame's window passes the ceiling before the compressor: a peak. Mostly there is none,
    // and the cap remembers none.
    const bool over = loudest > Ceiling * compressor;
    if (!over && SinceLoud_ > GapFrames && CapHold_ == 0 && Cap_ >= 1.0f) return 1.0f;
    // The whole gain the peak needs, raised by the headroom: what the cap may hold. The peak keeps
    // the cap when it is as loud as those remembered or not much quieter, and is loud when about
    // as loud.
    const float wanted = compressor * needed * CapHeadroom;
    const bool peak = over && wanted <= Cap_ * CapRange;
    if (peak && wanted <= Cap_ * CapLoud) {
        if (SinceLoud_ > GapFrames) {
            // A stretch of loud peaks begins: they recur when the cap remembers earlier ones.
            Recurring_ = Cap_ < 1.0f || CapHold_ > 0;
            Sustained_ = false;
            StretchAge_ = 0;
        }
        SinceLoud_ = 0;
        if (StretchAge_ > TransientFrames) Sustained_ = true;
    }
    if (SinceLoud_ <= GapFrames) {
        ++SinceLoud_;
        if (StretchAge_ <= TransientFrames) ++StretchAge_;
    }
    if (Sustained_) {
        // Loud for longer than a drum's overshoot: a level for the compressor to follow, not a
        // peak to remember.
        Recurring_ = false;
        Cap_ = 1.0f;
        CapHold_ = 0;
    } else if (peak) {
        CapHold_ = CapHoldFrames;
        Cap_ = std::min(Cap_, wanted);
    } else if (CapHold_ > 0) {
        --CapHold_;
    } else if (Cap_ < 1.0f) {
        Cap_ = std::min(1.0f, Cap_ * CapRise);
    }
    return Recurring_ ? std::min(1.0f, Cap_ / compressor) : 1.0f;
}

void Dynamics::Process(float* left, float* right, int frames) {
    for (int i = 0; i < frames; ++i) {
        if (UntilUpdate_ == 0) UpdateCompressor();
        --UntilUpdate_;
        float l = left[i];
        float r = right[i];
        if (!(std::fabs(l) <= Absurd)) l = 0.0f;
        if (!(std::fabs(r) <= Absurd)) r = 0.0f;
        Power_ = 0.5 * (static_cast<double>(l) * l + static_cast<double>(r) * r) * (1 - PowerKeep) +
                 Power_ * PowerKeep;
        const float compressor = Gain_;
        l *= compressor;
        r *= compressor;
        Gain_ += GainStep_;

        // The loudest of the frames from LookAheadFrames back to this one.
        const float peak = std::max(std::fabs(l), std::fabs(r));
        while (PeakTail_ != PeakHead_ && PeakValue_[(PeakTail_ - 1) & QueueMask] <= peak) --PeakTail_;
        PeakValue_[PeakTail_ & QueueMask] = peak;
        PeakFrame_[PeakTail_ & QueueMask] = Frame_;
        ++PeakTail_;
        if (PeakFrame_[PeakHead_ & QueueMask] + LookAheadFrames < Frame_) ++PeakHead_;
        const float loudest = PeakValue_[PeakHead_ & QueueMask];
        // The gain that holds it at the ceiling, at once, or the last one recovering toward 1, or
        // the cap's share of the whole gain.
        const float needed = loudest > Ceiling ? Ceiling / loudest : 1.0f;
        Held_ =
            std::min({needed, 1.0f - (1.0f - Held_) * LimiterKeep, UpdateCap(loudest, needed, compressor)});
        // The gain is the mean of the held gains of the last LookAheadFrames frames: each of them
        // holds the frame now leaving the delay at the ceiling, so their mean does too, and it
        // falls to a peak along a line of LookAheadFrames frames.
        const auto at = static_cast<int>(Frame_ % LookAheadFrames);
        RecentSum_ += Held_ - Recent_[at];
        Recent_[at] = Held_;
        if (at == LookAheadFrames - 1) {
            // Summed afresh once a round, so that rounding does not build up.
            RecentSum_ = 0.0;
            for (int k = 0; k < LookAheadFrames; ++k) RecentSum_ += Recent_[k];
        }
        const auto gain = static_cast<float>(RecentSum_ / LookAheadFrames);
        const float outLeft = DelayLeft_[at] * gain;
        const float outRight = DelayRight_[at] * gain;
        DelayLeft_[at] = l;
        DelayRight_[at] = r;
        // The mean is exact to rounding; that rounding may not pass the ceiling either.
        left[i] = std::clamp(outLeft, -Ceiling, Ceiling);
        right[i] = std::clamp(outRight, -Ceiling, Ceiling);
        ++Frame_;
    }
}

} // namespace Midi
