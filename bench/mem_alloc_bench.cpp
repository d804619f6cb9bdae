// The library's allocation front end (MemAlloc / MemFree over the tagged heaps)
// against the C library's malloc / free, replaying one pattern of mixed sizes
// with interleaved frees.
#include "VaMemory.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <vector>

namespace {

// One step of the pattern: free what the slot holds, then allocate `Size` into it.
struct Step {
    std::uint32_t Slot;
    std::uint32_t Size;
};

constexpr int SlotCount = 512;

// Sizes from 1 byte to 384 KB, most of them small, as a game's allocations go;
// frees land at random among the live blocks.
const std::vector<Step>& Pattern(int kind) {
    static std::vector<Step> patterns[2];
    std::vector<Step>& steps = patterns[kind];
    if (steps.empty()) {
        std::mt19937 random(20240601u + unsigned(kind));
        for (int i = 0; i < 16384; ++i) {
            std::uint32_t size;
            int band = int(random() % 100);
            if (kind == 1 || band < 80)
                size = 1 + random() % 512;
            else if (band < 96)
                size = 513 + random() % 16384;
            else
                size = 16897 + random() % (384 * 1024 - 16896);
            steps.push_back(Step{std::uint32_t(random() % SlotCount), size});
        }
    }
    return steps;
}

template <typename Alloc, typename Free>
void Replay(benchmark::State& state, int kind, Alloc alloc, Free release) {
    const std::vector<Step>& steps = Pattern(kind);
    std::vector<void*> slots(SlotCount, nullptr);
    for (auto _ : state) {
        for (const Step& step : steps) {
            if (slots[step.Slot]) release(slots[step.Slot]);
            auto* p = static_cast<unsigned char*>(alloc(step.Size));
            p[0] = 1; // touch it, as a caller would
            slots[step.Slot] = p;
        }
        benchmark::ClobberMemory();
    }
    for (void*& p : slots)
        if (p) release(p);
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(steps.size()));
}

void BM_MemAlloc(benchmark::State& state) {
    Replay(
        state, int(state.range(0)), [](std::size_t size) { return VA_MEMALLOC(size); },
        [](void* p) { VaVor::MemFree(p); });
}

void BM_Malloc(benchmark::State& state) {
    Replay(
        state, int(state.range(0)), [](std::size_t size) { return std::malloc(size); },
        [](void* p) { std::free(p); });
}

// Argument 0: mixed sizes up to 384 KB; 1: small sizes only.
BENCHMARK(BM_MemAlloc)->Arg(0)->Arg(1);
BENCHMARK(BM_Malloc)->Arg(0)->Arg(1);

} // namespace

BENCHMARK_MAIN();
