// The material side of drawing a model mesh on Direct3D 9: the material colours and render switches,
// the blend record, the mesh's share of the four model shader indices, the textures and sampler
// states of both draw paths, and on the fixed-function path the texture-stage cascade that mixes
// layers, gradations, sphere maps and the blend factor. The toon outline pass has a smaller set-up
// of its own.
#include "VaModel.h"
#include "VaModelMesh.h"

#include "VaGraphics.h"
#include "Windows/VaGraphicsApiWrappers.h"
#include "Windows/VaGraphicsD3D9.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace VaVor {

using namespace Win32;
using namespace D3D9Num;

namespace {

D3D9STATECACHE& C = D3D9StateCache;

// One field of a mixed-radix shader index: its multiplier and its range.
struct IndexField {
    // A field is the digit index / Multiplier % Range. Its values have to stay below Range, or
    // they spill into the field above.
    int Multiplier, Range;
};
// Vertex-lighting vertex index.
constexpr IndexField VertexSpecular{1, 2}, VertexLightClass{2, 20}, VertexFog{ModelVsIndexFog, 4},
    VertexNormalMap{ModelVsIndexNormalMap, 2}, VertexKind{ModelVsIndexKind, 3};
// Vertex-lighting pixel index.
constexpr IndexField PixelSpecular{1, 2}, PixelLightClass{2, 10}, PixelNormalMap{20, 2},
    PixelSpecularMap{40, 2}, PixelToon1SpecularAdd{80, 2}, PixelToon1DiffuseMultiply{160, 2},
    PixelSphere{320, 3}, PixelToon2{960, 2}, PixelToon{1920, 2}, PixelLayer1Blend{3840, 5},
    PixelSpecialKind{230400, 9};
// Pixel-lighting vertex and pixel index.
constexpr IndexField LitVertexNormalMap{4, 2};
// Each multiplier is the one before times that field's range: 2 * 84 = 168, 168 * 2 = 336, and so
// on up to 16128. LitToon stands apart: the layer-1 field ends at 16128 * 5 = 80640, so a
// two-valued digit lies between them that this table does not name.
constexpr IndexField LitSpecular{1, 2}, LitLightClass{2, 84}, LitNormalMap{168, 2}, LitSpecularMap{336, 2},
    LitToon1SpecularAdd{672, 2}, LitToon1DiffuseMultiply{1344, 2}, LitSphere{2688, 3}, LitToon2{8064, 2},
    LitLayer1Blend{16128, 5}, LitToon{161280, 2};

// Sets one field to 0 and leaves the others alone. For PixelLightClass an index of 47 gives 47 / 2
// = 23, digit 3, so 6 comes off and 41 is left.
void Remove(int& index, IndexField f) {
    index -= (index / f.Multiplier) % f.Range * f.Multiplier;
}
// Adds without clearing, so the field has to be 0 beforehand; otherwise the sum may carry into the
// next field.
void Add(int& index, IndexField f, int value = 1) {
    index += value * f.Multiplier;
}

// The layer-1 blend kind as a field value: 1 add, 2 multiply, 3 multiply x 2, anything else blends by
// the texture's alpha (0), so that no value reaches the next field.
int Layer1BlendKind(int blend) {
    return blend >= 1 && blend <= 3 ? blend : 0;
}

// Only -1 means that the mesh has no override; an override of 0 counts and turns blending off.
int BlendModeOf(const MODEL_MESH* mesh) {
    return mesh->BlendModeOverride != -1 ? mesh->BlendModeOverride : mesh->Material->BlendMode;
}

int BlendParamOf(const MODEL_MESH* mesh) {
    return mesh->BlendParamOverride != -1 ? mesh->BlendParamOverride : mesh->Material->BlendParam;
}

// White with the blend parameter times the mesh's opacity as alpha.
// A parameter or opacity out of range (or not a number) stays within the alpha byte.
D3DCOLOR TextureFactor(const MODEL_MESH* mesh) {
    // A parameter of 200 at opacity 0.5 gives alpha 100 and the factor 0x64FFFFFF. The test is
    // written as greater than zero so that a product that is not a number fails it and gives alpha
    // 0.
    const float product = static_cast<float>(BlendParamOf(mesh)) * mesh->Effective.Opacity;
    const int alpha = product > 0.0f ? static_cast<int>(std::min(product, 255.0f)) : 0;
    return static_cast<D3DCOLOR>(alpha) << 24 | 0xFFFFFFu;
}

// The material's alpha test and the texture factor, as both passes set them.
void AlphaTestAndFactor(D3D9UserBlendInfo& info, const MODEL_MESH* mesh) {
    const MODEL_MATERIAL* material = mesh->Material;
    info.AlphaTestEnable = material->AlphaTest;
    info.AlphaFunc = material->AlphaFunc;
    info.AlphaRef = material->AlphaRef;
    info.TextureFactor = TextureFactor(mesh);
}

// The blend factors of a blend mode. A source of 0 stands for S: ONE for a model with premultiplied
// alpha, else SRCALPHA.
struct BlendRow {
    int Mode;
    // Direct3D 9 numbers its blend factors from 1, so 0 is free to serve as the marker in Source.
    DWORD Source, Dest, Op;
};
// Modes 4 and 11 share the same factors here; what sets them apart is the way ClosingStages
// applies the blend factor.
constexpr BlendRow MeshBlends[] = {
    {1, 0, BLEND_INVSRCALPHA, BLENDOP_ADD},        {2, 0, BLEND_ONE, BLENDOP_ADD},
    {3, 0, BLEND_ONE, BLENDOP_REVSUBTRACT},        {4, BLEND_ZERO, BLEND_SRCCOLOR, BLENDOP_ADD},
    {11, BLEND_ZERO, BLEND_SRCCOLOR, BLENDOP_ADD}, {10, BLEND_SRCALPHA, BLEND_INVSRCALPHA, BLENDOP_ADD},
    {14, BLEND_ONE, BLEND_ZERO, BLENDOP_ADD},
};
// The outline pass does not consult premultiplied alpha.
constexpr BlendRow OutlineBlends[] = {
    {1, BLEND_SRCALPHA, BLEND_INVSRCALPHA, BLENDOP_ADD}, {10, BLEND_SRCALPHA, BLEND_INVSRCALPHA, BLENDOP_ADD},
    {2, BLEND_SRCALPHA, BLEND_ONE, BLENDOP_ADD},         {4, BLEND_ZERO, BLEND_SRCCOLOR, BLENDOP_ADD},
    {11, BLEND_ZERO, BLEND_SRCCOLOR, BLENDOP_ADD},
};

// Mode 0 turns blending off with the factors the device holds; a mode without a row leaves the
// record's blend values as they are.
template <std::size_t N>
void SetBlendMode(D3D9UserBlendInfo& info, int mode, const BlendRow (&rows)[N], bool premultiplied) {
    // The record still has to carry some factors, and repeating the applied ones avoids a change
    // of device state that would have no effect while blending is off.
    if (mode == 0) {
        info.AlphaBlendEnable = 0;
        info.SrcBlend = C.AppliedBlend.SrcBlend;
        info.DestBlend = C.AppliedBlend.DestBlend;
        info.BlendOp = C.AppliedBlend.BlendOp;
        return;
    }
    for (const BlendRow& row : rows) {
        if (row.Mode != mode) continue;
        info.AlphaBlendEnable = 1;
        // For premultiplied alpha the colour already contains its alpha, and SRCALPHA would apply
        // it twice. Mode 2 therefore becomes ONE and ONE for such a model, and SRCALPHA and ONE
        // for the rest.
        info.SrcBlend = static_cast<std::int32_t>(row.Source != 0 ? row.Source
                                                  : premultiplied ? BLEND_ONE
                                                                  : BLEND_SRCALPHA);
        info.DestBlend = static_cast<std::int32_t>(row.Dest);
        info.BlendOp = static_cast<std::int32_t>(row.Op);
        return;
    }
}

// The Texture field of a stage carries a graph handle in this record, not a texture pointer.
// Handle 0 becomes null, which stands for no texture.
void* HandleEntry(int graph) {
    return reinterpret_cast<void*>(static_cast<std::intptr_t>(graph));
}

// A number out of range, negative ones included, gives null. GraphOf and SamplerOf both accept
// that, so callers pass the result on unchecked.
const MODEL_TEXTURE* TextureAt(const MODEL_RECORD* model, int number) {
    if (number < 0 || number >= model->Base->TextureCount || model->Textures == nullptr) return nullptr;
    return &model->Textures[number];
}

// The graph of a model texture: replacement, own graph, the base's second graph, the base's graph.
// For sphere maps (sphereMode non-zero) the own graph counts only while not excluded, and a missing
// base texture gives white (mode 2, multiplying) or black (adding).
int GraphOf(const MODEL_TEXTURE* t, int sphereMode = 0) {
    if (t == nullptr) return 0;
    if (t->ReplaceSwitch) return t->ReplaceGraph;
    // A sphere map that excludes the own graph falls through to the base texture; any other use
    // takes the own graph here.
    if (t->OwnGraphSwitch && !(sphereMode != 0 && t->SphereExcludesOwn)) return t->OwnGraph;
    const MODELBASE_TEXTURE* base = t->Base;
    if (base == nullptr) return 0;
    // The substitute leaves the picture unchanged: multiplying by white or adding black has no
    // effect.
    if (sphereMode != 0 && base->Missing)
        return sphereMode == 2 ? ModelSystem.NoTextureGraph : ModelSystem.NoTextureBlackGraph;
    return base->SecondGraphSwitch ? base->SecondGraph : base->Graph;
}

// Address modes of the texture (U, V and clamp for W, or clamp for all three) and the filters of its
// filter kind.
void SamplerOf(const MODEL_TEXTURE* t, int sampler, bool clampAll) {
    // Without a texture record the filters stay as they are, and the address modes change only
    // when the caller wants clamping. A default gradation arrives in this form.
    if (t == nullptr) {
        if (clampAll)
            Graphics_D3D9_StateCache_SetTextureAddressUVW(TADDRESS_CLAMP, TADDRESS_CLAMP, TADDRESS_CLAMP,
                                                          sampler);
        return;
    }
    Graphics_D3D9_StateCache_SetTextureAddressUVW(clampAll ? TADDRESS_CLAMP : t->AddressU,
                                                  clampAll ? TADDRESS_CLAMP : t->AddressV, TADDRESS_CLAMP,
                                                  sampler);
    static constexpr int filters[3][3] = {{D3DTEXF_POINT, D3DTEXF_POINT, D3DTEXF_NONE},
                                          {D3DTEXF_LINEAR, D3DTEXF_LINEAR, D3DTEXF_NONE},
                                          {D3DTEXF_ANISOTROPIC, D3DTEXF_LINEAR, D3DTEXF_LINEAR}};
    // A filter kind outside the table counts as 0, point sampling, so the array is not read out of
    // bounds.
    const int kind = t->FilterKind >= 0 && t->FilterKind <= 2 ? t->FilterKind : 0;
    // The columns of the table go to states 17, 16 and 18 in that order, so a new row has to be
    // written in the same order.
    Graphics_D3D9_StateCache_SetSamplerFilter(sampler, 17, filters[kind][0]);
    Graphics_D3D9_StateCache_SetSamplerFilter(sampler, 16, filters[kind][1]);
    Graphics_D3D9_StateCache_SetSamplerFilter(sampler, 18, filters[kind][2]);
}

// A gradation texture by number, or the default gradation of a negative number.
int GradationGraph(const MODEL_RECORD* model, int number, const MODEL_TEXTURE** texture) {
    *texture = nullptr;
    // The texture pointer stays null for a default gradation. A failed graph comes out as 0, so no
    // negative handle gets into a stage entry.
    if (number < 0) {
        const int graph = GetDefaultToonGraph(number);
        Graphics_D3D9_EnsureBeginScene();
        return graph > 0 ? graph : 0;
    }
    *texture = TextureAt(model, number);
    return GraphOf(*texture);
}

void EnsureNoTextureGraphs() {
    // The two graphs are made on first use, and again if either handle is negative. Making graphs
    // may interrupt the scene, so it is ensured again afterwards.
    if (ModelSystem.NoTextureGraph >= 0 && ModelSystem.NoTextureBlackGraph >= 0) return;
    MakeModelNoTextureGraphs();
    Graphics_D3D9_EnsureBeginScene();
}

// A stage entry: graph, coordinate index, result to the temporary register, and the colour and
// alpha combination (arg1 op arg2; -1 keeps the device's value).
void Stage(D3D9UserBlendInfo& info, int stage, int graph, int texCoord, int toTemp, int colourArg1,
           int colourOp, int colourArg2, int alphaArg1, int alphaOp, int alphaArg2) {
    D3D9TextureStageEntry& e = info.Stages[stage];
    e.Texture = HandleEntry(graph);
    e.TexCoordIndex = texCoord;
    // This is written for every stage, so an entry reused from an earlier set-up cannot go on
    // sending its result to TEMP.
    e.ResultToTemp = toTemp;
    e.ColorArg1 = static_cast<std::int16_t>(colourArg1);
    e.ColorOp = static_cast<std::int16_t>(colourOp);
    e.ColorArg2 = static_cast<std::int16_t>(colourArg2);
    e.AlphaArg1 = static_cast<std::int16_t>(alphaArg1);
    e.AlphaOp = static_cast<std::int16_t>(alphaOp);
    e.AlphaArg2 = static_cast<std::int16_t>(alphaArg2);
}

constexpr int Diffuse = TA_DIFFUSE, Current = TA_CURRENT, Texture = TA_TEXTURE, Factor = TA_TFACTOR,
              Specular = TA_SPECULAR, Temp = TA_TEMP, Keep = -1;

// The last stages of every fixed-function set-up from stage k: the blend factor's alpha (mode 11 fades
// the colour by it instead), then the disabled stage. Returns the stage count.
int ClosingStages(D3D9UserBlendInfo& info, int k, int blendMode) {
    // BLENDFACTORALPHA mixes the current colour with the factor's white by the factor's alpha.
    // Mode 11 multiplies the target by the source colour, so an alpha of 0 yields white and leaves
    // the target untouched. Fading the alpha alone would do nothing there, since those blend
    // factors ignore it.
    if (blendMode == 11)
        Stage(info, k, 0, 0, 0, Current, TOP_BLENDFACTORALPHA, Factor, Current, TOP_SELECTARG1, Keep);
    else
        Stage(info, k, 0, 0, 0, Current, TOP_SELECTARG1, Keep, Current, TOP_MODULATE, Factor);
    ++k;
    // Direct3D 9 ends the cascade at the first disabled stage, which keeps stages left over from a
    // longer set-up out of the result. With k = 1 on entry, the factor sits in stage 1, this one
    // in stage 2, and the count returned is 3.
    Stage(info, k, 0, 0, 0, Texture, TOP_DISABLE, Diffuse, Texture, TOP_DISABLE, Diffuse);
    return k + 1;
}

// Scale of the layer-0 texture when it differs from 1.
bool UvScale(const MODEL_RECORD* model, const MODEL_MATERIAL* material, float* u, float* v) {
    *u = *v = 1.0f;
    // Both outputs are already 1 here, so callers may multiply by them whatever this returns.
    if (material->LayerCount < 1) return false;
    const MODEL_TEXTURE* t = TextureAt(model, material->Layer0Texture);
    if (t == nullptr || (std::fabs(t->ScaleU - 1.0f) <= 1e-4f && std::fabs(t->ScaleV - 1.0f) <= 1e-4f))
        return false;
    *u = t->ScaleU;
    *v = t->ScaleV;
    return true;
}

void BindShaderPath(MODEL_RECORD* model, D3D9UserBlendInfo* info, MODEL_MESH* mesh) {
    const MODEL_MATERIAL* material = mesh->Material;
    const MODELBASE_MATERIAL* baseMaterial = material->Base;
    const MODEL_FRAME* frame = mesh->Frame;
    float scaleU, scaleV;
    const bool scaled = UvScale(model, material, &scaleU, &scaleV);
    // The first two columns of an identity matrix, one per register, giving the new u and the new
    // v.
    float rows[8] = {1, 0, 0, 0, 0, 1, 0, 0};
    if (frame->TexCoordMatrixOn || scaled) {
        // The frame's matrix counts only while its switch is on, as on the fixed-function path.
        MAT4F matrix;
        if (frame->TexCoordMatrixOn)
            matrix = frame->TexCoordMatrix;
        else
            SetIdentityMatrix(&matrix);
        const auto& m = matrix.m;
        // The matrix is meant for row vectors, so each register takes a column. The scale goes
        // into the diagonal only: with the frame's matrix off, ScaleU = 2 and ScaleV = 1, the
        // registers are (2, 0, 0, 0) and (0, 1, 0, 0).
        const float r[8] = {m[0][0] * scaleU, m[1][0],          m[2][0], m[3][0],
                            m[0][1],          m[1][1] * scaleV, m[2][1], m[3][1]};
        std::memcpy(rows, r, sizeof rows);
    }
    // Uploaded even when it is the identity, because the registers may still hold the transform of
    // the mesh drawn before.
    Graphics_D3D9_ShaderConst_Set(&D3D9ShaderConstSet, D3D9_CONST_VS_FLOAT, D3D9_USEAREA_BASE,
                                  ModelD3D9TexTransformRegister, rows, 2, 1);

    // The record is shared by all lists of the draw and may hold fixed-function stages, so every
    // texture is cleared and only what this material uses is entered again.
    for (int s = 0; s < 12; ++s) info->Stages[s].Texture = nullptr;
    info->Stages[0].TexCoordIndex = 0;
    info->Stages[0].ResultToTemp = 0;
    // Samplers are assigned by role: 0 layer 0, 1 normal map, 2 specular map, 3 and 4 diffuse and
    // specular gradation, 5 sphere map, 6 the volume texture, 7 layer 1, and 8 to 10 the shadow
    // maps.
    const auto bind = [&](int sampler, int graph, const MODEL_TEXTURE* t, bool clampAll) {
        info->Stages[sampler].Texture = HandleEntry(graph);
        SamplerOf(t, sampler, clampAll);
    };
    const int kind = baseMaterial->Kind;
    if (material->LayerCount >= 1) {
        const MODEL_TEXTURE* t = TextureAt(model, material->Layer0Texture);
        bind(0, GraphOf(t), t, false);
    } else {
        // The no-texture graph gives the shader something to sample where the material has no
        // layer.
        bind(0, ModelSystem.NoTextureGraph, nullptr, false);
    }
    if (baseMaterial->NormalMapLayerCount != 0) {
        const MODEL_TEXTURE* t = TextureAt(model, baseMaterial->NormalMapTexture);
        bind(1, GraphOf(t), t, false);
    }
    if (material->SpecularMapLayerCount != 0) {
        const MODEL_TEXTURE* t = TextureAt(model, material->SpecularMapTexture);
        bind(2, GraphOf(t), t, false);
    } else if (IsModelToonMaterial(kind)) {
        bind(2, ModelSystem.NoTextureGraph, nullptr, false);
    }
    if (IsModelToonMaterial(kind)) {
        const MODEL_TEXTURE* t = nullptr;
        int graph;
        // A toon sphere material without a diffuse gradation gets the plain no-texture graph; the
        // other toon kinds fall back on a default gradation.
        if (material->DiffuseGradTexture < 0 && kind == ModelMaterialToonSphere)
            graph = ModelSystem.NoTextureGraph;
        else
            graph = GradationGraph(model, material->DiffuseGradTexture, &t);
        bind(3, graph, t, false);
        graph = GradationGraph(model, material->SpecularGradTexture, &t);
        bind(4, graph, t, false);
        if (material->SphereMapTexture >= 0) {
            t = TextureAt(model, material->SphereMapTexture);
            // GraphOf takes 0 to mean that the texture is no sphere map. Mode 0 is therefore
            // passed as 1, so that the exclusion of the own graph and the black substitute still
            // apply.
            bind(5, GraphOf(t, material->SphereMode != 0 ? material->SphereMode : 1), t, false);
        }
        // Only the sampler's states are set here. The volume texture itself goes on after the
        // blend record has been applied.
        Graphics_D3D9_StateCache_SetTextureAddressUVW(TADDRESS_CLAMP, TADDRESS_CLAMP, TADDRESS_CLAMP, 6);
        for (int filter : {17, 16, 18}) Graphics_D3D9_StateCache_SetSamplerFilter(6, filter, D3DTEXF_LINEAR);
    }
    if (material->LayerCount >= 2) {
        const MODEL_TEXTURE* t = TextureAt(model, material->Layer1Texture);
        bind(7, GraphOf(t), t, false);
    }
    const DRAWSTATE& draw = GraphSys.Draw;
    for (int slot = 0; slot < 3; ++slot) {
        // An unused slot is skipped and does not move the others: a map in slot 1 goes to sampler
        // 9 whether or not slot 0 is in use.
        if (draw.ShadowMaps[slot] <= 0) continue;
        const int sampler = 8 + slot;
        info->Stages[sampler].Texture = HandleEntry(draw.ShadowMaps[slot]);
        Graphics_D3D9_StateCache_SetTextureAddressUVW(TADDRESS_CLAMP, TADDRESS_CLAMP, TADDRESS_CLAMP,
                                                      sampler);
        for (int filter : {17, 16, 18})
            Graphics_D3D9_StateCache_SetSamplerFilter(sampler, filter, D3DTEXF_LINEAR);
    }
    if (IsModelToonMaterial(kind)) {
        const float colour[4] = {material->OutlineColour[0], material->OutlineColour[1],
                                 material->OutlineColour[2], material->OutlineColour[3]};
        const float width = material->OutlineWidth;
        // A width of zero gives an inverse of zero and so avoids the division. This is the
        // material's own width, before any correction for the screen.
        const float inverse = width != 0.0f ? 1.0f / width : 0.0f;
        const float inverses[4] = {inverse, inverse, inverse, inverse};
        Graphics_D3D9_ShaderConst_Set(&D3D9ShaderConstSet, D3D9_CONST_PS_FLOAT, D3D9_USEAREA_MODEL,
                                      ModelD3D9OutlineColourRegister, colour, 1, 1);
        Graphics_D3D9_ShaderConst_Set(&D3D9ShaderConstSet, D3D9_CONST_PS_FLOAT, D3D9_USEAREA_MODEL,
                                      ModelD3D9InvOutlineWidthRegister, inverses, 1, 1);
    }
    // Eleven entries cover samplers 0 to 10, the last being the third shadow map.
    info->StageCount = 11;
    Graphics_D3D9_StateCache_SetUserBlendInfo(info, 1, 1, 1);
    // The volume texture is a Direct3D object without a graph handle, so it cannot travel in the
    // record and is set on the device directly. This has to follow the record, whose empty stage 6
    // would take it off again, and the cache is told so that it knows what the device holds.
    if (kind == ModelMaterialToon && info->Stages[6].Texture == nullptr) {
        IDirect3DBaseTexture9* volume = D3D9StartupState.RgbVolumeTexture;
        D3D9Dev_SetTexture(6, volume);
        C.AppliedBlend.Stages[6].Texture = volume;
    }
    Graphics_D3D9_StateCache_ResetTexCoordIndex();
}

void BindFixedPath(MODEL_RECORD* model, D3D9UserBlendInfo* info, MODEL_MESH* mesh) {
    const MODEL_MATERIAL* material = mesh->Material;
    const MODELBASE_MATERIAL* baseMaterial = material->Base;
    const MODEL_FRAME* frame = mesh->Frame;
    float scaleU, scaleV;
    if (UvScale(model, material, &scaleU, &scaleV)) {
        MAT4F m;
        if (frame->TexCoordMatrixOn)
            m = frame->TexCoordMatrix;
        else
            SetIdentityMatrix(&m);
        // The scale goes into the same two diagonal elements as on the shader path, so a list
        // looks alike whichever path draws it.
        m.m[0][0] *= scaleU;
        m.m[1][1] *= scaleV;
        Graphics_D3D9_SetTextureTransform(1, &m, -1);
    } else {
        Graphics_D3D9_SetTextureTransform(frame->TexCoordMatrixOn ? 1 : 0, &frame->TexCoordMatrix, -1);
    }
    // The graphics core's own texture transform goes on again with the next ordinary draw.
    GraphTransforms.TextureTransformApplied = 0;

    const int kind = baseMaterial->Kind;
    int k = 0;
    if (material->LayerCount >= 1) {
        const MODEL_TEXTURE* t = TextureAt(model, material->Layer0Texture);
        SamplerOf(t, 0, false);
        Stage(*info, 0, GraphOf(t), 0, 0, Texture, TOP_MODULATE, Diffuse, Texture, TOP_MODULATE, Diffuse);
    } else {
        Stage(*info, 0, ModelSystem.NoTextureGraph, 0, 0, Texture, TOP_MODULATE, Diffuse, Texture,
              TOP_MODULATE, Diffuse);
    }
    // From here on k is the next free stage; each optional step takes the stage it needs and moves
    // k on.
    k = 1;
    // Toon kinds leave out the second layer on this path: it would read coordinate set 1, which
    // the diffuse gradation uses for them.
    if (!IsModelToonMaterial(kind) && material->LayerCount >= 2) {
        // Indexed by Layer1BlendKind, whose result lies between 0 and 3: blend by texture alpha,
        // add, multiply, multiply by two.
        static constexpr int ops[4] = {TOP_BLENDTEXTUREALPHA, TOP_ADD, TOP_MODULATE, TOP_MODULATE2X};
        const MODEL_TEXTURE* t = TextureAt(model, material->Layer1Texture);
        SamplerOf(t, k, false);
        Stage(*info, k, GraphOf(t), 1, 0, Texture, ops[Layer1BlendKind(material->Layer1Blend)], Current,
              Current, TOP_SELECTARG1, Keep);
        ++k;
    }
    // The sphere map reads coordinate set 2. That is free here, because a toon sphere material has
    // no specular gradation stage.
    if (kind == ModelMaterialToonSphere && material->SphereMapTexture >= 0 &&
        (material->SphereMode == 1 || material->SphereMode == 2)) {
        const MODEL_TEXTURE* t = TextureAt(model, material->SphereMapTexture);
        SamplerOf(t, k, true);
        Stage(*info, k, GraphOf(t, material->SphereMode), 2, 0, Texture,
              material->SphereMode == 1 ? TOP_ADD : TOP_MODULATE, Current, Current, TOP_SELECTARG1, Keep);
        ++k;
    }
    if (IsModelToonMaterial(kind)) {
        // With a TEMP register the diffuse result can wait there while the next stage multiplies
        // the specular gradation by the specular colour. The stages are then 0 texture, 1 diffuse
        // gradation into TEMP, 2 highlight, 3 the mix of both, 4 blend factor and 5 disabled,
        // which makes a count of 6.
        const bool temp = kind == ModelMaterialToon && D3D9StartupState.HasTempArg != 0;
        const MODEL_TEXTURE* t = nullptr;
        int graph = GradationGraph(model, material->DiffuseGradTexture, &t);
        // Gradations are clamped in all directions, so that a coordinate at the edge does not pick
        // up the colour of the opposite end.
        SamplerOf(t, k, true);
        Stage(*info, k, graph, 1, temp ? 1 : 0, Texture,
              material->DiffuseGradBlend == 2 ? TOP_MODULATE : TOP_BLENDTEXTUREALPHA, Current, Current,
              TOP_SELECTARG1, Keep);
        ++k;
        if (kind == ModelMaterialToonSphere) {
            // In place of a specular gradation the specular colour is added as it is. There is no
            // texture in this stage, so its coordinate index is left alone.
            Stage(*info, k, 0, Keep, 0, Specular, TOP_ADD, Current, Current, TOP_SELECTARG1, Keep);
            ++k;
        } else {
            const bool add = material->SpecularGradBlend == 1;
            if (!temp && add) {
                graph = GetDefaultToonGraph(material->SpecularGradTexture);
                Graphics_D3D9_EnsureBeginScene();
                if (graph < 0) graph = 0;
                t = nullptr;
            } else {
                graph = GradationGraph(model, material->SpecularGradTexture, &t);
            }
            SamplerOf(t, k, true);
            // Without TEMP there is nowhere to hold the diffuse result, so the gradation is laid
            // over it in one stage and the specular colour does not take part.
            if (!temp) {
                Stage(*info, k, graph, 2, 0, Texture, add ? TOP_ADD : TOP_BLENDTEXTUREALPHA, Current, Current,
                      TOP_SELECTARG1, Keep);
                ++k;
            } else {
                // Blending by alpha takes the gradation's alpha as the weight of the highlight over
                // the diffuse result in TEMP; the material's alpha comes back from TEMP after.
                Stage(*info, k, graph, 2, 0, Texture, TOP_MODULATE, Specular, add ? Current : Texture,
                      TOP_SELECTARG1, Keep);
                ++k;
                // Adding sums TEMP and the highlight. Blending uses the current alpha as the
                // weight: a gradation alpha of 0.25 gives a quarter of the highlight and three
                // quarters of the diffuse result.
                if (add)
                    Stage(*info, k, 0, 0, 0, Temp, TOP_ADD, Current, Temp, TOP_SELECTARG1, Current);
                else
                    Stage(*info, k, 0, 0, 0, Current, TOP_BLENDCURRENTALPHA, Temp, Temp, TOP_SELECTARG1,
                          Current);
                ++k;
            }
        }
    }
    info->StageCount = ClosingStages(*info, k, BlendModeOf(mesh));
    // Without usable shaders the back end writes the stage operations either way; with them, the
    // flag 0 keeps it from putting its own blending shader in their place, which the drawer unbinds.
    Graphics_D3D9_StateCache_SetUserBlendInfo(info, 0, 1, 0);
}

} // namespace

