// The software drawing path: every 2D primitive on the software renderer's
// kernels, thick circle and oval outlines as per-row spans, and the emulation of
// subtractive blending on devices that lack it.
#include "VaGraphics.h"

#include "VaBase.h"
#include "VaMask.h"
#include "VaPendingServices.h"
#include "VaSoftShapes.h"
#include "Windows/VaSystemWin.h"
#include "graphics/platform/GraphicsPlatform.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace VaVor {

namespace {

MEMIMG* Target() {
    return GraphSys.TargetImage;
}

const MEMIMG* BlendImage() {
    return GraphSys.BlendImage;
}

// Lines through the kernel, each record carrying the current blend parameter.
void PaintLineRecords(const int (*lines)[4], int count, unsigned int colour) {
    // There is room for four records, so count must not exceed 4. The callers pass three lines for
    // a triangle and four for a box or quadrangle.
    MEMIMG_LINE records[4];
    for (int i = 0; i < count; ++i)
        records[i] =
            MEMIMG_LINE{lines[i][0], lines[i][1], lines[i][2], lines[i][3], colour, GraphSys.Draw.BlendParam};
    MemImgPaintLines(Target(), records, count);
}

// The span table in draw work buffer 1, one row per target row down to the draw area's bottom.
RINGSPAN* PrepareSpanTable() {
    // Rows are indexed from the top of the target and not from the top of the draw area, so a draw
    // area from 100 to 300 still needs 300 entries.
    const int rows = GraphSys.DrawArea.bottom;
    // Null stands both for nothing to draw and for a failed allocation. Callers tell them apart by
    // testing DrawArea.bottom again.
    if (rows <= 0) return nullptr;
    const int bytes = rows * static_cast<int>(sizeof(RINGSPAN));
    if (EnsureDrawWorkBuffer(1, bytes) < 0) return nullptr;
    // Cleared flags mean that a row has no edges yet, which both the marking and the painting rely
    // on.
    std::memset(GraphSys.WorkBuffer[1], 0, bytes);
    return static_cast<RINGSPAN*>(GraphSys.WorkBuffer[1]);
}

// Paints each marked row as one line, or as two when the row crosses the hole of the ring. The
// marked edge pixels belong to the ring.
void PaintSpans(const RINGSPAN* spans, unsigned int colour) {
    for (int row = GraphSys.DrawArea.top; row < GraphSys.DrawArea.bottom; ++row) {
        const RINGSPAN& s = spans[row];
        if (s.Flags == 0) continue;
        if ((s.Flags & 12) != 0 && s.InnerLeft < s.InnerRight) {
            // The end passed is one past the last pixel wanted. With edges 10 and 14 the line goes
            // from 10 to 15.
            MemImgPaintLine(Target(), s.OuterLeft, row, s.InnerLeft + 1, row, colour);
            MemImgPaintLine(Target(), s.InnerRight, row, s.OuterRight + 1, row, colour);
        } else {
            MemImgPaintLine(Target(), s.OuterLeft, row, s.OuterRight + 1, row, colour);
        }
    }
}

// Keeps the marking inside the span table, which ends at the draw area's bottom.
bool RowInArea(int row) {
    return row >= GraphSys.DrawArea.top && row < GraphSys.DrawArea.bottom;
}

void MarkOuter(RINGSPAN* spans, int x, int row) {
    if (!RowInArea(row)) return;
    RINGSPAN& s = spans[row];
    const auto v = static_cast<std::int16_t>(x);
    // Bits 1 and 2 say that the left and right edges hold a value. Without them the cleared 0
    // would be taken for a real edge. Later points can only widen the span.
    if (!(s.Flags & 1) || v < s.OuterLeft) s.OuterLeft = v;
    if (!(s.Flags & 2) || v > s.OuterRight) s.OuterRight = v;
    s.Flags |= 3;
}

// Keeps the inner points nearest to the centre on each side. With the centre at 100 and points at
// 95, 96 and 97 in one row, the inner left edge becomes 97, so the traced pixels stay part of the
// ring. A point exactly on the centre column belongs to neither side and is skipped.
void MarkInner(RINGSPAN* spans, int x, int cx, int row) {
    if (!RowInArea(row)) return;
    RINGSPAN& s = spans[row];
    const auto v = static_cast<std::int16_t>(x);
    if (x < cx) {
        if (!(s.Flags & 4) || v > s.InnerLeft) s.InnerLeft = v;
        s.Flags |= 4;
    } else if (x > cx) {
        if (!(s.Flags & 8) || v < s.InnerRight) s.InnerRight = v;
        s.Flags |= 8;
    }
}

// Bresenham's midpoint circle; every traced point with its eight symmetric points.
template <class Mark> void TraceCircle(int cx, int cy, int r, Mark mark) {
    // For r = 3 the values start at x = 0, y = 3, d = -3, and the traced points are (0, 3), (1, 3)
    // and (2, 2).
    int x = 0, y = r, d = 3 - 2 * r;
    // One eighth of the circle is enough, since the mirrored points supply the rest. Points on the
    // axes and diagonals are marked more than once, so mark has to tolerate repeats.
    while (x <= y) {
        const int points[8][2] = {{x, y}, {y, x}, {-x, y}, {-y, x}, {x, -y}, {y, -x}, {-x, -y}, {-y, -x}};
        for (const auto& p : points) mark(cx + p[0], cy + p[1]);
        ++x;
        if (d < 0) {
            d += 4 * x + 6;
        } else {
            d += 4 * (x - y) + 10;
            --y;
        }
    }
}

// An ellipse traced like a circle on its larger radius, the other axis scaled by
// smaller / larger with an integer error accumulator (step larger^2 / smaller).
template <class Mark> void TraceEllipse(int cx, int cy, int rx, int ry, Mark mark) {
    const bool wide = rx >= ry;
    const int large = wide ? rx : ry, small = wide ? ry : rx;
    // With radii 100 and 50 the step is 200, so a coordinate of 80 on the smaller axis becomes 80
    // * 100 / 200 = 40. The smaller radius must be above zero, which ComputeOvalRingSpans checks.
    const int step = large * large / small;
    // The circle is traced around the origin because the scaling must act on the distance from the
    // centre. The real centre is added only afterwards.
    TraceCircle(0, 0, large, [&](int px, int py) {
        // Scale the coordinate of the smaller axis: v * small / large, through the accumulator.
        int& v = wide ? py : px;
        const int sign = v < 0 ? -1 : 1;
        const int magnitude = v * sign;
        const long long accumulated = static_cast<long long>(magnitude) * large;
        const int scaled = static_cast<int>(accumulated / step);
        v = sign * scaled;
        mark(cx + px, cy + py);
    });
}

} // namespace

