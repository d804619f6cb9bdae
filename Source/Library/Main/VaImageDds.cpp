// DirectDraw Surface files: the DDS decoder of the decoder chain (plain mask
// formats, 16-bit and float channels, block-compressed kinds, mip chains and
// cube maps) and the DDS writer of the image save formats. Pixel data lies
// face after face, each face with its levels from the largest, which is also
// how a BASEIMAGE holds a cube map's faces and levels.
#include "VaImageFiles.h"
#include "VaImagePixel.h"
#include "VaLog.h"
#include "VaMemory.h"

#include <climits>
#include <cstring>

namespace VaVor {

namespace {

using PixelIo::Load32;
using PixelIo::Store32;

constexpr int DdsHeaderBlockBytes = 128; // the magic and a 124-byte header
constexpr std::uint32_t DdsFlagPitch = 0x8, DdsFlagMipCount = 0x20000;
constexpr std::uint32_t DdsPixelAlpha = 0x1, DdsPixelFourCC = 0x4, DdsPixelRgb = 0x40;
constexpr std::uint32_t DdsCapsAlpha = 0x2, DdsCapsComplex = 0x8, DdsCapsTexture = 0x1000,
                        DdsCapsMipMap = 0x400000;
constexpr std::uint32_t DdsCaps2CubeMap = 0x200, DdsCaps2AllFaces = 0xFC00;
// The deepest chain a 32-bit size can have.
constexpr int DdsMaxMipCount = 32;

// Header fields, as offsets from the start of the file.
constexpr int OffFlags = 8, OffHeight = 12, OffWidth = 16, OffPitch = 20, OffMipCount = 28, OffPfSize = 76,
              OffPfFlags = 80, OffFourCC = 84, OffBitCount = 88, OffRedMask = 92, OffGreenMask = 96,
              OffBlueMask = 100, OffAlphaMask = 104, OffCaps = 108, OffCaps2 = 112;

// Packs four characters with the first in the lowest byte, so "DXT1" becomes 0x31545844. The
// char[5] parameter admits a four-letter literal plus its terminator, and the casts through
// uint8_t keep a negative char from smearing its sign over the upper bytes.
constexpr std::uint32_t FourCC(const char (&s)[5]) {
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[0])) |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[1])) << 8 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[2])) << 16 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[3])) << 24;
}

// The numeric FourCCs: mask layouts (depth and masks) or channel formats.
struct DdsNumericFormat {
    std::uint32_t code;
    // Depth and masks count when channels is 0. Rows with channels set leave them 0 and describe
    // the pixel by channel count, bits per channel and the float flag instead.
    int depth;
    std::uint32_t red, green, blue, alpha;
    int channels, channelBits, isFloat;
};

// Code 23, for instance, is 16 bits with 5 red, 6 green and 5 blue bits. SaveBaseImageAsDds emits
// 34, 36, 81 and 111 to 116, so those rows have to stay for its files to load again.
constexpr DdsNumericFormat DdsNumericFormats[] = {
    {20, 24, 0xFF0000, 0xFF00, 0xFF, 0, 0, 0, 0},
    {21, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, 0, 0, 0},
    {22, 32, 0xFF0000, 0xFF00, 0xFF, 0, 0, 0, 0},
    {23, 16, 0xF800, 0x07E0, 0x001F, 0, 0, 0, 0},
    {24, 16, 0x7C00, 0x03E0, 0x001F, 0, 0, 0, 0},
    {25, 16, 0x7C00, 0x03E0, 0x001F, 0x8000, 0, 0, 0},
    {26, 16, 0x0F00, 0x00F0, 0x000F, 0xF000, 0, 0, 0},
    {27, 8, 0xE0, 0x1C, 0x03, 0, 0, 0, 0},
    {29, 16, 0xE0, 0x1C, 0x03, 0xFF00, 0, 0, 0},
    {30, 16, 0x0F00, 0x00F0, 0x000F, 0, 0, 0, 0},
    {31, 32, 0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000, 0, 0, 0},
    {32, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, 0, 0, 0},
    {33, 32, 0xFF, 0xFF00, 0xFF0000, 0, 0, 0, 0},
    {34, 0, 0, 0, 0, 0, 2, 16, 0},
    {35, 32, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000, 0, 0, 0},
    {36, 0, 0, 0, 0, 0, 4, 16, 0},
    {81, 0, 0, 0, 0, 0, 1, 16, 0},
    {111, 0, 0, 0, 0, 0, 1, 16, 1},
    {112, 0, 0, 0, 0, 0, 2, 16, 1},
    {113, 0, 0, 0, 0, 0, 4, 16, 1},
    {114, 0, 0, 0, 0, 0, 1, 32, 1},
    {115, 0, 0, 0, 0, 0, 2, 32, 1},
    {116, 0, 0, 0, 0, 0, 4, 32, 1},
};

