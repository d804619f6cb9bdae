// The Direct3D 9 mesh drawer of the model system: one mesh in a main pass over its triangle lists and
// a toon outline pass. A list lying in the model base's buffers is drawn by the model shaders when
// they can be set; every other list is drawn from the CPU draw vertices kept with the list, through
// the fixed-function pipeline (skinned and toon-lit on the processor first).
#include "VaModel.h"
#include "VaModelMesh.h"
#include "VaModelPlatform.h"

#include "VaGraphics.h"
#include "VaMath.h"
#include "VaMemory.h"
#include "Windows/VaGraphicsApiWrappers.h"
#include "Windows/VaGraphicsD3D9.h"
#include "graphics/platform/GraphicsPlatform.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace VaVor {

namespace {

// The back end's model shader set-up, or what a test put in its place.
using ShaderSetup = int (*)(int, int, int, int);
// While this is null, SetupModelShaders goes to the Direct3D 9 back end;
// Testing::SetModelShaderSetup9 is the writer, and handing it null brings the back end back.
ShaderSetup ModelShaderSetup = nullptr;

// A result of 0 means the shaders could not be set. DrawWithShaders turns that into false, which
// sends the list to the CPU vertices.
int SetupModelShaders(int vertex, int pixelLightingVertex, int pixel, int pixelLightingPixel) {
    if (ModelShaderSetup != nullptr)
        return ModelShaderSetup(vertex, pixelLightingVertex, pixel, pixelLightingPixel);
    return Graphics_D3D9_SetupModelShaders(vertex, pixelLightingVertex, pixel, pixelLightingPixel);
}

// The fog mode of the device state, 0 while fog is off.
int StateCacheFogMode() {
    return D3D9StateCache.FogEnable ? D3D9StateCache.FogVertexMode : 0;
}

bool IsToonMaterial(const MODELBASE_MATERIAL* material) {
    return IsModelToonMaterial(material->Kind);
}

// A draw vertex holds the position at byte 0, the normal at 12, diffuse and specular colour at 24,
// and texture coordinate sets of 16 bytes each from 32. The index is widened before the
// multiplication so that the offset is computed in pointer width.
std::uint8_t* DrawVertex(const MODELBASE_TRIANGLELIST* list, int i) {
    return static_cast<std::uint8_t*>(list->CpuDrawVertices) +
           static_cast<std::size_t>(i) * list->CpuDrawStride;
}

// The outline vertices from their first 16-byte boundary.
std::uint8_t* OutlineVertices(const MODELBASE_TRIANGLELIST* list) {
    // Rounding up moves the address by at most 15 bytes: 0x1008 becomes 0x1017, and clearing the
    // low four bits gives 0x1010. Model_D3D9_AllocOutlineVertices allocates one vertex (16 bytes)
    // more than the list has, so the last vertex still fits after the move.
    const auto at = reinterpret_cast<std::uintptr_t>(list->OutlineOrCpuCopy);
    return reinterpret_cast<std::uint8_t*>((at + 15) & ~std::uintptr_t{15});
}

// Gives the Direct3D part only when both its vertex and its index buffer exist. Null tells
// DrawWithShaders that the list has no place in the base's buffers.
MODEL_VB_D3D9* BufferPart(const MODELBASE_TRIANGLELIST* list) {
    if (list->Buffer == nullptr || list->Buffer->Platform == nullptr) return nullptr;
    auto* part = static_cast<MODEL_VB_D3D9*>(list->Buffer->Platform);
    return part->VertexBuffer != nullptr && part->IndexBuffer != nullptr ? part : nullptr;
}

// The state of one mesh draw.
struct MeshDraw {
    MODEL_MESH* Mesh;
    MODEL_FRAME* Frame;
    MODEL_RECORD* Model;
    MODELBASE_RECORD* Base;
    MODELBASE_MESH* BaseMesh;
    MODELBASE_MATERIAL* Material;
    // The one list to draw, or -1 for every list of the mesh.
    int ListNumber;
    // Tells which member of a MODEL_MATRIX34 is in use, Double or Float. Every read of a frame or
    // bone matrix has to follow it.
    bool Double;
    // 1 only when matrices are double and at least one shadow map is set; ShaderMatrix then keeps
    // the view out of the matrices it uploads.
    int ShadowUse;
    // These start from the device-wide shader choice and are adjusted for this mesh by
    // Model_D3D9_PrepareMeshMaterial. DrawWithShaders works on copies, because the skinning part
    // differs from list to list.
    int VertexIndex, PixelIndex, PixelLightingVertexIndex, PixelLightingPixelIndex;
    int Specular = 0;
    // Both passes share this record. The outline set-up overwrites its blend values, so the main
    // pass has to be finished by then.
    D3D9UserBlendInfo Blend{};
    // The texture set-up last bound by each pass: -1 none yet, 0 fixed-function, 1 shaders.
    // Keeping one value per pass makes the outline pass bind its own textures even when the main
    // pass ended in the same mode.
    int MainTextureMode = -1;
    int OutlineTextureMode = -1;
    float OutlineWidth = 0.0f;
    bool Outline = false; // the pass under way is the outline pass

