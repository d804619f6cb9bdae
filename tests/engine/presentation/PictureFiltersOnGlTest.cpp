// Pictures with image filters on both Direct3D back ends on the GL executor, against the software
// renderer running the same pictures: an image with every alpha level, filtered by each filter
// kind, gives the software filter's bytes in its filtered copy and the software renderer's pixels
// on the screen; and on Direct3D 9 a device lost before or after the filters were applied gives
// the frame of a device never lost.
#include "../../Library/Main/GraphSysTestSupport.h"
#include "../../Library/Main/Windows/D3DOnGlTestSupport.h"
#include "PictureTestSupport.h"

#include "VaMask.h"
#include "VaSoftImage.h"
#include "data/GameIni.h"
#include "frame/SceneHost.h"
#include "images/filters/GraphFilter.h"
#include "images/filters/GraphFilterPlatform.h"
#include "world/MaskScreens.h"
#include "world/RuntimeState.h"

#include "tests/TestSupport/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

using namespace VaVor;

namespace {

// One picture filter as the effect command gives it (kind 21 to 26, four parameters).
struct PICTUREFILTERCASE {
    const char* Name;
    std::int32_t Kind, P1, P2, P3, F;
};
const PICTUREFILTERCASE FilterCases[] = {
    {"HueOffset", 21, 140, 60, -40, 0}, {"HueAbsolute", 22, 200, -90, 30, 0}, {"Gauss", 23, 3, 0, 0, 0},
    {"Invert", 24, 0, 0, 0, 0},         {"Level", 26, 20, 230, 10, 240},
};
constexpr int FilterCaseCount = static_cast<int>(std::size(FilterCases));
constexpr int FilterImageSize = 32;
// Case i shows picture i + 1 over the dark upper half of the screen and picture i + 11 over the
// light lower half, at (PictureLeft(i), PictureTop) and ScreenHalf lower.
constexpr int PictureTop = 60, ScreenHalf = 240;
constexpr int PictureLeft(int i) {
    return 24 + 120 * i;
}
constexpr std::uint32_t DarkBand = 0x203048, LightBand = 0xE0D0B8;

// The image: every alpha level 0 to 255 four times, with colours that vary in all three channels.
std::uint32_t FilterImageTexel(int x, int y) {
    const std::uint32_t a = static_cast<std::uint32_t>(x + FilterImageSize * y) & 255u;
    const std::uint32_t r = static_cast<std::uint32_t>(x * 8 + y * 3) & 255u,
                        g = static_cast<std::uint32_t>(y * 8 + 40) & 255u,
                        b = static_cast<std::uint32_t>(x * y + 7 * x) & 255u;
    return a << 24 | r << 16 | g << 8 | b;
}

// What one run gives: the screen (0xRRGGBB per pixel) and each case's filtered copy (0xAARRGGBB).
struct FILTEREDRUN {
    std::vector<std::uint32_t> Screen;
    std::vector<std::vector<std::uint32_t>> Copies;
};
FILTEREDRUN LastFilteredRun;

void ShowFilterPictures() {
    g_PictureList.FreeImageCache(true);
    for (int i = 0; i < FilterCaseCount; ++i)
        for (const int n : {i + 1, i + 11})
            ShowPictureRange(n, n, "Picture/alpha.png", 1, 1, PictureLeft(i),
                             n > 10 ? PictureTop + ScreenHalf : PictureTop, 1, 255, 0, 0, 100, 100, 0, 0,
                             PictureNeutralColour, 0, false, false);
}

void ApplyPictureFilters() {
    for (int i = 0; i < FilterCaseCount; ++i) {
        const PICTUREFILTERCASE& c = FilterCases[i];
        for (const int n : {i + 1, i + 11}) ApplyPictureEffectRange(n, n, c.Kind, c.P1, c.P2, c.P3, c.F);
    }
}

void DrawFilterFrame() {
    ASSERT_EQ(PaintFilledBox(0, 0, D3DOnGlTest::SceneWidth, ScreenHalf, DarkBand), 0);
    ASSERT_EQ(PaintFilledBox(0, ScreenHalf, D3DOnGlTest::SceneWidth, D3DOnGlTest::SceneHeight, LightBand), 0);
    DrawPictureLayer(0);
}

void ReadFilteredCopies() {
    LastFilteredRun.Copies.clear();
    for (int i = 0; i < FilterCaseCount; ++i) {
        const Game_PictureEntry* picture = nullptr;
        for (const Game_PictureEntry& p : g_PictureList.Entries)
            if (p.Number == i + 1) picture = &p;
        LastFilteredRun.Copies.push_back(
            picture != nullptr && picture->FilteredImage != -1
                ? VaGraphicsTest::ReadGraphPixels(picture->FilteredImage, true).Pixels
                : std::vector<std::uint32_t>{});
    }
}

// The whole scene: the pictures shown and filtered, then one frame drawn.
void FilteredScene() {
    // The screen chosen as the draw target, with the transforms the graphics core gives it.
    ResetTransformsAndLights();
    ASSERT_EQ(SelectDrawTarget(DrawTargetBackScreen), 0);
    ShowFilterPictures();
    ApplyPictureFilters();
    ReadFilteredCopies();
    DrawFilterFrame();
}

// The largest difference of a channel of two pixels, alpha included.
int ChannelDifference(std::uint32_t a, std::uint32_t b) {
    int most = 0;
    for (int shift = 0; shift < 32; shift += 8)
        most =
            std::max(most, std::abs(static_cast<int>(a >> shift & 255) - static_cast<int>(b >> shift & 255)));
    return most;
}

class PictureFiltersOnGl : public D3DOnGlTest::D3D9AgainstD3D11OnGlTest {
protected:
    void SetUp() override {
        D3D9AgainstD3D11OnGlTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        started_ = true;
        if (!ResKindManagers[RESHANDLE_KIND_SHADER].Registered) {
            RegisterShaderHandleKinds();
            registeredShaders_ = true;
        }
        startedImages_ = StartBaseImageModule() == 0;
        ForgetFilterShaderHandles();
        std::memset(D3D9FilterWorkGraphs, 0xFF, sizeof D3D9FilterWorkGraphs);
        std::memset(D3D11FilterWorkGraphs, 0xFF, sizeof D3D11FilterWorkGraphs);
        savedLibInitialized_ = LibInitialized;
        LibInitialized = 1; // graphs are drawn only once the library runs
        // The mask module as the library's start leaves it, without a layer (a restore makes one).
        startedMasks_ = !MaskScreen.Initialized && InitMaskSystem() == 0;
        savedMaskScreen_ = MaskScreen;
        MaskScreen = MASKSCREENSTATE{};
        MaskScreen.Initialized = 1;
        savedMaskScreens_ = g_MaskScreens;
        g_MaskScreens = Game_MaskScreens(false);
        savedHook_ = GraphSys.RestoreHook;
        GraphSys.RestoreHook = &RestoreEngineGraphics;
        savedDataPath_ = g_DataPath;
        savedTicks_ = g_FrameTicks;
        savedScale_ = g_WindowScale;
        savedWidth_ = g_ScreenWidth;
        savedHeight_ = g_ScreenHeight;
        savedSoftMode_ = g_GameIniSettings.SoftModeFlag;
        savedGrab_ = g_RuntimeState.GrabScreen;
        savedHeld_ = g_RuntimeState.HeldScreen;
        std::filesystem::create_directories(folder_ / "Picture");
        ASSERT_TRUE(PictureTest::WriteArgbPng((folder_ / "Picture/alpha.png").string(), FilterImageSize,
                                              FilterImageSize, &FilterImageTexel));
        g_DataPath = temp_.Slashed();
        g_FrameTicks = 1;
        g_WindowScale = 1;
        g_ScreenWidth = D3DOnGlTest::SceneWidth;
        g_ScreenHeight = D3DOnGlTest::SceneHeight;
        g_GameIniSettings.SoftModeFlag = 0;
        g_PictureList.FreeImageCache(true);
    }
    void TearDown() override {
        if (started_) {
            g_PictureList.FreeImageCache(true);
            DeleteAllGraphs();
            DeleteFilterShaders();
            if (registeredShaders_)
                for (int kind :
                     {RESHANDLE_KIND_SHADOWMAP, RESHANDLE_KIND_VERTEXBUFFER, RESHANDLE_KIND_INDEXBUFFER,
                      RESHANDLE_KIND_SHADER, RESHANDLE_KIND_SHADERCONSTANTBUFFER})
                    UnregisterResKind(kind);
            if (startedImages_) StopBaseImageModule();
            DropMaskLayer();
            DeleteAllMasks();
            if (startedMasks_) TerminateMaskSystem();
            MaskScreen = savedMaskScreen_;
            g_MaskScreens = savedMaskScreens_;
            LibInitialized = savedLibInitialized_;
            GraphSys.RestoreHook = savedHook_;
            g_DataPath = savedDataPath_;
            g_FrameTicks = savedTicks_;
            g_WindowScale = savedScale_;
            g_ScreenWidth = savedWidth_;
            g_ScreenHeight = savedHeight_;
            g_GameIniSettings.SoftModeFlag = savedSoftMode_;
            g_RuntimeState.GrabScreen = savedGrab_;
            g_RuntimeState.HeldScreen = savedHeld_;
        }
        D3D9AgainstD3D11OnGlTest::TearDown();
    }

