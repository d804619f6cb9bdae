// The Direct3D 9 back end's start-up, device creation and shutdown on the
// recording device: start-up logs against text goldens (9Ex refused, shader
// versions below 2.0, 16-bit full screen without R5G6B5), the capabilities,
// the depth surface's size, multisampling, failures of the creating calls, and
// a shutdown that leaves no object and frees the graphics core's display list.
#include "D3D9BackEndTestSupport.h"

#include "VaGraphics.h"
#include "VaMemory.h"
#include "graphics/platform/GraphicsPlatform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <regex>
#include <string>

using namespace VaVor;
using namespace Win32::D3D;
namespace D3DTesting = Win32::D3D::Testing;
using D3D11Test::ExpectMatchesGolden;
using D3D11Test::Stripped;
using D3D9Test::Contains;

namespace {

using Win32::DWORD;

// Fixture for tests that run the start-up themselves, so a test can first set the recording
// device's profile and the GraphSys fields that steer it. The tests then judge the result from
// three places: the calls traced since StartTrace, the log text, and the back end's global state.
class VaGraphicsD3D9 : public D3D9Test::BackEndTest {
protected:
    // Compares whole method names, so counting "CreateDevice" leaves out "CreateDeviceEx", and
    // "Direct3DCreate9" leaves out "Direct3DCreate9Ex". The fallback and failure tests rely on
    // this to tell the two paths apart.
    int Count(const std::string& method) {
        const std::vector<std::string> methods = D3DTesting::TraceMethods();
        return static_cast<int>(std::count(methods.begin(), methods.end(), method));
    }
};

// The log with the measured back-buffer read times, and the choice they make, masked.
std::string Masked(const std::string& log) {
    // The times differ from run to run and the choice on the second line follows from them, so
    // neither can stand in a golden. The pattern spans both lines and takes either ending; a log
    // without the pair passes through unchanged. The goldens must hold the replacement text below,
    // so changing one means changing the other.
    static const std::regex times(
        "バックバッファロック転送の時間:[0-9]+nsec  一時的な描画可能バッファを使用した転送の時間:[0-9]+nsec\n"
        "バックバッファロックを使用(します|しません)");
    return std::regex_replace(log, times, "(back-buffer read times and choice)");
}

// Starts from the full profile so that a case names only what differs. The parameter is a plain
// function pointer, so only lambdas without captures fit; nullptr keeps the full profile as it is.
DeviceProfile D3D9Profile(void (*edit)(DeviceProfile&)) {
    DeviceProfile profile = DeviceProfile::Full();
    if (edit != nullptr) edit(profile);
    return profile;
}

TEST_F(VaGraphicsD3D9, StartUpLogsAgainstGoldensAndEndsWithNoObjects) {
    using namespace Win32;
    const struct {
        const char* golden;
        DeviceProfile profile;
        bool fullScreen16;
        // Read off the profile by hand.
        bool ex;
        DWORD behaviour;
        D3DFORMAT screen;
    } cases[] = {
        {"d3d9_startup_full.txt", D3D9Profile(nullptr), false, true, D3DCREATE_MIXED_VERTEXPROCESSING,
         D3DFMT_X8R8G8B8},
        {"d3d9_startup_no_9ex.txt", D3D9Profile([](DeviceProfile& p) { p.D3D9ExDeviceWorks = false; }), false,
         false, D3DCREATE_MIXED_VERTEXPROCESSING, D3DFMT_X8R8G8B8},
        {"d3d9_startup_shader_1x.txt", D3D9Profile([](DeviceProfile& p) {
             // The low two bytes are the major and minor version: 0x0101 is vertex shader 1.1 and
             // 0x0104 is pixel shader 1.4. Both lie below 2.0, and the case expects software
             // vertex processing although the 9Ex device is still created.
             p.Caps9.VertexShaderVersion = 0xFFFE0101;
             p.Caps9.PixelShaderVersion = 0xFFFF0104;
         }),
         false, true, D3DCREATE_SOFTWARE_VERTEXPROCESSING, D3DFMT_X8R8G8B8},
        {"d3d9_startup_full_screen_16.txt", D3D9Profile([](DeviceProfile& p) {
             // With no R5G6B5 mode and a single X1R5G5B5 mode, the 16-bit full-screen start-up has
             // to settle on X1R5G5B5, which the case expects in D3D9ScreenFormat.
             p.ModeCount9.erase(D3DFMT_R5G6B5);
             p.ModeCount9[D3DFMT_X1R5G5B5] = 1;
         }),
         true, true, D3DCREATE_MIXED_VERTEXPROCESSING, D3DFMT_X1R5G5B5},
    };
    // One display whose desktop runs at 640 x 480, 16 bits, on the heap as the graphics core keeps it.
    const auto oneDisplay = [] {
        // This has to come from the library's own allocator, because
        // Graphics_D3D9_TerminatePlatform frees the list; a local or static object would break the
        // shutdown. The zero fill covers the fields not set below.
        auto* display = static_cast<DISPLAYINFO*>(VA_MEMALLOC_ZERO(sizeof(DISPLAYINFO)));
        display->MonitorRect = VaVor::RECT{0, 0, 640, 480};
        display->Width = display->DesktopWidth = 640;
        display->Height = display->DesktopHeight = 480;
        display->ColorBits = 16;
        display->RefreshRate = 60;
        return display;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.golden);
        PrepareAnotherStartUp();
        Forget();
        D3DTesting::SetProfile(c.profile);
        if (c.fullScreen16) {
            WindowState.WindowMode = 0;
            GraphSys.FitModeRequested = GraphSys.FitMode = 1;
            GraphSys.ColorBits = 16;
            GraphSys.Displays = oneDisplay();
            GraphSys.DisplayCount = 1;
        } else {
            // The windowed cases set every one of these fields too, so they do not depend on what
            // an earlier test or pass left behind.
            WindowState.WindowMode = 1;
            GraphSys.FitModeRequested = 0;
            GraphSys.FitMode = 0;
            GraphSys.ColorBits = 32;
        }
        StartTrace();
        ASSERT_EQ(Graphics_D3D9_PlatformStage0(), 0);
        EXPECT_EQ(GraphSys.HardwareReady, 1);
        EXPECT_EQ(D3D9Obj_IsExCreated(), c.ex ? 1 : 0);
        EXPECT_EQ(D3D9ScreenFormat, c.screen);
        EXPECT_EQ(D3D9StartupState.HardwareVertexProcessing,
                  c.behaviour == D3DCREATE_MIXED_VERTEXPROCESSING ? 1 : 0);
        // The log is taken before the shutdown, so the golden holds start-up lines only and no
        // release lines.
        const std::string log = Masked(Stripped(Log()));
        EXPECT_TRUE(Contains(log, c.behaviour == D3DCREATE_MIXED_VERTEXPROCESSING
                                      ? "ハードウエア頂点演算を使用します"
                                      : "ソフトウエア頂点演算を使用します"));
        ExpectMatchesGolden(log, c.golden);
        EXPECT_EQ(Graphics_D3D9_TerminatePlatform(), 0);
        EXPECT_EQ(GraphicsApiRefs.D3D9Device, nullptr);
        EXPECT_EQ(D3DTesting::LiveTotal(), 0) << Describe(D3DTesting::LiveObjects());
        // The shutdown frees the display list; the next query collects it afresh.
        EXPECT_EQ(GraphSys.Displays, nullptr);
        EXPECT_EQ(GraphSys.DisplayCount, 0);
    }
}

