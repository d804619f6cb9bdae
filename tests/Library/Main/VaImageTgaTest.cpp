// TGA files: true-colour and colour-mapped types, raw and run-length, origins
// and directions, the footer, and damaged files.
#include "VaImageFilesTestUtil.h"

#include <gtest/gtest.h>

using namespace VaVor;
using namespace VaVorTest;

namespace {

struct TgaHeader {
    int type = 2;
    int mapFirst = 0, mapLength = 0, mapBits = 0;
    int width = 2, height = 2, bits = 32, descriptor = 0x20;
    int idLength = 0;
};

Bytes MakeTga(const TgaHeader& h, const Bytes& mapAndPixels, bool footer = false) {
    ByteWriter w;
    w.U8(h.idLength).U8(h.mapLength ? 1 : 0).U8(h.type).U16(h.mapFirst).U16(h.mapLength).U8(h.mapBits);
    w.U16(0).U16(0).U16(h.width).U16(h.height).U8(h.bits).U8(h.descriptor);
    w.Zeros(h.idLength).Raw(mapAndPixels);
    if (footer) w.U32(0).U32(0).Text("TRUEVISION-XFILE.").U8(0);
    return w.bytes;
}

// Four 32-bit pixels 0xA1000001 .. 0xA4000004 in file order.
Bytes FourPixels32() {
    ByteWriter w;
    for (std::uint32_t i = 1; i <= 4; ++i) w.U32(0xA0000000u | i << 24 | i);
    return w.bytes;
}

TEST(VaImageTga, OriginsAndDirectionsGiveTopDownLeftToRight) {
    struct Case {
        int descriptor;
        std::uint32_t expected[4]; // the low byte of each image pixel, in image order
    };
    const Case cases[] = {
        {0x20, {1, 2, 3, 4}}, // top-down, left to right
        {0x00, {3, 4, 1, 2}}, // bottom-up: the last file row comes first
        {0x30, {2, 1, 4, 3}}, // top-down, right to left
        {0x10, {4, 3, 2, 1}}, // bottom-up, right to left
    };
    for (const Case& c : cases) {
        TgaHeader h;
        h.descriptor = c.descriptor;
        OwnedImage image;
        ASSERT_EQ(DecodeBytes(DecodeTgaImage, MakeTga(h, FourPixels32()), image.get()), 0);
        EXPECT_EQ(image->Pitch, 8);
        EXPECT_EQ(image->ColorFormat.AlphaMask, 0xFF000000u);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(Pixel32(image.image, i % 2, i / 2), 0xA0000000u | c.expected[i] << 24 | c.expected[i])
                << std::hex << c.descriptor << " " << i;
    }
}

TEST(VaImageTga, ColourSizesGiveTheirFormats) {
    TgaHeader h16;
    h16.width = 1, h16.height = 1, h16.bits = 16;
    OwnedImage a;
    ASSERT_EQ(DecodeBytes(DecodeTgaImage, MakeTga(h16, {0x34, 0xF2}), a.get()), 0);
    EXPECT_EQ(a->ColorFormat.RedMask, 0x7C00u);
    EXPECT_EQ(a->ColorFormat.AlphaWidth, 0); // the top bit is not alpha
    EXPECT_EQ(a->ColorFormat.UnusedMask, 0x8000u);
    EXPECT_EQ(Pixel16(a.image, 0, 0), 0xF234u);

    TgaHeader h24 = h16;
    h24.bits = 24;
    OwnedImage b;
    ASSERT_EQ(DecodeBytes(DecodeTgaImage, MakeTga(h24, {1, 2, 3}), b.get()), 0);
    EXPECT_EQ(b->ColorFormat.BytesPerPixel, 3);
    EXPECT_EQ(b->Pitch, 3);
    EXPECT_EQ(Pixel24(b.image, 0, 0), 0x030201u);
}

TEST(VaImageTga, ColourMapsStartAtTheirFirstIndex) {
    // Map of 2 entries at index 3; indices 3, 4, 0 and 200.
    TgaHeader h;
    h.type = 1, h.mapFirst = 3, h.mapLength = 2, h.mapBits = 24, h.bits = 8;
    const Bytes data = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 3, 4, 0, 200};
    OwnedImage image;
    ASSERT_EQ(DecodeBytes(DecodeTgaImage, MakeTga(h, data), image.get()), 0);
    EXPECT_EQ(image->ColorFormat.BytesPerPixel, 3);
    EXPECT_EQ(Pixel24(image.image, 0, 0), 0x302010u);
    EXPECT_EQ(Pixel24(image.image, 1, 0), 0x605040u);
    EXPECT_EQ(Pixel24(image.image, 0, 1), 0u);
    EXPECT_EQ(Pixel24(image.image, 1, 1), 0u);

    // A map running past entry 255 keeps the entries that fit.
    TgaHeader big = h;
    big.mapFirst = 255, big.mapLength = 3;
    const Bytes bigData = {1, 2, 3, 4, 5, 6, 7, 8, 9, 255, 255, 0, 0};
    OwnedImage clipped;
    ASSERT_EQ(DecodeBytes(DecodeTgaImage, MakeTga(big, bigData), clipped.get()), 0);
    EXPECT_EQ(Pixel24(clipped.image, 0, 0), 0x030201u);
}

