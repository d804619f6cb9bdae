/*
 * Checks how the system state gets its defaults, how the frame-speed level is clamped and
 * mirrored, and what a copy shares. The defaults depend on globals: chip size, window scale,
 * screen width, data version and the ini settings. Each test therefore sets those globals first
 * and then builds or resets a state. The fixture puts the globals back afterwards, so the tests
 * can run in any order.
 */
#include "world/SystemState.h"

#include "data/BasicGameInfo.h"
#include "data/GameIni.h"
#include "frame/PlayerStartup.h"
#include "interpreter/InterpreterServices.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

class SystemStateTest : public ::testing::Test {
protected:
    // These initialisers run when the fixture is constructed, before the test body, so they hold
    // the values from before the test changed anything.
    Game_SystemState SavedState = g_SystemState;
    GameIniSettings SavedIni = g_GameIniSettings;
    BasicGameInfo SavedBasic = g_BasicGameInfo;
    int SavedChip = g_ChipSize;
    int SavedScale = g_WindowScale;
    int SavedWidth = g_ScreenWidth;

    void TearDown() override {
        // Moving is enough here, because googletest builds a new fixture object for each test and
        // this copy is not read again.
        g_SystemState = std::move(SavedState);
        g_GameIniSettings = SavedIni;
        g_BasicGameInfo = SavedBasic;
        g_ChipSize = SavedChip;
        g_WindowScale = SavedScale;
        g_ScreenWidth = SavedWidth;
    }
};

TEST_F(SystemStateTest, ResetDefaultsFollowTheScreenAndTheGameData) {
    // The positions scale with the chip size and drop the fraction: chip 32 gives 32 * 10 = 320
    // and 32 * 4.3 = 137.6, stored as 137. Font sizes follow the width together with the scale, so
    // 640 gives 22 at scale 1 but 12 at scale 2. Versions 229 and 230 sit on either side of the
    // margin's switch away from -999.
    const struct {
        int Chip, Scale, ScreenWidth, Version;
        std::int32_t FontSize, Ruby;
        std::int16_t PauseX, PauseY, InputX, InputY;
        std::int32_t Margin;
    } cases[] = {
        {32, 1, 640, 230, 22, 10, 320, 137, 150, 400, 14},
        {16, 2, 640, 300, 12, 5, 160, 68, 75, 200, 7},
        {48, 1, 800, 229, 28, 10, 480, 206, 225, 600, -999},
        {40, 1, 639, 100, 12, 5, 400, 172, 188, 500, -999},
        {32, 0, 1024, 230, 28, 10, 320, 137, 150, 400, 14},
    };
    for (const auto& c : cases) {
        g_ChipSize = c.Chip;
        g_WindowScale = c.Scale;
        g_ScreenWidth = c.ScreenWidth;
        g_BasicGameInfo.Value(ValueGameDataVersion) = static_cast<std::int16_t>(c.Version);
        // Must be constructed after the globals are set, since construction itself fills in the
        // defaults.
        Game_SystemState state;
        EXPECT_EQ(state.BaseFontSize, c.FontSize) << c.ScreenWidth;
        EXPECT_EQ(state.RubyFontSize, c.Ruby) << c.ScreenWidth;
        EXPECT_EQ(state.PauseCursorX, c.PauseX) << c.Chip;
        EXPECT_EQ(state.PauseCursorY, c.PauseY) << c.Chip;
        EXPECT_EQ(state.KeyInputTextX, c.InputX) << c.Chip;
        EXPECT_EQ(state.KeyInputTextY, c.InputY) << c.Chip;
        EXPECT_EQ(state.ChoiceMarginX, c.Margin) << c.Version;
        EXPECT_EQ(state.ChoiceMarginY, c.Margin) << c.Version;
    }
}