TEST_F(VaGraphicsD3D9, ARefused9ExDeviceFallsToPlainDirect3D9AndRebuildsStayThere) {
    DeviceProfile profile = DeviceProfile::Full();
    profile.D3D9ExDeviceWorks = false;
    D3DTesting::SetProfile(profile);
    StartTrace();
    // The 9Ex object itself can be made here; only its device is refused. That is why one
    // Direct3DCreate9Ex call is still expected before the fall to the plain object.
    ASSERT_EQ(Graphics_D3D9_StartUp(), 0);
    // Two refusals (hardware, then software vertex processing), then the plain object's device.
    EXPECT_EQ(Count("CreateDeviceEx"), 2);
    EXPECT_EQ(Count("Direct3DCreate9Ex"), 1);
    EXPECT_EQ(Count("Direct3DCreate9"), 1);
    EXPECT_EQ(Count("CreateDevice"), 1);
    // The refusal is remembered in the start-up state. It has to outlast
    // Graphics_D3D9_TerminateDevice, or the rebuild below would try 9Ex again.
    EXPECT_EQ(D3D9StartupState.No9Ex, 1);
    EXPECT_TRUE(Contains(Log(), "Direct3DDevice9Ex の作成に失敗しました"));
    // The rebuild's start-up asks for no 9Ex object at all.
    EXPECT_EQ(Graphics_D3D9_TerminateDevice(), 0);
    // The first start-up's lines must go, since the check further down expects no mention of
    // IDirect3D9Ex anywhere in the log.
    RestartLog();
    StartTrace();
    ASSERT_EQ(Graphics_D3D9_StartUp(), 0);
    EXPECT_EQ(Count("Direct3DCreate9Ex"), 0);
    EXPECT_EQ(Count("CreateDeviceEx"), 0);
    EXPECT_EQ(Count("CreateDevice"), 1);
    EXPECT_FALSE(Contains(Log(), "IDirect3D9Ex"));
    EXPECT_TRUE(Contains(Log(), "IDirect3D9 オブジェクトを取得します.... 成功"));
    EXPECT_EQ(Graphics_D3D9_TerminatePlatform(), 0);
}

