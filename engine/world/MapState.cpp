// The current map: loading with its tileset and events, passability of tile edges and cells,
// the camera with the scroll command, the map shake, the view tween and the per-frame update.

#include "world/MapState.h"

#include "core/FrameValues.h"
#include "core/ProgramEnd.h"
#include "core/RunValues.h"
#include "data/BasicGameInfo.h"
#include "data/DataErrorReport.h"
#include "data/GameDatabase.h"
#include "data/TextEncoding.h"
#include "translation/MessageTranslation.h"
#include "world/EventRunnerState.h"
#include "world/RuntimeState.h"
#include "world/SystemState.h"
#include "world/VariableStore.h"
#include "world/WorldSounds.h"

#include <algorithm>
#include <cmath>
#include <utility>

// Holds the state of the map being played and advances it one frame at a time. LoadMap fills the
// tile layers, the tile flags and the events together, and the passability questions then read the
// layers and flags in half-tile cells, two per tile on each axis. StartScroll, StartMapShake and
// StartViewTween only store a motion; UpdateFrame carries it out before it updates the events.
// EventsGeneration ties these together: it rises when the events list is replaced, so a loop over
// the list can tell that it must stop.
Game_MapState g_CurrentMap;

namespace {

// System database type 0 (map settings): item 0 file, 1 music, 2 background sound, 3 loop mode,
// 4 panorama number, 5 music file, 6 background-sound file, 7 panorama text.
constexpr std::int32_t MapSettingsType = 0;
constexpr std::int32_t ItemMusic = 1;
constexpr std::int32_t ItemBackgroundSound = 2;
constexpr std::int32_t ItemLoopMode = 3;
constexpr std::int32_t ItemPanorama = 4;
constexpr std::int32_t ItemMusicFile = 5;
constexpr std::int32_t ItemBackgroundSoundFile = 6;
constexpr std::int32_t ItemPanoramaText = 7;
constexpr std::int32_t FrameCounterModulus = 2400000;
// A map shake of this many frames or more never ends.
constexpr std::int32_t EndlessShake = 100000;
constexpr std::int32_t SoundFadeFrames = 5;
// Settings byte of the tile size setting (the shake scales with it).
constexpr int SettingTileSize = 0;

// The map file the system database names for a map number; a map that cannot be loaded (its
// reader has said why) ends the game (scene -1), and the program with exit code 1.
bool LoadNumberedMap(std::int32_t number, MapData& loaded) {
    if (LoadMapFile(loaded, g_SystemDatabase.ReadDbString(MapSettingsType, number, 0))) return true;
    g_RuntimeState.SceneIndex = -1;
    g_ShutdownExitCode = 1;
    return false;
}

// A negative tile id names no tile: it is reported once per map and left out (the empty tile).
void LeaveOutNegativeTiles(MapData& map, std::int32_t number) {
    // One flag spans the three loops, so a map full of bad tiles gives a single report, for the
    // first one met in layer, column, row order.
    bool reported = false;
    for (int layer = 0; layer < MapLayerCount; ++layer) {
        for (std::size_t x = 0; x < map.Layers[layer].size(); ++x) {
            for (std::size_t y = 0; y < map.Layers[layer][x].size(); ++y) {
                // A reference into the layer: the report must read the bad id before the line
                // below the block overwrites it.
                std::int32_t& tile = map.Layers[layer][x][y];
                if (tile >= 0) continue;
                if (!reported) {
                    ReportDataError(
                        0,
                        FormatText(TranslateUiText(u"マップ%dのレイヤー%d [X%d Y%d] に負のチップ番号 %d "
                                                   u"があります、このチップは表示しません"),
                                   number, layer + 1, static_cast<int>(x), static_cast<int>(y), tile),
                        "", "");
                    reported = true;
                }
                // MapEmptyTile becomes flag index 0 in TileFlagIndexAt, which the passability
                // tests skip on the upper layers.
                tile = MapEmptyTile;
            }
        }
    }
}

// Tells whether the quarter of a tile under half-tile cell (x, y) has its bit set. Cell (4, 7) is
// even and odd, so lower left, and tests TileFlagLeft; flags 0x22 give true. Unwrapped coordinates
// work too, because a map spans an even number of cells and wrapping keeps the parity.
bool Quarter(std::int32_t flags, std::int32_t x, std::int32_t y) {
    // Left half of a tile for even x: lower quarter on odd rows, upper on even rows.
    const bool left = (x & 1) == 0;
    const bool lower = (y & 1) != 0;
    const std::int32_t bit =
        left ? (lower ? TileFlagLeft : TileFlagTop) : (lower ? TileFlagBottom : TileFlagRight);
    return (flags & bit) != 0;
}

} // namespace

// The C++ remainder takes the sign of the value, so negative results are lifted by one span: -1
// with span 40 gives 39. A span of 0 or less returns the value unchanged instead of dividing by
// it.
std::int32_t WrapCell(std::int32_t value, std::int32_t span) {
    if (span <= 0) return value;
    const std::int32_t r = value % span;
    return r < 0 ? r + span : r;
}