    bool Selected(int i) const { return ListNumber == -1 || ListNumber == i; }
    // The model's lists run parallel to the base mesh's lists, so one index serves both arrays.
    MODEL_TRIANGLELIST& ModelList(int i) const { return Mesh->FirstTriangleList[i]; }

    // ---- Shader path ----

    void BindTextures(int mode) {
        // Neighbouring lists on the same path share one binding: lists drawn by shader, shader and
        // CPU bind twice, with mode 1 and then mode 0.
        int& current = Outline ? OutlineTextureMode : MainTextureMode;
        if (current == mode) return;
        if (Outline)
            Model_D3D9_BindOutlineTextures(Base, &Blend, Mesh, mode);
        else
            Model_D3D9_BindMeshTextures(Base, &Blend, Mesh, mode, Specular);
        current = mode;
    }

    // The world or bone matrix as the shaders take it; true when the device's view matrix has to be
    // the identity for the draw (the view is then folded in, in double precision).
    bool ShaderMatrix(const MODEL_MATRIX34* compact, MAT34F* out) const {
        if (!Double) {
            *out = compact->Float;
            return false;
        }
        // With shadow maps in use the matrix goes up as a pure world matrix and the device's view
        // matrix stays as it is.
        if (ShadowUse) {
            ConvertMatrix34DoubleToFloat(out, &compact->Double);
            return false;
        }
        // The product is formed in double and narrowed last, so large translations cancel before
        // rounding. A world x of 1000000.01 under a view shift of -1000000 gives 0.01; narrowed
        // first, the world value would round to 1000000 and the 0.01 would be lost.
        MAT34D view, product;
        CompactMatrixDouble(&view, &GraphTransforms.View);
        MultiplyMatrices34Double(&product, &compact->Double, &view);
        ConvertMatrix34DoubleToFloat(out, &product);
        return true;
    }

    // A 3x4 matrix fills three registers of four floats, so a palette of 4 bones writes 12
    // registers.
    static void UploadMatrices(const MAT34F* matrices, int count) {
        Graphics_D3D9_ShaderConst_Set(&D3D9ShaderConstSet, D3D9_CONST_VS_FLOAT, D3D9_USEAREA_BASE,
                                      ModelD3D9MatrixRegister, matrices, count * 3, 0);
    }

    // Used when the view is already part of the uploaded matrices; the device's view matrix would
    // otherwise be applied a second time.
    static void IdentityView() {
        MAT4F identity;
        SetIdentityMatrix(&identity);
        Graphics_D3D9_StateCache_SetViewMatrix(&identity);
    }

