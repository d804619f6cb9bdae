// The library lock: serialises the library's public start, end and message
// processing across threads. Re-entrant for its owner; waiting threads queue in
// arrival order, each sleeping on an event of its own slot.
#include "Windows/VaWindow.h"

#include "Windows/VaWinAPI.h"

#include <atomic>
#include <mutex>

namespace VaVor {

namespace {

constexpr std::uint32_t NoOwner = 0xFFFFFFFFu;

// Serialises the creation and release of the events and the guard, so that two
// first users do not both create them.
std::mutex& CreationMutex() {
    static std::mutex& mutex = *new std::mutex;
    return mutex;
}

std::atomic_ref<int> EventsCreatedFlag(LIBRARY_LOCK& lock) {
    return std::atomic_ref<int>(lock.EventsCreated);
}

void CreateLockResources(LIBRARY_LOCK& lock) {
    if (EventsCreatedFlag(lock).load(std::memory_order_acquire)) return;
    std::lock_guard guard(CreationMutex());
    if (lock.EventsCreated) return;
    auto createEvent = VA_WINAPI(CreateEventA);
    for (LIBRARY_LOCK_WAITER& waiter : lock.Waiters) {
        waiter.ThreadId = 0;
        waiter.Event = createEvent ? createEvent(nullptr, Win32::TRUE, Win32::FALSE, nullptr) : nullptr;
    }
    lock.Depth = 0;
    lock.Locked = 0;
    lock.Owner = NoOwner;
    lock.WaiterCount = 0;
    lock.Sleepers = 0;
    InitTrackedLock(&lock.Guard);
    EventsCreatedFlag(lock).store(1, std::memory_order_release);
}

} // namespace

void EnterLibraryLock() {
    WinApiPreamble();
    LIBRARY_LOCK& lock = WindowState.LibraryLock;
    CreateLockResources(lock);
    auto getThreadId = VA_WINAPI(GetCurrentThreadId);
    auto waitForObject = VA_WINAPI(WaitForSingleObject);
    auto resetEvent = VA_WINAPI(ResetEvent);
    auto sleep = VA_WINAPI(Sleep);
    const std::uint32_t tid = getThreadId ? getThreadId() : static_cast<std::uint32_t>(GetThisThreadId());

    for (;;) {
        VA_ENTER_LOCK(&lock.Guard);
        bool acquire = false;
        if (lock.Locked) {
            acquire = lock.Owner == tid; // re-entry
        } else if (lock.WaiterCount == 0 || lock.Owner == tid) {
            acquire = true;
        } else if (lock.Waiters[0].ThreadId == tid) {
            // Woken as the first waiter: leave the queue, keeping each slot's event.
            if (lock.WaiterCount > 1) {
                Win32::HANDLE event = lock.Waiters[0].Event;
                for (int i = 1; i < lock.WaiterCount; ++i) lock.Waiters[i - 1] = lock.Waiters[i];
                lock.Waiters[lock.WaiterCount - 1].Event = event;
                lock.Waiters[lock.WaiterCount - 1].ThreadId = 0;
            }
            --lock.WaiterCount;
            acquire = true;
        }
        if (acquire) {
            ++lock.Depth;
            lock.Locked = 1;
            lock.Owner = tid;
            LeaveTrackedLock(&lock.Guard);
            return;
        }
        // Wait: a full queue polls every millisecond.
        ++lock.Sleepers;
        if (lock.WaiterCount == LibraryLockWaiterSlots) {
            LeaveTrackedLock(&lock.Guard);
            if (sleep) sleep(1);
        } else {
            LIBRARY_LOCK_WAITER& slot = lock.Waiters[lock.WaiterCount];
            slot.ThreadId = tid;
            Win32::HANDLE event = slot.Event;
            ++lock.WaiterCount;
            LeaveTrackedLock(&lock.Guard);
            if (waitForObject) waitForObject(event, Win32::INFINITE);
            if (resetEvent) resetEvent(event);
        }
        VA_ENTER_LOCK(&lock.Guard);
        --lock.Sleepers;
        LeaveTrackedLock(&lock.Guard);
    }
}

void LeaveLibraryLock() {
    WinApiPreamble();
    LIBRARY_LOCK& lock = WindowState.LibraryLock;
    if (!EventsCreatedFlag(lock).load(std::memory_order_acquire)) return;
    VA_ENTER_LOCK(&lock.Guard);
    bool wake = false;
    Win32::HANDLE event = nullptr;
    if (lock.Depth == 1) {
        lock.Locked = 0;
        lock.Owner = NoOwner;
        wake = lock.WaiterCount > 0;
        // The event is taken under the guard, so a concurrent reshuffle of the
        // queue cannot make this signal a slot that moved.
        if (wake) event = lock.Waiters[0].Event;
    }
    --lock.Depth;
    LeaveTrackedLock(&lock.Guard);
    if (wake) {
        if (auto setEvent = VA_WINAPI(SetEvent)) setEvent(event);
        if (auto sleep = VA_WINAPI(Sleep)) sleep(0);
    }
}

int ReleaseLibraryLock() {
    WinApiPreamble();
    LIBRARY_LOCK& lock = WindowState.LibraryLock;
    std::lock_guard guard(CreationMutex());
    if (!lock.EventsCreated) return 0;
    // Releasing under a thread that owns or waits would leave it on closed events
    // and a deleted guard: the resources then stay.
    VA_ENTER_LOCK(&lock.Guard);
    const bool busy = lock.Locked || lock.WaiterCount > 0 || lock.Sleepers > 0;
    LeaveTrackedLock(&lock.Guard);
    if (busy) return -1;
    EventsCreatedFlag(lock).store(0, std::memory_order_release);
    auto closeHandle = VA_WINAPI(CloseHandle);
    for (LIBRARY_LOCK_WAITER& waiter : lock.Waiters) {
        if (waiter.Event && closeHandle) closeHandle(waiter.Event);
        waiter.Event = nullptr;
        waiter.ThreadId = 0;
    }
    DeleteTrackedLock(&lock.Guard);
    return 0;
}

} // namespace VaVor
