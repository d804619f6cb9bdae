// The raw "BGRA" and "DBIM" files: both channel widths, the formats a "DBIM"
// file can carry, header-only loads, sizes that do not fit the data, and
// damaged files.
#include "VaImageFilesTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using namespace VaVor;
using namespace VaVorTest;

namespace {

// The sizes are written as given and never checked against the pixels, so a test can declare an
// image that its data does not fill.
Bytes MakeBgra(std::uint32_t code, std::uint32_t width, std::uint32_t height, const Bytes& pixels) {
    return ByteWriter{}.Text("BGRA").U32(code).U32(width).U32(height).Raw(pixels).bytes;
}

TEST(VaImageRaw, BgraEightBitChannels) {
    OwnedImage image;
    const Bytes pixels = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(DecodeBytes(DecodeRawBgraImage, MakeBgra(0x08080808, 2, 1, pixels), image.get()), 0);
    EXPECT_EQ(image->Pitch, 8);
    EXPECT_EQ(image->ColorFormat.AlphaMask, 0xFF000000u);
    // Get32 reads the four bytes as a little-endian value, so file order 1, 2, 3, 4 gives
    // 0x04030201, with the fourth byte, alpha, on top.
    EXPECT_EQ(image.Get32(0, 0), 0x04030201u);
    EXPECT_EQ(image.Get32(1, 0), 0x08070605u);
}

TEST(VaImageRaw, BgraSixteenBitChannelsKeepHighBytes) {
    // (blue, green, red, alpha) = (0x12FF, 0x3400, 0x56AB, 0x7800).
    const Bytes pixel = ByteWriter{}.U16(0x12FF).U16(0x3400).U16(0x56AB).U16(0x7800).bytes;
    // The second row shows that the decoder steps eight source bytes per pixel while it writes
    // four.
    Bytes twoRows = pixel;
    twoRows.insert(twoRows.end(), pixel.begin(), pixel.end());
    OwnedImage image;
    ASSERT_EQ(DecodeBytes(DecodeRawBgraImage, MakeBgra(0x10101010, 1, 2, twoRows), image.get()), 0);
    EXPECT_EQ(image.Get32(0, 0), 0x78563412u);
    EXPECT_EQ(image.Get32(0, 1), 0x78563412u);
}

TEST(VaImageRaw, BgraRefusals) {
    const Bytes four(4, 0);
    OwnedImage image;
    // The code must give all four channels the same width; here one says 16 bits and the others 8.
    EXPECT_EQ(DecodeBytes(DecodeRawBgraImage, MakeBgra(0x08080810, 1, 1, four), image.get()), -1);
    EXPECT_EQ(DecodeBytes(DecodeRawBgraImage, MakeBgra(0x08080808, 0, 1, four), image.get()), -1);
    // 0x10000 x 0x10000 x 4 is 2^34, which is 0 in 32-bit arithmetic, so a wrapped product would
    // seem to fit the four bytes supplied.
    EXPECT_EQ(DecodeBytes(DecodeRawBgraImage, MakeBgra(0x08080808, 0x10000, 0x10000, four), image.get()), -1);
    EXPECT_EQ(
        DecodeBytes(DecodeRawBgraImage, MakeBgra(0x10101010, 0xFFFFFFFF, 0xFFFFFFFF, four), image.get()), -1);
    Bytes wrongMagic = MakeBgra(0x08080808, 1, 1, four);
    wrongMagic[0] = 'R';
    EXPECT_EQ(DecodeBytes(DecodeRawBgraImage, wrongMagic, image.get()), -1);
    // One image serves all the refusals above, so a block left behind by any of them would show
    // here.
    EXPECT_EQ(image->Pixels, nullptr);

    OwnedImage header;
    // With the last argument 1 only the header is decoded, so a file with no pixel bytes at all
    // still gives its size.
    ASSERT_EQ(DecodeBytes(DecodeRawBgraImage, MakeBgra(0x08080808, 3, 5, {}), header.get(), 1), 0);
    EXPECT_EQ(header->Width, 3);
    EXPECT_EQ(header->Height, 5);
    EXPECT_EQ(header->Pixels, nullptr);
}

// A "DBIM" file of an image, written field by field as the format lays it out.
Bytes MakeDbim(const BASEIMAGE& image, const Bytes& data, std::uint32_t dataSize) {
    const COLORFORMAT& f = image.ColorFormat;
    ByteWriter w;
    w.Text("DBIM")
        .U32(image.Width)
        .U32(image.Height)
        .U32(image.Pitch)
        .U32(image.MipCount)
        .U32(image.ImageCount);
    // The data offset is known only once the variable-length header is written, so its place is
    // kept here, a zero is written, and the real value is patched in below. It stands at byte 24,
    // after the magic and five 32-bit fields.
    const std::size_t offsetAt = w.Size();
    w.U32(0).U32(dataSize).U32(0);
    w.U8(f.Kind).U8(f.ChannelCount).U8(f.ChannelBits).U8(f.FloatFlag).U8(f.BytesPerPixel);
    // Only a plain format that its channel count and width do not describe needs its masks spelled
    // out: 11 single bytes and five 32-bit masks, 31 bytes in all. Other formats end after the
    // five format bytes.
    if (f.Kind == ColorKindPlain && (f.ChannelCount == 0 || f.ChannelBits == 0)) {
        w.U8(f.ColorBitDepth).U8(f.UnusedShift).U8(f.UnusedWidth);
        w.U8(f.RedWidth).U8(f.GreenWidth).U8(f.BlueWidth).U8(f.AlphaWidth);
        w.U8(f.RedShift).U8(f.GreenShift).U8(f.BlueShift).U8(f.AlphaShift);
        w.U32(f.RedMask).U32(f.GreenMask).U32(f.BlueMask).U32(f.AlphaMask).U32(f.UnusedMask);
        // The palette has one entry for each value the depth can express, so 8 bits give 256
        // entries of four bytes, 1,024 in all, after the 32-bit highest index.
        if (f.ColorBitDepth <= 8) {
            w.U32(static_cast<std::uint32_t>(f.MaxPaletteIndex));
            for (int i = 0; i < (1 << f.ColorBitDepth); ++i)
                w.U8(f.Palette[i].Blue).U8(f.Palette[i].Green).U8(f.Palette[i].Red).U8(f.Palette[i].Alpha);
        }
    }
    w.Zeros(3); // the pixel data need not follow the header directly
    const auto offset = static_cast<std::uint32_t>(w.Size());
    for (int i = 0; i < 4; ++i) w.bytes[offsetAt + i] = static_cast<std::uint8_t>(offset >> (8 * i));
    return w.Raw(data).bytes;
}

// Copies the whole pixel block, with the length computed from the image's own fields. Pixels must
// be allocated, since the pointer is read without a check.
Bytes PixelBytes(const BASEIMAGE& image) {
    const auto* p = static_cast<const std::uint8_t*>(image.Pixels);
    return Bytes(p, p + ComputeBaseImageByteSize(&image));
}

TEST(VaImageRaw, DbimCarriesEachKindOfFormat) {
    OwnedImage xrgb, palette, floats;
    ASSERT_EQ(AllocXrgb8BaseImage(3, 2, xrgb.get()), 0);
    ASSERT_EQ(AllocPal8BaseImage(5, 2, palette.get(), 1), 0);
    ASSERT_EQ(AllocArgbFloatBaseImage(2, 2, floats.get()), 0);
    for (OwnedImage* source : {&xrgb, &palette, &floats}) {
        auto* p = static_cast<std::uint8_t*>((*source)->Pixels);
        // Because 7 is odd, the pattern runs through all 256 byte values before it repeats, so
        // shifted or swapped data would not compare equal.
        for (int i = 0; i < ComputeBaseImageByteSize(source->get()); ++i)
            p[i] = static_cast<std::uint8_t>(i * 7);
    }
    // 31 mask bytes and no palette; 4 + 1,024 more for a palette; only five format bytes for floats.
    const std::size_t expectedHeader[] = {41 + 31, 41 + 31 + 4 + 1024, 41};
    int index = 0;
    for (OwnedImage* source : {&xrgb, &palette, &floats}) {
        const Bytes data = PixelBytes(source->image);
        const Bytes file = MakeDbim(source->image, data, static_cast<std::uint32_t>(data.size()));
        EXPECT_EQ(file.size(), expectedHeader[index++] + 3 + data.size());
        OwnedImage back;
        ASSERT_EQ(DecodeBytes(DecodeDbimImage, file, back.get()), 0);
        // Compares every byte of the format, including the palette. For the float image this means
        // that the decoder rebuilds the whole structure from just five bytes in the file.
        EXPECT_EQ(std::memcmp(&back->ColorFormat, &(*source)->ColorFormat, sizeof(COLORFORMAT)), 0);
        EXPECT_EQ(back->Width, (*source)->Width);
        EXPECT_EQ(back->Pitch, (*source)->Pitch);
        EXPECT_EQ(PixelBytes(back.image), data);

        OwnedImage header;
        // A header-only load of the same file must still fill in the size and format, but allocate
        // no pixels.
        ASSERT_EQ(DecodeBytes(DecodeDbimImage, file, header.get(), 1), 0);
        EXPECT_EQ(header->Height, (*source)->Height);
        EXPECT_EQ(header->Pixels, nullptr);
        EXPECT_EQ(header->ColorFormat.BytesPerPixel, (*source)->ColorFormat.BytesPerPixel);
    }
}

TEST(VaImageRaw, DbimCompressedCubeMaps) {
    BASEIMAGE dxt{};
    SetArgb8ColorFormat(&dxt.ColorFormat);
    dxt.ColorFormat.Kind = ColorKindDxt5;
    dxt.Width = 8, dxt.Height = 8, dxt.MipCount = 2, dxt.ImageCount = 6;
    const int size = ComputeBaseImageByteSize(&dxt);
    // DXT5 stores each 4 x 4 block in 16 bytes. The 8 x 8 level has 4 blocks and the 4 x 4 level
    // 1, so six faces take 6 * 5 * 16 = 480 bytes.
    ASSERT_EQ(size, 6 * (4 + 1) * 16);
    Bytes data(static_cast<std::size_t>(size));
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i);
    OwnedImage back;
    ASSERT_EQ(DecodeBytes(DecodeDbimImage, MakeDbim(dxt, data, static_cast<std::uint32_t>(size)), back.get()),
              0);
    EXPECT_EQ(back->ImageCount, 6);
    EXPECT_EQ(back->MipCount, 2);
    EXPECT_EQ(PixelBytes(back.image), data);
}

