// Test support for drawing through the graphics core on the GL executor: the 640 x 480 screen as
// the core's draw target, the Direct3D 9 back end started on GL with its screen read back, and the
// same scene drawn again by the Direct3D 11 back end on the same executor.
#pragma once

#include "../GraphSysTestSupport.h"
#include "D3D11PipelineTestSupport.h"
#include "D3D9BackEndTestSupport.h"

#include "VaFont.h"
#include "VaGraphics.h"
#include "VaModel.h"
#include "VaModelMesh.h"
#include "VaSoftImage.h"
#include "Windows/VaSystemWin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace VaVor {
int RegisterGraphKind();
}

namespace D3DOnGlTest {

constexpr int SceneWidth = 640, SceneHeight = 480;

using D3D11Test::HardwareScreenTarget;

// A 3D scene's camera: transforms and lights reset, a perspective for the screen (near 0.1, far 100)
// and the eye 4 units in front of the origin, looking at it.
inline void LookAtTheOriginFromFourUnits() {
    using namespace VaVor;
    ResetTransformsAndLights();
    ResetViewForTarget();
    GraphTransforms.NearZ = 0.1;
    GraphTransforms.FarZ = 100.0;
    RebuildProjection();
    const VEC3D eye{0.0, 0.0, -4.0}, target{0.0, 0.0, 0.0}, up{0.0, 1.0, 0.0};
    PlaceCameraD(&eye, &target, &up);
}

// After a model scene's draw: what is pending drawn, the models, their bases and the model system
// ended, and the lights deleted (lights are sent to a device once: the next back end starts from
// new ones).
inline void EndModelScene() {
    using namespace VaVor;
    FlushPendingDraws();
    DeleteAllModelHandles();
    DeleteAllModelBaseHandles();
    ShutdownModelSystem();
    DeleteAllLights();
    DeleteDefaultLight();
}

// A scene drawn by the software renderer through the graphics core's operations into a 640 x 480
// screen image of its own: 0xRRGGBB per pixel. `beforeRelease` runs after the pixels are read, while
// the software renderer still draws; the graphics core's state is put back afterwards.
inline std::vector<std::uint32_t> DrawInSoftware(const std::function<void()>& scene,
                                                 const std::function<void()>& beforeRelease = nullptr) {
    using namespace VaVor;
    std::vector<std::uint32_t> pixels;
    const GRAPHSYS savedGraphSys = GraphSys;
    const MEMIMG_DRAWSTATE savedState = MemImgDrawState;
    const int savedApi = GraphicsApiKind;
    GraphicsApiKind = 0;
    GraphSys.HardwareReady = 0;
    MemImgBuildTables();
    MemImgSetDefaultColorType(1);
    GraphSys.ScreenImage = MEMIMG{};
    if (MemImgCreate(&GraphSys.ScreenImage, SceneWidth, SceneHeight, -1) == 0) {
        GraphSys.TargetImage = &GraphSys.ScreenImage;
        MemImgSetDrawArea(&GraphSys.DrawArea);
        MemImgSetBlendMode(0, 255);
        MemImgSetDrawBright(0xFFFFFF);
        scene();
        const MEMIMG& image = GraphSys.ScreenImage;
        const COLORFORMAT& f = *image.Store->ColorFormat;
        // Each channel's mask and shift, found once: the loop below runs for every pixel of the scene.
        const auto lowestBit = [](std::uint32_t mask) {
            int shift = 0;
            while (mask != 0 && ((mask >> shift) & 1u) == 0) ++shift;
            return shift;
        };
        const std::uint32_t redMask = f.RedMask, greenMask = f.GreenMask, blueMask = f.BlueMask;
        const int redShift = lowestBit(redMask), greenShift = lowestBit(greenMask),
                  blueShift = lowestBit(blueMask);
        pixels.resize(static_cast<std::size_t>(SceneWidth) * SceneHeight);
        std::uint32_t* out = pixels.data();
        for (int y = 0; y < SceneHeight; ++y) {
            const std::uint8_t* row = image.Pixels + static_cast<std::ptrdiff_t>(y) * image.Store->Pitch;
            for (int x = 0; x < SceneWidth; ++x) {
                std::uint32_t p = 0;
                std::memcpy(&p, row + x * 4, 4);
                *out++ = ((p & redMask) >> redShift) << 16 | ((p & greenMask) >> greenShift) << 8 |
                         (p & blueMask) >> blueShift;
            }
        }
    }
    if (beforeRelease) beforeRelease();
    MemImgRelease(&GraphSys.ScreenImage);
    VaVorTest::RestoreGraphSys(savedGraphSys);
    MemImgDrawState = savedState;
    GraphicsApiKind = savedApi;
    return pixels;
}

// The work images through which the software renderer draws blended and anti-aliased text (the
// graphics core makes them at start-up), made for a scene drawn in software when they are missing;
// true when they were made here.
inline bool MakeTextWorkImages() {
    using namespace VaVor;
    if (MemImgIsValid(&GraphSys.FontWorkImage)) return false;
    for (MEMIMG* work : {&GraphSys.FontWorkImage, &GraphSys.FontWorkAlphaImage})
        MemImgSetup(work, SceneWidth, SceneHeight, -1, 0, MemImgColorX8R8G8B8, 0,
                    work == &GraphSys.FontWorkAlphaImage ? 1 : 0, 0, nullptr);
    return true;
}
inline void ReleaseTextWorkImages() {
    using namespace VaVor;
    MemImgRelease(&GraphSys.FontWorkImage);
    MemImgRelease(&GraphSys.FontWorkAlphaImage);
}

// The Direct3D 9 back end started on the GL executor, drawing the graphics core's 640 x 480 screen;
// the graphics core's transforms are put back after each test.
class D3D9GlTest : public D3D9Test::BackEndTest {
protected:
    void SetUp() override {
        using namespace VaVor;
        using namespace Win32;
        BackEndTest::SetUp();
        if (HasFatalFailure()) return;
        savedTransforms_ = GraphTransforms;
        D3D::Testing::SelectExecutor(D3D::ExecutorKind::Gl);
        // Without the GL stack (tools/install-deps.sh installs it) there is nothing to run on.
        if (D3D::ActiveExecutor() == nullptr)
            GTEST_SKIP() << "no OpenGL 3.3 context with clip control: " << D3D::Gl::ContextFailure();
        D3D::Gl::SetMessageHook(&FailOnGlError);
        D3D::Gl::Testing::EndContextAtExit();
        hooked_ = true;
        StartDevice();
        if (HasFatalFailure()) return;
        HardwareScreenTarget();
        // The graphics core's defaults after ResetDrawSettings, at full draw brightness.
        D3D11Test::ResetCoreDrawSettings();
        GraphSys.Draw.TintRed = GraphSys.Draw.TintGreen = GraphSys.Draw.TintBlue = 255;
        GraphSys.DrawStateChanged = 1;
    }
    void TearDown() override {
        using namespace VaVor;
        using namespace Win32;
        if (hooked_) {
            if (GraphicsApiRefs.D3D9Device != nullptr) Graphics_D3D9_TerminatePlatform();
            D3D::Gl::SetMessageHook(nullptr);
        }
        GraphTransforms = savedTransforms_;
        BackEndTest::TearDown();
    }
    static void FailOnGlError(const std::string& message) { ADD_FAILURE() << "GL error: " << message; }

