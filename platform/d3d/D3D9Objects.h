// The front's Direct3D 9 objects: the Direct3D 9 object, the device with its
// swap chain and the state it keeps (executors read it at every draw), and the
// resources in their pools with Lock and Unlock. Surfaces of a texture are made
// when asked for and keep their texture alive while they live.
#pragma once

#include "platform/d3d/D3D9.h"
#include "platform/d3d/D3DExecutor.h"

#include <map>
#include <vector>

namespace Win32::D3D {

class Device9;

// What every Direct3D 9 resource with contents shares.
class Resource9 {
public:
    ResourceStorage Storage;
    Executor* Exec = nullptr;
    std::vector<std::uint8_t> Locked; // per subresource: 0, or 1 + the AccessMode
    D3DPOOL Pool() const { return static_cast<D3DPOOL>(Storage.Shape.BindFlags); }
    DWORD Usage() const { return Storage.Shape.Usage; }
    D3DFORMAT Format() const { return static_cast<D3DFORMAT>(Storage.Shape.Format); }
    // Whether the CPU may lock it: every pool but the default one, and there dynamic resources,
    // lockable render targets and plain surfaces.
    bool Lockable = false;
    // The device that counts this resource among its live default-pool objects (null for others).
    Device9* DefaultPoolOwner = nullptr;
    // Makes the storage; false when the shape is wrong or the executor has no room.
    bool MakeStorage();
    void DropStorage();
    // Lock and unlock of one subresource, shared by every kind; rect null for all of it.
    HRESULT LockPart(UINT subresource, const RECT* rect, const D3DBOX* box, DWORD flags, void** bits,
                     INT* pitch, INT* slicePitch);
    HRESULT UnlockPart(UINT subresource);

protected:
    ~Resource9() = default;
};

Resource9* ResourceOf9(IUnknown* object);

class Surface9 final : public ComObject<IDirect3DSurface9> {
public:
    // A surface with storage of its own (render targets, depth buffers, plain surfaces, back buffers);
    // device null for the device's own surfaces, which do not keep it alive.
    Surface9(Device9* device, Resource9* own);
    // A level (and face) of a texture, which it keeps alive.
    Surface9(Device9* device, IUnknown* container, Resource9* containerStorage, UINT subresource);
    HRESULT QueryInterface(REFIID iid, void** object) override;
    HRESULT GetDesc(D3DSURFACE_DESC* desc) override;
    HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
    HRESULT UnlockRect() override;

    Resource9* Storage;   // whose storage holds the pixels
    UINT Subresource = 0; // which of its subresources
    IUnknown* Container = nullptr;
    Surface9** Slot = nullptr; // the texture's entry that names this surface, cleared when it goes
    bool RenderTarget() const;
    bool DepthStencil() const;

private:
    void DropReferences() override;
    Device9* Device_;
    Resource9* Own_;
};

// A standalone surface's storage.
class SurfaceStorage final : public Resource9 {
public:
    ~SurfaceStorage() { DropStorage(); }
};

class Texture9 final : public ComObject<IDirect3DTexture9>, public Resource9 {
public:
    Texture9(Device9* device, ObjectType type);
    HRESULT QueryInterface(REFIID iid, void** object) override;
    DWORD GetLevelCount() override;
    HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override;
    HRESULT GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) override;
    HRESULT LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
    HRESULT UnlockRect(UINT level) override;
    std::vector<Surface9*> Surfaces; // made on request, null while none lives

private:
    void DropReferences() override;
    Device9* Device_;
};

class CubeTexture9 final : public ComObject<IDirect3DCubeTexture9>, public Resource9 {
public:
    explicit CubeTexture9(Device9* device);
    HRESULT QueryInterface(REFIID iid, void** object) override;
    DWORD GetLevelCount() override;
    HRESULT GetCubeMapSurface(D3DCUBEMAP_FACES face, UINT level, IDirect3DSurface9** surface) override;
    HRESULT LockRect(D3DCUBEMAP_FACES face, UINT level, D3DLOCKED_RECT* locked, const RECT* rect,
                     DWORD flags) override;
    HRESULT UnlockRect(D3DCUBEMAP_FACES face, UINT level) override;
    std::vector<Surface9*> Surfaces;

private:
    void DropReferences() override;
    Device9* Device_;
};

