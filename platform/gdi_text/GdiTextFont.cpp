// Fonts of the text stand-in over FreeType: creation by face name and cell
// height, text metrics, glyph bitmaps in one bit or grey levels, kerning
// pairs from the face's kerning table, glyph indices, text extents and
// one-bit text drawing into 8-bit DIB sections.
#include "platform/gdi_text/GdiTextFont.h"

#include FT_ADVANCES_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H

#include <algorithm>
#include <climits>
#include <cmath>
#include <map>

namespace Win32::GdiText {

namespace {

// Sizes beyond this are refused: no text the player draws comes near it.
constexpr int MaxPixelsPerEm = 4096;

// Converts font units to whole pixels. The product is formed in floating point, so a large metric
// cannot overflow, and halves round away from zero: 1854 units at 18 pixels per em with 2048 units
// per em give 16.29, so 16. The divisor must not be zero, which SizeFont checks before its first
// call.
int ScaleRound(long value, int ppem, int unitsPerEm) {
    return static_cast<int>(std::lround(static_cast<double>(value) * ppem / unitsPerEm));
}

// Reads a big-endian 16-bit value; the caller makes sure that two bytes are there.
std::uint16_t Be16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

// Sets the face's size and fills the metrics; false when the size cannot be had.
bool SizeFont(FontObject& font, int height) {
    FT_Face face = font.Face;
    font.Scalable = FT_IS_SCALABLE(face);
    TEXTMETRICW& m = font.Metrics;
    if (font.Scalable) {
        const int unitsPerEm = face->units_per_EM;
        // FreeType gives the descender as a negative number below the baseline, so its sign is
        // turned to make both values distances that can be added.
        long winAscent = face->ascender, winDescent = -face->descender;
        if (const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
            os2 != nullptr && os2->usWinAscent + os2->usWinDescent > 0)
            winAscent = os2->usWinAscent, winDescent = os2->usWinDescent;
        // Both values are divisors below, so a face with an empty em or cell is refused here.
        if (unitsPerEm <= 0 || winAscent + winDescent <= 0) return false;
        // A positive height is the cell (ascent + descent), a negative one the em.
        long ppem = height > 0
                        ? std::lround(static_cast<double>(height) * unitsPerEm / (winAscent + winDescent))
                    : height < 0 ? -static_cast<long>(height)
                                 : 16;
        // With 2048 units per em, ascent 1854 and descent 434, a height of 20 gives 20 * 2048 /
        // 2288 = 17.9, so 18 pixels per em. A small request over a tall cell can round to 0, which
        // is raised to 1.
        ppem = std::max(1L, ppem);
        // The limit is tested while the value is still a long, before it is narrowed for FreeType
        // and for the font.
        if (ppem > MaxPixelsPerEm) return false;
        if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(ppem)) != 0) return false;
        font.Ppem = static_cast<int>(ppem);
        // Ascent and descent are rounded one by one and the height is their sum, so the rows above
        // and below the baseline add up exactly. The height may therefore differ slightly from the
        // cell that was asked for. In the example above they are 16 and 4, the height is 20 and
        // the internal leading 20 - 18 = 2.
        m.tmAscent = ScaleRound(winAscent, font.Ppem, unitsPerEm);
        m.tmDescent = ScaleRound(winDescent, font.Ppem, unitsPerEm);
        m.tmHeight = m.tmAscent + m.tmDescent;
        m.tmInternalLeading = std::max(0, static_cast<int>(m.tmHeight) - font.Ppem);
        m.tmExternalLeading =
            std::max(0, ScaleRound(face->height - (winAscent + winDescent), font.Ppem, unitsPerEm));
        m.tmMaxCharWidth = ScaleRound(face->max_advance_width, font.Ppem, unitsPerEm);
        const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
        m.tmAveCharWidth =
            os2 != nullptr ? ScaleRound(os2->xAvgCharWidth, font.Ppem, unitsPerEm) : m.tmMaxCharWidth;
    } else {
        // A face of fixed bitmap sizes: the size nearest the request.
        if (face->num_fixed_sizes <= 0) return false;
        // Bitmap sizes cannot be scaled, so a cell height and an em height are both taken as a
        // plain pixel height to come near to.
        const int wanted = height < 0 ? -height : height > 0 ? height : 16;
        // The comparison is strict, so of two sizes equally near the one listed first wins.
        int best = 0;
        for (int i = 1; i < face->num_fixed_sizes; ++i)
            if (std::abs(face->available_sizes[i].height - wanted) <
                std::abs(face->available_sizes[best].height - wanted))
                best = i;
        if (FT_Select_Size(face, best) != 0) return false;
        const FT_Size_Metrics& sm = face->size->metrics;
        font.Ppem = sm.y_ppem;
        // These metrics are in 1/64 pixel and are rounded up so that no row is cut off: 705 is
        // 11.02 pixels and becomes 12.
        m.tmAscent = static_cast<LONG>((sm.ascender + 63) >> 6);
        m.tmDescent = static_cast<LONG>((-sm.descender + 63) >> 6);
        m.tmHeight = m.tmAscent + m.tmDescent;
        m.tmInternalLeading = std::max(0, static_cast<int>(m.tmHeight) - font.Ppem);
        m.tmExternalLeading = 0;
        m.tmMaxCharWidth = static_cast<LONG>((sm.max_advance + 63) >> 6);
        m.tmAveCharWidth = m.tmMaxCharWidth;
    }
    // Advance26 adds the same one pixel to the advance of a thickened glyph.
    if (font.SyntheticBold) m.tmMaxCharWidth += 1;
    // Weight, slant and character set are reported as requested, also when the face found differs
    // and the style is made by RenderGlyph.
    m.tmWeight = font.Log.lfWeight;
    m.tmItalic = font.Log.lfItalic;
    m.tmCharSet = font.Log.lfCharSet;
    return true;
}