int SoftPaintGraph(int x, int y, GRAPHREC* graph, int trans) {
    MemImgBlit(Target(), &graph->SoftView, x, y, trans, BlendImage());
    return 0;
}

int SoftPaintGraphStretched(int x1, int y1, int x2, int y2, GRAPHREC* graph, int trans) {
    const RECT rect{x1, y1, x2, y2};
    MemImgBlitStretch(Target(), &graph->SoftView, &rect, trans, BlendImage());
    return 0;
}

int SoftPaintGraphRotated(float x, float y, double scale, double angle, GRAPHREC* graph, int trans, int turnX,
                          int turnY) {
    // The one scale value serves both axes, and the position is held to the int range before it
    // reaches the kernel.
    MemImgBlitRotated(Target(), &graph->SoftView, SaturateToInt(x), SaturateToInt(y),
                      static_cast<float>(angle), static_cast<float>(scale), static_cast<float>(scale), trans,
                      turnX, turnY, BlendImage());
    return 0;
}

int SoftPaintGraphRotatedF(float x, float y, float scale, float angle, GRAPHREC* graph, int trans, int turnX,
                           int turnY) {
    return SoftPaintGraphRotated(x, y, scale, angle, graph, trans, turnX, turnY);
}

// The corners come row by row: top left, top right, bottom left, bottom right. The two triangles
// share the edge between corners 2 and 3.
int SoftPaintGraphQuad(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4, GRAPHREC* graph,
                       int trans) {
    const int w = graph->Width, h = graph->Height;
    const MEMIMG_VERTEX first[3] = {{x1, y1, 0, 0}, {x2, y2, w, 0}, {x3, y3, 0, h}};
    const MEMIMG_VERTEX second[3] = {{x2, y2, w, 0}, {x3, y3, 0, h}, {x4, y4, w, h}};
    MemImgPaintTrianglePair(Target(), &graph->SoftView, first, second, trans, BlendImage(), 0);
    return 0;
}

