// The pixel-format converter: copies a rectangle of pixels from one format into
// another, with a colour key that becomes transparency, a separate alpha image,
// alpha taken from the red channel, and palette matching.
#include "VaImage.h"

#include "VaImagePixel.h"
#include "VaBase.h"

#include <cmath>
#include <cstring>

namespace VaVor {

using namespace PixelIo;

namespace {

// ---- Format tests (a format is known by its depth and masks) ----

bool HasMasks(const COLORFORMAT& f, int depth, std::uint32_t r, std::uint32_t g, std::uint32_t b,
              std::uint32_t a) {
    // The ChannelCount test keeps channel formats out even if their depth and masks agree.
    // UnusedMask is not compared, so code that relies on its value has to test it separately.
    return f.ChannelCount == 0 && f.ColorBitDepth == depth && f.RedMask == r && f.GreenMask == g &&
           f.BlueMask == b && f.AlphaMask == a;
}
bool IsR5G6B5(const COLORFORMAT& f) {
    return HasMasks(f, 16, 0xF800, 0x07E0, 0x001F, 0);
}
bool IsX1R5G5B5(const COLORFORMAT& f) {
    return HasMasks(f, 16, 0x7C00, 0x03E0, 0x001F, 0);
}
bool IsA1R5G5B5(const COLORFORMAT& f) {
    return HasMasks(f, 16, 0x7C00, 0x03E0, 0x001F, 0x8000);
}
bool IsR5G5B5X1(const COLORFORMAT& f) {
    return HasMasks(f, 16, 0xF800, 0x07C0, 0x003E, 0);
}
bool IsR5G5B5A1(const COLORFORMAT& f) {
    return HasMasks(f, 16, 0xF800, 0x07C0, 0x003E, 0x0001);
}
bool IsR8G8B8(const COLORFORMAT& f) {
    return HasMasks(f, 24, 0xFF0000, 0xFF00, 0xFF, 0);
}
bool IsB8G8R8(const COLORFORMAT& f) {
    return HasMasks(f, 24, 0xFF, 0xFF00, 0xFF0000, 0);
}
bool IsX8R8G8B8(const COLORFORMAT& f) {
    return HasMasks(f, 32, 0xFF0000, 0xFF00, 0xFF, 0);
}
bool IsA8R8G8B8(const COLORFORMAT& f) {
    return HasMasks(f, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000);
}
bool IsA8B8G8R8(const COLORFORMAT& f) {
    return HasMasks(f, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000);
}
// A 32-bit mask format whose colour masks are those of A8R8G8B8 or A8B8G8R8 (any alpha).
bool IsByteOrder32(const COLORFORMAT& f) {
    return f.ChannelCount == 0 && f.ColorBitDepth == 32 && f.GreenMask == 0xFF00 &&
           ((f.RedMask == 0xFF0000 && f.BlueMask == 0xFF) || (f.RedMask == 0xFF && f.BlueMask == 0xFF0000));
}

// Float channels or 16-bit integer channels.
bool IsWideFormat(const COLORFORMAT& f) {
    // Integer channels of 32 bits do not count as wide by themselves, though ReadWide can read
    // them when the other format is wide.
    return f.ChannelCount != 0 && (f.FloatFlag != 0 || f.ChannelBits == 16);
}
bool IsByteChannelFormat(const COLORFORMAT& f) {
    return f.ChannelCount != 0 && f.FloatFlag == 0 && f.ChannelBits == 8;
}

// Bytes of one source pixel as the general rule reads it.
int SourceReadBytes(const COLORFORMAT& f) {
    switch (f.ColorBitDepth) {
    case 8:
        return 1;
    case 24:
        return 3;
    case 32:
        return 4;
    default:
        // Depths such as 15 are read as two bytes, but a one-byte pixel is read as one byte, so
        // the read stays within the pixel.
        return f.BytesPerPixel < 2 ? f.BytesPerPixel : 2; // read as 16 bits
    }
}

// A pixel value as the general rule reads it: palette entries for depth 8.
std::uint32_t ReadPixelValue(const COLORFORMAT& f, const std::uint8_t* p) {
    if (f.ColorBitDepth == 8) return PaletteValue(f, p[0]);
    return LoadBytes(p, SourceReadBytes(f));
}

// Bytes written for one destination pixel.
int DestWriteBytes(const COLORFORMAT& f) {
    int bytes = f.BytesPerPixel;
    switch (f.ColorBitDepth) {
    case 8:
        bytes = 1;
        break;
    case 16:
        bytes = 2;
        break;
    case 24:
        bytes = 3;
        break;
    case 32:
        bytes = 4;
        break;
    default:
        break;
    }
    // The smaller size wins, so a write never passes the end of the pixel. A 24-bit depth held in
    // 4 bytes has 3 bytes written and its fourth left alone.
    return bytes < f.BytesPerPixel ? bytes : f.BytesPerPixel;
}

// A channel value rescaled from s to d bits: truncated when narrowing,
// floor(v * (2^d - 1) / (2^s - 1)) when widening.
std::uint32_t Rescale(std::uint32_t v, int s, int d) {
    if (s == d) return v;
    // A width of 0 would make sourceMax 0, so absent channels must leave before the division.
    if (s == 0) return 0;
    if (s > d) return v >> (s - d);
    // The widening is split because 2^d - 1 = (2^s - 1) * 2^(d-s) + 2^(d-s) - 1; the first part is
    // an exact shift and only the second needs dividing. For 16 going from 5 to 8 bits: 16 * 7 /
    // 31 = 3, plus 16 << 3 = 128, gives 131, and 31 gives 255.
    const std::uint64_t extra = (std::uint64_t{1} << (d - s)) - 1;
    const std::uint64_t sourceMax = (std::uint64_t{1} << s) - 1;
    return static_cast<std::uint32_t>(v * extra / sourceMax + (static_cast<std::uint64_t>(v) << (d - s)));
}

// The ways a pixel is converted: the general rule and the dedicated results
// that differ from it.
enum class PixelMode {
    General,
    ShiftWiden,       // 16-bit channels widened by left shifts into 24/32-bit layouts
    X1R5G5B5ToR5G6B5, // green = (G5 << 1) | (G5 & 1)
    Key555,           // R5G6B5 colour key compared at 5:5:5 precision
    PaletteExactKey,  // palette entries matched against the key exactly
};

// Everything the per-pixel rule needs, taken from the formats and options.
struct PixelRule {
    // In these arrays index 0 is red, 1 green, 2 blue and 3 alpha, the order FillChannels writes.
    // The rule is filled once by MakeRule and only read afterwards.
    std::uint32_t sMask[4];
    int sShift[4], sWidth[4];
    std::uint32_t dMask[4];
    int dShift[4], dWidth[4];
    std::uint32_t alphaImageMask;
    int alphaImageShift, alphaImageWidth;
    bool rescale, keyOn, useAlphaImage, srcHasAlpha, dstHasAlpha, redIsAlpha, alphaOnly;
    std::uint32_t key[3];   // key channel values in the source format
    std::uint32_t keyColor; // 0x00RRGGBB
    std::uint32_t dstAlphaOnes;
    std::uint32_t allDstMasks;
    std::uint32_t writeOr; // unused bits of 16- and 32-bit destinations
    PixelMode mode;