// These are defaulted here and not in the header because the header only forward-declares
// ParallelCommonRunner, and the vector of runners needs the complete type to be built, copied or
// destroyed.
Game_MapState::Game_MapState() = default;
Game_MapState::~Game_MapState() = default;
Game_MapState::Game_MapState(const Game_MapState& other) = default;
Game_MapState::Game_MapState(Game_MapState&& other) noexcept = default;
// Copies into a temporary first and then moves it in, so a copy that throws leaves this map as it
// was. The generation continues from this object's own count and not from the source's, which
// could repeat a number already seen here.
Game_MapState& Game_MapState::operator=(const Game_MapState& other) {
    if (this != &other) {
        const std::uint32_t generation = EventsGeneration;
        Game_MapState copy(other);
        *this = std::move(copy);
        EventsGeneration = generation + 1;
    }
    return *this;
}
// Moves member by member so that EventsGeneration can be treated apart. A field added to the class
// must be added here as well, or assignment silently keeps the old value; the copy assignment goes
// through here too.
Game_MapState& Game_MapState::operator=(Game_MapState&& other) noexcept {
    if (this == &other) return *this;
    const std::uint32_t generation = EventsGeneration;
    Tileset = std::move(other.Tileset);
    Map = std::move(other.Map);
    MapNumber = other.MapNumber;
    ScrollX = other.ScrollX;
    ScrollY = other.ScrollY;
    ScrollDirectionX = other.ScrollDirectionX;
    ScrollDirectionY = other.ScrollDirectionY;
    ScrollLeftX = other.ScrollLeftX;
    ScrollLeftY = other.ScrollLeftY;
    ScrollSpeedX = other.ScrollSpeedX;
    ScrollSpeedY = other.ScrollSpeedY;
    TilesetBaseImage = std::move(other.TilesetBaseImage);
    TilesetImages = std::move(other.TilesetImages);
    RefreshRequested = other.RefreshRequested;
    TileTags = std::move(other.TileTags);
    TileFlags = std::move(other.TileFlags);
    TilesetTileFlags = std::move(other.TilesetTileFlags);
    Events = std::move(other.Events);
    ParallelRunners = std::move(other.ParallelRunners);
    FrameCounter = other.FrameCounter;
    LoopHorizontal = other.LoopHorizontal;
    LoopVertical = other.LoopVertical;
    ShakeOffsetX = other.ShakeOffsetX;
    ShakeOffsetY = other.ShakeOffsetY;
    ShakeStrengthX = other.ShakeStrengthX;
    ShakeSpeedX = other.ShakeSpeedX;
    ShakeStrengthY = other.ShakeStrengthY;
    ShakeSpeedY = other.ShakeSpeedY;
    ShakeTimeLeftX = other.ShakeTimeLeftX;
    ShakeTimeLeftY = other.ShakeTimeLeftY;
    ShakeRawX = other.ShakeRawX;
    ShakeRawY = other.ShakeRawY;
    ShakeDirectionX = other.ShakeDirectionX;
    ShakeDirectionY = other.ShakeDirectionY;
    ViewTween = other.ViewTween;
    ReservedList = std::move(other.ReservedList);
    Tilesets = std::move(other.Tilesets);
    ZoomPercent = other.ZoomPercent;
    SecondViewMode = other.SecondViewMode;
    ReloadLayersRequest = other.ReloadLayersRequest;
    RebuildEventsRequest = other.RebuildEventsRequest;
    TilesetChanged = other.TilesetChanged;
    ChipReload = other.ChipReload;
    FirstUpdateAfterLoad = other.FirstUpdateAfterLoad;
    // Whatever referred into the old events list refers to nothing now.
    EventsGeneration = generation + 1;
    // The source has lost its events list, so references held into it are stale as well.
    ++other.EventsGeneration;
    return *this;
}

// Definitions and events share their order, so the index found in Map also serves Events. The size
// check covers an Events list shorter than the definitions, as after ClearRuntime. The pointer
// goes stale once EventsGeneration changes.
Game_Event* Game_MapState::FindEvent(std::int32_t eventId) {
    const int index = FindMapEventIndex(Map, eventId);
    if (index < 0 || static_cast<std::size_t>(index) >= Events.size()) return nullptr;
    return &Events[static_cast<std::size_t>(index)];
}

const Game_Event* Game_MapState::FindEvent(std::int32_t eventId) const {
    // Casting const away is harmless because the other overload changes nothing.
    return const_cast<Game_MapState*>(this)->FindEvent(eventId);
}

