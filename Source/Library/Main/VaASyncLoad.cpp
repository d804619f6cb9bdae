// Asynchronous loading: the request table, the 32 worker threads and the extra
// thread, the main-thread request queue and the parameter packing.
#include "VaASyncLoad.h"

#include "VaBase.h"
#include "VaChar.h"
#include "VaLog.h"
#include "VaMemory.h"
#include "VaPendingServices.h"
#include "Windows/VaSystemWin.h"
#include "Windows/VaWinAPI.h"

#include <cstdint>

namespace VaVor {

ASYNC_REQUEST_TABLE AsyncRequestTable;
ASYNC_THREAD AsyncThreadTable[AsyncThreadTotal];
MAINTHREAD_QUEUE MainThreadQueue;
TRACKED_LOCK AsyncLoadLock;
int AsyncLoadInitialized = 0;
int AsyncMainThreadId = 0;
int AsyncEndFlag = 0;
int AsyncWorkerTotal = 0;
int AsyncAllowedCount = 0;
int AsyncRunningCount = 0;

namespace {

int WakeThreads(int extra, bool idleToo);

// Flags that other threads poll without the lock.
int LoadFlag(const int& flag) {
    return __atomic_load_n(&flag, __ATOMIC_ACQUIRE);
}
void StoreFlag(int& flag, int value) {
    __atomic_store_n(&flag, value, __ATOMIC_RELEASE);
}

// Milliseconds from tick a to tick b of the 31-bit millisecond clock.
int TickDistance(int from, int to) {
    return static_cast<int>((static_cast<std::uint32_t>(to) - static_cast<std::uint32_t>(from)) &
                            0x7FFFFFFFu);
}

// Suspends a loader thread until a wake resumes it.
void SleepLoaderThread(ASYNC_THREAD* self) {
    VA_ENTER_LOCK(&AsyncLoadLock);
    StoreFlag(self->Sleeping, 1);
    self->SleepTick = GetMsTick();
    --AsyncRunningCount;
    LeaveTrackedLock(&AsyncLoadLock);
    SuspendThisThread();
}

// The body of the 33 loader threads; the parameter is the thread's index.
void AsyncWorkerMain(WORKER_THREAD*, void* parameter) {
    const int index = static_cast<int>(reinterpret_cast<std::intptr_t>(parameter));
    ASYNC_THREAD* self = &AsyncThreadTable[index];
    const bool extra = index == AsyncExtraThread;
    while (!LoadFlag(AsyncEndFlag)) {
        const bool idle =
            extra ? !LoadFlag(AsyncRequestTable.ForcedFlag) : LoadFlag(AsyncRequestTable.PendingCount) == 0;
        if (idle) {
            SleepLoaderThread(self);
            continue;
        }

        VA_ENTER_LOCK(&AsyncLoadLock);
        ASYNC_REQUEST* request = nullptr;
        if (extra) {
            if (AsyncRequestTable.ForcedFlag) {
                request = AsyncRequestTable.Requests[AsyncRequestTable.ForcedIndex];
                // The forced request went away before this thread came to it.
                if (request == nullptr) StoreFlag(AsyncRequestTable.ForcedFlag, 0);
            }
        } else {
            for (int slot = 0; slot < AsyncRequestTable.UsedLength; ++slot) {
                ASYNC_REQUEST* candidate = AsyncRequestTable.Requests[slot];
                if (candidate == nullptr || candidate->Running) continue;
                // The oldest; on equal times the later slot.
                if (request == nullptr || candidate->CreatedTick <= request->CreatedTick) request = candidate;
            }
        }
        if (request == nullptr) {
            LeaveTrackedLock(&AsyncLoadLock);
            // Every pending request already runs, so another idle worker would
            // find nothing either: only threads holding a request are woken.
            if (!extra) WakeThreads(1, false);
            SleepLoaderThread(self);
            continue;
        }
        request->Running = 1;
        self->Busy = 1;
        self->Request = request;
        LeaveTrackedLock(&AsyncLoadLock);

        if (request->Function != nullptr) request->Function(request);

        VA_ENTER_LOCK(&AsyncLoadLock);
        DeleteAsyncRequest(request->Index, 0);
        self->Busy = 0;
        self->Request = nullptr;
        if (extra) StoreFlag(AsyncRequestTable.ForcedFlag, 0);
        LeaveTrackedLock(&AsyncLoadLock);
    }
    VA_ENTER_LOCK(&AsyncLoadLock);
    StoreFlag(self->Ended, 1);
    --AsyncRunningCount;
    LeaveTrackedLock(&AsyncLoadLock);
}

// Waits until a loader thread has ended, serving the main-thread requests
// meanwhile; then waits for the thread itself and closes it. The thread is
// resumed directly whenever it sleeps, so that its end does not depend on the
// running count. Between two services the wait is on the thread's end, at most
// 1 ms, so that a thread that ends is taken at once.
void EndLoaderThread(ASYNC_THREAD* thread) {
    WinApiPreamble();
    auto wait = VA_WINAPI(WaitForSingleObject);
    while (!LoadFlag(thread->Ended)) {
        ServeMainThreadRequests();
        VA_ENTER_LOCK(&AsyncLoadLock);
        if (thread->Sleeping && !thread->Waiting && ResumeWorkerThread(&thread->Thread)) {
            StoreFlag(thread->Sleeping, 0);
            if (thread->Parked) {
                thread->Parked = 0;
                --MainThreadQueue.ParkedCount;
            }
            ++AsyncRunningCount;
        }
        LeaveTrackedLock(&AsyncLoadLock);
        if (wait != nullptr)
            wait(thread->Thread.ThreadHandle, 1);
        else
            SleepMs(1);
    }
    // The thread still leaves the lock and returns after marking itself ended.
    if (wait != nullptr) wait(thread->Thread.ThreadHandle, 1000);
    CloseWorkerThread(&thread->Thread);
}

bool ThreadsStarted() {
    for (const ASYNC_THREAD& thread : AsyncThreadTable) {
        if (IsWorkerThreadValid(&thread.Thread)) return true;
    }
    return false;
}

// ---- Little-endian parameter packing ----

void WriteLe(void* buffer, int offset, std::uint64_t value, int bytes) {
    auto* out = static_cast<unsigned char*>(buffer) + offset;
    for (int i = 0; i < bytes; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

std::uint64_t ReadLe(const void* buffer, int offset, int bytes) {
    const auto* in = static_cast<const unsigned char*>(buffer) + offset;
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value |= static_cast<std::uint64_t>(in[i]) << (8 * i);
    return value;
}

// Packs a 16-bit length (counting itself) and the bytes. Entries are padded to
// an even size, so that every packed string starts on a 16-bit boundary.
int PackLengthBlock(void* buffer, int* offset, const void* data, int size) {
    if (size < 0 || size > 0xFFFF - 2) return -1;
    const int length = size + 2;
    if (buffer != nullptr) {
        WriteLe(buffer, *offset, static_cast<std::uint64_t>(length), 2);
        if (size > 0) CopyBytes(static_cast<unsigned char*>(buffer) + *offset + 2, data, size);
        if (length & 1) static_cast<unsigned char*>(buffer)[*offset + length] = 0;
    }
    *offset += length + (length & 1);
    return 0;
}

// The length of a packed block entry, and the offset advanced past it.
int UnpackLength(const void* buffer, int* offset) {
    int length = static_cast<int>(ReadLe(buffer, *offset, 2));
    if (length < 2) length = 2;
    *offset += length + (length & 1);
    return length;
}

// WakeAsyncThreads; without idleToo only threads that hold a request are
// chosen in the second step.
int WakeThreads(int extra, bool idleToo) {
    if (!AsyncLoadInitialized) return 0;
    VA_ENTER_LOCK(&AsyncLoadLock);
    // A thread whose main-thread request was served goes on first.
    for (ASYNC_THREAD& thread : AsyncThreadTable) {
        if (thread.Ended || !thread.Sleeping || !thread.Busy || !thread.Parked || thread.Waiting) continue;
        if (!IsWorkerThreadValid(&thread.Thread)) continue;
        if (ResumeWorkerThread(&thread.Thread)) {
            thread.Parked = 0;
            --MainThreadQueue.ParkedCount;
            StoreFlag(thread.Sleeping, 0);
            ++AsyncRunningCount;
            break;
        }
    }

    int lastChoice = -1;
    int tries = 0;
    while (AsyncRunningCount < AsyncAllowedCount + extra) {
        int busyChoice = -1;
        int idleChoice = -1;
        for (int index = 0; index < AsyncWorkerCount; ++index) {
            const ASYNC_THREAD& thread = AsyncThreadTable[index];
            if (thread.Ended || !thread.Sleeping || thread.Waiting) continue;
            if (!IsWorkerThreadValid(&thread.Thread)) continue;
            // The busy one with the oldest request, else the one asleep longest;
            // on equal times the lower index.
            if (thread.Busy && thread.Request != nullptr) {
                const ASYNC_REQUEST* best = busyChoice >= 0 ? AsyncThreadTable[busyChoice].Request : nullptr;
                if (best == nullptr || thread.Request->CreatedTick < best->CreatedTick) busyChoice = index;
            } else if (idleToo &&
                       (idleChoice < 0 || thread.SleepTick < AsyncThreadTable[idleChoice].SleepTick)) {
                idleChoice = index;
            }
        }
        const int choice = busyChoice >= 0 ? busyChoice : idleChoice;
        if (choice < 0) break;
        if (choice == lastChoice) {
            if (++tries > 3) break;
        } else {
            lastChoice = choice;
            tries = 1;
        }
        ASYNC_THREAD& thread = AsyncThreadTable[choice];
        if (ResumeWorkerThread(&thread.Thread)) {
            StoreFlag(thread.Sleeping, 0);
            if (thread.Parked) {
                thread.Parked = 0;
                --MainThreadQueue.ParkedCount;
            }
            ++AsyncRunningCount;
            break;
        }
    }
    LeaveTrackedLock(&AsyncLoadLock);
    return 0;
}

} // namespace

int InitAsyncLoad(int mainThreadId) {
    if (AsyncLoadInitialized) return -1;
    LogWriteUTF16(u"非同期読み込み処理の初期化...");
    AsyncMainThreadId = mainThreadId;
    FillBytes(&AsyncRequestTable, 0, sizeof AsyncRequestTable);
    FillBytes(AsyncThreadTable, 0, sizeof AsyncThreadTable);
    FillBytes(&MainThreadQueue, 0, sizeof MainThreadQueue);
    AsyncEndFlag = 0;
    AsyncRunningCount = 0;
    InitTrackedLock(&AsyncLoadLock);
    StoreFlag(AsyncLoadInitialized, 1);
    LogWriteUTF16(u"成功\n");
    return 0;
}

int StartAsyncThreads(int processorCount) {
    // Threads need the lock, and a second start would orphan the first threads.
    if (!AsyncLoadInitialized || ThreadsStarted()) return -1;
    AsyncWorkerTotal = AsyncWorkerCount;
    if (AsyncAllowedCount != 0) {
        AsyncAllowedCount = AsyncAllowedCount < 1 ? 1 : AsyncAllowedCount > 32 ? 32 : AsyncAllowedCount;
    } else {
        AsyncAllowedCount = processorCount - 1 < 1 ? 1 : processorCount - 1;
    }
    for (int index = 0; index < AsyncThreadTotal; ++index) {
        ASYNC_THREAD* thread = &AsyncThreadTable[index];
        VA_ENTER_LOCK(&AsyncLoadLock);
        FillBytes(thread, 0, sizeof *thread);
        thread->Sleeping = 1;
        thread->SleepTick = GetMsTick();
        LeaveTrackedLock(&AsyncLoadLock);
        if (CreateWorkerThread(&thread->Thread, AsyncWorkerMain,
                               reinterpret_cast<void*>(static_cast<std::intptr_t>(index))) != 0) {
            // The threads made so far are ended, so that none is left behind asleep.
            StopAsyncThreads();
            return -1;
        }
        SetWorkerThreadPriority(&thread->Thread, index == AsyncExtraThread ? 2 : 1);
    }
    SleepMs(16);
    return 0;
}

int SetAsyncThreadCount(int count) {
    if (!AsyncLoadInitialized) {
        AsyncAllowedCount = count;
        return 0;
    }
    VA_ENTER_LOCK(&AsyncLoadLock);
    AsyncAllowedCount = count < 1 ? 1 : count > 32 ? 32 : count;
    LeaveTrackedLock(&AsyncLoadLock);
    return 0;
}

int StopAsyncThreads() {
    if (!AsyncLoadInitialized) return 0;
    StoreFlag(AsyncEndFlag, 1);
    // Every sleeping thread is woken at once, so that the threads end together rather than one
    // after another behind each one's 1 ms waits; the loop below then finds most of them ended.
    VA_ENTER_LOCK(&AsyncLoadLock);
    for (ASYNC_THREAD& thread : AsyncThreadTable) {
        if (!IsWorkerThreadValid(&thread.Thread) || LoadFlag(thread.Ended) || !thread.Sleeping ||
            thread.Waiting)
            continue;
        if (!ResumeWorkerThread(&thread.Thread)) continue;
        StoreFlag(thread.Sleeping, 0);
        if (thread.Parked) {
            thread.Parked = 0;
            --MainThreadQueue.ParkedCount;
        }
        ++AsyncRunningCount;
    }
    LeaveTrackedLock(&AsyncLoadLock);
    for (int index = 0; index < AsyncWorkerCount; ++index) {
        ASYNC_THREAD* thread = &AsyncThreadTable[index];
        if (IsWorkerThreadValid(&thread->Thread)) EndLoaderThread(thread);
    }
    // The extra thread is ended too, so that no thread outlives the service.
    ASYNC_THREAD* extra = &AsyncThreadTable[AsyncExtraThread];
    if (IsWorkerThreadValid(&extra->Thread)) EndLoaderThread(extra);
    StoreFlag(AsyncEndFlag, 0);
    return 0;
}

int EndAsyncLoad() {
    if (!AsyncLoadInitialized) return -1;
    if (ThreadsStarted()) StopAsyncThreads();
    // Requests that never ran are released (their done flags are set).
    for (int index = 0; index < AsyncRequestMax; ++index) {
        if (AsyncRequestTable.Requests[index] != nullptr) DeleteAsyncRequest(index, 0);
    }
    DeleteTrackedLock(&AsyncLoadLock);
    StoreFlag(AsyncLoadInitialized, 0);
    AsyncMainThreadId = 0;
    return 0;
}

ASYNC_REQUEST* NewAsyncRequest(int parameterBytes) {
    void* memory = nullptr;
    if (parameterBytes >= 0) {
        memory = VA_MEMALLOC(sizeof(ASYNC_REQUEST) + static_cast<std::size_t>(parameterBytes));
    }
    if (memory == nullptr) {
        LogPrintfUTF16(u"非同期読み込みデータを格納するメモリ領域 %dByte の確保に失敗しました",
                       parameterBytes);
        return nullptr;
    }
    auto* request = static_cast<ASYNC_REQUEST*>(memory);
    FillBytes(request, 0, sizeof *request);
    request->Index = -1;
    request->DataSize = parameterBytes;
    return request;
}

int QueueAsyncRequest(ASYNC_REQUEST* request) {
    if (request == nullptr || !AsyncLoadInitialized) return -1;
    VA_ENTER_LOCK(&AsyncLoadLock);
    if (AsyncRequestTable.PendingCount >= AsyncRequestMax) {
        LeaveTrackedLock(&AsyncLoadLock);
        LogPrintfUTF16(u"非同期読み込みデータの数が許容量を越えました終了します");
        return -1;
    }
    int slot = AsyncRequestTable.UsedLength;
    if (slot >= AsyncRequestMax) {
        slot = 0;
        while (AsyncRequestTable.Requests[slot] != nullptr) ++slot;
    }
    request->Index = slot;
    request->Running = 0;
    request->DoneFlag = nullptr;
    request->CreatedTick = GetMsTick();
    AsyncRequestTable.Requests[slot] = request;
    if (slot == AsyncRequestTable.UsedLength) ++AsyncRequestTable.UsedLength;
    StoreFlag(AsyncRequestTable.PendingCount, AsyncRequestTable.PendingCount + 1);
    WakeAsyncThreads(0);
    LeaveTrackedLock(&AsyncLoadLock);
    return 0;
}

int DeleteAsyncRequest(int index, int onlyIfNotRunning) {
    if (!AsyncLoadInitialized || index < 0 || index >= AsyncRequestMax) return -1;
    VA_ENTER_LOCK(&AsyncLoadLock);
    ASYNC_REQUEST* request = AsyncRequestTable.Requests[index];
    if (request == nullptr) {
        LeaveTrackedLock(&AsyncLoadLock);
        return -1;
    }
    if (onlyIfNotRunning && request->Running) {
        LeaveTrackedLock(&AsyncLoadLock);
        return -2;
    }
    if (request->DoneFlag != nullptr) StoreFlag(*request->DoneFlag, 1);
    StoreFlag(AsyncRequestTable.PendingCount, AsyncRequestTable.PendingCount - 1);
    if (index == AsyncRequestTable.UsedLength - 1) {
        if (AsyncRequestTable.PendingCount == 0) {
            AsyncRequestTable.UsedLength = 0;
        } else {
            int length = index;
            while (length > 0 && AsyncRequestTable.Requests[length - 1] == nullptr) --length;
            AsyncRequestTable.UsedLength = length;
        }
    }
    MemFree(request);
    AsyncRequestTable.Requests[index] = nullptr;
    LeaveTrackedLock(&AsyncLoadLock);
    return 0;
}

int GetAsyncRequestCount() {
    if (!AsyncLoadInitialized) return 0;
    VA_ENTER_LOCK(&AsyncLoadLock);
    const int count = AsyncRequestTable.PendingCount;
    LeaveTrackedLock(&AsyncLoadLock);
    return count;
}

int FinishAsyncRequestNow(int index) {
    if (!AsyncLoadInitialized || !IsMainThread() || index < 0 || index >= AsyncRequestMax) return -1;
    VA_ENTER_LOCK(&AsyncLoadLock);
    ASYNC_REQUEST* request = AsyncRequestTable.Requests[index];
    if (request == nullptr) {
        LeaveTrackedLock(&AsyncLoadLock);
        return -1;
    }
    if (request->Running) {
        int done = 0;
        request->DoneFlag = &done;
        LeaveTrackedLock(&AsyncLoadLock);
        while (!LoadFlag(done)) {
            ServeMainThreadRequests();
            SleepMs(0);
        }
        return 0;
    }

    ASYNC_THREAD* extra = &AsyncThreadTable[AsyncExtraThread];
    // Without the extra thread, or while it runs another forced request (a
    // nested call from a main-thread request), nothing could run this one.
    if (!IsWorkerThreadValid(&extra->Thread) || extra->Ended || AsyncRequestTable.ForcedFlag) {
        LeaveTrackedLock(&AsyncLoadLock);
        return -1;
    }
    request->Running = 1;
    AsyncRequestTable.ForcedIndex = index;
    StoreFlag(AsyncRequestTable.ForcedFlag, 1);
    StoreFlag(extra->Sleeping, 0);
    ++AsyncRunningCount;
    LeaveTrackedLock(&AsyncLoadLock);
    while (!ResumeWorkerThread(&extra->Thread)) SleepMs(0);

    bool quit = false;
    while (LoadFlag(AsyncRequestTable.ForcedFlag)) {
        if (PumpMessagesCore() == -1) {
            quit = true;
            break;
        }
        ServeMainThreadRequests();
        SleepMs(1);
    }
    while (!quit && !LoadFlag(extra->Sleeping)) {
        if (PumpMessagesCore() == -1) break;
        ServeMainThreadRequests();
        SleepMs(1);
    }
    return 0;
}

int RunOnMainThread(MAINTHREAD_REQUEST* request) {
    if (!AsyncLoadInitialized || request == nullptr) return -1;
    VA_ENTER_LOCK(&AsyncLoadLock);
    const int threadId = GetThisThreadId();
    int index = -1;
    for (int i = 0; i < AsyncThreadTotal; ++i) {
        if (IsWorkerThreadValid(&AsyncThreadTable[i].Thread) &&
            static_cast<int>(AsyncThreadTable[i].Thread.ThreadId) == threadId) {
            index = i;
            break;
        }
    }
    if (index < 0 || MainThreadQueue.Length >= AsyncThreadTotal) {
        LogPrintfUTF16(u"非同期読み込みスレッド以外からメインスレッドへの処理依頼が行われました");
        LeaveTrackedLock(&AsyncLoadLock);
        return -1;
    }
    ASYNC_THREAD* self = &AsyncThreadTable[index];
    request->ThreadIndex = index;
    request->Result = 0;
    MainThreadQueue.Requests[MainThreadQueue.Length++] = request;
    self->Waiting = 1;
    WakeAsyncThreads(1);
    StoreFlag(self->Sleeping, 1);
    self->SleepTick = GetMsTick();
    --AsyncRunningCount;
    self->Parked = 1;
    ++MainThreadQueue.ParkedCount;
    LeaveTrackedLock(&AsyncLoadLock);
    SuspendThisThread();
    return request->Result;
}

int ServeMainThreadRequests() {
    if (!LoadFlag(AsyncLoadInitialized) || !IsMainThread()) return -1;
    VA_ENTER_LOCK(&AsyncLoadLock);
    if (MainThreadQueue.Length > 0) {
        const int start = GetMsTick();
        while (MainThreadQueue.Length > 0 && TickDistance(start, GetMsTick()) <= 2) {
            // Taken off the queue first, so that a nested service does not run it twice.
            MAINTHREAD_REQUEST* request = MainThreadQueue.Requests[0];
            for (int i = 1; i < MainThreadQueue.Length; ++i) {
                MainThreadQueue.Requests[i - 1] = MainThreadQueue.Requests[i];
            }
            MainThreadQueue.Requests[--MainThreadQueue.Length] = nullptr;
            // The work runs without the loader's lock: it may take a handle kind's
            // lock, which ranks before this one.
            LeaveTrackedLock(&AsyncLoadLock);
            const int result = request->Function(request);
            VA_ENTER_LOCK(&AsyncLoadLock);
            request->Result = result;
            AsyncThreadTable[request->ThreadIndex].Waiting = 0;
            WakeAsyncThreads(0);
        }
    }
    if (AsyncRequestTable.PendingCount > 0) {
        int target = AsyncAllowedCount - 1;
        if (target <= 0) target = 1;
        if (target > AsyncRequestTable.PendingCount) target = AsyncRequestTable.PendingCount;
        const int missing = target - AsyncRunningCount;
        for (int i = 0; i < missing; ++i) WakeAsyncThreads(0);
    }
    LeaveTrackedLock(&AsyncLoadLock);
    return 0;
}

int WakeAsyncThreads(int extra) {
    return WakeThreads(extra, true);
}

int IsMainThread() {
    return AsyncMainThreadId != 0 && GetThisThreadId() == AsyncMainThreadId ? 1 : 0;
}

int PackAsyncInt(void* buffer, int* offset, int value) {
    if (buffer != nullptr) WriteLe(buffer, *offset, static_cast<std::uint32_t>(value), 4);
    *offset += 4;
    return 0;
}

int PackAsyncInt64(void* buffer, int* offset, std::int64_t value) {
    if (buffer != nullptr) WriteLe(buffer, *offset, static_cast<std::uint64_t>(value), 8);
    *offset += 8;
    return 0;
}

int PackAsyncString(void* buffer, int* offset, const char16_t* text) {
    int bytes = 0;
    if (text != nullptr && text[0] != 0) {
        const int unit = GetEncodingUnitSize(GetWideCharFormat());
        if (unit <= 0) return -1;
        const auto* units = reinterpret_cast<const unsigned char*>(text);
        // Up to and with the terminating unit; longer texts than a 16-bit length holds fail.
        for (;;) {
            if (bytes > 0xFFFF) return -1;
            bool zero = true;
            for (int i = 0; i < unit; ++i) zero = zero && units[bytes + i] == 0;
            bytes += unit;
            if (zero) break;
        }
    }
    return PackLengthBlock(buffer, offset, text, bytes);
}

int PackAsyncBytes(void* buffer, int* offset, const void* data, int size) {
    if (size > 0 && data == nullptr) return -1;
    return PackLengthBlock(buffer, offset, data, size);
}

int UnpackAsyncInt(const void* buffer, int* offset) {
    const auto value = static_cast<std::uint32_t>(ReadLe(buffer, *offset, 4));
    *offset += 4;
    return static_cast<int>(value);
}

std::int64_t UnpackAsyncInt64(const void* buffer, int* offset) {
    const std::uint64_t value = ReadLe(buffer, *offset, 8);
    *offset += 8;
    return static_cast<std::int64_t>(value);
}

const char16_t* UnpackAsyncString(const void* buffer, int* offset) {
    const int start = *offset;
    const int length = UnpackLength(buffer, offset);
    if (length <= 2) return nullptr;
    return reinterpret_cast<const char16_t*>(static_cast<const unsigned char*>(buffer) + start + 2);
}

const void* UnpackAsyncBytes(const void* buffer, int* offset, int* size) {
    const int start = *offset;
    const int length = UnpackLength(buffer, offset);
    if (size != nullptr) *size = length - 2;
    return static_cast<const unsigned char*>(buffer) + start + 2;
}

int QueueCountedRequest(TRACKED_LOCK* kindLock, ASYNC_REQUEST* request, const int* handles, int count) {
    if (request == nullptr) return -1;
    VA_ENTER_LOCK(kindLock);
    if (QueueAsyncRequest(request) != 0) {
        LeaveTrackedLock(kindLock);
        MemFree(request);
        return -1;
    }
    for (int i = 0; i < count; ++i) IncResAsyncCount(handles[i], request->Index);
    LeaveTrackedLock(kindLock);
    return 0;
}

} // namespace VaVor
