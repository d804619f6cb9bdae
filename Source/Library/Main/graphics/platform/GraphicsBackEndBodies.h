// Every body of the two Direct3D back ends that the platform dispatch layer
// reaches, each counting its calls as its first step, so that a test can see
// which body an operation reached. The counters are plain integers: the
// bodies run on the main thread.
#pragma once

#include <cstdint>

namespace VaVor {

// Names the back-end bodies once and lets each user decide what an entry turns into: the user
// passes a macro as X, and the preprocessor applies it to the 134 names in order. The enum below,
// the counter array sized by it and the name table in GraphicsPlatform.cpp all grow from this
// list, so one added entry gives a body its index, its counter and its printed name together. The
// 62 Direct3D 11 names come first, at indices 0 to 61, then the 72 Direct3D 9 names, at 62 to 133.
// An insertion shifts the numbers behind it, so refer to a body by enumerator, not by a stored
// number.
#define VA_BACKEND_BODIES(X)                                                                                 \
    X(Graphics_D3D11_CheckImageConversion)                                                                   \
    X(Graphics_D3D11_UploadImageToTexture)                                                                   \
    X(Graphics_D3D11_ClearDrawTarget)                                                                        \
    X(Graphics_D3D11_CreateGraphTexture)                                                                     \
    X(Graphics_D3D11_StateCache_SetViewMatrix)                                                               \
    X(Graphics_D3D11_StateCache_SetWorldMatrix)                                                              \
    X(G_D3D11_DrawCircle)                                                                                    \
    X(G_D3D11_PaintCircleThick)                                                                              \
    X(G_D3D11_PaintGraphStretched)                                                                           \
    X(G_D3D11_PaintFilledBox)                                                                                \
    X(G_D3D11_PaintGraph)                                                                                    \
    X(G_D3D11_PaintBoxOutline)                                                                               \
    X(G_D3D11_PaintLine)                                                                                     \
    X(G_D3D11_PaintGraphQuad)                                                                                \
    X(G_D3D11_PaintOval)                                                                                     \
    X(G_D3D11_PaintOvalThick)                                                                                \
    X(G_D3D11_PaintVertexList2D)                                                                             \
    X(G_D3D11_PaintQuadrangle)                                                                               \
    X(G_D3D11_PaintGraphRotatedFast)                                                                         \
    X(G_D3D11_PaintGraphRotated)                                                                             \
    X(G_D3D11_PaintTexturedPolygon)                                                                          \
    X(G_D3D11_PaintTriangle)                                                                                 \
    X(Graphics_D3D11_FillGraph)                                                                              \
    X(Graphics_D3D11_CopyGraphRect)                                                                          \
    X(Graphics_D3D11_ReadPixel)                                                                              \
    X(Graphics_D3D11_BufferHandle_SetData)                                                                   \
    X(Graphics_D3D11_BufferHandle_Release)                                                                   \
    X(Graphics_D3D11_StateCache_SetupBase)                                                                   \
    X(Graphics_D3D11_StateCache_SetLightEnable)                                                              \
    X(Graphics_D3D11_StateCache_SetLight)                                                                    \
    X(Graphics_D3D11_StateCache_SetLighting)                                                                 \
    X(Graphics_D3D11_MapDrawTarget)                                                                          \
    X(Graphics_D3D11_UpdateTargetAlphaFlag)                                                                  \
    X(Graphics_D3D11_ReleaseGraphTexture)                                                                    \
    X(Graphics_D3D11_FlushVertexBatch)                                                                       \
    X(Graphics_D3D11_SyncSubBackBuffer)                                                                      \
    X(Graphics_D3D11_SetBlendGraph)                                                                          \
    X(Graphics_D3D11_SetColourOffset)                                                                        \
    X(Graphics_D3D11_ApplyBlendSettings)                                                                     \
    X(Graphics_D3D11_SetClipArea)                                                                            \
    X(Graphics_D3D11_StateCache_SetSamplingMode)                                                             \
    X(Graphics_D3D11_SetDrawTarget)                                                                          \
    X(Graphics_D3D11_AfterDrawTargetChange)                                                                  \
    X(Graphics_D3D11_StateCache_SetFogColour)                                                                \
    X(Graphics_D3D11_SetFogOn)                                                                               \
    X(Graphics_D3D11_SetFogMode)                                                                             \
    X(Graphics_D3D11_StateCache_SetFogRange)                                                                 \
    X(Graphics_D3D11_SetExtraRenderTarget)                                                                   \
    X(Graphics_D3D11_SetTextureAddressMode)                                                                  \
    X(Graphics_D3D11_StateCache_SetTextureTransform)                                                         \
    X(Graphics_D3D11_ApplyProjection)                                                                        \
    X(Graphics_D3D11_BindDepthForTarget)                                                                     \
    X(Graphics_D3D11_ReleaseConstBufferHandle)                                                               \
    X(Graphics_D3D11_ShaderHandle_Create)                                                                    \
    X(Graphics_D3D11_ShaderHandle_Release)                                                                   \
    X(Graphics_D3D11_ShadowMap_RefreshParams)                                                                \
    X(Graphics_D3D11_ShadowMap_RefreshMatrices)                                                              \
    X(Graphics_D3D11_ShadowMap_ReleaseTextures)                                                              \
    X(Graphics_D3D11_RefreshShaderConstUse)                                                                  \
    X(Graphics_D3D11_EndTargetAccess)                                                                        \
    X(Graphics_D3D11_PresentScreen)                                                                          \
    X(Graphics_D3D11_ReapplyAfterPresent)                                                                    \
    X(Graphics_D3D9_CheckImageConversion)                                                                    \
    X(Graphics_D3D9_UploadImageToTexture)                                                                    \
    X(Graphics_D3D9_ClearDrawTarget)                                                                         \
    X(Graphics_D3D9_CreateGraphTexture)                                                                      \
    X(Graphics_D3D9_StateCache_SetViewMatrix)                                                                \
    X(Graphics_D3D9_StateCache_SetWorldMatrix)                                                               \
    X(G_D3D_DrawCircle)                                                                                      \
    X(G_D3D_PaintCircleThick)                                                                                \
    X(G_D3D_PaintGraphStretched)                                                                             \
    X(G_D3D_PaintFilledBox)                                                                                  \
    X(G_D3D_PaintGraph)                                                                                      \
    X(G_D3D_PaintBoxOutline)                                                                                 \
    X(G_D3D_PaintLine)                                                                                       \
    X(G_D3D_PaintGraphQuad)                                                                                  \
    X(G_D3D_PaintOval)                                                                                       \
    X(G_D3D_PaintOvalThick)                                                                                  \
    X(G_D3D_PaintVertexList2D)                                                                               \
    X(G_D3D_PaintQuadrangle)                                                                                 \
    X(G_D3D_PaintGraphRotatedFast)                                                                           \
    X(G_D3D_PaintGraphRotated)                                                                               \
    X(G_D3D_PaintTexturedPolygon)                                                                            \
    X(G_D3D_PaintTriangle)                                                                                   \
    X(Graphics_D3D9_FillGraph)                                                                               \
    X(Graphics_D3D9_CopyGraphRect)                                                                           \
    X(Graphics_D3D9_ReadPixel)                                                                               \
    X(Graphics_D3D9_UpdateIndexBuffer)                                                                       \
    X(Graphics_D3D9_UpdateVertexBuffer)                                                                      \
    X(Graphics_D3D9_ReleaseGpuBuffer)                                                                        \
    X(Graphics_D3D9_FreeTransferPools)                                                                       \
    X(Graphics_D3D9_SetupBaseState)                                                                          \
    X(Graphics_D3D9_SetLightEnable)                                                                          \
    X(Graphics_D3D9_SetLightParams)                                                                          \
    X(Graphics_D3D9_StateCache_SetLighting)                                                                  \
    X(Graphics_D3D9_MapDrawTarget)                                                                           \
    X(Graphics_D3D9_UpdateTargetAlphaFlag)                                                                   \
    X(Graphics_D3D9_ReleaseGraphTexture)                                                                     \
    X(Graphics_D3D9_FlushVertexBatch)                                                                        \
    X(Graphics_D3D9_SyncSubBackBuffer)                                                                       \
    X(Graphics_D3D9_SetBlendGraph)                                                                           \
    X(Graphics_D3D9_SetColourOffset)                                                                         \
    X(Graphics_D3D9_ApplyBlendSettings)                                                                      \
    X(Graphics_D3D9_SetClipArea)                                                                             \
    X(Graphics_D3D9_SetSamplingMode)                                                                         \
    X(Graphics_D3D9_SetDrawTarget)                                                                           \
    X(Graphics_D3D9_AfterDrawTargetChange)                                                                   \
    X(Graphics_D3D9_CheckTargetTexture)                                                                      \
    X(Graphics_D3D9_SetFogColour)                                                                            \
    X(Graphics_D3D9_SetFogOn)                                                                                \
    X(Graphics_D3D9_SetFogMode)                                                                              \
    X(Graphics_D3D9_SetFogRange)                                                                             \
    X(Graphics_D3D9_SetMaxAnisotropy)                                                                        \
    X(Graphics_D3D9_SetExtraRenderTarget)                                                                    \
    X(Graphics_D3D9_SetTextureAddressMode)                                                                   \
    X(Graphics_D3D9_SetTextureTransform)                                                                     \
    X(Graphics_D3D9_ApplyProjection)                                                                         \
    X(Graphics_D3D9_SetViewMatrix)                                                                           \
    X(Graphics_D3D9_BindDepthForDrawTarget)                                                                  \
    X(Graphics_D3D9_CreateShader)                                                                            \
    X(Graphics_D3D9_ReleaseShader)                                                                           \
    X(Graphics_D3D9_AfterShadowMapDraw)                                                                      \
    X(Graphics_D3D9_RefreshShadowMapParams)                                                                  \
    X(Graphics_D3D9_RefreshShadowMapMatrices)                                                                \
    X(Graphics_D3D9_ReleaseShadowMapTexture)                                                                 \
    X(Graphics_D3D9_RefreshShaderConstUse)                                                                   \
    X(Graphics_D3D9_EndTargetAccess)                                                                         \
    X(Graphics_D3D9_UpdateMovieTexture)                                                                      \
    X(Graphics_D3D9_PresentScreen)                                                                           \
    X(Graphics_D3D9_ReapplyStateAfterPresent)                                                                \
    X(Graphics_D3D9_CheckDeviceLost)                                                                         \
    X(Graphics_D3D9_TrimSysMemSurfacePool)                                                                   \
    X(Graphics_D3D9_TrimSysMemTexturePool)                                                                   \
    X(Graphics_D3D9_SetDialogBoxMode)

// Gives each listed body an index into BackEndBodyCalls. The enumerators are spelled exactly like
// the functions they stand for, and those functions are called by plain name inside this
// namespace. The enum is scoped so that the two sets do not clash: BackEndBody::G_D3D_PaintLine is
// the index, G_D3D_PaintLine the function. Scoping also stops a silent conversion to int, which is
// why the array size and the subscript carry a static_cast. No enumerator has an initialiser, so
// the values run from 0 without gaps, as both the array and the name table need.
enum class BackEndBody : int {
// Turns one list entry into one enumerator followed by a comma. The comma after the last entry is
// wanted, because Count follows it. The helper is undefined straight after its use, so that it
// does not leak into files that include this header and its name stays free there.
#define VA_BACKEND_BODY_ENUM(name) name,
    // Expands to the whole run of enumerators, from Graphics_D3D11_CheckImageConversion = 0 to
    // Graphics_D3D9_SetDialogBoxMode = 133, which leaves Count at 134. Count must stay last and
    // must not become a list entry, since it is the number of bodies and not a body. A name
    // entered twice fails to compile here as a repeated enumerator. When editing the list, keep
    // the backslash at the end of each line but the last, and put no line comment between entries:
    // lines are joined before comments are removed, so such a comment would swallow the entries
    // after it.
    VA_BACKEND_BODIES(VA_BACKEND_BODY_ENUM)
#undef VA_BACKEND_BODY_ENUM
        Count
};

// One counter per body, declared here and defined once in GraphicsPlatform.cpp, so that the files
// including this header share the same array. A test compares values before and after an
// operation, since nothing in this header or in the dispatch layer sets them back to zero. For
// example, PlatformPaintLine with GraphicsApiKind 1 should raise element 74, G_D3D_PaintLine, and
// leave element 12, G_D3D11_PaintLine, as it was. The unsigned type makes overflow well defined:
// after 4294967295 a counter goes on at 0, so a difference taken in the same type stays right
// across one wrap.
extern std::uint32_t BackEndBodyCalls[static_cast<int>(BackEndBody::Count)];

// Records that a body was entered. The call belongs before the body's first check or early return,
// because the count answers which body was reached, not whether it succeeded or drew something. A
// body that calls another listed body makes both counters rise, so one operation can leave more
// than one trace. The function is inline because it is defined in a header that several source
// files include; without that the linker would see duplicate definitions.
inline void NoteBackEndBody(BackEndBody body) {
    // The subscript is not range checked, so body must be one of the listed names. Count compiles
    // as an argument too, but its value 134 lies one past the last element, 133, and must not be
    // passed. A number cast to BackEndBody needs the same care, while BackEndBodyName checks its
    // own argument and takes any int.
    ++BackEndBodyCalls[static_cast<int>(body)];
}

// The body's name as written in the list; "" for a value outside it.
const char* BackEndBodyName(int body);

} // namespace VaVor
