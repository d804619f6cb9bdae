// The per-pixel arithmetic shared by the software renderer's kernels, written
// once as templates: pixel layouts, source kinds, the blend cells of every blend
// mode (opaque and alpha-weighted, with and without a blend image and draw
// bright), the packed saturating add and subtract, and the helpers that turn the
// per-call decisions into template arguments so that each loop holds only the
// arithmetic of its case.
#pragma once

#include "VaSoftImage.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>
#endif

#define ZDE_INLINE inline __attribute__((always_inline))

namespace VaVor::MemImgKernel {

// The blend modes the software kernels draw; every other value draws nothing.
enum : int {
    BlendCopy = 0,
    BlendAlpha = 1,
    BlendAdd = 2,
    BlendSubtract = 3,
    BlendMultiply = 4,
    BlendInvert = 10,
    BlendMultiplyMean = 11,
};

// Per-call values the cells read: the parameter with its table rows, the draw
// bright's product rows, the threshold table, the palette and the transparent colour.
struct BlendParams {
    int Param;
    const std::int32_t* ProductRow;    // P[p]
    const std::int32_t* DifferenceRow; // Df[p], indexed by d = -255..255
    const std::int32_t* BrightRow[3];  // P[red], P[green], P[blue] of the draw bright
    const std::uint8_t* Threshold;     // MemImgDrawState.ThresholdTable
    const void* Palette;               // the source's palette entries, or null
    std::uint32_t Transparent;         // the source's transparent raw value
};

// ---- Pixel layouts of the drawable destinations ----

struct Format16 {
    using Pixel = std::uint16_t;
    static constexpr bool Is16 = true;
    static constexpr int Width[3] = {5, 6, 5};
    static constexpr int Shift[3] = {11, 5, 0};
};

struct Format32 {
    using Pixel = std::uint32_t;
    static constexpr bool Is16 = false;
    static constexpr int Width[3] = {8, 8, 8};
    static constexpr int Shift[3] = {16, 8, 0};
};

// Red, green and blue at the channel widths of the layout.
struct Rgb {
    int c[3];
};

template <class F> ZDE_INLINE Rgb Unpack(std::uint32_t v) {
    Rgb r;
    for (int i = 0; i < 3; ++i) r.c[i] = static_cast<int>((v >> F::Shift[i]) & ((1u << F::Width[i]) - 1));
    return r;
}

template <class F> ZDE_INLINE std::uint32_t Pack(const Rgb& r) {
    return (static_cast<std::uint32_t>(r.c[0]) << F::Shift[0]) |
           (static_cast<std::uint32_t>(r.c[1]) << F::Shift[1]) | static_cast<std::uint32_t>(r.c[2]);
}

template <class T> ZDE_INLINE T LoadUnit(const std::uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof(T));
    return v;
}

template <class T> ZDE_INLINE void StoreUnit(std::uint8_t* p, T v) {
    std::memcpy(p, &v, sizeof(T));
}

// ---- Source kinds ----
// Color() gives the source colour in the destination layout; Raw() the value
// compared with the transparent colour; Alpha() the alpha byte of alpha sources.

template <class F> struct DirectSource {
    using Format = F;
    using Unit = typename F::Pixel;
    static constexpr bool HasAlpha = false;
    // An opaque copy of this source is a plain copy of its units.
    static constexpr bool CopiesUnits = true;
    static ZDE_INLINE std::uint32_t Raw(Unit u) { return u; }
    static ZDE_INLINE std::uint32_t Color(const BlendParams&, Unit u) { return u; }
    static ZDE_INLINE int Alpha(Unit) { return 255; }
};

template <class F> struct AlphaSource {
    using Format = F;
    using Unit = std::uint32_t;
    static constexpr bool HasAlpha = true;
    static constexpr bool CopiesUnits = !F::Is16;
    static ZDE_INLINE std::uint32_t Raw(Unit u) { return u; }
    static ZDE_INLINE std::uint32_t Color(const BlendParams&, Unit u) { return F::Is16 ? (u & 0xFFFF) : u; }
    static ZDE_INLINE int Alpha(Unit u) {
        return F::Is16 ? static_cast<int>((u >> 16) & 0xFF) : static_cast<int>(u >> 24);
    }
};

template <class F> struct PaletteSource {
    using Format = F;
    using Unit = std::uint8_t;
    static constexpr bool HasAlpha = false;
    static constexpr bool CopiesUnits = false;
    static ZDE_INLINE std::uint32_t Raw(Unit u) { return u; }
    static ZDE_INLINE std::uint32_t Color(const BlendParams& bp, Unit u) {
        return static_cast<const typename F::Pixel*>(bp.Palette)[u];
    }
    static ZDE_INLINE int Alpha(Unit) { return 255; }
};

