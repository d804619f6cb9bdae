// Programs of Direct3D 9 draws on the GL executor. A draw runs one of:
//   - the fixed-function program, generated from a compact key of the device state and the draw's
//     vertex inputs (GlFixedFunction9.cpp): vertex transform, vertex blending, lighting and material
//     sources, texture-coordinate generation and transforms, the texture stages, specular add, fog
//     and alpha test;
//   - a descriptor pixel shader behind the fixed-function vertex stage (the 2D shader path);
//   - a descriptor vertex shader with a descriptor pixel shader.
// Fog and alpha test follow the pixel stage in every form, as the device's fixed units would. Each
// program is compiled and linked at the first draw of its key and kept for the life of the context.
//
// Conventions shared with the draw code (GlDraw9):
//   vertex inputs    a_POSITION0 (transformed positions too, vec4 with RHW in w), a_NORMAL0,
//                    a_COLOR0 (diffuse), a_COLOR1 (specular), a_TEXCOORD0..7, a_BLENDWEIGHT0,
//                    a_BLENDINDICES0, a_PSIZE0, at SemanticLocation() of GlPrograms.h;
//   textures         sampler stage n at texture unit n (GLSL t0..t7), vertex texture samplers at units
//                    8..11; the draw code binds textures and sampler objects;
//   raster           the draw code binds the raster block (RasterBinding) and sets clip control, the
//                    viewport, blending, depth, stencil, culling, scissor and the provoking vertex;
//   constants        the float, integer and boolean shader constants of each stage reach the descriptor
//                    programs as uniform blocks Zolk9Vs / Zolk9Ps (vec4 VsF[256], ivec4 VsI[16],
//                    ivec4 VsB[16] whose x is the boolean; PsF[224], PsI[16], PsB[16]).
#pragma once

#include "platform/d3d/D3D9Objects.h"
#include "platform/d3d/gl/GlApi.h"

#include <cstdint>

namespace Win32::D3D::Gl {

// The vertex elements of a Direct3D 9 draw, from its FVF code or vertex declaration (made by GlDraw9).
struct VertexInputs9 {
    bool Transformed = false; // D3DFVF_XYZRHW / POSITIONT: screen positions with RHW
    bool Normal = false, Diffuse = false, Specular = false, PointSize = false;
    std::uint8_t BlendWeights = 0;     // 0..4 (XYZB1..5, BLENDWEIGHT)
    bool BlendIndices = false;         // last beta as UBYTE4 indices (D3DFVF_LASTBETA_UBYTE4) or BLENDINDICES
    std::uint8_t TexCoordSets = 0;     // 0..8
    std::uint8_t TexCoordSize[8] = {}; // components 1..4 of each set
};

// Makes the program for the device's state and the draw's vertex inputs current and fills its
// uniform blocks from the state: transforms, material, lights, texture-stage constants and factor,
// alpha test, fog, the shader constants and the viewport (for the conversion of transformed
// positions and the half-pixel shift). false: no program (a descriptor without template, or a
// compile failure, written once to stderr); the draw is then to be skipped. It binds the program
// and the blocks at the bindings below directly: a Direct3D 11 draw after Direct3D 9 draws needs
// ForgetDrawBindings() (GlDraw11.h) first.
bool UseProgram9(const Device9State& state, const VertexInputs9& inputs);

// Uniform-block bindings of the Direct3D 9 programs (beside those of GlPrograms.h).
constexpr GLuint Vertex9Binding = 29;
constexpr GLuint Pixel9Binding = 30;
constexpr GLuint Fixed9Binding = 31;

// How many Direct3D 9 programs have been linked (tests watch the cache).
int LinkedProgram9Count();

} // namespace Win32::D3D::Gl
