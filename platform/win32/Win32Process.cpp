// Process handles and memory counters over /proc: a process handle remembers the id it was
// opened for; the working set is the process's resident size ("VmRSS"), its peak "VmHWM".
#include "platform/win32/Win32Process.h"

#include "platform/win32/Win32Objects.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace Win32 {

namespace {

struct ProcessObject final : detail::KernelObject {
    static constexpr detail::ObjectKind KindOf = detail::ObjectKind::Process;
    explicit ProcessObject(DWORD id) : KernelObject(KindOf), Id(id) {}
    const DWORD Id;
};

std::string StatusPath(DWORD id) {
    return "/proc/" + std::to_string(id) + "/status";
}

// A "Name:   <n> kB" line of a status file in bytes; false when the line is absent.
bool ReadKilobytes(const std::string& path, const char* name, SIZE_T& bytes) {
    std::ifstream file(path);
    const std::size_t length = std::strlen(name);
    for (std::string line; std::getline(file, line);) {
        if (line.compare(0, length, name) != 0 || line.size() <= length || line[length] != ':') continue;
        unsigned long long kilobytes = 0;
        if (std::sscanf(line.c_str() + length + 1, "%llu", &kilobytes) != 1) return false;
        bytes = static_cast<SIZE_T>(kilobytes * 1024);
        return true;
    }
    return false;
}

} // namespace

DWORD GetCurrentProcessId() {
    return static_cast<DWORD>(getpid());
}

HANDLE OpenProcess(DWORD, BOOL, DWORD processId) {
    if (processId == 0 || access(StatusPath(processId).c_str(), R_OK) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return detail::RegisterObject(std::make_shared<ProcessObject>(processId));
}

BOOL GetProcessMemoryInfo(HANDLE process, PROCESS_MEMORY_COUNTERS* counters, DWORD size) {
    if (counters == nullptr || size < sizeof(PROCESS_MEMORY_COUNTERS)) {
        SetLastError(ERROR_BAD_LENGTH);
        return FALSE;
    }
    const auto object = detail::Lookup<ProcessObject>(process);
    if (!object) return FALSE;
    const std::string path = StatusPath(object->Id);
    SIZE_T resident = 0;
    SIZE_T peak = 0;
    if (!ReadKilobytes(path, "VmRSS", resident)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (!ReadKilobytes(path, "VmHWM", peak)) peak = resident;
    counters->cb = sizeof(PROCESS_MEMORY_COUNTERS);
    counters->WorkingSetSize = resident;
    counters->PeakWorkingSetSize = peak;
    return TRUE;
}

} // namespace Win32
