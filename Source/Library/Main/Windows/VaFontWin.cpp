// Platform fonts: the platform font made from a font's parameters (with its
// size adjustment, metrics and kerning pairs), the rasterising pass, and
// ConvertGlyphToCache, which turns glyph bits of any source kind into a cell
// of the font's texture or software cache.
#include "Windows/VaFontWin.h"

#include "VaFont.h"
#include "VaLog.h"
#include "VaMemory.h"
#include "Windows/VaWinAPI.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace VaVor {

namespace {

// Platform character set of each CHARSET_INDEX 0-7.
constexpr Win32::DWORD PlatformCharsets[8] = {
    Win32::DEFAULT_CHARSET, Win32::SHIFTJIS_CHARSET, Win32::HANGUL_CHARSET, Win32::CHINESEBIG5_CHARSET,
    Win32::GB2312_CHARSET,  Win32::ANSI_CHARSET,     Win32::ANSI_CHARSET,   Win32::DEFAULT_CHARSET};

// An index outside 0 to 7, such as -1, falls back to DEFAULT_CHARSET instead of reading past the
// table.
Win32::DWORD PlatformCharsetOf(int index) {
    return index >= 0 && index <= 7 ? PlatformCharsets[index] : Win32::DEFAULT_CHARSET;
}

// Each FIXED entry is a fraction followed by a whole part, so {0, 1} is 1.0 and the matrix leaves
// outlines unscaled. Both GetGlyphOutlineW uses need a matrix, even for an unchanged glyph.
constexpr Win32::MAT2 IdentityMatrix{{0, 1}, {0, 0}, {0, 0}, {0, 1}};
constexpr char16_t DefaultGothicFace[] = u"ＭＳ ゴシック";

// The rasterising pass's state (one per process, main thread only).
struct GLYPHRASTERSTATE {
    // Null outside a pass. EndGlyphRaster tests this to tell whether there is anything to close.
    Win32::HDC Dc;
    Win32::HGDIOBJ OldFont;
    // Stays null when no DIB was selected, which is the case for faces with outlines.
    Win32::HGDIOBJ OldBitmap;
    // Read once when the pass begins. tmAscent turns baseline-relative glyph origins into
    // distances from the top of the line.
    Win32::TEXTMETRICW Metrics;
};
// BeginGlyphRaster fills this, RasterisePlatformGlyph reads it and EndGlyphRaster zeroes it, so
// passes for two fonts must not overlap.
GLYPHRASTERSTATE RasterState{};

// Edge masks of sizes 2 to 4, rows top to bottom.
const char* const EdgeMask2[] = {".###.", "#####", "#####", "#####", ".###."};
const char* const EdgeMask3[] = {"...#...", ".#####.", ".#####.", "#######", ".#####.", ".#####.", "...#..."};
const char* const EdgeMask4[] = {"..#####..", ".#######.", "#########", "#########", "#########",
                                 "#########", "#########", ".#######.", "..#####.."};

// True when the edge pattern of the font covers offset (dx, dy) from a body pixel.
bool EdgeCovers(const FONTREC* font, int dx, int dy) {
    // Callers keep dx and dy within -s to s, since they index the masks and the stamp without a
    // bounds check.
    const int s = font->EdgeSize;
    if (s == 1) {
        if (font->TextureCache) return true; // the 3 x 3 square
        return dx == 0 || dy == 0;           // the four direct neighbours
    }
    if (s <= 4) {
        // A mask is 2 * s + 1 cells wide and high with the body pixel in its centre. For s = 2,
        // offset (0, -2) reads row 0, column 2, a '#', while (-2, -2) reads the '.' in the corner.
        const char* const* mask = s == 2 ? EdgeMask2 : s == 3 ? EdgeMask3 : EdgeMask4;
        return mask[dy + s][dx + s] == '#';
    }
    // Sizes above 4 use the font's stamp image, one byte per offset. Without a stamp no offset is
    // covered, so the outline stays empty.
    const auto* stamp = static_cast<const std::uint8_t*>(font->EdgeStamp.Pixels);
    return stamp != nullptr && stamp[(dy + s) * font->EdgeStamp.Pitch + (dx + s)] != 0;
}

// Rounds towards minus infinity for a positive b, where plain division rounds towards zero: -5 / 4
// is -1, but FloorDiv(-5, 4) gives -(8 / 4) = -2. Glyph origins can be negative, and the block
// grid must not shift at zero.
int FloorDiv(int a, int b) {
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// Coverage scales of the reduced glyph.
enum CoverageScale { CoverInk, Cover16, Cover64, Cover255 };

// Releases the glyph buffer, the GDI font and the DIB. Each handle is cleared after its release,
// so a second call does nothing; the error paths and ReleasePlatformFont both rely on that.
void FreeWinPart(FONTREC* font) {
    FONTWINPART& win = font->Win;
    if (win.GlyphBuffer != nullptr) MemFree(win.GlyphBuffer), win.GlyphBuffer = nullptr;
    win.GlyphBufferSize = 0;
    if (win.Font != nullptr) Win32::DeleteObject(win.Font), win.Font = nullptr;
    if (win.Dib != nullptr) Win32::DeleteObject(win.Dib), win.Dib = nullptr;
    // These bits belong to the DIB section and vanish with it, so the pointer is dropped and not
    // freed.
    win.DibBits = nullptr;
}

// Thickness counts in hundreds of GDI weight, so 4 asks for 400 (regular) and 7 for 700 (bold). A
// positive height is a cell height that includes the internal leading, which is why
// CreatePlatformFont has to correct the size. Returns null when the entry point or the font is
// unavailable.
Win32::HFONT MakeFont(const FONTREC* font, int height, Win32::DWORD charSet, const char16_t* face) {
    auto createFont = VA_WINAPI(CreateFontW);
    if (createFont == nullptr) return nullptr;
    return createFont(height, 0, 0, 0, font->Params.Thickness * 100, font->Params.Italic, 0, 0, charSet,
                      Win32::OUT_DEFAULT_PRECIS, Win32::CLIP_DEFAULT_PRECIS, Win32::NONANTIALIASED_QUALITY,
                      Win32::FIXED_PITCH, face);
}

// The script cache's release, which the entry table does not list.
Win32::HRESULT FreeScriptCache(Win32::SCRIPT_CACHE* cache) {
    using FreeProc = decltype(&Win32::ScriptFreeCache);
    // Looked up once, on the first call, and the result is kept even when it is null. The module
    // therefore has to be loaded before that first call.
    static FreeProc freeCache = [] {
        Win32::HMODULE module = LoadedWinApi.Usp10Module;
        return module != nullptr
                   ? reinterpret_cast<FreeProc>(Win32::GetProcAddress(module, "ScriptFreeCache"))
                   : nullptr;
    }();
    // A missing entry point counts as success, and the cache is then left unreleased.
    return freeCache != nullptr ? freeCache(cache) : Win32::S_OK;
}

// Callback of EnumFontFamiliesExW: a nonzero result asks for the next face and 0 ends the
// enumeration. With a name buffer it collects distinct names; without one it only records that
// some face was found.
int FontFaceFindProc(const Win32::LOGFONTW* font, const Win32::TEXTMETRICW*, Win32::DWORD,
                     Win32::LPARAM data) {
    auto* query = reinterpret_cast<FONTFACEQUERY*>(data);
    // A leading '@' marks the vertical variant of a face. These are skipped, so callers must strip
    // the '@' from a name before looking for it in the list.
    if (font->lfFaceName[0] == u'@') return 1;
    if (query->Names == nullptr) {
        query->Found = 1;
        return 1;
    }
    for (int i = 0; i < query->Count; ++i)
        if (std::u16string_view(query->Names[i]) == std::u16string_view(font->lfFaceName)) return 1;
    // Tested after the duplicate search, so a repeated name does not end the enumeration of a full
    // list; only a new one does.
    if (query->Count >= query->MaxCount) return 0;
    // An entry has room for 64 units and a face name has at most 32, so clearing the entry first
    // guarantees a terminator.
    std::memset(query->Names[query->Count], 0, sizeof(query->Names[0]));
    for (int i = 0; i < Win32::LF_FACESIZE && font->lfFaceName[i] != 0; ++i)
        query->Names[query->Count][i] = font->lfFaceName[i];
    ++query->Count;
    return 1;
}

} // namespace

// How many source pixels stand for one final pixel along each axis. Such fonts are created this
// many times larger, and MeasureCoverage then counts ink in blocks of that size. Types not listed
// are rasterised at their own size.
int FontSupersampleFactor(int fontType) {
    switch (fontType) {
    case DA_VIDOZOVA_ANTIALIASING_4X4:
    case DA_VIDOZOVA_ANTIALIASING_EDGE_4X4:
        return 4;
    case DA_VIDOZOVA_ANTIALIASING_8X8:
    case DA_VIDOZOVA_ANTIALIASING_EDGE_8X8:
        return 8;
    case DA_VIDOZOVA_ANTIALIASING_16X16:
    case DA_VIDOZOVA_ANTIALIASING_EDGE_16X16:
        return 16;
    default:
        return 1;
    }
}

// Returns 0 even when an entry point is missing. The query is then untouched, so callers see an
// empty result and not an error.
int PlatformEnumFontFaces(FONTFACEQUERY* query, int, int charsetIndex) {
    WinApiPreamble();
    auto enumFaces = VA_WINAPI(EnumFontFamiliesExW);
    auto getDc = VA_WINAPI(GetDC);
    auto releaseDc = VA_WINAPI(ReleaseDC);
    if (enumFaces == nullptr || getDc == nullptr || releaseDc == nullptr) return 0;
    Win32::HDC dc = getDc(nullptr);
    Win32::LOGFONTW request{};
    // Together with the next assignment this gives DEFAULT_CHARSET for a negative index and the
    // table's character set otherwise, with or without a name buffer.
    request.lfCharSet = static_cast<Win32::BYTE>(charsetIndex < 0 || query->Names != nullptr
                                                     ? Win32::DEFAULT_CHARSET
                                                     : PlatformCharsetOf(charsetIndex));
    if (query->Names != nullptr && charsetIndex >= 0)
        request.lfCharSet = static_cast<Win32::BYTE>(PlatformCharsetOf(charsetIndex));
    // Stops after 31 units, so the zeroed request keeps its terminator. With no face given the
    // name stays empty, which asks for faces of every name.
    for (int i = 0; query->Face != nullptr && query->Face[i] != 0 && i < 31; ++i)
        request.lfFaceName[i] = query->Face[i];
    enumFaces(dc, &request, FontFaceFindProc, reinterpret_cast<Win32::LPARAM>(query), 0);
    releaseDc(nullptr, dc);
    return 0;
}

// Returns the number of distinct face names, written to names when it is not null. The count stops
// at the size of the buffer, so a result equal to maxCount may mean that more faces exist.
int ListFontFacesForCharset(char16_t (*names)[64], int maxCount, const char16_t* face, int charsetIndex) {
    // Counting needs a buffer too: faces are told apart by name.
    std::vector<char16_t[64]> scratch;
    char16_t(*buffer)[64] = names;
    int room = maxCount;
    if (buffer == nullptr) {
        // In counting mode the names go to a temporary list, which limits the count to 4096.
        scratch = std::vector<char16_t[64]>(4096);
        buffer = scratch.data();
        room = static_cast<int>(scratch.size());
    }
    FONTFACEQUERY query{buffer, 0, room, 0, face};
    if (PlatformEnumFontFaces(&query, 0, charsetIndex) != 0) return -1;
    return query.Count;
}

int CreatePlatformFont(const FONTCREATEOPTIONS*, FONTREC* font, int charsetCheck) {
    if (font->ImageFontFlag) return 0;
    WinApiPreamble();
    const int factor = FontSupersampleFactor(font->Type);
    FONTWINPART& win = font->Win;
    auto getObject = VA_WINAPI(GetObjectW);
    auto createDc = VA_WINAPI(CreateCompatibleDC);
    auto selectObject = VA_WINAPI(SelectObject);
    auto deleteDc = VA_WINAPI(DeleteDC);
    auto metricsOf = VA_WINAPI(GetTextMetricsW);
    auto glyphOutline = VA_WINAPI(GetGlyphOutlineW);
    auto kerningPairs = VA_WINAPI(GetKerningPairsW);
    // Only these five entry points are required. Without GetGlyphOutlineW the face is handled as a
    // bitmap font, and without GetKerningPairsW the font simply has no kerning pairs.
    if (getObject == nullptr || createDc == nullptr || selectObject == nullptr || deleteDc == nullptr ||
        metricsOf == nullptr)
        return -1;
    // Checks that the face exists in the requested character set. If it does not, the index falls
    // back to 0, the default character set, and this must happen before charSet is read below.
    if (charsetCheck && font->Face[0] != 0) {
        const char16_t* name = font->Face[0] == u'@' ? font->Face + 1 : font->Face;
        char16_t listed[16][64];
        int count = ListFontFacesForCharset(listed, 16, name, font->Params.CharsetIndex);
        std::vector<char16_t[64]> more;
        char16_t(*faces)[64] = listed;
        // A full list of 16 may have been cut short, so the search is repeated with a buffer large
        // enough to hold the remaining names.
        if (count >= 16) {
            more = std::vector<char16_t[64]>(4096);
            count = ListFontFacesForCharset(more.data(), static_cast<int>(more.size()), name,
                                            font->Params.CharsetIndex);
            faces = more.data();
        }
        bool found = false;
        for (int i = 0; i < count && !found; ++i) {
            const char16_t* listedName = faces[i][0] == u'@' ? faces[i] + 1 : faces[i];
            found = std::u16string_view(listedName) == std::u16string_view(name);
        }
        if (!found) font->Params.CharsetIndex = 0;
    }
    const Win32::DWORD charSet = PlatformCharsetOf(font->Params.CharsetIndex);
    int adjustment = 0, rememberedHeight = 0;
    bool secondPass = false;
    Win32::HDC dc = nullptr;
    Win32::HGDIOBJ oldFont = nullptr;
    Win32::TEXTMETRICW metrics{};
    // Error exit for the code below. The old font is selected back before the context is deleted,
    // because FreeWinPart then deletes the new font, which must not be selected in a context at
    // that point.
    const auto fail = [&] {
        if (dc != nullptr) selectObject(dc, oldFont), deleteDc(dc);
        if (font->Kerning != nullptr) MemFree(font->Kerning), font->Kerning = nullptr;
        FreeWinPart(font);
        return -1;
    };
    // Runs at most twice. The first pass measures the leading; if there is any, the second creates
    // a larger font so that the characters without leading come close to the requested size.
    for (;;) {
        if (win.Font != nullptr) Win32::DeleteObject(win.Font), win.Font = nullptr;
        const int height = factor * font->Params.Size + adjustment;
        if (font->Face[0] != 0) {
            win.Font = MakeFont(font, height, charSet, font->Face);
            // The requested character set is tried first, then the default one, then Shift_JIS,
            // before a named face is given up.
            if (win.Font == nullptr) win.Font = MakeFont(font, height, Win32::DEFAULT_CHARSET, font->Face);
            if (win.Font == nullptr) win.Font = MakeFont(font, height, Win32::SHIFTJIS_CHARSET, font->Face);
            if (win.Font == nullptr) {
                LogWriteUTF16(u"指定のフォントの作成に失敗しました\n");
                return fail();
            }
        } else {
            win.Font = MakeFont(font, height, charSet, DefaultGothicFace);
        }
        if (win.Font == nullptr) {
            win.Font = MakeFont(font, height, Win32::DEFAULT_CHARSET, DefaultGothicFace);
            if (win.Font == nullptr) win.Font = MakeFont(font, height, Win32::DEFAULT_CHARSET, u"");
            // The requested name no longer applies. Face is filled again below from the font that
            // was really created.
            font->Face[0] = 0;
            if (win.Font == nullptr) {
                LogWriteUTF16(u"フォントの作成に失敗しました\n");
                return fail();
            }
        }
        Win32::LOGFONTW used{};
        // Face takes the name held by the font object. If no face was given at first, the second
        // pass then asks for this one by name.
        if (getObject(win.Font, sizeof(used), &used) != 0) {
            int i = 0;
            for (; i < Win32::LF_FACESIZE && used.lfFaceName[i] != 0; ++i) font->Face[i] = used.lfFaceName[i];
            font->Face[i] = 0;
        }
        dc = createDc(nullptr);
        if (dc == nullptr) {
            LogWriteUTF16(u"デバイスコンテキストの取得に失敗しました\n");
            return fail();
        }
        oldFont = selectObject(dc, win.Font);
        metricsOf(dc, &metrics);
        // Leading is the part of the line height that holds no character body: internal leading
        // lies inside tmHeight and external leading between lines.
        const int leading = metrics.tmInternalLeading + metrics.tmExternalLeading;
        if (!secondPass) {
            if (leading > 0) {
                rememberedHeight = metrics.tmHeight;
                const float ratio = static_cast<float>(leading) / static_cast<float>(metrics.tmHeight) - 1.0f;
                // The ratio is negative, so this grows the height by tmHeight / (tmHeight -
                // leading). With height 16, tmHeight 16 and leading 2 the ratio is -0.875, 16 /
                // -0.875 truncates to -18, and the adjustment is 2: the second pass asks for 18.
                adjustment = -(static_cast<int>(static_cast<float>(height) / ratio) + height);
                // dc is set to null as well, so that a failure at the start of the second pass
                // does not touch the deleted context.
                selectObject(dc, oldFont), deleteDc(dc), dc = nullptr;
                secondPass = true;
                continue;
            }
            font->Params.SizeAdjust = 0;
        } else {
            // How much taller the corrected font's line is than the first one's, in final pixels.
            // The factor is divided out because both heights are supersampled.
            font->Params.SizeAdjust =
                static_cast<std::uint16_t>((metrics.tmHeight - rememberedHeight) / factor);
        }
        break;
    }
    // From here on metrics are reduced from supersampled to final pixels by dividing by factor.
    font->Params.Height = static_cast<std::uint16_t>(metrics.tmHeight / factor + 1);
    // The cell is the widest character plus 4 pixels, and 1.35 times that for italics, where 540
    // is 4 * 135. A width of 20 at factor 1 gives 24, or (2700 + 540) / 100 = 32 for italics.
    font->Params.CellSize =
        static_cast<std::uint16_t>(font->Params.Italic ? (metrics.tmMaxCharWidth * 135 / factor + 540) / 100
                                                       : metrics.tmMaxCharWidth / factor + 4);
    // The ascent is rounded to nearest: 58 at factor 4 is 14 with remainder 2, which becomes 15.
    // The test for a nonzero remainder matters at factor 1, where factor / 2 is 0 and each ascent
    // would otherwise grow by one.
    const int remainder = metrics.tmAscent % factor;
    font->Params.Ascent = static_cast<std::int16_t>(metrics.tmAscent / factor +
                                                    (remainder != 0 && remainder >= factor / 2 ? 1 : 0));
    Win32::GLYPHMETRICS glyph{};
    // Asks only for the size of the space glyph. A face without outlines fails here, and this flag
    // then sends its glyphs through TextOutW and the DIB instead of GetGlyphOutlineW.
    if (glyphOutline == nullptr ||
        glyphOutline(dc, u' ', Win32::GGO_BITMAP, &glyph, 0, nullptr, &IdentityMatrix) == Win32::GDI_ERROR) {
        win.BitmapFontFlag = 1;
        font->TextureColorBits = 16;
    }
    font->Params.KerningPairCount = 0;
    if (kerningPairs != nullptr) {
        // The first call, without a buffer, returns the number of pairs and the second one reads
        // them. Later code uses the number actually read, which sizes the final list.
        const Win32::DWORD count = kerningPairs(dc, 0, nullptr);
        if (count > 0) {
            auto* pairs = static_cast<Win32::KERNINGPAIR*>(VA_MEMALLOC(sizeof(Win32::KERNINGPAIR) * count));
            if (pairs == nullptr) {
                LogWriteUTF16(u"カーニングペア情報を一時的に格納するメモリの確保に失敗しました in CFont");
                return fail();
            }
            const Win32::DWORD read = kerningPairs(dc, count, pairs);
            // Room for at least one entry is requested, so that an empty result is not mistaken
            // for a failed allocation.
            font->Kerning =
                static_cast<KERNPAIR*>(VA_MEMALLOC_ZERO(sizeof(KERNPAIR) * (read > 0 ? read : 1)));
            if (font->Kerning == nullptr) {
                MemFree(pairs);
                LogWriteUTF16(u"カーニングペア情報を格納するメモリの確保に失敗しました in CFont");
                return fail();
            }
            // Each pair goes before the first entry whose key is not below its own.
            for (Win32::DWORD i = 0; i < read; ++i)
                font->Kerning[i] = KERNPAIR{pairs[read - 1 - i].wFirst, pairs[read - 1 - i].wSecond,
                                            (pairs[read - 1 - i].iKernAmount + factor / 4) / factor};
            // The key puts the first character above the second. AttachKerning searches this list
            // by binary search on the first character, so it must stay sorted this way. The pairs
            // were copied in reverse, so pairs with equal keys end up in the reverse of the order
            // GDI gave them.
            std::stable_sort(font->Kerning, font->Kerning + read, [](const KERNPAIR& a, const KERNPAIR& b) {
                return (a.First << 16 | a.Second) < (b.First << 16 | b.Second);
            });
            font->Params.KerningPairCount = read;
            MemFree(pairs);
        }
    }
    // A font must not be deleted while it is selected, and this one outlives the context, so the
    // old font goes back first.
    selectObject(dc, oldFont);
    deleteDc(dc);
    return 0;
}

// Drops only the GDI font. The glyph buffer and the DIB stay until ReleasePlatformFont.
int DeletePlatformFont(FONTREC* font) {
    if (font->Win.Font != nullptr) Win32::DeleteObject(font->Win.Font), font->Win.Font = nullptr;
    return 0;
}

int ReleasePlatformFont(FONTREC* font) {
    FreeWinPart(font);
    return 0;
}

// Prepares the drawing surface of a bitmap font: an 8-bit DIB of one cell into which
// RasterisePlatformGlyph draws text. Fonts with outlines and image fonts return 0 without it. It
// depends on BitmapFontFlag, so CreatePlatformFont must have run before.
int SetupPlatformGlyphCache(const FONTCREATEOPTIONS*, FONTREC* font, int) {
    if (font->ImageFontFlag || !font->Win.BitmapFontFlag) return 0;
    // No anti-aliasing from a face without outlines.
    font->Type &= ~FontTypeAntialiasBit;
    if (font->Type == DA_VIDOZOVA_NORMAL && font->SoftCache != nullptr && font->SoftCacheBits != 1) {
        // The software cache of a plain font holds 1 bit per pixel.
        const int cell = font->Params.CellSize;
        font->SoftCacheBits = 1;
        // Rows are rounded up to whole bytes: a cell of 20 pixels takes (20 + 7) / 8 = 3 bytes.
        font->SoftCachePitch = (cell + 7) / 8;
    }
    const int cell = font->Params.CellSize;
    const std::size_t infoSize = sizeof(Win32::BITMAPINFOHEADER) + 256 * sizeof(Win32::RGBQUAD);
    auto* info = static_cast<Win32::BITMAPINFO*>(VA_MEMALLOC_ZERO(infoSize));
    if (info == nullptr) {
        LogWriteUTF16(u"メモリの確保に失敗しました in CFont");
        FreeWinPart(font);
        return -1;
    }
    // The negative height makes the DIB top-down, so its first byte is the top left pixel, the
    // order in which MeasureCoverage reads rows.
    info->bmiHeader = Win32::BITMAPINFOHEADER{
        40, cell, -cell, 1, 8, Win32::BI_RGB, static_cast<Win32::DWORD>(cell * cell), 0, 0, 0, 0};
    for (int i = 0; i < 256; ++i)
        info->bmiColors[i] = Win32::RGBQUAD{static_cast<Win32::BYTE>(i), 0, static_cast<Win32::BYTE>(i), 0};
    Win32::HDC dc = Win32::CreateCompatibleDC(nullptr);
    if (dc == nullptr) {
        MemFree(info);
        LogWriteUTF16(u"デバイスコンテキストの取得に失敗しました\n");
        FreeWinPart(font);
        return -1;
    }
    void* bits = nullptr;
    font->Win.Dib = Win32::CreateDIBSection(dc, info, Win32::DIB_PAL_COLORS, &bits, nullptr, 0);
    // The context was needed only to create the section, which does not depend on it afterwards.
    Win32::DeleteDC(dc);
    MemFree(info);
    if (font->Win.Dib == nullptr) {
        LogWriteUTF16(u"フォントキャッシュ用の DIB の作成に失敗しました in CFont");
        FreeWinPart(font);
        return -1;
    }
    font->Win.DibBits = static_cast<std::uint8_t*>(bits);
    Win32::DIBSECTION section{};
    Win32::GetObjectW(font->Win.Dib, sizeof(section), &section);
    // GDI pads DIB rows to 4 bytes, so the pitch can exceed the cell size: a cell of 21 has rows
    // of 24 bytes.
    font->Win.DibPitch = section.dsBm.bmWidthBytes;
    return 0;
}

// Opens the pass: selects the font, and for a bitmap font its DIB, into one context that serves
// all glyphs until EndGlyphRaster. Returns -1 when no context can be created.
int BeginGlyphRaster(FONTREC* font) {
    WinApiPreamble();
    RasterState.Dc = Win32::CreateCompatibleDC(nullptr);
    if (RasterState.Dc == nullptr) {
        LogWriteUTF16(u"テキストキャッシュサーフェスのデバイスコンテキストの取得に失敗しました");
        return -1;
    }
    RasterState.OldFont = Win32::SelectObject(RasterState.Dc, font->Win.Font);
    Win32::GetTextMetricsW(RasterState.Dc, &RasterState.Metrics);
    RasterState.OldBitmap = nullptr;
    if (font->Win.BitmapFontFlag && font->Win.Dib != nullptr) {
        RasterState.OldBitmap = Win32::SelectObject(RasterState.Dc, font->Win.Dib);
        // White text on an opaque black background lets any nonzero byte of the DIB count as ink.
        Win32::SetTextColor(RasterState.Dc, 0xFFFFFF);
        Win32::SetBkColor(RasterState.Dc, 0);
        Win32::SetBkMode(RasterState.Dc, Win32::OPAQUE);
    }
    return 0;
}

// Restores the objects that were selected before the pass and then deletes the context, so the
// font and the DIB can be deleted later. Returns -1 when no pass is open, which includes a second
// call.
int EndGlyphRaster(FONTREC*) {
    if (RasterState.Dc == nullptr) return -1;
    if (RasterState.OldBitmap != nullptr) Win32::SelectObject(RasterState.Dc, RasterState.OldBitmap);
    if (RasterState.OldFont != nullptr) Win32::SelectObject(RasterState.Dc, RasterState.OldFont);
    Win32::DeleteDC(RasterState.Dc);
    RasterState = GLYPHRASTERSTATE{};
    return 0;
}

// Rasterises one character, with an optional variation selector, and hands the bits to
// ConvertGlyphToCache, whose result it returns. Call it between BeginGlyphRaster and
// EndGlyphRaster for the same font. Returns -1 when GDI or an allocation fails.
int RasterisePlatformGlyph(FONTREC* font, GLYPHSLOT* slot, std::uint32_t code, std::uint32_t selector,
                           int markDirty) {
    Win32::HDC dc = RasterState.Dc;
    FONTWINPART& win = font->Win;
    // The space and the ideographic space take no pixels, but their advance width is still
    // measured.
    const bool emptyGlyph = code == 0x20 || code == 0x3000;
    char16_t text[16] = {};
    int units = 0;
    for (std::uint32_t c : {code, selector}) {
        if (c == 0) continue;
        if (c >= 0x10000) {
            // Characters above U+FFFF become a surrogate pair. For U+20BB7 the offset is 0x10BB7,
            // whose upper bits 0x42 give 0xD842 and whose lower ten bits 0x3B7 give 0xDFB7. Code
            // and selector together thus take at most 4 units.
            text[units++] = static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            text[units++] = static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            text[units++] = static_cast<char16_t>(c);
        }
    }
    if (win.BitmapFontFlag) {
        Win32::SIZE size{};
        if (!Win32::GetTextExtentPoint32W(dc, text, units, &size)) return -1;
        if (emptyGlyph)
            return ConvertGlyphToCache(font, slot, code, selector, 1, GlyphSource1Bit, nullptr, 0, 0, 0, 0, 0,
                                       size.cx, markDirty);
        const int cell = font->Params.CellSize;
        const int width = std::min<int>(size.cx, cell), height = std::min<int>(size.cy, cell);
        // The DIB is shared by all glyphs of the font, so the previous glyph must be wiped before
        // the next is drawn.
        std::memset(win.DibBits, 0, static_cast<std::size_t>(win.DibPitch) * cell);
        Win32::TextOutW(dc, 0, 0, text, units);
        // TextOutW draws from the top of the line, so the ascent is already part of the bitmap and
        // both origins are 0.
        return ConvertGlyphToCache(font, slot, code, selector, 0, GlyphSourceByteInk, win.DibBits, width,
                                   height, win.DibPitch, 0, 0, size.cx, markDirty);
    }
    // Supersampled types also use this 1-bit format, since their smoothing comes from the enlarged
    // font. Only the plain anti-aliased types ask GDI for grey levels: 0 to 64 for a 32-bit
    // texture, 0 to 16 otherwise.
    Win32::UINT format = Win32::GGO_BITMAP;
    int kind = GlyphSource1Bit;
    switch (font->Type) {
    case DA_VIDOZOVA_ANTIALIASING_4X4:
    case DA_VIDOZOVA_ANTIALIASING_EDGE_4X4:
        kind = GlyphSource1Bit4x;
        break;
    case DA_VIDOZOVA_ANTIALIASING_8X8:
    case DA_VIDOZOVA_ANTIALIASING_EDGE_8X8:
        kind = GlyphSource1Bit8x;
        break;
    case DA_VIDOZOVA_ANTIALIASING_16X16:
    case DA_VIDOZOVA_ANTIALIASING_EDGE_16X16:
        kind = GlyphSource1Bit16x;
        break;
    case DA_VIDOZOVA_ANTIALIASING:
    case DA_VIDOZOVA_ANTIALIASING_EDGE:
        if (font->TextureCache && font->TextureColorBits == 32)
            format = Win32::GGO_GRAY8_BITMAP, kind = GlyphSourceGray64;
        else
            format = Win32::GGO_GRAY4_BITMAP, kind = GlyphSourceGray16;
        break;
    default:
        break;
    }
    Win32::UINT character = code;
    // GetGlyphOutlineW cannot take a surrogate pair or a selector as a character, so such glyphs
    // are first resolved to a glyph index.
    if (code > 0xFFFF || selector != 0) {
        Win32::WORD glyphIndex = 0;
        if (selector != 0) {
            auto itemize = VA_WINAPI(ScriptItemize);
            auto shape = VA_WINAPI(ScriptShape);
            if (itemize == nullptr || shape == nullptr) {
                LogWriteUTF16(u"Win32API ScriptShape 又は Win32 ScriptItemize が使用できませんでした\n");
                return -1;
            }
            // ScriptItemize adds a closing item after the last run, hence 3 entries for a limit of
            // 2. The start of items[1] is therefore the end of the first run, and the length
            // passed to ScriptShape.
            Win32::SCRIPT_ITEM items[3] = {};
            int itemCount = 0;
            if (itemize(text, units, 2, nullptr, nullptr, items, &itemCount) != Win32::S_OK) return -1;
            Win32::SCRIPT_CACHE cache = nullptr;
            // 22 is the usual Uniscribe estimate of 1.5 * units + 16 for the longest text here, 4
            // units.
            Win32::WORD glyphs[22] = {}, clusters[16] = {};
            Win32::SCRIPT_VISATTR attributes[22] = {};
            int glyphCount = 0;
            const Win32::HRESULT shaped = shape(dc, &cache, text, items[1].iCharPos - items[0].iCharPos, 22,
                                                &items[0].a, glyphs, clusters, attributes, &glyphCount);
            // The cache serves only this one call, so it is released before the result is checked
            // and no exit can leak it.
            FreeScriptCache(&cache);
            if (shaped != Win32::S_OK || glyphCount <= 0) {
                LogWriteUTF16(u"Win32API ScriptShape による異体字のグリフインデックスの取得に失敗しました\n");
                return -1;
            }
            glyphIndex = glyphs[0];
        } else {
            Win32::WCHAR glyphs[4] = {};
            Win32::GCP_RESULTSW results{};
            results.lStructSize = sizeof(results);
            results.lpGlyphs = glyphs;
            results.nGlyphs = 4;
            if (Win32::GetCharacterPlacementW(dc, text, units, 0, &results, Win32::GCP_GLYPHSHAPE) == 0) {
                LogWriteUTF16(u"Win32API GetCharacterPlacement が失敗しました\n");
                return -1;
            }
            glyphIndex = glyphs[0];
        }
        character = glyphIndex;
        // From here character holds an index into the font's glyphs, and this flag tells GDI so.
        // The flag is masked out again where the row size depends on the format.
        format |= Win32::GGO_GLYPH_INDEX;
    }
    Win32::GLYPHMETRICS metrics{};
    // Without a buffer the call returns the number of bytes needed and fills the metrics. A size
    // of 0 means a glyph without pixels, which is handled like a space.
    const Win32::DWORD size =
        Win32::GetGlyphOutlineW(dc, character, format, &metrics, 0, nullptr, &IdentityMatrix);
    if (size == Win32::GDI_ERROR) {
        LogWriteUTF16(u"Win32API GetGlyphOutline が失敗しました\n");
        return -1;
    }
    if (emptyGlyph || size == 0)
        return ConvertGlyphToCache(font, slot, code, selector, 1, kind, nullptr, 0, 0, 0, 0, 0,
                                   metrics.gmCellIncX, markDirty);
    const int width = static_cast<int>(metrics.gmBlackBoxX);
    const int rowBytes = (format & ~Win32::GGO_GLYPH_INDEX) == Win32::GGO_BITMAP ? (width + 7) / 8 : width;
    // GDI pads rows to 4 bytes. A width of 21 needs 3 bytes at 1 bit per pixel, so a pitch of 4,
    // and 21 bytes in the grey formats, so a pitch of 24.
    const int pitch = (rowBytes + 3) / 4 * 4;
    const int rows = static_cast<int>(size) / pitch;
    // The bitmap sits inside a zeroed area, with rows + 1 empty rows before it and one after. For
    // 21 rows at pitch 4 the size is 84 and the total 176; the bits start at byte 88 and end at
    // 172.
    const int needed = static_cast<int>(size) + (rows + 2) * pitch;
    if (win.GlyphBufferSize < needed) {
        if (win.GlyphBuffer != nullptr) MemFree(win.GlyphBuffer);
        win.GlyphBuffer = static_cast<std::uint8_t*>(VA_MEMALLOC(static_cast<std::size_t>(needed)));
        // The buffer only grows and is reused by later glyphs. After a failed allocation the size
        // is 0, so the next glyph tries again.
        win.GlyphBufferSize = win.GlyphBuffer != nullptr ? needed : 0;
        if (win.GlyphBuffer == nullptr) {
            LogWriteUTF16(u"アンチエイリアス文字取得用バッファの確保に失敗しました");
            return -1;
        }
    }
    std::memset(win.GlyphBuffer, 0, static_cast<std::size_t>(needed));
    std::uint8_t* bits = win.GlyphBuffer + static_cast<std::size_t>(rows + 1) * pitch;
    if (Win32::GetGlyphOutlineW(dc, character, format, &metrics, size, bits, &IdentityMatrix) ==
        Win32::GDI_ERROR) {
        LogWriteUTF16(u"Win32API GetGlyphOutline が失敗しました\n");
        return -1;
    }
    // The origin's y counts upwards from the baseline, so subtracting it from the ascent gives the
    // distance from the top of the line: ascent 56 and origin 40 give 16. Origins and advance are
    // still in source pixels, and ConvertGlyphToCache reduces them.
    return ConvertGlyphToCache(
        font, slot, code, selector, 0, kind, bits, width, rows, pitch, metrics.gmptGlyphOrigin.x,
        RasterState.Metrics.tmAscent - metrics.gmptGlyphOrigin.y, metrics.gmCellIncX, markDirty);
}

namespace {

// The glyph's kerning pairs (those whose first character is code) in the font's sorted pair list.
void AttachKerning(const FONTREC* font, GLYPHSLOT* slot, std::uint32_t code) {
    // The slot borrows a range of the font's list and does not copy it, so the list must outlive
    // the slot's use of it.
    slot->Kerning = nullptr;
    slot->KerningCount = 0;
    if (font->Kerning == nullptr) return;
    const KERNPAIR* begin = font->Kerning;
    const KERNPAIR* end = begin + font->Params.KerningPairCount;
    // Finds the first pair not below code. Since the list is sorted by first character, the
    // glyph's pairs follow it without a gap and can simply be counted.
    const KERNPAIR* first = std::lower_bound(
        begin, end, code, [](const KERNPAIR& pair, std::uint32_t c) { return pair.First < c; });
    int count = 0;
    while (first + count != end && first[count].First == code) ++count;
    if (count > 0) slot->Kerning = first, slot->KerningCount = count;
}

// A glyph bitmap as the rasteriser gave it: its kind, bits, size in source pixels and row pitch.
struct GlyphBits {
    int Kind;
    const std::uint8_t* Bits;
    int Width, Height, Pitch;
};

// A glyph's coverage: one value per pixel of Width x Height on the scale Scale, drawn with an
// outline Edge pixels wide around it, for the texture cache or the software cache.
struct GlyphCoverage {
    // Borrowed from the font's work buffer, in rows of Width bytes without padding. The next
    // conversion for the font overwrites it.
    std::uint8_t* Values;
    int Width, Height;
    int Edge;
    bool Texture;
    // Stays CoverInk for 1-bit and byte-ink sources. MeasureCoverage sets the other scales along
    // with the values.
    CoverageScale Scale = CoverInk;

