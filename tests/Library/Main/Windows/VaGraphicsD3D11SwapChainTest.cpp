// The Direct3D 11 back end's output windows, sub back buffer and presents: the
// calls on the recording device for the main paths and for injected failures,
// the rectangles the present copies with (read from the copy's vertices), and
// on the GL executor the pixels of the window's back buffer and of the frame the
// display keeps, worked out from a test pattern; under Xvfb the pixels of the
// real window and the swap interval.
#include "D3D11PipelineTestSupport.h"
#include "RealDisplayTestSupport.h"

#include "Windows/VaGraphicsD3D11.h"
#include "Windows/VaGraphicsD3D11State.h"
#include "Windows/VaWindow.h"
#include "Windows/VaWindowFeatures.h"
#include "graphics/platform/GraphicsBackEndBodies.h"
#include "platform/d3d/gl/GlContext.h"
#include "platform/display/DisplayPresent.h"
#include "platform/win32/Win32Objects.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// A namespace of its own: the tests of this folder are compiled in batches.
namespace SwapChainTest {

using namespace VaVor;
namespace D3DTesting = Win32::D3D::Testing;
using D3D11Test::Contains;

D3D11OutputWindow& Main() {
    return D3D11OutputWindows.Entries[0];
}

// The trace lines that contain the text.
std::vector<std::string> LinesWith(const std::string& part) {
    std::vector<std::string> lines;
    for (const std::string& line : D3DTesting::Trace())
        if (Contains(line, part)) lines.push_back(line);
    return lines;
}

// Whether the methods come in this order in the trace (others may come between).
bool MethodsInOrder(const std::vector<std::string>& wanted) {
    std::size_t next = 0;
    for (const std::string& method : D3DTesting::TraceMethods())
        if (next < wanted.size() && method == wanted[next]) ++next;
    return next == wanted.size();
}

int BodyCalls(BackEndBody body) {
    return static_cast<int>(BackEndBodyCalls[static_cast<int>(body)]);
}

// The test pattern of the screen, 0xAARRGGBB, opaque.
std::uint32_t Pattern(int x, int y) {
    const std::uint32_t r = (x * 7 + y) & 0xFF, g = (y * 5) & 0xFF, b = (x ^ y) & 0xFF;
    return 0xFF000000u | r << 16 | g << 8 | b;
}

class VaGraphicsD3D11SwapChain : public D3D11Test::PipelineTest {
protected:
    void SetUp() override {
        savedFeatures_ = WindowFeatures;
        PipelineTest::SetUp();
    }
    void TearDown() override {
        PipelineTest::TearDown();
        WindowFeatures = savedFeatures_;
        Win32::D3D::Gl::SetMessageHook(nullptr);
    }

    // Starts the back end again, on the executor of the given kind with a main window made for it
    // (windows are made for the executor chosen at the time). The test is skipped without GL.
    void Restart(Win32::D3D::ExecutorKind kind) {
        Graphics_D3D11_TerminatePlatform();
        GraphicsApiKind = 0;
        D3DTesting::SelectExecutor(kind);
        if (kind == Win32::D3D::ExecutorKind::Gl) {
            if (Win32::D3D::ActiveExecutor() == nullptr)
                GTEST_SKIP() << "no OpenGL 3.3 context with clip control: "
                             << Win32::D3D::Gl::ContextFailure();
            Win32::D3D::Gl::SetMessageHook(&FailOnGlError);
            // Point sampling, so that a scaled picture is exact.
            GraphSys.FullScreenScale[0] = 1;
        }
        ASSERT_NO_FATAL_FAILURE(MakeMainWindow());
        PrepareAnotherStartUp();
        ASSERT_EQ(Graphics_D3D11_PlatformStage0(), 0);
        GraphicsApiKind = 2;
        ASSERT_EQ(Graphics_D3D11_StateCache_SetupBase(), 0);
        ClearTrace();
    }
    static void FailOnGlError(const std::string& message) { ADD_FAILURE() << "GL error: " << message; }

    // Fills the sub back buffer with the pattern.
    void DrawPattern() {
        ASSERT_EQ(Graphics_D3D11_CreateSubBackBuffer(), 0);
        std::vector<std::uint8_t> rgba(640 * 480 * 4);
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 640; ++x) {
                const std::uint32_t p = Pattern(x, y);
                std::uint8_t* at = &rgba[(y * 640 + x) * 4];
                at[0] = p >> 16 & 0xFF;
                at[1] = p >> 8 & 0xFF;
                at[2] = p & 0xFF;
                at[3] = 0xFF;
            }
        GraphicsApiRefs.D3D11Context->UpdateSubresource(D3D11SubBackBuffer.Texture, 0, nullptr, rgba.data(),
                                                        640 * 4, 0);
    }

    // The window's back buffer as 0xAARRGGBB, through a staging copy.
    std::vector<std::uint32_t> ReadBackBuffer() {
        const Win32::D3D11_TEXTURE2D_DESC& desc = Main().BackBufferDesc;
        const std::vector<std::uint8_t> bytes =
            D3DTest::ReadTexture(GraphicsApiRefs.D3D11Device, GraphicsApiRefs.D3D11Context, Main().BackBuffer,
                                 desc.Width * 4, desc.Height);
        std::vector<std::uint32_t> pixels;
        for (std::size_t i = 0; i + 3 < bytes.size(); i += 4)
            pixels.push_back(0xFF000000u | std::uint32_t{bytes[i]} << 16 | std::uint32_t{bytes[i + 1]} << 8 |
                             bytes[i + 2]);
        return pixels;
    }

