// The circle and the oval: the midpoint walks of VaSoftShapesWalk.h paint
// clipped spans (filled forms, each row once through a row-visited buffer) or
// plot single points (outlines).
#include "VaMemory.h"
#include "VaSoftShapes.h"
#include "VaSoftShapesPixel.h"
#include "VaSoftShapesWalk.h"

#include <cstdint>

namespace VaVor {

using namespace MemImgShapes;

namespace {

// The allocation tag of the row-visited buffers.
constexpr const char* ShapesSourceTag = "Source\\Library\\Main\\VaSoftShapes.cpp";
constexpr int CircleBufferLine = 1357;
constexpr int OvalBufferLine = 2022;

// Paints clipped spans and plots clipped points of one flat colour; spans mark
// their rows in the row-visited buffer so that no row is painted twice.
template <class F, int Mode> class ShapePainter {
public:
    ShapePainter(const FlatTerms& terms, MEMIMG* dest, const RECT& area, std::uint8_t* visited)
        : terms_(terms), pixels_(dest->Pixels), pitch_(dest->Store->Pitch), area_(area), visited_(visited) {}

    void Span(std::int64_t row, std::int64_t xs, std::int64_t xe) {
        if (row < area_.top || row >= area_.bottom || xe < area_.left || xs >= area_.right || xs > xe) return;
        if (visited_[row] != 0) return;
        visited_[row] = 1;
        const std::int64_t first = xs < area_.left ? area_.left : xs;
        const std::int64_t last = xe > area_.right - 1 ? area_.right - 1 : xe;
        FlatSpan<F, Mode>(terms_, At(first, row), static_cast<int>(last - first + 1));
    }

    void Plot(std::int64_t x, std::int64_t y) {
        if (x < area_.left || x >= area_.right || y < area_.top || y >= area_.bottom) return;
        FlatSpan<F, Mode>(terms_, At(x, y), 1);
    }

private:
    std::uint8_t* At(std::int64_t x, std::int64_t y) const {
        return pixels_ + static_cast<std::ptrdiff_t>(y) * pitch_ +
               static_cast<std::ptrdiff_t>(x) * static_cast<std::ptrdiff_t>(sizeof(typename F::Pixel));
    }

    const FlatTerms terms_;
    std::uint8_t* pixels_;
    std::ptrdiff_t pitch_;
    RECT area_;
    std::uint8_t* visited_;
};

// A zero-filled row-visited buffer for the rows 0 to bottom - 1, or null.
std::uint8_t* AllocRowBuffer(const RECT& area, int line) {
    const std::size_t rows = area.bottom > 0 ? static_cast<std::size_t>(area.bottom) : 0;
    return static_cast<std::uint8_t*>(MemAllocZero(rows, ShapesSourceTag, line));
}

} // namespace

void MemImgPaintCircle(MEMIMG* dest, int x, int y, int r, std::uint32_t color, int fillFlag, int rightTrim,
                       int bottomTrim) {
    if (!MemImgIsValid(dest)) return;
    const MEMIMG_STORE* ds = dest->Store;
    // Palette images hold one byte per pixel: a colour-type pixel would run past the rows.
    if (ds->PaletteFlag == 1 || r > ShapeWalk::MaxRadius) return;
    const RECT area = MemImgKernel::EffectiveDrawArea(dest);
    const bool fill = fillFlag != 0;
    std::uint8_t* visited = nullptr;
    std::uint8_t unusedRow = 0;
    if (fill) {
        visited = AllocRowBuffer(area, CircleBufferLine);
        if (visited == nullptr) return;
    }
    FlatTerms ft;
    const int mode = PrepareFlat(ds->ColorType, color, FlatBright::Shift, &ft);
    if (mode >= 0) {
        MemImgMarkWritten(dest);
        WithFlatKind(ds->ColorType, mode, [&](auto format, auto m) {
            ShapePainter<decltype(format), decltype(m)::value> paint(ft, dest, area,
                                                                     fill ? visited : &unusedRow);
            const std::int64_t a = rightTrim != 0 ? 1 : 0, b = bottomTrim != 0 ? 1 : 0;
            if (fill)
                ShapeWalk::CircleSpans(x, y, r, a, b,
                                       [&](auto row, auto xs, auto xe) { paint.Span(row, xs, xe); });
            else
                ShapeWalk::CirclePoints(x, y, r, a, b, ShapeWalk::SoftOctantOrder,
                                        [&](auto px, auto py) { paint.Plot(px, py); });
        });
    }
    if (visited != nullptr) MemFree(visited);
}

void MemImgPaintOval(MEMIMG* dest, int x, int y, int rx, int ry, std::uint32_t color, int fillFlag,
                     int rightTrim, int bottomTrim) {
    if (rx == 0 || ry == 0 || !MemImgIsValid(dest)) return;
    const MEMIMG_STORE* ds = dest->Store;
    const std::int64_t a = rx < 0 ? -static_cast<std::int64_t>(rx) : rx;
    const std::int64_t b = ry < 0 ? -static_cast<std::int64_t>(ry) : ry;
    // Palette images hold one byte per pixel: a colour-type pixel would run past the rows.
    if (ds->PaletteFlag == 1 || a > ShapeWalk::MaxRadius || b > ShapeWalk::MaxRadius) return;
    const RECT area = MemImgKernel::EffectiveDrawArea(dest);
    const bool fill = fillFlag != 0;
    std::uint8_t* visited = nullptr;
    std::uint8_t unusedRow = 0;
    if (fill) {
        visited = AllocRowBuffer(area, OvalBufferLine);
        if (visited == nullptr) return;
    }
    FlatTerms ft;
    const int mode = PrepareFlat(ds->ColorType, color, FlatBright::Shift, &ft);
    if (mode >= 0) {
        MemImgMarkWritten(dest);
        WithFlatKind(ds->ColorType, mode, [&](auto format, auto m) {
            ShapePainter<decltype(format), decltype(m)::value> paint(ft, dest, area,
                                                                     fill ? visited : &unusedRow);
            if (fill)
                ShapeWalk::OvalSpans(x, y, a, b, rightTrim, bottomTrim,
                                     [&](auto row, auto xs, auto xe) { paint.Span(row, xs, xe); });
            else
                ShapeWalk::OvalPoints(x, y, a, b, rightTrim, bottomTrim, ShapeWalk::TallTips::Unmoved,
                                      [&](auto px, auto py) { paint.Plot(px, py); });
        });
    }
    if (visited != nullptr) MemFree(visited);
}

} // namespace VaVor
