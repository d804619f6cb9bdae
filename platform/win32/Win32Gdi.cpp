// GDI bitmaps in software: memory contexts, DIB sections and DIB drawing, and
// the contexts of windows and displays, whose drawing goes to platform/display.
// GDI objects live in a table of their own; a handle is the address of its
// object, and a handle that the table does not know is refused. Objects of
// other families (fonts) join the same table through Win32GdiObjects.h.
#include "platform/win32/Win32Gdi.h"
#include "platform/win32/Win32GdiObjects.h"

#include "platform/display/DisplayPresent.h"
#include "platform/display/DisplaySettings.h"

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Win32 {

namespace {

// ---- DIB descriptions ----

constexpr std::int64_t MaxDibBytes = 0x7FFFFFFF;

// Bytes are joined one at a time, so p needs no alignment and the result does not depend on the
// machine's byte order. The casts come before the shifts so that a high byte of 0x80 or more never
// lands in the sign bit of an int.
std::uint32_t LoadLe32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint16_t LoadLe16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

// Lowest set bit and the run of set bits from there.
void MeasureMask(std::uint32_t mask, int* shift, int* width) {
    *shift = 0;
    *width = 0;
    // Without this return the search for the lowest set bit would never find one. A width of 0
    // makes ChannelTo8 and ChannelFrom8 give 0 for the channel. The mask 0x7E0 gives shift 5 and
    // width 6.
    if (mask == 0) return;
    while (((mask >> *shift) & 1u) == 0) ++*shift;
    while (*shift + *width < 32 && ((mask >> (*shift + *width)) & 1u) != 0) ++*width;
}

// How a row of a layout becomes X8R8G8B8 pixels: in one pass of its own for the
// layouts that screens present, else pixel by pixel through ReadPixel.
enum class RowForm { Generic, X8R8G8B8, R5G6B5 };

// A checked DIB header: sizes, layout, masks and colour table.
struct DibLayout {
    BITMAPINFOHEADER header{};
    std::int64_t width = 0;
    std::int64_t height = 0; // |biHeight|
    bool topDown = false;
    int bits = 0;
    std::int64_t stride = 0; // bytes per row, a multiple of 4
    // Red, green and blue in that order. They stay zero for indexed layouts, for which ParseDib
    // returns before it sets masks.
    std::uint32_t masks[3] = {};
    int shifts[3] = {};
    int widths[3] = {};
    int colorCount = 0; // entries of the colour table (indexed layouts)
    std::array<RGBQUAD, 256> colors{};
    RowForm rowForm = RowForm::Generic;
};

// Reads and checks a header given as a BITMAPINFO (header, then masks or the
// colour table); false when anything is out of range.
bool ParseDib(const BITMAPINFO* info, UINT usage, DibLayout* out) {
    if (info == nullptr || usage != DIB_RGB_COLORS) return false;
    const auto* p = reinterpret_cast<const std::uint8_t*>(info);
    BITMAPINFOHEADER& h = out->header;
    h.biSize = LoadLe32(p);
    // The plain header and its longer successors, which keep the same first 40 bytes.
    if (h.biSize != 40 && h.biSize != 52 && h.biSize != 56 && h.biSize != 108 && h.biSize != 124)
        return false;
    h.biWidth = static_cast<LONG>(LoadLe32(p + 4));
    h.biHeight = static_cast<LONG>(LoadLe32(p + 8));
    h.biPlanes = LoadLe16(p + 12);
    h.biBitCount = LoadLe16(p + 14);
    h.biCompression = LoadLe32(p + 16);
    h.biSizeImage = LoadLe32(p + 20);
    h.biXPelsPerMeter = static_cast<LONG>(LoadLe32(p + 24));
    h.biYPelsPerMeter = static_cast<LONG>(LoadLe32(p + 28));
    h.biClrUsed = LoadLe32(p + 32);
    h.biClrImportant = LoadLe32(p + 36);
    // A height of INT32_MIN has no positive counterpart in a LONG, and GetObjectA reports the
    // height as a positive LONG.
    if (h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == INT32_MIN || h.biPlanes != 1) return false;
    const int bits = h.biBitCount;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
    if (h.biCompression == BI_BITFIELDS) {
        if (bits != 16 && bits != 32) return false;
    } else if (h.biCompression != BI_RGB) {
        return false;
    }
    out->width = h.biWidth;
    // The height is widened before it is negated; from here on the sign survives only in topDown
    // and in the copied header.
    out->height = h.biHeight < 0 ? -static_cast<std::int64_t>(h.biHeight) : h.biHeight;
    out->topDown = h.biHeight < 0;
    out->bits = bits;
    // The bits of a row are rounded up to whole 32-bit units: 3 pixels of 24 bits are 72 bits, (72
    // + 31) / 32 = 3 units, so 12 bytes, of which the last 3 are padding.
    out->stride = (out->width * bits + 31) / 32 * 4;
    if (out->stride * out->height > MaxDibBytes) return false;

    if (bits <= 8) {
        // A count of 0 stands for the full table, 16 entries at 4 bits. Refusing a larger count
        // keeps the loop below inside the 256 entries of colors, and leaves each indexed layout
        // with at least one colour.
        const std::uint32_t most = 1u << bits;
        if (h.biClrUsed > most) return false;
        out->colorCount = static_cast<int>(h.biClrUsed == 0 ? most : h.biClrUsed);
        // The table begins where the header says it ends, so a longer header moves it. Entries are
        // stored blue, green, red and a fourth byte, which is set to 0 here.
        const std::uint8_t* table = p + h.biSize;
        for (int i = 0; i < out->colorCount; ++i)
            out->colors[i] = RGBQUAD{table[4 * i], table[4 * i + 1], table[4 * i + 2], 0};
        return true;
    }
    if (h.biCompression == BI_BITFIELDS) {
        const std::uint32_t depthBits = bits == 32 ? 0xFFFFFFFFu : 0xFFFFu;
        for (int c = 0; c < 3; ++c) {
            // Offset 40 serves every accepted header size: after a 40-byte header the masks follow
            // it, and in the longer ones they are fields at that same place.
            out->masks[c] = LoadLe32(p + 40 + 4 * c);
            // A mask may not reach above the pixel: 0x10000 is refused at 16 bits, where ReadPixel
            // loads and WritePixel stores two bytes only.
            if ((out->masks[c] & ~depthBits) != 0) return false;
        }
    } else if (bits == 16) {
        // Without masks of its own a 16-bit DIB is 5-5-5, so red starts at bit 10 and the top bit
        // is unused. It therefore keeps the Generic row form; R5G6B5 comes only from BI_BITFIELDS.
        out->masks[0] = 0x7C00, out->masks[1] = 0x3E0, out->masks[2] = 0x1F;
    } else {
        out->masks[0] = 0xFF0000, out->masks[1] = 0xFF00, out->masks[2] = 0xFF;
    }
    for (int c = 0; c < 3; ++c) MeasureMask(out->masks[c], &out->shifts[c], &out->widths[c]);
    const auto masked = [out](std::uint32_t r, std::uint32_t g, std::uint32_t b) {
        return out->masks[0] == r && out->masks[1] == g && out->masks[2] == b;
    };
    // The quick row forms load a pixel in the machine's own byte order, which matches the stored
    // order only on a little-endian machine. Elsewhere the layout stays Generic and goes through
    // LoadLe16 and LoadLe32.
    if constexpr (std::endian::native == std::endian::little) {
        if (bits == 32 && masked(0xFF0000, 0xFF00, 0xFF)) out->rowForm = RowForm::X8R8G8B8;
        if (bits == 16 && masked(0xF800, 0x7E0, 0x1F)) out->rowForm = RowForm::R5G6B5;
    }
    return true;
}

// Moves the channel's top bit to bit 7 and leaves the new low bits at zero instead of repeating
// the value: a full 5-bit channel, 31, becomes 248 and not 255. ReadRow's R5G6B5 branch has to
// give the same numbers.
std::uint8_t ChannelTo8(std::uint32_t value, int width) {
    if (width <= 0) return 0;
    return static_cast<std::uint8_t>(width >= 8 ? value >> (width - 8) : value << (8 - width));
}
// Keeps the top bits and drops the rest without rounding: 200 in a 5-bit channel becomes 25. A
// value of up to 8 bits that ChannelTo8 widened comes back unchanged, so copying between equal
// layouts loses nothing there.
std::uint32_t ChannelFrom8(std::uint8_t value, int width) {
    if (width <= 0) return 0;
    return width >= 8 ? static_cast<std::uint32_t>(value) << (width - 8) : value >> (8 - width);
}

struct Rgb {
    std::uint8_t r, g, b;
};

// One pixel of a row: its colour, and its index for indexed layouts (else -1).
Rgb ReadPixel(const DibLayout& d, const std::uint8_t* row, std::int64_t x, int* index) {
    *index = -1;
    switch (d.bits) {
    case 1:
    case 4:
    case 8: {
        const std::int64_t bit = x * d.bits;
        // The leftmost pixel sits in the highest bits of its byte. At 4 bits, x = 1 starts at bit
        // 4, so the shift is 8 - 4 - 4 = 0 and the low half is read.
        const int shift = 8 - d.bits - static_cast<int>(bit & 7);
        const int i = (row[bit >> 3] >> shift) & ((1 << d.bits) - 1);
        *index = i;
        // An index beyond the table reads as black.
        if (i >= d.colorCount) return Rgb{0, 0, 0};
        const RGBQUAD& q = d.colors[i];
        return Rgb{q.rgbRed, q.rgbGreen, q.rgbBlue};
    }
    case 24: {
        const std::uint8_t* p = row + 3 * x;
        // The bytes of a 24-bit pixel lie in memory as blue, green, red.
        return Rgb{p[2], p[1], p[0]};
    }
    default: {
        const std::uint32_t v = d.bits == 16 ? LoadLe16(row + 2 * x) : LoadLe32(row + 4 * x);
        std::uint8_t c[3];
        for (int k = 0; k < 3; ++k) c[k] = ChannelTo8((v & d.masks[k]) >> d.shifts[k], d.widths[k]);
        return Rgb{c[0], c[1], c[2]};
    }
    }
}

// Finds the smallest sum of squared channel differences, each channel weighing the same. The
// comparison is strict, so of several equally near entries the first wins.
int NearestColor(const DibLayout& d, Rgb c) {
    int best = 0;
    long bestDistance = LONG_MAX;
    for (int i = 0; i < d.colorCount; ++i) {
        const long dr = d.colors[i].rgbRed - c.r, dg = d.colors[i].rgbGreen - c.g,
                   db = d.colors[i].rgbBlue - c.b;
        const long distance = dr * dr + dg * dg + db * db;
        if (distance < bestDistance) best = i, bestDistance = distance;
    }
    return best;
}

// Indexed layouts store index and ignore c; the others store c and ignore index. The caller must
// have turned the colour into an index of this table and must pass an x inside the row, as nothing
// is clipped here.
void WritePixel(const DibLayout& d, std::uint8_t* row, std::int64_t x, Rgb c, int index) {
    switch (d.bits) {
    case 1:
    case 4:
    case 8: {
        const std::int64_t bit = x * d.bits;
        const int shift = 8 - d.bits - static_cast<int>(bit & 7);
        const int mask = ((1 << d.bits) - 1) << shift;
        std::uint8_t& byte = row[bit >> 3];
        // Neighbouring pixels share the byte, so only the masked bits change. At 4 bits, index 5
        // written at x = 0 into 0x3C uses mask 0xF0 and gives 0x5C.
        byte = static_cast<std::uint8_t>((byte & ~mask) | ((index << shift) & mask));
        return;
    }
    case 24: {
        std::uint8_t* p = row + 3 * x;
        p[0] = c.b, p[1] = c.g, p[2] = c.r;
        return;
    }
    default: {
        const std::uint8_t channel[3] = {c.r, c.g, c.b};
        std::uint32_t v = 0;
        for (int k = 0; k < 3; ++k) v |= (ChannelFrom8(channel[k], d.widths[k]) << d.shifts[k]) & d.masks[k];
        std::uint8_t* p = row + static_cast<std::int64_t>(d.bits / 8) * x;
        // The two upper bytes are written at 32 bits only; at 16 bits they would overwrite the
        // next pixel. Bits outside the three masks are stored as zero.
        p[0] = static_cast<std::uint8_t>(v), p[1] = static_cast<std::uint8_t>(v >> 8);
        if (d.bits == 32)
            p[2] = static_cast<std::uint8_t>(v >> 16), p[3] = static_cast<std::uint8_t>(v >> 24);
        return;
    }
    }
}

// ---- GDI objects ----

enum class GdiKind { Bitmap, Context, Extra };

// Base of whatever the table holds. Kind is fixed at construction and is what FindGdiObject checks
// before it casts down, so each derived type must pass its own kind. The table destroys objects
// through this base, hence the virtual destructor.
struct GdiObject {
    explicit GdiObject(GdiKind kind) : Kind(kind) {}
    virtual ~GdiObject() = default;
    const GdiKind Kind;
};

struct BitmapObject final : GdiObject {
    BitmapObject() : GdiObject(GdiKind::Bitmap) {}
    DibLayout Layout;
    // CreateDIBSection hands this address to its caller, so the buffer must keep its place for as
    // long as the object lives.
    std::unique_ptr<std::uint8_t[]> Pixels;
    bool Section = false; // a DIB section (the stock bitmap is not one)
    // The one context that holds the bitmap, null when none does. While it is set, DeleteObject
    // refuses the bitmap and SelectObject refuses it to other contexts. For the stock bitmap it
    // stays null.
    HDC SelectedInto = nullptr;
};

struct ContextObject final : GdiObject {
    ContextObject() : GdiObject(GdiKind::Context) {}
    // Kept as a handle and looked up in the table at each use, not as a pointer to the object.
    HBITMAP Bitmap = nullptr;
    bool Device = false;     // a window's or a display's context
    HWND Window = nullptr;   // the window whose client area it draws into
    int Display = 0;         // the display it describes
    HGDIOBJ Extra = nullptr; // the selected font
    GdiTextState Text;
};

// An object of another family, owned here.
struct ExtraObject final : GdiObject {
    explicit ExtraObject(std::unique_ptr<GdiExtraObject> object)
        : GdiObject(GdiKind::Extra), Object(std::move(object)) {}
    std::unique_ptr<GdiExtraObject> Object;
};

// One mutex covers the map and the objects in it. Pointers found in the table are good only while
// their entry stays, so the functions here hold the lock for as long as they work on an object.
// The mutex is not recursive: code that runs under it must not call a function that takes it
// again.
struct GdiTable {
    std::mutex Mutex;
    std::unordered_map<HANDLE, std::unique_ptr<GdiObject>> Objects;
    // The 1 x 1 monochrome bitmap that a new context holds; it is never deleted
    // and may be selected into any number of contexts.
    BitmapObject* StockBitmap = nullptr;
    // The font a new context holds: an object of no face, never deleted.
    ExtraObject* StockExtra = nullptr;
};

GdiTable& GdiObjectTable() {
    // Built once, on first use, even when several threads arrive together. It is never freed, so
    // handles still resolve while static objects are being destroyed at exit.
    static GdiTable* table = [] {
        auto* t = new GdiTable;
        auto stock = std::make_unique<BitmapObject>();
        DibLayout& d = stock->Layout;
        d.header = BITMAPINFOHEADER{40, 1, 1, 1, 1, BI_RGB, 0, 0, 0, 0, 0};
        d.width = d.height = 1;
        d.bits = 1;
        d.stride = 4;
        d.colorCount = 2;
        // Entry 0 stays black from the zeroed array and entry 1 is white; with its zeroed pixels
        // the stock bitmap starts as one black pixel.
        d.colors[1] = RGBQUAD{255, 255, 255, 0};
        stock->Pixels.reset(new std::uint8_t[4]());
        t->StockBitmap = stock.get();
        t->Objects.emplace(stock.get(), std::move(stock));
        auto stockExtra = std::make_unique<ExtraObject>(std::make_unique<GdiExtraObject>());
        t->StockExtra = stockExtra.get();
        t->Objects.emplace(stockExtra.get(), std::move(stockExtra));
        return t;
    }();
    return *table;
}

// The handle is only compared with the keys and never followed, so a deleted or foreign value
// simply is not found. The check of the kind is what makes the cast valid. The caller must hold
// the table's mutex and must not keep the pointer after letting it go.
template <class T> T* FindGdiObject(GdiTable& table, HANDLE handle, GdiKind kind) {
    const auto it = table.Objects.find(handle);
    if (it == table.Objects.end() || it->second->Kind != kind) return nullptr;
    return static_cast<T*>(it->second.get());
}

// The bitmap that drawing into a context writes to; null (with the error set)
// for a handle that is no context of ours.
BitmapObject* TargetOf(GdiTable& table, HDC dc) {
    auto* context = FindGdiObject<ContextObject>(table, dc, GdiKind::Context);
    if (context == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // A context into which nothing was selected yields the stock bitmap, not null;
    // GdiReadTargetBits turns that one away itself.
    return FindGdiObject<BitmapObject>(table, context->Bitmap, GdiKind::Bitmap);
}

// Where the source rows come from: the bits hold scan lines firstScan ..
// firstScan + lines - 1, counted from the DIB's first stored row.
struct SourceRows {
    // A reference, so the layout has to outlive this object; the drawing functions keep it as a
    // local variable.
    const DibLayout& layout;
    const std::uint8_t* bits;
    std::int64_t firstScan;
    std::int64_t lines;

    // Row y counted from the top, or null when the bits do not hold it.
    const std::uint8_t* Row(std::int64_t y) const {
        if (y < 0 || y >= layout.height) return nullptr;
        // Bottom-up DIBs store the lowest row first. With height 10, row 0 from the top is scan 9;
        // bits that hold 2 lines from scan 8 therefore supply rows 0 and 1 only, and the others
        // come back null.
        const std::int64_t scan = layout.topDown ? y : layout.height - 1 - y;
        if (scan < firstScan || scan >= firstScan + lines) return nullptr;
        return bits + (scan - firstScan) * layout.stride;
    }
};

// Copies a width x height block: destination pixel (destLeft + i, destTop + j)
// takes source pixel (sourceLeft + i, sourceTop + j), or the mirrored column or
// row; both positions count from the top-left corner. Pixels outside either
// bitmap are left alone.
void CopyBlock(BitmapObject& target, const SourceRows& source, std::int64_t destLeft, std::int64_t destTop,
               std::int64_t width, std::int64_t height, std::int64_t sourceLeft, std::int64_t sourceTop,
               bool mirrorX, bool mirrorY) {
    const DibLayout& d = target.Layout;
    const DibLayout& s = source.layout;
    // The loops run over offsets into the block, cut to the target's edges. With destLeft -3,
    // width 10 and a target 5 wide, i runs from 3 to 7 and fills columns 0 to 4. A block wholly
    // outside leaves an empty range.
    const std::int64_t i0 = std::max<std::int64_t>(0, -destLeft);
    const std::int64_t i1 = std::min<std::int64_t>(width, d.width - destLeft);
    const std::int64_t j0 = std::max<std::int64_t>(0, -destTop);
    const std::int64_t j1 = std::min<std::int64_t>(height, d.height - destTop);
    const bool indexedTarget = d.bits <= 8;
    // Indexed to indexed: each source index keeps its number where both tables
    // hold the same colour there, else takes the nearest colour.
    std::array<int, 256> indexMap{};
    if (indexedTarget && s.bits <= 8) {
        // Runs over every index the depth can hold, not just the table's entries, since a pixel
        // may carry an index beyond the table; such an index counts as black, as in ReadPixel.
        for (int i = 0; i < (1 << s.bits); ++i) {
            const Rgb c = i < s.colorCount
                              ? Rgb{s.colors[i].rgbRed, s.colors[i].rgbGreen, s.colors[i].rgbBlue}
                              : Rgb{0, 0, 0};
            const bool same = i < d.colorCount && d.colors[i].rgbRed == c.r && d.colors[i].rgbGreen == c.g &&
                              d.colors[i].rgbBlue == c.b;
            // Trying the same number first matters when a colour occurs twice: with equal colours
            // at 3 and 7 in both tables, index 7 stays 7, while NearestColor alone would turn it
            // into 3.
            indexMap[i] = same ? i : NearestColor(d, c);
        }
    }
    for (std::int64_t j = j0; j < j1; ++j) {
        // Mirroring turns the block about its own span, not the whole bitmap: with sourceTop 2 and
        // height 4, j = 0 reads row 5 and j = 3 reads row 2.
        const std::int64_t sy = mirrorY ? sourceTop + height - 1 - j : sourceTop + j;
        const std::uint8_t* sourceRow = source.Row(sy);
        if (sourceRow == nullptr) continue;
        const std::int64_t dy = destTop + j;
        std::uint8_t* destRow = target.Pixels.get() + (d.topDown ? dy : d.height - 1 - dy) * d.stride;
        // Remembers the last colour looked up, so a run of one colour searches the table once. A
        // lastIndex of -1 marks that nothing has been looked up in this row yet.
        Rgb lastColor{0, 0, 0};
        int lastIndex = -1;
        for (std::int64_t i = i0; i < i1; ++i) {
            const std::int64_t sx = mirrorX ? sourceLeft + width - 1 - i : sourceLeft + i;
            if (sx < 0 || sx >= s.width) continue;
            int index = -1;
            const Rgb c = ReadPixel(s, sourceRow, sx, &index);
            int destIndex = 0;
            if (indexedTarget) {
                if (index >= 0) {
                    destIndex = indexMap[index];
                } else {
                    if (lastIndex < 0 || c.r != lastColor.r || c.g != lastColor.g || c.b != lastColor.b)
                        lastIndex = NearestColor(d, c), lastColor = c;
                    destIndex = lastIndex;
                }
            }
            WritePixel(d, destRow, destLeft + i, c, destIndex);
        }
    }
}

// The span covered by an extent from an origin: a negative extent counts down
// from the origin (origin + extent + 1 .. origin).
std::int64_t SpanStart(std::int64_t origin, std::int64_t extent) {
    // With origin 9 and extent -10 the span is 0 .. 9 and starts at 0. The same ten pixels come
    // from origin 0 and extent 10; only the sign tells the caller to mirror.
    return extent >= 0 ? origin : origin + extent + 1;
}

// The window context behind a handle, or null.
ContextObject* WindowContextOf(GdiTable& table, HDC dc) {
    // Contexts from CreateDCW, and from GetDC without a window, have Device set but no Window and
    // are not matched. No error is set here, because the drawing functions go on to TargetOf,
    // which sets it for an unknown handle.
    auto* context = FindGdiObject<ContextObject>(table, dc, GdiKind::Context);
    return context != nullptr && context->Device && context->Window != nullptr ? context : nullptr;
}

std::uint32_t PackRgb(Rgb c) {
    return static_cast<std::uint32_t>(c.r) << 16 | static_cast<std::uint32_t>(c.g) << 8 | c.b;
}

// Pixels first .. first + count - 1 of a row, all inside it, as X8R8G8B8: what ReadPixel gives.
void ReadRow(const DibLayout& d, const std::uint8_t* row, std::int64_t first, std::int64_t count,
             std::uint32_t* out) {
    // Each branch must give exactly the pixels that ReadPixel and PackRgb give, with the top byte
    // zero; ReadBlock uses this path for plain rows and ReadPixel for mirrored ones, and both have
    // to show the same colours.
    switch (d.rowForm) {
    case RowForm::X8R8G8B8: {
        const std::uint8_t* p = row + 4 * first;
        std::int64_t i = 0;
#if defined(__SSE2__)
        // Sixteen pixels at a time, then four: every pixel of every presented frame passes here.
        const __m128i colour = _mm_set1_epi32(0xFFFFFF);
        // The unaligned load and store are needed because first can be any column and out any
        // place in a line. The mask clears the fourth byte, which may hold anything in the source.
        const auto copyFour = [&](std::int64_t at) {
            _mm_storeu_si128(
                reinterpret_cast<__m128i*>(out + at),
                _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4 * at)), colour));
        };
        for (; i + 16 <= count; i += 16) {
            copyFour(i);
            copyFour(i + 4);
            copyFour(i + 8);
            copyFour(i + 12);
        }
        for (; i + 4 <= count; i += 4) copyFour(i);
#endif
        // Takes what the wider steps left, or the whole row without SSE2: of 23 pixels, 16 go in
        // the first loop, 4 in the second and 3 here.
        for (; i < count; ++i) {
            std::uint32_t v;
            std::memcpy(&v, p + 4 * i, 4);
            out[i] = v & 0xFFFFFFu;
        }
        return;
    }
    case RowForm::R5G6B5: {
        const std::uint8_t* p = row + 2 * first;
        for (std::int64_t i = 0; i < count; ++i) {
            std::uint16_t v;
            std::memcpy(&v, p + 2 * i, 2);
            const std::uint32_t w = v;
            // Each shift moves a channel to the top of its byte, as ChannelTo8 would: 0xFFFF
            // becomes 0xF8FCF8.
            out[i] = (w & 0xF800u) << 8 | (w & 0x7E0u) << 5 | (w & 0x1Fu) << 3;
        }
        return;
    }
    case RowForm::Generic:
        for (std::int64_t i = 0; i < count; ++i) {
            int index = -1;
            out[i] = PackRgb(ReadPixel(d, row, first + i, &index));
        }
        return;
    }
}