TEST(VaImageRaw, DbimSizesMustFitTheData) {
    OwnedImage source;
    ASSERT_EQ(AllocXrgb8BaseImage(3, 2, source.get()), 0);
    // Exactly what the sound image needs: 3 pixels of 4 bytes make a pitch of 12, times 2 rows.
    // Each case below departs from this in one respect.
    const Bytes data(24, 0x33);
    struct Case {
        const char* what;
        int width, height, pitch;
        std::uint32_t dataSize;
        std::size_t dataBytes;
    };
    // dataSize is what the header declares and dataBytes what the file really holds. In the last
    // case 0x40000 x 0x10000 is 2^34, which wraps to 0 in 32 bits and would then pass as smaller
    // than 24.
    const Case cases[] = {
        {"data size below pitch x height", 3, 2, 12, 23, 24},
        {"pitch shorter than a row", 3, 2, 8, 24, 24},
        {"no rows", 3, 0, 12, 24, 24},
        {"negative width", -3, 2, 12, 24, 24},
        {"data past the end of the file", 3, 2, 12, 24, 20},
        {"product beyond 32 bits", 0x10000, 0x10000, 0x40000, 24, 24},
    };
    for (const Case& c : cases) {
        // A plain copy that shares the source's Pixels pointer, so it must not be freed; source
        // remains the owner.
        BASEIMAGE header = source.image;
        header.Width = c.width, header.Height = c.height, header.Pitch = c.pitch;
        const Bytes file = MakeDbim(header, Bytes(data.begin(), data.begin() + c.dataBytes), c.dataSize);
        OwnedImage image;
        EXPECT_EQ(DecodeBytes(DecodeDbimImage, file, image.get()), -1) << c.what;
    }
    // A compressed cube map whose block count overflows every size is refused.
    BASEIMAGE hugeCube{};
    SetArgb8ColorFormat(&hugeCube.ColorFormat);
    hugeCube.ColorFormat.Kind = ColorKindDxt1;
    // Each side rounds up to 2^29 blocks, so one face has 2^58. At 8 bytes a block, six faces need
    // 48 * 2^58 bytes, more than a signed 64-bit integer holds.
    hugeCube.Width = hugeCube.Height = 0x7FFFFFFF;
    hugeCube.ImageCount = 6;
    OwnedImage huge;
    EXPECT_EQ(DecodeBytes(DecodeDbimImage, MakeDbim(hugeCube, data, 24), huge.get()), -1);
    // Shifts that would move a channel out of a 32-bit value are refused.
    BASEIMAGE badShift = source.image;
    // The size, pitch and masks stay valid, so the shift alone must cause the refusal.
    badShift.ColorFormat.RedShift = 40;
    OwnedImage image;
    EXPECT_EQ(DecodeBytes(DecodeDbimImage, MakeDbim(badShift, data, 24), image.get()), -1);
}

