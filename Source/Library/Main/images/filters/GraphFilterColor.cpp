// The per-pixel colour filters and the box down-scaling: Mono, DownScale,
// BrightClip, BrightnessScale, Hsb, Invert, Level, TwoColor, GradientMap,
// Replacement, PremultipliedAlpha, InterpolatedAlpha, and the shader-only
// Bicubic and Lanczos3. Each hands its clamped arguments to its platform
// operation when shaders are usable, and otherwise runs in integer fixed point.
#include "VaBase.h"
#include "images/filters/GraphFilter.h"
#include "images/filters/GraphFilterPlatform.h"
#include "images/filters/GraphFilterSoft.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace VaVor {

// Turns one filter call into either a platform shader pass, after which 0 is returned whatever the
// pass did, or a software loop over the source pixels. The software side works out all it can
// before the loop (scaled limits, packed colours, 256-entry tables), then gives RunPixelFilter a
// lambda that maps one source pixel to one output pixel. The down-scaling instead loops itself
// between BeginSoftwareFilter and EndSoftwareFilter. Lightness and hue work shares Saturate and
// Lighten, called in that order. The Level curve outlives a run, in this table for software and in
// a lookup graph for shaders, each beside the gamma it was built for.
std::int32_t LevelGammaTable[256];
// Starts far from any gamma FilterLevel can pass (it holds gamma at 0.001 or more), so the first
// software run fills the table.
float LevelGammaTableGamma = -10000000.0f;

namespace {

bool ShadersUsable() {
    return GraphSys.ShadersUsable == 1;
}

// One channel of a hue colour pulled towards grey 128 as the saturation s (0..256) falls.
int Saturate(int c, int s) {
    // s 256 returns c unchanged and s 0 returns 128. For c 255 and s 128 the shift rounds down:
    // 255 - 64 = 191.
    return c + (((128 - c) * (256 - s)) >> 8);
}

// One channel of a grey-balanced hue colour brought to the lightness l (0..255).
int Lighten(int c, int l) {
    // Lightness 128 leaves c as it is, lower values scale it towards 0 and higher ones move it
    // towards 255. Grey 128 becomes 64 at l 64, and 128 + 63 = 191 at l 192.
    if (l <= 128) return (2 * l * c) >> 8;
    return (c + (((255 - c) * (l - 128) * 2) >> 8)) & 0xFF;
}

// The Level curve's entry i for a gamma.
int LevelCurve(int i, float gamma) {
    // The exponent is 1/gamma, so a gamma above 1 lifts the middle tones: entry 64 at gamma 2 is
    // about 127.7. Gamma must not be 0, which FilterLevel ensures.
    const float value = 255.0f * PowF(static_cast<float>(i) / 255.0f, 1.0f / gamma);
    return value > 255.0f ? 255 : SaturateToInt(value);
}

// The slots are integers, so the float's bits are copied out; a numeric conversion would read a
// different value.
float LoadSlotFloat(int slot) {
    float value = 0.0f;
    std::memcpy(&value, &FilterShaderHandles[slot], sizeof value);
    return value;
}

// Keeps the exact bits, where a cast to the integer slot would turn gamma 1.5 into 1.
void StoreSlotFloat(int slot, float value) {
    std::memcpy(&FilterShaderHandles[slot], &value, sizeof value);
}

// The shader path's 256 x 1 gamma lookup graph, made on first use and rewritten when the
// gamma changes. A rebuild of the device deletes it (its curve has no source to be restored from,
// and the gamma kept beside it would stop the curve from being written again), so that the next
// run makes it anew.
void UpdateLevelGammaGraph(float gamma) {
    bool made = false;
    // A negative slot means that no graph exists yet.
    if (FilterShaderHandles[FilterSlotLevelGammaGraph] < 0) {
        GRAPHSETUPOPTIONS settings{};
        InitPlainGraphSetupOptions(&settings, 32, 0, 0);
        const int graph = CreateBlankGraph(&settings, 256, 1, 0, 0, 0, 0, 0);
        if (graph < 0) return;
        FilterShaderHandles[FilterSlotLevelGammaGraph] = graph;
        // The slot's address is handed over, not its value; it stays valid because the slots are a
        // global array.
        SetResLostFlag(graph, &FilterShaderHandles[FilterSlotLevelGammaGraph]);
        SetGraphDropOnRebuild(graph, 1);
        // Matters when the image allocation below fails: the graph then exists without a curve,
        // and on the next run this impossible gamma, not the flag, forces another attempt.
        StoreSlotFloat(FilterSlotLevelGamma, -10000000.0f);
        made = true;
    }
    // A graph that already holds the curve for this gamma, within 0.0001, is left alone.
    if (!made && std::fabs(gamma - LoadSlotFloat(FilterSlotLevelGamma)) <= 0.0001f) return;
    BASEIMAGE image;
    if (AllocXrgb8BaseImage(256, 1, &image) < 0) return;
    std::uint8_t* row = FilterRow(image, 0);
    // All four bytes of a pixel get the same curve value, so the lookup does not depend on which
    // channel is read.
    for (int i = 0; i < 256; ++i) std::memset(row + i * 4, LevelCurve(i, gamma), 4);
    TransferImageIntoGraph(&image, nullptr, 0, 0, FilterShaderHandles[FilterSlotLevelGammaGraph]);
    // Recorded only once the curve has been sent; an early return above leaves the old gamma in
    // place, so the next run tries again.
    StoreSlotFloat(FilterSlotLevelGamma, gamma);
    FreeBaseImage(&image);
}

} // namespace

