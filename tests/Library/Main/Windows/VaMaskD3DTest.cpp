// The mask screen on the Direct3D back ends: the calls each mask operation makes
// on the recording device (creation, a grow, the copies around a primitive, fills
// and stamps, failed creations, release), and on the GL executor the pixels of
// masked drawing on Direct3D 11 against the software renderer's mask path.
#include "D3DOnGlTestSupport.h"

#include "VaMask.h"
#include "VaMaskPlatform.h"
#include "VaMemory.h"
#include "Windows/VaGraphicsD3D11Shaders.h"
#include "Windows/VaMaskD3D.h"
#include "Windows/VaSystemWin.h"
#include "graphics/platform/GraphicsPlatform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace VaVor;
using namespace Win32;

namespace {

using D3D11Test::C;
using D3DOnGlTest::HardwareScreenTarget;

// The mask module's state, emptied for each test and put back afterwards.
class MaskStateGuard {
public:
    MaskStateGuard() {
        saved_ = MaskScreen;
        MaskScreen = MASKSCREENSTATE{};
        MaskScreen.Initialized = 1;
    }
    ~MaskStateGuard() {
        DropMaskLayer();
        MaskScreen = saved_;
    }

private:
    MASKSCREENSTATE saved_;
};

// An object as the trace names it.
std::string ObjectId(Win32::IUnknown* object) {
    const Win32::D3D::FrontObject* front = Win32::D3D::FrontOf(object);
    return front != nullptr ? "#" + std::to_string(front->Serial()) : "null";
}

// Sets the mask bytes of a rectangle to a value and tells the back end.
void SetMaskBytes(int left, int top, int right, int bottom, std::uint8_t value) {
    for (int y = top; y < bottom; ++y)
        std::memset(MaskScreen.Bytes + static_cast<std::ptrdiff_t>(y) * MaskScreen.Pitch + left, value,
                    static_cast<std::size_t>(right - left));
    const VaVor::RECT r{left, top, right, bottom};
    MaskPlatformUpdateImage(&r);
}

class MaskD3D11Test : public D3D11Test::PipelineTest {
protected:
    void SetUp() override {
        PipelineTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        HardwareScreenTarget();
        guard_ = std::make_unique<MaskStateGuard>();
    }
    void TearDown() override {
        Quietly([&] {
            guard_.reset();
            DeleteAllGraphs();
        });
        PipelineTest::TearDown();
    }

    // The mask screen made and switched on as the front end does it.
    void CreateMask(int width = 640, int height = 480) {
        ASSERT_EQ(EnsureMaskLayer(1, width, height), 0);
        MaskScreen.Created = 1;
        ASSERT_EQ(SetMaskLayerActive(1), 0);
    }

    static D3D11MASKOBJECTS& M() { return D3D11MaskObjects; }

    std::unique_ptr<MaskStateGuard> guard_;
};

// The lines of `trace` that start with one of the prefixes, in order.
std::vector<std::string> Picked(const std::vector<std::string>& trace,
                                const std::vector<std::string>& prefixes) {
    std::vector<std::string> out;
    for (const std::string& line : trace)
        for (const std::string& prefix : prefixes)
            if (line.rfind(prefix, 0) == 0) {
                out.push_back(line);
                break;
            }
    return out;
}

TEST_F(MaskD3D11Test, CreationMakesTheMaskImageAndScreenAndTheUseBindsTheMaskScreen) {
    ClearTrace();
    ASSERT_EQ(EnsureMaskLayer(1, 640, 480), 0);
    ASSERT_NE(M().ImageTexture, nullptr);
    ASSERT_NE(M().ScreenTexture, nullptr);
    const std::string image = Id(M().ImageTexture), screen = Id(M().ScreenTexture);
    EXPECT_EQ(
        Trace(),
        (std::vector<std::string>{
            "CreateTexture2D(640x480 R8_UNORM mips1 array1 samples1.0 usage0 bind0x8 cpu0x0 misc0x0, null) "
            "= S_OK -> " +
                image,
            "CreateShaderResourceView(" + image + ", R8_UNORM dim4) = S_OK -> " + Id(M().ImageSRV),
            image + " GetDesc()",
            "UpdateSubresource(" + image + ", 0, (0, 0, 0)-(640, 480, 1), data, 640, 0)",
            "CreateTexture2D(640x480 R8G8B8A8_UNORM mips1 array1 samples1.0 usage0 bind0x28 cpu0x0 misc0x0, "
            "null) = S_OK -> " +
                screen,
            "CreateShaderResourceView(" + screen + ", R8G8B8A8_UNORM dim4) = S_OK -> " + Id(M().ScreenSRV),
            "CreateRenderTargetView(" + screen + ", R8G8B8A8_UNORM dim4) = S_OK -> " + Id(M().ScreenRTV),
        }));
    // Created again at the same size, nothing new is made.
    ClearTrace();
    ASSERT_EQ(EnsureMaskLayer(1, 320, 200), 0);
    EXPECT_EQ(Trace(), std::vector<std::string>{});

    // Switched on, primitives draw into the mask screen; a new draw target binding keeps it.
    MaskScreen.Created = 1;
    ASSERT_EQ(SetMaskLayerActive(1), 0);
    EXPECT_EQ(C.TargetViews[0], M().ScreenRTV);
    ASSERT_EQ(Graphics_D3D11_SetDrawTarget(DrawTargetBackScreen, 0, 0, nullptr, nullptr, nullptr, nullptr),
              0);
    EXPECT_EQ(C.TargetViews[0], M().ScreenRTV);
    // Switched off, the screen is the target again.
    ASSERT_EQ(SetMaskLayerActive(0), 0);
    ID3D11Texture2D* texture = nullptr;
    ID3D11RenderTargetView* view = nullptr;
    Graphics_D3D11_ScreenTarget(&texture, &view);
    EXPECT_EQ(C.TargetViews[0], view);
    EXPECT_EQ(C.Targets[0], texture);
}

TEST_F(MaskD3D11Test, APrimitiveIsFramedByACopyIntoTheMaskScreenAndTheMaskPassBack) {
    CreateMask();
    ID3D11Texture2D* screenTexture = nullptr;
    ID3D11ShaderResourceView* screenView = nullptr;
    ID3D11RenderTargetView* screenTarget = nullptr;
    Graphics_D3D11_ScreenSource(&screenTexture, &screenView);
    Graphics_D3D11_ScreenTarget(&screenTexture, &screenTarget);
    const std::string maskTarget = Id(M().ScreenRTV);
    const std::vector<std::string> copySteps = {"OMSetRenderTargets(1,", "PSSetShaderResources(0, 1,",
                                                "PSSetShaderResources(1, 1,", "PSSetShader(", "Draw("};
    ClearTrace();
    // Nested primitives (a string drawn glyph by glyph) copy once and apply once, on the outer
    // rectangle clipped to the draw area.
    ASSERT_EQ(PrepareMaskBeforeDraw(-10, 20, 30, 40), 0);
    ASSERT_EQ(PrepareMaskBeforeDraw(0, 0, 5, 5), 0);
    EXPECT_EQ(Picked(Trace(), copySteps), (std::vector<std::string>{
                                              "OMSetRenderTargets(1, [" + maskTarget + "], null)",
                                              "PSSetShaderResources(0, 1, [" + Id(screenView) + "])",
                                              "PSSetShader(" + Id(D3D11BaseShaderSet.BlitPS[0]) + ", 0)",
                                              "Draw(4, 0)",
                                              "PSSetShader(" + Id(C.PixelShader) + ", 0)",
                                              "PSSetShaderResources(0, 1, [null])",
                                          }));
    EXPECT_EQ(M().RealRTV, screenTarget);
    ClearTrace();
    ASSERT_EQ(ApplyMaskAfterDraw(0, 0, 5, 5), 0);
    EXPECT_EQ(Trace(), std::vector<std::string>{});
    ASSERT_EQ(ApplyMaskAfterDraw(-10, 20, 30, 40), 0);
    EXPECT_EQ(Picked(Trace(), copySteps), (std::vector<std::string>{
                                              "OMSetRenderTargets(1, [" + Id(screenTarget) + "], null)",
                                              "PSSetShaderResources(0, 1, [" + Id(M().ScreenSRV) + "])",
                                              "PSSetShaderResources(1, 1, [" + Id(M().ImageSRV) + "])",
                                              "PSSetShader(" + Id(D3D11BaseShaderSet.MaskPS[0]) + ", 0)",
                                              "Draw(4, 0)",
                                              "PSSetShader(" + Id(C.PixelShader) + ", 0)",
                                              "PSSetShaderResources(0, 1, [null])",
                                              "PSSetShaderResources(1, 1, [null])",
                                          }));
    // Drawing goes on into the mask screen.
    EXPECT_EQ(C.TargetViews[0], M().ScreenRTV);

    // The reverse rule takes the reverse shader.
    MaskScreen.Reverse = 1;
    PrepareMaskBeforeDraw(0, 0, 8, 8);
    ClearTrace();
    ApplyMaskAfterDraw(0, 0, 8, 8);
    EXPECT_TRUE(TraceHas("PSSetShader(" + Id(D3D11BaseShaderSet.MaskReversePS[0]) + ", 0)"));
    MaskScreen.Reverse = 0;

    // Without the mask shader nothing would keep the masked pixels: the pass is left out.
    ID3D11PixelShader* const shader = D3D11BaseShaderSet.MaskPS[0];
    D3D11BaseShaderSet.MaskPS[0] = nullptr;
    PrepareMaskBeforeDraw(0, 0, 8, 8);
    ClearTrace();
    ApplyMaskAfterDraw(0, 0, 8, 8);
    D3D11BaseShaderSet.MaskPS[0] = shader;
    EXPECT_FALSE(TraceHas("Draw(4, 0)"));

    // A mask not in use, or a primitive outside the draw area, leaves everything as it is.
    ASSERT_EQ(SetMaskLayerActive(0), 0);
    ClearTrace();
    PrepareMaskBeforeDraw(0, 0, 8, 8);
    ApplyMaskAfterDraw(0, 0, 8, 8);
    ASSERT_EQ(SetMaskLayerActive(1), 0);
    ClearTrace();
    PrepareMaskBeforeDraw(700, 0, 800, 8);
    ApplyMaskAfterDraw(700, 0, 800, 8);
    EXPECT_EQ(Trace(), std::vector<std::string>{});
}

TEST_F(MaskD3D11Test, AGraphTargetIsTheRealTargetOfTheCopies) {
    int graph = -1;
    Quietly([&] {
        GRAPHSETUPOPTIONS settings;
        CaptureGraphSetupOptions(&settings);
        settings.RenderTarget = 1;
        graph = CreateBlankGraph(&settings, 64, 48, 0, 0, 0, 0, 0);
        MemFree(settings.DivHandles);
    });
    ASSERT_GE(graph, 0);
    CreateMask();
    GraphSys.Targets[0] = DRAWTARGETSLOT{graph, 0, 0};
    const auto* piece =
        static_cast<const GRAPH_TEXTURE_D3D11*>(LookupGraph(graph, 0)->Image->Pieces[0].PlatformSlot);
    ClearTrace();
    PrepareMaskBeforeDraw(1, 2, 3, 4);
    EXPECT_TRUE(TraceHas("PSSetShaderResources(0, 1, [" + Id(piece->TextureSRV) + "])"));
    ApplyMaskAfterDraw(1, 2, 3, 4);
    EXPECT_TRUE(TraceHas("OMSetRenderTargets(1, [" + Id(piece->TextureRTVs[0]) + "], null)"));
}

// A graph drawn through its multisample texture: before the copy into the mask screen what was drawn
// is resolved into the texture the copy reads, so that the pass back does not put older pixels over it.
TEST_F(MaskD3D11Test, AMultisampleGraphTargetIsResolvedBeforeTheCopy) {
    int graph = -1;
    Quietly([&] {
        GRAPHSETUPOPTIONS settings;
        CaptureGraphSetupOptions(&settings);
        settings.RenderTarget = 1;
        settings.MultiSampleCount = 4;
        graph = CreateBlankGraph(&settings, 64, 48, 0, 0, 0, 0, 0);
        MemFree(settings.DivHandles);
    });
    ASSERT_GE(graph, 0);
    const auto* piece =
        static_cast<const GRAPH_TEXTURE_D3D11*>(LookupGraph(graph, 0)->Image->Pieces[0].PlatformSlot);
    ASSERT_NE(piece->MSTexture, nullptr);
    CreateMask();
    GraphSys.Targets[0] = DRAWTARGETSLOT{graph, 0, 0};
    ClearTrace();
    PrepareMaskBeforeDraw(1, 2, 3, 4);
    const std::vector<std::string> steps =
        Picked(Trace(), {"ResolveSubresource(", "PSSetShaderResources(0, 1, [#", "Draw("});
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[0].rfind(
                  "ResolveSubresource(" + Id(piece->Texture) + ", 0, " + Id(piece->MSTexture) + ", 0,", 0),
              0u);
    EXPECT_EQ(steps[1], "PSSetShaderResources(0, 1, [" + Id(piece->TextureSRV) + "])");
    ApplyMaskAfterDraw(1, 2, 3, 4);
    EXPECT_TRUE(TraceHas("OMSetRenderTargets(1, [" + Id(piece->TextureRTVs[0]) + "], null)"));
}

