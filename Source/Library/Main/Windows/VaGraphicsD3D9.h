// The Direct3D 9 back end of the graphics core: its start-up (which finds the
// back end unavailable and reports it so, the chain then drawing in software)
// and the bodies that the platform dispatch layer reaches while GraphicsApiKind
// is 1.
#pragma once

#include "VaCommon.h"
#include "VaGraphics.h"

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
} // namespace VaVor
