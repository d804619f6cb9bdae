/*
 * Checks how colours are packed into pixels of a COLORFORMAT and read back, how floats and 16-bit
 * halves convert into each other, and how the byte size of an image is counted. A typical test
 * fills a format through a setter or a test helper, calls one function and compares the result
 * with a value worked out by hand. Tests that read stored pixels allocate them through an
 * OwnedImage. Output variables often start at a marker such as -1, -5 or 77, so that a channel
 * left untouched can be told from one that was written.
 */
#include "VaImage.h"

#include "VaImageTestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

using namespace VaVor;
using VaVorTest::ChannelFormat;
using VaVorTest::MaskFormat;
using VaVorTest::OwnedImage;

TEST(VaImageColor, EncodeMaskFormats) {
    COLORFORMAT f{};
    SetX1R5G5B5ColorFormat(&f);
    EXPECT_EQ(EncodeColorForFormat(&f, 255, 255, 255, 0), 0xFFFFu); // unused bit set
    // Channels lose their low bits: 8 >> 3 is 1, placed at bit 10. The unused bit 15 is set as
    // well.
    EXPECT_EQ(EncodeColorForFormat(&f, 8, 0, 0, 0), 0x8000u | 1u << 10);
    SetArgb8ColorFormat(&f);
    EXPECT_EQ(EncodeColorForFormat(&f, 1, 2, 3, 4), 0x04010203u);
    EXPECT_EQ(EncodeColorForFormat(&f, 0x101, 2, 3, 0x1FF), 0xFF010203u); // components taken as low bytes
    SetR5G6B5ColorFormat(&f);
    // Red 0x12 >> 3 = 2 gives 0x1000, green 0x34 >> 2 = 13 gives 0x01A0 and blue 0x56 >> 3 = 10
    // gives 0x000A. The format has no alpha, so the 0xFF leaves no trace.
    EXPECT_EQ(EncodeColorForFormat(&f, 0x12, 0x34, 0x56, 0xFF), 0x11AAu);
    SetXrgb8ColorFormat(&f);
    // Alpha 0 is ignored and the unused top byte is filled with ones, so an X8R8G8B8 pixel looks
    // opaque when read as A8R8G8B8.
    EXPECT_EQ(EncodeColorForFormat(&f, 1, 2, 3, 0), 0xFF010203u);
}

TEST(VaImageColor, EncodeByteChannels) {
    const std::uint32_t expected[] = {0x11u, 0x2211u, 0x332211u, 0x44332211u};
    for (int channels = 1; channels <= 4; ++channels) {
        // Byte-channel formats put red in the lowest byte, the reverse of the mask formats above.
        // Channels beyond the count are dropped.
        const COLORFORMAT f = ChannelFormat(channels, 8, 0);
        EXPECT_EQ(EncodeColorForFormat(&f, 0x11, 0x22, 0x33, 0x44), expected[channels - 1]) << channels;
    }
}

TEST(VaImageColor, EncodePaletteNearestEntryLowestOnTies) {
    COLORFORMAT f{};
    SetPaletteColorFormat(&f);
    // The initialiser order is blue, green, red, alpha, so the third value is the red one. The
    // grey filler keeps the other entries far from the dark reds under test.
    for (PALETTEENTRY& e : f.Palette) e = PALETTEENTRY{200, 200, 200, 0};
    f.Palette[9] = PALETTEENTRY{0, 0, 100, 0};             // red 100
    f.Palette[4] = PALETTEENTRY{0, 0, 120, 0};             // red 120
    f.Palette[30] = PALETTEENTRY{0, 0, 100, 0};            // same as 9
    EXPECT_EQ(EncodeColorForFormat(&f, 110, 0, 0, 0), 4u); // 4 and 9 tie at distance 100
    // Entries 9 and 30 hold the same colour at distance 1; the lower index wins. On the next line
    // the grey entries all tie, so index 0 is returned.
    EXPECT_EQ(EncodeColorForFormat(&f, 101, 0, 0, 0), 9u);
    EXPECT_EQ(EncodeColorForFormat(&f, 190, 190, 190, 0), 0u);
}

