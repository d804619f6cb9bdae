/*
 * Exercises the asynchronous loading service: packing parameters into a request, queueing it,
 * having a loader thread run it, handing work back to the main thread, and shutting down. Each
 * test starts with the service initialised on its own thread, which thereby becomes the main
 * thread, but with no loader threads. A test that wants requests to run calls StartAsyncThreads;
 * the others use the idle table to inspect requests that stay queued. Workers are plain functions,
 * so they report through a global pointer to the fixture's probe, whose gate can hold them in
 * mid-run. While it waits, the main thread must keep pumping, or work handed to it is not served.
 */
#include "VaASyncLoad.h"

#include "LogTestSupport.h"
#include "SleepCountTestSupport.h"
#include "VaHandle.h"
#include "VaMemory.h"
#include "VaPendingServices.h"
#include "Windows/VaSystemWin.h"
#include "Windows/VaThreadWin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

using namespace VaVor;

namespace {

// Also the index of this kind's manager in ResKindManagers, whose lock the tests take directly.
constexpr RESHANDLE_KIND LoadKind = 30;

// The tests cast what GetResRecord returns to this type, and SetUp registers its size for the
// kind.
struct LoadRecord {
    RESHANDLE_HEADER Header;
    int Value;
    int LoadedOnThread;
};

// What the test workers saw, shared with the main thread.
struct Probe {
    // The counters are atomic because loader threads change them while the main thread polls them.
    std::atomic<int> started{0};
    std::atomic<int> finished{0};
    std::atomic<int> gate{1}; // workers wait while it is 0
    std::atomic<int> threadId{0};
    std::mutex mutex;
    // Workers append under the mutex. The main thread reads it without the lock, which is sound
    // only once `finished` has reached the number of requests, since each worker appends before it
    // counts itself finished.
    std::vector<int> order;
};
// Request functions are plain function pointers and cannot capture the fixture, so they find its
// probe here. It must stay set until the loader has ended.
Probe* CurrentProbe = nullptr;

// A request's worker: notes its first parameter in the run order, waits for the gate.
void RecordingWorker(ASYNC_REQUEST* request) {
    int offset = 0;
    const int tag = UnpackAsyncInt(AsyncRequestData(request), &offset);
    // Stored before `started` is raised, so whoever sees the count also sees the thread's id.
    CurrentProbe->threadId = GetThisThreadId();
    ++CurrentProbe->started;
    while (!CurrentProbe->gate) SleepMs(1);
    {
        std::lock_guard lock(CurrentProbe->mutex);
        CurrentProbe->order.push_back(tag);
    }
    // Raised last: a test that sees this count may rely on the tag being in `order`.
    ++CurrentProbe->finished;
}

// A miniature loader in the shape every loader of the library follows: on the
// calling thread while asynchronous loading is off, through a request when on.
void LoadValueWorker(ASYNC_REQUEST* request) {
    // Reads the parameters in the order LoadValue packs them, handle first and then value; the
    // shared offset moves on with each read.
    int offset = 0;
    const unsigned char* data = AsyncRequestData(request);
    const RESHANDLE handle = UnpackAsyncInt(data, &offset);
    const int value = UnpackAsyncInt(data, &offset);
    auto* record = reinterpret_cast<LoadRecord*>(GetResRecord(handle));
    record->Value = value;
    record->LoadedOnThread = GetThisThreadId();
    record->Header.AsyncResult = 0;
    // Comes after every write to the record, because the drop of the count is what releases a
    // thread in WaitResAsync, which then reads the value.
    DecResAsyncCount(handle);
}

// Returns a handle at once in both modes. With loading switched on, the record is filled in later
// by LoadValueWorker, so a caller has to wait on the handle before reading it. Every failure path
// deletes the handle again and returns -1.
RESHANDLE LoadValue(int value) {
    const RESHANDLE handle = AddResHandle(LoadKind, 0, -1);
    if (handle < 0) return -1;
    if (!GetUseAsyncLoad()) {
        auto* record = reinterpret_cast<LoadRecord*>(GetResRecord(handle));
        record->Value = value;
        record->LoadedOnThread = GetThisThreadId();
        return handle;
    }
    // A null buffer makes the pack calls only add up sizes: two ints give 4 + 4 = 8 bytes. The
    // second pass must pack the same entries in the same order.
    int size = 0;
    PackAsyncInt(nullptr, &size, handle);
    PackAsyncInt(nullptr, &size, value);
    ASYNC_REQUEST* request = NewAsyncRequest(size);
    if (request == nullptr) {
        DeleteResHandle(handle);
        return -1;
    }
    int offset = 0;
    PackAsyncInt(AsyncRequestData(request), &offset, handle);
    PackAsyncInt(AsyncRequestData(request), &offset, value);
    request->Function = LoadValueWorker;
    RESHANDLE_MANAGER* manager = &ResKindManagers[LoadKind];
    // A worker may take the request as soon as it is queued. Holding the kind's lock across
    // queueing and counting makes the two a single step for anyone else who takes that lock, so
    // the handle is not seen with a queued load that is not yet counted.
    VA_ENTER_LOCK(&manager->Lock);
    if (QueueAsyncRequest(request) != 0) {
        // A refused request still belongs to the caller, so it is freed here. The lock is released
        // before the handle is deleted.
        LeaveTrackedLock(&manager->Lock);
        MemFree(request);
        DeleteResHandle(handle);
        return -1;
    }
    // The index is the slot that queueing gave the request, so it can be read only after
    // QueueAsyncRequest has succeeded.
    IncResAsyncCount(handle, request->Index);
    LeaveTrackedLock(&manager->Lock);
    return handle;
}

// Queues a recording request with the given tag; returns it (still owned by the table).
ASYNC_REQUEST* QueueTagged(int tag) {
    int size = 0;
    PackAsyncInt(nullptr, &size, tag);
    ASYNC_REQUEST* request = NewAsyncRequest(size);
    int offset = 0;
    PackAsyncInt(AsyncRequestData(request), &offset, tag);
    request->Function = RecordingWorker;
    // EXPECT and not ASSERT, since a fatal assertion can be used only in a function returning
    // void.
    EXPECT_EQ(QueueAsyncRequest(request), 0);
    return request;
}

// Serves the main thread's side until the condition holds (at most about 10 s).
template <typename Condition> bool ServeUntil(Condition condition) {
    // The condition is tested before the first pump, so one that already holds returns without
    // serving anything.
    for (int i = 0; i < 10000; ++i) {
        if (condition()) return true;
        PumpMessagesCore();
        SleepMs(1);
    }
    // One more look, for a condition met during the last sleep.
    return condition();
}

// The service initialised on this (the main) thread, with a fresh log and the loading kind.
class VaASyncLoad : public testing::Test {
protected:
    void SetUp() override {
        // A global that outlives the test; a count set by one test would otherwise carry over into
        // the next.
        AsyncAllowedCount = 0;
        CurrentProbe = &probe_;
        ASSERT_EQ(InitAsyncLoad(GetThisThreadId()), 0);
        ASSERT_EQ(RegisterResKind(LoadKind, sizeof(LoadRecord), 256, nullptr, nullptr, nullptr, u"Load"), 0);
    }
    void TearDown() override {
        // Opened first, so that a worker still held by a test that failed early can finish and the
        // ending does not wait on it forever.
        probe_.gate = 1;
        UnregisterResKind(LoadKind);
        // Some tests end the service themselves, and a second ending returns -1.
        if (AsyncLoadInitialized) {
            EXPECT_EQ(EndAsyncLoad(), 0);
        }
        SetUseAsyncLoad(0);
        AsyncAllowedCount = 0;
        CurrentProbe = nullptr;
    }

