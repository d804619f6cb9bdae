// Captures of the screen and of graphs into PNG, BMP, JPEG and DDS files, each
// read back by a reader that is not the library's own: libpng, libjpeg, and
// the plain BMP and DDS headers parsed here.
#include "VaGraphicsTestSupport.h"

#include "tests/TestSupport/FileContents.h"

#include <jpeglib.h>

#include <fstream>
#include <iterator>

namespace VaGraphicsTest {
namespace {

// Checks that one drawn scene survives being saved in four formats, and that captures which cannot
// succeed report -1. Three small readers turn the BMP, DDS and JPEG files back into the same
// top-down 0xRRGGBB Picture that ReadPng fills, so pixels compare directly whatever the byte order
// or row order on disk. The PNG is held against the stored golden picture and then serves as the
// reference for the others. Le32 does no bounds check, so each caller tests the file size before
// using it.
std::uint32_t Le32(const std::vector<unsigned char>& d, std::size_t at) {
    return d[at] | d[at + 1] << 8 | d[at + 2] << 16 | static_cast<std::uint32_t>(d[at + 3]) << 24;
}

// A 24-bit bottom-up BMP as written for every image that is not a palette image.
bool ReadBmp24(const std::string& path, Picture* p) {
    const std::vector<unsigned char> d = TestSupport::ReadBytes(path);
    // The two BMP headers take 14 + 40 = 54 bytes, and every fixed offset read below lies within
    // them.
    if (d.size() < 54 || d[0] != 'B' || d[1] != 'M') return false;
    const std::uint32_t offset = Le32(d, 10);
    const int width = static_cast<int>(Le32(d, 18));
    const int height = static_cast<int>(Le32(d, 22));
    // A top-down BMP stores a negative height, so it is refused here and the row flip below can
    // assume bottom-up order.
    if (d[28] != 24 || width <= 0 || height <= 0) return false;
    // Rows are padded to a multiple of four bytes: a width of 5 gives 15 bytes, stored as 16,
    // while the 32-pixel capture needs exactly 96.
    const std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) / 4 * 4;
    if (d.size() < offset + stride * height) return false;
    p->Width = width;
    p->Height = height;
    p->Pixels.assign(static_cast<std::size_t>(width) * height, 0);
    for (int y = 0; y < height; ++y) {
        // The last stored row is the top of the picture, so y = 0 reads row height - 1.
        const unsigned char* row = &d[offset + stride * (height - 1 - y)];
        for (int x = 0; x < width; ++x)
            p->Pixels[y * width + x] =
                static_cast<std::uint32_t>(row[x * 3 + 2]) << 16 | row[x * 3 + 1] << 8 | row[x * 3];
    }
    return true;
}

// An uncompressed 32-bit DDS with red, green and blue masks of X8R8G8B8 or A8R8G8B8.
bool ReadDds32(const std::string& path, Picture* p) {
    const std::vector<unsigned char> d = TestSupport::ReadBytes(path);
    // The pixels start at byte 128, after the 4-byte signature and the 124-byte header.
    if (d.size() < 128 || Le32(d, 0) != 0x20534444u) return false;
    // A DDS header holds the height before the width, the reverse of a BMP.
    const int height = static_cast<int>(Le32(d, 12));
    const int width = static_cast<int>(Le32(d, 16));
    if (Le32(d, 88) != 32 || Le32(d, 92) != 0xFF0000u || Le32(d, 96) != 0xFF00u || Le32(d, 100) != 0xFFu)
        return false;
    if (d.size() < 128 + static_cast<std::size_t>(width) * height * 4) return false;
    p->Width = width;
    p->Height = height;
    p->Pixels.assign(static_cast<std::size_t>(width) * height, 0);
    // The top byte is alpha or unused depending on the format, so it is dropped to let the pixels
    // compare with the other readers.
    for (std::size_t i = 0; i < p->Pixels.size(); ++i) p->Pixels[i] = Le32(d, 128 + i * 4) & 0xFFFFFF;
    return true;
}

bool ReadJpeg(const std::string& path, Picture* p) {
    const std::vector<unsigned char> d = TestSupport::ReadBytes(path);
    if (d.empty()) return false;
    jpeg_decompress_struct info;
    jpeg_error_mgr error;
    // The error manager must be in place before the decompressor is created, since creation can
    // already report through it.
    info.err = jpeg_std_error(&error);
    jpeg_create_decompress(&info);
    // The decoder reads straight from this buffer, so d has to stay alive and unchanged until
    // decoding ends.
    jpeg_mem_src(&info, d.data(), static_cast<unsigned long>(d.size()));
    jpeg_read_header(&info, TRUE);
    // The output colour space can only be chosen between reading the header and starting; the
    // output size used below is valid only after the start.
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    p->Width = static_cast<int>(info.output_width);
    p->Height = static_cast<int>(info.output_height);
    p->Pixels.assign(static_cast<std::size_t>(p->Width) * p->Height, 0);
    std::vector<unsigned char> row(static_cast<std::size_t>(p->Width) * 3);
    for (int y = 0; info.output_scanline < info.output_height; ++y) {
        JSAMPROW rows[1] = {row.data()};
        jpeg_read_scanlines(&info, rows, 1);
        for (int x = 0; x < p->Width; ++x)
            p->Pixels[y * p->Width + x] =
                static_cast<std::uint32_t>(row[x * 3]) << 16 | row[x * 3 + 1] << 8 | row[x * 3 + 2];
    }
    // Finishing is allowed only once all scanlines have been read, which the loop above ensures.
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

class CaptureTest : public GraphicsTest {
protected:
    // Four coloured quarters with a white diagonal: 32 x 24 at (8, 8) of the back screen.
    static void DrawScene() {
        SelectDrawTarget(DrawTargetBackScreen);
        WipeDrawTarget(nullptr);
        PaintBox(8, 8, 24, 20, PackScreenColor(200, 40, 40), 1);
        PaintBox(24, 8, 40, 20, PackScreenColor(40, 200, 40), 1);
        PaintBox(8, 20, 24, 32, PackScreenColor(40, 40, 200), 1);
        PaintBox(24, 20, 40, 32, PackScreenColor(220, 220, 60), 1);
        // Drawn last so that it lies over the boxes, which meet at x = 24 and y = 20.
        PaintLine(8, 8, 40, 32, PackScreenColor(255, 255, 255));
    }
    static std::string Path(const char* name) { return (std::filesystem::current_path() / name).string(); }
};

TEST_F(CaptureTest, ScreenCapturedInEachFormatReadsBack) {
    DrawScene();
    const std::string png = Path("cap.png"), bmp = Path("cap.bmp"), jpg = Path("cap.jpg"),
                      dds = Path("cap.dds");
    ASSERT_EQ(SaveScreenRectToFile(8, 8, 40, 32, png.c_str(), ImageSavePng, 0, 0, -1), 0);
    ASSERT_EQ(SaveScreenRectToFile(8, 8, 40, 32, bmp.c_str(), ImageSaveBmp, 0, 0, 0), 0);
    ASSERT_EQ(SaveScreenRectAsJpeg(8, 8, 40, 32, jpg.c_str(), 100, 0), 0);
    ASSERT_EQ(SaveScreenRectToFile(8, 8, 40, 32, dds.c_str(), ImageSaveDds, 0, 0, 0), 0);
    Picture fromPng, fromBmp, fromJpeg, fromDds;
    ASSERT_TRUE(ReadPng(png, &fromPng));
    ASSERT_TRUE(ReadBmp24(bmp, &fromBmp));
    ASSERT_TRUE(ReadJpeg(jpg, &fromJpeg));
    ASSERT_TRUE(ReadDds32(dds, &fromDds));
    ExpectMatchesGolden(fromPng, "capture_scene");
    EXPECT_EQ(fromBmp.Pixels, fromPng.Pixels);
    EXPECT_EQ(fromDds.Pixels, fromPng.Pixels);
    // The size is settled before sampling. Each point below lies in a different 16 x 12 quarter
    // and clear of the diagonal: at x = 2 the line is near y = 1.5, while the sample is at y = 9.
    ASSERT_EQ(fromJpeg.Width, 32);
    ASSERT_EQ(fromJpeg.Height, 24);
    // JPEG is lossy: inside each quarter the colour is kept closely.
    for (const auto& [x, y] : {std::pair{2, 9}, std::pair{29, 2}, std::pair{3, 21}, std::pair{30, 13}})
        for (int shift : {16, 8, 0})
            EXPECT_NEAR(static_cast<int>((fromJpeg.At(x, y) >> shift) & 0xFF),
                        static_cast<int>((fromPng.At(x, y) >> shift) & 0xFF), 12)
                << x << "," << y;
}

TEST_F(CaptureTest, GraphCaptureAndRefusals) {
    const int target = MakeTarget(20, 10);
    PaintBox(0, 0, 10, 10, PackScreenColor(10, 20, 30), 1);
    const std::string png = Path("graph.png");
    // Columns 5 to 14 are saved, so saved x = 4 is graph x = 9, the last painted column, and saved
    // x = 5 is graph x = 10, still black.
    ASSERT_EQ(SaveGraphRectAsPng(target, 5, 0, 15, 10, png.c_str(), 6), 0);
    Picture saved;
    ASSERT_TRUE(ReadPng(png, &saved));
    EXPECT_EQ(saved.Width, 10);
    EXPECT_EQ(saved.At(4, 4), 0x0A141Eu);
    EXPECT_EQ(saved.At(5, 4), 0u);
    // Rectangles outside the graph or screen, and invalid graphs, write nothing.
    const std::string none = Path("none.png");
    // The right edge of 21 is one past the graph's width of 20.
    EXPECT_EQ(SaveGraphRectAsPng(target, 0, 0, 21, 10, none.c_str(), 6), -1);
    EXPECT_EQ(SaveGraphRectAsPng(-1, 0, 0, 1, 1, none.c_str(), 6), -1);
    SelectDrawTarget(DrawTargetBackScreen);
    EXPECT_EQ(SaveScreenRectToFile(0, 0, 641, 10, none.c_str(), ImageSavePng, 0, 0, -1), -1);
    // Left equals right, so the rectangle is empty, which is refused as well.
    EXPECT_EQ(SaveScreenRectToFile(5, 5, 5, 10, none.c_str(), ImageSavePng, 0, 0, -1), -1);
    // The refused calls share one file name, so this single check covers them all.
    EXPECT_FALSE(std::filesystem::exists(none));
}

// A capture is a success only when a file was written.
TEST_F(CaptureTest, UnknownFormatAndFailedWriterAreFailures) {
    DrawScene();
    const std::string path = Path("unknown.png");
    EXPECT_EQ(SaveScreenRectToFile(0, 0, 16, 16, path.c_str(), 4, 0, 0, -1), -1);
    EXPECT_FALSE(std::filesystem::exists(path));
    // The writer cannot open a file in a folder that does not exist, so this relies on no_folder
    // being absent from the working directory.
    const std::string unwritable = Path("no_folder/cap.png");
    EXPECT_EQ(SaveScreenRectToFile(0, 0, 16, 16, unwritable.c_str(), ImageSavePng, 0, 0, -1), -1);
    EXPECT_EQ(SaveScreenRectToFile(0, 0, 16, 16, unwritable.c_str(), ImageSaveBmp, 0, 0, -1), -1);
}

} // namespace
} // namespace VaGraphicsTest
