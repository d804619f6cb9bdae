// The Direct3D 11 model vertex buffers: the model vertex (always two texture sets, the layout of the
// back end's model input layouts), the shared vertex and index buffers of a model base filled from
// CPU copies with one UpdateSubresource each, and the per-model shape buffers rewritten from the
// work buffer when a model's shapes change.
#include "VaModelBuffers.h"

#include "VaMemory.h"
#include "Windows/VaGraphicsApiWrappers.h"

#include <cstring>
#include <utility>

namespace VaVor {

using namespace Win32;

namespace {

// Writes one list vertex in the format of (bump, skinning) at the cursor.
void WriteListVertexD3D11(std::uint8_t** cursor, const MODEL_VERTEX_SOURCE& source,
                          const MODELBASE_MESH* mesh, int bump, int skinning) {
    // Stands in for both sets of a mesh without texture coordinates. With one set, the second
    // repeats the first, because the vertex layout has room for two whatever the mesh brings.
    static const float none[2] = {0.0f, 0.0f};
    const int sets = mesh->TexCoordSetCount;
    const float* set0 = sets >= 1 ? ModelMeshTexCoord(source.MeshVertex, 0) : none;
    const float* set1 = sets >= 2 ? ModelMeshTexCoord(source.MeshVertex, 1) : set0;
    // Bump and skinning decide which pointers are null, and a null pointer leaves its field out.
    // The bytes written must add up to GetModelVertexStrideD3D11 for the same pair, or every later
    // vertex of the list is shifted.
    WriteModelVertexD3D11(cursor, source.Position, source.Normal->Normal, source.MeshVertex->Diffuse,
                          source.MeshVertex->Specular, set0, set1, bump ? source.Normal->Tangent : nullptr,
                          bump ? source.Normal->Binormal : nullptr, skinning >= 1 ? source.Indices : nullptr,
                          skinning >= 1 ? source.Weights : nullptr,
                          skinning == 2 ? source.Indices + 4 : nullptr,
                          skinning == 2 ? source.Weights + 4 : nullptr);
}

// Default usage without processor access means that the buffers made from this cannot be mapped;
// their contents arrive through UpdateSubresource.
D3D11_BUFFER_DESC BufferDesc(int bytes, UINT bind) {
    return D3D11_BUFFER_DESC{static_cast<UINT>(bytes), D3D11_USAGE_DEFAULT, bind, 0, 0, 0};
}

// For a buffer the box counts bytes along x, with an exclusive right edge, and needs a height and
// depth of 1; a box with no extent in any direction would copy nothing.
void UploadWhole(ID3D11Buffer* buffer, const void* data, int bytes, int async) {
    const D3D11_BOX box{0, 0, 0, static_cast<UINT>(bytes), 1, 1};
    D3D11Ctx_UpdateSubresource_MainThread(buffer, 0, &box, data, 0, 0, async);
}

void FreeCpuCopies(MODEL_VB_RECORD* record) {
    FreeModelBlock(record->VertexData);
    FreeModelBlock(record->IndexData);
}

// The failure path of the set-up: every record's copies freed and buffers released, nothing left.
int FailBaseBuffersD3D11(MODELBASE_RECORD* base, int async) {
    // Creation can stop between the two buffers of a record, so each pointer is tested by itself.
    // The chains are cleared only after the walk, which still needs them to reach the records.
    for (int format = 0; format < ModelVertexFormatCount; ++format)
        for (MODEL_VB_RECORD* record = base->VbFirst[format]; record != nullptr; record = record->Next) {
            FreeCpuCopies(record);
            MODEL_VB_D3D11& part = record->PlatformPart.D3D11;
            if (part.VertexBuffer != nullptr) D3D11Res_ReleaseBuffer_MainThread(part.VertexBuffer, async);
            if (part.IndexBuffer != nullptr) D3D11Res_ReleaseBuffer_MainThread(part.IndexBuffer, async);
            part.VertexBuffer = part.IndexBuffer = nullptr;
        }
    ClearModelVbChains(base);
    return -1;
}

// Needs the record's Stride set beforehand. On failure it returns -1 and leaves what it has
// already made in the record, for FailBaseBuffersD3D11 to free.
int CreateRecordBuffersD3D11(MODEL_VB_RECORD* record, int async) {
    MODEL_VB_D3D11& part = record->PlatformPart.D3D11;
    const int vertexBytes = record->VertexCount * record->Stride;
    // Indices are 16 bits wide, so 36 indices take 72 bytes.
    const int indexBytes = record->IndexCount * 2;
    D3D11_BUFFER_DESC desc = BufferDesc(vertexBytes, D3D11_BIND_VERTEX_BUFFER);
    if (D3D11Dev_CreateBuffer_MainThread(&desc, nullptr, &part.VertexBuffer, async) < 0) return -1;
    record->VertexData = MemAlloc(static_cast<std::size_t>(vertexBytes), "VaModelD3D11", __LINE__);
    if (record->VertexData == nullptr) return -1;
    desc = BufferDesc(indexBytes, D3D11_BIND_INDEX_BUFFER);
    if (D3D11Dev_CreateBuffer_MainThread(&desc, nullptr, &part.IndexBuffer, async) < 0) return -1;
    record->IndexData = MemAlloc(static_cast<std::size_t>(indexBytes), "VaModelD3D11", __LINE__);
    return record->IndexData != nullptr ? 0 : -1;
}

// Writes only into the record's CPU copies, so both must have been allocated. The caller has
// already checked that the list has a buffer record.
void FillListD3D11(const MODELBASE_RECORD* base, const MODELBASE_TRIANGLELIST* list) {
    MODEL_VB_RECORD* record = list->Buffer;
    const int bump = ModelVertexFormatBump(list->VertexFormat);
    const int skinning = ModelVertexFormatSkinning(list->VertexFormat);
    const int copies = ModelListCopies(base, list);
    // A CPU-skinned list of a multi-copy base keeps no vertices here: it is drawn from its CPU copy.
    if (list->SkinningKind != ModelSkinningCpu || copies == 1) {
        // Lists share one record, and each begins at its own StartVertex: with a stride of 64, a
        // list starting at vertex 100 begins at byte 6400.
        auto* cursor = static_cast<std::uint8_t*>(record->VertexData) +
                       static_cast<std::ptrdiff_t>(list->StartVertex) * record->Stride;
        MODEL_VERTEX_SOURCE source;
        // The cursor is not reset between copies, so they lie back to back: vertex i of copy c
        // lands at StartVertex + c * VertexCount + i.
        for (int copy = 0; copy < copies; ++copy)
            for (int i = 0; i < list->VertexCount; ++i) {
                ReadModelVertexSource(&source, base, list, skinning, i, copy, nullptr);
                WriteListVertexD3D11(&cursor, source, list->Mesh, bump, skinning);
            }
    }
    // The indices are written even for a list whose vertices were left out above.
    WriteModelListIndices(base, list, static_cast<std::uint16_t*>(record->IndexData));
}

} // namespace

// The plain vertex has position 12, normal 12, two colours 8 and two texture sets of 16 each, 64
// bytes in all. Each group of four bones adds 4 index bytes and 16 weight bytes, giving 84 or 104.
// Tangent and binormal add 24, so a bump vertex with eight bones takes 128.
int GetModelVertexStrideD3D11(int bump, int skinning) {
    const int stride = skinning == 1 ? 84 : skinning == 2 ? 104 : 64;
    return stride + (bump ? 24 : 0);
}

// Writes the fields in the order of the input layout and moves the cursor past them. Null texture
// sets, tangents, binormals, indices or weights are skipped without a gap; position, normal and
// both colours are required.
void WriteModelVertexD3D11(std::uint8_t** cursor, const float* position, const float* normal,
                           const std::uint8_t* diffuse, const std::uint8_t* specular, const float* texCoord0,
                           const float* texCoord1, const float* tangent, const float* binormal,
                           const std::uint8_t* blendIndices0, const float* blendWeights0,
                           const std::uint8_t* blendIndices1, const float* blendWeights1) {
    std::uint8_t* at = *cursor;
    PutModelVertexField(at, position, 3);
    PutModelVertexField(at, normal, 3);
    for (const std::uint8_t* colour : {diffuse, specular}) {
        // The first and third bytes change places and alpha stays: source bytes 10, 20, 30, 255
        // are stored as 30, 20, 10, 255.
        const std::uint8_t rgba[4] = {colour[2], colour[1], colour[0], colour[3]};
        PutModelVertexField(at, rgba, 4);
    }
    for (const float* set : {texCoord0, texCoord1}) {
        if (set == nullptr) continue;
        // Each set takes four floats in the vertex although only two come from the mesh; the other
        // two are fixed at 1.
        const float uv11[4] = {set[0], set[1], 1.0f, 1.0f};
        PutModelVertexField(at, uv11, 4);
    }
    if (tangent != nullptr) PutModelVertexField(at, tangent, 3);
    if (binormal != nullptr) PutModelVertexField(at, binormal, 3);
    const std::pair<const std::uint8_t*, const float*> blends[2] = {{blendIndices0, blendWeights0},
                                                                    {blendIndices1, blendWeights1}};
    for (const auto& [indices, weights] : blends) {
        if (indices != nullptr) {
            // Every palette matrix takes three rows of four components.
            std::uint8_t rows[4];
            // The stored number is the first row of the matrix, so bone 5 becomes 15, which
            // matches the palette entries of three registers each. The result must fit a byte,
            // which holds for indices up to 85.
            for (int k = 0; k < 4; ++k) rows[k] = static_cast<std::uint8_t>(3 * indices[k]);
            PutModelVertexField(at, rows, 4);
        }
        if (weights != nullptr) PutModelVertexField(at, weights, 4);
    }
    *cursor = at;
}

// Works in phases: pack the lists into records, create all buffers and CPU copies, fill the copies
// list by list, then upload and free them. A base already built returns 0 at once; a failure
// returns -1 with VbBuilt still unset.
int Model_D3D11_CreateBaseVertexBuffers(RESHANDLE handle, int async) {
    MODELBASE_RECORD* base = LookupModelBase(handle);
    if (base == nullptr) return -1;
    if (base->VbBuilt) return 0;
    if (PackModelVertexBuffers(base, 2) < 0) return -1;

    for (int format = 0; format < ModelVertexFormatCount; ++format) {
        const int stride =
            GetModelVertexStrideD3D11(ModelVertexFormatBump(format), ModelVertexFormatSkinning(format));
        // Every record gets its stride and storage before any list is filled, because the lists
        // are walked in their own order and may write into any of the records.
        for (MODEL_VB_RECORD* record = base->VbFirst[format]; record != nullptr; record = record->Next) {
            record->Stride = stride;
            if (CreateRecordBuffersD3D11(record, async) < 0) return FailBaseBuffersD3D11(base, async);
        }
    }
    for (int i = 0; i < base->TriangleListCount; ++i)
        if (base->TriangleLists[i].Buffer != nullptr) FillListD3D11(base, &base->TriangleLists[i]);
    for (int format = 0; format < ModelVertexFormatCount; ++format)
        for (MODEL_VB_RECORD* record = base->VbFirst[format]; record != nullptr; record = record->Next) {
            const MODEL_VB_D3D11& part = record->PlatformPart.D3D11;
            UploadWhole(part.VertexBuffer, record->VertexData, record->VertexCount * record->Stride, async);
            UploadWhole(part.IndexBuffer, record->IndexData, record->IndexCount * 2, async);
            FreeCpuCopies(record);
        }
    // Set only once all uploads are issued. The outcome of the shape buffers is not looked at, so
    // the base counts as built even when they could not be made.
    base->VbBuilt = 1;
    CreateShapeBuffersOfModels(base, async);
    return 0;
}

// Gives each shape list its own storage: plain positions for CPU-skinned lists, a whole vertex
// buffer for the others. Storage that exists is kept, so a repeated call adds only what is absent.
// It returns -1 at the first failure and keeps what was made before it.
int Model_D3D11_CreateShapeVertexBuffers(MODEL_RECORD* model, int async) {
    const MODELBASE_RECORD* base = model->Base;
    int result = 0;
    for (int f = 0; f < base->FrameCount && result == 0; ++f) {
        if (base->Frames[f].ShapeCount <= 0) continue;
        ForEachShapeListOfFrame(
            model, f, [&](MODEL_MESH&, const MODELBASE_TRIANGLELIST& list, MODEL_TRIANGLELIST& entry) {
                auto* part = static_cast<MODEL_TRIANGLELIST_D3D11*>(entry.Platform);
                // The frame loop stops on a failure, but the walk within a frame still calls this
                // for its remaining lists, so the result is tested here too.
                if (part == nullptr || result != 0) return;
                if (list.SkinningKind == ModelSkinningCpu) {
                    if (part->CpuPositions != nullptr) return;
                    // Twelve bytes hold the three position floats of one list vertex.
                    part->CpuPositions =
                        MemAlloc(static_cast<std::size_t>(list.VertexCount) * 12, "VaModelD3D11", __LINE__);
                    if (part->CpuPositions == nullptr) {
                        result = -1;
                        return;
                    }
                } else {
                    // A multi-copy base keeps its lists' shapes out: they are drawn from the shared buffers.
                    if (part->ShapeVertexBuffer != nullptr || list.Buffer == nullptr || base->MultiCopy)
                        return;
                    const D3D11_BUFFER_DESC desc =
                        BufferDesc(list.Buffer->Stride * list.VertexCount, D3D11_BIND_VERTEX_BUFFER);
                    if (D3D11Dev_CreateBuffer_MainThread(&desc, nullptr, &part->ShapeVertexBuffer, async) <
                        0) {
                        result = -1;
                        return;
                    }
                }
                // Reached only when storage was just created. It holds no shape data yet, so the
                // model and the frame are marked as changed.
                model->ShapesChanged = 1;
                model->Frames[f].ShapesChanged = 1;
            });
    }
    return result;
}

// Rewrites one list from the mesh's current shape positions. These are ordered by mesh vertex, so
// each list vertex finds its own through VertexIndices. Lists without shape storage are left
// alone.
void Model_D3D11_WriteShapeList(MODEL_RECORD* model, const MODEL_MESH* mesh,
                                const MODELBASE_TRIANGLELIST* list, MODEL_TRIANGLELIST* entry) {
    auto* part = static_cast<MODEL_TRIANGLELIST_D3D11*>(entry->Platform);
    if (part == nullptr) return;
    const float* positions = mesh->ShapePositions;
    if (list->SkinningKind == ModelSkinningCpu) {
        if (part->CpuPositions == nullptr) return;
        auto* out = static_cast<float*>(part->CpuPositions);
        // Only three floats of each shape position are kept, packed in list order, which is how
        // Model_D3D11_SkinVerticesOnCpu reads them.
        for (int i = 0; i < list->VertexCount; ++i)
            std::memcpy(out + 3 * i, positions + ModelShapePositionFloats * list->VertexIndices[i],
                        3 * sizeof(float));
        return;
    }
    if (part->ShapeVertexBuffer == nullptr || list->Buffer == nullptr) return;
    const int bytes = list->Buffer->Stride * list->VertexCount;
    // When the work buffer cannot grow, the shape buffer keeps its earlier contents.
    if (ReserveModelWorkBuffer(bytes) < 0) return;
    const int bump = ModelVertexFormatBump(list->VertexFormat);
    const int skinning = ModelVertexFormatSkinning(list->VertexFormat);
    auto* cursor = static_cast<std::uint8_t*>(ModelSystem.WorkBuffer);
    MODEL_VERTEX_SOURCE source;
    for (int i = 0; i < list->VertexCount; ++i) {
        // The last argument replaces the base position with the shape position. Copy 0 is enough,
        // since multi-copy bases get no shape buffers.
        ReadModelVertexSource(&source, model->Base, list, skinning, i, 0,
                              positions + ModelShapePositionFloats * list->VertexIndices[i]);
        WriteListVertexD3D11(&cursor, source, list->Mesh, bump, skinning);
    }
    // The buffer holds this list alone, starting at vertex 0, so DrawPass uses base vertex 0 with
    // it.
    UploadWhole(part->ShapeVertexBuffer, ModelSystem.WorkBuffer, bytes, 0);
}

} // namespace VaVor
