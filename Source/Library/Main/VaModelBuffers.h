// What the platform-neutral half of the model buffers (VaModelBuffers.cpp: packing of triangle lists
// into buffer records, the chains of records, shape positions) shares with the Direct3D 9 and
// Direct3D 11 bodies (Windows/VaModelD3D9Buffers.cpp, Windows/VaModelD3D11Buffers.cpp).
#pragma once

#include "VaModelMesh.h"

#include <cstdint>
#include <cstring>

namespace VaVor {

// The parts of a vertex format index.
inline int ModelVertexFormatUvSlot(int format) {
    return format % 9;
}
inline int ModelVertexFormatBump(int format) {
    return format / 9 % 2;
}
inline int ModelVertexFormatSkinning(int format) {
    return format / 18;
}

// The vertex format a list is stored in on a back end (1 Direct3D 9, 2 Direct3D 11), or -1 for a list
// that gets no buffer: kind 3 on Direct3D 9, kinds above 3, and lists whose counts cannot be stored
// (no vertices, a copy count below 1, more texture sets than 8, or a need that alone reaches a
// record's limits).
int ModelListVertexFormat(const MODELBASE_RECORD* base, const MODELBASE_TRIANGLELIST* list, int apiKind);
// Copies of a list stored side by side: the copy count on a multi-copy base, else 1.
inline int ModelListCopies(const MODELBASE_RECORD* base, const MODELBASE_TRIANGLELIST* list) {
    return base->MultiCopy ? list->CopyCount : 1;
}

// Packs the base's triangle lists into buffer records (counts, chains and placements only; the
// records' platform parts are the back end's): 0, or -1 when a record cannot be allocated, with
// nothing left behind.
int PackModelVertexBuffers(MODELBASE_RECORD* base, int apiKind);
// Unlinks a record from its format's chain, clears the placement of every list in it, frees it and
// counts it down; its device objects are released by the caller first.
void RemoveModelVbRecord(MODELBASE_RECORD* base, int format, MODEL_VB_RECORD* record);
// Frees every record (their device objects released by the caller), clears the chains, the counts
// and every list's placement, and leaves the built flag clear.
void ClearModelVbChains(MODELBASE_RECORD* base);
// Every model of the base that is not still loading, lowest slot first (the highest slot is read
// again after each visit).
template <class Visit> void ForEachModelOfBase(const MODELBASE_RECORD* base, Visit visit) {
    const RESHANDLE_MANAGER& models = ResKindManagers[RESHANDLE_KIND_MODEL];
    if (!models.Registered) return;
    for (int i = models.LowestIndex; models.LiveCount > 0 && i <= models.HighestIndex; ++i) {
        auto* model = reinterpret_cast<MODEL_RECORD*>(models.Slots[i]);
        if (model != nullptr && model->Header.AsyncCount == 0 && model->Base == base) visit(model);
    }
}
// Makes the shape buffers of every model of the base that is not still loading.
void CreateShapeBuffersOfModels(const MODELBASE_RECORD* base, int async);
// Every triangle list of the shape meshes of base frame `frame`, with the model's mesh and list
// entries for it.
template <class Visit> void ForEachShapeListOfFrame(MODEL_RECORD* model, int frame, Visit visit) {
    const MODELBASE_RECORD* base = model->Base;
    const MODELBASE_FRAME& source = base->Frames[frame];
    const std::ptrdiff_t firstMesh = source.FirstMesh - base->Meshes;
    for (int m = 0; m < source.MeshCount; ++m) {
        const MODELBASE_MESH& mesh = source.FirstMesh[m];
        MODEL_MESH& entry = model->Meshes[firstMesh + m];
        if (!mesh.ShapeMesh) continue;
        for (int l = 0; l < mesh.TriangleListCount; ++l)
            visit(entry, mesh.FirstTriangleList[l], entry.FirstTriangleList[l]);
    }
}

// ---- Source data ----
inline const MODELBASE_MESHVERTEX* ModelMeshVertex(const MODELBASE_MESH* mesh, int vertex) {
    return reinterpret_cast<const MODELBASE_MESHVERTEX*>(static_cast<const std::uint8_t*>(mesh->Vertices) +
                                                         static_cast<std::ptrdiff_t>(vertex) *
                                                             mesh->VertexStride);
}
// Texture set `set` of a mesh vertex: its (u, v) pair.
inline const float* ModelMeshTexCoord(const MODELBASE_MESHVERTEX* vertex, int set) {
    return reinterpret_cast<const float*>(vertex + 1) + 2 * set;
}
inline const MODELBASE_NORMAL* ModelFrameNormal(const MODELBASE_FRAME* frame, int normalIndex) {
    return static_cast<const MODELBASE_NORMAL*>(frame->Normals) + normalIndex;
}
inline const float* ModelFramePosition(const MODELBASE_FRAME* frame, int positionIndex) {
    return reinterpret_cast<const float*>(static_cast<const std::uint8_t*>(frame->Positions) +
                                          static_cast<std::ptrdiff_t>(positionIndex) * frame->PositionStride);
}
// Bytes of one CPU vertex record of the list's kind.
int ModelCpuVertexStride(const MODELBASE_TRIANGLELIST* list);
// Byte offset of the position within a CPU vertex record of the list's kind.
int ModelCpuVertexPositionOffset(const MODELBASE_TRIANGLELIST* list);
inline const std::uint8_t* ModelCpuVertex(const MODELBASE_TRIANGLELIST* list, const void* records,
                                          int vertex) {
    return static_cast<const std::uint8_t*>(records) +
           static_cast<std::ptrdiff_t>(vertex) * ModelCpuVertexStride(list);
}

// One list vertex's fields as the vertex formats take them; blend indices are source bone indices
// with the copy offset added (8-bit), weights four or eight floats. Tangent and binormal are null
// without bump, indices and weights null for the rigid format.
struct MODEL_VERTEX_SOURCE {
    const float* Position;
    const MODELBASE_NORMAL* Normal;
    const MODELBASE_MESHVERTEX* MeshVertex;
    std::uint8_t Indices[8];
    float Weights[8];
};
// The fields of list vertex `vertex` in the skinning value of its format, for copy `copy`, with the
// position from `position` (null: from the list's CPU vertex record).
void ReadModelVertexSource(MODEL_VERTEX_SOURCE* out, const MODELBASE_RECORD* base,
                           const MODELBASE_TRIANGLELIST* list, int skinning, int vertex, int copy,
                           const float* position);

// Writes `count` values at a vertex cursor and advances it past them.
template <class T> void PutModelVertexField(std::uint8_t*& at, const T* data, int count) {
    std::memcpy(at, data, sizeof(T) * static_cast<std::size_t>(count));
    at += sizeof(T) * static_cast<std::size_t>(count);
}

// Copies the list's indices and outline indices, with their copies, into a record's index data.
void WriteModelListIndices(const MODELBASE_RECORD* base, const MODELBASE_TRIANGLELIST* list,
                           std::uint16_t* indexData);

// ---- Back-end bodies ----
int Model_D3D9_CreateBaseVertexBuffers(RESHANDLE handle, int async);
int Model_D3D11_CreateBaseVertexBuffers(RESHANDLE handle, int async);
int Model_D3D9_CreateShapeVertexBuffers(MODEL_RECORD* model, int async);
int Model_D3D11_CreateShapeVertexBuffers(MODEL_RECORD* model, int async);
// Writes one shape list of a model from its mesh's shape positions.
void Model_D3D9_WriteShapeList(MODEL_RECORD* model, const MODEL_MESH* mesh,
                               const MODELBASE_TRIANGLELIST* list, MODEL_TRIANGLELIST* entry);
void Model_D3D11_WriteShapeList(MODEL_RECORD* model, const MODEL_MESH* mesh,
                                const MODELBASE_TRIANGLELIST* list, MODEL_TRIANGLELIST* entry);
// Direct3D 9: the device runs vertex shaders (hardware ready, and vertex and pixel shader 2.0 on the
// adapter or vertex shader 2.0 on the device).
bool Model_D3D9_CanRunVertexShaders();

} // namespace VaVor
