// The GLSL templates of the families the executor knows, by group. Each
// returns the code of one variant (after the prologue), or an empty string
// for a variant the family does not have.
#pragma once

#include <array>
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
// BorderWeight(v, border, range): the weight, 0 to 255 (out of 256), that a blend graph's value v
// (0 to 255) gives a pixel under a border and a border range, in the software renderer's integers.
// Shared with the Direct3D 9 templates.
std::string BorderWeightSource();
// TexelWeight(texel alpha, opacity, tint): the alpha of a texel drawn at an opacity. In the passes
// of a tinted draw (a darkening tint colour, or the pass that adds a raised channel) under a blend
// that weighs the colour by the alpha (the blend-weighting block, GlPrograms.h) a texel of partial
// alpha (1 to 254) takes the software renderer's tint weight, texel byte x opacity byte / 65536;
// otherwise, and for opaque texels, the product, as the software renderer's plain blends weigh.
// AddedTexel(colour, texel alpha, opacity): under a blend that also adds the weighed colour (or takes
// it away), the amount the software renderer adds or takes away, in its integers, at alpha 1, so that
// the blend adds exactly that: colour x opacity / 255 for an opaque texel (1.0 for a texture whose
// alpha is not read), (colour x texel x opacity) >> 16 for one of partial alpha; any other colour,
// and a texel of alpha 0, as it is. Shared with the Direct3D 9 templates.
std::string TexelWeightSource();

// Lit 3D drawing of the Direct3D 11 back end (GlLit3DShaders.cpp).
std::string Lit3DPixelLitVsSource(std::uint32_t variant);
std::string Lit3DPixelLitPsSource(std::uint32_t variant);
std::string Lit3DShadowDrawVsSource(std::uint32_t variant);
std::string Lit3DUnlitVsSource(std::uint32_t variant);
std::string Lit3DVertexLitVsSource(std::uint32_t variant);
std::string Lit3DShadowDrawPsSource(std::uint32_t variant);
std::string Lit3DUnlitPsSource(std::uint32_t variant);
std::string Lit3DVertexLitPsSource(std::uint32_t variant);
// The pieces of the lit-3D families that the model families build on (GlLit3DShaders.cpp). Lighting
// and fog follow the fixed-function rules given at the head of that file.
// The number-th tuple of `length` values below `limit` that do not increase, counted in
// lexicographic order with the first value slowest.
std::array<int, 6> NonIncreasingTuple(int number, int length, int limit);
// The vertex stage's constant blocks: Common (constant buffer 0), VsBase (1) and VsExtra (2).
const char* Lit3DVertexConstantsSource();
// SafeNormalize, World and View (vec4 -> vec3), Project, TextureCoordinate (the texture transform of
// a vec2) and Fog (view-space depth -> fog factor, 1 without fog) for a fog mode 0..3.
std::string Lit3DVertexFunctionsSource(int fog);
// LightScale(base, type, p, out l): the attenuation and spot factor of the light whose block starts
// at register base, at view-space point p (0 beyond its range), with the unit direction towards the
// light in l; LightAt(base, type, p, n, cd, cs, specular): its ambient, diffuse and specular terms.
// Needs Common and SafeNormalize.
const char* Lit3DLightSource();
// The vertex stage's shadow-map positions: the outputs and LightSpace, then their writes from the
// vec3 `world`.
std::string Lit3DShadowPositionsOutSource();
const char* Lit3DShadowPositionsWriteSource();
// The pixel stage's constant block Common (constant buffer 0) and SafeNormalize.
const char* Lit3DPixelCommonSource();
// The shadow maps (slots 8 to 10) compared in the pixel stage: FindOcclusion() first, then Shade(i),
// the share of light i (0..2) that reaches the point.
const char* Lit3DPixelShadowsSource();

// Model drawing of the Direct3D 11 back end (GlModelShaders.cpp).
std::string ModelPixelLitVsSource(std::uint32_t variant);
std::string ModelPixelLitToon1PsSource(std::uint32_t variant);
std::string ModelPixelLitToon2PsSource(std::uint32_t variant);
std::string ModelPixelLitPsSource(std::uint32_t variant);
std::string ModelMaterialTypePsSource(std::uint32_t variant);
std::string ModelOutlineVsSource(std::uint32_t variant);
std::string ModelShadowDrawVsSource(std::uint32_t variant);
std::string ModelUnlitVsSource(std::uint32_t variant);
std::string ModelVertexLitVsSource(std::uint32_t variant);
std::string ModelToonShadowDrawPsSource(std::uint32_t variant);
std::string ModelSinglePsSource(std::uint32_t variant);
std::string ModelVertexLitToon1PsSource(std::uint32_t variant);
std::string ModelVertexLitToon2PsSource(std::uint32_t variant);
std::string ModelVertexLitPsSource(std::uint32_t variant);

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
