// Font handles and the font system: creation (at once or on a loading
// thread), queries, per-font settings, image glyphs, the default font with its
// built-in image font, fonts made from font images, start-up, rebuild and end.
#include "VaFont.h"

#include "VaASyncLoad.h"
#include "VaArchive_Codec.h"
#include "VaChar.h"
#include "VaCharString.h"
#include "VaFontText.h"
#include "VaGraphics.h"
#include "VaLog.h"
#include "VaMemory.h"
#include "Windows/VaSystemWin.h"
#include "Windows/VaWindow.h"

#include <cstring>

namespace VaVor {

// Creates and keeps fonts, either from a face name or from a packed font image. Both routes
// reserve a handle first and then fill its record in SetupFontRecord or SetupFontFromImage,
// directly or on a loading thread that unpacks the same arguments from a request. Queries and
// settings reach a record through FontRecordOf, which completes a pending creation before the
// fields are read. FontSys is the shared state: the default settings, the default handle and the
// glyphs of the built-in fallback, which RefreshDefaultFont turns into a usable font.
// InitFontSystem has to run before fonts can be created, but default settings given earlier are
// kept for it.
FONTSYS FontSys{};

namespace {

constexpr int FontHandleMaxCount = 256;

// CHAR_FORMAT of each CHARSET_INDEX 1-7.
constexpr CHAR_FORMAT CharsetFormats[8] = {0,
                                           CHAR_FORMAT_SHIFTJIS,
                                           CHAR_FORMAT_UHC,
                                           CHAR_FORMAT_BIG5,
                                           CHAR_FORMAT_GB2312,
                                           CHAR_FORMAT_WINDOWS_1252,
                                           CHAR_FORMAT_ISO_8859_15,
                                           CHAR_FORMAT_UTF8};

// Reads byte by byte, so the pointer needs no alignment and the result does not depend on the
// machine's byte order: the bytes 34 12 give 0x1234.
std::uint16_t Le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
// Each byte is widened to 32 unsigned bits before its shift; otherwise a top byte of 0x80 or more
// would be shifted into the sign bit of an int.
std::uint32_t Le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
// Stores the low 16 bits and drops the rest. Put32 relies on this when it passes the whole value
// for the lower half.
void Put16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v), p[1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::uint8_t* p, std::uint32_t v) {
    Put16(p, v), Put16(p + 2, v >> 16);
}

// The destination must hold FontFaceUnits units. Longer names are cut so that the terminator
// always fits, and a null source gives an empty name.
void CopyFace(char16_t* destination, const char16_t* source) {
    int i = 0;
    for (; source != nullptr && source[i] != 0 && i < FontFaceUnits - 1; ++i) destination[i] = source[i];
    destination[i] = 0;
}

// The graph handles start at -1 because DestroyFontRecord discards a value of 0 or more as a
// graph. WinPart points into the record itself, so a record must not be moved or copied as bytes
// to another address.
int InitFontRecord(RESHANDLE_HEADER* header) {
    auto* font = reinterpret_cast<FONTREC*>(header);
    font->WinPart = &font->Win;
    font->CacheGraph = -1;
    font->CacheEdgeGraph = -1;
    return 0;
}

// Also cleans up after a creation that stopped halfway: each resource is tested before it is freed
// and cleared afterwards. The setup functions depend on this when they return early and leave the
// deletion of the handle to their caller.
int DestroyFontRecord(RESHANDLE_HEADER* header) {
    auto* font = reinterpret_cast<FONTREC*>(header);
    ReleasePlatformFont(font);
    if (font->SoftCache != nullptr) MemFree(font->SoftCache), font->SoftCache = nullptr;
    if (font->WorkBuffer != nullptr) MemFree(font->WorkBuffer), font->WorkBuffer = nullptr;
    if (font->CacheEdgeGraph >= 0) DiscardGraph(font->CacheEdgeGraph), font->CacheEdgeGraph = -1;
    if (font->CacheGraph >= 0) DiscardGraph(font->CacheGraph), font->CacheGraph = -1;
    if (font->CacheImage.Pixels != nullptr) FreeBaseImage(&font->CacheImage);
    if (font->Kerning != nullptr) MemFree(font->Kerning), font->Kerning = nullptr;
    // This one block also contains the expanded header, the glyph table, both lookup arrays and
    // the decode buffer, so those pointers end with it and are not freed on their own.
    if (font->ImageCopy != nullptr) MemFree(font->ImageCopy), font->ImageCopy = nullptr;
    if (font->EdgeStamp.Pixels != nullptr) FreeBaseImage(&font->EdgeStamp);
    // Tells the owner of the variable that the font is gone. The variable must therefore outlive
    // the font, or be detached first with SetFontNoticeVariable and null.
    if (font->NoticeVariable != nullptr) *font->NoticeVariable = 1;
    return 0;
}

// The record of a handle (-2: the default font), its pending creation finished first.
FONTREC* FontRecordOf(int handle) {
    if (handle == -2) {
        // A value of 0 or below means that there is no default font yet, so one is made on demand.
        // If that leaves a negative handle, the test below returns null.
        if (FontSys.DefaultFont <= 0) RefreshDefaultFont();
        handle = FontSys.DefaultFont;
    }
    if (handle < 0 || ResHandleKind(handle) != RESHANDLE_KIND_FONT) return nullptr;
    RESHANDLE_HEADER* header = GetResRecord(handle);
    if (header == nullptr) return nullptr;
    // The creation is completed here instead of returning a half-filled record. A creation that
    // fails deletes its handle in FinishQueuedCreation, so the old header pointer may be dead
    // afterwards and the record has to be looked up again; the result can then be null.
    if (header->AsyncCount > 0 && header->AsyncRequestIndex >= 0) {
        FinishAsyncRequestNow(header->AsyncRequestIndex);
        header = GetResRecord(handle);
    }
    return reinterpret_cast<FONTREC*>(header);
}

// The disc of radius edge in a (2 edge + 1)^2 byte image, for edges above 4.
int BuildEdgeStamp(FONTREC* font) {
    // Smaller edges need no stamp and count as success; so do fonts without an edge, whose
    // EdgeSize is 0.
    if (font->EdgeSize <= 4) return 0;
    // One centre pixel plus the radius on both sides: an edge of 6 gives 13 x 13 pixels with the
    // centre at (6, 6), so the disc spans 0 to 12.
    const int side = 2 * font->EdgeSize + 1;
    COLORFORMAT format;
    SetGray8ColorFormat(&format);
    if (AllocBaseImageWithFormat(side, side, &format, &font->EdgeStamp) != 0) return -1;
    // The circle writes only its own pixels, so the background is cleared first, over the full
    // pitch and not just the visible width.
    std::memset(font->EdgeStamp.Pixels, 0, static_cast<std::size_t>(font->EdgeStamp.Pitch) * side);
    DrawCircleOnBaseImage(&font->EdgeStamp, font->EdgeSize, font->EdgeSize, font->EdgeSize, 255, 255, 255,
                          255, 1);
    return 0;
}

// Queues a creation for a loading thread; the handle or -1.
template <class Pack> int QueueFontCreation(int handle, AsyncWorkerFunction function, Pack pack) {
    int size = 0;
    // The pack function runs twice: with a null buffer it only adds up the size, then it writes
    // into the request. Both passes must pack the same values in the same order, or the request
    // would be too small.
    if (pack(nullptr, &size) != 0) return -1;
    ASYNC_REQUEST* request = NewAsyncRequest(size);
    if (request == nullptr) return -1;
    int offset = 0;
    pack(AsyncRequestData(request), &offset);
    request->Function = function;
    TRACKED_LOCK* kindLock = &ResKindManagers[RESHANDLE_KIND_FONT].Lock;
    // The lock covers both the queueing and the raising of the count. A loading thread could take
    // the request at once, and its DecResAsyncCount must not come before the matching increment.
    VA_ENTER_LOCK(kindLock);
    if (QueueAsyncRequest(request) != 0) {
        LeaveTrackedLock(kindLock);
        // A request that was not accepted still belongs to this function; an accepted one belongs
        // to the queue and must not be freed here.
        MemFree(request);
        return -1;
    }
    // The stored index is what lets FontRecordOf find and finish exactly this request.
    IncResAsyncCount(handle, request->Index);
    LeaveTrackedLock(kindLock);
    // Success is 0, not the handle; the callers return the handle that they reserved themselves.
    return 0;
}

// The values are copied into the request because the caller's options are usually a local variable
// that is gone when the loading thread runs. UnpackOptions walks the same array in the same order.
int PackOptions(void* buffer, int* offset, const FONTCREATEOPTIONS* options) {
    for (int value : options->Values)
        if (PackAsyncInt(buffer, offset, value) != 0) return -1;
    return 0;
}
void UnpackOptions(const void* buffer, int* offset, FONTCREATEOPTIONS* options) {
    for (int& value : options->Values) value = UnpackAsyncInt(buffer, offset);
}

// The result is stored before the count falls, so it is in place for anyone who waited for the
// count. A failed creation deletes its handle last, and from then on the handle is simply invalid
// to its user.
void FinishQueuedCreation(int handle, int result) {
    if (RESHANDLE_HEADER* header = GetResRecord(handle)) header->AsyncResult = result;
    DecResAsyncCount(handle);
    if (result != 0) DeleteResHandle(handle);
}

// The unpacking order has to mirror the packing in CreateFontToHandleCore: options, handle, face,
// then size, thickness, type, character set, edge and italic. A change on one side needs the same
// change on the other.
void CreateFontToHandleAsync(ASYNC_REQUEST* request) {
    const unsigned char* data = AsyncRequestData(request);
    int offset = 0;
    FONTCREATEOPTIONS options;
    UnpackOptions(data, &offset, &options);
    const int handle = UnpackAsyncInt(data, &offset);
    const char16_t* face = UnpackAsyncString(data, &offset);
    int numbers[6];
    for (int& n : numbers) n = UnpackAsyncInt(data, &offset);
    FinishQueuedCreation(handle, SetupFontRecord(&options, handle, face, numbers[0], numbers[1], numbers[2],
                                                 numbers[3], numbers[4], numbers[5], 1));
}

void CreateFontFromImageAsync(ASYNC_REQUEST* request) {
    const unsigned char* data = AsyncRequestData(request);
    int offset = 0;
    FONTCREATEOPTIONS options;
    UnpackOptions(data, &offset, &options);
    const int handle = UnpackAsyncInt(data, &offset);
    // Only the address travelled through the request, so the caller's image must stay in memory
    // until the creation has finished. After that the font has its own copy.
    const void* image =
        reinterpret_cast<const void*>(static_cast<std::intptr_t>(UnpackAsyncInt64(data, &offset)));
    const int size = UnpackAsyncInt(data, &offset);
    const int edge = UnpackAsyncInt(data, &offset);
    FinishQueuedCreation(handle, SetupFontFromImage(&options, handle, image, size, edge, 1));
}

// The embedded built-in font image: no glyphs, 1-bit, 8 x 16 cells.
std::uint8_t BuiltInFontImage[160];
// Zero until RefreshDefaultFont first needs the fallback; the image is then built once and reused.
int BuiltInFontImageSize = 0;

} // namespace

