// What a sprite draw costs the Direct3D 11 back end on the recording device:
// the batch protocol of an image draw (the draw preparation when something
// changed, the texture, six vertices appended to the batch), 10,000 draws of one
// texture per iteration, and the same draws alternating two textures, which
// draws the batch at every texture change; and what circles cost it, built on the
// processor into points (outlines) or one line per row (filled) and drawn in
// chunks. The recording executor does no pixel work, so this measures the back
// end and the device front alone. No library does this job, so there is nothing
// beside it.
#include "VaLog.h"
#include "Windows/VaGraphicsD3D11State.h"
#include "Windows/VaWinAPI.h"
#include "Windows/VaWindow.h"
#include "graphics/platform/GraphicsPlatform.h"
#include "platform/d3d/D3DTesting.h"

#include <benchmark/benchmark.h>

#include <cstring>

using namespace VaVor;
using namespace Win32;

namespace {

constexpr int Draws = 10000;
// An image draw with its transparency, of a texture with an alpha channel.
constexpr std::uint32_t SpriteFlags =
    ((0 | D3D11DrawCull) * 2 | D3D11DrawTransparent) | D3D11DrawAlphaChannel;

struct RecordingBackEnd {
    ID3D11Texture2D* Textures[2] = {};
    ID3D11ShaderResourceView* Views[2] = {};
    bool Ready = false;

    RecordingBackEnd() {
        LogSetEnabled(0);
        Win32::D3D::Testing::SelectExecutor(Win32::D3D::ExecutorKind::Record);
        WindowState.WindowMode = 1;
        WindowState.ClientScreenRect = Win32::RECT{0, 0, 640, 480};
        GraphSys.ColorBits = 32;
        GraphSys.ScreenWidth = 640;
        GraphSys.ScreenHeight = 480;
        DRAWSTATE& d = GraphSys.Draw;
        for (int i = 0; i < 16; ++i) d.AddressU[i] = d.AddressV[i] = d.AddressW[i] = 3;
        d.DepthCompare2D = d.DepthCompare3D = 4;
        d.FillMode = 3;
        d.MaxAnisotropy = 1;
        d.AlphaTestMode = -1;
        d.BlendMode = 1;
        WinApiPreamble();
        if (Graphics_D3D11_PlatformStage0() != 0) return;
        GraphicsApiKind = 2;
        Graphics_D3D11_StateCache_SetupBase();
        const D3D11_TEXTURE2D_DESC desc{
            64, 64, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE,
            0,  0};
        for (int i = 0; i < 2; ++i) {
            GraphicsApiRefs.D3D11Device->CreateTexture2D(&desc, nullptr, &Textures[i]);
            GraphicsApiRefs.D3D11Device->CreateShaderResourceView(Textures[i], nullptr, &Views[i]);
        }
        Ready = Views[0] != nullptr && Views[1] != nullptr;
    }
};

RecordingBackEnd& BackEnd() {
    static RecordingBackEnd backEnd;
    return backEnd;
}

// One sprite as an image body draws it; counts the draw preparations that ran.
void DrawSprite(int index, int texture, int* preparations) {
    const D3D11StateCache& c = D3D11Cache;
    if (GraphSys.DrawStateChanged || c.StateChanged || c.LastDrawFlags != SpriteFlags) ++*preparations;
    Graphics_D3D11_PrepareDraw(SpriteFlags);
    Graphics_D3D11_SetDrawTexture(BackEnd().Textures[texture], BackEnd().Views[texture]);
    if (c.Draw.TextureChanged) Graphics_D3D11_DrawInput_Resolve();
    std::uint8_t* at = Graphics_D3D11_BatchAppend(6, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    if (at == nullptr) return;
    // Two triangles of a 64 x 64 sprite: x, y, z, rhw, colour, u, v.
    const float x = static_cast<float>(index % 576), y = static_cast<float>(index % 416);
    const float corners[6][4] = {{x, y, 0, 0},      {x + 64, y, 1, 0},      {x, y + 64, 0, 1},
                                 {x + 64, y, 1, 0}, {x + 64, y + 64, 1, 1}, {x, y + 64, 0, 1}};
    for (const auto& corner : corners) {
        const float position[4] = {corner[0], corner[1], 0.2f, 1.0f};
        const std::uint32_t colour = c.BatchDiffuse;
        std::memcpy(at, position, 16);
        std::memcpy(at + 16, &colour, 4);
        std::memcpy(at + 20, &corner[2], 8);
        at += 28;
    }
}

void BM_SpriteDraws(benchmark::State& state) {
    if (!BackEnd().Ready) {
        state.SkipWithError("the recording back end did not start");
        return;
    }
    const bool alternate = state.range(0) != 0;
    int preparations = 0;
    const std::uint32_t callsBefore = GraphSys.DrawCalls;
    // The batch runs on across iterations, as it runs on across a frame's draws.
    for (auto _ : state)
        for (int i = 0; i < Draws; ++i) DrawSprite(i, alternate ? i & 1 : 0, &preparations);
    const double draws = static_cast<double>(state.iterations()) * Draws;
    const double flushes = static_cast<double>(GraphSys.DrawCalls - callsBefore);
    state.counters["quads per flush"] = flushes > 0 ? draws / flushes : 0.0;
    state.counters["preparations per draw"] = preparations / draws;
    state.counters["ns per draw"] =
        benchmark::Counter(draws * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetItemsProcessed(static_cast<std::int64_t>(draws));
    Graphics_D3D11_FlushVertexBatch(-1, 0);
}

// 100 circles of radii 4 to 63 over the screen, filled or outlined, as the shape body draws them.
void BM_CircleDraws(benchmark::State& state) {
    if (!BackEnd().Ready) {
        state.SkipWithError("the recording back end did not start");
        return;
    }
    GraphSys.DrawArea = VaVor::RECT{0, 0, 640, 480};
    GraphSys.VertexColourBgra = 1;
    const int fill = static_cast<int>(state.range(0));
    std::uint32_t seed = 31;
    int circles[100][3];
    for (auto& c : circles) {
        for (int& v : c) {
            seed = seed * 1664525u + 1013904223u;
            v = static_cast<int>(seed >> 8);
        }
        c[0] %= 640, c[1] %= 480, c[2] = 4 + c[2] % 60;
    }
    const std::uint32_t callsBefore = GraphSys.DrawCalls;
    for (auto _ : state)
        for (const auto& c : circles) G_D3D11_DrawCircle(c[0], c[1], c[2], 0xFFFFFF, fill, 0, 0);
    const double draws = static_cast<double>(state.iterations()) * 100;
    state.counters["draw calls per circle"] = (GraphSys.DrawCalls - callsBefore) / draws;
    state.counters["us per circle"] =
        benchmark::Counter(draws * 1e-6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

} // namespace

BENCHMARK(BM_CircleDraws)->ArgName("filled")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpriteDraws)->ArgName("alternating_textures")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
