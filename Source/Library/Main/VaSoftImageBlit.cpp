// The plain blit: a whole MEMIMG drawn unscaled into another, clipped to the
// draw area and blended by the drawing state. Every decision is taken once per
// call; each combination runs its own loop, over the transparent-run table when
// it applies and pixel by pixel otherwise.
#include "VaSoftImage.h"
#include "VaSoftImageKernel.h"

#include <cstdint>
#include <cstring>

namespace VaVor {

namespace MemImgKernel {
namespace {

struct BlitJob {
    std::uint8_t* Dest; // first drawn destination pixel
    std::ptrdiff_t DestPitch;
    const std::uint8_t* Source; // first drawn source unit
    std::ptrdiff_t SourcePitch;
    const std::uint8_t* Blend; // blend-image byte under the first drawn source unit, or null
    std::ptrdiff_t BlendPitch;
    int Width; // drawn size
    int Height;
    int UnitBytes;  // source unit
    int PixelBytes; // destination pixel
    const std::uint8_t* RunTable;
    BlendParams Params;
};

// Every row through one span.
void BlitRows(const BlitJob& job, SpanFunction span) {
    for (int row = 0; row < job.Height; ++row) {
        const std::uint8_t* b = job.Blend != nullptr ? job.Blend + row * job.BlendPitch : nullptr;
        span(job.Params, job.Dest + row * job.DestPitch, job.Source + row * job.SourcePitch, b, job.Width);
    }
}

// Runs at least this long are passed over or drawn on their own; shorter ones
// join their neighbours in one span that tests every unit.
constexpr int LongSkipRun = 16;
constexpr int LongOpaqueRun = 32;

// The transparent-run table: skip runs pass over their pixels, opaque runs draw
// by table A and blended runs by table B, without any per-pixel test. With
// `merge`, neighbouring short runs go to the testing span together, which draws
// each unit as its run would, so that short runs do not each pay a span's set-up.
void BlitRuns(const BlitJob& job, SpanFunction test, SpanFunction opaque, SpanFunction blended, bool merge) {
    const std::uint8_t* code = job.RunTable;
    const BlendParams& bp = job.Params;
    const int unit = job.UnitBytes;
    const int pixel = job.PixelBytes;
    for (int row = 0; row < job.Height; ++row) {
        const std::uint8_t* s = job.Source + row * job.SourcePitch;
        std::uint8_t* d = job.Dest + row * job.DestPitch;
        const std::uint8_t* b = job.Blend != nullptr ? job.Blend + row * job.BlendPitch : nullptr;
        auto draw = [&](SpanFunction span, int x, int n) {
            span(bp, d + x * pixel, s + x * unit, b != nullptr ? b + x : nullptr, n);
        };
        int x = 0;
        int spanStart = 0;
        int spanLength = 0;
        for (;;) {
            const unsigned c = *code++;
            if (c >= 0xC0) break;
            int n = static_cast<int>(c & 0x3F) + 1;
            if (n > job.Width - x) n = job.Width - x;
            const unsigned kind = c >> 6;
            if (!merge) {
                if (kind == 1)
                    draw(opaque, x, n);
                else if (kind == 2)
                    draw(blended, x, n);
            } else if ((kind == 0 && n >= LongSkipRun) || (kind == 1 && n >= LongOpaqueRun)) {
                if (spanLength != 0) draw(test, spanStart, spanLength);
                spanLength = 0;
                if (kind == 1) draw(opaque, x, n);
            } else {
                if (spanLength == 0) spanStart = x;
                spanLength = x + n - spanStart;
            }
            x += n;
        }
        if (spanLength != 0) draw(test, spanStart, spanLength);
    }
}

} // namespace
} // namespace MemImgKernel

void MemImgBlit(MEMIMG* dest, const MEMIMG* source, int x, int y, int transparentFlag,
                const MEMIMG* blendImage) {
    using namespace MemImgKernel;
    if (!CanDraw(dest, source, blendImage)) return;
    const MEMIMG_STORE* ss = source->Store;
    const bool trans = transparentFlag != 0 && ss->UseTransparent != 0;

    // Clip (x, y, x + width, y + height) to the draw area; positions far outside
    // are held to the 32-bit range first, which clips them away all the same.
    const RECT area = EffectiveDrawArea(dest);
    auto clampInt = [](std::int64_t v) {
        return static_cast<std::int32_t>(v < INT32_MIN ? INT32_MIN : (v > INT32_MAX ? INT32_MAX : v));
    };
    RECT r{x, y, clampInt(static_cast<std::int64_t>(x) + source->Width),
           clampInt(static_cast<std::int64_t>(y) + source->Height)};
    ClampRectInto(&r, &area);
    const int width = r.right - r.left;
    const int height = r.bottom - r.top;
    if (width <= 0 || height <= 0) return;
    const std::int64_t firstX = static_cast<std::int64_t>(r.left) - x;
    const std::int64_t firstY = static_cast<std::int64_t>(r.top) - y;

    BlitJob job;
    int mode;
    bool white;
    if (!PrepareBlend(ss, &job.Params, &mode, &white)) return;

    const MEMIMG_STORE* ds = dest->Store;
    const int unit = StoreUnitBytes(ss);
    const int destUnit = ds->ColorType == MemImgColorR5G6B5 ? 2 : 4;
    job.SourcePitch = ss->Pitch;
    job.DestPitch = ds->Pitch;
    job.Source = source->Pixels + firstX * unit + firstY * job.SourcePitch;
    job.Dest = dest->Pixels + static_cast<std::ptrdiff_t>(r.left) * destUnit +
               static_cast<std::ptrdiff_t>(r.top) * job.DestPitch;
    job.Blend = nullptr;
    job.BlendPitch = 0;
    if (blendImage != nullptr) {
        job.BlendPitch = blendImage->Store->Pitch;
        job.Blend = blendImage->Pixels + firstX + firstY * job.BlendPitch;
    }
    job.Width = width;
    job.Height = height;
    job.RunTable = ss->RunTable;

    // The run table describes the store's rows from its first pixel, so it
    // serves only whole, unclipped draws of a record that covers the store.
    const bool runPath = trans && ss->RunTableValid && ss->RunTable != nullptr && width == source->Width &&
                         height == source->Height && source->Width == ss->Width &&
                         source->Height == ss->Height;

    job.UnitBytes = unit;
    job.PixelBytes = destUnit;

    const int sourceKind = SpanSourceOf(ss);
    const bool alpha = ss->AlphaFlag != 0 && ss->PaletteFlag == 0;
    const SpanIsa isa = CurrentSpanIsa();
    auto spanOf = [&](SpanClasses classes) {
        return GetSpan(isa, SpanCell{sourceKind, mode, blendImage != nullptr, white, classes});
    };
    if (runPath) {
        const SpanFunction test = spanOf(SpanClasses::Test);
        const SpanFunction opaque = spanOf(SpanClasses::Opaque);
        const SpanFunction blended = spanOf(SpanClasses::Blended);
        if (test == nullptr || opaque == nullptr || blended == nullptr) return;
        BlitRuns(job, test, opaque, blended, isa != SpanIsa::Scalar);
        return;
    }
    // Without transparency an alpha source is blended by table B, except in a
    // plain copy, which stores the units as they are.
    SpanClasses classes = SpanClasses::Opaque;
    if (trans)
        classes = SpanClasses::Test;
    else if (alpha && !(mode == BlendCopy && white && blendImage == nullptr))
        classes = SpanClasses::Blended;
    const SpanFunction span = spanOf(classes);
    if (span != nullptr) BlitRows(job, span);
}

} // namespace VaVor