int FilterMono(GRAPHFILTER_INFO* info, float cbArg, float crArg) {
    // Arguments from -100 to 100 cover the whole chroma range: 50 gives 0.25, and anything beyond
    // 100 is held at 0.5.
    const float cb = std::clamp(cbArg / 200.0f, -0.5f, 0.5f);
    const float cr = std::clamp(crArg / 200.0f, -0.5f, 0.5f);
    if (ShadersUsable()) {
        PlatformFilterMono(info, cb, cr);
        return 0;
    }
    // The tint is the same for every pixel, so it becomes one offset per channel in the
    // 4096-per-level scale of FilterLuminance. A cr of 0.5 raises red by 0.5 * 1.402 * 255, about
    // 179 levels.
    const int kR = SaturateToInt(cr * 1.402 * 255 * 4096);
    const int kG = SaturateToInt((0.34414 * cb - 0.71414 * cr) * 255 * 4096);
    const int kB = SaturateToInt(cb * 1.772 * 255 * 4096);
    return RunPixelFilter(info, 1, [=](const std::uint8_t* s, std::uint8_t* d) {
        const int y = FilterLuminance(s[FilterRed], s[FilterGreen], s[FilterBlue]);
        // Luminance plus offset can leave 0 to 255 at either end, hence the clamp after scaling
        // back.
        d[FilterBlue] = static_cast<std::uint8_t>(FilterClampByte((y + kB) >> 12));
        d[FilterGreen] = static_cast<std::uint8_t>(FilterClampByte((y + kG) >> 12));
        d[FilterRed] = static_cast<std::uint8_t>(FilterClampByte((y + kR) >> 12));
        d[FilterAlpha] = s[FilterAlpha];
    });
}

