// The Direct3D 11 back end's start-up and shutdown on the recording device:
// the log against text goldens for three device profiles, the adapter choice,
// failures of every creating call, missing entry points and libraries, and the
// rebuild whose start-up fails.
#include "D3D11BackEndTestSupport.h"
#include "D3D11PipelineTestSupport.h"

#include "VaGraphics.h"
#include "VaSoftImage.h"
#include "Windows/VaGraphicsD3D11.h"
#include "Windows/VaSystemWin.h"
#include "Windows/VaWinAPI.h"
#include "Windows/VaWindow.h"
#include "graphics/platform/GraphicsPlatform.h"
#include "platform/d3d/gl/GlContext.h"
#include "platform/win32/Win32Testing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

using namespace VaVor;
using namespace Win32::D3D;
namespace D3DTesting = Win32::D3D::Testing;
using Win32::UINT;

namespace {

using D3D11Test::Contains;
using D3D11Test::ExpectMatchesGolden;
using D3D11Test::Stripped;

class VaGraphicsD3D11 : public D3D11Test::BackEndTest {};

DeviceProfile WithoutFormats(std::initializer_list<UINT> formats) {
    DeviceProfile profile = DeviceProfile::Full();
    for (UINT format : formats) profile.DropFormat11(format);
    return profile;
}

TEST_F(VaGraphicsD3D11, StartUpLogsItsStepsAndFormatsAndShutsDownToNoObjects) {
    using namespace Win32;
    const DXGI_FORMAT* table = D3D11TexFormatTable;
    const struct {
        const char* golden;
        DeviceProfile profile;
        // What the choice must give, worked out from the candidate lists by hand.
        DXGI_FORMAT sixteen, thirtyTwo, alphaTest16, drawing16;
        DXGI_FORMAT depth24, depth32;
    } cases[] = {
        {"d3d11_startup_full.txt", DeviceProfile::Full(), DXGI_FORMAT_B5G6R5_UNORM,
         DXGI_FORMAT_B8G8R8X8_UNORM, DXGI_FORMAT_B5G5R5A1_UNORM, DXGI_FORMAT_B5G6R5_UNORM,
         DXGI_FORMAT_D24_UNORM_S8_UINT, DXGI_FORMAT_D32_FLOAT},
        // Without the two 16-bit formats, 6 and 10 take R8G8B8A8; 7 keeps its own first candidate.
        {"d3d11_startup_no_16bit.txt", WithoutFormats({DXGI_FORMAT_B5G6R5_UNORM, DXGI_FORMAT_B5G5R5A1_UNORM}),
         DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_B8G8R8X8_UNORM, DXGI_FORMAT_R8G8B8A8_UNORM,
         DXGI_FORMAT_B8G8R8X8_UNORM, DXGI_FORMAT_D24_UNORM_S8_UINT, DXGI_FORMAT_D32_FLOAT},
        // Without 24- and 32-bit depth every depth row is the 16-bit one.
        {"d3d11_startup_no_deep_depth.txt",
         WithoutFormats({DXGI_FORMAT_D24_UNORM_S8_UINT, DXGI_FORMAT_D32_FLOAT}), DXGI_FORMAT_B5G6R5_UNORM,
         DXGI_FORMAT_B8G8R8X8_UNORM, DXGI_FORMAT_B5G5R5A1_UNORM, DXGI_FORMAT_B5G6R5_UNORM,
         DXGI_FORMAT_D16_UNORM, DXGI_FORMAT_D16_UNORM},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.golden);
        RestartLog();
        D3D11AdapterTable = D3D11ADAPTERTABLE{};
        D3DTesting::SetProfile(c.profile);
        GraphSys.HardwareReady = 0;
        ASSERT_EQ(Graphics_D3D11_PlatformStage0(), 0);
        EXPECT_EQ(GraphSys.HardwareReady, 1);
        EXPECT_EQ(D3D11Dev_IsCreated(), 1);
        EXPECT_EQ(table[6], c.sixteen);
        EXPECT_EQ(table[7], c.thirtyTwo);
        EXPECT_EQ(table[10], c.alphaTest16);
        EXPECT_EQ(table[35], c.drawing16);
        EXPECT_EQ(D3D11DepthFormatSet[1].DepthView, c.depth24);
        EXPECT_EQ(D3D11DepthFormatSet[2].DepthView, c.depth32);
        // Ids 19 to 23 are never given a format; entry 49 follows the 32-bit screen; entry 50 is R8.
        for (int id = 19; id <= 23; ++id) EXPECT_EQ(table[id], DXGI_FORMAT_UNKNOWN) << id;
        EXPECT_EQ(table[49], table[36]);
        EXPECT_EQ(table[50], DXGI_FORMAT_R8_UNORM);
        ASSERT_EQ(Graphics_D3D11_TerminatePlatform(), 0);
        EXPECT_EQ(D3DTesting::LiveTotal(), 0) << Describe(D3DTesting::LiveObjects());
        const std::string log = Stripped(log_.ReadLog());
        ExpectMatchesGolden(log, c.golden);
        // After a normal end the report has only its two framing lines.
        EXPECT_TRUE(Contains(log, "Direct3D11 のオブジェクト数を出力\nDirect3D11 のオブジェクト合計数 : 0\n"))
            << log;
    }
}

