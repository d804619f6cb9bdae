// What the shape bodies of the Direct3D 11 and Direct3D 9 back ends share: the
// curves walked into a back end's curve drawer (points, filled spans and the
// spans of a thick outline's ring table) and the vertex orders of boxes and
// triangles. The drawers place and draw the vertices as their device needs.
#pragma once

#include "VaBase.h"
#include "VaGraphics.h"
#include "VaSoftShapesWalk.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <utility>

namespace VaVor::ShapeBodies {

// A drawer offers BeginRowMap() (0, or -1), Point(px, py), Span(row, x1, x2), RingSpan(row, x1, x2)
// and End(); the bodies below run after its preparation.

template <class Drawer>
int Circle(Drawer& draw, int x, int y, int radius, int fill, int rightShort, int bottomShort) {
    // The graphics core rejects negative radii; radii beyond the walk's reach draw nothing.
    if (radius < 0 || radius > ShapeWalk::MaxRadius) return 0;
    const std::int64_t a = rightShort != 0 ? 1 : 0, b = bottomShort != 0 ? 1 : 0;
    if (fill != 0) {
        if (draw.BeginRowMap() != 0) return -1;
        ShapeWalk::CircleSpans(x, y, radius, a, b, [&](std::int64_t row, std::int64_t x1, std::int64_t x2) {
            draw.Span(row, x1, x2);
        });
    } else {
        ShapeWalk::CirclePoints(x, y, radius, a, b, ShapeWalk::DeviceOctantOrder,
                                [&](std::int64_t px, std::int64_t py) { draw.Point(px, py); });
    }
    draw.End();
    return 0;
}

template <class Drawer>
int Oval(Drawer& draw, int x, int y, int rx, int ry, int fill, int rightShort, int bottomShort) {
    const std::int64_t a = rx < 0 ? -static_cast<std::int64_t>(rx) : rx;
    const std::int64_t b = ry < 0 ? -static_cast<std::int64_t>(ry) : ry;
    if (a > ShapeWalk::MaxRadius || b > ShapeWalk::MaxRadius) return 0;
    const std::int64_t h = rightShort != 0 ? 1 : 0, o = bottomShort != 0 ? 1 : 0;
    if (fill != 0) {
        if (draw.BeginRowMap() != 0) return -1;
        ShapeWalk::OvalSpans(x, y, a, b, h, o, [&](std::int64_t row, std::int64_t x1, std::int64_t x2) {
            draw.Span(row, x1, x2);
        });
    } else {
        ShapeWalk::OvalPoints(x, y, a, b, h, o, ShapeWalk::TallTips::Exchanged,
                              [&](std::int64_t px, std::int64_t py) { draw.Point(px, py); });
    }
    draw.End();
    return 0;
}

// A thick outline from the ring span table that the graphics core's span function fills: one span
// from the outer left to the outer right, or two where the inner outline holds the row's middle.
template <class Drawer, class Compute> int Ring(Drawer& draw, Compute compute) {
    const RECT area = GraphSys.DrawArea;
    const int rows = std::max(area.bottom, 0);
    const int bytes = rows * static_cast<int>(sizeof(RINGSPAN));
    if (EnsureDrawWorkBuffer(1, bytes) != 0) return -1;
    auto* table = static_cast<RINGSPAN*>(GraphSys.WorkBuffer[1]);
    if (bytes > 0) FillBytes(table, 0, static_cast<std::size_t>(bytes));
    if (compute(table) < 0) return -1;
    for (int row = std::max(area.top, 0); row < area.bottom; ++row) {
        const RINGSPAN& s = table[row];
        if (s.Flags == 0) continue;
        if ((s.Flags & 12) != 0 && s.InnerLeft < s.InnerRight) {
            draw.RingSpan(row, s.OuterLeft, s.InnerLeft);
            draw.RingSpan(row, s.InnerRight, s.OuterRight);
        } else {
            draw.RingSpan(row, s.OuterLeft, s.OuterRight);
        }
    }
    draw.End();
    return 0;
}

// The six vertices (x, y pairs) of the rectangle (l, t, r, b) as two triangles.
inline void RectangleVertices(float l, float t, float r, float b, float* out) {
    const float xy[12] = {l, t, r, t, l, b, r, b, l, b, r, t};
    std::memcpy(out, xy, sizeof xy);
}

// The 24 vertices of a box outline one pixel wide: top, right, left and bottom edges.
inline void BoxOutlineVertices(int x1, int y1, int x2, int y2, float* out) {
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    const auto f = [](int v) { return static_cast<float>(v); };
    const float edges[4][4] = {{f(x1), f(y1), f(x2), f(y1) + 1.0f},
                               {f(x2) - 1.0f, f(y1) + 1.0f, f(x2), f(y2)},
                               {f(x1), f(y1) + 1.0f, f(x1) + 1.0f, f(y2)},
                               {f(x1) + 1.0f, f(y2) - 1.0f, f(x2) - 1.0f, f(y2)}};
    for (int i = 0; i < 4; ++i)
        RectangleVertices(edges[i][0], edges[i][1], edges[i][2], edges[i][3], out + 12 * i);
}

// The three lines of a triangle outline (12 values), or a filled triangle (6 values) in the winding
// the cull mode lets through; the shapes draw with culling off, so this only decides the order
// stored. Cull modes other than 1 and 2 keep the given order.
inline void TriangleOutlineVertices(int x1, int y1, int x2, int y2, int x3, int y3, float* out) {
    const auto f = [](int v) { return static_cast<float>(v); };
    const float xy[12] = {f(x1), f(y1), f(x2), f(y2), f(x2), f(y2), f(x3), f(y3), f(x3), f(y3), f(x1), f(y1)};
    std::memcpy(out, xy, sizeof xy);
}
inline void FilledTriangleVertices(int x1, int y1, int x2, int y2, int x3, int y3, int cull, float* out) {
    const std::int64_t c = (static_cast<std::int64_t>(x2) - x1) * (static_cast<std::int64_t>(y3) - y1) -
                           (static_cast<std::int64_t>(x3) - x1) * (static_cast<std::int64_t>(y2) - y1);
    const bool exchange = (cull == 1 && c <= 0) || (cull == 2 && c >= 0);
    const auto f = [](int v) { return static_cast<float>(v); };
    const float xy[6] = {f(x1),
                         f(y1),
                         f(exchange ? x3 : x2),
                         f(exchange ? y3 : y2),
                         f(exchange ? x2 : x3),
                         f(exchange ? y2 : y3)};
    std::memcpy(out, xy, sizeof xy);
}

// A filled triangle as the software renderer fills it: its corners stand at pixel centres, and each
// row from the top corner's down to the bottom corner's (that one left out) is filled from the pixel
// that holds the left edge to the one that holds the right edge. That is the triangle widened by half
// a pixel to each side (the hull of its corners moved half a pixel left and right), with the pixel
// centres on its left edges left out and those on its right edges taken in: the hull moves 1/256 of
// a pixel right. Written as a triangle list (up to 24 values) turning as FilledTriangleVertices
// stores the triangle, the device's centre of pixel (x, y) lying at (x + shift, y + shift); the
// number of vertices, 0 when the corners lie on a line or beyond the software renderer's reach.
inline int FilledTriangleSpanVertices(int x1, int y1, int x2, int y2, int x3, int y3, int cull, float shift,
                                      float (&out)[24]) {
    const int corners[3][2] = {{x1, y1}, {x2, y2}, {x3, y3}};
    for (const auto& c : corners)
        if (c[0] < -8192 || c[0] >= 8192 || c[1] < -8192 || c[1] >= 8192) return 0;
    float order[6];
    FilledTriangleVertices(x1, y1, x2, y2, x3, y3, cull, order);
    const auto turn = [](double ax, double ay, double bx, double by, double cx, double cy) {
        return (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
    };
    const double wanted = turn(order[0], order[1], order[2], order[3], order[4], order[5]);
    if (wanted == 0.0) return 0;
    // The six moved corners, by x then y, and their hull (monotone chain, turning one way).
    struct Point {
        double X, Y;
    };
    Point p[6];
    for (int i = 0; i < 3; ++i) {
        p[2 * i] = Point{corners[i][0] - 0.5, static_cast<double>(corners[i][1])};
        p[2 * i + 1] = Point{corners[i][0] + 0.5, static_cast<double>(corners[i][1])};
    }
    std::sort(std::begin(p), std::end(p),
              [](const Point& a, const Point& b) { return a.X < b.X || (a.X == b.X && a.Y < b.Y); });
    Point hull[12];
    int n = 0;
    for (int pass = 0; pass < 2; ++pass) {
        const int start = n;
        for (int k = 0; k < 6; ++k) {
            const Point& q = p[pass == 0 ? k : 5 - k];
            while (n >= start + 2 &&
                   turn(hull[n - 2].X, hull[n - 2].Y, hull[n - 1].X, hull[n - 1].Y, q.X, q.Y) <= 0.0)
                --n;
            hull[n++] = q;
        }
        --n; // the last point of each chain starts the other
    }
    // The hull turns with positive cross products; the stored triangle may turn the other way.
    const bool reverse = wanted < 0.0;
    int count = 0;
    for (int i = 1; i + 1 < n; ++i) {
        const int fan[3] = {0, reverse ? i + 1 : i, reverse ? i : i + 1};
        for (const int k : fan) {
            out[count * 2] = static_cast<float>(hull[k].X + shift + 1.0 / 256.0);
            out[count * 2 + 1] = static_cast<float>(hull[k].Y + shift);
            ++count;
        }
    }
    return count;
}

} // namespace VaVor::ShapeBodies