int FilterDownScale(GRAPHFILTER_INFO* info, int scale) {
    if (ShadersUsable()) {
        PlatformFilterDownScale(info, scale);
        return 0;
    }
    // Software averages by shifting, so only these scales work: blocks of 4, 16 and 64 pixels need
    // shifts of 2, 4 and 6. The shader path above passes its scale on unchecked.
    if (scale != 2 && scale != 4 && scale != 8) return -1;
    const int shift = scale == 2 ? 2 : (scale == 4 ? 4 : 6);
    const RECT& rect = info->SourceRect;
    // Division drops an incomplete block at the right or bottom edge: a width of 101 at scale 4
    // gives 25 columns and ignores the last source column.
    const int outWidth = (rect.right - rect.left) / scale, outHeight = (rect.bottom - rect.top) / scale;
    if (BeginSoftwareFilter(info, 1, outWidth, outHeight, nullptr) < 0) return -1;
    for (int y = 0; y < outHeight; ++y) {
        std::uint8_t* d = FilterRow(info->OutputImage, y);
        for (int x = 0; x < outWidth; ++x, d += 4) {
            int sum[4] = {0, 0, 0, 0};
            for (int j = 0; j < scale; ++j) {
                // Blocks are counted from the image's own top left corner, so SourceImage must
                // hold the source rectangle alone, not the whole graph.
                const std::uint8_t* s = FilterRow(info->SourceImage, y * scale + j) + x * scale * 4;
                for (int i = 0; i < scale; ++i, s += 4)
                    for (int c = 0; c < 4; ++c) sum[c] += s[c];
            }
            // Each channel, alpha included, is averaged separately and rounded down: 1, 2, 2 and 2
            // sum to 7 and give 1.
            for (int c = 0; c < 4; ++c) d[c] = static_cast<std::uint8_t>(sum[c] >> shift);
        }
    }
    // In place, the source rectangle is cleared before the result is written over it.
    if (info->PassIndex == 0 && info->SourceHandle == info->DestHandle)
        ClearDownScaleSource(info->SourceHandle, &info->SourceRect);
    return EndSoftwareFilter(info);
}

int FilterBrightClip(GRAPHFILTER_INFO* info, int compareType, float threshold, int fillFlag,
                     const float* fillColor, int premultiplied) {
    // Checked before the shader branch, so both paths refuse the same arguments; the fill colour
    // may be null only while fillFlag is 0.
    if ((compareType != 2 && compareType != 5) || (fillFlag != 0 && fillColor == nullptr)) return -1;
    const float t = std::clamp(threshold / 255.0f, 0.0f, 1.0f);
    if (ShadersUsable()) {
        PlatformFilterBrightClip(info, compareType, t, fillFlag, fillColor, premultiplied);
        return 0;
    }
    // Brought to the luminance scale: threshold 128 becomes 128 * 4096 = 524288.
    const int limit = SaturateToInt(t * 255.0f * 4096.0f);
    const std::uint32_t fill = fillFlag != 0 ? FilterColourToArgb8(fillColor, premultiplied) : 0;
    const bool above = compareType == 5;
    // Passes 0 where the other pixel filters here pass 1, and its lambda may leave a pixel
    // unwritten: a clipped pixel without a fill keeps what the output image already held.
    return RunPixelFilter(info, 0, [=](const std::uint8_t* s, std::uint8_t* d) {
        int b = 0, g = 0, r = 0;
        FilterReadColour(s, premultiplied, &b, &g, &r);
        const int y = FilterLuminance(r, g, b);
        // Type 5 clips what is brighter than the limit, type 2 what is darker. A pixel exactly at
        // the limit is kept by both.
        const bool clipped = above ? y > limit : y < limit;
        if (!clipped)
            std::memcpy(d, s, 4);
        else if (fillFlag != 0)
            FilterStoreArgb8(d, fill);
    });
}

