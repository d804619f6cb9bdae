// The draw of one model: its visible meshes, culled frame by frame and put in order (opaque first,
// then the two semi-transparent groups, or by material), handed to the back end's mesh drawer; and
// the compact double-matrix product that both mesh drawers use.
#include "VaModel.h"
#include "VaModelMesh.h"

#include "VaGraphics.h"
#include "VaMath.h"
#include "VaMemory.h"
#include "VaMovie.h"

namespace VaVor {

namespace {

// Updates the movie behind every replacement graph of the model, so that its picture is current.
void UpdateModelMovieTextures(const MODEL_RECORD* model) {
    for (int i = 0; i < model->Base->TextureCount; ++i) {
        const MODEL_TEXTURE& texture = model->Textures[i];
        if (!texture.ReplaceSwitch) continue;
        GRAPHREC* graph = LookupGraph(texture.ReplaceGraph, 0);
        // A replacement whose graph is gone, has no image or plays no movie (handle -1) is passed
        // over.
        if (graph != nullptr && graph->Image != nullptr && graph->Image->MovieHandle != -1)
            UpdateMovieFrame(graph->Image->MovieHandle, 0);
    }
}

// Room for three lists of the base's meshes; false when it cannot be had.
bool ReserveDrawLists(int meshCount) {
    // The capacity counts meshes per list, while the block holds three times as many pointers.
    // Growing it discards the old contents, which is fine for lists refilled on every draw.
    if (meshCount <= ModelSystem.DrawListCapacity && ModelSystem.DrawLists != nullptr) return true;
    if (ModelSystem.DrawLists != nullptr) MemFree(ModelSystem.DrawLists);
    ModelSystem.DrawLists = static_cast<MODEL_MESH**>(VA_MEMALLOC(sizeof(MODEL_MESH*) * 3 * meshCount));
    ModelSystem.DrawListCapacity = ModelSystem.DrawLists != nullptr ? meshCount : 0;
    return ModelSystem.DrawLists != nullptr;
}

// True when the frame's box lies wholly outside the view.
bool FrameOutsideView(const MODEL_FRAME& frame) {
    // All eight corners are taken to world space, because a rotated box cannot be judged from its
    // two extreme corners. With a first matrix row of 0, -1, 0, 10, the corner (2, 3, 5) gets x =
    // -3 + 10 = 7.
    const MODELBASE_FRAME& box = *frame.BaseFrame;
    const float* lo = box.BoxMin;
    const float* hi = box.BoxMax;
    const float corners[8][3] = {{lo[0], lo[1], lo[2]}, {hi[0], lo[1], lo[2]}, {hi[0], hi[1], lo[2]},
                                 {lo[0], hi[1], lo[2]}, {lo[0], hi[1], hi[2]}, {lo[0], lo[1], hi[2]},
                                 {hi[0], lo[1], hi[2]}, {hi[0], hi[1], hi[2]}};
    VEC3F points[8];
    for (int p = 0; p < 8; ++p) {
        float out[3];
        for (int r = 0; r < 3; ++r) {
            if (UseDoublePrecisionMatrices) {
                // The sum is formed in double and narrowed only at the end, so a large translation
                // can cancel before precision is lost.
                const MAT34D& m = frame.World.Double;
                out[r] = static_cast<float>(m.m[r][0] * corners[p][0] + m.m[r][1] * corners[p][1] +
                                            m.m[r][2] * corners[p][2] + m.m[r][3]);
            } else {
                const MAT34F& m = frame.World.Float;
                out[r] = m.m[r][0] * corners[p][0] + m.m[r][1] * corners[p][1] + m.m[r][2] * corners[p][2] +
                         m.m[r][3];
            }
        }
        points[p] = {out[0], out[1], out[2]};
    }
    return IsBoxOutsideView(points) == 1;
}

} // namespace

// The result applies a first and then b. It must be a separate matrix, since its elements are
// written while both inputs are still being read.
MAT34D* MultiplyMatrices34Double(MAT34D* out, const MAT34D* a, const MAT34D* b) {
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 4; ++c) {
            // The missing fourth row counts as 0, 0, 0, 1, so only the last column takes b's
            // translation. If a moves x by 3 and b doubles x and adds 5, the result is 2 * 3 + 5 =
            // 11.
            double sum = c == 3 ? b->m[r][3] : 0.0;
            for (int k = 0; k < 3; ++k) sum += b->m[r][k] * a->m[k][c];
            out->m[r][c] = sum;
        }
    }
    return out;
}