TEST(VaImageColor, DecodePixels) {
    COLORFORMAT f{};
    SetR5G6B5ColorFormat(&f);
    int r = -1, g = -1, b = -1, a = -1;
    DecodePixelToRgba255(&f, 0xFFFF, &r, &g, &b, &a);
    EXPECT_EQ(r, 255);
    EXPECT_EQ(g, 255);
    EXPECT_EQ(b, 255);
    EXPECT_EQ(a, 0); // no alpha channel
    // Each channel holds 1 here. Scaling is value x 255 / maximum with the fraction cut off, so
    // red and blue give 8 and green gives 4. A null pointer skips a channel the caller does not
    // want.
    DecodePixelToRgba255(&f, 0x0821, &r, &g, &b, nullptr);
    EXPECT_EQ(r, 255 / 31);
    EXPECT_EQ(g, 255 / 63);
    EXPECT_EQ(b, 255 / 31);

    SetXrgb8ColorFormat(&f);
    // X8R8G8B8 has no alpha either, but here the output is left as it was, while the 16-bit format
    // above sets it to 0. A caller that needs a defined alpha must set one beforehand.
    a = 77;
    DecodePixelToRgba255(&f, 0xAA123456, &r, &g, &b, &a);
    EXPECT_EQ(r, 0x12);
    EXPECT_EQ(g, 0x34);
    EXPECT_EQ(b, 0x56);
    EXPECT_EQ(a, 77); // left untouched

    // 8-bit colour with a 1-bit alpha: alpha scaled.
    f = MaskFormat(32, 0xFF, 0xFF00, 0xFF0000, 0x01000000);
    DecodePixelToRgba255(&f, 0x01000000, nullptr, nullptr, nullptr, &a);
    EXPECT_EQ(a, 255);
}

TEST(VaImageColor, ReadPixelsOfEachFamily) {
    int r = -1, g = -1, b = -1, a = -1;
    OwnedImage argb;
    ASSERT_EQ(AllocArgb8BaseImage(2, 2, argb.get()), 0);
    argb.Set32(1, 1, 0x80102030);
    ASSERT_EQ(ReadBaseImagePixelRgba255(argb.get(), 1, 1, &r, &g, &b, &a), 0);
    EXPECT_EQ(r, 0x10);
    EXPECT_EQ(g, 0x20);
    EXPECT_EQ(b, 0x30);
    EXPECT_EQ(a, 0x80);
    EXPECT_EQ(ReadBaseImagePixelRgba255(argb.get(), 2, 0, &r, &g, &b, &a), -1);
    // -1 becomes the largest unsigned value, so it lies beyond the right edge just as x = 2 does.
    EXPECT_EQ(ReadBaseImagePixelRgba255(argb.get(), static_cast<unsigned>(-1), 0, &r, &g, &b, &a), -1);

    OwnedImage pal;
    ASSERT_EQ(AllocPal8BaseImage(2, 1, pal.get(), 1), 0);
    // The stored byte is an index; the colour returned comes from the image's palette.
    pal.Row(0)[1] = 7; // red 255, green 0, blue 0
    ASSERT_EQ(ReadBaseImagePixelRgba255(pal.get(), 1, 0, &r, &g, &b, &a), 0);
    EXPECT_EQ(r, 255);
    EXPECT_EQ(g, 0);
    EXPECT_EQ(b, 0);
    EXPECT_EQ(a, 255);

    // Floats are scaled without clamping; missing channels are left alone.
    OwnedImage floats;
    ASSERT_EQ(AllocArgbFloatBaseImage(1, 1, floats.get()), 0);
    // 1.5 x 255 = 382.5 is returned as 382, so results from float images can exceed 255. The 0.5
    // gives 127.
    const float values[4] = {1.5f, 0.5f, 0.0f, 1.0f};
    std::memcpy(floats.Row(0), values, sizeof values);
    ASSERT_EQ(ReadBaseImagePixelRgba255(floats.get(), 0, 0, &r, &g, &b, &a), 0);
    EXPECT_EQ(r, 382);
    EXPECT_EQ(g, 127);
    EXPECT_EQ(b, 0);
    EXPECT_EQ(a, 255);

    OwnedImage half;
    const COLORFORMAT halfFormat = ChannelFormat(2, 16, 1);
    ASSERT_EQ(AllocBaseImageWithFormat(1, 1, &halfFormat, half.get()), 0);
    const std::uint16_t halves[2] = {0x3C00, 0x3800}; // 1.0, 0.5
    std::memcpy(half.Row(0), halves, sizeof halves);
    // The format has two channels, so blue and alpha must keep the marker.
    b = a = -5;
    ASSERT_EQ(ReadBaseImagePixelRgba255(half.get(), 0, 0, &r, &g, &b, &a), 0);
    EXPECT_EQ(r, 255);
    EXPECT_EQ(g, 127);
    EXPECT_EQ(b, -5);
    EXPECT_EQ(a, -5);
}

