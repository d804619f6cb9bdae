// A deliberately plain model of the polygon and shape kernels' rules, written
// apart from the kernels: per-channel arithmetic in 64 bits, the saturating add
// and subtract one channel at a time, and the triangle walk and the
// rotated blit's scan spelt out step by step. The differential tests compare
// the kernels with it.
#pragma once

#include "VaSoftImage.h"
#include "VaSoftShapes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace VaSoftShapesModel {

using namespace VaVor;

// A destination's pixels as plain values, row-major over the whole image.
struct Canvas {
    int Width = 0, Height = 0;
    bool Is16 = false;
    std::vector<std::uint32_t> Pixels;

    static Canvas Of(const MEMIMG* image) {
        Canvas c;
        c.Width = image->Width;
        c.Height = image->Height;
        c.Is16 = image->Store->ColorType == 0;
        const int unit = c.Is16 ? 2 : 4;
        for (int y = 0; y < c.Height; ++y) {
            for (int x = 0; x < c.Width; ++x) {
                std::uint32_t v = 0;
                std::memcpy(&v, image->Pixels + y * image->Store->Pitch + x * unit, unit);
                c.Pixels.push_back(v);
            }
        }
        return c;
    }
    std::uint32_t& At(int x, int y) { return Pixels[static_cast<std::size_t>(y) * Width + x]; }
};

inline std::int64_t Product(std::int64_t c, std::int64_t x) {
    return x * c / 255;
}
inline std::int64_t Difference(std::int64_t p, std::int64_t e) {
    return p * e / 255; // C++ division truncates toward zero
}
inline std::int64_t Floor(std::int64_t v, int bits) {
    return v >> bits; // arithmetic: rounds toward minus infinity
}

inline int Bits(bool is16, int i) {
    return is16 ? (i == 1 ? 6 : 5) : 8;
}
inline int Shift(bool is16, int i) {
    return is16 ? (i == 0 ? 11 : (i == 1 ? 5 : 0)) : (i == 0 ? 16 : (i == 1 ? 8 : 0));
}
inline std::int64_t Field(bool is16, std::uint32_t v, int i) {
    return (v >> Shift(is16, i)) & ((1u << Bits(is16, i)) - 1);
}
inline std::int64_t BrightByte(std::uint32_t bright, int i) {
    return (bright >> (i == 0 ? 16 : (i == 1 ? 8 : 0))) & 0xFF;
}

// Saturating add of amounts q to destination d, channel by channel (index 0
// red, 1 green, 2 blue): each channel min(d + q, max) at its own width. A 32-bit
// pixel's byte 3 becomes 1 when red's sum passes 255, else 0.
inline std::uint32_t AddModel(bool is16, const std::int64_t q[3], std::uint32_t dest) {
    std::uint32_t v = 0;
    for (int i = 0; i < 3; ++i) {
        const std::int64_t max = (std::int64_t{1} << Bits(is16, i)) - 1;
        v |= static_cast<std::uint32_t>(std::min(Field(is16, dest, i) + q[i], max)) << Shift(is16, i);
    }
    if (!is16 && Field(is16, dest, 0) + q[0] > 255) v |= 0x1000000u;
    return v;
}

// Saturating subtract: each channel max(d - q, 0); a 32-bit pixel's byte 3 becomes 0.
inline std::uint32_t SubtractModel(bool is16, const std::int64_t q[3], std::uint32_t dest) {
    std::uint32_t v = 0;
    for (int i = 0; i < 3; ++i)
        v |= static_cast<std::uint32_t>(std::max(Field(is16, dest, i) - q[i], std::int64_t{0}))
             << Shift(is16, i);
    return v;
}

// The drawing terms of one call.
struct Terms {
    bool Is16 = false;
    int Kind = 1; // 0 palette, 1 direct, 2 alpha
    int Mode = 0; // after the parameter cases: mode 1 at 255 is 0
    std::int64_t P = 255;
    std::uint32_t Bright = 0xFFFFFF;
    bool Blend = false;
    bool Trans = false; // effective
    std::uint32_t Transparent = 0;
    const std::uint8_t* Palette = nullptr;
};

