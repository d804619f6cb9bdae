#include "frame/SceneHost.h"

#include "data/BasicGameInfo.h"
#include "frame/FrameRate.h"
#include "frame/PlayerStartup.h"
#include "presentation/PresentationServices.h"
#include "world/SystemState.h"
#include "world/VariableStore.h"
#include "world/WorldServices.h"

#include "VaGraphics.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <string>
#include <vector>

namespace {

// ---- An injected clock: waits advance it, the pump advances it by 100 µs ----

struct FakeClock {
    static inline std::uint64_t NowUs = 0;
    static inline int PumpResult = 0;
    static inline std::vector<int> Waits;

    static int Ms() { return static_cast<int>(NowUs / 1000); }
    static std::uint64_t Us() { return NowUs; }
    static void Wait(int milliseconds) {
        Waits.push_back(milliseconds);
        NowUs += static_cast<std::uint64_t>(milliseconds) * 1000;
    }
    static int Pump() {
        NowUs += 100;
        return PumpResult;
    }
    static void Advance(int milliseconds) { NowUs += static_cast<std::uint64_t>(milliseconds) * 1000; }
};

class FramePacingTest : public ::testing::Test {
protected:
    void SetUp() override {
        FakeClock::NowUs = 1000000;
        FakeClock::PumpResult = 0;
        FakeClock::Waits.clear();
        FramePacingClock clock;
        clock.NowMs = FakeClock::Ms;
        clock.NowUs = FakeClock::Us;
        clock.WaitMs = FakeClock::Wait;
        clock.Pump = FakeClock::Pump;
        SetFramePacingClock(&clock);
        g_ExtraFrameWait = 0;
        StartFramePacing(&host_, 1);
        host_.LastFrameStartMs = FakeClock::Ms();
        host_.LastFrameStartUs = FakeClock::Us();
    }
    void TearDown() override {
        SetFramePacingClock(nullptr);
        g_ExtraFrameWait = 0;
    }

    // Runs frames whose update and drawing take work[i] ms; returns which were drawn. A drawn
    // frame spends the draw credit, as the frame's drawing does.
    std::vector<int> RunFrames(const std::vector<int>& work, float speed = 1.0f, int loopRate = 30,
                               bool unpaced = false) {
        std::vector<int> drawn;
        FramePacingInput input;
        input.LoopRate = loopRate;
        input.SpeedFactor = speed;
        input.Unpaced = unpaced;
        for (int ms : work) {
            FakeClock::Advance(ms);
            PaceFrame(&host_, input);
            drawn.push_back(host_.DrawFlag);
            host_.DrewLastFrame = host_.DrawFlag;
            if (host_.DrawFlag) host_.DrawCredit = 0.0f;
        }
        return drawn;
    }

