// The Direct3D 9 device loss and restore on the recording device: the stand-in's
// loss (cooperative level, reset and new devices refused while default-pool
// objects live), the check of a device that passes or was lost, the rebuild's
// order, the cached state on the new device, input restart, a failed rebuild
// falling back to software, a loss swept over the frames of a drawing loop,
// the sub back buffer, the dialog-box mode and the choice of 9Ex.
#include "D3D9BackEndTestSupport.h"

#include "../VaGraphicsTestSupport.h"

#include "VaGraphics.h"
#include "VaInput.h"
#include "VaSoftImage.h"
#include "Windows/VaSystemWin.h"
#include "graphics/platform/GraphicsPlatform.h"
#include "platform/d3d/D3D9Objects.h"
#include "platform/d3d/D3DFront.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

using namespace VaVor;
namespace D3DTesting = Win32::D3D::Testing;
using D3D9Test::Contains;
using Win32::D3D::ObjectType;

namespace {

// Graph-handle records of this file's tests: their images belong to the test.
int NoRecordWork(RESHANDLE_HEADER*) {
    return 0;
}

int RestoreHookRuns = 0;
// Where the trace stood each time the restore hook ran.
std::vector<std::size_t> RestoreHookAt;
void CountingRestoreHook() {
    ++RestoreHookRuns;
    RestoreHookAt.push_back(D3DTesting::Trace().size());
}

class VaGraphicsD3D9Restore : public D3D9Test::StartedDeviceTest {
protected:
    void SetUp() override {
        StartedDeviceTest::SetUp();
        savedHook_ = GraphSys.RestoreHook;
        GraphSys.RestoreHook = &CountingRestoreHook;
        RestoreHookRuns = 0;
        RestoreHookAt.clear();
        GraphSys.DrawArea = VaVor::RECT{0, 0, 640, 480};
    }
    void TearDown() override {
        GraphSys.RestoreHook = savedHook_;
        if (GraphicsApiKind == 1)
            StartedDeviceTest::TearDown();
        else
            BackEndTest::TearDown();
    }
    // The window comes back after a loss: what the window code does on activation.
    static void LoseAndComeBack() {
        D3DTesting::LoseDevices9(false);
        CheckDeviceLostAndRestore();
    }
    static int CountOf(const std::vector<std::string>& methods, const std::string& name) {
        return static_cast<int>(std::count(methods.begin(), methods.end(), name));
    }

private:
    GraphRestoreHook savedHook_ = nullptr;
};

// ---- The stand-in ----

TEST_F(VaGraphicsD3D9Restore, TheStandInLosesItsDeviceAndRefusesResetsWhileDefaultPoolObjectsLive) {
    using namespace Win32;
    IDirect3DDevice9* device = GraphicsApiRefs.D3D9Device;
    EXPECT_EQ(device->TestCooperativeLevel(), D3D_OK);
    Graphics_D3D9_EndSceneIfOpen();
    D3DTesting::LoseDevices9(false);
    EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICELOST);
    EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
    EXPECT_EQ(GraphicsApiRefs.D3D9SwapChain->Present(nullptr, nullptr, nullptr, nullptr, 0),
              D3DERR_DEVICELOST);

    // The start-up's default-pool objects (depth surface, volume texture) still live.
    D3DPRESENT_PARAMETERS parameters{};
    parameters.Windowed = TRUE;
    parameters.SwapEffect = D3DSWAPEFFECT_COPY;
    EXPECT_EQ(device->Reset(&parameters), D3DERR_INVALIDCALL);
    IDirect3D9* object = GraphicsApiRefs.D3D9Object;
    IDirect3DDevice9* second = nullptr;
    D3DPRESENT_PARAMETERS again = parameters;
    EXPECT_EQ(object->CreateDevice(0, D3DDEVTYPE_HAL, window_, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &again,
                                   &second),
              D3DERR_INVALIDCALL)
        << "no new device while the lost one keeps default-pool objects";
}

