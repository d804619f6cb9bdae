// The Direct3D 11 and DXGI call wrappers, with the object counters. A wrapper
// on a held reference that is absent answers E_FAIL (or does nothing) instead
// of calling through null; callers test the presence queries first.
#include "Windows/VaGraphicsApiMainThread.h"
#include "Windows/VaGraphicsApiWrappers.h"

namespace VaVor {

using namespace Win32;

// The wrappers read these references afresh on each call and neither add a reference to them nor
// release them. A reference that is cleared or replaced therefore takes effect at the next wrapper
// call, with no other state here to update.
GRAPHICS_API_REFS GraphicsApiRefs;
// One signed counter per object type, moved by Counted and ReleaseCounted. They are plain
// integers, so two counted calls must not run at the same time. A counter reflects calls through
// these wrappers, not the reference counts the runtime keeps.
D3D11OBJECTCOUNTERS D3D11ObjectCounters;

namespace {

// A creating call: its type's counter goes up only on exactly S_OK.
HRESULT Counted(std::int32_t& counter, HRESULT result) {
    // Testing for S_OK rather than SUCCEEDED matters because a D3D11 create call given a null
    // output pointer can validate its arguments and answer S_FALSE. That succeeds but yields no
    // object, so counting it would leave a count that no release could take back.
    if (result == S_OK) ++counter;
    return result;
}

// A releasing call: the counter goes down whatever Release answers.
ULONG ReleaseCounted(std::int32_t& counter, IUnknown* object) {
    // A null object must leave the counter alone, since no successful creation stands behind it.
    // The 0 answered here looks the same as the 0 of a final Release.
    if (object == nullptr) return 0;
    // The count drops once per call, even when Release answers that references remain. Each
    // counted creation should thus be matched by one counted release. Releasing an extra reference
    // gained by AddRef or a getter through this path would push the counter too low.
    --counter;
    return object->Release();
}

// Hands out a borrowed pointer without adding a reference, so callers use it within the call and
// must not release it.
ID3D11DeviceContext* Context() {
    return GraphicsApiRefs.D3D11Context;
}

// Borrowed in the same way as the context. It can be null, and the wrappers that call through it
// test it first.
ID3D11Device* CurrentD3D11Device() {
    return GraphicsApiRefs.D3D11Device;
}

} // namespace

// ---- Any interface ----

ULONG ComObject_Release(IUnknown* object) {
    // No counter moves here. An object counted at creation has to go through its D3D11Res_Release
    // form instead, or its counter stays one too high; this one suits objects obtained without
    // counting, such as adapters and outputs.
    return object != nullptr ? object->Release() : 0;
}

// The lambda captures by value, so the pointer itself is copied but no reference is taken. The
// object must stay alive until the call has run. The cast brings the ULONG count to the int that
// RunGraphicsCall hands back.
int ComObject_Release_MainThread(IUnknown* object, int loaderThread) {
    return RunGraphicsCall(loaderThread, [=] { return static_cast<int>(ComObject_Release(object)); });
}

// The overload is picked by the static pointer type, a DXGI swap chain here and a Direct3D 9
// surface below. With a null object the description is not written, so read it only after a
// success code.
HRESULT ComObject_GetDesc(IDXGISwapChain* swapChain, DXGI_SWAP_CHAIN_DESC* desc) {
    return swapChain != nullptr ? swapChain->GetDesc(desc) : E_FAIL;
}

HRESULT ComObject_GetDesc(IDirect3DSurface9* surface, D3DSURFACE_DESC* desc) {
    return surface != nullptr ? surface->GetDesc(desc) : E_FAIL;
}

// ---- Immediate context ----

#define VA_CONTEXT_CALL(call)                                                                                \
    if (ID3D11DeviceContext* context = Context()) context->call

// The setters from here on go through VA_CONTEXT_CALL, which fetches the context once and skips
// the call when it is null. They return nothing, so a skipped call is not reported. The macro
// expands to a bare if without braces; placing it before an else would attach that else to the
// hidden test.
void D3D11Ctx_CSSetShader(ID3D11ComputeShader* shader, ID3D11ClassInstance* const* instances, UINT count) {
    VA_CONTEXT_CALL(CSSetShader(shader, instances, count));
}
// Copies and draws are recorded on the immediate context in call order, so state they depend on
// has to be set through the wrappers before them.
void D3D11Ctx_CopyResource(ID3D11Resource* dest, ID3D11Resource* source) {
    VA_CONTEXT_CALL(CopyResource(dest, source));
}
void D3D11Ctx_CopySubresourceRegion(ID3D11Resource* dest, UINT destSubresource, UINT x, UINT y, UINT z,
                                    ID3D11Resource* source, UINT sourceSubresource,
                                    const D3D11_BOX* sourceBox) {
    VA_CONTEXT_CALL(
        CopySubresourceRegion(dest, destSubresource, x, y, z, source, sourceSubresource, sourceBox));
}
void D3D11Ctx_DSSetShader(ID3D11DomainShader* shader, ID3D11ClassInstance* const* instances, UINT count) {
    VA_CONTEXT_CALL(DSSetShader(shader, instances, count));
}
void D3D11Ctx_Draw(UINT vertexCount, UINT startVertex) {
    VA_CONTEXT_CALL(Draw(vertexCount, startVertex));
}
void D3D11Ctx_DrawIndexed(UINT indexCount, UINT startIndex, INT baseVertex) {
    VA_CONTEXT_CALL(DrawIndexed(indexCount, startIndex, baseVertex));
}
void D3D11Ctx_GSSetShader(ID3D11GeometryShader* shader, ID3D11ClassInstance* const* instances, UINT count) {
    VA_CONTEXT_CALL(GSSetShader(shader, instances, count));
}
void D3D11Ctx_HSSetShader(ID3D11HullShader* shader, ID3D11ClassInstance* const* instances, UINT count) {
    VA_CONTEXT_CALL(HSSetShader(shader, instances, count));
}
// The pointer goes to the runtime as it is, with no null test. A null buffer, shader, layout or
// state is a valid argument that unbinds the slot or restores the default, so guarding against it
// would take that ability away.
void D3D11Ctx_IASetIndexBuffer(ID3D11Buffer* buffer, DXGI_FORMAT format, UINT offset) {
    VA_CONTEXT_CALL(IASetIndexBuffer(buffer, format, offset));
}
void D3D11Ctx_IASetInputLayout(ID3D11InputLayout* layout) {
    VA_CONTEXT_CALL(IASetInputLayout(layout));
}
void D3D11Ctx_IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY topology) {
    VA_CONTEXT_CALL(IASetPrimitiveTopology(topology));
}
// The three arrays run in parallel: entry i of buffers, strides and offsets describes slot
// startSlot + i. With startSlot 2 and count 3, slots 2, 3 and 4 are set, and each array needs
// three entries.
void D3D11Ctx_IASetVertexBuffers(UINT startSlot, UINT count, ID3D11Buffer* const* buffers,
                                 const UINT* strides, const UINT* offsets) {
    VA_CONTEXT_CALL(IASetVertexBuffers(startSlot, count, buffers, strides, offsets));
}
void D3D11Ctx_OMSetBlendState(ID3D11BlendState* state, const FLOAT blendFactor[4], UINT sampleMask) {
    VA_CONTEXT_CALL(OMSetBlendState(state, blendFactor, sampleMask));
}
void D3D11Ctx_OMSetDepthStencilState(ID3D11DepthStencilState* state, UINT stencilRef) {
    VA_CONTEXT_CALL(OMSetDepthStencilState(state, stencilRef));
}
// Views are given from slot 0 upwards, as there is no start slot. Binding a resource for output
// conflicts with its still being bound as a shader input, so the order of this call and
// PSSetShaderResources matters when a texture changes roles.
void D3D11Ctx_OMSetRenderTargets(UINT count, ID3D11RenderTargetView* const* views,
                                 ID3D11DepthStencilView* depthView) {
    VA_CONTEXT_CALL(OMSetRenderTargets(count, views, depthView));
}
void D3D11Ctx_PSSetConstantBuffers(UINT startSlot, UINT count, ID3D11Buffer* const* buffers) {
    VA_CONTEXT_CALL(PSSetConstantBuffers(startSlot, count, buffers));
}
void D3D11Ctx_PSSetSamplers(UINT startSlot, UINT count, ID3D11SamplerState* const* samplers) {
    VA_CONTEXT_CALL(PSSetSamplers(startSlot, count, samplers));
}
void D3D11Ctx_PSSetShader(ID3D11PixelShader* shader, ID3D11ClassInstance* const* instances, UINT count) {
    VA_CONTEXT_CALL(PSSetShader(shader, instances, count));
}
void D3D11Ctx_PSSetShaderResources(UINT startSlot, UINT count, ID3D11ShaderResourceView* const* views) {
    VA_CONTEXT_CALL(PSSetShaderResources(startSlot, count, views));
}
void D3D11Ctx_RSSetState(ID3D11RasterizerState* state) {
    VA_CONTEXT_CALL(RSSetState(state));
}
void D3D11Ctx_RSSetViewports(UINT count, const D3D11_VIEWPORT* viewports) {
    VA_CONTEXT_CALL(RSSetViewports(count, viewports));
}
void D3D11Ctx_ResolveSubresource(ID3D11Resource* dest, UINT destSubresource, ID3D11Resource* source,
                                 UINT sourceSubresource, DXGI_FORMAT format) {
    VA_CONTEXT_CALL(ResolveSubresource(dest, destSubresource, source, sourceSubresource, format));
}
void D3D11Ctx_VSSetConstantBuffers(UINT startSlot, UINT count, ID3D11Buffer* const* buffers) {
    VA_CONTEXT_CALL(VSSetConstantBuffers(startSlot, count, buffers));
}
void D3D11Ctx_VSSetShader(ID3D11VertexShader* shader, ID3D11ClassInstance* const* instances, UINT count) {
    VA_CONTEXT_CALL(VSSetShader(shader, instances, count));
}

