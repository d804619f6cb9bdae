// The image decoding front end: the chain, files and memory, the load options,
// the alpha side image and its name, and the DIB conversion.
#include "VaImageDecode.h"
#include "VaCodecs.h"
#include "VaCodecsTestUtil.h"

#include "VaFileTestSupport.h"
#include "VaMemory.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace VaVor;
using namespace VaVorTest;

// A 4 x 3 8-bit RGB PNG whose pixel (x, y) is red 10x, green 20y, blue 7; pixel
// (1, 1) is pure blue.
Bytes RgbPng(bool interlace = false) {
    PngSpec s;
    s.width = 4, s.height = 3, s.interlace = interlace;
    std::vector<Bytes> rows(3, Bytes(12));
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
            // PNG samples run red, green, blue at three bytes a pixel, so pixel (3, 2) gets 30,
            // 40, 7.
            rows[y][3 * x] = static_cast<std::uint8_t>(10 * x);
            rows[y][3 * x + 1] = static_cast<std::uint8_t>(20 * y);
            rows[y][3 * x + 2] = 7;
        }
    // Bytes 3 to 5 of row 1 are pixel (1, 1). The odd pixel sits off the centre of a four-pixel
    // row, so a mirrored row can be told from a plain one.
    rows[1][3] = 0, rows[1][4] = 0, rows[1][5] = 255;
    return EncodePng(s, rows);
}

// Decodes from memory: the path is null, the 1 after the size selects the memory source, and the 0
// after that asks for a BASEIMAGE rather than a DIB. Only the mirror argument varies between
// tests; the two DIB outputs stay null.
int DecodeMemory(IMAGE_LOAD_PARAMS* params, const Bytes& data, BASEIMAGE* image, int mirror = 0) {
    return DecodeImageToBaseImageOrDib(params, nullptr, data.data(), static_cast<int>(data.size()), 1, 0,
                                       mirror, 0, image, nullptr, nullptr);
}

class ImageDecodeTest : public FileLayerTest {
protected:
    // The base set-up runs first, because the override would otherwise hide it. GoogleTest builds
    // a new fixture for each test, so options that one test sets in params_ don't reach the next.
    void SetUp() override {
        FileLayerTest::SetUp();
        EnsureImageModule();
        InitImageLoadParams(&params_, 0);
    }
    // Stores the bytes in the test folder and returns the path as UTF-16, the form the decoding
    // functions take.
    std::u16string Write(const std::string& name, const Bytes& data) {
        WriteBytes(Folder() / name, data);
        return (Folder() / name).u16string();
    }
    IMAGE_LOAD_PARAMS params_{};
};

TEST_F(ImageDecodeTest, DecodesFilesAndMemoryAlike) {
    const Bytes png = RgbPng();
    const std::u16string path = Write("p.png", png);
    OwnedImage fromFile, fromMemory;
    ASSERT_EQ(DecodeImageFileOrMemory(path.c_str(), nullptr, 0, 0, 0, 0, 0, fromFile.get(), nullptr, nullptr),
              0);
    ASSERT_EQ(DecodeMemory(&params_, png, fromMemory.get()), 0);
    ExpectSameImage(fromFile.image, fromMemory.image);
    // 4 pixels * 3 bytes = 12, already a multiple of four, so the rows carry no padding.
    EXPECT_EQ(fromFile->Pitch, 12);
    // Byte 1 of a row is the green of pixel 0: 20 * 2 = 40 in row 2.
    EXPECT_EQ(fromFile.Row(2)[1], 40);
}

TEST_F(ImageDecodeTest, InterlacedPngIsDecodedThroughTheChain) {
    OwnedImage plain, interlaced;
    // Interlacing changes only the order in which the PNG stores its pixels, so both files must
    // decode to the same picture.
    ASSERT_EQ(DecodeMemory(&params_, RgbPng(false), plain.get()), 0);
    ASSERT_EQ(DecodeMemory(&params_, RgbPng(true), interlaced.get()), 0);
    ExpectSameImage(plain.image, interlaced.image);
}

