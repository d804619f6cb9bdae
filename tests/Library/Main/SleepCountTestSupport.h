// Counts the library's sleeps and its timed waits on handles while installed in the Windows
// function table, so that a test can show that a wait ends on what it waits for (an event, a
// thread's end) instead of sleeping in a poll. Each call is passed on to the function it replaces.
#pragma once

#include "Windows/VaWinAPI.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace VaVorTest {

class ScopedSleepCount {
public:
    ScopedSleepCount() {
        VaVor::WinApiPreamble();
        SavedSleep() = VaVor::LoadedWinApi.Sleep;
        SavedWait() = VaVor::LoadedWinApi.WaitForSingleObject;
        SleepCalls() = 0;
        TimedWaitCalls() = 0;
        VaVor::LoadedWinApi.Sleep = reinterpret_cast<Win32::FARPROC>(&CountingSleep);
        VaVor::LoadedWinApi.WaitForSingleObject = reinterpret_cast<Win32::FARPROC>(&CountingWait);
    }
    ~ScopedSleepCount() {
        VaVor::LoadedWinApi.Sleep = SavedSleep();
        VaVor::LoadedWinApi.WaitForSingleObject = SavedWait();
    }
    ScopedSleepCount(const ScopedSleepCount&) = delete;
    ScopedSleepCount& operator=(const ScopedSleepCount&) = delete;

    // Sleeps of a millisecond or more, on any thread (a sleep of 0 only gives up the time slice).
    int Sleeps() const { return SleepCalls().load(); }
    // Waits on a handle with a time limit (neither 0 nor INFINITE), on any thread.
    int TimedWaits() const { return TimedWaitCalls().load(); }

    // Yields until condition holds; false when it still does not after 20 s (a hang guard only).
    template <typename Condition> static bool YieldUntil(Condition condition) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > limit) return false;
            std::this_thread::yield();
        }
        return true;
    }

private:
    static std::atomic<int>& SleepCalls() {
        static std::atomic<int> calls{0};
        return calls;
    }
    static std::atomic<int>& TimedWaitCalls() {
        static std::atomic<int> calls{0};
        return calls;
    }
    static Win32::FARPROC& SavedSleep() {
        static Win32::FARPROC saved = nullptr;
        return saved;
    }
    static Win32::FARPROC& SavedWait() {
        static Win32::FARPROC saved = nullptr;
        return saved;
    }
    static void CountingSleep(Win32::DWORD milliseconds) {
        if (milliseconds != 0) ++SleepCalls();
        reinterpret_cast<decltype(&Win32::Sleep)>(SavedSleep())(milliseconds);
    }
    static Win32::DWORD CountingWait(Win32::HANDLE object, Win32::DWORD milliseconds) {
        if (milliseconds != 0 && milliseconds != Win32::INFINITE) ++TimedWaitCalls();
        return reinterpret_cast<decltype(&Win32::WaitForSingleObject)>(SavedWait())(object, milliseconds);
    }
};

} // namespace VaVorTest
