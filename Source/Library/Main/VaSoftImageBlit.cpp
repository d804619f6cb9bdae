// The plain blit: a whole MEMIMG drawn unscaled into another, clipped to the
// draw area and blended by the drawing state. Every decision is taken once per
// call, choosing the span of its cell; the rows go to the span over the
// transparent-run table when it applies and pixel by pixel otherwise.
#include "VaMemory.h"
#include "VaSoftImage.h"
#include "VaSoftImageKernel.h"

#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Every row through one span call.
void BlitRows(const BlitJob& job, SpanFunction span) {
    span(job.Params, SpanRows{job.Dest, job.DestPitch, job.Source, job.SourcePitch, job.Blend, job.BlendPitch,
                              job.Width, job.Height});
}

// One row's pixels from x on.
void DrawInRow(const BlitJob& job, SpanFunction span, int row, int x, int n) {
    const std::uint8_t* b = job.Blend != nullptr ? job.Blend + row * job.BlendPitch + x : nullptr;
    span(job.Params, SpanRows{job.Dest + row * job.DestPitch + x * job.PixelBytes, 0,
                              job.Source + row * job.SourcePitch + x * job.UnitBytes, 0, b, 0, n, 1});
}

// The transparent-run table, as the reference form reads it: skip runs pass
// over their pixels, opaque runs draw by table A and blended runs by table B,
// without any per-pixel test.
void BlitRuns(const BlitJob& job, SpanFunction opaque, SpanFunction blended) {
    const std::uint8_t* code = job.RunTable;
    for (int row = 0; row < job.Height; ++row) {
        int x = 0;
        for (;;) {
            const unsigned c = *code++;
            if (c >= 0xC0) break;
            int n = static_cast<int>(c & 0x3F) + 1;
            if (n > job.Width - x) n = job.Width - x;
            const unsigned kind = c >> 6;
            if (kind != 0) DrawInRow(job, kind == 1 ? opaque : blended, row, x, n);
            x += n;
        }
    }
}

// Skip runs at least this long are passed over; shorter ones join the drawn
// runs around them.
constexpr int LongSkipRun = 64;

// The spans drawn between long skip runs start and end on multiples of this
// many pixels from the row's start (the row's end aside), taking in a few
// skipped pixels, which the testing span leaves as they are: the vector loop then
// needs no short step at either end, and its steps keep the row's alignment.
constexpr int SpanGranule = 16;
static_assert(LongSkipRun >= 2 * SpanGranule, "widened spans never meet");