// Block-compressed kinds by character FourCC.
struct DdsBlockFourCC {
    std::uint32_t code;
    ColorFormatKind kind;
};
constexpr DdsBlockFourCC DdsBlockFourCCs[] = {
    {FourCC("DXT1"), ColorKindDxt1}, {FourCC("DXT2"), ColorKindDxt2}, {FourCC("DXT3"), ColorKindDxt3},
    {FourCC("DXT4"), ColorKindDxt4}, {FourCC("DXT5"), ColorKindDxt5},
};
constexpr std::uint32_t DxgiBc7Unorm = 98, DxgiBc7UnormSrgb = 99;

using ImageFileIo::OwnedBytes;

// Next mip side, rounded down and never below 1: 5 gives 2, then 1, then 1 again. Reader and
// writer both step through levels with it, so a change here moves both layouts.
inline int HalveSide(int side) {
    return side > 1 ? side / 2 : 1;
}

// The pixel format of a header; false when it is not one this decoder reads.
bool ReadDdsFormat(DATA_STREAM* stream, const std::uint8_t* h, COLORFORMAT* format) {
    // Must run right after the header has been read: for "DX10" it takes the extension from the
    // stream as well, which leaves the stream at the first pixel byte.
    const std::uint32_t pfFlags = Load32(h + OffPfFlags), fourCC = Load32(h + OffFourCC);
    // The numeric table is consulted only when the FourCC flag stands alone. A code that is not in
    // it falls through to the character codes below.
    if (pfFlags == DdsPixelFourCC) {
        for (const DdsNumericFormat& n : DdsNumericFormats) {
            if (n.code != fourCC) continue;
            BuildColorFormatFromMasks(format, n.depth, n.red, n.green, n.blue, n.alpha, n.channels,
                                      n.channelBits, n.isFloat);
            return true;
        }
    }
    if (pfFlags & DdsPixelFourCC) {
        // For the block kinds only Kind is filled in here; DecodeDdsImage sets the other fields.
        // The zeroing also covers a header that has the RGB flag too and goes on to the mask path.
        std::memset(format, 0, sizeof *format);
        if (fourCC == FourCC("DX10")) {
            std::uint8_t extension[20];
            if (!ImageFileIo::ReadExactly(stream, extension, sizeof extension)) return false;
            // The first word of the 20-byte extension selects the kind, and the two BC7 values are
            // the ones taken.
            const std::uint32_t dxgi = Load32(extension);
            if (dxgi != DxgiBc7Unorm && dxgi != DxgiBc7UnormSrgb) return false;
            format->Kind = dxgi == DxgiBc7Unorm ? ColorKindBc7 : ColorKindBc7Srgb;
            return true;
        }
        for (const DdsBlockFourCC& b : DdsBlockFourCCs) {
            if (b.code != fourCC) continue;
            format->Kind = b.kind;
            return true;
        }
    }
    if ((pfFlags & DdsPixelRgb) == 0) return false;
    const std::uint32_t bits = Load32(h + OffBitCount), red = Load32(h + OffRedMask);
    // Whole bytes of 1 to 4 per pixel.
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
    // These two mask patterns become one or two 8-bit channels rather than a mask format. They are
    // the patterns the writer stores for such images, so both sides must change together.
    if (bits == 8 && red == 0xFF)
        BuildColorFormatFromMasks(format, 0, 0, 0, 0, 0, 1, 8, 0);
    else if (bits == 16 && red == 0xFF00 && Load32(h + OffGreenMask) == 0xFF)
        BuildColorFormatFromMasks(format, 0, 0, 0, 0, 0, 2, 8, 0);
    else
        BuildColorFormatFromMasks(format, static_cast<int>(bits), red, Load32(h + OffGreenMask),
                                  Load32(h + OffBlueMask), Load32(h + OffAlphaMask), 0, 0, 0);
    return true;
}

