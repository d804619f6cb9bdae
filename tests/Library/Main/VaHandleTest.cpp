/*
 * Exercises the handle manager through one private kind: registering it, creating and looking up
 * records, deleting them, and counting pending loads. A handle packs kind, check number and slot
 * into one int, and the tests follow that value from AddResHandle through GetResRecord to
 * DeleteResHandle, including values that are stale or forged. The fixture registers the kind
 * before each test and unregisters it afterwards, since the manager table is global to the
 * process. The later tests bring in destroy callbacks, resizing, and threads that end a load or
 * create and delete at the same time.
 */
#include "VaHandle.h"

#include "LogTestSupport.h"
#include "VaMemory.h"
#include "Windows/VaThreadWin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <set>
#include <thread>
#include <vector>

using namespace VaVor;

namespace {

// A kind number the library leaves unused, so that no owner's kind is disturbed.
constexpr RESHANDLE_KIND TestKind = 31;
// Left unregistered by most tests, so that it can stand for a kind that does not exist; the
// concurrency test registers it as a second kind.
constexpr RESHANDLE_KIND OtherKind = 29;

// The header has to stay the first member: the library hands out RESHANDLE_HEADER pointers, and
// the tests cast them to this type.
struct TestRecord {
    RESHANDLE_HEADER Header;
    int Value;
};

// These counters are global because the callback receives nothing but the record; TearDown sets
// them back to zero.
std::atomic<int> DestroyKeeps{0};
std::atomic<int> DestroyCalls{0};
// Keeps the record while DestroyKeeps is positive, counting it down on each call.
int KeepWhileCounted(RESHANDLE_HEADER*) {
    ++DestroyCalls;
    if (DestroyKeeps > 0) {
        --DestroyKeeps;
        // A nonzero answer keeps the record and its handle alive; zero lets the deletion go
        // through.
        return 1;
    }
    return 0;
}

// Registers the test kind fresh (check numbers from the start) with the given limit.
class VaHandle : public testing::Test {
protected:
    void Register(int maxCount, ResRecordCallback destroy = nullptr, const char16_t* name = u"Test") {
        // A kind that is still registered would be refused, so the old registration, with its
        // handles, goes first.
        if (ResKindManagers[TestKind].Registered) UnregisterResKind(TestKind);
        // The counter survives unregistering, so it is cleared by hand. The first handle of each
        // test then carries check number 1, which the expected values rely on.
        ResKindManagers[TestKind].NextCheckNumber = 0;
        ASSERT_EQ(RegisterResKind(TestKind, sizeof(TestRecord), maxCount, nullptr, destroy, nullptr, name),
                  0);
    }
    void SetUp() override { Register(64); }
    void TearDown() override {
        // A test may have unregistered the kind or failed to register it, and unregistering it
        // again would answer -1.
        if (ResKindManagers[TestKind].Registered) {
            EXPECT_EQ(UnregisterResKind(TestKind), 0);
        }
        if (ResKindManagers[OtherKind].Registered) UnregisterResKind(OtherKind);
        DestroyKeeps = 0;
        DestroyCalls = 0;
    }
    const RESHANDLE_MANAGER& Manager() const { return ResKindManagers[TestKind]; }
    // Null for a handle that is not live, so tests that follow the pointer directly do so only
    // with live handles.
    TestRecord* Record(RESHANDLE handle) { return reinterpret_cast<TestRecord*>(GetResRecord(handle)); }
};

// The rows are samples of the built-in table, not the whole of it. Kinds 0 and 21 have no entry
// and answer null.
TEST_F(VaHandle, KindTableHoldsTheNamesAndLimits) {
    struct Row {
        RESHANDLE_KIND kind;
        const char16_t* name;
        int maxCount;
    };
    const Row rows[] = {{1, u"Graph", 262144},
                        {6, u"Movie", 100},
                        {8, u"Font", 256},
                        {17, u"File", 32768},
                        {19, u"ShaderConstantBuffer", 32768}};
    for (const Row& row : rows) {
        const RESHANDLE_KIND_INFO* info = GetResKindInfo(row.kind);
        ASSERT_NE(info, nullptr) << row.kind;
        EXPECT_EQ(std::u16string(info->Name), std::u16string(row.name));
        EXPECT_EQ(info->MaxCount, row.maxCount);
        EXPECT_EQ(info->OwnTable, 0);
    }
    EXPECT_EQ(GetResKindInfo(9)->OwnTable, 1);
    EXPECT_EQ(GetResKindInfo(11)->MaxCount, 4096);
    EXPECT_EQ(GetResKindInfo(0), nullptr);
    EXPECT_EQ(GetResKindInfo(21), nullptr);
}

// The slot takes the low 18 bits, the check number the 8 bits above, and the kind starts at bit
// 26. Kind 31 fills bits 26 to 30 and leaves the sign bit clear, so handles stay positive. The
// first one is 2080374784 + 262144 + 0 = 2080636928. Check numbers start at 1 because the counter
// moves on before it is used.
TEST_F(VaHandle, HandleValuesEncodeKindCheckNumberAndSlot) {
    const RESHANDLE first = AddResHandle(TestKind, 0, -1);
    const RESHANDLE second = AddResHandle(TestKind, 0, -1);
    EXPECT_EQ(first, (31 << 26) | (1 << 18) | 0);
    EXPECT_EQ(second, (31 << 26) | (2 << 18) | 1);
    EXPECT_GT(first, 0);
    EXPECT_EQ(ResHandleKind(second), TestKind);
    EXPECT_EQ(ResHandleCheck(second), 2);
    EXPECT_EQ(ResHandleIndex(second), 1);

    TestRecord* record = Record(second);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->Header.Handle, second);
    EXPECT_EQ(record->Header.CheckNumber, 2);
    EXPECT_EQ(record->Header.RecordSize, static_cast<int>(sizeof(TestRecord)));
    EXPECT_EQ(record->Header.AsyncCount, 0);
    // The part of the record behind the header starts out zeroed.
    EXPECT_EQ(record->Value, 0);
    EXPECT_EQ(Manager().LiveCount, 2);
    EXPECT_EQ(Manager().LowestIndex, 0);
    EXPECT_EQ(Manager().HighestIndex, 1);
}

