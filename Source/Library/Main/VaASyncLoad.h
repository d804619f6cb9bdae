// Asynchronous loading: loaders pack their parameters into a request and queue
// it; one of 32 worker threads runs it later. Work that must run on the main
// thread is handed over through a queue that the main thread serves, and an
// extra thread runs one chosen request at once when the main thread needs it.
// Loaders use this only while the library's switch (SetUseAsyncLoad) is on.
//
// A loader's asynchronous path: create the handle; measure the parameters with
// a null buffer; NewAsyncRequest; pack the parameters; store the worker
// function; then, holding the handle kind's lock, QueueAsyncRequest and
// IncResAsyncCount (handle, request->Index). Holding the lock across both keeps
// a fast worker from lowering the handle's count before it was raised. A failed
// queueing frees the request and deletes the handle. The worker unpacks, loads,
// stores its result in the handle's header and calls DecResAsyncCount.
#pragma once

#include "VaCommon.h"
#include "VaHandle.h"
#include "VaMemory.h"
#include "Windows/VaThreadWin.h"

namespace VaVor {

struct ASYNC_REQUEST;
using AsyncWorkerFunction = void (*)(ASYNC_REQUEST* request);

// The packed parameters follow the header; see AsyncRequestData.
struct ASYNC_REQUEST {
    int Index;     // slot in AsyncRequestTable
    int Running;   // a thread runs it
    int* DoneFlag; // set to 1 when the request is deleted; may be null
    int CreatedTick;
    AsyncWorkerFunction Function;
    int DataSize; // bytes of packed parameters
};

// The packed parameters of a request.
inline unsigned char* AsyncRequestData(ASYNC_REQUEST* request) {
    return reinterpret_cast<unsigned char*>(request + 1);
}

constexpr int AsyncRequestMax = 32768;
constexpr int AsyncWorkerCount = 32;
// The workers and then the extra thread.
constexpr int AsyncThreadTotal = AsyncWorkerCount + 1;
constexpr int AsyncExtraThread = AsyncWorkerCount;

struct ASYNC_REQUEST_TABLE {
    ASYNC_REQUEST* Requests[AsyncRequestMax];
    int PendingCount;
    int UsedLength; // one past the highest slot in use
    int ForcedFlag; // the extra thread is to run ForcedIndex
    int ForcedIndex;
};

struct ASYNC_THREAD {
    WORKER_THREAD Thread;
    int Ended;
    int Busy;    // running a request
    int Waiting; // its main-thread request is not yet served
    int Parked;  // sleeps inside a main-thread request
    int Sleeping;
    int SleepTick;
    ASYNC_REQUEST* Request;
};

struct MAINTHREAD_REQUEST;
using MainThreadFunction = int (*)(MAINTHREAD_REQUEST* request);

struct MAINTHREAD_REQUEST {
    MainThreadFunction Function;
    int ThreadIndex; // the asking loader thread
    int Result;
    void* Parameter; // free for the caller
};

struct MAINTHREAD_QUEUE {
    MAINTHREAD_REQUEST* Requests[AsyncThreadTotal];
    int Length;
    int ParkedCount;
};

extern ASYNC_REQUEST_TABLE AsyncRequestTable;
extern ASYNC_THREAD AsyncThreadTable[AsyncThreadTotal];
extern MAINTHREAD_QUEUE MainThreadQueue;
extern TRACKED_LOCK AsyncLoadLock;
extern int AsyncLoadInitialized;
extern int AsyncMainThreadId;
extern int AsyncEndFlag;
extern int AsyncWorkerTotal;  // workers created (32 once started)
extern int AsyncAllowedCount; // workers allowed to run at once
extern int AsyncRunningCount; // threads awake

int InitAsyncLoad(int mainThreadId);
int StartAsyncThreads(int processorCount);
int SetAsyncThreadCount(int count);
int StopAsyncThreads();
int EndAsyncLoad();

ASYNC_REQUEST* NewAsyncRequest(int parameterBytes);
int QueueAsyncRequest(ASYNC_REQUEST* request);
// 0; -1 for an empty slot; -2 when the request runs and onlyIfNotRunning is set.
int DeleteAsyncRequest(int index, int onlyIfNotRunning);
int GetAsyncRequestCount();
int FinishAsyncRequestNow(int index);
int RunOnMainThread(MAINTHREAD_REQUEST* request);
int ServeMainThreadRequests();
int WakeAsyncThreads(int extra);
int IsMainThread();

// Packing: with a null buffer only the offset advances (the measuring pass).
// A string or block too long for its 16-bit length fails with -1 and packs nothing.
int PackAsyncInt(void* buffer, int* offset, int value);
int PackAsyncInt64(void* buffer, int* offset, std::int64_t value);
int PackAsyncString(void* buffer, int* offset, const char16_t* text); // text in WideCharFormat
int PackAsyncBytes(void* buffer, int* offset, const void* data, int size);
int UnpackAsyncInt(const void* buffer, int* offset);
std::int64_t UnpackAsyncInt64(const void* buffer, int* offset);
// Points into the buffer; null for an empty string.
const char16_t* UnpackAsyncString(const void* buffer, int* offset);
// Points into the buffer; the block's size goes to *size when size is not null.
const void* UnpackAsyncBytes(const void* buffer, int* offset, int* size);

// Queues a request and counts it by each of the handles, holding their kind's lock, so that the
// worker cannot end the load before the handles counted it. -1 when it cannot be queued (the
// request is freed).
int QueueCountedRequest(TRACKED_LOCK* kindLock, ASYNC_REQUEST* request, const int* handles, int count);

// A loader's asynchronous path in one call: pack is called with a null buffer to measure, then to
// fill; the request is queued and counted by the handle under the kind's lock, so the worker cannot
// end the load before the handle counted it. -1 when it cannot be queued (the request is freed; the
// caller deletes the handle).
template <class Pack>
int QueuePackedRequest(TRACKED_LOCK* kindLock, int handle, AsyncWorkerFunction function, Pack pack) {
    int size = 0;
    if (pack(nullptr, &size) != 0) return -1;
    ASYNC_REQUEST* request = NewAsyncRequest(size);
    if (request == nullptr) return -1;
    int offset = 0;
    pack(AsyncRequestData(request), &offset);
    request->Function = function;
    return QueueCountedRequest(kindLock, request, &handle, 1);
}

} // namespace VaVor
