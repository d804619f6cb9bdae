// What choosing the program of a Direct3D 9 draw costs on the GL executor
// (UseProgram9): the key from the device state and the vertex inputs, the
// cache look-up and the uniform blocks filled from the state, for the draws
// the back end makes most (a 2D draw on the shader path, transformed vertices
// and a textured pixel shader; a 2D draw on the fixed-function path) and for a
// lit 3D draw with three lights; beside them, the first draw of a key not seen
// before, which generates, compiles and links its program.
#include "platform/d3d/D3D9Objects.h"
#include "platform/d3d/D3D9States.h"
#include "platform/d3d/D3DTesting.h"
#include "platform/d3d/ShaderDescriptor.h"
#include "platform/d3d/gl/GlApi.h"
#include "platform/d3d/gl/GlPrograms9.h"

#include <benchmark/benchmark.h>

#include <vector>

using namespace Win32;
using namespace Win32::D3D;
using namespace Win32::D3D::Gl;
namespace S = Win32::D3D::States9;

namespace {

bool Ready() {
    Testing::SelectExecutor(ExecutorKind::Gl);
    return ActiveExecutor() != nullptr;
}

Device9State BaseState() {
    Device9State s;
    S::SetInitialStates(s.RenderStates, s.SamplerStates, s.StageStates);
    s.Viewport = {0, 0, 640, 480, 0.0f, 1.0f};
    s.RenderStates[S::Lighting] = 0;
    return s;
}

VertexInputs9 ScreenInputs() {
    VertexInputs9 in;
    in.Transformed = in.Diffuse = true;
    in.TexCoordSets = 1;
    in.TexCoordSize[0] = 2;
    return in;
}

void RunDraws(benchmark::State& state, const Device9State& s, const VertexInputs9& in) {
    UseProgram9(s, in); // the first draw links
    for (auto _ : state) benchmark::DoNotOptimize(UseProgram9(s, in));
    gl.Finish();
}

void BM_UseProgram9_ShaderPath2D(benchmark::State& state) {
    if (!Ready()) return state.SkipWithError("no GL context");
    Device9State s = BaseState();
    ShaderDescriptor d;
    d.Api = 9;
    d.Stage = ShaderStage::Pixel;
    d.Family = ShaderFamily::TexturePS;
    d.Variant = 8;
    std::vector<DWORD> tokens(ShaderDescriptorSize / sizeof(DWORD));
    WriteShaderDescriptor(d, reinterpret_cast<std::uint8_t*>(tokens.data()));
    auto* shader = new PixelShader9(ObjectType::PixelShader9, nullptr, tokens);
    s.PixelShader = shader;
    RunDraws(state, s, ScreenInputs());
    shader->Release();
}
BENCHMARK(BM_UseProgram9_ShaderPath2D);

void BM_UseProgram9_FixedFunction2D(benchmark::State& state) {
    if (!Ready()) return state.SkipWithError("no GL context");
    Device9State s = BaseState();
    s.RenderStates[S::AlphaTestEnable] = 1;
    s.RenderStates[S::AlphaFunc] = S::CmpGreater;
    RunDraws(state, s, ScreenInputs());
}
BENCHMARK(BM_UseProgram9_FixedFunction2D);

void BM_UseProgram9_Lit3D(benchmark::State& state) {
    if (!Ready()) return state.SkipWithError("no GL context");
    Device9State s = BaseState();
    s.RenderStates[S::Lighting] = 1;
    s.RenderStates[S::FogEnable] = 1;
    s.RenderStates[S::FogVertexMode] = S::FogLinear;
    for (DWORD i = 0; i < 3; ++i) {
        D3DLIGHT9 light{};
        light.Type = i == 0 ? S::LightDirectional : S::LightPoint;
        light.Diffuse = {1, 1, 1, 1};
        light.Direction = {0, 0, 1};
        light.Position = {0, 0, -2};
        light.Range = 100;
        light.Attenuation0 = 1;
        s.Lights[i] = light;
        s.LightEnabled[i] = TRUE;
    }
    VertexInputs9 in;
    in.Normal = in.Diffuse = true;
    in.TexCoordSets = 1;
    in.TexCoordSize[0] = 2;
    RunDraws(state, s, in);
}
BENCHMARK(BM_UseProgram9_Lit3D);

// Each iteration a key not seen before: another pair of stage arguments and operations.
void BM_UseProgram9_FirstDrawOfAKey(benchmark::State& state) {
    if (!Ready()) return state.SkipWithError("no GL context");
    Device9State s = BaseState();
    const VertexInputs9 in = ScreenInputs();
    DWORD next = 0;
    for (auto _ : state) {
        const DWORD n = next++;
        s.StageStates[0][S::ColorOp] = S::OpSelectArg1 + n % 24;
        s.StageStates[0][S::ColorArg1] = n / 24 % 6;
        s.StageStates[0][S::AlphaArg2] = n / 144 % 6;
        s.StageStates[0][S::AlphaOp] = S::OpSelectArg1 + n / 864 % 24;
        benchmark::DoNotOptimize(UseProgram9(s, in));
        gl.Finish();
    }
}
BENCHMARK(BM_UseProgram9_FirstDrawOfAKey)->Iterations(200);

} // namespace

BENCHMARK_MAIN();
