// Our declaration of the platform's wave-format header, as the sound decoders
// and outputs use it: the 18 bytes of a "fmt " chunk, held as fields (files
// are read and written field by field, never by casting onto bytes).
#pragma once

#include "platform/win32/Win32.h"

#include <cstdint>

namespace Win32 {

struct WAVEFORMATEX {
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;
    WORD nBlockAlign;
    WORD wBitsPerSample;
    WORD cbSize; // bytes of format-specific data after these 18
};

// The size of the header as stored in files and handed between components.
constexpr int WaveFormatExBytes = 18;

constexpr WORD WAVE_FORMAT_PCM = 1;
constexpr WORD WAVE_FORMAT_ADPCM = 2;
constexpr WORD WAVE_FORMAT_IEEE_FLOAT = 3;
constexpr WORD WAVE_FORMAT_ALAW = 6;
constexpr WORD WAVE_FORMAT_MULAW = 7;
constexpr WORD WAVE_FORMAT_IMA_ADPCM = 0x11;
constexpr WORD WAVE_FORMAT_MPEGLAYER3 = 0x55;
constexpr WORD WAVE_FORMAT_EXTENSIBLE = 0xFFFE;

// A 16-bit and a 32-bit field of a format block or chunk as stored in files (little-endian).
inline WORD WaveLe16(const BYTE* p) {
    return static_cast<WORD>(p[0] | p[1] << 8);
}
inline DWORD WaveLe32(const BYTE* p) {
    return static_cast<DWORD>(p[0]) | static_cast<DWORD>(p[1]) << 8 | static_cast<DWORD>(p[2]) << 16 |
           static_cast<DWORD>(p[3]) << 24;
}

// A format block: the header followed by cbSize bytes of format-specific data,
// stored as in a file (little-endian), starting right after the structure.
inline BYTE* WaveFormatExtraBytes(WAVEFORMATEX* format) {
    return reinterpret_cast<BYTE*>(format) + sizeof(WAVEFORMATEX);
}
inline const BYTE* WaveFormatExtraBytes(const WAVEFORMATEX* format) {
    return reinterpret_cast<const BYTE*>(format) + sizeof(WAVEFORMATEX);
}

// PCM and float samples lie left-justified in containers of block align / channels bytes, and are
// read whole, whatever the bits fields say. The bytes of a header's containers where the block align
// is a whole number of bytes per channel and a container holds the bits (a plain header's bits per
// sample, an extensible one's valid bits); else 0, a header no sample can be read by.
constexpr int WaveContainerBytes(int channels, int blockAlign, int bits) {
    if (channels <= 0 || blockAlign <= 0 || blockAlign % channels != 0) return 0;
    const int bytes = blockAlign / channels;
    return bits > 0 && bits <= bytes * 8 ? bytes : 0;
}

// The same for a plain PCM or float "fmt " chunk of chunkBytes bytes: a 16-byte chunk's bits field
// is not looked at (the container alone gives the sample's size).
constexpr int PlainWaveContainerBytes(int channels, int blockAlign, int bits, std::int64_t chunkBytes) {
    return WaveContainerBytes(channels, blockAlign, chunkBytes == 16 ? 1 : bits);
}

// The 12 bytes of an MPEG Layer-3 format: id, flags, block size, frames per block, codec delay.
constexpr WORD MPEGLAYER3_WFX_EXTRA_BYTES = 12;
constexpr WORD MPEGLAYER3_ID_MPEG = 1;

} // namespace Win32
