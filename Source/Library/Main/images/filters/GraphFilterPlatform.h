// The filter platform operations: one per filter kind (plus the blend form and the
// RGBA channel mix) and four that frame the passes of one filter run. Each looks at
// GraphicsApiKind like every other platform operation; the Direct3D bodies arrive
// with the Direct3D back ends, so until then every kind takes the software branch:
// the framing operations run one pass straight into the destination, and the
// per-kind operations draw nothing and answer 0.
#pragma once

#include "images/filters/GraphFilter.h"

namespace VaVor {

// ---- Framing of the passes ----
int PlatformFilterPrepare(GRAPHFILTER_INFO* info, const GRAPHFILTER_ARGS* args);
int PlatformFilterPassSetup(GRAPHFILTER_INFO* info, int* currentSource, int* passOutput);
int PlatformFilterRestoreState();
int PlatformFilterFinish(GRAPHFILTER_INFO* info, int lastOutput, int lastResult);

// ---- Per-kind shader passes ----
int PlatformFilterBlend(GRAPHFILTER_INFO* info, int premultiplied);
int PlatformFilterRgbaMix(GRAPHFILTER_INFO* info, int red, int green, int blue, int alpha, int premultiplied);
int PlatformFilterBicubic(GRAPHFILTER_INFO* info, int outWidth, int outHeight);
int PlatformFilterBrightClip(GRAPHFILTER_INFO* info, int compareType, float threshold, int fillFlag,
                             const float* fillColor, int premultiplied);
int PlatformFilterBrightnessScale(GRAPHFILTER_INFO* info, int minimum, int maximum, int premultiplied);
int PlatformFilterDownScale(GRAPHFILTER_INFO* info, int scale);
int PlatformFilterFloatColorScale(GRAPHFILTER_INFO* info, const float* first, const float* second);
int PlatformFilterGauss(GRAPHFILTER_INFO* info, int pixelWidth, float param, const float* weights);
int PlatformFilterGradientMap(GRAPHFILTER_INFO* info, int gradientGraph, int reverse, int premultiplied);
int PlatformFilterHsb(GRAPHFILTER_INFO* info, int type, float hueSixths, float saturation, float brightness,
                      int premultiplied);
int PlatformFilterInterpolatedAlpha(GRAPHFILTER_INFO* info);
int PlatformFilterInvert(GRAPHFILTER_INFO* info, int premultiplied);
int PlatformFilterLanczos3(GRAPHFILTER_INFO* info, int outWidth, int outHeight);
int PlatformFilterLevel(GRAPHFILTER_INFO* info, float minimum, float maximum, float gamma, float outMinimum,
                        float outMaximum, int premultiplied);
int PlatformFilterMono(GRAPHFILTER_INFO* info, float cb, float cr);
int PlatformFilterPremultipliedAlpha(GRAPHFILTER_INFO* info);
int PlatformFilterReplacement(GRAPHFILTER_INFO* info, std::uint32_t target, std::uint32_t replacement,
                              int premultiplied);
int PlatformFilterSsao(GRAPHFILTER_INFO* info, int depthGraph, float f1, float f2, float f3, float f4,
                       std::uint32_t colour, float mix, int mixGraph);
int PlatformFilterTwoColor(GRAPHFILTER_INFO* info, float threshold, const float* lowColor,
                           const float* highColor, int premultiplied);
int PlatformFilterYuvToRgb(GRAPHFILTER_INFO* info, int uvGraph);

} // namespace VaVor
