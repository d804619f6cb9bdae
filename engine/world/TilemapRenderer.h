#pragma once

// The three tile layers of the current map on the screen. The renderer owns the grids of the
// tileset images (the base tileset and up to 31 autotile strips), a priority per tile flag index
// and the per-cell record of the layers drawn this frame, so that the frame can draw the layers in
// three stages: everything of priority 0 (stage 0), one map row at a time between the character
// sprites (stage 1, priority 1), and what stays above the characters (stage 2, priority 2).
//
// Tile ids: 0 to 99,999 base tile t (cell t of the base image read in rows of 8 tiles);
// n × 100,000 + p0 p1 p2 p3 (decimal digits 0 to 4) autotile n with the pattern of each quarter
// (top-left, top-right, bottom-left, bottom-right); 3,300,000 and above are not drawn. Autotile n
// has tile flag index n - 1, base tile t index t + 32.

#include "world/AutotileCells.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr int AutotileSlotCount = 31;
// Autotile numbers 2 to 32 have images; number 1 is the empty autotile.
inline constexpr int FirstAutotileNumber = 2;
inline constexpr std::int32_t AutotileIdUnit = 100000;
// Flag index of base tile 0.
inline constexpr std::int32_t BaseTileFlagIndex = 32;
// Side of the drawn-layer arrays; the visible range never spans more than 150 cells.
inline constexpr int DrawnLayerSide = 200;
inline constexpr int VisibleRangeSpan = 150;
// The first entry of the visible range while it is not computed for the frame.
inline constexpr std::int32_t VisibleRangeMarker = -99999;

// Priority of a tile's flags: 2 with 0x10 (above the characters), else 1 with 0x100 (with the
// characters' row), else 0.
std::uint8_t TilePriorityOfFlags(std::int32_t flags);

class Game_TilemapRenderer {
public:
    std::string BaseTilesetFile;
    std::array<std::string, AutotileSlotCount> AutotileFiles;
    std::int32_t BaseGrid = -1;
    // Per autotile number n at entry n - 2: its grid (-1 when its image failed), frames, file.
    std::array<std::int32_t, AutotileSlotCount> AutotileGrids{};
    std::array<std::int32_t, AutotileSlotCount> AutotileFrames{};
    std::vector<std::uint8_t> Priorities;
    std::array<std::uint8_t, AutotileSlotCount> AutotilePresent{};
    // Autotile half cells composed from their quarters, drawn with one blit each when unzoomed.
    Game_AutotileCells AutotileCells;
    // Map animation counter / 20 at the last stage call.
    std::int32_t AnimationStep = 0;
    // Per visible cell, the last layer drawn this frame (-1 none).
    std::vector<std::int32_t> DrawnLayer;
    // Rows of DrawnLayer written since it was last cleared (first > end: none), so that the
    // frame's first stage clears only those.
    std::int32_t DrawnRowsFirst = DrawnLayerSide;
    std::int32_t DrawnRowsEnd = 0;
    std::vector<std::int32_t> PieceDrawnLayer;
    // Piece mode: whole image and frames per piece (0 / empty when absent).
    std::vector<std::int32_t> PieceImages;
    std::vector<std::vector<std::int32_t>> PieceFrames;
    // Top-left of the view in map pixels.
    // A negative tile met while drawing was reported (once per renderer).
    bool NegativeTileReported = false;
    std::int32_t ViewX = 0;
    std::int32_t ViewY = 0;

    Game_TilemapRenderer();
    ~Game_TilemapRenderer();
    Game_TilemapRenderer(const Game_TilemapRenderer&) = delete;
    Game_TilemapRenderer& operator=(const Game_TilemapRenderer&) = delete;

    // Loads the tileset images, then sets the priority of every tile flag index.
    void BuildTilePriorities();
    void LoadTilesetImages();
    // Stage 0 (row ignored), 1 (one map row) or 2 (row ignored).
    void DrawLayer(std::uint8_t stage, std::int32_t row);
    void DrawPieceLayer(std::uint8_t stage, std::int32_t row);
    // What the variable command asks about autotile quarters; x and y count half tiles.
    std::int32_t QueryTileInfo(std::int32_t kind, std::int32_t flagIndex, std::int32_t x, std::int32_t y,
                               std::int32_t layer, std::int32_t perQuarter) const;

private:
    void LoadNormalImages();
    void LoadPieceImages();
    void ComputeVisibleRange(bool pieceMode);
    void DrawRows(std::uint8_t stage, std::int32_t row, bool pieceMode);
    // The view's first map cell and the pixel offset into it, worked out once per stage call.
    struct ViewOrigin {
        std::int32_t Col, Row, ShiftX, ShiftY;
    };
    // Draws the cell's layers above the ones drawn; false when the stage ends (a fatal tile).
    bool DrawCell(std::uint8_t stage, std::int32_t col, std::int32_t row, const ViewOrigin& origin,
                  std::int32_t* drawn);
    void DrawPieceCell(std::uint8_t stage, std::int32_t col, std::int32_t row, std::int32_t* drawn);
    std::uint8_t PriorityAt(std::int32_t index) const;
    // Draws a graph over the square (x, y, size) in game pixels by the scale and zoom rules.
    void PaintTile(std::int32_t graph, std::int32_t x, std::int32_t y, std::int32_t size) const;
};

// The renderer that drew last (the variable command's tile queries ask it), or null.
extern Game_TilemapRenderer* g_CurrentTilemapRenderer;

// The map view's zoom in percent and its centre in game pixels (the view tween's current values).
std::int32_t MapViewZoom();
std::int32_t MapViewCentreX();
std::int32_t MapViewCentreY();
