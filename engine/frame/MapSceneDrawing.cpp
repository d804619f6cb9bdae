/*
 * Draws the map part of a frame in a fixed order and interleaves the characters with the upper
 * tile rows by vertical position. DrawMapScene has BuildDrawOrder gather events, party and player
 * into a Game_DrawOrderList, then pulls draw codes from NextDrawItem until kDrawCodeEnd. The list
 * holds both the buckets and the read cursor, so it must be filled before it is read, and filling
 * it rewinds the cursor. Both sides rely on the chip size, band unit and band offset stored in the
 * list.
 */
#include "frame/MapSceneDrawing.h"

#include "frame/PlayerStartup.h"
#include "frame/SceneHost.h"
#include "presentation/PresentationServices.h"
#include "world/SystemState.h"
#include "world/TilemapRenderer.h"
#include "world/WorldServices.h"

#include "VaPendingServices.h"

#include <algorithm>

// Chips of 32 and 40 give 4 and 5 pixels, so 8 bands per tile; 48 gives 4, so 12 bands. The floor
// of 1 keeps later divisions by the unit valid.
int DrawOrderBandUnit(int chipSize) {
    if (chipSize == 48) return 4;
    return std::max(1, chipSize / 8);
}

namespace {

// The bucket of a character of draw position p in a layer, or -1 when it is not placed.
// clampTop uses max(0, p / U) for the band (party members).
int PlacementBucket(const Game_DrawOrderList& list, int bandsPerMap, int rowAllowance, int p, int extent,
                    bool clampTop, bool testExtent) {
    // The division truncates toward zero: with a unit of 4, p = -3 is still band 0 and p = -20 is
    // band -5.
    int band = p / list.BandUnit;
    if (clampTop) band = std::max(0, band);
    // The remainder keeps its sign. A band past the end wraps to the top; a negative one is placed
    // only if BandOffset lifts it to 0 or more, so band -5 lands in bucket 3 with an offset of 8
    // and is dropped with none.
    band %= bandsPerMap;
    const int bucket = band + list.BandOffset;
    if (bucket < 0) return -1;
    // A tall character with its feet below the view can still reach into it, so its height widens
    // the limit. Chip 32, extent 64 and 17 allowed rows give (2 + 17) * 8 = 152; band 153 is
    // dropped.
    if (testExtent && band > (extent / list.ChipSize + rowAllowance) * list.BandsPerTile) return -1;
    return bucket;
}

} // namespace

