#include "data/RuntimeRandom.h"

#include <gtest/gtest.h>

// The Windows C runtime's sequences, which the editor's scrambled files depend on.
TEST(RuntimeRandomTest, ReproducesTheWindowsRuntimeSequences) {
    RuntimeSrand(1);
    const int fromOne[] = {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358, 26962, 24464};
    for (int expected : fromOne) EXPECT_EQ(RuntimeRand(), expected);

    RuntimeSrand(0);
    EXPECT_EQ(RuntimeRand(), 38);
    EXPECT_EQ(RuntimeRand(), 7719);

    // Seeding again restarts the sequence; the state wraps modulo 2^32.
    RuntimeSrand(0xFFFFFFFFu);
    int first = RuntimeRand();
    RuntimeSrand(0xFFFFFFFFu);
    EXPECT_EQ(RuntimeRand(), first);
    for (int i = 0; i < 100000; ++i) {
        int value = RuntimeRand();
        ASSERT_GE(value, 0);
        ASSERT_LE(value, 0x7FFF);
    }
}
