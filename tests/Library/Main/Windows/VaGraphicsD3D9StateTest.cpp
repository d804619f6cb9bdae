// The Direct3D 9 device state cache on the recording device: the device calls
// each setter makes (none for a value already in force), the batched vertices
// drawn before a real change and not under the forced re-apply, the viewport
// whose failed set answers -1, the empty batch the base state leaves, and the
// scissor rectangle that is set but never switched on.
#include "D3D9BackEndTestSupport.h"

#include "graphics/platform/GraphicsPlatform.h"
#include "platform/d3d/D3D9Objects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace VaVor;
namespace D3DTesting = Win32::D3D::Testing;

namespace {

class VaGraphicsD3D9State : public D3D9Test::StartedDeviceTest {
protected:
    // Three untextured triangle-list vertices in the batch.
    static void AppendTriangle() {
        ASSERT_NE(Graphics_D3D9_BatchReserve(3, 0, Win32::D3DPT_TRIANGLELIST), nullptr);
        Graphics_D3D9_BatchCommit(3);
    }
    static int Draws() {
        int n = 0;
        for (const std::string& method : D3DTesting::TraceMethods()) n += method == "DrawPrimitiveUP";
        return n;
    }
};

const D3D9STATECACHE& State9 = D3D9StateCache;

TEST_F(VaGraphicsD3D9State, EachSetterSendsItsValueOnceAndDrawsTheBatchBeforeAChange) {
    // Values as the device takes them, worked out from the tables by hand.
    const struct {
        const char* name;
        std::function<int(int)> set; // value 0 or 1 of the case
        std::string first, second;   // the device call of each value
        bool flushes;
    } cases[] = {
        {"cull 1 then 2", [](int v) { return Graphics_D3D9_StateCache_SetCullMode(v ? 2 : 1); },
         "SetRenderState(22, 0x3)", "SetRenderState(22, 0x2)", true},
        {"cull 0", [](int v) { return Graphics_D3D9_StateCache_SetCullMode(v ? 1 : 0); },
         "SetRenderState(22, 0x1)", "SetRenderState(22, 0x3)", true},
        {"z enable 2 writes 0", [](int v) { return Graphics_D3D9_StateCache_SetZEnable(v ? 1 : 2); },
         "SetRenderState(7, 0x0)", "SetRenderState(7, 0x1)", true},
        {"z function", [](int v) { return Graphics_D3D9_StateCache_SetZFunc(v ? 8 : 2); },
         "SetRenderState(23, 0x2)", "SetRenderState(23, 0x8)", true},
        {"fill mode", [](int v) { return Graphics_D3D9_StateCache_SetFillMode(v ? 3 : 2); },
         "SetRenderState(8, 0x2)", "SetRenderState(8, 0x3)", true},
        {"diffuse from vertex", [](int v) { return Graphics_D3D9_StateCache_SetDiffuseFromVertex(v); },
         "SetRenderState(145, 0x0)", "SetRenderState(145, 0x1)", true},
        {"specular from vertex", [](int v) { return Graphics_D3D9_StateCache_SetSpecularFromVertex(v); },
         "SetRenderState(146, 0x0)", "SetRenderState(146, 0x2)", true},
        {"shade mode", [](int v) { return Graphics_D3D9_StateCache_SetShadeMode(v ? 1 : 2); },
         "SetRenderState(9, 0x2)", "SetRenderState(9, 0x1)", true},
        {"fog colour", [](int v) { return Graphics_D3D9_StateCache_SetFogColour(v ? 0x102030 : 0x405060); },
         "SetRenderState(34, 0x405060)", "SetRenderState(34, 0x102030)", true},
        {"lighting", [](int v) { return Graphics_D3D9_StateCache_SetLighting(v ? 0 : 1); },
         "SetRenderState(137, 0x1)", "SetRenderState(137, 0x0)", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppendTriangle();
        StartTrace();
        EXPECT_EQ(c.set(0), 0);
        EXPECT_TRUE(Traced(c.first));
        EXPECT_EQ(Draws(), c.flushes ? 1 : 0);
        // The same value again: no call and the batch stays.
        AppendTriangle();
        const int count = State9.BatchCount;
        StartTrace();
        EXPECT_EQ(c.set(0), 0);
        EXPECT_EQ(Calls(), std::vector<std::string>{});
        EXPECT_EQ(State9.BatchCount, count);
        EXPECT_EQ(c.set(1), 0);
        EXPECT_TRUE(Traced(c.second));
        Graphics_D3D9_FlushVertexBatch(0);
    }
    // The cache keeps the value given; the device got 0.
    EXPECT_EQ(Graphics_D3D9_StateCache_SetZEnable(2), 0);
    EXPECT_EQ(State9.ZEnable, 2);
}

TEST_F(VaGraphicsD3D9State, TheViewportComparesItsRectangleOnlyAndAFailedSetAnswersMinusOne) {
    ASSERT_EQ(Graphics_D3D9_StateCache_SetViewportRect(10, 20, 110, 220), 0);
    StartTrace();
    const Win32::D3DVIEWPORT9 depths{10, 20, 100, 200, 0.25f, 0.5f};
    EXPECT_EQ(Graphics_D3D9_StateCache_SetViewport(&depths), 0);
    EXPECT_EQ(Calls(), std::vector<std::string>{});
    // The device refuses: -1, the line in the log, and the cache still holds the old rectangle.
    D3DTesting::FailMethod("SetViewport");
    EXPECT_EQ(Graphics_D3D9_StateCache_SetViewportRect(0, 0, 64, 32), -1);
    D3DTesting::ClearFaults();
    EXPECT_TRUE(D3D9Test::Contains(Log(), "ビューポートのセットに失敗しました ErrorCode 80004005"));
    EXPECT_EQ(State9.Viewport.X, 10u);
    EXPECT_EQ(State9.Viewport.Width, 100u);
    EXPECT_EQ(Graphics_D3D9_StateCache_SetViewportRect(0, 0, 64, 32), 0);
    EXPECT_EQ(State9.Viewport.Width, 64u);
}

TEST_F(VaGraphicsD3D9State, TheFogRangeAndAmbientDrawTheBatchEvenWhenNothingChanges) {
    float start = 0.0f, end = 1.0f;
    int startBits, endBits;
    std::memcpy(&startBits, &start, 4);
    std::memcpy(&endBits, &end, 4);
    AppendTriangle();
    StartTrace();
    EXPECT_EQ(Graphics_D3D9_StateCache_SetFogRange(startBits, endBits), 0);
    EXPECT_EQ(Methods(), (std::vector<std::string>{"SetFVF", "DrawPrimitiveUP"}));
    EXPECT_EQ(State9.BatchCount, 0);
}

TEST_F(VaGraphicsD3D9State, SamplingModesAndAnisotropyReachTheSamplersTheTablesName) {
    // Mode 2 through the setter: magnification LINEAR (2), minification ANISOTROPIC (3), mip LINEAR.
    StartTrace();
    EXPECT_EQ(Graphics_D3D9_StateCache_SetSamplingMode(2), 0);
    EXPECT_TRUE(Traced("SetSamplerState(0, 5, 0x2)"));
    EXPECT_TRUE(Traced("SetSamplerState(15, 6, 0x3)"));
    EXPECT_EQ(State9.MagFilter[7], 2);
    EXPECT_EQ(State9.SamplingMode, 2);
    EXPECT_EQ(Graphics_D3D9_StateCache_SetSamplingMode(4), -1);
    // The base set-up with mode 2 puts magnification to ANISOTROPIC (the graphics core asking for
    // per-sampler filters, so that its draw preparation keeps them).
    D3D9StateCache.SamplingMode = 2;
    GraphSys.Draw.SamplingMode = 3;
    StartTrace();
    Graphics_D3D9_SetupBaseState();
    EXPECT_TRUE(Traced("SetSamplerState(3, 5, 0x3)"));
    EXPECT_EQ(State9.MagFilter[3], 3);

    // A filter kind other than 16-18 marks the samplers as set one at a time and does nothing else.
    StartTrace();
    EXPECT_EQ(Graphics_D3D9_StateCache_SetSamplerFilter(2, 19, 1), 0);
    EXPECT_EQ(State9.SamplingMode, 3);
    EXPECT_EQ(Calls(), std::vector<std::string>{});

    // Value 0 for all samplers: 1 on samplers 0 to max(stages, 4) - 1; above the device's 16: 16.
    StartTrace();
    for (int s = 0; s < 16; ++s) D3D9StateCache.MaxAnisotropy[s] = 5;
    EXPECT_EQ(Graphics_D3D9_StateCache_SetMaxAnisotropy(0, -1), 0);
    const std::vector<std::string> expected = {
        "SetSamplerState(0, 10, 0x1) = S_OK", "SetSamplerState(1, 10, 0x1) = S_OK",
        "SetSamplerState(2, 10, 0x1) = S_OK", "SetSamplerState(3, 10, 0x1) = S_OK"};
    EXPECT_EQ(Calls(), expected);
    EXPECT_EQ(State9.MaxAnisotropy[4], 5);
    EXPECT_EQ(Graphics_D3D9_StateCache_SetMaxAnisotropy(99, 6), 0);
    EXPECT_EQ(State9.MaxAnisotropy[6], 16);
    EXPECT_EQ(State9.MaxAnisotropyAll, -1);
}

// The all-sampler anisotropy and the texture transform of one stage draw the batch only when they
// go on to change something: a value in force keeps the batch whole.
TEST_F(VaGraphicsD3D9State, AnisotropyAndTextureTransformKeepTheBatchWhenNothingChanges) {
    ASSERT_GE(D3D9StartupState.StageLimit, 2);
    for (int s = 0; s < 16; ++s) D3D9StateCache.MaxAnisotropy[s] = 2;
    D3D9StateCache.TextureTransformUse[1] = 0;
    const struct {
        const char* name;
        std::function<int()> set;
        int draws;
    } cases[] = {
        {"anisotropy in force", [] { return Graphics_D3D9_StateCache_SetMaxAnisotropy(2, -1); }, 0},
        {"anisotropy changed", [] { return Graphics_D3D9_StateCache_SetMaxAnisotropy(4, -1); }, 1},
        {"transform off on a stage that has none",
         [] { return Graphics_D3D9_StateCache_SetTextureTransform(0, nullptr, 1); }, 0},
        {"transform of a stage beyond the device's",
         [] { return Graphics_D3D9_StateCache_SetTextureTransform(1, nullptr, 99); }, 0},
        {"transform on", [] { return Graphics_D3D9_StateCache_SetTextureTransform(1, nullptr, 1); }, 1},
        {"transform off again", [] { return Graphics_D3D9_StateCache_SetTextureTransform(0, nullptr, 1); },
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppendTriangle();
        StartTrace();
        EXPECT_EQ(c.set(), 0);
        EXPECT_EQ(Draws(), c.draws);
        Graphics_D3D9_FlushVertexBatch(0);
    }
}

TEST_F(VaGraphicsD3D9State, TheHighestEnabledLightFollowsEnablesAndStopsAtZero) {
    EXPECT_EQ(Graphics_D3D9_StateCache_SetLightEnable(0, 1), 0);
    EXPECT_EQ(State9.MaxLightIndex, 0);
    EXPECT_EQ(Graphics_D3D9_StateCache_SetLightEnable(0, 0), 0);
    EXPECT_EQ(State9.MaxLightIndex, 0);
    EXPECT_EQ(Graphics_D3D9_StateCache_SetLightEnable(5, 1), 0);
    EXPECT_EQ(Graphics_D3D9_StateCache_SetLightEnable(2, 1), 0);
    EXPECT_EQ(State9.MaxLightIndex, 5);
    EXPECT_EQ(Graphics_D3D9_StateCache_SetLightEnable(5, 0), 0);
    EXPECT_EQ(State9.MaxLightIndex, 2);
    EXPECT_EQ(Graphics_D3D9_StateCache_SetLightEnable(2, 0), 0);
    EXPECT_EQ(State9.MaxLightIndex, 0);
    // An index beyond the table changes no cache entry, but the device still hears of it.
    StartTrace();
    Graphics_D3D9_StateCache_SetLightEnable(300, 1);
    EXPECT_TRUE(Traced("LightEnable(300, 1)"));
    EXPECT_EQ(State9.MaxLightIndex, 0);
}

TEST_F(VaGraphicsD3D9State, ARenderTargetSlotAboveSevenFailsWithoutDrawingTheBatch) {
    AppendTriangle();
    StartTrace();
    EXPECT_EQ(Graphics_D3D9_StateCache_SetRenderTarget(nullptr, 8), -1);
    EXPECT_EQ(Calls(), std::vector<std::string>{});
    EXPECT_EQ(State9.BatchCount, 3);
    Graphics_D3D9_FlushVertexBatch(0);
}

TEST_F(VaGraphicsD3D9State, TheReapplyPushesEveryValueAndOnlyTheFogSwitchDrawsTheBatch) {
    // The graphics core's 2D depth test on, compared less-or-equal.
    GraphSys.Draw.DepthEnable2D = 1;
    GraphSys.Draw.DepthCompare2D = 4;
    Graphics_D3D9_ApplyDrawState(0);
    AppendTriangle();
    StartTrace();
    Graphics_D3D9_StateCache_Reapply();
    const std::vector<std::string> methods = Methods();
    // The batch is drawn once, by the fog switch that comes first, before any render state goes out.
    const auto draw = std::find(methods.begin(), methods.end(), "DrawPrimitiveUP");
    const auto state = std::find(methods.begin(), methods.end(), "SetRenderState");
    EXPECT_LT(draw - methods.begin(), state - methods.begin());
    EXPECT_EQ(Draws(), 1);
    EXPECT_EQ(State9.ForceReapply, 0);
    // Values already in force go out again: z enable, z write, z function, cull none, flat shading.
    for (const char* call : {"SetRenderState(28, 0x0)", "SetRenderState(7, 0x1)", "SetRenderState(14, 0x0)",
                             "SetRenderState(23, 0x4)", "SetRenderState(22, 0x1)", "SetRenderState(9, 0x1)",
                             "SetViewport(0, 0, 640, 480"})
        EXPECT_TRUE(Traced(call)) << call;
}

TEST_F(VaGraphicsD3D9State, TheReapplySendsEveryRegisterFileWholeFromTheDeviceCopy) {
    ASSERT_EQ(GraphSys.ShadersUsable, 1);
    // A value the manager sent earlier reaches a device that lost it.
    const float value[4] = {1.5f, 2.5f, 3.5f, 4.5f};
    Graphics_D3D9_ShaderConst_Set(&D3D9ShaderConstSet, D3D9_CONST_PS_FLOAT, D3D9_USEAREA_BASE, 200, value, 1,
                                  1);
    // Behind the manager's back, as a new device would: the register no longer holds it.
    const float zero[4] = {};
    GraphicsApiRefs.D3D9Device->SetPixelShaderConstantF(200, zero, 1);
    const auto& device = static_cast<Win32::D3D::Device9*>(GraphicsApiRefs.D3D9Device)->State();
    StartTrace();
    Graphics_D3D9_StateCache_Reapply();
    std::vector<std::string> uploads;
    for (const std::string& line : D3DTesting::Trace())
        if (line.find("ShaderConstant") != std::string::npos) uploads.push_back(line);
    // The last six uploads: each file from register 0 with all its registers, in kind order.
    ASSERT_GE(uploads.size(), 6u);
    const char* const files[6][2] = {
        {"SetVertexShaderConstantF(0, ", ", 256)"}, {"SetVertexShaderConstantI(0, ", ", 16)"},
        {"SetVertexShaderConstantB(0, ", ", 16)"},  {"SetPixelShaderConstantF(0, ", ", 224)"},
        {"SetPixelShaderConstantI(0, ", ", 16)"},   {"SetPixelShaderConstantB(0, ", ", 16)"}};
    for (int i = 0; i < 6; ++i) {
        const std::string& line = uploads[uploads.size() - 6 + static_cast<std::size_t>(i)];
        EXPECT_TRUE(D3D9Test::Contains(line, files[i][0]) && D3D9Test::Contains(line, files[i][1])) << line;
    }
    EXPECT_EQ(std::memcmp(device.PSConstantsF[200], value, sizeof value), 0);
}

TEST_F(VaGraphicsD3D9State, ReleasingTheShadersUnbindsThemThroughTheCache) {
    ASSERT_NE(D3D9BaseShaderSet.Base2DVS, nullptr);
    ASSERT_EQ(Graphics_D3D9_StateCache_SetVertexShader(D3D9BaseShaderSet.Base2DVS, 1), 0);
    ASSERT_EQ(Graphics_D3D9_StateCache_SetPixelShader(D3D9BaseShaderSet.TexturePS[0], 1), 0);
    EXPECT_EQ(Graphics_D3D9_ReleaseShaders(), 0);
    EXPECT_EQ(State9.VertexShader, nullptr);
    EXPECT_EQ(State9.PixelShader, nullptr);
    EXPECT_EQ(State9.VertexShaderMode, 0);
    EXPECT_EQ(State9.PixelShaderMode, 0);
    const auto& device = static_cast<Win32::D3D::Device9*>(GraphicsApiRefs.D3D9Device)->State();
    EXPECT_EQ(device.VertexShader, nullptr);
    EXPECT_EQ(device.PixelShader, nullptr);
    // Shaders made again are bound again, not taken for the ones the cache held.
    Graphics_D3D9_LoadShaders();
    StartTrace();
    EXPECT_EQ(Graphics_D3D9_StateCache_SetVertexShader(D3D9BaseShaderSet.Base2DVS, 1), 0);
    EXPECT_TRUE(Traced("SetVertexShader"));
}

TEST_F(VaGraphicsD3D9State, TheUseIndexesFollowTheCacheAfterTheSetterThatChangedIt) {
    ASSERT_EQ(GraphSys.ShadersUsable, 1);
    Win32::D3DLIGHT9 light{};
    light.Type = 3; // directional
    EXPECT_EQ(Graphics_D3D9_StateCache_SetLight(3, &light), 0);
    EXPECT_EQ(Graphics_D3D9_StateCache_SetLighting(0), 0);
    EXPECT_EQ(Graphics_D3D9_StateCache_SetLightEnable(3, 1), 0);
    EXPECT_EQ(D3D9ShaderUseIndex.ExtraLights, 0); // lighting is off
    // Lighting switched on last: the indexes see it on.
    EXPECT_EQ(Graphics_D3D9_StateCache_SetLighting(1), 0);
    EXPECT_EQ(D3D9ShaderUseIndex.ExtraLights, 1);
    // Fog: linear mode (3), then the switch last; the fog-and-shadow index is the mode with no shadow map.
    EXPECT_EQ(Graphics_D3D9_StateCache_SetFogVertexMode(3), 0);
    EXPECT_EQ(D3D9ShaderUseIndex.FogShadow, 0); // fog is off
    EXPECT_EQ(Graphics_D3D9_StateCache_SetFogEnable(1), 0);
    EXPECT_EQ(D3D9ShaderUseIndex.FogShadow, 3);
    EXPECT_EQ(Graphics_D3D9_StateCache_SetFogEnable(0), 0);
    EXPECT_EQ(D3D9ShaderUseIndex.FogShadow, 0);
}

TEST_F(VaGraphicsD3D9State, TheBaseStateLeavesAnEmptyBatchThatAFlushDoesNotDraw) {
    EXPECT_EQ(State9.BatchCount, 0);
    EXPECT_EQ(State9.BatchPrimitive, static_cast<int>(Win32::D3DPT_POINTLIST));
    EXPECT_EQ(State9.BatchWritePointer, State9.BatchBuffers[0][State9.BatchColumn]);
    EXPECT_EQ(State9.SceneOpen, 1);
    StartTrace();
    EXPECT_EQ(Graphics_D3D9_FlushVertexBatch(0), 0);
    EXPECT_EQ(Draws(), 0);
}

TEST_F(VaGraphicsD3D9State, TheScissorRectangleIsSetButTheTestIsNeverSwitchedOn) {
    StartTrace();
    const Win32::RECT rect{4, 8, 100, 60};
    EXPECT_EQ(Graphics_D3D9_StateCache_SetScissorRect(&rect), 0);
    EXPECT_TRUE(Traced("SetScissorRect"));
    // The open scene is ended first.
    EXPECT_TRUE(Traced("EndScene"));
    EXPECT_EQ(State9.SceneOpen, 0);
    EXPECT_FALSE(Traced("SetRenderState(174,"));
}

TEST_F(VaGraphicsD3D9State, SettersWithoutADeviceAnswerTheirTableValueAndCallNothing) {
    Graphics_D3D9_TerminatePlatform();
    StartTrace();
    const Win32::D3DVIEWPORT9 viewport{0, 0, 8, 8, 0, 1};
    EXPECT_EQ(Graphics_D3D9_StateCache_SetZEnable(1), -1);
    EXPECT_EQ(Graphics_D3D9_StateCache_SetCullMode(1), 0);
    EXPECT_EQ(Graphics_D3D9_StateCache_SetViewport(&viewport), -1);
    EXPECT_EQ(Graphics_D3D9_StateCache_SetSamplingMode(1), -1);
    EXPECT_EQ(Graphics_D3D9_StateCache_SetAmbient(0xFFFFFFFF), 0);
    EXPECT_EQ(Graphics_D3D9_FlushVertexBatch(0), -1);
    EXPECT_EQ(D3DTesting::Trace(), std::vector<std::string>{});
}

// Register 43 tells the shaders the two colour sources as the device takes them: any non-zero flag
// is the vertex colour, whichever of the two setters writes the register.
TEST_F(VaGraphicsD3D9State, BothColourSourcesReachTheirRegisterAsTheDeviceTakesThem) {
    const auto& device = static_cast<Win32::D3D::Device9*>(GraphicsApiRefs.D3D9Device)->State();
    const struct {
        int first, second; // the flags, set in this order
        bool specularFirst;
        float x, y;        // diffuse, specular from the vertex
        std::string state; // the device's source of the second flag
    } cases[] = {
        {2, 1, true, 1.0f, 1.0f, "SetRenderState(145, 0x1)"},
        {2, 1, false, 1.0f, 1.0f, "SetRenderState(146, 0x2)"},
        {2, 0, true, 0.0f, 1.0f, ""},
        {1, 0, false, 1.0f, 0.0f, ""},
    };
    Graphics_D3D9_StateCache_SetDiffuseFromVertex(0);
    Graphics_D3D9_StateCache_SetSpecularFromVertex(0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first * 100 + c.second * 10 + c.specularFirst);
        const auto set = [&](bool specular, int flag) {
            return specular ? Graphics_D3D9_StateCache_SetSpecularFromVertex(flag)
                            : Graphics_D3D9_StateCache_SetDiffuseFromVertex(flag);
        };
        ASSERT_EQ(set(c.specularFirst, c.first), 0);
        StartTrace();
        ASSERT_EQ(set(!c.specularFirst, c.second), 0);
        if (!c.state.empty()) {
            EXPECT_TRUE(Traced(c.state));
        }
        Graphics_D3D9_ShaderConst_UploadAll(&D3D9ShaderConstSet);
        EXPECT_EQ(device.VSConstantsF[43][0], c.x);
        EXPECT_EQ(device.VSConstantsF[43][1], c.y);
        Graphics_D3D9_StateCache_SetDiffuseFromVertex(0);
        Graphics_D3D9_StateCache_SetSpecularFromVertex(0);
    }
}

} // namespace