// Empties the running state but keeps the map data, tileset and flags. With MapNumber at -1,
// BushUnder, CounterNear and TerrainTagAt answer false or 0 although the old layers are still
// there.
void Game_MapState::ClearRuntime() {
    MapNumber = -1;
    ScrollX = 0;
    ScrollY = 0;
    ZoomPercent = 100;
    // Target, start and current zoom are 100, and no time is left.
    ViewTween = {0, 0, 0, 0, 100, 100, 0, 0, 0, 0, 100};
    RefreshRequested = 0;
    FrameCounter = 0;
    ShakeOffsetX = ShakeOffsetY = 0;
    ShakeStrengthX = ShakeSpeedX = ShakeStrengthY = ShakeSpeedY = 0;
    ShakeTimeLeftX = ShakeTimeLeftY = ShakeRawX = ShakeRawY = 0;
    ShakeDirectionX = ShakeDirectionY = 1;
    Events.clear();
    ++EventsGeneration;
    ParallelRunners.clear();
    ReservedList.clear();
}

// Checks the number before changing anything, so false means the tileset in use is untouched.
// TileFlags and TilesetTileFlags start out equal; the passability tests read only TileFlags.
bool Game_MapState::ApplyTileset(std::int32_t number) {
    if (number < 0 || static_cast<std::size_t>(number) >= Tilesets.size()) return false;
    Tileset = Tilesets[static_cast<std::size_t>(number)];
    TilesetBaseImage = Tileset.ImageNames.empty() ? std::string() : Tileset.ImageNames[0];
    // Image name 0 is the base image, so slot i takes name i + 1. The loop ends one short of the
    // array, leaving its last slot alone, and slots without a name are emptied so that nothing of
    // the previous tileset remains.
    for (std::size_t i = 0; i + 1 < MapTilesetImageCount; ++i)
        TilesetImages[i] = i + 1 < Tileset.ImageNames.size() ? Tileset.ImageNames[i + 1] : std::string();
    TileFlags = Tileset.Flags;
    TilesetTileFlags = Tileset.Flags;
    TileTags = Tileset.TagNumbers;
    return true;
}

// Reads into a local MapData first: on failure the old layers and events stay, though MapNumber
// already holds the new number. The order matters after that, since the tileset number and the
// event definitions both come from the new Map.
void Game_MapState::LoadMap(std::int32_t number) {
    MapNumber = number;
    MapData loaded;
    if (!LoadNumberedMap(number, loaded)) return;
    LeaveOutNegativeTiles(loaded, number);
    Map = std::move(loaded);
    ApplyTileset(static_cast<std::int32_t>(Map.TilesetNumber));
    ScrollX = 0;
    ScrollY = 0;
    RefreshRequested = 0;
    Events.clear();
    // Raised along with the clearing, so an event loop that is running while the map changes stops
    // before it touches the new list.
    ++EventsGeneration;
    Events.reserve(Map.Events.size());
    for (const MapEventDef& definition : Map.Events) Events.emplace_back(number, definition);
    // Runners already present survive a change of map; they are built again only after
    // ClearRuntime or something else has emptied the list.
    if (ParallelRunners.empty()) BuildParallelCommonRunners(ParallelRunners);
    ScrollDirectionX = ScrollDirectionY = 0;
    ScrollLeftX = ScrollLeftY = 0;
    ScrollSpeedX = ScrollSpeedY = 4;

    const std::int32_t items = g_SystemDatabase.GetDbItemCount(MapSettingsType);
    // The items are counted first because a database may define fewer of them; without the
    // panorama item the current panorama stays.
    if (items > ItemPanorama) {
        const std::int32_t panorama = g_SystemDatabase.ReadDbInt(MapSettingsType, number, ItemPanorama);
        // Values from -1 up are taken over as the number and -3 reads the text item; other
        // negative values, such as -2, leave the panorama unchanged.
        if (panorama >= -1) {
            g_SystemState.PanoramaNumber = panorama;
        } else if (panorama == -3 && items > ItemPanoramaText) {
            std::string text = g_SystemDatabase.ReadDbString(MapSettingsType, number, ItemPanoramaText);
            // Drops the carriage returns so that line breaks in the text are a bare newline.
            text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
            if (text.empty()) {
                g_SystemState.PanoramaNumber = -1;
            } else {
                // The panorama layer reads the file and its settings from the text.
                g_SystemState.PanoramaFile = text;
                g_SystemState.PanoramaNumber = -2;
                g_RuntimeState.PanoramaReload = 1;
            }
        }
    }
    const std::int32_t loop =
        items > ItemLoopMode ? g_SystemDatabase.ReadDbInt(MapSettingsType, number, ItemLoopMode) : 0;
    // Loop mode 1 is horizontal, 2 vertical and 3 both; other values, and a missing item, mean no
    // loop.
    LoopHorizontal = (loop == 1 || loop == 3) ? 1 : 0;
    LoopVertical = (loop == 2 || loop == 3) ? 1 : 0;
}

// Replaces definitions and events together, since FindEvent relies on both having the same order.
// Layers, tileset, camera and loop mode keep their present state.
void Game_MapState::ReloadMapEvents(std::int32_t number) {
    MapNumber = number;
    MapData loaded;
    if (!LoadNumberedMap(number, loaded)) return;
    Map.Events = std::move(loaded.Events);
    Map.EventCount = loaded.EventCount;
    Events.clear();
    ++EventsGeneration;
    Events.reserve(Map.Events.size());
    for (const MapEventDef& definition : Map.Events) Events.emplace_back(number, definition);
}