    // A member, so it is in place before SetUp runs and the log receives the initialisation
    // messages.
    VaVorTest::ScopedLogDirectory log_;
    Probe probe_;
};

TEST_F(VaASyncLoad, InitialisationLogsOnceAndRefusesASecondStart) {
    EXPECT_NE(log_.ReadLog().find("非同期読み込み処理の初期化...成功"), std::string::npos);
    EXPECT_EQ(InitAsyncLoad(GetThisThreadId()), -1);
    EXPECT_EQ(IsMainThread(), 1);
    // Starts at a value the thread is not expected to give, so 0 afterwards shows that the thread
    // did answer.
    int otherIsMain = -1;
    std::thread([&] { otherIsMain = IsMainThread(); }).join();
    EXPECT_EQ(otherIsMain, 0);
    EXPECT_EQ(EndAsyncLoad(), 0);
    EXPECT_EQ(EndAsyncLoad(), -1);
    // After the ending, even the thread that initialised the service no longer counts as the main
    // one.
    EXPECT_EQ(IsMainThread(), 0);
    EXPECT_EQ(ServeMainThreadRequests(), -1);
}

TEST_F(VaASyncLoad, PackedParametersMeasureThenWriteThenReadBack) {
    const unsigned char block[3] = {0xA1, 0xB2, 0xC3};
    auto pack = [&](void* buffer) {
        int offset = 0;
        PackAsyncInt(buffer, &offset, -123456);
        PackAsyncBytes(buffer, &offset, block, 3); // odd size: the next entry stays 16-bit aligned
        PackAsyncString(buffer, &offset, u"ファイル.png");
        PackAsyncString(buffer, &offset, u"");
        PackAsyncString(buffer, &offset, nullptr);
        PackAsyncInt64(buffer, &offset, -0x123456789ABLL);
        return offset;
    };
    const int size = pack(nullptr);
    // The int takes 4; the block 2 for its length, 3 bytes and 1 of padding; the string 2 and then
    // 9 UTF-16 units with the terminator, 18 bytes; the empty and the null string 2 each; the
    // 64-bit value 8. That makes 42.
    EXPECT_EQ(size, 4 + 6 + (2 + 18) + 2 + 2 + 8);
    // The eight extra bytes of 0xEE show a write past the measured size.
    std::vector<unsigned char> buffer(static_cast<std::size_t>(size) + 8, 0xEE);
    EXPECT_EQ(pack(buffer.data()), size);
    // -123456 is 0xFFFE1DC0, whose lowest byte comes first.
    EXPECT_EQ(buffer[0], 0xC0); // little-endian
    EXPECT_EQ(buffer[static_cast<std::size_t>(size)], 0xEE);

    int offset = 0;
    EXPECT_EQ(UnpackAsyncInt(buffer.data(), &offset), -123456);
    int blockSize = 0;
    const void* data = UnpackAsyncBytes(buffer.data(), &offset, &blockSize);
    EXPECT_EQ(blockSize, 3);
    EXPECT_EQ(std::memcmp(data, block, 3), 0);
    const char16_t* text = UnpackAsyncString(buffer.data(), &offset);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(text) % 2, 0u);
    char16_t copy[16] = {};
    std::memcpy(copy, text, 18);
    EXPECT_EQ(std::u16string(copy), u"ファイル.png");
    // The empty string and the null one both read back as null; packing does not keep them apart.
    EXPECT_EQ(UnpackAsyncString(buffer.data(), &offset), nullptr);
    EXPECT_EQ(UnpackAsyncString(buffer.data(), &offset), nullptr);
    EXPECT_EQ(UnpackAsyncInt64(buffer.data(), &offset), -0x123456789ABLL);
    EXPECT_EQ(offset, size);
}

