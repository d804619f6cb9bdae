#pragma once

// The Windows C runtime's process-wide pseudo-random generator, reproduced exactly: the data-file
// scrambling depends on its sequence.

#include <cstdint>

// Sets the generator's 32-bit state.
void RuntimeSrand(std::uint32_t seed);

// Advances the state (state * 214013 + 2531011) and returns bits 16 to 30 of it (0 to 32767).
int RuntimeRand();
