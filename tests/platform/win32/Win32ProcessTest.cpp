// Process handles and memory counters: the own process's working set against its resident size
// read from /proc/self/statm, refused sizes, ids and stale handles.

#include "platform/win32/Win32Process.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

using namespace Win32;

namespace {

// Resident bytes of this process by its page count in /proc/self/statm.
std::uint64_t ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t size = 0;
    std::uint64_t resident = 0;
    statm >> size >> resident;
    return resident * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

TEST(Win32Process, TheOwnWorkingSetIsTheResidentSize) {
    EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(getpid()));
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, 0, GetCurrentProcessId());
    ASSERT_NE(process, nullptr);
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    const std::uint64_t before = ResidentBytes();
    ASSERT_TRUE(GetProcessMemoryInfo(process, &counters, sizeof counters));
    const std::uint64_t after = ResidentBytes();
    // The resident size may move a little between the readings.
    const std::uint64_t slack = 4u << 20;
    EXPECT_GE(counters.WorkingSetSize + slack, std::min(before, after));
    EXPECT_LE(counters.WorkingSetSize, std::max(before, after) + slack);
    EXPECT_GE(counters.PeakWorkingSetSize, counters.WorkingSetSize);
    EXPECT_EQ(counters.cb, sizeof counters);

    // A record too small for the counters is refused.
    EXPECT_FALSE(GetProcessMemoryInfo(process, &counters, sizeof counters - 1));
    EXPECT_EQ(GetLastError(), ERROR_BAD_LENGTH);
    EXPECT_FALSE(GetProcessMemoryInfo(process, nullptr, sizeof counters));

    EXPECT_TRUE(CloseHandle(process));
    // A closed handle is stale.
    EXPECT_FALSE(GetProcessMemoryInfo(process, &counters, sizeof counters));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(CloseHandle(process));
}

TEST(Win32Process, IdsOfNoProcessAreRefused) {
    for (DWORD id : {DWORD{0}, DWORD{0x7FFFFFF0u}, DWORD{0xFFFFFFFFu}}) {
        EXPECT_EQ(OpenProcess(PROCESS_QUERY_INFORMATION, 0, id), nullptr) << id;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << id;
    }
}

} // namespace
