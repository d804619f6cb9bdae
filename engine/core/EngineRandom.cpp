#include "core/EngineRandom.h"

#include "platform/win32/Win32.h"

namespace {

constexpr std::uint64_t kMultiplier = 16807;
constexpr std::uint64_t kModulus = 2147483647;
// Steps that land above this are stepped again, so numbers stay at or below it.
constexpr std::uint32_t kLimit = 2000000000;

std::uint32_t g_EngineSeed = 0;
bool g_EngineSeedSet = false;

std::uint32_t Step(std::uint32_t seed) {
    return static_cast<std::uint32_t>((static_cast<std::uint64_t>(seed) * kMultiplier) % kModulus);
}

} // namespace

std::uint32_t EngineRandom(int mode, std::uint32_t value) {
    if (!g_EngineSeedSet) {
        g_EngineSeed = Win32::GetTickCount();
        g_EngineSeedSet = true;
    }
    std::uint32_t result;
    if (mode == EngineRandomNext) {
        // A seed of 0 or a multiple of the modulus would stay at 0; the re-seed below catches it.
        do {
            g_EngineSeed = Step(g_EngineSeed);
        } while (g_EngineSeed > kLimit);
        result = g_EngineSeed;
    } else if (mode == EngineRandomSetSeed) {
        g_EngineSeed = value;
        result = value;
    } else {
        result = g_EngineSeed;
    }
    if (result == 0) {
        g_EngineSeed = Win32::GetTickCount();
        result = g_EngineSeed;
    }
    return result;
}
