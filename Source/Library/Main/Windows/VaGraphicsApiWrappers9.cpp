// The Direct3D 9 call wrappers: the object, the device and the resources passed
// first. A wrapper on an absent held reference answers E_FAIL instead of calling
// through null.
#include "VaGraphics.h"
#include "Windows/VaGraphicsApiMainThread.h"
#include "Windows/VaGraphicsApiWrappers.h"
#include "Windows/VaWindow.h"

namespace VaVor {

using namespace Win32;

namespace {

// Reads the shared reference afresh on each call, so a wrapper sees the object as it stands at
// that moment. The reference is borrowed: no AddRef is taken here, and callers in this file test
// the result for null before using it, except FitSampleType, which relies on its caller for that
// test.
IDirect3D9* Object() {
    return GraphicsApiRefs.D3D9Object;
}

// Device counterpart of Object(). It may return null, so device calls below go through
// VA_DEVICE_CALL or make their own null test.
IDirect3DDevice9* CurrentD3D9Device() {
    return GraphicsApiRefs.D3D9Device;
}

} // namespace

// ---- Direct3D 9 object ----

int D3D9Obj_IsCreated() {
    return Object() != nullptr ? 1 : 0;
}

// Tests its own field rather than Object(), so this answer and the one from D3D9Obj_IsCreated come
// from two separate references.
int D3D9Obj_IsExCreated() {
    return GraphicsApiRefs.D3D9ObjectEx != nullptr ? 1 : 0;
}

HRESULT D3D9Obj_CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                                       D3DFORMAT renderTargetFormat, D3DFORMAT depthFormat) {
    return Object() != nullptr ? Object()->CheckDepthStencilMatch(adapter, type, adapterFormat,
                                                                  renderTargetFormat, depthFormat)
                               : E_FAIL;
}

// An unsupported combination normally comes back from Direct3D as D3DERR_NOTAVAILABLE, while an
// absent object gives E_FAIL. A caller that only tests for failure treats both as "not usable".
HRESULT D3D9Obj_CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, DWORD usage,
                                  D3DRESOURCETYPE resourceType, D3DFORMAT checkFormat) {
    return Object() != nullptr
               ? Object()->CheckDeviceFormat(adapter, type, adapterFormat, usage, resourceType, checkFormat)
               : E_FAIL;
}

HRESULT D3D9Obj_GetAdapterIdentifier(UINT adapter, DWORD flags, D3DADAPTER_IDENTIFIER9* identifier) {
    return Object() != nullptr ? Object()->GetAdapterIdentifier(adapter, flags, identifier) : E_FAIL;
}

// The result is a handle and not an HRESULT, so the absent object is reported as a null monitor
// instead of E_FAIL.
HMONITOR D3D9Obj_GetAdapterMonitor(UINT adapter) {
    return Object() != nullptr ? Object()->GetAdapterMonitor(adapter) : nullptr;
}

HRESULT D3D9Obj_GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps) {
    return Object() != nullptr ? Object()->GetDeviceCaps(adapter, type, caps) : E_FAIL;
}

namespace {

// One loop of the Direct3D 9 multisample fit: lowers the type until the format accepts it.
// 1 when a type was accepted (levels set), 0 when the type reached 0, -1 on fail-at-once.
int FitSampleType(D3DFORMAT format, BOOL windowed, D3DMULTISAMPLE_TYPE* type, DWORD* quality, int failAtOnce,
                  DWORD* levels) {
    // Each pass asks about one type and then steps down by one, so a request for 4 samples tries
    // 4, 3, 2 and 1 until one is accepted. The caller must already have checked Object() and both
    // pointers, because nothing is tested here.
    for (;;) {
        *levels = 0;
        // Adapter 0 and the HAL device type are fixed, so the answer describes the default adapter
        // only. On acceptance, levels receives the number of quality levels for this type and
        // format.
        if (Object()->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, format, windowed, *type, levels) ==
            D3D_OK)
            return *type == D3DMULTISAMPLE_NONE ? 0 : 1;
        // Tested before the step down, so in this mode a refused type stays in *type unchanged
        // while the quality is cleared. Even a refused D3DMULTISAMPLE_NONE gives -1 here rather
        // than 0.
        if (failAtOnce) {
            *quality = 0;
            return -1;
        }
        // Stops a refused D3DMULTISAMPLE_NONE from being decremented below zero, which would
        // otherwise happen when the caller starts with no multisampling.
        if (*type == D3DMULTISAMPLE_NONE) return 0;
        *type = static_cast<D3DMULTISAMPLE_TYPE>(*type - 1);
        // Reaching NONE ends the search without another query. For example, type 1 refused becomes
        // 0 and returns 0 at once, with *type already holding NONE for the caller.
        if (*type == D3DMULTISAMPLE_NONE) return 0;
    }
}

} // namespace

