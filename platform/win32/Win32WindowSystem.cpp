// System queries of the window layer's start-up over POSIX: processors and
// memory of the real machine, the version records, the multimedia timer's
// capabilities, COM's per-thread start count, the display server that
// windows and message boxes show on, and SDL's end with the process.
#include "platform/win32/Win32WindowSystem.h"

#include "platform/win32/Win32Objects.h"

#include <strings.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace Win32 {

namespace {

// COM's start count of the calling thread and its apartment kind.
thread_local int ComStartCount = 0;
thread_local DWORD ComApartment = 0;

// "Linux <release> <machine>", the real kernel, into a version record's text.
void FillKernelText(WCHAR (&text)[128]) {
    std::memset(text, 0, sizeof text);
    struct utsname name {};
    if (uname(&name) != 0) return;
    const std::string narrow = std::string(name.sysname) + " " + name.release + " " + name.machine;
    detail::CopyWideText(detail::Utf8ToWide(narrow.c_str()), text, 128);
}

int CompareVersion(DWORD a, DWORD b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

bool Holds(int comparison, BYTE condition) {
    switch (condition) {
    case VER_EQUAL:
        return comparison == 0;
    case VER_GREATER:
        return comparison > 0;
    case VER_GREATER_EQUAL:
        return comparison >= 0;
    case 4:
        return comparison < 0; // VER_LESS
    case 5:
        return comparison <= 0; // VER_LESS_EQUAL
    default:
        return false;
    }
}

BYTE ConditionOf(ULONGLONG mask, DWORD type) {
    int index = 0;
    while (index < 8 && !(type & (1u << index))) ++index;
    return static_cast<BYTE>((mask >> (index * 3)) & 7);
}

} // namespace

void GetSystemInfo(SYSTEM_INFO* info) {
    if (!info) return;
    *info = SYSTEM_INFO{};
#if defined(__aarch64__)
    info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_ARM64;
#else
    info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_AMD64;
#endif
    const long page = sysconf(_SC_PAGESIZE);
    info->dwPageSize = page > 0 ? static_cast<DWORD>(page) : 4096;
    info->lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(std::uintptr_t{0x10000});
    info->lpMaximumApplicationAddress = reinterpret_cast<LPVOID>((std::uintptr_t{1} << 47) - 0x10001);
    const long processors = sysconf(_SC_NPROCESSORS_ONLN);
    info->dwNumberOfProcessors = processors > 0 ? static_cast<DWORD>(processors) : 1;
    info->dwActiveProcessorMask = info->dwNumberOfProcessors >= 64
                                      ? ~std::uintptr_t{0}
                                      : (std::uintptr_t{1} << info->dwNumberOfProcessors) - 1;
    info->dwAllocationGranularity = 65536;
}

BOOL GlobalMemoryStatusEx(MEMORYSTATUSEX* status) {
    if (!status || status->dwLength != sizeof(MEMORYSTATUSEX)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    struct sysinfo info {};
    if (sysinfo(&info) != 0) return FALSE;
    const ULONGLONG unit = info.mem_unit ? info.mem_unit : 1;
    const ULONGLONG total = static_cast<ULONGLONG>(info.totalram) * unit;
    const ULONGLONG available =
        (static_cast<ULONGLONG>(info.freeram) + static_cast<ULONGLONG>(info.bufferram)) * unit;
    status->dwMemoryLoad = total ? static_cast<DWORD>(100 - available * 100 / total) : 0;
    status->ullTotalPhys = total;
    status->ullAvailPhys = available;
    status->ullTotalPageFile = total + static_cast<ULONGLONG>(info.totalswap) * unit;
    status->ullAvailPageFile = available + static_cast<ULONGLONG>(info.freeswap) * unit;
    status->ullTotalVirtual = (ULONGLONG{1} << 47) - 0x10000;
    status->ullAvailVirtual = status->ullTotalVirtual;
    status->ullAvailExtendedVirtual = 0;
    return TRUE;
}

BOOL GetVersionExW(OSVERSIONINFOW* info) {
    if (!info || (info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOW) &&
                  info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOEXW))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    info->dwMajorVersion = ReportedMajorVersion;
    info->dwMinorVersion = ReportedMinorVersion;
    info->dwBuildNumber = ReportedBuildNumber;
    info->dwPlatformId = VER_PLATFORM_WIN32_NT;
    std::memset(info->szCSDVersion, 0, sizeof info->szCSDVersion);
    return TRUE;
}

LONG RtlGetVersion(OSVERSIONINFOEXW* info) {
    if (!info) return static_cast<LONG>(0xC000000Du); // STATUS_INVALID_PARAMETER
    const DWORD size = info->dwOSVersionInfoSize;
    if (size != sizeof(OSVERSIONINFOW) && size != sizeof(OSVERSIONINFOEXW))
        return static_cast<LONG>(0xC000000Du);
    info->dwMajorVersion = TrueMajorVersion;
    info->dwMinorVersion = TrueMinorVersion;
    info->dwBuildNumber = TrueBuildNumber;
    info->dwPlatformId = VER_PLATFORM_WIN32_NT;
    FillKernelText(info->szCSDVersion);
    if (size == sizeof(OSVERSIONINFOEXW)) {
        info->wServicePackMajor = 0;
        info->wServicePackMinor = 0;
        info->wSuiteMask = 0;
        info->wProductType = 1; // workstation
        info->wReserved = 0;
    }
    return 0;
}

ULONGLONG VerSetConditionMask(ULONGLONG mask, DWORD typeMask, BYTE condition) {
    for (int index = 0; index < 8; ++index) {
        if (!(typeMask & (1u << index))) continue;
        mask &= ~(ULONGLONG{7} << (index * 3));
        mask |= ULONGLONG{static_cast<ULONGLONG>(condition & 7)} << (index * 3);
    }
    return mask;
}

BOOL VerifyVersionInfoW(OSVERSIONINFOEXW* info, DWORD typeMask, ULONGLONG conditionMask) {
    if (!info || typeMask == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Major and minor together compare as one version number.
    if ((typeMask & VER_MAJORVERSION) && (typeMask & VER_MINORVERSION)) {
        int comparison = CompareVersion(TrueMajorVersion, info->dwMajorVersion);
        if (comparison == 0) comparison = CompareVersion(TrueMinorVersion, info->dwMinorVersion);
        if (!Holds(comparison, ConditionOf(conditionMask, VER_MAJORVERSION))) goto mismatch;
        return TRUE;
    }
    if ((typeMask & VER_MAJORVERSION) && !Holds(CompareVersion(TrueMajorVersion, info->dwMajorVersion),
                                                ConditionOf(conditionMask, VER_MAJORVERSION)))
        goto mismatch;
    if ((typeMask & VER_MINORVERSION) && !Holds(CompareVersion(TrueMinorVersion, info->dwMinorVersion),
                                                ConditionOf(conditionMask, VER_MINORVERSION)))
        goto mismatch;
    return TRUE;
mismatch:
    SetLastError(1150); // ERROR_OLD_WIN_VERSION
    return FALSE;
}

UINT timeGetDevCaps(TIMECAPS* caps, UINT size) {
    if (!caps || size < sizeof(TIMECAPS)) return TIMERR_NOCANDO;
    caps->wPeriodMin = 1;
    caps->wPeriodMax = 1000000;
    return TIMERR_NOERROR;
}

HRESULT CoInitializeEx(LPVOID reserved, DWORD flags) {
    if (reserved) return E_INVALIDARG;
    const DWORD apartment = flags & COINIT_APARTMENTTHREADED;
    if (ComStartCount > 0 && ComApartment != apartment) return RPC_E_CHANGED_MODE;
    ComApartment = apartment;
    return ComStartCount++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize() {
    if (ComStartCount > 0) --ComStartCount;
}

// ---- Display server ----

std::string detail::DisplayServerName() {
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    if (driver && (strcasecmp(driver, "dummy") == 0 || strcasecmp(driver, "offscreen") == 0)) return {};
    if (const char* wayland = std::getenv("WAYLAND_DISPLAY"); wayland && *wayland) return wayland;
    if (const char* x11 = std::getenv("DISPLAY"); x11 && *x11) return x11;
    return {};
}

void detail::QuitSdlAtProcessEnd() {
    static std::once_flag once;
    std::call_once(once, [] { std::atexit(SDL_Quit); });
}

} // namespace Win32

// SDL's video start tries the session bus through libdbus; where none runs, libdbus keeps the
// read buffer of the failed connection, which neither SDL_Quit nor libdbus frees. The leak check
// of sanitizer builds (the only ones that look this function up) is told to pass over every block
// allocated with libdbus on the allocation's stack: libdbus's own and what the libraries below it
// allocate for it. No code of ours calls libdbus or runs under it (SDL alone does), so none of our
// blocks is hidden.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\n";
}