// Serves the log output of DumpFontHandle. A type without a case of its own yields the text Null
// and not a null pointer, so the result can go straight to a %s.
const char16_t* FontTypeName(int type) {
    switch (type) {
    case DA_VIDOZOVA_NORMAL:
        return u"DA_VIDOZOVA_NORMAL";
    case DA_VIDOZOVA_EDGE:
        return u"DA_VIDOZOVA_EDGE";
    case DA_VIDOZOVA_ANTIALIASING:
        return u"DA_VIDOZOVA_ANTIALIASING";
    case DA_VIDOZOVA_ANTIALIASING_EDGE:
        return u"DA_VIDOZOVA_ANTIALIASING_EDGE";
    case DA_VIDOZOVA_ANTIALIASING_4X4:
        return u"DA_VIDOZOVA_ANTIALIASING_4X4";
    case DA_VIDOZOVA_ANTIALIASING_EDGE_4X4:
        return u"DA_VIDOZOVA_ANTIALIASING_EDGE_4X4";
    case DA_VIDOZOVA_ANTIALIASING_8X8:
        return u"DA_VIDOZOVA_ANTIALIASING_8X8";
    case DA_VIDOZOVA_ANTIALIASING_EDGE_8X8:
        return u"DA_VIDOZOVA_ANTIALIASING_EDGE_8X8";
    case DA_VIDOZOVA_ANTIALIASING_16X16:
        return u"DA_VIDOZOVA_ANTIALIASING_16X16";
    case DA_VIDOZOVA_ANTIALIASING_EDGE_16X16:
        return u"DA_VIDOZOVA_ANTIALIASING_EDGE_16X16";
    default:
        return u"Null";
    }
}

// Decodes 24 little-endian bytes; the bytes at 9, 18 and 19 are skipped. The caller must have made
// sure that all 24 exist. Ascent goes through a signed 16-bit type, so 0xFFFE becomes -2 and not
// 65534.
void ReadFontParams(const std::uint8_t* b, FONTPARAMS* p) {
    p->Thickness = Le16(b), p->Size = Le16(b + 2), p->Height = Le16(b + 4), p->SizeAdjust = Le16(b + 6);
    p->Italic = b[8];
    p->CellSize = Le16(b + 10), p->CharsetIndex = Le16(b + 12), p->CharFormat = Le16(b + 14);
    p->Ascent = static_cast<std::int16_t>(Le16(b + 16));
    p->KerningPairCount = Le32(b + 20);
}

void WriteFontParams(const FONTPARAMS* p, std::uint8_t* b) {
    // Clears the gaps at 9, 18 and 19 as well, so that equal parameters give equal bytes.
    std::memset(b, 0, FontParamsFileSize);
    Put16(b, p->Thickness), Put16(b + 2, p->Size), Put16(b + 4, p->Height), Put16(b + 6, p->SizeAdjust);
    b[8] = p->Italic;
    Put16(b + 10, p->CellSize), Put16(b + 12, p->CharsetIndex), Put16(b + 14, p->CharFormat);
    Put16(b + 16, static_cast<std::uint16_t>(p->Ascent));
    Put32(b + 20, p->KerningPairCount);
}

