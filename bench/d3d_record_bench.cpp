// What one recorded graphics-interface call costs: Draw on the recording
// executor's immediate context, straight and through the back ends' wrapper,
// with the call trace off (as the player runs) and on (as tests run), over
// 1,048,576 calls each. The trace's storage is grown once before the timed
// calls, so that they measure the recording, not the first touch of its memory.
// No library does this job, so there is nothing beside it.
#include "Windows/VaGraphicsApiWrappers.h"
#include "platform/d3d/D3DTesting.h"

#include <benchmark/benchmark.h>

using namespace Win32;
namespace D3DTesting = Win32::D3D::Testing;

namespace {

constexpr int Calls = 1 << 20;

// A device and its context on the recording executor, made once.
struct RecordingDevice {
    ID3D11Device* Device = nullptr;
    ID3D11DeviceContext* Context = nullptr;
    RecordingDevice() {
        D3DTesting::SelectExecutor(D3D::ExecutorKind::Record);
        D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, D3D11_CREATE_DEVICE_SINGLETHREADED,
                          nullptr, 0, D3D11_SDK_VERSION, &Device, nullptr, &Context);
        Context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    }
};

RecordingDevice& Device() {
    static RecordingDevice device;
    return device;
}

// Traces a million calls once and empties the trace again: its storage stays.
void GrowTrace() {
    D3DTesting::SetTracing(true);
    for (int i = 0; i < Calls; ++i) Device().Context->Draw(6, 0);
    D3DTesting::ClearTrace();
}

void BM_Draw(benchmark::State& state) {
    ID3D11DeviceContext* context = Device().Context;
    const bool tracing = state.range(0) != 0;
    GrowTrace();
    D3DTesting::SetTracing(tracing);
    for (auto _ : state) context->Draw(6, 0);
    D3DTesting::SetTracing(false);
    state.counters["trace lines"] = static_cast<double>(D3DTesting::Trace().size());
    D3DTesting::ClearTrace();
    state.SetItemsProcessed(state.iterations());
}

// As the back ends call it: through the wrapper on the held context.
void BM_WrappedDraw(benchmark::State& state) {
    VaVor::GraphicsApiRefs.D3D11Context = Device().Context;
    const bool tracing = state.range(0) != 0;
    GrowTrace();
    D3DTesting::SetTracing(tracing);
    for (auto _ : state) VaVor::D3D11Ctx_Draw(6, 0);
    D3DTesting::SetTracing(false);
    D3DTesting::ClearTrace();
    VaVor::GraphicsApiRefs.D3D11Context = nullptr;
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(BM_Draw)->ArgName("trace")->Arg(0)->Arg(1)->Iterations(Calls);
BENCHMARK(BM_WrappedDraw)->ArgName("trace")->Arg(0)->Arg(1)->Iterations(Calls);

BENCHMARK_MAIN();
