// The platform dispatch layer of the graphics core and the platform's start-up,
// displays, rebuild and present: every operation that touches a graphics device
// looks at GraphicsApiKind and goes to the Direct3D 9 or Direct3D 11 body, or
// does nothing and answers 0 when no back end is in use (software drawing).
// Which body an operation reached is counted (GraphicsBackEndBodies.h).
#pragma once

#include "VaGraphics.h"
#include "platform/win32/Win32Window.h"

namespace VaVor {

// 0 software drawing, 1 Direct3D 9, 2 Direct3D 11; written only by the platform start-up.
extern int GraphicsApiKind;

// The dispatch rule: the body of the back end in use, else 0.
#define VA_DISPATCH(direct3D9, direct3D11)                                                                   \
    switch (GraphicsApiKind) {                                                                               \
    case 1:                                                                                                  \
        return direct3D9;                                                                                    \
    case 2:                                                                                                  \
        return direct3D11;                                                                                   \
    default:                                                                                                 \
        return 0;                                                                                            \
    }

// The platform state block.
struct GRAPHPLATFORM {
    // Holds the inverse of the flag given to SetDirect3D11Allowed; when it is nonzero, stage 0
    // skips Direct3D 11 and tries Direct3D 9 first.
    std::int32_t Direct3D11Refused;
    // The inverse of the flag given to SetDirect3D9ExAllowed: ChooseDirect3DVersion(1) leaves 1
    // here and ChooseDirect3DVersion(2) leaves 0.
    std::int32_t Direct3D9ExRefused;
    // Keeps the caller's flag as given, not reduced to 0 or 1, and IsUsingGdi returns that same
    // value.
    std::int32_t GdiUse;
    // Set only after a display-mode change has succeeded, so a failed attempt leaves the earlier
    // value.
    std::int32_t DisplayModeChanged;
    // Presents still to come that resize the window's client area first: a mode change sets it to
    // 10, and each exclusive full-screen software present takes one off until it reaches 0.
    std::int32_t BlackFillCount;
};
// The two refusal fields can be set only before the library is initialised, because their setters
// answer -1 afterwards; GdiUse may change at any time.
extern GRAPHPLATFORM GraphPlatform;

// ---- Dispatchers (0 and nothing done without a back end) ----
int PlatformCheckImageConversion(GRAPHTEX* image, int kind, int* convert, int alphaKind, int* convertAlpha);
int PlatformUploadImageToTexture(const RECT* rect, int x, int y, int graph, const BASEIMAGE* image,
                                 const BASEIMAGE* alphaImage, int blendPattern, int useTransparent,
                                 int wholeImage, int loaderThread);
// Software drawing answers 0 as well, so a 0 alone does not tell a lost device from one that was
// never wanted.
int PlatformDeviceExists();
int PlatformClearDrawTarget(const RECT* rect);
int PlatformCreateGraphTexture(GRAPHTEX* image, int loaderThread);
int PlatformReleaseGraphTexture(GRAPHTEX* image);
int PlatformPaintGraph(int x, int y, float xf, float yf, GRAPHREC* graph, GRAPHREC* blend, int trans,
                       int intCoords);
int PlatformPaintGraphStretched(int x1, int y1, int x2, int y2, float x1f, float y1f, float x2f, float y2f,
                                GRAPHREC* graph, GRAPHREC* blend, int trans, int intCoords);
int PlatformPaintGraphRotated(int x, int y, float xf, float yf, double scale, double angle, GRAPHREC* graph,
                              GRAPHREC* blend, int trans, int turnX, int turnY, int intCoords);
int PlatformPaintGraphRotatedFast(int x, int y, float xf, float yf, float scale, float angle, GRAPHREC* graph,
                                  GRAPHREC* blend, int trans, int turnX, int turnY, int flag);
int PlatformPaintGraphQuad(const float* corners, GRAPHREC* graph, GRAPHREC* blend, int trans, int flag);
int PlatformPaintTexturedPolygon(const POLYGONDRAWREC* record, GRAPHREC* graph, GRAPHREC* blend);
int PlatformPaintFilledBox(int x1, int y1, int x2, int y2, unsigned int colour);
int PlatformPaintBoxOutline(int x1, int y1, int x2, int y2, unsigned int colour);
int PlatformPaintLine(int x1, int y1, int x2, int y2, unsigned int colour);
int PlatformPaintCircle(int x, int y, int radius, unsigned int colour, int fill, int rightShort,
                        int bottomShort);
int PlatformPaintCircleThick(int x, int y, int radius, unsigned int colour, int thickness);
int PlatformPaintOval(int x, int y, int rx, int ry, unsigned int colour, int fill, int rightShort,
                      int bottomShort);
int PlatformPaintOvalThick(int x, int y, int rx, int ry, unsigned int colour, int thickness);
int PlatformPaintTriangle(int x1, int y1, int x2, int y2, int x3, int y3, unsigned int colour, int fill);
int PlatformPaintQuadrangle(const float* corners, unsigned int colour, int fill);
int PlatformPaintVertexList2D(const VERTEX2D* vertices, int count, int primitiveType, GRAPHREC* graph,
                              int trans, int a, int b, int c, int d);
int PlatformFillGraph(GRAPHREC* graph, int red, int green, int blue, int alpha, int loaderThread);
int PlatformCopyGraphRect(GRAPHREC* dest, GRAPHREC* source, int sourceHandle, int face, int mip,
                          int sourceWidth, int sourceHeight, int left, int top, int right, int bottom, int x,
                          int y);
int PlatformReadPixel(int x, int y);
int PlatformMapDrawTarget(const RECT* rect, BASEIMAGE* image, int target, GRAPHREC* graph, int surface,
                          int mip, int flag1, int flag2);
int PlatformEndTargetAccess();
// Must be called while GraphicsApiKind still names the back end that owns the pools; once the kind
// is 0 the call does nothing and the pools stay held.
int PlatformFreeTransferPools();
int PlatformSetupBaseState();
// FlushPendingDraws calls this with 0 before it flushes the pending model drawing.
int PlatformFlushBatch(int flag);
int PlatformSyncSubBackBuffer(int unused);
int PlatformSetBlendGraph(GRAPHREC* graph, int kind, const int* params);
int PlatformSetColourOffset(int red, int green, int blue);
int PlatformApplyBlendSettings(int unused);
int PlatformSetClipArea(int left, int top, int right, int bottom);
int PlatformSetSamplingMode(int mode);
int PlatformSetDrawTarget(int target, int previousSurface, int previousMip, GRAPHREC* graph,
                          GRAPHREC* previousGraph, SHADOWMAPREC* shadowMap, SHADOWMAPREC* previousShadowMap);
int PlatformAfterDrawTargetChange(int target);
int PlatformCheckTargetTexture(int target, GRAPHREC* graph);
int PlatformTargetHasAlpha();
int PlatformSetFogColour(unsigned int colour);
int PlatformSetFogOn(int flag);
int PlatformSetFogMode(int mode);
int PlatformSetFogRange(float start, float end);
int PlatformSetMaxAnisotropy(int value);
int PlatformSetExtraRenderTarget(int slot, int graph, int surface, int mip);
int PlatformSetTextureAddressMode(int u, int v, int stage);
int PlatformSetTextureTransform(int useFlag, const MAT4F* matrix, int stage);
int PlatformApplyProjection(const void* unused);
int PlatformApplyViewMatrix(const MAT4F* matrix);
int PlatformApplyWorldMatrix(const MAT4F* matrix);
int PlatformSetViewMatrix(const MAT4F* matrix);
int PlatformSetWorldMatrix(const MAT4F* matrix);
int PlatformBindDrawTarget();
int PlatformReleaseConstBuffer(CONSTBUFFERREC* record);
int PlatformReleaseGpuBuffer(GPUBUFFERREC* record);
int PlatformUpdateVertexBuffer(GPUBUFFERREC* record, int first, const void* data, int count);
int PlatformUpdateIndexBuffer(GPUBUFFERREC* record, int first, const void* data, int count);
int PlatformCreateShader(int handle, int type, const void* code, int size, int freeCode, int loaderThread);
int PlatformReleaseShader(SHADERREC* record);
int PlatformReleaseShadowMapTextures(SHADOWMAPREC* record);
// Returns nothing, so it cannot be written with VA_DISPATCH, whose branches all return a value;
// the same holds for the next function.
void PlatformRefreshShadowMapParams();
void PlatformRefreshShadowMapTextures();
int PlatformAfterShadowMapDraw();
int PlatformRefreshShaderConstUse(int unused1, int unused2);
int PlatformSetLightEnable(int index, int flag);
int PlatformSetLightParams(int index, const void* params);
int PlatformSetLightingOn(int flag);
int PlatformUpdateMovieTexture(void* movie, GRAPHREC* graph);

// ---- Start-up, displays, rebuild and present ----
int InitGraphicsPlatformStage0();
// Needs stage 0 to have run, since it picks the body by the GraphicsApiKind that stage 0 left.
int InitGraphicsPlatformStage1();
int SetDirect3D11Allowed(int flag);
// Accepts 0 to 3 and answers -1 for other values, or once the library is initialised.
int ChooseDirect3DVersion(int version);
int SetHardwareAllowedAlt(int flag);
// Either flag value also refuses Direct3D 11, so a caller who wants both must call
// SetDirect3D11Allowed(1) afterwards.
int SetDirect3D9ExAllowed(int flag);
int SetGdiDrawing(int flag);
int IsUsingGdi();
int SetDeviceDialogBoxMode(int flag);
// Answers -1 when no monitor is found or memory runs out. Each call drops the previous list first,
// so pointers into GraphSys.Displays do not survive it.
int CollectDisplayInfo();
int FreeDisplayInfo();
// Takes its wishes from GraphSys, so size, depth and refresh rate must be stored there before the
// call.
int ChangeDisplayResolution();
// The four values count in software drawing only when modeChange is 1. An answer of -1 can mean
// that drawing goes on in software after a device failed, not that nothing can be drawn.
int RebuildGraphicsSystem(int modeChange, int width, int height, int bits, int refreshRate);
// Answers 0 even when the rebuild fell back to software; GraphicsApiKind shows which case it was.
int RebuildAfterDeviceLoss();
int RestoreGraphicsContent();
int CheckDeviceLostAndRestore();
int TerminateGraphicsDevice();
// In software drawing the answer is 0 even when no picture reached the window, for example when it
// gave no device context.
int PresentBackBufferPlatform();
void FrontScreenTimerProc(Win32::HWND window, Win32::UINT message, std::uintptr_t timerId, Win32::DWORD time);
// For the front screen (-4): starts the main window's 32 ms timer of FrontScreenTimerProc; 0.
int StartFrontScreenTimer(int target);
// Answers -1 without a back end, unlike the dispatchers above, which answer 0.
int ReapplyDrawStateAfterPresent();
int PlatformTrimTransferPools();
int FlushPendingDraws();
int TerminateGraphicsPlatform();
// Hands out the held pointer without taking a reference, so it must not be kept across a software
// rebuild, which releases the object and creates another.
void* ReadDirectDrawObject();
// The exclusive full-screen state of the Direct3D 11 main swap chain (the window's activation).
int SetSwapChainFullscreen(int flag);
// The device-independent-bitmap description of a software screen image (header and masks).
struct SCREENDIB {
    // Ten 32-bit words make the 40 bytes of a BITMAPINFOHEADER, so the masks lie directly behind
    // it, where Windows looks for them with BI_BITFIELDS.
    std::uint32_t Header[10];
    // Red, green and blue, in that order.
    std::uint32_t Masks[3];
};
// The image must have a store with a colour format, as neither pointer is tested; the present
// checks the image with MemImgIsValid first.
void DescribeScreenDib(const MEMIMG* image, SCREENDIB* dib);

} // namespace VaVor
