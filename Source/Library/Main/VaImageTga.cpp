// Truevision TGA files: colour-mapped and true-colour images, uncompressed or
// run-length encoded, with 16-, 24- or 32-bit colours, decoded into a
// top-down, left-to-right true-colour image.
#include "VaImageFiles.h"
#include "VaImagePixel.h"
#include "VaMemory.h"

#include <climits>
#include <cstring>

namespace VaVor {

namespace {

using PixelIo::Load16;
using PixelIo::Load32;

// Offsets 0 to 17 hold the fixed header; an optional ID block, the colour map and the pixel data
// follow in that order.
constexpr int TgaHeaderBytes = 18;
constexpr int TgaFooterBytes = 26;
constexpr int TgaMaxSide = 32768;
// 17 characters and the closing zero make 18 bytes, so with the 8 bytes of offsets before it the
// signature fills the 26-byte footer exactly.
constexpr char TgaSignature[18] = "TRUEVISION-XFILE.";

using ImageFileIo::OwnedBytes;

// Expands run-length packets of `valueBytes`-byte values into `count` values.
// A packet passing the end of the image is cut; data that ends before the
// image is complete gives false.
bool ExpandTgaRuns(const std::uint8_t* data, std::size_t size, int valueBytes, std::uint8_t* out,
                   long long count) {
    // `out` must have room for count * valueBytes bytes; `done` counts values written and `at`
    // counts bytes read.
    std::size_t at = 0;
    long long done = 0;
    while (done < count) {
        if (at >= size) return false;
        // The top bit marks a repeated value and the low seven bits hold the length less one: 0x85
        // repeats one value 6 times, 0x05 is followed by 6 separate values.
        const std::uint8_t h = data[at++];
        const long long n = (h & 0x7F) + 1;
        // With count 10 and 8 values done, a packet of 4 is cut to 2, which keeps the writes
        // inside the image.
        const long long take = n < count - done ? n : count - done;
        if (h & 0x80) {
            if (at + valueBytes > size) return false;
            for (long long i = 0; i < take; ++i)
                std::memcpy(out + (done + i) * valueBytes, data + at, static_cast<std::size_t>(valueBytes));
            at += static_cast<std::size_t>(valueBytes);
        } else {
            // The input position moves by the whole packet, while only the first `take` values are
            // copied.
            const std::size_t bytes = static_cast<std::size_t>(n * valueBytes);
            if (at + bytes > size) return false;
            std::memcpy(out + done * valueBytes, data + at, static_cast<std::size_t>(take * valueBytes));
            at += bytes;
        }
        done += take;
    }
    return true;
}

} // namespace

// Works in stages: find the footer, check the header, set up the image fields, then read, expand,
// look up and reorder the pixels. A failure before the format is set leaves `image` untouched; a
// later one leaves the new header fields with null Pixels.
int DecodeTgaImage(DATA_STREAM* stream, BASEIMAGE* image, int headerOnly) {
    using ImageFileIo::ReadExactly;
    const std::int64_t fileSize = ImageFileIo::StreamLength(stream);
    if (fileSize < TgaHeaderBytes) return -1;

    // A footer counts when it carries the signature and no extension area.
    bool hasFooter = false;
    // The footer is looked for only when header and footer both fit, which takes at least 44
    // bytes. A failed seek or read just means no footer.
    if (fileSize >= TgaHeaderBytes + TgaFooterBytes &&
        stream->Table.Seek(stream->Data, fileSize - TgaFooterBytes, SeekFromStart) == 0) {
        std::uint8_t footer[TgaFooterBytes];
        if (ReadExactly(stream, footer, sizeof footer))
            hasFooter =
                std::memcmp(footer + 8, TgaSignature, sizeof TgaSignature) == 0 && Load32(footer) == 0;
    }

    // The footer probe moved the stream, so the header read has to start from the beginning again.
    if (stream->Table.Seek(stream->Data, 0, SeekFromStart) != 0) return -1;
    std::uint8_t h[TgaHeaderBytes];
    if (!ReadExactly(stream, h, sizeof h)) return -1;
    const int idLength = h[0], type = h[2];
    const int mapFirst = static_cast<int>(Load16(h + 3)), mapLength = static_cast<int>(Load16(h + 5));
    const int mapEntryBits = h[7];
    const int width = static_cast<int>(Load16(h + 12)), height = static_cast<int>(Load16(h + 14));
    const int pixelBits = h[16], descriptor = h[17];
    const bool mapped = type == 1 || type == 9;
    const bool rle = type == 9 || type == 10;
    if (type != 1 && type != 2 && type != 9 && type != 10) return -1;
    // Images with a non-zero x or y origin are refused.
    if (Load16(h + 8) != 0 || Load16(h + 10) != 0) return -1;
    if (width == 0 || height == 0 || width > TgaMaxSide || height > TgaMaxSide) return -1;
    if (!DecodedImageSizeAllowed(width, height)) return -1;
    // The output format follows the map entries for a colour-mapped image, since its pixels are
    // only indices.
    const int colorBits = mapped ? mapEntryBits : pixelBits;
    if (colorBits != 16 && colorBits != 24 && colorBits != 32) return -1;
    const int bpp = colorBits / 8;

    if (colorBits == 16)
        SetX1R5G5B5ColorFormat(&image->ColorFormat);
    else if (colorBits == 24)
        SetRgb888ColorFormat(&image->ColorFormat);
    else
        SetArgb8ColorFormat(&image->ColorFormat);
    image->Width = width;
    image->Height = height;
    image->Pitch = width * bpp;
    // Cleared before any pixel work, so header-only calls and later failures give the caller no
    // stale pointer.
    image->Pixels = nullptr;
    image->MipCount = 0;
    image->ImageCount = 0;
    if (headerOnly) return 0;

    // The ID block has a variable length of 0 to 255 bytes and is skipped here; the stream then
    // stands at the colour map, or at the pixels when there is none.
    if (stream->Table.Seek(stream->Data, TgaHeaderBytes + idLength, SeekFromStart) != 0) return -1;
    const long long pixelCount = static_cast<long long>(width) * height;
    // The data after the header must be able to fill the image: raw values all present, or run
    // packets of one byte and one value for at most 128 pixels each.
    const int storedBytes = mapped ? 1 : bpp;
    const long long colourMapBytes = mapped ? static_cast<long long>(mapLength) * bpp : 0;
    const long long dataBytes = fileSize - (TgaHeaderBytes + idLength) - colourMapBytes;
    // Checked before the pixel buffer is allocated, so a short file with large sides is refused
    // early. A 256 x 256 run-length image in 24 bits needs at least 512 packets of 4 bytes, 65,536
    // * 4 / 128 = 2,048 bytes.
    if (!CodedDataCanFill(dataBytes, pixelCount * (rle ? 1 + storedBytes : storedBytes), rle ? 128 : 1))
        return -1;
    OwnedBytes pixels;
    if (!pixels.Alloc(pixelCount * bpp)) return -1;

    // The colour map: entries land from the first index on; entries past 256 are dropped.
    OwnedBytes table;
    if (mapped) {
        // The table has 256 entries whatever the map's own length, so no one-byte index can point
        // outside it.
        if (!table.Alloc(256LL * bpp, true)) return -1;
        const long long mapBytes = static_cast<long long>(mapLength) * bpp;
        // The whole map is read even when none of its entries fit, because the pixel data starts
        // right behind it.
        if (mapBytes > 0) {
            OwnedBytes map;
            if (!map.Alloc(mapBytes) || !ReadExactly(stream, map.p, static_cast<std::size_t>(mapBytes)))
                return -1;
            // With first index 16 and 256 entries, only 240 fit. A first index of 256 or more
            // keeps none.
            const int fit = mapFirst >= 256 ? 0 : (mapLength < 256 - mapFirst ? mapLength : 256 - mapFirst);
            if (fit > 0)
                std::memcpy(table.p + static_cast<long long>(mapFirst) * bpp, map.p,
                            static_cast<std::size_t>(fit) * bpp);
        }
    }

    // Mapped images are first decoded to one-byte indices in a separate buffer, and true-colour
    // values go straight into `pixels`.
    const int valueBytes = mapped ? 1 : bpp;
    OwnedBytes indices;
    std::uint8_t* values = pixels.p;
    if (mapped) {
        if (!indices.Alloc(pixelCount)) return -1;
        values = indices.p;
    }
    if (rle) {
        // The packets run to the footer, or to the end of the file.
        const std::int64_t here = stream->Table.Tell(stream->Data);
        const std::int64_t end = hasFooter ? fileSize - TgaFooterBytes : fileSize;
        // Nothing left between the current position and the end means there are no packets to
        // expand.
        if (here < 0 || here >= end) return -1;
        OwnedBytes runs;
        if (!runs.Alloc(end - here) || !ReadExactly(stream, runs.p, static_cast<std::size_t>(end - here)))
            return -1;
        if (!ExpandTgaRuns(runs.p, static_cast<std::size_t>(end - here), valueBytes, values, pixelCount))
            return -1;
    } else if (!ReadExactly(stream, values, static_cast<std::size_t>(pixelCount * valueBytes))) {
        return -1;
    }
    if (mapped)
        for (long long i = 0; i < pixelCount; ++i)
            std::memcpy(pixels.p + i * bpp, table.p + static_cast<long long>(indices.p[i]) * bpp,
                        static_cast<std::size_t>(bpp));

    // Stored top row first and left to right.
    const bool bottomUp = (descriptor & 0x20) == 0, rightToLeft = (descriptor & 0x10) != 0;
    // Rows and columns are put in order in a second buffer, since writing in place would overwrite
    // pixels not yet moved.
    if (bottomUp || rightToLeft) {
        OwnedBytes ordered;
        if (!ordered.Alloc(pixelCount * bpp)) return -1;
        const long long pitch = static_cast<long long>(width) * bpp;
        for (int y = 0; y < height; ++y) {
            const std::uint8_t* src = pixels.p + static_cast<long long>(y) * pitch;
            // In a bottom-up image of height 4, stored row 0 becomes row 3 and stored row 3
            // becomes row 0.
            std::uint8_t* dst = ordered.p + static_cast<long long>(bottomUp ? height - 1 - y : y) * pitch;
            if (!rightToLeft) {
                std::memcpy(dst, src, static_cast<std::size_t>(pitch));
                continue;
            }
            // Mirroring moves whole pixels, so the channel bytes inside each one keep their order.
            for (int x = 0; x < width; ++x)
                std::memcpy(dst + static_cast<long long>(width - 1 - x) * bpp,
                            src + static_cast<long long>(x) * bpp, static_cast<std::size_t>(bpp));
        }
        // Release hands the buffer over to the image, which holds it from here on.
        image->Pixels = ordered.Release();
    } else {
        image->Pixels = pixels.Release();
    }
    return 0;
}

} // namespace VaVor