TEST_F(MaskD3D11Test, GrowingKeepsTheOldMaskAndScreenInTheCornerAndMovesTheTargetSlots) {
    CreateMask();
    SetMaskBytes(0, 0, 640, 480, 0x5A);
    ID3D11RenderTargetView* const oldTarget = M().ScreenRTV;
    ID3D11ShaderResourceView* const oldView = M().ScreenSRV;
    const std::string oldImage = Id(M().ImageTexture), oldImageView = Id(M().ImageSRV);
    const std::string oldScreen = Id(M().ScreenTexture), oldTargetId = Id(oldTarget), oldViewId = Id(oldView);
    ASSERT_EQ(C.TargetViews[0], oldTarget);
    ClearTrace();
    ASSERT_EQ(EnsureMaskLayer(1, 800, 600), 0);
    EXPECT_EQ(MaskScreen.Width, 800);
    const std::string image = Id(M().ImageTexture);
    EXPECT_EQ(Picked(Trace(), {"UpdateSubresource(", "OMSetRenderTargets(1,", "PSSetShaderResources(0, 1, [#",
                               "Draw(", oldImage + " ", oldImageView + " ", oldScreen + " ",
                               oldTargetId + " ", oldViewId + " "}),
              (std::vector<std::string>{
                  oldImageView + " Release() = 0",
                  oldImage + " Release() = 0",
                  "UpdateSubresource(" + image + ", 0, (0, 0, 0)-(800, 600, 1), data, 800, 0)",
                  "UpdateSubresource(" + image + ", 0, (0, 0, 0)-(640, 480, 1), data, 800, 0)",
                  oldScreen + " GetDesc()",
                  "OMSetRenderTargets(1, [" + Id(M().ScreenRTV) + "], null)",
                  "PSSetShaderResources(0, 1, [" + oldViewId + "])",
                  "Draw(4, 0)",
                  oldTargetId + " Release() = 0",
                  oldViewId + " Release() = 0",
                  oldScreen + " Release() = 0",
              }));
    EXPECT_EQ(C.TargetViews[0], M().ScreenRTV);
    EXPECT_EQ(M().StashTexture, nullptr);
    // The new mask image holds the old bytes in its corner and 0 elsewhere.
    const std::vector<std::uint8_t> bytes = ReadTexture(M().ImageTexture, 800, 600);
    ASSERT_EQ(bytes.size(), 800u * 600u);
    EXPECT_EQ(bytes[479 * 800 + 639], 0x5A);
    EXPECT_EQ(bytes[479 * 800 + 640], 0);
    EXPECT_EQ(bytes[480 * 800], 0);
}