void BuildDrawOrderFrom(Game_DrawOrderList& list, DrawOrderView& view,
                        const std::vector<DrawOrderCharacter>& events,
                        const std::array<DrawOrderCharacter, kDrawOrderPartyCount>& party,
                        const DrawOrderCharacter& player) {
    const int chip = view.ChipSize > 0 ? view.ChipSize : 32;
    const int scale = view.WindowScale > 0 ? view.WindowScale : 1;
    const int viewHeight = view.ScreenHeight / scale;
    const int visibleRows = viewHeight / chip;
    int rowAllowance = visibleRows + 2;

    list.ChipSize = chip;
    list.BandUnit = DrawOrderBandUnit(chip);
    list.BandsPerTile = chip / list.BandUnit;
    list.ViewHeight = viewHeight;
    list.Zoom = view.Zoom;
    list.SecondViewMode = view.SecondViewMode;
    list.MapHeight = view.MapHeight;
    list.LoopsVertically = view.LoopsVertically;

    // Cursor to the start; no bands above the map.
    list.Layer = 0;
    list.Band = 0;
    list.Index = 0;
    list.BandOffset = 0;

    const int unit = list.BandUnit;
    const int bandsPerTile = list.BandsPerTile;
    int bandsPerMap = (view.MapHeight + 1) * bandsPerTile;

    if (view.SecondViewMode == 1) {
        view.Extension = std::min(view.Extension, -1);
        // One row of extension at chip 32 and unit 4 reserves 8 bands ahead of band 0.
        list.BandOffset = std::max(0, -(view.Extension * chip / unit));
        const int zoom = std::max(1, view.Zoom);
        // Zooming out shows more rows: a view height of 480 at zoom 50 and chip 32 gives 960 / 32
        // + 4 = 34 instead of 17.
        rowAllowance = std::max(rowAllowance, (viewHeight * 100 / zoom) / chip + 200 / zoom);
    }
    // This runs after the second mode's block and assigns rather than taking the maximum, so its
    // allowance stands when both modes are on.
    if (view.FirstViewMode == 1) {
        view.Extension = std::min(view.Extension, -1);
        list.BandOffset = -(view.Extension * chip / unit);
        // A zoom of 0 would divide by zero: it counts as 1.
        const int zoom = std::max(1, view.Zoom);
        rowAllowance = (viewHeight * 100 / zoom) / chip + 200 / zoom;
    }
    // On a map no taller than the view, two more tiles of bands keep positions just below the map
    // from wrapping to the top.
    if (view.MapHeight <= visibleRows) bandsPerMap += 2 * bandsPerTile;
    // PlacementBucket takes a remainder by this count, so it must not be 0.
    if (bandsPerMap < 1) bandsPerMap = 1;

    // The highest bucket PlacementBucket can return is BandOffset + bandsPerMap - 1, which is why
    // its result is used without an upper check.
    const std::size_t bucketCount = static_cast<std::size_t>(list.BandOffset + 1 + bandsPerMap);
    // Emptied in place: the buckets keep their storage from frame to frame.
    for (auto& buckets : list.Buckets) {
        buckets.resize(bucketCount);
        for (auto& bucket : buckets) bucket.clear();
    }

    auto place = [&](int layer, const DrawOrderCharacter& character, int code, bool clampTop) {
        const int bucket = PlacementBucket(list, bandsPerMap, rowAllowance, character.DrawY, character.Extent,
                                           clampTop, true);
        if (bucket >= 0) list.Buckets[layer][bucket].push_back(code);
    };

    // Push order is draw order within a bucket: events of layers 0 and 1 come before the party and
    // the player, events of layer 2 after them.
    const int eventCount = static_cast<int>(events.size());
    for (int i = 0; i < eventCount; ++i)
        if (events[i].Below && !events[i].Above) place(0, events[i], i, false);
    for (int i = 0; i < eventCount; ++i)
        if (!events[i].Below && !events[i].Above) place(1, events[i], i, false);

    // The party and the player share the player's layer; the above flag wins.
    const int partyLayer = player.Above ? 2 : (player.Below ? 0 : 1);
    // Counting down draws member 0 over the other members of its band, and the player, pushed
    // next, over them.
    for (int i = kDrawOrderPartyCount - 1; i >= 0; --i)
        place(partyLayer, party[i], kDrawCodePartyFirst - i, true);
    // With the top clamp and no extent test, the player gets a bucket at any position.
    const int playerBucket = PlacementBucket(list, bandsPerMap, rowAllowance, player.DrawY, 0, true, false);
    if (playerBucket >= 0) list.Buckets[partyLayer][playerBucket].push_back(kDrawCodePlayer);

    for (int i = 0; i < eventCount; ++i)
        if (events[i].Above) place(2, events[i], i, false);
}

// Resumes at the stored layer, band and index. After kDrawCodeEnd it keeps returning that code
// until the list is filled again.
int NextDrawItem(Game_DrawOrderList& list, int y) {
    const int chip = list.ChipSize > 0 ? list.ChipSize : 32;
    const int unit = list.BandUnit > 0 ? list.BandUnit : 1;
    const int bandsPerTile = list.BandsPerTile > 0 ? list.BandsPerTile : 1;
    int visibleRows = list.ViewHeight / chip + 30;
    if (list.SecondViewMode == 1) {
        const int zoom = std::max(1, list.Zoom);
        visibleRows = std::max(visibleRows, (list.ViewHeight * 100 / zoom) / chip + 3000 / zoom);
    }
    const int bandLimit = (visibleRows * chip) / unit;
    // The band, within each tile's worth of bands, where a tile row ends on the screen. For y =
    // 20, unit 4 and 8 bands per tile it is 8 - 5 = 3, so rows follow bands 3, 11, 19.
    const int phase = (bandsPerTile - (y / unit) % bandsPerTile) % bandsPerTile;

    for (;;) {
        const auto& buckets = list.Buckets[list.Layer];
        const int bands = std::min(static_cast<int>(buckets.size()), bandLimit);
        if (list.Band >= bands) {
            if (list.Layer >= 2) return kDrawCodeEnd;
            ++list.Layer;
            list.Band = 0;
            list.Index = 0;
            continue;
        }
        const auto& bucket = buckets[list.Band];
        if (list.Index < static_cast<int>(bucket.size())) return bucket[list.Index++];

        const int finished = list.Band;
        ++list.Band;
        list.Index = 0;
        // Rows come out only during the normal layer, so layer 0 lies under all of them and layer
        // 2 over them. The cursor has already moved on, so the next call starts with the following
        // band.
        if (list.Band <= bands && list.Layer == 1 && finished % bandsPerTile == phase) {
            const int tileBand = (finished - list.BandOffset) / bandsPerTile;
            // With y = 20, chip 32 and no offset, band 3 gives row 0 and band 11 row 1. For y
            // below one unit the first edge is the view's top, hence one row less: band 0 gives -1
            // and band 8 gives row 0. Bands above the offset also need the -1, because tileBand
            // truncates toward zero there.
            int row;
            if (y >= 0 && y < unit)
                row = tileBand + (y - unit) / chip - 1;
            else if (finished < list.BandOffset)
                row = tileBand + y / chip - 1;
            else
                row = tileBand + (y - unit) / chip;
            if (list.LoopsVertically && list.MapHeight > 0)
                while (row < 0) row += list.MapHeight;
            // Row -1 would make DrawTiles draw the whole layer, so a row above the map becomes -2.
            if (row <= -1) row = -2;
            return kDrawCodeRowBase - row;
        }
    }
}