// The mode a call draws with after the parameter cases, or -1 for nothing.
inline int ModelMode(int mode, int p, bool palette) {
    if (mode == 1 && p == 255) return 0;
    if ((mode == 1 || mode == 2) && p == 0) return -1;
    if (mode == 3 && p == 0 && !palette) return -1;
    if (mode == 0 || mode == 1 || mode == 2 || mode == 3 || mode == 4 || mode == 10 || mode == 11)
        return mode;
    return -1;
}

// One textured pixel: the new destination value, or nothing when skipped.
inline std::optional<std::uint32_t> TexelModel(const Terms& k, std::uint32_t unit, std::uint32_t dest,
                                               int t) {
    const bool is16 = k.Is16;
    std::uint32_t colour;
    std::int64_t a = 255;
    std::uint32_t raw = unit;
    if (k.Kind == 0) {
        raw = unit & 0xFF;
        if (is16) {
            std::uint16_t e;
            std::memcpy(&e, k.Palette + raw * 2, 2);
            colour = e;
        } else {
            std::memcpy(&colour, k.Palette + raw * 4, 4);
        }
    } else if (k.Kind == 1) {
        colour = is16 ? (unit & 0xFFFF) : unit;
        raw = colour;
    } else {
        colour = is16 ? (unit & 0xFFFF) : unit;
        a = is16 ? ((unit >> 16) & 0xFF) : (unit >> 24);
    }
    bool alphaFactor = k.Kind == 2;
    if (k.Trans) {
        if (k.Kind != 2) {
            if (raw == k.Transparent) return std::nullopt;
        } else if (a == 255) {
            alphaFactor = false;
        } else if (a == 0) {
            const bool skips = k.Mode <= 3 || (k.Mode == 10 && is16);
            if (skips) return std::nullopt;
        }
    }
    const bool white = (k.Bright & 0xFFFFFF) == 0xFFFFFF;
    auto br = [&](int i, std::int64_t x) { return white ? x : Product(BrightByte(k.Bright, i), x); };
    // The factors besides p, with their shift.
    std::int64_t factor = 1;
    int factorBits = 0;
    if (k.Blend) factor *= t, factorBits += 8;
    if (alphaFactor) factor *= a, factorBits += 8;

    if (k.Mode == 0 && factorBits == 0 && white) return colour;
    std::int64_t out[3];
    std::int64_t q[3];
    for (int i = 0; i < 3; ++i) {
        const int n = Bits(is16, i);
        const std::int64_t s = Field(is16, colour, i);
        const std::int64_t d = Field(is16, dest, i);
        const std::int64_t sb = br(i, s);
        switch (k.Mode) {
        case 0:
            out[i] = d + Floor((sb - d) * factor, factorBits);
            break;
        case 1:
            out[i] = is16 && factorBits == 0 ? d + Difference(k.P, sb - d)
                                             : d + Floor((sb - d) * factor * k.P, factorBits + 8);
            break;
        case 2:
        case 3:
            if (!is16) {
                q[i] = factorBits == 0 ? Product(k.P, sb) : Floor(sb * factor * k.P, factorBits + 8);
            } else {
                std::int64_t z;
                if (factorBits == 0)
                    z = sb;
                else if (k.Blend && alphaFactor)
                    z = Floor(sb * t * a, 16);
                else if (k.Blend)
                    z = Floor(sb * t, 8);
                else
                    z = br(i, Floor(s * a, 8));
                q[i] = Product(k.P, z);
            }
            break;
        case 4:
            out[i] = Floor(sb * d * factor, n + factorBits);
            break;
        case 10: {
            const std::int64_t x = br(i, ((1 << n) - 1) - s);
            out[i] = is16 && factorBits == 0 ? d + Difference(k.P, x - d)
                                             : d + Floor((x - d) * factor * k.P, factorBits + 8);
            break;
        }
        default: { // 11
            const std::int64_t e = ((sb * d) >> n) - d;
            if (is16 && factorBits == 0)
                out[i] = d + Difference(k.P, e);
            else if (is16 && i == 1 && alphaFactor && !k.Blend && white)
                out[i] = d + Floor(k.P * a * (((s * d) >> 1) - 32 * d), 21);
            else
                out[i] = d + Floor(e * factor * k.P, factorBits + 8);
            break;
        }
        }
    }
    if (k.Mode == 2) return AddModel(is16, q, dest);
    if (k.Mode == 3) return SubtractModel(is16, q, dest);
    std::uint32_t v = is16 ? 0 : (dest & 0xFF000000u);
    for (int i = 0; i < 3; ++i) v |= static_cast<std::uint32_t>(out[i]) << Shift(is16, i);
    return v;
}