void D3D11Ctx_ClearDepthStencilView(ID3D11DepthStencilView* view, UINT flags, FLOAT depth, UINT8 stencil) {
    VA_CONTEXT_CALL(ClearDepthStencilView(view, flags, depth, stencil));
}

int D3D11Ctx_ClearDepthStencilView_MainThread(ID3D11DepthStencilView* view, UINT flags, FLOAT depth,
                                              UINT8 stencil, int loaderThread) {
    // The depth travels as the address of the caller's value, as the request's words do.
    const FLOAT* depthAddress = &depth;
    // The lambda copies the address, not the depth, and that address is this function's own
    // parameter. The lambda must therefore finish before this function returns; a deferred run
    // would read a dead stack slot.
    return RunGraphicsCall(loaderThread, [=] {
        D3D11Ctx_ClearDepthStencilView(view, flags, *depthAddress, stencil);
        // The context call has no result, so the lambda answers a constant 0. It shows nothing
        // about whether a context was present.
        return 0;
    });
}

void D3D11Ctx_ClearRenderTargetView(ID3D11RenderTargetView* view, const FLOAT colour[4]) {
    VA_CONTEXT_CALL(ClearRenderTargetView(view, colour));
}

// An array parameter is really a pointer, so the capture holds the address of the caller's four
// floats and not the values. They must stay valid and unchanged until the clear has run.
int D3D11Ctx_ClearRenderTargetView_MainThread(ID3D11RenderTargetView* view, const FLOAT colour[4],
                                              int loaderThread) {
    return RunGraphicsCall(loaderThread, [=] {
        D3D11Ctx_ClearRenderTargetView(view, colour);
        return 0;
    });
}

