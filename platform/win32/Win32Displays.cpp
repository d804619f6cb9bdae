// user32 display stand-ins: displays and their monitors, system metrics and
// parameters, the cursor and icons.
#include "platform/win32/Win32Window.h"

#include "platform/win32/Win32Objects.h"
#include "platform/win32/Win32WindowRecords.h"

#include <SDL.h>

#include <mutex>
#include <string>
#include <vector>

namespace Win32 {

using namespace detail;

// ---- Displays ----

namespace {

// Answers the user32 questions about monitors, system metrics, the screen saver and the cursor
// from SDL, or from stored and fallback values while SDL's video is not running. Displays() builds
// a new list on each call for the metrics and monitor functions, so a monitor handle is a place in
// that list, counted from one. The functions for parameters and for the cursor's shape,
// visibility, position and clip instead share the WindowSystem record and hold its mutex while
// they use it. They reach SDL only when VideoState is 1, and otherwise just keep the value for
// later readers.
struct DisplayBounds {
    RECT Monitor;
    RECT Work;
};

// Never returns an empty list, which lets callers use front() unchecked. A display whose bounds
// SDL cannot give is left out, so places in the list may differ from SDL's own indices.
std::vector<DisplayBounds> Displays() {
    std::vector<DisplayBounds> displays;
    if (VideoRunning()) {
        const int count = SDL_GetNumVideoDisplays();
        for (int i = 0; i < count; ++i) {
            SDL_Rect bounds, usable;
            if (SDL_GetDisplayBounds(i, &bounds) != 0) continue;
            // Without a usable area the whole display counts as work area.
            if (SDL_GetDisplayUsableBounds(i, &usable) != 0) usable = bounds;
            displays.push_back({{bounds.x, bounds.y, bounds.x + bounds.w, bounds.y + bounds.h},
                                {usable.x, usable.y, usable.x + usable.w, usable.y + usable.h}});
        }
    }
    if (displays.empty()) {
        const RECT whole{0, 0, FallbackScreenWidth, FallbackScreenHeight};
        displays.push_back({whole, whole});
    }
    return displays;
}

} // namespace

int GetSystemMetrics(int index) {
    switch (index) {
    case SM_CXSCREEN: {
        const RECT r = Displays().front().Monitor;
        return r.right - r.left;
    }
    case SM_CYSCREEN: {
        const RECT r = Displays().front().Monitor;
        return r.bottom - r.top;
    }
    case SM_CXFULLSCREEN: {
        const RECT r = Displays().front().Work;
        return r.right - r.left;
    }
    case SM_CYFULLSCREEN: {
        const RECT r = Displays().front().Work;
        // The caption is taken off because this metric is the client height of a maximised window;
        // the width above has nothing to lose.
        return r.bottom - r.top - CaptionHeight;
    }
    case SM_CYCAPTION:
        return CaptionHeight;
    case SM_CXFIXEDFRAME:
    case SM_CYFIXEDFRAME:
        return FixedFrame;
    case SM_CXSIZEFRAME:
    case SM_CYSIZEFRAME:
        return SizeFrame;
    case SM_CMONITORS:
        return static_cast<int>(Displays().size());
    default:
        return 0;
    }
}

BOOL EnumDisplayMonitors(HDC dc, const RECT* clip, MONITORENUMPROC callback, LPARAM data) {
    (void)dc;
    if (!callback) return FALSE;
    const std::vector<DisplayBounds> displays = Displays();
    for (std::size_t i = 0; i < displays.size(); ++i) {
        RECT rect = displays[i].Monitor;
        // Edges that merely touch do not overlap: for a monitor from 0 to 1920, a clip starting at
        // 1920 is skipped. A skipped monitor still counts, so later handles do not shift.
        if (clip && (clip->right <= rect.left || clip->left >= rect.right || clip->bottom <= rect.top ||
                     clip->top >= rect.bottom))
            continue;
        // One is added so that the first handle is not null; GetMonitorInfoW takes it off again. A
        // callback returning zero ends the walk.
        if (!callback(reinterpret_cast<HMONITOR>(i + 1), nullptr, &rect, data)) break;
    }
    return TRUE;
}

BOOL GetMonitorInfoW(HMONITOR monitor, MONITORINFO* info) {
    // The caller must fill cbSize first, as it also tells below whether there is room for a device
    // name.
    if (!info || info->cbSize < sizeof(MONITORINFO)) return FALSE;
    const std::vector<DisplayBounds> displays = Displays();
    const auto index = reinterpret_cast<std::uintptr_t>(monitor);
    if (index == 0 || index > displays.size()) return FALSE;
    info->rcMonitor = displays[index - 1].Monitor;
    info->rcWork = displays[index - 1].Work;
    info->dwFlags = index == 1 ? MONITORINFOF_PRIMARY : 0;
    if (info->cbSize >= sizeof(MONITORINFOEXW)) {
        const std::string name = "\\\\.\\DISPLAY" + std::to_string(index);
        auto* ex = reinterpret_cast<MONITORINFOEXW*>(info);
        std::size_t i = 0;
        // Stops one short of the 32 places to leave room for the terminator. The first display's
        // name has 12 characters, so its terminator lands in szDevice[12].
        for (; i < name.size() && i + 1 < 32; ++i) ex->szDevice[i] = static_cast<WCHAR>(name[i]);
        ex->szDevice[i] = 0;
    }
    return TRUE;
}

BOOL GetMonitorInfoA(HMONITOR monitor, MONITORINFO* info) {
    return GetMonitorInfoW(monitor, info);
}

BOOL SystemParametersInfoW(UINT action, UINT uiParam, LPVOID pvParam, UINT winIni) {
    (void)winIni;
    WindowSystem& system = System();
    std::lock_guard guard(system.Mutex);
    switch (action) {
    case SPI_SETSCREENSAVEACTIVE:
        system.ScreenSaverActive = uiParam ? TRUE : FALSE;
        if (system.VideoState == 1) {
            if (uiParam)
                SDL_EnableScreenSaver();
            else
                SDL_DisableScreenSaver();
        }
        return TRUE;
    case SPI_GETSCREENSAVEACTIVE:
        if (!pvParam) return FALSE;
        *static_cast<BOOL*>(pvParam) = system.ScreenSaverActive;
        return TRUE;
    case SPI_GETFOREGROUNDLOCKTIMEOUT:
        if (!pvParam) return FALSE;
        *static_cast<DWORD*>(pvParam) = system.ForegroundLockTimeout;
        return TRUE;
    case SPI_SETFOREGROUNDLOCKTIMEOUT:
        // The new timeout is the pointer's own value, not something it points to, so null sets
        // zero.
        system.ForegroundLockTimeout = static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(pvParam));
        return TRUE;
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
}

BOOL SystemParametersInfoA(UINT action, UINT uiParam, LPVOID pvParam, UINT winIni) {
    return SystemParametersInfoW(action, uiParam, pvParam, winIni);
}

// ---- Cursor and icons ----

int ShowCursor(BOOL show) {
    WindowSystem& system = System();
    std::lock_guard guard(system.Mutex);
    // Calls add up: from 0, two hides give -2 and it takes two shows to bring the cursor back.
    system.CursorCount += show ? 1 : -1;
    if (system.VideoState == 1) SDL_ShowCursor(system.CursorCount >= 0 ? SDL_ENABLE : SDL_DISABLE);
    return system.CursorCount;
}

HCURSOR SetCursor(HCURSOR cursor) {
    WindowSystem& system = System();
    std::lock_guard guard(system.Mutex);
    HCURSOR previous = system.CurrentCursor;
    system.CurrentCursor = cursor;
    return previous;
}

// Cursors and icons are their resource ids; only the system's own ones exist.
HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name) {
    if (instance != nullptr || !IsResourceId(name)) return nullptr;
    return reinterpret_cast<HCURSOR>(reinterpret_cast<std::uintptr_t>(name));
}

