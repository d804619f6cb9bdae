// The software renderer's texel maps, and the pieces of a draw placed by them (see the header).
#include "Windows/VaGraphicsSoftwareTexels.h"

#include "VaSoftImage.h"
#include "VaSoftShapesPixel.h"
#include "platform/d3d/D3DFront.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <numeric>

namespace VaVor::SoftwareTexels {

namespace {

constexpr double Fixed = 262144.0; // one texel in Fixed14_18

// How far the covered polygon moves so that no pixel's sample point lies on one of its edges: a step
// of the rasteriser's 1/256-pixel grid (a smaller move would be lost in it).
constexpr double GridStep = 1.0 / 256.0;

struct Point {
    double X, Y;
};

// The pixel point whose texel coordinates are (u, v).
Point Inverse(const TexelMap& m, double u, double v) {
    const double det = m.Ux * m.Vy - m.Uy * m.Vx;
    const double du = u - m.U0, dv = v - m.V0;
    return Point{(du * m.Vy - dv * m.Uy) / det, (dv * m.Ux - du * m.Vx) / det};
}

// The move of the covered polygon, a step of the grid in one of eight directions: the one along
// which both texel coordinates change most in the ties' direction. A sample point whose texel
// coordinate lies on the piece's edge is then inside when the tie goes into the piece and outside
// when it goes out.
Point CoverageMove(const TexelMap& m) {
    static constexpr int Directions[8][2] = {{1, 0},  {1, 1},   {0, 1},  {-1, 1},
                                             {-1, 0}, {-1, -1}, {0, -1}, {1, -1}};
    const double lengthU = std::hypot(m.Ux, m.Uy), lengthV = std::hypot(m.Vx, m.Vy);
    Point best{0.0, 0.0};
    double bestScore = 0.0;
    for (const auto& d : Directions) {
        const double u = -(m.Ux * d[0] + m.Uy * d[1]) * m.TieU / lengthU;
        const double v = -(m.Vx * d[0] + m.Vy * d[1]) * m.TieV / lengthV;
        const double score = std::min(u, v);
        if (score > bestScore) {
            bestScore = score;
            best = Point{d[0] * GridStep, d[1] * GridStep};
        }
    }
    return best;
}

// Keeps the part of the polygon with a x + b y + c >= 0.
int ClipPolygon(Point* points, int count, const HalfPlane& h) {
    Point out[16];
    int n = 0;
    for (int i = 0; i < count; ++i) {
        const Point& p = points[i];
        const Point& q = points[(i + 1) % count];
        const double dp = h.A * p.X + h.B * p.Y + h.C, dq = h.A * q.X + h.B * q.Y + h.C;
        if (dp >= 0.0 && n < 16) out[n++] = p;
        if ((dp >= 0.0) != (dq >= 0.0) && n < 16) {
            const double t = dp / (dp - dq);
            out[n++] = Point{p.X + (q.X - p.X) * t, p.Y + (q.Y - p.Y) * t};
        }
    }
    for (int i = 0; i < n; ++i) points[i] = out[i];
    return n;
}

} // namespace

namespace {

// The lean of a stretched blit's axis that puts the coordinates of its first `span` pixels as far
// from their texels' edges as they can lie, in texels. Pixel j lies (j x 65536) mod ratio past the
// start of its texel (in the blit's units: a pixel is 65536, a texel `ratio`), pixel 0 on it: moved
// forward by half of what the largest of these leaves below the next texel, every one lies at least
// that far from both edges of its texel.
double StretchLean(std::int64_t span, std::uint32_t ratio) {
    // Once the span is long enough, every multiple of the greatest common divisor below the ratio is
    // reached.
    const std::uint32_t common = std::gcd(ratio, 65536u);
    std::uint64_t largest = ratio - common;
    if (span < static_cast<std::int64_t>(ratio / common)) {
        largest = 0;
        for (std::uint64_t j = 1, residue = 0; j < static_cast<std::uint64_t>(span); ++j) {
            residue += 65536;
            residue = residue < ratio ? residue : ratio > 65536 ? residue - ratio : residue % ratio;
            largest = std::max(largest, residue);
        }
    }
    return (static_cast<double>(ratio) - static_cast<double>(largest)) / (2.0 * ratio);
}

} // namespace

TexelMap StretchMap(int x1, int y1, int x2, int y2, int width, int height) {
    TexelMap m{};
    // One axis: pixel j from the start of the rectangle shows source pixel floor(j / ratio) of the
    // axis's direction, in 16.16. Sizes beyond the blit's 16.16 arithmetic draw nothing (a map of no
    // extent).
    const auto axis = [](int a, int b, int size, double& origin, double& step, int& tie, double& lean) {
        const bool mirrored = a > b;
        const std::int64_t start = mirrored ? b : a,
                           span = mirrored ? std::int64_t{a} - b : std::int64_t{b} - a;
        const bool inRange = size > 0 && size <= 65535 && span > 0 && span <= 32767;
        const std::uint32_t ratio = inRange ? MemImgStretchRatio(span, size) : 0;
        if (ratio == 0) {
            origin = step = std::numeric_limits<double>::quiet_NaN();
            tie = 1;
            return;
        }
        const double k = 65536.0 / static_cast<double>(ratio);
        lean = StretchLean(span, ratio);
        if (!mirrored) {
            origin = -static_cast<double>(start) * k, step = k, tie = 1;
        } else {
            origin = size + static_cast<double>(start) * k, step = -k, tie = -1;
        }
    };
    axis(x1, x2, width, m.U0, m.Ux, m.TieU, m.LeanU);
    axis(y1, y2, height, m.V0, m.Vy, m.TieV, m.LeanV);
    m.Uy = m.Vx = 0.0;
    return m;
}

TexelMap RotationMap(const MEMIMG_ROTATION& r) {
    const double left = r.Box.left, top = r.Box.top;
    TexelMap m{};
    m.Ux = r.Du / Fixed, m.Uy = r.DuRow / Fixed;
    m.Vx = r.Dv / Fixed, m.Vy = r.DvRow / Fixed;
    m.U0 = r.UStart / Fixed - left * m.Ux - top * m.Uy;
    m.V0 = r.VStart / Fixed - left * m.Vx - top * m.Vy;
    m.TieU = m.TieV = 1;
    return m;
}

TexelMap TriangleMap(const MEMIMG_TEXELSTEPS& s) {
    TexelMap m{};
    m.Ux = s.DuDx / Fixed, m.Uy = s.DuDy / Fixed;
    m.Vx = s.DvDx / Fixed, m.Vy = s.DvDy / Fixed;
    m.U0 = s.U0 / Fixed - s.X0 * m.Ux - s.Y0 * m.Uy;
    m.V0 = s.V0 / Fixed - s.X0 * m.Vx - s.Y0 * m.Vy;
    m.TieU = m.TieV = 1;
    return m;
}

void Region::AddBox(const RECT& box) {
    // Half-way between pixels: the sample points of the box's pixels lie inside, the others outside.
    Add(HalfPlane{1.0, 0.0, -(box.left - 0.5)});
    Add(HalfPlane{-1.0, 0.0, box.right - 0.5});
    Add(HalfPlane{0.0, 1.0, -(box.top - 0.5)});
    Add(HalfPlane{0.0, -1.0, box.bottom - 0.5});
}

Part StretchPart(int x1, int y1, int x2, int y2, int width, int height) {
    return Part{StretchMap(x1, y1, x2, y2, width, height), Region{}};
}

namespace {

// The whole-pixel corners the rotated blit hands the quad blit when a turn flag mirrors it: those
// that receive the graph's top-left, top-right, bottom-left and bottom-right.
void MirroredCorners(const MEMIMG_ROTATION& r, int turnX, int turnY, int (&x)[4], int (&y)[4]) {
    static constexpr int Order[3][4] = {{3, 2, 1, 0}, {1, 0, 3, 2}, {2, 3, 0, 1}};
    const int* order = Order[turnX != 0 && turnY != 0 ? 0 : turnX != 0 ? 1 : 2];
    for (int k = 0; k < 4; ++k) {
        x[k] = r.Corners[order[k]].x / 262144;
        y[k] = r.Corners[order[k]].y / 262144;
    }
}

// The rotated blit as it was set up: its map over the box it walks.
Part RotatedBlitPart(const MEMIMG_ROTATION& r) {
    Part part{RotationMap(r), Region{}};
    part.Pixels.AddBox(r.Box);
    return part;
}

} // namespace

bool TurnedPart(int width, int height, int x, int y, float angle, float scaleX, float scaleY, Part& out) {
    MEMIMG_ROTATION r;
    if (!MemImgSetUpRotation(x, y, angle, scaleX, scaleY, static_cast<std::uint32_t>(width),
                             static_cast<std::uint32_t>(height), TargetDrawArea(), &r))
        return false;
    out = RotatedBlitPart(r);
    return true;
}

int RotationParts(int width, int height, int x, int y, float angle, float scale, int turnX, int turnY,
                  Part (&out)[2]) {
    MEMIMG_ROTATION r;
    const bool inside = MemImgSetUpRotation(x, y, angle, scale, scale, static_cast<std::uint32_t>(width),
                                            static_cast<std::uint32_t>(height), TargetDrawArea(), &r);
    if (turnX != 0 || turnY != 0) {
        int cx[4], cy[4];
        MirroredCorners(r, turnX, turnY, cx, cy);
        return QuadParts(width, height, cx, cy, out);
    }
    if (!inside) return 0;
    out[0] = RotatedBlitPart(r);
    return 1;
}

bool WholePixelPosition(float x, float y, int& wholeX, int& wholeY) {
    return MemImgWholePixel(x, &wholeX) && MemImgWholePixel(y, &wholeY);
}

bool WholePixelCorners(const float* corners, int (&x)[4], int (&y)[4]) {
    for (int k = 0; k < 4; ++k)
        if (!WholePixelPosition(corners[2 * k], corners[2 * k + 1], x[k], y[k])) return false;
    return true;
}

int QuadParts(int width, int height, const int (&x)[4], const int (&y)[4], Part (&out)[2]) {
    const MEMIMG_VERTEX v[4] = {
        {x[0], y[0], 0, 0}, {x[1], y[1], width, 0}, {x[2], y[2], 0, height}, {x[3], y[3], width, height}};
    // The triangles meet on the diagonal from top-right to bottom-left. Row by row the first fills up
    // to the pixel that holds the diagonal, and the second the pixels beyond those: the pixels of the
    // first lie up to half a pixel past the diagonal (its pixel points are the pixels' corners, half
    // a pixel up and left of the centres the triangles' corners stand on).
    const double dx = x[2] - x[1], dy = y[2] - y[1];
    HalfPlane first;
    if (dy == 0.0) {
        // Level: the rows above it are the upper triangle's.
        const double sign = y[0] < y[1] ? -1.0 : 1.0;
        first = HalfPlane{0.0, sign, -sign * (y[1] - 0.5)};
    } else {
        // x - (x1 + (y - y1) dx / dy) >= or <= the edge, the first triangle on the side of its top-left.
        const double across = x[0] - (x[1] + (y[0] - y[1]) * dx / dy);
        const double edge = (across < 0.0 ? 0.5 : -0.5) + 1.0 / 256.0;
        const double sign = across < 0.0 ? -1.0 : 1.0;
        first = HalfPlane{sign, -sign * dx / dy, -sign * (x[1] - y[1] * dx / dy + edge)};
    }
    int count = 0;
    for (int k = 0; k < 2; ++k) {
        MEMIMG_TEXELSTEPS steps;
        if (!MemImgTriangleTexelSteps(&v[k], &steps)) continue;
        Part& part = out[count++];
        part.Map = TriangleMap(steps);
        part.Pixels = Region{};
        part.Pixels.Add(k == 0 ? first : HalfPlane{-first.A, -first.B, -first.C});
    }
    return count;
}

RECT TargetDrawArea() {
    RECT area = GraphSys.DrawArea;
    // A target of no known size leaves the draw area as it is.
    if (GraphSys.TargetWidth > 0 && GraphSys.TargetHeight > 0) {
        const RECT bounds{0, 0, GraphSys.TargetWidth, GraphSys.TargetHeight};
        ClampRectInto(&area, &bounds);
    }
    return area;
}

namespace Detail {

bool PiecePolygon(const TexelMap& map, const Region& region, const GRAPHDRAWPIECE& piece, float shift,
                  Polygon* out) {
    const double det = map.Ux * map.Vy - map.Uy * map.Vx;
    if (!std::isfinite(det) || det == 0.0) return false;
    const Point move = CoverageMove(map);
    const double left = piece.Vertex[0].X, top = piece.Vertex[0].Y;
    const double right = piece.Vertex[1].X, bottom = piece.Vertex[2].Y;
    if (right <= left || bottom <= top) return false;
    // The pixel points whose texels lie in the piece, moved.
    Point points[16] = {Inverse(map, left, top), Inverse(map, right, top), Inverse(map, right, bottom),
                        Inverse(map, left, bottom)};
    int count = 4;
    for (int i = 0; i < 4; ++i) points[i].X += move.X, points[i].Y += move.Y;
    for (int i = 0; i < region.Count && count > 0; ++i) {
        const HalfPlane& h = region.Planes[i];
        count = ClipPolygon(points, count, HalfPlane{h.A, h.B, h.C - h.A * move.X - h.B * move.Y});
    }
    const RECT area = TargetDrawArea();
    Region areaRegion;
    areaRegion.AddBox(area);
    for (int i = 0; i < areaRegion.Count && count > 0; ++i)
        count = ClipPolygon(points, count, areaRegion.Planes[i]);
    if (count < 3) return false;

    // Texture coordinates: the graph's texel coordinates at the point, leaning the ties' way, in the
    // piece's texture.
    const GRAPHDRAWVERTEX* v = piece.Vertex;
    const double scaleU = (v[1].U - v[0].U) / (right - left), scaleV = (v[2].V - v[0].V) / (bottom - top);
    out->Count = count;
    for (int i = 0; i < count; ++i) {
        const Point& p = points[i];
        const double gu = map.U0 + map.Ux * p.X + map.Uy * p.Y + map.LeanU * map.TieU;
        const double gv = map.V0 + map.Vx * p.X + map.Vy * p.Y + map.LeanV * map.TieV;
        PlacedCorner& c = out->Corners[i];
        c.Vertex = ImagePieces::Corner{static_cast<float>(p.X + shift),
                                       static_cast<float>(p.Y + shift),
                                       static_cast<float>(v[0].U + (gu - left) * scaleU),
                                       static_cast<float>(v[0].V + (gv - top) * scaleV),
                                       0.0f,
                                       0.0f};
        c.GraphU = static_cast<float>(gu), c.GraphV = static_cast<float>(gv);
    }
    return true;
}

} // namespace Detail

int PieceQuads(const Part& part, const GRAPHDRAWPIECE& piece, float shift,
               GRAPHDRAWVERTEX (&out)[4 * MaxPieceQuads]) {
    Detail::Polygon polygon;
    if (!Detail::PiecePolygon(part.Map, part.Pixels, piece, shift, &polygon)) return 0;
    const auto vertex = [&](int i) {
        const ImagePieces::Corner& c = polygon.Corners[i].Vertex;
        return GRAPHDRAWVERTEX{c.X, c.Y, c.U, c.V};
    };
    // The fan from corner 0 two triangles at a time: (i, 0, i + 1) and (i + 2, i + 1, 0) share the
    // side from corner 0 to corner i + 1; a last triangle alone repeats its corner i + 1.
    int count = 0;
    for (int i = 1; i + 1 < polygon.Count && count < MaxPieceQuads; i += 2, ++count) {
        GRAPHDRAWVERTEX* q = out + 4 * count;
        q[0] = vertex(i), q[1] = vertex(0), q[2] = vertex(i + 1);
        q[3] = vertex(i + 2 < polygon.Count ? i + 2 : i + 1);
    }
    return count;
}

// ---- Point-sampled draws stepped as the software renderer steps ----

namespace {

SteppedPart PartOf(const MEMIMG_TEXELSTEPS& steps) {
    return SteppedPart{steps, TriangleMap(steps)};
}

struct RunSink {
    std::vector<Run>* Runs;
    static void Take(void* context, int triangle, int y, int first, int end) {
        static_cast<RunSink*>(context)->Runs->push_back(Run{y, first, end, triangle});
    }
};

} // namespace

bool QuadRuns(int width, int height, const int (&x)[4], const int (&y)[4], SteppedDraw& out) {
    const MEMIMG_VERTEX v[4] = {
        {x[0], y[0], 0, 0}, {x[1], y[1], width, 0}, {x[2], y[2], 0, height}, {x[3], y[3], width, height}};
    out.Runs.clear();
    for (int k = 0; k < 2; ++k) {
        MEMIMG_TEXELSTEPS steps{};
        MemImgTriangleTexelSteps(&v[k], &steps);
        out.Parts[k] = PartOf(steps);
    }
    RunSink sink{&out.Runs};
    MemImgTrianglePairRuns(&v[0], &v[1], static_cast<std::uint32_t>(width),
                           static_cast<std::uint32_t>(height), TargetDrawArea(), &RunSink::Take, &sink);
    return !out.Runs.empty();
}

bool TurnedRuns(int width, int height, int x, int y, float angle, float scaleX, float scaleY, int turnX,
                int turnY, SteppedDraw& out) {
    MEMIMG_ROTATION r;
    const auto w = static_cast<std::uint32_t>(width), h = static_cast<std::uint32_t>(height);
    const bool inside = MemImgSetUpRotation(x, y, angle, scaleX, scaleY, w, h, TargetDrawArea(), &r);
    if (turnX != 0 || turnY != 0) {
        int cx[4], cy[4];
        MirroredCorners(r, turnX, turnY, cx, cy);
        return QuadRuns(width, height, cx, cy, out);
    }
    out.Runs.clear();
    if (!inside) return false;
    const MEMIMG_TEXELSTEPS steps{r.Box.left, r.Box.top, r.UStart, r.VStart, r.Du, r.DuRow, r.Dv, r.DvRow};
    out.Parts[0] = out.Parts[1] = PartOf(steps);
    // Row by row, the pixels whose texel passes the bounds test (the whole row where the coordinates
    // wrap along it: the device tests each pixel in any case).
    auto u = static_cast<std::uint32_t>(r.UStart), v = static_cast<std::uint32_t>(r.VStart);
    const int pixels = r.Box.right - r.Box.left;
    for (int row = r.Box.top; row < r.Box.bottom; ++row) {
        int first = 0, end = pixels;
        if (!MemImgShapes::InsideRun(u, static_cast<std::uint32_t>(r.Du), w << 18, &first, &end) ||
            !MemImgShapes::InsideRun(v, static_cast<std::uint32_t>(r.Dv), h << 18, &first, &end))
            first = 0, end = pixels;
        if (first < end) out.Runs.push_back(Run{row, r.Box.left + first, r.Box.left + end, 0});
        u += static_cast<std::uint32_t>(r.DuRow);
        v += static_cast<std::uint32_t>(r.DvRow);
    }
    return !out.Runs.empty();
}

namespace Detail {

void NoteQuadStepping(const ImagePieces::Corner (&q)[4], const Win32::D3D::TexelStepping& stepping) {
    const auto corners = [](const ImagePieces::Corner& a, const ImagePieces::Corner& b,
                            const ImagePieces::Corner& c) {
        return Win32::D3D::TriangleCorners{a.X, a.Y, a.U, a.V, b.X, b.Y, b.U, b.V, c.X, c.Y, c.U, c.V};
    };
    Win32::D3D::NoteTexelStepping(corners(q[0], q[1], q[2]), stepping);
    Win32::D3D::NoteTexelStepping(corners(q[3], q[2], q[1]), stepping);
}

Win32::D3D::TexelStepping PieceStepping(const MEMIMG_TEXELSTEPS& s, const GRAPHDRAWPIECE& piece) {
    const GRAPHDRAWVERTEX* v = piece.Vertex;
    const auto left = static_cast<std::int32_t>(v[0].X), right = static_cast<std::int32_t>(v[1].X);
    const auto top = static_cast<std::int32_t>(v[0].Y), bottom = static_cast<std::int32_t>(v[2].Y);
    // The piece's first texel in its texture.
    const auto textureX = static_cast<std::int32_t>(std::lround(v[0].U * piece.Piece->TextureWidth));
    const auto textureY = static_cast<std::int32_t>(std::lround(v[0].V * piece.Piece->TextureHeight));
    return Win32::D3D::TexelStepping{s.X0,
                                     s.Y0,
                                     s.U0,
                                     s.V0,
                                     s.DuDx,
                                     s.DuDy,
                                     s.DvDx,
                                     s.DvDy,
                                     left,
                                     right,
                                     top,
                                     bottom,
                                     textureX - left,
                                     textureY - top,
                                     GraphSys.Draw.SamplingMode != 0};
}

PieceFrame FrameOf(const GRAPHDRAWPIECE& piece) {
    const GRAPHDRAWVERTEX* v = piece.Vertex;
    const double left = v[0].X, top = v[0].Y, right = v[1].X, bottom = v[2].Y;
    return PieceFrame{static_cast<std::int32_t>(v[0].X),
                      static_cast<std::int32_t>(v[0].Y),
                      static_cast<std::int32_t>(v[1].X),
                      static_cast<std::int32_t>(v[2].Y),
                      left,
                      top,
                      v[0].U,
                      v[0].V,
                      (v[1].U - v[0].U) / (right - left),
                      (v[2].V - v[0].V) / (bottom - top)};
}

namespace {

// Where the texel coordinates start + i step (i from 0 to n - 1) lie against [0, limit).
enum class Against { Inside, Outside, Partly, Wrapping };
Against RunAgainst(std::uint32_t start, std::uint32_t step, std::uint32_t limit, int n) {
    const std::int64_t a = static_cast<std::int32_t>(start);
    const std::int64_t last = a + static_cast<std::int64_t>(static_cast<std::int32_t>(step)) * (n - 1);
    if (limit > 0x80000000u || last < INT32_MIN || last > INT32_MAX) return Against::Wrapping;
    const std::int64_t top = static_cast<std::int64_t>(limit) - 1;
    const std::int64_t low = std::min(a, last), high = std::max(a, last);
    if (low >= 0 && high <= top) return Against::Inside;
    if (high < 0 || low > top) return Against::Outside;
    return Against::Partly;
}

} // namespace

bool PieceRun(const MEMIMG_TEXELSTEPS& t, const PieceFrame& piece, Run& run) {
    const auto dx = static_cast<std::uint32_t>(run.Left - t.X0),
               dy = static_cast<std::uint32_t>(run.Y - t.Y0);
    const std::uint32_t u = static_cast<std::uint32_t>(t.U0) + dx * static_cast<std::uint32_t>(t.DuDx) +
                            dy * static_cast<std::uint32_t>(t.DuDy) -
                            (static_cast<std::uint32_t>(piece.Left) << 18);
    const std::uint32_t w = static_cast<std::uint32_t>(t.V0) + dx * static_cast<std::uint32_t>(t.DvDx) +
                            dy * static_cast<std::uint32_t>(t.DvDy) -
                            (static_cast<std::uint32_t>(piece.Top) << 18);
    const int n = run.Right - run.Left;
    const auto du = static_cast<std::uint32_t>(t.DuDx), dv = static_cast<std::uint32_t>(t.DvDx);
    const auto width = static_cast<std::uint32_t>(piece.Right - piece.Left) << 18;
    const auto height = static_cast<std::uint32_t>(piece.Bottom - piece.Top) << 18;
    // Most runs lie wholly inside the piece or wholly outside it: no cut to work out.
    const Against across = RunAgainst(u, du, width, n), down = RunAgainst(w, dv, height, n);
    if (across != Against::Wrapping && down != Against::Wrapping) {
        if (across == Against::Outside || down == Against::Outside) return false;
        if (across == Against::Inside && down == Against::Inside) return true;
    }
    int first = 0, end = n;
    if (!MemImgShapes::InsideRun(u, du, width, &first, &end) ||
        !MemImgShapes::InsideRun(w, dv, height, &first, &end))
        return true;
    if (first >= end) return false;
    run.Right = run.Left + end;
    run.Left += first;
    return true;
}

ImagePieces::Corner PieceCorner(const TexelMap& m, const PieceFrame& piece, double px, double py,
                                float shift) {
    const double gu = m.U0 + m.Ux * px + m.Uy * py, gv = m.V0 + m.Vx * px + m.Vy * py;
    return ImagePieces::Corner{static_cast<float>(px + shift),
                               static_cast<float>(py + shift),
                               static_cast<float>(piece.U0 + (gu - piece.X0) * piece.ScaleU),
                               static_cast<float>(piece.V0 + (gv - piece.Y0) * piece.ScaleV),
                               0.0f,
                               0.0f};
}

} // namespace Detail

} // namespace VaVor::SoftwareTexels
