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

} // namespace Win32::D3D::Gl
