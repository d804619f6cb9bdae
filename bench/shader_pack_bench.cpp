// What the Direct3D 11 back end's shader packs cost: opening the three base packs as every start-up
// does (LZ expansion of the 2D set, the RGBA-mix programs and the filters' archive, its index
// read; the texts are decoded once per process, before the timing), opening the lit-3D pack on a
// first lit flush, and the choice of the lit-3D pair per flush (table arithmetic only). The packs
// are our own format, so no library does the same job beside it.
#include "Windows/VaGraphicsD3D11Shaders.h"

#include <benchmark/benchmark.h>

using namespace VaVor;

namespace {

void BM_OpenBaseShaderPacks(benchmark::State& state) {
    Graphics_D3D11_OpenShaderPacks(); // decodes the texts in place, once
    const double expanded = static_cast<double>(D3D11ShaderPacks.Base1.Size + D3D11ShaderPacks.Base2.Size +
                                                D3D11ShaderPacks.Base3.Size);
    Graphics_D3D11_CloseShaderPacks();
    for (auto _ : state) {
        benchmark::DoNotOptimize(Graphics_D3D11_OpenShaderPacks());
        Graphics_D3D11_CloseShaderPacks();
    }
    state.counters["expanded bytes"] = expanded;
}

void BM_OpenNormal3DShaderPack(benchmark::State& state) {
    Graphics_D3D11_OpenNormal3DShaderPack();
    Graphics_D3D11_CloseNormal3DAndModelShaderPacks();
    for (auto _ : state) {
        benchmark::DoNotOptimize(Graphics_D3D11_OpenNormal3DShaderPack());
        Graphics_D3D11_CloseNormal3DAndModelShaderPacks();
    }
}

// Lit flushes as a scene varies them: lighting on with one to six lights of mixed types, fog modes,
// a shadow map in use or not, the seven blend kinds and both alpha-test forms.
void BM_ChooseNormal3DShaders(benchmark::State& state) {
    Graphics_D3D11_OpenShaderPacks();
    Graphics_D3D11_OpenNormal3DShaderPack();
    constexpr int Inputs = 64;
    D3D11NORMAL3DINPUT inputs[Inputs]{};
    for (int i = 0; i < Inputs; ++i) {
        D3D11NORMAL3DINPUT& in = inputs[i];
        const int lights = 1 + i % 6;
        in.State.Lighting = i % 8 != 7;
        for (int s = 0; s < lights; ++s) {
            in.State.LightOn[s] = 1;
            in.State.LightType[s] = 3 - (s * 3) / lights; // directional, then spot, then point
        }
        in.EnabledLights = lights;
        in.State.FogOn = i % 3 == 0;
        in.State.FogMode = i % 4;
        in.ShadowMapsInUse = i % 5 == 0;
        in.Kind = i % 7;
        in.State.Ach = i % 2;
    }
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Graphics_D3D11_ChooseNormal3DShaders(inputs[i]));
        i = (i + 1) % Inputs;
    }
    state.SetItemsProcessed(state.iterations());
    Graphics_D3D11_CloseNormal3DAndModelShaderPacks();
    Graphics_D3D11_CloseShaderPacks();
}

} // namespace

BENCHMARK(BM_OpenBaseShaderPacks)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenNormal3DShaderPack)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChooseNormal3DShaders);

BENCHMARK_MAIN();
