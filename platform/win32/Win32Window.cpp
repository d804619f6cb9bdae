// user32 window stand-ins: window classes, windows and their rectangles. A window
// is a record of ours; while SDL's video runs it also shows as an SDL window whose
// client area follows the record's client rectangle. The message queues are in
// Win32Messages.cpp, displays, the cursor and icons in Win32Displays.cpp.
#include "platform/win32/Win32Window.h"
#include "platform/win32/Win32Ime.h"

#include "platform/d3d/D3DFront.h"
#include "platform/display/DisplayPresent.h"
#include "platform/display/DisplayServer.h"
#include "platform/win32/Win32Objects.h"
#include "platform/win32/Win32QuitSignal.h"
#include "platform/win32/Win32WindowRecords.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <SDL.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace Win32 {

using namespace detail;

namespace detail {

WindowSystem& System() {
    static WindowSystem& system = *new WindowSystem;
    return system;
}

namespace {

std::u16string FoldName(LPCWSTR name) {
    std::u16string folded;
    if (!name) return folded;
    for (; *name; ++name) folded.push_back(AsciiLower(*name));
    return folded;
}

} // namespace

bool IsResourceId(const void* name) {
    return reinterpret_cast<std::uintptr_t>(name) < 0x10000;
}

std::shared_ptr<WindowRecord> Find(HWND window) {
    WindowSystem& system = System();
    std::lock_guard guard(system.Mutex);
    auto it = system.Windows.find(window);
    if (it == system.Windows.end()) {
        SetLastError(1400); // ERROR_INVALID_WINDOW_HANDLE
        return nullptr;
    }
    return it->second;
}

DWORD NowMs() {
    return timeGetTime();
}

namespace {

// The lock file through which windows of a class are seen by other processes
// on the same desktop; empty when there is no shared desktop (the headless
// drivers share none between processes; a display server does).
std::string ClassLockPath(const std::u16string& classKey) {
    const std::string desktop = DisplayServerName();
    if (desktop.empty()) return {};
    std::uint64_t hash = 1469598103934665603ull;
    auto mix = [&hash](unsigned char byte) {
        hash ^= byte;
        hash *= 1099511628211ull;
    };
    for (char c : desktop) mix(static_cast<unsigned char>(c));
    mix(0);
    for (char16_t unit : classKey) {
        mix(static_cast<unsigned char>(unit & 0xFF));
        mix(static_cast<unsigned char>(unit >> 8));
    }
    const char* base = std::getenv("XDG_RUNTIME_DIR");
    std::string folder = base && *base ? base : "/tmp";
    char name[96];
    std::snprintf(name, sizeof name, "/zolk-window-%u-%016llx.lock", static_cast<unsigned>(getuid()),
                  static_cast<unsigned long long>(hash));
    return folder + name;
}

// True when another process holds the class's lock. Every window of the class holds a shared
// lock, so the probe asks for an exclusive one, which any holder refuses (the probe's own lock,
// if it gets one, goes with the closed file at once). Called only when this process has no
// window of the class.
bool ClassHeldElsewhere(const std::u16string& classKey) {
    const std::string path = ClassLockPath(classKey);
    if (path.empty()) return false;
    const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) return false;
    const bool held = flock(file, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(file);
    return held;
}

int TakeClassLock(const std::u16string& classKey) {
    const std::string path = ClassLockPath(classKey);
    if (path.empty()) return -1;
    const int file = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (file < 0) return -1;
    // Another process's probe holds the lock exclusively for a moment only.
    for (int attempt = 0; flock(file, LOCK_SH | LOCK_NB) != 0; ++attempt) {
        if (errno != EWOULDBLOCK || attempt == 100) {
            close(file);
            return -1;
        }
        usleep(1000);
    }
    return file;
}

} // namespace

// Starts SDL's video once; a machine without it keeps windows as records only.
bool VideoRunning() {
    WindowSystem& system = System();
    if (system.VideoState == 0) {
        if (SDL_WasInit(SDL_INIT_VIDEO) || SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) {
            // Window surfaces (dialogs, message boxes, software presents) go to the display server as
            // they are: put behind a GL renderer of SDL's own, the first one would make SDL's GL
            // context current on this thread in place of the GL executor's.
            SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
            // A click that activates a window also reaches it, as a click on an inactive window does
            // on the desktop the games were made for: SDL would drop a click that comes with the focus.
            SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
            QuitSdlAtProcessEnd();
            system.VideoState = 1;
            system.VideoThread = GetCurrentThreadId();
        } else {
            system.VideoState = -1;
        }
    }
    return system.VideoState == 1;
}

namespace {

struct FrameInsets {
    int Left, Top, Right, Bottom;
};

FrameInsets InsetsFor(DWORD style, DWORD exStyle, bool menu) {
    int border = 0;
    if (style & WS_THICKFRAME)
        border = SizeFrame + PaddedBorder;
    else if (style & WS_DLGFRAME)
        border = FixedFrame;
    else if (style & WS_BORDER)
        border = 1;
    int top = border;
    if ((style & WS_CAPTION) == WS_CAPTION)
        top += (exStyle & WS_EX_TOOLWINDOW) ? ToolCaptionHeight : CaptionHeight;
    if (menu) top += MenuHeight;
    return {border, top, border, border};
}

} // namespace

RECT ClientOnDesktop(const WindowRecord& record) {
    const FrameInsets insets = InsetsFor(record.Style, record.ExStyle, false);
    RECT client{record.Rect.left + insets.Left, record.Rect.top + insets.Top,
                record.Rect.right - insets.Right, record.Rect.bottom - insets.Bottom};
    if (client.right < client.left) client.right = client.left;
    if (client.bottom < client.top) client.bottom = client.top;
    return client;
}

namespace {

// Whether the window manager has reported the window's frame as it is now (on or off); true where no
// manager reports frames.
bool FrameReported(SDL_Window* sdl, bool framed) {
    int top = 0;
    if (SDL_GetWindowBordersSize(sdl, &top, nullptr, nullptr, nullptr) != 0) return true;
    WindowSystem& system = System();
    if (top > 0) system.FramesReported = true;
    return (top > 0) == framed || !system.FramesReported;
}

// On the thread of SDL's video: after the frame of a shown window was put on or taken off, waits (a
// quarter of a second at most) until the window manager reports the new frame. SDL places a window
// by the frame's extents last reported, so a position set before that would be off by the frame
// that was there before (a report that comes later has the pump place the window again).
void AwaitFrameChange(SDL_Window* sdl, bool framed) {
    if (System().VideoThread != GetCurrentThreadId()) return;
    const Uint32 end = SDL_GetTicks() + 250;
    while (!FrameReported(sdl, framed) && !SDL_TICKS_PASSED(SDL_GetTicks(), end)) {
        SDL_PumpEvents();
        SDL_Delay(2);
    }
}

// How long a showing waits for the display server to map the window, and how often the map is asked
// for again while no window manager has taken the window (a manager that is starting may lose a
// request, and one that was stopped gets it when it runs again).
constexpr DWORD MapWaitMs = 3000;
constexpr DWORD MapRetryMs = 500;
// How often the pump looks at the windows whose map, frame or place is pending, and how long a place
// waits for the manager to report a changed frame.
constexpr DWORD PendingMapCheckMs = 50;
constexpr DWORD PlaceWaitMs = 5000;

// Shows the SDL window. On X the map is asked for and the record notes it as pending: SDL's own
// showing would wait, without a time limit, until the window manager has mapped the window.
void ShowSdlWindow(WindowRecord& record, SDL_Window* sdl) {
    if ((SDL_GetWindowFlags(sdl) & SDL_WINDOW_SHOWN) != 0) return;
    {
        std::lock_guard guard(System().Mutex);
        if (record.MapPending) return;
    }
    if (!DisplayServer::RequestMap(sdl)) {
        SDL_ShowWindow(sdl);
        return;
    }
    std::lock_guard guard(System().Mutex);
    record.MapPending = true;
    record.MapAskedAt = record.MapRequestedAt = NowMs();
}

void HideSdlWindow(WindowRecord& record, SDL_Window* sdl) {
    bool pending;
    {
        std::lock_guard guard(System().Mutex);
        pending = std::exchange(record.MapPending, false);
    }
    if (pending) DisplayServer::WithdrawWindow(sdl);
    SDL_HideWindow(sdl);
}

// One look at a window whose map is pending: once the window is mapped, SDL is told of its showing
// (SDL's show waits for nothing then); otherwise the map is asked for again when it is due and no
// window manager has taken the window. True when nothing is pending any more.
bool SettlePendingMap(WindowRecord& record) {
    SDL_Window* sdl;
    DWORD requestedAt;
    {
        std::lock_guard guard(System().Mutex);
        if (!record.MapPending || record.Sdl == nullptr) return true;
        sdl = record.Sdl;
        requestedAt = record.MapRequestedAt;
    }
    const DisplayServer::MapState state = DisplayServer::QueryMapState(sdl);
    if (state.Mapped) {
        SDL_ShowWindow(sdl);
        std::lock_guard guard(System().Mutex);
        record.MapPending = false;
        return true;
    }
    const DWORD now = NowMs();
    if (!state.Managed && now - requestedAt >= MapRetryMs) {
        DisplayServer::RequestMap(sdl);
        std::lock_guard guard(System().Mutex);
        record.MapRequestedAt = now;
    }
    return false;
}

} // namespace

void SyncSdlWindow(WindowRecord& record) {
    SDL_Window* sdl;
    RECT client;
    DWORD style;
    bool visible, minimized;
    {
        std::lock_guard guard(System().Mutex);
        if (!record.Sdl) return;
        sdl = record.Sdl;
        client = ClientOnDesktop(record);
        style = record.Style;
        visible = record.Visible;
        minimized = record.Minimized;
    }
    const int width = std::max<LONG>(1, client.right - client.left);
    const int height = std::max<LONG>(1, client.bottom - client.top);
    const bool framed = (style & WS_CAPTION) != 0;
    const Uint32 flags = SDL_GetWindowFlags(sdl);
    const bool frameChanges = ((flags & SDL_WINDOW_BORDERLESS) == 0) != framed;
    const bool shown = (flags & SDL_WINDOW_SHOWN) != 0;
    // SDL changes the frame of a shown window and then waits, without a time limit, until the window
    // is viewable: one a window manager keeps from view (minimised, on another desktop, not yet in
    // its frame) gets the change once it is viewable (ServePendingMaps).
    const bool frameWaits = frameChanges && shown && !DisplayServer::QueryMapState(sdl).Viewable;
    if (!frameWaits) {
        SDL_SetWindowBordered(sdl, framed ? SDL_TRUE : SDL_FALSE);
        if (frameChanges && shown) AwaitFrameChange(sdl, framed);
    }
    SDL_SetWindowResizable(sdl, (style & WS_THICKFRAME) ? SDL_TRUE : SDL_FALSE);
    SDL_SetWindowSize(sdl, width, height);
    // A move by exactly the frame's extents asks the window manager for the place the client has
    // already (SDL places the frame), which it takes for no move at all: such a move goes a pixel
    // aside first.
    int x = 0, y = 0, top = 0, left = 0;
    SDL_GetWindowPosition(sdl, &x, &y);
    if (SDL_GetWindowBordersSize(sdl, &top, &left, nullptr, nullptr) == 0 && (top != 0 || left != 0) &&
        client.left - x == left && client.top - y == top)
        SDL_SetWindowPosition(sdl, client.left + 1, client.top);
    SDL_SetWindowPosition(sdl, client.left, client.top);
    {
        std::lock_guard guard(System().Mutex);
        record.FramePending = frameWaits;
        // Placed by the frame before, which a busy manager has not yet reported as changed.
        const bool placeWaits = shown && !frameWaits && !FrameReported(sdl, framed);
        if (placeWaits && !record.PlacePending) record.PlacePendingSince = NowMs();
        record.PlacePending = placeWaits;
    }
    if (visible && !minimized)
        ShowSdlWindow(record, sdl);
    else if (!visible)
        HideSdlWindow(record, sdl);
}

void AwaitPendingMap(WindowRecord& record) {
    if (System().VideoThread != GetCurrentThreadId()) return;
    // From the first request on: a window shown again while its map is pending waits no longer.
    DWORD askedAt;
    {
        std::lock_guard guard(System().Mutex);
        askedAt = record.MapAskedAt;
    }
    while (!SettlePendingMap(record) && NowMs() - askedAt < MapWaitMs && !QuitSignalled()) SDL_Delay(5);
}

void ServePendingMaps() {
    WindowSystem& system = System();
    std::vector<std::shared_ptr<WindowRecord>> maps, frames;
    std::vector<std::pair<std::shared_ptr<WindowRecord>, bool>> places; // with whether it is framed
    {
        std::lock_guard guard(system.Mutex);
        const DWORD now = NowMs();
        if (now - system.PendingMapsCheckedAt < PendingMapCheckMs) return;
        system.PendingMapsCheckedAt = now;
        for (auto& [handle, record] : system.Windows) {
            if (record->MapPending) maps.push_back(record);
            if (record->FramePending && record->Sdl) frames.push_back(record);
            if (record->PlacePending && record->Sdl)
                places.emplace_back(record, (record->Style & WS_CAPTION) != 0);
        }
    }
    for (const auto& record : maps) SettlePendingMap(*record);
    // A window SDL no longer counts as shown (hidden, minimised) takes its frame at once too.
    for (const auto& record : frames)
        if ((SDL_GetWindowFlags(record->Sdl) & SDL_WINDOW_SHOWN) == 0 ||
            DisplayServer::QueryMapState(record->Sdl).Viewable)
            SyncSdlWindow(*record);
    for (const auto& [record, framed] : places) {
        if (FrameReported(record->Sdl, framed)) {
            SyncSdlWindow(*record);
            continue;
        }
        // A manager that keeps the frame it had (one that takes no frame hints) never reports it.
        std::lock_guard guard(system.Mutex);
        if (NowMs() - record->PlacePendingSince >= PlaceWaitMs) record->PlacePending = false;
    }
}

LRESULT CallProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto record = Find(window);
    if (!record || !record->Procedure) return 0;
    return record->Procedure(window, message, wParam, lParam);
}

