// Windows bitmap files: the BMP decoder of the decoder chain (uncompressed 1-,
// 4-, 8-, 16-, 24- and 32-bit rows, bit fields, RLE8 and RLE4) and the BMP
// writer of the image save formats.
#include "VaBase.h"
#include "VaImageFiles.h"
#include "VaImagePixel.h"
#include "VaLog.h"
#include "VaMemory.h"

#include <climits>
#include <cstring>

namespace VaVor {

namespace {

using PixelIo::Load16;
using PixelIo::Load32;
using PixelIo::Store16;
using PixelIo::Store32;

constexpr int FileHeaderBytes = 14;
constexpr int InfoHeaderBytes = 40;
// The compression codes of the BMP format that the decoder tells apart. The writer never stores
// one: its zeroed header already reads as BiRgb.
constexpr std::uint32_t BiRgb = 0, BiRle8 = 1, BiRle4 = 2, BiBitfields = 3;

using ImageFileIo::OwnedBytes;

// The header values in checked form, shared by the decoding steps below. DecodeBmpImage refuses a
// file unless width and height are above zero and bits lies in 1 to 32, so the helpers do not test
// for these again. The masks are red, green, blue and mean something only with BiBitfields; for
// other files they hold whatever bytes follow the header.
struct BmpInfo {
    std::int32_t width;
    std::int32_t height; // absolute
    bool topDown;
    int bits;
    std::uint32_t compression;
    std::uint32_t masks[3];
};

// How the rows get from the file to the image. The layout also decides the output pitch: the
// Palette1, Palette4 and RLE layouts grow to one byte per pixel, Palette8 and Direct keep the
// file's own stride, and Platform writes 24-bit rows.
enum class BmpLayout { Palette1, Palette4, Palette8, Rle8, Rle4, Direct, Platform };

// Which decoding a header leads to, and the format of the result.
BmpLayout ChooseLayout(const BmpInfo& info, COLORFORMAT* format) {
    const std::uint32_t r = info.masks[0], g = info.masks[1], b = info.masks[2];
    // The format set here is that of the decoded pixels, not of the file: 1-bit, 4-bit and RLE
    // files all end as 8-bit indices, hence the shared palette format.
    switch (info.compression) {
    case BiRle8:
        SetPaletteColorFormat(format);
        return BmpLayout::Rle8;
    case BiRle4:
        SetPaletteColorFormat(format);
        return BmpLayout::Rle4;
    case BiRgb:
        switch (info.bits) {
        case 1:
            SetPaletteColorFormat(format);
            return BmpLayout::Palette1;
        case 4:
            SetPaletteColorFormat(format);
            return BmpLayout::Palette4;
        case 8:
            SetPaletteColorFormat(format);
            return BmpLayout::Palette8;
        case 16:
            // Without masks, a 16-bit file has five bits per channel and an unused top bit.
            SetX1R5G5B5ColorFormat(format);
            return BmpLayout::Direct;
        case 24:
            SetRgb888ColorFormat(format);
            return BmpLayout::Direct;
        case 32:
            // The fourth byte of each pixel is kept as alpha, unlike the bit-field case with the
            // same colour masks, which becomes X8R8G8B8.
            SetArgb8ColorFormat(format);
            return BmpLayout::Direct;
        default:
            break;
        }
        break;
    case BiBitfields:
        // A known layout is kept only when its pixel size is the file's.
        if (info.bits == 32 && r == 0xFF000000u && g == 0xFF0000u && b == 0xFF00u) {
            // The colours sit in the upper three bytes and the lowest byte is unused, so the
            // format has to be built from the masks. The rows can then still be taken over as they
            // are.
            BuildColorFormatFromMasks(format, 32, r, g, b, 0, 0, 0, 0);
            return BmpLayout::Direct;
        }
        if (info.bits == 32 && r == 0xFF0000u && g == 0xFF00u && b == 0xFFu) {
            SetXrgb8ColorFormat(format);
            return BmpLayout::Direct;
        }
        if (info.bits == 16 && r == 0xF800u && g == 0x07E0u && b == 0x001Fu) {
            SetR5G6B5ColorFormat(format);
            return BmpLayout::Direct;
        }
        if (info.bits == 16 && r == 0x7C00u && g == 0x03E0u && b == 0x001Fu) {
            SetX1R5G5B5ColorFormat(format);
            return BmpLayout::Direct;
        }
        break;
    default:
        break;
    }
    // Whatever reaches this point gets R8G8B8 as its result format. That covers combinations that
    // cannot be drawn at all, so the caller has to ask CanConvertThroughPlatform before it relies
    // on the Platform layout.
    SetRgb888ColorFormat(format);
    return BmpLayout::Platform;
}

// Bytes of a file row, rounded up first to whole bytes and then to a multiple of four. For 24 bits
// and width 5, 120 bits are 15 bytes and the stride is 16; for 1 bit and width 10, 2 bytes become
// 4. The long long arithmetic lets the caller compare the result with INT_MAX before narrowing it.
long long RowStride(int bits, long long width) {
    const long long rowBits = static_cast<long long>(bits) * width;
    return (rowBits / 8 + (rowBits % 8 != 0 ? 1 : 0) + 3) / 4 * 4;
}

// The output row of file row `line` (0 = first row in the file).
inline long long OutputRow(const BmpInfo& info, long long line) {
    // Files normally store the bottom row first: with height 4, file row 0 goes to output row 3.
    // The decoded image is top to bottom either way.
    return info.topDown ? line : info.height - 1 - line;
}

// Decodes RLE8 or RLE4 data into a zeroed index buffer. Runs, literals and
// deltas that pass the end of a row or of the image are clipped. Returns false
// when the data ends before the end-of-bitmap code while rows are still left.
bool DecodeRle(const BmpInfo& info, bool rle4, const std::uint8_t* data, std::size_t size, std::uint8_t* out,
               long long pitch) {
    long long x = 0, line = 0;
    const long long width = info.width, height = info.height;
    std::size_t at = 0;
    // The position advances even when the pixel is clipped, so a literal that passes the right
    // edge still consumes its data and the next codes are read from the right place.
    auto put = [&](std::uint8_t index) {
        if (x < width && line < height) out[OutputRow(info, line) * pitch + x] = index;
        ++x;
    };
    for (;;) {
        // Tested before more data is asked for, so a file that fills its rows but lacks the
        // end-of-bitmap code still succeeds. It also catches a delta that jumped below the last
        // row before anything is written there.
        if (line >= height) return true;
        if (at + 2 > size) return false;
        const std::uint8_t count = data[at], value = data[at + 1];
        at += 2;
        if (count > 0) {
            // An RLE4 run alternates two indices, high half first: count 5 with value 0x12 gives
            // 1, 2, 1, 2, 1. The loop may stop at the row's end because a run has no further data
            // to consume.
            for (int i = 0; i < count && x < width; ++i)
                put(rle4 ? static_cast<std::uint8_t>((i & 1) ? value & 0x0F : value >> 4) : value);
            continue;
        }
        // A zero count introduces an escape: 0 ends the row, 1 ends the bitmap, 2 is a delta, and
        // 3 or more is the number of literal pixels that follow. Reaching the right edge does not
        // start a new row; only the end-of-row code or a delta does.
        if (value == 0) {
            x = 0;
            ++line;
        } else if (value == 1) {
            return true;
        } else if (value == 2) {
            if (at + 2 > size) return false;
            // A delta moves right and down from the current position, in file order. The pixels it
            // skips keep index 0 from the zeroed buffer.
            x += data[at];
            line += data[at + 1];
            at += 2;
        } else {
            // Literals are padded to an even number of bytes. Five RLE4 pixels take (5 + 1) / 2 =
            // 3 bytes and occupy 4; five RLE8 pixels take 5 and occupy 6.
            const std::size_t bytes = rle4 ? (value + 1u) / 2u : value;
            const std::size_t padded = bytes + (bytes & 1u);
            if (at + bytes > size) return false;
            for (int i = 0; i < value; ++i) {
                const std::uint8_t byte = data[at + (rle4 ? i / 2 : i)];
                put(rle4 ? static_cast<std::uint8_t>((i & 1) ? byte & 0x0F : byte >> 4) : byte);
            }
            // Only the literal bytes themselves must be present. When just the padding byte is cut
            // off, the position stops at the end of the data instead of passing it.
            at = at + padded <= size ? at + padded : size;
        }
    }
}

// Scales a channel of `width` bits to 8 bits, as the writer does.
inline std::uint8_t ChannelTo8(std::uint32_t value, int width) {
    // Narrow channels are shifted up without repeating their bits, so a full 5-bit channel gives
    // 31 << 3 = 248, not 255. Wide ones lose their low bits: 1023 in 10 bits gives 255. A channel
    // with an empty mask gives 0.
    if (width <= 0) return 0;
    return width >= 8 ? static_cast<std::uint8_t>(value >> (width - 8))
                      : static_cast<std::uint8_t>(value << (8 - width));
}

// The files the platform conversion below can draw.
bool CanConvertThroughPlatform(const BmpInfo& info) {
    return info.compression == BiBitfields && (info.bits == 16 || info.bits == 32);
}

// The conversion the platform's bitmap drawing does for the files this module
// does not describe directly: 16- and 32-bit rows with any bit-field masks are
// drawn into a top-down R8G8B8 buffer. Other combinations have no drawing here.
bool ConvertThroughPlatform(const BmpInfo& info, const std::uint8_t* data, long long stride,
                            std::uint8_t* out, long long pitch) {
    if (!CanConvertThroughPlatform(info)) return false;
    const int bytes = info.bits / 8;
    // Mask bits above the pixel size are ignored, so a 16-bit file with stray high mask bits is
    // measured and read by its low 16 bits only.
    const std::uint32_t depthMask = info.bits == 32 ? 0xFFFFFFFFu : 0xFFFFu;
    std::uint8_t shifts[3], widths[3];
    for (int c = 0; c < 3; ++c) {
        COLORFORMAT measure{};
        // Each mask is measured on its own, in the red place of a scratch format, to get its shift
        // and width. A mask of 0x3FF00000 gives shift 20 and width 10, and ChannelTo8 then keeps
        // the top eight of those bits.
        BuildColorFormatFromMasks(&measure, 32, info.masks[c] & depthMask, 0, 0, 0, 0, 0, 0);
        shifts[c] = measure.RedShift;
        widths[c] = measure.RedWidth;
    }
    for (long long line = 0; line < info.height; ++line) {
        const std::uint8_t* src = data + line * stride;
        std::uint8_t* dst = out + OutputRow(info, line) * pitch;
        for (long long x = 0; x < info.width; ++x, src += bytes, dst += 3) {
            const std::uint32_t v = bytes == 4 ? Load32(src) : Load16(src);
            std::uint8_t c8[3];
            for (int c = 0; c < 3; ++c)
                c8[c] = ChannelTo8((v & info.masks[c] & depthMask) >> shifts[c], widths[c]);
            // The masks run red, green, blue while R8G8B8 stores blue in the lowest byte, so the
            // order is reversed.
            dst[0] = c8[2];
            dst[1] = c8[1];
            dst[2] = c8[0];
        }
    }
    return true;
}

} // namespace

// Checks the header, chooses a layout, then reads everything from the pixel offset on and decodes
// it into one new buffer. Returns 0, or -1 on refusal. Until the header is accepted the image is
// not touched; after that its Pixels stay null and its Pitch 0 until decoding has succeeded, so a
// failed call leaves no pixels to free. With headerOnly the format, size and palette are filled in
// and no pixel data is read.
int DecodeBmpImage(DATA_STREAM* stream, BASEIMAGE* image, int headerOnly) {
    using ImageFileIo::ReadBytes;
    using ImageFileIo::ReadExactly;
    const std::int64_t fileSize = ImageFileIo::StreamLength(stream);
    if (fileSize < FileHeaderBytes + InfoHeaderBytes) return -1;

    std::uint8_t fileHeader[FileHeaderBytes];
    if (!ReadExactly(stream, fileHeader, sizeof fileHeader) || fileHeader[0] != 'B' || fileHeader[1] != 'M')
        return -1;
    const std::uint32_t dataOffset = Load32(fileHeader + 10);

    // The 40-byte header and the first three values after it (the masks of a
    // bit-field file sit at 54, 58 and 62 whatever the header size).
    std::uint8_t header[InfoHeaderBytes + 12] = {};
    // Fewer than 52 bytes are accepted as long as the 40-byte header is there: a 1 x 1 24-bit file
    // has only 58 bytes, which leaves 44 at this point. Masks that were not read stay zero.
    if (ReadBytes(stream, header, sizeof header) < InfoHeaderBytes) return -1;
    const std::uint32_t headerSize = Load32(header);
    BmpInfo info{};
    info.width = static_cast<std::int32_t>(Load32(header + 4));
    const auto rawHeight = static_cast<std::int32_t>(Load32(header + 8));
    info.bits = static_cast<int>(Load16(header + 14));
    info.compression = Load32(header + 16);
    for (int c = 0; c < 3; ++c) info.masks[c] = Load32(header + 40 + 4 * c);
    // INT_MIN is refused because its negation two lines below would overflow. A negative height is
    // otherwise valid and marks a top-down file.
    if (info.width <= 0 || rawHeight == 0 || rawHeight == INT_MIN || info.bits == 0 || info.bits > 32)
        return -1;
    info.topDown = rawHeight < 0;
    info.height = rawHeight < 0 ? -rawHeight : rawHeight;
    if (!DecodedImageSizeAllowed(info.width, info.height)) return -1;

    // The palette follows the header; its size is given by the bit depth.
    PALETTEENTRY filePalette[256] = {};
    if (info.bits <= 8) {
        // A longer header pushes the palette back by its own size. Sizes outside 41 to 1024 fall
        // back to 40, which puts the palette at byte 54.
        const std::int64_t paletteAt = FileHeaderBytes + (headerSize > InfoHeaderBytes && headerSize <= 1024
                                                              ? static_cast<std::int64_t>(headerSize)
                                                              : InfoHeaderBytes);
        std::uint8_t raw[256 * 4] = {};
        // The header read has already run past byte 54, into the palette of a file with a 40-byte
        // header, so the stream has to be moved back.
        if (stream->Table.Seek(stream->Data, paletteAt, SeekFromStart) != 0) return -1;
        // A short palette (fewer colours used than the depth allows) is kept
        // with its missing entries black.
        if (ReadBytes(stream, raw, (std::size_t{1} << info.bits) * 4) == 0) return -1;
        // The fourth byte of a file entry is dropped and alpha set to 0.
        for (int i = 0; i < 256; ++i)
            filePalette[i] = PALETTEENTRY{raw[4 * i], raw[4 * i + 1], raw[4 * i + 2], 0};
    }

    COLORFORMAT format{};
    const BmpLayout layout = ChooseLayout(info, &format);
    // Compressions and depths nothing here can draw (embedded JPEG or PNG, 2-bit rows) are refused.
    if (layout == BmpLayout::Platform && !CanConvertThroughPlatform(info)) return -1;
    const long long stride = RowStride(info.bits, info.width);
    const bool indexed = layout == BmpLayout::Palette1 || layout == BmpLayout::Palette4 ||
                         layout == BmpLayout::Rle8 || layout == BmpLayout::Rle4;
    // Unpacked indices take a byte each, rounded up to four: width 10 gives a pitch of 12.
    const long long outPitch = indexed ? (static_cast<long long>(info.width) + 3) / 4 * 4
                               : layout == BmpLayout::Platform ? RowStride(24, info.width)
                                                               : stride;
    // The pitch and the buffer sizes must fit an int. Checking the two factors first keeps the
    // products on the next line well inside a long long.
    if (outPitch > INT_MAX || stride > INT_MAX) return -1;
    if (outPitch * info.height > INT_MAX || stride * info.height > INT_MAX) return -1;

    // Done before the headerOnly return, so that a header query also delivers the palette.
    if (indexed || layout == BmpLayout::Palette8) {
        std::memcpy(format.Palette, filePalette, sizeof format.Palette);
        if (layout == BmpLayout::Palette1 || layout == BmpLayout::Palette4) format.MaxPaletteIndex = 15;
    }
    image->ColorFormat = format;
    image->Width = info.width;
    image->Height = info.height;
    image->Pixels = nullptr;
    image->MipCount = 0;
    image->ImageCount = 0;
    if (headerOnly) {
        // A Platform file reports pitch 0 here; its real pitch is set only when the pixels are
        // decoded.
        image->Pitch = layout == BmpLayout::Platform ? 0 : static_cast<int>(outPitch);
        return 0;
    }
    image->Pitch = 0;

    // Everything from the pixel data to the end of the file.
    if (dataOffset >= fileSize) return -1;
    const long long dataSize = fileSize - dataOffset;
    // Uncompressed rows must all be present (the last one without its padding); checked before
    // anything is read or allocated.
    const long long usedRowBytes = (static_cast<long long>(info.bits) * info.width + 7) / 8;
    // For 24 bits, width 5 and height 2, the stride is 16 and 15 bytes of a row are used, so 16 +
    // 15 = 31 bytes are enough. RLE data has no fixed row size and is exempt; DecodeRle finds out
    // for itself when it ends too early.
    const bool rowsComplete = dataSize >= stride * (info.height - 1) + usedRowBytes;
    if (!rowsComplete && layout != BmpLayout::Rle8 && layout != BmpLayout::Rle4) return -1;
    if (stream->Table.Seek(stream->Data, dataOffset, SeekFromStart) != 0) return -1;
    OwnedBytes data;
    data.Alloc(dataSize, false);
    if (data.p == nullptr) return -1;
    if (!ReadExactly(stream, data.p, static_cast<std::size_t>(dataSize))) return -1;

    OwnedBytes out;
    switch (layout) {
    case BmpLayout::Rle8:
    case BmpLayout::Rle4:
        // DecodeRle depends on the zeroed buffer: skipped pixels and rows after an early
        // end-of-bitmap code are never written and must read as index 0.
        out.Alloc(outPitch * info.height, true);
        if (out.p == nullptr) return -1;
        if (!DecodeRle(info, layout == BmpLayout::Rle4, data.p, static_cast<std::size_t>(dataSize), out.p,
                       outPitch))
            return -1;
        break;
    case BmpLayout::Palette1:
    case BmpLayout::Palette4: {
        if (!rowsComplete) return -1;
        out.Alloc(outPitch * info.height, true);
        if (out.p == nullptr) return -1;
        const bool one = layout == BmpLayout::Palette1;
        for (long long line = 0; line < info.height; ++line) {
            const std::uint8_t* src = data.p + line * stride;
            std::uint8_t* dst = out.p + OutputRow(info, line) * outPitch;
            // The leftmost pixel is in the highest bits. For 1-bit rows, x = 10 is in byte 1 at
            // shift 7 - 2 = 5; for 4-bit rows, even x takes the high half of the byte and odd x
            // the low half.
            for (long long x = 0; x < info.width; ++x)
                dst[x] = one ? static_cast<std::uint8_t>((src[x >> 3] >> (7 - (x & 7))) & 1)
                             : static_cast<std::uint8_t>((x & 1) ? src[x >> 1] & 0x0F : src[x >> 1] >> 4);
        }
        break;
    }
    case BmpLayout::Palette8:
    case BmpLayout::Direct:
        if (!rowsComplete) return -1;
        // Taking over the file buffer needs the last row's padding too, since the image's pitch
        // covers it. A top-down file that lacks it goes through the copy below.
        if (info.topDown && dataSize >= stride * info.height) {
            // A top-down file's rows are already in place.
            out.p = data.Release();
        } else {
            out.Alloc(stride * info.height, true);
            if (out.p == nullptr) return -1;
            for (long long line = 0; line < info.height; ++line) {
                // Only the last file row can be short. In the 31-byte example, row 1 has 31 - 16 =
                // 15 bytes left; just those are copied and the padding stays zero.
                const long long left = dataSize - line * stride;
                std::memcpy(out.p + OutputRow(info, line) * stride, data.p + line * stride,
                            static_cast<std::size_t>(left < stride ? left : stride));
            }
        }
        break;
    case BmpLayout::Platform:
        if (!rowsComplete) return -1;
        out.Alloc(outPitch * info.height, true);
        if (out.p == nullptr) {
            LogWriteUTF16(u"２４ビットカラー化したグラフィックを格納するメモリ領域の確保に失敗しました\n");
            return -1;
        }
        if (!ConvertThroughPlatform(info, data.p, stride, out.p, outPitch)) return -1;
        break;
    }
    // For Palette8 and Direct, outPitch equals the stride used above, so this one value fits each
    // layout.
    image->Pitch = static_cast<int>(outPitch);
    image->Pixels = out.Release();
    return 0;
}

// Writes an uncompressed bottom-up file: 8-bit with a full 256-entry palette for palette images,
// 24-bit for the rest, so alpha is lost. Returns 0, or -1 after logging the reason.
int SaveBaseImageAsBmp(const char16_t* path, BASEIMAGE* image) {
    if (image == nullptr || image->Pixels == nullptr || image->Width <= 0 || image->Height <= 0) {
        LogWriteUTF16(u"ＢＭＰセーブエラー：画像がありません\n");
        return -1;
    }
    // A block-compressed image is saved from an expanded copy; the caller's stays as it is.
    BASEIMAGE source = *image;
    bool expanded = false;
    if (source.ColorFormat.Kind != ColorKindPlain) {
        // The local record still points at the caller's pixels here. Passing 0 for freeOld keeps
        // those alive while the local record receives the expanded ones.
        if (ExpandCompressedBaseImage(&source, 0) != 0) {
            LogWriteUTF16(u"グラフィック保存用メモリの確保に失敗しました\n");
            return -1;
        }
        expanded = true;
    }
    // Frees the expanded pixels on every return below. When nothing was expanded, source shares
    // the caller's pixels and they must not be freed.
    struct ExpandedCopy {
        BASEIMAGE* image;
        bool owned;
        ~ExpandedCopy() {
            if (owned) MemFree(image->Pixels);
        }
    } expandedCopy{&source, expanded};

    // Taken from source, not from image, so that after an expansion it describes the pixels really
    // being read.
    const COLORFORMAT& f = source.ColorFormat;
    const long long width = source.Width, height = source.Height;
    const bool palette = f.ChannelCount == 0 && f.ColorBitDepth == 8 && f.BytesPerPixel == 1;
    const bool trueColor =
        f.ChannelCount != 0 || (f.BytesPerPixel >= 2 && f.BytesPerPixel <= 4 &&
                                (f.ColorBitDepth == 16 || f.ColorBitDepth == 24 || f.ColorBitDepth == 32));
    if (!palette && !trueColor) {
        LogWriteUTF16(u"ＢＭＰセーブエラー：非対応のピクセルフォーマットです\n");
        return -1;
    }
    const long long stride = palette ? (width + 3) / 4 * 4 : (3 * width + 3) / 4 * 4;
    const long long headerBytes = palette ? InfoHeaderBytes + 1024 : InfoHeaderBytes;
    const long long pixelBytes = stride * height;
    // The margin of 2048 covers the largest headers, 14 + 40 + 1024 = 1078 bytes, so the file size
    // stored below also fits an int.
    if (pixelBytes > INT_MAX - 2048) {
        LogWriteUTF16(u"グラフィック保存用メモリの確保に失敗しました\n");
        return -1;
    }

    OwnedBytes info;
    info.Alloc(palette ? 1068 : 44, true);
    if (info.p == nullptr) {
        LogWriteUTF16(u"BITMAPINFO構造体用メモリの確保に失敗しました\n");
        return -1;
    }
    OwnedBytes pixels;
    // Zeroed so that the padding at the end of each row is written as zeros.
    pixels.Alloc(pixelBytes, true);
    if (pixels.p == nullptr) {
        LogWriteUTF16(u"グラフィック保存用メモリの確保に失敗しました\n");
        return -1;
    }

    Store32(info.p, InfoHeaderBytes);
    Store32(info.p + 4, static_cast<std::uint32_t>(width));
    // A positive height declares the rows bottom-up, which is why both copy loops read source row
    // height - 1 - y. The two must change together.
    Store32(info.p + 8, static_cast<std::uint32_t>(height));
    Store16(info.p + 12, 1);
    Store16(info.p + 14, palette ? 8 : 24);

    const auto* src = static_cast<const std::uint8_t*>(source.Pixels);
    if (palette) {
        for (int i = 0; i < 256; ++i) {
            std::uint8_t* e = info.p + InfoHeaderBytes + 4 * i;
            e[0] = f.Palette[i].Blue;
            e[1] = f.Palette[i].Green;
            e[2] = f.Palette[i].Red;
            e[3] = 0;
        }
        for (long long y = 0; y < height; ++y)
            std::memcpy(pixels.p + y * stride, src + (height - 1 - y) * source.Pitch,
                        static_cast<std::size_t>(width));
    } else {
        // The common byte layouts are copied directly, 16-bit pixels go through their masks, and
        // everything else is read by the general pixel reader. Each case writes blue, green, red.
        const int bpp = f.BytesPerPixel;
        for (long long y = 0; y < height; ++y) {
            const long long imageRow = height - 1 - y;
            const std::uint8_t* s = src + imageRow * source.Pitch;
            std::uint8_t* d = pixels.p + y * stride;
            for (long long x = 0; x < width; ++x, d += 3) {
                const std::uint8_t* p = s + x * bpp;
                if (f.ChannelCount == 0 && bpp == 4 && f.RedMask == 0xFFu && f.GreenMask == 0xFF00u &&
                    f.BlueMask == 0xFF0000u) {
                    d[0] = p[2], d[1] = p[1], d[2] = p[0];
                } else if (f.ChannelCount == 0 && (bpp == 4 || bpp == 3) && f.RedMask == 0xFF0000u &&
                           f.GreenMask == 0xFF00u && f.BlueMask == 0xFFu) {
                    d[0] = p[0], d[1] = p[1], d[2] = p[2];
                } else if (f.ChannelCount == 0 && bpp == 2) {
                    const std::uint32_t v = Load16(p);
                    // For R5G6B5, the value 0xF800 has red 31, stored as 248, and green and blue
                    // 0.
                    d[0] = ChannelTo8((v & f.BlueMask) >> f.BlueShift, f.BlueWidth);
                    d[1] = ChannelTo8((v & f.GreenMask) >> f.GreenShift, f.GreenWidth);
                    d[2] = ChannelTo8((v & f.RedMask) >> f.RedShift, f.RedWidth);
                } else {
                    int r = 0, g = 0, b = 0, a = 0;
                    // Reads from source, since the caller's image may still be compressed. This
                    // case also serves the multi-channel formats, and the alpha it returns is not
                    // used.
                    ReadBaseImagePixelRgba255(&source, static_cast<unsigned>(x),
                                              static_cast<unsigned>(imageRow), &r, &g, &b, &a);
                    d[0] = static_cast<std::uint8_t>(b), d[1] = static_cast<std::uint8_t>(g),
                    d[2] = static_cast<std::uint8_t>(r);
                }
            }
        }
    }

    std::uint8_t fileHeader[FileHeaderBytes] = {'B', 'M'};
    // The total file size: a 5 x 2 24-bit image has rows of 16 bytes, so 14 + 40 + 32 = 86.
    Store32(fileHeader + 2, static_cast<std::uint32_t>(FileHeaderBytes + headerBytes + pixelBytes));
    // Where the pixels start: 54 for 24-bit files and 1078 with a palette.
    Store32(fileHeader + 10, static_cast<std::uint32_t>(FileHeaderBytes + headerBytes));

    // Written whole: a failed write leaves the file that stood there as it was.
    const WHOLE_FILE_RESULT written = WriteWholeFile(path, [&](const WholeFileWrite& write) {
        // Only headerBytes of the info buffer are written, four fewer than were allocated, to
        // match the offset stored above. The chain stops at the first write that fails and passes
        // that on as the result.
        return write(fileHeader, sizeof fileHeader) && write(info.p, static_cast<std::size_t>(headerBytes)) &&
               write(pixels.p, static_cast<std::size_t>(pixelBytes));
    });
    if (written == WHOLE_FILE_NOT_OPENED) {
        LogWriteUTF16(u"ＢＭＰセーブ用ファイルのオープンに失敗しました\n");
        return -1;
    }
    if (written != WHOLE_FILE_WRITTEN) {
        LogWriteUTF16(u"ＢＭＰファイルの書き込みに失敗しました\n");
        return -1;
    }
    return 0;
}

} // namespace VaVor
