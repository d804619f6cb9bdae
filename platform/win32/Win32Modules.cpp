// LoadLibraryA/W, GetProcAddress and FreeLibrary over the stand-in libraries.
#include "platform/win32/Win32Modules.h"

#include "platform/win32/Win32Objects.h"
#include "platform/win32/Win32Testing.h"

#include "platform/win32/Win32Text.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace Win32 {

namespace {

// The program's own module, answered by GetModuleHandle for a null name.
const StandInModule ProgramModule{"", {}};

// Counts is keyed by the module's address and guarded by Mutex. An entry stays at zero after the
// last FreeLibrary, so readers must test for a count above zero, not for presence.
struct LoadCounts {
    std::mutex Mutex;
    std::unordered_map<HMODULE, int> Counts;
};

// The record is allocated once and never deleted, so calls made while static objects are being
// destroyed still find a live mutex.
LoadCounts& GetLoadCounts() {
    static LoadCounts& counts = *new LoadCounts;
    return counts;
}

// An empty Path means that none is recorded.
struct ProgramPathRecord {
    std::mutex Mutex;
    std::string Path;
};

ProgramPathRecord& ProgramPath() {
    static ProgramPathRecord& record = *new ProgramPathRecord;
    return record;
}

// A recorded path wins over the running executable's link. The result is empty when neither can be
// had.
std::string ProgramFilePath() {
    ProgramPathRecord& record = ProgramPath();
    {
        std::lock_guard guard(record.Mutex);
        if (!record.Path.empty()) return record.Path;
    }
    char buffer[4096];
    // readlink writes no terminating null, so the text is bounded by the returned length.
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return length > 0 ? detail::HostNameToText(std::string_view(buffer, static_cast<std::size_t>(length)))
                      : std::string();
}

// The folder part of a path, separators made "/", with its trailing separator.
std::string FolderOf(std::string_view path) {
    // Without a separator find_last_of gives npos, and adding 1 wraps to 0, so the folder is
    // empty. "C:\Game\a.exe" gives "C:/Game/".
    std::string folder(path.substr(0, path.find_last_of("\\/") + 1));
    std::replace(folder.begin(), folder.end(), '\\', '/');
    return folder;
}

// A library by its file name, matched without regard to case and with or without ".dll".
// Names with a folder are files of the game, never ours, except a library that games ship
// beside the player when the folder is the program's own.
HMODULE FindLibrary(LPCSTR name) {
    std::string_view wanted(name);
    const std::size_t slash = wanted.find_last_of("\\/");
    const bool withFolder = slash != std::string_view::npos;
    if (withFolder) {
        const std::string folder = FolderOf(wanted);
        // The folders are compared as text: a relative folder is not resolved first.
        if (!detail::EqualsNoCase(folder, FolderOf(ProgramFilePath()))) return nullptr;
        wanted = wanted.substr(slash + 1);
    }
    for (const StandInModule* library : GetStandInLibraries()) {
        if (withFolder && !library->BesideProgram) continue;
        std::string_view own(library->Name);
        // "kernel32" matches "kernel32.dll" once the last four characters are dropped. The size
        // test keeps the shortened name from being empty, so a path that ends in a separator
        // cannot match it.
        const bool match = detail::EqualsNoCase(wanted, own) ||
                           (own.size() > 4 && detail::EqualsNoCase(wanted, own.substr(0, own.size() - 4)));
        if (!match) continue;
        if (library->Present != nullptr && !library->Present()) return nullptr;
        return library;
    }
    return nullptr;
}

} // namespace

// Each success adds one to the library's count and needs its own FreeLibrary; loading a library
// again returns the same handle.
HMODULE LoadLibraryA(LPCSTR name) {
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    HMODULE library = FindLibrary(name);
    if (!library) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    LoadCounts& counts = GetLoadCounts();
    std::lock_guard guard(counts.Mutex);
    ++counts.Counts[library];
    return library;
}

