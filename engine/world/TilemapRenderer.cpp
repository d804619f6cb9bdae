/*
 * Draws the three tile layers of the map, either as base tiles and autotiles put together from
 * quarters or, in piece mode, as images of any size with their own animation. Loading the images
 * comes first and also turns the tile flags into priorities. DrawLayer is then called stage by
 * stage, works out the visible cells if their range is marked as stale, and passes each cell on
 * for drawing. Stage 0 has to open each frame: it applies the shake to the view and clears the
 * grid that remembers the last layer drawn per cell. Later stages resume each cell from that grid,
 * which is how tiles with a higher priority come out after the others.
 */
#include "world/TilemapRenderer.h"

#include "core/ErrorReports.h"
#include "core/RunValues.h"
#include "data/EngineMath.h"
#include "data/TextEncoding.h"
#include "translation/MessageTranslation.h"
#include "world/ImageGrids.h"
#include "world/MapState.h"
#include "world/MaskScreens.h"
#include "world/RuntimeState.h"
#include "world/SystemState.h"

#include "VaGraphics.h"

#include <algorithm>
#include <limits>

// Set by DrawLayer in normal mode and cleared by the destructor of the same renderer, so it is
// null until a first normal draw. It does not own the renderer.
Game_TilemapRenderer* g_CurrentTilemapRenderer = nullptr;

// The above flag wins when both flags are set. The result is the earliest drawing stage at which
// the tile may appear.
std::uint8_t TilePriorityOfFlags(std::int32_t flags) {
    if (flags & TileFlagAbove) return 2;
    if (flags & TileFlagMiddle) return 1;
    return 0;
}

// In percent, 100 being natural size. The drawing methods give up at 0 or below, because the range
// computation divides by it.
std::int32_t MapViewZoom() {
    return g_CurrentMap.ViewTween[10];
}
// In game pixels before the window scale; the painting code multiplies it by the scale itself.
std::int32_t MapViewCentreX() {
    return g_CurrentMap.ViewTween[8];
}
std::int32_t MapViewCentreY() {
    return g_CurrentMap.ViewTween[9];
}

namespace {

// Frames of the map animation per autotile frame.
constexpr std::int32_t AnimationTicksPerStep = 20;
// System state tile modes (system value 121).
constexpr std::int32_t TileModeNormal = 0;
constexpr std::int32_t TileModePiece = 1;
// Piece-mode ids that stand for no piece.
constexpr std::int32_t PieceEmptyId = 100000;
constexpr std::int32_t PieceEmptyPatternId = 104444;
// The packed piece size: width × 10,000 + height.
constexpr std::int32_t PieceSizeUnit = 10000;

// Indices into the shared visible range. Cells are counted from the view's top left cell, and the
// end cells are exclusive. Adding an offset to a cell gives its index in the drawn-layer grid:
// first column -1 with offset 1 is index 0.
enum VisibleRangeField {
    RangeFirstCol,
    RangeFirstRow,
    RangeEndCol,
    RangeEndRow,
    RangeColOffset,
    RangeRowOffset
};

// A coordinate wrapped into 0 .. span - 1 (span > 0).
std::int32_t WrapInto(std::int64_t v, std::int32_t span) {
    // The remainder takes the sign of v, so a negative one needs the span added: -1 in a span of
    // 20 gives 19. The 64-bit parameter lets callers add a view cell and a screen cell without
    // overflow.
    if (v >= 0 && v < span) return static_cast<std::int32_t>(v);
    const std::int64_t r = v % span;
    return static_cast<std::int32_t>(r < 0 ? r + span : r);
}

// The layer's tile at (x, y), or the empty autotile for a cell a damaged map does not hold.
std::int32_t TileAt(int layer, std::int32_t x, std::int32_t y) {
    // Cells are stored by layer, then column, then row. The layer is not checked here, so callers
    // have to pass 0 to 2.
    const auto& columns = g_CurrentMap.Map.Layers[static_cast<std::size_t>(layer)];
    if (x < 0 || static_cast<std::size_t>(x) >= columns.size()) return AutotileIdUnit;
    const auto& column = columns[static_cast<std::size_t>(x)];
    if (y < 0 || static_cast<std::size_t>(y) >= column.size()) return AutotileIdUnit;
    return column[static_cast<std::size_t>(y)];
}

// One axis of the zoom-aware visible range: first and end cell (end exclusive) and the offset
// that keeps the drawn-layer index of the first cell at or above 0.
void RangeAxis(std::int64_t zoom, std::int64_t centre, std::int64_t gameSize, std::int64_t screenSize,
               std::int64_t chip, std::int32_t minOffset, std::int32_t& first, std::int32_t& end,
               std::int32_t& offset) {
    // Margins grow as the view zooms out, but zooming in never makes them smaller than one cell
    // before and three after. Zoom and chip must be at least 1 because of the divisions.
    const std::int64_t z = std::min<std::int64_t>(zoom, 100);
    const std::int64_t a = 100 / z;
    const std::int64_t b = 300 / z;
    // Example with zoom 50, centre 160, both sizes 320 and chip 16: the first cell is -500 / 50 -
    // 2 = -12, and the end cell is 480 / 16 + 6 = 36. The test below then sees 320 - 288 + 32 = 64
    // and raises the end to 39.
    std::int64_t f = ((zoom - 100) * centre / chip) / zoom - a;
    std::int64_t e = ((gameSize - centre) * 100 / zoom + centre) / chip + b;
    // More cells are added when the scaled end of the range lies less than 32 pixels beyond the
    // screen edge.
    if (screenSize - chip * zoom * e / 100 + 32 >= 1) e += a + 1;
    // A range too long for the grid is cut on both sides around its middle, so the centre of the
    // view stays covered.
    if (e - f >= VisibleRangeSpan) {
        const std::int64_t middle = (f + e) / 2;
        f = middle - VisibleRangeSpan / 2;
        e = middle + VisibleRangeSpan / 2;
    }
    first = ClampToInt32(f);
    // First cell -12 gives offset 12 and thus index 0. With a first cell of 5 the minimum offset
    // applies instead.
    offset = ClampToInt32(std::max<std::int64_t>(minOffset, -f));
    end = ClampToInt32(std::min<std::int64_t>(e, f + VisibleRangeSpan - 1));
}

// End cell of the plain visible range over a game size.
std::int32_t PlainRangeEnd(std::int32_t size, std::int32_t chip) {
    // For size 240 and chip 16 this gives 16; there is no remainder, but 240 - 256 + 32 is at
    // least 1, so the end becomes 17. With chip 32 the remainder raises 8 to 9, and the last test
    // adds nothing.
    std::int32_t end = size / chip + 1;
    if (size % chip > 0) ++end;
    if (size - end * chip + 32 >= 1) ++end;
    return end;
}

} // namespace