// Fits the requested type and quality in place, first against the colour format and then against a
// 16-bit depth format, carrying the type left by the first pass into the second. The result is 0
// when the settings were fitted, including a fall back to no multisampling, and -1 on missing
// input or a refusal in fail-at-once mode.
int D3D9Obj_AdjustMultisampleSettings(D3DFORMAT format, D3DMULTISAMPLE_TYPE* type, DWORD* quality,
                                      int failAtOnce) {
    // This guard must come first, since FitSampleType dereferences all three without checking. On
    // this path the caller's type and quality are left untouched, unlike the fail-at-once -1,
    // which clears the quality.
    if (type == nullptr || quality == nullptr || Object() == nullptr) return -1;
    // FALSE results only when the window flag is 0 and the fit mode is nonzero. Flag 0 with mode 0
    // gives TRUE, and a nonzero flag gives TRUE without reading the fit mode at all.
    const BOOL windowed = QueryWindowModeFlag() != 0 || ReadFullScreenFitMode() == 0 ? TRUE : FALSE;
    DWORD colourLevels = 0, depthLevels = 0;
    int found = FitSampleType(format, windowed, type, quality, failAtOnce, &colourLevels);
    // A result of 0 means the type ended at NONE, where a leftover quality would have no meaning.
    // The -1 case needs nothing here because FitSampleType has already cleared it.
    if (found == 0) *quality = 0;
    // Without multisampling there is nothing to match, so the depth format is not queried. Both 0
    // and -1 are passed straight on as this function's own result.
    if (found <= 0) return found;
    // D3DFMT_D16 stands for the depth side of the test; the caller has no parameter to choose
    // another depth format. This pass may lower *type further than the colour pass did.
    found = FitSampleType(D3DFMT_D16, windowed, type, quality, failAtOnce, &depthLevels);
    if (found == 0) *quality = 0;
    if (found <= 0) return found;
    // Colour and depth surfaces used together need the same quality, so the smaller level count
    // sets the limit.
    const DWORD levels = colourLevels < depthLevels ? colourLevels : depthLevels;
    // Quality is a zero-based index, so the highest usable value is one below the level count.
    // With 4 colour levels, 2 depth levels and a requested quality of 3, levels is 2 and the
    // quality becomes 1; a request of 0 stays 0.
    if (*quality > levels - 1) *quality = levels - 1;
    // The same 0 is returned when multisampling was dropped, so a caller who needs to know the
    // difference must look at *type afterwards.
    return 0;
}

// The lambda copies the pointers, not what they point to. The caller's type and quality variables
// must therefore still exist when the call runs, since the fitted values are written through them.
int D3D9Obj_AdjustMultisampleSettings_MainThread(D3DFORMAT format, D3DMULTISAMPLE_TYPE* type, DWORD* quality,
                                                 int failAtOnce, int loaderThread) {
    return RunGraphicsCall(
        loaderThread, [=] { return D3D9Obj_AdjustMultisampleSettings(format, type, quality, failAtOnce); });
}

// ---- Direct3D 9 device ----

int D3D9Dev_IsCreated() {
    return CurrentD3D9Device() != nullptr ? 1 : 0;
}

