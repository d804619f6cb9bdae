// Test helpers for GDI bitmaps: DIB headers and pixels built from colours in
// any layout, and a memory context with a DIB section to draw into and read back.
#pragma once

#include "platform/win32/Win32Gdi.h"

#include <cstdint>
#include <vector>

namespace Win32Test {

using namespace Win32;

using Bytes = std::vector<std::uint8_t>;

// Compared member by member, so a test can match read-back pixels with the colours it drew;
// MakeDib relies on the same equality to find a table index.
struct Color {
    std::uint8_t r, g, b;
    bool operator==(const Color&) const = default;
};

// Writes the low byte first whatever the host's byte order, as DIB headers need; the caller must
// have sized the buffer to at least four bytes past the offset.
inline void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A DIB layout: depth, compression and, for bit fields, the masks.
struct Layout {
    int bits;
    DWORD compression = BI_RGB;
    std::uint32_t masks[3] = {};
};

// A header as bytes: the 40-byte header followed by the masks or the table.
inline Bytes MakeHeader(const Layout& l, int width, int height, const std::vector<Color>& table = {}) {
    // 1024 bytes leave room for 256 four-byte table entries, the most an 8-bit layout can index.
    // Fields not set below stay zero, among them the count of used colours, where zero means the
    // full table for the depth.
    Bytes h(40 + 1024, 0);
    Put32(h, 0, 40);
    Put32(h, 4, static_cast<std::uint32_t>(width));
    // A negative height, which marks a top-down DIB, keeps its two's complement pattern through
    // the cast.
    Put32(h, 8, static_cast<std::uint32_t>(height));
    h[12] = 1;
    h[14] = static_cast<std::uint8_t>(l.bits);
    Put32(h, 16, l.compression);
    // The masks start at offset 40, just where the table would, so a layout uses one or the other.
    if (l.compression == BI_BITFIELDS)
        for (int c = 0; c < 3; ++c) Put32(h, 40 + 4 * c, l.masks[c]);
    for (std::size_t i = 0; i < table.size(); ++i) {
        h[40 + 4 * i] = table[i].b;
        h[40 + 4 * i + 1] = table[i].g;
        h[40 + 4 * i + 2] = table[i].r;
    }
    return h;
}

inline const BITMAPINFO* Info(const Bytes& header) {
    return reinterpret_cast<const BITMAPINFO*>(header.data());
}

// Rows are padded to whole 32-bit words: 5 pixels at 24 bits are 120 bits, (120 + 31) / 32 gives 4
// words, so 16 bytes.
inline int Stride(int bits, int width) {
    return (width * bits + 31) / 32 * 4;
}

// Finds each mask's lowest set bit and its run length, then scales the 8-bit channel to that
// length. With mask 0x3E0, shift and width are both 5, so green 255 becomes 255 >> 3 = 31 and
// lands as 0x3E0. A zero mask has width 0 and adds nothing.
inline std::uint32_t PackMasked(const Layout& l, Color c) {
    const std::uint8_t channel[3] = {c.r, c.g, c.b};
    std::uint32_t v = 0;
    for (int k = 0; k < 3; ++k) {
        const std::uint32_t m = l.masks[k];
        int shift = 0, width = 0;
        while (m != 0 && ((m >> shift) & 1u) == 0) ++shift;
        while (shift + width < 32 && ((m >> (shift + width)) & 1u) != 0) ++width;
        v |= (width >= 8 ? std::uint32_t{channel[k]} << (width - 8) : channel[k] >> (8 - width)) << shift;
    }
    return v;
}

// The effective masks of a layout (those BI_RGB implies for 16 and 32 bits).
inline Layout Effective(Layout l) {
    if (l.compression == BI_RGB && l.bits == 16) l.masks[0] = 0x7C00, l.masks[1] = 0x3E0, l.masks[2] = 0x1F;
    if (l.compression == BI_RGB && l.bits == 32)
        l.masks[0] = 0xFF0000, l.masks[1] = 0xFF00, l.masks[2] = 0xFF;
    return l;
}

// A whole DIB: header and rows of the given colours (top row first), stored
// bottom-up or top-down; indexed layouts use `table`.
struct Dib {
    Bytes header, bits;
};
inline Dib MakeDib(const Layout& l, int width, const std::vector<Color>& pixels, bool topDown,
                   const std::vector<Color>& table = {}) {
    const int height = static_cast<int>(pixels.size()) / width;
    // The header keeps the sign of the height for the row order, while the pixel buffer is sized
    // from the positive one.
    Dib d{MakeHeader(l, width, topDown ? -height : height, table), Bytes(Stride(l.bits, width) * height, 0)};
    const Layout e = Effective(l);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = d.bits.data() + (topDown ? y : height - 1 - y) * Stride(l.bits, width);
        for (int x = 0; x < width; ++x) {
            const Color c = pixels[y * width + x];
            if (l.bits <= 8) {
                // Each colour must be present in the table, because the search has no other end.
                // Duplicate entries resolve to the first.
                int index = 0;
                while (!(table[index] == c)) ++index;
                // The leftmost pixel takes the highest bits of a byte. At 4 bits, x = 1 gives bit
                // 4, so byte 0 with shift 8 - 4 - 4 = 0, the low half. OR-ing works because the
                // buffer starts zeroed.
                const int bit = x * l.bits;
                row[bit / 8] |= static_cast<std::uint8_t>(index << (8 - l.bits - bit % 8));
            } else if (l.bits == 24) {
                row[3 * x] = c.b, row[3 * x + 1] = c.g, row[3 * x + 2] = c.r;
            } else {
                const std::uint32_t v = PackMasked(e, c);
                for (int i = 0; i < l.bits / 8; ++i)
                    row[l.bits / 8 * x + i] = static_cast<std::uint8_t>(v >> 8 * i);
            }
        }
    }
    return d;
}

