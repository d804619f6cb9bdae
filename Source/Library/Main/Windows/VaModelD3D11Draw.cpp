// The Direct3D 11 mesh drawer of the model system: one mesh in four steps (material, textures, the
// body pass over its triangle lists, the toon outline pass). Every list is drawn from its base's
// shared buffers (or the model's shape buffer) with one DrawIndexed, or one per batch of copies of a
// multi-copy model; world, bone and copy matrices go to the vertex-shader constants, and lists of
// skinning kind 3 are skinned here on the processor and uploaded into their range of the buffer.
#include "VaModel.h"
#include "VaModelMesh.h"

#include "VaGraphics.h"
#include "VaMath.h"
#include "VaMemory.h"
#include "VaMovie.h"
#include "Windows/VaGraphicsApiWrappers.h"
#include "Windows/VaGraphicsD3D11.h"
#include "Windows/VaGraphicsD3D11Shaders.h"
#include "Windows/VaGraphicsD3D11State.h"
#include "graphics/platform/GraphicsPlatform.h"

#include <cmath>
#include <cstring>

namespace VaVor {

using namespace Win32;

namespace {

D3D11StateCache& C = D3D11Cache;

constexpr int VertexBaseBuffer = 2; // D3D11_CB_VS_BASE as the number WriteStandard takes
constexpr int TextureSlots = 11;
// Indexed by a record's FilterKind: 0 point, 1 linear, 2 anisotropic. SetRecordSampler brings
// other values to 0 before the lookup.
constexpr D3D11_FILTER RecordFilters[3] = {D3D11_FILTER_MIN_MAG_MIP_POINT, D3D11_FILTER_MIN_MAG_MIP_LINEAR,
                                           D3D11_FILTER_ANISOTROPIC};

// Compact matrices are MAT34D while the double-precision switch is on.
bool DoubleMatrices() {
    return UseDoublePrecisionMatrices != 0;
}

// 1 when the double-precision switch is on and a shadow-map slot holds a handle: matrices then go to
// the device as they are, since the shadow-map matrices are built against the device's view.
int ShadowUseFlag() {
    const DRAWSTATE& d = GraphSys.Draw;
    return DoubleMatrices() && (d.ShadowMaps[0] != 0 || d.ShadowMaps[1] != 0 || d.ShadowMaps[2] != 0) ? 1 : 0;
}

// The float matrix a compact matrix reaches the device as: unchanged (float), converted (double
// with shadow use), or world x view in double precision (double without shadow use; the device's
// view is then the identity).
void DeviceMatrix(MAT34F* out, const MODEL_MATRIX34* compact, int shadowUse, const MAT34D* view) {
    // The double-precision switch decides which member of the compact matrix is read, so the
    // matrices must have been stored under the same setting.
    if (!DoubleMatrices()) {
        *out = compact->Float;
    } else if (shadowUse) {
        ConvertMatrix34DoubleToFloat(out, &compact->Double);
    } else {
        MAT34D product;
        // Multiplying before narrowing keeps small distances far from the origin. A world x of
        // 100000000.25 with a view offset of -100000000 leaves 0.25; narrowed to float first, the
        // world x would become 100000000 and the result 0.
        MultiplyMatrices34Double(&product, &compact->Double, view);
        ConvertMatrix34DoubleToFloat(out, &product);
    }
}

// The view matrix the double-precision products use.
MAT34D CompactView() {
    MAT34D view;
    CompactMatrixDouble(&view, &GraphTransforms.View);
    return view;
}

// True when DeviceMatrix has already multiplied the view in. The device's view must then be the
// identity during the draw, or the view would be applied twice, and DrawPass puts the real one
// back afterwards.
bool ReplacesView(int shadowUse) {
    return DoubleMatrices() && !shadowUse;
}

void SetIdentityView() {
    MAT4F identity;
    SetIdentityMatrix(&identity);
    Graphics_D3D11_StateCache_SetViewMatrix(&identity);
}

// Entry `index` of the matrix palette (vertex-shader slot 3).
void WritePaletteEntry(int index, const MAT34F& matrix) {
    // An entry takes three registers, so entry 5 starts at register 15. This changes only the CPU
    // side of the constants; the caller must mark the buffer dirty before the draw.
    std::memcpy(Graphics_D3D11_ConstRegister(D3D11_CB_VS_MODEL, index * 3), &matrix, sizeof matrix);
}

// The record of a model texture number, or null outside the model's textures.
const MODEL_TEXTURE* TextureRecord(const MODEL_RECORD* model, int number) {
    if (number < 0 || number >= model->Base->TextureCount || model->Textures == nullptr) return nullptr;
    return &model->Textures[number];
}

// Without a record the slot keeps the sampler it had. The third address axis is always clamped, as
// records carry only U and V.
void SetRecordSampler(const MODEL_TEXTURE* texture, int slot) {
    if (texture == nullptr) return;
    Graphics_D3D11_StateCache_SetTextureAddressUVW(static_cast<D3D11_TEXTURE_ADDRESS_MODE>(texture->AddressU),
                                                   static_cast<D3D11_TEXTURE_ADDRESS_MODE>(texture->AddressV),
                                                   D3D11_TEXTURE_ADDRESS_CLAMP, slot);
    const int kind = texture->FilterKind >= 0 && texture->FilterKind <= 2 ? texture->FilterKind : 0;
    Graphics_D3D11_StateCache_SetSampleFilter(RecordFilters[kind], slot);
}

void SetClampLinearSampler(int slot) {
    Graphics_D3D11_StateCache_SetTextureAddressUVW(D3D11_TEXTURE_ADDRESS_CLAMP, D3D11_TEXTURE_ADDRESS_CLAMP,
                                                   D3D11_TEXTURE_ADDRESS_CLAMP, slot);
    Graphics_D3D11_StateCache_SetSampleFilter(D3D11_FILTER_MIN_MAG_MIP_LINEAR, slot);
}

ID3D11ShaderResourceView* NoTextureBlackView() {
    if (ModelSystem.NoTextureGraph < 0) MakeModelNoTextureGraphs();
    return Model_D3D11_GetGraphTextureView(ModelSystem.NoTextureBlackGraph);
}

// The graph of the sphere-map slot: the record's graph as a texture slot takes it, except that the
// own graph may be kept out and a missing base texture falls back to a no-texture graph.
ID3D11ShaderResourceView* SphereMapView(const MODEL_TEXTURE* texture, int sphereMode) {
    const MODELBASE_TEXTURE* base = texture->Base;
    if (texture->ReplaceSwitch) return Model_D3D11_GetGraphTextureView(texture->ReplaceGraph);
    if (texture->OwnGraphSwitch && !texture->SphereExcludesOwn)
        return Model_D3D11_GetGraphTextureView(texture->OwnGraph);
    if (base != nullptr && base->SecondGraphSwitch) return Model_D3D11_GetGraphTextureView(base->SecondGraph);
    if (base != nullptr && !base->Missing) return Model_D3D11_GetGraphTextureView(base->Graph);
    return sphereMode == 2 ? Model_D3D11_GetNoTextureView() : NoTextureBlackView();
}

// A toon gradation slot: the record of a texture number, or for a negative number a default graph.
ID3D11ShaderResourceView* GradationView(const MODEL_RECORD* model, int number, bool whiteForNegative,
                                        int slot) {
    // A number outside the model's textures gives a null view, not a default graph. Only a record
    // sets the slot's sampler; the defaults leave it as it was.
    if (number >= 0) {
        const MODEL_TEXTURE* texture = TextureRecord(model, number);
        if (texture == nullptr) return nullptr;
        SetRecordSampler(texture, slot);
        return Model_D3D11_GetModelTextureView(texture);
    }
    if (whiteForNegative) return Model_D3D11_GetNoTextureView();
    // The negative number itself selects which default toon graph is used.
    return Model_D3D11_GetGraphTextureView(GetDefaultToonGraph(number));
}

// Factor colour, colour offset and blending of a mesh (and of its outline pass).
void SetFactorOffsetAndBlend(const MODEL_MESH* mesh) {
    const MODEL_MATERIAL& material = *mesh->Material;
    const MODEL_RECORD& model = *mesh->Frame->Model;
    // An override of -1 means that the mesh has none and the material's value counts.
    const int param = mesh->BlendParamOverride != -1 ? mesh->BlendParamOverride : material.BlendParam;
    // The blend parameter runs to 255 and is scaled by the mesh's opacity: parameter 128 at
    // opacity 0.5 gives a factor alpha of about 0.25.
    Graphics_D3D11_StateCache_SetFactorColor(1.0f, 1.0f, 1.0f,
                                             static_cast<float>(param) * mesh->Effective.Opacity / 255.0f);
    SetDrawColourOffset(material.ColourOffset[0], material.ColourOffset[1], material.ColourOffset[2]);
    int mode = mesh->BlendModeOverride != -1 ? mesh->BlendModeOverride : material.BlendMode;
    // Comes after the override is resolved, so that neither the material nor the mesh can blend
    // while a shadow map is drawn.
    if (GraphSys.Draw.ShadowMapDrawing) mode = 0;
    int row = -1;
    switch (mode) {
    case 0:
    case 4:
    case 10:
    case 11:
    case 14:
        row = mode;
        break;
    case 1:
        // Premultiplied models take other rows of the blend table for modes 1 and 2, namely 17 and
        // 18. Mode 3 uses row 16 either way, and the modes listed above use the row of their own
        // number.
        row = model.PremultipliedAlpha ? 17 : 1;
        break;
    case 2:
        row = model.PremultipliedAlpha ? 18 : 2;
        break;
    case 3:
        row = 16;
        break;
    default:
        break; // the blend state keeps its previous setting
    }
    if (row >= 0) Graphics_D3D11_StateCache_SetBlendMode(row, nullptr, GraphSys.Draw.KeepDestAlpha);
}

// The material goes to the back end; the next ordinary draw applies its own material and reselects
// its standard shaders.
void SetModelMaterial(const D3D11MATERIAL& material, const float* extra) {
    // Copies as many bytes as the MaterialExtra field holds, so the source must be at least that
    // large.
    std::memcpy(GraphTransforms.MaterialExtra, extra, sizeof GraphTransforms.MaterialExtra);
    GraphTransforms.MaterialChanged = 1;
    C.Draw.SelectionDirty = 1;
    Graphics_D3D11_StateCache_SetMaterial(&material);
}

// The shader kind of a list: a rigid list of a multi-copy base draws with the four-bone shaders.
int ShaderKind(int kind, int multiCopy) {
    // The copy matrices lie in the bone palette, which a rigid shader would not read; the bone
    // shaders let each copy pick its own entry.
    return kind == ModelSkinningRigid && multiCopy ? ModelSkinningFourBones : kind;
}

// One pass over the lists of a mesh: the body (pass 0) or the toon outline (pass 1).
void DrawPass(MODEL_MESH* mesh, int only, int pass, int shadowUse) {
    MODEL_FRAME* frame = mesh->Frame;
    MODEL_RECORD* model = frame->Model;
    const MODELBASE_RECORD* base = model->Base;
    const MODELBASE_MESH* baseMesh = mesh->BaseMesh;
    const int multiCopy = base->MultiCopy != 0 ? 1 : 0;
    // The frame's position in the model's array, used below to find its matrix among the copy
    // matrices.
    const int frameNumber = static_cast<int>(frame - model->Frames);
    for (int i = 0; i < baseMesh->TriangleListCount; ++i) {
        // A value of -1 draws every list of the mesh; any other value draws only the list with
        // that index.
        if (only != -1 && only != i) continue;
        MODELBASE_TRIANGLELIST* list = &baseMesh->FirstTriangleList[i];
        const int kind = list->SkinningKind;
        // A list without buffers (its base's set-up failed) has nothing to draw from here.
        if (kind > ModelSkinningCpu || list->Buffer == nullptr) continue;
        // The outline has an index range of its own in the same index buffer, and lists without
        // outline indices are skipped in that pass.
        const int count = pass == 0 ? list->IndexCount : list->OutlineIndexCount;
        const int start = pass == 0 ? list->StartIndex : list->OutlineStartIndex;
        if (pass == 1 && count <= 0) continue;
        // When no shader can be set for this kind and pass, the list is skipped before any buffer
        // is bound.
        if (Model_D3D11_ShaderSetup(mesh, ShaderKind(kind, multiCopy), pass) == 0) continue;
        const auto* buffers = static_cast<const MODEL_VB_D3D11*>(list->Buffer->Platform);
        const MODEL_TRIANGLELIST* entry = &mesh->FirstTriangleList[i];
        const auto* shape = static_cast<const MODEL_TRIANGLELIST_D3D11*>(entry->Platform);
        ID3D11Buffer* shapeBuffer = shape != nullptr ? shape->ShapeVertexBuffer : nullptr;
        Graphics_D3D11_StateCache_SetIndexBuffer(buffers->IndexBuffer, DXGI_FORMAT_R16_UINT);
        Graphics_D3D11_StateCache_SetVertexBuffer(shapeBuffer != nullptr ? shapeBuffer
                                                                         : buffers->VertexBuffer,
                                                  static_cast<UINT>(list->Buffer->Stride));
        // The indices count from the list's first vertex. In the shared buffer that is
        // StartVertex, while a shape buffer holds nothing but this list and starts at 0.
        const INT baseVertex = shapeBuffer != nullptr ? 0 : list->StartVertex;

        if (multiCopy && kind != ModelSkinningCpu) {
            // Copies in batches the list's storage allows; every batch is one draw.
            const int perCopy = kind == ModelSkinningRigid ? 1 : list->BoneCount;
            const MAT34F* source = model->CopyMatrices;
            // For a rigid list the pointer goes straight to this frame's matrix in the first
            // copy's block. For a skinned list it stays at the start of the block, and the bone
            // number is added per entry.
            if (kind == ModelSkinningRigid) source += frameNumber + base->FirstFrameMatrix;
            const int step = base->MatricesPerCopy;
            // At least one copy per batch, since a batch of 0 would never bring the count down and
            // the loop would not end.
            const int batch = list->CopyCount > 0 ? list->CopyCount : 1;
            // Ten copies with a batch of 4 become draws of 4, 4 and 2. The source pointer runs on
            // through all of them, one block of MatricesPerCopy per copy.
            for (int left = model->CopiesToDraw; left > 0;) {
                const int copies = left < batch ? left : batch;
                for (int j = 0; j < copies && (j + 1) * perCopy <= ModelMatrixPaletteSize;
                     ++j, source += step) {
                    if (kind == ModelSkinningRigid) {
                        WritePaletteEntry(j, *source);
                        continue;
                    }
                    for (int k = 0; k < list->BoneCount; ++k) {
                        const int slot = list->BoneSlots[k];
                        if (slot < 0 || slot >= frame->BaseFrame->SkinBoneCount) continue;
                        // The bone's pointer leads into the model's own matrix array. Its index
                        // there is also its index within each copy's block, so the same number
                        // serves every copy.
                        const auto number = static_cast<int>(frame->BoneMatrices[slot] - model->Matrices);
                        WritePaletteEntry(j * list->BoneCount + k, source[number]);
                    }
                }
                // The palette was written directly to memory, so without this mark ApplyPending
                // would not know that it has to be sent again for this batch.
                Graphics_D3D11_ConstBuf_MarkDirty(D3D11_CB_VS_MODEL);
                Graphics_D3D11_StateCache_ApplyPending();
                // Vertices and indices are stored copy after copy, so a longer index run covers
                // the batch: 36 indices and 3 copies draw 108 from the same start.
                D3D11Ctx_DrawIndexed(static_cast<UINT>(count * copies), static_cast<UINT>(start), baseVertex);
                ++GraphSys.DrawCalls;
                left -= copies;
            }
            continue;
        }

        if (kind == ModelSkinningRigid) {
            Model_D3D11_SetRigidWorldMatrix(&frame->World, shadowUse);
        } else if (kind == ModelSkinningCpu) {
            // Bone blending on the processor already puts the vertices in world space, so the
            // world matrix must add nothing. The device's real view stays in use, which is why the
            // view is not restored for this kind below.
            MAT4F identity;
            SetIdentityMatrix(&identity);
            Graphics_D3D11_StateCache_SetWorldMatrix(&identity);
            // A failed skinning still draws: the list's range holds what it held.
            Model_D3D11_SkinVerticesOnCpu(frame->BaseFrame, list, frame, entry);
        } else {
            Model_D3D11_SetBoneMatrices(frame, list, shadowUse);
        }
        // Must follow the matrix calls, which only record state and constants; the draw would
        // otherwise use the values of the list before.
        Graphics_D3D11_StateCache_ApplyPending();
        D3D11Ctx_DrawIndexed(static_cast<UINT>(count), static_cast<UINT>(start), baseVertex);
        ++GraphSys.DrawCalls;
        // The rigid and bone paths left an identity view behind. The next list may be CPU-skinned
        // and needs the real view, as does whatever is drawn after this mesh.
        if (kind != ModelSkinningCpu && ReplacesView(shadowUse))
            Graphics_D3D11_StateCache_SetViewMatrix(&GraphTransforms.ViewF);
    }
}

// The outline width that keeps the outline at least the material's least dot width (1.125 pixels
// when unset) wide at the frame's origin.
float ScreenCorrectedOutlineWidth(const MODEL_FRAME* frame, float width, float minimumDots) {
    VEC3D origin;
    if (DoubleMatrices()) {
        // The translation of a compact matrix is in its fourth column.
        origin = VEC3D{frame->World.Double.m[0][3], frame->World.Double.m[1][3], frame->World.Double.m[2][3]};
    } else {
        origin = VEC3D{frame->World.Float.m[0][3], frame->World.Float.m[1][3], frame->World.Float.m[2][3]};
    }
    const MAT4D& view = GraphTransforms.View;
    // The first column of the view matrix is the camera's horizontal axis in world space. A step
    // of one outline width along it moves the projected point sideways, so the x distance alone
    // measures the width in pixels.
    const VEC3D aside{origin.x + width * view.m[0][0], origin.y + width * view.m[1][0],
                      origin.z + width * view.m[2][0]};
    VEC3D a{}, b{};
    ProjectPointToScreen(&origin, &a);
    ProjectPointToScreen(&aside, &b);
    const double d = std::fabs(a.x - b.x);
    const double t = minimumDots < 1e-7f ? 1.125 : minimumDots;
    if (t <= d) return width;
    // A distance this small would make the division below explode, so a fixed large factor is used
    // in its place.
    if (d < 1e-8) return static_cast<float>(width * 10000000.0);
    // Scales the width by the missing ratio: a width of 0.1 that covers 0.5 pixels with a minimum
    // of 2 becomes 0.4.
    return static_cast<float>(width * (t / d));
}

// The rows of a compact matrix in the precision T.
const double (&RowsOf(const MODEL_MATRIX34* m, double))[3][4] {
    // The unnamed second parameter is never read. Its type picks the overload, so that BlendBones
    // can ask for rows in its own precision T.
    return m->Double.m;
}
const float (&RowsOf(const MODEL_MATRIX34* m, float))[3][4] {
    return m->Float.m;
}

// The blend matrix of a kind-3 vertex, summed in the precision T: the first bone alone at weight
// exactly 1, else the weighted sum of its bones up to slot -1 or the list's pair count (pairs of
// weight 0 add nothing). The first slot is valid.
template <class T>
void BlendBones(double out[3][4], const MODEL_FRAME* frame, int bones, const MODEL_BONEWEIGHT* weights,
                int pairs) {
    T sum[3][4];
    const T(&first)[3][4] = RowsOf(frame->BoneMatrices[weights[0].Slot], T{});
    // A full first weight copies the matrix without any arithmetic and also ends the blend, as the
    // loop below then never runs.
    const bool single = weights[0].Weight == 1.0f;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            sum[r][c] = single ? first[r][c] : static_cast<T>(weights[0].Weight) * first[r][c];
    // Weights are used as given and not scaled to a sum of 1. Translations of 4 and 8 along x with
    // weights 0.75 and 0.25 blend to 5.
    for (int k = 1; !single && k < pairs && weights[k].Slot != -1; ++k) {
        if (weights[k].Weight == 0.0f) continue;
        // A bone number outside the frame ends the sum here, keeping what was added so far. Pairs
        // of weight 0 are passed over first, so their slot is not examined.
        if (weights[k].Slot < 0 || weights[k].Slot >= bones) break;
        const T(&m)[3][4] = RowsOf(frame->BoneMatrices[weights[k].Slot], T{});
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 4; ++c) sum[r][c] += static_cast<T>(weights[k].Weight) * m[r][c];
    }
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) out[r][c] = sum[r][c];
}

} // namespace

