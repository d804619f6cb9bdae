// Helpers for the image decoder tests: PNG files made with libpng in memory,
// decoding bytes through a memory stream, and comparing decoded images.
#pragma once

#include "VaImageDecode.h"
#include "VaImageTestUtil.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace VaVorTest {

using Bytes = std::vector<std::uint8_t>;

// Runs one decoder over bytes in memory.
inline int DecodeWith(VaVor::ImageLoaderProc loader, const Bytes& data, VaVor::BASEIMAGE* image,
                      int headerOnly = 0) {
    VaVor::MEMORY_STREAM* memory =
        VaVor::CreateMemoryStream(data.data(), static_cast<std::uint32_t>(data.size()));
    VaVor::DATA_STREAM stream{*VaVor::GetMemoryAccessTable(), memory};
    std::memset(image, 0, sizeof(*image));
    const int result = loader(&stream, image, headerOnly);
    VaVor::MemoryStreamClose(memory);
    return result;
}

// A PNG described by its header and raw (packed, unfiltered) rows.
struct PngSpec {
    int width = 5;
    int height = 4;
    int bitDepth = 8;
    int colorType = PNG_COLOR_TYPE_RGB;
    bool interlace = false;
    bool trns = false;
    int paletteEntries = 0; // palette images: entries of PLTE
    int trnsEntries = 0;    // palette images: entries of tRNS
};

inline int PngChannels(int colorType) {
    return colorType == 0 ? 1 : colorType == 2 ? 3 : colorType == 3 ? 1 : colorType == 4 ? 2 : 4;
}

inline std::size_t PngRowBytes(const PngSpec& s) {
    return (static_cast<std::size_t>(s.bitDepth) * PngChannels(s.colorType) * s.width + 7) / 8;
}

// Random raw rows; palette indices stay below the palette size.
inline std::vector<Bytes> RandomPngRows(const PngSpec& s, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<Bytes> rows(s.height, Bytes(PngRowBytes(s)));
    for (auto& row : rows)
        for (auto& b : row) b = static_cast<std::uint8_t>(random());
    if (s.colorType == 3 && s.bitDepth == 8)
        for (auto& row : rows)
            for (auto& b : row) b = static_cast<std::uint8_t>(b % s.paletteEntries);
    return rows;
}

// The tRNS key colour used by EncodePng: the sample value of the first pixel.
inline png_color_16 PngKeyOf(const PngSpec& s, const std::vector<Bytes>& rows) {
    png_color_16 key{};
    const Bytes& r = rows[0];
    if (s.colorType == 0) {
        if (s.bitDepth == 16)
            key.gray = static_cast<png_uint_16>(r[0] << 8 | r[1]);
        else if (s.bitDepth == 8)
            key.gray = r[0];
        else
            key.gray = static_cast<png_uint_16>(r[0] >> (8 - s.bitDepth));
    } else if (s.bitDepth == 16) {
        key.red = static_cast<png_uint_16>(r[0] << 8 | r[1]);
        key.green = static_cast<png_uint_16>(r[2] << 8 | r[3]);
        key.blue = static_cast<png_uint_16>(r[4] << 8 | r[5]);
    } else {
        key.red = r[0], key.green = r[1], key.blue = r[2];
    }
    return key;
}

inline void PngAppend(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}
inline void PngNoFlush(png_structp) {}

inline Bytes EncodePng(const PngSpec& s, std::vector<Bytes> rows) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        ADD_FAILURE() << "libpng could not write the test image";
        return {};
    }
    png_set_write_fn(png, &out, PngAppend, PngNoFlush);
    png_set_IHDR(png, info, s.width, s.height, s.bitDepth, s.colorType,
                 s.interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> palette(s.paletteEntries);
    std::vector<png_byte> alphas(s.trnsEntries);
    for (int i = 0; i < s.paletteEntries; ++i)
        palette[i] = {static_cast<png_byte>(i * 7), static_cast<png_byte>(255 - i),
                      static_cast<png_byte>(i * 3)};
    for (int i = 0; i < s.trnsEntries; ++i) alphas[i] = static_cast<png_byte>(i * 11);
    if (s.colorType == 3) png_set_PLTE(png, info, palette.data(), s.paletteEntries);
    png_color_16 key = s.trns && s.colorType != 3 ? PngKeyOf(s, rows) : png_color_16{};
    if (s.trns) png_set_tRNS(png, info, s.colorType == 3 ? alphas.data() : nullptr, s.trnsEntries, &key);
    png_set_filter(png, 0, PNG_ALL_FILTERS);
    png_write_info(png, info);
    std::vector<png_bytep> pointers;
    for (auto& row : rows) pointers.push_back(row.data());
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// Decoded images of two decoders are the same: size, pitch, format and pixels.
inline void ExpectSameImage(const VaVor::BASEIMAGE& a, const VaVor::BASEIMAGE& b) {
    ASSERT_EQ(a.Width, b.Width);
    ASSERT_EQ(a.Height, b.Height);
    ASSERT_EQ(a.Pitch, b.Pitch);
    EXPECT_EQ(a.ColorFormat.BytesPerPixel, b.ColorFormat.BytesPerPixel);
    EXPECT_EQ(a.ColorFormat.ColorBitDepth, b.ColorFormat.ColorBitDepth);
    EXPECT_EQ(a.ColorFormat.AlphaWidth, b.ColorFormat.AlphaWidth);
    EXPECT_EQ(a.ColorFormat.RedMask, b.ColorFormat.RedMask);
    EXPECT_EQ(a.ColorFormat.AlphaMask, b.ColorFormat.AlphaMask);
    EXPECT_EQ(a.ColorFormat.MaxPaletteIndex, b.ColorFormat.MaxPaletteIndex);
    EXPECT_EQ(std::memcmp(a.ColorFormat.Palette, b.ColorFormat.Palette, sizeof(a.ColorFormat.Palette)), 0);
    if (a.Pixels == nullptr || b.Pixels == nullptr) {
        EXPECT_EQ(a.Pixels, b.Pixels);
        return;
    }
    EXPECT_EQ(std::memcmp(a.Pixels, b.Pixels, static_cast<std::size_t>(a.Pitch) * a.Height), 0);
}

// Decodes every truncation of a file and the file with each byte flipped: each
// decode either fails with no pixels or gives an image whose every byte is
// readable (AddressSanitizer reports an overrun).
inline void ExpectEveryTruncationAndFlipEndsCleanly(VaVor::ImageLoaderProc loader, const Bytes& file) {
    auto check = [loader](const Bytes& data) {
        OwnedImage image;
        if (DecodeWith(loader, data, image.get()) == 0) {
            ASSERT_NE(image->Pixels, nullptr);
            volatile std::uint8_t sink = 0;
            for (int y = 0; y < image->Height; ++y)
                for (int x = 0; x < image->Pitch; ++x) sink = sink ^ image.Row(y)[x];
        } else {
            EXPECT_EQ(image->Pixels, nullptr);
        }
    };
    for (std::size_t length = 0; length < file.size(); ++length)
        check(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(length)));
    for (std::size_t i = 0; i < file.size(); ++i) {
        Bytes damaged = file;
        damaged[i] ^= 0xFF;
        check(damaged);
    }
}

} // namespace VaVorTest
