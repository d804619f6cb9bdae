// Commands that change the current map while it runs: moving during events (230, 231), tile
// flags (240), the tileset (241), painting a tile rectangle with its autotiles reshaped (242),
// the map shake (280) and the screen scroll (281).

#include "interpreter/CommandDispatch.h"

#include "core/RunValues.h"
#include "data/BasicGameInfo.h"
#include "data/FileUtilities.h"
#include "world/SystemState.h"
#include "world/WorldServices.h"

#include <algorithm>

namespace {

// Each handler reads its numbers from the runner's current command, changes the current map or the
// system state directly, and returns true on every path, also when its arguments lead to no
// change. Redrawing is not done here: handlers that alter tiles or flags leave marks such as
// TilesetChanged, ChipReload and PiecesChanged. Tile numbers pass through a conversion first,
// since game data may number tiles in an older way. Painting works in two passes, first the plain
// fill and then the reshaping of the autotiles in and around it.
constexpr std::int32_t VariableIdFirst = 1000000;
// Command 240's element 1 that restores every flag of the tileset.
constexpr std::int32_t RestoreAllTileFlags = -1000000;
// Game data from this version on (with UTF-8 texts) numbers tiles the current way.
constexpr int CurrentTileNumbersVersion = 230;
// An autotile cell holds (tile + 1) * 100000 plus four digits, one for the shape of each quarter;
// 4444 is the shape with like tiles on all sides. Tile 2 is thus painted as 304444.
constexpr std::int32_t AutotileUnit = 100000;
constexpr std::int32_t AutotileFullPattern = 4444;

bool PieceMode() {
    return g_SystemState.MapDrawMode == 1;
}

// The tile-flag index a tile number of command 240 or 242 names.
std::int32_t ConvertedTileNumber(Game_EventRunner& runner, std::int32_t stored) {
    // The stored argument decides which conversion applies, not the value read through it.
    if (stored < VariableIdFirst) return ConvertChipNumber(ReadIntArgument(runner, stored));
    return ConvertOldTileIndex(ReadIntArgument(runner, stored), 1);
}

} // namespace

std::int32_t ConvertOldTileIndex(std::int32_t value, std::int32_t direction) {
    if (IsGameDataUtf8() == 1 && g_BasicGameInfo.GameDataVersion() >= CurrentTileNumbersVersion) return value;
    // The current numbering has 16 more numbers at 16 to 31, so old 15 stays 15 and old 20 becomes
    // 36.
    if (direction == 1) return value >= 16 ? value + 16 : value;
    if (direction == -1) {
        // On the way back, 16 to 31 have no old number and give -1, while 36 becomes 20 again.
        if (value >= 16 && value <= 31) return -1;
        return value >= 32 ? value - 16 : value;
    }
    return value;
}

// ---- 230, 231 ----

bool RunMoveDuringEventsOnCommand(Game_EventRunner&) {
    g_SystemState.MoveDuringEvents = 1;
    return true;
}

bool RunMoveDuringEventsOffCommand(Game_EventRunner&) {
    g_SystemState.MoveDuringEvents = 0;
    return true;
}

// ---- 240, 241 ----

bool RunTileFlagCommand(Game_EventRunner& runner) {
    Game_MapState& map = g_CurrentMap;
    const std::int32_t stored = CommandInt(runner, 1);
    // Compared as stored, before any reading or conversion, because this value is a marker and not
    // a tile number.
    if (stored == RestoreAllTileFlags) {
        map.TileFlags = map.TilesetTileFlags;
        map.TilesetChanged = 1;
        return true;
    }
    std::int32_t index = ConvertedTileNumber(runner, stored);
    // In piece mode the flags are addressed one entry higher. The shift comes before the range
    // test, so the test covers the index really written.
    if (PieceMode()) ++index;
    if (index >= 0 && static_cast<std::size_t>(index) < map.TileFlags.size())
        map.TileFlags[static_cast<std::size_t>(index)] = CommandInt(runner, 2);
    map.TilesetChanged = 1;
    return true;
}

bool RunTilesetChangeCommand(Game_EventRunner& runner) {
    Game_MapState& map = g_CurrentMap;
    const std::int32_t number = ReadIntArgument(runner, CommandInt(runner, 1));
    // When the tileset is not applied, no reload or change mark is set.
    if (!map.ApplyTileset(number)) return true;
    map.ChipReload = 1;
    map.TilesetChanged = 1;
    if (PieceMode()) g_RuntimeState.PiecesChanged = 1;
    return true;
}

// ---- 242 ----

