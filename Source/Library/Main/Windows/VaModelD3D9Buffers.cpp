// The Direct3D 9 model vertex buffers: the six model vertex layouts (the rigid one without bump also
// as an FVF code), the shared vertex and index buffers of a model base in the default pool, filled
// through one lock each, and the per-model shape buffers, dynamic and refilled through a lock with
// discard when a model's shapes change.
#include "VaModelBuffers.h"

#include "VaGraphics.h"
#include "Windows/VaGraphicsApiWrappers.h"
#include "Windows/VaGraphicsD3D9.h"

#include <cstring>

namespace VaVor {

using namespace Win32;

namespace {

// Writes one list vertex in the format of (bump, skinning, uv slot) at the cursor: position, blend
// indices and weights, tangent and binormal, normal, the two colours as stored, texture sets.
void WriteListVertexD3D9(std::uint8_t*& at, const MODEL_VERTEX_SOURCE& source, const MODELBASE_MESH* mesh,
                         int bump, int skinning, int uvSlot) {
    PutModelVertexField(at, source.Position, 3);
    if (skinning >= 1) {
        // Every palette matrix takes three registers.
        std::uint8_t rows[8];
        for (int k = 0; k < 8; ++k) rows[k] = static_cast<std::uint8_t>(3 * source.Indices[k]);
        PutModelVertexField(at, rows, 4 * skinning);
        PutModelVertexField(at, source.Weights, 4 * skinning);
    }
    if (bump) {
        PutModelVertexField(at, source.Normal->Tangent, 3);
        PutModelVertexField(at, source.Normal->Binormal, 3);
    }
    PutModelVertexField(at, source.Normal->Normal, 3);
    PutModelVertexField(at, source.MeshVertex->Diffuse, 4);
    PutModelVertexField(at, source.MeshVertex->Specular, 4);
    for (int set = 0; set < uvSlot; ++set) {
        // A mesh with one set has it twice.
        const float* uv = ModelMeshTexCoord(source.MeshVertex, set < mesh->TexCoordSetCount ? set : 0);
        const float uv11[4] = {uv[0], uv[1], 1.0f, 1.0f};
        PutModelVertexField(at, uv11, 4);
    }
}

// The failure path of the set-up: every record's buffers unlocked and released, nothing left.
int FailBaseBuffersD3D9(MODELBASE_RECORD* base, int async) {
    for (int format = 0; format < ModelVertexFormatCount; ++format)
        for (MODEL_VB_RECORD* record = base->VbFirst[format]; record != nullptr; record = record->Next) {
            MODEL_VB_D3D9& part = record->PlatformPart.D3D9;
            if (part.VertexBuffer != nullptr) {
                if (record->VertexData != nullptr) D3D9Buf_Unlock_MainThread(part.VertexBuffer, async);
                ComObject_Release_MainThread(part.VertexBuffer, async);
            }
            if (part.IndexBuffer != nullptr) {
                if (record->IndexData != nullptr) D3D9Buf_Unlock_MainThread(part.IndexBuffer, async);
                ComObject_Release_MainThread(part.IndexBuffer, async);
            }
            part.VertexBuffer = nullptr;
            part.IndexBuffer = nullptr;
        }
    ClearModelVbChains(base);
    return -1;
}

int CreateRecordBuffersD3D9(MODEL_VB_RECORD* record, int async) {
    MODEL_VB_D3D9& part = record->PlatformPart.D3D9;
    if (D3D9Dev_CreateVertexBuffer_MainThread(static_cast<UINT>(record->VertexCount * record->Stride),
                                              D3DUSAGE_WRITEONLY, part.Fvf, D3DPOOL_DEFAULT,
                                              &part.VertexBuffer, async) != 0 ||
        D3D9Buf_Lock_MainThread(part.VertexBuffer, 0, 0, &record->VertexData, 0, async) != 0)
        return -1;
    if (D3D9Dev_CreateIndexBuffer_MainThread(static_cast<UINT>(record->IndexCount * 2), D3DUSAGE_WRITEONLY,
                                             D3DFMT_INDEX16, D3DPOOL_DEFAULT, &part.IndexBuffer,
                                             async) != 0 ||
        D3D9Buf_Lock_MainThread(part.IndexBuffer, 0, 0, &record->IndexData, 0, async) != 0)
        return -1;
    return 0;
}

void FillListD3D9(const MODELBASE_RECORD* base, const MODELBASE_TRIANGLELIST* list) {
    MODEL_VB_RECORD* record = list->Buffer;
    const int format = list->VertexFormat;
    const int bump = ModelVertexFormatBump(format);
    const int skinning = ModelVertexFormatSkinning(format);
    const int uvSlot = ModelVertexFormatUvSlot(format);
    auto* cursor = static_cast<std::uint8_t*>(record->VertexData) +
                   static_cast<std::ptrdiff_t>(list->StartVertex) * record->Stride;
    MODEL_VERTEX_SOURCE source;
    for (int copy = 0; copy < ModelListCopies(base, list); ++copy)
        for (int i = 0; i < list->VertexCount; ++i) {
            ReadModelVertexSource(&source, base, list, skinning, i, copy, nullptr);
            WriteListVertexD3D9(cursor, source, list->Mesh, bump, skinning, uvSlot);
        }
    WriteModelListIndices(base, list, static_cast<std::uint16_t*>(record->IndexData));
}

// A list's vertices go to the GPU through the model shaders: rigid lists when the device runs vertex
// shaders, skinned ones while shaders are in use.
bool ShapeListOnGpu(const MODELBASE_TRIANGLELIST* list) {
    return list->SkinningKind == ModelSkinningRigid ? Model_D3D9_CanRunVertexShaders()
                                                    : GraphSys.ShadersUsable != 0;
}

} // namespace

bool Model_D3D9_CanRunVertexShaders() {
    const D3D9STARTUPSTATE& s = D3D9StartupState;
    return GraphSys.HardwareReady != 0 && (s.HardwareVertexProcessing != 0 || s.ShaderModelFlags[0] != 0);
}

int Model_D3D9_CreateBaseVertexBuffers(RESHANDLE handle, int async) {
    // Without vertex shaders every list is drawn from the CPU: no buffers at all.
    if (!Model_D3D9_CanRunVertexShaders()) return 0;
    MODELBASE_RECORD* base = LookupModelBase(handle);
    if (base == nullptr) return -1;
    if (base->VbBuilt) return 0;
    if (PackModelVertexBuffers(base, 1) < 0) return -1;

    for (int format = 0; format < ModelVertexFormatCount; ++format) {
        const int bump = ModelVertexFormatBump(format);
        const int skinning = ModelVertexFormatSkinning(format);
        const int uvSlot = ModelVertexFormatUvSlot(format);
        // Only the rigid format without bump has an FVF code; the others need the model shaders.
        const bool plain = skinning == 0 && bump == 0;
        for (MODEL_VB_RECORD* record = base->VbFirst[format]; record != nullptr; record = record->Next) {
            record->Stride = ModelVertexStrideD3D9(bump, skinning, uvSlot);
            record->PlatformPart.D3D9.Fvf = plain ? ModelVertexFvfD3D9(uvSlot) : 0;
            if (!plain && !GraphSys.ShadersUsable) continue;
            if (CreateRecordBuffersD3D9(record, async) < 0) return FailBaseBuffersD3D9(base, async);
        }
    }
    for (int i = 0; i < base->TriangleListCount; ++i) {
        const MODELBASE_TRIANGLELIST& list = base->TriangleLists[i];
        if (list.Buffer != nullptr && list.Buffer->PlatformPart.D3D9.VertexBuffer != nullptr &&
            list.Buffer->PlatformPart.D3D9.IndexBuffer != nullptr)
            FillListD3D9(base, &list);
    }
    // Records left without buffers go, with their lists' placements; the others are unlocked.
    for (int format = 0; format < ModelVertexFormatCount; ++format)
        for (MODEL_VB_RECORD* record = base->VbFirst[format]; record != nullptr;) {
            MODEL_VB_RECORD* next = record->Next;
            MODEL_VB_D3D9& part = record->PlatformPart.D3D9;
            if (part.VertexBuffer == nullptr || part.IndexBuffer == nullptr) {
                if (part.VertexBuffer != nullptr) ComObject_Release_MainThread(part.VertexBuffer, async);
                if (part.IndexBuffer != nullptr) ComObject_Release_MainThread(part.IndexBuffer, async);
                RemoveModelVbRecord(base, format, record);
            } else {
                D3D9Buf_Unlock_MainThread(part.VertexBuffer, async);
                D3D9Buf_Unlock_MainThread(part.IndexBuffer, async);
                record->VertexData = nullptr;
                record->IndexData = nullptr;
            }
            record = next;
        }
    base->VbBuilt = 1;
    CreateShapeBuffersOfModels(base, async);
    return 0;
}

int Model_D3D9_CreateShapeVertexBuffers(MODEL_RECORD* model, int async) {
    if (!Model_D3D9_CanRunVertexShaders() && !GraphSys.ShadersUsable) return 0;
    const MODELBASE_RECORD* base = model->Base;
    for (int f = 0; f < base->FrameCount; ++f) {
        if (base->Frames[f].ShapeCount <= 0) continue;
        ForEachShapeListOfFrame(
            model, f, [&](MODEL_MESH&, const MODELBASE_TRIANGLELIST& list, MODEL_TRIANGLELIST& entry) {
                auto* part = static_cast<MODEL_TRIANGLELIST_D3D9*>(entry.Platform);
                // A multi-copy base keeps its lists' shapes out of the GPU buffers.
                if (part == nullptr || !ShapeListOnGpu(&list) || list.Buffer == nullptr ||
                    part->ShapeVertexBuffer != nullptr || base->MultiCopy)
                    return;
                // A failed creation leaves the list drawn from the base's buffer.
                D3D9Dev_CreateVertexBuffer_MainThread(
                    static_cast<UINT>(list.Buffer->Stride * list.VertexCount),
                    D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC, list.Buffer->PlatformPart.D3D9.Fvf,
                    D3DPOOL_DEFAULT, &part->ShapeVertexBuffer, async);
                model->ShapesChanged = 1;
                model->Frames[f].ShapesChanged = 1;
            });
    }
    return 0;
}

void Model_D3D9_WriteShapeList(MODEL_RECORD* model, const MODEL_MESH* mesh,
                               const MODELBASE_TRIANGLELIST* list, MODEL_TRIANGLELIST* entry) {
    const float* positions = mesh->ShapePositions;
    auto* part = static_cast<MODEL_TRIANGLELIST_D3D9*>(entry->Platform);
    IDirect3DVertexBuffer9* buffer = part != nullptr ? part->ShapeVertexBuffer : nullptr;
    void* data = nullptr;
    if (buffer != nullptr && list->Buffer != nullptr && ShapeListOnGpu(list) &&
        D3D9Buf_Lock_MainThread(buffer, 0, 0, &data, D3DLOCK_DISCARD, 0) == 0) {
        const int format = list->VertexFormat;
        auto* cursor = static_cast<std::uint8_t*>(data);
        MODEL_VERTEX_SOURCE source;
        for (int i = 0; i < list->VertexCount; ++i) {
            ReadModelVertexSource(&source, model->Base, list, ModelVertexFormatSkinning(format), i, 0,
                                  positions + ModelShapePositionFloats * list->VertexIndices[i]);
            WriteListVertexD3D9(cursor, source, list->Mesh, ModelVertexFormatBump(format),
                                ModelVertexFormatSkinning(format), ModelVertexFormatUvSlot(format));
        }
        D3D9Buf_Unlock(buffer);
    }
    // The CPU records are kept current as well: whenever the model shaders cannot be set, the list is
    // drawn from them on the fixed-function path.
    if (entry->ShapeVertices == nullptr) return;
    const int stride = ModelCpuVertexStride(list);
    auto* out = static_cast<std::uint8_t*>(entry->ShapeVertices) + ModelCpuVertexPositionOffset(list);
    for (int i = 0; i < list->VertexCount; ++i, out += stride)
        std::memcpy(out, positions + ModelShapePositionFloats * list->VertexIndices[i], 3 * sizeof(float));
}

} // namespace VaVor