// The face's kerning table (format 0 subtables, horizontal) as character pairs.
void ReadKerning(FontObject& font) {
    // Set before any early return, so that a face without usable kerning is not searched again at
    // each call; its pair list stays empty.
    font.KerningRead = true;
    FT_Face face = font.Face;
    if (!font.Scalable) return;
    FT_ULong length = 0;
    // The first call has no buffer and fetches the table's length. Four bytes are needed for the
    // version and the subtable count read below.
    if (FT_Load_Sfnt_Table(face, TTAG_kern, 0, nullptr, &length) != 0 || length < 4) return;
    std::vector<std::uint8_t> table(length);
    if (FT_Load_Sfnt_Table(face, TTAG_kern, 0, table.data(), &length) != 0) return;
    if (Be16(table.data()) != 0) return; // only the common version 0 layout
    std::map<std::pair<unsigned, unsigned>, int> glyphPairs;
    const unsigned tableCount = Be16(table.data() + 2);
    std::size_t offset = 4;
    // Each subtable starts with six bytes: version, length and coverage. The count comes from the
    // file, so the loop also ends when no whole header is left.
    for (unsigned t = 0; t < tableCount && offset + 6 <= length; ++t) {
        const std::size_t subLength = Be16(table.data() + offset + 2);
        const unsigned coverage = Be16(table.data() + offset + 4);
        // A length below its own header would keep the offset from moving past it, and one beyond
        // the table would read outside the buffer. Reading stops there, and the pairs gathered so
        // far are kept.
        if (subLength < 6 || offset + subLength > length) break;
        // The high byte of the coverage is the format; bit 0 means horizontal, and bits 1 and 2
        // mark minimum values and cross-stream kerning, which are not pair distances. So 0x0001
        // and 0x0009 are used, while 0x0003 is passed over.
        const bool usable = (coverage >> 8) == 0 && (coverage & 1) != 0 && (coverage & 0x6) == 0;
        if (usable && subLength >= 14) {
            const unsigned pairCount = Be16(table.data() + offset + 6);
            // The pairs follow the six header bytes and eight bytes of pair count and search
            // values. Each pair takes six bytes: left glyph, right glyph, distance.
            const std::uint8_t* pair = table.data() + offset + 14;
            // The pair count is not relied on alone: a pair must also end inside its subtable.
            for (unsigned i = 0; i < pairCount && pair + 6 <= table.data() + offset + subLength;
                 ++i, pair += 6) {
                const auto key = std::make_pair<unsigned, unsigned>(Be16(pair), Be16(pair + 2));
                // The cast through 16 signed bits restores negative distances: 0xFFCE becomes -50.
                const int value = static_cast<std::int16_t>(Be16(pair + 4));
                // Coverage bit 3 makes a subtable replace what earlier ones gave for the pair;
                // without it the distances add up, starting from 0 for a new pair.
                if ((coverage & 8) != 0)
                    glyphPairs[key] = value;
                else
                    glyphPairs[key] += value;
            }
        }
        offset += subLength;
    }
    // Walking the character map below can be long, so it is left out when there is nothing to
    // translate.
    if (glyphPairs.empty()) return;
    // The characters of each glyph (code units of the basic plane only: pairs are 16-bit).
    std::map<unsigned, std::vector<WORD>> characters;
    FT_UInt glyph = 0;
    // The walk goes up through the codes and ends when FreeType sets the glyph to 0, its sign that
    // no character is left, or at the first code beyond 16 bits.
    for (FT_ULong code = FT_Get_First_Char(face, &glyph); glyph != 0 && code <= 0xFFFF;
         code = FT_Get_Next_Char(face, code, &glyph))
        characters[glyph].push_back(static_cast<WORD>(code));
    for (const auto& [key, value] : glyphPairs) {
        // At 16 pixels per em and 1000 units per em, -50 units become -0.8 and round to -1, while
        // -20 become -0.32 and round to 0. Pairs that round to 0 are not listed.
        const int amount = ScaleRound(value, font.Ppem, face->units_per_EM);
        if (amount == 0) continue;
        const auto first = characters.find(key.first), second = characters.find(key.second);
        if (first == characters.end() || second == characters.end()) continue;
        // Several characters can share a glyph, so a glyph pair yields each combination: two
        // characters on the left and three on the right make six pairs.
        for (WORD a : first->second)
            for (WORD b : second->second) font.Kerning.push_back(KERNINGPAIR{a, b, amount});
    }
    // The map was ordered by glyph index, which says nothing about character order, so the
    // finished list is sorted by first and then second character.
    std::sort(font.Kerning.begin(), font.Kerning.end(), [](const KERNINGPAIR& x, const KERNINGPAIR& y) {
        return x.wFirst != y.wFirst ? x.wFirst < y.wFirst : x.wSecond < y.wSecond;
    });
}