int SoftPaintGraphQuadF(const float* c, GRAPHREC* graph, int trans) {
    // Corners beyond the int range draw nothing.
    int v[8];
    for (int i = 0; i < 8; ++i)
        if (!MemImgWholePixel(c[i], &v[i])) return -1;
    return SoftPaintGraphQuad(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], graph, trans);
}

// Fills a rectangle with scaled, scrolled and possibly turned copies of the graph. The draw area
// is narrowed for the duration, so tiles that cross the border are cut off there.
int SoftPaintGraphTiled(int x1, int y1, int x2, int y2, double scrollX, double scrollY, double scale,
                        double angle, GRAPHREC* graph, int trans) {
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    // A scale of 0 or below draws nothing (the count would be unbounded).
    if (!(scale > 0.0)) return 0;
    const int w = graph->Width, h = graph->Height;
    // Saved because SetClipArea changes the shared draw area, and the caller's area has to come
    // back at the end.
    const RECT saved = GraphSys.DrawArea;
    SetClipArea(x1, y1, x2, y2);
    VisitTiles(RECT{x1, y1, x2, y2}, GraphSys.DrawArea, w, h, scrollX, scrollY, scale, angle,
               [&](double tx, double ty, double wX, double wY, double hX, double hY) {
                   // A turned tile needs the general quad. Its corners are the origin, the origin
                   // plus each edge vector, and the origin plus both.
                   if (angle != 0.0) {
                       SoftPaintGraphQuad(SaturateToInt(tx), SaturateToInt(ty), SaturateToInt(tx + wX),
                                          SaturateToInt(ty + wY), SaturateToInt(tx + hX),
                                          SaturateToInt(ty + hY), SaturateToInt(tx + wX + hX),
                                          SaturateToInt(ty + wY + hY), graph, trans);
                   } else {
                       // An upright tile is a plain rectangle, so the cheaper stretch blit does.
                       const RECT rect{SaturateToInt(tx), SaturateToInt(ty), SaturateToInt(tx + w * scale),
                                       SaturateToInt(ty + h * scale)};
                       MemImgBlitStretch(Target(), &graph->SoftView, &rect, trans, BlendImage());
                   }
               });
    SetClipArea(saved.left, saved.top, saved.right, saved.bottom);
    return 0;
}

int SoftPaintFilledBox(int x1, int y1, int x2, int y2, unsigned int colour) {
    const RECT rect{x1, y1, x2, y2};
    MemImgPaintFilledBox(Target(), &rect, colour);
    return 0;
}

int SoftPaintBoxOutline(int x1, int y1, int x2, int y2, unsigned int colour) {
    // The last column and row, held to the int range.
    const int r = SaturateToInt(x2 - 1.0), b = SaturateToInt(y2 - 1.0);
    // The right and bottom edges are exclusive, so a box from 10 to 20 has its last lines at 19.
    // Each side starts where the one before ends, which closes the outline.
    const int lines[4][4] = {{x1, y1, r, y1}, {r, y1, r, b}, {r, b, x1, b}, {x1, b, x1, y1}};
    PaintLineRecords(lines, 4, colour);
    return 0;
}

int SoftPaintLine(int x1, int y1, int x2, int y2, unsigned int colour) {
    MemImgPaintLine(Target(), x1, y1, x2, y2, colour);
    return 0;
}

int SoftPaintTriangle(int x1, int y1, int x2, int y2, int x3, int y3, unsigned int colour, int fillFlag) {
    // Only the value 1 fills. Any other flag draws the three edges. The fill has no source image,
    // so the texture coordinates are left at zero.
    if (fillFlag == 1) {
        const MEMIMG_VERTEX v[3] = {{x1, y1, 0, 0}, {x2, y2, 0, 0}, {x3, y3, 0, 0}};
        MemImgPaintTriangle(Target(), nullptr, v, 0, BlendImage(), colour);
        return 0;
    }
    const int lines[3][4] = {{x1, y1, x2, y2}, {x2, y2, x3, y3}, {x3, y3, x1, y1}};
    PaintLineRecords(lines, 3, colour);
    return 0;
}

