// Libraries opened at their first use (see the header).
#include "platform/loader/OnDemandLibrary.h"

#include <dlfcn.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace Loader {

namespace {

// The libraries tried, and those a test has marked missing, by name.
struct NameSets {
    std::mutex Mutex;
    std::set<std::string> Tried;
    std::set<std::string> Missing;
};

NameSets& Names() {
    static NameSets& sets = *new NameSets;
    return sets;
}

bool MarkedMissing(const char* name) {
    NameSets& sets = Names();
    std::lock_guard guard(sets.Mutex);
    return !sets.Missing.empty() && sets.Missing.count(name) != 0;
}

} // namespace

bool OnDemandLibrary::Open() {
    {
        NameSets& sets = Names();
        std::lock_guard guard(sets.Mutex);
        sets.Tried.insert(Name_);
    }
    std::vector<void*> handles;
    for (const char* file : Files_) {
        // Never closed: what the library allocates as it loads stays reachable to the end.
        void* handle = dlopen(file, RTLD_LAZY | RTLD_LOCAL);
        if (handle == nullptr) return false;
        handles.push_back(handle);
    }
    for (const EntryPoint& entry : Entries_) {
        void* address = nullptr;
        for (void* handle : handles)
            if ((address = dlsym(handle, entry.Name)) != nullptr) break;
        if (address == nullptr) return false;
        std::memcpy(entry.Slot, &address, sizeof address);
    }
    return true;
}

bool OnDemandLibrary::Load() {
    std::call_once(Once_, [this] { Loaded_.store(Open(), std::memory_order_release); });
    return Loaded_.load(std::memory_order_acquire) && !MarkedMissing(Name_);
}

void Testing::SetLibraryMissing(const char* name, bool missing) {
    NameSets& sets = Names();
    std::lock_guard guard(sets.Mutex);
    if (missing)
        sets.Missing.insert(name);
    else
        sets.Missing.erase(name);
}

bool Testing::LoadTried(const char* name) {
    NameSets& sets = Names();
    std::lock_guard guard(sets.Mutex);
    return sets.Tried.count(name) != 0;
}

} // namespace Loader