// Unlike the void context calls, this one reports a missing context. The mapped structure is then
// left unwritten, so its data pointer may be used only after success.
HRESULT D3D11Ctx_Map(ID3D11Resource* resource, UINT subresource, D3D11_MAP type, UINT flags,
                     D3D11_MAPPED_SUBRESOURCE* mapped) {
    ID3D11DeviceContext* context = Context();
    return context != nullptr ? context->Map(resource, subresource, type, flags, mapped) : E_FAIL;
}

// The lambda writes through the caller's mapped pointer, so that structure must outlive the call.
// The HRESULT comes back as an int with the same bits, which keeps failures negative.
int D3D11Ctx_Map_MainThread(ID3D11Resource* resource, UINT subresource, D3D11_MAP type, UINT flags,
                            D3D11_MAPPED_SUBRESOURCE* mapped, int loaderThread) {
    return RunGraphicsCall(loaderThread,
                           [=] { return D3D11Ctx_Map(resource, subresource, type, flags, mapped); });
}

void D3D11Ctx_UpdateSubresource(ID3D11Resource* dest, UINT destSubresource, const D3D11_BOX* destBox,
                                const void* data, UINT rowPitch, UINT depthPitch) {
    VA_CONTEXT_CALL(UpdateSubresource(dest, destSubresource, destBox, data, rowPitch, depthPitch));
}

// The box and the source data travel as addresses and are not copied by this wrapper. Both must
// remain valid until the lambda has run.
int D3D11Ctx_UpdateSubresource_MainThread(ID3D11Resource* dest, UINT destSubresource,
                                          const D3D11_BOX* destBox, const void* data, UINT rowPitch,
                                          UINT depthPitch, int loaderThread) {
    return RunGraphicsCall(loaderThread, [=] {
        D3D11Ctx_UpdateSubresource(dest, destSubresource, destBox, data, rowPitch, depthPitch);
        return 0;
    });
}