// A -1 in the grids means that no layer of the cell has been drawn yet. The images are loaded here
// too, so the current map and the system state must be filled before a renderer is made.
Game_TilemapRenderer::Game_TilemapRenderer() {
    AutotileGrids.fill(-1);
    DrawnLayer.assign(DrawnLayerSide * DrawnLayerSide, -1);
    PieceDrawnLayer.assign(DrawnLayerSide * DrawnLayerSide, -1);
    BuildTilePriorities();
}

Game_TilemapRenderer::~Game_TilemapRenderer() {
    // Another renderer may have drawn since and become the current one; that pointer must stay.
    if (g_CurrentTilemapRenderer == this) g_CurrentTilemapRenderer = nullptr;
}

void Game_TilemapRenderer::BuildTilePriorities() {
    // Must run before the flags are measured: loading the base tileset can lengthen TileFlags, and
    // the priorities have to cover the added entries.
    LoadTilesetImages();
    const std::vector<std::int32_t>& flags = g_CurrentMap.TileFlags;
    Priorities.resize(flags.size());
    for (std::size_t i = 0; i < flags.size(); ++i) Priorities[i] = TilePriorityOfFlags(flags[i]);
}

void Game_TilemapRenderer::LoadTilesetImages() {
    // A mode other than these two loads no images at all.
    const std::int32_t mode = g_SystemState.MapDrawMode;
    if (mode == TileModeNormal)
        LoadNormalImages();
    else if (mode == TileModePiece)
        LoadPieceImages();
}