TEST_F(MaskD3D11Test, FillsAndStampsReachTheMaskImage) {
    CreateMask();
    ASSERT_EQ(FillMaskLayer(1), 0);
    std::vector<std::uint8_t> bytes = ReadTexture(M().ImageTexture, 640, 480);
    ASSERT_EQ(bytes.size(), 640u * 480u);
    EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0xFF; }));
    ClearTrace();
    SetMaskBytes(3, 4, 10, 6, 7);
    EXPECT_EQ(Trace(),
              (std::vector<std::string>{
                  Id(M().ImageTexture) + " GetDesc()",
                  "UpdateSubresource(" + Id(M().ImageTexture) + ", 0, (3, 4, 0)-(10, 6, 1), data, 640, 0)",
              }));
    bytes = ReadTexture(M().ImageTexture, 640, 480);
    EXPECT_EQ(bytes[4 * 640 + 3], 7);
    EXPECT_EQ(bytes[5 * 640 + 9], 7);
    EXPECT_EQ(bytes[5 * 640 + 10], 0xFF);
    EXPECT_EQ(bytes[6 * 640 + 3], 0xFF);
}

TEST_F(MaskD3D11Test, AFailedCreationLogsAndFailsAndTheNextReleaseTakesWhatWasMade) {
    struct Case {
        const char* Method;
        int Occurrence;
        const char* Message;
    } const cases[] = {
        {"CreateTexture2D", 1, "マスクイメージ用テクスチャの作成に失敗しました"},
        {"CreateShaderResourceView", 1,
         "マスクイメージテクスチャ用シェーダーリソースビューの作成に失敗しました"},
        {"CreateTexture2D", 2, "マスク用スクリーンテクスチャの作成に失敗しました"},
        {"CreateShaderResourceView", 2,
         "マスクスクリーンテクスチャ用シェーダーリソースビューの作成に失敗しました"},
        {"CreateRenderTargetView", 1,
         "マスクスクリーンテクスチャ用レンダーターゲットビューの作成に失敗しました"},
    };
    const int live = D3D::Testing::LiveTotal();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Method) + " " + std::to_string(c.Occurrence));
        RestartLog();
        D3D::Testing::ClearFaults();
        D3D::Testing::FailMethod(c.Method, E_FAIL, c.Occurrence);
        EXPECT_EQ(EnsureMaskLayer(1, 64, 32), -1);
        D3D::Testing::ClearFaults();
        EXPECT_TRUE(D3D11Test::Contains(Log(), c.Message)) << Log();
        EXPECT_EQ(DropMaskLayer(), 0);
        EXPECT_EQ(D3D::Testing::LiveTotal(), live);
        EXPECT_EQ(M().ImageTexture, nullptr);
        EXPECT_EQ(M().ScreenTexture, nullptr);
    }
    // A grow whose new objects fail keeps the mask's bytes.
    ASSERT_EQ(EnsureMaskLayer(1, 64, 32), 0);
    MaskScreen.Bytes[31 * MaskScreen.Pitch + 63] = 0x44;
    D3D::Testing::ClearFaults();
    D3D::Testing::FailMethod("CreateTexture2D", E_FAIL, 1);
    EXPECT_EQ(EnsureMaskLayer(1, 128, 64), -1);
    D3D::Testing::ClearFaults();
    ASSERT_NE(MaskScreen.Bytes, nullptr);
    EXPECT_EQ(MaskScreen.Width, 128);
    EXPECT_EQ(MaskScreen.Bytes[31 * MaskScreen.Pitch + 63], 0x44);
    EXPECT_EQ(DropMaskLayer(), 0);
    EXPECT_EQ(D3D::Testing::LiveTotal(), live);

    // Without the two formats nothing is made.
    const DXGI_FORMAT screen = D3D11ScreenFormat, alpha = D3D11TexFormatTable[50];
    RestartLog();
    D3D11TexFormatTable[50] = DXGI_FORMAT_UNKNOWN;
    EXPECT_EQ(EnsureMaskLayer(1, 64, 32), -1);
    D3D11TexFormatTable[50] = alpha;
    D3D11ScreenFormat = DXGI_FORMAT_UNKNOWN;
    DropMaskLayer();
    EXPECT_EQ(EnsureMaskLayer(1, 64, 32), -1);
    D3D11ScreenFormat = screen;
    DropMaskLayer();
    EXPECT_TRUE(D3D11Test::Contains(
        Log(), "マスク描画用アルファチャンネルバッファで使用できるテクスチャフォーマットがありませんでした"));
    EXPECT_TRUE(D3D11Test::Contains(
        Log(), "マスク描画用カラーバッファで使用できるテクスチャフォーマットがありませんでした"));
    EXPECT_EQ(D3D::Testing::LiveTotal(), live);
}

// A creation that failed at the mask image's view leaves the texture; made again, the mask gets its
// view and its bytes, so that the pass reads the mask and not an unbound input.
TEST_F(MaskD3D11Test, ACreationRetriedAfterAFailedMaskViewMakesTheViewAndFillsTheImage) {
    D3D::Testing::ClearFaults();
    D3D::Testing::FailMethod("CreateShaderResourceView", E_FAIL, 1);
    Quietly([] { EXPECT_EQ(EnsureMaskLayer(1, 64, 32), -1); });
    D3D::Testing::ClearFaults();
    ASSERT_NE(MaskScreen.Bytes, nullptr);
    MaskScreen.Bytes[5 * MaskScreen.Pitch + 7] = 0x21;
    ASSERT_EQ(EnsureMaskLayer(1, 64, 32), 0);
    EXPECT_NE(M().ImageSRV, nullptr);
    const std::vector<std::uint8_t> bytes = ReadTexture(M().ImageTexture, 64, 32);
    ASSERT_EQ(bytes.size(), 64u * 32u);
    EXPECT_EQ(bytes[5 * 64 + 7], 0x21);
    EXPECT_EQ(bytes[5 * 64 + 8], 0);
}

TEST_F(MaskD3D11Test, ReleasingTheSurfacesUnbindsTheMaskScreenAndARebuildMakesThemEmpty) {
    CreateMask();
    SetMaskBytes(0, 0, 16, 16, 0xFF);
    const int live = D3D::Testing::LiveTotal();
    ASSERT_EQ(ReleaseMaskSurfaces(), 0);
    EXPECT_EQ(D3D::Testing::LiveTotal(), live - 5);
    for (int slot = 0; slot < 8; ++slot) EXPECT_EQ(C.TargetViews[slot], nullptr) << slot;
    // The created and use flags stay: the rebuild makes an empty mask screen in use again.
    GraphSys.TargetWidth = 640;
    GraphSys.TargetHeight = 480;
    ASSERT_EQ(RebuildMaskLayer(), 0);
    EXPECT_EQ(C.TargetViews[0], M().ScreenRTV);
    const std::vector<std::uint8_t> bytes = ReadTexture(M().ImageTexture, 640, 480);
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes[0], 0);
}
} // namespace

namespace {
class MaskD3D9Test : public D3D9Test::StartedDeviceTest {
protected:
    void SetUp() override {
        StartedDeviceTest::SetUp();
        if (HasFatalFailure()) return;
        HardwareScreenTarget();
        guard_ = std::make_unique<MaskStateGuard>();
    }
    void TearDown() override {
        Win32::D3D::Testing::SetTracing(false);
        guard_.reset();
        StartedDeviceTest::TearDown();
    }
    // A primitive over (1, 2)-(3, 4): the copy into the mask screen reads `real`, the pass draws onto it.
    static void ExpectTheCopiesGoThrough(IDirect3DSurface9* real) {
        const std::string mask = ObjectId(D3D9MaskObjects.DrawingSurface), target = ObjectId(real);
        StartTrace();
        ASSERT_EQ(PrepareMaskBeforeDraw(1, 2, 3, 4), 0);
        EXPECT_TRUE(Traced("StretchRect(" + target + ", (1, 2, 3, 4), " + mask + ", (1, 2, 3, 4), 0)"));
        StartTrace();
        ASSERT_EQ(ApplyMaskAfterDraw(1, 2, 3, 4), 0);
        EXPECT_TRUE(Traced("SetRenderTarget(0, " + target + ") = S_OK"));
        EXPECT_TRUE(Traced("DrawPrimitiveUP(5, 2, data, 40) = S_OK"));
    }