    Game_SceneHost host_;
};

TEST_F(FramePacingTest, TargetsFollowTheFrameTicks) {
    struct Case {
        int ticks, target, budget;
    };
    for (const Case& c : {Case{1, 17, 50}, Case{2, 33, 100}, Case{3, 50, 149}}) {
        Game_SceneHost host;
        StartFramePacing(&host, c.ticks);
        EXPECT_EQ(host.TargetFrameMs, c.target) << c.ticks;
        EXPECT_EQ(host.BaseTargetFrameMs, c.target) << c.ticks;
        EXPECT_EQ(host.ThreeFrameBudgetMs, c.budget) << c.ticks;
        EXPECT_EQ(host.FrameTimes[0], c.target);
        EXPECT_EQ(host.FrameTimes[2], c.target);
    }
}

TEST_F(FramePacingTest, CoarsePacingSkipsLateDrawsButNeverTwiceInARow) {
    struct Case {
        const char* name;
        std::vector<int> work;
        std::vector<int> drawn;
    };
    const Case cases[] = {
        {"on time", {5, 5, 5, 5}, {1, 1, 1, 1}},
        {"one late frame", {5, 5, 40, 5, 5}, {1, 1, 0, 1, 1}},
        {"two late frames", {5, 40, 40, 5}, {1, 0, 1, 1}},
        {"always late", {40, 40, 40, 40, 40, 40}, {0, 1, 0, 1, 0, 1}},
    };
    for (const Case& c : cases) {
        SetUp();
        EXPECT_EQ(RunFrames(c.work), c.drawn) << c.name;
    }
}

TEST_F(FramePacingTest, TheMillisecondTickWrappingIsNoLateness) {
    // The 31-bit tick wraps between the last frame's start and now.
    host_.LastFrameStartMs = INT_MAX - 2;
    FakeClock::NowUs = 5000;
    host_.DrewLastFrame = 1;
    FramePacingInput input;
    input.LoopRate = 30;
    input.SpeedFactor = 1.0f;
    PaceFrame(&host_, input);
    EXPECT_EQ(host_.DrawFlag, 1);
    EXPECT_LE(host_.Lateness, 0);
}

TEST_F(FramePacingTest, DrawSpeedFactorDrawsEveryNthFrame) {
    struct Case {
        float speed;
        std::vector<int> drawn;
    };
    for (const Case& c : {Case{1.0f, {1, 1, 1, 1, 1, 1, 1, 1}}, Case{0.5f, {0, 1, 0, 1, 0, 1, 0, 1}},
                          Case{0.25f, {0, 0, 0, 1, 0, 0, 0, 1}}}) {
        for (int loopRate : {30, 60}) {
            SetUp();
            EXPECT_EQ(RunFrames(std::vector<int>(8, 5), c.speed, loopRate), c.drawn)
                << c.speed << " at " << loopRate;
        }
    }
}

TEST_F(FramePacingTest, OnTimeFramesFillTheThreeFrameBudget) {
    RunFrames({5});
    // t0 = 5, t1 = t2 = 17: the budget of 50 leaves 23 ms to wait, and the frame counts it.
    FakeClock::Waits.clear();
    RunFrames({5});
    EXPECT_EQ(FakeClock::Waits, (std::vector<int>{50 - 17 - 5 - 5}));
    EXPECT_EQ(host_.FrameTimes[0], 5 + 23);
}

TEST_F(FramePacingTest, ExtraFrameWaitIsWaitedOnceAndCleared) {
    for (int loopRate : {30, 60}) {
        SetUp();
        RunFrames({5}, 1.0f, loopRate);
        g_ExtraFrameWait = 100;
        const std::uint64_t before = FakeClock::NowUs;
        RunFrames({5}, 1.0f, loopRate);
        EXPECT_GE(FakeClock::NowUs - before, 100000u + 5000u) << loopRate;
        EXPECT_LT(FakeClock::NowUs - before, 125000u) << loopRate;
        EXPECT_EQ(g_ExtraFrameWait, 0) << loopRate;
        const std::uint64_t next = FakeClock::NowUs;
        RunFrames({5}, 1.0f, loopRate);
        EXPECT_LT(FakeClock::NowUs - next, 60000u) << loopRate;
    }
}

TEST_F(FramePacingTest, CoarseBudgetWaitCountsTowardTheExtraWaitButNeverBelowZero) {
    struct Case {
        int extra;             // pending before the on-time frame
        std::vector<int> wait; // what the frame waits
    };
    // On time after a drawn frame the budget leaves 50 - 17 - 17 - 5 = 11 ms to wait; a larger
    // extra wait is waited out for the rest.
    const Case cases[] = {{0, {11}}, {4, {11}}, {11, {11}}, {40, {11, 29}}};
    for (const Case& c : cases) {
        SetUp();
        host_.DrewLastFrame = 1;
        g_ExtraFrameWait = c.extra;
        RunFrames({5});
        EXPECT_EQ(FakeClock::Waits, c.wait) << c.extra;
        EXPECT_EQ(g_ExtraFrameWait, 0) << c.extra;
    }
    // Many on-time frames leave it at 0, so that a later extra wait is waited in full.
    SetUp();
    RunFrames(std::vector<int>(30, 5));
    EXPECT_EQ(g_ExtraFrameWait, 0);
    g_ExtraFrameWait = 100;
    const std::uint64_t before = FakeClock::NowUs;
    RunFrames({5});
    EXPECT_GE(FakeClock::NowUs - before, 100000u);
}

// An unpaced run (tests, benchmarks) draws every frame however long the frames take, so that the
// frame it ends on does not depend on the machine's load.
TEST_F(FramePacingTest, UnpacedCoarsePacingDrawsEveryFrame) {
    EXPECT_EQ(RunFrames({40, 40, 40, 5, 90}, 1.0f, 30, true), (std::vector<int>{1, 1, 1, 1, 1}));
    EXPECT_TRUE(FakeClock::Waits.empty());
    SetUp();
    EXPECT_NE(RunFrames({40, 40, 40, 5, 90}), (std::vector<int>{1, 1, 1, 1, 1})); // paced: late frames skip
}

TEST_F(FramePacingTest, PrecisePacingSpinsTo16650MicrosecondsAndStopsOnAnEnd) {
    const std::uint64_t start = host_.LastFrameStartUs;
    FramePacingInput input;
    input.LoopRate = 60;
    FakeClock::Advance(3);
    EXPECT_EQ(PaceFrame(&host_, input), 0);
    EXPECT_GT(FakeClock::NowUs - start, 16650u);
    EXPECT_LT(FakeClock::NowUs - start, 16650u + 200u);
    EXPECT_EQ(host_.LastFrameStartUs, FakeClock::NowUs);
    EXPECT_EQ(host_.DrawFlag, 1);

    // A library end inside the spin ends the frame loop.
    FakeClock::PumpResult = -1;
    EXPECT_EQ(PaceFrame(&host_, input), 1);

    // Unpaced: no wait and no spin.
    FakeClock::PumpResult = 0;
    input.Unpaced = true;
    FakeClock::Waits.clear();
    const std::uint64_t unpacedStart = FakeClock::NowUs;
    EXPECT_EQ(PaceFrame(&host_, input), 0);
    EXPECT_EQ(FakeClock::NowUs, unpacedStart);
    EXPECT_TRUE(FakeClock::Waits.empty());
}

// ---- The order of one frame's update and drawing ----

std::vector<std::string> g_Steps;
void RecordStep(const char* step) {
    g_Steps.emplace_back(step);
}

class FrameOrderTest : public ::testing::Test {
protected:
    void SetUp() override {
        InitSceneHost(&host_);
        g_SceneStepRecorder = RecordStep;
        g_Steps.clear();
        savedVersion_ = g_BasicGameInfo.Value(ValueGameDataVersion);
        g_CurrentMap.MapNumber = 1;
        g_RuntimeState.SceneIndex = 1;
        g_RuntimeState.TransferPending = 0;
        g_RuntimeState.ScreenFrozen = 0;
        g_ResetFlag = 0;
        g_SaveLoadedThisFrame = 0;
        // A frame drawn while no map capture is held takes one, when the library draws (a suite
        // before may have started it and kept it running): one is held here, so that the frame's
        // steps do not depend on that.
        savedCapture_ = {g_SystemState.MapCaptureImage, g_SystemState.MapCaptureGraph,
                         g_SystemState.MapCaptureRequested, g_SystemState.MapCapturedThisFrame};
        g_SystemState.MapCaptureRequested = 0;
        g_SystemState.CaptureScreenForPicture(1);
    }
    void TearDown() override {
        g_SceneStepRecorder = nullptr;
        DestroySceneHost(&host_);
        g_BasicGameInfo.Value(ValueGameDataVersion) = savedVersion_;
        g_CurrentMap.MapNumber = -1;
        g_RuntimeState.SceneIndex = 0;
        g_SaveLoadedThisFrame = 0;
        g_SystemState.MapShown = 1;
        if (g_SystemState.MapCaptureGraph >= 0 && g_SystemState.MapCaptureGraph != savedCapture_[1])
            VaVor::DiscardGraph(g_SystemState.MapCaptureGraph);
        if (g_SystemState.MapCaptureImage >= 0 && g_SystemState.MapCaptureImage != savedCapture_[0])
            VaVor::DiscardSoftImage(g_SystemState.MapCaptureImage);
        g_SystemState.MapCaptureImage = savedCapture_[0];
        g_SystemState.MapCaptureGraph = savedCapture_[1];
        g_SystemState.MapCaptureRequested = savedCapture_[2];
        g_SystemState.MapCapturedThisFrame = savedCapture_[3];
    }