LPARAM PackPosition(LONG x, LONG y) {
    return MAKELPARAM(x, y);
}

// Sends WM_MOVE and WM_SIZE for a change of the rectangle.
void NotifyGeometry(HWND window, const RECT& before, const RECT& after, const WindowRecord& record) {
    const RECT client = ClientOnDesktop(record);
    if (before.left != after.left || before.top != after.top)
        SendMessageW(window, WM_MOVE, 0, PackPosition(client.left, client.top));
    if (before.right - before.left != after.right - after.left ||
        before.bottom - before.top != after.bottom - after.top) {
        const WPARAM type = record.Maximized ? SIZE_MAXIMIZED : SIZE_RESTORED;
        SendMessageW(window, WM_SIZE, type,
                     PackPosition(client.right - client.left, client.bottom - client.top));
    }
}

void Activate(HWND window) {
    WindowSystem& system = System();
    HWND previous;
    {
        std::lock_guard guard(system.Mutex);
        previous = system.Active;
        if (previous == window) return;
        system.Active = window;
    }
    if (previous && Find(previous)) SendMessageW(previous, WM_ACTIVATE, WA_INACTIVE, 0);
    if (window) {
        if (!previous) SendMessageW(window, WM_ACTIVATEAPP, TRUE, 0);
        SendMessageW(window, WM_ACTIVATE, WA_ACTIVE, 0);
    }
}