bool Model_D3D9_PrepareMeshMaterial(int* vertexIndex, int* pixelIndex, int* litVertexIndex,
                                    int* litPixelIndex, D3D9UserBlendInfo* info, MODEL_MESH* mesh,
                                    int* specular) {
    const MODEL_MATERIAL* material = mesh->Material;
    const MODELBASE_MATERIAL* baseMaterial = material->Base;
    const MODELBASE_MESH* baseMesh = mesh->BaseMesh;
    const MODEL_RECORD* model = mesh->Frame->Model;
    const DRAWSTATE& draw = GraphSys.Draw;

    // Material colours, scaled by the mesh's colour scales when it has them.
    D3DMATERIAL9 colours{};
    // This order fixes the layout of the 16 colour scales: diffuse uses 0 to 3, ambient 4 to 7,
    // specular 8 to 11 and emissive 12 to 15.
    D3DCOLORVALUE* targets[4] = {&colours.Diffuse, &colours.Ambient, &colours.Specular, &colours.Emissive};
    const float* sources[4] = {material->Diffuse, material->Ambient, material->Specular, material->Emissive};
    for (int k = 0; k < 4; ++k) {
        float c[4];
        for (int i = 0; i < 4; ++i)
            c[i] = mesh->Effective.ColourScaleOn ? sources[k][i] * mesh->Effective.ColourScale[4 * k + i]
                                                 : sources[k][i];
        *targets[k] = D3DCOLORVALUE{c[0], c[1], c[2], c[3]};
    }
    colours.Power = material->Power;
    // The test uses the diffuse alpha after scaling and comes before any device state is changed,
    // so an invisible mesh leaves nothing behind.
    if (IsModelMeshInvisible(colours.Diffuse.a, mesh->Effective.Opacity)) return false;

    std::memcpy(GraphTransforms.MaterialExtra, material->Extra, sizeof GraphTransforms.MaterialExtra);
    GraphTransforms.MaterialChanged = 1;
    C.ShaderReselect = 1;
    Graphics_D3D9_StateCache_SetMaterial(&colours);
    Graphics_D3D9_StateCache_SetCullMode(draw.ShadowMapDrawing ? 0 : baseMesh->CullMode);
    SetDrawColourOffset(material->ColourOffset[0], material->ColourOffset[1], material->ColourOffset[2]);

    info->SeparateAlphaBlendEnable = 0;
    info->SrcBlendAlpha = info->DestBlendAlpha = info->BlendOpAlpha = -1;
    AlphaTestAndFactor(*info, mesh);
    // A provisional count; both texture set-ups replace it with their own before the record is
    // applied.
    info->StageCount = material->LayerCount;
    // While a shadow map is drawn, blending is off whatever the material asks for.
    SetBlendMode(*info, draw.ShadowMapDrawing ? 0 : BlendModeOf(mesh), MeshBlends,
                 model->PremultipliedAlpha != 0);

    const int kind = baseMaterial->Kind;
    // Such a mesh is lit on the processor, so its colours have to be taken from the draw vertices
    // and not from the material.
    const bool toonWithoutShaders = IsModelToonMaterial(kind) && !GraphSys.ShadersUsable;
    // Specular counts as on when the vertices bring their own or when any component, after
    // scaling, exceeds 1e-5.
    int flag = baseMesh->UseVertexSpecular || colours.Specular.r > 1e-5f || colours.Specular.g > 1e-5f ||
                       colours.Specular.b > 1e-5f
                   ? 1
                   : 0;
    if (toonWithoutShaders) flag = 0;
    *specular = flag;
    Graphics_D3D9_StateCache_SetSpecularEnable(flag);
    Graphics_D3D9_StateCache_SetDiffuseFromVertex(toonWithoutShaders ? 1 : baseMesh->UseVertexDiffuse);
    Graphics_D3D9_StateCache_SetSpecularFromVertex(toonWithoutShaders ? 1 : baseMesh->UseVertexSpecular);
    if (kind >= 1 && kind <= 8)
        Graphics_D3D9_StateCache_SetLighting(0);
    else
        SetLightingEnabled(GraphTransforms.LightingOff ? 0 : 1);

    // References to the caller's indices, so every Add and Remove below takes effect there at
    // once.
    int& v = *vertexIndex;
    int& p = *pixelIndex;
    int& lv = *litVertexIndex;
    int& lp = *litPixelIndex;
    // These kinds select their pixel shader by the kind field, so the light class is taken out;
    // for kind 3 the field adds 3 * 230400 = 691200. The additions further down, such as normal
    // map and specular, still apply to them.
    if (kind >= 3 && kind <= 8) {
        Remove(p, PixelLightClass);
        Remove(lp, LitLightClass);
        for (IndexField f : {VertexKind, VertexLightClass, VertexFog, VertexNormalMap, VertexSpecular})
            Remove(v, f);
        Add(p, PixelSpecialKind, kind);
    }
    if (kind == ModelMaterialToon) {
        Add(p, PixelToon);
        Add(lp, LitToon);
        if (material->DiffuseGradBlend == 2) {
            Add(p, PixelToon1DiffuseMultiply);
            Add(lp, LitToon1DiffuseMultiply);
        }
        // The additive variant is chosen only while specular is on.
        if (material->SpecularGradBlend == 1 && flag) {
            Add(p, PixelToon1SpecularAdd);
            Add(lp, LitToon1SpecularAdd);
        }
    }
    if (kind == ModelMaterialToonSphere) {
        Add(p, PixelToon);
        Add(p, PixelToon2);
        Add(lp, LitToon);
        Add(lp, LitToon2);
        if (material->SphereMapTexture >= 0) {
            // The field's values run opposite to the mode numbers: multiplying, mode 2, is stored
            // as 1 and adding, mode 1, as 2.
            if (material->SphereMode == 2) {
                Add(p, PixelSphere, 1);
                Add(lp, LitSphere, 1);
            } else if (material->SphereMode == 1) {
                Add(p, PixelSphere, 2);
                Add(lp, LitSphere, 2);
            }
        }
    }
    if (material->LayerCount >= 2) {
        // The 1 added keeps 0 free for a material without a second layer. The multiply kind 2
        // becomes 3 and adds 3 * 3840 = 11520 to the pixel index and 3 * 16128 = 48384 to the
        // pixel-lighting one; the largest value, 4, still fits the range of 5.
        const int blend = Layer1BlendKind(material->Layer1Blend) + 1;
        Add(p, PixelLayer1Blend, blend);
        Add(lp, LitLayer1Blend, blend);
    }
    // A normal map is the one feature here that enters all four indices.
    if (baseMaterial->NormalMapLayerCount != 0) {
        Add(v, VertexNormalMap);
        Add(p, PixelNormalMap);
        Add(lv, LitVertexNormalMap);
        Add(lp, LitNormalMap);
    }
    if (flag) {
        Add(v, VertexSpecular);
        Add(p, PixelSpecular);
        Add(lp, LitSpecular);
    }
    if (material->SpecularMapLayerCount != 0) {
        Add(p, PixelSpecularMap);
        Add(lp, LitSpecularMap);
    }
    return true;
}