// Draws one list of the mesh, or all of them for -1. Material and textures must be in place before
// the body pass, and the outline comes last because it replaces the material and the first
// texture.
void Model_D3D11_RenderMesh(MODEL_MESH* mesh, int list) {
    if (!PlatformDeviceExists()) return;
    // Taken once and handed to both passes, so that body and outline treat the view the same way.
    const int shadowUse = ShadowUseFlag();
    Graphics_D3D11_StateCache_SetTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    // A mesh too transparent to be seen ends here, and its outline is left out as well.
    if (!Model_D3D11_PrepareMeshMaterial(mesh)) return;
    Model_D3D11_BindMeshTextures(mesh);
    const MODELBASE_MESH* baseMesh = mesh->BaseMesh;
    // The flag and the skinned vertices belong to the base, which other models can share, so
    // results of an earlier draw must not be reused. Within this call the outline pass finds the
    // flag set by the body pass and does not skin a second time.
    for (int i = 0; i < baseMesh->TriangleListCount; ++i) baseMesh->FirstTriangleList[i].CpuSkinned = 0;
    const MODEL_RECORD* model = mesh->Frame->Model;
    if (!model->OutlineOnly) DrawPass(mesh, list, 0, shadowUse);

    // The toon outline.
    const MODEL_MATERIAL& material = *mesh->Material;
    if (model->NoOutline || !IsModelToonMaterial(material.Base->Kind) || GraphSys.Draw.ShadowMapDrawing)
        return;
    // Either width is enough to ask for an outline; only when both are practically zero is there
    // none.
    if (!(material.OutlineWidth > 1e-6f || material.OutlineMinDotWidth > 1e-6f)) return;
    const float width =
        ScreenCorrectedOutlineWidth(mesh->Frame, material.OutlineWidth, material.OutlineMinDotWidth);
    Model_D3D11_PrepareOutlineMaterial(mesh, width);
    ID3D11ShaderResourceView* white = Model_D3D11_GetNoTextureView();
    // Only slot 0 changes to the plain graph. The other slots keep what the body pass bound.
    Graphics_D3D11_StateCache_SetPSTextures(0, 1, &white);
    DrawPass(mesh, list, 1, shadowUse);
}