TEST_F(VaASyncLoad, BlocksTooLongForTheirLengthFieldAreRefused) {
    std::vector<unsigned char> big(70000, 1);
    std::u16string longText(40000, u'a');
    int offset = 0;
    // 65533 bytes and the 2-byte length make 65535, the most 16 bits can express; padding to an
    // even size then moves the offset to 65536. One byte more is refused.
    EXPECT_EQ(PackAsyncBytes(nullptr, &offset, big.data(), 65533), 0);
    EXPECT_EQ(offset, 65536);
    offset = 0;
    EXPECT_EQ(PackAsyncBytes(nullptr, &offset, big.data(), 65534), -1);
    EXPECT_EQ(PackAsyncString(nullptr, &offset, longText.c_str()), -1);
    EXPECT_EQ(PackAsyncBytes(nullptr, &offset, nullptr, 4), -1);
    // A refused entry leaves the offset where it was.
    EXPECT_EQ(offset, 0);
}

TEST_F(VaASyncLoad, RequestTableTracksPendingCountAndUsedLength) {
    int done[3] = {};
    ASYNC_REQUEST* requests[3];
    for (int i = 0; i < 3; ++i) {
        requests[i] = QueueTagged(i);
        EXPECT_EQ(requests[i]->Index, i);
        // Setting the flag after queueing is fine here only because no loader thread has been
        // started.
        requests[i]->DoneFlag = &done[i];
    }
    EXPECT_EQ(GetAsyncRequestCount(), 3);
    EXPECT_EQ(AsyncRequestTable.UsedLength, 3);

    // Marked as running by hand: deletion then answers -2 and leaves the slot, the count and the
    // done flag alone.
    requests[0]->Running = 1;
    EXPECT_EQ(DeleteAsyncRequest(0, 1), -2);
    EXPECT_EQ(GetAsyncRequestCount(), 3);
    EXPECT_EQ(done[0], 0);
    requests[0]->Running = 0;

    ASSERT_EQ(DeleteAsyncRequest(1, 1), 0);
    EXPECT_EQ(done[1], 1);
    // Slot 1 is now a hole, but slot 2 is still occupied, so the used length stays at 3.
    EXPECT_EQ(AsyncRequestTable.UsedLength, 3);
    ASSERT_EQ(DeleteAsyncRequest(2, 0), 0);
    EXPECT_EQ(AsyncRequestTable.UsedLength, 1); // one past the highest occupied slot below
    EXPECT_EQ(DeleteAsyncRequest(2, 0), -1);
    EXPECT_EQ(DeleteAsyncRequest(-1, 0), -1);
    EXPECT_EQ(DeleteAsyncRequest(AsyncRequestMax, 0), -1);
    ASSERT_EQ(DeleteAsyncRequest(0, 0), 0);
    EXPECT_EQ(AsyncRequestTable.UsedLength, 0);
    EXPECT_EQ(GetAsyncRequestCount(), 0);
}