    void DrawIndexed(const MODELBASE_TRIANGLELIST* list, bool shapeBuffer, int copies) const {
        const int startIndex = Outline ? list->OutlineStartIndex : list->StartIndex;
        const int indexCount = Outline ? list->OutlineIndexCount : list->IndexCount;
        // A shape buffer belongs to one list and is read from vertex 0, while the base's buffer is
        // shared and needs StartVertex. Copies lie one after another in the buffers, so the counts
        // scale: 100 vertices and 300 indices drawn as 3 copies give 300 vertices and 300
        // triangles.
        D3D9Dev_DrawIndexedPrimitive(Win32::D3DPT_TRIANGLELIST, shapeBuffer ? 0 : list->StartVertex, 0,
                                     static_cast<Win32::UINT>(list->VertexCount * copies),
                                     static_cast<Win32::UINT>(startIndex),
                                     static_cast<Win32::UINT>(indexCount / 3 * copies));
        ++GraphSys.DrawCalls;
    }

    // One list through the model shaders; false when they cannot be set (the caller then takes the
    // fixed-function path).
    bool DrawWithShaders(int i, int kind) {
        // Both false returns come before this function binds textures, buffers or matrices, so the
        // caller can start the fixed-function path from the beginning. Kind 3 does not come here,
        // since DrawList sends it to the CPU.
        MODELBASE_TRIANGLELIST* list = &BaseMesh->FirstTriangleList[i];
        const MODEL_VB_D3D9* part = BufferPart(list);
        if (part == nullptr) return false;
        // A rigid list of a multi-copy model counts as skinned too: one call draws several copies,
        // and each vertex has to pick its copy's matrix out of the palette.
        const bool skinned = kind != 0 || Base->MultiCopy;
        int vertex = Outline ? (StateCacheFogMode() + 192) * 40 : VertexIndex;
        int pixelLightingVertex = Outline ? 0 : PixelLightingVertexIndex;
        if (skinned) {
            vertex += kind == 2 ? 640 : 320;
            pixelLightingVertex += kind == 2 ? 16 : 8;
        }
        const int setup =
            Outline ? SetupModelShaders(vertex, pixelLightingVertex, 0, 0)
                    : SetupModelShaders(vertex, pixelLightingVertex, PixelIndex, PixelLightingPixelIndex);
        if (setup == 0) return false;
        // The declaration is worked out from the shader index itself so that the two agree. In the
        // outline pass without fog the index is 192 * 40 = 7680, and 7680 / 320 % 3 is 0; the 320
        // added for kind 1 makes it 1, and the 640 for kind 2 makes it 2.
        Graphics_D3D9_StateCache_SelectModelVertexDecl(vertex / 160 % 2, vertex / 320 % 3, Outline ? 1 : 2);
        // A model's shape vertices replace the vertex buffer only; the indices still come from the
        // base's index buffer.
        const auto* shapePart = static_cast<const MODEL_TRIANGLELIST_D3D9*>(ModelList(i).Platform);
        const bool shapeBuffer = shapePart != nullptr && shapePart->ShapeVertexBuffer != nullptr;
        // Skinned and multi-copy lists bind their textures before the vertex buffer.
        if (skinned) BindTextures(1);
        Graphics_D3D9_StateCache_SetVertexBuffer(
            shapeBuffer ? shapePart->ShapeVertexBuffer : part->VertexBuffer, list->Buffer->Stride);
        if (!skinned) BindTextures(1);
        Graphics_D3D9_StateCache_SetIndexBuffer(part->IndexBuffer);

        if (Base->MultiCopy) {
            DrawCopies(list, kind, shapeBuffer);
            return true;
        }
        // The list's bones fit because BonesUsable has already turned away any skinned list with
        // more than ModelMatrixPaletteSize of them.
        MAT34F matrices[ModelMatrixPaletteSize];
        bool viewReplaced = false;
        int count = 1;
        if (kind == 0) {
            viewReplaced = ShaderMatrix(&Frame->World, &matrices[0]);
        } else {
            count = list->BoneCount;
            for (int k = 0; k < count; ++k)
                viewReplaced = ShaderMatrix(Frame->BoneMatrices[list->BoneSlots[k]], &matrices[k]);
        }
        UploadMatrices(matrices, count);
        if (viewReplaced) IdentityView();
        DrawIndexed(list, shapeBuffer, 1);
        // The graphics core's view goes back at once, since later draws that rely on the device's
        // view matrix would otherwise see the identity.
        if (viewReplaced) Graphics_D3D9_StateCache_SetViewMatrix(&GraphTransforms.ViewF);
        return true;
    }

