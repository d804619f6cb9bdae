// The capable machine of the stand-ins: one adapter with one 1920 x 1080
// output, feature level 11_1, every probed format, four-sample multisampling.
#include "platform/d3d/D3DProfile.h"

namespace Win32::D3D {

namespace {

// Builds the default picture of the machine as one plain value. The masks at the top each describe
// what a family of Direct3D 11 formats can do, and Full() writes one of them into the profile for
// each format of that family. The sample-count table is then derived from the finished format map,
// so the map has to be complete first. The Direct3D 9 capabilities, mode counts and per-format
// flags come last and do not depend on the Direct3D 11 part. A format in none of the lists gets no
// entry at all, which is how lack of support is expressed.
constexpr UINT ColourSupport =
    D3D11_FORMAT_SUPPORT_BUFFER | D3D11_FORMAT_SUPPORT_IA_VERTEX_BUFFER | D3D11_FORMAT_SUPPORT_TEXTURE2D |
    D3D11_FORMAT_SUPPORT_TEXTURE3D | D3D11_FORMAT_SUPPORT_TEXTURECUBE | D3D11_FORMAT_SUPPORT_SHADER_SAMPLE |
    D3D11_FORMAT_SUPPORT_MIP | D3D11_FORMAT_SUPPORT_RENDER_TARGET | D3D11_FORMAT_SUPPORT_BLENDABLE |
    D3D11_FORMAT_SUPPORT_CPU_LOCKABLE | D3D11_FORMAT_SUPPORT_MULTISAMPLE_RESOLVE |
    D3D11_FORMAT_SUPPORT_MULTISAMPLE_RENDERTARGET;
// Block-compressed formats can be sampled but not rendered to. With no multisample bit here, the
// sample loop in Full() passes them over.
constexpr UINT BlockSupport = D3D11_FORMAT_SUPPORT_TEXTURE2D | D3D11_FORMAT_SUPPORT_TEXTURECUBE |
                              D3D11_FORMAT_SUPPORT_SHADER_SAMPLE | D3D11_FORMAT_SUPPORT_MIP |
                              D3D11_FORMAT_SUPPORT_CPU_LOCKABLE;
// The multisample bit makes the sample loop in Full() cover depth formats too, so a multisampled
// colour target can be paired with a depth buffer of the same count.
constexpr UINT DepthSupport = D3D11_FORMAT_SUPPORT_TEXTURE2D | D3D11_FORMAT_SUPPORT_DEPTH_STENCIL |
                              D3D11_FORMAT_SUPPORT_MULTISAMPLE_RENDERTARGET;
// A typeless format only names storage that typed views read, so no shader, target or multisample
// bit is given.
constexpr UINT TypelessSupport = D3D11_FORMAT_SUPPORT_TEXTURE2D | D3D11_FORMAT_SUPPORT_MIP;
// The index-buffer bit is set in this mask alone, so only the formats that take it can be reported
// as index formats.
constexpr UINT IndexSupport = D3D11_FORMAT_SUPPORT_BUFFER | D3D11_FORMAT_SUPPORT_IA_INDEX_BUFFER |
                              D3D11_FORMAT_SUPPORT_TEXTURE2D | D3D11_FORMAT_SUPPORT_SHADER_SAMPLE |
                              D3D11_FORMAT_SUPPORT_RENDER_TARGET;

} // namespace

// Returns the profile by value, so a caller may edit its copy freely. Whatever is not assigned
// here keeps the default of the header, such as feature level 11_1 and the flags for the libraries
// and entry points.
DeviceProfile DeviceProfile::Full() {
    DeviceProfile profile;
    AdapterProfile adapter;
    adapter.Description = u"Zolk Recording Adapter";
    // 1024 shifted left by 20 is 1,073,741,824 bytes, 1 GiB. The 64-bit operand leaves room for
    // larger sizes in the same form.
    adapter.DedicatedVideoMemory = std::uint64_t{1024} << 20;
    adapter.VendorId = 0x5A4C;
    adapter.DeviceId = 1;
    // Unescaped, the name is 12 characters long, which fits the 31 that an output description can
    // hold. Right and bottom of the rectangle are exclusive, so it is exactly 1920 by 1080.
    adapter.Outputs.push_back({u"\\\\.\\DISPLAY1", RECT{0, 0, 1920, 1080}, TRUE});
    // The adapter is copied into the list, so its outputs must be added before this line.
    profile.Adapters.push_back(adapter);

    // The format lists of this function share no entry, so their order is free. A format put into
    // two lists would silently keep the mask written last.
    for (UINT format : {DXGI_FORMAT_R32G32B32A32_FLOAT,
                        DXGI_FORMAT_R32G32B32_FLOAT,
                        DXGI_FORMAT_R16G16B16A16_FLOAT,
                        DXGI_FORMAT_R16G16B16A16_UNORM,
                        DXGI_FORMAT_R32G32_FLOAT,
                        DXGI_FORMAT_R8G8B8A8_UNORM,
                        DXGI_FORMAT_R8G8B8A8_UNORM_SRGB,
                        DXGI_FORMAT_R8G8B8A8_UINT,
                        DXGI_FORMAT_R16G16_FLOAT,
                        DXGI_FORMAT_R16G16_UNORM,
                        DXGI_FORMAT_R32_FLOAT,
                        DXGI_FORMAT_R8G8_UNORM,
                        DXGI_FORMAT_R16_FLOAT,
                        DXGI_FORMAT_R16_UNORM,
                        DXGI_FORMAT_R8_UNORM,
                        DXGI_FORMAT_A8_UNORM,
                        DXGI_FORMAT_B5G6R5_UNORM,
                        DXGI_FORMAT_B5G5R5A1_UNORM,
                        DXGI_FORMAT_B8G8R8A8_UNORM,
                        DXGI_FORMAT_B8G8R8X8_UNORM,
                        DXGI_FORMAT_B8G8R8A8_UNORM_SRGB,
                        DXGI_FORMAT_B4G4R4A4_UNORM,
                        DXGI_FORMAT_R24_UNORM_X8_TYPELESS})
        profile.FormatSupport11[format] = ColourSupport;
    for (UINT format : {DXGI_FORMAT_BC1_UNORM, DXGI_FORMAT_BC2_UNORM, DXGI_FORMAT_BC3_UNORM,
                        DXGI_FORMAT_BC7_UNORM, DXGI_FORMAT_BC7_UNORM_SRGB})
        profile.FormatSupport11[format] = BlockSupport;
    // These entries must exist before the sample loop below, which walks the map and picks formats
    // by their multisample bit.
    for (UINT format : {DXGI_FORMAT_D16_UNORM, DXGI_FORMAT_D24_UNORM_S8_UINT, DXGI_FORMAT_D32_FLOAT})
        profile.FormatSupport11[format] = DepthSupport;
    for (UINT format : {DXGI_FORMAT_R32G32B32A32_TYPELESS, DXGI_FORMAT_R16G16B16A16_TYPELESS,
                        DXGI_FORMAT_R8G8B8A8_TYPELESS, DXGI_FORMAT_R32_TYPELESS, DXGI_FORMAT_R24G8_TYPELESS,
                        DXGI_FORMAT_R16_TYPELESS, DXGI_FORMAT_B8G8R8A8_TYPELESS})
        profile.FormatSupport11[format] = TypelessSupport;
    for (UINT format : {DXGI_FORMAT_R16_UINT, DXGI_FORMAT_R32_UINT})
        profile.FormatSupport11[format] = IndexSupport;
    // Two and four samples with one quality level on every colour and depth format.
    for (const auto& [format, support] : profile.FormatSupport11)
        if (support & D3D11_FORMAT_SUPPORT_MULTISAMPLE_RENDERTARGET)
            for (UINT count : {2u, 4u}) profile.SampleQuality[{format, count}] = 1;

    // A reference into the profile, so each assignment lands in the result. Capabilities not named
    // below stay 0, which reads as unsupported.
    D3DCAPS9& caps = profile.Caps9;
    caps.DeviceType = D3DDEVTYPE_HAL;
    caps.PrimitiveMiscCaps = D3DPMISCCAPS_BLENDOP | D3DPMISCCAPS_TSSARGTEMP | D3DPMISCCAPS_SEPARATEALPHABLEND;
    caps.TextureCaps = D3DPTEXTURECAPS_NONPOW2CONDITIONAL;
    caps.TextureFilterCaps = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR |
                             D3DPTFILTERCAPS_MAGFPOINT | D3DPTFILTERCAPS_MAGFLINEAR;
    // Copies the value just built, so it has to follow that assignment.
    caps.StretchRectFilterCaps = caps.TextureFilterCaps;
    caps.MaxTextureWidth = caps.MaxTextureHeight = 8192;
    caps.MaxVolumeExtent = 2048;
    caps.MaxAnisotropy = 16;
    caps.MaxTextureBlendStages = 8;
    caps.MaxSimultaneousTextures = 8;
    caps.MaxActiveLights = 8;
    caps.MaxPrimitiveCount = 0xFFFFF;
    // 16,777,215. A value above 65,535 tells a Direct3D 9 caller that 32-bit indices can be used.
    caps.MaxVertexIndex = 0xFFFFFF;
    caps.MaxStreams = 16;
    caps.MaxStreamStride = 508;
    // Direct3D 9 puts the shader kind in the high word and the version in the low one: 0x0300 is
    // major 3, minor 0. The pixel shader version below differs only in its high word.
    caps.VertexShaderVersion = 0xFFFE0300;
    caps.MaxVertexShaderConst = 256;
    caps.PixelShaderVersion = 0xFFFF0300;
    caps.NumSimultaneousRTs = 4;
    profile.ModeCount9[D3DFMT_X8R8G8B8] = 1;
    profile.ModeCount9[D3DFMT_R5G6B5] = 1;
    // The values follow the field order of D3D9FormatSupport: texture, render target,
    // depth-stencil, vertex texture, surface. Reordering that struct would change these three rows
    // without an error.
    const D3D9FormatSupport colour{true, true, false, false, true};
    const D3D9FormatSupport texture{true, false, false, false, true};
    const D3D9FormatSupport depth{false, false, true, false, true};
    for (UINT format :
         {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, D3DFMT_X1R5G5B5, D3DFMT_A1R5G5B5, D3DFMT_A4R4G4B4,
          D3DFMT_A16B16G16R16, D3DFMT_G16R16, D3DFMT_L8, D3DFMT_A8L8, D3DFMT_L16, D3DFMT_R16F, D3DFMT_G16R16F,
          D3DFMT_A16B16G16R16F, D3DFMT_R32F, D3DFMT_G32R32F, D3DFMT_A32B32G32R32F})
        profile.Formats9[format] = colour;
    // Must come after the loop, which assigns the whole struct and would set this flag back to
    // false.
    profile.Formats9[D3DFMT_A8R8G8B8].VertexTexture = true;
    for (UINT format : {D3DFMT_DXT1, D3DFMT_DXT2, D3DFMT_DXT3, D3DFMT_DXT4, D3DFMT_DXT5})
        profile.Formats9[format] = texture;
    for (UINT format : {D3DFMT_D16, D3DFMT_D24X8, D3DFMT_D24S8, D3DFMT_D32}) profile.Formats9[format] = depth;
    return profile;
}

} // namespace Win32::D3D
