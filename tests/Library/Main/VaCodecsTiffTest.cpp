// TIFF: files made with libtiff in both byte orders, strips, grey and palette
// files, header-only decoding and damaged files.
#include "VaCodecs.h"
#include "VaCodecsTestUtil.h"

#include "VaFileTestSupport.h"
#include "platform/loader/OnDemandLibrary.h"

#include <gtest/gtest.h>
#include <tiffio.h>

namespace {

using namespace VaVor;
using namespace VaVorTest;

// The fixture's files are written by libtiff itself and handed to the decoder as plain bytes, so
// encoder and decoder share no code of this project.
class TiffTest : public FileLayerTest {
protected:
    // An RGBA (4 samples) or grey (1 sample) file of width x height with the
    // given rows per strip; mode "wl" little-endian, "wb" big-endian.
    Bytes MakeTiff(const char* mode, int width, int height, int samples, int rowsPerStrip) {
        // Each call overwrites the same file, which is fine because its bytes are read back before
        // the method returns.
        const auto path = Folder() / "t.tif";
        TIFF* tiff = TIFFOpen(path.string().c_str(), mode);
        EXPECT_NE(tiff, nullptr);
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, samples == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
        if (samples == 4) {
            // Associated alpha means that the colour samples count as already multiplied, so the
            // tests can expect them back unchanged.
            const std::uint16_t extra = EXTRASAMPLE_ASSOCALPHA;
            TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &extra);
        }
        Bytes row(static_cast<std::size_t>(width) * samples);
        for (int y = 0; y < height; ++y) {
            // x counts samples, not pixels: a row of 4 RGBA pixels takes x from 0 to 15.
            for (int x = 0; x < width * samples; ++x) row[x] = Sample(x, y);
            TIFFWriteScanline(tiff, row.data(), y, 0);
        }
        // Closing writes out the last strip and the directory, so the file is complete only after
        // this call and must not be read earlier.
        TIFFClose(tiff);
        return ReadBytes(path);
    }
    // Neighbouring samples differ by 13 and rows by 40, so a swapped channel or row shows up.
    // Values wrap at 256: Sample(15, 2) is 195 + 80 + 1 = 276, stored as 20.
    static std::uint8_t Sample(int i, int y) { return static_cast<std::uint8_t>(i * 13 + y * 40 + 1); }
};

TEST_F(TiffTest, StripsOfBothByteOrdersLandTopToBottom) {
    for (const char* mode : {"wl", "wb"}) {
        // Three rows at two per strip make one full strip and a last one with a single row.
        const Bytes file = MakeTiff(mode, 4, 3, 4, 2);
        ASSERT_EQ(file[0], mode[1] == 'l' ? 'I' : 'M');
        OwnedImage image;
        ASSERT_EQ(DecodeWith(LoadTiffImage, file, image.get()), 0) << mode;
        EXPECT_EQ(image->Width, 4);
        EXPECT_EQ(image->Height, 3);
        EXPECT_EQ(image->Pitch, 16);
        EXPECT_EQ(image->ColorFormat.AlphaMask, 0xFF000000u);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x) {
                // The file stores red, green, blue, alpha, while the decoded pixel holds blue
                // first. File sample 0 is therefore looked for in p[2], and alpha stays in p[3].
                const std::uint8_t* p = image.Row(y) + 4 * x;
                EXPECT_EQ(p[2], Sample(4 * x, y));
                EXPECT_EQ(p[1], Sample(4 * x + 1, y));
                EXPECT_EQ(p[0], Sample(4 * x + 2, y));
                EXPECT_EQ(p[3], Sample(4 * x + 3, y));
            }
    }
}

TEST_F(TiffTest, GreyBecomesOpaqueArgb) {
    const Bytes file = MakeTiff("wl", 5, 2, 1, 8);
    OwnedImage image;
    ASSERT_EQ(DecodeWith(LoadTiffImage, file, image.get()), 0);
    // Sample(3, 1) is 39 + 40 + 1 = 80 = 0x50; the multiplication repeats it in three channels,
    // giving 0xFF505050.
    EXPECT_EQ(image.Get32(3, 1), 0xFF000000u | Sample(3, 1) * 0x010101u);
}