// Returns the advance in whole pixels. FreeType gives it in 1/65536 pixel, and adding half a pixel
// before the shift rounds it: 0x000A8000 is 10.5 and becomes 11. A glyph whose advance cannot be
// read counts as 0, without the extra pixel for bold.
int Advance26(FontObject& font, unsigned index) {
    FT_Fixed advance = 0;
    if (FT_Get_Advance(font.Face, index, FT_LOAD_DEFAULT, &advance) != 0) return 0;
    return static_cast<int>((advance + 0x8000) >> 16) + (font.SyntheticBold ? 1 : 0);
}

// The advance of a text in pixels, summed in 64 bits: a damaged font's advances overflow 32.
std::int64_t TextAdvance(FontObject& font, const std::vector<std::uint32_t>& codes) {
    std::int64_t width = 0;
    for (std::uint32_t code : codes) width += Advance26(font, GlyphIndexOf(font, code));
    return width;
}

} // namespace

// Closing the face changes the FreeType library that the fonts share, so it needs the text lock.
// For a face opened from a mapping it also runs ReleaseFaceMapping, which gives up this face's
// share of the file. The face is null when CreateFontW failed before opening one.
FontObject::~FontObject() {
    std::lock_guard guard(TextLock());
    if (Face != nullptr) FT_Done_Face(Face);
}