// ---- Packed saturating add and subtract ----
// Whole pixels at once; each channel saturates exactly at its own width. Every
// software kernel adds and subtracts through these. `s` holds 0 in byte 3.

// What byte 3 of a 32-bit result holds: the destination's (the blits keep it), or
// what the polygon and shape kernels write there: the carry out of red in a sum
// (1 when red's sum passes 255), 0 in a difference.
enum class Byte3 { Kept, Carry };

#if defined(__x86_64__) || defined(__i386__)
// Four 32-bit pixels at once, one saturating operation on their bytes.
template <Byte3 B> ZDE_INLINE __m128i AddSaturateBytes(__m128i s, __m128i d) {
    if constexpr (B == Byte3::Kept) {
        return _mm_adds_epu8(s, d);
    } else {
        const __m128i colour = _mm_and_si128(d, _mm_set1_epi32(0x00FFFFFF));
        const __m128i sum = _mm_adds_epu8(s, colour);
        // Red's carry: the 32-bit sum of the destination's colour and the amount's red
        // alone carries out of red into byte 3 and nowhere else.
        const __m128i redCarry = _mm_add_epi32(colour, _mm_and_si128(s, _mm_set1_epi32(0x00FF0000)));
        return _mm_or_si128(sum, _mm_and_si128(redCarry, _mm_set1_epi32(0x01000000)));
    }
}

template <Byte3 B> ZDE_INLINE __m128i SubtractSaturateBytes(__m128i d, __m128i s) {
    if constexpr (B == Byte3::Kept)
        return _mm_subs_epu8(d, s);
    else
        return _mm_subs_epu8(_mm_and_si128(d, _mm_set1_epi32(0x00FFFFFF)), s);
}
#endif

// R5G6B5 spread over 32 bits so that every channel has a free bit above it:
// green at bits 21-26, red at 11-15, blue at 0-4; and back.
ZDE_INLINE std::uint32_t Spread16(std::uint32_t v) {
    return (v | (v << 16)) & 0x07E0F81Fu;
}

ZDE_INLINE std::uint32_t Gather16(std::uint32_t t) {
    return (t | (t >> 16)) & 0xFFFF;
}

// The amount of an add or subtract as the operations take it: a 32-bit pixel, or
// R5G6B5 spread; from a pixel of the layout or from its channels.
template <class F> ZDE_INLINE std::uint32_t SumOperand(std::uint32_t s) {
    if constexpr (F::Is16)
        return Spread16(s);
    else
        return s;
}

template <class F> ZDE_INLINE std::uint32_t SumOperand(const Rgb& s) {
    if constexpr (F::Is16)
        return (static_cast<std::uint32_t>(s.c[0]) << 11) | (static_cast<std::uint32_t>(s.c[1]) << 21) |
               static_cast<std::uint32_t>(s.c[2]);
    else
        return Pack<F>(s);
}

// d + s per channel, the channel's maximum where the sum passes it; `s` a pixel of
// the layout (byte 3 zero) or its channels.
template <class F, Byte3 B = Byte3::Kept, class Amount>
ZDE_INLINE std::uint32_t AddSaturate(const Amount& s, std::uint32_t d) {
    const std::uint32_t xs = SumOperand<F>(s);
    if constexpr (F::Is16) {
        // A carry (bit 5, 16 or 27) fills its channel: c - (c >> 5) all of blue
        // and red and green but its lowest bit, which c >> 6 adds.
        std::uint32_t t = xs + Spread16(d);
        const std::uint32_t c = t & 0x08010020u;
        t = (t | (c - (c >> 5)) | (c >> 6)) & 0x07E0F81Fu;
        return Gather16(t);
    } else {
#if defined(__x86_64__) || defined(__i386__)
        return static_cast<std::uint32_t>(_mm_cvtsi128_si32(AddSaturateBytes<B>(
            _mm_cvtsi32_si128(static_cast<int>(xs)), _mm_cvtsi32_si128(static_cast<int>(d)))));
#else
        std::uint32_t rb = (xs & 0xFF00FFu) + (d & 0xFF00FFu);
        std::uint32_t g = (xs & 0xFF00u) + (d & 0xFF00u);
        const std::uint32_t crb = rb & 0x01000100u;
        const std::uint32_t cg = g & 0x00010000u;
        const std::uint32_t byte3 = B == Byte3::Kept ? (d & 0xFF000000u) : (crb & 0x01000000u);
        rb = (rb | (crb - (crb >> 8))) & 0xFF00FFu;
        g = (g | (cg - (cg >> 8))) & 0xFF00u;
        return rb | g | byte3;
#endif
    }
}