// The back end's release of its device objects lets go of every default-pool object: the lost
// device, kept alive by one more reference, then resets, as a platform device would. What the back
// end released but left bound (the depth surface, the sub back buffer's texture as render target)
// goes with the bindings the reset discards.
TEST_F(VaGraphicsD3D9Restore, TheDeviceResetsOnceTheBackEndHasReleasedItsObjects) {
    ASSERT_EQ(Graphics_D3D9_CreateSubBackBuffer(), 0);
    for (int frame = 1; frame <= 3; ++frame) {
        G_D3D_PaintFilledBox(10, 10, 100 + frame, 60, 0x00FF8040u);
        G_D3D_PaintLine(0, 0, frame * 4, 100, 0x0000FF00u);
        ASSERT_EQ(Graphics_D3D9_PresentScreen(), 0);
    }
    Win32::IDirect3DDevice9* device = GraphicsApiRefs.D3D9Device;
    device->AddRef();
    D3DTesting::LoseDevices9(false);
    Graphics_D3D9_EndSceneIfOpen();
    Graphics_D3D9_TerminateDevice();
    ASSERT_EQ(GraphicsApiRefs.D3D9Device, nullptr);
    Win32::D3DPRESENT_PARAMETERS parameters{};
    parameters.Windowed = Win32::TRUE;
    parameters.SwapEffect = Win32::D3DSWAPEFFECT_COPY;
    EXPECT_EQ(device->Reset(&parameters), Win32::D3D_OK);
    EXPECT_EQ(device->TestCooperativeLevel(), Win32::D3D_OK);
    EXPECT_EQ(dynamic_cast<Win32::D3D::Device9*>(device)->DefaultPoolLive, 0);
    EXPECT_EQ(D3DTesting::LiveCount(ObjectType::Texture9), 0);
    EXPECT_EQ(D3DTesting::LiveCount(ObjectType::VolumeTexture9), 0);
    EXPECT_EQ(device->Release(), 0u);
    EXPECT_EQ(D3DTesting::LiveCount(ObjectType::Surface9), 0);
}

// ---- The check on window activation ----

TEST_F(VaGraphicsD3D9Restore, ADeviceThatPassesIsKeptAndItsOpenSceneEnded) {
    ASSERT_EQ(D3D9StateCache.SceneOpen, 1) << "the base set-up opens a scene";
    Win32::IDirect3DDevice9* device = GraphicsApiRefs.D3D9Device;
    StartTrace();
    EXPECT_EQ(Graphics_D3D9_CheckDeviceLost(), 0);
    EXPECT_EQ(Methods(), (std::vector<std::string>{"EndScene", "TestCooperativeLevel"}));
    EXPECT_EQ(D3D9StateCache.SceneOpen, 0);
    EXPECT_EQ(GraphicsApiRefs.D3D9Device, device);
    EXPECT_EQ(RestoreHookRuns, 0);
}

