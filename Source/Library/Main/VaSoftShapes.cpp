// The shape kernels' shared set-up (the per-call terms, the choice of span
// loops, the preparation of flat colours), the filled box and the lines.
#include "VaSoftShapes.h"
#include "VaSoftShapesPixel.h"
#include "Windows/VaWindow.h"

#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace VaVor {

namespace MemImgShapes {

namespace {

// Prepares and draws flat-coloured boxes and lines, and sets up textured shapes. For flat colours,
// PrepareFlat turns the drawing state and a colour into FlatTerms and an effective mode; the box
// then takes a span loop from ChooseFlatSpan and runs it on each clipped row, while a line is
// clipped by MemImgClipLine and painted pixel by pixel in WalkLine. For textures, PrepareTexelJob
// gathers the source's terms and picks the span functions. Both paths read MemImgDrawState and
// MemImgBlendTables, so the tables must be built beforehand.
int ClampParam(int p) {
    return p < 0 ? 0 : (p > 255 ? 255 : p);
}

// Gives ChooseFlatSpan an ordinary function to take the address of, one for each pair of pixel
// format and mode.
template <class F, int Mode> void FlatSpanLoop(const FlatTerms& ft, std::uint8_t* dp, int n) {
    FlatSpan<F, Mode>(ft, dp, n);
}

// Bresenham's walk from (x, y) over max(|dx|, |dy|) pixels, the error starting at
// half the major length. The excluded end may lie one step outside the draw
// area, and so can the last pixels of the walk: those are passed over.
template <class F, int Mode>
void WalkLine(const FlatTerms& ft, std::uint8_t* pixels, std::ptrdiff_t pitch, const RECT& area, int x, int y,
              int dx, int dy) {
    using Pixel = typename F::Pixel;
    const int sx = dx < 0 ? -1 : 1;
    const int sy = dy < 0 ? -1 : 1;
    const int adx = std::abs(dx);
    const int ady = std::abs(dy);
    const unsigned areaWidth = static_cast<unsigned>(area.right - area.left);
    const unsigned areaHeight = static_cast<unsigned>(area.bottom - area.top);
    // The walk moves a pixel pointer along with the position.
    const std::ptrdiff_t stepX = sx * static_cast<std::ptrdiff_t>(sizeof(Pixel));
    const std::ptrdiff_t stepY = sy * pitch;
    std::uint8_t* p = pixels + static_cast<std::ptrdiff_t>(y) * pitch +
                      static_cast<std::ptrdiff_t>(x) * static_cast<std::ptrdiff_t>(sizeof(Pixel));
    auto paint = [&]() {
        // A position left of or above the area gives a negative difference, which becomes a huge
        // unsigned value, so one comparison per axis covers both bounds.
        if (static_cast<unsigned>(x - area.left) >= areaWidth ||
            static_cast<unsigned>(y - area.top) >= areaHeight)
            return;
        StoreUnit<Pixel>(p, static_cast<Pixel>(ShadeFlat<F, Mode>(ft, LoadUnit<Pixel>(p))));
    };
    // With dx = 5 and dy = 2 the error starts at 2 and the painted rows are 0, 0, 1, 1, 2; the end
    // (5, 2) itself is not painted. When both lengths are zero the loop does not run at all.
    if (adx >= ady) {
        int e = adx / 2;
        for (int k = 0; k < adx; ++k) {
            paint();
            x += sx;
            p += stepX;
            e += ady;
            // One subtraction is enough: e was below adx and grew by ady, which is at most adx
            // here.
            if (e >= adx) {
                y += sy;
                p += stepY;
                e -= adx;
            }
        }
    } else {
        int e = ady / 2;
        for (int k = 0; k < ady; ++k) {
            paint();
            y += sy;
            p += stepY;
            e += adx;
            if (e >= ady) {
                x += sx;
                p += stepX;
                e -= ady;
            }
        }
    }
}

} // namespace

int TruncateFloat(float value) {
    return TruncateDoubleToInt(static_cast<double>(value));
}

// Reduces the mode to the one that has to be drawn, or -1 when the call would change nothing or
// the mode is unknown. The parameter must already be clamped to 0..255, since the shortcuts test
// for exactly 0 and 255.
int TexturedMode(int mode, int param, bool paletteSource) {
    switch (mode) {
    case BlendCopy:
    case BlendMultiply:
    case BlendInvert:
    case BlendMultiplyMean:
        return mode;
    case BlendAlpha:
        // Full alpha is drawn as a plain copy, so callers must go on with the returned mode and
        // not the one in the drawing state.
        return param == 0 ? -1 : (param == 255 ? BlendCopy : BlendAlpha);
    case BlendAdd:
        return param == 0 ? -1 : BlendAdd;
    case BlendSubtract:
        // A palette source still subtracts an amount of zero.
        return param == 0 && !paletteSource ? -1 : BlendSubtract;
    default:
        return -1;
    }
}

// Byte 3 of the brightness colour is ignored.
bool BrightIsWhite() {
    return (MemImgDrawState.DrawBright & 0xFFFFFFu) == 0xFFFFFFu;
}

// Fills the terms without judging the mode, which is left to TexturedMode. The source may be null;
// the palette is then null and the transparent colour 0.
BlendParams DrawTerms(const MEMIMG_STORE* source) {
    const MEMIMG_DRAWSTATE& state = MemImgDrawState;
    const int p = ClampParam(state.BlendParam);
    const std::uint32_t bright = state.DrawBright;
    BlendParams bp;
    bp.Param = p;
    bp.ProductRow = MemImgBlendTables.Product[p];
    // Points at the middle of the row so that a signed difference from -255 to 255 can index it
    // directly: with p = 128, entry -100 is -50.
    bp.DifferenceRow = MemImgBlendTables.Difference[p] + 255;
    bp.BrightRow[0] = MemImgBlendTables.Product[(bright >> 16) & 0xFF];
    bp.BrightRow[1] = MemImgBlendTables.Product[(bright >> 8) & 0xFF];
    bp.BrightRow[2] = MemImgBlendTables.Product[bright & 0xFF];
    bp.Threshold = state.ThresholdTable;
    bp.Palette = source != nullptr ? source->Palette : nullptr;
    bp.Transparent = source != nullptr ? source->TransparentColor : 0;
    return bp;
}

TexelSpanFn ChooseTexelSpan(const MEMIMG_STORE* source, int mode, bool blend, bool white, bool trans) {
    using namespace MemImgKernel;
    TexelSpanFn chosen = nullptr;
    // A palette source without a palette has no colours to look up, so it gets no span and
    // PrepareTexelJob reports failure.
    if (source->PaletteFlag && source->Palette == nullptr) return nullptr;
    WithSourceKind(source, [&](auto kind) {
        chosen = TexelSpanOf<typename decltype(kind)::type>(mode, blend, white, trans);
    });
    return chosen;
}

// Returns false when there is nothing to draw or no span fits. By then the job has already been
// reset and partly filled, so it must not be used after a false return.
bool PrepareTexelJob(const MEMIMG* source, const MEMIMG* blendImage, bool trans, TexelJob* job,
                     TexelSpanFn* span) {
    using namespace MemImgKernel;
    const MEMIMG_STORE* ss = source->Store;
    *job = TexelJob{};
    job->Params = DrawTerms(ss);
    const int mode = TexturedMode(MemImgDrawState.BlendMode, job->Params.Param, ss->PaletteFlag == 1);
    if (mode < 0) return false;
    const bool blend = blendImage != nullptr, white = BrightIsWhite();
    *span = ChooseTexelSpan(ss, mode, blend, white, trans);
    if (*span == nullptr) return false;
    const std::uint32_t w = static_cast<std::uint32_t>(source->Width);
    const std::uint32_t h = static_cast<std::uint32_t>(source->Height);
    job->Source = source->Pixels;
    job->SourcePitch = ss->Pitch;
    // Texture coordinates carry 18 fraction bits, the same shift the vector gather undoes to find
    // a column or row. A width of 640 ends at 640 << 18 = 167772160; 14 bits remain for the whole
    // part.
    job->UEnd = w << 18;
    job->VEnd = h << 18;
    if (blend) {
        job->Blend = blendImage->Pixels;
        job->BlendPitch = blendImage->Store->Pitch;
    }
    // The vector forms gather texels by 32-bit offsets from the source's first.
    const std::int64_t pitch = ss->Pitch < 0 ? -std::int64_t{ss->Pitch} : std::int64_t{ss->Pitch};
    // Bounds the byte distance from the first texel, with one row to spare, in 64 bits so that the
    // bound itself cannot overflow. A 1024 x 1024 source of 4-byte units with pitch 4096 gives
    // 1025 * 4096 + 4096 = 4202496.
    const std::int64_t reach = (std::int64_t{h} + 1) * pitch + std::int64_t{w} * StoreUnitBytes(ss);
    const int kind = SpanSourceOf(ss);
    const bool alphaSource = kind == SpanAlpha16 || kind == SpanAlpha32;
    const SpanClasses classes =
        trans ? SpanClasses::Test : (alphaSource ? SpanClasses::Blended : SpanClasses::Opaque);
    // A source beyond 32-bit offsets keeps the Run of the freshly reset job; the call still
    // succeeds, because the span was chosen separately above.
    if (kind >= 0 && reach <= INT32_MAX)
        job->Run = CurrentTexelRun(SpanCell{kind, mode, blend, white, classes});
    return true;
}

namespace {

// Modes 1 and 10 into 32-bit images move every pixel of a flat span toward one
// target by one weight w: per byte (d * (256 - w) + x * w) >> 8, byte 3 kept.
// Written for whole vectors of 16-bit lanes, which hold each sum exactly; the
// same bytes as the plain form.
void MixSpanScalar(const FlatTerms& ft, std::uint8_t* dp, int n) {
    // The low two bits of the index select the channel, so dp must point at the first byte of a
    // pixel. With p = 64, a byte of 100 and a target of 200 give (100 * 192 + 12800) >> 8 = 125;
    // byte 3 has weight 256 and nothing added, so it comes back unchanged.
    for (int i = 0; i < n * 4; ++i)
        dp[i] = static_cast<std::uint8_t>((dp[i] * ft.LaneKeep[i & 3] + ft.LaneAdd[i & 3]) >> 8);
}

#if defined(__x86_64__) || defined(__i386__)
void MixSpanSse2(const FlatTerms& ft, std::uint8_t* dp, int n) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i keep = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ft.LaneKeep));
    const __m128i add = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ft.LaneAdd));
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dp + i * 4));
        // The low 16 bits of the product are the whole product, and the sum is at most 255 * 256 =
        // 65280, so nothing wraps. After the shift each lane is at most 255 and the saturating
        // pack leaves it as it is.
        const __m128i lo =
            _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(d, zero), keep), add), 8);
        const __m128i hi =
            _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(d, zero), keep), add), 8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dp + i * 4), _mm_packus_epi16(lo, hi));
    }
    // The remaining 0 to 3 pixels start on a pixel boundary, so the scalar loop's channel index
    // still lines up.
    MixSpanScalar(ft, dp + i * 4, n - i);
}

