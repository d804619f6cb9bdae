// What turned and zoomed pictures cost.
//
// On the software renderer, next to pixman doing the same work in the same run ("<case>/ours" and
// "<case>/pixman"): 500 pictures of a 96 x 96 image with alpha (an opaque disc with a soft rim on
// transparent corners, like particles and bullets) scattered over a 640 x 480 screen, turned by 45
// or 30 degrees, at zoom 100 %, 150 % and 75 %, at full strength, at half opacity, tinted and added;
// a frame of 1,000 such pictures each at its own angle and zoom, as spinning effects draw them; and,
// for scale, the 500 pictures unturned (the plain blit). Ours goes through the graphics core as the
// engine draws pictures: a turn at zoom 100 % through the rotated draw (the rotated blit), a zoomed
// turn through the rotated draw with its own x and y zoom (the quad blit's two triangles); "old"
// cases zoom through the rotated draw's one scale, as older games do. The renderer samples the
// nearest texel: pixman composites the premultiplied image with OVER (ADD for the added case)
// through the same turn and zoom with PIXMAN_FILTER_NEAREST over each picture's bounding square,
// with a solid mask for the opacity and a component-alpha one for the tint.
// Items are the image pixels drawn (the picture's area times the zoom squared).
//
// On the Direct3D back ends: a frame of eight 256 x 192 pictures on a 640 x 480 screen, each turned
// and zoomed (150 % and 75 % by 125 %) through the rotated draw, the rotated draw with its own x and
// y zoom, and the free-corner draw, point-sampled, then the batch drawn. Such draws are placed run by
// run as the software renderer walks their pixels, each run quad told its texel steps: this measures
// building the runs and the quads and noting the steps, on the recording executor (which does no
// pixel work), for Direct3D 11 and Direct3D 9. No library does this job, so there is nothing beside it.
#include "bench/BenchRandom.h"
#include "bench/FrameArt.h"
#include "bench/HeadlessLibrary.h"
#include "graphics/platform/GraphicsPlatform.h"
#include "platform/d3d/D3DTesting.h"

#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

using namespace VaVor;

