// The time-scale transform of soft sounds: the source made longer or shorter
// to exactly the destination's length without changing its pitch. At each
// step the period at the source position is found by autocorrelation; two
// periods are merged into one (shortening) or one cross-faded period is
// inserted (lengthening), and a stretch of untouched frames keeps the ratio.
#include "VaSoundSoft.h"

#include <cstdint>
#include <vector>

namespace VaVor {

namespace {

// The highest sample rate transformed: the period search grows with the square of the rate.
constexpr std::uint32_t StretchRateLimit = 384000;

// Per sample format: the stored sample, silence, the correlation term and the cross-fade.
struct Unsigned8 {
    using Sample = unsigned char;
    using Term = std::int32_t;
    using Sum = std::int64_t;
    static constexpr Sample Silence = 128;
    // The first channel as the correlation reads it.
    static Term Centre(Sample v) { return static_cast<Term>(v) - 128; }
    static Term Product(Term a, Term b) { return a * b / 128; }
    static Sample Fade(Sample a, std::int64_t weightA, Sample b, std::int64_t weightB, std::int64_t period) {
        return static_cast<Sample>((a * weightA + b * weightB) / period);
    }
};

struct Signed16 {
    using Sample = std::int16_t;
    using Term = std::int32_t;
    using Sum = std::int64_t;
    static constexpr Sample Silence = 0;
    static Term Centre(Sample v) { return v; }
    static Term Product(Term a, Term b) { return a * b / 32768; }
    static Sample Fade(Sample a, std::int64_t weightA, Sample b, std::int64_t weightB, std::int64_t period) {
        return static_cast<Sample>((a * weightA + b * weightB) / period);
    }
};

struct Float32 {
    using Sample = float;
    using Term = float;
    using Sum = float;
    static constexpr Sample Silence = 0.0f;
    static Term Centre(Sample v) { return v; }
    static Term Product(Term a, Term b) { return a * b; }
    static Sample Fade(Sample a, std::int64_t weightA, Sample b, std::int64_t weightB, std::int64_t period) {
        return (a * static_cast<float>(weightA) + b * static_cast<float>(weightB)) /
               static_cast<float>(period);
    }
};

template <class Format> class Stretcher {
    using Sample = typename Format::Sample;
    using Term = typename Format::Term;
    using Sum = typename Format::Sum;

public:
    Stretcher(const Sample* source, std::int64_t sourceLength, Sample* destination,
              std::int64_t destinationLength, int channels, std::uint32_t rate)
        : source_(source), sourceLength_(sourceLength), destination_(destination),
          destinationLength_(destinationLength), channels_(channels) {
        const double r = static_cast<double>(rate);
        shortest_ = static_cast<std::int64_t>(r * 0.005);
        longest_ = static_cast<std::int64_t>(r * 0.02);
        window_ = static_cast<std::int64_t>(r * 0.01);
        // A period of 0 would make no progress: below 200 Hz the shortest period is one frame.
        if (shortest_ < 1) shortest_ = 1;
        if (longest_ < shortest_) longest_ = shortest_;
        firstChannel_.resize(static_cast<std::size_t>(longest_ + window_));
        // The length ratio with 9 fraction bits; no step needs it without destination frames.
        ratio_ = destinationLength > 0
                     ? static_cast<std::int64_t>(static_cast<double>(sourceLength) /
                                                 static_cast<double>(destinationLength) * 512)
                     : 1024;
    }

    void Run() {
        // Silence first: a step that keeps the previous length near the source's end moves past
        // frames it does not write, and those must not keep what the destination held before.
        // Where the source runs out first, the rest stays silent too.
        for (std::int64_t i = 0; i < destinationLength_ * channels_; ++i) destination_[i] = Format::Silence;
        std::int64_t s = 0;
        std::int64_t d = 0;
        std::int64_t step = 0;
        const bool shorten = sourceLength_ > destinationLength_;
        while (s < sourceLength_) {
            const std::int64_t period = Period(s);
            if (shorten) {
                for (std::int64_t k = 0; k < period; ++k)
                    FadeFrame(d + k, s + k, period - k, s + period + k, k, period);
                if (d + period < destinationLength_ && s + 2 * period < sourceLength_) {
                    // Zero when the source is longer by less than 1/512: then the divisor is 1.
                    const std::int64_t excess = ratio_ - 512 > 0 ? ratio_ - 512 : 1;
                    step = (period * 262144 / excess + 256) / 512;
                    if (s + period + step > sourceLength_) step = sourceLength_ - s - period;
                    if (d + step > destinationLength_) step = destinationLength_ - d;
                    for (std::int64_t k = 0; k < step - period; ++k)
                        CopyFrame(d + period + k, s + 2 * period + k);
                }
                s += period + step;
                d += step;
            } else {
                for (std::int64_t k = 0; k < period; ++k) {
                    CopyFrame(d + k, s + k);
                    FadeFrame(d + period + k, s + period + k, period - k, s + k, k, period);
                }
                if (d + 2 * period < destinationLength_ && s + period < sourceLength_) {
                    step = (ratio_ * period * 512 / (512 - ratio_) + 256) / 512;
                    if (s + step > sourceLength_) step = sourceLength_ - s;
                    if (d + period + step > destinationLength_) step = destinationLength_ - d - period;
                    for (std::int64_t k = 0; k < step - period; ++k)
                        CopyFrame(d + 2 * period + k, s + period + k);
                }
                s += step;
                d += period + step;
            }
            if (d >= destinationLength_) return;
        }
    }

private:
    Sample Read(std::int64_t frame, int channel) const {
        return frame < sourceLength_ ? source_[frame * channels_ + channel] : Format::Silence;
    }

    // The period at s: the first T from the shortest to the longest whose correlation is the
    // highest positive one; the shortest when none is positive.
    std::int64_t Period(std::int64_t s) {
        Term* values = firstChannel_.data();
        const std::int64_t count = longest_ + window_;
        for (std::int64_t i = 0; i < count; ++i) values[i] = Format::Centre(Read(s + i, 0));
        Sum best = 0;
        std::int64_t period = shortest_;
        // Eight candidate periods at a time, each summed in its own order.
        constexpr int Lanes = 8;
        for (std::int64_t first = shortest_; first <= longest_; first += Lanes) {
            Sum sums[Lanes] = {};
            const Term* shifted = values + first;
            if (first + Lanes - 1 <= longest_) {
                for (std::int64_t k = 0; k < window_; ++k) {
                    const Term a = values[k];
                    for (int lane = 0; lane < Lanes; ++lane)
                        sums[lane] += Format::Product(a, shifted[k + lane]);
                }
            } else {
                for (std::int64_t k = 0; k < window_; ++k)
                    for (int lane = 0; first + lane <= longest_; ++lane)
                        sums[lane] += Format::Product(values[k], shifted[k + lane]);
            }
            for (int lane = 0; lane < Lanes && first + lane <= longest_; ++lane) {
                if (sums[lane] > best) {
                    best = sums[lane];
                    period = first + lane;
                }
            }
        }
        return period;
    }

    void CopyFrame(std::int64_t to, std::int64_t from) {
        if (to >= destinationLength_) return;
        for (int c = 0; c < channels_; ++c) destination_[to * channels_ + c] = Read(from, c);
    }

    void FadeFrame(std::int64_t to, std::int64_t fromA, std::int64_t weightA, std::int64_t fromB,
                   std::int64_t weightB, std::int64_t period) {
        if (to >= destinationLength_) return;
        for (int c = 0; c < channels_; ++c)
            destination_[to * channels_ + c] =
                Format::Fade(Read(fromA, c), weightA, Read(fromB, c), weightB, period);
    }

    const Sample* source_;
    std::int64_t sourceLength_;
    Sample* destination_;
    std::int64_t destinationLength_;
    int channels_;
    std::int64_t shortest_ = 0;
    std::int64_t longest_ = 0;
    std::int64_t window_ = 0;
    std::int64_t ratio_ = 0;
    std::vector<Term> firstChannel_;
};

template <class Format> void Stretch(SOFTSOUND_RECORD* source, SOFTSOUND_RECORD* destination) {
    Stretcher<Format> stretcher(static_cast<const typename Format::Sample*>(source->Pcm), source->SampleCount,
                                static_cast<typename Format::Sample*>(destination->Pcm),
                                destination->SampleCount, source->Format.nChannels,
                                source->Format.nSamplesPerSec);
    stretcher.Run();
}

} // namespace

int TimeStretchSoftSound(int sourceHandle, int destinationHandle) {
    SOFTSOUND_RECORD* source = LookupSoftSound(sourceHandle);
    SOFTSOUND_RECORD* destination = LookupSoftSound(destinationHandle);
    if (source == nullptr || destination == nullptr || source->PlayerFlag || destination->PlayerFlag ||
        source->SampleCount == destination->SampleCount)
        return -1;
    const Win32::WAVEFORMATEX& format = source->Format;
    const Win32::WAVEFORMATEX& other = destination->Format;
    if (format.wFormatTag != other.wFormatTag || format.nChannels != other.nChannels ||
        format.nSamplesPerSec != other.nSamplesPerSec || format.wBitsPerSample != other.wBitsPerSample)
        return -1;
    if ((format.nChannels != 1 && format.nChannels != 2) || format.nSamplesPerSec > StretchRateLimit)
        return 0;
    if (format.wFormatTag == Win32::WAVE_FORMAT_IEEE_FLOAT)
        Stretch<Float32>(source, destination);
    else if (format.wFormatTag == Win32::WAVE_FORMAT_PCM && format.wBitsPerSample == 8)
        Stretch<Unsigned8>(source, destination);
    else if (format.wFormatTag == Win32::WAVE_FORMAT_PCM && format.wBitsPerSample == 16)
        Stretch<Signed16>(source, destination);
    return 0;
}

} // namespace VaVor
