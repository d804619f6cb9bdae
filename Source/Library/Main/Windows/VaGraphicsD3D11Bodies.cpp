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

int Graphics_D3D11_AddOutputWindow(Win32::HWND, int) {
    return 0;
}
int Graphics_D3D11_RemoveOutputWindow(int) {
    return 0;
}
Win32::IDXGISwapChain* Graphics_D3D11_MainSwapChain() {
    return nullptr;
}
void Graphics_D3D11_ScreenTarget(Win32::ID3D11Texture2D** texture, Win32::ID3D11RenderTargetView** view) {
    *texture = nullptr;
    *view = nullptr;
}
void Graphics_D3D11_ScreenSource(Win32::ID3D11Texture2D** texture, Win32::ID3D11ShaderResourceView** view) {
    *texture = nullptr;
    *view = nullptr;
}
int Graphics_D3D11_CreateRgbVolumeTexture() {
    return 0;
}
int Graphics_D3D11_ReleaseRgbVolumeTexture() {
    return 0;
}
int Graphics_D3D11_CreateSubBackBuffer() {
    return 0;
}
int Graphics_D3D11_ReleaseSubBackBuffer() {
    return 0;
}
int Graphics_D3D11_ResizeSwapChain(int, int, int) {
    return 0;
}
int Graphics_D3D11_RecreateSwapChain(int) {
    return 0;
}

// ---- Bodies of the platform operations ----

int Graphics_D3D11_CheckImageConversion(GRAPHTEX*, int, int*, int, int*) {
    NoteBackEndBody(BackEndBody::Graphics_D3D11_CheckImageConversion);
    return 0;
}

int Graphics_D3D11_UploadImageToTexture(const RECT*, int, int, int, const BASEIMAGE*, const BASEIMAGE*, int,
                                        int, int, int) {
    NoteBackEndBody(BackEndBody::Graphics_D3D11_UploadImageToTexture);
    return NoDeviceAnswer();
}

int Graphics_D3D11_CreateGraphTexture(GRAPHTEX*, int) {
    NoteBackEndBody(BackEndBody::Graphics_D3D11_CreateGraphTexture);
    return NoDeviceAnswer();
}

int G_D3D11_DrawCircle(int, int, int, unsigned int, int, int, int) {
    NoteBackEndBody(BackEndBody::G_D3D11_DrawCircle);
    return NoDeviceAnswer();
}

int G_D3D11_PaintCircleThick(int, int, int, unsigned int, int) {
    NoteBackEndBody(BackEndBody::G_D3D11_PaintCircleThick);
    return NoDeviceAnswer();
}

int G_D3D11_PaintGraphStretched(int, int, int, int, float, float, float, float, GRAPHREC*, GRAPHREC*, int,
                                int) {
    NoteBackEndBody(BackEndBody::G_D3D11_PaintGraphStretched);
    return NoDeviceAnswer();
}

int G_D3D11_PaintFilledBox(int, int, int, int, unsigned int) {
    NoteBackEndBody(BackEndBody::G_D3D11_PaintFilledBox);
    return NoDeviceAnswer();
}

int G_D3D11_PaintGraph(int, int, float, float, GRAPHREC*, GRAPHREC*, int, int) {
    NoteBackEndBody(BackEndBody::G_D3D11_PaintGraph);
    return NoDeviceAnswer();
}

int G_D3D11_PaintBoxOutline(int, int, int, int, unsigned int) {
    NoteBackEndBody(BackEndBody::G_D3D11_PaintBoxOutline);
    return NoDeviceAnswer();
}

int G_D3D11_PaintLine(int, int, int, int, unsigned int) {
    NoteBackEndBody(BackEndBody::G_D3D11_PaintLine);
    return NoDeviceAnswer();
}

int G_D3D11_PaintGraphQuad(const float*, GRAPHREC*, GRAPHREC*, int, int) {
    NoteBackEndBody(BackEndBody::G_D3D11_PaintGraphQuad);
    return NoDeviceAnswer();
}

int G_D3D11_PaintOval(int, int, int, int, unsigned int, int, int, int) {
    NoteBackEndBody(BackEndBody::G_D3D11_PaintOval);
    return NoDeviceAnswer();
}

int G_D3D11_PaintOvalThick(int, int, int, int, unsigned int, int) {
    NoteBackEndBody(BackEndBody::G_D3D11_PaintOvalThick);
    return NoDeviceAnswer();
}

int G_D3D11_PaintVertexList2D(const VERTEX2D*, int, int, GRAPHREC*, int, int, int, int, int) {
    NoteBackEndBody(BackEndBody::G_D3D11_PaintVertexList2D);
    return NoDeviceAnswer();
}

int G_D3D11_PaintQuadrangle(const float*, unsigned int, int) {
    NoteBackEndBody(BackEndBody::G_D3D11_PaintQuadrangle);
    return NoDeviceAnswer();
}

int G_D3D11_PaintGraphRotatedFast(int, int, float, float, float, float, GRAPHREC*, GRAPHREC*, int, int, int,
                                  int) {
    NoteBackEndBody(BackEndBody::G_D3D11_PaintGraphRotatedFast);
    return NoDeviceAnswer();
}

int G_D3D11_PaintGraphRotated(int, int, float, float, double, double, GRAPHREC*, GRAPHREC*, int, int, int,
                              int) {
    NoteBackEndBody(BackEndBody::G_D3D11_PaintGraphRotated);
    return NoDeviceAnswer();
}

int G_D3D11_PaintTexturedPolygon(const POLYGONDRAWREC*, GRAPHREC*, GRAPHREC*) {
    NoteBackEndBody(BackEndBody::G_D3D11_PaintTexturedPolygon);
    return NoDeviceAnswer();
}

int G_D3D11_PaintTriangle(int, int, int, int, int, int, unsigned int, int) {
    NoteBackEndBody(BackEndBody::G_D3D11_PaintTriangle);
    return NoDeviceAnswer();
}

int Graphics_D3D11_SyncSubBackBuffer(int) {
    NoteBackEndBody(BackEndBody::Graphics_D3D11_SyncSubBackBuffer);
    return 0;
}

int Graphics_D3D11_PresentScreen() {
    NoteBackEndBody(BackEndBody::Graphics_D3D11_PresentScreen);
    return NoDeviceAnswer();
}

int Graphics_D3D11_ReapplyAfterPresent() {
    NoteBackEndBody(BackEndBody::Graphics_D3D11_ReapplyAfterPresent);
    return NoDeviceAnswer();
}
} // namespace VaVor