void Game_TilemapRenderer::LoadNormalImages() {
    const std::int32_t chip = g_ChipSize;
    // Remembered even if the image then fails to load. DrawLayer compares this name with the
    // map's, so a missing file is tried once and not again on every frame.
    BaseTilesetFile = g_CurrentMap.TilesetBaseImage;
    for (int i = 0; i < AutotileSlotCount; ++i)
        AutotileFiles[static_cast<std::size_t>(i)] = g_CurrentMap.TilesetImages[static_cast<std::size_t>(i)];
    const std::string keepLines[2] = {
        TranslateUiText(u"このままでは強制終了の可能性があります。"),
        TranslateUiText(u"「タイルセット設定」で適切なタイル用ファイルを選択してください")};

    // Composed halves were made from the previous autotile images and would show the old tileset.
    AutotileCells.Clear();
    BaseGrid = -1;
    if (!BaseTilesetFile.empty()) {
        LoadImageGrid(1, BaseTilesetFile, chip, chip);
        BaseGrid = g_ImageGridRegistry.Find(BaseTilesetFile);
        int width = 0, height = 0;
        VaVor::MeasureGraph(g_ImageGridRegistry.GraphAt(BaseGrid, 0), &width, &height);
        if (BaseGrid != -1 && width != 8 * chip)
            ReportEngineError(
                1,
                FormatText(TranslateUiText(
                               u"基本タイルセットの横サイズが%dピクセルになっていません！ => 横%dピクセル"),
                           8 * chip, width),
                keepLines[0], keepLines[1]);
        if (BaseGrid != -1 && chip > 0) {
            // The base tileset is eight tiles wide, so an image 256 pixels high with chip 16 needs
            // flags for 8 * 16 = 128 tiles after the autotile entries. Added flags are 0, which
            // means priority 0; the list is never shortened.
            const std::size_t needed = static_cast<std::size_t>(BaseTileFlagIndex + 8 * (height / chip));
            if (g_CurrentMap.TileFlags.size() < needed) g_CurrentMap.TileFlags.resize(needed, 0);
        }
    }

    for (int i = 0; i < AutotileSlotCount; ++i) {
        const std::string& name = AutotileFiles[static_cast<std::size_t>(i)];
        // Depends on the name alone. A named file that fails to load counts as present with grid
        // -1, so DrawCell still marks its layer as drawn but paints nothing.
        AutotilePresent[static_cast<std::size_t>(i)] = name.empty() ? 0 : 1;
        AutotileGrids[static_cast<std::size_t>(i)] = -1;
        AutotileFrames[static_cast<std::size_t>(i)] = 0;
        if (name.empty()) continue;
        // Cells are half a chip wide and high, since an autotile is built from four quarters.
        // Entry 0 of the grid is the whole image, which is measured below, and the quarters start
        // at entry 1.
        LoadImageGrid(1, name, chip / 2, chip / 2);
        const std::int32_t grid = g_ImageGridRegistry.Find(name);
        if (grid == -1) continue;
        int width = 0, height = 0;
        VaVor::MeasureGraph(g_ImageGridRegistry.GraphAt(grid, 0), &width, &height);
        AutotileGrids[static_cast<std::size_t>(i)] = grid;
        // Animation frames stand side by side, one chip wide each: a strip 48 pixels wide with
        // chip 16 has three. The five chips of height checked below hold one row for each of the
        // patterns 0 to 4.
        AutotileFrames[static_cast<std::size_t>(i)] = chip > 0 ? width / chip : 0;
        if (width < chip || height < 5 * chip)
            ReportEngineError(1,
                              FormatText(TranslateUiText(u"オートタイル「%s」が既定値より小さいサイズです！ "
                                                         u"=> 横%d x 縦%dピクセル(既定 %d x %d)"),
                                         name.c_str(), width, height, chip, 5 * chip),
                              keepLines[0], keepLines[1]);
    }
}

// Fills three lists with the same index: the whole image of each piece, its frames, and its packed
// size, which goes into the system state. A piece that has no name or fails to load keeps image 0,
// and DrawPieceCell passes over it.
void Game_TilemapRenderer::LoadPieceImages() {
    Game_SystemState& system = g_SystemState;
    const std::size_t count = system.PieceFiles.size();
    PieceImages.assign(count, 0);
    PieceFrames.assign(count, {});
    system.PieceSizes.assign(count, 0);
    for (std::size_t p = 0; p < count; ++p) {
        const std::string& name = system.PieceFiles[p];
        if (name.empty()) continue;
        // A missing count or one below 1 still cuts the image as a single frame.
        const std::int32_t frames =
            p < system.PieceFrameCounts.size() ? std::max(1, system.PieceFrameCounts[p]) : 1;
        LoadImageGrid(0, name, 1, frames);
        const std::vector<std::int32_t>* grid = g_ImageGridRegistry.Grid(g_ImageGridRegistry.Find(name));
        if (grid == nullptr || grid->empty()) continue;
        PieceImages[p] = (*grid)[0];
        // Entry 0 is the whole image, so the frames start one entry later.
        PieceFrames[p].assign(grid->begin() + 1, grid->end());
        int width = 0, height = 0;
        if (!PieceFrames[p].empty()) VaVor::MeasureGraph(PieceFrames[p][0], &width, &height);
        // A frame of 48 x 64 is packed as 480064. DrawPieceCell takes it apart again by division
        // and remainder, so a height has to stay below 10,000.
        system.PieceSizes[p] = width * PieceSizeUnit + height;
    }
}

std::uint8_t Game_TilemapRenderer::PriorityAt(std::int32_t index) const {
    // An index without a flag counts as priority 0, so such a tile is drawn at stage 0.
    if (index < 0 || static_cast<std::size_t>(index) >= Priorities.size()) return 0;
    return Priorities[static_cast<std::size_t>(index)];
}

