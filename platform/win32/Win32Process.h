// Our own declarations of the process queries the engine makes for its memory figures: the
// calling process's id, a handle to a process and its memory counters (the working set).
#pragma once

#include "platform/win32/Win32.h"

namespace Win32 {

constexpr DWORD PROCESS_QUERY_INFORMATION = 0x0400;
constexpr DWORD PROCESS_VM_READ = 0x0010;

// The counters record of GetProcessMemoryInfo, as far as it is read: cb holds the record's size.
struct PROCESS_MEMORY_COUNTERS {
    DWORD cb;
    SIZE_T PeakWorkingSetSize;
    SIZE_T WorkingSetSize;
};

DWORD GetCurrentProcessId();
// A handle to a running process (closed with CloseHandle), or null with ERROR_INVALID_PARAMETER
// when no process has the id.
HANDLE OpenProcess(DWORD desiredAccess, BOOL inheritHandle, DWORD processId);
// The working set (resident memory) of the process and its peak, in bytes.
BOOL GetProcessMemoryInfo(HANDLE process, PROCESS_MEMORY_COUNTERS* counters, DWORD size);

} // namespace Win32
