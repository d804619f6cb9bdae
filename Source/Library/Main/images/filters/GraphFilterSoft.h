// What the software filters share: row access to the ARGB8 images of a run, the
// luminance, the clamping of channels to bytes, and the
// premultiply and unpremultiply look-ups.
#pragma once

#include "images/filters/GraphFilter.h"

#include <cstdint>

namespace VaVor {

// Byte offsets of the channels in an ARGB8 pixel.
constexpr int FilterBlue = 0;
constexpr int FilterGreen = 1;
constexpr int FilterRed = 2;
constexpr int FilterAlpha = 3;

inline std::uint8_t* FilterRow(const BASEIMAGE& image, int y) {
    return static_cast<std::uint8_t*>(image.Pixels) + static_cast<std::ptrdiff_t>(y) * image.Pitch;
}

// The luminance of 0..255 channels on a scale of 4096 (the weights add up to 4094).
inline int FilterLuminance(int red, int green, int blue) {
    return 1224 * red + 2404 * green + 466 * blue;
}

inline int FilterClampByte(int value) {
    return value < 0 ? 0 : (value > 255 ? 255 : value);
}

// The blue, green and red of a pixel, unpremultiplied with its alpha when asked.
inline void FilterReadColour(const std::uint8_t* pixel, int premultiplied, int* blue, int* green, int* red) {
    if (premultiplied) {
        const int a = pixel[FilterAlpha];
        *blue = UnpremultiplyTable[pixel[FilterBlue]][a];
        *green = UnpremultiplyTable[pixel[FilterGreen]][a];
        *red = UnpremultiplyTable[pixel[FilterRed]][a];
    } else {
        *blue = pixel[FilterBlue];
        *green = pixel[FilterGreen];
        *red = pixel[FilterRed];
    }
}

// Writes blue, green and red (premultiplied with the alpha when asked) and the alpha.
inline void FilterWriteColour(std::uint8_t* pixel, int premultiplied, int blue, int green, int red,
                              int alpha) {
    if (premultiplied) {
        blue = PremultiplyTable[blue][alpha];
        green = PremultiplyTable[green][alpha];
        red = PremultiplyTable[red][alpha];
    }
    pixel[FilterBlue] = static_cast<std::uint8_t>(blue);
    pixel[FilterGreen] = static_cast<std::uint8_t>(green);
    pixel[FilterRed] = static_cast<std::uint8_t>(red);
    pixel[FilterAlpha] = static_cast<std::uint8_t>(alpha);
}

// A four-float colour (red, green, blue, alpha in 0..1) as an ARGB8 value, each channel
// times 255 truncated and clamped to 0..255; premultiplied with its own alpha when asked.
std::uint32_t FilterColourToArgb8(const float* colour, int premultiplied);

// An ARGB8 value's bytes into a pixel.
inline void FilterStoreArgb8(std::uint8_t* pixel, std::uint32_t value) {
    pixel[FilterBlue] = static_cast<std::uint8_t>(value);
    pixel[FilterGreen] = static_cast<std::uint8_t>(value >> 8);
    pixel[FilterRed] = static_cast<std::uint8_t>(value >> 16);
    pixel[FilterAlpha] = static_cast<std::uint8_t>(value >> 24);
}
inline std::uint32_t FilterLoadArgb8(const std::uint8_t* pixel) {
    return static_cast<std::uint32_t>(pixel[FilterBlue]) |
           static_cast<std::uint32_t>(pixel[FilterGreen]) << 8 |
           static_cast<std::uint32_t>(pixel[FilterRed]) << 16 |
           static_cast<std::uint32_t>(pixel[FilterAlpha]) << 24;
}

// Clears the rectangle of the source graph that an in-place DownScale reads, to
// transparent black, before the result is written over it.
int ClearDownScaleSource(int graph, const RECT* rect);

// The pixel loop of the per-pixel filters: BeginSoftwareFilter (a new output image, or the
// destination's pixels), pixel(source, output) for every pixel of the rectangle, and
// EndSoftwareFilter; -1 with nothing written when the images cannot be had.
template <class PixelFn> int RunPixelFilter(GRAPHFILTER_INFO* info, int newOutput, PixelFn pixel) {
    if (BeginSoftwareFilter(info, newOutput, -1, -1, nullptr) < 0) return -1;
    for (int y = 0; y < info->WorkHeight; ++y) {
        const std::uint8_t* s = FilterRow(info->SourceImage, y);
        std::uint8_t* d = FilterRow(info->OutputImage, y);
        for (int x = 0; x < info->WorkWidth; ++x, s += 4, d += 4) pixel(s, d);
    }
    return EndSoftwareFilter(info);
}

} // namespace VaVor