TEST_F(ImageDecodeTest, RefusalsLeaveTheOutputUntouched) {
    BASEIMAGE image;
    // The pattern makes a write to the record visible: an untouched Width still reads 0x5A5A5A5A.
    // Pixels holds the same pattern and not a real address, so this record must never go to
    // FreeBaseImage.
    std::memset(&image, 0x5A, sizeof(image));
    const Bytes junk(40, 0x11);
    EXPECT_EQ(DecodeMemory(&params_, junk, &image), -1);
    EXPECT_EQ(image.Width, 0x5A5A5A5A);
    // Memory mode with no data at all is refused just like data that no decoder recognises.
    EXPECT_EQ(
        DecodeImageToBaseImageOrDib(&params_, nullptr, nullptr, 0, 1, 0, 0, 0, &image, nullptr, nullptr), -1);
    const std::u16string missing = (Folder() / "none.png").u16string();
    EXPECT_EQ(DecodeImageToBaseImageOrDib(&params_, missing.c_str(), nullptr, 0, 0, 0, 0, 0, &image, nullptr,
                                          nullptr),
              -1);
    // A file that exists but holds no bytes is a separate case from the missing one above.
    const std::u16string empty = Write("empty.png", {});
    EXPECT_EQ(DecodeImageToBaseImageOrDib(&params_, empty.c_str(), nullptr, 0, 0, 0, 0, 0, &image, nullptr,
                                          nullptr),
              -1);
}

TEST_F(ImageDecodeTest, ExtraDecodersComeFirst) {
    // The loader ignores the stream and returns 0, which means it took the image. Width 77 can
    // only come from here, since the PNG itself is 4 wide. It captures nothing, so it converts to
    // a plain function pointer.
    params_.ExtraLoaders[0] = [](DATA_STREAM*, BASEIMAGE* image, int) {
        image->Width = 77;
        return 0;
    };
    params_.ExtraLoaderCount = 1;
    // The extra loader allocates no pixels, so a bare record with nothing to free is enough.
    BASEIMAGE image{};
    ASSERT_EQ(DecodeMemory(&params_, RgbPng(), &image), 0);
    EXPECT_EQ(image.Width, 77);
}

TEST_F(ImageDecodeTest, HeaderOnlyAppliesNoOption) {
    IMAGE_LOAD_PARAMS params;
    // The 1 asks for the header only. Premultiplying and mirroring are requested as well, yet the
    // result keeps its three-byte format and has no pixels that either could work on.
    InitImageLoadParams(&params, 1);
    params.PremultiplyFlag = 1;
    OwnedImage image;
    ASSERT_EQ(DecodeMemory(&params, RgbPng(), image.get(), 1), 0);
    EXPECT_EQ(image->Width, 4);
    EXPECT_EQ(image->Height, 3);
    EXPECT_EQ(image->Pixels, nullptr);
    EXPECT_EQ(image->ColorFormat.BytesPerPixel, 3);
}

TEST_F(ImageDecodeTest, MirrorReversesRows) {
    OwnedImage image;
    // Decoded rows hold blue, green, red, so offset 2 is the red of the first pixel. Column x
    // moves to 3 - x: the red 30 of column 3 arrives at column 0.
    ASSERT_EQ(DecodeMemory(&params_, RgbPng(), image.get(), 1), 0);
    EXPECT_EQ(image.Row(0)[2], 30);      // red of the last column
    EXPECT_EQ(image.Row(1)[2 * 3], 255); // the blue pixel moved from x 1 to x 2
}

TEST_F(ImageDecodeTest, PremultiplyMakesTheTransparentColourClear) {
    params_.PremultiplyFlag = 1;
    params_.UseTransparentColorFlag = 1;
    // The colour is written as 0xRRGGBB, so this value is pure blue and matches pixel (1, 1)
    // alone.
    params_.TransparentColor = 0x0000FF;
    OwnedImage image;
    ASSERT_EQ(DecodeMemory(&params_, RgbPng(), image.get()), 0);
    // The three-byte picture has become a 32-bit one with alpha. The matching pixel turns to 0 in
    // every channel, while (2, 1) keeps its colour and gets alpha 255.
    EXPECT_EQ(image->ColorFormat.AlphaMask, 0xFF000000u);
    EXPECT_EQ(image.Get32(1, 1), 0u);
    EXPECT_EQ(image.Get32(2, 1), 0xFF000000u | 20u << 16 | 20u << 8 | 7u);

    // An image with alpha is premultiplied instead.
    PngSpec s;
    // Colour type 6 is RGBA in the PNG format.
    s.width = 1, s.height = 1, s.colorType = 6;
    OwnedImage alpha;
    ASSERT_EQ(DecodeMemory(&params_, EncodePng(s, {Bytes{200, 100, 50, 128}}), alpha.get()), 0);
    // Each colour is scaled by alpha 128 of 255 and the fraction dropped: 200 gives 100, 100 gives
    // 50 and 50 gives 25. Alpha itself stays 128.
    EXPECT_EQ(alpha.Get32(0, 0), 128u << 24 | 100u << 16 | 50u << 8 | 25u);
}

