// The Direct3D 9 back end of the graphics core: start-up, device and shutdown,
// shader-constant registers, graph textures and transfer pools, shaders and
// shader packs, the device state cache and the vertex batch, and the bodies that
// the platform dispatch layer reaches while GraphicsApiKind is 1.
#pragma once

#include "VaArchive_Pack.h"
#include "VaCommon.h"
#include "VaGraphics.h"
#include "platform/d3d/D3D9.h"

#include <cstdint>

namespace VaVor {

// ---- Start-up, rebuild and shutdown ----
// 0 with a device, -1 when none can be made.
int Graphics_D3D9_PlatformStage0();
int Graphics_D3D9_PlatformStage1();
int Graphics_D3D9_TerminateDevice();
int Graphics_D3D9_TerminatePlatform();
int Graphics_D3D9_RebuildDevice(int kind, int width, int height, int colourBits, int refreshRate);
int Graphics_D3D9_SelectDirect3D9Ex(int flag);

// ---- Bodies of the platform operations (arguments as the dispatchers pass them) ----
int Graphics_D3D9_CheckImageConversion(GRAPHTEX* image, int kind, int* convert, int alphaKind,
                                       int* convertAlpha);
int Graphics_D3D9_UploadImageToTexture(const RECT* rect, int x, int y, int graph, const BASEIMAGE* image,
                                       const BASEIMAGE* alphaImage, int blendPattern, int useTransparent,
                                       int wholeImage, int loaderThread);
int Graphics_D3D9_ClearDrawTarget(const RECT* rect);
int Graphics_D3D9_CreateGraphTexture(GRAPHTEX* image, int loaderThread);
int Graphics_D3D9_StateCache_SetViewMatrix(const MAT4F* matrix);
int Graphics_D3D9_StateCache_SetWorldMatrix(const MAT4F* matrix);
int G_D3D_DrawCircle(int x, int y, int radius, unsigned int colour, int fill, int rightShort,
                     int bottomShort);
int G_D3D_PaintCircleThick(int x, int y, int radius, unsigned int colour, int thickness);
int G_D3D_PaintGraphStretched(int x1, int y1, int x2, int y2, float x1f, float y1f, float x2f, float y2f,
                              GRAPHREC* graph, GRAPHREC* blend, int trans, int intCoords);
int G_D3D_PaintFilledBox(int x1, int y1, int x2, int y2, unsigned int colour);
int G_D3D_PaintGraph(int x, int y, float xf, float yf, GRAPHREC* graph, GRAPHREC* blend, int trans,
                     int intCoords);
int G_D3D_PaintBoxOutline(int x1, int y1, int x2, int y2, unsigned int colour);
int G_D3D_PaintLine(int x1, int y1, int x2, int y2, unsigned int colour);
int G_D3D_PaintGraphQuad(const float* corners, GRAPHREC* graph, GRAPHREC* blend, int trans, int flag);
int G_D3D_PaintOval(int x, int y, int rx, int ry, unsigned int colour, int fill, int rightShort,
                    int bottomShort);
int G_D3D_PaintOvalThick(int x, int y, int rx, int ry, unsigned int colour, int thickness);
int G_D3D_PaintVertexList2D(const VERTEX2D* vertices, int count, int primitiveType, GRAPHREC* graph,
                            int trans, int a, int b, int c, int d);
int G_D3D_PaintQuadrangle(const float* corners, unsigned int colour, int fill);
int G_D3D_PaintGraphRotatedFast(int x, int y, float xf, float yf, float scale, float angle, GRAPHREC* graph,
                                GRAPHREC* blend, int trans, int turnX, int turnY, int flag);
int G_D3D_PaintGraphRotated(int x, int y, float xf, float yf, double scale, double angle, GRAPHREC* graph,
                            GRAPHREC* blend, int trans, int turnX, int turnY, int intCoords);
int G_D3D_PaintTexturedPolygon(const POLYGONDRAWREC* record, GRAPHREC* graph, GRAPHREC* blend);
int G_D3D_PaintTriangle(int x1, int y1, int x2, int y2, int x3, int y3, unsigned int colour, int fill);
int Graphics_D3D9_FillGraph(GRAPHREC* graph, int red, int green, int blue, int alpha, int loaderThread);
int Graphics_D3D9_CopyGraphRect(GRAPHREC* dest, GRAPHREC* source, int sourceHandle, int face, int mip,
                                int sourceWidth, int sourceHeight, int left, int top, int right, int bottom,
                                int x, int y);
int Graphics_D3D9_ReadPixel(int x, int y);
int Graphics_D3D9_UpdateIndexBuffer(GPUBUFFERREC* record, int first, const void* data, int count);
int Graphics_D3D9_UpdateVertexBuffer(GPUBUFFERREC* record, int first, const void* data, int count);
int Graphics_D3D9_ReleaseGpuBuffer(GPUBUFFERREC* record);
int Graphics_D3D9_FreeTransferPools();
int Graphics_D3D9_SetupBaseState();
int Graphics_D3D9_SetLightEnable(int index, int flag);
int Graphics_D3D9_SetLightParams(int index, const void* params);
int Graphics_D3D9_StateCache_SetLighting(int flag);
int Graphics_D3D9_MapDrawTarget(const RECT* rect, BASEIMAGE* image, int target, GRAPHREC* graph, int surface,
                                int mip, int flag1, int flag2);
int Graphics_D3D9_UpdateTargetAlphaFlag();
int Graphics_D3D9_ReleaseGraphTexture(GRAPHTEX* image);
int Graphics_D3D9_FlushVertexBatch(int loaderThread);
int Graphics_D3D9_SyncSubBackBuffer(int unused);
int Graphics_D3D9_SetBlendGraph(GRAPHREC* graph, int kind, const int* params);
int Graphics_D3D9_SetColourOffset(int red, int green, int blue);
int Graphics_D3D9_ApplyBlendSettings(int unused);
int Graphics_D3D9_SetClipArea(int left, int top, int right, int bottom);
int Graphics_D3D9_SetSamplingMode(int mode);
int Graphics_D3D9_SetDrawTarget(int target, int previousSurface, int previousMip, GRAPHREC* graph,
                                GRAPHREC* previousGraph, SHADOWMAPREC* shadowMap,
                                SHADOWMAPREC* previousShadowMap);
int Graphics_D3D9_AfterDrawTargetChange(int target);
int Graphics_D3D9_CheckTargetTexture(int target, GRAPHREC* graph);
int Graphics_D3D9_SetFogColour(unsigned int colour);
int Graphics_D3D9_SetFogOn(int flag);
int Graphics_D3D9_SetFogMode(int mode);
int Graphics_D3D9_SetFogRange(float start, float end);
int Graphics_D3D9_SetMaxAnisotropy(int value);
int Graphics_D3D9_SetExtraRenderTarget(int slot, int graph, int surface, int mip);
int Graphics_D3D9_SetTextureAddressMode(int u, int v, int stage);
int Graphics_D3D9_SetTextureTransform(int useFlag, const MAT4F* matrix, int stage);
int Graphics_D3D9_ApplyProjection(const void* unused);
int Graphics_D3D9_SetViewMatrix(const MAT4F* matrix);
int Graphics_D3D9_BindDepthForDrawTarget();
int Graphics_D3D9_CreateShader(int handle, int type, const void* code, int size, int freeCode,
                               int loaderThread);
int Graphics_D3D9_ReleaseShader(SHADERREC* record);
int Graphics_D3D9_AfterShadowMapDraw();
void Graphics_D3D9_RefreshShadowMapParams();
void Graphics_D3D9_RefreshShadowMapMatrices();
int Graphics_D3D9_ReleaseShadowMapTexture(SHADOWMAPREC* record);
int Graphics_D3D9_RefreshShaderConstUse();
int Graphics_D3D9_EndTargetAccess();
int Graphics_D3D9_UpdateMovieTexture(void* movie, GRAPHREC* graph);
int Graphics_D3D9_PresentScreen();
int Graphics_D3D9_ReapplyStateAfterPresent();
int Graphics_D3D9_CheckDeviceLost();
int Graphics_D3D9_TrimSysMemSurfacePool();
int Graphics_D3D9_TrimSysMemTexturePool();
int Graphics_D3D9_SetDialogBoxMode(int flag);

// ---- Shader constant registers ----
// Four use areas keep their own values for the same registers; the device holds, per register,
// the values of the highest enabled area that stored one, and a copy of what it holds.
enum D3D9ShaderConstKind : int {
    D3D9_CONST_VS_FLOAT = 0,
    D3D9_CONST_VS_INT = 1,
    D3D9_CONST_VS_BOOL = 2,
    D3D9_CONST_PS_FLOAT = 3,
    D3D9_CONST_PS_INT = 4,
    D3D9_CONST_PS_BOOL = 5,
    D3D9_CONST_KIND_COUNT = 6,
};
enum D3D9ShaderUseArea : int {
    D3D9_USEAREA_BASE = 0,
    D3D9_USEAREA_FILTER = 1,
    D3D9_USEAREA_MODEL = 2,
    D3D9_USEAREA_EXTRA = 3,
    D3D9_USEAREA_COUNT = 4,
};
constexpr int D3D9ConstRegisterMax = 256;
constexpr std::uint8_t D3D9ConstNoOwner = 0xFF;

struct D3D9SHADERCONSTAREA {
    // The registers the area marked as its own: sorted, disjoint, never touching; end exclusive.
    std::uint16_t Ranges[D3D9ConstRegisterMax][2];
    std::int32_t RangeCount;
    std::int32_t RegisterCount;
    std::int32_t ElementSize; // bytes per register
    std::uint8_t Values[4096];
};

struct D3D9SHADERCONSTSET {
    std::int32_t AreaEnabled[D3D9_USEAREA_COUNT];
    std::uint32_t AreaMask;
    D3D9SHADERCONSTAREA Areas[D3D9_CONST_KIND_COUNT][D3D9_USEAREA_COUNT];
    std::uint8_t Used[D3D9_CONST_KIND_COUNT][D3D9_USEAREA_COUNT][D3D9ConstRegisterMax];
    D3D9SHADERCONSTAREA DeviceCopy[D3D9_CONST_KIND_COUNT];
    std::uint8_t Owner[D3D9_CONST_KIND_COUNT][D3D9ConstRegisterMax];
};
extern D3D9SHADERCONSTSET D3D9ShaderConstSet;

int Graphics_D3D9_ShaderConst_Init(D3D9SHADERCONSTSET* set);
int Graphics_D3D9_ShaderConst_Set(D3D9SHADERCONSTSET* set, int kind, int area, int first, const void* values,
                                  int count, int mark);
int Graphics_D3D9_ShaderConst_Unset(D3D9SHADERCONSTSET* set, int kind, int area, int first, int count);
// 0, or -1 while no device exists.
int Graphics_D3D9_ShaderConst_SetAreaMask(D3D9SHADERCONSTSET* set, std::uint32_t mask);
int Graphics_D3D9_ShaderConst_UpdateRanges(D3D9SHADERCONSTAREA* area, int add, int first, int count);
// Sends registers of a kind; null values gathers each register from its owner. 0, or -1 without device.
int Graphics_D3D9_ShaderConst_Upload(D3D9SHADERCONSTSET* set, int kind, int first, const void* values,
                                     int count);
// Sends the six register files again as the device copy holds them (a new device holds none).
int Graphics_D3D9_ShaderConst_UploadAll(D3D9SHADERCONSTSET* set);

// ---- Graph textures and transfer pools ----
// Filled by the device start-up: the D3DFORMAT per TexFormatId 0..48, the screen's drawing format
// (49) and its one-channel format (50), 0 meaning none; the depth formats of 16, 24 and 32 bits.
constexpr int D3D9TexFormatTableSize = 51;
extern Win32::D3DFORMAT D3D9TexFormatTable[D3D9TexFormatTableSize];
extern Win32::D3DFORMAT D3D9DepthFormatSet[3];

// The objects of one texture piece, in the piece's nine platform slots.
struct GRAPH_TEXTURE_D3D9 {
    Win32::IDirect3DBaseTexture9* Texture; // IDirect3DTexture9, or IDirect3DCubeTexture9 for cube graphs
    Win32::IDirect3DSurface9* FaceSurfaces[6];
    Win32::IDirect3DSurface9* MSRenderTarget;
    Win32::IDirect3DSurface9* MSDepthSurface;
};
static_assert(sizeof(GRAPH_TEXTURE_D3D9) <= PlatformSlotBytes, "the record fits the piece's slots");

constexpr int SysMemPoolSize = 2048;
// Identical entries that may be lent at once.
constexpr int SysMemPoolSameKeyLimit = 16;
// Idle time after which the trimming releases an entry.
constexpr int SysMemPoolIdleMs = 2000;
// How long a borrower waits for an entry to come back before it gives up.
constexpr int SysMemPoolWaitLimitMs = 3000;

struct SYSMEM_TEXTURE_ENTRY {
    std::uint8_t Valid;
    std::uint8_t Lent;
    std::uint8_t Cube;
    std::uint8_t Levels;
    std::int16_t Width, Height;
    Win32::D3DFORMAT Format;
    std::uint32_t UseCount;
    std::uint32_t ReleaseTime; // millisecond tick when last given back
    Win32::IDirect3DBaseTexture9* Texture;
};
struct SYSMEM_SURFACE_ENTRY {
    std::uint8_t Valid;
    std::uint8_t Lent;
    std::int16_t Width, Height;
    Win32::D3DFORMAT Format;
    std::uint32_t UseCount;
    std::uint32_t ReleaseTime;
    Win32::IDirect3DSurface9* Surface;
};
struct SYSMEMTEXTUREPOOL {
    SYSMEM_TEXTURE_ENTRY Entries[SysMemPoolSize];
    std::int32_t Count; // valid entries (not necessarily contiguous)
};
struct SYSMEMSURFACEPOOL {
    SYSMEM_SURFACE_ENTRY Entries[SysMemPoolSize];
    std::int32_t Count;
};
extern SYSMEMTEXTUREPOOL SysMemTexturePool;
extern SYSMEMSURFACEPOOL SysMemSurfacePool;

// Borrowing: the entry index, or -1 when none is free (16 identical ones lent, or the pool full of
// lent entries) or the object cannot be made. On a loading thread the work runs on the main thread.
int Graphics_D3D9_AcquirePoolTexture(int cube, int width, int height, int levels, Win32::D3DFORMAT format,
                                     int loaderThread);
int Graphics_D3D9_AcquirePoolTextureForPiece(const GRAPHTEX* image, const GRAPHTEXPIECE* piece,
                                             int loaderThread);
int Graphics_D3D9_AcquirePoolSurface(int width, int height, Win32::D3DFORMAT format, int loaderThread);
// The same, waiting for an entry to come back: pumps messages and sleeps 1 ms between tries, and gives
// up with -1 when the program is ending or after SysMemPoolWaitLimitMs.
int Graphics_D3D9_AcquirePoolTextureWaiting(int cube, int width, int height, int levels,
                                            Win32::D3DFORMAT format, int loaderThread);
int Graphics_D3D9_AcquirePoolSurfaceWaiting(int width, int height, Win32::D3DFORMAT format, int loaderThread);
int Graphics_D3D9_GiveBackPoolTexture(int index, int loaderThread);
int Graphics_D3D9_GiveBackPoolSurface(int index, int loaderThread);
// Empties a pool; with onlyNotLent the lent entries stay.
int Graphics_D3D9_ReleaseSysMemTexturePool(int onlyNotLent);
int Graphics_D3D9_ReleaseSysMemSurfacePool(int onlyNotLent);
// Releases the objects of every valid entry, texture pool first; the entries stay valid and get new
// objects when they are next borrowed.
int Graphics_D3D9_ReleasePoolObjects();
int Graphics_D3D9_CreateSysMemTexture(SYSMEM_TEXTURE_ENTRY* entry);
int Graphics_D3D9_CreateSysMemSurface(SYSMEM_SURFACE_ENTRY* entry);

// The D3DFORMAT of a graph's texture (its explicit index 1..22, else its TexFormatId's), 0 for none.
Win32::D3DFORMAT Graphics_D3D9_GraphTextureFormat(const GRAPHTEX* image);
// The COLORFORMAT of a D3DFORMAT, null for formats without one.
const COLORFORMAT* Graphics_D3D9_FormatColorData(Win32::D3DFORMAT format);
int Graphics_D3D9_CheckDepthFormat(Win32::UINT adapter, Win32::D3DDEVTYPE type,
                                   Win32::D3DFORMAT adapterFormat, Win32::D3DFORMAT renderTargetFormat,
                                   Win32::D3DFORMAT depthFormat);
int Graphics_D3D9_ResolveMultiSampleTarget(GRAPHTEXPIECE* piece, int face);
// Writes one piece's part of an upload: sourceRect in the image, destRect in the piece's texture;
// throughSurface writes through a pooled surface (textures that cannot be locked usefully).
int Graphics_D3D9_TransferImageToTextureNoMip(const GRAPHTEX* image, const RECT* sourceRect,
                                              const RECT* destRect, int throughSurface,
                                              Win32::IDirect3DBaseTexture9* texture, int textureWidth,
                                              int textureHeight, int usedWidth, int usedHeight,
                                              const BASEIMAGE* baseImage, const BASEIMAGE* alphaImage,
                                              const COLORFORMAT* destFormat, int option,
                                              int transparentToAlpha, int loaderThread);
int Graphics_D3D9_TransferImageToTexture(const GRAPHTEX* image, const RECT* sourceRect, const RECT* destRect,
                                         int throughSurface, Win32::IDirect3DBaseTexture9* texture,
                                         int textureWidth, int textureHeight, const BASEIMAGE* baseImage,
                                         const BASEIMAGE* alphaImage, const COLORFORMAT* destFormat,
                                         int option, int transparentToAlpha, int loaderThread);

// ---- Shaders and shader packs ----
// The shader models of the device are D3D9StartupState.ShaderModelFlags.

// The 2D shader set made from the base pack; slots are null where the pack has no file.
struct D3D9BASESHADERSET {
    Win32::IDirect3DVertexShader9* Base2DVS;
    Win32::IDirect3DPixelShader9* NoTexturePS[14]; // type*2 + ach
    Win32::IDirect3DPixelShader9* TexturePS[224];  // (((blend*7 + type)*2 + igcolor)*2 + igtalpha)*2 + ach
    Win32::IDirect3DPixelShader9* MaskPS;
    Win32::IDirect3DPixelShader9* MaskChannelPS[4]; // channel a, r, g, b
    Win32::IDirect3DPixelShader9* MaskChannelReversePS[4];
};
extern D3D9BASESHADERSET D3D9BaseShaderSet;

constexpr int D3D9ChannelShaderCount = 512;
// The three packs while open; the channel table's shaders are addressed in place (null where the
// size is 0).
struct D3D9SHADERPACKSTATE {
    int Initialised;
    int Opened;
    ARCHIVE_PACK Base, Filter, Channel;
    const std::uint8_t* ChannelShaderCode[D3D9ChannelShaderCount];
    std::uint16_t ChannelShaderSize[D3D9ChannelShaderCount];
};
extern D3D9SHADERPACKSTATE D3D9ShaderPacks;

// Light combinations: key -> number of the non-increasing tuple, and the tuples by number.
extern std::uint16_t D3D9LightCombo84[4096];
extern std::uint8_t D3D9LightCombo84Kinds[84][6];
extern std::uint16_t D3D9LightCombo20[64];
extern std::uint8_t D3D9LightCombo20Kinds[20][3];
extern std::uint16_t D3D9LightCombo10[27];
extern std::uint8_t D3D9LightCombo10Kinds[10][3]; // light kinds, class 2 stored as 3

struct D3D9SHADERUSEINDEX {
    std::int32_t VertexLighting;
    std::int32_t PixelLighting;
    std::int32_t FogShadow;
    std::int32_t SixLight;
    std::int32_t ExtraLights;
};
extern D3D9SHADERUSEINDEX D3D9ShaderUseIndex;

// What the use indexes are made from: the state cache's lighting switch, lights and fog, and the
// draw state's shadow maps.
struct D3D9SHADERUSEINPUT {
    int Lighting;
    int LightEnabled[6];
    int LightType[6]; // Direct3D 9 light types: 1 point, 2 spot, 3 directional
    int FogOn;
    int FogMode; // 0..3
    int ShadowMaps[3];
    int ShadowMapDrawing;
};

// 1 when the packs are open (already, or now), 0 when one cannot be opened.
int Graphics_D3D9_OpenShaderPacks();
int Graphics_D3D9_CloseShaderPacks();
// Makes the 2D shader set again and sets the graphics core's shaders-usable flag; always 1.
int Graphics_D3D9_LoadShaders();
int Graphics_D3D9_ReleaseShaders();
// 1 when the requested shaders are set (or none was asked for), 0 otherwise; below 0 asks for none.
int Graphics_D3D9_SetupModelShaders(int vertexSelector, int alternativeVertexSelector, int pixelSelector,
                                    int alternativePixelSelector);
// Recomputes D3D9ShaderUseIndex; nothing while shaders are not usable.
void Graphics_D3D9_RefreshShaderUseIndex(const D3D9SHADERUSEINPUT* input);
// The same from the state cache's lights, lighting and fog and the draw state's shadow maps.
void Graphics_D3D9_RefreshShaderUseIndex();
// The constant table of a user shader's code: the entry count and the entries, read from the comment
// that follows the version token. 0 with both set, -1 (both cleared) when the code has no such comment
// or its table does not lie inside the comment.
int Graphics_D3D9_ReadShaderConstantTable(const void* code, int size, int* constantCount,
                                          const std::uint8_t** constants);
} // namespace VaVor