// Compiled for AVX2 whatever the build's baseline, so callers must check the processor first, as
// ChooseMixSpan and FlatMixSpan32With do.
__attribute__((target("avx2"))) void MixSpanAvx2(const FlatTerms& ft, std::uint8_t* dp, int n) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i keep = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ft.LaneKeep));
    const __m256i add = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ft.LaneAdd));
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        // Unpacking and packing work within each 128-bit half alike, so the lanes line up.
        const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dp + i * 4));
        const __m256i lo = _mm256_srli_epi16(
            _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(d, zero), keep), add), 8);
        const __m256i hi = _mm256_srli_epi16(
            _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(d, zero), keep), add), 8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dp + i * 4), _mm256_packus_epi16(lo, hi));
    }
    // The rest here too: this function's code is all VEX-encoded, so the
    // processor never switches between the two forms of vector state.
    if (i + 4 <= n) {
        const __m128i z = _mm_setzero_si128();
        // The weights repeat every four lanes, so the lower half of the wide vector serves two
        // pixels just as the full vector serves four.
        const __m128i k = _mm256_castsi256_si128(keep);
        const __m128i a = _mm256_castsi256_si128(add);
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dp + i * 4));
        const __m128i lo = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(d, z), k), a), 8);
        const __m128i hi = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(d, z), k), a), 8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dp + i * 4), _mm_packus_epi16(lo, hi));
        i += 4;
    }
    for (int j = i * 4; j < n * 4; ++j)
        dp[j] = static_cast<std::uint8_t>((dp[j] * ft.LaneKeep[j & 3] + ft.LaneAdd[j & 3]) >> 8);
}
#endif