    // The screen the back end draws, as 0xRRGGBB per pixel.
    static std::vector<std::uint32_t> ScreenPixels() {
        return D3D9Test::ScreenPixels(SceneWidth, SceneHeight);
    }

    VaVor::GRAPHTRANSFORMS savedTransforms_{};
    bool hooked_ = false;
};

// Of the pixels of a box (right and bottom exclusive, cut to the screen) of two 640 x 480 pictures,
// the share whose channels all lie within the tolerance of each other, and the largest channel
// difference.
struct Agreement {
    double Share = 0.0;
    int Worst = 0;
};
inline Agreement Agree(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b, int left,
                       int top, int right, int bottom, int tolerance = 2) {
    Agreement result;
    if (a.size() != b.size() || a.size() != static_cast<std::size_t>(SceneWidth * SceneHeight)) {
        ADD_FAILURE() << "pictures of " << a.size() << " and " << b.size() << " pixels";
        return result;
    }
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min(right, SceneWidth);
    bottom = std::min(bottom, SceneHeight);
    int within = 0, all = 0;
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x) {
            const std::uint32_t p = a[static_cast<std::size_t>(y) * SceneWidth + x],
                                q = b[static_cast<std::size_t>(y) * SceneWidth + x];
            int most = 0;
            for (const int shift : {0, 8, 16})
                most = std::max(
                    most, std::abs(static_cast<int>(p >> shift & 255) - static_cast<int>(q >> shift & 255)));
            result.Worst = std::max(result.Worst, most);
            within += most <= tolerance ? 1 : 0;
            ++all;
        }
    result.Share = all > 0 ? static_cast<double>(within) / all : 0.0;
    return result;
}

