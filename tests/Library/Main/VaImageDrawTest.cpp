/*
 * Checks drawing on small images by comparing exact pixels: circles, rectangle and colour fills,
 * single pixels, flips and mip halving. Each test allocates its own image, runs an operation and
 * reads the bytes back, often in several pixel formats because the same colour is encoded
 * differently in each. Palette canvases turn into text, so an expected shape can be read in the
 * source. Refusals return -1, and clipping at the edges is tested apart from them.
 */
#include "VaImage.h"

#include "VaImageTestUtil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace VaVor;
using VaVorTest::MaskFormat;
using VaVorTest::OwnedImage;

namespace {

// An 8-bit grey image, cleared to 0, drawn on with index 1.
struct Canvas {
    OwnedImage image;
    // EXPECT is used because a fatal ASSERT returns from the function, which GoogleTest does not
    // allow in a constructor.
    Canvas(int w, int h) {
        EXPECT_EQ(AllocPal8BaseImage(w, h, image.get(), 0), 0);
        // Replaces the preset palette with a grey ramp, where entry n is the grey n.
        SetGray8ColorFormat(&image->ColorFormat);
        image.Fill(0);
    }
    // Gives one line per row, 'X' for a nonzero index and '.' for 0. Padding beyond Width is left
    // out.
    std::string Rows() {
        std::string out;
        for (int y = 0; y < image->Height; ++y) {
            for (int x = 0; x < image->Width; ++x) out += image.Row(y)[x] ? 'X' : '.';
            out += '\n';
        }
        return out;
    }
};

} // namespace

TEST(VaImageDraw, DiscsAndCircles) {
    // The shapes fix how the edge is rounded. At radius 2 the offset (1, 2) is drawn although it
    // lies about 2.24 from the centre, while at radius 1 the offset (1, 1) is not. A centre
    // outside the image is allowed: with cx -1 and radius 2, columns 0 and 1 are offsets 1 and 2.
    const struct {
        const char* name;
        int cx, cy, r, fill;
        const char* rows;
    } cases[] = {
        {"disc 0", 2, 2, 0, 1, ".....\n.....\n..X..\n.....\n.....\n"},
        {"circle 0", 2, 2, 0, 0, ".....\n.....\n..X..\n.....\n.....\n"},
        {"disc 1", 2, 2, 1, 1, ".....\n..X..\n.XXX.\n..X..\n.....\n"},
        {"disc 2", 2, 2, 2, 1, ".XXX.\nXXXXX\nXXXXX\nXXXXX\n.XXX.\n"},
        {"circle 2", 2, 2, 2, 0, ".XXX.\nX...X\nX...X\nX...X\n.XXX.\n"},
        {"disc off the left", -1, 2, 2, 1, "X....\nXX...\nXX...\nXX...\nX....\n"},
        {"circle off the top", 2, -2, 2, 0, ".XXX.\n.....\n.....\n.....\n.....\n"},
    };
    for (const auto& c : cases) {
        // A new canvas for each case, so no shape shows through in the next.
        Canvas canvas(5, 5);
        // 255 on a grey palette encodes to index 255, which reads as 'X'.
        ASSERT_EQ(DrawCircleOnBaseImage(canvas.image.get(), c.cx, c.cy, c.r, 255, 255, 255, 255, c.fill), 0);
        EXPECT_EQ(canvas.Rows(), c.rows) << c.name;
    }
}

TEST(VaImageDraw, CircleUsesTheEncodedColour) {
    OwnedImage image;
    ASSERT_EQ(AllocXrgb8BaseImage(3, 3, image.get()), 0);
    image.Fill(0);
    // Radius 0 touches the centre pixel alone. The top byte comes out as 0xFF although alpha 0 is
    // passed, because this format has no alpha channel.
    ASSERT_EQ(DrawCircleOnBaseImage(image.get(), 1, 1, 0, 1, 2, 3, 0, 1), 0);
    EXPECT_EQ(image.Get32(1, 1), 0xFF010203u);
    // A huge radius around a far centre finishes and draws nothing here.
    ASSERT_EQ(DrawCircleOnBaseImage(image.get(), -100000, -100000, 1000, 9, 9, 9, 0, 1), 0);
    EXPECT_EQ(image.Get32(0, 0), 0u);
}