// The run table for the vector forms: a row's drawn runs and the short skip runs
// between them go to the testing span together, which draws each unit as its run
// would (a step of opaque units by table A alone, a copy in copy mode; a step of
// skipped units not at all), so that short runs do not each pay a span's set-up;
// long skip runs are passed over, and rows of opaque runs only are drawn by
// table A without a test (a copy in copy mode). Images narrower than two long
// skip runs (most sprites and tiles) save the walk: their rows go to the testing
// span whole, in one call. The walk is done once per load of the table, and each
// blit makes the calls it found.
std::vector<MemImgRunSpan> MergedRunSpans(const std::uint8_t* table, int width, int height) {
    std::vector<MemImgRunSpan> spans;
    if (width < 2 * LongSkipRun) {
        spans.push_back(MemImgRunSpan{0, height, 0, width, 0});
        return spans;
    }
    // Rows drawn whole, one after another, go to a span together: the opaque
    // span when they hold opaque runs only, else the testing span.
    int wholeRows = 0;
    bool wholeOpaque = false;
    auto drawWholeRows = [&](int end) {
        if (wholeRows == 0) return;
        spans.push_back(MemImgRunSpan{end - wholeRows, wholeRows, 0, width, wholeOpaque ? 1 : 0});
        wholeRows = 0;
    };
    // A span over the same pixels as one of the row before extends that one down
    // (the widened ends of the spans of round shapes often meet so), saving a call.
    std::vector<std::size_t> above, here; // the spans ending at the row before, and at this row
    int hereRow = -1;
    auto draw = [&](int row, int from, int to) {
        from &= ~(SpanGranule - 1);
        to = (to + SpanGranule - 1) & ~(SpanGranule - 1);
        if (to > width) to = width; // never past the row
        if (to <= from) return;
        if (row != hereRow) {
            above.swap(here);
            here.clear();
            if (row != hereRow + 1) above.clear();
            hereRow = row;
        }
        for (const std::size_t i : above) {
            MemImgRunSpan& e = spans[i];
            if (e.From == from && e.To == to) {
                ++e.Rows;
                here.push_back(i);
                return;
            }
        }
        here.push_back(spans.size());
        spans.push_back(MemImgRunSpan{row, 1, from, to, 0});
    };
    // A row drawn whole joins the rows drawn whole before it.
    auto addWholeRow = [&](int row, bool onlyOpaque) {
        if (wholeRows != 0 && wholeOpaque != onlyOpaque) drawWholeRows(row);
        wholeOpaque = onlyOpaque;
        ++wholeRows;
    };
    // The table describes the whole store: (width + 5) x height bytes.
    const std::uint8_t* code = table;
    const std::uint8_t* const tableEnd =
        table + static_cast<std::size_t>(width + 5) * static_cast<std::size_t>(height);
#if defined(__SSE2__)
    // Sixteen codes at a time. The table's runs are as long as they can be, so
    // every long skip run is one or more skip runs of 64 (code 0x3F) and at most
    // one shorter skip run after them, and the spans come out as a walk that
    // sums the length of every code (the one below, without SSE2) finds them.
    // Only the codes 0x3F, found by a comparison, need their place in the row:
    // the sum of the lengths before them.
    alignas(16) static constexpr std::uint8_t FirstBytes[32] = {
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const __m128i lengthBits = _mm_set1_epi8(0x3F);
    const __m128i kindBits = _mm_set1_epi8(static_cast<char>(0xC0));
    const __m128i opaqueKind = _mm_set1_epi8(0x40);
    // The sum of the lengths less one of the first n codes.
    auto sumFirst = [&](__m128i lengths, int n) {
        const __m128i keep = _mm_loadu_si128(reinterpret_cast<const __m128i*>(FirstBytes + 16 - n));
        const __m128i sums = _mm_sad_epu8(_mm_and_si128(lengths, keep), _mm_setzero_si128());
        return _mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4);
    };
    for (int row = 0; row < height; ++row) {
        int x = 0; // the pixels of the codes before the chunk
        // Where the pending span starts: past the short skip run opening the
        // row, if any, or past a long skip run.
        auto pastShortSkip = [](unsigned c) { return c < 0x3F ? static_cast<int>(c) + 1 : 0; };
        int open = pastShortSkip(*code);
        bool split = false;
        unsigned notOpaque = 0; // codes of other runs than opaque ones
        for (;;) {
            __m128i v;
            if (__builtin_expect(tableEnd - code >= 16, 1)) {
                v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(code));
            } else {
                // The table's last bytes, followed by row ends.
                alignas(16) std::uint8_t tail[16];
                std::memset(tail, 0xC0, sizeof(tail));
                std::memcpy(tail, code, static_cast<std::size_t>(tableEnd - code));
                v = _mm_load_si128(reinterpret_cast<const __m128i*>(tail));
            }
            const __m128i kinds = _mm_and_si128(v, kindBits);
            const unsigned ends = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(kinds, kindBits)));
            const int n = ends != 0 ? __builtin_ctz(ends) : 16; // the row's codes in the chunk
            const unsigned inRow = (1u << n) - 1;
            notOpaque |= ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(kinds, opaqueKind))) & inRow;
            unsigned longSkips =
                static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lengthBits))) & inRow;
            const __m128i lengths = _mm_and_si128(v, lengthBits);
            while (longSkips != 0) {
                const int j = __builtin_ctz(longSkips);
                longSkips &= longSkips - 1;
                const int at = x + j + sumFirst(lengths, j);
                if (at > open) {
                    draw(row, open, at);
                    split = true;
                }
                open = at + 64 + pastShortSkip(code[j + 1]);
            }
            x += n + sumFirst(lengths, n);
            code += n;
            if (ends != 0) break;
        }
        // The pending span ends before the short skip run closing the row, if any.
        const unsigned last = code[-1];
        const int close = width - (last < 0x40 ? static_cast<int>(last & 0x3F) + 1 : 0);
        ++code;
        if (!split && open == 0 && close == width) {
            addWholeRow(row, notOpaque == 0);
        } else {
            drawWholeRows(row);
            if (open < close) draw(row, open, close);
        }
    }