class D3D9AgainstD3D11OnGlTest : public D3D9GlTest {
protected:
    // The scene drawn by the Direct3D 11 back end on the same executor, started after the Direct3D 9
    // one has ended: 0xRRGGBB per pixel. `beforeRelease` runs after the pixels are read, before the
    // graphs are deleted and the back end ends.
    static std::vector<std::uint32_t> DrawOnDirect3D11(void (*scene)(), void (*beforeRelease)() = nullptr) {
        using namespace VaVor;
        using namespace Win32;
        std::vector<std::uint32_t> pixels;
        DeleteAllGraphs();
        Graphics_D3D9_TerminatePlatform();
        GraphicsApiKind = 2;
        D3D::Testing::SetTracing(false);
        EXPECT_EQ(Graphics_D3D11_PlatformStage0(), 0);
        EXPECT_EQ(Graphics_D3D11_StateCache_SetupBase(), 0);
        EXPECT_EQ(Graphics_D3D11_CreateSubBackBuffer(), 0);
        if (GraphicsApiRefs.D3D11Device != nullptr && D3D11SubBackBuffer.Texture != nullptr) {
            // The 2D projection of the screen in place as the graphics core keeps it (an identity 2D
            // projection after the inverse of the draw area's viewport, so that a clip area drawn
            // through moves both), full draw brightness, no depth.
            SetIdentityMatrix(&GraphTransforms.Projection2DF);
            GraphTransforms.Mode2D = 1;
            EXPECT_EQ(SetClipArea(0, 0, SceneWidth, SceneHeight), 0);
            GraphSys.Draw.Depth2D = 0.0f;
            D3D11Cache.BatchDiffuse = 0xFFFFFFFFu;
            scene();
            Graphics_D3D11_FlushVertexBatch(-1, 0);
            const std::vector<std::uint8_t> bytes =
                D3DTest::ReadTexture(GraphicsApiRefs.D3D11Device, GraphicsApiRefs.D3D11Context,
                                     D3D11SubBackBuffer.Texture, SceneWidth * 4, SceneHeight);
            for (std::size_t i = 0; i + 3 < bytes.size(); i += 4)
                pixels.push_back(std::uint32_t(bytes[i]) << 16 | std::uint32_t(bytes[i + 1]) << 8 |
                                 bytes[i + 2]);
        }
        if (beforeRelease != nullptr) beforeRelease();
        DeleteAllGraphs();
        Graphics_D3D11_TerminatePlatform();
        GraphTransforms = GRAPHTRANSFORMS{};
        GraphicsApiKind = 1;
        return pixels;
    }
};

// The fonts of a test: the tests' face registered, and the library's font system while it runs in
// this process (the back-end fixture sets it aside), else one started for the test.
class TestFontSystem {
public:
    TestFontSystem() {
        using namespace VaVor;
        EXPECT_EQ(Win32::AddFontResourceExW(Face().c_str(), Win32::FR_PRIVATE, nullptr), 1);
        aside_ = FontSys.Initialized;
        if (ResKindManagers[RESHANDLE_KIND_FONT].Registered)
            FontSys.Initialized = 1;
        else
            started_ = InitFontSystem() == 0;
    }
    ~TestFontSystem() {
        using namespace VaVor;
        if (started_) TerminateFontSystem();
        FontSys.Initialized = aside_;
        Win32::RemoveFontResourceExW(Face().c_str(), Win32::FR_PRIVATE, nullptr);
    }
    TestFontSystem(const TestFontSystem&) = delete;
    TestFontSystem& operator=(const TestFontSystem&) = delete;

private:
    static std::u16string Face() {
        const std::string path = std::string(ZOLK_SOURCE_DIR) + "/tests/fixtures/fonts/ZolkTestSans.ttf";
        return std::u16string(path.begin(), path.end());
    }
    int aside_ = 0;
    bool started_ = false;
};

} // namespace D3DOnGlTest
