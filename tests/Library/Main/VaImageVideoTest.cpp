/*
 * Turns video frames and block-compressed images into 32-bit pixels, and checks the operations
 * that work on such images: premultiplying, blitting with clipping, and clearing. The inputs are a
 * few hand-built bytes, and the results are compared with values worked out by hand. The frame
 * converters write into a destination that the test allocates first. ExpandCompressedBaseImage
 * instead works in place on a BASEIMAGE that holds its own copy of the blocks, so those tests
 * fetch the pixel pointer after the call and end with FreeBaseImage.
 */
#include "VaImage.h"

#include "VaImageTestUtil.h"
#include "VaMemory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace VaVor;
using VaVorTest::OwnedImage;

namespace {

// Channels in memory order, so the initialisers below read blue first: {0, 0, 178, 255} is an
// opaque pixel with red 178.
struct PixelBgra {
    int b, g, r, a;
};

// Steps 4 bytes per pixel, so it fits only 32-bit images; x is not checked against the width.
PixelBgra PixelOf(OwnedImage& image, int x, int y) {
    const std::uint8_t* p = image.Row(y) + 4 * x;
    return PixelBgra{p[0], p[1], p[2], p[3]};
}

using FrameConverter = int (*)(const void*, int, int, BASEIMAGE*);

// One packed pair (two pixels) in the byte order of the given layout.
std::vector<std::uint8_t> PackedPair(const char* order, int y0, int u, int y1, int v) {
    std::vector<std::uint8_t> bytes(4);
    for (int i = 0; i < 4; ++i) {
        // Letter case matters: 'Y' takes the first luma, 'y' the second, and any letter other than
        // these and 'U' takes V. With y0 255, u 128, y1 0, v 255, the order "YUyV" gives 255, 128,
        // 0, 255 and "YVyU" gives 255, 255, 0, 128.
        switch (order[i]) {
        case 'Y':
            bytes[i] = static_cast<std::uint8_t>(y0);
            break;
        case 'y':
            bytes[i] = static_cast<std::uint8_t>(y1);
            break;
        case 'U':
            bytes[i] = static_cast<std::uint8_t>(u);
            break;
        default:
            bytes[i] = static_cast<std::uint8_t>(v);
            break;
        }
    }
    return bytes;
}

// A compressed image over the given block bytes (the test keeps the bytes).
BASEIMAGE CompressedImage(int kind, int width, int height, std::vector<std::uint8_t>& data) {
    // Zeroed first, so Pitch, MipCount and ImageCount stay 0 unless a test sets them afterwards.
    // Kind has to be written after SetArgb8ColorFormat, which fills in the rest of the format and
    // could otherwise overwrite it.
    BASEIMAGE image{};
    SetArgb8ColorFormat(&image.ColorFormat);
    image.ColorFormat.Kind = static_cast<std::uint8_t>(kind);
    image.Width = width;
    image.Height = height;
    // The image gets its own allocation, which lets a test change the vector and build a second
    // image from it, as the DXT5 case does. The caller has to release it with FreeBaseImage.
    image.Pixels = VA_MEMALLOC(data.size());
    std::memcpy(image.Pixels, data.data(), data.size());
    return image;
}

// Stores the low byte first, the order of the colour words in a DXT block: 0xF800 becomes 00 F8.
// The caller must leave room for two bytes at the given offset.
void PutLe16(std::vector<std::uint8_t>& v, std::size_t at, unsigned value) {
    v[at] = static_cast<std::uint8_t>(value);
    v[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

} // namespace

TEST(VaImageVideo, PackedFramesConvertWithFullRangeFactors) {
    const struct {
        const char* name;
        FrameConverter convert;
        const char* order; // Y first luma, y second luma
    } layouts[] = {
        {"yuy2", ConvertYuy2FrameToXrgb, "YUyV"},
        {"uyvy", ConvertUyvyFrameToXrgb, "UYVy"},
        {"yvyu", ConvertYvyuFrameToXrgb, "YVyU"},
    };
    for (const auto& layout : layouts) {
        SCOPED_TRACE(layout.name);
        OwnedImage image;
        ASSERT_EQ(AllocXrgb8BaseImage(2, 1, image.get()), 0);
        // Grey, then luma 255 with V 255 (red clamps), then luma 0 with U 0 (blue clamps at 0).
        const struct {
            // Worked for {255, 128, 0, 255}: V is 127 above its centre of 128, which adds about
            // 1.402 * 127 = 178 to red and takes about 0.714 * 127 = 90.7 from green. Luma 255
            // then gives red 433, clamped to 255, and green 164; luma 0 gives red 178 and a
            // negative green, clamped to 0.
            int y0, u, y1, v;
            PixelBgra first, second;
        } cases[] = {
            {128, 128, 128, 128, {128, 128, 128, 255}, {128, 128, 128, 255}},
            {255, 128, 0, 255, {255, 164, 255, 255}, {0, 0, 178, 255}},
            {0, 0, 200, 128, {0, 44, 0, 255}, {0, 244, 200, 255}},
        };
        for (const auto& c : cases) {
            std::vector<std::uint8_t> frame = PackedPair(layout.order, c.y0, c.u, c.y1, c.v);
            // One image serves all three cases, because each conversion overwrites both of its
            // pixels.
            ASSERT_EQ(layout.convert(frame.data(), 2, 1, image.get()), 0);
            const PixelBgra p0 = PixelOf(image, 0, 0), p1 = PixelOf(image, 1, 0);
            EXPECT_EQ(p0.b, c.first.b);
            EXPECT_EQ(p0.g, c.first.g);
            EXPECT_EQ(p0.r, c.first.r);
            // The destination format has no alpha, yet the converter must fill the spare byte with
            // 255.
            EXPECT_EQ(p0.a, c.first.a);
            EXPECT_EQ(p1.b, c.second.b);
            EXPECT_EQ(p1.g, c.second.g);
            EXPECT_EQ(p1.r, c.second.r);
            EXPECT_EQ(p1.a, c.second.a);
        }
    }
}

TEST(VaImageVideo, OddSizesLeaveTheLastColumnOrRowAlone) {
    OwnedImage image;
    ASSERT_EQ(AllocXrgb8BaseImage(3, 3, image.get()), 0);
    image.Fill(0xEE);
    // A row takes 3 * 2 = 6 bytes, which is one whole pair and half of another. Pixels 0 and 1
    // form the pair and turn grey, while pixel 2 has no partner and keeps the 0xEE fill. Chroma is
    // shared only sideways here, so the odd height costs nothing and all three rows are converted.
    const std::vector<std::uint8_t> yuy2(3 * 2 * 3, 128);
    ConvertYuy2FrameToXrgb(yuy2.data(), 3, 3, image.get());
    for (int y = 0; y < 3; ++y) {
        EXPECT_EQ(image.Get32(1, y), 0xFF808080u);
        EXPECT_EQ(image.Get32(2, y), 0xEEEEEEEEu);
    }
    image.Fill(0xEE);
    // Twelve luma bytes and a single chroma row of 4 bytes, which serves rows 0 and 1. Row 2 would
    // need a second chroma row, so it has to keep its fill.
    const std::vector<std::uint8_t> nv12(4 * 3 + 4, 128);
    OwnedImage wide;
    ASSERT_EQ(AllocXrgb8BaseImage(4, 3, wide.get()), 0);
    wide.Fill(0xEE);
    ConvertNv12FrameToXrgb(nv12.data(), 4, 3, wide.get());
    EXPECT_EQ(wide.Get32(3, 1), 0xFF808080u);
    EXPECT_EQ(wide.Get32(0, 2), 0xEEEEEEEEu);
}

TEST(VaImageVideo, PlanarChromaPositions) {
    // 4 x 4 luma 128; chroma differs per 2 x 2 square (NV12, YV12) or 4 x 1 group (NV11).
    const int w = 4, h = 4;
    // Each frame starts with the same 16 luma bytes and differs only in the 8 chroma bytes
    // appended below, so any change in red comes from where the converter looks for V.
    std::vector<std::uint8_t> nv12(w * h, 128), yv12(w * h, 128), nv11(w * h, 128);
    // NV12: U, V pairs, 2 rows of 4 bytes. Square (1, 1) gets V = 255 (red up).
    const std::uint8_t nv12Chroma[] = {128, 128, 128, 128, 128, 128, 128, 255};
    nv12.insert(nv12.end(), std::begin(nv12Chroma), std::end(nv12Chroma));
    // YV12: V plane then U plane, 2 x 2 each. Square (1, 0) gets V = 255.
    const std::uint8_t yv12Chroma[] = {128, 255, 128, 128, 128, 128, 128, 128};
    yv12.insert(yv12.end(), std::begin(yv12Chroma), std::end(yv12Chroma));
    // NV11: one U, V pair per 4 pixels of a row (2 bytes per row). Row 2 gets V = 255.
    const std::uint8_t nv11Chroma[] = {128, 128, 128, 128, 128, 255, 128, 128};
    nv11.insert(nv11.end(), std::begin(nv11Chroma), std::end(nv11Chroma));

    const int redUp = 255; // 128 + 45940 * 127 / 32768 clamps
    // Byte 2 of a pixel is red. Were U and V swapped, the raised value would show up in blue and
    // red would stay 128.
    auto redAt = [](OwnedImage& image, int x, int y) { return static_cast<int>(image.Row(y)[4 * x + 2]); };
    OwnedImage image;
    ASSERT_EQ(AllocXrgb8BaseImage(w, h, image.get()), 0);
    ConvertNv12FrameToXrgb(nv12.data(), w, h, image.get());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) EXPECT_EQ(redAt(image, x, y), x >= 2 && y >= 2 ? redUp : 128) << x << y;
    // The same image is converted into again without a refill. All 16 pixels are compared, so the
    // red square left at the lower right by NV12 must return to 128 while the upper right rises.
    ConvertYv12FrameToXrgb(yv12.data(), w, h, image.get());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) EXPECT_EQ(redAt(image, x, y), x >= 2 && y < 2 ? redUp : 128) << x << y;
    ConvertNv11FrameToXrgb(nv11.data(), w, h, image.get());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) EXPECT_EQ(redAt(image, x, y), y == 2 ? redUp : 128) << x << y;
}

