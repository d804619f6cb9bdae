// BMP files: the decoder over every bit depth, bit fields, RLE8 and RLE4 with
// deltas and damaged files, and the writer's layouts and round trips.
#include "VaImageFilesTestUtil.h"
#include "VaFileTestSupport.h"
#include "VaMemory.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <sys/resource.h>
#include <utility>

using namespace VaVor;
using namespace VaVorTest;

namespace {

// A BMP with a 40-byte header; the palette (4 bytes an entry) or the masks
// follow the header, then the pixel data.
Bytes MakeBmp(int width, int height, int bits, std::uint32_t compression, const Bytes& paletteOrMasks,
              const Bytes& pixels) {
    // The pixel data starts after a 14-byte file header, the 40-byte info header and the palette
    // or masks. A 16-entry palette of 64 bytes gives 118, three masks of 12 bytes give 66.
    const std::uint32_t offset = 54 + static_cast<std::uint32_t>(paletteOrMasks.size());
    ByteWriter w;
    w.Text("BM").U32(offset + static_cast<std::uint32_t>(pixels.size())).U16(0).U16(0).U32(offset);
    // The height is a signed field, so a cast of -2 stores 0xFFFFFFFE, which marks the rows as
    // top-down. The 1 after it is the plane count.
    w.U32(40).U32(static_cast<std::uint32_t>(width)).U32(static_cast<std::uint32_t>(height)).U16(1).U16(bits);
    // The five zeros stand for the image size, both resolutions and the two colour counts. A
    // palette shorter than the depth allows therefore shows only in the data offset, not in a
    // count.
    w.U32(compression).U32(0).U32(0).U32(0).U32(0).U32(0);
    w.Raw(paletteOrMasks).Raw(pixels);
    return w.bytes;
}

// A palette of n entries: entry i is (blue i, green 2i, red 3i, reserved 0x77).
Bytes MakePalette(int n) {
    // Entries are written in the file's order: blue, green, red, reserved. With 256 entries 2i and
    // 3i pass 255 and just the low byte counts, so entry 255 has red 765, stored as 253. The
    // non-zero reserved byte lets a test see that the decoder clears it.
    ByteWriter w;
    for (int i = 0; i < n; ++i) w.U8(i).U8(2 * i).U8(3 * i).U8(0x77);
    return w.bytes;
}

// The masks go into the file in the order red, green, blue, as three little-endian 32-bit values
// directly behind the 40-byte header. They are used with compression 3.
Bytes Masks(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    return ByteWriter{}.U32(r).U32(g).U32(b).bytes;
}

// 3 x 2 pixels of 24 bits, rows of 9 bytes padded to 12.
Bytes Rows24(std::uint8_t first, std::uint8_t second) {
    // The row value goes into the blue byte, with green 0x10 and red 0x20 fixed, so Rows24(0xA0,
    // 0xB0) starts with the pixel 0x2010A0. "First" means first in the file, which is the bottom
    // row unless the height is negative.
    Bytes rows;
    for (std::uint8_t row : {first, second}) {
        for (int x = 0; x < 3; ++x) rows.insert(rows.end(), {static_cast<std::uint8_t>(row + x), 0x10, 0x20});
        rows.insert(rows.end(), 3, 0);
    }
    return rows;
}

TEST(VaImageBmp, RefusesOtherSignatures) {
    Bytes file = MakeBmp(3, 2, 24, 0, {}, Rows24(0xA0, 0xB0));
    // Just the second signature byte is changed, so a decoder that looks at the 'B' alone would
    // fail here. A refusal must also leave the image without pixels.
    file[1] = 'X';
    OwnedImage image;
    EXPECT_EQ(DecodeBytes(DecodeBmpImage, file, image.get()), -1);
    EXPECT_EQ(image->Pixels, nullptr);
}

TEST(VaImageBmp, TwentyFourBitRowsBottomUpAndTopDown) {
    for (const bool topDown : {false, true}) {
        OwnedImage image;
        // The same pixel bytes are used both times and the sign of the height alone decides the
        // order. The decoded height is 2 in both cases, never -2.
        const Bytes file = MakeBmp(3, topDown ? -2 : 2, 24, 0, {}, Rows24(0xA0, 0xB0));
        ASSERT_EQ(DecodeBytes(DecodeBmpImage, file, image.get()), 0);
        EXPECT_EQ(image->Width, 3);
        EXPECT_EQ(image->Height, 2);
        // Three pixels take 9 bytes, rounded up to the next multiple of 4.
        EXPECT_EQ(image->Pitch, 12);
        EXPECT_EQ(image->ColorFormat.BytesPerPixel, 3);
        EXPECT_EQ(image->ColorFormat.RedMask, 0xFF0000u);
        // The first file row is the bottom row of a bottom-up file.
        const std::uint8_t top = topDown ? 0xA0 : 0xB0, bottom = topDown ? 0xB0 : 0xA0;
        for (int x = 0; x < 3; ++x) {
            EXPECT_EQ(Pixel24(image.image, x, 0), 0x201000u | static_cast<std::uint8_t>(top + x));
            EXPECT_EQ(Pixel24(image.image, x, 1), 0x201000u | static_cast<std::uint8_t>(bottom + x));
        }
        EXPECT_EQ(image->MipCount, 0);
        EXPECT_EQ(image->ImageCount, 0);
    }
}

// Uncompressed 32-bit files keep the fourth byte as alpha, even when it is 0 as in the first
// pixel. Bytes are little-endian, so 4, 5, 6, 0x80 read as 0x80060504. Files with bit fields
// differ: there the uncovered bits become UnusedMask and AlphaMask stays 0.
TEST(VaImageBmp, ThirtyTwoBitFourthByteIsAlpha) {
    OwnedImage image;
    const Bytes file = MakeBmp(2, 1, 32, 0, {}, {1, 2, 3, 0, 4, 5, 6, 0x80});
    ASSERT_EQ(DecodeBytes(DecodeBmpImage, file, image.get()), 0);
    EXPECT_EQ(image->ColorFormat.AlphaMask, 0xFF000000u);
    EXPECT_EQ(Pixel32(image.image, 0, 0), 0x00030201u);
    EXPECT_EQ(Pixel32(image.image, 1, 0), 0x80060504u);
}

TEST(VaImageBmp, SixteenBitIsX1R5G5B5) {
    OwnedImage image;
    // The pixel bytes 0x34, 0xF2 form 0xF234, and two zero bytes pad the row to 4. The top bit is
    // set on purpose: it belongs to no channel, yet the pixel value must come through unchanged.
    const Bytes file = MakeBmp(1, 1, 16, 0, {}, {0x34, 0xF2, 0, 0});
    ASSERT_EQ(DecodeBytes(DecodeBmpImage, file, image.get()), 0);
    EXPECT_EQ(image->ColorFormat.RedMask, 0x7C00u);
    EXPECT_EQ(image->ColorFormat.AlphaWidth, 0);
    EXPECT_EQ(Pixel16(image.image, 0, 0), 0xF234u);
}

// Files of 1, 4 and 8 bits are decoded to one palette index per byte. In the 1-bit case 0xA5 is
// 10100101 and the top two bits of 0x40 are 01, which gives the ten pixels 1 0 1 0 0 1 0 1 0 1 of
// the bottom row. File rows are padded to 4 bytes, so 10 bits take 4 bytes and 5 bytes take 8.
TEST(VaImageBmp, PaletteDepthsUnpackTopDown) {
    struct Case {
        int bits;
        Bytes rows;                             // bottom row first
        std::vector<std::vector<int>> expected; // top row first
        // The expected MaxPaletteIndex is 15 for 1-bit files as well as for 4-bit ones, although a
        // 1-bit file has just two entries.
        int maxIndex;
    };
    const Case cases[] = {
        // 10 pixels of 1 bit, most significant bit first.
        {1,
         {0xA5, 0x40, 0, 0, 0x0F, 0xC0, 0, 0},
         {{0, 0, 0, 0, 1, 1, 1, 1, 1, 1}, {1, 0, 1, 0, 0, 1, 0, 1, 0, 1}},
         15},
        // 5 pixels of 4 bits, high nibble first.
        {4, {0x12, 0x34, 0x50, 0, 0xFE, 0xDC, 0xB0, 0}, {{15, 14, 13, 12, 11}, {1, 2, 3, 4, 5}}, 15},
        // 5 pixels of 8 bits.
        {8,
         {9, 8, 7, 6, 5, 0, 0, 0, 200, 201, 202, 203, 204, 0, 0, 0},
         {{200, 201, 202, 203, 204}, {9, 8, 7, 6, 5}},
         255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        const int width = static_cast<int>(c.expected[0].size());
        OwnedImage image;
        const Bytes file = MakeBmp(width, 2, c.bits, 0, MakePalette(1 << c.bits), c.rows);
        ASSERT_EQ(DecodeBytes(DecodeBmpImage, file, image.get()), 0);
        EXPECT_EQ(image->ColorFormat.ColorBitDepth, 8);
        EXPECT_EQ(image->ColorFormat.BytesPerPixel, 1);
        EXPECT_EQ(image->ColorFormat.MaxPaletteIndex, c.maxIndex);
        // The pitch follows the unpacked rows of one byte a pixel, not the packed file rows: 10
        // pixels give 12, 5 pixels give 8.
        EXPECT_EQ(image->Pitch, (width + 3) / 4 * 4);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < width; ++x)
                EXPECT_EQ(Pixel8(image.image, x, y), c.expected[y][x]) << x << "," << y;
        // The file's entries are copied with their fourth byte cleared; the rest stay 0.
        const int entries = 1 << c.bits;
        const PALETTEENTRY last = image->ColorFormat.Palette[entries - 1];
        EXPECT_EQ(last.Blue, static_cast<std::uint8_t>(entries - 1));
        EXPECT_EQ(last.Red, static_cast<std::uint8_t>(3 * (entries - 1)));
        EXPECT_EQ(last.Alpha, 0);
        // The 8-bit case fills entries 0 to 255, so it has no entry behind the last one to look
        // at.
        if (entries < 256) {
            EXPECT_EQ(image->ColorFormat.Palette[entries].Red, 0);
        }
    }
}

// Masks of a known layout are kept as the image's own format, with the pixels left at their size
// of 2 or 4 bytes. Bits that no mask covers are reported as unused, not as alpha: 0x7C00, 0x03E0
// and 0x001F together cover 0x7FFF, which leaves 0x8000.
TEST(VaImageBmp, BitFieldMasksChooseTheFormat) {
    struct Case {
        int bits;
        std::uint32_t r, g, b;
        int depth;
        std::uint32_t unused;
    };
    const Case cases[] = {
        {32, 0xFF000000, 0xFF0000, 0xFF00, 32, 0xFF},
        {32, 0xFF0000, 0xFF00, 0xFF, 32, 0xFF000000},
        {16, 0xF800, 0x07E0, 0x001F, 16, 0},
        {16, 0x7C00, 0x03E0, 0x001F, 16, 0x8000},
    };
    for (const Case& c : cases) {
        OwnedImage image;
        // The four data bytes serve both sizes: one whole 32-bit pixel, or one 16-bit pixel and
        // two bytes of row padding.
        const Bytes file = MakeBmp(1, 1, c.bits, 3, Masks(c.r, c.g, c.b), {0x11, 0x22, 0x33, 0x44});
        ASSERT_EQ(DecodeBytes(DecodeBmpImage, file, image.get()), 0) << std::hex << c.r;
        EXPECT_EQ(image->ColorFormat.RedMask, c.r);
        EXPECT_EQ(image->ColorFormat.GreenMask, c.g);
        EXPECT_EQ(image->ColorFormat.BlueMask, c.b);
        EXPECT_EQ(image->ColorFormat.AlphaMask, 0u);
        EXPECT_EQ(image->ColorFormat.UnusedMask, c.unused);
        EXPECT_EQ(image->ColorFormat.BytesPerPixel, c.bits / 8);
    }
}

// Masks that match no known layout make the decoder convert each pixel to 24 bits. The 5-bit
// channels move to the top of their bytes and the low bits stay 0: red 31 becomes 0xF8 and blue 16
// becomes 0x80. A header-only call for such a file gives neither a pitch nor pixels.
TEST(VaImageBmp, OtherBitFieldsAreDrawnIntoR8G8B8) {
    // Blue in the high bits, red in the low ones: red 31, green 0, blue 16.
    OwnedImage image;
    // The shift binds tighter than the OR, so the value is 0x401F and is stored as the bytes 0x1F,
    // 0x40.
    const std::uint16_t value = 31 | 16 << 10;
    const Bytes file = MakeBmp(1, 1, 16, 3, Masks(0x001F, 0x03E0, 0x7C00), {value & 0xFF, value >> 8, 0, 0});
    ASSERT_EQ(DecodeBytes(DecodeBmpImage, file, image.get()), 0);
    EXPECT_EQ(image->ColorFormat.BytesPerPixel, 3);
    EXPECT_EQ(image->ColorFormat.RedMask, 0xFF0000u);
    EXPECT_EQ(Pixel24(image.image, 0, 0), 0xF80080u);

    // A known layout at the wrong pixel size is also drawn, never read past its rows.
    OwnedImage wide;
    // The 16-bit pixel is 0x3412. The red mask lies wholly above bit 15 and finds nothing, green
    // takes 0x34 and blue 0x12.
    const Bytes mismatched = MakeBmp(1, 1, 16, 3, Masks(0xFF0000, 0xFF00, 0xFF), {0x12, 0x34, 0, 0});
    ASSERT_EQ(DecodeBytes(DecodeBmpImage, mismatched, wide.get()), 0);
    EXPECT_EQ(Pixel24(wide.image, 0, 0), 0x003412u);

    // The pitch stays 0 here, while a header-only call on a plain 24-bit file does give its pitch.
    OwnedImage header;
    ASSERT_EQ(DecodeBytes(DecodeBmpImage, file, header.get(), 1), 0);
    EXPECT_EQ(header->Pitch, 0);
    EXPECT_EQ(header->Pixels, nullptr);
}

// Walks through the kinds of RLE8 code. The literal of three bytes is followed by a zero that
// keeps the codes on 2-byte boundaries. After the end of line the position is x 0 on the middle
// row; the delta moves it to x 3 on the top row, where the run of 9s fills x 3 and 4. Pixels that
// no code reaches read as 0.
TEST(VaImageBmp, Rle8RunsLiteralsAndDeltas) {
    // 6 x 3, bottom-up: bottom row "run of 3 x 7, literal 1 2 3", then a delta
    // of (3, 1) from the start of the next line, a run of 2 x 9, end of bitmap.
    const Bytes data = {3, 7, 0, 3, 1, 2, 3, 0, 0, 0, 0, 2, 3, 1, 2, 9, 0, 1};
    OwnedImage image;
    ASSERT_EQ(DecodeBytes(DecodeBmpImage, MakeBmp(6, 3, 8, 1, MakePalette(256), data), image.get()), 0);
    const int expected[3][6] = {{0, 0, 0, 9, 9, 0}, {0, 0, 0, 0, 0, 0}, {7, 7, 7, 1, 2, 3}};
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 6; ++x) EXPECT_EQ(Pixel8(image.image, x, y), expected[y][x]) << x << "," << y;
    EXPECT_EQ(image->ColorFormat.MaxPaletteIndex, 255);
    EXPECT_EQ(image->Pitch, 8);
}

