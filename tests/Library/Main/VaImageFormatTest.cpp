/*
 * Checks how pixel formats are described and how image records are allocated, viewed and freed.
 * The format builders are compared with a table of masks, shifts and widths, and building from
 * masks must agree with them. The allocators then combine a format with a size and a pitch rounded
 * to four bytes. Views borrow the pixels of such an image, and freeing returns the record to zero.
 */
#include "VaImage.h"

#include "VaImageTestUtil.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace VaVor;
using VaVorTest::OwnedImage;

namespace {

// One builder with the fields it must write. A shift is the position of a mask's lowest bit and a
// width its number of bits.
struct BuilderCase {
    const char* name;
    int (*build)(COLORFORMAT*);
    int bytes, depth;
    std::uint32_t red, green, blue, alpha, unused;
    int redShift, greenShift, blueShift, alphaShift;
    int redWidth, greenWidth, blueWidth, alphaWidth;
    int maxPaletteIndex;
};

// Shift and width follow from the mask: 0x07E0 starts at bit 5 and is 6 bits long. An absent
// channel has 0 for all three. The one-byte formats carry the masks of a 32-bit colour, as these
// describe the palette colours and not the index.
const BuilderCase BuilderCases[] = {
    {"Argb8", SetArgb8ColorFormat, 4, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, 0, 16, 8, 0, 24, 8, 8, 8, 8, 0},
    {"Xrgb8", SetXrgb8ColorFormat, 4, 32, 0xFF0000, 0xFF00, 0xFF, 0, 0xFF000000, 16, 8, 0, 0, 8, 8, 8, 0, 0},
    {"Abgr8", SetAbgr8ColorFormat, 4, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, 0, 0, 8, 16, 24, 8, 8, 8, 8, 0},
    {"Rgb888", SetRgb888ColorFormat, 3, 24, 0xFF0000, 0xFF00, 0xFF, 0, 0, 16, 8, 0, 0, 8, 8, 8, 0, 0},
    {"Bgr888", SetBgr888ColorFormat, 3, 24, 0xFF, 0xFF00, 0xFF0000, 0, 0, 0, 8, 16, 0, 8, 8, 8, 0, 0},
    {"R5G6B5", SetR5G6B5ColorFormat, 2, 16, 0xF800, 0x07E0, 0x001F, 0, 0, 11, 5, 0, 0, 5, 6, 5, 0, 0},
    {"X1R5G5B5", SetX1R5G5B5ColorFormat, 2, 16, 0x7C00, 0x03E0, 0x001F, 0, 0x8000, 10, 5, 0, 0, 5, 5, 5, 0,
     0},
    {"Palette", SetPaletteColorFormat, 1, 8, 0xFF0000, 0xFF00, 0xFF, 0, 0xFF000000, 16, 8, 0, 0, 8, 8, 8, 0,
     255},
    {"Gray8", SetGray8ColorFormat, 1, 8, 0xFF0000, 0xFF00, 0xFF, 0, 0xFF000000, 16, 8, 0, 0, 8, 8, 8, 0, 255},
};

} // namespace

TEST(VaImageFormat, BuildersWriteTheirLayout) {
    for (const BuilderCase& c : BuilderCases) {
        SCOPED_TRACE(c.name);
        COLORFORMAT f;
        // Filled with 0xAA so that a field the builder forgets can't pass for a correct 0.
        std::memset(&f, 0xAA, sizeof f);
        EXPECT_EQ(c.build(&f), 0);
        EXPECT_EQ(f.Kind, 0);
        EXPECT_EQ(f.ChannelCount, 0);
        EXPECT_EQ(f.ChannelBits, 0);
        EXPECT_EQ(f.FloatFlag, 0);
        EXPECT_EQ(f.BytesPerPixel, c.bytes);
        EXPECT_EQ(f.ColorBitDepth, c.depth);
        EXPECT_EQ(f.RedMask, c.red);
        EXPECT_EQ(f.GreenMask, c.green);
        EXPECT_EQ(f.BlueMask, c.blue);
        EXPECT_EQ(f.AlphaMask, c.alpha);
        EXPECT_EQ(f.UnusedMask, c.unused);
        EXPECT_EQ(f.RedShift, c.redShift);
        EXPECT_EQ(f.GreenShift, c.greenShift);
        EXPECT_EQ(f.BlueShift, c.blueShift);
        EXPECT_EQ(f.AlphaShift, c.alphaShift);
        EXPECT_EQ(f.RedWidth, c.redWidth);
        EXPECT_EQ(f.GreenWidth, c.greenWidth);
        EXPECT_EQ(f.BlueWidth, c.blueWidth);
        EXPECT_EQ(f.AlphaWidth, c.alphaWidth);
        EXPECT_EQ(f.MaxPaletteIndex, c.maxPaletteIndex);
    }
}