TEST(VaImageVideo, SplitsIntoLumaAndInterleavedChroma) {
    // YUY2 2 x 1: Y0 U Y1 V.
    const std::uint8_t yuy2[] = {10, 20, 11, 30};
    // A 2 x 1 frame fills two bytes of each plane. The chroma plane comes out as U then V for
    // every layout, including YVYU, where V is stored first.
    std::uint8_t yPlane[16] = {}, uvPlane[16] = {};
    SplitYuy2FrameToPlanes(yuy2, 2, 1, yPlane, uvPlane);
    EXPECT_EQ(yPlane[0], 10);
    EXPECT_EQ(yPlane[1], 11);
    EXPECT_EQ(uvPlane[0], 20);
    EXPECT_EQ(uvPlane[1], 30);
    const std::uint8_t uyvy[] = {20, 10, 30, 11};
    SplitUyvyFrameToPlanes(uyvy, 2, 1, yPlane, uvPlane);
    EXPECT_EQ(yPlane[1], 11);
    EXPECT_EQ(uvPlane[1], 30);
    const std::uint8_t yvyu[] = {10, 30, 11, 20};
    SplitYvyuFrameToPlanes(yvyu, 2, 1, yPlane, uvPlane);
    EXPECT_EQ(uvPlane[0], 20);
    EXPECT_EQ(uvPlane[1], 30);

    // YV12 4 x 2: Y plane 8 bytes, V plane 2, U plane 2; chroma U first, V after.
    const std::uint8_t yv12[] = {1, 2, 3, 4, 5, 6, 7, 8, /*V*/ 50, 51, /*U*/ 60, 61};
    std::memset(uvPlane, 0, sizeof uvPlane);
    // Interleaving takes one byte from each plane in turn: U 60, V 50, U 61, V 51.
    SplitYv12FrameToPlanes(yv12, 4, 2, yPlane, uvPlane);
    EXPECT_EQ(yPlane[7], 8);
    const std::uint8_t expectedUv[] = {60, 50, 61, 51};
    EXPECT_EQ(std::memcmp(uvPlane, expectedUv, 4), 0);

    const std::uint8_t nv12[] = {1, 2, 3, 4, 5, 6, 7, 8, 60, 50, 61, 51};
    std::memset(uvPlane, 0, sizeof uvPlane);
    SplitNv12FrameToPlanes(nv12, 4, 2, yPlane, uvPlane);
    EXPECT_EQ(std::memcmp(uvPlane, expectedUv, 4), 0);
    // A 4 x 2 NV12 frame has one chroma row of 4 bytes, so the fifth byte must still hold the zero
    // from the memset.
    EXPECT_EQ(uvPlane[4], 0);

    // The bytes equal the NV12 frame's but are read differently: NV11 keeps one U, V pair per row
    // of four pixels, so the 4 chroma bytes are two rows of 2.
    const std::uint8_t nv11[] = {1, 2, 3, 4, 5, 6, 7, 8, 60, 50, 61, 51};
    SplitNv11FrameToPlanes(nv11, 4, 2, yPlane, uvPlane);
    EXPECT_EQ(std::memcmp(uvPlane, expectedUv, 4), 0);
}

