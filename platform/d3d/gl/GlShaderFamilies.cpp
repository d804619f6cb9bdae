// The family table: every family of shader descriptors the GL executor can
// run, with its template. A new family is one row here and its template in a
// file of its group (GlShaderSources.h).
#include "platform/d3d/gl/GlPrograms.h"
#include "platform/d3d/gl/GlShaderSources.h"

namespace Win32::D3D::Gl {

namespace {

// Maps an interface number (9 or 11), a shader stage and a family to the function that writes that
// family's GLSL. The data is one constant table, and a single lookup scans it and hands back a
// pointer to the matching row, or null when there is none. Nothing is generated here: a row holds
// the address of its template function, and GLSL text comes into being only when that function is
// called with a variant number. The table is never written after it is set up, so lookups share no
// changing state and need no order of calls.
constexpr ShaderStage Vertex = ShaderStage::Vertex;
// These short names keep each row on one line, and the unnamed namespace keeps them from clashing
// with other files. The stage is written out in every row because the lookup compares it as a
// value of its own and does not derive it from the family, whose name does not always end in VS or
// PS.
constexpr ShaderStage Pixel = ShaderStage::Pixel;

// The first three values of a row are its key, and no two rows share one. The same family may
// stand under both 11 and 9, with a different template each time: MaskPS leads to MaskPsSource for
// 11 and to MaskPs9Source for 9. Where a family has both rows, their fourth number is the same, so
// a change to one calls for a look at the other. Row order has no effect on the result while the
// keys stay unique; a repeated key would leave the later row unreachable.
const ShaderFamilyEntry Families[] = {
    {11, Vertex, ShaderFamily::StandardVS, 5, &StandardVsSource},
    {11, Pixel, ShaderFamily::NoTexturePS, 14, &NoTexturePsSource},
    {11, Pixel, ShaderFamily::TexturePS, 224, &TexturePsSource},
    {11, Vertex, ShaderFamily::BlitVS, 1, &BlitVsSource},
    {11, Vertex, ShaderFamily::Blit8TexCoordVS, 1, &Blit8TexCoordVsSource},
    {11, Pixel, ShaderFamily::BlitPS, 1, &BlitPsSource},
    // Direct3D 9 (run by GlPrograms9.cpp, which wraps them)
    {9, Vertex, ShaderFamily::Base2DVS, 1, &Base2DVs9Source},
    {9, Pixel, ShaderFamily::NoTexturePS, 14, &NoTexturePs9Source},
    {9, Pixel, ShaderFamily::TexturePS, 224, &TexturePs9Source},
    {9, Pixel, ShaderFamily::MaskPS, 1, &MaskPs9Source},
    {9, Pixel, ShaderFamily::MaskReversePS, 1, &MaskReversePs9Source},
    {9, Pixel, ShaderFamily::MaskChannelPS, 4, &MaskChannelPs9Source},
    {9, Pixel, ShaderFamily::MaskChannelReversePS, 4, &MaskChannelReversePs9Source},
    // Graph filters (GlFilterShaders.cpp)
    {11, Pixel, ShaderFamily::FilterMono, 1, &FilterMonoSource},
    {11, Pixel, ShaderFamily::FilterGauss, 3, &FilterGaussSource},
    {11, Pixel, ShaderFamily::FilterDownScale, 3, &FilterDownScaleSource},
    {11, Pixel, ShaderFamily::FilterBrightClip, 8, &FilterBrightClipSource},
    {11, Pixel, ShaderFamily::FilterBrightnessScale, 2, &FilterBrightnessScaleSource},
    {11, Pixel, ShaderFamily::FilterHsb, 8, &FilterHsbSource},
    {11, Pixel, ShaderFamily::FilterInvert, 2, &FilterInvertSource},
    {11, Pixel, ShaderFamily::FilterLevel, 2, &FilterLevelSource},
    {11, Pixel, ShaderFamily::FilterTwoColor, 2, &FilterTwoColorSource},
    {11, Pixel, ShaderFamily::FilterGradientMap, 4, &FilterGradientMapSource},
    {11, Pixel, ShaderFamily::FilterReplacement, 2, &FilterReplacementSource},
    {11, Pixel, ShaderFamily::FilterPremultipliedAlpha, 1, &FilterPremultipliedAlphaSource},
    {11, Pixel, ShaderFamily::FilterInterpolatedAlpha, 1, &FilterInterpolatedAlphaSource},
    {11, Pixel, ShaderFamily::FilterYuvToRgb, 4, &FilterYuvToRgbSource},
    {11, Pixel, ShaderFamily::FilterBicubic, 1, &FilterBicubicSource},
    {11, Pixel, ShaderFamily::FilterLanczos3, 1, &FilterLanczos3Source},
    {11, Pixel, ShaderFamily::FilterSsao, 3, &FilterSsaoSource},
    {11, Pixel, ShaderFamily::FilterFloatColorScale, 1, &FilterFloatColorScaleSource},
    {11, Pixel, ShaderFamily::FilterBlend, 34, &FilterBlendSource},
    {11, Pixel, ShaderFamily::RgbaMixPS, 512, &RgbaMixSource},
    {11, Pixel, ShaderFamily::RgbaMixBlendAlphaPS, 512, &RgbaMixBlendAlphaSource},
    {11, Pixel, ShaderFamily::RgbaMixBasePS, 2, &RgbaMixBaseSource},
    // Graph filters of Direct3D 9 (GlFilterShaders.cpp)
    {9, Pixel, ShaderFamily::FilterMono, 1, &FilterMono9Source},
    {9, Pixel, ShaderFamily::FilterGauss, 3, &FilterGauss9Source},
    {9, Pixel, ShaderFamily::FilterDownScale, 3, &FilterDownScale9Source},
    {9, Pixel, ShaderFamily::FilterBrightClip, 8, &FilterBrightClip9Source},
    {9, Pixel, ShaderFamily::FilterBrightnessScale, 2, &FilterBrightnessScale9Source},
    {9, Pixel, ShaderFamily::FilterHsb, 8, &FilterHsb9Source},
    {9, Pixel, ShaderFamily::FilterInvert, 2, &FilterInvert9Source},
    {9, Pixel, ShaderFamily::FilterLevel, 2, &FilterLevel9Source},
    {9, Pixel, ShaderFamily::FilterTwoColor, 2, &FilterTwoColor9Source},
    {9, Pixel, ShaderFamily::FilterGradientMap, 4, &FilterGradientMap9Source},
    {9, Pixel, ShaderFamily::FilterReplacement, 2, &FilterReplacement9Source},
    {9, Pixel, ShaderFamily::FilterPremultipliedAlpha, 1, &FilterPremultipliedAlpha9Source},
    {9, Pixel, ShaderFamily::FilterInterpolatedAlpha, 1, &FilterInterpolatedAlpha9Source},
    {9, Pixel, ShaderFamily::FilterYuvToRgb, 4, &FilterYuvToRgb9Source},
    {9, Pixel, ShaderFamily::FilterBicubic, 1, &FilterBicubic9Source},
    {9, Pixel, ShaderFamily::FilterLanczos3, 1, &FilterLanczos39Source},
    {9, Pixel, ShaderFamily::FilterBlend, 34, &FilterBlend9Source},
    {9, Pixel, ShaderFamily::RgbaMixPS, 512, &RgbaMix9Source},
    {9, Pixel, ShaderFamily::RgbaMixBlendAlphaPS, 512, &RgbaMixBlendAlpha9Source},
    {9, Pixel, ShaderFamily::RgbaMixBasePS, 2, &RgbaMixBase9Source},
    // The mask pixel shaders.
    {11, Pixel, ShaderFamily::MaskPS, 1, &MaskPsSource},
    {11, Pixel, ShaderFamily::MaskReversePS, 1, &MaskReversePsSource},
    {11, Pixel, ShaderFamily::MaskChannelPS, 4, &MaskChannelPsSource},
    {11, Pixel, ShaderFamily::MaskChannelReversePS, 4, &MaskChannelReversePsSource},
    // Lit 3D drawing (vertex type 5)
    {11, Vertex, ShaderFamily::Lit3DPixelLitVS, 8, &Lit3DPixelLitVsSource},
    {11, Pixel, ShaderFamily::Lit3DPixelLitPS, 2352, &Lit3DPixelLitPsSource},
    {11, Vertex, ShaderFamily::Lit3DShadowDrawVS, 2, &Lit3DShadowDrawVsSource},
    {11, Vertex, ShaderFamily::Lit3DUnlitVS, 4, &Lit3DUnlitVsSource},
    {11, Vertex, ShaderFamily::Lit3DVertexLitVS, 160, &Lit3DVertexLitVsSource},
    {11, Pixel, ShaderFamily::Lit3DShadowDrawPS, 2, &Lit3DShadowDrawPsSource},
    {11, Pixel, ShaderFamily::Lit3DUnlitPS, 14, &Lit3DUnlitPsSource},
    {11, Pixel, ShaderFamily::Lit3DVertexLitPS, 280, &Lit3DVertexLitPsSource},
    // Models (GlModelShaders.cpp)
    {11, Vertex, ShaderFamily::ModelPixelLitVS, 48, &ModelPixelLitVsSource},
    {11, Pixel, ShaderFamily::ModelPixelLitToon1PS, 192, &ModelPixelLitToon1PsSource},
    {11, Pixel, ShaderFamily::ModelPixelLitToon2PS, 72, &ModelPixelLitToon2PsSource},
    {11, Pixel, ShaderFamily::ModelPixelLitPS, 240, &ModelPixelLitPsSource},
    {11, Pixel, ShaderFamily::ModelMaterialTypePS, 18, &ModelMaterialTypePsSource},
    {11, Vertex, ShaderFamily::ModelOutlineVS, 24, &ModelOutlineVsSource},
    {11, Vertex, ShaderFamily::ModelShadowDrawVS, 6, &ModelShadowDrawVsSource},
    {11, Vertex, ShaderFamily::ModelUnlitVS, 24, &ModelUnlitVsSource},
    {11, Vertex, ShaderFamily::ModelVertexLitVS, 960, &ModelVertexLitVsSource},
    {11, Pixel, ShaderFamily::ModelToonShadowDrawPS, 24, &ModelToonShadowDrawPsSource},
    {11, Pixel, ShaderFamily::ModelSinglePS, 20, &ModelSinglePsSource},
    {11, Pixel, ShaderFamily::ModelVertexLitToon1PS, 320, &ModelVertexLitToon1PsSource},
    {11, Pixel, ShaderFamily::ModelVertexLitToon2PS, 120, &ModelVertexLitToon2PsSource},
    {11, Pixel, ShaderFamily::ModelVertexLitPS, 400, &ModelVertexLitPsSource},
};

} // namespace

// The pointer leads into the static table, so it stays valid for the life of the program and the
// caller must not free it. Asking for 9, Pixel, FilterGauss passes over the row for 11, although
// stage and family agree there, and returns the one holding FilterGauss9Source.
const ShaderFamilyEntry* FindShaderFamily(std::uint8_t api, ShaderStage stage, ShaderFamily family) {
    // The loop variable has to be a reference: with a copy, the address returned below would be
    // that of a local that is gone once the function returns.
    for (const ShaderFamilyEntry& entry : Families)
        if (entry.Api == api && entry.Stage == stage && entry.Family == family) return &entry;
    // A normal outcome that callers must check for, since some families exist for one interface
    // only: FilterSsao has a row for 11, so asking for it with 9 ends here.
    return nullptr;
}

} // namespace Win32::D3D::Gl
