/*
 * Checks the exact bits ConvertPixelsBetweenFormats gives for known pixels across mask, palette
 * and channel formats. The colour formats are built once at namespace scope and shared by the
 * tests. Single-pixel checks go through ConvertOne, which places a value in a zeroed buffer,
 * converts a 1 x 1 rectangle and returns the destination pixel as a number. Tests of rectangles,
 * pitches, palette indices or wide channels call the converter directly, since they need its
 * return code or the surrounding bytes. Some colours run through two format pairs on purpose,
 * because a dedicated pair and the general rule may widen or match differently.
 */
#include "VaImage.h"

#include "VaImageTestUtil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

using namespace VaVor;
using VaVorTest::ChannelFormat;
using VaVorTest::MaskFormat;

namespace {

// Turns a builder that fills a format through a pointer into an expression, so the formats below
// can be const. The builder starts from a zeroed struct, and its return value is dropped.
COLORFORMAT Fmt(int (*build)(COLORFORMAT*)) {
    COLORFORMAT f{};
    build(&f);
    return f;
}

const COLORFORMAT Argb = Fmt(SetArgb8ColorFormat);
const COLORFORMAT Xrgb = Fmt(SetXrgb8ColorFormat);
const COLORFORMAT Abgr = Fmt(SetAbgr8ColorFormat);
const COLORFORMAT Rgb888 = Fmt(SetRgb888ColorFormat);
const COLORFORMAT Bgr888 = Fmt(SetBgr888ColorFormat);
const COLORFORMAT R5G6B5 = Fmt(SetR5G6B5ColorFormat);
const COLORFORMAT X1R5G5B5 = Fmt(SetX1R5G5B5ColorFormat);
const COLORFORMAT A1R5G5B5 = MaskFormat(16, 0x7C00, 0x03E0, 0x001F, 0x8000);
const COLORFORMAT A4R4G4B4 = MaskFormat(16, 0x0F00, 0x00F0, 0x000F, 0xF000);
// The lowest bit is unused and there is no alpha mask, so the green and blue masks sit one bit
// higher than in X1R5G5B5.
const COLORFORMAT R5G5B5X1 = MaskFormat(16, 0xF800, 0x07C0, 0x003E, 0);
// The four masks cover the same byte, so whichever channel is written lands in the same eight
// bits.
const COLORFORMAT SingleChannel8 = MaskFormat(8, 0xFF, 0xFF, 0xFF, 0xFF);

// The optional arguments of one conversion. The zero defaults mean a plain conversion, so a test
// sets only the switches it is about.
struct Opts {
    int key = 0;
    std::uint32_t keyColor = 0;
    int alphaOnly = 0;
    int redIsAlpha = 0;
};

// Converts one pixel value and reads the destination pixel back.
std::uint32_t ConvertOne(const COLORFORMAT& dst, const COLORFORMAT& src, std::uint32_t value, Opts o = {},
                         const COLORFORMAT* alphaFormat = nullptr, std::uint32_t alphaValue = 0) {
    // Sixteen bytes hold one pixel of the widest format used here, four 32-bit channels, and match
    // the pitch of 16 passed below. The zero fill gives the bytes that a narrow format leaves
    // alone a known value.
    std::uint8_t in[16] = {}, out[16] = {}, alpha[16] = {};
    std::memcpy(in, &value, 4);
    std::memcpy(alpha, &alphaValue, 4);
    const RECT rect{0, 0, 1, 1};
    // EXPECT_EQ is needed here because the ASSERT macros return without a value and cannot be used
    // in a function that returns one. The alpha buffer is passed only together with its format;
    // otherwise the converter gets a null pointer.
    EXPECT_EQ(ConvertPixelsBetweenFormats(out, 16, &dst, in, 16, &src, alphaFormat ? alpha : nullptr, 16,
                                          alphaFormat, 0, 0, &rect, o.key, o.keyColor, o.alphaOnly,
                                          o.redIsAlpha, 0),
              0);
    std::uint32_t result = 0;
    // Only the destination pixel's own bytes are copied, lowest first, so a 16-bit result leaves
    // the upper half of the number zero and a 24-bit one leaves the top byte zero. Wider pixels
    // are cut to their first four bytes.
    std::memcpy(&result, out, dst.BytesPerPixel < 4 ? dst.BytesPerPixel : 4);
    return result;
}

// One row of the table below. The formats are held by pointer to the constants above, and the name
// identifies the row when a check fails.
struct PixelCase {
    const char* name;
    const COLORFORMAT* dst;
    const COLORFORMAT* src;
    std::uint32_t in, out;
};

} // namespace

