#pragma once

// Tests of the heap look at its own records (tags, piece records, guards), which
// the sanitizer build keeps poisoned: they read copies and damage guards through
// these helpers, which the sanitizer does not watch. In other builds they are
// plain reads and writes.

#include "VaHeap.h"

#include <sys/wait.h>

#include <csignal>
#include <cstddef>
#include <cstdint>

namespace VaVorTest {

#define VA_TEST_UNWATCHED __attribute__((no_sanitize_address, noinline))

// A copy of a heap record (a MemTag or a HeapMemInfo).
template <class Record> VA_TEST_UNWATCHED Record Peek(const Record* record) {
    Record copy;
    auto* out = reinterpret_cast<volatile unsigned char*>(&copy);
    auto* in = reinterpret_cast<const volatile unsigned char*>(record);
    for (std::size_t i = 0; i < sizeof(Record); ++i) out[i] = in[i];
    return copy;
}

VA_TEST_UNWATCHED inline std::uint8_t PeekByte(const void* at) {
    return *static_cast<const volatile std::uint8_t*>(at);
}

VA_TEST_UNWATCHED inline void PokeByte(void* at, std::uint8_t value) {
    *static_cast<volatile std::uint8_t*>(at) = value;
}

// The 32-bit distance word just below a user address.
inline std::uint32_t DistanceBelow(const void* user) {
    const auto* p = static_cast<const std::uint8_t*>(user) - 4;
    return std::uint32_t(PeekByte(p)) | std::uint32_t(PeekByte(p + 1)) << 8 |
           std::uint32_t(PeekByte(p + 2)) << 16 | std::uint32_t(PeekByte(p + 3)) << 24;
}

// How an integrity failure of the heap ends the process: exit code -1, or an
// abort in the sanitizer and fuzz builds.
inline bool HeapStopped(int status) {
    if (VaVor::HeapPoisoning) return WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT;
    return WIFEXITED(status) && WEXITSTATUS(status) == 255;
}

} // namespace VaVorTest