// d - s per channel, 0 where s is larger.
template <class F, Byte3 B = Byte3::Kept, class Amount>
ZDE_INLINE std::uint32_t SubtractSaturate(std::uint32_t d, const Amount& s) {
    const std::uint32_t xs = SumOperand<F>(s);
    if constexpr (F::Is16) {
        // A guard bit above each channel survives exactly when it did not
        // underflow. Blue's lies at bit 6 (its borrow passes the empty bit 5), so
        // that each guard keeps the six bits below it, red's taking the empty bit
        // 10 along.
        std::uint32_t t = (Spread16(d) | 0x08010040u) - xs;
        const std::uint32_t c = t & 0x08010040u;
        t &= c - (c >> 6);
        return Gather16(t);
    } else {
#if defined(__x86_64__) || defined(__i386__)
        return static_cast<std::uint32_t>(_mm_cvtsi128_si32(SubtractSaturateBytes<B>(
            _mm_cvtsi32_si128(static_cast<int>(d)), _mm_cvtsi32_si128(static_cast<int>(xs)))));
#else
        std::uint32_t rb = ((d & 0xFF00FFu) | 0x01000100u) - (xs & 0xFF00FFu);
        std::uint32_t g = ((d & 0xFF00u) | 0x00010000u) - (xs & 0xFF00u);
        const std::uint32_t crb = rb & 0x01000100u;
        const std::uint32_t cg = g & 0x00010000u;
        rb &= crb - (crb >> 8);
        g &= cg - (cg >> 8);
        return rb | g | (B == Byte3::Kept ? (d & 0xFF000000u) : 0);
#endif
    }
}

// ---- Channel arithmetic ----

// d + ((x - d) * w >> n), the shift flooring.
template <int N> ZDE_INLINE int Mix(int d, int x, int w) {
    return d + (((x - d) * w) >> N);
}

// The same for weights of up to 32 bits (four-factor products).
template <int N> ZDE_INLINE int MixWide(int d, int x, std::int64_t w) {
    return d + static_cast<int>((static_cast<std::int64_t>(x - d) * w) >> N);
}

// d + ((x - d) * w >> 8) for all three channels of a 32-bit pixel, w in 0..256;
// equal to (d * (256 - w) + x * w) >> 8 per channel, two channels per product.
ZDE_INLINE std::uint32_t MixPacked32(std::uint32_t d, std::uint32_t x, std::uint32_t w) {
    const std::uint32_t iw = 256 - w;
    const std::uint32_t rb = (((d & 0xFF00FFu) * iw + (x & 0xFF00FFu) * w) >> 8) & 0xFF00FFu;
    const std::uint32_t g = (((d & 0xFF00u) * iw + (x & 0xFF00u) * w) >> 8) & 0xFF00u;
    return rb | g;
}

// The same for all four bytes: a copy-mode alpha blend with white draw bright
// weighs the source unit's alpha byte into byte 3 as well.
ZDE_INLINE std::uint32_t MixBytes32(std::uint32_t d, std::uint32_t x, std::uint32_t w) {
    const std::uint32_t iw = 256 - w;
    const std::uint32_t rb = (((d & 0xFF00FFu) * iw + (x & 0xFF00FFu) * w) >> 8) & 0xFF00FFu;
    const std::uint32_t ag = (((d >> 8) & 0xFF00FFu) * iw + ((x >> 8) & 0xFF00FFu) * w) & 0xFF00FF00u;
    return rb | ag;
}

// What every cell starts from: the source colour X from S, inverted for mode 10
// and passed through the draw bright's product rows when it is not white.
template <class F, int Mode, bool White> ZDE_INLINE Rgb SourceX(const BlendParams& bp, Rgb s) {
    if constexpr (Mode == BlendInvert) {
        for (int i = 0; i < 3; ++i) s.c[i] = ((1 << F::Width[i]) - 1) - s.c[i];
    }
    if constexpr (!White) {
        for (int i = 0; i < 3; ++i) s.c[i] = bp.BrightRow[i][s.c[i]];
    }
    return s;
}

