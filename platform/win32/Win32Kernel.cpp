// kernel32 and winmm stand-ins over POSIX: the handle registry, threads,
// critical sections, events, semaphores, waits, clocks, the last error and
// page and global memory.
#include "platform/win32/Win32Objects.h"

#include <sched.h>
#include <sys/mman.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <thread>
#include <unordered_map>
#include <vector>

namespace Win32 {

namespace detail {

namespace {

// Emulates Windows kernel and timer calls on Linux, with handles that are looked up on use rather
// than trusted as pointers. Creating functions put a shared object into the handle registry; the
// others fetch a shared reference from it, so an object in use outlives the closing of its handle.
// Thread, event and semaphore state shares one wait mutex: a changer updates it, copies the
// object's waiter list, unlocks and then wakes, while a waiter rechecks its condition after each
// wake. Page regions live in a separate registry keyed by base address, and global blocks carry
// their own mutex. The last error and the current thread's identity are kept per thread.
struct Registry {
    std::mutex Mutex;
    std::unordered_map<HANDLE, std::shared_ptr<KernelObject>> Objects;
};

// The shared state of this folder is never destroyed: threads still running
// when the process ends may use it to the last moment, as on Windows.
Registry& GetRegistry() {
    static Registry& registry = *new Registry;
    return registry;
}

} // namespace

// One mutex covers the state of waitable objects of different kinds, so a wait on several of them
// can test and consume their signals as one step. It is allocated once and deliberately never
// destroyed, like the registry.
std::mutex& WaitMutex() {
    static std::mutex& mutex = *new std::mutex;
    return mutex;
}

// Called with a copied list after the wait mutex is released, so that a woken thread does not at
// once block on that mutex. The shared pointers in the copy keep a waiter valid even if its thread
// leaves the wait, or ends, in the meantime.
void WakeWaiters(const WAITERS& waiters) {
    for (const std::shared_ptr<Waiter>& waiter : waiters) waiter->Wake.notify_one();
}

// The handle is the object's own address. It stays unique while registered, because the registry's
// reference keeps the object, and so its address, in use.
HANDLE RegisterObject(std::shared_ptr<KernelObject> object) {
    // Must be read before the move below, which leaves the parameter empty.
    HANDLE handle = object.get();
    Registry& registry = GetRegistry();
    std::lock_guard guard(registry.Mutex);
    registry.Objects.emplace(handle, std::move(object));
    return handle;
}

// Drops only the registry's reference; a thread that looked the object up earlier keeps it alive
// until it is done. Returns false for a handle that is not registered, which also covers a second
// removal.
bool UnregisterObject(HANDLE handle) {
    // Declared before the guard and therefore destroyed after it: if this is the last reference,
    // the object's destructor runs without the registry locked.
    std::shared_ptr<KernelObject> last; // released outside the lock
    Registry& registry = GetRegistry();
    std::lock_guard guard(registry.Mutex);
    auto it = registry.Objects.find(handle);
    if (it == registry.Objects.end()) return false;
    last = std::move(it->second);
    registry.Objects.erase(it);
    return true;
}

GlobalBlockObject::~GlobalBlockObject() {
    std::free(Data);
}

} // namespace detail

using namespace detail;

namespace {

// ---- Waits ----

// The calling thread as a waiter; shared, so that a changer may still wake it after the lock.
thread_local const std::shared_ptr<Waiter> CurrentWaiter = std::make_shared<Waiter>();

// Under the lock: blocks until a change of one of the objects wakes the calling thread, or until
// the deadline when one is given (false then). Callers recheck their condition, as a wake may be
// spurious.
bool AwaitChange(std::unique_lock<std::mutex>& lock, KernelObject* const* objects, std::size_t count,
                 const std::chrono::steady_clock::time_point* deadline) {
    // The caller must hold the wait mutex on entry and holds it again on return. Joining the lists
    // under that mutex, before the wait releases it, means a change cannot slip in between the
    // caller's test and the sleep.
    const std::shared_ptr<Waiter>& self = CurrentWaiter;
    for (std::size_t i = 0; i < count; ++i) objects[i]->Waiters.push_back(self);
    bool woken = true;
    if (deadline == nullptr)
        self->Wake.wait(lock);
    else
        woken = self->Wake.wait_until(lock, *deadline) == std::cv_status::no_timeout;
    // Removes every entry of this thread from each list, so an object passed twice, and hence
    // entered twice, leaves nothing behind.
    for (std::size_t i = 0; i < count; ++i) std::erase(objects[i]->Waiters, self);
    return woken;
}

// ---- Threads ----

const HANDLE CurrentThreadPseudoHandle = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-2));

// Shared by the registry, the running thread and current lookups. Closing the handle of a running
// thread therefore does not destroy the object under it.
struct ThreadObject final : KernelObject {
    static constexpr ObjectKind KindOf = ObjectKind::Thread;
    ThreadObject() : KernelObject(KindOf) {}

