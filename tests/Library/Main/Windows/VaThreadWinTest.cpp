/*
 * Checks the lock that remembers who entered it last, and the worker threads that suspend
 * themselves before running their function. The lock tests enter and leave in pairs and read the
 * owner record, including from a second thread that has to wait. The worker tests share one
 * pattern: start the thread, repeat the resume until it finds the thread suspended, wait for its
 * end, then close the record. The probe and the record live on the test's stack, so the thread
 * must have ended before the test returns.
 */
#include "Windows/VaThreadWin.h"

#include "Windows/VaWinAPI.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

using namespace VaVor;

TEST(VaTrackedLock, EnterRecordsPathLineAndThreadAndNestedEntersOverwriteThem) {
    TRACKED_LOCK lock;
    InitTrackedLock(&lock);
    EXPECT_STREQ(lock.OwnerPath, "");

    EXPECT_EQ(EnterTrackedLock(&lock, "Source\\Library\\Main\\VaHeap.cpp", 120), 0);
    EXPECT_STREQ(lock.OwnerPath, "Source\\Library\\Main\\VaHeap.cpp");
    EXPECT_EQ(lock.OwnerLine, 120);
    EXPECT_EQ(lock.OwnerThreadId, GetThisThreadId());

    // The macro records the line it is written on, so its call must stay on the line directly
    // after this one; anything put between them makes the expected number wrong.
    const int line = __LINE__ + 1;
    EXPECT_EQ(VA_ENTER_LOCK(&lock), 0); // re-entered without blocking
    EXPECT_STREQ(lock.OwnerPath, VA_FILE);
    EXPECT_EQ(lock.OwnerLine, line);
    // Two enters need two leaves before the lock is free.
    LeaveTrackedLock(&lock);
    LeaveTrackedLock(&lock);
    // The record names the last owner after leaving.
    EXPECT_EQ(lock.OwnerLine, line);
    EXPECT_EQ(DeleteTrackedLock(&lock), 0);
}

// The path is copied only when a different pointer comes; a lock set up again
// records its first path anew even when the pointer is the one it saw before.
TEST(VaTrackedLock, RecordFollowsThePathPointerAcrossReinitialisation) {
    static const char first[] = "Source\\Library\\Main\\VaMemory.cpp";
    static const char second[] = "Source\\Library\\Main\\VaHeap.cpp";
    TRACKED_LOCK lock;
    InitTrackedLock(&lock);
    // The order covers a changed path, a return to the earlier one, the same pointer twice, null
    // (recorded as empty text), and a path after null, which has to be copied again.
    for (const char* path : {first, second, first, first, static_cast<const char*>(nullptr), first}) {
        EnterTrackedLock(&lock, path, 5);
        EXPECT_STREQ(lock.OwnerPath, path ? path : "");
        LeaveTrackedLock(&lock);
    }
    // The last path entered was first. If setting up again cleared the text but kept the
    // remembered pointer, the next enter would skip the copy and leave the path empty.
    DeleteTrackedLock(&lock);
    InitTrackedLock(&lock);
    EXPECT_STREQ(lock.OwnerPath, "");
    EnterTrackedLock(&lock, first, 6);
    EXPECT_STREQ(lock.OwnerPath, first);
    LeaveTrackedLock(&lock);
    DeleteTrackedLock(&lock);
}

TEST(VaTrackedLock, LongPathsAreCutTo511Characters) {
    TRACKED_LOCK lock;
    InitTrackedLock(&lock);
    const std::string path(600, 'p');
    EnterTrackedLock(&lock, path.c_str(), 1);
    // 511 characters and the terminator make 512; the remaining 89 of the 600 are dropped.
    EXPECT_EQ(std::string(lock.OwnerPath), path.substr(0, 511));
    LeaveTrackedLock(&lock);
    DeleteTrackedLock(&lock);
}

TEST(VaTrackedLock, AnotherThreadWaitsUntilEveryEnterIsLeft) {
    TRACKED_LOCK lock;
    InitTrackedLock(&lock);
    EnterTrackedLock(&lock, "first", 1);
    // This second enter by the same thread means that one leave is not enough to let the other
    // thread in.
    EnterTrackedLock(&lock, "first", 2);
    std::atomic<bool> released{false};
    std::atomic<bool> sawRelease{false};
    int otherId = 0;
    std::thread other([&] {
        otherId = GetThisThreadId();
        EnterTrackedLock(&lock, "second", 3);
        // Read while holding the lock: it is true only if the thread got in after the flag was
        // set, which happens just before the last leave.
        sawRelease = released.load();
        LeaveTrackedLock(&lock);
    });
    // The pauses give the other thread time to reach its enter and, after the first leave, to get
    // in wrongly if the lock were already free.
    SleepMs(20);
    LeaveTrackedLock(&lock);
    SleepMs(20);
    // This must come before the last leave; otherwise the other thread could enter at once and
    // still read false.
    released = true;
    LeaveTrackedLock(&lock);
    // otherId is a plain int, so it may be read only after the join.
    other.join();
    EXPECT_TRUE(sawRelease.load());
    EXPECT_STREQ(lock.OwnerPath, "second");
    EXPECT_EQ(lock.OwnerThreadId, otherId);
    EXPECT_NE(otherId, GetThisThreadId());
    DeleteTrackedLock(&lock);
}

