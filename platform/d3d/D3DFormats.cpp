// Format tables of the stand-ins.
#include "platform/d3d/D3DFormats.h"

#include "platform/d3d/D3D9.h"
#include "platform/d3d/Dxgi.h"

#include <cmath>
#include <cstring>

namespace Win32::D3D {

namespace {

// Describes the pixel layouts of DXGI and Direct3D 9 formats in two constant tables and encodes
// single pixels by them. A caller looks up a format code to get its table row, then passes that
// row to EncodeColour or EncodeDepthStencil. Those convert each value to the integer bits of its
// channel with ChannelValue and merge them into the pixel with PutBits; stencil values skip the
// conversion. The tables are the only shared state and never change, so no call order matters
// beyond having a row first.
constexpr ChannelKind U = ChannelKind::Unorm;
// Float channels must be 16 or 32 bits wide: ChannelValue sends 16 to HalfBits and treats any
// other width as a full 32-bit float.
constexpr ChannelKind F = ChannelKind::Float;
constexpr ChannelKind I = ChannelKind::Uint;
// The encoders test the kind, not the width, to skip an absent channel. Block-compressed rows use
// this for all four channels because their pixels have no bit position of their own.
constexpr ChannelInfo No{0, 0, ChannelKind::None};

// Channels by bit offset: {offset, bits, kind} for red, green, blue, alpha.
const FormatInfo DxgiFormats[] = {
    {DXGI_FORMAT_R32G32B32A32_TYPELESS,
     "R32G32B32A32_TYPELESS",
     16,
     1,
     false,
     {{0, 32, F}, {32, 32, F}, {64, 32, F}, {96, 32, F}}},
    {DXGI_FORMAT_R32G32B32A32_FLOAT,
     "R32G32B32A32_FLOAT",
     16,
     1,
     false,
     {{0, 32, F}, {32, 32, F}, {64, 32, F}, {96, 32, F}}},
    {DXGI_FORMAT_R32G32B32A32_UINT,
     "R32G32B32A32_UINT",
     16,
     1,
     false,
     {{0, 32, I}, {32, 32, I}, {64, 32, I}, {96, 32, I}}},
    {DXGI_FORMAT_R32G32B32_FLOAT,
     "R32G32B32_FLOAT",
     12,
     1,
     false,
     {{0, 32, F}, {32, 32, F}, {64, 32, F}, No}},
    {DXGI_FORMAT_R16G16B16A16_TYPELESS,
     "R16G16B16A16_TYPELESS",
     8,
     1,
     false,
     {{0, 16, U}, {16, 16, U}, {32, 16, U}, {48, 16, U}}},
    {DXGI_FORMAT_R16G16B16A16_FLOAT,
     "R16G16B16A16_FLOAT",
     8,
     1,
     false,
     {{0, 16, F}, {16, 16, F}, {32, 16, F}, {48, 16, F}}},
    {DXGI_FORMAT_R16G16B16A16_UNORM,
     "R16G16B16A16_UNORM",
     8,
     1,
     false,
     {{0, 16, U}, {16, 16, U}, {32, 16, U}, {48, 16, U}}},
    {DXGI_FORMAT_R32G32_FLOAT, "R32G32_FLOAT", 8, 1, false, {{0, 32, F}, {32, 32, F}, No, No}},
    {DXGI_FORMAT_R8G8B8A8_TYPELESS,
     "R8G8B8A8_TYPELESS",
     4,
     1,
     false,
     {{0, 8, U}, {8, 8, U}, {16, 8, U}, {24, 8, U}}},
    {DXGI_FORMAT_R8G8B8A8_UNORM,
     "R8G8B8A8_UNORM",
     4,
     1,
     false,
     {{0, 8, U}, {8, 8, U}, {16, 8, U}, {24, 8, U}}},
    {DXGI_FORMAT_R8G8B8A8_UNORM_SRGB,
     "R8G8B8A8_UNORM_SRGB",
     4,
     1,
     false,
     {{0, 8, U}, {8, 8, U}, {16, 8, U}, {24, 8, U}}},
    {DXGI_FORMAT_R8G8B8A8_UINT, "R8G8B8A8_UINT", 4, 1, false, {{0, 8, I}, {8, 8, I}, {16, 8, I}, {24, 8, I}}},
    {DXGI_FORMAT_R16G16_FLOAT, "R16G16_FLOAT", 4, 1, false, {{0, 16, F}, {16, 16, F}, No, No}},
    {DXGI_FORMAT_R16G16_UNORM, "R16G16_UNORM", 4, 1, false, {{0, 16, U}, {16, 16, U}, No, No}},
    {DXGI_FORMAT_R32_TYPELESS, "R32_TYPELESS", 4, 1, false, {{0, 32, F}, No, No, No}},
    {DXGI_FORMAT_D32_FLOAT, "D32_FLOAT", 4, 1, true, {{0, 32, F}, No, No, No}},
    {DXGI_FORMAT_R32_FLOAT, "R32_FLOAT", 4, 1, false, {{0, 32, F}, No, No, No}},
    {DXGI_FORMAT_R32_UINT, "R32_UINT", 4, 1, false, {{0, 32, I}, No, No, No}},
    {DXGI_FORMAT_R24G8_TYPELESS, "R24G8_TYPELESS", 4, 1, false, {{0, 24, U}, {24, 8, I}, No, No}},
    {DXGI_FORMAT_D24_UNORM_S8_UINT, "D24_UNORM_S8_UINT", 4, 1, true, {{0, 24, U}, {24, 8, I}, No, No}},
    {DXGI_FORMAT_R24_UNORM_X8_TYPELESS, "R24_UNORM_X8_TYPELESS", 4, 1, false, {{0, 24, U}, No, No, No}},
    {DXGI_FORMAT_R8G8_UNORM, "R8G8_UNORM", 2, 1, false, {{0, 8, U}, {8, 8, U}, No, No}},
    {DXGI_FORMAT_R16_TYPELESS, "R16_TYPELESS", 2, 1, false, {{0, 16, U}, No, No, No}},
    {DXGI_FORMAT_R16_FLOAT, "R16_FLOAT", 2, 1, false, {{0, 16, F}, No, No, No}},
    {DXGI_FORMAT_D16_UNORM, "D16_UNORM", 2, 1, true, {{0, 16, U}, No, No, No}},
    {DXGI_FORMAT_R16_UNORM, "R16_UNORM", 2, 1, false, {{0, 16, U}, No, No, No}},
    {DXGI_FORMAT_R16_UINT, "R16_UINT", 2, 1, false, {{0, 16, I}, No, No, No}},
    {DXGI_FORMAT_R8_UNORM, "R8_UNORM", 1, 1, false, {{0, 8, U}, No, No, No}},
    {DXGI_FORMAT_A8_UNORM, "A8_UNORM", 1, 1, false, {No, No, No, {0, 8, U}}},
    {DXGI_FORMAT_BC1_UNORM, "BC1_UNORM", 8, 4, false, {No, No, No, No}},
    {DXGI_FORMAT_BC2_UNORM, "BC2_UNORM", 16, 4, false, {No, No, No, No}},
    {DXGI_FORMAT_BC3_UNORM, "BC3_UNORM", 16, 4, false, {No, No, No, No}},
    {DXGI_FORMAT_B5G6R5_UNORM, "B5G6R5_UNORM", 2, 1, false, {{11, 5, U}, {5, 6, U}, {0, 5, U}, No}},
    {DXGI_FORMAT_B5G5R5A1_UNORM,
     "B5G5R5A1_UNORM",
     2,
     1,
     false,
     {{10, 5, U}, {5, 5, U}, {0, 5, U}, {15, 1, U}}},
    {DXGI_FORMAT_B8G8R8A8_UNORM,
     "B8G8R8A8_UNORM",
     4,
     1,
     false,
     {{16, 8, U}, {8, 8, U}, {0, 8, U}, {24, 8, U}}},
    {DXGI_FORMAT_B8G8R8X8_UNORM, "B8G8R8X8_UNORM", 4, 1, false, {{16, 8, U}, {8, 8, U}, {0, 8, U}, No}},
    {DXGI_FORMAT_B8G8R8A8_TYPELESS,
     "B8G8R8A8_TYPELESS",
     4,
     1,
     false,
     {{16, 8, U}, {8, 8, U}, {0, 8, U}, {24, 8, U}}},
    {DXGI_FORMAT_B8G8R8A8_UNORM_SRGB,
     "B8G8R8A8_UNORM_SRGB",
     4,
     1,
     false,
     {{16, 8, U}, {8, 8, U}, {0, 8, U}, {24, 8, U}}},
    {DXGI_FORMAT_BC7_UNORM, "BC7_UNORM", 16, 4, false, {No, No, No, No}},
    {DXGI_FORMAT_BC7_UNORM_SRGB, "BC7_UNORM_SRGB", 16, 4, false, {No, No, No, No}},
    {DXGI_FORMAT_B4G4R4A4_UNORM,
     "B4G4R4A4_UNORM",
     2,
     1,
     false,
     {{8, 4, U}, {4, 4, U}, {0, 4, U}, {12, 4, U}}},
};

// Colour names here run from the highest bit down, so A8R8G8B8 has blue at bit 0 and matches
// DXGI's B8G8R8A8. Luminance sits in the red slot, and X formats have no alpha channel, so
// encoding a colour leaves their unused bits as they were.
const FormatInfo D3D9Formats[] = {
    {D3DFMT_R8G8B8, "R8G8B8", 3, 1, false, {{16, 8, U}, {8, 8, U}, {0, 8, U}, No}},
    {D3DFMT_A8R8G8B8, "A8R8G8B8", 4, 1, false, {{16, 8, U}, {8, 8, U}, {0, 8, U}, {24, 8, U}}},
    {D3DFMT_X8R8G8B8, "X8R8G8B8", 4, 1, false, {{16, 8, U}, {8, 8, U}, {0, 8, U}, No}},
    {D3DFMT_R5G6B5, "R5G6B5", 2, 1, false, {{11, 5, U}, {5, 6, U}, {0, 5, U}, No}},
    {D3DFMT_X1R5G5B5, "X1R5G5B5", 2, 1, false, {{10, 5, U}, {5, 5, U}, {0, 5, U}, No}},
    {D3DFMT_A1R5G5B5, "A1R5G5B5", 2, 1, false, {{10, 5, U}, {5, 5, U}, {0, 5, U}, {15, 1, U}}},
    {D3DFMT_A4R4G4B4, "A4R4G4B4", 2, 1, false, {{8, 4, U}, {4, 4, U}, {0, 4, U}, {12, 4, U}}},
    {D3DFMT_A8, "A8", 1, 1, false, {No, No, No, {0, 8, U}}},
    {D3DFMT_A8B8G8R8, "A8B8G8R8", 4, 1, false, {{0, 8, U}, {8, 8, U}, {16, 8, U}, {24, 8, U}}},
    {D3DFMT_X8B8G8R8, "X8B8G8R8", 4, 1, false, {{0, 8, U}, {8, 8, U}, {16, 8, U}, No}},
    {D3DFMT_G16R16, "G16R16", 4, 1, false, {{0, 16, U}, {16, 16, U}, No, No}},
    {D3DFMT_A16B16G16R16, "A16B16G16R16", 8, 1, false, {{0, 16, U}, {16, 16, U}, {32, 16, U}, {48, 16, U}}},
    {D3DFMT_L8, "L8", 1, 1, false, {{0, 8, U}, No, No, No}},
    {D3DFMT_A8L8, "A8L8", 2, 1, false, {{0, 8, U}, No, No, {8, 8, U}}},
    {D3DFMT_D32, "D32", 4, 1, true, {{0, 32, U}, No, No, No}},
    {D3DFMT_D24S8, "D24S8", 4, 1, true, {{0, 24, U}, {24, 8, I}, No, No}},
    {D3DFMT_D24X8, "D24X8", 4, 1, true, {{0, 24, U}, No, No, No}},
    {D3DFMT_D16, "D16", 2, 1, true, {{0, 16, U}, No, No, No}},
    {D3DFMT_L16, "L16", 2, 1, false, {{0, 16, U}, No, No, No}},
    {D3DFMT_INDEX16, "INDEX16", 2, 1, false, {{0, 16, I}, No, No, No}},
    {D3DFMT_INDEX32, "INDEX32", 4, 1, false, {{0, 32, I}, No, No, No}},
    {D3DFMT_R16F, "R16F", 2, 1, false, {{0, 16, F}, No, No, No}},
    {D3DFMT_G16R16F, "G16R16F", 4, 1, false, {{0, 16, F}, {16, 16, F}, No, No}},
    {D3DFMT_A16B16G16R16F, "A16B16G16R16F", 8, 1, false, {{0, 16, F}, {16, 16, F}, {32, 16, F}, {48, 16, F}}},
    {D3DFMT_R32F, "R32F", 4, 1, false, {{0, 32, F}, No, No, No}},
    {D3DFMT_G32R32F, "G32R32F", 8, 1, false, {{0, 32, F}, {32, 32, F}, No, No}},
    {D3DFMT_A32B32G32R32F,
     "A32B32G32R32F",
     16,
     1,
     false,
     {{0, 32, F}, {32, 32, F}, {64, 32, F}, {96, 32, F}}},
    {D3DFMT_DXT1, "DXT1", 8, 4, false, {No, No, No, No}},
    {D3DFMT_DXT2, "DXT2", 16, 4, false, {No, No, No, No}},
    {D3DFMT_DXT3, "DXT3", 16, 4, false, {No, No, No, No}},
    {D3DFMT_DXT4, "DXT4", 16, 4, false, {No, No, No, No}},
    {D3DFMT_DXT5, "DXT5", 16, 4, false, {No, No, No, No}},
};

// Linear search by code, so the order of rows is free. The result points into a static table: it
// stays valid for the whole run and must not be freed. An unlisted code gives null, which callers
// have to check.
template <std::size_t N> const FormatInfo* Find(const FormatInfo (&table)[N], UINT format) {
    for (const FormatInfo& info : table)
        if (info.Code == format) return &info;
    return nullptr;
}

// Half-precision bits of a float (round to nearest even), enough for clear colours.
std::uint16_t HalfBits(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, 4);
    // Moves the float's sign from bit 31 to bit 15, where the half keeps it.
    const std::uint32_t sign = (bits >> 16) & 0x8000u;
    // Rebiases the exponent from 127 to 15. For 1.0f the field is 127, giving 15, and the result
    // is 15 << 10 = 0x3C00.
    const int exponent = static_cast<int>((bits >> 23) & 0xFF) - 127 + 15;
    std::uint32_t mantissa = bits & 0x7FFFFFu;
    // Infinity and NaN come first because their exponent field is no real exponent. A NaN keeps
    // its sign but its payload shrinks to one set bit, so it can't turn into infinity.
    if (((bits >> 23) & 0xFF) == 0xFF)
        return static_cast<std::uint16_t>(sign | 0x7C00u | (mantissa ? 0x200u : 0));
    // Exponent 31 is reserved for infinity in a half, so 65536.0f and anything larger becomes
    // infinity with the same sign.
    if (exponent >= 31) return static_cast<std::uint16_t>(sign | 0x7C00u);
    // Too small for a normal half: the result is a subnormal, counted in units of 2^-24, or zero.
    if (exponent <= 0) {
        // Below 2^-25, less than half the smallest subnormal, everything rounds to signed zero.
        // Zero itself leaves here too. The test also caps the shift below at 24, within the width
        // of the integer.
        if (exponent < -10) return static_cast<std::uint16_t>(sign);
        // Subnormals have no implied leading 1, so it must be made explicit before shifting.
        mantissa |= 0x800000u;
        const int shift = 14 - exponent;
        std::uint32_t half = mantissa >> shift;
        const std::uint32_t rest = mantissa & ((1u << shift) - 1);
        const std::uint32_t halfway = 1u << (shift - 1);
        // Ties go to the even neighbour: 2^-25 is exactly halfway between 0 and 1 unit and becomes
        // 0. A carry out of the ten mantissa bits gives 0x400, which is correctly the smallest
        // normal half.
        if (rest > halfway || (rest == halfway && (half & 1))) ++half;
        return static_cast<std::uint16_t>(sign | half);
    }
    std::uint32_t half = sign | static_cast<std::uint32_t>(exponent) << 10 | mantissa >> 13;
    const std::uint32_t rest = mantissa & 0x1FFFu;
    // The carry may run into the exponent, as it should. 65520.0f starts as 0x7BFF with a
    // remainder of exactly 0x1000; being odd it rounds up to 0x7C00, infinity.
    if (rest > 0x1000u || (rest == 0x1000u && (half & 1))) ++half;
    return static_cast<std::uint16_t>(half);
}

// Writes the low bits of value at a bit offset counted from the lowest bit of the first byte, so a
// channel may straddle bytes. Green of R5G6B5 (offset 5, 6 bits) fills bits 5-7 of byte 0 and bits
// 0-2 of byte 1. Zeros are cleared explicitly and all bits outside the channel survive, which lets
// channels be written one at a time.
void PutBits(std::uint8_t* pixel, unsigned offset, unsigned bits, std::uint64_t value) {
    for (unsigned i = 0; i < bits; ++i) {
        const unsigned bit = offset + i;
        const std::uint8_t mask = static_cast<std::uint8_t>(1u << (bit & 7));
        if ((value >> i) & 1)
            pixel[bit >> 3] |= mask;
        else
            pixel[bit >> 3] &= static_cast<std::uint8_t>(~mask);
    }
}

// Converts one component to the raw bits of its channel, right-aligned for PutBits.
std::uint64_t ChannelValue(const ChannelInfo& channel, float value) {
    switch (channel.Kind) {
    case ChannelKind::Unorm: {
        const double clamped = value < 0.0f ? 0.0 : value > 1.0f ? 1.0 : value;
        // Double is needed for the wide channels: 2^32 - 1 for D32 has no exact float and would
        // round up to 2^32, one bit too many.
        const double top = static_cast<double>((std::uint64_t{1} << channel.Bits) - 1);
        // Rounds to the nearest step: 0.5 in 8 bits is 127.5 + 0.5, so 128, and 1.0 gives 255.
        return static_cast<std::uint64_t>(std::floor(clamped * top + 0.5));
    }
    case ChannelKind::Float:
        if (channel.Bits == 16) return HalfBits(value);
        {
            std::uint32_t bits;
            std::memcpy(&bits, &value, 4);
            // The float's bits go in unchanged, with no clamping to 0..1.
            return bits;
        }
    case ChannelKind::Uint:
        // Integer channels are not scaled: 2.9 becomes 2, and negative values become 0.
        return value <= 0.0f ? 0 : static_cast<std::uint64_t>(value);
    case ChannelKind::None:
        break;
    }
    return 0;
}

} // namespace

