// Fuzz target: private font files (the ".ttf" and ".ttc" files a game ships, added for the run)
// through the platform's text functions over fontconfig, FreeType and HarfBuzz. The first byte
// chooses the font height (negative: the character height) and weight; the rest is the file. The
// file is added; every face it added (the names the face enumeration gives beyond the installed
// ones) becomes a font, which is measured, has its glyphs rasterised in every format (a character
// of the input among them), its kerning pairs, glyph indices and shaped glyphs read, and draws text
// into an 8-bit DIB section; then the fonts and the file are removed. The file is written for each
// input to one path of the process's temporary folder.
#include "data_fuzz_support.h"

#include "platform/gdi_text/GdiText.h"
#include "platform/win32/Win32Gdi.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace Win32;

int CollectFace(const LOGFONTW* font, const TEXTMETRICW*, DWORD, LPARAM data) {
    reinterpret_cast<std::set<std::u16string>*>(data)->insert(font->lfFaceName);
    return 1;
}

std::set<std::u16string> FaceNames(HDC dc) {
    LOGFONTW query{};
    query.lfCharSet = DEFAULT_CHARSET;
    std::set<std::u16string> names;
    EnumFontFamiliesExW(dc, &query, CollectFace, reinterpret_cast<LPARAM>(&names), 0);
    return names;
}

// Every format of GetGlyphOutlineW, by character and by the glyph index of a character.
void RasteriseGlyphs(HDC dc, const std::vector<UINT>& characters) {
    std::vector<std::uint8_t> buffer;
    for (UINT character : characters) {
        for (UINT format : {GGO_METRICS, GGO_BITMAP, GGO_GRAY4_BITMAP, GGO_GRAY8_BITMAP,
                            GGO_GRAY8_BITMAP | GGO_GLYPH_INDEX}) {
            GLYPHMETRICS metrics{};
            const DWORD bytes = GetGlyphOutlineW(dc, character, format, &metrics, 0, nullptr, nullptr);
            if (bytes == GDI_ERROR || bytes == 0 || bytes > (1u << 24)) continue;
            buffer.assign(bytes, 0);
            GetGlyphOutlineW(dc, character, format, &metrics, bytes, buffer.data(), nullptr);
        }
    }
}

void ReadText(HDC dc, const std::u16string& text) {
    const int count = static_cast<int>(text.size());
    std::vector<char16_t> glyphs(text.size() + 1);
    GCP_RESULTSW results{};
    results.lStructSize = sizeof results;
    results.lpGlyphs = glyphs.data();
    results.nGlyphs = static_cast<UINT>(glyphs.size());
    GetCharacterPlacementW(dc, text.c_str(), count, 0, &results, GCP_GLYPHSHAPE);
    SIZE extent{};
    GetTextExtentPoint32W(dc, text.c_str(), count, &extent);

    SCRIPT_ITEM items[16];
    int itemCount = 0;
    if (ScriptItemize(text.c_str(), count, 15, nullptr, nullptr, items, &itemCount) == S_OK) {
        SCRIPT_CACHE cache = nullptr;
        for (int i = 0; i < itemCount; ++i) {
            const int start = items[i].iCharPos, length = items[i + 1].iCharPos - start;
            std::vector<WORD> shaped(static_cast<std::size_t>(2 * length + 16)), clusters(length + 1);
            std::vector<SCRIPT_VISATTR> attributes(shaped.size());
            int shapedCount = 0;
            ScriptShape(dc, &cache, text.c_str() + start, length, static_cast<int>(shaped.size()), &items[i].a,
                        shaped.data(), clusters.data(), attributes.data(), &shapedCount);
        }
        ScriptFreeCache(&cache);
    }

    const DWORD pairs = GetKerningPairsW(dc, 0, nullptr);
    if (pairs != 0 && pairs < 65536) {
        std::vector<KERNINGPAIR> kerning(pairs);
        GetKerningPairsW(dc, pairs, kerning.data());
    }
}

// An 8-bit DIB section with a grey colour table, for TextOutW.
HBITMAP MakeTarget(HDC dc) {
    struct {
        BITMAPINFOHEADER Header;
        RGBQUAD Colors[256];
    } info{};
    info.Header.biSize = sizeof info.Header;
    info.Header.biWidth = 96;
    info.Header.biHeight = -48;
    info.Header.biPlanes = 1;
    info.Header.biBitCount = 8;
    info.Header.biCompression = BI_RGB;
    for (int i = 0; i < 256; ++i)
        info.Colors[i] = {static_cast<BYTE>(i), static_cast<BYTE>(i), static_cast<BYTE>(i), 0};
    void* bits = nullptr;
    return CreateDIBSection(dc, reinterpret_cast<const BITMAPINFO*>(&info), DIB_RGB_COLORS, &bits, nullptr, 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string file = MakeFuzzTempFolder("zolk-font-fuzz") + "Font.ttf";
    static HDC dc = CreateCompatibleDC(nullptr);
    static HBITMAP target = MakeTarget(dc);
    static const std::set<std::u16string> installed = FaceNames(dc);
    if (size == 0 || dc == nullptr) return 0;

    WriteFuzzFile(file, data + 1, size - 1);
    const std::u16string path(file.begin(), file.end());
    if (AddFontResourceExW(path.c_str(), FR_PRIVATE, nullptr) > 0) {
        const int height = ((data[0] & 0x3F) + 4) * ((data[0] & 0x40) ? -1 : 1);
        const LONG weight = (data[0] & 0x80) ? FW_SEMIBOLD : FW_NORMAL;
        const UINT own = size >= 3 ? static_cast<UINT>(data[1] | data[2] << 8) : u'A';
        HGDIOBJ previousBitmap = target != nullptr ? SelectObject(dc, target) : nullptr;
        for (const std::u16string& name : FaceNames(dc)) {
            if (installed.count(name) != 0) continue;
            HFONT font = CreateFontW(height, 0, 0, 0, weight, 0, 0, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                                     CLIP_DEFAULT_PRECIS, NONANTIALIASED_QUALITY, FIXED_PITCH,
                                     name.substr(0, LF_FACESIZE - 1).c_str());
            if (font == nullptr) continue;
            HGDIOBJ previousFont = SelectObject(dc, font);
            TEXTMETRICW metrics{};
            GetTextMetricsW(dc, &metrics);
            RasteriseGlyphs(dc, {u'A', u'g', 0x3042, 0xFF21, own});
            ReadText(dc, std::u16string(u"Ag\u3042\u845B\U000E0100 ") + static_cast<char16_t>(own));
            SetBkMode(dc, OPAQUE);
            TextOutW(dc, 2, 2, u"Ag\u3042", 3);
            SelectObject(dc, previousFont);
            DeleteObject(font);
        }
        if (previousBitmap != nullptr) SelectObject(dc, previousBitmap);
        RemoveFontResourceExW(path.c_str(), FR_PRIVATE, nullptr);
    }
    return 0;
}