// The order of the rebuild, as the creating calls and the restore hook show it.
TEST_F(VaGraphicsD3D9Restore, ALostDeviceIsRebuiltInOrder) {
    // A transfer-pool entry and a graph with a texture, both to be made again.
    const int entry = Graphics_D3D9_AcquirePoolSurface(32, 16, Win32::D3DFMT_X8R8G8B8, 0);
    ASSERT_GE(entry, 0);
    Graphics_D3D9_GiveBackPoolSurface(entry, 0);
    GRAPHTEX image{};
    GRAPHTEXPIECE piece{};
    GRAPH_TEXTURE_D3D9 slot{};
    image.FormatId = 1;
    image.Desc.Byte[TexHardware] = 1;
    image.MipCount = 1;
    image.Width = image.Height = 64;
    piece.PlatformSlot = &slot;
    piece.UsedWidth = piece.UsedHeight = piece.TextureWidth = piece.TextureHeight = 64;
    image.PieceCount = 1;
    image.Pieces = &piece;
    const bool registered = RegisterResKind(RESHANDLE_KIND_GRAPH, sizeof(GRAPHREC), 16, &NoRecordWork,
                                            &NoRecordWork, &NoRecordWork, u"Graph") == 0;
    const int graph = AddResHandle(RESHANDLE_KIND_GRAPH, 0, -1);
    LookupGraph(graph, 1)->Image = &image;
    ASSERT_EQ(Graphics_D3D9_CreateGraphTexture(&image, 0), 0);
    // What the graph texture release of the device termination does with the piece's objects.
    const auto releasePiece = [&] {
        ComObject_ReleaseAndClear(slot.FaceSurfaces[0]);
        ComObject_ReleaseAndClear(slot.Texture);
    };

    D3DTesting::LoseDevices9(false);
    releasePiece();
    StartTrace();
    CheckDeviceLostAndRestore();
    ASSERT_EQ(GraphicsApiKind, 1);
    ASSERT_EQ(RestoreHookRuns, 1);

    // The creating calls in order, runs of one method folded, with the restore hook in its place.
    std::vector<std::string> order;
    const std::vector<std::string> methods = D3DTesting::TraceMethods();
    for (std::size_t i = 0; i <= methods.size(); ++i) {
        if (i == RestoreHookAt[0]) order.push_back("(restore hook)");
        if (i == methods.size()) break;
        const std::string& m = methods[i];
        const bool creating =
            m.rfind("Create", 0) == 0 || m.rfind("Direct3DCreate", 0) == 0 || m == "TestCooperativeLevel" ||
            m == "GetSurfaceLevel" ||
            (m == "SetRenderState" && Contains(D3DTesting::Trace()[i], "SetRenderState(26,"));
        const std::string step = m == "SetRenderState" ? "SetRenderState(dither)" : m;
        if (creating && (order.empty() || order.back() != step)) order.push_back(step);
    }
    const std::vector<std::string> expected = {
        "TestCooperativeLevel",
        // The start-up: object, device, back-buffer read test, depth surface, shaders, declarations,
        // the RGB volume texture.
        "Direct3DCreate9Ex", "CreateDeviceEx", "CreateOffscreenPlainSurface", "CreateRenderTarget",
        "CreateOffscreenPlainSurface", "CreateRenderTarget", "CreateOffscreenPlainSurface",
        "CreateRenderTarget", "CreateOffscreenPlainSurface", "CreateDepthStencilSurface",
        "CreateVertexShader", "CreatePixelShader", "CreateVertexDeclaration", "CreateVolumeTexture",
        // The resources: the pool entry, then the graph's texture.
        "CreateOffscreenPlainSurface", "CreateTexture", "GetSurfaceLevel",
        // The state on the new device, then the contents.
        "SetRenderState(dither)", "(restore hook)",
        // The cache re-applied once more after the contents.
        "SetRenderState(dither)"};
    EXPECT_EQ(order, expected);
    EXPECT_NE(SysMemSurfacePool.Entries[entry].Surface, nullptr);
    EXPECT_NE(slot.Texture, nullptr);

    releasePiece();
    LookupGraph(graph, 1)->Image = nullptr;
    DeleteResHandle(graph);
    if (registered) UnregisterResKind(RESHANDLE_KIND_GRAPH);
    Graphics_D3D9_ReleaseSysMemSurfacePool(0);
}

// The cache survives the rebuild and reaches the new device; the first draw prepares everything.
TEST_F(VaGraphicsD3D9Restore, TheCachedStateReachesTheNewDevice) {
    ASSERT_EQ(Graphics_D3D9_StateCache_SetAmbient(0x40808080u), 0);
    ASSERT_EQ(Graphics_D3D9_StateCache_SetCullMode(2), 0);
    Win32::D3DLIGHT9 light{};
    light.Type = 3; // directional
    light.Diffuse = Win32::D3DCOLORVALUE{1.0f, 0.5f, 0.25f, 1.0f};
    ASSERT_EQ(Graphics_D3D9_StateCache_SetLight(2, &light), 0);
    ASSERT_EQ(Graphics_D3D9_StateCache_SetLightEnable(2, 1), 0);
    D3D9StateCache.BatchCount = 7;

    // The old device is told from a new one by what it holds, not by its address (the allocator may
    // give a freed device's memory to the next): its serial, and a state the library never sets.
    constexpr Win32::DWORD FogColour = 34, Marker = 0x00ABCDEFu;
    Win32::IDirect3DDevice9* old = GraphicsApiRefs.D3D9Device;
    const std::uint32_t oldSerial = Win32::D3D::FrontOf(old)->Serial();
    ASSERT_EQ(old->SetRenderState(FogColour, Marker), Win32::D3D_OK);
    LoseAndComeBack();
    ASSERT_EQ(GraphicsApiKind, 1);
    Win32::IDirect3DDevice9* device = GraphicsApiRefs.D3D9Device;
    ASSERT_NE(device, nullptr);
    EXPECT_NE(Win32::D3D::FrontOf(device)->Serial(), oldSerial);
    EXPECT_EQ(D3D9StateCache.ShaderReselect, 1);
    EXPECT_EQ(D3D9StateCache.ForceReapply, 0);
    EXPECT_EQ(D3D9StateCache.BatchCount, 0) << "the vertices batched for the lost device are dropped";
    EXPECT_EQ(RestoreHookRuns, 1);

    // Held by the new device: what the rebuild put there (read off the device itself).
    const auto* front = dynamic_cast<Win32::D3D::Device9*>(device);
    ASSERT_NE(front, nullptr);
    const Win32::D3D::Device9State& state = front->State();
    EXPECT_EQ(state.RenderStates[139], 0x40808080u) << "ambient 128/128/128 with alpha 64, as it was";
    EXPECT_EQ(state.RenderStates[22], 2u) << "cull mode 2 is clockwise";
    ASSERT_EQ(state.Lights.count(2), 1u);
    EXPECT_EQ(state.Lights.at(2).Diffuse.g, 0.5f);
    EXPECT_EQ(state.LightEnabled.at(2), Win32::TRUE);
    EXPECT_EQ(state.RenderStates[26], 0u) << "no dithering";
    EXPECT_EQ(state.RenderStates[FogColour], 0u) << "a new device, which never held the old one's marker";
    EXPECT_EQ(state.Viewport.Width, 640u);
    EXPECT_EQ(state.Scissor.right, 640);

    // Unchanged values are skipped again.
    StartTrace();
    EXPECT_EQ(Graphics_D3D9_StateCache_SetCullMode(2), 0);
    EXPECT_EQ(Graphics_D3D9_StateCache_SetZFunc(D3D9StateCache.ZFunc), 0);
    EXPECT_TRUE(Calls().empty());
}