TEST_F(SystemStateTest, ResetDefaultsPutBackWhatTheGameChanged) {
    Game_SystemState state;
    state.BgmVolumeCorrection = 5;
    state.SeVolumeCorrection = 5;
    state.FrameCounter = 77;
    state.FontThickness = 9;
    state.DiagonalSpeedX = 1;
    state.FiltersOn = 1;
    state.MapFilters[3] = 4;
    state.UiLanguageChoice = 1;
    state.TitleBarText = "x";
    state.FontNames = {"a"};
    state.FontStates[2] = FontSlotMissing;
    state.SpeedFactor = 0.5f;
    // Kept: values a reset does not own.
    state.FaceNumber = 3;
    state.PlayTime = 100;
    state.ResetDefaults();
    EXPECT_EQ(state.BgmVolumeCorrection, 100);
    EXPECT_EQ(state.SeVolumeCorrection, 100);
    EXPECT_EQ(state.FrameCounter, 0);
    EXPECT_EQ(state.FontThickness, 5);
    EXPECT_EQ(state.DiagonalSpeedX, 100);
    EXPECT_EQ(state.FiltersOn, 0);
    EXPECT_EQ(state.MapFilters[3], 0);
    EXPECT_EQ(state.UiLanguageChoice, -1);
    EXPECT_EQ(state.TitleBarText, "");
    // The one-entry list assigned above must return to its full slot count, with empty names, not
    // merely be cleared.
    EXPECT_EQ(state.FontNames, std::vector<std::string>(FontSlotCount));
    EXPECT_EQ(state.FontStates[2], 0);
    EXPECT_EQ(state.FaceNumber, 3);
    EXPECT_EQ(state.PlayTime, 100);
    EXPECT_EQ(state.MainEventRunner, &g_MainEventRunner);
}

// Level 7 is stored as 2 and -3 as 0; each level halves the factor. The factors are powers of two,
// so exact float comparison works.
TEST_F(SystemStateTest, FrameSpeedModeClampsTheLevelAndSetsTheFactor) {
    const struct {
        int Level, Stored;
        float Factor;
    } cases[] = {{7, 2, 0.25f}, {-3, 0, 1.0f}, {1, 1, 0.5f}, {2, 2, 0.25f}, {0, 0, 1.0f}};
    for (const auto& c : cases) {
        SetFrameSpeedMode(c.Level);
        EXPECT_EQ(g_SystemState.FrameSkip, c.Stored) << c.Level;
        EXPECT_EQ(g_SystemState.GetSpeedFactor(), c.Factor) << c.Level;
        EXPECT_EQ(g_GameIniSettings.FrameSkip, c.Stored) << c.Level;
    }
}

TEST_F(SystemStateTest, ResetDefaultsTakeTheFrameSkipOfTheSettingsFile) {
    // The live state switches the frame speed; a fresh state only records the level.
    g_GameIniSettings.FrameSkip = 1;
    g_SystemState.ResetDefaults();
    EXPECT_EQ(g_SystemState.FrameSkip, 1);
    EXPECT_EQ(g_SystemState.GetSpeedFactor(), 0.5f);
    // Out of range on purpose: the fresh state clamps its own level to 2, but neither the setting
    // nor the live state is rewritten, unlike with SetFrameSpeedMode.
    g_GameIniSettings.FrameSkip = 9;
    Game_SystemState fresh;
    EXPECT_EQ(fresh.FrameSkip, 2);
    EXPECT_EQ(fresh.GetSpeedFactor(), 0.25f);
    EXPECT_EQ(g_SystemState.FrameSkip, 1);
    EXPECT_EQ(g_GameIniSettings.FrameSkip, 9);
}

TEST_F(SystemStateTest, CopiesAreDeepAndShareTheMainRunner) {
    Game_SystemState state;
    state.PartyGraphics = {"a.png"};
    state.FontNames[1] = "Gothic";
    Game_SystemState copy = state;
    copy.PartyGraphics[0] = "b.png";
    copy.FontNames[1] = "Mincho";
    copy.PartyShadows[0] = 4;
    EXPECT_EQ(state.PartyGraphics[0], "a.png");
    EXPECT_EQ(state.FontNames[1], "Gothic");
    EXPECT_EQ(state.PartyShadows[0], -1);
    // The runner is held by pointer, so both states refer to the same object, while the lists
    // above are separate.
    EXPECT_EQ(copy.MainEventRunner, state.MainEventRunner);
}

} // namespace
