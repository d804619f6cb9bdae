// The plain blit: a whole MEMIMG drawn unscaled into another, clipped to the
// draw area and blended by the drawing state. Every decision is taken once per
// call; each combination runs its own loop, over the transparent-run table when
// it applies and pixel by pixel otherwise.
#include "VaSoftImage.h"
#include "VaSoftImageKernel.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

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
    const std::uint8_t* RunTable;
    BlendParams Params;
};

// Units copied over n pixels except those equal to the transparent colour.
template <class Unit>
void KeyedCopySpan(std::uint8_t* dest, const std::uint8_t* source, int n, std::uint32_t key) {
    if (key > static_cast<Unit>(~Unit{0})) {
        // No unit can equal the key.
        std::memcpy(dest, source, static_cast<std::size_t>(n) * sizeof(Unit));
        return;
    }
    const Unit k = static_cast<Unit>(key);
    for (int i = 0; i < n; ++i) {
        const Unit s = LoadUnit<Unit>(source + i * sizeof(Unit));
        const Unit d = LoadUnit<Unit>(dest + i * sizeof(Unit));
        StoreUnit<Unit>(dest + i * sizeof(Unit), s == k ? d : s);
    }
}

template <class Src, int Mode, bool Blend, bool White> constexpr bool CopiesRows() {
    return Mode == BlendCopy && !Blend && White && Src::CopiesUnits;
}

// Copies of 32-bit alpha units weighted by their alpha.
template <class Src, int Mode, bool Blend, bool White> constexpr bool IsAlphaCopy32() {
    return std::is_same_v<Src, AlphaSource<Format32>> && Mode == BlendCopy && !Blend && White;
}

template <class Src, int Mode, bool Blend, bool White, bool Trans> void BlitPerPixel(const BlitJob& jobIn) {
    // A local copy: the destination stores cannot alias it, so its fields stay in registers.
    const BlitJob job = jobIn;
    using Unit = typename Src::Unit;
    using Pixel = typename Src::Format::Pixel;
    // Without transparency an alpha source in copy mode is stored as it is.
    constexpr bool asOpaque = !Trans && Mode == BlendCopy && White && !Blend;
    const BlendParams& bp = job.Params;
    for (int row = 0; row < job.Height; ++row) {
        const std::uint8_t* s = job.Source + row * job.SourcePitch;
        std::uint8_t* d = job.Dest + row * job.DestPitch;
        if constexpr (CopiesRows<Src, Mode, Blend, White>() && !Trans) {
            std::memcpy(d, s, static_cast<std::size_t>(job.Width) * sizeof(Pixel));
        } else if constexpr (IsAlphaCopy32<Src, Mode, Blend, White>() && Trans) {
            AlphaCopySpan32(d, s, job.Width);
        } else if constexpr (CopiesRows<Src, Mode, Blend, White>() && !Src::HasAlpha) {
            KeyedCopySpan<Unit>(d, s, job.Width, bp.Transparent);
        } else {
            const std::uint8_t* b = Blend ? job.Blend + row * job.BlendPitch : nullptr;
            for (int i = 0; i < job.Width; ++i) {
                const Unit u = LoadUnit<Unit>(s + i * sizeof(Unit));
                int t = 0;
                if constexpr (Blend) t = bp.Threshold[b[i]];
                DrawUnit<Src, Mode, Blend, White>(bp, ClassifyUnit<Src, Trans, asOpaque>(bp, u), u,
                                                  d + i * sizeof(Pixel), t);
            }
        }
    }
}

// Alpha copies over the run table: neighbouring blended and short opaque runs go
// to the span together (it draws both kinds as their runs would), long opaque runs
// are copied and skip runs passed over.
constexpr int LongOpaqueRun = 32;

