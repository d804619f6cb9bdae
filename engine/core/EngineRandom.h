#pragma once

// The engine's own random numbers: one process-wide 32-bit seed stepped by the
// minimal standard multiplicative generator. The seed is saved with the game and
// recorded at the start of an input replay, so a run can be reproduced.

#include <cstdint>

// Modes of EngineRandom.
inline constexpr int EngineRandomNext = 0;    // step the seed and return it
inline constexpr int EngineRandomCurrent = 1; // return the seed unchanged
inline constexpr int EngineRandomSetSeed = 2; // set the seed to the value and return it

// Mode 0: the next number (1 to 2,000,000,000); mode 2: seed := value; any other
// mode: the current seed. The first call seeds from the system tick count, and a
// result of 0 re-seeds from the tick count and returns that instead.
std::uint32_t EngineRandom(int mode, std::uint32_t value);
