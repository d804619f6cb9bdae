#include "world/SystemState.h"

#include "data/BasicGameInfo.h"
#include "frame/GameIni.h"
#include "frame/PlayerStartup.h"
#include "interpreter/InterpreterServices.h"

#include <algorithm>

namespace {

// Game data from this version on places the choice window with margins.
constexpr int ChoiceMarginVersion = 230;
constexpr int FrameSkipLevelLast = 2;

int ClampFrameSkipLevel(int level) {
    return std::clamp(level, 0, FrameSkipLevelLast);
}

} // namespace

Game_SystemState g_SystemState{Game_SystemState::NoReset{}};

Game_SystemState::Game_SystemState() : MainEventRunner(&g_MainEventRunner) {
    ResetDefaults();
}

Game_SystemState::Game_SystemState(NoReset) : MainEventRunner(&g_MainEventRunner) {}

void Game_SystemState::ResetDefaults() {
    const int chip = g_ChipSize;
    const int scale = g_WindowScale > 0 ? g_WindowScale : 1;
    const int gameWidth = g_ScreenWidth / scale;
    BaseFontSize = gameWidth < 640 ? 12 : (gameWidth < 800 ? 22 : 28);
    RubyFontSize = gameWidth < 640 ? 5 : 10;
    PauseCursorX = static_cast<std::int16_t>(chip * 10);
    PauseCursorY = static_cast<std::int16_t>(chip * 4.3);
    KeyInputTextX = static_cast<std::int16_t>(chip * 4.7);
    KeyInputTextY = static_cast<std::int16_t>(chip * 12.5);

    SpeedFactor = 1.0f;
    if (this == &g_SystemState) {
        SetFrameSpeedMode(g_GameIniSettings.FrameSkip);
    } else {
        FrameSkip = ClampFrameSkipLevel(g_GameIniSettings.FrameSkip);
        SpeedFactor = static_cast<float>(FrameSpeedFactors[FrameSkip]);
    }

    BgmVolumeCorrection = 100;
    BgsVolumeCorrection = 100;
    SeVolumeCorrection = 100;
    FrameCounter = 0;
    CharacterOffsetY = 0;
    NearestNextPicture = 0;
    FontThickness = 5;
    SmoothMapDrawing = 0;
    DiagonalSpeedX = 100;
    DiagonalSpeedY = 100;
    // Screen filters off.
    FiltersOn = 0;
    MapFilters.fill(0);
    ScreenFilters.fill(0);
    MapHsbMode = 0;
    ScreenHsbMode = 0;
    const bool margins = g_BasicGameInfo.GameDataVersion() >= ChoiceMarginVersion;
    ChoiceMarginX = margins ? 14 / scale : -999;
    ChoiceMarginY = margins ? 14 / scale : -999;
    UiLanguageChoice = -1;
    TitleBarText.clear();
    FontNames.assign(FontSlotCount, std::string());
    FontStates.fill(0);
}

// Screen effects: nothing is drawn yet.
void Game_SystemState::ApplyScreenFilters(int) {}

int Game_SystemState::ApplyTone(int, int, int*) {
    return 0;
}

int Game_SystemState::CaptureScreenForPicture(int) {
    return 0;
}

void Game_SystemState::DrawFlash() {}

void Game_SystemState::UpdateToneAndFlash() {}

void SetFrameSpeedMode(int level) {
    level = ClampFrameSkipLevel(level);
    g_SystemState.SetSpeedFactor(static_cast<float>(FrameSpeedFactors[level]));
    g_SystemState.FrameSkip = level;
    g_GameIniSettings.FrameSkip = level;
}
