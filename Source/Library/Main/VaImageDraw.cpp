// Small in-place drawing on software images: fills, circles and discs, single
// pixels, flips and mirrors, and the half-size copy for the next mip level.
#include "VaImage.h"

#include "VaImagePixel.h"
#include "VaBase.h"
#include "VaMemory.h"

#include <cstring>

namespace VaVor {

using namespace PixelIo;

namespace {

// Draws into the pixels of a BASEIMAGE in place and builds half-size copies for mip levels. The
// drawing functions clip to the image first and then reach memory through PixelAt, which checks
// nothing itself. A colour is encoded once for the image's format and the same value is stored for
// each pixel, except in float formats, which WriteBaseImagePixel writes channel by channel.
// HalveImageForMip stands apart: it works on raw pixel pointers with a format and averages each
// channel separately.
std::uint8_t* PixelAt(const BASEIMAGE* image, long long x, long long y) {
    return static_cast<std::uint8_t*>(image->Pixels) + static_cast<std::ptrdiff_t>(y) * image->Pitch +
           static_cast<std::ptrdiff_t>(x) * image->ColorFormat.BytesPerPixel;
}

// The value a fill writes: the red argument itself for one-byte pixels.
std::uint32_t FillValue(const BASEIMAGE* image, int red, int green, int blue, int alpha) {
    if (image->ColorFormat.BytesPerPixel == 1) return static_cast<std::uint32_t>(red);
    return EncodeColorForFormat(&image->ColorFormat, red, green, blue, alpha);
}

// One-byte and four-byte pixels take bulk fills; other sizes are stored one at a time. Only the
// low 8 bits of the value count for one-byte pixels.
void FillRow(std::uint8_t* p, int count, int bytes, std::uint32_t value) {
    if (bytes == 1) {
        std::memset(p, static_cast<int>(value & 0xFF), static_cast<std::size_t>(count));
        return;
    }
    if (bytes == 4) {
        FillDwords(p, value, static_cast<std::size_t>(count));
        return;
    }
    for (int i = 0; i < count; ++i, p += bytes) StoreBytes(p, bytes, value);
}

// Does no clipping despite its name: the rectangle must already lie inside the image.
void FillClipped(BASEIMAGE* image, int x, int y, int width, int height, std::uint32_t value) {
    const int bytes = image->ColorFormat.BytesPerPixel;
    for (int row = y; row < y + height; ++row) FillRow(PixelAt(image, x, row), width, bytes, value);
}

// Spans of a disc: each row is drawn the first time it gets a span.
struct DiscRows {
    BASEIMAGE* image;
    std::uint8_t* done;
    std::uint32_t value;

    void Span(long long row, long long left, long long right) {
        // A row outside the image is rejected before done is read, since done has one entry per
        // image row.
        if (row < 0 || row >= image->Height || done[row]) return;
        if (right < 0 || left >= image->Width || left > right) return;
        if (left < 0) left = 0;
        if (right >= image->Width) right = image->Width - 1;
        FillRow(PixelAt(image, left, row), static_cast<int>(right - left + 1),
                image->ColorFormat.BytesPerPixel, value);
        // Marked only after drawing, so a span that missed the image sideways does not use up its
        // row.
        done[row] = 1;
    }
};

// Clips each point by itself, so a circle partly or wholly outside the image can be walked as
// usual.
void PlotPoint(BASEIMAGE* image, long long x, long long y, std::uint32_t value) {
    if (x < 0 || y < 0 || x >= image->Width || y >= image->Height) return;
    StoreBytes(PixelAt(image, x, y), image->ColorFormat.BytesPerPixel, value);
}

void SwapBytes(std::uint8_t* a, std::uint8_t* b, int count) {
    for (int i = 0; i < count; ++i) {
        const std::uint8_t t = a[i];
        a[i] = b[i];
        b[i] = t;
    }
}

// Channel masks and shifts of a format, for the halving.
struct ChannelSet {
    std::uint32_t mask[4];
    int shift[4];
    explicit ChannelSet(const COLORFORMAT& f)
        : mask{f.RedMask, f.GreenMask, f.BlueMask, f.AlphaMask}, shift{f.RedShift, f.GreenShift, f.BlueShift,
                                                                       f.AlphaShift} {}