TEST(VaImageConvert, PlainPixelPairs) {
    // Worked numbers: a 5-bit 31 widened by shifts is 31 << 3 = 0xF8, while scaling gives 31 * 255
    // / 31 = 0xFF, so the expected white tells which path a pair takes. Green 1 going from 5 to 6
    // bits becomes 3 (0x0060), not the 2 of a bare shift, and 31 becomes 63. Narrowing 0x123456
    // gives 0x12 >> 3 = 2, 0x34 >> 2 = 13 and 0x56 >> 3 = 10, packed as 0x11AA. A source without
    // alpha yields full alpha, and an unused destination field is filled with ones.
    const PixelCase cases[] = {
        // Left-shift widening of the dedicated 16-bit pairs against the general rule's scaling.
        {"x1r5g5b5 to argb", &Argb, &X1R5G5B5, 0x7FFF, 0xFFF8F8F8},
        {"r5g6b5 to argb (general)", &Argb, &R5G6B5, 0xFFFF, 0xFFFFFFFF},
        {"r5g6b5 to argb widening", &Argb, &R5G6B5, 0x0001, 0xFF000008},
        {"r5g6b5 to xrgb", &Xrgb, &R5G6B5, 0x001F, 0xFF0000F8},
        {"r5g6b5 to abgr", &Abgr, &R5G6B5, 0x001F, 0xFFF80000},
        {"r5g6b5 to r8g8b8", &Rgb888, &R5G6B5, 0xF800, 0xF80000},
        {"r5g5b5x1 to argb", &Argb, &R5G5B5X1, 0xFFFF, 0xFFF8F8F8},
        {"a1r5g5b5 to abgr clear", &Abgr, &A1R5G5B5, 0x7FFF, 0x00F8F8F8},
        {"a1r5g5b5 to abgr opaque", &Abgr, &A1R5G5B5, 0xFFFF, 0xFFF8F8F8},
        {"a1r5g5b5 to argb (general)", &Argb, &A1R5G5B5, 0x7FFF, 0x00FFFFFF},
        {"x1r5g5b5 to r5g6b5 green", &R5G6B5, &X1R5G5B5, 0x0020, 0x0060},
        {"x1r5g5b5 to r5g6b5 white", &R5G6B5, &X1R5G5B5, 0x7FFF, 0xFFFF},
        // Narrowing drops low bits, no rounding.
        {"argb to r5g6b5", &R5G6B5, &Argb, 0xFF123456, 0x11AA},
        {"argb to a4r4g4b4", &A4R4G4B4, &Argb, 0x80FF8040, 0x8F84},
        {"argb to a1r5g5b5", &A1R5G5B5, &Argb, 0x80FFFFFF, 0xFFFF},
        {"argb to a1r5g5b5 clear", &A1R5G5B5, &Argb, 0x7FFFFFFF, 0x7FFF},
        {"xrgb to a1r5g5b5", &A1R5G5B5, &Xrgb, 0x00FF0000, 0xFC00},
        {"r5g6b5 to x1r5g5b5", &X1R5G5B5, &R5G6B5, 0xFFFF, 0xFFFF},
        // Byte-order pairs.
        {"abgr to argb", &Argb, &Abgr, 0x80112233, 0x80332211},
        {"argb to xrgb", &Xrgb, &Argb, 0x80112233, 0xFF112233},
        {"argb to abgr", &Abgr, &Argb, 0x80112233, 0x80332211},
        {"r8g8b8 to argb", &Argb, &Rgb888, 0x112233, 0xFF112233},
        {"b8g8r8 to argb", &Argb, &Bgr888, 0x112233, 0xFF332211},
        {"b8g8r8 to xrgb", &Xrgb, &Bgr888, 0x112233, 0xFF332211},
        {"argb to r8g8b8", &Rgb888, &Argb, 0x80112233, 0x112233},
    };
    // A failed row does not stop the loop, so one run reports each pair that differs.
    for (const PixelCase& c : cases) EXPECT_EQ(ConvertOne(*c.dst, *c.src, c.in), c.out) << c.name;
}