TEST_F(VaASyncLoad, FullTableAndFailedAllocationAreRefusedWithTheirMessages) {
    ASYNC_REQUEST* request = NewAsyncRequest(4);
    ASSERT_NE(request, nullptr);
    // Forging the count reaches the limit without filling the table. It is put back at once so
    // that the ending does not see it.
    AsyncRequestTable.PendingCount = AsyncRequestMax;
    EXPECT_EQ(QueueAsyncRequest(request), -1);
    AsyncRequestTable.PendingCount = 0;
    EXPECT_EQ(AsyncRequestTable.UsedLength, 0);
    MemFree(request);
    EXPECT_EQ(NewAsyncRequest(-5), nullptr);
    const std::string text = log_.ReadLog();
    EXPECT_NE(text.find("非同期読み込みデータの数が許容量を越えました終了します"), std::string::npos);
    EXPECT_NE(text.find("非同期読み込みデータを格納するメモリ領域 -5Byte の確保に失敗しました"),
              std::string::npos);
}

TEST_F(VaASyncLoad, DeletingAHandleWhoseRequestHasNotStartedCancelsIt) {
    const RESHANDLE handle = AddResHandle(LoadKind, 0, -1);
    ASYNC_REQUEST* request = QueueTagged(1);
    int done = 0;
    request->DoneFlag = &done;
    // Ties the queued request to the handle, which lets DeleteResHandle find and cancel it. With
    // no threads started, the request cannot have begun.
    ASSERT_EQ(IncResAsyncCount(handle, request->Index), 0);
    EXPECT_EQ(DeleteResHandle(handle), 0);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(GetAsyncRequestCount(), 0);
    EXPECT_EQ(GetResRecord(handle), nullptr);
    EXPECT_EQ(probe_.started, 0);
}

TEST_F(VaASyncLoad, ThreadCountIsClampedOnceInitialised) {
    SetAsyncThreadCount(100);
    EXPECT_EQ(AsyncAllowedCount, 32);
    SetAsyncThreadCount(0);
    EXPECT_EQ(AsyncAllowedCount, 1);
    ASSERT_EQ(EndAsyncLoad(), 0);
    SetAsyncThreadCount(100); // before initialisation: kept as given
    EXPECT_EQ(AsyncAllowedCount, 100);
}

