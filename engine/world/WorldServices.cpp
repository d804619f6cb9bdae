/*
 * Both callbacks leave their results in state that outlives the call: window globals for one, the
 * caller's list, passed through the LPARAM, for the other.
 */
#include "world/WorldServices.h"

int g_WindowMaximised = 0;
std::optional<Win32::POINT> g_WindowPlaceBeforeFullScreen;

// ---- Window hooks ----

Win32::LRESULT TrackWindowMaximised(Win32::HWND, Win32::UINT message, Win32::WPARAM wParam, Win32::LPARAM) {
    if (message == Win32::WM_SYSCOMMAND) {
        if (wParam == Win32::SC_RESTORE) {
            g_WindowMaximised = 0;
            g_WindowPlaceBeforeFullScreen.reset();
        }
        if (wParam == Win32::SC_MAXIMIZE) g_WindowMaximised = 1;
    }
    return 0;
}

Win32::BOOL CollectMonitorRect(Win32::HMONITOR, Win32::HDC, Win32::RECT* rect, Win32::LPARAM data) {
    auto* list = reinterpret_cast<MonitorRectList*>(data);
    // Once Count reaches 32, further rectangles are dropped; a negative Count is refused too, as
    // it would index before the array.
    if (list != nullptr && rect != nullptr && list->Count >= 0 && list->Count < MonitorRectLimit)
        list->Rects[list->Count++] = *rect;
    return 1;
}