using MixSpanFn = void (*)(const FlatTerms&, std::uint8_t*, int);

MixSpanFn ChooseMixSpan() {
#if defined(__x86_64__) || defined(__i386__)
    return __builtin_cpu_supports("avx2") ? MixSpanAvx2 : MixSpanSse2;
#else
    return MixSpanScalar;
#endif
}

// The static is initialised once, even when several threads arrive together, so later calls go
// straight through the stored pointer.
void FlatMixSpan32(const FlatTerms& ft, std::uint8_t* dp, int n) {
    // Chosen on first use.
    static const MixSpanFn chosen = ChooseMixSpan();
    chosen(ft, dp, n);
}

} // namespace

// Runs one particular form of the mixing span instead of the automatically chosen one. A false
// return means that this build or processor lacks the form, and the pixels are left untouched.
bool FlatMixSpan32With(int isa, const FlatTerms& ft, std::uint8_t* dp, int n) {
    switch (isa) {
    case 0:
        MixSpanScalar(ft, dp, n);
        return true;
#if defined(__x86_64__) || defined(__i386__)
    case 1:
        MixSpanSse2(ft, dp, n);
        return true;
    case 2:
        if (!__builtin_cpu_supports("avx2")) return false;
        MixSpanAvx2(ft, dp, n);
        return true;
#endif
    default:
        return false;
    }
}

