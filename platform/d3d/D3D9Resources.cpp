// The Direct3D 9 resources of the front: textures, cube and volume textures,
// surfaces, vertex and index buffers, declarations, shaders and the swap chain,
// with Lock and Unlock checked against their pool and usage.
#include "platform/d3d/D3D9Objects.h"
#include "platform/d3d/D3DGuids.h"

namespace Win32::D3D {

namespace {

// Read-only wins over the other flags, and discard counts only on a dynamic resource. Discard on a
// static one falls through, so it gives WriteNoOverwrite when D3DLOCK_NOOVERWRITE is also set and
// plain ReadWrite otherwise, which does not give up the old contents.
AccessMode LockMode(DWORD flags, bool dynamic) {
    if (flags & D3DLOCK_READONLY) return AccessMode::Read;
    if ((flags & D3DLOCK_DISCARD) && dynamic) return AccessMode::WriteDiscard;
    if (flags & D3DLOCK_NOOVERWRITE) return AccessMode::WriteNoOverwrite;
    return AccessMode::ReadWrite;
}

// A surface handed to the caller for a level (and face) of a texture, made when first asked for.
template <class Texture>
HRESULT SurfaceOf(Texture* texture, Device9* device, std::vector<Surface9*>& surfaces, UINT index,
                  IDirect3DSurface9** surface) {
    // The entry holds no reference: it is a plain pointer that the surface itself nulls through
    // Slot when it goes. A non-null entry is therefore a live surface, and asking again for the
    // same level gives the same object with one more public reference.
    if (surfaces[index] != nullptr) {
        surfaces[index]->AddRefPublic();
    } else {
        // The texture goes in twice: as the IUnknown the surface keeps alive, and as the Resource9
        // whose storage it locks. These are different base parts of one object, so the two
        // pointers must not be swapped by a raw cast.
        surfaces[index] = new Surface9(
            device, static_cast<IUnknown*>(static_cast<IDirect3DBaseTexture9*>(texture)), texture, index);
        // Slot is the address of a vector element, so the vector must not be resized while a
        // surface made from it lives.
        surfaces[index]->Slot = &surfaces[index];
    }
    *surface = surfaces[index];
    return D3D_OK;
}

} // namespace

// Surfaces are tested first because Surface9 is not itself a Resource9 but points to one, its own
// or its texture's. Textures and buffers are found by a cast across to their Resource9 base;
// objects without storage, such as shaders and declarations, give null.
Resource9* ResourceOf9(IUnknown* object) {
    if (object == nullptr) return nullptr;
    if (auto* surface = dynamic_cast<Surface9*>(object)) return surface->Storage;
    return dynamic_cast<Resource9*>(object);
}

// Storage.Shape must be filled in before this call, since the layout is built from it. The lock
// table is sized from the subresources that layout yields, so it can only be set up afterwards;
// until then it is empty and LockPart refuses every index.
bool Resource9::MakeStorage() {
    Exec = ActiveExecutor();
    if (Exec == nullptr || !BuildStorageLayout(Storage)) return false;
    Locked.assign(Storage.Subresources.size(), 0);
    return Exec->CreateStorage(Storage, nullptr, 0);
}

// May run more than once: the owner and Storage.Exec are nulled, so a second call neither lowers
// the live count again nor destroys the storage twice. The owning device must still exist here,
// because its counter is written.
void Resource9::DropStorage() {
    if (DefaultPoolOwner != nullptr) --DefaultPoolOwner->DefaultPoolLive;
    DefaultPoolOwner = nullptr;
    if (Exec != nullptr && Storage.Exec != nullptr) Exec->DestroyStorage(Storage);
    Storage.Exec = nullptr;
}

// Maps the whole subresource through the executor and then moves the pointer to the corner of the
// rect or box. The rect or box is thus only checked and used as an origin; its size is not passed
// on. Every refusal after the null test leaves *bits null.
HRESULT Resource9::LockPart(UINT subresource, const RECT* rect, const D3DBOX* box, DWORD flags, void** bits,
                            INT* pitch, INT* slicePitch) {
    if (bits == nullptr) return D3DERR_INVALIDCALL;
    *bits = nullptr;
    // A subresource takes one lock at a time, whatever part of it was asked for, while other
    // levels or faces can be locked meanwhile.
    if (!Lockable || subresource >= Locked.size() || Locked[subresource] != 0 || Exec == nullptr)
        return D3DERR_INVALIDCALL;
    const SubresourceLayout& layout = Storage.Subresources[subresource];
    Region region = WholeRegion(layout);
    if (rect != nullptr) {
        // Negative edges are refused before the casts to UINT, where -1 would become a huge
        // number. With left not negative and right not below left, right and bottom can be cast
        // too. On a 64 by 64 level, right = 64 passes and 65 fails; an empty rect with left equal
        // to right passes.
        if (rect->left < 0 || rect->top < 0 || rect->left > rect->right || rect->top > rect->bottom ||
            static_cast<UINT>(rect->right) > layout.Width || static_cast<UINT>(rect->bottom) > layout.Height)
            return D3DERR_INVALIDCALL;
        region.Left = static_cast<UINT>(rect->left);
        region.Top = static_cast<UINT>(rect->top);
    }
    if (box != nullptr) {
        if (box->Left > box->Right || box->Top > box->Bottom || box->Front > box->Back ||
            box->Right > layout.Width || box->Bottom > layout.Height || box->Back > layout.Depth)
            return D3DERR_INVALIDCALL;
        region.Left = box->Left;
        region.Top = box->Top;
        region.Front = box->Front;
    }
    // Block-compressed formats can only be addressed by whole blocks. With a BlockSize of 4, a
    // left edge of 8 passes and 6 is refused, since no byte address exists for the middle of a
    // block. Without a format the unit is one byte.
    const UINT unit = Storage.Format != nullptr ? Storage.Format->BlockSize : 1;
    if (region.Left % unit != 0 || region.Top % unit != 0) return D3DERR_INVALIDCALL;
    const AccessMode mode = LockMode(flags, (Usage() & D3DUSAGE_DYNAMIC) != 0);
    MappedRegion mapped;
    if (!Exec->BeginAccess(Storage, subresource, mode, &mapped)) return D3DERR_INVALIDCALL;
    // Stored as 1 + mode so that 0 can mean unlocked even for the mode whose value is 0. It is set
    // only after BeginAccess succeeds, so a failed lock leaves the subresource free.
    Locked[subresource] = static_cast<std::uint8_t>(1 + static_cast<int>(mode));
    // Rows and columns are counted in blocks, slices singly. With 4 by 4 blocks of 8 bytes and a
    // RowPitch of 256, the corner (8, 4) lies 1 * 256 + 2 * 8 = 272 bytes in. The casts to size_t
    // keep the products from wrapping at 32 bits.
    const UINT unitBytes = Storage.Format != nullptr ? Storage.Format->BlockBytes : 1;
    *bits = mapped.Data + static_cast<std::size_t>(region.Front) * mapped.DepthPitch +
            static_cast<std::size_t>(region.Top / unit) * mapped.RowPitch +
            static_cast<std::size_t>(region.Left / unit) * unitBytes;
    // The pitches are those of the full mapping, not of the rect, so the caller steps from row to
    // row correctly inside a partial lock. Callers without rows or slices pass null.
    if (pitch != nullptr) *pitch = static_cast<INT>(mapped.RowPitch);
    if (slicePitch != nullptr) *slicePitch = static_cast<INT>(mapped.DepthPitch);
    return D3D_OK;
}

// Ends the access with the same mode it was begun with, recovered from the lock table. Unlocking
// what is not locked is an error and does not reach the executor.
HRESULT Resource9::UnlockPart(UINT subresource) {
    if (subresource >= Locked.size() || Locked[subresource] == 0) return D3DERR_INVALIDCALL;
    const auto mode = static_cast<AccessMode>(Locked[subresource] - 1);
    Locked[subresource] = 0;
    if (Exec != nullptr) Exec->EndAccess(Storage, subresource, mode);
    return D3D_OK;
}

// ---- Surfaces ----

Surface9::Surface9(Device9* device, Resource9* own)
    : ComObject(ObjectType::Surface9), Storage(own), Device_(Hold(device)), Own_(own) {
    // A standalone surface lends its own serial to its storage. The other constructor leaves the
    // serial alone, because that storage belongs to the texture and carries the texture's.
    Storage->Storage.Serial = Serial();
}

Surface9::Surface9(Device9* device, IUnknown* container, Resource9* containerStorage, UINT subresource)
    : ComObject(ObjectType::Surface9), Storage(containerStorage), Subresource(subresource),
      Container(container), Device_(Hold(device)), Own_(nullptr) {
    // An internal reference, given back in DropReferences, keeps the texture and so the pixels
    // alive after the program has released its own reference to the texture.
    if (FrontObject* front = FrontOf(container)) front->AddInternal();
}

// The order matters. Slot points into the texture's vector, so it is cleared before the container
// is released, which may destroy that vector. The device goes last, because deleting the owned
// storage can still lower the device's count of default-pool objects.
void Surface9::DropReferences() {
    if (Slot != nullptr) *Slot = nullptr;
    if (FrontObject* front = FrontOf(Container)) front->ReleaseInternal();
    Container = nullptr;
    // Resource9 has a protected, non-virtual destructor, so the delete must name the real type;
    // storage given to the first constructor must therefore be a SurfaceStorage made with new. For
    // a surface of a texture Own_ is null and nothing is deleted.
    delete static_cast<SurfaceStorage*>(Own_);
    Own_ = nullptr;
    Storage = nullptr;
    Drop(Device_);
}

// Answers false once DropReferences has run, as Storage is null from then on.
bool Surface9::RenderTarget() const {
    return Storage != nullptr && (Storage->Usage() & D3DUSAGE_RENDERTARGET) != 0;
}

bool Surface9::DepthStencil() const {
    return Storage != nullptr && (Storage->Usage() & D3DUSAGE_DEPTHSTENCIL) != 0;
}

HRESULT Surface9::QueryInterface(REFIID iid, void** object) {
    return AnswerQuery(this, "IDirect3DSurface9", iid, object, {});
}

HRESULT Surface9::GetDesc(D3DSURFACE_DESC* desc) {
    TraceCall call("GetDesc", this);
    // As in the other traced methods here that return an HRESULT, a failing injected result skips
    // the real work and is returned as it is, still through the trace.
    HRESULT result = InjectedResult("IDirect3DSurface9", "GetDesc", false);
    if (SUCCEEDED(result) && desc == nullptr) result = D3DERR_INVALIDCALL;
    if (SUCCEEDED(result)) {
        // The size comes from the subresource, so a surface for level 2 of a 256 by 256 texture
        // reports 64 by 64.
        const SubresourceLayout& layout = Storage->Storage.Subresources[Subresource];
        desc->Format = Storage->Format();
        desc->Type = D3DRTYPE_SURFACE;
        desc->Usage = Storage->Usage();
        // Pool() reads the value from Shape.BindFlags, which these resources use to hold the pool.
        desc->Pool = Storage->Pool();
        // Counts of 0 and 1 both become D3DMULTISAMPLE_NONE. Passing 1 through would read as
        // D3DMULTISAMPLE_NONMASKABLE, while 2 and above match the enumeration's own values.
        desc->MultiSampleType = static_cast<D3DMULTISAMPLE_TYPE>(
            Storage->Storage.Shape.SampleCount > 1 ? Storage->Storage.Shape.SampleCount : 0);
        desc->MultiSampleQuality = Storage->Storage.Shape.SampleQuality;
        desc->Width = layout.Width;
        desc->Height = layout.Height;
    }
    call.Returns(result);
    return result;
}

HRESULT Surface9::LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) {
    TraceCall call("LockRect", this);
    call.Data(rect).Hex(flags);
    HRESULT result = InjectedResult("IDirect3DSurface9", "LockRect", false);
    // The null test must come before the addresses of the fields are formed. The lock is recorded
    // in the shared Resource9, so a level locked through its surface is also locked for the
    // texture's own LockRect, and either side can unlock it.
    if (SUCCEEDED(result))
        result = locked == nullptr ? D3DERR_INVALIDCALL
                                   : Storage->LockPart(Subresource, rect, nullptr, flags, &locked->pBits,
                                                       &locked->Pitch, nullptr);
    call.Returns(result);
    return result;
}

