// One frame of a game through the graphics core's whole draw path on the
// software renderer, next to the same composition done with pixman: on a
// 640 x 480 screen, three layers of 32 x 32 map tiles (the lower one opaque, the
// upper two with transparent holes), 2,100 alpha sprites of 32 x 32 (3,000
// graph draws in all), then 25 pictures blended at half strength and 25
// rotated ones. Ours goes through the public operations (handles, state,
// draw-area checks, blits); pixman composites the same pixels.
//
// Beside it, the map frame (the same three tile layers, 300 sprites, 10 pictures blended at half
// strength and 10 rotated ones) drawn by the library on both of its renderers in this process:
// in software, and by the Direct3D 11 back end (and the Direct3D 9 one) on the GL executor (Mesa's
// llvmpipe where no GPU is present, through EGL without a surface). Each GL frame ends by drawing
// the batch and with glFinish, so that its time is the drawing's, not only its submission; the
// first GL frame of the process, with the lazy compiles of its shader pairs, is timed on its own
// (Mesa keeps compiled shaders on disk between processes: MESA_SHADER_CACHE_DISABLE=true times the
// compiles in full). The map frame is timed again under a mask screen as a scene fade uses it:
// closed, with a disc of radius 160 open in the middle.
#include "VaGraphics.h"
#include "VaMask.h"
#include "VaMaskPlatform.h"
#include "Windows/VaSystemWin.h"
#include "Windows/VaWindow.h"
#include "bench/BenchRandom.h"
#include "bench/FrameArt.h"
#include "bench/HeadlessLibrary.h"
#include "graphics/platform/GraphicsPlatform.h"
#include "platform/d3d/D3DTesting.h"
#include "platform/d3d/gl/GlApi.h"

#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace VaVor;