// One flat-colour pixel, the colour prepared already (`c` in the destination
// format, byte 3 included for 32-bit).
inline std::uint32_t FlatModel(bool is16, int mode, std::int64_t p, std::uint32_t c, std::uint32_t dest) {
    if (mode == 0) return c;
    std::int64_t out[3], q[3];
    for (int i = 0; i < 3; ++i) {
        const int n = Bits(is16, i);
        const std::int64_t s = Field(is16, c, i), d = Field(is16, dest, i);
        q[i] = Product(p, s);
        std::int64_t target = s;
        if (mode == 10) target = ((1 << n) - 1) - s;
        if (mode == 11) target = (s * d) >> n;
        if (mode == 4)
            out[i] = (s * d) >> n;
        else
            out[i] = is16 ? d + Difference(p, target - d) : d + Floor((target - d) * p, 8);
    }
    if (mode == 2) return AddModel(is16, q, dest);
    if (mode == 3) return SubtractModel(is16, q, dest);
    std::uint32_t v = is16 ? 0 : (dest & 0xFF000000u);
    for (int i = 0; i < 3; ++i) v |= static_cast<std::uint32_t>(out[i]) << Shift(is16, i);
    return v;
}

// The colour after the draw bright: through the product table (triangles) or a
// multiply and shift when not white (shapes).
inline std::uint32_t PrepareModel(bool is16, std::uint32_t colour, std::uint32_t bright, bool table) {
    if (is16) colour &= 0xFFFF;
    const bool white = (bright & 0xFFFFFF) == 0xFFFFFF;
    std::uint32_t v = is16 ? 0 : (colour & 0xFF000000u);
    for (int i = 0; i < 3; ++i) {
        std::int64_t s = Field(is16, colour, i);
        if (table)
            s = Product(BrightByte(bright, i), s);
        else if (!white)
            s = (s * BrightByte(bright, i)) >> 8;
        v |= static_cast<std::uint32_t>(s) << Shift(is16, i);
    }
    return v;
}

// The covered pixels of a triangle, each with its texel coordinates in
// Fixed14_18 (wrapping 32-bit values), in walk order, clipped to the area.
struct Covered {
    int X, Y;
    std::uint32_t U, V;
};