// Expects the mode returned by PrepareFlat for the same colour type, because the mixing spans read
// lane weights that are filled only for BlendAlpha and BlendInvert. The result stays null if no
// loop is picked.
FlatSpanFn ChooseFlatSpan(int colorType, int mode) {
    // Spans long enough for vectors take the vector forms.
    if (colorType == MemImgColorX8R8G8B8 && (mode == BlendAlpha || mode == BlendInvert))
        return &FlatMixSpan32;
    FlatSpanFn chosen = nullptr;
    WithFlatKind(colorType, mode,
                 [&](auto format, auto m) { chosen = &FlatSpanLoop<decltype(format), decltype(m)::value>; });
    return chosen;
}

// Returns the effective mode, or -1 with the terms untouched when the colour type is unsupported
// or nothing would be drawn. The colour is split into channels, dimmed by the brightness, and then
// stored in the forms that the different modes need.
int PrepareFlat(int colorType, std::uint32_t color, FlatBright brightKind, FlatTerms* terms) {
    if (colorType != MemImgColorR5G6B5 && colorType != MemImgColorX8R8G8B8) return -1;
    const MEMIMG_DRAWSTATE& state = MemImgDrawState;
    const int p = ClampParam(state.BlendParam);
    const int mode = TexturedMode(state.BlendMode, p, false);
    if (mode < 0) return -1;

    const bool k16 = colorType == MemImgColorR5G6B5;
    // A 16-bit colour lives in the low 16 bits.
    if (k16) color &= 0xFFFFu;
    const std::uint32_t bright = state.DrawBright;
    const int brightByte[3] = {static_cast<int>((bright >> 16) & 0xFF),
                               static_cast<int>((bright >> 8) & 0xFF), static_cast<int>(bright & 0xFF)};
    Rgb c = k16 ? Unpack<Format16>(color) : Unpack<Format32>(color);
    const int width[3] = {k16 ? 5 : 8, k16 ? 6 : 8, k16 ? 5 : 8};
    if (brightKind == FlatBright::Table) {
        // The table divides by 255, so a brightness of 255 keeps a channel exactly.
        for (int i = 0; i < 3; ++i) c.c[i] = MemImgBlendTables.Product[brightByte[i]][c.c[i]];
    } else if ((bright & 0xFFFFFFu) != 0xFFFFFFu) {
        // The shift divides by 256 and would turn 200 at brightness 255 into 199, which is why
        // pure white skips this step.
        for (int i = 0; i < 3; ++i) c.c[i] = (c.c[i] * brightByte[i]) >> 8;
    }
    Rgb amount;
    for (int i = 0; i < 3; ++i) {
        // Inversion is taken within the channel's own width: a 5-bit 10 becomes 21 and a 6-bit 10
        // becomes 53.
        terms->Inverted.c[i] = ((1 << width[i]) - 1) - c.c[i];
        amount.c[i] = MemImgBlendTables.Product[p][c.c[i]];
    }
    terms->C = c;
    // Byte 3 of a 32-bit colour is carried over as given, untouched by the brightness.
    terms->Color = k16 ? Pack<Format16>(c) : (color & 0xFF000000u) | Pack<Format32>(c);
    terms->Amount = k16 ? Pack<Format16>(amount) : Pack<Format32>(amount);
    terms->Param = p;
    terms->DifferenceRow = MemImgBlendTables.Difference[p] + 255;
    // The lane weights serve only the 32-bit mixing spans of modes 1 and 10.
    if (mode != BlendAlpha && mode != BlendInvert) return mode;
    const std::uint32_t target = mode == BlendInvert ? Pack<Format32>(terms->Inverted) : terms->Color;
    // Repeating the four channel weights lets a vector load from the start of the arrays and the
    // scalar loop's index see the same weight for each channel.
    for (int j = 0; j < 32; ++j) {
        const int c = j & 3;
        terms->LaneKeep[j] = static_cast<std::uint16_t>(c == 3 ? 256 : 256 - p);
        // The largest value is 255 * 255 = 65025, which fits the 16-bit lane. Precomputing it
        // leaves one multiplication per byte in the spans.
        terms->LaneAdd[j] = static_cast<std::uint16_t>(
            c == 3 ? 0 : ((target >> (8 * c)) & 0xFF) * static_cast<std::uint32_t>(p));
    }
    return mode;
}

} // namespace MemImgShapes