HRESULT Surface9::UnlockRect() {
    TraceCall call("UnlockRect", this);
    HRESULT result = InjectedResult("IDirect3DSurface9", "UnlockRect", false);
    if (SUCCEEDED(result)) result = Storage->UnlockPart(Subresource);
    call.Returns(result);
    return result;
}

// ---- Textures ----

Texture9::Texture9(Device9* device, ObjectType type) : ComObject(type), Device_(Hold(device)) {
    Storage.Serial = Serial();
}

void Texture9::DropReferences() {
    // Storage goes before the device, since DropStorage may write to the device's live count. The
    // cube, volume and buffer classes keep the same order.
    DropStorage();
    Drop(Device_);
}

HRESULT Texture9::QueryInterface(REFIID iid, void** object) {
    return AnswerQuery(this, "IDirect3DTexture9", iid, object, {});
}

DWORD Texture9::GetLevelCount() {
    TraceCall("GetLevelCount", this).ReturnsCount(Storage.Shape.MipLevels);
    return Storage.Shape.MipLevels;
}

HRESULT Texture9::GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) {
    TraceCall call("GetLevelDesc", this);
    call.Int(level);
    HRESULT result = InjectedResult("IDirect3DTexture9", "GetLevelDesc", false);
    if (SUCCEEDED(result) && (desc == nullptr || level >= Storage.Shape.MipLevels))
        result = D3DERR_INVALIDCALL;
    if (SUCCEEDED(result)) {
        // A plain texture has one subresource per level, so the level is the index itself.
        const SubresourceLayout& layout = Storage.Subresources[level];
        *desc = D3DSURFACE_DESC{Format(), D3DRTYPE_SURFACE, Usage(),      Pool(), D3DMULTISAMPLE_NONE,
                                0,        layout.Width,     layout.Height};
    }
    call.Returns(result);
    return result;
}