TEST(VaImageConvert, ColourKey) {
    Opts key;
    key.key = 1;
    // The key is given as ARGB whatever the source format is. Its colour part is what pixels are
    // compared with, and its alpha, 0 here, is what a matching pixel receives.
    key.keyColor = 0x00FF00FF;
    EXPECT_EQ(ConvertOne(Argb, Rgb888, 0xFF00FF, key), 0x00FF00FFu);
    // Blue is one below the key, which is enough to miss at eight bits, so the pixel becomes
    // opaque.
    EXPECT_EQ(ConvertOne(Argb, Rgb888, 0xFF00FE, key), 0xFFFF00FEu);
    // The unused bit takes no part in the match.
    EXPECT_EQ(ConvertOne(A1R5G5B5, X1R5G5B5, 0x7C1F, key), 0x7C1Fu);
    // The same colour with the top bit set still matches, and that bit is not carried into the
    // result: the alpha bit comes out 0.
    EXPECT_EQ(ConvertOne(A1R5G5B5, X1R5G5B5, 0xFC1F, key), 0x7C1Fu);
    // Blue 30 instead of 31 misses the key, so the alpha bit is set.
    EXPECT_EQ(ConvertOne(A1R5G5B5, X1R5G5B5, 0xFC1E, key), 0xFC1Eu);
    // Widened by shifts with the key's alpha.
    EXPECT_EQ(ConvertOne(Argb, X1R5G5B5, 0x7C1F, key), 0x00F800F8u);
    // The key's 0xFF and the pixel's 31 meet at the precision of the source. The result carries
    // the widened pixel, 31 << 3 = 0xF8, and not the key's own 0xFF.
    EXPECT_EQ(ConvertOne(Argb, R5G6B5, 0xF81F, key), 0x00F800F8u);
    // Blue 30 misses and widens to 30 << 3 = 0xF0 with full alpha.
    EXPECT_EQ(ConvertOne(Argb, R5G6B5, 0xF81E, key), 0xFFF800F0u);
    // A destination without alpha ignores the key.
    EXPECT_EQ(ConvertOne(Xrgb, Rgb888, 0xFF00FF, key), 0xFFFF00FFu);
    // A source with alpha ignores it as well.
    EXPECT_EQ(ConvertOne(Argb, Argb, 0x80FF00FF, key), 0x80FF00FFu);
}

TEST(VaImageConvert, R5G6B5KeyComparedAtFiveBitsIntoOneBitAlpha) {
    // Green 1 of 63 matches a key green of 0 at 5:5:5 precision (the general rule would not).
    Opts key;
    key.key = 1;
    // 0xF8 >> 3 is 31, so this key stands for full red and blue with no green once it is cut to
    // five bits.
    key.keyColor = 0x00F800F8;
    // 0xF83F is red 31, green 1, blue 31. Green drops its low bit, 1 >> 1 = 0, and so equals the
    // key; the alpha bit stays clear.
    EXPECT_EQ(ConvertOne(A1R5G5B5, R5G6B5, 0xF83F, key), 0x7C1Fu);
    // Green 3 becomes 3 >> 1 = 1, which differs from the key, so the pixel is opaque and keeps
    // that green as 0x0020.
    EXPECT_EQ(ConvertOne(A1R5G5B5, R5G6B5, 0xF87F, key), 0xFC3Fu);
}