    DWORD Id = 0;
    LPTHREAD_START_ROUTINE Start = nullptr;
    // Id, Start and Parameter are set before the thread is launched and not changed afterwards, so
    // the thread reads them without a lock.
    LPVOID Parameter = nullptr;
    // Guarded by WaitMutex().
    DWORD SuspendCount = 0;
    bool Ended = false;
    // Tells that ExitThread supplied the code, so the end mark must not replace it with the start
    // routine's return value.
    bool ExitCodeSet = false;
    DWORD ExitCode = STILL_ACTIVE;
    int Priority = THREAD_PRIORITY_NORMAL;
};

// Starts at 1 because a CurrentThreadId of 0 means that the thread has no number yet. Threads made
// by CreateThread and threads numbered on first request draw from this one counter, so their
// numbers do not clash.
std::atomic<DWORD> NextThreadId{1};
thread_local DWORD CurrentThreadId = 0;
thread_local DWORD LastError = ERROR_SUCCESS;
// The calling thread's object: set by the start routine for threads of
// CreateThread, made on first need for any other thread.
thread_local std::shared_ptr<ThreadObject> CurrentThreadObject;

// The result is cached per thread, so repeated calls give the same object; SuspendThread relies on
// this when it compares pointers to recognise the calling thread. An object made here is not
// entered in the handle registry and is reached through the pseudo handle.
std::shared_ptr<ThreadObject> GetCurrentThreadObject() {
    if (!CurrentThreadObject) {
        auto self = std::make_shared<ThreadObject>();
        self->Id = GetCurrentThreadId();
        CurrentThreadObject = std::move(self);
    }
    return CurrentThreadObject;
}

// Marks the thread ended when its start routine returns or ExitThread unwinds it.
struct ThreadEndMark {
    // Not an owning pointer: ThreadMain declares its shared reference before the mark, so the
    // object is still there when the mark's destructor runs.
    ThreadObject* Thread;
    DWORD ReturnCode = 0;
    ~ThreadEndMark() {
        WAITERS waiters;
        {
            std::lock_guard guard(WaitMutex());
            // After ExitThread(5) the stored 5 stays, since ReturnCode is still 0 at that point;
            // after a normal return of 7 the flag is clear and 7 is stored.
            if (!Thread->ExitCodeSet) Thread->ExitCode = ReturnCode;
            Thread->Ended = true;
            // The list is copied in the same locked step that sets Ended. A waiter either is in
            // the copy and gets woken, or takes the lock later and sees Ended already set.
            waiters = Thread->Waiters;
        }
        WakeWaiters(waiters);
    }
};

void* ThreadMain(void* argument) {
    // The argument is a heap-allocated shared pointer made by CreateThread. Ownership passes to
    // this thread once pthread_create succeeds; it is moved out and freed at once, so a later
    // ExitThread cannot leak it.
    auto* owned = static_cast<std::shared_ptr<ThreadObject>*>(argument);
    std::shared_ptr<ThreadObject> self = std::move(*owned);
    delete owned;
    // Both thread locals must be set before the start routine runs; otherwise GetCurrentThreadId
    // would draw a second number and GetCurrentThreadObject would make a second object for this
    // thread.
    CurrentThreadId = self->Id;
    CurrentThreadObject = self;
    // Placed ahead of the suspended wait and the start routine so that its destructor runs after
    // both, whether the routine returns or the stack is unwound.
    ThreadEndMark endMark{self.get()};
    {
        // A thread created suspended waits for its first resume.
        std::unique_lock lock(WaitMutex());
        // The thread waits on its own object. ResumeThread wakes that object's waiters when the
        // count reaches zero, and the loop tests the count again because a wake alone proves
        // nothing.
        KernelObject* waited = self.get();
        while (self->SuspendCount != 0) AwaitChange(lock, &waited, 1, nullptr);
    }
    endMark.ReturnCode = self->Start(self->Parameter);
    return nullptr;
}

// Accepts exactly seven levels and refuses the values between them, so 1 passes while 3 fails.
bool IsValidPriority(int priority) {
    switch (priority) {
    case -15:
    case THREAD_PRIORITY_LOWEST:
    case THREAD_PRIORITY_BELOW_NORMAL:
    case THREAD_PRIORITY_NORMAL:
    case 1:
    case THREAD_PRIORITY_HIGHEST:
    case 15:
        return true;
    default:
        return false;
    }
}

// ---- Events and semaphores ----

struct EventObject final : KernelObject {
    static constexpr ObjectKind KindOf = ObjectKind::Event;
    EventObject() : KernelObject(KindOf) {}
    bool ManualReset = false;
    bool Signalled = false; // guarded by WaitMutex()
};

// Created with 0 <= Count <= Maximum. Releases add to the count up to the maximum, and a satisfied
// wait takes one from it.
struct SemaphoreObject final : KernelObject {
    static constexpr ObjectKind KindOf = ObjectKind::Semaphore;
    SemaphoreObject() : KernelObject(KindOf) {}
    LONG Count = 0; // guarded by WaitMutex()
    LONG Maximum = 0;
};