// The numbers run 1 to 254, then 0, then 1 again: a cycle of 255 in which 255 itself is never
// issued. With slot 0 reused each time, round 255 yields the same handle value as round 0, so a
// handle is told from its predecessors only within one cycle. The loop checks each value against
// the round right after it.
TEST_F(VaHandle, CheckNumbersRunTo254ThenWrapToZeroAndOldValuesStayInvalid) {
    std::vector<int> checks;
    RESHANDLE previous = -1;
    for (int i = 0; i < 257; ++i) {
        const RESHANDLE handle = AddResHandle(TestKind, 0, -1);
        ASSERT_GE(handle, 0);
        EXPECT_EQ(ResHandleIndex(handle), 0); // the only live handle always takes slot 0
        checks.push_back(ResHandleCheck(handle));
        if (previous >= 0) {
            EXPECT_EQ(GetResRecord(previous), nullptr);
        }
        ASSERT_EQ(DeleteResHandle(handle), 0);
        // A second deletion of the same value must fail, even though its slot is free to be taken
        // again.
        EXPECT_EQ(DeleteResHandle(handle), -1);
        previous = handle;
    }
    EXPECT_EQ(checks[0], 1);
    EXPECT_EQ(checks[253], 254);
    EXPECT_EQ(checks[254], 0);
    EXPECT_EQ(checks[255], 1);
}