namespace {

constexpr int ScreenW = 640, ScreenH = 480, Cell = 32, Columns = ScreenW / Cell, Rows = ScreenH / Cell;
constexpr int SpriteCount = 2100, PictureCount = 25;
constexpr int MapSpriteCount = 300, MapPictureCount = 10;
constexpr std::uint32_t Key = 0xFF00FF;

// A tile sheet of 8 x 8 cells; with holes, a quarter of every cell is transparent.
Art TileSheet(bool holes) {
    return MakeArt(Cell * 8, Cell * 8, [holes](int x, int y) {
        const bool hole = holes && ((x % Cell) / 8 + (y % Cell) / 8) % 4 == 0;
        return hole ? 0u
                    : 0xFF000000u | static_cast<std::uint32_t>(x) << 16 | static_cast<std::uint32_t>(y) << 8 |
                          0x40;
    });
}

Art SpriteSheet() {
    return MakeArt(Cell * 4, Cell * 4, [](int x, int y) {
        const int dx = 2 * (x % Cell) + 1 - Cell, dy = 2 * (y % Cell) + 1 - Cell;
        const int d = dx * dx + dy * dy, inner = (Cell - 6) * (Cell - 6), outer = Cell * Cell;
        const std::uint32_t a =
            d <= inner ? 255u
                       : (d >= outer ? 0u : static_cast<std::uint32_t>(255 * (outer - d) / (outer - inner)));
        return a << 24 | static_cast<std::uint32_t>(x * 2) << 16 | static_cast<std::uint32_t>(y * 2) << 8 |
               0x90;
    });
}

Art Picture() {
    return MakeArt(96, 64, [](int x, int y) {
        return 0xFF000000u | static_cast<std::uint32_t>(x * 2) << 16 |
               static_cast<std::uint32_t>(y * 3) << 8 | 0xC0;
    });
}

struct Placement {
    int Cell; // cell of its sheet
    int X, Y;
    float Angle;
};

// The composition: the same draws in the same order on both sides.
struct Frame {
    Art Ground = TileSheet(false), Upper = TileSheet(true), Sprites = SpriteSheet(), Pic = Picture();
    std::vector<Placement> Layers[3], SpriteDraws, Blended, Rotated;
    Frame(int spriteCount, int pictureCount) {
        std::uint32_t s = 11;
        for (auto& layer : Layers)
            for (int r = 0; r < Rows; ++r)
                for (int c = 0; c < Columns; ++c)
                    layer.push_back({static_cast<int>(NextRandom(s) % 64), c * Cell, r * Cell, 0});
        for (int i = 0; i < spriteCount; ++i)
            SpriteDraws.push_back({static_cast<int>(NextRandom(s) % 16),
                                   static_cast<int>(NextRandom(s) % (ScreenW - Cell)),
                                   static_cast<int>(NextRandom(s) % (ScreenH - Cell)), 0});
        for (int i = 0; i < pictureCount; ++i) {
            Blended.push_back({0, static_cast<int>(NextRandom(s) % (ScreenW - 96)),
                               static_cast<int>(NextRandom(s) % (ScreenH - 64)), 0});
            Rotated.push_back({0, static_cast<int>(48 + NextRandom(s) % (ScreenW - 96)),
                               static_cast<int>(48 + NextRandom(s) % (ScreenH - 96)),
                               static_cast<float>(i) * 0.25f});
        }
    }
};

// ---- Ours: the library started headless, the art loaded as graphs ----

// The library running on the renderer of an executor (Off: software drawing), on Direct3D 9 when
// `direct3D9` (as "Old_DirectX_Use=1" asks); it is ended and started again when another one is asked for.
bool StartLibrary(Win32::D3D::ExecutorKind kind = Win32::D3D::ExecutorKind::Off, bool direct3D9 = false) {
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

struct FrameGraphs {
    std::vector<int> Ground = std::vector<int>(64), Upper = std::vector<int>(64),
                     Sprites = std::vector<int>(16);
    int Picture = -1;
    explicit FrameGraphs(const Frame& f) {
        const int groundSheet = LoadGraph(f.Ground), upperSheet = LoadGraph(f.Upper),
                  spriteSheet = LoadGraph(f.Sprites);
        Picture = LoadGraph(f.Pic);
        for (int i = 0; i < 64; ++i) {
            Ground[i] = CutSubGraph(i % 8 * Cell, i / 8 * Cell, Cell, Cell, groundSheet);
            Upper[i] = CutSubGraph(i % 8 * Cell, i / 8 * Cell, Cell, Cell, upperSheet);
        }
        for (int i = 0; i < 16; ++i)
            Sprites[i] = CutSubGraph(i % 4 * Cell, i / 4 * Cell, Cell, Cell, spriteSheet);
        SelectDrawTarget(DrawTargetBackScreen);
    }
};

// Draws the frame; the count of draws that failed.
int DrawFrame(const Frame& f, const FrameGraphs& g) {
    int failed = WipeDrawTarget(nullptr) < 0 ? 1 : 0;
    const auto count = [&failed](int result) { failed += result < 0 ? 1 : 0; };
    ChooseBlendMode(0, 255);
    for (const Placement& p : f.Layers[0]) count(PaintGraph(p.X, p.Y, g.Ground[p.Cell], 0));
    ChooseBlendMode(1, 255);
    for (int layer = 1; layer < 3; ++layer)
        for (const Placement& p : f.Layers[layer]) count(PaintGraph(p.X, p.Y, g.Upper[p.Cell], 1));
    for (const Placement& p : f.SpriteDraws) count(PaintGraph(p.X, p.Y, g.Sprites[p.Cell], 1));
    ChooseBlendMode(1, 128);
    for (const Placement& p : f.Blended) count(PaintGraph(p.X, p.Y, g.Picture, 1));
    ChooseBlendMode(1, 255);
    for (const Placement& p : f.Rotated)
        count(PaintGraphRotated(static_cast<float>(p.X), static_cast<float>(p.Y), 1.0, p.Angle, g.Picture, 1,
                                0, 0));
    return failed;
}

std::int64_t DrawsPerFrame(const Frame& f) {
    return static_cast<std::int64_t>(3 * f.Layers[0].size() + f.SpriteDraws.size() + f.Blended.size() +
                                     f.Rotated.size());
}

void BM_GraphicsFrame_Ours(benchmark::State& state) {
    if (!StartLibrary()) {
        state.SkipWithError("the library did not start");
        return;
    }
    const Frame f(SpriteCount, PictureCount);
    const FrameGraphs g(f);
    for (auto _ : state) {
        DrawFrame(f, g);
        benchmark::ClobberMemory();
    }
    DeleteAllGraphs();
    state.SetItemsProcessed(state.iterations() * DrawsPerFrame(f));
}

// The map frame on the renderer of an executor: software (Off), or Direct3D 11 (or 9 with
// `direct3D9`) on GL. With `firstOnly` one iteration times the first frame after the graphs are
// loaded, which on GL compiles the shader pairs the frame uses (the process must not have drawn on
// GL before).
// The mask screen made and switched on, closed but for an open disc in the middle; false when it
// could not be made.
bool OpenSpotlightMask() {
    if (CreateMaskLayer() != 0 || FillMaskLayer(1) != 0 || MaskScreen.Bytes == nullptr) return false;
    constexpr int radius = 160;
    for (int y = 0; y < ScreenH; ++y)
        for (int x = 0; x < ScreenW; ++x) {
            const int dx = x - ScreenW / 2, dy = y - ScreenH / 2;
            if (dx * dx + dy * dy < radius * radius)
                MaskScreen.Bytes[static_cast<std::ptrdiff_t>(y) * MaskScreen.Pitch + x] = 0;
        }
    const RECT all{0, 0, ScreenW, ScreenH};
    MaskPlatformUpdateImage(&all);
    return true;
}

void BM_MapFrame(benchmark::State& state, Win32::D3D::ExecutorKind kind, bool firstOnly, bool direct3D9,
                 bool masked = false) {
    using Win32::D3D::ExecutorKind;
    if (!StartLibrary(kind, direct3D9)) {
        state.SkipWithError("the library did not start");
        return;
    }
    const bool gl = kind == ExecutorKind::Gl;
    if (gl && GraphicsApiKind != (direct3D9 ? 1 : 2)) {
        state.SkipWithError(direct3D9 ? "the Direct3D 9 back end did not start on GL"
                                      : "the Direct3D 11 back end did not start on GL");
        return;
    }
    const Frame f(MapSpriteCount, MapPictureCount);
    const FrameGraphs g(f);
    if (masked && !OpenSpotlightMask()) {
        state.SkipWithError("the mask screen was not made");
        DeleteAllGraphs();
        return;
    }
    const auto finish = [gl] {
        if (!gl) return;
        PlatformFlushBatch(0);
        Win32::D3D::Gl::gl.Finish();
    };
    finish(); // the uploads of the graphs are not the frame's
    if (!firstOnly) {
        if (DrawFrame(f, g) != 0) state.SkipWithError("a draw of the frame failed");
        finish();
    }
    for (auto _ : state) {
        DrawFrame(f, g);
        finish();
    }
    if (masked) DropMaskLayer();
    DeleteAllGraphs();
    state.SetItemsProcessed(state.iterations() * DrawsPerFrame(f));
}

// ---- pixman: premultiplied a8r8g8b8 art over an x8r8g8b8 screen ----

void BM_GraphicsFrame_Pixman(benchmark::State& state) {
    const Frame f(SpriteCount, PictureCount);
    std::vector<std::uint32_t> screenPixels(static_cast<std::size_t>(ScreenW) * ScreenH);
    std::vector<std::uint32_t> a, b, c, d;
    pixman_image_t* screen =
        pixman_image_create_bits(PIXMAN_x8r8g8b8, ScreenW, ScreenH, screenPixels.data(), ScreenW * 4);
    pixman_image_t* ground = PixmanArt(f.Ground, a);
    pixman_image_t* upper = PixmanArt(f.Upper, b);
    pixman_image_t* sprites = PixmanArt(f.Sprites, c);
    pixman_image_t* picture = PixmanArt(f.Pic, d);
    const pixman_color_t half{0, 0, 0, 0x8080};
    pixman_image_t* halfMask = pixman_image_create_solid_fill(&half);
    const pixman_color_t black{0, 0, 0, 0xFFFF};
    pixman_image_t* clear = pixman_image_create_solid_fill(&black);
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_SRC, clear, nullptr, screen, 0, 0, 0, 0, 0, 0, ScreenW, ScreenH);
        for (const Placement& p : f.Layers[0])
            pixman_image_composite32(PIXMAN_OP_SRC, ground, nullptr, screen, p.Cell % 8 * Cell,
                                     p.Cell / 8 * Cell, 0, 0, p.X, p.Y, Cell, Cell);
        for (int layer = 1; layer < 3; ++layer)
            for (const Placement& p : f.Layers[layer])
                pixman_image_composite32(PIXMAN_OP_OVER, upper, nullptr, screen, p.Cell % 8 * Cell,
                                         p.Cell / 8 * Cell, 0, 0, p.X, p.Y, Cell, Cell);
        for (const Placement& p : f.SpriteDraws)
            pixman_image_composite32(PIXMAN_OP_OVER, sprites, nullptr, screen, p.Cell % 4 * Cell,
                                     p.Cell / 4 * Cell, 0, 0, p.X, p.Y, Cell, Cell);
        for (const Placement& p : f.Blended)
            pixman_image_composite32(PIXMAN_OP_OVER, picture, halfMask, screen, 0, 0, 0, 0, p.X, p.Y,
                                     f.Pic.Width, f.Pic.Height);
        for (const Placement& p : f.Rotated) {
            // Destination to source: translate to the picture's centre, rotate back.
            const double cs = std::cos(p.Angle), sn = std::sin(p.Angle);
            pixman_transform_t t;
            pixman_transform_init_identity(&t);
            pixman_transform_translate(&t, nullptr, pixman_double_to_fixed(-48), pixman_double_to_fixed(-32));
            pixman_transform_rotate(&t, nullptr, pixman_double_to_fixed(cs), pixman_double_to_fixed(sn));
            pixman_transform_translate(&t, nullptr, pixman_double_to_fixed(48), pixman_double_to_fixed(32));
            pixman_image_set_transform(picture, &t);
            pixman_image_set_filter(picture, PIXMAN_FILTER_NEAREST, nullptr, 0);
            pixman_image_composite32(PIXMAN_OP_OVER, picture, nullptr, screen, -60, -60, 0, 0, p.X - 60,
                                     p.Y - 60, 120, 120);
            pixman_image_set_transform(picture, nullptr);
        }
        benchmark::ClobberMemory();
    }
    for (pixman_image_t* image : {screen, ground, upper, sprites, picture, halfMask, clear})
        pixman_image_unref(image);
    state.SetItemsProcessed(state.iterations() * (3 * Rows * Columns + SpriteCount + 2 * PictureCount));
}

} // namespace