HRESULT Texture9::GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) {
    TraceCall call("GetSurfaceLevel", this);
    call.Int(level);
    HRESULT result = InjectedResult("IDirect3DTexture9", "GetSurfaceLevel", false);
    // Cleared before the checks, so that a failed call hands back null and not whatever the
    // caller's variable held.
    if (surface != nullptr) *surface = nullptr;
    if (SUCCEEDED(result) && (surface == nullptr || level >= Storage.Shape.MipLevels))
        result = D3DERR_INVALIDCALL;
    if (SUCCEEDED(result)) {
        // Sized on the first request only. Later calls find the sizes equal and leave the vector
        // in place, which the Slot pointers of living surfaces depend on.
        if (Surfaces.size() != Storage.Subresources.size())
            Surfaces.assign(Storage.Subresources.size(), nullptr);
        result = SurfaceOf(this, Device_, Surfaces, level, surface);
    }
    // On failure surface may itself be null, so it is read only after success.
    call.Returns(result, SUCCEEDED(result) ? FrontOf(*surface) : nullptr);
    return result;
}

HRESULT Texture9::LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) {
    TraceCall call("LockRect", this);
    call.Int(level).Data(rect).Hex(flags);
    HRESULT result = InjectedResult("IDirect3DTexture9", "LockRect", false);
    // The level is not checked here because LockPart refuses any index beyond the lock table.
    if (SUCCEEDED(result))
        result = locked == nullptr
                     ? D3DERR_INVALIDCALL
                     : LockPart(level, rect, nullptr, flags, &locked->pBits, &locked->Pitch, nullptr);
    call.Returns(result);
    return result;
}

