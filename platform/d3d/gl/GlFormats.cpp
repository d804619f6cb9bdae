// The DXGI and Direct3D 9 format tables of the GL executor and the decoding of BC1 to BC3.
#include "platform/d3d/gl/GlFormats.h"

#include "platform/d3d/D3D9.h"
#include "platform/d3d/Dxgi.h"
#include "platform/d3d/gl/GlContext.h"

#include <cstring>

namespace Win32::D3D::Gl {

namespace {

// Internal 0 marks a kind of storage the format does not have: depth-only rows put None in Colour
// and colour-only rows put it in Depth. ChooseStorage tests exactly that field, so a new row must
// leave the unused side at None.
constexpr PixelStorage None{};
constexpr Packing P = Packing::Plain;

// clang-format off
const GlFormat DxgiTable[] = {
    {DXGI_FORMAT_R32G32B32A32_TYPELESS, {GL_RGBA32F, GL_RGBA, GL_FLOAT}, None, P, false, false, false},
    {DXGI_FORMAT_R32G32B32A32_FLOAT, {GL_RGBA32F, GL_RGBA, GL_FLOAT}, None, P, false, false, false},
    {DXGI_FORMAT_R32G32B32A32_UINT, {GL_RGBA32UI, GL_RGBA_INTEGER, GL_UNSIGNED_INT}, None, P, true, false, false},
    {DXGI_FORMAT_R32G32B32_FLOAT, {GL_RGB32F, GL_RGB, GL_FLOAT}, None, P, false, false, false},
    {DXGI_FORMAT_R16G16B16A16_TYPELESS, {GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT}, None, P, false, false, false},
    {DXGI_FORMAT_R16G16B16A16_FLOAT, {GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT}, None, P, false, false, false},
    {DXGI_FORMAT_R16G16B16A16_UNORM, {GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT}, None, P, false, false, false},
    {DXGI_FORMAT_R32G32_FLOAT, {GL_RG32F, GL_RG, GL_FLOAT}, None, P, false, false, false},
    {DXGI_FORMAT_R8G8B8A8_TYPELESS, {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE}, None, P, false, false, false},
    {DXGI_FORMAT_R8G8B8A8_UNORM, {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE}, None, P, false, false, false},
    {DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, {GL_SRGB8_ALPHA8, GL_RGBA, GL_UNSIGNED_BYTE}, None, P, false, false, true},
    {DXGI_FORMAT_R8G8B8A8_UINT, {GL_RGBA8UI, GL_RGBA_INTEGER, GL_UNSIGNED_BYTE}, None, P, true, false, false},
    {DXGI_FORMAT_R16G16_FLOAT, {GL_RG16F, GL_RG, GL_HALF_FLOAT}, None, P, false, false, false},
    {DXGI_FORMAT_R16G16_UNORM, {GL_RG16, GL_RG, GL_UNSIGNED_SHORT}, None, P, false, false, false},
    {DXGI_FORMAT_R32_TYPELESS,
     {GL_R32F, GL_RED, GL_FLOAT},
     {GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, GL_FLOAT},
     P,
     false,
     false,
     false},
    {DXGI_FORMAT_D32_FLOAT, None, {GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, GL_FLOAT}, P, false, false, false},
    {DXGI_FORMAT_R32_FLOAT, {GL_R32F, GL_RED, GL_FLOAT}, None, P, false, false, false},
    {DXGI_FORMAT_R32_UINT, {GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT}, None, P, true, false, false},
    {DXGI_FORMAT_R24G8_TYPELESS,
     None,
     {GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8},
     Packing::DepthStencil24,
     false,
     false,
     false},
    {DXGI_FORMAT_D24_UNORM_S8_UINT,
     None,
     {GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8},
     Packing::DepthStencil24,
     false,
     false,
     false},
    {DXGI_FORMAT_R24_UNORM_X8_TYPELESS,
     None,
     {GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8},
     Packing::DepthStencil24,
     false,
     false,
     false},
    {DXGI_FORMAT_R8G8_UNORM, {GL_RG8, GL_RG, GL_UNSIGNED_BYTE}, None, P, false, false, false},
    {DXGI_FORMAT_R16_TYPELESS,
     {GL_R16, GL_RED, GL_UNSIGNED_SHORT},
     {GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT},
     P,
     false,
     false,
     false},
    {DXGI_FORMAT_R16_FLOAT, {GL_R16F, GL_RED, GL_HALF_FLOAT}, None, P, false, false, false},
    {DXGI_FORMAT_D16_UNORM, None, {GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT}, P, false, false, false},
    {DXGI_FORMAT_R16_UNORM, {GL_R16, GL_RED, GL_UNSIGNED_SHORT}, None, P, false, false, false},
    {DXGI_FORMAT_R16_UINT, {GL_R16UI, GL_RED_INTEGER, GL_UNSIGNED_SHORT}, None, P, true, false, false},
    {DXGI_FORMAT_R8_UNORM, {GL_R8, GL_RED, GL_UNSIGNED_BYTE}, None, P, false, false, false},
    {DXGI_FORMAT_A8_UNORM, {GL_R8, GL_RED, GL_UNSIGNED_BYTE}, None, P, false, true, false},
    {DXGI_FORMAT_BC1_UNORM, {GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 0, 0}, None, Packing::Blocks, false, false, false},
    {DXGI_FORMAT_BC2_UNORM, {GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 0, 0}, None, Packing::Blocks, false, false, false},
    {DXGI_FORMAT_BC3_UNORM, {GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 0, 0}, None, Packing::Blocks, false, false, false},
    {DXGI_FORMAT_B5G6R5_UNORM, {GL_RGB565, GL_RGB, GL_UNSIGNED_SHORT_5_6_5}, None, P, false, false, false},
    {DXGI_FORMAT_B5G5R5A1_UNORM, {GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV}, None, P, false, false, false},
    {DXGI_FORMAT_B8G8R8A8_UNORM, {GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE}, None, P, false, false, false},
    {DXGI_FORMAT_B8G8R8X8_UNORM, {GL_RGB8, GL_BGRA, GL_UNSIGNED_BYTE}, None, P, false, false, false},
    {DXGI_FORMAT_B8G8R8A8_TYPELESS, {GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE}, None, P, false, false, false},
    {DXGI_FORMAT_B8G8R8A8_UNORM_SRGB, {GL_SRGB8_ALPHA8, GL_BGRA, GL_UNSIGNED_BYTE}, None, P, false, false, true},
    {DXGI_FORMAT_BC7_UNORM, {GL_COMPRESSED_RGBA_BPTC_UNORM, 0, 0}, None, Packing::Blocks, false, false, false},
    {DXGI_FORMAT_BC7_UNORM_SRGB,
     {GL_COMPRESSED_SRGB_ALPHA_BPTC_UNORM, 0, 0},
     None,
     Packing::Blocks,
     false,
     false,
     true},
    {DXGI_FORMAT_B4G4R4A4_UNORM, {GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV}, None, P, false, false, false},
};

// Direct3D 9 keeps A8R8G8B8 as the bytes B, G, R, A (GL's BGRA), its 16-bit formats with red in the
// high bits, depth 24 and stencil 8 as DXGI does, and luminance in the red channel (swizzled).
constexpr GlFormat D3d9Table[] = {
    {D3DFMT_R8G8B8, {GL_RGB8, GL_BGR, GL_UNSIGNED_BYTE}, None, P, false, false, false},
    {D3DFMT_A8R8G8B8, {GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE}, None, P, false, false, false},
    {D3DFMT_X8R8G8B8, {GL_RGB8, GL_BGRA, GL_UNSIGNED_BYTE}, None, P, false, false, false},
    {D3DFMT_R5G6B5, {GL_RGB565, GL_RGB, GL_UNSIGNED_SHORT_5_6_5}, None, P, false, false, false},
    {D3DFMT_X1R5G5B5, {GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV}, None, P, false, false, false, Swizzle::Opaque},
    {D3DFMT_A1R5G5B5, {GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV}, None, P, false, false, false},
    {D3DFMT_A4R4G4B4, {GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV}, None, P, false, false, false},
    {D3DFMT_A8, {GL_R8, GL_RED, GL_UNSIGNED_BYTE}, None, P, false, true, false},
    {D3DFMT_A2B10G10R10, {GL_RGB10_A2, GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV}, None, P, false, false, false},
    {D3DFMT_A8B8G8R8, {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE}, None, P, false, false, false},
    {D3DFMT_X8B8G8R8, {GL_RGB8, GL_RGBA, GL_UNSIGNED_BYTE}, None, P, false, false, false},
    {D3DFMT_G16R16, {GL_RG16, GL_RG, GL_UNSIGNED_SHORT}, None, P, false, false, false, Swizzle::RedGreen},
    {D3DFMT_A2R10G10B10, {GL_RGB10_A2, GL_BGRA, GL_UNSIGNED_INT_2_10_10_10_REV}, None, P, false, false, false},
    {D3DFMT_A16B16G16R16, {GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT}, None, P, false, false, false},
    {D3DFMT_L8, {GL_R8, GL_RED, GL_UNSIGNED_BYTE}, None, P, false, false, false, Swizzle::Luminance},
    {D3DFMT_A8L8, {GL_RG8, GL_RG, GL_UNSIGNED_BYTE}, None, P, false, false, false, Swizzle::LuminanceAlpha},
    {D3DFMT_L16, {GL_R16, GL_RED, GL_UNSIGNED_SHORT}, None, P, false, false, false, Swizzle::Luminance},
    {D3DFMT_D32, None, {GL_DEPTH_COMPONENT32, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT}, P, false, false, false},
    {D3DFMT_D24S8,
     None,
     {GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8},
     Packing::DepthStencil24,
     false,
     false,
     false},
    {D3DFMT_D24X8,
     None,
     {GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8},
     Packing::DepthStencil24,
     false,
     false,
     false},
    {D3DFMT_D16, None, {GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT}, P, false, false, false},
    {D3DFMT_R16F, {GL_R16F, GL_RED, GL_HALF_FLOAT}, None, P, false, false, false, Swizzle::RedOnly},
    {D3DFMT_G16R16F, {GL_RG16F, GL_RG, GL_HALF_FLOAT}, None, P, false, false, false, Swizzle::RedGreen},
    {D3DFMT_A16B16G16R16F, {GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT}, None, P, false, false, false},
    {D3DFMT_R32F, {GL_R32F, GL_RED, GL_FLOAT}, None, P, false, false, false, Swizzle::RedOnly},
    {D3DFMT_G32R32F, {GL_RG32F, GL_RG, GL_FLOAT}, None, P, false, false, false, Swizzle::RedGreen},
    {D3DFMT_A32B32G32R32F, {GL_RGBA32F, GL_RGBA, GL_FLOAT}, None, P, false, false, false},
    {D3DFMT_DXT1, {GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 0, 0}, None, Packing::Blocks, false, false, false},
    {D3DFMT_DXT2, {GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 0, 0}, None, Packing::Blocks, false, false, false},
    {D3DFMT_DXT3, {GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 0, 0}, None, Packing::Blocks, false, false, false},
    {D3DFMT_DXT4, {GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 0, 0}, None, Packing::Blocks, false, false, false},
    {D3DFMT_DXT5, {GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 0, 0}, None, Packing::Blocks, false, false, false},
};
// clang-format on

bool SoftwareBlocks = false;

// ---- BC1 to BC3 ----

void Rgb565(std::uint16_t value, int rgb[3]) {
    const int r = value >> 11, g = (value >> 5) & 63, b = value & 31;
    // The top bits are repeated in the vacated low bits so that the full range is reached: 31
    // gives 248 | 7 = 255 and 0 stays 0, where a bare shift would stop at 248. Green has six bits
    // and repeats two: 63 gives 252 | 3 = 255.
    rgb[0] = (r << 3) | (r >> 2);
    rgb[1] = (g << 2) | (g >> 4);
    rgb[2] = (b << 3) | (b >> 2);
}

// The colour half of a block: two 565 end points and 2-bit indices. With fourColours the block
// always has two interpolated colours; otherwise an end point order c0 <= c1 gives one midpoint
// and transparent black.
void DecodeColours(const std::uint8_t* block, bool fourColours, std::uint8_t rgba[64]) {
    // The end points are stored low byte first and are put together byte by byte, so neither the
    // host's byte order nor the alignment of the block matters.
    const std::uint16_t c0 = static_cast<std::uint16_t>(block[0] | block[1] << 8);
    const std::uint16_t c1 = static_cast<std::uint16_t>(block[2] | block[3] << 8);
    int palette[4][4];
    Rgb565(c0, palette[0]);
    Rgb565(c1, palette[1]);
    palette[0][3] = palette[1][3] = 255;
    // The order test uses the raw 16-bit values, not the expanded colours. BC1 passes fourColours
    // false and so lets the order choose the mode; BC2 and BC3 carry their own alpha and pass
    // true, which makes the order irrelevant.
    if (fourColours || c0 > c1) {
        for (int c = 0; c < 3; ++c) {
            // The two colours lie at one third and two thirds of the way, rounded down: end points
            // 255 and 0 give 170 and 85.
            palette[2][c] = (2 * palette[0][c] + palette[1][c]) / 3;
            palette[3][c] = (palette[0][c] + 2 * palette[1][c]) / 3;
        }
        palette[2][3] = palette[3][3] = 255;
    } else {
        for (int c = 0; c < 3; ++c) {
            palette[2][c] = (palette[0][c] + palette[1][c]) / 2;
            palette[3][c] = 0;
        }
        palette[2][3] = 255;
        // Index 3 is the one palette entry with alpha 0; its colour was zeroed in the loop above.
        palette[3][3] = 0;
    }
    // The last byte is widened to unsigned before its shift, because a byte promoted to int and
    // moved up by 24 could reach the sign bit.
    const std::uint32_t indices =
        block[4] | block[5] << 8 | block[6] << 16 | static_cast<std::uint32_t>(block[7]) << 24;
    // Pixel i, counted row by row, takes bits 2i and 2i + 1. Pixel 5 (row 1, column 1) reads bits
    // 10 and 11, which are bits 2 and 3 of block[5].
    for (int i = 0; i < 16; ++i) {
        const int* colour = palette[(indices >> (2 * i)) & 3];
        // Alpha is written along with the colour, so the BC2 and BC3 branches of DecodeBlock must
        // fill in their own alpha after this call, not before it.
        for (int c = 0; c < 4; ++c) rgba[i * 4 + c] = static_cast<std::uint8_t>(colour[c]);
    }
}

} // namespace

// Searches the rows in order and returns a pointer into the static table, which stays valid and
// must not be freed. DXGI and Direct3D 9 codes overlap as numbers (28 is R8G8B8A8_UNORM in one and
// D3DFMT_A8 in the other), so the caller has to pick the lookup that belongs to its interface.
const GlFormat* DxgiGlFormat(UINT format) {
    for (const GlFormat& row : DxgiTable)
        if (row.Code == format) return &row;
    return nullptr;
}

const GlFormat* D3d9GlFormat(UINT format) {
    for (const GlFormat& row : D3d9Table)
        if (row.Code == format) return &row;
    return nullptr;
}

// Starts from the identity mapping, applies AlphaOnly, then lets Reads replace single channels.
// Entry i names the stored channel, or the constant, that a sampler gets for output channel i.
// When the result is false the caller's array is left unwritten.
bool SwizzleOf(const GlFormat& format, GLint swizzle[4]) {
    const GLint r = GL_RED, g = GL_GREEN, b = GL_BLUE, a = GL_ALPHA, one = GL_ONE;
    GLint chosen[4] = {r, g, b, a};
    // The single alpha channel is stored in red, so a sampler has to see (0, 0, 0, r).
    if (format.AlphaOnly) {
        chosen[0] = chosen[1] = chosen[2] = GL_ZERO;
        chosen[3] = r;
    }
    switch (format.Reads) {
    case Swizzle::None:
        // An alpha-only format has Reads at None but still needs the mapping made above, so only a
        // format with neither property returns false.
        if (!format.AlphaOnly) return false;
        break;
    case Swizzle::Luminance:
        chosen[1] = chosen[2] = r;
        chosen[3] = one;
        break;
    case Swizzle::LuminanceAlpha:
        // Entry 0 already is red, so luminance from red fills all three colour channels, and alpha
        // comes from the second stored channel.
        chosen[1] = chosen[2] = r;
        chosen[3] = g;
        break;
    case Swizzle::RedOnly:
        chosen[1] = chosen[2] = chosen[3] = one;
        break;
    case Swizzle::RedGreen:
        chosen[2] = chosen[3] = one;
        break;
    case Swizzle::Opaque:
        // X1R5G5B5 is stored as GL_RGB5_A1, so its unused bit lands in a real alpha channel and
        // must be hidden. The X8 formats are stored as GL_RGB8, which has no alpha, and need no
        // such entry.
        chosen[3] = one;
        break;
    }
    for (int i = 0; i < 4; ++i) swizzle[i] = chosen[i];
    return true;
}

ChosenStorage ChooseStorage(const GlFormat& format, bool boundForDepth) {
    ChosenStorage chosen;
    // R32_TYPELESS has both storages and becomes a depth texture only when bound for depth,
    // otherwise R32F. D24S8 has no colour storage and takes its depth storage even when
    // boundForDepth is false. A format without depth storage falls through to colour whatever the
    // flag says.
    if (format.Depth.Internal != 0 && (boundForDepth || format.Colour.Internal == 0)) {
        chosen.Pixels = format.Depth;
        chosen.Depth = true;
        // This follows the GL pixel format, not the format's name, so D24X8 also reports a stencil
        // part.
        chosen.Stencil = format.Depth.Format == GL_DEPTH_STENCIL;
        return chosen;
    }
    chosen.Pixels = format.Colour;
    if (format.Pack == Packing::Blocks) {
        const bool bc7 = format.Code == DXGI_FORMAT_BC7_UNORM || format.Code == DXGI_FORMAT_BC7_UNORM_SRGB;
        // The conditional binds last: BC7 depends on Bptc alone, while the other block formats
        // need S3tc and the software switch off.
        const bool native = bc7 ? Caps().Bptc : Caps().S3tc && !SoftwareBlocks;
        if (!native) {
            // The replacement keeps the sRGB property, so that samplers still convert the texels
            // to linear values.
            chosen.Pixels = {format.Srgb ? GLenum(GL_SRGB8_ALPHA8) : GLenum(GL_RGBA8), GL_RGBA,
                             GL_UNSIGNED_BYTE};
            // Pixels now describes RGBA8 texels, so Decoded tells the caller that the source
            // blocks do not match this storage and cannot be uploaded as they are.
            chosen.Decoded = true;
        }
    }
    return chosen;
}

// Count is in pixels of four bytes, not in bytes. Each pixel is rotated by eight bits: depth
// 0x123456 with stencil 0xAB is 0xAB123456 on the Direct3D side and 0x123456AB on the GL side. The
// two directions undo each other, but running the same one twice does not.
void SwapDepthStencil24(void* pixels, std::size_t count, bool toGl) {
    auto* p = static_cast<std::uint8_t*>(pixels);
    for (std::size_t i = 0; i < count; ++i, p += 4) {
        std::uint32_t v;
        // Copying through a local value avoids any demand on the alignment of the pixel buffer.
        std::memcpy(&v, p, 4);
        v = toGl ? (v << 8) | (v >> 24) : (v >> 8) | (v << 24);
        std::memcpy(p, &v, 4);
    }
}

// Reads 8 bytes of block for BC1 and 16 for BC2 and BC3. Both code families share one switch, and
// some plain Direct3D 9 codes equal DXGI block codes (D3DFMT_D32 and BC1_UNORM are both 71), so it
// should be called only for formats whose row says Packing::Blocks.
bool DecodeBlock(UINT format, const std::uint8_t* block, std::uint8_t rgba[64]) {
    switch (format) {
    case D3DFMT_DXT1:
    case DXGI_FORMAT_BC1_UNORM:
        DecodeColours(block, false, rgba);
        return true;
    case D3DFMT_DXT2:
    case D3DFMT_DXT3:
    case DXGI_FORMAT_BC2_UNORM:
        // The alpha half comes first in the block and the colours in the second eight bytes. DXT2
        // is decoded just like DXT3: colours premultiplied by alpha stay so.
        DecodeColours(block + 8, true, rgba);
        for (int i = 0; i < 16; ++i) {
            // Each byte holds two pixels, the even one in its low half: pixel 5 is the high half
            // of block[2]. Multiplying by 17 spreads 0..15 evenly over 0..255, so 8 becomes 136
            // and 15 becomes 255.
            const int nibble = (block[i / 2] >> (4 * (i & 1))) & 15;
            rgba[i * 4 + 3] = static_cast<std::uint8_t>(nibble * 17);
        }
        return true;
    case D3DFMT_DXT4:
    case D3DFMT_DXT5:
    case DXGI_FORMAT_BC3_UNORM: {
        DecodeColours(block + 8, true, rgba);
        const int a0 = block[0], a1 = block[1];
        int alphas[8] = {a0, a1};
        if (a0 > a1) {
            // Six steps between the end points, rounded down: 255 and 0 give 218 for index 2 and
            // 36 for index 7.
            for (int i = 1; i < 7; ++i) alphas[i + 1] = ((7 - i) * a0 + i * a1) / 7;
        } else {
            // With a0 <= a1, equal values included, there are only four steps, and the last two
            // entries are fixed at 0 and 255. End points 50 and 100 give 60, 70, 80 and 90.
            for (int i = 1; i < 5; ++i) alphas[i + 1] = ((5 - i) * a0 + i * a1) / 5;
            alphas[6] = 0;
            alphas[7] = 255;
        }
        // The sixteen 3-bit indices fill 48 bits and cross byte borders: pixel 10 takes bits 30 to
        // 32, from block[5] and block[6]. Gathering them in one 64-bit value avoids handling those
        // splits.
        std::uint64_t bits = 0;
        for (int i = 0; i < 6; ++i) bits |= static_cast<std::uint64_t>(block[2 + i]) << (8 * i);
        for (int i = 0; i < 16; ++i)
            rgba[i * 4 + 3] = static_cast<std::uint8_t>(alphas[(bits >> (3 * i)) & 7]);
        return true;
    }
    default:
        // The output is left untouched here, and BC7 ends here too.
        return false;
    }
}

namespace Testing {

// ChooseStorage reads the flag each time it runs, so a change affects only storage chosen
// afterwards; set it before the textures under test are made. It does not influence BC7.
void DecodeBlocksInSoftware(bool on) {
    SoftwareBlocks = on;
}

} // namespace Testing

} // namespace Win32::D3D::Gl
