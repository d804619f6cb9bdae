// Our own declarations of the display-device functions the graphics start-up
// calls: the display devices, their modes, and display-mode changes. Devices
// are SDL's displays ("\\.\DISPLAY1" and on); without video one 1920 x 1080
// desktop is reported.
#pragma once

#include "platform/win32/Win32.h"

namespace Win32 {

struct DISPLAY_DEVICEW {
    DWORD cb;
    WCHAR DeviceName[32];
    WCHAR DeviceString[128];
    DWORD StateFlags;
    WCHAR DeviceID[128];
    WCHAR DeviceKey[128];
};
constexpr DWORD DISPLAY_DEVICE_PRIMARY_DEVICE = 0x4;

// The fields of a display mode that the library reads and writes.
struct DEVMODEW {
    WCHAR dmDeviceName[32];
    WORD dmSize;
    DWORD dmFields;
    DWORD dmBitsPerPel;
    DWORD dmPelsWidth;
    DWORD dmPelsHeight;
    DWORD dmDisplayFrequency;
};
constexpr DWORD DM_BITSPERPEL = 0x00040000;
constexpr DWORD DM_PELSWIDTH = 0x00080000;
constexpr DWORD DM_PELSHEIGHT = 0x00100000;
constexpr DWORD DM_DISPLAYFREQUENCY = 0x00400000;
constexpr DWORD CDS_FULLSCREEN = 0x4;
constexpr LONG DISP_CHANGE_SUCCESSFUL = 0;
constexpr LONG DISP_CHANGE_BADMODE = -2;
constexpr DWORD ENUM_CURRENT_SETTINGS = 0xFFFFFFFFu;

BOOL EnumDisplayDevicesW(LPCWSTR device, DWORD index, DISPLAY_DEVICEW* info, DWORD flags);
// Mode index ENUM_CURRENT_SETTINGS gives the desktop mode; FALSE past the last mode.
BOOL EnumDisplaySettingsW(LPCWSTR device, DWORD index, DEVMODEW* mode);
// Accepts a mode the display lists (the window's full screen then shows it,
// scaled by the present); null restores the desktop. DISP_CHANGE_BADMODE for
// any other mode.
LONG ChangeDisplaySettingsW(DEVMODEW* mode, DWORD flags);

// The display index of a device name ("\\.\DISPLAYn" gives n - 1), -1 for none.
int DisplayIndexOfName(LPCWSTR name);

} // namespace Win32