void Model_D3D9_BindMeshTextures(MODELBASE_RECORD* base, D3D9UserBlendInfo* info, MODEL_MESH* mesh,
                                 int shaderMode, int specular) {
    (void)base;
    MODEL_RECORD* model = mesh->Frame->Model;
    const int kind = mesh->Material->Base->Kind;
    // This has to come before either path, since both put the no-texture graph into their stages.
    EnsureNoTextureGraphs();
    // The fixed-function toon cascade brings in the highlight through its own stages; the device's
    // specular switch would add the specular colour once more at the end.
    Graphics_D3D9_StateCache_SetSpecularEnable(shaderMode == 0 && IsModelToonMaterial(kind) ? 0 : specular);
    if (shaderMode)
        BindShaderPath(model, info, mesh);
    else
        BindFixedPath(model, info, mesh);
}

void Model_D3D9_PrepareOutlineMaterial(D3D9UserBlendInfo* info, MODEL_MESH* mesh, float width) {
    const MODEL_MATERIAL* material = mesh->Material;
    D3DMATERIAL9 colours{};
    // Only diffuse is given; the other colours remain zero. Alpha is always 1, so the fourth
    // component of OutlineColour is not used here.
    colours.Diffuse = D3DCOLORVALUE{material->OutlineColour[0], material->OutlineColour[1],
                                    material->OutlineColour[2], 1.0f};
    GraphTransforms.MaterialChanged = 1;
    C.ShaderReselect = 1;
    Graphics_D3D9_StateCache_SetMaterial(&colours);
    // The width is repeated in all four components of one register for the shader path; vertices
    // pushed out on the CPU use the same width directly.
    const float widths[4] = {width, width, width, width};
    Graphics_D3D9_ShaderConst_Set(&D3D9ShaderConstSet, D3D9_CONST_VS_FLOAT, D3D9_USEAREA_MODEL,
                                  ModelD3D9OutlineWidthRegister, widths, 1, 1);
    Graphics_D3D9_StateCache_SetCullMode(2);
    SetDrawColourOffset(material->ColourOffset[0], material->ColourOffset[1], material->ColourOffset[2]);
    AlphaTestAndFactor(*info, mesh);
    // The record still holds the main pass's blend values. Modes 3 and 14 have no row in the
    // outline table, so the outline of such a mesh blends just as the mesh did.
    SetBlendMode(*info, BlendModeOf(mesh), OutlineBlends, false);
    info->StageCount = 1;
    Graphics_D3D9_StateCache_SetSpecularEnable(0);
    // The outline takes its colour unlit. MeshDraw::OutlinePass puts lighting back when it has
    // finished.
    Graphics_D3D9_StateCache_SetLighting(0);
}