TEST_F(ImageDecodeTest, AlphaSideImage) {
    const std::u16string path = Write("pic.png", RgbPng());
    OwnedImage image, alpha;
    // No pic_a.png exists yet. The result 1 says that the main image was loaded without a side
    // image, which is not a failure.
    EXPECT_EQ(LoadImageWithAlphaImage(&params_, path.c_str(), nullptr, 0, 0, nullptr, 0, 0, image.get(),
                                      alpha.get(), 0, 0),
              1);
    EXPECT_NE(image->Pixels, nullptr);
    // The record is used again below, so its pixels are released first; loading over it would lose
    // the only pointer to them.
    FreeBaseImage(image.get());
    // The loader is never given this name. It derives it from pic.png, and now returns 0 for both
    // images.
    Write("pic_a.png", RgbPng());
    EXPECT_EQ(LoadImageWithAlphaImage(&params_, path.c_str(), nullptr, 0, 0, nullptr, 0, 0, image.get(),
                                      alpha.get(), 0, 0),
              0);
    EXPECT_EQ(alpha->Width, 4);
    FreeBaseImage(image.get());
    FreeBaseImage(alpha.get());
    const Bytes png = RgbPng();
    // With both pictures passed as memory there is no path from which to derive a name.
    EXPECT_EQ(LoadImageWithAlphaImage(&params_, nullptr, png.data(), static_cast<int>(png.size()), 1,
                                      png.data(), static_cast<int>(png.size()), 1, image.get(), alpha.get(),
                                      0, 0),
              0);
}

TEST(AlphaImageNameTest, UnderscoreABeforeTheFileNamesExtension) {
    const struct {
        std::u16string path, want;
    } cases[] = {
        {u"title.png", u"title_a.png"},
        {u"Graphics/Pictures/title.png", u"Graphics/Pictures/title_a.png"},
        {u"a.b\\c.d.bmp", u"a.b\\c.d_a.bmp"},
        {u"data.v2/picture", u"data.v2/picture_a"}, // the folder's dot is not the extension
        {u"noext", u"noext_a"},
    };
    for (const auto& c : cases) {
        char16_t buffer[64];
        // The size is in bytes, not characters: 128 for these 64 UTF-16 units.
        ASSERT_EQ(BuildAlphaImageName(c.path.c_str(), buffer, sizeof(buffer)), 0);
        EXPECT_EQ(std::u16string(buffer), c.want);
    }
    // Six units leave room for five characters and the terminator, so the name is cut to "longn"
    // and still ends properly.
    char16_t small[6];
    BuildAlphaImageName(u"longname.png", small, sizeof(small));
    EXPECT_EQ(std::u16string(small), u"longn");
}

