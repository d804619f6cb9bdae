// Sample reading shared by the voice and buffer stand-ins: one frame of PCM
// (8-bit unsigned, 16, 24 or 32-bit signed, or 32-bit float) as a float pair,
// ±1.0 being full scale. Mono goes to both sides; of three or more channels the
// first two are taken.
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

// frame: the first byte of the frame; bytes: SampleBytes of the format.
inline void ReadFrameStereo(const unsigned char* frame, const Win32::WAVEFORMATEX& format, int bytes,
                            float* left, float* right) {
    const bool isFloat = format.wFormatTag == Win32::WAVE_FORMAT_IEEE_FLOAT;
    *left = ReadSample(frame, bytes, isFloat);
    *right = format.nChannels >= 2 ? ReadSample(frame + bytes, bytes, isFloat) : *left;
}

} // namespace Audio