void Deactivate(HWND window, bool minimized) {
    WindowSystem& system = System();
    {
        std::lock_guard guard(system.Mutex);
        if (system.Active != window) return;
        system.Active = nullptr;
    }
    SendMessageW(window, WM_ACTIVATE, minimized ? MAKELPARAM(WA_INACTIVE, 1) : WA_INACTIVE, 0);
    SendMessageW(window, WM_ACTIVATEAPP, FALSE, 0);
}

// Under the system lock: the outer rectangle around the SDL window's client area.
RECT RectOfSdlWindow(const WindowRecord& record) {
    int x = 0, y = 0, w = 0, h = 0;
    SDL_GetWindowPosition(record.Sdl, &x, &y);
    SDL_GetWindowSize(record.Sdl, &w, &h);
    const FrameInsets insets = InsetsFor(record.Style, record.ExStyle, false);
    return {x - insets.Left, y - insets.Top, x + w + insets.Right, y + h + insets.Bottom};
}

namespace {

// The edge or corner whose dragging turns before into after (0 when neither edge of an axis
// moved): a moved left or top edge counts before a moved right or bottom one.
WPARAM SizingEdge(const RECT& before, const RECT& after) {
    const int horizontal = after.left != before.left ? 1 : (after.right != before.right ? 2 : 0);
    const int vertical = after.top != before.top ? 1 : (after.bottom != before.bottom ? 2 : 0);
    static const WPARAM Edges[3][3] = {{0, WMSZ_TOP, WMSZ_BOTTOM},
                                       {WMSZ_LEFT, WMSZ_TOPLEFT, WMSZ_BOTTOMLEFT},
                                       {WMSZ_RIGHT, WMSZ_TOPRIGHT, WMSZ_BOTTOMRIGHT}};
    return Edges[horizontal][vertical];
}

} // namespace