    Game_SceneHost host_;
    std::int16_t savedVersion_ = 0;
    // The map capture's image, graph, request and taken flag.
    std::array<std::int32_t, 4> savedCapture_{};
};

const std::vector<std::string> DrawSteps = {
    "ScreenFilters(0)", "Wipe",        "ApplyTone",     "DrawMapScene",     "ApplyTone",   "ApplyTone",
    "ScreenFilters(1)", "Pictures(0)", "MessageWindow", "ChoiceWindow",     "Pictures(1)", "Flash",
    "DrawTransition",   "StringInput", "TitleBar",      "ScreenFilters(2)",
};

std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(FrameOrderTest, UpdateOrderFollowsTheGameDataVersionAndDrawingRunsBackToFront) {
    const std::vector<std::string> tail = {"ChoiceWindowUpdate", "MessageWindowUpdate", "UpdateAllPictures",
                                           "SoundManagerUpdate", "RuntimeStateUpdate",  "ToneAndFlash"};
    struct Case {
        const char* name;
        std::int16_t version;
        bool saveLoaded;
        bool draw;
        std::vector<std::string> steps;
        bool mapShown = true;
    };
    // A hidden map: the held screen is drawn in the map scene's place.
    std::vector<std::string> heldScreenSteps = DrawSteps;
    heldScreenSteps[3] = "DrawHeldScreen";
    const Case cases[] = {
        {"newer data", 231, false, true,
         Join(Join(Join({"MapUpdate", "PlayerUpdate(0,1)", "ScrollMapLayers", "PollDownload", "MainRunner",
                         "ParallelCommonEvents", "PlayerUpdate(1,0)"},
                        tail),
                   {"FlushDeferredSaves"}),
              DrawSteps)},
        {"older data", 230, false, true,
         Join(Join(Join({"MapUpdate", "MainRunner", "ParallelCommonEvents", "PlayerUpdate(1,1)"}, tail),
                   {"ScrollMapLayers", "PollDownload", "FlushDeferredSaves"}),
              DrawSteps)},
        // The map view is bound to the loaded game before the frame draws it.
        {"save loaded during the frame", 231, true, true,
         Join({"MapUpdate", "PlayerUpdate(0,1)", "ScrollMapLayers", "PollDownload", "MainRunner",
               "ParallelCommonEvents", "BindMapViewToLoadedGame", "FlushDeferredSaves"},
              DrawSteps)},
        {"map hidden", 230, false, true,
         Join(Join(Join({"MapUpdate", "MainRunner", "ParallelCommonEvents", "PlayerUpdate(1,1)"}, tail),
                   {"ScrollMapLayers", "PollDownload", "FlushDeferredSaves"}),
              heldScreenSteps),
         false},
        {"frame not drawn", 230, false, false,
         Join(Join({"MapUpdate", "MainRunner", "ParallelCommonEvents", "PlayerUpdate(1,1)"}, tail),
              {"ScrollMapLayers", "PollDownload", "FlushDeferredSaves"})},
    };
    // System value 28 counts every frame and wraps from 9,999,999 to 0.
    g_SystemState.FrameCounter = 9999998;
    for (const Case& c : cases) {
        g_Steps.clear();
        g_BasicGameInfo.Value(ValueGameDataVersion) = c.version;
        g_SaveLoadedThisFrame = c.saveLoaded ? 1 : 0;
        host_.DrawFlag = c.draw ? 1 : 0;
        host_.DrewLastFrame = c.draw ? 0 : 1;
        g_SystemState.MapShown = c.mapShown ? 1 : 0;
        const std::int32_t counter = g_VariableStore.ReadSystemValue(28);
        StepGameFrame(&host_);
        EXPECT_EQ(g_Steps, c.steps) << c.name;
        EXPECT_EQ(host_.DrewLastFrame, c.draw ? 1 : 0) << c.name;
        EXPECT_EQ(g_VariableStore.ReadSystemValue(28), (counter + 1) % 10000000) << c.name;
        if (c.draw) {
            EXPECT_EQ(host_.DrawCredit, 0.0f) << c.name;
        }
    }
    g_SystemState.FrameCounter = 0;
}

TEST_F(FrameOrderTest, TransferToTheCurrentMapOnlyMovesThePlayer) {
    const std::size_t sprites = host_.EventSprites.size();
    Game_TilemapRenderer* renderer = host_.TilemapRenderer;
    g_RuntimeState.TransferPending = 1;
    g_RuntimeState.TransferMap = g_CurrentMap.MapNumber;
    g_RuntimeState.TransferX = 0;
    g_RuntimeState.TransferY = 0;
    g_Player.LastTouchedEvent = 3;
    ApplyMapTransfer(&host_);
    EXPECT_EQ(g_RuntimeState.TransferPending, 0);
    EXPECT_EQ(g_Player.LastTouchedEvent, -1);
    // The map view was not rebuilt.
    EXPECT_EQ(host_.TilemapRenderer, renderer);
    EXPECT_EQ(host_.EventSprites.size(), sprites);
}

// Ends the scene from inside the update of the given frame by setting SceneIndex.
int g_EndFrame = 0;
int g_EndSceneIndex = 0;
int g_MapUpdates = 0;
void EndSceneAtFrame(const char* step) {
    RecordStep(step);
    if (std::string(step) == "MapUpdate" && ++g_MapUpdates == g_EndFrame)
        g_RuntimeState.SceneIndex = g_EndSceneIndex;
}

int g_PumpsLeft = 0;
int CountedPump() {
    FakeClock::NowUs += 100;
    return --g_PumpsLeft < 0 ? -1 : 0;
}

TEST_F(FrameOrderTest, FrameLoopEndsOnASceneChangeOrALibraryEnd) {
    struct Case {
        const char* name;
        int endFrame;
        int endSceneIndex;
        int pumps; // pumps before the library reports an end
        int framesRun;
    };
    const Case cases[] = {
        {"back to the title", 3, 0, 1000, 3},
        {"quit", 2, -1, 1000, 2},
        {"library end", 0, 0, 6, 5},
    };
    for (const Case& c : cases) {
        FakeClock::NowUs = 1000000;
        FramePacingClock clock;
        clock.NowMs = FakeClock::Ms;
        clock.NowUs = FakeClock::Us;
        clock.WaitMs = FakeClock::Wait;
        clock.Pump = CountedPump;
        SetFramePacingClock(&clock);
        g_SceneStepRecorder = EndSceneAtFrame;
        g_EndFrame = c.endFrame;
        g_EndSceneIndex = c.endSceneIndex;
        g_MapUpdates = 0;
        g_PumpsLeft = c.pumps;
        g_RuntimeState.SceneIndex = 1;
        g_FrameTicks = 1;
        RunGameScene(&host_);
        SetFramePacingClock(nullptr);
        EXPECT_EQ(g_MapUpdates, c.framesRun) << c.name;
        EXPECT_EQ(g_RuntimeState.SceneIndex, c.endFrame ? c.endSceneIndex : 1) << c.name;
        // The newest update time is the duration of the last update, not a tick.
        EXPECT_LT(g_FrameUpdateTimes[0], 1000000u) << c.name;
    }
}

// The frame loop as it runs, on the injected clock: every frame's update takes 3 ms. Once the
// loop has counted its first second it paces precisely, to 16,650 us and a pump pass, with the
// loop rate at 60 and the play time running.
std::vector<std::uint64_t> g_FrameStarts;
void TimeFrame(const char* step) {
    if (std::string(step) != "MapUpdate") return;
    g_FrameStarts.push_back(FakeClock::NowUs);
    FakeClock::Advance(3);
    if (++g_MapUpdates == g_EndFrame) g_RuntimeState.SceneIndex = -1;
}

TEST_F(FrameOrderTest, FrameLoopPacesEvenFramesOnceTheLoopRateIsCounted) {
    FakeClock::NowUs = 5000000;
    FakeClock::PumpResult = 0;
    FramePacingClock clock;
    clock.NowMs = FakeClock::Ms;
    clock.NowUs = FakeClock::Us;
    clock.WaitMs = FakeClock::Wait;
    clock.Pump = FakeClock::Pump;
    SetFramePacingClock(&clock);
    ResetFrameRateCount();
    const Game_SystemState saved = g_SystemState;
    g_SystemState.LoopRate = 0;
    g_SystemState.PlayTime = 0;
    g_ExtraFrameWait = 0;
    g_FrameStarts.clear();
    g_SceneStepRecorder = TimeFrame;
    g_MapUpdates = 0;
    g_EndFrame = 240; // four seconds
    g_FrameTicks = 1;
    RunGameScene(&host_);
    SetFramePacingClock(nullptr);
    ResetFrameRateCount();
    const int loopRate = g_SystemState.LoopRate;
    const int playTime = g_SystemState.PlayTime;
    g_SystemState = saved;

    ASSERT_EQ(g_FrameStarts.size(), 240u);
    EXPECT_GE(loopRate, 59);
    EXPECT_LE(loopRate, 61);
    EXPECT_GE(playTime, 3);
    EXPECT_EQ(g_ExtraFrameWait, 0);
    // From the second second on, every frame starts 16,650 us (plus one pump pass) after the last.
    for (std::size_t i = 121; i < g_FrameStarts.size(); ++i) {
        const std::uint64_t interval = g_FrameStarts[i] - g_FrameStarts[i - 1];
        EXPECT_GT(interval, 16650u) << i;
        EXPECT_LE(interval, 16750u) << i;
    }
}

TEST(SceneHostTest, InitBuildsTheViewWindowsAndSceneTable) {
    Game_SceneHost host;
    InitSceneHost(&host);
    EXPECT_NE(host.PlayerSprite, nullptr);
    EXPECT_EQ(host.PartySprites.size(), 5u);
    EXPECT_NE(host.TilemapRenderer, nullptr);
    EXPECT_EQ(g_PanoramaLayer, host.PanoramaLayer);
    EXPECT_EQ(g_FogLayer, host.FogLayer);
    EXPECT_EQ(g_MessageWindow, host.MessageWindow);
    EXPECT_EQ(g_ChoiceWindow, host.ChoiceWindow);
    EXPECT_EQ(host.Scenes[0], nullptr);
    EXPECT_EQ(host.Scenes[1], &RunGameScene);
    EXPECT_EQ(host.TargetFrameMs, 16);
    EXPECT_EQ(host.ThreeFrameBudgetMs, 49);
    EXPECT_EQ(host.DrawCredit, g_SystemState.GetSpeedFactor());
    EXPECT_EQ(g_Player.SpriteBound, 1);
    DestroySceneHost(&host);
    EXPECT_EQ(g_MessageWindow, nullptr);
    EXPECT_EQ(g_PanoramaLayer, nullptr);
    EXPECT_EQ(host.PlayerSprite, nullptr);
}

} // namespace