// A width x height block of the source from (left, top) into out, as X8R8G8B8 pixels with rows
// packed, mirrored as asked; what lies outside the source reads as black.
void ReadBlock(const SourceRows& source, std::int64_t left, std::int64_t top, std::int64_t width,
               std::int64_t height, bool mirrorX, bool mirrorY, std::uint32_t* out) {
    const std::int64_t sourceWidth = source.layout.width;
    // The destination columns whose source column lies inside the source.
    const std::int64_t inside0 = std::clamp<std::int64_t>(-left, 0, width);
    // The lower bound inside0 keeps the count from going negative when the block misses the
    // source. With left -4, width 10 and a source 3 wide, inside0 is 4 and inside1 is 7, so
    // columns 4 to 6 take source columns 0 to 2 and the rest is black.
    const std::int64_t inside1 = std::clamp<std::int64_t>(sourceWidth - left, inside0, width);
    for (std::int64_t j = 0; j < height; ++j) {
        std::uint32_t* line = out + j * width;
        const std::int64_t sy = mirrorY ? top + height - 1 - j : top + j;
        const std::uint8_t* row = source.Row(sy);
        if (row == nullptr) {
            std::fill(line, line + width, 0u);
        } else if (!mirrorX) {
            std::fill(line, line + inside0, 0u);
            ReadRow(source.layout, row, left + inside0, inside1 - inside0, line + inside0);
            std::fill(line + inside1, line + width, 0u);
        } else {
            // Reading backwards cannot use ReadRow, so each pixel is checked against the source's
            // width on its own.
            for (std::int64_t i = 0; i < width; ++i) {
                const std::int64_t sx = left + width - 1 - i;
                int index = -1;
                line[i] =
                    sx < 0 || sx >= sourceWidth ? 0u : PackRgb(ReadPixel(source.layout, row, sx, &index));
            }
        }
    }
}