TEST_F(VaGraphicsD3D11, TheDrawingFormatOfEntry49FollowsTheScreenDepth) {
    GraphSys.ColorBits = 16;
    ASSERT_EQ(Graphics_D3D11_PlatformStage0(), 0);
    EXPECT_EQ(D3D11TexFormatTable[49], D3D11TexFormatTable[35]);
    EXPECT_NE(D3D11TexFormatTable[35], D3D11TexFormatTable[36]);
    Graphics_D3D11_TerminatePlatform();
}

// A 16-bit format that can be read but not drawn to: the drawing ids must not take it.
TEST_F(VaGraphicsD3D11, DrawingFormatsNeedRenderTargetSupport) {
    DeviceProfile profile = DeviceProfile::Full();
    profile.FormatSupport11[Win32::DXGI_FORMAT_B5G6R5_UNORM] =
        Win32::D3D11_FORMAT_SUPPORT_TEXTURE2D | Win32::D3D11_FORMAT_SUPPORT_SHADER_SAMPLE;
    D3DTesting::SetProfile(profile);
    ASSERT_EQ(Graphics_D3D11_PlatformStage0(), 0);
    EXPECT_EQ(D3D11TexFormatTable[6], Win32::DXGI_FORMAT_B5G6R5_UNORM);
    EXPECT_EQ(D3D11TexFormatTable[35], Win32::DXGI_FORMAT_B8G8R8X8_UNORM);
    Graphics_D3D11_TerminatePlatform();
}

