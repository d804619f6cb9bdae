// The two raw image files at the end of the decoder chain: "BGRA" (32- or
// 64-bit BGRA pixels behind a 16-byte header) and "DBIM" (a BASEIMAGE almost
// as it lies in memory: size, pitch, counts, the head of its format, the
// palette and the raw pixel data).
#include "VaImageFiles.h"
#include "VaImagePixel.h"
#include "VaMemory.h"

#include <climits>
#include <cstring>

namespace VaVor {

namespace {

using PixelIo::Load16;
using PixelIo::Load32;

// Decodes two raw formats from a stream into a BASEIMAGE. Both decoders check the signature, then
// the sizes, then that the stream really holds the pixel data, and only then allocate. A
// header-only call stops before that stream check and leaves Pixels null. The pixel block belongs
// to a local OwnedBytes until the last step hands it to the image, so every early return frees it.
constexpr std::uint32_t BgraChannels8 = 0x08080808u;
constexpr std::uint32_t BgraChannels16 = 0x10101010u;
constexpr int DbimMaxMipCount = 32;

using ImageFileIo::OwnedBytes;

// Builds the value from little-endian bytes whatever the host's order; a short read leaves *value
// unchanged.
bool ReadU32(DATA_STREAM* stream, std::uint32_t* value) {
    std::uint8_t b[4];
    if (!ImageFileIo::ReadExactly(stream, b, 4)) return false;
    *value = Load32(b);
    return true;
}

bool ReadI32(DATA_STREAM* stream, std::int32_t* value) {
    std::uint32_t v;
    // The same 32 bits are taken as signed, so 0xFFFFFFFF becomes -1, which the header checks can
    // then refuse as negative.
    if (!ReadU32(stream, &v)) return false;
    *value = static_cast<std::int32_t>(v);
    return true;
}

// A channel placed inside 32 bits.
bool ChannelFits(std::uint8_t shift, std::uint8_t width) {
    // The sum is done in int and cannot wrap: shift 24 with width 8 just fits, shift 25 with width
    // 8 does not.
    return shift < 32 && width <= 32 && shift + width <= 32;
}

// The format of a "DBIM" file describes pixels the converters can walk.
bool DbimFormatIsSound(const COLORFORMAT& f) {
    if (f.Kind > ColorKindBc7Srgb) return false;
    // The remaining rules concern plain pixels only; for the other kinds the channel and mask
    // fields are not looked at.
    if (f.Kind != ColorKindPlain) return true;
    if (f.ChannelCount != 0 && f.ChannelBits != 0) {
        if (f.ChannelCount > 4 || (f.ChannelBits != 8 && f.ChannelBits != 16 && f.ChannelBits != 32))
            return false;
        // The stored pixel size must agree with the channels, for example 4 channels of 16 bits
        // with 8 bytes.
        return f.BytesPerPixel == f.ChannelCount * f.ChannelBits / 8;
    }
    if (f.BytesPerPixel < 1 || f.BytesPerPixel > 4 || f.ColorBitDepth > 32) return false;
    return ChannelFits(f.RedShift, f.RedWidth) && ChannelFits(f.GreenShift, f.GreenWidth) &&
           ChannelFits(f.BlueShift, f.BlueWidth) && ChannelFits(f.AlphaShift, f.AlphaWidth) &&
           ChannelFits(f.UnusedShift, f.UnusedWidth) && f.MaxPaletteIndex >= 0 && f.MaxPaletteIndex <= 255;
}

} // namespace

int DecodeRawBgraImage(DATA_STREAM* stream, BASEIMAGE* image, int headerOnly) {
    std::uint8_t h[16];
    // Reads from the current position. A failure up to the size checks leaves the image untouched;
    // later ones leave the sizes filled in with Pixels null.
    if (!ImageFileIo::ReadExactly(stream, h, sizeof h) || std::memcmp(h, "BGRA", 4) != 0) return -1;
    const std::uint32_t channels = Load32(h + 4);
    if (channels != BgraChannels8 && channels != BgraChannels16) return -1;
    const std::uint32_t width = Load32(h + 8), height = Load32(h + 12);
    // The width limit keeps width * 8, the row size with 16-bit channels, within an int.
    if (width == 0 || height == 0 || width > INT_MAX / 8 || height > INT_MAX) return -1;
    if (!DecodedImageSizeAllowed(width, height)) return -1;
    // The decoded image has 4 bytes per pixel for both channel sizes, so this is the output size,
    // not always the file's.
    const long long pixelBytes = static_cast<long long>(width) * height * 4;
    if (pixelBytes > INT_MAX) return -1;

    SetArgb8ColorFormat(&image->ColorFormat);
    image->Width = static_cast<int>(width);
    image->Height = static_cast<int>(height);
    image->Pitch = static_cast<int>(width * 4);
    image->Pixels = nullptr;
    image->MipCount = 0;
    image->ImageCount = 0;
    if (headerOnly) return 0;

    // Every pixel must be in the file before anything is allocated.
    const std::int64_t here = stream->Table.Tell(stream->Data);
    // StreamLength leaves the stream at its start, so the position behind the header is saved
    // before and restored after it. 16-bit channels need twice the output size: 10 x 10 pixels
    // decode to 400 bytes but take 800 in the file.
    const std::int64_t size = ImageFileIo::StreamLength(stream);
    if (here < 0 || size < 0 || stream->Table.Seek(stream->Data, here, SeekFromStart) != 0 ||
        !CodedDataCanFill(size - here, pixelBytes * (channels == BgraChannels16 ? 2 : 1), 1))
        return -1;
    OwnedBytes pixels;
    if (!pixels.Alloc(pixelBytes)) return -1;
    if (channels == BgraChannels8) {
        if (!ImageFileIo::ReadExactly(stream, pixels.p, static_cast<std::size_t>(pixelBytes))) return -1;
    } else {
        // 16-bit channels keep their high bytes.
        OwnedBytes row;
        // One source row is held at a time, so the wide data is never in memory as a whole.
        if (!row.Alloc(static_cast<long long>(width) * 8)) return -1;
        for (std::uint32_t y = 0; y < height; ++y) {
            if (!ImageFileIo::ReadExactly(stream, row.p, static_cast<std::size_t>(width) * 8)) return -1;
            std::uint8_t* out = pixels.p + static_cast<long long>(y) * width * 4;
            // Source pixels are 8 bytes apart and output pixels 4. A sample of 0xABCD is stored as
            // CD AB and yields 0xAB.
            for (std::uint32_t x = 0; x < width; ++x)
                for (int c = 0; c < 4; ++c)
                    out[4 * x + c] = static_cast<std::uint8_t>(Load16(row.p + 8 * x + 2 * c) >> 8);
        }
    }
    image->Pixels = pixels.Release();
    return 0;
}

int DecodeDbimImage(DATA_STREAM* stream, BASEIMAGE* image, int headerOnly) {
    std::uint8_t magic[4];
    if (!ImageFileIo::ReadExactly(stream, magic, 4) || std::memcmp(magic, "DBIM", 4) != 0) return -1;
    // Done only after the signature matched, so a file of another kind leaves the image as it was.
    // Fields the file does not carry then read as 0.
    std::memset(image, 0, sizeof *image);

    std::uint32_t dataOffset = 0;
    std::uint8_t sizeBytes[8];
    std::uint8_t head[5];
    // The fields lie in the file in this order and || evaluates from left to right, so reordering
    // the calls would assign the wrong values.
    if (!ReadI32(stream, &image->Width) || !ReadI32(stream, &image->Height) ||
        !ReadI32(stream, &image->Pitch) || !ReadI32(stream, &image->MipCount) ||
        !ReadI32(stream, &image->ImageCount) || !ReadU32(stream, &dataOffset) ||
        !ImageFileIo::ReadExactly(stream, sizeBytes, 8) || !ImageFileIo::ReadExactly(stream, head, 5))
        return -1;
    const std::uint32_t dataSize = Load32(sizeBytes); // the low 32 bits
    COLORFORMAT& f = image->ColorFormat;
    f.Kind = head[0];
    f.ChannelCount = head[1];
    f.ChannelBits = head[2];
    f.FloatFlag = head[3];
    f.BytesPerPixel = head[4];

    // Only a plain format without a channel description is followed by this block: 11 single bytes
    // and five 4-byte masks, 31 in all.
    if (f.Kind == ColorKindPlain && (f.ChannelCount == 0 || f.ChannelBits == 0)) {
        std::uint8_t mask[31];
        if (!ImageFileIo::ReadExactly(stream, mask, sizeof mask)) return -1;
        f.ColorBitDepth = mask[0];
        f.UnusedShift = mask[1];
        f.UnusedWidth = mask[2];
        f.RedWidth = mask[3];
        f.GreenWidth = mask[4];
        f.BlueWidth = mask[5];
        f.AlphaWidth = mask[6];
        f.RedShift = mask[7];
        f.GreenShift = mask[8];
        f.BlueShift = mask[9];
        f.AlphaShift = mask[10];
        f.RedMask = Load32(mask + 11);
        f.GreenMask = Load32(mask + 15);
        f.BlueMask = Load32(mask + 19);
        f.AlphaMask = Load32(mask + 23);
        f.UnusedMask = Load32(mask + 27);
        // Depths up to 8 carry a palette of 2^depth entries: depth 4 reads 16 entries or 64 bytes,
        // and depth 8 exactly fills the 1024-byte buffer. MaxPaletteIndex is taken as read and
        // checked later by DbimFormatIsSound.
        if (f.ColorBitDepth <= 8) {
            if (!ReadI32(stream, &f.MaxPaletteIndex)) return -1;
            const std::size_t entries = std::size_t{1} << f.ColorBitDepth;
            std::uint8_t palette[256 * 4];
            if (!ImageFileIo::ReadExactly(stream, palette, entries * 4)) return -1;
            for (std::size_t i = 0; i < entries; ++i)
                f.Palette[i] =
                    PALETTEENTRY{palette[4 * i], palette[4 * i + 1], palette[4 * i + 2], palette[4 * i + 3]};
        }
    }

    // The header's sizes must describe pixels that fit the data it carries.
    if (image->Width <= 0 || image->Height <= 0 || image->Pitch < 0 || image->MipCount < 0 ||
        image->MipCount > DbimMaxMipCount || (image->ImageCount != 0 && image->ImageCount != 6) ||
        !DbimFormatIsSound(f))
        return -1;
    // Must come before ComputeBaseImageByteSize, whose result is only an int.
    if (!ImageFileIo::SizesFitImageModel(image->Width, image->Height, image->Pitch) ||
        !DecodedImageSizeAllowed(image->Width, image->Height))
        return -1;
    // A smaller pitch would make rows overlap; 100 pixels of 3 bytes need at least 300.
    if (f.Kind == ColorKindPlain && image->Pitch < static_cast<long long>(image->Width) * f.BytesPerPixel)
        return -1;
    const int needed = ComputeBaseImageByteSize(image);
    // Testing needed for 0 or less first makes the unsigned cast valid. The file may declare more
    // data than needed, but not less.
    if (needed <= 0 || dataSize < static_cast<std::uint32_t>(needed) || dataSize > INT_MAX) return -1;
    if (headerOnly) return 0;

    // The data must be in the file before its block is allocated: a few bytes declaring a data
    // size of a gigabyte are refused without one.
    const std::int64_t fileSize = ImageFileIo::StreamLength(stream);
    // dataOffset counts from the start of the stream. Comparing it first keeps the difference from
    // going negative: with 1000 bytes and offset 200, a data size of 900 is refused because only
    // 800 remain.
    if (fileSize < 0 || dataOffset > fileSize || fileSize - dataOffset < dataSize) return -1;
    if (stream->Table.Seek(stream->Data, dataOffset, SeekFromStart) != 0 ||
        stream->Table.Tell(stream->Data) != static_cast<std::int64_t>(dataOffset))
        return -1;
    OwnedBytes pixels;
    // Reads the whole declared size, including any bytes beyond what the image needs.
    if (!pixels.Alloc(dataSize) || !ImageFileIo::ReadExactly(stream, pixels.p, dataSize)) return -1;
    // Without the release the destructor would free the block the image now points to.
    image->Pixels = pixels.Release();
    return 0;
}

} // namespace VaVor
