// The media library's life (initialisation, termination, message pump) and its
// small system services: clocks, waits, local time, the ending flag, the last
// error and the fatal-error exit, the asynchronous-loading switch, clipboard
// text and the Mersenne Twister seed.
#include "VaSystemWin.h"

#include "VaASyncLoad.h"
#include "VaArchive_Folder.h"
#include "VaBase.h"
#include "VaChar.h"
#include "VaCharFormat.h"
#include "VaCharString.h"
#include "VaFile.h"
#include "VaImage.h"
#include "VaInput.h"
#include "VaLog.h"
#include "VaMemory.h"
#include "VaPendingServices.h"
#include "VaSoundDecode.h"
#include "VaSoundSoft.h"
#include "VaWinAPI.h"
#include "VaWindow.h"
#include "VaWindowFeatures.h"
#include "platform/display/DisplayPresent.h"
#include "platform/input/InputDevices.h"
#include "platform/input/InputScript.h"
#include "platform/win32/Win32FileChanges.h"
#include "platform/win32/Win32Gdi.h"

#include <atomic>
#include <cstdlib>

namespace VaVor {

std::int64_t PerfCounterFrequency = 0;
int PerfCounterAvailable = 0;

int LibInitialized = 0;
int LibInitializing = 0;
int PumpKeyInputGuard = 0;
int DeferredSizeRequestClear = 0;

namespace {

// The end of a wait that is spun on the performance counter, in milliseconds.
constexpr int WaitSpinMs = 2;
// The current directory at initialisation, made current again at termination.
constexpr int StartupDirectoryBytes = 3072;
char16_t StartupDirectory[StartupDirectoryBytes / 2];

// A failure after the window and system set-up: end what started and report it.
int FailLibInit() {
    LibTerminate();
    LogUnindent();
    LogPrintfUTF16(u"VUzedorの初期化処理失敗");
    LibInitializing = 0;
    return -1;
}

// The display-mode check of full screen with a changed resolution: looks for the
// requested mode among the modes of the display in use; 640 x 480 at 16 bits is
// retried at 32 bits.
void CheckFullScreenDisplayMode() {
    int accept32 = 0;
    int collected = 0;
    for (;;) {
        const int bits = ReadScreenColorBits();
        int width = 0, height = 0;
        ReadScreenSize(&width, &height);
        LogPrintfUTF16(u"設定されている画面設定 %dx%d %dbit color", width, height, bits);
        if (!collected) {
            CollectDisplayInfo();
            collected = 1;
        }
        const int display = ReadDisplayInUse();
        const int modes = CountDisplayModes(display);
        for (int i = 0; i < modes; ++i) {
            DISPLAYMODEREC mode{};
            ReadDisplayModeAt(&mode, i, display);
            if (mode.Width == width && mode.Height == height &&
                (mode.ColorBits == bits || (accept32 && mode.ColorBits == 32)))
                return;
        }
        LogPrintfUTF16(u"対応している画面モードなし");
        if (width != 640 || height != 480 || bits != 16) return;
        if (IsSoftwareRenderingForced()) {
            // Once 32-bit modes are accepted a second miss has nothing left to try.
            if (accept32) return;
            accept32 = 1;
        } else {
            SetScreenMode(640, 480, 32, ReadRequestedRefreshRate());
        }
    }
}

// Frames counted for ZOLK_EXIT_AFTER_FRAMES: the limit (-1 unset) and the count.
int ExitHookLimit = -2; // -2: not read yet
int ExitHookFrames = 0;

// The player refuses to start with a value that is no frame count; elsewhere it sets no limit.
int ReadExitHookLimit() {
    const int limit = ParseExitHookFrames(std::getenv("ZOLK_EXIT_AFTER_FRAMES"));
    return limit >= 0 ? limit : -1;
}

// The services each pump runs while the window waits inactive and on every call.
void RunSoundServicesOnSingleProcessor() {
    if (WindowState.ProcessorCount > 1) return;
    RefillStreamSounds();
    ServiceSoftSoundPlayers();
    CycleSoundBufferList();
    PrunePlayingSoundList();
}

bool WindowWaitsInactive() {
    return (!WindowState.WindowActive || WindowState.WindowMinimized) && !WindowState.RunWhileInactive;
}

std::uint32_t CallingThreadId() {
    auto getThreadId = VA_WINAPI(GetCurrentThreadId);
    return getThreadId ? getThreadId() : static_cast<std::uint32_t>(GetThisThreadId());
}

// The message loop of the pump (its passes over the thread's messages).
void RunMessageLoop() {
    auto sleep = VA_WINAPI(Sleep);
    auto translate = VA_WINAPI(TranslateMessage);
    const bool windowThread = CallingThreadId() == WindowState.MainThreadId;
    int passes = 0;
    bool handledLastPass = false;
    for (;;) {
        const bool waiting =
            WindowWaitsInactive() && !WindowState.CloseRequested && WindowState.ActivationQueue.Count == 0;
        if (!waiting) {
            if (WindowState.EndRequested) break;
            if (passes > 0 && !handledLastPass) break;
        }
        if (WindowWaitsInactive()) {
            if (sleep) sleep(1);
            const int now = GetMsTick();
            if (WindowState.PaintPresentPending && now - WindowState.LastPaintPresentTime > 64) {
                PresentForWindowPaint();
                WindowState.LastPaintPresentTime = now;
                WindowState.PaintPresentPending = 0;
            }
        }
        // Drain the waiting messages. This platform has no dialog manager: a
        // registered dialog's messages are dispatched like the others.
        bool handled = false;
        bool stop = false;
        Win32::MSG message;
        while (CallPeekMessage(&message, nullptr, 0, 0, Win32::PM_REMOVE)) {
            handled = true;
            if (message.message == Win32::WM_ACTIVATEAPP && IsDesktopWindow())
                WindowState.WindowActive = static_cast<int>(message.wParam & 0xFFFF) != 0 ? 1 : 0;
            if (WindowState.EndRequested) {
                stop = true;
                break;
            }
            if (message.message == Win32::WM_QUIT) {
                WindowState.EndRequested = 1;
                MarkLibEnding();
            }
            if (translate) translate(&message);
            CallDispatchMessage(&message);
        }
        if (stop) break;
        if (!handled && WindowWaitsInactive()) {
            MemPerFrame();
            RunSoundServicesOnSingleProcessor();
            DeleteFinishedOneShotSounds();
            PlatformTrimTransferPools();
            ServeMainThreadRequests();
            if (sleep) sleep(1);
        }
        if (WindowState.EndRequested || !windowThread) break;
        ++passes;
        handledLastPass = handled;
        if (WindowState.CloseState != 0 && passes >= 10) break;
    }
}

} // namespace

int LibInit() {
    WinApiPreamble();
    if (LibInitialized) return 0;
    EnterLibraryLock();
    const int result = LibInitCore();
    LeaveLibraryLock();
    return result;
}

int ReadDesktopColorDepth() {
    WinApiPreamble();
    auto getDc = VA_WINAPI(GetDC);
    auto caps = VA_WINAPI(GetDeviceCaps);
    auto releaseDc = VA_WINAPI(ReleaseDC);
    Win32::HDC dc = getDc != nullptr && caps != nullptr ? getDc(nullptr) : nullptr;
    if (dc == nullptr) return 32;
    const int depth = caps(dc, Win32::PLANES) * caps(dc, Win32::BITSPIXEL);
    if (releaseDc != nullptr) releaseDc(nullptr, dc);
    return depth;
}

int LibInitCore() {
    if (LibInitialized) return 0;
    LogPrintfUTF16(u"VUzedorの初期化処理開始");
    LogIndent();
    WinApiPreamble();

    LibInitializing = 1;
    WindowState.EndRequested = 0;
    ClearLibEnding();

    BuildSineTable();
    SetDefaultTextEncodings();
    InitializeArchiveFolders();
    ReplaceStreamFunctions(nullptr);
    StartupDirectory[0] = 0;
    if (StreamGetDir(StartupDirectory, StartupDirectoryBytes) != 0) StartupDirectory[0] = 0;
    LogOpen();

    const int fitMode = ReadFullScreenFitMode();
    if (WindowState.WindowMode == 0 && fitMode != 0) CheckFullScreenDisplayMode();

    // 24-bit colour is not supported, neither requested nor on the desktop a window shares.
    const int desktopBits = ReadDesktopColorDepth();
    if (ReadScreenColorBits() == 24 || (desktopBits == 24 && (WindowState.WindowMode != 0 || fitMode == 0))) {
        LogWriteUTF16(u"VUzedorは２４ビットカラーモードに対応していません\n");
        LogUnindent();
        LogPrintfErrorUTF16(0x01010001, u"VUzedorの初期化処理失敗");
        LibInitializing = 0;
        return -1;
    }

    InitPerfCounter();
    LogSystemInformation();
    SetRestoreHook(nullptr);
    StartCom();
    if (SetupWindowAndSystem() == -1) return FailLibInit();
    if (InitializeInputSystem() == -1) return FailLibInit();
    StartSoundConverterPlatform();
    StartSoundSystem();
    StartBaseImageModule();
    InitSoftImages();
    StartMovieSystem();
    if (InitGraphicsSystem() < 0) return FailLibInit();
    StartCharInputBuffer();

    LibInitialized = 1;
    if (WindowState.WindowMode == 0 && fitMode != 0 && !WindowState.UserWindowMode)
        ForceWindowToForeground(WindowState.MainWindow, 1);
    ScreenLogStart();
    SelectDrawTarget(-2);
    SelectDrawTarget(-4);
    if (StartModelSystem() < 0) return FailLibInit();
    StartLive2DSupport();

    if (DeferredSizeRequestClear) {
        DeferredSizeRequestClear = 0;
        WindowState.UserWindowPos.Pending = 0;
    }
    LibInitializing = 0;
    LogUnindent();
    LogPrintfUTF16(u"VUzedorの初期化処理終了");
    return 0;
}

int LibEnd() {
    WinApiPreamble();
    if (!LibInitialized) return 0;
    EnterLibraryLock();
    const int result = LibTerminate();
    LeaveLibraryLock();
    // The end unloaded the function table; the lock's events are closed through it.
    WinApiPreamble();
    ReleaseLibraryLock();
    return result;
}

int LibTerminate() {
    if (!LibInitialized) return 0;
    WinApiPreamble();
    WindowState.CloseState = 1;

    ResetSoftImages();
    ScreenLogEnd();
    ShutdownNetwork();
    ShutdownLive2DSupport();
    ReleaseLibrarySoundHandle();
    ShutdownModelSystem();
    TerminateGraphicsSystem();
    StopBaseImageModule();
    TerminateSoftImages();
    ShutdownMovieSystem();
    TerminateInputSystem();
    StopCharInputBuffer();
    ShutdownSoundSystem();
    StopSoundConverterPlatform();
    ShutdownWindow();
    ShutdownCom();
    LibInitialized = 0;

    // Until the window is gone (with no window left there is nothing to wait for).
    while (WindowState.MainWindow != nullptr && !WindowState.WindowDestroyed) {
        if (PumpMessagesCore() != 0) break;
    }
    CallUnregisterClass(WindowState.WindowClassName, WindowState.Instance);
    auto destroyWindow = VA_WINAPI(DestroyWindow);
    auto sleep = VA_WINAPI(Sleep);
    for (;;) {
        Win32::HWND found = CallFindWindow(WindowState.WindowClassName, nullptr);
        if (found == nullptr || found != WindowState.MainWindow || destroyWindow == nullptr) break;
        destroyWindow(found);
        if (sleep) sleep(100);
    }
    if (StartupDirectory[0] != 0) StreamChangeDir(StartupDirectory);
    TerminateArchiveFolders();
    MemDumpAll();
    LogClose();
    MemShutdown();
    UnloadWinApiTable();
    return 0;
}

int PumpMessages() {
    WinApiPreamble();
    EnterLibraryLock();
    const int result = PumpMessagesCore();
    LeaveLibraryLock();
    return result;
}

int PumpMessagesCore() {
    if (PumpKeyInputGuard) return 0;
    WinApiPreamble();
    // While set, the window procedure stocks activation changes instead of applying them.
    WindowState.ActivationQueueActive = 1;
    if (WindowState.MainWindow != nullptr && !WindowState.UserWindowMode) RunMessageLoop();
    WindowState.ActivationQueueActive = 0;
    if (WindowState.MainWindow != nullptr) {
        // A window the program supplied has no menu of ours to update.
        if (!WindowState.UserWindowMode && CallingThreadId() == WindowState.MainThreadId)
            UpdateMenuAutoDisplay();
        if (!WindowState.CloseRequested) ApplyQueuedWindowActivations();
    }

    // The per-frame services run also while no window exists: loader threads started before
    // the window (or still running after it) get their main-thread requests served.
    RunSoundServicesOnSingleProcessor();
    DeleteFinishedOneShotSounds();
    PlatformTrimTransferPools();
    if (!WindowState.EndRequested) ServeMainThreadRequests();
    ProcessMusicPlayback();
    RefreshKeyboardState(0);
    UpdateJoypadVibration();
    PumpNetworkWindowMessages(1);
    MemPerFrame();
    ReopenWasapiOnDeviceChange();
    PumpKeyInputGuard = 1;
    ProcessActiveKeyInput();
    PumpKeyInputGuard = 0;
    return WindowState.EndRequested ? -1 : 0;
}

int ParseExitHookFrames(const char* text) {
    if (text == nullptr || *text == 0) return -1;
    long long value = 0;
    for (const char* at = text; *at != 0; ++at) {
        if (*at < '0' || *at > '9') return -2;
        if (value < 0x7FFFFFFF) value = value * 10 + (*at - '0');
    }
    return value > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(value);
}

int CountExitHookFrame() {
    Win32::StartInputScriptFrame();
    Win32::StartKeyboardFrame();
    Win32::StartFileCallFrame();
    Display::StartScreenshotFrame();
    if (ExitHookLimit == -2) ExitHookLimit = ReadExitHookLimit();
    if (ExitHookLimit < 0) return 0;
    if (ExitHookFrames < 0x7FFFFFFF) ++ExitHookFrames;
    // After N whole frames the end comes as a window close would bring it: the window quits and
    // the library ends.
    if (ExitHookFrames > ExitHookLimit && !WindowState.EndRequested) {
        WindowState.EndRequested = 1;
        MarkLibEnding();
    }
    return ExitHookFrames;
}

int ResetExitHookFrames() {
    ExitHookLimit = ReadExitHookLimit();
    ExitHookFrames = 0;
    return ExitHookLimit;
}

namespace {

int LibEndingFlag = 0;
int UseAsyncLoadFlag = 0;

// The library's last error: its code and a copy of its text in WideCharFormat.
constexpr int LastErrorTextBytes = 8192;
int LastErrorCode = 0;
alignas(4) unsigned char LastErrorText[LastErrorTextBytes];

// Set once a fatal error is being handled: a second one (say, from the log's
// allocation while the heap is damaged) ends the process at once.
std::atomic<int> FatalErrorRunning{0};

// The state of a Mersenne Twister generator; seeded once, never drawn from.
constexpr int MersenneTwisterWords = 624;
std::uint32_t MersenneTwisterState[MersenneTwisterWords];

// a * b / divisor with a 128-bit product.
std::uint64_t MulDivU64(std::uint64_t a, std::uint64_t b, std::uint64_t divisor) {
    UINT128 product;
    MulU64By64(&a, &b, &product);
    std::uint64_t quotient = 0;
    DivU128By64(&product, &divisor, &quotient);
    return quotient;
}

// The multimedia timer's entry point, loading the function table when needed.
decltype(&Win32::timeGetTime) TimerFunction() {
    WinApiPreamble();
    return VA_WINAPI(timeGetTime);
}

} // namespace

int InitPerfCounter() {
    WinApiPreamble();
    Win32::LARGE_INTEGER frequency{0};
    auto query = VA_WINAPI(QueryPerformanceFrequency);
    if (query == nullptr || !query(&frequency)) frequency.QuadPart = 0;
    PerfCounterFrequency = frequency.QuadPart;
    PerfCounterAvailable = PerfCounterFrequency != 0 ? 1 : 0;
    return 0;
}

int GetMsTick() {
    auto timer = TimerFunction();
    if (timer == nullptr) return -1;
    return static_cast<int>(timer() & 0x7FFFFFFFu);
}

std::uint64_t GetUsTick() {
    WinApiPreamble();
    // The counter's frequency is known only once it was read: until then the timer serves.
    if (PerfCounterAvailable && PerfCounterFrequency > 0) {
        auto query = VA_WINAPI(QueryPerformanceCounter);
        Win32::LARGE_INTEGER count{0};
        if (query != nullptr && query(&count))
            return MulDivU64(static_cast<std::uint64_t>(count.QuadPart), 1000000u,
                             static_cast<std::uint64_t>(PerfCounterFrequency));
    }
    auto timer = TimerFunction();
    if (timer == nullptr) return ~static_cast<std::uint64_t>(0);
    return static_cast<std::uint64_t>(timer()) * 1000u;
}

std::uint64_t GetPerfTick() {
    WinApiPreamble();
    if (PerfCounterAvailable) {
        auto query = VA_WINAPI(QueryPerformanceCounter);
        Win32::LARGE_INTEGER count{0};
        if (query != nullptr && query(&count)) return static_cast<std::uint64_t>(count.QuadPart);
    }
    auto timer = TimerFunction();
    if (timer == nullptr) return 0;
    return timer();
}

std::int64_t PerfCountFromMs(std::int64_t milliseconds) {
    // Callers pass non-negative counts; a negative one gives the negated count of ticks.
    const bool negative = milliseconds < 0;
    const std::uint64_t magnitude =
        negative ? 0 - static_cast<std::uint64_t>(milliseconds) : static_cast<std::uint64_t>(milliseconds);
    const auto frequency = static_cast<std::uint64_t>(PerfCounterFrequency);
    UINT128 product;
    MulU64By64(&magnitude, &frequency, &product);
    std::uint64_t ticks = 0;
    if (product.Words[2] == 0 && product.Words[3] == 0) {
        ticks = (product.Words[0] | static_cast<std::uint64_t>(product.Words[1]) << 32) / 1000u;
    } else {
        const std::uint64_t divisor = 1000u;
        DivU128By64(&product, &divisor, &ticks);
    }
    const auto result = static_cast<std::int64_t>(ticks);
    return negative ? -result : result;
}

std::uint64_t PerfCountToUs(std::uint64_t ticks) {
    // Without a counter there is no frequency to divide by.
    if (PerfCounterFrequency == 0) return 0;
    const auto frequency = static_cast<std::uint64_t>(PerfCounterFrequency);
    if (ticks < (static_cast<std::uint64_t>(1) << 40)) return ticks * 1000000u / frequency;
    return MulDivU64(ticks, 1000000u, frequency);
}

std::uint64_t PerfCountToNs(std::uint64_t ticks) {
    if (PerfCounterFrequency == 0) return 0;
    const auto frequency = static_cast<std::uint64_t>(PerfCounterFrequency);
    if (ticks < (static_cast<std::uint64_t>(1) << 32)) return ticks * 1000000000u / frequency;
    return MulDivU64(ticks, 1000000000u, frequency);
}

int WaitMs(int milliseconds) {
    if (milliseconds < 0) milliseconds = 0;
    const std::uint64_t start = GetPerfTick();
    auto sleep = VA_WINAPI(Sleep);
    if (milliseconds > 4) {
        const std::uint64_t pumpEnd = start + static_cast<std::uint64_t>(PerfCountFromMs(milliseconds - 4));
        while (GetPerfTick() < pumpEnd) {
            if (PumpMessagesCore() != 0) return 0;
            if (sleep) sleep(1);
        }
    }
    // The last 4 ms are kept to the counter without pumping. While more than WaitSpinMs remain they
    // are slept away a millisecond at a time (a 1 ms sleep is over well within WaitSpinMs), and only
    // the rest is spun: the wait ends as precisely as a spin of all 4 ms, at a fraction of the
    // processor time (the start-up's fades wait 16 ms a step).
    const std::uint64_t end = start + static_cast<std::uint64_t>(PerfCountFromMs(milliseconds));
    const std::uint64_t spinFrom = end - static_cast<std::uint64_t>(PerfCountFromMs(WaitSpinMs));
    if (sleep && milliseconds > WaitSpinMs)
        while (GetPerfTick() < spinFrom) sleep(1);
    while (GetPerfTick() < end) {
    }
    return 0;
}

int GetLocalDateTime(CALENDAR_TIME* time) {
    if (time == nullptr) return -1;
    WinApiPreamble();
    Win32::SYSTEMTIME local{};
    if (auto getLocalTime = VA_WINAPI(GetLocalTime)) getLocalTime(&local);
    time->Year = local.wYear;
    time->Month = local.wMonth;
    time->Day = local.wDay;
    time->Hour = local.wHour;
    time->Minute = local.wMinute;
    time->Second = local.wSecond;
    return 0;
}

int MarkLibEnding() {
    LibEndingFlag = 1;
    return 0;
}

int ClearLibEnding() {
    LibEndingFlag = 0;
    return 0;
}

int IsLibEnding() {
    return LibEndingFlag;
}

int SetLastErrorText(int code, const char16_t* text) {
    LastErrorCode = code;
    // A copy cut to the buffer; without a text, an empty one.
    FillBytes(LastErrorText, 0, 4);
    if (text != nullptr) CopyTextSafe(GetWideCharFormat(), LastErrorText, LastErrorTextBytes, text);
    return 0;
}

int GetLastErrorCode() {
    return LastErrorCode;
}

const char16_t* GetLastErrorText() {
    return reinterpret_cast<const char16_t*>(LastErrorText);
}

void LibFatalError(const char16_t* text) {
    if (FatalErrorRunning.exchange(1) == 0) {
        if (text != nullptr) LogWriteWide(text);
        LogWriteUTF16(u"\n");
        LibTerminate();
        ReleaseLibraryLock();
    }
    WinApiPreamble();
    if (auto exitProcess = VA_WINAPI(ExitProcess)) exitProcess(static_cast<Win32::UINT>(-1));
    std::exit(-1);
}

void LibFatalErrorUTF16(const char16_t* text) {
    const CHAR_FORMAT wide = GetWideCharFormat();
    if (text == nullptr || wide == CHAR_FORMAT_UTF16LE) LibFatalError(text);

    alignas(4) unsigned char stackBuffer[512];
    const int needed = ConvertTextEncoding(text, -1, CHAR_FORMAT_UTF16LE, nullptr, 0, wide);
    void* block = nullptr;
    void* converted = stackBuffer;
    int size = static_cast<int>(sizeof stackBuffer);
    if (needed > size) {
        block = VA_MEMALLOC(static_cast<std::size_t>(needed));
        // Without the block the text is cut to the stack buffer: a fatal error never returns.
        if (block != nullptr) {
            converted = block;
            size = needed;
        }
    }
    ConvertTextEncoding(text, -1, CHAR_FORMAT_UTF16LE, converted, size, wide);
    LibFatalError(static_cast<const char16_t*>(converted));
}

void LibFatalErrorFormat(const char16_t* format, ...) {
    char16_t text[1024];
    text[0] = 0;
    va_list arguments;
    va_start(arguments, format);
    FormatTextCore(CHAR_FORMAT_UTF16LE, 1, GetNarrowCharFormat(), CHAR_FORMAT_UTF16LE, text, 1024, format,
                   arguments);
    va_end(arguments);
    LibFatalErrorUTF16(text);
}

int SetUseAsyncLoad(int flag) {
    UseAsyncLoadFlag = flag;
    return 0;
}

int GetUseAsyncLoad() {
    return UseAsyncLoadFlag != 0 ? 1 : 0;
}

int ClipboardGetText(char16_t* buffer) {
    return ClipboardGetTextCore(buffer);
}

int ClipboardGetTextCore(char16_t* buffer) {
    WinApiPreamble();
    auto openClipboard = VA_WINAPI(OpenClipboard);
    auto closeClipboard = VA_WINAPI(CloseClipboard);
    auto isFormatAvailable = VA_WINAPI(IsClipboardFormatAvailable);
    auto getClipboardData = VA_WINAPI(GetClipboardData);
    auto globalSize = VA_WINAPI(GlobalSize);
    auto globalLock = VA_WINAPI(GlobalLock);
    auto globalUnlock = VA_WINAPI(GlobalUnlock);
    if (openClipboard == nullptr || closeClipboard == nullptr || isFormatAvailable == nullptr ||
        getClipboardData == nullptr || globalSize == nullptr || globalLock == nullptr ||
        globalUnlock == nullptr)
        return -1;

    if (!openClipboard(QueryMainWindow())) return -1;
    Win32::HANDLE block =
        isFormatAvailable(Win32::CF_UNICODETEXT) ? getClipboardData(Win32::CF_UNICODETEXT) : nullptr;
    if (block == nullptr) {
        closeClipboard();
        return -1;
    }
    const Win32::SIZE_T size = globalSize(block);
    if (buffer == nullptr) {
        closeClipboard();
        return static_cast<int>(size) + 1;
    }
    const auto* text = static_cast<const char16_t*>(globalLock(block));
    if (text == nullptr) {
        closeClipboard();
        return -1;
    }
    // The caller sized the buffer from the block's size: copy no more than the
    // block holds, even when its text lacks a terminator.
    const Win32::SIZE_T limit = size / sizeof(char16_t);
    Win32::SIZE_T i = 0;
    while (i + 1 < limit && text[i] != 0) {
        buffer[i] = text[i];
        ++i;
    }
    buffer[i] = 0;
    globalUnlock(block);
    closeClipboard();
    return 0;
}

int ClipboardSetText(const char16_t* text) {
    return ClipboardSetTextCore(text);
}

int ClipboardSetTextCore(const char16_t* text) {
    if (text == nullptr) return -1;
    WinApiPreamble();
    auto globalAlloc = VA_WINAPI(GlobalAlloc);
    auto globalLock = VA_WINAPI(GlobalLock);
    auto globalUnlock = VA_WINAPI(GlobalUnlock);
    auto globalFree = VA_WINAPI(GlobalFree);
    auto openClipboard = VA_WINAPI(OpenClipboard);
    auto emptyClipboard = VA_WINAPI(EmptyClipboard);
    auto setClipboardData = VA_WINAPI(SetClipboardData);
    auto closeClipboard = VA_WINAPI(CloseClipboard);
    if (globalAlloc == nullptr || globalLock == nullptr || globalUnlock == nullptr || globalFree == nullptr ||
        openClipboard == nullptr || emptyClipboard == nullptr || setClipboardData == nullptr ||
        closeClipboard == nullptr)
        return -1;

    const std::size_t bytes = (static_cast<std::size_t>(GetTextLength(CHAR_FORMAT_UTF16LE, text)) + 1) * 2;
    Win32::HGLOBAL block = globalAlloc(Win32::GMEM_FIXED, bytes);
    // Nothing reaches the clipboard without its block: report the failure.
    if (block == nullptr) return -1;
    void* memory = globalLock(block);
    if (memory == nullptr) {
        globalFree(block);
        return -1;
    }
    CopyBytes(memory, text, bytes);
    globalUnlock(block);

    if (openClipboard(QueryMainWindow())) {
        emptyClipboard();
        // The clipboard owns the block from here on.
        setClipboardData(Win32::CF_UNICODETEXT, block);
        closeClipboard();
    } else {
        globalFree(block);
    }
    return 0;
}

void SeedMersenneTwister(std::uint32_t seed) {
    MersenneTwisterState[0] = seed;
    for (int i = 1; i < MersenneTwisterWords; ++i) {
        const std::uint32_t previous = MersenneTwisterState[i - 1];
        MersenneTwisterState[i] = 1812433253u * (previous ^ (previous >> 30)) + static_cast<std::uint32_t>(i);
    }
}

namespace {

struct CO_CREATE_REQUEST {
    const Win32::GUID* Clsid;
    Win32::IUnknown* Outer;
    Win32::DWORD Context;
    const Win32::GUID* Iid;
    void** Object;
};

int CallCoCreateInstance(const CO_CREATE_REQUEST& r) {
    WinApiPreamble();
    auto create = VA_WINAPI(CoCreateInstance);
    if (create == nullptr) return static_cast<int>(Win32::REGDB_E_CLASSNOTREG);
    return static_cast<int>(create(*r.Clsid, r.Outer, r.Context, *r.Iid, r.Object));
}

int CoCreateOnMainThread(MAINTHREAD_REQUEST* request) {
    return CallCoCreateInstance(*static_cast<CO_CREATE_REQUEST*>(request->Parameter));
}

} // namespace

int CoCreateInstanceOnMainThread(const Win32::GUID& clsid, Win32::IUnknown* outer, Win32::DWORD context,
                                 const Win32::GUID& iid, void** object, int loaderThread) {
    CO_CREATE_REQUEST r{&clsid, outer, context, &iid, object};
    if (!loaderThread) return CallCoCreateInstance(r);
    MAINTHREAD_REQUEST request{};
    request.Function = CoCreateOnMainThread;
    request.Parameter = &r;
    return RunOnMainThread(&request);
}

} // namespace VaVor