    // The scene run by the software renderer into a screen image of its own, the filters by the
    // software filters (no device: the pictures filter private reloads of their image).
    static FILTEREDRUN InSoftware() {
        FILTEREDRUN run;
        run.Screen = D3DOnGlTest::DrawInSoftware(
            [&run] {
                GraphSys.ShadersUsable = 0;
                FilteredScene();
                run.Copies = LastFilteredRun.Copies;
            },
            [] {
                g_PictureList.FreeImageCache(true);
                DeleteAllGraphs();
            });
        return run;
    }

    // The scene on the running Direct3D 9 device.
    FILTEREDRUN OnDirect3D9() {
        FilteredScene();
        FILTEREDRUN run = LastFilteredRun;
        run.Screen = ScreenPixels();
        return run;
    }

    // The filter shaders made on the device in use (their handles outlive a device).
    static void DeleteFilterShaders() {
        for (std::int32_t handle : FilterShaderHandles)
            if (handle > 0 && LookupShader(handle, 1) != nullptr) DeleteResHandle(handle);
        ForgetFilterShaderHandles();
    }

    // The scene on Direct3D 11 (the Direct3D 9 device ends first, with its filter shaders).
    FILTEREDRUN OnDirect3D11() {
        DeleteFilterShaders();
        FILTEREDRUN run;
        run.Screen = DrawOnDirect3D11(&FilteredScene);
        run.Copies = LastFilteredRun.Copies;
        return run;
    }

