// The stretched blit: a whole MEMIMG drawn scaled into a destination rectangle,
// mirrored in an axis whose corners come in reverse order, by nearest-neighbour
// stepping with 16.16 counters. Unscaled, unmirrored calls go to the plain blit.
#include "VaSoftImage.h"
#include "VaSoftImageKernel.h"

#include <cstdint>
#include <cstring>

namespace VaVor {

namespace MemImgKernel {
namespace {

// Sizes past these would overflow the 16.16 arithmetic of the prologue.
constexpr std::int64_t MaxStretchRectSize = 32767;
constexpr std::int64_t MaxStretchSourceSize = 65535;

struct StretchJob {
    std::uint8_t* Dest; // first drawn destination pixel
    std::ptrdiff_t DestPitch;
    const std::uint8_t* Source; // source unit shown by the first drawn pixel
    std::ptrdiff_t SourceStep;  // one column in the source direction, in bytes
    std::ptrdiff_t SourceRowStep;
    const std::uint8_t* Blend; // the matching blend-image byte, or null
    std::ptrdiff_t BlendStep;
    std::ptrdiff_t BlendRowStep;
    int Width; // drawn size
    int Height;
    std::int32_t RatioX; // destination pixels per source pixel, 16.16
    std::int32_t RatioY;
    std::int32_t CounterX; // first value of the column counter of every row
    std::int32_t CounterY;
    BlendParams Params;
};

// Destination columns are mapped to source columns a chunk at a time, by the
// column counter's stepping; every row of the chunk then reads through the map.
constexpr int ColumnChunk = 512;

// Fills map[0..n) with the source column (counted in steps from the first drawn
// one) of the next n destination columns, carrying the counter along.
ZDE_INLINE void MapColumns(std::int32_t* map, int n, std::int32_t ratio, std::int32_t* counter,
                           std::int32_t* step) {
    std::int32_t c = *counter;
    std::int32_t k = *step;
    for (int i = 0; i < n; ++i) {
        map[i] = k;
        c -= 65536;
        while (c <= 0) {
            c += ratio;
            ++k;
        }
    }
    *counter = c;
    *step = k;
}

// The source units (or blend-image bytes) shown by n destination columns.
template <class Unit>
void GatherUnits(std::uint8_t* out, const std::uint8_t* row, const std::int32_t* offsets, int n) {
    for (int i = 0; i < n; ++i) StoreUnit<Unit>(out + i * sizeof(Unit), LoadUnit<Unit>(row + offsets[i]));
}

void Gather(int unitBytes, std::uint8_t* out, const std::uint8_t* row, const std::int32_t* offsets, int n) {
    if (unitBytes == 1)
        GatherUnits<std::uint8_t>(out, row, offsets, n);
    else if (unitBytes == 2)
        GatherUnits<std::uint16_t>(out, row, offsets, n);
    else
        GatherUnits<std::uint32_t>(out, row, offsets, n);
}

// Each destination row of a chunk is drawn by the span from the source units
// (and blend-image bytes) its columns map to, gathered once per source row.
// Testing every destination pixel gives what testing each source pixel once for
// the pixels it covers gives. `overwrites`: a plain copy of units that are the
// pixels, gathered straight into the destination; rows showing the same source
// row are then equal, and such a row is copied from the one above.
void StretchRows(const StretchJob& job, SpanFunction span, int unitBytes, int pixelBytes, bool overwrites) {
    std::int32_t map[ColumnChunk];
    std::int32_t offsets[ColumnChunk];
    std::int32_t blendOffsets[ColumnChunk];
    alignas(32) std::uint8_t units[ColumnChunk * 4];
    alignas(32) std::uint8_t blends[ColumnChunk];
    std::int32_t columnCounter = job.CounterX;
    std::int32_t columnStep = 0;
    for (int first = 0; first < job.Width; first += ColumnChunk) {
        const int n = job.Width - first < ColumnChunk ? job.Width - first : ColumnChunk;
        MapColumns(map, n, job.RatioX, &columnCounter, &columnStep);
        // Byte offsets from the first drawn source column: within one row.
        for (int i = 0; i < n; ++i) {
            offsets[i] = static_cast<std::int32_t>(map[i] * job.SourceStep);
            blendOffsets[i] = static_cast<std::int32_t>(map[i] * job.BlendStep);
        }
        const std::uint8_t* sourceRow = job.Source;
        const std::uint8_t* blendRow = job.Blend;
        std::uint8_t* destRow = job.Dest + first * pixelBytes;
        std::int32_t rowCounter = job.CounterY;
        bool repeatsRow = false;
        for (int row = 0;;) {
            if (overwrites) {
                if (repeatsRow)
                    std::memcpy(destRow, destRow - job.DestPitch, static_cast<std::size_t>(n) * pixelBytes);
                else
                    Gather(unitBytes, destRow, sourceRow, offsets, n);
            } else {
                if (!repeatsRow) {
                    Gather(unitBytes, units, sourceRow, offsets, n);
                    if (blendRow != nullptr) Gather(1, blends, blendRow, blendOffsets, n);
                }
                span(job.Params,
                     SpanRows{destRow, 0, units, 0, blendRow != nullptr ? blends : nullptr, 0, n, 1});
            }
            if (++row == job.Height) break;
            destRow += job.DestPitch;
            rowCounter -= 65536;
            repeatsRow = rowCounter > 0;
            while (rowCounter <= 0) {
                rowCounter += job.RatioY;
                sourceRow += job.SourceRowStep;
                if (blendRow != nullptr) blendRow += job.BlendRowStep;
            }
        }
    }
}

} // namespace
} // namespace MemImgKernel

std::uint32_t MemImgStretchRatio(std::int64_t destSize, int sourceSize) {
    return static_cast<std::uint32_t>(destSize * 65536) / static_cast<std::uint32_t>(sourceSize);
}

void MemImgBlitStretch(MEMIMG* dest, const MEMIMG* source, const RECT* rect, int transparentFlag,
                       const MEMIMG* blendImage) {
    using namespace MemImgKernel;
    if (rect == nullptr || !MemImgIsValid(dest) || !MemImgIsValid(source)) return;
    const MEMIMG_STORE* ss = source->Store;
    const int trans = transparentFlag != 0 && ss->UseTransparent != 0 ? 1 : 0;

    const bool mirrorX = rect->left > rect->right;
    const bool mirrorY = rect->top > rect->bottom;
    const std::int32_t left = mirrorX ? rect->right : rect->left;
    const std::int32_t right = mirrorX ? rect->left : rect->right;
    const std::int32_t top = mirrorY ? rect->bottom : rect->top;
    const std::int32_t bottom = mirrorY ? rect->top : rect->bottom;
    const std::int64_t dw = static_cast<std::int64_t>(right) - left;
    const std::int64_t dh = static_cast<std::int64_t>(bottom) - top;
    if (dw == 0 || dh == 0) return;

    if (dw == source->Width && dh == source->Height && !mirrorX && !mirrorY) {
        MemImgBlit(dest, source, left, top, trans, blendImage);
        return;
    }
    if (!CanDraw(dest, source, blendImage)) return;

    // Sizes outside the 16.16 arithmetic (and empty sources) draw nothing.
    const int sw = source->Width;
    const int sh = source->Height;
    if (sw <= 0 || sh <= 0 || sw > MaxStretchSourceSize || sh > MaxStretchSourceSize) return;
    if (dw > MaxStretchRectSize || dh > MaxStretchRectSize) return;

    const std::uint32_t ratioX = MemImgStretchRatio(dw, sw);
    const std::uint32_t ratioY = MemImgStretchRatio(dh, sh);

    const RECT area = EffectiveDrawArea(dest);
    RECT r{left, top, right, bottom};
    ClampRectInto(&r, &area);
    const int width = r.right - r.left;
    const int height = r.bottom - r.top;
    if (width <= 0 || height <= 0) return;

    StretchJob job;
    int mode;
    bool white;
    if (!PrepareBlend(ss, &job.Params, &mode, &white)) return;
    MemImgMarkWritten(dest);

    // Source columns and rows passed over by the clipping, and the counters'
    // first values: skip * 65536 stays below 2^31 within the size limits.
    const std::int32_t skipX = (r.left - left) * 65536;
    const std::int32_t skipY = (r.top - top) * 65536;
    const std::int32_t nX = skipX / static_cast<std::int32_t>(ratioX);
    const std::int32_t nY = skipY / static_cast<std::int32_t>(ratioY);
    job.CounterX = static_cast<std::int32_t>(ratioX) - skipX % static_cast<std::int32_t>(ratioX);
    job.CounterY = static_cast<std::int32_t>(ratioY) - skipY % static_cast<std::int32_t>(ratioY);
    job.RatioX = static_cast<std::int32_t>(ratioX);
    job.RatioY = static_cast<std::int32_t>(ratioY);

    const int column = mirrorX ? sw - 1 - nX : nX;
    const int sourceRow = mirrorY ? sh - 1 - nY : nY;
    const MEMIMG_STORE* ds = dest->Store;
    const int unit = StoreUnitBytes(ss);
    const int destUnit = ds->ColorType == MemImgColorR5G6B5 ? 2 : 4;
    job.SourceStep = mirrorX ? -unit : unit;
    job.SourceRowStep = mirrorY ? -static_cast<std::ptrdiff_t>(ss->Pitch) : ss->Pitch;
    job.Source = source->Pixels + static_cast<std::ptrdiff_t>(column) * unit +
                 static_cast<std::ptrdiff_t>(sourceRow) * ss->Pitch;
    job.Blend = nullptr;
    job.BlendStep = 0;
    job.BlendRowStep = 0;
    if (blendImage != nullptr) {
        const std::ptrdiff_t blendPitch = blendImage->Store->Pitch;
        job.BlendStep = mirrorX ? -1 : 1;
        job.BlendRowStep = mirrorY ? -blendPitch : blendPitch;
        job.Blend = blendImage->Pixels + column + static_cast<std::ptrdiff_t>(sourceRow) * blendPitch;
    }
    job.DestPitch = ds->Pitch;
    job.Dest = dest->Pixels + static_cast<std::ptrdiff_t>(r.left) * destUnit +
               static_cast<std::ptrdiff_t>(r.top) * job.DestPitch;
    job.Width = width;
    job.Height = height;

    // Transparency tests every unit; without it alpha sources are blended by
    // table B (a plain copy included) and the others drawn by table A.
    const bool alpha = ss->AlphaFlag != 0 && ss->PaletteFlag == 0;
    const SpanClasses classes =
        trans != 0 ? SpanClasses::Test : (alpha ? SpanClasses::Blended : SpanClasses::Opaque);
    const SpanFunction span =
        CurrentSpan(SpanCell{SpanSourceOf(ss), mode, blendImage != nullptr, white, classes});
    if (span == nullptr) return;
    const bool overwrites =
        mode == BlendCopy && blendImage == nullptr && white && trans == 0 && !alpha && ss->PaletteFlag == 0;
    StretchRows(job, span, unit, destUnit, overwrites);
}

} // namespace VaVor