// Paints one tile or one quarter; x, y and size are in game pixels, and window scale and zoom are
// applied here. A negative graph, as an entry missing from a grid gives, draws nothing.
void Game_TilemapRenderer::PaintTile(std::int32_t graph, std::int32_t x, std::int32_t y,
                                     std::int32_t size) const {
    if (graph < 0) return;
    const std::int32_t scale = g_WindowScale;
    const std::int32_t zoom = MapViewZoom();
    if (scale == 1 && zoom == 100) {
        VaVor::PaintGraph(x, y, graph, 1);
        return;
    }
    const double cx = static_cast<double>(MapViewCentreX()) * scale;
    const double cy = static_cast<double>(MapViewCentreY()) * scale;
    // At zoom 100 the factor is 0 and points stay where they are. At zoom 200, scale 1 and centre
    // 160, a tile from 176 to 192 is moved to 192 to 224: its distance from the centre doubles.
    const double factor = (zoom - 100) / 100.0;
    auto zx = [&](double v) { return v + (v - cx) * factor; };
    auto zy = [&](double v) { return v + (v - cy) * factor; };
    const double x1 = zx(static_cast<double>(x) * scale), y1 = zy(static_cast<double>(y) * scale);
    // The far edge is computed from its own position and not from the near edge plus a size. It
    // thus equals the near edge of the next tile and rounds the same way, leaving no gap.
    const double x2 = zx(static_cast<double>(x + size) * scale),
                 y2 = zy(static_cast<double>(y + size) * scale);
    // The smooth form keeps fractions and stretches the tile further down by half a game pixel on
    // the screen, one pixel at scale 1 and zoom 200, so it overlaps the row below.
    if (g_SystemState.SmoothMapDrawing == 1)
        VaVor::PaintGraphStretchedF(static_cast<float>(x1), static_cast<float>(y1), static_cast<float>(x2),
                                    static_cast<float>(y2 + scale * zoom / 200.0), graph, 1);
    else
        VaVor::PaintGraphStretched(static_cast<int>(x1), static_cast<int>(y1), static_cast<int>(x2),
                                   static_cast<int>(y2), graph, 1);
}

// Runs only while the first column holds the marker, so a change of zoom, centre or screen size
// has no effect on the range until the marker is set again. Piece mode always uses the zoom-aware
// form, whatever the edge setting.
void Game_TilemapRenderer::ComputeVisibleRange(bool pieceMode) {
    auto& range = g_RuntimeState.VisibleRange;
    const std::int32_t chip = g_ChipSize;
    const std::int32_t scale = std::max(1, g_WindowScale);
    const std::int32_t w = g_ScreenWidth / scale, h = g_ScreenHeight / scale;
    const std::int32_t flag = g_SystemState.DrawBeyondEdges;
    if (flag >= 1 || pieceMode) {
        const std::int64_t zoom = std::max(1, MapViewZoom());
        RangeAxis(zoom, MapViewCentreX(), w, g_ScreenWidth, chip, 1, range[RangeFirstCol], range[RangeEndCol],
                  range[RangeColOffset]);
        RangeAxis(zoom, MapViewCentreY(), h, g_ScreenHeight, chip, 2, range[RangeFirstRow],
                  range[RangeEndRow], range[RangeRowOffset]);
        // Must follow RangeAxis, because it shifts the first row that was just computed.
        if (pieceMode) {
            // Pieces may reach down from rows above the view.
            range[RangeFirstRow] -= 10;
            // The offset has to follow the shifted first row: from -1 it moves to -11, which needs
            // offset 11 to reach index 0.
            range[RangeRowOffset] = std::max(2, -range[RangeFirstRow]);
            range[RangeEndRow] = std::min(range[RangeEndRow], range[RangeFirstRow] + VisibleRangeSpan - 1);
        }
    } else if (flag == 0) {
        range[RangeFirstCol] = -1;
        range[RangeFirstRow] = -1;
        range[RangeColOffset] = 1;
        range[RangeRowOffset] = 2;
        range[RangeEndRow] = PlainRangeEnd(h, chip);
        range[RangeEndCol] = PlainRangeEnd(w, chip);
    } else {
        // A negative setting gives a fixed range of 21 columns and 16 rows, whatever the screen or
        // chip size.
        range[RangeFirstCol] = -1;
        range[RangeFirstRow] = -1;
        range[RangeEndCol] = 20;
        range[RangeEndRow] = 15;
        range[RangeColOffset] = 1;
        range[RangeRowOffset] = 2;
    }
}

