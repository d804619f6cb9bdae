// Our own declarations of the GDI functions that the media library uses for
// bitmaps: memory device contexts, DIB sections, and the drawing of a DIB into
// the bitmap selected into a context. Everything is done in software over
// buffers of our own: a DIB section's pixels are allocated here, rows padded to
// 4 bytes, stored top-down or bottom-up as its header says.
//
// Sources of SetDIBitsToDevice and StretchDIBits may have 1, 4 or 8 bits with a
// colour table, 16 or 32 bits (BI_RGB or BI_BITFIELDS) or 24 bits, bottom-up or
// top-down; the destination keeps its own format (indexed destinations take the
// nearest colour of their table). Into a memory context StretchDIBits copies at
// equal size only, with a negative extent mirroring that axis; into a window's
// context both calls hand the picture to the window's display, which scales it
// to the destination rectangle. Every header field is checked before use: a
// bad header makes the call fail.
#pragma once

#include "platform/win32/Win32.h"
#include "platform/win32/Win32Window.h"

#include <cstdint>

namespace Win32 {

using HBITMAP = HANDLE;

constexpr DWORD BI_RGB = 0;
constexpr DWORD BI_RLE8 = 1;
constexpr DWORD BI_RLE4 = 2;
constexpr DWORD BI_BITFIELDS = 3;
constexpr UINT DIB_RGB_COLORS = 0;
constexpr UINT DIB_PAL_COLORS = 1;
constexpr DWORD SRCCOPY = 0x00CC0020u;
constexpr LONG OBJ_BITMAP_TYPE = 0; // BITMAP::bmType

struct BITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight; // negative: top-down rows
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);

struct RGBQUAD {
    BYTE rgbBlue;
    BYTE rgbGreen;
    BYTE rgbRed;
    BYTE rgbReserved;
};

// The header is followed by the three masks (BI_BITFIELDS) or the colour table.
struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1];
};

struct BITMAP {
    LONG bmType;
    LONG bmWidth;
    LONG bmHeight;     // always positive
    LONG bmWidthBytes; // row length in bytes, a multiple of 4 for a DIB section
    WORD bmPlanes;
    WORD bmBitsPixel;
    LPVOID bmBits;
};

struct DIBSECTION {
    BITMAP dsBm;
    BITMAPINFOHEADER dsBmih; // as created, with biHeight's sign kept
    DWORD dsBitfields[3];    // the red, green and blue masks in use (0 for indexed bitmaps)
    HANDLE dshSection;
    DWORD dsOffset;
};

// ---- Device contexts of windows and displays ----
// GetDeviceCaps indices.
constexpr int BITSPIXEL = 12;
constexpr int PLANES = 14;
constexpr int HORZRES = 8;
constexpr int VERTRES = 10;
constexpr int VREFRESH = 116;
constexpr int DESKTOPVERTRES = 117;
constexpr int DESKTOPHORZRES = 118;
// The context of a window's client area (null: the whole desktop). Drawing a
// DIB into it shows the picture in the window (platform/display).
HDC GetDC(HWND window);
int ReleaseDC(HWND window, HDC dc);
// A context for a display named like "\\.\DISPLAY1" (EnumDisplayDevicesW).
HDC CreateDCW(LPCWSTR driver, LPCWSTR device, LPCWSTR port, const void* mode);
// The display facts above of a window or display context; 0 for other contexts.
int GetDeviceCaps(HDC dc, int index);

// A memory device context; a 1 x 1 monochrome bitmap is selected at first.
HDC CreateCompatibleDC(HDC dc);
BOOL DeleteDC(HDC dc);
// Selects a bitmap (into one context at a time) and returns the one it
// replaces; null on failure.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
// Fails for an unknown object and for a bitmap selected into a context.
BOOL DeleteObject(HGDIOBJ object);
// The pixels are zeroed. Only DIB_RGB_COLORS and no file mapping (section null).
HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section,
                         DWORD offset);
// A bitmap's BITMAP record, or a DIB section's DIBSECTION when size allows;
// with a null buffer, the size of the record. 0 on failure.
int GetObjectA(HANDLE object, int size, LPVOID buffer);
int GetObjectW(HANDLE object, int size, LPVOID buffer);
// Draws the source rectangle (x, y from the DIB's origin: its lower-left corner
// when bottom-up) at (x, y) of the context's bitmap. The bits hold scan lines
// firstScan .. firstScan + lines - 1 of the DIB. Returns the lines set, 0 on failure.
int SetDIBitsToDevice(HDC dc, int xDest, int yDest, DWORD width, DWORD height, int xSource, int ySource,
                      UINT firstScan, UINT lines, const void* bits, const BITMAPINFO* info, UINT usage);
// A negative extent counts from its origin downward (x = w - 1 with width -w
// covers columns w - 1 .. 0); where the signs of the source and destination
// extents differ, that axis is mirrored. Returns the lines copied, 0 on failure.
int StretchDIBits(HDC dc, int xDest, int yDest, int destWidth, int destHeight, int xSource, int ySource,
                  int sourceWidth, int sourceHeight, const void* bits, const BITMAPINFO* info, UINT usage,
                  DWORD rop);

} // namespace Win32
