// The front's Direct3D 11 objects: device, immediate context, resources,
// views, states, shaders and input layouts, each with its description, and the
// context's bound state, which executors read at every draw. Bound objects are
// held by internal references, so that an object released while still bound
// lives until it is unbound (as on the platform).
#pragma once

#include "platform/d3d/D3D11.h"
#include "platform/d3d/D3DExecutor.h"

#include <string>
#include <vector>

namespace Win32::D3D {

// Declared ahead because the resources, views and context below keep a pointer to the device,
// whose class comes last.
class Device11;

// ---- Resources ----

// What buffers and textures share: their storage and which subresources are mapped.
class Resource11 {
public:
    ResourceStorage Storage;
    // Null until CreateResourceStorage runs. It remembers the executor that was active then, so
    // the storage is later destroyed by the same one that made it.
    Executor* Exec = nullptr;
    // The added 1 keeps an access mode of value 0 apart from "not mapped": mode 2 is stored as 3.
    // The vector is empty until CreateResourceStorage sizes it.
    std::vector<std::uint8_t> Mapped; // per subresource: 0, or 1 + the AccessMode
    // These three read the shape and not a description, so they work alike for buffers and
    // textures without knowing the concrete class.
    UINT Usage() const { return Storage.Shape.Usage; }
    UINT BindFlags() const { return Storage.Shape.BindFlags; }
    UINT CpuAccess() const { return Storage.Shape.CpuAccess; }

protected:
    // Protected and not virtual, so nobody can delete a resource through a Resource11 pointer.
    // Lifetime belongs to the reference count in ComObject.
    ~Resource11() = default;
};

// The resource behind an interface pointer of ours; null for null or a foreign object.
Resource11* ResourceOf(ID3D11Resource* resource);

// The interface comes from ComObject and the storage from Resource11. Code that has only an
// interface pointer gets to the storage through ResourceOf.
class Buffer11 final : public ComObject<ID3D11Buffer>, public Resource11 {
public:
    Buffer11(Device11* device, const D3D11_BUFFER_DESC& desc);
    HRESULT QueryInterface(REFIID iid, void** object) override;
    void GetDesc(D3D11_BUFFER_DESC* desc) override;
    // What GetDesc reports. The constructor copies its values into Storage.Shape, so a later
    // change here would not reach the storage.
    D3D11_BUFFER_DESC Desc;

private:
    void DropReferences() override;
    // Counted: taken with Hold in the constructor and given back with Drop in DropReferences, so
    // the device outlives its resources.
    Device11* Device_;
};

class Texture2D11 final : public ComObject<ID3D11Texture2D>, public Resource11 {
public:
    // Makes the object without a storage; CreateResourceStorage must follow before the texture has
    // any memory behind it.
    Texture2D11(Device11* device, const D3D11_TEXTURE2D_DESC& desc);
    HRESULT QueryInterface(REFIID iid, void** object) override;
    void GetDesc(D3D11_TEXTURE2D_DESC* desc) override;
    D3D11_TEXTURE2D_DESC Desc; // MipLevels as made (never 0)

private:
    void DropReferences() override;
    Device11* Device_;
};

class Texture3D11 final : public ComObject<ID3D11Texture3D>, public Resource11 {
public:
    Texture3D11(Device11* device, const D3D11_TEXTURE3D_DESC& desc);
    HRESULT QueryInterface(REFIID iid, void** object) override;
    void GetDesc(D3D11_TEXTURE3D_DESC* desc) override;
    // Has no ArraySize: the third dimension is Depth, which the constructor passes on to the
    // shape.
    D3D11_TEXTURE3D_DESC Desc;

private:
    void DropReferences() override;
    Device11* Device_;
};

// ---- Views ----

// What the three view kinds share: the viewed resource (held) and the part of it in view.
class View11 {
public:
    // The reference on this pointer is taken and given back by ViewObject; this base only stores
    // it.
    ID3D11Resource* Resource = nullptr;
    // The same object as Resource, seen as its Resource11 part so that users need not cast each
    // time. It is not counted separately, and is null if ResourceOf does not know the object.
    Resource11* Viewed = nullptr;
    // Null until the creator of the view sets it, as the ViewObject constructor does not.
    const FormatInfo* Format = nullptr; // the view's format
    // A first index and a count: FirstMip 2 with MipCount 3 covers mips 2, 3 and 4. The defaults
    // cover the first mip of the first slice.
    UINT FirstMip = 0, MipCount = 1;
    UINT FirstSlice = 0, SliceCount = 1;

protected:
    ~View11() = default;
};

template <class Interface, class Desc> class ViewObject final : public ComObject<Interface>, public View11 {
public:
    // The type must agree with Interface, because QueryInterface takes the object's name from it.
    ViewObject(ObjectType type, Device11* device, ID3D11Resource* resource, const Desc& desc);
    HRESULT QueryInterface(REFIID iid, void** object) override;
    void GetResource(ID3D11Resource** resource) override;
    void GetDesc(Desc* desc) override { *desc = Desc_; }
    // Gives a reference into the view and not a copy, so it is valid only as long as the view
    // lives.
    const Desc& Description() const { return Desc_; }

private:
    void DropReferences() override;
    Device11* Device_;
    Desc Desc_;
};
using ShaderResourceView11 = ViewObject<ID3D11ShaderResourceView, D3D11_SHADER_RESOURCE_VIEW_DESC>;
using RenderTargetView11 = ViewObject<ID3D11RenderTargetView, D3D11_RENDER_TARGET_VIEW_DESC>;
using DepthStencilView11 = ViewObject<ID3D11DepthStencilView, D3D11_DEPTH_STENCIL_VIEW_DESC>;

// ---- States, shaders, layouts: a description and nothing else ----

template <class Interface, class Desc> class DescribedObject final : public ComObject<Interface> {
public:
    DescribedObject(ObjectType type, Device11* device, const Desc& desc);
    HRESULT QueryInterface(REFIID iid, void** object) override;
    // Copied from the constructor's argument, so byte vectors and strings in it belong to this
    // object and the source may go away after creation.
    Desc Description;

private:
    void DropReferences() override;
    Device11* Device_;
};
using BlendState11 = DescribedObject<ID3D11BlendState, D3D11_BLEND_DESC>;
using DepthStencilState11 = DescribedObject<ID3D11DepthStencilState, D3D11_DEPTH_STENCIL_DESC>;
using RasterizerState11 = DescribedObject<ID3D11RasterizerState, D3D11_RASTERIZER_DESC>;
using SamplerState11 = DescribedObject<ID3D11SamplerState, D3D11_SAMPLER_DESC>;

// A shader keeps a copy of its code: the executor turns it into a program of its own.
struct ShaderCode {
    // Owned bytes: the application may free the bytecode it passed once the shader exists.
    std::vector<std::uint8_t> Bytes;
};
using VertexShader11 = DescribedObject<ID3D11VertexShader, ShaderCode>;
using GeometryShader11 = DescribedObject<ID3D11GeometryShader, ShaderCode>;
using PixelShader11 = DescribedObject<ID3D11PixelShader, ShaderCode>;

// Corresponds to D3D11_INPUT_ELEMENT_DESC, but owns its semantic name as a string where the
// platform structure only points to the caller's text.
struct InputElement {
    std::string SemanticName;
    UINT SemanticIndex;
    DXGI_FORMAT Format;
    UINT InputSlot;
    // The append marker asks for the place right after the previous element of the same slot.
    // After a 12-byte R32G32B32_FLOAT at offset 0, the value stored here is 12.
    UINT AlignedByteOffset; // resolved: never D3D11_APPEND_ALIGNED_ELEMENT
    D3D11_INPUT_CLASSIFICATION InputSlotClass;
    UINT InstanceDataStepRate;
};
// The order of Elements matters where offsets were appended, but by now each offset is a plain
// number and an element can be read on its own.
struct InputLayoutDesc {
    std::vector<InputElement> Elements;
    std::vector<std::uint8_t> Signature; // the vertex shader code it was made against
};
using InputLayout11 = DescribedObject<ID3D11InputLayout, InputLayoutDesc>;

// ---- The immediate context's bound state ----

constexpr UINT ConstantBufferSlots = 14;
// This and its neighbours size the arrays of Context11State, so startSlot + count must not pass
// them. With 128 slots the last is 127, and a call that starts at 126 can set two views.
constexpr UINT ShaderResourceSlots = 128;
constexpr UINT SamplerSlots = 16;
constexpr UINT VertexBufferSlots = 32;
constexpr UINT ViewportSlots = 16;
constexpr UINT RenderTargetSlots = 8;

// Stride and offset are in bytes. With Offset 16 and Stride 32, vertex 3 begins at 16 + 3 * 32 =
// 112, and an element's AlignedByteOffset is added to that.
struct VertexBufferBinding {
    ID3D11Buffer* Buffer = nullptr;
    UINT Stride = 0;
    UINT Offset = 0;
};

// The pointers are plain, and copying or overwriting this structure counts nothing. Whoever
// replaces an entry must release the old object and hold the new one, and a copy is good only
// while the bindings last. The default values describe a context with nothing bound.
struct Context11State {
    ID3D11InputLayout* InputLayout = nullptr;
    D3D11_PRIMITIVE_TOPOLOGY Topology = D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED;
    VertexBufferBinding VertexBuffers[VertexBufferSlots];
    ID3D11Buffer* IndexBuffer = nullptr;
    DXGI_FORMAT IndexFormat = DXGI_FORMAT_UNKNOWN;
    // A byte offset, not an index count. With 16-bit indices and an offset of 8, index number 6 is
    // read at 8 + 6 * 2 = 20.
    UINT IndexOffset = 0;
    ID3D11VertexShader* VertexShader = nullptr;
    ID3D11GeometryShader* GeometryShader = nullptr;
    ID3D11PixelShader* PixelShader = nullptr;
    // Each stage has its own slots, so a buffer used by both the vertex and the pixel shader is
    // bound twice and needs a reference for each binding.
    ID3D11Buffer* VSConstantBuffers[ConstantBufferSlots] = {};
    ID3D11Buffer* PSConstantBuffers[ConstantBufferSlots] = {};
    // Only the pixel stage has resource and sampler slots in this state.
    ID3D11ShaderResourceView* PSResources[ShaderResourceSlots] = {};
    ID3D11SamplerState* PSSamplers[SamplerSlots] = {};
    ID3D11RasterizerState* RasterizerState = nullptr;
    D3D11_VIEWPORT Viewports[ViewportSlots] = {};
    // Tells how many entries at the front of Viewports are in use; zero until viewports are set.
    UINT ViewportCount = 0;
    ID3D11BlendState* BlendState = nullptr;
    // Ones for the blend factor and a full sample mask are Direct3D 11's defaults. A mask of 0
    // would instead keep every sample from being written.
    FLOAT BlendFactor[4] = {1, 1, 1, 1};
    UINT SampleMask = 0xFFFFFFFFu;
    ID3D11DepthStencilState* DepthStencilState = nullptr;
    UINT StencilRef = 0;
    ID3D11RenderTargetView* RenderTargets[RenderTargetSlots] = {};
    ID3D11DepthStencilView* DepthStencil = nullptr;
};

class Context11 final : public ComObject<ID3D11DeviceContext> {
public:
    explicit Context11(Device11* device);
    HRESULT QueryInterface(REFIID iid, void** object) override;
    // The live state and not a snapshot: the next Set call changes what the reference shows.
    const Context11State& State() const { return State_; }

