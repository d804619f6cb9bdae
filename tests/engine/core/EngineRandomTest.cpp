/*
 * Checks the engine's random number generator, which keeps its seed between calls and is driven
 * through one function with a mode argument. Each test sets the seed first, so none depends on
 * what another left behind.
 */
#include "core/EngineRandom.h"

#include "platform/win32/Win32.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(EngineRandomTest, SequenceFromSeedOneSkipsStepsAboveTheLimit) {
    // 1,458,777,923 steps to 2,007,237,709, which is above the limit and stepped once more.
    const std::vector<std::uint32_t> expected = {16807u,      282475249u, 1622650073u, 984943658u,
                                                 1144108930u, 470211272u, 101027544u,  1457850878u,
                                                 1458777923u, 823564440u, 1115438165u};
    EXPECT_EQ(EngineRandom(EngineRandomSetSeed, 1), 1u);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(EngineRandom(EngineRandomNext, 0), expected[i]) << "step " << i;
        EXPECT_EQ(EngineRandom(EngineRandomCurrent, 0), expected[i]) << "seed after step " << i;
    }
}

// The seeds include ones above the limit of 2,000,000,000 and the largest 32-bit value, so the
// limit must hold for the numbers returned whatever seed was set.
TEST(EngineRandomTest, NumbersStayWithinTheLimitFromAnySeed) {
    for (std::uint32_t seed : {2000000000u, 2147483646u, 4294967295u, 123456789u}) {
        EngineRandom(EngineRandomSetSeed, seed);
        for (int i = 0; i < 1000; ++i) {
            const std::uint32_t n = EngineRandom(EngineRandomNext, 0);
            ASSERT_GE(n, 1u);
            ASSERT_LE(n, 2000000000u);
        }
    }
}

TEST(EngineRandomTest, ZeroReseedsFromTheTickCount) {
    // A zero seed or a seed that steps to zero is replaced by the tick count.
    for (std::uint32_t seed : {0u, 2147483647u}) {
        const int mode = seed == 0 ? EngineRandomSetSeed : EngineRandomNext;
        // 2147483647 is the modulus that the sequence above fits (each step multiplies by 16807),
        // so it is accepted as a seed and becomes zero only on the next step.
        if (mode == EngineRandomNext) EngineRandom(EngineRandomSetSeed, seed);
        const std::uint32_t before = Win32::GetTickCount();
        const std::uint32_t result = EngineRandom(mode, seed);
        const std::uint32_t after = Win32::GetTickCount();
        EXPECT_GE(result, before) << seed;
        EXPECT_LE(result, after) << seed;
        EXPECT_EQ(EngineRandom(EngineRandomCurrent, 0), result) << seed;
    }
}

} // namespace
