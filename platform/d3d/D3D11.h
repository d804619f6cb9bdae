// Our own declarations of the Direct3D 11 device, immediate context and objects
// that the back end calls, with the real enumeration and flag values. "d3d11.dll"
// is a stand-in library of ours exporting D3D11CreateDevice; it is present only
// while a device executor is selected (D3DFront.h).
#pragma once

#include "platform/d3d/Dxgi.h"

namespace Win32 {

// These declarations describe a graphics session from start to end. D3D11CreateDevice hands out a
// device and its context; the device turns filled-in description structs into buffers, textures,
// views, shaders and state objects, and the context binds those objects, moves data and draws.
// Resources reach the pipeline's shader-resource, render-target and depth slots through views,
// while buffers are bound directly. Creation methods report through an HRESULT and an out pointer,
// but on the context Map alone returns a result, so a caller gets no direct sign that another
// context call was refused.
enum D3D_FEATURE_LEVEL : UINT {
    // The top hexadecimal digit is the major version and the next one the minor, so 0xA100 is
    // 10.1. Levels can therefore be compared as plain numbers, a higher value being a more capable
    // level.
    D3D_FEATURE_LEVEL_9_1 = 0x9100,
    D3D_FEATURE_LEVEL_9_2 = 0x9200,
    D3D_FEATURE_LEVEL_9_3 = 0x9300,
    D3D_FEATURE_LEVEL_10_0 = 0xA000,
    D3D_FEATURE_LEVEL_10_1 = 0xA100,
    D3D_FEATURE_LEVEL_11_0 = 0xB000,
    D3D_FEATURE_LEVEL_11_1 = 0xB100,
};

// D3D11CreateDevice expects UNKNOWN when the caller passes an explicit adapter, and HARDWARE when
// the adapter is null and the default one is to be used.
enum D3D_DRIVER_TYPE : UINT {
    D3D_DRIVER_TYPE_UNKNOWN = 0,
    D3D_DRIVER_TYPE_HARDWARE = 1,
};

constexpr UINT D3D11_SDK_VERSION = 7;
// With this flag the caller promises not to call the device from two threads at once, since the
// platform then drops its own locking.
constexpr UINT D3D11_CREATE_DEVICE_SINGLETHREADED = 0x1;

// Usage is fixed at creation and decides how contents may change later. The context maps only
// DYNAMIC and STAGING resources, accepts UpdateSubresource only for DEFAULT ones, and refuses an
// IMMUTABLE one as a copy destination.
enum D3D11_USAGE : UINT {
    D3D11_USAGE_DEFAULT = 0,
    D3D11_USAGE_IMMUTABLE = 1,
    D3D11_USAGE_DYNAMIC = 2,
    D3D11_USAGE_STAGING = 3,
};

// Bind flags combine with a bitwise or, for example 0x8 | 0x20 for a texture that is both rendered
// to and sampled. The constant-buffer flag is the exception: the platform requires it to stand
// alone.
constexpr UINT D3D11_BIND_VERTEX_BUFFER = 0x1;
constexpr UINT D3D11_BIND_INDEX_BUFFER = 0x2;
constexpr UINT D3D11_BIND_CONSTANT_BUFFER = 0x4;
constexpr UINT D3D11_BIND_SHADER_RESOURCE = 0x8;
constexpr UINT D3D11_BIND_RENDER_TARGET = 0x20;
constexpr UINT D3D11_BIND_DEPTH_STENCIL = 0x40;
// CPU access flags limit which map types a STAGING resource accepts; a read-write map needs both,
// 0x30000.
constexpr UINT D3D11_CPU_ACCESS_WRITE = 0x10000;
constexpr UINT D3D11_CPU_ACCESS_READ = 0x20000;
// The platform accepts this only on a resource bound both as render target and as shader resource,
// because it fills the smaller mips by rendering from the larger ones.
constexpr UINT D3D11_RESOURCE_MISC_GENERATE_MIPS = 0x1;
// A cube is stored as six consecutive array slices, one per face, so ArraySize has to be a
// multiple of six.
constexpr UINT D3D11_RESOURCE_MISC_TEXTURECUBE = 0x4;

// These bits form the mask that CheckFormatSupport writes. Each use has to be tested on its own: a
// format can be sampled without being blendable or usable as a render target.
constexpr UINT D3D11_FORMAT_SUPPORT_BUFFER = 0x1;
constexpr UINT D3D11_FORMAT_SUPPORT_IA_VERTEX_BUFFER = 0x2;
constexpr UINT D3D11_FORMAT_SUPPORT_IA_INDEX_BUFFER = 0x4;
constexpr UINT D3D11_FORMAT_SUPPORT_TEXTURE2D = 0x20;
constexpr UINT D3D11_FORMAT_SUPPORT_TEXTURE3D = 0x40;
constexpr UINT D3D11_FORMAT_SUPPORT_TEXTURECUBE = 0x80;
constexpr UINT D3D11_FORMAT_SUPPORT_SHADER_SAMPLE = 0x200;
constexpr UINT D3D11_FORMAT_SUPPORT_MIP = 0x1000;
constexpr UINT D3D11_FORMAT_SUPPORT_RENDER_TARGET = 0x4000;
constexpr UINT D3D11_FORMAT_SUPPORT_BLENDABLE = 0x8000;
constexpr UINT D3D11_FORMAT_SUPPORT_DEPTH_STENCIL = 0x10000;
constexpr UINT D3D11_FORMAT_SUPPORT_CPU_LOCKABLE = 0x20000;
constexpr UINT D3D11_FORMAT_SUPPORT_MULTISAMPLE_RESOLVE = 0x40000;
constexpr UINT D3D11_FORMAT_SUPPORT_MULTISAMPLE_RENDERTARGET = 0x200000;

// The first three values behave like bits (1 | 2 = 3), but the last two do not: 5 is not 4
// combined with 1. Compare a map type for equality and never test it with a mask.
enum D3D11_MAP : UINT {
    D3D11_MAP_READ = 1,
    D3D11_MAP_WRITE = 2,
    D3D11_MAP_READ_WRITE = 3,
    D3D11_MAP_WRITE_DISCARD = 4,
    D3D11_MAP_WRITE_NO_OVERWRITE = 5,
};

// There is no triangle fan, so fan geometry has to be turned into a list or strip before it is
// drawn. Zero means that no topology has been set.
enum D3D11_PRIMITIVE_TOPOLOGY : UINT {
    D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED = 0,
    D3D11_PRIMITIVE_TOPOLOGY_POINTLIST = 1,
    D3D11_PRIMITIVE_TOPOLOGY_LINELIST = 2,
    D3D11_PRIMITIVE_TOPOLOGY_LINESTRIP = 3,
    D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST = 4,
    D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP = 5,
};

// Both flags may be given in one clear, as 0x3; a plane whose flag is absent keeps its contents.
constexpr UINT D3D11_CLEAR_DEPTH = 0x1;
constexpr UINT D3D11_CLEAR_STENCIL = 0x2;

// Numbering starts at 1, so a zero-filled blend description holds no valid factor and each field
// has to be set. The platform rejects the colour factors (SRC_COLOR, DEST_COLOR and their
// inverses) in the alpha fields of a target.
enum D3D11_BLEND : UINT {
    D3D11_BLEND_ZERO = 1,
    D3D11_BLEND_ONE = 2,
    D3D11_BLEND_SRC_COLOR = 3,
    D3D11_BLEND_INV_SRC_COLOR = 4,
    D3D11_BLEND_SRC_ALPHA = 5,
    D3D11_BLEND_INV_SRC_ALPHA = 6,
    D3D11_BLEND_DEST_ALPHA = 7,
    D3D11_BLEND_INV_DEST_ALPHA = 8,
    D3D11_BLEND_DEST_COLOR = 9,
    D3D11_BLEND_INV_DEST_COLOR = 10,
    D3D11_BLEND_SRC_ALPHA_SAT = 11,
    D3D11_BLEND_BLEND_FACTOR = 14,
    D3D11_BLEND_INV_BLEND_FACTOR = 15,
};

// SUBTRACT is source minus destination and REV_SUBTRACT is destination minus source. MIN and MAX
// compare the raw values and ignore the blend factors.
enum D3D11_BLEND_OP : UINT {
    D3D11_BLEND_OP_ADD = 1,
    D3D11_BLEND_OP_SUBTRACT = 2,
    D3D11_BLEND_OP_REV_SUBTRACT = 3,
    D3D11_BLEND_OP_MIN = 4,
    D3D11_BLEND_OP_MAX = 5,
};
// One bit per channel: red 1, green 2, blue 4, alpha 8. A mask of 0x7 therefore leaves the stored
// alpha untouched.
constexpr UINT8 D3D11_COLOR_WRITE_ENABLE_ALL = 0xF;

// The incoming value is the left operand, so LESS passes when the new depth is below the stored
// one. Value minus one is a mask of less (1), equal (2) and greater (4): LESS_EQUAL is 4 - 1 = 3,
// that is less or equal.
enum D3D11_COMPARISON_FUNC : UINT {
    D3D11_COMPARISON_NEVER = 1,
    D3D11_COMPARISON_LESS = 2,
    D3D11_COMPARISON_EQUAL = 3,
    D3D11_COMPARISON_LESS_EQUAL = 4,
    D3D11_COMPARISON_GREATER = 5,
    D3D11_COMPARISON_NOT_EQUAL = 6,
    D3D11_COMPARISON_GREATER_EQUAL = 7,
    D3D11_COMPARISON_ALWAYS = 8,
};

enum D3D11_DEPTH_WRITE_MASK : UINT {
    D3D11_DEPTH_WRITE_MASK_ZERO = 0,
    D3D11_DEPTH_WRITE_MASK_ALL = 1,
};

// REPLACE writes the reference value given to OMSetDepthStencilState, so changing that reference
// does not need a new state object.
enum D3D11_STENCIL_OP : UINT {
    D3D11_STENCIL_OP_KEEP = 1,
    D3D11_STENCIL_OP_ZERO = 2,
    D3D11_STENCIL_OP_REPLACE = 3,
};

enum D3D11_FILL_MODE : UINT {
    D3D11_FILL_WIREFRAME = 2,
    D3D11_FILL_SOLID = 3,
};

enum D3D11_CULL_MODE : UINT {
    D3D11_CULL_NONE = 1,
    D3D11_CULL_FRONT = 2,
    D3D11_CULL_BACK = 3,
};

// The values are composed of bits: 0x1 for linear between mips, 0x4 for linear magnification, 0x10
// for linear minification, 0x40 for anisotropic and 0x80 for comparison. For example 0x94 is 0x80
// + 0x10 + 0x4, a comparison filter with point sampling between mips.
enum D3D11_FILTER : UINT {
    D3D11_FILTER_MIN_MAG_MIP_POINT = 0,
    D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT = 0x14,
    D3D11_FILTER_MIN_MAG_MIP_LINEAR = 0x15,
    D3D11_FILTER_ANISOTROPIC = 0x55,
    D3D11_FILTER_COMPARISON_MIN_MAG_LINEAR_MIP_POINT = 0x94,
};

// BORDER takes its colour from BorderColor in the sampler description. MIRROR_ONCE mirrors once
// around zero and clamps beyond that.
enum D3D11_TEXTURE_ADDRESS_MODE : UINT {
    D3D11_TEXTURE_ADDRESS_WRAP = 1,
    D3D11_TEXTURE_ADDRESS_MIRROR = 2,
    D3D11_TEXTURE_ADDRESS_CLAMP = 3,
    D3D11_TEXTURE_ADDRESS_BORDER = 4,
    D3D11_TEXTURE_ADDRESS_MIRROR_ONCE = 5,
};

enum D3D11_INPUT_CLASSIFICATION : UINT {
    D3D11_INPUT_PER_VERTEX_DATA = 0,
    D3D11_INPUT_PER_INSTANCE_DATA = 1,
};
// Used as AlignedByteOffset, this places an element directly after the previous one of the same
// input slot, so offsets need not be added up by hand.
constexpr UINT D3D11_APPEND_ALIGNED_ELEMENT = 0xFFFFFFFFu;

// The dimension tells which union member of the view description is meant. The three view
// enumerations are numbered separately: TEXTURE2D is 4 for shader resources and render targets but
// 3 for depth views, so values must not be carried from one to another.
enum D3D11_SRV_DIMENSION : UINT {
    D3D11_SRV_DIMENSION_UNKNOWN = 0,
    D3D11_SRV_DIMENSION_BUFFER = 1,
    D3D11_SRV_DIMENSION_TEXTURE2D = 4,
    D3D11_SRV_DIMENSION_TEXTURE2DARRAY = 5,
    D3D11_SRV_DIMENSION_TEXTURE2DMS = 6,
    D3D11_SRV_DIMENSION_TEXTURE3D = 8,
    D3D11_SRV_DIMENSION_TEXTURECUBE = 9,
};

enum D3D11_RTV_DIMENSION : UINT {
    D3D11_RTV_DIMENSION_UNKNOWN = 0,
    D3D11_RTV_DIMENSION_TEXTURE2D = 4,
    D3D11_RTV_DIMENSION_TEXTURE2DARRAY = 5,
    D3D11_RTV_DIMENSION_TEXTURE2DMS = 6,
    D3D11_RTV_DIMENSION_TEXTURE3D = 8,
};

enum D3D11_DSV_DIMENSION : UINT {
    D3D11_DSV_DIMENSION_UNKNOWN = 0,
    D3D11_DSV_DIMENSION_TEXTURE2D = 3,
    D3D11_DSV_DIMENSION_TEXTURE2DARRAY = 4,
    D3D11_DSV_DIMENSION_TEXTURE2DMS = 5,
};

// Right, bottom and back are exclusive: left 0 and right 16 cover 16 pixels, and equal edges
// describe an empty box. For a buffer, left and right count bytes.
struct D3D11_BOX {
    UINT left, top, front, right, bottom, back;
};

struct D3D11_VIEWPORT {
    FLOAT TopLeftX, TopLeftY, Width, Height, MinDepth, MaxDepth;
};

// For a resource with several subresources the caller passes an array of these, all mips of slice
// 0 first, then those of slice 1. SysMemSlicePitch matters only for 3D textures.
struct D3D11_SUBRESOURCE_DATA {
    const void* pSysMem;
    UINT SysMemPitch;
    UINT SysMemSlicePitch;
};

// Step from row to row by RowPitch and not by width times pixel size, because rows may be padded.
// The pointer is valid only until the matching Unmap.
struct D3D11_MAPPED_SUBRESOURCE {
    void* pData;
    UINT RowPitch;
    UINT DepthPitch;
};

// The platform requires ByteWidth of a constant buffer to be a multiple of 16, the size of one
// shader register.
struct D3D11_BUFFER_DESC {
    UINT ByteWidth;
    D3D11_USAGE Usage;
    UINT BindFlags;
    UINT CPUAccessFlags;
    UINT MiscFlags;
    UINT StructureByteStride;
};

struct D3D11_TEXTURE2D_DESC {
    UINT Width;
    UINT Height;
    UINT MipLevels; // 0: the full chain
    UINT ArraySize;
    DXGI_FORMAT Format;
    DXGI_SAMPLE_DESC SampleDesc;
    D3D11_USAGE Usage;
    UINT BindFlags;
    UINT CPUAccessFlags;
    UINT MiscFlags;
};

struct D3D11_TEXTURE3D_DESC {
    UINT Width;
    UINT Height;
    UINT Depth;
    UINT MipLevels;
    DXGI_FORMAT Format;
    D3D11_USAGE Usage;
    UINT BindFlags;
    UINT CPUAccessFlags;
    UINT MiscFlags;
};

// MipLevels counts from MostDetailedMip downwards; 0xFFFFFFFF selects all the remaining mips.
struct D3D11_TEX2D_SRV {
    UINT MostDetailedMip, MipLevels;
};
struct D3D11_TEX2D_ARRAY_SRV {
    UINT MostDetailedMip, MipLevels, FirstArraySlice, ArraySize;
};
// Set ViewDimension and the matching union member together, since nothing else marks which one is
// valid. Volume and cube views reuse the 2D struct because they need the same two fields.
struct D3D11_SHADER_RESOURCE_VIEW_DESC {
    DXGI_FORMAT Format;
    D3D11_SRV_DIMENSION ViewDimension;
    union {
        D3D11_TEX2D_SRV Texture2D;
        D3D11_TEX2D_ARRAY_SRV Texture2DArray;
        D3D11_TEX2D_SRV Texture3D;
        D3D11_TEX2D_SRV TextureCube;
    };
};

struct D3D11_TEX2D_RTV {
    UINT MipSlice;
};
struct D3D11_TEX2D_ARRAY_RTV {
    UINT MipSlice, FirstArraySlice, ArraySize;
};
struct D3D11_RENDER_TARGET_VIEW_DESC {
    DXGI_FORMAT Format;
    D3D11_RTV_DIMENSION ViewDimension;
    union {
        D3D11_TEX2D_RTV Texture2D;
        D3D11_TEX2D_ARRAY_RTV Texture2DArray;
    };
};

// Flags of zero gives a view that can be written; the platform uses nonzero flags for views that
// are read-only in depth or stencil.
struct D3D11_DEPTH_STENCIL_VIEW_DESC {
    DXGI_FORMAT Format;
    D3D11_DSV_DIMENSION ViewDimension;
    UINT Flags;
    union {
        D3D11_TEX2D_RTV Texture2D;
        D3D11_TEX2D_ARRAY_RTV Texture2DArray;
    };
};

struct D3D11_RENDER_TARGET_BLEND_DESC {
    BOOL BlendEnable;
    D3D11_BLEND SrcBlend;
    D3D11_BLEND DestBlend;
    D3D11_BLEND_OP BlendOp;
    D3D11_BLEND SrcBlendAlpha;
    D3D11_BLEND DestBlendAlpha;
    D3D11_BLEND_OP BlendOpAlpha;
    UINT8 RenderTargetWriteMask;
};
// While IndependentBlendEnable is false, entry 0 applies to all eight render targets and the other
// entries are ignored.
struct D3D11_BLEND_DESC {
    BOOL AlphaToCoverageEnable;
    BOOL IndependentBlendEnable;
    D3D11_RENDER_TARGET_BLEND_DESC RenderTarget[8];
};

// Exactly one operation runs per sample: StencilFailOp if the stencil test fails,
// StencilDepthFailOp if it passes but the depth test fails, and StencilPassOp if both pass.
struct D3D11_DEPTH_STENCILOP_DESC {
    D3D11_STENCIL_OP StencilFailOp;
    D3D11_STENCIL_OP StencilDepthFailOp;
    D3D11_STENCIL_OP StencilPassOp;
    D3D11_COMPARISON_FUNC StencilFunc;
};
// With DepthEnable false the platform also writes no depth, whatever DepthWriteMask says. The read
// mask is applied to both the reference and the stored stencil value before they are compared.
struct D3D11_DEPTH_STENCIL_DESC {
    BOOL DepthEnable;
    D3D11_DEPTH_WRITE_MASK DepthWriteMask;
    D3D11_COMPARISON_FUNC DepthFunc;
    BOOL StencilEnable;
    UINT8 StencilReadMask;
    UINT8 StencilWriteMask;
    D3D11_DEPTH_STENCILOP_DESC FrontFace;
    D3D11_DEPTH_STENCILOP_DESC BackFace;
};

// With FrontCounterClockwise false, clockwise triangles are the front faces, which settles both
// what CullMode removes and which stencil face applies. DepthBias is an integer count of smallest
// depth steps, not a depth value.
struct D3D11_RASTERIZER_DESC {
    D3D11_FILL_MODE FillMode;
    D3D11_CULL_MODE CullMode;
    BOOL FrontCounterClockwise;
    INT DepthBias;
    FLOAT DepthBiasClamp;
    FLOAT SlopeScaledDepthBias;
    BOOL DepthClipEnable;
    BOOL ScissorEnable;
    BOOL MultisampleEnable;
    BOOL AntialiasedLineEnable;
};

// Several fields count only in certain modes: MaxAnisotropy with the anisotropic filter,
// ComparisonFunc with a comparison filter, and BorderColor with BORDER addressing.
struct D3D11_SAMPLER_DESC {
    D3D11_FILTER Filter;
    D3D11_TEXTURE_ADDRESS_MODE AddressU;
    D3D11_TEXTURE_ADDRESS_MODE AddressV;
    D3D11_TEXTURE_ADDRESS_MODE AddressW;
    FLOAT MipLODBias;
    UINT MaxAnisotropy;
    D3D11_COMPARISON_FUNC ComparisonFunc;
    FLOAT BorderColor[4];
    FLOAT MinLOD;
    FLOAT MaxLOD;
};

// SemanticName and SemanticIndex are matched against the inputs of the vertex shader whose
// bytecode goes to CreateInputLayout. InstanceDataStepRate must be 0 for per-vertex elements.
struct D3D11_INPUT_ELEMENT_DESC {
    LPCSTR SemanticName;
    UINT SemanticIndex;
    DXGI_FORMAT Format;
    UINT InputSlot;
    UINT AlignedByteOffset;
    D3D11_INPUT_CLASSIFICATION InputSlotClass;
    UINT InstanceDataStepRate;
};

extern const IID IID_ID3D11Device;
extern const IID IID_ID3D11Texture2D;

// Only the IUnknown methods are inherited here. The platform's own interface adds device and
// private-data methods at this point, so the virtual tables differ and an object from the system
// library cannot be used through these declarations.
struct ID3D11DeviceChild : IUnknown {};

// A common base without methods of its own, which lets buffers and textures go through the same
// map, copy and view calls.
struct ID3D11Resource : ID3D11DeviceChild {};
struct ID3D11Buffer : ID3D11Resource {
    virtual void GetDesc(D3D11_BUFFER_DESC* desc) = 0;
};
struct ID3D11Texture2D : ID3D11Resource {
    virtual void GetDesc(D3D11_TEXTURE2D_DESC* desc) = 0;
};
struct ID3D11Texture3D : ID3D11Resource {
    virtual void GetDesc(D3D11_TEXTURE3D_DESC* desc) = 0;
};

struct ID3D11View : ID3D11DeviceChild {
    // The viewed resource, with a reference for the caller.
    virtual void GetResource(ID3D11Resource** resource) = 0;
};
struct ID3D11ShaderResourceView : ID3D11View {
    virtual void GetDesc(D3D11_SHADER_RESOURCE_VIEW_DESC* desc) = 0;
};
struct ID3D11RenderTargetView : ID3D11View {
    virtual void GetDesc(D3D11_RENDER_TARGET_VIEW_DESC* desc) = 0;
};
struct ID3D11DepthStencilView : ID3D11View {
    virtual void GetDesc(D3D11_DEPTH_STENCIL_VIEW_DESC* desc) = 0;
};

// The types from here to the sampler state add no methods; they exist so that the compiler
// rejects, say, a pixel shader passed where a vertex shader is expected.
struct ID3D11InputLayout : ID3D11DeviceChild {};
struct ID3D11VertexShader : ID3D11DeviceChild {};
struct ID3D11GeometryShader : ID3D11DeviceChild {};
struct ID3D11PixelShader : ID3D11DeviceChild {};
struct ID3D11HullShader : ID3D11DeviceChild {};
struct ID3D11DomainShader : ID3D11DeviceChild {};
struct ID3D11ComputeShader : ID3D11DeviceChild {};
struct ID3D11ClassInstance : ID3D11DeviceChild {};
struct ID3D11ClassLinkage : ID3D11DeviceChild {};
struct ID3D11BlendState : ID3D11DeviceChild {};
struct ID3D11DepthStencilState : ID3D11DeviceChild {};
struct ID3D11RasterizerState : ID3D11DeviceChild {};
struct ID3D11SamplerState : ID3D11DeviceChild {};

// Binding calls set state that stays in force for the draws that follow, until it is replaced or
// ClearState is called. Only the slots named by startSlot and count change, except in
// OMSetRenderTargets, which replaces the whole set.
struct ID3D11DeviceContext : ID3D11DeviceChild {
    virtual void VSSetConstantBuffers(UINT startSlot, UINT count, ID3D11Buffer* const* buffers) = 0;
    virtual void PSSetShaderResources(UINT startSlot, UINT count, ID3D11ShaderResourceView* const* views) = 0;
    virtual void PSSetShader(ID3D11PixelShader* shader, ID3D11ClassInstance* const* instances,
                             UINT count) = 0;
    virtual void PSSetSamplers(UINT startSlot, UINT count, ID3D11SamplerState* const* samplers) = 0;
    virtual void VSSetShader(ID3D11VertexShader* shader, ID3D11ClassInstance* const* instances,
                             UINT count) = 0;
    virtual void DrawIndexed(UINT indexCount, UINT startIndex, INT baseVertex) = 0;
    virtual void Draw(UINT vertexCount, UINT startVertex) = 0;
    virtual HRESULT Map(ID3D11Resource* resource, UINT subresource, D3D11_MAP type, UINT flags,
                        D3D11_MAPPED_SUBRESOURCE* mapped) = 0;
    virtual void Unmap(ID3D11Resource* resource, UINT subresource) = 0;
    virtual void PSSetConstantBuffers(UINT startSlot, UINT count, ID3D11Buffer* const* buffers) = 0;
    virtual void IASetInputLayout(ID3D11InputLayout* layout) = 0;
    virtual void IASetVertexBuffers(UINT startSlot, UINT count, ID3D11Buffer* const* buffers,
                                    const UINT* strides, const UINT* offsets) = 0;
    virtual void IASetIndexBuffer(ID3D11Buffer* buffer, DXGI_FORMAT format, UINT offset) = 0;
    virtual void GSSetShader(ID3D11GeometryShader* shader, ID3D11ClassInstance* const* instances,
                             UINT count) = 0;
    virtual void IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY topology) = 0;
    virtual void OMSetRenderTargets(UINT count, ID3D11RenderTargetView* const* views,
                                    ID3D11DepthStencilView* depthView) = 0;
    virtual void OMSetBlendState(ID3D11BlendState* state, const FLOAT blendFactor[4], UINT sampleMask) = 0;
    virtual void OMSetDepthStencilState(ID3D11DepthStencilState* state, UINT stencilRef) = 0;
    virtual void RSSetState(ID3D11RasterizerState* state) = 0;
    virtual void RSSetViewports(UINT count, const D3D11_VIEWPORT* viewports) = 0;
    // A null sourceBox copies the whole source subresource. The destination is given only as a
    // corner, because a copy does not scale.
    virtual void CopySubresourceRegion(ID3D11Resource* dest, UINT destSubresource, UINT destX, UINT destY,
                                       UINT destZ, ID3D11Resource* source, UINT sourceSubresource,
                                       const D3D11_BOX* sourceBox) = 0;
    virtual void CopyResource(ID3D11Resource* dest, ID3D11Resource* source) = 0;
    virtual void UpdateSubresource(ID3D11Resource* dest, UINT destSubresource, const D3D11_BOX* destBox,
                                   const void* data, UINT rowPitch, UINT depthPitch) = 0;
    virtual void ClearRenderTargetView(ID3D11RenderTargetView* view, const FLOAT colour[4]) = 0;
    virtual void ClearDepthStencilView(ID3D11DepthStencilView* view, UINT flags, FLOAT depth,
                                       UINT8 stencil) = 0;
    virtual void ResolveSubresource(ID3D11Resource* dest, UINT destSubresource, ID3D11Resource* source,
                                    UINT sourceSubresource, DXGI_FORMAT format) = 0;
    virtual void HSSetShader(ID3D11HullShader* shader, ID3D11ClassInstance* const* instances, UINT count) = 0;
    virtual void DSSetShader(ID3D11DomainShader* shader, ID3D11ClassInstance* const* instances,
                             UINT count) = 0;
    virtual void CSSetShader(ID3D11ComputeShader* shader, ID3D11ClassInstance* const* instances,
                             UINT count) = 0;
    // Unbinds everything and puts every state back to its default.
    virtual void ClearState() = 0;
    virtual void Flush() = 0;
};