    std::uint32_t Channel(std::uint32_t pixel, int c) const { return (pixel & sMask[c]) >> sShift[c]; }

    // Values are not masked, so one that is too wide spills into neighbouring fields; Convert
    // repairs that when it rescales.
    std::uint32_t Compose(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) const {
        return a << dShift[3] | b << dShift[2] | g << dShift[1] | r << dShift[0];
    }

    // The result depends on the two arguments and the constant rule alone, which is what lets
    // RunRule tabulate it for palettes. The pixel must already be an integer in the source's
    // masks; a palette index has to be looked up first.
    std::uint32_t Convert(std::uint32_t pixel, std::uint32_t alphaPixel) const {
        std::uint32_t r = Channel(pixel, 0), g = Channel(pixel, 1), b = Channel(pixel, 2);
        switch (mode) {
        case PixelMode::ShiftWiden: {
            // This mode leaves the low bits zero, so a 5-bit 31 becomes 0xF8 where the general
            // rule gives 0xFF.
            std::uint32_t a = dstAlphaOnes;
            if (keyOn)
                a = (r == key[0] && g == key[1] && b == key[2]) ? 0 : dstAlphaOnes;
            else if (srcHasAlpha)
                a = Rescale(Channel(pixel, 3), sWidth[3], dWidth[3]);
            // The shifts come after the key test because the key channels are held at source
            // width. They must not be negative, so ChooseMode picks this mode only for 5- and
            // 6-bit channels going to 8 bits.
            r <<= dWidth[0] - sWidth[0];
            g <<= dWidth[1] - sWidth[1];
            b <<= dWidth[2] - sWidth[2];
            return Compose(r, g, b, a) | writeOr;
        }
        case PixelMode::X1R5G5B5ToR5G6B5:
            // The lowest green bit is repeated: 21 becomes 43, where the general rule would give
            // 42.
            return Compose(r, (g << 1) | (g & 1), b, 0) | writeOr;
        default:
            break;
        }

        std::uint32_t a;
        // Alpha has a fixed precedence: the colour key, then the alpha image, then the source's
        // own alpha, and otherwise opaque.
        if (keyOn) {
            bool match;
            // Green has 6 bits in the pixel and loses its lowest, so two neighbouring greens match
            // one key: a key green of 0xFF matches both 62 and 63.
            if (mode == PixelMode::Key555)
                match = r == ((keyColor >> 19) & 0x1F) && (g >> 1) == ((keyColor >> 11) & 0x1F) &&
                        b == ((keyColor >> 3) & 0x1F);
            else if (mode == PixelMode::PaletteExactKey)
                match = (pixel & 0xFFFFFFu) == keyColor;
            else
                match = r == key[0] && g == key[1] && b == key[2];
            a = match ? 0 : dstAlphaOnes;
        } else if (useAlphaImage) {
            // The red channel of the alpha image supplies the alpha.
            a = (alphaPixel & alphaImageMask) >> alphaImageShift;
            if (rescale) a = Rescale(a, alphaImageWidth, dWidth[3]);
        } else if (srcHasAlpha) {
            // The source alpha is dropped when the destination has no alpha field; composing it
            // would put stray bits into the pixel.
            a = 0;
            if (dstHasAlpha) {
                a = Channel(pixel, 3);
                if (rescale) a = Rescale(a, sWidth[3], dWidth[3]);
            }
        } else {
            a = dstAlphaOnes;
        }
        // Red replaces the alpha chosen above. It is taken at source width, since r is rescaled
        // only afterwards.
        if (redIsAlpha) a = r;
        if (rescale) {
            r = Rescale(r, sWidth[0], dWidth[0]);
            g = Rescale(g, sWidth[1], dWidth[1]);
            b = Rescale(b, sWidth[2], dWidth[2]);
        }
        // This has to follow the redIsAlpha step, otherwise alpha would be taken from a red
        // already cleared.
        if (alphaOnly) r = g = b = 0;
        std::uint32_t value = Compose(r, g, b, a);
        if (rescale) {
            // Each channel field is held at its mask; other bits stay as composed.
            const std::uint32_t channels[4] = {r, g, b, a};
            value &= ~allDstMasks;
            for (int c = 0; c < 4; ++c) {
                // Computed in 64 bits so that an oversized field cannot wrap round and look small.
                // An alpha of 255 for a 1-bit field at bit 15 gives 0x7F8000, above the mask, and
                // is stored as 0x8000.
                const std::uint64_t field = static_cast<std::uint64_t>(channels[c]) << dShift[c];
                value |= static_cast<std::uint32_t>(field < dMask[c] ? field : dMask[c]);
            }
        }
        return value | writeOr;
    }
};

void FillChannels(const COLORFORMAT& f, std::uint32_t* mask, int* shift, int* width) {
    mask[0] = f.RedMask, mask[1] = f.GreenMask, mask[2] = f.BlueMask, mask[3] = f.AlphaMask;
    shift[0] = f.RedShift, shift[1] = f.GreenShift, shift[2] = f.BlueShift, shift[3] = f.AlphaShift;
    width[0] = f.RedWidth, width[1] = f.GreenWidth, width[2] = f.BlueWidth, width[3] = f.AlphaWidth;
}

struct Options {
    // alphaGiven means an alpha image was passed, useAlphaImage that it applies to this pair of
    // formats. The first is what None and KeyOnly test, so an image that was passed but does not
    // apply still rules out the dedicated modes and fast loops.
    bool alphaGiven, useAlphaImage, keyOn, alphaOnly, redIsAlpha;
    std::uint32_t key;
    bool None() const { return !alphaGiven && !keyOn && !alphaOnly && !redIsAlpha; }
    bool KeyOnly() const { return keyOn && !alphaGiven && !alphaOnly && !redIsAlpha; }
};

PixelRule MakeRule(const COLORFORMAT& dst, const COLORFORMAT& src, const COLORFORMAT& alpha, const Options& o,
                   PixelMode mode) {
    PixelRule rule{};
    FillChannels(src, rule.sMask, rule.sShift, rule.sWidth);
    FillChannels(dst, rule.dMask, rule.dShift, rule.dWidth);
    rule.alphaImageMask = alpha.RedMask;
    rule.alphaImageShift = alpha.RedShift;
    rule.alphaImageWidth = alpha.RedWidth;
    rule.srcHasAlpha = src.AlphaWidth != 0;
    rule.dstHasAlpha = dst.AlphaWidth != 0;
    rule.useAlphaImage = o.useAlphaImage;
    rule.keyOn = o.keyOn;
    rule.redIsAlpha = o.redIsAlpha;
    rule.alphaOnly = o.alphaOnly;
    rule.keyColor = o.key & 0xFFFFFFu;
    // Without rescaling, channel values are only moved to their new shifts, as between A8R8G8B8
    // and A8B8G8R8. An alpha image takes part in the test because its red width may differ from
    // the destination's alpha width.
    rule.rescale = dst.RedWidth != src.RedWidth || dst.GreenWidth != src.GreenWidth ||
                   (o.useAlphaImage && alpha.RedWidth != dst.AlphaWidth);
    rule.dstAlphaOnes = LowBits(dst.AlphaWidth);
    rule.allDstMasks = dst.RedMask | dst.GreenMask | dst.BlueMask | dst.AlphaMask;
    rule.writeOr = (dst.ColorBitDepth == 16 || dst.ColorBitDepth == 32) ? dst.UnusedMask : 0;
    rule.mode = mode;
    if (o.keyOn) {
        // The key as the source format would store it, read back into channel values.
        std::uint32_t keyPixel =
            EncodeColorForFormat(&src, (o.key >> 16) & 0xFF, (o.key >> 8) & 0xFF, o.key & 0xFF, 255);
        // For a palette source the encoder returned an index, so it is turned into the entry's
        // value before channels are taken from it.
        if (src.ColorBitDepth == 8) keyPixel = PaletteValue(src, keyPixel);
        // The key has gone through the same loss of precision as the pixels, so a red of 0xFC
        // matches a 5-bit 31. Channel also masks off the unused bits that the encoder sets.
        for (int c = 0; c < 3; ++c) rule.key[c] = rule.Channel(keyPixel, c);
    }
    return rule;
}

// The dedicated results that differ from the general rule, by format pair.
PixelMode ChooseMode(const COLORFORMAT& dst, const COLORFORMAT& src, const Options& o) {
    // These tests decide output values, not just speed. Adding a pair or relaxing an option here
    // changes the pixels produced for it.
    const bool none = o.None(), keyOnly = o.KeyOnly();
    if (IsR5G6B5(src)) {
        if (none && (IsR8G8B8(dst) || IsX8R8G8B8(dst) || IsA8B8G8R8(dst))) return PixelMode::ShiftWiden;
        if (keyOnly && (IsX8R8G8B8(dst) || IsA8B8G8R8(dst) || IsA8R8G8B8(dst))) return PixelMode::ShiftWiden;
        if (keyOnly && (IsA1R5G5B5(dst) || IsR5G5B5A1(dst))) return PixelMode::Key555;
    }
    if (IsX1R5G5B5(src)) {
        if ((none || keyOnly) && (IsA8R8G8B8(dst) || IsA8B8G8R8(dst))) return PixelMode::ShiftWiden;
        if (none && IsR5G6B5(dst)) return PixelMode::X1R5G5B5ToR5G6B5;
    }
    if (none && IsR5G5B5X1(src) && (IsA8R8G8B8(dst) || IsA8B8G8R8(dst))) return PixelMode::ShiftWiden;
    // The 1-bit alpha is still rescaled in this mode, so 1 becomes 255, while the colours are only
    // shifted.
    if (none && IsA1R5G5B5(src) && IsA8B8G8R8(dst)) return PixelMode::ShiftWiden;
    if (keyOnly && src.ChannelCount == 0 && src.ColorBitDepth == 8 &&
        (IsA8R8G8B8(dst) || IsA8B8G8R8(dst) || IsA1R5G5B5(dst)))
        return PixelMode::PaletteExactKey;
    return PixelMode::General;
}

// The rectangle walk shared by every loop.
struct Walk {
    // The pointers stand at the first pixel of the rectangle, with its offsets already added.
    // Pitches are bytes from row to row, and width and height are in pixels.
    std::uint8_t* dst;
    int dstPitch;
    const std::uint8_t* src;
    int srcPitch;
    const std::uint8_t* alpha;
    int alphaPitch;
    int width, height;
};

// The pixel sizes are template arguments, so each instance loads and steps by constant amounts.
// The source is read as raw bytes without a palette lookup, so 8-bit palette sources must not come
// here.
template <int SrcBytes, int DstBytes, bool WithAlphaImage>
void ConvertLoop(const Walk& w, const PixelRule& rule, int alphaBytes, const COLORFORMAT& alphaFormat) {
    for (int y = 0; y < w.height; ++y) {
        const std::uint8_t* s = w.src + static_cast<std::ptrdiff_t>(y) * w.srcPitch;
        std::uint8_t* d = w.dst + static_cast<std::ptrdiff_t>(y) * w.dstPitch;
        const std::uint8_t* a =
            WithAlphaImage ? w.alpha + static_cast<std::ptrdiff_t>(y) * w.alphaPitch : nullptr;
        for (int x = 0; x < w.width; ++x, s += SrcBytes, d += DstBytes) {
            std::uint32_t alphaPixel = 0;
            // Without an alpha image the pointer is null; this branch is then not compiled in, and
            // the rule receives 0.
            if constexpr (WithAlphaImage) {
                alphaPixel = ReadPixelValue(alphaFormat, a);
                a += alphaBytes;
            }
            StoreBytes(d, DstBytes, rule.Convert(LoadBytes(s, SrcBytes), alphaPixel));
        }
    }
}

template <int SrcBytes, bool WithAlphaImage>
void ConvertLoopByDest(const Walk& w, const PixelRule& rule, int dstBytes, int alphaBytes,
                       const COLORFORMAT& alphaFormat) {
    // Turns the run-time byte count into a template argument. Sizes outside 1 to 4 write nothing.
    switch (dstBytes) {
    case 1:
        ConvertLoop<SrcBytes, 1, WithAlphaImage>(w, rule, alphaBytes, alphaFormat);
        break;
    case 2:
        ConvertLoop<SrcBytes, 2, WithAlphaImage>(w, rule, alphaBytes, alphaFormat);
        break;
    case 3:
        ConvertLoop<SrcBytes, 3, WithAlphaImage>(w, rule, alphaBytes, alphaFormat);
        break;
    case 4:
        ConvertLoop<SrcBytes, 4, WithAlphaImage>(w, rule, alphaBytes, alphaFormat);
        break;
    default:
        break;
    }
}

// 8-bit sources without an alpha image go through a table of the 256 results.
template <int DstBytes> void PaletteLoop(const Walk& w, const std::uint32_t* table) {
    for (int y = 0; y < w.height; ++y) {
        const std::uint8_t* s = w.src + static_cast<std::ptrdiff_t>(y) * w.srcPitch;
        std::uint8_t* d = w.dst + static_cast<std::ptrdiff_t>(y) * w.dstPitch;
        if constexpr (DstBytes == 4) {
            for (int x = 0; x < w.width; ++x) {
                const std::uint32_t v = table[s[x]];
                // Copying the bytes puts no alignment demand on the destination row.
                std::memcpy(d + 4 * x, &v, 4);
            }
        } else {
            for (int x = 0; x < w.width; ++x, d += DstBytes) StoreBytes(d, DstBytes, table[s[x]]);
        }
    }
}

// Runs the per-pixel rule over the rectangle with the loop suited to the sizes.
void RunRule(const Walk& w, const PixelRule& rule, const COLORFORMAT& src, const COLORFORMAT& dst,
             const COLORFORMAT& alphaFormat) {
    const int dstBytes = DestWriteBytes(dst);
    const int srcRead = SourceReadBytes(src);
    const int alphaBytes = alphaFormat.BytesPerPixel;
    // True when both pixel steps equal the bytes actually read and written. A 24-bit depth stored
    // in 4 bytes fails this and takes the last loop, which keeps step and access size apart.
    const bool plainSteps = dstBytes == dst.BytesPerPixel && srcRead == src.BytesPerPixel;
    if (plainSteps && src.ColorBitDepth == 8 && !rule.useAlphaImage) {
        std::uint32_t table[256];
        // With no alpha image a pixel's result depends on its index alone, so 256 conversions
        // cover a rectangle of whatever size.
        for (unsigned i = 0; i < 256; ++i) table[i] = rule.Convert(PaletteValue(src, i), 0);
        switch (dstBytes) {
        case 1:
            PaletteLoop<1>(w, table);
            break;
        case 2:
            PaletteLoop<2>(w, table);
            break;
        case 3:
            PaletteLoop<3>(w, table);
            break;
        case 4:
            PaletteLoop<4>(w, table);
            break;
        default:
            break;
        }
        return;
    }
    // An 8-bit source with an alpha image skips this block, because ConvertLoop would treat the
    // index as a colour. It goes to the last loop, where ReadPixelValue does the lookup.
    if (plainSteps && srcRead >= 2) {
        if (rule.useAlphaImage) {
            switch (srcRead) {
            case 2:
                ConvertLoopByDest<2, true>(w, rule, dstBytes, alphaBytes, alphaFormat);
                break;
            case 3:
                ConvertLoopByDest<3, true>(w, rule, dstBytes, alphaBytes, alphaFormat);
                break;
            default:
                ConvertLoopByDest<4, true>(w, rule, dstBytes, alphaBytes, alphaFormat);
                break;
            }
        } else {
            switch (srcRead) {
            case 2:
                // The alpha step is 0 because instances without an alpha image do not use it.
                ConvertLoopByDest<2, false>(w, rule, dstBytes, 0, alphaFormat);
                break;
            case 3:
                ConvertLoopByDest<3, false>(w, rule, dstBytes, 0, alphaFormat);
                break;
            default:
                ConvertLoopByDest<4, false>(w, rule, dstBytes, 0, alphaFormat);
                break;
            }
        }
        return;
    }
    // Any other shape: each pixel read and written by its own sizes, so that no
    // byte past a pixel is touched.
    for (int y = 0; y < w.height; ++y) {
        const std::uint8_t* s = w.src + static_cast<std::ptrdiff_t>(y) * w.srcPitch;
        // The null pointer doubles as the flag tested for each pixel below.
        const std::uint8_t* a =
            rule.useAlphaImage ? w.alpha + static_cast<std::ptrdiff_t>(y) * w.alphaPitch : nullptr;
        std::uint8_t* d = w.dst + static_cast<std::ptrdiff_t>(y) * w.dstPitch;
        for (int x = 0; x < w.width; ++x, s += src.BytesPerPixel, d += dst.BytesPerPixel) {
            std::uint32_t alphaPixel = 0;
            if (a != nullptr) {
                alphaPixel = ReadPixelValue(alphaFormat, a);
                a += alphaBytes;
            }
            StoreBytes(d, dstBytes, rule.Convert(ReadPixelValue(src, s), alphaPixel));
        }
    }
}

// Only rowBytes are copied per row, so padding in the destination survives. Since this is memcpy,
// the source and destination rows must not overlap.
void CopyRows(const Walk& w, int rowBytes) {
    for (int y = 0; y < w.height; ++y)
        std::memcpy(w.dst + static_cast<std::ptrdiff_t>(y) * w.dstPitch,
                    w.src + static_cast<std::ptrdiff_t>(y) * w.srcPitch, static_cast<std::size_t>(rowBytes));
}

// ---- Common pairs in loops of their own (same results as the general rule) ----

bool RunFastPair(const Walk& w, const COLORFORMAT& dst, const COLORFORMAT& src, const Options& o) {
    // Each loop here has to match what the general rule would store. Any option changes that
    // result, so all of them are turned away first.
    if (!o.None()) return false;
    // The loop sets the top byte to 0xFF in place of or-ing in the destination's UnusedMask, so it
    // is right only for exactly that mask.
    if (IsA8R8G8B8(src) && IsX8R8G8B8(dst) && dst.UnusedMask == 0xFF000000u) {
        for (int y = 0; y < w.height; ++y) {
            const std::uint8_t* s = w.src + static_cast<std::ptrdiff_t>(y) * w.srcPitch;
            std::uint8_t* d = w.dst + static_cast<std::ptrdiff_t>(y) * w.dstPitch;
            for (int x = 0; x < w.width; ++x) {
                std::uint32_t v;
                std::memcpy(&v, s + 4 * x, 4);
                v |= 0xFF000000u;
                std::memcpy(d + 4 * x, &v, 4);
            }
        }
        return true;
    }
    if (IsA8B8G8R8(src) && IsA8R8G8B8(dst) && dst.UnusedMask == 0) {
        for (int y = 0; y < w.height; ++y) {
            const std::uint8_t* s = w.src + static_cast<std::ptrdiff_t>(y) * w.srcPitch;
            std::uint8_t* d = w.dst + static_cast<std::ptrdiff_t>(y) * w.dstPitch;
            for (int x = 0; x < w.width; ++x) {
                // Bytes 0 and 2 trade places, which exchanges red and blue. The two images must
                // not share memory, because d[0] is written before s[0] is read.
                d[4 * x + 0] = s[4 * x + 2];
                d[4 * x + 1] = s[4 * x + 1];
                d[4 * x + 2] = s[4 * x + 0];
                d[4 * x + 3] = s[4 * x + 3];
            }
        }
        return true;
    }
    // The two 24-bit layouts differ only in which end holds red, so one loop serves both by
    // choosing byte 0 or byte 2.
    const bool rgb24 = IsR8G8B8(src), bgr24 = IsB8G8R8(src);
    if ((rgb24 || bgr24) && (IsA8R8G8B8(dst) || IsX8R8G8B8(dst)) &&
        (dst.UnusedMask | dst.AlphaMask) == 0xFF000000u) {
        // Memory order of R8G8B8 is blue, green, red: the same as the destination's.
        for (int y = 0; y < w.height; ++y) {
            const std::uint8_t* s = w.src + static_cast<std::ptrdiff_t>(y) * w.srcPitch;
            std::uint8_t* d = w.dst + static_cast<std::ptrdiff_t>(y) * w.dstPitch;
            for (int x = 0; x < w.width; ++x, s += 3, d += 4) {
                d[0] = rgb24 ? s[0] : s[2];
                d[1] = s[1];
                d[2] = rgb24 ? s[2] : s[0];
                // The condition above makes the top byte either a full alpha field, opaque because
                // the source has none, or unused bits that are set. It is 0xFF in both cases.
                d[3] = 0xFF;
            }
        }
        return true;
    }
    return false;
}

// ---- 8-bit channel formats ----

// Returns true when the pair is one of the 8-bit channel cases and was converted.
bool RunByteChannels(const Walk& w, const COLORFORMAT& dst, const COLORFORMAT& src, const Options& o) {
    // Returning false means that no pixel has been touched, so the caller can go on to the next
    // method.
    if (!o.None() || !IsByteChannelFormat(src)) return false;
    const int sc = src.ChannelCount;
    if (IsByteChannelFormat(dst)) {
        const int dc = dst.ChannelCount;
        if (sc == dc) {
            CopyRows(w, w.width * sc);
            return true;
        }
        if (sc == 1 && dc == 2) {
            for (int y = 0; y < w.height; ++y) {
                const std::uint8_t* s = w.src + static_cast<std::ptrdiff_t>(y) * w.srcPitch;
                std::uint8_t* d = w.dst + static_cast<std::ptrdiff_t>(y) * w.dstPitch;
                // The single channel is repeated in both destination channels, so a value of 7
                // becomes the pair 7, 7.
                for (int x = 0; x < w.width; ++x) d[2 * x] = d[2 * x + 1] = s[x];
            }
            return true;
        }
        // Other changes of channel count are left to the general rule.
        return false;
    }
    if ((sc == 1 || sc == 2) && IsByteOrder32(dst)) {
        for (int y = 0; y < w.height; ++y) {
            const std::uint8_t* s = w.src + static_cast<std::ptrdiff_t>(y) * w.srcPitch;
            std::uint8_t* d = w.dst + static_cast<std::ptrdiff_t>(y) * w.dstPitch;
            for (int x = 0; x < w.width; ++x, d += 4) {
                // With one channel, sc - 1 is 0 and c1 is the same byte as c0; with two it is the
                // second channel.
                const std::uint8_t c0 = s[sc * x], c1 = s[sc * x + sc - 1];
                // Bytes 0 and 2 get the same value, so it does not matter whether the destination
                // keeps red or blue first. A pair (L, A) gives red = blue = L and green = alpha =
                // A.
                d[0] = c0;
                d[1] = c1;
                d[2] = c0;
                d[3] = c1;
            }
        }
        return true;
    }
    return false;
}

// ---- Float and 16-bit channels ----

// One source pixel in the float path: float values, 16-bit integers, or
// integer channel values with their maxima (mask formats).
struct WideChannels {
    // The kind says which arrays count: f for Float, v alone for Int16, and v with maximum for
    // Integer.
    enum Kind { Float, Int16, Integer } kind;
    float f[4];
    std::uint32_t v[4];
    std::uint32_t maximum[4]; // 0: channel absent
};

int ClampTo255(float x) {
    // A NaN fails both comparisons and becomes 0, so it never reaches the cast, where it would be
    // undefined. Fractions are truncated: 0.5 gives 127.
    if (x > 1.0f) return 255;
    if (x > 0.0f) return static_cast<int>(x * 255.0f);
    return 0;
}

std::uint32_t ClampTo65535(float x) {
    // The same rules at 16 bits: 0.5 gives 32767, and negative values and NaN give 0.
    if (x > 1.0f) return 65535;
    if (x > 0.0f) return static_cast<std::uint32_t>(x * 65535.0f);
    return 0;
}

WideChannels ReadWide(const COLORFORMAT& f, const std::uint8_t* p) {
    WideChannels c{};
    if (f.ChannelCount != 0) {
        // No more than four channels are read, since the arrays hold four.
        const int count = f.ChannelCount < 4 ? f.ChannelCount : 4;
        if (f.FloatFlag && (f.ChannelBits == 32 || f.ChannelBits == 16)) {
            c.kind = WideChannels::Float;
            for (int i = 0; i < 4; ++i) {
                // Channels the source lacks read as full value. That makes a missing alpha opaque,
                // and it also sets the missing green and blue of a one-channel source to 1.0.
                if (i >= count)
                    c.f[i] = 1.0f;
                else if (f.ChannelBits == 32) {
                    const std::uint32_t bits = Load32(p + 4 * i);
                    std::memcpy(&c.f[i], &bits, 4);
                } else
                    c.f[i] = ConvertHalfToFloat(static_cast<std::uint16_t>(Load16(p + 2 * i)));
            }
            return c;
        }
        if (f.ChannelBits == 16) {
            c.kind = WideChannels::Int16;
            for (int i = 0; i < 4; ++i) c.v[i] = i < count ? Load16(p + 2 * i) : 65535;
            return c;
        }
        // Other integer channels: their values against their full range.
        c.kind = WideChannels::Integer;
        const int bytes = f.ChannelBits / 8;
        for (int i = 0; i < 4; ++i) {
            // A width that is not 1 to 4 whole bytes leaves the maximum at 0, so the channel
            // counts as absent and converts to full value.
            if (i < count && bytes >= 1 && bytes <= 4) {
                c.v[i] = LoadBytes(p + bytes * i, bytes);
                c.maximum[i] = LowBits(f.ChannelBits);
            }
        }
        return c;
    }
    c.kind = WideChannels::Integer;
    const std::uint32_t pixel = ReadPixelValue(f, p);
    const std::uint32_t masks[4] = {f.RedMask, f.GreenMask, f.BlueMask, f.AlphaMask};
    const int shifts[4] = {f.RedShift, f.GreenShift, f.BlueShift, f.AlphaShift};
    for (int i = 0; i < 4; ++i) {
        c.v[i] = (pixel & masks[i]) >> shifts[i];
        // A mask shifted down is the channel's largest value, 63 for the green of R5G6B5. An empty
        // mask gives 0, which marks the channel as absent.
        c.maximum[i] = masks[i] >> shifts[i];
    }
    return c;
}

float WideToFloat(const WideChannels& c, int i) {
    switch (c.kind) {
    case WideChannels::Float:
        return c.f[i];
    case WideChannels::Int16:
        return static_cast<float>(c.v[i]) / 65535.0f;
    default:
        // Dividing by the channel's own maximum makes full value exactly 1.0 whatever the width:
        // 31 / 31 as well as 255 / 255. The test for 0 also guards the division.
        return c.maximum[i] == 0 ? 1.0f : static_cast<float>(c.v[i]) / static_cast<float>(c.maximum[i]);
    }
}

std::uint32_t WideToInt16(const WideChannels& c, int i) {
    switch (c.kind) {
    case WideChannels::Float:
        return ClampTo65535(c.f[i]);
    case WideChannels::Int16:
        return c.v[i];
    default:
        // The product needs 64 bits for wide channels. An 8-bit 128 becomes 128 * 65535 / 255 =
        // 32896.
        return c.maximum[i] == 0
                   ? 65535u
                   : static_cast<std::uint32_t>(static_cast<std::uint64_t>(c.v[i]) * 65535u / c.maximum[i]);
    }
}

int WideToByte(const WideChannels& c, int i) {
    switch (c.kind) {
    case WideChannels::Float:
        return ClampTo255(c.f[i]);
    case WideChannels::Int16:
        // The high byte is taken, the same reduction that ReadBaseImagePixelRgba255 applies, so
        // 65535 gives 255.
        return static_cast<int>(c.v[i] >> 8);
    default:
        return c.maximum[i] == 0 ? 255
                                 : static_cast<int>(static_cast<std::uint64_t>(c.v[i]) * 255u / c.maximum[i]);
    }
}

void ConvertWide(const Walk& w, const COLORFORMAT& dst, const COLORFORMAT& src, const Options& o) {
    // A mask-format destination takes the pixel as an A8R8G8B8 value through the general rule.
    COLORFORMAT argb{};
    SetArgb8ColorFormat(&argb);
    Options maskOptions{};
    maskOptions.alphaOnly = o.alphaOnly;
    maskOptions.redIsAlpha = o.redIsAlpha;
    // Built once before the loops. Its source is the intermediate 8-bit layout, not src, so the
    // masks in the rule fit the value assembled below rather than the bytes in memory.
    const PixelRule rule = MakeRule(dst, argb, COLORFORMAT{}, maskOptions, PixelMode::General);
    const int dstBytes = DestWriteBytes(dst);
    const int count = dst.ChannelCount < 4 ? dst.ChannelCount : 4;
    for (int y = 0; y < w.height; ++y) {
        const std::uint8_t* s = w.src + static_cast<std::ptrdiff_t>(y) * w.srcPitch;
        std::uint8_t* d = w.dst + static_cast<std::ptrdiff_t>(y) * w.dstPitch;
        for (int x = 0; x < w.width; ++x, s += src.BytesPerPixel, d += dst.BytesPerPixel) {
            const WideChannels c = ReadWide(src, s);
            if (dst.ChannelCount == 0) {
                // Assembled as 0xAARRGGBB, the layout the rule was built for. Each channel is cut
                // to 8 bits here, and float values above 1.0 are held at 255 even if the
                // destination has wider channels.
                const std::uint32_t value = static_cast<std::uint32_t>(WideToByte(c, 3)) << 24 |
                                            static_cast<std::uint32_t>(WideToByte(c, 0)) << 16 |
                                            static_cast<std::uint32_t>(WideToByte(c, 1)) << 8 |
                                            static_cast<std::uint32_t>(WideToByte(c, 2));
                StoreBytes(d, dstBytes, rule.Convert(value, 0));
            } else if (dst.FloatFlag && dst.ChannelBits == 32) {
                // Float sources reach a float destination without clamping, so values above 1.0 or
                // below 0 are kept.
                for (int i = 0; i < count; ++i) {
                    const float v = WideToFloat(c, i);
                    std::uint32_t bits;
                    std::memcpy(&bits, &v, 4);
                    Store32(d + 4 * i, bits);
                }
            } else if (dst.FloatFlag && dst.ChannelBits == 16) {
                // ConvertFloatToHalf truncates and turns values too large for a half into
                // infinity; nothing is held at 1.0.
                for (int i = 0; i < count; ++i) Store16(d + 2 * i, ConvertFloatToHalf(WideToFloat(c, i)));
            } else if (dst.ChannelBits == 16) {
                // Integer channels cannot hold values outside 0 to 1, so WideToInt16 clamps float
                // sources.
                for (int i = 0; i < count; ++i) Store16(d + 2 * i, WideToInt16(c, i));
            } else if (dst.ChannelBits == 8) {
                for (int i = 0; i < count; ++i) d[i] = static_cast<std::uint8_t>(WideToByte(c, i));
            }
        }
    }
}

} // namespace

// The cases below are tried in order and the first that fits does the work, so their order is part
// of the behaviour. The result is -1 for a rejected request and 0 otherwise, except that a plain
// index copy returns the highest index. Nothing is clipped: the rectangle, and its size at destX,
// destY, must lie inside the images.
int ConvertPixelsBetweenFormats(void* destPixels, int destPitch, const COLORFORMAT* destFormat,
                                const void* sourcePixels, int sourcePitch, const COLORFORMAT* sourceFormat,
                                const void* alphaPixels, int alphaPitch, const COLORFORMAT* alphaFormat,
                                int destX, int destY, const RECT* sourceRect, int colorKeyFlag,
                                std::uint32_t colorKey, int alphaOnly, int redIsAlpha, int paletteMatch) {
    if (sourceRect == nullptr) return -1;
    const COLORFORMAT dst = *destFormat;
    const COLORFORMAT src = *sourceFormat;
    COLORFORMAT alpha{};
    if (alphaFormat != nullptr) alpha = *alphaFormat;

    Options o{};
    o.alphaGiven = alphaPixels != nullptr && alphaFormat != nullptr;
    const bool srcHasAlpha = src.AlphaWidth != 0, dstHasAlpha = dst.AlphaWidth != 0;
    // An alpha image counts only when the destination can store alpha and the source has none of
    // its own.
    o.useAlphaImage = dstHasAlpha && o.alphaGiven && !srcHasAlpha;
    o.alphaOnly = alphaOnly != 0;
    o.redIsAlpha = redIsAlpha != 0;
    // The colour key gives way to every other source of alpha: the source's own channel, a
    // supplied alpha image, or the red channel. It also needs an alpha field to write the
    // transparency into.
    o.keyOn = colorKeyFlag != 0 && dstHasAlpha && !srcHasAlpha && !o.alphaGiven && !o.redIsAlpha;
    o.key = colorKey;

    const int width = sourceRect->right - sourceRect->left;
    const int height = sourceRect->bottom - sourceRect->top;
    // An empty rectangle is an error, while an inverted one converts nothing and returns 0.
    if (width == 0 || height == 0) return -1;
    if (width < 0 || height < 0) return 0;

    Walk w{};
    w.width = width;
    w.height = height;
    w.dstPitch = destPitch;
    w.srcPitch = sourcePitch;
    w.alphaPitch = alphaPitch;
    w.src = static_cast<const std::uint8_t*>(sourcePixels) +
            static_cast<std::ptrdiff_t>(sourceRect->top) * sourcePitch +
            static_cast<std::ptrdiff_t>(sourceRect->left) * src.BytesPerPixel;
    // The alpha image is addressed with the source rectangle, so it must cover the same
    // coordinates as the source.
    if (o.useAlphaImage)
        w.alpha = static_cast<const std::uint8_t*>(alphaPixels) +
                  static_cast<std::ptrdiff_t>(sourceRect->top) * alphaPitch +
                  static_cast<std::ptrdiff_t>(sourceRect->left) * alpha.BytesPerPixel;
    // Only the row offset is added here. The column offset depends on the case, because a 4-bit
    // destination holds two pixels in a byte.
    std::uint8_t* dstBase =
        static_cast<std::uint8_t*>(destPixels) + static_cast<std::ptrdiff_t>(destY) * destPitch;

    // Float or 16-bit channels on either side.
    if (IsWideFormat(src) || IsWideFormat(dst)) {
        w.dst = dstBase + static_cast<std::ptrdiff_t>(destX) * dst.BytesPerPixel;
        // Wide formats can be copied byte for byte only when no option would alter the pixels.
        const bool inForce = o.keyOn || o.useAlphaImage || o.alphaOnly || o.redIsAlpha;
        if (!inForce && src.FloatFlag == dst.FloatFlag && src.ChannelBits == dst.ChannelBits &&
            src.ChannelCount == dst.ChannelCount && src.BytesPerPixel == dst.BytesPerPixel) {
            CopyRows(w, width * src.BytesPerPixel);
            return 0;
        }
        ConvertWide(w, dst, src, o);
        return 0;
    }

    // Two palette indices per byte: the first in the low nibble.
    if (dst.ColorBitDepth == 4) {
        // An odd destX would begin in the middle of a byte, and the loop below writes whole bytes.
        if (src.ColorBitDepth != 8 || (destX & 1) != 0) return -1;
        for (int y = 0; y < height; ++y) {
            const std::uint8_t* s = w.src + static_cast<std::ptrdiff_t>(y) * sourcePitch;
            std::uint8_t* d = dstBase + static_cast<std::ptrdiff_t>(y) * destPitch + destX / 2;
            int x = 0;
            // Indices 3 and 10 are packed as 0xA3. Only the low 4 bits of an index are kept, so 18
            // becomes 2.
            for (; x + 1 < width; x += 2)
                *d++ = static_cast<std::uint8_t>((s[x] & 0x0F) | (s[x + 1] & 0x0F) << 4);
            // With an odd width the last byte holds one pixel and its high nibble is set to 0,
            // replacing what was there.
            if (x < width) *d = static_cast<std::uint8_t>(s[x] & 0x0F);
        }
        return 0;
    }

    w.dst = dstBase + static_cast<std::ptrdiff_t>(destX) * dst.BytesPerPixel;

    // Palette to palette with different palettes: the nearest destination entry.
    if (paletteMatch && dst.ColorBitDepth == 8 && src.ColorBitDepth == 8 &&
        std::memcmp(dst.Palette, src.Palette, sizeof dst.Palette) != 0) {
        // Each source entry is matched once, so the nearest-colour search runs 256 times and not
        // once per pixel.
        std::uint8_t map[256];
        for (int i = 0; i < 256; ++i) {
            const PALETTEENTRY& e = src.Palette[i];
            map[i] = static_cast<std::uint8_t>(EncodeColorForFormat(&dst, e.Red, e.Green, e.Blue, 0));
        }
        for (int y = 0; y < height; ++y) {
            const std::uint8_t* s = w.src + static_cast<std::ptrdiff_t>(y) * sourcePitch;
            std::uint8_t* d = w.dst + static_cast<std::ptrdiff_t>(y) * destPitch;
            for (int x = 0; x < width; ++x) d[x] = map[s[x]];
        }
        return 0;
    }

    // Into a palette: the nearest entry of the channel values.
    if (dst.ColorBitDepth == 8 && !o.redIsAlpha && src.ColorBitDepth != 8) {
        const int bytes = src.ColorBitDepth / 8;
        // Other depths write nothing and still return 0.
        if (src.ColorBitDepth != 16 && src.ColorBitDepth != 24 && src.ColorBitDepth != 32) return 0;
        // A pixel with fewer bytes than its depth needs would have the next pixel's bytes read as
        // its own.
        if (src.BytesPerPixel < bytes) return 0;
        for (int y = 0; y < height; ++y) {
            const std::uint8_t* s = w.src + static_cast<std::ptrdiff_t>(y) * sourcePitch;
            std::uint8_t* d = w.dst + static_cast<std::ptrdiff_t>(y) * destPitch;
            for (int x = 0; x < width; ++x, s += src.BytesPerPixel) {
                const std::uint32_t p = LoadBytes(s, bytes);
                d[x] = static_cast<std::uint8_t>(
                    EncodeColorForFormat(&dst, static_cast<int>((p & src.RedMask) >> src.RedShift),
                                         static_cast<int>((p & src.GreenMask) >> src.GreenShift),
                                         static_cast<int>((p & src.BlueMask) >> src.BlueShift),
                                         static_cast<int>((p & src.AlphaMask) >> src.AlphaShift)));
            }
        }
        return 0;
    }

    // Plain index copy: the result is the highest index copied.
    if (dst.ColorBitDepth == 8 && !o.alphaOnly && !o.redIsAlpha) {
        if (src.ColorBitDepth != 8) return -1;
        // The indices are copied without changing a palette, so they keep their colours only if
        // both palettes agree. An all-zero rectangle returns 0, the same value the other cases use
        // for success.
        int highest = 0;
        for (int y = 0; y < height; ++y) {
            const std::uint8_t* s = w.src + static_cast<std::ptrdiff_t>(y) * sourcePitch;
            std::uint8_t* d = w.dst + static_cast<std::ptrdiff_t>(y) * destPitch;
            for (int x = 0; x < width; ++x) {
                d[x] = s[x];
                if (s[x] > highest) highest = s[x];
            }
        }
        return highest;
    }

    // Identical layouts: row copies.
    if (src.ChannelCount == 0 && dst.ChannelCount == 0 && src.ColorBitDepth == dst.ColorBitDepth &&
        src.RedMask == dst.RedMask && src.GreenMask == dst.GreenMask && src.BlueMask == dst.BlueMask &&
        src.AlphaMask == dst.AlphaMask && !o.alphaOnly && !o.redIsAlpha && !o.keyOn && !o.useAlphaImage &&
        src.BytesPerPixel == dst.BytesPerPixel) {
        // The pixel sizes are compared as well as the masks because 24-bit colours may be stored
        // in 3 or 4 bytes, which would make the rows different lengths.
        CopyRows(w, width * src.BytesPerPixel);
        return 0;
    }

    // Both calls leave the destination untouched when they return false, so falling through to the
    // general rule is always possible.
    if (RunByteChannels(w, dst, src, o)) return 0;
    if (RunFastPair(w, dst, src, o)) return 0;

    // If no alpha format was passed, alpha is all zeros here; useAlphaImage is then off, so the
    // rule does not read those fields.
    const PixelRule rule = MakeRule(dst, src, alpha, o, ChooseMode(dst, src, o));
    RunRule(w, rule, src, dst, alpha);
    return 0;
}

} // namespace VaVor
