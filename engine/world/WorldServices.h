#pragma once

// The map, its characters and the screen state as the layers above the world (presentation,
// interpreter, frame) see them: the characters, the current map, the unsaved run-time state, the
// mask screens, the map view, and the window hooks of start-up.

#include "world/Characters.h"
#include "world/MapState.h"
#include "world/MapView.h"
#include "world/MaskScreens.h"
#include "world/RuntimeState.h"

#include "platform/win32/Win32.h"
#include "platform/win32/Win32Window.h"

#include <optional>

// ---- Window hooks of start-up ----

// 1 while the main window is maximised, as recorded by TrackWindowMaximised.
extern int g_WindowMaximised;
// Where the window's top-left corner was before the player's full screen (the window-size and
// full-screen keys) maximised it, so that leaving the full screen puts it back there; unset
// otherwise, and unset again by any restore of the window.
extern std::optional<Win32::POINT> g_WindowPlaceBeforeFullScreen;

// The window-message hook: WM_SYSCOMMAND with SC_RESTORE clears g_WindowMaximised (and
// g_WindowPlaceBeforeFullScreen) and with SC_MAXIMIZE sets it; always 0, so that the window's own
// handling goes on.
Win32::LRESULT TrackWindowMaximised(Win32::HWND window, Win32::UINT message, Win32::WPARAM wParam,
                                    Win32::LPARAM lParam);

// The monitor rectangles collected at start-up.
inline constexpr int MonitorRectLimit = 32;
struct MonitorRectList {
    Win32::RECT Rects[MonitorRectLimit] = {};
    int Count = 0;
};
// The monitor-enumeration callback: appends the rectangle to the MonitorRectList that data
// points to while it has room; always 1, so that the enumeration goes on.
Win32::BOOL CollectMonitorRect(Win32::HMONITOR monitor, Win32::HDC dc, Win32::RECT* rect, Win32::LPARAM data);