// Under WaitMutex(): whether a wait on the object would be satisfied now.
bool IsSignalled(const KernelObject& object) {
    switch (object.Kind) {
    case ObjectKind::Thread:
        return static_cast<const ThreadObject&>(object).Ended;
    case ObjectKind::Event:
        return static_cast<const EventObject&>(object).Signalled;
    case ObjectKind::Semaphore:
        return static_cast<const SemaphoreObject&>(object).Count > 0;
    default:
        return false;
    }
}

// Under WaitMutex(): what a satisfied wait takes from the object.
void ConsumeSignal(KernelObject& object) {
    if (object.Kind == ObjectKind::Event) {
        auto& event = static_cast<EventObject&>(object);
        if (!event.ManualReset) event.Signalled = false;
    } else if (object.Kind == ObjectKind::Semaphore) {
        --static_cast<SemaphoreObject&>(object).Count;
    }
}

bool IsWaitable(ObjectKind kind) {
    return kind == ObjectKind::Thread || kind == ObjectKind::Event || kind == ObjectKind::Semaphore;
}

constexpr DWORD MaximumWaitObjects = 64;

// ---- Clocks ----

std::uint64_t MonotonicNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec);
}

// Must agree with the division in QueryPerformanceCounter: 1,000,000,000 ns per second / 100 ns
// per count = 10,000,000 counts per second.
constexpr LONGLONG PerformanceFrequency = 10000000; // 100 ns units

// ---- Page memory ----

struct PageRegion {
    SIZE_T Size;
    bool Committed;
};

struct PageRegistry {
    std::mutex Mutex;
    // Ordered, because VirtualQuery has to find the region around an address and the next one
    // above it, not just exact bases.
    std::map<std::uintptr_t, PageRegion> Regions; // by base address
};

PageRegistry& GetPageRegistry() {
    static PageRegistry& registry = *new PageRegistry;
    return registry;
}

SIZE_T PageSize() {
    static const SIZE_T size = static_cast<SIZE_T>(sysconf(_SC_PAGESIZE));
    return size;
}

} // namespace

// The live object behind a handle, checked against the registry.
std::shared_ptr<KernelObject> detail::LookupObject(HANDLE handle, ObjectKind kind) {
    // The pseudo handle is never in the registry and stands for whichever thread makes the call,
    // so it is resolved first and only when a thread is asked for.
    if (handle == CurrentThreadPseudoHandle && kind == ObjectKind::Thread) return GetCurrentThreadObject();
    {
        Registry& registry = GetRegistry();
        std::lock_guard guard(registry.Mutex);
        auto it = registry.Objects.find(handle);
        // A live handle of another kind fails just like an unknown one, which makes the typed
        // downcast of the result valid.
        if (it != registry.Objects.end() && it->second->Kind == kind) return it->second;
    }
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
}

namespace {

// A handle of any waitable kind.
std::shared_ptr<KernelObject> LookupWaitable(HANDLE handle) {
    // Unlike LookupObject this leaves the last error alone; the caller sets it when null comes
    // back.
    if (handle == CurrentThreadPseudoHandle) return GetCurrentThreadObject();
    Registry& registry = GetRegistry();
    std::lock_guard guard(registry.Mutex);
    auto it = registry.Objects.find(handle);
    if (it == registry.Objects.end() || !IsWaitable(it->second->Kind)) return nullptr;
    return it->second;
}

} // namespace

// ---- Critical sections ----

