#pragma once

// The benchmarks' placement and pixel noise: a 32-bit xorshift, the same sequence on every run
// and for both sides of a comparison.

#include <cstdint>

inline std::uint32_t NextRandom(std::uint32_t& state) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}