// The outer parentheses let the result be compared directly, as D3D9Dev_TestCooperativeLevel does;
// without them a trailing != would bind to E_FAIL alone. A call with several arguments still
// counts as one macro argument, because its commas sit inside its own parentheses. The device is
// read twice, once for the test and once for the call.
#define VA_DEVICE_CALL(call) (CurrentD3D9Device() != nullptr ? CurrentD3D9Device()->call : E_FAIL)

HRESULT D3D9Dev_BeginScene() {
    return VA_DEVICE_CALL(BeginScene());
}
// A count of 0 with null rects clears the whole viewport area. The flags choose which of colour, z
// and stencil are used.
HRESULT D3D9Dev_Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR colour, float z,
                      DWORD stencil) {
    return VA_DEVICE_CALL(Clear(count, rects, flags, colour, z, stencil));
}
HRESULT D3D9Dev_CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements,
                                        IDirect3DVertexDeclaration9** declaration) {
    return VA_DEVICE_CALL(CreateVertexDeclaration(elements, declaration));
}
HRESULT D3D9Dev_CreateVolumeTexture(UINT width, UINT height, UINT depth, UINT levels, DWORD usage,
                                    D3DFORMAT format, D3DPOOL pool, IDirect3DVolumeTexture9** texture,
                                    HANDLE* shared) {
    return VA_DEVICE_CALL(
        CreateVolumeTexture(width, height, depth, levels, usage, format, pool, texture, shared));
}
// The last argument counts primitives, not indices: a triangle list with a primitiveCount of 2
// consumes 6 indices beginning at startIndex. The vertex and index buffers must have been bound
// beforehand through D3D9Dev_SetStreamSource and D3D9Dev_SetIndices.
HRESULT D3D9Dev_DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT baseVertex, UINT minIndex, UINT vertexCount,
                                     UINT startIndex, UINT primitiveCount) {
    return VA_DEVICE_CALL(
        DrawIndexedPrimitive(type, baseVertex, minIndex, vertexCount, startIndex, primitiveCount));
}
// Direct3D reads the vertices and indices from caller memory and leaves stream 0 and the index
// buffer unbound afterwards. Code that goes back to buffer drawing has to set both again.
HRESULT D3D9Dev_DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minIndex, UINT vertexCount,
                                       UINT primitiveCount, const void* indices, D3DFORMAT indexFormat,
                                       const void* vertices, UINT stride) {
    return VA_DEVICE_CALL(DrawIndexedPrimitiveUP(type, minIndex, vertexCount, primitiveCount, indices,
                                                 indexFormat, vertices, stride));
}
// As with the indexed form, stream 0 is unbound after the draw, so a vertex buffer set earlier
// must be bound again before the next buffer draw.
HRESULT D3D9Dev_DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitiveCount, const void* vertices,
                                UINT stride) {
    return VA_DEVICE_CALL(DrawPrimitiveUP(type, primitiveCount, vertices, stride));
}
HRESULT D3D9Dev_EndScene() {
    return VA_DEVICE_CALL(EndScene());
}
// On success the returned surface carries a new reference that belongs to the caller, who must
// release it. An outstanding back buffer reference makes a later device Reset fail.
HRESULT D3D9Dev_GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE type,
                              IDirect3DSurface9** surface) {
    return VA_DEVICE_CALL(GetBackBuffer(swapChain, index, type, surface));
}
// The surface comes back with an added reference for the caller to release. With no device the
// output pointer is not written, so the result has to be checked before it is used.
HRESULT D3D9Dev_GetDepthStencilSurface(IDirect3DSurface9** surface) {
    return VA_DEVICE_CALL(GetDepthStencilSurface(surface));
}
HRESULT D3D9Dev_GetDeviceCaps(D3DCAPS9* caps) {
    return VA_DEVICE_CALL(GetDeviceCaps(caps));
}
HRESULT D3D9Dev_GetMaterial(D3DMATERIAL9* material) {
    return VA_DEVICE_CALL(GetMaterial(material));
}
// Copies from video memory to system memory, so dest must be a system-memory surface whose size
// and format match the render target.
HRESULT D3D9Dev_GetRenderTargetData(IDirect3DSurface9* renderTarget, IDirect3DSurface9* dest) {
    return VA_DEVICE_CALL(GetRenderTargetData(renderTarget, dest));
}
HRESULT D3D9Dev_LightEnable(DWORD index, BOOL enable) {
    return VA_DEVICE_CALL(LightEnable(index, enable));
}
HRESULT D3D9Dev_SetDepthStencilSurface(IDirect3DSurface9* surface) {
    return VA_DEVICE_CALL(SetDepthStencilSurface(surface));
}
HRESULT D3D9Dev_SetDialogBoxMode(BOOL enable) {
    return VA_DEVICE_CALL(SetDialogBoxMode(enable));
}
HRESULT D3D9Dev_SetFVF(DWORD fvf) {
    return VA_DEVICE_CALL(SetFVF(fvf));
}
HRESULT D3D9Dev_SetIndices(IDirect3DIndexBuffer9* buffer) {
    return VA_DEVICE_CALL(SetIndices(buffer));
}
HRESULT D3D9Dev_SetLight(DWORD index, const D3DLIGHT9* light) {
    return VA_DEVICE_CALL(SetLight(index, light));
}
HRESULT D3D9Dev_SetMaterial(const D3DMATERIAL9* material) {
    return VA_DEVICE_CALL(SetMaterial(material));
}
HRESULT D3D9Dev_SetPixelShader(IDirect3DPixelShader9* shader) {
    return VA_DEVICE_CALL(SetPixelShader(shader));
}
HRESULT D3D9Dev_SetPixelShaderConstantB(UINT start, const BOOL* data, UINT count) {
    return VA_DEVICE_CALL(SetPixelShaderConstantB(start, data, count));
}
// The count is in four-component registers, not floats: a count of 3 reads 12 floats from data.
// The integer setter counts the same way, while the boolean setter takes one BOOL per register.
HRESULT D3D9Dev_SetPixelShaderConstantF(UINT start, const float* data, UINT count) {
    return VA_DEVICE_CALL(SetPixelShaderConstantF(start, data, count));
}
HRESULT D3D9Dev_SetPixelShaderConstantI(UINT start, const int* data, UINT count) {
    return VA_DEVICE_CALL(SetPixelShaderConstantI(start, data, count));
}
HRESULT D3D9Dev_SetRenderState(D3DRENDERSTATETYPE state, DWORD value) {
    return VA_DEVICE_CALL(SetRenderState(state, value));
}
// Setting target 0 also resets the viewport to cover the whole new target, so a custom viewport
// has to be applied after this call.
HRESULT D3D9Dev_SetRenderTarget(DWORD index, IDirect3DSurface9* surface) {
    return VA_DEVICE_CALL(SetRenderTarget(index, surface));
}
HRESULT D3D9Dev_SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) {
    return VA_DEVICE_CALL(SetSamplerState(sampler, type, value));
}
// The rectangle takes effect only while the scissor test render state is enabled, which this call
// does not do.
HRESULT D3D9Dev_SetScissorRect(const Win32::RECT* rect) {
    return VA_DEVICE_CALL(SetScissorRect(rect));
}
HRESULT D3D9Dev_SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride) {
    return VA_DEVICE_CALL(SetStreamSource(stream, buffer, offset, stride));
}
HRESULT D3D9Dev_SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) {
    return VA_DEVICE_CALL(SetTexture(stage, texture));
}
HRESULT D3D9Dev_SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) {
    return VA_DEVICE_CALL(SetTextureStageState(stage, type, value));
}
HRESULT D3D9Dev_SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) {
    return VA_DEVICE_CALL(SetTransform(state, matrix));
}
HRESULT D3D9Dev_SetVertexDeclaration(IDirect3DVertexDeclaration9* declaration) {
    return VA_DEVICE_CALL(SetVertexDeclaration(declaration));
}
HRESULT D3D9Dev_SetVertexShader(IDirect3DVertexShader9* shader) {
    return VA_DEVICE_CALL(SetVertexShader(shader));
}
HRESULT D3D9Dev_SetVertexShaderConstantB(UINT start, const BOOL* data, UINT count) {
    return VA_DEVICE_CALL(SetVertexShaderConstantB(start, data, count));
}
// Counts four-component registers as the pixel shader form does, so one 4x4 matrix is a count of 4
// and 16 floats.
HRESULT D3D9Dev_SetVertexShaderConstantF(UINT start, const float* data, UINT count) {
    return VA_DEVICE_CALL(SetVertexShaderConstantF(start, data, count));
}
HRESULT D3D9Dev_SetVertexShaderConstantI(UINT start, const int* data, UINT count) {
    return VA_DEVICE_CALL(SetVertexShaderConstantI(start, data, count));
}
HRESULT D3D9Dev_SetViewport(const D3DVIEWPORT9* viewport) {
    return VA_DEVICE_CALL(SetViewport(viewport));
}
// A null rectangle means the whole surface on that side. Differing source and destination sizes
// cause scaling with the given filter.
HRESULT D3D9Dev_StretchRect(IDirect3DSurface9* source, const Win32::RECT* sourceRect, IDirect3DSurface9* dest,
                            const Win32::RECT* destRect, D3DTEXTUREFILTERTYPE filter) {
    return VA_DEVICE_CALL(StretchRect(source, sourceRect, dest, destRect, filter));
}