    // Multi-copy drawing: the copies to draw, as many per call as the list was stored for.
    void DrawCopies(const MODELBASE_TRIANGLELIST* list, int kind, bool shapeBuffer) {
        const int perCopy = kind == 0 ? 1 : list->BoneCount;
        if (perCopy < 1) return;
        const int stored = std::max(1, list->CopyCount);
        // The smaller of what the buffers hold and what the palette takes. If the palette held 48
        // matrices, a list with 10 bones could draw 4 copies per call even when stored for 8.
        // BonesUsable keeps perCopy within the palette, so this is at least 1 and the loop below
        // moves on.
        const int perCall = std::min(stored, ModelMatrixPaletteSize / perCopy);
        // Copy matrices are single precision whatever Double says, so no view is folded in here
        // and the device's view matrix stays in force.
        const MAT34F* source = Model->CopyMatrices;
        // Without copy matrices nothing is drawn, yet the list counts as handled: DrawWithShaders
        // still returns true and the CPU path is not tried.
        if (source == nullptr) return;
        // Each copy has a block of matrices laid out like the model's own. A rigid list needs just
        // its frame's entry, so the pointer starts there and then steps from block to block.
        if (kind == 0) source += (Frame - Model->Frames) + Base->FirstFrameMatrix;
        MAT34F matrices[ModelMatrixPaletteSize];
        for (int remaining = Model->CopiesToDraw; remaining > 0;) {
            const int copies = std::min(remaining, perCall);
            int n = 0;
            for (int copy = 0; copy < copies; ++copy) {
                if (kind == 0) {
                    matrices[n++] = *source;
                } else {
                    for (int k = 0; k < perCopy; ++k) {
                        // The bone's position in Model->Matrices is also its position in a copy's
                        // block, which holds only while the frame's bone pointers point into that
                        // array.
                        const MODEL_MATRIX34* bone = Frame->BoneMatrices[list->BoneSlots[k]];
                        matrices[n++] = source[bone - Model->Matrices];
                    }
                }
                // The pointer runs on across calls and is not set back: 10 copies at 4 per call
                // are drawn as 4, 4 and 2, each batch starting where the last one ended.
                source += Base->MatricesPerCopy;
            }
            UploadMatrices(matrices, n);
            DrawIndexed(list, shapeBuffer, copies);
            remaining -= copies;
        }
    }

    // ---- Fixed-function path ----

    const MAT4F* CachedWorld() const {
        // The expanded matrix stays with the frame and is used as long as WorldCached is set, so
        // whatever changes World has to clear the flag.
        if (!Frame->WorldCached) {
            ExpandMatrix34(&Frame->WorldCache, &Frame->World);
            Frame->WorldCached = 1;
        }
        return &Frame->WorldCache;
    }

    static void IdentityWorld() {
        // The flag mirrors the device, so a run of skinned lists sets the identity once.
        // PrepareFixedFunction clears it whenever it applies a frame's world matrix.
        if (ModelSystem.DeviceWorldIdentity) return;
        ModelSystem.DeviceWorldIdentity = 1;
        MAT4F identity;
        SetIdentityMatrix(&identity);
        ApplyWorldMatrixDirect(&identity);
    }

    void ResetShaders() {
        Graphics_D3D9_StateCache_ResetVertexShader(0);
        Graphics_D3D9_StateCache_ResetPixelShader(0);
    }

    // The CPU vertex records of a skinned list: the shape copy while the mesh is deformed by shapes.
    const void* SkinSource(int i, const MODELBASE_TRIANGLELIST* list) const {
        return BaseMesh->ShapeMesh ? ModelList(i).ShapeVertices : list->CpuVertices;
    }