// A run in RLE4 counts pixels, not bytes, and takes the high nibble first: 5 of 0xAB gives A B A B
// A. The literal uses three nibbles and ignores the low one of 0x30. The negative height is
// accepted together with RLE, so the first coded row is the top one.
TEST(VaImageBmp, Rle4AlternatesNibbles) {
    // 5 x 2 top-down: a run of 5 alternating 0xA / 0xB; end of line; a literal
    // of 3 nibbles 1 2 3 (padded to 2 bytes); end of bitmap.
    const Bytes data = {5, 0xAB, 0, 0, 0, 3, 0x12, 0x30, 0, 1};
    OwnedImage image;
    ASSERT_EQ(DecodeBytes(DecodeBmpImage, MakeBmp(5, -2, 4, 2, MakePalette(16), data), image.get()), 0);
    const int expected[2][5] = {{10, 11, 10, 11, 10}, {1, 2, 3, 0, 0}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(Pixel8(image.image, x, y), expected[y][x]) << x << "," << y;
}

// Codes that leave the image are not an error: the decoder returns 0 and drops what falls outside.
// The run of 255 fills the three pixels of the bottom row, and the literal that follows starts
// beyond the row end, so it must not replace the 4 at x 2.
TEST(VaImageBmp, RleRunsAndDeltasPastTheImageAreClipped) {
    // Runs longer than the row, a literal past the row end, a delta far below
    // the image: the decoder stays inside its buffer.
    const Bytes data = {255, 4, 0, 5, 1, 2, 3, 4, 5, 0, 0, 0, 0, 2, 200, 200, 3, 3, 0, 1};
    OwnedImage image;
    ASSERT_EQ(DecodeBytes(DecodeBmpImage, MakeBmp(3, 2, 8, 1, MakePalette(256), data), image.get()), 0);
    EXPECT_EQ(Pixel8(image.image, 2, 1), 4);
    EXPECT_EQ(Pixel8(image.image, 0, 1), 4);
}

// The last argument 1 asks for the header alone. Size, pitch and format are filled in as for a
// full decode, but no pixel buffer is attached.
TEST(VaImageBmp, HeaderOnlyGivesSizeAndFormat) {
    OwnedImage image;
    ASSERT_EQ(DecodeBytes(DecodeBmpImage, MakeBmp(3, 2, 24, 0, {}, Rows24(1, 2)), image.get(), 1), 0);
    EXPECT_EQ(image->Width, 3);
    EXPECT_EQ(image->Height, 2);
    EXPECT_EQ(image->Pitch, 12);
    EXPECT_EQ(image->Pixels, nullptr);
    EXPECT_EQ(image->ColorFormat.BytesPerPixel, 3);
}

// Each file is cut short and has bytes flipped, to take damage through the different decoding
// paths. The size passed with the truncations depends on how many bytes at the end of the file the
// pixels can do without.
TEST(VaImageBmp, DamagedFilesAreRefusedCleanly) {
    const Bytes file24 = MakeBmp(3, 2, 24, 0, {}, Rows24(0xA0, 0xB0));
    // The last row's padding may be missing; anything shorter is refused.
    ExpectTruncationsHandled(DecodeBmpImage, file24, file24.size() - 3);
    ExpectFlippedBytesHandled(DecodeBmpImage, file24);

    // Five nibbles take three bytes of the 4-byte row, so one byte at the end is padding and the
    // limit is one below the full size.
    const Bytes file4 = MakeBmp(5, 2, 4, 0, MakePalette(16), {0x12, 0x34, 0x50, 0, 0xFE, 0xDC, 0xB0, 0});
    ExpectTruncationsHandled(DecodeBmpImage, file4, file4.size() - 1);
    ExpectFlippedBytesHandled(DecodeBmpImage, file4);

    // A short palette (fewer colours than the depth allows) keeps the sweep small.
    const Bytes rle =
        MakeBmp(6, 3, 8, 1, MakePalette(4), {3, 7, 0, 3, 1, 2, 3, 0, 0, 0, 0, 2, 3, 1, 2, 9, 0, 1});
    // The last byte is the second half of the end-of-bitmap code. The pixels are already in place
    // by then, so the limit is again one below the full size.
    ExpectTruncationsHandled(DecodeBmpImage, rle, rle.size() - 1);
    ExpectFlippedBytesHandled(DecodeBmpImage, rle);

    const Bytes rle4 = MakeBmp(5, -2, 4, 2, MakePalette(16), {5, 0xAB, 0, 0, 0, 3, 0x12, 0x30, 0, 1});
    ExpectFlippedBytesHandled(DecodeBmpImage, rle4);

    // These masks match no known layout, so the damage reaches the conversion to 24 bits. Two
    // 16-bit pixels fill a row of 4 bytes without padding, which is why the full size is the
    // limit.
    const Bytes fields = MakeBmp(2, 2, 16, 3, Masks(0x001F, 0x03E0, 0x7C00), {1, 2, 3, 4, 5, 6, 7, 8});
    ExpectTruncationsHandled(DecodeBmpImage, fields, fields.size());
    ExpectFlippedBytesHandled(DecodeBmpImage, fields);
}

TEST(VaImageBmp, AbsurdSizesAreRefused) {
    // Only the height may be negative, so a width of -3 is refused. In the last pair a single row
    // of 0x40000000 pixels at 3 bytes already passes the range of a signed 32-bit int.
    const std::pair<int, int> sizes[] = {{0, 1}, {1, 0}, {-3, 2}, {0x40000000, 0x40000000}};
    for (const auto& [width, height] : sizes) {
        OwnedImage image;
        EXPECT_EQ(DecodeBytes(DecodeBmpImage, MakeBmp(width, height, 24, 0, {}, Rows24(1, 2)), image.get()),
                  -1)
            << width << "x" << height;
    }
}

TEST(VaImageBmp, UndrawableFilesAreRefusedAlsoForTheHeader) {
    // Embedded JPEG data, 2-bit rows and bit fields on 24-bit rows.
    const Bytes files[] = {MakeBmp(1, 1, 24, 4, {}, {0xFF, 0xD8, 0xFF, 0xE0}),
                           MakeBmp(4, 1, 2, 0, MakePalette(4), {0x1B, 0, 0, 0}),
                           MakeBmp(1, 1, 24, 3, Masks(0xFF0000, 0xFF00, 0xFF), {1, 2, 3, 0})};
    for (const Bytes& file : files) {
        // The header-only call must refuse these files too; otherwise a caller would get a size
        // for an image that a full decode then rejects.
        for (const int headerOnly : {0, 1}) {
            OwnedImage image;
            EXPECT_EQ(DecodeBytes(DecodeBmpImage, file, image.get(), headerOnly), -1) << headerOnly;
        }
    }
}

// Fixture for the writer tests. SaveAndRead saves under a relative name and reads the raw bytes
// back from Folder(), so a test can check single bytes of the file and also pass them to the
// decoder.
class VaImageBmpWrite : public FileLayerTest {
protected:
    Bytes SaveAndRead(BASEIMAGE* image) {
        // An ASSERT macro would not compile here, because it returns without a value and this
        // method returns Bytes.
        EXPECT_EQ(SaveBaseImageAsBmp(u"out.bmp", image), 0);
        return ReadBytes(Folder() / "out.bmp");
    }
};

TEST_F(VaImageBmpWrite, Xrgb8RowsAreBgrBottomFirst) {
    OwnedImage image;
    ASSERT_EQ(AllocXrgb8BaseImage(3, 2, image.get()), 0);
    // Pixel number n, counted from 1, gets red n, green 2n and blue 3n, so pixel 4 is written as
    // the bytes 12, 8, 4. The 0xEE lies in the unused top byte and must not appear in the file.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) image.Set32(x, y, 0xEE000000u | (y * 3 + x + 1) * 0x010203u);
    const Bytes file = SaveAndRead(image.get());
    ASSERT_EQ(file.size(), 54u + 24u);
    EXPECT_EQ(file[0], 'B');
    // The bytes at 10, 2 and 28 are the low bytes of the data offset, the file size (54 + 24 = 78)
    // and the bits per pixel.
    EXPECT_EQ(file[10], 54);
    EXPECT_EQ(file[2], 78);
    EXPECT_EQ(file[28], 24);
    // Bottom row (y = 1) first: pixels 4, 5, 6, then three zero bytes.
    const Bytes firstRow(file.begin() + 54, file.begin() + 66);
    EXPECT_EQ(firstRow, (Bytes{12, 8, 4, 15, 10, 5, 18, 12, 6, 0, 0, 0}));

    OwnedImage back;
    ASSERT_EQ(DecodeBytes(DecodeBmpImage, file, back.get()), 0);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(Pixel24(back.image, x, y), image.Get32(x, y) & 0xFFFFFFu);
}

// A full 16-bit white is not widened to 0xFF. The 5-bit channels become 31 << 3 = 0xF8 and the
// 6-bit green 63 << 2 = 0xFC, in the file order blue, green, red.
TEST_F(VaImageBmpWrite, SixteenBitChannelsGoToTheTopOfTheirBytes) {
    OwnedImage image;
    const COLORFORMAT format = MaskFormat(16, 0xF800, 0x07E0, 0x001F, 0);
    ASSERT_EQ(AllocBaseImageWithFormat(1, 1, &format, image.get()), 0);
    image.Row(0)[0] = 0xFF;
    image.Row(0)[1] = 0xFF;
    const Bytes file = SaveAndRead(image.get());
    // Stops the test if the file is too short, since the next line builds iterators up to byte 57.
    ASSERT_GE(file.size(), 57u);
    EXPECT_EQ(Bytes(file.begin() + 54, file.begin() + 57), (Bytes{0xF8, 0xFC, 0xF8}));
}

TEST_F(VaImageBmpWrite, PaletteImagesRoundTrip) {
    OwnedImage image;
    ASSERT_EQ(AllocPal8BaseImage(5, 3, image.get(), 0), 0);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) image.Row(y)[x] = static_cast<std::uint8_t>(y * 50 + x);
    const Bytes file = SaveAndRead(image.get());
    // The writer stores a full palette: 54 + 256 x 4 = 1078 bytes come before the pixels, and each
    // row of 5 is padded to 8. The offset needs two bytes, 0x36 and 0x04, hence the combined check
    // that follows.
    ASSERT_EQ(file.size(), 1078u + 8u * 3u);
    EXPECT_EQ(file[10] | file[11] << 8, 1078);
    OwnedImage back;
    ASSERT_EQ(DecodeBytes(DecodeBmpImage, file, back.get()), 0);
    EXPECT_EQ(back->ColorFormat.ColorBitDepth, 8);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(Pixel8(back.image, x, y), y * 50 + x);
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(back->ColorFormat.Palette[i].Red, image->ColorFormat.Palette[i].Red);
        EXPECT_EQ(back->ColorFormat.Palette[i].Blue, image->ColorFormat.Palette[i].Blue);
    }
}

