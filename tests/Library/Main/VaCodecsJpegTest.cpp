// JPEG: grey, RGB and four-component files made with libjpeg, cut-off and
// damaged files, and the writer.
#include "VaCodecs.h"
#include "VaCodecsTestUtil.h"

#include "VaFileTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <jpeglib.h>

namespace {

using namespace VaVor;
using namespace VaVorTest;

// Compresses a seeded pattern to a JPEG in memory at quality 90, so the same arguments give the
// same bytes. Component count and colour space must be set before jpeg_set_defaults, which picks
// the file's own colour space from them.
Bytes EncodeJpeg(int width, int height, int components, J_COLOR_SPACE space, unsigned seed) {
    jpeg_compress_struct info;
    jpeg_error_mgr error;
    // The error handler goes in before jpeg_create_compress, since creating the object can already
    // report an error through it.
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    // With a null buffer and size 0, jpeg_mem_dest allocates the output itself. Both variables
    // hold the final result after jpeg_finish_compress, and the caller has to free the buffer,
    // which happens below once it is copied.
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = width, info.image_height = height;
    info.input_components = components, info.in_color_space = space;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 90, TRUE);
    jpeg_start_compress(&info, TRUE);
    std::mt19937 random(seed);
    Bytes row(static_cast<std::size_t>(width) * components);
    for (int y = 0; y < height; ++y) {
        // A gradient with noise in the low three bits: for y = 1 and i = 2 the sum is 18 + 31 =
        // 49, and the XOR gives a value from 48 to 55. Larger sums wrap at 256.
        for (std::size_t i = 0; i < row.size(); ++i)
            row[i] = static_cast<std::uint8_t>((i * 9 + y * 31) ^ (random() & 7));
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    Bytes out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

// libjpeg's own decode of the bytes: the samples the decoder converts.
Bytes DecodeJpegReference(const Bytes& file, int* components) {
    jpeg_decompress_struct info;
    jpeg_error_mgr error;
    info.err = jpeg_std_error(&error);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&info, TRUE);
    jpeg_start_decompress(&info);
    *components = info.output_components;
    // The output fields are valid after jpeg_start_decompress. A CMYK row of 5 pixels takes 5 * 4
    // = 20 bytes.
    const std::size_t stride = static_cast<std::size_t>(info.output_width) * info.output_components;
    Bytes out(stride * info.output_height);
    // jpeg_read_scanlines advances output_scanline, which serves as both loop counter and row
    // offset.
    while (info.output_scanline < info.output_height) {
        JSAMPROW rows[1] = {out.data() + stride * info.output_scanline};
        jpeg_read_scanlines(&info, rows, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return out;
}

// The two fields must agree, because libjpeg rejects a component count that doesn't fit the colour
// space.
struct JpegCase {
    int components;
    J_COLOR_SPACE space;
};

class JpegDecodeTest : public testing::TestWithParam<JpegCase> {};

// JPEG is lossy, so the source pattern can't serve as the expected pixels. They come from
// libjpeg's decode of the same file, and the comparison can then be exact.
TEST_P(JpegDecodeTest, ConvertsSamplesIntoTheImageLayout) {
    const JpegCase c = GetParam();
    const Bytes file = EncodeJpeg(5, 6, c.components, c.space, 11u);
    int components = 0;
    const Bytes reference = DecodeJpegReference(file, &components);
    // The pixel loop steps through the reference by c.components, so a different count would
    // misplace every later sample.
    ASSERT_EQ(components, c.components);
    OwnedImage image;
    ASSERT_EQ(DecodeWith(LoadJpegImage, file, image.get()), 0);
    // Four-component files come out as three bytes per pixel, the others keep their count. Rows
    // have no padding: 5 * 3 = 15 bytes for RGB and CMYK.
    const int n = c.components == 4 ? 3 : c.components;
    EXPECT_EQ(image->Width, 5);
    EXPECT_EQ(image->Height, 6);
    EXPECT_EQ(image->Pitch, 5 * n);
    EXPECT_EQ(image->ColorFormat.BytesPerPixel, n);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 5; ++x) {
            const std::uint8_t* in = reference.data() + (y * 5 + x) * c.components;
            const std::uint8_t* out = image.Row(y) + x * n;
            if (n == 1) {
                ASSERT_EQ(out[0], in[0]);
            } else if (c.components == 3) {
                // The image stores blue first, while libjpeg delivers red first.
                ASSERT_EQ(out[0], in[2]);
                ASSERT_EQ(out[1], in[1]);
                ASSERT_EQ(out[2], in[0]);
            } else {
                // The fourth sample scales the other three: 255 leaves them as they are, 0 gives
                // black, and 200 with 128 gives 25600 / 255 = 100, rounded down.
                ASSERT_EQ(out[0], in[2] * in[3] / 255);
                ASSERT_EQ(out[1], in[1] * in[3] / 255);
                ASSERT_EQ(out[2], in[0] * in[3] / 255);
            }
        }
    if (n == 1) {
        EXPECT_EQ(image->ColorFormat.Palette[200].Red, 200);
    }

    OwnedImage header;
    // The final 1 asks for the header alone: the size is filled in, but Pitch stays 0 and no
    // pixels are allocated.
    ASSERT_EQ(DecodeWith(LoadJpegImage, file, header.get(), 1), 0);
    EXPECT_EQ(header->Width, 5);
    EXPECT_EQ(header->Height, 6);
    EXPECT_EQ(header->Pitch, 0);
    EXPECT_EQ(header->Pixels, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Kinds, JpegDecodeTest,
                         testing::Values(JpegCase{1, JCS_GRAYSCALE}, JpegCase{3, JCS_RGB},
                                         JpegCase{4, JCS_CMYK}));

// The inputs are no bytes at all, the start of a PNG signature, and the first half of a JPEG start
// marker. One image can serve all three calls because DecodeWith zeroes it each time.
TEST(JpegDamageTest, RefusesEmptyAndForeignStreams) {
    OwnedImage image;
    EXPECT_EQ(DecodeWith(LoadJpegImage, Bytes{}, image.get()), -1);
    EXPECT_EQ(DecodeWith(LoadJpegImage, Bytes{0x89, 'P', 'N', 'G'}, image.get()), -1);
    EXPECT_EQ(DecodeWith(LoadJpegImage, Bytes{0xFF}, image.get()), -1);
}

TEST(JpegDamageTest, CutOffFileDecodesWithTheRestFilled) {
    const Bytes file = EncodeJpeg(32, 32, 3, JCS_RGB, 2u);
    // Dropping the last quarter must still give success and the full height, not an error or a
    // shorter image.
    const Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(file.size() * 3 / 4));
    OwnedImage image;
    ASSERT_EQ(DecodeWith(LoadJpegImage, cut, image.get()), 0);
    EXPECT_EQ(image->Height, 32);
}

TEST(JpegDamageTest, EveryTruncationAndFlipEndsCleanly) {
    // Neither 9 nor 7 is a multiple of 8, so partly filled blocks at the edges are decoded too.
    // The small size limits the work, as the helper decodes once per length and once per byte.
    const Bytes file = EncodeJpeg(9, 7, 3, JCS_RGB, 4u);
    ExpectEveryTruncationAndFlipEndsCleanly(LoadJpegImage, file);
}

class JpegWriterTest : public FileLayerTest {};

TEST_F(JpegWriterTest, RoundTripsAndIgnoresTheSamplingOption) {
    OwnedImage source;
    ASSERT_EQ(AllocXrgb8BaseImage(16, 8, source.get()), 0);
    // A smooth gradient keeps the compression error small. Pixel (3, 2) is 0xFF182080: red 24,
    // green 32, blue 128.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) source.Set32(x, y, 0xFF000000u | (x * 8) << 16 | (y * 16) << 8 | 0x80);
    const auto a = Folder() / "a.jpg", b = Folder() / "b.jpg";
    ASSERT_EQ(SaveBaseImageAsJpeg(a.u16string().c_str(), source.get(), 95, 0), 0);
    // The files differ just in the last argument, 0 against 2, so equal bytes show that it has no
    // effect here.
    ASSERT_EQ(SaveBaseImageAsJpeg(b.u16string().c_str(), source.get(), 95, 2), 0);
    const Bytes file = ReadBytes(a);
    EXPECT_EQ(file, ReadBytes(b));
    OwnedImage back;
    ASSERT_EQ(DecodeWith(LoadJpegImage, file, back.get()), 0);
    ASSERT_EQ(back->Width, 16);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) {
            // Three bytes per pixel, blue first; the tolerance of 16 allows for the lossy
            // compression.
            const std::uint8_t* p = back.Row(y) + 3 * x;
            EXPECT_NEAR(p[0], 0x80, 16);
            EXPECT_NEAR(p[1], y * 16, 16);
            EXPECT_NEAR(p[2], x * 8, 16);
        }
    // The parent folders are not created here, so the writer must return -1 and leave a message
    // naming JPEG in the log.
    const auto missing = Folder() / "no" / "dir" / "c.jpg";
    EXPECT_EQ(WriteJpegFile(missing.u16string().c_str(), nullptr, source.get(), 90, 0), -1);
    EXPECT_NE(ReadLog().find("JPEG"), std::string::npos);
}

} // namespace
