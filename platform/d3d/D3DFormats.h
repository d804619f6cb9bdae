// The pixel layout of the DXGI and Direct3D 9 formats the stand-ins accept:
// bytes per pixel (or per 4 x 4 block), where each channel lies, and how a
// clear colour or depth is written in them. One table per interface, as data.
#pragma once

#include "platform/win32/Win32.h"

#include <cstdint>

namespace Win32::D3D {

enum class ChannelKind : std::uint8_t { None, Unorm, Float, Uint };

struct ChannelInfo {
    std::uint8_t Offset; // first bit in the pixel
    std::uint8_t Bits;
    ChannelKind Kind;
};

struct FormatInfo {
    UINT Code;
    const char* Name;        // without its prefix
    UINT BlockBytes;         // bytes of one pixel, or of one 4 x 4 block
    UINT BlockSize;          // 1, or 4 for block-compressed formats
    bool Depth;              // depth in Channels[0], stencil in Channels[1]
    ChannelInfo Channels[4]; // red, green, blue, alpha
};

// Null for a format the stand-ins do not know.
const FormatInfo* DxgiFormatInfo(UINT format);
const FormatInfo* D3D9FormatInfo(UINT format);

// Writes one pixel of the format: the colour (0 to 1 per channel; missing channels are
// dropped), or the depth and stencil of a depth format.
void EncodeColour(const FormatInfo& format, const float rgba[4], std::uint8_t* pixel);
void EncodeDepthStencil(const FormatInfo& format, bool writeDepth, float depth, bool writeStencil,
                        UINT stencil, std::uint8_t* pixel);

} // namespace Win32::D3D