// A memory context with a fresh section selected; reads the section back.
class Canvas {
public:
    Canvas(const Layout& l, int width, int height, const std::vector<Color>& table = {})
        : layout_(Effective(l)), width_(width), height_(height < 0 ? -height : height), topDown_(height < 0) {
        // Built from the layout as passed, not from the effective one, so implied masks serve only
        // for reading back.
        const Bytes header = MakeHeader(l, width, height, table);
        dc_ = CreateCompatibleDC(nullptr);
        bitmap_ = CreateDIBSection(dc_, Info(header), DIB_RGB_COLORS, &bits_, nullptr, 0);
        old_ = SelectObject(dc_, bitmap_);
        table_ = table;
    }
    ~Canvas() {
        // A bitmap can't be deleted while it is selected into a context, so the previous one goes
        // back first.
        SelectObject(dc_, old_);
        DeleteObject(bitmap_);
        DeleteDC(dc_);
    }
    HDC dc() const { return dc_; }
    bool ok() const { return bitmap_ != nullptr && old_ != nullptr; }
    const std::uint8_t* Row(int y) const {
        return static_cast<const std::uint8_t*>(bits_) +
               (topDown_ ? y : height_ - 1 - y) * Stride(layout_.bits, width_);
    }
    // Reverses the packing of MakeDib. Narrow channels are only shifted up, without filling the
    // low bits: 255 stored in 5 bits is 31 and reads back as 31 << 3 = 248, so exact comparisons
    // need colours whose dropped bits are zero.
    Color At(int x, int y) const {
        const std::uint8_t* row = Row(y);
        if (layout_.bits <= 8) {
            const int bit = x * layout_.bits;
            return table_[(row[bit / 8] >> (8 - layout_.bits - bit % 8)) & ((1 << layout_.bits) - 1)];
        }
        if (layout_.bits == 24) return Color{row[3 * x + 2], row[3 * x + 1], row[3 * x]};
        std::uint32_t v = 0;
        for (int i = 0; i < layout_.bits / 8; ++i) v |= std::uint32_t{row[layout_.bits / 8 * x + i]} << 8 * i;
        std::uint8_t c[3];
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t m = layout_.masks[k];
            int shift = 0, w = 0;
            while (((m >> shift) & 1u) == 0) ++shift;
            while (shift + w < 32 && ((m >> (shift + w)) & 1u) != 0) ++w;
            const std::uint32_t value = (v & m) >> shift;
            c[k] = static_cast<std::uint8_t>(w >= 8 ? value >> (w - 8) : value << (8 - w));
        }
        return Color{c[0], c[1], c[2]};
    }
    // Top row first, the same order MakeDib takes its pixels in, whichever way the section is
    // stored.
    std::vector<Color> All() const {
        std::vector<Color> out;
        for (int y = 0; y < height_; ++y)
            for (int x = 0; x < width_; ++x) out.push_back(At(x, y));
        return out;
    }

private:
    Layout layout_;
    int width_, height_;
    bool topDown_;
    HDC dc_ = nullptr;
    HBITMAP bitmap_ = nullptr;
    HGDIOBJ old_ = nullptr;
    void* bits_ = nullptr;
    std::vector<Color> table_;
};

} // namespace Win32Test