void BlitRunsAlphaCopy32(const BlitJob& jobIn) {
    const BlitJob job = jobIn;
    const std::uint8_t* code = job.RunTable;
    for (int row = 0; row < job.Height; ++row) {
        const std::uint8_t* s = job.Source + row * job.SourcePitch;
        std::uint8_t* d = job.Dest + row * job.DestPitch;
        int x = 0;
        int spanStart = 0;
        int spanLength = 0;
        for (;;) {
            const unsigned c = *code++;
            if (c >= 0xC0) break;
            int n = static_cast<int>(c & 0x3F) + 1;
            if (n > job.Width - x) n = job.Width - x;
            const unsigned kind = c >> 6;
            if (kind == 0 || (kind == 1 && n >= LongOpaqueRun)) {
                if (spanLength != 0) AlphaCopySpan32(d + spanStart * 4, s + spanStart * 4, spanLength);
                spanLength = 0;
                if (kind == 1) std::memcpy(d + x * 4, s + x * 4, static_cast<std::size_t>(n) * 4);
            } else {
                if (spanLength == 0) spanStart = x;
                spanLength += n;
            }
            x += n;
        }
        if (spanLength != 0) AlphaCopySpan32(d + spanStart * 4, s + spanStart * 4, spanLength);
    }
}

// Skip runs pass over their pixels; opaque runs draw by table A and blended
// runs by table B, without any per-pixel test.
template <class Src, int Mode, bool Blend, bool White> void BlitRuns(const BlitJob& jobIn) {
    if constexpr (IsAlphaCopy32<Src, Mode, Blend, White>()) {
        BlitRunsAlphaCopy32(jobIn);
        return;
    }
    // A local copy: the destination stores cannot alias it, so its fields stay in registers.
    const BlitJob job = jobIn;
    using Unit = typename Src::Unit;
    using Pixel = typename Src::Format::Pixel;
    const BlendParams& bp = job.Params;
    const std::uint8_t* code = job.RunTable;
    for (int row = 0; row < job.Height; ++row) {
        const std::uint8_t* s = job.Source + row * job.SourcePitch;
        std::uint8_t* d = job.Dest + row * job.DestPitch;
        const std::uint8_t* b = Blend ? job.Blend + row * job.BlendPitch : nullptr;
        int x = 0;
        for (;;) {
            const unsigned c = *code++;
            if (c >= 0xC0) break;
            int n = static_cast<int>(c & 0x3F) + 1;
            if (n > job.Width - x) n = job.Width - x;
            const unsigned kind = c >> 6;
            if (kind == 1) {
                if constexpr (CopiesRows<Src, Mode, Blend, White>()) {
                    std::memcpy(d + x * sizeof(Pixel), s + x * sizeof(Unit),
                                static_cast<std::size_t>(n) * sizeof(Pixel));
                } else {
                    for (int i = x; i < x + n; ++i) {
                        int t = 0;
                        if constexpr (Blend) t = bp.Threshold[b[i]];
                        DrawUnit<Src, Mode, Blend, White>(bp, 1, LoadUnit<Unit>(s + i * sizeof(Unit)),
                                                          d + i * sizeof(Pixel), t);
                    }
                }
            } else if constexpr (Src::HasAlpha) {
                if (kind == 2) {
                    for (int i = x; i < x + n; ++i) {
                        int t = 0;
                        if constexpr (Blend) t = bp.Threshold[b[i]];
                        DrawUnit<Src, Mode, Blend, White>(bp, 2, LoadUnit<Unit>(s + i * sizeof(Unit)),
                                                          d + i * sizeof(Pixel), t);
                    }
                }
            }
            x += n;
        }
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
    MemImgMarkWritten(dest);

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

    WithSourceKind(ss, [&](auto kind) {
        using Src = typename decltype(kind)::type;
        WithBlendMode(mode, [&](auto m) {
            WithFlag(blendImage != nullptr, [&](auto blend) {
                WithFlag(white, [&](auto w) {
                    if (runPath) {
                        BlitRuns<Src, decltype(m)::value, decltype(blend)::value, decltype(w)::value>(job);
                    } else {
                        WithFlag(trans, [&](auto tr) {
                            BlitPerPixel<Src, decltype(m)::value, decltype(blend)::value, decltype(w)::value,
                                         decltype(tr)::value>(job);
                        });
                    }
                });
            });
        });
    });
}

} // namespace VaVor