// Library names are plain ASCII file names: the wide form takes the narrow one's path.
HMODULE LoadLibraryW(LPCWSTR name) {
    // Null is passed on so that the narrow form sets the error.
    if (!name) return LoadLibraryA(nullptr);
    return LoadLibraryA(detail::WideNameToText(name).c_str());
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
    if (!module) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    // Windows callers may pass an ordinal in the pointer's low 16 bits. Such a value is no address
    // and must be turned away before strcmp reads it.
    if (!name || reinterpret_cast<std::uintptr_t>(name) < 0x10000) {
        // Lookups by ordinal are not offered.
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    {
        // The handle is looked up by address before it is followed, so a freed or made-up one is
        // refused. The program's own module is never counted and is refused too.
        LoadCounts& counts = GetLoadCounts();
        std::lock_guard guard(counts.Mutex);
        auto it = counts.Counts.find(module);
        if (it == counts.Counts.end() || it->second <= 0) {
            SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
    }
    for (const ModuleExport& entry : module->Exports) {
        if (std::strcmp(entry.Name, name) != 0) continue;
        // Leaving the loop here ends in the same error as an unknown name.
        if (module->ExportPresent != nullptr && !module->ExportPresent(name)) break;
        return entry.Function;
    }
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
}

// Only the count drops; the module record stays. After two loads, two calls succeed and a third
// fails with ERROR_INVALID_HANDLE.
BOOL FreeLibrary(HMODULE module) {
    LoadCounts& counts = GetLoadCounts();
    std::lock_guard guard(counts.Mutex);
    auto it = counts.Counts.find(module);
    if (!module || it == counts.Counts.end() || it->second <= 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    --it->second;
    return TRUE;
}

HMODULE GetModuleHandleA(LPCSTR name) {
    if (!name) return &ProgramModule;
    HMODULE library = FindLibrary(name);
    // Finding a library is not enough: it must be loaded now. The count is not raised, so the
    // handle needs no FreeLibrary. GetLibraryLoadCount takes the counts' mutex itself, so it must
    // not be held here.
    if (library && Testing::GetLibraryLoadCount(library) > 0) return library;
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

HMODULE GetModuleHandleW(LPCWSTR name) {
    if (!name) return &ProgramModule;
    return GetModuleHandleA(detail::WideNameToText(name).c_str());
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size) {
    std::string path;
    if (module == nullptr || module == &ProgramModule) {
        path = ProgramFilePath();
    } else if (Testing::GetLibraryLoadCount(module) > 0) {
        path = FolderOf(ProgramFilePath()) + module->Name;
    } else {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    const std::u16string wide = detail::TextNameToWide(path.c_str());
    if (buffer == nullptr || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // The terminator needs a unit too: a path of 10 units fits from size 11. With size 10, nine
    // units and a null are written and 10 is returned.
    if (wide.size() >= size) {
        std::copy_n(wide.begin(), size - 1, buffer);
        buffer[size - 1] = 0;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    std::copy(wide.begin(), wide.end(), buffer);
    buffer[wide.size()] = 0;
    // The error is cleared so that a caller who checks it after the call does not see an older
    // one.
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(wide.size());
}

// Null or an empty path clears the record, and later queries go back to the running executable.
void SetProgramFilePath(LPCSTR path) {
    ProgramPathRecord& record = ProgramPath();
    std::lock_guard guard(record.Mutex);
    record.Path = path != nullptr ? path : "";
}

// Unlike ProgramFilePath, this does not fall back to the executable. The copy is made while the
// lock is held.
std::string detail::RecordedProgramFilePath() {
    ProgramPathRecord& record = ProgramPath();
    std::lock_guard guard(record.Mutex);
    return record.Path;
}

std::string detail::ProgramFileText() {
    return ProgramFilePath();
}

// A module that was never loaded, null included, counts as 0.
int Testing::GetLibraryLoadCount(HMODULE module) {
    LoadCounts& counts = GetLoadCounts();
    std::lock_guard guard(counts.Mutex);
    auto it = counts.Counts.find(module);
    return it == counts.Counts.end() ? 0 : it->second;
}

} // namespace Win32
