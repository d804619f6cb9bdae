// The platform-neutral half of the models' vertex buffers: the dispatchers of the shared buffers of a
// base and of a model's shape buffers, the packing of triangle lists into chains of buffer records
// (one chain per vertex format), the fields of a list vertex as the formats take them, the shape
// positions of a model recomputed from its shape rates, and the Direct3D 11 work buffer.
#include "VaModelBuffers.h"

#include "VaGraphics.h"
#include "VaLog.h"
#include "VaMemory.h"
#include "graphics/platform/GraphicsPlatform.h"

#include <algorithm>
#include <cstring>

namespace VaVor {

namespace {

// Vertices that the 16-bit indices of a list reach from its first vertex.
constexpr int ModelListIndexReach = 0x10000;

// Packing relies on the zeroed memory: a new record has no neighbours and counts of 0, so the
// first list put in it starts at vertex 0 and index 0. Platform points into the record itself, so
// a record must not be copied or moved byte by byte.
MODEL_VB_RECORD* NewVbRecord(int apiKind) {
    auto* record = static_cast<MODEL_VB_RECORD*>(
        MemAllocZero(sizeof(MODEL_VB_RECORD), apiKind == 1 ? "VaModelD3D9" : "VaModelD3D11", __LINE__));
    if (record != nullptr) record->Platform = &record->PlatformPart;
    return record;
}

// A null Buffer marks a list as not stored. VertexFormat is not reset here, so it has a meaning
// only while Buffer is set.
void ClearPlacement(MODELBASE_TRIANGLELIST& list) {
    list.Buffer = nullptr;
    list.StartVertex = 0;
    list.StartIndex = 0;
    list.OutlineStartIndex = 0;
}

} // namespace

// Unstorable lists are turned away first, then slot, bump and skinning become one number. Slot 2
// with bump 1 and skinning 1 is 2 + 9 + 18 = 29, which the header's helpers split again: 29 % 9 =
// 2, 29 / 9 % 2 = 1, 29 / 18 = 1.
int ModelListVertexFormat(const MODELBASE_RECORD* base, const MODELBASE_TRIANGLELIST* list, int apiKind) {
    const int kind = list->SkinningKind;
    if (kind > ModelSkinningCpu || (kind == ModelSkinningCpu && apiKind == 1)) return -1;
    const MODELBASE_MESH* mesh = list->Mesh;
    if (mesh == nullptr || mesh->TexCoordSetCount < 0 || mesh->TexCoordSetCount > 8) return -1;
    const int copies = ModelListCopies(base, list);
    if (list->VertexCount <= 0 || copies < 1) return -1;
    // A list that alone fills a record is not stored: the drawers need every list inside one record.
    const std::int64_t vertices = std::int64_t{list->VertexCount} * copies;
    const std::int64_t indices = (std::int64_t{list->IndexCount} + list->OutlineIndexCount) * copies;
    // Both limits are exclusive, as in PackModelVertexBuffers, so a list accepted here fits a new,
    // empty record. The 64-bit products keep large counts from overflowing before this test.
    if (vertices >= ModelVbMaxVertices || indices >= ModelVbMaxIndices) return -1;
    const int bump = mesh->Material != nullptr && mesh->Material->NormalMapLayerCount != 0 ? 1 : 0;
    // On Direct3D 11 the slot is 2 whatever the number of texture sets, so lists that differ only
    // in that number share a chain.
    const int uvSlot = apiKind == 2 ? 2 : ModelUvSlot(mesh->TexCoordSetCount);
    return ModelVertexFormatIndex(uvSlot, bump, ModelFormatSkinning(kind, base->MultiCopy, apiKind == 2));
}

// Appends each list to the last record of its format's chain and opens a new record when that one
// would reach a limit; earlier records are not searched for room. The chain heads are overwritten
// without freeing anything, so records of an earlier packing must be gone before the call, for
// instance through ClearModelVbChains.
int PackModelVertexBuffers(MODELBASE_RECORD* base, int apiKind) {
    base->VbRecordCount = 0;
    for (int format = 0; format < ModelVertexFormatCount; ++format) {
        base->VbCount[format] = 0;
        base->VbFirst[format] = nullptr;
        base->VbLast[format] = nullptr;
    }
    for (int i = 0; i < base->TriangleListCount; ++i) {
        MODELBASE_TRIANGLELIST& list = base->TriangleLists[i];
        ClearPlacement(list);
        // The indices of all copies are 16-bit from the list's first vertex: no more copies are
        // stored (and drawn per call) than they reach.
        if (base->MultiCopy && list.CopyCount > 1 && list.VertexCount > 0 &&
            std::int64_t{list.VertexCount} * list.CopyCount > ModelListIndexReach)
            list.CopyCount = std::max(1, ModelListIndexReach / list.VertexCount);
        // Asked only after the copy count is cut, because the format test multiplies by it. With
        // 1000 vertices and 100 copies the count becomes 65536 / 1000 = 65; a list of more than
        // 65536 vertices keeps one copy. The cut is stored in the list, so later packings start
        // from it.
        const int format = ModelListVertexFormat(base, &list, apiKind);
        if (format < 0) continue;
        list.VertexFormat = format;
        const int copies = ModelListCopies(base, &list);
        const int vertices = list.VertexCount * copies;
        const int indices = (list.IndexCount + list.OutlineIndexCount) * copies;
        MODEL_VB_RECORD* record = base->VbLast[format];
        if (record == nullptr || record->IndexCount + indices >= ModelVbMaxIndices ||
            record->VertexCount + vertices >= ModelVbMaxVertices) {
            MODEL_VB_RECORD* added = NewVbRecord(apiKind);
            // The failed record is not linked yet, so the chains are still whole when they are
            // freed here.
            if (added == nullptr) {
                ClearModelVbChains(base);
                return -1;
            }
            added->Prev = record;
            if (record != nullptr)
                record->Next = added;
            else
                base->VbFirst[format] = added;
            base->VbLast[format] = added;
            ++base->VbCount[format];
            ++base->VbRecordCount;
            record = added;
        }
        list.Buffer = record;
        // A list begins where the record's counts stand, and the counts then grow past it. With a
        // start index of 1000, 300 indices, 60 outline indices and 2 copies, the outlines start at
        // 1600 and the next list at 1720. WriteModelListIndices fills exactly this layout.
        list.StartVertex = record->VertexCount;
        list.StartIndex = record->IndexCount;
        list.OutlineStartIndex = list.StartIndex + list.IndexCount * copies;
        record->VertexCount += vertices;
        record->IndexCount += indices;
    }
    for (int format = 0; format < ModelVertexFormatCount; ++format) {
        MODEL_VB_RECORD* last = base->VbLast[format];
        // Lists may have vertices but no indices. If the last record of a chain holds nothing
        // else, it is dropped and its lists lose their placement.
        if (last != nullptr && last->IndexCount == 0) RemoveModelVbRecord(base, format, last);
    }
    return 0;
}

// The format must be that of the chain holding the record, since the head, tail and count of that
// format are the ones adjusted.
void RemoveModelVbRecord(MODELBASE_RECORD* base, int format, MODEL_VB_RECORD* record) {
    if (record->Prev != nullptr)
        record->Prev->Next = record->Next;
    else
        base->VbFirst[format] = record->Next;
    if (record->Next != nullptr)
        record->Next->Prev = record->Prev;
    else
        base->VbLast[format] = record->Prev;
    // Lists are found by the record's address, and none may keep it once the memory is freed.
    for (int i = 0; i < base->TriangleListCount; ++i)
        if (base->TriangleLists[i].Buffer == record) ClearPlacement(base->TriangleLists[i]);
    MemFree(record);
    --base->VbCount[format];
    --base->VbRecordCount;
}

void ClearModelVbChains(MODELBASE_RECORD* base) {
    for (int format = 0; format < ModelVertexFormatCount; ++format) {
        for (MODEL_VB_RECORD* record = base->VbFirst[format]; record != nullptr;) {
            // The link is read before the record that holds it is freed.
            MODEL_VB_RECORD* next = record->Next;
            MemFree(record);
            record = next;
        }
        base->VbFirst[format] = nullptr;
        base->VbLast[format] = nullptr;
        base->VbCount[format] = 0;
    }
    base->VbRecordCount = 0;
    for (int i = 0; i < base->TriangleListCount; ++i) ClearPlacement(base->TriangleLists[i]);
    base->VbBuilt = 0;
}

void CreateShapeBuffersOfModels(const MODELBASE_RECORD* base, int async) {
    ForEachModelOfBase(
        base, [async](MODEL_RECORD* model) { CreateModelShapeVertexBuffers(model->Header.Handle, async); });
}

// ---- Source data ----

int ModelCpuVertexStride(const MODELBASE_TRIANGLELIST* list) {
    switch (list->SkinningKind) {
    case ModelSkinningRigid:
        return static_cast<int>(sizeof(MODEL_CPUVERTEX0));
    case ModelSkinningFourBones:
        return static_cast<int>(sizeof(MODEL_CPUVERTEX1));
    case ModelSkinningEightBones:
        return static_cast<int>(sizeof(MODEL_CPUVERTEX2));
    default:
        // The remaining kinds have no fixed record type here, so the list carries its own record
        // size.
        return list->CpuVertexStride;
    }
}

int ModelCpuVertexPositionOffset(const MODELBASE_TRIANGLELIST* list) {
    switch (list->SkinningKind) {
    case ModelSkinningFourBones:
        return static_cast<int>(offsetof(MODEL_CPUVERTEX1, Position));
    case ModelSkinningEightBones:
        return static_cast<int>(offsetof(MODEL_CPUVERTEX2, Position));
    default:
        // Rigid records and those of the remaining kinds begin with the position.
        return 0;
    }
}

// Position, Normal and MeshVertex point into the source data or the caller's array, so the result
// is valid only as long as those are. Indices and weights are copied.
void ReadModelVertexSource(MODEL_VERTEX_SOURCE* out, const MODELBASE_RECORD* base,
                           const MODELBASE_TRIANGLELIST* list, int skinning, int vertex, int copy,
                           const float* position) {
    const MODELBASE_MESH* mesh = list->Mesh;
    const std::uint8_t* record = ModelCpuVertex(list, list->CpuVertices, vertex);
    // A list vertex names a mesh vertex, which in turn names its normal in the frame; several list
    // vertices can share either.
    out->MeshVertex = ModelMeshVertex(mesh, list->VertexIndices[vertex]);
    out->Normal = ModelFrameNormal(mesh->Frame, out->MeshVertex->NormalIndex);
    out->Position = position != nullptr
                        ? position
                        : reinterpret_cast<const float*>(record + ModelCpuVertexPositionOffset(list));
    // Clearing first leaves zeros in the slots that a rigid or four-bone vertex does not fill.
    std::memset(out->Indices, 0, sizeof out->Indices);
    std::memset(out->Weights, 0, sizeof out->Weights);
    if (skinning == 0) return;
    if (list->SkinningKind == ModelSkinningRigid) {
        // A rigid list of a multi-copy base: each copy follows its own matrix.
        out->Indices[0] = static_cast<std::uint8_t>(copy);
        out->Weights[0] = 1.0f;
        return;
    }
    // Each copy has its own run of BoneCount matrices: with 20 bones, bone 5 of copy 2 becomes 2 *
    // 20 + 5 = 45. The sums are kept in 8 bits, so the highest index over all copies must stay
    // below 256.
    const auto offset = static_cast<std::uint8_t>(copy * list->BoneCount);
    if (list->SkinningKind == ModelSkinningFourBones) {
        const auto* source = reinterpret_cast<const MODEL_CPUVERTEX1*>(record);
        for (int k = 0; k < 4; ++k)
            out->Indices[k] = static_cast<std::uint8_t>(source->BoneIndices[k] + offset);
        std::memcpy(out->Weights, source->Weights, 4 * sizeof(float));
    } else {
        // Every kind other than rigid and four-bone is read as an eight-bone record here, so a
        // list of the CPU kind has to come with skinning 0 and leave earlier.
        const auto* source = reinterpret_cast<const MODEL_CPUVERTEX2*>(record);
        for (int k = 0; k < 4; ++k) {
            out->Indices[k] = static_cast<std::uint8_t>(source->BoneIndices[k] + offset);
            out->Indices[4 + k] = static_cast<std::uint8_t>(source->BoneIndices2[k] + offset);
        }
        std::memcpy(out->Weights, source->Weights, 8 * sizeof(float));
    }
}

// Expects the start of the record's index data, not of the list's part, and a list already placed
// by PackModelVertexBuffers. All copies of the triangles come first, then all copies of the
// outlines.
void WriteModelListIndices(const MODELBASE_RECORD* base, const MODELBASE_TRIANGLELIST* list,
                           std::uint16_t* indexData) {
    const int copies = ModelListCopies(base, list);
    const struct {
        const std::uint16_t* Source;
        int Count;
        int Start;
    } groups[2] = {{list->Indices, list->IndexCount, list->StartIndex},
                   {list->OutlineIndices, list->OutlineIndexCount, list->OutlineStartIndex}};
    for (const auto& group : groups) {
        if (group.Source == nullptr) continue;
        std::uint16_t* out = indexData + group.Start;
        for (int copy = 0; copy < copies; ++copy) {
            // Indices count from the list's own first vertex, not the record's. With 100 vertices,
            // index 7 of copy 2 is written as 207, and StartVertex has to be added when drawing.
            const auto shift = static_cast<std::uint16_t>(copy * list->VertexCount);
            for (int j = 0; j < group.Count; ++j)
                *out++ = static_cast<std::uint16_t>(group.Source[j] + shift);
        }
    }
}

// ---- Dispatchers ----

int CreateModelBaseVertexBuffers(RESHANDLE base, int, int async) {
    VA_DISPATCH(Model_D3D9_CreateBaseVertexBuffers(base, async),
                Model_D3D11_CreateBaseVertexBuffers(base, async))
}

int CreateModelShapeVertexBuffers(RESHANDLE handle, int async) {
    // Without a graphics API there is nothing to build, which counts as success even before the
    // model system is started.
    if (GraphicsApiKind == 0) return 0;
    if (!ModelSystem.Started) return -1;
    MODEL_RECORD* model = LookupModel(handle, async ? 0 : 1);
    if (model == nullptr || model->Base == nullptr) return -1;
    VA_DISPATCH(Model_D3D9_CreateShapeVertexBuffers(model, async),
                Model_D3D11_CreateShapeVertexBuffers(model, async))
}

// Rebuilds positions in three steps: reset the changed frames' meshes, add each shape's weighted
// offsets, then write the lists to the back end. The frame flags are read by the reset and cleared
// only in the second loop, so the two loops cannot swap places.
int RefreshModelShapeVertexBuffers(RESHANDLE handle) {
    if (GraphicsApiKind == 0) return 0;
    if (!ModelSystem.Started) return -1;
    MODEL_RECORD* model = LookupModel(handle);
    if (model == nullptr || model->Base == nullptr) return -1;
    if (!model->ShapesChanged) return 0;
    model->ShapesChanged = 0;
    MODELBASE_RECORD* base = model->Base;

    // The shape positions of every changed frame's shape meshes start from the frame's positions.
    for (int e = 0; e < base->MeshCount; ++e) {
        const MODELBASE_MESH& mesh = base->Meshes[e];
        MODEL_MESH& entry = model->Meshes[e];
        if (!mesh.ShapeMesh || entry.ShapePositions == nullptr || !entry.Frame->ShapesChanged) continue;
        for (int v = 0; v < mesh.VertexCount; ++v) {
            // The offsets below are added in place, so without this reset every refresh would pile
            // them on the previous result. Only the first three floats of each entry are written.
            const float* position = ModelFramePosition(mesh.Frame, ModelMeshVertex(&mesh, v)->PositionIndex);
            std::memcpy(entry.ShapePositions + ModelShapePositionFloats * v, position, 3 * sizeof(float));
        }
    }

    for (int f = 0; f < base->FrameCount; ++f) {
        const MODELBASE_FRAME& frame = base->Frames[f];
        MODEL_FRAME& modelFrame = model->Frames[f];
        if (frame.ShapeCount <= 0 || !modelFrame.ShapesChanged) continue;
        modelFrame.ShapesChanged = 0;
        for (int s = 0; s < frame.ShapeCount; ++s) {
            const MODEL_SHAPE& shape = modelFrame.Shapes[s];
            float rate = shape.Rate;
            if (shape.RateMode == 0) {
                // In mode 0 the active animations add to the set rate: 0.2 plus a key of 0.5 at
                // blend rate 0.6 gives 0.5. Mode 1 uses the set rate alone, and any other mode
                // leaves the shape out.
                for (int slot = 0; slot < model->AnimSlotCount; ++slot) {
                    const MODEL_FRAMEANIM& animation =
                        model->FrameAnimation[static_cast<std::ptrdiff_t>(f) * model->AnimSlotCount + slot];
                    if (animation.Active && animation.FrameData != nullptr)
                        rate += animation.FrameData[s] * animation.BlendRate;
                }
            } else if (shape.RateMode != 1) {
                continue;
            }
            // Written as a negated comparison so that NaN is skipped along with tiny and negative
            // rates.
            if (!(rate >= 0.0000001f)) continue;
            const MODELBASE_SHAPE& source = frame.Shapes[s];
            for (int t = 0; t < source.TargetCount; ++t) {
                const MODELBASE_SHAPEMESH& target = source.FirstTarget[t];
                // The distance from the base's first mesh is the index of the model's matching
                // mesh entry; targets outside the array are passed over.
                const std::ptrdiff_t e = target.Mesh - base->Meshes;
                if (e < 0 || e >= base->MeshCount) continue;
                float* positions = model->Meshes[e].ShapePositions;
                const int vertexCount = base->Meshes[e].VertexCount;
                if (positions == nullptr) continue;
                const auto* vertices = static_cast<const MODELBASE_SHAPEVERTEX*>(target.VertexData);
                for (std::uint32_t k = 0; k < target.VertexCount; ++k) {
                    const MODELBASE_SHAPEVERTEX& vertex = vertices[k];
                    if (vertex.MeshVertex < 0 || vertex.MeshVertex >= vertexCount) continue;
                    float* position = positions + ModelShapePositionFloats * vertex.MeshVertex;
                    for (int c = 0; c < 3; ++c) position[c] += rate * vertex.PositionOffset[c];
                }
            }
        }
        // Runs once per changed frame, after all its shapes are summed, so that no half-blended
        // positions are written.
        ForEachShapeListOfFrame(model, f,
                                [model](const MODEL_MESH& entry, const MODELBASE_TRIANGLELIST& list,
                                        MODEL_TRIANGLELIST& listEntry) {
                                    if (entry.ShapePositions == nullptr) return;
                                    if (GraphicsApiKind == 1)
                                        Model_D3D9_WriteShapeList(model, &entry, &list, &listEntry);
                                    else
                                        Model_D3D11_WriteShapeList(model, &entry, &list, &listEntry);
                                });
    }
    return 0;
}

// The buffer only grows, and its old contents are lost when it does.
int ReserveModelWorkBuffer(int bytes) {
    if (ModelSystem.WorkBufferCapacity >= bytes) return 0;
    FreeModelBlock(ModelSystem.WorkBuffer);
    // Set to 0 before allocating, so that after a failure the next call tries again instead of
    // trusting the freed block.
    ModelSystem.WorkBufferCapacity = 0;
    // Adds 16384 spare bytes and rounds up to a multiple of 16: 1000 bytes become 17392. The sum
    // is 64-bit because a request near the int limit would overflow; such a size is treated as a
    // failed allocation.
    const std::int64_t size = (std::int64_t{bytes} + 16384 + 15) / 16 * 16;
    void* block =
        size <= 0x7FFFFFFF ? MemAlloc(static_cast<std::size_t>(size), "VaModelD3D11", __LINE__) : nullptr;
    if (block == nullptr) {
        LogPrintfUTF16(u"モデル処理用の汎用バッファの作成に失敗しました( サイズ %d byte )\n",
                       static_cast<int>(size));
        return -1;
    }
    ModelSystem.WorkBuffer = block;
    ModelSystem.WorkBufferCapacity = static_cast<int>(size);
    return 0;
}

} // namespace VaVor