int DrawOriginRow(int scrollY, int mapHeight, int chipSize, int firstViewMode, int screenHeight) {
    const int height = mapHeight * chipSize;
    if (height <= 0 || chipSize <= 0) return 0;
    // The scroll is in quarter pixels. On a map 640 pixels high, -40 becomes -10 and, in view mode
    // 0, wraps to 630.
    int y = (scrollY / 4) % height;
    if (firstViewMode == 0) {
        if (y < 0) y += height;
    } else if (firstViewMode == 1) {
        const int limit = (mapHeight - screenHeight / chipSize) * chipSize;
        while (y > limit) y -= height;
    }
    return y;
}

MapSceneStepRecorder g_MapSceneStepRecorder = nullptr;

namespace {

void Record(const char* step) {
    if (g_MapSceneStepRecorder != nullptr) g_MapSceneStepRecorder(step);
}

// A step with a number; the text is made only while steps are recorded.
void Record(const char* step, int number) {
    if (g_MapSceneStepRecorder != nullptr) g_MapSceneStepRecorder(step + std::to_string(number));
}

void ApplyTone() {
    Record("Tone");
    g_SystemState.ApplyTone(0, 0);
}

void SetSampling(int mode) {
    Record("Sampling ", mode);
    VaVor::SetSamplingMode(mode);
}

void DrawPictures(int layer) {
    Record("Pictures ", layer);
    DrawPictureLayer(layer);
}

// The step is recorded even without a renderer, so the recorded order does not depend on one.
void DrawTiles(Game_TilemapRenderer* tiles, int layer, int row) {
    if (row == -1)
        Record("Tiles ", layer);
    else
        Record("Row ", row);
    if (tiles != nullptr) tiles->DrawLayer(layer, row);
}

// Map view settings the current map does not keep yet: the extension above the map, the first
// view mode and the tile sampling flag.
constexpr int kViewExtension = 0;
// BuildDrawOrder and DrawOriginRow must get the same mode, or the bands and the top row disagree.
constexpr int kFirstViewMode = 0;
constexpr int kTileSamplingFlag = 0;

// A character is sorted by its ground line on the screen (its feet, jumps and raises left out),
// so that the upper-layer row it stands on is drawn after it; its extent is its frame height.
DrawOrderCharacter DrawOrderEntry(const Game_Character& character) {
    // Below keeps its default of false, so these characters go to layer 1, or to layer 2 with
    // AlwaysOnTop.
    DrawOrderCharacter entry;
    entry.DrawY = character.ScreenBaseY();
    entry.Extent = character.FrameHeight;
    entry.Above = character.AlwaysOnTop != 0;
    return entry;
}

} // namespace

