/*
 * Sets the state's run-time defaults and runs the screen tone and flash. The Start methods record
 * a change and its length, UpdateToneAndFlash moves it on by the elapsed ticks, and ApplyTone and
 * DrawFlash turn the current values into draw tints and full-screen boxes. Frame-speed changes to
 * the live state go through SetFrameSpeedMode, which keeps the state and the settings in step.
 */
#include "world/SystemState.h"

#include "core/RunValues.h"
#include "data/BasicGameInfo.h"
#include "data/GameIni.h"
#include "world/EventRunnerState.h"

#include "VaGraphics.h"
#include "VaImage.h"

#include <algorithm>

namespace {

// Game data from this version on places the choice window with margins.
constexpr int ChoiceMarginVersion = 230;
constexpr int FrameSkipLevelLast = 2;

int ClampFrameSkipLevel(int level) {
    return std::clamp(level, 0, FrameSkipLevelLast);
}

} // namespace

// Built without ResetDefaults, so construction during static initialisation reads no screen size
// or settings that may not be set yet.
Game_SystemState g_SystemState{Game_SystemState::NoReset{}};

Game_SystemState::Game_SystemState() : MainEventRunner(&g_MainEventRunner) {
    ResetDefaults();
}

Game_SystemState::Game_SystemState(NoReset) : MainEventRunner(&g_MainEventRunner) {}

void Game_SystemState::ResetDefaults() {
    const int chip = g_ChipSize;
    const int scale = g_WindowScale > 0 ? g_WindowScale : 1;
    // Sizes follow the unscaled width: a 1280-pixel screen at scale 2 counts as 640 and gets base
    // font 22 and ruby font 10.
    const int gameWidth = g_ScreenWidth / scale;
    BaseFontSize = gameWidth < 640 ? 12 : (gameWidth < 800 ? 22 : 28);
    RubyFontSize = gameWidth < 640 ? 5 : 10;
    PauseCursorX = static_cast<std::int16_t>(chip * 10);
    PauseCursorY = static_cast<std::int16_t>(chip * 4.3);
    KeyInputTextX = static_cast<std::int16_t>(chip * 4.7);
    KeyInputTextY = static_cast<std::int16_t>(chip * 12.5);

    SpeedFactor = 1.0f;
    // Only the live state may go through SetFrameSpeedMode, which writes g_SystemState and the
    // settings; resetting another instance must leave both alone, so it clamps the level into its
    // own fields.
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
    // Kind -1 returns before a filter screen is created, so a reset only clears both sets and
    // turns filters off. The HSB modes are not touched by it and are reset below.
    SetScreenEffect(-1, 0, 0, 0, 0);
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

void Game_SystemState::StartToneChange(int r, int g, int b, int frames) {
    ToneTimeLeft = static_cast<std::int16_t>(frames + 1);
    ToneDuration = ToneTimeLeft;
    ToneStart = ToneCurrent;
    ToneTarget = {static_cast<std::int16_t>(r), static_cast<std::int16_t>(g), static_cast<std::int16_t>(b)};
}

void Game_SystemState::StartFlash(int r, int g, int b, int frames) {
    FlashTimeLeft = static_cast<std::int16_t>(frames + 1);
    FlashDuration = FlashTimeLeft;
    FlashColour = {static_cast<std::int16_t>(r + 255), static_cast<std::int16_t>(g + 255),
                   static_cast<std::int16_t>(b + 255)};
}

// Each tone value is computed before the time is reduced. From 0 to -100 with frames 9, the
// duration is 10: time left 10 gives 0, 5 gives -50, 0 gives exactly -100.
void Game_SystemState::UpdateToneAndFlash() {
    const int ticks = g_FrameTicks > 0 ? g_FrameTicks : 1;
    if (ToneTimeLeft >= 0) {
        const int duration = std::max<int>(ToneDuration, 1);
        for (std::size_t k = 0; k < 3; ++k)
            ToneCurrent[k] = static_cast<std::int16_t>(
                (ToneStart[k] - ToneTarget[k]) * ToneTimeLeft / duration + ToneTarget[k]);
        // Stopping at 0 before -1 guarantees one update that lands on the target, even when
        // several ticks pass at once.
        ToneTimeLeft = static_cast<std::int16_t>(ToneTimeLeft == 0 ? -1 : std::max(0, ToneTimeLeft - ticks));
    }
    if (FlashTimeLeft > 0) FlashTimeLeft = static_cast<std::int16_t>(FlashTimeLeft - ticks);
    // Filter times drop by one per update whatever the tick count, and only while filters are on.
    if (FiltersOn == 1)
        for (FilterSet* set : {&MapFilters, &ScreenFilters})
            for (FilterSetValue k : {FilterBlurTimeLeft, FilterHsbTimeLeft})
                (*set)[k] = std::max((*set)[k] - 1, 0);
    // While a capture graph exists, TakeCapture refuses a further request until this flag is
    // cleared.
    MapCapturedThisFrame = 0;
    ScreenCapturedThisFrame = 0;
}

// A tint can only darken, so brightening needs the additive pass: tone (40, -20, 0) gives tint
// (255, 235, 255), then an added box of (40, 0, 0).
int Game_SystemState::ApplyTone(int additive, int reset, int* tint) {
    if (reset) {
        VaVor::SetDrawTint(255, 255, 255);
        return 0;
    }
    const int r = ToneCurrent[0];
    const int g = ToneCurrent[1];
    const int b = ToneCurrent[2];
    if (!additive) {
        if (r > 0 && g > 0 && b > 0) return 0;
        const int tr = 255 + std::min(r, 0);
        const int tg = 255 + std::min(g, 0);
        const int tb = 255 + std::min(b, 0);
        VaVor::SetDrawTint(tr, tg, tb);
        if (tint != nullptr) {
            tint[0] = tr;
            tint[1] = tg;
            tint[2] = tb;
        }
        return 0;
    }
    VaVor::ChooseBlendMode(2, 255);
    VaVor::SetDrawTint(255, 255, 255);
    if (r > 0 || g > 0 || b > 0)
        VaVor::PaintBox(
            0, 0, g_ScreenWidth, g_ScreenHeight,
            VaVor::PackScreenColor(std::clamp(r, 0, 255), std::clamp(g, 0, 255), std::clamp(b, 0, 255)), 1);
    return 0;
}

void Game_SystemState::DrawFlash() {
    // The time left can fall below zero when the ticks exceed it, so anything not positive counts
    // as finished.
    if (FlashTimeLeft <= 0) return;
    const int duration = std::max<int>(FlashDuration, 1);
    VaVor::ChooseBlendMode(1, FlashTimeLeft * 255 / duration);
    VaVor::SetDrawTint(255, 255, 255);
    VaVor::PaintBox(0, 0, g_ScreenWidth, g_ScreenHeight,
                    VaVor::PackScreenColor(std::clamp<int>(FlashColour[0], 0, 255),
                                           std::clamp<int>(FlashColour[1], 0, 255),
                                           std::clamp<int>(FlashColour[2], 0, 255)),
                    1);
}

// Clamping comes first because the level indexes FrameSpeedFactors: level 5 becomes 2, factor
// 0.25.
void SetFrameSpeedMode(int level) {
    level = ClampFrameSkipLevel(level);
    g_SystemState.SetSpeedFactor(static_cast<float>(FrameSpeedFactors[level]));
    g_SystemState.FrameSkip = level;
    g_GameIniSettings.FrameSkip = level;
}
