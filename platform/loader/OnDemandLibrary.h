// The system libraries that only some games need (movie decoding, downloads, MIDI) are not linked
// into the player: each is opened with dlopen at the first use of the stand-in built on it, and the
// entry points that stand-in calls are resolved into a table of its own. A game that never uses
// them never maps them, which keeps the player's start short and small. A library that cannot be
// opened, or lacks an entry point, stays absent for the rest of the process and its stand-in takes
// its path for a missing system component. Opened libraries stay loaded to the process end (they
// allocate as they load, and the leak check at exit must still see what they hold).
#pragma once

#include <atomic>
#include <mutex>
#include <span>

namespace Loader {

// One entry point: its name and the function-pointer field of a table that receives its address.
struct EntryPoint {
    const char* Name;
    void* Slot;
};

// A table lists its functions once, and its fields and entry points are made from the list, each
// field named and typed after its function:
//   #define MY_FUNCTIONS(X) X(first_function) X(second_function)
//   struct MyFunctions { MY_FUNCTIONS(LOADER_TABLE_FIELD) };
//   MyFunctions My;
//   #define LOADER_TABLE My
//   const Loader::EntryPoint MyEntries[] = {MY_FUNCTIONS(LOADER_TABLE_ENTRY)};
//   #undef LOADER_TABLE
#define LOADER_TABLE_FIELD(name) decltype(&::name) name = nullptr;
#define LOADER_TABLE_ENTRY(name) ::Loader::EntryPoint{#name, &LOADER_TABLE.name},

class OnDemandLibrary {
public:
    // name: how the library is called in tests and hooks; files: the shared objects to open, in
    // order (their sonames); entries: resolved from them, each from the first file that has it.
    constexpr OnDemandLibrary(const char* name, std::span<const char* const> files,
                              std::span<const EntryPoint> entries)
        : Name_(name), Files_(files), Entries_(entries) {}
    OnDemandLibrary(const OnDemandLibrary&) = delete;
    OnDemandLibrary& operator=(const OnDemandLibrary&) = delete;

    // Opens the files and fills the table on the first call (once per process, from any thread);
    // true when every file opened and every entry point was found.
    bool Load();
    const char* Name() const { return Name_; }

private:
    bool Open();

    const char* Name_;
    std::span<const char* const> Files_;
    std::span<const EntryPoint> Entries_;
    std::once_flag Once_;
    std::atomic<bool> Loaded_{false};
};

namespace Testing {

// While a library is marked missing its Load answers false, loaded or not (the absent path of its
// stand-in can be run in a process that already has it).
void SetLibraryMissing(const char* name, bool missing);
// Whether this process has tried to open the library (only then can its files be mapped).
bool LoadTried(const char* name);

} // namespace Testing

} // namespace Loader
