// The mask screen on the Direct3D back ends: the calls each mask operation makes
// on the recording device (creation, a grow, the copies around a primitive, fills
// and stamps, failed creations, release), and on the GL executor the pixels of
// masked drawing on Direct3D 11 against the software renderer's mask path.
#include "D3D11PipelineTestSupport.h"
#include "D3D9BackEndTestSupport.h"

#include "VaMask.h"
#include "VaMaskPlatform.h"
#include "VaMemory.h"
#include "Windows/VaGraphicsD3D11Shaders.h"
#include "Windows/VaMaskD3D.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace VaVor {
int RegisterGraphKind();
}

using namespace VaVor;
using namespace Win32;

namespace {

using D3D11Test::C;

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
        if (!ResKindManagers[RESHANDLE_KIND_GRAPH].Registered) RegisterGraphKind();
        WindowState.RunWhileInactive = 1;
        GraphSys.Initialized = 1;
        GraphSys.HardwareReady = 1;
        GraphSys.Targets[0] = DRAWTARGETSLOT{DrawTargetBackScreen, 0, 0};
        for (int slot = 1; slot < 8; ++slot) GraphSys.Targets[slot] = DRAWTARGETSLOT{-1, 0, 0};
        GraphSys.TargetWidth = 640;
        GraphSys.TargetHeight = 480;
        GraphSys.DrawArea = VaVor::RECT{0, 0, 640, 480};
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
        if (!ResKindManagers[RESHANDLE_KIND_GRAPH].Registered) RegisterGraphKind();
        WindowState.RunWhileInactive = 1;
        GraphSys.Initialized = 1;
        GraphSys.HardwareReady = 1;
        GraphSys.Targets[0] = DRAWTARGETSLOT{DrawTargetBackScreen, 0, 0};
        for (int slot = 1; slot < 8; ++slot) GraphSys.Targets[slot] = DRAWTARGETSLOT{-1, 0, 0};
        GraphSys.TargetWidth = 640;
        GraphSys.TargetHeight = 480;
        GraphSys.DrawArea = VaVor::RECT{0, 0, 640, 480};
        guard_ = std::make_unique<MaskStateGuard>();
    }
    void TearDown() override {
        Win32::D3D::Testing::SetTracing(false);
        guard_.reset();
        StartedDeviceTest::TearDown();
    }
    std::unique_ptr<MaskStateGuard> guard_;
};

TEST_F(MaskD3D9Test, DumpTraces) {
    StartTrace();
    ASSERT_EQ(EnsureMaskLayer(1, 800, 600), 0);
    for (const std::string& line : Calls()) std::cout << "CREATE " << line << "\n";
    MaskScreen.Created = 1;
    StartTrace();
    ASSERT_EQ(SetMaskLayerActive(1), 0);
    for (const std::string& line : Calls()) std::cout << "ACTIVE " << line << "\n";
    StartTrace();
    ASSERT_EQ(PrepareMaskBeforeDraw(10, 20, 30, 40), 0);
    for (const std::string& line : Calls()) std::cout << "BEFORE " << line << "\n";
    StartTrace();
    ASSERT_EQ(ApplyMaskAfterDraw(10, 20, 30, 40), 0);
    for (const std::string& line : Calls()) std::cout << "AFTER " << line << "\n";
    StartTrace();
    ASSERT_EQ(EnsureMaskLayer(1, 1100, 600), 0);
    for (const std::string& line : Calls()) std::cout << "GROW " << line << "\n";
    StartTrace();
    ASSERT_EQ(FillMaskLayer(1), 0);
    for (const std::string& line : Calls()) std::cout << "FILL " << line << "\n";
    StartTrace();
    SetMaskBytes(3, 4, 10, 6, 7);
    for (const std::string& line : Calls()) std::cout << "STAMP " << line << "\n";
    StartTrace();
    ASSERT_EQ(DropMaskLayer(), 0);
    for (const std::string& line : Calls()) std::cout << "DROP " << line << "\n";
}
} // namespace
