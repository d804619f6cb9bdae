// The character record: defaults from the game's settings, graphic and overlay files, placing,
// the override route, facing the player for an event, and the timed visual effects.

#include "world/Characters.h"

#include "core/RunValues.h"
#include "data/BasicGameInfo.h"
#include "data/DataErrorReport.h"
#include "translation/MessageTranslation.h"
#include "world/EventRunnerState.h"
#include "world/MapState.h"
#include "world/SystemState.h"

#include <algorithm>
#include <cstdio>

namespace {

// The built-in animation waits by animation speed 0 to 6, in ticks.
constexpr std::int32_t BuiltInAnimationWaits[7] = {0, 6, 10, 16, 24, 60, 84};
// The working copy of the waits: AdjustAnimationWaitTableOnce shortens it and
// ResetAnimationWaitTable restores it.
std::int32_t g_AnimationWaits[7] = {0, 6, 10, 16, 24, 60, 84};
bool g_AnimationWaitsAdjusted = false;

// Settings bytes the world reads.
constexpr int SettingMoveDirections = 2;
constexpr int SettingDoubleHeightPlayer = 9;

} // namespace

// ---- Settings ----

int WorldSettingByte(int index) {
    // Stands in for settings that the loaded game data is too short to contain. An index outside
    // both lists gives 0.
    static const BasicGameInfo defaults;
    if (index >= 0 && static_cast<std::size_t>(index) < g_BasicGameInfo.Settings.size())
        return g_BasicGameInfo.Settings[static_cast<std::size_t>(index)];
    return index >= 0 && static_cast<std::size_t>(index) < defaults.Settings.size()
               ? defaults.Settings[static_cast<std::size_t>(index)]
               : 0;
}

int MoveDirectionCount() {
    return WorldSettingByte(SettingMoveDirections);
}

int CharacterPatternCount() {
    return WorldSettingByte(SettingPatternCount);
}

std::int32_t MoveSpeedStep(int speed, bool forEvent) {
    speed = std::clamp(speed, 0, 6);
    // The values are stored in pairs, one pair per speed, with the event's value second: speed 3
    // for an event is ValueMoveFirst + 7. If the list is too short, the step is a power of two,
    // such as 8 for speed 3.
    const std::size_t index = static_cast<std::size_t>(ValueMoveFirst + 2 * speed + (forEvent ? 1 : 0));
    if (index < g_BasicGameInfo.Values.size()) return g_BasicGameInfo.Values[index];
    return 1 << speed;
}

std::int32_t AnimationWait(int speed) {
    return g_AnimationWaits[std::clamp(speed, 0, 6)];
}

// Must run after the game's settings are loaded: the flag is set whatever the pattern count, so a
// later call does nothing until ResetAnimationWaitTable. With five patterns the waits 6, 10, 16,
// 24, 60, 84 become 3, 5, 8, 12, 40, 63.
void AdjustAnimationWaitTableOnce() {
    if (g_AnimationWaitsAdjusted) return;
    g_AnimationWaitsAdjusted = true;
    if (CharacterPatternCount() != 5) return;
    for (int i = 1; i <= 4; ++i) g_AnimationWaits[i] /= 2;
    // Multiplied before dividing, since 2 / 3 in integers would be 0.
    g_AnimationWaits[5] = g_AnimationWaits[5] * 2 / 3;
    g_AnimationWaits[6] = g_AnimationWaits[6] * 3 / 4;
}

void ResetAnimationWaitTable() {
    std::copy(std::begin(BuiltInAnimationWaits), std::end(BuiltInAnimationWaits), g_AnimationWaits);
    g_AnimationWaitsAdjusted = false;
}

std::int32_t WorldChipSize() {
    return g_ChipSize > 0 ? g_ChipSize : 32;
}

std::int32_t WorldFrameTicks() {
    return g_FrameTicks > 0 ? g_FrameTicks : 1;
}

std::int32_t GameScreenWidth() {
    return g_ScreenWidth / (g_WindowScale > 0 ? g_WindowScale : 1);
}

std::int32_t GameScreenHeight() {
    return g_ScreenHeight / (g_WindowScale > 0 ? g_WindowScale : 1);
}

bool MainRunnerBusy() {
    return IsRunnerActive(g_MainEventRunner);
}

bool CharactersMayMove() {
    return g_SystemState.MoveDuringEvents != 0 || !MainRunnerBusy();
}

// ---- Game_Character ----

Game_Character::Game_Character() {
    SetGraphicFile("");
    ApplyGameSettings();
    Pattern = CharacterPatternCount() == 5 ? 2 : 1;
}