class VolumeTexture9 final : public ComObject<IDirect3DVolumeTexture9>, public Resource9 {
public:
    explicit VolumeTexture9(Device9* device);
    HRESULT QueryInterface(REFIID iid, void** object) override;
    DWORD GetLevelCount() override;
    HRESULT LockBox(UINT level, D3DLOCKED_BOX* locked, const D3DBOX* box, DWORD flags) override;
    HRESULT UnlockBox(UINT level) override;

private:
    void DropReferences() override;
    Device9* Device_;
};

template <class Interface> class Buffer9 final : public ComObject<Interface>, public Resource9 {
public:
    Buffer9(Device9* device, ObjectType type);
    HRESULT QueryInterface(REFIID iid, void** object) override;
    HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags) override;
    HRESULT Unlock() override;
    DWORD Fvf = 0; // vertex buffers

private:
    void DropReferences() override;
    Device9* Device_;
};
using VertexBuffer9 = Buffer9<IDirect3DVertexBuffer9>;
using IndexBuffer9 = Buffer9<IDirect3DIndexBuffer9>;

// Declarations and shaders: what they were made from.
template <class Interface, class Content> class Described9 final : public ComObject<Interface> {
public:
    Described9(ObjectType type, Device9* device, Content content);
    HRESULT QueryInterface(REFIID iid, void** object) override;
    Content Description;

private:
    void DropReferences() override;
    Device9* Device_;
};
using VertexDeclaration9 = Described9<IDirect3DVertexDeclaration9, std::vector<D3DVERTEXELEMENT9>>;
using VertexShader9 = Described9<IDirect3DVertexShader9, std::vector<DWORD>>;
using PixelShader9 = Described9<IDirect3DPixelShader9, std::vector<DWORD>>;

class SwapChain9 final : public ComObject<IDirect3DSwapChain9> {
public:
    SwapChain9(Device9* device, Surface9* backBuffer);
    HRESULT QueryInterface(REFIID iid, void** object) override;
    HRESULT Present(const RECT* source, const RECT* dest, HWND window, const void* dirtyRegion,
                    DWORD flags) override;
    Surface9* BackBuffer;
    HRESULT PresentNow(const RECT* source, const RECT* dest, HWND window);
    // The device owns its swap chain; it leaves it orphaned when it goes.
    Device9* Owner;

private:
    void DropReferences() override;
};

// ---- The device's state ----

constexpr UINT SamplerSlots9 = 21; // 0-15, then the displacement and four vertex samplers (256-260)
constexpr UINT StageSlots9 = 8;
constexpr UINT StreamSlots9 = 16;
constexpr UINT RenderTargetSlots9 = 4;

struct StreamBinding9 {
    IDirect3DVertexBuffer9* Buffer = nullptr;
    UINT Offset = 0;
    UINT Stride = 0;
};

struct Device9State {
    DWORD RenderStates[256] = {};
    DWORD SamplerStates[SamplerSlots9][14] = {};
    DWORD StageStates[StageSlots9][33] = {};
    IDirect3DBaseTexture9* Textures[SamplerSlots9] = {};
    std::map<DWORD, D3DMATRIX> Transforms;
    D3DVIEWPORT9 Viewport{};
    D3DMATERIAL9 Material{};
    std::map<DWORD, D3DLIGHT9> Lights;
    std::map<DWORD, BOOL> LightEnabled;
    StreamBinding9 Streams[StreamSlots9];
    IDirect3DIndexBuffer9* Indices = nullptr;
    DWORD Fvf = 0;
    IDirect3DVertexDeclaration9* Declaration = nullptr;
    IDirect3DVertexShader9* VertexShader = nullptr;
    IDirect3DPixelShader9* PixelShader = nullptr;
    float VSConstantsF[256][4] = {};
    int VSConstantsI[16][4] = {};
    BOOL VSConstantsB[16] = {};
    float PSConstantsF[224][4] = {};
    int PSConstantsI[16][4] = {};
    BOOL PSConstantsB[16] = {};
    RECT Scissor{};
    IDirect3DSurface9* RenderTargets[RenderTargetSlots9] = {};
    IDirect3DSurface9* DepthStencil = nullptr;
};

