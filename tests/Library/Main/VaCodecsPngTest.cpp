// PNG: the own decoder and the libpng path over every colour type and bit
// depth, with and without tRNS, interlace, damaged files and the writer.
#include "VaCodecs.h"
#include "VaCodecsTestUtil.h"

#include "VaFileTestSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <zlib.h>

#include <filesystem>
#include <string>

namespace {

using namespace VaVor;
using namespace VaVorTest;

// The 8-bit samples of pixel x of a raw row: first byte of 16-bit samples,
// sub-byte samples unpacked from the most significant bit.
std::vector<int> SamplesAt(const PngSpec& s, const Bytes& row, int x) {
    // A worked case for the packed branch: at depth 4, pixel 3 of a one-channel row has i = 3,
    // byte 3 * 4 / 8 = 1 and bit offset 12 % 8 = 4. The shift is 8 - 4 - 4 = 0 and the mask 15,
    // which picks the low half of the second byte.
    const int n = PngChannels(s.colorType);
    std::vector<int> out(n);
    for (int c = 0; c < n; ++c) {
        const int i = x * n + c;
        if (s.bitDepth == 16)
            out[c] = row[2 * i];
        else if (s.bitDepth == 8)
            out[c] = row[i];
        else
            out[c] = (row[i * s.bitDepth / 8] >> (8 - s.bitDepth - (i * s.bitDepth) % 8)) &
                     ((1 << s.bitDepth) - 1);
    }
    return out;
}

// Stretches a packed grey sample to 0..255: at depth 2 the value 2 becomes 2 * 255 / 3 = 170, and
// at depth 1 the value 1 becomes 255. Depths 8 and 16 pass through, because SamplesAt already
// gives 8-bit values for them.
int ScaleGrey(int sample, int depth) {
    return depth >= 8 ? sample : sample * 255 / ((1 << depth) - 1);
}

// The bytes a decoder must produce for pixel x, y (in the image's memory order).
Bytes ExpectedPixel(const PngSpec& s, const std::vector<Bytes>& rows, int x, int y) {
    const std::vector<int> v = SamplesAt(s, rows[y], x);
    // EncodePng takes its tRNS key from the first pixel of the first row, so the expected key is
    // read from the same place. At least that pixel is therefore transparent in the grey and RGB
    // cases with tRNS.
    const std::vector<int> key = SamplesAt(s, rows[0], 0);
    auto b = [](int value) { return static_cast<std::uint8_t>(value); };
    switch (s.colorType) {
    case 0: {
        const int level = ScaleGrey(v[0], s.bitDepth);
        if (!s.trns) return {b(level)};
        // A key turns grey into four bytes per pixel. The raw samples are compared, before
        // scaling, since the key is stored at the file's own depth.
        return {b(level), b(level), b(level), b(v[0] == key[0] ? 0 : 255)};
    }
    case 2:
        if (!s.trns) return {b(v[2]), b(v[1]), b(v[0])};
        return {b(v[2]), b(v[1]), b(v[0]), b(v == key ? 0 : 255)};
    case 3:
        // Palette images keep the bare index, one byte per pixel even when the file packs several
        // into a byte. Colours and transparency are checked through the palette instead.
        return {b(v[0])};
    case 4:
        // Grey with alpha has no two-byte form here: the level is repeated for blue, green and
        // red, and the alpha follows.
        return {b(v[0]), b(v[0]), b(v[0]), b(v[1])};
    default:
        return {b(v[2]), b(v[1]), b(v[0]), b(v[3])};
    }
}

// One parameter set of the format tests. SpecOf turns it into a full PngSpec and CaseName into the
// test's name.
struct PngCase {
    int colorType;
    int bitDepth;
    bool trns;
};

// Gives names such as Type3Depth4Trns. GoogleTest needs them unique and made of letters, digits or
// underscores, so two equal cases in the list would clash.
std::string CaseName(const testing::TestParamInfo<PngCase>& info) {
    return "Type" + std::to_string(info.param.colorType) + "Depth" + std::to_string(info.param.bitDepth) +
           (info.param.trns ? "Trns" : "");
}

// The default width of 13 makes rows of packed samples end inside a byte: at depth 1 they take 13
// bits, so two bytes with three bits unused.
PngSpec SpecOf(const PngCase& c, int width = 13, int height = 7) {
    PngSpec s;
    s.width = width, s.height = height, s.colorType = c.colorType, s.bitDepth = c.bitDepth, s.trns = c.trns;
    if (c.colorType == 3) {
        // The palette has to be full. RandomPngRows limits the indices at depth 8 alone, so at
        // lower depths each possible packed value needs an entry. At depth 4 that makes 16
        // entries, 8 of them with a tRNS value.
        s.paletteEntries = 1 << c.bitDepth;
        s.trnsEntries = c.trns ? s.paletteEntries / 2 : 0; // shorter than the palette
    }
    return s;
}

class PngFormatTest : public testing::TestWithParam<PngCase> {};

// Checks the two decoders against each other and then the own one against pixels computed from the
// raw rows, so an error shared by both decoders would still show.
TEST_P(PngFormatTest, BothDecodersGiveTheExpectedPixels) {
    const PngSpec s = SpecOf(GetParam());
    // The seed depends on type and depth, which gives formats different data but repeats it on
    // each run.
    const std::vector<Bytes> rows = RandomPngRows(s, 1234u + s.colorType * 17 + s.bitDepth);
    const Bytes file = EncodePng(s, rows);
    OwnedImage own, lib;
    ASSERT_EQ(DecodeWith(LoadPngImage, file, own.get()), 0);
    ASSERT_EQ(DecodeWith(LoadPngImageWithLibpng, file, lib.get()), 0);
    // A fatal check inside this helper returns from the helper alone, so the checks below still
    // run after a mismatch.
    ExpectSameImage(own.image, lib.image);

    const Bytes first = ExpectedPixel(s, rows, 0, 0);
    // The expected pixel's length gives the format's size: 1 for palette or plain grey, 3 for RGB,
    // 4 with transparency. Rows have no padding, so RGB has a pitch of 13 * 3 = 39.
    const int bytes = static_cast<int>(first.size());
    ASSERT_EQ(own->Pitch, bytes * s.width);
    EXPECT_EQ(own->ColorFormat.BytesPerPixel, bytes);
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x) {
            const Bytes want = ExpectedPixel(s, rows, x, y);
            ASSERT_EQ(Bytes(own.Row(y) + x * bytes, own.Row(y) + (x + 1) * bytes), want) << x << "," << y;
        }
    if (s.colorType == 3) {
        // This is the last valid index, not the count: 15 for a palette of 16.
        EXPECT_EQ(own->ColorFormat.MaxPaletteIndex, s.paletteEntries - 1);
        for (int i = 0; i < s.paletteEntries; ++i) {
            const PALETTEENTRY& e = own->ColorFormat.Palette[i];
            // These formulas repeat the ones in EncodePng and must change with them. The products
            // wrap at 256, so entry 40 has red 280 - 256 = 24.
            EXPECT_EQ(e.Red, static_cast<std::uint8_t>(i * 7));
            EXPECT_EQ(e.Green, static_cast<std::uint8_t>(255 - i));
            EXPECT_EQ(e.Blue, static_cast<std::uint8_t>(i * 3));
            // Without tRNS the alpha is 0 for each entry. With it, entries past the end of the
            // chunk are opaque: at depth 4 entry 7 has 77 and entry 8 has 255.
            EXPECT_EQ(e.Alpha, !s.trns ? 0 : i < s.trnsEntries ? static_cast<std::uint8_t>(i * 11) : 255);
        }
        // The alpha width tells a palette with transparency apart from one whose alpha bytes are
        // merely 0.
        EXPECT_EQ(own->ColorFormat.AlphaWidth, s.trns ? 8 : 0);
    }
}