TEST_F(VaImageBmpWrite, FloatAndCompressedImagesAreSavedAsTrueColour) {
    OwnedImage image;
    ASSERT_EQ(AllocArgbFloatBaseImage(2, 1, image.get()), 0);
    // Two pixels in the order red, green, blue, alpha. The file has no alpha, and 0.5 x 255 =
    // 127.5 is cut to 127, which is 0x7F.
    const float values[8] = {1.0f, 0.5f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f};
    std::memcpy(image.Row(0), values, sizeof values);
    OwnedImage back;
    ASSERT_EQ(DecodeBytes(DecodeBmpImage, SaveAndRead(image.get()), back.get()), 0);
    EXPECT_EQ(Pixel24(back.image, 0, 0), 0xFF7F00u);
    EXPECT_EQ(Pixel24(back.image, 1, 0), 0x0000FFu);

    // One DXT1 block of a single colour (pure red, 0xF800): the caller's image stays compressed.
    OwnedImage dxt;
    dxt->ColorFormat = MaskFormat(32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000);
    dxt->ColorFormat.Kind = ColorKindDxt1;
    // A DXT1 block holds 16 pixels in 8 bytes, which is 4 bits a pixel.
    dxt->ColorFormat.ColorBitDepth = 4;
    dxt->Width = 4;
    dxt->Height = 4;
    // Two little-endian end colours, both 0xF800, then 32 bits of zero indices, so each of the 16
    // pixels picks the first colour. Its red of 31 comes out as 0xFF, unlike the 0xF8 that a plain
    // 16-bit image gives.
    const std::uint8_t block[8] = {0x00, 0xF8, 0x00, 0xF8, 0, 0, 0, 0};
    dxt->Pixels = VA_MEMALLOC(8);
    std::memcpy(dxt->Pixels, block, 8);
    OwnedImage redBack;
    ASSERT_EQ(DecodeBytes(DecodeBmpImage, SaveAndRead(dxt.get()), redBack.get()), 0);
    EXPECT_EQ(Pixel24(redBack.image, 3, 3), 0xFF0000u);
    EXPECT_EQ(dxt->ColorFormat.Kind, ColorKindDxt1);
}