// A null buffer asks for the size needed; a buffer too small gets 0 and is left untouched.
int FontObject::Describe(int size, void* buffer) {
    if (buffer == nullptr) return static_cast<int>(sizeof(LOGFONTW));
    if (size < static_cast<int>(sizeof(LOGFONTW))) return 0;
    *static_cast<LOGFONTW*>(buffer) = Log;
    return static_cast<int>(sizeof(LOGFONTW));
}

// The cast gives null when the selected object is not a font of this kind, so callers test the
// result before use.
FontObject* SelectedFont(HDC dc) {
    return dynamic_cast<FontObject*>(GdiSelectedExtraObject(dc));
}

// Looks the code up in the character map chosen in CreateFontW. A character the face lacks gives
// 0, the index of the face's missing-glyph shape, which is then measured and drawn like another
// glyph.
unsigned GlyphIndexOf(FontObject& font, std::uint32_t code) {
    return FT_Get_Char_Index(font.Face, code);
}

// Renders a glyph into the font's single kept glyph, or hands that one out again when index and
// depth match. The result points into the font and holds until the next call for the same font
// renders another glyph, so callers finish with it first. The callers hold the text lock, since
// the face's glyph slot is shared too.
bool RenderGlyph(FontObject& font, unsigned index, bool mono, const RenderedGlyph** out) {
    if (font.HasLast && font.Last.Index == index && font.Last.Mono == mono) {
        *out = &font.Last;
        return true;
    }
    // Cleared before the work starts and set again at the end, so a failure on the way cannot
    // leave a half-written glyph that a later call takes for a match.
    font.HasLast = false;
    FT_Face face = font.Face;
    const FT_Int32 flags = FT_LOAD_DEFAULT | (mono ? FT_LOAD_TARGET_MONO : FT_LOAD_TARGET_NORMAL);
    if (FT_Load_Glyph(face, index, flags) != 0) return false;
    FT_GlyphSlot slot = face->glyph;
    // Slanting and thickening work on the loaded outline, so they come before it is turned into
    // pixels. A glyph that is already a bitmap skips the rendering step.
    if (font.SyntheticItalic) FT_GlyphSlot_Oblique(slot);
    if (font.SyntheticBold) FT_GlyphSlot_Embolden(slot);
    if (slot->format != FT_GLYPH_FORMAT_BITMAP &&
        FT_Render_Glyph(slot, mono ? FT_RENDER_MODE_MONO : FT_RENDER_MODE_NORMAL) != 0)
        return false;
    const FT_Bitmap& bitmap = slot->bitmap;
    RenderedGlyph& glyph = font.Last;
    glyph.Index = index;
    glyph.Mono = mono;
    glyph.Width = static_cast<int>(bitmap.width);
    glyph.Rows = static_cast<int>(bitmap.rows);
    glyph.Left = slot->bitmap_left;
    glyph.Top = slot->bitmap_top;
    // The advance is in 1/64 pixel and is rounded to the nearest: 650 gives 682 >> 6 = 10.
    glyph.Advance = static_cast<int>((slot->advance.x + 32) >> 6);
    // Rows are kept without padding: a glyph 10 pixels wide takes 2 bytes a row in one bit and 10
    // in grey. GetGlyphOutlineW pads them for its own callers.
    glyph.Pitch = mono ? (glyph.Width + 7) / 8 : glyph.Width;
    glyph.Bits.assign(static_cast<std::size_t>(glyph.Pitch) * glyph.Rows, 0);
    for (int y = 0; y < glyph.Rows; ++y) {
        // FreeType's rows may be longer than the pixels need, so the source steps by its own pitch
        // and the copy by another.
        const unsigned char* row = bitmap.buffer + static_cast<std::ptrdiff_t>(y) * bitmap.pitch;
        std::uint8_t* dest = glyph.Bits.data() + static_cast<std::size_t>(y) * glyph.Pitch;
        for (int x = 0; x < glyph.Width; ++x) {
            // The face's own bitmaps may be of either depth.
            const bool ink = bitmap.pixel_mode == FT_PIXEL_MODE_MONO ? (row[x >> 3] >> (7 - (x & 7)) & 1) != 0
                                                                     : row[x] >= 128;
            if (mono) {
                // The leftmost pixel is the highest bit: x = 10 sets 0x20 in the second byte.
                if (ink) dest[x >> 3] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
            } else {
                // A one-bit source is widened to 0 and 255, so that grey callers find the same
                // range whichever bitmap the face had.
                dest[x] = bitmap.pixel_mode == FT_PIXEL_MODE_MONO ? (ink ? 255 : 0) : row[x];
            }
        }
    }
    font.HasLast = true;
    *out = &glyph;
    return true;
}

