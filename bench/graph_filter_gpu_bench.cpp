// The gaussian blur of a 640 x 480 screen graph on the GPU path: the player started with
// ZOLK_GPU=gl (Direct3D 11 on OpenGL), the blur run from one render-target graph into another
// as shader passes, each iteration waiting for the result by reading one pixel back. The same
// blur in software is graph_filter_bench's GaussScreen8/ours and GaussScreen16/ours. Real time is
// measured: the passes run on the GL executor, not in this thread.
#include "VaGraphics.h"
#include "bench/HeadlessLibrary.h"
#include "images/filters/GraphFilter.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

using namespace VaVor;

namespace {

constexpr int ScreenW = 640, ScreenH = 480;

bool StartOnGpu() {
    setenv("ZOLK_GPU", "gl", 1);
    return StartHeadlessLibrary(ScreenW, ScreenH) && GraphSys.ShadersUsable == 1;
}

// A render-target graph of the screen's size holding a varied picture.
int MakeScreenGraph() {
    BASEIMAGE image;
    if (AllocArgb8BaseImage(ScreenW, ScreenH, &image) < 0) return -1;
    for (int y = 0; y < ScreenH; ++y) {
        auto* row =
            reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(image.Pixels) + y * image.Pitch);
        for (int x = 0; x < ScreenW; ++x)
            row[x] = 0xFF000000u | static_cast<std::uint32_t>((x * 7) & 255) << 16 |
                     static_cast<std::uint32_t>((y * 5) & 255) << 8 |
                     static_cast<std::uint32_t>((x + y) & 255);
    }
    GRAPHSETUPOPTIONS settings{};
    InitWorkTextureSetupOptions(&settings, 32, 1);
    const int graph = CreateBlankGraph(&settings, ScreenW, ScreenH, 0, 0, 0, 0, 0);
    if (graph >= 0) TransferImageIntoGraph(&image, nullptr, 0, 0, graph);
    FreeBaseImage(&image);
    return graph;
}

void BM_Gauss_Gpu(benchmark::State& state) {
    if (!StartOnGpu()) {
        state.SkipWithError("no GPU path (an OpenGL 3.3 context with clip control)");
        return;
    }
    const int width = static_cast<int>(state.range(0));
    const int source = MakeScreenGraph(), dest = MakeScreenGraph();
    const RECT one{0, 0, 1, 1};
    for (auto _ : state) {
        if (FilterGraphInto(source, dest, GraphFilterGauss, width, 400) != 0)
            state.SkipWithError("the filter failed");
        BASEIMAGE pixel;
        if (ReadGraphRectImage(dest, &pixel, &one) == 0) FreeBaseImage(&pixel); // waits for the passes
    }
    DiscardGraph(source);
    DiscardGraph(dest);
    state.SetItemsProcessed(state.iterations() * ScreenW * ScreenH);
}

} // namespace

BENCHMARK(BM_Gauss_Gpu)->Name("GaussScreen8/gpu")->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gauss_Gpu)->Name("GaussScreen16/gpu")->Arg(16)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