// The largest read a decoder asked of its stream.
std::size_t g_LargestRead = 0;
// Notes the size before passing the call on, so a request counts in full even when the stream can
// supply only part of it. The result is kept in a global because the data pointer must remain the
// memory stream.
std::size_t RecordingRead(void* buffer, std::size_t itemSize, std::size_t count, void* data) {
    g_LargestRead = std::max(g_LargestRead, itemSize * count);
    return MemoryStreamRead(buffer, itemSize, count, data);
}

// A file of a few bytes whose header declares far more data than follows is refused before the
// data's block is allocated: the decoder never reads more than the file holds.
TEST(VaImageRaw, DbimDataSizeBeyondTheFileIsRefusedBeforeItsBlock) {
    BASEIMAGE header{};
    SetArgb8ColorFormat(&header.ColorFormat);
    // A row needs 0x100FF * 4 bytes, well within this pitch, and with one row pitch x height is
    // 0x3B000000. Both declared sizes below are at least that, so the header agrees with itself
    // and only the file's real length can expose it.
    header.Width = 0x100FF, header.Height = 1, header.Pitch = 0x3B000000;
    for (const std::uint32_t dataSize : {0x4E000000u, 0x3B000010u}) {
        const Bytes file = MakeDbim(header, Bytes(16, 0x44), dataSize);
        MEMORY_STREAM* memory = CreateMemoryStream(file.data(), static_cast<std::uint32_t>(file.size()));
        // The usual memory stream callbacks with only the read replaced; they work because the
        // stream's data is still the MEMORY_STREAM.
        DATA_STREAM stream{{MemoryStreamTell, MemoryStreamSeek, RecordingRead, MemoryStreamEof,
                            MemoryStreamIdleCheck, MemoryStreamClose},
                           memory};
        // Reset for each file, or the maximum from the previous one would carry over.
        g_LargestRead = 0;
        OwnedImage image;
        EXPECT_EQ(DecodeDbimImage(&stream, image.get(), 0), -1) << dataSize;
        // The result alone would not tell an early refusal from a failed huge read; the largest
        // request does.
        EXPECT_LE(g_LargestRead, file.size()) << dataSize;
        // The test created the memory stream and closes it itself once the decoder has returned.
        MemoryStreamClose(memory);
    }
}