TEST(VaImageDraw, FillsClipToTheImage) {
    OwnedImage image;
    ASSERT_EQ(AllocXrgb8BaseImage(10, 2, image.get()), 0);
    image.Fill(0);
    // The arguments are x, y, width and height. Columns -2 to 2 are asked for, and 0 to 2 remain
    // after clipping.
    ASSERT_EQ(FillBaseImageRect(image.get(), -2, 0, 5, 1, 255, 0, 0, 0), 0);
    for (int x = 0; x < 10; ++x) EXPECT_EQ(image.Get32(x, 0), x <= 2 ? 0xFFFF0000u : 0u) << x;
    EXPECT_EQ(image.Get32(0, 1), 0u);
    // A rectangle that starts at the right or bottom edge, or has a zero or negative size, is
    // refused instead of being clipped to nothing.
    EXPECT_EQ(FillBaseImageRect(image.get(), 10, 0, 1, 1, 1, 1, 1, 1), -1);
    EXPECT_EQ(FillBaseImageRect(image.get(), 0, 2, 1, 1, 1, 1, 1, 1), -1);
    EXPECT_EQ(FillBaseImageRect(image.get(), 0, 0, 0, 1, 1, 1, 1, 1), -1);
    EXPECT_EQ(FillBaseImageRect(image.get(), 0, 0, 1, -1, 1, 1, 1, 1), -1);

    ASSERT_EQ(FillBaseImageColor(image.get(), 0, 0, 255, 0), 0);
    EXPECT_EQ(image.Get32(9, 1), 0xFF0000FFu);

    // One-byte pixels take the red argument as the index.
    OwnedImage pal;
    ASSERT_EQ(AllocPal8BaseImage(3, 2, pal.get(), 0), 0);
    // Index 7 is stored as it is; the green, blue and alpha arguments have no effect.
    ASSERT_EQ(FillBaseImageColor(pal.get(), 7, 200, 200, 255), 0);
    EXPECT_EQ(pal.Row(1)[2], 7);
    ASSERT_EQ(FillBaseImageRect(pal.get(), 1, 0, 1, 1, 9, 0, 0, 0), 0);
    EXPECT_EQ(pal.Row(0)[1], 9);

    // Three-byte pixels get the low three bytes.
    OwnedImage rgb;
    ASSERT_EQ(AllocRgb888BaseImage(2, 1, rgb.get()), 0);
    ASSERT_EQ(FillBaseImageColor(rgb.get(), 1, 2, 3, 4), 0);
    // Pixel 1 starts at byte 3 and is stored blue first, so byte 3 is the blue 3 and byte 5 the
    // red 1.
    EXPECT_EQ(rgb.Row(0)[3], 3);
    EXPECT_EQ(rgb.Row(0)[5], 1);
}

TEST(VaImageDraw, WritePixel) {
    OwnedImage image;
    ASSERT_EQ(AllocArgb8BaseImage(2, 2, image.get()), 0);
    image.Fill(0);
    EXPECT_EQ(WriteBaseImagePixel(image.get(), 1, 1, 1, 2, 3, 4), 0);
    EXPECT_EQ(image.Get32(1, 1), 0x04010203u);
    // Unlike a rectangle, a single pixel outside the image is an error: x 2 is already past a
    // width of 2.
    EXPECT_EQ(WriteBaseImagePixel(image.get(), 2, 0, 1, 2, 3, 4), -1);
    // The coordinates are unsigned, so -1 arrives as 4294967295 and is far past the width.
    EXPECT_EQ(WriteBaseImagePixel(image.get(), static_cast<unsigned>(-1), 0, 1, 2, 3, 4), -1);

    OwnedImage floats;
    ASSERT_EQ(AllocArgbFloatBaseImage(1, 1, floats.get()), 0);
    // Float channels hold the value divided by 255, red first: 255 becomes 1.0 and 51 becomes 0.2.
    ASSERT_EQ(WriteBaseImagePixel(floats.get(), 0, 0, 255, 0, 51, 255), 0);
    float v[4];
    std::memcpy(v, floats.Row(0), sizeof v);
    EXPECT_EQ(v[0], 1.0f);
    EXPECT_EQ(v[2], 51.0f / 255.0f);

    OwnedImage halves;
    // Two 16-bit float channels, so only red and green are stored. 0x3C00 is 1.0 as a half float.
    const COLORFORMAT half2 = VaVorTest::ChannelFormat(2, 16, 1);
    ASSERT_EQ(AllocBaseImageWithFormat(1, 1, &half2, halves.get()), 0);
    ASSERT_EQ(WriteBaseImagePixel(halves.get(), 0, 0, 255, 0, 0, 0), 0);
    std::uint16_t h[2];
    std::memcpy(h, halves.Row(0), sizeof h);
    EXPECT_EQ(h[0], 0x3C00);
    EXPECT_EQ(h[1], 0);
}