// Pairs with a successful Map of the same resource and subresource; after it, the mapped pointer
// must no longer be used. The context test sits inside the lambda, so it is made when the call
// runs rather than when it is requested.
int D3D11Ctx_Unmap_MainThread(ID3D11Resource* resource, UINT subresource, int loaderThread) {
    return RunGraphicsCall(loaderThread, [=] {
        VA_CONTEXT_CALL(Unmap(resource, subresource));
        return 0;
    });
}

#undef VA_CONTEXT_CALL

// ---- Device ----

int D3D11Dev_IsCreated() {
    return CurrentD3D11Device() != nullptr ? 1 : 0;
}

// E_FAIL for a missing device leaves support unwritten, so test the result before reading any flag
// bits from it.
HRESULT D3D11Dev_CheckFormatSupport(DXGI_FORMAT format, UINT* support) {
    return CurrentD3D11Device() != nullptr ? CurrentD3D11Device()->CheckFormatSupport(format, support)
                                           : E_FAIL;
}

// The first argument is the name of a counter member and the second is a whole device method call.
// The call is evaluated only when the device exists, and its result passes through Counted, so a
// missing device can change no counter.
#define VA_DEVICE_CREATE(counter, call)                                                                      \
    (CurrentD3D11Device() != nullptr ? Counted(D3D11ObjectCounters.counter, CurrentD3D11Device()->call)      \
                                     : E_FAIL)

// The runtime may hand back an existing state object with a further reference when the description
// matches one already made. The counter still goes up, so it counts successful creations to be
// released, not distinct objects.
HRESULT D3D11Dev_CreateBlendState(const D3D11_BLEND_DESC* desc, ID3D11BlendState** state) {
    return VA_DEVICE_CREATE(BlendState, CreateBlendState(desc, state));
}
HRESULT D3D11Dev_CreateDepthStencilState(const D3D11_DEPTH_STENCIL_DESC* desc,
                                         ID3D11DepthStencilState** state) {
    return VA_DEVICE_CREATE(DepthStencilState, CreateDepthStencilState(desc, state));
}
HRESULT D3D11Dev_CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC* elements, UINT count, const void* bytecode,
                                   SIZE_T bytecodeLength, ID3D11InputLayout** layout) {
    return VA_DEVICE_CREATE(InputLayout,
                            CreateInputLayout(elements, count, bytecode, bytecodeLength, layout));
}
HRESULT D3D11Dev_CreateRasterizerState(const D3D11_RASTERIZER_DESC* desc, ID3D11RasterizerState** state) {
    return VA_DEVICE_CREATE(RasterizerState, CreateRasterizerState(desc, state));
}
HRESULT D3D11Dev_CreateSamplerState(const D3D11_SAMPLER_DESC* desc, ID3D11SamplerState** state) {
    return VA_DEVICE_CREATE(SamplerState, CreateSamplerState(desc, state));
}

HRESULT D3D11Dev_CreateBuffer(const D3D11_BUFFER_DESC* desc, const D3D11_SUBRESOURCE_DATA* initial,
                              ID3D11Buffer** buffer) {
    return VA_DEVICE_CREATE(Buffer, CreateBuffer(desc, initial, buffer));
}
// The MainThread forms wrap the plain form instead of calling the device themselves, so counting
// and the device test happen once, at the place where the lambda runs. The description, initial
// data and output pointer are captured as addresses and must stay valid until then.
int D3D11Dev_CreateBuffer_MainThread(const D3D11_BUFFER_DESC* desc, const D3D11_SUBRESOURCE_DATA* initial,
                                     ID3D11Buffer** buffer, int loaderThread) {
    return RunGraphicsCall(loaderThread, [=] { return D3D11Dev_CreateBuffer(desc, initial, buffer); });
}

HRESULT D3D11Dev_CreateDepthStencilView(ID3D11Resource* resource, const D3D11_DEPTH_STENCIL_VIEW_DESC* desc,
                                        ID3D11DepthStencilView** view) {
    return VA_DEVICE_CREATE(DepthStencilView, CreateDepthStencilView(resource, desc, view));
}
int D3D11Dev_CreateDepthStencilView_MainThread(ID3D11Resource* resource,
                                               const D3D11_DEPTH_STENCIL_VIEW_DESC* desc,
                                               ID3D11DepthStencilView** view, int loaderThread) {
    return RunGraphicsCall(loaderThread,
                           [=] { return D3D11Dev_CreateDepthStencilView(resource, desc, view); });
}

