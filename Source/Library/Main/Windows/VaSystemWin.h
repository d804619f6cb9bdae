// Small system services of the media library: clocks, waits, local date and
// time, the library-ending flag, the last error and the fatal-error exit, the
// asynchronous-loading switch and clipboard text.
#pragma once

#include "VaCommon.h"
#include "platform/win32/Win32Com.h"

namespace VaVor {

// Releases a COM interface when there is one and clears the pointer.
template <class T> void ReleaseInterface(T*& object) {
    if (object != nullptr) object->Release();
    object = nullptr;
}

// ---- Library life and message pump ----
// 1 while the library is initialised; 1 while its initialisation runs.
extern int LibInitialized;
extern int LibInitializing;
// Initialises every module of the library in order (0, or -1 on failure); 0 at once when done already.
int LibInit();
int LibInitCore();
// Ends every module of the library in order; 0 at once when not initialised.
int LibEnd();
int LibTerminate();
// Processes the window's messages and runs the per-frame services; -1 once the window quit.
int PumpMessages();
int PumpMessagesCore();
// 1 while the pump runs the key-input editor (a pump entered then returns 0). The pump's in-pump
// flag is the window state's ActivationQueueActive (the window procedure stocks activations then).
extern int PumpKeyInputGuard;
// The window's size-request clearing that the window layer deferred while LibInitializing was set.
extern int DeferredSizeRequestClear;

// The desktop's colour depth: planes times bits per pixel of the screen's device context (32 when
// there is none).
int ReadDesktopColorDepth();

// The frame of the test hooks: the engine calls this at the start of each frame (before the
// frame loop's pump, and before each pass of a waiting loop). ZOLK_EXIT_AFTER_FRAMES=N: once N
// frames have run the window quits as on a close, so that the pump of frame N + 1 reports the
// end; the count does nothing while the variable is unset. ZOLK_INPUT_SCRIPT: the script's frame
// follows these frames (the first is its frame 0). The keyboard stand-in keeps a key tapped since
// the previous frame down through this one. Returns the frames counted.
int CountExitHookFrame();
// ZOLK_EXIT_AFTER_FRAMES's text as a frame limit: -1 when unset or empty, the count (decimal
// digits only, at most 2147483647) when it is one, -2 for any other text, which names no count.
int ParseExitHookFrames(const char* text);
// Reads the variable again and restarts the count (tests); -1 for unset.
int ResetExitHookFrames();

struct CALENDAR_TIME {
    int Year, Month, Day, Hour, Minute, Second;
};

extern std::int64_t PerfCounterFrequency;
extern int PerfCounterAvailable;
// Reads the performance-counter frequency (library initialisation does it once).
int InitPerfCounter();

int GetMsTick();
std::uint64_t GetUsTick();
std::uint64_t GetPerfTick();
std::int64_t PerfCountFromMs(std::int64_t milliseconds);
std::uint64_t PerfCountToUs(std::uint64_t ticks);
std::uint64_t PerfCountToNs(std::uint64_t ticks);
int WaitMs(int milliseconds);
int GetLocalDateTime(CALENDAR_TIME* time);

int MarkLibEnding();
int ClearLibEnding();
int IsLibEnding();

int SetLastErrorText(int code, const char16_t* text);
int GetLastErrorCode();
const char16_t* GetLastErrorText();

[[noreturn]] void LibFatalError(const char16_t* text);
[[noreturn]] void LibFatalErrorUTF16(const char16_t* text);
[[noreturn]] void LibFatalErrorFormat(const char16_t* format, ...);

// CoCreateInstance at once, or, from a loading thread (loaderThread set), made on the main thread.
int CoCreateInstanceOnMainThread(const Win32::GUID& clsid, Win32::IUnknown* outer, Win32::DWORD context,
                                 const Win32::GUID& iid, void** object, int loaderThread);

int SetUseAsyncLoad(int flag);
int GetUseAsyncLoad();

int ClipboardGetText(char16_t* buffer);
int ClipboardGetTextCore(char16_t* buffer);
int ClipboardSetText(const char16_t* text);
int ClipboardSetTextCore(const char16_t* text);

void SeedMersenneTwister(std::uint32_t seed);

} // namespace VaVor