void BuildDrawOrder(Game_DrawOrderList& list) {
    DrawOrderView view;
    view.ChipSize = g_ChipSize;
    view.ScreenHeight = g_ScreenHeight;
    view.WindowScale = g_WindowScale;
    view.MapHeight = g_CurrentMap.GetHeight();
    view.LoopsVertically = g_CurrentMap.LoopVertical != 0;
    view.Extension = kViewExtension;
    view.Zoom = MapViewZoom();
    view.FirstViewMode = kFirstViewMode;
    view.SecondViewMode = g_CurrentMap.SecondViewMode;

    std::vector<DrawOrderCharacter> events;
    events.reserve(g_CurrentMap.Events.size());
    // The position in this vector becomes the draw code and later the index into EventSprites, so
    // no event may be skipped here.
    for (const Game_Event& event : g_CurrentMap.Events) events.push_back(DrawOrderEntry(event));
    std::array<DrawOrderCharacter, kDrawOrderPartyCount> party{};
    // Absent members keep the default entry at position 0 and still produce codes; DrawMapScene
    // draws only those that have a sprite.
    for (int i = 0; i < kDrawOrderPartyCount && i < static_cast<int>(g_Player.PartyMembers.size()); ++i)
        party[i] = DrawOrderEntry(g_Player.PartyMembers[i]);
    BuildDrawOrderFrom(list, view, events, party, DrawOrderEntry(g_Player));
}

void DrawMapScene(Game_SceneHost* host) {
    if (host == nullptr) return;
    Game_TilemapRenderer* tiles = host->TilemapRenderer;

    ApplyTone();
    Record("Panorama");
    if (host->PanoramaLayer != nullptr) host->PanoramaLayer->Draw();
    DrawPictures(-2);

    ApplyTone();
    if (kTileSamplingFlag == 1) SetSampling(2);
    // The visible range of the tiles is computed again by the first stage of this frame.
    g_RuntimeState.VisibleRange[0] = VisibleRangeMarker;
    if (tiles != nullptr) {
        tiles->ViewX = g_CurrentMap.ScrollX / 4;
        tiles->ViewY = g_CurrentMap.ScrollY / 4;
    }
    DrawTiles(tiles, 0, -1);

    SetSampling(g_PictureSamplingMode);
    DrawPictures(-1);
    SetSampling(0);
    if (kTileSamplingFlag == 1) SetSampling(1);

    ApplyTone();
    // Without a list the frame's map part ends here, before the characters, the upper tiles and
    // the fog.
    if (host->DrawOrderList == nullptr) return;
    Game_DrawOrderList& list = *host->DrawOrderList;
    BuildDrawOrder(list);

    int tint[3] = {255, 255, 255};
    g_SystemState.ApplyTone(0, 0, tint);
    Record("Tint");
    VaVor::SetDrawTint(tint[0], tint[1], tint[2]);

    // After a saved game replaced the map's events, their sprites are bound again by the next
    // frame's reset handling; until then they are not drawn.
    const bool eventSpritesCurrent = host->EventsGeneration == g_CurrentMap.EventsGeneration;
    const int y = DrawOriginRow(g_CurrentMap.ScrollY, g_CurrentMap.GetHeight(), g_ChipSize, kFirstViewMode,
                                g_ScreenHeight);
    for (;;) {
        const int code = NextDrawItem(list, y);
        if (code == kDrawCodeEnd) break;
        if (code >= 0) {
            Record("Event ", code);
            // The code numbers the map's events, while the sprites belong to the host, so the
            // index is checked against the host's own vector.
            if (eventSpritesCurrent && code < static_cast<int>(host->EventSprites.size()) &&
                host->EventSprites[code] != nullptr)
                host->EventSprites[code]->Draw();
        } else if (code == kDrawCodePlayer) {
            Record("Player");
            if (host->PlayerSprite != nullptr) host->PlayerSprite->Draw();
        } else if (code <= kDrawCodePartyFirst && code >= -19) {
            const int member = kDrawCodePartyFirst - code;
            Record("Party ", member);
            if (member < static_cast<int>(host->PartySprites.size()) && host->PartySprites[member] != nullptr)
                host->PartySprites[member]->Draw();
        } else if (code <= -20) {
            // Undoes the encoding of NextDrawItem: -1003 is row 3, and -998 is row -2.
            DrawTiles(tiles, 1, kDrawCodeRowBase - code);
        }
    }

    DrawTiles(tiles, 2, -1);
    Record("Fog");
    if (host->FogLayer != nullptr) host->FogLayer->Draw();
}