    // Each case's filtered copy against the software filter's, byte for byte, alpha included.
    static void ExpectCopiesMatch(const FILTEREDRUN& gpu, const FILTEREDRUN& soft, const char* backEnd) {
        ASSERT_EQ(gpu.Copies.size(), soft.Copies.size());
        for (int i = 0; i < FilterCaseCount; ++i) {
            SCOPED_TRACE(std::string(backEnd) + " " + FilterCases[i].Name + " filtered copy");
            const std::vector<std::uint32_t>& a = gpu.Copies[i];
            const std::vector<std::uint32_t>& b = soft.Copies[i];
            ASSERT_EQ(a.size(), b.size());
            ASSERT_EQ(b.size(), static_cast<std::size_t>(FilterImageSize * FilterImageSize));
            int differing = 0, worst = 0;
            for (std::size_t k = 0; k < a.size(); ++k) {
                const int d = ChannelDifference(a[k], b[k]);
                differing += d > 0 ? 1 : 0;
                worst = std::max(worst, d);
            }
            EXPECT_EQ(differing, 0) << "texels differ, by up to " << worst;
        }
    }

    // Each case's two pictures on the screen against the software renderer's, within 2 per channel
    // (the blending of a device rounds otherwise).
    static void ExpectScreensMatch(const FILTEREDRUN& gpu, const FILTEREDRUN& soft, const char* backEnd) {
        constexpr int Width = D3DOnGlTest::SceneWidth;
        ASSERT_EQ(gpu.Screen.size(), soft.Screen.size());
        ASSERT_EQ(soft.Screen.size(), static_cast<std::size_t>(Width * D3DOnGlTest::SceneHeight));
        for (int i = 0; i < FilterCaseCount; ++i) {
            SCOPED_TRACE(std::string(backEnd) + " " + FilterCases[i].Name + " on the screen");
            int within = 0, worst = 0, count = 0;
            for (const int top : {PictureTop, PictureTop + ScreenHalf})
                for (int y = top; y < top + FilterImageSize; ++y)
                    for (int x = PictureLeft(i); x < PictureLeft(i) + FilterImageSize; ++x) {
                        const std::size_t k = static_cast<std::size_t>(y) * Width + x;
                        const int d = ChannelDifference(gpu.Screen[k], soft.Screen[k]);
                        within += d <= 2 ? 1 : 0;
                        worst = std::max(worst, d);
                        ++count;
                    }
            EXPECT_LE(worst, 2) << within << " of " << count << " within 2";
        }
    }