    std::unique_ptr<MaskStateGuard> guard_;
};

TEST_F(MaskD3D9Test, An800x600MaskUses1024TexturesAndThePassDividesByTheirSize) {
    StartTrace();
    ASSERT_EQ(EnsureMaskLayer(1, 800, 600), 0);
    D3D9MASKOBJECTS& m = D3D9MaskObjects;
    const std::string image = ObjectId(m.ImageTexture);
    const std::string screen = ObjectId(m.ScreenTexture);
    EXPECT_EQ(Calls(), (std::vector<std::string>{
                           "CreateTexture(1024, 1024, 1, 0x200, A8R8G8B8, 0) = S_OK -> " + image,
                           image + " LockRect(0, null, 0x0) = S_OK",
                           image + " UnlockRect(0) = S_OK",
                           "CreateTexture(1024, 1024, 1, 0x1, A8R8G8B8, 0) = S_OK -> " + screen,
                           screen + " GetSurfaceLevel(0) = S_OK -> " + ObjectId(m.DrawingSurface),
                       }));
    EXPECT_EQ(m.TextureWidth, 1024);
    EXPECT_EQ(m.TextureHeight, 1024);
    D3D9MASKVERTEX strip[4];
    const VaVor::RECT rect{10, 20, 30, 40};
    Mask_D3D9_PassStrip(&rect, m.TextureWidth, m.TextureHeight, strip);
    const float xs[4] = {9.5f, 29.5f, 9.5f, 29.5f}, ys[4] = {19.5f, 19.5f, 39.5f, 39.5f};
    const float us[4] = {10 / 1024.0f, 30 / 1024.0f, 10 / 1024.0f, 30 / 1024.0f};
    const float vs[4] = {20 / 1024.0f, 20 / 1024.0f, 40 / 1024.0f, 40 / 1024.0f};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(strip[i].X, xs[i]);
        EXPECT_EQ(strip[i].Y, ys[i]);
        EXPECT_EQ(strip[i].Rhw, 1.0f);
        EXPECT_EQ(strip[i].Diffuse, 0xFFFFFFFFu);
        EXPECT_EQ(strip[i].U0, us[i]);
        EXPECT_EQ(strip[i].U1, us[i]);
        EXPECT_EQ(strip[i].V0, vs[i]);
        EXPECT_EQ(strip[i].V1, vs[i]);
    }
}

TEST_F(MaskD3D9Test, APrimitiveIsFramedByASurfaceCopyAndAStripBackOntoTheRealTarget) {
    ASSERT_EQ(EnsureMaskLayer(1, 640, 480), 0);
    MaskScreen.Created = 1;
    D3D9MASKOBJECTS& m = D3D9MaskObjects;
    const std::string mask = ObjectId(m.DrawingSurface);
    const std::string back = ObjectId(D3D9StartupState.BackBuffer);
    StartTrace();
    ASSERT_EQ(SetMaskLayerActive(1), 0);
    EXPECT_EQ(D3D9StateCache.RenderTargets[0], m.DrawingSurface);
    EXPECT_EQ(Calls().front(), "SetRenderTarget(0, " + mask + ") = S_OK");
    StartTrace();
    ASSERT_EQ(PrepareMaskBeforeDraw(10, 20, 30, 40), 0);
    EXPECT_EQ(Calls(), std::vector<std::string>{"StretchRect(" + back + ", (10, 20, 30, 40), " + mask +
                                                ", (10, 20, 30, 40), 0) = S_OK"});
    D3D9StateCache.ZEnable = 1;
    StartTrace();
    ASSERT_EQ(ApplyMaskAfterDraw(10, 20, 30, 40), 0);
    std::vector<std::string> calls;
    for (const std::string& line : Calls())
        if (line.find("GetDesc") == std::string::npos) calls.push_back(line);
    // The pass: the real target without depth and the fixed-function path; the blend set-up puts on
    // the device an alpha test passing mask value 0 (EQUAL; the reference 0 and the test's enable
    // are on the device already), the colour written as it is with the target's alpha kept, stage 0
    // the mask screen's colour and alpha, stage 1 the colour so far with the mask image's alpha, and
    // stage 2 ends the stages (disabled already); then the strip, and the mask screen bound again.
    const std::string screen = ObjectId(m.ScreenTexture), image = ObjectId(m.ImageTexture);
    EXPECT_EQ(calls, (std::vector<std::string>{
                         "SetRenderTarget(0, " + back + ") = S_OK",
                         "SetRenderState(7, 0x0) = S_OK",
                         "SetPixelShader(null) = S_OK",
                         "SetViewport(0, 0, 640, 480, 0, 1) = S_OK",
                         "SetRenderState(25, 0x3) = S_OK",
                         "SetRenderState(27, 0x1) = S_OK",
                         "SetRenderState(60, 0x0) = S_OK",
                         "SetRenderState(19, 0x2) = S_OK",
                         "SetRenderState(20, 0x1) = S_OK",
                         "SetRenderState(206, 0x1) = S_OK",
                         "SetRenderState(207, 0x1) = S_OK",
                         "SetRenderState(208, 0x2) = S_OK",
                         "SetTexture(0, " + screen + ") = S_OK",
                         "SetTexture(257, " + screen + ") = S_OK",
                         "SetTextureStageState(0, 4, 0x2) = S_OK",
                         "SetTextureStageState(0, 1, 0x2) = S_OK",
                         "SetTexture(1, " + image + ") = S_OK",
                         "SetTexture(258, " + image + ") = S_OK",
                         "SetTextureStageState(1, 4, 0x2) = S_OK",
                         "SetTextureStageState(1, 5, 0x2) = S_OK",
                         "SetTextureStageState(1, 1, 0x2) = S_OK",
                         "SetTextureStageState(1, 2, 0x1) = S_OK",
                         "SetTextureStageState(2, 28, 0x5) = S_OK",
                         "SetTextureStageState(2, 5, 0x2) = S_OK",
                         "SetTextureStageState(2, 2, 0x2) = S_OK",
                         "SetTexture(260, null) = S_OK",
                         "SetFVF(0x2c4) = S_OK",
                         "BeginScene() = S_OK",
                         "DrawPrimitiveUP(5, 2, data, 40) = S_OK",
                         "EndScene() = S_OK",
                         "BeginScene() = S_OK",
                         "SetRenderState(7, 0x1) = S_OK",
                         "SetRenderTarget(0, " + mask + ") = S_OK",
                         "EndScene() = S_OK",
                         "SetViewport(0, 0, 640, 480, 0, 1) = S_OK",
                     }));
    const D3D9UserBlendInfo& applied = D3D9StateCache.AppliedBlend;
    EXPECT_EQ(applied.AlphaTestEnable, 1);
    EXPECT_EQ(applied.AlphaRef, 0);
    EXPECT_EQ(applied.Stages[2].ColorOp, 1);
    EXPECT_EQ(applied.Stages[2].AlphaOp, 1);
    // The reverse rule changes only the alpha test: NOTEQUAL (the vertex-texture sampler past the
    // stages is unbound on every set-up).
    MaskScreen.Reverse = 1;
    ASSERT_EQ(PrepareMaskBeforeDraw(10, 20, 30, 40), 0);
    StartTrace();
    ASSERT_EQ(ApplyMaskAfterDraw(10, 20, 30, 40), 0);
    EXPECT_EQ(Picked(Calls(), {"SetRenderState(25", "SetTextureStageState", "SetTexture("}),
              (std::vector<std::string>{"SetRenderState(25, 0x6) = S_OK", "SetTexture(260, null) = S_OK"}));
    MaskScreen.Reverse = 0;
    // Not in use: the hooks make no call.
    ASSERT_EQ(SetMaskLayerActive(0), 0);
    EXPECT_EQ(D3D9StateCache.RenderTargets[0], D3D9StartupState.BackBuffer);
    StartTrace();
    PrepareMaskBeforeDraw(10, 20, 30, 40);
    ApplyMaskAfterDraw(10, 20, 30, 40);
    EXPECT_EQ(Calls(), std::vector<std::string>{});
}