TEST_F(VaGraphicsD3D9Restore, ALossRestartsTheInputSystemAndAModeChangeDoesNot) {
    const auto marked = [] {
        InputState.Initialized = 1;
        InputState.Pads[0].State.rgdwPOV[0] = 9000;
    };
    marked();
    ASSERT_EQ(RebuildGraphicsSystem(1, 640, 480, 32, 60), 0);
    EXPECT_EQ(InputState.Pads[0].State.rgdwPOV[0], 9000u) << "a mode change leaves input alone";
    marked();
    LoseAndComeBack();
    EXPECT_EQ(InputState.Pads[0].State.rgdwPOV[0], 0xFFFFFFFFu) << "a loss starts input again";
    TerminateInputSystem();
    EXPECT_EQ(RestoreHookRuns, 2);
    EXPECT_EQ(GraphSys.ScreenWidth, 640);
}

// A rebuild whose device cannot be made leaves drawing in software instead of a black screen, and the
// restore hook puts the pictures back there; so does one refused because a default-pool object of the
// lost device was not released.
TEST_F(VaGraphicsD3D9Restore, AFailedRebuildFallsBackToSoftwareAndSaysSo) {
    for (const bool forgotten : {false, true}) {
        SCOPED_TRACE(forgotten ? "a forgotten default-pool object" : "no d3d9.dll");
        if (forgotten) {
            GraphicsApiKind = 1;
            StartDevice();
        }
        Win32::IDirect3DTexture9* kept = nullptr;
        if (forgotten) {
            ASSERT_EQ(GraphicsApiRefs.D3D9Device->CreateTexture(16, 16, 1, 0, Win32::D3DFMT_A8R8G8B8,
                                                                Win32::D3DPOOL_DEFAULT, &kept, nullptr),
                      Win32::D3D_OK);
        } else {
            Win32::D3D::DeviceProfile profile = Win32::D3D::DeviceProfile::Full();
            profile.HasD3D9 = false;
            D3DTesting::SetProfile(profile);
        }
        RestartLog();
        RestoreHookRuns = 0;
        LoseAndComeBack();
        EXPECT_EQ(GraphicsApiKind, 0);
        EXPECT_EQ(GraphSys.HardwareReady, 0);
        EXPECT_EQ(GraphicsApiRefs.D3D9Device, nullptr);
        EXPECT_TRUE(MemImgIsValid(&GraphSys.ScreenImage)) << "the software present has its screens";
        EXPECT_EQ(PresentBackBufferPlatform(), 0);
        EXPECT_TRUE(
            Logged({"Direct3D9 デバイスの再作成に失敗しました、ソフトウエアレンダリングに切り替えます"}))
            << Log();
        EXPECT_EQ(RestoreHookRuns, 1) << "the pictures come back, drawn in software";
        if (kept != nullptr) ComObject_Release(kept);
        ReleaseSoftwareScreens();
        D3DTesting::SetProfile(Win32::D3D::DeviceProfile::Full());
    }
    // The start-ups' failures released every object they made (the software present keeps its
    // vertical-blank object).
    DDraw7_Release();
    EXPECT_EQ(D3DTesting::LiveTotal(), 0);
}