TEST_F(TiffTest, HeaderOnlyAndForeignData) {
    const Bytes file = MakeTiff("wl", 6, 5, 4, 2);
    OwnedImage header;
    ASSERT_EQ(DecodeWith(LoadTiffImage, file, header.get(), 1), 0);
    EXPECT_EQ(header->Width, 6);
    EXPECT_EQ(header->Height, 5);
    EXPECT_EQ(header->Pitch, 24);
    EXPECT_EQ(header->ColorFormat.BytesPerPixel, 4);
    EXPECT_EQ(header->Pixels, nullptr);
    Bytes im = file;
    // The mark "IM" mixes the two byte orders and matches neither "II" nor "MM".
    im[1] = 'M';
    OwnedImage image;
    EXPECT_EQ(DecodeWith(LoadTiffImage, im, image.get()), -1);
    EXPECT_EQ(DecodeWith(LoadTiffImage, Bytes{'I'}, image.get()), -1);
}

TEST_F(TiffTest, UncompressedRowsMissingFromTheFileAreRefusedBeforeDecoding) {
    Bytes file = MakeTiff("wl", 4, 3, 4, 1);
    // Raise ImageLength (tag 257) of the first directory to far more rows than the file holds.
    const std::size_t ifd = file[4] | file[5] << 8 | file[6] << 16 | static_cast<std::size_t>(file[7]) << 24;
    // The directory is a two-byte count followed by 12-byte entries: tag, type, value count, then
    // the value at offset 8. The file is little-endian, so low bytes come first.
    const int entries = file[ifd] | file[ifd + 1] << 8;
    bool patched = false;
    for (int i = 0; i < entries; ++i) {
        const std::size_t entry = ifd + 2 + 12 * static_cast<std::size_t>(i);
        if ((file[entry] | file[entry + 1] << 8) != 257) continue;
        const bool shortValue = (file[entry + 2] | file[entry + 3] << 8) == 3;
        file[entry + 8] = 0x00;
        // Type 3 is a 16-bit value, which becomes 0xF000 = 61440 rows. Otherwise the value has 32
        // bits and its third byte is raised instead.
        file[entry + 9] = shortValue ? 0xF0 : 0x00;
        if (!shortValue) file[entry + 10] = 0x10; // 0x100000 rows
        patched = true;
    }
    ASSERT_TRUE(patched);
    OwnedImage header;
    // Reading only the header still succeeds, since the claimed height is not checked against the
    // pixel data there; the full decode below must fail.
    ASSERT_EQ(DecodeWith(LoadTiffImage, file, header.get(), 1), 0);
    EXPECT_GT(header->Height, 3);
    OwnedImage image;
    EXPECT_EQ(DecodeWith(LoadTiffImage, file, image.get()), -1);
}

TEST_F(TiffTest, EveryTruncationAndFlipEndsCleanly) {
    // Damaged copies would make libtiff print a message for many of the attempts. Both handlers
    // are settings of the whole process.
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    const Bytes file = MakeTiff("wb", 3, 4, 4, 1);
    ExpectEveryTruncationAndFlipEndsCleanly(LoadTiffImage, file);
}

// libtiff is opened at the first TIFF read; while it cannot be, a TIFF is refused like any file
// that is not one, and it reads again once the library is back.
TEST_F(TiffTest, WithoutLibtiffATiffIsRefused) {
    const Bytes file = MakeTiff("wl", 2, 2, 4, 1);
    OwnedImage image;
    Loader::Testing::SetLibraryMissing(TiffLibraryName, true);
    EXPECT_EQ(DecodeWith(LoadTiffImage, file, image.get()), -1);
    // The library is put back before the first ASSERT that could leave the test early, so a
    // failure does not keep it missing for later tests.
    Loader::Testing::SetLibraryMissing(TiffLibraryName, false);
    EXPECT_TRUE(Loader::Testing::LoadTried(TiffLibraryName));
    OwnedImage again;
    ASSERT_EQ(DecodeWith(LoadTiffImage, file, again.get()), 0);
    EXPECT_EQ(again->Width, 2);
}

} // namespace
