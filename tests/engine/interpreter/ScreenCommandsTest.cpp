// The screen commands: screen colour (151) in its packed, variable and short forms, the
// transition settings (160), preparing and starting a transition (161, 162) with their waits,
// and hiding and showing the map (177, 178).

#include "tests/engine/world/WorldTestSupport.h"

#include "world/RuntimeState.h"

namespace {

using namespace WorldTest;

class ScreenCommands : public WorldFixture {
protected:
    static bool Run(ReturningHandler handler, const EventCommand& command) {
        runner_ = Game_EventRunner();
        runner_.MapId = g_CurrentMap.MapNumber;
        runner_.CurrentCommand = &command;
        return handler(runner_);
    }
    static EventCommand Command(const std::vector<std::int32_t>& ints) {
        EventCommand command;
        command.Ints = ints;
        return command;
    }
    static inline Game_EventRunner runner_;
};

constexpr std::int32_t Flash = 1 << 24;
constexpr std::int32_t WaitFlag = 1 << 16;
// Red, green and blue percentages packed into the low three bytes.
constexpr std::int32_t Packed(int r, int g, int b) {
    return r | g << 8 | b << 16;
}

TEST_F(ScreenCommands, ScreenColourStartsAToneChangeOrAFlash) {
    // Colour value of a percentage p: (p - 100) × 255 / 100, toward zero.
    const struct {
        const char* Name;
        std::vector<std::int32_t> Ints;
        std::array<std::int32_t, 4> Vars; // variables 1 to 4
        bool Flash;
        int R, G, B, Frames;
    } cases[] = {
        {"packed tone", {151, Packed(200, 200, 200), 30}, {}, false, 255, 255, 255, 30},
        {"packed flash", {151, Flash | Packed(100, 0, 0), 12}, {}, true, 0, -255, -255, 12},
        {"packed top byte", {151, Packed(255, 150, 99), 0}, {}, false, 395, 127, -2, 0},
        {"variables", {151, 0, V + 1, V + 2, V + 3, V + 4}, {5, 0, 255, 99}, false, -255, 395, -2, 5},
        {"variable flash",
         {151, Flash, V + 1, V + 2, V + 3, V + 4},
         {9, 150, 100, 50},
         true,
         127,
         0,
         -127,
         9},
        {"held within the channels",
         {151, 0, 1, V + 2, V + 3, V + 4},
         {0, 20000, -20000, 100},
         false,
         32000,
         -32000,
         0,
         1},
        // Short commands: a missing percentage is neutral, missing frames are 0.
        {"red only", {151, 0, 7, 50}, {}, false, -127, 0, 0, 7},
        {"no blue", {151, Flash, 3, 150, 0}, {}, true, 127, -255, 0, 3},
        {"no frames", {151, Packed(0, 100, 100)}, {}, false, -255, 0, 0, 0},
    };
    for (const auto& c : cases) {
        g_SystemState = Game_SystemState();
        for (int k = 0; k < 4; ++k) Var(k + 1) = c.Vars[static_cast<std::size_t>(k)];
        EXPECT_TRUE(Run(ChangeScreenColour, Command(c.Ints))) << c.Name;
        if (c.Flash) {
            EXPECT_EQ(g_SystemState.FlashColour,
                      (std::array<std::int16_t, 3>{static_cast<std::int16_t>(c.R + 255),
                                                   static_cast<std::int16_t>(c.G + 255),
                                                   static_cast<std::int16_t>(c.B + 255)}))
                << c.Name;
            EXPECT_EQ(g_SystemState.FlashTimeLeft, c.Frames + 1) << c.Name;
            EXPECT_EQ(g_SystemState.ToneTimeLeft, -1) << c.Name;
        } else {
            EXPECT_EQ(g_SystemState.ToneTarget, (std::array<std::int16_t, 3>{static_cast<std::int16_t>(c.R),
                                                                             static_cast<std::int16_t>(c.G),
                                                                             static_cast<std::int16_t>(c.B)}))
                << c.Name;
            EXPECT_EQ(g_SystemState.ToneTimeLeft, c.Frames + 1) << c.Name;
            EXPECT_EQ(g_SystemState.FlashTimeLeft, -1) << c.Name;
        }
    }
    // The tone then runs its frames: after frames + 2 updates it stands at its target.
    g_SystemState = Game_SystemState();
    Run(ChangeScreenColour, Command({151, Packed(0, 200, 100), 3}));
    for (int i = 0; i < 4; ++i) g_SystemState.UpdateToneAndFlash();
    // The fourth update used a quarter of the change left: 255 × 1 / 4 = 63 short of the target.
    EXPECT_EQ(g_SystemState.ToneCurrent, (std::array<std::int16_t, 3>{-192, 192, 0}));
    g_SystemState.UpdateToneAndFlash();
    EXPECT_EQ(g_SystemState.ToneCurrent, (std::array<std::int16_t, 3>{-255, 255, 0}));
}

TEST_F(ScreenCommands, TransitionSettingsAreKeptAndApplied) {
    // A plain fade of 30 frames that holds the runners.
    EXPECT_TRUE(Run(SetTransition, Command({160, -1, WaitFlag | 30})));
    EXPECT_EQ(g_SystemState.TransitionNumber, -1);
    EXPECT_EQ(g_SystemState.TransitionFrames, 30);
    EXPECT_EQ(g_SystemState.TransitionWait, 1);
    EXPECT_EQ(g_RuntimeState.PlainFade, 1);
    EXPECT_EQ(g_RuntimeState.TransitionFrames, 30);
    EXPECT_EQ(g_RuntimeState.TransitionWait, 1);

    // Four integers: the frames come from argument 3, read through a variable.
    Var(1) = 45;
    EXPECT_TRUE(Run(SetTransition, Command({160, -1, 12, V + 1})));
    EXPECT_EQ(g_SystemState.TransitionFrames, 45);
    EXPECT_EQ(g_SystemState.TransitionWait, 0);
    EXPECT_EQ(g_RuntimeState.TransitionFrames, 45);

    // -2 reloads the last image (none here): the system state records the new settings, the
    // run-time state keeps its frames and wait flag.
    EXPECT_TRUE(Run(SetTransition, Command({160, -2, WaitFlag | 15})));
    EXPECT_EQ(g_SystemState.TransitionNumber, -2);
    EXPECT_EQ(g_SystemState.TransitionFrames, 15);
    EXPECT_EQ(g_SystemState.TransitionWait, 1);
    EXPECT_EQ(g_RuntimeState.TransitionFrames, 45);
    EXPECT_EQ(g_RuntimeState.TransitionWait, 0);
    EXPECT_EQ(g_RuntimeState.TransitionImage, 0);

    // A transition image whose file cannot be loaded: a dissolve without an image (drawn as a fade).
    EXPECT_TRUE(Run(SetTransition, Command({160, 0, 25})));
    EXPECT_EQ(g_RuntimeState.PlainFade, 0);
    EXPECT_LE(g_RuntimeState.TransitionImage, 0);
    EXPECT_EQ(g_RuntimeState.TransitionFrames, 25);
}

TEST_F(ScreenCommands, PrepareAndStartWaitForWindowsAndRunningTransitions) {
    // 161 waits while a message window is open, on the command itself.
    SetCommonEvent(0, {Cmd({161}), Cmd({121, V + 9, 7, 0, OpFlags(0, 0)})});
    Game_EventRunner runner;
    g_RuntimeState.WindowOpen = 1;
    EXPECT_EQ(RunCommonEvent(runner, 0, 3), 4);
    EXPECT_EQ(runner.Line, 0);
    EXPECT_EQ(g_RuntimeState.ScreenFrozen, 0);
    g_RuntimeState.WindowOpen = 0;
    RunFrames(runner, 1);
    EXPECT_EQ(g_RuntimeState.ScreenFrozen, 1);
    EXPECT_EQ(Var(9), 7);

    // 162 after 161 starts from the frozen screen.
    g_RuntimeState.TransitionFrames = 12;
    EXPECT_TRUE(Run(StartTransition, Command({162})));
    EXPECT_EQ(g_RuntimeState.ScreenFrozen, 0);
    EXPECT_EQ(g_RuntimeState.TransitionRunning, 1);
    EXPECT_EQ(g_RuntimeState.TransitionCounter, 12);
    EXPECT_EQ(g_RuntimeState.TransitionTimeLeft, 12);
    EXPECT_EQ(g_RuntimeState.TransitionDuration, 12);
    EXPECT_EQ(g_RuntimeState.TransitionDrawKind, g_RuntimeState.PlainFade);

    // While it runs 161 and 162 wait and freeze nothing.
    EXPECT_FALSE(Run(PrepareTransition, Command({161})));
    EXPECT_FALSE(Run(StartTransition, Command({162})));
    EXPECT_EQ(g_RuntimeState.ScreenFrozen, 0);

    // A screen frozen before: 162 waits for the running transition, then starts from it.
    g_RuntimeState.ScreenFrozen = 1;
    EXPECT_FALSE(Run(StartTransition, Command({162})));
    EXPECT_EQ(g_RuntimeState.ScreenFrozen, 1);
    for (int i = 0; i < 13; ++i) g_RuntimeState.UpdateFrame();
    g_RuntimeState.DrawTransition(); // time left below 0: the transition ends
    EXPECT_EQ(g_RuntimeState.TransitionRunning, 0);
    EXPECT_TRUE(Run(StartTransition, Command({162})));
    EXPECT_EQ(g_RuntimeState.ScreenFrozen, 0);
    EXPECT_EQ(g_RuntimeState.TransitionRunning, 1);
    EXPECT_EQ(g_RuntimeState.TransitionCounter, 12);

    // 162 alone freezes and starts at once.
    g_RuntimeState.ReleaseTransitionImage();
    EXPECT_TRUE(Run(StartTransition, Command({162})));
    EXPECT_EQ(g_RuntimeState.TransitionRunning, 1);
    EXPECT_EQ(g_RuntimeState.ScreenFrozen, 0);
}

TEST_F(ScreenCommands, TheMapIsHiddenAndShownThroughTheDispatcher) {
    SetCommonEvent(0, {Cmd({151, Packed(0, 0, 0), 5}), Cmd({177}), Cmd({180, 5}), Cmd({178})});
    Game_EventRunner runner;
    StartEventRunner(runner, g_CommonEvents[0].Commands, -1, 0);
    RunFrames(runner, 1);
    EXPECT_EQ(g_SystemState.MapShown, 0);
    EXPECT_LT(RunFrames(runner, 10), 11);
    EXPECT_EQ(g_SystemState.MapShown, 1);
    EXPECT_EQ(g_SystemState.ToneTarget, (std::array<std::int16_t, 3>{-255, -255, -255}));
}

} // namespace