    // Entry i of the array goes to slot startSlot + i, here and in the other calls that take a
    // start slot.
    void VSSetConstantBuffers(UINT startSlot, UINT count, ID3D11Buffer* const* buffers) override;
    void PSSetShaderResources(UINT startSlot, UINT count, ID3D11ShaderResourceView* const* views) override;
    void PSSetShader(ID3D11PixelShader* shader, ID3D11ClassInstance* const* instances, UINT count) override;
    void PSSetSamplers(UINT startSlot, UINT count, ID3D11SamplerState* const* samplers) override;
    void VSSetShader(ID3D11VertexShader* shader, ID3D11ClassInstance* const* instances, UINT count) override;
    // The signed baseVertex is added to each index after it is read from the index buffer: index 5
    // with a base of -2 fetches vertex 3.
    void DrawIndexed(UINT indexCount, UINT startIndex, INT baseVertex) override;
    void Draw(UINT vertexCount, UINT startVertex) override;
    // Subresources are numbered mip first, then slice: in a texture of 4 mip levels, mip 1 of
    // slice 2 is 1 + 2 * 4 = 9. The same number picks the entry in Resource11::Mapped.
    HRESULT Map(ID3D11Resource* resource, UINT subresource, D3D11_MAP type, UINT flags,
                D3D11_MAPPED_SUBRESOURCE* mapped) override;
    void Unmap(ID3D11Resource* resource, UINT subresource) override;
    void PSSetConstantBuffers(UINT startSlot, UINT count, ID3D11Buffer* const* buffers) override;
    void IASetInputLayout(ID3D11InputLayout* layout) override;
    // The three arrays run in parallel, one buffer, stride and offset for each slot set.
    void IASetVertexBuffers(UINT startSlot, UINT count, ID3D11Buffer* const* buffers, const UINT* strides,
                            const UINT* offsets) override;
    void IASetIndexBuffer(ID3D11Buffer* buffer, DXGI_FORMAT format, UINT offset) override;
    void GSSetShader(ID3D11GeometryShader* shader, ID3D11ClassInstance* const* instances,
                     UINT count) override;
    void IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY topology) override;
    void OMSetRenderTargets(UINT count, ID3D11RenderTargetView* const* views,
                            ID3D11DepthStencilView* depthView) override;
    void OMSetBlendState(ID3D11BlendState* state, const FLOAT blendFactor[4], UINT sampleMask) override;
    void OMSetDepthStencilState(ID3D11DepthStencilState* state, UINT stencilRef) override;
    void RSSetState(ID3D11RasterizerState* state) override;
    void RSSetViewports(UINT count, const D3D11_VIEWPORT* viewports) override;
    // The box excludes its right, bottom and back edges: left 4 and right 12 cover 8 texels. The
    // destination takes only a corner, since the size comes from the source.
    void CopySubresourceRegion(ID3D11Resource* dest, UINT destSubresource, UINT destX, UINT destY, UINT destZ,
                               ID3D11Resource* source, UINT sourceSubresource,
                               const D3D11_BOX* sourceBox) override;
    void CopyResource(ID3D11Resource* dest, ID3D11Resource* source) override;
    // The pitches are in bytes and describe the caller's data, not the storage. A row of 10 texels
    // at 4 bytes each needs a rowPitch of at least 40.
    void UpdateSubresource(ID3D11Resource* dest, UINT destSubresource, const D3D11_BOX* destBox,
                           const void* data, UINT rowPitch, UINT depthPitch) override;
    void ClearRenderTargetView(ID3D11RenderTargetView* view, const FLOAT colour[4]) override;
    void ClearDepthStencilView(ID3D11DepthStencilView* view, UINT flags, FLOAT depth, UINT8 stencil) override;
    void ResolveSubresource(ID3D11Resource* dest, UINT destSubresource, ID3D11Resource* source,
                            UINT sourceSubresource, DXGI_FORMAT format) override;
    // Context11State has no field for the hull, domain or compute stage, so an executor reading
    // the state sees nothing of these three calls.
    void HSSetShader(ID3D11HullShader* shader, ID3D11ClassInstance* const* instances, UINT count) override;
    void DSSetShader(ID3D11DomainShader* shader, ID3D11ClassInstance* const* instances, UINT count) override;
    void CSSetShader(ID3D11ComputeShader* shader, ID3D11ClassInstance* const* instances, UINT count) override;
    void ClearState() override;
    void Flush() override;

private:
    void DropReferences() override;
    void RunDraw(const DrawCall& call);
    // Context11State has no destructor that gives references back, so bound objects must be let go
    // by code before the state is reset or destroyed.
    void ClearStateQuietly();
    Device11* Device_;
    // Resources note their executor separately, in Resource11::Exec, when their storage is made.
    Executor* Exec_; // chosen when the device was made
    Context11State State_;
};

