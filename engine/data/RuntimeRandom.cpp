/*
 * Steps one shared 32-bit state through a linear congruential sequence; seed 1 first gives 41.
 */
#include "data/RuntimeRandom.h"

namespace {
std::uint32_t RuntimeRandomState = 1;
}

void RuntimeSrand(std::uint32_t seed) {
    RuntimeRandomState = seed;
}

int RuntimeRand() {
    RuntimeRandomState = RuntimeRandomState * 214013u + 2531011u;
    return static_cast<int>((RuntimeRandomState >> 16) & 0x7FFFu);
}