void ReadFontCreateOptions(FONTCREATEOPTIONS* options) {
    *options = FontSys.Options;
}

// ---- Creation ----

int CreateFontToHandle(const char* faceName, int size, int thickness, int fontType, int charSet, int edgeSize,
                       int italic, int handle) {
    // The converted name lives only as long as this call. That is enough for a queued creation
    // too, since the core function packs the text itself into the request.
    FontWideText face(faceName, -1, NarrowCharFormat);
    if (face.Failed) return -1;
    FONTCREATEOPTIONS options;
    ReadFontCreateOptions(&options);
    return CreateFontToHandleCore(&options, face.Get(), size, thickness, fontType, charSet, edgeSize, italic,
                                  handle, GetUseAsyncLoad());
}

int CreateFontToHandleCore(const FONTCREATEOPTIONS* options, const char16_t* faceName, int size,
                           int thickness, int fontType, int charSet, int edgeSize, int italic, int handle,
                           int asyncFlag) {
    if (!FontSys.Initialized) return -1;
    WaitWhileWindowInactive();
    // A handle of -1 lets the manager choose a free one; another value asks for that particular
    // handle.
    const int made = AddResHandle(RESHANDLE_KIND_FONT, asyncFlag, handle);
    if (made == -1) return -1;
    if (!asyncFlag) {
        if (SetupFontRecord(options, made, faceName, size, thickness, fontType, charSet, edgeSize, italic,
                            0) != 0) {
            DeleteResHandle(made);
            return -1;
        }
        return made;
    }
    // Listed in the order in which CreateFontToHandleAsync reads them back. Capturing by reference
    // is fine because the lambda has run for the last time before QueueFontCreation returns.
    const int numbers[6] = {size, thickness, fontType, charSet, edgeSize, italic};
    const int queued = QueueFontCreation(made, CreateFontToHandleAsync, [&](void* buffer, int* offset) {
        if (PackOptions(buffer, offset, options) != 0 || PackAsyncInt(buffer, offset, made) != 0 ||
            PackAsyncString(buffer, offset, faceName != nullptr ? faceName : u"") != 0)
            return -1;
        for (int n : numbers)
            if (PackAsyncInt(buffer, offset, n) != 0) return -1;
        return 0;
    });
    if (queued != 0) {
        DeleteResHandle(made);
        return -1;
    }
    // With asynchronous loading the handle is returned before the font is set up. The first query
    // waits for it, and a failed creation then shows as an invalid handle.
    return made;
}

// Follows the same pattern as CreateFontToHandleCore, but a queued request carries the address of
// the image and not its bytes. The caller may free the image after a direct creation, but must
// keep it until a queued one has finished.
int CreateFontFromImage(const FONTCREATEOPTIONS* options, const void* image, int imageSize, int edgeSize,
                        int handle, int asyncFlag) {
    if (!FontSys.Initialized) return -1;
    WaitWhileWindowInactive();
    const int made = AddResHandle(RESHANDLE_KIND_FONT, asyncFlag, handle);
    if (made == -1) return -1;
    if (!asyncFlag) {
        if (SetupFontFromImage(options, made, image, imageSize, edgeSize, 0) != 0) {
            DeleteResHandle(made);
            return -1;
        }
        return made;
    }
    const int queued = QueueFontCreation(made, CreateFontFromImageAsync, [&](void* buffer, int* offset) {
        if (PackOptions(buffer, offset, options) != 0 || PackAsyncInt(buffer, offset, made) != 0) return -1;
        if (PackAsyncInt64(buffer, offset,
                           static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(image))) != 0)
            return -1;
        if (PackAsyncInt(buffer, offset, imageSize) != 0) return -1;
        return PackAsyncInt(buffer, offset, edgeSize);
    });
    if (queued != 0) {
        DeleteResHandle(made);
        return -1;
    }
    return made;
}

// Fills the record of a handle that already exists and never deletes that handle. On failure the
// caller does so, which frees whatever was built up to then.
int SetupFontRecord(const FONTCREATEOPTIONS* options, int handle, const char16_t* faceName, int size,
                    int thickness, int fontType, int charSet, int edgeSize, int italic, int loaderThread) {
    auto* font = reinterpret_cast<FONTREC*>(GetResRecord(handle));
    if (font == nullptr) return -1;
    // Negative arguments stand for defaults: type 0, size 16, thickness 6 and edge 1. A size of 0
    // is not replaced.
    if (fontType < 0) fontType = 0;
    if (size < 0) size = 16;
    if (thickness < 0) thickness = 6;
    if (edgeSize < 0) edgeSize = 1;
    CHAR_FORMAT ownFormat = 0;
    int charsetCheck = 0;
    // Indices 1 to 7 bring their own text format. Zero is kept as it is and has none. Anything
    // else, such as -1 or 8, is replaced by the current character set, and CreatePlatformFont is
    // told so through charsetCheck.
    if (charSet >= 1 && charSet <= 7) {
        ownFormat = CharsetFormats[charSet];
    } else if (charSet != 0) {
        charSet = CurrentCharsetIndex;
        charsetCheck = 1;
    }
    // Has to come before the type is stored, so that the record describes the font that is really
    // drawn on an 8-bit screen.
    if (ReadScreenColorBits() == 8) fontType &= ~FontTypeAntialiasBit;
    font->Params.Size = static_cast<std::uint16_t>(size);
    font->Params.Thickness = static_cast<std::uint16_t>(thickness);
    font->Params.Italic = italic != 0 ? 1 : 0;
    font->Params.CharsetIndex = static_cast<std::uint16_t>(charSet);
    // 0xFFFF marks a font without a text format of its own; ReadFontCharFormat then answers with
    // the global narrow format.
    font->Params.CharFormat = static_cast<std::uint16_t>(ownFormat != 0 ? ownFormat : 0xFFFF);
    font->Type = fontType;
    // An edge size given for a type without an edge is dropped, which also makes BuildEdgeStamp do
    // nothing.
    font->EdgeSize = IsEdgeFontType(fontType) ? edgeSize : 0;
    font->Spacing = 0;
    font->NoticeVariable = nullptr;
    font->ImageFontFlag = 0;
    CopyFace(font->Face, faceName);
    // Depends on EdgeSize, so it must follow the assignment above. A stamp that is already built
    // is left to DestroyFontRecord if a later step fails.
    if (BuildEdgeStamp(font) != 0) return -1;
    if (CreatePlatformFont(options, font, charsetCheck) != 0) return -1;
    ConvertTextEncoding(font->Face, -1, WideCharFormat, font->FaceNarrow, sizeof(font->FaceNarrow),
                        NarrowCharFormat);
    if (AllocateGlyphCache(options, font, loaderThread) != 0) {
        DeletePlatformFont(font);
        return -1;
    }
    return 0;
}

