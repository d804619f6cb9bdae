// The filter platform operations on the software branch (see the header): one pass
// for every kind, written straight into the destination, and no shader passes.
#include "images/filters/GraphFilterPlatform.h"

#include "graphics/platform/GraphicsPlatform.h"

namespace VaVor {

int PlatformFilterPrepare(GRAPHFILTER_INFO* info, const GRAPHFILTER_ARGS*) {
    info->PassCount = 1;
    info->SeparateOutput =
        (info->SourceRect.left != info->DestX || info->SourceRect.top != info->DestY) ? 1 : 0;
    return 0;
}

int PlatformFilterPassSetup(GRAPHFILTER_INFO* info, int*, int* passOutput) {
    *passOutput = info->DestHandle;
    return 0;
}

int PlatformFilterRestoreState() {
    return 0;
}

int PlatformFilterFinish(GRAPHFILTER_INFO*, int, int) {
    return 0;
}

int PlatformFilterBlend(GRAPHFILTER_INFO*, int) {
    return 0;
}
int PlatformFilterRgbaMix(GRAPHFILTER_INFO*, int, int, int, int, int) {
    return 0;
}
int PlatformFilterBicubic(GRAPHFILTER_INFO*, int, int) {
    return 0;
}
int PlatformFilterBrightClip(GRAPHFILTER_INFO*, int, float, int, const float*, int) {
    return 0;
}
int PlatformFilterBrightnessScale(GRAPHFILTER_INFO*, int, int, int) {
    return 0;
}
int PlatformFilterDownScale(GRAPHFILTER_INFO*, int) {
    return 0;
}
int PlatformFilterFloatColorScale(GRAPHFILTER_INFO*, const float*, const float*) {
    return 0;
}
int PlatformFilterGauss(GRAPHFILTER_INFO*, int, float, const float*) {
    return 0;
}
int PlatformFilterGradientMap(GRAPHFILTER_INFO*, int, int, int) {
    return 0;
}
int PlatformFilterHsb(GRAPHFILTER_INFO*, int, float, float, float, int) {
    return 0;
}
int PlatformFilterInterpolatedAlpha(GRAPHFILTER_INFO*) {
    return 0;
}
int PlatformFilterInvert(GRAPHFILTER_INFO*, int) {
    return 0;
}
int PlatformFilterLanczos3(GRAPHFILTER_INFO*, int, int) {
    return 0;
}
int PlatformFilterLevel(GRAPHFILTER_INFO*, float, float, float, float, float, int) {
    return 0;
}
int PlatformFilterMono(GRAPHFILTER_INFO*, float, float) {
    return 0;
}
int PlatformFilterPremultipliedAlpha(GRAPHFILTER_INFO*) {
    return 0;
}
int PlatformFilterReplacement(GRAPHFILTER_INFO*, std::uint32_t, std::uint32_t, int) {
    return 0;
}
int PlatformFilterSsao(GRAPHFILTER_INFO*, int, float, float, float, float, std::uint32_t, float, int) {
    return 0;
}
int PlatformFilterTwoColor(GRAPHFILTER_INFO*, float, const float*, const float*, int) {
    return 0;
}
int PlatformFilterYuvToRgb(GRAPHFILTER_INFO*, int) {
    return 0;
}

} // namespace VaVor