    // The rectangles of the last copy, from its four vertices in the general vertex buffer: the
    // destination in pixels of a target of the given size, the source as texture coordinates.
    struct CopyRects {
        float Left, Top, Right, Bottom; // destination pixels
        float U0, V0, U1, V1;           // source texture coordinates
    };
    CopyRects LastCopy(float targetWidth, float targetHeight) {
        const std::vector<std::uint8_t> bytes = ReadBuffer(D3D11Test::C.GeneralVertexBuffer, 96);
        float v[24] = {};
        if (bytes.size() == sizeof v) std::memcpy(v, bytes.data(), sizeof v);
        // Vertex 0 is the top-left corner, vertex 3 the bottom-right; x, y in clip space, then u, v.
        const auto pixelX = [&](float clip) { return (clip + 1.0f) / 2.0f * targetWidth; };
        const auto pixelY = [&](float clip) { return (1.0f - clip) / 2.0f * targetHeight; };
        return {pixelX(v[0]), pixelY(v[1]), pixelX(v[18]), pixelY(v[19]), v[2], v[3], v[20], v[21]};
    }

    WINDOW_FEATURES savedFeatures_;
};

TEST_F(VaGraphicsD3D11SwapChain, StartUpEntersTheMainWindowWithItsSwapChainAndBackBufferViews) {
    const D3D11OutputWindow& main = Main();
    EXPECT_EQ(D3D11OutputWindows.Count, 1);
    EXPECT_EQ(main.Used, 1);
    EXPECT_EQ(main.MainTarget, 1);
    EXPECT_EQ(main.ExclusiveFullScreen, 0);
    EXPECT_EQ(main.Desc.OutputWindow, WindowState.MainWindow);
    EXPECT_EQ(main.Desc.BufferCount, 2u);
    EXPECT_EQ(main.Desc.SwapEffect, Win32::DXGI_SWAP_EFFECT_DISCARD);
    EXPECT_EQ(main.Desc.Flags, Win32::DXGI_SWAP_CHAIN_FLAG_ALLOW_MODE_SWITCH);
    EXPECT_EQ(main.Desc.BufferUsage, Win32::DXGI_USAGE_SHADER_INPUT | Win32::DXGI_USAGE_RENDER_TARGET_OUTPUT);
    EXPECT_EQ(main.BackBufferDesc.Width, 640u);
    EXPECT_EQ(main.BackBufferDesc.Height, 480u);
    EXPECT_EQ(main.BackBufferDesc.Format, Win32::DXGI_FORMAT_R8G8B8A8_UNORM);
    EXPECT_NE(main.Output, nullptr);
    EXPECT_NE(main.BackBufferSRV, nullptr);
    EXPECT_NE(main.BackBufferRTV, nullptr);
    EXPECT_EQ(Graphics_D3D11_MainSwapChain(), main.SwapChain);
    // Before the sub back buffer exists, screen drawing goes to the window's back buffer.
    Win32::ID3D11Texture2D* screen = nullptr;
    Win32::ID3D11RenderTargetView* view = nullptr;
    Graphics_D3D11_ScreenTarget(&screen, &view);
    EXPECT_EQ(screen, main.BackBuffer);
    EXPECT_EQ(view, main.BackBufferRTV);
    EXPECT_EQ(D3D11Test::C.Targets[0], main.BackBuffer);

    const std::string log = Log();
    EXPECT_TRUE(Contains(log, "[ウインドウモード 640x480 ( 100, 100 )-( 740, 580 )]")) << log;
    EXPECT_TRUE(Contains(log, "IDXGISwapChain2 を作成します.... 成功")) << log;
    EXPECT_TRUE(Contains(log, "IDXGIFactory2->CreateSwapChainForHwnd の戻り値：0x00000000")) << log;
    EXPECT_TRUE(Contains(log, "IDXGIOutput を取得します.... 成功")) << log;

    // The same window again is the same entry, and nothing is made.
    EXPECT_EQ(Graphics_D3D11_AddOutputWindow(WindowState.MainWindow, 1), 0);
    EXPECT_TRUE(Trace().empty());
    EXPECT_EQ(D3D11OutputWindows.Count, 1);
}

TEST_F(VaGraphicsD3D11SwapChain, WithoutTheSecondFactoryTheSwapChainIsMadeByTheFirst) {
    Graphics_D3D11_TerminatePlatform();
    PrepareAnotherStartUp();
    D3DTesting::FailMethod("CreateDXGIFactory2");
    ASSERT_EQ(Graphics_D3D11_PlatformStage0(), 0);
    EXPECT_EQ(GraphicsApiRefs.DxgiFactory2, nullptr);
    ASSERT_NE(Main().SwapChain, nullptr);
    EXPECT_EQ(Main().Desc.OutputWindow, WindowState.MainWindow);
    const std::string log = Log();
    EXPECT_TRUE(Contains(log, "IDXGISwapChain を作成します.... 成功")) << log;
    EXPECT_TRUE(Contains(log, "IDXGIFactory->CreateSwapChain の戻り値：0x00000000")) << log;
}