namespace {

// The counters are atomic because the test reads Runs while the worker may be live; SeenRecord is
// plain and is read only after the thread has ended.
struct WorkerProbe {
    std::atomic<int> Runs{0};
    std::atomic<int> ThreadId{0};
    WORKER_THREAD* SeenRecord = nullptr;
};

void ProbeFunction(WORKER_THREAD* thread, void* parameter) {
    auto* probe = static_cast<WorkerProbe*>(parameter);
    probe->SeenRecord = thread;
    probe->ThreadId = GetThisThreadId();
    // Counted last, so a run that shows in Runs has already stored its record and thread id.
    probe->Runs.fetch_add(1);
}

} // namespace

TEST(VaWorkerThread, RunsItsFunctionOnlyOnceResumeReportsASuspendedThread) {
    WorkerProbe probe;
    WORKER_THREAD thread{};
    ASSERT_EQ(CreateWorkerThread(&thread, ProbeFunction, &probe), 0);
    EXPECT_EQ(IsWorkerThreadValid(&thread), 1);
    EXPECT_GT(thread.ThreadId, 0u);

    // Until the thread has suspended itself, a resume finds nothing to do (0).
    int resumed;
    // A result of 0 means the thread has not reached its own suspension yet, so the resume had no
    // effect and is tried again. The function must not have run in the meantime.
    while ((resumed = ResumeWorkerThread(&thread)) == 0) {
        EXPECT_EQ(probe.Runs.load(), 0);
        SleepMs(1);
    }
    EXPECT_EQ(resumed, 1);
    ASSERT_EQ(Win32::WaitForSingleObject(thread.ThreadHandle, Win32::INFINITE), Win32::WAIT_OBJECT_0);
    EXPECT_EQ(probe.Runs.load(), 1);
    EXPECT_EQ(probe.SeenRecord, &thread);
    EXPECT_EQ(static_cast<Win32::DWORD>(probe.ThreadId.load()), thread.ThreadId);
    // The odd start value shows that the 0 checked below was really written by the call.
    Win32::DWORD code = 99;
    Win32::GetExitCodeThread(thread.ThreadHandle, &code);
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(ResumeWorkerThread(&thread), 0); // ended, not suspended

    CloseWorkerThread(&thread);
    EXPECT_EQ(IsWorkerThreadValid(&thread), 0);
    EXPECT_EQ(ResumeWorkerThread(&thread), 0);
}

TEST(VaWorkerThread, PriorityLevelsMapToThreadPriorities) {
    WorkerProbe probe;
    WORKER_THREAD thread{};
    ASSERT_EQ(CreateWorkerThread(&thread, ProbeFunction, &probe), 0);
    // Indexed by level, 0 to 3; the step from level 2 to 3 goes from normal straight to highest.
    const int expected[] = {Win32::THREAD_PRIORITY_LOWEST, Win32::THREAD_PRIORITY_BELOW_NORMAL,
                            Win32::THREAD_PRIORITY_NORMAL, Win32::THREAD_PRIORITY_HIGHEST};
    for (int level = 0; level < 4; ++level) {
        SetWorkerThreadPriority(&thread, level);
        EXPECT_EQ(Win32::GetThreadPriority(thread.ThreadHandle), expected[level]);
    }
    // Levels outside 0 to 3 are ignored, so the priority set by level 3 remains.
    SetWorkerThreadPriority(&thread, 4);
    SetWorkerThreadPriority(&thread, -1);
    EXPECT_EQ(Win32::GetThreadPriority(thread.ThreadHandle), Win32::THREAD_PRIORITY_HIGHEST);
    while (ResumeWorkerThread(&thread) == 0) SleepMs(1);
    Win32::WaitForSingleObject(thread.ThreadHandle, Win32::INFINITE);
    CloseWorkerThread(&thread);
}

TEST(VaWorkerThread, ThreadStartThunkLoadsTheTableWhenItIsEmpty) {
    UnloadWinApiTable();
    WorkerProbe probe;
    WORKER_THREAD thread{};
    // Filled in before the thread is created, because it starts at once (creation flags 0) and
    // reads the record.
    thread.Function = ProbeFunction;
    thread.Parameter = &probe;
    // Started straight through the platform, so that only the thunk can load the table.
    thread.ThreadHandle = Win32::CreateThread(nullptr, 0, ThreadStartThunk, &thread, 0, &thread.ThreadId);
    ASSERT_NE(thread.ThreadHandle, nullptr);
    while (Win32::ResumeThread(thread.ThreadHandle) == 0) Win32::Sleep(1);
    // ResumeThread returns the previous suspend count, so the loop above ended once the thread had
    // suspended itself and been released.
    Win32::WaitForSingleObject(thread.ThreadHandle, Win32::INFINITE);
    EXPECT_EQ(LoadedWinApi.Loaded, 1);
    EXPECT_EQ(probe.Runs.load(), 1);
    CloseWorkerThread(&thread);
}
