// Kernel objects behind HANDLE values, shared by the files of this folder.
// A HANDLE is the address of one of these objects; the registry knows which
// addresses are live, so a stale or made-up handle is refused with
// ERROR_INVALID_HANDLE instead of being followed. Lookups hand out shared
// ownership, so an object stays valid while a call uses it even when another
// thread closes its handle meanwhile.
#pragma once

#include "platform/win32/Win32.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

namespace Win32::detail {

enum class ObjectKind { Thread, Event, Semaphore, File, GlobalBlock, FindSearch };

struct KernelObject {
    explicit KernelObject(ObjectKind kind) : Kind(kind) {}
    virtual ~KernelObject() = default;
    KernelObject(const KernelObject&) = delete;
    KernelObject& operator=(const KernelObject&) = delete;

    const ObjectKind Kind;
};

// Registers the object and returns its handle.
HANDLE RegisterObject(std::shared_ptr<KernelObject> object);
// The live object behind a handle when it is of the kind, else null with
// ERROR_INVALID_HANDLE. The thread pseudo handle stands for the calling thread.
std::shared_ptr<KernelObject> LookupObject(HANDLE handle, ObjectKind kind);
template <class T> std::shared_ptr<T> Lookup(HANDLE handle) {
    return std::static_pointer_cast<T>(LookupObject(handle, T::KindOf));
}
// Drops the handle from the registry; false when it was not live.
bool UnregisterObject(HANDLE handle);

// One lock and one condition for every waitable state (events, semaphores,
// thread ends and suspensions): a change wakes every waiter, which rechecks.
std::mutex& WaitMutex();
std::condition_variable& WaitCondition();

struct GlobalBlockObject final : KernelObject {
    static constexpr ObjectKind KindOf = ObjectKind::GlobalBlock;
    GlobalBlockObject() : KernelObject(KindOf) {}
    ~GlobalBlockObject() override;

    unsigned char* Data = nullptr;
    SIZE_T Size = 0;
    std::mutex Mutex;
    int LockCount = 0;             // guarded by Mutex
    bool OwnedByClipboard = false; // guarded by Mutex; the clipboard frees it then
};

// UTF-16 <-> UTF-8 for the narrow/wide pairs (narrow text is UTF-8 here).
std::string WideToUtf8(LPCWSTR text);
std::u16string Utf8ToWide(LPCSTR text);

} // namespace Win32::detail