// Deleting b lowers the highest index to 0, so c goes into slot 1 again. Only the check number, 3
// instead of 2, separates c from b, and it alone makes the old value fail.
TEST_F(VaHandle, DeletedHighestSlotIsReusedAndTheOldValueIsRefused) {
    const RESHANDLE a = AddResHandle(TestKind, 0, -1);
    const RESHANDLE b = AddResHandle(TestKind, 0, -1);
    ASSERT_EQ(DeleteResHandle(b), 0);
    EXPECT_EQ(Manager().HighestIndex, 0);
    const RESHANDLE c = AddResHandle(TestKind, 0, -1);
    EXPECT_EQ(ResHandleIndex(c), ResHandleIndex(b));
    EXPECT_NE(c, b);
    EXPECT_EQ(GetResRecord(b), nullptr);
    EXPECT_EQ(DeleteResHandle(b), -1);
    EXPECT_EQ(GetResAsyncState(b), -1);
    EXPECT_NE(Record(c), nullptr);
    EXPECT_NE(Record(a), nullptr);
    EXPECT_EQ(Manager().LiveCount, 2);
}

TEST_F(VaHandle, InvalidAndForgedValuesAreRefusedWithoutSideEffects) {
    const RESHANDLE live = AddResHandle(TestKind, 0, -1);
    // A marker value. Together with the count, the pending loads and the lost flag checked at the
    // end, it shows that no refused call reached the live record.
    Record(live)->Value = 7;
    int lost = 0;
    const RESHANDLE values[] = {
        -1,
        INT_MIN,
        0,
        live | INT_MIN,                                 // negative with the live bits
        MakeResHandle(OtherKind, 1, 0),                 // kind not registered
        MakeResHandle(TestKind, 1, 64),                 // index beyond the maximum count
        MakeResHandle(TestKind, 1, ResHandleIndexMask), // highest index the bits hold
        MakeResHandle(TestKind, 1, 5),                  // free slot
        MakeResHandle(TestKind, 2, 0),                  // wrong check number
        MakeResHandle(TestKind, 255, 0),                // check number never issued
    };
    for (RESHANDLE value : values) {
        SCOPED_TRACE(value);
        EXPECT_EQ(GetResRecord(value), nullptr);
        EXPECT_EQ(DeleteResHandle(value), -1);
        EXPECT_EQ(GetResAsyncState(value), -1);
        EXPECT_EQ(IncResAsyncCount(value, 3), -1);
        EXPECT_EQ(DecResAsyncCount(value), -1);
        EXPECT_EQ(WaitResAsync(value), -1);
        EXPECT_EQ(SetResLostFlag(value, &lost), -1);
        // 256 bytes would be an acceptable size, so it is the handle that causes the refusal.
        EXPECT_EQ(ResizeResRecord(value, 256), -1);
    }
    EXPECT_EQ(Manager().LiveCount, 1);
    EXPECT_EQ(Record(live)->Value, 7);
    EXPECT_EQ(Record(live)->Header.AsyncCount, 0);
    EXPECT_EQ(Record(live)->Header.LostFlag, nullptr);
}

// A new handle goes above the highest used slot while there is room, then just below the lowest,
// and only when neither is possible is the table searched from the start. With a limit of 8 the
// high end is full at once, so after slots 0 to 2 are freed they come back as 2, 1, 0.
TEST_F(VaHandle, FullHighEndFallsBackBelowTheLowestThenToTheFirstFreeSlot) {
    Register(8);
    RESHANDLE handles[8];
    for (int i = 0; i < 8; ++i) {
        handles[i] = AddResHandle(TestKind, 0, -1);
        ASSERT_EQ(ResHandleIndex(handles[i]), i);
    }
    for (int i = 0; i < 3; ++i) ASSERT_EQ(DeleteResHandle(handles[i]), 0);
    EXPECT_EQ(Manager().LowestIndex, 3);
    EXPECT_EQ(Manager().HighestIndex, 7);

    EXPECT_EQ(ResHandleIndex(AddResHandle(TestKind, 0, -1)), 2); // lowest - 1
    EXPECT_EQ(ResHandleIndex(AddResHandle(TestKind, 0, -1)), 1); // lowest - 1
    EXPECT_EQ(ResHandleIndex(AddResHandle(TestKind, 0, -1)), 0); // lowest is 1: first free slot
    ASSERT_EQ(DeleteResHandle(handles[5]), 0);
    EXPECT_EQ(ResHandleIndex(AddResHandle(TestKind, 0, -1)), 5); // lowest is 0: first free slot
    EXPECT_EQ(Manager().LiveCount, 8);
}

