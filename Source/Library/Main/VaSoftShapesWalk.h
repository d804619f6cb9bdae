// The midpoint walks of the circle and the oval in whole pixels. The software
// renderer's shape kernels paint the spans and points they yield; the hardware
// back ends turn the same spans into lines and the same points into point lists,
// so that both draw the same pixels.
//
// Trims: a (or h) shortens the right half of every span and moves every
// right-hand point one pixel left, b (or o) lifts every span and point of the
// lower half one row, so that a figure of radius r is 2r pixels wide or high
// instead of 2r + 1.
#pragma once

#include <cstdint>

namespace VaVor::ShapeWalk {

// Radii beyond this draw nothing: the walks take a step per pixel of radius.
constexpr std::int64_t MaxRadius = std::int64_t{1} << 28;

// The midpoint circle of radius r: `first(d)` for the step at x = 0, then `each(x, y, d)` for every
// further step while x <= y, with y and the decision d as they stand before the step's update.
template <class First, class Each> void Circle(std::int64_t r, First first, Each each) {
    std::int64_t x = 0, y = r, d = 3 - 2 * r;
    first(d);
    for (;;) {
        if (d < 0) {
            d += 4 * x + 6;
        } else {
            d += 4 * (x - y) + 10;
            --y;
        }
        ++x;
        if (x > y) return;
        each(x, y, d);
    }
}

// The spans of a filled circle around (cx, cy) in drawing order, as span(row, xs, xe). The rows
// cy +- y come only on the last step before y falls, when their span is widest; a row offered
// twice must be painted once, by the first span that reaches it.
template <class Span>
void CircleSpans(std::int64_t cx, std::int64_t cy, std::int64_t r, std::int64_t a, std::int64_t b,
                 Span span) {
    Circle(
        r,
        [&](std::int64_t d) {
            if (b == 0) span(cy, cx - r, cx + r - a);
            if (d >= 0) {
                span(cy + r - b, cx, cx - a);
                span(cy - r, cx, cx - a);
            }
        },
        [&](std::int64_t x, std::int64_t y, std::int64_t d) {
            span(cy + x - b, cx - y, cx + y - a);
            span(cy - x, cx - y, cx + y - a);
            if (d >= 0) {
                span(cy + y - b, cx - x, cx + x - a);
                span(cy - y, cx - x, cx + x - a);
            }
        });
}

// The eight points of one circle step, numbered for the orders below: 0 (cx - y, cy + x), 1 (cx + y,
// cy + x), 2 (cx - y, cy - x), 3 (cx + y, cy - x), 4 (cx - x, cy + y), 5 (cx + x, cy + y), 6 (cx - x,
// cy - y), 7 (cx + x, cy - y), trims applied.
using OctantOrder = int[8];
inline constexpr OctantOrder SoftOctantOrder = {0, 1, 2, 3, 4, 5, 6, 7};
inline constexpr OctantOrder DeviceOctantOrder = {0, 1, 5, 4, 3, 2, 7, 6};

// The points of a circle outline in plotting order, as plot(px, py). Points are not merged: where
// x = y the eight coincide in pairs, and radius 0 without trims plots the centre four times.
template <class Plot>
void CirclePoints(std::int64_t cx, std::int64_t cy, std::int64_t r, std::int64_t a, std::int64_t b,
                  const OctantOrder& order, Plot plot) {
    Circle(
        r,
        [&](std::int64_t) {
            if (b == 0) {
                plot(cx - r, cy);
                plot(cx + r - a, cy);
            }
            if (a == 0) {
                plot(cx, cy + r - b);
                plot(cx, cy - r);
            }
        },
        [&](std::int64_t x, std::int64_t y, std::int64_t) {
            const std::int64_t points[8][2] = {
                {cx - y, cy + x - b}, {cx + y - a, cy + x - b}, {cx - y, cy - x}, {cx + y - a, cy - x},
                {cx - x, cy + y - b}, {cx + x - a, cy + y - b}, {cx - x, cy - y}, {cx + x - a, cy - y},
            };
            for (int i : order) plot(points[i][0], points[i][1]);
        });
}

// The oval's walk along its major radius, the minor coordinate advancing through an accumulator
// that reaches T = major * major / minor about every (major / minor)^2 steps. U is the major
// coordinate (from the major radius down), V the minor one (from 0 up to the minor radius).
struct OvalWalk {
    std::int64_t U, V, D1, D2, Acc, T, Minor;

