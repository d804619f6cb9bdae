// What the Direct3D 9 transfer pools save: an upload borrows a system-memory surface of the piece's
// shape and gives it back. Over 200 shapes (the pieces a game's pictures and map tiles are cut into,
// 8 to 512 texels a side), borrowing and giving back through the pools against making and releasing
// the surface each time, on the recording executor with the trace off. "pool/cold" empties the pool
// before every pass, so each shape is made once per pass. No library does this job.
#include "RecordingDevice9.h"
#include "Windows/VaGraphicsApiWrappers.h"
#include "Windows/VaGraphicsD3D9.h"
#include "platform/d3d/D3DTesting.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <utility>
#include <vector>

using namespace Win32;
namespace D3DTesting = Win32::D3D::Testing;

namespace {

// The device, made once.
void EnsureDevice() {
    static const bool made = (MakeRecordingDevice9(), true);
    (void)made;
}

// 200 shapes: powers of two and the odd sizes of image edges, in a fixed mixed order.
const std::vector<std::pair<int, int>>& Shapes() {
    static const std::vector<std::pair<int, int>> shapes = [] {
        std::vector<std::pair<int, int>> list;
        std::uint32_t seed = 12345;
        for (int i = 0; i < 200; ++i) {
            seed = seed * 1103515245u + 12345u;
            const int w = 8 + static_cast<int>((seed >> 8) % 505);
            seed = seed * 1103515245u + 12345u;
            const int h = 8 + static_cast<int>((seed >> 8) % 505);
            list.emplace_back(i % 4 == 0 ? 256 : w, i % 4 == 0 ? 256 >> (i % 3) : h);
        }
        return list;
    }();
    return shapes;
}

void BM_PoolChurn(benchmark::State& state) {
    EnsureDevice();
    const bool cold = state.range(0) != 0;
    VaVor::Graphics_D3D9_ReleaseSysMemSurfacePool(0);
    for (auto _ : state) {
        if (cold) VaVor::Graphics_D3D9_ReleaseSysMemSurfacePool(0);
        for (const auto& [w, h] : Shapes()) {
            const int index = VaVor::Graphics_D3D9_AcquirePoolSurface(w, h, D3DFMT_A8R8G8B8, 0);
            benchmark::DoNotOptimize(index);
            VaVor::Graphics_D3D9_GiveBackPoolSurface(index, 0);
        }
    }
    VaVor::Graphics_D3D9_ReleaseSysMemSurfacePool(0);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(Shapes().size()));
}
BENCHMARK(BM_PoolChurn)->Name("pool/warm")->Arg(0);
BENCHMARK(BM_PoolChurn)->Name("pool/cold")->Arg(1);

void BM_NoPool(benchmark::State& state) {
    EnsureDevice();
    for (auto _ : state) {
        for (const auto& [w, h] : Shapes()) {
            IDirect3DSurface9* surface = nullptr;
            VaVor::D3D9Dev_CreateOffscreenPlainSurface(static_cast<UINT>(w), static_cast<UINT>(h),
                                                       D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &surface, nullptr);
            benchmark::DoNotOptimize(surface);
            if (surface != nullptr) VaVor::ComObject_Release(surface);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(Shapes().size()));
}
BENCHMARK(BM_NoPool)->Name("no-pool/create-and-release");

} // namespace

BENCHMARK_MAIN();
