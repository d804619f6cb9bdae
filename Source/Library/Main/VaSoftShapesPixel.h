// The per-pixel operations of the polygon and shape kernels, each written once
// as a template and instantiated by the span loops: the textured operations
// shared by the triangle and the rotated blit (every blend mode, source kind and
// modifier) and the flat-colour operations of the triangle and the shapes.
#pragma once

#include "VaSoftImageKernel.h"
#include "VaSoftShapes.h"

#include <cstdint>

namespace VaVor::MemImgShapes {

using MemImgKernel::AddSaturate;
using MemImgKernel::BlendAdd;
using MemImgKernel::BlendAlpha;
using MemImgKernel::BlendCopy;
using MemImgKernel::BlendInvert;
using MemImgKernel::BlendMultiply;
using MemImgKernel::BlendMultiplyMean;
using MemImgKernel::BlendParams;
using MemImgKernel::BlendSubtract;
using MemImgKernel::Byte3;
using MemImgKernel::Format16;
using MemImgKernel::Format32;
using MemImgKernel::LoadUnit;
using MemImgKernel::Pack;
using MemImgKernel::Rgb;
using MemImgKernel::StoreUnit;
using MemImgKernel::SubtractSaturate;
using MemImgKernel::Unpack;

// d + ((x - d) * w >> N), the shift flooring; w up to 16 bits.
template <int N> ZDE_INLINE int MixTo(int d, int x, int w) {
    return d + (((x - d) * w) >> N);
}

// The same for weights of up to 32 bits.
template <int N> ZDE_INLINE int MixToWide(int d, int x, std::int64_t w) {
    return d + static_cast<int>((static_cast<std::int64_t>(x - d) * w) >> N);
}

// The destination bits a 32-bit blend keeps: byte 3.
template <class F> ZDE_INLINE std::uint32_t KeptBits(std::uint32_t dest) {
    if constexpr (F::Is16)
        return 0;
    else
        return dest & 0xFF000000u;
}

// ---- Textured operations ----

// How one texel is drawn: 0 skipped (the destination is not written), 1 by the
// operation without the alpha factor, 2 by the one with it.
enum : int { TexelSkip = 0, TexelOpaque = 1, TexelAlpha = 2 };

template <class Src, int Mode, bool Trans>
ZDE_INLINE int ClassifyTexel(const BlendParams& bp, typename Src::Unit unit) {
    if constexpr (Src::HasAlpha) {
        if constexpr (!Trans) {
            return TexelAlpha;
        } else {
            const int a = Src::Alpha(unit);
            if (a == 255) return TexelOpaque;
            // Alpha 0 is skipped in modes 0 to 3, and in mode 10 into 16-bit images.
            constexpr bool skipsZero = Mode == BlendCopy || Mode == BlendAlpha || Mode == BlendAdd ||
                                       Mode == BlendSubtract || (Mode == BlendInvert && Src::Format::Is16);
            if (skipsZero && a == 0) return TexelSkip;
            return TexelAlpha;
        }
    } else if constexpr (Trans) {
        return Src::Raw(unit) == bp.Transparent ? TexelSkip : TexelOpaque;
    } else {
        return TexelOpaque;
    }
}

// The new destination pixel for the source colour `color` (the whole palette
// entry or texel), the destination pixel `dest`, the source alpha `a` and the
// blend-image weight `t`. AlphaF applies the alpha factor; mode 1 at parameter
// 255 arrives here as mode 0.
template <class F, int Mode, bool Blend, bool White, bool AlphaF>
ZDE_INLINE std::uint32_t ShadeTexel(const BlendParams& bp, std::uint32_t color, std::uint32_t dest, int a,
                                    int t) {
    constexpr bool k16 = F::Is16;
    const int p = bp.Param;
    const Rgb s = Unpack<F>(color);
    Rgb sb = s; // s after the draw bright
    if constexpr (!White) {
        for (int i = 0; i < 3; ++i) sb.c[i] = bp.BrightRow[i][s.c[i]];
    }

    if constexpr (Mode == BlendCopy && !AlphaF && !Blend) {
        // The copy: with a white draw bright the whole entry or texel.
        if constexpr (White)
            return color;
        else
            return KeptBits<F>(dest) | Pack<F>(sb);
    } else if constexpr (Mode == BlendAdd || Mode == BlendSubtract) {
        Rgb q;
        for (int i = 0; i < 3; ++i) {
            const std::uint32_t x = static_cast<std::uint32_t>(sb.c[i]);
            const std::uint32_t ut = static_cast<std::uint32_t>(t);
            const std::uint32_t ua = static_cast<std::uint32_t>(a);
            const std::uint32_t up = static_cast<std::uint32_t>(p);
            std::uint32_t v;
            if constexpr (!k16) {
                if constexpr (!AlphaF && !Blend)
                    v = static_cast<std::uint32_t>(bp.ProductRow[x]);
                else if constexpr (!AlphaF)
                    v = (x * ut * up) >> 16;
                else if constexpr (!Blend)
                    v = (x * ua * up) >> 16;
                else
                    v = (x * ua * ut * up) >> 24;
            } else {
                // Fields are weighted first and then scaled by p through its row.
                std::uint32_t z;
                if constexpr (!AlphaF && !Blend) {
                    z = x;
                } else if constexpr (!AlphaF) {
                    z = (x * ut) >> 8;
                } else if constexpr (!Blend) {
                    // The draw bright follows the alpha weight here.
                    z = (static_cast<std::uint32_t>(s.c[i]) * ua) >> 8;
                    if constexpr (!White) z = static_cast<std::uint32_t>(bp.BrightRow[i][z]);
                } else {
                    z = (x * ut * ua) >> 16;
                }
                v = static_cast<std::uint32_t>(bp.ProductRow[z]);
            }
            q.c[i] = static_cast<int>(v);
        }
        // Each channel saturated exactly; the 32-bit add writes red's carry into
        // byte 3, the subtract clears it.
        if constexpr (Mode == BlendAdd)
            return AddSaturate<F, Byte3::Carry>(q, dest);
        else
            return SubtractSaturate<F, Byte3::Carry>(dest, q);
    } else if constexpr (!k16 && ((Mode == BlendCopy && AlphaF != Blend) ||
                                  ((Mode == BlendAlpha || Mode == BlendInvert) && !AlphaF && !Blend))) {
        // One weight out of 256: two channels per product, d * (256 - w) + x * w
        // being d * 256 + (x - d) * w.
        Rgb x = sb;
        if constexpr (Mode == BlendInvert) {
            for (int i = 0; i < 3; ++i) {
                x.c[i] = 255 - s.c[i];
                if constexpr (!White) x.c[i] = bp.BrightRow[i][x.c[i]];
            }
        }
        const int w = Mode == BlendCopy ? (Blend ? t : a) : p;
        return KeptBits<F>(dest) | MemImgKernel::MixPacked32(dest, Pack<F>(x), static_cast<std::uint32_t>(w));
    } else {
        const Rgb d = Unpack<F>(dest);
        Rgb r;
        for (int i = 0; i < 3; ++i) {
            const int n = F::Width[i];
            const int di = d.c[i];
            int v;
            if constexpr (Mode == BlendCopy) {
                const int x = sb.c[i];
                if constexpr (!AlphaF)
                    v = MixTo<8>(di, x, t);
                else if constexpr (!Blend)
                    v = MixTo<8>(di, x, a);
                else
                    v = MixTo<16>(di, x, t * a);
            } else if constexpr (Mode == BlendMultiply) {
                const std::uint32_t prod = static_cast<std::uint32_t>(sb.c[i] * di);
                if constexpr (!AlphaF && !Blend)
                    v = static_cast<int>(prod >> n);
                else if constexpr (!AlphaF)
                    v = static_cast<int>((prod * static_cast<std::uint32_t>(t)) >> (n + 8));
                else if constexpr (!Blend)
                    v = static_cast<int>((prod * static_cast<std::uint32_t>(a)) >> (n + 8));
                else
                    v = static_cast<int>((prod * static_cast<std::uint32_t>(t * a)) >> (n + 16));
            } else {
                // Modes 1, 10 and 11 move d towards a target y.
                int y;
                if constexpr (Mode == BlendAlpha) {
                    y = sb.c[i];
                } else if constexpr (Mode == BlendInvert) {
                    // The inverted source, then the draw bright.
                    y = ((1 << n) - 1) - s.c[i];
                    if constexpr (!White) y = bp.BrightRow[i][y];
                } else {
                    y = (sb.c[i] * di) >> n;
                }
                if constexpr (!AlphaF && !Blend) {
                    if constexpr (k16)
                        v = di + bp.DifferenceRow[y - di];
                    else
                        v = MixTo<8>(di, y, p);
                } else if constexpr (!AlphaF) {
                    v = MixTo<16>(di, y, p * t);
                } else if constexpr (!Blend) {
                    if constexpr (k16 && Mode == BlendMultiplyMean && White) {
                        if (i == 1) {
                            // Green keeps five more bits of its product.
                            const int ef = ((s.c[1] * di) >> 1) - 32 * di;
                            v = di + ((p * a * ef) >> 21);
                        } else {
                            v = MixTo<16>(di, y, p * a);
                        }
                    } else {
                        v = MixTo<16>(di, y, p * a);
                    }
                } else {
                    v = MixToWide<24>(di, y, static_cast<std::int64_t>(p) * t * a);
                }
            }
            r.c[i] = v;
        }
        return KeptBits<F>(dest) | Pack<F>(r);
    }
}

// One texel drawn into the destination pixel at `dp`: the transparency or alpha
// test, then the operation of its class.
template <class Src, int Mode, bool Blend, bool White, bool Trans>
ZDE_INLINE void DrawTexel(const BlendParams& bp, const std::uint8_t* texel, int t, std::uint8_t* dp) {
    using F = typename Src::Format;
    using Pixel = typename F::Pixel;
    const auto unit = LoadUnit<typename Src::Unit>(texel);
    const int kind = ClassifyTexel<Src, Mode, Trans>(bp, unit);
    if (kind == TexelSkip) return;
    const std::uint32_t color = Src::Color(bp, unit);
    const std::uint32_t d = LoadUnit<Pixel>(dp);
    std::uint32_t out;
    if constexpr (Src::HasAlpha) {
        if (kind == TexelAlpha)
            out = ShadeTexel<F, Mode, Blend, White, true>(bp, color, d, Src::Alpha(unit), t);
        else
            out = ShadeTexel<F, Mode, Blend, White, false>(bp, color, d, 255, t);
    } else {
        out = ShadeTexel<F, Mode, Blend, White, false>(bp, color, d, 255, t);
    }
    StoreUnit<Pixel>(dp, static_cast<Pixel>(out));
}

// The blend mode a textured call draws with, or -1 when it draws nothing: mode 1
// at 255 is mode 0; modes 1 and 2 at 0 draw nothing, and so does mode 3 at 0
// except from a palette source; modes other than 0-4, 10 and 11 draw nothing.
int TexturedMode(int mode, int param, bool paletteSource);

// The per-call terms of the drawing state for a source store (null for none).
BlendParams DrawTerms(const MEMIMG_STORE* source);

// True when the draw bright leaves colours unchanged (its colour bytes all 255).
bool BrightIsWhite();

// ---- Flat-colour operations ----

struct FlatTerms {
    std::uint32_t Color;  // the prepared colour; 32-bit byte 3 included
    Rgb C;                // its channels
    Rgb Inverted;         // field maximum minus each channel
    std::uint32_t Amount; // packed P[p][c], the operand of modes 2 and 3
    int Param;
    const std::int32_t* DifferenceRow; // D[p] at 0
    // Modes 1 and 10 into 32-bit images, per byte of eight pixels: d * Keep + Add
    // shifted right by 8 (byte 3: weight 256, nothing added).
    std::uint16_t LaneKeep[32];
    std::uint16_t LaneAdd[32];
};

template <class F, int Mode> ZDE_INLINE std::uint32_t ShadeFlat(const FlatTerms& ft, std::uint32_t dest) {
    constexpr bool k16 = F::Is16;
    if constexpr (Mode == BlendCopy) {
        return ft.Color;
    } else if constexpr (Mode == BlendAdd) {
        return AddSaturate<F, Byte3::Carry>(ft.Amount, dest);
    } else if constexpr (Mode == BlendSubtract) {
        return SubtractSaturate<F, Byte3::Carry>(dest, ft.Amount);
    } else {
        if constexpr (!k16 && (Mode == BlendAlpha || Mode == BlendInvert)) {
            const std::uint32_t target = Mode == BlendAlpha ? ft.Color : Pack<F>(ft.Inverted);
            return KeptBits<F>(dest) |
                   MemImgKernel::MixPacked32(dest, target, static_cast<std::uint32_t>(ft.Param));
        }
        const Rgb d = Unpack<F>(dest);
        Rgb r;
        for (int i = 0; i < 3; ++i) {
            const int n = F::Width[i];
            const int di = d.c[i];
            if constexpr (Mode == BlendMultiply) {
                r.c[i] = (ft.C.c[i] * di) >> n;
            } else {
                int y;
                if constexpr (Mode == BlendAlpha)
                    y = ft.C.c[i];
                else if constexpr (Mode == BlendInvert)
                    y = ft.Inverted.c[i];
                else
                    y = (ft.C.c[i] * di) >> n;
                if constexpr (k16)
                    r.c[i] = di + ft.DifferenceRow[y - di];
                else
                    r.c[i] = MixTo<8>(di, y, ft.Param);
            }
        }
        return KeptBits<F>(dest) | Pack<F>(r);
    }
}

// n pixels of a row from `dp` on.
template <class F, int Mode> ZDE_INLINE void FlatSpan(const FlatTerms& ft, std::uint8_t* dp, int n) {
    using Pixel = typename F::Pixel;
    if constexpr (Mode == BlendCopy) {
        const Pixel c = static_cast<Pixel>(ft.Color);
        for (int i = 0; i < n; ++i) StoreUnit<Pixel>(dp + i * sizeof(Pixel), c);
    } else {
        int i = 0;
#if defined(__x86_64__) || defined(__i386__)
        if constexpr (!F::Is16 && (Mode == BlendAdd || Mode == BlendSubtract)) {
            // Four 32-bit pixels at a time. A span of four or more whose length is not a
            // multiple of four ends with its last four pixels shaded from what they held
            // before the span: they overlap pixels already shaded, which get the same values.
            const __m128i amount = _mm_set1_epi32(static_cast<int>(ft.Amount));
            auto shade4 = [&](__m128i d) {
                if constexpr (Mode == BlendAdd)
                    return MemImgKernel::AddSaturateBytes<Byte3::Carry>(amount, d);
                else
                    return MemImgKernel::SubtractSaturateBytes<Byte3::Carry>(d, amount);
            };
            if (n >= 4) {
                auto* last = reinterpret_cast<__m128i*>(dp + (n - 4) * 4);
                const __m128i lastShaded = shade4(_mm_loadu_si128(last));
                for (; i + 4 <= n; i += 4) {
                    auto* p = reinterpret_cast<__m128i*>(dp + i * 4);
                    _mm_storeu_si128(p, shade4(_mm_loadu_si128(p)));
                }
                _mm_storeu_si128(last, lastShaded);
                i = n;
            }
        }
#endif
        for (; i < n; ++i) {
            std::uint8_t* p = dp + i * sizeof(Pixel);
            StoreUnit<Pixel>(p, static_cast<Pixel>(ShadeFlat<F, Mode>(ft, LoadUnit<Pixel>(p))));
        }
    }
}

// How the flat colour is scaled by the draw bright: through the product table
// (triangles) or by a multiply and shift (shapes).
enum class FlatBright { Table, Shift };

// Prepares the flat colour for a destination of `colorType`; returns the mode
// to draw with, or -1 when nothing is drawn (colour type, mode or parameter).
int PrepareFlat(int colorType, std::uint32_t color, FlatBright bright, FlatTerms* terms);

// Calls fn with the destination format and mode as types: fn(Format, IntC<mode>).
template <class Fn> ZDE_INLINE void WithFlatKind(int colorType, int mode, Fn&& fn) {
    auto withMode = [&](auto format) { MemImgKernel::WithBlendMode(mode, [&](auto m) { fn(format, m); }); };
    if (colorType == MemImgColorR5G6B5)
        withMode(Format16{});
    else
        withMode(Format32{});
}

} // namespace VaVor::MemImgShapes