TEST(VaImageFormat, BuildersKeepOrWriteUnusedPositionAndPalette) {
    COLORFORMAT f;
    std::memset(&f, 0xAA, sizeof f);
    // This builder writes the unused mask but neither its position nor the palette, so a caller
    // that needs those must clear the record beforehand.
    SetR5G6B5ColorFormat(&f);
    EXPECT_EQ(f.UnusedShift, 0xAA); // left as it was
    EXPECT_EQ(f.UnusedWidth, 0xAA);
    EXPECT_EQ(f.Palette[3].Red, 0xAA);
    SetXrgb8ColorFormat(&f);
    EXPECT_EQ(f.UnusedShift, 24);
    EXPECT_EQ(f.UnusedWidth, 8);
    // With no unused bits, the position written by the call before is set back to 0.
    SetArgb8ColorFormat(&f);
    EXPECT_EQ(f.UnusedShift, 0);
    EXPECT_EQ(f.UnusedWidth, 0);
    EXPECT_EQ(f.Palette[3].Red, 0xAA);
}

TEST(VaImageFormat, PalettePresets) {
    COLORFORMAT f{};
    // The flag decides what the top byte means: 1 makes it alpha with every preset entry opaque, 0
    // makes it unused with entry alpha 0.
    SetPal8ColorFormat(&f, 1);
    EXPECT_EQ(f.AlphaMask, 0xFF000000u);
    EXPECT_EQ(f.AlphaWidth, 8);
    EXPECT_EQ(f.UnusedMask, 0u);
    EXPECT_EQ(f.MaxPaletteIndex, 255);
    const PALETTEENTRY e255 = f.Palette[255], e0 = f.Palette[0];
    EXPECT_EQ(e255.Blue, 255);
    EXPECT_EQ(e255.Green, 255);
    EXPECT_EQ(e255.Red, 255);
    EXPECT_EQ(e255.Alpha, 255);
    EXPECT_EQ(e0.Red + e0.Green + e0.Blue, 0);
    EXPECT_EQ(e0.Alpha, 255);
    // 3-3-2: index 0b01'010'011 is red 3, green 2, blue 1.
    const PALETTEENTRY e = f.Palette[0x53];
    // Three-bit levels are scaled by 255 / 7 and the two-bit blue by 255 / 3, rounded down: 109,
    // 72 and 85.
    EXPECT_EQ(e.Red, 3 * 255 / 7);
    EXPECT_EQ(e.Green, 2 * 255 / 7);
    EXPECT_EQ(e.Blue, 85);

    SetPal8ColorFormat(&f, 0);
    EXPECT_EQ(f.AlphaMask, 0u);
    EXPECT_EQ(f.UnusedMask, 0xFF000000u);
    for (const PALETTEENTRY& entry : f.Palette) ASSERT_EQ(entry.Alpha, 0);

    SetGray8ColorFormat(&f);
    EXPECT_EQ(f.Palette[77].Red, 77);
    EXPECT_EQ(f.Palette[77].Green, 77);
    EXPECT_EQ(f.Palette[77].Blue, 77);
    EXPECT_EQ(f.Palette[77].Alpha, 0);
}