int SoftPaintQuadrangle(const int* p, unsigned int colour, int fillFlag) {
    if (fillFlag == 1) {
        // The corners run around the outline here, unlike in SoftPaintGraphQuad, so the triangles
        // share the diagonal between the second and fourth corners.
        const MEMIMG_VERTEX a[3] = {{p[0], p[1], 0, 0}, {p[2], p[3], 0, 0}, {p[6], p[7], 0, 0}};
        const MEMIMG_VERTEX b[3] = {{p[4], p[5], 0, 0}, {p[6], p[7], 0, 0}, {p[2], p[3], 0, 0}};
        MemImgPaintTrianglePair(Target(), nullptr, a, b, 0, BlendImage(), colour);
        return 0;
    }
    const int lines[4][4] = {{p[0], p[1], p[2], p[3]},
                             {p[2], p[3], p[4], p[5]},
                             {p[4], p[5], p[6], p[7]},
                             {p[6], p[7], p[0], p[1]}};
    PaintLineRecords(lines, 4, colour);
    return 0;
}

int SoftPaintCircle(int x, int y, int radius, unsigned int colour, int fillFlag, int a, int b) {
    MemImgPaintCircle(Target(), x, y, radius, colour, fillFlag, a, b);
    return 0;
}

int SoftPaintThickCircle(int x, int y, int radius, unsigned int colour, int thickness) {
    RINGSPAN* spans = PrepareSpanTable();
    // A draw area with no rows is a success with nothing to paint. Otherwise the table couldn't be
    // allocated.
    if (spans == nullptr) return GraphSys.DrawArea.bottom <= 0 ? 0 : -1;
    ComputeCircleRingSpans(x, y, radius, thickness, spans);
    PaintSpans(spans, colour);
    return 0;
}

int SoftPaintOval(int x, int y, int rx, int ry, unsigned int colour, int fillFlag, int a, int b) {
    MemImgPaintOval(Target(), x, y, rx, ry, colour, fillFlag, a, b);
    return 0;
}

int SoftPaintThickOval(int x, int y, int rx, int ry, unsigned int colour, int thickness) {
    RINGSPAN* spans = PrepareSpanTable();
    if (spans == nullptr) return GraphSys.DrawArea.bottom <= 0 ? 0 : -1;
    // Nothing has been painted yet at this point, so a rejected size leaves the target unchanged.
    if (ComputeOvalRingSpans(x, y, rx, ry, thickness, spans) < 0) return -1;
    PaintSpans(spans, colour);
    return 0;
}

int ComputeCircleRingSpans(int cx, int cy, int radius, int thickness, RINGSPAN* spans) {
    const int half = thickness / 2;
    const int outer = radius + half;
    // An even thickness has no middle pixel, so the inner radius moves out by one. Radius 50 with
    // thickness 5 covers 48 to 52, and with thickness 4 it covers 49 to 52.
    const int inner = radius - half + (thickness % 2 == 0 ? 1 : 0);
    TraceCircle(cx, cy, outer, [&](int px, int py) { MarkOuter(spans, px, py); });
    // When the ring is thicker than its radius allows there is no hole. No inner edge is marked,
    // and PaintSpans then fills the whole disc.
    if (inner > 0) TraceCircle(cx, cy, inner, [&](int px, int py) { MarkInner(spans, px, cx, py); });
    return 0;
}

int ComputeOvalRingSpans(int cx, int cy, int rx, int ry, int thickness, RINGSPAN* spans) {
    const int half = thickness / 2;
    const int even = thickness % 2 == 0 ? 1 : 0;
    const int innerX = rx - half + even, innerY = ry - half + even;
    const int outerX = rx + half, outerY = ry + half;
    // Unlike the circle, an oval without a hole is refused. The test also keeps TraceEllipse from
    // dividing by a zero radius.
    if (innerX <= 0 || innerY <= 0 || outerX <= 0 || outerY <= 0) return -1;
    TraceEllipse(cx, cy, outerX, outerY, [&](int px, int py) { MarkOuter(spans, px, py); });
    TraceEllipse(cx, cy, innerX, innerY, [&](int px, int py) { MarkInner(spans, px, cx, py); });
    return 0;
}