inline std::vector<Covered> TriangleModel(const MEMIMG_VERTEX* vx, const RECT& area) {
    std::vector<Covered> out;
    auto wrap = [](std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); };
    auto index = [](std::int64_t v) { return v / 0x40000; };
    std::int64_t X[3], Y[3];
    std::int32_t U[3], V[3];
    for (int i = 0; i < 3; ++i) {
        X[i] = std::int64_t{vx[i].x} * 0x40000 + 0x20000;
        Y[i] = std::int64_t{vx[i].y} * 0x40000 + 0x20000;
        U[i] = wrap(std::int64_t{vx[i].u} * 0x40000);
        V[i] = wrap(std::int64_t{vx[i].v} * 0x40000);
    }
    // Top, middle, bottom by Y (stable for ties); reference vertex: smallest X, first of equals.
    int order[3] = {0, 1, 2};
    for (int i = 0; i < 3; ++i)
        for (int j = i + 1; j < 3; ++j)
            if (Y[order[i]] > Y[order[j]]) std::swap(order[i], order[j]);
    int byX[3] = {0, 1, 2};
    for (int i = 0; i < 3; ++i)
        for (int j = i + 1; j < 3; ++j)
            if (X[byX[i]] > X[byX[j]]) std::swap(byX[i], byX[j]);
    const int r = byX[0], a = byX[1], b = byX[2];
    const std::int64_t dx1 = vx[a].x - vx[r].x, dy1 = vx[a].y - vx[r].y;
    const std::int64_t dx2 = vx[b].x - vx[r].x, dy2 = vx[b].y - vx[r].y;
    const std::int64_t du1 = wrap(std::int64_t{U[a]} - U[r]) / 0x40000,
                       dv1 = wrap(std::int64_t{V[a]} - V[r]) / 0x40000;
    const std::int64_t du2 = wrap(std::int64_t{U[b]} - U[r]) / 0x40000,
                       dv2 = wrap(std::int64_t{V[b]} - V[r]) / 0x40000;
    const std::int64_t det = dx2 * dy1 - dx1 * dy2;
    if (det == 0) return out;
    auto grad = [&](std::int64_t num) {
        const double q = std::trunc(static_cast<double>(wrap(num)) * 262144.0 / static_cast<double>(det));
        return (q >= -2147483648.0 && q <= 2147483647.0) ? static_cast<std::int32_t>(q) : INT32_MIN;
    };
    const std::int32_t dudx = grad(du2 * dy1 - du1 * dy2), dudy = grad(du1 * dx2 - du2 * dx1);
    const std::int32_t dvdx = grad(dv2 * dy1 - dv1 * dy2), dvdy = grad(dv1 * dx2 - dv2 * dx1);
    const std::int64_t x0 = index(X[r]), y0 = index(Y[r]);

    const int T = order[0], M = order[1], B = order[2];
    // Each edge: list of (start X, start Y, end X, end Y).
    struct Seg {
        std::int64_t xs, ys, xe, ye;
    };
    std::vector<Seg> leftEdge, rightEdge;
    if (Y[T] == Y[M]) {
        const int l = X[T] > X[M] ? M : T, o = l == M ? T : M;
        leftEdge = {{X[l], Y[l], X[B], Y[B]}};
        rightEdge = {{X[o], Y[o], X[B], Y[B]}};
    } else if (Y[M] == Y[B]) {
        const int l = X[M] > X[B] ? B : M, o = l == B ? M : B;
        leftEdge = {{X[T], Y[T], X[l], Y[l]}};
        rightEdge = {{X[T], Y[T], X[o], Y[o]}};
    } else {
        const double sB = static_cast<double>(X[B] - X[T]) / (static_cast<double>(Y[B] - Y[T]) / 262144.0);
        const double sM = static_cast<double>(X[M] - X[T]) / (static_cast<double>(Y[M] - Y[T]) / 262144.0);
        if (sB > sM) {
            leftEdge = {{X[T], Y[T], X[M], Y[M]}, {X[M], Y[M], X[B], Y[B]}};
            rightEdge = {{X[T], Y[T], X[B], Y[B]}};
        } else {
            leftEdge = {{X[T], Y[T], X[B], Y[B]}};
            rightEdge = {{X[T], Y[T], X[M], Y[M]}, {X[M] + 1, Y[M], X[B], Y[B]}};
        }
    }
    auto rowsOf = [&](const Seg& s) { return index(s.ye - s.ys); };
    auto stepOf = [&](const Seg& s) { return (s.xe - s.xs) / rowsOf(s); };
    for (const auto& s : leftEdge)
        if (rowsOf(s) <= 0) return out;
    for (const auto& s : rightEdge)
        if (rowsOf(s) <= 0) return out;

    std::size_t li = 0, ri = 0;
    std::int64_t lx = leftEdge[0].xs, rx = rightEdge[0].xs;
    std::int64_t lrows = rowsOf(leftEdge[0]), rrows = rowsOf(rightEdge[0]);
    std::int64_t y = index(leftEdge[0].ys);
    while (true) {
        std::int64_t xs = index(lx);
        const std::int64_t xe = index(rx);
        std::int64_t count = xe - xs + 1;
        if (xs < area.left) {
            count -= area.left - xs;
            xs = area.left;
        }
        if (y >= area.top && y < area.bottom && xs < area.right && count > 0) {
            std::uint32_t u = static_cast<std::uint32_t>((xs - x0) * dudx + (y - y0) * dudy + U[r]);
            std::uint32_t v = static_cast<std::uint32_t>((xs - x0) * dvdx + (y - y0) * dvdy + V[r]);
            for (std::int64_t x = xs; count > 0 && x < area.right; ++x, --count) {
                out.push_back({static_cast<int>(x), static_cast<int>(y), u, v});
                u += static_cast<std::uint32_t>(dudx);
                v += static_cast<std::uint32_t>(dvdx);
            }
        }
        rx += stepOf(rightEdge[ri]);
        lx += stepOf(leftEdge[li]);
        ++y;
        --lrows;
        --rrows;
        if (lrows == 0) {
            if (li + 1 == leftEdge.size()) break;
            ++li;
            lx = leftEdge[li].xs;
            y = index(leftEdge[li].ys);
            lrows = rowsOf(leftEdge[li]);
        }
        if (rrows == 0) {
            if (ri + 1 == rightEdge.size()) break;
            ++ri;
            rx = rightEdge[ri].xs;
            rrows = rowsOf(rightEdge[ri]);
        }
    }
    return out;
}