HRESULT D3D11Dev_CreateGeometryShader(const void* bytecode, SIZE_T length, ID3D11ClassLinkage* linkage,
                                      ID3D11GeometryShader** shader) {
    return VA_DEVICE_CREATE(GeometryShader, CreateGeometryShader(bytecode, length, linkage, shader));
}
// The bytecode is captured by address with its length, so the buffer must not be freed before the
// shader has been created.
int D3D11Dev_CreateGeometryShader_MainThread(const void* bytecode, SIZE_T length, ID3D11ClassLinkage* linkage,
                                             ID3D11GeometryShader** shader, int loaderThread) {
    return RunGraphicsCall(loaderThread,
                           [=] { return D3D11Dev_CreateGeometryShader(bytecode, length, linkage, shader); });
}

HRESULT D3D11Dev_CreatePixelShader(const void* bytecode, SIZE_T length, ID3D11ClassLinkage* linkage,
                                   ID3D11PixelShader** shader) {
    return VA_DEVICE_CREATE(PixelShader, CreatePixelShader(bytecode, length, linkage, shader));
}
int D3D11Dev_CreatePixelShader_MainThread(const void* bytecode, SIZE_T length, ID3D11ClassLinkage* linkage,
                                          ID3D11PixelShader** shader, int loaderThread) {
    return RunGraphicsCall(loaderThread,
                           [=] { return D3D11Dev_CreatePixelShader(bytecode, length, linkage, shader); });
}

HRESULT D3D11Dev_CreateRenderTargetView(ID3D11Resource* resource, const D3D11_RENDER_TARGET_VIEW_DESC* desc,
                                        ID3D11RenderTargetView** view) {
    return VA_DEVICE_CREATE(RenderTargetView, CreateRenderTargetView(resource, desc, view));
}
int D3D11Dev_CreateRenderTargetView_MainThread(ID3D11Resource* resource,
                                               const D3D11_RENDER_TARGET_VIEW_DESC* desc,
                                               ID3D11RenderTargetView** view, int loaderThread) {
    return RunGraphicsCall(loaderThread,
                           [=] { return D3D11Dev_CreateRenderTargetView(resource, desc, view); });
}

HRESULT D3D11Dev_CreateShaderResourceView(ID3D11Resource* resource,
                                          const D3D11_SHADER_RESOURCE_VIEW_DESC* desc,
                                          ID3D11ShaderResourceView** view) {
    return VA_DEVICE_CREATE(ShaderResourceView, CreateShaderResourceView(resource, desc, view));
}
// The view holds its own reference to the resource once created, but the lambda takes none
// beforehand. The caller keeps the resource alive until this returns.
int D3D11Dev_CreateShaderResourceView_MainThread(ID3D11Resource* resource,
                                                 const D3D11_SHADER_RESOURCE_VIEW_DESC* desc,
                                                 ID3D11ShaderResourceView** view, int loaderThread) {
    return RunGraphicsCall(loaderThread,
                           [=] { return D3D11Dev_CreateShaderResourceView(resource, desc, view); });
}

HRESULT D3D11Dev_CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc, const D3D11_SUBRESOURCE_DATA* initial,
                                 ID3D11Texture2D** texture) {
    return VA_DEVICE_CREATE(Texture2D, CreateTexture2D(desc, initial, texture));
}
int D3D11Dev_CreateTexture2D_MainThread(const D3D11_TEXTURE2D_DESC* desc,
                                        const D3D11_SUBRESOURCE_DATA* initial, ID3D11Texture2D** texture,
                                        int loaderThread) {
    return RunGraphicsCall(loaderThread, [=] { return D3D11Dev_CreateTexture2D(desc, initial, texture); });
}

HRESULT D3D11Dev_CreateVertexShader(const void* bytecode, SIZE_T length, ID3D11ClassLinkage* linkage,
                                    ID3D11VertexShader** shader) {
    return VA_DEVICE_CREATE(VertexShader, CreateVertexShader(bytecode, length, linkage, shader));
}
int D3D11Dev_CreateVertexShader_MainThread(const void* bytecode, SIZE_T length, ID3D11ClassLinkage* linkage,
                                           ID3D11VertexShader** shader, int loaderThread) {
    return RunGraphicsCall(loaderThread,
                           [=] { return D3D11Dev_CreateVertexShader(bytecode, length, linkage, shader); });
}

