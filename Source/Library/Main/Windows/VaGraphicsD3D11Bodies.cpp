// The bodies of the Direct3D 11 back end that the platform dispatch layer
// reaches, and the start-up steps and objects of the rest of the back end (the
// swap chain, the vertex batch, the shaders and their packs, the constant
// buffers, the input layouts, the rectangle copy, the depth buffer, the state
// cache). Each body counts its calls first; until its drawing, texture or state
// work is written it answers as the dispatch table says a body answers without
// a device (-1) or with nothing to do (0), and the start-up steps make nothing.
#include "Windows/VaGraphicsD3D11State.h"

#include "graphics/platform/GraphicsBackEndBodies.h"

namespace VaVor {

namespace {

// -1 without a device, 0 with one.
int NoDeviceAnswer() {
    return D3D11Dev_IsCreated() ? 0 : -1;
}

} // namespace

// ---- Start-up steps and objects ----

// ---- Bodies of the platform operations ----

int Graphics_D3D11_FillGraph(GRAPHREC*, int, int, int, int, int) {
    NoteBackEndBody(BackEndBody::Graphics_D3D11_FillGraph);
    return NoDeviceAnswer();
}

int Graphics_D3D11_CopyGraphRect(GRAPHREC*, GRAPHREC*, int, int, int, int, int, int, int, int, int, int,
                                 int) {
    NoteBackEndBody(BackEndBody::Graphics_D3D11_CopyGraphRect);
    return NoDeviceAnswer();
}

int Graphics_D3D11_BufferHandle_SetData(GPUBUFFERREC*, int, const void*, int) {
    NoteBackEndBody(BackEndBody::Graphics_D3D11_BufferHandle_SetData);
    return 0;
}

int Graphics_D3D11_BufferHandle_Release(GPUBUFFERREC*) {
    NoteBackEndBody(BackEndBody::Graphics_D3D11_BufferHandle_Release);
    return 0;
}

int Graphics_D3D11_MapDrawTarget(const RECT*, BASEIMAGE*, int, GRAPHREC*, int, int, int, int) {
    NoteBackEndBody(BackEndBody::Graphics_D3D11_MapDrawTarget);
    return -1;
}

int Graphics_D3D11_UpdateTargetAlphaFlag() {
    NoteBackEndBody(BackEndBody::Graphics_D3D11_UpdateTargetAlphaFlag);
    return 0;
}

int Graphics_D3D11_SetColourOffset(int, int, int) {
    NoteBackEndBody(BackEndBody::Graphics_D3D11_SetColourOffset);
    return NoDeviceAnswer();
}

int Graphics_D3D11_ApplyBlendSettings(int) {
    NoteBackEndBody(BackEndBody::Graphics_D3D11_ApplyBlendSettings);
    return 0;
}

int Graphics_D3D11_SetClipArea(int, int, int, int) {
    NoteBackEndBody(BackEndBody::Graphics_D3D11_SetClipArea);
    return NoDeviceAnswer();
}

int Graphics_D3D11_SetDrawTarget(int, int, int, GRAPHREC*, GRAPHREC*, SHADOWMAPREC*, SHADOWMAPREC*) {
    NoteBackEndBody(BackEndBody::Graphics_D3D11_SetDrawTarget);
    return NoDeviceAnswer();
}

int Graphics_D3D11_AfterDrawTargetChange(int) {
    NoteBackEndBody(BackEndBody::Graphics_D3D11_AfterDrawTargetChange);
    return 0;
}

int Graphics_D3D11_SetFogOn(int) {
    NoteBackEndBody(BackEndBody::Graphics_D3D11_SetFogOn);
    return 0;
}

int Graphics_D3D11_SetFogMode(int) {
    NoteBackEndBody(BackEndBody::Graphics_D3D11_SetFogMode);
    return 0;
}

int Graphics_D3D11_SetExtraRenderTarget(int, int, int, int) {
    NoteBackEndBody(BackEndBody::Graphics_D3D11_SetExtraRenderTarget);
    return NoDeviceAnswer();
}

int Graphics_D3D11_SetTextureAddressMode(int, int, int) {
    NoteBackEndBody(BackEndBody::Graphics_D3D11_SetTextureAddressMode);
    return 0;
}

int Graphics_D3D11_ApplyProjection(const void*) {
    NoteBackEndBody(BackEndBody::Graphics_D3D11_ApplyProjection);
    return 0;
}

int Graphics_D3D11_BindDepthForTarget() {
    NoteBackEndBody(BackEndBody::Graphics_D3D11_BindDepthForTarget);
    return 0;
}

int Graphics_D3D11_ReleaseConstBufferHandle(CONSTBUFFERREC*) {
    NoteBackEndBody(BackEndBody::Graphics_D3D11_ReleaseConstBufferHandle);
    return 0;
}

int Graphics_D3D11_RefreshShaderConstUse() {
    NoteBackEndBody(BackEndBody::Graphics_D3D11_RefreshShaderConstUse);
    return 0;
}

int Graphics_D3D11_EndTargetAccess() {
    NoteBackEndBody(BackEndBody::Graphics_D3D11_EndTargetAccess);
    return 0;
}

} // namespace VaVor