// Joins surrogate pairs into one code: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A
// surrogate without its partner is passed on as it stands, and the length test keeps the look
// ahead inside the text.
std::vector<std::uint32_t> DecodeUtf16(const WCHAR* text, int count) {
    std::vector<std::uint32_t> codes;
    for (int i = 0; i < count; ++i) {
        std::uint32_t code = text[i];
        if (code >= 0xD800 && code < 0xDC00 && i + 1 < count && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
            code = 0x10000 + ((code - 0xD800) << 10) + (text[++i] - 0xDC00);
        codes.push_back(code);
    }
    return codes;
}

} // namespace Win32::GdiText

namespace Win32 {

using GdiText::FontObject;

HFONT CreateFontW(int height, int, int, int, int weight, DWORD italic, DWORD underline, DWORD strikeOut,
                  DWORD charSet, DWORD outPrecision, DWORD clipPrecision, DWORD quality, DWORD pitchAndFamily,
                  LPCWSTR faceName) {
    std::u16string name;
    // The name is cut to leave room for a terminator in the LOGFONTW field, which also keeps the
    // copy further down within its bounds.
    for (int i = 0; faceName != nullptr && faceName[i] != 0 && i < LF_FACESIZE - 1; ++i)
        name.push_back(faceName[i]);
    const int wantedWeight = weight <= 0 ? FW_NORMAL : weight;
    auto font = std::make_unique<FontObject>();
    if (!GdiText::FindFace(name, wantedWeight, italic != 0, &font->Entry)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    LOGFONTW& log = font->Log;
    log.lfHeight = height;
    log.lfWeight = wantedWeight;
    log.lfItalic = italic != 0 ? 1 : 0;
    log.lfUnderline = underline != 0 ? 1 : 0;
    log.lfStrikeOut = strikeOut != 0 ? 1 : 0;
    log.lfCharSet = static_cast<BYTE>(charSet);
    log.lfOutPrecision = static_cast<BYTE>(outPrecision);
    log.lfClipPrecision = static_cast<BYTE>(clipPrecision);
    log.lfQuality = static_cast<BYTE>(quality);
    log.lfPitchAndFamily = static_cast<BYTE>(pitchAndFamily);
    for (std::size_t i = 0; i < name.size(); ++i) log.lfFaceName[i] = name[i];
    // Bold is made up only when the request is at least semibold and the face is not: 700 on a 400
    // face is thickened, 700 on a 600 face is left alone.
    font->SyntheticBold = wantedWeight >= FW_SEMIBOLD && font->Entry.Weight < FW_SEMIBOLD;
    font->SyntheticItalic = italic != 0 && !font->Entry.Italic;
    {
        std::lock_guard guard(GdiText::TextLock());
        if (GdiText::OpenSharedFace(font->Entry.File, font->Entry.Index, &font->Face) != 0) {
            font->Face = nullptr;
            SetLastError(ERROR_FILE_NOT_FOUND);
            return nullptr;
        }
        // GlyphIndexOf and ReadKerning work in Unicode codes, so the matching character map is
        // chosen before either can run.
        FT_Select_Charmap(font->Face, FT_ENCODING_UNICODE);
        // On failure the font object is destroyed on return, and its destructor closes the face
        // opened above.
        if (!GdiText::SizeFont(*font, height)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
    }
    return GdiAddExtraObject(std::move(font));
}

BOOL GetTextMetricsW(HDC dc, TEXTMETRICW* metrics) {
    FontObject* font = GdiText::SelectedFont(dc);
    if (font == nullptr || metrics == nullptr) return FALSE;
    *metrics = font->Metrics;
    return TRUE;
}

// Callers usually come twice: without a buffer to learn the size, then with one to get the pixels.
// The metrics are filled both times. GDI_ERROR means failure, while 0 means that there are no
// pixels to copy.
DWORD GetGlyphOutlineW(HDC dc, UINT character, UINT format, GLYPHMETRICS* metrics, DWORD bufferSize,
                       LPVOID buffer, const MAT2*) {
    FontObject* font = GdiText::SelectedFont(dc);
    const UINT kind = format & ~GGO_GLYPH_INDEX;
    // Faces of bitmaps only have no outlines, as raster fonts.
    if (font == nullptr || !font->Scalable || metrics == nullptr) return GDI_ERROR;
    if (kind != GGO_METRICS && kind != GGO_BITMAP && kind != GGO_GRAY4_BITMAP && kind != GGO_GRAY8_BITMAP)
        return GDI_ERROR;
    std::lock_guard guard(GdiText::TextLock());
    const unsigned index =
        (format & GGO_GLYPH_INDEX) != 0 ? character : GdiText::GlyphIndexOf(*font, character);
    // Plain metrics are measured on the one-bit rendering, so they agree with a following
    // GGO_BITMAP call; a grey rendering may have another box.
    const bool mono = kind == GGO_BITMAP || kind == GGO_METRICS;
    const GdiText::RenderedGlyph* glyph = nullptr;
    if (!GdiText::RenderGlyph(*font, index, mono, &glyph)) return GDI_ERROR;
    // A blank glyph such as a space reports a box of 1 by 1 and returns 0, but its advance is
    // still filled in.
    const bool empty = glyph->Width == 0 || glyph->Rows == 0;
    metrics->gmBlackBoxX = empty ? 1 : static_cast<UINT>(glyph->Width);
    metrics->gmBlackBoxY = empty ? 1 : static_cast<UINT>(glyph->Rows);
    metrics->gmptGlyphOrigin = POINT{glyph->Left, glyph->Top};
    metrics->gmCellIncX = static_cast<short>(glyph->Advance);
    metrics->gmCellIncY = 0;
    if (kind == GGO_METRICS || empty) return 0;
    const int rowBytes = kind == GGO_BITMAP ? (glyph->Width + 7) / 8 : glyph->Width;
    // Rows are padded to four bytes: a glyph 10 pixels wide has rows of 4 bytes in one bit and 12
    // in grey, so 12 grey rows take 144 bytes.
    const int pitch = (rowBytes + 3) / 4 * 4;
    const DWORD bytes = static_cast<DWORD>(pitch) * static_cast<DWORD>(glyph->Rows);
    if (buffer == nullptr || bufferSize == 0) return bytes;
    if (bufferSize < bytes) return GDI_ERROR;
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::fill(out, out + bytes, 0);
    const int levels = kind == GGO_GRAY4_BITMAP ? 16 : 64;
    for (int y = 0; y < glyph->Rows; ++y) {
        const std::uint8_t* source = glyph->Bits.data() + static_cast<std::size_t>(y) * glyph->Pitch;
        std::uint8_t* dest = out + static_cast<std::size_t>(y) * pitch;
        if (kind == GGO_BITMAP) {
            std::copy(source, source + rowBytes, dest);
        } else {
            // Maps 0..255 onto 0..16 or 0..64 with both ends kept: with 16 levels, 128 gives (2048
            // + 127) / 255 = 8 and 255 gives 16.
            for (int x = 0; x < glyph->Width; ++x)
                dest[x] = static_cast<std::uint8_t>((source[x] * levels + 127) / 255);
        }
    }
    return bytes;
}

// The pairs are read from the face on the first call and kept with the font. Without a buffer the
// answer is the total; otherwise it is the number copied, which may be smaller than the total.
DWORD GetKerningPairsW(HDC dc, DWORD count, KERNINGPAIR* pairs) {
    FontObject* font = GdiText::SelectedFont(dc);
    if (font == nullptr) return 0;
    std::lock_guard guard(GdiText::TextLock());
    if (!font->KerningRead) GdiText::ReadKerning(*font);
    const auto total = static_cast<DWORD>(font->Kerning.size());
    if (pairs == nullptr || count == 0) return total;
    const DWORD copied = std::min(count, total);
    std::copy(font->Kerning.begin(), font->Kerning.begin() + copied, pairs);
    return copied;
}

DWORD GetCharacterPlacementW(HDC dc, LPCWSTR text, int count, int, GCP_RESULTSW* results, DWORD flags) {
    FontObject* font = GdiText::SelectedFont(dc);
    if (font == nullptr || text == nullptr || count < 0) return 0;
    std::lock_guard guard(GdiText::TextLock());
    const std::vector<std::uint32_t> codes = GdiText::DecodeUtf16(text, count);
    const std::int64_t width = GdiText::TextAdvance(*font, codes);
    UINT written = 0;
    for (std::uint32_t code : codes) {
        const unsigned index = GdiText::GlyphIndexOf(*font, code);
        // The caller's nGlyphs is the room in its array here, so it is replaced by the number
        // written only after the loop.
        if (results != nullptr && (flags & GCP_GLYPHSHAPE) != 0 && results->lpGlyphs != nullptr &&
            written < results->nGlyphs)
            results->lpGlyphs[written++] = static_cast<WCHAR>(index);
    }
    if (results != nullptr) {
        if ((flags & GCP_GLYPHSHAPE) != 0 && results->lpGlyphs != nullptr) results->nGlyphs = written;
        results->nMaxFit = static_cast<int>(codes.size());
    }
    // The width goes into the low 16 bits and the height into the high ones: 300 by 20 gives
    // 0x0014012C.
    return (static_cast<DWORD>(width) & 0xFFFF) | static_cast<DWORD>(font->Metrics.tmHeight) << 16;
}

BOOL GetTextExtentPoint32W(HDC dc, LPCWSTR text, int count, SIZE* size) {
    FontObject* font = GdiText::SelectedFont(dc);
    if (font == nullptr || text == nullptr || count < 0 || size == nullptr) return FALSE;
    std::lock_guard guard(GdiText::TextLock());
    const std::int64_t width = GdiText::TextAdvance(*font, GdiText::DecodeUtf16(text, count));
    *size = SIZE{static_cast<LONG>(std::clamp<std::int64_t>(width, INT32_MIN, INT32_MAX)), font->Metrics.tmHeight};
    return TRUE;
}

COLORREF SetTextColor(HDC dc, COLORREF color) {
    GdiTextState* state = GdiTextStateOf(dc);
    if (state == nullptr) return 0xFFFFFFFFu;
    const COLORREF previous = state->TextColor;
    state->TextColor = color;
    return previous;
}

COLORREF SetBkColor(HDC dc, COLORREF color) {
    GdiTextState* state = GdiTextStateOf(dc);
    if (state == nullptr) return 0xFFFFFFFFu;
    const COLORREF previous = state->BackColor;
    state->BackColor = color;
    return previous;
}

// An unknown mode gives 0 and leaves the state as it was.
int SetBkMode(HDC dc, int mode) {
    GdiTextState* state = GdiTextStateOf(dc);
    if (state == nullptr || (mode != TRANSPARENT && mode != OPAQUE)) return 0;
    const int previous = state->BackMode;
    state->BackMode = mode;
    return previous;
}

// Draws straight into the bitmap's pixels: the colours are turned into table indices, an opaque
// background is filled, then each glyph is rendered in one bit and its set pixels are written. The
// given point is the top left of the text cell, not the baseline.
BOOL TextOutW(HDC dc, int x, int y, LPCWSTR text, int count) {
    FontObject* font = GdiText::SelectedFont(dc);
    GdiTextState* state = GdiTextStateOf(dc);
    auto target = std::make_unique<GdiTargetBits>();
    if (font == nullptr || state == nullptr || text == nullptr || count < 0 ||
        !GdiReadTargetBits(dc, target.get()) || target->BitsPerPixel != 8)
        return FALSE;
    // Colours become the nearest entries of the bitmap's table.
    const auto nearest = [&](COLORREF color) {
        // Distance is the sum of the squared differences of red, green and blue; the first of
        // equal entries wins, and an empty table gives index 0.
        int best = 0;
        long bestDistance = LONG_MAX;
        for (int i = 0; i < target->ColorCount; ++i) {
            const long dr = target->Colors[i].rgbRed - static_cast<long>(color & 0xFF);
            const long dg = target->Colors[i].rgbGreen - static_cast<long>(color >> 8 & 0xFF);
            const long db = target->Colors[i].rgbBlue - static_cast<long>(color >> 16 & 0xFF);
            const long distance = dr * dr + dg * dg + db * db;
            if (distance < bestDistance) best = i, bestDistance = distance;
        }
        return static_cast<std::uint8_t>(best);
    };
    const std::uint8_t ink = nearest(state->TextColor), paper = nearest(state->BackColor);
    const auto put = [&](std::int64_t px, std::int64_t py, std::uint8_t value) {
        // A bottom-up bitmap stores its last row first, so in one of 100 rows the top row is row
        // 99. There is no range check here; the boxes from clip provide it.
        const std::int64_t row = target->TopDown ? py : target->Height - 1 - py;
        target->Pixels[static_cast<std::size_t>(row) * target->Stride + static_cast<std::size_t>(px)] = value;
    };
    // The pixels of a box of the text that lie in the bitmap: what is outside is never visited, so
    // that a font with enormous metrics costs no more than the bitmap holds.
    const auto clip = [&](std::int64_t left, std::int64_t top, std::int64_t width, std::int64_t height) {
        struct Span {
            std::int64_t X0, X1, Y0, Y1;
        };
        // The ends are exclusive: a box from -3 with width 10 covers 0 to 6. A box wholly outside
        // gets a start at or past its end, so the loops over it do not run.
        return Span{std::max<std::int64_t>(left, 0), std::min<std::int64_t>(left + width, target->Width),
                    std::max<std::int64_t>(top, 0), std::min<std::int64_t>(top + height, target->Height)};
    };
    std::lock_guard guard(GdiText::TextLock());
    const std::vector<std::uint32_t> codes = GdiText::DecodeUtf16(text, count);
    // The background goes first, or it would cover the glyphs. It spans the summed advance and the
    // cell height, so parts of glyphs that reach beyond that are drawn without it.
    if (state->BackMode == OPAQUE) {
        const auto box = clip(x, y, GdiText::TextAdvance(*font, codes), font->Metrics.tmHeight);
        for (std::int64_t py = box.Y0; py < box.Y1; ++py)
            for (std::int64_t px = box.X0; px < box.X1; ++px) put(px, py, paper);
    }
    std::int64_t pen = x;
    for (std::uint32_t code : codes) {
        const GdiText::RenderedGlyph* glyph = nullptr;
        // A glyph that cannot be rendered is skipped and the pen stays where it is.
        if (!GdiText::RenderGlyph(*font, GdiText::GlyphIndexOf(*font, code), true, &glyph)) continue;
        const std::int64_t left = pen + glyph->Left;
        // The baseline lies tmAscent below y, and the glyph's top row lies Top above the baseline:
        // y 10, ascent 16 and Top 12 start the glyph at row 14.
        const std::int64_t top = static_cast<std::int64_t>(y) + font->Metrics.tmAscent - glyph->Top;
        const auto box = clip(left, top, glyph->Width, glyph->Rows);
        for (std::int64_t py = box.Y0; py < box.Y1; ++py) {
            // Clipping never moves the start above the glyph's own top or left, so the offsets
            // into its bits are not negative.
            const std::uint8_t* bits = glyph->Bits.data() + static_cast<std::size_t>(py - top) * glyph->Pitch;
            for (std::int64_t px = box.X0; px < box.X1; ++px) {
                const std::int64_t gx = px - left;
                if ((bits[gx >> 3] >> (7 - (gx & 7)) & 1) != 0) put(px, py, ink);
            }
        }
        pen += glyph->Advance;
    }
    return TRUE;
}

} // namespace Win32