int AutotileQuarterPattern(bool vertical, bool horizontal, bool diagonal) {
    // The diagonal counts only when both sides match: 0 is neither side, 1 vertical, 2 horizontal,
    // 3 both without the diagonal, 4 all three.
    if (vertical && horizontal) return diagonal ? 4 : 3;
    if (vertical) return 1;
    if (horizontal) return 2;
    return 0;
}

std::int32_t AutotileNeighbourPattern(const bool same[9]) {
    // same: top-left, top, top-right, left, centre, right, bottom-left, bottom, bottom-right.
    const int topLeft = AutotileQuarterPattern(same[1], same[3], same[0]);
    const int topRight = AutotileQuarterPattern(same[1], same[5], same[2]);
    const int bottomLeft = AutotileQuarterPattern(same[7], same[3], same[6]);
    const int bottomRight = AutotileQuarterPattern(same[7], same[5], same[8]);
    // One decimal digit for each quarter, top-left first. A tile with like neighbours only to the
    // left and right gives 2222, and one with none gives 0.
    return topLeft * 1000 + topRight * 100 + bottomLeft * 10 + bottomRight;
}

bool RunTileRectangleCommand(Game_EventRunner& runner) {
    Game_MapState& map = g_CurrentMap;
    const std::int32_t layer = ReadIntArgument(runner, CommandInt(runner, 1)) - 1;
    const std::int32_t x = ReadIntArgument(runner, CommandInt(runner, 2));
    const std::int32_t y = ReadIntArgument(runner, CommandInt(runner, 3));
    const std::int32_t width = ReadIntArgument(runner, CommandInt(runner, 4));
    const std::int32_t height = ReadIntArgument(runner, CommandInt(runner, 5));
    const std::int32_t tile = ConvertedTileNumber(runner, CommandInt(runner, 6));
    const std::int32_t W = map.GetWidth();
    const std::int32_t H = map.GetHeight();
    // Layers are 1 to 3 in the command and 0 to 2 here. A start cell outside the map drops the
    // whole command, whereas a rectangle that only reaches past the edge is clipped below.
    if (layer < 0 || layer > 2 || tile < 0 || static_cast<std::size_t>(tile) >= map.TileFlags.size() ||
        x < 0 || x >= W || y < 0 || y >= H)
        return true;
    MapLayer& cells = map.Map.Layers[layer];
    // Cells are stored by column, and the lambda below indexes any column under W, so all of them
    // must exist.
    if (cells.size() < static_cast<std::size_t>(W)) return true;
    // On a map 20 wide, a start at 18 with width 5 leaves 2 columns.
    const std::int32_t w = std::min<std::int64_t>(width, W - x);
    const std::int32_t h = std::min<std::int64_t>(height, H - y);
    const std::int32_t value = tile >= BaseTileFlagIndex ? tile - BaseTileFlagIndex
                                                         : (tile + 1) * AutotileUnit + AutotileFullPattern;
    // Gives null both outside the map and where a column is shorter than the map's height, so
    // callers test one thing for both.
    auto cell = [&](std::int32_t c, std::int32_t r) -> std::int32_t* {
        if (c < 0 || r < 0 || c >= W || r >= H) return nullptr;
        auto& column = cells[static_cast<std::size_t>(c)];
        return static_cast<std::size_t>(r) < column.size() ? &column[static_cast<std::size_t>(r)] : nullptr;
    };
    // The whole rectangle is filled before any reshaping, because a cell's shape depends on
    // neighbours that might not be painted yet.
    for (std::int32_t c = x; c < x + w; ++c)
        for (std::int32_t r = y; r < y + h; ++r)
            if (std::int32_t* id = cell(c, r)) *id = value;
    // The pass reaches one cell beyond the rectangle on each side, since tiles already there have
    // gained or lost a like neighbour.
    for (std::int32_t c = std::max(0, x - 1); c < std::min<std::int64_t>(W, std::int64_t{x} + w + 1); ++c) {
        for (std::int32_t r = std::max(0, y - 1); r < std::min<std::int64_t>(H, std::int64_t{y} + h + 1);
             ++r) {
            // Cells off the rectangle's rim have only painted neighbours, so the full pattern they
            // were filled with is already right.
            const bool inside = c > x && c < x + w - 1 && r > y && r < y + h - 1;
            std::int32_t* id = cell(c, r);
            if (inside || id == nullptr) continue;
            const std::int32_t n = *id / AutotileUnit;
            // Plain tiles and the first autotile number have no shape to work out and keep their
            // value.
            if (n < 2) continue;
            bool same[9];
            for (int k = 0; k < 9; ++k) {
                const std::int32_t* neighbour = cell(c + k % 3 - 1, r + k / 3 - 1);
                // The map's edge counts as a like tile, so an autotile runs on past it without a
                // border. Only the number above the last five digits is compared: for n = 3,
                // anything from 300000 to 399999 matches. Reshaping changes just the lower digits,
                // so cells already rewritten in this pass still compare correctly.
                same[k] = neighbour == nullptr ||
                          (*neighbour >= n * AutotileUnit && *neighbour < (n + 1) * AutotileUnit);
            }
            *id = n * AutotileUnit + AutotileNeighbourPattern(same);
        }
    }
    if (PieceMode()) g_RuntimeState.PiecesChanged = 1;
    return true;
}