bool Model_D3D11_PrepareMeshMaterial(MODEL_MESH* mesh) {
    const MODEL_MATERIAL& t = *mesh->Material;
    const MODELBASE_MESH& baseMesh = *mesh->BaseMesh;
    const MODEL_DRAWVALUES& values = mesh->Effective;
    D3D11MATERIAL material{};
    const float* colours[4] = {t.Diffuse, t.Ambient, t.Specular, t.Emissive};
    // The order of these two arrays is also the order of the scale factors, four per colour: the
    // green part of specular uses factor 2 * 4 + 1 = 9.
    float* targets[4] = {material.Diffuse, material.Ambient, material.Specular, material.Emissive};
    for (int c = 0; c < 4; ++c)
        for (int k = 0; k < 4; ++k)
            targets[c][k] =
                values.ColourScaleOn ? colours[c][k] * values.ColourScale[c * 4 + k] : colours[c][k];
    // Tested on the scaled alpha and before any state is touched, so an invisible mesh leaves the
    // device state as it was.
    if (IsModelMeshInvisible(material.Diffuse[3], values.Opacity)) return false;
    material.Power = t.Power;
    SetModelMaterial(material, t.Extra);
    Graphics_D3D11_StateCache_SetCullMode(GraphSys.Draw.ShadowMapDrawing ? 0 : baseMesh.CullMode);
    SetFactorOffsetAndBlend(mesh);
    // Looks at the scaled red, green and blue, so a colour scale of 0 can switch specular off.
    // Alpha does not count, and vertex specular turns it on by itself.
    const bool specular = baseMesh.UseVertexSpecular != 0 || material.Specular[0] > 1e-5f ||
                          material.Specular[1] > 1e-5f || material.Specular[2] > 1e-5f;
    Graphics_D3D11_StateCache_SetSpecularEnable(specular ? 1 : 0);
    Graphics_D3D11_StateCache_SetDiffuseFromVertex(baseMesh.UseVertexDiffuse);
    Graphics_D3D11_StateCache_SetSpecularFromVertex(baseMesh.UseVertexSpecular);
    return true;
}