// ---- The device ----

class Device11 final : public ComObject<ID3D11Device>, public IDXGIDevice1 {
public:
    explicit Device11(D3D_FEATURE_LEVEL level, IDXGIAdapter* adapter);
    HRESULT QueryInterface(REFIID iid, void** object) override;
    // ID3D11Device and IDXGIDevice1 each bring their own IUnknown. Overriding the pair here makes
    // calls through either interface reach one shared count.
    ULONG AddRef() override { return TracedAddRef(this); }
    ULONG Release() override { return TracedRelease(this); }

    HRESULT CreateBuffer(const D3D11_BUFFER_DESC* desc, const D3D11_SUBRESOURCE_DATA* initial,
                         ID3D11Buffer** buffer) override;
    // The initial data is an array with an entry for each subresource: 3 mips in 2 slices take 6
    // entries, in subresource order.
    HRESULT CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc, const D3D11_SUBRESOURCE_DATA* initial,
                            ID3D11Texture2D** texture) override;
    HRESULT CreateTexture3D(const D3D11_TEXTURE3D_DESC* desc, const D3D11_SUBRESOURCE_DATA* initial,
                            ID3D11Texture3D** texture) override;
    HRESULT CreateShaderResourceView(ID3D11Resource* resource, const D3D11_SHADER_RESOURCE_VIEW_DESC* desc,
                                     ID3D11ShaderResourceView** view) override;
    HRESULT CreateRenderTargetView(ID3D11Resource* resource, const D3D11_RENDER_TARGET_VIEW_DESC* desc,
                                   ID3D11RenderTargetView** view) override;
    HRESULT CreateDepthStencilView(ID3D11Resource* resource, const D3D11_DEPTH_STENCIL_VIEW_DESC* desc,
                                   ID3D11DepthStencilView** view) override;
    // The bytecode is a vertex shader's, whose input signature the elements are matched against;
    // the layout keeps it as InputLayoutDesc::Signature.
    HRESULT CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC* elements, UINT count, const void* bytecode,
                              SIZE_T bytecodeLength, ID3D11InputLayout** layout) override;
    HRESULT CreateVertexShader(const void* bytecode, SIZE_T length, ID3D11ClassLinkage* linkage,
                               ID3D11VertexShader** shader) override;
    HRESULT CreateGeometryShader(const void* bytecode, SIZE_T length, ID3D11ClassLinkage* linkage,
                                 ID3D11GeometryShader** shader) override;
    HRESULT CreatePixelShader(const void* bytecode, SIZE_T length, ID3D11ClassLinkage* linkage,
                              ID3D11PixelShader** shader) override;
    HRESULT CreateBlendState(const D3D11_BLEND_DESC* desc, ID3D11BlendState** state) override;
    HRESULT CreateDepthStencilState(const D3D11_DEPTH_STENCIL_DESC* desc,
                                    ID3D11DepthStencilState** state) override;
    HRESULT CreateRasterizerState(const D3D11_RASTERIZER_DESC* desc, ID3D11RasterizerState** state) override;
    HRESULT CreateSamplerState(const D3D11_SAMPLER_DESC* desc, ID3D11SamplerState** state) override;
    HRESULT CheckFormatSupport(DXGI_FORMAT format, UINT* support) override;
    HRESULT CheckMultisampleQualityLevels(DXGI_FORMAT format, UINT sampleCount, UINT* levels) override;
    // IDXGIDevice1.
    HRESULT SetMaximumFrameLatency(UINT maxLatency) override;

    D3D_FEATURE_LEVEL Level;
    // Three frames is the DXGI default for a device that was never told otherwise.
    UINT FrameLatency = 3;
    // Support flags of a format on this device (0 when it has none).
    static UINT FormatSupport(UINT format);

private:
    void DropReferences() override;
    IDXGIAdapter* Adapter_;
};

// A texture the front makes for itself (the back buffers of swap chains): not traced, no faults;
// null when the executor has no room.
Texture2D11* NewTexture2D(Device11* device, const D3D11_TEXTURE2D_DESC& desc);

// A new storage for a resource of the device; false when the executor has no room.
bool CreateResourceStorage(Resource11& resource, const Executor::InitialData* data, UINT count);
// Called from DropReferences of the three resource classes, and also fit for a resource whose
// storage could not be made.
void ReleaseResourceStorage(Resource11& resource);

// Short forms of descriptions for the trace.
std::string DescribeFormat(UINT format);
std::string DescribeTexture2D(const D3D11_TEXTURE2D_DESC& desc);

} // namespace Win32::D3D