// ==== Device, formats, state cache and vertex batch ====
#include "Windows/VaGraphicsApiWrappers.h"

namespace VaVor {

struct MAINTHREAD_REQUEST;

// ---- Device-state numbers the back end sets (their real values) ----
namespace D3D9Num {
using Win32::DWORD;
// Render states.
constexpr DWORD RS_ZENABLE = 7, RS_FILLMODE = 8, RS_SHADEMODE = 9, RS_ZWRITEENABLE = 14, RS_CULLMODE = 22,
                RS_ZFUNC = 23, RS_DITHERENABLE = 26, RS_FOGENABLE = 28, RS_SPECULARENABLE = 29,
                RS_FOGCOLOR = 34, RS_FOGSTART = 36, RS_FOGEND = 37, RS_FOGDENSITY = 38, RS_LIGHTING = 137,
                RS_AMBIENT = 139, RS_FOGVERTEXMODE = 140, RS_NORMALIZENORMALS = 143,
                RS_DIFFUSEMATERIALSOURCE = 145, RS_SPECULARMATERIALSOURCE = 146,
                RS_AMBIENTMATERIALSOURCE = 147, RS_DEPTHBIAS = 195;
constexpr DWORD CULL_NONE = 1, CULL_CW = 2, CULL_CCW = 3;
constexpr DWORD SHADE_FLAT = 1, FILL_SOLID = 3, CMP_LESSEQUAL = 4;
constexpr DWORD MCS_MATERIAL = 0, MCS_COLOR1 = 1, MCS_COLOR2 = 2;
constexpr DWORD FOG_NONE = 0, FOG_EXP = 1, FOG_EXP2 = 2, FOG_LINEAR = 3;
// Sampler states.
constexpr DWORD SAMP_ADDRESSU = 1, SAMP_ADDRESSV = 2, SAMP_ADDRESSW = 3, SAMP_MAGFILTER = 5,
                SAMP_MINFILTER = 6, SAMP_MIPFILTER = 7, SAMP_MAXANISOTROPY = 10;
constexpr DWORD TADDRESS_CLAMP = 3;
constexpr DWORD VERTEXTEXTURESAMPLER0 = 257;
// Texture-stage states and their arguments.
constexpr DWORD TSS_COLOROP = 1, TSS_COLORARG1 = 2, TSS_COLORARG2 = 3, TSS_ALPHAOP = 4, TSS_ALPHAARG1 = 5,
                TSS_ALPHAARG2 = 6, TSS_TEXCOORDINDEX = 11, TSS_TEXTURETRANSFORMFLAGS = 24, TSS_RESULTARG = 28;
constexpr DWORD TA_DIFFUSE = 0, TA_CURRENT = 1, TA_TEXTURE = 2, TA_TFACTOR = 3, TA_SPECULAR = 4, TA_TEMP = 5;
constexpr DWORD TOP_DISABLE = 1, TOP_SELECTARG1 = 2, TOP_MODULATE = 4, TOP_MODULATE2X = 5, TOP_ADD = 7,
                TOP_BLENDTEXTUREALPHA = 13, TOP_BLENDFACTORALPHA = 14, TOP_BLENDCURRENTALPHA = 16;
// Blend factors and operations.
constexpr DWORD BLEND_ZERO = 1, BLEND_ONE = 2, BLEND_SRCCOLOR = 3, BLEND_SRCALPHA = 5, BLEND_INVSRCALPHA = 6;
constexpr DWORD BLENDOP_ADD = 1, BLENDOP_REVSUBTRACT = 3;
constexpr DWORD TTFF_DISABLE = 0, TTFF_COUNT3 = 3;
constexpr DWORD LIGHT_POINT = 1, LIGHT_SPOT = 2;
// Vertex declaration element types and usages.
constexpr Win32::BYTE DECLTYPE_FLOAT2 = 1, DECLTYPE_FLOAT3 = 2, DECLTYPE_FLOAT4 = 3, DECLTYPE_D3DCOLOR = 4,
                      DECLTYPE_UBYTE4 = 5, DECLTYPE_UNUSED = 17;
constexpr Win32::BYTE DECLUSAGE_POSITION = 0, DECLUSAGE_BLENDWEIGHT = 1, DECLUSAGE_BLENDINDICES = 2,
                      DECLUSAGE_NORMAL = 3, DECLUSAGE_TEXCOORD = 5, DECLUSAGE_TANGENT = 6,
                      DECLUSAGE_BINORMAL = 7, DECLUSAGE_COLOR = 10;
} // namespace D3D9Num

// ---- Start-up, device and formats ----
// What the start-up keeps besides the held interface references.
struct D3D9STARTUPSTATE {
    Win32::HMODULE Module;
    std::int32_t No9Ex; // a 9Ex device was refused: plain Direct3D 9 from then on
    std::int32_t HardwareVertexProcessing;
    Win32::DWORD AdapterVertexShaderVersion;
    std::int32_t StageLimit;
    std::int32_t HasTempArg;
    std::int32_t HasBlendOp;
    std::int32_t UseBackBufferLock;
    float SpanStartOffset, SpanEndOffset; // x offsets of the filled circle and oval row spans
    Win32::IDirect3DSurface9* BackBuffer;
    Win32::IDirect3DSurface9* DepthSurface;
    Win32::IDirect3DVolumeTexture9* RgbVolumeTexture;
    std::int32_t ShaderModelFlags[4]; // VS 2.0, PS 2.0, VS 3.0, PS 3.0
    // The screen's multisampling, fitted to the back-buffer format at device creation.
    std::int32_t MultiSampleCount, MultiSampleQuality;
    // The mask screen's colour and alpha formats (0 when none is usable).
    Win32::D3DFORMAT MaskColourFormat, MaskAlphaFormat;
    // The sub back buffer of exclusive full-screen scaling (made by the rebuild side).
    Win32::IDirect3DTexture9* SubBackBufferTexture;
    Win32::IDirect3DSurface9* SubBackBufferSurface;
};
extern D3D9STARTUPSTATE D3D9StartupState;
extern Win32::D3DCAPS9 D3D9DeviceCaps;
extern Win32::D3DFORMAT D3D9ScreenFormat;

int Graphics_D3D9_StartUp();
int Graphics_D3D9_Shutdown();
int Graphics_D3D9_CreateDeviceAndFormats();
int D3D9Obj_CreateDeviceWithMode();
int D3D9Dll_Load();
int D3D9Dll_Unload();
int D3D9Obj_Create();
int D3D9Obj_Release();
int D3D9Dev_Release();
int Graphics_D3D9_CreateDepthSurface();
int Graphics_D3D9_CreateRgbVolumeTexture();
int Graphics_D3D9_ReleaseHandleObjects();
// 0 without a device or usable shaders or below 2.0; 300 when both versions reach 3.0; else 200.
int Graphics_D3D9_ShaderModelLevel();

// ---- Device state cache ----
// One texture stage of a blend set-up (24 bytes): -1 leaves a value as the device holds it.
struct D3D9TextureStageEntry {
    void* Texture;
    std::int32_t TexCoordIndex;
    std::int32_t ResultToTemp;
    std::int16_t AlphaArg1, AlphaArg2, AlphaOp, ColorArg1, ColorArg2, ColorOp;
};

struct D3D9UserBlendInfo {
    std::int32_t AlphaTestEnable, AlphaRef, AlphaFunc, AlphaBlendEnable, SeparateAlphaBlendEnable;
    Win32::D3DCOLOR TextureFactor;
    std::int32_t SrcBlend, DestBlend, BlendOp, SrcBlendAlpha, DestBlendAlpha, BlendOpAlpha;
    std::int32_t StageCount;
    D3D9TextureStageEntry Stages[16];
};

// Batch buffer sizes: 3,225 vertices of 20 bytes, about 64 KB for the others.
constexpr int D3D9Batch20Bytes = 64512;
constexpr int D3D9BatchBufferBytes = 65536;

struct D3D9STATECACHE {
    Win32::IDirect3DVertexDeclaration9* VertexFormatDecls[12];
    Win32::IDirect3DVertexDeclaration9* ModelVertexDecls[2][3][9];
    std::int32_t LastDrawFlags;
    std::int32_t ShaderReselect;
    std::int32_t TextureAlphaBlend, TextureAlphaTest;
    std::int32_t AlphaTestMode, AlphaTestRef;
    std::int32_t BlendMode;
    std::int32_t UserBlendEnable, UserSrcBlend, UserDestBlend, UserBlendOp, UserSrcBlendAlpha,
        UserDestBlendAlpha, UserBlendOpAlpha;
    std::int32_t BlendDirty, TextureDirty;
    std::int32_t ModulateColour, ModulateAlpha;
    std::int32_t BlendGraphKind, BlendGraphFade, BlendGraphBorder, BlendGraphBorderRange;
    float BlendGraphWidth, BlendGraphHeight, BlendGraphInvWidth, BlendGraphInvHeight;
    Win32::IDirect3DBaseTexture9* Texture;
    Win32::IDirect3DBaseTexture9* BlendTexture;
    std::int32_t ForceReapply;
    // The vertex batch.
    std::uint8_t* BatchWritePointer;
    std::uint8_t* BatchBuffers[2][3];
    alignas(16) std::uint8_t Buffer20[D3D9Batch20Bytes];
    alignas(16) std::uint8_t Buffer28[D3D9BatchBufferBytes];
    alignas(16) std::uint8_t Buffer40[D3D9BatchBufferBytes];
    alignas(16) std::uint8_t Buffer3D[D3D9BatchBufferBytes];
    std::int32_t BatchRow, BatchCount, BatchColumn, BatchPrimitive;
    Win32::D3DCOLOR BatchColour;
    std::int32_t SceneOpen, BatchSuppressed;
    // What the device holds.
    D3D9UserBlendInfo AppliedBlend;
    std::int32_t CullMode;
    std::int32_t DepthBias;
    std::int32_t SamplingMode;
    float TextureFactorFloats[4];
    std::int32_t FillMode;
    std::int32_t FogEnable, FogVertexMode, FogColour;
    float FogStart, FogEnd, FogDensity;
    float Ambient[4];
    std::int32_t MaxLightIndex;
    std::int32_t LightEnabled[256];
    Win32::D3DLIGHT9 Lights[256];
    std::int32_t Lighting;
    Win32::D3DMATERIAL9 Material;
    float MaterialExtra[4];
    std::int32_t DiffuseFromVertex, SpecularFromVertex;
    std::int32_t MaxAnisotropyAll;
    std::int32_t MaxAnisotropy[16], MagFilter[16], MinFilter[16], MipFilter[16];
    Win32::RECT ScissorRect;
    Win32::DWORD FVF;
    Win32::IDirect3DIndexBuffer9* BoundIndexBuffer;
    std::int32_t VertexShaderMode, PixelShaderMode;
    Win32::IDirect3DPixelShader9* PixelShader;
    Win32::IDirect3DVertexDeclaration9* VertexDecl;
    Win32::IDirect3DVertexShader9* VertexShader;
    Win32::IDirect3DVertexBuffer9* StreamBuffer;
    std::int32_t StreamStride;
    std::int32_t ShadeMode;
    Win32::IDirect3DSurface9* RenderTargets[8];
    std::int32_t AddressU[16], AddressV[16], AddressW[16];
    std::int32_t TextureTransformUse[16];
    Win32::D3DMATRIX TextureTransforms[8];
    std::int32_t SpecularEnable;
    Win32::D3DVIEWPORT9 Viewport;
    std::int32_t ZEnable, ZFunc, ZWriteEnable;
};
extern D3D9STATECACHE D3D9StateCache;

// Whether the device exists, and whether the setters apply their values even when cached.
inline bool D3D9HasDevice() {
    return D3D9Dev_IsCreated() != 0;
}
inline bool D3D9ReapplyForced() {
    return D3D9StateCache.ForceReapply != 0;
}

// Setters: 0 when applied or unchanged, -1 on a failed device call or without a device (see each).
int Graphics_D3D9_StateCache_ResetPixelShader(int keepIfOwned);
int Graphics_D3D9_StateCache_ResetVertexShader(int keepIfOwned);
void Graphics_D3D9_StateCache_ResetTexCoordIndex();
int Graphics_D3D9_StateCache_SetAmbient(Win32::D3DCOLOR colour);
int Graphics_D3D9_StateCache_SetCullMode(int mode);
int Graphics_D3D9_StateCache_SetDepthBias(int bits);
int Graphics_D3D9_StateCache_SetDiffuseFromVertex(int flag);
int Graphics_D3D9_StateCache_SetSpecularFromVertex(int flag);
int Graphics_D3D9_StateCache_SetSamplingMode(int mode);
int Graphics_D3D9_StateCache_SetSamplerFilter(int sampler, int kind, int filter);
int Graphics_D3D9_StateCache_SetMaxAnisotropy(int value, int sampler);
int Graphics_D3D9_StateCache_SetFVF(Win32::DWORD fvf);
int Graphics_D3D9_StateCache_SetVertexDecl(Win32::IDirect3DVertexDeclaration9* declaration);
int Graphics_D3D9_StateCache_SelectModelVertexDecl(int tangent, int skinning, int sets);
int Graphics_D3D9_StateCache_SetFillMode(int mode);
int Graphics_D3D9_StateCache_SetFogColour(int colour);
int Graphics_D3D9_StateCache_SetFogDensity(int bits);
int Graphics_D3D9_StateCache_SetFogEnable(int flag);
int Graphics_D3D9_StateCache_SetFogRange(int startBits, int endBits);
int Graphics_D3D9_StateCache_SetFogVertexMode(int mode);
int Graphics_D3D9_StateCache_SetIndexBuffer(Win32::IDirect3DIndexBuffer9* buffer);
int Graphics_D3D9_StateCache_SetVertexBuffer(Win32::IDirect3DVertexBuffer9* buffer, int stride);
int Graphics_D3D9_StateCache_SetLightEnable(int index, int flag);
int Graphics_D3D9_StateCache_SetLight(int index, const Win32::D3DLIGHT9* light);
int Graphics_D3D9_StateCache_SetMaterial(const Win32::D3DMATERIAL9* material);
int Graphics_D3D9_StateCache_SetPixelShader(Win32::IDirect3DPixelShader9* shader, int mode);
int Graphics_D3D9_StateCache_SetVertexShader(Win32::IDirect3DVertexShader9* shader, int mode);
int Graphics_D3D9_StateCache_SetRenderTarget(Win32::IDirect3DSurface9* surface, int slot);
int Graphics_D3D9_StateCache_SetScissorRect(const Win32::RECT* rect);
int Graphics_D3D9_StateCache_SetViewport(const Win32::D3DVIEWPORT9* viewport);
int Graphics_D3D9_StateCache_SetViewportRect(int left, int top, int right, int bottom);
int Graphics_D3D9_StateCache_SetShadeMode(int mode);
int Graphics_D3D9_StateCache_SetSpecularEnable(int flag);
int Graphics_D3D9_StateCache_SetTextureAddress(int mode, int sampler);
int Graphics_D3D9_StateCache_SetTextureAddressU(int mode, int sampler);
int Graphics_D3D9_StateCache_SetTextureAddressV(int mode, int sampler);
int Graphics_D3D9_StateCache_SetTextureAddressW(int mode, int sampler);
int Graphics_D3D9_StateCache_SetTextureAddressUVW(int u, int v, int w, int sampler);
int Graphics_D3D9_StateCache_SetTextureTransform(int useFlag, const Win32::D3DMATRIX* matrix, int stage);
int Graphics_D3D9_StateCache_SetZEnable(int flag);
int Graphics_D3D9_StateCache_SetZFunc(int func);
int Graphics_D3D9_StateCache_SetZWriteEnable(int flag);
int Graphics_D3D9_StateCache_SetUserBlendInfo(const D3D9UserBlendInfo* info, int texturesOnly,
                                              int resolveHandles, int shaderPath);
void Graphics_D3D9_StateCache_RefreshLightAmbient();
int Graphics_D3D9_StateCache_ApplyBaseStates();
void Graphics_D3D9_StateCache_Reapply();
// Forgets the bindings a new device does not hold (shaders, declaration, FVF, index and stream).
void Graphics_D3D9_StateCache_ForgetBindings();

// ---- Vertex batch and vertex declarations ----
// Per batch type (row * 3 + column): stride, capacity and vertex format id.
extern const int D3D9BatchStride[5];
extern const int D3D9BatchCapacity[5];
extern const int D3D9BatchFormatId[5];
// FVF code per vertex format id 0-11 (0 for the declaration-only ids).
extern const Win32::DWORD D3D9VertexFormatFvf[12];
int Graphics_D3D9_FlushVertexBatch_Request(MAINTHREAD_REQUEST* request);
int Graphics_D3D9_CreateVertexDecls();
int Graphics_D3D9_ReleaseVertexDecls();
// The append protocol: room for count vertices of row and primitive type, drawing the batch first
// when it does not fit; the write pointer to fill (the caller then advances it with
// Graphics_D3D9_BatchCommit), or null without a device.
std::uint8_t* Graphics_D3D9_BatchReserve(int count, int row, int primitive);
void Graphics_D3D9_BatchCommit(int count);
// Primitives of n vertices of a D3DPRIMITIVETYPE (0 for an unknown type).
int Graphics_D3D9_PrimitiveCount(int primitive, int n);
// The vertex colour of the append protocol: the shape's colour scaled by the batch colour.
Win32::D3DCOLOR Graphics_D3D9_BatchVertexColour(unsigned int screenColour);
// Builds the buffer pointer table and pre-fills z, rhw and the specular colour of the 2D buffers.
void Graphics_D3D9_PrefillBatchBuffers();
// The primitives that n vertices of a primitive type make (0 for a type outside 1..6).
int Graphics_D3D9_PrimitiveCount(int primitive, int n);

// ---- Operations of the drawing side that the above calls ----
void Graphics_D3D9_EnsureBeginScene();
void Graphics_D3D9_EndSceneIfOpen();
int Graphics_D3D9_CreateSubBackBuffer();
int Graphics_D3D9_SelectVertexProcessing(int formatId);

// ---- Image drawing ----
// The flag word of the draw preparation.
enum D3D9DrawFlags : std::uint32_t {
    DRAWFLAG_TRANSPARENT = 0x1,
    DRAWFLAG_PIXEL_ALIGNED = 0x2,
    DRAWFLAG_GOURAUD = 0x8,
    DRAWFLAG_VERTEX_COLOUR = 0x20,
    DRAWFLAG_VERTEX_ALPHA = 0x40,
    DRAWFLAG_FOG = 0x80,
    DRAWFLAG_USER_SHADER = 0x100,
    DRAWFLAG_LIGHTING = 0x200,
    DRAWFLAG_SPECULAR = 0x400,
    DRAWFLAG_3D = 0x800,
    DRAWFLAG_TEXTURE_ADDRESS = 0x1000,
    DRAWFLAG_KEEP_SHADERS = 0x2000,
    DRAWFLAG_CULLING = 0x4000,
    DRAWFLAG_TEXTURED = 0x8000,
    DRAWFLAG_TEXTURE_ALPHA = 0x10000,
    DRAWFLAG_TEXTURE_COLOURKEY = 0x20000,
};
// Draws vertices of the 28-byte layout in a draw call of their own, with the texture of a graph's
// piece (graph, or none) or, with shadowMap non-zero, of the shadow map of shadowMapHandle.
int Graphics_D3D9_DrawTexturedVertices(VERTEX2D* vertices, int count, int primitive, GRAPHREC* graph,
                                       int shadowMapHandle, std::uint32_t flags, int coordinateMode, int is3D,
                                       int flipX, int flipY, int pieceIndex, int shadowMap);
int Graphics_D3D9_DrawInput_SetBlendTexture(Win32::IDirect3DBaseTexture9* texture, int width, int height);
int Graphics_D3D9_DrawGridStrips(const VERTEX2D* vertices, int columns, int rows);

// ---- Presentation ----
// The sub back buffer's texture size (the texture may be larger than the screen it holds).
extern int D3D9SubBackBufferWidth, D3D9SubBackBufferHeight;
// Presents that still paint the bands around a centred picture after a paint message.
extern int BorderFillCountdown;
int D3D9Dev_PresentWithScaling();
// The scaled picture centred in a maximised window's client rectangle, each edge within one pixel of
// the client's edge moved onto it.
Win32::RECT D3D9Dev_CentredPresentRect(int scaledWidth, int scaledHeight, const Win32::RECT& client);
// Full screen: the copy rectangle of the sub back buffer into the fit rectangle of the back buffer;
// -1 when its StretchRect fails.
int D3D9Dev_DrawSubBackBufferToBackBuffer(const Win32::RECT* copy);
// With a non-zero flag starts (or restarts) the front screen's 32 ms present timer; always 0.
int D3D9Dev_SetupPresentTimer(int flag);

// ---- Device loss and restore ----
// The format of the sub back buffer (its surface, texture and size are kept with the start-up state
// and the present).
extern Win32::D3DFORMAT D3D9SubBackBufferFormat;
// Pushes the whole cached state onto a new device; -1 without a device.
int Graphics_D3D9_SetupAfterRestore();
// Makes the pool objects, graph textures, shadow maps, vertex and index buffers and shaders again.
int Graphics_D3D9_RecreateResources();

// ---- Platform operations ----
// Makes the shadow map's depth surface, texture and level surface where they are missing: 0, or -1
// with the failure logged.
int Graphics_D3D9_CreateShadowMapTexture(SHADOWMAPREC* record, int loaderThread);
// Sends the projection when either flag is set.
int Graphics_D3D9_ApplyProjectionIfNeeded(int flag, int unused, int secondFlag);

// ---- Blend set-up and draw preparation ----
// The blend record of the cached inputs (info null) or of a caller, put on the device; -1 without a
// device, or with nothing dirty and no record.
int Graphics_D3D9_ApplyUserBlendSetup(const D3D9UserBlendInfo* info, int texturesOnly, int resolveHandles,
                                      int shaderPath);
// Draw inputs: -1 without a device, else 0 (a value equal to the cached one changes nothing).
int Graphics_D3D9_DrawInput_SetTexture(Win32::IDirect3DBaseTexture9* texture);
int Graphics_D3D9_DrawInput_SetBlendParams(int kind, const int* params);
int Graphics_D3D9_DrawInput_SetAlphaTest(int mode, int reference);
int Graphics_D3D9_DrawInput_SetBlendMode(int mode, const int* userBlend, int textureAlphaTest,
                                         int textureAlphaBlend);
int Graphics_D3D9_DrawInput_SetModulateColour(int flag);
int Graphics_D3D9_DrawInput_SetModulateAlpha(int flag);
// Brings the device state in line with the graphics core's draw settings for a draw of these flags.
int Graphics_D3D9_ApplyDrawState(int flags);
// The stage program of a textured draw: [kind 0-6][variant 0-3][modulate colour][modulate alpha][alpha
// use 0-2]; the number of stages used, the entries copied into stages (16).
int Graphics_D3D9_StageProgram(int kind, int variant, int modulateColour, int modulateAlpha, int alphaUse,
                               D3D9TextureStageEntry* stages);
// The anisotropy the samplers take for a requested one: at least 1, at most the device's maximum.
int Graphics_D3D9_AnisotropyInRange(int value);
// The draw preparation of a draw with the user's shaders (the image filters): the user textures, the
// vertex input (declIndex < 0: the FVF of the 3D vertices, alternateFvf the smaller one; 0 and 1 the
// 48- and 88-byte declarations, 2 on the model declarations) and the user shaders; the result of
// binding the user pixel shader (-1 also for a declaration the cache does not have).
int Graphics_D3D9_ApplyDrawStateForUserShader(int flags, int declIndex, int alternateFvf, int filterArea);
// Bind the shader of a shader handle (vertex, pixel); -1 for an invalid handle, a failed pending load
// or a shader of the other kind.
int Graphics_D3D9_ShaderHandle_BindVertex(int handle);
int Graphics_D3D9_ShaderHandle_BindPixel(int handle);

// ---- Graph filters (VaGraphicsD3D9Filters.cpp) ----
struct GRAPHFILTER_INFO;
struct GRAPHFILTER_ARGS;
int Graphics_D3D9_FilterPrepare(GRAPHFILTER_INFO* info, const GRAPHFILTER_ARGS* args);
int Graphics_D3D9_FilterPassSetup(GRAPHFILTER_INFO* info, int* currentSource, int* passOutput);
int Graphics_D3D9_FilterRestoreState();
int Graphics_D3D9_FilterFinish(GRAPHFILTER_INFO* info, int lastOutput, int lastResult);
int Graphics_D3D9_FilterBlend(GRAPHFILTER_INFO* info, int premultiplied);
int Graphics_D3D9_FilterRgbaMix(GRAPHFILTER_INFO* info, int red, int green, int blue, int alpha,
                                int premultiplied);
int Graphics_D3D9_FilterBicubic(GRAPHFILTER_INFO* info, int outWidth, int outHeight);
int Graphics_D3D9_FilterBrightClip(GRAPHFILTER_INFO* info, int compareType, float threshold, int fillFlag,
                                   const float* fillColor, int premultiplied);
int Graphics_D3D9_FilterBrightnessScale(GRAPHFILTER_INFO* info, int minimum, int maximum, int premultiplied);
int Graphics_D3D9_FilterDownScale(GRAPHFILTER_INFO* info, int scale);
int Graphics_D3D9_FilterGauss(GRAPHFILTER_INFO* info, int pixelWidth, float param, const float* weights);
int Graphics_D3D9_FilterGradientMap(GRAPHFILTER_INFO* info, int gradientGraph, int reverse,
                                    int premultiplied);
int Graphics_D3D9_FilterHsb(GRAPHFILTER_INFO* info, int type, float hueSixths, float saturation,
                            float brightness, int premultiplied);
int Graphics_D3D9_FilterInterpolatedAlpha(GRAPHFILTER_INFO* info);
int Graphics_D3D9_FilterInvert(GRAPHFILTER_INFO* info, int premultiplied);
int Graphics_D3D9_FilterLanczos3(GRAPHFILTER_INFO* info, int outWidth, int outHeight);
int Graphics_D3D9_FilterLevel(GRAPHFILTER_INFO* info, float minimum, float maximum, float gamma,
                              float outMinimum, float outMaximum, int premultiplied);
int Graphics_D3D9_FilterMono(GRAPHFILTER_INFO* info, float cb, float cr);
int Graphics_D3D9_FilterPremultipliedAlpha(GRAPHFILTER_INFO* info);
int Graphics_D3D9_FilterReplacement(GRAPHFILTER_INFO* info, std::uint32_t target, std::uint32_t replacement,
                                    int premultiplied);
int Graphics_D3D9_FilterTwoColor(GRAPHFILTER_INFO* info, float threshold, const float* lowColor,
                                 const float* highColor, int premultiplied);
int Graphics_D3D9_FilterYuvToRgb(GRAPHFILTER_INFO* info, int uvGraph);
// A pixel shader from the filter pack by its file name: a shader handle, or -1.
int Graphics_D3D9_LoadFilterShader(const char* name, int shaderType);
// The work graph of a channel kind, size (rounded up to powers of two) and slot, or -1.
int Graphics_D3D9_FilterWorkGraph(int floatFlag, int bits, int width, int height, int slot);
// [float][32-bit float][width class][height class][slot]: graph handles or -1.
extern std::int32_t D3D9FilterWorkGraphs[2][2][18][18][2];

} // namespace VaVor