// Everything taken from the image is placed in one zeroed block, in this order: the file's bytes,
// the expanded header, the parsed glyphs, a table of 65536 pointers for direct lookup, a list for
// higher codes and the buffer for decoding. The record takes the block over only after all glyphs
// have passed their checks.
int SetupFontFromImage(const FONTCREATEOPTIONS* options, int handle, const void* image, int imageSize,
                       int edgeSize, int loaderThread) {
    auto* font = reinterpret_cast<FONTREC*>(GetResRecord(handle));
    const auto* bytes = static_cast<const std::uint8_t*>(image);
    if (font == nullptr || bytes == nullptr || imageSize < FontFileHeaderSize) return -1;
    const auto size = static_cast<std::size_t>(imageSize);
    const std::uint32_t version = Le32(bytes + 4);
    // The signature must match and only versions 0 and 1 are accepted.
    if (std::memcmp(bytes, "FNTF", 4) != 0 || version >= 2) return -1;
    const std::uint32_t bitsOffset = Le32(bytes + 8), decodeSize = Le32(bytes + 12);
    const std::uint32_t glyphCount = Le32(bytes + 16), aboveCount = Le32(bytes + 20);
    // Every count, size and offset is checked against the image before use.
    const std::int64_t expanded = DecodeArchiveLz(bytes + 24, size - 24, nullptr, 0);
    // Called without a destination, the decoder only reports the expanded size, negative for bad
    // data. The glyph limit is the number of Unicode code points, and 64 MiB caps the decode
    // buffer, so the sum below stays moderate. The bits may start exactly at the end of the file,
    // but not beyond it, or the later subtraction would wrap.
    if (expanded < 0 || bitsOffset > size || glyphCount > 0x110000 || aboveCount > glyphCount ||
        decodeSize > 64u * 1024 * 1024)
        return -1;
    // Room for the 44 bytes that a version 0 header gains further down.
    const std::size_t extra = version == 0 ? 44 : 0;
    const std::size_t headerSize = 24 + static_cast<std::size_t>(expanded) + extra;
    const std::size_t glyphsBytes = sizeof(FONTFILEGLYPH) * glyphCount;
    // The last 16 bytes are slack for the two roundings below, which skip at most 7 bytes each for
    // alignments up to 8.
    const std::size_t total =
        size + headerSize + glyphsBytes + sizeof(FONTFILEGLYPH*) * (65536 + aboveCount) + decodeSize + 16;
    // The zeroing matters: an entry of the direct table that gets no glyph stays null, and that is
    // how a missing character is recognised.
    auto* copy = static_cast<std::uint8_t*>(VA_MEMALLOC_ZERO(total));
    if (copy == nullptr) return -1;
    // Clearing ImageCopy is needed for failures after the record has taken the block over: the
    // caller deletes the handle next, and DestroyFontRecord would free the same block again.
    const auto fail = [&] {
        MemFree(copy);
        font->ImageCopy = nullptr;
        return -1;
    };
    std::memcpy(copy, bytes, size);
    std::uint8_t* header = copy + size;
    // The first 24 bytes are stored uncompressed. Joined with the expanded rest they form one
    // continuous header, and offsets such as 280 and 344 count from its start.
    std::memcpy(header, bytes, 24);
    if (DecodeArchiveLz(bytes + 24, size - 24, header + 24, static_cast<std::size_t>(expanded)) != expanded)
        return fail();
    if (version == 0) {
        // Version 0 lacked the kerning count and the reserved end of the parameters.
        if (headerSize - extra < 300) return fail();
        // Brings an old header into the version 1 layout. With 1300 bytes, the 1000 from offset
        // 300 on move to 344 and the gap from 300 to 343 becomes zero. The kerning count lies at
        // 280 + 20 = 300, so it reads as 0. The ranges can overlap, hence memmove.
        std::memmove(header + 344, header + 300, headerSize - extra - 300);
        std::memset(header + 300, 0, 44);
    }
    // The fixed part in front of the glyph table must be complete before any parameter is read
    // from it.
    if (headerSize < FontFileGlyphTableOffset) return fail();
    FONTPARAMS params;
    ReadFontParams(header + 280, &params);
    const std::size_t tableEnd =
        FontFileGlyphTableOffset + static_cast<std::size_t>(FontFileGlyphSize) * glyphCount;
    // The kerning pairs follow the glyph table directly. Their count comes from the file and may
    // be huge, so the remaining space is divided by the pair size instead of multiplying the
    // count, which could overflow.
    if (tableEnd > headerSize || params.KerningPairCount > (headerSize - tableEnd) / KernPairFileSize)
        return fail();
    const int depth = header[344];
    if (depth > 2) return fail();
    // Rounds up to the next aligned address, since the header can end at an odd one: with an
    // alignment of 4, an address ending in 5 moves to 8.
    auto* glyphs = reinterpret_cast<FONTFILEGLYPH*>(
        (reinterpret_cast<std::uintptr_t>(header + headerSize) + alignof(FONTFILEGLYPH) - 1) &
        ~static_cast<std::uintptr_t>(alignof(FONTFILEGLYPH) - 1));
    auto** direct = reinterpret_cast<FONTFILEGLYPH**>(
        (reinterpret_cast<std::uintptr_t>(glyphs + glyphCount) + 7) & ~static_cast<std::uintptr_t>(7));
    FONTFILEGLYPH** above = direct + 65536;
    std::uint8_t* decodeBuffer = reinterpret_cast<std::uint8_t*>(above + aboveCount);
    const std::uint8_t* glyphBits = copy + bitsOffset;
    // Cannot wrap, because the offset was compared with the size at the top.
    const std::size_t bitsAvailable = size - bitsOffset;
    // The depths 0, 1 and 2 mean 1, 4 and 8 bits per pixel.
    const int bitsPerPixel = depth == 0 ? 1 : depth == 1 ? 4 : 8;
    std::uint32_t aboveFound = 0;
    for (std::uint32_t i = 0; i < glyphCount; ++i) {
        const std::uint8_t* r =
            header + FontFileGlyphTableOffset + static_cast<std::size_t>(i) * FontFileGlyphSize;
        FONTFILEGLYPH& g = glyphs[i];
        g.Code = Le32(r), g.Compressed = r[4];
        g.OriginX = static_cast<std::int16_t>(Le16(r + 6)),
        g.OriginY = static_cast<std::int16_t>(Le16(r + 8));
        g.Advance = static_cast<std::int16_t>(Le16(r + 10));
        g.Width = Le16(r + 12), g.Height = Le16(r + 14);
        // The offset is relative to the start of the glyph bits, not to the start of the file.
        g.BitsOffset = Le32(r + 16), g.Pitch = Le32(r + 20);
        // Bytes that one row needs, rounded up: a width of 13 takes 2 bytes at 1 bit, 7 at 4 bits
        // and 13 at 8 bits. The pitch may be larger but not smaller. Both products are computed in
        // 64 bits, because pitch times height can exceed 32.
        const std::uint64_t rowBytes = (static_cast<std::uint64_t>(g.Width) * bitsPerPixel + 7) / 8;
        const std::uint64_t need = static_cast<std::uint64_t>(g.Pitch) * g.Height;
        if (g.Pitch < rowBytes || g.BitsOffset > bitsAvailable) return fail();
        if (g.Compressed) {
            // A trial run without a destination. The expanded glyph must contain all of its rows
            // and must also fit the decode buffer, whose size was fixed from the file's own
            // figure.
            const std::int64_t out =
                DecodeArchiveLz(glyphBits + g.BitsOffset, bitsAvailable - g.BitsOffset, nullptr, 0);
            if (out < 0 || static_cast<std::uint64_t>(out) < need ||
                static_cast<std::uint64_t>(out) > decodeSize)
                return fail();
        } else if (need > bitsAvailable - g.BitsOffset) {
            return fail();
        }
        // Codes below 0x10000 are found by index; if one appears twice, the later glyph wins.
        // Higher codes are appended in file order, and the image is refused if there are more than
        // it announced, since the list was sized by that number. Fewer are accepted.
        if (g.Code < 0x10000) {
            direct[g.Code] = &g;
        } else {
            if (aboveFound >= aboveCount) return fail();
            above[aboveFound++] = &g;
        }
    }
    // From here on the block belongs to the record and the pointers below all lead into it.
    font->ImageCopy = copy;
    font->ImageSize = static_cast<std::uint32_t>(size);
    font->ImageHeader = header;
    font->ImageGlyphs = glyphs;
    font->ImageGlyphCount = static_cast<std::int32_t>(glyphCount);
    font->ImageBits = glyphBits;
    font->ImageBitsSize = static_cast<std::uint32_t>(bitsAvailable);
    font->ImageDirect = direct;
    font->ImageAbove = above;
    font->ImageAboveCount = static_cast<std::int32_t>(aboveFound);
    font->DecodeBuffer = decodeBuffer;
    font->DecodeBufferSize = decodeSize;
    // The source kind describes how the stored bits are read, while the type describes how the
    // font is drawn. Depth 1, for example, gives 4-bit glyphs with the 4X4 antialiasing type, and
    // a positive edge size adds the lowest bit for the edge.
    font->ImageSourceKind = depth == 0 ? GlyphSource1Bit : depth == 1 ? GlyphSource4Bit : GlyphSourceGray255;
    const int edgeBit = edgeSize > 0 ? 1 : 0;
    font->Type = (depth == 0   ? DA_VIDOZOVA_NORMAL
                  : depth == 1 ? DA_VIDOZOVA_ANTIALIASING_4X4
                               : DA_VIDOZOVA_ANTIALIASING_8X8) |
                 edgeBit;
    if (params.KerningPairCount > 0) {
        // The count was checked against the header above, so neither the allocation nor the
        // reading below goes past the data in the file.
        font->Kerning = static_cast<KERNPAIR*>(VA_MEMALLOC_ZERO(sizeof(KERNPAIR) * params.KerningPairCount));
        if (font->Kerning == nullptr) return fail();
        for (std::uint32_t i = 0; i < params.KerningPairCount; ++i) {
            const std::uint8_t* k = header + tableEnd + static_cast<std::size_t>(i) * KernPairFileSize;
            font->Kerning[i] = KERNPAIR{Le32(k), Le32(k + 4), static_cast<std::int32_t>(Le32(k + 8))};
        }
    }
    font->Params = params;
    font->EdgeSize = edgeSize > 0 ? edgeSize : 0;
    font->Spacing = 0;
    const auto* faceBytes = header + 24;
    for (int i = 0; i < FontFaceUnits - 1; ++i) {
        font->Face[i] = static_cast<char16_t>(Le16(faceBytes + 2 * i));
        if (font->Face[i] == 0) break;
    }
    ConvertTextEncoding(font->Face, -1, WideCharFormat, font->FaceNarrow, sizeof(font->FaceNarrow),
                        NarrowCharFormat);
    font->NoticeVariable = nullptr;
    // RebuildFontsAfterReset uses this flag to decide whether a font is made again from its image
    // or from its face name.
    font->ImageFontFlag = 1;
    if (BuildEdgeStamp(font) != 0 || CreatePlatformFont(options, font, 0) != 0 ||
        AllocateGlyphCache(options, font, loaderThread) != 0) {
        // What is freed here is also cleared, because the caller's deletion of the handle runs
        // DestroyFontRecord on the same record. The edge stamp is left for that call.
        DeletePlatformFont(font);
        if (font->Kerning != nullptr) MemFree(font->Kerning), font->Kerning = nullptr;
        return fail();
    }
    return 0;
}

