// The triangle kernel: set-up of a textured or flat triangle in Fixed14_18,
// the choice of its span loop, and the walk from row to row clipped to the draw
// area; two triangles sharing a side drawn so that no pixel is drawn twice; and
// the quad blit, two textured triangles over four corners.
#include "VaBase.h"
#include "VaSoftShapes.h"
#include "VaSoftShapesPixel.h"
#include "Windows/VaWindow.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <utility>

namespace VaVor {

using namespace MemImgShapes;

namespace {

constexpr std::int32_t One = 0x40000; // one pixel or texel in Fixed14_18
constexpr std::int32_t Half = 0x20000;

// The pixel (or texel) index of a position: the quotient rounded toward zero.
std::int32_t PixelIndex(std::int32_t v) {
    return v / One;
}

// Vertex positions this far from the origin still fit Fixed14_18.
constexpr std::int32_t VertexLimit = 8192;

struct Segment {
    std::int32_t StartX;
    std::int32_t StartY;
    std::int32_t Step;
    std::int32_t Rows;
};

struct Edge {
    Segment Part[2];
    int Count;
};

// A segment from (xs, ys) to the row of y; false when it would have no rows.
bool MakeSegment(std::int32_t xs, std::int32_t ys, std::int32_t xe, std::int32_t ye, Segment* segment) {
    segment->StartX = xs;
    segment->StartY = ys;
    // Positions lie within 32 bits; their differences are taken wider.
    const std::int64_t rows = (static_cast<std::int64_t>(ye) - ys) / One;
    if (rows <= 0) return false;
    segment->Rows = static_cast<std::int32_t>(rows);
    segment->Step = static_cast<std::int32_t>((static_cast<std::int64_t>(xe) - xs) / rows);
    return true;
}

} // namespace

bool MemImgWholePixel(float value, int* whole) {
    // Beyond this an int cannot hold the position.
    if (!(std::fabs(value) < 2147483520.0f)) return false;
    *whole = static_cast<int>(value);
    return true;
}

bool MemImgTriangleTexelSteps(const MEMIMG_VERTEX* vertices, MEMIMG_TEXELSTEPS* out) {
    std::int32_t X[3], U[3], V[3];
    for (int i = 0; i < 3; ++i) {
        if (vertices[i].x < -VertexLimit || vertices[i].x >= VertexLimit || vertices[i].y < -VertexLimit ||
            vertices[i].y >= VertexLimit)
            return false;
        X[i] = vertices[i].x * One + Half;
        U[i] = Mul32(vertices[i].u, One);
        V[i] = Mul32(vertices[i].v, One);
    }
    int byX[3] = {0, 1, 2};
    for (int i = 0; i < 3; ++i)
        for (int j = i + 1; j < 3; ++j)
            if (X[byX[i]] > X[byX[j]]) std::swap(byX[i], byX[j]);
    const int r0 = byX[0], r1 = byX[1], r2 = byX[2];
    auto whole = [](std::int32_t a, std::int32_t b) { return PixelIndex(Sub32(a, b)); };
    const std::int32_t dx1 = vertices[r1].x - vertices[r0].x, dy1 = vertices[r1].y - vertices[r0].y;
    const std::int32_t dx2 = vertices[r2].x - vertices[r0].x, dy2 = vertices[r2].y - vertices[r0].y;
    const std::int32_t du1 = whole(U[r1], U[r0]), dv1 = whole(V[r1], V[r0]);
    const std::int32_t du2 = whole(U[r2], U[r0]), dv2 = whole(V[r2], V[r0]);
    const std::int32_t det = Sub32(Mul32(dx2, dy1), Mul32(dx1, dy2));
    if (det == 0) return false;
    const double d = det;
    auto gradient = [&](std::int32_t numerator) {
        return TruncateDoubleToInt(static_cast<double>(numerator) * 262144.0 / d);
    };
    MEMIMG_TEXELSTEPS& t = *out;
    t.DuDx = gradient(Sub32(Mul32(du2, dy1), Mul32(du1, dy2)));
    t.DuDy = gradient(Sub32(Mul32(du1, dx2), Mul32(du2, dx1)));
    t.DvDx = gradient(Sub32(Mul32(dv2, dy1), Mul32(dv1, dy2)));
    t.DvDy = gradient(Sub32(Mul32(dv1, dx2), Mul32(dv2, dx1)));
    t.X0 = PixelIndex(X[r0]);
    t.Y0 = PixelIndex(vertices[r0].y * One + Half);
    t.U0 = U[r0];
    t.V0 = V[r0];
    return true;
}

namespace {

// Everything the walk of one triangle needs, fixed once per call.
struct TriangleJob {
    Edge Left;
    Edge Right;
    std::int32_t X0, Y0, U0, V0;
    std::int32_t DuDx, DuDy, DvDx, DvDy;
    std::int32_t TopRow;    // the first row the walk can visit
    std::int32_t BottomRow; // one past the last
    bool Textured;          // texel coordinates are stepped and bounds-tested (Texel.UEnd, VEnd)
    TexelJob Texel;
    TexelSpanFn TexelSpan;
    FlatTerms Flat;
    FlatSpanFn FlatSpan;
};

bool SetUpTriangleWalk(const MEMIMG_VERTEX* vertices, TriangleJob* out);

// The rejections, the conversion, ordering, gradients and edges, and the choice of the pixel
// operation; false when the call draws nothing.
bool SetUpTriangle(MEMIMG* dest, const MEMIMG* source, const MEMIMG_VERTEX* vertices, int transparentFlag,
                   const MEMIMG* blendImage, std::uint32_t color, TriangleJob* out) {
    if (!MemImgIsValid(dest) || vertices == nullptr) return false;
    const MEMIMG_STORE* ds = dest->Store;
    if (source != nullptr) {
        if (!MemImgIsValid(source)) return false;
        if (source->Store->UseTransparent == 0) transparentFlag = 0;
        // Equal colour types, a destination without palette or alpha, and a blend
        // image that covers every texel of the source.
        if (!MemImgKernel::CanDraw(dest, source, blendImage)) return false;
    } else {
        if (ds->PaletteFlag == 1 || ds->AlphaFlag == 1) return false;
        blendImage = nullptr;
    }
    TriangleJob& t = *out;
    if (!SetUpTriangleWalk(vertices, out)) return false;

    // The pixel operation of the call.
    t.Textured = source != nullptr;
    t.Texel = TexelJob{};
    t.TexelSpan = nullptr;
    t.Flat = FlatTerms{};
    t.FlatSpan = nullptr;
    if (source != nullptr) {
        if (!PrepareTexelJob(source, blendImage, transparentFlag != 0, &t.Texel, &t.TexelSpan)) return false;
    } else {
        const int mode = PrepareFlat(ds->ColorType, color, FlatBright::Table, &t.Flat);
        if (mode < 0) return false;
        t.FlatSpan = ChooseFlatSpan(ds->ColorType, mode);
        if (t.FlatSpan == nullptr) return false;
    }
    return true;
}

// The conversion, ordering, gradients and edges of a triangle; false when it has no rows to walk.
bool SetUpTriangleWalk(const MEMIMG_VERTEX* vertices, TriangleJob* out) {
    for (int i = 0; i < 3; ++i) {
        if (vertices[i].x < -VertexLimit || vertices[i].x >= VertexLimit || vertices[i].y < -VertexLimit ||
            vertices[i].y >= VertexLimit)
            return false;
    }

    std::int32_t X[3], Y[3];
    for (int i = 0; i < 3; ++i) {
        X[i] = vertices[i].x * One + Half;
        Y[i] = vertices[i].y * One + Half;
    }
    int byY[3] = {0, 1, 2};
    for (int i = 0; i < 3; ++i)
        for (int j = i + 1; j < 3; ++j)
            if (Y[byY[i]] > Y[byY[j]]) std::swap(byY[i], byY[j]);

    // Texture gradients from the reference vertex (the leftmost).
    TriangleJob& t = *out;
    MEMIMG_TEXELSTEPS steps{};
    if (!MemImgTriangleTexelSteps(vertices, &steps)) return false;
    t.DuDx = steps.DuDx, t.DuDy = steps.DuDy, t.DvDx = steps.DvDx, t.DvDy = steps.DvDy;
    t.X0 = steps.X0, t.Y0 = steps.Y0, t.U0 = steps.U0, t.V0 = steps.V0;

    // The edges.
    const int top = byY[0], m = byY[1], b = byY[2];
    Edge& left = t.Left;
    Edge& right = t.Right;
    left = Edge{};
    right = Edge{};
    bool ok = true;
    if (Y[top] == Y[m]) {
        const int l = X[top] > X[m] ? m : top;
        const int o = l == m ? top : m;
        ok = MakeSegment(X[l], Y[l], X[b], Y[b], &left.Part[0]) &&
             MakeSegment(X[o], Y[o], X[b], Y[b], &right.Part[0]);
        left.Count = right.Count = 1;
    } else if (Y[m] == Y[b]) {
        const int l = X[m] > X[b] ? b : m;
        const int o = l == b ? m : b;
        ok = MakeSegment(X[top], Y[top], X[l], Y[l], &left.Part[0]) &&
             MakeSegment(X[top], Y[top], X[o], Y[o], &right.Part[0]);
        left.Count = right.Count = 1;
    } else {
        auto slope = [&](int q) {
            return (static_cast<double>(X[q]) - X[top]) / ((static_cast<double>(Y[q]) - Y[top]) / 262144.0);
        };
        const double slopeB = slope(b);
        const double slopeM = slope(m);
        if (slopeB > slopeM) {
            ok = MakeSegment(X[top], Y[top], X[m], Y[m], &left.Part[0]) &&
                 MakeSegment(X[m], Y[m], X[b], Y[b], &left.Part[1]) &&
                 MakeSegment(X[top], Y[top], X[b], Y[b], &right.Part[0]);
            left.Count = 2;
            right.Count = 1;
        } else {
            ok = MakeSegment(X[top], Y[top], X[b], Y[b], &left.Part[0]) &&
                 MakeSegment(X[top], Y[top], X[m], Y[m], &right.Part[0]) &&
                 MakeSegment(X[m] + 1, Y[m], X[b], Y[b], &right.Part[1]);
            left.Count = 1;
            right.Count = 2;
        }
    }
    if (!ok) return false;
    t.TopRow = PixelIndex(Y[top]);
    t.BottomRow = PixelIndex(Y[b]) + 1;
    return true;
}

// The pixels of each row of a band that the first triangle of a pair drew, for the second to
// leave out; a row with First > Last has none.
constexpr int BandRows = 256;
struct BandSpans {
    std::int32_t Top;
    std::int32_t First[BandRows];
    std::int32_t Last[BandRows];
};

// The walk from row to row, clipped to `area`, handing each span to the sink: sink(y, xs, u, v,
// from, to) for the pixels [xs + from, xs + to) of row y, whose first pixel xs has texel (u, v).
// With `drawn`, every row's pixels that pass the bounds test are noted there; with `skip`, the
// pixels noted there are left out.
template <class Sink>
void WalkSpans(const TriangleJob& t, const RECT& area, BandSpans* drawn, const BandSpans* skip, Sink sink) {
    const Edge& left = t.Left;
    const Edge& right = t.Right;
    int leftPart = 0, rightPart = 0;
    std::int32_t leftX = left.Part[0].StartX, rightX = right.Part[0].StartX;
    std::int32_t leftRows = left.Part[0].Rows, rightRows = right.Part[0].Rows;
    std::int32_t y = PixelIndex(left.Part[0].StartY);
    for (;;) {
        std::int32_t xs = PixelIndex(leftX);
        const std::int32_t xe = PixelIndex(rightX);
        std::int32_t count = xe - xs + 1;
        if (xs < area.left) {
            count -= area.left - xs;
            xs = area.left;
        }
        if (y >= area.top && y < area.bottom && xs < area.right && count > 0) {
            const int n = count < area.right - xs ? count : area.right - xs;
            // The pixels [xs + from, xs + to) of the row.
            auto paint = [&](std::int32_t first, std::uint32_t u, std::uint32_t v, int from, int to) {
                if (to > from) sink(y, first, u, v, from, to);
            };
            std::uint32_t u = 0, v = 0;
            if (t.Textured) {
                u = static_cast<std::uint32_t>(
                    Add32(Add32(Mul32(xs - t.X0, t.DuDx), Mul32(y - t.Y0, t.DuDy)), t.U0));
                v = static_cast<std::uint32_t>(
                    Add32(Add32(Mul32(xs - t.X0, t.DvDx), Mul32(y - t.Y0, t.DvDy)), t.V0));
            }
            if (drawn != nullptr) {
                // The pixels whose texel passes the bounds test: one run, as u and v are affine.
                int first = 0, end = n;
                if (t.Textured) {
                    int f = 0, e = n;
                    if (InsideRun(u, static_cast<std::uint32_t>(t.DuDx), t.Texel.UEnd, &f, &e) &&
                        InsideRun(v, static_cast<std::uint32_t>(t.DvDx), t.Texel.VEnd, &f, &e))
                        first = f, end = e;
                }
                if (first < end) {
                    const int i = y - drawn->Top;
                    drawn->First[i] = std::min(drawn->First[i], xs + first);
                    drawn->Last[i] = std::max(drawn->Last[i], xs + end - 1);
                }
                paint(xs, u, v, 0, n);
            } else if (skip != nullptr) {
                const int i = y - skip->Top;
                const std::int32_t lo = skip->First[i], hi = skip->Last[i];
                if (lo > hi || hi < xs || lo >= xs + n) {
                    paint(xs, u, v, 0, n);
                } else {
                    paint(xs, u, v, 0, lo - xs);
                    paint(xs, u, v, hi + 1 - xs, n);
                }
            } else {
                paint(xs, u, v, 0, n);
            }
        }
        rightX = Add32(rightX, right.Part[rightPart].Step);
        leftX = Add32(leftX, left.Part[leftPart].Step);
        ++y;
        --leftRows;
        --rightRows;
        if (leftRows == 0) {
            if (leftPart + 1 == left.Count) break;
            ++leftPart;
            leftX = left.Part[1].StartX;
            y = PixelIndex(left.Part[1].StartY);
            leftRows = left.Part[1].Rows;
        }
        if (rightRows == 0) {
            if (rightPart + 1 == right.Count) break;
            ++rightPart;
            rightX = right.Part[1].StartX;
            rightRows = right.Part[1].Rows;
        }
    }
}

// The walk, drawing each span with the triangle's pixel operation into `dest` (which `area` lies in).
void WalkTriangle(MEMIMG* dest, const TriangleJob& t, const RECT& area, BandSpans* drawn,
                  const BandSpans* skip) {
    const MEMIMG_STORE* ds = dest->Store;
    const std::ptrdiff_t pixelBytes = ds->ColorType == MemImgColorR5G6B5 ? 2 : 4;
    WalkSpans(t, area, drawn, skip,
              [&](std::int32_t y, std::int32_t xs, std::uint32_t u, std::uint32_t v, int from, int to) {
                  std::uint8_t* dp =
                      dest->Pixels + static_cast<std::ptrdiff_t>(y) * ds->Pitch + (xs + from) * pixelBytes;
                  if (t.TexelSpan != nullptr) {
                      const auto k = static_cast<std::uint32_t>(from);
                      t.TexelSpan(t.Texel, dp, to - from, u + k * static_cast<std::uint32_t>(t.DuDx),
                                  v + k * static_cast<std::uint32_t>(t.DvDx),
                                  static_cast<std::uint32_t>(t.DuDx), static_cast<std::uint32_t>(t.DvDx));
                  } else {
                      t.FlatSpan(t.Flat, dp, to - from);
                  }
              });
}

// The bands of a pair of triangles: band by band, the first walked noting what it draws and the
// second leaving that out. walk(triangle, band, drawn, skip) walks one of them.
template <class Walk>
void WalkPairBands(const TriangleJob& a, const TriangleJob& b, const RECT& area, Walk walk) {
    // Both edges of the shared side include their pixels, so the two triangles meet on
    // pixels that each would draw; band by band, the second leaves out what the first drew.
    const std::int32_t top = std::max<std::int32_t>(area.top, std::min(a.TopRow, b.TopRow));
    const std::int32_t bottom = std::min<std::int32_t>(area.bottom, std::max(a.BottomRow, b.BottomRow));
    BandSpans drawn;
    for (std::int32_t band = top; band < bottom; band += BandRows) {
        const RECT part{area.left, band, area.right, std::min(bottom, band + BandRows)};
        drawn.Top = band;
        std::fill(std::begin(drawn.First), std::end(drawn.First), INT32_MAX);
        std::fill(std::begin(drawn.Last), std::end(drawn.Last), INT32_MIN);
        walk(a, part, &drawn, nullptr);
        walk(b, part, nullptr, &drawn);
    }
}

} // namespace

void MemImgPaintTriangle(MEMIMG* dest, const MEMIMG* source, const MEMIMG_VERTEX* vertices,
                         int transparentFlag, const MEMIMG* blendImage, std::uint32_t color) {
    TriangleJob t;
    if (!SetUpTriangle(dest, source, vertices, transparentFlag, blendImage, color, &t)) return;
    MemImgMarkWritten(dest);
    WalkTriangle(dest, t, MemImgKernel::EffectiveDrawArea(dest), nullptr, nullptr);
}

void MemImgPaintTrianglePair(MEMIMG* dest, const MEMIMG* source, const MEMIMG_VERTEX* first,
                             const MEMIMG_VERTEX* second, int transparentFlag, const MEMIMG* blendImage,
                             std::uint32_t color) {
    TriangleJob a, b;
    const bool hasA = SetUpTriangle(dest, source, first, transparentFlag, blendImage, color, &a);
    const bool hasB = SetUpTriangle(dest, source, second, transparentFlag, blendImage, color, &b);
    if (!hasA && !hasB) return;
    MemImgMarkWritten(dest);
    const RECT area = MemImgKernel::EffectiveDrawArea(dest);
    if (!hasA || !hasB) {
        WalkTriangle(dest, hasA ? a : b, area, nullptr, nullptr);
        return;
    }
    WalkPairBands(a, b, area,
                  [&](const TriangleJob& t, const RECT& part, BandSpans* drawn, const BandSpans* skip) {
                      WalkTriangle(dest, t, part, drawn, skip);
                  });
}

void MemImgTrianglePairRuns(const MEMIMG_VERTEX* first, const MEMIMG_VERTEX* second, std::uint32_t width,
                            std::uint32_t height, const RECT& area, MEMIMG_RUN_SINK sink, void* context) {
    TriangleJob jobs[2];
    bool has[2];
    for (int k = 0; k < 2; ++k) {
        has[k] = SetUpTriangleWalk(k == 0 ? first : second, &jobs[k]);
        jobs[k].Textured = true;
        jobs[k].Texel = TexelJob{};
        jobs[k].Texel.UEnd = width << 18;
        jobs[k].Texel.VEnd = height << 18;
    }
    const auto walk = [&](const TriangleJob& t, const RECT& part, BandSpans* drawn, const BandSpans* skip) {
        const int which = &t == &jobs[0] ? 0 : 1;
        WalkSpans(t, part, drawn, skip,
                  [&](std::int32_t y, std::int32_t xs, std::uint32_t, std::uint32_t, int from, int to) {
                      sink(context, which, y, xs + from, xs + to);
                  });
    };
    if (has[0] && has[1])
        WalkPairBands(jobs[0], jobs[1], area, walk);
    else if (has[0] || has[1])
        walk(jobs[has[0] ? 0 : 1], area, nullptr, nullptr);
}

void MemImgBlitQuad(MEMIMG* dest, const MEMIMG* source, const MEMIMG_POINT* corners, int transparentFlag,
                    const MEMIMG* blendImage) {
    if (!MemImgIsValid(dest) || !MemImgIsValid(source) || corners == nullptr) return;
    MEMIMG_POINT c[4];
    CopyBytes(c, corners, sizeof(c));

    std::int64_t minX = c[0].x, maxX = c[0].x, minY = c[0].y, maxY = c[0].y;
    for (int i = 1; i < 4; ++i) {
        minX = c[i].x < minX ? c[i].x : minX;
        maxX = c[i].x > maxX ? c[i].x : maxX;
        minY = c[i].y < minY ? c[i].y : minY;
        maxY = c[i].y > maxY ? c[i].y : maxY;
    }
    auto clampInt = [](std::int64_t v) {
        return static_cast<std::int32_t>(v < INT32_MIN ? INT32_MIN : (v > INT32_MAX ? INT32_MAX : v));
    };
    RECT box{clampInt(minX - 2), clampInt(minY - 2), clampInt(maxX + 4), clampInt(maxY + 4)};
    const RECT area = MemImgDrawState.DrawArea;
    ClampRectInto(&box, &area);
    if (box.left == box.right || box.top == box.bottom) return;

    const MEMIMG_VERTEX v[4] = {
        {c[0].x, c[0].y, 0, 0},
        {c[1].x, c[1].y, source->Width, 0},
        {c[2].x, c[2].y, 0, source->Height},
        {c[3].x, c[3].y, source->Width, source->Height},
    };
    MemImgPaintTrianglePair(dest, source, &v[0], &v[1], transparentFlag, blendImage, 0);
}

} // namespace VaVor