// A size the window got from outside. A window the window manager maximised (or keeps
// maximised) takes the new rectangle as it is, one it maximised or restored just now goes through
// the system command first; a window this program maximised keeps its rectangle (what comes is
// the manager's answer to the program's own sizes); otherwise the user dragged it: the procedure
// sees WM_SIZING with the proposed rectangle, as during a sizing drag on the system, and the
// window then takes the rectangle as the procedure left it (the SDL window follows).
void TakeOutsideResize(HWND window, const std::shared_ptr<WindowRecord>& record) {
    WindowSystem& system = System();
    const bool managerMaximised = (SDL_GetWindowFlags(record->Sdl) & SDL_WINDOW_MAXIMIZED) != 0;
    bool managerChanged, ownMaximised;
    {
        std::lock_guard guard(system.Mutex);
        managerChanged = managerMaximised != record->ManagerMaximized;
        record->ManagerMaximized = managerMaximised;
        ownMaximised = record->Maximized && !managerMaximised;
    }
    if (managerChanged && managerMaximised != record->Maximized) {
        SendMessageW(window, WM_SYSCOMMAND, managerMaximised ? SC_MAXIMIZE : SC_RESTORE, 0);
        return;
    }
    if (ownMaximised) return;
    RECT before, proposed;
    {
        std::lock_guard guard(system.Mutex);
        before = record->Rect;
        proposed = RectOfSdlWindow(*record);
        if (managerMaximised || record->Minimized) record->Rect = proposed;
    }
    if (managerMaximised || record->Minimized) {
        NotifyGeometry(window, before, proposed, *record);
        return;
    }
    const WPARAM edge = SizingEdge(before, proposed);
    if (edge == 0) return;
    SendMessageW(window, WM_SIZING, edge, reinterpret_cast<LPARAM>(&proposed));
    {
        std::lock_guard guard(system.Mutex);
        if (proposed.right < proposed.left) proposed.right = proposed.left;
        if (proposed.bottom < proposed.top) proposed.bottom = proposed.top;
        record->Rect = proposed;
    }
    SyncSdlWindow(*record);
    NotifyGeometry(window, before, proposed, *record);
}

} // namespace detail