// A loss at any frame of a small drawing loop: the device is made again once, the back end keeps
// no default-pool object of the lost device (the stand-in would refuse the new one), and nothing
// is left alive at the end. Every frame of the loop draws the same, so its frames are the cases: a
// loss at the first frame, in the middle (frames drawn on the new device after the restore), at
// the last but one (restored on the last frame) and at the last (ended while lost).
TEST_F(VaGraphicsD3D9Restore, ALossSweptOverTheFramesLeavesNothingBehind) {
    constexpr int Frames = 5;
    Graphics_D3D9_TerminatePlatform();
    for (int lossFrame = 1; lossFrame <= Frames; ++lossFrame) {
        SCOPED_TRACE("loss at frame " + std::to_string(lossFrame));
        RestoreHookRuns = 0;
        GraphicsApiKind = 1;
        StartDevice();
        for (int frame = 1; frame <= Frames; ++frame) {
            G_D3D_PaintFilledBox(10, 10, 100 + frame, 60, 0x00FF8040u);
            G_D3D_PaintLine(0, 0, frame * 4, 100, 0x0000FF00u);
            EXPECT_EQ(Graphics_D3D9_PresentScreen(), frame == lossFrame + 1 ? -1 : 0);
            if (frame == lossFrame) D3DTesting::LoseDevices9(false);
            if (frame == lossFrame + 1) CheckDeviceLostAndRestore();
        }
        if (lossFrame < Frames) {
            EXPECT_EQ(RestoreHookRuns, 1);
            ASSERT_EQ(GraphicsApiKind, 1) << "the new device was refused: a default-pool object lived on";
        }
        Graphics_D3D9_TerminatePlatform();
        ASSERT_EQ(D3DTesting::LiveTotal(), 0);
    }
}

// The same after the whole library was started for the process, as by suites run before in one
// process: a loss and its restore leave nothing of the library on the test's device.
class VaGraphicsD3D9RestoreBesideLibrary : public VaGraphicsD3D9Restore {
protected:
    void SetUp() override {
        ASSERT_TRUE(VaGraphicsTest::StartLibraryOnce());
        VaGraphicsD3D9Restore::SetUp();
    }
};

TEST_F(VaGraphicsD3D9RestoreBesideLibrary, ALossLeavesNoObjectOfTheLibraryBehind) {
    LoseAndComeBack();
    ASSERT_EQ(GraphicsApiKind, 1);
    EXPECT_EQ(RestoreHookRuns, 1);
    // The tear-down checks that every object went with the device.
}

// ---- Sub back buffer ----