// Slot 4 is emptied before 5 and slot 1 before 0, so each end has to skip a gap: the highest goes
// from 5 to 3 and the lowest from 0 to 2. With no handles left both read 0.
TEST_F(VaHandle, LowestAndHighestFollowDeletionsToTheNextOccupiedSlot) {
    RESHANDLE handles[6];
    for (RESHANDLE& handle : handles) handle = AddResHandle(TestKind, 0, -1);
    DeleteResHandle(handles[4]);
    DeleteResHandle(handles[5]);
    EXPECT_EQ(Manager().HighestIndex, 3);
    DeleteResHandle(handles[1]);
    DeleteResHandle(handles[0]);
    EXPECT_EQ(Manager().LowestIndex, 2);
    DeleteResHandle(handles[2]);
    DeleteResHandle(handles[3]);
    EXPECT_EQ(Manager().LiveCount, 0);
    EXPECT_EQ(Manager().LowestIndex, 0);
    EXPECT_EQ(Manager().HighestIndex, 0);
}

TEST_F(VaHandle, CreationAtTheLimitFailsAndLogsTheKindNameAndLimit) {
    // Created before the failing call so that the message lands in a log this test can read.
    VaVorTest::ScopedLogDirectory log;
    const RESHANDLE_KIND_INFO* music = GetResKindInfo(RESHANDLE_KIND_MUSIC);
    // The test kind borrows the name and limit of the music kind, so the real kind stays untouched
    // while the message shows both.
    Register(music->MaxCount, nullptr, music->Name);
    for (int i = 0; i < music->MaxCount; ++i) ASSERT_GE(AddResHandle(TestKind, 0, -1), 0) << i;
    EXPECT_EQ(AddResHandle(TestKind, 0, -1), -1);
    EXPECT_EQ(Manager().LiveCount, 256);
    EXPECT_NE(
        log.ReadLog().find("Musicハンドルの数が限界数( 256 )に達していて新たなハンドルを作成できません"),
        std::string::npos);
}

TEST_F(VaHandle, TheLargestKindReachesItsLastSlot) {
    const RESHANDLE_KIND_INFO* graph = GetResKindInfo(RESHANDLE_KIND_GRAPH);
    Register(graph->MaxCount, nullptr, graph->Name);
    // Asking for a particular value reaches the last slot, 262143, without creating all the
    // handles before it. That index sets all 18 slot bits, so the kind's limit exactly uses up
    // what a handle can hold.
    const RESHANDLE wanted = MakeResHandle(TestKind, 9, graph->MaxCount - 1);
    EXPECT_EQ(AddResHandle(TestKind, 0, wanted), wanted);
    EXPECT_NE(GetResRecord(wanted), nullptr);
    EXPECT_EQ(ResHandleIndex(AddResHandle(TestKind, 0, -1)), graph->MaxCount - 2); // below the lowest
}

