// The extensible wave format that the software-mixed outputs exchange with the
// device, beside the plain format of WaveFormat.h.
#pragma once

#include "platform/audio/WaveFormat.h"
#include "platform/win32/Win32Com.h"

namespace Win32 {

struct WAVEFORMATEXTENSIBLE {
    WAVEFORMATEX Format;
    WORD wValidBitsPerSample;
    DWORD dwChannelMask;
    GUID SubFormat;
};

constexpr DWORD SPEAKER_FRONT_LEFT = 0x1;
constexpr DWORD SPEAKER_FRONT_RIGHT = 0x2;

extern const GUID KSDATAFORMAT_SUBTYPE_PCM;
extern const GUID KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;

} // namespace Win32