// Reduces the status to a flag: 0 when the device is ready and 1 otherwise. A lost device, one
// waiting for a reset and an absent device all give 1, so the caller cannot tell them apart from
// this value.
int D3D9Dev_TestCooperativeLevel() {
    return VA_DEVICE_CALL(TestCooperativeLevel()) != D3D_OK ? 1 : 0;
}

// Builds one plain wrapper from a method name, a parenthesised parameter list and a matching
// argument list. UpdateTexture, for example, becomes D3D9Dev_UpdateTexture(source, dest), which
// calls UpdateTexture on the device or returns E_FAIL. The two lists must keep the same order, and
// VA_DEVICE_CALL must still be defined wherever this is expanded.
#define VA_DEVICE_FORMS(Name, parameters, arguments)                                                         \
    HRESULT D3D9Dev_##Name parameters {                                                                      \
        return VA_DEVICE_CALL(Name arguments);                                                               \
    }
// The forms generated from here on are the ones that the _MainThread versions below call, so they
// have to be defined ahead of them.
VA_DEVICE_FORMS(ColorFill, (IDirect3DSurface9 * surface, const Win32::RECT* rect, D3DCOLOR colour),
                (surface, rect, colour))
VA_DEVICE_FORMS(CreateCubeTexture,
                (UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                 IDirect3DCubeTexture9** texture, HANDLE* shared),
                (edge, levels, usage, format, pool, texture, shared))
