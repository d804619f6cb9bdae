// The texts of the shader packs, one writable character array per pack in the order of
// ShaderPackId: six characters of decoded size, then Base64 groups of an LZ stream (VaArchive_Pack.h).
// Their definitions are written at build time by zolk-shaderpack (cmake/ShaderPacks.cmake); the
// texts are decoded in place the first time a pack is opened.
#pragma once

namespace VaVor {

#define VA_SHADER_PACK_TEXTS(X)                                                                              \
    X(D3D11BaseShaderPack1Text)                                                                              \
    X(D3D11BaseShaderPack2Text)                                                                              \
    X(D3D11BaseShaderPack3Text)                                                                              \
    X(D3D11Normal3DShaderPackText)                                                                           \
    X(D3D11ModelShaderPackText)                                                                              \
    X(D3D9BaseShaderPackText)                                                                                \
    X(D3D9FilterShaderPackText)                                                                              \
    X(D3D9ChannelShaderTableText)                                                                            \
    X(Live2DShaderPackD3D11Text)                                                                             \
    X(Live2DShaderPackD3D9Text)

#define VA_DECLARE_SHADER_PACK_TEXT(name) extern char name[];
VA_SHADER_PACK_TEXTS(VA_DECLARE_SHADER_PACK_TEXT)
#undef VA_DECLARE_SHADER_PACK_TEXT

} // namespace VaVor