// ---- Queries and settings ----

int IsFontHandleValid(int font) {
    // Waits for a queued creation, so 1 means that the font really exists and not merely that its
    // handle was reserved.
    return FontRecordOf(font) != nullptr ? 1 : 0;
}

int FontUsesTextureCache(int font) {
    FONTREC* record = FontRecordOf(font);
    return record != nullptr ? static_cast<int>(record->TextureCache) : -1;
}

int ReadFontSize(int font) {
    FONTREC* record = FontRecordOf(font);
    return record != nullptr ? record->Params.Size : -1;
}

int ReadFontSpace(int font) {
    FONTREC* record = FontRecordOf(font);
    return record != nullptr ? record->Spacing : -1;
}

// Each output may be null if it is not wanted; a face buffer needs FontFaceUnits units. For an
// invalid handle nothing is written.
int ReadFontState(char16_t* face, int* size, int* thickness, int font, int* type, int* charSet, int* edge,
                  int* italic) {
    FONTREC* record = FontRecordOf(font);
    if (record == nullptr) return -1;
    if (face != nullptr) CopyFace(face, record->Face);
    if (size != nullptr) *size = record->Params.Size;
    if (thickness != nullptr) *thickness = record->Params.Thickness;
    if (type != nullptr) *type = record->Type;
    if (charSet != nullptr) *charSet = record->Params.CharsetIndex;
    if (edge != nullptr) *edge = record->EdgeSize;
    if (italic != nullptr) *italic = record->Params.Italic;
    return 0;
}

int ReadFontCharFormat(int font) {
    FONTREC* record = FontRecordOf(font);
    if (record == nullptr) return -1;
    return record->Params.CharFormat != 0xFFFF ? record->Params.CharFormat : NarrowCharFormat;
}

FONTREC* LookupFontRecord(int font) {
    return FontRecordOf(font);
}

int SetFontSpacing(int pixels, int font) {
    FONTREC* record = FontRecordOf(font);
    if (record == nullptr) return -1;
    record->Spacing = pixels;
    return 0;
}

// The variable is set to 0 now and to 1 when the font is deleted. A font has one such variable, so
// a second call replaces the first. RebuildFontsAfterReset deletes the old record as well, which
// sets the variable to 1 and leaves the new record without one.
int SetFontNoticeVariable(int font, int* variable) {
    FONTREC* record = FontRecordOf(font);
    if (record == nullptr) return -1;
    record->NoticeVariable = variable;
    if (variable != nullptr) *variable = 0;
    return 0;
}

