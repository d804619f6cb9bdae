// The Direct3D 11 back end of the graphics core: start-up, device, formats and
// shutdown (VaGraphicsD3D11.cpp, VaGraphicsD3D11Formats.cpp), and the bodies
// that the platform dispatch layer reaches while GraphicsApiKind is 2 (the swap
// chain, graph textures, image and shape drawing, and the platform operations,
// each in a VaGraphicsD3D11<Area>.cpp of its own).
#pragma once

#include "VaCommon.h"
#include "VaGraphics.h"
#include "Windows/VaGraphicsApiWrappers.h"

namespace VaVor {

// ---- Records of start-up ----

struct D3D11AdapterEntry {
    Win32::DXGI_ADAPTER_DESC Desc;
    int OutputCount;
    Win32::DXGI_OUTPUT_DESC Outputs[32];
};

// Filled on the first device creation of the process and never again; the index in use
// stays across device re-creations.
struct D3D11ADAPTERTABLE {
    int Count;
    D3D11AdapterEntry Entries[16];
    int Filled;
    int InUse;
};
extern D3D11ADAPTERTABLE D3D11AdapterTable;

// The depth formats for 16, 24 and 32 bits: the depth texture, its shader view and its depth view.
struct D3D11DepthFormatRow {
    Win32::DXGI_FORMAT Texture;
    Win32::DXGI_FORMAT ShaderView;
    Win32::DXGI_FORMAT DepthView;
};
extern D3D11DepthFormatRow D3D11DepthFormatSet[3];

constexpr int D3D11TexFormatCount = 51;
// The format per TexFormatId 0-48, then 49 (drawing format of the screen's depth) and 50 (R8_UNORM);
// DXGI_FORMAT_UNKNOWN where the device offers none.
extern Win32::DXGI_FORMAT D3D11TexFormatTable[D3D11TexFormatCount];
extern Win32::DXGI_FORMAT D3D11ScreenFormat;

// The rest of the back end's start-up state: libraries, the adapter in use with its later
// interfaces, the device's DXGI interface, the level obtained, the exclusive full-screen state.
struct D3D11STARTUPSTATE {
    Win32::HMODULE D3D11Module;
    Win32::HMODULE DxgiModule;
    Win32::IDXGIAdapter* Adapter;
    Win32::IDXGIAdapter1* Adapter1;
    Win32::IDXGIAdapter2* Adapter2;
    Win32::IDXGIAdapter3* Adapter3;
    Win32::IDXGIAdapter4* Adapter4;
    Win32::IDXGIDevice1* DxgiDevice1;
    Win32::D3D_FEATURE_LEVEL FeatureLevel;
    int FullScreenState;
};
extern D3D11STARTUPSTATE D3D11StartupState;

// Ends a start-up log line with "成功" or "失敗"; the Direct3D 9 back end logs the same way.
void LogOutcome(bool success);

// ---- Start-up, device and shutdown ----
int Graphics_D3D11_PlatformStage0();
int Graphics_D3D11_StartUp();
int Graphics_D3D11_PlatformStage1();
int Graphics_D3D11_CreateDeviceAndFormats();
int Graphics_D3D11_ListAdapters();
int D3D11_CreateDeviceOnAdapter();
// The adapter that shows the window: one of the current adapter's outputs holding it keeps it; else
// the first adapter with an output holding it; else the adapter whose last attached output overlaps
// it most (the earlier on equal overlap); else the current one.
int D3D11_ChooseAdapter(const Win32::RECT& window, int current);
int Dxgi_CreateFactory(int logFlag);
int Dxgi_ReleaseFactory();
int D3D11Dll_Load();
int D3D11Dll_Unload();
int DxgiDll_Load(int logFlag);
int DxgiDll_Unload(int logFlag);
int D3D11Dev_ReleaseAll();
int Graphics_D3D11_Shutdown();
int Graphics_D3D11_TerminatePlatform();
int Graphics_D3D11_TerminateDevice();
int Graphics_D3D11_ReleaseHandleObjects();
int Graphics_D3D11_RebuildDevice(int kind, int width, int height, int colourBits, int refreshRate);
void D3D11_DumpObjectCounts();
int Graphics_D3D11_SetFullScreenState(int flag);
const COLORFORMAT* Graphics_D3D11_FormatColorData(Win32::DXGI_FORMAT format);
// Chooses the depth formats and every TexFormatId's format with the device's format support.
void Graphics_D3D11_ChooseFormats();
// "D3D_FEATURE_LEVEL_11_1" and so on; "DXGI_FORMAT_..." of a format the choice logs.
const char16_t* D3D11FeatureLevelName(Win32::D3D_FEATURE_LEVEL level);
const char16_t* D3D11FormatName(Win32::DXGI_FORMAT format);

// ---- Start-up steps and objects of the rest of the back end (the swap chain, the batch, the
// shaders, the constant buffers, the input layouts, the rectangle copy, the depth buffer) ----
int Graphics_D3D11_AddOutputWindow(Win32::HWND window, int mainFlag);
int Graphics_D3D11_RemoveOutputWindow(int index);
int Graphics_D3D11_CreateBatchVertexBuffer();
int Graphics_D3D11_ReleaseBatchVertexBuffer();
int Graphics_D3D11_CreateBaseShaders();
int Graphics_D3D11_ReleaseShaders();
int Graphics_D3D11_CloseShaderPacks();
int Graphics_D3D11_ConstBuf_CreateStandard();
int Graphics_D3D11_ConstBuf_ReleaseStandard();
int Graphics_D3D11_CreateBaseInputLayouts();
int Graphics_D3D11_ReleaseBaseInputLayouts();
// The model input layout of a normal-map flag (0/1) and skinning kind (0-2), made on first use
// against the matching model vertex shader: 0, or -1 (logged when that shader cannot be made).
int Graphics_D3D11_InputLayout_Model_Create(int normalMap, int skinning);
int Graphics_D3D11_ReleaseModelInputLayouts();
int Graphics_D3D11_CreateRgbVolumeTexture();
int Graphics_D3D11_ReleaseRgbVolumeTexture();
int Graphics_D3D11_CreateBlitStates();
int Graphics_D3D11_ReleaseBlitStates();
int Graphics_D3D11_DepthBuffer_Create();
int Graphics_D3D11_DepthBuffer_Release();
int Graphics_D3D11_CreateSubBackBuffer();
int Graphics_D3D11_ReleaseSubBackBuffer();
int Graphics_D3D11_ReleaseGeneralBuffers();
int Graphics_D3D11_StateCache_ReleaseStates();
int Graphics_D3D11_StateCache_Reapply();
int Graphics_D3D11_StateCache_Forget();
// Forgets the bindings of handle objects (views, targets, buffers, layout, shaders) before they go.
int Graphics_D3D11_StateCache_ForgetBindings();
int Graphics_D3D11_ClearDrawTargets(int flag);
int Graphics_D3D11_RecreateHandleObjects();
int Graphics_D3D11_ResizeSwapChain(int index, int width, int height);
int Graphics_D3D11_RecreateSwapChain(int index);
// The main swap chain (output-window entry 0), or null.
Win32::IDXGISwapChain* Graphics_D3D11_MainSwapChain();
// The back-buffer texture and render-target view that screen drawing goes to; null while none exists.
void Graphics_D3D11_ScreenTarget(Win32::ID3D11Texture2D** texture, Win32::ID3D11RenderTargetView** view);

// ---- Swap chains, the sub back buffer and the present (VaGraphicsD3D11SwapChain.cpp) ----

// One entry of the output-window table: a window with its swap chain and back-buffer views.
struct D3D11OutputWindow {
    int Used;
    Win32::HWND Window;
    int MainTarget;          // 1 for the main window
    int ExclusiveFullScreen; // the swap chain was made in exclusive full-screen state
    Win32::IDXGISwapChain* SwapChain;
    Win32::DXGI_SWAP_CHAIN_DESC Desc; // read back after creation; its output window names the entry
    Win32::IDXGIOutput* Output;
    Win32::ID3D11Texture2D* BackBuffer; // buffer 0 of the swap chain
    Win32::D3D11_TEXTURE2D_DESC BackBufferDesc;
    Win32::ID3D11ShaderResourceView* BackBufferSRV;
    Win32::ID3D11RenderTargetView* BackBufferRTV;
};
constexpr int D3D11OutputWindowMax = 256;
// Only the main window is ever entered, always as entry 0.
struct D3D11OUTPUTWINDOWTABLE {
    int Count;
    D3D11OutputWindow Entries[D3D11OutputWindowMax];
};
extern D3D11OUTPUTWINDOWTABLE D3D11OutputWindows;

// The off-screen render target of the logical screen size that all screen drawing goes to; the
// present copies it into the main window's back buffer.
struct D3D11SUBBACKBUFFER {
    int Width, Height;
    Win32::ID3D11Texture2D* Texture;
    Win32::ID3D11RenderTargetView* TextureRTV;
    Win32::ID3D11ShaderResourceView* TextureSRV;
    Win32::DXGI_FORMAT Format;
};
extern D3D11SUBBACKBUFFER D3D11SubBackBuffer;

int Graphics_D3D11_RemoveOutputWindow(Win32::HWND window, int index);
int Graphics_D3D11_CreateSwapChain(int index);
int Graphics_D3D11_SetupSwapChainBuffers(int index);
int Graphics_D3D11_ReleaseSwapChainBuffers(int index);

// The back end's objects of one texture piece of a hardware image, in the platform slots that the
// graphics core keeps after the piece table (each piece's PlatformSlot points at its record).
struct GRAPH_TEXTURE_D3D11 {
    Win32::ID3D11Texture2D* MSTexture;           // multisample render texture, or null
    Win32::ID3D11Texture2D* Texture;             // the texture shaders sample
    Win32::ID3D11ShaderResourceView* TextureSRV; // all its mip levels
    Win32::ID3D11RenderTargetView** TextureRTVs; // render targets: faces x levels views
    Win32::ID3D11Texture2D* DepthTexture;        // the piece's own depth texture, or null
    Win32::ID3D11DepthStencilView** DepthDSVs;   // one per mip level of DepthTexture
    Win32::ID3D11ShaderResourceView* DepthSRV;
};
static_assert(sizeof(GRAPH_TEXTURE_D3D11) <= PlatformSlotBytes);

// ---- Graph textures (VaGraphicsD3D11Textures.cpp) ----
inline GRAPH_TEXTURE_D3D11* GraphTextureOf(const GRAPHTEXPIECE* piece) {
    return static_cast<GRAPH_TEXTURE_D3D11*>(piece->PlatformSlot);
}
int Graphics_D3D11_UploadImageWithMips(GRAPHTEX* image, const RECT* sourceRect, const RECT* destRect,
                                       Win32::ID3D11Texture2D* texture, int textureWidth, int textureHeight,
                                       const BASEIMAGE* source, const BASEIMAGE* alphaImage,
                                       const COLORFORMAT* destFormat, int blendPattern, int useTransparent,
                                       int loaderThread);
int Graphics_D3D11_BltBmpOrBaseImageToGraph3_NoMipMapBlt(GRAPHTEX* image, const RECT* sourceRect,
                                                         const RECT* destRect,
                                                         Win32::ID3D11Texture2D* texture, int textureWidth,
                                                         int textureHeight, int usedWidth, int usedHeight,
                                                         const BASEIMAGE* source, const BASEIMAGE* alphaImage,
                                                         const COLORFORMAT* destFormat, int blendPattern,
                                                         int useTransparent, int loaderThread);
// The staging block of uploads made on the main thread: grows to exactly the size asked.
int Graphics_D3D11_Texture_SetupCommonBuffer(int bytes);
void Graphics_D3D11_Texture_FreeCommonBuffer();
// A single-sample, single-level staging copy of one level and slice of a texture, mapped for
// reading and described as an image of the rectangle (null: the whole level). The caller unmaps
// and releases *staging.
int Graphics_D3D11_MapTextureForRead(Win32::ID3D11Texture2D* texture, int slice, int level, const RECT* rect,
                                     BASEIMAGE* image, Win32::ID3D11Texture2D** staging);
// The colour 0xFFRRGGBB of the first pixel of a mapped image.
int Graphics_D3D11_PixelColourOf(const BASEIMAGE* image);
// Pixel (x, y) of the current draw target, read through the graphics core, as 0xFFRRGGBB; -1 when it
// cannot be read. Both hardware back ends answer PlatformReadPixel with it.
int ReadDrawTargetPixelColour(int x, int y);
int Graphics_D3D11_ResolvePieceTexture(const GRAPHTEXPIECE* piece, int subresource,
                                       Win32::DXGI_FORMAT format);
void RgbToPeakRgb(int red, int green, int blue, std::uint8_t* outRed, std::uint8_t* outGreen,
                  std::uint8_t* outBlue);
extern Win32::ID3D11Texture3D* RgbVolumeTexture;
extern Win32::ID3D11ShaderResourceView* RgbVolumeTextureSRV;
std::uint32_t Graphics_D3D11_GetVertexDrawColor();
int Graphics_D3D11_DrawIndexedUserPrimitives(int type, Win32::D3D11_PRIMITIVE_TOPOLOGY topology,
                                             const void* vertices, int vertexCount, const void* indices,
                                             int indexCount, Win32::DXGI_FORMAT indexFormat,
                                             int useStandardShader);
int Graphics_D3D11_DrawGridStrips(const void* vertices, int columns, int rows);

// ---- What the shaders use of the device state cache and the draw settings (Windows/
// VaGraphicsD3D11Shaders.h has the rest of the shaders) ----
struct D3D11NORMAL3DSTATE;
int Graphics_D3D11_StateCache_SetVertexShader(Win32::ID3D11VertexShader* shader, int standardFlag);
int Graphics_D3D11_StateCache_SetPixelShader(Win32::ID3D11PixelShader* shader, int standardFlag);
int Graphics_D3D11_StateCache_ResetGeometryShader();
int Graphics_D3D11_StateCache_ResetVertexShader(int keepStandard);
int Graphics_D3D11_SetDrawIgnoreTextureAlpha(int flag);
// The state the lit-3D shader choice reads.
void Graphics_D3D11_StateCache_ReadNormal3DState(D3D11NORMAL3DSTATE* state);
// The kind (first field) of blend-table row 0-32.
int Graphics_D3D11_BlendRowKind(int row);
// Writes count floats into the CPU copy of standard constant buffer `number` (1-7, in creation
// order) from float `first`, and marks the buffer for upload.
int Graphics_D3D11_ConstBuf_WriteStandard(int number, int first, const float* values, int count);

// ---- Bodies of the platform operations (arguments as the dispatchers pass them) ----
int Graphics_D3D11_CheckImageConversion(GRAPHTEX* image, int kind, int* convert, int alphaKind,
                                        int* convertAlpha);
int Graphics_D3D11_UploadImageToTexture(const RECT* rect, int x, int y, int graph, const BASEIMAGE* image,
                                        const BASEIMAGE* alphaImage, int blendPattern, int useTransparent,
                                        int wholeImage, int loaderThread);
int Graphics_D3D11_ClearDrawTarget(const RECT* rect);
int Graphics_D3D11_CreateGraphTexture(GRAPHTEX* image, int loaderThread);
int Graphics_D3D11_StateCache_SetViewMatrix(const MAT4F* matrix);
int Graphics_D3D11_StateCache_SetWorldMatrix(const MAT4F* matrix);
int G_D3D11_DrawCircle(int x, int y, int radius, unsigned int colour, int fill, int rightShort,
                       int bottomShort);
int G_D3D11_PaintCircleThick(int x, int y, int radius, unsigned int colour, int thickness);
int G_D3D11_PaintGraphStretched(int x1, int y1, int x2, int y2, float x1f, float y1f, float x2f, float y2f,
                                GRAPHREC* graph, GRAPHREC* blend, int trans, int intCoords);
int G_D3D11_PaintFilledBox(int x1, int y1, int x2, int y2, unsigned int colour);
int G_D3D11_PaintGraph(int x, int y, float xf, float yf, GRAPHREC* graph, GRAPHREC* blend, int trans,
                       int intCoords);
int G_D3D11_PaintBoxOutline(int x1, int y1, int x2, int y2, unsigned int colour);
int G_D3D11_PaintLine(int x1, int y1, int x2, int y2, unsigned int colour);
int G_D3D11_PaintGraphQuad(const float* corners, GRAPHREC* graph, GRAPHREC* blend, int trans, int flag);
int G_D3D11_PaintOval(int x, int y, int rx, int ry, unsigned int colour, int fill, int rightShort,
                      int bottomShort);
int G_D3D11_PaintOvalThick(int x, int y, int rx, int ry, unsigned int colour, int thickness);
int G_D3D11_PaintVertexList2D(const VERTEX2D* vertices, int count, int primitiveType, GRAPHREC* graph,
                              int trans, int a, int b, int c, int d);
int G_D3D11_PaintQuadrangle(const float* corners, unsigned int colour, int fill);
int G_D3D11_PaintGraphRotatedFast(int x, int y, float xf, float yf, float scale, float angle, GRAPHREC* graph,
                                  GRAPHREC* blend, int trans, int turnX, int turnY, int flag);
int G_D3D11_PaintGraphRotated(int x, int y, float xf, float yf, double scale, double angle, GRAPHREC* graph,
                              GRAPHREC* blend, int trans, int turnX, int turnY, int intCoords);
int G_D3D11_PaintTexturedPolygon(const POLYGONDRAWREC* record, GRAPHREC* graph, GRAPHREC* blend);
int G_D3D11_PaintTriangle(int x1, int y1, int x2, int y2, int x3, int y3, unsigned int colour, int fill);
int Graphics_D3D11_FillGraph(GRAPHREC* graph, int red, int green, int blue, int alpha, int loaderThread);
int Graphics_D3D11_CopyGraphRect(GRAPHREC* dest, GRAPHREC* source, int sourceHandle, int face, int mip,
                                 int sourceWidth, int sourceHeight, int left, int top, int right, int bottom,
                                 int x, int y);
int Graphics_D3D11_ReadPixel(int x, int y);
int Graphics_D3D11_BufferHandle_SetData(GPUBUFFERREC* record, int first, const void* data, int count);
int Graphics_D3D11_BufferHandle_Release(GPUBUFFERREC* record);
int Graphics_D3D11_StateCache_SetupBase();
int Graphics_D3D11_StateCache_SetLightEnable(int index, int flag);
int Graphics_D3D11_StateCache_SetLight(int index, const void* params);
// The lit shaders read the enabled lights from register block 0 on by kind: directional (3) first,
// then spot (2), then point (1), the order their variants are numbered in. The kind of a slot (0 when
// switched off), and the block of each of the six slots: the enabled ones by falling kind, each kind
// in slot order, then the switched-off ones in slot order. The graphics core fills its slots in that
// order, which keeps each of its slots in the block of its own number.
int Graphics_D3D11_LightKind(int on, int type);
void Graphics_D3D11_LightBlocks(const int kinds[6], int blocks[6]); // kinds 0 to 3
int Graphics_D3D11_StateCache_SetLighting(int flag);
int Graphics_D3D11_MapDrawTarget(const RECT* rect, BASEIMAGE* image, int target, GRAPHREC* graph, int surface,
                                 int mip, int flag1, int flag2);
int Graphics_D3D11_UpdateTargetAlphaFlag();
int Graphics_D3D11_ReleaseGraphTexture(GRAPHTEX* image);
int Graphics_D3D11_FlushVertexBatch(int nextKind, int loaderThread);
int Graphics_D3D11_SyncSubBackBuffer(int unused);
int Graphics_D3D11_SetBlendGraph(GRAPHREC* graph, int kind, const int* params);
int Graphics_D3D11_SetColourOffset(int red, int green, int blue);
int Graphics_D3D11_ApplyBlendSettings(int unused);
int Graphics_D3D11_SetClipArea(int left, int top, int right, int bottom);
int Graphics_D3D11_StateCache_SetSamplingMode(int mode);
int Graphics_D3D11_SetDrawTarget(int target, int previousSurface, int previousMip, GRAPHREC* graph,
                                 GRAPHREC* previousGraph, SHADOWMAPREC* shadowMap,
                                 SHADOWMAPREC* previousShadowMap);
int Graphics_D3D11_AfterDrawTargetChange(int target);
int Graphics_D3D11_StateCache_SetFogColour(unsigned int colour);
int Graphics_D3D11_SetFogOn(int flag);
int Graphics_D3D11_SetFogMode(int mode);
int Graphics_D3D11_StateCache_SetFogRange(float start, float end);
int Graphics_D3D11_SetExtraRenderTarget(int slot, int graph, int surface, int mip);
int Graphics_D3D11_SetTextureAddressMode(int u, int v, int stage);
int Graphics_D3D11_StateCache_SetTextureTransform(int useFlag, const MAT4F* matrix);
int Graphics_D3D11_ApplyProjection(const void* unused);
int Graphics_D3D11_BindDepthForTarget();
int Graphics_D3D11_ReleaseConstBufferHandle(CONSTBUFFERREC* record);
int Graphics_D3D11_ShaderHandle_Create(int handle, int type, const void* code, int size, int freeCode,
                                       int loaderThread);
int Graphics_D3D11_ShaderHandle_Release(SHADERREC* record);
void Graphics_D3D11_ShadowMap_RefreshParams();
void Graphics_D3D11_ShadowMap_RefreshMatrices();
int Graphics_D3D11_ShadowMap_ReleaseTextures(SHADOWMAPREC* record);
int Graphics_D3D11_RefreshShaderConstUse();
int Graphics_D3D11_EndTargetAccess();
int Graphics_D3D11_PresentScreen();
int Graphics_D3D11_ReapplyAfterPresent();

// ---- Platform operations (VaGraphicsD3D11Platform.cpp) ----

// Binds render target 0 for the draw target (the shadow map, the graph, or the screen) and its depth
// after resolving the previous graph target's multisample texture (level 0 of its surface; other
// levels are not multisampled): 0, or -1 without a device.
int Graphics_D3D11_BindRenderTargets(int previousSurface, GRAPHREC* graph, GRAPHREC* previousGraph,
                                     SHADOWMAPREC* shadowMap, int previousMip = 0);
// Sends the projection of the current mode times the inverse draw-area viewport: the setter's result.
int Graphics_D3D11_ComposeProjection();
// Unbinds a shader-resource view from every pixel-shader slot (and the draw settings) and releases it.
void Graphics_D3D11_UnbindAndReleaseSRV(Win32::ID3D11ShaderResourceView*& view);
// The screen as a copy source: the sub back buffer's texture and shader view when it exists, else the
// main window back buffer's; null while none exists.
void Graphics_D3D11_ScreenSource(Win32::ID3D11Texture2D** texture, Win32::ID3D11ShaderResourceView** view);

// ---- Graph filters (VaGraphicsD3D11Filters.cpp) ----
struct GRAPHFILTER_INFO;
struct GRAPHFILTER_ARGS;
struct D3D11BLITVERTEX;
int Graphics_D3D11_FilterPrepare(GRAPHFILTER_INFO* info, const GRAPHFILTER_ARGS* args);
int Graphics_D3D11_FilterPassSetup(GRAPHFILTER_INFO* info, int* currentSource, int* passOutput);
int Graphics_D3D11_FilterFinish(GRAPHFILTER_INFO* info, int lastOutput, int lastResult);
int Graphics_D3D11_FilterBlend(GRAPHFILTER_INFO* info, int premultiplied);
int Graphics_D3D11_FilterRgbaMix(GRAPHFILTER_INFO* info, int red, int green, int blue, int alpha,
                                 int premultiplied);
int Graphics_D3D11_FilterBicubic(GRAPHFILTER_INFO* info, int outWidth, int outHeight);
int Graphics_D3D11_FilterBrightClip(GRAPHFILTER_INFO* info, int compareType, float threshold, int fillFlag,
                                    const float* fillColor, int premultiplied);
int Graphics_D3D11_FilterBrightnessScale(GRAPHFILTER_INFO* info, int minimum, int maximum, int premultiplied);
int Graphics_D3D11_FilterDownScale(GRAPHFILTER_INFO* info, int scale);
int Graphics_D3D11_FilterFloatColorScale(GRAPHFILTER_INFO* info, const float* first, const float* second);
int Graphics_D3D11_FilterGauss(GRAPHFILTER_INFO* info, int pixelWidth, float param, const float* weights);
int Graphics_D3D11_FilterGradientMap(GRAPHFILTER_INFO* info, int gradientGraph, int reverse,
                                     int premultiplied);
int Graphics_D3D11_FilterHsb(GRAPHFILTER_INFO* info, int type, float hueSixths, float saturation,
                             float brightness, int premultiplied);
int Graphics_D3D11_FilterInterpolatedAlpha(GRAPHFILTER_INFO* info);
int Graphics_D3D11_FilterInvert(GRAPHFILTER_INFO* info, int premultiplied);
int Graphics_D3D11_FilterLanczos3(GRAPHFILTER_INFO* info, int outWidth, int outHeight);
int Graphics_D3D11_FilterLevel(GRAPHFILTER_INFO* info, float minimum, float maximum, float gamma,
                               float outMinimum, float outMaximum, int premultiplied);
int Graphics_D3D11_FilterMono(GRAPHFILTER_INFO* info, float cb, float cr);
int Graphics_D3D11_FilterPremultipliedAlpha(GRAPHFILTER_INFO* info);
int Graphics_D3D11_FilterReplacement(GRAPHFILTER_INFO* info, std::uint32_t target, std::uint32_t replacement,
                                     int premultiplied);
int Graphics_D3D11_FilterSsao(GRAPHFILTER_INFO* info, int depthGraph, float f1, float f2, float f3, float f4,
                              std::uint32_t colour, float mix, int mixGraph);
int Graphics_D3D11_FilterTwoColor(GRAPHFILTER_INFO* info, float threshold, const float* lowColor,
                                  const float* highColor, int premultiplied);
int Graphics_D3D11_FilterYuvToRgb(GRAPHFILTER_INFO* info, int uvGraph);
// A pixel shader from the filter pack (base pack 3) by its ASCII name: a shader handle, or -1 when the
// pack is not open or has no such file.
int Graphics_D3D11_LoadFilterShader(const char* name, int shaderType);
// The work graph of a channel kind, size (rounded up to powers of two) and slot 0 or 1, made on first
// use and kept: a graph handle or -1.
int Graphics_D3D11_FilterWorkGraph(int floatFlag, int width, int height, int slot);
// One filter pass through the textured rectangle copy with the filter's pixel shader: 0 or -1.
int Graphics_D3D11_FilterDrawPass(int shader, const GRAPHFILTER_INFO* info, int bilinear, int scale,
                                  int extraGraph, int extraDepth, const D3D11BLITVERTEX* vertices,
                                  int noiseGraph, int noiseWrap);
// The work graphs [float][width class][height class][slot], -1 where none was made.
extern std::int32_t D3D11FilterWorkGraphs[2][18][18][2];
// The SSAO sample directions (x, y, z, 1).
extern const float SsaoSampleKernel[64][4];

} // namespace VaVor