TEST_F(VaGraphicsD3D11, TheAdapterThatShowsMostOfTheWindowIsChosen) {
    using Win32::RECT;
    // Two adapters side by side, one output each; the second also has a detached output.
    D3D11ADAPTERTABLE& table = D3D11AdapterTable;
    table.Count = 2;
    table.Entries[0].OutputCount = 1;
    table.Entries[0].Outputs[0].DesktopCoordinates = RECT{0, 0, 1920, 1080};
    table.Entries[0].Outputs[0].AttachedToDesktop = 1;
    table.Entries[1].OutputCount = 2;
    table.Entries[1].Outputs[0].DesktopCoordinates = RECT{1920, 0, 3840, 1080};
    table.Entries[1].Outputs[0].AttachedToDesktop = 1;
    table.Entries[1].Outputs[1].DesktopCoordinates = RECT{0, 2000, 100, 2100};
    table.Entries[1].Outputs[1].AttachedToDesktop = 0;
    const struct {
        const char* name;
        RECT window;
        int current, chosen;
    } cases[] = {
        {"held by the current adapter", {2000, 100, 2640, 580}, 1, 1},
        {"held by another adapter", {2000, 100, 2640, 580}, 0, 1},
        {"larger part on the second", {1800, 100, 2440, 580}, 0, 1},
        {"larger part on the first", {1500, 100, 2140, 580}, 1, 0},
        {"equal parts keep the earlier", {1600, 100, 2240, 580}, 1, 0},
        {"on no output", {5000, 5000, 5640, 5480}, 1, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(D3D11_ChooseAdapter(c.window, c.current), c.chosen) << c.name;
}

// Every creating call of the start-up fails once in turn: the start-up either gets over it (a
// fall-back entry point, an output less) or ends in the ordered shutdown, and the graphics core
// then draws in software; nothing stays alive either way. Of the 258 shaders of the 2D set only the
// first is failed here (their table is the shader tests').
TEST_F(VaGraphicsD3D11, AFailureOfAnyCreatingCallEndsInTheShutdownAndTheFallBack) {
    setenv("ZOLK_UNPACED", "1", 1);
    WithoutDirect3D9();
    D3DTesting::ClearFaults();
    ASSERT_EQ(Graphics_D3D11_PlatformStage0(), 0);
    const int creating = D3DTesting::CreatingCallCount();
    ASSERT_GE(creating, 4);
    Graphics_D3D11_TerminatePlatform();
    D3DTesting::ClearFaults();
    D3DTesting::FailMethod("CreateVertexShader");
    ASSERT_EQ(Graphics_D3D11_PlatformStage0(), -1);
    const int firstShader = D3DTesting::CreatingCallCount();
    ASSERT_LE(firstShader + 257, creating);
    Graphics_D3D11_TerminatePlatform();
    int fellBack = 0;
    for (int n = 1; n <= creating; ++n) {
        if (n > firstShader && n < firstShader + 258) continue;
        SCOPED_TRACE("creating call " + std::to_string(n));
        PrepareAnotherStartUp();
        D3DTesting::FailCreatingCall(n);
        ASSERT_EQ(InitGraphicsPlatformStage0(), 0);
        const std::string log = Stripped(log_.ReadLog());
        if (GraphicsApiKind == 0) {
            ++fellBack;
            EXPECT_EQ(GraphSys.HardwareReady, 0);
            EXPECT_EQ(D3D11Dev_IsCreated(), 0);
            EXPECT_TRUE(Contains(log, "失敗")) << log;
            EXPECT_TRUE(Contains(log, "Direct3D11 のオブジェクト合計数 : 0\n")) << log;
            EXPECT_TRUE(Contains(log, "Direct3D を使用できないため、ソフトウエアレンダリングで描画します\n"))
                << log;
            EXPECT_NE(ReadDirectDrawObject(), nullptr)
                << "software drawing waits for blanks through DirectDraw";
        } else {
            EXPECT_EQ(GraphicsApiKind, 2);
            EXPECT_EQ(GraphSys.HardwareReady, 1);
        }
        TerminateGraphicsPlatform();
        EXPECT_EQ(D3DTesting::LiveTotal(), 0) << Describe(D3DTesting::LiveObjects());
        GraphicsApiKind = 0;
    }
    EXPECT_GE(fellBack, 2) << "the adapter and the device are needed";
    unsetenv("ZOLK_UNPACED");
}

TEST_F(VaGraphicsD3D11, OnlyExactlySOkMakesTheDevice) {
    D3DTesting::FailMethod("D3D11CreateDevice", Win32::S_FALSE);
    EXPECT_EQ(Graphics_D3D11_PlatformStage0(), -1);
    EXPECT_TRUE(Contains(Stripped(log_.ReadLog()), "ID3D11Device オブジェクトを取得します.... 失敗\n"));
    EXPECT_EQ(D3DTesting::LiveTotal(), 0) << Describe(D3DTesting::LiveObjects());
}

TEST_F(VaGraphicsD3D11, MissingEntryPointsAndLibrariesTakeTheirFallBacks) {
    DeviceProfile profile = DeviceProfile::Full();
    profile.HasCreateDXGIFactory2 = false;
    profile.HasCreateDXGIFactory1 = false;
    profile.HasFactory6 = false;
    profile.AdapterInterfaceLevel = 2;
    profile.HasDxgiDevice1 = false;
    D3DTesting::SetProfile(profile);
    ASSERT_EQ(Graphics_D3D11_PlatformStage0(), 0);
    Graphics_D3D11_TerminatePlatform();
    const std::string log = Stripped(log_.ReadLog());
    for (const char* line :
         {"API CreateDXGIFactory2 のアドレスを取得します.... 失敗\n",
          "API CreateDXGIFactory1 のアドレスを取得します.... 失敗\n",
          "API CreateDXGIFactory のアドレスを取得します.... 成功\n", "IDXGIFactory を作成します.... 成功\n",
          "API CreateDXGIFactory6 のアドレスを取得します.... 失敗\n",
          "IDXGIAdapter2 を取得します.... 成功\nIDXGIAdapter3 を取得します.... 失敗\n",
          "IDXGIDevice1 を取得します.... 失敗\n"})
        EXPECT_TRUE(Contains(log, line)) << line << log;
    EXPECT_FALSE(Contains(log, "IDXGIAdapter4"))
        << "later interfaces are asked for only after the one before";
    EXPECT_FALSE(Contains(log, "SetMaximunFrameLatency"));

    // Without dxgi.dll, d3d11.dll is let go again.
    RestartLog();
    profile = DeviceProfile::Full();
    profile.HasDxgi = false;
    D3DTesting::SetProfile(profile);
    EXPECT_EQ(Graphics_D3D11_PlatformStage0(), -1);
    EXPECT_EQ(D3D11StartupState.D3D11Module, nullptr);
    EXPECT_EQ(Win32::GetModuleHandleA("d3d11.dll"), nullptr);
    EXPECT_TRUE(
        Contains(Stripped(log_.ReadLog()), "d3d11.dll の読み込み.... 成功\ndxgi.dll の読み込み.... 失敗\n"));
}

// The rebuild of a device whose start-up fails answers -1 and leaves drawing in software, instead
// of going on with a back end that has no device.
TEST_F(VaGraphicsD3D11, ARebuildWhoseStartUpFailsFallsBackToSoftware) {
    setenv("ZOLK_UNPACED", "1", 1);
    ASSERT_EQ(InitGraphicsPlatformStage0(), 0);
    ASSERT_EQ(GraphicsApiKind, 2);
    D3DTesting::FailMethod("D3D11CreateDevice");
    EXPECT_EQ(RebuildGraphicsSystem(1, 640, 480, 32, 60), -1);
    EXPECT_EQ(GraphicsApiKind, 0);
    EXPECT_EQ(GraphSys.HardwareReady, 0);
    EXPECT_EQ(D3D11Dev_IsCreated(), 0);
    EXPECT_TRUE(MemImgIsValid(&GraphSys.ScreenImage)) << "the software present has its screens";
    EXPECT_EQ(PresentBackBufferPlatform(), 0);
    ReleaseSoftwareScreens();
    TerminateGraphicsPlatform();
    unsetenv("ZOLK_UNPACED");
}

// After a rebuild that falls back to software, a graph made on the device still draws: its image is
// made again in software and the restore hook (here the default reload) puts its picture back, once.
// Both back ends: Direct3D 11 whose device is not made again, Direct3D 9 lost and not made again.
int FallbackRestores = 0;
void CountingReload() {
    ++FallbackRestores;
    ReloadAllGraphsFromSources();
}

TEST_F(VaGraphicsD3D11, AGraphMadeOnTheDeviceDrawsInSoftwareAfterAFailedRebuild) {
    setenv("ZOLK_UNPACED", "1", 1);
    const GraphRestoreHook savedHook = GraphSys.RestoreHook;
    GraphSys.RestoreHook = &CountingReload;
    // A 4 x 2 picture of opaque colours, each pixel its own.
    std::vector<std::uint32_t> texels = {0xFF102030u, 0xFFF0E0D0u, 0xFF00FF00u, 0xFF0000FFu,
                                         0xFFFF0000u, 0xFF808080u, 0xFFFFFFFFu, 0xFF010203u};
    BASEIMAGE image{};
    SetArgb8ColorFormat(&image.ColorFormat);
    image.Width = 4;
    image.Height = 2;
    image.Pitch = 4 * 4;
    image.Pixels = texels.data();
    // The graph kind is let go again at the end when this test registers it.
    const bool registers = !ResKindManagers[RESHANDLE_KIND_GRAPH].Registered;
    for (const int direct3D9 : {0, 1}) {
        SCOPED_TRACE(direct3D9 ? "Direct3D 9" : "Direct3D 11");
        PrepareAnotherStartUp();
        GraphPlatform.Direct3D11Refused = direct3D9;
        ASSERT_EQ(InitGraphicsPlatformStage0(), 0);
        ASSERT_EQ(GraphicsApiKind, direct3D9 ? 1 : 2);
        D3D11Test::HardwareScreenTarget();
        D3D11Test::ResetCoreDrawSettings();
        GraphSys.Draw.TintRed = GraphSys.Draw.TintGreen = GraphSys.Draw.TintBlue = 255;
        ASSERT_EQ(SetClipArea(0, 0, 640, 480), 0);
        const int graph = LoadGraphFromBaseImage(&image, nullptr, 1, 0);
        ASSERT_GE(graph, 0);
        ASSERT_TRUE(IsHardwareImage(LookupGraph(graph, 0)->Image));
        FallbackRestores = 0;
        if (direct3D9) {
            DeviceProfile profile = DeviceProfile::Full();
            profile.HasD3D9 = false;
            D3DTesting::SetProfile(profile);
            D3DTesting::LoseDevices9(false);
            CheckDeviceLostAndRestore();
        } else {
            D3DTesting::FailMethod("D3D11CreateDevice");
            EXPECT_EQ(RebuildGraphicsSystem(1, 640, 480, 32, 60), -1);
        }
        ASSERT_EQ(GraphicsApiKind, 0);
        EXPECT_EQ(FallbackRestores, 1);
        GRAPHREC* record = LookupGraph(graph, 0);
        ASSERT_NE(record, nullptr);
        EXPECT_FALSE(IsHardwareImage(record->Image));
        const int savedInitialized = LibInitialized;
        LibInitialized = 1; // the core draws only for a started library
        const int painted = PaintGraph(8, 6, graph, 0);
        LibInitialized = savedInitialized;
        ASSERT_EQ(painted, 0);
        const MEMIMG& screen = GraphSys.ScreenImage;
        ASSERT_TRUE(MemImgIsValid(&screen));
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 4; ++x) {
                std::uint32_t pixel = 0;
                std::memcpy(&pixel, screen.Pixels + (6 + y) * screen.Store->Pitch + (8 + x) * 4, 4);
                EXPECT_EQ(pixel & 0xFFFFFF, texels[y * 4 + x] & 0xFFFFFF) << x << ", " << y;
            }
        DeleteAllGraphs();
        ReleaseSoftwareScreens();
        TerminateGraphicsPlatform();
        D3DTesting::SetProfile(DeviceProfile::Full());
        D3DTesting::ClearFaults();
    }
    if (registers) UnregisterResKind(RESHANDLE_KIND_GRAPH);
    GraphPlatform.Direct3D11Refused = 0;
    GraphSys.RestoreHook = savedHook;
    unsetenv("ZOLK_UNPACED");
}

// The choice of the drawing at start-up: ZOLK_GPU (read as the player reads it, chosen in-process),
// what GL_RENDERER says (faked) and "SoftModeFlag" (software asked for: the library looks for no
// Direct3D library). Unset, GL is taken only on a GPU with clip control; where no render node opens or
// GL is told to rasterise in software the context is not even made.
TEST_F(VaGraphicsD3D11, TheDefaultTakesGlOnlyOnAGpuAndZolkGpuAndSoftModeFlagRuleOverIt) {
    const char* const radeon = "AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)";
    const char* const intel = "Mesa Intel(R) UHD Graphics 620 (KBL GT2)";
    const char* const llvmpipe = "llvmpipe (LLVM 15.0.6, 256 bits)";
    struct Row {
        const char* Setting; // ZOLK_GPU (null: unset)
        bool RenderNode, SoftwareGl;
        const char* Renderer;
        bool ClipControl;
        int SoftMode;
        int ApiKind; // 2: Direct3D 11, 0: software drawing
        ExecutorKind Kind;
        int Looks; // times the default made the GL context
    };
    const Row rows[] = {
        {nullptr, true, false, radeon, true, 0, 2, ExecutorKind::Gl, 1},
        {"", true, false, intel, true, 0, 2, ExecutorKind::Gl, 1},
        {nullptr, true, false, radeon, true, 1, 0, ExecutorKind::Gl, 1},
        {nullptr, true, false, llvmpipe, true, 0, 0, ExecutorKind::Off, 1},
        {nullptr, true, false, "softpipe", true, 0, 0, ExecutorKind::Off, 1},
        {nullptr, true, false, "Software Rasterizer", true, 0, 0, ExecutorKind::Off, 1},
        {nullptr, true, false, "zink Vulkan 1.3(llvmpipe (LLVM 15.0.6, 256 bits))", true, 0, 0,
         ExecutorKind::Off, 1},
        {nullptr, true, false, radeon, false, 0, 0, ExecutorKind::Off, 1},
        {nullptr, false, false, radeon, true, 0, 0, ExecutorKind::Off, 0},
        {nullptr, true, true, radeon, true, 0, 0, ExecutorKind::Off, 0},
        {nullptr, true, false, llvmpipe, true, 1, 0, ExecutorKind::Off, 1},
        {"gl", false, false, llvmpipe, true, 0, 2, ExecutorKind::Gl, 0},
        {"gl", false, false, llvmpipe, true, 1, 0, ExecutorKind::Gl, 0},
        {"off", true, false, radeon, true, 0, 0, ExecutorKind::Off, 0},
        {"yes", true, false, radeon, true, 0, 0, ExecutorKind::Off, 0},
        {"record", true, false, radeon, true, 0, 2, ExecutorKind::Record, 0},
        {"record", true, false, radeon, true, 1, 0, ExecutorKind::Record, 0},
    };
    // Without the GL stack (tools/install-deps.sh installs it) the rows that draw on GL cannot run.
    if (!Gl::ContextReady())
        GTEST_SKIP() << "no OpenGL 3.3 context with clip control: " << Gl::ContextFailure();
    setenv("ZOLK_UNPACED", "1", 1);
    Gl::SetMessageHook([](const std::string& message) { ADD_FAILURE() << "GL error: " << message; });
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.Setting != nullptr ? row.Setting : "unset") + ", " + row.Renderer +
                     (row.ClipControl ? "" : ", no clip control") +
                     (row.RenderNode ? "" : ", no render node") +
                     (row.SoftwareGl ? ", LIBGL_ALWAYS_SOFTWARE" : "") +
                     ", SoftModeFlag=" + std::to_string(row.SoftMode));
        PrepareAnotherStartUp();
        Gl::Testing::PretendRenderer(row.Renderer);
        Gl::Testing::PretendNoClipControl(!row.ClipControl);
        const GpuSetting setting = ParseGpuSetting(row.Setting);
        if (setting == GpuSetting::Default)
            D3DTesting::SelectDefault(GpuSystem{row.SoftwareGl, row.RenderNode});
        else
            D3DTesting::SelectExecutor(setting == GpuSetting::Gl       ? ExecutorKind::Gl
                                       : setting == GpuSetting::Record ? ExecutorKind::Record
                                                                       : ExecutorKind::Off);
        MakeMainWindow();
        GraphSys.SoftwareRequested = row.SoftMode;
        ASSERT_EQ(InitGraphicsPlatformStage0(), 0);
        EXPECT_EQ(GraphicsApiKind, row.ApiKind);
        EXPECT_EQ(SelectedExecutorKind(), row.Kind);
        if (setting == GpuSetting::Default) {
            EXPECT_EQ(D3DTesting::DefaultContextLooks(), row.Looks);
        }
        TerminateGraphicsPlatform();
        GraphicsApiKind = 0;
        EXPECT_EQ(D3DTesting::LiveTotal(), 0) << Describe(D3DTesting::LiveObjects());
    }
    Gl::Testing::PretendRenderer(nullptr);
    Gl::Testing::PretendNoClipControl(false);
    Gl::SetMessageHook(nullptr);
    D3DTesting::SelectExecutor(ExecutorKind::Record);
    MakeMainWindow();
    unsetenv("ZOLK_UNPACED");
}

