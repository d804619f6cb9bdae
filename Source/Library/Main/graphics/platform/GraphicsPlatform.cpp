// The platform dispatch layer. Each operation reads GraphicsApiKind and hands
// its arguments unchanged to the Direct3D 9 (1) or Direct3D 11 (2) body of the
// same operation; with no back end it does nothing and answers 0. The bodies
// arrive with the Direct3D back ends: until then start-up finds their libraries
// absent, GraphicsApiKind stays 0 and every operation takes the software answer.
#include "graphics/platform/GraphicsPlatform.h"

#include "Windows/VaWinAPI.h"
#include "Windows/VaWindow.h"

namespace VaVor {

int GraphicsApiKind = 0;
GRAPHPLATFORM GraphPlatform;

int PlatformCheckImageConversion(GRAPHTEX*, int, int*, int, int*) {
    return 0;
}
int PlatformUploadImageToTexture(const RECT*, int, int, int, const BASEIMAGE*, const BASEIMAGE*, int, int,
                                 int, int) {
    return 0;
}
int PlatformDeviceExists() {
    return 0;
}
int PlatformClearDrawTarget(const RECT*) {
    return 0;
}
int PlatformCreateGraphTexture(GRAPHTEX*, int) {
    return 0;
}
int PlatformReleaseGraphTexture(GRAPHTEX*) {
    return 0;
}
int PlatformPaintGraph(int, int, float, float, GRAPHREC*, GRAPHREC*, int, int) {
    return 0;
}
int PlatformPaintGraphStretched(int, int, int, int, float, float, float, float, GRAPHREC*, GRAPHREC*, int,
                                int) {
    return 0;
}
int PlatformPaintGraphRotated(int, int, float, float, double, double, GRAPHREC*, GRAPHREC*, int, int, int,
                              int) {
    return 0;
}
int PlatformPaintGraphRotatedFast(int, int, float, float, float, float, GRAPHREC*, GRAPHREC*, int, int, int,
                                  int) {
    return 0;
}
int PlatformPaintGraphQuad(const float*, GRAPHREC*, GRAPHREC*, int, int) {
    return 0;
}
int PlatformPaintTexturedPolygon(const POLYGONDRAWREC*, GRAPHREC*, GRAPHREC*) {
    return 0;
}
int PlatformPaintFilledBox(int, int, int, int, unsigned int) {
    return 0;
}
int PlatformPaintBoxOutline(int, int, int, int, unsigned int) {
    return 0;
}
int PlatformPaintLine(int, int, int, int, unsigned int) {
    return 0;
}
int PlatformPaintCircle(int, int, int, unsigned int, int, int, int) {
    return 0;
}
int PlatformPaintCircleThick(int, int, int, unsigned int, int) {
    return 0;
}
int PlatformPaintOval(int, int, int, int, unsigned int, int, int, int) {
    return 0;
}
int PlatformPaintOvalThick(int, int, int, int, unsigned int, int) {
    return 0;
}
int PlatformPaintTriangle(int, int, int, int, int, int, unsigned int, int) {
    return 0;
}
int PlatformPaintQuadrangle(const float*, unsigned int, int) {
    return 0;
}
int PlatformPaintVertexList2D(const VERTEX2D*, int, int, GRAPHREC*, int, int, int, int, int) {
    return 0;
}
int PlatformFillGraph(GRAPHREC*, int, int, int, int, int) {
    return 0;
}
int PlatformCopyGraphRect(GRAPHREC*, GRAPHREC*, int, int, int, int, int, int, int, int, int, int, int) {
    return 0;
}
int PlatformReadPixel(int, int) {
    return 0;
}
int PlatformMapDrawTarget(const RECT*, BASEIMAGE*, int, GRAPHREC*, int, int, int, int) {
    return 0;
}
int PlatformEndTargetAccess() {
    return 0;
}
int PlatformFreeTransferPools() {
    return 0;
}
int PlatformSetupBaseState() {
    return 0;
}
int PlatformFlushBatch(int) {
    return 0;
}
int PlatformSyncSubBackBuffer(int) {
    return 0;
}
int PlatformSetBlendGraph(GRAPHREC*, int, const int*) {
    return 0;
}
int PlatformSetColourOffset(int, int, int) {
    return 0;
}
int PlatformApplyBlendSettings(int) {
    return 0;
}
int PlatformSetClipArea(int, int, int, int) {
    return 0;
}
int PlatformSetSamplingMode(int) {
    return 0;
}
int PlatformSetDrawTarget(int, int, int, GRAPHREC*, GRAPHREC*, SHADOWMAPREC*, SHADOWMAPREC*) {
    return 0;
}

// Software and Direct3D 11: the front screen is shown by a 32 ms window timer.
int PlatformAfterDrawTargetChange(int target) {
    WinApiPreamble();
    if (target != DrawTargetFrontScreen) return 0;
    auto setTimer = VA_WINAPI(SetTimer);
    if (setTimer != nullptr && QueryMainWindow() != nullptr)
        setTimer(QueryMainWindow(), 0x7fff, 32, &FrontScreenTimerProc);
    return 0;
}

int PlatformCheckTargetTexture(int, GRAPHREC*) {
    return 0;
}
int PlatformTargetHasAlpha() {
    return 0;
}
int PlatformSetFogColour(unsigned int) {
    return 0;
}
int PlatformSetFogOn(int) {
    return 0;
}
int PlatformSetFogMode(int) {
    return 0;
}
int PlatformSetFogRange(float, float) {
    return 0;
}
int PlatformSetMaxAnisotropy(int) {
    return 0;
}
int PlatformSetExtraRenderTarget(int, int, int, int) {
    return 0;
}
int PlatformSetTextureAddressMode(int, int, int) {
    return 0;
}
int PlatformSetTextureTransform(int, const MAT4F*, int) {
    return 0;
}
int PlatformApplyProjection(const void*) {
    return 0;
}
int PlatformApplyViewMatrix(const MAT4F*) {
    return 0;
}
int PlatformApplyWorldMatrix(const MAT4F*) {
    return 0;
}
int PlatformSetViewMatrix(const MAT4F*) {
    return 0;
}
int PlatformSetWorldMatrix(const MAT4F*) {
    return 0;
}
int PlatformBindDrawTarget() {
    return 0;
}
int PlatformReleaseConstBuffer(CONSTBUFFERREC*) {
    return 0;
}
int PlatformReleaseGpuBuffer(GPUBUFFERREC*) {
    return 0;
}
int PlatformUpdateVertexBuffer(GPUBUFFERREC*, int, const void*, int) {
    return 0;
}
int PlatformUpdateIndexBuffer(GPUBUFFERREC*, int, const void*, int) {
    return 0;
}
int PlatformCreateShader(int, int, const void*, int, int, int) {
    return 0;
}
int PlatformReleaseShader(SHADERREC*) {
    return 0;
}
int PlatformReleaseShadowMapTextures(SHADOWMAPREC*) {
    return 0;
}
void PlatformRefreshShadowMapParams() {}
void PlatformRefreshShadowMapTextures() {}
int PlatformSetLightEnable(int, int) {
    return 0;
}
int PlatformSetLightParams(int, const void*) {
    return 0;
}
int PlatformSetLightingOn(int) {
    return 0;
}
int PlatformUpdateMovieTexture(void*, GRAPHREC*) {
    return 0;
}

} // namespace VaVor