TEST_F(VaASyncLoad, ThreadsStartAsleepAndEndCleanly) {
    ASSERT_EQ(StartAsyncThreads(4), 0);
    // All 32 workers exist although 4 was asked for; the argument shows up in the allowed count,
    // which becomes 3 here.
    EXPECT_EQ(AsyncWorkerTotal, 32);
    EXPECT_EQ(AsyncAllowedCount, 3);
    EXPECT_EQ(AsyncRunningCount, 0);
    for (const ASYNC_THREAD& thread : AsyncThreadTable) {
        EXPECT_EQ(IsWorkerThreadValid(&thread.Thread), 1);
        EXPECT_EQ(thread.Sleeping, 1);
        EXPECT_EQ(thread.Busy, 0);
    }
    for (int i = 0; i < 10; ++i) PumpMessagesCore(); // nothing pending: nothing wakes
    EXPECT_EQ(AsyncRunningCount, 0);
    EXPECT_EQ(StartAsyncThreads(4), -1);
    ASSERT_EQ(StopAsyncThreads(), 0);
    for (const ASYNC_THREAD& thread : AsyncThreadTable) {
        EXPECT_EQ(thread.Ended, 1);
        EXPECT_EQ(IsWorkerThreadValid(&thread.Thread), 0);
    }
    EXPECT_EQ(AsyncEndFlag, 0);
}

TEST_F(VaASyncLoad, EndingWaitsForEachThreadsEndInsteadOfSleeping) {
    VaVorTest::ScopedSleepCount count;
    ASSERT_EQ(StartAsyncThreads(4), 0);
    // A worker parked inside a main-thread request ends only after the ending has served it.
    static std::atomic<int> served{0};
    // Static because the request's function may not capture, and reset because a static keeps its
    // value if the test is repeated in one process.
    served = 0;
    ASYNC_REQUEST* request = NewAsyncRequest(0);
    request->Function = [](ASYNC_REQUEST*) {
        // Lives on the worker's stack, which is enough because RunOnMainThread returns only with
        // the result.
        MAINTHREAD_REQUEST work{};
        work.Function = [](MAINTHREAD_REQUEST*) { return ++served; };
        RunOnMainThread(&work);
    };
    ASSERT_EQ(QueueAsyncRequest(request), 0);
    // ServeUntil would not do: its pumping could serve the parked request before StopAsyncThreads
    // gets the chance to.
    ASSERT_TRUE(VaVorTest::ScopedSleepCount::YieldUntil([] {
        VA_ENTER_LOCK(&AsyncLoadLock);
        const int parked = MainThreadQueue.ParkedCount;
        LeaveTrackedLock(&AsyncLoadLock);
        return parked == 1;
    }));
    // Taken once the worker is parked, so the comparison below covers the ending alone.
    const int sleepsBefore = count.Sleeps();
    ASSERT_EQ(StopAsyncThreads(), 0);
    EXPECT_EQ(served, 1);
    for (const ASYNC_THREAD& thread : AsyncThreadTable) EXPECT_EQ(IsWorkerThreadValid(&thread.Thread), 0);
    // Between two services the ending waits on the thread itself, so that it goes on as soon as
    // the thread has ended rather than after a sleep.
    EXPECT_EQ(count.Sleeps(), sleepsBefore);
    EXPECT_GT(count.TimedWaits(), 0);
}

TEST_F(VaASyncLoad, LoadsRunInPlaceWhileSwitchedOffAndOnALoaderWhenSwitchedOn) {
    ASSERT_EQ(StartAsyncThreads(4), 0);
    EXPECT_EQ(GetUseAsyncLoad(), 0); // off unless a caller turns it on

    const RESHANDLE inPlace = LoadValue(11);
    ASSERT_GE(inPlace, 0);
    EXPECT_EQ(GetAsyncRequestCount(), 0);
    EXPECT_EQ(GetResAsyncState(inPlace), 0);
    EXPECT_EQ(reinterpret_cast<LoadRecord*>(GetResRecord(inPlace))->LoadedOnThread, GetThisThreadId());

    SetUseAsyncLoad(1);
    std::vector<RESHANDLE> handles;
    for (int i = 0; i < 20; ++i) handles.push_back(LoadValue(100 + i));
    for (int i = 0; i < 20; ++i) {
        ASSERT_GE(handles[i], 0);
        ASSERT_EQ(WaitResAsync(handles[i]), 0);
        const auto* record = reinterpret_cast<LoadRecord*>(GetResRecord(handles[i]));
        EXPECT_EQ(record->Value, 100 + i);
        EXPECT_NE(record->LoadedOnThread, GetThisThreadId());
    }
    // A handle's wait ends inside the worker, at DecResAsyncCount, while the request leaves the
    // table only after the worker has returned. The table can therefore empty slightly later.
    EXPECT_TRUE(ServeUntil([] { return GetAsyncRequestCount() == 0; }));
}