using namespace MemImgShapes;

// Fills the rectangle, or the whole image when rect is null. Corners may come in either order; the
// right and bottom edges are excluded. Palette and alpha images are left alone.
void MemImgPaintFilledBox(MEMIMG* dest, const RECT* rect, std::uint32_t color) {
    if (!MemImgIsValid(dest)) return;
    const MEMIMG_STORE* ds = dest->Store;
    if (ds->PaletteFlag == 1 || ds->AlphaFlag == 1) return;

    RECT box{0, 0, dest->Width, dest->Height};
    if (rect != nullptr) {
        box.left = rect->left < rect->right ? rect->left : rect->right;
        box.right = rect->left < rect->right ? rect->right : rect->left;
        box.top = rect->top < rect->bottom ? rect->top : rect->bottom;
        box.bottom = rect->top < rect->bottom ? rect->bottom : rect->top;
    }
    const RECT area = MemImgKernel::EffectiveDrawArea(dest);
    ClampRectInto(&box, &area);
    const int width = box.right - box.left;
    const int height = box.bottom - box.top;
    if (width <= 0 || height <= 0) return;

    FlatTerms ft;
    const int mode = PrepareFlat(ds->ColorType, color, FlatBright::Shift, &ft);
    if (mode < 0) return;
    const FlatSpanFn span = ChooseFlatSpan(ds->ColorType, mode);
    if (span == nullptr) return;
    // Marked only after every early return, so an image that receives no pixels is not reported as
    // written.
    MemImgMarkWritten(dest);
    const int unit = ds->ColorType == MemImgColorR5G6B5 ? 2 : 4;
    std::uint8_t* row = dest->Pixels + static_cast<std::ptrdiff_t>(box.top) * ds->Pitch +
                        static_cast<std::ptrdiff_t>(box.left) * unit;
    for (int y = 0; y < height; ++y, row += ds->Pitch) span(ft, row, width);
}

