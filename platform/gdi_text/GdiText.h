// Our own declarations of the GDI and Uniscribe text functions that the media
// library's font system calls: fonts, their metrics, glyph bitmaps, kerning
// pairs, glyph indices, face enumeration, text drawing into a DIB section and
// private font files. They are implemented over FreeType (glyphs and metrics),
// fontconfig (installed faces) and HarfBuzz (glyphs of variation sequences).
//
// Faces are found by family name, compared without regard to case. The names
// of the platform's own faces that games and the engine ask for ("ＭＳ ゴシック",
// "Meiryo", "Arial", ...) stand for installed faces (a Japanese gothic face for
// the Japanese names); a name that is neither installed nor such a name is not
// found, and CreateFontW then fails.
#pragma once

#include "platform/win32/Win32Com.h"
#include "platform/win32/Win32GdiObjects.h"
#include "platform/win32/Win32Window.h"

namespace Win32 {

using HFONT = HGDIOBJ;

// ---- Fonts ----
constexpr int LF_FACESIZE = 32;
constexpr BYTE ANSI_CHARSET = 0;
constexpr BYTE DEFAULT_CHARSET = 1;
constexpr BYTE SHIFTJIS_CHARSET = 128;
constexpr BYTE HANGUL_CHARSET = 129;
constexpr BYTE GB2312_CHARSET = 134;
constexpr BYTE CHINESEBIG5_CHARSET = 136;
constexpr DWORD OUT_DEFAULT_PRECIS = 0;
constexpr DWORD CLIP_DEFAULT_PRECIS = 0;
constexpr DWORD NONANTIALIASED_QUALITY = 3;
constexpr DWORD FIXED_PITCH = 1;
constexpr LONG FW_NORMAL = 400;
constexpr LONG FW_SEMIBOLD = 600;

struct LOGFONTW {
    LONG lfHeight; // > 0 the cell height, < 0 the character height (em), in pixels
    LONG lfWidth;
    LONG lfEscapement;
    LONG lfOrientation;
    LONG lfWeight;
    BYTE lfItalic;
    BYTE lfUnderline;
    BYTE lfStrikeOut;
    BYTE lfCharSet;
    BYTE lfOutPrecision;
    BYTE lfClipPrecision;
    BYTE lfQuality;
    BYTE lfPitchAndFamily;
    WCHAR lfFaceName[LF_FACESIZE];
};

struct TEXTMETRICW {
    LONG tmHeight; // ascent + descent
    LONG tmAscent;
    LONG tmDescent;
    LONG tmInternalLeading; // tmHeight - the em size
    LONG tmExternalLeading;
    LONG tmAveCharWidth;
    LONG tmMaxCharWidth;
    LONG tmWeight;
    BYTE tmItalic;
    BYTE tmCharSet;
};

HFONT CreateFontW(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                  DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision,
                  DWORD quality, DWORD pitchAndFamily, LPCWSTR faceName);
// Of the font selected into the context; FALSE for a context without a font.
BOOL GetTextMetricsW(HDC dc, TEXTMETRICW* metrics);

// ---- Glyphs ----
constexpr UINT GGO_METRICS = 0;
constexpr UINT GGO_BITMAP = 1;       // 1 bit per pixel, rows of 4-byte multiples, most significant bit first
constexpr UINT GGO_GRAY4_BITMAP = 5; // a byte per pixel, coverage 0-16
constexpr UINT GGO_GRAY8_BITMAP = 6; // a byte per pixel, coverage 0-64
constexpr UINT GGO_GLYPH_INDEX = 0x80;
constexpr DWORD GDI_ERROR = 0xFFFFFFFFu;

struct FIXED {
    WORD fract;
    short value;
};
struct MAT2 {
    FIXED eM11, eM12, eM21, eM22;
};
struct GLYPHMETRICS {
    UINT gmBlackBoxX;
    UINT gmBlackBoxY;
    POINT gmptGlyphOrigin; // upper-left corner of the black box from the pen, y upward
    short gmCellIncX;
    short gmCellIncY;
};

// The bytes the bitmap takes (0 for a glyph without ink) with no buffer; else
// writes it. GDI_ERROR for a font without outlines, an unknown format or a
// buffer that is too small. The matrix is taken as the identity.
DWORD GetGlyphOutlineW(HDC dc, UINT character, UINT format, GLYPHMETRICS* metrics, DWORD bufferSize,
                       LPVOID buffer, const MAT2* matrix);

struct KERNINGPAIR {
    WORD wFirst;
    WORD wSecond;
    int iKernAmount; // pixels added to the first character's advance
};
// The pair count with no buffer (or a count of 0); else the pairs copied.
DWORD GetKerningPairsW(HDC dc, DWORD count, KERNINGPAIR* pairs);

constexpr DWORD GCP_GLYPHSHAPE = 0x10;
struct GCP_RESULTSW {
    DWORD lStructSize;
    LPWSTR lpOutString;
    UINT* lpOrder;
    int* lpDx;
    int* lpCaretPos;
    LPSTR lpClass;
    LPWSTR lpGlyphs; // receives the glyph index of each character
    UINT nGlyphs;    // in: room in lpGlyphs; out: glyphs written
    int nMaxFit;
};
// Width (low word) and height (high word) of the text; 0 on failure.
DWORD GetCharacterPlacementW(HDC dc, LPCWSTR text, int count, int maxExtent, GCP_RESULTSW* results,
                             DWORD flags);

BOOL GetTextExtentPoint32W(HDC dc, LPCWSTR text, int count, SIZE* size);

// ---- Drawing text into the context's bitmap (8-bit DIB sections) ----
constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;
COLORREF SetTextColor(HDC dc, COLORREF color);
COLORREF SetBkColor(HDC dc, COLORREF color);
int SetBkMode(HDC dc, int mode);
// Draws one-bit glyphs with their top at y (the cell's top); with OPAQUE the
// text's cell is filled with the background colour first.
BOOL TextOutW(HDC dc, int x, int y, LPCWSTR text, int count);

// ---- Installed faces ----
constexpr DWORD TRUETYPE_FONTTYPE = 4;
using FONTENUMPROCW = int (*)(const LOGFONTW* font, const TEXTMETRICW* metrics, DWORD fontType, LPARAM data);
// Calls the procedure once for each face whose family name matches the
// request's face name (every face for an empty name) and that covers the
// request's character set; returns the procedure's last answer (1 when no
// face was reported).
int EnumFontFamiliesExW(HDC dc, LOGFONTW* font, FONTENUMPROCW procedure, LPARAM data, DWORD flags);

constexpr DWORD FR_PRIVATE = 0x10;
// Adds the faces of a font file for this run only (FR_PRIVATE); the number of
// faces added, 0 on failure. Removing answers the number of files removed.
int AddFontResourceExW(LPCWSTR path, DWORD flags, void* reserved);
BOOL RemoveFontResourceExW(LPCWSTR path, DWORD flags, void* reserved);
// Starts reading the list of installed faces on a thread of its own, for a program to call as it
// starts: fontconfig takes milliseconds to read its configuration, and the first font made then
// finds the list read (or waits for the rest of it). Later calls do nothing.
void PrefetchInstalledFaces();
namespace Testing {
// Forgets the list of installed faces (once a reading ahead has ended): the next font reads it
// again, or takes it from a reading ahead started after this.
void ForgetInstalledFaces();
// While hold is set, a reading ahead waits before it reads until a fork of the process begins (at
// most ten seconds), so that a fork comes while the faces are being read.
void HoldFaceReadingUntilAFork(bool hold);
} // namespace Testing

// ---- Uniscribe ----
constexpr HRESULT E_PENDING = static_cast<HRESULT>(0x8000000Au);
using SCRIPT_CACHE = void*;
struct SCRIPT_CONTROL {
    DWORD bits;
};
struct SCRIPT_STATE {
    WORD bits;
};
struct SCRIPT_ANALYSIS {
    WORD eScript;
    SCRIPT_STATE s;
};
struct SCRIPT_ITEM {
    int iCharPos;
    SCRIPT_ANALYSIS a;
};
struct SCRIPT_VISATTR {
    WORD bits;
};
// Writes the items and one more whose position is the text's length.
HRESULT ScriptItemize(const WCHAR* text, int count, int maxItems, const SCRIPT_CONTROL* control,
                      const SCRIPT_STATE* state, SCRIPT_ITEM* items, int* itemCount);
// The glyphs of an item in the font selected into the context (shaped with
// HarfBuzz, so variation sequences give their variant glyphs). The cache
// keeps the shaping font for further calls until ScriptFreeCache.
HRESULT ScriptShape(HDC dc, SCRIPT_CACHE* cache, const WCHAR* text, int count, int maxGlyphs,
                    SCRIPT_ANALYSIS* analysis, WORD* glyphs, WORD* logicalClusters,
                    SCRIPT_VISATTR* attributes, int* glyphCount);
HRESULT ScriptFreeCache(SCRIPT_CACHE* cache);

} // namespace Win32
