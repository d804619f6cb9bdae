// The key of a Direct3D 9 program and the GLSL made from it (GlFixedFunction9.cpp): what of the
// device state and the vertex inputs changes the code, in bytes, so that a key compares and hashes
// as a string. Values that do not change the code (matrices, colours, fog distances, the alpha
// reference) travel in the uniform block Zolk9Fixed (FixedBlock9).
#pragma once

#include "platform/d3d/ShaderDescriptor.h"

#include <cstdint>
#include <string>

namespace Win32::D3D::Gl {

struct FixedStage9 {
    std::uint8_t ColorOp = 0; // D3DTOP; 0 for a stage after the last enabled one
    std::uint8_t ColorArg[3] = {};
    std::uint8_t AlphaOp = 0;
    std::uint8_t AlphaArg[3] = {};
    std::uint8_t ResultTemp = 0;
    std::uint8_t Texture = 0; // 0 none bound (reads as opaque white), 1 2D, 2 cube, 3 volume
};

// How the vertex stage makes the texture coordinates of one stage.
struct FixedCoord9 {
    std::uint8_t Set = 0;     // the vertex's coordinate set
    std::uint8_t SetSize = 0; // its components, 0 when the vertex has no such set
    std::uint8_t Generate =
        0; // 0 pass through, 1 camera-space normal, 2 position, 3 reflection, 4 sphere map
    std::uint8_t TransformCount = 0; // 0 no transform, else the components out of the matrix
    std::uint8_t Projected = 0;
};

enum class FogKind9 : std::uint8_t { None, Vertex, Table, SpecularAlpha };

struct ProgramKey9 {
    // The vertex stage: fixed function unless a descriptor vertex shader runs.
    std::uint8_t VertexShader[ShaderDescriptorSize] = {}; // its descriptor's bytes, zero for fixed function
    std::uint8_t Transformed = 0, Normal = 0, Diffuse = 0, Specular = 0, PointSize = 0;
    std::uint8_t BlendMatrices = 1; // world matrices blended, 1..4
    std::uint8_t Lighting = 0;
    std::uint8_t LightTypes[8] = {}; // of the enabled lights in index order, 0 after the last
    // Material sources: 0 the material, 1 the vertex diffuse, 2 the vertex specular colour.
    std::uint8_t DiffuseSource = 0, SpecularSource = 0, AmbientSource = 0, EmissiveSource = 0;
    std::uint8_t SpecularLighting = 0, NormalizeNormals = 0, LocalViewer = 0;
    FogKind9 Fog = FogKind9::None;
    std::uint8_t FogMode = 0;  // D3DFOGMODE of the vertex or table fog
    std::uint8_t RangeFog = 0; // vertex fog by distance instead of depth
    std::uint8_t Coords = 0;   // texture-coordinate outputs
    FixedCoord9 Coord[8];
    // The pixel stage: fixed function unless a descriptor pixel shader runs.
    std::uint8_t PixelShader[ShaderDescriptorSize] = {};
    std::uint8_t Stages = 0; // enabled stages
    FixedStage9 Stage[8];
    std::uint8_t SpecularAdd = 0;
    std::uint8_t Flat = 0;
    std::uint8_t AlphaFunc = 0; // D3DCMPFUNC of the alpha test, 0 when off

    bool VertexDescriptor() const { return VertexShader[0] != 0; }
    bool PixelDescriptor() const { return PixelShader[0] != 0; }
    std::string Bytes() const { return {reinterpret_cast<const char*>(this), sizeof *this}; }
};
static_assert(alignof(ProgramKey9) == 1, "the key is compared as bytes");

// The uniform block Zolk9Fixed, std140 (every member a vec4 or mat4, so it packs as in C++).
// Matrices are Direct3D's row-major arrays as they are: GLSL reads a row as a column, so that
// M * v is Direct3D's v * M.
struct FixedBlock9 {
    float WorldView[4][16];    // world n times view, n the blend matrix
    float NormalMatrix[4][16]; // inverse transpose of the upper 3x3 of WorldView[n]
    float Projection[16];
    float Texture[8][16];
    float Viewport[4]; // x, y, width, height
    float Depth[4];    // min z, max z, 1 / (max z - min z) (0 when equal)
    float MaterialDiffuse[4], MaterialAmbient[4], MaterialSpecular[4], MaterialEmissive[4];
    float MaterialPower[4];
    float Ambient[4];
    float LightPosition[8][4];  // view space, w 1
    float LightDirection[8][4]; // view space, normalised
    float LightDiffuse[8][4], LightSpecular[8][4], LightAmbient[8][4];
    float LightRange[8][4]; // range, falloff, attenuation 0, attenuation 1
    float LightCone[8][4];  // attenuation 2, cos(theta / 2), cos(phi / 2)
    float Fog[4];           // start, end, density
    float FogColour[4];
    float TextureFactor[4];
    float StageConstant[8][4];
    float AlphaTest[4]; // reference 0..255
    float PointSize[4]; // size, min, max
};

// The GLSL of the key's two stages (whole texts from "#version" on). The descriptor stages are
// the family templates of api 9, wrapped so that fog and alpha test follow; empty when a
// descriptor has no template.
std::string VertexText9(const ProgramKey9& key);
std::string PixelText9(const ProgramKey9& key);

} // namespace Win32::D3D::Gl