// One destination pixel: the new value of destination pixel `dest` met by the
// source colour `color` (in the destination layout). TableB selects the
// alpha-weighted cells (alpha `a`); Blend uses the threshold weight `t`.
template <class F, int Mode, bool Blend, bool White, bool TableB>
ZDE_INLINE std::uint32_t BlendPixel(const BlendParams& bp, std::uint32_t color, std::uint32_t dest, int a,
                                    int t) {
    constexpr bool k16 = F::Is16;
    const int p = bp.Param;
    const Rgb s = Unpack<F>(color);
    const Rgb x = SourceX<F, Mode, White>(bp, s);
    // Byte 3 of a 32-bit destination carries nothing: blends keep it, except the
    // copies with white draw bright, which store the source unit (weighed by its
    // alpha in table B).
    const std::uint32_t kept = k16 ? 0 : (dest & 0xFF000000u);

    if constexpr (Mode == BlendCopy && !TableB && !Blend) {
        // The source colour itself; a copy without draw bright keeps the source unit.
        if constexpr (White)
            return color;
        else
            return Pack<F>(x) | kept;
    } else if constexpr (Mode == BlendCopy && TableB && !Blend && !k16) {
        if constexpr (White)
            return MixBytes32(dest, color, static_cast<std::uint32_t>(a));
        else
            return MixPacked32(dest, Pack<F>(x), static_cast<std::uint32_t>(a)) | kept;
    } else if constexpr ((Mode == BlendAlpha || Mode == BlendInvert) && !TableB && !Blend && !k16) {
        return MixPacked32(dest, Pack<F>(x), static_cast<std::uint32_t>(p)) | kept;
    } else if constexpr (Mode == BlendAdd || Mode == BlendSubtract) {
        Rgb v;
        for (int i = 0; i < 3; ++i) {
            int sp;
            if constexpr (!TableB) {
                if constexpr (!Blend)
                    sp = bp.ProductRow[x.c[i]];
                else if constexpr (k16)
                    sp = bp.ProductRow[(x.c[i] * t) >> 8];
                else
                    sp = (x.c[i] * t * p) >> 16;
            } else if constexpr (!Blend) {
                if constexpr (k16) {
                    // The alpha weight comes before the draw bright here.
                    int z = (s.c[i] * a) >> 8;
                    if constexpr (!White) z = bp.BrightRow[i][z];
                    sp = bp.ProductRow[z];
                } else {
                    sp = (x.c[i] * a * p) >> 16;
                }
            } else {
                if constexpr (k16)
                    sp = bp.ProductRow[(x.c[i] * a * t) >> 16];
                else
                    sp = static_cast<int>((static_cast<std::int64_t>(x.c[i]) * t * a * p) >> 24);
            }
            v.c[i] = sp;
        }
        if constexpr (Mode == BlendAdd)
            return AddSaturate<F>(v, dest);
        else
            return SubtractSaturate<F>(dest, v);
    } else {
        const Rgb d = Unpack<F>(dest);
        Rgb r;
        for (int i = 0; i < 3; ++i) {
            const int w = F::Width[i];
            const int xi = x.c[i];
            const int di = d.c[i];
            int v;
            if constexpr (Mode == BlendCopy) {
                // Only the weighted cells reach here.
                if constexpr (!TableB)
                    v = Mix<8>(di, xi, t);
                else if constexpr (!Blend)
                    v = Mix<8>(di, xi, a);
                else
                    v = Mix<16>(di, xi, t * a);
            } else if constexpr (Mode == BlendMultiply) {
                if constexpr (!TableB && !Blend)
                    v = (xi * di) >> w;
                else if constexpr (!TableB)
                    v = (xi * di * t) >> (w + 8);
                else if constexpr (!Blend)
                    v = (xi * di * a) >> (w + 8);
                else
                    v = static_cast<int>(
                        (static_cast<std::uint32_t>(xi * di) * static_cast<std::uint32_t>(a * t)) >>
                        (w + 16));
            } else {
                // Modes 1 and 10 mean towards X; mode 11 towards Y = X * D.
                const int y = Mode == BlendMultiplyMean ? (xi * di) >> w : xi;
                if constexpr (!TableB && !Blend) {
                    if constexpr (k16)
                        v = di + bp.DifferenceRow[y - di];
                    else
                        v = Mix<8>(di, y, p);
                } else if constexpr (!TableB) {
                    v = Mix<16>(di, y, t * p);
                } else if constexpr (!Blend) {
                    if constexpr (k16 && Mode == BlendMultiplyMean && White) {
                        if (i == 1) {
                            // Green keeps five fraction bits of its product.
                            const int yf = (s.c[1] * di) >> 1;
                            v = ((((yf - 32 * di) * a * p + (32 * di) * 65536) >> 16) >> 5) & 63;
                        } else {
                            v = Mix<16>(di, y, p * a);
                        }
                    } else {
                        v = Mix<16>(di, y, p * a);
                    }
                } else {
                    v = MixWide<24>(di, y, static_cast<std::int64_t>(t) * p * a);
                }
            }
            r.c[i] = v;
        }
        return Pack<F>(r) | kept;
    }
}