// A shadow map as draw target is the real target like a graph: the copies around a primitive go
// from and to its surface, and switched off the mask gives the target back to it.
TEST_F(MaskD3D9Test, AShadowMapTargetIsTheRealTargetOfTheCopiesAndOfTheSwitch) {
    RegisterShaderHandleKinds();
    const int handle = AddResHandle(RESHANDLE_KIND_SHADOWMAP, 0, -1);
    SHADOWMAPREC* map = LookupShadowMap(handle, 1);
    ASSERT_NE(map, nullptr);
    map->Width = 64;
    map->Height = 64;
    map->BitDepth = 16;
    map->FloatFlag = 1;
    const Win32::D3DFORMAT format = D3D9TexFormatTable[43];
    D3D9TexFormatTable[43] = Win32::D3DFMT_R16F;
    ASSERT_EQ(Graphics_D3D9_CreateShadowMapTexture(map, 0), 0);
    D3D9TexFormatTable[43] = format;
    auto* const surface = static_cast<IDirect3DSurface9*>(map->PlatformObjects[1]);
    ASSERT_NE(surface, nullptr);
    ASSERT_EQ(EnsureMaskLayer(1, 640, 480), 0);
    MaskScreen.Created = 1;
    ASSERT_EQ(SetMaskLayerActive(1), 0);
    const DRAWTARGETSLOT screen = GraphSys.Targets[0];
    GraphSys.Targets[0] = DRAWTARGETSLOT{handle, 0, 0};
    ExpectTheCopiesGoThrough(surface);
    ASSERT_EQ(SetMaskLayerActive(0), 0);
    EXPECT_EQ(D3D9StateCache.RenderTargets[0], surface);
    GraphSys.Targets[0] = screen;
    ASSERT_EQ(SetMaskLayerActive(1), 0);
    DeleteResHandle(handle);
}

