// 200 pictures a frame through the engine's picture list and drawing (values in force, culling,
// tint, blend and the graphics core's software path), next to the same composition with pixman:
// on a 640 x 480 screen, a full-screen backdrop picture, then 199 pictures of 96 x 64 with mixed
// blends (alpha at full and half strength, add, multiply) of which one in five is rotated.
// "picture_frame_ordinary" is the same frame without multiply (those pictures alpha-blended at
// full strength): pixman's multiply is slow beside its other operators, so that case measures
// the frame most games draw.
#include "bench/BenchRandom.h"
#include "bench/FrameArt.h"
#include "bench/HeadlessLibrary.h"
#include "data/BasicGameInfo.h"
#include "frame/PlayerStartup.h"
#include "presentation/Pictures.h"

#include "VaGraphics.h"
#include "Windows/VaSystemWin.h"
#include "Windows/VaWindow.h"

#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr int ScreenW = 640, ScreenH = 480, PicW = 96, PicH = 64, PictureCount = 200;

// A backdrop and a menu-like panel with a soft-edged, partly transparent border.
Art Backdrop() {
    return MakeArt(ScreenW, ScreenH, [](int x, int y) {
        return 0xFF000000u | static_cast<std::uint32_t>(x * 255 / ScreenW) << 16 |
               static_cast<std::uint32_t>(y * 255 / ScreenH) << 8 | 0x60;
    });
}
Art Panel() {
    return MakeArt(PicW, PicH, [](int x, int y) {
        const int d = std::min(std::min(x, y), std::min(PicW - 1 - x, PicH - 1 - y));
        const std::uint32_t a = d >= 4 ? 0xE0u : static_cast<std::uint32_t>(60 + d * 40);
        return a << 24 | static_cast<std::uint32_t>(0x30 + x) << 16 |
               static_cast<std::uint32_t>(0x40 + y * 2) << 8 | 0xA0;
    });
}

// One picture of the frame: position, blend kind (0 alpha, 1 add, 3 multiply), opacity, angle.
struct Placement {
    int X, Y, Blend, Opacity, Angle;
};

std::vector<Placement> Composition(bool ordinary) {
    std::vector<Placement> out;
    std::uint32_t s = 7;
    for (int i = 1; i < PictureCount; ++i) {
        const int kind = ordinary && i % 4 == 3 ? 0 : i % 4;
        Placement p{static_cast<int>(NextRandom(s) % (ScreenW - PicW)),
                    static_cast<int>(NextRandom(s) % (ScreenH - PicH)),
                    kind == 2   ? 1
                    : kind == 3 ? 3
                                : 0,
                    kind == 1   ? 128
                    : kind == 2 ? 192
                                : 255,
                    0};
        if (i % 5 == 0) {
            p.Blend = 0;
            p.Opacity = 255;
            p.Angle = static_cast<int>(NextRandom(s) % 3600);
        }
        out.push_back(p);
    }
    return out;
}

bool StartLibrary() {
    return StartHeadlessLibrary(ScreenW, ScreenH);
}

// A picture record showing a whole graph, as a show leaves it.
Game_PictureEntry Shown(std::int32_t number, int graph, int w, int h, const Placement& p) {
    Game_PictureEntry e;
    e.Number = number;
    e.Image = graph;
    e.Cells = {graph};
    e.CellWidth = e.PreviousCellWidth = w;
    e.CellHeight = e.PreviousCellHeight = h;
    e.XTarget = e.XStart = p.X;
    e.YTarget = e.YStart = p.Y;
    e.OpacityTarget = e.OpacityStart = p.Opacity;
    e.BlendTarget = e.BlendStart = p.Blend;
    e.AngleTarget = e.AngleStart = p.Angle;
    e.ImageMissing = 0;
    return e;
}