// The log of either back end names the adapter by what draws: the GL renderer on GL, the recording
// adapter on the recording executor.
TEST_F(VaGraphicsD3D11, BothBackEndsNameTheAdapterThatDraws) {
    if (!Gl::ContextReady())
        GTEST_SKIP() << "no OpenGL 3.3 context with clip control: " << Gl::ContextFailure();
    const char* const intel = "Mesa Intel(R) UHD Graphics 620 (KBL GT2)";
    struct Row {
        ExecutorKind Kind;
        int Refused11; // 1: Direct3D 9 starts
        const char* Line;
    };
    const std::string onGl11 = std::string("Adapter No.0 Desc:") + intel + "  VRAM:1024MB";
    const std::string onGl9 = std::string("Driver:zolk  Description:") + intel + "\n";
    const Row rows[] = {
        {ExecutorKind::Gl, 0, onGl11.c_str()},
        {ExecutorKind::Gl, 1, onGl9.c_str()},
        {ExecutorKind::Record, 0, "Adapter No.0 Desc:Zolk Recording Adapter  VRAM:1024MB"},
        {ExecutorKind::Record, 1, "Driver:zolk  Description:Zolk Recording Adapter\n"},
    };
    setenv("ZOLK_UNPACED", "1", 1);
    Gl::SetMessageHook([](const std::string& message) { ADD_FAILURE() << "GL error: " << message; });
    Gl::Testing::PretendRenderer(intel);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Line);
        PrepareAnotherStartUp();
        D3DTesting::SelectExecutor(row.Kind);
        MakeMainWindow();
        GraphPlatform.Direct3D11Refused = row.Refused11;
        ASSERT_EQ(InitGraphicsPlatformStage0(), 0);
        EXPECT_EQ(GraphicsApiKind, row.Refused11 ? 1 : 2);
        const std::string log = Stripped(log_.ReadLog());
        EXPECT_TRUE(Contains(log, row.Line)) << log;
        TerminateGraphicsPlatform();
        GraphicsApiKind = 0;
    }
    GraphPlatform.Direct3D11Refused = 0;
    Gl::Testing::PretendRenderer(nullptr);
    Gl::SetMessageHook(nullptr);
    D3DTesting::SelectExecutor(ExecutorKind::Record);
    MakeMainWindow();
    unsetenv("ZOLK_UNPACED");
}

} // namespace