TEST_F(VaGraphicsD3D9Restore, TheSubBackBufferIsATextureOrAPlainRenderTarget) {
    const struct {
        const char* name;
        int multiSample, powerOfTwo, width, height;
        const char* failing;
        int result;
        bool texture;
        const char* created; // the creating call that made the surface, with its size
        const char* logged;
    } cases[] = {
        {"plain", 0, 0, 640, 480, nullptr, 0, true, "CreateTexture(640, 480, 1, 0x1, X8R8G8B8, 0)", nullptr},
        {"power of two", 0, 1, 800, 600, nullptr, 0, true, "CreateTexture(1024, 1024, 1, 0x1, X8R8G8B8, 0)",
         nullptr},
        {"multisampled", 4, 0, 640, 480, nullptr, 0, false, "CreateRenderTarget(640, 480, X8R8G8B8, 4, 0, 0)",
         nullptr},
        {"texture refused", 0, 0, 640, 480, "CreateTexture", 0, false,
         "CreateRenderTarget(640, 480, X8R8G8B8, 0, 0, 0)",
         "サブバックバッファ用テクスチャの作成に失敗しました  Format:22  SizeX:640  SizeY:480 "},
        {"no surface of the texture", 0, 0, 640, 480, "GetSurfaceLevel", -1, false, nullptr,
         "サブバックバッファ用テクスチャのサーフェスアドレスの取得に失敗しました"},
        {"nothing", 4, 0, 640, 480, "CreateRenderTarget", -1, false, nullptr,
         "サブバックバッファの作成に失敗しました"},
    };
    // Four samples of the screen format, one quality level.
    Win32::D3D::DeviceProfile profile = Win32::D3D::DeviceProfile::Full();
    profile.SampleQuality[{Win32::D3DFMT_X8R8G8B8, 4u}] = 1;
    D3DTesting::SetProfile(profile);
    const D3D9STARTUPSTATE saved = D3D9StartupState;
    const int textures = D3DTesting::LiveCount(ObjectType::Texture9);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        D3D9StartupState.MultiSampleCount = c.multiSample;
        GraphSys.PowerOfTwoOnly = c.powerOfTwo;
        GraphSys.ScreenWidth = c.width;
        GraphSys.ScreenHeight = c.height;
        if (c.failing != nullptr) D3DTesting::FailMethod(c.failing);
        RestartLog();
        StartTrace();
        EXPECT_EQ(Graphics_D3D9_CreateSubBackBuffer(), c.result);
        D3DTesting::ClearFaults();
        EXPECT_EQ(D3D9StartupState.SubBackBufferTexture != nullptr, c.texture);
        EXPECT_EQ(D3D9StartupState.SubBackBufferSurface != nullptr, c.result == 0);
        if (c.created != nullptr) {
            EXPECT_TRUE(Traced(c.created)) << c.created;
        }
        if (c.logged != nullptr) {
            EXPECT_TRUE(Logged({c.logged})) << Log();
        }
        if (c.result == 0) {
            const std::vector<std::string> methods = Methods();
            ASSERT_GE(methods.size(), 4u);
            EXPECT_EQ(std::vector<std::string>(methods.end() - 4, methods.end()),
                      (std::vector<std::string>{"StretchRect", "ColorFill", "SetRenderTarget", "GetDesc"}));
            EXPECT_EQ(D3D9StateCache.RenderTargets[0], D3D9StartupState.SubBackBufferSurface);
            EXPECT_EQ(D3D9SubBackBufferFormat, Win32::D3DFMT_X8R8G8B8);
            // Made already: nothing more.
            StartTrace();
            EXPECT_EQ(Graphics_D3D9_CreateSubBackBuffer(), 0);
            EXPECT_TRUE(Calls().empty());
        }
        if (c.texture) {
            EXPECT_EQ(D3D9SubBackBufferWidth, c.powerOfTwo ? 1024 : c.width);
        }
        Graphics_D3D9_StateCache_SetRenderTarget(D3D9StartupState.BackBuffer, 0);
        ComObject_ReleaseAndClear(D3D9StartupState.SubBackBufferSurface);
        ComObject_ReleaseAndClear(D3D9StartupState.SubBackBufferTexture);
        EXPECT_EQ(D3DTesting::LiveCount(ObjectType::Texture9), textures) << "no texture left behind";
    }
    D3D9StartupState.MultiSampleCount = saved.MultiSampleCount;
    GraphSys.PowerOfTwoOnly = 0;
    GraphSys.ScreenWidth = 640;
    GraphSys.ScreenHeight = 480;
}

// ---- Dialog-box mode and the choice of 9Ex ----

TEST_F(VaGraphicsD3D9Restore, TheDialogBoxModeEndsAnOpenSceneFirst) {
    ASSERT_EQ(D3D9StateCache.SceneOpen, 1);
    StartTrace();
    EXPECT_EQ(Graphics_D3D9_SetDialogBoxMode(1), 0);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"EndScene() = S_OK", "SetDialogBoxMode(1) = S_OK"}));
}

TEST(VaGraphicsD3D9SelectEx, TheChoiceOf9ExIsRefusedOnceTheLibraryRuns) {
    const GRAPHSYS savedSys = GraphSys;
    const GRAPHPLATFORM savedPlatform = GraphPlatform;
    const D3D9STARTUPSTATE savedState = D3D9StartupState;
    const int savedInit = LibInitialized;
    GraphSys.SoftwareRequested = 1;
    GraphPlatform.Direct3D11Refused = 0;
    D3D9StartupState.No9Ex = 0;
    LibInitialized = 1;
    EXPECT_EQ(Graphics_D3D9_SelectDirect3D9Ex(0), -1);
    EXPECT_EQ(D3D9StartupState.No9Ex, 0);
    EXPECT_EQ(GraphSys.SoftwareRequested, 1);
    EXPECT_EQ(GraphPlatform.Direct3D11Refused, 0);
    LibInitialized = 0;
    EXPECT_EQ(Graphics_D3D9_SelectDirect3D9Ex(0), 0);
    EXPECT_EQ(D3D9StartupState.No9Ex, 1);
    EXPECT_EQ(GraphSys.SoftwareRequested, 0);
    EXPECT_EQ(GraphPlatform.Direct3D11Refused, 1);
    EXPECT_EQ(Graphics_D3D9_SelectDirect3D9Ex(1), 0);
    EXPECT_EQ(D3D9StartupState.No9Ex, 0);
    LibInitialized = savedInit;
    GraphSys = savedSys;
    GraphPlatform = savedPlatform;
    D3D9StartupState = savedState;
}

} // namespace