TEST(VaImageVideo, Dxt1Colours) {
    // c0 = pure red, c1 = pure blue, four colours; indices 0,1,2,3 on the first row.
    std::vector<std::uint8_t> block(8, 0);
    // The order of the two colours selects the mode: 0xF800 is greater than 0x001F, which gives
    // four opaque colours.
    PutLe16(block, 0, 0xF800);
    PutLe16(block, 2, 0x001F);
    // The lowest two bits belong to the leftmost pixel, so the binary digits read from right to
    // left as 0, 1, 2, 3.
    block[4] = 0b11100100;
    BASEIMAGE image = CompressedImage(ColorKindDxt1, 4, 4, block);
    ASSERT_EQ(ExpandCompressedBaseImage(&image, 1), 0);
    EXPECT_EQ(image.ColorFormat.Kind, 0);
    EXPECT_EQ(image.Pitch, 16);
    const auto* p = static_cast<const std::uint8_t*>(image.Pixels);
    // In blue, green, red, alpha order. Index 2 is two thirds of c0 and one third of c1, so red is
    // 170 and blue 85; index 3 is the reverse.
    const int expected[4][4] = {{0, 0, 255, 255}, {255, 0, 0, 255}, {85, 0, 170, 255}, {170, 0, 85, 255}};
    for (int x = 0; x < 4; ++x)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(p[4 * x + c], expected[x][c]) << x << "," << c;
    FreeBaseImage(&image);

    // c0 == c1: three colours; colour 3 is transparent with c0's colour.
    std::vector<std::uint8_t> equal(8, 0);
    PutLe16(equal, 0, 0x07E0);
    PutLe16(equal, 2, 0x07E0);
    equal[4] = 0xFF; // first four pixels use colour 3
    image = CompressedImage(ColorKindDxt1, 4, 4, equal);
    ASSERT_EQ(ExpandCompressedBaseImage(&image, 1), 0);
    // Fetched again because this is a new image; the earlier pointer went with the image freed
    // above.
    p = static_cast<const std::uint8_t*>(image.Pixels);
    EXPECT_EQ(p[1], 255);
    EXPECT_EQ(p[3], 0);
    EXPECT_EQ(p[16 + 3], 255); // the next row uses colour 0
    FreeBaseImage(&image);
}