    // Prepares the list's CPU draw vertices for the main pass; false when they cannot be had.
    bool PrepareFixedFunction(int i, int kind) {
        MODELBASE_TRIANGLELIST* list = &BaseMesh->FirstTriangleList[i];
        const MAT4F* world = nullptr;
        // Only a plain rigid list leaves its vertices in model space and needs the frame's world
        // matrix on the device. Skinned vertices come out of the processor already transformed, so
        // the device's world matrix has to be the identity for them.
        if (kind == 0 && !Base->MultiCopy) {
            world = CachedWorld();
            ApplyWorldMatrixDirect(world);
            ModelSystem.DeviceWorldIdentity = 0;
            BindTextures(0);
            ResetShaders();
        } else {
            BindTextures(0);
            ResetShaders();
            IdentityWorld();
        }
        if (!Model_D3D9_AllocDrawVertices(list)) return false;
        if (Outline && !Model_D3D9_AllocOutlineVertices(list)) return false;
        // The outline is drawn from the vertices as the main pass of this draw left them; a list
        // that pass did not bring up to date (an outline-only model, or a list drawn by the
        // shaders) is brought up to date here.
        if (Outline && list->CpuSkinned) return true;
        // Model_D3D9_RenderMesh clears this flag on all lists of the mesh, so it vouches for the
        // vertices within one mesh draw only.
        list->CpuSkinned = 1;

        int renormalise = 0;
        if (kind == 0 && !Base->MultiCopy) {
            // Just the 12 position bytes of each 32-byte shape record are copied; normals, colours
            // and coordinates stay as Model_D3D9_AllocDrawVertices laid them out.
            if (BaseMesh->ShapeMesh) {
                const auto* shape = static_cast<const std::uint8_t*>(ModelList(i).ShapeVertices);
                for (int v = 0; v < list->VertexCount; ++v)
                    std::memcpy(DrawVertex(list, v), shape + 32 * v, 12);
            }
            renormalise = Model_D3D9_WorldNeedsRenormalise(world);
        } else if (kind == 3) {
            // This kind gets the frame's whole bone table instead of a palette picked by the
            // list's slots, which is why the matrices checked next number SkinBoneCount and not
            // BoneCount.
            Model_D3D9_SkinVertices(list, Frame->BoneMatrices, SkinSource(i, list));
            renormalise =
                Model_D3D9_MatricesNeedRenormalise(Frame->BoneMatrices, Frame->BaseFrame->SkinBoneCount);
        } else {
            // Rigid lists of a multi-copy model get no transformation here.
            MODEL_MATRIX34* bones[ModelMatrixPaletteSize];
            // Slots are resolved into an array numbered as the list numbers its bones. BonesUsable
            // has checked both the count and each slot for the kinds that arrive here.
            const int count = list->BoneCount;
            for (int k = 0; k < count; ++k) bones[k] = Frame->BoneMatrices[list->BoneSlots[k]];
            if (kind != 0) Model_D3D9_SkinVertices(list, bones, SkinSource(i, list));
            renormalise = Model_D3D9_MatricesNeedRenormalise(bones, count);
        }
        // The outline needs only positions and normals, so lighting is left to the main pass. For
        // skinned lists world is null, their vertices being transformed already.
        if (!Outline && IsToonMaterial(Material)) Model_D3D9_LightToonVertices(list, renormalise, world);
        return true;
    }

    // DrawIndexedPrimitiveUP leaves the device without a stream 0 buffer and without indices.
    // Setting both to null through the state cache first keeps the cache in step with the device,
    // so the next buffered draw sets them again.
    static void UnbindForUserMemory(Win32::DWORD fvf) {
        Graphics_D3D9_StateCache_SetVertexShader(nullptr, 0);
        Graphics_D3D9_StateCache_SetPixelShader(nullptr, 0);
        Graphics_D3D9_StateCache_SetIndexBuffer(nullptr);
        Graphics_D3D9_StateCache_SetVertexBuffer(nullptr, 0);
        Graphics_D3D9_StateCache_SetFVF(fvf);
    }