// Width and height are taken along with the layers because the cell wrapping and the bounds tests
// rely on them matching. Events, tileset and MapNumber stay, so an event loop is not disturbed.
void Game_MapState::ReloadMapLayers(std::int32_t number) {
    MapData loaded;
    if (!LoadNumberedMap(number, loaded)) return;
    LeaveOutNegativeTiles(loaded, number);
    for (int layer = 0; layer < MapLayerCount; ++layer) Map.Layers[layer] = std::move(loaded.Layers[layer]);
    Map.Width = loaded.Width;
    Map.Height = loaded.Height;
}

// ---- Passability ----

std::int32_t Game_MapState::TileFlagIndexAt(std::int32_t x, std::int32_t y, int layer) const {
    if (layer < 0 || layer >= MapLayerCount || Map.Width <= 0 || Map.Height <= 0) return -1;
    // Wrapping comes before halving: with a width of 20, cell -1 becomes 39 and then tile column
    // 19.
    const std::int32_t cx = WrapCell(x, 2 * Map.Width) / 2;
    const std::int32_t cy = WrapCell(y, 2 * Map.Height) / 2;
    const MapLayer& tiles = Map.Layers[layer];
    if (static_cast<std::size_t>(cx) >= tiles.size() ||
        static_cast<std::size_t>(cy) >= tiles[static_cast<std::size_t>(cx)].size())
        return -1;
    const std::int32_t id = tiles[static_cast<std::size_t>(cx)][static_cast<std::size_t>(cy)];
    if (id < 0) return -1;
    // Ids below MapEmptyTile start at index 32. Larger ones are grouped by whole multiples:
    // MapEmptyTile itself gives 0 and twice that gives 1, so all ids within one multiple share
    // their flags and tag.
    return id < MapEmptyTile ? id + 32 : id / MapEmptyTile - 1;
}

bool Game_MapState::FlagsOf(std::int32_t index, std::int32_t& flags) const {
    if (index < 0 || static_cast<std::size_t>(index) >= TileFlags.size()) return false;
    flags = TileFlags[static_cast<std::size_t>(index)];
    return true;
}

// Bounds for a body two cells wide whose left cell is x. The last column is excluded because x + 1
// must be inside too: a width of 20 allows x up to 38. Rows have no such margin, as the caller
// passes the lower row itself.
bool Game_MapState::IsInsideMap(std::int32_t x, std::int32_t y) const {
    const bool insideX = LoopHorizontal || (x >= 0 && std::int64_t{x} < 2LL * Map.Width - 1);
    const bool insideY = LoopVertical || (y >= 0 && std::int64_t{y} < 2LL * Map.Height);
    return insideX && insideY;
}

// Tests the two cells a body covers on its lower row, x and x + 1 at y + 1, against the tile edges
// that matter for direction d (2 down, 4 left, 6 right, 8 up). Each cell is looked at from the top
// layer down, and the first tile without TileFlagSeeBelow settles it.
bool Game_MapState::CanPassTileEdge(std::int32_t x, std::int32_t y, int d, std::int32_t stepSize) const {
    // Added in 64 bits, so the largest y wraps around instead of overflowing.
    const std::int32_t r = Wrap32(std::int64_t{y} + 1);
    if (!IsInsideMap(x, r)) return false;
    const bool wholeSteps = stepSize != 1;
    const bool xOdd = (x & 1) != 0;
    const std::int32_t ownBit = d == 2   ? TileFlagBottom
                                : d == 4 ? TileFlagLeft
                                : d == 6 ? TileFlagRight
                                : d == 8 ? TileFlagTop
                                         : 0;
    for (int i = 0; i < 2; ++i) {
        const std::int32_t cellX = Wrap32(std::int64_t{x} + i);
        for (int layer = MapLayerCount - 1; layer >= 0; --layer) {
            const std::int32_t index = TileFlagIndexAt(cellX, r, layer);
            // The empty tile is skipped on upper layers only; on the bottom layer its own flags
            // decide.
            if (index == 0 && layer > 0) continue;
            std::int32_t f = 0;
            // A cell without valid flags counts as blocked.
            if (!FlagsOf(index, f)) return false;
            if (f & TileFlagQuarters) {
                // On a quartered tile the edge bits mean quarters. Whole steps are blocked by a
                // single set quarter, half steps only by the one under this cell.
                if (wholeSteps ? (f & TileFlagAllEdges) != 0 : Quarter(f, cellX, r)) return false;
            } else {
                // With odd x the body straddles two tiles, and the edge between them lies inside
                // it. At x = 5 the cells are 5 and 6, tile columns 2 and 3: moving right, the
                // right edge of column 2 blocks here; moving left, the left edge of column 3
                // blocks in the next line.
                if (d == 6 && i == 0 && (f & TileFlagRight) && xOdd) return false;
                if (d == 4 && i == 1 && (f & TileFlagLeft) && xOdd) return false;
                if (f & ownBit) {
                    if (wholeSteps) return false;
                    // With even x both cells lie in one tile, so testing the first is enough.
                    if ((d == 4 || d == 6) && i == 0 && !xOdd) return false;
                    // For half steps, a bottom or top edge blocks only when the lower row touches
                    // it. With y = 6 that row is 7, the lower half of its tile, so the bottom edge
                    // counts; with odd y it is an upper half, so the top edge counts.
                    if (d == 2 && (y & 1) == 0) return false;
                    if (d == 8 && (y & 1) != 0) return false;
                }
                // A tile with all four edges set blocks whatever the direction and the half of the
                // tile.
                if ((f & TileFlagAllEdges) == TileFlagAllEdges) return false;
            }
            if (!(f & TileFlagSeeBelow)) break;
        }
    }
    return true;
}