// The third argument asks for a given handle value, with -1 meaning no wish. If the slot is free,
// the very same value comes back to life, so a caller that needs exactly that value must compare
// the result with what it asked for.
TEST_F(VaHandle, WantedHandleIsRecreatedUnderTheSameValue) {
    const RESHANDLE first = AddResHandle(TestKind, 0, -1);
    const RESHANDLE second = AddResHandle(TestKind, 0, -1);
    ASSERT_EQ(DeleteResHandle(first), 0);
    EXPECT_EQ(AddResHandle(TestKind, 0, first), first);

    // Its slot is taken: another slot, with the wanted check number.
    const RESHANDLE again = AddResHandle(TestKind, 0, second);
    EXPECT_NE(again, second);
    EXPECT_EQ(ResHandleCheck(again), ResHandleCheck(second));
    EXPECT_NE(GetResRecord(again), nullptr);
    EXPECT_NE(GetResRecord(second), nullptr);

    // Values this kind could not have issued are refused.
    EXPECT_EQ(AddResHandle(TestKind, 0, MakeResHandle(OtherKind, 1, 3)), -1);
    EXPECT_EQ(AddResHandle(TestKind, 0, MakeResHandle(TestKind, 1, 64)), -1);
    // Slot 3 is free and in range, so the check number 255 alone leads to the refusal.
    EXPECT_EQ(AddResHandle(TestKind, 0, MakeResHandle(TestKind, 255, 3)), -1);
    EXPECT_EQ(Manager().LiveCount, 3);
}

// Setting the flag leaves the caller's variable as it is; the deletion writes -1 through the
// stored pointer. The variable therefore has to outlive the handle, or at least its registration
// there.
TEST_F(VaHandle, LostFlagReadsMinusOneAfterDeletion) {
    const RESHANDLE handle = AddResHandle(TestKind, 0, -1);
    int lost = 5;
    ASSERT_EQ(SetResLostFlag(handle, &lost), 0);
    EXPECT_EQ(lost, 5);
    ASSERT_EQ(DeleteResHandle(handle), 0);
    EXPECT_EQ(lost, -1);
}

// Head and Tail are fixed end nodes without a record. New nodes go in just before Tail, which
// gives the order of creation, and deleting b joins a directly to c.
TEST_F(VaHandle, ListLinksLiveRecordsOldestFirst) {
    const RESHANDLE a = AddResHandle(TestKind, 0, -1);
    const RESHANDLE b = AddResHandle(TestKind, 0, -1);
    const RESHANDLE c = AddResHandle(TestKind, 0, -1);
    DeleteResHandle(b);
    std::vector<RESHANDLE> order;
    for (const RESHANDLE_NODE* node = Manager().Head.Next; node != &Manager().Tail; node = node->Next) {
        EXPECT_EQ(node->Record, GetResRecord(node->Handle));
        order.push_back(node->Handle);
    }
    EXPECT_EQ(order, (std::vector<RESHANDLE>{a, c}));
    EXPECT_EQ(Manager().Tail.Prev->Handle, c);
}

TEST_F(VaHandle, ThreeFieldListInsertsBeforeAndRemoves) {
    RESHANDLE_NODE3 head, tail, x, y;
    int rx = 1, ry = 2;
    ResListInit3(&head, &tail);
    ResNodeInsert3(&x, &rx, &tail);
    // The third argument is the node to insert before, so y goes in front of x and the list runs
    // head, y, x, tail.
    ResNodeInsert3(&y, &ry, &x);
    EXPECT_EQ(head.Next, &y);
    EXPECT_EQ(y.Next, &x);
    EXPECT_EQ(tail.Prev, &x);
    ResNodeRemove3(&y);
    EXPECT_EQ(head.Next, &x);
    EXPECT_EQ(x.Prev, &head);
    EXPECT_EQ(y.Next, nullptr);
}

// The filter's answer reads like the destroy callback's: zero deletes, anything else keeps. Of the
// values 0 to 9 the multiples of three, 0, 3, 6 and 9, go and six records stay.
TEST_F(VaHandle, DeleteAllWithAFilterDeletesExactlyTheRecordsItAnswersZeroFor) {
    std::vector<RESHANDLE> handles;
    for (int i = 0; i < 10; ++i) {
        handles.push_back(AddResHandle(TestKind, 0, -1));
        Record(handles.back())->Value = i;
    }
    ASSERT_EQ(DeleteAllResHandles(TestKind,
                                  [](RESHANDLE_HEADER* header) {
                                      return reinterpret_cast<TestRecord*>(header)->Value % 3 == 0 ? 0 : 1;
                                  }),
              0);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(GetResRecord(handles[i]) == nullptr, i % 3 == 0) << i;
    EXPECT_EQ(Manager().LiveCount, 6);
    // A kind that is not registered answers -1, as opposed to a registered kind with nothing to
    // delete.
    EXPECT_EQ(DeleteAllResHandles(OtherKind, nullptr), -1);
}

