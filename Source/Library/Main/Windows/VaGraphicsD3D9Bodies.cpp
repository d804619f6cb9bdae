// The bodies of the Direct3D 9 back end not built yet, the scene brackets, and the
// operations of its drawing side that the device, state cache and batch call:
// the platform bodies count their calls first and answer as the dispatch table
// says a body answers without a device (-1) or with nothing to do (0).
#include "Windows/VaGraphicsD3D9.h"

#include "VaLog.h"
#include "Windows/VaGraphicsApiWrappers.h"
#include "Windows/VaWinAPI.h"
#include "graphics/platform/GraphicsBackEndBodies.h"

namespace VaVor {

namespace {

// The device is looked up on each call, so the same function can answer -1 before the device is
// created and 0 afterwards. The 0 says only that a device exists, not that the arguments were
// valid.
int NoDeviceAnswer() {
    return D3D9Dev_IsCreated() ? 0 : -1;
}

} // namespace

// Answers 0 with or without a device, unlike the functions that return NoDeviceAnswer.
int Graphics_D3D9_ClearDrawTarget(const RECT*) {
    NoteBackEndBody(BackEndBody::Graphics_D3D9_ClearDrawTarget);
    return 0;
}

int Graphics_D3D9_FillGraph(GRAPHREC*, int, int, int, int, int) {
    // The call is noted before the device is checked, so calls made without a device are counted
    // too.
    NoteBackEndBody(BackEndBody::Graphics_D3D9_FillGraph);
    return NoDeviceAnswer();
}

int Graphics_D3D9_CopyGraphRect(GRAPHREC*, GRAPHREC*, int, int, int, int, int, int, int, int, int, int, int) {
    NoteBackEndBody(BackEndBody::Graphics_D3D9_CopyGraphRect);
    return NoDeviceAnswer();
}

int Graphics_D3D9_ReadPixel(int, int) {
    NoteBackEndBody(BackEndBody::Graphics_D3D9_ReadPixel);
    // This answer does not depend on the device, so -1 here cannot be read as a sign that none
    // exists.
    return -1;
}

// The parameters are unnamed and so cannot be read: neither the record nor the data pointer is
// followed, and null makes no difference.
int Graphics_D3D9_UpdateIndexBuffer(GPUBUFFERREC*, int, const void*, int) {
    NoteBackEndBody(BackEndBody::Graphics_D3D9_UpdateIndexBuffer);
    return 0;
}

int Graphics_D3D9_UpdateVertexBuffer(GPUBUFFERREC*, int, const void*, int) {
    NoteBackEndBody(BackEndBody::Graphics_D3D9_UpdateVertexBuffer);
    return 0;
}

// The record is left unchanged, so a second call with the same record gives the same answer.
int Graphics_D3D9_ReleaseGpuBuffer(GPUBUFFERREC*) {
    NoteBackEndBody(BackEndBody::Graphics_D3D9_ReleaseGpuBuffer);
    return 0;
}

int Graphics_D3D9_SetLightEnable(int, int) {
    NoteBackEndBody(BackEndBody::Graphics_D3D9_SetLightEnable);
    return NoDeviceAnswer();
}

int Graphics_D3D9_SetLightParams(int, const void*) {
    NoteBackEndBody(BackEndBody::Graphics_D3D9_SetLightParams);
    return NoDeviceAnswer();
}

int Graphics_D3D9_MapDrawTarget(const RECT*, BASEIMAGE*, int, GRAPHREC*, int, int, int, int) {
    NoteBackEndBody(BackEndBody::Graphics_D3D9_MapDrawTarget);
    // The BASEIMAGE is not written on this path, so a caller must test the result before reading
    // the image.
    return -1;
}

int Graphics_D3D9_UpdateTargetAlphaFlag() {
    NoteBackEndBody(BackEndBody::Graphics_D3D9_UpdateTargetAlphaFlag);
    return 0;
}

int Graphics_D3D9_ReleaseGraphTexture(GRAPHTEX*) {
    NoteBackEndBody(BackEndBody::Graphics_D3D9_ReleaseGraphTexture);
    return 0;
}

int Graphics_D3D9_SyncSubBackBuffer(int) {
    NoteBackEndBody(BackEndBody::Graphics_D3D9_SyncSubBackBuffer);
    return 0;
}

int Graphics_D3D9_SetBlendGraph(GRAPHREC*, int, const int*) {
    NoteBackEndBody(BackEndBody::Graphics_D3D9_SetBlendGraph);
    return NoDeviceAnswer();
}

int Graphics_D3D9_SetColourOffset(int, int, int) {
    NoteBackEndBody(BackEndBody::Graphics_D3D9_SetColourOffset);
    return 0;
}

// BatchSuppressed, which DrawBatch tests before drawing, is not altered here.
int Graphics_D3D9_ApplyBlendSettings(int) {
    NoteBackEndBody(BackEndBody::Graphics_D3D9_ApplyBlendSettings);
    return 0;
}

// Vertices may still be waiting in the batch when a setter such as this is called. Device state
// set here would apply to them too, unless Graphics_D3D9_FlushVertexBatch had run first.
int Graphics_D3D9_SetClipArea(int, int, int, int) {
    NoteBackEndBody(BackEndBody::Graphics_D3D9_SetClipArea);
    return NoDeviceAnswer();
}

int Graphics_D3D9_SetSamplingMode(int) {
    NoteBackEndBody(BackEndBody::Graphics_D3D9_SetSamplingMode);
    return 0;
}

// The target and shadow-map records are not followed or kept, so this call places no demand on how
// long they live.
int Graphics_D3D9_SetDrawTarget(int, int, int, GRAPHREC*, GRAPHREC*, SHADOWMAPREC*, SHADOWMAPREC*) {
    NoteBackEndBody(BackEndBody::Graphics_D3D9_SetDrawTarget);
    return NoDeviceAnswer();
}

int Graphics_D3D9_AfterDrawTargetChange(int) {
    NoteBackEndBody(BackEndBody::Graphics_D3D9_AfterDrawTargetChange);
    return 0;
}

int Graphics_D3D9_CheckTargetTexture(int, GRAPHREC*) {
    NoteBackEndBody(BackEndBody::Graphics_D3D9_CheckTargetTexture);
    return 0;
}

int Graphics_D3D9_SetFogColour(unsigned int) {
    NoteBackEndBody(BackEndBody::Graphics_D3D9_SetFogColour);
    return 0;
}

int Graphics_D3D9_SetFogOn(int) {
    NoteBackEndBody(BackEndBody::Graphics_D3D9_SetFogOn);
    return 0;
}

int Graphics_D3D9_SetFogMode(int) {
    NoteBackEndBody(BackEndBody::Graphics_D3D9_SetFogMode);
    return 0;
}

int Graphics_D3D9_SetFogRange(float, float) {
    NoteBackEndBody(BackEndBody::Graphics_D3D9_SetFogRange);
    return 0;
}

int Graphics_D3D9_SetMaxAnisotropy(int) {
    NoteBackEndBody(BackEndBody::Graphics_D3D9_SetMaxAnisotropy);
    return 0;
}

int Graphics_D3D9_SetExtraRenderTarget(int, int, int, int) {
    NoteBackEndBody(BackEndBody::Graphics_D3D9_SetExtraRenderTarget);
    return NoDeviceAnswer();
}

int Graphics_D3D9_SetTextureAddressMode(int, int, int) {
    NoteBackEndBody(BackEndBody::Graphics_D3D9_SetTextureAddressMode);
    return 0;
}

int Graphics_D3D9_SetTextureTransform(int, const MAT4F*, int) {
    NoteBackEndBody(BackEndBody::Graphics_D3D9_SetTextureTransform);
    return 0;
}

int Graphics_D3D9_ApplyProjection(const void*) {
    NoteBackEndBody(BackEndBody::Graphics_D3D9_ApplyProjection);
    return 0;
}

int Graphics_D3D9_SetViewMatrix(const MAT4F*) {
    NoteBackEndBody(BackEndBody::Graphics_D3D9_SetViewMatrix);
    return 0;
}

int Graphics_D3D9_BindDepthForDrawTarget() {
    NoteBackEndBody(BackEndBody::Graphics_D3D9_BindDepthForDrawTarget);
    return 0;
}

int Graphics_D3D9_AfterShadowMapDraw() {
    NoteBackEndBody(BackEndBody::Graphics_D3D9_AfterShadowMapDraw);
    return 0;
}

// With no return value, the noted call is the only trace this leaves; the matrix refresh below
// behaves alike.
void Graphics_D3D9_RefreshShadowMapParams() {
    NoteBackEndBody(BackEndBody::Graphics_D3D9_RefreshShadowMapParams);
}

void Graphics_D3D9_RefreshShadowMapMatrices() {
    NoteBackEndBody(BackEndBody::Graphics_D3D9_RefreshShadowMapMatrices);
}

int Graphics_D3D9_ReleaseShadowMapTexture(SHADOWMAPREC*) {
    NoteBackEndBody(BackEndBody::Graphics_D3D9_ReleaseShadowMapTexture);
    return 0;
}

int Graphics_D3D9_RefreshShaderConstUse() {
    NoteBackEndBody(BackEndBody::Graphics_D3D9_RefreshShaderConstUse);
    return 0;
}

int Graphics_D3D9_EndTargetAccess() {
    NoteBackEndBody(BackEndBody::Graphics_D3D9_EndTargetAccess);
    return 0;
}

int Graphics_D3D9_UpdateMovieTexture(void*, GRAPHREC*) {
    NoteBackEndBody(BackEndBody::Graphics_D3D9_UpdateMovieTexture);
    return NoDeviceAnswer();
}

// The result depends on the device alone; the state cache is neither read nor written here.
int Graphics_D3D9_ReapplyStateAfterPresent() {
    NoteBackEndBody(BackEndBody::Graphics_D3D9_ReapplyStateAfterPresent);
    return NoDeviceAnswer();
}

// The shadow-map objects come with the platform operations.
int Graphics_D3D9_CreateShadowMapTexture(SHADOWMAPREC*, int) {
    // The call is not noted, unlike that of the matching release function, so it does not show in
    // the body counts.
    return 0;
}

// ---- The scene and the drawing side, as far as the device, state cache and batch call them ----

void Graphics_D3D9_EnsureBeginScene() {
    // Repeated calls are cheap and do not nest: Direct3D 9 allows one open scene at a time, and
    // SceneOpen makes every call after the first return here until the scene is ended.
    if (!D3D9Dev_IsCreated() || D3D9StateCache.SceneOpen) return;
    D3D9Dev_BeginScene();
    D3D9StateCache.SceneOpen = 1;
    // The flags are cleared only when a scene is newly opened, so a call made during a scene keeps
    // the value of the last draw.
    D3D9StateCache.LastDrawFlags = 0;
}

// Waiting batch vertices are not drawn here. Those meant for this scene must be flushed first,
// because a later flush would open a new scene for them.
void Graphics_D3D9_EndSceneIfOpen() {
    // No separate device test is made; EnsureBeginScene sets SceneOpen only after finding a
    // device.
    if (!D3D9StateCache.SceneOpen) return;
    D3D9Dev_EndScene();
    D3D9StateCache.SceneOpen = 0;
}

// The grid of strips comes with the platform operations.
int Graphics_D3D9_DrawGridStrips(const VERTEX2D*, int, int) {
    return 0;
}

// Pre-transformed and untransformed batch vertices go to the fixed-function pipeline by FVF code.
int Graphics_D3D9_SelectVertexProcessing(int formatId) {
    // The range matches the twelve entries of D3D9VertexFormatFvf, so a bad id is refused before
    // the table is read. DrawBatch passes only 1, 2, 3, 5 or 6 and ignores the result.
    if (formatId < 0 || formatId > 11) return -1;
    // For batch type 1 the id is 2 and the code 0x144: transformed position, diffuse colour and
    // one coordinate set. Ids 10 and 11 have 0 in the table, so 0 is what they pass on.
    return Graphics_D3D9_StateCache_SetFVF(D3D9VertexFormatFvf[formatId]);
}

} // namespace VaVor