int DumpFontHandle(RESHANDLE_HEADER* header) {
    auto* font = reinterpret_cast<FONTREC*>(header);
    LogPrintfWide(
        font->ImageFontFlag
            ? u"Handle:0x%08x IsFontFile:true  FontName:%s FontType:%s Size:%d Thickness:%d Height:%d"
            : u"Handle:0x%08x IsFontFile:false FontName:%s FontType:%s Size:%d Thickness:%d Height:%d",
        header->Handle, font->Face, FontTypeName(font->Type), font->Params.Size, font->Params.Thickness,
        font->Params.Height);
    return 0;
}

int AddFontImageToHandle(int font, const char* text, int graph, int x, int y, int advance) {
    // The text is decoded in the font's own format, which can differ from the global narrow one.
    // An invalid handle is caught here, as its format is -1.
    const int format = ReadFontCharFormat(font);
    if (format < 0) return -1;
    FontWideText wide(text, -1, format);
    if (wide.Failed || wide.Get() == nullptr) return -1;
    return AddFontImageToHandleWide(font, wide.Get(), graph, x, y, advance);
}

// Only the first character of the text counts. The graph is recorded and not copied:
// DestroyFontRecord does not discard it, so it stays with the caller and must exist for as long as
// the font draws it.
int AddFontImageToHandleWide(int font, const char16_t* text, int graph, int x, int y, int advance) {
    FONTREC* record = FontRecordOf(font);
    if (record == nullptr || text == nullptr) return -1;
    int bytes = 0;
    const std::uint32_t code = ReadChar(text, WideCharFormat, &bytes);
    GLYPHSLOT* slot = nullptr;
    // A character that already has an image glyph reuses its slot, so only new codes count towards
    // ImageGlyphMax.
    for (int i = 0; i < record->ImageGlyphCountUsed && slot == nullptr; ++i)
        if (record->ImageGlyphSlots[i].Code == code) slot = &record->ImageGlyphSlots[i];
    if (slot == nullptr) {
        if (record->ImageGlyphCountUsed >= ImageGlyphMax) return -1;
        slot = &record->ImageGlyphSlots[record->ImageGlyphCountUsed++];
    }
    int width = 0, height = 0;
    MeasureGraph(graph, &width, &height);
    *slot = GLYPHSLOT{};
    slot->Code = code;
    slot->Used = 1;
    slot->ImageGlyph = 1;
    slot->DrawX = static_cast<std::int16_t>(x);
    slot->DrawY = static_cast<std::int16_t>(y);
    slot->Advance = static_cast<std::int16_t>(advance);
    slot->Width = static_cast<std::uint16_t>(width);
    slot->Height = static_cast<std::uint16_t>(height);
    slot->Index = graph;
    return 0;
}

// ---- Installed faces ----

int IsFontFaceInstalled(const char* face, int charSet) {
    FontWideText wide(face, -1, NarrowCharFormat);
    if (wide.Failed) return -1;
    // No result array is passed, because only the question whether the name was found matters. A
    // failed enumeration returns -1 and stays distinct from 0, not installed.
    FONTFACEQUERY query{nullptr, 0, 0, 0, wide.Get() != nullptr ? wide.Get() : u""};
    if (PlatformEnumFontFaces(&query, 1, charSet) != 0) return -1;
    return query.Found ? 1 : 0;
}

int ListInstalledFontFaces(const char* face, int charSet) {
    FontWideText wide(face, -1, NarrowCharFormat);
    if (wide.Failed) return -1;
    return ListFontFacesForCharset(nullptr, 0, wide.Get() != nullptr ? wide.Get() : u"", charSet);
}

// ---- Default font settings ----

int ChangeDefaultFontFace(const char* face, int charSet) {
    FontWideText wide(face, -1, NarrowCharFormat);
    if (wide.Failed) return -1;
    return ChangeDefaultFontFaceWide(wide.Get(), charSet);
}

int ChangeDefaultFontFaceWide(const char16_t* face, int charSet) {
    CopyFace(FontSys.DefaultFace, face);
    // The record comparison in RefreshDefaultFont does not look at the character set, so this flag
    // is what forces a new font when nothing else differs.
    if (FontSys.DefaultCharset != charSet) FontSys.CharsetChanged = 1;
    FontSys.DefaultCharset = charSet;
    // Before the start there is nothing to refresh. The marks keep InitFontSystem from overwriting
    // the values with its defaults.
    if (!FontSys.Initialized) {
        FontSys.FaceGivenEarly = 1;
        FontSys.CharsetGivenEarly = 1;
        return 0;
    }
    return RefreshDefaultFont();
}

int ChangeDefaultFontStyle(int fontType) {
    FontSys.DefaultType = fontType == -1 ? 0 : fontType;
    // The comma expression sets the mark and returns 0 in one statement; the two setters below do
    // the same.
    if (!FontSys.Initialized) return FontSys.TypeGivenEarly = 1, 0;
    return RefreshDefaultFont();
}

int SetDefaultFontPixelSize(int size) {
    FontSys.DefaultSize = size == -1 ? 16 : size;
    if (!FontSys.Initialized) return FontSys.SizeGivenEarly = 1, 0;
    return RefreshDefaultFont();
}

int SetDefaultFontThickness(int thickness) {
    FontSys.DefaultThickness = thickness == -1 ? 6 : thickness;
    if (!FontSys.Initialized) return FontSys.ThicknessGivenEarly = 1, 0;
    return RefreshDefaultFont();
}

int SetDefaultFontSpacing(int pixels) {
    FontSys.DefaultSpacing = pixels;
    if (!FontSys.Initialized) return FontSys.SpacingGivenEarly = 1, 0;
    RefreshDefaultFont();
    // Set explicitly because RefreshDefaultFont returns early, without touching the spacing, when
    // the current font still fits.
    return SetFontSpacing(pixels, FontSys.DefaultFont);
}

int ApplyDefaultFontSettings(const char16_t* face, int size, int thickness, int fontType, int charSet,
                             int edge, int italic) {
    if (fontType < 0) fontType = 0;
    if (size < 0) size = 16;
    if (thickness < 0) thickness = 6;
    if (edge < 0) edge = 1;
    // An edge of 2 or more switches the edge on even if the type has none; an edge of 1 is the
    // default value and leaves the type alone.
    if (edge > 1) fontType |= FontTypeEdgeBit;
    CopyFace(FontSys.DefaultFace, face);
    if (FontSys.DefaultCharset != charSet) FontSys.CharsetChanged = 1;
    FontSys.DefaultCharset = charSet;
    FontSys.DefaultSize = size, FontSys.DefaultThickness = thickness, FontSys.DefaultType = fontType;
    FontSys.DefaultEdge = edge, FontSys.DefaultItalic = italic;
    if (!FontSys.Initialized) {
        FontSys.FaceGivenEarly = FontSys.SizeGivenEarly = FontSys.ThicknessGivenEarly =
            FontSys.TypeGivenEarly = 1;
        FontSys.CharsetGivenEarly = FontSys.EdgeGivenEarly = FontSys.ItalicGivenEarly = 1;
        return 0;
    }
    return RefreshDefaultFont();
}

