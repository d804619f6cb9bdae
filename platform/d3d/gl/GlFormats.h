// How each DXGI format the stand-ins accept is kept in OpenGL: the internal
// format of its texture, and the format and type that describe the bytes of
// one pixel exactly as the interface lays them out, so that uploads and
// read-backs move bytes without conversion (BGRA and the 16-bit formats
// through GL's packed types). Depth formats have their own storage, and the
// typeless formats that depth textures are made with take it when they are
// bound for depth. Block-compressed formats are kept compressed where the
// context offers them and decoded to RGBA8 on upload where it does not.
#pragma once

#include "platform/d3d/gl/GlApi.h"
#include "platform/win32/Win32.h"

#include <cstddef>
#include <cstdint>

namespace Win32::D3D::Gl {

enum class Packing : std::uint8_t {
    Plain,
    DepthStencil24, // the interface keeps depth in bits 0-23 and stencil in 24-31, GL the other way round
    Blocks,         // 4 x 4 blocks
};

struct PixelStorage {
    GLenum Internal = 0;
    GLenum Format = 0;
    GLenum Type = 0;
};

// How the channels a texture stores are read by the samplers, for formats whose channels GL keeps
// elsewhere or lacks (Direct3D 9 reads a missing colour channel as 1).
enum class Swizzle : std::uint8_t {
    None,
    Luminance,      // L8, L16: (l, l, l, 1)
    LuminanceAlpha, // A8L8: (l, l, l, a) from (r, g)
    RedOnly,        // R16F, R32F: (r, 1, 1, 1)
    RedGreen,       // G16R16, G16R16F, G32R32F: (r, g, 1, 1)
    Opaque,         // X1R5G5B5: alpha 1
};

struct GlFormat {
    UINT Code;
    PixelStorage Colour; // Internal 0: no colour storage
    PixelStorage Depth;  // Internal 0: never a depth buffer
    Packing Pack;
    bool Integer;   // read and cleared as integers
    bool AlphaOnly; // the one channel is alpha
    bool Srgb;
    Swizzle Reads = Swizzle::None;
};

// Null for a format that has no row.
const GlFormat* DxgiGlFormat(UINT format);
// The same for the Direct3D 9 formats (D3DFORMAT codes).
const GlFormat* D3d9GlFormat(UINT format);
// The swizzle (GL_TEXTURE_SWIZZLE_RGBA values) of a format's reads; false when it needs none.
bool SwizzleOf(const GlFormat& format, GLint swizzle[4]);

// The storage a resource of the format takes: its depth storage when it is bound for depth or has
// no colour storage, else its colour storage. Block formats the context cannot keep compressed are
// stored as RGBA8 (Decoded set).
struct ChosenStorage {
    PixelStorage Pixels;
    bool Depth = false;
    bool Stencil = false;
    bool Decoded = false;
};
ChosenStorage ChooseStorage(const GlFormat& format, bool boundForDepth);

// Converts rows of depth-stencil pixels between the two orders of DepthStencil24 (in place).
void SwapDepthStencil24(void* pixels, std::size_t count, bool toGl);

// Decodes one 4 x 4 block of BC1, BC2 or BC3 (DXT1 to DXT5) into 16 RGBA8 pixels (row by row); false for
// other formats.
bool DecodeBlock(UINT format, const std::uint8_t* block, std::uint8_t rgba[64]);

namespace Testing {
// Makes the executor decode BC1 to BC3 itself as where the context offers no compressed formats.
void DecodeBlocksInSoftware(bool on);
} // namespace Testing

} // namespace Win32::D3D::Gl