void Model_D3D11_BindMeshTextures(MODEL_MESH* mesh) {
    const MODEL_FRAME& frame = *mesh->Frame;
    const MODEL_RECORD* model = frame.Model;
    const MODEL_MATERIAL& t = *mesh->Material;
    const MODELBASE_MATERIAL& baseMaterial = *t.Base;
    GRAPHTRANSFORMS& transforms = GraphTransforms;

    // Texture-coordinate transform: the frame's matrix and the first layer's scale.
    const MODEL_TEXTURE* layer0 = t.LayerCount > 0 ? TextureRecord(model, t.Layer0Texture) : nullptr;
    float scaleU = 1.0f, scaleV = 1.0f;
    bool scaled = false;
    // Scales within 0.0001 of 1 count as unscaled, which keeps the texture transform off for the
    // common case.
    if (layer0 != nullptr &&
        (std::fabs(layer0->ScaleU - 1.0f) > 1e-4f || std::fabs(layer0->ScaleV - 1.0f) > 1e-4f)) {
        scaleU = layer0->ScaleU;
        scaleV = layer0->ScaleV;
        scaled = true;
    }
    if (frame.TexCoordMatrixOn || scaled) {
        // Works on a copy, so the frame's own matrix is not scaled again at each draw. When the
        // frame's matrix is switched off, its contents are ignored and the scales go onto an
        // identity.
        MAT4F matrix = frame.TexCoordMatrix;
        if (!frame.TexCoordMatrixOn) SetIdentityMatrix(&matrix);
        matrix.m[0][0] *= scaleU;
        matrix.m[1][1] *= scaleV;
        Graphics_D3D11_StateCache_SetTextureTransform(1, &matrix);
        // The transform of this mesh has displaced the one the shared state describes, so that one
        // no longer counts as applied. With the transform switched off, this matters only if the
        // shared state uses one.
        transforms.TextureTransformApplied = 0;
    } else {
        Graphics_D3D11_StateCache_SetTextureTransform(0, nullptr);
        if (transforms.TextureTransformUse) transforms.TextureTransformApplied = 0;
    }

    // All slots start null and all are bound at the end, so a texture of the previous mesh cannot
    // stay behind in a slot that this mesh does not fill.
    ID3D11ShaderResourceView* views[TextureSlots] = {};
    // 0: the first diffuse layer, or white.
    if (layer0 != nullptr) {
        views[0] = Model_D3D11_GetModelTextureView(layer0);
        SetRecordSampler(layer0, 0);
    } else {
        views[0] = Model_D3D11_GetNoTextureView();
    }
    // 1: the first normal-map layer.
    if (baseMaterial.NormalMapLayerCount > 0) {
        const MODEL_TEXTURE* normal = TextureRecord(model, baseMaterial.NormalMapTexture);
        if (normal != nullptr) {
            views[1] = Model_D3D11_GetModelTextureView(normal);
            SetRecordSampler(normal, 1);
        }
    }
    // 2: the first specular-map layer, or white.
    const MODEL_TEXTURE* specularMap =
        t.SpecularMapLayerCount > 0 ? TextureRecord(model, t.SpecularMapTexture) : nullptr;
    if (specularMap != nullptr) {
        views[2] = Model_D3D11_GetModelTextureView(specularMap);
        SetRecordSampler(specularMap, 2);
    } else {
        views[2] = Model_D3D11_GetNoTextureView();
    }
    // 3 to 6: the toon textures.
    if (IsModelToonMaterial(baseMaterial.Kind)) {
        // With a negative number the diffuse gradation is white for the toon-sphere kind and a
        // default toon graph for the others. The specular gradation takes the default graph in
        // either case.
        views[3] =
            GradationView(model, t.DiffuseGradTexture, baseMaterial.Kind == ModelMaterialToonSphere, 3);
        views[4] = GradationView(model, t.SpecularGradTexture, false, 4);
        if (t.SphereMapTexture >= 0) {
            const MODEL_TEXTURE* sphere = TextureRecord(model, t.SphereMapTexture);
            if (sphere != nullptr) {
                views[5] = SphereMapView(sphere, t.SphereMode);
                SetRecordSampler(sphere, 5);
            }
        }
        views[6] = RgbVolumeTextureSRV;
        SetClampLinearSampler(6);
    }
    // 7: the second diffuse layer.
    if (t.LayerCount >= 2) {
        const MODEL_TEXTURE* layer1 = TextureRecord(model, t.Layer1Texture);
        if (layer1 != nullptr) {
            views[7] = Model_D3D11_GetModelTextureView(layer1);
            SetRecordSampler(layer1, 7);
        }
    }
    // 8 to 10: the shadow maps of the draw state.
    for (int i = 0; i < 3; ++i) {
        // Shadow map i goes to slot 8 + i. An unset handle or a failed lookup leaves that slot
        // null without moving the others.
        if (GraphSys.Draw.ShadowMaps[i] <= 0) continue;
        SHADOWMAPREC* map = LookupShadowMap(GraphSys.Draw.ShadowMaps[i], 0);
        if (map == nullptr) continue;
        views[8 + i] = Graphics_D3D11_ShadowMap_View(map);
        SetClampLinearSampler(8 + i);
    }
    Graphics_D3D11_StateCache_SetPSTextures(0, TextureSlots, views);
}

