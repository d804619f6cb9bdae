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

// One row of a chunk: each destination pixel from the source pixel (and
// blend-image byte) its column maps to. Testing every destination pixel gives
// what testing each source pixel once for the pixels it covers gives.
template <class Src, int Mode, bool Blend, bool White, bool Trans>
ZDE_INLINE void DrawMappedRow(const BlendParams& bp, const std::int32_t* map, int n, const std::uint8_t* s,
                              std::ptrdiff_t sourceStep, const std::uint8_t* b, std::ptrdiff_t blendStep,
                              std::uint8_t* d) {
    using Unit = typename Src::Unit;
    using Pixel = typename Src::Format::Pixel;
    for (int i = 0; i < n; ++i) {
        const Unit u = LoadUnit<Unit>(s + map[i] * sourceStep);
        if constexpr (Mode == BlendCopy && !Blend && White && !Trans && !Src::HasAlpha) {
            StoreUnit<Pixel>(d + i * sizeof(Pixel), static_cast<Pixel>(Src::Color(bp, u)));
        } else {
            int t = 0;
            if constexpr (Blend) t = bp.Threshold[b[map[i] * blendStep]];
            DrawUnit<Src, Mode, Blend, White>(bp, ClassifyUnit<Src, Trans, false>(bp, u), u,
                                              d + i * sizeof(Pixel), t);
        }
    }
}

template <class Src, int Mode, bool Blend, bool White, bool Trans> void StretchRows(const StretchJob& jobIn) {
    // A local copy: the destination stores cannot alias it, so its fields stay in registers.
    const StretchJob job = jobIn;
    const BlendParams bp = job.Params;
    using Pixel = typename Src::Format::Pixel;
    // A plain copy that draws every pixel makes rows showing the same source row
    // equal, so such a row is copied from the one above.
    constexpr bool overwrites = Mode == BlendCopy && !Blend && White && !Trans && !Src::HasAlpha;
    std::int32_t map[ColumnChunk];
    std::int32_t columnCounter = job.CounterX;
    std::int32_t columnStep = 0;
    for (int first = 0; first < job.Width; first += ColumnChunk) {
        const int n = job.Width - first < ColumnChunk ? job.Width - first : ColumnChunk;
        MapColumns(map, n, job.RatioX, &columnCounter, &columnStep);
        const std::uint8_t* sourceRow = job.Source;
        const std::uint8_t* blendRow = job.Blend;
        std::uint8_t* destRow = job.Dest + first * sizeof(Pixel);
        std::int32_t rowCounter = job.CounterY;
        bool repeatsRow = false;
        for (int row = 0;;) {
            if (overwrites && repeatsRow) {
                std::memcpy(destRow, destRow - job.DestPitch, static_cast<std::size_t>(n) * sizeof(Pixel));
            } else {
                DrawMappedRow<Src, Mode, Blend, White, Trans>(bp, map, n, sourceRow, job.SourceStep, blendRow,
                                                              job.BlendStep, destRow);
            }
            if (++row == job.Height) break;
            destRow += job.DestPitch;
            rowCounter -= 65536;
            repeatsRow = rowCounter > 0;
            while (rowCounter <= 0) {
                rowCounter += job.RatioY;
                sourceRow += job.SourceRowStep;
                if constexpr (Blend) blendRow += job.BlendRowStep;
            }
        }
    }
}

} // namespace
} // namespace MemImgKernel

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

    const std::uint32_t ratioX = static_cast<std::uint32_t>(dw * 65536) / static_cast<std::uint32_t>(sw);
    const std::uint32_t ratioY = static_cast<std::uint32_t>(dh * 65536) / static_cast<std::uint32_t>(sh);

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

    WithSourceKind(ss, [&](auto kind) {
        using Src = typename decltype(kind)::type;
        WithBlendMode(mode, [&](auto m) {
            WithFlag(blendImage != nullptr, [&](auto blend) {
                WithFlag(white, [&](auto w) {
                    WithFlag(trans != 0, [&](auto tr) {
                        StretchRows<Src, decltype(m)::value, decltype(blend)::value, decltype(w)::value,
                                    decltype(tr)::value>(job);
                    });
                });
            });
        });
    });
}

} // namespace VaVor
