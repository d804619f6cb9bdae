// Images that declare more than their data can hold, or more pixels than the player can use,
// are refused before anything large is allocated; images within the limits still decode.
#include "VaCodecsTestUtil.h"
#include "VaImageFiles.h"

#include "tests/TestSupport/FileContents.h"

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

namespace VaVorTest {
namespace {

using namespace VaVor;

void Put16(Bytes& b, std::size_t at, std::uint32_t v) {
    b[at] = static_cast<std::uint8_t>(v), b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void Append32Be(Bytes& b, std::uint32_t v) {
    for (int i = 3; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// ---- Files built from the formats' published layouts, with `dataBytes` bytes of pixel data ----

// A 24-bit uncompressed BMP.
Bytes Bmp(std::uint32_t w, std::uint32_t h, std::size_t dataBytes) {
    Bytes b(54 + dataBytes, 0x40);
    b[0] = 'B', b[1] = 'M';
    Put32(b, 2, static_cast<std::uint32_t>(b.size()));
    Put32(b, 10, 54);
    Put32(b, 14, 40);
    Put32(b, 18, w);
    Put32(b, 22, h);
    Put16(b, 26, 1);
    Put16(b, 28, 24);
    Put32(b, 30, 0);
    return b;
}

// A 32-bit true-colour TGA, raw (type 2) or run-length coded (type 10).
Bytes Tga(std::uint32_t w, std::uint32_t h, bool rle, std::size_t dataBytes) {
    Bytes b(18 + dataBytes, 0);
    b[2] = rle ? 10 : 2;
    Put16(b, 12, w);
    Put16(b, 14, h);
    b[16] = 32;
    b[17] = 0x28;
    // Run packets of 128 pixels each.
    for (std::size_t at = 18; rle && at + 5 <= b.size(); at += 5) b[at] = 0xFF;
    return b;
}

// An uncompressed A8R8G8B8 DDS.
Bytes Dds(std::uint32_t w, std::uint32_t h, std::size_t dataBytes) {
    Bytes b(128 + dataBytes, 0);
    b[0] = 'D', b[1] = 'D', b[2] = 'S', b[3] = ' ';
    Put32(b, 4, 124);
    Put32(b, 8, 0x1 | 0x2 | 0x4 | 0x1000);
    Put32(b, 12, h);
    Put32(b, 16, w);
    Put32(b, 76, 32);
    Put32(b, 80, 0x40 | 0x1);
    Put32(b, 88, 32);
    Put32(b, 92, 0xFF0000);
    Put32(b, 96, 0xFF00);
    Put32(b, 100, 0xFF);
    Put32(b, 104, 0xFF000000);
    Put32(b, 108, 0x1000);
    return b;
}

// The library's raw "BGRA" file with 8-bit channels.
Bytes Bgra(std::uint32_t w, std::uint32_t h, std::size_t dataBytes) {
    Bytes b(16 + dataBytes, 0x11);
    b[0] = 'B', b[1] = 'G', b[2] = 'R', b[3] = 'A';
    Put32(b, 4, 0x08080808u);
    Put32(b, 8, w);
    Put32(b, 12, h);
    return b;
}

void AppendPngChunk(Bytes& b, const char* type, const Bytes& body) {
    Append32Be(b, static_cast<std::uint32_t>(body.size()));
    const std::size_t start = b.size();
    b.insert(b.end(), type, type + 4);
    b.insert(b.end(), body.begin(), body.end());
    Append32Be(b,
               static_cast<std::uint32_t>(crc32(0, b.data() + start, static_cast<uInt>(b.size() - start))));
}

// An 8-bit RGBA PNG whose IDAT holds `dataBytes` bytes of a deflate stream of zero rows.
Bytes Png(std::uint32_t w, std::uint32_t h, std::size_t dataBytes) {
    Bytes b{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes ihdr;
    Append32Be(ihdr, w);
    Append32Be(ihdr, h);
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
    AppendPngChunk(b, "IHDR", ihdr);
    Bytes raw((static_cast<std::size_t>(w) * 4 + 1) * (h < 64 ? h : 64), 0);
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    Bytes packed(packedSize);
    compress(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()));
    packed.resize(packedSize);
    packed.resize(dataBytes, 0);
    AppendPngChunk(b, "IDAT", packed);
    AppendPngChunk(b, "IEND", {});
    return b;
}

// A baseline JPEG made by libjpeg at 16 x 16, its frame header then given another size.
Bytes Jpeg(std::uint32_t w, std::uint32_t h) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    jpeg_mem_dest(&c, &out, &outSize);
    c.image_width = 16, c.image_height = 16, c.input_components = 3, c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_start_compress(&c, TRUE);
    std::uint8_t row[16 * 3] = {};
    for (int y = 0; y < 16; ++y) {
        JSAMPROW p = row;
        jpeg_write_scanlines(&c, &p, 1);
    }
    jpeg_finish_compress(&c);
    Bytes b(out, out + outSize);
    jpeg_destroy_compress(&c);
    std::free(out);
    for (std::size_t i = 0; i + 8 < b.size(); ++i)
        if (b[i] == 0xFF && b[i + 1] == 0xC0) {
            b[i + 5] = static_cast<std::uint8_t>(h >> 8), b[i + 6] = static_cast<std::uint8_t>(h);
            b[i + 7] = static_cast<std::uint8_t>(w >> 8), b[i + 8] = static_cast<std::uint8_t>(w);
            break;
        }
    return b;
}

// A little-endian 8-bit grey TIFF of one strip with `stripBytes` bytes of data, coded with
// `compression` (1 none, 8 deflate).
Bytes Tiff(std::uint32_t w, std::uint32_t h, int compression, std::size_t stripBytes) {
    const int entries = 8;
    const std::size_t ifdAt = 8, dataAt = ifdAt + 2 + 12 * entries + 4;
    Bytes b(dataAt + stripBytes, 0);
    b[0] = 'I', b[1] = 'I';
    Put16(b, 2, 42);
    Put32(b, 4, static_cast<std::uint32_t>(ifdAt));
    Put16(b, ifdAt, entries);
    const std::uint32_t tags[entries][3] = {{256, 4, w}, {257, 4, h},
                                            {258, 3, 8}, {259, 3, static_cast<std::uint32_t>(compression)},
                                            {262, 3, 1}, {273, 4, static_cast<std::uint32_t>(dataAt)},
                                            {278, 4, h}, {279, 4, static_cast<std::uint32_t>(stripBytes)}};
    for (int i = 0; i < entries; ++i) {
        const std::size_t at = ifdAt + 2 + 12 * i;
        Put16(b, at, tags[i][0]);
        Put16(b, at + 2, tags[i][1]);
        Put32(b, at + 4, 1);
        Put32(b, at + 8, tags[i][2]);
    }
    if (compression == 8) {
        Bytes raw(static_cast<std::size_t>(w) * h, 0);
        uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
        Bytes packed(packedSize);
        compress(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()));
        std::copy_n(packed.begin(), std::min<std::size_t>(packedSize, stripBytes), b.begin() + dataAt);
    }
    return b;
}

struct LimitCase {
    const char* name;
    ImageLoaderProc decoder;
    std::function<Bytes(std::uint32_t, std::uint32_t)> header; // a header of the given size
};

// Every decoder reports a size of 8,192 x 8,192 or 16,384 x 4,096 (its header only) and refuses
// one pixel row or column more, before it allocates anything.
TEST(ImageLimits, EveryDecoderRefusesMorePixelsThanThePlayerCanUse) {
    const LimitCase cases[] = {
        {"BMP", DecodeBmpImage, [](std::uint32_t w, std::uint32_t h) { return Bmp(w, h, 16); }},
        {"TGA", DecodeTgaImage, [](std::uint32_t w, std::uint32_t h) { return Tga(w, h, true, 16); }},
        {"DDS", DecodeDdsImage, [](std::uint32_t w, std::uint32_t h) { return Dds(w, h, 16); }},
        {"BGRA", DecodeRawBgraImage, [](std::uint32_t w, std::uint32_t h) { return Bgra(w, h, 16); }},
        {"PNG", LoadPngImage, [](std::uint32_t w, std::uint32_t h) { return Png(w, h, 16); }},
        {"libpng", LoadPngImageWithLibpng, [](std::uint32_t w, std::uint32_t h) { return Png(w, h, 16); }},
        {"JPEG", LoadJpegImage, Jpeg},
        {"TIFF", LoadTiffImage, [](std::uint32_t w, std::uint32_t h) { return Tiff(w, h, 1, 16); }},
    };
    struct Size {
        std::uint32_t w, h;
        bool allowed;
    };
    const Size sizes[] = {{8192, 8192, true},  {8193, 8192, false},  {8192, 8193, false},
                          {16384, 4096, true}, {16385, 4096, false}, {4096, 16385, false}};
    for (const LimitCase& c : cases) {
        for (const Size& s : sizes) {
            BASEIMAGE image{};
            const int result = DecodeWith(c.decoder, c.header(s.w, s.h), &image, 1);
            EXPECT_EQ(result == 0, s.allowed) << c.name << " " << s.w << "x" << s.h;
            if (result == 0) {
                EXPECT_EQ(image.Width, static_cast<int>(s.w)) << c.name;
                EXPECT_EQ(image.Height, static_cast<int>(s.h)) << c.name;
                EXPECT_EQ(image.Pixels, nullptr) << c.name;
            }
        }
    }
}

struct DataCase {
    const char* name;
    ImageLoaderProc decoder;
    Bytes file;
    bool decodes; // whole decode; the header alone always gives the size
};

// A header followed by less data than its image needs, at the best ratio the format's coding
// can reach, is refused whole; the same header with enough data decodes.
TEST(ImageLimits, DataThatCannotFillTheImageIsRefused) {
    const DataCase cases[] = {
        {"BMP rows missing", DecodeBmpImage, Bmp(3000, 3000, 100), false},
        {"BMP complete", DecodeBmpImage, Bmp(30, 30, 30 * 92), true},
        {"TGA raw short", DecodeTgaImage, Tga(3000, 3000, false, 100), false},
        {"TGA runs short", DecodeTgaImage, Tga(3000, 3000, true, 1000), false},
        {"TGA runs enough", DecodeTgaImage, Tga(3000, 3000, true, 5 * (3000 * 3000 / 128 + 1)), true},
        {"DDS short", DecodeDdsImage, Dds(3000, 3000, 100), false},
        {"DDS complete", DecodeDdsImage, Dds(30, 30, 30 * 30 * 4), true},
        {"BGRA short", DecodeRawBgraImage, Bgra(3000, 3000, 100), false},
        {"BGRA complete", DecodeRawBgraImage, Bgra(30, 30, 30 * 30 * 4), true},
        {"PNG deflate short", LoadPngImage, Png(3000, 3000, 64), false},
        {"libpng deflate short", LoadPngImageWithLibpng, Png(3000, 3000, 64), false},
        {"JPEG scan short", LoadJpegImage, Jpeg(4000, 4000), false},
        {"JPEG in proportion", LoadJpegImage, Jpeg(16, 16), true},
        {"TIFF raw short", LoadTiffImage, Tiff(3000, 3000, 1, 100), false},
        {"TIFF deflate short", LoadTiffImage, Tiff(3000, 3000, 8, 64), false},
        {"TIFF deflate whole", LoadTiffImage, Tiff(300, 300, 8, 400), true},
    };
    for (const DataCase& c : cases) {
        BASEIMAGE image{};
        EXPECT_EQ(DecodeWith(c.decoder, c.file, &image, 1), 0) << c.name << " header";
        const int result = DecodeWith(c.decoder, c.file, &image, 0);
        EXPECT_EQ(result == 0, c.decodes) << c.name;
        if (result == 0) FreeBaseImage(&image);
    }
}

ImageLoaderProc DecoderFor(const std::string& name) {
    if (name.rfind("bmp-", 0) == 0) return DecodeBmpImage;
    if (name.rfind("jpeg-", 0) == 0) return LoadJpegImage;
    return LoadTiffImage;
}

// Small files found by fuzzing the readers that declare huge images (BMP, JPEG and TIFF of a
// few hundred bytes): none is decoded, by its own decoder or by the chain; their headers give
// at most a size the player can use.
TEST(ImageLimits, FuzzFindingsAreRefused) {
    const std::filesystem::path folder =
        std::filesystem::path(ZOLK_SOURCE_DIR) / "tests/Library/Main/fixtures/oversized-images";
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        const Bytes data = TestSupport::ReadBytes(entry.path());
        ASSERT_FALSE(data.empty()) << name;
        ++files;
        BASEIMAGE image{};
        if (DecodeWith(DecoderFor(name), data, &image, 1) == 0) {
            EXPECT_LE(static_cast<std::int64_t>(image.Width) * image.Height, MaxDecodedImagePixels) << name;
        }
        EXPECT_NE(DecodeWith(DecoderFor(name), data, &image, 0), 0) << name;

        MEMORY_STREAM* memory = CreateMemoryStream(data.data(), static_cast<std::uint32_t>(data.size()));
        DATA_STREAM stream{*GetMemoryAccessTable(), memory};
        IMAGE_LOAD_PARAMS params;
        InitImageLoadParams(&params, 0);
        EXPECT_NE(DecodeImageWithLoaders(&params, &stream, &image), 0) << name << " chain";
        MemoryStreamClose(memory);
    }
    EXPECT_EQ(files, 60);
}

} // namespace
} // namespace VaVorTest