    bool started_ = false;
    bool registeredShaders_ = false;
    bool startedImages_ = false;
    bool startedMasks_ = false;
    MASKSCREENSTATE savedMaskScreen_{};
    Game_MaskScreens savedMaskScreens_{false};
    int savedLibInitialized_ = 0;
    GraphRestoreHook savedHook_ = nullptr;
    const TestSupport::TempFolder temp_{"zolk-picture-filters"};
    const std::filesystem::path& folder_ = temp_.Path();
    std::string savedDataPath_;
    int savedTicks_ = 1, savedScale_ = 1, savedWidth_ = 640, savedHeight_ = 480, savedSoftMode_ = 0;
    std::int32_t savedGrab_ = -1, savedHeld_ = -1;
};

TEST_F(PictureFiltersOnGl, FilteredCopiesAndScreensOfBothBackEndsAreTheSoftwareRenderers) {
    const FILTEREDRUN soft = InSoftware();
    // The software run itself, by hand for the inverted picture: its copy is the image with each colour
    // channel c turned into 255 - c and every alpha kept; on the screen an opaque texel shows that
    // colour and a transparent one the background.
    ASSERT_EQ(soft.Copies.size(), static_cast<std::size_t>(FilterCaseCount));
    const int invert = 3;
    ASSERT_EQ(FilterCases[invert].Kind, 24);
    ASSERT_EQ(soft.Copies[invert].size(), static_cast<std::size_t>(FilterImageSize * FilterImageSize));
    for (int y = 0; y < FilterImageSize; ++y)
        for (int x = 0; x < FilterImageSize; ++x)
            ASSERT_EQ(soft.Copies[invert][static_cast<std::size_t>(y) * FilterImageSize + x],
                      FilterImageTexel(x, y) ^ 0xFFFFFFu)
                << x << ", " << y;
    const auto screenAt = [&](int x, int y) {
        return soft.Screen[static_cast<std::size_t>(y) * D3DOnGlTest::SceneWidth + x];
    };
    // Texel (31, 7) has alpha 255, texel (0, 0) alpha 0.
    EXPECT_EQ(screenAt(PictureLeft(invert) + 31, PictureTop + 7),
              (FilterImageTexel(31, 7) ^ 0xFFFFFFu) & 0xFFFFFFu);
    EXPECT_EQ(screenAt(PictureLeft(invert), PictureTop), DarkBand);
    EXPECT_EQ(screenAt(PictureLeft(invert), PictureTop + ScreenHalf), LightBand);

    const FILTEREDRUN d3d9 = OnDirect3D9();
    ExpectCopiesMatch(d3d9, soft, "Direct3D9");
    ExpectScreensMatch(d3d9, soft, "Direct3D9");
    const FILTEREDRUN d3d11 = OnDirect3D11();
    ExpectCopiesMatch(d3d11, soft, "Direct3D11");
    ExpectScreensMatch(d3d11, soft, "Direct3D11");
}

// A device lost before the filters were applied, or after, and restored (what the window code does
// when the window comes back): the same frame as on a device never lost.
TEST_F(PictureFiltersOnGl, ADirect3D9DeviceLostBeforeOrAfterTheFiltersDrawsTheFrameOfOneNeverLost) {
    FilteredScene();
    const std::vector<std::uint32_t> kept = ScreenPixels();
    for (const bool afterFilters : {false, true}) {
        SCOPED_TRACE(afterFilters ? "lost after the filters" : "lost before the filters");
        const auto loseAndComeBack = [] {
            Win32::D3D::Testing::LoseDevices9(false);
            CheckDeviceLostAndRestore();
            ASSERT_EQ(GraphicsApiKind, 1) << "the device was not made again";
        };
        ResetTransformsAndLights();
        ASSERT_EQ(SelectDrawTarget(DrawTargetBackScreen), 0);
        ShowFilterPictures();
        if (!afterFilters) {
            ASSERT_NO_FATAL_FAILURE(loseAndComeBack());
        }
        ApplyPictureFilters();
        if (afterFilters) {
            ASSERT_NO_FATAL_FAILURE(loseAndComeBack());
        }
        DrawFilterFrame();
        const std::vector<std::uint32_t> frame = ScreenPixels();
        ASSERT_EQ(frame.size(), kept.size());
        int differing = 0;
        for (std::size_t k = 0; k < frame.size(); ++k) differing += frame[k] != kept[k] ? 1 : 0;
        EXPECT_EQ(differing, 0) << "pixels that differ from the frame of a device never lost";
    }
}

} // namespace
