// Kernel objects behind HANDLE values, and the small helpers that the files of
// this folder share.
// A HANDLE is the address of one of these objects; the registry knows which
// addresses are live, so a stale or made-up handle is refused with
// ERROR_INVALID_HANDLE instead of being followed. Lookups hand out shared
// ownership, so an object stays valid while a call uses it even when another
// thread closes its handle meanwhile.
#pragma once

#include "platform/win32/Win32.h"
#include "platform/win32/Win32Text.h"

#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct SDL_Renderer;
struct SDL_Window;

namespace Win32::detail {

enum class ObjectKind { Thread, Event, Semaphore, File, GlobalBlock, FindSearch, Process };

// A thread blocked in a wait of this folder.
struct Waiter {
    std::condition_variable Wake;
};

struct KernelObject {
    explicit KernelObject(ObjectKind kind) : Kind(kind) {}
    virtual ~KernelObject() = default;
    KernelObject(const KernelObject&) = delete;
    KernelObject& operator=(const KernelObject&) = delete;

    const ObjectKind Kind;
    std::vector<std::shared_ptr<Waiter>> Waiters; // guarded by WaitMutex(): the threads waiting on it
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

// One lock for every waitable state (events, semaphores, thread ends and
// suspensions). A change wakes only the threads waiting on the changed object,
// which recheck: the changer takes the object's waiters under the lock and wakes
// them after releasing it, so that they do not wake into a lock still held.
std::mutex& WaitMutex();
using WAITERS = std::vector<std::shared_ptr<Waiter>>;
void WakeWaiters(const WAITERS& waiters);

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

// The program's path as SetProgramFilePath recorded it (narrow text), empty when none is recorded.
std::string RecordedProgramFilePath();
// The program's file as GetModuleFileName gives it for the program (narrow text, whole): the
// recorded path, else the running executable.
std::string ProgramFileText();

// A calendar time (from localtime_r or gmtime_r) as a SYSTEMTIME; a leap
// second counts as second 59, which is as far as the record goes.
SYSTEMTIME SystemTimeFromCalendar(const std::tm& calendar, WORD milliseconds);

// The display server that SDL's video would show windows on ($WAYLAND_DISPLAY,
// else $DISPLAY); empty under SDL's headless drivers (SDL_VIDEODRIVER "dummy"
// or "offscreen", in any case, as SDL matches driver names) or without one.
std::string DisplayServerName();

// 1 while SDL's video runs (started on first use); the SDL window that shows a
// window of ours, or null (no video, or a window of another process).
bool SdlVideoRunning();
// Whether SDL's video runs (started on first use) on the calling thread, the one that turns its
// events into messages.
bool SdlVideoRunsOnThisThread();
SDL_Window* SdlWindowOf(HWND window);
// Makes a renderer for the window's SDL window with make. SDL makes the window anew for a GL
// renderer and shows the new one as SDL shows a window, waiting without a time limit for the window
// manager to map it: a shown window (or one whose map is pending) is hidden meanwhile and then shown
// as SyncSdlWindow shows one, without waiting. Null for a window that is being destroyed.
SDL_Renderer* MakeSdlRenderer(HWND window, SDL_Renderer* (*make)(SDL_Window*));
// SDL ends when the process ends, as the system's own services do: the first start of an SDL
// subsystem calls this, and SDL_Quit then runs at exit (before the leak check of the sanitizer).
void QuitSdlAtProcessEnd();

} // namespace Win32::detail