// Texture3D has no separate plain form, so the counted creation is written inside the lambda. The
// object is released through the Texture3D forms generated further down.
int D3D11Dev_CreateTexture3D_MainThread(const D3D11_TEXTURE3D_DESC* desc,
                                        const D3D11_SUBRESOURCE_DATA* initial, ID3D11Texture3D** texture,
                                        int loaderThread) {
    return RunGraphicsCall(
        loaderThread, [=] { return VA_DEVICE_CREATE(Texture3D, CreateTexture3D(desc, initial, texture)); });
}

#undef VA_DEVICE_CREATE

namespace {

// One loop of the multisample fit: lowers the count until the format reports quality levels.
// 1 when a count was found (levels set), 0 when the count reached 1, -1 on fail-at-once.
int FitSampleCount(DXGI_FORMAT format, UINT* count, UINT* quality, int failAtOnce, UINT* levels) {
    // Expects a device and a count of at least 2, both ensured by the caller. Each pass lowers the
    // count by one rather than halving it: from 8, with 4 as the highest supported count, it asks
    // for 8, 7, 6, 5 and then 4.
    for (;;) {
        *levels = 0;
        const HRESULT result = CurrentD3D11Device()->CheckMultisampleQualityLevels(format, *count, levels);
        // Success alone is not enough, because the query can succeed with zero levels for an
        // unsupported count. The levels were zeroed before the query, so a failed call cannot
        // leave a stale number from an earlier pass.
        if (result == S_OK && *levels > 0) return 1;
        if (failAtOnce) {
            *quality = 0;
            // The count is left as requested while the quality is already 0, so after -1 the pair
            // is not a fitted result.
            return -1;
        }
        // The decrement comes before the test: 3 becomes 2 and is tried, while 2 becomes 1 and
        // ends the loop without a query. Single sampling is taken as the final fallback, and the
        // unsigned count never reaches 0.
        if (--*count <= 1) {
            *count = 1;
            *quality = 0;
            return 0;
        }
    }
}

} // namespace

int D3D11Dev_AdjustMultisampleSettings(DXGI_FORMAT format, UINT* count, UINT* quality, int failAtOnce) {
    // Both pointers are read and written below, and FitSampleCount calls the device without
    // testing it, so this check has to come first.
    if (count == nullptr || quality == nullptr || CurrentD3D11Device() == nullptr) return -1;
    // A count of 0 is taken as 1: there is nothing to fit.
    if (*count <= 1) {
        *count = 1;
        *quality = 0;
        // 0 means the settings can be used, including when they have fallen back to a count of 1
        // with quality 0. Failure is -1.
        return 0;
    }
    UINT colourLevels = 0, depthLevels = 0;
    // The colour format is fitted first and lowers the count in place, so the depth fit starts
    // from the count reached here and can only keep or lower it.
    int found = FitSampleCount(format, count, quality, failAtOnce, &colourLevels);
    // Both outcomes end the work: 0 has already set count 1 and quality 0, and -1 is the
    // fail-at-once answer. Past this line colourLevels is at least 1.
    if (found <= 0) return found;
    // D16_UNORM stands in for the depth side whatever depth format the caller uses, as the
    // function takes no depth format.
    found = FitSampleCount(DXGI_FORMAT_D16_UNORM, count, quality, failAtOnce, &depthLevels);
    if (found <= 0) return found;
    const UINT levels = colourLevels < depthLevels ? colourLevels : depthLevels;
    // Valid qualities run from 0 to levels - 1. Both fits found at least one level, so the
    // unsigned subtraction cannot wrap. With 4 colour levels, 2 depth levels and a requested
    // quality of 3, levels is 2 and the quality becomes 1.
    if (*quality > levels - 1) *quality = levels - 1;
    return 0;
}

// The fitted values are written through the caller's count and quality pointers, so both variables
// must outlive the call. The int result keeps the 0 or -1 meaning of the plain form.
int D3D11Dev_AdjustMultisampleSettings_MainThread(DXGI_FORMAT format, UINT* count, UINT* quality,
                                                  int failAtOnce, int loaderThread) {
    return RunGraphicsCall(
        loaderThread, [=] { return D3D11Dev_AdjustMultisampleSettings(format, count, quality, failAtOnce); });
}

// ---- Objects passed first ----

void D3D11Res_GetRenderTargetViewDesc(ID3D11RenderTargetView* view, D3D11_RENDER_TARGET_VIEW_DESC* desc) {
    if (view != nullptr) view->GetDesc(desc);
}

void D3D11Res_GetTexture2DDesc(ID3D11Texture2D* texture, D3D11_TEXTURE2D_DESC* desc) {
    if (texture != nullptr) texture->GetDesc(desc);
}