// Answers for a single cell without a direction, so one or two closed edges do not block. The
// topmost tile that is neither empty, see-below nor above the characters decides; if no layer has
// one, the cell is passable.
bool Game_MapState::IsCellPassable(std::int32_t x, std::int32_t y) const {
    if (!LoopHorizontal && (x < 0 || std::int64_t{x} >= 2LL * Map.Width)) return false;
    if (!LoopVertical && (y < 0 || std::int64_t{y} >= 2LL * Map.Height)) return false;
    for (int layer = MapLayerCount - 1; layer >= 0; --layer) {
        const std::int32_t index = TileFlagIndexAt(x, y, layer);
        if (index == 0) continue;
        std::int32_t f = 0;
        if (!FlagsOf(index, f)) return false;
        if (f & (TileFlagSeeBelow | TileFlagAbove)) continue;
        // Comes before the quarter test, since four set bits block in both meanings.
        if ((f & TileFlagAllEdges) == TileFlagAllEdges) return false;
        if (f & TileFlagQuarters) return !Quarter(f, x, y);
        return true;
    }
    return true;
}

// Returns true when no solid event covers the cell. Event positions are wrapped here but x and y
// are not, so callers should pass coordinates already within the map.
bool Game_MapState::EventFreeAt(std::int32_t x, std::int32_t y) const {
    const std::int32_t spanX = 2 * Map.Width;
    const std::int32_t spanY = 2 * Map.Height;
    for (const Game_Event& event : Events) {
        if (event.Through || !event.HasGraphic()) continue;
        const std::int32_t column = WrapCell(event.CellX, spanX);
        const std::int32_t row = WrapCell(event.CellY, spanY);
        // An event covers its own column and the next: one at column 4 blocks x = 4 and x = 5. A
        // double-height event covers the row below its own in the same way.
        if (column != x && std::int64_t{column} != std::int64_t{x} - 1) continue;
        if (row == y || (event.DoubleHeight && std::int64_t{row} == std::int64_t{y} - 1)) return false;
    }
    return true;
}

// Both lower cells must be bush on the same layer; bush under one half on one layer and under the
// other half on another does not count.
bool Game_MapState::BushUnder(std::int32_t x, std::int32_t y) const {
    if (MapNumber < 0 || Map.Width <= 0 || Map.Height <= 0) return false;
    const std::int32_t below = Wrap32(std::int64_t{y} + 1);
    for (int layer = 0; layer < MapLayerCount; ++layer) {
        std::int32_t a = 0;
        std::int32_t b = 0;
        if (FlagsOf(TileFlagIndexAt(x, below, layer), a) &&
            FlagsOf(TileFlagIndexAt(Wrap32(std::int64_t{x} + 1), below, layer), b) && (a & TileFlagBush) &&
            (b & TileFlagBush))
            return true;
    }
    return false;
}

// With whole-tile steps only the cell itself is asked. Otherwise the block from x - 1 to x + 1 and
// from y to y + 1 is searched, and it must lie entirely inside the map.
bool Game_MapState::CounterNear(std::int32_t x, std::int32_t y) const {
    if (MapNumber < 0 || Map.Width <= 0 || Map.Height <= 0) return false;
    auto counterAt = [&](std::int32_t cx, std::int32_t cy, int layer) {
        std::int32_t f = 0;
        return FlagsOf(TileFlagIndexAt(cx, cy, layer), f) && (f & TileFlagCounter) != 0;
    };
    if (WorldSettingByte(SettingWholeTileSteps) != 0) {
        for (int layer = 0; layer < MapLayerCount; ++layer)
            if (counterAt(x, y, layer)) return true;
        return false;
    }
    for (int layer = 0; layer < MapLayerCount; ++layer) {
        bool inside = true;
        bool counter = false;
        for (std::int64_t cy = y; cy <= std::int64_t{y} + 1 && inside; ++cy) {
            for (std::int64_t cx = std::int64_t{x} - 1; cx <= std::int64_t{x} + 1; ++cx) {
                if (cx < 0 || cy < 0 || cx >= 2LL * Map.Width || cy >= 2LL * Map.Height) {
                    inside = false;
                    break;
                }
                // Once a counter is found the flag lookup is skipped, but the loop goes on because
                // the remaining cells must still pass the bounds test.
                counter =
                    counter || counterAt(static_cast<std::int32_t>(cx), static_cast<std::int32_t>(cy), layer);
            }
        }
        if (inside && counter) return true;
    }
    return false;
}