TEST_F(VaGraphicsD3D9, CapabilitiesAndTheDepthSurfaceFollowTheDeviceAndTheScreen) {
    DeviceProfile profile = DeviceProfile::Full();
    profile.Caps9.MaxTextureWidth = 0;
    profile.Caps9.NumSimultaneousRTs = 12;
    D3DTesting::SetProfile(profile);
    // Each side of the depth surface is the screen's side rounded up to a power of two: 640 x 480
    // gives 1024 x 512, 1024 x 768 gives 1024 x 1024, and 100 x 80 gives 128 x 128. The read-test
    // surface is square: 64 for the smallest screen and 256 for the other two, even though 512
    // would fit into 768.
    const struct {
        int width, height;
        std::string depth;
    } screens[] = {{640, 480, "CreateDepthStencilSurface(1024, 512,"},
                   {1024, 768, "CreateDepthStencilSurface(1024, 1024,"},
                   {100, 80, "CreateDepthStencilSurface(128, 128,"}};
    for (const auto& screen : screens) {
        SCOPED_TRACE(screen.depth);
        RestartLog();
        GraphSys.ScreenWidth = screen.width;
        GraphSys.ScreenHeight = screen.height;
        StartTrace();
        ASSERT_EQ(Graphics_D3D9_StartUp(), 0);
        EXPECT_TRUE(Traced(screen.depth));
        // MaxTextureWidth 0 counts as 256, in the capabilities too.
        EXPECT_EQ(D3D9DeviceCaps.MaxTextureWidth, 256u);
        EXPECT_EQ(GraphSys.MaxTextureWidth, 256);
        // The single size is the smaller of the two limits: width 256 against height 8192.
        EXPECT_EQ(GraphSys.MaxTextureSize, 256);
        // The profile offers 12 simultaneous render targets, but the count is held to 8, so slots
        // run from 0 to 7.
        EXPECT_EQ(GraphSys.RenderTargetSlots, 8);
        EXPECT_TRUE(Contains(Log(), "最大テクスチャサイズ　幅:256 高さ:8192"));
        // The back-buffer read test works on the largest power of two in the screen.
        EXPECT_TRUE(Traced(screen.width < 256 ? "CreateOffscreenPlainSurface(64, 64,"
                                              : "CreateOffscreenPlainSurface(256, 256,"));
        EXPECT_EQ(Graphics_D3D9_TerminateDevice(), 0);
    }
}

// A rebuild on a device that takes no depth format at all: the 32-bit entry keeps what the first
// device chose, and its line names the 24-bit entry's format (D16, the unprobed last choice).
TEST_F(VaGraphicsD3D9, WithNoUsableDepthFormatThe32BitLineRepeatsThe24BitName) {
    // This first start-up on the full profile is what puts D32 into entry 2. Without it the later
    // check that the entry is kept would have nothing to keep.
    ASSERT_EQ(Graphics_D3D9_StartUp(), 0);
    EXPECT_EQ(D3D9DepthFormatSet[2], Win32::D3DFMT_D32);
    EXPECT_EQ(Graphics_D3D9_TerminateDevice(), 0);
    DeviceProfile profile = DeviceProfile::Full();
    for (Win32::D3DFORMAT depth : {Win32::D3DFMT_D16, Win32::D3DFMT_D24X8, Win32::D3DFMT_D32})
        profile.DropFormat9(depth);
    D3DTesting::SetProfile(profile);
    RestartLog();
    // The answer is not checked, because the test is about the format table and the log line, and
    // this profile supports none of the three depth formats.
    Graphics_D3D9_StartUp();
    EXPECT_EQ(D3D9DepthFormatSet[1], Win32::D3DFMT_D16);
    EXPECT_EQ(D3D9DepthFormatSet[2], Win32::D3DFMT_D32);
    EXPECT_TRUE(Contains(Log(), "32bit Zバッファフォーマットは D3DFMT_D16 です"));
    EXPECT_FALSE(Contains(Log(), "D3DFMT_D32"));
    Graphics_D3D9_TerminateDevice();
}