VA_DEVICE_FORMS(CreateDepthStencilSurface,
                (UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multisample, DWORD quality,
                 BOOL discard, IDirect3DSurface9** surface, HANDLE* shared),
                (width, height, format, multisample, quality, discard, surface, shared))
VA_DEVICE_FORMS(CreateOffscreenPlainSurface,
                (UINT width, UINT height, D3DFORMAT format, D3DPOOL pool, IDirect3DSurface9** surface,
                 HANDLE* shared),
                (width, height, format, pool, surface, shared))
VA_DEVICE_FORMS(CreatePixelShader, (const DWORD* function, IDirect3DPixelShader9** shader),
                (function, shader))
VA_DEVICE_FORMS(CreateRenderTarget,
                (UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multisample, DWORD quality,
                 BOOL lockable, IDirect3DSurface9** surface, HANDLE* shared),
                (width, height, format, multisample, quality, lockable, surface, shared))
VA_DEVICE_FORMS(CreateTexture,
                (UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                 IDirect3DTexture9** texture, HANDLE* shared),
                (width, height, levels, usage, format, pool, texture, shared))
VA_DEVICE_FORMS(CreateVertexShader, (const DWORD* function, IDirect3DVertexShader9** shader),
                (function, shader))
VA_DEVICE_FORMS(UpdateTexture, (IDirect3DBaseTexture9 * source, IDirect3DBaseTexture9* dest), (source, dest))
#undef VA_DEVICE_FORMS