// Two triangles sharing a side: each pixel at most once. The first triangle's pixels come
// first; the second's follow without the pixels the first drew (its texel inside the source,
// whose width and height in Fixed14_18 are uEnd and vEnd).
inline std::vector<Covered> TrianglePairModel(const MEMIMG_VERTEX* first, const MEMIMG_VERTEX* second,
                                              const RECT& area, std::uint64_t uEnd, std::uint64_t vEnd) {
    std::vector<Covered> out = TriangleModel(first, area);
    std::set<std::pair<int, int>> drawn;
    for (const auto& c : out)
        if (c.U < uEnd && c.V < vEnd) drawn.emplace(c.X, c.Y);
    for (const auto& c : TriangleModel(second, area))
        if (drawn.count({c.X, c.Y}) == 0) out.push_back(c);
    return out;
}

// The quad blit: nothing when the corners' box with its margins misses the area, else the
// triangles (corner 0, 1, 2) and (1, 2, 3) with the source's corners as texels.
inline std::vector<Covered> QuadModel(const MEMIMG_POINT* c, int w, int h, const RECT& area) {
    int minX = c[0].x, maxX = c[0].x, minY = c[0].y, maxY = c[0].y;
    for (int i = 1; i < 4; ++i) {
        minX = std::min(minX, c[i].x), maxX = std::max(maxX, c[i].x);
        minY = std::min(minY, c[i].y), maxY = std::max(maxY, c[i].y);
    }
    const int left = std::max(minX - 2, static_cast<int>(area.left));
    const int right = std::min(maxX + 4, static_cast<int>(area.right));
    const int top = std::max(minY - 2, static_cast<int>(area.top));
    const int bottom = std::min(maxY + 4, static_cast<int>(area.bottom));
    if (left >= right || top >= bottom) return {};
    const MEMIMG_VERTEX v[4] = {
        {c[0].x, c[0].y, 0, 0}, {c[1].x, c[1].y, w, 0}, {c[2].x, c[2].y, 0, h}, {c[3].x, c[3].y, w, h}};
    return TrianglePairModel(&v[0], &v[1], area, static_cast<std::uint64_t>(w) << 18,
                             static_cast<std::uint64_t>(h) << 18);
}