TEST(VaImageConvert, PaletteKeyExactOrNearest) {
    COLORFORMAT pal{};
    SetPaletteColorFormat(&pal);
    // The other entries are set to black so that none of them can be nearer to magenta than entry
    // 1.
    for (PALETTEENTRY& e : pal.Palette) e = PALETTEENTRY{0, 0, 0, 0};
    pal.Palette[1] = PALETTEENTRY{250, 0, 250, 0}; // near magenta
    Opts key;
    key.key = 1;
    key.keyColor = 0x00FF00FF;
    // General rule: the key becomes its nearest entry, so entry 1 turns transparent.
    EXPECT_EQ(ConvertOne(A4R4G4B4, pal, 1, key), 0x0F0Fu);
    // Entry 0 is black and is not the entry nearest to the key, so it converts to opaque black.
    EXPECT_EQ(ConvertOne(A4R4G4B4, pal, 0, key), 0xF000u);
    // Dedicated: only an exact entry matches.
    EXPECT_EQ(ConvertOne(Argb, pal, 1, key), 0xFFFA00FAu);
    // Entry 1 stays in the palette, so the exact entry 2 and the near one can be compared under
    // the same key.
    pal.Palette[2] = PALETTEENTRY{255, 0, 255, 0};
    EXPECT_EQ(ConvertOne(Argb, pal, 2, key), 0x00FF00FFu);
    EXPECT_EQ(ConvertOne(A1R5G5B5, pal, 2, key), 0x7C1Fu);
    // 250 >> 3 is 31, so entries 1 and 2 give the same five-bit colour and differ only in the
    // alpha bit. The key must therefore be compared with the full palette values, before
    // narrowing.
    EXPECT_EQ(ConvertOne(A1R5G5B5, pal, 1, key), 0xFC1Fu);
}

TEST(VaImageConvert, RedAsAlphaAndAlphaOnly) {
    Opts both;
    both.alphaOnly = 1;
    both.redIsAlpha = 1;
    // Red 0x11 is taken as alpha, and with only alpha written the green 0x22 and blue 0x33 do not
    // mix into the shared byte.
    EXPECT_EQ(ConvertOne(SingleChannel8, Xrgb, 0x00112233, both), 0x11u);
    Opts alphaOnly;
    alphaOnly.alphaOnly = 1;
    // Alpha alone reaches the destination, and the colour fields come out as zero instead of
    // white.
    EXPECT_EQ(ConvertOne(Argb, Argb, 0x80FFFFFF, alphaOnly), 0x80000000u);
    Opts redIsAlpha;
    redIsAlpha.redIsAlpha = 1;
    // Red is copied into alpha and also stays in its own field, and the source's unused top byte
    // plays no part.
    EXPECT_EQ(ConvertOne(Argb, Xrgb, 0x00C81020, redIsAlpha), 0xC8C81020u);
    // Red 200 as a 1-bit alpha: the field is held at its mask.
    EXPECT_EQ(ConvertOne(A1R5G5B5, Xrgb, 0x00C80000, redIsAlpha), 0xE400u);
}

TEST(VaImageConvert, AlphaImage) {
    COLORFORMAT gray{};
    SetGray8ColorFormat(&gray);
    EXPECT_EQ(ConvertOne(Argb, Rgb888, 0x112233, {}, &gray, 0x40), 0x40112233u);
    // The alpha value narrows like a colour channel, 0x40 >> 4 = 4, beside 1, 2 and 3 for the
    // colours.
    EXPECT_EQ(ConvertOne(A4R4G4B4, Rgb888, 0x112233, {}, &gray, 0x40), 0x4123u);
    // A source with alpha keeps its own.
    EXPECT_EQ(ConvertOne(Argb, Argb, 0x80112233, {}, &gray, 0x40), 0x80112233u);
    // A destination without alpha has no use for it.
    EXPECT_EQ(ConvertOne(Xrgb, Rgb888, 0x112233, {}, &gray, 0x40), 0xFF112233u);
}