    int FullWidth() const { return Width + 2 * Edge; }
    int FullHeight() const { return Height + 2 * Edge; }
    // The body's value at (x, y) of the glyph image with its outline (the body at (Edge, Edge)).
    int BodyAt(int x, int y) const {
        // Positions in the outline border or beyond the body read as 0, so writers can walk the
        // full image without separate cases.
        const int bx = x - Edge, by = y - Edge;
        return bx >= 0 && by >= 0 && bx < Width && by < Height ? Values[by * Width + bx] : 0;
    }
};

// Coverage of each glyph pixel, on one of four scales: source pixels are counted in blocks of
// scale x scale (the block rows start `shift` rows above the bitmap). False for a source kind
// that has no coverage.
bool MeasureCoverage(GlyphCoverage& glyph, const GlyphBits& source, int scale, int shift) {
    const std::uint8_t* bits = source.Bits;
    const int width = source.Width, height = source.Height, pitch = source.Pitch;
    const bool texture = glyph.Texture;
    // Bits run from the highest down, so pixel 0 is bit 7 of byte 0. Positions past the right, top
    // or bottom edge count as empty, since the last blocks may reach beyond the bitmap.
    const auto bitAt = [&](int x, int y) {
        return y >= 0 && y < height && x < width && (bits[y * pitch + (x >> 3)] >> (7 - (x & 7)) & 1) != 0;
    };
    for (int y = 0; y < glyph.Height; ++y)
        for (int x = 0; x < glyph.Width; ++x) {
            int v = 0;
            switch (source.Kind) {
            case GlyphSource1Bit:
                v = bitAt(x, y) ? 1 : 0;
                break;
            case GlyphSourceByteInk:
                v = y < height && x < width && bits[y * pitch + x] != 0 ? 1 : 0;
                break;
            case GlyphSource1Bit4x:
            case GlyphSource1Bit8x:
            case GlyphSource1Bit16x: {
                int count = 0;
                for (int by = 0; by < scale; ++by) {
                    // Maps a block row to a bitmap row. With scale 4 and shift 2, the first block
                    // covers rows -2 to 1, and the two rows above the bitmap are skipped.
                    const int row = y * scale + by - shift;
                    if (row < 0 || row >= height) continue;
                    for (int bx = 0; bx < scale; ++bx) count += bitAt(x * scale + bx, row) ? 1 : 0;
                }
                if (texture) {
                    // Brings the count to the texture scales: at most 16 * 4 = 64 for 4x4 and 64
                    // for 8x8. A full 16x16 block counts 256, which would wrap to 0 in a byte,
                    // hence the limit of 255.
                    v = scale == 4 ? count * 4 : scale == 8 ? count : std::min(count, 255);
                    glyph.Scale = scale == 16 ? Cover255 : Cover64;
                } else {
                    // The software cache uses 0 to 16 for each factor: full blocks give 16, 64 / 4
                    // and 256 / 16.
                    v = scale == 4 ? count : scale == 8 ? count / 4 : count / 16;
                    glyph.Scale = Cover16;
                }
                break;
            }
            case GlyphSource4Bit: {
                const int b = y < height && x < width ? bits[y * pitch + (x >> 1)] : 0;
                // Two pixels share a byte, with the left one in the upper half.
                const int nibble = (x & 1) == 0 ? b >> 4 : b & 15;
                v = texture ? FontSys.To64[nibble] : FontSys.Nibble[nibble];
                glyph.Scale = texture ? Cover64 : Cover16;
                break;
            }
            case GlyphSourceGray16:
                v = y < height && x < width ? std::min<int>(bits[y * pitch + x], 16) : 0;
                glyph.Scale = Cover16;
                break;
            case GlyphSourceGray64: {
                const int raw = y < height && x < width ? std::min<int>(bits[y * pitch + x], 64) : 0;
                v = texture ? raw : raw / 4;
                glyph.Scale = texture ? Cover64 : Cover16;
                break;
            }
            case GlyphSourceGray255: {
                const int raw = y < height && x < width ? bits[y * pitch + x] : 0;
                v = texture ? raw : FontSys.To16[raw];
                glyph.Scale = texture ? Cover255 : Cover16;
                break;
            }
            default:
                return false;
            }
            glyph.Values[y * glyph.Width + x] = static_cast<std::uint8_t>(v);
        }
    return true;
}

// The outline value of each pixel of the glyph image (body at (edge, edge)).
std::vector<std::uint8_t> TraceOutline(const FONTREC* font, const GlyphCoverage& glyph) {
    const int edge = glyph.Edge, fullWidth = glyph.FullWidth();
    const bool ink = glyph.Scale == CoverInk;
    std::vector<std::uint8_t> outline(static_cast<std::size_t>(fullWidth) * glyph.FullHeight(), 0);
    // Each body pixel with a value spreads it over the offsets its edge pattern covers. The image
    // is wider than the body by edge on each side, so y + edge + dy and x + edge + dx stay inside
    // it.
    const int span = edge;
    for (int y = 0; y < glyph.Height; ++y)
        for (int x = 0; x < glyph.Width; ++x) {
            const int v = glyph.Values[y * glyph.Width + x];
            if (v == 0) continue;
            for (int dy = -span; dy <= span; ++dy)
                for (int dx = -span; dx <= span; ++dx) {
                    if (!EdgeCovers(font, dx, dy)) continue;
                    std::uint8_t& e = outline[(y + edge + dy) * fullWidth + (x + edge + dx)];
                    if (ink) {
                        e = 1;
                    } else if (glyph.Texture) {
                        const int full = glyph.Scale == Cover255 ? 255 : 64,
                                  bitsShift = glyph.Scale == Cover255 ? 8 : 6;
                        // Overlapping contributions fill up the remaining room and so cannot
                        // exceed full. On the 64 scale, e = 32 and v = 32 add (32 * 32) >> 6 = 16
                        // and give 48, and v = 64 fills the pixel completely.
                        e = static_cast<std::uint8_t>(e + ((full - e) * v >> bitsShift));
                    } else {
                        // The strongest neighbour wins. Values 1 to 16 become 0 to 15, because
                        // WriteSoftCell has only four bits for the outline.
                        e = static_cast<std::uint8_t>(std::max<int>(e, v - 1));
                    }
                }
        }
    return outline;
}

// The glyph into its cell of the texture cache image: white with the body's alpha, and with an
// outline the outline's alpha in the matching cell of the image's right half.
void WriteTextureCell(FONTREC* font, const GlyphCoverage& glyph, const std::vector<std::uint8_t>& outline,
                      int column, int row, int margin) {
    const int edge = glyph.Edge, cell = font->Params.CellSize;
    const int fullWidth = glyph.FullWidth(), fullHeight = glyph.FullHeight();
    const bool ink = glyph.Scale == CoverInk;
    BASEIMAGE& image = font->CacheImage;
    const int w = font->CacheWidth;
    // Old pixels of the reused cell are removed first. With an outline the matching cell, w pixels
    // to the right, has to be emptied too.
    if (edge > 0) {
        ClearBaseImageRect(&image, column, row, cell, cell);
        ClearBaseImageRect(&image, column + w, row, cell, cell);
    } else {
        FillBaseImageRect(&image, column, row, cell, cell, 255, 255, 255, 0);
    }
    // The margin leaves a border inside the cell between the glyph and its neighbours.
    const int left = column + margin, top = row + margin;
    for (int y = 0; y < fullHeight; ++y)
        for (int x = 0; x < fullWidth; ++x) {
            const int v = glyph.BodyAt(x, y);
            int bodyAlpha = 0, outlineAlpha = 0;
            if (edge == 0) {
                // On the 64 scale without an outline, 1 to 64 map to 0 to 252 in steps of 4, so 32
                // becomes 124.
                bodyAlpha = ink ? (v != 0 ? 255 : 0) : glyph.Scale == Cover64 ? (v > 0 ? 4 * (v - 1) : 0) : v;
            } else {
                const int e = outline[y * fullWidth + x];
                if (ink) {
                    bodyAlpha = v != 0 ? 255 : 0;
                    // The outline leaves out the pixels the body already covers, so a 1-bit glyph
                    // has each pixel in at most one of the two images.
                    outlineAlpha = v == 0 && e != 0 ? 255 : 0;
                } else if (glyph.Scale == Cover64) {
                    // With an outline the scale reaches full 255, and 32 becomes 127. Under a
                    // fully covered body pixel the outline is 0.
                    bodyAlpha = v == 64 ? 255 : 255 * v / 64;
                    outlineAlpha = v == 64 ? 0 : 255 * e / 64;
                } else {
                    bodyAlpha = v, outlineAlpha = e;
                }
            }
            // The fill above already made these pixels white with alpha 0.
            if (edge == 0 && bodyAlpha == 0) continue;
            WriteBaseImagePixel(&image, left + x, top + y, 255, 255, 255, bodyAlpha);
            if (edge > 0) WriteBaseImagePixel(&image, left + x + w, top + y, 255, 255, 255, outlineAlpha);
        }
}

// The glyph into its rows of the software cache, in the font type's pixel format.
void WriteSoftCell(FONTREC* font, const GlyphCoverage& glyph, const std::vector<std::uint8_t>& outline,
                   int row) {
    const int edge = glyph.Edge, cell = font->Params.CellSize;
    const int fullWidth = glyph.FullWidth(), fullHeight = glyph.FullHeight();
    const int pitchBytes = font->SoftCachePitch;
    // A glyph takes whole rows of the software cache, with no column offset, so clearing pitch *
    // cell bytes wipes exactly this slot's rows.
    std::uint8_t* cellRows = font->SoftCache + static_cast<std::size_t>(row) * pitchBytes;
    std::memset(cellRows, 0, static_cast<std::size_t>(pitchBytes) * cell);
    for (int y = 0; y < fullHeight; ++y) {
        std::uint8_t* line = cellRows + static_cast<std::size_t>(y) * pitchBytes;
        for (int x = 0; x < fullWidth; ++x) {
            const int v = glyph.BodyAt(x, y);
            const int e = edge > 0 ? outline[y * fullWidth + x] : 0;
            switch (font->Type) {
            case DA_VIDOZOVA_NORMAL:
                // One bit per pixel, the leftmost in the highest bit. The rows were cleared above,
                // so setting bits is enough.
                if (v != 0) line[x >> 3] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
                break;
            case DA_VIDOZOVA_EDGE:
                // One byte per pixel: 1 for the body, 2 for the outline and 0 for neither. The
                // body wins where both apply.
                line[x] = static_cast<std::uint8_t>(v != 0 ? 1 : e != 0 ? 2 : 0);
                break;
            case DA_VIDOZOVA_ANTIALIASING:
            case DA_VIDOZOVA_ANTIALIASING_4X4:
            case DA_VIDOZOVA_ANTIALIASING_8X8:
            case DA_VIDOZOVA_ANTIALIASING_16X16:
                // Coverage 1 to 16 is stored as 0 to 15, so the faintest level becomes empty.
                line[x] = static_cast<std::uint8_t>(v > 0 ? v - 1 : 0);
                break;
            default:
                // Anti-aliased types with an outline pack both into a byte, body in the lower and
                // outline in the upper half: v = 16 and e = 15 give 15 | 240 = 255.
                line[x] = static_cast<std::uint8_t>((v > 0 ? v - 1 : 0) | (e << 4));
                break;
            }
        }
    }
}

} // namespace

// Turns one glyph into final pixels in the slot's cell: reduce to coverage, trace the outline,
// write the cell, then publish the slot. Sizes, origins and advance come in source pixels. Returns
// -1 when the source kind does not suit the font type.
int ConvertGlyphToCache(FONTREC* font, GLYPHSLOT* slot, std::uint32_t code, std::uint32_t selector,
                        int emptyFlag, int sourceKind, const std::uint8_t* bits, int width, int height,
                        int pitch, int originX, int originY, int advance, int markDirty) {
    // The slot is unregistered while it still holds its old code and selector, and registered
    // again only once the new values are set. A failure return in between leaves it unregistered.
    UnregisterGlyphSlot(font, slot);
    slot->Code = code;
    slot->Selector = selector;
    AttachKerning(font, slot, code);
    const int edge = IsEdgeFontType(font->Type) ? font->EdgeSize : 0;
    const int factor = FontSupersampleFactor(font->Type);
    if (emptyFlag || bits == nullptr) {
        slot->DrawX = slot->DrawY = 0;
        slot->Width = slot->Height = 0;
        // A glyph without pixels is only an advance width. It is reduced by the font type's factor
        // and widened by the outline: 34 at factor 4 with edge 2 gives 35 / 4 + 4 = 12.
        slot->Advance = static_cast<std::int16_t>((advance + factor / 4) / factor + 2 * edge);
        RegisterGlyphSlot(font, slot);
        if (markDirty) MarkGlyphCellDirty(font, slot);
        return 0;
    }
    const int scale = sourceKind >= GlyphSource1Bit4x && sourceKind <= GlyphSource1Bit16x ? factor : 1;
    // The bitmap's supersampling must match the font type. The shift counts on the three kinds
    // having the values 1 to 3, giving 4, 8 and 16; an 8x bitmap for a 4x4 font is refused.
    if (scale !=
        (sourceKind >= GlyphSource1Bit4x && sourceKind <= GlyphSource1Bit16x ? 4 << (sourceKind - 1) : 1))
        return -1;
    // Blocks are aligned to the line's pixel grid and not to the top of the bitmap, so glyphs
    // share a common baseline. An origin of 18 at scale 4 gives row 4 and shift 2; an origin of -3
    // gives row -1 and shift 1.
    const int drawY = FloorDiv(originY, scale);
    const int shift = originY - drawY * scale; // rows of the first block above the bitmap
    int glyphWidth = (width + scale - 1) / scale;
    // Rounds up so that partly filled blocks count, including the shifted rows: 21 rows with shift
    // 2 at scale 4 give 26 / 4 = 6.
    int glyphHeight = (height + shift + scale - 1) / scale;
    // The glyph is kept inside its cell (its pixels never reach a neighbouring cell).
    const int cell = font->Params.CellSize;
    const int margin = font->TextureCache ? 1 : 0;
    // The body's space after the texture margin and the outline on both sides: a cell of 24 with
    // margin 1 and edge 2 leaves 18. Larger glyphs are cut off at the right and bottom.
    const int room = cell - 2 * margin - 2 * edge;
    glyphWidth = std::clamp(glyphWidth, 0, std::max(0, room));
    glyphHeight = std::clamp(glyphHeight, 0, std::max(0, room));
    // Horizontally the bitmap is not shifted to the grid; the origin is rounded instead. Adding a
    // quarter of the scale rounds up from three quarters on: at scale 4, 7 becomes 2 and 6 becomes
    // 1.
    slot->DrawX = static_cast<std::int16_t>(FloorDiv(originX + scale / 4, scale));
    slot->DrawY = static_cast<std::int16_t>(drawY);
    slot->Advance = static_cast<std::int16_t>((advance + scale / 4) / scale);

    GlyphCoverage glyph{font->WorkBuffer, glyphWidth, glyphHeight, edge, font->TextureCache != 0};
    if (!MeasureCoverage(glyph, GlyphBits{sourceKind, bits, width, height, pitch}, scale, shift)) return -1;
    const bool ink = glyph.Scale == CoverInk;
    const bool antialiased = IsAntialiasFontType(font->Type);
    if (ink == antialiased) return -1; // plain types take 1-bit glyphs, anti-aliased ones coverage
    // The slot's grid position in pixels of the cache image. The software cache uses only the row.
    const int column = slot->Column * cell, row = slot->Row * cell;
    std::vector<std::uint8_t> outline;
    if (edge > 0) outline = TraceOutline(font, glyph);
    if (glyph.Texture)
        WriteTextureCell(font, glyph, outline, column, row, margin);
    else
        WriteSoftCell(font, glyph, outline, row);
    // Size and advance include the outline on both sides. The advance is widened here, after the
    // reduction, because the edge is already in final pixels.
    slot->Width = static_cast<std::uint16_t>(glyph.FullWidth());
    slot->Height = static_cast<std::uint16_t>(glyph.FullHeight());
    slot->Advance = static_cast<std::int16_t>(slot->Advance + 2 * edge);
    RegisterGlyphSlot(font, slot);
    if (markDirty) MarkGlyphCellDirty(font, slot);
    return 0;
}

} // namespace VaVor