TEST(VaImageVideo, Dxt5AndDxt3Alpha) {
    std::vector<std::uint8_t> block(16, 0);
    // The first end value is greater than the second, which selects eight steps. Index 2 is (6 *
    // 255 + 1 * 0) / 7 = 218 and index 7 is (1 * 255 + 6 * 0) / 7 = 36, both cut down to whole
    // numbers.
    block[0] = 255;
    block[1] = 0;
    // Indices 0..7 for the first eight pixels, 3 bits each.
    std::uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits |= static_cast<std::uint64_t>(i) << (3 * i);
    // The 48 index bits go into bytes 2 to 7, lowest byte first. Only 24 of them are set up, so
    // pixels 8 to 15 use index 0.
    for (int i = 0; i < 6; ++i) block[2 + i] = static_cast<std::uint8_t>(bits >> (8 * i));
    BASEIMAGE image = CompressedImage(ColorKindDxt5, 4, 4, block);
    ASSERT_EQ(ExpandCompressedBaseImage(&image, 1), 0);
    const int expected[8] = {255, 0, 218, 182, 145, 109, 72, 36};
    // Captures the image by reference and reads Pixels at each call, so it stays valid after the
    // variable is given a new image below.
    auto alphaAt = [&](int i) {
        return static_cast<const std::uint8_t*>(image.Pixels)[(i / 4) * 16 + (i % 4) * 4 + 3];
    };
    for (int i = 0; i < 8; ++i) EXPECT_EQ(alphaAt(i), expected[i]) << i;
    FreeBaseImage(&image);

    // With the first end value the smaller one, there are only six steps: indices 2 to 5 give 51,
    // 102, 153 and 204, while 6 and 7 mean fixed 0 and 255. The index bytes are kept from the
    // first part.
    block[0] = 0;
    block[1] = 255;
    image = CompressedImage(ColorKindDxt5, 4, 4, block);
    ASSERT_EQ(ExpandCompressedBaseImage(&image, 1), 0);
    const int sixStep[8] = {0, 255, 51, 102, 153, 204, 0, 255};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(alphaAt(i), sixStep[i]) << i;
    FreeBaseImage(&image);

    std::vector<std::uint8_t> dxt3(16, 0);
    // The low half of the byte is the first pixel. Four bits scale by 17, so 3 gives 51 and 15
    // gives 255.
    dxt3[0] = 0xF3; // pixel 0 alpha 3, pixel 1 alpha 15
    image = CompressedImage(ColorKindDxt3, 4, 4, dxt3);
    ASSERT_EQ(ExpandCompressedBaseImage(&image, 1), 0);
    EXPECT_EQ(alphaAt(0), 51);
    EXPECT_EQ(alphaAt(1), 255);
    EXPECT_EQ(alphaAt(2), 0);
    FreeBaseImage(&image);
}

