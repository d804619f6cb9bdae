// DDS files: numeric and character FourCCs, RGB masks, block-compressed sizes,
// mip chains and cube maps, damaged files, and the writer's round trips.
#include "VaFileTestSupport.h"
#include "VaImageFilesTestUtil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <tuple>

using namespace VaVor;
using namespace VaVorTest;

namespace {

// The header fields a test may vary. The defaults describe a valid 2 x 2 image with 32-bit ARGB
// masks and no mip chain, which needs 2 * 2 * 4 = 16 bytes of pixels. Tests change single fields
// from there.
struct DdsHeader {
    std::uint32_t headerSize = 124;
    std::uint32_t flags = 0x1007; // no pitch given
    std::uint32_t width = 2, height = 2, pitch = 0, mipCount = 0;
    std::uint32_t pfFlags = 0x40, fourCC = 0, bitCount = 32;
    std::uint32_t masks[4] = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
    std::uint32_t caps = 0x1000, caps2 = 0;
};

// Packs four characters with the first in the lowest byte, the order in which they stand in the
// file: "DXT1" becomes 0x31545844. The string must have at least four characters, all ASCII,
// because a negative char would spread its sign over the higher bytes.
std::uint32_t Code(const char* s) {
    return static_cast<std::uint32_t>(s[0]) | static_cast<std::uint32_t>(s[1]) << 8 |
           static_cast<std::uint32_t>(s[2]) << 16 | static_cast<std::uint32_t>(s[3]) << 24;
}

// Builds a whole file in memory: 4 bytes of magic, a 124-byte header, the optional extension, then
// the pixels. The file stores height before width, unlike the struct. The header size field is
// written as given, so a wrong value there does not change the real layout.
Bytes MakeDds(const DdsHeader& h, const Bytes& data, const Bytes& extension = {}) {
    ByteWriter w;
    w.Text("DDS ")
        .U32(h.headerSize)
        .U32(h.flags)
        .U32(h.height)
        .U32(h.width)
        .U32(h.pitch)
        .U32(0)
        .U32(h.mipCount);
    // After 32 bytes of magic and leading fields, the 44 reserved bytes bring the pixel format
    // block to offset 76. It begins with its own size, 32.
    w.Zeros(44).U32(32).U32(h.pfFlags).U32(h.fourCC).U32(h.bitCount);
    for (std::uint32_t m : h.masks) w.U32(m);
    w.U32(h.caps).U32(h.caps2).Zeros(12);
    // The extension goes between header and pixels, where a DX10 file keeps its extra fields.
    w.Raw(extension).Raw(data);
    return w.bytes;
}

// Byte i holds start + i, so a byte in a decoded image tells its offset in the data. Values wrap
// after 255, which makes that reading unique only within the first 256 bytes.
Bytes Sequence(std::size_t n, int start = 0) {
    Bytes b(n);
    std::iota(b.begin(), b.end(), static_cast<std::uint8_t>(start));
    return b;
}

TEST(VaImageDds, MagicNeedsOnlyThreeLetters) {
    Bytes file = MakeDds(DdsHeader{}, Sequence(16));
    file[3] = '!';
    OwnedImage image;
    EXPECT_EQ(DecodeBytes(DecodeDdsImage, file, image.get()), 0);
    // The fourth byte is still '!' from the check above, so the third letter is what turns an
    // accepted file into a refused one.
    file[2] = 'X';
    OwnedImage refused;
    EXPECT_EQ(DecodeBytes(DecodeDdsImage, file, refused.get()), -1);
}

TEST(VaImageDds, NumericFourCCsGiveTheirFormats) {
    // A row describes either masks or channels: where a channel count is given, red and alpha
    // masks are expected to be zero.
    struct Case {
        std::uint32_t code;
        int bpp;
        std::uint32_t red, alpha;
        int channels, bits, isFloat;
    };
    const Case cases[] = {
        {20, 3, 0xFF0000, 0, 0, 0, 0},
        {21, 4, 0xFF0000, 0xFF000000, 0, 0, 0},
        {23, 2, 0xF800, 0, 0, 0, 0},
        {25, 2, 0x7C00, 0x8000, 0, 0, 0},
        {27, 1, 0xE0, 0, 0, 0, 0},
        {31, 4, 0x3FF, 0xC0000000, 0, 0, 0},
        {32, 4, 0xFF, 0xFF000000, 0, 0, 0},
        {34, 4, 0, 0, 2, 16, 0},
        {36, 8, 0, 0, 4, 16, 0},
        {81, 2, 0, 0, 1, 16, 0},
        {113, 8, 0, 0, 4, 16, 1},
        {116, 16, 0, 0, 4, 32, 1},
    };
    for (const Case& c : cases) {
        DdsHeader h;
        // With this flag the code alone decides the format. The header still carries the default
        // ARGB masks and a bit count of 32, and the expected values show that neither leaks into
        // the result.
        h.pfFlags = 4;
        h.fourCC = c.code;
        // Four pixels for the 2 x 2 image. Starting at 1 keeps the first byte from being zero.
        const Bytes pixels = Sequence(4u * c.bpp, 1);
        OwnedImage image;
        ASSERT_EQ(DecodeBytes(DecodeDdsImage, MakeDds(h, pixels), image.get()), 0) << c.code;
        const COLORFORMAT& f = image->ColorFormat;
        EXPECT_EQ(f.BytesPerPixel, c.bpp) << c.code;
        EXPECT_EQ(f.RedMask, c.red) << c.code;
        EXPECT_EQ(f.AlphaMask, c.alpha) << c.code;
        EXPECT_EQ(f.ChannelCount, c.channels) << c.code;
        EXPECT_EQ(f.ChannelBits, c.bits) << c.code;
        EXPECT_EQ(f.FloatFlag, c.isFloat) << c.code;
        EXPECT_EQ(image->Pitch, 2 * c.bpp);
        EXPECT_EQ(std::memcmp(image->Pixels, pixels.data(), pixels.size()), 0);
    }
    // FourCC 23 has exactly the R5G6B5 masks.
    DdsHeader h;
    h.pfFlags = 4, h.fourCC = 23;
    OwnedImage image;
    ASSERT_EQ(DecodeBytes(DecodeDdsImage, MakeDds(h, Sequence(8)), image.get()), 0);
    EXPECT_EQ(image->ColorFormat.GreenMask, 0x07E0u);
    EXPECT_EQ(image->ColorFormat.BlueMask, 0x001Fu);
}

TEST(VaImageDds, RgbMasksAndByteChannels) {
    DdsHeader one;
    one.bitCount = 8;
    // A single 8-bit mask is read as one byte channel, not as a mask format.
    one.masks[0] = 0xFF, one.masks[1] = one.masks[2] = one.masks[3] = 0;
    OwnedImage a;
    ASSERT_EQ(DecodeBytes(DecodeDdsImage, MakeDds(one, Sequence(4)), a.get()), 0);
    EXPECT_EQ(a->ColorFormat.ChannelCount, 1);
    EXPECT_EQ(a->ColorFormat.ChannelBits, 8);

    DdsHeader two;
    two.bitCount = 16;
    // Two masks that each cover one byte of a 16-bit pixel give a format of two channels.
    two.masks[0] = 0xFF00, two.masks[1] = 0xFF, two.masks[2] = two.masks[3] = 0;
    OwnedImage b;
    ASSERT_EQ(DecodeBytes(DecodeDdsImage, MakeDds(two, Sequence(8)), b.get()), 0);
    EXPECT_EQ(b->ColorFormat.ChannelCount, 2);

    DdsHeader noRgb;
    noRgb.pfFlags = 0x20000; // luminance only: refused
    OwnedImage c;
    EXPECT_EQ(DecodeBytes(DecodeDdsImage, MakeDds(noRgb, Sequence(16)), c.get()), -1);

    DdsHeader oddBits;
    // Twelve bits do not make a whole number of bytes per pixel.
    oddBits.bitCount = 12;
    OwnedImage d;
    EXPECT_EQ(DecodeBytes(DecodeDdsImage, MakeDds(oddBits, Sequence(16)), d.get()), -1);

    // A pitch flag gives the row pitch of level 0.
    DdsHeader pitched;
    pitched.flags |= 0x8;
    // A row has 2 * 4 = 8 bytes of pixels, so each of the two rows carries 4 bytes of padding, and
    // the file supplies 2 * 12 = 24 bytes.
    pitched.pitch = 12;
    OwnedImage e;
    ASSERT_EQ(DecodeBytes(DecodeDdsImage, MakeDds(pitched, Sequence(24)), e.get()), 0);
    EXPECT_EQ(e->Pitch, 12);
    // Byte 12 opens the second row, so the padding stays in the image and is not squeezed out.
    EXPECT_EQ(static_cast<std::uint8_t*>(e->Pixels)[12], 12);
}

TEST(VaImageDds, BlockCompressedSizes) {
    DdsHeader h;
    h.pfFlags = 4, h.fourCC = Code("DXT1"), h.width = 6, h.height = 6;
    // No mip flag: 2 x 2 blocks of 8 bytes.
    OwnedImage single;
    ASSERT_EQ(DecodeBytes(DecodeDdsImage, MakeDds(h, Sequence(32)), single.get()), 0);
    EXPECT_EQ(single->ColorFormat.Kind, ColorKindDxt1);
    EXPECT_EQ(single->ColorFormat.ColorBitDepth, 4);
    EXPECT_EQ(single->Pitch, 0);
    EXPECT_EQ(ComputeBaseImageByteSize(single.get()), 32);
    OwnedImage shortSingle;
    // One byte less than the four blocks need is refused, as no complete level is left.
    EXPECT_EQ(DecodeBytes(DecodeDdsImage, MakeDds(h, Sequence(31)), shortSingle.get()), -1);

    // Mip count 3 with flag and caps: 4 + 1 + 1 blocks, the first level counted as 8 x 8.
    h.flags |= 0x20000, h.caps |= 0x400008, h.mipCount = 3;
    OwnedImage chain;
    ASSERT_EQ(DecodeBytes(DecodeDdsImage, MakeDds(h, Sequence(48)), chain.get()), 0);
    EXPECT_EQ(chain->MipCount, 3);
    EXPECT_EQ(ComputeBaseImageByteSize(chain.get()), 48);

    for (const char* code : {"DXT2", "DXT3", "DXT4", "DXT5"}) {
        DdsHeader h16;
        h16.pfFlags = 4, h16.fourCC = Code(code), h16.width = 4, h16.height = 4;
        OwnedImage image;
        ASSERT_EQ(DecodeBytes(DecodeDdsImage, MakeDds(h16, Sequence(16)), image.get()), 0) << code;
        // The kind equals the digit in the code, so DXT2 and DXT3 stay distinct although both use
        // 16-byte blocks, and likewise DXT4 and DXT5.
        EXPECT_EQ(image->ColorFormat.Kind, code[3] - '0');
        EXPECT_EQ(image->ColorFormat.ColorBitDepth, 8);
    }

    DdsHeader dx10;
    dx10.pfFlags = 4, dx10.fourCC = Code("DX10"), dx10.width = 4, dx10.height = 4;
    // The extension is five 32-bit fields, and the first names the pixel format. 99 is accepted as
    // BC7 sRGB, while the otherwise equal extension below with 28 is refused.
    const Bytes extension = ByteWriter{}.U32(99).U32(3).U32(0).U32(1).U32(0).bytes;
    OwnedImage bc7;
    ASSERT_EQ(DecodeBytes(DecodeDdsImage, MakeDds(dx10, Sequence(16), extension), bc7.get()), 0);
    EXPECT_EQ(bc7->ColorFormat.Kind, ColorKindBc7Srgb);
    const Bytes otherDxgi = ByteWriter{}.U32(28).U32(3).U32(0).U32(1).U32(0).bytes;
    OwnedImage refused;
    EXPECT_EQ(DecodeBytes(DecodeDdsImage, MakeDds(dx10, Sequence(16), otherDxgi), refused.get()), -1);
}

TEST(VaImageDds, PlainMipChainsAndCubeMapsAreFaceMajor) {
    // 4 x 2 A8R8G8B8 with 3 levels: 32 + 8 + 4 bytes a face.
    DdsHeader h;
    h.width = 4, h.height = 2, h.flags |= 0x20000, h.caps |= 0x400008, h.mipCount = 3;
    OwnedImage chain;
    ASSERT_EQ(DecodeBytes(DecodeDdsImage, MakeDds(h, Sequence(44)), chain.get()), 0);
    EXPECT_EQ(chain->MipCount, 3);
    EXPECT_EQ(ComputeBaseImageByteSize(chain.get()), 44);

    // The mip settings stay in force, so each of the six faces brings its own full chain of 44
    // bytes, one face after another.
    h.caps2 = 0xFE00;
    OwnedImage cube;
    ASSERT_EQ(DecodeBytes(DecodeDdsImage, MakeDds(h, Sequence(6 * 44)), cube.get()), 0);
    EXPECT_EQ(cube->ImageCount, 6);
    EXPECT_EQ(ComputeBaseImageByteSize(cube.get()), 6 * 44);
    // The file's bytes land unchanged: face 1's first level starts at 44.
    EXPECT_EQ(static_cast<std::uint8_t*>(cube->Pixels)[44], 44);
    OwnedImage shortCube;
    // A cube map has to be complete: one missing byte refuses the file, whereas a single image
    // with a short chain keeps the levels it could read.
    EXPECT_EQ(DecodeBytes(DecodeDdsImage, MakeDds(h, Sequence(6 * 44 - 1)), shortCube.get()), -1);

    // A thin image: every level keeps at least one pixel, so levels 1 and 2 of 8 x 1 (4 x 1 and
    // 2 x 1) are more than a quarter of the level before; the pixels hold all 32 + 16 + 8 bytes.
    DdsHeader thin;
    thin.width = 8, thin.height = 1, thin.flags |= 0x20000, thin.caps |= 0x400008, thin.mipCount = 3;
    OwnedImage thinChain;
    ASSERT_EQ(DecodeBytes(DecodeDdsImage, MakeDds(thin, Sequence(56)), thinChain.get()), 0);
    EXPECT_EQ(ComputeBaseImageByteSize(thinChain.get()), 56);
    // The last byte of the last level shows that the buffer was filled to the end.
    EXPECT_EQ(static_cast<std::uint8_t*>(thinChain->Pixels)[55], 55);

    // A cube map without mips reads the six faces back to back.
    DdsHeader faces;
    faces.caps2 = 0xFE00;
    OwnedImage plainCube;
    // Six faces of 2 * 2 * 4 = 16 bytes make 96.
    ASSERT_EQ(DecodeBytes(DecodeDdsImage, MakeDds(faces, Sequence(96)), plainCube.get()), 0);
    EXPECT_EQ(plainCube->ImageCount, 6);
    // A cube flag without all six faces is one image.
    faces.caps2 = 0x0600;
    OwnedImage partial;
    ASSERT_EQ(DecodeBytes(DecodeDdsImage, MakeDds(faces, Sequence(16)), partial.get()), 0);
    // Only one face's bytes are supplied and read, and the image count stays 0, as for an ordinary
    // picture.
    EXPECT_EQ(partial->ImageCount, 0);
}

TEST(VaImageDds, ChainCutShortKeepsTheLevelsRead) {
    // 8 x 8 A8R8G8B8 with 5 levels; the data ends after level 1.
    DdsHeader h;
    h.width = 8, h.height = 8, h.flags |= 0x20000, h.caps |= 0x400008, h.mipCount = 5;
    OwnedImage image;
    // Level 0 takes 8 * 8 * 4 = 256 bytes and level 1 takes 64. The 3 bytes after them are too few
    // for the 16 of level 2, so the chain ends at two levels and decoding still succeeds.
    ASSERT_EQ(DecodeBytes(DecodeDdsImage, MakeDds(h, Sequence(256 + 64 + 3)), image.get()), 0);
    EXPECT_EQ(image->MipCount, 2);
    // Without the mip caps the count is not used.
    h.caps = 0x1000;
    OwnedImage noCaps;
    ASSERT_EQ(DecodeBytes(DecodeDdsImage, MakeDds(h, Sequence(256)), noCaps.get()), 0);
    EXPECT_EQ(noCaps->MipCount, 0);
}

TEST(VaImageDds, BadHeadersAreRefused) {
    DdsHeader big;
    big.headerSize = 125;
    DdsHeader zeroSize;
    zeroSize.headerSize = 0;
    DdsHeader tooManyMips;
    tooManyMips.flags |= 0x20000, tooManyMips.caps |= 0x400008, tooManyMips.mipCount = 1000;
    DdsHeader huge;
    // About 2^31 pixels each way at 4 bytes come to nearly 2^64 bytes, so the size has to be
    // checked before it is used for an allocation.
    huge.width = 0x7FFFFFFF, huge.height = 0x7FFFFFFF;
    DdsHeader smallPitch;
    // A row of two 32-bit pixels needs 8 bytes, so a pitch of 4 would make rows overlap.
    smallPitch.flags |= 0x8, smallPitch.pitch = 4;
    DdsHeader unknown;
    unknown.pfFlags = 4, unknown.fourCC = Code("ATI2");
    DdsHeader hugeBlocks = huge;
    // At 2^29 blocks each way and 8 bytes a block, one face is 2^61 bytes and still fits a signed
    // 64-bit number. The six faces together do not, so the face count has to be part of the check.
    hugeBlocks.pfFlags = 4, hugeBlocks.fourCC = Code("DXT1"), hugeBlocks.caps2 = 0xFE00;
    for (const DdsHeader& h : {big, zeroSize, tooManyMips, huge, smallPitch, unknown, hugeBlocks}) {
        OwnedImage image;
        EXPECT_EQ(DecodeBytes(DecodeDdsImage, MakeDds(h, Sequence(64)), image.get()), -1);
        // A refused file must leave no pixel buffer behind in the caller's image.
        EXPECT_EQ(image->Pixels, nullptr);
    }
}

TEST(VaImageDds, HeaderOnlyLeavesNoPixels) {
    OwnedImage image;
    // The final argument asks for the header alone. Size and format are filled in, while pitch and
    // pixels stay empty.
    ASSERT_EQ(DecodeBytes(DecodeDdsImage, MakeDds(DdsHeader{}, Sequence(16)), image.get(), 1), 0);
    EXPECT_EQ(image->Width, 2);
    EXPECT_EQ(image->Pitch, 0);
    EXPECT_EQ(image->Pixels, nullptr);
}

TEST(VaImageDds, DamagedFilesAreRefusedCleanly) {
    const Bytes plain = MakeDds(DdsHeader{}, Sequence(16));
    // The three files in this test take different routes to their sizes: plain rows, a cube map
    // with mip chains, and compressed blocks.
    ExpectTruncationsHandled(DecodeDdsImage, plain, plain.size());
    ExpectFlippedBytesHandled(DecodeDdsImage, plain);

    DdsHeader chain;
    chain.width = 4, chain.height = 2, chain.flags |= 0x20000, chain.caps |= 0x400008, chain.mipCount = 3;
    chain.caps2 = 0xFE00;
    const Bytes cube = MakeDds(chain, Sequence(6 * 44));
    ExpectTruncationsHandled(DecodeDdsImage, cube, cube.size());
    ExpectFlippedBytesHandled(DecodeDdsImage, cube);

    DdsHeader dxt;
    // 5 x 5 pixels round up to 2 x 2 blocks, which at 16 bytes each make the 64 bytes below.
    dxt.pfFlags = 4, dxt.fourCC = Code("DXT5"), dxt.width = 5, dxt.height = 5;
    const Bytes blocks = MakeDds(dxt, Sequence(64));
    ExpectTruncationsHandled(DecodeDdsImage, blocks, blocks.size());
    ExpectFlippedBytesHandled(DecodeDdsImage, blocks);
}

// Adds nothing to FileLayerTest but a suite name for the writer tests. They save under bare file
// names and look for the result in Folder().
class VaImageDdsWrite : public FileLayerTest {};

TEST_F(VaImageDdsWrite, MipChainRoundTripsWithoutPadding) {
    OwnedImage levels[2];
    ASSERT_EQ(AllocArgb8BaseImage(2, 2, levels[0].get()), 0);
    ASSERT_EQ(AllocArgb8BaseImage(1, 1, levels[1].get()), 0);
    // Each pixel gets a different value, so swapped rows or columns would show after reading back.
    for (int i = 0; i < 4; ++i) levels[0].Set32(i % 2, i / 2, 0x80000000u + i);
    levels[1].Set32(0, 0, 0x12345678u);
    // The writer takes the levels as one array, largest first, so the records are gathered from
    // the separate images, which stay alive until the save is done.
    BASEIMAGE records[2] = {levels[0].image, levels[1].image};
    ASSERT_EQ(SaveBaseImageAsDds(u"out.dds", records, 0, 2), 0);
    const Bytes file = ReadBytes(Folder() / "out.dds");
    // Header, 2 * 2 * 4 bytes and 1 * 1 * 4 bytes, with nothing between the levels.
    ASSERT_EQ(file.size(), 128u + 16u + 4u);
    // Reads a little-endian number. The top byte is cast before its shift because a byte of 0x80
    // or more moved up by 24 would not fit an int.
    auto u32 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(file[at] | file[at + 1] << 8 | file[at + 2] << 16) |
               static_cast<std::uint32_t>(file[at + 3]) << 24;
    };
    // The offsets follow the layout that MakeDds writes. 0x2100F is the plain 0x1007 with the
    // pitch flag 0x8 and the mip flag 0x20000 added.
    EXPECT_EQ(u32(8), 0x2100Fu);
    EXPECT_EQ(u32(20), 8u);
    EXPECT_EQ(u32(28), 2u);
    EXPECT_EQ(u32(80), 0x41u);
    EXPECT_EQ(u32(88), 32u);
    EXPECT_EQ(u32(104), 0xFF000000u);
    // Contains the 0x400008 that the reader wants before it uses the mip count; without it the
    // second level would be lost on reading back.
    EXPECT_EQ(u32(108), 0x40100Au);