// The own decoder has to refuse an interlaced file so that libpng can take it. The pixels from
// libpng are compared with the own decode of the same rows stored without interlace.
TEST_P(PngFormatTest, InterlacedFileGoesToLibpngWithTheSamePixels) {
    // At 11 x 9 each of the seven Adam7 passes holds pixels; a width or height below 5 would leave
    // some passes empty.
    PngSpec s = SpecOf(GetParam(), 11, 9);
    const std::vector<Bytes> rows = RandomPngRows(s, 99u);
    const Bytes plain = EncodePng(s, rows);
    s.interlace = true;
    const Bytes interlaced = EncodePng(s, rows);
    OwnedImage own, lib, chain;
    ASSERT_EQ(DecodeWith(LoadPngImage, plain, own.get()), 0);
    EXPECT_NE(DecodeWith(LoadPngImage, interlaced, chain.get()), 0);
    ASSERT_EQ(DecodeWith(LoadPngImageWithLibpng, interlaced, lib.get()), 0);
    ExpectSameImage(own.image, lib.image);
}

TEST_P(PngFormatTest, HeaderOnlyGivesSizeAndFormatWithoutPixels) {
    const PngSpec s = SpecOf(GetParam());
    const Bytes file = EncodePng(s, RandomPngRows(s, 5u));
    OwnedImage full, own, lib;
    // The full decode is the reference for the header-only results, so no format values need
    // repeating here.
    ASSERT_EQ(DecodeWith(LoadPngImage, file, full.get()), 0);
    ASSERT_EQ(DecodeWith(LoadPngImage, file, own.get(), 1), 0);
    ASSERT_EQ(DecodeWith(LoadPngImageWithLibpng, file, lib.get(), 1), 0);
    for (BASEIMAGE* image : {own.get(), lib.get()}) {
        EXPECT_EQ(image->Pixels, nullptr);
        EXPECT_EQ(image->Width, s.width);
        EXPECT_EQ(image->Height, s.height);
        // The pitch is that of the full image even though Pixels is null, so a non-zero pitch
        // doesn't mean that there are pixels.
        EXPECT_EQ(image->Pitch, full->Pitch);
        EXPECT_EQ(image->ColorFormat.BytesPerPixel, full->ColorFormat.BytesPerPixel);
        EXPECT_EQ(std::memcmp(image->ColorFormat.Palette, full->ColorFormat.Palette,
                              sizeof(full->ColorFormat.Palette)),
                  0);
    }
}