    // Each channel the sum of the given pixels' channel values shifted right by `down`.
    std::uint32_t Average(const std::uint32_t* pixels, int count, int down) const {
        // Bits that belong to no channel mask come out as 0.
        std::uint32_t out = 0;
        for (int c = 0; c < 4; ++c) {
            // Four channels of up to 32 bits can sum to more than 32 bits, hence the 64-bit sum.
            std::uint64_t sum = 0;
            for (int i = 0; i < count; ++i) sum += (pixels[i] & mask[c]) >> shift[c];
            // The shift divides and rounds down: 10, 11, 12 and 14 sum to 47, and 47 >> 2 is 11.
            // The average cannot exceed the largest input, so it fits its mask again.
            out |= static_cast<std::uint32_t>((sum >> down) << shift[c]) & mask[c];
        }
        return out;
    }
};

} // namespace

int FillBaseImageColor(BASEIMAGE* image, int red, int green, int blue, int alpha) {
    if (image->Pixels == nullptr || image->Width <= 0 || image->Height <= 0) return 0;
    FillClipped(image, 0, 0, image->Width, image->Height, FillValue(image, red, green, blue, alpha));
    return 0;
}

int FillBaseImageRect(BASEIMAGE* image, int x, int y, int width, int height, int red, int green, int blue,
                      int alpha) {
    // A rectangle starting past the right or bottom edge is an error, while one lying wholly to
    // the left or above returns 0 below without drawing.
    if (x >= image->Width || y >= image->Height || width <= 0 || height <= 0) return -1;
    // The edges are 64-bit so that x + width cannot overflow. Clipping moves the edges and not the
    // size: x = -5 with width 8 gives left 0 and right 3, so 3 columns are filled.
    long long left = x, top = y, right = static_cast<long long>(x) + width,
              bottom = static_cast<long long>(y) + height;
    if (left < 0) left = 0;
    if (top < 0) top = 0;
    if (right > image->Width) right = image->Width;
    if (bottom > image->Height) bottom = image->Height;
    if (right <= left || bottom <= top || image->Pixels == nullptr) return 0;
    FillClipped(image, static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
                static_cast<int>(bottom - top), FillValue(image, red, green, blue, alpha));
    return 0;
}

int DrawCircleOnBaseImage(BASEIMAGE* image, int cx, int cy, int radius, int red, int green, int blue,
                          int alpha, int fillFlag) {
    if (image->Pixels == nullptr || image->Width <= 0 || image->Height <= 0) return 0;
    const std::uint32_t value = EncodeColorForFormat(&image->ColorFormat, red, green, blue, alpha);
    // The midpoint walk, in 64-bit so that large radii cannot overflow.
    long long x = 0, y = radius, d = 3 - 2 * static_cast<long long>(radius);
    // Walks one eighth of the circle, from x = 0 until x passes y, and mirrors each point. Radius
    // 3 visits (0,3), (1,3) and (2,2). A negative radius draws nothing, as y starts below x.
    if (!fillFlag) {
        bool first = true;
        while (y >= x) {
            // At x = 0 the eight mirrored points fall together in pairs, so four are enough.
            if (first) {
                PlotPoint(image, cx - y, cy, value);
                PlotPoint(image, cx + y, cy, value);
                PlotPoint(image, cx, cy - y, value);
                PlotPoint(image, cx, cy + y, value);
                first = false;
            } else {
                PlotPoint(image, cx + y, cy + x, value);
                PlotPoint(image, cx - y, cy + x, value);
                PlotPoint(image, cx + y, cy - x, value);
                PlotPoint(image, cx - y, cy - x, value);
                PlotPoint(image, cx + x, cy + y, value);
                PlotPoint(image, cx - x, cy + y, value);
                PlotPoint(image, cx + x, cy - y, value);
                PlotPoint(image, cx - x, cy - y, value);
            }
            // d decides whether the next step also moves inward. The y part must be added before y
            // is decremented, and the x part before x is incremented.
            if (d >= 0) {
                d += 4 - 4 * y;
                --y;
            }
            d += 4 * x + 6;
            ++x;
        }
        return 0;
    }
    // One flag per image row, cleared by hand below, tells DiscRows which rows are finished.
    auto* done = static_cast<std::uint8_t*>(VA_MEMALLOC(static_cast<std::size_t>(image->Height)));
    if (done == nullptr) return -1;
    std::memset(done, 0, static_cast<std::size_t>(image->Height));
    DiscRows rows{image, done, value};
    while (y >= x) {
        rows.Span(cy - x, cx - y, cx + y);
        rows.Span(cy + x, cx - y, cx + y);
        // The rows at distance y are drawn only when y is about to shrink, because x is then at
        // its widest for them. Drawn earlier, they would be marked done with too short a span. For
        // radius 3 the rows at distance 0 to 3 get 7, 7, 5 and 3 pixels.
        if (d >= 0) {
            rows.Span(cy - y, cx - x, cx + x);
            rows.Span(cy + y, cx - x, cx + x);
            d += 4 - 4 * y;
            --y;
        }
        d += 4 * x + 6;
        ++x;
    }
    MemFree(done);
    return 0;
}

int WriteBaseImagePixel(BASEIMAGE* image, unsigned int x, unsigned int y, int red, int green, int blue,
                        int alpha) {
    // A compressed image is expanded in place and stays expanded, even when the coordinates then
    // prove to be outside.
    if (image->ColorFormat.Kind != ColorKindPlain && ExpandCompressedBaseImage(image, 1) != 0) return -1;
    // The coordinates are unsigned, so a negative value passed in arrives as a huge one and fails
    // the same test.
    if (x >= static_cast<unsigned int>(image->Width) || y >= static_cast<unsigned int>(image->Height) ||
        image->Pixels == nullptr)
        return -1;
    const COLORFORMAT& f = image->ColorFormat;
    std::uint8_t* p = PixelAt(image, x, y);
    if (f.ChannelCount != 0 && f.FloatFlag) {
        // Maps 0..255 to 0.0..1.0 without clamping, so 510 gives 2.0.
        const float values[4] = {static_cast<float>(red) / 255.0f, static_cast<float>(green) / 255.0f,
                                 static_cast<float>(blue) / 255.0f, static_cast<float>(alpha) / 255.0f};
        // Channels are written in the order red, green, blue, alpha, so a one-channel format
        // receives only red.
        const int count = f.ChannelCount < 4 ? f.ChannelCount : 4;
        if (f.ChannelBits == 16) {
            for (int c = 0; c < count; ++c) Store16(p + 2 * c, ConvertFloatToHalf(values[c]));
        } else if (f.ChannelBits == 32) {
            for (int c = 0; c < count; ++c) std::memcpy(p + 4 * c, &values[c], 4);
        } else {
            return -1;
        }
        return 0;
    }
    StoreBytes(p, f.BytesPerPixel, EncodeColorForFormat(&f, red, green, blue, alpha));
    return 0;
}

int FlipBaseImageVertically(BASEIMAGE* image) {
    if (image->ColorFormat.Kind != ColorKindPlain) return -1;
    const int bytes = image->ColorFormat.BytesPerPixel;
    if (bytes < 1 || bytes > 4 || image->Pixels == nullptr || image->Width <= 0) return 0;
    const int rowBytes = image->Width * bytes;
    // Swaps rows from the outside in. With height 5 rows 0 and 4 and rows 1 and 3 change places,
    // and the middle row stays.
    for (int i = 0; i < image->Height / 2; ++i)
        SwapBytes(PixelAt(image, 0, i), PixelAt(image, 0, image->Height - 1 - i), rowBytes);
    return 0;
}

// Does not check the kind of format as the flip does, so a compressed image must be expanded
// before the call.
int MirrorBaseImageRows(BASEIMAGE* image) {
    if (image->Width <= 0 || image->Height <= 0) return -1;
    const int bytes = image->ColorFormat.BytesPerPixel;
    if (bytes < 1 || bytes > 4 || image->Pixels == nullptr) return 0;
    for (int y = 0; y < image->Height; ++y) {
        for (int i = 0; i < image->Width / 2; ++i)
            SwapBytes(PixelAt(image, i, y), PixelAt(image, image->Width - 1 - i, y), bytes);
    }
    return 0;
}

int HalveImageForMip(const COLORFORMAT* format, void* destPixels, int destPitch, const void* sourcePixels,
                     int sourcePitch, int sourceWidth, int sourceHeight) {
    const int w = sourceWidth, h = sourceHeight;
    if (w <= 0 || h <= 0) return -1;
    // Each side must be even or exactly 1, so that every source pixel falls into one full pair or
    // group of four.
    if (((w & 1) != 0 && w != 1) || ((h & 1) != 0 && h != 1)) return -1;
    const int depth = format->ColorBitDepth;
    if (depth != 16 && depth != 32) return w == 1 && h == 1 ? 0 : -1;
    const int bytes = depth / 8;
    const auto* src = static_cast<const std::uint8_t*>(sourcePixels);
    auto* dst = static_cast<std::uint8_t*>(destPixels);
    auto at = [&](int x, int y) {
        return LoadBytes(src + static_cast<std::ptrdiff_t>(y) * sourcePitch + x * bytes, bytes);
    };
    auto put = [&](int x, int y, std::uint32_t v) {
        StoreBytes(dst + static_cast<std::ptrdiff_t>(y) * destPitch + x * bytes, bytes, v);
    };
    const ChannelSet channels(*format);
    if (w == 1 && h == 1) {
        // Copies the pixel bit for bit, including bits outside the channel masks, which averaging
        // would clear.
        std::memcpy(dst, src, static_cast<std::size_t>(bytes));
        return 0;
    }
    // A side of 1 cannot shrink further, so only the other one is halved: 1 x 8 becomes 1 x 4,
    // each result from two pixels.
    if (w == 1) {
        for (int k = 0; k < h / 2; ++k) {
            const std::uint32_t pair[2] = {at(0, 2 * k), at(0, 2 * k + 1)};
            put(0, k, channels.Average(pair, 2, 1));
        }
        return 0;
    }
    if (h == 1) {
        for (int k = 0; k < w / 2; ++k) {
            const std::uint32_t pair[2] = {at(2 * k, 0), at(2 * k + 1, 0)};
            put(k, 0, channels.Average(pair, 2, 1));
        }
        return 0;
    }
    // Each target pixel averages a 2 x 2 block: target (1,0) takes source columns 2 and 3 of rows
    // 0 and 1. Four values need a shift of 2, where the pairs above need 1.
    for (int j = 0; j < h / 2; ++j) {
        for (int i = 0; i < w / 2; ++i) {
            const std::uint32_t quad[4] = {at(2 * i, 2 * j), at(2 * i + 1, 2 * j), at(2 * i, 2 * j + 1),
                                           at(2 * i + 1, 2 * j + 1)};
            put(i, j, channels.Average(quad, 4, 2));
        }
    }
    return 0;
}

} // namespace VaVor