    OwnedImage back;
    ASSERT_EQ(DecodeBytes(DecodeDdsImage, file, back.get()), 0);
    EXPECT_EQ(back->MipCount, 2);
    EXPECT_EQ(back->ColorFormat.AlphaMask, 0xFF000000u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(back.Get32(i % 2, i / 2), 0x80000000u + i);
    std::uint32_t level1;
    // Level 1 starts right after the 16 bytes of level 0.
    std::memcpy(&level1, static_cast<std::uint8_t*>(back->Pixels) + 16, 4);
    EXPECT_EQ(level1, 0x12345678u);
}

TEST_F(VaImageDdsWrite, CubeMapsAndChannelFormatsRoundTrip) {
    OwnedImage faces[6];
    BASEIMAGE records[6];
    const COLORFORMAT half4 = ChannelFormat(4, 16, 1);
    for (int i = 0; i < 6; ++i) {
        ASSERT_EQ(AllocBaseImageWithFormat(3, 1, &half4, faces[i].get()), 0);
        // Values run on from face to face and end at 5 * 24 + 23 = 143, below 256. Each byte of
        // the decoded cube must therefore equal its own offset, which checks the face order as
        // well.
        for (int b = 0; b < 24; ++b) faces[i].Row(0)[b] = static_cast<std::uint8_t>(i * 24 + b);
        records[i] = faces[i].image;
    }
    ASSERT_EQ(SaveBaseImageAsDds(u"cube.dds", records, 1, 0), 0);
    const Bytes file = ReadBytes(Folder() / "cube.dds");
    ASSERT_EQ(file.size(), 128u + 6u * 24u);
    // The low byte of the FourCC field: the writer uses the same numeric code for four 16-bit
    // floats that the reader accepts.
    EXPECT_EQ(file[84], 113);
    OwnedImage back;
    ASSERT_EQ(DecodeBytes(DecodeDdsImage, file, back.get()), 0);
    EXPECT_EQ(back->ImageCount, 6);
    EXPECT_EQ(back->ColorFormat.FloatFlag, 1);
    EXPECT_EQ(back->ColorFormat.ChannelCount, 4);
    EXPECT_EQ(back->ColorFormat.ChannelBits, 16);
    for (int b = 0; b < 6 * 24; ++b) EXPECT_EQ(static_cast<std::uint8_t*>(back->Pixels)[b], b);

    // 16-bit integer and 8-bit channels.
    const std::tuple<int, int, int> channelCases[] = {{2, 16, 34}, {1, 16, 81}, {1, 8, 0}, {2, 8, 0}};
    for (const auto& [channels, bits, code] : channelCases) {
        OwnedImage image;
        const COLORFORMAT format = ChannelFormat(channels, bits, 0);
        ASSERT_EQ(AllocBaseImageWithFormat(2, 2, &format, image.get()), 0);
        image.Fill(0x5A);
        ASSERT_EQ(SaveBaseImageAsDds(u"ch.dds", image.get(), 0, 0), 0);
        const Bytes saved = ReadBytes(Folder() / "ch.dds");
        EXPECT_EQ(saved[84], code);
        OwnedImage read;
        ASSERT_EQ(DecodeBytes(DecodeDdsImage, saved, read.get()), 0) << channels << "x" << bits;
        EXPECT_EQ(read->ColorFormat.ChannelCount, channels);
        EXPECT_EQ(read->ColorFormat.ChannelBits, bits);
    }
}

TEST_F(VaImageDdsWrite, UnsupportedImagesAreRefusedWithTheirMessage) {
    struct Case {
        COLORFORMAT format;
        const char* message;
    };
    // One case for each message: a float format with a bad channel count, one with a bad bit size,
    // and an integer format with a bad channel count.
    const Case cases[] = {
        {ChannelFormat(3, 16, 1), "ＤＤＳセーブエラー：非対応のfloat型チャンネル数です"},
        {ChannelFormat(4, 8, 1), "ＤＤＳセーブエラー：非対応のfloat型ビット数です"},
        {ChannelFormat(3, 16, 0),
         "ＤＤＳセーブエラー：非対応の整数型1チャンネル16ビットの型チャンネル数です"},
    };
    for (const Case& c : cases) {
        OwnedImage image;
        ASSERT_EQ(AllocBaseImageWithFormat(2, 2, &c.format, image.get()), 0);
        EXPECT_EQ(SaveBaseImageAsDds(u"bad.dds", image.get(), 0, 0), -1);
        // The refusal has to come before the file is created, or an empty or partial one would
        // stay behind.
        EXPECT_FALSE(std::filesystem::exists(Folder() / "bad.dds"));
        // The three texts differ, so a message logged for an earlier case cannot satisfy a later
        // one.
        EXPECT_NE(ReadLog().find(c.message), std::string::npos) << c.message;
    }
    // Levels that are not the halves the reader expects are refused.
    OwnedImage a, b;
    ASSERT_EQ(AllocArgb8BaseImage(4, 4, a.get()), 0);
    ASSERT_EQ(AllocArgb8BaseImage(4, 4, b.get()), 0);
    // After a 4 x 4 level the next has to be 2 x 2. The reader works out level sizes from the
    // header, so a second 4 x 4 level would be misread.
    BASEIMAGE records[2] = {a.image, b.image};
    EXPECT_EQ(SaveBaseImageAsDds(u"bad.dds", records, 0, 2), -1);
    // The image itself is one the writer supports, so only the missing folder can make this save
    // fail.
    EXPECT_EQ(SaveBaseImageAsDds(u"no/such/folder/x.dds", a.get(), 0, 0), -1);
    EXPECT_NE(ReadLog().find("ＤＤＳセーブ用ファイルのオープンに失敗しました"), std::string::npos);
}

} // namespace
