// The filter platform operations (see the header): the dispatch on GraphicsApiKind,
// the software branch, and what the shader back ends share: slot names, shaders
// loaded on first use, the RGBA-mix choice and the pass framing.
#include "images/filters/GraphFilterPlatform.h"

#include "VaChar.h"
#include "VaHandle.h"
#include "VaLog.h"
#include "Windows/VaGraphicsD3D11.h"
#include "Windows/VaGraphicsD3D9.h"
#include "Windows/VaGraphicsShaderPacks.h"
#include "graphics/platform/GraphicsPlatform.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

namespace VaVor {

// Direct3D 9 and Direct3D 11 run their bodies; any other kind the software branch. The kinds a back
// end lacks (SSAO and FloatColorScale on Direct3D 9) answer 0 and draw nothing.
#define VA_FILTER_DISPATCH(software, direct3D9, direct3D11)                                                  \
    switch (GraphicsApiKind) {                                                                               \
    case 1:                                                                                                  \
        return direct3D9;                                                                                    \
    case 2:                                                                                                  \
        return direct3D11;                                                                                   \
    default:                                                                                                 \
        return software;                                                                                     \
    }

// A per-kind body's -1 (no device, no shader) means its pass drew nothing.
#define VA_FILTER_ONE_PASS(software, direct3D9, direct3D11)                                                  \
    VA_FILTER_DISPATCH(software, NotedPass(direct3D9), NotedPass(direct3D11))

namespace {

// Whether a pass of the current run drew nothing.
bool PassUndrawn = false;

// Passes a shader body's result through unchanged, but first records a negative one in
// PassUndrawn, so FilterFinishFramed learns of the failed pass even when the filter ignores the
// return value, as FilterGauss does.
int NotedPass(int result) {
    if (result < 0) FilterNotePassUndrawn();
    return result;
}

// Software work is one pass. SeparateOutput is 1 as soon as the destination position differs from
// the top left of the source rectangle in x or y: a rectangle starting at (0, 0) written to (10,
// 0) gives 1, written to (0, 0) gives 0.
int SoftwarePrepare(GRAPHFILTER_INFO* info) {
    info->PassCount = 1;
    info->SeparateOutput =
        (info->SourceRect.left != info->DestX || info->SourceRect.top != info->DestY) ? 1 : 0;
    return 0;
}

// The software pass writes straight into the destination. It is not handed currentSource, so
// whatever the caller put there stays.
int SoftwarePassSetup(GRAPHFILTER_INFO* info, int* passOutput) {
    *passOutput = info->DestHandle;
    return 0;
}

} // namespace

// ---- Framing of the passes ----

int PlatformFilterPrepare(GRAPHFILTER_INFO* info, const GRAPHFILTER_ARGS* args) {
    // The macro pastes each argument into its own return statement, so only the call for the
    // current GraphicsApiKind is evaluated and the others have no side effects.
    VA_FILTER_DISPATCH(SoftwarePrepare(info), Graphics_D3D9_FilterPrepare(info, args),
                       Graphics_D3D11_FilterPrepare(info, args))
}

int PlatformFilterPassSetup(GRAPHFILTER_INFO* info, int* currentSource, int* passOutput) {
    VA_FILTER_DISPATCH(SoftwarePassSetup(info, passOutput),
                       Graphics_D3D9_FilterPassSetup(info, currentSource, passOutput),
                       Graphics_D3D11_FilterPassSetup(info, currentSource, passOutput))
}

int PlatformFilterRestoreState() {
    VA_FILTER_DISPATCH(0, Graphics_D3D9_FilterRestoreState(), 0) // Direct3D 11 keeps none
}

int PlatformFilterFinish(GRAPHFILTER_INFO* info, int lastOutput, int lastResult) {
    VA_FILTER_DISPATCH(0, Graphics_D3D9_FilterFinish(info, lastOutput, lastResult),
                       Graphics_D3D11_FilterFinish(info, lastOutput, lastResult))
}

// ---- Per-kind shader passes ----

int PlatformFilterBlend(GRAPHFILTER_INFO* info, int premultiplied) {
    // From here on the macro also wraps both shader calls in NotedPass, while the software branch
    // is a plain 0: without a shader back end these functions do no work and report success.
    VA_FILTER_ONE_PASS(0, Graphics_D3D9_FilterBlend(info, premultiplied),
                       Graphics_D3D11_FilterBlend(info, premultiplied))
}
int PlatformFilterRgbaMix(GRAPHFILTER_INFO* info, int red, int green, int blue, int alpha,
                          int premultiplied) {
    VA_FILTER_ONE_PASS(0, Graphics_D3D9_FilterRgbaMix(info, red, green, blue, alpha, premultiplied),
                       Graphics_D3D11_FilterRgbaMix(info, red, green, blue, alpha, premultiplied))
}
int PlatformFilterBicubic(GRAPHFILTER_INFO* info, int outWidth, int outHeight) {
    VA_FILTER_ONE_PASS(0, Graphics_D3D9_FilterBicubic(info, outWidth, outHeight),
                       Graphics_D3D11_FilterBicubic(info, outWidth, outHeight))
}
int PlatformFilterBrightClip(GRAPHFILTER_INFO* info, int compareType, float threshold, int fillFlag,
                             const float* fillColor, int premultiplied) {
    VA_FILTER_ONE_PASS(
        0, Graphics_D3D9_FilterBrightClip(info, compareType, threshold, fillFlag, fillColor, premultiplied),
        Graphics_D3D11_FilterBrightClip(info, compareType, threshold, fillFlag, fillColor, premultiplied))
}
int PlatformFilterBrightnessScale(GRAPHFILTER_INFO* info, int minimum, int maximum, int premultiplied) {
    VA_FILTER_ONE_PASS(0, Graphics_D3D9_FilterBrightnessScale(info, minimum, maximum, premultiplied),
                       Graphics_D3D11_FilterBrightnessScale(info, minimum, maximum, premultiplied))
}
int PlatformFilterDownScale(GRAPHFILTER_INFO* info, int scale) {
    VA_FILTER_ONE_PASS(0, Graphics_D3D9_FilterDownScale(info, scale),
                       Graphics_D3D11_FilterDownScale(info, scale))
}
int PlatformFilterFloatColorScale(GRAPHFILTER_INFO* info, const float* first, const float* second) {
    VA_FILTER_ONE_PASS(0, 0, Graphics_D3D11_FilterFloatColorScale(info, first, second))
}
// The caller passes the kernel already rounded up to 8, 16 or 32, and weights is the shared
// normalised table, of which the first pixelWidth / 2 entries are current. FilterGauss comes here
// only while shaders are usable and does not look at the result.
int PlatformFilterGauss(GRAPHFILTER_INFO* info, int pixelWidth, float param, const float* weights) {
    VA_FILTER_ONE_PASS(0, Graphics_D3D9_FilterGauss(info, pixelWidth, param, weights),
                       Graphics_D3D11_FilterGauss(info, pixelWidth, param, weights))
}
int PlatformFilterGradientMap(GRAPHFILTER_INFO* info, int gradientGraph, int reverse, int premultiplied) {
    VA_FILTER_ONE_PASS(0, Graphics_D3D9_FilterGradientMap(info, gradientGraph, reverse, premultiplied),
                       Graphics_D3D11_FilterGradientMap(info, gradientGraph, reverse, premultiplied))
}
int PlatformFilterHsb(GRAPHFILTER_INFO* info, int type, float hueSixths, float saturation, float brightness,
                      int premultiplied) {
    VA_FILTER_ONE_PASS(0,
                       Graphics_D3D9_FilterHsb(info, type, hueSixths, saturation, brightness, premultiplied),
                       Graphics_D3D11_FilterHsb(info, type, hueSixths, saturation, brightness, premultiplied))
}
int PlatformFilterInterpolatedAlpha(GRAPHFILTER_INFO* info) {
    VA_FILTER_ONE_PASS(0, Graphics_D3D9_FilterInterpolatedAlpha(info),
                       Graphics_D3D11_FilterInterpolatedAlpha(info))
}
int PlatformFilterInvert(GRAPHFILTER_INFO* info, int premultiplied) {
    VA_FILTER_ONE_PASS(0, Graphics_D3D9_FilterInvert(info, premultiplied),
                       Graphics_D3D11_FilterInvert(info, premultiplied))
}
int PlatformFilterLanczos3(GRAPHFILTER_INFO* info, int outWidth, int outHeight) {
    VA_FILTER_ONE_PASS(0, Graphics_D3D9_FilterLanczos3(info, outWidth, outHeight),
                       Graphics_D3D11_FilterLanczos3(info, outWidth, outHeight))
}
int PlatformFilterLevel(GRAPHFILTER_INFO* info, float minimum, float maximum, float gamma, float outMinimum,
                        float outMaximum, int premultiplied) {
    VA_FILTER_ONE_PASS(
        0, Graphics_D3D9_FilterLevel(info, minimum, maximum, gamma, outMinimum, outMaximum, premultiplied),
        Graphics_D3D11_FilterLevel(info, minimum, maximum, gamma, outMinimum, outMaximum, premultiplied))
}
int PlatformFilterMono(GRAPHFILTER_INFO* info, float cb, float cr) {
    VA_FILTER_ONE_PASS(0, Graphics_D3D9_FilterMono(info, cb, cr), Graphics_D3D11_FilterMono(info, cb, cr))
}
int PlatformFilterPremultipliedAlpha(GRAPHFILTER_INFO* info) {
    VA_FILTER_ONE_PASS(0, Graphics_D3D9_FilterPremultipliedAlpha(info),
                       Graphics_D3D11_FilterPremultipliedAlpha(info))
}
int PlatformFilterReplacement(GRAPHFILTER_INFO* info, std::uint32_t target, std::uint32_t replacement,
                              int premultiplied) {
    VA_FILTER_ONE_PASS(0, Graphics_D3D9_FilterReplacement(info, target, replacement, premultiplied),
                       Graphics_D3D11_FilterReplacement(info, target, replacement, premultiplied))
}
int PlatformFilterSsao(GRAPHFILTER_INFO* info, int depthGraph, float f1, float f2, float f3, float f4,
                       std::uint32_t colour, float mix, int mixGraph) {
    VA_FILTER_ONE_PASS(0, 0,
                       Graphics_D3D11_FilterSsao(info, depthGraph, f1, f2, f3, f4, colour, mix, mixGraph))
}
int PlatformFilterTwoColor(GRAPHFILTER_INFO* info, float threshold, const float* lowColor,
                           const float* highColor, int premultiplied) {
    VA_FILTER_ONE_PASS(0, Graphics_D3D9_FilterTwoColor(info, threshold, lowColor, highColor, premultiplied),
                       Graphics_D3D11_FilterTwoColor(info, threshold, lowColor, highColor, premultiplied))
}
int PlatformFilterYuvToRgb(GRAPHFILTER_INFO* info, int uvGraph) {
    VA_FILTER_ONE_PASS(0, Graphics_D3D9_FilterYuvToRgb(info, uvGraph),
                       Graphics_D3D11_FilterYuvToRgb(info, uvGraph))
}

#undef VA_FILTER_ONE_PASS
#undef VA_FILTER_DISPATCH

// ---- Shader slots and names ----

int FilterShaderNameIndex(int api, int slot) {
    // The slot is resolved in three steps: the HSB range, the blend range, then the table of runs.
    // A slot found in none of them, or one the API has no shader for, gives -1. Any api value
    // other than 11 is treated as Direct3D 9.
    const bool d3d11 = api == 11;
    struct RUN {
        int First, Last, Name9, Name11; // slots First..Last have names Name + (slot - First)
    };
    // A base of -1 marks a run that Direct3D 9 lacks. For example slot 46 lies in the run 45..47:
    // Direct3D 11 gets 43 + 46 - 45 = 44, Direct3D 9 gets -1. The two name columns differ only
    // where the name lists have drifted apart, as in the last run, where slot 85 is 79 on Direct3D
    // 9 and 83 on Direct3D 11.
    static constexpr RUN Runs[] = {
        {0, 2, 1, 1},     {3, 10, 7, 7},    {11, 12, 15, 15}, {13, 15, 4, 4},   {22, 22, 0, 0},
        {23, 24, 23, 23}, {25, 26, 25, 25}, {29, 30, 27, 27}, {31, 34, 29, 29}, {35, 36, 33, 33},
        {37, 37, 35, 35}, {38, 38, 36, 36}, {39, 42, 37, 37}, {43, 43, 41, 41}, {44, 44, 42, 42},
        {45, 47, -1, 43}, {49, 49, -1, 46}, {84, 85, 78, 82},
    };
    // Both APIs number the HSB names from 17, but Direct3D 11 has only the first four, so a later
    // slot in the range must answer -1 there instead of running on into the next names.
    if (slot >= FilterSlotHsb && slot < FilterSlotMono) {
        if (!d3d11) return 17 + slot - FilterSlotHsb;
        return slot < FilterSlotHsb + 4 ? 17 + slot - FilterSlotHsb : -1;
    }
    if (slot >= FilterSlotBlend && slot < FilterSlotBlend + GraphBlendKindCount) {
        const int kind = slot - FilterSlotBlend;
        // The two RGBA-mix blend kinds have no single shader of their own here;
        // ChooseFilterRgbaMix picks one from the channel selectors.
        if (kind == GraphBlendRgbaMix || kind == GraphBlendPmaRgbaMix) return -1;
        return (d3d11 ? 48 : 44) + kind;
    }
    for (const RUN& run : Runs) {
        if (slot < run.First || slot > run.Last) continue;
        const int base = d3d11 ? run.Name11 : run.Name9;
        return base < 0 ? -1 : base + slot - run.First;
    }
    return -1;
}

namespace {

// Indexed by a selector already reduced to 0..3; the order must match the selector numbering,
// since shader file names are built from it.
const char* const ChannelLetters[4] = {"R", "G", "B", "A"};

// Loads the named shader into the slot: a failure is logged with the name; a loaded shader's
// handle is kept in the slot, which goes back to -1 when the handle is deleted.
int LoadIntoSlot(int slot, const char* name, FilterShaderLoader loader, const char16_t* failure) {
    // A null name skips the loader and takes the same failure path as a loader error, with an
    // empty name in the log.
    const int handle = name != nullptr ? loader(name, 1) : -1;
    if (handle < 0) {
        // Zero-filled, so the text is terminated even if nothing is converted. The size given to
        // the conversion is in bytes, 160 for these 80 units.
        char16_t wide[80] = {};
        ConvertTextEncoding(name != nullptr ? name : "", -1, CHAR_FORMAT_ASCII, wide, sizeof wide,
                            CHAR_FORMAT_UTF16LE);
        LogPrintfUTF16(failure, wide);
        return -1;
    }
    FilterShaderHandles[slot] = handle;
    // The address of the slot itself is registered, so the handle array must not move while a
    // shader is alive. Without this a deleted shader would leave a stale handle that the cache
    // test accepts.
    SetResLostFlag(handle, &FilterShaderHandles[slot]);
    return handle;
}

// The %s in both messages receives the shader name that LoadIntoSlot has widened to UTF-16.
constexpr const char16_t* ShaderFailure = u"フィルター用シェーダーの作成に失敗しました %s";
constexpr const char16_t* RgbaMixFailure = u"RGBAMixS フィルター用シェーダーの作成に失敗しました %s";

} // namespace

// Returns the cached handle or loads the shader on first use. Failures are not cached: the slot
// stays negative, so each later call tries again and logs again. Handle 0 counts as loaded, which
// is why an empty slot has to hold a negative value.
int AcquireFilterShader(int api, int slot, FilterShaderLoader loader) {
    if (slot < 0 || slot >= FilterShaderSlotCount) return -1;
    if (FilterShaderHandles[slot] >= 0) return FilterShaderHandles[slot];
    const int nameIndex = FilterShaderNameIndex(api, slot);
    return LoadIntoSlot(slot, FindFilterShaderName(api, nameIndex), loader, ShaderFailure);
}

// Selectors 0..3 name R, G, B, A of the source and 4..7 the same channels of the blend graph. The
// cases are tried from special to general, and each later branch relies on the earlier ones having
// failed. Where the main graph is the blend one, Swap is set and the selectors are renumbered, so
// one shader serves both arrangements.
void ChooseFilterRgbaMix(int red, int green, int blue, int alpha, int premultiplied, FILTERRGBAMIXCHOICE* c) {
    int s[4] = {red, green, blue, alpha};
    const int p = premultiplied ? 1 : 0;
    *c = FILTERRGBAMIXCHOICE{};
    // A negative code tells AcquireFilterRgbaMixShader to load by name or slot; only the case
    // where all channels come from one graph sets a real code.
    c->Code = -1;
    const auto in = [](int v, int lo, int hi) { return v >= lo && v <= hi; };
    const auto general = [&] { c->Slot = FilterSlotRgbaMixBase + p; };
    bool anyHigh = false, allSource = true, allBlend = true;
    for (int v : s) {
        anyHigh |= !in(v, 0, 7);
        allSource &= in(v, 0, 3);
        allBlend &= in(v, 4, 7);
    }
    const auto named = [&](int r, int g, int b, int a) {
        std::snprintf(c->Name, sizeof c->Name, "RGBAMix_S%sS%sS%sB%s%s.pso", ChannelLetters[r],
                      ChannelLetters[g], ChannelLetters[b], ChannelLetters[a - 4], p ? "_PMA" : "");
    };
    // A selector outside 0..7 fits no special shader and must be caught first, because the packing
    // and the letter lookup below assume the range. The general shader gets the selectors as they
    // came, with Swap left at 0.
    if (anyHigh) {
        general();
    } else if (allSource || allBlend) {
        // With all four in 4..7, swapping the graphs and subtracting 4 turns the case into the
        // all-source one: 6, 5, 4, 7 becomes 2, 1, 0, 3.
        if (allBlend) {
            c->Swap = 1;
            for (int& v : s) v -= 4;
        }
        // Two bits per selector with red highest, and the premultiplied flag as the lowest bit,
        // giving 0..511. For 2, 1, 0, 3 without premultiplying: 4 * 2 + 1 = 9, 4 * 9 + 0 = 36, 4 *
        // 36 + 3 = 147, times 2 is 294.
        c->Code = p + 2 * (s[3] + 4 * (s[2] + 4 * (s[1] + 4 * s[0])));
        c->Slot = FilterSlotRgbaMixCode + c->Code;
    } else if (s[0] == s[1] && s[1] == s[2] && s[0] != 3 && s[0] != 7) {
        // A grey from one graph, the alpha from the other (the mixed case: A ends 4-7).
        if (s[0] >= 4) {
            // Since the all-blend case is already gone, a grey from the blend graph means the
            // alpha is 0..3, so adding 4 keeps it in 4..7 after the swap: 5, 5, 5, 2 becomes 1, 1,
            // 1, 6.
            c->Swap = 1;
            for (int i = 0; i < 3; ++i) s[i] -= 4;
            s[3] += 4;
        }
        // The alpha is 4..7 here, so the offsets run from 8 to 31. For 1, 1, 1, 6 premultiplied
        // the offset is 1 + 2 * (6 + 4) = 21 and the name is RGBAMix_SGSGSGBB_PMA.pso.
        c->Slot = FilterSlotRgbaMixGrey + p + 2 * (s[3] + 4 * s[0]);
        named(s[0], s[1], s[2], s[3]);
    } else if ((s[0] == 0 && s[1] == 1 && s[2] == 2) || (s[0] == 4 && s[1] == 5 && s[2] == 6)) {
        // Colour in its natural order from one graph and alpha from the other. After the same
        // renumbering, 4, 5, 6, 0 becomes 0, 1, 2, 4, which is offset 8 without premultiplying and
        // the name RGBAMix_SRSGSBBR.pso.
        if (s[0] == 4) {
            c->Swap = 1;
            s[0] = 0, s[1] = 1, s[2] = 2;
            s[3] += 4;
        }
        c->Slot = FilterSlotRgbaMixColour + p + 2 * s[3];
        named(0, 1, 2, s[3]);
    } else {
        general();
    }
    // Stored after any renumbering, so these selectors are right only together with Swap: a caller
    // that ignores Swap would read the wrong graph.
    for (int i = 0; i < 4; ++i) c->Selectors[i] = s[i];
}

// The result is a handle or -1, and failed separates the two reasons for -1: it is 1 when creating
// or loading was tried and did not work, and 0 when there is simply no code table. The choice must
// come from ChooseFilterRgbaMix, as its Slot is used as an index without a range check.
int AcquireFilterRgbaMixShader(int api, const FILTERRGBAMIXCHOICE& choice, FilterShaderLoader loader,
                               const void* code, int codeSize, int tableExists, int* failed) {
    *failed = 0;
    if (FilterShaderHandles[choice.Slot] >= 0) return FilterShaderHandles[choice.Slot];
    // No packed code: a choice with a name is loaded under that name, and the general shader,
    // whose Name is empty, goes through the normal slot-to-name lookup.
    if (choice.Code < 0) {
        const int handle = choice.Name[0] != '\0'
                               ? LoadIntoSlot(choice.Slot, choice.Name, loader, RgbaMixFailure)
                               : AcquireFilterShader(api, choice.Slot, loader);
        *failed = handle < 0;
        return handle;
    }
    // Not counted as a failure: failed stays 0 and nothing is logged.
    if (!tableExists) return -1;
    const int handle = code != nullptr && codeSize > 0 ? CreateShaderFromMemoryType1(code, codeSize) : -1;
    if (handle < 0) {
        LogWriteUTF16(u"RGBAMixS フィルター用シェーダーの作成に失敗しました\n");
        *failed = 1;
        return -1;
    }
    // Same caching as in LoadIntoSlot, so a shader made from memory is also created once and its
    // slot is reset when it is deleted.
    FilterShaderHandles[choice.Slot] = handle;
    SetResLostFlag(handle, &FilterShaderHandles[choice.Slot]);
    return handle;
}

// ---- Pass constants ----

namespace {
// The luminance weights that several passes start with.
constexpr float Luma[4] = {0.299f, 0.587f, 0.114f, 0.0f};
} // namespace

// Writes eight floats: the luminance weights, then the red, green and blue terms computed from cb
// and cr, which are all 0 when both inputs are 0.
void FilterMonoConstants(float cb, float cr, float* out) {
    const float values[8] = {
        Luma[0], Luma[1], Luma[2], Luma[3], 1.402f * cr, 0.34414f * cb - 0.71414f * cr, 1.772f * cb, 0.0f};
    std::memcpy(out, values, sizeof values);
}

// Writes twelve floats. The last four have no initialiser and so are 0; that is what remains when
// fillColor is null.
void FilterBrightClipConstants(float threshold, const float* fillColor, float* out) {
    const float values[12] = {threshold, threshold, threshold, threshold, Luma[0], Luma[1], Luma[2], Luma[3]};
    std::memcpy(out, values, sizeof values);
    if (fillColor != nullptr) std::memcpy(out + 8, fillColor, 4 * sizeof(float));
}

// Builds the variant from three bits: premultiplied 1, fill 2, comparison type 5 adds 4.
// Comparison type 5 with fill and no premultiplying is offset 6. Every other comparison type
// shares the offsets 0..3.
int FilterBrightClipSlot(int compareType, int fillFlag, int premultiplied) {
    // Any fill flag but 0 fills, as the software filter does.
    return FilterSlotBrightClip + (premultiplied ? 1 : 0) + 2 * (fillFlag != 0 ? 1 : 0) +
           4 * (compareType == 5 ? 1 : 0);
}

// Offsets in texels, x then y, for two columns of four rows. FilterResamplingCoords takes tables
// of this shape and scales them to texture coordinates.
const float FilterBicubicOffsets[8][2] = {{-1.5f, -1.5f}, {-1.5f, -0.5f}, {-1.5f, 0.5f}, {-1.5f, 1.5f},
                                          {-0.5f, -1.5f}, {-0.5f, -0.5f}, {-0.5f, 0.5f}, {-0.5f, 1.5f}};
const float FilterLanczos3Offsets[6][2] = {{-0.5f, -2.5f}, {-0.5f, -1.5f}, {-0.5f, -0.5f},
                                           {-0.5f, 0.5f},  {-0.5f, 1.5f},  {-0.5f, 2.5f}};

// Bit 0 of corner is the u edge and the next bit the v edge, so corners 0..3 are (0,0), (1,0),
// (0,1), (1,1). Each set shifts that corner by its texel offset over the size: corner 1 with
// offset -1.5 at width 256 gives u = 1 - 0.00586 = 0.99414. Width and height must not be 0.
void FilterResamplingCoords(int corner, float width, float height, const float (*offsets)[2], int sets,
                            float (*uv)[2]) {
    const float cu = static_cast<float>(corner & 1), cv = static_cast<float>(corner >> 1);
    for (int set = 0; set < sets; ++set) {
        uv[set][0] = cu + offsets[set][0] / width;
        uv[set][1] = cv + offsets[set][1] / height;
    }
}

// Only a positive saturation is stretched by 5: 0.5 becomes 2.5, while -0.5 stays -0.5. The last
// eight of the twelve floats are fixed.
void FilterHsbConstants(float hueSixths, float saturation, float brightness, float* out) {
    const float values[12] = {hueSixths,  saturation > 0.0f ? saturation * 5.0f : saturation,
                              brightness, 0.0f,
                              0.5f,       0.5f,
                              0.5f,       0.5f,
                              1.0f,       1.0f,
                              1.0f,       1.0f};
    std::memcpy(out, values, sizeof values);
}

// The threshold comes in on a 0..255 scale and takes the fourth place beside the three luminance
// weights, so 128 is stored as about 0.502. A null colour leaves its four floats at 0.
void FilterTwoColorConstants(float threshold, const float* lowColor, const float* highColor, float* out) {
    const float values[12] = {Luma[0], Luma[1], Luma[2], threshold / 255.0f};
    std::memcpy(out, values, sizeof values);
    if (lowColor != nullptr) std::memcpy(out + 4, lowColor, 4 * sizeof(float));
    if (highColor != nullptr) std::memcpy(out + 8, highColor, 4 * sizeof(float));
}

// Writes eight floats, the last three 0. Gamma is not among them, so it has to reach the shader or
// its selection by another way. A range from 50 to 200 stores the reciprocal 1 / 150, about
// 0.00667.
void FilterLevelConstants(float minimum, float maximum, float outMinimum, float outMaximum, float* out) {
    // An empty input range is a step (the software filter's limit), never a division by zero: its
    // reciprocal is infinite. 4: the maximum itself, so that the shader need not rebuild it.
    const float inverse =
        maximum > minimum ? 1.0f / (maximum - minimum) : std::numeric_limits<float>::infinity();
    const float values[8] = {minimum, inverse, outMinimum, outMaximum, maximum, 0.0f, 0.0f, 0.0f};
    std::memcpy(out, values, sizeof values);
}

void FilterGradientMapConstants(int gradientGraph, float* out) {
    // 4: the gradient graph's width, 5-6: its first piece's place in its texture (the lookup reads the
    // first row as the software filter does).
    const float values[8] = {Luma[0], Luma[1], Luma[2], Luma[3]};
    std::memcpy(out, values, sizeof values);
    // For an invalid gradient handle the places 4 to 6 stay 0, and a graph without pieces keeps 0
    // as its origin.
    if (GRAPHREC* gradient = LookupGraph(gradientGraph, 0)) {
        out[4] = static_cast<float>(gradient->Width);
        if (gradient->DrawPieceCount > 0) {
            out[5] = static_cast<float>(GraphDrawPieces(gradient)[0].SourceX);
            out[6] = static_cast<float>(GraphDrawPieces(gradient)[0].SourceY);
        }
    }
}

// Turns two 0xAARRGGBB colours into eight floats in the order R, G, B, A, target first. 0xFF804000
// becomes about 0.502, 0.251, 0, 1.
void FilterReplacementConstants(std::uint32_t target, std::uint32_t replacement, float* out) {
    const auto channels = [](std::uint32_t argb, float* to) {
        to[0] = static_cast<float>((argb >> 16) & 0xFF) / 255.0f;
        to[1] = static_cast<float>((argb >> 8) & 0xFF) / 255.0f;
        to[2] = static_cast<float>(argb & 0xFF) / 255.0f;
        to[3] = static_cast<float>(argb >> 24) / 255.0f;
    };
    channels(target, out);
    channels(replacement, out + 4);
}

// Returns how many floats of out are meaningful, 4 or 0. All four are cleared first, so out is
// defined even when the answer is 0.
int FilterYuvToRgbConstants(const GRAPHFILTER_INFO* info, int uvGraph, float* out) {
    const bool rightHalfAlpha =
        info->Kind == GraphFilterY2uv2ToRgb_RRA || info->Kind == GraphFilterY2uv1ToRgb_RRA;
    out[0] = out[1] = out[2] = out[3] = 0.0f;
    // The picture's size is the caller's source graph's: an assembled copy is a larger work graph.
    GRAPHREC* source =
        info->SourceRecord != nullptr ? info->SourceRecord : LookupGraph(info->SourceHandle, 0);
    int tw = 0, th = 0;
    if (source == nullptr || LookupGraph(info->SourceHandle, 0) == nullptr ||
        MeasureGraphTexture(info->SourceHandle, &tw, &th) != 0 || tw <= 0 || th <= 0)
        return 0;
    // The share of the texture that the picture fills, as a texture may be larger than its graph:
    // 640 pixels in a 1024 wide texture give 0.625.
    const float su = static_cast<float>(source->Width) / static_cast<float>(tw);
    const float sv = static_cast<float>(source->Height) / static_cast<float>(th);
    GRAPHREC* uv = uvGraph >= 0 ? LookupGraph(uvGraph, 0) : nullptr;
    int utw = 0, uth = 0;
    if (uv != nullptr && MeasureGraphTexture(uvGraph, &utw, &uth) == 0 && utw > 0 && uth > 0) {
        const float uu = static_cast<float>(uv->Width) / static_cast<float>(utw);
        const float uvv = static_cast<float>(uv->Height) / static_cast<float>(uth);
        // The first two convert a coordinate in the source texture to the matching one in the UV
        // texture, the last two are the u of each picture's middle. With 0.625 for the source and
        // 320 of 1024, 0.3125, for UV: out[0] is 0.5, out[2] 0.3125 and out[3] 0.15625.
        out[0] = uu / su, out[1] = uvv / sv, out[2] = su / 2.0f, out[3] = uu / 2.0f;
        return 4;
    }
    // Without a usable UV graph only the kinds with alpha in the right half need a constant, the
    // source's middle; the rest stay 0.
    if (!rightHalfAlpha) return 0;
    out[2] = su / 2.0f;
    return 4;
}

// ---- Pass framing ----

int FilterSizeClass(int size) {
    // The smallest exponent whose power of two holds the size: 640 and 1024 give 10, 1025 gives
    // 11, and 0 or less gives 0. Above 131072 the answer is -1.
    for (int c = 0; c <= 17; ++c)
        if ((1 << c) >= size) return c;
    return -1;
}

namespace {

// The channel kind of a filter's source or destination: false for a handle that is neither.
bool ChannelKind(const FILTERFRAMING& framing, int handle, bool destination, int* floatFlag, int* bits) {
    // The back screen is accepted only as a destination and is handled before the lookups, since
    // it has no graph record to read a format from.
    if (destination && handle == DrawTargetBackScreen) {
        *floatFlag = 0;
        *bits = framing.Api == 9 ? GraphSys.ColorBits : 8;
        return true;
    }
    if (GRAPHREC* graph = LookupGraph(handle, 0)) {
        *floatFlag = graph->Image->Desc.Byte[TexFloat] != 0;
        *bits = graph->Image->Desc.Byte[TexChannelBits];
        return true;
    }
    // A shadow map is reported as 16 bits whatever it holds; only the float flag is read from its
    // record.
    if (SHADOWMAPREC* map = LookupShadowMap(handle, 0)) {
        *floatFlag = map->FloatFlag != 0;
        *bits = 16;
        return true;
    }
    return false;
}

} // namespace

int FilterPassSetupFramed(const FILTERFRAMING& framing, GRAPHFILTER_INFO* info, int* currentSource,
                          int* passOutput) {
    // The note lasts for one run, so it is cleared when the first pass is set up; a run must
    // therefore start at index 0, or it would inherit the previous run's failure.
    if (info->PassIndex == 0) PassUndrawn = false;
    const int source = info->SourceHandle, dest = info->DestHandle;
    int sourceFloat = 0, sourceBits = 0, destFloat = 0, destBits = 0;
    if (!ChannelKind(framing, source, false, &sourceFloat, &sourceBits)) return -1;
    if (!ChannelKind(framing, dest, true, &destFloat, &destBits)) return -1;
    // Leaves before any work graph is made: the destination is written directly and currentSource
    // is untouched.
    if (framing.Api == 9 && GraphSys.ShadersUsable == 0) {
        *passOutput = dest;
        return 0;
    }
    // Null when the source is a shadow map; such a source is neither redirected nor assembled.
    GRAPHREC* sourceGraph = LookupGraph(source, 0);
    GRAPHREC* destGraph = dest != DrawTargetBackScreen ? LookupGraph(dest, 0) : nullptr;
    // Without shaders the software filters write the destination themselves, in place too: a work graph
    // would hand them its stale pixels as the destination's. A pieced source is still assembled.
    const bool shaders = GraphSys.ShadersUsable == 1;
    // A shader pass needs a work graph if it would read and write the same graph, or if the
    // destination is not a render target.
    const bool redirect =
        shaders && sourceGraph != nullptr && dest != DrawTargetBackScreen &&
        (source == dest || (destGraph != nullptr && destGraph->Image->Desc.Byte[TexRenderTarget] == 0));
    // The parity makes passes alternate so that the last one does not land here. With two passes,
    // pass 0 goes to the work graph and pass 1 to the destination; with three, only pass 1 goes to
    // the work graph. A redirect can still send the last pass to a work graph.
    const bool alternate = shaders && info->SeparateOutput == 1 && info->PassIndex % 2 == info->PassCount % 2;
    bool assemble = false;
    if (sourceGraph != nullptr && info->PassIndex == 0) {
        const GRAPHDRAWPIECE* pieces = GraphDrawPieces(sourceGraph);
        // Several pieces, or a part of a texture that does not start at its origin (a derived graph): the
        // passes read graph coordinates, so the source is first copied together.
        assemble = sourceGraph->DrawPieceCount != 1 || pieces[0].SourceX != 0 || pieces[0].SourceY != 0;
    }
    int width = 0, height = 0;
    if (assemble) {
        // An assembled copy starts at the origin and has just the graph's own size; otherwise the
        // whole texture's size counts.
        width = sourceGraph->Width, height = sourceGraph->Height;
    } else if (MeasureGraphTexture(source, &width, &height) < 0) {
        return -1;
    }
    int copySlot = 0;
    if (alternate || redirect) {
        // The output and the assembled copy must be different work graphs, or the pass would read
        // what it is writing, so each takes the slot the other does not. When both conditions
        // hold, alternating decides the slot.
        const int slot = alternate ? 0 : 1;
        copySlot = alternate ? 1 : 0;
        // The passes write and read their rectangle at the destination position, which may lie beyond
        // the source's size: the work graph holds it too.
        const RECT& r = info->SourceRect;
        // A source 256 wide with a rectangle 100 wide drawn at DestX 200 needs 300.
        const int outWidth = std::max(width, info->DestX + (r.right - r.left));
        const int outHeight = std::max(height, info->DestY + (r.bottom - r.top));
        // The output takes the destination's channel format, while the assembled copy below takes
        // the source's, so the copy suits what the pass would have read.
        const int work = framing.WorkGraph(destFloat, destBits, outWidth, outHeight, slot);
        if (work < 0) return -1;
        *passOutput = work;
    } else {
        *passOutput = dest;
    }
    if (assemble) {
        const int work = framing.WorkGraph(sourceFloat, sourceBits, width, height, copySlot);
        if (work < 0) return -1;
        *currentSource = work;
        framing.AssemblePieces(sourceGraph, work);
    }
    return 0;
}

void FilterNotePassUndrawn() {
    PassUndrawn = true;
}

// The first pass reads the caller's rectangle; its result lies at the destination position, so
// later passes must read there. A rectangle from x 10 to 110 with DestX 40 becomes 40 to 140.
RECT FilterPassSourceRect(const GRAPHFILTER_INFO* info) {
    const RECT& r = info->SourceRect;
    if (info->PassIndex == 0) return r;
    return RECT{info->DestX, info->DestY, info->DestX + (r.right - r.left), info->DestY + (r.bottom - r.top)};
}

// Brings the result into the destination when the last pass ended in a work graph. It returns 0 in
// every case, so the copy's outcome is not reported.
int FilterFinishFramed(GRAPHFILTER_INFO* info, int lastOutput, int lastResult) {
    if (lastResult < 0 || GraphSys.ShadersUsable != 1) return 0;
    const int source = info->SourceHandle, dest = info->DestHandle;
    if (!((info->SeparateOutput == 1 && source == dest) || lastOutput != dest)) return 0;
    // A work graph that a pass did not draw into holds another run's pixels: the destination stays as it was.
    if (PassUndrawn && lastOutput != dest) return 0;
    const RECT& r = info->SourceRect;
    // A Scale of 0 or less counts as 1. A source rectangle 256 wide with Scale 4 has produced only
    // 64 pixels, and only those are copied.
    const int scale = info->Scale > 0 ? info->Scale : 1;
    const int dx = info->DestX, dy = info->DestY;
    // The passes drew at the destination position inside the work graph too, so the same dx and dy
    // serve for reading and for writing.
    CopyGraphRectToGraph(lastOutput, 0, 0, dx, dy, dx + (r.right - r.left) / scale,
                         dy + (r.bottom - r.top) / scale, dx, dy, dest);
    return 0;
}

} // namespace VaVor
