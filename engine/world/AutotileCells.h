#pragma once

// Composed autotile half cells. An autotile cell is drawn from four quarters of its strip, each a
// quarter of a chip; drawing them as four blits pays the set-up of a draw four times per cell. The
// renderer instead keeps, per autotile, frame and pair of quarter patterns, one graph of a chip's
// width and half its height holding the two quarters' pixels as they are, made on first use, and
// draws a cell as its top and bottom halves. The quarters do not overlap and are drawn with the
// same blend and tint, so the halves leave every screen pixel as the quarter draws would. Halves
// rather than whole cells: a frame of an autotile has 25 shapes of a half against 625 of a cell,
// so the graphs a map draws stay few and in the cache.
//
// A half is made only where the copy is exact: the quarters are software images of one strip,
// and the new graph has the same pixel format and transparency as the strip. Otherwise, and for
// pattern digits outside 0 to 4, the caller draws the quarters. A half whose pixels are all of
// alpha 0 is not kept: drawn with transparency it changes nothing, so it is passed over. The halves are
// dropped when the tileset images are loaded again, when the image-grid registry is reloaded or freed, and
// with the renderer.

#include <cstddef>
#include <cstdint>
#include <vector>

class Game_AutotileCells {
public:
    Game_AutotileCells() = default;
    ~Game_AutotileCells();
    Game_AutotileCells(const Game_AutotileCells&) = delete;
    Game_AutotileCells& operator=(const Game_AutotileCells&) = delete;

    // What Half gives for a half of alpha 0 throughout: there is nothing to draw.
    static constexpr std::int32_t Nothing = -3;

    // Whether halves drawn now leave the pixels their quarters would: on the software renderer
    // without a blend graph. The caller also draws them only unscaled and unzoomed.
    static bool DrawExactly();
    // Discards every composed half.
    void Clear();
    // The composed half (bottom or top) of autotile slot `slot` at frame `frame` of `frames` whose
    // left and right quarters have the pattern digits `left` and `right` and the graphs
    // `quarters`, each `size` pixels square; made on first use. Nothing for a half that would
    // leave every pixel as it was; -1 when the quarters must be drawn one by one.
    std::int32_t Half(std::size_t slot, std::int32_t frame, std::int32_t frames, bool bottom,
                      std::int32_t left, std::int32_t right, const std::int32_t (&quarters)[2],
                      std::int32_t size);
    // Number of composed halves held.
    std::size_t Count() const { return Count_; }

private:
    // Shapes of a half in a frame: five patterns in each of two quarters, top and bottom.
    static constexpr std::size_t ShapeCount = 2 * 25;
    // Halves held at most; beyond it further shapes are drawn by quarters.
    static constexpr std::size_t HalfLimit = 8192;

    std::uint32_t Generation_ = 0;
    // Per slot, per frame: ShapeCount entries, each NotMade, Unusable or the half's graph.
    std::vector<std::vector<std::vector<std::int32_t>>> Halves_;
    std::size_t Count_ = 0;
};
