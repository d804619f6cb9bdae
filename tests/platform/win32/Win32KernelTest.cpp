/*
 * Tests the kernel side of the Win32 layer on a Linux host: threads, handles, waits, clocks, the
 * last error, memory and process exit. Thread tests pass a Counter or a plain variable from their
 * own stack to one of the small thread routines below, so they wait for the thread to end before
 * that storage goes out of scope. Where a thread must be held at a known point, the test sets a
 * manual-reset event as the counter's Gate before creating the thread, and signals it once the
 * checks are done. Other tests probe state with zero timeouts, which report whether an object is
 * signalled without blocking.
 */
#include "platform/win32/Win32.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace Win32;

namespace {

// Shared between a test and the threads it starts. Runs is atomic since several threads may count,
// while Gate is a plain handle and has to be set before the thread is created.
struct Counter {
    std::atomic<int> Runs{0};
    HANDLE Gate = nullptr; // waited on before counting, when set
};

DWORD CountAndReturn(LPVOID parameter) {
    auto* counter = static_cast<Counter*>(parameter);
    if (counter->Gate) WaitForSingleObject(counter->Gate, INFINITE);
    counter->Runs.fetch_add(1);
    // An arbitrary but distinctive value, so the exit code can be told from zero and from
    // STILL_ACTIVE.
    return 42;
}

// Has no return statement: the code 7 can reach the creator only through ExitThread, which doesn't
// come back.
DWORD EndThroughExitThread(LPVOID) {
    ExitThread(7);
}

// Blocks on its gate, then suspends itself, then counts.
DWORD SuspendSelfThenCount(LPVOID parameter) {
    auto* counter = static_cast<Counter*>(parameter);
    WaitForSingleObject(counter->Gate, INFINITE);
    SuspendThread(GetCurrentThread());
    counter->Runs.fetch_add(1);
    return 0;
}

// The times a thread of this process has given up the processor of its own accord.
long VoluntarySwitches(pid_t thread) {
    std::ifstream status("/proc/self/task/" + std::to_string(thread) + "/status");
    std::string line;
    // Matching at position 0 skips the nonvoluntary_ctxt_switches line, which contains the same
    // text further in. The label is 24 characters long, so substr(24) leaves the number, and stol
    // passes over the whitespace before it. The result is -1 if the thread has no status file.
    while (std::getline(status, line))
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
    return -1;
}

DWORD ReportOwnId(LPVOID parameter) {
    *static_cast<DWORD*>(parameter) = GetCurrentThreadId();
    return 0;
}

} // namespace

TEST(Win32Threads, SuspendedThreadRunsOnlyAfterResumeAndReportsItsExitCode) {
    Counter counter;
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, CountAndReturn, &counter, CREATE_SUSPENDED, &id);
    ASSERT_NE(thread, nullptr);
    EXPECT_GT(id, 0u);

    // The thread was created suspended, so this short wait has to run out with nothing counted.
    EXPECT_EQ(WaitForSingleObject(thread, 30), WAIT_TIMEOUT);
    EXPECT_EQ(counter.Runs.load(), 0);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, STILL_ACTIVE);

    // ResumeThread returns the suspend count from before the call, so 1 means that this call set
    // the thread going.
    EXPECT_EQ(ResumeThread(thread), 1u);
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(counter.Runs.load(), 1);
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 42u);
    // An ended thread stays signalled, and is not suspended.
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0);
    // Zero is the previous count, not a failure; a refused handle gives -1 instead.
    EXPECT_EQ(ResumeThread(thread), 0u);
    EXPECT_TRUE(CloseHandle(thread));
}

TEST(Win32Threads, ExitThreadEndsWithTheGivenCode) {
    HANDLE thread = CreateThread(nullptr, 64 * 1024, EndThroughExitThread, nullptr, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 7u);
    CloseHandle(thread);
}

