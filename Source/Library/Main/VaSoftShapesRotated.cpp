// The rotated and scaled blit: the turned image's corners, its bounding box
// clipped to the draw area, and a walk over the box stepping Fixed14_18 texel
// coordinates; the mirrored forms go to the quad blit.
#include "VaBase.h"
#include "VaSoftShapes.h"
#include "VaSoftShapesPixel.h"

#include <cmath>
#include <cstdint>

namespace VaVor {

using namespace MemImgShapes;

namespace {

std::int32_t Shl18(std::int32_t a) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) << 18);
}

} // namespace

bool MemImgSetUpRotation(int centerX, int centerY, float angle, float scaleX, float scaleY, std::uint32_t w,
                         std::uint32_t h, const RECT& area, MEMIMG_ROTATION* out) {
    MEMIMG_ROTATION& r = *out;
    float sine, cosine;
    SinCosF(-angle, &sine, &cosine);
    const std::int32_t sn = TruncateFloat(sine * 262144.0f);
    const std::int32_t cn = TruncateFloat(cosine * 262144.0f);
    SinCosF(angle, &sine, &cosine);
    const std::int32_t sp = TruncateFloat(sine * 262144.0f);
    const std::int32_t cp = TruncateFloat(cosine * 262144.0f);

    // The corners of the turned image.
    const float hw = (static_cast<float>(w) * scaleX) * 0.5f;
    const float hh = (static_cast<float>(h) * scaleY) * 0.5f;
    const float fcp = static_cast<float>(cp);
    const float fsp = static_cast<float>(sp);
    const float corner[4] = {fcp * hw - fsp * hh, fcp * hh + fsp * hw, fsp * hh + fcp * hw,
                             fcp * hh - fsp * hw};
    // The corners in Fixed14_18 reach 8,192 pixels from the origin. Beyond, they would wrap round to
    // another place (or turn into the conversion's indefinite value): such a turn, like an image
    // scaled to nothing (whose texel steps would be unbounded), covers no pixel, its corners all one
    // point.
    bool reach = scaleX != 0.0f && scaleY != 0.0f;
    for (const float c : corner) reach = reach && std::fabs(c) < 2147483648.0f;
    const auto fits = [](std::int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; };
    for (int k = 0; reach && k < 4; ++k) {
        // Corner values 0 and 2 go across (from the centre's x), 1 and 3 down.
        const std::int64_t centre = std::int64_t{k % 2 == 0 ? centerX : centerY} * 262144;
        const std::int64_t offset = TruncateFloat(corner[k]);
        reach = fits(centre - offset) && fits(centre + offset);
    }
    if (!reach) {
        for (auto& p : r.Corners) p = MEMIMG_POINT{0, 0};
        r.Box = RECT{0, 0, 0, 0};
        return false;
    }
    const std::int32_t ex = TruncateFloat(corner[0]);
    const std::int32_t ey = TruncateFloat(corner[1]);
    const std::int32_t fx = TruncateFloat(corner[2]);
    const std::int32_t fy = TruncateFloat(corner[3]);
    const std::int32_t x0 = Shl18(centerX);
    const std::int32_t y0 = Shl18(centerY);
    const MEMIMG_POINT tl{Sub32(x0, ex), Sub32(y0, ey)};
    const MEMIMG_POINT br{Add32(x0, ex), Add32(y0, ey)};
    const MEMIMG_POINT bl{Sub32(x0, fx), Add32(y0, fy)};
    const MEMIMG_POINT tr{Add32(x0, fx), Sub32(y0, fy)};
    r.Corners[0] = tl, r.Corners[1] = tr, r.Corners[2] = bl, r.Corners[3] = br;

    // The bounding box with its margins, clipped to the draw area.
    std::int32_t minX = tl.x, maxX = tl.x, minY = tl.y, maxY = tl.y;
    for (const auto& p : r.Corners) {
        minX = p.x < minX ? p.x : minX;
        maxX = p.x > maxX ? p.x : maxX;
        minY = p.y < minY ? p.y : minY;
        maxY = p.y > maxY ? p.y : maxY;
    }
    RECT& box = r.Box;
    box = RECT{minX / 262144 - 2, minY / 262144 - 2, maxX / 262144 + 4, maxY / 262144 + 4};
    ClampRectInto(&box, &area);
    if (box.left == box.right || box.top == box.bottom) return false;

    // Steps along a row and down the box, and the coordinates at its top-left.
    r.Du = TruncateFloat(fcp / scaleX);
    r.Dv = TruncateFloat(static_cast<float>(sn) / scaleY);
    const std::int32_t halfW = static_cast<std::int32_t>((w >> 1) << 18);
    const std::int32_t halfH = static_cast<std::int32_t>((h >> 1) << 18);
    const std::int32_t dx = Sub32(box.left, centerX);
    auto startU = [&](std::int32_t dy) {
        return Add32(TruncateFloat(static_cast<float>(Sub32(Mul32(dx, cn), Mul32(dy, sn))) / scaleX), halfW);
    };
    auto startV = [&](std::int32_t dy) {
        return Add32(TruncateFloat(static_cast<float>(Add32(Mul32(dy, cn), Mul32(dx, sn))) / scaleY), halfH);
    };
    const std::int32_t dyTop = Sub32(box.top, centerY);
    const std::int32_t dyBottom = Sub32(box.bottom, centerY);
    r.UStart = startU(dyTop), r.VStart = startV(dyTop);
    const std::int32_t uEnd = startU(dyBottom), vEnd = startV(dyBottom);
    const std::int32_t rows = box.bottom - box.top;
    r.DuRow = static_cast<std::int32_t>(static_cast<std::int64_t>(Sub32(uEnd, r.UStart)) / rows);
    r.DvRow = static_cast<std::int32_t>(static_cast<std::int64_t>(Sub32(vEnd, r.VStart)) / rows);
    return true;
}