// Returns null for a DXGI code without a row. DXGI and Direct3D 9 codes are separate numberings,
// so the code must come from the matching interface.
const FormatInfo* DxgiFormatInfo(UINT format) {
    return Find(DxgiFormats, format);
}

// The Direct3D 9 counterpart of DxgiFormatInfo, with the same null result for an unlisted
// D3DFORMAT.
const FormatInfo* D3D9FormatInfo(UINT format) {
    return Find(D3D9Formats, format);
}

// Encodes an RGBA colour into one pixel, channel by channel. Block-compressed and depth formats
// return with the pixel untouched. Components the format lacks are dropped, so A8 stores only
// rgba[3] and L8 only rgba[0], without weighting in green and blue.
void EncodeColour(const FormatInfo& format, const float rgba[4], std::uint8_t* pixel) {
    if (format.BlockSize != 1 || format.Depth) return;
    for (int c = 0; c < 4; ++c) {
        const ChannelInfo& channel = format.Channels[c];
        if (channel.Kind != ChannelKind::None)
            PutBits(pixel, channel.Offset, channel.Bits, ChannelValue(channel, rgba[c]));
    }
}

// Writes depth, stencil or both into one pixel, taking channel 0 as depth and channel 1 as
// stencil. The part not requested keeps its old bits, so the pixel must already hold its current
// contents. The Depth flag isn't checked here: a colour row would have its red and green
// overwritten.
void EncodeDepthStencil(const FormatInfo& format, bool writeDepth, float depth, bool writeStencil,
                        UINT stencil, std::uint8_t* pixel) {
    const ChannelInfo& d = format.Channels[0];
    const ChannelInfo& s = format.Channels[1];
    if (writeDepth && d.Kind != ChannelKind::None) PutBits(pixel, d.Offset, d.Bits, ChannelValue(d, depth));
    // Stencil is stored as a plain integer cut to 8 bits, so 0x1FF is written as 0xFF. Formats
    // without stencil, such as D16, ignore the request.
    if (writeStencil && s.Kind != ChannelKind::None) PutBits(pixel, s.Offset, s.Bits, stencil & 0xFFu);
}

} // namespace Win32::D3D
