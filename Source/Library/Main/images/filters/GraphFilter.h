// Graph filters: pixel operations that read a rectangle of a graph (or of a
// shadow map) and write the result into a graph, a shadow map or the back
// screen. The three public operations go through one core, RunGraphFilter, which
// checks the handles, clips the rectangles, converts the kind's arguments and
// runs the passes; every pass calls the kind's filter function, which hands its
// arguments to its platform operation when shaders are usable and otherwise runs
// in software on ARGB8 images. The core's blend form combines the source with a
// second graph under a GraphBlendKind.
#pragma once

#include "VaGraphics.h"

#include <cstdarg>
#include <cstdint>

namespace VaVor {

// The filter form's kinds. 21 to 28 are the premultiplied-alpha forms of 3 to 10.
enum GraphFilterKind : int {
    GraphFilterMono = 0,
    GraphFilterGauss = 1,
    GraphFilterDownScale = 2,
    GraphFilterBrightClip = 3,
    GraphFilterBrightnessScale = 4,
    GraphFilterHsb = 5,
    GraphFilterInvert = 6,
    GraphFilterLevel = 7,
    GraphFilterTwoColor = 8,
    GraphFilterGradientMap = 9,
    GraphFilterReplacement = 10,
    GraphFilterPremultipliedAlpha = 11,
    GraphFilterInterpolatedAlpha = 12,
    GraphFilterY2uv2ToRgb = 13,
    GraphFilterY2uv1ToRgb = 14,
    GraphFilterY2uv2ToRgb_RRA = 15,
    GraphFilterY2uv1ToRgb_RRA = 16,
    GraphFilterBicubic = 17,
    GraphFilterLanczos3 = 18,
    GraphFilterSsao = 19,
    GraphFilterFloatColorScale = 20,
    GraphFilterPmaBrightClip = 21,
    GraphFilterPmaBrightnessScale = 22,
    GraphFilterPmaHsb = 23,
    GraphFilterPmaInvert = 24,
    GraphFilterPmaLevel = 25,
    GraphFilterPmaTwoColor = 26,
    GraphFilterPmaGradientMap = 27,
    GraphFilterPmaReplacement = 28,
};
constexpr int GraphFilterKindCount = 29;
// The distance from a kind to its premultiplied form.
constexpr int GraphFilterPmaOffset = GraphFilterPmaBrightClip - GraphFilterBrightClip;

// The blend form's kinds. 17 to 33 are the premultiplied-alpha forms of 0 to 16.
enum GraphBlendKind : int {
    GraphBlendNormal = 0,
    GraphBlendRgbaMix = 1,
    GraphBlendMultiple = 2,
    GraphBlendDifference = 3,
    GraphBlendAdd = 4,
    GraphBlendScreen = 5,
    GraphBlendOverlay = 6,
    GraphBlendDodge = 7,
    GraphBlendBurn = 8,
    GraphBlendDarken = 9,
    GraphBlendLighten = 10,
    GraphBlendSoftLight = 11,
    GraphBlendHardLight = 12,
    GraphBlendExclusion = 13,
    GraphBlendNormal_AlphaCh = 14,
    GraphBlendAdd_AlphaCh = 15,
    GraphBlendMultiple_AOnly = 16,
    GraphBlendPmaNormal = 17,
    GraphBlendPmaRgbaMix = 18,
};
constexpr int GraphBlendKindCount = 34;
constexpr int GraphBlendPmaOffset = GraphBlendPmaNormal;

// The RGBA mix selectors: channels of the source (0-3) and of the blend graph (4-7).
enum GraphBlendRgbaSelector : int {
    RgbaSelectSourceRed = 0,
    RgbaSelectSourceGreen = 1,
    RgbaSelectSourceBlue = 2,
    RgbaSelectSourceAlpha = 3,
    RgbaSelectBlendRed = 4,
    RgbaSelectBlendGreen = 5,
    RgbaSelectBlendBlue = 6,
    RgbaSelectBlendAlpha = 7,
};

// The record of one filter run, passed to every filter function and platform filter operation.
struct GRAPHFILTER_INFO {
    std::int32_t SamplingFlag;    // 1 in every run
    std::int32_t OutputBlendMode; // 0 in every run: the shader back ends' default write
    std::int32_t BlendFlag;       // 0 filter form, 1 blend form
    std::int32_t Kind;            // GraphFilterKind or GraphBlendKind
    std::int32_t SourceHandle;    // source of the current pass
    std::int32_t BlendGraph;      // blend form only, else -1
    std::int32_t DestHandle;      // output of the current pass
    std::int32_t DownScaleFlag;
    float BlendRatio; // 0 to 1
    std::int32_t PassIndex;
    RECT SourceRect; // after clipping; right and bottom exclusive
    std::int32_t Scale;
    std::int32_t BlendX, BlendY;
    std::int32_t BlendUsePosition, BlendRight, BlendBottom, BlendUseRect;
    std::int32_t DestX, DestY;
    std::int32_t PassCount;
    std::int32_t SeparateOutput;
    std::int32_t WorkWidth, WorkHeight;
    BASEIMAGE SourceImage;
    BASEIMAGE BlendImage;
    BASEIMAGE OutputImage;
    GRAPHREC* SourceRecord;     // null when the source is a shadow map
    GRAPHREC* DestRecord;       // null for the back screen and shadow maps
    GRAPHREC* BlendRecord;      // blend form
    GRAPHREC* DrawTargetRecord; // a multisampled draw-target graph, else null
};

// The converted arguments of one run, one group per kind.
struct GRAPHFILTER_ARGS {
    float MonoCb, MonoCr;
    std::int32_t GaussPixelWidth;
    float GaussParam;
    std::int32_t DownScaleScale;
    std::int32_t BrightClipCompare;
    float BrightClipThreshold;
    std::int32_t BrightClipFill;
    float BrightClipFillColor[4]; // red, green, blue, alpha in 0..1
    std::int32_t BrightnessMin, BrightnessMax;
    std::int32_t HsbType;
    float HsbHue, HsbSaturation, HsbBrightness;
    float LevelMin, LevelMax, LevelGamma, LevelOutMin, LevelOutMax;
    float TwoColorThreshold;
    float TwoColorLow[4], TwoColorHigh[4];
    std::int32_t GradientGraph, GradientReverse;
    std::uint32_t ReplaceTarget, ReplaceWith; // ARGB8 values
    std::int32_t YuvUvGraph;
    std::int32_t BicubicWidth, BicubicHeight;
    std::int32_t Lanczos3Width, Lanczos3Height;
    std::int32_t SsaoDepthGraph;
    float SsaoParams[4];
    std::uint32_t SsaoColor;
    float SsaoMix;
    std::int32_t SsaoMixGraph;
    float ColorScale[8];
    std::int32_t RgbaMixSelectors[4];
};

// The filter shader slots owned by the shader back ends; -1 is "not created". Slots 27 and
// 28 hold the Level filter's gamma lookup graph and (as float bits) the gamma it was built for.
constexpr int FilterShaderSlotCount = 638;
constexpr int FilterSlotLevelGammaGraph = 27;
constexpr int FilterSlotLevelGamma = 28;
extern std::int32_t FilterShaderHandles[FilterShaderSlotCount];

// The Gauss weights shared by the software and shader paths, with the parameter and
// kernel size they were computed for.
extern float GaussWeightTable[16];
extern float GaussWeightParam;
extern std::int32_t GaussWeightKernel;

// The software gamma curve of Level and the gamma it was built for.
extern std::int32_t LevelGammaTable[256];
extern float LevelGammaTableGamma;

// ---- Public operations ----
int ApplyGraphFilter(int graph, int kind, ...);
int FilterGraphInto(int source, int dest, int kind, ...);
int FilterGraphRectInto(int source, int dest, int left, int top, int right, int bottom, int destX, int destY,
                        int kind, ...);
// The core: blend ratio 0 to 255; the kind's arguments follow destY.
int RunGraphFilter(int blendFlag, int source, int blendGraph, int dest, int blendRatio, int kind, int left,
                   int top, int right, int bottom, int blendX, int blendY, int blendUsePosition,
                   int blendRight, int blendBottom, int blendUseRect, int destX, int destY, ...);
// The same with the kind's arguments in a list (the form the public operations forward to).
int RunGraphFilterV(int blendFlag, int source, int blendGraph, int dest, int blendRatio, int kind, int left,
                    int top, int right, int bottom, int blendX, int blendY, int blendUsePosition,
                    int blendRight, int blendBottom, int blendUseRect, int destX, int destY, va_list args);
int ForgetFilterShaderHandles();

// ---- Software-path helpers ----
int BeginSoftwareFilter(GRAPHFILTER_INFO* info, int newOutput, int width, int height, const RECT* rect);
int EndSoftwareFilter(GRAPHFILTER_INFO* info);
int ReadGraphRectImage(int handle, BASEIMAGE* image, const RECT* rect);

// ---- Filter functions, one per kind ----
int FilterMono(GRAPHFILTER_INFO* info, float cb, float cr);
int FilterGauss(GRAPHFILTER_INFO* info, int pixelWidth, float param);
int FilterDownScale(GRAPHFILTER_INFO* info, int scale);
int FilterBrightClip(GRAPHFILTER_INFO* info, int compareType, float threshold, int fillFlag,
                     const float* fillColor, int premultiplied);
int FilterBrightnessScale(GRAPHFILTER_INFO* info, int minimum, int maximum, int premultiplied);
int FilterHsb(GRAPHFILTER_INFO* info, int type, float hue, float saturation, float brightness,
              int premultiplied);
int FilterInvert(GRAPHFILTER_INFO* info, int premultiplied);
int FilterLevel(GRAPHFILTER_INFO* info, float minimum, float maximum, float gamma, float outMinimum,
                float outMaximum, int premultiplied);
int FilterTwoColor(GRAPHFILTER_INFO* info, float threshold, const float* lowColor, const float* highColor,
                   int premultiplied);
int FilterGradientMap(GRAPHFILTER_INFO* info, int gradientGraph, int reverse, int premultiplied);
int FilterReplacement(GRAPHFILTER_INFO* info, std::uint32_t target, std::uint32_t replacement,
                      int premultiplied);
int FilterPremultipliedAlpha(GRAPHFILTER_INFO* info);
int FilterInterpolatedAlpha(GRAPHFILTER_INFO* info);
int FilterYuvToRgb(GRAPHFILTER_INFO* info, int uvGraph);
int FilterBicubic(GRAPHFILTER_INFO* info, int outWidth, int outHeight);
int FilterLanczos3(GRAPHFILTER_INFO* info, int outWidth, int outHeight);
int FilterSsao(GRAPHFILTER_INFO* info, int depthGraph, float f1, float f2, float f3, float f4,
               std::uint32_t colour, float mix, int mixGraph);
int FilterFloatColorScale(GRAPHFILTER_INFO* info, const float* first, const float* second);
int BlendGraphImages(GRAPHFILTER_INFO* info, int premultiplied);
int BlendRgbaMix(GRAPHFILTER_INFO* info, int redSelector, int greenSelector, int blueSelector,
                 int alphaSelector, int premultiplied);

} // namespace VaVor