// How a source unit is drawn: 0 skipped, 1 by the opaque cells (table A), 2 by
// the alpha-weighted cells (table B). AsOpaque draws every unit by table A (the
// plain blit's raw copy of alpha sources).
template <class Src, bool Trans, bool AsOpaque>
ZDE_INLINE int ClassifyUnit(const BlendParams& bp, typename Src::Unit u) {
    if constexpr (Src::HasAlpha && !AsOpaque) {
        if constexpr (Trans) {
            const int a = Src::Alpha(u);
            return a == 0 ? 0 : (a == 255 ? 1 : 2);
        } else {
            return 2;
        }
    } else if constexpr (Trans && !Src::HasAlpha) {
        return Src::Raw(u) == bp.Transparent ? 0 : 1;
    } else {
        return 1;
    }
}

// Draws one source unit into the destination pixel at dp by its class.
template <class Src, int Mode, bool Blend, bool White>
ZDE_INLINE void DrawUnit(const BlendParams& bp, int kind, typename Src::Unit u, std::uint8_t* dp, int t) {
    using F = typename Src::Format;
    using Pixel = typename F::Pixel;
    if (kind == 1) {
        StoreUnit<Pixel>(dp, static_cast<Pixel>(BlendPixel<F, Mode, Blend, White, false>(
                                 bp, Src::Color(bp, u), LoadUnit<Pixel>(dp), 255, t)));
    } else if constexpr (Src::HasAlpha) {
        if (kind != 2) return;
        StoreUnit<Pixel>(dp, static_cast<Pixel>(BlendPixel<F, Mode, Blend, White, true>(
                                 bp, Src::Color(bp, u), LoadUnit<Pixel>(dp), Src::Alpha(u), t)));
    }
}

// ---- Spans ----
// A span draws rows of destination pixels, left to right, each from as many
// consecutive source units (and, with a blend image, the blend-image bytes under
// them) by one cell of the blend tables. Every span has a plain per-pixel form, the reference,
// built from DrawUnit above, and vector forms for SSE2 and AVX2 that give the
// same bytes; the blits use the widest form the processor has.

// How a span classifies its units.
enum class SpanClasses : int {
    Test = 0,    // transparency on: skipped, table A or table B by each unit's value
    Opaque = 1,  // every unit by table A
    Blended = 2, // every unit by table B (alpha sources; others draw by table A)
};

// The source kinds, in the order of SourceOfKind.
enum SpanSource : int {
    SpanDirect16 = 0,
    SpanAlpha16 = 1,
    SpanPalette16 = 2,
    SpanDirect32 = 3,
    SpanAlpha32 = 4,
    SpanPalette32 = 5,
};

template <int Kind>
using SourceOfKind = std::conditional_t<
    Kind == SpanDirect16, DirectSource<Format16>,
    std::conditional_t<
        Kind == SpanAlpha16, AlphaSource<Format16>,
        std::conditional_t<Kind == SpanPalette16, PaletteSource<Format16>,
                           std::conditional_t<Kind == SpanDirect32, DirectSource<Format32>,
                                              std::conditional_t<Kind == SpanAlpha32, AlphaSource<Format32>,
                                                                 PaletteSource<Format32>>>>>>;

// The drawn blend modes in the order of a span cell's mode index.
constexpr int SpanModes[7] = {BlendCopy,     BlendAlpha,  BlendAdd,         BlendSubtract,
                              BlendMultiply, BlendInvert, BlendMultiplyMean};

struct SpanCell {
    int Source; // SpanSource
    int Mode;   // a drawn blend mode (not its index)
    bool Blend; // a blend image is given
    bool White; // the draw bright is white
    SpanClasses Classes;
};

constexpr int SpanCellCount = 6 * 7 * 2 * 2 * 3;