// The row counts only at stage 1, where it is the one map row to draw; other stages go through the
// whole range.
void Game_TilemapRenderer::DrawLayer(std::uint8_t stage, std::int32_t row) {
    SetMaskEnabled(g_SystemState.MapMaskFlag);
    if (g_SystemState.MapDrawMode == TileModePiece) {
        DrawPieceLayer(stage, row);
        return;
    }
    // Priorities and images belong to one tileset, so both are made again when the map names
    // another base image.
    if (BaseTilesetFile != g_CurrentMap.TilesetBaseImage) BuildTilePriorities();
    const std::int32_t chip = g_ChipSize;
    const std::int32_t width = g_CurrentMap.GetWidth(), height = g_CurrentMap.GetHeight();
    // The map size and the chip are divisors below, so an empty map has to leave here.
    if (MapViewZoom() <= 0 || chip <= 0 || width <= 0 || height <= 0) return;
    g_CurrentTilemapRenderer = this;

    const std::int32_t mapHeightPx = height * chip;
    if (stage == 0) {
        // Brings the view into the map's height: -20 on a map 320 pixels high becomes 300. This
        // comes before the shake, which may push it below 0 again.
        if (ViewY < 0) ViewY += mapHeightPx;
        ViewY %= mapHeightPx;
        ViewX -= g_CurrentMap.ShakeOffsetX;
        ViewY -= g_CurrentMap.ShakeOffsetY;
        // Only the rows used since the last stage 0 are cleared, which spares filling the whole
        // grid on every frame.
        if (DrawnRowsFirst < DrawnRowsEnd)
            std::fill(DrawnLayer.begin() + std::ptrdiff_t{DrawnRowsFirst} * DrawnLayerSide,
                      DrawnLayer.begin() + std::ptrdiff_t{DrawnRowsEnd} * DrawnLayerSide, -1);
        // An empty range turned inside out, so that the first row drawn sets both ends through min
        // and max.
        DrawnRowsFirst = DrawnLayerSide;
        DrawnRowsEnd = 0;
    } else {
        // The shake is already contained in ViewY from stage 0; subtracting it here again would
        // shift later stages against the first.
        ViewY %= mapHeightPx;
    }
    AnimationStep = g_CurrentMap.FrameCounter / AnimationTicksPerStep;
    VaVor::ChooseBlendMode(0, 255);
    if (g_RuntimeState.VisibleRange[RangeFirstCol] == VisibleRangeMarker) ComputeVisibleRange(false);
    DrawRows(stage, row, false);
}

void Game_TilemapRenderer::DrawPieceLayer(std::uint8_t stage, std::int32_t row) {
    const std::int32_t chip = g_ChipSize;
    const std::int32_t width = g_CurrentMap.GetWidth(), height = g_CurrentMap.GetHeight();
    if (MapViewZoom() <= 0 || chip <= 0 || width <= 0 || height <= 0) return;
    if (stage == 0) {
        ViewX -= g_CurrentMap.ShakeOffsetX;
        ViewY -= g_CurrentMap.ShakeOffsetY;
        // Cleared in full, because DrawRows does not keep track of the used rows in piece mode.
        std::fill(PieceDrawnLayer.begin(), PieceDrawnLayer.end(), -1);
    }
    AnimationStep = g_CurrentMap.FrameCounter / AnimationTicksPerStep;
    VaVor::ChooseBlendMode(0, 255);
    if (g_RuntimeState.VisibleRange[RangeFirstCol] == VisibleRangeMarker) ComputeVisibleRange(true);
    DrawRows(stage, row, true);
}

void Game_TilemapRenderer::DrawRows(std::uint8_t stage, std::int32_t row, bool pieceMode) {
    const auto& range = g_RuntimeState.VisibleRange;
    const std::int32_t chip = g_ChipSize;
    const std::int32_t height = g_CurrentMap.GetHeight();
    const std::int32_t mapHeightPx = height * chip;
    const bool loopsVertically = g_CurrentMap.LoopVertical != 0;
    std::int32_t firstRow = range[RangeFirstRow], endRow = range[RangeEndRow];
    if (stage == 1) {
        std::int32_t v = ViewY;
        if (!pieceMode && ViewY + g_CurrentMap.ShakeOffsetY < 0 && ViewY < 0) v += mapHeightPx;
        // Turns the map row into a row of the view: row 9 with a view at pixel 80 and chip 16
        // becomes 9 - 5 = 4.
        const std::int32_t screenRow = row - v / chip;
        if (screenRow > endRow) return;
        // On a map that does not loop vertically, a row outside it would otherwise be wrapped and
        // show tiles from the opposite edge.
        if (!pieceMode && !loopsVertically) {
            const std::int64_t mapRow = std::int64_t{ViewY / chip} + screenRow;
            if (mapRow < 0 || mapRow >= height) return;
        }
        firstRow = screenRow;
        endRow = screenRow + 1;
    }
    std::vector<std::int32_t>& drawnLayers = pieceMode ? PieceDrawnLayer : DrawnLayer;
    // Splits the view into whole cells and leftover pixels: ViewX 35 with chip 16 is cell 2 with
    // shift 3. Division rounds towards zero, so -5 gives cell 0 with shift -5 and moves the tiles
    // right by five pixels.
    const ViewOrigin origin{ViewX / chip, ViewY / chip, ViewX % chip, ViewY % chip};
    for (std::int32_t r = firstRow; r < endRow; ++r) {
        if (stage != 1 && !pieceMode && !loopsVertically) {
            const std::int64_t mapRow = std::int64_t{ViewY / chip} + r;
            if (mapRow < 0 || mapRow >= height) continue;
        }
        const std::int64_t drawnRow = std::int64_t{r} + range[RangeRowOffset];
        if (drawnRow < 0 || drawnRow >= DrawnLayerSide) return;
        if (!pieceMode) {
            // Widens the band of grid rows that the next stage 0 has to clear. A row drawn without
            // this would keep its old layer numbers into the next frame.
            DrawnRowsFirst = std::min(DrawnRowsFirst, static_cast<std::int32_t>(drawnRow));
            DrawnRowsEnd = std::max(DrawnRowsEnd, static_cast<std::int32_t>(drawnRow) + 1);
        }
        for (std::int32_t c = range[RangeFirstCol]; c < range[RangeEndCol]; ++c) {
            const std::int64_t drawnCol = std::int64_t{c} + range[RangeColOffset];
            if (drawnCol < 0 || drawnCol >= DrawnLayerSide) continue;
            // The grid is stored row by row. The entry holds the last layer drawn in the cell, and
            // the cell methods read it and move it on.
            std::int32_t* drawn =
                &drawnLayers[static_cast<std::size_t>(drawnRow * DrawnLayerSide + drawnCol)];
            if (pieceMode) {
                DrawPieceCell(stage, c, r, drawn);
            } else if (!DrawCell(stage, c, r, origin, drawn)) {
                return;
            }
        }
    }
}