TEST(VaImageVideo, PremultipliedKindsBecomeStraight) {
    // DXT2: alpha 4 bits per pixel; colour from c0 = c1.
    std::vector<std::uint8_t> block(16, 0);
    block[0] = 0x06;           // pixel 0 alpha 6 * 17 = 102, pixel 1 alpha 0
    PutLe16(block, 8, 0xCE79); // r 25 -> 205, g 51 -> 206, b 25 -> 205
    PutLe16(block, 10, 0xCE79);
    BASEIMAGE image = CompressedImage(ColorKindDxt2, 4, 4, block);
    ASSERT_EQ(ExpandCompressedBaseImage(&image, 1), 0);
    const auto* p = static_cast<const std::uint8_t*>(image.Pixels);
    // Undoing the premultiplication gives 205 * 255 / 102 = 512, which has to clamp rather than
    // wrap.
    EXPECT_EQ(p[2], 255); // 205 * 255 / 102 clamps
    EXPECT_EQ(p[3], 102);
    EXPECT_EQ(p[4 + 0] + p[4 + 1] + p[4 + 2], 0); // alpha 0: black
    FreeBaseImage(&image);

    // DXT4 with alpha 0 keeps the decoded colour; alpha 255 keeps it unchanged too.
    std::vector<std::uint8_t> dxt4(16, 0);
    dxt4[0] = 0;
    dxt4[1] = 255;       // index 0 -> 0, index 1 -> 255
    dxt4[2] = 0b001'000; // pixel 0 index 0, pixel 1 index 1
    PutLe16(dxt4, 8, 0xCE79);
    PutLe16(dxt4, 10, 0xCE79);
    image = CompressedImage(ColorKindDxt4, 4, 4, dxt4);
    ASSERT_EQ(ExpandCompressedBaseImage(&image, 1), 0);
    p = static_cast<const std::uint8_t*>(image.Pixels);
    // Differs from DXT2 above, where a pixel with alpha 0 turns black; here the colour 205
    // survives.
    EXPECT_EQ(p[2], 205);
    EXPECT_EQ(p[3], 0);
    EXPECT_EQ(p[4 + 2], 205);
    EXPECT_EQ(p[4 + 3], 255);
    FreeBaseImage(&image);
}