#else
    // The walk keeps its state in locals and takes the kinds of the codes
    // without branches: the codes of a row alternate, so branches on them
    // would mostly be mispredicted.
    for (int row = 0; row < height; ++row) {
        int x = 0;
        int start = -1; // the pending span, from its first drawn run
        // The end of the last drawn run; placed a long skip run before the row,
        // so that the first drawn run opens the span like any after a long skip.
        int end = -LongSkipRun;
        bool split = false;
        // Every code an opaque run: all have bit 6 set and none bit 7.
        unsigned allCodes = 0xFF;
        unsigned anyCode = 0;
        for (;;) {
            const unsigned c = *code;
            if (c >= 0xC0) {
                ++code;
                break;
            }
            int n = static_cast<int>(c & 0x3F) + 1;
            // Eight full runs of one kind (wide opaque, blended or empty
            // stretches) are taken as one run of 512.
            std::uint64_t eight = 0;
            if (n == 64 && tableEnd - code >= 8) std::memcpy(&eight, code, 8);
            if (n == 64 && eight == c * 0x0101010101010101ull) {
                n = 512;
                code += 8;
            } else {
                ++code;
            }
            allCodes &= c;
            anyCode |= c;
            const bool drawn = c >= 0x40;
            // A drawn run after a long skip run ends the pending span, if any,
            // and opens the next.
            if (__builtin_expect(drawn & (x - end >= LongSkipRun), 0)) {
                if (start >= 0) {
                    draw(row, start, end);
                    split = true;
                }
                start = x;
            }
            end = drawn ? x + n : end;
            x += n;
        }
        if (!split && start == 0 && end >= width) {
            addWholeRow(row, (allCodes & 0x40) != 0 && (anyCode & 0x80) == 0);
        } else {
            drawWholeRows(row);
            if (start >= 0) draw(row, start, end);
        }
    }
#endif
    drawWholeRows(height);
    return spans;
}

// The blit of a whole store by the span calls worked out at its load.
[[gnu::noinline]] void BlitRunSpans(const BlitJob& job, const MemImgRunSpan* spans, int count,
                                    SpanFunction test, SpanFunction opaque) {
    for (int i = 0; i < count; ++i) {
        const MemImgRunSpan& e = spans[i];
        const std::uint8_t* b = job.Blend != nullptr ? job.Blend + e.Row * job.BlendPitch + e.From : nullptr;
        (e.Opaque != 0 ? opaque : test)(
            job.Params, SpanRows{job.Dest + e.Row * job.DestPitch + e.From * job.PixelBytes, job.DestPitch,
                                 job.Source + e.Row * job.SourcePitch + e.From * job.UnitBytes,
                                 job.SourcePitch, b, job.BlendPitch, e.To - e.From, e.Rows});
    }
}

} // namespace

void BuildRunSpans(MEMIMG_STORE* store) {
    MemFree(store->RunSpans);
    store->RunSpans = nullptr;
    store->RunSpanCount = 0;
    if (store->RunTable == nullptr || store->Width <= 0 || store->Height <= 0) return;
    const std::vector<MemImgRunSpan> spans = MergedRunSpans(store->RunTable, store->Width, store->Height);
    auto* out = static_cast<MemImgRunSpan*>(VA_MEMALLOC((spans.size() + 1) * sizeof(MemImgRunSpan)));
    if (out == nullptr) return;
    if (!spans.empty()) std::memcpy(out, spans.data(), spans.size() * sizeof(MemImgRunSpan));
    store->RunSpans = out;
    store->RunSpanCount = static_cast<std::int32_t>(spans.size());
}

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

    job.UnitBytes = unit;
    job.PixelBytes = destUnit;

    const int sourceKind = SpanSourceOf(ss);
    const bool alpha = ss->AlphaFlag != 0 && ss->PaletteFlag == 0;
    const SpanIsa isa = CurrentSpanIsa();
    auto spanOf = [&](SpanClasses classes) {
        return CurrentSpan(SpanCell{sourceKind, mode, blendImage != nullptr, white, classes});
    };
    if (runPath) {
        if (isa == SpanIsa::Scalar) {
            const SpanFunction opaque = spanOf(SpanClasses::Opaque);
            const SpanFunction blended = spanOf(SpanClasses::Blended);
            if (opaque != nullptr && blended != nullptr) BlitRuns(job, opaque, blended);
        } else {
            const SpanFunction test = spanOf(SpanClasses::Test);
            const SpanFunction opaque = spanOf(SpanClasses::Opaque);
            if (test == nullptr || opaque == nullptr) return;
            if (ss->RunSpans != nullptr)
                BlitRunSpans(job, ss->RunSpans, ss->RunSpanCount, test, opaque);
            else
                BlitRows(job, test); // draws every unit as its run would, without the walk's savings
        }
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
