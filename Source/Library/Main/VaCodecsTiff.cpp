// TIFF through libtiff: client procedures over a DATA_STREAM and the decoder,
// which reads every TIFF as RGBA strips into an A8R8G8B8 image. libtiff is opened at the first
// TIFF read (platform/loader), so that the player's start maps neither it nor what it links.
#include "VaCodecs.h"

#include "VaBase.h"
#include "VaMemory.h"
#include "platform/loader/OnDemandLibrary.h"

#include <cstring>
#include <tiffio.h>

namespace VaVor {

namespace {

constexpr std::uint64_t MaxTiffBytes = 0x7FFFFFFF;

// The libtiff functions the decoder calls.
// clang-format off
#define TIFF_FUNCTIONS(X) \
    X(TIFFClientOpen) X(TIFFClose) X(TIFFGetField) X(TIFFGetFieldDefaulted) X(TIFFNumberOfStrips) \
    X(TIFFIsCODECConfigured) X(TIFFReadRGBAStrip) X(TIFFScanlineSize64)
// clang-format on

struct TiffFunctions {
    TIFF_FUNCTIONS(LOADER_TABLE_FIELD)
};

TiffFunctions Tiff;

#define LOADER_TABLE Tiff
const Loader::EntryPoint TiffEntries[] = {TIFF_FUNCTIONS(LOADER_TABLE_ENTRY)};
#undef LOADER_TABLE

const char* const TiffFiles[] = {ZOLK_SONAME_TIFF};

constinit Loader::OnDemandLibrary TiffLibrary(TiffLibraryName, TiffFiles, TiffEntries);

struct TIFF_CLIENT_RECORD {
    DATA_STREAM* Stream;
    std::int64_t End;
};

tmsize_t TiffStreamRead(thandle_t client, void* buffer, tmsize_t size) {
    auto* record = static_cast<TIFF_CLIENT_RECORD*>(client);
    DATA_STREAM* s = record->Stream;
    const std::int64_t available = record->End - s->Table.Tell(s->Data);
    if (size > available) size = available > 0 ? available : 0;
    if (size <= 0) return 0;
    return static_cast<tmsize_t>(s->Table.Read(buffer, 1, static_cast<std::size_t>(size), s->Data));
}

tmsize_t TiffStreamWrite(thandle_t, void*, tmsize_t size) {
    return size;
}

toff_t TiffStreamSeek(thandle_t client, toff_t offset, int whence) {
    auto* record = static_cast<TIFF_CLIENT_RECORD*>(client);
    DATA_STREAM* s = record->Stream;
    const int origin = whence == 1 ? SeekFromCurrent : whence == 2 ? SeekFromEnd : SeekFromStart;
    s->Table.Seek(s->Data, static_cast<std::int64_t>(offset), origin);
    return static_cast<toff_t>(s->Table.Tell(s->Data));
}

int TiffStreamClose(thandle_t) {
    return 0;
}

toff_t TiffStreamSize(thandle_t client) {
    return static_cast<toff_t>(static_cast<TIFF_CLIENT_RECORD*>(client)->End);
}

int TiffStreamMap(thandle_t, void**, toff_t*) {
    return 0;
}

void TiffStreamUnmap(thandle_t, void*, toff_t) {}

// True when the strips hold enough coded data for the image, at the best ratio each coding
// can reach: uncompressed rows must all be in the file; a fax row takes at least one bit;
// PackBits gives at most 128 bytes for 2, LZW at most 4,096 bytes for one 9-bit code, deflate
// at most 1,032 bytes for one; JPEG spends at least one bit per 32 x 32 pixels. Other codings
// are only held to the size limit.
bool TiffStripsCanFill(TIFF* tiff, std::uint16_t compression, std::uint32_t width, std::uint32_t height,
                       std::int64_t fileSize) {
    const std::int64_t rowBytes = static_cast<std::int64_t>(Tiff.TIFFScanlineSize64(tiff));
    const std::int64_t decoded = rowBytes * height;
    if (compression == COMPRESSION_NONE) return decoded <= fileSize;
    std::uint64_t* counts = nullptr;
    std::uint64_t* offsets = nullptr;
    if (Tiff.TIFFGetField(tiff, TIFFTAG_STRIPBYTECOUNTS, &counts) == 0 ||
        Tiff.TIFFGetField(tiff, TIFFTAG_STRIPOFFSETS, &offsets) == 0 || counts == nullptr ||
        offsets == nullptr)
        return false;
    // The coded bytes the file can deliver: each strip cut at the end of the file.
    std::int64_t available = 0;
    const tstrip_t strips = Tiff.TIFFNumberOfStrips(tiff);
    for (tstrip_t i = 0; i < strips; ++i) {
        if (offsets[i] >= static_cast<std::uint64_t>(fileSize)) continue;
        const std::uint64_t left = static_cast<std::uint64_t>(fileSize) - offsets[i];
        available += static_cast<std::int64_t>(counts[i] < left ? counts[i] : left);
    }
    switch (compression) {
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTRLEW:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4:
        return CodedDataCanFill(available, height, 8);
    case COMPRESSION_PACKBITS:
        return CodedDataCanFill(available, decoded, 64);
    case COMPRESSION_LZW:
        return CodedDataCanFill(available, decoded, 4096);
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
        return CodedDataCanFill(available, decoded, 1032);
    case COMPRESSION_JPEG:
        return CodedDataCanFill(available, static_cast<std::int64_t>(width) * height, 8 * 32 * 32);
    default:
        return true;
    }
}

// Stores n rows of libtiff's RGBA strip (bottom row first, red in the low byte) as A8R8G8B8
// rows from `out` down.
VA_NO_COVERAGE void StoreRgbaStrip(const std::uint32_t* strip, std::uint32_t n, std::uint32_t width,
                                   std::uint8_t* out, std::size_t pitch) {
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t* in = strip + static_cast<std::size_t>(i) * width;
        std::uint8_t* row = out + static_cast<std::size_t>(n - 1 - i) * pitch;
        for (std::uint32_t x = 0; x < width; ++x, row += 4) {
            const std::uint32_t v = in[x];
            row[0] = static_cast<std::uint8_t>(v >> 16);
            row[1] = static_cast<std::uint8_t>(v >> 8);
            row[2] = static_cast<std::uint8_t>(v);
            row[3] = static_cast<std::uint8_t>(v >> 24);
        }
    }
}

} // namespace