namespace {

HWND CreateWindowCore(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y,
                      int width, int height, HINSTANCE instance, LPVOID parameter) {
    WindowSystem& system = System();
    auto record = std::make_shared<WindowRecord>();
    {
        std::lock_guard guard(system.Mutex);
        if (!className || IsResourceId(className)) {
            SetLastError(1407); // ERROR_CANNOT_FIND_WND_CLASS
            return nullptr;
        }
        auto found = system.Classes.find(FoldName(className));
        if (found == system.Classes.end()) {
            SetLastError(1407);
            return nullptr;
        }
        record->ClassKey = found->first;
        record->Procedure = found->second.Procedure;
        record->Instance = instance;
        record->Title = windowName ? std::u16string(windowName) : std::u16string();
        record->Style = style;
        record->ExStyle = exStyle;
        record->Rect = {x, y, x + std::max(0, width), y + std::max(0, height)};
        record->ThreadId = GetCurrentThreadId();
        record->Maximized = (style & WS_MAXIMIZE) != 0;
        record->RestoreRect = record->Rect;
        record->LockFile = TakeClassLock(record->ClassKey);
        system.Windows[record.get()] = record;
        system.Order.push_back(record.get());
    }
    HWND window = record.get();
    if (VideoRunning()) {
        const RECT client = ClientOnDesktop(*record);
        const std::string title = WideToUtf8(record->Title.c_str());
        // With the GL executor the window shows its context (asked before the window exists, since the
        // context is made first).
        const Uint32 gl = D3D::WindowsShowGl() ? SDL_WINDOW_OPENGL : 0;
        record->Sdl = SDL_CreateWindow(title.c_str(), client.left, client.top,
                                       std::max<LONG>(1, client.right - client.left),
                                       std::max<LONG>(1, client.bottom - client.top), SDL_WINDOW_HIDDEN | gl);
        if (record->Sdl) DisplayServer::SetWindowTitle(record->Sdl, title.c_str());
        SyncSdlWindow(*record);
    }
    (void)parameter;
    if (CallProcedure(window, WM_CREATE, 0, 0) == -1) {
        DestroyWindow(window);
        return nullptr;
    }
    if (style & WS_VISIBLE) {
        record->Visible = false;
        ShowWindow(window, (style & WS_MAXIMIZE) ? SW_SHOWMAXIMIZED : SW_SHOW);
    }
    return window;
}

} // namespace

bool detail::SdlVideoRunning() {
    std::lock_guard guard(System().Mutex);
    return VideoRunning();
}

bool detail::SdlVideoRunsOnThisThread() {
    std::lock_guard guard(System().Mutex);
    return VideoRunning() && System().VideoThread == GetCurrentThreadId();
}

SDL_Window* detail::SdlWindowOf(HWND window) {
    auto record = Find(window);
    if (!record) return nullptr;
    std::lock_guard guard(System().Mutex);
    return record->Sdl;
}

SDL_Renderer* detail::MakeSdlRenderer(HWND window, SDL_Renderer* (*make)(SDL_Window*)) {
    auto record = Find(window);
    if (!record) return nullptr;
    SDL_Window* sdl;
    bool mapPending;
    {
        std::lock_guard guard(System().Mutex);
        if (record->Destroying || record->Sdl == nullptr) return nullptr;
        sdl = record->Sdl;
        mapPending = record->MapPending;
    }
    // A shown window unmaps at once, without the window manager; a map still pending is withdrawn, as
    // the X window it was asked for goes.
    const bool hide = mapPending || (SDL_GetWindowFlags(sdl) & SDL_WINDOW_SHOWN) != 0;
    if (hide) HideSdlWindow(*record, sdl);
    SDL_Renderer* renderer = make(sdl);
    if (hide) SyncSdlWindow(*record);
    return renderer;
}

// ---- Window classes ----

ATOM RegisterClassExW(const WNDCLASSEXW* windowClass) {
    if (!windowClass || windowClass->cbSize != sizeof(WNDCLASSEXW) || !windowClass->lpfnWndProc ||
        !windowClass->lpszClassName || IsResourceId(windowClass->lpszClassName)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    WindowSystem& system = System();
    std::lock_guard guard(system.Mutex);
    const std::u16string key = FoldName(windowClass->lpszClassName);
    if (system.Classes.count(key)) {
        SetLastError(1410); // ERROR_CLASS_ALREADY_EXISTS
        return 0;
    }
    ClassRecord& record = system.Classes[key];
    record.Name = windowClass->lpszClassName;
    record.Procedure = windowClass->lpfnWndProc;
    record.Instance = windowClass->hInstance;
    record.Icon = windowClass->hIcon;
    record.Cursor = windowClass->hCursor;
    // Atoms of registered classes are numbered from 0xC000.
    return static_cast<ATOM>(0xC000 + system.Classes.size());
}

ATOM RegisterClassExA(const WNDCLASSEXA* windowClass) {
    if (!windowClass || windowClass->cbSize != sizeof(WNDCLASSEXA) || !windowClass->lpszClassName ||
        IsResourceId(windowClass->lpszClassName)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const std::u16string name = Utf8ToWide(windowClass->lpszClassName);
    WNDCLASSEXW wide{sizeof(WNDCLASSEXW),
                     windowClass->style,
                     windowClass->lpfnWndProc,
                     windowClass->cbClsExtra,
                     windowClass->cbWndExtra,
                     windowClass->hInstance,
                     windowClass->hIcon,
                     windowClass->hCursor,
                     windowClass->hbrBackground,
                     nullptr,
                     name.c_str(),
                     windowClass->hIconSm};
    return RegisterClassExW(&wide);
}

BOOL UnregisterClassW(LPCWSTR className, HINSTANCE instance) {
    (void)instance;
    if (!className || IsResourceId(className)) return FALSE;
    WindowSystem& system = System();
    std::lock_guard guard(system.Mutex);
    const std::u16string key = FoldName(className);
    auto found = system.Classes.find(key);
    if (found == system.Classes.end()) {
        SetLastError(1411); // ERROR_CLASS_DOES_NOT_EXIST
        return FALSE;
    }
    for (auto& [handle, record] : system.Windows) {
        if (record->ClassKey == key) {
            SetLastError(1412); // ERROR_CLASS_HAS_WINDOWS
            return FALSE;
        }
    }
    system.Classes.erase(found);
    return TRUE;
}

BOOL UnregisterClassA(LPCSTR className, HINSTANCE instance) {
    if (!className || IsResourceId(className)) return FALSE;
    return UnregisterClassW(Utf8ToWide(className).c_str(), instance);
}

ULONG_PTR SetClassLongPtrW(HWND window, int index, LONG_PTR value) {
    auto record = Find(window);
    if (!record) return 0;
    WindowSystem& system = System();
    std::lock_guard guard(system.Mutex);
    auto found = system.Classes.find(record->ClassKey);
    if (found == system.Classes.end() || index != GCL_HICON) return 0;
    const auto previous = reinterpret_cast<ULONG_PTR>(found->second.Icon);
    found->second.Icon = reinterpret_cast<HICON>(value);
    return previous;
}

// ---- Windows ----

HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID parameter) {
    (void)parent;
    (void)menu;
    return CreateWindowCore(exStyle, className, windowName, style, x, y, width, height, instance, parameter);
}

HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID parameter) {
    if (!className || IsResourceId(className)) return nullptr;
    const std::u16string wideClass = Utf8ToWide(className);
    const std::u16string wideName = windowName ? Utf8ToWide(windowName) : std::u16string();
    return CreateWindowExW(exStyle, wideClass.c_str(), wideName.c_str(), style, x, y, width, height, parent,
                           menu, instance, parameter);
}