// The highest layer with a tag under either lower cell wins, and the larger of its two tags is
// returned. With 0 and 0 on top and 3 and 5 below, the result is 5 and the lowest layer is not
// asked.
std::uint8_t Game_MapState::TerrainTagAt(std::int32_t x, std::int32_t y) const {
    if (MapNumber < 0 || Map.Width <= 0 || Map.Height <= 0) return 0;
    const std::int32_t below = Wrap32(std::int64_t{y} + 1);
    auto tagOf = [&](std::int32_t cx, int layer) -> std::uint8_t {
        const std::int32_t index = TileFlagIndexAt(cx, below, layer);
        return index >= 0 && static_cast<std::size_t>(index) < TileTags.size()
                   ? TileTags[static_cast<std::size_t>(index)]
                   : 0;
    };
    for (int layer = MapLayerCount - 1; layer >= 0; --layer) {
        const std::uint8_t a = tagOf(x, layer);
        const std::uint8_t b = tagOf(Wrap32(std::int64_t{x} + 1), layer);
        if (a != 0 || b != 0) return std::max(a, b);
    }
    return 0;
}

// ---- Camera, scroll, shake and view ----

void Game_MapState::StartScroll(std::int32_t dx, std::int32_t dy, std::int32_t speed) {
    const std::int64_t ax = std::abs(std::int64_t{dx});
    const std::int64_t ay = std::abs(std::int64_t{dy});
    ScrollDirectionX = dx <= 0 ? 4 : 6;
    ScrollDirectionY = dy <= 0 ? 8 : 2;
    // The magnitude of the smallest 32-bit number does not fit in 32 bits, hence the limit.
    ScrollLeftX = static_cast<std::int32_t>(std::min<std::int64_t>(ax, INT32_MAX));
    ScrollLeftY = static_cast<std::int32_t>(std::min<std::int64_t>(ay, INT32_MAX));
    const double length = std::sqrt(static_cast<double>(ax) * ax + static_cast<double>(ay) * ay);
    auto axisSpeed = [&](std::int64_t distance) -> std::int32_t {
        if (length <= 0) return 1;
        // Speed 8 scrolls the whole distance at once.
        const double base = speed >= 8 ? length : std::ldexp(1.0, std::max(0, speed) + 1);
        const double value = std::floor(static_cast<double>(distance) / length * base);
        // At least 1, since a speed of 0 on an axis with distance left would keep IsScrolling true
        // for good.
        return static_cast<std::int32_t>(std::clamp(value, 1.0, static_cast<double>(INT32_MAX)));
    };
    ScrollSpeedX = axisSpeed(ax);
    ScrollSpeedY = axisSpeed(ay);
}

// Strength and speed are exponents: 3 becomes 8. Axis 1 shakes horizontally and 0 vertically, and
// each can run on its own. The raw offset is not reset, so a new shake continues from where the
// axis stands.
void Game_MapState::StartMapShake(std::int32_t strength, std::int32_t speed, std::int32_t axis,
                                  std::int32_t frames) {
    if (axis != 0 && axis != 1) return;
    const std::int32_t s = 1 << std::clamp(strength, 0, 15);
    const std::int32_t v = 1 << std::clamp(speed, 0, 15);
    // One frame extra, because UpdateShakeAxis moves freely only while more than 1 is left.
    const std::int32_t time = Wrap32(std::int64_t{frames} + 1);
    if (axis == 1) {
        ShakeStrengthX = s;
        ShakeSpeedX = v;
        ShakeTimeLeftX = time;
        ShakeDirectionX = 1;
    } else {
        ShakeStrengthY = s;
        ShakeSpeedY = v;
        ShakeTimeLeftY = time;
        ShakeDirectionY = 1;
    }
}

// Clears the time only; UpdateShakeAxis then brings the offset back to 0.
void Game_MapState::StopMapShake() {
    ShakeTimeLeftX = 0;
    ShakeTimeLeftY = 0;
}

