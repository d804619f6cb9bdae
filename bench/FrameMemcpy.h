#pragma once

// The reference of the frame benchmarks: a memcpy of a frame's X8R8G8B8 pixels.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

inline void CopyFrameBytes(benchmark::State& state, int width, int height) {
    std::vector<std::uint32_t> from(static_cast<std::size_t>(width) * height, 0x00204060u), to(from.size());
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size() * 4);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * width * height * 4);
}
