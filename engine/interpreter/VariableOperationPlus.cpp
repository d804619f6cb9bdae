// Event command 124, the variable operation+: a value queried from a character, a map position,
// the system or a picture, combined with the target's value through an assignment kind (the
// kinds of command 121) and stored.

#include "core/InputState.h"
#include "core/RunValues.h"
#include "data/BasicGameInfo.h"
#include "data/DataErrorReport.h"
#include "data/EngineMath.h"
#include "data/TextEncoding.h"
#include "interpreter/CommandDispatch.h"
#include "interpreter/EventLocation.h"
#include "presentation/MidiPlayer.h"
#include "presentation/Pictures.h"
#include "presentation/SoundManager.h"
#include "translation/MessageTranslation.h"
#include "world/CharacterSprite.h"
#include "world/Characters.h"
#include "world/MapState.h"
#include "world/RuntimeState.h"
#include "world/SystemState.h"
#include "world/TilemapRenderer.h"

#include "VaSound.h"
#include "platform/win32/Win32Process.h"
#include "platform/win32/Win32WindowSystem.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>

// Evaluates one query and folds its answer into the target's present value.
// RunVariableOperationPlus decodes the packed flags, reads that value and hands a query number to
// CharacterInfo, PositionInfo, OtherInfo or the picture query, then applies the assignment kind,
// clamps and stores. The helpers read shared global state of the map, input, sound and runtime and
// answer with a 32-bit integer, where 0 or -1 usually stands for an absent object or an unknown
// number. The flag on this line belongs to the position check, which reports a bad position and
// leaves the query itself unchanged.
bool g_PositionErrorOnceFlag = true;