HRESULT Texture9::UnlockRect(UINT level) {
    TraceCall call("UnlockRect", this);
    call.Int(level);
    HRESULT result = InjectedResult("IDirect3DTexture9", "UnlockRect", false);
    if (SUCCEEDED(result)) result = UnlockPart(level);
    call.Returns(result);
    return result;
}

CubeTexture9::CubeTexture9(Device9* device) : ComObject(ObjectType::CubeTexture9), Device_(Hold(device)) {
    Storage.Serial = Serial();
}

void CubeTexture9::DropReferences() {
    DropStorage();
    Drop(Device_);
}

HRESULT CubeTexture9::QueryInterface(REFIID iid, void** object) {
    return AnswerQuery(this, "IDirect3DCubeTexture9", iid, object, {});
}

DWORD CubeTexture9::GetLevelCount() {
    TraceCall("GetLevelCount", this).ReturnsCount(Storage.Shape.MipLevels);
    return Storage.Shape.MipLevels;
}

// Subresources lie face by face, each with all its levels: face 2, level 3 of a cube with 5 levels
// is 2 * 5 + 3 = 13. Surfaces, locks and unlocks all use this index.
HRESULT CubeTexture9::GetCubeMapSurface(D3DCUBEMAP_FACES face, UINT level, IDirect3DSurface9** surface) {
    TraceCall call("GetCubeMapSurface", this);
    call.Int(face).Int(level);
    HRESULT result = InjectedResult("IDirect3DCubeTexture9", "GetCubeMapSurface", false);
    if (surface != nullptr) *surface = nullptr;
    if (SUCCEEDED(result) &&
        (surface == nullptr || face > D3DCUBEMAP_FACE_NEGATIVE_Z || level >= Storage.Shape.MipLevels))
        result = D3DERR_INVALIDCALL;
    if (SUCCEEDED(result)) {
        if (Surfaces.size() != Storage.Subresources.size())
            Surfaces.assign(Storage.Subresources.size(), nullptr);
        result = SurfaceOf(this, Device_, Surfaces, face * Storage.Shape.MipLevels + level, surface);
    }
    call.Returns(result, SUCCEEDED(result) ? FrontOf(*surface) : nullptr);
    return result;
}