inline std::int32_t TruncateModel(float f) {
    const double q = std::trunc(static_cast<double>(f));
    return (q >= -2147483648.0 && q <= 2147483647.0) ? static_cast<std::int32_t>(q) : INT32_MIN;
}

// The corners of a rotated blit's turned image in Fixed14_18: top-left, bottom-right, bottom-left,
// top-right.
struct TurnedCorners {
    std::int64_t X[4], Y[4];
};

inline TurnedCorners RotatedCornersModel(int w, int h, int cx, int cy, float angle, float sx, float sy) {
    const auto tr = TruncateModel;
    const float sinP = static_cast<float>(std::sin(static_cast<double>(angle)));
    const float cosP = static_cast<float>(std::cos(static_cast<double>(angle)));
    const std::int64_t Sp = tr(sinP * 262144.0f), Cp = tr(cosP * 262144.0f);
    const float hw = (static_cast<float>(w) * sx) * 0.5f, hh = (static_cast<float>(h) * sy) * 0.5f;
    const float fC = static_cast<float>(Cp), fS = static_cast<float>(Sp);
    const std::int64_t ex = tr(fC * hw - fS * hh), ey = tr(fC * hh + fS * hw);
    const std::int64_t fx = tr(fS * hh + fC * hw), fy = tr(fC * hh - fS * hw);
    const std::int64_t X0 = std::int64_t{cx} * 262144, Y0 = std::int64_t{cy} * 262144;
    return TurnedCorners{{X0 - ex, X0 + ex, X0 - fx, X0 + fx}, {Y0 - ey, Y0 + ey, Y0 + fy, Y0 - fy}};
}

// The destination pixels of a rotated blit with their texel coordinates, in
// scan order, clipped to the area (no mirroring).
inline std::vector<Covered> RotatedModel(int w, int h, int cx, int cy, float angle, float sx, float sy,
                                         const RECT& area) {
    std::vector<Covered> out;
    const auto tr = TruncateModel;
    auto wrap = [](std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); };
    const float sinN = static_cast<float>(std::sin(static_cast<double>(-angle)));
    const float cosN = static_cast<float>(std::cos(static_cast<double>(-angle)));
    const std::int64_t Sn = tr(sinN * 262144.0f), Cn = tr(cosN * 262144.0f);
    const float fC =
        static_cast<float>(tr(static_cast<float>(std::cos(static_cast<double>(angle))) * 262144.0f));
    const TurnedCorners corners = RotatedCornersModel(w, h, cx, cy, angle, sx, sy);
    const std::int64_t* xs = corners.X;
    const std::int64_t* ys = corners.Y;
    std::int64_t minX = xs[0], maxX = xs[0], minY = ys[0], maxY = ys[0];
    for (int i = 1; i < 4; ++i) {
        minX = std::min(minX, xs[i]), maxX = std::max(maxX, xs[i]);
        minY = std::min(minY, ys[i]), maxY = std::max(maxY, ys[i]);
    }
    std::int64_t left = minX / 262144 - 2, top = minY / 262144 - 2;
    std::int64_t right = maxX / 262144 + 4, bottom = maxY / 262144 + 4;
    // Clip into the area (a box outside it collapses onto an edge).
    right = std::max(right, left), bottom = std::max(bottom, top);
    auto clamp = [](std::int64_t v, std::int64_t lo, std::int64_t hi) {
        return v > hi ? hi : (v < lo ? lo : v);
    };
    bottom = clamp(bottom, area.top, area.bottom), top = clamp(top, area.top, area.bottom);
    right = clamp(right, area.left, area.right), left = clamp(left, area.left, area.right);
    if (left == right || top == bottom) return out;
    const std::int64_t du = tr(fC / sx), dv = tr(static_cast<float>(Sn) / sy);
    const std::int64_t HW = std::int64_t{w >> 1} << 18, HH = std::int64_t{h >> 1} << 18;
    const std::int64_t dx = left - cx;
    auto uAt = [&](std::int64_t dy) { return tr(static_cast<float>(wrap(dx * Cn - dy * Sn)) / sx) + HW; };
    auto vAt = [&](std::int64_t dy) { return tr(static_cast<float>(wrap(dy * Cn + dx * Sn)) / sy) + HH; };
    const std::int64_t u0 = uAt(top - cy), v0 = vAt(top - cy);
    const std::int64_t u1 = uAt(bottom - cy), v1 = vAt(bottom - cy);
    const std::int64_t rows = bottom - top;
    const std::int64_t duRow = wrap(u1 - u0) / rows, dvRow = wrap(v1 - v0) / rows;
    for (std::int64_t k = 0; k < rows; ++k)
        for (std::int64_t i = 0; i < right - left; ++i)
            out.push_back({static_cast<int>(left + i), static_cast<int>(top + k),
                           static_cast<std::uint32_t>(u0 + k * duRow + i * du),
                           static_cast<std::uint32_t>(v0 + k * dvRow + i * dv)});
    return out;
}