TEST_F(VaGraphicsD3D9, MultisamplingFollowsTheAdapterAndLeavesTheBackBufferUnlocked) {
    const struct {
        const char* name;
        DWORD vertexShader, pixelShader;
        int count;
    } cases[] = {{"shader model 3", 0xFFFE0300, 0xFFFF0300, 4},
                 {"shader model 1", 0xFFFE0101, 0xFFFF0104, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RestartLog();
        DeviceProfile profile = DeviceProfile::Full();
        profile.Caps9.VertexShaderVersion = c.vertexShader;
        profile.Caps9.PixelShaderVersion = c.pixelShader;
        // The key is a format and a sample count, the value the number of quality levels. Two
        // levels make quality 1, asked for below, the highest valid one. The depth format needs an
        // entry as well, since Direct3D 9 wants the depth surface to match the render target's
        // multisampling.
        profile.SampleQuality[{Win32::D3DFMT_X8R8G8B8, 4}] = 2;
        profile.SampleQuality[{Win32::D3DFMT_D16, 4}] = 2;
        D3DTesting::SetProfile(profile);
        // This field is both the request and the result: the start-up writes 0 into it when
        // multisampling is not available. It is therefore set again for each case.
        D3D9StartupState.MultiSampleCount = 4;
        D3D9StartupState.MultiSampleQuality = 1;
        StartTrace();
        ASSERT_EQ(Graphics_D3D9_StartUp(), 0);
        EXPECT_EQ(D3D9StartupState.MultiSampleCount, c.count);
        // Checked only with multisampling on; otherwise the choice depends on measured times and
        // cannot be predicted.
        if (c.count != 0) {
            EXPECT_EQ(D3D9StartupState.UseBackBufferLock, 0);
        }
        EXPECT_EQ(
            Contains(Log(), "フルシーンアンチエイリアスを使用する場合はバックバッファはロックできません"),
            c.count != 0);
        if (c.count != 0) {
            // The back-buffer read test is skipped altogether, as there is no choice left for it
            // to make.
            EXPECT_FALSE(Traced("CreateOffscreenPlainSurface"));
        }
        EXPECT_EQ(Graphics_D3D9_TerminateDevice(), 0);
    }
}

TEST_F(VaGraphicsD3D9, AFailedStepReleasesEverythingAndAnswersMinusOne) {
    const struct {
        const char* name;
        void (*arrange)();
        const char* line;
        int deviceCalls; // CreateDevice calls of the plain object
    } cases[] = {
        {"no d3d9.dll",
         [] {
             DeviceProfile p = DeviceProfile::Full();
             p.HasD3D9 = false;
             D3DTesting::SetProfile(p);
         },
         "d3d9.dll の読み込みに失敗しました", 0},
        {"no device at all",
         [] {
             DeviceProfile p = DeviceProfile::Full();
             // Both paths have to be closed: with only the 9Ex device refused, the plain object's
             // device would succeed. The plain object then makes eight attempts before the
             // start-up gives up.
             p.D3D9ExDeviceWorks = false;
             D3DTesting::SetProfile(p);
             D3DTesting::FailMethod("CreateDevice");
         },
         "Direct3DDevice9 の作成に失敗しました", 8},
        {"no 16-bit colour format",
         [] {
             DeviceProfile p = DeviceProfile::Full();
             p.DropFormat9(Win32::D3DFMT_R5G6B5);
             p.DropFormat9(Win32::D3DFMT_X1R5G5B5);
             D3DTesting::SetProfile(p);
         },
         "使用できる 16bit カラーフォーマットが見つかりませんでした", 0},
        {"no depth surface", [] { D3DTesting::FailMethod("CreateDepthStencilSurface"); },
         "Ｚバッファの作成に失敗しました", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PrepareAnotherStartUp();
        Forget();
        // Set before arrange, because the depth surface case injects a failure without setting a
        // profile of its own.
        D3DTesting::SetProfile(DeviceProfile::Full());
        c.arrange();
        StartTrace();
        EXPECT_EQ(Graphics_D3D9_PlatformStage0(), -1);
        EXPECT_EQ(GraphSys.HardwareReady, 0);
        EXPECT_TRUE(Contains(Log(), c.line));
        EXPECT_EQ(Count("CreateDevice"), c.deviceCalls);
        // No shutdown is called in this test, so these checks show that the failing start-up
        // releases what it had already made.
        EXPECT_EQ(GraphicsApiRefs.D3D9Object, nullptr);
        EXPECT_EQ(GraphicsApiRefs.DirectDraw, nullptr);
        EXPECT_EQ(D3D9StartupState.Module, nullptr);
        EXPECT_EQ(D3DTesting::LiveTotal(), 0) << Describe(D3DTesting::LiveObjects());
        // Takes back the injected failures so that they do not reach the next case.
        D3DTesting::ClearFaults();
    }
}

TEST_F(VaGraphicsD3D9, TheDeviceStartsClearedAndPresentedWithTheWindowsBackground) {
    GraphSys.BackRed = 0x12;
    GraphSys.BackGreen = 0x34;
    GraphSys.BackBlue = 0x56;
    GraphSys.VSyncOff = 0;
    for (bool ex : {true, false}) {
        SCOPED_TRACE(ex ? "9Ex" : "plain");
        DeviceProfile profile = DeviceProfile::Full();
        profile.HasDirect3DCreate9Ex = ex;
        D3DTesting::SetProfile(profile);
        StartTrace();
        ASSERT_EQ(Graphics_D3D9_StartUp(), 0);
        const std::vector<std::string> methods = Methods();
        const auto first = std::find(methods.begin(), methods.end(), ex ? "CreateDeviceEx" : "CreateDevice");
        const auto last = std::find(methods.begin(), methods.end(), "GetSwapChain");
        // The copy below runs up to and including GetSwapChain, so last + 1 is valid only if the
        // call was found.
        ASSERT_NE(last, methods.end());
        std::vector<std::string> made(first, last + 1);
        std::vector<std::string> expected = {ex ? "CreateDeviceEx" : "CreateDevice",
                                             "SetRenderState",
                                             "Clear",
                                             "Present",
                                             "Clear",
                                             "Present",
                                             "Clear",
                                             "Present",
                                             "Clear",
                                             "GetSwapChain"};
        // SetMaximumFrameLatency exists only on the 9Ex device and comes straight after its
        // creation; the rest of the sequence is the same on both paths.
        if (ex) expected.insert(expected.begin() + 1, "SetMaximumFrameLatency");
        EXPECT_EQ(made, expected);
        EXPECT_TRUE(Traced("SetRenderState(7, 0x1)"));
        // The background bytes are packed as red, green, blue: 0x12, 0x34 and 0x56 become
        // 0x123456. Flag 0x1 clears the colour target; the later Clear with 0x2 clears depth.
        EXPECT_TRUE(Traced("Clear(0, null, 0x1, 0x123456, 1, 0)"));
        // Mixed vertex processing; windowed, copied, one interval.
        EXPECT_TRUE(
            Traced(ex ? "CreateDeviceEx(0, 1, data, 0x80, null)" : "CreateDevice(0, 1, data, 0x80, 640x480"));
        // The 9Ex trace shows the presentation parameters only as "data", so their values are
        // checked on the plain device alone.
        if (!ex) {
            EXPECT_TRUE(Traced("windowed1 effect3 interval1"));
        }
        // Then the depth surface, bound and cleared.
        EXPECT_TRUE(Traced("Clear(0, null, 0x2, 0x0, 1, 0)"));
        EXPECT_TRUE(Traced("SetDepthStencilSurface(#"));
        EXPECT_EQ(Graphics_D3D9_TerminateDevice(), 0);
    }
}

TEST_F(VaGraphicsD3D9, TheShutdownPutsTheDesktopModeBackAndLogsItsReleases) {
    ASSERT_EQ(Graphics_D3D9_PlatformStage0(), 0);
    // Set by hand to stand for a changed desktop mode; the shutdown must bring it back to 0.
    GraphPlatform.DisplayModeChanged = 1;
    RestartLog();
    EXPECT_EQ(Graphics_D3D9_TerminatePlatform(), 0);
    EXPECT_EQ(GraphPlatform.DisplayModeChanged, 0);
    // The whole log is compared, so an extra, missing or reordered release line fails the test.
    EXPECT_EQ(Stripped(Log()), "Direct3DDevice9 の解放 2\nd3d9.dll の解放 1\n");
    // A second shutdown finds nothing to release.
    RestartLog();
    EXPECT_EQ(Graphics_D3D9_Shutdown(), 0);
    EXPECT_EQ(D3DTesting::LiveTotal(), 0);
}

} // namespace