// A name that is no resource id is refused by either form, so the narrow one
// can pass it on unread.
HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name) {
    return LoadCursorW(instance, reinterpret_cast<LPCWSTR>(name));
}

// The program's icon resources are not kept in its file here: any id of the
// program's module or of the system gives an icon standing for that id.
HICON LoadIconW(HINSTANCE instance, LPCWSTR name) {
    (void)instance;
    // Null gets its own test because id 0 as a handle would look like failure.
    if (!IsResourceId(name) || name == nullptr) return nullptr;
    return reinterpret_cast<HICON>(reinterpret_cast<std::uintptr_t>(name));
}

HICON LoadIconA(HINSTANCE instance, LPCSTR name) {
    return LoadIconW(instance, reinterpret_cast<LPCWSTR>(name));
}

BOOL GetCursorPos(POINT* point) {
    if (!point) return FALSE;
    WindowSystem& system = System();
    std::lock_guard guard(system.Mutex);
    // SDL is asked only on the video thread; other threads get the last position stored.
    if (system.VideoState == 1 && system.VideoThread == GetCurrentThreadId()) {
        int x = 0, y = 0;
        SDL_GetGlobalMouseState(&x, &y);
        if (SDL_GetMouseFocus()) system.CursorPos = {x, y};
    }
    *point = system.CursorPos;
    return TRUE;
}

BOOL SetCursorPos(int x, int y) {
    WindowSystem& system = System();
    std::lock_guard guard(system.Mutex);
    system.CursorPos = {x, y};
    if (system.VideoState == 1) SDL_WarpMouseGlobal(x, y);
    return TRUE;
}

BOOL ClipCursor(const RECT* rect) {
    WindowSystem& system = System();
    std::lock_guard guard(system.Mutex);
    system.CursorClipped = rect != nullptr;
    if (rect != nullptr) system.CursorClip = *rect;
    // The clip is already stored, so GetClipCursor reports it even when it is not applied here.
    if (system.VideoState != 1 || system.VideoThread != GetCurrentThreadId()) return TRUE;
    SDL_Window* focus = SDL_GetKeyboardFocus();
    if (focus == nullptr) return TRUE;
    if (rect == nullptr) {
        SDL_SetWindowMouseRect(focus, nullptr);
        return TRUE;
    }
    int wx = 0, wy = 0;
    SDL_GetWindowPosition(focus, &wx, &wy);
    // SDL wants the area relative to the window: a clip from (300, 200) to (500, 350) with the
    // window at (100, 50) becomes x 200, y 150, width 200, height 150.
    const SDL_Rect area{rect->left - wx, rect->top - wy, rect->right - rect->left, rect->bottom - rect->top};
    SDL_SetWindowMouseRect(focus, &area);
    return TRUE;
}

BOOL GetClipCursor(RECT* rect) {
    WindowSystem& system = System();
    std::lock_guard guard(system.Mutex);
    // Without a clip the caller's rectangle is left as it was and the result is FALSE.
    if (rect != nullptr && system.CursorClipped) *rect = system.CursorClip;
    return system.CursorClipped ? TRUE : FALSE;
}

} // namespace Win32