// The list keeps to depths that PNG allows for each type: RGB and the alpha types have 8 and 16,
// palettes stop at 8. Types 4 and 6 appear without tRNS, which PNG forbids for images that have an
// alpha channel.
INSTANTIATE_TEST_SUITE_P(AllTypes, PngFormatTest,
                         testing::Values(PngCase{0, 1, false}, PngCase{0, 2, false}, PngCase{0, 4, false},
                                         PngCase{0, 8, false}, PngCase{0, 16, false}, PngCase{0, 1, true},
                                         PngCase{0, 4, true}, PngCase{0, 8, true}, PngCase{0, 16, true},
                                         PngCase{2, 8, false}, PngCase{2, 16, false}, PngCase{2, 8, true},
                                         PngCase{2, 16, true}, PngCase{3, 1, false}, PngCase{3, 2, false},
                                         PngCase{3, 4, false}, PngCase{3, 8, false}, PngCase{3, 4, true},
                                         PngCase{3, 8, true}, PngCase{4, 8, false}, PngCase{4, 16, false},
                                         PngCase{6, 8, false}, PngCase{6, 16, false}),
                         CaseName);

// ---- Hand-built files ----

void PutBe32(Bytes& out, std::uint32_t v) {
    // PNG stores integers with the highest byte first, so 0x01020304 is written as 1, 2, 3, 4. The
    // shift must be signed for the loop to end below 0.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// Appends a chunk as length, type, data and CRC. The length counts the data alone, while the CRC
// covers type and data: an IHDR says 13 but is summed over 17 bytes. The type is read as exactly
// four characters.
void PutChunk(Bytes& out, const char* type, const Bytes& data) {
    PutBe32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    PutBe32(out,
            static_cast<std::uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(data.size() + 4))));
}

Bytes Compress(const Bytes& raw) {
    // compressBound gives the worst-case size, which the buffer needs up front. compress then
    // replaces size with the length really written, and the resize cuts off the rest.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    Bytes out(size);
    compress(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()));
    out.resize(size);
    return out;
}

