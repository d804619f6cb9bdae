// What drawing a multi-copy model costs each Direct3D back end per frame: the test builder's
// multi-copy quad (a rigid list drawn 32 copies per call, a two-bone list 27 per call) with 100
// copies, drawn through the model draw with its draw state, materials, textures and copy matrices,
// on the recording executor with the trace off (no pixel work: the drawers, the state caches and
// the device front are what is measured). No library does this job, so there is nothing beside it.
#include "ModelFixture.h"

#include "VaGraphics.h"
#include "VaHandle.h"
#include "VaLog.h"
#include "VaModelMesh.h"
#include "Windows/VaGraphicsD3D11.h"
#include "Windows/VaGraphicsD3D11State.h"
#include "Windows/VaGraphicsD3D9.h"
#include "Windows/VaWinAPI.h"
#include "Windows/VaWindow.h"
#include "graphics/platform/GraphicsPlatform.h"
#include "platform/d3d/D3DTesting.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

using namespace VaVor;

namespace {

constexpr int Copies = 100;

// The back end of the kind started on the recording executor as the graphics core starts it.
bool StartBackEnd(int kind) {
    static const bool prepared = [] {
        LogSetEnabled(0);
        setenv("ZOLK_UNPACED", "1", 1);
        Win32::D3D::Testing::SelectExecutor(Win32::D3D::ExecutorKind::Record);
        Win32::D3D::Testing::SetTracing(false);
        WindowState.WindowMode = 1;
        WindowState.WindowActive = 1;
        WindowState.ClientScreenRect = Win32::RECT{0, 0, 640, 480};
        Win32::WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = Win32::DefWindowProcW;
        windowClass.lpszClassName = u"ZolkModelDrawBench";
        Win32::RegisterClassExW(&windowClass);
        WindowState.MainWindow = Win32::CreateWindowExW(0, windowClass.lpszClassName, u"", Win32::WS_POPUP, 0, 0,
                                                        640, 480, nullptr, nullptr, nullptr, nullptr);
        GraphSys.ColorBits = 32;
        GraphSys.ScreenWidth = 640;
        GraphSys.ScreenHeight = 480;
        WinApiPreamble();
        return WindowState.MainWindow != nullptr;
    }();
    if (!prepared) return false;
    GraphicsApiKind = kind;
    GraphSys.HardwareReady = 1;
    if (kind == 2) return Graphics_D3D11_PlatformStage0() == 0 && Graphics_D3D11_StateCache_SetupBase() == 0;
    return Graphics_D3D9_PlatformStage0() == 0 && Graphics_D3D9_SetupBaseState() == 0;
}

void StopBackEnd(int kind) {
    if (kind == 2)
        Graphics_D3D11_TerminatePlatform();
    else
        Graphics_D3D9_TerminatePlatform();
    GraphicsApiKind = 0;
}

void BM_DrawCopies(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    if (!StartBackEnd(kind) || StartModelSystem() != 0) {
        state.SkipWithError("the back end did not start");
        return;
    }
    VaVorTest::TestModelPlan plan = VaVorTest::MultiCopyPlan();
    plan.Copies = Copies;
    plan.Frames[0].Meshes[0].Lists[0].CopyCount = 32;
    plan.Frames[0].Meshes[0].Lists[1].CopyCount = 27;
    const RESHANDLE base = VaVorTest::MakeTestModelBase(plan);
    const RESHANDLE handle = VaVorTest::MakeTestModel(base);
    auto* model = reinterpret_cast<MODEL_RECORD*>(GetResRecord(handle));
    if (model == nullptr || CreateModelBaseVertexBuffers(base, 1, 0) != 0) {
        state.SkipWithError("the model was not made");
    } else {
        const std::uint32_t calls = GraphSys.DrawCalls;
        for (auto _ : state) {
            model->CopiesToDraw = Copies;
            DrawModelNow(model);
        }
        state.counters["draw calls"] =
            benchmark::Counter(static_cast<double>(GraphSys.DrawCalls - calls), benchmark::Counter::kAvgIterations);
    }
    DeleteAllModelHandles();
    DeleteAllModelBaseHandles();
    ShutdownModelSystem();
    StopBackEnd(kind);
}
BENCHMARK(BM_DrawCopies)->Name("model_draw_100_copies/d3d9")->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DrawCopies)->Name("model_draw_100_copies/d3d11")->Arg(2)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