TEST(VaImageVideo, ExpansionPadsToWholeBlocks) {
    std::vector<std::uint8_t> blocks(4 * 8, 0);
    // The second colour and the indices stay 0, so every pixel takes colour 0, white.
    for (int b = 0; b < 4; ++b) PutLe16(blocks, 8 * b, 0xFFFF); // white
    BASEIMAGE image = CompressedImage(ColorKindDxt1, 5, 5, blocks);
    image.MipCount = 1;
    ASSERT_EQ(ExpandCompressedBaseImage(&image, 1), 0);
    EXPECT_EQ(image.Width, 5);
    EXPECT_EQ(image.Height, 5);
    // Five pixels need two blocks, so a row holds 8 pixels of 4 bytes. Width and Height still say
    // 5, so code that walks the buffer must use Pitch.
    EXPECT_EQ(image.Pitch, 32);
    // Eight rows of eight pixels were written.
    const auto* p = static_cast<const std::uint8_t*>(image.Pixels);
    // The last pixel of the padded 8 x 8 area, at byte 7 * 32 + 28 = 252, lies outside the stated
    // 5 x 5 size.
    EXPECT_EQ(p[7 * 32 + 7 * 4 + 0], 255);
    EXPECT_EQ(p[7 * 32 + 7 * 4 + 3], 255);
    FreeBaseImage(&image);
}

TEST(VaImageVideo, CubeFacesExpandFromTheirOwnData) {
    // Six 4 x 4 DXT1 faces, each a different solid colour, one 8-byte block each.
    const unsigned colours[6] = {0xF800, 0x07E0, 0x001F, 0xFFE0, 0x07FF, 0xF81F};
    std::vector<std::uint8_t> data(6 * 8, 0);
    for (int f = 0; f < 6; ++f) {
        PutLe16(data, 8 * f, colours[f]);
        PutLe16(data, 8 * f + 2, colours[f]);
    }
    BASEIMAGE image = CompressedImage(ColorKindDxt1, 4, 4, data);
    image.ImageCount = 6;
    ASSERT_EQ(ExpandCompressedBaseImage(&image, 1), 0);
    for (int f = 0; f < 6; ++f) {
        // Expanded faces follow one another, each 4 rows of 16 bytes, so face 2 starts at byte
        // 128. Checking the last pixel for red and green and the first for blue catches a face
        // that starts at the wrong place.
        const auto* face = static_cast<const std::uint8_t*>(image.Pixels) + f * 4 * image.Pitch;
        const unsigned c = colours[f];
        EXPECT_EQ(face[3 * 16 + 12 + 2], (c >> 11) * 255 / 31) << f;
        EXPECT_EQ(face[3 * 16 + 12 + 1], ((c >> 5) & 63) * 255 / 63) << f;
        EXPECT_EQ(face[0], (c & 31) * 255 / 31) << f;
    }
    FreeBaseImage(&image);
}