TEST_F(VaASyncLoad, AnIdleWorkerTakesTheLaterOfTwoRequestsMadeInTheSameMillisecond) {
    ASYNC_REQUEST* first = QueueTagged(1);
    ASYNC_REQUEST* second = QueueTagged(2);
    // The two ticks could differ by chance; making them equal forces the tie under test.
    second->CreatedTick = first->CreatedTick;
    SetAsyncThreadCount(1); // one worker at a time: the order is the choice
    ASSERT_EQ(StartAsyncThreads(8), 0);
    ASSERT_TRUE(ServeUntil([&] { return probe_.finished == 2; }));
    EXPECT_EQ(probe_.order, (std::vector<int>{2, 1}));
}

TEST_F(VaASyncLoad, DeletingAHandleWhoseRequestRunsWaitsForTheLoad) {
    ASSERT_EQ(StartAsyncThreads(4), 0);
    probe_.gate = 0;
    const RESHANDLE handle = AddResHandle(LoadKind, 0, -1);
    int size = 0;
    PackAsyncInt(nullptr, &size, 0);
    // The measured size covers the tag only; the 4 added bytes hold the handle.
    ASYNC_REQUEST* request = NewAsyncRequest(size + 4);
    int offset = 0;
    PackAsyncInt(AsyncRequestData(request), &offset, 5);
    PackAsyncInt(AsyncRequestData(request), &offset, handle);
    request->Function = [](ASYNC_REQUEST* r) {
        // The tag is at offset 0 and the handle at 4. The count drops only after RecordingWorker
        // has returned, so once the deletion's wait is over, `finished` is already 1.
        RecordingWorker(r);
        int at = 4;
        DecResAsyncCount(UnpackAsyncInt(AsyncRequestData(r), &at));
    };
    {
        VA_ENTER_LOCK(&ResKindManagers[LoadKind].Lock);
        ASSERT_EQ(QueueAsyncRequest(request), 0);
        IncResAsyncCount(handle, request->Index);
        LeaveTrackedLock(&ResKindManagers[LoadKind].Lock);
    }
    ASSERT_TRUE(ServeUntil([&] { return probe_.started == 1; }));
    // The main thread blocks in DeleteResHandle, so another thread has to open the gate.
    std::thread opener([&] {
        SleepMs(30);
        probe_.gate = 1;
    });
    EXPECT_EQ(DeleteResHandle(handle), 0);
    EXPECT_EQ(probe_.finished, 1);
    EXPECT_EQ(GetResRecord(handle), nullptr);
    opener.join();
}

TEST_F(VaASyncLoad, FinishNowRunsAnUnstartedRequestOnTheExtraThread) {
    ASYNC_REQUEST* request = QueueTagged(7);
    // The request is freed once it has run: its index is kept first.
    const int index = request->Index;
    ASSERT_EQ(StartAsyncThreads(4), 0);
    ASSERT_EQ(FinishAsyncRequestNow(index), 0);
    EXPECT_EQ(probe_.finished, 1);
    // The extra thread is an entry of the same table, told apart by its index.
    EXPECT_EQ(probe_.threadId, static_cast<int>(AsyncThreadTable[AsyncExtraThread].Thread.ThreadId));
    EXPECT_EQ(AsyncRequestTable.ForcedFlag, 0);
    EXPECT_EQ(AsyncThreadTable[AsyncExtraThread].Sleeping, 1);
    EXPECT_EQ(GetAsyncRequestCount(), 0);
    EXPECT_EQ(FinishAsyncRequestNow(index), -1); // the slot is empty now
}