int D3D9Dev_ColorFill_MainThread(IDirect3DSurface9* surface, const Win32::RECT* rect, D3DCOLOR colour,
                                 int loaderThread) {
    // The device test sits inside the plain wrapper and so happens when the lambda runs, not when
    // it is created. The HRESULT passes through as an int, so failures such as E_FAIL stay
    // negative.
    return RunGraphicsCall(loaderThread, [=] { return D3D9Dev_ColorFill(surface, rect, colour); });
}
int D3D9Dev_CreateCubeTexture_MainThread(UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                         IDirect3DCubeTexture9** texture, HANDLE* shared, int loaderThread) {
    // The texture and shared pointers are captured by value, but the new texture is written
    // through them. The storage they point to must outlive the call.
    return RunGraphicsCall(loaderThread, [=] {
        return D3D9Dev_CreateCubeTexture(edge, levels, usage, format, pool, texture, shared);
    });
}
int D3D9Dev_CreateDepthStencilSurface_MainThread(UINT width, UINT height, D3DFORMAT format,
                                                 D3DMULTISAMPLE_TYPE multisample, DWORD quality, BOOL discard,
                                                 IDirect3DSurface9** surface, HANDLE* shared,
                                                 int loaderThread) {
    return RunGraphicsCall(loaderThread, [=] {
        return D3D9Dev_CreateDepthStencilSurface(width, height, format, multisample, quality, discard,
                                                 surface, shared);
    });
}
int D3D9Dev_CreateOffscreenPlainSurface_MainThread(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                                   IDirect3DSurface9** surface, HANDLE* shared,
                                                   int loaderThread) {
    return RunGraphicsCall(loaderThread, [=] {
        return D3D9Dev_CreateOffscreenPlainSurface(width, height, format, pool, surface, shared);
    });
}
int D3D9Dev_CreatePixelShader_MainThread(const DWORD* function, IDirect3DPixelShader9** shader,
                                         int loaderThread) {
    return RunGraphicsCall(loaderThread, [=] { return D3D9Dev_CreatePixelShader(function, shader); });
}
int D3D9Dev_CreateRenderTarget_MainThread(UINT width, UINT height, D3DFORMAT format,
                                          D3DMULTISAMPLE_TYPE multisample, DWORD quality, BOOL lockable,
                                          IDirect3DSurface9** surface, HANDLE* shared, int loaderThread) {
    return RunGraphicsCall(loaderThread, [=] {
        return D3D9Dev_CreateRenderTarget(width, height, format, multisample, quality, lockable, surface,
                                          shared);
    });
}
int D3D9Dev_CreateTexture_MainThread(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                                     D3DPOOL pool, IDirect3DTexture9** texture, HANDLE* shared,
                                     int loaderThread) {
    // A levels value of 0 asks Direct3D for the full mip chain, so a 256 by 256 texture gets 9
    // levels, from 256 down to 1.
    return RunGraphicsCall(loaderThread, [=] {
        return D3D9Dev_CreateTexture(width, height, levels, usage, format, pool, texture, shared);
    });
}
int D3D9Dev_CreateVertexShader_MainThread(const DWORD* function, IDirect3DVertexShader9** shader,
                                          int loaderThread) {
    return RunGraphicsCall(loaderThread, [=] { return D3D9Dev_CreateVertexShader(function, shader); });
}
int D3D9Dev_UpdateTexture_MainThread(IDirect3DBaseTexture9* source, IDirect3DBaseTexture9* dest,
                                     int loaderThread) {
    return RunGraphicsCall(loaderThread, [=] { return D3D9Dev_UpdateTexture(source, dest); });
}