TEST(VaImageColor, ReadPixelAsTopAlignedCode) {
    OwnedImage image;
    const COLORFORMAT f = MaskFormat(16, 0xF800, 0x07E0, 0x001F, 0);
    ASSERT_EQ(AllocBaseImageWithFormat(2, 1, &f, image.get()), 0);
    // Bytes 2 and 3 are the second 16-bit pixel, set to white. This reader moves channels to the
    // top of their bytes and gives 0xF8 and 0xFC, where DecodePixelToRgba255 scales the same pixel
    // to 255.
    image.Row(0)[2] = 0xFF;
    image.Row(0)[3] = 0xFF;
    EXPECT_EQ(ReadBaseImagePixelArgb(image.get(), 1, 0), 0x00F8FCF8u);
    EXPECT_EQ(ReadBaseImagePixelArgb(image.get(), 5, 0), 0u); // outside: nothing read

    OwnedImage argb;
    ASSERT_EQ(AllocArgb8BaseImage(1, 1, argb.get()), 0);
    argb.Set32(0, 0, 0x7F102030);
    EXPECT_EQ(ReadBaseImagePixelArgb(argb.get(), 0, 0), 0x7F102030u);
    // The width and height are 0, so even (0, 0) is outside, and there are no pixels to read.
    BASEIMAGE empty{};
    EXPECT_EQ(ReadBaseImagePixelArgb(&empty, 0, 0), 0u);
}

TEST(VaImageColor, PackArgbAndFourFloats) {
    EXPECT_EQ(PackArgbColor(1, 2, 3, 4), 0x04010203u);
    // Just the low byte of each argument is used, so 0x1FF cannot spill into the neighbouring
    // channel.
    EXPECT_EQ(PackArgbColor(0x1FF, 0x1FF, 0x1FF, 0), 0x00FFFFFFu);
    float out[4];
    EXPECT_EQ(StoreFourFloats(out, 1, 2, 3, 4), out);
    EXPECT_EQ(out[3], 4.0f);
}

TEST(VaImageColor, HalfFloats) {
    EXPECT_EQ(ConvertFloatToHalf(1.0f), 0x3C00);
    // 65504 is the largest finite half, with exponent field 30 and all ten fraction bits set.
    EXPECT_EQ(ConvertFloatToHalf(65504.0f), 0x7BFF);
    // 1e-6 lies below the smallest normal half: the subnormal 16 x 2^-24 (truncated).
    EXPECT_EQ(ConvertFloatToHalf(1e-6f), 0x0010);
    EXPECT_EQ(ConvertFloatToHalf(-1e-6f), 0x8010);
    EXPECT_EQ(ConvertFloatToHalf(1e-9f), 0); // below 2^-24
    EXPECT_EQ(ConvertFloatToHalf(-2.0f), 0xC000);
    EXPECT_EQ(ConvertFloatToHalf(1.0f + 1.9f / 1024.0f), 0x3C01); // truncated, not rounded
    EXPECT_EQ(ConvertHalfToFloat(0x3C00), 1.0f);
    EXPECT_EQ(ConvertHalfToFloat(0xC000), -2.0f);
    EXPECT_EQ(ConvertHalfToFloat(0x7BFF), 65504.0f);
    EXPECT_EQ(ConvertHalfToFloat(0), 0.0f);
}

