// The window system's records (windows, classes, per-thread queues, timers) and
// the helpers that the window, message and display stand-ins share.
#pragma once

#include "platform/win32/Win32Window.h"

#include <SDL.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Win32 {

struct WindowRecord {
    std::u16string ClassKey; // class name folded to lower case
    std::u16string Title;
    WNDPROC Procedure = nullptr;
    HINSTANCE Instance = nullptr;
    DWORD Style = 0;
    DWORD ExStyle = 0;
    RECT Rect{};          // outer rectangle on the desktop
    RECT RestoreRect{};   // the rectangle before maximising
    DWORD ThreadId = 0;   // the thread whose queue receives its messages
    bool Foreign = false; // stands for a window of another process
    bool Visible = false;
    bool Minimized = false;
    bool Maximized = false;
    bool ManagerMaximized = false; // the window manager's own maximised state, as last seen
    bool PaintPending = false;
    bool Destroying = false;
    bool QuitCloseSent = false; // WM_CLOSE was posted to it for a quit signal
    // Its SDL window was asked of the display server to be mapped (first at MapAskedAt, last at
    // MapRequestedAt), which it has not done yet: a window manager maps a window when it gets to
    // it. SDL learns of the showing once the window is mapped.
    bool MapPending = false;
    DWORD MapAskedAt = 0;
    DWORD MapRequestedAt = 0;
    // The frame of its shown SDL window is to change once the window is viewable.
    bool FramePending = false;
    // Its SDL window was placed while the window manager still reported the frame it had before a
    // change (since PlacePendingSince): it is placed again once the manager reports the new frame,
    // and its moves meanwhile are the manager's answer to the place given by the frame before.
    bool PlacePending = false;
    DWORD PlacePendingSince = 0;
    SDL_Window* Sdl = nullptr;
    int LockFile = -1; // held while the window lives, so other processes can find its class
};

namespace detail {

// Frame metrics of the system this stands in for, at 96 DPI.
constexpr int CaptionHeight = 23;
constexpr int ToolCaptionHeight = 17;
constexpr int FixedFrame = 3;
constexpr int SizeFrame = 4;
constexpr int PaddedBorder = 4;
constexpr int MenuHeight = 19;
constexpr int FallbackScreenWidth = 1920;
constexpr int FallbackScreenHeight = 1080;

struct ClassRecord {
    std::u16string Name;
    WNDPROC Procedure = nullptr;
    HINSTANCE Instance = nullptr;
    HICON Icon = nullptr;
    HCURSOR Cursor = nullptr;
};

struct SentMessage {
    MSG Message{};
    LRESULT Result = 0;
    bool Done = false;
};

struct Timer {
    HWND Window = nullptr;
    std::uintptr_t Id = 0;
    UINT Elapse = 0;
    TIMERPROC Procedure = nullptr;
    DWORD ThreadId = 0;
    DWORD Due = 0;
};

struct ThreadQueue {
    std::deque<MSG> Posted;
    std::deque<std::shared_ptr<SentMessage>> Sent;
    bool QuitPosted = false;
    int QuitCode = 0;
};

struct WindowSystem {
    std::recursive_mutex Mutex;
    std::condition_variable_any Changed;
    std::map<std::u16string, ClassRecord> Classes;
    std::map<HWND, std::shared_ptr<WindowRecord>> Windows;
    std::vector<HWND> Order; // creation order, for FindWindow
    std::map<DWORD, ThreadQueue> Queues;
    HWND Active = nullptr;
    int CursorCount = 0;
    HCURSOR CurrentCursor = nullptr;
    POINT CursorPos{0, 0};
    // The cursor clip: set while confined, with its screen rectangle.
    bool CursorClipped = false;
    RECT CursorClip{0, 0, 0, 0};
    BOOL ScreenSaverActive = TRUE;
    DWORD ForegroundLockTimeout = 200000;
    int VideoState = 0; // 0 not tried, 1 running, -1 unavailable
    DWORD VideoThread = 0;
    bool FramesReported = false;    // a window manager has reported the extents of a window's frame
    DWORD PendingMapsCheckedAt = 0; // when the pump last looked at the windows whose map is pending
    WindowRecord ForeignWindow;     // returned by FindWindow for another process's window
    WindowRecord DesktopWindow;
    std::vector<Timer> Timers;
};

WindowSystem& System();
bool IsResourceId(const void* name);
std::shared_ptr<WindowRecord> Find(HWND window);
DWORD NowMs();
// Starts SDL's video once; a machine without it keeps windows as records only.
bool VideoRunning();
RECT ClientOnDesktop(const WindowRecord& record);
// Brings the SDL window in line with the record; called without the system lock (SDL's calls wait
// for the display server), which it takes to read the record. A window to be shown is asked to be
// mapped, without a wait.
void SyncSdlWindow(WindowRecord& record);
// On the thread of SDL's video, without the system lock: waits a little while for the display server
// to map a window whose map is pending (a quit signal ends the wait), and goes on without.
void AwaitPendingMap(WindowRecord& record);
// On the thread of SDL's video, from the pump: tells SDL of the windows mapped since, asks again for
// the map of those no window manager has taken, changes the frames that waited for a window to be
// viewable, and places again the windows placed by a frame since changed.
void ServePendingMaps();
LRESULT CallProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LPARAM PackPosition(LONG x, LONG y);
// Sends WM_MOVE and WM_SIZE for a change of the rectangle.
void NotifyGeometry(HWND window, const RECT& before, const RECT& after, const WindowRecord& record);
void Activate(HWND window);
void Deactivate(HWND window, bool minimized);
// Under the system lock: the outer rectangle around the SDL window's client area.
RECT RectOfSdlWindow(const WindowRecord& record);
// A size the window got from outside (maximised by the window manager, or dragged by the user).
void TakeOutsideResize(HWND window, const std::shared_ptr<WindowRecord>& record);

} // namespace detail

} // namespace Win32