// An 8-bit grey file of 2 x 2 whose rows carry the given filter bytes.
Bytes GreyFile(std::uint8_t filter0, std::uint8_t filter1, bool emptyIdatFirst, int depth = 8, int type = 0) {
    Bytes file(PngSignature, PngSignature + 8);
    Bytes ihdr;
    PutBe32(ihdr, 2);
    PutBe32(ihdr, 2);
    // After depth and type come the compression, filter and interlace methods, each 0. Depth and
    // type are written unchecked, so that tests can ask for combinations outside PNG.
    ihdr.insert(ihdr.end(), {static_cast<std::uint8_t>(depth), static_cast<std::uint8_t>(type), 0, 0, 0});
    PutChunk(file, "IHDR", ihdr);
    if (type == 3) PutChunk(file, "PLTE", {1, 2, 3, 4, 5, 6});
    // The empty chunk comes before the real data, so a decoder has to go on to the next IDAT to
    // find any.
    if (emptyIdatFirst) PutChunk(file, "IDAT", {});
    // The pixel data stays the same whatever depth and type say: each row is a filter byte and two
    // samples. With both filters 0 the image is 10, 20 over 30, 40.
    PutChunk(file, "IDAT", Compress({filter0, 10, 20, filter1, 30, 40}));
    PutChunk(file, "IEND", {});
    return file;
}

// A file whose rows use the five filter types in turn over random filtered bytes
// (any bytes are a valid filtered row), so that every filter runs at the byte
// distance of the format, on the first row (no row above) and below it.
Bytes EveryFilterFile(int type, int depth, int width, int height, unsigned seed) {
    // Types other than 0, 2 and 4 count as four channels, so this builder suits RGBA but not
    // palettes. The row size is exact for depths 8 and 16: 7 RGB pixels at depth 16 take 42 bytes.
    const int channels = type == 0 ? 1 : type == 2 ? 3 : type == 4 ? 2 : 4;
    const std::size_t rowBytes = static_cast<std::size_t>(width) * channels * depth / 8;
    std::mt19937 random(seed);
    Bytes raw;
    for (int y = 0; y < height; ++y) {
        // The seed shifts the sequence, so seeds 0 to 4 put each of the five filters on the first
        // row once. With 11 rows each filter also occurs at least twice per file.
        raw.push_back(static_cast<std::uint8_t>((y + seed) % 5));
        for (std::size_t i = 0; i < rowBytes; ++i) raw.push_back(static_cast<std::uint8_t>(random()));
    }
    Bytes file(PngSignature, PngSignature + 8);
    Bytes ihdr;
    PutBe32(ihdr, static_cast<std::uint32_t>(width));
    PutBe32(ihdr, static_cast<std::uint32_t>(height));
    ihdr.insert(ihdr.end(), {static_cast<std::uint8_t>(depth), static_cast<std::uint8_t>(type), 0, 0, 0});
    PutChunk(file, "IHDR", ihdr);
    PutChunk(file, "IDAT", Compress(raw));
    PutChunk(file, "IEND", {});
    return file;
}

// The decoded pixels are not known in advance, since the filtered bytes are random; libpng's
// result is the reference. The formats cover pixels of 1, 2, 3, 4, 6 and 8 bytes, the distances at
// which filters look back.
TEST(PngOwnDecoderTest, EveryFilterAtEveryPixelSizeMatchesLibpng) {
    struct Case {
        int Type, Depth;
    } cases[] = {{6, 8}, {2, 8}, {6, 16}, {2, 16}, {4, 8}, {0, 8}, {0, 16}, {4, 16}};
    for (const Case& c : cases)
        for (unsigned seed = 0; seed < 5; ++seed) {
            // The width grows with the seed from 7 to 11, so row lengths vary as well as the
            // filter order.
            const Bytes file = EveryFilterFile(c.Type, c.Depth, 7 + static_cast<int>(seed), 11, seed);
            OwnedImage own, lib;
            ASSERT_EQ(DecodeWith(LoadPngImage, file, own.get()), 0) << c.Type << "/" << c.Depth;
            ASSERT_EQ(DecodeWith(LoadPngImageWithLibpng, file, lib.get()), 0) << c.Type << "/" << c.Depth;
            ExpectSameImage(own.image, lib.image);
        }
}