class Device9 final : public ComObject<IDirect3DDevice9Ex> {
public:
    Device9(bool ex, const D3DPRESENT_PARAMETERS& parameters);
    // The swap chain and the automatic depth buffer; false when the executor has no room.
    bool MakeSwapChain();
    HRESULT QueryInterface(REFIID iid, void** object) override;
    const Device9State& State() const { return State_; }
    bool Ex;
    bool InScene = false;
    D3DPRESENT_PARAMETERS Parameters;
    SwapChain9* Chain = nullptr;
    Executor* Exec = nullptr;
    // Loss: 0 working; 1 lost (the next cooperative-level test answers D3DERR_DEVICELOST); 2 lost
    // and waiting for a reset (D3DERR_DEVICENOTRESET). A lost device presents nothing.
    int LossState = 0;
    // The resources of the device alive in the default pool, its own back buffer aside.
    int DefaultPoolLive = 0;
    // Counts a resource just made by the device when it lies in the default pool; answers it.
    template <class Object> Object* CountedInPool(Object* object) {
        if (object != nullptr) CountDefaultPool(ResourceOf9(object));
        return object;
    }
    void CountDefaultPool(Resource9* resource);
    // Every live device of the process, oldest first.
    static std::vector<Device9*>& LiveDevices();

    HRESULT TestCooperativeLevel() override;
    HRESULT GetDeviceCaps(D3DCAPS9* caps) override;
    HRESULT GetSwapChain(UINT index, IDirect3DSwapChain9** swapChain) override;
    HRESULT Present(const RECT* source, const RECT* dest, HWND window, const void* dirtyRegion) override;
    HRESULT GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE type,
                          IDirect3DSurface9** surface) override;
    HRESULT SetDialogBoxMode(BOOL enable) override;
    HRESULT Reset(D3DPRESENT_PARAMETERS* parameters) override;
    HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                          IDirect3DTexture9** texture, HANDLE* shared) override;
    HRESULT CreateVolumeTexture(UINT width, UINT height, UINT depth, UINT levels, DWORD usage,
                                D3DFORMAT format, D3DPOOL pool, IDirect3DVolumeTexture9** texture,
                                HANDLE* shared) override;
    HRESULT CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                              IDirect3DCubeTexture9** texture, HANDLE* shared) override;
    HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                               IDirect3DVertexBuffer9** buffer, HANDLE* shared) override;
    HRESULT CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                              IDirect3DIndexBuffer9** buffer, HANDLE* shared) override;
    HRESULT CreateRenderTarget(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multisample,
                               DWORD quality, BOOL lockable, IDirect3DSurface9** surface,
                               HANDLE* shared) override;
    HRESULT CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format,
                                      D3DMULTISAMPLE_TYPE multisample, DWORD quality, BOOL discard,
                                      IDirect3DSurface9** surface, HANDLE* shared) override;
    HRESULT UpdateSurface(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* dest,
                          const POINT* destPoint) override;
    HRESULT UpdateTexture(IDirect3DBaseTexture9* source, IDirect3DBaseTexture9* dest) override;
    HRESULT GetRenderTargetData(IDirect3DSurface9* renderTarget, IDirect3DSurface9* dest) override;
    HRESULT StretchRect(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* dest,
                        const RECT* destRect, D3DTEXTUREFILTERTYPE filter) override;
    HRESULT ColorFill(IDirect3DSurface9* surface, const RECT* rect, D3DCOLOR colour) override;
    HRESULT CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                        IDirect3DSurface9** surface, HANDLE* shared) override;
    HRESULT SetRenderTarget(DWORD index, IDirect3DSurface9* surface) override;
    HRESULT SetDepthStencilSurface(IDirect3DSurface9* surface) override;
    HRESULT GetDepthStencilSurface(IDirect3DSurface9** surface) override;
    HRESULT BeginScene() override;
    HRESULT EndScene() override;
    HRESULT Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR colour, float z,
                  DWORD stencil) override;
    HRESULT SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) override;
    HRESULT SetViewport(const D3DVIEWPORT9* viewport) override;
    HRESULT SetMaterial(const D3DMATERIAL9* material) override;
    HRESULT GetMaterial(D3DMATERIAL9* material) override;
    HRESULT SetLight(DWORD index, const D3DLIGHT9* light) override;
    HRESULT LightEnable(DWORD index, BOOL enable) override;
    HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override;
    HRESULT SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) override;
    HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) override;
    HRESULT SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) override;
    HRESULT SetScissorRect(const RECT* rect) override;
    HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitiveCount, const void* vertices,
                            UINT stride) override;
    HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT baseVertex, UINT minIndex, UINT vertexCount,
                                 UINT startIndex, UINT primitiveCount) override;
    HRESULT DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minIndex, UINT vertexCount,
                                   UINT primitiveCount, const void* indices, D3DFORMAT indexFormat,
                                   const void* vertices, UINT stride) override;
    HRESULT CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements,
                                    IDirect3DVertexDeclaration9** declaration) override;
    HRESULT SetVertexDeclaration(IDirect3DVertexDeclaration9* declaration) override;
    HRESULT SetFVF(DWORD fvf) override;
    HRESULT CreateVertexShader(const DWORD* function, IDirect3DVertexShader9** shader) override;
    HRESULT SetVertexShader(IDirect3DVertexShader9* shader) override;
    HRESULT SetVertexShaderConstantF(UINT start, const float* data, UINT count) override;
    HRESULT SetVertexShaderConstantI(UINT start, const int* data, UINT count) override;
    HRESULT SetVertexShaderConstantB(UINT start, const BOOL* data, UINT count) override;
    HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride) override;
    HRESULT SetIndices(IDirect3DIndexBuffer9* buffer) override;
    HRESULT CreatePixelShader(const DWORD* function, IDirect3DPixelShader9** shader) override;
    HRESULT SetPixelShader(IDirect3DPixelShader9* shader) override;
    HRESULT SetPixelShaderConstantF(UINT start, const float* data, UINT count) override;
    HRESULT SetPixelShaderConstantI(UINT start, const int* data, UINT count) override;
    HRESULT SetPixelShaderConstantB(UINT start, const BOOL* data, UINT count) override;
    HRESULT SetMaximumFrameLatency(UINT maxLatency) override;

