#pragma once

// The descriptors this process holds open, for tests that check that what a run held is let go.

#include <cstddef>
#include <filesystem>
#include <iterator>

namespace TestSupport {

// How many descriptors the process has open now (the listing's own included, the same each time).
inline std::size_t OpenDescriptorCount() {
    const std::filesystem::directory_iterator entries("/proc/self/fd");
    return static_cast<std::size_t>(std::distance(entries, std::filesystem::directory_iterator()));
}

} // namespace TestSupport