TEST_F(VaHandle, DestroyCallbackThatKeepsTheRecordIsCalledAgainUntilItLetsGo) {
    Register(16, KeepWhileCounted);
    const RESHANDLE kept = AddResHandle(TestKind, 0, -1);
    AddResHandle(TestKind, 0, -1);
    DestroyKeeps = 2;
    // The deletion answers 0 although the callback kept the record, so success here does not mean
    // that the handle is gone.
    EXPECT_EQ(DeleteResHandle(kept), 0);
    EXPECT_NE(GetResRecord(kept), nullptr); // kept: still valid
    // Deleting all does not stop at a record that is kept; it calls the callback again until it
    // answers zero. A callback that never let go would not let this call end.
    EXPECT_EQ(DeleteAllResHandles(TestKind, nullptr), 0);
    EXPECT_EQ(Manager().LiveCount, 0);
    EXPECT_EQ(DestroyCalls, 4); // two keeps, then one each for the two records
}

// The list node lies inside the record, so when the record moves, the neighbours' pointers must be
// turned to the new address. The links of a and c are checked for that reason.
TEST_F(VaHandle, ResizeKeepsContentsZeroesTheGrowthAndRelinksTheNode) {
    const RESHANDLE a = AddResHandle(TestKind, 0, -1);
    const RESHANDLE b = AddResHandle(TestKind, 0, -1);
    const RESHANDLE c = AddResHandle(TestKind, 0, -1);
    Record(b)->Value = 1234;
    ASSERT_EQ(ResizeResRecord(b, 100000), 0); // large enough to move between heaps
    // Fetched again after the resize, because a pointer taken before it may refer to the old
    // block.
    TestRecord* moved = Record(b);
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved->Value, 1234);
    EXPECT_EQ(moved->Header.RecordSize, 100000);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(moved);
    EXPECT_EQ(bytes[sizeof(TestRecord)], 0);
    EXPECT_EQ(bytes[99999], 0);
    EXPECT_EQ(moved->Header.Node.Record, moved);
    EXPECT_EQ(GetResRecord(a)->Node.Next, &moved->Header.Node);
    EXPECT_EQ(GetResRecord(c)->Node.Prev, &moved->Header.Node);
    EXPECT_EQ(ResizeResRecord(b, 100000), 0);
    // A record may not become smaller than its header, since the manager keeps its own data there.
    EXPECT_EQ(ResizeResRecord(b, static_cast<int>(sizeof(RESHANDLE_HEADER)) - 1), -1);
    EXPECT_EQ(DeleteResHandle(b), 0);
    EXPECT_EQ(GetResRecord(a)->Node.Next, &GetResRecord(c)->Node);
}

// Valid kinds are 1 to 31, the record must hold at least the header, and the limit must lie
// between 1 and 262144, the number of slots 18 bits can address. Each call breaks one of these
// rules, except the first, which repeats a live registration.
TEST_F(VaHandle, RegistrationRefusesBadKindsSizesAndDoubles) {
    EXPECT_EQ(RegisterResKind(TestKind, sizeof(TestRecord), 8, nullptr, nullptr, nullptr, u"X"), -1);
    EXPECT_EQ(RegisterResKind(0, sizeof(TestRecord), 8, nullptr, nullptr, nullptr, u"X"), -1);
    EXPECT_EQ(RegisterResKind(32, sizeof(TestRecord), 8, nullptr, nullptr, nullptr, u"X"), -1);
    EXPECT_EQ(RegisterResKind(OtherKind, sizeof(RESHANDLE_HEADER) - 1, 8, nullptr, nullptr, nullptr, u"X"),
              -1);
    EXPECT_EQ(RegisterResKind(OtherKind, sizeof(TestRecord), 0, nullptr, nullptr, nullptr, u"X"), -1);
    EXPECT_EQ(RegisterResKind(OtherKind, sizeof(TestRecord), (1 << 18) + 1, nullptr, nullptr, nullptr, u"X"),
              -1);
    EXPECT_EQ(ResKindManagers[OtherKind].Registered, 0);
    EXPECT_EQ(UnregisterResKind(OtherKind), -1);
    EXPECT_EQ(AddResHandle(OtherKind, 0, -1), -1);
    // The refused second registration must not have replaced the name.
    EXPECT_EQ(std::u16string(Manager().NameUTF16), u"Test");
}