TEST_F(VaImageBmpWrite, FailuresAreReported) {
    OwnedImage image;
    ASSERT_EQ(AllocXrgb8BaseImage(64, 64, image.get()), 0);
    image.Fill(0x40);
    EXPECT_EQ(SaveBaseImageAsBmp(u"no/such/folder/out.bmp", image.get()), -1);
    // The message says that opening the file for the BMP save failed. The write failure further
    // down logs a different text, so the log tells the two cases apart.
    EXPECT_NE(ReadLog().find("ＢＭＰセーブ用ファイルのオープンに失敗しました"), std::string::npos);

    // A write that the file system cuts short is a failure, and no partial file stays.
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Exceeding the file size limit raises SIGXFSZ, which by default ends the process. With the
    // signal ignored the write fails with an error instead, and the writer can report it.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // The image needs 54 + 64 x 192 = 12342 bytes, far beyond 1000. Lowering just the soft limit
    // allows it to be raised again without special rights.
    small.rlim_cur = 1000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is kept and checked after the limit and the signal handler are restored. Both
    // apply to the whole process and would otherwise affect later file writes, including those of
    // other tests.
    const int result = SaveBaseImageAsBmp(u"big.bmp", image.get());
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(result, -1);
    EXPECT_FALSE(std::filesystem::exists(Folder() / "big.bmp"));
    EXPECT_NE(ReadLog().find("ＢＭＰファイルの書き込みに失敗しました"), std::string::npos);
}

} // namespace