TEST(VaImageDraw, FlipAndMirror) {
    OwnedImage image;
    ASSERT_EQ(AllocRgb888BaseImage(3, 3, image.get()), 0);
    // Every byte gets its own value, 10 * row + offset, so a check shows exactly where a byte came
    // from.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 9; ++x) image.Row(y)[x] = static_cast<std::uint8_t>(10 * y + x);
    // Rows 0 and 2 change places; with three rows the middle one stays.
    ASSERT_EQ(FlipBaseImageVertically(image.get()), 0);
    EXPECT_EQ(image.Row(0)[4], 24);
    EXPECT_EQ(image.Row(1)[4], 14);
    EXPECT_EQ(image.Row(2)[4], 4);
    // This works on the flipped image, so row 0 now holds 20 to 28.
    ASSERT_EQ(MirrorBaseImageRows(image.get()), 0);
    // Pixel 0 (bytes 0-2) and pixel 2 (bytes 6-8) change places; bytes keep their order.
    EXPECT_EQ(image.Row(0)[0], 26);
    EXPECT_EQ(image.Row(0)[2], 28);
    EXPECT_EQ(image.Row(0)[3], 23);
    EXPECT_EQ(image.Row(0)[6], 20);

    BASEIMAGE empty{};
    EXPECT_EQ(MirrorBaseImageRows(&empty), -1);
    // Only the kind is changed, to a block-compressed one, whose rows can't be swapped pixel by
    // pixel.
    image->ColorFormat.Kind = ColorKindDxt1;
    EXPECT_EQ(FlipBaseImageVertically(image.get()), -1);
    // Puts the true kind back, so the record describes its pixels again before the image is
    // released.
    image->ColorFormat.Kind = ColorKindPlain;
}

TEST(VaImageDraw, MipHalving) {
    COLORFORMAT argb{};
    SetArgb8ColorFormat(&argb);
    const std::uint32_t square[2][2] = {{0x01000001, 0x02000002}, {0x03000003, 0x04000004}};
    std::uint32_t out[4] = {};
    // Four pixels become one, each channel averaged by itself and rounded down: (1 + 2 + 3 + 4) /
    // 4 = 2 for both alpha and blue.
    ASSERT_EQ(HalveImageForMip(&argb, out, 4, square, 8, 2, 2), 0);
    EXPECT_EQ(out[0], 0x02000002u);
    // An odd side greater than 1 can't be split into pairs and is refused.
    EXPECT_EQ(HalveImageForMip(&argb, out, 4, square, 8, 3, 2), -1);
    EXPECT_EQ(HalveImageForMip(&argb, out, 4, square, 8, 2, 3), -1);

    // A column of four: pairs averaged with a shift.
    const std::uint32_t column[4] = {0xFF000010, 0xFE000011, 0x00FF0000, 0x00FE0000};
    // A side of 1 stays 1 and only the other is halved. Blue is (0x10 + 0x11) >> 1 = 0x10 and
    // alpha (0xFF + 0xFE) >> 1 = 0xFE, so the carry out of eight bits must not be lost.
    ASSERT_EQ(HalveImageForMip(&argb, out, 4, column, 4, 1, 4), 0);
    EXPECT_EQ(out[0], 0xFE000010u);
    EXPECT_EQ(out[1], 0x00FE0000u);
    // The same four pixels read as one row give the same averages.
    ASSERT_EQ(HalveImageForMip(&argb, out, 4, column, 16, 4, 1), 0);
    EXPECT_EQ(out[0], 0xFE000010u);

    // Bits outside the masks are written as 0; 16-bit channels by their masks.
    COLORFORMAT xrgb{};
    SetXrgb8ColorFormat(&xrgb);
    const std::uint32_t pair[2] = {0xFF0000FF, 0xFF000001};
    // Blue is (0xFF + 0x01) / 2 = 0x80. The unused top byte is 0xFF in both sources but 0 in the
    // result.
    ASSERT_EQ(HalveImageForMip(&xrgb, out, 4, pair, 8, 2, 1), 0);
    EXPECT_EQ(out[0], 0x00000080u);
    const COLORFORMAT r5g6b5 = MaskFormat(16, 0xF800, 0x07E0, 0x001F, 0);
    const std::uint16_t quad[2][2] = {{0xF800, 0x0000}, {0x07E0, 0x001F}};
    std::uint16_t half = 0;
    ASSERT_EQ(HalveImageForMip(&r5g6b5, &half, 2, quad, 4, 2, 2), 0);
    // Each channel is full in just one of the four pixels, so each result is its maximum divided
    // by four: 7, 15 and 7.
    EXPECT_EQ(half, (31 / 4) << 11 | (63 / 4) << 5 | 31 / 4);

    // Other depths: refused, except a single pixel that needs no work.
    COLORFORMAT rgb{};
    SetRgb888ColorFormat(&rgb);
    EXPECT_EQ(HalveImageForMip(&rgb, out, 4, square, 8, 2, 2), -1);
    out[0] = 0xABCDEF;
    // Returns 0 without writing, so the marker in out survives. A 32-bit single pixel, below, is
    // copied.
    EXPECT_EQ(HalveImageForMip(&rgb, out, 4, square, 8, 1, 1), 0);
    EXPECT_EQ(out[0], 0xABCDEFu);
    ASSERT_EQ(HalveImageForMip(&argb, out, 4, square, 8, 1, 1), 0);
    EXPECT_EQ(out[0], 0x01000001u);
}
