// What large turned and zoomed pictures cost the Direct3D back ends on the processor: a frame of
// eight 256 x 192 pictures on a 640 x 480 screen, each turned and zoomed (150 % and 75 % by 125 %)
// through the rotated draw, the rotated draw with its own x and y zoom, and the free-corner draw,
// point-sampled, then the batch drawn. Such draws are placed run by run as the software renderer
// walks their pixels, each run quad told its texel steps: this measures building the runs and the
// quads and noting the steps, on the recording executor (which does no pixel work), for Direct3D 11
// and Direct3D 9. No library does this job, so there is nothing beside it.
#include "bench/FrameArt.h"
#include "bench/HeadlessLibrary.h"
#include "graphics/platform/GraphicsPlatform.h"
#include "platform/d3d/D3DTesting.h"

#include <benchmark/benchmark.h>

#include <cstdint>

using namespace VaVor;

namespace {

constexpr int ScreenW = 640, ScreenH = 480, PicW = 256, PicH = 192, Pictures = 8;

// The library on the recording executor, on Direct3D 9 when asked (ended and started again when the
// other one is asked for).
bool StartLibrary(bool direct3D9) {
    static int running = -1;
    if (running == (direct3D9 ? 1 : 0)) return true;
    if (running >= 0) {
        DeleteAllGraphs();
        LibEnd();
    }
    Win32::D3D::Testing::SelectExecutor(Win32::D3D::ExecutorKind::Record);
    ChooseDirect3DVersion(direct3D9 ? 1 : 3);
    running = StartHeadlessLibraryNow(ScreenW, ScreenH) ? (direct3D9 ? 1 : 0) : -1;
    return running >= 0 && GraphicsApiKind == (direct3D9 ? 1 : 2);
}

enum class Draw { Rotated, RotatedEx, Quad };

void DrawPictures(Draw how, int graph) {
    for (int i = 0; i < Pictures; ++i) {
        const int x = 120 + (i % 4) * 130, y = 140 + (i / 4) * 200;
        const double angle = 0.3 + 0.7 * i;
        switch (how) {
        case Draw::Rotated:
            PaintGraphRotated(static_cast<float>(x), static_cast<float>(y), 1.5, angle, graph, 1, 0, 0);
            break;
        case Draw::RotatedEx:
            PaintGraphRotatedEx(x, y, PicW / 2, PicH / 2, 0.75, 1.25, angle, graph, 1, 0, 0);
            break;
        case Draw::Quad:
            PaintGraphQuad(static_cast<float>(x - 140), static_cast<float>(y - 90),
                           static_cast<float>(x + 120), static_cast<float>(y - 130),
                           static_cast<float>(x + 150), static_cast<float>(y + 110),
                           static_cast<float>(x - 100), static_cast<float>(y + 140), graph, 1);
            break;
        }
    }
    PlatformFlushBatch(0);
}

void BM_TurnedPictures(benchmark::State& state, Draw how, bool direct3D9) {
    if (!StartLibrary(direct3D9)) {
        state.SkipWithError("the back end did not start on the recording executor");
        return;
    }
    const int graph = LoadGraph(MakeArt(PicW, PicH, [](int x, int y) {
        return 0xFF000000u | static_cast<std::uint32_t>(x) << 16 | static_cast<std::uint32_t>(y) << 8 |
               static_cast<std::uint32_t>((x ^ y) & 255);
    }));
    SelectDrawTarget(DrawTargetBackScreen);
    ChooseBlendMode(0, 255);
    for (auto _ : state) {
        DrawPictures(how, graph);
        benchmark::ClobberMemory();
    }
    DeleteAllGraphs();
    state.SetItemsProcessed(state.iterations() * Pictures);
}

BENCHMARK_CAPTURE(BM_TurnedPictures, rotated_d3d11, Draw::Rotated, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_TurnedPictures, rotated_ex_d3d11, Draw::RotatedEx, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_TurnedPictures, quad_d3d11, Draw::Quad, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_TurnedPictures, rotated_d3d9, Draw::Rotated, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_TurnedPictures, rotated_ex_d3d9, Draw::RotatedEx, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_TurnedPictures, quad_d3d9, Draw::Quad, true)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
