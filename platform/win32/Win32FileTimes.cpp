// File times: the system's times as FILETIME (100-nanosecond units since 1601) and FILETIME as local
// and calendar time.
#include "platform/win32/Win32FilesInternal.h"
#include "platform/win32/Win32Objects.h"

#include <cstdint>
#include <ctime>

namespace Win32 {

using namespace detail;

namespace {

constexpr std::uint64_t FileTimeUnitsPerSecond = 10000000u;
// Seconds from 1601-01-01 to 1970-01-01.
constexpr std::int64_t FileTimeEpochOffset = 11644473600;

// The high half is widened before the shift; shifting a 32-bit value by 32 would be undefined.
std::uint64_t FileTimeValue(const FILETIME& time) {
    return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// The whole seconds since 1970 of a FILETIME value.
time_t UnixSeconds(std::uint64_t value) {
    // 116444736000000000 units are 11644473600 seconds, which gives 0, the start of 1970. Earlier
    // times come out negative.
    return static_cast<time_t>(static_cast<std::int64_t>(value / FileTimeUnitsPerSecond) -
                               FileTimeEpochOffset);
}

} // namespace

namespace detail {

FILETIME FileTimeFromTimespec(const timespec& time) {
    const std::int64_t seconds = static_cast<std::int64_t>(time.tv_sec) + FileTimeEpochOffset;
    // Times at or before the start of 1601 become 0, as the unsigned count cannot go below it.
    // Nanoseconds are cut to whole units: 250 gives 2.
    const std::uint64_t units = seconds <= 0 ? 0
                                             : static_cast<std::uint64_t>(seconds) * FileTimeUnitsPerSecond +
                                                   static_cast<std::uint64_t>(time.tv_nsec) / 100u;
    return FILETIME{static_cast<DWORD>(units), static_cast<DWORD>(units >> 32)};
}

} // namespace detail

// The zone's offset is the one in force at the given time, not now, so summer time follows the
// date converted.
BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, FILETIME* localFileTime) {
    if (!fileTime || !localFileTime) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::uint64_t value = FileTimeValue(*fileTime);
    const time_t seconds = UnixSeconds(value);
    std::tm local{};
    if (!localtime_r(&seconds, &local)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // One hour east of UTC adds 3600 * 10000000 units. The offset goes onto the full value, so
    // fractions of a second survive.
    const std::int64_t shifted =
        static_cast<std::int64_t>(value) + static_cast<std::int64_t>(local.tm_gmtoff) * 10000000;
    // West of UTC, a time in the first hours of 1601 would fall below zero and is held at 0.
    const std::uint64_t result = shifted < 0 ? 0 : static_cast<std::uint64_t>(shifted);
    *localFileTime = FILETIME{static_cast<DWORD>(result), static_cast<DWORD>(result >> 32)};
    return TRUE;
}

// The result is in UTC. Milliseconds come from the remainder of the second: 1234567 units give
// 123, the rest is dropped.
BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* systemTime) {
    if (!fileTime || !systemTime) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::uint64_t value = FileTimeValue(*fileTime);
    // Values with the top bit set are refused, as Windows does.
    if (value >= 0x8000000000000000ull) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const time_t seconds = UnixSeconds(value);
    std::tm calendar{};
    if (!gmtime_r(&seconds, &calendar)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *systemTime =
        SystemTimeFromCalendar(calendar, static_cast<WORD>((value % FileTimeUnitsPerSecond) / 10000u));
    return TRUE;
}

} // namespace Win32
