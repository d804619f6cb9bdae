// The Direct3D 11 back end's view of the device: the state cache that holds the
// wanted value of every piece of device state with the state objects made for
// it (VaGraphicsD3D11State.cpp), the translation of the 2D draw settings into
// a blend row, an alpha test and a standard pixel shader, the base state and
// its re-application (VaGraphicsD3D11StateBase.cpp), the shader constant
// buffers and their registers (VaGraphicsD3D11ConstantBuffers.cpp), the vertex
// batch, the input layouts and the draw preparation (VaGraphicsD3D11Batch.cpp),
// and the textured rectangle copy (VaGraphicsD3D11RectCopy.cpp).
//
// Every setter compares the new value with the cached one and does nothing when
// they agree; otherwise it first draws the batched vertices, then stores the value
// and marks what must be rebuilt before the next draw. While ForceReapply is set,
// every setter applies its value again.
#pragma once

#include "VaCommon.h"
#include "VaGraphics.h"
#include "Windows/VaGraphicsD3D11.h"

namespace VaVor {

// ---- Making and releasing objects ----

// Whether a creating call made its object: only exactly S_OK counts, as the wrappers count only
// then; an object answered with another code is let go again, uncounted.
template <class T> bool D3D11Made(Win32::HRESULT result, T*& object) {
    if (result == Win32::S_OK && object != nullptr) return true;
    if (object != nullptr) ComObject_Release(object);
    object = nullptr;
    return false;
}

// Releases an object through its counting wrapper and forgets it; nothing for null.
#define VA_D3D11_RELEASE(Type, Wrapper)                                                                      \
    inline void D3D11Release(Win32::Type*& object) {                                                         \
        if (object != nullptr) Wrapper(object);                                                              \
        object = nullptr;                                                                                    \
    }
VA_D3D11_RELEASE(ID3D11BlendState, D3D11Res_ReleaseBlendState)
VA_D3D11_RELEASE(ID3D11DepthStencilState, D3D11Res_ReleaseDepthStencilState)
VA_D3D11_RELEASE(ID3D11RasterizerState, D3D11Res_ReleaseRasterizerState)
VA_D3D11_RELEASE(ID3D11SamplerState, D3D11Res_ReleaseSamplerState)
VA_D3D11_RELEASE(ID3D11Buffer, D3D11Res_ReleaseBuffer)
VA_D3D11_RELEASE(ID3D11Texture2D, D3D11Res_ReleaseTexture2D)
VA_D3D11_RELEASE(ID3D11DepthStencilView, D3D11Res_ReleaseDepthStencilView)
VA_D3D11_RELEASE(ID3D11InputLayout, D3D11Res_ReleaseInputLayout)
#undef VA_D3D11_RELEASE

// ---- Constant buffers ----

// One constant buffer with its CPU copy, which follows the record in the same block.
struct D3D11_CONSTBUF_REC {
    std::int32_t Size; // bytes, a multiple of 16
    Win32::ID3D11Buffer* Buffer;
    std::uint8_t* Data;
    std::int32_t Dirty;
    D3D11_CONSTBUF_REC* Next;
    D3D11_CONSTBUF_REC* Prev;
};

// The seven standard constant buffers, in the order they are made (and their byte sizes).
enum D3D11StandardConstBuffer : int {
    D3D11_CB_COMMON,    // 768: lights, material, fog
    D3D11_CB_VS_BASE,   // 256: matrices and the vertex-colour switches
    D3D11_CB_VS_EXTRA,  // 288: shadow-map matrices and the texture transform
    D3D11_CB_VS_MODEL,  // 2,592: the model back end's
    D3D11_CB_PS_BASE,   // 80: factor colour, alpha test, igcolor, colour offset
    D3D11_CB_PS_SHADOW, // 96: shadow-map parameters
    D3D11_CB_PS_FILTER, // 1,280: the image filters'
    D3D11StandardConstBufferCount
};

// The light record that the light setter takes: the Direct3D 9 light layout, 104 bytes.
struct D3D11LIGHTPARAMS {
    std::int32_t Type; // 1 point, 2 spot, 3 directional
    float Diffuse[4], Specular[4], Ambient[4];
    float Position[3], Direction[3];
    float Range, Falloff;
    float Attenuation0, Attenuation1, Attenuation2;
    float Theta, Phi;
};
static_assert(sizeof(D3D11LIGHTPARAMS) == 104);

struct D3D11MATERIAL {
    float Diffuse[4], Ambient[4], Specular[4], Emissive[4];
    float Power;
};
static_assert(sizeof(D3D11MATERIAL) == 68);

// ---- The wanted 2D draw state ----

struct D3D11DrawSettings {
    std::int32_t AlphaChannel;     // the drawn texture's alpha channel is used
    std::int32_t TransparentColor; // the drawn texture has a transparent colour
    std::int32_t AlphaTestCompare; // 1-8, or -1 for the default
    std::int32_t AlphaTestRef;     // 0-255
    std::int32_t BlendMode;        // DrawBlendMode 0-32
    std::int32_t UserBlend[7];     // enable, source, destination, operation, the three alpha ones
    std::int32_t SelectionDirty;   // something that affects the blend or shader choice changed
    std::int32_t TextureChanged;   // the texture or blend texture changed since the last resolution
    std::int32_t KeepDestAlpha;
    std::int32_t IgnoreColour; // the shader uses the vertex colour only
    std::int32_t IgnoreTextureAlpha;
    std::int32_t ShaderFlag; // stays 0
    std::int32_t BlendTextureMode;
    std::int32_t Mode0Param;
    std::int32_t Mode1Threshold, Mode1Range;
    std::int32_t BlendTextureWidth, BlendTextureHeight;
    float BlendTextureInvWidth, BlendTextureInvHeight;
    Win32::ID3D11Texture2D* Texture;
    Win32::ID3D11ShaderResourceView* TextureView;
    Win32::ID3D11Texture2D* BlendTexture;
    Win32::ID3D11ShaderResourceView* BlendTextureView;
};

// ---- The state cache ----

constexpr int D3D11SamplerCacheSize = 11664;
constexpr int D3D11BatchBufferBytes = 65536;
constexpr int D3D11PSViewSlots = 128;
constexpr int D3D11ConstBufferSlots = 14;

struct D3D11StateCache {
    // The screen depth buffer.
    Win32::ID3D11Texture2D* DepthTexture;
    Win32::ID3D11DepthStencilView* DepthView;
    std::int32_t DepthWidth, DepthHeight, DepthBits;
    // The constant-buffer list (guarded by its own lock) and the standard records.
    std::int32_t ConstBufCount;
    D3D11_CONSTBUF_REC* ConstBufHead;
    D3D11_CONSTBUF_REC* Standard[D3D11StandardConstBufferCount];
    // Input layouts: one per DrawVertexType, the two copy layouts, the model layouts
    // [tangent flag][skinning kind].
    Win32::ID3D11InputLayout* VertexLayouts[7];
    Win32::ID3D11InputLayout* BlitLayout;
    Win32::ID3D11InputLayout* Blit8Layout;
    Win32::ID3D11InputLayout* ModelLayouts[2][3];
    // The flags of the last draw preparation, and whether a setter changed something since.
    std::uint32_t LastDrawFlags;
    std::int32_t StateChanged;
    D3D11DrawSettings Draw;
    std::int32_t ForceReapply;
    // The vertex batch: a 64 KB dynamic buffer kept mapped between flushes.
    std::uint8_t* BatchMapped;
    std::uint8_t* BatchCursor;
    Win32::ID3D11Buffer* BatchBuffer;
    std::int32_t BatchCount;
    std::int32_t BatchKind;    // 0, the 2D vertex family
    std::int32_t BatchVariant; // 0 no texture, 1 texture, 2 texture and blend texture
    std::int32_t BatchTopology;
    std::uint32_t BatchDiffuse; // 0xAARRGGBB of new vertices
    std::int32_t SkipDraw;
    // The general-purpose buffers of caller vertices.
    Win32::ID3D11Buffer* GeneralVertexBuffer;
    std::int32_t GeneralVertexBufferSize;
    Win32::ID3D11Buffer* GeneralIndexBuffer;
    std::int32_t GeneralIndexBufferSize;
    // Fog, lights and material behind the constant registers.
    std::int32_t FogEnable, FogMode;
    std::uint32_t FogColour;
    float FogStart, FogEnd, FogDensity;
    float GlobalAmbient[4];
    std::int32_t HighestLight;
    std::int32_t LightEnabled[6];
    D3D11LIGHTPARAMS Lights[6];
    std::int32_t Lighting;
    std::int32_t SpecularEnable;
    D3D11MATERIAL Material;
    float MaterialExtra[4];
    std::int32_t DiffuseFromVertex, SpecularFromVertex;
    // Samplers.
    std::int32_t SamplingMode;     // 0 point, 1 bilinear, 2 anisotropic, -1 after a filter was set
    std::int32_t MaxAnisotropyAll; // -1 after a per-sampler change
    std::int32_t AnySamplerDirty;
    std::int32_t SamplerDirty[16];
    Win32::D3D11_SAMPLER_DESC Samplers[16];
    Win32::ID3D11SamplerState* SamplerObjects[16];
    std::int32_t SamplerOwn[16];
    Win32::ID3D11SamplerState* SamplerCache[D3D11SamplerCacheSize];
    Win32::D3D11_VIEWPORT Viewport;
    // Rasterizer.
    std::int32_t RasterizerDirty;
    Win32::D3D11_RASTERIZER_DESC Rasterizer;
    Win32::ID3D11RasterizerState* RasterizerObject;
    std::int32_t RasterizerOwn;
    Win32::ID3D11RasterizerState* RasterizerCache[64];
    // Depth-stencil.
    std::int32_t DepthStencilDirty;
    Win32::D3D11_DEPTH_STENCIL_DESC DepthStencil;
    Win32::ID3D11DepthStencilState* DepthStencilObject;
    std::int32_t DepthStencilOwn;
    Win32::ID3D11DepthStencilState* DepthStencilCache[36];
    // Blend: the wanted row (-1 the custom description, 32 the user values), the user values and
    // the keep-destination-alpha flag.
    std::int32_t BlendRow;
    std::int32_t BlendUser[7];
    std::int32_t BlendKeepDestAlpha;
    std::int32_t BlendDirty;
    Win32::D3D11_BLEND_DESC CustomBlend;
    Win32::ID3D11BlendState* BlendObject;
    std::int32_t BlendOwn;
    Win32::ID3D11BlendState* BlendCache[66];
    // What is bound on the device.
    Win32::ID3D11ShaderResourceView* PSViews[D3D11PSViewSlots];
    std::int32_t AlphaTestOn, AlphaTestCompare, AlphaTestRef, AlphaTestAch;
    Win32::D3D11_PRIMITIVE_TOPOLOGY Topology;
    Win32::ID3D11Buffer* VSConstBuffers[D3D11ConstBufferSlots];
    Win32::ID3D11Buffer* PSConstBuffers[D3D11ConstBufferSlots];
    Win32::ID3D11VertexShader* VertexShader;
    std::int32_t VertexShaderStandard;
    Win32::ID3D11GeometryShader* GeometryShader;
    Win32::ID3D11PixelShader* PixelShader;
    std::int32_t PixelShaderStandard;
    Win32::ID3D11Buffer* IndexBuffer;
    Win32::DXGI_FORMAT IndexFormat;
    Win32::ID3D11InputLayout* InputLayout;
    Win32::ID3D11Buffer* VertexBuffer;
    Win32::UINT VertexStride;
    Win32::ID3D11Texture2D* Targets[8];
    Win32::D3D11_TEXTURE2D_DESC TargetDescs[8];
    Win32::ID3D11RenderTargetView* TargetViews[8];
    Win32::ID3D11Texture2D* DepthTarget;
    Win32::D3D11_TEXTURE2D_DESC DepthTargetDesc;
    Win32::ID3D11DepthStencilView* DepthTargetView;
    std::int32_t TextureTransformOn;
    MAT4F TextureTransform;
    // D3D11_FILTER -> 0-17 for the sampler cache key, -1 for filters it does not key on.
    std::int32_t FilterIndex[255];
    std::int32_t FilterIndexFilled;
};
extern D3D11StateCache D3D11Cache;

// Whether the device exists, and whether the setters apply their values even when cached.
inline bool D3D11HasDevice() {
    return D3D11Dev_IsCreated() != 0;
}
inline bool D3D11ReapplyForced() {
    return D3D11Cache.ForceReapply != 0;
}
// The blend factor of blend states that use none.
inline constexpr Win32::FLOAT D3D11NoBlendFactor[4] = {0.0f, 0.0f, 0.0f, 0.0f};

// One row of the blend table: the blend kind that picks a group of standard pixel shaders, the
// render-target blend, and whether blending discards pixels of alpha 0 by the default alpha test.
struct D3D11BlendTableRow {
    std::int32_t Kind;
    Win32::D3D11_RENDER_TARGET_BLEND_DESC Blend;
    std::int32_t DiscardZeroAlpha;
};
extern const D3D11BlendTableRow D3D11BlendTable[33];
// Whether the seven user-blend values (blend mode 32) name factors 0-10 and operations 0-4, the
// entries of the tables they are translated through.
bool D3D11UserBlendInRange(const int* userBlend);
// The kind of blend-table row 0-32 (0 for any other row).
int Graphics_D3D11_BlendRowKind(int row);

// The copy's own state objects, made at start-up.
struct D3D11BLITSTATES {
    Win32::ID3D11BlendState* CopyBlend;
    Win32::ID3D11BlendState* AlphaBlend;
    Win32::ID3D11SamplerState* PointSampler;
    Win32::ID3D11SamplerState* LinearSampler;
    Win32::ID3D11SamplerState* PointWrapSampler;
    Win32::ID3D11RasterizerState* Rasterizer;
    Win32::ID3D11DepthStencilState* DepthStencil;
};
extern D3D11BLITSTATES D3D11BlitStates;

// ---- Device-state setters (the ones the dispatch layer reaches are declared with the back end's
// bodies in VaGraphicsD3D11.h) ----
int Graphics_D3D11_StateCache_SetBlendMode(int row, const int* userBlend, int keepDestAlpha);
int Graphics_D3D11_StateCache_SetCullMode(int mode);
int Graphics_D3D11_StateCache_SetFillMode(Win32::D3D11_FILL_MODE mode);
int Graphics_D3D11_StateCache_SetDepthBias(int bias);
int Graphics_D3D11_StateCache_SetDepthEnable(int flag);
int Graphics_D3D11_StateCache_SetDepthWrite(int flag);
int Graphics_D3D11_StateCache_SetDepthFunc(Win32::D3D11_COMPARISON_FUNC func);
int Graphics_D3D11_StateCache_SetSampleFilter(Win32::D3D11_FILTER filter, int sampler);
int Graphics_D3D11_StateCache_SetMaxAnisotropy(int value, int sampler);
int Graphics_D3D11_StateCache_SetTextureAddressU(Win32::D3D11_TEXTURE_ADDRESS_MODE mode, int sampler);
int Graphics_D3D11_StateCache_SetTextureAddressV(Win32::D3D11_TEXTURE_ADDRESS_MODE mode, int sampler);
int Graphics_D3D11_StateCache_SetTextureAddressW(Win32::D3D11_TEXTURE_ADDRESS_MODE mode, int sampler);
int Graphics_D3D11_StateCache_SetTextureAddress(Win32::D3D11_TEXTURE_ADDRESS_MODE mode, int sampler);
int Graphics_D3D11_StateCache_SetTextureAddressUVW(Win32::D3D11_TEXTURE_ADDRESS_MODE u,
                                                   Win32::D3D11_TEXTURE_ADDRESS_MODE v,
                                                   Win32::D3D11_TEXTURE_ADDRESS_MODE w, int sampler);
int Graphics_D3D11_StateCache_SetViewport(const Win32::D3D11_VIEWPORT* viewport);
int Graphics_D3D11_StateCache_SetViewportRect(float left, float top, float right, float bottom);
int Graphics_D3D11_StateCache_SetRenderTarget(Win32::ID3D11Texture2D* texture,
                                              Win32::ID3D11RenderTargetView* view, int slot);
int Graphics_D3D11_StateCache_SetDepthStencilView(Win32::ID3D11Texture2D* texture,
                                                  Win32::ID3D11DepthStencilView* view);
int Graphics_D3D11_StateCache_SetTopology(Win32::D3D11_PRIMITIVE_TOPOLOGY topology);
int Graphics_D3D11_StateCache_SetInputLayout(Win32::ID3D11InputLayout* layout);
int Graphics_D3D11_StateCache_SetVertexBuffer(Win32::ID3D11Buffer* buffer, Win32::UINT stride);
int Graphics_D3D11_StateCache_SetIndexBuffer(Win32::ID3D11Buffer* buffer, Win32::DXGI_FORMAT format);
int Graphics_D3D11_StateCache_SetVertexShader(Win32::ID3D11VertexShader* shader, int standard);
int Graphics_D3D11_StateCache_SetPixelShader(Win32::ID3D11PixelShader* shader, int standard);
int Graphics_D3D11_StateCache_SetGeometryShader(Win32::ID3D11GeometryShader* shader);
int Graphics_D3D11_StateCache_ResetGeometryShader();
int Graphics_D3D11_StateCache_ResetVertexShader(int keepStandard);
int Graphics_D3D11_StateCache_SetPSTextures(int first, int count,
                                            Win32::ID3D11ShaderResourceView* const* views);
int Graphics_D3D11_StateCache_SetVSConstBuffers(int first, int count, Win32::ID3D11Buffer* const* buffers);
int Graphics_D3D11_StateCache_SetPSConstBuffers(int first, int count, Win32::ID3D11Buffer* const* buffers);
int Graphics_D3D11_StateCache_SetPSConstBufRecs(int first, int count, D3D11_CONSTBUF_REC* const* records);
int Graphics_D3D11_ShaderHandle_BindVertex(int handle);
int Graphics_D3D11_ShaderHandle_BindPixel(int handle);
int Graphics_D3D11_ShaderHandle_BindGeometry(int handle);

// ---- Apply, lifetime and bulk operations ----
int Graphics_D3D11_StateCache_ApplyPending();
int Graphics_D3D11_StateCache_Commit();
int Graphics_D3D11_StateCache_ApplyStateObjects();
int Graphics_D3D11_StateCache_ApplyBlendState();
int Graphics_D3D11_StateCache_ApplyDepthStencilState();
int Graphics_D3D11_StateCache_ApplyRasterizerState();
int Graphics_D3D11_StateCache_ApplySamplerStates();
int Graphics_D3D11_StateCache_ReleaseBlendStates();
int Graphics_D3D11_StateCache_ReleaseDepthStencilStates();
int Graphics_D3D11_StateCache_ReleaseRasterizerStates();
int Graphics_D3D11_StateCache_ReleaseSamplerStates();
int Graphics_D3D11_DrawInput_Resolve();
int Graphics_D3D11_StateCache_BindRenderTargets();
// The flush every change makes first: the batched vertices, then a deferred model draw.
void Graphics_D3D11_StateCache_FlushBatch();

// ---- Constant buffers ----
D3D11_CONSTBUF_REC* Graphics_D3D11_ConstBuf_Create(int size, int loaderThread);
int Graphics_D3D11_ConstBuf_Release(D3D11_CONSTBUF_REC* record);
int Graphics_D3D11_ConstBuf_Flush(D3D11_CONSTBUF_REC* record);
// Register n (four 32-bit values) of a standard buffer's CPU copy.
float* Graphics_D3D11_ConstRegister(D3D11StandardConstBuffer buffer, int reg);
void Graphics_D3D11_ConstBuf_MarkDirty(D3D11StandardConstBuffer buffer);
// Writes count floats into the CPU copy of standard buffer number 1-7 (creation order) from float
// first on and marks it for upload: 0, or -1 for a range outside the buffer or without buffers.
int Graphics_D3D11_ConstBuf_WriteStandard(int number, int first, const float* values, int count);

// ---- Constant-register setters ----
int Graphics_D3D11_StateCache_RefreshLightAmbient();
int Graphics_D3D11_StateCache_SetMaterial(const D3D11MATERIAL* material);
int Graphics_D3D11_StateCache_SetSpecularEnable(int flag);
int Graphics_D3D11_StateCache_SetDiffuseFromVertex(int flag);
int Graphics_D3D11_StateCache_SetSpecularFromVertex(int flag);
int Graphics_D3D11_StateCache_SetFogEnable(int flag);
int Graphics_D3D11_StateCache_UploadFog();
int Graphics_D3D11_StateCache_SetViewportMatrix(const MAT4F* matrix);
int Graphics_D3D11_StateCache_SetProjectionMatrix(const MAT4F* matrix);
int Graphics_D3D11_StateCache_SetVSScalar(float value);
int Graphics_D3D11_StateCache_UploadTextureTransform();
int Graphics_D3D11_StateCache_SetFactorColor(float red, float green, float blue, float alpha);
int Graphics_D3D11_StateCache_SetMulAlphaColour(int flag);
int Graphics_D3D11_StateCache_SetAlphaTestRef(int reference);
int Graphics_D3D11_StateCache_SetAlphaTestMode(int compare);
// The global ambient colour (the base state sets it; it reaches register 44).
int Graphics_D3D11_StateCache_SetGlobalAmbient(const float* colour);

// ---- The vertex batch and the draw preparation ----

// Bits of the flag word of Graphics_D3D11_ApplyDrawState.
enum D3D11ApplyDrawFlags : std::uint32_t {
    D3D11DrawTransparent = 0x1,
    D3D11DrawBilinearNoAlpha = 0x2,
    D3D11DrawFog = 0x80,
    D3D11DrawKeepSelection = 0x100,
    D3D11DrawLighting = 0x200,
    D3D11DrawSpecular = 0x400,
    D3D11Draw3DDepth = 0x800,
    D3D11DrawAddressModes = 0x1000,
    D3D11DrawCull = 0x4000,
    D3D11DrawImage = 0x8000,
    D3D11DrawAlphaChannel = 0x10000,
    D3D11DrawTransparentColour = 0x20000,
};

// Bytes per vertex of each DrawVertexType.
extern const int D3D11VertexStride[7];

// Maps the batch buffer when it is not mapped (the write cursor then follows the vertices
// already counted): 0, or -1 when it cannot be mapped.
int Graphics_D3D11_Batch_Map();

int Graphics_D3D11_FlushVertexBatch_OnMainThread(int nextKind);
int Graphics_D3D11_DrawUserPrimitives(int type, Win32::D3D11_PRIMITIVE_TOPOLOGY topology,
                                      const void* vertices, int count, int useStandardShader);
int Graphics_D3D11_GeneralVertexBuffer_Grow(int bytes);
int Graphics_D3D11_GeneralIndexBuffer_Grow(int bytes);
int Graphics_D3D11_GeneralIndexBuffer_Release();
int Graphics_D3D11_InputLayout_Model_Create(int tangent, int skinning);
int Graphics_D3D11_ApplyDrawState(std::uint32_t flags);
// The draw preparation as a drawing body runs it: only while something changed.
int Graphics_D3D11_PrepareDraw(std::uint32_t flags);
// Room for count vertices of the batch's vertex type with the topology: flushes first when the
// batch holds another kind or topology or would reach its capacity; the place to write them, or
// null without a mapped batch.
std::uint8_t* Graphics_D3D11_BatchAppend(int count, Win32::D3D11_PRIMITIVE_TOPOLOGY topology);
int Graphics_D3D11_SetDrawTexture(Win32::ID3D11Texture2D* texture, Win32::ID3D11ShaderResourceView* view);
int Graphics_D3D11_SetDrawBlendTexture(Win32::ID3D11Texture2D* texture, Win32::ID3D11ShaderResourceView* view,
                                       int width, int height);
int Graphics_D3D11_SetDrawBlendTextureMode(int mode, const int* params);
int Graphics_D3D11_SetDrawBlendMode(int mode, const int* userBlend, int transparentColor, int alphaChannel);
int Graphics_D3D11_SetDrawAlphaTest(int compare, int reference);
int Graphics_D3D11_SetDrawIgnoreColour(int flag);
int Graphics_D3D11_SetDrawIgnoreTextureAlpha(int flag);
int Graphics_D3D11_SetDrawShaderFlag(int flag);
int Graphics_D3D11_SetDrawKeepDestAlpha(int flag);

// ---- The shaders (the base set's accessors are declared in VaGraphicsD3D11Shaders.h) ----

// The code a vertex shader of the base set was made from, which an input layout is made against:
// entries 0-6 the standard vertex shaders by vertex type, then the two copy vertex shaders.
struct D3D11ShaderCode {
    const void* Code; // null while the shader has no code
    Win32::SIZE_T Size;
};
constexpr int D3D11BaseVSBlit = 7, D3D11BaseVSBlit8TexCoord = 8;
D3D11ShaderCode Graphics_D3D11_BaseVSCode(int entry);

// ---- The textured rectangle copy ----

// A vertex the caller of the copy supplies: x, y, z, rhw (only x and y used), an unused colour,
// eight u, v pairs.
struct D3D11BLITVERTEX {
    float X, Y, Z, Rhw;
    std::uint32_t Colour;
    float UV[8][2];
};
static_assert(sizeof(D3D11BLITVERTEX) == 84);

int Graphics_D3D11_BlitTextureRect(Win32::ID3D11Texture2D* source,
                                   Win32::ID3D11ShaderResourceView* sourceView, const RECT* sourceRect,
                                   Win32::ID3D11Texture2D* dest, Win32::ID3D11RenderTargetView* destView,
                                   const RECT* destRect, int bilinear, int alphaBlend,
                                   Win32::ID3D11VertexShader* vertexShader,
                                   Win32::ID3D11PixelShader* pixelShader, Win32::ID3D11Texture2D* second,
                                   Win32::ID3D11ShaderResourceView* secondView, const RECT* secondRect,
                                   const D3D11BLITVERTEX* vertices, Win32::ID3D11Texture2D* third,
                                   Win32::ID3D11ShaderResourceView* thirdView, std::uint8_t wrapThird);

} // namespace VaVor
