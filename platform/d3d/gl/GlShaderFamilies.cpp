// The family table: every family of shader descriptors the GL executor can
// run, with its template. A new family is one row here and its template in a
// file of its group (GlShaderSources.h).
#include "platform/d3d/gl/GlPrograms.h"
#include "platform/d3d/gl/GlShaderSources.h"

namespace Win32::D3D::Gl {

namespace {

constexpr ShaderStage Vertex = ShaderStage::Vertex;
constexpr ShaderStage Pixel = ShaderStage::Pixel;

const ShaderFamilyEntry Families[] = {
    {11, Vertex, ShaderFamily::StandardVS, 5, &StandardVsSource},
    {11, Pixel, ShaderFamily::NoTexturePS, 14, &NoTexturePsSource},
    {11, Pixel, ShaderFamily::TexturePS, 224, &TexturePsSource},
    {11, Vertex, ShaderFamily::BlitVS, 1, &BlitVsSource},
    {11, Vertex, ShaderFamily::Blit8TexCoordVS, 1, &Blit8TexCoordVsSource},
    {11, Pixel, ShaderFamily::BlitPS, 1, &BlitPsSource},
    // Lit 3D drawing (vertex type 5)
    {11, Vertex, ShaderFamily::Lit3DPixelLitVS, 8, &Lit3DPixelLitVsSource},
    {11, Pixel, ShaderFamily::Lit3DPixelLitPS, 2352, &Lit3DPixelLitPsSource},
    {11, Vertex, ShaderFamily::Lit3DShadowDrawVS, 2, &Lit3DShadowDrawVsSource},
    {11, Vertex, ShaderFamily::Lit3DUnlitVS, 4, &Lit3DUnlitVsSource},
    {11, Vertex, ShaderFamily::Lit3DVertexLitVS, 160, &Lit3DVertexLitVsSource},
    {11, Pixel, ShaderFamily::Lit3DShadowDrawPS, 2, &Lit3DShadowDrawPsSource},
    {11, Pixel, ShaderFamily::Lit3DUnlitPS, 14, &Lit3DUnlitPsSource},
    {11, Pixel, ShaderFamily::Lit3DVertexLitPS, 280, &Lit3DVertexLitPsSource},
};

} // namespace

const ShaderFamilyEntry* FindShaderFamily(std::uint8_t api, ShaderStage stage, ShaderFamily family) {
    for (const ShaderFamilyEntry& entry : Families)
        if (entry.Api == api && entry.Stage == stage && entry.Family == family) return &entry;
    return nullptr;
}

} // namespace Win32::D3D::Gl