namespace {

// In indirect mode a value below this limit is a plain variable number and is raised by the base
// below; from the limit on it is used as it is. So 15 becomes 2000015, while 1100000 stays
// 1100000.
constexpr std::int32_t PlusLiteralLimit = 1000000;
constexpr std::int32_t NormalVariableBase = 2000000;
// Game data from this version on reports the out-of-map position and marks events without an
// active page by trigger -1; old data compared terrain tags of cells layer by layer up to 202.
constexpr std::int32_t PositionErrorVersion = 230;
constexpr std::int32_t CellTagLayerVersion = 202;
// Settings byte of the basic settings: the player's double-height collision (1).
constexpr int SettingDoubleHeightCollision = 9;
// A common event's id in other information 18 is raised by this.
constexpr std::int32_t CommonEventIdOffset = 500000;

// These switches sit in the low byte of the flags. Bits 8 to 11 hold the assignment kind, bits 12
// to 15 the query kind and bits 16 to 23 the number of a position query. Flags of 0x52120 thus
// mean cell units, assignment kind 1, a position query and number 5.
enum PlusFlag : std::int32_t {
    PlusFlagLimit = 1 << 0,
    PlusFlagIndirectTarget = 1 << 4,
    PlusFlagCellUnits = 1 << 5,
};

enum QueryKind : std::int32_t {
    QueryCharacter = 1,
    QueryPosition = 2,
    QueryOther = 3,
    QueryPicture = 4,
};

// Other information 24: the language value by the game's language code modulo 100.
constexpr std::array<std::int32_t, 11> LanguageValues{1, 1, 6, 5, 4, 2, 3, 0, 0, 0, 5};

// The C remainder, or the value itself when there is nothing to divide by (no map).
std::int64_t RemainderOr(std::int64_t value, std::int64_t divisor) {
    // The remainder keeps the sign of the value, so -5 by 20 stays -5. Callers that want a small
    // negative value to come out positive add the divisor first.
    return divisor != 0 ? value % divisor : value;
}

std::int32_t GameDataVersion() {
    // A value list too short to hold the version counts as version 0, so the version tests in this
    // code then take the branch for old data.
    return g_BasicGameInfo.Values.size() > ValueGameDataVersion ? g_BasicGameInfo.GameDataVersion() : 0;
}

// ---- Character information ----

bool OnScreen(const Game_Character& c) {
    const std::int64_t chip = WorldChipSize();
    // A point more than a map length away is brought back by the remainder: on a map of 20 tiles
    // of 32 pixels, 650 becomes 10, while -20 stays -20 and is left to the margin below.
    const std::int64_t sx = RemainderOr(c.ScreenX(true), g_CurrentMap.GetWidth() * chip);
    const std::int64_t sy = RemainderOr(c.ScreenY(true), g_CurrentMap.GetHeight() * chip);
    // One chip of margin is allowed at the left, right and top and two at the bottom, so a
    // character partly past the edge still counts. With 32-pixel chips -20 passes and -32 does
    // not.
    return -chip < sx && sx < GameScreenWidth() + chip && -chip < sy && sy < GameScreenHeight() + 2 * chip;
}

// The chip variant decides how pattern and movement share one number. Variant 1 keeps 0 for
// standing still, so its moving patterns start at 1; variant 2 puts the moving patterns behind the
// standing ones, so with a pattern count of 3 a moving pattern 1 gives 4.
std::int32_t PatternInfo(const Game_Character& c) {
    const bool moved = c.IsMovingOrJustMoved();
    switch (c.ChipVariant) {
    case -1:
        return 0;
    case 1:
        return moved ? c.Pattern + 1 : 0;
    case 2:
        return moved ? c.Pattern + WorldSettingByte(SettingPatternCount) : c.Pattern;
    default:
        return c.Pattern;
    }
}

// The moving query: the player by its flags of the last frames and its whole pixel history; map
// events and party members by a fresh moving flag and the pixels moved one frame back.
std::int32_t MovingInfo(Game_Character& c, bool isEvent) {
    const auto& history = c.PixelMovedHistory;
    if (!isEvent && !c.IsPartyMember) {
        const bool pixels =
            std::any_of(history.begin(), history.end(), [](std::int32_t v) { return v != 0; });
        return c.IsMovingOrJustMoved() || pixels ? 1 : 0;
    }
    // The flag is updated by this call, so the query is not a pure read, and the character has to
    // be passed as non-const.
    const bool moving = c.UpdateMovingFlag();
    return moving || history[0] != 0 || history[1] != 0 ? 1 : 0;
}

std::int32_t SpriteInfo(const Game_Character& c, std::int32_t kind) {
    // A character without a sprite answers 0. LoadChip runs before QueryInfo, so the figures are
    // taken after the chip load; keep that order.
    Game_CharacterSprite* sprite = FindCharacterSprite(&c);
    if (sprite == nullptr) return 0;
    sprite->LoadChip();
    return sprite->QueryInfo(kind);
}

std::int32_t CharacterInfo(Game_Character& c, std::int32_t number) {
    const std::int64_t w = g_CurrentMap.GetWidth();
    const std::int64_t h = g_CurrentMap.GetHeight();
    auto* event = dynamic_cast<Game_Event*>(&c);
    // The cast gives null for the player and party members, so they never count as pageless and
    // still answer the pattern and moving queries.
    const bool pageless = event != nullptr && event->ActivePageIndex < 0;
    switch (number) {
    case 0:
        // Adding one map width makes a position just left of the map wrap round: with a width of
        // 20, cell -2 is tile -1 and gives 19. Without a map the width is 0 and the plain tile
        // position comes back.
        return ClampToInt32(RemainderOr(w + c.CellX / 2, w));
    case 1:
        return ClampToInt32(RemainderOr(h + c.CellY / 2, h));
    case 2:
        // The same wrap in cells, two to a tile: with a width of 20, cell -1 gives 39.
        return ClampToInt32(RemainderOr(2 * w + c.CellX, 2 * w));
    case 3:
        return ClampToInt32(RemainderOr(2 * h + c.CellY, 2 * h));
    case 4:
        return c.HeightOffset;
    case 5:
        return c.Direction;
    case 6:
        return c.ScreenX(true);
    case 7:
        return c.ScreenY(true);
    case 8:
        return c.InfoBytes.empty() ? -1 : c.InfoBytes[0];
    case 9:
        return c.TerrainTagUnder();
    case 10:
        return c.Id;
    case 11:
        return OnScreen(c) ? 1 : 0;
    case 12:
        // Pages are counted from 1 here, which leaves 0 for an event without an active page and
        // for characters that are not events.
        return event != nullptr && !pageless ? event->ActivePageIndex + 1 : 0;
    case 13:
        if (event == nullptr) return 0;
        // Below version 230 a pageless event still answers with its stored trigger, so old games
        // that compare that number keep working.
        return pageless && GameDataVersion() >= PositionErrorVersion ? -1 : event->Trigger;
    case 14:
    case 15:
        return event != nullptr ? event->TouchRange(number - 14) : 0;
    case 16:
        return pageless ? 0 : PatternInfo(c);
    case 17:
        return pageless ? 0 : MovingInfo(c, event != nullptr);
    case 18:
    case 19:
    case 20:
        return SpriteInfo(c, number - 18);
    case 21:
        // The offset is reported only while a sprite exists, even though it is stored in the
        // character itself.
        return FindCharacterSprite(&c) != nullptr ? c.PixelOffsetX : 0;
    case 22:
        return FindCharacterSprite(&c) != nullptr ? c.PixelOffsetY : 0;
    default:
        return 0;
    }
}

// ---- Position information ----

std::int32_t TagOfIndex(std::int32_t index) {
    const auto& tags = g_CurrentMap.TileTags;
    return index >= 0 && static_cast<std::size_t>(index) < tags.size() ? tags[static_cast<std::size_t>(index)]
                                                                       : 0;
}

std::int32_t TileNumber(std::int32_t index) {
    return ConvertOldTileIndex(index, -1);
}

// Layer 2's value, or when it is 0 layer 1's, or when that is 0 layer 0's.
template <class Of> std::int32_t TopNonZero(Of of) {
    // Any value other than 0 ends the search, negative ones included. Layers holding 0, 5 and 3
    // from the top down give 5.
    for (int layer = 2; layer > 0; --layer)
        if (const std::int32_t v = of(layer); v != 0) return v;
    return of(0);
}

// The passability test of one cell of a tile-unit query: the double-height setting decides
// whether the row above is tested too (any other setting counts as blocked).
bool TileCellsPass(std::int32_t x, std::int32_t y, int doubleHeight) {
    const Game_MapState& map = g_CurrentMap;
    // The coordinates are those of the tile's top-left cell, so tile (3, 4) tests cell (6, 8) and,
    // with setting 1, also (6, 7). The subtraction is done in 64 bits because y comes from game
    // data and could be the lowest 32-bit value.
    if (doubleHeight == 1)
        return map.CanPassTileEdge(x, y, 0, 0) && map.CanPassTileEdge(x, Wrap32(std::int64_t{y} - 1), 0, 0);
    if (doubleHeight == 0) return map.CanPassTileEdge(x, y, 0, 0);
    return false;
}

// Unlike the other position queries this one takes the coordinates in the units of the command,
// not converted to cells. When several events share the place, the first in list order is
// returned.
std::int32_t EventAt(std::int32_t x, std::int32_t y, bool cellUnits) {
    for (const Game_Event& event : g_CurrentMap.Events) {
        if (event.FadeDuration != -1) continue;
        // In tile units all cells of a tile match: an event at cell 7 stands on tile 3. The
        // division rounds toward zero, so cell -1 also counts as tile 0.
        const bool here =
            cellUnits ? event.CellX == x && event.CellY == y : event.CellX / 2 == x && event.CellY / 2 == y;
        if (here) return event.Id;
    }
    return -1;
}

// The tile settings of a layer's tile recombined: 1 above, 2 middle, 4 see-below, 8 bush,
// 16 counter.
std::int32_t TileSettings(std::int32_t index) {
    const Game_MapState& map = g_CurrentMap;
    // The range is set by the tileset's flags, while the value comes from the map's own flags
    // where they reach that index. A tile that is both above and a counter gives 1 + 16 = 17.
    if (index < 0 || static_cast<std::size_t>(index) >= map.Tileset.Flags.size()) return -1;
    const std::int32_t f = static_cast<std::size_t>(index) < map.TileFlags.size()
                               ? map.TileFlags[static_cast<std::size_t>(index)]
                               : map.Tileset.Flags[static_cast<std::size_t>(index)];
    std::int32_t r = 0;
    if (f & TileFlagAbove) r |= 1;
    if (f & TileFlagMiddle) r |= 2;
    if (f & TileFlagSeeBelow) r |= 4;
    if (f & TileFlagBush) r |= 8;
    if (f & TileFlagCounter) r |= 16;
    return r;
}

bool IsAutotileIndex(std::int32_t index) {
    return index >= 1 && index <= 31;
}

std::int32_t AutotileInfo(std::int32_t number, std::int32_t x, std::int32_t y, bool cellUnits) {
    const Game_MapState& map = g_CurrentMap;
    int layer = 0;
    // The uppermost autotile wins. If neither layer 2 nor layer 1 holds one, the layer stays 0 and
    // its index is tested below, where a tile that is no autotile ends in -1.
    for (int candidate = 2; candidate > 0 && layer == 0; --candidate)
        if (IsAutotileIndex(map.TileFlagIndexAt(x, y, candidate))) layer = candidate;
    const std::int32_t index = map.TileFlagIndexAt(x, y, layer);
    if (g_CurrentTilemapRenderer == nullptr || !IsAutotileIndex(index)) return -1;
    // Numbers 11 to 16 become the renderer's kinds 0 to 5. The last kind yields a tile index, so
    // it goes through the same conversion as the other tile number queries.
    const std::int32_t r =
        g_CurrentTilemapRenderer->QueryTileInfo(number - 11, index, x, y, layer, cellUnits ? 1 : 0);
    return number == 16 ? ConvertOldTileIndex(r, -1) : r;
}

std::int32_t PositionInfo(std::int32_t number, std::int32_t tx, std::int32_t ty, bool cellUnits) {
    const Game_MapState& map = g_CurrentMap;
    // The cell examined: the tile's top-left cell in tile units.
    const std::int32_t x = cellUnits ? tx : Wrap32(std::int64_t{tx} * 2);
    // Doubling is done in 64 bits and then wrapped, which avoids signed overflow for huge
    // coordinates from game data.
    const std::int32_t y = cellUnits ? ty : Wrap32(std::int64_t{ty} * 2);
    const int doubleHeight = WorldSettingByte(SettingDoubleHeightCollision);
    auto index = [&](int layer) { return map.TileFlagIndexAt(x, y, layer); };
    switch (number) {
    case 0:
        // Tile units use the map's own tag lookup whatever the version; the layer-by-layer
        // comparison applies to cell units of old data alone.
        if (!cellUnits || GameDataVersion() > CellTagLayerVersion) return map.TerrainTagAt(x, y);
        return TopNonZero([&](int layer) { return TagOfIndex(index(layer)); });
    case 1:
        return EventAt(tx, ty, cellUnits);
    case 2:
    case 3: {
        // The answer is 1 for blocked and 0 for free. Number 2 looks at the terrain alone; number
        // 3 also answers 1 when the terrain passes but the event test of the cell fails.
        const bool passes = cellUnits ? map.IsCellPassable(x, y) : TileCellsPass(x, y, doubleHeight);
        if (!passes) return 1;
        return number == 3 && !map.EventFreeAt(x, y) ? 1 : 0;
    }
    case 4:
        return TileNumber(TopNonZero(index));
    case 5:
    case 6:
    case 7:
        return TileNumber(index(number - 5));
    case 8:
    case 9:
    case 10:
        return TagOfIndex(index(number - 8));
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
    case 16:
        return AutotileInfo(number, x, y, cellUnits);
    case 17:
    case 18:
    case 19:
        return TileSettings(index(number - 17));
    default:
        return 0;
    }
}

// In a test play, the first position query outside the map is reported once
// (by game data of version 230 on) unless position errors are switched off.
void CheckPositionInsideMap(std::int32_t x, std::int32_t y, bool cellUnits) {
    // The cheap tests come first, so outside a test play, or once the flag is spent, the position
    // is not examined at all.
    if (g_TestPlay == 0 || !g_PositionErrorOnceFlag || (g_PosErrorStopFlags & 1) != 0) return;
    // The limits are exclusive and follow the units: a map 20 tiles wide accepts x up to 19 in
    // tiles and up to 39 in cells.
    const std::int64_t u = cellUnits ? 2 : 1;
    const std::int64_t limitX = g_CurrentMap.GetWidth() * u;
    const std::int64_t limitY = g_CurrentMap.GetHeight() * u;
    if (x >= 0 && x < limitX && y >= 0 && y < limitY) return;
    // The flag is spent before the version test, so old data uses it up without a message.
    g_PositionErrorOnceFlag = false;
    if (GameDataVersion() < PositionErrorVersion) return;
    ReportDataError(1,
                    TranslateUiText(u"【変数操作+】ﾃｽﾄﾌﾟﾚｲ専用ｴﾗｰ：指定した「位置」は画面外です "
                                    u"(動作は可、このｴﾗｰは1度だけ表示されます)"),
                    FormatText(TranslateUiText(u"指定した位置 X %d Y %d  （マップ限界 X %d  Y %d）"), x, y,
                               ClampToInt32(limitX), ClampToInt32(limitY)),
                    FormatEventLocation());
}

// ---- Other information ----

std::int32_t MouseButtonState(std::uint8_t held, std::uint8_t pressed) {
    // A press outranks holding: a button that is both held and newly pressed gives 2, and 1 is
    // left for the frames after.
    return pressed ? 2 : held ? 1 : 0;
}

// The map event whose box holds the mouse point on the map (smallest id), -1 when none.
std::int32_t EventUnderMouse() {
    const Game_MapState& map = g_CurrentMap;
    const std::int64_t chip = WorldChipSize();
    const std::int64_t mapW = map.GetWidth() * chip;
    const std::int64_t mapH = map.GetHeight() * chip;
    // Scroll and event positions are kept in quarter pixels, hence the division by 4. The added
    // map size keeps a slightly negative sum positive: on a 640-pixel map -10 becomes 630.
    const std::int64_t mx = RemainderOr(map.ScrollX / 4 + std::int64_t{g_InputState.MouseX} + mapW, mapW);
    const std::int64_t my = RemainderOr(map.ScrollY / 4 + std::int64_t{g_InputState.MouseY} + mapH, mapH);
    std::int32_t found = -1;
    for (const Game_Event& event : map.Events) {
        const std::int64_t px = event.PreciseX / 4;
        const std::int64_t py = event.PreciseY / 4;
        // An event of normal height answers on the lower half of its chip alone. With 32-pixel
        // chips and an event at y 64, the mouse hits from 80 to 95.
        const std::int64_t top = event.DoubleHeight ? py : py + chip / 2;
        if (px <= mx && mx < px + chip && top <= my && my < py + chip && (found == -1 || event.Id < found))
            found = event.Id;
    }
    return found;
}

// The innermost runner of the main runner's call chain, or null when it is idle.
const Game_EventRunner* InnermostMainRunner() {
    // The pointer refers to a live runner in the call chain, so use it at once and do not keep it.
    if (!IsRunnerActive(g_MainEventRunner)) return nullptr;
    const Game_EventRunner* runner = &g_MainEventRunner;
    while (!runner->Children.empty()) runner = &runner->Children.front();
    return runner;
}

std::int32_t PlayingRow(std::int32_t row, SoundKind kind) {
    const std::int32_t firstReserved = g_RuntimeState.FileSoundFirstSlot[static_cast<std::size_t>(kind)];
    // A negative first slot means that no rows are reserved. With a first reserved slot of 50, row
    // 49 is returned as it is and row 50 gives -1.
    return row < 0 || (firstReserved >= 0 && row >= firstReserved) ? -1 : row;
}

std::int32_t BgmPosition() {
    // The MIDI flag has to be tested before the handle, as the two players report through
    // different interfaces. The status starts zeroed, so a call that fills nothing in gives 0.
    if (g_SoundManager.BgmMidiFlag) {
        Win32::GGS4_PLAYER_STATUS status{};
        MidiGetPlayerStatus(GetMidiPlayer(), &status);
        return status.Time;
    }
    const std::int32_t handle = g_SoundManager.PlayingHandle[SoundBgm];
    return handle != 0 ? ClampToInt32(VaVor::QuerySoundPositionMs(handle)) : 0;
}

std::int32_t BgmLength() {
    if (g_SoundManager.BgmMidiFlag) {
        Win32::GGS4_SMF_INFORMATION information{};
        MidiGetSmfInformation(GetMidiPlayer(), &information, g_SoundManager.MidiListNumber);
        return information.TotalTime;
    }
    const std::int32_t handle = g_SoundManager.PlayingHandle[SoundBgm];
    return handle != 0 ? ClampToInt32(VaVor::QuerySoundLengthMs(handle)) : 0;
}

std::int32_t BgsFigure(bool length) {
    const std::int32_t handle = g_SoundManager.PlayingHandle[SoundBgs];
    if (handle == 0) return 0;
    return ClampToInt32(length ? VaVor::QuerySoundLengthMs(handle) : VaVor::QuerySoundPositionMs(handle));
}

// The working set of the program's own process in MiB; 0 when it cannot be queried.
std::int32_t WorkingSetMiB() {
    // The handle is opened for the query alone and closed before any result is returned. Both
    // structure sizes are filled in beforehand, which the Windows calls require.
    Win32::HANDLE process = Win32::OpenProcess(Win32::PROCESS_QUERY_INFORMATION | Win32::PROCESS_VM_READ, 0,
                                               Win32::GetCurrentProcessId());
    if (process == nullptr) return 0;
    Win32::PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    const bool read = Win32::GetProcessMemoryInfo(process, &counters, sizeof counters) != 0;
    Win32::CloseHandle(process);
    // The shift by 20 turns bytes into whole MiB, rounding down: 157286400 bytes give 150.
    return read ? ClampToInt32(static_cast<std::int64_t>(counters.WorkingSetSize >> 20)) : 0;
}

std::int32_t FreePhysicalMiB() {
    Win32::MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (!Win32::GlobalMemoryStatusEx(&status)) return 0;
    return ClampToInt32(static_cast<std::int64_t>(status.ullAvailPhys >> 20));
}

// Language codes outside the table give 0, as the table's unassigned entries do.
std::int32_t LanguageValue() {
    // The setting byte is read as signed, so 200 becomes -56 and falls outside the table. A code
    // of 102 reduces to 2 and gives 6.
    const auto code = static_cast<std::int8_t>(WorldSettingByte(SettingDataLanguage));
    const std::int32_t l = code % 100;
    return l >= 0 && static_cast<std::size_t>(l) < LanguageValues.size()
               ? LanguageValues[static_cast<std::size_t>(l)]
               : 0;
}

std::int32_t OtherInfo(const Game_EventRunner& runner, std::int32_t number) {
    const Game_InputState& input = g_InputState;
    switch (number) {
    case 0:
        // While a transfer is pending the destination map is already reported, although the
        // current map has not changed yet.
        return g_RuntimeState.TransferPending ? g_RuntimeState.TransferMap : g_CurrentMap.MapNumber;
    case 1:
        return PlayingRow(g_SystemState.CurrentBgmRow, SoundBgm);
    case 2:
        return PlayingRow(g_SystemState.CurrentBgsRow, SoundBgs);
    case 3:
        return BgmPosition();
    case 4:
        return BgsFigure(false);
    case 5:
        return BgmLength();
    case 6:
        return BgsFigure(true);
    case 7:
        return MouseButtonState(input.MouseLeft, input.MouseLeftPressed);
    case 8:
        return MouseButtonState(input.MouseRight, input.MouseRightPressed);
    case 9:
        return MouseButtonState(input.MouseMiddle, input.MouseMiddlePressed);
    case 10:
        return input.Wheel;
    case 11:
        return input.MouseMoveX;
    case 12:
        return input.MouseMoveY;
    case 13:
        return EventUnderMouse();
    case 14:
        return runner.MapEventId;
    case 15:
        return g_CurrentMap.GetWidth();
    case 16:
        return g_CurrentMap.GetHeight();
    case 17:
        return runner.CommonEventId;
    case 18: {
        // This looks at the main runner's chain, which need not contain the runner executing the
        // command; numbers 14 and 17 ask about the latter. A common event 12 gives 500012, and a
        // map event gives its plain id.
        const Game_EventRunner* inner = InnermostMainRunner();
        if (inner == nullptr) return -1;
        return inner->CommonEventId >= 0 ? inner->CommonEventId + CommonEventIdOffset : inner->MapEventId;
    }
    case 19: {
        const Game_EventRunner* inner = InnermostMainRunner();
        // An active runner that belongs to neither a common nor a map event counts as having no
        // line to report.
        if (inner == nullptr || (inner->CommonEventId < 0 && inner->MapEventId < 0)) return -1;
        return inner->Line;
    }
    case 20:
        return input.MouseX;
    case 21:
        return input.MouseY;
    case 22:
        return WorkingSetMiB();
    case 23:
        return FreePhysicalMiB();
    case 24:
        return LanguageValue();
    case 25:
        return static_cast<std::int32_t>(g_CurrentMap.Map.TilesetNumber);
    case 26:
        return static_cast<std::int32_t>(g_CurrentMap.Events.size());
    default:
        return 0;
    }
}

} // namespace

