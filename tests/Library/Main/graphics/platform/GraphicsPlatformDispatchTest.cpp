// The platform dispatch layer: each of its operations, driven once per back end,
// reaches exactly the body the dispatch table names (or none, where the table
// says the back end does nothing), and without a back end answers 0.
#include "graphics/platform/GraphicsPlatform.h"

#include "Windows/VaGraphicsApiWrappers.h"
#include "graphics/platform/GraphicsBackEndBodies.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

using namespace VaVor;

namespace {

// One row of the expected dispatch table. The name serves for failure traces and for the
// DeviceExists exception, Call runs the operation with fixed arguments, and the last two members
// name the body that should run under each back end.
struct Operation {
    const char* Name;
    // Takes no arguments and returns int, so that operations with very different signatures can be
    // driven by one loop. Each lambda fixes its own arguments.
    std::function<int()> Call;
    const char* Direct3D9; // the body it reaches, or null for none
    const char* Direct3D11;
};

// The body counters that moved, by name.
std::vector<std::string> Reached(const std::uint32_t* before) {
    std::vector<std::string> names;
    // Name and increase are joined into one string: a counter going from 4 to 5 gives the body's
    // name with "+1", and a body run twice gives "+2". An extra call therefore fails the
    // comparison just as a wrong body does.
    for (int i = 0; i < static_cast<int>(BackEndBody::Count); ++i)
        if (BackEndBodyCalls[i] != before[i])
            names.push_back(BackEndBodyName(i) + std::string("+") +
                            std::to_string(BackEndBodyCalls[i] - before[i]));
    // An empty list means that no counted body ran.
    return names;
}

// Builds the expected value in the format Reached uses, so the two must change together. A null
// name becomes an empty list, which is what Reached returns when nothing ran.
std::vector<std::string> Once(const char* body) {
    return body != nullptr ? std::vector<std::string>{std::string(body) + "+1"} : std::vector<std::string>{};
}

// The table is built on the first call and kept for the rest of the program, so the tests share
// one copy and may hold references into it.
const std::vector<Operation>& Operations() {
    // Static, so that the lambdas below can use them without capturing. Captured references to
    // ordinary locals would dangle, because the lambdas run after this function has returned.
    static int out = 7, outAlpha = 9;
    // Eight zero floats, the four x, y corners handed to both PaintGraphQuad and PaintQuadrangle.
    static const float corners[8] = {};
    static const MAT4F matrix{};
    // A body name need not belong to a single operation. On Direct3D 11, ApplyViewMatrix and
    // SetViewMatrix reach the same body and so do the index and vertex buffer updates, while
    // Direct3D 9 has separate bodies for them. ApplyWorldMatrix and SetWorldMatrix share a body on
    // both. A null marks a back end that runs no counted body, as Direct3D 11 does for
    // FreeTransferPools.
    static const std::vector<Operation> operations = {
        {"CheckImageConversion", [] { return PlatformCheckImageConversion(nullptr, 1, &out, 2, &outAlpha); },
         "Graphics_D3D9_CheckImageConversion", "Graphics_D3D11_CheckImageConversion"},
        {"UploadImageToTexture",
         [] { return PlatformUploadImageToTexture(nullptr, 0, 0, -1, nullptr, nullptr, 0, 0, 0, 0); },
         "Graphics_D3D9_UploadImageToTexture", "Graphics_D3D11_UploadImageToTexture"},
        {"DeviceExists", [] { return PlatformDeviceExists(); }, nullptr, nullptr},
        {"ClearDrawTarget", [] { return PlatformClearDrawTarget(nullptr); }, "Graphics_D3D9_ClearDrawTarget",
         "Graphics_D3D11_ClearDrawTarget"},
        {"CreateGraphTexture", [] { return PlatformCreateGraphTexture(nullptr, 0); },
         "Graphics_D3D9_CreateGraphTexture", "Graphics_D3D11_CreateGraphTexture"},
        {"ApplyViewMatrix", [] { return PlatformApplyViewMatrix(&matrix); },
         "Graphics_D3D9_StateCache_SetViewMatrix", "Graphics_D3D11_StateCache_SetViewMatrix"},
        {"ApplyWorldMatrix", [] { return PlatformApplyWorldMatrix(&matrix); },
         "Graphics_D3D9_StateCache_SetWorldMatrix", "Graphics_D3D11_StateCache_SetWorldMatrix"},
        {"PaintCircle", [] { return PlatformPaintCircle(1, 2, 3, 0, 1, 0, 0); }, "G_D3D_DrawCircle",
         "G_D3D11_DrawCircle"},
        {"PaintCircleThick", [] { return PlatformPaintCircleThick(1, 2, 3, 0, 2); }, "G_D3D_PaintCircleThick",
         "G_D3D11_PaintCircleThick"},
        {"PaintGraphStretched",
         [] { return PlatformPaintGraphStretched(0, 0, 1, 1, 0, 0, 1, 1, nullptr, nullptr, 1, 1); },
         "G_D3D_PaintGraphStretched", "G_D3D11_PaintGraphStretched"},
        {"PaintFilledBox", [] { return PlatformPaintFilledBox(0, 0, 1, 1, 0); }, "G_D3D_PaintFilledBox",
         "G_D3D11_PaintFilledBox"},
        {"PaintGraph", [] { return PlatformPaintGraph(0, 0, 0, 0, nullptr, nullptr, 1, 1); },
         "G_D3D_PaintGraph", "G_D3D11_PaintGraph"},
        {"PaintBoxOutline", [] { return PlatformPaintBoxOutline(0, 0, 1, 1, 0); }, "G_D3D_PaintBoxOutline",
         "G_D3D11_PaintBoxOutline"},
        {"PaintLine", [] { return PlatformPaintLine(0, 0, 1, 1, 0); }, "G_D3D_PaintLine",
         "G_D3D11_PaintLine"},
        {"PaintGraphQuad", [] { return PlatformPaintGraphQuad(corners, nullptr, nullptr, 1, 0); },
         "G_D3D_PaintGraphQuad", "G_D3D11_PaintGraphQuad"},
        {"PaintOval", [] { return PlatformPaintOval(1, 2, 3, 4, 0, 1, 0, 0); }, "G_D3D_PaintOval",
         "G_D3D11_PaintOval"},
        {"PaintOvalThick", [] { return PlatformPaintOvalThick(1, 2, 3, 4, 0, 2); }, "G_D3D_PaintOvalThick",
         "G_D3D11_PaintOvalThick"},
        {"PaintVertexList2D", [] { return PlatformPaintVertexList2D(nullptr, 0, 4, nullptr, 0, 0, 0, 0, 0); },
         "G_D3D_PaintVertexList2D", "G_D3D11_PaintVertexList2D"},
        {"PaintQuadrangle", [] { return PlatformPaintQuadrangle(corners, 0, 1); }, "G_D3D_PaintQuadrangle",
         "G_D3D11_PaintQuadrangle"},
        {"PaintGraphRotatedFast",
         [] { return PlatformPaintGraphRotatedFast(0, 0, 0, 0, 1, 0, nullptr, nullptr, 1, 0, 0, 0); },
         "G_D3D_PaintGraphRotatedFast", "G_D3D11_PaintGraphRotatedFast"},
        {"PaintGraphRotated",
         [] { return PlatformPaintGraphRotated(0, 0, 0, 0, 1.0, 0.0, nullptr, nullptr, 1, 0, 0, 0); },
         "G_D3D_PaintGraphRotated", "G_D3D11_PaintGraphRotated"},
        {"PaintTexturedPolygon", [] { return PlatformPaintTexturedPolygon(nullptr, nullptr, nullptr); },
         "G_D3D_PaintTexturedPolygon", "G_D3D11_PaintTexturedPolygon"},
        {"PaintTriangle", [] { return PlatformPaintTriangle(0, 0, 1, 0, 0, 1, 0, 1); }, "G_D3D_PaintTriangle",
         "G_D3D11_PaintTriangle"},
        {"FillGraph", [] { return PlatformFillGraph(nullptr, 1, 2, 3, 4, 0); }, "Graphics_D3D9_FillGraph",
         "Graphics_D3D11_FillGraph"},
        {"CopyGraphRect",
         [] { return PlatformCopyGraphRect(nullptr, nullptr, -1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0); },
         "Graphics_D3D9_CopyGraphRect", "Graphics_D3D11_CopyGraphRect"},
        {"ReadPixel", [] { return PlatformReadPixel(0, 0); }, "Graphics_D3D9_ReadPixel",
         "Graphics_D3D11_ReadPixel"},
        {"UpdateIndexBuffer", [] { return PlatformUpdateIndexBuffer(nullptr, 0, nullptr, 0); },
         "Graphics_D3D9_UpdateIndexBuffer", "Graphics_D3D11_BufferHandle_SetData"},
        {"ReleaseGpuBuffer", [] { return PlatformReleaseGpuBuffer(nullptr); },
         "Graphics_D3D9_ReleaseGpuBuffer", "Graphics_D3D11_BufferHandle_Release"},
        {"FreeTransferPools", [] { return PlatformFreeTransferPools(); }, "Graphics_D3D9_FreeTransferPools",
         nullptr},
        {"SetupBaseState", [] { return PlatformSetupBaseState(); }, "Graphics_D3D9_SetupBaseState",
         "Graphics_D3D11_StateCache_SetupBase"},
        {"SetLightEnable", [] { return PlatformSetLightEnable(0, 1); }, "Graphics_D3D9_SetLightEnable",
         "Graphics_D3D11_StateCache_SetLightEnable"},
        {"SetLightParams", [] { return PlatformSetLightParams(0, nullptr); }, "Graphics_D3D9_SetLightParams",
         "Graphics_D3D11_StateCache_SetLight"},
        {"SetLightingOn", [] { return PlatformSetLightingOn(1); }, "Graphics_D3D9_StateCache_SetLighting",
         "Graphics_D3D11_StateCache_SetLighting"},
        {"MapDrawTarget", [] { return PlatformMapDrawTarget(nullptr, nullptr, -2, nullptr, 0, 0, 1, 0); },
         "Graphics_D3D9_MapDrawTarget", "Graphics_D3D11_MapDrawTarget"},
        {"TargetHasAlpha", [] { return PlatformTargetHasAlpha(); }, "Graphics_D3D9_UpdateTargetAlphaFlag",
         "Graphics_D3D11_UpdateTargetAlphaFlag"},
        {"ReleaseGraphTexture", [] { return PlatformReleaseGraphTexture(nullptr); },
         "Graphics_D3D9_ReleaseGraphTexture", "Graphics_D3D11_ReleaseGraphTexture"},
        {"FlushBatch", [] { return PlatformFlushBatch(0); }, "Graphics_D3D9_FlushVertexBatch",
         "Graphics_D3D11_FlushVertexBatch"},
        {"SyncSubBackBuffer", [] { return PlatformSyncSubBackBuffer(0); }, "Graphics_D3D9_SyncSubBackBuffer",
         "Graphics_D3D11_SyncSubBackBuffer"},
        {"SetBlendGraph", [] { return PlatformSetBlendGraph(nullptr, 0, nullptr); },
         "Graphics_D3D9_SetBlendGraph", "Graphics_D3D11_SetBlendGraph"},
        {"SetColourOffset", [] { return PlatformSetColourOffset(1, 2, 3); }, "Graphics_D3D9_SetColourOffset",
         "Graphics_D3D11_SetColourOffset"},
        {"ApplyBlendSettings", [] { return PlatformApplyBlendSettings(0); },
         "Graphics_D3D9_ApplyBlendSettings", "Graphics_D3D11_ApplyBlendSettings"},
        {"SetClipArea", [] { return PlatformSetClipArea(0, 0, 1, 1); }, "Graphics_D3D9_SetClipArea",
         "Graphics_D3D11_SetClipArea"},
        {"SetSamplingMode", [] { return PlatformSetSamplingMode(1); }, "Graphics_D3D9_SetSamplingMode",
         "Graphics_D3D11_StateCache_SetSamplingMode"},
        {"SetDrawTarget", [] { return PlatformSetDrawTarget(-2, 0, 0, nullptr, nullptr, nullptr, nullptr); },
         "Graphics_D3D9_SetDrawTarget", "Graphics_D3D11_SetDrawTarget"},
        {"AfterDrawTargetChange", [] { return PlatformAfterDrawTargetChange(-2); },
         "Graphics_D3D9_AfterDrawTargetChange", "Graphics_D3D11_AfterDrawTargetChange"},
        {"CheckTargetTexture", [] { return PlatformCheckTargetTexture(0, nullptr); },
         "Graphics_D3D9_CheckTargetTexture", nullptr},
        {"SetFogColour", [] { return PlatformSetFogColour(0x123456); }, "Graphics_D3D9_SetFogColour",
         "Graphics_D3D11_StateCache_SetFogColour"},
        {"SetFogOn", [] { return PlatformSetFogOn(1); }, "Graphics_D3D9_SetFogOn", "Graphics_D3D11_SetFogOn"},
        {"SetFogMode", [] { return PlatformSetFogMode(3); }, "Graphics_D3D9_SetFogMode",
         "Graphics_D3D11_SetFogMode"},
        {"SetFogRange", [] { return PlatformSetFogRange(0.0f, 1500.0f); }, "Graphics_D3D9_SetFogRange",
         "Graphics_D3D11_StateCache_SetFogRange"},
        {"SetMaxAnisotropy", [] { return PlatformSetMaxAnisotropy(16); }, "Graphics_D3D9_SetMaxAnisotropy",
         nullptr},
        {"SetExtraRenderTarget", [] { return PlatformSetExtraRenderTarget(1, -1, 0, 0); },
         "Graphics_D3D9_SetExtraRenderTarget", "Graphics_D3D11_SetExtraRenderTarget"},
        {"SetTextureAddressMode", [] { return PlatformSetTextureAddressMode(1, 1, -1); },
         "Graphics_D3D9_SetTextureAddressMode", "Graphics_D3D11_SetTextureAddressMode"},
        {"SetTextureTransform", [] { return PlatformSetTextureTransform(1, &matrix, -1); },
         "Graphics_D3D9_SetTextureTransform", "Graphics_D3D11_StateCache_SetTextureTransform"},
        {"ApplyProjection", [] { return PlatformApplyProjection(nullptr); }, "Graphics_D3D9_ApplyProjection",
         "Graphics_D3D11_ApplyProjection"},
        {"SetViewMatrix", [] { return PlatformSetViewMatrix(&matrix); }, "Graphics_D3D9_SetViewMatrix",
         "Graphics_D3D11_StateCache_SetViewMatrix"},
        {"SetWorldMatrix", [] { return PlatformSetWorldMatrix(&matrix); },
         "Graphics_D3D9_StateCache_SetWorldMatrix", "Graphics_D3D11_StateCache_SetWorldMatrix"},
        {"BindDrawTarget", [] { return PlatformBindDrawTarget(); }, "Graphics_D3D9_BindDepthForDrawTarget",
         "Graphics_D3D11_BindDepthForTarget"},
        {"ReleaseConstBuffer", [] { return PlatformReleaseConstBuffer(nullptr); }, nullptr,
         "Graphics_D3D11_ReleaseConstBufferHandle"},
        {"CreateShader", [] { return PlatformCreateShader(-1, 1, nullptr, 0, 0, 0); },
         "Graphics_D3D9_CreateShader", "Graphics_D3D11_ShaderHandle_Create"},
        {"ReleaseShader", [] { return PlatformReleaseShader(nullptr); }, "Graphics_D3D9_ReleaseShader",
         "Graphics_D3D11_ShaderHandle_Release"},
        {"AfterShadowMapDraw", [] { return PlatformAfterShadowMapDraw(); },
         "Graphics_D3D9_AfterShadowMapDraw", nullptr},
        {"RefreshShadowMapParams",
         [] {
             // This operation is called as a statement and the 0 is supplied by the lambda, which
             // lets it fit the common signature. For this row the test without a back end is
             // therefore decided by the counters and not by the answer.
             PlatformRefreshShadowMapParams();
             return 0;
         },
         "Graphics_D3D9_RefreshShadowMapParams", "Graphics_D3D11_ShadowMap_RefreshParams"},
        {"RefreshShadowMapTextures",
         [] {
             // Wrapped in the same way as the operation above. The bodies it reaches are named
             // after matrices although the operation is named after textures, so the strings must
             // follow the bodies and not the operation.
             PlatformRefreshShadowMapTextures();
             return 0;
         },
         "Graphics_D3D9_RefreshShadowMapMatrices", "Graphics_D3D11_ShadowMap_RefreshMatrices"},
        {"ReleaseShadowMapTextures", [] { return PlatformReleaseShadowMapTextures(nullptr); },
         "Graphics_D3D9_ReleaseShadowMapTexture", "Graphics_D3D11_ShadowMap_ReleaseTextures"},
        {"RefreshShaderConstUse", [] { return PlatformRefreshShaderConstUse(0, 0); },
         "Graphics_D3D9_RefreshShaderConstUse", "Graphics_D3D11_RefreshShaderConstUse"},
        {"EndTargetAccess", [] { return PlatformEndTargetAccess(); }, "Graphics_D3D9_EndTargetAccess",
         "Graphics_D3D11_EndTargetAccess"},
        {"UpdateMovieTexture", [] { return PlatformUpdateMovieTexture(nullptr, nullptr); },
         "Graphics_D3D9_UpdateMovieTexture", nullptr},
        {"UpdateVertexBuffer", [] { return PlatformUpdateVertexBuffer(nullptr, 0, nullptr, 0); },
         "Graphics_D3D9_UpdateVertexBuffer", "Graphics_D3D11_BufferHandle_SetData"},
    };
    // Returned by reference to the static table, so the calls made in the tests do not copy the
    // rows.
    return operations;
}

// The back end is chosen through the global GraphicsApiKind: 0 for none, 1 for Direct3D 9 and 2
// for Direct3D 11. The tests set it directly and create no device themselves.
class GraphicsPlatformDispatch : public testing::Test {
protected:
    // Runs after a failed test as well, so a back end chosen in one test does not stay selected
    // for the next.
    void TearDown() override { GraphicsApiKind = 0; }
};

// Runs each row under both back ends and checks three things: which body ran, that it ran exactly
// once, and what is answered where no body is expected.
TEST_F(GraphicsPlatformDispatch, EveryOperationReachesTheBodyOfTheBackEndInUse) {
    // Guards the table against losing a row unnoticed, since the loop can only check rows that are
    // there. Adding or removing an operation means changing this number too.
    EXPECT_EQ(Operations().size(), 69u);
    // A real array and not a pointer, so sizeof before in the copy below covers the whole set of
    // counters.
    std::uint32_t before[static_cast<int>(BackEndBody::Count)];
    for (const Operation& operation : Operations()) {
        SCOPED_TRACE(operation.Name);
        // Both kinds run inside one row, so a failure trace shows the operation's name and the
        // kind printed with the comparison tells which back end it was.
        for (int kind : {1, 2}) {
            GraphicsApiKind = kind;
            // The snapshot has to be taken right before the call. The counters are never reset
            // here and keep growing from row to row, so only the difference belongs to this
            // operation.
            std::memcpy(before, BackEndBodyCalls, sizeof before);
            // The answer is kept and not checked at once, because it is fixed only for rows
            // without a body. Where a body runs, its answer is left open.
            const int result = operation.Call();
            EXPECT_EQ(Reached(before), Once(kind == 1 ? operation.Direct3D9 : operation.Direct3D11)) << kind;
            // A back end that does nothing for the operation answers 0 (Direct3D 9's constant buffers -1).
            if ((kind == 1 ? operation.Direct3D9 : operation.Direct3D11) == nullptr &&
                std::strcmp(operation.Name, "DeviceExists") != 0) {
                // Under kind 1 the only row that gets here is ReleaseConstBuffer, which explains
                // the -1. Under kind 2 it is the rows with a null Direct3D 11 name, such as
                // SetMaxAnisotropy and UpdateMovieTexture, and they answer 0. DeviceExists is left
                // out because its null only means that it is answered without a counted body.
                EXPECT_EQ(result, kind == 1 ? -1 : 0);
            }
        }
    }
    // The device query is the device's presence itself: no device here on either back end.
    GraphicsApiKind = 2;
    // Compared with the back end's own query and not with a fixed 0, so the check is about which
    // device is asked. GraphicsApiKind must already name the matching back end.
    EXPECT_EQ(PlatformDeviceExists(), D3D11Dev_IsCreated());
    GraphicsApiKind = 1;
    EXPECT_EQ(PlatformDeviceExists(), D3D9Dev_IsCreated());
}

// Uses the same rows with kind 0 and ignores their expected body names, since neither back end may
// be reached.
TEST_F(GraphicsPlatformDispatch, WithoutABackEndEveryOperationAnswersZeroAndReachesNothing) {
    GraphicsApiKind = 0;
    std::uint32_t before[static_cast<int>(BackEndBody::Count)];
    for (const Operation& operation : Operations()) {
        SCOPED_TRACE(operation.Name);
        // Taken afresh for each row, so a body reached by one operation is reported under that
        // name only and does not fail the rows after it.
        std::memcpy(before, BackEndBodyCalls, sizeof before);
        // Here ReleaseConstBuffer answers 0 as well; its -1 belongs to Direct3D 9 and not to the
        // case of no back end.
        EXPECT_EQ(operation.Call(), 0);
        EXPECT_TRUE(Reached(before).empty());
    }
}

TEST_F(GraphicsPlatformDispatch, TheImageConversionQueryLeavesItsAnswersAloneWithoutABackEnd) {
    // The starting values are neither 0 nor equal to each other, so clearing an output or swapping
    // the two would show up.
    int convert = 7, convertAlpha = 9;
    // The 0 returned here does not mean that the outputs were filled in. A caller has to give both
    // a sensible value beforehand, as they keep it when no back end is in use.
    EXPECT_EQ(PlatformCheckImageConversion(nullptr, 2, &convert, 1, &convertAlpha), 0);
    EXPECT_EQ(convert, 7);
    EXPECT_EQ(convertAlpha, 9);
}

} // namespace
