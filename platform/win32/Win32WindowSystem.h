// Our own declarations of the system queries that the window layer's start-up
// makes: processor and memory figures, the version records, the multimedia
// timer's capabilities and COM's per-thread start. They report the real
// machine; the version is that of the newest system the library knows, and its
// service-pack text names the real kernel.
#pragma once

#include "platform/win32/Win32.h"

namespace Win32 {

struct SYSTEM_INFO {
    WORD wProcessorArchitecture;
    WORD wReserved;
    DWORD dwPageSize;
    LPVOID lpMinimumApplicationAddress;
    LPVOID lpMaximumApplicationAddress;
    std::uintptr_t dwActiveProcessorMask;
    DWORD dwNumberOfProcessors;
    DWORD dwProcessorType;
    DWORD dwAllocationGranularity;
    WORD wProcessorLevel;
    WORD wProcessorRevision;
};
constexpr WORD PROCESSOR_ARCHITECTURE_AMD64 = 9;
constexpr WORD PROCESSOR_ARCHITECTURE_ARM64 = 12;

struct MEMORYSTATUSEX {
    DWORD dwLength;
    DWORD dwMemoryLoad;
    ULONGLONG ullTotalPhys;
    ULONGLONG ullAvailPhys;
    ULONGLONG ullTotalPageFile;
    ULONGLONG ullAvailPageFile;
    ULONGLONG ullTotalVirtual;
    ULONGLONG ullAvailVirtual;
    ULONGLONG ullAvailExtendedVirtual;
};

// The version record of GetVersionExW (276 bytes on the original system).
struct OSVERSIONINFOW {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    WCHAR szCSDVersion[128];
};
// The extended record that RtlGetVersion and VerifyVersionInfoW take (284 bytes there).
struct OSVERSIONINFOEXW {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    WCHAR szCSDVersion[128];
    WORD wServicePackMajor;
    WORD wServicePackMinor;
    WORD wSuiteMask;
    BYTE wProductType;
    BYTE wReserved;
};
constexpr DWORD VER_PLATFORM_WIN32s = 0;
constexpr DWORD VER_PLATFORM_WIN32_WINDOWS = 1;
constexpr DWORD VER_PLATFORM_WIN32_NT = 2;
constexpr DWORD VER_MINORVERSION = 0x1;
constexpr DWORD VER_MAJORVERSION = 0x2;
constexpr BYTE VER_EQUAL = 1;
constexpr BYTE VER_GREATER = 2;
constexpr BYTE VER_GREATER_EQUAL = 3;
// The version the stand-ins report: GetVersionExW answers 6.2 build 9200, as
// the system does for programs that do not declare newer versions; the true
// version is 10.0 build 22000.
constexpr DWORD ReportedMajorVersion = 6;
constexpr DWORD ReportedMinorVersion = 2;
constexpr DWORD ReportedBuildNumber = 9200;
constexpr DWORD TrueMajorVersion = 10;
constexpr DWORD TrueMinorVersion = 0;
constexpr DWORD TrueBuildNumber = 22000;

struct TIMECAPS {
    UINT wPeriodMin;
    UINT wPeriodMax;
};

constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
constexpr DWORD COINIT_MULTITHREADED = 0x0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT RPC_E_CHANGED_MODE = static_cast<HRESULT>(0x80010106u);

void GetSystemInfo(SYSTEM_INFO* info);
BOOL GlobalMemoryStatusEx(MEMORYSTATUSEX* status);
BOOL GetVersionExW(OSVERSIONINFOW* info);
// ntdll: 0 (STATUS_SUCCESS) on success.
LONG RtlGetVersion(OSVERSIONINFOEXW* info);
ULONGLONG VerSetConditionMask(ULONGLONG mask, DWORD typeMask, BYTE condition);
BOOL VerifyVersionInfoW(OSVERSIONINFOEXW* info, DWORD typeMask, ULONGLONG conditionMask);
UINT timeGetDevCaps(TIMECAPS* caps, UINT size);
HRESULT CoInitializeEx(LPVOID reserved, DWORD flags);
void CoUninitialize();

} // namespace Win32
