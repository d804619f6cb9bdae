// The YUV to RGB filter (Y in the source graph's blue byte, U and V in the UV
// graph's blue and green bytes at full, half or quarter resolution, and for the
// RRA kinds the alpha from the frame's right half), and the shader-only SSAO and
// FloatColorScale filters.
#include "images/filters/GraphFilter.h"
#include "images/filters/GraphFilterPlatform.h"
#include "images/filters/GraphFilterSoft.h"

namespace VaVor {

namespace {

// 15-bit fixed point (32768 = 1.0) to a byte.
int YuvClamp(int value) {
    if (value < 0) return 0;
    if (value > 8355840) return 255;
    return value >> 15;
}

} // namespace

int FilterYuvToRgb(GRAPHFILTER_INFO* info, int uvGraph) {
    if (GraphSys.ShadersUsable == 1) {
        PlatformFilterYuvToRgb(info, uvGraph);
        return 0;
    }
    const bool rra = info->Kind == GraphFilterY2uv2ToRgb_RRA || info->Kind == GraphFilterY2uv1ToRgb_RRA;
    int sw = 0, sh = 0;
    if (MeasureGraph(info->SourceHandle, &sw, &sh) < 0) return -1;
    if (rra) {
        // The picture is the left half; its alpha is converted from the right half.
        const RECT& r = info->SourceRect;
        if (r.left != 0 || r.top != 0 || r.right != sw / 2 || r.bottom != sh) return -1;
        const RECT whole{0, 0, sw, sh};
        if (BeginSoftwareFilter(info, 1, sw / 2, sh, &whole) < 0) return -1;
    } else if (BeginSoftwareFilter(info, 1, -1, -1, nullptr) < 0) {
        return -1;
    }
    BASEIMAGE uv;
    if (ReadGraphRectImage(uvGraph, &uv, nullptr) < 0) {
        FreeBaseImage(&info->SourceImage);
        FreeBaseImage(&info->OutputImage);
        return -1;
    }
    const int uw = uv.Width, uh = uv.Height;
    int hx = 0, hy = 0;
    if (uw == sw && uh == sh)
        hx = 1, hy = 1;
    else if (uw == sw / 2 && uh == sh / 2)
        hx = 2, hy = 2;
    else if (uw == sw / 2 && uh == sh)
        hx = 2, hy = 1;
    else if (uw == sw && uh == sh / 2)
        hx = 1, hy = 2;
    else if (uw == sw / 4 && uh == sh)
        hx = 4, hy = 1;
    if (hx == 0) {
        // A layout the conversion does not know: nothing is written.
        FreeBaseImage(&uv);
        FreeBaseImage(&info->SourceImage);
        FreeBaseImage(&info->OutputImage);
        return -1;
    }
    // The output starts transparent black, so that a last odd column or row that no whole
    // block covers holds no unconverted pixels.
    FillBaseImageColor(&info->OutputImage, 0, 0, 0, 0);
    const int width = info->WorkWidth, height = info->WorkHeight;
    const int halfSource = sw / 2, halfUv = uw / 2;
    for (int by = 0; by < height / hy; ++by) {
        for (int bx = 0; bx < width / hx; ++bx) {
            // The rectangle's block (bx, by) reads the UV pixel of its place in the graph.
            const int ux = (info->SourceRect.left / hx) + bx, uy = (info->SourceRect.top / hy) + by;
            if (ux >= uw || uy >= uh) continue;
            const std::uint8_t* uvPixel = FilterRow(uv, uy) + ux * 4;
            const int u = uvPixel[FilterBlue] - 128, v = uvPixel[FilterGreen] - 128;
            int alphaV = 0;
            if (rra) {
                const int ax = ux + halfUv;
                alphaV = ax < uw ? FilterRow(uv, uy)[ax * 4 + FilterGreen] - 128 : 0;
            }
            for (int j = 0; j < hy; ++j) {
                const int y = by * hy + j;
                for (int i = 0; i < hx; ++i) {
                    const int x = bx * hx + i;
                    const int luma = FilterRow(info->SourceImage, y)[x * 4 + FilterBlue] * 32768;
                    std::uint8_t* d = FilterRow(info->OutputImage, y) + x * 4;
                    d[FilterBlue] = static_cast<std::uint8_t>(YuvClamp(luma + u * 58064));
                    d[FilterGreen] = static_cast<std::uint8_t>(YuvClamp(luma - u * 11272 - v * 23396));
                    d[FilterRed] = static_cast<std::uint8_t>(YuvClamp(luma + v * 45940));
                    if (rra) {
                        const int alphaLuma =
                            FilterRow(info->SourceImage, y)[(x + halfSource) * 4 + FilterBlue];
                        d[FilterAlpha] =
                            static_cast<std::uint8_t>(YuvClamp(alphaLuma * 32768 + alphaV * 45940));
                    } else {
                        d[FilterAlpha] = 255;
                    }
                }
            }
        }
    }
    FreeBaseImage(&uv);
    return EndSoftwareFilter(info);
}

// SSAO and FloatColorScale exist only as shader passes.
int FilterSsao(GRAPHFILTER_INFO* info, int depthGraph, float f1, float f2, float f3, float f4,
               std::uint32_t colour, float mix, int mixGraph) {
    if (GraphSys.ShadersUsable == 1)
        PlatformFilterSsao(info, depthGraph, f1, f2, f3, f4, colour, mix, mixGraph);
    return 0;
}

int FilterFloatColorScale(GRAPHFILTER_INFO* info, const float* first, const float* second) {
    if (GraphSys.ShadersUsable == 1) PlatformFilterFloatColorScale(info, first, second);
    return 0;
}

} // namespace VaVor