void MemImgBlitRotated(MEMIMG* dest, const MEMIMG* source, int centerX, int centerY, float angle,
                       float scaleX, float scaleY, int transparentFlag, int reverseX, int reverseY,
                       const MEMIMG* blendImage) {
    if (!MemImgIsValid(dest) || !MemImgIsValid(source)) return;
    const MEMIMG_STORE* ss = source->Store;
    if (ss->UseTransparent == 0) transparentFlag = 0;
    // Equal colour types, a destination without palette or alpha, and a blend
    // image that covers every texel of the source.
    if (!MemImgKernel::CanDraw(dest, source, blendImage)) return;

    const std::uint32_t w = static_cast<std::uint32_t>(source->Width);
    const std::uint32_t h = static_cast<std::uint32_t>(source->Height);
    MEMIMG_ROTATION r;
    const bool inside = MemImgSetUpRotation(centerX, centerY, angle, scaleX, scaleY, w, h,
                                            MemImgKernel::EffectiveDrawArea(dest), &r);
    const MEMIMG_POINT &tl = r.Corners[0], &tr = r.Corners[1], &bl = r.Corners[2], &br = r.Corners[3];

    if (reverseX != 0 || reverseY != 0) {
        MEMIMG_POINT c[4];
        if (reverseX != 0 && reverseY != 0) {
            c[0] = br, c[1] = bl, c[2] = tr, c[3] = tl;
        } else if (reverseX != 0) {
            c[0] = tr, c[1] = tl, c[2] = br, c[3] = bl;
        } else {
            c[0] = bl, c[1] = br, c[2] = tl, c[3] = tr;
        }
        for (auto& p : c) {
            p.x /= 262144;
            p.y /= 262144;
        }
        MemImgBlitQuad(dest, source, c, transparentFlag, blendImage);
        return;
    }
    if (!inside) return;
    const RECT& box = r.Box;
    const std::int32_t rows = box.bottom - box.top;

    TexelJob job;
    TexelSpanFn span;
    if (!PrepareTexelJob(source, blendImage, transparentFlag != 0, &job, &span)) return;
    MemImgMarkWritten(dest);

    const MEMIMG_STORE* ds = dest->Store;
    const std::ptrdiff_t pixelBytes = ds->ColorType == MemImgColorR5G6B5 ? 2 : 4;
    std::uint8_t* row =
        dest->Pixels + static_cast<std::ptrdiff_t>(box.top) * ds->Pitch + box.left * pixelBytes;
    const int width = box.right - box.left;
    std::int32_t u = r.UStart, v = r.VStart;
    for (int k = 0; k < rows; ++k, row += ds->Pitch) {
        span(job, row, width, static_cast<std::uint32_t>(u), static_cast<std::uint32_t>(v),
             static_cast<std::uint32_t>(r.Du), static_cast<std::uint32_t>(r.Dv));
        u = Add32(u, r.DuRow);
        v = Add32(v, r.DvRow);
    }
}

} // namespace VaVor