void RunVariableOperationPlus(Game_EventRunner& runner) {
    const std::int32_t flags = CommandInt(runner, 2);
    std::int32_t target = CommandInt(runner, 1);
    std::int32_t t = ReadIntArgument(runner, target);
    if (flags & PlusFlagIndirectTarget) {
        // The first read gave the number of the real target. The value has to be read again from
        // there, since the assignment kind combines with the final target's value.
        target = t < PlusLiteralLimit ? t + NormalVariableBase : t;
        t = ReadIntArgument(runner, target);
    }
    const std::int32_t query = (flags >> 12) & 15;
    const std::int32_t e3 = CommandInt(runner, 3);
    const std::int32_t e4 = CommandInt(runner, 4);
    std::int32_t r = 0;
    switch (query) {
    case QueryCharacter: {
        Game_Character* c = ResolveCharacterTarget(runner, e3);
        // The query number is taken raw from the command. A character that cannot be resolved
        // gives -1, which is then assigned like any other answer.
        r = c != nullptr ? CharacterInfo(*c, e4) : -1;
        break;
    }
    case QueryPosition: {
        const bool cellUnits = (flags & PlusFlagCellUnits) != 0;
        // Coordinates may be variable references and are resolved here; the query number comes
        // from the flags because both arguments are taken.
        const std::int32_t x = ReadIntArgument(runner, e3);
        const std::int32_t y = ReadIntArgument(runner, e4);
        CheckPositionInsideMap(x, y, cellUnits);
        r = PositionInfo((flags >> 16) & 0xFF, x, y, cellUnits);
        break;
    }
    case QueryOther:
        r = OtherInfo(runner, e3);
        break;
    case QueryPicture:
        r = QueryPictureInfo(ReadIntArgument(runner, e3), e4);
        break;
    default:
        // An unknown query kind leaves early, so neither the target nor the refresh request is
        // touched.
        return;
    }
    // The refresh is requested before the assignment, so it also happens when the assignment kind
    // is refused and nothing is stored.
    g_CurrentMap.RefreshRequested = 1;
    std::int32_t v = 0;
    if (!ApplyAssignmentKind((flags >> 8) & 15, t, r, v)) return;
    StoreIntArgument(runner, target, ClampToSixDigitRange((flags & PlusFlagLimit) != 0, v));
}
