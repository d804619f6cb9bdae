// The screen state of the world: tone changes and flashes, the transition counters, the waiters
// of the message and choice windows, and the mask screens' log and its replay after a device loss.

#include "tests/Library/Main/VaGraphicsTestSupport.h"
#include "tests/engine/world/WorldTestSupport.h"

#include "VaMask.h"

namespace {

using namespace WorldTest;

class ScreenState : public WorldFixture {};

TEST_F(ScreenState, ToneChangesReachTheirTargetAndFlashesFade) {
    // Frames 0: the first update leaves the start, the second reaches the target.
    g_SystemState.StartToneChange(-255, 0, 0, 0);
    g_SystemState.UpdateToneAndFlash();
    EXPECT_EQ(g_SystemState.ToneCurrent[0], 0);
    g_SystemState.UpdateToneAndFlash();
    EXPECT_EQ(g_SystemState.ToneCurrent[0], -255);
    EXPECT_EQ(g_SystemState.ToneTimeLeft, -1);

    // Ten frames from -255 toward +45: linear in the time left (11 updates of duration 11).
    g_SystemState.StartToneChange(45, 0, 0, 10);
    for (int i = 0; i < 5; ++i) g_SystemState.UpdateToneAndFlash();
    // After five updates the last one used time left 7: (-255 - 45) × 7 / 11 + 45.
    EXPECT_EQ(g_SystemState.ToneCurrent[0], (-255 - 45) * 7 / 11 + 45);

    // The flash keeps its colour + 255 and counts down from frames + 1.
    g_SystemState.StartFlash(0, -255, 0, 30);
    EXPECT_EQ(g_SystemState.FlashColour, (std::array<std::int16_t, 3>{255, 0, 255}));
    g_SystemState.UpdateToneAndFlash();
    EXPECT_EQ(g_SystemState.FlashTimeLeft, 30);
    EXPECT_EQ(g_SystemState.FlashDuration, 31);
    for (int i = 0; i < 30; ++i) g_SystemState.UpdateToneAndFlash();
    EXPECT_EQ(g_SystemState.FlashTimeLeft, 0);
}

TEST_F(ScreenState, NegativeChannelsTintPositiveOnesAreAdded) {
    const struct {
        std::int16_t R, G, B;
        bool Tinted;
        int Tint[3];
    } cases[] = {{-100, 50, 0, true, {155, 255, 255}},
                 {10, 10, 10, false, {-1, -1, -1}},
                 {0, 0, 0, true, {255, 255, 255}}};
    for (const auto& c : cases) {
        g_SystemState.ToneCurrent = {c.R, c.G, c.B};
        int tint[3] = {-1, -1, -1};
        g_SystemState.ApplyTone(0, 0, tint);
        EXPECT_EQ(tint[0], c.Tint[0]) << c.R;
        EXPECT_EQ(tint[1], c.Tint[1]) << c.R;
        EXPECT_EQ(tint[2], c.Tint[2]) << c.R;
    }
}

TEST_F(ScreenState, TransitionsCountDownByTheFrameStep) {
    g_RuntimeState.TransitionFrames = 20;
    g_RuntimeState.StartTransition();
    EXPECT_EQ(g_RuntimeState.TransitionRunning, 1);
    g_RuntimeState.UpdateFrame();
    EXPECT_EQ(g_RuntimeState.TransitionCounter, 19);
    EXPECT_EQ(g_RuntimeState.TransitionTimeLeft, 18);
    for (int i = 0; i < 40; ++i) g_RuntimeState.UpdateFrame();
    EXPECT_EQ(g_RuntimeState.TransitionCounter, -10);
    EXPECT_EQ(g_RuntimeState.TransitionTimeLeft, -10);
    // A runner waits while a transition with the wait flag runs; an abort releases it.
    g_RuntimeState.TransitionWait = 1;
    EXPECT_TRUE(g_RuntimeState.TransitionHolds());
    g_RuntimeState.ReleaseTransitionImage();
    EXPECT_FALSE(g_RuntimeState.TransitionHolds());

    // Reloading (-2) without a transition file changes nothing.
    g_RuntimeState.SetTransitionImage(-2, 30, 1);
    EXPECT_EQ(g_RuntimeState.TransitionImage, 0);
    EXPECT_EQ(g_RuntimeState.TransitionFrames, 20);
    g_RuntimeState.SetTransitionImage(-1, 30, 0);
    EXPECT_EQ(g_RuntimeState.TransitionFrames, 30);
    EXPECT_EQ(g_RuntimeState.PlainFade, 1);
    EXPECT_EQ(g_RuntimeState.TransitionWait, 0);
    // The cursor clip mode is clamped.
    g_RuntimeState.ApplyCursorClip(5);
    EXPECT_EQ(g_RuntimeState.CursorClipMode, 1);
    g_RuntimeState.ApplyCursorClip(-1);
    EXPECT_EQ(g_RuntimeState.CursorClipMode, 1);
}

TEST_F(ScreenState, ClosingWindowsReleaseTheirWaiters) {
    Game_EventRunner runner;
    runner.WindowWaitFlag = true;
    g_RuntimeState.SetChoiceWaiter(3, &runner);
    g_RuntimeState.DeliverChoiceResult(0 + 2);
    EXPECT_EQ(runner.BranchStates[3], 2);
    EXPECT_FALSE(runner.WindowWaitFlag);
    runner.WindowWaitFlag = true;
    g_RuntimeState.SetMessageWaiter(1, &runner);
    g_RuntimeState.ReleaseMessageWaiter();
    EXPECT_FALSE(runner.WindowWaitFlag);
}

TEST_F(ScreenState, TheMaskLogStartsAtTheLastFill) {
    Game_MaskScreens masks{false};
    masks.Logging = 1;
    for (int i = 0; i < 3; ++i) masks.LogOperation(1, 10 * i, 20, 0, "mask.png");
    EXPECT_EQ(masks.OperationLog.size(), 3u);
    masks.LogOperation(-1, 0, 0, 1, "");
    ASSERT_EQ(masks.OperationLog.size(), 1u);
    EXPECT_EQ(masks.OperationLog[0].X, MaskFillMarker);
    EXPECT_EQ(masks.OperationLog[0].ModeOrValue, 1);
    EXPECT_EQ(masks.FileLog, std::vector<std::string>{""});
    masks.LogOperation(7, 0, 0, 0, "other");
    masks.Logging = 0;
    masks.LogOperation(1, 0, 0, 0, "other");
    EXPECT_EQ(masks.OperationLog.size(), 1u);
}

// Making the layer again after a device loss switches it on; the replay puts its use back as it
// was, so that what is drawn before the next per-draw switch is masked only when it was before.
TEST_F(ScreenState, TheReplayAfterADeviceLossKeepsTheLayersUse) {
    ASSERT_TRUE(VaGraphicsTest::StartLibraryOnce());
    Game_MaskScreens masks{false};
    masks.Fill(1);
    for (const int use : {0, 1}) {
        SCOPED_TRACE(use);
        ASSERT_EQ(VaVor::SetMaskLayerActive(use), 0);
        masks.ReplayAfterDeviceLoss();
        EXPECT_EQ(VaVor::ReadMaskLayerActive(), use);
        EXPECT_EQ(masks.Created, 1);
        EXPECT_EQ(masks.OperationLog.size(), 1u);
    }
    VaVor::DropMaskLayer();
}

} // namespace
