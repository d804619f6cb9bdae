// The code of our shaders: a small descriptor in place of compiled bytecode. The shader packs
// carry descriptors; the device front keeps a shader's bytes as they were given, and each
// executor turns a descriptor into a program of its own (the recording executor only keeps it,
// the GL executor instantiates the family's GLSL template with the variant). Bytes that are not a
// descriptor (a game's own compiled shader) are refused at creation.
//
// Layout, little-endian, 16 bytes:
//   0  u32 magic "ZSHD"
//   4  u8  api: 11 (Direct3D 11) or 9 (Direct3D 9)
//   5  u8  stage: ShaderStage
//   6  u16 family: ShaderFamily
//   8  u32 variant: the index within the family (its meaning is the family's)
//  12  u16 input signature: the vertex layout a vertex shader reads (InputSignature), 0 otherwise
//  14  u16 reserved, 0
// As Direct3D 9 tokens the second word is never 0xFFFE0000-shaped (api and stage are small), so
// a descriptor is never taken for a version token.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace Win32::D3D {

inline constexpr std::uint32_t ShaderDescriptorMagic = 0x4448535Au; // the bytes "ZSHD"
inline constexpr std::size_t ShaderDescriptorSize = 16;

enum class ShaderStage : std::uint8_t { Vertex = 0, Pixel = 1, Geometry = 2 };

// Families of programs. Numbers are stored in the packs: append, never renumber.
enum class ShaderFamily : std::uint16_t {
    None = 0,
    // Direct3D 11, 2D drawing
    StandardVS = 1,     // variant: the vertex type 0..4
    NoTexturePS = 2,    // variant: 0..13
    TexturePS = 3,      // variant: group*56 + kind*8 + ignoreColour*4 + ignoreTextureAlpha*2 + alphaChannel
    BlitVS = 4,         // variant 0
    Blit8TexCoordVS = 5, // variant 0
    BlitPS = 6,         // variant 0
    // Further families (filters, lit 3D, models, Direct3D 9, Live2D) are added by the code that
    // writes and reads them, with their variant meaning stated beside them.
};

struct ShaderDescriptor {
    std::uint8_t Api = 11;
    ShaderStage Stage = ShaderStage::Vertex;
    ShaderFamily Family = ShaderFamily::None;
    std::uint32_t Variant = 0;
    std::uint16_t InputSignature = 0;
};

inline void WriteShaderDescriptor(const ShaderDescriptor& d, std::uint8_t out[ShaderDescriptorSize]) {
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out[at + i] = std::uint8_t(v >> (8 * i));
    };
    auto put16 = [&](std::size_t at, std::uint16_t v) {
        out[at] = std::uint8_t(v);
        out[at + 1] = std::uint8_t(v >> 8);
    };
    put32(0, ShaderDescriptorMagic);
    out[4] = d.Api;
    out[5] = std::uint8_t(d.Stage);
    put16(6, std::uint16_t(d.Family));
    put32(8, d.Variant);
    put16(12, d.InputSignature);
    put16(14, 0);
}

// The descriptor in the bytes, or nothing when they are not one (wrong size, magic, api or stage).
inline std::optional<ShaderDescriptor> ReadShaderDescriptor(const void* bytes, std::size_t length) {
    if (bytes == nullptr || length != ShaderDescriptorSize) return std::nullopt;
    const auto* b = static_cast<const std::uint8_t*>(bytes);
    auto get32 = [&](std::size_t at) {
        return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
               std::uint32_t(b[at + 3]) << 24;
    };
    auto get16 = [&](std::size_t at) { return std::uint16_t(b[at] | b[at + 1] << 8); };
    if (get32(0) != ShaderDescriptorMagic || (b[4] != 11 && b[4] != 9) || b[5] > 2 || get16(14) != 0)
        return std::nullopt;
    ShaderDescriptor d;
    d.Api = b[4];
    d.Stage = ShaderStage(b[5]);
    d.Family = ShaderFamily(get16(6));
    d.Variant = get32(8);
    d.InputSignature = get16(12);
    return d;
}

} // namespace Win32::D3D