// Both directions agree on every finite half: each decodes to a float that encodes back to
// itself, subnormals (2^-24 to just below 2^-14) and signed zeros included; the decoded values
// follow the half layout, m x 2^-24 for the subnormals.
TEST(VaImageColor, EveryFiniteHalfRoundTrips) {
    // The counter is 32 bits wide because a 16-bit one would wrap from 0xFFFF to 0 and never end
    // the loop.
    for (std::uint32_t bits = 0; bits <= 0xFFFF; ++bits) {
        const auto half = static_cast<std::uint16_t>(bits);
        if ((half & 0x7C00) == 0x7C00) continue; // infinities and NaNs: tested on their own
        const float value = ConvertHalfToFloat(half);
        // Compares bit patterns, which also proves the sign of zero. The value check below cannot,
        // since -0.0 equals 0.0.
        ASSERT_EQ(ConvertFloatToHalf(value), half) << std::hex << bits;
        if ((half & 0x7C00) == 0) {
            const double expected = std::ldexp(static_cast<double>(half & 0x3FF), -24);
            ASSERT_EQ(static_cast<double>(value), (half & 0x8000) ? -expected : expected) << std::hex << bits;
        }
    }
    // Values between 2^-15 and 2^-14.
    for (float value : {std::ldexp(1.0f, -15), std::ldexp(1.5f, -15), std::ldexp(1023.0f, -24)})
        EXPECT_EQ(ConvertHalfToFloat(ConvertFloatToHalf(value)), value);
}