// Serves rigid lists drawn once. With the view replaced, the world constant holds world x view, so
// the caller has to restore the device's view after its draw.
void Model_D3D11_SetRigidWorldMatrix(const MODEL_MATRIX34* world, int shadowUse) {
    const MAT34D view = CompactView();
    MAT34F matrix;
    DeviceMatrix(&matrix, world, shadowUse, &view);
    // The offset is given in bytes and the call counts floats, hence the division by 4. Twelve
    // floats are the three rows of the matrix.
    Graphics_D3D11_ConstBuf_WriteStandard(VertexBaseBuffer, ModelD3D11WorldOffset / 4, &matrix.m[0][0], 12);
    if (ReplacesView(shadowUse)) SetIdentityView();
}

void Model_D3D11_SetBoneMatrices(const MODEL_FRAME* frame, const MODELBASE_TRIANGLELIST* list,
                                 int shadowUse) {
    const MAT34D view = CompactView();
    // Bones beyond the palette are dropped, as writing them would run past the constants.
    const int bones = list->BoneCount < ModelMatrixPaletteSize ? list->BoneCount : ModelMatrixPaletteSize;
    for (int k = 0; k < bones; ++k) {
        const int slot = list->BoneSlots[k];
        // An invalid slot is skipped without closing the gap: the entries after it keep their
        // numbers, because the vertices refer to them by position in BoneSlots.
        if (slot < 0 || slot >= frame->BaseFrame->SkinBoneCount) continue;
        MAT34F matrix;
        DeviceMatrix(&matrix, frame->BoneMatrices[slot], shadowUse, &view);
        WritePaletteEntry(k, matrix);
    }
    Graphics_D3D11_ConstBuf_MarkDirty(D3D11_CB_VS_MODEL);
    if (ReplacesView(shadowUse)) SetIdentityView();
}