// ---- 280, 281 ----

bool RunMapShakeCommand(Game_EventRunner& runner) {
    const std::int32_t flags = CommandInt(runner, 1);
    // Bits 8 to 11 choose the action: 0 and 1 start a shake along that axis, 2 stops it, and other
    // values do nothing. The two lower groups of four bits are used only for a start.
    const std::int32_t axis = (flags >> 8) & 15;
    if (axis == 0 || axis == 1)
        g_CurrentMap.StartMapShake(flags & 15, (flags >> 4) & 15, axis,
                                   ReadIntArgument(runner, CommandInt(runner, 2)));
    else if (axis == 2)
        g_CurrentMap.StopMapShake();
    return true;
}

bool RunMapScrollCommand(Game_EventRunner& runner) {
    Game_MapState& map = g_CurrentMap;
    const std::int32_t flags = CommandInt(runner, 1);
    const int action = flags & 15;
    const std::int32_t speed = (flags >> 4) & 15;
    const bool wait = (flags & 0x100) != 0;
    // Falls back to 32 so that a chip size not yet set does not turn distances into 0.
    const std::int64_t chip = g_ChipSize > 0 ? g_ChipSize : 32;
    // The distances are worked out in 64 bits and held to the 32-bit range here, so a huge
    // argument ends at the limit instead of wrapping round.
    auto clip = [](std::int64_t v) {
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
    };
    if (action == 0) {
        // Bit 0x200 makes the amounts count single units instead of whole chips. Scroll values are
        // four to the unit, so 3 chips of 32 become 384.
        const std::int64_t unit = (flags & 0x200) ? 1 : chip;
        const std::int64_t dx = std::int64_t{ReadIntArgument(runner, CommandInt(runner, 2))} * 4 * unit;
        const std::int64_t dy = std::int64_t{ReadIntArgument(runner, CommandInt(runner, 3))} * 4 * unit;
        map.StartScroll(clip(dx), clip(dy), speed);
        // Assigned outright, so a scroll without the wait bit also clears a wait flag set earlier.
        runner.ScrollWaitFlag = wait;
    } else if (action == 1) {
        const std::int64_t scale = g_WindowScale > 0 ? g_WindowScale : 1;
        auto target = [&](std::int32_t cell, std::int64_t screen, std::int64_t margin, std::int64_t tiles,
                          bool loops) {
            std::int64_t value = 2 * ((std::int64_t{cell} + 1) * chip - screen / scale - 2 * margin);
            // A map that does not loop keeps the view within its edges. With chip 32 and screen
            // 640 at scale 1, 50 tiles allow up to (1600 - 640) * 4 = 3840. For 10 tiles the limit
            // is negative, and the outer max, applied last, brings it to 0.
            if (!loops)
                value = std::max<std::int64_t>(0, std::min(value, (tiles * chip - screen / scale) * 4));
            return value;
        };
        const std::int64_t tx = target(g_Player.CellX, g_ScreenWidth, g_SystemState.CentreCorrectionX,
                                       map.GetWidth(), map.LoopHorizontal != 0);
        const std::int64_t ty = target(g_Player.CellY, g_ScreenHeight, g_SystemState.CentreCorrectionY,
                                       map.GetHeight(), map.LoopVertical != 0);
        // The target is a scroll position, while StartScroll is given a distance, as in action 0,
        // so the present position is taken off.
        map.StartScroll(clip(tx - map.ScrollX), clip(ty - map.ScrollY), speed);
        runner.ScrollWaitFlag = wait;
    } else if (action == 2 || action == 3) {
        // Action 2 switches the following off and 3 switches it on again; neither touches the
        // scroll or the wait flag.
        g_SystemState.CameraFollowOff = action == 2 ? 1 : 0;
    }
    return true;
}