// Clips a line whose start is painted and whose end is not. The start therefore ends up inside the
// area, while the end may lie one step outside it. False means there is nothing to walk.
bool MemImgClipLine(const RECT& area, int* x1p, int* y1p, int* x2p, int* y2p) {
    int x1 = *x1p, y1 = *y1p, x2 = *x2p, y2 = *y2p;
    const int left = area.left, top = area.top, right = area.right, bottom = area.bottom;

    const int minX = x1 < x2 ? x1 : x2, maxX = x1 < x2 ? x2 : x1;
    const int minY = y1 < y2 ? y1 : y2, maxY = y1 < y2 ? y2 : y1;
    // Rejects lines entirely on one side of the area; right and bottom are already outside.
    if (minY >= bottom || minX >= right || maxY < top || maxX < left) return false;

    // The line's two equations; every clipped coordinate comes from them.
    const double fx1 = x1, fy1 = y1, fx2 = x2, fy2 = y2;
    // The zero slopes only avoid a division by zero. A horizontal line that passed the test above
    // has its y in range and needs no xAt, and a vertical one likewise needs no yAt.
    const double kx = y1 == y2 ? 0.0 : (fx2 - fx1) / (fy2 - fy1);
    const double ky = x1 == x2 ? 0.0 : (fy2 - fy1) / (fx2 - fx1);
    const double bx = fx1 - fy1 * kx;
    const double by = fy1 - fx1 * ky;
    auto xAt = [&](int y) { return TruncateDoubleToInt(static_cast<double>(y) * kx + bx); };
    auto yAt = [&](int x) { return TruncateDoubleToInt(static_cast<double>(x) * ky + by); };

    if (x1 < left) {
        x1 = left;
        y1 = yAt(left);
    } else if (x1 >= right) {
        x1 = right - 1;
        y1 = yAt(right - 1);
    }
    if (x2 < left) {
        // Stopping one step past the edge keeps the edge pixel painted. In an area of 0 to 100, a
        // line from (50, 10) to (-50, 60) gets the end (-1, 35), and the walk still covers x = 50
        // down to 0.
        x2 = left - 1;
        y2 = yAt(left - 1);
    } else if (x2 >= right) {
        x2 = right;
        y2 = yAt(right);
    }
    // These tests see the y values that the horizontal clipping may have just recomputed, so the x
    // tests have to come first.
    if (y1 < top) {
        y1 = top;
        x1 = xAt(top);
    } else if (y1 >= bottom) {
        y1 = bottom - 1;
        x1 = xAt(bottom - 1);
    }
    if (y2 < top) {
        y2 = top - 1;
        x2 = xAt(top - 1);
    } else if (y2 >= bottom) {
        y2 = bottom;
        x2 = xAt(bottom);
    }
    // Recomputing x from a clipped y can move it out of range again, so both ends are forced back
    // into their limits, the end point keeping its extra step.
    x1 = x1 < left ? left : (x1 > right - 1 ? right - 1 : x1);
    y1 = y1 < top ? top : (y1 > bottom - 1 ? bottom - 1 : y1);
    x2 = x2 < left ? left - 1 : (x2 >= right ? right : x2);
    y2 = y2 < top ? top - 1 : (y2 >= bottom ? bottom : y2);
    *x1p = x1, *y1p = y1, *x2p = x2, *y2p = y2;
    // Equal ends would give a walk of no pixels. The clipped coordinates have been written back
    // even when this is false.
    return x1 != x2 || y1 != y2;
}

// Paints from the first point up to but not including the second, so a line of zero length draws
// nothing.
void MemImgPaintLine(MEMIMG* dest, int x1, int y1, int x2, int y2, std::uint32_t color) {
    if (!MemImgIsValid(dest)) return;
    const MEMIMG_STORE* ds = dest->Store;
    // Palette images hold one byte per pixel: a colour-type pixel would run past the rows.
    if (ds->PaletteFlag == 1) return;
    const RECT area = MemImgKernel::EffectiveDrawArea(dest);
    if (!MemImgClipLine(area, &x1, &y1, &x2, &y2)) return;
    // Taken from the clipped ends, so the walk follows the slope between those rounded points.
    const int dx = x2 - x1;
    const int dy = y2 - y1;
    FlatTerms ft;
    const int mode = PrepareFlat(ds->ColorType, color, FlatBright::Shift, &ft);
    if (mode < 0) return;
    MemImgMarkWritten(dest);
    // Turns the runtime format and mode into template arguments once per line, keeping that choice
    // out of the pixel loop.
    WithFlatKind(ds->ColorType, mode, [&](auto format, auto m) {
        WalkLine<decltype(format), decltype(m)::value>(ft, dest->Pixels, ds->Pitch, area, x1, y1, dx, dy);
    });
}

// Draws the lines in order, each clipped and prepared on its own. Since ends are excluded, two
// lines joined end to start paint the shared point once, which matters for the blending modes.
void MemImgPaintLines(MEMIMG* dest, const MEMIMG_LINE* lines, int count) {
    if (lines == nullptr || count <= 0) return;
    for (int i = 0; i < count; ++i)
        MemImgPaintLine(dest, lines[i].x1, lines[i].y1, lines[i].x2, lines[i].y2, lines[i].Color);
}

} // namespace VaVor