// A mirrored rotated blit: the corners in whole pixels (truncated toward zero) handed to the quad
// blit, the reverse flags choosing which corner takes the source's top-left, top-right, bottom-left
// and bottom-right.
inline std::vector<Covered> MirroredModel(int w, int h, int cx, int cy, float angle, float sx, float sy,
                                          bool reverseX, bool reverseY, const RECT& area) {
    const TurnedCorners t = RotatedCornersModel(w, h, cx, cy, angle, sx, sy);
    auto at = [&](int i) {
        return MEMIMG_POINT{static_cast<std::int32_t>(t.X[i] / 262144),
                            static_cast<std::int32_t>(t.Y[i] / 262144)};
    };
    const MEMIMG_POINT tl = at(0), br = at(1), bl = at(2), tr = at(3);
    MEMIMG_POINT c[4];
    if (reverseX && reverseY) {
        c[0] = br, c[1] = bl, c[2] = tr, c[3] = tl;
    } else if (reverseX) {
        c[0] = tr, c[1] = tl, c[2] = br, c[3] = bl;
    } else {
        c[0] = bl, c[1] = br, c[2] = tl, c[3] = tr;
    }
    return QuadModel(c, w, h, area);
}

// Applies a textured call to the canvas: every covered pixel whose texel lies
// inside the source takes the model's rule.
inline void ShadeModel(Canvas& canvas, const std::vector<Covered>& cover, const MEMIMG* source,
                       const MEMIMG* blend, const Terms& k, const std::uint8_t* thresholds) {
    const MEMIMG_STORE* ss = source->Store;
    const int unit = k.Kind == 0 ? 1 : ((k.Kind == 2 || !k.Is16) ? 4 : 2);
    const std::uint64_t uEnd = static_cast<std::uint32_t>(source->Width) << 18;
    const std::uint64_t vEnd = static_cast<std::uint32_t>(source->Height) << 18;
    for (const auto& c : cover) {
        if (c.U >= uEnd || c.V >= vEnd) continue;
        const std::uint32_t col = c.U >> 18, row = c.V >> 18;
        std::uint32_t texel = 0;
        std::memcpy(&texel, source->Pixels + row * ss->Pitch + col * unit, unit);
        const int t = blend != nullptr ? thresholds[blend->Pixels[row * blend->Store->Pitch + col]] : 0;
        const auto v = TexelModel(k, texel, canvas.At(c.X, c.Y), t);
        if (v) canvas.At(c.X, c.Y) = *v;
    }
}

} // namespace VaSoftShapesModel
