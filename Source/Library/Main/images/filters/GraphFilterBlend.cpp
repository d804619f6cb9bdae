// The blend form in software: each pixel of the source rectangle combined with the
// pixel at the same place of the blend graph under a GraphBlendKind, weighted by
// the blend ratio, and the RGBA channel mix.
#include "VaBase.h"
#include "images/filters/GraphFilter.h"
#include "images/filters/GraphFilterPlatform.h"
#include "images/filters/GraphFilterSoft.h"

#include <algorithm>

namespace VaVor {

namespace {

// The blend value t of a colour kind (0, 2 to 13) for a source channel s and blend channel b.
int BlendValue(int kind, int s, int b) {
    switch (kind) {
    case GraphBlendNormal:
        return b;
    case GraphBlendMultiple:
        return (b * s) >> 8;
    case GraphBlendDifference:
        return s - b > 0 ? s - b : 0;
    case GraphBlendAdd:
        return std::min(s + b, 255);
    case GraphBlendScreen:
        return 255 - (((255 - b) * (255 - s)) >> 8);
    case GraphBlendOverlay:
        if (s < 128) return (2 * b * s) >> 8;
        return std::min(255, ((2 * ((256 - b) * s + 256 * b)) >> 8) - 255);
    case GraphBlendDodge:
        return b == 255 ? 255 : std::min(255, (s * 256) / (255 - b));
    case GraphBlendBurn:
        return std::max(0, 255 + ((s - 255) * 256) / (b + 1));
    case GraphBlendDarken:
        return std::min(s, b);
    case GraphBlendLighten:
        return std::max(s, b);
    case GraphBlendSoftLight: {
        const float bf = static_cast<float>(b) / 255.0f;
        const float e = b < 128 ? 2.0f * (1.0f - bf) : 0.5f / bf;
        return FilterClampByte(SaturateToInt(255.0f * PowF(static_cast<float>(s) / 255.0f, e)));
    }
    case GraphBlendHardLight:
        if (b < 128) return (2 * s * b) >> 8;
        return std::min(255, ((2 * ((256 - b) * s + 256 * b)) >> 8) - 255);
    case GraphBlendExclusion:
        return std::min(255, (2 * ((128 - b) * s + 128 * b)) >> 8);
    default:
        return s;
    }
}

// One pixel of a kind on straight values: s and b hold blue, green, red, alpha; out the same.
void BlendPixel(int kind, int r, const int* s, const int* b, int* out) {
    const int sa = s[3], ba = b[3];
    switch (kind) {
    case GraphBlendNormal_AlphaCh: {
        const int a = (ba * r) >> 8;
        const unsigned d = static_cast<unsigned>(sa * (256 - a) + a * 256);
        out[3] = static_cast<int>(d >> 8);
        for (int c = 0; c < 3; ++c)
            // Nothing over nothing: transparent black instead of a division by zero.
            out[c] =
                d == 0 ? 0
                       : static_cast<int>(static_cast<unsigned>(s[c] * sa * (256 - a) + b[c] * a * 256) / d);
        return;
    }
    case GraphBlendAdd_AlphaCh: {
        const int a = (ba * r) >> 8;
        const int total = (sa * (256 - a) + a * 256) >> 8;
        out[3] = total;
        for (int c = 0; c < 3; ++c) out[c] = total == 0 ? 0 : std::min(255, (s[c] * sa + b[c] * a) / total);
        return;
    }
    case GraphBlendMultiple_AOnly:
        for (int c = 0; c < 3; ++c) out[c] = s[c];
        out[3] = (sa * 65536 + (((ba * sa) >> 8) - sa) * r * 255) >> 16;
        return;
    default: {
        const int m = ba * r;
        for (int c = 0; c < 3; ++c) out[c] = (s[c] * 65536 + (BlendValue(kind, s[c], b[c]) - s[c]) * m) >> 16;
        out[3] = sa;
        return;
    }
    }
}

} // namespace

int BlendGraphImages(GRAPHFILTER_INFO* info, int premultiplied) {
    if (GraphSys.ShadersUsable == 1) {
        PlatformFilterBlend(info, premultiplied);
        return 0;
    }
    const int kind = info->Kind >= GraphBlendPmaOffset ? info->Kind - GraphBlendPmaOffset : info->Kind;
    if (kind == GraphBlendRgbaMix) return -1;
    const int r = SaturateToInt(info->BlendRatio * 256.0f);
    if (BeginSoftwareFilter(info, 1, -1, -1, nullptr) < 0) return -1;
    for (int y = 0; y < info->WorkHeight; ++y) {
        const std::uint8_t* sp = FilterRow(info->SourceImage, y);
        const std::uint8_t* bp = FilterRow(info->BlendImage, y);
        std::uint8_t* dp = FilterRow(info->OutputImage, y);
        for (int x = 0; x < info->WorkWidth; ++x, sp += 4, bp += 4, dp += 4) {
            int s[4], b[4], out[4];
            s[3] = sp[FilterAlpha];
            b[3] = bp[FilterAlpha];
            FilterReadColour(sp, premultiplied, &s[0], &s[1], &s[2]);
            FilterReadColour(bp, premultiplied, &b[0], &b[1], &b[2]);
            BlendPixel(kind, r, s, b, out);
            FilterWriteColour(dp, premultiplied, out[0], out[1], out[2], out[3]);
        }
    }
    return EndSoftwareFilter(info);
}

int BlendRgbaMix(GRAPHFILTER_INFO* info, int redSelector, int greenSelector, int blueSelector,
                 int alphaSelector, int premultiplied) {
    if (GraphSys.ShadersUsable == 1) {
        PlatformFilterRgbaMix(info, redSelector, greenSelector, blueSelector, alphaSelector, premultiplied);
        return 0;
    }
    // Selector -> byte of the pair (source pixel, blend pixel) read as eight bytes; a selector
    // outside 0 to 7 names no channel and gives 0.
    static constexpr int Offsets[8] = {FilterRed,     FilterGreen,     FilterBlue,     FilterAlpha,
                                       4 + FilterRed, 4 + FilterGreen, 4 + FilterBlue, 4 + FilterAlpha};
    const int selectors[4] = {blueSelector, greenSelector, redSelector, alphaSelector}; // output byte order
    if (BeginSoftwareFilter(info, 1, -1, -1, nullptr) < 0) return -1;
    for (int y = 0; y < info->WorkHeight; ++y) {
        const std::uint8_t* sp = FilterRow(info->SourceImage, y);
        const std::uint8_t* bp = FilterRow(info->BlendImage, y);
        std::uint8_t* dp = FilterRow(info->OutputImage, y);
        for (int x = 0; x < info->WorkWidth; ++x, sp += 4, bp += 4, dp += 4) {
            std::uint8_t pair[8];
            for (int c = 0; c < 4; ++c) pair[c] = sp[c], pair[4 + c] = bp[c];
            for (int c = 0; c < 4; ++c) {
                const int selector = selectors[c];
                dp[c] = selector >= 0 && selector < 8 ? pair[Offsets[selector]] : 0;
            }
        }
    }
    return EndSoftwareFilter(info);
}

} // namespace VaVor