    void DrawFromUserMemory(const MODELBASE_TRIANGLELIST* list) const {
        // The two extra coordinate sets match the stride: 32 bytes plus 16 for each of sets + 2
        // equals (sets + 4) * 16, which is 80 for a mesh with one set.
        UnbindForUserMemory(ModelVertexFvfD3D9(BaseMesh->TexCoordSetCount + 2));
        D3D9Dev_DrawIndexedPrimitiveUP(Win32::D3DPT_TRIANGLELIST, 0,
                                       static_cast<Win32::UINT>(list->VertexCount),
                                       static_cast<Win32::UINT>(list->IndexCount / 3), list->Indices,
                                       Win32::D3DFMT_INDEX16, list->CpuDrawVertices, list->CpuDrawStride);
        ++GraphSys.DrawCalls;
    }

    // The outline: every vertex pushed out along its normal by the width, in the outline colour.
    void DrawOutlineFromUserMemory(MODELBASE_TRIANGLELIST* list) const {
        const MODEL_MATERIAL* material = Mesh->Material;
        const auto channel = [](float value) {
            // The value is truncated, so 0.5 gives 127. Passing through int keeps a negative value
            // defined, and the mask below keeps the low byte, so 1.5 gives 382 and wraps to 126.
            return static_cast<std::uint32_t>(static_cast<int>(value * 255.0));
        };
        const std::uint32_t colour = 0xFF000000u | (channel(material->OutlineColour[0]) & 0xFF) << 16 |
                                     (channel(material->OutlineColour[1]) & 0xFF) << 8 |
                                     (channel(material->OutlineColour[2]) & 0xFF);
        std::uint8_t* out = OutlineVertices(list);
        for (int v = 0; v < list->VertexCount; ++v) {
            float position[3], normal[3];
            std::memcpy(position, DrawVertex(list, v), 12);
            std::memcpy(normal, DrawVertex(list, v) + 12, 12);
            // A vertex at y = 1 with normal (0, 1, 0) and a width of 0.2 moves to y = 1.2. The
            // result goes to the outline block, leaving the draw vertices as they were.
            for (int c = 0; c < 3; ++c) position[c] += normal[c] * OutlineWidth;
            std::memcpy(out + 16 * v, position, 12);
            std::memcpy(out + 16 * v + 12, &colour, 4);
        }
        UnbindForUserMemory(ModelOutlineFvfD3D9);
        D3D9Dev_DrawIndexedPrimitiveUP(Win32::D3DPT_TRIANGLELIST, 0,
                                       static_cast<Win32::UINT>(list->VertexCount),
                                       static_cast<Win32::UINT>(list->OutlineIndexCount / 3),
                                       list->OutlineIndices, Win32::D3DFMT_INDEX16, out, 16);
        ++GraphSys.DrawCalls;
    }

    // A list that names more bones than one draw takes, or a bone the frame does not have, cannot be
    // drawn as it was made; it is left out rather than read beyond the bone tables.
    bool BonesUsable(const MODELBASE_TRIANGLELIST* list) const {
        // These lists do not use BoneSlots: CPU skinning takes the frame's whole table, and a
        // plain rigid list uses the frame's world matrix.
        if (list->SkinningKind == ModelSkinningCpu || (list->SkinningKind == 0 && !Base->MultiCopy))
            return true;
        if (list->BoneCount < 0 || list->BoneCount > ModelMatrixPaletteSize) return false;
        for (int k = 0; k < list->BoneCount; ++k)
            if (list->BoneSlots[k] < 0 || list->BoneSlots[k] >= Frame->BaseFrame->SkinBoneCount) return false;
        return true;
    }

    // ---- Passes ----

    void DrawList(int i) {
        MODELBASE_TRIANGLELIST* list = &BaseMesh->FirstTriangleList[i];
        const int kind = list->SkinningKind;
        if (kind > 3) return;
        if (Outline && list->OutlineIndexCount == 0) return;
        // This check comes before both paths because each fills an array of ModelMatrixPaletteSize
        // from the list's bone slots.
        if (!BonesUsable(list)) return;
        if (kind != 3 && DrawWithShaders(i, kind)) return;
        if (!PrepareFixedFunction(i, kind)) return;
        if (Outline)
            DrawOutlineFromUserMemory(list);
        else
            DrawFromUserMemory(list);
    }

