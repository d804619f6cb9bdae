// The soft-sound resampler: rewrites the PCM of one soft sound into another of
// a different length with a windowed-sinc kernel in fixed point over the sine
// table, so that the second plays the same sound at another pitch.
#include "VaSoundSoft.h"

#include "VaBase.h"
#include "VaMemory.h"

#include <cstdint>
#include <vector>

namespace VaVor {

namespace {

// 32-bit quotients of the kernel (its products wrap: Mul32).
std::int32_t Div32(std::int32_t a, std::int32_t b) {
    if (b == -1) return static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(a));
    return a / b;
}

// The weight of a tap at distance x, in 1/128 source frame: sinc times raised-cosine window, 1.0 = 16384.
std::int32_t ResampleWeight(std::int64_t x) {
    const auto x32 = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(x)));
    const std::int32_t denominator = Mul32(x32, 402);
    const std::int32_t sinc =
        denominator == 0
            ? 16384
            : Div32(Mul32(SoundSineTable[static_cast<std::uint32_t>(x32) * 256u & 0xFFFFu], 16384),
                    denominator);
    const std::int64_t phase = x * 65536 / 32896;
    const std::int32_t window =
        Mul32(SoundSineTable[static_cast<std::uint64_t>(phase + 16384) & 0xFFFFu], 8192) / 16384 + 8192;
    return Div32(Mul32(window, sinc), 16384);
}

// Source frames (at most) the source index moves in one destination frame.
std::int64_t MaxStep(std::int64_t sourceLength, std::int64_t destinationLength) {
    return (sourceLength + destinationLength - 1) / destinationLength;
}

// The float resampling of interleaved frames of one or two channels into a cleared destination.
void ResampleFloatFrames(const float* source, std::int64_t sourceLength, float* destination,
                         std::int64_t destinationLength, int channels) {
    if (sourceLength <= 0 || destinationLength <= 0) return;
    // The weights of every distance the taps can have: m = u - i runs from -64 - step to 64 and the
    // phase from 0 to 127. Kept as floats (exact: |w| <= 16384 at these distances).
    const std::int64_t step = MaxStep(sourceLength, destinationLength);
    const std::int64_t lowest = -65 - step;
    const std::int64_t span = 64 - lowest + 1;
    std::vector<float> table;
    if (step <= 4096) {
        table.resize(static_cast<std::size_t>(span * 128));
        for (std::int64_t p = 0; p < 128; ++p)
            for (std::int64_t m = lowest; m <= 64; ++m)
                table[static_cast<std::size_t>(p * span + (m - lowest))] =
                    static_cast<float>(ResampleWeight(-m * 128 + p));
    }
    constexpr float Scale = 1.0f / 16384.0f;
    std::int64_t i = 0;
    std::int64_t a = 0;
    for (std::int64_t k = 0; k < destinationLength; ++k) {
        const std::int64_t t = a != 0 ? i + 1 : i;
        std::int64_t first = t - 64;
        if (first < 0) first = 0;
        if (first > sourceLength - 1) first = sourceLength - 1;
        std::int64_t last = i + 64;
        if (last < 0) last = 0;
        if (last > sourceLength - 1) last = sourceLength - 1;
        a += sourceLength;
        if (a >= destinationLength) {
            i += a / destinationLength;
            a %= destinationLength;
        }
        const std::int64_t p = a * 128 / destinationLength;
        float* out = destination + k * channels;
        if (!table.empty()) {
            const float* weights = table.data() + p * span + (first - i - lowest);
            if (channels == 1) {
                float sum = 0.0f;
                for (std::int64_t u = first; u <= last; ++u) sum += weights[u - first] * source[u] * Scale;
                out[0] = sum;
            } else {
                float left = 0.0f, right = 0.0f;
                for (std::int64_t u = first; u <= last; ++u) {
                    const float w = weights[u - first];
                    left += w * source[2 * u] * Scale;
                    right += w * source[2 * u + 1] * Scale;
                }
                out[0] = left;
                out[1] = right;
            }
            continue;
        }
        for (int c = 0; c < channels; ++c) {
            float sum = 0.0f;
            for (std::int64_t u = first; u <= last; ++u)
                sum +=
                    static_cast<float>(ResampleWeight((i - u) * 128 + p)) * source[u * channels + c] * Scale;
            out[c] = sum;
        }
    }
}

} // namespace

int ResampleSoftSound(int sourceHandle, int destinationHandle) {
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
    const std::int64_t sourceLength = source->SampleCount;
    const std::int64_t destinationLength = destination->SampleCount;

    if (format.wFormatTag == Win32::WAVE_FORMAT_PCM) {
        // Integer PCM goes through float copies of both.
        const int channels = format.nChannels;
        const int rate = static_cast<int>(format.nSamplesPerSec);
        const int floatSource = CreateSoftSoundSimple(channels, 32, rate, sourceLength, 1);
        if (floatSource < 0) return -1;
        const int floatDestination = CreateSoftSoundSimple(channels, 32, rate, destinationLength, 1);
        if (floatDestination < 0) {
            DeleteSoftSound(floatSource);
            return -1;
        }
        ConvertSoftSoundIntToFloat(sourceHandle, floatSource);
        ResampleSoftSound(floatSource, floatDestination);
        ConvertSoftSoundFloatToInt(floatDestination, destinationHandle);
        DeleteSoftSound(floatSource);
        DeleteSoftSound(floatDestination);
        return 0;
    }
    if (format.wFormatTag != Win32::WAVE_FORMAT_IEEE_FLOAT) return 0;

    FillBytes(destination->Pcm, 0, static_cast<std::size_t>(destinationLength * other.nBlockAlign));
    // Three or more channels stay silent.
    if (format.nChannels == 1 || format.nChannels == 2)
        ResampleFloatFrames(static_cast<const float*>(source->Pcm), sourceLength,
                            static_cast<float*>(destination->Pcm), destinationLength, format.nChannels);
    return 0;
}

} // namespace VaVor
