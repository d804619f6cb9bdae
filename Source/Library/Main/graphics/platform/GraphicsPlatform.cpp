// The platform dispatch layer. Each operation reads GraphicsApiKind and hands
// its arguments unchanged to the Direct3D 9 (1) or Direct3D 11 (2) body of the
// same operation and answers its result; with no back end it does nothing and
// answers 0. The one exception to "unchanged": the Direct3D 11 batch flush gets
// -1 as its next vertex kind in front of the caller's flag.
#include "graphics/platform/GraphicsPlatform.h"

#include "Windows/VaGraphicsD3D11.h"
#include "Windows/VaGraphicsD3D9.h"
#include "Windows/VaWinAPI.h"
#include "Windows/VaWindow.h"
#include "graphics/platform/GraphicsBackEndBodies.h"

namespace VaVor {

// Selects the back end for the operations below, which read it afresh on each call, so a change
// takes effect with the next operation. It starts at 0, no back end. Textures, buffers and shaders
// are created and released through separate calls that each choose by the present value, so it
// must not change while such resources are alive: a texture made under 1 would otherwise be handed
// to the Direct3D 11 release body.
int GraphicsApiKind = 0;
GRAPHPLATFORM GraphPlatform;

// Needs no initialiser: an array with static storage starts at zero before any code runs, so
// bodies called early in start-up are counted correctly.
std::uint32_t BackEndBodyCalls[static_cast<int>(BackEndBody::Count)];

// Takes an int rather than a BackEndBody so that a test can loop over 0 to Count - 1 and print the
// names of the counters that moved, without casting.
const char* BackEndBodyName(int body) {
    // Built from the same list as the enum, so Names[i] is the spelling of the enumerator with
    // value i, without a second list to keep in step. The table is static and holds string
    // literals, so the returned pointer stays valid for the whole run and must not be freed.
    static const char* const Names[] = {
#define VA_BACKEND_BODY_NAME(name) #name,
        VA_BACKEND_BODIES(VA_BACKEND_BODY_NAME)
#undef VA_BACKEND_BODY_NAME
    };
    // Both bounds are tested before the table is read. With 134 bodies, 0 gives
    // "Graphics_D3D11_CheckImageConversion", while -1 and 134 take the other branch. The result is
    // not null for any input, so it can be compared or printed directly.
    return body >= 0 && body < static_cast<int>(BackEndBody::Count) ? Names[body] : "";
}

int PlatformCheckImageConversion(GRAPHTEX* image, int kind, int* convert, int alphaKind, int* convertAlpha) {
    // The macro takes two complete expressions, Direct3D 9 first and Direct3D 11 second, and
    // supplies the return itself, which is why these functions have no return statement. Swapping
    // the two would still compile here, since both bodies take the same arguments. The convert
    // pointers pass straight through, so whatever the body stores there reaches the caller's
    // variables directly.
    VA_DISPATCH(Graphics_D3D9_CheckImageConversion(image, kind, convert, alphaKind, convertAlpha),
                Graphics_D3D11_CheckImageConversion(image, kind, convert, alphaKind, convertAlpha))
}

int PlatformUploadImageToTexture(const RECT* rect, int x, int y, int graph, const BASEIMAGE* image,
                                 const BASEIMAGE* alphaImage, int blendPattern, int useTransparent,
                                 int wholeImage, int loaderThread) {
    VA_DISPATCH(Graphics_D3D9_UploadImageToTexture(rect, x, y, graph, image, alphaImage, blendPattern,
                                                   useTransparent, wholeImage, loaderThread),
                Graphics_D3D11_UploadImageToTexture(rect, x, y, graph, image, alphaImage, blendPattern,
                                                    useTransparent, wholeImage, loaderThread))
}

int PlatformDeviceExists() {
    // The two queries are not in the body list, so they have no counter of their own. The 0 given
    // without a back end reads the same as a device that does not exist yet.
    VA_DISPATCH(D3D9Dev_IsCreated(), D3D11Dev_IsCreated())
}

int PlatformClearDrawTarget(const RECT* rect) {
    VA_DISPATCH(Graphics_D3D9_ClearDrawTarget(rect), Graphics_D3D11_ClearDrawTarget(rect))
}

int PlatformCreateGraphTexture(GRAPHTEX* image, int loaderThread) {
    VA_DISPATCH(Graphics_D3D9_CreateGraphTexture(image, loaderThread),
                Graphics_D3D11_CreateGraphTexture(image, loaderThread))
}

int PlatformReleaseGraphTexture(GRAPHTEX* image) {
    // Must run under the same GraphicsApiKind as the PlatformCreateGraphTexture call that filled
    // the record, since nothing here checks which back end the texture belongs to.
    VA_DISPATCH(Graphics_D3D9_ReleaseGraphTexture(image), Graphics_D3D11_ReleaseGraphTexture(image))
}

int PlatformPaintGraph(int x, int y, float xf, float yf, GRAPHREC* graph, GRAPHREC* blend, int trans,
                       int intCoords) {
    // The position travels twice, as integers and as floats, together with intCoords. This layer
    // neither compares nor converts the two forms; the body receives both, as it does in the
    // stretched and rotated versions.
    VA_DISPATCH(G_D3D_PaintGraph(x, y, xf, yf, graph, blend, trans, intCoords),
                G_D3D11_PaintGraph(x, y, xf, yf, graph, blend, trans, intCoords))
}

int PlatformPaintGraphStretched(int x1, int y1, int x2, int y2, float x1f, float y1f, float x2f, float y2f,
                                GRAPHREC* graph, GRAPHREC* blend, int trans, int intCoords) {
    VA_DISPATCH(
        G_D3D_PaintGraphStretched(x1, y1, x2, y2, x1f, y1f, x2f, y2f, graph, blend, trans, intCoords),
        G_D3D11_PaintGraphStretched(x1, y1, x2, y2, x1f, y1f, x2f, y2f, graph, blend, trans, intCoords))
}

int PlatformPaintGraphRotated(int x, int y, float xf, float yf, double scale, double angle, GRAPHREC* graph,
                              GRAPHREC* blend, int trans, int turnX, int turnY, int intCoords) {
    VA_DISPATCH(
        G_D3D_PaintGraphRotated(x, y, xf, yf, scale, angle, graph, blend, trans, turnX, turnY, intCoords),
        G_D3D11_PaintGraphRotated(x, y, xf, yf, scale, angle, graph, blend, trans, turnX, turnY, intCoords))
}

// Takes scale and angle as float, where PlatformPaintGraphRotated takes double. A double argument
// is therefore narrowed on entry, before either back end sees it: 0.1 arrives as about
// 0.1000000015.
int PlatformPaintGraphRotatedFast(int x, int y, float xf, float yf, float scale, float angle, GRAPHREC* graph,
                                  GRAPHREC* blend, int trans, int turnX, int turnY, int flag) {
    VA_DISPATCH(
        G_D3D_PaintGraphRotatedFast(x, y, xf, yf, scale, angle, graph, blend, trans, turnX, turnY, flag),
        G_D3D11_PaintGraphRotatedFast(x, y, xf, yf, scale, angle, graph, blend, trans, turnX, turnY, flag))
}

// The corners arrive as a bare pointer without a length, so the caller must supply as many floats
// as the body reads; nothing here can check it. The same holds for PlatformPaintQuadrangle.
int PlatformPaintGraphQuad(const float* corners, GRAPHREC* graph, GRAPHREC* blend, int trans, int flag) {
    VA_DISPATCH(G_D3D_PaintGraphQuad(corners, graph, blend, trans, flag),
                G_D3D11_PaintGraphQuad(corners, graph, blend, trans, flag))
}

int PlatformPaintTexturedPolygon(const POLYGONDRAWREC* record, GRAPHREC* graph, GRAPHREC* blend) {
    VA_DISPATCH(G_D3D_PaintTexturedPolygon(record, graph, blend),
                G_D3D11_PaintTexturedPolygon(record, graph, blend))
}

int PlatformPaintFilledBox(int x1, int y1, int x2, int y2, unsigned int colour) {
    VA_DISPATCH(G_D3D_PaintFilledBox(x1, y1, x2, y2, colour), G_D3D11_PaintFilledBox(x1, y1, x2, y2, colour))
}

int PlatformPaintBoxOutline(int x1, int y1, int x2, int y2, unsigned int colour) {
    VA_DISPATCH(G_D3D_PaintBoxOutline(x1, y1, x2, y2, colour),
                G_D3D11_PaintBoxOutline(x1, y1, x2, y2, colour))
}

int PlatformPaintLine(int x1, int y1, int x2, int y2, unsigned int colour) {
    VA_DISPATCH(G_D3D_PaintLine(x1, y1, x2, y2, colour), G_D3D11_PaintLine(x1, y1, x2, y2, colour))
}

int PlatformPaintCircle(int x, int y, int radius, unsigned int colour, int fill, int rightShort,
                        int bottomShort) {
    // Both bodies are spelled DrawCircle, unlike the Paint names of the other shapes, so look for
    // that spelling when reading the counters.
    VA_DISPATCH(G_D3D_DrawCircle(x, y, radius, colour, fill, rightShort, bottomShort),
                G_D3D11_DrawCircle(x, y, radius, colour, fill, rightShort, bottomShort))
}

int PlatformPaintCircleThick(int x, int y, int radius, unsigned int colour, int thickness) {
    VA_DISPATCH(G_D3D_PaintCircleThick(x, y, radius, colour, thickness),
                G_D3D11_PaintCircleThick(x, y, radius, colour, thickness))
}

int PlatformPaintOval(int x, int y, int rx, int ry, unsigned int colour, int fill, int rightShort,
                      int bottomShort) {
    VA_DISPATCH(G_D3D_PaintOval(x, y, rx, ry, colour, fill, rightShort, bottomShort),
                G_D3D11_PaintOval(x, y, rx, ry, colour, fill, rightShort, bottomShort))
}

int PlatformPaintOvalThick(int x, int y, int rx, int ry, unsigned int colour, int thickness) {
    VA_DISPATCH(G_D3D_PaintOvalThick(x, y, rx, ry, colour, thickness),
                G_D3D11_PaintOvalThick(x, y, rx, ry, colour, thickness))
}

int PlatformPaintTriangle(int x1, int y1, int x2, int y2, int x3, int y3, unsigned int colour, int fill) {
    VA_DISPATCH(G_D3D_PaintTriangle(x1, y1, x2, y2, x3, y3, colour, fill),
                G_D3D11_PaintTriangle(x1, y1, x2, y2, x3, y3, colour, fill))
}

int PlatformPaintQuadrangle(const float* corners, unsigned int colour, int fill) {
    VA_DISPATCH(G_D3D_PaintQuadrangle(corners, colour, fill), G_D3D11_PaintQuadrangle(corners, colour, fill))
}

int PlatformPaintVertexList2D(const VERTEX2D* vertices, int count, int primitiveType, GRAPHREC* graph,
                              int trans, int a, int b, int c, int d) {
    // The last four values are all ints, so a changed order would compile without a warning; keep
    // it identical in the declaration and in both calls.
    VA_DISPATCH(G_D3D_PaintVertexList2D(vertices, count, primitiveType, graph, trans, a, b, c, d),
                G_D3D11_PaintVertexList2D(vertices, count, primitiveType, graph, trans, a, b, c, d))
}

int PlatformFillGraph(GRAPHREC* graph, int red, int green, int blue, int alpha, int loaderThread) {
    VA_DISPATCH(Graphics_D3D9_FillGraph(graph, red, green, blue, alpha, loaderThread),
                Graphics_D3D11_FillGraph(graph, red, green, blue, alpha, loaderThread))
}

int PlatformCopyGraphRect(GRAPHREC* dest, GRAPHREC* source, int sourceHandle, int face, int mip,
                          int sourceWidth, int sourceHeight, int left, int top, int right, int bottom, int x,
                          int y) {
    // Eleven of the thirteen arguments are ints in a row, and the two records in front share one
    // type, so the compiler cannot notice a swap. The order is destination before source, then the
    // source's details, the rectangle to copy and last the destination position.
    VA_DISPATCH(Graphics_D3D9_CopyGraphRect(dest, source, sourceHandle, face, mip, sourceWidth, sourceHeight,
                                            left, top, right, bottom, x, y),
                Graphics_D3D11_CopyGraphRect(dest, source, sourceHandle, face, mip, sourceWidth, sourceHeight,
                                             left, top, right, bottom, x, y))
}

int PlatformReadPixel(int x, int y) {
    // Without a back end the answer is 0, which then says nothing about the pixel;
    // PlatformDeviceExists tells a caller whether there is a device to read from.
    VA_DISPATCH(Graphics_D3D9_ReadPixel(x, y), Graphics_D3D11_ReadPixel(x, y))
}

int PlatformMapDrawTarget(const RECT* rect, BASEIMAGE* image, int target, GRAPHREC* graph, int surface,
                          int mip, int flag1, int flag2) {
    VA_DISPATCH(Graphics_D3D9_MapDrawTarget(rect, image, target, graph, surface, mip, flag1, flag2),
                Graphics_D3D11_MapDrawTarget(rect, image, target, graph, surface, mip, flag1, flag2))
}

int PlatformEndTargetAccess() {
    // Takes no argument that names an image or target, so whatever access it ends is remembered by
    // the back end and not by this layer.
    VA_DISPATCH(Graphics_D3D9_EndTargetAccess(), Graphics_D3D11_EndTargetAccess())
}

int PlatformFreeTransferPools() {
    // A plain 0 stands in the Direct3D 11 place, so callers can make this call without asking
    // which back end is active. PlatformCheckTargetTexture, PlatformSetMaxAnisotropy,
    // PlatformAfterShadowMapDraw and PlatformUpdateMovieTexture work the same way: under Direct3D
    // 11 they ignore their arguments and answer 0.
    VA_DISPATCH(Graphics_D3D9_FreeTransferPools(), 0)
}

int PlatformSetupBaseState() {
    VA_DISPATCH(Graphics_D3D9_SetupBaseState(), Graphics_D3D11_StateCache_SetupBase())
}

int PlatformFlushBatch(int flag) {
    // The two bodies have different parameter lists. PlatformFlushBatch(1) becomes (1) for
    // Direct3D 9 and (-1, 1) for Direct3D 11, so the caller's flag must stay the second argument
    // there.
    VA_DISPATCH(Graphics_D3D9_FlushVertexBatch(flag), Graphics_D3D11_FlushVertexBatch(-1, flag))
}

int PlatformSyncSubBackBuffer(int unused) {
    // The parameter is handed on to both bodies in spite of its name, as it is in
    // PlatformApplyBlendSettings and PlatformApplyProjection.
    VA_DISPATCH(Graphics_D3D9_SyncSubBackBuffer(unused), Graphics_D3D11_SyncSubBackBuffer(unused))
}

int PlatformSetBlendGraph(GRAPHREC* graph, int kind, const int* params) {
    VA_DISPATCH(Graphics_D3D9_SetBlendGraph(graph, kind, params),
                Graphics_D3D11_SetBlendGraph(graph, kind, params))
}

int PlatformSetColourOffset(int red, int green, int blue) {
    VA_DISPATCH(Graphics_D3D9_SetColourOffset(red, green, blue),
                Graphics_D3D11_SetColourOffset(red, green, blue))
}

int PlatformApplyBlendSettings(int unused) {
    VA_DISPATCH(Graphics_D3D9_ApplyBlendSettings(unused), Graphics_D3D11_ApplyBlendSettings(unused))
}

int PlatformSetClipArea(int left, int top, int right, int bottom) {
    VA_DISPATCH(Graphics_D3D9_SetClipArea(left, top, right, bottom),
                Graphics_D3D11_SetClipArea(left, top, right, bottom))
}

int PlatformSetSamplingMode(int mode) {
    VA_DISPATCH(Graphics_D3D9_SetSamplingMode(mode), Graphics_D3D11_StateCache_SetSamplingMode(mode))
}

int PlatformSetDrawTarget(int target, int previousSurface, int previousMip, GRAPHREC* graph,
                          GRAPHREC* previousGraph, SHADOWMAPREC* shadowMap, SHADOWMAPREC* previousShadowMap) {
    // The new and previous graph share one type, and so do the two shadow maps, so a swapped pair
    // would compile unnoticed. In each pair the new one comes first.
    VA_DISPATCH(Graphics_D3D9_SetDrawTarget(target, previousSurface, previousMip, graph, previousGraph,
                                            shadowMap, previousShadowMap),
                Graphics_D3D11_SetDrawTarget(target, previousSurface, previousMip, graph, previousGraph,
                                             shadowMap, previousShadowMap))
}

// Without a back end the front screen is shown by a 32 ms window timer (Direct3D 11 keeps it too).
int PlatformAfterDrawTargetChange(int target) {
    // Written out as a switch because here the case without a back end has work to do, where the
    // macro would just answer 0. Any value other than 1 and 2 falls through to the timer below.
    switch (GraphicsApiKind) {
    case 1:
        return Graphics_D3D9_AfterDrawTargetChange(target);
    case 2:
        return Graphics_D3D11_AfterDrawTargetChange(target);
    default:
        break;
    }
    return StartFrontScreenTimer(target);
}

// Does not look at GraphicsApiKind, so it can serve a back end as well as the path without one. It
// answers 0 on every path, so the result does not tell whether a timer was started.
int StartFrontScreenTimer(int target) {
    WinApiPreamble();
    // Only a change to the front screen starts the timer; for any other target the call ends here
    // and a timer that is already running is left alone.
    if (target != DrawTargetFrontScreen) return 0;
    auto setTimer = VA_WINAPI(SetTimer);
    // The window must exist: with a null window Windows ignores the given id and creates a new
    // timer on each call. With a window, the fixed id 0x7fff makes a repeated call replace the
    // running timer, so there is one timer however often the target changes. At 32 ms it fires at
    // most about 31 times a second, and only while the window's thread handles its messages.
    if (setTimer != nullptr && QueryMainWindow() != nullptr)
        setTimer(QueryMainWindow(), 0x7fff, 32, &FrontScreenTimerProc);
    return 0;
}

int PlatformCheckTargetTexture(int target, GRAPHREC* graph) {
    VA_DISPATCH(Graphics_D3D9_CheckTargetTexture(target, graph), 0)
}

int PlatformTargetHasAlpha() {
    // The bodies behind this question are named as updates of a flag, so do not treat the call as
    // a plain read that can be skipped or repeated freely.
    VA_DISPATCH(Graphics_D3D9_UpdateTargetAlphaFlag(), Graphics_D3D11_UpdateTargetAlphaFlag())
}

int PlatformSetFogColour(unsigned int colour) {
    VA_DISPATCH(Graphics_D3D9_SetFogColour(colour), Graphics_D3D11_StateCache_SetFogColour(colour))
}

int PlatformSetFogOn(int flag) {
    VA_DISPATCH(Graphics_D3D9_SetFogOn(flag), Graphics_D3D11_SetFogOn(flag))
}

int PlatformSetFogMode(int mode) {
    VA_DISPATCH(Graphics_D3D9_SetFogMode(mode), Graphics_D3D11_SetFogMode(mode))
}

int PlatformSetFogRange(float start, float end) {
    VA_DISPATCH(Graphics_D3D9_SetFogRange(start, end), Graphics_D3D11_StateCache_SetFogRange(start, end))
}

int PlatformSetMaxAnisotropy(int value) {
    VA_DISPATCH(Graphics_D3D9_SetMaxAnisotropy(value), 0)
}

int PlatformSetExtraRenderTarget(int slot, int graph, int surface, int mip) {
    // Here graph is an int and not a GRAPHREC pointer, so finding the record is left to the body.
    VA_DISPATCH(Graphics_D3D9_SetExtraRenderTarget(slot, graph, surface, mip),
                Graphics_D3D11_SetExtraRenderTarget(slot, graph, surface, mip))
}

int PlatformSetTextureAddressMode(int u, int v, int stage) {
    VA_DISPATCH(Graphics_D3D9_SetTextureAddressMode(u, v, stage),
                Graphics_D3D11_SetTextureAddressMode(u, v, stage))
}

int PlatformSetTextureTransform(int useFlag, const MAT4F* matrix, int stage) {
    // The stage goes to Direct3D 9 alone; the Direct3D 11 body has no such parameter. A call with
    // stage 1 therefore reaches Direct3D 11 exactly like one with stage 0.
    VA_DISPATCH(Graphics_D3D9_SetTextureTransform(useFlag, matrix, stage),
                Graphics_D3D11_StateCache_SetTextureTransform(useFlag, matrix))
}

int PlatformApplyProjection(const void* unused) {
    VA_DISPATCH(Graphics_D3D9_ApplyProjection(unused), Graphics_D3D11_ApplyProjection(unused))
}

int PlatformApplyViewMatrix(const MAT4F* matrix) {
    VA_DISPATCH(Graphics_D3D9_StateCache_SetViewMatrix(matrix),
                Graphics_D3D11_StateCache_SetViewMatrix(matrix))
}

int PlatformApplyWorldMatrix(const MAT4F* matrix) {
    VA_DISPATCH(Graphics_D3D9_StateCache_SetWorldMatrix(matrix),
                Graphics_D3D11_StateCache_SetWorldMatrix(matrix))
}

// The same setter as PlatformApplyViewMatrix; this form always answers 0.
int PlatformSetViewMatrix(const MAT4F* matrix) {
    // The inner parentheses keep the comma expression together as one macro argument; without them
    // the macro would receive three. The setter runs first, its result is dropped and the 0
    // becomes the answer. Under Direct3D 9 this form reaches a different body from
    // PlatformApplyViewMatrix, with its own counter.
    VA_DISPATCH(Graphics_D3D9_SetViewMatrix(matrix), (Graphics_D3D11_StateCache_SetViewMatrix(matrix), 0))
}

// The same setter as PlatformApplyWorldMatrix; Direct3D 11 always answers 0.
int PlatformSetWorldMatrix(const MAT4F* matrix) {
    // Under Direct3D 9 this is the very call PlatformApplyWorldMatrix makes, result included, so
    // one counter covers both.
    VA_DISPATCH(Graphics_D3D9_StateCache_SetWorldMatrix(matrix),
                (Graphics_D3D11_StateCache_SetWorldMatrix(matrix), 0))
}

int PlatformBindDrawTarget() {
    VA_DISPATCH(Graphics_D3D9_BindDepthForDrawTarget(), Graphics_D3D11_BindDepthForTarget())
}

// Direct3D 9 keeps no constant buffers: -1 without doing anything.
int PlatformReleaseConstBuffer(CONSTBUFFERREC* record) {
    // The -1 keeps Direct3D 9 apart from the 0 that is answered when there is no back end at all.
    VA_DISPATCH(-1, Graphics_D3D11_ReleaseConstBufferHandle(record))
}

int PlatformReleaseGpuBuffer(GPUBUFFERREC* record) {
    VA_DISPATCH(Graphics_D3D9_ReleaseGpuBuffer(record), Graphics_D3D11_BufferHandle_Release(record))
}

int PlatformUpdateVertexBuffer(GPUBUFFERREC* record, int first, const void* data, int count) {
    // Direct3D 11 uses one body for vertex and index buffers, so its counter rises for both
    // operations and cannot tell them apart; Direct3D 9 has a body, and a counter, for each.
    VA_DISPATCH(Graphics_D3D9_UpdateVertexBuffer(record, first, data, count),
                Graphics_D3D11_BufferHandle_SetData(record, first, data, count))
}

int PlatformUpdateIndexBuffer(GPUBUFFERREC* record, int first, const void* data, int count) {
    VA_DISPATCH(Graphics_D3D9_UpdateIndexBuffer(record, first, data, count),
                Graphics_D3D11_BufferHandle_SetData(record, first, data, count))
}

int PlatformCreateShader(int handle, int type, const void* code, int size, int freeCode, int loaderThread) {
    // The code pointer and freeCode go on untouched and nothing is freed here, so the ownership of
    // that memory is settled between the caller and the body.
    VA_DISPATCH(Graphics_D3D9_CreateShader(handle, type, code, size, freeCode, loaderThread),
                Graphics_D3D11_ShaderHandle_Create(handle, type, code, size, freeCode, loaderThread))
}

int PlatformReleaseShader(SHADERREC* record) {
    VA_DISPATCH(Graphics_D3D9_ReleaseShader(record), Graphics_D3D11_ShaderHandle_Release(record))
}

int PlatformReleaseShadowMapTextures(SHADOWMAPREC* record) {
    VA_DISPATCH(Graphics_D3D9_ReleaseShadowMapTexture(record),
                Graphics_D3D11_ShadowMap_ReleaseTextures(record))
}

void PlatformRefreshShadowMapParams() {
    // The function returns nothing, so the value-returning macro does not fit and plain tests take
    // its place. For any kind other than 1 and 2 neither body runs.
    if (GraphicsApiKind == 1) Graphics_D3D9_RefreshShadowMapParams();
    if (GraphicsApiKind == 2) Graphics_D3D11_ShadowMap_RefreshParams();
}

void PlatformRefreshShadowMapTextures() {
    // The bodies reached here are the ones that refresh the matrices, whatever the word Textures
    // in this function's name suggests; releasing the textures goes through
    // PlatformReleaseShadowMapTextures.
    if (GraphicsApiKind == 1) Graphics_D3D9_RefreshShadowMapMatrices();
    if (GraphicsApiKind == 2) Graphics_D3D11_ShadowMap_RefreshMatrices();
}

int PlatformAfterShadowMapDraw() {
    VA_DISPATCH(Graphics_D3D9_AfterShadowMapDraw(), 0)
}

// Both parameters are unnamed and go no further, so (3, 1) and (0, 0) lead to the same call.
int PlatformRefreshShaderConstUse(int, int) {
    VA_DISPATCH(Graphics_D3D9_RefreshShaderConstUse(), Graphics_D3D11_RefreshShaderConstUse())
}

int PlatformSetLightEnable(int index, int flag) {
    VA_DISPATCH(Graphics_D3D9_SetLightEnable(index, flag),
                Graphics_D3D11_StateCache_SetLightEnable(index, flag))
}

int PlatformSetLightParams(int index, const void* params) {
    // The parameters travel as an untyped pointer, so the compiler cannot check them; the caller
    // must pass the layout that the active back end's body reads.
    VA_DISPATCH(Graphics_D3D9_SetLightParams(index, params),
                Graphics_D3D11_StateCache_SetLight(index, params))
}

int PlatformSetLightingOn(int flag) {
    VA_DISPATCH(Graphics_D3D9_StateCache_SetLighting(flag), Graphics_D3D11_StateCache_SetLighting(flag))
}

int PlatformUpdateMovieTexture(void* movie, GRAPHREC* graph) {
    VA_DISPATCH(Graphics_D3D9_UpdateMovieTexture(movie, graph), 0)
}

#undef VA_DISPATCH

} // namespace VaVor
