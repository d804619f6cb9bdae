// The stand-in system libraries that LoadLibraryA finds: each is a name and a
// list of {entry name, function} rows, written once in Win32Exports.cpp.
// Libraries that this system does not provide are not listed, so loading them
// fails as on a machine without them.
#pragma once

#include "platform/win32/Win32.h"

#include <cstddef>
#include <span>

namespace Win32 {

struct ModuleExport {
    const char* Name;
    FARPROC Function;
};

struct StandInModule {
    const char* Name; // as the system names the file, e.g. "kernel32.dll"
    std::span<const ModuleExport> Exports;
    // A library that games ship beside the player: it is also found under a path into the
    // program's own folder.
    bool BesideProgram = false;
    // Null, or whether the library is there at all on this machine (what it runs over may be
    // missing); an absent library fails to load.
    bool (*Present)() = nullptr;
    // Null, or whether a listed entry point is there on this machine (a library's version may lack
    // some); GetProcAddress finds nothing for an absent one.
    bool (*ExportPresent)(const char* name) = nullptr;
};

// Every stand-in library, for the loader.
std::span<const StandInModule* const> GetStandInLibraries();

} // namespace Win32

// One row of an export list: a function of namespace Win32 under its own name.
#define WIN32_EXPORT(name)                                                                                   \
    ::Win32::ModuleExport {                                                                                  \
#name, reinterpret_cast < ::Win32::FARPROC>(&::Win32::name)                                          \
    }
