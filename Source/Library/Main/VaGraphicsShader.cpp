// Shader, vertex-buffer, index-buffer, constant-buffer and shadow-map handles.
// Shaders need a Direct3D device; the other kinds are registered and their
// operations answer -1, since nothing in the system creates them.
#include "VaGraphics.h"

#include "VaASyncLoad.h"
#include "VaMemory.h"
#include "graphics/platform/GraphicsPlatform.h"

#include <cstring>

namespace VaVor {

namespace {

// Shared by the shader and constant-buffer kinds, so the handle's kind decides which record type
// the header is cast to.
int PointAtStorage(RESHANDLE_HEADER* header) {
    // The platform data lives in the storage after the record's fixed part.
    if (ResHandleKind(header->Handle) == RESHANDLE_KIND_SHADER) {
        SHADERREC* shader = reinterpret_cast<SHADERREC*>(header);
        // One past the record is the start of the 64 extra bytes that RegisterShaderHandleKinds
        // reserves for these two kinds.
        shader->PlatformData = shader + 1;
    } else {
        CONSTBUFFERREC* buffer = reinterpret_cast<CONSTBUFFERREC*>(header);
        buffer->PlatformData = buffer + 1;
    }
    return 0;
}

// A shader that is being deleted is first taken out of the three user selections, so later drawing
// can't refer to a dead handle.
int ReleaseShaderRecord(RESHANDLE_HEADER* header) {
    SHADERREC* shader = reinterpret_cast<SHADERREC*>(header);
    const int handle = header->Handle;
    if (GraphSys.UserVertexShader == handle) GraphSys.UserVertexShader = 0;
    if (GraphSys.UserSecondShader == handle) GraphSys.UserSecondShader = 0;
    if (GraphSys.UserPixelShader == handle) GraphSys.UserPixelShader = 0;
    MemFree(shader->Code);
    shader->Code = nullptr;
    PlatformReleaseShader(shader);
    return 0;
}

int ReleaseConstBufferRecord(RESHANDLE_HEADER* header) {
    PlatformReleaseConstBuffer(reinterpret_cast<CONSTBUFFERREC*>(header));
    return 0;
}

int InitShadowMapRecord(RESHANDLE_HEADER* header) {
    SHADOWMAPREC* map = reinterpret_cast<SHADOWMAPREC*>(header);
    // Starting values for the depth parameters of each new shadow map.
    map->DepthParams[0] = 0.002f;
    map->DepthParams[1] = 0.0007f;
    return 0;
}

int ReleaseShadowMapRecord(RESHANDLE_HEADER* header) {
    SHADOWMAPREC* map = reinterpret_cast<SHADOWMAPREC*>(header);
    PlatformRefreshShadowMapParams();
    PlatformReleaseShadowMapTextures(map);
    // Tells whoever registered the variable that the map is gone.
    if (map->NoticeVariable != nullptr) *map->NoticeVariable = 1;
    return 0;
}

// Checks the kind stored in the handle before casting, so a handle of another kind gives null and
// not a misread record. With noWait at 0 a record that is still loading is finished first.
template <class Record> Record* LookupKind(int handle, int kind, int noWait) {
    if (handle < 0 || ResHandleKind(handle) != kind) return nullptr;
    RESHANDLE_HEADER* header = GetResRecord(handle);
    if (header == nullptr) return nullptr;
    if (!noWait && header->AsyncCount > 0) {
        if (FinishAsyncRequestNow(header->AsyncRequestIndex) < 0) return nullptr;
        // Looked up again because the record may have been removed while the request was being
        // finished.
        header = GetResRecord(handle);
    }
    return reinterpret_cast<Record*>(header);
}

} // namespace

int InitGpuBufferRecord(RESHANDLE_HEADER* header) {
    GPUBUFFERREC* buffer = reinterpret_cast<GPUBUFFERREC*>(header);
    // The elements sit directly behind the fixed record, and UpdateBufferRange writes its copy
    // there.
    buffer->Data = buffer + 1;
    return 0;
}

int ReleaseGpuBufferRecord(RESHANDLE_HEADER* header) {
    PlatformReleaseGpuBuffer(reinterpret_cast<GPUBUFFERREC*>(header));
    return 0;
}

int RegisterShaderHandleKinds() {
    // The first two kinds ask for 64 bytes more than their record, which PointAtStorage hands out
    // as platform data. Without them that pointer would lead past the end of the record.
    RegisterResKind(RESHANDLE_KIND_SHADER, sizeof(SHADERREC) + 64, 4096, &PointAtStorage,
                    &ReleaseShaderRecord, nullptr, u"Shader");
    RegisterResKind(RESHANDLE_KIND_SHADERCONSTANTBUFFER, sizeof(CONSTBUFFERREC) + 64, 32768, &PointAtStorage,
                    &ReleaseConstBufferRecord, nullptr, u"ShaderConstantBuffer");
    RegisterResKind(RESHANDLE_KIND_VERTEXBUFFER, sizeof(GPUBUFFERREC), 16384, &InitGpuBufferRecord,
                    &ReleaseGpuBufferRecord, nullptr, u"VertexBuffer");
    RegisterResKind(RESHANDLE_KIND_INDEXBUFFER, sizeof(GPUBUFFERREC), 16384, &InitGpuBufferRecord,
                    &ReleaseGpuBufferRecord, nullptr, u"IndexBuffer");
    RegisterResKind(RESHANDLE_KIND_SHADOWMAP, sizeof(SHADOWMAPREC), 8192, &InitShadowMapRecord,
                    &ReleaseShadowMapRecord, nullptr, u"ShadowMap");
    return 0;
}

// Creates the handle first and then the platform shader in it, all within this call, since
// asyncFlag has no effect. Returns the handle, or -1 without a usable device.
int CreateShaderFromMemory(int type, const void* code, int size, int option, int asyncFlag, int worker) {
    (void)asyncFlag;
    if (!PlatformDeviceExists() || !GraphSys.ShadersUsable || !GraphSys.Initialized) return -1;
    // On a worker the handle starts with a count of 1, which marks it as still loading. Both the
    // success and the failure path must take that count back.
    const int handle = AddResHandle(RESHANDLE_KIND_SHADER, worker ? 1 : 0, -1);
    if (handle < 0) return -1;
    if (PlatformCreateShader(handle, type, code, size, option, worker) < 0) {
        // The count is dropped before the deletion, so the handle isn't deleted while it is still
        // marked as loading.
        if (worker) DecResAsyncCount(handle);
        DeleteResHandle(handle);
        return -1;
    }
    if (worker) DecResAsyncCount(handle);
    return handle;
}

int CreateShaderFromMemoryType1(const void* code, int size) {
    return CreateShaderFromMemory(1, code, size, 0, GetUseAsyncLoad(), 0);
}

SHADERREC* LookupShader(int handle, int noWait) {
    return LookupKind<SHADERREC>(handle, RESHANDLE_KIND_SHADER, noWait);
}

SHADOWMAPREC* LookupShadowMap(int handle, int noWait) {
    return LookupKind<SHADOWMAPREC>(handle, RESHANDLE_KIND_SHADOWMAP, noWait);
}

// Zero or a negative handle clears the selection. A failed check returns before the assignment, so
// the earlier selection stays.
int SelectUserPixelShader(int shader) {
    if (shader > 0) {
        SHADERREC* record = LookupShader(shader, 0);
        // Type 1 is accepted here and type 0 in SelectUserVertexShader, so a shader can't be put
        // in the wrong stage.
        if (record == nullptr || record->Type != 1) return -1;
    }
    GraphSys.UserPixelShader = shader > 0 ? shader : 0;
    return 0;
}

int SelectUserVertexShader(int shader) {
    if (shader > 0) {
        SHADERREC* record = LookupShader(shader, 0);
        if (record == nullptr || record->Type != 0) return -1;
    }
    GraphSys.UserVertexShader = shader > 0 ? shader : 0;
    return 0;
}

int BindShaderTexture(int slot, int handle) {
    if (slot < 0 || slot > 15) return -1;
    // An empty slot is stored as 0, although callers pass -1 to clear it.
    if (handle == -1) {
        GraphSys.ShaderTextures[slot] = 0;
        return 0;
    }
    // Either a graph or a shadow map is accepted. Both lookups wait for a load that is still
    // running.
    if (LookupGraph(handle, 0) == nullptr && LookupShadowMap(handle, 0) == nullptr) return -1;
    GraphSys.ShaderTextures[slot] = handle;
    return 0;
}

// A plain target in slot 0 goes to SelectDrawTarget, which also works without hardware. Other
// slots, and slot 0 with a surface or mip level, need the device.
int SetShaderRenderTarget(int slot, int target, int surface, int mip) {
    // At least one slot is assumed, so slot 0 passes the range check even when no slot count has
    // been set.
    const int slots = GraphSys.RenderTargetSlots > 0 ? GraphSys.RenderTargetSlots : 1;
    if (slot < 0 || slot >= slots) return -1;
    if (slot == 0 && surface == 0 && mip == 0) return SelectDrawTarget(target);
    if (!GraphSys.HardwareReady) return -1;
    GraphSys.Targets[slot] = DRAWTARGETSLOT{target, surface, mip};
    if (slot == 0) {
        MeasureGraph(target, &GraphSys.TargetWidth, &GraphSys.TargetHeight);
        // Drawing to a smaller mip level needs that level's size, so the measured size is replaced
        // by it.
        if (mip > 0)
            ComputeMipLevelSize(GraphSys.TargetWidth, GraphSys.TargetHeight, mip, &GraphSys.TargetWidth,
                                &GraphSys.TargetHeight);
    }
    PlatformTargetHasAlpha();
    if (PlatformSetExtraRenderTarget(slot, target, surface, mip) < 0) return -1;
    // The view depends on the target size, so it is reset once the new target has been bound.
    if (slot == 0) ResetViewForTarget();
    return 0;
}

namespace {

// Updates the copy in the record first and then the device buffer with the same range. Returns -1
// for a wrong handle, a null source or a range outside the buffer.
int UpdateBufferRange(int kind, int first, const void* data, int count, int handle) {
    GPUBUFFERREC* buffer = LookupKind<GPUBUFFERREC>(handle, kind, 0);
    // The sum is formed in 64 bits, because a large first element plus the count could overflow an
    // int and slip past the check.
    if (buffer == nullptr || first < 0 || count < 0 ||
        static_cast<long long>(first) + count > buffer->ElementCount || data == nullptr)
        return -1;
    // The offset is in bytes: first = 10 with 32-byte elements starts at byte 320.
    std::memcpy(static_cast<unsigned char*>(buffer->Data) +
                    static_cast<std::size_t>(first) * buffer->ElementSize,
                data, static_cast<std::size_t>(count) * buffer->ElementSize);
    const int result = kind == RESHANDLE_KIND_VERTEXBUFFER
                           ? PlatformUpdateVertexBuffer(buffer, first, data, count)
                           : PlatformUpdateIndexBuffer(buffer, first, data, count);
    return result < 0 ? -1 : 0;
}

} // namespace

int UpdateVertexBufferRange(int first, const void* data, int count, int handle) {
    return UpdateBufferRange(RESHANDLE_KIND_VERTEXBUFFER, first, data, count, handle);
}

int UpdateIndexBufferRange(int first, const void* data, int count, int handle) {
    return UpdateBufferRange(RESHANDLE_KIND_INDEXBUFFER, first, data, count, handle);
}

} // namespace VaVor