TEST_F(VaHandle, UnregisteringDeletesEveryHandleAndKeepsTheCheckNumber) {
    int lost = 0;
    AddResHandle(TestKind, 0, -1);
    const RESHANDLE last = AddResHandle(TestKind, 0, -1);
    SetResLostFlag(last, &lost);
    ASSERT_EQ(UnregisterResKind(TestKind), 0);
    EXPECT_EQ(lost, -1);
    EXPECT_EQ(GetResRecord(last), nullptr);
    // Calls the library directly because the fixture's Register would clear the counter. The two
    // earlier handles used 1 and 2, so the next check number is 3, and handles from before the
    // unregistering do not match the new ones.
    ASSERT_EQ(RegisterResKind(TestKind, sizeof(TestRecord), 64, nullptr, nullptr, nullptr, u"Test"), 0);
    EXPECT_EQ(ResHandleCheck(AddResHandle(TestKind, 0, -1)), 3);
}

TEST_F(VaHandle, PendingLoadsCountUpAndDownAndEndInTheCallbackOrADeletion) {
    // Static because the callback is a lambda without captures, which cannot reach ordinary
    // locals.
    static RESHANDLE calledWith;
    static void* calledUser;
    calledWith = -1;
    // The second argument is the number of pending loads the handle starts with.
    const RESHANDLE handle = AddResHandle(TestKind, 1, -1);
    GetResRecord(handle)->LoadedCallback = [](RESHANDLE h, void* user) {
        calledWith = h;
        calledUser = user;
    };
    GetResRecord(handle)->LoadedCallbackUser = &calledWith;
    EXPECT_EQ(GetResRecord(handle)->AsyncCount, 1);
    EXPECT_EQ(GetResRecord(handle)->AsyncRequestIndex, -1);
    EXPECT_EQ(GetResAsyncState(handle), 1);
    // The count goes from 1 to 2 and the request index 17 is noted. The first decrement leaves 1
    // and must not call back; the second reaches 0 and calls back once with the handle and the
    // user pointer.
    ASSERT_EQ(IncResAsyncCount(handle, 17), 0);
    EXPECT_EQ(GetResRecord(handle)->AsyncRequestIndex, 17);
    ASSERT_EQ(DecResAsyncCount(handle), 0);
    EXPECT_EQ(calledWith, -1);
    ASSERT_EQ(DecResAsyncCount(handle), 0);
    EXPECT_EQ(calledWith, handle);
    EXPECT_EQ(calledUser, &calledWith);
    EXPECT_EQ(GetResAsyncState(handle), 0);
    EXPECT_EQ(WaitResAsync(handle), 0);

    const RESHANDLE doomed = AddResHandle(TestKind, 1, -1);
    // With this flag the decrement that reaches zero also deletes the handle, so the caller must
    // not use it afterwards.
    GetResRecord(doomed)->DeleteWhenLoaded = 1;
    ASSERT_EQ(DecResAsyncCount(doomed), 0);
    EXPECT_EQ(GetResRecord(doomed), nullptr);
}