// The rows a span call draws: Height rows of Width pixels, each from the
// source units (and blend-image bytes) at the same offsets of their own rows.
struct SpanRows {
    std::uint8_t* Dest;
    std::ptrdiff_t DestPitch;
    const std::uint8_t* Source;
    std::ptrdiff_t SourcePitch;
    const std::uint8_t* Blend; // null without a blend image
    std::ptrdiff_t BlendPitch;
    int Width;
    int Height;
};

using SpanFunction = void (*)(const BlendParams& params, const SpanRows& rows);

// The instruction sets the spans are written for.
enum class SpanIsa { Scalar, Sse2, Avx2 };

// The span of a cell in a given form, or null when the processor lacks the
// instruction set (or the mode is not drawn).
SpanFunction GetSpan(SpanIsa isa, const SpanCell& cell);

// The form the blits (and the turned and zoomed draws) use: the widest the
// processor has, unless a test chose another with SetSpanIsa (which refuses one
// the processor lacks).
SpanIsa CurrentSpanIsa();
bool SetSpanIsa(SpanIsa isa);

// The span of a cell in the form the blits use (null for a mode not drawn).
SpanFunction CurrentSpan(const SpanCell& cell);

// The raw fill's rows (VaSoftImageFill.cpp) in the form the blits use, by stores alone: rows rows
// of bytes bytes, pitch apart, each byte i of a row taking byte i % 4 of the pattern as it lies in
// memory.
void FillRows(std::uint8_t* dest, std::ptrdiff_t pitch, std::size_t bytes, int rows, std::uint32_t pattern);

// The source kind of a colour type 0 or 1 store, or -1.
ZDE_INLINE int SpanSourceOf(const MEMIMG_STORE* store) {
    int base;
    if (store->ColorType == MemImgColorR5G6B5)
        base = SpanDirect16;
    else if (store->ColorType == MemImgColorX8R8G8B8)
        base = SpanDirect32;
    else
        return -1;
    if (store->PaletteFlag) return base + 2;
    if (store->AlphaFlag) return base + 1;
    return base;
}

// The number of a cell in the tables of the forms.
constexpr int SpanCellIndex(int source, int modeIndex, bool blend, bool white, SpanClasses classes) {
    return (((source * 7 + modeIndex) * 2 + (blend ? 1 : 0)) * 2 + (white ? 1 : 0)) * 3 +
           static_cast<int>(classes);
}

// The cells of one source kind: SpanCellIndex numbers them from Source *
// SpanSourceCellCount on.
constexpr int SpanSourceCellCount = SpanCellCount / 6;

template <template <class, int, bool, bool, SpanClasses> class Form, std::size_t I>
constexpr auto SpanTableEntry() {
    constexpr int classes = static_cast<int>(I % 3);
    constexpr bool white = (I / 3) % 2 != 0;
    constexpr bool blend = (I / 6) % 2 != 0;
    constexpr int mode = SpanModes[(I / 12) % 7];
    using Src = SourceOfKind<static_cast<int>(I / SpanSourceCellCount)>;
    // Sources without alpha draw every unit by table A outside transparency.
    constexpr SpanClasses c =
        !Src::HasAlpha && classes == 2 ? SpanClasses::Opaque : static_cast<SpanClasses>(classes);
    return &Form<Src, mode, blend, white, c>::Run;
}

template <template <class, int, bool, bool, SpanClasses> class Form, std::size_t First, std::size_t... I>
constexpr auto MakeSpanTable(std::index_sequence<I...>) {
    return std::array<decltype(SpanTableEntry<Form, 0>()), sizeof...(I)>{
        SpanTableEntry<Form, First + I>()...};
}

// A table of the cells of one source kind in one form: Form<Src, Mode, Blend,
// White, Classes>::Run, in the order of SpanCellIndex.
template <template <class, int, bool, bool, SpanClasses> class Form, int Source>
constexpr auto MakeSourceSpanTable() {
    return MakeSpanTable<Form, static_cast<std::size_t>(Source) * SpanSourceCellCount>(
        std::make_index_sequence<SpanSourceCellCount>{});
}