void InitializeCriticalSection(CRITICAL_SECTION* section) {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&section->Mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

void DeleteCriticalSection(CRITICAL_SECTION* section) {
    pthread_mutex_destroy(&section->Mutex);
}

void EnterCriticalSection(CRITICAL_SECTION* section) {
    pthread_mutex_lock(&section->Mutex);
}

void LeaveCriticalSection(CRITICAL_SECTION* section) {
    pthread_mutex_unlock(&section->Mutex);
}

// ---- Threads ----

HANDLE CreateThread(SECURITY_ATTRIBUTES* attributes, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                    LPVOID parameter, DWORD creationFlags, DWORD* threadId) {
    if (!start) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto thread = std::make_shared<ThreadObject>();
    thread->Id = NextThreadId.fetch_add(1);
    thread->Start = start;
    thread->Parameter = parameter;
    // A count of 1 makes ThreadMain stop before the start routine until one ResumeThread call
    // brings it to 0.
    thread->SuspendCount = (creationFlags & CREATE_SUSPENDED) ? 1 : 0;

    pthread_attr_t threadAttributes;
    pthread_attr_init(&threadAttributes);
    // Nobody joins these threads. Detached, their POSIX resources are freed when they end, and
    // waiting for the end goes through the ThreadObject instead.
    pthread_attr_setdetachstate(&threadAttributes, PTHREAD_CREATE_DETACHED);
    if (stackSize > 0) {
        // Small stacks are raised to a size that the sanitizers and the C++ runtime can live with.
        constexpr SIZE_T minimumStack = 256 * 1024;
        SIZE_T size = stackSize < minimumStack ? minimumStack : stackSize;
        // Rounds up to whole pages, since some systems refuse other stack sizes. With 4096-byte
        // pages, a request of 300000 becomes 74 pages, 303104 bytes.
        size = (size + PageSize() - 1) / PageSize() * PageSize();
        pthread_attr_setstacksize(&threadAttributes, size);
    }
    // Registered before the launch, so the handle is already valid when the new thread starts to
    // run. A failed launch has to take it out again.
    HANDLE handle = RegisterObject(thread);
    auto* argument = new std::shared_ptr<ThreadObject>(thread);
    pthread_t posixThread;
    int result = pthread_create(&posixThread, &threadAttributes, ThreadMain, argument);
    pthread_attr_destroy(&threadAttributes);
    if (result != 0) {
        // ThreadMain never ran, so the argument still belongs to this function.
        delete argument;
        UnregisterObject(handle);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (threadId) *threadId = thread->Id;
    return handle;
}

BOOL SetThreadPriority(HANDLE thread, int priority) {
    auto object = Lookup<ThreadObject>(thread);
    if (!object) return FALSE;
    if (!IsValidPriority(priority)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Recorded only: raising a thread's priority needs privileges on Linux.
    std::lock_guard guard(WaitMutex());
    object->Priority = priority;
    return TRUE;
}

int GetThreadPriority(HANDLE thread) {
    auto object = Lookup<ThreadObject>(thread);
    if (!object) return THREAD_PRIORITY_ERROR_RETURN;
    std::lock_guard guard(WaitMutex());
    return object->Priority;
}

// Stores the code but does not set Ended: that is left to the end mark, which runs during
// unwinding, so waiters are released only after the frames above it are gone. Until then
// GetExitCodeThread still reports STILL_ACTIVE.
void ExitThread(DWORD exitCode) {
    auto self = GetCurrentThreadObject();
    {
        std::lock_guard guard(WaitMutex());
        self->ExitCode = exitCode;
        self->ExitCodeSet = true;
    }
    self.reset();
    // Unwinds the thread's stack, which runs the start routine's end mark.
    pthread_exit(nullptr);
}

BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode) {
    auto object = Lookup<ThreadObject>(thread);
    if (!object) return FALSE;
    if (!exitCode) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard guard(WaitMutex());
    *exitCode = object->Ended ? object->ExitCode : STILL_ACTIVE;
    return TRUE;
}

HANDLE GetCurrentThread() {
    return CurrentThreadPseudoHandle;
}

DWORD GetCurrentThreadId() {
    // Gives a number on first request to a thread that CreateThread did not start, and keeps it
    // for the life of that thread.
    if (CurrentThreadId == 0) CurrentThreadId = NextThreadId.fetch_add(1);
    return CurrentThreadId;
}

DWORD SuspendThread(HANDLE thread) {
    auto object = Lookup<ThreadObject>(thread);
    if (!object) return static_cast<DWORD>(-1);
    // Compares objects rather than handles, so a thread may name itself by the pseudo handle or by
    // the real handle from CreateThread.
    if (object != GetCurrentThreadObject()) {
        // Stopping another thread at an arbitrary point has no safe POSIX counterpart.
        SetLastError(ERROR_NOT_SUPPORTED);
        return static_cast<DWORD>(-1);
    }
    std::unique_lock lock(WaitMutex());
    // The thread sleeps inside this call until others have resumed it often enough, so the
    // previous count is returned only after the resume.
    DWORD previous = object->SuspendCount++;
    KernelObject* waited = object.get();
    while (object->SuspendCount != 0) AwaitChange(lock, &waited, 1, nullptr);
    return previous;
}

DWORD ResumeThread(HANDLE thread) {
    auto object = Lookup<ThreadObject>(thread);
    if (!object) return static_cast<DWORD>(-1);
    WAITERS waiters;
    DWORD previous;
    {
        std::lock_guard guard(WaitMutex());
        previous = object->SuspendCount;
        // Only the step from 1 to 0 wakes anyone. With a count of 2, the first call returns 2 and
        // leaves the thread asleep; the second returns 1 and wakes it. A count of 0 is left
        // untouched and returned as 0.
        if (previous > 0 && --object->SuspendCount == 0) waiters = object->Waiters;
    }
    WakeWaiters(waiters);
    return previous;
}

// ---- Events, semaphores and waits ----

HANDLE CreateEventA(SECURITY_ATTRIBUTES* attributes, BOOL manualReset, BOOL initialState, LPCSTR name) {
    // Named events are not shared between processes here: each call makes a new one.
    auto event = std::make_shared<EventObject>();
    event->ManualReset = manualReset != FALSE;
    event->Signalled = initialState != FALSE;
    return RegisterObject(std::move(event));
}

BOOL SetEvent(HANDLE event) {
    auto object = Lookup<EventObject>(event);
    if (!object) return FALSE;
    WAITERS waiters;
    {
        std::lock_guard guard(WaitMutex());
        object->Signalled = true;
        // Every waiter is woken, even for an auto-reset event. The first to take the lock consumes
        // the signal; the others find it cleared and go back to sleep.
        waiters = object->Waiters;
    }
    WakeWaiters(waiters);
    return TRUE;
}

BOOL ResetEvent(HANDLE event) {
    auto object = Lookup<EventObject>(event);
    if (!object) return FALSE;
    std::lock_guard guard(WaitMutex());
    object->Signalled = false;
    return TRUE;
}

HANDLE CreateSemaphoreA(SECURITY_ATTRIBUTES* attributes, LONG initialCount, LONG maximumCount, LPCSTR name) {
    if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto semaphore = std::make_shared<SemaphoreObject>();
    semaphore->Count = initialCount;
    semaphore->Maximum = maximumCount;
    return RegisterObject(std::move(semaphore));
}

BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LONG* previousCount) {
    auto object = Lookup<SemaphoreObject>(semaphore);
    if (!object) return FALSE;
    if (releaseCount <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    WAITERS waiters;
    {
        std::lock_guard guard(WaitMutex());
        // Compares with the room left, as adding first could overflow LONG. With a maximum of 10
        // and a count of 8, releasing 3 fails as a whole: the count stays 8 and previousCount is
        // not written.
        if (releaseCount > object->Maximum - object->Count) {
            SetLastError(ERROR_TOO_MANY_POSTS);
            return FALSE;
        }
        if (previousCount) *previousCount = object->Count;
        object->Count += releaseCount;
        waiters = object->Waiters;
    }
    WakeWaiters(waiters);
    return TRUE;
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* objects, BOOL waitAll, DWORD milliseconds) {
    if (count == 0 || count > MaximumWaitObjects || !objects) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    // These references keep the objects alive for the whole wait, even if another thread closes
    // the handles. The raw pointers in the second vector depend on them.
    std::vector<std::shared_ptr<KernelObject>> waited(count);
    std::vector<KernelObject*> watched(count);
    for (DWORD i = 0; i < count; ++i) {
        waited[i] = LookupWaitable(objects[i]);
        if (!waited[i]) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        watched[i] = waited[i].get();
    }
    // Fixed once before the loop, so that wakes which do not satisfy the wait cannot lengthen it.
    // It is not used for INFINITE.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    bool timedOut = false;
    std::unique_lock lock(WaitMutex());
    for (;;) {
        if (waitAll) {
            bool all = true;
            // Nothing is consumed until all objects are signalled at the same moment; a wait that
            // has to go on leaves the ones already signalled available to other threads.
            for (auto& object : waited) all = all && IsSignalled(*object);
            if (all) {
                for (auto& object : waited) ConsumeSignal(*object);
                return WAIT_OBJECT_0;
            }
        } else {
            // The lowest signalled index wins and only that object is consumed: if objects 1 and 2
            // are both signalled, the result is WAIT_OBJECT_0 + 1 and object 2 keeps its signal.
            for (DWORD i = 0; i < count; ++i) {
                if (IsSignalled(*waited[i])) {
                    ConsumeSignal(*waited[i]);
                    return WAIT_OBJECT_0 + i;
                }
            }
        }
        // Reached only when the objects did not satisfy the wait, so a timeout of 0 acts as a
        // poll: one look, then WAIT_TIMEOUT without sleeping.
        if (milliseconds == INFINITE) {
            AwaitChange(lock, watched.data(), count, nullptr);
        } else if (timedOut || milliseconds == 0) {
            return WAIT_TIMEOUT;
        } else if (!AwaitChange(lock, watched.data(), count, &deadline)) {
            timedOut = true; // one more look, so that a signal racing with the timeout counts
        }
    }
}

DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) {
    // With a single object, waiting for all and waiting for any give the same result,
    // WAIT_OBJECT_0.
    return WaitForMultipleObjects(1, &object, TRUE, milliseconds);
}

BOOL CloseHandle(HANDLE object) {
    // The pseudo handle owns nothing, so closing it succeeds without effect.
    if (object == CurrentThreadPseudoHandle) return TRUE;
    {
        // Global blocks are released by GlobalFree, never by CloseHandle.
        Registry& registry = GetRegistry();
        std::lock_guard guard(registry.Mutex);
        auto it = registry.Objects.find(object);
        if (it == registry.Objects.end() || it->second->Kind == ObjectKind::GlobalBlock) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
    }
    // The registry was unlocked after the check above, so another thread may have closed the
    // handle in between; the removal itself decides who succeeds.
    if (!UnregisterObject(object)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

void Sleep(DWORD milliseconds) {
    // Zero does not sleep at all: it only offers the processor to other threads that are ready to
    // run.
    if (milliseconds == 0) {
        sched_yield();
        return;
    }
    if (milliseconds == INFINITE) {
        for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void ExitProcess(UINT exitCode) {
    // _Exit neither flushes C streams nor runs exit handlers or static destructors, so buffered
    // output has to be written out here first.
    std::fflush(nullptr);
    std::_Exit(static_cast<int>(exitCode));
}

// ---- Time ----

DWORD GetTickCount() {
    // Cut to 32 bits, so the value wraps to 0 after 2^32 ms, about 49.7 days. Unsigned subtraction
    // of two readings still gives the right interval across one wrap.
    return static_cast<DWORD>(MonotonicNanoseconds() / 1000000u);
}

DWORD timeGetTime() {
    return static_cast<DWORD>(MonotonicNanoseconds() / 1000000u);
}

// Records nothing and leaves the clock as it is; only a period of 0 is refused.
UINT timeBeginPeriod(UINT period) {
    return period == 0 ? TIMERR_NOCANDO : TIMERR_NOERROR;
}

UINT timeEndPeriod(UINT period) {
    return period == 0 ? TIMERR_NOCANDO : TIMERR_NOERROR;
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* count) {
    if (!count) return FALSE;
    count->QuadPart = static_cast<LONGLONG>(MonotonicNanoseconds() / 100u);
    return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
    if (!frequency) return FALSE;
    frequency->QuadPart = PerformanceFrequency;
    return TRUE;
}

void GetLocalTime(SYSTEMTIME* time) {
    if (!time) return;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm local{};
    localtime_r(&now.tv_sec, &local);
    *time = SystemTimeFromCalendar(local, static_cast<WORD>(now.tv_nsec / 1000000));
}

SYSTEMTIME detail::SystemTimeFromCalendar(const std::tm& calendar, WORD milliseconds) {
    SYSTEMTIME time;
    // The C calendar counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1. The
    // weekday needs no shift, as both sides count from Sunday = 0.
    time.wYear = static_cast<WORD>(calendar.tm_year + 1900);
    time.wMonth = static_cast<WORD>(calendar.tm_mon + 1);
    time.wDayOfWeek = static_cast<WORD>(calendar.tm_wday);
    time.wDay = static_cast<WORD>(calendar.tm_mday);
    time.wHour = static_cast<WORD>(calendar.tm_hour);
    time.wMinute = static_cast<WORD>(calendar.tm_min);
    // The C calendar allows second 60 for a leap second, while SYSTEMTIME ends at 59.
    time.wSecond = static_cast<WORD>(calendar.tm_sec > 59 ? 59 : calendar.tm_sec);
    time.wMilliseconds = milliseconds;
    return time;
}

// ---- Last error ----

DWORD GetLastError() {
    return LastError;
}

void SetLastError(DWORD code) {
    LastError = code;
}

// ---- Page memory ----

namespace {

constexpr SIZE_T HugePageSize = 2 * 1024 * 1024;

// A committed read-write region of at least one huge page, starting on a huge-page boundary and
// offered to the kernel's transparent huge pages: the library's heaps and archive images are read
// at random over many megabytes, where 4 KB pages cost a translation miss on nearly every access.
// Null when the system gives no such region (the caller then maps plain pages).
void* MapHugePageRegion(SIZE_T rounded) {
    // Keeps the addition below from wrapping round to a small span.
    if (rounded > SIZE_MAX - HugePageSize) return nullptr;
    // One extra huge page guarantees that an aligned start with the full length after it lies
    // somewhere in the mapping.
    const SIZE_T span = rounded + HugePageSize;
    void* mapped = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    // For 3 MB wanted and a mapping of 5 MB that starts 1 MB past a boundary, the aligned start is
    // 1 MB further on; the first 1 MB and the last 1 MB are unmapped and exactly 3 MB remain.
    const std::uintptr_t aligned = (start + HugePageSize - 1) / HugePageSize * HugePageSize;
    if (aligned > start) munmap(mapped, aligned - start);
    const std::uintptr_t end = start + span;
    if (end > aligned + rounded) munmap(reinterpret_cast<void*>(aligned + rounded), end - aligned - rounded);
    // Only advice: the result is ignored because the region works with ordinary pages too.
    madvise(reinterpret_cast<void*>(aligned), rounded, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
}

} // namespace

LPVOID VirtualAlloc(LPVOID address, SIZE_T size, DWORD allocationType, DWORD protect) {
    if (address) {
        // Committing inside a reserved range is not needed by the library.
        SetLastError(ERROR_INVALID_ADDRESS);
        return nullptr;
    }
    if (size == 0 || !(allocationType & (MEM_COMMIT | MEM_RESERVE)) ||
        (allocationType & ~(MEM_COMMIT | MEM_RESERVE)) || protect != PAGE_READWRITE) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const SIZE_T page = PageSize();
    // Leaves room for the round-up below, which would otherwise wrap for sizes near the limit.
    if (size > SIZE_MAX - page) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    const SIZE_T rounded = (size + page - 1) / page * page;
    const bool commit = (allocationType & MEM_COMMIT) != 0;
    // Null here means either that the request does not qualify or that the aligned mapping failed;
    // both fall through to the plain mapping. A reservation without commit always goes there,
    // since its pages must stay inaccessible.
    void* base = commit && rounded >= HugePageSize ? MapHugePageRegion(rounded) : nullptr;
    if (!base)
        base = mmap(nullptr, rounded, commit ? PROT_READ | PROT_WRITE : PROT_NONE,
                    MAP_PRIVATE | MAP_ANONYMOUS | (commit ? 0 : MAP_NORESERVE), -1, 0);
    if (base == MAP_FAILED) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    PageRegistry& registry = GetPageRegistry();
    std::lock_guard guard(registry.Mutex);
    // Stores the rounded size, not the requested one: 5000 bytes are kept as 8192 with 4096-byte
    // pages.
    registry.Regions[reinterpret_cast<std::uintptr_t>(base)] = PageRegion{rounded, commit};
    return base;
}

BOOL VirtualFree(LPVOID address, SIZE_T size, DWORD freeType) {
    // Only whole regions can be released, so size must be 0 and the length comes from the
    // registry.
    if (freeType != MEM_RELEASE || size != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    SIZE_T regionSize;
    {
        PageRegistry& registry = GetPageRegistry();
        std::lock_guard guard(registry.Mutex);
        auto it = registry.Regions.find(reinterpret_cast<std::uintptr_t>(address));
        if (it == registry.Regions.end()) {
            SetLastError(ERROR_INVALID_ADDRESS);
            return FALSE;
        }
        regionSize = it->second.Size;
        // The entry goes before the memory is unmapped. The other way round, a concurrent
        // VirtualAlloc could be given the same address and have its new entry erased here.
        registry.Regions.erase(it);
    }
    munmap(address, regionSize);
    return TRUE;
}

SIZE_T VirtualQuery(LPCVOID address, MEMORY_BASIC_INFORMATION* info, SIZE_T length) {
    if (!info || length < sizeof(MEMORY_BASIC_INFORMATION)) {
        SetLastError(ERROR_BAD_LENGTH);
        return 0;
    }
    const SIZE_T page = PageSize();
    const auto where = reinterpret_cast<std::uintptr_t>(address);
    const std::uintptr_t pageStart = where / page * page;
    std::memset(info, 0, sizeof(*info));
    info->BaseAddress = reinterpret_cast<LPVOID>(pageStart);
    PageRegistry& registry = GetPageRegistry();
    std::lock_guard guard(registry.Mutex);
    // Finds the first region that starts above the address; the one before it, if there is one, is
    // the only region that can contain the address.
    auto it = registry.Regions.upper_bound(where);
    if (it != registry.Regions.begin()) {
        --it;
        if (where < it->first + it->second.Size) {
            info->AllocationBase = reinterpret_cast<LPVOID>(it->first);
            info->AllocationProtect = PAGE_READWRITE;
            // Counts from the start of the queried page to the end of the region. For a region of
            // 8192 bytes queried at offset 5000, the page starts at offset 4096 and the size is
            // 4096.
            info->RegionSize = it->first + it->second.Size - pageStart;
            info->State = it->second.Committed ? MEM_COMMIT : MEM_RESERVE;
            info->Protect = it->second.Committed ? PAGE_READWRITE : 0;
            info->Type = MEM_PRIVATE;
            return sizeof(MEMORY_BASIC_INFORMATION);
        }
    }
    // Not ours: free up to the next region of ours, or one page.
    auto next = registry.Regions.upper_bound(where);
    info->RegionSize = next != registry.Regions.end() ? next->first - pageStart : page;
    info->State = MEM_FREE;
    return sizeof(MEMORY_BASIC_INFORMATION);
}

// ---- Global memory ----

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
    if (flags & ~(GMEM_MOVEABLE | GMEM_ZEROINIT)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Refuses sizes whose byte offsets could not be expressed as a pointer difference.
    if (bytes > static_cast<SIZE_T>(PTRDIFF_MAX)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    auto block = std::make_shared<GlobalBlockObject>();
    // An empty request still gets one byte, since malloc(0) may return null and that would be
    // taken for a lack of memory. Size keeps the requested 0.
    const SIZE_T allocated = bytes == 0 ? 1 : bytes;
    block->Data = static_cast<unsigned char*>((flags & GMEM_ZEROINIT) ? std::calloc(allocated, 1)
                                                                      : std::malloc(allocated));
    if (!block->Data) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    block->Size = bytes;
    return RegisterObject(std::move(block));
}

// Follows the Windows convention: null means success, and the unchanged handle means failure.
HGLOBAL GlobalFree(HGLOBAL memory) {
    auto block = Lookup<GlobalBlockObject>(memory);
    if (!block) return memory;
    {
        // A block handed to the clipboard belongs to it.
        std::lock_guard guard(block->Mutex);
        if (block->OwnedByClipboard) {
            SetLastError(ERROR_ACCESS_DENIED);
            return memory;
        }
    }
    // The data is freed by the block's destructor once the last reference goes, here normally the
    // local one at the end of this function.
    if (!UnregisterObject(memory)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return memory;
    }
    return nullptr;
}

LPVOID GlobalLock(HGLOBAL memory) {
    auto block = Lookup<GlobalBlockObject>(memory);
    if (!block) return nullptr;
    std::lock_guard guard(block->Mutex);
    // The count only serves GlobalUnlock's result; the data does not move, so nested locks return
    // the same pointer.
    ++block->LockCount;
    return block->Data;
}

BOOL GlobalUnlock(HGLOBAL memory) {
    auto block = Lookup<GlobalBlockObject>(memory);
    if (!block) return FALSE;
    std::lock_guard guard(block->Mutex);
    if (block->LockCount > 0) --block->LockCount;
    // TRUE means that the block is still locked. The last unlock returns FALSE with ERROR_SUCCESS,
    // which is how callers tell it from a failure: after two locks, the first unlock gives TRUE
    // and the second FALSE.
    if (block->LockCount > 0) return TRUE;
    SetLastError(ERROR_SUCCESS);
    return FALSE;
}

SIZE_T GlobalSize(HGLOBAL memory) {
    auto block = Lookup<GlobalBlockObject>(memory);
    return block ? block->Size : 0;
}

void GlobalMemoryStatus(MEMORYSTATUS* status) {
    if (!status) return;
    struct sysinfo info {};
    sysinfo(&info);
    // The memory figures from sysinfo are in multiples of mem_unit bytes; 0 is treated as 1.
    const std::uint64_t unit = info.mem_unit ? info.mem_unit : 1;
    const std::uint64_t total = static_cast<std::uint64_t>(info.totalram) * unit;
    const std::uint64_t available =
        (static_cast<std::uint64_t>(info.freeram) + static_cast<std::uint64_t>(info.bufferram)) * unit;
    const std::uint64_t swapTotal = static_cast<std::uint64_t>(info.totalswap) * unit;
    const std::uint64_t swapFree = static_cast<std::uint64_t>(info.freeswap) * unit;
    status->dwLength = sizeof(MEMORYSTATUS);
    // The share in use, in percent: with 8 GB in total and 2 GB available, 100 - 25 = 75. A total
    // of 0, as after a failed sysinfo call, gives 0 instead of a division by zero.
    status->dwMemoryLoad = total ? static_cast<DWORD>(100 - available * 100 / total) : 0;
    status->dwTotalPhys = static_cast<SIZE_T>(total);
    status->dwAvailPhys = static_cast<SIZE_T>(available);
    status->dwTotalPageFile = static_cast<SIZE_T>(total + swapTotal);
    status->dwAvailPageFile = static_cast<SIZE_T>(available + swapFree);
    // The user part of a 47-bit address space.
    constexpr std::uint64_t userSpace = (std::uint64_t{1} << 47) - 0x10000;
    status->dwTotalVirtual = static_cast<SIZE_T>(userSpace);
    status->dwAvailVirtual = static_cast<SIZE_T>(userSpace);
}

// ---- Debugger output ----
// As on Windows, the text reaches a debugger only: it goes to standard error
// while a tracer is attached to the process and is dropped otherwise.

namespace {

bool ReadTracerFromStatus();

// The process status is read at most once a second: a line of debugger output
// must not cost a file read.
bool IsDebuggerAttached() {
    static std::atomic<std::int64_t> checkedAt{INT64_MIN};
    static std::atomic<bool> attached{false};
    const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now().time_since_epoch())
                                 .count();
    const std::int64_t last = checkedAt.load(std::memory_order_acquire);
    // INT64_MIN marks that no check was made yet. It is tested first because subtracting it from
    // the current time would overflow.
    if (last != INT64_MIN && now - last < 1000) return attached.load(std::memory_order_relaxed);
    attached.store(ReadTracerFromStatus(), std::memory_order_relaxed);
    // Stored after the result, with release order, so a thread that reads this time also sees a
    // result at least as recent.
    checkedAt.store(now, std::memory_order_release);
    return attached.load(std::memory_order_relaxed);
}

bool ReadTracerFromStatus() {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (!status) return false;
    char line[256];
    long tracer = 0;
    while (std::fgets(line, sizeof line, status)) {
        // The compared 10 characters are the length of the label, so the number is parsed right
        // after it; strtol skips the blank space between. A process that is not traced has 0
        // there.
        if (std::strncmp(line, "TracerPid:", 10) == 0) {
            tracer = std::strtol(line + 10, nullptr, 10);
            break;
        }
    }
    std::fclose(status);
    return tracer != 0;
}

} // namespace

void OutputDebugStringA(LPCSTR text) {
    if (text && IsDebuggerAttached()) std::fputs(text, stderr);
}

void OutputDebugStringW(LPCWSTR text) {
    // The attachment test comes first, so without a tracer the text is not even converted.
    if (text && IsDebuggerAttached()) std::fputs(WideToUtf8(text).c_str(), stderr);
}

} // namespace Win32