// Draws a list of textured quads on the device, wrapped in the mask and subtract-emulation steps
// where they are needed. Returns 0 without drawing when the draw area is empty.
int PaintGraphQuadList(const POLYGONDRAWREC* record) {
    if (!LibInitialized) return -1;
    if (GraphSys.DrawAreaEmpty) return 0;
    WaitForActiveWindow();
    GRAPHREC* graph = LookupGraph(record->Graph, 0);
    if (graph == nullptr) return -1;
    GRAPHREC* blend = nullptr;
    if (GraphSys.Draw.BlendGraph > 0) {
        blend = LookupGraph(GraphSys.Draw.BlendGraph, 0);
        // In software the blend image must cover the whole graph, so a smaller or missing one is
        // refused.
        if (!GraphSys.HardwareReady &&
            (blend == nullptr || blend->Width < graph->Width || blend->Height < graph->Height))
            return -1;
    }
    // A movie's current frame has to be in the image before it is drawn.
    if (graph->Image->MovieHandle >= 0) UpdateMovieFrame(graph->Image->MovieHandle, 0);
    if (GraphSys.HardwareReady) Apply2DProjection();
    const bool onDevice = IsHardwareImage(graph->Image);
    // Emulation is needed only for blend mode 3, on a device without reverse subtraction, with an
    // image that lives on that device.
    const bool emulate = GraphSys.Draw.BlendMode == 3 && GraphSys.ReverseSubtract == 0 && onDevice;
    // Without mask or emulation the bounding box isn't needed, so the quads go straight to the
    // device.
    if (!emulate && !MaskInUse()) return onDevice ? PlatformPaintTexturedPolygon(record, graph, blend) : 0;
    float left = record->Vertices[0].X, right = left, top = record->Vertices[0].Y, bottom = top;
    for (int i = 0; i < record->Count * 4; ++i) {
        left = std::min(left, record->Vertices[i].X);
        right = std::max(right, record->Vertices[i].X);
        top = std::min(top, record->Vertices[i].Y);
        bottom = std::max(bottom, record->Vertices[i].Y);
    }
    // The cast cuts off fractions, so a margin of one pixel keeps partly covered pixels inside: a
    // right edge of 10.7 becomes 11.
    const RECT rect{static_cast<int>(left) - 1, static_cast<int>(top) - 1, static_cast<int>(right) + 1,
                    static_cast<int>(bottom) + 1};
    if (MaskInUse()) PrepareMaskBeforeDraw(rect.left, rect.top, rect.right, rect.bottom);
    int result = 0;
    // The steps nest: the mask is prepared first and applied last, and the emulation encloses only
    // the drawing itself. Begin and End get the same rectangle, so both passes cover the same
    // pixels.
    if (emulate) BeginSubtractEmulation(&rect);
    if (onDevice) result = PlatformPaintTexturedPolygon(record, graph, blend);
    if (emulate) EndSubtractEmulation(&rect);
    if (MaskInUse()) ApplyMaskAfterDraw(rect.left, rect.top, rect.right, rect.bottom);
    return result;
}

namespace {

// Paints a white box over the rectangle in blend mode 3 at full strength, then switches to
// nextMode with the caller's blend parameter.
int SubtractEmulationStep(const RECT* rect, int nextMode) {
    DRAWSTATE& d = GraphSys.Draw;
    const std::uint8_t tint[3] = {d.TintRed, d.TintGreen, d.TintBlue};
    const int param = d.BlendParam;
    // The box has to be painted untinted. If the tint is already white, both changes of the blend
    // settings are skipped.
    const bool white = tint[0] == 255 && tint[1] == 255 && tint[2] == 255;
    if (!white) {
        d.TintRed = d.TintGreen = d.TintBlue = 255;
        PlatformApplyBlendSettings(0);
    }
    if (!(d.BlendMode == 3 && d.BlendParam == 255)) ChooseBlendMode(3, 255);
    PlatformPaintFilledBox(rect->left, rect->top, rect->right, rect->bottom, 0xFFFFFFFFu);
    if (!white) {
        d.TintRed = tint[0];
        d.TintGreen = tint[1];
        d.TintBlue = tint[2];
        PlatformApplyBlendSettings(0);
    }
    // The parameter saved at the start is used, because the box may have changed it to 255.
    ChooseBlendMode(nextMode, param);
    return 0;
}

} // namespace

// Leaves mode 5 active for the quads that PaintGraphQuadList draws next. EndSubtractEmulation must
// follow, or the caller's blend mode stays changed.
int BeginSubtractEmulation(const RECT* rect) {
    return SubtractEmulationStep(rect, 5);
}

// Repeats the box after the drawing and puts mode 3 back, the mode in which the emulation was
// entered.
int EndSubtractEmulation(const RECT* rect) {
    return SubtractEmulationStep(rect, 3);
}

} // namespace VaVor