TEST(VaImageVideo, Bc7IsRefusedUnchanged) {
    std::vector<std::uint8_t> block(16, 0);
    BASEIMAGE image = CompressedImage(ColorKindBc7, 4, 4, block);
    void* before = image.Pixels;
    EXPECT_EQ(ExpandCompressedBaseImage(&image, 1), -1);
    // A refusal must leave the original allocation in the image, since the caller still has to
    // free it.
    EXPECT_EQ(image.Pixels, before);
    EXPECT_EQ(image.ColorFormat.Kind, ColorKindBc7);
    int r;
    EXPECT_EQ(ReadBaseImagePixelRgba255(&image, 0, 0, &r, nullptr, nullptr, nullptr), -1);
    FreeBaseImage(&image);
}

TEST(VaImageVideo, Premultiply) {
    VaVorTest::EnsureImageModule();
    OwnedImage xrgb;
    ASSERT_EQ(AllocXrgb8BaseImage(1, 1, xrgb.get()), 0);
    // The format has no alpha channel, so 0x10 in the top byte must not be used as a factor; the
    // call succeeds and changes nothing.
    xrgb.Set32(0, 0, 0x10C86432);
    EXPECT_EQ(ConvertToPremultipliedAlpha(xrgb.get()), 0);
    EXPECT_EQ(xrgb.Get32(0, 0), 0x10C86432u);

    OwnedImage argb;
    ASSERT_EQ(AllocArgb8BaseImage(2, 1, argb.get()), 0);
    // Alpha 0x80 is 128: red 200 * 128 / 255 = 100 (0x64), green 100 becomes 50 (0x32) and blue 50
    // becomes 25 (0x19).
    argb.Set32(0, 0, 0x80C86432);
    argb.Set32(1, 0, 0xFF123456);
    ASSERT_EQ(ConvertToPremultipliedAlpha(argb.get()), 0);
    EXPECT_EQ(argb.Get32(0, 0), 0x80643219u);
    EXPECT_EQ(argb.Get32(1, 0), 0xFF123456u);

    // Another format with alpha is converted to A8R8G8B8 first.
    OwnedImage abgr;
    COLORFORMAT f{};
    SetAbgr8ColorFormat(&f);
    ASSERT_EQ(AllocBaseImageWithFormat(1, 1, &f, abgr.get()), 0);
    // The same colour as 0x80C86432 with red and blue exchanged, so the result must match the one
    // above.
    abgr.Set32(0, 0, 0x803264C8);
    ASSERT_EQ(ConvertToPremultipliedAlpha(abgr.get()), 0);
    EXPECT_EQ(abgr->ColorFormat.RedMask, 0xFF0000u);
    EXPECT_EQ(abgr.Get32(0, 0), 0x80643219u);
}