// Draws the cell's layers upwards from the one after *drawn and stops at the first whose priority
// is above the stage, which also holds back the layers on top and keeps the stacking order. With
// priorities 0, 2 and 0, stage 0 draws the lowest layer and stage 2 the other two, even though the
// top one would have been allowed earlier.
bool Game_TilemapRenderer::DrawCell(std::uint8_t stage, std::int32_t col, std::int32_t row,
                                    const ViewOrigin& origin, std::int32_t* drawn) {
    const std::int32_t chip = g_ChipSize;
    const std::int32_t width = g_CurrentMap.GetWidth(), height = g_CurrentMap.GetHeight();
    const std::int64_t mapCol = std::int64_t{origin.Col} + col;
    const std::int64_t mapRow = std::int64_t{origin.Row} + row;
    // A column beside a map that does not loop has nothing to draw.
    if (g_CurrentMap.LoopHorizontal == 0 && (mapCol < 0 || mapCol >= width)) return true;
    const std::int32_t cellX = WrapInto(mapCol, width), cellY = WrapInto(mapRow, height);
    // Column 3 with chip 16 and shift 5 starts at pixel 43.
    const std::int32_t x = col * chip - origin.ShiftX;
    const std::int32_t y = row * chip - origin.ShiftY;
    for (int layer = *drawn + 1; layer <= 2; ++layer) {
        const std::int32_t id = TileAt(layer, cellX, cellY);
        // Has to be caught before the tests below, which take any id under AutotileIdUnit for a
        // base tile number.
        if (id < 0) {
            // A tile a command made negative names no tile: reported once, then left out like
            // the empty tile (it used to end the program).
            if (!NegativeTileReported) {
                NegativeTileReported = true;
                ReportEngineError(
                    1, TranslateUiText(u"【エラー】"),
                    TranslateUiText(
                        u"存在しないタイル番号でマップを表示しています、指定箇所を今使用中のチップで"
                        u"上書きしてください"),
                    FormatText(TranslateUiText(u"\u3000=>　タイルID %d 　座標(レイヤー%d X:%d Y:%d)"), id,
                               layer + 1, static_cast<int>(mapCol), static_cast<int>(mapRow)));
            }
            continue;
        }
        if (id >= AutotileIdUnit) {
            // id is positive here: the unsigned quotient is the same.
            const std::int32_t n =
                static_cast<std::int32_t>(static_cast<std::uint32_t>(id) / std::uint32_t{AutotileIdUnit});
            // Tested before the slot is looked up, so even an autotile number that paints nothing,
            // such as the empty one, can hold back the layers above it through its flag.
            if (PriorityAt(n - 1) > stage) return true;
            if (n < FirstAutotileNumber || n >= FirstAutotileNumber + AutotileSlotCount) continue;
            const std::size_t slot = static_cast<std::size_t>(n - FirstAutotileNumber);
            if (!AutotilePresent[slot]) continue;
            *drawn = layer;
            const std::int32_t grid = AutotileGrids[slot];
            const std::int32_t m = AutotileFrames[slot];
            // A strip narrower than one chip has no frame to show.
            if (grid == -1 || m < 1) continue;
            // The frame count is at least 1 here, so the remainder is defined.
            const std::int32_t f = AnimationStep % m;
            // The last four digits choose a pattern for each quarter: 1234 means 1 at the top
            // left, 2 at the top right, 3 at the bottom left and 4 at the bottom right.
            const std::int32_t patterns[4] = {(id % 10000) / 1000, (id % 1000) / 100, (id % 100) / 10,
                                              id % 10};
            const std::int32_t h = chip / 2;
            // Entries outside a strip that is too short give no graph and draw nothing.
            const Game_ImageGridRegistry& grids = g_ImageGridRegistry;
            // A row of the strip holds 2 * m quarters, and each pattern takes two rows, the lower
            // one for the bottom quarters. With m = 3, frame 1 and pattern 2, the top left entry
            // is (1 + 12) * 2 + 1 = 27 and the bottom left one (15 + 1) * 2 + 1 = 33.
            const std::int32_t quarters[4] = {grids.GraphAt(grid, (f + 2 * patterns[0] * m) * 2 + 1),
                                              grids.GraphAt(grid, (f + 2 * patterns[1] * m) * 2 + 2),
                                              grids.GraphAt(grid, ((2 * patterns[2] + 1) * m + f) * 2 + 1),
                                              grids.GraphAt(grid, ((2 * patterns[3] + 1) * m + f) * 2 + 2)};
            // A composed half has a fixed pixel size, so it serves only where PaintTile would
            // neither scale nor zoom.
            const bool composed =
                g_WindowScale == 1 && MapViewZoom() == 100 && Game_AutotileCells::DrawExactly();
            // The first pass takes quarters 0 and 1 as the upper half, the second takes 2 and 3 as
            // the lower.
            for (int half = 0; half < 2; ++half) {
                const std::int32_t* q = &quarters[2 * half];
                const std::int32_t halfY = y + half * h;
                if (composed) {
                    // A composed half draws two quarters in one blit.
                    const std::int32_t graph = AutotileCells.Half(slot, f, m, half == 1, patterns[2 * half],
                                                                  patterns[2 * half + 1], {q[0], q[1]}, h);
                    if (graph == Game_AutotileCells::Nothing) continue;
                    // A negative result other than Nothing falls through to painting the two
                    // quarters one by one.
                    if (graph >= 0) {
                        if (VaVor::PaintGraph(x, halfY, graph, 1) != -1) continue;
                        // The half's graph went with every graph: the halves are made again.
                        AutotileCells.Clear();
                    }
                }
                // Also reached when the composed half could not be painted, so the tile still
                // appears in this frame.
                PaintTile(q[0], x, halfY, h);
                PaintTile(q[1], x + h, halfY, h);
            }
            continue;
        }
        // One less than the entry count because entry 0 is the whole image. An id beyond the image
        // is left out and does not hold back the layers above.
        if (id >= g_ImageGridRegistry.EntryCount(BaseGrid) - 1) continue;
        // Flags of base tiles follow those of the autotiles, hence the added index.
        if (PriorityAt(id + BaseTileFlagIndex) > stage) return true;
        *drawn = layer;
        PaintTile(g_ImageGridRegistry.GraphAt(BaseGrid, id + 1), x, y, chip);
    }
    return true;
}

