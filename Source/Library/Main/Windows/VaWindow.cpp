// The main window's state record, its set-up and shutdown as steps of the
// library's start and end, the system information log and COM, and the small
// cursor, caption, icon and window queries.
#include "Windows/VaWindow.h"
#include "Windows/VaWindowFeatures.h"

#include "VaASyncLoad.h"
#include "VaBase.h"
#include "VaChar.h"
#include "VaCharString.h"
#include "VaFile.h"
#include "VaLog.h"
#include "VaMemory.h"
#include "VaPendingServices.h"
#include "Windows/VaSystemWin.h"
#include "Windows/VaWinAPI.h"

#include <cmath>
#include <cstring>

namespace VaVor {

// The one record shared by the set-up, shutdown and query functions below. SetupWindowAndSystem
// clears most of it and then fills it in step by step; the functions after it read and change it
// without taking a lock of their own. Settings made before start-up live here too, so the clearing
// has to carry them over.
WINDOW_STATE WindowState;

namespace {

constexpr char16_t DefaultClassName[] = u"VV000001";
constexpr char16_t DefaultTitle[] = u"VaVor";
// Units of the title and class name arrays, terminator included; the copies below pass TitleUnits
// - 1, so at most 255 units of text are kept.
constexpr int TitleUnits = 256;
constexpr int CaptionStackUnits = 512;
// The clock test stops once either clock has changed this many times, or after PrecisionTestMs
// when both are slow.
constexpr int PrecisionTestChanges = 60;
constexpr int PrecisionTestMs = 999;
constexpr int ShutdownPumpPasses = 16;

// The settings callers may make before start-up, which set-up keeps while it
// clears the rest of the record.
struct KEPT_WINDOW_SETTINGS {
    char16_t OsVersionText[256];
    Win32::HWND UserChildWindow;
    // Measured by LogSystemInformation and used by set-up as the argument of StartAsyncThreads, so
    // it has to outlive the clearing.
    int ProcessorCount;
    int StyleMode;
    int UserWindowMode;
    void* UserWindowOldProc;
    int WindowMode;
    // If this were cleared, a COM start made before set-up would be forgotten, and ShutdownCom
    // would return -1 without calling CoUninitialize.
    int ComInitialized;
    int AllowDoubleStart;
    // Kept apart from the text because an empty title is a valid choice; only when this is 0 does
    // set-up put in DefaultTitle.
    int WindowTitleSet;
    char16_t WindowTitle[256];
    char16_t WindowClassName[256];
    int RunWhileInactive;
    int IconResourceId;
    int Sizable;
    int RatesSet;
    double ExtendRateX;
    double ExtendRateY;
    int NoFitToWindow;
    WINDOW_POS_REQUEST UserClientSize;
    WINDOW_POS_REQUEST UserWindowPos;
    CLIENT_SIZE_LIMITS ClientSizeLimits;
    // Found by LogSystemInformation and read by MeasureMemory right after the clearing; without it
    // the choice of memory function would lose its basis.
    int WindowsVersionCode;
    USER_MESSAGE_HOOK UserMessageHook;
    int UserHookHandled;
};

// The settings that survive a window shutdown, copied field by field in either
// direction (both records name them alike).
template <class To, class From> void CopyKeptSettings(To& to, const From& from) {
    // The byte count comes from the destination, so each text array must have the same size in
    // both records. A setting that is to survive start-up needs a field in KEPT_WINDOW_SETTINGS
    // and a line here; a field missing from either is zeroed by the clearing.
    std::memcpy(to.OsVersionText, from.OsVersionText, sizeof to.OsVersionText);
    to.UserChildWindow = from.UserChildWindow;
    to.ProcessorCount = from.ProcessorCount;
    to.StyleMode = from.StyleMode;
    to.UserWindowMode = from.UserWindowMode;
    to.UserWindowOldProc = from.UserWindowOldProc;
    to.WindowMode = from.WindowMode;
    to.ComInitialized = from.ComInitialized;
    to.AllowDoubleStart = from.AllowDoubleStart;
    to.WindowTitleSet = from.WindowTitleSet;
    std::memcpy(to.WindowTitle, from.WindowTitle, sizeof to.WindowTitle);
    std::memcpy(to.WindowClassName, from.WindowClassName, sizeof to.WindowClassName);
    to.RunWhileInactive = from.RunWhileInactive;
    to.IconResourceId = from.IconResourceId;
    to.Sizable = from.Sizable;
    to.RatesSet = from.RatesSet;
    to.ExtendRateX = from.ExtendRateX;
    to.ExtendRateY = from.ExtendRateY;
    to.NoFitToWindow = from.NoFitToWindow;
    to.UserClientSize = from.UserClientSize;
    to.UserWindowPos = from.UserWindowPos;
    to.ClientSizeLimits = from.ClientSizeLimits;
    to.WindowsVersionCode = from.WindowsVersionCode;
    to.UserMessageHook = from.UserMessageHook;
    to.UserHookHandled = from.UserHookHandled;
}

// Clears the record except the kept settings and the library lock, which the
// caller holds during the whole start-up.
void ClearWindowStateKeepingSettings() {
    KEPT_WINDOW_SETTINGS kept;
    CopyKeptSettings(kept, WindowState);
    unsigned char* base = reinterpret_cast<unsigned char*>(&WindowState);
    // Only the bytes in front of LibraryLock are zeroed, so the position of a field in
    // WINDOW_STATE decides whether it is cleared. A field placed after the lock keeps its old
    // value, and moving the lock forward would silently shrink the cleared part.
    std::memset(base, 0, offsetof(WINDOW_STATE, LibraryLock));
    CopyKeptSettings(WindowState, kept);
}

// The common way out of a failed set-up: it flags the end in the record, calls MarkLibEnding and
// logs the code with its text. It gives back -1 so that the caller can return it directly; it
// frees nothing, so anything already started must be stopped first.
int StopOnFailure(int code, const char16_t* text) {
    WindowState.EndRequested = 1;
    MarkLibEnding();
    LogWriteErrorUTF16(code, text);
    return -1;
}

// Set-up: the machine's memory.
void MeasureMemory() {
    // GlobalMemoryStatusEx is looked up directly in Kernel32 and only for version codes above NT4.
    // Any failure on this path leaves TotalPhysicalMemory at 0, which sends control to the older
    // function further down.
    if (WindowState.WindowsVersionCode > WINDOWS_VERSION_NT4) {
        if (Win32::HMODULE kernel = Win32::LoadLibraryA("Kernel32.dll")) {
            auto memoryStatus = reinterpret_cast<decltype(&Win32::GlobalMemoryStatusEx)>(
                Win32::GetProcAddress(kernel, "GlobalMemoryStatusEx"));
            if (memoryStatus) {
                Win32::MEMORYSTATUSEX status{};
                // Windows requires the structure's size to be filled in before the call; without
                // it the call fails.
                status.dwLength = sizeof status;
                if (memoryStatus(&status)) {
                    LogPrintfUTF16(u"メモリ総量:%.2fMB  空きメモリ領域:%.2fMB ",
                                   static_cast<double>(status.ullTotalPhys) / 1048576.0,
                                   static_cast<double>(status.ullAvailPhys) / 1048576.0);
                    WindowState.TotalPhysicalMemory = status.ullTotalPhys;
                    WindowState.AvailablePhysicalMemory = status.ullAvailPhys;
                }
            }
            Win32::FreeLibrary(kernel);
        }
    }
    // The clearing at the start of set-up zeroed this field, so a value other than 0 means the
    // first path has already measured and logged the memory.
    if (WindowState.TotalPhysicalMemory != 0) return;
    auto memoryStatus = VA_WINAPI(GlobalMemoryStatus);
    if (!memoryStatus) return;
    Win32::MEMORYSTATUS status{};
    status.dwLength = sizeof status;
    memoryStatus(&status);
    LogPrintfUTF16(u"メモリ総量:%.2fMB  空きメモリ領域:%.2fMB ",
                   static_cast<double>(status.dwTotalPhys) / 1048576.0,
                   static_cast<double>(status.dwAvailPhys) / 1048576.0);
    char16_t text[256];
    WideFormatN(text, 256, u"%.2fMB\n", static_cast<double>(status.dwAvailPhys) / 1048576.0);
    CallOutputDebugString(text);
    WindowState.TotalPhysicalMemory = status.dwTotalPhys;
    WindowState.AvailablePhysicalMemory = status.dwAvailPhys;
}

// Set-up: the clock source.
void ChooseClockSource() {
    // A missing entry or a failed query makes the frequency 0, and 0 means that there is no
    // performance counter. The test below can only take the counter away again, never bring it in.
    Win32::LARGE_INTEGER frequency{0};
    auto queryFrequency = VA_WINAPI(QueryPerformanceFrequency);
    if (!queryFrequency || !queryFrequency(&frequency)) frequency.QuadPart = 0;
    WindowState.PerfCounterFrequency = static_cast<std::uint64_t>(frequency.QuadPart);
    WindowState.UsePerformanceCounter = frequency.QuadPart != 0 ? 1 : 0;
    // The minimum of 1 ms stands when timeGetDevCaps is missing. The finest period is requested
    // before the test so that timeGetTime is judged at its best resolution.
    Win32::TIMECAPS caps{1, 1000000};
    if (auto devCaps = VA_WINAPI(timeGetDevCaps)) devCaps(&caps, sizeof caps);
    if (auto beginPeriod = VA_WINAPI(timeBeginPeriod)) beginPeriod(caps.wPeriodMin);
    auto timer = VA_WINAPI(timeGetTime);
    auto counter = VA_WINAPI(QueryPerformanceCounter);
    // Without both clock functions there is nothing to compare, and the choice made from the
    // frequency stands.
    if (WindowState.UsePerformanceCounter && timer && counter) {
        LogWriteUTF16(u"タイマーの精度を検査します\n");
        const Win32::DWORD start = timer();
        Win32::DWORD lastTime = start;
        Win32::LARGE_INTEGER lastCount{0};
        counter(&lastCount);
        int timerChanges = 0, counterChanges = 0;
        // Both clocks are read in a tight loop and their changes counted. If the counter differs
        // at each reading, the loop ends after 60 readings, when the millisecond timer has hardly
        // moved, and the counter wins.
        while (timerChanges < PrecisionTestChanges && counterChanges < PrecisionTestChanges) {
            const Win32::DWORD now = timer();
            Win32::LARGE_INTEGER count{0};
            counter(&count);
            if (now != lastTime) {
                ++timerChanges;
                lastTime = now;
            }
            if (count.QuadPart != lastCount.QuadPart) {
                ++counterChanges;
                lastCount = count;
            }
            // The unsigned difference stays right when the millisecond timer wraps: from
            // 0xFFFFFFF0 to 0x00000010 it gives 32. This limit also ends the loop if neither clock
            // reaches its number of changes.
            if (now - start > static_cast<Win32::DWORD>(PrecisionTestMs)) break;
        }
        LogPrintfUTF16(u"精度結果 更新回数 マルチメディアタイマー：%d  パフォーマンスカウンター：%d",
                       timerChanges, counterChanges);
        // A tie keeps the performance counter; it is dropped only when it changed less often than
        // the timer.
        if (counterChanges < timerChanges) {
            LogPrintfUTF16(u"Multi Media Timer を使用します Timer 精度 : %d.00 ms ",
                           static_cast<int>(caps.wPeriodMin));
            WindowState.UsePerformanceCounter = 0;
        } else {
            LogPrintfUTF16(u"パフォーマンスカウンターを使用します タイマー精度 : %lf KHz ",
                           static_cast<double>(WindowState.PerfCounterFrequency) / 1000.0);
        }
    }
    // The library's microsecond clock follows the choice.
    PerfCounterAvailable = WindowState.UsePerformanceCounter;
}

// Gives the style for a mode from the table row of StyleMode, which must be a valid index since it
// is not checked here. Full screen takes its style unchanged; window mode adds WS_VISIBLE once
// StyleApplied is set, and WS_THICKFRAME only when the caller allows it and the window is sizable.
Win32::DWORD StyleOf(int windowMode, int withThickFrame) {
    const WINDOW_STYLE_ENTRY& entry = WindowStyleTables[WindowState.StyleMode];
    if (!windowMode) return entry.FullScreenStyle;
    Win32::DWORD style = entry.WindowStyle;
    if (WindowState.StyleApplied) style |= Win32::WS_VISIBLE;
    if (withThickFrame && WindowState.Sizable) style |= Win32::WS_THICKFRAME;
    return style;
}

// Creates the window for the current mode and returns its handle, or null on failure, which the
// caller checks. Besides the handle it leaves results in the record: the cursor setting for both
// modes, FrameTopHeight for window mode and ClientScreenRect for full screen. Class name and title
// must be in place before the call.
Win32::HWND CreateMainWindow() {
    const WINDOW_STYLE_ENTRY& entry = WindowStyleTables[WindowState.StyleMode];
    int baseWidth = 0, baseHeight = 0;
    QueryBaseScreenSize(&baseWidth, &baseHeight);
    if (WindowState.WindowMode) {
        LogWriteUTF16(u"ウインドウモード起動用のウインドウを作成します\n");
        const Win32::DWORD style = StyleOf(1, 1);
        const Win32::DWORD exStyle = entry.WindowExStyle;
        WindowState.CursorVisibleSetting = 1;
        // 96 DPI is the Windows standard of 100 percent, so these starting values mean no scaling
        // if the query leaves them alone.
        int desktopWidth = 0, desktopHeight = 0, displayLeft = 0, displayTop = 0, dpiX = 96, dpiY = 96;
        QueryDesktopDisplayInfo(&desktopWidth, &desktopHeight, nullptr, nullptr, &displayLeft, &displayTop,
                                nullptr, nullptr, &dpiX, &dpiY);
        double rx = 0, ry = 0;
        int width = 0, height = 0;
        QueryWindowExtendRate(&rx, &ry);
        ComputeInitialClientSize(baseWidth, baseHeight, WindowState.RatesSet, dpiX, dpiY, &rx, &ry, &width,
                                 &height);
        // The rates worked out from the DPI are stored only when the caller set none, so an
        // explicit rate is not overwritten by the display's scaling.
        if (!WindowState.RatesSet && (dpiX != 96 || dpiY != 96)) {
            SetWindowScaleRates(rx, ry);
        }
        // AdjustWindowRectEx grows the client rectangle outward, so left and top become negative.
        // With an 8 pixel frame and 31 pixels on top, a 640x480 client becomes (-8,-31)-(648,488):
        // FrameTopHeight is 31 and the outer size 656x519. On a 1920x1080 display at 0,0, x is
        // then 632 - 8 = 624 and y is 280 - 31 = 249.
        Win32::RECT rect{0, 0, width, height};
        if (auto adjust = VA_WINAPI(AdjustWindowRectEx)) adjust(&rect, style, Win32::FALSE, exStyle);
        WindowState.FrameTopHeight = -rect.top;
        const int outerWidth = rect.right - rect.left;
        const int outerHeight = rect.bottom - rect.top;
        int x = displayLeft + (desktopWidth - outerWidth) / 2 + rect.left;
        int y = displayTop + (desktopHeight - outerHeight) / 2 + rect.top;
        LogPrintfUTF16(u"ウインドウ矩形 ( %d, %d )-( %d, %d )", x, y, x + outerWidth, y + outerHeight);
        // A position asked for before start-up replaces the computed one, after the computed one
        // has been logged. Pending stays set here and is cleared at the end of set-up.
        if (WindowState.UserWindowPos.Pending) {
            x = WindowState.UserWindowPos.X;
            y = WindowState.UserWindowPos.Y;
        }
        return CallCreateWindowEx(exStyle, WindowState.WindowClassName, WindowState.WindowTitle, style, x, y,
                                  outerWidth, outerHeight, nullptr, nullptr, WindowState.Instance, nullptr);
    }
    LogWriteUTF16(u"フルスクリーンモード用のウインドウを作成します\n");
    int displayLeft = 0, displayTop = 0, desktopWidth = 0, desktopHeight = 0, dpiX = 96, dpiY = 96;
    QueryDesktopDisplayInfo(&desktopWidth, &desktopHeight, nullptr, nullptr, &displayLeft, &displayTop,
                            nullptr, nullptr, &dpiX, &dpiY);
    double rx = 0, ry = 0;
    QueryWindowExtendRate(&rx, &ry);
    if (!WindowState.RatesSet && (dpiX != 96 || dpiY != 96)) {
        // Scales the current rates by the display's DPI, for example 1.0 at 144 DPI becomes 1.5.
        // As in window mode, rates set by the caller are left alone.
        SetWindowScaleRates(rx * dpiX / 96.0, ry * dpiY / 96.0);
    }
    WindowState.CursorVisibleSetting = 0;
    Win32::HWND window = CallCreateWindowEx(
        entry.FullScreenExStyle, WindowState.WindowClassName, WindowState.WindowTitle, entry.FullScreenStyle,
        displayLeft, displayTop, baseWidth, baseHeight, nullptr, nullptr, WindowState.Instance, nullptr);
    // The area is first taken as the whole display. Fit modes 2 and 3 cut it to the base size: on
    // a 1920x1080 display at 0,0 with a 640x480 base it becomes (0,0)-(640,480). Set-up keeps this
    // rectangle when the fit mode is not 0 and measures the real client area otherwise.
    WindowState.ClientScreenRect = {displayLeft, displayTop, displayLeft + desktopWidth,
                                    displayTop + desktopHeight};
    const int fitMode = ReadFullScreenFitMode();
    if (fitMode == 2 || fitMode == 3) {
        WindowState.ClientScreenRect.right = displayLeft + baseWidth;
        WindowState.ClientScreenRect.bottom = displayTop + baseHeight;
    }
    return window;
}

void ReadClientScreenRect() {
    Win32::RECT client{};
    auto getClientRect = VA_WINAPI(GetClientRect);
    auto clientToScreen = VA_WINAPI(ClientToScreen);
    // When an entry is missing or the query fails, the rectangle in the record keeps its former
    // value.
    if (!getClientRect || !clientToScreen || !getClientRect(WindowState.MainWindow, &client)) return;
    Win32::POINT origin{0, 0};
    clientToScreen(WindowState.MainWindow, &origin);
    // GetClientRect reports left and top as 0, so right and bottom are the client's width and
    // height; adding them to the screen position of its corner gives the far corner.
    WindowState.ClientScreenRect = {origin.x, origin.y, origin.x + client.right, origin.y + client.bottom};
}

} // namespace

int TruncateDoubleToInt(double value) {
    // As the processor's truncating conversion: NaN and values whose truncation
    // lies outside the int range give the most negative int.
    const double t = std::trunc(value);
    // Written as a negated range test because comparisons with NaN are false, so NaN also lands
    // here. Truncating first matters at the edges: 2147483647.9 becomes 2147483647 and passes,
    // while 2147483648.0 gives INT32_MIN. Without the test the cast would be undefined behaviour
    // for such values.
    if (!(t >= -2147483648.0 && t <= 2147483647.0)) return INT32_MIN;
    return static_cast<int>(t);
}

// Leaves a class name chosen by the caller alone. Otherwise a title set before start-up becomes
// the class name, cut to 255 units, and only without one is the default used. Since the
// second-instance check searches by class name, the title can decide which programs count as the
// same one.
void SetDefaultWindowClassName() {
    if (WindowState.WindowClassName[0] != 0) return;
    if (WindowState.WindowTitle[0] != 0)
        WideStrCopyNS(WindowState.WindowClassName, sizeof WindowState.WindowClassName,
                      WindowState.WindowTitle, TitleUnits - 1);
    else
        WideStrCopy(WindowState.WindowClassName, DefaultClassName);
}

// Starts the platform side in a fixed order and returns 0, or -1 through StopOnFailure. The
// function table comes first because the later steps call through it; the class name is settled
// before the second-instance check and the registration; the loading threads come last, once the
// window exists. Entries missing from the table are mostly skipped, so only a second instance, a
// failed window or failed threads stop it.
int SetupWindowAndSystem() {
    // Clear the record, keeping what was set before start-up.
    ClearWindowStateKeepingSettings();

    // Function table, module, threads, loader and files.
    WinApiPreamble();
    // A null name asks Windows for the module of the running program's executable, not of a
    // library; the class, the icon and the window are all tied to this handle.
    WindowState.Instance = CallGetModuleHandle(nullptr);
    auto getThreadId = VA_WINAPI(GetCurrentThreadId);
    WindowState.MainThreadId = getThreadId ? getThreadId() : static_cast<std::uint32_t>(GetThisThreadId());
    InitAsyncLoad(static_cast<int>(WindowState.MainThreadId));
    InitializeFileHandles();
    SetDefaultWindowClassName();

    // Memory, base size, clock, random seed, screen saver.
    MeasureMemory();
    QueryBaseScreenSize(nullptr, nullptr);
    ChooseClockSource();
    // Seeding from the tick count makes the random sequence differ between runs unless the program
    // seeds it again.
    SeedMersenneTwister(static_cast<std::uint32_t>(GetMsTick()));
    CallSystemParametersInfo(Win32::SPI_SETSCREENSAVEACTIVE, Win32::FALSE, nullptr, Win32::SPIF_SENDCHANGE);

    // A second running instance.
    LogWriteUTF16(u"ソフトの二重起動検査... ");
    // A null window name matches any title, so the class name alone identifies another instance.
    // The search has to come before our own window is created, or it would find that one.
    if (CallFindWindow(WindowState.WindowClassName, nullptr) != nullptr) {
        if (!WindowState.AllowDoubleStart)
            return StopOnFailure(WindowErrorDoubleStart, u"二重起動されています、ソフトを終了します\n");
        LogWriteUTF16(u"二重起動されていますが続行します\n");
    } else {
        LogWriteUTF16(u"二重起動はされていませんでした\n");
    }

    // The window class.
    WindowState.CreatingWindow = 1;
    Win32::WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    // These two class styles make Windows repaint the whole client area when its width or height
    // changes.
    windowClass.style = Win32::CS_HREDRAW | Win32::CS_VREDRAW;
    windowClass.lpfnWndProc = WindowProcedure;
    windowClass.hInstance = WindowState.Instance;
    windowClass.hIcon =
        CallLoadIcon(WindowState.Instance, WindowState.IconResourceId != 0
                                               ? static_cast<std::uintptr_t>(WindowState.IconResourceId)
                                               : Win32::IDI_APPLICATION);
    windowClass.hCursor = CallLoadCursor(nullptr, Win32::IDC_ARROW);
    // With no background brush Windows does not erase the client area itself, which avoids a flash
    // of background colour before the picture is drawn.
    windowClass.hbrBackground = nullptr;
    windowClass.lpszClassName = WindowState.WindowClassName;
    LogWriteUTF16(u"ウインドウクラスを登録します... ");
    if (CallRegisterClassEx(&windowClass) != 0) {
        LogWriteUTF16(u"登録に成功しました\n");
    } else {
        // Not returned at once: the window creation that follows fails.
        WindowState.EndRequested = 1;
        MarkLibEnding();
    }

    // Title and window.
    if (!WindowState.WindowTitleSet) {
        // The default is filled in only now, after the class name was chosen; any earlier and
        // SetDefaultWindowClassName would take this title as the class name instead of
        // DefaultClassName.
        WideStrCopy(WindowState.WindowTitle, DefaultTitle);
    }
    // Windows calls WindowProcedure with the creation messages before this call returns. While
    // they are handled MainWindow is not yet assigned and CreatingWindow is 1.
    WindowState.MainWindow = CreateMainWindow();

    // Show it.
    if (WindowState.MainWindow == nullptr) {
        WindowState.CreatingWindow = 0;
        return StopOnFailure(WindowErrorCreateWindow, u"ウインドウの作成に失敗しました\n");
    }
    LogWriteUTF16(u"ウインドウの作成に成功しました\n");
    LogWriteUTF16(u"ウインドウを表示します\n");
    if (auto showWindow = VA_WINAPI(ShowWindow))
        showWindow(WindowState.MainWindow, WindowStyleTables[WindowState.StyleMode].ShowCommand);
    if (auto updateWindow = VA_WINAPI(UpdateWindow)) updateWindow(WindowState.MainWindow);
    // Touch registration is skipped: the system here offers no RegisterTouchWindow.

    // Flags; in exclusive full screen the cursor goes.
    WindowState.CloseRequested = 0;
    WindowState.WindowDestroyed = 0;
    WindowState.WindowActive = 1;
    // Fit mode 0 is treated apart from the others: in full screen it leaves the cursor image alone
    // here and has the client area measured from the real window below, while the other modes keep
    // the rectangle set by CreateMainWindow.
    const int fitMode = ReadFullScreenFitMode();
    if (!WindowState.WindowMode && fitMode != 0) {
        LogWriteUTF16(u"カーソルを不可視にしました\n");
        if (auto setCursor = VA_WINAPI(SetCursor)) setCursor(nullptr);
    }

    // The IME.
    LogWriteUTF16(u"ＩＭＥを無効にしました\n");
    if (auto enableIme = VA_WINAPI(WINNLSEnableIME))
        enableIme(WindowState.MainWindow, QueryImeEnabledRequest() ? Win32::TRUE : Win32::FALSE);

    // The client area on the desktop.
    if (WindowState.WindowMode || fitMode == 0) ReadClientScreenRect();

    // Cursor, size, position.
    SetMouseCursorVisible(WindowState.CursorVisibleSetting);
    WindowState.CloseState = 0;
    if (auto bringToTop = VA_WINAPI(BringWindowToTop)) bringToTop(WindowState.MainWindow);
    // The size handling runs while CreatingWindow is still 1; the flag is dropped only afterwards,
    // and the requested position counts as used from then on.
    HandleWindowSize();
    WindowState.CreatingWindow = 0;
    WindowState.UserWindowPos.Pending = 0;
    ApplyDragAcceptFlag();

    // The loading threads.
    if (StartAsyncThreads(WindowState.ProcessorCount) < 0) {
        // The threads already created are ended, so none is left behind when
        // the failed start-up frees the library.
        StopAsyncThreads();
        return StopOnFailure(WindowErrorAsyncThreads,
                             u"非同期読み込み処理を行うスレッドの立ち上げに失敗しました\n");
    }
    return 0;
}

// Undoes the set-up roughly in reverse and always returns 0. Without a main window it does
// nothing, so a second call after a finished shutdown has no effect. The window goes first, while
// the code its messages may need is still running, and the loader and files follow.
int ShutdownWindow() {
    WinApiPreamble();
    if (WindowState.MainWindow == nullptr) return 0;
    // Screen saver back on.
    LogWriteUTF16(u"ウィンドウ関連の終了処理... ");
    CallSystemParametersInfo(Win32::SPI_SETSCREENSAVEACTIVE, Win32::TRUE, nullptr, Win32::SPIF_SENDCHANGE);

    // IME and cursor.
    if (auto enableIme = VA_WINAPI(WINNLSEnableIME)) enableIme(WindowState.MainWindow, Win32::TRUE);
    SetMouseCursorVisible(1);

    // The optional features that are on.
    ReleaseWindowFeatures();

    // Close the window and pump until it is gone.
    if (!WindowState.CloseRequested) {
        // The flag is set before the message is posted, so a close already under way is not
        // requested a second time.
        WindowState.CloseRequested = 1;
        CallPostMessage(WindowState.MainWindow, Win32::WM_CLOSE, 0, 0);
    }
    // Each pass dispatches every waiting message; a window still alive after a
    // few passes (a message hook kept the close for itself) would hold the
    // shutdown for ever, so it is destroyed directly.
    for (int pass = 0; pass < ShutdownPumpPasses && !WindowState.WindowDestroyed; ++pass) {
        // A result other than 0 from the pump ends the waiting early; the check that follows still
        // destroys a window that is left.
        if (PumpMessagesCore() != 0) break;
    }
    if (!WindowState.WindowDestroyed) {
        if (auto destroyWindow = VA_WINAPI(DestroyWindow)) destroyWindow(WindowState.MainWindow);
    }
    // Windows refuses to unregister a class while a window of it exists, so this has to follow the
    // destruction. It also needs the class name unchanged since registration.
    CallUnregisterClass(WindowState.WindowClassName, WindowState.Instance);
    WindowState.MainWindow = nullptr;

    // Key inputs and dropped names.
    ReleaseAllKeyInputs();
    ClearDroppedFiles();

    // Loader threads, files, timer period.
    StopAsyncThreads();
    // The loader threads are stopped before this, so none of them is still running when the file
    // handles are ended.
    TerminateFileHandles();
    EndAsyncLoad();
    // The minimum period is asked for again because timeEndPeriod must be given the same value
    // that was passed to timeBeginPeriod, with the same 1 ms fallback.
    Win32::TIMECAPS caps{1, 1000000};
    if (auto devCaps = VA_WINAPI(timeGetDevCaps)) devCaps(&caps, sizeof caps);
    if (auto endPeriod = VA_WINAPI(timeEndPeriod)) endPeriod(caps.wPeriodMin);

    // The end is logged.
    LogWriteUTF16(u"完了\n");
    return 0;
}

// ---- System information and COM ----

namespace {

// The version name and code from the version records, as far as the cases go;
// false leaves the code unchanged.
bool NameWindowsVersion(const Win32::OSVERSIONINFOW& reported, char16_t* name, int* code, int* build,
                        const char16_t** servicePack, Win32::OSVERSIONINFOEXW& trueVersion) {
    *build = static_cast<int>(reported.dwBuildNumber);
    *servicePack = reported.szCSDVersion;
    // The parts are joined to the text already in name without a space, so "Windows" and "10" give
    // "Windows10". The limit is in bytes, so name must hold 256 units. The service pack pointer
    // set above refers into reported or trueVersion, and both must outlive its use by the caller.
    auto append = [name](const char16_t* part) { WideStrCatS(name, 256 * 2, part); };
    switch (reported.dwPlatformId) {
    case 0:
        append(u"3.1");
        *code = WINDOWS_VERSION_31;
        return true;
    case 1:
        if (reported.dwMinorVersion == 0) {
            append(u"95");
            if (reported.szCSDVersion[0] == u'C') append(u"OSR2");
            *code = WINDOWS_VERSION_95;
        } else if (reported.dwMinorVersion == 10) {
            append(u"98");
            if (reported.szCSDVersion[0] == u'A') append(u"SE");
            *code = WINDOWS_VERSION_98;
        } else if (reported.dwMinorVersion == 90) {
            append(u"Me");
            *code = WINDOWS_VERSION_ME;
        } else {
            return false;
        }
        return true;
    case 2:
        break;
    default:
        return false;
    }
    auto rtlGetVersion = VA_WINAPI(RtlGetVersion);
    const bool canVerify = VA_WINAPI(VerifyVersionInfoW) && VA_WINAPI(VerSetConditionMask);
    // From Windows 8.1 on, GetVersionEx reports 6.2 to a program whose manifest does not name the
    // newer system. A reported 6.2 or later is therefore checked another way: by RtlGetVersion
    // when it exists, otherwise by comparisons.
    if (reported.dwMajorVersion >= 6 && reported.dwMinorVersion >= 2 && (canVerify || rtlGetVersion)) {
        if (rtlGetVersion) {
            trueVersion = Win32::OSVERSIONINFOEXW{};
            trueVersion.dwOSVersionInfoSize = sizeof trueVersion;
            rtlGetVersion(&trueVersion);
            *build = static_cast<int>(trueVersion.dwBuildNumber);
            *servicePack = trueVersion.szCSDVersion;
            if (trueVersion.dwMajorVersion == 6) {
                static const char16_t* const names[] = {u"Vista", u"7", u"8", u"8.1", u"10"};
                // Keeps the index inside the five names. The code is formed by adding the minor
                // number, so the version codes must run on without a gap from
                // WINDOWS_VERSION_VISTA in the order of this array.
                if (trueVersion.dwMinorVersion > 4) return false;
                append(names[trueVersion.dwMinorVersion]);
                *code = WINDOWS_VERSION_VISTA + static_cast<int>(trueVersion.dwMinorVersion);
                return true;
            }
            if (trueVersion.dwMajorVersion == 10 && trueVersion.dwMinorVersion == 0) {
                // Windows 11 still calls itself 10.0 and only the build number tells them apart:
                // 19045 gives "10" and 22631 gives "11".
                const bool eleven = trueVersion.dwBuildNumber >= 22000;
                append(eleven ? u"11" : u"10");
                *code = eleven ? WINDOWS_VERSION_11 : WINDOWS_VERSION_10;
                return true;
            }
            return false;
        }
        *build = 0;
        *servicePack = u"";
        // Asks Windows whether the system meets the given version. The same condition is put into
        // the mask for major and minor, and Windows compares the minor number only when the major
        // numbers are equal.
        auto atLeast = [](Win32::DWORD major, Win32::DWORD minor, Win32::BYTE condition) {
            Win32::OSVERSIONINFOEXW wanted{};
            wanted.dwOSVersionInfoSize = sizeof wanted;
            wanted.dwMajorVersion = major;
            wanted.dwMinorVersion = minor;
            auto setMask = VA_WINAPI(VerSetConditionMask);
            Win32::ULONGLONG mask = setMask(0, Win32::VER_MAJORVERSION, condition);
            mask = setMask(mask, Win32::VER_MINORVERSION, condition);
            return CallVerifyVersionInfo(&wanted, Win32::VER_MAJORVERSION | Win32::VER_MINORVERSION, mask) !=
                   0;
        };
        // The questions run from the newest version down, and the first yes decides. On a 6.3
        // system the tests for 10.0 and 6.4 fail and 6.3 holds, giving "8.1"; asked in the other
        // order, a newer system would stop at an older name.
        if (atLeast(10, 0, Win32::VER_GREATER)) {
            append(u"10 After");
            *code = WINDOWS_VERSION_10;
        } else if (atLeast(10, 0, Win32::VER_GREATER_EQUAL) || atLeast(6, 4, Win32::VER_GREATER_EQUAL)) {
            append(u"10");
            *code = WINDOWS_VERSION_10;
        } else if (atLeast(6, 3, Win32::VER_GREATER_EQUAL)) {
            append(u"8.1");
            *code = WINDOWS_VERSION_81;
        } else {
            append(u"8");
            *code = WINDOWS_VERSION_8;
        }
        return true;
    }
    // Versions 6.0 and 6.1 and those before them are named directly from the report, as is a
    // reported 6.2 or later when neither way of checking exists.
    switch (reported.dwMajorVersion) {
    case 3:
        append(u"NT 3.51");
        *code = WINDOWS_VERSION_NT351;
        return true;
    case 4:
        append(u"4.0");
        *code = WINDOWS_VERSION_NT4;
        return true;
    case 5:
        if (reported.dwMinorVersion > 1) return false;
        append(reported.dwMinorVersion == 0 ? u"2000" : u"XP");
        *code = reported.dwMinorVersion == 0 ? WINDOWS_VERSION_2000 : WINDOWS_VERSION_XP;
        return true;
    case 6: {
        static const char16_t* const names[] = {u"Vista", u"7", u"8", u"8.1", u"10"};
        if (reported.dwMinorVersion > 4) return false;
        append(names[reported.dwMinorVersion]);
        *code = WINDOWS_VERSION_VISTA + static_cast<int>(reported.dwMinorVersion);
        return true;
    }
    case 10:
        if (reported.dwMinorVersion != 0) return false;
        append(u"10");
        *code = WINDOWS_VERSION_10;
        return true;
    default:
        return false;
    }
}

} // namespace

// Logs the processor count and system name and stores them in the record. ProcessorCount and
// WindowsVersionCode are among the kept settings, so when this runs before SetupWindowAndSystem,
// its memory and thread steps can use them.
int LogSystemInformation() {
    WinApiPreamble();
    LogWriteUTF16(u"システムの情報を出力します\n");
    LogIndent();
    LogWriteUTF16(u"VUzedor Ver1.00\n");

    // Zeroed first, so a missing GetSystemInfo gives a processor count of 0 rather than a random
    // one.
    Win32::SYSTEM_INFO info{};
    if (auto getSystemInfo = VA_WINAPI(GetSystemInfo)) getSystemInfo(&info);
    WindowState.ProcessorCount = static_cast<int>(info.dwNumberOfProcessors);
    LogPrintfUTF16(u"論理プロセッサの数 : %d", WindowState.ProcessorCount);

    LogWriteUTF16(u"ＯＳ  ");
    Win32::OSVERSIONINFOW reported{};
    reported.dwOSVersionInfoSize = sizeof reported;
    if (CallGetVersionEx(&reported)) {
        char16_t name[256] = u"Windows";
        // Starts from the code already known, so an unrecognised version does not change it. The
        // text is still built in that case, from plain "Windows" and the build number.
        int code = WindowState.WindowsVersionCode, build = 0;
        const char16_t* servicePack = u"";
        Win32::OSVERSIONINFOEXW trueVersion{};
        if (NameWindowsVersion(reported, name, &code, &build, &servicePack, trueVersion)) {
            WindowState.WindowsVersionCode = code;
        }
        // The build is 0 when the version was found by comparison; the text then holds the name
        // alone instead of a false build number.
        if (build != 0)
            WideFormatN(WindowState.OsVersionText, 256, u"%s ( Build %d %s )", name, build, servicePack);
        else
            WideFormatN(WindowState.OsVersionText, 256, u"%s", name);
        LogPrintfUTF16(u"%s", WindowState.OsVersionText);
    }

    Win32::TIMECAPS caps{1, 1000000};
    if (auto devCaps = VA_WINAPI(timeGetDevCaps)) devCaps(&caps, sizeof caps);
    if (auto beginPeriod = VA_WINAPI(timeBeginPeriod)) beginPeriod(caps.wPeriodMin);
    LogUnindent();
    return 0;
}

// Returns -1 only when COM is already marked as started. A failed start is logged and also gives
// 0, so ComInitialized is what tells whether COM is usable.
int StartCom() {
    WinApiPreamble();
    if (WindowState.ComInitialized) return -1;
    LogWriteUTF16(u"ＣＯＭの初期化... ");
    auto initialize = VA_WINAPI(CoInitializeEx);
    const Win32::HRESULT result =
        initialize ? initialize(nullptr, Win32::COINIT_APARTMENTTHREADED) : Win32::E_FAIL;
    // Only negative results are failures. S_FALSE, which is 1 and means that this thread had
    // already initialised COM, counts as success and needs its own CoUninitialize like any other.
    if (result < 0) {
        LogWriteUTF16(u"失敗\n");
        return 0;
    }
    LogWriteUTF16(u"成功\n");
    WindowState.ComInitialized = 1;
    return 0;
}

// Balances the one successful StartCom, and the flag prevents a second CoUninitialize. COM counts
// per thread, so it belongs on the thread that called StartCom.
int ShutdownCom() {
    WinApiPreamble();
    if (!WindowState.ComInitialized) return -1;
    if (auto uninitialize = VA_WINAPI(CoUninitialize)) uninitialize();
    LogWriteUTF16(u"ＣＯＭを終了... 完了\n");
    WindowState.ComInitialized = 0;
    return 0;
}

// Null arguments give -1 and leave the date alone; a failed conversion gives -1 and a zeroed date.
// The local time uses the daylight saving rule in force now, not the one at the file's date, so a
// summer file viewed in winter can appear an hour off.
int ConvertFileTimeToLocalDate(const Win32::FILETIME* fileTime, CALENDAR_TIME* date) {
    if (fileTime == nullptr || date == nullptr) return -1;
    WinApiPreamble();
    auto toLocal = VA_WINAPI(FileTimeToLocalFileTime);
    auto toSystem = VA_WINAPI(FileTimeToSystemTime);
    Win32::FILETIME local{};
    Win32::SYSTEMTIME calendar{};
    if (!toLocal || !toSystem || !toLocal(fileTime, &local) || !toSystem(&local, &calendar)) {
        *date = CALENDAR_TIME{};
        return -1;
    }
    *date = CALENDAR_TIME{calendar.wYear, calendar.wMonth,  calendar.wDay,
                          calendar.wHour, calendar.wMinute, calendar.wSecond};
    return 0;
}

// ---- Cursor, caption, icon and queries ----

namespace {

int CursorDisplayCount(Win32::BOOL show) {
    auto showCursor = VA_WINAPI(ShowCursor);
    return showCursor ? showCursor(show) : (show ? 0 : -1);
}

} // namespace

// Shows the system cursor until its display count is 0 or more.
void ShowSystemCursor() {
    // The count moves by one for each call, so at -3 the calls return -2, -1 and 0 and the loop
    // ends after the third.
    while (CursorDisplayCount(Win32::TRUE) < 0) {
    }
}

// Hides the system cursor until its display count is negative.
void HideSystemCursor() {
    while (CursorDisplayCount(Win32::FALSE) >= 0) {
    }
}

// Stores the wanted state and applies it. With -1 the stored setting is applied again even when
// nothing changed, for instance after the pointer has moved in or out of the client area. Of the
// values stored, only 1 means shown.
int SetMouseCursorVisible(int flag) {
    WinApiPreamble();
    const int choice = flag == -1 ? WindowState.CursorVisibleSetting : flag;
    WindowState.CursorVisibleSetting = choice;
    const int show = choice == 1 ? 1 : 0;
    if (flag != -1 && show == WindowState.CursorShown) return 0;
    // A hidden cursor in window mode is hidden only over the client area, so that it stays usable
    // on the frame and the desktop. In full screen with a fit mode other than 0 its position does
    // not matter.
    const bool exclusive = !WindowState.WindowMode && ReadFullScreenFitMode() != 0;
    if (show || !(exclusive || IsCursorInClientArea()))
        ShowSystemCursor();
    else
        HideSystemCursor();
    if (WindowState.MainWindow)
        CallPostMessage(WindowState.MainWindow, Win32::WM_SETCURSOR,
                        reinterpret_cast<Win32::WPARAM>(WindowState.MainWindow), 0);
    // Records the request, not what is on the screen: outside the client area the cursor may be
    // visible while this is 0.
    WindowState.CursorShown = show;
    return 0;
}

int QueryMouseCursorVisibleSetting() {
    return WindowState.CursorVisibleSetting;
}

// Can be called before set-up: the text is then only stored and becomes the title of the new
// window, and also the class name if none was chosen. Null counts as an empty title. Returns -1
// only when the buffer cannot be allocated, leaving the old title in place.
int ChangeWindowCaption(const char* text) {
    WinApiPreamble();
    if (text == nullptr) text = "";
    const CHAR_FORMAT narrow = GetNarrowCharFormat();
    const CHAR_FORMAT wide = GetWideCharFormat();
    char16_t stackBuffer[CaptionStackUnits];
    char16_t* heapBuffer = nullptr;
    const char16_t* caption;
    if (narrow == wide) {
        // When both formats are the same, the caller's bytes are already wide text and need no
        // conversion.
        caption = reinterpret_cast<const char16_t*>(text);
    } else {
        const int length = GetTextLength(narrow, text);
        char16_t* buffer = stackBuffer;
        int bytes = static_cast<int>(sizeof stackBuffer);
        // The spare 16 units leave room for the terminator. A length of 496 just fits the 512
        // units of the stack buffer; 497 goes to the heap with 497 * 2 + 32 = 1026 bytes.
        if (length + 16 > CaptionStackUnits) {
            bytes = length * 2 + 32;
            heapBuffer = static_cast<char16_t*>(VA_MEMALLOC(static_cast<std::size_t>(bytes)));
            if (heapBuffer == nullptr) return -1;
            buffer = heapBuffer;
        }
        buffer[0] = 0;
        ConvertTextEncoding(text, -1, narrow, buffer, bytes, wide);
        caption = buffer;
    }
    // The title is copied into the record before the heap buffer is freed, and the window gets the
    // stored copy, so both show the same text cut to 255 units.
    WideStrCopyNS(WindowState.WindowTitle, sizeof WindowState.WindowTitle, caption, TitleUnits - 1);
    WindowState.WindowTitleSet = 1;
    if (WindowState.MainWindow) CallSetWindowText(WindowState.MainWindow, WindowState.WindowTitle);
    MemFree(heapBuffer);
    return 0;
}

// The id is remembered even without a window, and set-up then uses it when registering the class.
// Id 0 selects the standard application icon.
int SetWindowIconResource(int resourceId) {
    WinApiPreamble();
    WindowState.IconResourceId = resourceId;
    if (WindowState.MainWindow) {
        const std::uintptr_t id =
            resourceId != 0 ? static_cast<std::uintptr_t>(resourceId) : Win32::IDI_APPLICATION;
        Win32::HICON icon = CallLoadIcon(WindowState.Instance, id);
        // The icon belongs to the window class, so the change applies to every window of that
        // class.
        CallSetClassLongPtr(WindowState.MainWindow, Win32::GCL_HICON,
                            reinterpret_cast<Win32::LONG_PTR>(icon));
    }
    return 0;
}

Win32::HWND QueryMainWindow() {
    return WindowState.MainWindow;
}

// The caller's child window is used only when user window mode is on and a child has been set;
// otherwise drawing goes to the main window, which may be null before set-up.
Win32::HWND GetRenderTargetWindow() {
    if (WindowState.UserWindowMode && WindowState.UserChildWindow) return WindowState.UserChildWindow;
    return WindowState.MainWindow;
}

int QueryWindowModeFlag() {
    return WindowState.WindowMode;
}

// Gives the outer corner, frame included, in screen coordinates. Either pointer may be null. If
// the position cannot be read, both values are 0 and the result is still 0.
int QueryWindowPosition(int* x, int* y) {
    WinApiPreamble();
    Win32::RECT rect{};
    if (auto getWindowRect = VA_WINAPI(GetWindowRect)) getWindowRect(WindowState.MainWindow, &rect);
    if (x) *x = rect.left;
    if (y) *y = rect.top;
    return 0;
}

int QueryCloseRequested() {
    return WindowState.CloseRequested;
}

int CheckWindowCloseRequested(int reset) {
    (void)reset;
    // Only state 4 counts as a close request here; the argument has no effect and the state is not
    // reset by asking.
    return WindowState.CloseState == 4 ? 1 : 0;
}

// Sets the outer size so that the client area gets the wanted size, and returns -1 without a
// window or without SetWindowPos. It does not load the function table itself and so relies on
// set-up having run.
int ResizeWindowClient(int width, int height) {
    auto adjust = VA_WINAPI(AdjustWindowRectEx);
    auto place = VA_WINAPI(SetWindowPos);
    Win32::HWND window = WindowState.MainWindow;
    if (window == nullptr || place == nullptr) return -1;
    Win32::RECT rect{0, 0, width, height};
    // The styles are read from the live window, so the frame added is the one it has now. With an
    // 8 pixel frame and 31 pixels on top, an 800x600 client needs an outer size of 816x639.
    const Win32::DWORD style = static_cast<Win32::DWORD>(CallGetWindowLong(window, Win32::GWL_STYLE));
    const Win32::DWORD exStyle = static_cast<Win32::DWORD>(CallGetWindowLong(window, Win32::GWL_EXSTYLE));
    if (adjust != nullptr) adjust(&rect, style, 0, exStyle);
    // The flags keep position, stacking order and activation as they are, so the zeros given for
    // the position are ignored.
    place(window, nullptr, 0, 0, rect.right - rect.left, rect.bottom - rect.top,
          Win32::SWP_NOMOVE | Win32::SWP_NOZORDER | Win32::SWP_NOACTIVATE);
    return 0;
}

int SetPumpDialogWindow(Win32::HWND dialog) {
    WindowState.DialogWindow = dialog;
    return 0;
}

} // namespace VaVor