// Replaces the body's material, so it must run after the body pass. Only the outline colour is
// set, and the other colours stay zero. Its alpha is fixed at 1; the mesh's transparency comes
// through the factor colour instead.
void Model_D3D11_PrepareOutlineMaterial(MODEL_MESH* mesh, float width) {
    const MODEL_MATERIAL& t = *mesh->Material;
    D3D11MATERIAL material{};
    std::memcpy(material.Diffuse, t.OutlineColour, sizeof material.Diffuse);
    material.Diffuse[3] = 1.0f;
    SetModelMaterial(material, t.Extra);
    // The width reaches the vertex shader as a constant; the vertices themselves are not changed
    // for the outline.
    Graphics_D3D11_StateCache_SetVSScalar(width);
    Graphics_D3D11_StateCache_SetCullMode(2);
    SetFactorOffsetAndBlend(mesh);
    Graphics_D3D11_StateCache_SetSpecularEnable(0);
}

// Keeps a complete vertex copy per list, overwrites position and normal in it with the blended
// values, and uploads it into the list's range of the shared buffer. Returns -1 only when the copy
// cannot be allocated; a list already skinned or without vertices returns 0.
int Model_D3D11_SkinVerticesOnCpu(const MODELBASE_FRAME* frameBase, MODELBASE_TRIANGLELIST* list,
                                  const MODEL_FRAME* frame, const MODEL_TRIANGLELIST* entry) {
    if (list->CpuSkinned) return 0;
    const MODELBASE_MESH& mesh = *list->Mesh;
    const int stride = list->Buffer != nullptr ? list->Buffer->Stride : 0;
    if (stride <= 0 || list->VertexCount <= 0) return 0;
    // The copy must have the same fields as the buffer's stride allows for, and tangent and
    // binormal are among them only for materials with a normal map.
    const bool bump = mesh.Material != nullptr && mesh.Material->NormalMapLayerCount > 0;
    const auto* records = static_cast<const std::uint8_t*>(list->CpuVertices);
    const int recordStride = list->CpuVertexStride;
    // Built on first use and then kept with the list. Colours, texture coordinates, tangents and
    // binormals are written only here; the later skinning touches just the first 24 bytes of each
    // vertex.
    if (list->OutlineOrCpuCopy == nullptr) {
        auto* copy = static_cast<std::uint8_t*>(
            VA_MEMALLOC(static_cast<std::size_t>(list->VertexCount) * static_cast<std::size_t>(stride)));
        if (copy == nullptr) return -1;
        // Vertices with an index outside the mesh are skipped below, so their bytes must already
        // hold defined values.
        std::memset(copy, 0, static_cast<std::size_t>(list->VertexCount) * static_cast<std::size_t>(stride));
        const auto* normals = static_cast<const MODELBASE_NORMAL*>(frameBase->Normals);
        static const float NoSet[2] = {0.0f, 0.0f};
        for (int i = 0; i < list->VertexCount; ++i) {
            std::uint8_t* cursor = copy + static_cast<std::size_t>(i) * stride;
            const int v = list->VertexIndices[i];
            if (v < 0 || v >= mesh.VertexCount) continue;
            const auto* vertex = reinterpret_cast<const MODELBASE_MESHVERTEX*>(
                static_cast<const std::uint8_t*>(mesh.Vertices) +
                static_cast<std::size_t>(v) * mesh.VertexStride);
            // The texture coordinates follow the vertex structure directly in memory, two floats
            // per set.
            const auto* sets = reinterpret_cast<const float*>(vertex + 1);
            const float* set0 = mesh.TexCoordSetCount > 0 ? sets : NoSet;
            const float* set1 = mesh.TexCoordSetCount > 1 ? sets + 2 : set0;
            const MODELBASE_NORMAL& n = normals[vertex->NormalIndex];
            const auto* record = reinterpret_cast<const MODEL_CPUVERTEX3*>(
                records + static_cast<std::size_t>(i) * recordStride);
            // No bone indices or weights are written: to the shader this is a plain vertex,
            // because the blending is done before the upload.
            WriteModelVertexD3D11(&cursor, record->Position, n.Normal, vertex->Diffuse, vertex->Specular,
                                  set0, set1, bump ? n.Tangent : nullptr, bump ? n.Binormal : nullptr,
                                  nullptr, nullptr, nullptr, nullptr);
        }
        list->OutlineOrCpuCopy = copy;
    }

    const auto* shape =
        entry != nullptr ? static_cast<const MODEL_TRIANGLELIST_D3D11*>(entry->Platform) : nullptr;
    // When the model has shape positions for this list they replace the recorded ones, three
    // floats per list vertex. The normals come from the record in both cases.
    const auto* shapePositions = shape != nullptr ? static_cast<const float*>(shape->CpuPositions) : nullptr;
    auto* copy = static_cast<std::uint8_t*>(list->OutlineOrCpuCopy);
    const int pairs = list->MaxBonesPerVertex;
    for (int i = 0; i < list->VertexCount; ++i) {
        const auto* record =
            reinterpret_cast<const MODEL_CPUVERTEX3*>(records + static_cast<std::size_t>(i) * recordStride);
        // The bone pairs lie directly behind each record, so recordStride has to cover the record
        // and its MaxBonesPerVertex pairs.
        const auto* weights = reinterpret_cast<const MODEL_BONEWEIGHT*>(record + 1);
        const float* p = shapePositions != nullptr ? shapePositions + 3 * i : record->Position;
        const float* nrm = record->Normal;
        // Without a usable first bone there is nothing to blend, and the vertex keeps what the
        // copy already holds. This also meets the precondition of BlendBones.
        if (pairs < 1 || weights[0].Slot < 0 || weights[0].Slot >= frameBase->SkinBoneCount) continue;
        double blend[3][4];
        if (DoubleMatrices())
            BlendBones<double>(blend, frame, frameBase->SkinBoneCount, weights, pairs);
        else
            BlendBones<float>(blend, frame, frameBase->SkinBoneCount, weights, pairs);
        float position[3], normal[3];
        for (int r = 0; r < 3; ++r) {
            // Positions take the translation of the fourth column. Normals use only the 3 x 3 part
            // and are not brought back to unit length.
            position[r] = static_cast<float>(blend[r][0] * p[0] + blend[r][1] * p[1] + blend[r][2] * p[2] +
                                             blend[r][3]);
            normal[r] =
                static_cast<float>(blend[r][0] * nrm[0] + blend[r][1] * nrm[1] + blend[r][2] * nrm[2]);
        }
        std::uint8_t* vertex = copy + static_cast<std::size_t>(i) * stride;
        std::memcpy(vertex, position, sizeof position);
        // The normal starts 12 bytes in, right after the three position floats that
        // WriteModelVertexD3D11 puts first.
        std::memcpy(vertex + 12, normal, sizeof normal);
    }
    list->CpuSkinned = 1;
    const auto* buffers = static_cast<const MODEL_VB_D3D11*>(list->Buffer->Platform);
    // The range is in bytes with an exclusive end: 50 vertices from vertex 100 at stride 64 cover
    // bytes 6400 to 9600. Other lists in the same buffer stay untouched.
    const D3D11_BOX box{static_cast<UINT>(list->StartVertex * stride),
                        0,
                        0,
                        static_cast<UINT>((list->StartVertex + list->VertexCount) * stride),
                        1,
                        1};
    D3D11Ctx_UpdateSubresource(buffers->VertexBuffer, 0, &box, copy, 0, 0);
    return 0;
}

