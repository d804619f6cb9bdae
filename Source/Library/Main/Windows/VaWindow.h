// The media library's main window: its state record, start-up and shutdown,
// window procedure, window modes and styles, sizes and scaling, activity and
// running in the background, the library lock, the system information log and
// COM, and the small cursor, caption and window queries.
#pragma once

#include "VaCommon.h"
#include "Windows/VaThreadWin.h"
#include "platform/win32/Win32Window.h"

namespace VaVor {

// ---- Library lock ----

constexpr int LibraryLockWaiterSlots = 4096;

struct LIBRARY_LOCK_WAITER {
    std::uint32_t ThreadId;
    Win32::HANDLE Event;
};

struct LIBRARY_LOCK {
    int Depth;           // enters of the owner not yet left
    int Locked;          // 1 while owned
    std::uint32_t Owner; // owner's thread id; (uint32)-1 after the last leave
    LIBRARY_LOCK_WAITER Waiters[LibraryLockWaiterSlots];
    int EventsCreated;
    int WaiterCount; // waiters occupy slots 0..count-1 in arrival order
    int Sleepers;    // threads between queuing and the end of their event wait
    TRACKED_LOCK Guard;
};

// ---- Window state ----

constexpr int ActivationQueueSize = 512;

struct ACTIVATION_QUEUE {
    int Count;
    int ReadIndex;
    int WriteIndex;
    int WParam[ActivationQueueSize];
    int LParam[ActivationQueueSize];
    int FromApp[ActivationQueueSize];
    int NoImage[ActivationQueueSize];
};

struct WINDOW_POS_REQUEST {
    int X, Y;
    int Pending;
};

struct CLIENT_SIZE_LIMITS {
    int MinWidth, MinHeight, MinSet;
    int MaxWidth, MaxHeight, MaxSet;
};

using USER_MESSAGE_HOOK = Win32::LRESULT (*)(Win32::HWND window, Win32::UINT message, Win32::WPARAM wParam,
                                             Win32::LPARAM lParam);

struct WINDOW_STATE {
    char16_t OsVersionText[256];
    std::uint64_t AvailablePhysicalMemory;
    std::uint64_t TotalPhysicalMemory;
    Win32::HINSTANCE Instance;
    Win32::HWND MainWindow;
    Win32::HWND UserChildWindow;
    int ProcessorCount;
    int CompositionOff;
    int FrameTopHeight;
    void* WindowRegion;
    int StyleMode;
    int UserWindowMode;
    void* UserWindowOldProc;
    std::uint32_t MainThreadId;
    Win32::RECT WindowRect;
    Win32::RECT ClientScreenRect;
    int WindowMode;
    int ModeChangeInProgress;
    int EndRequested;
    int CloseRequested;
    int WindowDestroyed;
    int PaintPresentPending;
    int LastPaintPresentTime;
    int WindowActive;
    int WindowMinimized;
    int CloseState; // 0 none, 4 the user asked to close, 1 the library is terminating
    int PaintInProgress;
    int CursorVisibleSetting;
    int CursorShown;
    int WheelDelta;
    ACTIVATION_QUEUE ActivationQueue;
    int ActivationBusy;
    int LastCharTime;
    int LastChar;
    int UsePerformanceCounter;
    std::uint64_t PerfCounterFrequency;
    int ComInitialized;
    int CreatingWindow;
    int ActivationQueueActive;
    int AllowDoubleStart;
    void* InactiveImage;
    int InactiveImageGraph;
    int WindowTitleSet;
    char16_t WindowTitle[256];
    char16_t WindowClassName[256];
    int RunWhileInactive;
    int IconResourceId;
    // Size settings and size state.
    int Sizable;
    int RatesSet;
    double ExtendRateX;
    double ExtendRateY;
    int RateChangeInProgress;
    int NoFitToWindow;
    WINDOW_POS_REQUEST UserClientSize;
    WINDOW_POS_REQUEST UserWindowPos;
    CLIENT_SIZE_LIMITS ClientSizeLimits;
    int StyleApplied;
    int WindowMaximized;
    Win32::RECT MaximizedClientRect;
    Win32::RECT MaximizedWindowRect;
    Win32::RECT RestoreWindowRect;
    int ModalLoopDeactivated;
    int WindowPainted;
    int WindowsVersionCode;
    USER_MESSAGE_HOOK UserMessageHook;
    int UserHookHandled;
    Win32::HWND DialogWindow;
    int DragAcceptEnabled;
    LIBRARY_LOCK LibraryLock;
};

extern WINDOW_STATE WindowState;

// Windows version codes that the library compares against.
enum WINDOWS_VERSION_CODE {
    WINDOWS_VERSION_31 = 0,
    WINDOWS_VERSION_95 = 1,
    WINDOWS_VERSION_98 = 2,
    WINDOWS_VERSION_ME = 3,
    WINDOWS_VERSION_NT351 = 260,
    WINDOWS_VERSION_NT4 = 261,
    WINDOWS_VERSION_2000 = 262,
    WINDOWS_VERSION_XP = 263,
    WINDOWS_VERSION_VISTA = 264,
    WINDOWS_VERSION_7 = 265,
    WINDOWS_VERSION_8 = 266,
    WINDOWS_VERSION_81 = 267,
    WINDOWS_VERSION_10 = 268,
    WINDOWS_VERSION_11 = 269,
};

// Error codes recorded by the set-up.
constexpr int WindowErrorDoubleStart = 0x01010002;
constexpr int WindowErrorCreateWindow = 0x01010003;
constexpr int WindowErrorAsyncThreads = 0x01010004;

// ---- Set-up and shutdown ----
int SetupWindowAndSystem();
int ShutdownWindow();
void SetDefaultWindowClassName();
int TruncateDoubleToInt(double value);

// ---- Window procedure ----
Win32::LRESULT WindowProcedure(Win32::HWND window, Win32::UINT message, Win32::WPARAM wParam,
                               Win32::LPARAM lParam);
int SetUserMessageHook(USER_MESSAGE_HOOK hook);
int SetUserHookHandled(int flag);
int IsCursorInClientArea();
int HandleWindowMove(Win32::LPARAM lParam);
int HandleWindowPaint(Win32::HDC dc, const Win32::RECT* rect, int force);

// ---- Modes and styles ----
struct WINDOW_STYLE_ENTRY {
    int ShowCommand;
    std::uint32_t WindowStyle;
    std::uint32_t WindowExStyle;
    std::uint32_t FullScreenStyle;
    std::uint32_t FullScreenExStyle;
};
constexpr int WindowStyleModeCount = 12;
extern const WINDOW_STYLE_ENTRY WindowStyleTables[WindowStyleModeCount];

int ChangeWindowMode(int flag);
int StoreWindowModeFlag(int flag);
int SelectWindowStyle(unsigned int mode);
int ApplyWindowStyleAndRect(int recentre);
// The centred position of a W x H window on a display (left dl, top dt, size
// dw x dh) beside a taskbar (null when there is none); default position when
// the taskbar lies nowhere recognisable.
void CentreWindowBesideTaskbar(const Win32::RECT* taskbar, int dl, int dt, int dw, int dh, int width,
                               int height, int defaultX, int defaultY, int* x, int* y);

// ---- Size, scale and fit ----
int SetWindowScaleRates(double rx, double ry);
int SetWindowResizable(int sizable, int fit);
int SetWindowPosition(int x, int y);
int SetMainWindowPosition(int x, int y);
double QueryWindowExtendRate(double* rx, double* ry);
int QueryBaseScreenSize(int* width, int* height);
int QueryDesktopDisplayInfo(int* width, int* height, int* colourBits, int* refreshRate, int* left, int* top,
                            int* modeWidth, int* modeHeight, int* dpiX, int* dpiY);
int QueryMonitorDpi(int* dpiX, int* dpiY, int displayIndex);
void ConvertScreenToGamePos(int x, int y, int* gameX, int* gameY);
int HandleWindowSize();
void FitWindowSizing(int edge, Win32::RECT* rect);
// The fit arithmetic of a sizing drag: desktop dw x dh, screen sw x sh, frame
// fw x fh; rewrites the rectangle and, with fitting on, the rates. The fitted
// window is never larger than the desktop.
void FitWindowSizingCore(int edge, Win32::RECT* rect, int dw, int dh, int sw, int sh, int fw, int fh, int fit,
                         double* rx, double* ry);
// Moves a window's rectangle onto the usable area of its display, its size kept: past the right or
// bottom edge it moves left or up, past the left or top edge right or down (a rectangle larger than
// the area keeps its top-left corner on it).
void KeepRectOnDisplay(Win32::RECT* rect, const Win32::RECT& work);
// The client size a new window gets from the base size, the stored rates and
// the display DPI; the rates are scaled by DPI / 96 while none were ever set.
void ComputeInitialClientSize(int baseWidth, int baseHeight, int ratesSet, int dpiX, int dpiY, double* rx,
                              double* ry, int* width, int* height);

// ---- Activity ----
int QueueOrApplyWindowActivation(int wParam, int lParam, int fromApp, int noImage);
int ApplyWindowActiveState(int wParam, int lParam, int fromApp, int noImage);
int ApplyQueuedWindowActivations();
int WaitWhileWindowInactive();
int NeedsInactiveWait();
int SetRunWhileInactiveFlag(int flag);
int QueryRunWhileInactiveFlag();
int QueryWindowActive();
int PaintInactiveImage(Win32::HDC dc);
int SetDesktopCompositionEnabled(int flag);
int ForceWindowToForeground(Win32::HWND window, int topmost);

// ---- Library lock ----
void EnterLibraryLock();
void LeaveLibraryLock();
// Closes the lock's events and deletes its guard (the library's end does it);
// -1 while a thread owns the lock or waits for it, so nobody is left on freed state.
int ReleaseLibraryLock();

// ---- System information and COM ----
int LogSystemInformation();
int StartCom();
int ShutdownCom();
struct CALENDAR_TIME;
// A system file time as local calendar time (year, month, day, hour, minute,
// second); 0, or -1 with a cleared date when it cannot be converted.
int ConvertFileTimeToLocalDate(const Win32::FILETIME* fileTime, CALENDAR_TIME* date);

// ---- Cursor, caption, icon and queries ----
int SetMouseCursorVisible(int flag);
int QueryMouseCursorVisibleSetting();
int ChangeWindowCaption(const char* text);
int SetWindowIconResource(int resourceId);
Win32::HWND QueryMainWindow();
Win32::HWND GetRenderTargetWindow();
int QueryWindowModeFlag();
int QueryWindowPosition(int* x, int* y);
int QueryCloseRequested();
int CheckWindowCloseRequested(int reset);
int QueryToolBarHeight();
// With a tool bar, the rows of the window's picture below it (at the client's foot when the picture is
// fitted to the window, else right under the bar); false without a tool bar.
bool PictureRowsUnderToolBar(int scaledHeight, std::int32_t* top, std::int32_t* bottom);
int SetPumpDialogWindow(Win32::HWND dialog);
// Re-applies the stored drag-and-drop acceptance to the main window (after a screen-mode change).
int ApplyDragAcceptFlag();
// Resizes the main window so that its client area is width x height.
int ResizeWindowClient(int width, int height);

// ---- Shared inside the window module ----
// ShowCursor until the display count is 0 or more, or negative.
void ShowSystemCursor();
void HideSystemCursor();
// 1 in full screen with a resolution mode other than 0.
int IsExclusiveFullScreen();
// 1 in window mode, or full screen with resolution mode 0.
int IsDesktopWindow();

} // namespace VaVor
