// The platform part of fonts: the platform font made from a font's parameters,
// its metrics and kerning pairs, and the rasterising of glyphs into the
// font's glyph cache (ConvertGlyphToCache, shared with font-image glyphs).
#pragma once

#include "VaCommon.h"
#include "platform/gdi_text/GdiText.h"

namespace VaVor {

struct FONTREC;
struct GLYPHSLOT;
struct FONTCREATEOPTIONS;

// The platform part at the end of a FONTREC.
struct FONTWINPART {
    int BitmapFontFlag; // 1 when the face has no outlines: glyphs are drawn with TextOutW
    Win32::HBITMAP Dib; // cell x cell 8-bit top-down DIB section, bitmap fonts only
    std::uint8_t* DibBits;
    int DibPitch;
    Win32::HFONT Font;
    std::uint8_t* GlyphBuffer; // receives glyph bitmaps; only grows
    int GlyphBufferSize;
};

// Source kinds of ConvertGlyphToCache: the form of the bits handed in.
enum GlyphSourceKind : int {
    GlyphSource1Bit = 0,    // 1 bit per pixel, most significant bit first
    GlyphSource1Bit4x = 1,  // as 0, at 4 x 4 supersampling
    GlyphSource1Bit8x = 2,  // as 0, at 8 x 8
    GlyphSource1Bit16x = 3, // as 0, at 16 x 16
    GlyphSource4Bit = 4,    // 0-15, two per byte, high nibble first
    GlyphSourceByteInk = 5, // a byte per pixel, non-zero = ink
    GlyphSourceGray16 = 6,  // a byte per pixel, coverage 0-16
    GlyphSourceGray64 = 7,  // a byte per pixel, coverage 0-64
    GlyphSourceGray255 = 8, // a byte per pixel, coverage 0-255
};

// The supersampling factor of a font type: 4, 8, 16 or 1.
int FontSupersampleFactor(int fontType);

int CreatePlatformFont(const FONTCREATEOPTIONS* options, FONTREC* font, int charsetCheck);
int DeletePlatformFont(FONTREC* font);
int ReleasePlatformFont(FONTREC* font);
int SetupPlatformGlyphCache(const FONTCREATEOPTIONS* options, FONTREC* font, int loaderThread);
int BeginGlyphRaster(FONTREC* font);
int EndGlyphRaster(FONTREC* font);
int RasterisePlatformGlyph(FONTREC* font, GLYPHSLOT* slot, std::uint32_t code, std::uint32_t selector,
                           int markDirty);
int ConvertGlyphToCache(FONTREC* font, GLYPHSLOT* slot, std::uint32_t code, std::uint32_t selector,
                        int emptyFlag, int sourceKind, const std::uint8_t* bits, int width, int height,
                        int pitch, int originX, int originY, int advance, int markDirty);
// Face names (entries of 128 bytes, UTF-16) of the character set named like face;
// the number found, -1 on failure. A null buffer only counts.
int ListFontFacesForCharset(char16_t (*names)[64], int maxCount, const char16_t* face, int charsetIndex);

// The query of PlatformEnumFontFaces.
struct FONTFACEQUERY {
    char16_t (*Names)[64]; // null: only the found flag is set
    int Count;
    int MaxCount;
    int Found;
    const char16_t* Face;
};
int PlatformEnumFontFaces(FONTFACEQUERY* query, int findFlag, int charsetIndex);

} // namespace VaVor