// Returns null for a graph that is not found, has no image, is not a hardware image or has no
// pieces. The view still belongs to the graph's texture, so callers do not release it.
ID3D11ShaderResourceView* Model_D3D11_GetGraphTextureView(int graph) {
    GRAPHREC* record = LookupGraph(graph, 0);
    if (record == nullptr || record->Image == nullptr) return nullptr;
    // A movie's current frame is brought in before the view is fetched, so the draw shows the
    // up-to-date picture.
    if (record->Image->MovieHandle >= 0) UpdateMovieFrame(record->Image->MovieHandle, 0);
    if (!IsHardwareImage(record->Image) || record->DrawPieceCount < 1) return nullptr;
    // A model samples one texture per slot, so only the first piece of a graph is used.
    const GRAPHTEXPIECE* piece = GraphDrawPieces(record)[0].Piece;
    if (piece == nullptr || piece->PlatformSlot == nullptr) return nullptr;
    return GraphTextureOf(piece)->TextureSRV;
}

ID3D11ShaderResourceView* Model_D3D11_GetNoTextureView() {
    if (ModelSystem.NoTextureGraph < 0) MakeModelNoTextureGraphs();
    return Model_D3D11_GetGraphTextureView(ModelSystem.NoTextureGraph);
}

// A replacement graph wins over the model's own graph, and that over the base texture, where the
// second graph is preferred if switched on. A chosen graph without a usable view gives null; the
// next source is not tried.
ID3D11ShaderResourceView* Model_D3D11_GetModelTextureView(const MODEL_TEXTURE* texture) {
    const MODELBASE_TEXTURE* base = texture->Base;
    if (texture->ReplaceSwitch) return Model_D3D11_GetGraphTextureView(texture->ReplaceGraph);
    if (texture->OwnGraphSwitch) return Model_D3D11_GetGraphTextureView(texture->OwnGraph);
    if (base == nullptr) return nullptr;
    return Model_D3D11_GetGraphTextureView(base->SecondGraphSwitch ? base->SecondGraph : base->Graph);
}

} // namespace VaVor
