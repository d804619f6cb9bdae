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

// Families of programs. Numbers are stored in the packs: append, never renumber. The variant is
// the index of the program within its family, formed as stated beside each family (the back ends
// choose slots by the same formulas). A family serves both interfaces where its variants mean the
// same; the api byte then says how its constants arrive (Direct3D 11 constant buffers, Direct3D 9
// float registers).
//
// Components used below: kind = the blend kind 0..6 of the blend-table row in use; ach = 1 when
// the emulated alpha test compares with something other than "greater"; igcolor = the texture's
// colour is ignored; igtalpha = the texture's alpha is ignored; group = 0 without a blend texture,
// 1..3 for blend-texture modes 0..2; p = 1 for premultiplied alpha; channel 0 A, 1 R, 2 G, 3 B;
// fog = fog mode 0 none, 1 exponential, 2 squared exponential, 3 linear; shadow = 1 while a shadow
// map is in use. Light combinations number the non-increasing tuples of light types (0 none,
// 1 point, 2 spot, 3 directional), first element slowest, each later one from 0 up to the one
// before it: L84 over six types (0..83), L20 over three (0..19), L10 over three light classes
// (0 none, 1 point or spot, 2 directional; 0..9).
enum class ShaderFamily : std::uint16_t {
    None = 0,
    // 2D drawing (Direct3D 11; NoTexturePS, TexturePS and the mask families also Direct3D 9)
    StandardVS = 1,            // variant: the vertex type 0..6 (DrawVertexType)
    NoTexturePS = 2,           // variant: kind*2 + ach
    TexturePS = 3,             // variant: group*56 + kind*8 + igcolor*4 + igtalpha*2 + ach
    BlitVS = 4,                // variant 0: rectangle copy, position and two texture coordinates
    Blit8TexCoordVS = 5,       // variant 0: rectangle copy with eight texture coordinates
    BlitPS = 6,                // variant 0: copies texture 0
    MaskPS = 7,                // variant 0: applies the mask screen
    MaskReversePS = 8,         // variant 0: applies the mask screen reversed
    MaskChannelPS = 9,         // variant: channel of the mask graph that is the mask
    MaskChannelReversePS = 10, // variant: channel of the mask graph that is the reversed mask
    Base2DVS = 11,             // Direct3D 9 only, variant 0: the 2D vertex shader (transformed vertices)
    // RGBA mix: output channels taken from input channels
    RgbaMixPS = 12,           // variant: p + 2*(A + 4*(B + 4*(G + 4*R))), R G B A the source graph's channel
                              // (0 red, 1 green, 2 blue, 3 alpha) that makes each output channel
    RgbaMixBlendAlphaPS = 13, // variant: as RgbaMixPS, but A is a channel of the blend graph
    RgbaMixBasePS = 14,       // variant: p; the general mix, selectors from its constants
    // Graph filters, one pass each
    FilterMono = 15,               // variant 0
    FilterGauss = 16,              // variant: 0, 1, 2 for 8, 16, 32 pixels
    FilterDownScale = 17,          // variant: 0, 1, 2 for scale 2, 4, 8
    FilterBrightClip = 18,         // variant: p + 2*fill + 4*(compare is "greater")
    FilterBrightnessScale = 19,    // variant: p
    FilterHsb = 20,                // variant: p + 2*form; form 0 RGB to HSB, 1 HSB to RGB, 2 hue lock, 3 base
    FilterInvert = 21,             // variant: p
    FilterLevel = 22,              // variant: p
    FilterTwoColor = 23,           // variant: p
    FilterGradientMap = 24,        // variant: p + 2*reverse
    FilterReplacement = 25,        // variant: p
    FilterPremultipliedAlpha = 26, // variant 0
    FilterInterpolatedAlpha = 27,  // variant 0
    FilterYuvToRgb = 28,           // variant: (UV graph given) + 2*(right half holds alpha)
    FilterBicubic = 29,            // variant 0
    FilterLanczos3 = 30,           // variant 0
    FilterSsao = 31,               // variant: pass 0, 1, 2
    FilterFloatColorScale = 32,    // variant 0
    FilterBlend = 33,              // variant: the graph blend kind 0..33 (17..33 premultiplied)
    // Lit 3D drawing (vertex type 5), Direct3D 11
    Lit3DPixelLitVS = 34,   // variant: shadow*4 + fog
    Lit3DPixelLitPS = 35,   // variant: ((shadow*84 + L84)*7 + kind)*2 + ach
    Lit3DShadowDrawVS = 36, // variant 0: into a shadow map
    Lit3DUnlitVS = 37,      // variant: fog
    Lit3DVertexLitVS = 38,  // variant: (shadow*4 + fog)*20 + L20
    Lit3DShadowDrawPS = 39, // variant: ach
    Lit3DUnlitPS = 40,      // variant: kind*2 + ach
    Lit3DVertexLitPS = 41,  // variant: ((shadow*10 + L10)*7 + kind)*2 + ach
    // Models, Direct3D 11. d = shadow, s = skinning 0 rigid / 1 four bones / 2 eight bones,
    // n = normal map, f = fog, a = ach, l = 0 or second diffuse layer's blend type + 1 (0..4),
    // S = diffuse gradation blend 2, U = specular gradation blend 1, J = sphere map 0 none / 1 mode 2 /
    // 2 mode 1, c = enabled lights - 1 (0..5), K = L20, L = L10, t = material type 0..8
    ModelPixelLitVS = 42,       // variant: ((d*3 + s)*2 + n)*4 + f
    ModelPixelLitToon1PS = 43,  // variant: ((((d*2 + S)*2 + U)*2 + n)*6 + c)*2 + a
    ModelPixelLitToon2PS = 44,  // variant: ((d*3 + J)*6 + c)*2 + a
    ModelPixelLitPS = 45,       // variant: (((d*5 + l)*2 + n)*6 + c)*2 + a
    ModelMaterialTypePS = 46,   // variant: t*2 + a, types 3..8
    ModelOutlineVS = 47,        // variant: (s*2 + n)*4 + f; the toon outline pass
    ModelShadowDrawVS = 48,     // variant: s*2 + n
    ModelUnlitVS = 49,          // variant: (s*2 + n)*4 + f
    ModelVertexLitVS = 50,      // variant: (((d*3 + s)*2 + n)*4 + f)*20 + K
    ModelToonShadowDrawPS = 51, // variant: ((t - 1)*3 + J)*4 + S*2 + a, toon types 1 and 2
    ModelSinglePS = 52,         // variant: 0-1 shadow draw [a]; 2-5 unlit toon 1 [S*2 + a];
                                // 6-7 unlit toon 2 [a]; 10-19 unlit type 0 and outline [l*2 + a]
    ModelVertexLitToon1PS = 53, // variant: ((((d*2 + S)*2 + U)*2 + n)*10 + L)*2 + a
    ModelVertexLitToon2PS = 54, // variant: ((d*3 + J)*10 + L)*2 + a
    ModelVertexLitPS = 55,      // variant: (((d*5 + l)*2 + n)*10 + L)*2 + a
    // Live2D drawing
    Live2DVS = 56, // variant: 0 mask set-up, 1 plain, 2 masked
    Live2DPS = 57, // variant: 0 mask set-up, 1 plain, 2 masked, 3 masked inverted; +4 premultiplied
};

// The vertex layouts that vertex shaders read.
enum class InputSignature : std::uint16_t {
    None = 0,
    DrawVertex = 1,    // + DrawVertexType 0..6
    BlitCopy = 8,      // position, two texture coordinates
    Blit8TexCoord = 9, // position, eight texture coordinates
    ModelVertex = 10,  // + normal map * 3 + skinning (0..5)
    Draw2D9 = 16,      // the Direct3D 9 2D vertex
    Live2DVertex = 17, // position and texture coordinate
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