// The per-pixel form of a cell's span, the reference the vector forms are held
// to: one unit after another through ClassifyUnit and DrawUnit.
template <class Src, int Mode, bool Blend, bool White, SpanClasses Classes> struct ReferenceForm {
    static void Run(const BlendParams& bp, const SpanRows& rows) {
        using Unit = typename Src::Unit;
        using Pixel = typename Src::Format::Pixel;
        for (int row = 0; row < rows.Height; ++row) {
            const std::uint8_t* source = rows.Source + row * rows.SourcePitch;
            std::uint8_t* dest = rows.Dest + row * rows.DestPitch;
            const std::uint8_t* blend = Blend ? rows.Blend + row * rows.BlendPitch : nullptr;
            for (int i = 0; i < rows.Width; ++i) {
                const Unit u = LoadUnit<Unit>(source + i * sizeof(Unit));
                int t = 0;
                if constexpr (Blend) t = bp.Threshold[blend[i]];
                int kind = 1;
                if constexpr (Classes == SpanClasses::Test)
                    kind = ClassifyUnit<Src, true, false>(bp, u);
                else if constexpr (Classes == SpanClasses::Blended && Src::HasAlpha)
                    kind = 2;
                DrawUnit<Src, Mode, Blend, White>(bp, kind, u, dest + i * sizeof(Pixel), t);
            }
        }
    }
};

// ---- Texel runs: the pixels of turned and zoomed draws ----
// The rotated blit and the triangle draw a run of destination pixels from texels
// stepped through the source: pixel i shows the texel at (U + i Du, V + i Dv) in
// Fixed14_18, and every one of those lies inside the source (the coordinates do
// not wrap along the run). The cells are the spans', drawn by the rules of these
// kernels: byte 3 of a 32-bit destination stays in every alpha-weighted copy, add
// writes red's carry there and subtract clears it, and multiply draws alpha 0 by
// its alpha rule. The kernels' own per-pixel loop is the reference; the vector
// forms gather the texels (and blend-image bytes) of the run and blend them as the
// spans do.
struct TexelRun {
    std::uint8_t* Dest;
    const std::uint8_t* Source;
    std::ptrdiff_t SourcePitch;
    const std::uint8_t* Blend; // null without a blend image
    std::ptrdiff_t BlendPitch;
    std::uint32_t U, V, Du, Dv;
    int Width;
};

using TexelRunFunction = void (*)(const BlendParams& params, const TexelRun& run);

// The texel run of a cell in a vector form, or null for the scalar form (the
// kernels' per-pixel loop), a mode not drawn or a form the processor lacks.
TexelRunFunction GetTexelRun(SpanIsa isa, const SpanCell& cell);

// The texel run of a cell in the form the blits use (CurrentSpanIsa), or null.
TexelRunFunction CurrentTexelRun(const SpanCell& cell);

// The forms of the cells of one source kind: SpanSourceCellCount spans or texel
// runs, in the order of SpanCellIndex (null where the build has none). Each is
// compiled in a file of its own (VaSoftImageSpanScalar16.cpp,
// VaSoftImageSpanAvx2Alpha32.cpp, VaSoftImageSpanAvx2Alpha32Runs.cpp and the
// like), so that they build side by side.
const SpanFunction* SpanFormsScalarDirect16();
const SpanFunction* SpanFormsScalarAlpha16();
const SpanFunction* SpanFormsScalarPalette16();
const SpanFunction* SpanFormsScalarDirect32();
const SpanFunction* SpanFormsScalarAlpha32();
const SpanFunction* SpanFormsScalarPalette32();
const SpanFunction* SpanFormsSse2Direct16();
const SpanFunction* SpanFormsSse2Alpha16();
const SpanFunction* SpanFormsSse2Palette16();
const SpanFunction* SpanFormsSse2Direct32();
const SpanFunction* SpanFormsSse2Alpha32();
const SpanFunction* SpanFormsSse2Palette32();
const SpanFunction* SpanFormsAvx2Direct16();
const SpanFunction* SpanFormsAvx2Alpha16();
const SpanFunction* SpanFormsAvx2Palette16();
const SpanFunction* SpanFormsAvx2Direct32();
const SpanFunction* SpanFormsAvx2Alpha32();
const SpanFunction* SpanFormsAvx2Palette32();
const TexelRunFunction* TexelRunFormsSse2Direct16();
const TexelRunFunction* TexelRunFormsSse2Alpha16();
const TexelRunFunction* TexelRunFormsSse2Palette16();
const TexelRunFunction* TexelRunFormsSse2Direct32();
const TexelRunFunction* TexelRunFormsSse2Alpha32();
const TexelRunFunction* TexelRunFormsSse2Palette32();
const TexelRunFunction* TexelRunFormsAvx2Direct16();
const TexelRunFunction* TexelRunFormsAvx2Alpha16();
const TexelRunFunction* TexelRunFormsAvx2Palette16();
const TexelRunFunction* TexelRunFormsAvx2Direct32();
const TexelRunFunction* TexelRunFormsAvx2Alpha32();
const TexelRunFunction* TexelRunFormsAvx2Palette32();