namespace VaVor::MemImgShapes {

// ---- The span loop of textured pixels ----

// What a textured span reads: the source with its bounds in Fixed14_18, the blend
// image (one byte per source texel) and the per-call terms; and the vector form
// that draws the pixels whose texels lie inside the source, or null for the
// per-pixel loop.
struct TexelJob {
    const std::uint8_t* Source;
    std::ptrdiff_t SourcePitch;
    std::uint32_t UEnd; // source width << 18, as a 32-bit value
    std::uint32_t VEnd; // source height << 18
    const std::uint8_t* Blend;
    std::ptrdiff_t BlendPitch;
    BlendParams Params;
    MemImgKernel::TexelRunFunction Run;
};

// Narrows [first, end) to the pixels i of a span whose coordinate start + i * step
// (32-bit, wrapping) passes the unsigned bounds test against `limit`. Works when
// the coordinates do not wrap along the span and the limit is at most 2^31, so
// that the test is 0 <= c < limit; returns false (nothing narrowed) otherwise.
inline bool InsideRun(std::uint32_t start, std::uint32_t step, std::uint32_t limit, int* first, int* end) {
    if (*end <= *first) return true;
    const std::int64_t a = static_cast<std::int32_t>(start);
    const std::int64_t b = static_cast<std::int32_t>(step);
    const std::int64_t last = a + b * (*end - 1);
    if (limit > 0x80000000u || last < INT32_MIN || last > INT32_MAX) return false;
    const std::int64_t top = static_cast<std::int64_t>(limit) - 1;
    // The i with 0 <= a + i * b <= top.
    std::int64_t lo, hi;
    if (b == 0) {
        const bool inside = a >= 0 && a <= top;
        lo = inside ? 0 : 1;
        hi = inside ? INT32_MAX : 0;
    } else {
        auto floorDiv = [](std::int64_t x, std::int64_t y) {
            std::int64_t q = x / y;
            if ((x % y != 0) && ((x < 0) != (y < 0))) --q;
            return q;
        };
        auto ceilDiv = [&](std::int64_t x, std::int64_t y) { return -floorDiv(-x, y); };
        if (b > 0) {
            lo = ceilDiv(-a, b);
            hi = floorDiv(top - a, b);
        } else {
            lo = ceilDiv(top - a, b);
            hi = floorDiv(-a, b);
        }
    }
    if (lo > *first) *first = static_cast<int>(lo < *end ? lo : *end);
    if (hi + 1 < *end) *end = static_cast<int>(hi + 1 > *first ? hi + 1 : *first);
    return true;
}

// n destination pixels from `dp` on, the first showing the texel at (u, v) in
// Fixed14_18 and each next one (du, dv) further. A pixel whose texel lies outside
// the source (negative coordinates included) is left alone.
template <class Src, int Mode, bool Blend, bool White, bool Trans>
void TexelSpan(const TexelJob& jobIn, std::uint8_t* dp, int n, std::uint32_t u, std::uint32_t v,
               std::uint32_t du, std::uint32_t dv) {
    // A local copy: the destination stores cannot alias it, so its fields stay in registers.
    const TexelJob job = jobIn;
    using Unit = typename Src::Unit;
    using Pixel = typename Src::Format::Pixel;
    auto draw = [&](std::uint32_t pu, std::uint32_t pv, std::uint8_t* pp) {
        const std::ptrdiff_t column = pu >> 18;
        const std::ptrdiff_t row = pv >> 18;
        int t = 0;
        if constexpr (Blend) t = job.Params.Threshold[job.Blend[column + row * job.BlendPitch]];
        DrawTexel<Src, Mode, Blend, White, Trans>(
            job.Params,
            job.Source + column * static_cast<std::ptrdiff_t>(sizeof(Unit)) + row * job.SourcePitch, t, pp);
    };
    int first = 0, end = n;
    if (InsideRun(u, du, job.UEnd, &first, &end) && InsideRun(v, dv, job.VEnd, &first, &end)) {
        // Every pixel of [first, end) passes the bounds test and no other does.
        u += static_cast<std::uint32_t>(first) * du;
        v += static_cast<std::uint32_t>(first) * dv;
        dp += static_cast<std::ptrdiff_t>(first) * static_cast<std::ptrdiff_t>(sizeof(Pixel));
        if (job.Run != nullptr) {
            if (end > first)
                job.Run(job.Params, MemImgKernel::TexelRun{dp, job.Source, job.SourcePitch, job.Blend,
                                                           job.BlendPitch, u, v, du, dv, end - first});
            return;
        }
        for (int i = first; i < end; ++i, dp += sizeof(Pixel), u += du, v += dv) draw(u, v, dp);
        return;
    }
    for (int i = 0; i < n; ++i, dp += sizeof(Pixel), u += du, v += dv) {
        if (u >= job.UEnd || v >= job.VEnd) continue;
        draw(u, v, dp);
    }
}

using TexelSpanFn = void (*)(const TexelJob&, std::uint8_t*, int, std::uint32_t, std::uint32_t, std::uint32_t,
                             std::uint32_t);

// The span loop of one combination from a source of the kind Src (see ChooseTexelSpan), or null
// for a mode not drawn. The loops of each bit depth's kinds are compiled in a file of their own
// (VaSoftShapesTexel16.cpp, VaSoftShapesTexel32.cpp), so that they build side by side.
template <class Src> TexelSpanFn TexelSpanOf(int mode, bool blend, bool white, bool trans) {
    using namespace MemImgKernel;
    TexelSpanFn chosen = nullptr;
    WithBlendMode(mode, [&](auto m) {
        WithFlag(blend, [&](auto b) {
            WithFlag(white, [&](auto w) {
                WithFlag(trans, [&](auto tr) {
                    chosen = &TexelSpan<Src, decltype(m)::value, decltype(b)::value, decltype(w)::value,
                                        decltype(tr)::value>;
                });
            });
        });
    });
    return chosen;
}

extern template TexelSpanFn TexelSpanOf<MemImgKernel::DirectSource<Format16>>(int, bool, bool, bool);
extern template TexelSpanFn TexelSpanOf<MemImgKernel::AlphaSource<Format16>>(int, bool, bool, bool);
extern template TexelSpanFn TexelSpanOf<MemImgKernel::PaletteSource<Format16>>(int, bool, bool, bool);
extern template TexelSpanFn TexelSpanOf<MemImgKernel::DirectSource<Format32>>(int, bool, bool, bool);
extern template TexelSpanFn TexelSpanOf<MemImgKernel::AlphaSource<Format32>>(int, bool, bool, bool);
extern template TexelSpanFn TexelSpanOf<MemImgKernel::PaletteSource<Format32>>(int, bool, bool, bool);

// The span loop of one combination: the source store's kind, the mode (as
// TexturedMode gives it), blend image, draw bright and transparency.
TexelSpanFn ChooseTexelSpan(const MEMIMG_STORE* source, int mode, bool blend, bool white, bool trans);

// The job of a textured call from `source` (with `blendImage`, or null) and its span loop, by the
// drawing state, the vector form in the form the blits use; false when the call draws nothing.
// `trans` is the transparency flag in force (the store's use-transparent flag applied).
bool PrepareTexelJob(const MEMIMG* source, const MEMIMG* blendImage, bool trans, TexelJob* job,
                     TexelSpanFn* span);

using FlatSpanFn = void (*)(const FlatTerms&, std::uint8_t*, int);

// The flat span loop of a colour type (0 or 1) and mode (as PrepareFlat gives it).
FlatSpanFn ChooseFlatSpan(int colorType, int mode);

// The 32-bit flat span of mode 1 or 10 in a given form: 0 plain, 1 SSE2, 2 AVX2.
// Returns false (drawing nothing) for a form the processor lacks.
bool FlatMixSpan32With(int isa, const FlatTerms& ft, std::uint8_t* dp, int n);

// Converts a float to an int, truncating toward zero; NaN and values out of
// range give the most negative int.
int TruncateFloat(float value);

} // namespace VaVor::MemImgShapes