// GetResource adds a reference that the caller owns, and no counter goes up for it. Give it back
// with ComObject_Release; a counted release would lower a counter that this call never raised.
void D3D11Res_GetViewResource(ID3D11View* view, ID3D11Resource** resource) {
    if (view != nullptr) view->GetResource(resource);
}

// The release wrappers choose the counter from the function, not from the object, so each must be
// given the type its creating wrapper made.
ULONG D3D11Res_ReleaseBlendState(ID3D11BlendState* object) {
    return ReleaseCounted(D3D11ObjectCounters.BlendState, object);
}
ULONG D3D11Res_ReleaseDepthStencilState(ID3D11DepthStencilState* object) {
    return ReleaseCounted(D3D11ObjectCounters.DepthStencilState, object);
}
ULONG D3D11Res_ReleaseInputLayout(ID3D11InputLayout* object) {
    return ReleaseCounted(D3D11ObjectCounters.InputLayout, object);
}
ULONG D3D11Res_ReleaseRasterizerState(ID3D11RasterizerState* object) {
    return ReleaseCounted(D3D11ObjectCounters.RasterizerState, object);
}
ULONG D3D11Res_ReleaseRenderTargetView(ID3D11RenderTargetView* object) {
    return ReleaseCounted(D3D11ObjectCounters.RenderTargetView, object);
}
ULONG D3D11Res_ReleaseSamplerState(ID3D11SamplerState* object) {
    return ReleaseCounted(D3D11ObjectCounters.SamplerState, object);
}
ULONG D3D11Res_ReleaseShaderResourceView(ID3D11ShaderResourceView* object) {
    return ReleaseCounted(D3D11ObjectCounters.ShaderResourceView, object);
}