template <bool Ordinary> void BM_PictureFrame_Ours(benchmark::State& state) {
    if (!StartLibrary()) {
        state.SkipWithError("the library did not start");
        return;
    }
    g_ScreenWidth = ScreenW;
    g_ScreenHeight = ScreenH;
    g_WindowScale = 1;
    g_BasicGameInfo.Value(ValueGameDataVersion) = 300;
    const int backdrop = LoadGraph(Backdrop()), panel = LoadGraph(Panel());
    g_PictureList.FreeImageCache(false);
    g_PictureList.Entries.push_back(Shown(0, backdrop, ScreenW, ScreenH, {0, 0, 0, 255, 0}));
    std::int32_t number = 1;
    for (const Placement& p : Composition(Ordinary))
        g_PictureList.Entries.push_back(Shown(number++, panel, PicW, PicH, p));
    RebuildPictureIndex();
    VaVor::SelectDrawTarget(VaVor::DrawTargetBackScreen);
    for (auto _ : state) {
        DrawPictureLayer(0);
        benchmark::ClobberMemory();
    }
    g_PictureList.FreeImageCache(false);
    VaVor::DeleteAllGraphs();
    state.SetItemsProcessed(state.iterations() * PictureCount);
}

template <bool Ordinary> void BM_PictureFrame_Pixman(benchmark::State& state) {
    const std::vector<Placement> placements = Composition(Ordinary);
    std::vector<std::uint32_t> screenPixels(static_cast<std::size_t>(ScreenW) * ScreenH);
    std::vector<std::uint32_t> a, b;
    pixman_image_t* screen =
        pixman_image_create_bits(PIXMAN_x8r8g8b8, ScreenW, ScreenH, screenPixels.data(), ScreenW * 4);
    pixman_image_t* backdrop = PixmanArt(Backdrop(), a);
    pixman_image_t* panel = PixmanArt(Panel(), b);
    pixman_image_t* rotated = PixmanArt(Panel(), b);
    pixman_image_set_filter(rotated, PIXMAN_FILTER_NEAREST, nullptr, 0);
    // One solid mask per opacity used.
    pixman_image_t* masks[256] = {};
    for (int opacity : {128, 192, 255}) {
        const pixman_color_t c{0, 0, 0, static_cast<std::uint16_t>(opacity * 257)};
        masks[opacity] = pixman_image_create_solid_fill(&c);
    }
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_SRC, backdrop, nullptr, screen, 0, 0, 0, 0, 0, 0, ScreenW,
                                 ScreenH);
        for (const Placement& p : placements) {
            if (p.Angle != 0) {
                // Rotated about the panel's centre, composited over the bounding square.
                const double theta = p.Angle * 3.14159265358979 / 1800;
                const int side = static_cast<int>(std::ceil(std::hypot(PicW, PicH)));
                const double cx = p.X + PicW / 2.0, cy = p.Y + PicH / 2.0;
                pixman_transform_t t;
                pixman_transform_init_identity(&t);
                pixman_transform_translate(&t, nullptr, pixman_double_to_fixed(-PicW / 2.0),
                                           pixman_double_to_fixed(-PicH / 2.0));
                pixman_transform_rotate(&t, nullptr, pixman_double_to_fixed(std::cos(theta)),
                                        pixman_double_to_fixed(std::sin(theta)));
                pixman_transform_translate(&t, nullptr, pixman_double_to_fixed(side / 2.0),
                                           pixman_double_to_fixed(side / 2.0));
                pixman_transform_invert(&t, &t);
                pixman_image_set_transform(rotated, &t);
                pixman_image_composite32(PIXMAN_OP_OVER, rotated, nullptr, screen, 0, 0, 0, 0,
                                         static_cast<int>(cx - side / 2.0), static_cast<int>(cy - side / 2.0),
                                         side, side);
                continue;
            }
            const pixman_op_t op = p.Blend == 1   ? PIXMAN_OP_ADD
                                   : p.Blend == 3 ? PIXMAN_OP_MULTIPLY
                                                  : PIXMAN_OP_OVER;
            pixman_image_composite32(op, panel, masks[p.Opacity], screen, 0, 0, 0, 0, p.X, p.Y, PicW, PicH);
        }
        benchmark::ClobberMemory();
    }
    for (pixman_image_t* m : masks)
        if (m != nullptr) pixman_image_unref(m);
    pixman_image_unref(rotated);
    pixman_image_unref(panel);
    pixman_image_unref(backdrop);
    pixman_image_unref(screen);
    state.SetItemsProcessed(state.iterations() * PictureCount);
}

} // namespace

BENCHMARK(BM_PictureFrame_Ours<false>)->Name("picture_frame/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PictureFrame_Pixman<false>)->Name("picture_frame/pixman")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PictureFrame_Ours<true>)->Name("picture_frame_ordinary/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PictureFrame_Pixman<true>)->Name("picture_frame_ordinary/pixman")->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
