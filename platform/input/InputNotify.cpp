// The devices' notification events, under their own lock: SDL's event watch takes
// it, possibly while SDL is called under the input system's lock.
#include "platform/input/InputNotify.h"

#include <mutex>
#include <set>

namespace Win32 {

namespace {

struct NotifyEventSet {
    std::mutex Mutex;
    std::set<HANDLE> Events;
};

NotifyEventSet& NotifyEvents() {
    static NotifyEventSet& events = *new NotifyEventSet;
    return events;
}

} // namespace

void ReplaceInputNotifyEvent(HANDLE previous, HANDLE event) {
    NotifyEventSet& events = NotifyEvents();
    std::lock_guard guard(events.Mutex);
    if (previous) events.Events.erase(previous);
    if (event) events.Events.insert(event);
}

void NotifyInputDevices() {
    NotifyEventSet& events = NotifyEvents();
    std::lock_guard guard(events.Mutex);
    for (HANDLE event : events.Events) SetEvent(event);
}

} // namespace Win32
