// The polygon and shape kernels of the software renderer, as the graphics core
// calls them. They are linked in by their own component; where they are not
// (yet) part of the build the declarations resolve to null and the draws that
// need them answer 0 without drawing, as a missing platform operation does.
#pragma once

#include "VaSoftImage.h"

namespace VaVor {

// One vertex of MemImgPaintTriangle: position and texel coordinates.
struct MEMIMG_TRIVERTEX {
    int X, Y, U, V;
};

[[gnu::weak]] void MemImgBlitRotated(MEMIMG* dest, const MEMIMG* source, int cx, int cy, float angle,
                                     float scaleX, float scaleY, int transparentFlag, int reverseX,
                                     int reverseY, const MEMIMG* blendImage);
[[gnu::weak]] void MemImgPaintTriangle(MEMIMG* dest, const MEMIMG* source, const MEMIMG_TRIVERTEX* vertices,
                                       int transparentFlag, const MEMIMG* blendImage, std::uint32_t colour);
[[gnu::weak]] void MemImgPaintCircle(MEMIMG* dest, int x, int y, int radius, std::uint32_t colour,
                                     int fillFlag, int rightShort, int bottomShort);
[[gnu::weak]] void MemImgPaintOval(MEMIMG* dest, int x, int y, int rx, int ry, std::uint32_t colour,
                                   int fillFlag, int rightShort, int bottomShort);
[[gnu::weak]] void MemImgPaintFilledBox(MEMIMG* dest, const RECT* rect, std::uint32_t colour);
[[gnu::weak]] void MemImgPaintLine(MEMIMG* dest, int x1, int y1, int x2, int y2, std::uint32_t colour);
[[gnu::weak]] void MemImgPaintLines(MEMIMG* dest, const int* records, int count);

} // namespace VaVor
