// Our stand-in for the MCI sequencer of winmm ("mciSendCommandW"): a MIDI file
// opened as a "sequencer" device plays through its own MIDI sequencer
// (MidiSequencer.h); a play with MCI_NOTIFY posts MM_MCINOTIFY to the callback
// window when the piece ends. Only the commands the sound layer uses exist:
// open, play (with MCI_FROM and MCI_NOTIFY), stop and close.
#pragma once

#include "platform/win32/Win32.h"

#include <cstdint>

namespace Win32 {

using MCIDEVICEID = UINT;
using MCIERROR = DWORD;
using DWORD_PTR = std::uintptr_t;

constexpr UINT MCI_OPEN = 0x0803;
constexpr UINT MCI_CLOSE = 0x0804;
constexpr UINT MCI_PLAY = 0x0806;
constexpr UINT MCI_STOP = 0x0808;

constexpr DWORD MCI_NOTIFY = 0x00000001;
constexpr DWORD MCI_WAIT = 0x00000002;
constexpr DWORD MCI_FROM = 0x00000004;
constexpr DWORD MCI_OPEN_TYPE = 0x00002000;
constexpr DWORD MCI_OPEN_ELEMENT = 0x00000200;

// wParam of MM_MCINOTIFY when the piece played to its end.
constexpr UINT MCI_NOTIFY_SUCCESSFUL = 0x0001;

constexpr MCIERROR MCIERR_INVALID_DEVICE_ID = 257;
constexpr MCIERROR MCIERR_UNRECOGNIZED_COMMAND = 261;
constexpr MCIERROR MCIERR_INVALID_DEVICE_NAME = 263;
constexpr MCIERROR MCIERR_MISSING_PARAMETER = 273;
constexpr MCIERROR MCIERR_FILE_NOT_FOUND = 275;
constexpr MCIERROR MCIERR_INVALID_FILE = 296;

struct MCI_OPEN_PARMSW {
    DWORD_PTR dwCallback;
    MCIDEVICEID wDeviceID;
    LPCWSTR lpstrDeviceType;
    LPCWSTR lpstrElementName;
    LPCWSTR lpstrAlias;
};

struct MCI_PLAY_PARMS {
    DWORD_PTR dwCallback;
    DWORD dwFrom;
    DWORD dwTo;
};

struct MCI_GENERIC_PARMS {
    DWORD_PTR dwCallback;
};

MCIERROR mciSendCommandW(MCIDEVICEID device, UINT message, DWORD_PTR flags, DWORD_PTR parameters);

} // namespace Win32
