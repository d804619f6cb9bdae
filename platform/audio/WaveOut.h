// Our own declarations of winmm's waveOut functions as the library uses them,
// with only the types and constants it calls. The wave mapper is the audio
// device of AudioDevice.h: written blocks are played in order and each finished
// block is reported through the function callback (WOM_DONE), on the device's
// thread, outside the stand-in's locks.
#pragma once

#include "platform/audio/Acm.h"
#include "platform/audio/WaveFormat.h"

#include <cstdint>

namespace Win32 {

// MMRESULT and the common MMSYSERR_ codes come with the ACM declarations.
struct WaveOutDevice;
using HWAVEOUT = WaveOutDevice*;

constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;
constexpr MMRESULT MMSYSERR_NODRIVER = 6;
constexpr MMRESULT WAVERR_BADFORMAT = 32;
constexpr MMRESULT WAVERR_STILLPLAYING = 33;
constexpr MMRESULT WAVERR_UNPREPARED = 34;

constexpr UINT WAVE_MAPPER = 0xFFFFFFFFu;
constexpr DWORD CALLBACK_FUNCTION = 0x00030000;
constexpr UINT WOM_OPEN = 0x3BB;
constexpr UINT WOM_CLOSE = 0x3BC;
constexpr UINT WOM_DONE = 0x3BD;

constexpr DWORD WHDR_DONE = 0x1;
constexpr DWORD WHDR_PREPARED = 0x2;
constexpr DWORD WHDR_INQUEUE = 0x10;

struct WAVEHDR {
    char* lpData;
    DWORD dwBufferLength;
    DWORD dwBytesRecorded;
    DWORD_PTR dwUser;
    DWORD dwFlags;
    DWORD dwLoops;
    WAVEHDR* lpNext;
    DWORD_PTR reserved;
};

using WaveOutCallback = void (*)(HWAVEOUT device, UINT message, DWORD_PTR instance, DWORD_PTR parameter1,
                                 DWORD_PTR parameter2);

// Integer PCM of 8 or 16 bits, one or two channels, at the device rate; the
// callback is a WaveOutCallback passed as a DWORD_PTR with CALLBACK_FUNCTION.
MMRESULT waveOutOpen(HWAVEOUT* device, UINT deviceId, const WAVEFORMATEX* format, DWORD_PTR callback,
                     DWORD_PTR instance, DWORD flags);
MMRESULT waveOutClose(HWAVEOUT device);
MMRESULT waveOutPrepareHeader(HWAVEOUT device, WAVEHDR* header, UINT size);
MMRESULT waveOutUnprepareHeader(HWAVEOUT device, WAVEHDR* header, UINT size);
MMRESULT waveOutWrite(HWAVEOUT device, WAVEHDR* header, UINT size);
// Marks every queued block done (each reported through the callback) and stops.
MMRESULT waveOutReset(HWAVEOUT device);

} // namespace Win32
