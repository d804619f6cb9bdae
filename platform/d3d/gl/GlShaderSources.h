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
// The mask pixel shaders of the Direct3D 11 back end (GlMaskShaders.cpp).
std::string MaskPsSource(std::uint32_t variant);
std::string MaskReversePsSource(std::uint32_t variant);
std::string MaskChannelPsSource(std::uint32_t variant);
std::string MaskChannelReversePsSource(std::uint32_t variant);

} // namespace Win32::D3D::Gl