TEST_F(VaASyncLoad, FinishNowWaitsForARequestThatAlreadyRuns) {
    ASSERT_EQ(StartAsyncThreads(4), 0);
    probe_.gate = 0;
    ASYNC_REQUEST* request = QueueTagged(3);
    // Kept while the gate still holds the worker, because the request is freed after it has run.
    const int index = request->Index;
    ASSERT_TRUE(ServeUntil([&] { return probe_.started == 1; }));
    std::thread opener([&] {
        SleepMs(30);
        probe_.gate = 1;
    });
    EXPECT_EQ(FinishAsyncRequestNow(index), 0);
    EXPECT_EQ(probe_.finished, 1);
    EXPECT_EQ(GetAsyncRequestCount(), 0);
    opener.join();
    int result = 0;
    std::thread([&] { result = FinishAsyncRequestNow(0); }).join();
    EXPECT_EQ(result, -1); // only the main thread may ask
}

TEST_F(VaASyncLoad, ALoaderThreadHandsWorkToTheMainThreadAndGetsItsResult) {
    ASSERT_EQ(StartAsyncThreads(4), 0);
    static std::atomic<int> mainSide{0};
    static std::atomic<int> loaderGot{0};
    mainSide = 0;
    loaderGot = 0;
    ASYNC_REQUEST* request = NewAsyncRequest(0);
    request->Function = [](ASYNC_REQUEST*) {
        MAINTHREAD_REQUEST work{};
        work.Function = [](MAINTHREAD_REQUEST* self) {
            mainSide = GetThisThreadId();
            return *static_cast<int*>(self->Parameter) + 1;
        };
        int input = 41;
        work.Parameter = &input;
        // The result, 41 + 1 = 42, also serves as the signal: the wait below ends when it is no
        // longer 0.
        loaderGot = RunOnMainThread(&work);
    };
    ASSERT_EQ(QueueAsyncRequest(request), 0);
    ASSERT_TRUE(ServeUntil([] { return loaderGot.load() != 0; }));
    EXPECT_EQ(loaderGot, 42);
    EXPECT_EQ(mainSide, GetThisThreadId());
    EXPECT_TRUE(ServeUntil([] { return GetAsyncRequestCount() == 0; }));
    EXPECT_EQ(MainThreadQueue.Length, 0);
    EXPECT_EQ(MainThreadQueue.ParkedCount, 0);
}

TEST_F(VaASyncLoad, MainThreadRequestsFromOtherThreadsAreRefused) {
    MAINTHREAD_REQUEST work{};
    work.Function = [](MAINTHREAD_REQUEST*) { return 5; };
    // The main thread is refused as well, not just foreign threads; a result of 5 would mean the
    // function had run.
    EXPECT_EQ(RunOnMainThread(&work), -1);
    int fromOther = 0;
    std::thread([&] { fromOther = RunOnMainThread(&work); }).join();
    EXPECT_EQ(fromOther, -1);
    EXPECT_EQ(MainThreadQueue.Length, 0);
    EXPECT_NE(log_.ReadLog().find("非同期読み込みスレッド以外からメインスレッドへの処理依頼が行われました"),
              std::string::npos);
    int served = 0;
    std::thread([&] { served = ServeMainThreadRequests(); }).join();
    EXPECT_EQ(served, -1);
}

TEST_F(VaASyncLoad, EndingReleasesRequestsThatNeverRan) {
    int done = 0;
    ASYNC_REQUEST* request = QueueTagged(1);
    request->DoneFlag = &done;
    EXPECT_EQ(FinishAsyncRequestNow(request->Index), -1); // no extra thread to run it
    // The failed attempt must not leave the request marked as running, since DeleteAsyncRequest
    // refuses such a request.
    EXPECT_EQ(request->Running, 0);
    ASSERT_EQ(EndAsyncLoad(), 0);
    // The ending sets the done flag of a request that never ran, so code waiting on that flag is
    // not left hanging.
    EXPECT_EQ(done, 1);
    EXPECT_EQ(probe_.started, 0);
}

} // namespace