void Game_MapState::UpdateShakeAxis(std::int32_t strength, std::int32_t speed, std::int32_t& timeLeft,
                                    std::int32_t& raw, std::int32_t& direction, std::int32_t& offset) {
    // The raw part keeps running after the time is up, until the offset is back at 0.
    if (timeLeft > 0 || raw != 0) {
        std::int64_t step = std::int64_t{strength} * speed * direction * 64 / WorldFrameTicks() / 10;
        std::int64_t value = raw;
        // When time runs out, an axis still moving outward continues to its turning point; as soon
        // as the step points back to the centre, the offset is set to 0.
        if (timeLeft > 1 || (value > 0 && step > 0) || (value < 0 && step < 0)) {
            value += step;
        } else {
            value = 0;
            step = 0;
        }
        const std::int64_t limit = std::int64_t{strength} * 128;
        // The direction turns only after the limit has been passed, so the raw value can overshoot
        // it by part of a step. Strength 8 has its limit at 1024, which a tile setting of 32 turns
        // into 16 pixels.
        if (value > limit) direction = -1;
        if (value < -limit) direction = 1;
        raw = static_cast<std::int32_t>(std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
        if (timeLeft >= 1 && timeLeft < EndlessShake) --timeLeft;
    }
    offset = static_cast<std::int32_t>(std::int64_t{raw} * WorldSettingByte(SettingTileSize) / 2048);
}

namespace {

// The view tween's values now: the targets when it has run out.
void CurrentViewValues(const std::array<std::int32_t, MapViewTweenCount>& tween, std::int32_t out[3]) {
    for (int k = 0; k < 3; ++k) {
        const std::int64_t target = tween[static_cast<std::size_t>(2 * k)];
        const std::int64_t start = tween[static_cast<std::size_t>(2 * k + 1)];
        const std::int64_t duration = std::max(tween[6], 1);
        out[k] = tween[7] <= 0 ? static_cast<std::int32_t>(target)
                               : static_cast<std::int32_t>(target - (target - start) * tween[7] / duration);
    }
}

} // namespace

void Game_MapState::StartViewTween(std::int32_t x, std::int32_t y, std::int32_t zoom, std::int32_t frames) {
    std::int32_t current[3];
    // Read before the targets are overwritten, so a tween begun during another one starts from the
    // values shown at that moment.
    CurrentViewValues(ViewTween, current);
    ViewTween[1] = current[0];
    ViewTween[3] = current[1];
    ViewTween[5] = current[2];
    // From a zoom of 100 the position does not glide: start equals target, and only the zoom runs.
    if (current[2] == 100) {
        ViewTween[1] = x;
        ViewTween[3] = y;
    }
    ViewTween[0] = x;
    ViewTween[2] = y;
    ViewTween[4] = zoom;
    ViewTween[6] = frames;
    // With 0 frames the targets apply at once, and the next UpdateFrame copies them into the
    // current entries.
    ViewTween[7] = frames;
}

// On a vertically looping map the value simply grows and is not folded into the map's height here;
// ScrollUp does the folding. Otherwise the view stops at the lower border.
void Game_MapState::ScrollDown(std::int32_t n) {
    if (LoopVertical) {
        ScrollY = Wrap32(std::int64_t{ScrollY} + n);
        return;
    }
    // The factor 4 converts pixels to quarter pixels: 20 rows of 32 pixels on a screen 480 high
    // allow 640. A map smaller than the screen gives 0, so the view stays at the top.
    const std::int64_t limit =
        std::max<std::int64_t>(0, (std::int64_t{Map.Height} * WorldChipSize() - GameScreenHeight()) * 4);
    ScrollY = static_cast<std::int32_t>(std::clamp<std::int64_t>(std::int64_t{ScrollY} + n, 0, limit));
}

void Game_MapState::ScrollUp(std::int32_t n) {
    if (LoopVertical) {
        const std::int64_t size = std::int64_t{Map.Height} * WorldChipSize() * 4;
        std::int64_t value = std::int64_t{ScrollY} - n;
        // Folds into one map height, also from below zero: with a size of 2560, 8 - 24 = -16
        // becomes 2544.
        if (size > 0) value = ((value % size) + size) % size;
        ScrollY = Wrap32(value);
        return;
    }
    const std::int64_t limit =
        std::max<std::int64_t>(0, (std::int64_t{Map.Height} * WorldChipSize() - GameScreenHeight()) * 4);
    ScrollY = static_cast<std::int32_t>(std::clamp<std::int64_t>(std::int64_t{ScrollY} - n, 0, limit));
}

// The horizontal counterpart of ScrollDown: unfolded on a looping map, otherwise held at the right
// border.
void Game_MapState::ScrollRight(std::int32_t n) {
    if (LoopHorizontal) {
        ScrollX = Wrap32(std::int64_t{ScrollX} + n);
        return;
    }
    const std::int64_t limit =
        std::max<std::int64_t>(0, (std::int64_t{Map.Width} * WorldChipSize() - GameScreenWidth()) * 4);
    ScrollX = static_cast<std::int32_t>(std::clamp<std::int64_t>(std::int64_t{ScrollX} + n, 0, limit));
}

// Folds into the map's width when looping, as ScrollUp does for the height.
void Game_MapState::ScrollLeft(std::int32_t n) {
    if (LoopHorizontal) {
        const std::int64_t size = std::int64_t{Map.Width} * WorldChipSize() * 4;
        std::int64_t value = std::int64_t{ScrollX} - n;
        if (size > 0) value = ((value % size) + size) % size;
        ScrollX = Wrap32(value);
        return;
    }
    const std::int64_t limit =
        std::max<std::int64_t>(0, (std::int64_t{Map.Width} * WorldChipSize() - GameScreenWidth()) * 4);
    ScrollX = static_cast<std::int32_t>(std::clamp<std::int64_t>(std::int64_t{ScrollX} - n, 0, limit));
}

// ---- Frame ----

void Game_MapState::RefreshAllEvents() {
    if (MapNumber >= 0) g_VariableStore.MapOverride = MapNumber;
    for (Game_Event& event : Events) event.Refresh();
    for (ParallelCommonRunner& runner : ParallelRunners) RefreshParallelCommonRunner(runner);
    // Cleared last, so a request raised during these refreshes is covered by this pass and causes
    // no second one.
    RefreshRequested = 0;
}

// Layers are reloaded and events refreshed before anything moves, and the events run last, so they
// see this frame's camera, shake and view values.
void Game_MapState::UpdateFrame(int) {
    g_CommandStepCount = 0;
    if (ReloadLayersRequest) {
        // Cleared before the reload, so a failed one is not repeated each frame.
        ReloadLayersRequest = 0;
        if (MapNumber >= 0) ReloadMapLayers(MapNumber);
    }
    if (RefreshRequested) RefreshAllEvents();
    if (ScrollLeftX > 0) {
        // The last step is cut to what remains: 300 at speed 9 takes 33 steps of 9 and one of 3,
        // ending exactly on the distance.
        const std::int32_t amount = std::min(ScrollSpeedX, ScrollLeftX);
        if (ScrollDirectionX == 4)
            ScrollLeft(amount);
        else
            ScrollRight(amount);
        ScrollLeftX = std::max(0, ScrollLeftX - ScrollSpeedX);
    }
    if (ScrollLeftY > 0) {
        const std::int32_t amount = std::min(ScrollSpeedY, ScrollLeftY);
        if (ScrollDirectionY == 2)
            ScrollDown(amount);
        else
            ScrollUp(amount);
        ScrollLeftY = std::max(0, ScrollLeftY - ScrollSpeedY);
    }
    UpdateShakeAxis(ShakeStrengthX, ShakeSpeedX, ShakeTimeLeftX, ShakeRawX, ShakeDirectionX, ShakeOffsetX);
    UpdateShakeAxis(ShakeStrengthY, ShakeSpeedY, ShakeTimeLeftY, ShakeRawY, ShakeDirectionY, ShakeOffsetY);
    if (ViewTween[7] > 0) {
        --ViewTween[7];
        if (ViewTween[7] == 0) ViewTween[5] = ViewTween[4];
    }
    std::int32_t current[3];
    CurrentViewValues(ViewTween, current);
    ViewTween[8] = current[0];
    ViewTween[9] = current[1];
    ViewTween[10] = current[2];
    // An event's update can replace the events list, for example by a map change. The generation
    // is compared after each update, before the next element is touched.
    const std::uint32_t generation = EventsGeneration;
    for (std::size_t i = 0; i < Events.size(); ++i) {
        if (!Events[i].UpdateFrame() || generation != EventsGeneration || g_SaveLoadedThisFrame) break;
    }
    // If the list was replaced during the loop, the flag is left for the first update of the new
    // events.
    if (generation == EventsGeneration) FirstUpdateAfterLoad = 0;
    FrameCounter = (FrameCounter + 1) % FrameCounterModulus;
}

// Reads the settings row of g_CurrentMap.MapNumber, so the map must be set before this is called.
// Kind 0 is the music and kind 1 the background sound.
void PlayMapSounds() {
    const std::int32_t row = g_CurrentMap.MapNumber;
    const std::int32_t items = g_SystemDatabase.GetDbItemCount(MapSettingsType);
    const std::int32_t numberItems[2] = {ItemMusic, ItemBackgroundSound};
    const std::int32_t fileItems[2] = {ItemMusicFile, ItemBackgroundSoundFile};
    for (int kind = 0; kind < 2; ++kind) {
        if (items <= numberItems[kind]) continue;
        const std::int32_t number = g_SystemDatabase.ReadDbInt(MapSettingsType, row, numberItems[kind]);
        // Values from -1 up go straight to the player and -3 plays the file named in the text
        // item; other negative values leave the present sound alone.
        if (number >= -1) {
            PlayWorldSoundById(kind, number, SoundFadeFrames, 0, -1);
        } else if (number == -3 && items > fileItems[kind]) {
            // Registered like the sound command's file source; -10 means the music already plays.
            const std::int32_t id =
                PlayWorldSoundFile(kind, SoundFadeFrames, 0, 100, 100, 0,
                                   g_SystemDatabase.ReadDbString(MapSettingsType, row, fileItems[kind]));
            if (id != -10) PlayWorldSoundById(kind, id, SoundFadeFrames, 0, -1);
        }
    }
}