int LoadTiffImage(DATA_STREAM* stream, BASEIMAGE* image, int headerOnly) {
    TIFF_CLIENT_RECORD record{stream, 0};
    const std::int64_t position = stream->Table.Tell(stream->Data);
    stream->Table.Seek(stream->Data, 0, SeekFromEnd);
    record.End = stream->Table.Tell(stream->Data);
    stream->Table.Seek(stream->Data, position, SeekFromStart);

    char order[2] = {};
    if (stream->Table.Read(order, 2, 1, stream->Data) != 1) return -1;
    if (!((order[0] == 'I' && order[1] == 'I') || (order[0] == 'M' && order[1] == 'M'))) return -1;
    stream->Table.Seek(stream->Data, position, SeekFromStart);
    // Without libtiff no TIFF can be read, as for a file that is not one.
    if (!TiffLibrary.Load()) return -1;

    TIFF* tiff = Tiff.TIFFClientOpen("Read", "r", &record, TiffStreamRead, TiffStreamWrite, TiffStreamSeek,
                                     TiffStreamClose, TiffStreamSize, TiffStreamMap, TiffStreamUnmap);
    if (tiff == nullptr) return -1;
    std::uint32_t width = 0, height = 0, rowsPerStrip = 0;
    std::uint16_t bitsPerSample = 0, samplesPerPixel = 0, photometric = 0;
    Tiff.TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    Tiff.TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    Tiff.TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    Tiff.TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bitsPerSample);
    Tiff.TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samplesPerPixel);
    Tiff.TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
    // Sizes the player cannot use are refused before anything is allocated.
    if (!DecodedImageSizeAllowed(width, height) ||
        static_cast<std::uint64_t>(width) * 4 * height > MaxTiffBytes) {
        Tiff.TIFFClose(tiff);
        return -1;
    }
    if (rowsPerStrip == 0 || rowsPerStrip > height) rowsPerStrip = height;
    // A few bytes that declare a large image would otherwise make libtiff allocate and decode
    // the whole image before it finds the data missing.
    std::uint16_t compression = COMPRESSION_NONE;
    Tiff.TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
    if (!Tiff.TIFFIsCODECConfigured(compression) ||
        (headerOnly == 0 && !TiffStripsCanFill(tiff, compression, width, height, record.End))) {
        Tiff.TIFFClose(tiff);
        return -1;
    }

    std::uint32_t* strip = nullptr;
    std::uint8_t* pixels = nullptr;
    const std::size_t pitch = static_cast<std::size_t>(width) * 4;
    if (headerOnly == 0 && height > 0) {
        strip = static_cast<std::uint32_t*>(VA_MEMALLOC(pitch * rowsPerStrip));
        pixels = static_cast<std::uint8_t*>(VA_MEMALLOC(pitch * height));
        if (strip == nullptr || pixels == nullptr) {
            if (strip != nullptr) MemFree(strip);
            if (pixels != nullptr) MemFree(pixels);
            Tiff.TIFFClose(tiff);
            return -1;
        }
    }
    image->Width = static_cast<std::int32_t>(width);
    image->Height = static_cast<std::int32_t>(height);
    image->Pitch = static_cast<std::int32_t>(pitch);
    SetArgb8ColorFormat(&image->ColorFormat);
    if (headerOnly != 0 || height == 0) {
        Tiff.TIFFClose(tiff);
        if (strip != nullptr) MemFree(strip);
        return 0;
    }
    for (std::uint32_t row = 0; row < height; row += rowsPerStrip) {
        if (Tiff.TIFFReadRGBAStrip(tiff, row, strip) == 0) {
            MemFree(pixels);
            MemFree(strip);
            Tiff.TIFFClose(tiff);
            return -1;
        }
        const std::uint32_t n = rowsPerStrip < height - row ? rowsPerStrip : height - row;
        StoreRgbaStrip(strip, n, width, pixels + static_cast<std::size_t>(row) * pitch, pitch);
    }
    Tiff.TIFFClose(tiff);
    MemFree(strip);
    image->Pixels = pixels;
    return 0;
}

} // namespace VaVor