int FilterBrightnessScale(GRAPHFILTER_INFO* info, int minimum, int maximum, int premultiplied) {
    // The two clamps leave room for a range of at least one step: equal limits of 100 become 100
    // and 101, so the division for k never meets 0. A minimum above the maximum is not swapped; k
    // turns negative and the lightness scale runs backwards.
    const int lo = std::clamp(minimum, 0, 254);
    int hi = std::clamp(maximum, 1, 255);
    if (lo == hi) hi = lo + 1;
    if (ShadersUsable()) {
        PlatformFilterBrightnessScale(info, lo, hi, premultiplied);
        return 0;
    }
    // 1044480 is 255 * 4096, so lightness lo maps to 0 and hi to about 255. With 50 and 150, k is
    // 10444 and lightness 100 becomes 127.
    const int k = 1044480 / (hi - lo);
    return RunPixelFilter(info, 1, [=](const std::uint8_t* s, std::uint8_t* d) {
        int b = 0, g = 0, r = 0;
        FilterReadColour(s, premultiplied, &b, &g, &r);
        const int mx = std::max({r, g, b}), mn = std::min({r, g, b});
        const int l = (mx + mn) >> 1;
        // A grey pixel skips the block below, which would divide by a range of 0. Its saturation
        // stays 0, so Saturate turns all three zeros into 128 and the result stays grey.
        int hr = 0, hg = 0, hb = 0, sat = 0;
        if (mx != mn) {
            const int range = mx - mn;
            // Saturation runs from 0 to 256, relative to the widest range possible at this
            // lightness. Red 200, green 100, blue 50 has lightness 125 and gives 150 * 256 / 250 =
            // 153.
            sat = (range << 8) / (l > 128 ? 512 - mx - mn : mx + mn);
            const int db = ((mx - b) << 8) / range, dg = ((mx - g) << 8) / range,
                      dr = ((mx - r) << 8) / range;
            // Rebuilds the pure hue: the largest channel is full, the smallest stays 0 and the
            // middle one takes the difference of the distances. The pixel 200, 100, 50 has db 256
            // and dg 170, giving 255, 86, 0.
            if (r == mx) {
                hr = 255;
                if (db > dg)
                    hg = db - dg;
                else
                    hb = dg - db;
            } else if (g == mx) {
                hg = 255;
                if (dr > db)
                    hb = dr - db;
                else
                    hr = db - dr;
            } else {
                hb = 255;
                if (dg > dr)
                    hr = dg - dr;
                else
                    hg = dr - dg;
            }
        }
        // Lightness outside the chosen range is held at the ends, since Lighten expects 0 to 255.
        const int lightness = std::clamp(((l - lo) * k) >> 12, 0, 255);
        FilterWriteColour(d, premultiplied, Lighten(Saturate(hb, sat), lightness),
                          Lighten(Saturate(hg, sat), lightness), Lighten(Saturate(hr, sat), lightness),
                          s[FilterAlpha]);
    });
}