    void MainPass() {
        for (int i = 0; i < BaseMesh->TriangleListCount; ++i)
            if (Selected(i)) DrawList(i);
    }

    // The outline width corrected so that the outline is at least the minimum dot width wide on the
    // screen at the frame's origin.
    float ScreenCorrectedWidth(float width) const {
        const MODEL_MATERIAL* material = Mesh->Material;
        VEC3D origin;
        if (Double) {
            const MAT34D& world = Frame->World.Double;
            origin = {world.m[0][3], world.m[1][3], world.m[2][3]};
        } else {
            const MAT34F& world = Frame->World.Float;
            origin = {world.m[0][3], world.m[1][3], world.m[2][3]};
        }
        const MAT4D& view = GraphTransforms.View;
        // The point moves along the first column of the view matrix, the camera's sideways axis in
        // world space, so the shift appears on the screen as a change in x.
        const VEC3D shifted = {origin.x + width * view.m[0][0], origin.y + width * view.m[1][0],
                               origin.z + width * view.m[2][0]};
        VEC3D a{}, b{};
        ProjectPointToScreen(&origin, &a);
        ProjectPointToScreen(&shifted, &b);
        const double distance = std::fabs(a.x - b.x);
        // A minimum of practically zero stands for 1.125 dots.
        const double least = material->OutlineMinDotWidth < 1e-7f ? 1.125 : material->OutlineMinDotWidth;
        // A width of 0.1 that covers 0.5 dots with a minimum of 1.125 becomes 0.1 * (1.125 / 0.5)
        // = 0.225. A distance near zero would make the quotient blow up, so a fixed factor takes
        // its place.
        if (least > distance)
            return distance < 1e-8 ? width * 1e7f : static_cast<float>(width * (least / distance));
        return width;
    }

    void OutlinePass() {
        if (Model->NoOutline || !IsToonMaterial(Material) || GraphSys.Draw.ShadowMapDrawing) return;
        const MODEL_MATERIAL* material = Mesh->Material;
        if (material->OutlineWidth > 1e-6f || material->OutlineMinDotWidth > 1e-6f) {
            // The corrected width is needed first: the material set-up uploads it for the shaders,
            // and the CPU path reads the same value from OutlineWidth.
            OutlineWidth = ScreenCorrectedWidth(material->OutlineWidth);
            Model_D3D9_PrepareOutlineMaterial(&Blend, Mesh, OutlineWidth);
            Outline = true;
            for (int i = 0; i < BaseMesh->TriangleListCount; ++i)
                if (Selected(i)) DrawList(i);
            Outline = false;
        }
        // Model_D3D9_PrepareOutlineMaterial turned lighting off; this puts the graphics core's
        // setting back, also when both widths were too small for an outline.
        Graphics_D3D9_StateCache_SetLighting(GraphTransforms.LightingOff ? 0 : 1);
    }
};

} // namespace

namespace Testing {
// Null makes SetupModelShaders use the back end again.
void SetModelShaderSetup9(int (*setup)(int, int, int, int)) {
    ModelShaderSetup = setup;
}
} // namespace Testing

