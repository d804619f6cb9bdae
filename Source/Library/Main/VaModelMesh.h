// Model mesh drawing on the two Direct3D back ends: the platform mesh dispatcher, the Direct3D 9
// mesh drawer with its material, texture-stage, CPU skinning and toon lighting work, the Direct3D 11
// mesh drawer and its shader selection, the model vertex formats and shared buffers of a base, the
// per-model shape buffers, and the module graphs the drawers use. Also the vertex layouts and
// numbers these parts share.
#pragma once

#include "VaModel.h"

#include <cstdint>

namespace Win32 {
struct ID3D11ShaderResourceView;
} // namespace Win32

namespace VaVor {

struct D3D9UserBlendInfo;

// ---- Shared numbers ----

// ModelSkinningKind of a triangle list; kinds above 3 are not drawn.
constexpr int ModelSkinningRigid = 0;
constexpr int ModelSkinningFourBones = 1;
constexpr int ModelSkinningEightBones = 2;
constexpr int ModelSkinningCpu = 3;

// Material kinds (MODELBASE_MATERIAL::Kind); 3 to 8 are special pixel-shader kinds.
constexpr int ModelMaterialNormal = 0;
constexpr int ModelMaterialToon = 1;       // toon with gradation textures
constexpr int ModelMaterialToonSphere = 2; // toon with a sphere map
inline bool IsModelToonMaterial(int kind) {
    return kind == ModelMaterialToon || kind == ModelMaterialToonSphere;
}

// Whether a mesh is invisible: its diffuse alpha (scaled by its colour scale) or its opacity is 1e-7
// or less. Nothing of it is drawn then, neither body nor outline, and no depth is written: a faded
// mesh hides nothing behind it.
inline bool IsModelMeshInvisible(float scaledDiffuseAlpha, float opacity) {
    return scaledDiffuseAlpha <= 1e-7f || opacity <= 1e-7f;
}

// Matrices one draw call can take: bones of a list, or copies x matrices per copy.
constexpr int ModelMatrixPaletteSize = 54;

// A buffer record holds fewer vertices and indices than these.
constexpr int ModelVbMaxVertices = 0x60000;
constexpr int ModelVbMaxIndices = 0xC0000;

// The uv slot of a mesh with this many texture-coordinate sets (one set is stored twice).
inline int ModelUvSlot(int texCoordSets) {
    return texCoordSets == 1 ? 2 : texCoordSets;
}
// The skinning value of a list's vertex format: a rigid list of a multi-copy base is stored as
// skinning 1; on Direct3D 11 a CPU-skinned list is stored rigid.
inline int ModelFormatSkinning(int kind, int multiCopy, bool d3d11) {
    if (kind == ModelSkinningRigid && multiCopy) return ModelSkinningFourBones;
    if (kind == ModelSkinningCpu && d3d11) return ModelSkinningRigid;
    return kind;
}
// ModelVertexFormatIndex (0 to ModelVertexFormatCount - 1); Direct3D 11 always uses uv slot 2.
inline int ModelVertexFormatIndex(int uvSlot, int bump, int skinning) {
    return uvSlot + 9 * (bump + 2 * skinning);
}

// Direct3D 9 vertex strides of the model formats (the declaration offsets follow the same table).
inline int ModelVertexStrideD3D9(int bump, int skinning, int uvSlot) {
    static const int base[3][2] = {{32, 56}, {52, 76}, {72, 96}};
    return base[skinning][bump ? 1 : 0] + 16 * uvSlot;
}
// XYZ | NORMAL | DIFFUSE | SPECULAR with `sets` four-component texture sets: the FVF code of the
// skinning-0 format without bump (sets = uv slot) and of the CPU draw vertices (sets = texture
// sets + 2). An FVF code names at most eight sets; further sets lie unnamed within the stride.
inline std::uint32_t ModelVertexFvfD3D9(int sets) {
    const int named = sets < 8 ? sets : 8;
    std::uint32_t fvf = 0xD2u | (static_cast<std::uint32_t>(named) << 8);
    for (int i = 0; i < named; ++i) fvf |= 2u << (16 + 2 * i);
    return fvf;
}
constexpr std::uint32_t ModelOutlineFvfD3D9 = 0x42; // XYZ | DIFFUSE
constexpr int ModelOutlineVertexStride = 16;

// Direct3D 9 CPU draw vertex (the list's CpuDrawStride bytes): this header, then the mesh's
// texture sets and two more, four floats each (u, v, 1, 1); the CPU toon lighting writes sets 1
// and 2.
struct MODEL_D3D9_DRAWVERTEX {
    float Position[3];
    float Normal[3];
    std::uint32_t Diffuse; // D3DCOLOR
    std::uint32_t Specular;
};
struct MODEL_D3D9_OUTLINEVERTEX {
    float Position[3];
    std::uint32_t Diffuse;
};
static_assert(sizeof(MODEL_D3D9_DRAWVERTEX) == 32 && sizeof(MODEL_D3D9_OUTLINEVERTEX) == 16);

// Direct3D 9 shader-constant registers of the models (float registers).
constexpr int ModelD3D9MatrixRegister = 94;         // vertex, area 0: world, bone or copy matrices, 3 each
constexpr int ModelD3D9TexTransformRegister = 88;   // vertex, area 0: two rows
constexpr int ModelD3D9OutlineWidthRegister = 42;   // vertex, area 2
constexpr int ModelD3D9OutlineColourRegister = 6;   // pixel, area 2
constexpr int ModelD3D9InvOutlineWidthRegister = 7; // pixel, area 2
constexpr int ModelD3D9PremultipliedRegister = 22;  // pixel, area 0

// Fields of the Direct3D 9 model shader indices that the mesh drawer and the material set-up share
// (vertex-lighting vertex index, pixel-lighting vertex index).
constexpr int ModelVsIndexFog = 40;
constexpr int ModelVsIndexNormalMap = 160;
constexpr int ModelVsIndexSkinning = 320;
constexpr int ModelVsIndexKind = 3840; // kind 2: the outline
constexpr int ModelPlVsIndexSkinning = 8;

// Direct3D 11 model vertex (GetModelVertexStrideD3D11 bytes): position 0, normal 12, diffuse and
// specular (red, green, blue, alpha) 24 and 28, texture sets 0 and 1 at 32 and 48; with bump
// tangent and binormal at 64 and 76; blend indices 0-3 at B, weights 0-3 at B + 4, indices 4-7 at
// B + 20 and weights 4-7 at B + 24, B = 64, or 88 with bump.

// Byte offsets in the Direct3D 11 constant buffers the model shaders read.
constexpr int ModelD3D11WorldOffset = 176;        // vertex slot 1: MAT34F rows
constexpr int ModelD3D11OutlineWidthOffset = 224; // vertex slot 1: four times
constexpr int ModelD3D11VertexSwitchesOffset =
    240;                                      // vertex slot 1: vertex diffuse, vertex specular, specular
constexpr int ModelD3D11PaletteBytes = 2592;  // vertex slot 3: ModelMatrixPaletteSize MAT34F
constexpr int ModelD3D11AlphaRefOffset = 20;  // pixel slot 1: reference / 255
constexpr int ModelD3D11AlphaFuncOffset = 32; // pixel slot 1: int32

// ---- The model draw and its graphs ----

// Draws a model mesh by mesh: culling, the opaque / semi-transparent order, the platform draw state.
// -1 when the system is not started or the mesh lists cannot be allocated.
int DrawModelNow(MODEL_RECORD* model);
// -1: the default toon texture, -2: the gradation graph, made on first use; any other value -1.
int GetDefaultToonGraph(int which);
// The 256 x 8 grey ramp (column x is x * 0x10101), or -1.
int MakeModelGradationGraph();
// Makes the white and the black no-texture graphs; 0, or -1 when the black one cannot be made.
int MakeModelNoTextureGraphs();

// ---- Mesh drawing ----

// Draws one mesh: all its triangle lists (list -1) or only list `list`; nothing under software.
void PlatformDrawModelMesh(MODEL_MESH* mesh, int list);
// out = a followed by b (A x B in the 4 x 4 row-vector form); out must not be a or b. Returns out.
MAT34D* MultiplyMatrices34Double(MAT34D* out, const MAT34D* a, const MAT34D* b);

// ---- Direct3D 9 mesh drawing ----

void Model_D3D9_RenderMesh(MODEL_MESH* mesh, int list);
// The list's CPU draw vertices (colours and texture sets filled; kind 0 also positions and
// normals), allocated once; false when the allocation fails.
bool Model_D3D9_AllocDrawVertices(MODELBASE_TRIANGLELIST* list);
// The list's outline vertices ((vertex count + 1) x 16 bytes, used from a 16-byte boundary).
bool Model_D3D9_AllocOutlineVertices(MODELBASE_TRIANGLELIST* list);

// Material colours, culling, colour offset, blend record, specular and vertex-colour switches,
// lighting, and the material's part of the four shader indices; false (nothing changed) when the
// mesh is fully transparent.
bool Model_D3D9_PrepareMeshMaterial(int* vertexIndex, int* pixelIndex, int* pixelLightingVertexIndex,
                                    int* pixelLightingPixelIndex, D3D9UserBlendInfo* blend, MODEL_MESH* mesh,
                                    int* specular);
// Textures, samplers and texture-coordinate transform; shaderMode 0 also builds the stage cascade.
void Model_D3D9_BindMeshTextures(MODELBASE_RECORD* base, D3D9UserBlendInfo* blend, MODEL_MESH* mesh,
                                 int shaderMode, int specular);
// The outline pass's material, width register, culling and blend (width corrected for the screen).
void Model_D3D9_PrepareOutlineMaterial(D3D9UserBlendInfo* blend, MODEL_MESH* mesh, float width);
void Model_D3D9_BindOutlineTextures(MODELBASE_RECORD* base, D3D9UserBlendInfo* blend, MODEL_MESH* mesh,
                                    int shaderMode);

// CPU skinning of a list of kind 1, 2 or 3 into its CPU draw vertices (positions and normals).
// `bones`: for kinds 1 and 2 the list's bones (entry k = the frame's matrix at the list's bone slot
// k), for kind 3 the frame's table by bone slot; precision by UseDoublePrecisionMatrices.
// `records`: the list's CPU vertex records or the model's shape copy of them.
void Model_D3D9_SkinVertices(MODELBASE_TRIANGLELIST* list, MODEL_MATRIX34* const* bones, const void* records);
// 1 when any of the compact matrices has a row of squared length outside 0.999 to 1.001.
int Model_D3D9_MatricesNeedRenormalise(MODEL_MATRIX34* const* matrices, int count);
// The same for a 4 x 4 world matrix (its first three columns).
int Model_D3D9_WorldNeedsRenormalise(const MAT4F* world);
// Per-vertex toon lighting: colours and the toon texture sets 1 and 2 of the CPU draw vertices;
// world is null when the vertices are already in world space.
void Model_D3D9_LightToonVertices(MODELBASE_TRIANGLELIST* list, int renormalise, const MAT4F* world);
// The colour of the same hue and saturation with its largest component 1; (1, 1, 1) for black or
// grey.
void RgbToPeakRgb(float red, float green, float blue, float* outRed, float* outGreen, float* outBlue);

// ---- Direct3D 11 mesh drawing ----

void Model_D3D11_RenderMesh(MODEL_MESH* mesh, int list);
// Material, culling, factor colour, colour offset, blending, vertex-colour and specular switches;
// false when the mesh is invisible.
bool Model_D3D11_PrepareMeshMaterial(MODEL_MESH* mesh);
// Texture-coordinate transform, texture slots 0 to 10 and their samplers.
void Model_D3D11_BindMeshTextures(MODEL_MESH* mesh);
// The world matrix of a rigid list (vertex slot 1), by the precision and shadow-use rule.
void Model_D3D11_SetRigidWorldMatrix(const MODEL_MATRIX34* world, int shadowUse);
// The bone palette of a skinned list (vertex slot 3).
void Model_D3D11_SetBoneMatrices(const MODEL_FRAME* frame, const MODELBASE_TRIANGLELIST* list, int shadowUse);
void Model_D3D11_PrepareOutlineMaterial(MODEL_MESH* mesh, float width);
// Skins a kind-3 list into its CPU vertex copy and uploads its range; -1 when the copy cannot be
// allocated.
int Model_D3D11_SkinVerticesOnCpu(const MODELBASE_FRAME* frameBase, MODELBASE_TRIANGLELIST* list,
                                  const MODEL_FRAME* frame, const MODEL_TRIANGLELIST* entry);
Win32::ID3D11ShaderResourceView* Model_D3D11_GetGraphTextureView(int graph);
// The white no-texture graph's view, making the graphs first when needed; null when there is none.
Win32::ID3D11ShaderResourceView* Model_D3D11_GetNoTextureView();
// The view of the graph a texture record uses (replacement, own, second, base graph).
Win32::ID3D11ShaderResourceView* Model_D3D11_GetModelTextureView(const MODEL_TEXTURE* texture);
// Chooses, creates on first use and binds the shaders and input layout of a list; pass 0 body,
// 1 toon outline; skinningKind 3 is drawn rigid. 1 when bound, 0 when the list must be skipped.
int Model_D3D11_ShaderSetup(MODEL_MESH* mesh, int skinningKind, int pass);

// ---- Vertex formats and buffers ----

// Packs the base's triangle lists into buffer records and fills them, then makes the shape buffers
// of its models. 0 also when built already or under software; -1 for an invalid handle or a failed
// set-up (nothing left). `flag` has no effect.
int CreateModelBaseVertexBuffers(RESHANDLE base, int flag, int async);
// 64, 84, 104 for skinning 0, 1, 2 (other values: 64); 24 more with bump.
int GetModelVertexStrideD3D11(int bump, int skinning);
// Writes one Direct3D 11 model vertex at *cursor and advances it; null fields take no room. Colours
// are blue, green, red, alpha; blend index bytes are multiplied by 3 here (copy offsets are the
// caller's).
void WriteModelVertexD3D11(std::uint8_t** cursor, const float* position, const float* normal,
                           const std::uint8_t* diffuse, const std::uint8_t* specular, const float* texCoord0,
                           const float* texCoord1, const float* tangent, const float* binormal,
                           const std::uint8_t* blendIndices0, const float* blendWeights0,
                           const std::uint8_t* blendIndices1, const float* blendWeights1);

// ---- Shape buffers ----

// The model's own buffers (or kind-3 CPU positions) of its shape meshes' lists; -1 when the system
// is not started, the handle is invalid or (Direct3D 11) a buffer cannot be made.
int CreateModelShapeVertexBuffers(RESHANDLE model, int async);
// Recomputes and rewrites the shape-deformed lists of a model whose shapes changed.
int RefreshModelShapeVertexBuffers(RESHANDLE model);
// Grows ModelSystem's work buffer to at least `bytes`; -1 (logged) when it cannot be allocated.
int ReserveModelWorkBuffer(int bytes);

} // namespace VaVor