TEST(Win32Threads, ResumeBeforeSelfSuspensionDoesNothingAndALaterOneWakesTheThread) {
    Counter counter;
    counter.Gate = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE thread = CreateThread(nullptr, 0, SuspendSelfThenCount, &counter, 0, nullptr);
    ASSERT_NE(thread, nullptr);

    EXPECT_EQ(ResumeThread(thread), 0u); // still waiting at its gate: nothing to resume
    SetEvent(counter.Gate);
    // The thread needs some time to get from the gate to its own suspension. Until then each
    // resume returns 0 and must not be saved up, or the later suspension would be cancelled and
    // the loop would never see a 1. The first nonzero result is the call that woke the thread.
    DWORD previous;
    while ((previous = ResumeThread(thread)) == 0) Sleep(1);
    EXPECT_EQ(previous, 1u);
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(counter.Runs.load(), 1);
    CloseHandle(thread);
    CloseHandle(counter.Gate);
}

// Only self-suspension is supported. The target is held at its gate so that it is certainly alive
// when the call is refused, which rules out a refusal because the thread had ended.
TEST(Win32Threads, SuspendingAnotherThreadIsRefused) {
    Counter counter;
    counter.Gate = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE thread = CreateThread(nullptr, 0, CountAndReturn, &counter, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    // Cleared first, so that the code read below must come from the refused call.
    SetLastError(0);
    EXPECT_EQ(SuspendThread(thread), static_cast<DWORD>(-1));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    SetEvent(counter.Gate);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    CloseHandle(counter.Gate);
}

TEST(Win32Threads, ThreadIdsAreSmallUniqueAndStablePerThread) {
    const DWORD mine = GetCurrentThreadId();
    EXPECT_GT(mine, 0u);
    EXPECT_EQ(GetCurrentThreadId(), mine);

    std::set<DWORD> ids{mine};
    // Sized up front, because the threads write through references to its elements and growth
    // would move them. Each thread has its own element, so no lock is needed, and the joins make
    // the values visible here.
    std::vector<DWORD> foreign(4);
    std::vector<std::thread> threads;
    // These threads don't come from CreateThread, yet they must get ids of their own from the same
    // numbering.
    for (DWORD& id : foreign) threads.emplace_back([&id] { id = GetCurrentThreadId(); });
    for (auto& t : threads) t.join();
    for (DWORD id : foreign) EXPECT_TRUE(ids.insert(id).second) << id;

    DWORD reported = 0, created = 0;
    HANDLE thread = CreateThread(nullptr, 0, ReportOwnId, &reported, 0, &created);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    // The id handed to the creator and the one the thread sees for itself must agree. Inserting it
    // in the set also shows that it repeats none of the ids of the threads that ended before.
    EXPECT_EQ(reported, created);
    EXPECT_TRUE(ids.insert(created).second);
}

TEST(Win32Threads, PriorityIsRecordedForValidLevelsOnly) {
    Counter counter;
    counter.Gate = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE thread = CreateThread(nullptr, 0, CountAndReturn, &counter, 0, nullptr);
    EXPECT_EQ(GetThreadPriority(thread), THREAD_PRIORITY_NORMAL);
    EXPECT_TRUE(SetThreadPriority(thread, THREAD_PRIORITY_LOWEST));
    EXPECT_EQ(GetThreadPriority(thread), THREAD_PRIORITY_LOWEST);
    // 5 is not one of the accepted levels; the refusal must leave the recorded LOWEST untouched.
    EXPECT_FALSE(SetThreadPriority(thread, 5));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(GetThreadPriority(thread), THREAD_PRIORITY_LOWEST);
    EXPECT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST));
    EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_HIGHEST);
    // The test runs on the runner's own thread, so the level is put back for the tests that
    // follow.
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL);
    SetEvent(counter.Gate);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    CloseHandle(counter.Gate);
}