// A block to present, read straight into the frame the display keeps.
struct PresentedBlock {
    SourceRows Rows;
    std::int64_t Left, Top, Width, Height;
    bool MirrorX, MirrorY;

    // The callback given to Display::PresentToWindow with the block as its context. It needs room
    // for Width x Height pixels. The block refers to a layout and to bits that belong to the
    // drawing call, so it may run only while that call is in progress.
    static void Fill(const void* context, std::uint32_t* pixels) {
        const auto& block = *static_cast<const PresentedBlock*>(context);
        ReadBlock(block.Rows, block.Left, block.Top, block.Width, block.Height, block.MirrorX, block.MirrorY,
                  pixels);
    }
};

// The largest block a window is shown: 16384 x 16384 pixels.
constexpr std::int64_t MaxPresentSide = 16384;

} // namespace

// Every call makes a new context, which stays in the table until ReleaseDC or DeleteDC removes it.
// A null window leaves Window null, so drawing into it is not presented, and Display stays 0
// whatever the window.
HDC GetDC(HWND window) {
    GdiTable& table = GdiObjectTable();
    std::lock_guard guard(table.Mutex);
    auto context = std::make_unique<ContextObject>();
    context->Bitmap = table.StockBitmap;
    context->Extra = table.StockExtra;
    context->Device = true;
    context->Window = window;
    // The address is taken before the move into the table empties the pointer.
    HDC handle = context.get();
    table.Objects.emplace(handle, std::move(context));
    return handle;
}