TEST(VaImageConvert, EmptyAndReversedRectangles) {
    std::uint32_t in[4] = {1, 2, 3, 4}, out[4] = {9, 9, 9, 9};
    // The first rectangle has equal left and right edges and is reported as an error. The second
    // has its left edge beyond its right and counts as success with nothing to do. The 9s in the
    // output must survive both calls.
    const RECT empty{1, 0, 1, 2}, reversed{2, 0, 1, 2};
    EXPECT_EQ(ConvertPixelsBetweenFormats(out, 16, &Argb, in, 16, &Xrgb, nullptr, 0, nullptr, 0, 0, &empty, 0,
                                          0, 0, 0, 0),
              -1);
    EXPECT_EQ(ConvertPixelsBetweenFormats(out, 16, &Argb, in, 16, &Xrgb, nullptr, 0, nullptr, 0, 0, &reversed,
                                          0, 0, 0, 0, 0),
              0);
    for (std::uint32_t v : out) EXPECT_EQ(v, 9u);
}

TEST(VaImageConvert, RectangleLandsAtDestination) {
    // Source 4 x 2 ARGB, rectangle (1,0)-(4,2) into a 5 x 3 XRGB image at (2, 1).
    std::uint32_t src[2][4], dst[3][5];
    // Each pixel holds its running number y * 4 + x in both alpha and blue, so the result shows
    // which source pixel arrived and that its alpha was replaced.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            src[y][x] = 0x01000000u * (y * 4 + x) | static_cast<std::uint32_t>(y * 4 + x);
    // The 0xEE fill marks the pixels outside the target area, where a wrong offset or pitch would
    // show.
    std::memset(dst, 0xEE, sizeof dst);
    const RECT rect{1, 0, 4, 2};
    ASSERT_EQ(ConvertPixelsBetweenFormats(dst, 20, &Xrgb, src, 16, &Argb, nullptr, 0, nullptr, 2, 1, &rect, 0,
                                          0, 0, 0, 0),
              0);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 5; ++x) {
            // The 3 x 2 rectangle fills columns 2 to 4 of rows 1 and 2. Destination (x, y) comes
            // from source (x - 1, y - 1): (2, 1) holds number 1 and (4, 2) holds number 7.
            if (y >= 1 && x >= 2)
                EXPECT_EQ(dst[y][x], 0xFF000000u | static_cast<std::uint32_t>((y - 1) * 4 + (x - 1)))
                    << x << "," << y;
            else
                EXPECT_EQ(dst[y][x], 0xEEEEEEEEu) << x << "," << y;
        }
    }
}

