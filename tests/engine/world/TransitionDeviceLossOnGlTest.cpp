// A transition through an image on Direct3D 9 over GL whose device is lost while it runs and made
// again, the restore hook doing for the transition what the engine's does (the work screens made
// again, the transition image loaded again): the transition goes on from the grabbed screen through
// its pattern, in the frame of a device never lost.
#include "../../Library/Main/VaGraphicsTestSupport.h"
#include "../../Library/Main/Windows/D3DOnGlTestSupport.h"

#include "frame/PlayerStartup.h"
#include "world/RuntimeState.h"

#include "tests/TestSupport/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace VaVor;

namespace LostTransition {

constexpr int Width = D3DOnGlTest::SceneWidth, Height = D3DOnGlTest::SceneHeight;

// The pattern: a diagonal ramp over blocks of 16 that alternate by half the range.
std::uint32_t PatternTexel(int x, int y) {
    const std::uint32_t v = static_cast<std::uint32_t>((x + y) * 127 / (Width + Height - 2) +
                                                       ((x / 16 + y / 16) % 2 != 0 ? 128 : 0));
    return 0xFF000000u | v << 16 | v << 8 | v;
}

// The old screen in upright stripes, the new one in level stripes, of colours far apart.
void DrawOldScreen() {
    for (int i = 0; i < Width / 16; ++i)
        PaintFilledBox(i * 16, 0, i * 16 + 16, Height,
                       static_cast<unsigned>(i * 6) << 16 | static_cast<unsigned>(250 - i * 5) << 8 | 40u);
}
void DrawNewScreen() {
    for (int j = 0; j < Height / 16; ++j)
        PaintFilledBox(0, j * 16, Width, j * 16 + 16,
                       220u << 16 | static_cast<unsigned>(j * 8) << 8 | static_cast<unsigned>(255 - j * 8));
}

// What the engine's restore hook does for the transition.
void RestoreTransitionScreens() {
    g_RuntimeState.RecreateWorkScreens();
    g_RuntimeState.SetTransitionImage(-2, 0, 0);
}

class TransitionDeviceLossOnGl : public D3DOnGlTest::D3D9GlTest {
protected:
    void SetUp() override {
        D3D9GlTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        started_ = true;
        savedState_ = g_RuntimeState;
        savedHook_ = GraphSys.RestoreHook;
        savedLibInitialized_ = LibInitialized;
        savedWidth_ = g_ScreenWidth;
        savedHeight_ = g_ScreenHeight;
        savedScale_ = g_WindowScale;
        LibInitialized = 1;
        startedSoftImages_ = InitSoftImages() == 0; // as the library's start makes them
        g_ScreenWidth = Width;
        g_ScreenHeight = Height;
        g_WindowScale = 1;
        GraphSys.RestoreHook = &RestoreTransitionScreens;
        const std::string pattern = folder_.File("pattern.png");
        ASSERT_TRUE(VaGraphicsTest::WriteArgbPng(pattern, Width, Height, &PatternTexel));
        g_RuntimeState = Game_RuntimeState();
        g_RuntimeState.RecreateWorkScreens();
        g_RuntimeState.TransitionFile = pattern;
        g_RuntimeState.SetTransitionImage(-2, 0, 0);
        ASSERT_GT(g_RuntimeState.TransitionImage, 0);
        g_RuntimeState.PlainFade = 0;
        g_RuntimeState.TransitionFrames = 16;
    }
    void TearDown() override {
        if (started_) {
            g_RuntimeState.ReleaseTransitionImage();
            if (g_RuntimeState.GrabCopy >= 0) DiscardSoftImage(g_RuntimeState.GrabCopy);
            DeleteAllGraphs();
            if (startedSoftImages_) TerminateSoftImages();
            g_RuntimeState = savedState_;
            GraphSys.RestoreHook = savedHook_;
            LibInitialized = savedLibInitialized_;
            g_ScreenWidth = savedWidth_;
            g_ScreenHeight = savedHeight_;
            g_WindowScale = savedScale_;
        }
        D3D9GlTest::TearDown();
    }

    // The old screen grabbed, the new one drawn and the transition started and drawn with 8 of its
    // 16 frames left; with `lose` the device is lost and made again after the start.
    std::vector<std::uint32_t> HalfWayFrame(bool lose) {
        EXPECT_EQ(SelectDrawTarget(DrawTargetBackScreen), 0);
        DrawOldScreen();
        EXPECT_TRUE(g_RuntimeState.PrepareTransition());
        g_RuntimeState.StartTransition();
        if (lose) {
            Win32::D3D::Testing::LoseDevices9(false);
            CheckDeviceLostAndRestore();
            EXPECT_EQ(GraphicsApiKind, 1) << "the device was not made again";
        }
        DrawNewScreen();
        g_RuntimeState.TransitionTimeLeft = 8;
        g_RuntimeState.DrawTransition();
        std::vector<std::uint32_t> frame = ScreenPixels();
        g_RuntimeState.ReleaseTransitionImage();
        return frame;
    }

    bool started_ = false, startedSoftImages_ = false;
    Game_RuntimeState savedState_;
    GraphRestoreHook savedHook_ = nullptr;
    int savedLibInitialized_ = 0, savedWidth_ = 0, savedHeight_ = 0, savedScale_ = 1;
    const TestSupport::TempFolder folder_{"zolk-lost-transition"};
};

TEST_F(TransitionDeviceLossOnGl, GoesOnFromTheGrabbedScreenThroughItsPattern) {
    const std::vector<std::uint32_t> kept = HalfWayFrame(false);
    // Half-way the old screen still shows where the pattern is light and is gone where it is dark.
    ASSERT_EQ(kept.size(), static_cast<std::size_t>(Width * Height));
    std::vector<std::uint32_t> newScreen;
    {
        DrawNewScreen();
        newScreen = ScreenPixels();
    }
    int changed = 0;
    for (std::size_t k = 0; k < kept.size(); ++k) changed += kept[k] != newScreen[k] ? 1 : 0;
    EXPECT_GT(changed, Width * Height / 4);
    EXPECT_LT(changed, Width * Height * 3 / 4);

    const std::vector<std::uint32_t> frame = HalfWayFrame(true);
    ASSERT_EQ(frame.size(), kept.size());
    int differing = 0;
    for (std::size_t k = 0; k < frame.size(); ++k) differing += frame[k] != kept[k] ? 1 : 0;
    EXPECT_EQ(differing, 0) << "pixels that differ from the frame of a device never lost";
}

} // namespace LostTransition
} // namespace