// Uses the same resuming and holding back of layers as DrawCell, with the whole image of a piece
// as the unit. Columns and rows are always wrapped, so the map repeats at its edges whatever its
// loop settings.
void Game_TilemapRenderer::DrawPieceCell(std::uint8_t stage, std::int32_t col, std::int32_t row,
                                         std::int32_t* drawn) {
    const Game_SystemState& system = g_SystemState;
    const std::int32_t chip = g_ChipSize;
    const std::int32_t width = g_CurrentMap.GetWidth(), height = g_CurrentMap.GetHeight();
    const std::int32_t mapCol = WrapInto(std::int64_t{ViewX / chip} + col, width);
    const std::int32_t mapRow = WrapInto(std::int64_t{ViewY / chip} + row, height);
    // A cell whose layers hold only empty autotile ids is passed over as a whole.
    bool anyPiece = false;
    for (int layer = 0; layer <= 2 && !anyPiece; ++layer) {
        const std::int32_t id = TileAt(layer, mapCol, mapRow);
        anyPiece = id < AutotileIdUnit || id >= 2 * AutotileIdUnit;
    }
    if (!anyPiece) return;
    const std::int32_t x = col * chip - ViewX % chip;
    const std::int32_t y = row * chip - ViewY % chip;
    const std::int32_t pieces = static_cast<std::int32_t>(PieceImages.size());
    for (int layer = *drawn + 1; layer <= 2; ++layer) {
        const std::int32_t id = TileAt(layer, mapCol, mapRow);
        if (id == PieceEmptyId || id == PieceEmptyPatternId) continue;
        // Base tile ids come after the autotile numbers in the piece list: tile 5 is piece 38,
        // while an autotile id gives its number and its pattern digits are ignored.
        const std::int32_t p = id < AutotileIdUnit ? id + 33 : id / AutotileIdUnit;
        if (p < 0 || p >= pieces || PieceImages[static_cast<std::size_t>(p)] == 0) continue;
        if (PriorityAt(p + 1) > stage) return;
        *drawn = layer;
        const std::size_t k = static_cast<std::size_t>(p);
        const std::int32_t frames = k < system.PieceFrameCounts.size() ? system.PieceFrameCounts[k] : 0;
        const std::int32_t speed = k < system.PieceSpeeds.size() ? system.PieceSpeeds[k] : 0;
        // The layer already counts as drawn at this point, so a piece without frames or speed is
        // not tried again at a later stage.
        if (frames < 1 || speed < 1) continue;
        const std::vector<std::int32_t>& frameGraphs = PieceFrames[k];
        // Each frame stays for as many counter ticks as the speed says: at counter 50 with speed 8
        // and four frames, 6 % 4 gives frame 2.
        const std::size_t frame = static_cast<std::size_t>((g_CurrentMap.FrameCounter / speed) % frames);
        // The stored frame count can be larger than the number of frames cut from the image.
        if (frame >= frameGraphs.size()) continue;
        const std::int32_t graph = frameGraphs[frame];
        const std::int32_t ox = k < system.PieceOffsetsX.size() ? system.PieceOffsetsX[k] : 0;
        const std::int32_t oy = k < system.PieceOffsetsY.size() ? system.PieceOffsetsY[k] : 0;
        const std::int32_t scale = g_WindowScale, zoom = MapViewZoom();
        if (scale == 1 && zoom == 100) {
            VaVor::PaintGraph(x + ox, y + oy, graph, 1);
            continue;
        }
        const std::int32_t size = k < system.PieceSizes.size() ? system.PieceSizes[k] : 0;
        // Whole-number division before the conversion: 480064 gives a width of 48 and a height of
        // 64.
        const double fw = size / PieceSizeUnit, fh = size % PieceSizeUnit;
        const double cx = static_cast<double>(MapViewCentreX()) * scale;
        const double cy = static_cast<double>(MapViewCentreY()) * scale;
        const double factor = (zoom - 100) / 100.0;
        auto zx = [&](double v) { return v + (v - cx) * factor; };
        auto zy = [&](double v) { return v + (v - cy) * factor; };
        // The offsets are added after the window scale and are not multiplied by it: x 10 with
        // offset 3 at scale 2 lies at 23. The zoom does apply to them.
        VaVor::PaintGraphStretchedF(static_cast<float>(zx(static_cast<double>(x) * scale + ox)),
                                    static_cast<float>(zy(static_cast<double>(y) * scale + oy)),
                                    static_cast<float>(zx((x + fw) * scale + ox)),
                                    static_cast<float>(zy((y + fh) * scale + oy)), graph, 1);
    }
}

