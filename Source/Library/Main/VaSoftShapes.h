// The software renderer's polygon and shape kernels: the textured or flat
// triangle, the rotated and scaled blit with its mirrored quad form, and the
// flat-colour circle, filled box, lines and oval. Every kernel draws into a
// MEMIMG of colour type 0 or 1 under MemImgDrawState, clipped to its draw
// area; none reports anything, and an input it cannot draw draws nothing.
#pragma once

#include "VaSoftImage.h"

namespace VaVor {

// One triangle vertex: destination pixel position and source texel position.
struct MEMIMG_VERTEX {
    std::int32_t x;
    std::int32_t y;
    std::int32_t u;
    std::int32_t v;
};

// One corner of a quad blit, in destination pixels.
struct MEMIMG_POINT {
    std::int32_t x;
    std::int32_t y;
};

// One line of a line list; Param is carried for the caller and not read (lines
// blend with the parameter of MemImgDrawState).
struct MEMIMG_LINE {
    std::int32_t x1;
    std::int32_t y1;
    std::int32_t x2;
    std::int32_t y2;
    std::uint32_t Color;
    std::int32_t Param;
};

// Fills one triangle: textured from `source` through the vertices' u and v when
// a source is given, else in `color` (in the destination's pixel format).
void MemImgPaintTriangle(MEMIMG* dest, const MEMIMG* source, const MEMIMG_VERTEX* vertices,
                         int transparentFlag, const MEMIMG* blendImage, std::uint32_t color);

// Where a textured triangle takes its texels: pixel (x, y) shows texel (U0 + (x - X0) DuDx + (y - Y0)
// DuDy, V0 + (x - X0) DvDx + (y - Y0) DvDy), all in Fixed14_18 but the pixel indices X0 and Y0.
struct MEMIMG_TEXELSTEPS {
    std::int32_t X0, Y0, U0, V0;
    std::int32_t DuDx, DuDy, DvDx, DvDy;
};

// The texel steps of MemImgPaintTriangle for three vertices; false when they lie on one line.
bool MemImgTriangleTexelSteps(const MEMIMG_VERTEX* vertices, MEMIMG_TEXELSTEPS* out);

// Two triangles that share a side, as MemImgPaintTriangle draws each, except that a
// pixel the first draws is left out of the second: every pixel is drawn at most once.
void MemImgPaintTrianglePair(MEMIMG* dest, const MEMIMG* source, const MEMIMG_VERTEX* first,
                             const MEMIMG_VERTEX* second, int transparentFlag, const MEMIMG* blendImage,
                             std::uint32_t color);

// The runs of pixels MemImgPaintTrianglePair draws for two textured triangles over a source of
// width x height within `area` (inside the destination): sink(context, triangle 0 or 1, row, first
// pixel, end pixel) for each run, before the bounds test of the texels (the second triangle's runs
// leave out the pixels that the first draws).
using MEMIMG_RUN_SINK = void (*)(void* context, int triangle, int y, int first, int end);
void MemImgTrianglePairRuns(const MEMIMG_VERTEX* first, const MEMIMG_VERTEX* second, std::uint32_t width,
                            std::uint32_t height, const RECT& area, MEMIMG_RUN_SINK sink, void* context);

// Draws `source` turned by `angle` (radians, clockwise on screen) and scaled
// about the destination pixel (centerX, centerY), onto which the source point
// (width >> 1, height >> 1) is mapped. A reverse flag mirrors that axis.
void MemImgBlitRotated(MEMIMG* dest, const MEMIMG* source, int centerX, int centerY, float angle,
                       float scaleX, float scaleY, int transparentFlag, int reverseX, int reverseY,
                       const MEMIMG* blendImage);

// The rotated blit's placement of a source of width w and height h: the turned image's corners in
// Fixed14_18 (top-left, top-right, bottom-left, bottom-right) and, within `area`, the box its walk
// visits and the texel coordinates it steps (Fixed14_18): pixel (Box.left + i, Box.top + k) shows
// texel (UStart + k DuRow + i Du, VStart + k DvRow + i Dv) when that lies inside the source.
struct MEMIMG_ROTATION {
    MEMIMG_POINT Corners[4];
    RECT Box;
    std::int32_t UStart, VStart, Du, Dv, DuRow, DvRow;
};

// Sets up the rotated blit of MemImgBlitRotated; false when its box clipped into `area` is empty (the
// corners are set all the same), and when a scale is 0 or a corner lies 8,192 pixels or more from the
// origin, beyond the reach of its fixed point (the corners then all one point).
bool MemImgSetUpRotation(int centerX, int centerY, float angle, float scaleX, float scaleY, std::uint32_t w,
                         std::uint32_t h, const RECT& area, MEMIMG_ROTATION* out);

// A float position cut to a whole pixel as the quadrilateral draws cut their corners (truncated);
// false beyond the int range or for NaN, where they draw nothing.
bool MemImgWholePixel(float value, int* whole);

// Draws the whole source onto the quadrilateral whose corners receive the
// source's top-left, top-right, bottom-left and bottom-right, as two triangles.
void MemImgBlitQuad(MEMIMG* dest, const MEMIMG* source, const MEMIMG_POINT* corners, int transparentFlag,
                    const MEMIMG* blendImage);

// A filled disc or a one-pixel outline of radius r around (x, y).
void MemImgPaintCircle(MEMIMG* dest, int x, int y, int r, std::uint32_t color, int fillFlag, int rightTrim,
                       int bottomTrim);

// Fills the rectangle (x1, y1, x2, y2) given in the left, top, right and bottom
// fields, corners in any order, right and bottom exclusive; null fills the view.
void MemImgPaintFilledBox(MEMIMG* dest, const RECT* rect, std::uint32_t color);

// A one-pixel line from (x1, y1) to (x2, y2), the second point excluded.
void MemImgPaintLine(MEMIMG* dest, int x1, int y1, int x2, int y2, std::uint32_t color);
// The line clipped to the area as MemImgPaintLine clips it before its walk: its start moved onto
// the area's first pixel along it, its end onto the first one past the area, each coordinate from the
// line's equation; false when no pixel of it lies in the area.
bool MemImgClipLine(const RECT& area, int* x1, int* y1, int* x2, int* y2);

// Each line of the list in order, each blended on its own.
void MemImgPaintLines(MEMIMG* dest, const MEMIMG_LINE* lines, int count);

// A filled or outlined axis-aligned ellipse of radii |rx| and |ry| around (x, y).
void MemImgPaintOval(MEMIMG* dest, int x, int y, int rx, int ry, std::uint32_t color, int fillFlag,
                     int rightTrim, int bottomTrim);

} // namespace VaVor
