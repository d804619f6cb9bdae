// The General MIDI sound fonts the MIDI benchmarks run over, one a benchmark argument (0 TimGM6mb,
// 1 FluidR3).
#pragma once

#include "tests/platform/midi/MidiTestSupport.h"

#include <benchmark/benchmark.h>

#include <filesystem>

namespace MidiBench {

inline const char* const Fonts[] = {MidiTest::TimGm6mbFont, MidiTest::FluidR3Font};

// The font of the benchmark's argument, which its label names; null (the benchmark skipped) when it
// is not installed.
inline const char* FontOf(benchmark::State& state) {
    const char* font = Fonts[state.range(0)];
    state.SetLabel(std::filesystem::path(font).stem().string());
    if (std::filesystem::exists(font)) return font;
    state.SkipWithError("the sound font is not installed");
    return nullptr;
}

} // namespace MidiBench