TEST(DibConversionTest, SharesMatchingRowsAndCopiesOthers) {
    OwnedImage rgb4, rgb5, pal, argb;
    ASSERT_EQ(AllocRgb888BaseImage(4, 2, rgb4.get()), 0);
    // A DIB row is padded to four bytes, and 4 * 3 = 12 needs no padding. With the pitch equal to
    // that, the rows can be shared.
    rgb4->Pitch = 12;
    std::uint8_t header[DibHeaderBufferSize];
    void* pixels = nullptr;
    // The result tells who owns the pixels: 0 means they still belong to the image and must not be
    // freed on their own, 1 means a new block that the caller releases with MemFree.
    EXPECT_EQ(ConvertBaseImageToDib(rgb4.get(), header, &pixels, 0, 0), 0);
    EXPECT_EQ(pixels, rgb4->Pixels);
    // Offset 14 of a BITMAPINFOHEADER is the bit count.
    EXPECT_EQ(header[14], 24);
    std::int32_t height;
    std::memcpy(&height, header + 8, 4);
    // The height is at offset 8. A negative one marks rows stored from the top down, the order the
    // image already has.
    EXPECT_EQ(height, -2);

    ASSERT_EQ(AllocRgb888BaseImage(5, 2, rgb5.get()), 0);
    // 5 * 3 = 15 bytes round up to a DIB row of 16. Either pitch is accepted here, but sharing is
    // expected only when it is 16.
    if (rgb5->Pitch == 16) {
        EXPECT_EQ(ConvertBaseImageToDib(rgb5.get(), header, &pixels, 0, 0), 0);
    } else {
        EXPECT_EQ(ConvertBaseImageToDib(rgb5.get(), header, &pixels, 0, 0), 1);
        MemFree(pixels);
    }

    ASSERT_EQ(AllocArgb8BaseImage(2, 1, argb.get()), 0);
    argb.Set32(0, 0, 0xFF112233u);
    argb.Set32(1, 0, 0xFF445566u);
    // 32-bit pixels are converted to 24-bit ones, so this is a copy: the alpha is dropped and each
    // pixel becomes blue, green, red.
    ASSERT_EQ(ConvertBaseImageToDib(argb.get(), header, &pixels, 0, 0), 1);
    const auto* p = static_cast<const std::uint8_t*>(pixels);
    EXPECT_EQ(Bytes(p, p + 6), (Bytes{0x33, 0x22, 0x11, 0x66, 0x55, 0x44}));
    MemFree(pixels);

    ASSERT_EQ(AllocPal8BaseImage(5, 2, pal.get(), 0), 0);
    const int result = ConvertBaseImageToDib(pal.get(), header, &pixels, 0, 0);
    EXPECT_EQ(header[14], 8);
    if (pal->Pitch == 8) {
        EXPECT_EQ(result, 0);
    } else {
        EXPECT_EQ(result, 1);
        MemFree(pixels);
    }
}

TEST_F(ImageDecodeTest, MakeDibGivesAHeaderAndPixels) {
    const Bytes png = RgbPng();
    void* header = nullptr;
    void* pixels = nullptr;
    // The 1 after the memory flag asks for a DIB, so the image argument may be null and the last
    // two arguments receive the result.
    ASSERT_EQ(DecodeImageToBaseImageOrDib(&params_, nullptr, png.data(), static_cast<int>(png.size()), 1, 1,
                                          0, 0, nullptr, &header, &pixels),
              0);
    ASSERT_NE(header, nullptr);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(static_cast<std::uint8_t*>(header)[14], 24);
    EXPECT_EQ(static_cast<std::uint8_t*>(pixels)[12 + 3], 255); // blue byte of pixel (1, 1)
    // Header and pixels are two separate blocks here, and the caller frees both.
    MemFree(header);
    MemFree(pixels);
}

} // namespace

namespace {

using namespace VaVor;
using namespace VaVorTest;

// Every cut of a file goes through the whole chain without a crash: each
// decoder either refuses it or gives a complete image.
TEST(ImageChainDamageTest, EveryTruncationPassesTheChainCleanly) {
    IMAGE_LOAD_PARAMS params;
    InitImageLoadParams(&params, 0);
    const Bytes file = RgbPng();
    for (std::size_t length = 1; length < file.size(); ++length) {
        // The copy has exactly the cut length, so a decoder that reads on leaves the vector's data
        // instead of finding the rest of the file.
        const Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(length));
        OwnedImage image;
        if (DecodeMemory(&params, cut, image.get()) == 0) {
            ASSERT_NE(image->Pixels, nullptr);
            // The volatile sink keeps the compiler from removing the reads. They cover the whole
            // pitch, padding included, so a pixel buffer that is too short is really accessed.
            volatile std::uint8_t sink = 0;
            for (int y = 0; y < image->Height; ++y)
                for (int x = 0; x < image->Pitch; ++x) sink = sink ^ image.Row(y)[x];
        }
    }
}

} // namespace
