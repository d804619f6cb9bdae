// Our declaration of the platform's wave-format header, as the sound decoders
// and outputs use it: the 18 bytes of a "fmt " chunk, held as fields (files
// are read and written field by field, never by casting onto bytes).
#pragma once

#include "platform/win32/Win32.h"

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

// A format block: the header followed by cbSize bytes of format-specific data,
// stored as in a file (little-endian), starting right after the structure.
inline BYTE* WaveFormatExtraBytes(WAVEFORMATEX* format) {
    return reinterpret_cast<BYTE*>(format) + sizeof(WAVEFORMATEX);
}
inline const BYTE* WaveFormatExtraBytes(const WAVEFORMATEX* format) {
    return reinterpret_cast<const BYTE*>(format) + sizeof(WAVEFORMATEX);
}

// The 12 bytes of an MPEG Layer-3 format: id, flags, block size, frames per block, codec delay.
constexpr WORD MPEGLAYER3_WFX_EXTRA_BYTES = 12;
constexpr WORD MPEGLAYER3_ID_MPEG = 1;

} // namespace Win32