int FilterHsb(GRAPHFILTER_INFO* info, int type, float hue, float saturation, float brightness,
              int premultiplied) {
    // Type 0 takes a shift of -180 to 180 degrees; other types are held to 0 to 360.
    const float f = type == 0 ? std::clamp(hue / 360.0f, -0.5f, 0.5f) : std::clamp(hue / 360.0f, 0.0f, 1.0f);
    const float sat = std::clamp(saturation / 100.0f, -1.0f, 1.0f);
    const float bright = brightness / 100.0f;
    if (ShadersUsable()) {
        PlatformFilterHsb(info, type, f * 6.0f, sat, bright, premultiplied);
        return 0;
    }
    // The hue circle is 1536 steps, 256 for each sixth: 120 degrees is 512.
    const int hueStep = SaturateToInt(f * 6.0f * 256.0f);
    // Raising is five times as strong as lowering: saturation 100 gives 1280, a factor of 6 once
    // 256 is added below, while -100 gives -256 and removes all colour.
    const int gain = sat > 0.0f ? SaturateToInt(sat * 5.0f * 256.0f) : SaturateToInt(sat * 256.0f);
    // Brightness beyond full white or black changes nothing more: held to one step either way.
    const int v = std::clamp(SaturateToInt(bright * 256.0f), -256, 256);
    // A full turn of 1536 wraps to 0, as the sector choice below expects less than 1536. Only type
    // 1 uses this value.
    const int fixedHue = hueStep >= 1536 ? hueStep - 1536 : hueStep;
    return RunPixelFilter(info, 1, [=](const std::uint8_t* s, std::uint8_t* d) {
        int c[3];
        FilterReadColour(s, premultiplied, &c[0], &c[1], &c[2]); // blue, green, red
        for (int& channel : c)
            channel = v > 0 ? channel + (((255 - channel) * v) >> 8) : (channel * (v + 256)) >> 8;
        // Brightness has already been applied here, so hue, saturation and lightness are all taken
        // from the brightened channels.
        const int b = c[0], g = c[1], r = c[2];
        const int mx = std::max({r, g, b}), mn = std::min({r, g, b});
        const int l = (mx + mn) >> 1;
        const int s8 = mx == mn ? 0 : ((mx - mn) << 8) / (l > 128 ? 512 - mx - mn : mx + mn);
        int h = fixedHue;
        // Type 1 gives every pixel the same hue; other types turn the pixel's own hue by the step.
        if (type != 1) {
            int own = 0;
            if (mx != mn) {
                const int range = mx - mn;
                const int db = ((mx - b) << 8) / range, dg = ((mx - g) << 8) / range,
                          dr = ((mx - r) << 8) / range;
                // Hue is measured from the dominant channel: red sits at 0, green at 512, blue at
                // 1024. The pixel 200, 50, 100 gives 170 - 256 = -86, which wraps to 1450.
                if (r == mx)
                    own = db - dg;
                else if (g == mx)
                    own = dr - db + 512;
                else
                    own = dg - dr + 1024;
                if (own < 0) own += 1536;
            }
            // Own hue is 0 to 1535 and the step -768 to 1536, so a single correction brings the
            // sum back into the circle.
            h = own + hueStep;
            if (h < 0)
                h += 1536;
            else if (h >= 1536)
                h -= 1536;
        }
        // Position inside the sixth. Hue 600 lies in the third with t 88, giving red 0, green 255,
        // blue 88.
        const int t = h & 255;
        int hr, hg, hb;
        if (h < 256)
            hr = 255, hg = t, hb = 0;
        else if (h < 512)
            hr = 255 - t, hg = 255, hb = 0;
        else if (h < 768)
            hr = 0, hg = 255, hb = t;
        else if (h < 1024)
            hr = 0, hg = 255 - t, hb = 255;
        else if (h < 1280)
            hr = t, hg = 0, hb = 255;
        else
            hr = 255, hg = 0, hb = 255 - t;
        // Capped because Saturate treats 256 as full colour: saturation 153 with gain 640 would
        // reach 535.
        const int sat2 = std::min(((gain + 256) * s8) >> 8, 256);
        FilterWriteColour(d, premultiplied, Lighten(Saturate(hb, sat2), l), Lighten(Saturate(hg, sat2), l),
                          Lighten(Saturate(hr, sat2), l), s[FilterAlpha]);
    });
}

int FilterInvert(GRAPHFILTER_INFO* info, int premultiplied) {
    if (ShadersUsable()) {
        PlatformFilterInvert(info, premultiplied);
        return 0;
    }
    return RunPixelFilter(info, 1, [=](const std::uint8_t* s, std::uint8_t* d) {
        const int a = s[FilterAlpha];
        // Premultiplied colour is divided by alpha, inverted and multiplied again; inverting the
        // stored byte would turn 64 at alpha 128 into 191, more than its alpha allows.
        for (int c = 0; c < 3; ++c)
            d[c] = premultiplied ? PremultiplyTable[255 - UnpremultiplyTable[s[c]][a]][a]
                                 : static_cast<std::uint8_t>(255 - s[c]);
        d[FilterAlpha] = static_cast<std::uint8_t>(a);
    });
}

