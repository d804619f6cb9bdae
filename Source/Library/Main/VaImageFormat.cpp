// Standard pixel formats, format records built from masks, allocation of
// software images and views of a sub-rectangle.
#include "VaImage.h"

#include "VaBase.h"
#include "VaMemory.h"

#include <climits>

namespace VaVor {

namespace {

// Fills COLORFORMAT records and gives BASEIMAGE records their pixel memory. Fixed layouts are kept
// as table rows and copied field by field, while formats given by masks or by channels are worked
// out at run time. Every allocator settles the colour format first and then goes through one
// shared tail, because the row pitch depends on the bytes per pixel stored in that format. Views
// take no memory of their own: they point into the source's pixels and keep its pitch.
struct MaskLayout {
    std::uint8_t bytesPerPixel, depth;
    std::uint32_t redMask;
    std::uint8_t redShift, redWidth;
    std::uint32_t greenMask;
    std::uint8_t greenShift, greenWidth;
    std::uint32_t blueMask;
    std::uint8_t blueShift, blueWidth;
    std::uint32_t alphaMask;
    std::uint8_t alphaShift, alphaWidth;
    std::uint32_t unusedMask;
    std::int32_t maxPaletteIndex;
};

// The standard layouts written by the builders, as data.
constexpr MaskLayout Argb8Layout{4, 32, 0xFF0000, 16, 8, 0xFF00, 8, 8, 0xFF, 0, 8, 0xFF000000, 24, 8, 0, 0};
// Same colour positions as Argb8Layout, but the top byte moves from the alpha mask to the unused
// mask.
constexpr MaskLayout Xrgb8Layout{4, 32, 0xFF0000, 16, 8, 0xFF00, 8, 8, 0xFF, 0, 8, 0, 0, 0, 0xFF000000, 0};
// Red and blue trade places against Argb8Layout, so the red byte is the lowest of the pixel value.
constexpr MaskLayout Abgr8Layout{4, 32, 0xFF, 0, 8, 0xFF00, 8, 8, 0xFF0000, 16, 8, 0xFF000000, 24, 8, 0, 0};
constexpr MaskLayout Rgb888Layout{3, 24, 0xFF0000, 16, 8, 0xFF00, 8, 8, 0xFF, 0, 8, 0, 0, 0, 0, 0};
constexpr MaskLayout Bgr888Layout{3, 24, 0xFF, 0, 8, 0xFF00, 8, 8, 0xFF0000, 16, 8, 0, 0, 0, 0, 0};
constexpr MaskLayout R5G6B5Layout{2, 16, 0xF800, 11, 5, 0x07E0, 5, 6, 0x001F, 0, 5, 0, 0, 0, 0, 0};
// Three 5-bit channels fill bits 0 to 14; bit 15 belongs to none and is listed as unused (0x8000).
constexpr MaskLayout X1R5G5B5Layout{2, 16, 0x7C00, 10, 5, 0x03E0, 5, 5, 0x001F, 0, 5, 0, 0, 0, 0x8000, 0};
// The pixel is a one-byte index, so the masks describe a palette entry read as a 32-bit value with
// blue in the low byte, not the pixel itself.
constexpr MaskLayout PaletteLayout{1, 8, 0xFF0000, 16, 8, 0xFF00, 8, 8, 0xFF, 0, 8, 0, 0, 0, 0xFF000000, 255};
constexpr MaskLayout PaletteAlphaLayout{1,    8, 0xFF0000, 16,         8,  0xFF00, 8, 8,
                                        0xFF, 0, 8,        0xFF000000, 24, 8,      0, 255};

// Writes the fields a builder sets; the palette is left alone. The unused-bit
// shift and width are written only when asked for.
void ApplyLayout(COLORFORMAT* f, const MaskLayout& l, bool writeUnusedPosition, std::uint8_t unusedShift = 0,
                 std::uint8_t unusedWidth = 0) {
    f->Kind = ColorKindPlain;
    f->ChannelCount = 0;
    f->ChannelBits = 0;
    f->FloatFlag = 0;
    f->BytesPerPixel = l.bytesPerPixel;
    f->ColorBitDepth = l.depth;
    f->RedMask = l.redMask;
    f->RedShift = l.redShift;
    f->RedWidth = l.redWidth;
    f->GreenMask = l.greenMask;
    f->GreenShift = l.greenShift;
    f->GreenWidth = l.greenWidth;
    f->BlueMask = l.blueMask;
    f->BlueShift = l.blueShift;
    f->BlueWidth = l.blueWidth;
    f->AlphaMask = l.alphaMask;
    f->AlphaShift = l.alphaShift;
    f->AlphaWidth = l.alphaWidth;
    f->UnusedMask = l.unusedMask;
    if (writeUnusedPosition) {
        f->UnusedShift = unusedShift;
        f->UnusedWidth = unusedWidth;
    }
    f->MaxPaletteIndex = l.maxPaletteIndex;
}

// Lowest set bit and the length of the run of set bits from there upward.
void MeasureMask(std::uint32_t mask, std::uint8_t* shift, std::uint8_t* width) {
    *shift = 0;
    *width = 0;
    // Without this return the search below would never meet a set bit and would shift past bit 31.
    if (mask == 0) return;
    // For 0x07E0 the first loop stops at s = 5 and the second at w = 6.
    int s = 0;
    while (((mask >> s) & 1u) == 0) ++s;
    // The bound of 32 ends the run for masks that reach the top bit: 0xFF000000 gives s = 24 and w
    // = 8.
    int w = 0;
    while (s + w < 32 && ((mask >> (s + w)) & 1u) != 0) ++w;
    *shift = static_cast<std::uint8_t>(s);
    *width = static_cast<std::uint8_t>(w);
}

// Shared tail of the allocators: size, pitch and pixel memory.
int AllocPixels(int width, int height, BASEIMAGE* image) {
    // ColorFormat must already be set here, since its BytesPerPixel decides the pitch.
    image->Width = width;
    image->Height = height;
    // An earlier pixel pointer is overwritten, not freed, so an image that owns pixels must be
    // released before it is allocated again.
    image->Pixels = nullptr;
    const long long rowBytes = static_cast<long long>(width) * image->ColorFormat.BytesPerPixel;
    // Rows are padded to a multiple of 4 bytes: 5 pixels of 3 bytes take 15 bytes and get a pitch
    // of 16.
    const long long pitch = (rowBytes + 3) / 4 * 4;
    const long long total = pitch * height;
    // The test comes before the pitch is narrowed to int. On this failure the image keeps the
    // requested width and height, with a pitch of 0 and no pixels.
    if (width < 0 || height < 0 || pitch > INT_MAX || total > INT_MAX) {
        image->Pitch = 0;
        return -1;
    }
    image->Pitch = static_cast<int>(pitch);
    image->Pixels = VA_MEMALLOC(static_cast<std::size_t>(total));
    if (image->Pixels == nullptr) return -1;
    image->MipCount = 0;
    image->ImageCount = 0;
    return 0;
}

} // namespace

int SetArgb8ColorFormat(COLORFORMAT* format) {
    ApplyLayout(format, Argb8Layout, true, 0, 0);
    return 0;
}

int SetXrgb8ColorFormat(COLORFORMAT* format) {
    ApplyLayout(format, Xrgb8Layout, true, 24, 8);
    return 0;
}

int SetAbgr8ColorFormat(COLORFORMAT* format) {
    ApplyLayout(format, Abgr8Layout, true, 0, 0);
    return 0;
}

int SetRgb888ColorFormat(COLORFORMAT* format) {
    ApplyLayout(format, Rgb888Layout, false);
    return 0;
}

int SetBgr888ColorFormat(COLORFORMAT* format) {
    ApplyLayout(format, Bgr888Layout, true, 0, 0);
    return 0;
}

int SetR5G6B5ColorFormat(COLORFORMAT* format) {
    ApplyLayout(format, R5G6B5Layout, false);
    return 0;
}

int SetX1R5G5B5ColorFormat(COLORFORMAT* format) {
    ApplyLayout(format, X1R5G5B5Layout, false);
    return 0;
}

int SetPaletteColorFormat(COLORFORMAT* format) {
    ApplyLayout(format, PaletteLayout, false);
    return 0;
}

// Makes index i show the grey level i. The alpha of 0 carries no meaning, because PaletteLayout
// has no alpha mask.
int SetGray8ColorFormat(COLORFORMAT* format) {
    ApplyLayout(format, PaletteLayout, false);
    for (int i = 0; i < 256; ++i) {
        const auto v = static_cast<std::uint8_t>(i);
        format->Palette[i] = PALETTEENTRY{v, v, v, 0};
    }
    return 0;
}

int SetPal8ColorFormat(COLORFORMAT* format, int alphaFlag) {
    ApplyLayout(format, alphaFlag ? PaletteAlphaLayout : PaletteLayout, false);
    // A 3-3-2 colour cube: red in the low three bits, green in the next three,
    // blue in the top two.
    for (int i = 0; i < 256; ++i) {
        PALETTEENTRY& e = format->Palette[i];
        // Three bits are stretched to 0..255 by 255/7 and two bits by 85. Index 83 (binary 01 010
        // 011) gives red 3 * 255 / 7 = 109, green 2 * 255 / 7 = 72 and blue 85.
        e.Red = static_cast<std::uint8_t>((i & 7) * 255 / 7);
        e.Green = static_cast<std::uint8_t>(((i >> 3) & 7) * 255 / 7);
        e.Blue = static_cast<std::uint8_t>(((i >> 6) & 3) * 85);
        e.Alpha = alphaFlag ? 255 : 0;
    }
    return 0;
}

int BuildColorFormatFromMasks(COLORFORMAT* format, int colorBitDepth, std::uint32_t redMask,
                              std::uint32_t greenMask, std::uint32_t blueMask, std::uint32_t alphaMask,
                              int channelCount, int channelBits, int floatFlag) {
    // Clears the palette and MaxPaletteIndex too, so a caller that wants a palette must fill it
    // afterwards.
    FillBytes(format, 0, sizeof(COLORFORMAT));
    // A channel description wins over the masks: depth and masks are then ignored and stay 0. Four
    // channels of 16 bits give 8 bytes per pixel.
    if (channelCount != 0 && channelBits != 0) {
        format->ChannelCount = static_cast<std::uint8_t>(channelCount);
        format->ChannelBits = static_cast<std::uint8_t>(channelBits);
        format->FloatFlag = static_cast<std::uint8_t>(floatFlag);
        format->BytesPerPixel = static_cast<std::uint8_t>(channelCount * channelBits / 8);
        return 0;
    }
    format->ColorBitDepth = static_cast<std::uint8_t>(colorBitDepth);
    format->BytesPerPixel = static_cast<std::uint8_t>(colorBitDepth / 8);
    format->RedMask = redMask;
    format->GreenMask = greenMask;
    format->BlueMask = blueMask;
    format->AlphaMask = alphaMask;
    // Shifting a 32-bit value by 32 is undefined, so a full depth gets its mask directly; a depth
    // of 16 gives 0xFFFF.
    const std::uint32_t depthBits = colorBitDepth >= 32  ? 0xFFFFFFFFu
                                    : colorBitDepth <= 0 ? 0u
                                                         : (1u << colorBitDepth) - 1u;
    // Bits inside the depth that no channel claims: depth 16 with masks 0x7C00, 0x03E0 and 0x001F
    // leaves 0x8000, measured below as shift 15 and width 1.
    format->UnusedMask = depthBits & ~(redMask | greenMask | blueMask | alphaMask);
    MeasureMask(redMask, &format->RedShift, &format->RedWidth);
    MeasureMask(greenMask, &format->GreenShift, &format->GreenWidth);
    MeasureMask(blueMask, &format->BlueShift, &format->BlueWidth);
    MeasureMask(alphaMask, &format->AlphaShift, &format->AlphaWidth);
    MeasureMask(format->UnusedMask, &format->UnusedShift, &format->UnusedWidth);
    return 0;
}

// Looks up a key in a table whose formats are built together on the first call. The caller keeps
// built and ready between calls, and built needs room for count entries, since built[i] belongs to
// rows[i]. The result points into built, so it lives as long as that array; the first of several
// equal keys wins.
const COLORFORMAT* FindMaskedColorFormat(const MASKEDCOLORFORMAT* rows, int count, COLORFORMAT* built,
                                         bool* ready, std::uint32_t key) {
    if (!*ready) {
        for (int i = 0; i < count; ++i) {
            const MASKEDCOLORFORMAT& r = rows[i];
            BuildColorFormatFromMasks(&built[i], r.Bits, r.Red, r.Green, r.Blue, r.Alpha, r.Channels,
                                      r.ChannelBits, r.Float);
        }
        *ready = true;
    }
    for (int i = 0; i < count; ++i)
        if (rows[i].Key == key) return &built[i];
    return nullptr;
}

int AllocArgb8BaseImage(int width, int height, BASEIMAGE* image) {
    SetArgb8ColorFormat(&image->ColorFormat);
    return AllocPixels(width, height, image);
}

int AllocXrgb8BaseImage(int width, int height, BASEIMAGE* image) {
    SetXrgb8ColorFormat(&image->ColorFormat);
    return AllocPixels(width, height, image);
}

int AllocRgb888BaseImage(int width, int height, BASEIMAGE* image) {
    SetRgb888ColorFormat(&image->ColorFormat);
    return AllocPixels(width, height, image);
}

int AllocPal8BaseImage(int width, int height, BASEIMAGE* image, int alphaFlag) {
    SetPal8ColorFormat(&image->ColorFormat, alphaFlag);
    return AllocPixels(width, height, image);
}

// Describes pixels by four 32-bit float channels instead of masks, so the clearing matters: it
// removes masks left from an earlier format.
int AllocArgbFloatBaseImage(int width, int height, BASEIMAGE* image) {
    FillBytes(&image->ColorFormat, 0, sizeof(COLORFORMAT));
    image->ColorFormat.ChannelCount = 4;
    image->ColorFormat.ChannelBits = 32;
    image->ColorFormat.FloatFlag = 1;
    image->ColorFormat.BytesPerPixel = 16;
    return AllocPixels(width, height, image);
}

int AllocBaseImageWithFormat(int width, int height, const COLORFORMAT* format, BASEIMAGE* image) {
    // The format may be the image's own, in which case it is already in place and no copy is made.
    if (format != &image->ColorFormat) CopyBytes(&image->ColorFormat, format, sizeof(COLORFORMAT));
    return AllocPixels(width, height, image);
}

// Makes view describe the pixels from (x1, y1) up to but not including (x2, y2). Nothing is copied
// but the record, so the source's pixels must outlive the view, and the view must not be passed to
// FreeBaseImage.
int MakeBaseImageView(const BASEIMAGE* source, int x1, int y1, int x2, int y2, BASEIMAGE* view) {
    // A count of 0 (what the allocators write) is one level, like 1.
    if (x1 < 0 || y1 < 0 || x1 >= x2 || y1 >= y2 || x2 > source->Width || y2 > source->Height ||
        source->ColorFormat.Kind != ColorKindPlain || source->MipCount >= 2 || source->Pixels == nullptr)
        return -1;
    // The copy brings the source's pitch along, which still steps from row to row although the
    // view is narrower.
    if (view != source) CopyBytes(view, source, sizeof(BASEIMAGE));
    view->Width = x2 - x1;
    view->Height = y2 - y1;
    // With 4 bytes per pixel and a pitch of 64, the corner (2, 3) lies 2 * 4 + 3 * 64 = 200 bytes
    // in. If view and source are the same record, its original pixel pointer is lost here.
    view->Pixels = static_cast<std::uint8_t*>(source->Pixels) +
                   static_cast<std::ptrdiff_t>(x1) * source->ColorFormat.BytesPerPixel +
                   static_cast<std::ptrdiff_t>(y1) * source->Pitch;
    return 0;
}

} // namespace VaVor