// ---- Turning per-call decisions into template arguments ----

template <int V> using IntC = std::integral_constant<int, V>;

template <class Fn> ZDE_INLINE void WithFlag(bool flag, Fn&& fn) {
    if (flag)
        fn(std::true_type{});
    else
        fn(std::false_type{});
}

// Calls fn with the blend mode as a constant; other modes call nothing.
template <class Fn> ZDE_INLINE void WithBlendMode(int mode, Fn&& fn) {
    switch (mode) {
    case BlendCopy:
        fn(IntC<BlendCopy>{});
        break;
    case BlendAlpha:
        fn(IntC<BlendAlpha>{});
        break;
    case BlendAdd:
        fn(IntC<BlendAdd>{});
        break;
    case BlendSubtract:
        fn(IntC<BlendSubtract>{});
        break;
    case BlendMultiply:
        fn(IntC<BlendMultiply>{});
        break;
    case BlendInvert:
        fn(IntC<BlendInvert>{});
        break;
    case BlendMultiplyMean:
        fn(IntC<BlendMultiplyMean>{});
        break;
    default:
        break;
    }
}

// Calls fn with the source kind of a colour type 0 or 1 store.
template <class Fn> ZDE_INLINE void WithSourceKind(const MEMIMG_STORE* store, Fn&& fn) {
    if (store->ColorType == MemImgColorR5G6B5) {
        if (store->PaletteFlag)
            fn(std::type_identity<PaletteSource<Format16>>{});
        else if (store->AlphaFlag)
            fn(std::type_identity<AlphaSource<Format16>>{});
        else
            fn(std::type_identity<DirectSource<Format16>>{});
    } else if (store->ColorType == MemImgColorX8R8G8B8) {
        if (store->PaletteFlag)
            fn(std::type_identity<PaletteSource<Format32>>{});
        else if (store->AlphaFlag)
            fn(std::type_identity<AlphaSource<Format32>>{});
        else
            fn(std::type_identity<DirectSource<Format32>>{});
    }
}

// ---- Shared prologue pieces ----

// Bytes per pixel unit of a store: 1 for palette images, 2 for 16-bit, 4 for
// 16-bit with alpha and for 32-bit; 1 and 2 for the single-channel types.
int StoreUnitBytes(const MEMIMG_STORE* store);

// The per-call values of the drawing state for a source store; the blend mode
// comes back through `mode` after the substitutions of the drawing state (mode 1
// at 255 draws as mode 0). Returns false when nothing is to be drawn (modes 1, 2
// and 3 at parameter 0, or a mode the kernels do not draw).
bool PrepareBlend(const MEMIMG_STORE* source, BlendParams* params, int* mode, bool* white);

// Works out the span calls of the plain blit's run-table path from the store's
// run table (valid, of the whole store) into RunSpans, once per load; leaves
// RunSpans null when memory runs out.
void BuildRunSpans(MEMIMG_STORE* store);

// The draw area, clamped into the destination record.
ZDE_INLINE RECT EffectiveDrawArea(const MEMIMG* dest) {
    // The graphics core keeps the draw area inside the destination; holding it
    // there here as well keeps a stale area from writing outside the image.
    RECT area = MemImgDrawState.DrawArea;
    const RECT bounds{0, 0, dest->Width, dest->Height};
    ClampRectInto(&area, &bounds);
    return area;
}

// True when source and destination can meet at all: both set up, equal colour
// types 0 or 1, a destination without palette and alpha, and a usable blend
// image (set up, single-channel 8-bit, covering the source) when one is given.
ZDE_INLINE bool CanDraw(const MEMIMG* dest, const MEMIMG* source, const MEMIMG* blendImage) {
    if (!MemImgIsValid(dest) || !MemImgIsValid(source)) return false;
    const MEMIMG_STORE* ds = dest->Store;
    const MEMIMG_STORE* ss = source->Store;
    if (ds->ColorType != ss->ColorType || ds->PaletteFlag || ds->AlphaFlag) return false;
    if (ss->ColorType != MemImgColorR5G6B5 && ss->ColorType != MemImgColorX8R8G8B8) return false;
    if (blendImage != nullptr) {
        if (!MemImgIsValid(blendImage) || blendImage->Store->ColorType != MemImgColorGray8) return false;
        if (blendImage->Width < source->Width || blendImage->Height < source->Height) return false;
    }
    return true;
}

} // namespace VaVor::MemImgKernel