// Answers for the current animation step without drawing anything. Positions are in half tiles, so
// each cell has four of them. An invalid layer, position or kind gives -1.
std::int32_t Game_TilemapRenderer::QueryTileInfo(std::int32_t kind, std::int32_t flagIndex, std::int32_t x,
                                                 std::int32_t y, std::int32_t layer,
                                                 std::int32_t perQuarter) const {
    if (layer < 0 || layer > 2 || x < 0 || y < 0) return -1;
    const std::int32_t id = TileAt(layer, x / 2, y / 2);
    // Numbers the quarter as DrawCell does: position (5, 2) lies in cell (2, 1) and is quarter 1,
    // the top right one.
    const std::int32_t k = x % 2 + 2 * (y % 2);
    const std::int32_t n = id / AutotileIdUnit;
    // Stays 0 for anything but an autotile, which is why the remainders below use at least 1.
    std::int32_t m = 0;
    if (n >= FirstAutotileNumber && n < FirstAutotileNumber + AutotileSlotCount)
        m = AutotileFrames[static_cast<std::size_t>(n - FirstAutotileNumber)];
    const std::int32_t patterns[4] = {(id % 10000) / 1000, (id % 1000) / 100, (id % 100) / 10, id % 10};
    switch (kind) {
    case 0:
        // Patterns are reported counting from 1. Adding 1111 raises all four digits at once, so
        // 0123 is returned as 1234.
        return perQuarter ? patterns[k] + 1 : id % 10000 + 1111;
    case 1:
        return AnimationStep % std::max(m, 1) + 1;
    case 2:
        return m;
    case 3: {
        if (!perQuarter) return -1;
        // The same entry numbers as in DrawCell; a change to the strip layout has to be made in
        // both places.
        const std::int32_t f = AnimationStep % std::max(m, 1);
        const std::int32_t p = patterns[k];
        switch (k) {
        case 0:
            return (f + 2 * p * m) * 2 + 1;
        case 1:
            return (f + 2 * p * m) * 2 + 2;
        case 2:
            return ((2 * p + 1) * m + f) * 2 + 1;
        default:
            return ((2 * p + 1) * m + f) * 2 + 2;
        }
    }
    case 4:
        // Ticks of one full animation cycle: three frames last 60.
        return m * AnimationTicksPerStep;
    case 5:
        return flagIndex;
    default:
        return -1;
    }
}