// Generates a plain and a MainThread release for one type. Name is pasted into both function
// names, so Buffer yields D3D11Res_ReleaseBuffer and D3D11Res_ReleaseBuffer_MainThread; the second
// calls the first, so the counter moves once whichever is used.
#define VA_RELEASE_FORMS(Name, Type, counter)                                                                \
    ULONG D3D11Res_Release##Name(Type* object) {                                                             \
        return ReleaseCounted(D3D11ObjectCounters.counter, object);                                          \
    }                                                                                                        \
    int D3D11Res_Release##Name##_MainThread(Type* object, int loaderThread) {                                \
        return RunGraphicsCall(loaderThread,                                                                 \
                               [=] { return static_cast<int>(D3D11Res_Release##Name(object)); });            \
    }
// The types listed here are those whose creation also has a MainThread form. The state objects,
// input layouts and the two colour views above have hand-written releases.
VA_RELEASE_FORMS(Buffer, ID3D11Buffer, Buffer)
VA_RELEASE_FORMS(DepthStencilView, ID3D11DepthStencilView, DepthStencilView)
VA_RELEASE_FORMS(GeometryShader, ID3D11GeometryShader, GeometryShader)
VA_RELEASE_FORMS(PixelShader, ID3D11PixelShader, PixelShader)
VA_RELEASE_FORMS(Texture2D, ID3D11Texture2D, Texture2D)
VA_RELEASE_FORMS(Texture3D, ID3D11Texture3D, Texture3D)
VA_RELEASE_FORMS(VertexShader, ID3D11VertexShader, VertexShader)
#undef VA_RELEASE_FORMS

// ---- DXGI ----

int Dxgi_IsFactoryCreated() {
    return GraphicsApiRefs.DxgiFactory != nullptr ? 1 : 0;
}

int Dxgi_IsFactory6Created() {
    return GraphicsApiRefs.DxgiFactory6 != nullptr ? 1 : 0;
}

// An index past the last adapter gives a failure code from DXGI, which is how an enumeration
// counting up from 0 ends. A missing factory also fails, so such a loop stops at once. An adapter
// that is returned carries a reference for the caller to release.
HRESULT Dxgi_EnumAdapters(UINT adapter, IDXGIAdapter** out) {
    IDXGIFactory* factory = GraphicsApiRefs.DxgiFactory;
    return factory != nullptr ? factory->EnumAdapters(adapter, out) : E_FAIL;
}

// Only the factory is tested. The device is passed on as it stands, so check D3D11Dev_IsCreated
// before asking for a swap chain.
HRESULT Dxgi_CreateSwapChain(DXGI_SWAP_CHAIN_DESC* desc, IDXGISwapChain** swapChain) {
    IDXGIFactory* factory = GraphicsApiRefs.DxgiFactory;
    return factory != nullptr ? factory->CreateSwapChain(CurrentD3D11Device(), desc, swapChain) : E_FAIL;
}

HRESULT Dxgi_MakeWindowAssociation(HWND window, UINT flags) {
    IDXGIFactory* factory = GraphicsApiRefs.DxgiFactory;
    return factory != nullptr ? factory->MakeWindowAssociation(window, flags) : E_FAIL;
}

// This needs the DxgiFactory2 reference, which is separate from the one Dxgi_IsFactoryCreated
// tests. E_FAIL can therefore come back even when that query answers 1.
HRESULT Dxgi_CreateSwapChainForHwnd(HWND window, const DXGI_SWAP_CHAIN_DESC1* desc,
                                    const DXGI_SWAP_CHAIN_FULLSCREEN_DESC* fullscreenDesc,
                                    IDXGIOutput* restrictToOutput, IDXGISwapChain1** swapChain) {
    IDXGIFactory2* factory = GraphicsApiRefs.DxgiFactory2;
    return factory != nullptr ? factory->CreateSwapChainForHwnd(CurrentD3D11Device(), window, desc,
                                                                fullscreenDesc, restrictToOutput, swapChain)
                              : E_FAIL;
}

// The riid must match the interface type behind out, since the void pointer gives the compiler
// nothing to check.
HRESULT Dxgi_EnumAdapterByGpuPreference(UINT adapter, DXGI_GPU_PREFERENCE preference, REFIID riid,
                                        void** out) {
    IDXGIFactory6* factory = GraphicsApiRefs.DxgiFactory6;
    return factory != nullptr ? factory->EnumAdapterByGpuPreference(adapter, preference, riid, out) : E_FAIL;
}

HRESULT Dxgi_GetAdapterDesc(IDXGIAdapter* adapter, DXGI_ADAPTER_DESC* desc) {
    return adapter != nullptr ? adapter->GetDesc(desc) : E_FAIL;
}

HRESULT Dxgi_EnumAdapterOutputs(IDXGIAdapter* adapter, UINT output, IDXGIOutput** out) {
    return adapter != nullptr ? adapter->EnumOutputs(output, out) : E_FAIL;
}

HRESULT Dxgi_GetOutputDesc(IDXGIOutput* output, DXGI_OUTPUT_DESC* desc) {
    return output != nullptr ? output->GetDesc(desc) : E_FAIL;
}

// Blocks the calling thread until the output's next vertical blank; with a null output it returns
// at once, so a loop paced by this call must check the result.
HRESULT Dxgi_WaitForOutputVBlank(IDXGIOutput* output) {
    return output != nullptr ? output->WaitForVBlank() : E_FAIL;
}

// GetBuffer adds a reference to a texture the swap chain already owns. It is counted as a
// Texture2D whatever riid asks for, so the matching release is D3D11Res_ReleaseTexture2D.
HRESULT Dxgi_GetSwapChainBuffer(IDXGISwapChain* swapChain, UINT buffer, REFIID riid, void** surface) {
    return swapChain != nullptr
               ? Counted(D3D11ObjectCounters.Texture2D, swapChain->GetBuffer(buffer, riid, surface))
               : E_FAIL;
}

HRESULT Dxgi_GetContainingOutput(IDXGISwapChain* swapChain, IDXGIOutput** output) {
    return swapChain != nullptr ? swapChain->GetContainingOutput(output) : E_FAIL;
}

// Present has success codes other than S_OK, such as the one for an occluded window, and they pass
// through unchanged. Comparing with S_OK is thus a stricter test than SUCCEEDED.
HRESULT Dxgi_PresentSwapChain(IDXGISwapChain* swapChain, UINT syncInterval, UINT flags) {
    return swapChain != nullptr ? swapChain->Present(syncInterval, flags) : E_FAIL;
}

// DXGI refuses to resize while references to the old buffers remain. Release the textures from
// Dxgi_GetSwapChainBuffer and the views made on them first, then fetch the buffers again
// afterwards.
HRESULT Dxgi_ResizeSwapChainBuffers(IDXGISwapChain* swapChain, UINT bufferCount, UINT width, UINT height,
                                    DXGI_FORMAT format, UINT flags) {
    return swapChain != nullptr ? swapChain->ResizeBuffers(bufferCount, width, height, format, flags)
                                : E_FAIL;
}

// A swap chain should be switched back to windowed mode through this call before its last release,
// because DXGI does not support releasing one that is still fullscreen.
HRESULT Dxgi_SetFullscreenState(IDXGISwapChain* swapChain, BOOL fullscreen, IDXGIOutput* target) {
    return swapChain != nullptr ? swapChain->SetFullscreenState(fullscreen, target) : E_FAIL;
}

} // namespace VaVor