int DrawModelNow(MODEL_RECORD* model) {
    if (!ModelSystem.Started) return -1;
    MODELBASE_RECORD* base = model->Base;
    UpdateModelMovieTextures(model);
    if (!ReserveDrawLists(base->MeshCount)) return -1;
    MODEL_MESH** opaque = ModelSystem.DrawLists;
    // The lists lie one capacity apart, not one mesh count: with a capacity of 40 they start at 0,
    // 40 and 80 even for a model of 10 meshes.
    MODEL_MESH** firstGroup = opaque + ModelSystem.DrawListCapacity;
    MODEL_MESH** secondGroup = firstGroup + ModelSystem.DrawListCapacity;
    int opaqueCount = 0, firstCount = 0, secondCount = 0;

    // Changed shape positions must reach the vertex buffers before any mesh is drawn from them.
    if (base->ShapeMeshCount != 0) RefreshModelShapeVertexBuffers(model->Header.Handle);
    int red = 0, green = 0, blue = 0;
    ReadDrawColourOffset(&red, &green, &blue);
    // Kept in ModelSystem for the length of the draw and put back after the last mesh.
    ModelSystem.SavedColourOffset[0] = red;
    ModelSystem.SavedColourOffset[1] = green;
    ModelSystem.SavedColourOffset[2] = blue;
    PlatformSetupModelDrawState(model);

    // One box under one frame matrix cannot stand for several copies that each follow their own
    // matrices, so multi-copy bases are not culled; neither is anything drawn into a shadow map.
    const bool culling = !base->MultiCopy && !GraphSys.Draw.ShadowMapDrawing;
    for (int f = 0; f < base->FrameCount; ++f) {
        MODEL_FRAME& frame = model->Frames[f];
        const MODELBASE_FRAME& baseFrame = *frame.BaseFrame;
        if (baseFrame.MeshCount == 0) continue;
        // Stale state is refreshed before Visible is read, here for the frame and below for each
        // mesh.
        if (ModelElementChanged(frame.DrawCheck)) RefreshModelDrawState(&frame, nullptr);
        if (!frame.Effective.Visible) continue;
        if (culling && !baseFrame.NoCulling && FrameOutsideView(frame)) continue;
        for (int e = 0; e < baseFrame.MeshCount; ++e) {
            MODEL_MESH* mesh = &frame.FirstMesh[e];
            if (ModelElementChanged(mesh->DrawCheck)) RefreshModelDrawState(nullptr, mesh);
            if (!mesh->Effective.Visible) continue;
            if (base->SortByMaterial) {
                const auto key = [base](const MODEL_MESH* m) { return m->Material->Base - base->Materials; };
                // Insertion by material index. The strict comparison puts a mesh behind those of
                // the same material, keeping their order: a mesh of material 3 entering 1, 3, 3, 5
                // lands at position 3 and the 5 moves up.
                int at = opaqueCount;
                for (int j = 0; j < opaqueCount; ++j)
                    if (key(opaque[j]) > key(mesh)) {
                        at = j;
                        break;
                    }
                for (int j = opaqueCount; j > at; --j) opaque[j] = opaque[j - 1];
                opaque[at] = mesh;
                ++opaqueCount;
                continue;
            }
            // Decided on first need; the answer is then read from the mesh, not from the return
            // value.
            if (!mesh->SemiTransparencyDecided)
                IsModelMeshSemiTransparent(model->Header.Handle, static_cast<int>(mesh - model->Meshes));
            if (!mesh->SemiTransparent)
                opaque[opaqueCount++] = mesh;
            else if (!mesh->BaseMesh->SecondGroup)
                firstGroup[firstCount++] = mesh;
            else
                secondGroup[secondCount++] = mesh;
        }
    }

    // With sorting by material every visible mesh is in this first list and the other two are
    // empty.
    for (int i = 0; i < opaqueCount; ++i) PlatformDrawModelMesh(opaque[i], -1);
    for (int i = 0; i < firstCount; ++i) PlatformDrawModelMesh(firstGroup[i], -1);
    for (int i = 0; i < secondCount; ++i) PlatformDrawModelMesh(secondGroup[i], -1);

    PlatformResetModelWorldMatrix();
    SetDrawColourOffset(ModelSystem.SavedColourOffset[0], ModelSystem.SavedColourOffset[1],
                        ModelSystem.SavedColourOffset[2]);
    // The copy count holds for one completed draw; the early error returns leave it as it was.
    model->CopiesToDraw = 0;
    return 0;
}

} // namespace VaVor