// Each call must recognise a bad handle and fail with its own error value: FALSE, WAIT_FAILED or
// -1. The cases are a closed handle, an address that was never a handle, the two special values,
// and live handles of the wrong kind.
TEST(Win32Handles, StaleAndForeignHandlesAreRefused) {
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    ASSERT_TRUE(CloseHandle(event));
    EXPECT_FALSE(CloseHandle(event));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_FAILED);
    EXPECT_FALSE(SetEvent(event));

    int notAnObject = 0;
    EXPECT_FALSE(CloseHandle(&notAnObject));
    EXPECT_FALSE(CloseHandle(nullptr));
    EXPECT_FALSE(CloseHandle(INVALID_HANDLE_VALUE));
    EXPECT_EQ(ResumeThread(&notAnObject), static_cast<DWORD>(-1));

    // A handle of one kind is not accepted as another.
    HANDLE semaphore = CreateSemaphoreA(nullptr, 0, 1, nullptr);
    EXPECT_FALSE(SetEvent(semaphore));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    HGLOBAL block = GlobalAlloc(GMEM_FIXED, 4);
    EXPECT_EQ(WaitForSingleObject(block, 0), WAIT_FAILED);
    EXPECT_FALSE(CloseHandle(block)); // global blocks end through GlobalFree
    // The refused CloseHandle must not have consumed the block, so GlobalFree still succeeds,
    // which it reports with null.
    EXPECT_EQ(GlobalFree(block), nullptr);
    CloseHandle(semaphore);
}

TEST(Win32Sync, CriticalSectionIsReentrantAndExcludesOtherThreads) {
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    // Entered twice, so it takes two leaves before another thread can get in.
    EnterCriticalSection(&section);
    EnterCriticalSection(&section);

    std::atomic<bool> released{false};
    std::atomic<bool> sawRelease{false};
    std::thread other([&] {
        EnterCriticalSection(&section);
        // If the first leave let this thread in, it would read released as false during the second
        // sleep below. The flag is set before the last leave, so a correct entry always sees true.
        sawRelease = released.load();
        LeaveCriticalSection(&section);
    });
    Sleep(20);
    LeaveCriticalSection(&section); // still held once
    Sleep(20);
    released = true;
    LeaveCriticalSection(&section);
    other.join();
    EXPECT_TRUE(sawRelease.load());
    DeleteCriticalSection(&section);
}

TEST(Win32Sync, AutoResetEventWakesOneWaitManualResetStaysSignalled) {
    // Created signalled: the first wait succeeds and resets the event, so the second one times
    // out.
    HANDLE automatic = CreateEventA(nullptr, FALSE, TRUE, nullptr);
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);

    HANDLE manual = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
    SetEvent(manual);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    ResetEvent(manual);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
    CloseHandle(automatic);
    CloseHandle(manual);
}

TEST(Win32Sync, TimedWaitHonoursItsTimeoutAndWakesOnASignalFromAnotherThread) {
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForSingleObject(event, 40), WAIT_TIMEOUT);
    // Measured with the steady clock, which no change of the system time can shorten; a wait may
    // run longer than asked but not less.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(40));

    // The event stays signalled until a wait takes it, so the result is the same whether the
    // signal comes before or during the wait.
    std::thread setter([&] {
        Sleep(10);
        SetEvent(event);
    });
    EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
    setter.join();
    CloseHandle(event);
}