HRESULT CubeTexture9::LockRect(D3DCUBEMAP_FACES face, UINT level, D3DLOCKED_RECT* locked, const RECT* rect,
                               DWORD flags) {
    TraceCall call("LockRect", this);
    call.Int(face).Int(level).Data(rect).Hex(flags);
    HRESULT result = InjectedResult("IDirect3DCubeTexture9", "LockRect", false);
    // Level has to be checked here and not left to LockPart. With 5 levels, face 0 and level 5
    // would give index 5, which is in range but belongs to face 1, level 0.
    if (SUCCEEDED(result))
        result = locked == nullptr || face > D3DCUBEMAP_FACE_NEGATIVE_Z || level >= Storage.Shape.MipLevels
                     ? D3DERR_INVALIDCALL
                     : LockPart(face * Storage.Shape.MipLevels + level, rect, nullptr, flags, &locked->pBits,
                                &locked->Pitch, nullptr);
    call.Returns(result);
    return result;
}

HRESULT CubeTexture9::UnlockRect(D3DCUBEMAP_FACES face, UINT level) {
    TraceCall call("UnlockRect", this);
    call.Int(face).Int(level);
    HRESULT result = InjectedResult("IDirect3DCubeTexture9", "UnlockRect", false);
    // The same check as in LockRect; without it a wrong level could end the lock of another face.
    if (SUCCEEDED(result))
        result = face > D3DCUBEMAP_FACE_NEGATIVE_Z || level >= Storage.Shape.MipLevels
                     ? D3DERR_INVALIDCALL
                     : UnlockPart(face * Storage.Shape.MipLevels + level);
    call.Returns(result);
    return result;
}