TEST(VaImageConvert, PaletteDestinations) {
    COLORFORMAT a{}, b{};
    SetGray8ColorFormat(&a);
    SetGray8ColorFormat(&b);
    // 200 is the largest index and stands in the middle of the first row, so the expected return
    // value cannot come from just the first or last pixel.
    const std::uint8_t src[2][3] = {{3, 200, 9}, {17, 0, 5}};
    std::uint8_t dst[2][3] = {};
    const RECT rect{0, 0, 3, 2};
    // Plain index copy: the highest index.
    EXPECT_EQ(
        ConvertPixelsBetweenFormats(dst, 3, &b, src, 3, &a, nullptr, 0, nullptr, 0, 0, &rect, 0, 0, 0, 0, 0),
        200);
    EXPECT_EQ(std::memcmp(dst, src, sizeof src), 0);
    // With matching over different palettes: the nearest destination entry.
    for (int i = 0; i < 256; ++i)
        b.Palette[i] = PALETTEENTRY{static_cast<std::uint8_t>(255 - i), static_cast<std::uint8_t>(255 - i),
                                    static_cast<std::uint8_t>(255 - i), 0};
    // The last argument turns matching on. The return value is then 0, not the highest index.
    EXPECT_EQ(
        ConvertPixelsBetweenFormats(dst, 3, &b, src, 3, &a, nullptr, 0, nullptr, 0, 0, &rect, 0, 0, 0, 0, 1),
        0);
    // Source index 3 is grey 3, and the reversed ramp holds that grey at entry 255 - 3 = 252. In
    // the same way 200 moves to 55.
    EXPECT_EQ(dst[0][0], 252);
    EXPECT_EQ(dst[0][1], 55);
    // Without matching the palettes are not looked at.
    EXPECT_EQ(
        ConvertPixelsBetweenFormats(dst, 3, &b, src, 3, &a, nullptr, 0, nullptr, 0, 0, &rect, 0, 0, 0, 0, 0),
        200);
    EXPECT_EQ(dst[0][0], 3);

    // 32-bit pixels into a palette: the nearest entry of the channel values.
    const std::uint32_t argb[2] = {0xFF646464, 0x00FFFFFF};
    const RECT row{0, 0, 2, 1};
    std::uint8_t indices[2] = {};
    EXPECT_EQ(ConvertPixelsBetweenFormats(indices, 2, &a, argb, 8, &Argb, nullptr, 0, nullptr, 0, 0, &row, 0,
                                          0, 0, 0, 0),
              0);
    EXPECT_EQ(indices[0], 100);
    EXPECT_EQ(indices[1], 255);
}