// Existing fonts, the default one included, keep their cache. The value takes effect for fonts
// created later, which copy the options when they are made.
int SetDefaultFontOption(int glyphCacheCount) {
    FontSys.Options.Values[FontOptionGlyphCacheCount] = glyphCacheCount;
    return 0;
}

int ReadDefaultFont() {
    if (FontSys.DefaultFont <= 0) RefreshDefaultFont();
    return FontSys.DefaultFont;
}

// ---- The default font ----

int RefreshDefaultFont() {
    // Keeps the current default font if it still matches the settings, otherwise deletes it and
    // tries a platform font, and falls back to the built-in image font if that fails.
    if (!FontSys.Initialized) return -1;
    const int type = FontSys.DefaultType == -1 ? 0 : FontSys.DefaultType;
    const int size = FontSys.DefaultSize == -1 ? 16 : FontSys.DefaultSize;
    const int thickness = FontSys.DefaultThickness == -1 ? 6 : FontSys.DefaultThickness;
    const int edge = IsEdgeFontType(type) ? (FontSys.DefaultEdge == -1 ? 1 : FontSys.DefaultEdge) : 0;
    if (FontSys.DefaultFont > 0) {
        FONTREC* font = FontRecordOf(FontSys.DefaultFont);
        if (FontSys.BuiltInFontFlag) {
            // The fallback stays in use while its glyph graphs exist, whatever the settings say. A
            // platform font is tried again only once the graphs or the default handle are gone.
            if (FontSys.GlyphGraphs[0] > 0) return 0;
        } else if (font != nullptr &&
                   (FontSys.DefaultFace[0] == 0 ||
                    std::u16string_view(FontSys.DefaultFace) == std::u16string_view(font->Face)) &&
                   font->Type == type && font->Params.Size == size && font->Params.Thickness == thickness &&
                   font->Params.Italic == (FontSys.DefaultItalic != 0 ? 1 : 0) && !FontSys.CharsetChanged &&
                   (!IsEdgeFontType(type) || font->EdgeSize == edge)) {
            // The current font already has everything that the settings ask for, so its handle
            // stays valid. An empty default face accepts whichever face the font has, and the edge
            // is compared only for types that draw one.
            return 0;
        }
        DeleteResHandle(FontSys.DefaultFont);
        FontSys.DefaultFont = -1;
    }
    WaitWhileWindowInactive();
    FONTCREATEOPTIONS options;
    ReadFontCreateOptions(&options);
    int made = AddResHandle(RESHANDLE_KIND_FONT, 0, -1);
    int result = -1;
    if (made != -1) {
        result = SetupFontRecord(&options, made, FontSys.DefaultFace, size, thickness, type,
                                 FontSys.DefaultCharset, IsEdgeFontType(type) ? edge : -1,
                                 FontSys.DefaultItalic, 0);
        if (result != 0) DeleteResHandle(made);
    }
    // Cleared after a failure as well: the changed character set has had its attempt.
    FontSys.CharsetChanged = 0;
    if (result == 0) {
        FontSys.BuiltInFontFlag = 0;
        FontSys.DefaultFont = made;
        SetFontSpacing(FontSys.DefaultSpacing, made);
        SetResLostFlag(made, &FontSys.DefaultFont);
        return 0;
    }
    // No platform font: the built-in image font.
    if (BuiltInFontImageSize == 0)
        BuiltInFontImageSize = BuildBuiltInFontImage(BuiltInFontImage, sizeof(BuiltInFontImage));
    // The image lies in static memory, so its address stays valid even if the creation is queued.
    made = CreateFontFromImage(&options, BuiltInFontImage, BuiltInFontImageSize, 0, -1, GetUseAsyncLoad());
    // A failure is stored too. Being negative, it makes the next request for the default font try
    // again.
    FontSys.DefaultFont = made;
    if (made < 0) return -1;
    if (FontSys.GlyphSheet == nullptr &&
        BuildBuiltInGlyphSheet(&FontSys.GlyphSheet, &FontSys.GlyphSheetSize) != 0)
        return -1;
    if (FontSys.GlyphGraphs[0] <= 0) {
        int red = 0, green = 0, blue = 0;
        // Dividing the sheet depends on the global transparent colour and deletable setting, so
        // the user's values are saved here and put back right after the call, whether it worked or
        // not.
        ReadTransparentColour(&red, &green, &blue);
        const int previousDeletable = IsNewGraphDeletable();
        SetTransparentColour(255, 0, 255);
        SetNewGraphDeletable(0);
        // 128 cells, 16 across and 8 down, of 8 x 16 pixels each, hence a sheet of 128 x 128
        // pixels.
        const int divided = MakeDivGraphFromMemoryImage(FontSys.GlyphSheet, FontSys.GlyphSheetSize, 128, 16,
                                                        8, 8, 16, FontSys.GlyphGraphs, 1, 0, nullptr, 0);
        SetTransparentColour(red, green, blue);
        SetNewGraphDeletable(previousDeletable);
        // After a failure the graphs are zeroed, so that the test on the first one leads to a new
        // attempt next time.
        if (divided != 0)
            for (int& graph : FontSys.GlyphGraphs) graph = 0;
        else
            for (int& graph : FontSys.GlyphGraphs) SetResLostFlag(graph, &graph);
    }
    // Gives each of the codes 0 to 127 its cell as an image glyph, with an advance equal to the
    // cell width of 8. The first call also finishes the creation if it was queued.
    for (int code = 0; code < 128; ++code) {
        const char16_t text[2] = {static_cast<char16_t>(code), 0};
        AddFontImageToHandleWide(made, text, FontSys.GlyphGraphs[code], 0, 0, 8);
    }
    FontSys.BuiltInFontFlag = 1;
    SetResLostFlag(made, &FontSys.DefaultFont);
    return 0;
}

// ---- Life of the font system ----

