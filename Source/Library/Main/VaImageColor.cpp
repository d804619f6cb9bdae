// Colour codes: encoding a colour into a pixel value of a format, decoding
// pixel values, reading single pixels of software images, half floats, and the
// byte size and highest palette index of an image.
#include "VaImage.h"

#include "VaBase.h"
#include "VaImagePixel.h"

#include <climits>
#include <cmath>
#include <cstring>

namespace VaVor {

using namespace PixelIo;

namespace {

// One 0-255 component placed in a channel of the given width and shift.
std::uint32_t EncodeChannel(int component, int width, int shift) {
    // The mask makes components wrap rather than saturate: 256 is stored as 0 and -1 as 255.
    const std::uint32_t c = static_cast<std::uint32_t>(component) & 0xFFu;
    if (width <= 0) return 0;
    // Narrow channels drop low bits, so 200 in 5 bits becomes 200 >> 3 = 25. Wider channels are
    // filled with zeros from below, so 255 in 10 bits becomes 1020, not 1023.
    const std::uint32_t v = width <= 8 ? c >> (8 - width) : c << (width - 8);
    return v << shift;
}

// A channel value scaled to 0-255 (truncating); a missing channel gives 0.
int ScaleChannelTo255(std::uint32_t value, std::uint32_t mask, int shift, int width) {
    const std::uint32_t maximum = LowBits(width);
    // A zero maximum would be the divisor below, so an absent channel has to leave here.
    if (maximum == 0) return 0;
    // Held in 64 bits because a wide channel value times 255 can exceed 32 bits. For a 5-bit
    // channel, 16 gives 16 * 255 / 31 = 131.
    const std::uint64_t v = (value & mask) >> shift;
    return static_cast<int>(v * 255u / maximum);
}

// A float times 255, truncated; values outside the int range are held at its ends.
int TruncateTimes255(float value) {
    // Nothing is held to 0-255 here: 2.0 gives 510 and a negative input stays negative.
    return SaturateToInt(static_cast<double>(value) * 255.0);
}

// Places a channel value of the given width at the top of a field that ends at bit `top` - 1.
std::uint32_t PlaceAtTop(std::uint32_t v, int top, int width) {
    const int shift = top - width;
    // An absent alpha channel (width 0, top 32) would need a shift by 32, which is undefined for a
    // 32-bit value.
    if (shift >= 32) return 0;
    return shift >= 0 ? v << shift : v >> -shift;
}

std::uint32_t FloatBits(float f) {
    // The bytes are copied because reading a float through an integer pointer breaks the
    // language's aliasing rules.
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

float BitsToFloat(std::uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

} // namespace

// The format picks one of three results: bytes packed with red lowest for 8-bit channel formats,
// shifted fields for mask formats, or a palette index for one-byte pixels. The index is no colour
// value, so callers with palette formats must look it up again.
std::uint32_t EncodeColorForFormat(const COLORFORMAT* format, int red, int green, int blue, int alpha) {
    const COLORFORMAT& f = *format;
    if (f.ChannelCount != 0 && f.ChannelBits == 8) {
        const std::uint32_t r = static_cast<std::uint32_t>(red) & 0xFF,
                            g = static_cast<std::uint32_t>(green) & 0xFF,
                            b = static_cast<std::uint32_t>(blue) & 0xFF,
                            a = static_cast<std::uint32_t>(alpha) & 0xFF;
        switch (f.ChannelCount) {
        case 1:
            return r;
        case 2:
            return r | g << 8;
        case 3:
            return r | g << 8 | b << 16;
        default:
            return r | g << 8 | b << 16 | a << 24;
        }
    }
    // The fields do not overlap, so adding them is the same as or-ing them. In R5G6B5, pure red
    // 255 becomes 31 << 11 = 0xF800. The unused bits are added last and come out set.
    if (f.BytesPerPixel > 1) {
        std::uint32_t value = EncodeChannel(red, f.RedWidth, f.RedShift) +
                              EncodeChannel(green, f.GreenWidth, f.GreenShift) +
                              EncodeChannel(blue, f.BlueWidth, f.BlueShift);
        if (f.AlphaWidth != 0) value += EncodeChannel(alpha, f.AlphaWidth, f.AlphaShift);
        return value + f.UnusedMask;
    }
    // One byte per pixel: the nearest palette entry; ties keep the lowest index.
    long long best = 16777215;
    std::uint32_t bestIndex = 0;
    for (std::uint32_t i = 0; i < 256; ++i) {
        const PALETTEENTRY& e = f.Palette[i];
        // The components are not masked on this path, so the differences are taken in 64 bits to
        // leave room for their squares.
        const long long db = static_cast<long long>(e.Blue) - blue,
                        dg = static_cast<long long>(e.Green) - green,
                        dr = static_cast<long long>(e.Red) - red;
        const long long distance = db * db + dg * dg + dr * dr;
        if (distance < best) {
            best = distance;
            bestIndex = i;
        }
    }
    return bestIndex;
}

int DecodePixelToRgba255(const COLORFORMAT* format, std::uint32_t value, int* red, int* green, int* blue,
                         int* alpha) {
    const COLORFORMAT& f = *format;
    // Channels of 8 bits already span 0-255 and need no scaling; alpha is looked at separately
    // because its width may differ, as with a 1-bit alpha.
    if (f.RedWidth == 8 && f.GreenWidth == 8 && f.BlueWidth == 8) {
        if (red) *red = static_cast<int>((value & f.RedMask) >> f.RedShift);
        if (green) *green = static_cast<int>((value & f.GreenMask) >> f.GreenShift);
        if (blue) *blue = static_cast<int>((value & f.BlueMask) >> f.BlueShift);
        // With 8-bit colours and no alpha channel, the caller's alpha variable keeps its old
        // value, while the scaled path below stores 0. Callers should set it beforehand.
        if (alpha && f.AlphaWidth != 0) {
            *alpha = f.AlphaWidth == 8 ? static_cast<int>((value & f.AlphaMask) >> f.AlphaShift)
                                       : ScaleChannelTo255(value, f.AlphaMask, f.AlphaShift, f.AlphaWidth);
        }
        return 0;
    }
    if (red) *red = ScaleChannelTo255(value, f.RedMask, f.RedShift, f.RedWidth);
    if (green) *green = ScaleChannelTo255(value, f.GreenMask, f.GreenShift, f.GreenWidth);
    if (blue) *blue = ScaleChannelTo255(value, f.BlueMask, f.BlueShift, f.BlueWidth);
    if (alpha) *alpha = ScaleChannelTo255(value, f.AlphaMask, f.AlphaShift, f.AlphaWidth);
    return 0;
}

int ReadBaseImagePixelRgba255(BASEIMAGE* image, unsigned int x, unsigned int y, int* red, int* green,
                              int* blue, int* alpha) {
    // The image parameter is not const because of this call. Size, pixels and format are read
    // after it, as it leaves them.
    if (image->ColorFormat.Kind != ColorKindPlain && ExpandCompressedBaseImage(image, 1) != 0) return -1;
    if (x >= static_cast<unsigned int>(image->Width) || y >= static_cast<unsigned int>(image->Height) ||
        image->Pixels == nullptr)
        return -1;
    const COLORFORMAT& f = image->ColorFormat;
    const std::uint8_t* p = static_cast<const std::uint8_t*>(image->Pixels) +
                            static_cast<std::size_t>(y) * static_cast<std::size_t>(image->Pitch) +
                            static_cast<std::size_t>(x) * f.BytesPerPixel;
    int* outs[4] = {red, green, blue, alpha};
    // Outputs beyond the channel count are not written: a two-channel format sets red and green
    // and leaves blue and alpha as the caller had them.
    if (f.ChannelCount != 0) {
        const int count = f.ChannelCount < 4 ? f.ChannelCount : 4;
        if (f.FloatFlag) {
            if (f.ChannelBits != 16 && f.ChannelBits != 32) return -1;
            for (int c = 0; c < count; ++c) {
                if (outs[c] == nullptr) continue;
                const float v = f.ChannelBits == 16
                                    ? ConvertHalfToFloat(static_cast<std::uint16_t>(Load16(p + 2 * c)))
                                    : BitsToFloat(Load32(p + 4 * c));
                *outs[c] = TruncateTimes255(v);
            }
            return 0;
        }
        // Integer channels: 8-bit as they are, 16-bit by their high byte.
        if (f.ChannelBits != 8 && f.ChannelBits != 16) return -1;
        for (int c = 0; c < count; ++c) {
            if (outs[c] == nullptr) continue;
            *outs[c] = f.ChannelBits == 8 ? p[c] : static_cast<int>(Load16(p + 2 * c) >> 8);
        }
        return 0;
    }
    // The pixel is an index here, so this has to come before the mask decoding, which would treat
    // the index as colour bits.
    if (f.ColorBitDepth == 8) {
        const PALETTEENTRY& e = f.Palette[p[0]];
        if (red) *red = e.Red;
        if (green) *green = e.Green;
        if (blue) *blue = e.Blue;
        if (alpha) *alpha = e.Alpha;
        return 0;
    }
    if (f.BytesPerPixel < 2 || f.BytesPerPixel > 4) return -1;
    return DecodePixelToRgba255(&f, LoadBytes(p, f.BytesPerPixel), red, green, blue, alpha);
}

// Unlike ReadBaseImagePixelRgba255, this does not expand compressed images, returns 0 for one-byte
// pixels and aligns channels to the top of their byte instead of scaling them. White in R5G6B5,
// 0xFFFF, reads as 0x00F8FCF8. A result of 0 can be either a failure or a black pixel without
// alpha.
std::uint32_t ReadBaseImagePixelArgb(const BASEIMAGE* image, int x, int y) {
    if (image->Pixels == nullptr) return 0;
    // Positions outside the image read nothing.
    if (x < 0 || y < 0 || x >= image->Width || y >= image->Height) return 0;
    const COLORFORMAT& f = image->ColorFormat;
    if (f.BytesPerPixel < 2 || f.BytesPerPixel > 4) return 0;
    const std::uint8_t* p = static_cast<const std::uint8_t*>(image->Pixels) +
                            static_cast<std::ptrdiff_t>(y) * image->Pitch +
                            static_cast<std::ptrdiff_t>(x) * f.BytesPerPixel;
    const std::uint32_t v = LoadBytes(p, f.BytesPerPixel);
    std::uint32_t code = PlaceAtTop((v & f.BlueMask) >> f.BlueShift, 8, f.BlueWidth) |
                         PlaceAtTop((v & f.GreenMask) >> f.GreenShift, 16, f.GreenWidth) |
                         PlaceAtTop((v & f.RedMask) >> f.RedShift, 24, f.RedWidth);
    if (f.AlphaWidth != 0) code |= PlaceAtTop((v & f.AlphaMask) >> f.AlphaShift, 32, f.AlphaWidth);
    return code;
}

// Each component keeps its low 8 bits, so an oversized one cannot spill into its neighbour: a red
// of 256 is shifted to bit 24 and masked away. Components 0x12, 0x34, 0x56 with alpha 0xFF give
// 0xFF123456.
std::uint32_t PackArgbColor(int red, int green, int blue, int alpha) {
    return static_cast<std::uint32_t>(alpha) << 24 | ((static_cast<std::uint32_t>(red) << 16) & 0xFFFFFFu) |
           ((static_cast<std::uint32_t>(green) << 8) & 0xFFFFu) | (static_cast<std::uint32_t>(blue) & 0xFFu);
}

// The buffer must hold four floats; it is returned so that the call can stand inside a larger
// expression.
float* StoreFourFloats(float* out, float a, float b, float c, float d) {
    out[0] = a;
    out[1] = b;
    out[2] = c;
    out[3] = d;
    return out;
}

// The conversion is exact, since a float has room for each half value. The exponent bias goes from
// 15 to 127, hence the 112, and the mantissa moves up by 13 bits: 0x3C00 has exponent 15, becomes
// 127, and gives 1.0.
float ConvertHalfToFloat(std::uint16_t half) {
    const std::uint32_t sign = static_cast<std::uint32_t>(half & 0x8000u) << 16;
    const std::uint32_t exponent = (half >> 10) & 0x1Fu;
    std::uint32_t mantissa = half & 0x3FFu;
    if (exponent == 0x1F) return BitsToFloat(sign | 0x7F800000u | mantissa << 13); // infinity, NaN
    if (exponent == 0) {
        if (mantissa == 0) return BitsToFloat(sign); // signed zero
        // Subnormal: normalise the mantissa.
        int e = 113;
        while ((mantissa & 0x400u) == 0) {
            mantissa <<= 1;
            --e;
        }
        // The leading 1 is implicit in a normal float, so it must not be stored.
        mantissa &= 0x3FFu;
        return BitsToFloat(sign | static_cast<std::uint32_t>(e) << 23 | mantissa << 13);
    }
    return BitsToFloat(sign | (exponent + 112) << 23 | mantissa << 13);
}

std::uint16_t ConvertFloatToHalf(float value) {
    const std::uint32_t bits = FloatBits(value);
    if (bits == 0) return 0;
    const std::uint32_t sign = (bits >> 16) & 0x8000u;
    const int biased = static_cast<int>((bits >> 23) & 0xFF);
    const std::uint32_t mantissa = bits & 0x7FFFFFu;
    if (biased == 255) {
        // Infinity stays infinity; a NaN stays a NaN (quiet, never turned into infinity).
        if (mantissa == 0) return static_cast<std::uint16_t>(sign | 0x7C00u);
        return static_cast<std::uint16_t>(sign | 0x7E00u | mantissa >> 13);
    }
    // This is the exponent in the half's bias: 1.0 has 127 and becomes 15. Results of 1 to 30 are
    // normal halves.
    const int e = biased - 112;
    if (e <= 0) {
        // Below the smallest normal half (2^-14): the subnormal m x 2^-24, truncated as the normal
        // values are, so that the half-to-float side reads it back; below 2^-24 only the sign stays.
        const int shift = 14 - e;
        if (biased == 0 || shift > 24) return static_cast<std::uint16_t>(sign);
        return static_cast<std::uint16_t>(sign | (mantissa | 0x800000u) >> shift);
    }
    // Beyond the largest half (65,504 and a bit): infinity rather than a NaN pattern.
    if (e >= 31) return static_cast<std::uint16_t>(sign | 0x7C00u);
    // Truncated, not rounded: 65535.0 becomes 0x7BFF, which is 65504, while 65536.0 has e = 31 and
    // has already become infinity.
    return static_cast<std::uint16_t>(sign | static_cast<std::uint32_t>(e) << 10 | mantissa >> 13);
}

// The result is -1 for a kind that is neither plain nor in the block-compressed range, and for a
// total that does not fit an int.
int ComputeBaseImageByteSize(const BASEIMAGE* image) {
    const COLORFORMAT& f = image->ColorFormat;
    const long long faces = image->ImageCount != 0 ? 6 : 1;
    const long long width = image->Width < 0 ? 0 : image->Width,
                    height = image->Height < 0 ? 0 : image->Height;
    const int levels = image->MipCount;
    long long size = 0;
    if (f.Kind == ColorKindPlain) {
        // The top level counts whole rows of Pitch bytes, padding included; only the lower levels
        // are sized from their width.
        size = static_cast<long long>(image->Pitch) * height;
        // Lower levels are stored tightly, each at least one pixel.
        long long w = width, h = height;
        for (int level = 1; level < levels; ++level) {
            w = w > 1 ? w / 2 : 1;
            h = h > 1 ? h / 2 : 1;
            size += w * h * f.BytesPerPixel;
            // Checked at each level so that the sum stays small however large MipCount is.
            if (size > INT_MAX) return -1;
        }
    } else if (f.Kind >= ColorKindDxt1 && f.Kind <= ColorKindBc7Srgb) {
        // Blocks of 4 x 4 pixels; a partial block at the right or bottom edge is a whole block.
        const long long blockBytes = f.Kind == ColorKindDxt1 ? 8 : 16;
        if (levels < 2) {
            // A 5 x 5 image needs 2 x 2 blocks, which is 64 bytes at 16 bytes a block.
            size = (height + 3) / 4 * ((width + 3) / 4) * blockBytes;
        } else {
            // The size is rounded up to whole blocks before it is halved, which can enlarge lower
            // levels: a width of 17 counts as 20, 10, 5 and so takes 5, 3, 2 blocks.
            long long w = (width + 3) / 4 * 4, h = (height + 3) / 4 * 4;
            for (int level = 0; level < levels; ++level) {
                size += (h + 3) / 4 * ((w + 3) / 4) * blockBytes;
                if (size > INT_MAX) return -1;
                w = w > 1 ? w / 2 : 1;
                h = h > 1 ? h / 2 : 1;
            }
        }
    } else {
        return -1;
    }
    // Checked before the faces multiply, so that absurd sizes cannot overflow it.
    if (size < 0 || size > INT_MAX) return -1;
    size *= faces;
    return size > INT_MAX ? -1 : static_cast<int>(size);
}

int FindMaxUsedPaletteIndex(const BASEIMAGE* image) {
    if (image->ColorFormat.Kind != ColorKindPlain || image->ColorFormat.BytesPerPixel != 1 ||
        image->Pixels == nullptr)
        return -1;
    // An image with no rows or columns returns 0, the same as one that uses index 0 alone.
    int highest = 0;
    const std::uint8_t* row = static_cast<const std::uint8_t*>(image->Pixels);
    for (int y = 0; y < image->Height; ++y, row += image->Pitch) {
        for (int x = 0; x < image->Width; ++x) {
            if (row[x] > highest) {
                highest = row[x];
                // No byte can exceed 255, so the remaining pixels cannot change the result.
                if (highest == 255) return 255;
            }
        }
    }
    return highest;
}

void RecomputeUnusedBitsMask(COLORFORMAT* format) {
    COLORFORMAT& f = *format;
    // Depth, widths and masks must be set before this call. When the widths fill the depth nothing
    // is left over. X8R8G8B8 uses 24 of 32 bits and gets 0xFF000000, which EncodeColorForFormat
    // then adds to its pixels.
    if (f.RedWidth + f.GreenWidth + f.BlueWidth + f.AlphaWidth == f.ColorBitDepth) {
        f.UnusedMask = 0;
        return;
    }
    f.UnusedMask = LowBits(f.ColorBitDepth) & ~(f.RedMask | f.GreenMask | f.BlueMask | f.AlphaMask);
}

} // namespace VaVor