int ReleaseDC(HWND, HDC dc) {
    GdiTable& table = GdiObjectTable();
    std::lock_guard guard(table.Mutex);
    auto* context = FindGdiObject<ContextObject>(table, dc, GdiKind::Context);
    // Only contexts marked Device are released here; a memory context gives 0 and has to go
    // through DeleteDC.
    if (context == nullptr || !context->Device) return 0;
    table.Objects.erase(dc);
    return 1;
}

HDC CreateDCW(LPCWSTR, LPCWSTR device, LPCWSTR, const void*) {
    // The name is resolved before the table is locked; a negative index means that it names no
    // display.
    const int display = DisplayIndexOfName(device);
    if (display < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    GdiTable& table = GdiObjectTable();
    std::lock_guard guard(table.Mutex);
    auto context = std::make_unique<ContextObject>();
    context->Bitmap = table.StockBitmap;
    context->Extra = table.StockExtra;
    context->Device = true;
    context->Display = display;
    HDC handle = context.get();
    table.Objects.emplace(handle, std::move(context));
    return handle;
}

int GetDeviceCaps(HDC dc, int index) {
    int display = 0;
    {
        GdiTable& table = GdiObjectTable();
        std::lock_guard guard(table.Mutex);
        auto* context = FindGdiObject<ContextObject>(table, dc, GdiKind::Context);
        if (context == nullptr || !context->Device) return 0;
        // Only the display's number is copied under the lock, and the mode is asked for after it
        // is released. The result is 0 for an unknown handle, a memory context and an unsupported
        // index alike, with no error set here.
        display = context->Display;
    }
    const Display::MODE mode = Display::DesktopMode(display);
    switch (index) {
    case HORZRES:
    case DESKTOPHORZRES:
        return mode.Width;
    case VERTRES:
    case DESKTOPVERTRES:
        return mode.Height;
    case BITSPIXEL:
        return mode.Bits;
    case PLANES:
        return 1;
    case VREFRESH:
        return mode.Refresh;
    default:
        return 0;
    }
}

// The context passed in is ignored: the pixel layout comes from the bitmap selected later, and
// until then the context holds the stock one.
HDC CreateCompatibleDC(HDC) {
    GdiTable& table = GdiObjectTable();
    std::lock_guard guard(table.Mutex);
    auto context = std::make_unique<ContextObject>();
    context->Bitmap = table.StockBitmap;
    context->Extra = table.StockExtra;
    HDC handle = context.get();
    table.Objects.emplace(handle, std::move(context));
    return handle;
}

BOOL DeleteDC(HDC dc) {
    GdiTable& table = GdiObjectTable();
    std::lock_guard guard(table.Mutex);
    auto* context = FindGdiObject<ContextObject>(table, dc, GdiKind::Context);
    if (context == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The selected bitmap is released, not deleted.
    if (auto* bitmap = FindGdiObject<BitmapObject>(table, context->Bitmap, GdiKind::Bitmap);
        bitmap != nullptr && bitmap != table.StockBitmap)
        bitmap->SelectedInto = nullptr;
    // The mark on the bitmap has to be cleared before this: a bitmap still marked with an erased
    // context could be neither deleted nor selected into another one.
    table.Objects.erase(dc);
    return TRUE;
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
    GdiTable& table = GdiObjectTable();
    std::lock_guard guard(table.Mutex);
    auto* context = FindGdiObject<ContextObject>(table, dc, GdiKind::Context);
    // The object's kind decides which slot is exchanged, and the previous object of that same slot
    // is returned. Fonts carry no owner mark, so one may be selected into several contexts. With
    // an unknown context the call falls through to the error below.
    if (context != nullptr && FindGdiObject<ExtraObject>(table, object, GdiKind::Extra) != nullptr) {
        HGDIOBJ previous = context->Extra;
        context->Extra = object;
        return previous;
    }
    auto* bitmap = FindGdiObject<BitmapObject>(table, object, GdiKind::Bitmap);
    if (context == nullptr || bitmap == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // A bitmap belongs to one context at a time. Selecting it again into the context that already
    // holds it passes, and then returns the bitmap itself as the previous object.
    if (bitmap != table.StockBitmap && bitmap->SelectedInto != nullptr && bitmap->SelectedInto != dc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    HGDIOBJ previous = context->Bitmap;
    if (auto* old = FindGdiObject<BitmapObject>(table, previous, GdiKind::Bitmap);
        old != nullptr && old != bitmap)
        old->SelectedInto = nullptr;
    if (bitmap != table.StockBitmap) bitmap->SelectedInto = dc;
    context->Bitmap = object;
    return previous;
}

BOOL DeleteObject(HGDIOBJ object) {
    GdiTable& table = GdiObjectTable();
    std::lock_guard guard(table.Mutex);
    if (FindGdiObject<ExtraObject>(table, object, GdiKind::Extra) != nullptr) {
        if (object == table.StockExtra) return TRUE;
        // Contexts that still hold it fall back to the stock font.
        for (auto& entry : table.Objects)
            if (entry.second->Kind == GdiKind::Context) {
                auto* context = static_cast<ContextObject*>(entry.second.get());
                if (context->Extra == object) context->Extra = table.StockExtra;
            }
        table.Objects.erase(object);
        return TRUE;
    }
    auto* bitmap = FindGdiObject<BitmapObject>(table, object, GdiKind::Bitmap);
    // A selected bitmap is refused, unlike a font; the caller must first select another bitmap
    // into the context or delete the context.
    if (bitmap == nullptr || bitmap->SelectedInto != nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (bitmap == table.StockBitmap) return TRUE; // stock objects stay
    table.Objects.erase(object);
    return TRUE;
}

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD) {
    // Cleared before any check, so each failure below leaves the caller with a null pointer.
    if (bits != nullptr) *bits = nullptr;
    auto bitmap = std::make_unique<BitmapObject>();
    // An 8-bit memory DIB's DIB_PAL_COLORS table is read as colours: this system
    // keeps no logical palettes, and callers fill the table with the colours they mean.
    const bool paletteIndices = usage == DIB_PAL_COLORS && info != nullptr && info->bmiHeader.biBitCount == 8;
    // Memory from a caller's file mapping is not supported, so any section handle is refused.
    if (section != nullptr || !ParseDib(info, paletteIndices ? DIB_RGB_COLORS : usage, &bitmap->Layout)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const auto bytes = static_cast<std::size_t>(bitmap->Layout.stride * bitmap->Layout.height);
    // The pixels start at zero. The form of new that does not throw is what makes the null test
    // below meaningful.
    bitmap->Pixels.reset(new (std::nothrow) std::uint8_t[bytes]());
    if (bitmap->Pixels == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    bitmap->Section = true;
    // Moving the object into the table later passes on ownership and does not move the buffer, so
    // this pointer stays good until DeleteObject erases the bitmap.
    if (bits != nullptr) *bits = bitmap->Pixels.get();
    GdiTable& table = GdiObjectTable();
    std::lock_guard guard(table.Mutex);
    HBITMAP handle = bitmap.get();
    table.Objects.emplace(handle, std::move(bitmap));
    return handle;
}

int GetObjectA(HANDLE object, int size, LPVOID buffer) {
    GdiTable& table = GdiObjectTable();
    std::lock_guard guard(table.Mutex);
    if (auto* extra = FindGdiObject<ExtraObject>(table, object, GdiKind::Extra))
        return extra->Object->Describe(size, buffer);
    auto* bitmap = FindGdiObject<BitmapObject>(table, object, GdiKind::Bitmap);
    if (bitmap == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    // Without a buffer the answer is the size of a BITMAP, for a DIB section too.
    if (buffer == nullptr) return static_cast<int>(sizeof(BITMAP));
    const DibLayout& d = bitmap->Layout;
    DIBSECTION record{};
    record.dsBm = BITMAP{OBJ_BITMAP_TYPE,
                         static_cast<LONG>(d.width),
                         static_cast<LONG>(d.height),
                         static_cast<LONG>(d.stride),
                         1,
                         static_cast<WORD>(d.bits),
                         bitmap->Section ? bitmap->Pixels.get() : nullptr};
    // The full record is given only for a section and only when it fits; a smaller buffer gets the
    // BITMAP part. That part has the height without its sign, while the header in the full record
    // keeps a negative height for a top-down DIB.
    if (bitmap->Section && size >= static_cast<int>(sizeof(DIBSECTION))) {
        record.dsBmih = d.header;
        for (int c = 0; c < 3; ++c) record.dsBitfields[c] = d.masks[c];
        std::memcpy(buffer, &record, sizeof(DIBSECTION));
        return static_cast<int>(sizeof(DIBSECTION));
    }
    if (size < static_cast<int>(sizeof(BITMAP))) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(buffer, &record.dsBm, sizeof(BITMAP));
    return static_cast<int>(sizeof(BITMAP));
}

int GetObjectW(HANDLE object, int size, LPVOID buffer) {
    return GetObjectA(object, size, buffer);
}

int SetDIBitsToDevice(HDC dc, int xDest, int yDest, DWORD width, DWORD height, int xSource, int ySource,
                      UINT firstScan, UINT lines, const void* bits, const BITMAPINFO* info, UINT usage) {
    DibLayout source;
    if (bits == nullptr || !ParseDib(info, usage, &source)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (lines == 0) return 0;
    GdiTable& table = GdiObjectTable();
    std::unique_lock guard(table.Mutex);
    if (ContextObject* window = WindowContextOf(table, dc)) {
        // For a bottom-up DIB of height 100, ySource 10 and height 20 name the rows 10 to 29 from
        // the bottom, so top is 100 - 10 - 20 = 70.
        const std::int64_t top =
            source.topDown ? ySource : source.height - ySource - static_cast<std::int64_t>(height);
        if (width == 0 || height == 0 || width > MaxPresentSide || height > MaxPresentSide) return 0;
        const PresentedBlock block{{source, static_cast<const std::uint8_t*>(bits), firstScan, lines},
                                   xSource,
                                   top,
                                   width,
                                   height,
                                   false,
                                   false};
        // The window is copied out first, because once the lock is released another thread may
        // erase the context. Presenting happens without the lock, so the display code does not
        // hold up other GDI calls.
        const HWND target = window->Window;
        guard.unlock();
        Display::PresentToWindow(
            target, static_cast<int>(width), static_cast<int>(height),
            RECT{xDest, yDest, xDest + static_cast<LONG>(width), yDest + static_cast<LONG>(height)},
            &PresentedBlock::Fill, &block);
        // Counts the scan lines supplied, limited to the DIB's height, and not the rows that were
        // visible after clipping.
        return static_cast<int>(std::min<std::int64_t>(lines, source.height));
    }
    BitmapObject* target = TargetOf(table, dc);
    if (target == nullptr) return 0;
    // The source's y counts from the DIB's origin: its bottom row when bottom-up.
    const std::int64_t top =
        source.topDown ? ySource : source.height - ySource - static_cast<std::int64_t>(height);
    const SourceRows rows{source, static_cast<const std::uint8_t*>(bits), firstScan, lines};
    // The lock is still held here, which keeps the target bitmap from being deleted during the
    // copy.
    CopyBlock(*target, rows, xDest, yDest, width, height, xSource, top, false, false);
    return static_cast<int>(std::min<std::int64_t>(lines, source.height));
}

int StretchDIBits(HDC dc, int xDest, int yDest, int destWidth, int destHeight, int xSource, int ySource,
                  int sourceWidth, int sourceHeight, const void* bits, const BITMAPINFO* info, UINT usage,
                  DWORD rop) {
    DibLayout source;
    // Widened before the sign is changed, since the smallest int has no positive counterpart in an
    // int.
    const auto magnitude = [](int v) { return v < 0 ? -static_cast<std::int64_t>(v) : v; };
    const std::int64_t width = magnitude(destWidth), height = magnitude(destHeight);
    {
        GdiTable& table = GdiObjectTable();
        std::unique_lock guard(table.Mutex);
        // Only the window path can scale: it hands over the block at its source size together with
        // the destination rectangle, so the two sizes may differ. A memory target goes on to the
        // copy below, which needs them equal.
        if (ContextObject* window = WindowContextOf(table, dc)) {
            const std::int64_t sw = magnitude(sourceWidth), sh = magnitude(sourceHeight);
            if (bits == nullptr || rop != SRCCOPY || width == 0 || height == 0 || sw == 0 || sh == 0 ||
                sw > MaxPresentSide || sh > MaxPresentSide || !ParseDib(info, usage, &source)) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return 0;
            }
            const std::int64_t low = SpanStart(ySource, sourceHeight);
            // A span given from its upper end is first reduced to its lowest row: ySource 29 with
            // sourceHeight -20 gives low 10, and in a bottom-up DIB of height 100 that makes top
            // 100 - 10 - 20 = 70.
            const std::int64_t top = source.topDown ? low : source.height - low - sh;
            const PresentedBlock block{{source, static_cast<const std::uint8_t*>(bits), 0, source.height},
                                       SpanStart(xSource, sourceWidth),
                                       top,
                                       sw,
                                       sh,
                                       (sourceWidth < 0) != (destWidth < 0),
                                       (sourceHeight < 0) != (destHeight < 0)};
            const HWND target = window->Window;
            // As in SetDIBitsToDevice, the context must not be used after this line.
            guard.unlock();
            const LONG left = static_cast<LONG>(SpanStart(xDest, destWidth));
            const LONG upper = static_cast<LONG>(SpanStart(yDest, destHeight));
            Display::PresentToWindow(
                target, static_cast<int>(sw), static_cast<int>(sh),
                RECT{left, upper, left + static_cast<LONG>(width), upper + static_cast<LONG>(height)},
                &PresentedBlock::Fill, &block);
            return static_cast<int>(height);
        }
    }
    // Copies at equal size only; no scaling and no other raster operation.
    if (bits == nullptr || rop != SRCCOPY || width == 0 || height == 0 || magnitude(sourceWidth) != width ||
        magnitude(sourceHeight) != height || !ParseDib(info, usage, &source)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The first lock ended with its block, which this mutex needs before it can be taken again.
    // The context may have changed in between, so TargetOf looks it up anew.
    GdiTable& table = GdiObjectTable();
    std::lock_guard guard(table.Mutex);
    BitmapObject* target = TargetOf(table, dc);
    if (target == nullptr) return 0;
    const std::int64_t left = SpanStart(xSource, sourceWidth);
    // Rows of the source span, in the DIB's own coordinates, then from the top.
    const std::int64_t low = SpanStart(ySource, sourceHeight);
    const std::int64_t top = source.topDown ? low : source.height - low - height;
    // All the DIB's rows are supplied, starting at scan 0, so only rows outside the bitmap itself
    // come back null.
    const SourceRows rows{source, static_cast<const std::uint8_t*>(bits), 0, source.height};
    CopyBlock(*target, rows, SpanStart(xDest, destWidth), SpanStart(yDest, destHeight), width, height, left,
              top, (sourceWidth < 0) != (destWidth < 0), (sourceHeight < 0) != (destHeight < 0));
    return static_cast<int>(height);
}

// The table takes ownership, and the handle is the address of the wrapping entry, not of the
// object passed in. A null object gives a null handle with no error set.
HGDIOBJ GdiAddExtraObject(std::unique_ptr<GdiExtraObject> object) {
    if (object == nullptr) return nullptr;
    GdiTable& table = GdiObjectTable();
    std::lock_guard guard(table.Mutex);
    auto entry = std::make_unique<ExtraObject>(std::move(object));
    HGDIOBJ handle = entry.get();
    table.Objects.emplace(handle, std::move(entry));
    return handle;
}

// The pointer is used after the lock is released, so it is good only until the object is deleted.
// A context with no font selected gives the stock object, not null; null means an unknown context.
GdiExtraObject* GdiSelectedExtraObject(HDC dc) {
    GdiTable& table = GdiObjectTable();
    std::lock_guard guard(table.Mutex);
    auto* context = FindGdiObject<ContextObject>(table, dc, GdiKind::Context);
    if (context == nullptr) return nullptr;
    auto* extra = FindGdiObject<ExtraObject>(table, context->Extra, GdiKind::Extra);
    return extra != nullptr ? extra->Object.get() : nullptr;
}

// Points into the context itself, so changes stay with it between calls, and the pointer ends with
// ReleaseDC or DeleteDC.
GdiTextState* GdiTextStateOf(HDC dc) {
    GdiTable& table = GdiObjectTable();
    std::lock_guard guard(table.Mutex);
    auto* context = FindGdiObject<ContextObject>(table, dc, GdiKind::Context);
    return context != nullptr ? &context->Text : nullptr;
}

bool GdiReadTargetBits(HDC dc, GdiTargetBits* out) {
    GdiTable& table = GdiObjectTable();
    std::lock_guard guard(table.Mutex);
    BitmapObject* target = TargetOf(table, dc);
    // The stock bitmap is shared by all contexts that hold nothing else, so its pixels are not
    // given out. The last error is set only for an unknown context, by TargetOf.
    if (target == nullptr || target == table.StockBitmap) return false;
    const DibLayout& d = target->Layout;
    out->Pixels = target->Pixels.get();
    out->Width = static_cast<int>(d.width);
    out->Height = static_cast<int>(d.height);
    out->Stride = static_cast<int>(d.stride);
    out->BitsPerPixel = d.bits;
    out->TopDown = d.topDown;
    out->ColorCount = d.colorCount;
    // Only the table's own entries are written; for a layout without a table ColorCount is 0 and
    // Colors is left as it was.
    for (int i = 0; i < d.colorCount; ++i) out->Colors[i] = d.colors[i];
    return true;
}

} // namespace Win32