TEST(VaImageRaw, DamagedFilesAreRefusedCleanly) {
    const Bytes bgra8 = MakeBgra(0x08080808, 2, 2, Bytes(16, 0x44));
    ExpectTruncationsHandled(DecodeRawBgraImage, bgra8, bgra8.size());
    ExpectFlippedBytesHandled(DecodeRawBgraImage, bgra8);
    // Two pixels of 8 bytes fill the same 16 data bytes as the four 4-byte pixels above, so both
    // channel widths start from a complete file.
    const Bytes bgra16 = MakeBgra(0x10101010, 2, 1, Bytes(16, 0x44));
    ExpectTruncationsHandled(DecodeRawBgraImage, bgra16, bgra16.size());
    ExpectFlippedBytesHandled(DecodeRawBgraImage, bgra16);

    OwnedImage xrgb;
    ASSERT_EQ(AllocXrgb8BaseImage(3, 2, xrgb.get()), 0);
    const Bytes dbim = MakeDbim(xrgb.image, Bytes(24, 0x55), 24);
    ExpectTruncationsHandled(DecodeDbimImage, dbim, dbim.size());
    ExpectFlippedBytesHandled(DecodeDbimImage, dbim);

    // A paletted file also carries the highest index and the colour table, so damage can fall on
    // fields that the XRGB file does not have.
    OwnedImage palette;
    ASSERT_EQ(AllocPal8BaseImage(4, 2, palette.get(), 0), 0);
    const Bytes dbimPalette = MakeDbim(palette.image, Bytes(8, 0x66), 8);
    ExpectTruncationsHandled(DecodeDbimImage, dbimPalette, dbimPalette.size());
    ExpectFlippedBytesHandled(DecodeDbimImage, dbimPalette);
}

} // namespace
