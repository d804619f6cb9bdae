// The triangle kernel: set-up of a textured or flat triangle in Fixed14_18,
// the choice of its span loop, and the walk from row to row clipped to the draw
// area; and the quad blit, two textured triangles over four corners.
#include "VaBase.h"
#include "VaSoftShapes.h"
#include "VaSoftShapesPixel.h"
#include "Windows/VaWindow.h"

#include <cstdint>
#include <utility>

namespace VaVor {

using namespace MemImgShapes;

namespace {

constexpr std::int32_t One = 0x40000; // one pixel or texel in Fixed14_18
constexpr std::int32_t Half = 0x20000;

// Two's-complement 32-bit arithmetic, as the fixed-point forms wrap.
std::int32_t Add32(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
std::int32_t Sub32(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}
std::int32_t Mul32(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}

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

void MemImgPaintTriangle(MEMIMG* dest, const MEMIMG* source, const MEMIMG_VERTEX* vertices,
                         int transparentFlag, const MEMIMG* blendImage, std::uint32_t color) {
    if (!MemImgIsValid(dest) || vertices == nullptr) return;
    const MEMIMG_STORE* ds = dest->Store;
    if (source != nullptr) {
        if (!MemImgIsValid(source)) return;
        if (source->Store->UseTransparent == 0) transparentFlag = 0;
        // Equal colour types, a destination without palette or alpha, and a blend
        // image that covers every texel of the source.
        if (!MemImgKernel::CanDraw(dest, source, blendImage)) return;
    } else {
        if (ds->PaletteFlag == 1 || ds->AlphaFlag == 1) return;
        blendImage = nullptr;
    }
    for (int i = 0; i < 3; ++i) {
        if (vertices[i].x < -VertexLimit || vertices[i].x >= VertexLimit || vertices[i].y < -VertexLimit ||
            vertices[i].y >= VertexLimit)
            return;
    }

    std::int32_t X[3], Y[3], U[3], V[3];
    for (int i = 0; i < 3; ++i) {
        X[i] = vertices[i].x * One + Half;
        Y[i] = vertices[i].y * One + Half;
        U[i] = Mul32(vertices[i].u, One);
        V[i] = Mul32(vertices[i].v, One);
    }
    int byY[3] = {0, 1, 2}, byX[3] = {0, 1, 2};
    for (int i = 0; i < 3; ++i) {
        for (int j = i + 1; j < 3; ++j) {
            if (Y[byY[i]] > Y[byY[j]]) std::swap(byY[i], byY[j]);
            if (X[byX[i]] > X[byX[j]]) std::swap(byX[i], byX[j]);
        }
    }

    // Texture gradients from the reference vertex (the leftmost).
    const int r0 = byX[0], r1 = byX[1], r2 = byX[2];
    auto whole = [](std::int32_t a, std::int32_t b) { return PixelIndex(Sub32(a, b)); };
    const std::int32_t dx1 = vertices[r1].x - vertices[r0].x, dy1 = vertices[r1].y - vertices[r0].y;
    const std::int32_t dx2 = vertices[r2].x - vertices[r0].x, dy2 = vertices[r2].y - vertices[r0].y;
    const std::int32_t du1 = whole(U[r1], U[r0]), dv1 = whole(V[r1], V[r0]);
    const std::int32_t du2 = whole(U[r2], U[r0]), dv2 = whole(V[r2], V[r0]);
    const std::int32_t det = Sub32(Mul32(dx2, dy1), Mul32(dx1, dy2));
    if (det == 0) return;
    const double d = det;
    auto gradient = [&](std::int32_t numerator) {
        return TruncateDoubleToInt(static_cast<double>(numerator) * 262144.0 / d);
    };
    const std::int32_t dudx = gradient(Sub32(Mul32(du2, dy1), Mul32(du1, dy2)));
    const std::int32_t dudy = gradient(Sub32(Mul32(du1, dx2), Mul32(du2, dx1)));
    const std::int32_t dvdx = gradient(Sub32(Mul32(dv2, dy1), Mul32(dv1, dy2)));
    const std::int32_t dvdy = gradient(Sub32(Mul32(dv1, dx2), Mul32(dv2, dx1)));
    const std::int32_t x0 = PixelIndex(X[r0]), y0 = PixelIndex(Y[r0]);
    const std::int32_t u0 = U[r0], v0 = V[r0];

    // The edges.
    const int t = byY[0], m = byY[1], b = byY[2];
    Edge left{}, right{};
    bool ok = true;
    if (Y[t] == Y[m]) {
        const int l = X[t] > X[m] ? m : t;
        const int o = l == m ? t : m;
        ok = MakeSegment(X[l], Y[l], X[b], Y[b], &left.Part[0]) &&
             MakeSegment(X[o], Y[o], X[b], Y[b], &right.Part[0]);
        left.Count = right.Count = 1;
    } else if (Y[m] == Y[b]) {
        const int l = X[m] > X[b] ? b : m;
        const int o = l == b ? m : b;
        ok = MakeSegment(X[t], Y[t], X[l], Y[l], &left.Part[0]) &&
             MakeSegment(X[t], Y[t], X[o], Y[o], &right.Part[0]);
        left.Count = right.Count = 1;
    } else {
        auto slope = [&](int q) {
            return (static_cast<double>(X[q]) - X[t]) / ((static_cast<double>(Y[q]) - Y[t]) / 262144.0);
        };
        const double slopeB = slope(b);
        const double slopeM = slope(m);
        if (slopeB > slopeM) {
            ok = MakeSegment(X[t], Y[t], X[m], Y[m], &left.Part[0]) &&
                 MakeSegment(X[m], Y[m], X[b], Y[b], &left.Part[1]) &&
                 MakeSegment(X[t], Y[t], X[b], Y[b], &right.Part[0]);
            left.Count = 2;
            right.Count = 1;
        } else {
            ok = MakeSegment(X[t], Y[t], X[b], Y[b], &left.Part[0]) &&
                 MakeSegment(X[t], Y[t], X[m], Y[m], &right.Part[0]) &&
                 MakeSegment(X[m] + 1, Y[m], X[b], Y[b], &right.Part[1]);
            left.Count = 1;
            right.Count = 2;
        }
    }
    if (!ok) return;

    // The pixel operation of the call.
    const MEMIMG_DRAWSTATE& state = MemImgDrawState;
    TexelJob job{};
    TexelSpanFn texelSpan = nullptr;
    FlatTerms flat{};
    FlatSpanFn flatSpan = nullptr;
    if (source != nullptr) {
        const MEMIMG_STORE* ss = source->Store;
        job.Params = DrawTerms(ss);
        const int mode = TexturedMode(state.BlendMode, job.Params.Param, ss->PaletteFlag == 1);
        if (mode < 0) return;
        texelSpan = ChooseTexelSpan(ss, mode, blendImage != nullptr, BrightIsWhite(), transparentFlag != 0);
        if (texelSpan == nullptr) return;
        job.Source = source->Pixels;
        job.SourcePitch = ss->Pitch;
        job.UEnd = static_cast<std::uint32_t>(source->Width) << 18;
        job.VEnd = static_cast<std::uint32_t>(source->Height) << 18;
        if (blendImage != nullptr) {
            job.Blend = blendImage->Pixels;
            job.BlendPitch = blendImage->Store->Pitch;
        }
    } else {
        const int mode = PrepareFlat(ds->ColorType, color, FlatBright::Table, &flat);
        if (mode < 0) return;
        flatSpan = ChooseFlatSpan(ds->ColorType, mode);
        if (flatSpan == nullptr) return;
    }
    MemImgMarkWritten(dest);

    const RECT area = MemImgKernel::EffectiveDrawArea(dest);
    const std::ptrdiff_t pixelBytes = ds->ColorType == MemImgColorR5G6B5 ? 2 : 4;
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
            std::uint8_t* dp = dest->Pixels + static_cast<std::ptrdiff_t>(y) * ds->Pitch + xs * pixelBytes;
            if (texelSpan != nullptr) {
                const std::int32_t u = Add32(Add32(Mul32(xs - x0, dudx), Mul32(y - y0, dudy)), u0);
                const std::int32_t v = Add32(Add32(Mul32(xs - x0, dvdx), Mul32(y - y0, dvdy)), v0);
                texelSpan(job, dp, n, static_cast<std::uint32_t>(u), static_cast<std::uint32_t>(v),
                          static_cast<std::uint32_t>(dudx), static_cast<std::uint32_t>(dvdx));
            } else {
                flatSpan(flat, dp, n);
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
    MemImgPaintTriangle(dest, source, &v[0], transparentFlag, blendImage, 0);
    MemImgPaintTriangle(dest, source, &v[1], transparentFlag, blendImage, 0);
}

} // namespace VaVor