struct ID3D11Device : IUnknown {
    virtual HRESULT CreateBuffer(const D3D11_BUFFER_DESC* desc, const D3D11_SUBRESOURCE_DATA* initial,
                                 ID3D11Buffer** buffer) = 0;
    virtual HRESULT CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc, const D3D11_SUBRESOURCE_DATA* initial,
                                    ID3D11Texture2D** texture) = 0;
    virtual HRESULT CreateTexture3D(const D3D11_TEXTURE3D_DESC* desc, const D3D11_SUBRESOURCE_DATA* initial,
                                    ID3D11Texture3D** texture) = 0;
    virtual HRESULT CreateShaderResourceView(ID3D11Resource* resource,
                                             const D3D11_SHADER_RESOURCE_VIEW_DESC* desc,
                                             ID3D11ShaderResourceView** view) = 0;
    virtual HRESULT CreateRenderTargetView(ID3D11Resource* resource,
                                           const D3D11_RENDER_TARGET_VIEW_DESC* desc,
                                           ID3D11RenderTargetView** view) = 0;
    virtual HRESULT CreateDepthStencilView(ID3D11Resource* resource,
                                           const D3D11_DEPTH_STENCIL_VIEW_DESC* desc,
                                           ID3D11DepthStencilView** view) = 0;
    virtual HRESULT CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC* elements, UINT count,
                                      const void* bytecode, SIZE_T bytecodeLength,
                                      ID3D11InputLayout** layout) = 0;
    virtual HRESULT CreateVertexShader(const void* bytecode, SIZE_T length, ID3D11ClassLinkage* linkage,
                                       ID3D11VertexShader** shader) = 0;
    virtual HRESULT CreateGeometryShader(const void* bytecode, SIZE_T length, ID3D11ClassLinkage* linkage,
                                         ID3D11GeometryShader** shader) = 0;
    virtual HRESULT CreatePixelShader(const void* bytecode, SIZE_T length, ID3D11ClassLinkage* linkage,
                                      ID3D11PixelShader** shader) = 0;
    virtual HRESULT CreateBlendState(const D3D11_BLEND_DESC* desc, ID3D11BlendState** state) = 0;
    virtual HRESULT CreateDepthStencilState(const D3D11_DEPTH_STENCIL_DESC* desc,
                                            ID3D11DepthStencilState** state) = 0;
    virtual HRESULT CreateRasterizerState(const D3D11_RASTERIZER_DESC* desc,
                                          ID3D11RasterizerState** state) = 0;
    virtual HRESULT CreateSamplerState(const D3D11_SAMPLER_DESC* desc, ID3D11SamplerState** state) = 0;
    // The result is a mask of the D3D11_FORMAT_SUPPORT bits.
    virtual HRESULT CheckFormatSupport(DXGI_FORMAT format, UINT* support) = 0;
    // A count of 0 levels means the format does not support that sample count; otherwise valid
    // quality values run from 0 to levels - 1.
    virtual HRESULT CheckMultisampleQualityLevels(DXGI_FORMAT format, UINT sampleCount, UINT* levels) = 0;
};

// The entry point of "d3d11.dll".
HRESULT D3D11CreateDevice(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType, HMODULE software, UINT flags,
                          const D3D_FEATURE_LEVEL* levels, UINT levelCount, UINT sdkVersion,
                          ID3D11Device** device, D3D_FEATURE_LEVEL* obtainedLevel,
                          ID3D11DeviceContext** context);

} // namespace Win32
