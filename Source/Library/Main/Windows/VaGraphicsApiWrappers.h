// The graphics-interface call wrappers: one small function per interface method
// the back ends use, on the held references of the singleton interfaces or on
// an object passed first. The _MainThread forms take a trailing loading-thread
// flag: with it set, the call is handed to the main thread (RunOnMainThread)
// and its result, or -1 when the hand-over was refused, comes back. Creating
// Direct3D 11 wrappers count the objects they make (only on exactly S_OK);
// releasing ones count them down whatever Release answers.
#pragma once

#include "VaCommon.h"
#include "platform/d3d/D3D11.h"
#include "platform/d3d/D3D9.h"
#include "platform/d3d/DirectDraw.h"

namespace VaVor {

// The held references: null while absent, set and cleared by the start-up and shutdown code.
struct GRAPHICS_API_REFS {
    // Null until the start-up code has made the device, so D3D11Dev_IsCreated has to be asked
    // before the D3D11Dev_ creators are used. A Direct3D 11 device may be called from several
    // threads, unlike its immediate context.
    Win32::ID3D11Device* D3D11Device;
    // The immediate context belongs to one thread at a time. That is why work from a loading
    // thread goes through the _MainThread forms instead of calling it directly.
    Win32::ID3D11DeviceContext* D3D11Context;
    // One factory object, held as the base interface and, when made by CreateDXGIFactory1 or 2,
    // under that interface too (one reference); the factory-6 interface has its own.
    Win32::IDXGIFactory* DxgiFactory;
    // Another view of the object in DxgiFactory, sharing its single reference. Shutdown must
    // release one of the two and null both; releasing through each would drop the count twice.
    Win32::IDXGIFactory1* DxgiFactory1;
    Win32::IDXGIFactory2* DxgiFactory2;
    // Unlike the two above, this one carries its own reference and needs its own release.
    Win32::IDXGIFactory6* DxgiFactory6;
    // The Direct3D 9 object and device; the 9Ex references are the same objects.
    Win32::IDirect3D9* D3D9Object;
    // Null when only plain Direct3D 9 is present. Where set, it is the object in D3D9Object, so it
    // is cleared along with that field, not released a second time.
    Win32::IDirect3D9Ex* D3D9ObjectEx;
    Win32::IDirect3DDevice9* D3D9Device;
    Win32::IDirect3DDevice9Ex* D3D9DeviceEx;
    // A swap chain is a child of the device: it has to be let go before the device is, and an
    // additional swap chain also before the device is reset.
    Win32::IDirect3DSwapChain9* D3D9SwapChain;
    // Used for vertical-blank timing through the DDraw7_ functions, not for drawing; it is
    // independent of the Direct3D 9 device.
    Win32::IDirectDraw7* DirectDraw;
};
extern GRAPHICS_API_REFS GraphicsApiRefs;

// Live Direct3D 11 objects per type, as the wrappers made and released them; never reset.
struct D3D11OBJECTCOUNTERS {
    // Plain integers, not atomics, so the counts hold only while creates and releases run on one
    // thread. The count follows calls, not reference counts: one create, an extra AddRef and two
    // wrapper releases give 1 - 2 = -1. Pair each wrapper release with a wrapper create.
    std::int32_t Buffer;
    std::int32_t Texture1D;
    std::int32_t Texture2D;
    std::int32_t Texture3D;
    std::int32_t ShaderResourceView;
    std::int32_t RenderTargetView;
    std::int32_t DepthStencilView;
    std::int32_t InputLayout;
    std::int32_t VertexShader;
    std::int32_t GeometryShader;
    std::int32_t PixelShader;
    // Direct3D 11 hands back the same state object for an identical description, with one more
    // reference. Two equal creates therefore count 2 here for a single object, and two releases
    // bring it back to 0. The same goes for the depth-stencil, rasterizer and sampler states
    // below.
    std::int32_t BlendState;
    std::int32_t DepthStencilState;
    std::int32_t RasterizerState;
    std::int32_t SamplerState;
};
extern D3D11OBJECTCOUNTERS D3D11ObjectCounters;

// ---- Any interface ----
Win32::ULONG ComObject_Release(Win32::IUnknown* object);
// Needed when the last reference may be dropped on a loading thread, since the destruction then
// happens inside this call. With flag 0 the release runs at once on the calling thread.
int ComObject_Release_MainThread(Win32::IUnknown* object, int loaderThread);
// Releases the object held in a slot, if any, and empties the slot.
template <class T> void ComObject_ReleaseAndClear(T*& object) {
    // The test makes an absent object harmless, so shutdown code can pass slots that were never
    // filled. T must be a complete type here, or the conversion to IUnknown does not compile. No
    // Direct3D 11 counter moves, because IUnknown does not tell the object's type.
    if (object != nullptr) ComObject_Release(object);
    // Cleared even if other holders keep the object alive: the slot gives up its own reference,
    // nothing more. A second call on the same slot then does nothing.
    object = nullptr;
}
// The two GetDesc overloads are picked by the static pointer type, so a swap chain or surface held
// as a base interface has to be cast first.
Win32::HRESULT ComObject_GetDesc(Win32::IDXGISwapChain* swapChain, Win32::DXGI_SWAP_CHAIN_DESC* desc);
Win32::HRESULT ComObject_GetDesc(Win32::IDirect3DSurface9* surface, Win32::D3DSURFACE_DESC* desc);

// ---- Direct3D 11 immediate context ----
void D3D11Ctx_CSSetShader(Win32::ID3D11ComputeShader* shader, Win32::ID3D11ClassInstance* const* instances,
                          Win32::UINT count);
// Both resources must have the same type and dimensions and compatible formats, and neither may be
// mapped. The method has no result, so a mismatch shows up only as a copy that did not happen.
void D3D11Ctx_CopyResource(Win32::ID3D11Resource* dest, Win32::ID3D11Resource* source);
// x, y and z are the target position, while sourceBox is in source coordinates; a null box copies
// the whole subresource. Box ends are exclusive: left 0 and right 16 copy 16 columns, and an empty
// box copies nothing. Depth and multisampled resources must be copied whole.
void D3D11Ctx_CopySubresourceRegion(Win32::ID3D11Resource* dest, Win32::UINT destSubresource, Win32::UINT x,
                                    Win32::UINT y, Win32::UINT z, Win32::ID3D11Resource* source,
                                    Win32::UINT sourceSubresource, const Win32::D3D11_BOX* sourceBox);
// Stage bindings persist from draw to draw, so a null shader must be set to switch the domain
// stage off again; it works as a pair with the hull stage.
void D3D11Ctx_DSSetShader(Win32::ID3D11DomainShader* shader, Win32::ID3D11ClassInstance* const* instances,
                          Win32::UINT count);
void D3D11Ctx_Draw(Win32::UINT vertexCount, Win32::UINT startVertex);
// baseVertex is added to each index after it is read and may be negative: index 5 with baseVertex
// 100 fetches vertex 105. startIndex counts indices, not bytes.
void D3D11Ctx_DrawIndexed(Win32::UINT indexCount, Win32::UINT startIndex, Win32::INT baseVertex);
// A null shader removes the geometry stage. Without that, a later draw would still run through the
// shader bound last.
void D3D11Ctx_GSSetShader(Win32::ID3D11GeometryShader* shader, Win32::ID3D11ClassInstance* const* instances,
                          Win32::UINT count);
void D3D11Ctx_HSSetShader(Win32::ID3D11HullShader* shader, Win32::ID3D11ClassInstance* const* instances,
                          Win32::UINT count);
// The format must be the 16-bit or 32-bit unsigned integer one and has to match how the buffer was
// filled; the offset is in bytes.
void D3D11Ctx_IASetIndexBuffer(Win32::ID3D11Buffer* buffer, Win32::DXGI_FORMAT format, Win32::UINT offset);
// The layout must fit the input signature of the vertex shader in use at draw time, so a change of
// vertex shader may need a change of layout.
void D3D11Ctx_IASetInputLayout(Win32::ID3D11InputLayout* layout);
void D3D11Ctx_IASetPrimitiveTopology(Win32::D3D11_PRIMITIVE_TOPOLOGY topology);
// The three arrays run in parallel with count entries each. startSlot 1 and count 2 set slots 1
// and 2 from entries 0 and 1, and leave slot 0 as it was. Strides and offsets are in bytes.
void D3D11Ctx_IASetVertexBuffers(Win32::UINT startSlot, Win32::UINT count,
                                 Win32::ID3D11Buffer* const* buffers, const Win32::UINT* strides,
                                 const Win32::UINT* offsets);
// blendFactor is really a pointer and may be null, which means 1, 1, 1, 1. sampleMask has one bit
// per sample; 0 would suppress all colour output, so the usual value has all bits set.
void D3D11Ctx_OMSetBlendState(Win32::ID3D11BlendState* state, const Win32::FLOAT blendFactor[4],
                              Win32::UINT sampleMask);
// The reference value travels with the call and is not part of the state object, so changing only
// stencilRef still means setting the state again.
void D3D11Ctx_OMSetDepthStencilState(Win32::ID3D11DepthStencilState* state, Win32::UINT stencilRef);
// This sets the whole output binding, not a range: with count 1, targets 1 to 7 are unbound, and a
// null depthView unbinds the depth buffer. Pass the depth view again if it should stay.
void D3D11Ctx_OMSetRenderTargets(Win32::UINT count, Win32::ID3D11RenderTargetView* const* views,
                                 Win32::ID3D11DepthStencilView* depthView);
void D3D11Ctx_PSSetConstantBuffers(Win32::UINT startSlot, Win32::UINT count,
                                   Win32::ID3D11Buffer* const* buffers);
// startSlot is a sampler slot, numbered apart from the texture slots: one sampler can serve
// several textures.
void D3D11Ctx_PSSetSamplers(Win32::UINT startSlot, Win32::UINT count,
                            Win32::ID3D11SamplerState* const* samplers);
void D3D11Ctx_PSSetShader(Win32::ID3D11PixelShader* shader, Win32::ID3D11ClassInstance* const* instances,
                          Win32::UINT count);
// A resource still bound as a render target cannot be read at the same time; the runtime puts null
// in its slot. Unbind the target first, then set the view here.
void D3D11Ctx_PSSetShaderResources(Win32::UINT startSlot, Win32::UINT count,
                                   Win32::ID3D11ShaderResourceView* const* views);
// A null state selects the Direct3D defaults, which cull back faces and leave the scissor test
// off.
void D3D11Ctx_RSSetState(Win32::ID3D11RasterizerState* state);
// The viewports are replaced as a set, so those beyond count are disabled. Direct3D 11 does not
// set one by itself when the render target changes.
void D3D11Ctx_RSSetViewports(Win32::UINT count, const Win32::D3D11_VIEWPORT* viewports);
// The source is multisampled and the target single-sampled, of equal size. The format has to be
// named because either resource may be typeless.
void D3D11Ctx_ResolveSubresource(Win32::ID3D11Resource* dest, Win32::UINT destSubresource,
                                 Win32::ID3D11Resource* source, Win32::UINT sourceSubresource,
                                 Win32::DXGI_FORMAT format);
void D3D11Ctx_VSSetConstantBuffers(Win32::UINT startSlot, Win32::UINT count,
                                   Win32::ID3D11Buffer* const* buffers);
void D3D11Ctx_VSSetShader(Win32::ID3D11VertexShader* shader, Win32::ID3D11ClassInstance* const* instances,
                          Win32::UINT count);
// flags choose depth, stencil or both, and the value of an unchosen part is ignored. The whole
// view is cleared, whatever viewport or scissor rectangle is set.
void D3D11Ctx_ClearDepthStencilView(Win32::ID3D11DepthStencilView* view, Win32::UINT flags,
                                    Win32::FLOAT depth, Win32::UINT8 stencil);
int D3D11Ctx_ClearDepthStencilView_MainThread(Win32::ID3D11DepthStencilView* view, Win32::UINT flags,
                                              Win32::FLOAT depth, Win32::UINT8 stencil, int loaderThread);
void D3D11Ctx_ClearRenderTargetView(Win32::ID3D11RenderTargetView* view, const Win32::FLOAT colour[4]);
// colour is a pointer despite its array form, so it is not copied into the parameter. The array
// has to live until the call returns, which a local one does, as the asking thread waits.
int D3D11Ctx_ClearRenderTargetView_MainThread(Win32::ID3D11RenderTargetView* view,
                                              const Win32::FLOAT colour[4], int loaderThread);
// The result must be tested before mapped is used. Rows lie RowPitch bytes apart, which can be
// more than their content: 100 pixels of 4 bytes need 400, yet the pitch may be 512. With the
// discard type the old contents are gone and the part in use must be rewritten.
Win32::HRESULT D3D11Ctx_Map(Win32::ID3D11Resource* resource, Win32::UINT subresource, Win32::D3D11_MAP type,
                            Win32::UINT flags, Win32::D3D11_MAPPED_SUBRESOURCE* mapped);
// The mapped memory stays valid after the call, up to the unmap, so a loading thread can have the
// mapping done for it, fill the memory itself and then hand over the unmap.
int D3D11Ctx_Map_MainThread(Win32::ID3D11Resource* resource, Win32::UINT subresource, Win32::D3D11_MAP type,
                            Win32::UINT flags, Win32::D3D11_MAPPED_SUBRESOURCE* mapped, int loaderThread);
// The pitches describe the data in memory, not the texture: a tightly packed 16 x 8 block of
// 4-byte pixels has rowPitch 64 and depthPitch 512. A null box updates the whole subresource. The
// data is copied before the method returns.
void D3D11Ctx_UpdateSubresource(Win32::ID3D11Resource* dest, Win32::UINT destSubresource,
                                const Win32::D3D11_BOX* destBox, const void* data, Win32::UINT rowPitch,
                                Win32::UINT depthPitch);
// The caller may free or reuse data as soon as this returns, since the copy has been taken by then
// on either thread.
int D3D11Ctx_UpdateSubresource_MainThread(Win32::ID3D11Resource* dest, Win32::UINT destSubresource,
                                          const Win32::D3D11_BOX* destBox, const void* data,
                                          Win32::UINT rowPitch, Win32::UINT depthPitch, int loaderThread);
// Owed once for each successful map, with the same subresource number; the GPU must not use the
// resource until then.
int D3D11Ctx_Unmap_MainThread(Win32::ID3D11Resource* resource, Win32::UINT subresource, int loaderThread);

// ---- Direct3D 11 device ----
int D3D11Dev_IsCreated();
// Success does not yet mean that a use is possible: the answer is a bit set in support, and the
// bit for the intended use has to be tested.
Win32::HRESULT D3D11Dev_CheckFormatSupport(Win32::DXGI_FORMAT format, Win32::UINT* support);
// Equal descriptions yield one shared object, so each successful call still needs its own
// D3D11Res_ReleaseBlendState.
Win32::HRESULT D3D11Dev_CreateBlendState(const Win32::D3D11_BLEND_DESC* desc,
                                         Win32::ID3D11BlendState** state);
Win32::HRESULT D3D11Dev_CreateDepthStencilState(const Win32::D3D11_DEPTH_STENCIL_DESC* desc,
                                                Win32::ID3D11DepthStencilState** state);
// bytecode is compiled vertex shader code, against whose input signature the elements are checked.
// It is not needed after the call, and the layout also fits other shaders with the same signature.
Win32::HRESULT D3D11Dev_CreateInputLayout(const Win32::D3D11_INPUT_ELEMENT_DESC* elements, Win32::UINT count,
                                          const void* bytecode, Win32::SIZE_T bytecodeLength,
                                          Win32::ID3D11InputLayout** layout);
Win32::HRESULT D3D11Dev_CreateRasterizerState(const Win32::D3D11_RASTERIZER_DESC* desc,
                                              Win32::ID3D11RasterizerState** state);
Win32::HRESULT D3D11Dev_CreateSamplerState(const Win32::D3D11_SAMPLER_DESC* desc,
                                           Win32::ID3D11SamplerState** state);
// initial may be null unless the usage is immutable. A constant buffer's size must be a multiple
// of 16, so 20 bytes of constants need 32. With a null output pointer Direct3D merely checks the
// arguments and answers S_FALSE; nothing is made, which is why only S_OK counts.
Win32::HRESULT D3D11Dev_CreateBuffer(const Win32::D3D11_BUFFER_DESC* desc,
                                     const Win32::D3D11_SUBRESOURCE_DATA* initial,
                                     Win32::ID3D11Buffer** buffer);
int D3D11Dev_CreateBuffer_MainThread(const Win32::D3D11_BUFFER_DESC* desc,
                                     const Win32::D3D11_SUBRESOURCE_DATA* initial,
                                     Win32::ID3D11Buffer** buffer, int loaderThread);
// A null desc takes the resource's own format and its first mip level. A typeless texture needs a
// filled-in one. The view holds a reference to its resource, so the resource may be released
// before it.
Win32::HRESULT D3D11Dev_CreateDepthStencilView(Win32::ID3D11Resource* resource,
                                               const Win32::D3D11_DEPTH_STENCIL_VIEW_DESC* desc,
                                               Win32::ID3D11DepthStencilView** view);
int D3D11Dev_CreateDepthStencilView_MainThread(Win32::ID3D11Resource* resource,
                                               const Win32::D3D11_DEPTH_STENCIL_VIEW_DESC* desc,
                                               Win32::ID3D11DepthStencilView** view, int loaderThread);
// The length is in bytes and must cover the whole compiled blob. linkage is null unless the shader
// uses dynamic linking.
Win32::HRESULT D3D11Dev_CreateGeometryShader(const void* bytecode, Win32::SIZE_T length,
                                             Win32::ID3D11ClassLinkage* linkage,
                                             Win32::ID3D11GeometryShader** shader);
int D3D11Dev_CreateGeometryShader_MainThread(const void* bytecode, Win32::SIZE_T length,
                                             Win32::ID3D11ClassLinkage* linkage,
                                             Win32::ID3D11GeometryShader** shader, int loaderThread);
Win32::HRESULT D3D11Dev_CreatePixelShader(const void* bytecode, Win32::SIZE_T length,
                                          Win32::ID3D11ClassLinkage* linkage,
                                          Win32::ID3D11PixelShader** shader);
int D3D11Dev_CreatePixelShader_MainThread(const void* bytecode, Win32::SIZE_T length,
                                          Win32::ID3D11ClassLinkage* linkage,
                                          Win32::ID3D11PixelShader** shader, int loaderThread);
// For a back buffer, the view keeps the buffer referenced and so has to go before
// Dxgi_ResizeSwapChainBuffers.
Win32::HRESULT D3D11Dev_CreateRenderTargetView(Win32::ID3D11Resource* resource,
                                               const Win32::D3D11_RENDER_TARGET_VIEW_DESC* desc,
                                               Win32::ID3D11RenderTargetView** view);
int D3D11Dev_CreateRenderTargetView_MainThread(Win32::ID3D11Resource* resource,
                                               const Win32::D3D11_RENDER_TARGET_VIEW_DESC* desc,
                                               Win32::ID3D11RenderTargetView** view, int loaderThread);
// A null desc covers all mip levels of the resource. The texture must have been created with the
// shader-resource bind flag.
Win32::HRESULT D3D11Dev_CreateShaderResourceView(Win32::ID3D11Resource* resource,
                                                 const Win32::D3D11_SHADER_RESOURCE_VIEW_DESC* desc,
                                                 Win32::ID3D11ShaderResourceView** view);
int D3D11Dev_CreateShaderResourceView_MainThread(Win32::ID3D11Resource* resource,
                                                 const Win32::D3D11_SHADER_RESOURCE_VIEW_DESC* desc,
                                                 Win32::ID3D11ShaderResourceView** view, int loaderThread);
// initial points to an array with one entry per subresource, the mip levels of slice 0 first. With
// 3 levels and 6 slices that is 18 entries, and level 1 of slice 2 is entry 2 * 3 + 1 = 7. It may
// be null for a texture filled later.
Win32::HRESULT D3D11Dev_CreateTexture2D(const Win32::D3D11_TEXTURE2D_DESC* desc,
                                        const Win32::D3D11_SUBRESOURCE_DATA* initial,
                                        Win32::ID3D11Texture2D** texture);
int D3D11Dev_CreateTexture2D_MainThread(const Win32::D3D11_TEXTURE2D_DESC* desc,
                                        const Win32::D3D11_SUBRESOURCE_DATA* initial,
                                        Win32::ID3D11Texture2D** texture, int loaderThread);
Win32::HRESULT D3D11Dev_CreateVertexShader(const void* bytecode, Win32::SIZE_T length,
                                           Win32::ID3D11ClassLinkage* linkage,
                                           Win32::ID3D11VertexShader** shader);
int D3D11Dev_CreateVertexShader_MainThread(const void* bytecode, Win32::SIZE_T length,
                                           Win32::ID3D11ClassLinkage* linkage,
                                           Win32::ID3D11VertexShader** shader, int loaderThread);
// Volume textures have just this form here: code already on the main thread passes loaderThread 0
// and gets the call directly.
int D3D11Dev_CreateTexture3D_MainThread(const Win32::D3D11_TEXTURE3D_DESC* desc,
                                        const Win32::D3D11_SUBRESOURCE_DATA* initial,
                                        Win32::ID3D11Texture3D** texture, int loaderThread);
// Fits a multisample count and quality to what the colour format and a 16-bit depth buffer
// support: 0, or -1 when the fail-at-once flag is set and the count is not supported.
int D3D11Dev_AdjustMultisampleSettings(Win32::DXGI_FORMAT format, Win32::UINT* count, Win32::UINT* quality,
                                       int failAtOnce);
// count and quality are changed in place, so they hold the fitted values to create with
// afterwards. Direct3D 11 reports a number of quality levels, 0 for an unsupported count; with 4
// levels the valid qualities are 0 to 3.
int D3D11Dev_AdjustMultisampleSettings_MainThread(Win32::DXGI_FORMAT format, Win32::UINT* count,
                                                  Win32::UINT* quality, int failAtOnce, int loaderThread);

// ---- Direct3D 11 objects passed first ----
void D3D11Res_GetRenderTargetViewDesc(Win32::ID3D11RenderTargetView* view,
                                      Win32::D3D11_RENDER_TARGET_VIEW_DESC* desc);
// Gives the texture as made: one created with 0 mip levels reports the real number of its full
// chain.
void D3D11Res_GetTexture2DDesc(Win32::ID3D11Texture2D* texture, Win32::D3D11_TEXTURE2D_DESC* desc);
// The resource comes back with an added reference that no creating wrapper counted. Give it back
// with ComObject_Release; a counting release would leave its type's counter one too low.
void D3D11Res_GetViewResource(Win32::ID3D11View* view, Win32::ID3D11Resource** resource);
// The answer is the reference count left, useful for diagnosis at most. The immediate context
// keeps bound objects alive, so the counter can drop while the object lives on until it is
// unbound.
Win32::ULONG D3D11Res_ReleaseBlendState(Win32::ID3D11BlendState* object);
Win32::ULONG D3D11Res_ReleaseDepthStencilState(Win32::ID3D11DepthStencilState* object);
Win32::ULONG D3D11Res_ReleaseGeometryShader(Win32::ID3D11GeometryShader* object);
int D3D11Res_ReleaseGeometryShader_MainThread(Win32::ID3D11GeometryShader* object, int loaderThread);
Win32::ULONG D3D11Res_ReleaseInputLayout(Win32::ID3D11InputLayout* object);
Win32::ULONG D3D11Res_ReleaseRasterizerState(Win32::ID3D11RasterizerState* object);
Win32::ULONG D3D11Res_ReleaseRenderTargetView(Win32::ID3D11RenderTargetView* object);
Win32::ULONG D3D11Res_ReleaseSamplerState(Win32::ID3D11SamplerState* object);
Win32::ULONG D3D11Res_ReleaseShaderResourceView(Win32::ID3D11ShaderResourceView* object);
// Takes over the caller's reference, so the pointer must not be used afterwards and the caller
// clears it; unlike ComObject_ReleaseAndClear, this cannot empty the slot.
Win32::ULONG D3D11Res_ReleaseBuffer(Win32::ID3D11Buffer* object);
int D3D11Res_ReleaseBuffer_MainThread(Win32::ID3D11Buffer* object, int loaderThread);
Win32::ULONG D3D11Res_ReleaseDepthStencilView(Win32::ID3D11DepthStencilView* object);
int D3D11Res_ReleaseDepthStencilView_MainThread(Win32::ID3D11DepthStencilView* object, int loaderThread);
Win32::ULONG D3D11Res_ReleasePixelShader(Win32::ID3D11PixelShader* object);
int D3D11Res_ReleasePixelShader_MainThread(Win32::ID3D11PixelShader* object, int loaderThread);
// For textures from D3D11Dev_CreateTexture2D. A back buffer from Dxgi_GetSwapChainBuffer was never
// counted up, so it belongs to ComObject_Release.
Win32::ULONG D3D11Res_ReleaseTexture2D(Win32::ID3D11Texture2D* object);
int D3D11Res_ReleaseTexture2D_MainThread(Win32::ID3D11Texture2D* object, int loaderThread);
Win32::ULONG D3D11Res_ReleaseTexture3D(Win32::ID3D11Texture3D* object);
int D3D11Res_ReleaseTexture3D_MainThread(Win32::ID3D11Texture3D* object, int loaderThread);
Win32::ULONG D3D11Res_ReleaseVertexShader(Win32::ID3D11VertexShader* object);
int D3D11Res_ReleaseVertexShader_MainThread(Win32::ID3D11VertexShader* object, int loaderThread);

// ---- DXGI ----
int Dxgi_IsFactoryCreated();
// To be asked before Dxgi_EnumAdapterByGpuPreference, because older systems have a factory but not
// this interface.
int Dxgi_IsFactory6Created();
// Meant for a loop from adapter 0 upwards that ends at the not-found result. Each adapter received
// carries a reference the caller must release.
Win32::HRESULT Dxgi_EnumAdapters(Win32::UINT adapter, Win32::IDXGIAdapter** out);
// DXGI also needs a device to create a swap chain for; it is not a parameter here, so it has to
// come from the held references. A width or height of 0 takes the size of the window's client
// area.
Win32::HRESULT Dxgi_CreateSwapChain(Win32::DXGI_SWAP_CHAIN_DESC* desc, Win32::IDXGISwapChain** swapChain);
// DXGI applies this to the factory that made the swap chain, so it has effect for swap chains
// created through the same held factory.
Win32::HRESULT Dxgi_MakeWindowAssociation(Win32::HWND window, Win32::UINT flags);
// Needs the factory-2 interface. A null fullscreenDesc makes a windowed swap chain and a null
// restrictToOutput leaves it free to show on other outputs.
Win32::HRESULT Dxgi_CreateSwapChainForHwnd(Win32::HWND window, const Win32::DXGI_SWAP_CHAIN_DESC1* desc,
                                           const Win32::DXGI_SWAP_CHAIN_FULLSCREEN_DESC* fullscreenDesc,
                                           Win32::IDXGIOutput* restrictToOutput,
                                           Win32::IDXGISwapChain1** swapChain);
// Here adapter is a rank in the preferred order, so 0 is the best match and need not be adapter 0
// of Dxgi_EnumAdapters. riid must name the interface type that out points to.
Win32::HRESULT Dxgi_EnumAdapterByGpuPreference(Win32::UINT adapter, Win32::DXGI_GPU_PREFERENCE preference,
                                               Win32::REFIID riid, void** out);
Win32::HRESULT Dxgi_GetAdapterDesc(Win32::IDXGIAdapter* adapter, Win32::DXGI_ADAPTER_DESC* desc);
Win32::HRESULT Dxgi_EnumAdapterOutputs(Win32::IDXGIAdapter* adapter, Win32::UINT output,
                                       Win32::IDXGIOutput** out);
// The desktop rectangle can have negative coordinates, as for a monitor placed left of the primary
// one.
Win32::HRESULT Dxgi_GetOutputDesc(Win32::IDXGIOutput* output, Win32::DXGI_OUTPUT_DESC* desc);
// Blocks the calling thread until the next vertical blank.
Win32::HRESULT Dxgi_WaitForOutputVBlank(Win32::IDXGIOutput* output);
// The surface holds a reference to the back buffer. Resizing fails while one is outstanding, so it
// must not be kept for longer than needed.
Win32::HRESULT Dxgi_GetSwapChainBuffer(Win32::IDXGISwapChain* swapChain, Win32::UINT buffer,
                                       Win32::REFIID riid, void** surface);
Win32::HRESULT Dxgi_GetContainingOutput(Win32::IDXGISwapChain* swapChain, Win32::IDXGIOutput** output);
// syncInterval 0 presents without waiting, and 1 waits for the next blank. An occluded window
// gives a success code other than S_OK, so test for failure rather than comparing with S_OK.
Win32::HRESULT Dxgi_PresentSwapChain(Win32::IDXGISwapChain* swapChain, Win32::UINT syncInterval,
                                     Win32::UINT flags);
// References to the back buffers, including those held by views and by the pipeline, must be gone
// first or DXGI refuses the call. A bufferCount of 0 keeps the number, width and height 0 take the
// client area, and the unknown format keeps the format.
Win32::HRESULT Dxgi_ResizeSwapChainBuffers(Win32::IDXGISwapChain* swapChain, Win32::UINT bufferCount,
                                           Win32::UINT width, Win32::UINT height, Win32::DXGI_FORMAT format,
                                           Win32::UINT flags);
// target must be null when leaving full screen. A swap chain has to be back in windowed mode
// before its last release.
Win32::HRESULT Dxgi_SetFullscreenState(Win32::IDXGISwapChain* swapChain, Win32::BOOL fullscreen,
                                       Win32::IDXGIOutput* target);

// ---- Direct3D 9 object ----
int D3D9Obj_IsCreated();
int D3D9Obj_IsExCreated();
// Tests the pairing alone; that the depth format itself is usable is a separate question for
// D3D9Obj_CheckDeviceFormat.
Win32::HRESULT D3D9Obj_CheckDepthStencilMatch(Win32::UINT adapter, Win32::D3DDEVTYPE type,
                                              Win32::D3DFORMAT adapterFormat,
                                              Win32::D3DFORMAT renderTargetFormat,
                                              Win32::D3DFORMAT depthFormat);
// adapterFormat is the display mode's format and checkFormat the one in question. The answer holds
// for this usage and resource type, so a format fit for textures may still fail as a render
// target.
Win32::HRESULT D3D9Obj_CheckDeviceFormat(Win32::UINT adapter, Win32::D3DDEVTYPE type,
                                         Win32::D3DFORMAT adapterFormat, Win32::DWORD usage,
                                         Win32::D3DRESOURCETYPE resourceType, Win32::D3DFORMAT checkFormat);
Win32::HRESULT D3D9Obj_GetAdapterIdentifier(Win32::UINT adapter, Win32::DWORD flags,
                                            Win32::D3DADAPTER_IDENTIFIER9* identifier);
Win32::HMONITOR D3D9Obj_GetAdapterMonitor(Win32::UINT adapter);
// Works before a device exists and so can guide its creation; D3D9Dev_GetDeviceCaps asks the
// device already made.
Win32::HRESULT D3D9Obj_GetDeviceCaps(Win32::UINT adapter, Win32::D3DDEVTYPE type, Win32::D3DCAPS9* caps);
// The Direct3D 9 twin of D3D11Dev_AdjustMultisampleSettings (types go down to 0).
int D3D9Obj_AdjustMultisampleSettings(Win32::D3DFORMAT format, Win32::D3DMULTISAMPLE_TYPE* type,
                                      Win32::DWORD* quality, int failAtOnce);
// In Direct3D 9, type 0 is no multisampling, while type 1 is the non-maskable kind, whose pattern
// is picked by quality. The type is thus not purely a sample count.
int D3D9Obj_AdjustMultisampleSettings_MainThread(Win32::D3DFORMAT format, Win32::D3DMULTISAMPLE_TYPE* type,
                                                 Win32::DWORD* quality, int failAtOnce, int loaderThread);

// ---- Direct3D 9 device ----
int D3D9Dev_IsCreated();
Win32::HRESULT D3D9Dev_BeginScene();
// count 0 goes with null rects and clears the whole viewport, not the whole target as the Direct3D
// 11 view clears do. Set the viewport first if more is wanted.
Win32::HRESULT D3D9Dev_Clear(Win32::DWORD count, const Win32::D3DRECT* rects, Win32::DWORD flags,
                             Win32::D3DCOLOR colour, float z, Win32::DWORD stencil);
// No count is passed: the array must finish with the end element, or the runtime reads on past it.
Win32::HRESULT D3D9Dev_CreateVertexDeclaration(const Win32::D3DVERTEXELEMENT9* elements,
                                               Win32::IDirect3DVertexDeclaration9** declaration);
Win32::HRESULT D3D9Dev_CreateVolumeTexture(Win32::UINT width, Win32::UINT height, Win32::UINT depth,
                                           Win32::UINT levels, Win32::DWORD usage, Win32::D3DFORMAT format,
                                           Win32::D3DPOOL pool, Win32::IDirect3DVolumeTexture9** texture,
                                           Win32::HANDLE* shared);
// The last argument counts primitives, not indices: a quad as a triangle list is 2, reading 6
// indices. minIndex and vertexCount give the range of vertices used, before baseVertex is added.
Win32::HRESULT D3D9Dev_DrawIndexedPrimitive(Win32::D3DPRIMITIVETYPE type, Win32::INT baseVertex,
                                            Win32::UINT minIndex, Win32::UINT vertexCount,
                                            Win32::UINT startIndex, Win32::UINT primitiveCount);
// Reads vertices and indices from plain memory. Direct3D 9 leaves stream 0 and the index buffer
// unset afterwards, so both must be bound again before the next D3D9Dev_DrawIndexedPrimitive.
Win32::HRESULT D3D9Dev_DrawIndexedPrimitiveUP(Win32::D3DPRIMITIVETYPE type, Win32::UINT minIndex,
                                              Win32::UINT vertexCount, Win32::UINT primitiveCount,
                                              const void* indices, Win32::D3DFORMAT indexFormat,
                                              const void* vertices, Win32::UINT stride);
// As with the indexed form, stream 0 is unset afterwards and must be bound again before drawing
// from buffers.
Win32::HRESULT D3D9Dev_DrawPrimitiveUP(Win32::D3DPRIMITIVETYPE type, Win32::UINT primitiveCount,
                                       const void* vertices, Win32::UINT stride);
// Closes the scene of a D3D9Dev_BeginScene that succeeded; scenes do not nest.
Win32::HRESULT D3D9Dev_EndScene();
// Adds a reference to the surface. It must be released before the device is reset, or the reset
// fails.
Win32::HRESULT D3D9Dev_GetBackBuffer(Win32::UINT swapChain, Win32::UINT index, Win32::D3DBACKBUFFER_TYPE type,
                                     Win32::IDirect3DSurface9** surface);
Win32::HRESULT D3D9Dev_GetDepthStencilSurface(Win32::IDirect3DSurface9** surface);
Win32::HRESULT D3D9Dev_GetDeviceCaps(Win32::D3DCAPS9* caps);
Win32::HRESULT D3D9Dev_GetMaterial(Win32::D3DMATERIAL9* material);
// Copies video memory to a system-memory surface of the same size and format. The source may not
// be multisampled; such a target is first resolved with D3D9Dev_StretchRect.
Win32::HRESULT D3D9Dev_GetRenderTargetData(Win32::IDirect3DSurface9* renderTarget,
                                           Win32::IDirect3DSurface9* dest);
Win32::HRESULT D3D9Dev_LightEnable(Win32::DWORD index, Win32::BOOL enable);
// Null switches the depth buffer off. The surface must be at least as large as the render target
// and have the same multisample type.
Win32::HRESULT D3D9Dev_SetDepthStencilSurface(Win32::IDirect3DSurface9* surface);
Win32::HRESULT D3D9Dev_SetDialogBoxMode(Win32::BOOL enable);
// The vertex format code and the declaration of D3D9Dev_SetVertexDeclaration are one setting:
// whichever is set last counts.
Win32::HRESULT D3D9Dev_SetFVF(Win32::DWORD fvf);
Win32::HRESULT D3D9Dev_SetIndices(Win32::IDirect3DIndexBuffer9* buffer);
Win32::HRESULT D3D9Dev_SetLight(Win32::DWORD index, const Win32::D3DLIGHT9* light);
Win32::HRESULT D3D9Dev_SetMaterial(const Win32::D3DMATERIAL9* material);
// Null returns pixel processing to the fixed-function texture stages.
Win32::HRESULT D3D9Dev_SetPixelShader(Win32::IDirect3DPixelShader9* shader);
Win32::HRESULT D3D9Dev_SetPixelShaderConstantB(Win32::UINT start, const Win32::BOOL* data, Win32::UINT count);
// count is in registers of four floats, not in floats: 3 reads 12 values from data. The integer
// form also counts groups of four, whereas the BOOL form counts single values.
Win32::HRESULT D3D9Dev_SetPixelShaderConstantF(Win32::UINT start, const float* data, Win32::UINT count);
Win32::HRESULT D3D9Dev_SetPixelShaderConstantI(Win32::UINT start, const int* data, Win32::UINT count);
// Float-valued states take the bits of the float, not a converted number: 1.0f has to be passed as
// 0x3F800000, not 1.
Win32::HRESULT D3D9Dev_SetRenderState(Win32::D3DRENDERSTATETYPE state, Win32::DWORD value);
// Setting target 0 also resets the viewport to the whole surface, so D3D9Dev_SetViewport has to
// come after it. Target 0 cannot be null; null frees the higher ones.
Win32::HRESULT D3D9Dev_SetRenderTarget(Win32::DWORD index, Win32::IDirect3DSurface9* surface);
Win32::HRESULT D3D9Dev_SetSamplerState(Win32::DWORD sampler, Win32::D3DSAMPLERSTATETYPE type,
                                       Win32::DWORD value);
// Has no effect until the scissor test is enabled as a render state.
Win32::HRESULT D3D9Dev_SetScissorRect(const Win32::RECT* rect);
Win32::HRESULT D3D9Dev_SetStreamSource(Win32::UINT stream, Win32::IDirect3DVertexBuffer9* buffer,
                                       Win32::UINT offset, Win32::UINT stride);
// The device keeps a reference to a bound texture, so one released by its owner lives on until
// another texture or null is set on the stage.
Win32::HRESULT D3D9Dev_SetTexture(Win32::DWORD stage, Win32::IDirect3DBaseTexture9* texture);
Win32::HRESULT D3D9Dev_SetTextureStageState(Win32::DWORD stage, Win32::D3DTEXTURESTAGESTATETYPE type,
                                            Win32::DWORD value);
// Matrices are for row vectors, with the translation in the fourth row. They feed the
// fixed-function pipeline; a vertex shader gets its matrices as constants.
Win32::HRESULT D3D9Dev_SetTransform(Win32::D3DTRANSFORMSTATETYPE state, const Win32::D3DMATRIX* matrix);
Win32::HRESULT D3D9Dev_SetVertexDeclaration(Win32::IDirect3DVertexDeclaration9* declaration);
Win32::HRESULT D3D9Dev_SetVertexShader(Win32::IDirect3DVertexShader9* shader);
Win32::HRESULT D3D9Dev_SetVertexShaderConstantB(Win32::UINT start, const Win32::BOOL* data,
                                                Win32::UINT count);
// Counts registers of four floats as in the pixel form, so a full 4 x 4 matrix is count 4.
Win32::HRESULT D3D9Dev_SetVertexShaderConstantF(Win32::UINT start, const float* data, Win32::UINT count);
Win32::HRESULT D3D9Dev_SetVertexShaderConstantI(Win32::UINT start, const int* data, Win32::UINT count);
Win32::HRESULT D3D9Dev_SetViewport(const Win32::D3DVIEWPORT9* viewport);
// Null rectangles mean the whole surfaces. Differing sizes are scaled with the given filter, and a
// multisampled source is resolved on the way.
Win32::HRESULT D3D9Dev_StretchRect(Win32::IDirect3DSurface9* source, const Win32::RECT* sourceRect,
                                   Win32::IDirect3DSurface9* dest, const Win32::RECT* destRect,
                                   Win32::D3DTEXTUREFILTERTYPE filter);
// 1 when the device is not usable (lost, or not reset yet), else 0.
int D3D9Dev_TestCooperativeLevel();
Win32::HRESULT D3D9Dev_ColorFill(Win32::IDirect3DSurface9* surface, const Win32::RECT* rect,
                                 Win32::D3DCOLOR colour);
int D3D9Dev_ColorFill_MainThread(Win32::IDirect3DSurface9* surface, const Win32::RECT* rect,
                                 Win32::D3DCOLOR colour, int loaderThread);
// levels 0 makes the full mip chain: an edge of 256 gives 9 levels, from 256 down to 1. shared is
// null for ordinary textures.
Win32::HRESULT D3D9Dev_CreateCubeTexture(Win32::UINT edge, Win32::UINT levels, Win32::DWORD usage,
                                         Win32::D3DFORMAT format, Win32::D3DPOOL pool,
                                         Win32::IDirect3DCubeTexture9** texture, Win32::HANDLE* shared);
int D3D9Dev_CreateCubeTexture_MainThread(Win32::UINT edge, Win32::UINT levels, Win32::DWORD usage,
                                         Win32::D3DFORMAT format, Win32::D3DPOOL pool,
                                         Win32::IDirect3DCubeTexture9** texture, Win32::HANDLE* shared,
                                         int loaderThread);
// With discard set, the depth contents may be lost once another depth surface is bound, so leave
// it unset where they are needed again.
Win32::HRESULT D3D9Dev_CreateDepthStencilSurface(Win32::UINT width, Win32::UINT height,
                                                 Win32::D3DFORMAT format,
                                                 Win32::D3DMULTISAMPLE_TYPE multisample, Win32::DWORD quality,
                                                 Win32::BOOL discard, Win32::IDirect3DSurface9** surface,
                                                 Win32::HANDLE* shared);
int D3D9Dev_CreateDepthStencilSurface_MainThread(Win32::UINT width, Win32::UINT height,
                                                 Win32::D3DFORMAT format,
                                                 Win32::D3DMULTISAMPLE_TYPE multisample, Win32::DWORD quality,
                                                 Win32::BOOL discard, Win32::IDirect3DSurface9** surface,
                                                 Win32::HANDLE* shared, int loaderThread);
// The way to get a lockable surface outside a texture, such as the system-memory target that
// D3D9Dev_GetRenderTargetData needs.
Win32::HRESULT D3D9Dev_CreateOffscreenPlainSurface(Win32::UINT width, Win32::UINT height,
                                                   Win32::D3DFORMAT format, Win32::D3DPOOL pool,
                                                   Win32::IDirect3DSurface9** surface, Win32::HANDLE* shared);
int D3D9Dev_CreateOffscreenPlainSurface_MainThread(Win32::UINT width, Win32::UINT height,
                                                   Win32::D3DFORMAT format, Win32::D3DPOOL pool,
                                                   Win32::IDirect3DSurface9** surface, Win32::HANDLE* shared,
                                                   int loaderThread);
// No length is passed because the token stream carries its own end token, so function must point
// to a complete compiled shader.
Win32::HRESULT D3D9Dev_CreatePixelShader(const Win32::DWORD* function, Win32::IDirect3DPixelShader9** shader);
int D3D9Dev_CreatePixelShader_MainThread(const Win32::DWORD* function, Win32::IDirect3DPixelShader9** shader,
                                         int loaderThread);
Win32::HRESULT D3D9Dev_CreateRenderTarget(Win32::UINT width, Win32::UINT height, Win32::D3DFORMAT format,
                                          Win32::D3DMULTISAMPLE_TYPE multisample, Win32::DWORD quality,
                                          Win32::BOOL lockable, Win32::IDirect3DSurface9** surface,
                                          Win32::HANDLE* shared);
int D3D9Dev_CreateRenderTarget_MainThread(Win32::UINT width, Win32::UINT height, Win32::D3DFORMAT format,
                                          Win32::D3DMULTISAMPLE_TYPE multisample, Win32::DWORD quality,
                                          Win32::BOOL lockable, Win32::IDirect3DSurface9** surface,
                                          Win32::HANDLE* shared, int loaderThread);
// Where the texture can be locked depends on pool and usage: a default-pool one needs the dynamic
// usage, otherwise it is filled from a system-memory texture by D3D9Dev_UpdateTexture.
Win32::HRESULT D3D9Dev_CreateTexture(Win32::UINT width, Win32::UINT height, Win32::UINT levels,
                                     Win32::DWORD usage, Win32::D3DFORMAT format, Win32::D3DPOOL pool,
                                     Win32::IDirect3DTexture9** texture, Win32::HANDLE* shared);
int D3D9Dev_CreateTexture_MainThread(Win32::UINT width, Win32::UINT height, Win32::UINT levels,
                                     Win32::DWORD usage, Win32::D3DFORMAT format, Win32::D3DPOOL pool,
                                     Win32::IDirect3DTexture9** texture, Win32::HANDLE* shared,
                                     int loaderThread);
Win32::HRESULT D3D9Dev_CreateVertexShader(const Win32::DWORD* function,
                                          Win32::IDirect3DVertexShader9** shader);
int D3D9Dev_CreateVertexShader_MainThread(const Win32::DWORD* function,
                                          Win32::IDirect3DVertexShader9** shader, int loaderThread);
// The source must be in system memory and the target in the default pool. Only regions marked
// dirty in the source are sure to be copied; locking marks them unless the flags forbid it.
Win32::HRESULT D3D9Dev_UpdateTexture(Win32::IDirect3DBaseTexture9* source,
                                     Win32::IDirect3DBaseTexture9* dest);
int D3D9Dev_UpdateTexture_MainThread(Win32::IDirect3DBaseTexture9* source, Win32::IDirect3DBaseTexture9* dest,
                                     int loaderThread);
// 0 when made, -1 when the method fails or there is no device (then it is not called).
int D3D9Dev_CreateIndexBuffer_MainThread(Win32::UINT length, Win32::DWORD usage, Win32::D3DFORMAT format,
                                         Win32::D3DPOOL pool, Win32::IDirect3DIndexBuffer9** buffer,
                                         int loaderThread);
// fvf may be 0 for a buffer whose layout is described by a vertex declaration. The length is in
// bytes.
int D3D9Dev_CreateVertexBuffer_MainThread(Win32::UINT length, Win32::DWORD usage, Win32::DWORD fvf,
                                          Win32::D3DPOOL pool, Win32::IDirect3DVertexBuffer9** buffer,
                                          int loaderThread);
// Goes from system memory to the default pool without scaling or format conversion. A null
// sourceRect takes the whole surface, and a null destPoint places it at the top left.
int D3D9Dev_UpdateSurface_MainThread(Win32::IDirect3DSurface9* source, const Win32::RECT* sourceRect,
                                     Win32::IDirect3DSurface9* dest, const Win32::POINT* destPoint,
                                     int loaderThread);

// ---- Direct3D 9 resources passed first ----
Win32::HRESULT D3D9Tex_GetSurfaceLevel(Win32::IDirect3DTexture9* texture, Win32::UINT level,
                                       Win32::IDirect3DSurface9** surface);
// The surface comes with its own reference, to be released by the caller besides the texture's.
int D3D9Tex_GetSurfaceLevel_MainThread(Win32::IDirect3DTexture9* texture, Win32::UINT level,
                                       Win32::IDirect3DSurface9** surface, int loaderThread);
// The bits pointer addresses the first pixel of rect, while Pitch is the row step of the whole
// level; it can exceed the width in bytes, so step by it.
int D3D9Tex_LockRect_MainThread(Win32::IDirect3DTexture9* texture, Win32::UINT level,
                                Win32::D3DLOCKED_RECT* locked, const Win32::RECT* rect, Win32::DWORD flags,
                                int loaderThread);
// level must be the one that was locked: each level is locked and unlocked by itself.
int D3D9Tex_UnlockRect_MainThread(Win32::IDirect3DTexture9* texture, Win32::UINT level, int loaderThread);
int D3D9CubeTex_GetCubeMapSurface_MainThread(Win32::IDirect3DCubeTexture9* texture,
                                             Win32::D3DCUBEMAP_FACES face, Win32::UINT level,
                                             Win32::IDirect3DSurface9** surface, int loaderThread);
// Face and level together name one surface, so filling a whole cube with 9 levels takes 6 * 9 = 54
// lock and unlock pairs.
int D3D9CubeTex_LockRect_MainThread(Win32::IDirect3DCubeTexture9* texture, Win32::D3DCUBEMAP_FACES face,
                                    Win32::UINT level, Win32::D3DLOCKED_RECT* locked, const Win32::RECT* rect,
                                    Win32::DWORD flags, int loaderThread);
int D3D9CubeTex_UnlockRect_MainThread(Win32::IDirect3DCubeTexture9* texture, Win32::D3DCUBEMAP_FACES face,
                                      Win32::UINT level, int loaderThread);
Win32::HRESULT D3D9Surf_LockRect(Win32::IDirect3DSurface9* surface, Win32::D3DLOCKED_RECT* locked,
                                 const Win32::RECT* rect, Win32::DWORD flags);
// The locked pointer can be used by the asking thread after the return, until
// D3D9Surf_UnlockRect_MainThread.
int D3D9Surf_LockRect_MainThread(Win32::IDirect3DSurface9* surface, Win32::D3DLOCKED_RECT* locked,
                                 const Win32::RECT* rect, Win32::DWORD flags, int loaderThread);
Win32::HRESULT D3D9Surf_UnlockRect(Win32::IDirect3DSurface9* surface);
int D3D9Surf_UnlockRect_MainThread(Win32::IDirect3DSurface9* surface, int loaderThread);
// Offset and size are in bytes, and 0 for both locks the whole buffer. The discard and
// no-overwrite flags are for dynamic buffers; no-overwrite promises to leave data in use by
// earlier draws untouched.
Win32::HRESULT D3D9Buf_Lock(Win32::IDirect3DVertexBuffer9* buffer, Win32::UINT offset, Win32::UINT size,
                            void** data, Win32::DWORD flags);
// A separate overload because the two buffer interfaces share no base that has Lock. A bare
// nullptr would be ambiguous between them.
Win32::HRESULT D3D9Buf_Lock(Win32::IDirect3DIndexBuffer9* buffer, Win32::UINT offset, Win32::UINT size,
                            void** data, Win32::DWORD flags);
int D3D9Buf_Lock_MainThread(Win32::IDirect3DVertexBuffer9* buffer, Win32::UINT offset, Win32::UINT size,
                            void** data, Win32::DWORD flags, int loaderThread);
int D3D9Buf_Lock_MainThread(Win32::IDirect3DIndexBuffer9* buffer, Win32::UINT offset, Win32::UINT size,
                            void** data, Win32::DWORD flags, int loaderThread);
Win32::HRESULT D3D9Buf_Unlock(Win32::IDirect3DVertexBuffer9* buffer);
Win32::HRESULT D3D9Buf_Unlock(Win32::IDirect3DIndexBuffer9* buffer);
// Pairs with a successful D3D9Buf_Lock_MainThread. The data pointer is dead afterwards, and the
// buffer should be unlocked before it is drawn from.
int D3D9Buf_Unlock_MainThread(Win32::IDirect3DVertexBuffer9* buffer, int loaderThread);
int D3D9Buf_Unlock_MainThread(Win32::IDirect3DIndexBuffer9* buffer, int loaderThread);

// ---- DirectDraw 7: the vertical-blank timing of the software present and of Direct3D 9 ----
// Creates (again) and initialises the object: 0, or -1 with the failure logged.
int DDraw7_Create();
// Afterwards a new measurement has no object to work with until DDraw7_Create has run again.
int DDraw7_Release();
// Measures the period between vertical blanks; left "not measured" without an object or without
// ten steady intervals in 60 tries.
void DDraw7_MeasureVSyncPeriod();
// Sleeps until shortly before the expected blank, then blocks until it.
void DDraw7_WaitVSync();
// The measured period in performance-counter ticks; all bits set while not measured.
std::uint64_t DDraw7_ReadVSyncPeriod();

} // namespace VaVor