TEST_F(VaGraphicsD3D11SwapChain, AFailedStepOfAnOutputWindowLogsReleasesEverythingAndAnswersMinusOne) {
    const struct {
        const char* method;
        const char* line;
    } cases[] = {
        {"CreateSwapChainForHwnd", "IDXGISwapChain2 を作成します.... 失敗 エラーコード：0x80004005"},
        {"GetContainingOutput", "IDXGIOutput を取得します.... 失敗 エラーコード：0x80004005"},
        {"GetBuffer", "スワップチェインのバッファの ID3D11Texture2D の取得に失敗しました"},
        {"CreateShaderResourceView",
         "スワップチェインのバッファの ID3D11ShaderResourceView の作成に失敗しました"},
        {"CreateRenderTargetView",
         "スワップチェインのバッファの ID3D11RenderTargetView の作成に失敗しました"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        ASSERT_EQ(Graphics_D3D11_RemoveOutputWindow(WindowState.MainWindow, 0), 0);
        EXPECT_EQ(D3D11OutputWindows.Count, 0);
        const D3D11OBJECTCOUNTERS before = D3D11ObjectCounters;
        RestartLog();
        D3DTesting::ClearFaults();
        D3DTesting::FailMethod(c.method);
        EXPECT_EQ(Graphics_D3D11_AddOutputWindow(WindowState.MainWindow, 1), -1);
        EXPECT_TRUE(Contains(Log(), c.line)) << Log();
        EXPECT_EQ(D3D11OutputWindows.Count, 0);
        EXPECT_EQ(Main().Used, 0);
        EXPECT_EQ(Main().SwapChain, nullptr);
        EXPECT_EQ(Main().Output, nullptr);
        EXPECT_EQ(Main().BackBuffer, nullptr);
        EXPECT_EQ(D3DTesting::LiveCount(Win32::D3D::ObjectType::DxgiSwapChain), 0);
        EXPECT_EQ(D3DTesting::LiveCount(Win32::D3D::ObjectType::DxgiOutput), 0);
        EXPECT_EQ(D3D11ObjectCounters.Texture2D, before.Texture2D);
        EXPECT_EQ(D3D11ObjectCounters.ShaderResourceView, before.ShaderResourceView);
        EXPECT_EQ(D3D11ObjectCounters.RenderTargetView, before.RenderTargetView);
        D3DTesting::ClearFaults();
        ASSERT_EQ(Graphics_D3D11_AddOutputWindow(WindowState.MainWindow, 1), 0);
    }
}

TEST_F(VaGraphicsD3D11SwapChain, BadIndexesZeroSidesAndFreeEntriesAnswerMinusOneAndChangeNothing) {
    const Win32::D3D11_TEXTURE2D_DESC before = Main().BackBufferDesc;
    const int sizes[][2] = {{0, 480}, {640, 0}, {0, 0}, {-8, 480}};
    for (const auto& size : sizes) EXPECT_EQ(Graphics_D3D11_ResizeSwapChain(0, size[0], size[1]), -1);
    EXPECT_EQ(Graphics_D3D11_ResizeSwapChain(256, 800, 600), -1);
    EXPECT_EQ(Graphics_D3D11_ResizeSwapChain(-1, 800, 600), -1);
    // Entries without a swap chain.
    EXPECT_EQ(Graphics_D3D11_ResizeSwapChain(5, 800, 600), -1);
    EXPECT_EQ(Graphics_D3D11_RecreateSwapChain(5), -1);
    EXPECT_EQ(Graphics_D3D11_RecreateSwapChain(256), -1);
    EXPECT_EQ(Graphics_D3D11_RemoveOutputWindow(nullptr, 5), -1);
    EXPECT_EQ(Graphics_D3D11_RemoveOutputWindow(nullptr, 256), -1);
    EXPECT_EQ(Graphics_D3D11_RemoveOutputWindow(reinterpret_cast<Win32::HWND>(0x1234), 0), -1);
    EXPECT_EQ(Graphics_D3D11_CreateSwapChain(-1), -1);
    EXPECT_EQ(Graphics_D3D11_SetupSwapChainBuffers(256), -1);
    EXPECT_EQ(Graphics_D3D11_ReleaseSwapChainBuffers(256), -1);
    EXPECT_TRUE(Trace().empty()) << Describe(Trace());
    EXPECT_EQ(Main().BackBufferDesc.Width, before.Width);
    EXPECT_EQ(Main().BackBufferDesc.Height, before.Height);
    EXPECT_EQ(D3D11OutputWindows.Count, 1);
}

TEST_F(VaGraphicsD3D11SwapChain, AResizeUnbindsTheBackBufferAndBindsTheNewOne) {
    ASSERT_EQ(D3D11Test::C.Targets[0], Main().BackBuffer);
    ASSERT_EQ(Graphics_D3D11_ResizeSwapChain(0, 800, 600), 0);
    EXPECT_EQ(LinesWith("ResizeBuffers(2, 800, 600").size(), 1u) << Describe(Trace());
    EXPECT_EQ(Main().BackBufferDesc.Width, 800u);
    EXPECT_EQ(Main().BackBufferDesc.Height, 600u);
    EXPECT_EQ(D3D11Test::C.Targets[0], Main().BackBuffer);
    EXPECT_EQ(D3D11Test::C.TargetViews[0], Main().BackBufferRTV);
    // (The device keeps the binding it had: the new size differs from the screen depth buffer's.)
    EXPECT_TRUE(MethodsInOrder({"OMSetRenderTargets", "Release", "ResizeBuffers", "GetBuffer",
                                "CreateShaderResourceView", "CreateRenderTargetView"}))
        << Describe(Trace());

    // A refused resize logs, keeps the old buffers usable and bound, and answers -1.
    D3DTesting::FailMethod("ResizeBuffers");
    EXPECT_EQ(Graphics_D3D11_ResizeSwapChain(0, 1024, 768), -1);
    EXPECT_TRUE(Contains(Log(), "バックバッファのサイズ変更に失敗しました")) << Log();
    EXPECT_EQ(Main().BackBufferDesc.Width, 800u);
    ASSERT_NE(Main().BackBufferRTV, nullptr);
    EXPECT_EQ(D3D11Test::C.TargetViews[0], Main().BackBufferRTV);
}

TEST_F(VaGraphicsD3D11SwapChain, ARecreationMakesANewSwapChainAndLeavesExclusiveFullScreenFirst) {
    ASSERT_EQ(Graphics_D3D11_RecreateSwapChain(0), 0);
    EXPECT_EQ(LinesWith("CreateSwapChainForHwnd(").size(), 1u);
    EXPECT_TRUE(LinesWith("SetFullscreenState(").empty());
    EXPECT_EQ(D3D11Test::C.Targets[0], Main().BackBuffer);
    EXPECT_EQ(D3DTesting::LiveCount(Win32::D3D::ObjectType::DxgiSwapChain), 1);

    // In full screen with a fit mode the swap chain is exclusive; the next re-creation leaves that
    // state before the old swap chain goes.
    WindowState.WindowMode = 0;
    GraphSys.FitModeRequested = GraphSys.FitMode = 1;
    ClearTrace();
    ASSERT_EQ(Graphics_D3D11_RecreateSwapChain(0), 0);
    EXPECT_EQ(Main().ExclusiveFullScreen, 1);
    EXPECT_EQ(D3D11StartupState.FullScreenState, 1);
    EXPECT_TRUE(Contains(Log(), "[フルスクリーンモード ")) << Log();
    ClearTrace();
    WindowState.WindowMode = 1;
    ASSERT_EQ(Graphics_D3D11_RecreateSwapChain(0), 0);
    EXPECT_TRUE(MethodsInOrder({"SetFullscreenState", "CreateSwapChainForHwnd"})) << Describe(Trace());
    EXPECT_EQ(LinesWith("SetFullscreenState(0").size(), 1u) << Describe(Trace());
    EXPECT_EQ(Main().ExclusiveFullScreen, 0);
    EXPECT_EQ(D3D11StartupState.FullScreenState, 0);

    // A failed creation leaves the entry without objects.
    D3DTesting::FailMethod("CreateSwapChainForHwnd");
    EXPECT_EQ(Graphics_D3D11_RecreateSwapChain(0), -1);
    EXPECT_EQ(Main().SwapChain, nullptr);
    EXPECT_EQ(Main().BackBuffer, nullptr);
    EXPECT_EQ(D3DTesting::LiveCount(Win32::D3D::ObjectType::DxgiSwapChain), 0);
}

TEST_F(VaGraphicsD3D11SwapChain, TheSubBackBufferTakesOverThePictureAndTheTargetOnce) {
    ASSERT_EQ(Graphics_D3D11_CreateSubBackBuffer(), 0);
    const D3D11SUBBACKBUFFER& sub = D3D11SubBackBuffer;
    ASSERT_NE(sub.Texture, nullptr);
    EXPECT_NE(sub.TextureRTV, nullptr);
    EXPECT_NE(sub.TextureSRV, nullptr);
    EXPECT_EQ(sub.Width, 640);
    EXPECT_EQ(sub.Height, 480);
    EXPECT_EQ(sub.Format, Win32::DXGI_FORMAT_R8G8B8A8_UNORM);
    // Texture and views, the copy of the window's picture, the clear of the window's back buffer,
    // then the new target.
    EXPECT_TRUE(MethodsInOrder({"CreateTexture2D", "CreateRenderTargetView", "CreateShaderResourceView",
                                "Draw", "ClearRenderTargetView", "OMSetRenderTargets"}))
        << Describe(Trace());
    const std::vector<std::string> clears = LinesWith("ClearRenderTargetView(");
    ASSERT_EQ(clears.size(), 1u);
    EXPECT_TRUE(Contains(clears[0], "ClearRenderTargetView(" + Id(Main().BackBufferRTV))) << clears[0];
    EXPECT_EQ(D3D11Test::C.Targets[0], sub.Texture);
    EXPECT_EQ(D3D11Test::C.TargetViews[0], sub.TextureRTV);
    Win32::ID3D11Texture2D* screen = nullptr;
    Win32::ID3D11RenderTargetView* view = nullptr;
    Graphics_D3D11_ScreenTarget(&screen, &view);
    EXPECT_EQ(screen, sub.Texture);
    EXPECT_EQ(view, sub.TextureRTV);
    const CopyRects copy = LastCopy(640, 480);
    EXPECT_FLOAT_EQ(copy.Right, 640.0f);
    EXPECT_FLOAT_EQ(copy.Bottom, 480.0f);
    EXPECT_FLOAT_EQ(copy.U1, 1.0f);

    ClearTrace();
    EXPECT_EQ(Graphics_D3D11_CreateSubBackBuffer(), 0);
    EXPECT_TRUE(Trace().empty());
}

// A sub back buffer whose views could not be made leaves nothing behind, so that the next attempt
// makes it whole instead of finding the texture and binding no view.
TEST_F(VaGraphicsD3D11SwapChain, ASubBackBufferThatFailsLeavesNothingAndTheNextAttemptMakesItWhole) {
    const struct {
        const char* method;
        const char* line;
    } cases[] = {
        {"CreateTexture2D",
         "サブバックバッファ用テクスチャの作成に失敗しました  Format:28  SizeX:640  SizeY:480 "},
        {"CreateRenderTargetView", "サブバックバッファ用レンダーターゲットビューの作成に失敗しました  "
                                   "Format:28  SizeX:640  SizeY:480 "},
        {"CreateShaderResourceView", "サブバックバッファ用シェーダーリソースビューの作成に失敗しました  "
                                     "Format:28  SizeX:640  SizeY:480 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        const D3D11OBJECTCOUNTERS before = D3D11ObjectCounters;
        RestartLog();
        D3DTesting::ClearFaults();
        D3DTesting::FailMethod(c.method);
        EXPECT_EQ(Graphics_D3D11_CreateSubBackBuffer(), -1);
        EXPECT_TRUE(Contains(Log(), c.line)) << Log();
        EXPECT_EQ(D3D11SubBackBuffer.Texture, nullptr);
        EXPECT_EQ(D3D11SubBackBuffer.TextureRTV, nullptr);
        EXPECT_EQ(D3D11SubBackBuffer.TextureSRV, nullptr);
        EXPECT_EQ(D3D11ObjectCounters.Texture2D, before.Texture2D);
        EXPECT_EQ(D3D11ObjectCounters.RenderTargetView, before.RenderTargetView);
        EXPECT_EQ(D3D11ObjectCounters.ShaderResourceView, before.ShaderResourceView);
        EXPECT_EQ(D3D11Test::C.Targets[0], Main().BackBuffer);

        D3DTesting::ClearFaults();
        ASSERT_EQ(Graphics_D3D11_CreateSubBackBuffer(), 0);
        EXPECT_NE(D3D11SubBackBuffer.TextureRTV, nullptr);
        EXPECT_NE(D3D11SubBackBuffer.TextureSRV, nullptr);
        EXPECT_EQ(D3D11Test::C.TargetViews[0], D3D11SubBackBuffer.TextureRTV);
        // Back to the window's back buffer for the next case.
        Graphics_D3D11_StateCache_SetRenderTarget(Main().BackBuffer, Main().BackBufferRTV, 0);
        Graphics_D3D11_ReleaseSubBackBuffer();
    }
}

TEST_F(VaGraphicsD3D11SwapChain, APresentCopiesTheSubBackBufferPresentsAndPutsTheStateBack) {
    const int reapplied = BodyCalls(BackEndBody::Graphics_D3D11_ReapplyAfterPresent);
    ASSERT_EQ(Graphics_D3D11_PresentScreen(), 0);
    ASSERT_NE(D3D11SubBackBuffer.Texture, nullptr);
    EXPECT_TRUE(MethodsInOrder({"CreateTexture2D", "Draw", "Draw", "Present"})) << Describe(Trace());
    // Same sizes: no resize, no background clear beyond the one of the sub back buffer's creation.
    EXPECT_TRUE(LinesWith("ResizeBuffers(").empty());
    EXPECT_EQ(LinesWith("ClearRenderTargetView(").size(), 1u) << Describe(Trace());
    const std::vector<std::string> presents = LinesWith(" Present(");
    ASSERT_EQ(presents.size(), 1u);
    EXPECT_TRUE(Contains(presents[0], Id(Main().SwapChain) + " Present(1, ")) << presents[0];
    EXPECT_TRUE(LinesWith("WaitForVBlank(").empty());
    EXPECT_EQ(BodyCalls(BackEndBody::Graphics_D3D11_ReapplyAfterPresent), reapplied + 1);
    const CopyRects copy = LastCopy(640, 480);
    EXPECT_FLOAT_EQ(copy.Left, 0.0f);
    EXPECT_FLOAT_EQ(copy.Right, 640.0f);
    EXPECT_FLOAT_EQ(copy.Bottom, 480.0f);
    EXPECT_FLOAT_EQ(copy.U1, 1.0f);
    EXPECT_FLOAT_EQ(copy.V1, 1.0f);
    // Screen drawing stays in the sub back buffer.
    EXPECT_EQ(D3D11Test::C.Targets[0], D3D11SubBackBuffer.Texture);
}

TEST_F(VaGraphicsD3D11SwapChain, AClientTwiceTheScreenScalesAndASmallerOneCrops) {
    const struct {
        const char* name;
        Win32::RECT client;
        double rate;
        int backWidth, backHeight;
        float right, bottom, u, v;
    } cases[] = {
        // The back buffer follows the client; the picture is drawn at the window scale.
        {"twice", {100, 100, 1380, 1060}, 2.0, 1280, 960, 1280.0f, 960.0f, 1.0f, 1.0f},
        // 640 x 480 into 320 x 240: the right and bottom halves are cut off, not squeezed.
        {"smaller", {100, 100, 420, 340}, 1.0, 320, 240, 320.0f, 240.0f, 0.5f, 0.5f},
        // 1.5 x 640 = 960 into 800: 160 pixels beyond, the source loses 160 x 640 / 960 = 106.
        {"partly", {0, 0, 800, 720}, 1.5, 800, 720, 800.0f, 720.0f, 534.0f / 640.0f, 1.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClearTrace();
        WindowState.ClientScreenRect = c.client;
        WindowState.ExtendRateX = WindowState.ExtendRateY = c.rate;
        ASSERT_EQ(Graphics_D3D11_PresentScreen(), 0);
        EXPECT_EQ(
            LinesWith("ResizeBuffers(2, " + std::to_string(c.backWidth) + ", " + std::to_string(c.backHeight))
                .size(),
            1u)
            << Describe(Trace());
        EXPECT_EQ(Main().BackBufferDesc.Width, static_cast<Win32::UINT>(c.backWidth));
        // Sizes differ from the sub back buffer's: the back buffer is cleared to the background first.
        EXPECT_TRUE(MethodsInOrder({"ResizeBuffers", "ClearRenderTargetView", "Draw", "Present"}))
            << Describe(Trace());
        const CopyRects copy = LastCopy(static_cast<float>(c.backWidth), static_cast<float>(c.backHeight));
        EXPECT_FLOAT_EQ(copy.Left, 0.0f);
        EXPECT_FLOAT_EQ(copy.Top, 0.0f);
        EXPECT_FLOAT_EQ(copy.Right, c.right);
        EXPECT_FLOAT_EQ(copy.Bottom, c.bottom);
        EXPECT_FLOAT_EQ(copy.U1, c.u);
        EXPECT_FLOAT_EQ(copy.V1, c.v);
    }
}

TEST_F(VaGraphicsD3D11SwapChain, TheLowResolutionEmulationAndTheToolBarPlaceThePicture) {
    // 320 x 240 shown doubled: the source is the emulated screen's corner.
    GraphSys.LowResEmulation = 1;
    ASSERT_EQ(Graphics_D3D11_PresentScreen(), 0);
    CopyRects copy = LastCopy(640, 480);
    EXPECT_FLOAT_EQ(copy.Right, 640.0f);
    EXPECT_FLOAT_EQ(copy.Bottom, 480.0f);
    EXPECT_FLOAT_EQ(copy.U1, 0.5f);
    EXPECT_FLOAT_EQ(copy.V1, 0.5f);
    GraphSys.LowResEmulation = 0;

    // A tool bar of 40 pixels above a picture fitted to the window: the picture ends at the client's
    // bottom edge.
    WindowFeatures.ToolBarInUse = 1;
    WindowState.ClientScreenRect = Win32::RECT{100, 100, 740, 620};
    ASSERT_EQ(Graphics_D3D11_PresentScreen(), 0);
    ASSERT_EQ(Main().BackBufferDesc.Height, 520u);
    copy = LastCopy(640, 520);
    EXPECT_FLOAT_EQ(copy.Top, 40.0f);
    EXPECT_FLOAT_EQ(copy.Bottom, 520.0f);
    EXPECT_FLOAT_EQ(copy.V1, 1.0f);
}

TEST_F(VaGraphicsD3D11SwapChain, ARebuildInWindowModeKeepsOneMainWindowOfTheNewSize) {
    ASSERT_EQ(Graphics_D3D11_RebuildDevice(1, 800, 600, 32, 60), 0);
    EXPECT_EQ(D3D11OutputWindows.Count, 1);
    EXPECT_EQ(Main().BackBufferDesc.Width, 800u);
    EXPECT_EQ(Main().BackBufferDesc.Height, 600u);
    EXPECT_EQ(D3DTesting::LiveCount(Win32::D3D::ObjectType::DxgiSwapChain), 1);
    WindowState.ClientScreenRect = Win32::RECT{100, 100, 900, 700};
    ClearTrace();
    ASSERT_EQ(Graphics_D3D11_PresentScreen(), 0);
    EXPECT_EQ(D3D11SubBackBuffer.Width, 800);
    EXPECT_TRUE(LinesWith("ResizeBuffers(").empty());
    EXPECT_EQ(LinesWith(" Present(").size(), 1u);
}

TEST_F(VaGraphicsD3D11SwapChain, VerticalSyncOffPresentsWithIntervalZeroAndNeverWaits) {
    WindowState.RunWhileInactive = 1;
    WindowState.WindowMinimized = 1;
    GraphSys.VSyncOff = 1;
    ASSERT_EQ(Graphics_D3D11_PresentScreen(), 0);
    const std::vector<std::string> presents = LinesWith(" Present(");
    ASSERT_EQ(presents.size(), 1u);
    EXPECT_TRUE(Contains(presents[0], " Present(0, ")) << presents[0];
    EXPECT_TRUE(LinesWith("WaitForVBlank(").empty());

    // With it on, a minimised window's present is paced by a wait on the output.
    ClearTrace();
    GraphSys.VSyncOff = 0;
    ASSERT_EQ(Graphics_D3D11_PresentScreen(), 0);
    EXPECT_TRUE(MethodsInOrder({"Present", "WaitForVBlank"})) << Describe(Trace());
    EXPECT_TRUE(Contains(LinesWith(" Present(")[0], " Present(1, "));
}

// The window code switches the main swap chain into exclusive full screen on the output that was
// found for it at creation, and out again; a switch to the state it is in does nothing.
TEST_F(VaGraphicsD3D11SwapChain, TheExclusiveStateGoesOnTheMainOutputOnceAndOffWithoutOne) {
    ASSERT_NE(Main().Output, nullptr);
    ASSERT_EQ(Graphics_D3D11_SetFullScreenState(1), 0);
    const std::vector<std::string> on = LinesWith("SetFullscreenState(");
    ASSERT_EQ(on.size(), 1u) << Describe(Trace());
    EXPECT_TRUE(Contains(on[0], "SetFullscreenState(1, " + Id(Main().Output) + ")")) << on[0];
    EXPECT_TRUE(LinesWith("GetContainingOutput(").empty()) << Describe(Trace());
    EXPECT_EQ(D3D11StartupState.FullScreenState, 1);

    ClearTrace();
    ASSERT_EQ(Graphics_D3D11_SetFullScreenState(1), 0);
    EXPECT_TRUE(Trace().empty()) << Describe(Trace());

    ASSERT_EQ(Graphics_D3D11_SetFullScreenState(0), 0);
    const std::vector<std::string> off = LinesWith("SetFullscreenState(");
    ASSERT_EQ(off.size(), 1u) << Describe(Trace());
    EXPECT_TRUE(Contains(off[0], "SetFullscreenState(0, null)")) << off[0];
    EXPECT_EQ(D3D11StartupState.FullScreenState, 0);
    ClearTrace();
    ASSERT_EQ(Graphics_D3D11_SetFullScreenState(0), 0);
    EXPECT_TRUE(Trace().empty()) << Describe(Trace());
}

TEST_F(VaGraphicsD3D11SwapChain, PresentsThatDoNotReachTheSwapChain) {
    const int reapplied = BodyCalls(BackEndBody::Graphics_D3D11_ReapplyAfterPresent);
    // Inactive with an inactive-state image: nothing at all.
    WindowState.WindowActive = 0;
    static int inactiveImage;
    WindowState.InactiveImage = &inactiveImage;
    EXPECT_EQ(Graphics_D3D11_PresentScreen(), 0);
    EXPECT_TRUE(Trace().empty());
    WindowState.WindowActive = 1;
    WindowState.InactiveImage = nullptr;

    // A vanished window is no error.
    const Win32::HWND window = WindowState.MainWindow;
    WindowState.MainWindow = nullptr;
    EXPECT_EQ(Graphics_D3D11_PresentScreen(), 0);
    EXPECT_TRUE(LinesWith(" Present(").empty());
    WindowState.MainWindow = window;

    // A layered window gets the picture through the window code, never through the swap chain.
    WindowFeatures.LayeredWindow = 1;
    Graphics_D3D11_PresentScreen();
    EXPECT_TRUE(LinesWith(" Present(").empty());
    WindowFeatures.LayeredWindow = 0;
    EXPECT_EQ(BodyCalls(BackEndBody::Graphics_D3D11_ReapplyAfterPresent), reapplied);

    // A refused present answers -1 and puts no state back.
    D3DTesting::FailMethod("IDXGISwapChain::Present");
    EXPECT_EQ(Graphics_D3D11_PresentScreen(), -1);
    EXPECT_EQ(BodyCalls(BackEndBody::Graphics_D3D11_ReapplyAfterPresent), reapplied);
}

TEST_F(VaGraphicsD3D11SwapChain, ThePresentFiltersBilinearOnlyInScalingModeZero) {
    const auto samplerLines = [](Win32::ID3D11SamplerState* sampler) {
        return LinesWith("PSSetSamplers(0, 1, [" + Id(sampler) + "]").size();
    };
    GraphSys.FullScreenScale[0] = 0;
    ASSERT_EQ(Graphics_D3D11_PresentScreen(), 0);
    EXPECT_GE(samplerLines(D3D11BlitStates.LinearSampler), 1u) << Describe(Trace());
    ClearTrace();
    GraphSys.FullScreenScale[0] = 1;
    ASSERT_EQ(Graphics_D3D11_PresentScreen(), 0);
    EXPECT_EQ(samplerLines(D3D11BlitStates.LinearSampler), 0u) << Describe(Trace());
    EXPECT_GE(samplerLines(D3D11BlitStates.PointSampler), 1u) << Describe(Trace());
}

TEST_F(VaGraphicsD3D11SwapChain, SyncMakesTheSubBackBufferOnlyInFullScreenWithAFitMode) {
    EXPECT_EQ(Graphics_D3D11_SyncSubBackBuffer(0), 0);
    EXPECT_EQ(D3D11SubBackBuffer.Texture, nullptr);
    WindowState.WindowMode = 0;
    GraphSys.FitMode = 1;
    EXPECT_EQ(Graphics_D3D11_SyncSubBackBuffer(0), 0);
    EXPECT_NE(D3D11SubBackBuffer.Texture, nullptr);
    WindowState.WindowMode = 1;
}

// Exclusive full screen with fit mode 2: the swap chain has the display mode's size, the sub back
// buffer is made at start-up, and the present copies it unscaled into the screen rectangle.
TEST_F(VaGraphicsD3D11SwapChain, FullScreenFitModeTwoCopiesIntoTheScreenRectangleUnscaled) {
    WindowState.WindowMode = 0;
    GraphSys.FitModeRequested = GraphSys.FitMode = 2;
    ASSERT_NO_FATAL_FAILURE(Restart(Win32::D3D::ExecutorKind::Record));
    const D3D11OutputWindow& main = Main();
    EXPECT_EQ(main.ExclusiveFullScreen, 1);
    EXPECT_EQ(main.Desc.Windowed, Win32::FALSE);
    ASSERT_NE(D3D11SubBackBuffer.Texture, nullptr);
    EXPECT_EQ(main.BackBufferDesc.Width, static_cast<Win32::UINT>(GraphSys.FullScreenMode.Width));
    EXPECT_EQ(main.BackBufferDesc.Height, static_cast<Win32::UINT>(GraphSys.FullScreenMode.Height));
    EXPECT_TRUE(Contains(Log(), "[フルスクリーンモード " + std::to_string(GraphSys.FullScreenMode.Width) +
                                    "x" + std::to_string(GraphSys.FullScreenMode.Height) + "]"))
        << Log();
    // Without a display mode of the screen's own size the choice falls back to a fit; the present
    // reads the fit mode as it is then.
    GraphSys.FitMode = 2;
    // The client is the display.
    WindowState.ClientScreenRect = Win32::RECT{0, 0, static_cast<int>(main.BackBufferDesc.Width),
                                               static_cast<int>(main.BackBufferDesc.Height)};
    ASSERT_EQ(Graphics_D3D11_PresentScreen(), 0);
    EXPECT_TRUE(LinesWith("ResizeBuffers(").empty());
    const CopyRects copy = LastCopy(static_cast<float>(main.BackBufferDesc.Width),
                                    static_cast<float>(main.BackBufferDesc.Height));
    EXPECT_NEAR(copy.Left, 0.0f, 1e-3f);
    EXPECT_NEAR(copy.Top, 0.0f, 1e-3f);
    EXPECT_NEAR(copy.Right, 640.0f, 1e-3f);
    EXPECT_NEAR(copy.Bottom, 480.0f, 1e-3f);
    EXPECT_FLOAT_EQ(copy.U1, 1.0f);
    EXPECT_FLOAT_EQ(copy.V1, 1.0f);
}

TEST_F(VaGraphicsD3D11SwapChain, ClearingTheDrawTargetsClearsTheScreenTargetAndTheDepthBuffer) {
    GraphSys.RenderTargetSlots = 8;
    GraphSys.Targets[0] = DRAWTARGETSLOT{DrawTargetBackScreen, 0, 0};
    for (int slot = 1; slot < 8; ++slot) GraphSys.Targets[slot] = DRAWTARGETSLOT{-1, 0, 0};
    // A slot above 0 that names no graph is skipped.
    GraphSys.Targets[3] = DRAWTARGETSLOT{12345, 0, 0};
    GraphSys.BackRed = 255;
    GraphSys.BackGreen = 0;
    GraphSys.BackBlue = 0;
    GraphSys.BackAlpha = 255;
    ASSERT_EQ(Graphics_D3D11_ClearDrawTargets(0), 0);
    std::vector<std::string> clears = LinesWith("ClearRenderTargetView(");
    ASSERT_EQ(clears.size(), 1u) << Describe(Trace());
    EXPECT_TRUE(Contains(clears[0], "ClearRenderTargetView(" + Id(Main().BackBufferRTV))) << clears[0];
    ASSERT_NE(D3D11Test::C.DepthTargetView, nullptr);
    EXPECT_EQ(LinesWith("ClearDepthStencilView(" + Id(D3D11Test::C.DepthTargetView)).size(), 1u)
        << Describe(Trace());

    // With the sub back buffer the screen is the sub back buffer.
    ASSERT_EQ(Graphics_D3D11_CreateSubBackBuffer(), 0);
    ClearTrace();
    ASSERT_EQ(Graphics_D3D11_ClearDrawTargets(0), 0);
    clears = LinesWith("ClearRenderTargetView(");
    ASSERT_EQ(clears.size(), 1u) << Describe(Trace());
    EXPECT_TRUE(Contains(clears[0], "ClearRenderTargetView(" + Id(D3D11SubBackBuffer.TextureRTV)))
        << clears[0];
}

TEST_F(VaGraphicsD3D11SwapChain, WithoutADeviceThePresentAndTheReapplicationAnswerMinusOne) {
    Graphics_D3D11_TerminatePlatform();
    EXPECT_EQ(Graphics_D3D11_PresentScreen(), -1);
    EXPECT_EQ(Graphics_D3D11_ReapplyAfterPresent(), -1);
    EXPECT_EQ(Graphics_D3D11_CreateSubBackBuffer(), -1);
    EXPECT_EQ(Graphics_D3D11_ResizeSwapChain(0, 800, 600), -1);
    EXPECT_EQ(Graphics_D3D11_RecreateSwapChain(0), -1);
    EXPECT_EQ(Graphics_D3D11_MainSwapChain(), nullptr);
    EXPECT_EQ(D3D11OutputWindows.Count, 0);
}

TEST_F(VaGraphicsD3D11SwapChain, OnGlTheWindowShowsTheScreenScaledOrCroppedAndTheDisplayKeepsIt) {
    ASSERT_NO_FATAL_FAILURE(Restart(Win32::D3D::ExecutorKind::Gl));
    if (IsSkipped()) return;
    const struct {
        const char* name;
        Win32::RECT client;
        double rate;
        int width, height, scale;
    } cases[] = {
        {"twice", {100, 100, 1380, 1060}, 2.0, 1280, 960, 2},
        {"smaller", {100, 100, 420, 340}, 1.0, 320, 240, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(DrawPattern());
        WindowState.ClientScreenRect = c.client;
        WindowState.ExtendRateX = WindowState.ExtendRateY = c.rate;
        ASSERT_EQ(Graphics_D3D11_PresentScreen(), 0);
        const std::vector<std::uint32_t> pixels = ReadBackBuffer();
        ASSERT_EQ(pixels.size(), static_cast<std::size_t>(c.width) * c.height);
        int wrong = 0;
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                if (pixels[y * c.width + x] != Pattern(x / c.scale, y / c.scale)) ++wrong;
        EXPECT_EQ(wrong, 0);
        // Headless the present reads the back buffer back into the display's last frame.
        Display::FRAME frame;
        ASSERT_TRUE(Display::ReadLastPresentedFrame(&frame));
        ASSERT_EQ(frame.Width, c.width);
        ASSERT_EQ(frame.Height, c.height);
        int wrongKept = 0;
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                if ((frame.Pixels[y * c.width + x] | 0xFF000000u) != Pattern(x / c.scale, y / c.scale))
                    ++wrongKept;
        EXPECT_EQ(wrongKept, 0);
    }
}

TEST_F(VaGraphicsD3D11SwapChain, OnGlAClientLargerThanThePictureShowsTheBackgroundAroundIt) {
    ASSERT_NO_FATAL_FAILURE(Restart(Win32::D3D::ExecutorKind::Gl));
    if (IsSkipped()) return;
    ASSERT_NO_FATAL_FAILURE(DrawPattern());
    GraphSys.BackRed = 10;
    GraphSys.BackGreen = 20;
    GraphSys.BackBlue = 30;
    GraphSys.BackAlpha = 255;
    WindowState.ClientScreenRect = Win32::RECT{0, 0, 800, 600};
    ASSERT_EQ(Graphics_D3D11_PresentScreen(), 0);
    const std::vector<std::uint32_t> pixels = ReadBackBuffer();
    ASSERT_EQ(pixels.size(), 800u * 600u);
    int wrong = 0;
    for (int y = 0; y < 600; ++y)
        for (int x = 0; x < 800; ++x) {
            const std::uint32_t wanted = x < 640 && y < 480 ? Pattern(x, y) : 0xFF0A141Eu;
            if (pixels[y * 800 + x] != wanted) ++wrong;
        }
    EXPECT_EQ(wrong, 0);
}

// ---- On a real display (CTest runs this suite under Xvfb with SDL's x11 driver) ----

class RealDisplayD3D11SwapChain : public VaGraphicsD3D11SwapChain {
protected:
    void BeforeStartUp() override {
        if (!RealDisplayTest::OnRealDisplay())
            GTEST_SKIP() << "needs SDL_VIDEODRIVER=x11 and a DISPLAY (run under Xvfb)";
    }
};

TEST_F(RealDisplayD3D11SwapChain, APresentShowsTheScreenInTheGlWindowWithTheSwapInterval) {
#ifndef ZOLK_HAVE_X11
    GTEST_SKIP() << "built without Xlib";
#else
    ASSERT_NO_FATAL_FAILURE(Restart(Win32::D3D::ExecutorKind::Gl));
    if (IsSkipped()) return;
    SDL_Window* sdl = Win32::detail::SdlWindowOf(WindowState.MainWindow);
    ASSERT_NE(sdl, nullptr);
    EXPECT_NE(SDL_GetWindowFlags(sdl) & SDL_WINDOW_OPENGL, 0u);
    ASSERT_NO_FATAL_FAILURE(DrawPattern());
    GraphSys.VSyncOff = 1;
    ASSERT_EQ(Graphics_D3D11_PresentScreen(), 0);
    EXPECT_EQ(Win32::D3D::Gl::Testing::LastSwapInterval(), 0);

    const std::vector<std::uint32_t> shown = RealDisplayTest::ReadX11WindowPixels(sdl, 640, 480);
    ASSERT_EQ(shown.size(), 640u * 480u);
    int wrong = 0;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x)
            if (shown[y * 640 + x] != (Pattern(x, y) & 0xFFFFFF)) ++wrong;
    EXPECT_EQ(wrong, 0);

    GraphSys.VSyncOff = 0;
    ASSERT_EQ(Graphics_D3D11_PresentScreen(), 0);
    EXPECT_EQ(Win32::D3D::Gl::Testing::LastSwapInterval(), 1);
#endif
}

} // namespace SwapChainTest