BENCHMARK(BM_GraphicsFrame_Ours)->Name("GraphicsFrame/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GraphicsFrame_Pixman)->Name("GraphicsFrame/pixman")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_MapFrame, software, Win32::D3D::ExecutorKind::Off, false, false)
    ->Name("MapFrame/software")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// Before any other GL frame of the process.
BENCHMARK_CAPTURE(BM_MapFrame, gl_first, Win32::D3D::ExecutorKind::Gl, true, false)
    ->Name("MapFrame/gl_first_frame")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(1);
BENCHMARK_CAPTURE(BM_MapFrame, gl, Win32::D3D::ExecutorKind::Gl, false, false)
    ->Name("MapFrame/gl")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// Direct3D 9 on GL ("Old_DirectX_Use=1").
BENCHMARK_CAPTURE(BM_MapFrame, gl_d3d9, Win32::D3D::ExecutorKind::Gl, false, true)
    ->Name("MapFrame/gl_d3d9")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// Under a mask screen.
BENCHMARK_CAPTURE(BM_MapFrame, software_masked, Win32::D3D::ExecutorKind::Off, false, false, true)
    ->Name("MapFrame/software_masked")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_MapFrame, gl_masked, Win32::D3D::ExecutorKind::Gl, false, false, true)
    ->Name("MapFrame/gl_masked")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