BOOL DestroyWindow(HWND window) {
    auto record = Find(window);
    if (!record) return FALSE;
    WindowSystem& system = System();
    {
        std::lock_guard guard(system.Mutex);
        if (record->Destroying) return TRUE;
        record->Destroying = true;
    }
    Deactivate(window, false);
    CallProcedure(window, WM_DESTROY, 0, 0);
    detail::ImeForgetWindow(window);
    // Its renderer goes before its SDL window.
    Display::ForgetWindow(window);
    {
        std::lock_guard guard(system.Mutex);
        system.Timers.erase(std::remove_if(system.Timers.begin(), system.Timers.end(),
                                           [window](const Timer& t) { return t.Window == window; }),
                            system.Timers.end());
        system.Windows.erase(window);
        system.Order.erase(std::remove(system.Order.begin(), system.Order.end(), window), system.Order.end());
        // Messages still queued for it are dropped.
        for (auto& [thread, queue] : system.Queues)
            queue.Posted.erase(std::remove_if(queue.Posted.begin(), queue.Posted.end(),
                                              [window](const MSG& m) { return m.hwnd == window; }),
                               queue.Posted.end());
        if (system.Active == window) system.Active = nullptr;
        if (record->Sdl) SDL_DestroyWindow(record->Sdl);
        record->Sdl = nullptr;
        if (record->LockFile >= 0) close(record->LockFile);
        record->LockFile = -1;
    }
    system.Changed.notify_all();
    return TRUE;
}

BOOL IsWindow(HWND window) {
    WindowSystem& system = System();
    std::lock_guard guard(system.Mutex);
    return system.Windows.count(window) ? TRUE : FALSE;
}