TEST(VaImageFormat, FormatFromMasks) {
    // 32-bit without alpha is the X8R8G8B8 description.
    COLORFORMAT built{}, fixed{};
    BuildColorFormatFromMasks(&built, 32, 0xFF0000, 0xFF00, 0xFF, 0, 0, 0, 0);
    SetXrgb8ColorFormat(&fixed);
    // Compares the whole records, palette included, so both start zeroed.
    EXPECT_EQ(std::memcmp(&built, &fixed, sizeof built), 0);

    COLORFORMAT f;
    std::memset(&f, 0x55, sizeof f);
    // Together the masks cover all 16 bits, so nothing is left over as unused.
    BuildColorFormatFromMasks(&f, 16, 0xF800, 0x07E0, 0x001F, 0, 0, 0, 0);
    EXPECT_EQ(f.UnusedMask, 0u);
    EXPECT_EQ(f.UnusedShift, 0);
    EXPECT_EQ(f.UnusedWidth, 0);
    EXPECT_EQ(f.Palette[10].Red, 0); // the record is cleared first
    EXPECT_EQ(f.GreenShift, 5);
    EXPECT_EQ(f.GreenWidth, 6);

    // Without masks the size comes from the channels: 4 * 16 bits = 64 bits, or 8 bytes a pixel.
    BuildColorFormatFromMasks(&f, 0, 0, 0, 0, 0, 4, 16, 1);
    EXPECT_EQ(f.BytesPerPixel, 8);
    EXPECT_EQ(f.ColorBitDepth, 0);
    EXPECT_EQ(f.FloatFlag, 1);
    EXPECT_EQ(f.RedMask | f.GreenMask | f.BlueMask | f.AlphaMask | f.UnusedMask, 0u);

    // Two runs of bits: the lowest bit and the length of the lowest run only.
    BuildColorFormatFromMasks(&f, 16, 0x0F0F, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(f.RedShift, 0);
    EXPECT_EQ(f.RedWidth, 4);
    EXPECT_EQ(f.UnusedMask, 0xF0F0u);
    EXPECT_EQ(f.UnusedShift, 4);
    EXPECT_EQ(f.UnusedWidth, 4);
}

TEST(VaImageFormat, AllocatorsRoundPitchToFourBytes) {
    // Width times pixel size, rounded up to four: 1 * 3 = 3 becomes 4 and 5 * 3 = 15 becomes 16,
    // while 3 * 16 = 48 stays.
    struct Case {
        const char* name;
        int width, pitch;
        int (*alloc)(int, int, BASEIMAGE*);
    } cases[] = {
        {"rgb888 w1", 1, 4, AllocRgb888BaseImage},    {"rgb888 w5", 5, 16, AllocRgb888BaseImage},
        {"argb8 w3", 3, 12, AllocArgb8BaseImage},     {"xrgb8 w3", 3, 12, AllocXrgb8BaseImage},
        {"float w3", 3, 48, AllocArgbFloatBaseImage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OwnedImage image;
        // Stale counts from an earlier use must be cleared by the allocator.
        image->MipCount = 7;
        image->ImageCount = 6;
        ASSERT_EQ(c.alloc(c.width, 2, image.get()), 0);
        EXPECT_EQ(image->Width, c.width);
        EXPECT_EQ(image->Height, 2);
        EXPECT_EQ(image->Pitch, c.pitch);
        EXPECT_NE(image->Pixels, nullptr);
        EXPECT_EQ(image->MipCount, 0);
        EXPECT_EQ(image->ImageCount, 0);
    }
    OwnedImage pal;
    ASSERT_EQ(AllocPal8BaseImage(3, 2, pal.get(), 0), 0);
    EXPECT_EQ(pal->Pitch, 4);
    EXPECT_EQ(pal->ColorFormat.ColorBitDepth, 8);

    OwnedImage floats;
    ASSERT_EQ(AllocArgbFloatBaseImage(1, 1, floats.get()), 0);
    EXPECT_EQ(floats->ColorFormat.ChannelCount, 4);
    EXPECT_EQ(floats->ColorFormat.ChannelBits, 32);
    EXPECT_EQ(floats->ColorFormat.FloatFlag, 1);

    COLORFORMAT format{};
    SetGray8ColorFormat(&format);
    OwnedImage copy;
    // The caller's format, palette included, ends up in the image. Five one-byte pixels need a
    // pitch of 8.
    ASSERT_EQ(AllocBaseImageWithFormat(5, 1, &format, copy.get()), 0);
    EXPECT_EQ(copy->Pitch, 8);
    EXPECT_EQ(copy->ColorFormat.Palette[9].Red, 9);
}

TEST(VaImageFormat, AllocatorsRefuseAbsurdSizes) {
    OwnedImage image;
    EXPECT_EQ(AllocArgb8BaseImage(-1, 4, image.get()), -1);
    EXPECT_EQ(image->Pixels, nullptr);
    // 2^20 * 2^20 pixels of four bytes are 2^42 bytes, far more than a 32-bit size can hold. The
    // request must be refused, not wrapped to a small block.
    EXPECT_EQ(AllocArgb8BaseImage(1 << 20, 1 << 20, image.get()), -1);
    EXPECT_EQ(image->Pixels, nullptr);
    // The size is recorded even on refusal, so Width does not show success; the result and the
    // null Pixels do.
    EXPECT_EQ(image->Width, 1 << 20);
}

TEST(VaImageFormat, ViewSharesPixels) {
    OwnedImage image;
    ASSERT_EQ(AllocXrgb8BaseImage(4, 4, image.get()), 0);
    BASEIMAGE whole{};
    ASSERT_EQ(MakeBaseImageView(image.get(), 0, 0, 4, 4, &whole), 0);
    // A view of the whole image is an exact copy of the record, with the same pixel pointer. Only
    // one of the two may be freed.
    EXPECT_EQ(std::memcmp(&whole, image.get(), sizeof whole), 0);

    BASEIMAGE part{};
    // The rectangle is given by its corners, with x2 and y2 exclusive: 3 - 1 = 2 wide and 4 - 2 =
    // 2 high.
    ASSERT_EQ(MakeBaseImageView(image.get(), 1, 2, 3, 4, &part), 0);
    EXPECT_EQ(part.Width, 2);
    EXPECT_EQ(part.Height, 2);
    // The pitch stays that of the full image, because the next row of the view is still 16 bytes
    // further on. The first pixel is in row 2, one four-byte pixel in.
    EXPECT_EQ(part.Pitch, 16);
    EXPECT_EQ(static_cast<std::uint8_t*>(part.Pixels), image.Row(2) + 4);
}

TEST(VaImageFormat, ViewRefusals) {
    OwnedImage image;
    ASSERT_EQ(AllocXrgb8BaseImage(4, 4, image.get()), 0);
    const struct {
        int x1, y1, x2, y2;
    } rects[] = {{0, 0, 5, 4}, {2, 0, 2, 4}, {0, 3, 4, 1}, {-1, 0, 2, 2}, {0, -1, 2, 2}, {0, 0, 4, 5}};
    for (const auto& r : rects) {
        BASEIMAGE view{};
        view.Width = 99;
        EXPECT_EQ(MakeBaseImageView(image.get(), r.x1, r.y1, r.x2, r.y2, &view), -1);
        EXPECT_EQ(view.Width, 99); // nothing written
    }
    BASEIMAGE view{};
    // A count of 1 means just the base level, so a view is allowed. With 2 there is a further
    // level that one rectangle can't describe.
    image->MipCount = 1;
    EXPECT_EQ(MakeBaseImageView(image.get(), 0, 0, 2, 2, &view), 0);
    image->MipCount = 2;
    EXPECT_EQ(MakeBaseImageView(image.get(), 0, 0, 2, 2, &view), -1);
    image->MipCount = 0;
    // In a block-compressed image a pixel has no address of its own at which a view could start.
    image->ColorFormat.Kind = ColorKindDxt1;
    EXPECT_EQ(MakeBaseImageView(image.get(), 0, 0, 2, 2, &view), -1);
    // The pixels are still plain, so the record is made to say so again before it is released.
    image->ColorFormat.Kind = ColorKindPlain;
}

TEST(VaImageFormat, FreeClearsTheRecord) {
    // A bare record, since the test frees the pixels itself.
    BASEIMAGE image{};
    ASSERT_EQ(AllocArgb8BaseImage(2, 2, &image), 0);
    EXPECT_EQ(FreeBaseImage(&image), 0);
    const BASEIMAGE cleared{};
    // Every field goes back to zero, Pixels included, so a second call finds nothing left to
    // release.
    EXPECT_EQ(std::memcmp(&image, &cleared, sizeof image), 0);
    // A record without pixels is only cleared.
    image.Width = 5;
    EXPECT_EQ(FreeBaseImage(&image), 0);
    EXPECT_EQ(image.Width, 0);
}