private:
    void LastPublicReleased() override;
    void DropReferences() override;
    void ClearBindings();
    HRESULT RunDraw(TraceCall& call, const char* method, DrawCall& draw);
    Device9State State_;
};

// The Direct3D 9 object: the 9Ex one when made by Direct3DCreate9Ex.
class Direct3D9Object final : public ComObject<IDirect3D9Ex> {
public:
    explicit Direct3D9Object(bool ex) : ComObject(ObjectType::Direct3D9), Ex(ex) {}
    HRESULT QueryInterface(REFIID iid, void** object) override;
    UINT GetAdapterCount() override;
    HRESULT GetAdapterIdentifier(UINT adapter, DWORD flags, D3DADAPTER_IDENTIFIER9* identifier) override;
    UINT GetAdapterModeCount(UINT adapter, D3DFORMAT format) override;
    HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) override;
    HRESULT CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, DWORD usage,
                              D3DRESOURCETYPE resourceType, D3DFORMAT checkFormat) override;
    HRESULT CheckDeviceMultiSampleType(UINT adapter, D3DDEVTYPE type, D3DFORMAT surfaceFormat, BOOL windowed,
                                       D3DMULTISAMPLE_TYPE multisample, DWORD* qualityLevels) override;
    HRESULT CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                                   D3DFORMAT renderTargetFormat, D3DFORMAT depthFormat) override;
    HRESULT GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps) override;
    HMONITOR GetAdapterMonitor(UINT adapter) override;
    HRESULT CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focusWindow, DWORD behaviour,
                         D3DPRESENT_PARAMETERS* parameters, IDirect3DDevice9** device) override;
    HRESULT CreateDeviceEx(UINT adapter, D3DDEVTYPE type, HWND focusWindow, DWORD behaviour,
                           D3DPRESENT_PARAMETERS* parameters, D3DDISPLAYMODEEX* fullscreenMode,
                           IDirect3DDevice9Ex** device) override;
    bool Ex;

private:
    HRESULT MakeDevice(TraceCall& call, const char* method, UINT adapter, D3DDEVTYPE type, HWND focusWindow,
                       DWORD behaviour, D3DPRESENT_PARAMETERS* parameters, bool ex, Device9** device);
};

std::string DescribeFormat9(UINT format);

// Loses every live device, as when another program takes the display: each answers the loss at its
// next cooperative-level test and presents nothing until it is reset or replaced; with postToWindows
// its window is told it lost and regained activation (where a program looks at its device again).
void LoseDevices9(bool postToWindows);
// Counts a present of a frame; the one numbered ZOLK_D3D9_LOSE_AT_FRAME (from 1) loses the devices, and
// so does the first present of each game frame listed in ZOLK_D3D9_LOSE_AT_GAME_FRAMES=N,M,...
// (start-up presents vary in number with the machine's speed; game frames do not).
void NoteFramePresent();

} // namespace Win32::D3D
