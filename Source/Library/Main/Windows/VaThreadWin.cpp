// Tracked locks and worker threads over the Windows function table.
#include "VaThreadWin.h"

#include "VaWinAPI.h"

#include <cstring>

namespace VaVor {

namespace {
// Wraps critical sections that record who last entered them, and threads that wait for a go-ahead
// before they work. A lock is initialised, then entered and left in pairs, then deleted. A new
// thread begins in ThreadStartThunk, suspends itself there, and calls the stored function after
// ResumeWorkerThread. It reads the function from the WORKER_THREAD itself, so that object must
// stay in place until then.
constexpr int OwnerPathMaxLength = static_cast<int>(sizeof(TRACKED_LOCK::OwnerPath)) - 1;
}

void InitTrackedLock(TRACKED_LOCK* lock) {
    WinApiPreamble();
    VA_WINAPI(InitializeCriticalSection)(&lock->Section);
    lock->OwnerPath[0] = '\0';
    // A null source goes with the empty path: the first enter with a real path differs from it and
    // copies, and one with a null path has nothing to change.
    lock->OwnerPathSource = nullptr;
    lock->OwnerLine = 0;
    lock->OwnerThreadId = 0;
}

int DeleteTrackedLock(TRACKED_LOCK* lock) {
    WinApiPreamble();
    VA_WINAPI(DeleteCriticalSection)(&lock->Section);
    return 0;
}

int EnterTrackedLock(TRACKED_LOCK* lock, const char* sourcePath, int line) {
    WinApiPreamble();
    const int threadId = static_cast<int>(VA_WINAPI(GetCurrentThreadId)());
    VA_WINAPI(EnterCriticalSection)(&lock->Section);
    // The owner fields are written only once the lock is held, and kept after leaving.
    // Callers pass their source file's constant path: the same pointer as last time needs no new copy.
    if (sourcePath != lock->OwnerPathSource) {
        // Stops at 511 characters, so a 600-character path keeps its first 511 and the terminator
        // lands on index 511, the last element. A null path gives an empty text.
        const std::size_t length = sourcePath ? strnlen(sourcePath, OwnerPathMaxLength) : 0;
        if (length > 0) std::memcpy(lock->OwnerPath, sourcePath, length);
        lock->OwnerPath[length] = '\0';
        lock->OwnerPathSource = sourcePath;
    }
    lock->OwnerLine = line;
    lock->OwnerThreadId = threadId;
    return 0;
}

void LeaveTrackedLock(TRACKED_LOCK* lock) {
    WinApiPreamble();
    VA_WINAPI(LeaveCriticalSection)(&lock->Section);
}

int CreateWorkerThread(WORKER_THREAD* thread, WorkerThreadFunction function, void* parameter) {
    WinApiPreamble();
    thread->Function = function;
    thread->Parameter = parameter;
    Win32::DWORD threadId = 0;
    auto createThread = VA_WINAPI(CreateThread);
    thread->ThreadHandle =
        createThread ? createThread(nullptr, 0, ThreadStartThunk, thread, 0, &threadId) : nullptr;
    // On failure the null handle makes the resume, priority and close functions do nothing to a
    // thread.
    if (!thread->ThreadHandle) {
        thread->ThreadId = 0;
        return -1;
    }
    thread->ThreadId = threadId;
    return 0;
}

Win32::DWORD ThreadStartThunk(void* parameter) {
    auto* thread = static_cast<WORKER_THREAD*>(parameter);
    if (!LoadedWinApi.Loaded) {
        LoadWinApiTable();
        if (!LoadedWinApi.Loaded) LoadWinApiTable();
    }
    // Wait, suspended, until the creator resumes this thread.
    SuspendThisThread();
    thread->Function(thread, thread->Parameter);
    return 0;
}

int ResumeWorkerThread(WORKER_THREAD* thread) {
    WinApiPreamble();
    if (!thread->ThreadHandle) return 0;
    // ResumeThread gives the suspend count from before the call, or -1 as a DWORD on failure. A
    // count of 1 returns 1; a count of 0 returns 0, as happens when the new thread has not yet
    // reached its own suspend.
    const Win32::DWORD previous = VA_WINAPI(ResumeThread)(thread->ThreadHandle);
    return previous != static_cast<Win32::DWORD>(-1) && previous > 0 ? 1 : 0;
}

void SuspendThisThread() {
    WinApiPreamble();
    VA_WINAPI(SuspendThread)(VA_WINAPI(GetCurrentThread)());
}

int SetWorkerThreadPriority(WORKER_THREAD* thread, int level) {
    WinApiPreamble();
    static const int Priorities[] = {Win32::THREAD_PRIORITY_LOWEST, Win32::THREAD_PRIORITY_BELOW_NORMAL,
                                     Win32::THREAD_PRIORITY_NORMAL, Win32::THREAD_PRIORITY_HIGHEST};
    // Level 2, for example, gives normal priority; a level outside 0 to 3 changes nothing.
    if (level < 0 || level > 3 || !thread->ThreadHandle) return 0;
    VA_WINAPI(SetThreadPriority)(thread->ThreadHandle, Priorities[level]);
    return 0;
}

void CloseWorkerThread(WORKER_THREAD* thread) {
    WinApiPreamble();
    if (thread->ThreadHandle) VA_WINAPI(CloseHandle)(thread->ThreadHandle);
    // Closing the handle does not stop the thread. The null makes a second close harmless and
    // IsWorkerThreadValid return 0.
    thread->ThreadHandle = nullptr;
}

int IsWorkerThreadValid(const WORKER_THREAD* thread) {
    return thread->ThreadHandle ? 1 : 0;
}

int GetThisThreadId() {
    WinApiPreamble();
    return static_cast<int>(VA_WINAPI(GetCurrentThreadId)());
}

void SleepMs(int milliseconds) {
    WinApiPreamble();
    // A negative wait would read as an endless one; it gives up the time slice instead.
    VA_WINAPI(Sleep)(milliseconds > 0 ? static_cast<Win32::DWORD>(milliseconds) : 0);
}

} // namespace VaVor
