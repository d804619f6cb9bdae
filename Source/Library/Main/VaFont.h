// Font handles and the font system: the "Font" handle kind and its record, the
// default font (with the built-in image font when no platform font can be
// made), the library's font image files, the glyph cache of each font, and
// the layout, measuring and drawing of text.
#pragma once

#include "VaCommon.h"
#include "VaHandle.h"
#include "VaImage.h"
#include "VaSoftImage.h"
#include "Windows/VaFontWin.h"

namespace VaVor {

// ---- Font types ----
using FontTypeCode = int;
constexpr FontTypeCode DA_VIDOZOVA_NORMAL = 0;
constexpr FontTypeCode DA_VIDOZOVA_EDGE = 1;
constexpr FontTypeCode DA_VIDOZOVA_ANTIALIASING = 2;
constexpr FontTypeCode DA_VIDOZOVA_ANTIALIASING_EDGE = 3;
constexpr FontTypeCode DA_VIDOZOVA_ANTIALIASING_4X4 = 18;
constexpr FontTypeCode DA_VIDOZOVA_ANTIALIASING_EDGE_4X4 = 19;
constexpr FontTypeCode DA_VIDOZOVA_ANTIALIASING_8X8 = 34;
constexpr FontTypeCode DA_VIDOZOVA_ANTIALIASING_EDGE_8X8 = 35;
constexpr FontTypeCode DA_VIDOZOVA_ANTIALIASING_16X16 = 50;
constexpr FontTypeCode DA_VIDOZOVA_ANTIALIASING_EDGE_16X16 = 51;
constexpr int FontTypeEdgeBit = 1;
constexpr int FontTypeAntialiasBit = 2;

inline bool IsEdgeFontType(int type) {
    return (type & FontTypeEdgeBit) != 0;
}
inline bool IsAntialiasFontType(int type) {
    return (type & FontTypeAntialiasBit) != 0;
}
// The name the dump line prints ("Null" for other values).
const char16_t* FontTypeName(int type);

// ---- Records ----

// The parameter block, 64 bytes in a font image.
struct FONTPARAMS {
    std::uint16_t Thickness;
    std::uint16_t Size;
    std::uint16_t Height;
    std::uint16_t SizeAdjust;
    std::uint8_t Italic;
    std::uint16_t CellSize;
    std::uint16_t CharsetIndex;
    std::uint16_t CharFormat; // 0xFFFF: none
    std::int16_t Ascent;
    std::uint32_t KerningPairCount;
};
constexpr int FontParamsFileSize = 64;
// Field by field, little-endian.
void ReadFontParams(const std::uint8_t* bytes, FONTPARAMS* params);
void WriteFontParams(const FONTPARAMS* params, std::uint8_t* bytes);

struct KERNPAIR {
    std::uint32_t First;
    std::uint32_t Second;
    std::int32_t Amount; // added to the first character's advance when the second follows
};
constexpr int KernPairFileSize = 16;

// One glyph record of a font image.
struct FONTFILEGLYPH {
    std::uint32_t Code;
    std::uint8_t Compressed;
    std::int16_t OriginX;
    std::int16_t OriginY;
    std::int16_t Advance;
    std::uint16_t Width;
    std::uint16_t Height;
    std::uint32_t BitsOffset;
    std::uint32_t Pitch;
};
constexpr int FontFileGlyphSize = 32;
constexpr int FontFileHeaderSize = 24;
constexpr int FontFileGlyphTableOffset = 412;

struct GLYPHSLOT;
// A direct-table entry of the glyph cache.
struct GLYPHTABLEENTRY {
    std::int32_t Used;
    GLYPHSLOT* Slot;
};

struct GLYPHSLOT {
    std::uint32_t Code;
    std::uint32_t Selector; // U+E0100-U+E01EF or 0
    std::uint8_t Used;
    std::uint8_t ImageGlyph;
    std::int16_t DrawX;
    std::int16_t DrawY;
    std::int16_t Advance;
    std::uint16_t Width;
    std::uint16_t Height;
    std::int32_t Index; // slot number (-1 the sentinel); an image glyph's graph handle
    std::int32_t Column;
    std::int32_t Row;
    const KERNPAIR* Kerning;
    std::int32_t KerningCount;
    GLYPHTABLEENTRY* TableEntry;
};

constexpr int GlyphSlotMax = 2024;
constexpr int GlyphListMax = 1024;
constexpr int ImageGlyphMax = 256;
constexpr int FontFaceUnits = 256;

// The creation settings copied into every font creation; only GlyphCacheCount varies here.
struct FONTCREATEOPTIONS {
    std::int32_t Values[5];
};
constexpr int FontOptionGlyphCacheCount = 2;

struct FONTREC {
    RESHANDLE_HEADER Header;
    FONTWINPART* WinPart;
    int* NoticeVariable;
    std::int32_t ImageFontFlag;
    std::uint8_t* ImageCopy; // one allocation: the image, its expanded header, tables and decode buffer
    std::uint32_t ImageSize;
    std::uint8_t* ImageHeader; // the expanded header inside the copy
    FONTFILEGLYPH* ImageGlyphs;
    std::int32_t ImageGlyphCount;
    const std::uint8_t* ImageBits;
    std::uint32_t ImageBitsSize;
    std::int32_t ImageSourceKind; // 0, 4 or 8
    FONTFILEGLYPH** ImageDirect;  // 65,536 entries by code
    FONTFILEGLYPH** ImageAbove;   // glyphs above 0xFFFF
    std::int32_t ImageAboveCount;
    std::uint8_t* DecodeBuffer;
    std::uint32_t DecodeBufferSize;
    GLYPHSLOT Slots[GlyphSlotMax + 1];
    GLYPHTABLEENTRY Direct[65536];
    std::int32_t ListCount;
    GLYPHSLOT* List[GlyphListMax];
    std::int32_t NextSlot;
    std::int32_t SlotCount;
    std::int32_t SlotsWritten; // the leading slots that a reset numbered, the only ones that hold anything
    std::uint8_t* SoftCache;
    std::int32_t SoftCachePitch;
    std::int32_t SoftCacheBits;
    KERNPAIR* Kerning;
    std::int32_t ImageGlyphCountUsed;
    GLYPHSLOT ImageGlyphSlots[ImageGlyphMax];
    char FaceNarrow[256];
    char16_t Face[FontFaceUnits];
    FONTPARAMS Params;
    std::int32_t Spacing;
    std::int32_t Type;
    std::int32_t EdgeSize;
    BASEIMAGE EdgeStamp;
    std::int32_t CacheWidth; // W of the texture cache, or the software cache's width
    std::int32_t CacheHeight;
    std::int32_t CellsPerColumn;
    std::uint8_t* WorkBuffer;
    std::int32_t WorkBufferSize;
    std::int32_t CacheGraph;
    std::int32_t CacheEdgeGraph;
    std::int32_t TextureRebuild;
    BASEIMAGE CacheImage;
    std::int32_t TextureColorBits;
    std::int32_t TextureWidth;
    std::int32_t TextureHeight;
    float TextureWidthInverse;
    float TextureHeightInverse;
    std::int32_t Dirty;
    RECT DirtyRect;
    std::uint32_t TextureCache;
    FONTWINPART Win;
};

// Bit counts and coverage tables built at start-up.
struct FONTSYS {
    int Initialized;
    FONTCREATEOPTIONS Options;
    std::uint8_t BitCount[256];
    std::uint8_t To16[256];  // 16 * v / 255
    std::uint8_t Nibble[16]; // 0, else v + 1
    std::uint8_t To64[16];   // 64 * v / 15
    char16_t IdeographicSpace;
    int BuiltInFontFlag;
    std::uint8_t* GlyphSheet; // the built-in font's sheet as an image file
    int GlyphSheetSize;
    int GlyphGraphs[128];
    int DefaultFont; // -1 or 0 when none
    int FaceGivenEarly;
    char16_t DefaultFace[FontFaceUnits];
    int SizeGivenEarly, DefaultSize;
    int ThicknessGivenEarly, DefaultThickness;
    int TypeGivenEarly, DefaultType;
    int CharsetGivenEarly, DefaultCharset, CharsetChanged;
    int EdgeGivenEarly, DefaultEdge;
    int ItalicGivenEarly, DefaultItalic;
    int SpacingGivenEarly, DefaultSpacing;
};
extern FONTSYS FontSys;

// ---- Font creation and the handle ----
int CreateFontToHandle(const char* faceName, int size, int thickness, int fontType, int charSet, int edgeSize,
                       int italic, int handle);
int CreateFontToHandleCore(const FONTCREATEOPTIONS* options, const char16_t* faceName, int size,
                           int thickness, int fontType, int charSet, int edgeSize, int italic, int handle,
                           int asyncFlag);
int CreateFontFromImage(const FONTCREATEOPTIONS* options, const void* image, int imageSize, int edgeSize,
                        int handle, int asyncFlag);
int SetupFontRecord(const FONTCREATEOPTIONS* options, int handle, const char16_t* faceName, int size,
                    int thickness, int fontType, int charSet, int edgeSize, int italic, int loaderThread);
int SetupFontFromImage(const FONTCREATEOPTIONS* options, int handle, const void* image, int imageSize,
                       int edgeSize, int loaderThread);
void ReadFontCreateOptions(FONTCREATEOPTIONS* options);

int IsFontHandleValid(int font);
int FontUsesTextureCache(int font);
int ReadFontSize(int font);
int ReadFontSpace(int font);
int ReadFontState(char16_t* face, int* size, int* thickness, int font, int* type, int* charSet, int* edge,
                  int* italic);
int ReadFontCharFormat(int font);
FONTREC* LookupFontRecord(int font);
int SetFontSpacing(int pixels, int font);
int SetFontNoticeVariable(int font, int* variable);
int DumpFontHandle(RESHANDLE_HEADER* record);

int AddFontImageToHandle(int font, const char* text, int graph, int x, int y, int advance);
int AddFontImageToHandleWide(int font, const char16_t* text, int graph, int x, int y, int advance);

int IsFontFaceInstalled(const char* face, int charSet);
// The number of installed faces of that name in the character set (-1 any); 0 = not installed.
int ListInstalledFontFaces(const char* face, int charSet);

// ---- The default font ----
int ChangeDefaultFontFace(const char* face, int charSet);
int ChangeDefaultFontFaceWide(const char16_t* face, int charSet);
int ChangeDefaultFontStyle(int fontType);
int SetDefaultFontPixelSize(int size);
int SetDefaultFontThickness(int thickness);
int SetDefaultFontSpacing(int pixels);
int ApplyDefaultFontSettings(const char16_t* face, int size, int thickness, int fontType, int charSet,
                             int edge, int italic);
int SetDefaultFontOption(int glyphCacheCount);
int ReadDefaultFont();

// ---- Life of the font system ----
int InitFontSystem();
int DeleteAllFonts();
int ResetFontHandles(int keepNone);
int RefreshDefaultFont();
int RebuildFontsAfterReset();
int TerminateFontSystem();

// The built-in font's font image (no glyphs) and its glyph sheet as a BMP file.
int BuildBuiltInFontImage(std::uint8_t* out, int size);
int BuildBuiltInGlyphSheet(std::uint8_t** bytes, int* size);

// ---- Glyph cache ----
// The texture cache's size (W x H before edge doubling) and slot count for a cell size.
int ComputeGlyphTextureSize(int cell, int edgeFlag, int maxTexture, int screenWidth, int screenHeight,
                            int glyphCount, int* width, int* height, int* slots);
// The software cache's slot count for a cell size (glyphCount 0: automatic).
int ComputeSoftGlyphCacheSlots(int cell, int glyphCount);
int AllocateGlyphCache(const FONTCREATEOPTIONS* options, FONTREC* font, int loaderThread);
int CreateGlyphCacheTexture(FONTREC* font, int loaderThread);
void ResetGlyphSlots(FONTREC* font);
GLYPHSLOT* LookupGlyph(FONTREC* font, std::uint32_t code, std::uint32_t selector, FONTREC** fontOut,
                       int* shiftX, int* shiftY, int imageGlyphs, int logFlag);
int PrefillGlyphCache(FONTREC* font, const char16_t* text, int length, std::uint32_t* codes,
                      std::uint32_t* selectors, int* characterCount);
GLYPHSLOT* RasteriseGlyphBatch(int count, const std::uint32_t* codes, const std::uint32_t* selectors,
                               FONTREC* font, int markDirty);
int FlushGlyphCacheTexture(FONTREC* font);
std::uint32_t ReadUtf16Char(const char16_t* text, int format, int* byteCount);
// Forgets a slot's glyph and registers the slot under its new code (ring replacement).
void UnregisterGlyphSlot(FONTREC* font, GLYPHSLOT* slot);
void RegisterGlyphSlot(FONTREC* font, GLYPHSLOT* slot);
void MarkGlyphCellDirty(FONTREC* font, const GLYPHSLOT* slot);

// ---- Text layout and drawing ----
// What a software layout writes: the union of its glyph boxes (unclipped; empty when none is),
// the numbers of cache and image glyphs written (an image glyph makes the box hold every
// position), and the glyph of every character with the place it is written at, kept for texts
// of up to TextInkPlaces characters that come from the direct table without image glyphs.
constexpr int TextInkPlaces = 64;
struct TEXTINK {
    RECT Box;
    int Glyphs;
    int ImageGlyphs;
    int Places; // characters kept, or -1 when the text's glyphs are not kept
    int Vertical;
    struct PLACE {
        const GLYPHSLOT* Slot;
        std::uint32_t Code;
        int X, Y;
        bool Drawn;
    } Place[TextInkPlaces];
};
// Where the software renderer puts rotated or scaled horizontal text: it turns the image of the text
// (Width x Height, written from (0, 0)) about the pixel (CentreX, CentreY), or, when Stretched, it
// stretches that image into the rectangle Stretch (corners in reverse order mirror it) and shows the
// pixels of Shown (left, top, right, bottom in order) only.
struct TEXTTURN {
    int Width, Height;
    int CentreX, CentreY;
    bool Stretched;
    RECT Stretch, Shown;
};
// Lays out (and with drawFlag draws) a text; ink, when given, receives what it writes in software.
// Rotated or scaled horizontal glyphs from the cache texture take the texels of the software
// renderer's turn or stretch when one is given.
int LayoutAndPaintText(int drawFlag, int x, int y, float fx, float fy, int integerPosition, int scaleFlag,
                       double sx, double sy, int rotationFlag, double cx, double cy, double angle,
                       const char16_t* text, std::uint32_t colour, MEMIMG* target, const RECT* clip,
                       int transparent, FONTREC* font, std::uint32_t edgeColour, int length, int vertical,
                       int* sizeOut, TEXTINK* ink = nullptr, const TEXTTURN* textTurn = nullptr);
// Blends the anti-aliased glyphs kept by a horizontal layout into a 32-bit target as the work
// image they would be written into at (0, 0), blitted at (left, top) within clip, would blend
// them; false, drawing nothing, when that takes the work image (boxes that meet, other font
// types or blends, glyphs gone from the cache).
bool BlendKeptGlyphs(const TEXTINK& ink, FONTREC* font, std::uint32_t colour, const MEMIMG* work,
                     const RECT& fill, MEMIMG* target, int left, int top, const RECT& clip);
// Turns the blending of kept glyphs on or off (on at start), for comparing it with the work image.
void SetKeptGlyphBlend(int enabled);
// Writes the glyphs kept by a layout into a software image as a drawing layout at the same pen
// writes them; false, writing nothing, when they are not kept or have left the cache.
bool PaintKeptGlyphs(const TEXTINK& ink, FONTREC* font, std::uint32_t colour, std::uint32_t edgeColour,
                     MEMIMG* target, const RECT& clip, int transparent);
// The paths of the text operations: glyphs from the cache texture, or software drawing.
int PaintTextTexture(int x, int y, const char16_t* text, int length, std::uint32_t colour, FONTREC* font,
                     std::uint32_t edgeColour, int vertical);
int PaintTextScaledTexture(float x, float y, int integerPosition, double sx, double sy, const char16_t* text,
                           int length, std::uint32_t colour, FONTREC* font, std::uint32_t edgeColour,
                           int vertical);
int PaintTextRotatedTexture(float x, float y, double sx, double sy, double cx, double cy, double angle,
                            const char16_t* text, int length, std::uint32_t colour, FONTREC* font,
                            std::uint32_t edgeColour, int vertical);
int PaintTextSoftware(int x, int y, const char16_t* text, int length, std::uint32_t colour, FONTREC* font,
                      std::uint32_t edgeColour, int vertical);
int PaintTextScaledSoftware(float x, float y, double sx, double sy, const char16_t* text, int length,
                            std::uint32_t colour, FONTREC* font, std::uint32_t edgeColour, int vertical);
int PaintTextRotatedSoftware(int x, int y, double sx, double sy, double cx, double cy, double angle,
                             const char16_t* text, int length, std::uint32_t colour, FONTREC* font,
                             std::uint32_t edgeColour, int vertical);
// The software step of scaled and rotated text: the text in the font work image at
// (0, 0), with the draw area and tint as they were before (the tint is left white).
struct FONTWORKRENDER {
    MEMIMG* Work;
    int Width, Height; // the text's size
    RECT SavedArea;
    std::uint32_t SavedTint; // 0x00RRGGBB
};
int RenderTextToWorkImage(FONTREC* font, const char16_t* text, int length, std::uint32_t colour,
                          std::uint32_t edgeColour, int vertical, FONTWORKRENDER* out);
int PrintText(int x, int y, const char* text, unsigned int colour, unsigned int edgeColour);
int PrintFormattedText(int x, int y, unsigned int colour, const char* format, ...);
int PrintTextWithFont(int x, int y, const char* text, unsigned int colour, int font, unsigned int edgeColour,
                      int vertical);
int PrintTextWithFontWide(int x, int y, const char16_t* text, int length, unsigned int colour, int font,
                          unsigned int edgeColour, int vertical);
int PrintTextScaled(float x, float y, double sx, double sy, const char* text, unsigned int colour, int font,
                    unsigned int edgeColour, int vertical);
int PrintTextScaledWide(float x, float y, double sx, double sy, const char16_t* text, int length,
                        unsigned int colour, int font, unsigned int edgeColour, int vertical);
int PrintTextScaledAt(int x, int y, double sx, double sy, const char16_t* text, int length,
                      unsigned int colour, int font, unsigned int edgeColour, int vertical);
int PrintTextRotated(int x, int y, double sx, double sy, int cx, int cy, double angle, unsigned int colour,
                     int font, unsigned int edgeColour, int vertical, const char* text);
int PrintTextRotatedWide(int x, int y, double sx, double sy, int cx, int cy, double angle,
                         unsigned int colour, int font, unsigned int edgeColour, int vertical,
                         const char16_t* text, int length);
int MeasureTextWidth(const char* text, int length, int font, int vertical);
int MeasureDefaultTextWidth(const char* text, int length, int vertical = 0);
int MeasureTextWidthWide(const char16_t* text, int length, int maximum, int font, int vertical);
int MeasureTextWidthScaled(double sx, const char16_t* text, int length, int maximum, int font, int vertical);
// The text's size (width and height, swapped for vertical text) and its extent.
int MeasureTextSize(const char16_t* text, int length, int font, int vertical, int* width, int* height);

} // namespace VaVor