// The block is built once and kept with the list, so later draws return at once and refresh only
// what skinning, shapes or lighting change. An empty list or failed allocation gives false, and
// the list is skipped.
bool Model_D3D9_AllocDrawVertices(MODELBASE_TRIANGLELIST* list) {
    if (list->CpuDrawVertices != nullptr) return true;
    const MODELBASE_MESH* mesh = list->Mesh;
    const int sets = mesh->TexCoordSetCount;
    const int stride = (sets + 4) * 16;
    list->CpuDrawStride = static_cast<std::uint16_t>(stride);
    if (list->VertexCount <= 0) return false;
    auto* vertices =
        static_cast<std::uint8_t*>(VA_MEMALLOC(static_cast<std::size_t>(list->VertexCount) * stride));
    if (vertices == nullptr) return false;
    // Zeroing matters for what the loop leaves out: the positions and normals of skinned lists,
    // and the last 32 bytes of each vertex, which are the two extra coordinate sets.
    std::memset(vertices, 0, static_cast<std::size_t>(list->VertexCount) * stride);
    const auto* source = static_cast<const std::uint8_t*>(mesh->Vertices);
    const auto* records = static_cast<const std::uint8_t*>(list->CpuVertices);
    const float one = 1.0f;
    for (int i = 0; i < list->VertexCount; ++i) {
        std::uint8_t* out = vertices + static_cast<std::size_t>(i) * stride;
        // The list has its own vertex order; VertexIndices leads from it to the mesh vertex that
        // holds the colours and texture coordinates.
        const std::uint8_t* v =
            source + static_cast<std::size_t>(list->VertexIndices[i]) * mesh->VertexStride;
        std::memcpy(out + 24, v + 8, 8); // diffuse and specular
        for (int j = 0; j < sets; ++j) {
            // A set grows from two floats to four, (u, v, 1, 1), to fill its 16 bytes.
            std::memcpy(out + 32 + 16 * j, v + 20 + 8 * j, 8);
            std::memcpy(out + 40 + 16 * j, &one, 4);
            std::memcpy(out + 44 + 16 * j, &one, 4);
        }
        // Only rigid lists take position and normal from the CPU records, where the normal starts
        // at byte 16 and not at 12. Skinned lists get both from Model_D3D9_SkinVertices at each
        // draw.
        if (list->SkinningKind == 0) {
            std::memcpy(out, records + 32 * static_cast<std::size_t>(i), 12);
            std::memcpy(out + 12, records + 32 * static_cast<std::size_t>(i) + 16, 12);
        }
    }
    list->CpuDrawVertices = vertices;
    return true;
}

bool Model_D3D9_AllocOutlineVertices(MODELBASE_TRIANGLELIST* list) {
    if (list->OutlineOrCpuCopy != nullptr) return true;
    if (list->VertexCount <= 0) return false;
    // The extra vertex is the room OutlineVertices needs to reach a 16-byte boundary.
    list->OutlineOrCpuCopy = VA_MEMALLOC((static_cast<std::size_t>(list->VertexCount) + 1) * 16);
    return list->OutlineOrCpuCopy != nullptr;
}

void Model_D3D9_RenderMesh(MODEL_MESH* mesh, int listNumber) {
    if (!PlatformDeviceExists()) return;
    MeshDraw draw;
    draw.Mesh = mesh;
    draw.Frame = mesh->Frame;
    draw.Model = draw.Frame->Model;
    draw.Base = draw.Model->Base;
    draw.BaseMesh = mesh->BaseMesh;
    draw.Material = draw.BaseMesh->Material;
    draw.ListNumber = listNumber;
    draw.Double = UseDoublePrecisionMatrices != 0;
    const std::int32_t* maps = GraphSys.Draw.ShadowMaps;
    draw.ShadowUse = draw.Double && (maps[0] != 0 || maps[1] != 0 || maps[2] != 0) ? 1 : 0;
    draw.VertexIndex = D3D9ShaderUseIndex.VertexLighting;
    draw.PixelIndex = D3D9ShaderUseIndex.PixelLighting;
    draw.PixelLightingVertexIndex = D3D9ShaderUseIndex.FogShadow;
    draw.PixelLightingPixelIndex = D3D9ShaderUseIndex.SixLight;
    // False means the mesh is invisible, and then the outline is left out as well.
    if (!Model_D3D9_PrepareMeshMaterial(&draw.VertexIndex, &draw.PixelIndex, &draw.PixelLightingVertexIndex,
                                        &draw.PixelLightingPixelIndex, &draw.Blend, mesh, &draw.Specular))
        return;
    // This has to precede both passes: a flag left from an earlier draw would make the outline
    // pass reuse outdated CPU vertices.
    for (int i = 0; i < draw.BaseMesh->TriangleListCount; ++i)
        draw.BaseMesh->FirstTriangleList[i].CpuSkinned = 0;
    // The main pass goes first because the outline reuses its CPU vertices and then overwrites the
    // shared material and blend state.
    if (!draw.Model->OutlineOnly) draw.MainPass();
    draw.OutlinePass();
}

} // namespace VaVor
