// The software renderer's images and blits: MEMIMG records over shared,
// reference-counted stores, the global drawing state with its blend tables, the
// loading of a BASEIMAGE into a MEMIMG (with its transparent-run table and
// premultiplied plane), and the plain and stretched blit kernels.
#pragma once

#include "VaCommon.h"
#include "VaImage.h"

namespace VaVor {

// The colour types of a MEMIMG store.
enum MemImgColorType : std::int32_t {
    MemImgColorR5G6B5 = 0,   // 16-bit; with alpha a 32-bit unit, alpha in bits 16-23
    MemImgColorX8R8G8B8 = 1, // 32-bit; with alpha A8R8G8B8
    MemImgColorGray8 = 2,    // 8-bit single channel (blend images)
    MemImgColorGray16 = 3,   // 16-bit single channel
};

// The magic of a set-up MEMIMG.
constexpr std::uint32_t MemImgMagic = 0x12345678;

// One span call of the plain blit's run-table path: pixels [From, To) of rows
// [Row, Row + Rows), drawn by the opaque span (Opaque 1) or the testing span.
struct MemImgRunSpan {
    std::int32_t Row;
    std::int32_t Rows;
    std::int32_t From;
    std::int32_t To;
    std::int32_t Opaque;
};

// The pixels, palette and auxiliary planes of one or more MEMIMG records.
struct MEMIMG_STORE {
    std::int32_t RefCount;
    std::int32_t Width;
    std::int32_t Height;
    std::int32_t Pitch;
    const COLORFORMAT* ColorFormat; // shared, from MemImgGetColorFormat; never freed
    std::int32_t UseTransparent;    // 1: the transparent colour takes effect when a blit asks for it
    std::uint32_t TransparentColor; // raw pixel value (palette index for palette images)
    std::int32_t ColorType;         // MemImgColorType
    std::int32_t PaletteFlag;
    std::int32_t PaletteCount;
    std::int32_t AlphaFlag;
    std::int32_t PremultipliedValid;
    std::int32_t RunTableValid;
    std::int32_t ExternalBuffer; // the pixel buffer belongs to the caller
    std::uint8_t* Palette;       // 1024 bytes of entries in the image's colour format
    std::uint8_t* PaletteCopy;   // the second half of the same 2048-byte block
    std::uint8_t* Pixels;        // Pitch x Height bytes
    std::uint8_t* Premultiplied; // Pitch x Height bytes, or null
    std::uint8_t* RunTable;      // (Width + 5) x Height bytes, or null
    // The run table's span calls for the vector blits, worked out with it, or null.
    MemImgRunSpan* RunSpans;
    std::int32_t RunSpanCount;
};

// A rectangle of pixels inside a store; owns one reference to the store while set up.
struct MEMIMG {
    std::uint32_t Magic; // MemImgMagic while set up
    std::int32_t Width;
    std::int32_t Height;
    std::uint8_t* Pixels;        // top-left pixel of this rectangle in the store's buffer
    std::uint8_t* Premultiplied; // the same place in the premultiplied plane, or null
    MEMIMG_STORE* Store;
};

// The software renderer's global drawing state.
struct MEMIMG_DRAWSTATE {
    std::uint8_t ThresholdTable[256]; // blend-image pixel value -> weight 0-255
    std::int32_t DefaultColorType;    // used by MemImgCreate with -1
    RECT DrawArea;                    // right and bottom exclusive; every kernel clips to it
    std::int32_t BlendMode;           // DrawBlendMode: 0, 1, 2, 3, 4, 10 and 11 are drawn
    std::int32_t BlendParam;          // 0-255
    std::uint32_t DrawBright;         // 0x00RRGGBB; white when the low 24 bits are all ones
};

// Product and difference tables shared by every software kernel.
struct MEMIMG_BLENDTABLES {
    std::int32_t Product[256][256];    // [c][x] = x * c / 255
    std::int32_t Difference[256][512]; // [p][d + 255] = d * p / 255, truncated toward zero
};

extern MEMIMG_DRAWSTATE MemImgDrawState;
extern MEMIMG_BLENDTABLES MemImgBlendTables;

// ---- Images ----
int MemImgSetup(MEMIMG* image, int width, int height, int pitch, std::uint32_t transparentColor,
                int colorType, int paletteFlag, int alphaFlag, int extraPlanesFlag, void* externalPixels);
int MemImgCreate(MEMIMG* image, int width, int height, int colorType);
void MemImgMakeView(MEMIMG* view, const MEMIMG* source, int x, int y, int width, int height);
void MemImgRelease(MEMIMG* image);
inline int MemImgIsValid(const MEMIMG* image) {
    return image != nullptr && image->Magic == MemImgMagic && image->Store != nullptr ? 1 : 0;
}
void MemImgRawFill(MEMIMG* image, const RECT* rect, std::uint32_t value);
// Every operation that writes pixels into an image calls this: the run table and the
// premultiplied plane that a whole load built from the store's pixels no longer describe them.
void MemImgMarkWritten(MEMIMG* image);
int MemImgCopyRect(MEMIMG* dest, const MEMIMG* source, const RECT* sourceRect, int x, int y);
const COLORFORMAT* MemImgGetColorFormat(int colorType, int alphaFlag, int paletteFlag);

// ---- Drawing state ----
int MemImgBuildTables();
int MemImgSetBlendImageParam(int border, int range);
int MemImgSetDefaultColorType(int colorType);
int MemImgSetDrawArea(const RECT* area);
int MemImgSetBlendMode(int mode, int param);
int MemImgSetDrawBright(std::uint32_t color);

// ---- Loading ----
int MemImgLoadBaseImage(const BASEIMAGE* source, const BASEIMAGE* alphaImage, MEMIMG* dest, int sourceX,
                        int sourceY, int width, int height, int destX, int destY, int transparentFlag);

// ---- Blits ----
void MemImgBlit(MEMIMG* dest, const MEMIMG* source, int x, int y, int transparentFlag,
                const MEMIMG* blendImage);
// The rectangle is (x1, y1, x2, y2) in its left, top, right and bottom fields;
// x1 > x2 or y1 > y2 mirrors that axis.
void MemImgBlitStretch(MEMIMG* dest, const MEMIMG* source, const RECT* rect, int transparentFlag,
                       const MEMIMG* blendImage);
// The stretched blit's 16.16 ratio of one axis: destination pixels per source pixel, floor(destSize x
// 65536 / sourceSize) in 32 bits. Destination pixel j of the axis (counted from its unmirrored start)
// shows source pixel floor(j x 65536 / ratio) of the axis's direction.
std::uint32_t MemImgStretchRatio(std::int64_t destSize, int sourceSize);

// Clamps a rectangle into bounds in place: right is raised to left and bottom to
// top where smaller, then bottom, top, right and left are clamped into the bounds.
// Shared with the graphics core's draw-area and mask code.
// Inline: the blits clip with it on every call.
inline int ClampRectInto(RECT* rect, const RECT* bounds) {
    auto clamp = [](std::int32_t v, std::int32_t lo, std::int32_t hi) {
        return v < lo ? lo : (v > hi ? hi : v);
    };
    if (rect->right < rect->left) rect->right = rect->left;
    if (rect->bottom < rect->top) rect->bottom = rect->top;
    rect->bottom = clamp(rect->bottom, bounds->top, bounds->bottom);
    rect->top = clamp(rect->top, bounds->top, bounds->bottom);
    rect->right = clamp(rect->right, bounds->left, bounds->right);
    rect->left = clamp(rect->left, bounds->left, bounds->right);
    return 0;
}

} // namespace VaVor
