// The shader constant buffers of the Direct3D 11 back end: the records with
// their CPU copies (a list under its own lock, since the image filters make and
// release buffers on loading threads), the seven standard buffers, and the
// setters that write lights, material, fog, matrices, the alpha test and the
// factor colour into their 16-byte registers. A written buffer is marked dirty
// and uploaded whole before the next draw.
#include "Windows/VaGraphicsD3D11State.h"

#include "VaBase.h"
#include "VaLog.h"
#include "VaMemory.h"
#include "Windows/VaThreadWin.h"
#include "graphics/platform/GraphicsBackEndBodies.h"

#include <cmath>
#include <cstring>

namespace VaVor {

using namespace Win32;

namespace {

// Sizes in bytes, indexed by D3D11StandardConstBuffer, so the order must follow that enum. Each is
// a multiple of 16: 768 bytes make 48 registers, and 256 bytes make 16. The common setters below
// write up to register 47, so their buffer cannot shrink below 768.
constexpr int StandardSizes[D3D11StandardConstBufferCount] = {768, 256, 288, 2592, 80, 96, 1280};

// The lock of the constant-buffer list, made on first use.
TRACKED_LOCK& ListLock() {
    // The initialiser of a function-local static runs once even when several threads arrive
    // together, so InitTrackedLock cannot run twice on the same lock.
    static TRACKED_LOCK* lock = [] {
        static TRACKED_LOCK made;
        InitTrackedLock(&made);
        return &made;
    }();
    return *lock;
}

// The register setters need the device and the standard buffers it was started with.
bool Ready() {
    // One buffer speaks for the whole set, because the standard buffers are created all or none.
    return D3D11HasDevice() && D3D11Cache.Standard[D3D11_CB_COMMON] != nullptr;
}

// Does no null check of its own, so a caller must have passed Ready() first.
float* Reg(D3D11StandardConstBuffer buffer, int reg) {
    return Graphics_D3D11_ConstRegister(buffer, reg);
}

void Store4(float* reg, float x, float y, float z, float w) {
    reg[0] = x;
    reg[1] = y;
    reg[2] = z;
    reg[3] = w;
}

// Copies the bits instead of converting, for values the shader reads as integers: 1 is stored as
// the integer 1, not as 1.0f.
void StoreInt(float* at, std::int32_t value) {
    std::memcpy(at, &value, sizeof value);
}

// Column k of a row-major matrix into a register.
void StoreColumn(float* reg, const MAT4F& m, int k) {
    // With row vectors, one register then yields one output component as a dot product, and the
    // translation from row 3 lands in w.
    Store4(reg, m.m[0][k], m.m[1][k], m.m[2][k], m.m[3][k]);
}

// Called before a cached value or register changes, so that what is already batched is drawn with
// the old state.
void FlushBatch() {
    Graphics_D3D11_StateCache_FlushBatch();
}

// A light block holds type (0), position and squared range (1), direction and falloff (2), diffuse
// and outer cosine (3), specular and inverse cone spread (4), ambient (5) and attenuation (6). Six
// blocks fill registers 0 to 41, and the material starts at 42.
constexpr int LightRegisters = 7;

// The register block of each light slot, from the slots' switches and types.
void CurrentLightBlocks(int blocks[6]) {
    int kinds[6];
    for (int i = 0; i < 6; ++i)
        kinds[i] = Graphics_D3D11_LightKind(D3D11Cache.LightEnabled[i], D3D11Cache.Lights[i].Type);
    Graphics_D3D11_LightBlocks(kinds, blocks);
}

int LightBase(int index) {
    // Recomputed on each call, since switching or retyping one light can shift the others. A light
    // in block 2 starts at register 14.
    int blocks[6];
    CurrentLightBlocks(blocks);
    return blocks[index] * LightRegisters;
}

// After a switch or a type changed: the registers of each slot move from its block before to its
// block now, unchanged.
void MoveLightBlocks(const int before[6]) {
    // The caller must take the old layout before it changes the cache. With all lights off, slot i
    // sits in block i; if slot 3 then becomes kind 3, it moves to block 0, slots 0 to 2 move to
    // blocks 1 to 3, and slots 4 and 5 stay.
    int now[6];
    CurrentLightBlocks(now);
    if (std::memcmp(before, now, sizeof now) == 0) return;
    constexpr std::size_t BlockFloats = LightRegisters * 4;
    float* first = Reg(D3D11_CB_COMMON, 0);
    // All six blocks are copied aside first, because sources and targets overlap and a move in
    // place would overwrite blocks not yet moved.
    float kept[6 * BlockFloats];
    std::memcpy(kept, first, sizeof kept);
    for (int i = 0; i < 6; ++i)
        std::memcpy(first + now[i] * BlockFloats, kept + before[i] * BlockFloats,
                    BlockFloats * sizeof(float));
    Graphics_D3D11_ConstBuf_MarkDirty(D3D11_CB_COMMON);
}

// Registers 1.xyz and 2.xyz of a light block: position and direction in view space.
void StoreLightPlacement(int index, int base, const MAT4F& view) {
    const D3D11LIGHTPARAMS& l = D3D11Cache.Lights[index];
    float* position = Reg(D3D11_CB_COMMON, base + 1);
    float* direction = Reg(D3D11_CB_COMMON, base + 2);
    const float* p = l.Position;
    const float* d = l.Direction;
    for (int k = 0; k < 3; ++k) {
        // The position takes the view translation in row 3 and the direction does not. Only x, y
        // and z are written, since w holds the squared range and the falloff. Marking the buffer
        // dirty is left to the caller.
        position[k] = p[0] * view.m[0][k] + p[1] * view.m[1][k] + p[2] * view.m[2][k] + view.m[3][k];
        direction[k] = d[0] * view.m[0][k] + d[1] * view.m[1][k] + d[2] * view.m[2][k];
    }
}

// The whole block of a light; register 5 first holds the light's plain ambient colour.
void StoreLightBlock(int index, const MAT4F& view) {
    const D3D11LIGHTPARAMS& l = D3D11Cache.Lights[index];
    // The base comes from the current layout, so the cache must already hold the new light and
    // MoveLightBlocks must have run.
    const int base = LightBase(index);
    float sine = 0.0f, innerCos = 0.0f, outerCos = 0.0f;
    // Theta and Phi are full cone angles, so each is halved before its cosine is taken. The sines
    // are not used.
    SinCosF(l.Theta * 0.5f, &sine, &innerCos);
    SinCosF(l.Phi * 0.5f, &sine, &outerCos);
    const float spread = innerCos - outerCos;
    float* typeReg = Reg(D3D11_CB_COMMON, base);
    StoreInt(typeReg, l.Type);
    StoreLightPlacement(index, base, view);
    Reg(D3D11_CB_COMMON, base + 1)[3] = l.Range * l.Range;
    Reg(D3D11_CB_COMMON, base + 2)[3] = l.Falloff;
    Store4(Reg(D3D11_CB_COMMON, base + 3), l.Diffuse[0], l.Diffuse[1], l.Diffuse[2], outerCos);
    // The inverse spread saves a division when blending between the cones. Half angles of 30 and
    // 45 degrees give 0.866 - 0.707 = 0.159, stored as about 6.29. Equal cones would divide by
    // zero, so a large factor stands for a hard edge.
    Store4(Reg(D3D11_CB_COMMON, base + 4), l.Specular[0], l.Specular[1], l.Specular[2],
           std::fabs(spread) < 1e-7f ? 100000.0f : 1.0f / spread);
    Store4(Reg(D3D11_CB_COMMON, base + 5), l.Ambient[0], l.Ambient[1], l.Ambient[2], l.Ambient[3]);
    float* attenuation = Reg(D3D11_CB_COMMON, base + 6);
    attenuation[0] = l.Attenuation0;
    attenuation[1] = l.Attenuation1;
    attenuation[2] = l.Attenuation2;
}

// A switch register of D3D11_CB_VS_BASE 15 (x diffuse from the vertex, y specular from the
// vertex, z specular on): compare, flush, store, write, mark.
int SetSwitch(std::int32_t& cached, int flag, int component) {
    if (!Ready()) return -1;
    // Any nonzero flag becomes 1, so that 5 after 1 counts as no change.
    flag = flag != 0 ? 1 : 0;
    // A forced reapply gets past the comparison and rewrites the register even when the cached
    // value is equal.
    if (!D3D11ReapplyForced() && cached == flag) return 0;
    FlushBatch();
    cached = flag;
    Reg(D3D11_CB_VS_BASE, 15)[component] = flag ? 1.0f : 0.0f;
    Graphics_D3D11_ConstBuf_MarkDirty(D3D11_CB_VS_BASE);
    D3D11Cache.StateChanged = 1;
    return 0;
}

// Writes the columns of a matrix into consecutive registers of D3D11_CB_VS_BASE.
int StoreMatrixColumns(const MAT4F* matrix, int firstReg, int columns) {
    if (!Ready() || matrix == nullptr) return -1;
    // View and world pass three columns and drop the fourth, while viewport and projection pass
    // all four. Together they fill registers 0 to 13 (viewport 0, projection 4, view 8, world 11),
    // which leaves 14 for the scalar and 15 for the switches.
    for (int k = 0; k < columns; ++k) StoreColumn(Reg(D3D11_CB_VS_BASE, firstReg + k), *matrix, k);
    Graphics_D3D11_ConstBuf_MarkDirty(D3D11_CB_VS_BASE);
    return 0;
}

} // namespace

// ---- Constant-buffer records ----

D3D11_CONSTBUF_REC* Graphics_D3D11_ConstBuf_Create(int size, int loaderThread) {
    // Direct3D 11 requires constant-buffer sizes in multiples of 16 bytes: 80 passes, 100 is
    // refused.
    if (size <= 0 || size % 16 != 0) {
        LogWriteUTF16(u"定数バッファのサイズは１６の倍数である必要があります\n");
        return nullptr;
    }
    // One zeroed allocation holds the record and, right behind it, the CPU copy, so a single
    // MemFree frees both. Zeroing also leaves Prev null and Dirty clear.
    auto* record = static_cast<D3D11_CONSTBUF_REC*>(
        VA_MEMALLOC_ZERO(sizeof(D3D11_CONSTBUF_REC) + static_cast<std::size_t>(size)));
    if (record == nullptr) {
        LogWriteUTF16(u"定数バッファ情報を格納するメモリ領域の確保に失敗しました\n");
        return nullptr;
    }
    record->Size = size;
    record->Data = reinterpret_cast<std::uint8_t*>(record + 1);
    // The buffer is made outside the list lock: a loading thread that waits here for the main
    // thread must not hold a lock the main thread may be waiting for.
    const D3D11_BUFFER_DESC desc{
        static_cast<UINT>(size), D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0};
    const HRESULT made = D3D11Dev_CreateBuffer_MainThread(&desc, nullptr, &record->Buffer, loaderThread);
    if (!D3D11Made(made, record->Buffer)) {
        LogWriteUTF16(u"定数バッファ用の ID3D11Buffer の作成に失敗しました\n");
        // The record is not in the list yet, so freeing it is enough and nothing has to be
        // unlinked.
        MemFree(record);
        return nullptr;
    }
    VA_ENTER_LOCK(&ListLock());
    // New records go in at the head, so Prev keeps the null it got from the zeroed allocation.
    record->Next = D3D11Cache.ConstBufHead;
    if (D3D11Cache.ConstBufHead != nullptr) D3D11Cache.ConstBufHead->Prev = record;
    D3D11Cache.ConstBufHead = record;
    ++D3D11Cache.ConstBufCount;
    LeaveTrackedLock(&ListLock());
    return record;
}

int Graphics_D3D11_ConstBuf_Release(D3D11_CONSTBUF_REC* record) {
    // Null is accepted, so ReleaseStandard can run over a table that was only partly filled.
    if (record == nullptr) return 0;
    VA_ENTER_LOCK(&ListLock());
    // The cached bindings must forget this buffer. A later buffer could get the same address and
    // would then look as if it were already bound.
    for (ID3D11Buffer*& slot : D3D11Cache.VSConstBuffers)
        if (slot == record->Buffer) slot = nullptr;
    for (ID3D11Buffer*& slot : D3D11Cache.PSConstBuffers)
        if (slot == record->Buffer) slot = nullptr;
    D3D11Release(record->Buffer);
    if (record->Prev != nullptr) record->Prev->Next = record->Next;
    if (record->Next != nullptr) record->Next->Prev = record->Prev;
    // Removing the head moves the list start to the next record, or to null if this was the last
    // one.
    if (D3D11Cache.ConstBufHead == record) D3D11Cache.ConstBufHead = record->Next;
    --D3D11Cache.ConstBufCount;
    LeaveTrackedLock(&ListLock());
    // Freed only after unlinking, when nobody walking the list can reach it any more, so the lock
    // is not needed here.
    MemFree(record);
    return 0;
}

int Graphics_D3D11_ConstBuf_Flush(D3D11_CONSTBUF_REC* record) {
    if (record == nullptr || !record->Dirty) return 0;
    // The null box means the whole buffer, as Direct3D 11 expects when UpdateSubresource writes a
    // constant buffer. The row and depth pitches have no meaning for a buffer.
    D3D11Ctx_UpdateSubresource_MainThread(record->Buffer, 0, nullptr, record->Data, 0, 0, 0);
    record->Dirty = 0;
    return 0;
}

int Graphics_D3D11_ConstBuf_CreateStandard() {
    LogWriteUTF16(u"各種シェーダー用定数バッファの作成.... ");
    for (int i = 0; i < D3D11StandardConstBufferCount; ++i) {
        D3D11Cache.Standard[i] = Graphics_D3D11_ConstBuf_Create(StandardSizes[i], 0);
        if (D3D11Cache.Standard[i] == nullptr) {
            LogWriteUTF16(u"失敗\n");
            // If buffer 3 fails, buffers 0 to 2 are released again, so start-up ends with the full
            // set or none.
            Graphics_D3D11_ConstBuf_ReleaseStandard();
            return -1;
        }
    }
    LogWriteUTF16(u"成功\n");
    return 0;
}

int Graphics_D3D11_ConstBuf_ReleaseStandard() {
    for (D3D11_CONSTBUF_REC*& record : D3D11Cache.Standard) {
        Graphics_D3D11_ConstBuf_Release(record);
        // The loop variable is a reference, so this clears the table entry itself. Ready() then
        // fails and the setters answer -1 instead of writing to freed memory.
        record = nullptr;
    }
    return 0;
}

float* Graphics_D3D11_ConstRegister(D3D11StandardConstBuffer buffer, int reg) {
    // A register is four floats, so register 14 begins at float 56, byte 224. Neither the buffer
    // nor the register number is checked. The pointer goes into the CPU copy, so a write through
    // it reaches the device only after the buffer is marked dirty.
    return reinterpret_cast<float*>(D3D11Cache.Standard[buffer]->Data) + reg * 4;
}

void Graphics_D3D11_ConstBuf_MarkDirty(D3D11StandardConstBuffer buffer) {
    if (D3D11Cache.Standard[buffer] != nullptr) D3D11Cache.Standard[buffer]->Dirty = 1;
}

int Graphics_D3D11_ConstBuf_WriteStandard(int number, int first, const float* values, int count) {
    // The buffer number counts from 1, unlike the enum, while first and count are in floats, not
    // registers.
    if (number < 1 || number > D3D11StandardConstBufferCount || values == nullptr) return -1;
    D3D11_CONSTBUF_REC* record = D3D11Cache.Standard[number - 1];
    const int floats = record != nullptr ? record->Size / 4 : 0;
    // Subtracting instead of adding first and count avoids integer overflow. An 80-byte buffer has
    // 20 floats: first 16 with count 4 just fits, first 17 is refused.
    if (first < 0 || count < 0 || first > floats - count) return -1;
    std::memcpy(reinterpret_cast<float*>(record->Data) + first, values, static_cast<std::size_t>(count) * 4);
    record->Dirty = 1;
    return 0;
}

// ---- Lights ----

int Graphics_D3D11_LightKind(int on, int type) {
    // Kind 0 covers a light that is off or has a type below 1, and types above 3 count as 3.
    // LightBlocks relies on this 0 to 3 range to give every slot a block.
    return on && type >= 1 ? (type > 3 ? 3 : type) : 0;
}

void Graphics_D3D11_LightBlocks(const int kinds[6], int blocks[6]) {
    // Blocks are dealt out from kind 3 down to kind 0, in slot order within a kind, so unused
    // slots come last. Kinds {1, 0, 3, 1, 0, 2} give blocks {2, 4, 0, 3, 5, 1}.
    int next = 0;
    for (int kind = 3; kind >= 0; --kind)
        for (int i = 0; i < 6; ++i)
            if (kinds[i] == kind) blocks[i] = next++;
}

int Graphics_D3D11_StateCache_SetLight(int index, const void* params) {
    NoteBackEndBody(BackEndBody::Graphics_D3D11_StateCache_SetLight);
    if (!Ready() || index < 0 || index > 5 || params == nullptr) return -1;
    D3D11LIGHTPARAMS light;
    // Copied into a local first, so the comparison and the cache update work on a complete typed
    // record.
    std::memcpy(&light, params, sizeof light);
    if (!D3D11ReapplyForced() && std::memcmp(&D3D11Cache.Lights[index], &light, sizeof light) == 0) return 0;
    FlushBatch();
    int before[6];
    // Order matters here: note the old layout, store the light, whose type may change the layout,
    // move the blocks, and only then write this light into its new block.
    CurrentLightBlocks(before);
    D3D11Cache.Lights[index] = light;
    MoveLightBlocks(before);
    StoreLightBlock(index, GraphTransforms.ViewF);
    // Besides applying the material to the ambient colours, this marks the common buffer dirty,
    // which StoreLightBlock does not do.
    return Graphics_D3D11_StateCache_RefreshLightAmbient();
}

int Graphics_D3D11_StateCache_SetLightEnable(int index, int flag) {
    NoteBackEndBody(BackEndBody::Graphics_D3D11_StateCache_SetLightEnable);
    if (!Ready() || index < 0 || index > 5) return -1;
    flag = flag != 0 ? 1 : 0;
    if (!D3D11ReapplyForced() && D3D11Cache.LightEnabled[index] == flag) return 0;
    FlushBatch();
    int before[6];
    CurrentLightBlocks(before);
    D3D11Cache.LightEnabled[index] = flag;
    MoveLightBlocks(before);
    // HighestLight bounds the loop in RefreshLightAmbient. With lights 0, 2 and 5 on, switching 5
    // off searches down and stops at 2. It is 0 both when only light 0 is on and when none is, so
    // the loop still tests each switch.
    if (flag && index > D3D11Cache.HighestLight) {
        D3D11Cache.HighestLight = index;
    } else if (!flag && index == D3D11Cache.HighestLight) {
        D3D11Cache.HighestLight = 0;
        for (int lower = index - 1; lower >= 0; --lower)
            if (D3D11Cache.LightEnabled[lower]) {
                D3D11Cache.HighestLight = lower;
                break;
            }
    }
    Graphics_D3D11_StateCache_RefreshLightAmbient();
    D3D11Cache.StateChanged = 1;
    return 0;
}

int Graphics_D3D11_StateCache_RefreshLightAmbient() {
    if (!Ready()) return -1;
    const float* materialAmbient = D3D11Cache.Material.Ambient;
    int blocks[6];
    CurrentLightBlocks(blocks);
    for (int i = 0; i <= D3D11Cache.HighestLight && i < 6; ++i) {
        if (!D3D11Cache.LightEnabled[i]) continue;
        float* reg = Reg(D3D11_CB_COMMON, blocks[i] * LightRegisters + 5);
        // Starts from the cached light colour, not from the register, so repeated refreshes do not
        // multiply the material in twice.
        for (int k = 0; k < 4; ++k) reg[k] = D3D11Cache.Lights[i].Ambient[k] * materialAmbient[k];
    }
    float* ambient = Reg(D3D11_CB_COMMON, 44);
    // The part of the ambient term that belongs to no light: global 0.2, material 0.5 and emissive
    // 0.1 give 0.2 * 0.5 + 0.1 = 0.2.
    for (int k = 0; k < 4; ++k)
        ambient[k] = D3D11Cache.GlobalAmbient[k] * materialAmbient[k] + D3D11Cache.Material.Emissive[k];
    Graphics_D3D11_ConstBuf_MarkDirty(D3D11_CB_COMMON);
    return 0;
}

int Graphics_D3D11_StateCache_SetLighting(int flag) {
    NoteBackEndBody(BackEndBody::Graphics_D3D11_StateCache_SetLighting);
    if (!Ready()) return -1;
    flag = flag != 0 ? 1 : 0;
    if (!D3D11ReapplyForced() && D3D11Cache.Lighting == flag) return 0;
    FlushBatch();
    D3D11Cache.Lighting = flag;
    // Lighting has no register here. Only the cached switch and the change mark record it.
    D3D11Cache.StateChanged = 1;
    return 0;
}

int Graphics_D3D11_StateCache_SetGlobalAmbient(const float* colour) {
    if (!Ready() || colour == nullptr) return -1;
    if (!D3D11ReapplyForced() &&
        std::memcmp(D3D11Cache.GlobalAmbient, colour, sizeof D3D11Cache.GlobalAmbient) == 0)
        return 0;
    FlushBatch();
    std::memcpy(D3D11Cache.GlobalAmbient, colour, sizeof D3D11Cache.GlobalAmbient);
    // The global colour has no register of its own. It reaches the shader only inside the product
    // in register 44.
    return Graphics_D3D11_StateCache_RefreshLightAmbient();
}

int Graphics_D3D11_StateCache_SetMaterial(const D3D11MATERIAL* material) {
    if (!Ready() || material == nullptr) return -1;
    // These values come from GraphTransforms, not from the argument, so they are compared as well:
    // they can change while the material stays the same.
    const float* extra = GraphTransforms.MaterialExtra;
    if (!D3D11ReapplyForced() &&
        std::memcmp(D3D11Cache.MaterialExtra, extra, sizeof D3D11Cache.MaterialExtra) == 0 &&
        std::memcmp(&D3D11Cache.Material, material, sizeof D3D11Cache.Material) == 0)
        return 0;
    FlushBatch();
    std::memcpy(D3D11Cache.MaterialExtra, extra, sizeof D3D11Cache.MaterialExtra);
    D3D11Cache.Material = *material;
    const D3D11MATERIAL& m = D3D11Cache.Material;
    Store4(Reg(D3D11_CB_COMMON, 42), m.Diffuse[0], m.Diffuse[1], m.Diffuse[2], m.Diffuse[3]);
    Store4(Reg(D3D11_CB_COMMON, 43), m.Specular[0], m.Specular[1], m.Specular[2], m.Specular[3]);
    // The power is raised to at least 1e-11, so zero or a negative exponent does not reach the
    // shader.
    Store4(Reg(D3D11_CB_COMMON, 45), m.Power < 1e-11f ? 1e-11f : m.Power, D3D11Cache.MaterialExtra[0],
           D3D11Cache.MaterialExtra[1], D3D11Cache.MaterialExtra[2]);
    // The material's ambient and emissive colours feed registers computed there, and the call also
    // marks the buffer dirty for the registers written above.
    Graphics_D3D11_StateCache_RefreshLightAmbient();
    D3D11Cache.StateChanged = 1;
    return 0;
}

int Graphics_D3D11_StateCache_SetSpecularEnable(int flag) {
    return SetSwitch(D3D11Cache.SpecularEnable, flag, 2);
}

int Graphics_D3D11_StateCache_SetDiffuseFromVertex(int flag) {
    return SetSwitch(D3D11Cache.DiffuseFromVertex, flag, 0);
}

int Graphics_D3D11_StateCache_SetSpecularFromVertex(int flag) {
    return SetSwitch(D3D11Cache.SpecularFromVertex, flag, 1);
}

// ---- Fog ----

int Graphics_D3D11_StateCache_SetFogEnable(int flag) {
    if (!Ready()) return -1;
    flag = flag != 0 ? 1 : 0;
    if (!D3D11ReapplyForced() && D3D11Cache.FogEnable == flag) return 0;
    FlushBatch();
    D3D11Cache.FogEnable = flag;
    D3D11Cache.StateChanged = 1;
    return 0;
}

int Graphics_D3D11_StateCache_SetFogColour(unsigned int colour) {
    NoteBackEndBody(BackEndBody::Graphics_D3D11_StateCache_SetFogColour);
    if (!Ready()) return -1;
    if (!D3D11ReapplyForced() && D3D11Cache.FogColour == colour) return 0;
    FlushBatch();
    D3D11Cache.FogColour = colour;
    // The colour is read as 0xRRGGBB: 0xFF8000 becomes 1.0, 0.502, 0.0. The top byte takes part in
    // the comparison above but not in the register, whose w is fixed at 1.
    Store4(Reg(D3D11_CB_COMMON, 47), static_cast<float>((colour >> 16) & 0xFF) / 255.0f,
           static_cast<float>((colour >> 8) & 0xFF) / 255.0f, static_cast<float>(colour & 0xFF) / 255.0f,
           1.0f);
    Graphics_D3D11_ConstBuf_MarkDirty(D3D11_CB_COMMON);
    D3D11Cache.StateChanged = 1;
    return 0;
}

int Graphics_D3D11_StateCache_SetFogRange(float start, float end) {
    NoteBackEndBody(BackEndBody::Graphics_D3D11_StateCache_SetFogRange);
    if (!Ready()) return -1;
    FlushBatch();
    bool changed = false;
    // The comma keeps both assignments under the one condition, so either end of the range can
    // change alone and still lead to a single upload.
    if (D3D11ReapplyForced() || D3D11Cache.FogStart != start) D3D11Cache.FogStart = start, changed = true;
    if (D3D11ReapplyForced() || D3D11Cache.FogEnd != end) D3D11Cache.FogEnd = end, changed = true;
    if (!changed) return 0;
    Graphics_D3D11_StateCache_UploadFog();
    D3D11Cache.StateChanged = 1;
    return 0;
}

int Graphics_D3D11_StateCache_UploadFog() {
    if (!Ready()) return -1;
    // x + y * d is (end - d) / (end - start). A range of zero would make both infinite: it stands
    // for a sharp edge at the end instead.
    float range = D3D11Cache.FogEnd - D3D11Cache.FogStart;
    if (range == 0.0f) range = 1e-6f;
    // Start 100 and end 300 give x = 1.5 and y = -0.005, so the factor is 1 at distance 100, 0.5
    // at 200 and 0 at 300. The density and the base e share the register, so they are rewritten
    // with the range.
    Store4(Reg(D3D11_CB_COMMON, 46), D3D11Cache.FogEnd / range, -1.0f / range, D3D11Cache.FogDensity,
           2.7182817f);
    Graphics_D3D11_ConstBuf_MarkDirty(D3D11_CB_COMMON);
    return 0;
}

// ---- Matrices ----

int Graphics_D3D11_StateCache_SetViewMatrix(const MAT4F* matrix) {
    NoteBackEndBody(BackEndBody::Graphics_D3D11_StateCache_SetViewMatrix);
    // This call also rejects a null matrix or a missing device, before the matrix is used for the
    // lights.
    if (StoreMatrixColumns(matrix, 8, 3) != 0) return -1;
    int blocks[6];
    CurrentLightBlocks(blocks);
    // Light positions and directions are stored in view space, so a new view makes them stale.
    // Slots that are off are updated too, since switching a light on moves its block but does not
    // recompute it.
    for (int i = 0; i < 6; ++i) StoreLightPlacement(i, blocks[i] * LightRegisters, *matrix);
    Graphics_D3D11_ConstBuf_MarkDirty(D3D11_CB_COMMON);
    return 0;
}

int Graphics_D3D11_StateCache_SetWorldMatrix(const MAT4F* matrix) {
    NoteBackEndBody(BackEndBody::Graphics_D3D11_StateCache_SetWorldMatrix);
    return StoreMatrixColumns(matrix, 11, 3);
}

int Graphics_D3D11_StateCache_SetViewportMatrix(const MAT4F* matrix) {
    return StoreMatrixColumns(matrix, 0, 4);
}

int Graphics_D3D11_StateCache_SetProjectionMatrix(const MAT4F* matrix) {
    return StoreMatrixColumns(matrix, 4, 4);
}

int Graphics_D3D11_StateCache_SetVSScalar(float value) {
    if (!Ready()) return -1;
    // No separate cached copy exists: the register in the CPU copy is itself the value compared
    // against.
    float* reg = Reg(D3D11_CB_VS_BASE, 14);
    if (!D3D11ReapplyForced() && reg[0] == value) return 0;
    FlushBatch();
    Store4(reg, value, value, value, value);
    Graphics_D3D11_ConstBuf_MarkDirty(D3D11_CB_VS_BASE);
    return 0;
}

int Graphics_D3D11_StateCache_SetTextureTransform(int useFlag, const MAT4F* matrix) {
    NoteBackEndBody(BackEndBody::Graphics_D3D11_StateCache_SetTextureTransform);
    if (!Ready()) return -1;
    // Only off to off is skipped. While the transform is on, the matrix is taken again without
    // comparing it.
    if (!D3D11ReapplyForced() && D3D11Cache.TextureTransformOn == 0 && useFlag == 0) return 0;
    FlushBatch();
    D3D11Cache.TextureTransformOn = useFlag;
    if (useFlag == 1 && matrix != nullptr) {
        D3D11Cache.TextureTransform = *matrix;
    } else {
        // Any flag other than 1, or a null matrix, gives the identity, so the shader can apply the
        // transform without a switch.
        D3D11Cache.TextureTransform = MAT4F{};
        for (int i = 0; i < 4; ++i) D3D11Cache.TextureTransform.m[i][i] = 1.0f;
    }
    return Graphics_D3D11_StateCache_UploadTextureTransform();
}

int Graphics_D3D11_StateCache_UploadTextureTransform() {
    if (!Ready()) return -1;
    // Two columns are enough, as only two texture coordinates are produced.
    StoreColumn(Reg(D3D11_CB_VS_EXTRA, 12), D3D11Cache.TextureTransform, 0);
    StoreColumn(Reg(D3D11_CB_VS_EXTRA, 13), D3D11Cache.TextureTransform, 1);
    Graphics_D3D11_ConstBuf_MarkDirty(D3D11_CB_VS_EXTRA);
    return 0;
}

// ---- Pixel-shader constants ----

int Graphics_D3D11_StateCache_SetFactorColor(float red, float green, float blue, float alpha) {
    if (!Ready()) return -1;
    float* reg = Reg(D3D11_CB_PS_BASE, 0);
    if (!D3D11ReapplyForced() && reg[0] == red && reg[1] == green && reg[2] == blue && reg[3] == alpha)
        return 0;
    FlushBatch();
    Store4(reg, red, green, blue, alpha);
    Graphics_D3D11_ConstBuf_MarkDirty(D3D11_CB_PS_BASE);
    return 0;
}

int Graphics_D3D11_StateCache_SetMulAlphaColour(int flag) {
    if (!Ready()) return -1;
    FlushBatch();
    // Only x is written, because y of this register holds the alpha-test reference.
    Reg(D3D11_CB_PS_BASE, 1)[0] = flag != 0 ? 1.0f : 0.0f;
    Graphics_D3D11_ConstBuf_MarkDirty(D3D11_CB_PS_BASE);
    return 0;
}

int Graphics_D3D11_StateCache_SetAlphaTestRef(int reference) {
    if (!Ready()) return -1;
    if (!D3D11ReapplyForced() && D3D11Cache.AlphaTestRef == reference) return 0;
    FlushBatch();
    D3D11Cache.AlphaTestRef = reference;
    // Scales the 0 to 255 reference to the shader's 0 to 1 range, so 128 becomes about 0.502. The
    // cache keeps the integer, which makes the comparison above exact.
    Reg(D3D11_CB_PS_BASE, 1)[1] = static_cast<float>(reference) / 255.0f;
    Graphics_D3D11_ConstBuf_MarkDirty(D3D11_CB_PS_BASE);
    return 0;
}

int Graphics_D3D11_StateCache_SetAlphaTestMode(int compare) {
    if (!Ready()) return -1;
    if (!D3D11ReapplyForced() && D3D11Cache.AlphaTestCompare == compare) return 0;
    FlushBatch();
    D3D11Cache.AlphaTestCompare = compare;
    // Stored as integer bits, so the shader must read this component as an integer. The other
    // three components are left as they were.
    StoreInt(Reg(D3D11_CB_PS_BASE, 2), compare);
    Graphics_D3D11_ConstBuf_MarkDirty(D3D11_CB_PS_BASE);
    return 0;
}

} // namespace VaVor
