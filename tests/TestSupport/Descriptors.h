#pragma once

// The descriptors this process holds open, for tests that check that what a run held is let go.

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <iterator>

#include <fcntl.h>

namespace TestSupport {

// How many descriptors the process has open now (the listing's own included, the same each time).
inline std::size_t OpenDescriptorCount() {
    const std::filesystem::directory_iterator entries("/proc/self/fd");
    return static_cast<std::size_t>(std::distance(entries, std::filesystem::directory_iterator()));
}

// The limit of open descriptors under which exactly spare numbers are free now: for a test of a run
// short of descriptors. A descriptor the process inherited above that limit stays open, but gives it no
// room of its own.
inline int LimitWithSpareDescriptors(int spare) {
    int free = 0, limit = 0;
    for (; free < spare; ++limit)
        if (fcntl(limit, F_GETFD) < 0 && errno == EBADF) ++free;
    return limit;
}

} // namespace TestSupport
