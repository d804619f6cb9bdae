// The Direct3D 9 back end of the graphics core: its start-up (which finds the
// back end unavailable and reports it so, the chain then drawing in software)
// and the bodies that the platform dispatch layer reaches while GraphicsApiKind
// is 1.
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

// Registers and bytes per register of a kind (0 for a kind outside 0..5).
int Graphics_D3D9_ShaderConst_RegisterCount(int kind);
int Graphics_D3D9_ShaderConst_ElementSize(int kind);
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
// Filled by the device start-up: vertex 2.0, pixel 2.0, vertex 3.0, pixel 3.0 (the 3.0 pair both 0
// unless both versions reach 3.0).
extern int D3D9ShaderModelFlags[4];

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
// The constant table of a user shader's code: the entry count and the entries, read from the comment
// that follows the version token. 0 with both set, -1 (both cleared) when the code has no such comment
// or its table does not lie inside the comment.
int Graphics_D3D9_ReadShaderConstantTable(const void* code, int size, int* constantCount,
                                          const std::uint8_t** constants);
} // namespace VaVor