int FilterLevel(GRAPHFILTER_INFO* info, float minimum, float maximum, float gamma, float outMinimum,
                float outMaximum, int premultiplied) {
    const float mn = std::clamp(minimum / 255.0f, 0.0f, 1.0f);
    const float mx = std::clamp(maximum / 255.0f, 0.0f, 1.0f);
    const float omn = std::clamp(outMinimum / 255.0f, 0.0f, 1.0f);
    const float omx = std::clamp(outMaximum / 255.0f, 0.0f, 1.0f);
    // Keeps 1 / gamma finite.
    gamma = std::max(gamma, 0.001f);
    // A minimum above its maximum collapses onto the maximum: 200 and 100 leave an empty range at
    // 100. An empty output range makes every result the same value.
    const float lo = std::min(mn, mx), olo = std::min(omn, omx);
    if (ShadersUsable()) {
        UpdateLevelGammaGraph(gamma);
        PlatformFilterLevel(info, lo, mx, gamma, olo, omx, premultiplied);
        return 0;
    }
    // The table is rebuilt only when gamma moves by more than 0.0001, so repeated runs reuse it.
    if (std::fabs(gamma - LevelGammaTableGamma) > 0.0001f) {
        for (int i = 0; i < 256; ++i) LevelGammaTable[i] = LevelCurve(i, gamma);
        LevelGammaTableGamma = gamma;
    }
    const int lo8 = SaturateToInt(lo * 255.0f);
    const int range = SaturateToInt(mx * 255.0f) - lo8;
    const int olo8 = SaturateToInt(olo * 255.0f);
    const int orange = SaturateToInt(omx * 255.0f) - olo8;
    // The curve of each input value, once. An empty input range is a step at lo8 (the
    // limit of a range shrinking to nothing) instead of a division by zero.
    std::uint8_t curve[256];
    for (int c = 0; c < 256; ++c) {
        // Maps the input range onto table positions: with 50 to 150, input 100 gives 128.
        // Positions outside 0 to 255 take the end entries on the next line.
        const int i = range > 0 ? (c - lo8) * 256 / range : (c > lo8 ? 256 : -1);
        const int g = i < 0 ? LevelGammaTable[0] : (i > 255 ? LevelGammaTable[255] : LevelGammaTable[i]);
        // Scales into the output range: g 128 with 50 to 150 gives (128 * 100 + 50 * 256) >> 8 =
        // 100.
        curve[c] = static_cast<std::uint8_t>((g * orange + olo8 * 256) >> 8);
    }
    return RunPixelFilter(info, 1, [&](const std::uint8_t* s, std::uint8_t* d) {
        int b = 0, g = 0, r = 0;
        FilterReadColour(s, premultiplied, &b, &g, &r);
        FilterWriteColour(d, premultiplied, curve[b], curve[g], curve[r], s[FilterAlpha]);
    });
}

int FilterTwoColor(GRAPHFILTER_INFO* info, float threshold, const float* lowColor, const float* highColor,
                   int premultiplied) {
    if (lowColor == nullptr || highColor == nullptr) return -1;
    if (ShadersUsable()) {
        PlatformFilterTwoColor(info, threshold, lowColor, highColor, premultiplied);
        return 0;
    }
    // The threshold is in levels of 0 to 255 and is not clamped; at 0 or below every pixel takes
    // the high colour.
    const int limit = SaturateToInt(threshold * 4096.0f);
    const std::uint32_t low = FilterColourToArgb8(lowColor, premultiplied);
    const std::uint32_t high = FilterColourToArgb8(highColor, premultiplied);
    return RunPixelFilter(info, 1, [=](const std::uint8_t* s, std::uint8_t* d) {
        int b = 0, g = 0, r = 0;
        FilterReadColour(s, premultiplied, &b, &g, &r);
        // A pixel exactly at the limit takes the high colour. Alpha comes from the chosen colour,
        // not from the source.
        FilterStoreArgb8(d, FilterLuminance(r, g, b) < limit ? low : high);
    });
}

int FilterGradientMap(GRAPHFILTER_INFO* info, int gradientGraph, int reverse, int premultiplied) {
    if (ShadersUsable()) {
        PlatformFilterGradientMap(info, gradientGraph, reverse, premultiplied);
        return 0;
    }
    int width = 0, height = 0;
    if (MeasureGraph(gradientGraph, &width, &height) < 0) return -1;
    BASEIMAGE gradient;
    if (ReadGraphRectImage(gradientGraph, &gradient, nullptr) < 0) return -1;
    // 256 entries sampled from the first row.
    std::uint32_t table[256];
    const std::uint8_t* row = FilterRow(gradient, 0);
    for (int k = 0; k < 256; ++k) {
        // Spreads the entries over the graph's width: at 1024 entry 128 reads column 512, at 64
        // four entries share a column. The minimum keeps the read inside the image should it be
        // narrower than the measured width.
        const int x = std::min((k * width) >> 8, gradient.Width - 1);
        const std::uint8_t* p = row + x * 4;
        std::uint8_t entry[4];
        FilterWriteColour(entry, premultiplied, p[FilterBlue], p[FilterGreen], p[FilterRed], p[FilterAlpha]);
        table[reverse ? 255 - k : k] = FilterLoadArgb8(entry);
    }
    // The table holds its own copies, so the image is no longer needed.
    FreeBaseImage(&gradient);
    return RunPixelFilter(info, 1, [&](const std::uint8_t* s, std::uint8_t* d) {
        int b = 0, g = 0, r = 0;
        FilterReadColour(s, premultiplied, &b, &g, &r);
        // Shifting the luminance by 12 gives the 0 to 255 index. The entry replaces the whole
        // pixel, alpha included.
        FilterStoreArgb8(d, table[FilterLuminance(r, g, b) >> 12]);
    });
}

