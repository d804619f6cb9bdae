// Resource handles: per-kind managers with slot tables, checked handle values,
// record creation and deletion, and the waits for asynchronous loads.
#include "VaHandle.h"

#include "VaASyncLoad.h"
#include "VaBase.h"
#include "VaChar.h"
#include "VaLog.h"
#include "VaMemory.h"

namespace VaVor {

// Issues and checks resource handles, with one manager per kind holding a slot table, a lock and a
// list of records. A kind must be registered before AddResHandle can create records. A handle
// combines kind, check number and slot index, and a lookup accepts it only if all three still fit.
// Changes to records mostly go through LockHandle, which returns with the kind's lock held.
// Pending loads are counted in each record: waits poll that count without the lock, and
// DecResAsyncCount ends a load by deleting the record or running its callback.
RESHANDLE_MANAGER ResKindManagers[ResKindCount];

// Searches the table in order; null means that the kind has no entry.
const RESHANDLE_KIND_INFO* GetResKindInfo(RESHANDLE_KIND kind) {
    for (const RESHANDLE_KIND_INFO& info : ResKindInfoTable) {
        if (info.Kind == kind) return &info;
    }
    return nullptr;
}

// ---- List helpers ----

void ResListInit(RESHANDLE_NODE* head, RESHANDLE_NODE* tail) {
    // Head and tail are sentinels that carry no record. A node between them has both neighbours,
    // so code that relinks a node needs no test for the ends of the list.
    head->Handle = -1;
    head->Record = nullptr;
    head->Prev = nullptr;
    head->Next = tail;
    tail->Handle = -1;
    tail->Record = nullptr;
    tail->Prev = head;
    tail->Next = nullptr;
}

// Links the node directly in front of the given one. Passing the tail sentinel appends, which
// keeps the list in order of creation.
void ResNodeInsert(RESHANDLE_NODE* node, RESHANDLE handle, void* record, RESHANDLE_NODE* before) {
    node->Handle = handle;
    node->Record = record;
    node->Next = before;
    node->Prev = before->Prev;
    if (before->Prev) before->Prev->Next = node;
    before->Prev = node;
}

// Only unlinks; the node is part of its record, which the caller still has to free. Clearing the
// links makes a second removal do nothing.
void ResNodeRemove(RESHANDLE_NODE* node) {
    if (node->Prev) node->Prev->Next = node->Next;
    if (node->Next) node->Next->Prev = node->Prev;
    node->Next = nullptr;
    node->Prev = nullptr;
}

// The same sentinel scheme for nodes that carry a record but no handle value.
void ResListInit3(RESHANDLE_NODE3* head, RESHANDLE_NODE3* tail) {
    head->Record = nullptr;
    head->Prev = nullptr;
    head->Next = tail;
    tail->Record = nullptr;
    tail->Prev = head;
    tail->Next = nullptr;
}

void ResNodeInsert3(RESHANDLE_NODE3* node, void* record, RESHANDLE_NODE3* before) {
    node->Record = record;
    node->Next = before;
    node->Prev = before->Prev;
    if (before->Prev) before->Prev->Next = node;
    before->Prev = node;
}

void ResNodeRemove3(RESHANDLE_NODE3* node) {
    if (node->Prev) node->Prev->Next = node->Next;
    if (node->Next) node->Next->Prev = node->Prev;
    node->Next = nullptr;
    node->Prev = nullptr;
}

namespace {

// The manager of a handle value's kind while that kind is registered, else null.
RESHANDLE_MANAGER* ManagerOf(RESHANDLE handle) {
    if (handle < 0) return nullptr;
    RESHANDLE_MANAGER* manager = &ResKindManagers[ResHandleKind(handle)];
    if (!manager->Registered) return nullptr;
    return manager;
}

// The record of a handle value: kind, index, occupied slot and check number
// must all match. Under the kind's lock unless the caller owns the handle.
RESHANDLE_HEADER* ValidRecord(const RESHANDLE_MANAGER* manager, RESHANDLE handle) {
    if (handle < 0 || !manager->Registered) return nullptr;
    if ((handle & ResHandleKindMask) != manager->KindBits) return nullptr;
    const int index = ResHandleIndex(handle);
    if (index >= manager->MaxCount) return nullptr;
    RESHANDLE_HEADER* record = manager->Slots[index];
    // The check number catches outdated handles. If a slot was issued with number 7, freed and
    // issued again with 8, the old handle still names the right slot but is refused here.
    if (record == nullptr || record->CheckNumber != ResHandleCheck(handle)) return nullptr;
    return record;
}

// Takes the kind's lock for a handle, and returns its manager and record; null
// (lock released) when the handle is not valid. The registered flag is tested
// before locking and again after.
RESHANDLE_HEADER* LockHandle(RESHANDLE handle, RESHANDLE_MANAGER** managerOut) {
    RESHANDLE_MANAGER* manager = ManagerOf(handle);
    if (manager == nullptr) return nullptr;
    VA_ENTER_LOCK(&manager->Lock);
    RESHANDLE_HEADER* record = ValidRecord(manager, handle);
    if (record == nullptr) {
        LeaveTrackedLock(&manager->Lock);
        return nullptr;
    }
    *managerOut = manager;
    return record;
}

// The pending-load count of a handle, read under its lock; -1 once the handle
// is gone (another path deleted it while the caller waited).
int PendingLoads(RESHANDLE handle) {
    RESHANDLE_MANAGER* manager = nullptr;
    RESHANDLE_HEADER* record = LockHandle(handle, &manager);
    if (record == nullptr) return -1;
    const int count = record->AsyncCount;
    LeaveTrackedLock(&manager->Lock);
    return count;
}

// Waits, without the kind's lock, until a handle has no pending load; serves
// the main-thread requests meanwhile. 0, or -1 when the handle went away.
int WaitNoPendingLoads(RESHANDLE handle, int sleepMs) {
    // Polls instead of blocking, because the count changes under the kind's lock and the loader
    // must be able to take that lock between two looks.
    for (;;) {
        const int count = PendingLoads(handle);
        if (count < 0) return -1;
        if (count == 0) return 0;
        // A load that waits for one of these requests could not finish if the thread that serves
        // them only slept here.
        ServeMainThreadRequests();
        SleepMs(sleepMs);
    }
}

// The slot for a new handle (the kind's lock is held and a slot is free).
int ChooseSlot(const RESHANDLE_MANAGER* manager, RESHANDLE wanted) {
    // A wanted slot that is occupied falls through to the normal search, so the handle issued may
    // differ from the wanted one.
    if (wanted >= 0 && manager->Slots[ResHandleIndex(wanted)] == nullptr) return ResHandleIndex(wanted);
    if (manager->LiveCount == 0) return 0;
    // Slots past the highest are tried first, then those below the lowest, and the full scan comes
    // last. With 4 slots and 2 and 3 in use, 4 is out of range and slot 1 is taken. After that
    // only the scan can find slot 0.
    if (manager->HighestIndex + 1 < manager->MaxCount) return manager->HighestIndex + 1;
    if (manager->LowestIndex - 1 > 0) return manager->LowestIndex - 1;
    for (int index = 0; index < manager->MaxCount; ++index) {
        if (manager->Slots[index] == nullptr) return index;
    }
    return -1;
}

// Deletes a valid handle whose kind's lock is held; releases the lock.
int DeleteLockedHandle(RESHANDLE_MANAGER* manager, RESHANDLE_HEADER* record, RESHANDLE handle) {
    // A load still under way uses the record, so it must be cancelled or finished before the
    // memory goes. A negative request index means there is no request to cancel, and -2 from the
    // cancelling call also leads to waiting.
    if (record->AsyncCount > 0) {
        int mustWait = record->AsyncRequestIndex < 0;
        if (!mustWait && DeleteAsyncRequest(record->AsyncRequestIndex, 1) == -2) mustWait = 1;
        if (mustWait) {
            // The end of a load is recorded under this lock, so waiting with it held would never
            // finish.
            LeaveTrackedLock(&manager->Lock);
            // A finished load may delete the handle itself (delete-when-loaded).
            if (WaitNoPendingLoads(handle, 0) != 0) return 0;
            // While the lock was free the record may have been moved by a resize or deleted, so
            // the old pointer must not be used again.
            record = LockHandle(handle, &manager);
            if (record == nullptr) return 0;
        }
    }

    // A destroy callback that returns 1 keeps the record: it stays in its slot and the call still
    // reports 0.
    if (manager->DestroyCallback != nullptr && manager->DestroyCallback(record) == 1) {
        LeaveTrackedLock(&manager->Lock);
        return 0;
    }

    // Tells the holder of the flag that the handle is gone. It has to happen while the record can
    // still be read.
    if (record->LostFlag != nullptr) *record->LostFlag = -1;
    ResNodeRemove(&record->Node);
    const int index = ResHandleIndex(handle);
    manager->Slots[index] = nullptr;
    MemFree(record);
    --manager->LiveCount;
    // LowestIndex and HighestIndex bound the occupied slots, which limits later scans. Only
    // removing a slot at one of the bounds moves them; a slot in between leaves them alone.
    if (manager->LiveCount == 0) {
        manager->LowestIndex = 0;
        manager->HighestIndex = 0;
    } else if (index == manager->HighestIndex) {
        // With slots 1, 4 and 7 in use, deleting 7 steps down over 6 and 5 and makes 4 the
        // highest.
        int next = index - 1;
        while (next > 0 && manager->Slots[next] == nullptr) --next;
        manager->HighestIndex = next;
    } else if (index == manager->LowestIndex) {
        // The same walk upwards: of slots 1, 4 and 7, deleting 1 makes 4 the lowest.
        int next = index + 1;
        while (next < manager->HighestIndex && manager->Slots[next] == nullptr) ++next;
        manager->LowestIndex = next;
    }
    LeaveTrackedLock(&manager->Lock);
    return 0;
}

} // namespace

// Prepares a manager for one kind. Returns -1 for a kind out of range or already registered, an
// unusable size or count, or a failed allocation, which leaves the kind unregistered.
int RegisterResKind(RESHANDLE_KIND kind, int recordSize, int maxCount, ResRecordCallback create,
                    ResRecordCallback destroy, ResRecordCallback dump, const char16_t* name) {
    if (kind <= 0 || kind >= ResKindCount) return -1;
    // Every record begins with the header, and slot indexes have 18 bits.
    if (recordSize < static_cast<int>(sizeof(RESHANDLE_HEADER))) return -1;
    if (maxCount <= 0 || maxCount > ResHandleIndexMask + 1) return -1;
    RESHANDLE_MANAGER* manager = &ResKindManagers[kind];
    if (manager->Registered) return -1;

    // The check counter survives the clearing, so a kind registered again does not start with the
    // numbers it gave out before, and old handles are unlikely to match new records.
    const int nextCheckNumber = manager->NextCheckNumber;
    FillBytes(manager, 0, sizeof *manager);
    manager->NextCheckNumber = nextCheckNumber;
    manager->RecordSize = recordSize;
    manager->CreateCallback = create;
    manager->DestroyCallback = destroy;
    manager->DumpCallback = dump;
    manager->KindBits = kind << ResHandleKindShift;
    manager->MaxCount = maxCount;
    manager->Name = name;
    if (name != nullptr) {
        ConvertTextEncoding(name, -1, GetWideCharFormat(), manager->NameUTF16, sizeof manager->NameUTF16,
                            CHAR_FORMAT_UTF16LE);
    }

    manager->Slots = static_cast<RESHANDLE_HEADER**>(
        VA_MEMALLOC_ZERO(sizeof(RESHANDLE_HEADER*) * static_cast<std::size_t>(maxCount)));
    if (manager->Slots == nullptr) return -1;
    // The sentinels point at each other inside the manager, so they are set up after the clearing
    // above.
    ResListInit(&manager->Head, &manager->Tail);
    InitTrackedLock(&manager->Lock);
    // Set last, because ManagerOf reads it without the lock; the slot table and the lock must
    // exist before a handle is looked up.
    manager->Registered = 1;
    return 0;
}

// Deletes the remaining records first, while the slot table and lock they need still exist.
// Clearing the manager afterwards also resets Registered, so the kind can be registered again.
int UnregisterResKind(RESHANDLE_KIND kind) {
    if (kind <= 0 || kind >= ResKindCount) return -1;
    RESHANDLE_MANAGER* manager = &ResKindManagers[kind];
    if (!manager->Registered) return -1;
    DeleteAllResHandles(kind, nullptr);
    MemFree(manager->Slots);
    DeleteTrackedLock(&manager->Lock);
    const int nextCheckNumber = manager->NextCheckNumber;
    FillBytes(manager, 0, sizeof *manager);
    manager->NextCheckNumber = nextCheckNumber;
    return 0;
}

// Creates a zeroed record and returns its handle, or -1. A wanted value asks for a particular slot
// and check number; a negative one leaves both to the manager. With forAsync the handle starts out
// as loading.
RESHANDLE AddResHandle(RESHANDLE_KIND kind, int forAsync, RESHANDLE wanted) {
    if (kind <= 0 || kind >= ResKindCount) return -1;
    RESHANDLE_MANAGER* manager = &ResKindManagers[kind];
    if (!manager->Registered) return -1;
    VA_ENTER_LOCK(&manager->Lock);
    // The kind may have been unregistered between the first test and taking the lock.
    if (!manager->Registered) {
        LeaveTrackedLock(&manager->Lock);
        return -1;
    }
    // A wanted value must be one this kind can have issued.
    if (wanted >= 0 &&
        ((wanted & ResHandleKindMask) != manager->KindBits || ResHandleIndex(wanted) >= manager->MaxCount ||
         ResHandleCheck(wanted) >= ResHandleCheckLimit)) {
        LeaveTrackedLock(&manager->Lock);
        return -1;
    }

    if (manager->LiveCount >= manager->MaxCount) {
        LeaveTrackedLock(&manager->Lock);
        LogPrintfUTF16(u"%sハンドルの数が限界数( %d )に達していて新たなハンドルを作成できません",
                       manager->NameUTF16, manager->MaxCount);
        return -1;
    }

    const int index = ChooseSlot(manager, wanted);
    auto* record =
        static_cast<RESHANDLE_HEADER*>(VA_MEMALLOC_ZERO(static_cast<std::size_t>(manager->RecordSize)));
    // Either failure ends here, so a record that was allocated although no slot was found has to
    // be given back.
    if (index < 0 || record == nullptr) {
        if (record != nullptr) MemFree(record);
        LeaveTrackedLock(&manager->Lock);
        LogPrintfUTF16(u"%sハンドルのデータを格納するメモリ領域の確保に失敗しました", manager->NameUTF16);
        return -1;
    }

    int checkNumber;
    if (wanted >= 0) {
        checkNumber = ResHandleCheck(wanted);
    } else {
        // Advanced before use and wrapped to 0 at the limit, so successive handles differ in their
        // check number even when they get the same slot. A wanted handle brings its own number and
        // leaves the counter alone.
        ++manager->NextCheckNumber;
        if (manager->NextCheckNumber >= ResHandleCheckLimit) manager->NextCheckNumber = 0;
        checkNumber = manager->NextCheckNumber;
    }

    const RESHANDLE handle = MakeResHandle(kind, checkNumber, index);
    record->CheckNumber = checkNumber;
    record->Handle = handle;
    record->RecordSize = manager->RecordSize;
    record->DeleteWhenLoaded = 0;
    record->LoadedCallback = nullptr;
    record->LoadedCallbackUser = nullptr;
    if (forAsync) {
        // The load counts as pending before a request exists, so a waiter cannot take the handle
        // for finished. The -1 tells deletion that there is nothing to cancel yet;
        // IncResAsyncCount stores the real index.
        record->AsyncCount = 1;
        record->AsyncRequestIndex = -1;
    }
    manager->Slots[index] = record;

    // In an empty table the bounds are both 0 and mean nothing, so the first record sets them
    // instead of widening them.
    if (manager->LiveCount == 0) {
        manager->LowestIndex = index;
        manager->HighestIndex = index;
    } else {
        if (index < manager->LowestIndex) manager->LowestIndex = index;
        if (index > manager->HighestIndex) manager->HighestIndex = index;
    }
    ++manager->LiveCount;

    ResNodeInsert(&record->Node, handle, record, &manager->Tail);
    // Runs under the kind's lock, after the record has its slot and list place. Its return value
    // is not used.
    if (manager->CreateCallback != nullptr) manager->CreateCallback(record);
    LeaveTrackedLock(&manager->Lock);
    return handle;
}

// Takes no lock. The pointer is good only as long as nobody deletes the handle or resizes its
// record, so callers must own the handle or hold the lock.
RESHANDLE_HEADER* GetResRecord(RESHANDLE handle) {
    RESHANDLE_MANAGER* manager = ManagerOf(handle);
    return manager != nullptr ? ValidRecord(manager, handle) : nullptr;
}

// The lock taken by LockHandle passes to DeleteLockedHandle, which releases it on each of its
// paths.
int DeleteResHandle(RESHANDLE handle) {
    RESHANDLE_MANAGER* manager = nullptr;
    RESHANDLE_HEADER* record = LockHandle(handle, &manager);
    if (record == nullptr) return -1;
    return DeleteLockedHandle(manager, record, handle);
}

// Deletes the records for which the filter returns 0, or all of them without a filter. The filter
// runs under the kind's lock.
int DeleteAllResHandles(RESHANDLE_KIND kind, ResRecordCallback filter) {
    if (kind <= 0 || kind >= ResKindCount) return -1;
    RESHANDLE_MANAGER* manager = &ResKindManagers[kind];
    if (!manager->Registered) return -1;
    for (;;) {
        VA_ENTER_LOCK(&manager->Lock);
        if (!manager->Registered) {
            LeaveTrackedLock(&manager->Lock);
            return -1;
        }
        // Finds one handle per pass and deletes it after unlocking, since deletion takes the lock
        // itself and may wait for a load. Other threads can change the table meanwhile, so the
        // search starts over at the current lowest slot.
        RESHANDLE found = -1;
        if (manager->LiveCount > 0) {
            for (int index = manager->LowestIndex; index <= manager->HighestIndex; ++index) {
                RESHANDLE_HEADER* record = manager->Slots[index];
                if (record != nullptr && (filter == nullptr || filter(record) == 0)) {
                    found = record->Handle;
                    break;
                }
            }
        }
        LeaveTrackedLock(&manager->Lock);
        if (found < 0) return 0;
        DeleteResHandle(found);
    }
}

// Changes the size of a record while its handle stays the same. Pointers obtained earlier from
// GetResRecord may be invalid afterwards. The size must still hold the header.
int ResizeResRecord(RESHANDLE handle, int size) {
    RESHANDLE_HEADER* record = GetResRecord(handle);
    if (record == nullptr) return -1;
    if (size == record->RecordSize) return 0;
    if (size < static_cast<int>(sizeof(RESHANDLE_HEADER))) return -1;

    RESHANDLE_MANAGER* manager = nullptr;
    // Looked up again under the lock, because the first lookup was made without it and the record
    // may have changed since.
    record = LockHandle(handle, &manager);
    if (record == nullptr) return -1;
    const int oldSize = record->RecordSize;
    auto* moved = static_cast<RESHANDLE_HEADER*>(VA_MEMREALLOC(record, static_cast<std::size_t>(size)));
    if (moved == nullptr) {
        LeaveTrackedLock(&manager->Lock);
        return -1;
    }
    // A grown record reads zero beyond its old end, as a new one does.
    if (size > oldSize)
        FillBytes(reinterpret_cast<unsigned char*>(moved) + oldSize, 0,
                  static_cast<std::size_t>(size - oldSize));
    moved->RecordSize = size;
    // The list node lies inside the record, so a move leaves the slot and both neighbours pointing
    // at the old address. The sentinels guarantee that Prev and Next are not null.
    if (moved != record) {
        manager->Slots[ResHandleIndex(handle)] = moved;
        moved->Node.Record = moved;
        moved->Node.Prev->Next = &moved->Node;
        moved->Node.Next->Prev = &moved->Node;
    }
    LeaveTrackedLock(&manager->Lock);
    return 0;
}

// The integer is written when the record is deleted, so it must live at least that long or be
// taken back by setting null.
int SetResLostFlag(RESHANDLE handle, int* lostFlag) {
    RESHANDLE_HEADER* record = GetResRecord(handle);
    if (record == nullptr) return -1;
    record->LostFlag = lostFlag;
    return 0;
}

// Returns 1 while loads are pending, 0 when there are none and -1 for an invalid handle.
int GetResAsyncState(RESHANDLE handle) {
    RESHANDLE_MANAGER* manager = nullptr;
    RESHANDLE_HEADER* record = LockHandle(handle, &manager);
    if (record == nullptr) return -1;
    const int state = record->AsyncCount > 0 ? 1 : 0;
    LeaveTrackedLock(&manager->Lock);
    return state;
}

int IncResAsyncCount(RESHANDLE handle, int requestIndex) {
    RESHANDLE_MANAGER* manager = nullptr;
    RESHANDLE_HEADER* record = LockHandle(handle, &manager);
    if (record == nullptr) return -1;
    ++record->AsyncCount;
    // Only the latest request is remembered; it is the one that deletion cancels and
    // FinishResAsyncLoad hurries.
    record->AsyncRequestIndex = requestIndex;
    LeaveTrackedLock(&manager->Lock);
    return 0;
}

// Called when a load ends. Nothing more happens until the count reaches 0; then the record is
// either deleted or its loaded callback is run.
int DecResAsyncCount(RESHANDLE handle) {
    RESHANDLE_MANAGER* manager = nullptr;
    RESHANDLE_HEADER* record = LockHandle(handle, &manager);
    if (record == nullptr) return -1;
    // A count that is already 0 stays there.
    if (record->AsyncCount > 0) --record->AsyncCount;
    if (record->AsyncCount != 0) {
        LeaveTrackedLock(&manager->Lock);
        return 0;
    }
    // Comes before the callback, so a handle marked for deletion goes without the callback being
    // run. The count is already 0, so the deletion has no load to wait for, and it releases the
    // lock.
    if (record->DeleteWhenLoaded) return DeleteLockedHandle(manager, record, handle);
    // Copied while the lock is held, because the record may be deleted or moved as soon as it is
    // released.
    const ResLoadedCallback callback = record->LoadedCallback;
    void* const userValue = record->LoadedCallbackUser;
    // The callback runs without the lock, so that it may use the handle freely.
    LeaveTrackedLock(&manager->Lock);
    if (callback != nullptr) callback(handle, userValue);
    return 0;
}

int WaitResAsync(RESHANDLE handle) {
    // Invalid handles fail; a handle deleted while loading (delete-when-loaded) fails too.
    return WaitNoPendingLoads(handle, 1);
}

int FinishResAsyncLoad(RESHANDLE handle) {
    RESHANDLE_MANAGER* manager = nullptr;
    RESHANDLE_HEADER* record = LockHandle(handle, &manager);
    if (record == nullptr) return -1;
    // Count and request index are read together under the lock, which is then released so that the
    // load can take it to finish.
    const bool pending = record->AsyncCount > 0;
    const int request = record->AsyncRequestIndex;
    LeaveTrackedLock(&manager->Lock);
    if (!pending) return 0;
    // The loader ends the load under the kind's lock: the wait sees it there.
    if (request >= 0) FinishAsyncRequestNow(request);
    // Still needed after the request was finished, since further loads may be pending on the
    // handle, or there may have been no request index to act on.
    return WaitNoPendingLoads(handle, 1);
}

} // namespace VaVor