TEST(VaImageTga, RunLengthPacketsRunToTheFooterOrTheEnd) {
    // Type 10, 3 x 1 of 24 bits: a run of 2 and a raw packet of 1.
    TgaHeader h;
    h.type = 10, h.width = 3, h.height = 1, h.bits = 24;
    const Bytes packets = {0x81, 1, 2, 3, 0x00, 7, 8, 9};
    for (const bool footer : {false, true}) {
        OwnedImage image;
        ASSERT_EQ(DecodeBytes(DecodeTgaImage, MakeTga(h, packets, footer), image.get()), 0) << footer;
        EXPECT_EQ(Pixel24(image.image, 0, 0), 0x030201u);
        EXPECT_EQ(Pixel24(image.image, 1, 0), 0x030201u);
        EXPECT_EQ(Pixel24(image.image, 2, 0), 0x090807u);
    }
    // Without the footer signature the packets would reach into the last 26
    // bytes; with it they stop before them, so a file whose packets are short
    // is refused even though 26 more bytes follow.
    const Bytes shortPackets = {0x81, 1, 2, 3};
    OwnedImage refused;
    EXPECT_EQ(DecodeBytes(DecodeTgaImage, MakeTga(h, shortPackets, true), refused.get()), -1);

    // Type 9 expands index runs through the map; a packet past the image is cut.
    TgaHeader mapped;
    mapped.type = 9, mapped.mapLength = 2, mapped.mapBits = 32, mapped.width = 2, mapped.height = 1,
    mapped.bits = 8;
    const Bytes data = {1, 0, 0, 0x11, 2, 0, 0, 0x22, 0xFF, 1};
    OwnedImage indexed;
    ASSERT_EQ(DecodeBytes(DecodeTgaImage, MakeTga(mapped, data), indexed.get()), 0);
    EXPECT_EQ(Pixel32(indexed.image, 0, 0), 0x22000002u);
    EXPECT_EQ(Pixel32(indexed.image, 1, 0), 0x22000002u);
}

TEST(VaImageTga, RefusedHeaders) {
    struct Case {
        const char* what;
        TgaHeader h;
    };
    TgaHeader grey;
    grey.type = 3;
    TgaHeader rleGrey;
    rleGrey.type = 11;
    TgaHeader bits15;
    bits15.bits = 15;
    TgaHeader wide;
    wide.width = 40000;
    TgaHeader empty;
    empty.height = 0;
    TgaHeader map8;
    map8.type = 1, map8.mapLength = 1, map8.mapBits = 8, map8.bits = 8;
    for (const Case& c : {Case{"greyscale", grey}, Case{"type 11", rleGrey}, Case{"15 bits", bits15},
                          Case{"too wide", wide}, Case{"no rows", empty}, Case{"8-bit map", map8}}) {
        OwnedImage image;
        EXPECT_EQ(DecodeBytes(DecodeTgaImage, MakeTga(c.h, FourPixels32()), image.get()), -1) << c.what;
    }
    Bytes origin = MakeTga(TgaHeader{}, FourPixels32());
    origin[8] = 1;
    OwnedImage image;
    EXPECT_EQ(DecodeBytes(DecodeTgaImage, origin, image.get()), -1);
}

TEST(VaImageTga, HeaderOnlyAndImageId) {
    TgaHeader h;
    h.idLength = 5;
    OwnedImage header;
    ASSERT_EQ(DecodeBytes(DecodeTgaImage, MakeTga(h, FourPixels32()), header.get(), 1), 0);
    EXPECT_EQ(header->Width, 2);
    EXPECT_EQ(header->Pixels, nullptr);
    OwnedImage image;
    ASSERT_EQ(DecodeBytes(DecodeTgaImage, MakeTga(h, FourPixels32()), image.get()), 0);
    EXPECT_EQ(Pixel32(image.image, 0, 0), 0xA1000001u);
}

TEST(VaImageTga, DamagedFilesAreRefusedCleanly) {
    const Bytes plain = MakeTga(TgaHeader{}, FourPixels32(), true);
    // Only the footer may go missing.
    ExpectTruncationsHandled(DecodeTgaImage, plain, plain.size() - 26);
    ExpectFlippedBytesHandled(DecodeTgaImage, plain);

    TgaHeader h;
    h.type = 10, h.width = 3, h.height = 1, h.bits = 24;
    const Bytes rle = MakeTga(h, {0x81, 1, 2, 3, 0x00, 7, 8, 9});
    ExpectTruncationsHandled(DecodeTgaImage, rle, rle.size());
    ExpectFlippedBytesHandled(DecodeTgaImage, rle);

    TgaHeader m;
    m.type = 1, m.mapFirst = 3, m.mapLength = 2, m.mapBits = 24, m.bits = 8;
    const Bytes mapped = MakeTga(m, {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 3, 4, 0, 200});
    ExpectTruncationsHandled(DecodeTgaImage, mapped, mapped.size());
    ExpectFlippedBytesHandled(DecodeTgaImage, mapped);
}

} // namespace