void Game_Character::ApplyGameSettings() {
    EightDirectionChip = WorldSettingByte(SettingChipDirectionRows) == 8 ? 1 : 0;
    // Only the player's height follows this setting, so this must run again if IsPlayer is set
    // later.
    if (IsPlayer) DoubleHeight = WorldSettingByte(SettingDoubleHeightPlayer) == 1 ? 1 : 0;
    // Cells are half tiles, so a step of 2 covers a whole tile.
    StepSize = WorldSettingByte(SettingWholeTileSteps) == 1 ? 2 : 1;
    // Other pattern counts keep the patterns as they are.
    const int patterns = CharacterPatternCount();
    if (patterns == 3) StandPattern = CycleBasePattern = 1;
    if (patterns == 5) StandPattern = CycleBasePattern = 2;
}

void Game_Character::Refresh() {}

// The variant comes from a case-sensitive search anywhere in the name: "heroT.png" gives 1,
// "heroTX.png" 2 and "heroT$.png" -1.
void Game_Character::SetGraphicFile(const std::string& name) {
    GraphicFile = name;
    // Searched in this order, a later match winning.
    ChipVariant = 0;
    if (name.find("T.png") != std::string::npos || name.find("T.PNG") != std::string::npos) ChipVariant = 1;
    if (name.find("TX.png") != std::string::npos || name.find("TX.PNG") != std::string::npos) ChipVariant = 2;
    if (name.find("$.png") != std::string::npos || name.find("$.PNG") != std::string::npos) ChipVariant = -1;
}

// Overlay numbers start at 1, and numbers outside the range go to the nearest slot. Trailing empty
// names are removed afterwards, so the list ends at the last overlay in use: clearing slot 3 when
// 1 and 2 are empty leaves no list at all.
void Game_Character::SetOverlayFile(std::int32_t n, const std::string& name) {
    n = std::clamp(n, 1, CharacterOverlayLimit);
    if (OverlayFiles.size() < static_cast<std::size_t>(n)) OverlayFiles.resize(static_cast<std::size_t>(n));
    OverlayFiles[static_cast<std::size_t>(n - 1)] = name;
    OverlaysChanged = 1;
    while (!OverlayFiles.empty() && OverlayFiles.back().empty()) OverlayFiles.pop_back();
}

// The resting position in quarter pixels: a cell is half a chip, hence chip size * 2, and an
// offset pixel is 4. Cell 3 with chips of 32 and an offset of 5 gives 192 + 20 = 212. The sum is
// made in 64 bits so that large cells do not overflow before Wrap32.
std::int32_t Game_Character::RestingPreciseX() const {
    return Wrap32(std::int64_t{CellX} * WorldChipSize() * 2 + std::int64_t{PixelOffsetX} * 4);
}

std::int32_t Game_Character::RestingPreciseY() const {
    return Wrap32(std::int64_t{CellY} * WorldChipSize() * 2 + std::int64_t{PixelOffsetY} * 4);
}

void Game_Character::SnapPreciseToCell() {
    PreciseX = RestingPreciseX();
    PreciseY = RestingPreciseY();
}

// A character counts as moving while its precise position differs from the resting position of its
// cell, so both the cell and the pixel offsets must be up to date before the call.
bool Game_Character::UpdateMovingFlag() {
    const bool moving = PreciseX != RestingPreciseX() || PreciseY != RestingPreciseY();
    Moving = moving ? 1 : 0;
    return moving;
}

void Game_Character::ResetAnimation() {
    if (WalkingAnimation || SteppingAnimation) Pattern = StandPattern;
    // 0 means that no direction is remembered, so EndFacePlayer will not turn the character back
    // after this.
    RememberedDirection = 0;
    AnimationTime = 0;
}

void Game_Character::ApplyOverrideRoute(const PageMoveRoute& route) {
    // A second override while one is already saved must not replace the saved route, or the
    // character's own route would be lost.
    if (SavedRoute.Commands.empty()) {
        SavedRoute = Route;
        SavedRoutePosition = RoutePosition;
    }
    Route = route;
    RouteOverrideActive = 1;
    RoutePosition = 0;
    RememberedDirection = 0;
    WaitTime = 0;
    // The first commands run at once, so the route, its position and the wait must be set before
    // this.
    RunMoveRoute();
}

void Game_Character::FacePlayerForEvent() {
    // A second call would remember the direction already turned to the player instead of the
    // original one.
    if (FacingPlayer) return;
    RememberedDirection = Direction;
    TurnTowardPlayer();
    FacingPlayer = 1;
}

