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

// The mask pixel shaders of the Direct3D 11 back end (GlMaskShaders.cpp).
std::string MaskPsSource(std::uint32_t variant);
std::string MaskReversePsSource(std::uint32_t variant);
std::string MaskChannelPsSource(std::uint32_t variant);
std::string MaskChannelReversePsSource(std::uint32_t variant);

} // namespace Win32::D3D::Gl