void Model_D3D9_BindOutlineTextures(MODELBASE_RECORD* base, D3D9UserBlendInfo* info, MODEL_MESH* mesh,
                                    int shaderMode) {
    (void)base;
    EnsureNoTextureGraphs();
    if (shaderMode) {
        info->StageCount = 3;
        info->Stages[0].Texture = HandleEntry(ModelSystem.NoTextureGraph);
        info->Stages[0].TexCoordIndex = 0;
        Graphics_D3D9_StateCache_SetUserBlendInfo(info, 1, 1, 1);
        Graphics_D3D9_StateCache_ResetTexCoordIndex();
        return;
    }
    // The outline vertices carry the colour as their diffuse value, so multiplying by the
    // no-texture graph passes it through.
    Stage(*info, 0, ModelSystem.NoTextureGraph, 0, 0, Texture, TOP_MODULATE, Diffuse, Texture, TOP_MODULATE,
          Diffuse);
    // The closing stages start at 1 because there is just one texture stage; the count is
    // therefore 3, and opacity and blend parameter act on the outline as they do on the mesh.
    info->StageCount = ClosingStages(*info, 1, BlendModeOf(mesh));
    Graphics_D3D9_StateCache_SetUserBlendInfo(info, 0, 1, 0);
}

} // namespace VaVor