TEST(VaImageVideo, BlitClipsAndConverts) {
    OwnedImage source, dest;
    ASSERT_EQ(AllocArgb8BaseImage(6, 2, source.get()), 0);
    ASSERT_EQ(AllocXrgb8BaseImage(8, 2, dest.get()), 0);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 6; ++x) source.Set32(x, y, 0x80000000u | static_cast<std::uint32_t>(x));
    // Zero marks untouched pixels: even source column 0 arrives as 0xFF000000, because the copy
    // into a format without alpha sets the top byte.
    dest.Fill(0);
    // sx = -3: copies from source column 0 to destination column dx + 3, three columns fewer.
    ASSERT_EQ(BlitBaseImageRect(-3, 0, 5, 1, 1, 0, source.get(), dest.get()), 0);
    for (int x = 0; x < 8; ++x)
        EXPECT_EQ(dest.Get32(x, 0), x == 4 || x == 5 ? 0xFF000000u | static_cast<std::uint32_t>(x - 4) : 0u)
            << x;

    // Destination clipping at both ends.
    dest.Fill(0);
    // Starting at destination column -2 drops the first two source columns, so columns 0 to 3
    // receive 2 to 5 and column 4 stays empty.
    ASSERT_EQ(BlitBaseImageRect(0, 0, 6, 1, -2, 0, source.get(), dest.get()), 0);
    EXPECT_EQ(dest.Get32(0, 0), 0xFF000002u);
    EXPECT_EQ(dest.Get32(3, 0), 0xFF000005u);
    EXPECT_EQ(dest.Get32(4, 0), 0u);
    dest.Fill(0);
    // Placed at (5, 1), the 6 x 2 source keeps only its first row and its columns 0 to 2.
    ASSERT_EQ(BlitWholeBaseImage(5, 1, source.get(), dest.get()), 0);
    EXPECT_EQ(dest.Get32(7, 1), 0xFF000002u);
    EXPECT_EQ(dest.Get32(7, 0), 0u);
    // Nothing left after clipping.
    EXPECT_EQ(BlitBaseImageRect(0, 0, 6, 2, 8, 0, source.get(), dest.get()), 0);
}

TEST(VaImageVideo, BlitMatchesPalettes) {
    OwnedImage source, dest;
    ASSERT_EQ(AllocPal8BaseImage(2, 1, source.get(), 0), 0);
    ASSERT_EQ(AllocPal8BaseImage(2, 1, dest.get(), 0), 0);
    // The destination gets a grey palette, so copying the index 7 would give the wrong colour; the
    // blit has to look up the nearest entry for red.
    SetGray8ColorFormat(&dest->ColorFormat);
    source.Row(0)[0] = 7;   // red 255
    source.Row(0)[1] = 255; // white
    ASSERT_EQ(BlitWholeBaseImage(0, 0, source.get(), dest.get()), 0);
    EXPECT_EQ(dest.Row(0)[0], EncodeColorForFormat(&dest->ColorFormat, 255, 0, 0, 0));
    EXPECT_EQ(dest.Row(0)[1], 255);
}

TEST(VaImageVideo, ClearRect) {
    OwnedImage image;
    ASSERT_EQ(AllocXrgb8BaseImage(10, 3, image.get()), 0);
    image.Fill(0xEE);
    // Clips at both ends, from column -2 to far beyond the width, and so clears exactly row 1.
    EXPECT_EQ(ClearBaseImageRect(image.get(), -2, 1, 1000, 1), 0);
    for (int x = 0; x < 10; ++x) {
        EXPECT_EQ(image.Get32(x, 1), 0u);
        EXPECT_EQ(image.Get32(x, 0), 0xEEEEEEEEu);
    }
    // A start at or past the right or bottom edge and an empty size are errors, while a rectangle
    // that ends left of the image, -5 + 2 = -3, counts as success with nothing to clear.
    EXPECT_EQ(ClearBaseImageRect(image.get(), 10, 0, 1, 1), -1);
    EXPECT_EQ(ClearBaseImageRect(image.get(), 0, 0, 0, 1), -1);
    EXPECT_EQ(ClearBaseImageRect(image.get(), 0, 3, 1, 1), -1);
    EXPECT_EQ(ClearBaseImageRect(image.get(), -5, 0, 2, 1), 0); // nothing left
    EXPECT_EQ(image.Get32(0, 0), 0xEEEEEEEEu);
}