namespace {

constexpr int ScreenW = 640, ScreenH = 480, PicW = 256, PicH = 192, Pictures = 8;

// The library on the renderer of an executor (Off: software drawing), on Direct3D 9 when asked; it is
// ended and started again when another one is asked for.
bool StartLibrary(Win32::D3D::ExecutorKind kind, bool direct3D9) {
    static bool running = false;
    static Win32::D3D::ExecutorKind current = Win32::D3D::ExecutorKind::Off;
    static bool currentDirect3D9 = false;
    if (running && current == kind && currentDirect3D9 == direct3D9) return true;
    if (running) {
        DeleteAllGraphs();
        LibEnd();
    }
    Win32::D3D::Testing::SelectExecutor(kind);
    ChooseDirect3DVersion(direct3D9 ? 1 : 3);
    current = kind;
    currentDirect3D9 = direct3D9;
    running = StartHeadlessLibraryNow(ScreenW, ScreenH);
    return running;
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
    if (!StartLibrary(Win32::D3D::ExecutorKind::Record, direct3D9) ||
        GraphicsApiKind != (direct3D9 ? 1 : 2)) {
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

// ---- Turned pictures on the software renderer, next to pixman ----

constexpr int Side = 96;

// An opaque disc with a soft rim of 6 pixels on transparent corners, over a textured colour.
Art Particle() {
    return MakeArt(Side, Side, [](int x, int y) {
        const double dx = x + 0.5 - Side / 2.0, dy = y + 0.5 - Side / 2.0;
        const double d = std::sqrt(dx * dx + dy * dy), outer = Side / 2.0, inner = outer - 6;
        const std::uint32_t a =
            d <= inner ? 255u : (d >= outer ? 0u : static_cast<std::uint32_t>(255.0 * (outer - d) / 6));
        return a << 24 | static_cast<std::uint32_t>(x * 2 + 40) << 16 |
               static_cast<std::uint32_t>(y * 2 + 20) << 8 | static_cast<std::uint32_t>((x ^ y) & 255);
    });
}

enum class Look { Plain, Half, Tint, Add };

// One case: how many pictures, their angle (degrees) and zoom (%), each picture's own when `spin`
// (angles all round, zooms 50 % to 150 %); `old` zooms through the rotated draw's one scale.
struct TurnCase {
    const char* Name;
    int Count;
    double Degrees;
    int Zoom;
    Look How;
    bool Spin;
    bool Old;
    bool Unturned = false;
};

struct Turn {
    float X, Y, Angle, Zoom;
};

std::vector<Turn> Turns(const TurnCase& c) {
    std::vector<Turn> out;
    std::uint32_t s = 17;
    for (int i = 0; i < c.Count; ++i) {
        Turn t{static_cast<float>(NextRandom(s) % ScreenW), static_cast<float>(NextRandom(s) % ScreenH),
               static_cast<float>(c.Degrees * 3.14159265358979 / 180), c.Zoom / 100.0f};
        if (c.Spin) {
            t.Angle = static_cast<float>(NextRandom(s) % 3600 * 3.14159265358979 / 1800);
            t.Zoom = static_cast<float>(50 + NextRandom(s) % 101) / 100.0f;
        }
        out.push_back(t);
    }
    return out;
}

std::int64_t PixelsDrawn(const std::vector<Turn>& turns) {
    double area = 0;
    for (const Turn& t : turns) area += Side * Side * static_cast<double>(t.Zoom) * t.Zoom;
    return static_cast<std::int64_t>(area);
}

void BM_TurnedOurs(benchmark::State& state, TurnCase c) {
    if (!StartLibrary(Win32::D3D::ExecutorKind::Off, false)) {
        state.SkipWithError("the library did not start");
        return;
    }
    const std::vector<Turn> turns = Turns(c);
    const int graph = LoadGraph(Particle());
    SelectDrawTarget(DrawTargetBackScreen);
    ChooseBlendMode(c.How == Look::Add ? 2 : 1, c.How == Look::Half ? 128 : 255);
    if (c.How == Look::Tint) SetDrawTint(255, 160, 96);
    const float half = Side / 2.0f;
    for (auto _ : state) {
        for (const Turn& t : turns) {
            if (c.Unturned)
                PaintGraph(static_cast<int>(t.X) - Side / 2, static_cast<int>(t.Y) - Side / 2, graph, 1);
            else if (t.Zoom == 1.0f)
                PaintGraphRotatedFast(t.X, t.Y, 1.0f, t.Angle, graph, 1, 0, 0);
            else if (c.Old)
                PaintGraphRotated(t.X, t.Y, t.Zoom, t.Angle, graph, 1, 0, 0);
            else
                PaintGraphRotatedExFast(t.X, t.Y, half, half, t.Zoom, t.Zoom, t.Angle, graph, 1, 0, 0);
        }
        benchmark::ClobberMemory();
    }
    ChooseBlendMode(0, 255);
    SetDrawTint(255, 255, 255);
    DeleteAllGraphs();
    state.SetItemsProcessed(state.iterations() * PixelsDrawn(turns));
}

void BM_TurnedPixman(benchmark::State& state, TurnCase c) {
    const std::vector<Turn> turns = Turns(c);
    std::vector<std::uint32_t> screenPixels(static_cast<std::size_t>(ScreenW) * ScreenH, 0x203040u);
    std::vector<std::uint32_t> premultiplied;
    pixman_image_t* screen =
        pixman_image_create_bits(PIXMAN_x8r8g8b8, ScreenW, ScreenH, screenPixels.data(), ScreenW * 4);
    pixman_image_t* picture = PixmanArt(Particle(), premultiplied);
    pixman_image_set_filter(picture, PIXMAN_FILTER_NEAREST, nullptr, 0);
    pixman_image_t* mask = nullptr;
    if (c.How == Look::Half) {
        const pixman_color_t half{0, 0, 0, 128 * 257};
        mask = pixman_image_create_solid_fill(&half);
    } else if (c.How == Look::Tint) {
        const pixman_color_t tint{255 * 257, 160 * 257, 96 * 257, 0xFFFF};
        mask = pixman_image_create_solid_fill(&tint);
        pixman_image_set_component_alpha(mask, 1);
    }
    const pixman_op_t op = c.How == Look::Add ? PIXMAN_OP_ADD : PIXMAN_OP_OVER;
    for (auto _ : state) {
        for (const Turn& t : turns) {
            if (c.Unturned) {
                pixman_image_set_transform(picture, nullptr);
                pixman_image_composite32(op, picture, mask, screen, 0, 0, 0, 0,
                                         static_cast<int>(t.X) - Side / 2, static_cast<int>(t.Y) - Side / 2,
                                         Side, Side);
                continue;
            }
            // The image turned and zoomed about its centre into the middle of its bounding square.
            const int side = static_cast<int>(std::ceil(std::hypot(Side, Side) * t.Zoom)) + 2;
            pixman_transform_t m;
            pixman_transform_init_identity(&m);
            pixman_transform_translate(&m, nullptr, pixman_double_to_fixed(-Side / 2.0),
                                       pixman_double_to_fixed(-Side / 2.0));
            pixman_transform_scale(&m, nullptr, pixman_double_to_fixed(t.Zoom),
                                   pixman_double_to_fixed(t.Zoom));
            pixman_transform_rotate(&m, nullptr, pixman_double_to_fixed(std::cos(t.Angle)),
                                    pixman_double_to_fixed(std::sin(t.Angle)));
            pixman_transform_translate(&m, nullptr, pixman_double_to_fixed(side / 2.0),
                                       pixman_double_to_fixed(side / 2.0));
            pixman_transform_invert(&m, &m);
            pixman_image_set_transform(picture, &m);
            pixman_image_composite32(op, picture, mask, screen, 0, 0, 0, 0, static_cast<int>(t.X) - side / 2,
                                     static_cast<int>(t.Y) - side / 2, side, side);
        }
        benchmark::ClobberMemory();
    }
    if (mask != nullptr) pixman_image_unref(mask);
    pixman_image_unref(picture);
    pixman_image_unref(screen);
    state.SetItemsProcessed(state.iterations() * PixelsDrawn(turns));
}

const TurnCase TurnCases[] = {
    {"unturned", 500, 0, 100, Look::Plain, false, false, true},
    {"45deg", 500, 45, 100, Look::Plain, false, false},
    {"30deg", 500, 30, 100, Look::Plain, false, false},
    {"30deg_zoom150", 500, 30, 150, Look::Plain, false, false},
    {"45deg_zoom75", 500, 45, 75, Look::Plain, false, false},
    {"30deg_zoom150_old", 500, 30, 150, Look::Plain, false, true},
    {"45deg_zoom75_old", 500, 45, 75, Look::Plain, false, true},
    {"45deg_half", 500, 45, 100, Look::Half, false, false},
    {"45deg_tint", 500, 45, 100, Look::Tint, false, false},
    {"45deg_add", 500, 45, 100, Look::Add, false, false},
    {"spinning", 1000, 0, 100, Look::Plain, true, false},
};

[[maybe_unused]] const bool TurnCasesRegistered = [] {
    for (const TurnCase& c : TurnCases) {
        const std::string name = std::string("TurnedPicture/") + c.Name;
        benchmark::RegisterBenchmark((name + "/ours").c_str(), BM_TurnedOurs, c)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark((name + "/pixman").c_str(), BM_TurnedPixman, c)
            ->Unit(benchmark::kMicrosecond);
    }
    return true;
}();

} // namespace

BENCHMARK_MAIN();