// A 2 x 2 file of 8-bit samples of the colour type (0 grey, 2 RGB, 3 palette of two entries)
// with the given tRNS chunks before its data.
Bytes FileWithTrns(int type, const std::vector<Bytes>& trnsChunks) {
    Bytes file(PngSignature, PngSignature + 8);
    Bytes ihdr;
    PutBe32(ihdr, 2);
    PutBe32(ihdr, 2);
    ihdr.insert(ihdr.end(), {8, static_cast<std::uint8_t>(type), 0, 0, 0});
    PutChunk(file, "IHDR", ihdr);
    if (type == 3) PutChunk(file, "PLTE", {1, 2, 3, 4, 5, 6});
    // tRNS has to follow PLTE and come before IDAT. An entry in the list becomes a chunk of its
    // own, so two entries give a file with two tRNS chunks.
    for (const Bytes& trns : trnsChunks) PutChunk(file, "tRNS", trns);
    // Each row starts with filter 0. In the grey and RGB data the last pixel repeats the first, so
    // a key for the first pixel must clear two of the four pixels.
    const Bytes grey = {0, 10, 20, 0, 30, 10};
    const Bytes rgb = {0, 10, 11, 12, 20, 21, 22, 0, 30, 31, 32, 10, 11, 12};
    const Bytes indexes = {0, 0, 1, 0, 1, 0};
    PutChunk(file, "IDAT", Compress(type == 0 ? grey : type == 2 ? rgb : indexes));
    PutChunk(file, "IEND", {});
    return file;
}

