// LoadLibraryA/W, GetProcAddress and FreeLibrary over the stand-in libraries.
#include "platform/win32/Win32Modules.h"

#include "platform/win32/Win32Objects.h"
#include "platform/win32/Win32Testing.h"

#include <cstdint>
#include <cstring>
#include <mutex>
#include <string_view>
#include <unordered_map>

namespace Win32 {

namespace {

// The program's own module, answered by GetModuleHandle for a null name.
const StandInModule ProgramModule{"", {}};

struct LoadCounts {
    std::mutex Mutex;
    std::unordered_map<HMODULE, int> Counts;
};

LoadCounts& GetLoadCounts() {
    static LoadCounts& counts = *new LoadCounts;
    return counts;
}

// A library by its bare file name, matched without regard to case and with
// or without ".dll". Names with a folder are files of the game, never ours.
HMODULE FindLibrary(LPCSTR name) {
    std::string_view wanted(name);
    if (wanted.find_first_of("\\/") != std::string_view::npos) return nullptr;
    for (const StandInModule* library : GetStandInLibraries()) {
        std::string_view own(library->Name);
        if (detail::EqualsNoCase(wanted, own)) return library;
        if (own.size() > 4 && detail::EqualsNoCase(wanted, own.substr(0, own.size() - 4))) return library;
    }
    return nullptr;
}

} // namespace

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
    if (!name) return LoadLibraryA(nullptr);
    return LoadLibraryA(detail::WideToUtf8(name).c_str());
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
    if (!module) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    if (!name || reinterpret_cast<std::uintptr_t>(name) < 0x10000) {
        // Lookups by ordinal are not offered.
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    {
        LoadCounts& counts = GetLoadCounts();
        std::lock_guard guard(counts.Mutex);
        auto it = counts.Counts.find(module);
        if (it == counts.Counts.end() || it->second <= 0) {
            SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
    }
    for (const ModuleExport& entry : module->Exports) {
        if (std::strcmp(entry.Name, name) == 0) return entry.Function;
    }
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
}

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
    if (library && Testing::GetLibraryLoadCount(library) > 0) return library;
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

HMODULE GetModuleHandleW(LPCWSTR name) {
    if (!name) return &ProgramModule;
    return GetModuleHandleA(detail::WideToUtf8(name).c_str());
}

int Testing::GetLibraryLoadCount(HMODULE module) {
    LoadCounts& counts = GetLoadCounts();
    std::lock_guard guard(counts.Mutex);
    auto it = counts.Counts.find(module);
    return it == counts.Counts.end() ? 0 : it->second;
}

} // namespace Win32
