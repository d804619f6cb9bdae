#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

// π as the engine writes it: ten decimals, so that angles, turns and distances come out as the
// games' data expect them.
inline constexpr double EnginePi = 3.1415926535;

// A 64-bit result held to the 32-bit range.
inline std::int32_t ClampToInt32(std::int64_t value) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

// -1, 0 or 1 by the sign of the value.
inline int Sign(std::int64_t value) {
    return value > 0 ? 1 : value < 0 ? -1 : 0;
}

// Whether low <= value <= high.
inline bool Between(std::int64_t value, std::int64_t low, std::int64_t high) {
    return value >= low && value <= high;
}
