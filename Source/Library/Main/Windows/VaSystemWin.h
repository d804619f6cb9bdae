// Small system services of the media library: clocks, waits, local date and
// time, the library-ending flag, the last error and the fatal-error exit, the
// asynchronous-loading switch and clipboard text.
#pragma once

#include "VaCommon.h"

namespace VaVor {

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

int SetUseAsyncLoad(int flag);
int GetUseAsyncLoad();

int ClipboardGetText(char16_t* buffer);
int ClipboardGetTextCore(char16_t* buffer);
int ClipboardSetText(const char16_t* text);
int ClipboardSetTextCore(const char16_t* text);

void SeedMersenneTwister(std::uint32_t seed);

} // namespace VaVor