TEST(VaImageConvert, FourBitDestination) {
    COLORFORMAT pal{}, nibbles{};
    SetGray8ColorFormat(&pal);
    nibbles = pal;
    // Only the bit depth differs from the source format. The palette stays the same, so the
    // indices can be packed without a colour search.
    nibbles.ColorBitDepth = 4;
    const std::uint8_t src[3] = {1, 2, 3};
    std::uint8_t dst[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    const RECT rect{0, 0, 3, 1};
    EXPECT_EQ(ConvertPixelsBetweenFormats(dst, 4, &nibbles, src, 3, &pal, nullptr, 0, nullptr, 2, 0, &rect, 0,
                                          0, 0, 0, 0),
              0);
    EXPECT_EQ(dst[0], 0xEE);
    // Two pixels share a byte with the left one in the low half: 1 and 2 become 0x21. Destination
    // column 2 therefore starts at byte 1, and byte 0 is left alone.
    EXPECT_EQ(dst[1], 0x21);
    // The third pixel has no partner, and the free upper half is written as 0 and does not keep
    // its 0xE.
    EXPECT_EQ(dst[2], 0x03);
    // Column 1 would start in the middle of a byte, which is refused.
    EXPECT_EQ(ConvertPixelsBetweenFormats(dst, 4, &nibbles, src, 3, &pal, nullptr, 0, nullptr, 1, 0, &rect, 0,
                                          0, 0, 0, 0),
              -1);
    // A source without palette indices is refused for a 4-bit destination.
    EXPECT_EQ(ConvertPixelsBetweenFormats(dst, 4, &nibbles, src, 3, &R5G6B5, nullptr, 0, nullptr, 0, 0, &rect,
                                          0, 0, 0, 0, 0),
              -1);
}

TEST(VaImageConvert, ByteChannelFormats) {
    const COLORFORMAT one = ChannelFormat(1, 8, 0), two = ChannelFormat(2, 8, 0);
    const std::uint8_t pair[2] = {0x11, 0x22};
    std::uint8_t out[4] = {};
    const RECT rect{0, 0, 1, 1};
    // The two bytes are repeated over the four bytes of the pixel and are not spread by the masks
    // of Argb.
    ASSERT_EQ(ConvertPixelsBetweenFormats(out, 4, &Argb, pair, 2, &two, nullptr, 0, nullptr, 0, 0, &rect, 0,
                                          0, 0, 0, 0),
              0);
    EXPECT_EQ(out[0], 0x11);
    EXPECT_EQ(out[1], 0x22);
    EXPECT_EQ(out[2], 0x11);
    EXPECT_EQ(out[3], 0x22);
    ASSERT_EQ(ConvertPixelsBetweenFormats(out, 4, &Abgr, pair, 1, &one, nullptr, 0, nullptr, 0, 0, &rect, 0,
                                          0, 0, 0, 0),
              0);
    // If the AND and the OR of the four bytes are both 0x11, each byte is exactly 0x11: the AND
    // shows no bit is missing, the OR that no other bit is set.
    EXPECT_EQ(out[0] & out[1] & out[2] & out[3], 0x11);
    EXPECT_EQ(out[0] | out[1] | out[2] | out[3], 0x11);
    std::uint8_t both[2] = {};
    ASSERT_EQ(ConvertPixelsBetweenFormats(both, 2, &two, pair, 1, &one, nullptr, 0, nullptr, 0, 0, &rect, 0,
                                          0, 0, 0, 0),
              0);
    EXPECT_EQ(both[0], 0x11);
    EXPECT_EQ(both[1], 0x11);
}

TEST(VaImageConvert, SixteenBitChannelRowsCopiedWhole) {
    const COLORFORMAT f = ChannelFormat(1, 16, 0);
    const std::uint16_t src[3] = {0x1111, 0x2222, 0x3333};
    // The fourth element lies inside the 8-byte destination pitch but outside the 6 bytes of
    // pixels, so it shows that a row copy ends at the rectangle's width.
    std::uint16_t dst[4] = {0, 0, 0, 0xABCD};
    const RECT rect{0, 0, 3, 1};
    ASSERT_EQ(
        ConvertPixelsBetweenFormats(dst, 8, &f, src, 6, &f, nullptr, 0, nullptr, 0, 0, &rect, 0, 0, 0, 0, 0),
        0);
    EXPECT_EQ(dst[0], 0x1111);
    EXPECT_EQ(dst[2], 0x3333);
    EXPECT_EQ(dst[3], 0xABCD);
}

TEST(VaImageConvert, IdenticalLayoutKeepsUnusedBits) {
    // Other pairs fill the unused bit with ones; between equal layouts the pixel is copied as it
    // is, so the bit stays 0.
    EXPECT_EQ(ConvertOne(X1R5G5B5, X1R5G5B5, 0x0001), 0x0001u);
    EXPECT_EQ(ConvertOne(Xrgb, Xrgb, 0x12345678), 0x12345678u);
}

TEST(VaImageConvert, FloatAndWideChannels) {
    const COLORFORMAT float4 = ChannelFormat(4, 32, 1), float3 = ChannelFormat(3, 32, 1);
    const COLORFORMAT half4 = ChannelFormat(4, 16, 1), int16x4 = ChannelFormat(4, 16, 0),
                      int16x2 = ChannelFormat(2, 16, 0);
    const RECT rect{0, 0, 1, 1};

    // Floats into a mask format: clamped, truncated, NaN as 0.
    const float in[4] = {1.5f, 0.5f, -1.0f, std::numeric_limits<float>::quiet_NaN()};
    std::uint32_t argb = 0;
    ASSERT_EQ(ConvertPixelsBetweenFormats(&argb, 4, &Argb, in, 16, &float4, nullptr, 0, nullptr, 0, 0, &rect,
                                          0, 0, 0, 0, 0),
              0);
    // 1.5 clamps to 0xFF, 0.5 * 255 = 127.5 is cut to 0x7F, -1.0 clamps to 0, and the NaN in alpha
    // gives 0.
    EXPECT_EQ(argb, 0x00FF7F00u);

    // A mask format into floats: value / maximum, 1.0 for the missing alpha.
    const std::uint32_t xrgb = 0x00FF0033;
    float out[4] = {};
    ASSERT_EQ(ConvertPixelsBetweenFormats(out, 16, &float4, &xrgb, 4, &Xrgb, nullptr, 0, nullptr, 0, 0, &rect,
                                          0, 0, 0, 0, 0),
              0);
    EXPECT_EQ(out[0], 1.0f);
    EXPECT_EQ(out[1], 0.0f);
    EXPECT_EQ(out[2], 51.0f / 255.0f);
    EXPECT_EQ(out[3], 1.0f);

    // Three float channels widen with alpha 1.0.
    const float rgb[3] = {0.25f, 0.5f, 0.75f};
    ASSERT_EQ(ConvertPixelsBetweenFormats(out, 16, &float4, rgb, 12, &float3, nullptr, 0, nullptr, 0, 0,
                                          &rect, 0, 0, 0, 0, 0),
              0);
    EXPECT_EQ(out[2], 0.75f);
    EXPECT_EQ(out[3], 1.0f);

    std::uint16_t halves[4] = {};
    ASSERT_EQ(ConvertPixelsBetweenFormats(halves, 8, &half4, &xrgb, 4, &Xrgb, nullptr, 0, nullptr, 0, 0,
                                          &rect, 0, 0, 0, 0, 0),
              0);
    // 0x3C00 is 1.0 as a 16-bit float, here for full red and again for the alpha that the source
    // lacks.
    EXPECT_EQ(halves[0], 0x3C00);
    EXPECT_EQ(halves[1], 0);
    EXPECT_EQ(halves[3], 0x3C00);

    const std::uint16_t white565 = 0xFFFF;
    std::uint16_t wide[4] = {};
    ASSERT_EQ(ConvertPixelsBetweenFormats(wide, 8, &int16x4, &white565, 2, &R5G6B5, nullptr, 0, nullptr, 0, 0,
                                          &rect, 0, 0, 0, 0, 0),
              0);
    // Full 5-bit and 6-bit fields both reach the 16-bit maximum, and so does the missing alpha.
    for (std::uint16_t v : wide) EXPECT_EQ(v, 65535);

    const float halfOne[4] = {0.5f, 2.0f, 0.0f, 1.0f};
    ASSERT_EQ(ConvertPixelsBetweenFormats(wide, 8, &int16x4, halfOne, 16, &float4, nullptr, 0, nullptr, 0, 0,
                                          &rect, 0, 0, 0, 0, 0),
              0);
    // 0.5 * 65535 = 32767.5 is truncated, not rounded up, and 2.0 is held at the maximum.
    EXPECT_EQ(wide[0], 32767);
    EXPECT_EQ(wide[1], 65535);

    // 16-bit channels into 8 bits by their high byte; missing channels are full.
    const std::uint16_t two[2] = {0x1234, 0x0000};
    ASSERT_EQ(ConvertPixelsBetweenFormats(&argb, 4, &Argb, two, 4, &int16x2, nullptr, 0, nullptr, 0, 0, &rect,
                                          0, 0, 0, 0, 0),
              0);
    EXPECT_EQ(argb, 0xFF1200FFu);

    // Red as alpha applies on the way into a mask format.
    const float red[4] = {0.2f, 0.9f, 0.9f, 0.9f};
    std::uint8_t single = 0;
    ASSERT_EQ(ConvertPixelsBetweenFormats(&single, 1, &SingleChannel8, red, 16, &float4, nullptr, 0, nullptr,
                                          0, 0, &rect, 0, 0, 1, 1, 0),
              0);
    // 0.2 * 255 is 51. The other channels are 0.9, which would give 229, so this value can come
    // only from red.
    EXPECT_EQ(single, 51);
}
