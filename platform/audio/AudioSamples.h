// Sample reading shared by the voice and buffer stand-ins: one frame of PCM
// (8-bit unsigned, 16, 24 or 32-bit signed, or 32-bit float) as a float pair,
// ±1.0 being full scale. Mono goes to both sides; three to eight channels are
// mixed down to two (StereoDownmix); of more channels the first two are taken.
#pragma once

#include "platform/audio/AudioFormat.h"

#include <cstdint>
#include <cstring>

namespace Audio {

// 0 for formats the stand-ins cannot read.
inline int SampleBytes(const Win32::WAVEFORMATEX& format) {
    const bool isFloat = format.wFormatTag == Win32::WAVE_FORMAT_IEEE_FLOAT;
    if (format.wFormatTag != Win32::WAVE_FORMAT_PCM && !isFloat) return 0;
    if (isFloat) return format.wBitsPerSample == 32 ? 4 : 0;
    switch (format.wBitsPerSample) {
    case 8:
    case 16:
    case 24:
    case 32:
        return format.wBitsPerSample / 8;
    default:
        return 0;
    }
}

inline float ReadSample(const unsigned char* at, int bytes, bool isFloat) {
    switch (bytes) {
    case 1:
        return (static_cast<int>(at[0]) - 128) * (1.0f / 128.0f);
    case 2:
        return static_cast<std::int16_t>(at[0] | (at[1] << 8)) * (1.0f / 32768.0f);
    case 3: {
        const std::int32_t value = static_cast<std::int32_t>(static_cast<std::uint32_t>(at[0]) << 8 |
                                                             static_cast<std::uint32_t>(at[1]) << 16 |
                                                             static_cast<std::uint32_t>(at[2]) << 24);
        return static_cast<float>(value / 256) * (1.0f / 8388608.0f);
    }
    default: {
        const std::uint32_t bits =
            static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
            static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
        if (isFloat) {
            float value;
            std::memcpy(&value, &bits, 4);
            return value == value ? value : 0.0f;
        }
        return static_cast<float>(static_cast<double>(static_cast<std::int32_t>(bits)) *
                                  (1.0 / 2147483648.0));
    }
    }
}

// The share of one channel in the left and the right side of a down-mix.
struct StereoWeight {
    float Left, Right;
};

// The down-mix to two sides of three to eight channels, whose channels are taken to lie where the
// wave order puts them for their count (the formats handed to the stand-ins are plain PCM or float,
// so no channel mask says otherwise; a file's mask is not passed on to them): 3 front left, front right, centre;
// 4 front left and right, back left and right; 5 those and the centre after the front pair;
// 6 front left, right, centre, low frequencies, back left, right; 7 front left, right, centre,
// low frequencies, back centre, side left, right; 8 front left, right, centre, low frequencies,
// back left, right, side left, right. Front channels go to their side whole; the centre and the
// back centre go to both sides at -3 dB, the back and side channels to their own side at -3 dB;
// the low-frequency channel is left out. Null for other counts.
inline const StereoWeight* StereoDownmix(int channels) {
    constexpr float Half = 0.70710678f; // -3 dB
    constexpr StereoWeight FrontLeft{1.0f, 0.0f}, FrontRight{0.0f, 1.0f}, Centre{Half, Half},
        LowFrequencies{0.0f, 0.0f}, Left{Half, 0.0f}, Right{0.0f, Half};
    static constexpr StereoWeight Three[] = {FrontLeft, FrontRight, Centre};
    static constexpr StereoWeight Four[] = {FrontLeft, FrontRight, Left, Right};
    static constexpr StereoWeight Five[] = {FrontLeft, FrontRight, Centre, Left, Right};
    static constexpr StereoWeight Six[] = {FrontLeft, FrontRight, Centre, LowFrequencies, Left, Right};
    static constexpr StereoWeight Seven[] = {FrontLeft, FrontRight, Centre, LowFrequencies,
                                             Centre,    Left,       Right};
    static constexpr StereoWeight Eight[] = {FrontLeft, FrontRight, Centre, LowFrequencies,
                                             Left,      Right,      Left,   Right};
    static constexpr const StereoWeight* ByCount[] = {Three, Four, Five, Six, Seven, Eight};
    return channels >= 3 && channels <= 8 ? ByCount[channels - 3] : nullptr;
}

// frame: the first byte of the frame; bytes: SampleBytes of the format.
inline void ReadFrameStereo(const unsigned char* frame, const Win32::WAVEFORMATEX& format, int bytes,
                            float* left, float* right) {
    const bool isFloat = format.wFormatTag == Win32::WAVE_FORMAT_IEEE_FLOAT;
    if (const StereoWeight* weights = StereoDownmix(format.nChannels)) {
        float l = 0.0f, r = 0.0f;
        for (int c = 0; c < format.nChannels; ++c) {
            const float sample = ReadSample(frame + c * bytes, bytes, isFloat);
            l += sample * weights[c].Left;
            r += sample * weights[c].Right;
        }
        *left = l;
        *right = r;
        return;
    }
    *left = ReadSample(frame, bytes, isFloat);
    *right = format.nChannels >= 2 ? ReadSample(frame + bytes, bytes, isFloat) : *left;
}

} // namespace Audio