// The buffer makers answer 0 or -1, and test for the device themselves on the main thread.
int D3D9Dev_CreateIndexBuffer_MainThread(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                         IDirect3DIndexBuffer9** buffer, int loaderThread) {
    // The test and the creation sit in the same lambda, so both see the device as it is when the
    // call runs. No shared handle is offered, hence the final nullptr, and the exact failure code
    // is lost because failures collapse to -1.
    return RunGraphicsCall(loaderThread, [=] {
        if (CurrentD3D9Device() == nullptr) return -1;
        return SUCCEEDED(CurrentD3D9Device()->CreateIndexBuffer(length, usage, format, pool, buffer, nullptr))
                   ? 0
                   : -1;
    });
}

int D3D9Dev_CreateVertexBuffer_MainThread(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                          IDirect3DVertexBuffer9** buffer, int loaderThread) {
    return RunGraphicsCall(loaderThread, [=] {
        if (CurrentD3D9Device() == nullptr) return -1;
        // SUCCEEDED accepts any non-negative HRESULT, not just D3D_OK. An fvf of 0 is the usual
        // choice for buffers described by a vertex declaration.
        return SUCCEEDED(CurrentD3D9Device()->CreateVertexBuffer(length, usage, fvf, pool, buffer, nullptr))
                   ? 0
                   : -1;
    });
}

int D3D9Dev_UpdateSurface_MainThread(IDirect3DSurface9* source, const Win32::RECT* sourceRect,
                                     IDirect3DSurface9* dest, const Win32::POINT* destPoint,
                                     int loaderThread) {
    // There is no plain D3D9Dev_UpdateSurface to forward to, so the device macro is used directly
    // inside the lambda. This is its last use, which is why the #undef comes after it and not
    // earlier.
    return RunGraphicsCall(
        loaderThread, [=] { return VA_DEVICE_CALL(UpdateSurface(source, sourceRect, dest, destPoint)); });
}

#undef VA_DEVICE_CALL

// ---- Resources passed first ----

HRESULT D3D9Tex_GetSurfaceLevel(IDirect3DTexture9* texture, UINT level, IDirect3DSurface9** surface) {
    // The surface is returned with an added reference that the caller must release. A null texture
    // leaves the output pointer unwritten.
    return texture != nullptr ? texture->GetSurfaceLevel(level, surface) : E_FAIL;
}
int D3D9Tex_GetSurfaceLevel_MainThread(IDirect3DTexture9* texture, UINT level, IDirect3DSurface9** surface,
                                       int loaderThread) {
    return RunGraphicsCall(loaderThread, [=] { return D3D9Tex_GetSurfaceLevel(texture, level, surface); });
}
int D3D9Tex_LockRect_MainThread(IDirect3DTexture9* texture, UINT level, D3DLOCKED_RECT* locked,
                                const Win32::RECT* rect, DWORD flags, int loaderThread) {
    // The null test runs inside the lambda on the copied pointer. That copy adds no reference, so
    // the texture must stay alive until the call has run, and locked must remain writable until
    // then too.
    return RunGraphicsCall(loaderThread, [=] {
        return texture != nullptr ? texture->LockRect(level, locked, rect, flags) : E_FAIL;
    });
}
int D3D9Tex_UnlockRect_MainThread(IDirect3DTexture9* texture, UINT level, int loaderThread) {
    // The level must be the one given to the matching lock, as levels are locked and unlocked
    // separately.
    return RunGraphicsCall(loaderThread,
                           [=] { return texture != nullptr ? texture->UnlockRect(level) : E_FAIL; });
}

