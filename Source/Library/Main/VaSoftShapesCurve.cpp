// The circle and the oval: midpoint walks that paint clipped spans (filled
// forms, each row once through a row-visited buffer) or plot single points
// (outlines).
#include "VaMemory.h"
#include "VaSoftShapes.h"
#include "VaSoftShapesPixel.h"

#include <cstdint>

namespace VaVor {

using namespace MemImgShapes;

namespace {

// The allocation tag of the row-visited buffers.
constexpr const char* ShapesSourceTag = "Source\\Library\\Main\\VaSoftShapes.cpp";
constexpr int CircleBufferLine = 1357;
constexpr int OvalBufferLine = 2022;

// Radii beyond this draw nothing: the walks take a step per pixel of radius.
constexpr std::int64_t MaxShapeRadius = std::int64_t{1} << 28;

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

template <class F, int Mode>
void WalkCircle(ShapePainter<F, Mode>& paint, std::int64_t cx, std::int64_t cy, std::int64_t r, bool fill,
                std::int64_t a, std::int64_t b) {
    std::int64_t x = 0, y = r, d = 3 - 2 * r;
    // The step at x = 0.
    if (fill) {
        if (b == 0) paint.Span(cy, cx - r, cx + r - a);
        if (d >= 0) {
            paint.Span(cy + r - b, cx, cx - a);
            paint.Span(cy - r, cx, cx - a);
        }
    } else {
        if (b == 0) {
            paint.Plot(cx - r, cy);
            paint.Plot(cx + r - a, cy);
        }
        if (a == 0) {
            paint.Plot(cx, cy + r - b);
            paint.Plot(cx, cy - r);
        }
    }
    for (;;) {
        if (x > 0) {
            if (fill) {
                paint.Span(cy + x - b, cx - y, cx + y - a);
                paint.Span(cy - x, cx - y, cx + y - a);
                if (d >= 0) {
                    paint.Span(cy + y - b, cx - x, cx + x - a);
                    paint.Span(cy - y, cx - x, cx + x - a);
                }
            } else {
                paint.Plot(cx - y, cy + x - b);
                paint.Plot(cx + y - a, cy + x - b);
                paint.Plot(cx - y, cy - x);
                paint.Plot(cx + y - a, cy - x);
                paint.Plot(cx - x, cy + y - b);
                paint.Plot(cx + x - a, cy + y - b);
                paint.Plot(cx - x, cy - y);
                paint.Plot(cx + x - a, cy - y);
            }
        }
        if (d < 0) {
            d += 4 * x + 6;
        } else {
            d += 4 * (x - y) + 10;
            --y;
        }
        ++x;
        if (x > y) break;
    }
}

// The oval's walk along its major radius M, the minor coordinate advancing
// through an accumulator that reaches T = M * M / m about every (M / m)^2 steps.
struct OvalWalk {
    std::int64_t U, V, D1, D2, Acc, T, Minor;

    enum : int { Advanced = 1, Decreased = 2 };

    // A minor step. Steps that leave the position where it is (the accumulator
    // stays below T) are taken together; they change no pixel.
    int MinorStep() {
        const std::int64_t stepD1 = 4 * V + 2;
        const std::int64_t whileNegative = (-D1 + stepD1 - 1) / stepD1;
        const std::int64_t beforeAdvance = (T - Acc - 1) / Minor;
        const std::int64_t quiet = whileNegative < beforeAdvance ? whileNegative : beforeAdvance;
        if (quiet > 0) {
            Acc += quiet * Minor;
            D1 += quiet * stepD1;
            D2 += quiet * 4 * V;
            return 0;
        }
        int result = 0;
        Acc += Minor;
        if (Acc >= T) {
            Acc -= T;
            ++V;
            result = Advanced;
        }
        D1 += 4 * V + 2;
        D2 += 4 * V;
        return result;
    }

    // The rest of a move whose D1 is not negative: u decreases, then a major or
    // a diagonal step.
    int MajorStep() {
        --U;
        if (D2 >= 0) {
            D1 -= 4 * U;
            D2 += 2 - 4 * U;
            return Decreased;
        }
        int result = Decreased;
        Acc += Minor;
        if (Acc >= T) {
            Acc -= T;
            ++V;
            result |= Advanced;
        }
        D1 += 4 * (V - U) + 2;
        D2 += 4 * (V - U) + 2;
        return result;
    }

    int Move() { return D1 < 0 ? MinorStep() : MajorStep(); }
};

template <class F, int Mode>
void WalkOval(ShapePainter<F, Mode>& paint, std::int64_t x, std::int64_t y, std::int64_t a, std::int64_t b,
              bool fill, std::int64_t h, std::int64_t o) {
    const bool wide = a >= b;
    const std::int64_t major = wide ? a : b, minor = wide ? b : a;
    OvalWalk walk{major, 0, 3 - 2 * major, 3 - 4 * major, 0, major * major / minor, minor};
    if (fill && wide) {
        if (o == 0) paint.Span(y, x - a, x + a - h);
        for (;;) {
            const int moved = walk.Move();
            if (walk.U < 0) break;
            if (moved & OvalWalk::Advanced) {
                paint.Span(y + walk.V - o, x - walk.U, x + walk.U - h);
                paint.Span(y - walk.V, x - walk.U, x + walk.U - h);
            }
        }
    } else if (fill) {
        while (walk.U >= 0) {
            if (walk.D1 < 0) {
                walk.MinorStep();
                continue;
            }
            paint.Span(y - walk.U, x - walk.V, x + walk.V - h);
            paint.Span(y + walk.U - o, x - walk.V, x + walk.V - h);
            walk.MajorStep();
        }
    } else if (wide) {
        if (o == 0) {
            paint.Plot(x - a, y);
            paint.Plot(x + a - h, y);
        }
        for (;;) {
            const int moved = walk.Move();
            if (walk.U <= 0) break;
            if (moved != 0) {
                paint.Plot(x - walk.U, y + walk.V - o);
                paint.Plot(x + walk.U - h, y + walk.V - o);
                paint.Plot(x - walk.U, y - walk.V);
                paint.Plot(x + walk.U - h, y - walk.V);
            }
        }
        if (h == 0) {
            paint.Plot(x, y - walk.V);
            paint.Plot(x, y + walk.V - o);
        }
    } else {
        if (o == 0) {
            paint.Plot(x, y - b);
            paint.Plot(x, y + b);
        }
        for (;;) {
            const int moved = walk.Move();
            if (walk.U <= 0) break;
            if (moved != 0) {
                paint.Plot(x + walk.V - h, y - walk.U);
                paint.Plot(x + walk.V - h, y + walk.U - o);
                paint.Plot(x - walk.V, y - walk.U);
                paint.Plot(x - walk.V, y + walk.U - o);
            }
        }
        if (h == 0) {
            paint.Plot(x - walk.V, y);
            paint.Plot(x + walk.V, y);
        }
    }
}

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
    if (ds->PaletteFlag == 1 || r > MaxShapeRadius) return;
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
            WalkCircle(paint, x, y, r, fill, rightTrim != 0 ? 1 : 0, bottomTrim != 0 ? 1 : 0);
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
    if (ds->PaletteFlag == 1 || a > MaxShapeRadius || b > MaxShapeRadius) return;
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
            WalkOval(paint, x, y, a, b, fill, rightTrim, bottomTrim);
        });
    }
    if (visited != nullptr) MemFree(visited);
}

} // namespace VaVor