int FilterReplacement(GRAPHFILTER_INFO* info, std::uint32_t target, std::uint32_t replacement,
                      int premultiplied) {
    if (ShadersUsable()) {
        PlatformFilterReplacement(info, target, replacement, premultiplied);
        return 0;
    }
    std::uint8_t with[4];
    FilterStoreArgb8(with, replacement);
    // The replacement arrives as straight colour and is premultiplied once here to suit the
    // output.
    if (premultiplied)
        FilterWriteColour(with, 1, with[FilterBlue], with[FilterGreen], with[FilterRed], with[FilterAlpha]);
    std::uint8_t want[4];
    FilterStoreArgb8(want, target);
    return RunPixelFilter(info, 1, [&](const std::uint8_t* s, std::uint8_t* d) {
        bool match;
        if (premultiplied) {
            int b = 0, g = 0, r = 0;
            // The target is straight colour too, so alpha is divided out before comparing. All
            // four channels must match exactly.
            FilterReadColour(s, 1, &b, &g, &r);
            match = b == want[FilterBlue] && g == want[FilterGreen] && r == want[FilterRed] &&
                    s[FilterAlpha] == want[FilterAlpha];
        } else {
            match = std::memcmp(s, want, 4) == 0;
        }
        // An unmatched pixel is copied from its stored bytes, so it picks up no rounding from the
        // conversion.
        std::memcpy(d, match ? with : s, 4);
    });
}

int FilterPremultipliedAlpha(GRAPHFILTER_INFO* info) {
    if (ShadersUsable()) {
        PlatformFilterPremultipliedAlpha(info);
        return 0;
    }
    return RunPixelFilter(info, 1, [](const std::uint8_t* s, std::uint8_t* d) {
        const int a = s[FilterAlpha];
        // 200 at alpha 128 becomes 100.
        for (int c = 0; c < 3; ++c) d[c] = static_cast<std::uint8_t>((s[c] * a) >> 8);
        d[FilterAlpha] = static_cast<std::uint8_t>(a);
    });
}

int FilterInterpolatedAlpha(GRAPHFILTER_INFO* info) {
    if (ShadersUsable()) {
        PlatformFilterInterpolatedAlpha(info);
        return 0;
    }
    return RunPixelFilter(info, 1, [](const std::uint8_t* s, std::uint8_t* d) {
        const int a = s[FilterAlpha];
        // Alpha 0 gives black instead of a division by zero, and colour above its alpha is held at
        // 255. 100 at alpha 128 becomes 199.
        for (int c = 0; c < 3; ++c)
            d[c] = static_cast<std::uint8_t>(a == 0 ? 0 : std::min(255, s[c] * 255 / a));
        d[FilterAlpha] = static_cast<std::uint8_t>(a);
    });
}

// Bicubic and Lanczos3 exist only as shader passes.
int FilterBicubic(GRAPHFILTER_INFO* info, int outWidth, int outHeight) {
    // Without usable shaders nothing is written and the result is still 0, so the return value
    // does not show whether a pass ran.
    if (ShadersUsable()) PlatformFilterBicubic(info, outWidth, outHeight);
    return 0;
}

int FilterLanczos3(GRAPHFILTER_INFO* info, int outWidth, int outHeight) {
    if (ShadersUsable()) PlatformFilterLanczos3(info, outWidth, outHeight);
    return 0;
}

} // namespace VaVor
