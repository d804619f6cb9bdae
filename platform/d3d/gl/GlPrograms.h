// Programs of the GL executor. A shader object carries a descriptor
// (ShaderDescriptor.h); its family's GLSL template, instantiated with the
// variant, is its code. A vertex and a pixel descriptor are compiled and
// linked together at the first draw that uses the pair and kept for the life
// of the context, so that a device made again finds them ready.
//
// Templates follow these names, which the linker binds:
//   vertex inputs   a_<SEMANTIC><index> (a_POSITION0, a_COLOR0, a_TEXCOORD1), at SemanticLocation();
//   stage links     v_<SEMANTIC><index> (v_COLOR0, v_TEXCOORD0);
//   pixel outputs   o_TARGET<n>, render target n;
//   constants       uniform blocks VsCb<n> and PsCb<n> of vec4 registers (std140), the interface's
//                   constant-buffer slot n of the stage;
//   textures        t<n>, shader-resource slot n, sampled with sampler slot n.
// Vertex templates end with EmitPosition(clip position), which the prologue defines: it puts the top
// row first as the context's raster mode asks.
#pragma once

#include "platform/d3d/ShaderDescriptor.h"
#include "platform/d3d/gl/GlApi.h"

#include <string>

namespace Win32::D3D::Gl {

// One family of programs: its stage, how many variants it has, and the GLSL of a variant (after the
// prologue; empty for a variant it does not have).
struct ShaderFamilyEntry {
    std::uint8_t Api;
    ShaderStage Stage;
    ShaderFamily Family;
    std::uint32_t Variants;
    std::string (*Source)(std::uint32_t variant);
};
// The family table (GlShaderFamilies.cpp): null for a family it does not list.
const ShaderFamilyEntry* FindShaderFamily(std::uint8_t api, ShaderStage stage, ShaderFamily family);

// The attribute location of a vertex input semantic, or -1 for one no template reads.
int SemanticLocation(const char* semantic, unsigned index);

// Uniform-block bindings: constant-buffer slots of the vertex stage at 0..13, of the pixel stage
// at 14..27, and the raster-mode block.
constexpr GLuint VertexConstantBinding = 0;
constexpr GLuint PixelConstantBinding = 14;
constexpr GLuint RasterBinding = 28;
// The blend-weighting block ZolkBlend { float WeighedByAlpha; float WeighedAndAdded; }:
// WeighedByAlpha is 1 while the colour blend weighs the source colour by the source alpha (source
// factor SRC_ALPHA), else 0; WeighedAndAdded is 1 while it also adds the weighed colour to the
// destination or takes it from it (destination factor ONE, operation add or reverse subtract),
// else 0. The 2D pixel templates read it to draw a texel of partial alpha with the software
// renderer's weight.
constexpr GLuint BlendWeightBinding = 29;
// What the blend does with the source alpha, as the block gives it to the programs.
enum class BlendWeighting { Other = 0, ByAlpha = 1, ByAlphaAdded = 2 };

// The linked program of a pair (a null pixel descriptor links the vertex stage alone); 0 when a
// descriptor names no template or compiling fails (the reason is written once to stderr).
GLuint ProgramFor(const ShaderDescriptor& vertex, const ShaderDescriptor* pixel);
// How many programs have been linked (tests and benchmarks watch the lazy compiles).
int LinkedProgramCount();

// ---- Shared with the Direct3D 9 programs (GlPrograms9.cpp) ----
// The prologue of vertex templates ("#version" line, raster block, EmitPosition).
const char* VertexPrologueText();
// Compiles two whole texts and links them with the names and slots above bound; 0 on a failure,
// written once to stderr under what.
GLuint LinkTexts(const std::string& vertexText, const std::string& pixelText, const std::string& what);
// Writes a message once to stderr.
void ReportProgramOnce(const std::string& text);

namespace Testing {
// Hands every program message to the hook instead of stderr, each time it comes (a test that asks for
// a program that does not exist on purpose takes the message there); null: stderr again.
void SetProgramReportHook(void (*hook)(const std::string& text));
} // namespace Testing

} // namespace Win32::D3D::Gl
