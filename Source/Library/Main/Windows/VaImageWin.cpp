// The imaging factory of the platform imaging decoder, and the DIB conversions
// that draw through GDI.
#include "VaImageWin.h"

#include "VaImageDecode.h"
#include "VaImagePixel.h"
#include "VaBase.h"
#include "VaLog.h"
#include "VaMemory.h"
#include "Windows/VaWinAPI.h"

#include <climits>
#include <cstring>

namespace VaVor {

// Starts at 0 and is set to 1 by StartWicFactory. StopWicFactory leaves it alone, so the decoder
// order stays as it was set after the factory is gone.
int PlatformDecodersLast = 0;
void* WicImagingFactory = nullptr;

// This platform has no imaging component: the factory's creation fails, which
// leaves it null, and the platform decoder then refuses every image.
int StartWicFactory() {
    // The result is 0 although no factory is made, so a caller that checks it carries on with
    // start-up. Whether a factory exists has to be read from the pointer, not from the result.
    WicImagingFactory = nullptr;
    PlatformDecodersLast = 1;
    return 0;
}

// There is no object to release, because StartWicFactory stores null. Clearing the pointer again
// keeps the two calls free to run in either order or more than once.
int StopWicFactory() {
    WicImagingFactory = nullptr;
    return 0;
}

namespace {

// The size of a plain BITMAPINFOHEADER. In the headers built below, the colour masks or the colour
// table begin at this offset.
constexpr int InfoHeaderBytes = 40;

// The fields of a DIB header that the conversions read, checked far enough to
// be read safely: a known header size, a width, and a height that has a magnitude.
struct DibHeaderFields {
    // Also the distance from the start of the source header to its colour table, which
    // CreateDIBGraph relies on when it copies the table.
    std::uint32_t size;
    std::int32_t width;
    std::int32_t height; // negative: top-down
    int bits;
    std::uint32_t compression;
    // Zero stands for a full table. CreateDIBGraph treats 0 and anything above 256 as 256 entries.
    std::uint32_t colorsUsed;
    std::uint32_t masks[3]; // the three values after the 40-byte header
};

// Fills the fields from the raw bytes and returns false for a header that the conversions must not
// use. When the size is refused, the remaining fields are left unset, so the output counts only
// after a true result.
bool ReadDibHeader(const void* header, DibHeaderFields* out) {
    if (header == nullptr) return false;
    const auto* p = static_cast<const std::uint8_t*>(header);
    out->size = PixelIo::Load32(p);
    if (out->size != 40 && out->size != 52 && out->size != 56 && out->size != 108 && out->size != 124)
        return false;
    out->width = static_cast<std::int32_t>(PixelIo::Load32(p + 4));
    out->height = static_cast<std::int32_t>(PixelIo::Load32(p + 8));
    out->bits = static_cast<int>(PixelIo::Load16(p + 14));
    out->compression = PixelIo::Load32(p + 16);
    out->colorsUsed = PixelIo::Load32(p + 32);
    // One offset serves both layouts: a 40-byte header is followed by its masks, and the longer
    // headers hold them as fields at the same place.
    for (int c = 0; c < 3; ++c) out->masks[c] = PixelIo::Load32(p + 40 + 4 * c);
    // INT_MIN has no positive counterpart in 32 bits, and the callers negate a negative height to
    // get the row count, so it is refused here together with empty bitmaps.
    return out->width > 0 && out->height != 0 && out->height != INT_MIN;
}

// Writes the size, width, height, planes, depth and compression, and nothing else. The buffer must
// be zeroed beforehand so that the image size and the colour counts read as 0. A negative height
// keeps its bit pattern through the cast and marks the bitmap as top-down.
void WriteInfoHeader(std::uint8_t* h, std::int32_t width, std::int32_t height, int bits,
                     std::uint32_t compression) {
    PixelIo::Store32(h, InfoHeaderBytes);
    PixelIo::Store32(h + 4, static_cast<std::uint32_t>(width));
    PixelIo::Store32(h + 8, static_cast<std::uint32_t>(height));
    PixelIo::Store16(h + 12, 1);
    PixelIo::Store16(h + 14, static_cast<std::uint32_t>(bits));
    PixelIo::Store32(h + 16, compression);
}

const Win32::BITMAPINFO* AsBitmapInfo(const void* header) {
    return static_cast<const Win32::BITMAPINFO*>(header);
}

// Describes top-down 16-, 24- and 32-bit pixels directly; -1 for a 32-bit
// BI_RGB bitmap and for masks wider than the depth.
int DescribeDirectBitmap(const DibHeaderFields& f, COLORFORMAT* format) {
    if (f.compression == Win32::BI_BITFIELDS) {
        // Shifting a 32-bit value by 32 is undefined, so full depth gets its mask directly. A
        // depth of 16 gives 0xFFFF, and a mask with any bit above that is refused.
        const std::uint32_t depthBits = f.bits >= 32 ? 0xFFFFFFFFu : (1u << f.bits) - 1u;
        for (std::uint32_t mask : f.masks)
            if ((mask & ~depthBits) != 0) return -1;
        BuildColorFormatFromMasks(format, f.bits, f.masks[0], f.masks[1], f.masks[2], 0, 0, 0, 0);
        // Masks of 5, 6 and 5 bits fill a 16-bit pixel, so nothing is unused. Masks of 5, 5 and 5
        // bits add up to 15, and the other branch then finds the one spare bit, 0x8000 when the
        // colours take the low bits.
        if (format->RedWidth + format->GreenWidth + format->BlueWidth == f.bits) {
            format->UnusedMask = 0;
            format->UnusedShift = format->UnusedWidth = 0;
        } else {
            format->UnusedMask = depthBits & ~(f.masks[0] | f.masks[1] | f.masks[2]);
        }
        return 0;
    }
    if (f.bits == 32) return -1;
    // Without masks the layout is fixed by the DIB format: five bits for each colour at 16 bits,
    // and one byte for each at 24.
    if (f.bits == 16)
        SetX1R5G5B5ColorFormat(format);
    else
        SetRgb888ColorFormat(format);
    RecomputeUnusedBitsMask(format);
    return 0;
}

} // namespace

int WrapBitmapAsBaseImage(const void* header, const void* pixels, BASEIMAGE* image, int copyFlag) {
    if (image == nullptr) return -1;
    // The image is cleared before anything can fail, so after -1 the caller holds an empty image
    // with a null pixel pointer.
    FillBytes(image, 0, sizeof(BASEIMAGE));
    DibHeaderFields f;
    if (!ReadDibHeader(header, &f) || pixels == nullptr) return -1;
    const int width = f.width;
    const int height = f.height < 0 ? -f.height : f.height;

    // This path keeps the rows in the order they are stored, so a bottom-up bitmap goes to GDI
    // instead, which turns the rows over while it draws.
    if (f.height < 0 && (f.bits == 16 || f.bits == 24 || f.bits == 32) &&
        (f.compression == Win32::BI_RGB || f.compression == Win32::BI_BITFIELDS)) {
        COLORFORMAT format;
        FillBytes(&format, 0, sizeof(format));
        if (DescribeDirectBitmap(f, &format) != 0) return -1;
        // DIB rows are padded to a multiple of four bytes. Three 24-bit pixels take 9 bytes, and
        // (9 + 3) / 4 * 4 gives a pitch of 12.
        const long long pitch = (static_cast<long long>(width) * (f.bits / 8) + 3) / 4 * 4;
        if (pitch * height > INT_MAX) return -1;
        // Unless copyFlag is 1, the image points straight at the caller's pixels, which must then
        // stay alive for as long as the image is used.
        void* buffer = const_cast<void*>(pixels);
        if (copyFlag == 1) {
            buffer = VA_MEMALLOC(static_cast<std::size_t>(pitch * height));
            if (buffer == nullptr) return -1;
            CopyBytes(buffer, pixels, static_cast<std::size_t>(pitch * height));
        }
        image->ColorFormat = format;
        image->Width = width;
        image->Height = height;
        image->Pitch = static_cast<int>(pitch);
        image->Pixels = buffer;
        return copyFlag;
    }

    // Everything else is drawn by GDI into a top-down 24-bit section.
    WinApiPreamble();
    // All the entry points are looked up before the first GDI object is made, so leaving early has
    // nothing to release.
    auto createDC = VA_WINAPI(CreateCompatibleDC);
    auto createSection = VA_WINAPI(CreateDIBSection);
    auto getObject = VA_WINAPI(GetObjectA);
    auto selectObject = VA_WINAPI(SelectObject);
    auto setBits = VA_WINAPI(SetDIBitsToDevice);
    auto deleteDC = VA_WINAPI(DeleteDC);
    auto deleteObject = VA_WINAPI(DeleteObject);
    if (!createDC || !createSection || !getObject || !selectObject || !setBits || !deleteDC || !deleteObject)
        return -1;
    Win32::HDC dc = createDC(nullptr);
    if (dc == nullptr) return -1;
    std::uint8_t sectionHeader[InfoHeaderBytes] = {};
    // The negative height makes the section top-down, whichever way up the source is stored.
    WriteInfoHeader(sectionHeader, width, -height, 24, Win32::BI_RGB);
    void* bits = nullptr;
    Win32::HBITMAP section =
        createSection(dc, AsBitmapInfo(sectionHeader), Win32::DIB_RGB_COLORS, &bits, nullptr, 0);
    if (section == nullptr || bits == nullptr) {
        LogWriteUTF16(u"ＤＩＢの作成に失敗しました3\n");
        if (section != nullptr) deleteObject(section);
        deleteDC(dc);
        return -1;
    }
    Win32::BITMAP record{};
    // The record starts zeroed. If the query fails, the stride comes out as 0 and the check after
    // drawing turns that into a failure.
    getObject(section, sizeof(record), &record);
    const long long stride = (static_cast<long long>(record.bmWidthBytes) + 3) / 4 * 4;
    Win32::HGDIOBJ old = selectObject(dc, section);
    const int drawn =
        setBits(dc, 0, 0, static_cast<Win32::DWORD>(width), static_cast<Win32::DWORD>(height), 0, 0, 0,
                static_cast<Win32::UINT>(height), pixels, AsBitmapInfo(header), Win32::DIB_RGB_COLORS);
    // A bitmap cannot be deleted while it is selected into a device context, so the old one goes
    // back before the section is deleted on any of the paths below.
    selectObject(dc, old);
    deleteDC(dc);
    // A bitmap that GDI cannot draw (a damaged header, an unknown compression)
    // is a failure, not a black image.
    if (drawn <= 0 || stride < 3LL * width || stride * height > INT_MAX) {
        deleteObject(section);
        return -1;
    }
    // The section's bits vanish with the section, so the pixels move into library memory, which
    // then belongs to the image. The result 1 tells the caller so.
    void* copy = VA_MEMALLOC(static_cast<std::size_t>(stride * height));
    if (copy == nullptr) {
        LogWriteUTF16(u"２４ビットカラー化したグラフィックを格納するメモリ領域の確保に失敗しました\n");
        deleteObject(section);
        return -1;
    }
    CopyBytes(copy, bits, static_cast<std::size_t>(stride * height));
    deleteObject(section);
    SetRgb888ColorFormat(&image->ColorFormat);
    image->Width = width;
    image->Height = height;
    image->Pitch = static_cast<int>(stride);
    image->Pixels = copy;
    return 1;
}

// Chooses a depth, builds a header for it, creates a section from that header and lets GDI draw
// the source into it, which does the colour conversion. The caller owns the returned bitmap and
// must delete it.
Win32::HBITMAP CreateDIBGraph(const void* header, const void* pixels, int reverse,
                              COLORFORMAT* wantedFormat) {
    DibHeaderFields f;
    if (!ReadDibHeader(header, &f) || pixels == nullptr) return nullptr;
    WinApiPreamble();
    auto createDC = VA_WINAPI(CreateCompatibleDC);
    auto createSection = VA_WINAPI(CreateDIBSection);
    auto selectObject = VA_WINAPI(SelectObject);
    auto setBits = VA_WINAPI(SetDIBitsToDevice);
    auto stretchBits = VA_WINAPI(StretchDIBits);
    auto deleteDC = VA_WINAPI(DeleteDC);
    auto deleteObject = VA_WINAPI(DeleteObject);
    if (!createDC || !createSection || !selectObject || !setBits || !stretchBits || !deleteDC ||
        !deleteObject)
        return nullptr;
    const int width = f.width;
    const int height = f.height < 0 ? -f.height : f.height;

    Win32::HDC dc = createDC(nullptr);
    if (dc == nullptr) return nullptr;

    // The default when no format is wanted and the source is not 8-bit.
    int bits = 24;
    std::uint32_t compression = Win32::BI_RGB;
    bool masks = false;
    bool sourceTable = false;
    if (wantedFormat != nullptr) {
        const int depth = wantedFormat->ColorBitDepth;
        // A wish for 16 bits, or for more than 24 from a source that is not 24-bit, is met with
        // explicit masks. An 8-bit source with a 32-bit wish therefore becomes a 32-bit section
        // laid out by wantedFormat's masks.
        if (depth == 16 || (depth > 24 && f.bits != 24)) {
            bits = depth;
            compression = Win32::BI_BITFIELDS;
            masks = true;
        } else if (depth == 32 && f.bits == 24) {
            SetRgb888ColorFormat(wantedFormat);
        } else {
            bits = depth;
        }
    } else if (f.bits == 8) {
        bits = 8;
        compression = f.compression;
        sourceTable = true;
    }
    // Room for the masks or for the whole colour table of the new header, so
    // that no header reads past its buffer.
    const int tableBytes = bits >= 1 && bits <= 8 ? 4 << bits : 0;
    // An 8-bit table needs 4 << 8 = 1024 bytes, so the block is 1064 bytes. A 1-bit table needs 8,
    // which is raised to the 12 bytes of three masks, giving 52.
    const std::size_t headerBytes =
        InfoHeaderBytes + static_cast<std::size_t>(tableBytes > 12 ? tableBytes : 12);
    auto* info = static_cast<std::uint8_t*>(VA_MEMALLOC(headerBytes));
    if (info == nullptr) {
        LogWriteUTF16(u"メモリの確保に失敗しました in CreateDIBGraph \n");
        deleteDC(dc);
        return nullptr;
    }
    FillBytes(info, 0, headerBytes);
    WriteInfoHeader(info, width, -height, bits, compression);
    if (masks) {
        PixelIo::Store32(info + 40, wantedFormat->RedMask);
        PixelIo::Store32(info + 44, wantedFormat->GreenMask);
        PixelIo::Store32(info + 48, wantedFormat->BlueMask);
    } else if (sourceTable) {
        // The source's own entries; a shorter table leaves the rest black.
        const std::uint32_t count = f.colorsUsed == 0 || f.colorsUsed > 256 ? 256 : f.colorsUsed;
        CopyBytes(info + InfoHeaderBytes, static_cast<const std::uint8_t*>(header) + f.size, 4 * count);
    } else if (tableBytes != 0) {
        // Table entries are stored as blue, green, red and a reserved byte. The reserved byte
        // keeps the zero from the fill above.
        for (int i = 0; i < (1 << bits); ++i) {
            const PALETTEENTRY& e = wantedFormat->Palette[i];
            std::uint8_t* q = info + InfoHeaderBytes + 4 * i;
            q[0] = e.Blue, q[1] = e.Green, q[2] = e.Red;
        }
    }

    void* sectionBits = nullptr;
    Win32::HBITMAP section =
        createSection(dc, AsBitmapInfo(info), Win32::DIB_RGB_COLORS, &sectionBits, nullptr, 0);
    // The section has been created by now and does not refer to this header, so it is freed before
    // the result is checked and no failure path has to do it.
    MemFree(info);
    if (section == nullptr) {
        LogWriteUTF16(u"ＤＩＢの作成に失敗しました3\n");
        deleteDC(dc);
        return nullptr;
    }
    if (sectionBits == nullptr) {
        LogWriteUTF16(u"ＤＩＢの作成に失敗しました2\n");
        deleteObject(section);
        deleteDC(dc);
        return nullptr;
    }

    Win32::HGDIOBJ old = selectObject(dc, section);
    int drawn;
    if (reverse == 0) {
        drawn =
            setBits(dc, 0, 0, static_cast<Win32::DWORD>(width), static_cast<Win32::DWORD>(height), 0, 0, 0,
                    static_cast<Win32::UINT>(height), pixels, AsBitmapInfo(header), Win32::DIB_RGB_COLORS);
    } else {
        // Columns width - 1 down to 0 onto 0 up to width - 1: a left-right
        // mirror. The heights are the magnitude, so a top-down source is
        // mirrored the same way and not turned upside down.
        drawn = stretchBits(dc, 0, 0, width, height, width - 1, 0, -width, height, pixels,
                            AsBitmapInfo(header), Win32::DIB_RGB_COLORS, Win32::SRCCOPY);
    }
    selectObject(dc, old);
    deleteDC(dc);
    // A source GDI cannot draw gives no bitmap rather than a black one.
    if (drawn <= 0) {
        deleteObject(section);
        return nullptr;
    }
    return section;
}

// Decodes the image into a DIB header and its pixels, then hands both to CreateDIBGraph, which
// does the conversion and the mirroring.
Win32::HBITMAP CreateDIBFromImage(const char16_t* path, const void* memoryImage, int memorySize,
                                  int fromMemory, int reverse, COLORFORMAT* wantedFormat) {
    void* header = nullptr;
    void* pixels = nullptr;
    if (DecodeImageFileOrMemory(path, memoryImage, memorySize, fromMemory, 1, 0, 0, nullptr, &header,
                                &pixels) != 0)
        return nullptr;
    Win32::HBITMAP bitmap = CreateDIBGraph(header, pixels, reverse, wantedFormat);
    // The section holds its own pixels, so both decoded blocks are freed whether or not a bitmap
    // was made.
    MemFree(pixels);
    MemFree(header);
    return bitmap;
}

Win32::HBITMAP CreateDIBFromImageFile(const char16_t* path, int reverse, COLORFORMAT* wantedFormat) {
    return CreateDIBFromImage(path, nullptr, 0, 0, reverse, wantedFormat);
}

} // namespace VaVor