TEST(VaImageColor, HalfFloatSpecialValues) {
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ(ConvertHalfToFloat(0x7C00), inf);
    EXPECT_EQ(ConvertHalfToFloat(0xFC00), -inf);
    EXPECT_TRUE(std::isnan(ConvertHalfToFloat(0x7E00)));
    EXPECT_TRUE(std::isnan(ConvertHalfToFloat(0x7C01)));
    EXPECT_EQ(ConvertFloatToHalf(inf), 0x7C00);
    EXPECT_EQ(ConvertFloatToHalf(-inf), 0xFC00);
    // The exact NaN pattern is left open: an exponent of all ones and a fraction other than zero
    // are enough.
    const std::uint16_t nan = ConvertFloatToHalf(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(nan & 0x7C00, 0x7C00);
    EXPECT_NE(nan & 0x3FF, 0);
    // Values beyond the largest half become infinity, not a NaN pattern.
    EXPECT_EQ(ConvertFloatToHalf(70000.0f), 0x7C00);
    // 65536 is 2^16, the first power of two beyond the half range.
    EXPECT_EQ(ConvertFloatToHalf(65536.0f), 0x7C00);
    // Signed zero and subnormal halves.
    EXPECT_TRUE(std::signbit(ConvertHalfToFloat(0x8000)));
    EXPECT_EQ(ConvertHalfToFloat(0x8000), 0.0f);
    EXPECT_EQ(ConvertHalfToFloat(0x0001), std::ldexp(1.0f, -24));
    EXPECT_EQ(ConvertHalfToFloat(0x0200), std::ldexp(1.0f, -15));
}

TEST(VaImageColor, ByteSizes) {
    BASEIMAGE image{};
    image.Width = 6;
    image.Height = 6;
    image.Pitch = 24;
    EXPECT_EQ(ComputeBaseImageByteSize(&image), 144);
    image.ColorFormat.Kind = ColorKindDxt1;
    // A 6 x 6 image needs 2 x 2 blocks of 4 x 4 pixels. At 8 bytes a block that is 32, and DXT5
    // with 16 bytes a block gives 64. The pitch of 24 plays no part for block formats.
    EXPECT_EQ(ComputeBaseImageByteSize(&image), 32); // partial blocks count
    image.ColorFormat.Kind = ColorKindDxt5;
    EXPECT_EQ(ComputeBaseImageByteSize(&image), 64);
    // A mip chain counted as the DDS reader stores it: 8x8, 4x4, 2x2 blocks of 6x6.
    image.ColorFormat.Kind = ColorKindDxt1;
    image.MipCount = 3;
    // The three levels take 4, 1 and 1 blocks: 32 + 8 + 8 = 48. Six images then hold six whole
    // chains.
    EXPECT_EQ(ComputeBaseImageByteSize(&image), 48);
    image.ImageCount = 6;
    EXPECT_EQ(ComputeBaseImageByteSize(&image), 6 * 48);
    // Plain levels: the first at its pitch, the others tightly.
    image.ColorFormat = COLORFORMAT{};
    SetArgb8ColorFormat(&image.ColorFormat);
    image.Width = 4;
    image.Height = 2;
    image.Pitch = 16;
    image.MipCount = 3;
    image.ImageCount = 0;
    // 2 rows x 16 bytes, then 2 x 1 and 1 x 1 pixels of 4 bytes. The height stays at 1 once it can
    // no longer be halved.
    EXPECT_EQ(ComputeBaseImageByteSize(&image), 32 + 8 + 4);
    image.ColorFormat.Kind = 8;
    EXPECT_EQ(ComputeBaseImageByteSize(&image), -1);
    // Absurd sizes are refused, never wrapped: single-level cube maps of the largest images.
    image.Width = image.Height = 0x7FFFFFFF;
    image.MipCount = 0;
    image.ImageCount = 6;
    image.ColorFormat.Kind = ColorKindDxt5;
    EXPECT_EQ(ComputeBaseImageByteSize(&image), -1);
    SetArgb8ColorFormat(&image.ColorFormat);
    image.Pitch = 0x7FFFFFFF;
    EXPECT_EQ(ComputeBaseImageByteSize(&image), -1);
}

TEST(VaImageColor, HighestPaletteIndex) {
    OwnedImage pal;
    ASSERT_EQ(AllocPal8BaseImage(3, 2, pal.get(), 0), 0);
    pal.Fill(0);
    pal.Row(1)[2] = 42;
    pal.Row(0)[3] = 200; // padding byte beyond the width: not counted
    EXPECT_EQ(FindMaxUsedPaletteIndex(pal.get()), 42);
    pal.Row(0)[0] = 255;
    EXPECT_EQ(FindMaxUsedPaletteIndex(pal.get()), 255);
    OwnedImage argb;
    ASSERT_EQ(AllocArgb8BaseImage(1, 1, argb.get()), 0);
    // -1 marks an image without a palette, so it cannot be confused with index 0.
    EXPECT_EQ(FindMaxUsedPaletteIndex(argb.get()), -1);
}

TEST(VaImageColor, UnusedBitsRecomputed) {
    COLORFORMAT f{};
    SetXrgb8ColorFormat(&f);
    RecomputeUnusedBitsMask(&f);
    EXPECT_EQ(f.UnusedMask, 0xFF000000u);
    SetArgb8ColorFormat(&f);
    // A stale value must be replaced, not merged: the four masks of A8R8G8B8 cover all 32 bits,
    // which leaves 0.
    f.UnusedMask = 0x1234;
    RecomputeUnusedBitsMask(&f);
    EXPECT_EQ(f.UnusedMask, 0u);
    SetR5G6B5ColorFormat(&f);
    // Green shrinks from 0x07E0 to 0x03E0, so bit 10 (0x0400) now belongs to no channel.
    f.GreenMask = 0x03E0; // green narrowed to 5 bits without fixing its width
    f.GreenWidth = 5;
    RecomputeUnusedBitsMask(&f);
    EXPECT_EQ(f.UnusedMask, 0x0400u);
}

TEST(VaImageColor, ScreenColorsRoundTripInTheSoftwareScreenFormat) {
    // The software screen is X8R8G8B8 at 32 bits: every channel survives.
    for (int v : {0, 1, 127, 128, 254, 255}) {
        int r = -1, g = -1, b = -1;
        // The three channels get different formulas so that swapped channels show up: v = 1 packs
        // 1, 254 and 0. The test opens no screen before it packs.
        EXPECT_EQ(UnpackScreenColor(PackScreenColor(v, 255 - v, v / 2), &r, &g, &b), 0);
        EXPECT_EQ(r, v);
        EXPECT_EQ(g, 255 - v);
        EXPECT_EQ(b, v / 2);
    }
}