    enum : int { Advanced = 1, Decreased = 2 };

    static OvalWalk Start(std::int64_t major, std::int64_t minor) {
        return OvalWalk{major, 0, 3 - 2 * major, 3 - 4 * major, 0, major * major / minor, minor};
    }

    // A minor step. Steps that leave the position where it is (the accumulator stays below T) are
    // taken together; they change no pixel.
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

    // The rest of a move whose D1 is not negative: U decreases, then a major or a diagonal step.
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

// The spans of a filled oval of radii a and b (both above 0) around (x, y) in drawing order, as
// span(row, xs, xe); as for the circle, only the first span that reaches a row is painted.
template <class Span>
void OvalSpans(std::int64_t x, std::int64_t y, std::int64_t a, std::int64_t b, std::int64_t h, std::int64_t o,
               Span span) {
    const bool wide = a >= b;
    OvalWalk walk = wide ? OvalWalk::Start(a, b) : OvalWalk::Start(b, a);
    if (wide) {
        if (o == 0) span(y, x - a, x + a - h);
        for (;;) {
            const int moved = walk.Move();
            if (walk.U < 0) return;
            if (moved & OvalWalk::Advanced) {
                span(y + walk.V - o, x - walk.U, x + walk.U - h);
                span(y - walk.V, x - walk.U, x + walk.U - h);
            }
        }
    }
    // Tall: each row is painted just before U leaves it, with the widest V it reached.
    while (walk.U >= 0) {
        if (walk.D1 < 0) {
            walk.MinorStep();
            continue;
        }
        span(y - walk.U, x - walk.V, x + walk.V - h);
        span(y + walk.U - o, x - walk.V, x + walk.V - h);
        walk.MajorStep();
    }
}

// Where a tall outline puts its tips: the software renderer plots (x, y -+ b) when o = 0 and
// (x -+ a, y) when h = 0, neither moved by a trim; the hardware back ends plot the wide outline with
// the axes exchanged, so that a trimmed tall oval has no gap and no doubled pixel at its ends.
enum class TallTips { Unmoved, Exchanged };

// The points of an oval outline of radii a and b (both above 0) around (x, y) in plotting order, as
// plot(px, py). Points are not merged: where U falls while V is still 0 the upper and the lower
// point coincide.
template <class Plot>
void OvalPoints(std::int64_t x, std::int64_t y, std::int64_t a, std::int64_t b, std::int64_t h,
                std::int64_t o, TallTips tips, Plot plot) {
    const bool wide = a >= b;
    OvalWalk walk = wide ? OvalWalk::Start(a, b) : OvalWalk::Start(b, a);
    const bool exchanged = tips == TallTips::Exchanged;
    if (wide) {
        if (o == 0) {
            plot(x - a, y);
            plot(x + a - h, y);
        }
    } else if (exchanged ? h == 0 : o == 0) {
        plot(x, y - b);
        plot(x, y + b - (exchanged ? o : 0));
    }
    for (;;) {
        const int moved = walk.Move();
        if (walk.U <= 0) break;
        if (moved == 0) continue;
        if (wide) {
            plot(x - walk.U, y + walk.V - o);
            plot(x + walk.U - h, y + walk.V - o);
            plot(x - walk.U, y - walk.V);
            plot(x + walk.U - h, y - walk.V);
        } else {
            plot(x + walk.V - h, y - walk.U);
            plot(x + walk.V - h, y + walk.U - o);
            plot(x - walk.V, y - walk.U);
            plot(x - walk.V, y + walk.U - o);
        }
    }
    if (wide) {
        if (h == 0) {
            plot(x, y - walk.V);
            plot(x, y + walk.V - o);
        }
    } else if (exchanged ? o == 0 : h == 0) {
        plot(x - walk.V, y);
        plot(x + walk.V - (exchanged ? h : 0), y);
    }
}

} // namespace VaVor::ShapeWalk
