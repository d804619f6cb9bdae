// The processor's share of drawing models on the fixed-function path of Direct3D 9: bone blending of
// the skinned vertex records into the draw vertices, the scale check that tells whether normals need
// renormalising, and the per-vertex toon lighting that the fixed pipeline cannot do (gradation
// coordinates and vertex colours). These are the raw-array cores; the mesh drawer reaches them
// through the triangle-list operations of VaModelMesh.h.
#pragma once

#include "VaMath.h"
#include "VaModel.h"
#include "VaModelMesh.h"

#include <cstdint>

namespace VaVor {

// Layout of the draw vertices the cores write: position, normal, the two colours, then texture sets
// of four floats; the toon coordinates go to sets 1 and 2.
constexpr int ModelDrawVertexNormal = 12;
constexpr int ModelDrawVertexDiffuse = 24;
constexpr int ModelDrawVertexSpecular = 28;
constexpr int ModelDrawVertexToonSet1 = 48;
constexpr int ModelDrawVertexToonSet2 = 64;
// Entries of the bone table one skinning reads, and of the toon lighting's light table.
constexpr int ModelSkinBoneTableSize = 54;
constexpr int ModelToonLightMax = 8;

// Skins count vertex records of a skinned kind into draw vertices (position and normal only).
// Kind 1: 48-byte records, kind 2: 64-byte records, kind 3: recordStride-byte records of (slot,
// weight) pairs of at most maxBones pairs. bones holds boneCount compact matrices (MAT34D with
// doublePrecision, else MAT34F): for kinds 1 and 2 the list's own bones, for kind 3 the frame's
// skinning bones by slot. A bone number outside the table (or a null entry) adds nothing.
void SkinModelVertices(int kind, const std::uint8_t* records, int recordStride, int count, int maxBones,
                       const MODEL_MATRIX34* const* bones, int boneCount, int doublePrecision,
                       std::uint8_t* drawVertices, int drawStride);

// 1 when a row of any of the compact matrices has a squared length outside 0.999 to 1.001.
int ModelBonesNeedRenormalise(const MODEL_MATRIX34* const* matrices, int count, int doublePrecision);

// One light as the toon lighting uses it.
struct MODEL_TOON_LIGHT {
    int Type; // 1 point, 2 spot, 3 directional
    VEC3F Position, Direction;
    float Diffuse[3], Specular[3];
    float AmbientProduct[3]; // light ambient x material ambient
    float Attenuation[3];
    float CosHalfPhi, CosHalfTheta;
};

// What the toon lighting of one triangle list reads besides its vertices.
struct MODEL_TOON_INPUT {
    int Kind;      // toon kind: 1 gradation textures, 2 sphere map
    int SphereMap; // kind 2 with a sphere map: write the sphere coordinates to set 2
    float MaterialDiffuse[4], MaterialSpecular[4];
    float Power;
    float GlobalAmbient[3]; // global ambient x material ambient + material emissive
    int LightCount;
    MODEL_TOON_LIGHT Lights[ModelToonLightMax];
    MAT4F View;
    int UseVertexDiffuse, UseVertexSpecular;
};

// Lights count draw vertices: vertex i takes its own colours (when the switches ask for them) from
// the mesh vertex meshIndices[i] of meshVertices (meshStride bytes each, meshCount of them; an index
// outside takes the material's colours).
// world transforms the draw vertices first (null: they are in world space already); renormalise
// scales every normal back to unit length. Toon coordinates lying beyond drawStride are not written.
void LightModelToonVertices(const MODEL_TOON_INPUT& input, std::uint8_t* drawVertices, int drawStride,
                            int count, const std::uint8_t* meshVertices, int meshStride, int meshCount,
                            const std::int32_t* meshIndices, int renormalise, const MAT4F* world);

} // namespace VaVor