// While the mask is in use, setting the draw target binds the mask screen; a clear goes to the real
// target (only primitives pass through the mask) and the mask screen is bound again after it.
TEST_F(MaskD3D9Test, WhileInUseTheDrawTargetIsTheMaskScreenAndAClearGoesToTheRealTarget) {
    ASSERT_EQ(EnsureMaskLayer(1, 640, 480), 0);
    MaskScreen.Created = 1;
    ASSERT_EQ(SetMaskLayerActive(1), 0);
    IDirect3DSurface9* const mask = D3D9MaskObjects.DrawingSurface;
    IDirect3DSurface9* const real = D3D9StartupState.SubBackBufferSurface != nullptr
                                        ? D3D9StartupState.SubBackBufferSurface
                                        : D3D9StartupState.BackBuffer;
    ASSERT_EQ(Graphics_D3D9_SetDrawTarget(0, 0, 0, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(D3D9StateCache.RenderTargets[0], mask);
    StartTrace();
    const VaVor::RECT area{10, 20, 30, 40};
    ASSERT_EQ(Graphics_D3D9_ClearDrawTarget(&area), 0);
    EXPECT_EQ(Picked(Calls(), {"SetRenderTarget", "Clear"}),
              (std::vector<std::string>{"SetRenderTarget(0, " + ObjectId(real) + ") = S_OK",
                                        "Clear(1, data, 0x1, 0x0, 1, 0) = S_OK",
                                        "Clear(1, data, 0x2, 0x0, 1, 0) = S_OK",
                                        "SetRenderTarget(0, " + ObjectId(mask) + ") = S_OK"}));
    EXPECT_EQ(D3D9StateCache.RenderTargets[0], mask);
    // Out of use, the draw target is the real one again and a clear binds nothing.
    ASSERT_EQ(SetMaskLayerActive(0), 0);
    ASSERT_EQ(Graphics_D3D9_SetDrawTarget(0, 0, 0, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(D3D9StateCache.RenderTargets[0], real);
    StartTrace();
    ASSERT_EQ(Graphics_D3D9_ClearDrawTarget(&area), 0);
    EXPECT_EQ(Picked(Calls(), {"SetRenderTarget"}), std::vector<std::string>{});
}

// The pass's blend set-up evaluated as the fixed-function stages, the alpha test and the blend
// compute it, for a drawn texel over a target pixel, against the mask rule.
TEST_F(MaskD3D9Test, ThePassBlendLetsADrawnPixelThroughExactlyWhereTheMaskIsZero) {
    ASSERT_EQ(EnsureMaskLayer(1, 64, 64), 0);
    struct Pixel {
        int R, G, B, A;
    };
    const auto evaluate = [](const D3D9UserBlendInfo& blend, Pixel drawn, int mask, Pixel target,
                             bool* passed) {
        // Stage inputs: stage 0 samples the drawn screen, stage 1 the mask image (its alpha).
        Pixel current{0, 0, 0, 0};
        const Pixel texels[2] = {drawn, Pixel{0, 0, 0, mask}};
        for (int stage = 0; stage < blend.StageCount; ++stage) {
            const D3D9TextureStageEntry& e = blend.Stages[stage];
            if (e.ColorOp == 1) break; // disabled: the stages end here
            EXPECT_EQ(e.ColorOp, 2);
            EXPECT_EQ(e.AlphaOp, 2);
            EXPECT_EQ(e.TexCoordIndex, stage) << "each texture reads its own coordinates";
            const Pixel& texel = texels[stage];
            const Pixel colour = e.ColorArg1 == 2 ? texel : current;
            const int alpha = e.AlphaArg1 == 2 ? texel.A : current.A;
            current = Pixel{colour.R, colour.G, colour.B, alpha};
        }
        EXPECT_EQ(blend.AlphaTestEnable, 1);
        const int ref = blend.AlphaRef;
        *passed = blend.AlphaFunc == 3 ? current.A == ref : blend.AlphaFunc == 6 ? current.A != ref : false;
        if (!*passed) return target;
        const auto factor = [](int f, int source) { return f == 1 ? 0 : f == 2 ? 255 : source; };
        EXPECT_EQ(blend.BlendOp, 1);
        EXPECT_EQ(blend.BlendOpAlpha, 1);
        const auto mix = [&](int s, int d, int sf, int df) {
            return (s * factor(sf, -1) + d * factor(df, -1)) / 255;
        };
        return Pixel{mix(current.R, target.R, blend.SrcBlend, blend.DestBlend),
                     mix(current.G, target.G, blend.SrcBlend, blend.DestBlend),
                     mix(current.B, target.B, blend.SrcBlend, blend.DestBlend),
                     blend.SeparateAlphaBlendEnable
                         ? mix(current.A, target.A, blend.SrcBlendAlpha, blend.DestBlendAlpha)
                         : mix(current.A, target.A, blend.SrcBlend, blend.DestBlend)};
    };
    const Pixel drawn{200, 100, 50, 77}, target{1, 2, 3, 255};
    for (const int reverse : {0, 1})
        for (const int mask : {0, 1, 127, 128, 255}) {
            SCOPED_TRACE("reverse " + std::to_string(reverse) + " mask " + std::to_string(mask));
            D3D9UserBlendInfo blend{};
            Mask_D3D9_PassBlend(reverse, &blend);
            EXPECT_EQ(blend.Stages[0].Texture, static_cast<void*>(D3D9MaskObjects.ScreenTexture));
            EXPECT_EQ(blend.Stages[1].Texture, static_cast<void*>(D3D9MaskObjects.ImageTexture));
            bool passed = false;
            const Pixel out = evaluate(blend, drawn, mask, target, &passed);
            const bool through = (mask == 0) != (reverse != 0);
            EXPECT_EQ(passed, through);
            const Pixel want = through ? Pixel{200, 100, 50, 255} : target;
            EXPECT_EQ(out.R, want.R);
            EXPECT_EQ(out.G, want.G);
            EXPECT_EQ(out.B, want.B);
            EXPECT_EQ(out.A, want.A) << "the target keeps its alpha";
        }
}

TEST_F(MaskD3D9Test, StampsFillsAndAGrowWriteTheMaskIntoTheAlphaOfTheImage) {
    ASSERT_EQ(EnsureMaskLayer(1, 100, 50), 0);
    MaskScreen.Created = 1;
    ASSERT_EQ(SetMaskLayerActive(1), 0);
    D3D9MASKOBJECTS& m = D3D9MaskObjects;
    const auto alphaAt = [&](int x, int y) {
        Win32::D3DLOCKED_RECT locked{};
        D3D::Testing::SetTracing(false);
        EXPECT_EQ(m.ImageTexture->LockRect(0, &locked, nullptr, 0), Win32::D3D_OK);
        std::uint32_t pixel = 0;
        std::memcpy(&pixel, static_cast<std::uint8_t*>(locked.pBits) + y * locked.Pitch + x * 4, 4);
        m.ImageTexture->UnlockRect(0);
        return static_cast<int>(pixel >> 24);
    };
    // A stamp is written within the draw area only.
    GraphSys.DrawArea = VaVor::RECT{0, 0, 40, 50};
    SetMaskBytes(30, 4, 60, 6, 0x80);
    EXPECT_EQ(alphaAt(30, 4), 0x80);
    EXPECT_EQ(alphaAt(39, 5), 0x80);
    EXPECT_EQ(alphaAt(40, 5), 0);
    EXPECT_EQ(alphaAt(30, 6), 0);
    GraphSys.DrawArea = VaVor::RECT{0, 0, 640, 480};
    ASSERT_EQ(FillMaskLayer(1), 0);
    EXPECT_EQ(alphaAt(99, 49), 0xFF);
    EXPECT_EQ(alphaAt(100, 49), 0);
    // A draw target lower than the mask screen: a fill sets only its rows, in the bytes and the image.
    const int targetHeight = GraphSys.TargetHeight;
    GraphSys.TargetHeight = 20;
    ASSERT_EQ(FillMaskLayer(0), 0);
    GraphSys.TargetHeight = targetHeight;
    for (const int y : {0, 19, 20, 49})
        for (const int x : {0, 99}) {
            const int want = y < 20 ? 0 : 0xFF;
            EXPECT_EQ(MaskScreen.Bytes[y * MaskScreen.Pitch + x], want) << x << ", " << y;
            EXPECT_EQ(alphaAt(x, y), want) << x << ", " << y;
        }
    ASSERT_EQ(FillMaskLayer(1), 0);
    // A failed lock fails the update.
    D3D::Testing::ClearFaults();
    D3D::Testing::FailMethod("LockRect");
    const VaVor::RECT some{0, 0, 4, 4};
    EXPECT_EQ(MaskPlatformUpdateImage(&some), -1);
    D3D::Testing::ClearFaults();

    // A grow into 200 x 50 keeps the old mask (all of it, whatever the draw area) and moves the target.
    std::memset(MaskScreen.Bytes, 0, static_cast<std::size_t>(MaskScreen.Pitch) * MaskScreen.Height);
    SetMaskBytes(90, 40, 100, 50, 0x33);
    GraphSys.DrawArea = VaVor::RECT{0, 0, 20, 20};
    IDirect3DSurface9* const old = m.DrawingSurface;
    const std::string oldId = ObjectId(old);
    StartTrace();
    ASSERT_EQ(EnsureMaskLayer(1, 200, 50), 0);
    EXPECT_TRUE(Traced("CreateTexture(256, 64, 1, 0x200, A8R8G8B8, 0)"));
    EXPECT_TRUE(Traced("StretchRect(" + oldId + ", (0, 0, 100, 50), " + ObjectId(m.DrawingSurface) +
                       ", (0, 0, 100, 50), 0)"));
    EXPECT_TRUE(Traced(oldId + " Release() = 0"));
    EXPECT_EQ(D3D9StateCache.RenderTargets[0], m.DrawingSurface);
    EXPECT_EQ(m.StashSurface, nullptr);
    EXPECT_EQ(alphaAt(99, 49), 0x33);
    EXPECT_EQ(alphaAt(89, 49), 0);
    EXPECT_EQ(alphaAt(100, 49), 0);
}

// A graph drawn through a multisample surface: the copies around a primitive take and give back that
// surface, so that the resolve into its texture at the next target change keeps the masked drawing.
TEST_F(MaskD3D9Test, AGraphsMultisampleSurfaceIsTheRealTargetOfTheCopies) {
    GRAPHSETUPOPTIONS settings;
    CaptureGraphSetupOptions(&settings);
    settings.RenderTarget = 1;
    const int graph = CreateBlankGraph(&settings, 64, 48, 0, 0, 0, 0, 0);
    MemFree(settings.DivHandles);
    ASSERT_GE(graph, 0);
    const GRAPHTEXPIECE& piece = LookupGraph(graph, 0)->Image->Pieces[0];
    auto& objects = *static_cast<GRAPH_TEXTURE_D3D9*>(piece.PlatformSlot);
    ASSERT_EQ(D3D9Dev_CreateRenderTarget(piece.TextureWidth, piece.TextureHeight, Win32::D3DFMT_X8R8G8B8,
                                         Win32::D3DMULTISAMPLE_NONE, 0, Win32::FALSE, &objects.MSRenderTarget,
                                         nullptr),
              Win32::S_OK);
    ASSERT_EQ(EnsureMaskLayer(1, 640, 480), 0);
    MaskScreen.Created = 1;
    ASSERT_EQ(SetMaskLayerActive(1), 0);
    const DRAWTARGETSLOT screen = GraphSys.Targets[0];
    GraphSys.Targets[0] = DRAWTARGETSLOT{graph, 0, 0};
    ExpectTheCopiesGoThrough(objects.MSRenderTarget);
    GraphSys.Targets[0] = screen;
    ASSERT_EQ(SetMaskLayerActive(1), 0);
    DiscardGraph(graph);
}

// A lost device takes the mask's objects and bytes with it; the rebuild makes them again, empty,
// with the mask in use and its screen bound, and the next primitive is framed on the new objects.
TEST_F(MaskD3D9Test, AfterADeviceLossTheMaskIsMadeAgainEmptyAndInUse) {
    ASSERT_EQ(EnsureMaskLayer(1, 640, 480), 0);
    MaskScreen.Created = 1;
    ASSERT_EQ(SetMaskLayerActive(1), 0);
    SetMaskBytes(0, 0, 64, 64, 0xFF);
    D3D9MASKOBJECTS& m = D3D9MaskObjects;
    const std::string oldImage = ObjectId(m.ImageTexture), oldSurface = ObjectId(m.DrawingSurface);
    Graphics_D3D9_EndSceneIfOpen();
    D3D::Testing::LoseDevices9(false);
    CheckDeviceLostAndRestore();
    ASSERT_EQ(GraphicsApiKind, 1);
    EXPECT_EQ(MaskScreen.Created, 1);
    EXPECT_EQ(MaskScreen.InUse, 1);
    ASSERT_NE(MaskScreen.Bytes, nullptr);
    EXPECT_EQ(MaskScreen.Width, 640);
    EXPECT_EQ(MaskScreen.Bytes[0], 0);
    EXPECT_EQ(MaskScreen.Bytes[63 * MaskScreen.Pitch + 63], 0);
    ASSERT_NE(m.ImageTexture, nullptr);
    ASSERT_NE(m.DrawingSurface, nullptr);
    EXPECT_NE(ObjectId(m.ImageTexture), oldImage);
    EXPECT_NE(ObjectId(m.DrawingSurface), oldSurface);
    EXPECT_EQ(D3D9StateCache.RenderTargets[0], m.DrawingSurface);
    Win32::D3DLOCKED_RECT locked{};
    ASSERT_EQ(m.ImageTexture->LockRect(0, &locked, nullptr, 0), Win32::D3D_OK);
    std::uint32_t pixel = 1;
    std::memcpy(&pixel, locked.pBits, 4);
    m.ImageTexture->UnlockRect(0);
    EXPECT_EQ(pixel >> 24, 0u);
    StartTrace();
    ASSERT_EQ(PrepareMaskBeforeDraw(1, 2, 3, 4), 0);
    EXPECT_TRUE(Traced("StretchRect(" + ObjectId(Mask_D3D9_RealTarget()) + ", (1, 2, 3, 4), " +
                       ObjectId(m.DrawingSurface) + ", (1, 2, 3, 4), 0)"));
    ASSERT_EQ(ApplyMaskAfterDraw(1, 2, 3, 4), 0);
}

TEST_F(MaskD3D9Test, AFailedCreationLogsAndFailsAndTheReleaseTakesWhatWasMade) {
    const int live = D3D::Testing::LiveTotal();
    struct Case {
        int Occurrence;
        const char* Message;
    } const cases[] = {{1, "マスク用イメージテクスチャの作成に失敗しました"},
                       {2, "マスク用スクリーンテクスチャの作成に失敗しました"}};
    for (const Case& c : cases) {
        RestartLog();
        D3D::Testing::ClearFaults();
        D3D::Testing::FailMethod("CreateTexture", E_FAIL, c.Occurrence);
        EXPECT_EQ(EnsureMaskLayer(1, 64, 32), -1);
        D3D::Testing::ClearFaults();
        EXPECT_TRUE(Logged({c.Message})) << Log();
        EXPECT_EQ(DropMaskLayer(), 0);
        EXPECT_EQ(D3D::Testing::LiveTotal(), live);
    }
    const Win32::D3DFORMAT colour = D3D9StartupState.MaskColourFormat;
    RestartLog();
    D3D9StartupState.MaskColourFormat = Win32::D3DFMT_UNKNOWN;
    EXPECT_EQ(EnsureMaskLayer(1, 64, 32), -1);
    D3D9StartupState.MaskColourFormat = colour;
    DropMaskLayer();
    EXPECT_TRUE(Logged({"マスク描画用カラーバッファで使用できるテクスチャフォーマットがありませんでした"}))
        << Log();
    EXPECT_EQ(D3D::Testing::LiveTotal(), live);
}
} // namespace

namespace {

// ---- Pixels on the GL executor against the software renderer ----

using D3DOnGlTest::SceneHeight;
using D3DOnGlTest::SceneWidth;

// The mask screen made and switched on as the front end does it.
void CreateMaskScreen() {
    ASSERT_EQ(EnsureMaskLayer(1, SceneWidth, SceneHeight), 0);
    MaskScreen.Created = 1;
    ASSERT_EQ(SetMaskLayerActive(1), 0);
}

// A wipe (columns 0 to 199 open), a spotlight (a disc of radius 60 around (400, 240) open) and a
// band of mask value 1 inside the wipe (closed like any value but 0), over a closed mask.
void MakeMasks() {
    ASSERT_EQ(FillMaskLayer(1), 0);
    SetMaskBytes(0, 0, 200, SceneHeight, 0);
    // The disc row by row: each row's pixels of it in one update (the Direct3D 9 back end uploads
    // the whole mask image at each update).
    for (int y = 180; y <= 300; ++y) {
        const auto inside = [y](int x) { return (x - 400) * (x - 400) + (y - 240) * (y - 240) < 60 * 60; };
        int left = 340;
        while (left <= 460 && !inside(left)) ++left;
        int right = left;
        while (right <= 460 && inside(right)) ++right;
        if (left < right) SetMaskBytes(left, y, right, y + 1, 0);
    }
    SetMaskBytes(0, 400, 200, 410, 1);
}

// The scene, through the graphics core's drawing operations: a grey screen, then with the
// mask on an opaque box, a half-transparent box and a mask grown by a larger draw target
// request, then with the mask off a small green box.
void DrawMaskedScene() {
    ASSERT_EQ(PaintFilledBox(0, 0, SceneWidth, SceneHeight, 0x282828), 0);
    ASSERT_NO_FATAL_FAILURE(CreateMaskScreen());
    ASSERT_NO_FATAL_FAILURE(MakeMasks());
    ASSERT_EQ(PaintFilledBox(50, 50, 590, 430, 0xC86432), 0);
    ASSERT_EQ(ChooseBlendMode(1, 128), 0);
    ASSERT_EQ(PaintFilledBox(100, 200, 500, 300, 0x3366FF), 0);
    ASSERT_EQ(ChooseBlendMode(0, 255), 0);
    ASSERT_EQ(SetMaskLayerActive(0), 0);
    ASSERT_EQ(PaintFilledBox(600, 0, 640, 40, 0x00FF00), 0);
}

// The same scene drawn by the software renderer into a screen image of its own, through the
// front end's software mask path: 0xRRGGBB per pixel.
std::vector<std::uint32_t> DrawMaskedSceneInSoftware() {
    DropMaskLayer();
    MaskScreen = MASKSCREENSTATE{};
    MaskScreen.Initialized = 1;
    const std::vector<std::uint32_t> pixels =
        D3DOnGlTest::DrawInSoftware(&DrawMaskedScene, [] { DropMaskLayer(); });
    MaskScreen = MASKSCREENSTATE{};
    MaskScreen.Initialized = 1;
    return pixels;
}

// The scene as a back end drew it on GL, against pixels worked out by hand and against the software
// renderer's.
void ExpectTheMaskedScene(const std::vector<std::uint32_t>& gl) {
    constexpr int Width = SceneWidth, Height = SceneHeight;
    ASSERT_EQ(gl.size(), static_cast<std::size_t>(Width * Height));
    // Pixels worked out by hand: the box reaches the screen only through the wipe and the spotlight;
    // the band of mask value 1 keeps the screen; the box drawn without the mask is everywhere.
    const auto at = [&](int x, int y) { return gl[static_cast<std::size_t>(y) * Width + x]; };
    EXPECT_EQ(at(10, 10), 0x282828u);
    EXPECT_EQ(at(60, 60), 0xC86432u);
    EXPECT_EQ(at(199, 150), 0xC86432u);
    EXPECT_EQ(at(200, 150), 0x282828u);
    EXPECT_EQ(at(400, 190), 0xC86432u);
    EXPECT_EQ(at(400, 181), 0xC86432u);
    EXPECT_EQ(at(400, 179), 0x282828u);
    EXPECT_EQ(at(100, 405), 0x282828u);
    EXPECT_EQ(at(100, 420), 0xC86432u);
    EXPECT_EQ(at(620, 20), 0x00FF00u);
    EXPECT_EQ(at(589, 300), 0x282828u);

    const std::vector<std::uint32_t> soft = DrawMaskedSceneInSoftware();
    ASSERT_EQ(soft.size(), gl.size());
    // Opaque pixels exactly, the half-transparent box within 2 per channel.
    int differ = 0, beyond = 0;
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x) {
            const std::uint32_t a = gl[y * Width + x], b = soft[y * Width + x];
            if (a == b) continue;
            ++differ;
            const bool blended = x >= 100 && x < 500 && y >= 200 && y < 300;
            int most = 0;
            for (const int shift : {0, 8, 16})
                most = std::max(
                    most, std::abs(static_cast<int>(a >> shift & 255) - static_cast<int>(b >> shift & 255)));
            if (!blended || most > 2) {
                if (++beyond <= 5)
                    ADD_FAILURE() << "(" << x << ", " << y << ") " << std::hex << a << " against " << b;
            }
        }
    EXPECT_EQ(beyond, 0) << differ << " pixels differ";
    // The half-transparent box went through the mask too: mixed where open, absent where closed.
    EXPECT_NE(at(150, 250), 0xC86432u);
    EXPECT_NE(at(150, 250), 0x3366FFu);
    EXPECT_EQ(at(300, 250), 0x282828u);
}

// The reverse rule: the box drawn through the masks of MakeMasks reaches the screen only where the
// mask is not 0; then the pixels worked out by hand.
void DrawReverseMaskedBox() {
    ASSERT_EQ(PaintFilledBox(0, 0, SceneWidth, SceneHeight, 0x282828), 0);
    ASSERT_NO_FATAL_FAILURE(CreateMaskScreen());
    ASSERT_NO_FATAL_FAILURE(MakeMasks());
    MaskScreen.Reverse = 1;
    const int result = PaintFilledBox(50, 50, 590, 430, 0xC86432);
    MaskScreen.Reverse = 0;
    ASSERT_EQ(result, 0);
    ASSERT_EQ(SetMaskLayerActive(0), 0);
}

void ExpectTheReverseMaskedBox(const std::vector<std::uint32_t>& gl) {
    ASSERT_EQ(gl.size(), static_cast<std::size_t>(SceneWidth * SceneHeight));
    const auto at = [&](int x, int y) { return gl[static_cast<std::size_t>(y) * SceneWidth + x]; };
    struct Case {
        int X, Y;
        std::uint32_t Want;
    } const cases[] = {
        {10, 10, 0x282828u},   // outside the box
        {60, 60, 0x282828u},   // the wipe: mask 0
        {199, 150, 0x282828u}, // its last column
        {200, 150, 0xC86432u}, // closed by the mask
        {400, 240, 0x282828u}, // the spotlight: mask 0
        {400, 179, 0xC86432u}, // just outside it
        {100, 405, 0xC86432u}, // the band of mask value 1
        {589, 429, 0xC86432u}, // the box's last pixel
        {590, 300, 0x282828u}, // right of the box
    };
    for (const Case& c : cases) EXPECT_EQ(at(c.X, c.Y), c.Want) << c.X << ", " << c.Y;
}

class MaskD3D11GlTest : public MaskD3D11Test {
protected:
    static constexpr int Width = SceneWidth, Height = SceneHeight;
    MaskD3D11GlTest() { executor_ = D3D::ExecutorKind::Gl; }

    // The scene drawn on the GL executor: 0xRRGGBB per pixel.
    std::vector<std::uint32_t> DrawOnGl(void (*scene)() = &DrawMaskedScene) {
        Quietly([] { ASSERT_EQ(Graphics_D3D11_CreateSubBackBuffer(), 0); });
        // The 2D projection of the screen in place, full draw brightness, no depth.
        SetPixelProjection(Width, Height);
        GraphTransforms.Mode2D = 1;
        GraphSys.Draw.Depth2D = 0.0f;
        GraphSys.Draw.TintRed = GraphSys.Draw.TintGreen = GraphSys.Draw.TintBlue = 255;
        C.BatchDiffuse = 0xFFFFFFFFu;
        scene();
        Graphics_D3D11_FlushVertexBatch(-1, 0);
        std::vector<std::uint32_t> pixels;
        const std::vector<std::uint8_t> bytes = ReadTexture(D3D11SubBackBuffer.Texture, Width * 4, Height);
        for (std::size_t i = 0; i + 3 < bytes.size(); i += 4)
            pixels.push_back(std::uint32_t(bytes[i]) << 16 | std::uint32_t(bytes[i + 1]) << 8 | bytes[i + 2]);
        return pixels;
    }
};

TEST_F(MaskD3D11GlTest, AMaskedSceneDrawsTheSoftwareRenderersPixels) {
    ExpectTheMaskedScene(DrawOnGl());
}

TEST_F(MaskD3D11GlTest, TheReverseRuleDrawsWhereTheMaskIsNotZero) {
    ExpectTheReverseMaskedBox(DrawOnGl(&DrawReverseMaskedBox));
}

} // namespace

namespace {

// The Direct3D 9 back end on the GL executor with the mask state emptied for the test.
class MaskD3D9GlTest : public D3DOnGlTest::D3D9GlTest {
protected:
    void SetUp() override {
        D3D9GlTest::SetUp();
        if (!IsSkipped() && !HasFatalFailure()) guard_ = std::make_unique<MaskStateGuard>();
    }
    void TearDown() override {
        guard_.reset();
        D3D9GlTest::TearDown();
    }

    std::unique_ptr<MaskStateGuard> guard_;
};

TEST_F(MaskD3D9GlTest, AMaskedSceneDrawsTheSoftwareRenderersPixels) {
    DrawMaskedScene();
    ExpectTheMaskedScene(ScreenPixels());
}

TEST_F(MaskD3D9GlTest, TheReverseRuleDrawsWhereTheMaskIsNotZero) {
    DrawReverseMaskedBox();
    ExpectTheReverseMaskedBox(ScreenPixels());
}

} // namespace

namespace {

// ---- Direct3D 9 against Direct3D 11 on the same GL executor ----

// Shapes, blended boxes and images of a 16 x 12 picture with a transparent border, drawn opaque,
// with their alpha, stretched and half-transparent, through the graphics core's operations.
void DrawShapesAndImages() {
    ASSERT_EQ(PaintFilledBox(0, 0, SceneWidth, SceneHeight, 0x102030), 0);
    ASSERT_EQ(PaintBoxOutline(10, 20, 30, 40, 0xFFFFFF), 0);
    ASSERT_EQ(PaintLine(5, 100, 300, 100, 0xFFFF00, 1), 0);
    ASSERT_EQ(PaintLine(10, 110, 200, 180, 0x00FFFF, 1), 0);
    ASSERT_EQ(PaintCircle(100, 300, 3, 0xFF0000, 1, 1), 0);
    ASSERT_EQ(PaintCircle(160, 300, 40, 0x00FF00, 0, 1), 0);
    ASSERT_EQ(PaintOval(260, 300, 40, 20, 0x0000FF, 1, 1), 0);
    ASSERT_EQ(PaintTriangle(300, 20, 400, 120, 320, 140, 0xFF00FF, 1), 0);
    ASSERT_EQ(ChooseBlendMode(1, 128), 0);
    ASSERT_EQ(PaintFilledBox(350, 200, 500, 350, 0x3366FF), 0);
    ASSERT_EQ(ChooseBlendMode(2, 200), 0);
    ASSERT_EQ(PaintFilledBox(400, 300, 600, 400, 0x804020), 0);
    ASSERT_EQ(ChooseBlendMode(0, 255), 0);

    std::vector<std::uint32_t> texels(16 * 12);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 16; ++x) {
            const bool border = x == 0 || y == 0 || x == 15 || y == 11;
            texels[y * 16 + x] = (border ? 0u : 0xFF000000u) | static_cast<std::uint32_t>(x * 16) << 16 |
                                 static_cast<std::uint32_t>(y * 20) << 8 | 0x40u;
        }
    BASEIMAGE image{};
    SetArgb8ColorFormat(&image.ColorFormat);
    image.Width = 16;
    image.Height = 12;
    image.Pitch = 16 * 4;
    image.Pixels = texels.data();
    const int graph = MakeGraphFromBaseImage(&image, nullptr, 1, 0);
    ASSERT_GE(graph, 0);
    // Graphs are drawn only once the library runs.
    const int running = LibInitialized;
    LibInitialized = 1;
    EXPECT_EQ(PaintGraph(520, 20, graph, 1), 0);
    EXPECT_EQ(PaintGraph(520, 60, graph, 0), 0);
    EXPECT_EQ(PaintGraphStretched(520, 100, 584, 148, graph, 1), 0);
    EXPECT_EQ(ChooseBlendMode(1, 100), 0);
    EXPECT_EQ(PaintGraph(560, 200, graph, 1), 0);
    EXPECT_EQ(ChooseBlendMode(0, 255), 0);
    LibInitialized = running;
    DiscardGraph(graph);
}

using D3DOnGlTest::D3D9AgainstD3D11OnGlTest;

TEST_F(D3D9AgainstD3D11OnGlTest, ShapesBlendsAndImagesDrawTheSamePixels) {
    DrawShapesAndImages();
    const std::vector<std::uint32_t> nine = ScreenPixels();
    ASSERT_EQ(nine.size(), static_cast<std::size_t>(SceneWidth * SceneHeight));
    // Worked out by hand: the outline's corner, the inside of the filled circle and of the image.
    EXPECT_EQ(nine[20 * SceneWidth + 10], 0xFFFFFFu);
    EXPECT_EQ(nine[300 * SceneWidth + 100], 0xFF0000u);
    EXPECT_EQ(nine[(20 + 5) * SceneWidth + 520 + 4], 0x40u << 16 | 100u << 8 | 0x40u);
    const std::vector<std::uint32_t> eleven = DrawOnDirect3D11(&DrawShapesAndImages);
    ASSERT_EQ(eleven.size(), nine.size());
    // The same pixels, but on the slanted edges of the filled triangle: its corners are whole pixel
    // positions, which Direct3D 9 takes as pixel centres and Direct3D 11 as pixel corners, so there
    // the two cover pixels half a pixel apart (the axis-aligned edges of boxes cover the same pixels).
    int differ = 0, triangleEdge = 0;
    for (int y = 0; y < SceneHeight; ++y)
        for (int x = 0; x < SceneWidth; ++x) {
            const std::uint32_t a = nine[y * SceneWidth + x], b = eleven[y * SceneWidth + x];
            if (a == b) continue;
            const bool inTriangle = x >= 300 && x <= 400 && y >= 20 && y <= 140;
            if (inTriangle && std::min(a, b) == 0x102030u && std::max(a, b) == 0xFF00FFu) {
                ++triangleEdge;
                continue;
            }
            if (++differ <= 5)
                ADD_FAILURE() << "(" << x << ", " << y << ") " << std::hex << a << " against " << b;
        }
    EXPECT_EQ(differ, 0);
    // At most a pixel per row of each of the two slanted edges.
    EXPECT_LE(triangleEdge, 2 * 121);
}

} // namespace