VolumeTexture9::VolumeTexture9(Device9* device)
    : ComObject(ObjectType::VolumeTexture9), Device_(Hold(device)) {
    Storage.Serial = Serial();
}

void VolumeTexture9::DropReferences() {
    DropStorage();
    Drop(Device_);
}

HRESULT VolumeTexture9::QueryInterface(REFIID iid, void** object) {
    return AnswerQuery(this, "IDirect3DVolumeTexture9", iid, object, {});
}

DWORD VolumeTexture9::GetLevelCount() {
    TraceCall("GetLevelCount", this).ReturnsCount(Storage.Shape.MipLevels);
    return Storage.Shape.MipLevels;
}

HRESULT VolumeTexture9::LockBox(UINT level, D3DLOCKED_BOX* locked, const D3DBOX* box, DWORD flags) {
    TraceCall call("LockBox", this);
    call.Int(level).Data(box).Hex(flags);
    HRESULT result = InjectedResult("IDirect3DVolumeTexture9", "LockBox", false);
    // The box takes the place of the rect, and the slice pitch is passed on as well, since the
    // caller must step through depth as well as rows.
    if (SUCCEEDED(result))
        result = locked == nullptr ? D3DERR_INVALIDCALL
                                   : LockPart(level, nullptr, box, flags, &locked->pBits, &locked->RowPitch,
                                              &locked->SlicePitch);
    call.Returns(result);
    return result;
}

HRESULT VolumeTexture9::UnlockBox(UINT level) {
    TraceCall call("UnlockBox", this);
    call.Int(level);
    HRESULT result = InjectedResult("IDirect3DVolumeTexture9", "UnlockBox", false);
    if (SUCCEEDED(result)) result = UnlockPart(level);
    call.Returns(result);
    return result;
}

// ---- Buffers ----

template <class Interface>
Buffer9<Interface>::Buffer9(Device9* device, ObjectType type)
    : ComObject<Interface>(type), Device_(Hold(device)) {
    Storage.Serial = this->Serial();
    // Buffers may be locked in every pool, so the flag is set at once and does not depend on pool
    // or usage.
    Lockable = true;
}

template <class Interface> void Buffer9<Interface>::DropReferences() {
    DropStorage();
    Drop(Device_);
}

template <class Interface> HRESULT Buffer9<Interface>::QueryInterface(REFIID iid, void** object) {
    return AnswerQuery(this, ObjectTypeName(this->Type()), iid, object, {});
}

template <class Interface>
HRESULT Buffer9<Interface>::Lock(UINT offset, UINT size, void** data, DWORD flags) {
    TraceCall call("Lock", this);
    call.Int(offset).Int(size).Hex(flags);
    HRESULT result = InjectedResult(ObjectTypeName(this->Type()), "Lock", false);
    const UINT length = Storage.Shape.Width;
    // Written as a subtraction so that a large offset plus size cannot wrap round to a small
    // number; the first test keeps the subtraction from going below zero. For a length of 1000 and
    // an offset of 400, a size of 600 passes and 601 fails. A size of 0 passes as well.
    if (SUCCEEDED(result) && (data == nullptr || offset > length || size > length - offset))
        result = D3DERR_INVALIDCALL;
    if (SUCCEEDED(result)) {
        void* bits = nullptr;
        // The whole buffer is locked whatever range was asked for, so a second Lock before Unlock
        // is refused even for a separate range. The local pointer leaves *data untouched when the
        // lock fails.
        result = LockPart(0, nullptr, nullptr, flags, &bits, nullptr, nullptr);
        if (SUCCEEDED(result)) *data = static_cast<std::uint8_t*>(bits) + offset;
    }
    call.Returns(result);
    return result;
}

template <class Interface> HRESULT Buffer9<Interface>::Unlock() {
    TraceCall call("Unlock", this);
    HRESULT result = InjectedResult(ObjectTypeName(this->Type()), "Unlock", false);
    if (SUCCEEDED(result)) result = UnlockPart(0);
    call.Returns(result);
    return result;
}