void Game_Character::EndFacePlayer() {
    if (!FacingPlayer) return;
    FacingPlayer = 0;
    if (!DirectionFix && RememberedDirection != 0) Direction = static_cast<std::int16_t>(RememberedDirection);
}

// Places the character from whole tiles (unit 0) or half tiles (unit 1); CellX and CellY are in
// half tiles. On a map 20 tiles wide, x = 25 in whole tiles is reported, set to 19 and stored as
// cell 38.
void Game_Character::PlaceAt(std::int32_t x, std::int32_t y, int unit) {
    const std::int32_t width = g_CurrentMap.GetWidth();
    const std::int32_t height = g_CurrentMap.GetHeight();
    const std::int32_t perTile = unit == 0 ? 1 : 2;
    // Without a map size there is nothing to check against, and the position is taken as given.
    if (width > 0 && height > 0 && (x / perTile >= width || y / perTile >= height)) {
        char line1[256];
        char line2[256];
        // The arguments are fixed, so the text in each language must keep the same conversions in
        // the same order.
        std::snprintf(
            line1, sizeof line1,
            TranslateUiText(u"エラー：キャラクター%dをマップ外[X%d Y%d](Map%d)に場所移動させようとしました"),
            Id, x, y, g_CurrentMap.MapNumber);
        // This limit is in tiles, whereas the position in the first line is in the caller's unit.
        std::snprintf(line2, sizeof line2,
                      TranslateUiText(u"強制的にマップ内におさめます、このマップ最大位置は[%d,%d]です"),
                      width - 1, height - 1);
        ReportDataError(1, std::string(line1) + "\n" + line2, FormatDataEventLocation(), "");
        if (x / perTile >= width) x = (width - 1) * perTile;
        if (y / perTile >= height) y = (height - 1) * perTile;
    }
    if (width > 0 && height > 0) {
        // The positive remainder keeps a negative position on the map as well.
        CellX = WrapCell(x, 2 * width) * (2 - unit);
        CellY = WrapCell(y, 2 * height) * (2 - unit);
    } else {
        CellX = Wrap32(std::int64_t{x} * (2 - unit));
        CellY = Wrap32(std::int64_t{y} * (2 - unit));
    }
    // Cleared before SnapPreciseToCell, which adds the offsets to the cell position.
    PixelOffsetX = 0;
    PixelOffsetY = 0;
    RememberedDirection = 0;
    SnapPreciseToCell();
}

void Game_Character::TransferTo(std::int32_t x, std::int32_t y) {
    PlaceAt(x, y, 1);
    // The precise position now equals the resting one, so this clears Moving.
    UpdateMovingFlag();
}

std::uint8_t Game_Character::TerrainTagUnder() const {
    return g_CurrentMap.TerrainTagAt(CellX, CellY);
}

void Game_Character::SetTimedEffect(std::int32_t colour, std::int32_t frames) {
    TimedEffectColour = colour;
    TimedEffectDuration = frames;
    TimedEffectTimeLeft = frames;
}

void Game_Character::SetShake(std::int32_t amplitudeX, std::int32_t amplitudeY, std::int32_t count,
                              std::int32_t length) {
    // The last value is twice the length, 16 for a length of 8, computed in 64 bits and capped so
    // that a huge length does not overflow.
    length = std::max(length, 1);
    Shake = {amplitudeX, amplitudeY, count, length,
             static_cast<std::int32_t>(std::min<std::int64_t>(std::int64_t{2} * length, INT32_MAX))};
}

void Game_Character::SetColourPulse(std::int32_t colour, std::int32_t mode, std::int32_t period) {
    // The record's order differs from the parameters': the period comes second and the mode last.
    ColourPulse = {colour, period, 0, mode};
}

// Interpolates linearly by the time left: from 0 to 100 over 10 frames with 4 left gives 100 - 100
// * 4 / 10 = 60. A duration of at least 1 avoids dividing by zero, and the 64-bit product avoids
// overflow.
std::int32_t Game_Character::TweenValue() const {
    const std::int64_t duration = std::max(TweenDuration, 1);
    return static_cast<std::int32_t>(TweenTarget -
                                     (std::int64_t{TweenTarget} - TweenStart) * TweenTimeLeft / duration);
}

void Game_Character::SetTween(std::int32_t target, std::int32_t frames) {
    // Read before the other fields change, so a new tween starts from the value currently reached
    // and does not jump.
    TweenStart = TweenValue();
    TweenTarget = target;
    TweenTimeLeft = frames;
    TweenDuration = frames;
}

void Game_Character::OnStep(int) {}