// True when at least `bytes` bytes follow the stream's position (which is kept).
bool DataFollows(DATA_STREAM* stream, std::int64_t bytes) {
    // Measures the rest of the stream by seeking to its end and back. Callers ask before
    // allocating, so a short file with huge sizes in its header fails without a large buffer. A
    // failed seek gives false, and the callers then give up on the image.
    const std::int64_t here = stream->Table.Tell(stream->Data);
    if (here < 0 || stream->Table.Seek(stream->Data, 0, SeekFromEnd) != 0) return false;
    const std::int64_t end = stream->Table.Tell(stream->Data);
    if (stream->Table.Seek(stream->Data, here, SeekFromStart) != 0) return false;
    return CodedDataCanFill(end - here, bytes, 1);
}

} // namespace

// Returns 0 on success and -1 on failure. Pixels stays null until the data has been read, then
// takes over the buffer, so a failure after the size fields are set leaves no pixels behind. With
// headerOnly set, the fields are filled and Pixels remains null.
int DecodeDdsImage(DATA_STREAM* stream, BASEIMAGE* image, int headerOnly) {
    using ImageFileIo::ReadExactly;
    // The magic and the header, into a zeroed block of the full header size.
    std::uint8_t h[DdsHeaderBlockBytes] = {};
    // The first read covers the magic and the size word; just the three letters of the magic are
    // compared.
    if (!ReadExactly(stream, h, 8) || std::memcmp(h, "DDS", 3) != 0) return -1;
    const std::uint32_t headerSize = Load32(h + 4);
    // The size counts from offset 4 and includes its own four bytes, which are already read. For
    // 124 another 120 bytes follow, ending exactly at 128, so a larger value would overrun h. A
    // shorter header leaves the remaining fields zero.
    if (headerSize > 124) return -1;
    if (headerSize > 4 && !ReadExactly(stream, h + 8, headerSize - 4)) return -1;

    COLORFORMAT format{};
    if (!ReadDdsFormat(stream, h, &format)) return -1;

    const std::uint32_t flags = Load32(h + OffFlags), caps = Load32(h + OffCaps),
                        caps2 = Load32(h + OffCaps2);
    const std::uint32_t rawWidth = Load32(h + OffWidth), rawHeight = Load32(h + OffHeight);
    // Checked while still unsigned, since the casts to int below need values within INT_MAX.
    if (rawWidth == 0 || rawHeight == 0 || rawWidth > INT_MAX || rawHeight > INT_MAX) return -1;
    if (!DecodedImageSizeAllowed(rawWidth, rawHeight)) return -1;
    const int width = static_cast<int>(rawWidth), height = static_cast<int>(rawHeight);
    // The mip count is believed only if the header flag and both caps bits are present; otherwise
    // it is 0. Counts 0 and 1 both mean a single level further down.
    const bool hasMips = (flags & DdsFlagMipCount) != 0 &&
                         (caps & (DdsCapsMipMap | DdsCapsComplex)) == (DdsCapsMipMap | DdsCapsComplex);
    const std::uint32_t mipCount = hasMips ? Load32(h + OffMipCount) : 0;
    if (mipCount > DdsMaxMipCount) return -1;
    // A cube map needs all six face bits. With some of them missing the file is decoded as a
    // single image.
    const bool cube = (caps2 & DdsCaps2CubeMap) != 0 && (caps2 & DdsCaps2AllFaces) == DdsCaps2AllFaces;
    const int faces = cube ? 6 : 1;

    image->Width = width;
    image->Height = height;
    image->MipCount = static_cast<int>(mipCount);
    image->ImageCount = cube ? 6 : 0;
    image->Pixels = nullptr;

    if (format.Kind != ColorKindPlain) {
        // Kind is saved across SetArgb8ColorFormat and put back, so the block kinds carry ARGB8
        // masks together with their own Kind.
        const auto kind = format.Kind;
        SetArgb8ColorFormat(&format);
        format.Kind = kind;
        format.ChannelCount = 0;
        format.ChannelBits = 0;
        format.FloatFlag = 0;
        // Bits per pixel: a 4x4 DXT1 block takes 8 bytes, 64 bits over 16 pixels, which is 4. The
        // other kinds use 16-byte blocks, giving 8.
        format.ColorBitDepth = kind == ColorKindDxt1 ? 4 : 8;
        image->ColorFormat = format;
        image->Pitch = 0;
        if (!ImageFileIo::SizesFitImageModel(width, height, 0)) return -1;
        // The size is worked out from the image itself, so its sides, counts, format and pitch
        // have to be set before this call.
        const int size = ComputeBaseImageByteSize(image);
        if (size <= 0) return -1;
        if (headerOnly) return 0;
        OwnedBytes pixels;
        // Block-compressed data must be complete; a chain cut short is refused here, unlike in the
        // plain path below.
        if (!DataFollows(stream, size) || !pixels.Alloc(size) ||
            !ReadExactly(stream, pixels.p, static_cast<std::size_t>(size)))
            return -1;
        image->Pixels = pixels.Release();
        return 0;
    }

    // Computed in 64 bits so that a wide image can't overflow before the checks below.
    const long long rowBytes = static_cast<long long>(format.BytesPerPixel) * width;
    const long long pitch = (flags & DdsFlagPitch) != 0 ? Load32(h + OffPitch) : rowBytes;
    // A pitch may pad rows but not cut them: 5 pixels of 3 bytes need 15, so 16 passes and 14
    // fails. The fit test also has to precede the cast of pitch to int.
    if (format.BytesPerPixel == 0 || pitch < rowBytes ||
        !ImageFileIo::SizesFitImageModel(width, height, pitch))
        return -1;
    image->ColorFormat = format;
    image->Pitch = static_cast<int>(pitch);
    const int total = ComputeBaseImageByteSize(image);
    if (total <= 0) return -1;
    // Header-only callers get the same size checks as a full decode, but a pitch of 0.
    if (headerOnly) {
        image->Pitch = 0;
        return 0;
    }
    // A single image keeps the whole levels that were read, so its first level must be there;
    // a cube map needs all its data.
    if (!DataFollows(stream, cube || mipCount < 2 ? total : pitch * height)) return -1;
    OwnedBytes pixels;
    if (!pixels.Alloc(total)) return -1;
    // With one level per face there is nothing to salvage from a short file, so everything is read
    // in one go.
    if (mipCount < 2) {
        if (!ReadExactly(stream, pixels.p, static_cast<std::size_t>(total))) return -1;
        image->Pixels = pixels.Release();
        return 0;
    }

    // Level by level, face after face. A single image whose chain is cut short
    // keeps the whole levels that were read; a cube map needs all its data.
    std::uint8_t* at = pixels.p;
    int levelsRead = static_cast<int>(mipCount);
    for (int face = 0; face < faces; ++face) {
        int w = width, hgt = height;
        for (int level = 0; level < static_cast<int>(mipCount); ++level) {
            // Only the largest level uses the file's pitch; smaller ones are packed. With 6x4
            // pixels of 3 bytes and a pitch of 20, the levels take 80, 18 and 3 bytes. The sum
            // over levels and faces must agree with ComputeBaseImageByteSize, which sized the
            // buffer.
            const long long bytes =
                level == 0 ? pitch * hgt : static_cast<long long>(format.BytesPerPixel) * w * hgt;
            if (!ReadExactly(stream, at, static_cast<std::size_t>(bytes))) {
                // Without its largest level an image is useless, and a cube map can't have faces
                // of differing depth. The break leaves just the level loop, which is enough
                // because a single image has one face.
                if (cube || level == 0) return -1;
                levelsRead = level;
                break;
            }
            at += bytes;
            w = HalveSide(w);
            hgt = HalveSide(hgt);
        }
    }
    // A shortened chain lowers the count only; the buffer keeps the size allocated for the full
    // chain.
    image->MipCount = levelsRead;
    image->Pixels = pixels.Release();
    return 0;
}

