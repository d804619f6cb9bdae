// Display devices, their modes and display-mode changes over SDL's displays.
#include "platform/display/DisplaySettings.h"

#include "platform/display/DisplayPresent.h"

#include <string>

namespace Win32 {

namespace {

// Cuts the text to units - 1 characters and always ends it with a zero, so units must be at least
// 1. Each byte becomes one WCHAR, which suits ASCII text only.
void PutName(WCHAR* out, int units, const std::string& text) {
    int i = 0;
    for (; i < static_cast<int>(text.size()) && i + 1 < units; ++i) out[i] = static_cast<WCHAR>(text[i]);
    out[i] = 0;
}

std::string DeviceName(int index) {
    return "\\\\.\\DISPLAY" + std::to_string(index + 1);
}

} // namespace

int DisplayIndexOfName(LPCWSTR name) {
    if (name == nullptr) return 0;
    const std::string prefix = "\\\\.\\DISPLAY";
    int i = 0;
    // A name shorter than the prefix fails at its ending zero, so nothing past it is read.
    for (; i < static_cast<int>(prefix.size()); ++i)
        if (name[i] != static_cast<WCHAR>(prefix[i])) return -1;
    int number = 0;
    bool digits = false;
    // The bound keeps number from overflowing: for the digits 12345 the loop stops at 1234, and
    // the 5 left over fails the test for the name's end.
    for (; name[i] >= u'0' && name[i] <= u'9' && number < 1000; ++i, digits = true)
        number = number * 10 + (name[i] - u'0');
    if (!digits || name[i] != 0 || number < 1 || number > Display::CountDisplays()) return -1;
    return number - 1;
}

BOOL EnumDisplayDevicesW(LPCWSTR device, DWORD index, DISPLAY_DEVICEW* info, DWORD) {
    if (device != nullptr || info == nullptr || index >= static_cast<DWORD>(Display::CountDisplays()))
        return FALSE;
    // The caller's cb survives the clearing of the other fields.
    const DWORD size = info->cb;
    *info = DISPLAY_DEVICEW{};
    info->cb = size;
    PutName(info->DeviceName, 32, DeviceName(static_cast<int>(index)));
    PutName(info->DeviceString, 128, "SDL display");
    info->StateFlags = index == 0 ? DISPLAY_DEVICE_PRIMARY_DEVICE : 0;
    return TRUE;
}

BOOL EnumDisplaySettingsW(LPCWSTR device, DWORD index, DEVMODEW* mode) {
    const int display = DisplayIndexOfName(device);
    if (display < 0 || mode == nullptr) return FALSE;
    Display::MODE m{};
    if (index == ENUM_CURRENT_SETTINGS) {
        m = Display::DesktopMode(display);
    } else {
        // The list is fetched anew on each call, so an index holds only as long as the display's
        // modes stay the same.
        const std::vector<Display::MODE> modes = Display::ModesOf(display);
        if (index >= modes.size()) return FALSE;
        m = modes[index];
    }
    mode->dmPelsWidth = static_cast<DWORD>(m.Width);
    mode->dmPelsHeight = static_cast<DWORD>(m.Height);
    mode->dmBitsPerPel = static_cast<DWORD>(m.Bits);
    mode->dmDisplayFrequency = static_cast<DWORD>(m.Refresh);
    mode->dmFields = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT | DM_DISPLAYFREQUENCY;
    return TRUE;
}

// Only looks the mode up in the first display's list and changes nothing itself. Width and height
// must match whatever dmFields says; bits and refresh rate count only when their flags are set, so
// 1920 x 1080 without flags matches at any refresh rate.
LONG ChangeDisplaySettingsW(DEVMODEW* mode, DWORD) {
    if (mode == nullptr) return DISP_CHANGE_SUCCESSFUL;
    for (const Display::MODE& m : Display::ModesOf(0)) {
        if (static_cast<DWORD>(m.Width) != mode->dmPelsWidth ||
            static_cast<DWORD>(m.Height) != mode->dmPelsHeight)
            continue;
        if ((mode->dmFields & DM_BITSPERPEL) && static_cast<DWORD>(m.Bits) != mode->dmBitsPerPel) continue;
        if ((mode->dmFields & DM_DISPLAYFREQUENCY) &&
            static_cast<DWORD>(m.Refresh) != mode->dmDisplayFrequency)
            continue;
        return DISP_CHANGE_SUCCESSFUL;
    }
    return DISP_CHANGE_BADMODE;
}

} // namespace Win32
