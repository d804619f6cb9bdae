// The filter platform operations: one per filter kind (plus the blend form and the
// RGBA channel mix) and four that frame the passes of one filter run. Each looks at
// GraphicsApiKind like every other platform operation: Direct3D 9 and Direct3D 11 run
// their shader passes; the software branch runs one pass straight into the
// destination, and its per-kind operations draw nothing and answer 0.
//
// Below the operations is what the shader back ends share: the filter shader slots
// and their names, getting a shader from its slot, the RGBA-mix choice, and the pass
// framing (where each pass writes, work graphs, the final copy).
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

// ---- Shared by the shader back ends ----

// The first slot of each shader group in FilterShaderHandles.
enum FilterShaderSlot : int {
    FilterSlotGauss = 0,
    FilterSlotBrightClip = 3,
    FilterSlotBrightnessScale = 11,
    FilterSlotDownScale = 13,
    FilterSlotHsb = 16,
    FilterSlotMono = 22,
    FilterSlotInvert = 23,
    FilterSlotLevel = 25,
    FilterSlotTwoColor = 29,
    FilterSlotGradientMap = 31,
    FilterSlotReplacement = 35,
    FilterSlotPremultipliedAlpha = 37,
    FilterSlotInterpolatedAlpha = 38,
    FilterSlotYuvToRgb = 39,
    FilterSlotBicubic = 43,
    FilterSlotLanczos3 = 44,
    FilterSlotSsao = 45,
    FilterSlotFloatColorScale = 49,
    FilterSlotBlend = 50,
    FilterSlotRgbaMixColour = 78, // + p + 2 * A, A 4..7: slots 86-93
    FilterSlotRgbaMixBase = 84,
    FilterSlotRgbaMixGrey = 86, // + p + 2 * (A + 4 * R), A 4..7: slots 94-117
    FilterSlotRgbaMixCode = 126,
};

// The index of a slot's file name in the back end's name table (api 9 or 11), or -1.
int FilterShaderNameIndex(int api, int slot);

// Creates a pixel shader from a file of the back end's filter pack by name: a shader handle or -1.
using FilterShaderLoader = int (*)(const char* name, int shaderType);

// The shader of a named slot: the slot's handle, or one loaded by the slot's name, stored in the
// slot and tied to it so that deleting the shader empties the slot. -1 with the failure logged.
int AcquireFilterShader(int api, int slot, FilterShaderLoader loader);

// The RGBA-mix choice: the slot, whether the source and blend graph trade places for the pass,
// and the selectors the shader receives.
struct FILTERRGBAMIXCHOICE {
    int Slot;
    int Swap;
    int Selectors[4];
    int Code;      // the precompiled program number, or -1
    char Name[64]; // the file name of a slot loaded by a built name, else ""
};
void ChooseFilterRgbaMix(int red, int green, int blue, int alpha, int premultiplied,
                         FILTERRGBAMIXCHOICE* choice);
// The shader of a choice: by name (the general and named slots) or from the precompiled code
// (code null when the back end's table does not exist: the slot stays -1 and so is the answer).
int AcquireFilterRgbaMixShader(int api, const FILTERRGBAMIXCHOICE& choice, FilterShaderLoader loader,
                               const void* code, int codeSize, int tableExists, int* failed);

// The constants of the passes that both shader back ends lay out alike (from c0, four floats to a
// register). Mono, BrightClip, Hsb, TwoColor: 8, 12, 12, 12 floats; Level, GradientMap, Replacement: 8;
// YuvToRgb: 4 floats, the answer is how many are written (0 when the pass has none).
void FilterMonoConstants(float cb, float cr, float* out);
void FilterBrightClipConstants(float threshold, const float* fillColor, float* out);
void FilterHsbConstants(float hueSixths, float saturation, float brightness, float* out);
void FilterTwoColorConstants(float threshold, const float* lowColor, const float* highColor, float* out);
void FilterLevelConstants(float minimum, float maximum, float outMinimum, float outMaximum, float* out);
void FilterGradientMapConstants(int gradientGraph, float* out);
void FilterReplacementConstants(std::uint32_t target, std::uint32_t replacement, float* out);
int FilterYuvToRgbConstants(const GRAPHFILTER_INFO* info, int uvGraph, float* out);
// The shader slot of a BrightClip pass.
int FilterBrightClipSlot(int compareType, int fillFlag, int premultiplied);

// The resampling passes read their source through several coordinate sets, each shifted by its offset
// in texels: Bicubic 8 sets, Lanczos3 6.
extern const float FilterBicubicOffsets[8][2];
extern const float FilterLanczos3Offsets[6][2];
// The coordinate sets of a corner of the resampling quad (corner bit 0 right, bit 1 bottom) over a
// source texture of that size.
void FilterResamplingCoords(int corner, float width, float height, const float (*offsets)[2], int sets,
                            float (*uv)[2]);

// A back end's part of the pass framing.
struct FILTERFRAMING {
    int Api; // 9 or 11
    // The work graph of a channel kind, size (rounded up to powers of two) and slot, or -1.
    int (*WorkGraph)(int floatFlag, int bits, int width, int height, int slot);
    // Draws every texture piece of the source graph at its place into the work graph: 0 or -1.
    int (*AssemblePieces)(GRAPHREC* source, int workGraph);
};
// Where the pass writes and what it reads (the pass setup of a shader back end): 0, or -1.
int FilterPassSetupFramed(const FILTERFRAMING& framing, GRAPHFILTER_INFO* info, int* currentSource,
                          int* passOutput);
// Notes that a pass of the run drew nothing (no device or shader, a graph not live): the final copy then
// leaves the destination as it was instead of copying a work graph that the pass did not write.
void FilterNotePassUndrawn();
// The copy of the last pass output into the destination where the passes did not write it.
int FilterFinishFramed(GRAPHFILTER_INFO* info, int lastOutput, int lastResult);
// The rectangle a pass reads of its source: the caller's rectangle in the first pass (an assembled
// copy keeps the graph's places); in a later pass, where the pass before wrote it, at the
// destination position.
RECT FilterPassSourceRect(const GRAPHFILTER_INFO* info);
// The smallest c with 2^c >= size (0 for 1), or -1 above 2^17.
int FilterSizeClass(int size);

} // namespace VaVor