// The member bodies are in this source file, so the two buffer kinds are instantiated here for the
// other users of the header. Another interface would need its own line.
template class Buffer9<IDirect3DVertexBuffer9>;
template class Buffer9<IDirect3DIndexBuffer9>;

// ---- Declarations and shaders ----

template <class Interface, class Content>
Described9<Interface, Content>::Described9(ObjectType type, Device9* device, Content content)
    : ComObject<Interface>(type), Description(std::move(content)), Device_(Hold(device)) {}

// There is no storage to give back; the description is a plain member and goes with the object.
template <class Interface, class Content> void Described9<Interface, Content>::DropReferences() {
    Drop(Device_);
}

template <class Interface, class Content>
HRESULT Described9<Interface, Content>::QueryInterface(REFIID iid, void** object) {
    return AnswerQuery(this, ObjectTypeName(this->Type()), iid, object, {});
}

// The content types must match the aliases in the header exactly, or those aliases would name
// classes whose members are not instantiated here.
template class Described9<IDirect3DVertexDeclaration9, std::vector<D3DVERTEXELEMENT9>>;
template class Described9<IDirect3DVertexShader9, std::vector<DWORD>>;
template class Described9<IDirect3DPixelShader9, std::vector<DWORD>>;

// ---- Swap chain ----

SwapChain9::SwapChain9(Device9* device, Surface9* backBuffer)
    : ComObject(ObjectType::SwapChain9), BackBuffer(backBuffer), Owner(device) {
    // The back buffer is held by an internal reference, but Owner is a plain pointer without one.
    // Whoever ends the device must null it, and the methods below test for that.
    BackBuffer->AddInternal();
}

void SwapChain9::DropReferences() {
    BackBuffer->ReleaseInternal();
    BackBuffer = nullptr;
}

HRESULT SwapChain9::QueryInterface(REFIID iid, void** object) {
    return AnswerQuery(this, "IDirect3DSwapChain9", iid, object, {});
}

// Hands the back buffer to the executor without tracing or testing for loss; Present does both
// before it calls this. It fails when the device is gone or the back buffer has no storage or
// executor.
HRESULT SwapChain9::PresentNow(const RECT* source, const RECT* dest, HWND window) {
    Resource9* storage = BackBuffer->Storage;
    if (Owner == nullptr || storage == nullptr || storage->Exec == nullptr) return D3DERR_INVALIDCALL;
    PresentCall present;
    present.BackBuffer = &storage->Storage;
    // A window given with the call takes precedence for this present only; null falls back to the
    // device's window.
    present.Window = window != nullptr ? window : Owner->Parameters.hDeviceWindow;
    present.Source = source;
    present.Dest = dest;
    // Only the immediate interval gives 0; every other value, the default included, gives 1.
    present.SyncInterval = Owner->Parameters.PresentationInterval == D3DPRESENT_INTERVAL_IMMEDIATE ? 0 : 1;
    storage->Exec->Present(present);
    return D3D_OK;
}

HRESULT SwapChain9::Present(const RECT* source, const RECT* dest, HWND window, const void*, DWORD flags) {
    TraceCall call("Present", this);
    call.Data(source).Data(dest).Data(window).Hex(flags);
    HRESULT result = InjectedResult("IDirect3DSwapChain9", "Present", false);
    // The frame is counted before LossState is read, because counting may itself lose the devices;
    // the present that triggers the loss then already answers D3DERR_DEVICELOST. Both loss states
    // give that answer. An orphaned chain skips this and gets D3DERR_INVALIDCALL from PresentNow.
    if (SUCCEEDED(result) && Owner != nullptr) {
        NoteFramePresent();
        if (Owner->LossState != 0) result = D3DERR_DEVICELOST;
    }
    if (SUCCEEDED(result)) result = PresentNow(source, dest, window);
    call.Returns(result);
    return result;
}

} // namespace Win32::D3D
