// Tracked locks (critical sections that remember their last owner) and worker
// threads that wait, suspended, until they are explicitly resumed.
#pragma once

#include "VaCommon.h"
#include "platform/win32/Win32.h"

namespace VaVor {

struct TRACKED_LOCK {
    Win32::CRITICAL_SECTION Section;
    char OwnerPath[512];         // source path of the last EnterTrackedLock, at most 511 characters
    const char* OwnerPathSource; // the pointer OwnerPath was last copied from
    int OwnerLine;
    int OwnerThreadId;
};

void InitTrackedLock(TRACKED_LOCK* lock);
int DeleteTrackedLock(TRACKED_LOCK* lock);
int EnterTrackedLock(TRACKED_LOCK* lock, const char* sourcePath, int line);
void LeaveTrackedLock(TRACKED_LOCK* lock);

struct WORKER_THREAD;
using WorkerThreadFunction = void (*)(WORKER_THREAD* thread, void* parameter);

struct WORKER_THREAD {
    WorkerThreadFunction Function;
    void* Parameter;
    Win32::HANDLE ThreadHandle; // null when there is no thread
    Win32::DWORD ThreadId;
};

int CreateWorkerThread(WORKER_THREAD* thread, WorkerThreadFunction function, void* parameter);
Win32::DWORD ThreadStartThunk(void* thread);
// 1 when the thread had been suspended (and now runs), else 0.
int ResumeWorkerThread(WORKER_THREAD* thread);
void SuspendThisThread();
int SetWorkerThreadPriority(WORKER_THREAD* thread, int level);
void CloseWorkerThread(WORKER_THREAD* thread);
int IsWorkerThreadValid(const WORKER_THREAD* thread);
int GetThisThreadId();
void SleepMs(int milliseconds);

} // namespace VaVor

#define VA_ENTER_LOCK(lock) ::VaVor::EnterTrackedLock((lock), VA_FILE, __LINE__)