// Waiting or deleting while another thread ends the load; with the
// delete-when-loaded flag the load's end deletes the handle under the waiter.
TEST_F(VaHandle, DeletionAndWaitHoldUntilAnotherThreadEndsTheLoad) {
    struct Case {
        bool useWait;
        int deleteWhenLoaded;
        int expected;
    };
    // Only waiting together with delete-when-loaded expects -1, because the handle is gone when
    // the wait ends. A deletion answers 0 in both cases, even if the end of the load got there
    // first.
    const Case cases[] = {{false, 0, 0}, {true, 0, 0}, {false, 1, 0}, {true, 1, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.useWait << c.deleteWhenLoaded);
        const RESHANDLE handle = AddResHandle(TestKind, 1, -1);
        GetResRecord(handle)->DeleteWhenLoaded = c.deleteWhenLoaded;
        std::atomic<bool> lowered{false};
        std::thread loader([&] {
            SleepMs(30);
            // Set before the decrement, so a main thread released by it is bound to see true. Had
            // the call returned without waiting, the flag would normally still be false during the
            // 30 ms sleep.
            lowered = true;
            DecResAsyncCount(handle);
        });
        EXPECT_EQ(c.useWait ? WaitResAsync(handle) : DeleteResHandle(handle), c.expected);
        EXPECT_TRUE(lowered);
        // The thread refers to the handle and the flag of this round, so it must end before they
        // go out of scope.
        loader.join();
        // After a plain wait the handle is still live and is deleted here; in the other three
        // cases it has already gone.
        if (c.useWait && !c.deleteWhenLoaded) {
            EXPECT_EQ(DeleteResHandle(handle), 0);
        }
        EXPECT_EQ(GetResRecord(handle), nullptr);
        EXPECT_EQ(Manager().LiveCount, 0);
    }
}

// Two threads share each kind and hold at most 8 handles each, so no more than 16 are live in a
// kind limited to 64, and a failed creation cannot be blamed on the limit.
TEST_F(VaHandle, KindsAreSafeUnderConcurrentCreationAndDeletion) {
    Register(64);
    ASSERT_EQ(RegisterResKind(OtherKind, sizeof(TestRecord), 64, nullptr, nullptr, nullptr, u"Other"), 0);
    constexpr int Threads = 4;
    constexpr int Rounds = 3000;
    // The threads count failures here, and the main thread checks the total once they have ended.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([&, t] {
            const RESHANDLE_KIND kind = t % 2 == 0 ? TestKind : OtherKind;
            std::vector<RESHANDLE> mine;
            for (int round = 0; round < Rounds; ++round) {
                if (mine.size() < 8) {
                    const RESHANDLE handle = AddResHandle(kind, 0, -1);
                    auto* record = reinterpret_cast<TestRecord*>(GetResRecord(handle));
                    if (record == nullptr) {
                        ++failures;
                        continue;
                    }
                    // Stores the owner's number: rounds stay below 3000, so dividing by 1000000
                    // gives t back. For thread 2 in round 15 the value is 2000015. Another owner
                    // at deletion would mean that two threads were given the same record.
                    record->Value = t * 1000000 + round;
                    mine.push_back(handle);
                } else {
                    // The position varies with the round, so handles are deleted from different
                    // places and not just the newest or oldest.
                    const RESHANDLE handle = mine[round % mine.size()];
                    const auto* record = reinterpret_cast<TestRecord*>(GetResRecord(handle));
                    if (record == nullptr || record->Value / 1000000 != t || DeleteResHandle(handle) != 0) {
                        ++failures;
                    }
                    mine.erase(mine.begin() + static_cast<long>(round % mine.size()));
                }
            }
            for (RESHANDLE handle : mine) {
                if (DeleteResHandle(handle) != 0) ++failures;
            }
        });
    }
    // The counts and the list are read below without a lock, which is possible only after all
    // threads have ended.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(Manager().LiveCount, 0);
    EXPECT_EQ(ResKindManagers[OtherKind].LiveCount, 0);
    // An empty list has its two end nodes linked directly, so no node was left behind by the mixed
    // creations and deletions.
    EXPECT_EQ(Manager().Head.Next, &Manager().Tail);
}

} // namespace
