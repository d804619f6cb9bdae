// The GLSL templates of the families the executor knows, by group. Each
// returns the code of one variant (after the prologue), or an empty string
// for a variant the family does not have.
#pragma once

#include <cstdint>
#include <string>

namespace Win32::D3D::Gl {

// 2D drawing of the Direct3D 11 back end (Gl2DShaders.cpp).
std::string StandardVsSource(std::uint32_t variant);
std::string NoTexturePsSource(std::uint32_t variant);
std::string TexturePsSource(std::uint32_t variant);
std::string BlitVsSource(std::uint32_t variant);
std::string Blit8TexCoordVsSource(std::uint32_t variant);
std::string BlitPsSource(std::uint32_t variant);
// The end of the 2D pixel shaders, shared with the other pixel families of the Direct3D 11 back end:
// the pixel constants (PsBase, constant buffer 1) and AlphaTest(a), which discards as the alpha test
// asks (without the ach bit, "greater than the reference"); PixelFinishSource adds the output
// o_TARGET0, Tint(s, b) and Finish(rgb, a, fade), which adds the colour offset, multiplies by alpha
// when asked, runs the alpha test and shapes the colour by the blend kind. The inverting kinds take
// the inverted source.
std::string PixelAlphaTestSource(bool alphaTest);
std::string PixelFinishSource(int kind, bool alphaTest);
bool PixelKindInverts(int kind);

// Lit 3D drawing of the Direct3D 11 back end (GlLit3DShaders.cpp).
std::string Lit3DPixelLitVsSource(std::uint32_t variant);
std::string Lit3DPixelLitPsSource(std::uint32_t variant);
std::string Lit3DShadowDrawVsSource(std::uint32_t variant);
std::string Lit3DUnlitVsSource(std::uint32_t variant);
std::string Lit3DVertexLitVsSource(std::uint32_t variant);
std::string Lit3DShadowDrawPsSource(std::uint32_t variant);
std::string Lit3DUnlitPsSource(std::uint32_t variant);
std::string Lit3DVertexLitPsSource(std::uint32_t variant);

// 2D drawing of the Direct3D 9 back end (Gl2DShaders9.cpp).
std::string Base2DVs9Source(std::uint32_t variant);
std::string NoTexturePs9Source(std::uint32_t variant);
std::string TexturePs9Source(std::uint32_t variant);
std::string MaskPs9Source(std::uint32_t variant);
std::string MaskReversePs9Source(std::uint32_t variant);
std::string MaskChannelPs9Source(std::uint32_t variant);
std::string MaskChannelReversePs9Source(std::uint32_t variant);
// Graph filters of the Direct3D 11 back end (GlFilterShaders.cpp).
std::string FilterMonoSource(std::uint32_t variant);
std::string FilterGaussSource(std::uint32_t variant);
std::string FilterDownScaleSource(std::uint32_t variant);
std::string FilterBrightClipSource(std::uint32_t variant);
std::string FilterBrightnessScaleSource(std::uint32_t variant);
std::string FilterHsbSource(std::uint32_t variant);
std::string FilterInvertSource(std::uint32_t variant);
std::string FilterLevelSource(std::uint32_t variant);
std::string FilterTwoColorSource(std::uint32_t variant);
std::string FilterGradientMapSource(std::uint32_t variant);
std::string FilterReplacementSource(std::uint32_t variant);
std::string FilterPremultipliedAlphaSource(std::uint32_t variant);
std::string FilterInterpolatedAlphaSource(std::uint32_t variant);
std::string FilterYuvToRgbSource(std::uint32_t variant);
std::string FilterBicubicSource(std::uint32_t variant);
std::string FilterLanczos3Source(std::uint32_t variant);
std::string FilterSsaoSource(std::uint32_t variant);
std::string FilterFloatColorScaleSource(std::uint32_t variant);
std::string FilterBlendSource(std::uint32_t variant);
std::string RgbaMixSource(std::uint32_t variant);
std::string RgbaMixBlendAlphaSource(std::uint32_t variant);
std::string RgbaMixBaseSource(std::uint32_t variant);
// Graph filters of the Direct3D 9 back end: the same templates with the constants in the float
// registers (GlFilterShaders.cpp).
std::string FilterMono9Source(std::uint32_t variant);
std::string FilterGauss9Source(std::uint32_t variant);
std::string FilterDownScale9Source(std::uint32_t variant);
std::string FilterBrightClip9Source(std::uint32_t variant);
std::string FilterBrightnessScale9Source(std::uint32_t variant);
std::string FilterHsb9Source(std::uint32_t variant);
std::string FilterInvert9Source(std::uint32_t variant);
std::string FilterLevel9Source(std::uint32_t variant);
std::string FilterTwoColor9Source(std::uint32_t variant);
std::string FilterGradientMap9Source(std::uint32_t variant);
std::string FilterReplacement9Source(std::uint32_t variant);
std::string FilterPremultipliedAlpha9Source(std::uint32_t variant);
std::string FilterInterpolatedAlpha9Source(std::uint32_t variant);
std::string FilterYuvToRgb9Source(std::uint32_t variant);
std::string FilterBicubic9Source(std::uint32_t variant);
std::string FilterLanczos39Source(std::uint32_t variant);
std::string FilterBlend9Source(std::uint32_t variant);
std::string RgbaMix9Source(std::uint32_t variant);
std::string RgbaMixBlendAlpha9Source(std::uint32_t variant);
std::string RgbaMixBase9Source(std::uint32_t variant);
// The mask pixel shaders of the Direct3D 11 back end (GlMaskShaders.cpp).
std::string MaskPsSource(std::uint32_t variant);
std::string MaskReversePsSource(std::uint32_t variant);
std::string MaskChannelPsSource(std::uint32_t variant);
std::string MaskChannelReversePsSource(std::uint32_t variant);

} // namespace Win32::D3D::Gl