int D3D9CubeTex_GetCubeMapSurface_MainThread(IDirect3DCubeTexture9* texture, D3DCUBEMAP_FACES face,
                                             UINT level, IDirect3DSurface9** surface, int loaderThread) {
    // As with a texture level, a successful call hands the caller a surface reference to release.
    return RunGraphicsCall(loaderThread, [=] {
        return texture != nullptr ? texture->GetCubeMapSurface(face, level, surface) : E_FAIL;
    });
}
int D3D9CubeTex_LockRect_MainThread(IDirect3DCubeTexture9* texture, D3DCUBEMAP_FACES face, UINT level,
                                    D3DLOCKED_RECT* locked, const Win32::RECT* rect, DWORD flags,
                                    int loaderThread) {
    // Face and level together name the locked image, so the unlock must repeat the same pair;
    // locking six faces takes six locks and six unlocks.
    return RunGraphicsCall(loaderThread, [=] {
        return texture != nullptr ? texture->LockRect(face, level, locked, rect, flags) : E_FAIL;
    });
}
int D3D9CubeTex_UnlockRect_MainThread(IDirect3DCubeTexture9* texture, D3DCUBEMAP_FACES face, UINT level,
                                      int loaderThread) {
    return RunGraphicsCall(loaderThread,
                           [=] { return texture != nullptr ? texture->UnlockRect(face, level) : E_FAIL; });
}

HRESULT D3D9Surf_LockRect(IDirect3DSurface9* surface, D3DLOCKED_RECT* locked, const Win32::RECT* rect,
                          DWORD flags) {
    // The address and pitch written to locked are valid only until the surface is unlocked. Rows
    // must be stepped by the returned pitch, which can be larger than width times pixel size.
    return surface != nullptr ? surface->LockRect(locked, rect, flags) : E_FAIL;
}
int D3D9Surf_LockRect_MainThread(IDirect3DSurface9* surface, D3DLOCKED_RECT* locked, const Win32::RECT* rect,
                                 DWORD flags, int loaderThread) {
    return RunGraphicsCall(loaderThread, [=] { return D3D9Surf_LockRect(surface, locked, rect, flags); });
}
HRESULT D3D9Surf_UnlockRect(IDirect3DSurface9* surface) {
    return surface != nullptr ? surface->UnlockRect() : E_FAIL;
}
int D3D9Surf_UnlockRect_MainThread(IDirect3DSurface9* surface, int loaderThread) {
    return RunGraphicsCall(loaderThread, [=] { return D3D9Surf_UnlockRect(surface); });
}

// Generates plain and main-thread lock and unlock functions for one buffer type. Both expansions
// share the same function names and differ by the pointer type, so calls are resolved by overload
// and a bare nullptr argument would be ambiguous. An offset and size of 0 lock the whole buffer.
#define VA_BUFFER_FORMS(Type)                                                                                \
    HRESULT D3D9Buf_Lock(Type* buffer, UINT offset, UINT size, void** data, DWORD flags) {                   \
        return buffer != nullptr ? buffer->Lock(offset, size, data, flags) : E_FAIL;                         \
    }                                                                                                        \
    int D3D9Buf_Lock_MainThread(Type* buffer, UINT offset, UINT size, void** data, DWORD flags,              \
                                int loaderThread) {                                                          \
        return RunGraphicsCall(loaderThread,                                                                 \
                               [=] { return D3D9Buf_Lock(buffer, offset, size, data, flags); });             \
    }                                                                                                        \
    HRESULT D3D9Buf_Unlock(Type* buffer) {                                                                   \
        return buffer != nullptr ? buffer->Unlock() : E_FAIL;                                                \
    }                                                                                                        \
    int D3D9Buf_Unlock_MainThread(Type* buffer, int loaderThread) {                                          \
        return RunGraphicsCall(loaderThread, [=] { return D3D9Buf_Unlock(buffer); });                        \
    }
// Inside each expansion the captured buffer keeps its exact pointer type, so the main-thread form
// reaches the plain overload for the same kind of buffer.
VA_BUFFER_FORMS(IDirect3DVertexBuffer9)
VA_BUFFER_FORMS(IDirect3DIndexBuffer9)
#undef VA_BUFFER_FORMS

} // namespace VaVor