TEST(Win32Sync, WaitForMultipleObjectsAnyAndAll) {
    // Index 0 is manual-reset and index 1 auto-reset, so the later checks can tell which of them a
    // wait consumes.
    HANDLE events[2] = {CreateEventA(nullptr, TRUE, FALSE, nullptr),
                        CreateEventA(nullptr, FALSE, FALSE, nullptr)};
    EXPECT_EQ(WaitForMultipleObjects(2, events, FALSE, 0), WAIT_TIMEOUT);
    SetEvent(events[1]);
    EXPECT_EQ(WaitForMultipleObjects(2, events, TRUE, 0), WAIT_TIMEOUT); // one alone is not all
    // The index of the signalled object is added to WAIT_OBJECT_0. That this wait succeeds also
    // shows that the failed wait for all left the auto-reset event signalled.
    EXPECT_EQ(WaitForMultipleObjects(2, events, FALSE, 0), WAIT_OBJECT_0 + 1);
    // The auto-reset event was consumed by the wait for any.
    EXPECT_EQ(WaitForSingleObject(events[1], 0), WAIT_TIMEOUT);

    SetEvent(events[0]);
    SetEvent(events[1]);
    EXPECT_EQ(WaitForMultipleObjects(2, events, TRUE, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(events[0], 0), WAIT_OBJECT_0); // manual reset stays
    EXPECT_EQ(WaitForSingleObject(events[1], 0), WAIT_TIMEOUT);

    EXPECT_EQ(WaitForMultipleObjects(0, events, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // One more than the 64 objects a single wait accepts. The handles themselves are valid, so
    // only the count can be the reason for refusal.
    std::vector<HANDLE> tooMany(65, events[0]);
    EXPECT_EQ(WaitForMultipleObjects(65, tooMany.data(), FALSE, 0), WAIT_FAILED);
    CloseHandle(events[0]);
    CloseHandle(events[1]);
}

TEST(Win32Sync, AChangeWakesOnlyTheThreadsWaitingOnItsObject) {
    // One thread waits on an event, another sleeps suspended; changes of other objects (events
    // set, semaphores released, threads ending) must not wake either of them.
    HANDLE waited = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE other = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    // The maximum of 1000 lies well above the 200 releases below, so each of them really changes
    // the count.
    HANDLE semaphore = CreateSemaphoreA(nullptr, 0, 1000, nullptr);
    std::atomic<pid_t> waiterId{0}, sleeperId{0};
    std::thread waiter([&] {
        waiterId = gettid();
        EXPECT_EQ(WaitForSingleObject(waited, INFINITE), WAIT_OBJECT_0);
    });
    // Passes the thread's kernel id out before it suspends itself, since the /proc entry is found
    // by that id and not by the one CreateThread reports.
    struct Sleeper {
        std::atomic<pid_t>* Id;
        static DWORD Run(LPVOID parameter) {
            *static_cast<Sleeper*>(parameter)->Id = gettid();
            SuspendThread(GetCurrentThread());
            return 0;
        }
    } sleeper{&sleeperId};
    HANDLE sleeping = CreateThread(nullptr, 0, Sleeper::Run, &sleeper, 0, nullptr);
    ASSERT_NE(sleeping, nullptr);
    while (waiterId == 0 || sleeperId == 0) Sleep(1);
    Sleep(50); // both are blocked by now
    // The baseline is taken once both threads have blocked, so the switches they made on their way
    // there aren't counted.
    const long waiterBefore = VoluntarySwitches(waiterId), sleeperBefore = VoluntarySwitches(sleeperId);
    Counter counter;
    // Each round sets an event, releases a semaphore and ends a thread, at least 600 changes in
    // all. A thread woken by each kind of change would add hundreds of voluntary switches, far
    // over the 10 allowed below for stray ones.
    for (int i = 0; i < 200; ++i) {
        SetEvent(other);
        ReleaseSemaphore(semaphore, 1, nullptr);
        HANDLE brief = CreateThread(nullptr, 0, CountAndReturn, &counter, 0, nullptr);
        WaitForSingleObject(brief, INFINITE);
        CloseHandle(brief);
    }
    EXPECT_LT(VoluntarySwitches(waiterId) - waiterBefore, 10);
    EXPECT_LT(VoluntarySwitches(sleeperId) - sleeperBefore, 10);
    // Both threads have to be released and finished before the test returns, because they use its
    // local variables.
    SetEvent(waited);
    waiter.join();
    while (ResumeThread(sleeping) == 0) Sleep(1);
    EXPECT_EQ(WaitForSingleObject(sleeping, INFINITE), WAIT_OBJECT_0);
    for (HANDLE handle : {waited, other, semaphore, sleeping}) CloseHandle(handle);
}

TEST(Win32Sync, SemaphoreCountsAndRefusesReleasesPastItsMaximum) {
    // The initial count of 3 exceeds the maximum of 2, so nothing is created.
    EXPECT_EQ(CreateSemaphoreA(nullptr, 3, 2, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    HANDLE semaphore = CreateSemaphoreA(nullptr, 1, 2, nullptr);
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_TIMEOUT);
    LONG previous = -1;
    // The count goes from 1 to 0 with the first wait, then to 2 here, with 0 as the previous
    // value. One more release would make 3 and is refused as a whole, so exactly two waits succeed
    // afterwards.
    EXPECT_TRUE(ReleaseSemaphore(semaphore, 2, &previous));
    EXPECT_EQ(previous, 0);
    EXPECT_FALSE(ReleaseSemaphore(semaphore, 1, &previous));
    EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_TIMEOUT);
    CloseHandle(semaphore);
}

TEST(Win32Time, CountersAreMonotonicWithATenMegahertzFrequency) {
    LARGE_INTEGER frequency{}, first{}, second{};
    ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
    EXPECT_EQ(frequency.QuadPart, 10000000);
    ASSERT_TRUE(QueryPerformanceCounter(&first));
    const DWORD tickBefore = timeGetTime();
    Sleep(5);
    ASSERT_TRUE(QueryPerformanceCounter(&second));
    // At 10 MHz a millisecond is 10000 ticks, so a sleep of 5 ms must span at least 50000.
    EXPECT_GE(second.QuadPart - first.QuadPart, 5 * 10000);
    EXPECT_GE(timeGetTime() - tickBefore, 5u);
    // Both millisecond clocks count from the same start.
    EXPECT_LE(GetTickCount() - timeGetTime(), 1u);
    EXPECT_EQ(timeBeginPeriod(1), TIMERR_NOERROR);
    EXPECT_EQ(timeEndPeriod(1), TIMERR_NOERROR);
}

TEST(Win32Time, LocalTimeFieldsAreInRange) {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    EXPECT_GE(now.wYear, 2020);
    EXPECT_TRUE(now.wMonth >= 1 && now.wMonth <= 12);
    EXPECT_TRUE(now.wDay >= 1 && now.wDay <= 31);
    // Days of the week count from 0 for Sunday, so 6 is the highest.
    EXPECT_LE(now.wDayOfWeek, 6);
    EXPECT_LE(now.wHour, 23);
    EXPECT_LE(now.wMinute, 59);
    EXPECT_LE(now.wSecond, 59);
    EXPECT_LE(now.wMilliseconds, 999);
}

TEST(Win32LastError, IsKeptPerThread) {
    SetLastError(1234);
    DWORD seen = 0;
    std::thread other([&] {
        seen = GetLastError();
        SetLastError(99);
    });
    other.join();
    // A new thread starts with no error rather than its creator's 1234, and the 99 it sets must
    // not show up here.
    EXPECT_EQ(seen, 0u);
    EXPECT_EQ(GetLastError(), 1234u);
}

TEST(Win32Memory, VirtualAllocCommitsZeroedPagesAndReportsTheRoundedRegion) {
    const SIZE_T page = static_cast<SIZE_T>(sysconf(_SC_PAGESIZE));
    // 16 bytes over 1 MiB, so the size isn't a whole number of pages. With 4096-byte pages it
    // rounds up to 257 pages, or 1052672 bytes, which is the region size expected below.
    const SIZE_T wanted = 1048592; // the heap's smallest automatic piece
    auto* memory =
        static_cast<unsigned char*>(VirtualAlloc(nullptr, wanted, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    ASSERT_NE(memory, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(memory) % page, 0u);
    EXPECT_EQ(memory[0], 0);
    EXPECT_EQ(memory[wanted - 1], 0);
    memory[wanted - 1] = 0x5A;

    MEMORY_BASIC_INFORMATION info{};
    ASSERT_EQ(VirtualQuery(memory, &info, sizeof info), sizeof info);
    EXPECT_EQ(info.BaseAddress, memory);
    EXPECT_EQ(info.AllocationBase, memory);
    EXPECT_EQ(info.RegionSize, (wanted + page - 1) / page * page);
    EXPECT_EQ(info.State, MEM_COMMIT);
    EXPECT_EQ(info.Protect, PAGE_READWRITE);
    // From a page inside, the region runs to the same end.
    ASSERT_EQ(VirtualQuery(memory + page + 3, &info, sizeof info), sizeof info);
    // The queried address lies 3 bytes into the second page; BaseAddress rounds down to that page,
    // while the size shrinks by the one page skipped.
    EXPECT_EQ(info.BaseAddress, memory + page);
    EXPECT_EQ(info.RegionSize, (wanted + page - 1) / page * page - page);

    // MEM_RELEASE takes only the base address of the allocation together with a size of 0. Both
    // refused calls must leave the region intact for the proper release that follows.
    EXPECT_FALSE(VirtualFree(memory + page, 0, MEM_RELEASE));
    EXPECT_FALSE(VirtualFree(memory, wanted, MEM_RELEASE));
    EXPECT_TRUE(VirtualFree(memory, 0, MEM_RELEASE));
    ASSERT_EQ(VirtualQuery(memory, &info, sizeof info), sizeof info);
    EXPECT_EQ(info.State, MEM_FREE);
    EXPECT_FALSE(VirtualFree(memory, 0, MEM_RELEASE));
}

TEST(Win32Memory, VirtualAllocRefusesBadRequests) {
    EXPECT_EQ(VirtualAlloc(nullptr, 0, MEM_COMMIT, PAGE_READWRITE), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // Rounding SIZE_MAX up to whole pages would wrap around to a tiny size, so the request has to
    // fail rather than return a small block.
    EXPECT_EQ(VirtualAlloc(nullptr, SIZE_MAX, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
    MEMORY_BASIC_INFORMATION info{};
    // A buffer one byte too short for the structure yields 0, the count of bytes written.
    EXPECT_EQ(VirtualQuery(&info, &info, sizeof info - 1), 0u);
}

TEST(Win32Memory, GlobalBlocksLockUnlockAndReportTheirSize) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 10);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(GlobalSize(block), 10u);
    auto* bytes = static_cast<unsigned char*>(GlobalLock(block));
    ASSERT_NE(bytes, nullptr);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(bytes[i], 0);
    // A second lock returns the same address and raises the lock count to 2, which the two unlocks
    // below bring back to 0.
    EXPECT_EQ(GlobalLock(block), bytes);
    EXPECT_TRUE(GlobalUnlock(block));  // still locked once
    EXPECT_FALSE(GlobalUnlock(block)); // now unlocked
    // GlobalUnlock returns FALSE both on reaching zero locks and on failure; ERROR_SUCCESS is what
    // marks the first case.
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(GlobalFree(block), nullptr);
    EXPECT_EQ(GlobalSize(block), 0u);
    // GlobalFree signals failure by returning the handle it was given, here one already freed.
    EXPECT_EQ(GlobalFree(block), block);
    EXPECT_EQ(GlobalAlloc(GMEM_FIXED, SIZE_MAX), nullptr);
}

TEST(Win32Memory, MemoryStatusIsConsistent) {
    MEMORYSTATUS status{};
    GlobalMemoryStatus(&status);
    // The structure was zeroed, so the length must have been filled in by the call.
    EXPECT_EQ(status.dwLength, sizeof(MEMORYSTATUS));
    EXPECT_GT(status.dwTotalPhys, 0u);
    EXPECT_LE(status.dwAvailPhys, status.dwTotalPhys);
    EXPECT_LE(status.dwMemoryLoad, 100u);
    EXPECT_GE(status.dwTotalPageFile, status.dwTotalPhys);
}

TEST(Win32Process, ExitProcessEndsWithTheCode) {
    // The statement runs in a child process, so ending it leaves the test runner alive; the empty
    // pattern accepts whatever is printed to stderr.
    EXPECT_EXIT(ExitProcess(3), testing::ExitedWithCode(3), "");
}