// images holds faces times levels records, face after face with the largest level first, and the
// first record sets the format and base size. A mipCount below 2 means one level. Returns 0, or -1
// after logging the reason; the records are only read.
int SaveBaseImageAsDds(const char16_t* path, BASEIMAGE* images, int cubeFlag, int mipCount) {
    auto fail = [](const char16_t* message) {
        LogWriteUTF16(message);
        return -1;
    };
    if (images == nullptr) return fail(u"ＤＤＳセーブエラー：画像がありません\n");
    const COLORFORMAT& f = images[0].ColorFormat;
    std::uint8_t h[DdsHeaderBlockBytes] = {};
    std::memcpy(h, "DDS ", 4);
    const bool chain = mipCount >= 2;
    const bool hasAlpha = f.ChannelCount == 0 && f.AlphaMask != 0;
    std::uint32_t pfFlags = DdsPixelRgb, fourCC = 0, bitCount = 0, masks[4] = {};

    if (f.Kind != ColorKindPlain) return fail(u"ＤＤＳセーブエラー：非対応のピクセルフォーマットです\n");
    if (f.ChannelCount != 0 && f.FloatFlag) {
        if (f.ChannelBits != 16 && f.ChannelBits != 32)
            return fail(u"ＤＤＳセーブエラー：非対応のfloat型ビット数です\n");
        // The slot counts up from 111 for 16-bit and 114 for 32-bit floats, so two 16-bit channels
        // give 112 and four 32-bit ones give 116. Three channels have no code.
        const int slot = f.ChannelCount == 1 ? 0 : f.ChannelCount == 2 ? 1 : f.ChannelCount == 4 ? 2 : -1;
        if (slot < 0) return fail(u"ＤＤＳセーブエラー：非対応のfloat型チャンネル数です\n");
        pfFlags = DdsPixelFourCC;
        fourCC = static_cast<std::uint32_t>((f.ChannelBits == 16 ? 111 : 114) + slot);
    } else if (f.ChannelCount != 0 && f.ChannelBits == 16) {
        // Indexed by channel count; a 0 marks a count without a code. The upper bound is tested
        // first to keep the lookup inside the table.
        static constexpr std::uint32_t codes[] = {0, 81, 34, 0, 36};
        if (f.ChannelCount > 4 || codes[f.ChannelCount] == 0)
            return fail(u"ＤＤＳセーブエラー：非対応の整数型1チャンネル16ビットの型チャンネル数です\n");
        pfFlags = DdsPixelFourCC;
        fourCC = codes[f.ChannelCount];
    } else if (f.ChannelCount != 0 && f.ChannelBits == 8) {
        bitCount = 8u * f.ChannelCount;
        static constexpr std::uint32_t channelMasks[5][4] = {{0, 0, 0, 0},
                                                             {0xFF, 0, 0, 0},
                                                             {0xFF00, 0xFF, 0, 0},
                                                             {0xFF0000, 0xFF00, 0xFF, 0},
                                                             {0xFF0000, 0xFF00, 0xFF, 0xFF000000}};
        if (f.ChannelCount <= 4) std::memcpy(masks, channelMasks[f.ChannelCount], sizeof masks);
    } else if (f.ChannelCount == 0 && f.BytesPerPixel >= 1 && f.BytesPerPixel <= 4 && f.ColorBitDepth != 8) {
        bitCount = f.ColorBitDepth;
        masks[0] = f.RedMask, masks[1] = f.GreenMask, masks[2] = f.BlueMask, masks[3] = f.AlphaMask;
        if (hasAlpha) pfFlags |= DdsPixelAlpha;
    } else {
        // Palette images and other integer channel widths have no layout here.
        return fail(u"ＤＤＳセーブエラー：非対応のピクセルフォーマットです\n");
    }

    // Every record must be the level the reader will look for: the same pixel
    // size and each level half the one before.
    const int faces = cubeFlag ? 6 : 1, levels = chain ? mipCount : 1;
    const int bpp = f.BytesPerPixel;
    for (int face = 0; face < faces; ++face) {
        int w = images[0].Width, hgt = images[0].Height;
        for (int level = 0; level < levels; ++level) {
            // With 3 levels, level 1 of face 2 is record 2 * 3 + 1 = 7. Each face starts again
            // from the size of the first record, so all faces must be equally large.
            const BASEIMAGE& r = images[face * levels + level];
            if (r.Pixels == nullptr || r.ColorFormat.Kind != ColorKindPlain ||
                r.ColorFormat.BytesPerPixel != bpp || r.Width != w || r.Height != hgt || w <= 0 || hgt <= 0 ||
                static_cast<long long>(r.Pitch) < static_cast<long long>(w) * bpp)
                return fail(u"ＤＤＳセーブエラー：画像の大きさが揃っていません\n");
            w = HalveSide(w);
            hgt = HalveSide(hgt);
        }
    }

    Store32(h + 4, 124);
    // Both values include DdsFlagPitch, so the reader takes the pitch stored below; 0x2100F adds
    // DdsFlagMipCount.
    Store32(h + OffFlags, chain ? 0x2100Fu : 0x100Fu);
    Store32(h + OffHeight, static_cast<std::uint32_t>(images[0].Height));
    Store32(h + OffWidth, static_cast<std::uint32_t>(images[0].Width));
    // The packed row length, not the record's own Pitch, because rows are written without their
    // padding.
    Store32(h + OffPitch, static_cast<std::uint32_t>(images[0].Width * bpp));
    Store32(h + OffMipCount, chain ? static_cast<std::uint32_t>(mipCount) : 0);
    // Size of the pixel format block, which runs from offset 76 up to the caps at 108.
    Store32(h + OffPfSize, 32);
    Store32(h + OffPfFlags, pfFlags);
    Store32(h + OffFourCC, fourCC);
    Store32(h + OffBitCount, bitCount);
    Store32(h + OffRedMask, masks[0]);
    Store32(h + OffGreenMask, masks[1]);
    Store32(h + OffBlueMask, masks[2]);
    Store32(h + OffAlphaMask, masks[3]);
    // The reader ignores the mip count unless the complex and mipmap bits are both set.
    Store32(h + OffCaps, (chain ? DdsCapsTexture | DdsCapsComplex | DdsCapsMipMap : DdsCapsTexture) |
                             (hasAlpha ? DdsCapsAlpha : 0));
    Store32(h + OffCaps2, cubeFlag ? DdsCaps2CubeMap | DdsCaps2AllFaces : 0);

    // Written whole: a failed write leaves the file that stood there as it was.
    const WHOLE_FILE_RESULT written = WriteWholeFile(path, [&](const WholeFileWrite& write) {
        // The first failed write clears ok, which ends both loops and is passed back as the
        // result.
        bool ok = write(h, sizeof h);
        // Levels follow each other without padding, as the reader expects them.
        for (int i = 0; ok && i < faces * levels; ++i) {
            const BASEIMAGE& r = images[i];
            const auto* row = static_cast<const std::uint8_t*>(r.Pixels);
            // Steps by the record's pitch but writes only the pixels, dropping any row padding.
            for (int y = 0; ok && y < r.Height; ++y, row += r.Pitch)
                ok = write(row, static_cast<std::size_t>(r.Width) * bpp);
        }
        return ok;
    });
    if (written == WHOLE_FILE_NOT_OPENED) return fail(u"ＤＤＳセーブ用ファイルのオープンに失敗しました\n");
    if (written != WHOLE_FILE_WRITTEN) return fail(u"ＤＤＳファイルの書き込みに失敗しました\n");
    return 0;
}

} // namespace VaVor