int InitFontSystem() {
    if (FontSys.Initialized) return -1;
    if (RegisterResKind(RESHANDLE_KIND_FONT, sizeof(FONTREC), FontHandleMaxCount, InitFontRecord,
                        DestroyFontRecord, DumpFontHandle, u"Font") != 0)
        return -1;
    // Must be set before ResetFontHandles at the end, because creating or refreshing a font is
    // refused until then.
    FontSys.Initialized = 1;
    std::uint8_t ideographic[8] = {};
    WriteChar(0x3000, WideCharFormat, ideographic);
    // Put together from the two encoded bytes, low byte first: 00 30 becomes 0x3000.
    FontSys.IdeographicSpace = static_cast<char16_t>(ideographic[0] | ideographic[1] << 8);
    if (!FontSys.FaceGivenEarly) FontSys.DefaultFace[0] = 0;
    if (!FontSys.TypeGivenEarly) FontSys.DefaultType = 0;
    if (!FontSys.SizeGivenEarly) FontSys.DefaultSize = 16;
    if (!FontSys.ThicknessGivenEarly) FontSys.DefaultThickness = 6;
    // A character set taken from the system counts as changed, so the first refresh does not rely
    // on an older font.
    if (!FontSys.CharsetGivenEarly) FontSys.DefaultCharset = GetCharsetIndex(), FontSys.CharsetChanged = 1;
    if (!FontSys.EdgeGivenEarly) FontSys.DefaultEdge = 1;
    if (!FontSys.ItalicGivenEarly) FontSys.DefaultItalic = 0;
    if (!FontSys.SpacingGivenEarly) FontSys.DefaultSpacing = 0;
    // The marks are used up here. A later start after TerminateFontSystem begins with the defaults
    // again unless settings are given anew.
    FontSys.FaceGivenEarly = FontSys.TypeGivenEarly = FontSys.SizeGivenEarly = FontSys.ThicknessGivenEarly =
        0;
    FontSys.CharsetGivenEarly = FontSys.EdgeGivenEarly = FontSys.ItalicGivenEarly =
        FontSys.SpacingGivenEarly = 0;
    // BitCount holds the number of set bits, so 0xB1 gives 4. To16 scales 0-255 to 0-16, rounding
    // down: 15 gives 0, 128 gives 8 and 255 gives 16.
    for (int v = 0; v < 256; ++v) {
        int bits = 0;
        for (int b = v; b != 0; b >>= 1) bits += b & 1;
        FontSys.BitCount[v] = static_cast<std::uint8_t>(bits);
        FontSys.To16[v] = static_cast<std::uint8_t>(16 * v / 255);
    }
    // Nibble maps a 4-bit level to 0-16 so that full coverage reaches 16: 0 stays 0, 1 becomes 2
    // and 15 becomes 16. To64 scales the same levels to 0-64, for example 8 to 34.
    for (int v = 0; v < 16; ++v) {
        FontSys.Nibble[v] = static_cast<std::uint8_t>(v == 0 ? 0 : v + 1);
        FontSys.To64[v] = static_cast<std::uint8_t>(64 * v / 15);
    }
    ResetFontHandles(0);
    return 0;
}

// Deletes all fonts and, unless keepNone is set, makes a default font again at once, so that text
// can still be drawn.
int ResetFontHandles(int keepNone) {
    LogWriteUTF16(u"フォントの初期化を行います\n");
    LogIndent();
    char16_t face[FontFaceUnits] = {};
    int size = 0, thickness = 0, type = 0, charSet = 0, edge = 0, italic = 0;
    // The settings have to be read before the deletion below destroys the record. The built-in
    // fallback is not remembered, which gives a platform font a new chance.
    const bool remembered =
        FontSys.DefaultFont > 0 && !FontSys.BuiltInFontFlag &&
        ReadFontState(face, &size, &thickness, FontSys.DefaultFont, &type, &charSet, &edge, &italic) == 0;
    DeleteAllResHandles(RESHANDLE_KIND_FONT, nullptr);
    FontSys.DefaultFont = -1;
    if (!keepNone) {
        FONTCREATEOPTIONS options;
        ReadFontCreateOptions(&options);
        int made = remembered ? CreateFontToHandleCore(&options, face, size, thickness, type, charSet, edge,
                                                       italic, -1, 0)
                              : -1;
        // Without remembered settings, or if they no longer work, the stored defaults are used,
        // with the built-in font as the last resort.
        if (made < 0) {
            RefreshDefaultFont();
        } else {
            FontSys.DefaultFont = made;
            SetResLostFlag(made, &FontSys.DefaultFont);
        }
    }
    LogUnindent();
    LogWriteUTF16(u"フォントの初期化は正常に終了しました\n");
    return 0;
}

int DeleteAllFonts() {
    if (!FontSys.Initialized) return 0;
    return ResetFontHandles(0);
}

// Makes each font again under its old handle number, so handles kept by callers stay usable.
// Whatever the new font needs is copied out first, because DeleteResHandle destroys the record.
int RebuildFontsAfterReset() {
    if (!FontSys.Initialized) return -1;
    RESHANDLE_MANAGER& manager = ResKindManagers[RESHANDLE_KIND_FONT];
    for (int index = 0; index < manager.MaxCount; ++index) {
        RESHANDLE_HEADER* header = manager.Slots != nullptr ? manager.Slots[index] : nullptr;
        if (header == nullptr) continue;
        auto* font = reinterpret_cast<FONTREC*>(header);
        const int handle = header->Handle, edge = font->EdgeSize, spacing = font->Spacing;
        FONTCREATEOPTIONS options;
        ReadFontCreateOptions(&options);
        if (font->ImageFontFlag) {
            const std::uint32_t size = font->ImageSize;
            // ImageCopy starts with the unchanged bytes of the file and ImageSize counts only
            // those, so this part is enough to build the font again. The deletion frees the
            // original, hence the temporary copy. If there is no memory for it, the old font is
            // left as it is.
            auto* copy = static_cast<std::uint8_t*>(VA_MEMALLOC(size));
            if (copy == nullptr) {
                LogWriteUTF16(u"フォントファイルイメージを一時的に保存するメモリ領域の確保に失敗しました\n");
                continue;
            }
            std::memcpy(copy, font->ImageCopy, size);
            DeleteResHandle(handle);
            // Getting a different handle would be useless to the callers, so that counts as a
            // failure too, and a font that cannot be rebuilt loses its handle.
            if (AddResHandle(RESHANDLE_KIND_FONT, 0, handle) != handle ||
                SetupFontFromImage(&options, handle, copy, static_cast<int>(size), edge, 0) != 0)
                DeleteResHandle(handle);
            MemFree(copy);
        } else {
            char16_t face[FontFaceUnits];
            CopyFace(face, font->Face);
            const int size = font->Params.Size, thickness = font->Params.Thickness, type = font->Type;
            const int charSet = font->Params.CharsetIndex, italic = font->Params.Italic;
            DeleteResHandle(handle);
            WaitWhileWindowInactive();
            if (AddResHandle(RESHANDLE_KIND_FONT, 0, handle) != handle ||
                SetupFontRecord(&options, handle, face, size, thickness, type, charSet, edge, italic, 0) != 0)
                DeleteResHandle(handle);
        }
        // Both setup functions reset the spacing to 0, so it is put back last. If the rebuild
        // failed, the handle is invalid and the call changes nothing.
        SetFontSpacing(spacing, handle);
    }
    return 0;
}

int TerminateFontSystem() {
    if (!FontSys.Initialized) return -1;
    // Fonts go first, while their kind is still registered and before the glyph graphs that the
    // built-in font draws with. The argument 1 prevents a new default font.
    ResetFontHandles(1);
    UnregisterResKind(RESHANDLE_KIND_FONT);
    if (FontSys.GlyphSheet != nullptr) MemFree(FontSys.GlyphSheet), FontSys.GlyphSheet = nullptr;
    if (FontSys.GlyphGraphs[0] > 0)
        for (int& graph : FontSys.GlyphGraphs) DiscardGraph(graph), graph = 0;
    FontSys.Initialized = 0;
    return 0;
}

} // namespace VaVor