BOOL ShowWindow(HWND window, int command) {
    auto record = Find(window);
    if (!record) return FALSE;
    WindowSystem& system = System();
    bool wasVisible, activate = false, minimize = false;
    RECT before;
    {
        std::lock_guard guard(system.Mutex);
        wasVisible = record->Visible;
        before = record->Rect;
        switch (command) {
        case SW_HIDE:
            record->Visible = false;
            record->Style &= ~WS_VISIBLE;
            break;
        case SW_MINIMIZE:
        case SW_SHOWMINIMIZED:
            record->Visible = true;
            record->Style |= WS_VISIBLE;
            minimize = !record->Minimized;
            record->Minimized = true;
            break;
        case SW_SHOWMAXIMIZED: {
            record->Visible = true;
            record->Style |= WS_VISIBLE | WS_MAXIMIZE;
            record->Minimized = false;
            if (!record->Maximized) record->RestoreRect = record->Rect;
            record->Maximized = true;
            // The client area fills the work area, the side borders hanging outside it; a
            // window the window manager maximised keeps the size the manager gave it.
            MONITORINFO info{};
            info.cbSize = sizeof info;
            if (record->Sdl && (SDL_GetWindowFlags(record->Sdl) & SDL_WINDOW_MAXIMIZED) != 0) {
                record->Rect = RectOfSdlWindow(*record);
            } else if (GetMonitorInfoW(reinterpret_cast<HMONITOR>(std::uintptr_t{1}), &info)) {
                const int border = InsetsFor(record->Style, record->ExStyle, false).Left;
                record->Rect = {info.rcWork.left - border, info.rcWork.top - border,
                                info.rcWork.right + border, info.rcWork.bottom + border};
            }
            activate = true;
            break;
        }
        default: // SW_SHOW keeps the state; SW_SHOWNORMAL and SW_RESTORE also leave maximised
            record->Visible = true;
            record->Style |= WS_VISIBLE;
            activate = true;
            if (record->Minimized) record->Minimized = false;
            if (record->Maximized && (command == SW_RESTORE || command == SW_SHOWNORMAL)) {
                record->Maximized = false;
                record->Style &= ~WS_MAXIMIZE;
                record->Rect = record->RestoreRect;
            }
            break;
        }
        record->PaintPending = record->Visible;
    }
    SyncSdlWindow(*record);
    if (SDL_Window* sdl = SdlWindowOf(window); sdl && command == SW_MINIMIZE) SDL_MinimizeWindow(sdl);
    AwaitPendingMap(*record);
    if (minimize) {
        SendMessageW(window, WM_SIZE, SIZE_MINIMIZED, 0);
        Deactivate(window, true);
    }
    if (activate) {
        if (wasVisible) {
            RECT after;
            {
                std::lock_guard guard(system.Mutex);
                after = record->Rect;
            }
            NotifyGeometry(window, before, after, *record);
        } else {
            const RECT client = ClientOnDesktop(*record);
            SendMessageW(window, WM_SIZE, record->Maximized ? SIZE_MAXIMIZED : SIZE_RESTORED,
                         PackPosition(client.right - client.left, client.bottom - client.top));
            SendMessageW(window, WM_MOVE, 0, PackPosition(client.left, client.top));
        }
        Activate(window);
    }
    return wasVisible ? TRUE : FALSE;
}

BOOL UpdateWindow(HWND window) {
    auto record = Find(window);
    if (!record) return FALSE;
    bool paint;
    {
        std::lock_guard guard(System().Mutex);
        paint = record->PaintPending && record->Visible;
    }
    if (paint) SendMessageW(window, WM_PAINT, 0, 0);
    return TRUE;
}

BOOL BringWindowToTop(HWND window) {
    auto record = Find(window);
    if (!record) return FALSE;
    if (record->Sdl) SDL_RaiseWindow(record->Sdl);
    return TRUE;
}

BOOL SetForegroundWindow(HWND window) {
    auto record = Find(window);
    if (!record) return FALSE;
    if (record->Sdl) SDL_RaiseWindow(record->Sdl);
    if (record->Visible) Activate(window);
    return TRUE;
}

HWND GetForegroundWindow() {
    WindowSystem& system = System();
    std::lock_guard guard(system.Mutex);
    return system.Active;
}

HWND SetActiveWindow(HWND window) {
    HWND previous = GetForegroundWindow();
    if (!Find(window)) return nullptr;
    Activate(window);
    return previous;
}

HWND GetDesktopWindow() {
    return &System().DesktopWindow;
}

DWORD GetWindowThreadProcessId(HWND window, DWORD* processId) {
    auto record = Find(window);
    if (!record) return 0;
    if (processId) *processId = static_cast<DWORD>(getpid());
    return record->ThreadId;
}

BOOL AttachThreadInput(DWORD attachThread, DWORD toThread, BOOL attach) {
    (void)attach;
    // One input state serves the whole process here.
    return attachThread != 0 && toThread != 0 ? TRUE : FALSE;
}

HWND FindWindowW(LPCWSTR className, LPCWSTR windowName) {
    WindowSystem& system = System();
    const std::u16string key = className && !IsResourceId(className) ? FoldName(className) : std::u16string();
    {
        std::lock_guard guard(system.Mutex);
        for (HWND handle : system.Order) {
            auto found = system.Windows.find(handle);
            if (found == system.Windows.end() || found->second->Destroying) continue;
            const WindowRecord& record = *found->second;
            if (!key.empty() && record.ClassKey != key) continue;
            if (windowName && record.Title != windowName) continue;
            return handle;
        }
    }
    // Another process on the same desktop with a window of the class.
    if (!key.empty() && !windowName && ClassHeldElsewhere(key)) return &system.ForeignWindow;
    return nullptr;
}

HWND FindWindowA(LPCSTR className, LPCSTR windowName) {
    const std::u16string wideClass = className && !IsResourceId(className) ? Utf8ToWide(className) : u"";
    const std::u16string wideName = windowName ? Utf8ToWide(windowName) : u"";
    return FindWindowW(className ? wideClass.c_str() : nullptr, windowName ? wideName.c_str() : nullptr);
}

BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int width, int height, UINT flags) {
    auto record = Find(window);
    if (!record) return FALSE;
    WindowSystem& system = System();
    RECT before, after;
    {
        std::lock_guard guard(system.Mutex);
        if (!(flags & SWP_NOZORDER)) {
            if (insertAfter == HWND_TOPMOST) record->ExStyle |= WS_EX_TOPMOST;
            if (insertAfter == HWND_NOTOPMOST) record->ExStyle &= ~WS_EX_TOPMOST;
            if (record->Sdl && (insertAfter == HWND_TOPMOST || insertAfter == HWND_NOTOPMOST))
                SDL_SetWindowAlwaysOnTop(record->Sdl, insertAfter == HWND_TOPMOST ? SDL_TRUE : SDL_FALSE);
        }
        before = record->Rect;
        after = before;
        if (!(flags & SWP_NOMOVE)) {
            after.right = x + (after.right - after.left);
            after.bottom = y + (after.bottom - after.top);
            after.left = x;
            after.top = y;
        }
        if (!(flags & SWP_NOSIZE)) {
            after.right = after.left + std::max(0, width);
            after.bottom = after.top + std::max(0, height);
        }
        record->Rect = after;
        if (!(flags & SWP_NOREDRAW)) record->PaintPending = record->Visible;
    }
    SyncSdlWindow(*record);
    NotifyGeometry(window, before, after, *record);
    return TRUE;
}

BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint) {
    return SetWindowPos(window, nullptr, x, y, width, height,
                        SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0u : SWP_NOREDRAW));
}

BOOL GetClientRect(HWND window, RECT* rect) {
    auto record = Find(window);
    if (!record || !rect) return FALSE;
    std::lock_guard guard(System().Mutex);
    const RECT client = ClientOnDesktop(*record);
    *rect = {0, 0, client.right - client.left, client.bottom - client.top};
    return TRUE;
}

BOOL GetWindowRect(HWND window, RECT* rect) {
    if (!rect) return FALSE;
    if (window == &System().DesktopWindow) {
        *rect = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
        return TRUE;
    }
    auto record = Find(window);
    if (!record) return FALSE;
    std::lock_guard guard(System().Mutex);
    *rect = record->Rect;
    return TRUE;
}

BOOL AdjustWindowRectEx(RECT* rect, DWORD style, BOOL menu, DWORD exStyle) {
    if (!rect) return FALSE;
    const FrameInsets insets = InsetsFor(style, exStyle, menu != FALSE);
    rect->left -= insets.Left;
    rect->top -= insets.Top;
    rect->right += insets.Right;
    rect->bottom += insets.Bottom;
    return TRUE;
}

BOOL ClientToScreen(HWND window, POINT* point) {
    auto record = Find(window);
    if (!record || !point) return FALSE;
    std::lock_guard guard(System().Mutex);
    const RECT client = ClientOnDesktop(*record);
    point->x += client.left;
    point->y += client.top;
    return TRUE;
}

LONG SetWindowLongW(HWND window, int index, LONG value) {
    auto record = Find(window);
    if (!record) return 0;
    LONG previous = 0;
    {
        std::lock_guard guard(System().Mutex);
        if (index == GWL_STYLE) {
            previous = static_cast<LONG>(record->Style);
            record->Style = static_cast<DWORD>(value);
            record->Visible = (record->Style & WS_VISIBLE) != 0 || record->Visible;
        } else if (index == GWL_EXSTYLE) {
            previous = static_cast<LONG>(record->ExStyle);
            record->ExStyle = static_cast<DWORD>(value);
        } else {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
    }
    // The outer rectangle stays; the client area follows the new frame.
    SyncSdlWindow(*record);
    return previous;
}

LONG SetWindowLongA(HWND window, int index, LONG value) {
    return SetWindowLongW(window, index, value);
}

LONG GetWindowLongW(HWND window, int index) {
    auto record = Find(window);
    if (!record) return 0;
    std::lock_guard guard(System().Mutex);
    if (index == GWL_STYLE) return static_cast<LONG>(record->Style);
    if (index == GWL_EXSTYLE) return static_cast<LONG>(record->ExStyle);
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
}

LONG GetWindowLongA(HWND window, int index) {
    return GetWindowLongW(window, index);
}

BOOL SetWindowTextW(HWND window, LPCWSTR text) {
    auto record = Find(window);
    if (!record) return FALSE;
    std::lock_guard guard(System().Mutex);
    record->Title = text ? std::u16string(text) : std::u16string();
    if (record->Sdl) DisplayServer::SetWindowTitle(record->Sdl, WideToUtf8(record->Title.c_str()).c_str());
    return TRUE;
}

BOOL SetWindowTextA(HWND window, LPCSTR text) {
    const std::u16string wide = text ? Utf8ToWide(text) : u"";
    return SetWindowTextW(window, wide.c_str());
}

HDC BeginPaint(HWND window, PAINTSTRUCT* paint) {
    auto record = Find(window);
    if (!record || !paint) return nullptr;
    std::lock_guard guard(System().Mutex);
    record->PaintPending = false;
    const RECT client = ClientOnDesktop(*record);
    *paint = PAINTSTRUCT{};
    paint->hdc = record.get(); // the window stands for its own device context
    paint->rcPaint = {0, 0, client.right - client.left, client.bottom - client.top};
    return paint->hdc;
}

BOOL EndPaint(HWND window, const PAINTSTRUCT* paint) {
    return Find(window) && paint ? TRUE : FALSE;
}

BOOL WINNLSEnableIME(HWND window, BOOL enable) {
    (void)window;
    if (VideoRunning()) {
        if (enable)
            SDL_StartTextInput();
        else
            SDL_StopTextInput();
    }
    return TRUE;
}

} // namespace Win32