// Whatever tRNS chunks a file carries, both decoders take the same transparency from them:
// libpng's own handling drops a tRNS longer than the palette or than the key, and a second one.
TEST(PngDecodersTest, AgreeOnEveryTrnsChunk) {
    // Keys take two bytes per sample even at depth 8, so {0, 10} is grey 10 and an RGB key has six
    // bytes. Palette entries take one byte each, and FileWithTrns writes a palette of two.
    const struct {
        const char* Name;
        int Type;
        std::vector<Bytes> Trns;
    } cases[] = {
        {"palette, tRNS as long as the palette", 3, {{0x40, 0x80}}},
        {"palette, tRNS shorter than the palette", 3, {{0x40}}},
        {"palette, tRNS longer than the palette", 3, {{0x40, 0x80, 0x11, 0x22}}},
        {"palette, two tRNS", 3, {{0x40, 0x80}, {0x10, 0x20}}},
        {"grey, key", 0, {{0, 10}}},
        {"grey, key cut short", 0, {{10}}},
        {"grey, key with more bytes", 0, {{0, 10, 0, 0}}},
        {"RGB, key", 2, {{0, 10, 0, 11, 0, 12}}},
        {"RGB, key with more bytes", 2, {{0, 10, 0, 11, 0, 12, 0, 0}}},
        {"RGB, key cut short", 2, {{0, 10, 0, 11}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const Bytes file = FileWithTrns(c.Type, c.Trns);
        OwnedImage own, lib;
        // A tRNS of the wrong length must not fail the decode: both decoders have to return 0
        // before their images are compared.
        ASSERT_EQ(DecodeWith(LoadPngImage, file, own.get()), 0);
        ASSERT_EQ(DecodeWith(LoadPngImageWithLibpng, file, lib.get()), 0);
        ExpectSameImage(own.image, lib.image);
    }
}

TEST(PngOwnDecoderTest, EmptyIdatIsRefusedAndLibpngDecodesIt) {
    const Bytes file = GreyFile(0, 0, true);
    OwnedImage own, lib;
    // A refusal must leave no pixels behind, while libpng reads the same file and gets the last
    // sample, 40.
    EXPECT_EQ(DecodeWith(LoadPngImage, file, own.get()), -1);
    EXPECT_EQ(own->Pixels, nullptr);
    ASSERT_EQ(DecodeWith(LoadPngImageWithLibpng, file, lib.get()), 0);
    EXPECT_EQ(lib.Row(1)[1], 40);
}

TEST(PngOwnDecoderTest, FilterTypeAboveFourIsRefused) {
    OwnedImage image;
    // Filter 2 on the second row is valid and shows that the helper's file decodes; with 5, the
    // first value past PNG's five filters, the same file must fail.
    ASSERT_EQ(DecodeWith(LoadPngImage, GreyFile(0, 2, false), image.get()), 0);
    EXPECT_EQ(image.Row(1)[0], 40); // Up: 30 + 10
    EXPECT_EQ(image.Row(1)[1], 60);
    OwnedImage bad;
    EXPECT_EQ(DecodeWith(LoadPngImage, GreyFile(0, 5, false), bad.get()), -1);
    EXPECT_EQ(bad->Pixels, nullptr);
}

TEST(PngOwnDecoderTest, PaletteDepthsOutsidePngAreRefused) {
    OwnedImage image;
    // Palette at depth 16 and grey at depth 3 are refused. The palette file at depth 8 is the
    // control: it decodes even though its indices, 10 to 40, lie past the two PLTE entries.
    EXPECT_EQ(DecodeWith(LoadPngImage, GreyFile(0, 0, false, 16, 3), image.get()), -1);
    EXPECT_EQ(DecodeWith(LoadPngImage, GreyFile(0, 0, false, 3, 0), image.get()), -1);
    EXPECT_EQ(DecodeWith(LoadPngImage, GreyFile(0, 0, false, 8, 3), image.get()), 0);
}

TEST(PngOwnDecoderTest, ChunkLengthPastTheDataIsRefused) {
    Bytes file = GreyFile(0, 0, false);
    // The length of the first chunk follows the 8-byte signature with its highest byte first, so
    // offset 11 is its low byte.
    file[8 + 3] = 200; // IHDR claims 200 bytes
    OwnedImage image;
    EXPECT_EQ(DecodeWith(LoadPngImage, file, image.get()), -1);
    Bytes huge = GreyFile(0, 0, false);
    // Offset 8 is the high byte, which turns the length 13 into 0xFF00000D. Added to a position in
    // 32 bits, it could wrap to a small number and pass a bounds check.
    huge[8] = 0xFF; // a length near 4 GiB must not wrap around
    EXPECT_EQ(DecodeWith(LoadPngImage, huge, image.get()), -1);
}

// The replaced Read forwards to the memory reader and would deliver the same bytes, but it is a
// different function. The decoder must refuse the stream because of its access table, not because
// reading fails.
TEST(PngOwnDecoderTest, OnlyMemoryStreamsAreAccepted) {
    const Bytes file = GreyFile(0, 0, false);
    MEMORY_STREAM* memory = CreateMemoryStream(file.data(), static_cast<std::uint32_t>(file.size()));
    STREAM_ACCESS_TABLE table = *GetMemoryAccessTable();
    table.Read = [](void* buffer, std::size_t size, std::size_t count, void* data) {
        return MemoryStreamRead(buffer, size, count, data);
    };
    DATA_STREAM stream{table, memory};
    // DecodeWith builds its own stream from the standard table, so here the test has to zero the
    // image and close the memory stream itself.
    BASEIMAGE image{};
    EXPECT_EQ(LoadPngImage(&stream, &image, 0), -1);
    MemoryStreamClose(memory);
}

// ---- Damaged files ----

TEST(PngDamageTest, EveryTruncationIsRefusedCleanly) {
    PngSpec s;
    s.width = 6, s.height = 3, s.colorType = 6;
    const Bytes file = EncodePng(s, RandomPngRows(s, 7u));
    for (std::size_t length = 0; length < file.size(); ++length) {
        const Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(length));
        OwnedImage own, lib;
        // The own decoder checks no CRC: only the last chunk's CRC may be missing.
        const int ownResult = DecodeWith(LoadPngImage, cut, own.get());
        // The last four bytes are the CRC of IEND. Cuts inside them still decode with the own
        // decoder, while libpng must refuse every shortened file.
        if (length < file.size() - 4) {
            EXPECT_EQ(ownResult, -1) << length;
            EXPECT_EQ(own->Pixels, nullptr);
        } else {
            EXPECT_EQ(ownResult, 0) << length;
        }
        EXPECT_EQ(DecodeWith(LoadPngImageWithLibpng, cut, lib.get()), -1) << length;
        EXPECT_EQ(lib->Pixels, nullptr);
    }
}

TEST(PngDamageTest, FlippedBytesNeverCrash) {
    for (const PngCase c : {PngCase{3, 4, true}, PngCase{2, 16, true}, PngCase{0, 2, false}}) {
        const PngSpec s = SpecOf(c, 5, 3);
        const Bytes file = EncodePng(s, RandomPngRows(s, 3u));
        for (std::size_t i = 0; i < file.size(); ++i) {
            // The masks flip the lowest bit, the highest bit and the whole byte, so lengths, types
            // and data change by both small and large amounts.
            for (std::uint8_t flip : {0x01, 0x80, 0xFF}) {
                Bytes damaged = file;
                damaged[i] ^= flip;
                // A damaged file may decode or fail. What is fixed is the result's form: success
                // comes with pixels and a positive width, failure with a null pointer.
                for (ImageLoaderProc loader : {LoadPngImage, LoadPngImageWithLibpng}) {
                    OwnedImage image;
                    if (DecodeWith(loader, damaged, image.get()) == 0) {
                        ASSERT_NE(image->Pixels, nullptr);
                        ASSERT_GT(image->Width, 0);
                        // Every pixel byte is readable (ASan reports overruns).
                        volatile std::uint8_t sink = 0;
                        // Reading up to Pitch on each row touches the whole buffer that the image
                        // claims to have, and the volatile sink keeps the compiler from dropping
                        // the reads.
                        for (int y = 0; y < image->Height; ++y)
                            for (int x = 0; x < image->Pitch; ++x) sink = sink ^ image.Row(y)[x];
                    } else {
                        EXPECT_EQ(image->Pixels, nullptr);
                    }
                }
            }
        }
    }
}

// ---- Writer ----

class PngWriterTest : public FileLayerTest {};

TEST_F(PngWriterTest, ArgbRoundTripsAsRgbaAndXrgbAsRgb) {
    for (const bool alpha : {true, false}) {
        OwnedImage source;
        ASSERT_EQ(alpha ? AllocArgb8BaseImage(7, 5, source.get()) : AllocXrgb8BaseImage(7, 5, source.get()),
                  0);
        // Each channel gets its own formula, so swapped channels would show. Pixel (2, 3) has
        // alpha 80, red 150, green 60 and blue 5, which is 0x50963C05.
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 7; ++x)
                source.Set32(
                    x, y,
                    static_cast<std::uint32_t>((x * 40) << 24 | (y * 50) << 16 | (x * 30) << 8 | (x + y)));
        const std::filesystem::path path = Folder() / (alpha ? "a.png" : "x.png");
        ASSERT_EQ(SaveBaseImageAsPng(path.u16string().c_str(), source.get(), 6), 0);
        const Bytes file = ReadBytes(path);
        // The type byte is at offset 25: 8 for the signature, 8 for the length and name of IHDR, 8
        // for width and height, 1 for the depth. The size check keeps that index in range.
        ASSERT_GT(file.size(), 26u);
        EXPECT_EQ(file[25], alpha ? 6 : 2); // colour type in IHDR
        OwnedImage back;
        ASSERT_EQ(DecodeWith(LoadPngImage, file, back.get()), 0);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 7; ++x) {
                const std::uint32_t v = source.Get32(x, y);
                // The decoded pixel starts with blue, the low byte of the 32-bit value. An XRGB
                // source is written without its top byte, so alpha is compared for ARGB alone.
                const std::uint8_t* p = back.Row(y) + x * (alpha ? 4 : 3);
                EXPECT_EQ(p[0], v & 0xFF);
                EXPECT_EQ(p[1], (v >> 8) & 0xFF);
                EXPECT_EQ(p[2], (v >> 16) & 0xFF);
                if (alpha) {
                    EXPECT_EQ(p[3], v >> 24);
                }
            }
    }
}

TEST_F(PngWriterTest, NarrowPathAndFailures) {
    OwnedImage source;
    ASSERT_EQ(AllocXrgb8BaseImage(3, 2, source.get()), 0);
    source.Fill(0x40);
    const std::string narrow = (Folder() / "n.png").string();
    // The writer takes a wide path or a narrow one, with the other null; this call uses the narrow
    // one.
    ASSERT_EQ(WritePngFile(nullptr, narrow.c_str(), source.get(), 9), 0);
    OwnedImage back;
    EXPECT_EQ(DecodeWith(LoadPngImage, ReadBytes(narrow), back.get()), 0);
    const std::filesystem::path missing = Folder() / "no" / "such" / "folder" / "f.png";
    // The parent folders don't exist, so the file can't be opened. The writer must return -1 and
    // mention PNG in the log.
    EXPECT_EQ(WritePngFile(missing.u16string().c_str(), nullptr, source.get(), 9), -1);
    EXPECT_NE(ReadLog().find("PNG"), std::string::npos);
}

} // namespace
