// The Direct3D 11 model shaders on the recording device: the choice of the pair as a table of slots
// worked out by hand from the slot layout, the key read from a material and the back end's lights,
// fog and shadow maps, and the set-up that makes each object once, binds it with its input layout
// and logs a failed creation, and the six model input layouts.
#include "D3D11BackEndTestSupport.h"

#include "VaModel.h"
#include "VaModelMesh.h"
#include "Windows/VaGraphicsD3D11Shaders.h"
#include "Windows/VaGraphicsD3D11State.h"
#include "Windows/VaModelD3D11Shaders.h"
#include "platform/d3d/D3D11Objects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace VaVor;
using namespace Win32;
namespace D3DTesting = Win32::D3D::Testing;

namespace {

using D3D11Test::Contains;

class VaModelD3D11Shaders : public D3D11Test::BackEndTest {
protected:
    void TearDown() override {
        Graphics_D3D11_CloseNormal3DAndModelShaderPacks();
        Graphics_D3D11_CloseShaderPacks();
        D3D11Test::BackEndTest::TearDown();
    }
};

// A mesh with its material and base material: one diffuse layer, no toon, no sphere map.
struct TestMesh {
    MODELBASE_MATERIAL Base{};
    MODEL_MATERIAL Material{};
    MODEL_MESH Mesh{};
    TestMesh() {
        Material.Base = &Base;
        Material.LayerCount = 1;
        Material.SphereMapTexture = -1;
        Mesh.Material = &Material;
    }
};

// A key of the body pass of a rigid list of a plain material with lighting off, changed by a row.
MODEL_D3D11_SHADERKEY Key(const std::function<void(MODEL_D3D11_SHADERKEY&)>& change) {
    MODEL_D3D11_SHADERKEY key{};
    change(key);
    return key;
}

void FourLights(MODEL_D3D11_SHADERKEY& k) {
    k.Lighting = 1, k.LightsOn = 4, k.EnabledLights = 4;
}

TEST_F(VaModelD3D11Shaders, TheChoiceFollowsTheSlotTable) {
    ASSERT_EQ(Graphics_D3D11_OpenModelShaderPack(), 1);
    const struct {
        const char* Name;
        MODEL_D3D11_SHADERKEY Key;
        int Vertex, Pixel, PerPixel;
    } rows[] = {
        {"outline: outline vertex shader, unlit type-0 pixel shader without layer", Key([](auto& k) {
             k.Outline = 1, k.Skinning = 1, k.Fog = 2, k.AlphaTest = 1, k.Type = 1, k.Layer = 3;
         }),
         588, 1627, 0},
        {"into a shadow map, toon 2 with a sphere map in mode 1", Key([](auto& k) {
             k.ShadowMapDrawing = 1, k.Type = 2, k.Sphere = 2, k.DiffuseGradation = 1, k.Skinning = 2;
             k.NormalMap = 1, k.AlphaTest = 1, k.Lighting = 1;
         }),
         607, 1613, 0},
        {"into a shadow map, toon 1: the sphere map does not count",
         Key([](auto& k) { k.ShadowMapDrawing = 1, k.Type = 1, k.DiffuseGradation = 1, k.Sphere = 2; }), 602,
         1594, 0},
        {"into a shadow map, type 5",
         Key([](auto& k) { k.ShadowMapDrawing = 1, k.Type = 5, k.AlphaTest = 1; }), 602, 1617, 0},
        {"type 5: unlit vertex shader without fog",
         Key([](auto& k) { k.Type = 5, k.Fog = 3, k.Skinning = 1, k.NormalMap = 1, k.Lighting = 1; }), 620,
         564, 0},
        {"directional, point, off: K 11, L 5", Key([](auto& k) {
             k.Lighting = 1, k.LightsOn = 2, k.EnabledLights = 2, k.Combination = 11,
             k.ReducedCombination = 5;
             k.AlphaTest = 1;
         }),
         643, 2087, 0},
        {"three lights stay per vertex; the last slots of both groups", Key([](auto& k) {
             k.Lighting = 1, k.LightsOn = 3, k.EnabledLights = 3, k.Combination = 19,
             k.ReducedCombination = 9;
             k.Shadow = 1, k.Skinning = 2, k.NormalMap = 1, k.Fog = 3, k.Layer = 4;
         }),
         1591, 2474, 0},
        {"four lights per pixel", Key(FourLights), 2, 320, 1},
        {"four lights per pixel, toon 1", Key([](auto& k) {
             FourLights(k);
             k.Type = 1, k.DiffuseGradation = 1, k.SpecularGradation = 1, k.NormalMap = 1, k.Shadow = 1;
             k.AlphaTest = 1, k.Skinning = 1, k.Fog = 1;
         }),
         39, 237, 1},
        {"six lights per pixel, toon 2 with a multiplied sphere map",
         Key([](auto& k) { k.Lighting = 1, k.LightsOn = 6, k.EnabledLights = 6, k.Type = 2, k.Sphere = 1; }),
         2, 264, 1},
        {"per vertex, toon 1", Key([](auto& k) {
             k.Lighting = 1, k.LightsOn = 2, k.EnabledLights = 2, k.Combination = 11,
             k.ReducedCombination = 5;
             k.Type = 1, k.DiffuseGradation = 1;
         }),
         643, 1726, 0},
        {"per vertex, toon 2 with shadow maps", Key([](auto& k) {
             k.Lighting = 1, k.LightsOn = 2, k.EnabledLights = 2, k.Combination = 11,
             k.ReducedCombination = 5;
             k.Type = 2, k.Sphere = 2, k.Shadow = 1, k.AlphaTest = 1;
         }),
         1123, 2067, 0},
        {"lighting on, every slot off, five lights in the draw state",
         Key([](auto& k) { k.Lighting = 1, k.EnabledLights = 5; }), 632, 2076, 0},
        {"lighting off, second layer", Key([](auto& k) { k.Layer = 2, k.AlphaTest = 1, k.Fog = 2; }), 610,
         1631, 0},
        {"lighting off, toon 1", Key([](auto& k) { k.Type = 1, k.DiffuseGradation = 1, k.Fog = 1; }), 609,
         1620, 0},
        {"lighting off, toon 2", Key([](auto& k) { k.Type = 2, k.AlphaTest = 1; }), 608, 1623, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        const MODEL_D3D11_SHADERCHOICE choice = Model_D3D11_ChooseShaders(row.Key);
        EXPECT_EQ(choice.VertexSlot, row.Vertex);
        EXPECT_EQ(choice.PixelSlot, row.Pixel);
        EXPECT_EQ(choice.PerPixel, row.PerPixel);
    }

    // Without the per-pixel program the four lights take the per-vertex pair.
    SHADERCODE_SLOT& code = D3D11ModelShaderCode.Code[320];
    const SHADERCODE_SLOT kept = code;
    code = SHADERCODE_SLOT{nullptr, 0};
    const MODEL_D3D11_SHADERCHOICE fallback = Model_D3D11_ChooseShaders(Key(FourLights));
    code = kept;
    EXPECT_EQ(fallback.VertexSlot, 632);
    EXPECT_EQ(fallback.PixelSlot, 2076);
    EXPECT_EQ(fallback.PerPixel, 0);
}

TEST_F(VaModelD3D11Shaders, TheKeyReadsTheMaterialAndTheBackEnd) {
    ASSERT_EQ(Graphics_D3D11_PlatformStage0(), 0);
    // Slot 0 directional, slot 1 point, slot 2 off; fog 2; shadow maps in use.
    D3D11LIGHTPARAMS light{};
    light.Type = 3;
    ASSERT_EQ(Graphics_D3D11_StateCache_SetLight(0, &light), 0);
    light.Type = 1;
    ASSERT_EQ(Graphics_D3D11_StateCache_SetLight(1, &light), 0);
    Graphics_D3D11_StateCache_SetLightEnable(0, 1);
    Graphics_D3D11_StateCache_SetLightEnable(1, 1);
    Graphics_D3D11_StateCache_SetLighting(1);
    Graphics_D3D11_StateCache_SetFogEnable(1);
    D3D11Cache.FogMode = 2;
    GraphSys.Draw.ShadowMapsInUse = 2;
    TestMesh t;
    const MODEL_D3D11_SHADERKEY lit = Model_D3D11_ReadShaderKey(&t.Mesh, 3, 0);
    EXPECT_EQ(lit.Combination, 11);
    EXPECT_EQ(lit.ReducedCombination, 5);
    EXPECT_EQ(lit.LightsOn, 2);
    EXPECT_EQ(lit.Lighting, 1);
    EXPECT_EQ(lit.Fog, 2);
    EXPECT_EQ(lit.Shadow, 1);
    EXPECT_EQ(lit.Skinning, 0) << "a list skinned on the processor draws as rigid";
    EXPECT_EQ(lit.Outline, 0);
    // The same lights the other way round number alike: the combination follows the light kinds, not
    // the slots they were set in.
    light.Type = 1;
    ASSERT_EQ(Graphics_D3D11_StateCache_SetLight(0, &light), 0);
    light.Type = 3;
    ASSERT_EQ(Graphics_D3D11_StateCache_SetLight(1, &light), 0);
    const MODEL_D3D11_SHADERKEY swapped = Model_D3D11_ReadShaderKey(&t.Mesh, 0, 0);
    EXPECT_EQ(swapped.Combination, 11);
    EXPECT_EQ(swapped.ReducedCombination, 5);

    const struct {
        const char* Name;
        std::function<void(TestMesh&)> Change;
        std::function<int(const MODEL_D3D11_SHADERKEY&)> Read;
        int Want;
    } rows[] = {
        {"alpha test, compare 5", [](TestMesh& m) { m.Material.AlphaTest = 1, m.Material.AlphaFunc = 5; },
         [](const auto& k) { return k.AlphaTest; }, 0},
        {"alpha test, compare 7", [](TestMesh& m) { m.Material.AlphaTest = 1, m.Material.AlphaFunc = 7; },
         [](const auto& k) { return k.AlphaTest; }, 1},
        {"second layer multiplied twice",
         [](TestMesh& m) { m.Material.LayerCount = 2, m.Material.Layer1Blend = 3; },
         [](const auto& k) { return k.Layer; }, 4},
        {"second layer of an unknown blend type",
         [](TestMesh& m) { m.Material.LayerCount = 2, m.Material.Layer1Blend = 9; },
         [](const auto& k) { return k.Layer; }, 1},
        {"one layer", [](TestMesh& m) { m.Material.Layer1Blend = 3; }, [](const auto& k) { return k.Layer; },
         0},
        {"sphere map mode 1", [](TestMesh& m) { m.Material.SphereMapTexture = 0, m.Material.SphereMode = 1; },
         [](const auto& k) { return k.Sphere; }, 2},
        {"sphere map mode 2", [](TestMesh& m) { m.Material.SphereMapTexture = 2, m.Material.SphereMode = 2; },
         [](const auto& k) { return k.Sphere; }, 1},
        {"sphere map mode 3", [](TestMesh& m) { m.Material.SphereMapTexture = 2, m.Material.SphereMode = 3; },
         [](const auto& k) { return k.Sphere; }, 0},
        {"no sphere map", [](TestMesh& m) { m.Material.SphereMode = 1; },
         [](const auto& k) { return k.Sphere; }, 0},
        {"multiplying diffuse gradation",
         [](TestMesh& m) { m.Base.Kind = 1, m.Material.DiffuseGradBlend = 2; },
         [](const auto& k) { return k.DiffuseGradation; }, 1},
        {"adding specular gradation", [](TestMesh& m) { m.Base.Kind = 1, m.Material.SpecularGradBlend = 1; },
         [](const auto& k) { return k.SpecularGradation; }, 1},
        {"normal map", [](TestMesh& m) { m.Base.NormalMapLayerCount = 1; },
         [](const auto& k) { return k.NormalMap; }, 1},
        {"material type 8", [](TestMesh& m) { m.Base.Kind = 8; }, [](const auto& k) { return k.Type; }, 8},
        {"material type 9 draws as type 0", [](TestMesh& m) { m.Base.Kind = 9; },
         [](const auto& k) { return k.Type; }, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        TestMesh m;
        row.Change(m);
        EXPECT_EQ(row.Read(Model_D3D11_ReadShaderKey(&m.Mesh, 2, 1)), row.Want);
    }
    EXPECT_EQ(Model_D3D11_ReadShaderKey(&t.Mesh, 2, 1).Skinning, 2);
    EXPECT_EQ(Model_D3D11_ReadShaderKey(&t.Mesh, 2, 1).Outline, 1);
    Graphics_D3D11_TerminatePlatform();
}

// The set-up makes the chosen objects on first use, binds them with the input layout of the list's
// vertex, and hands the alpha test to the back end; a failed creation is logged and tried again.
TEST_F(VaModelD3D11Shaders, TheSetUpMakesBindsAndRetries) {
    ASSERT_EQ(Graphics_D3D11_PlatformStage0(), 0);
    TestMesh t;
    TestMesh bare;
    bare.Material.Base = nullptr;
    EXPECT_EQ(Model_D3D11_ShaderSetup(&bare.Mesh, 0, 0), 0) << "no base material";
    t.Material.AlphaTest = 1, t.Material.AlphaFunc = 5, t.Material.AlphaRef = 128;
    D3DTesting::SetTracing(true);
    D3DTesting::FailMethod("CreatePixelShader", Win32::E_FAIL, 1);
    EXPECT_EQ(Model_D3D11_ShaderSetup(&t.Mesh, 3, 0), 0);
    EXPECT_TRUE(Contains(Log(), "Model_D3D11_ShaderSetup でピクセルシェーダーの作成に失敗しました その２"));
    // Lighting off: the unlit rigid pair with fog 0, the pixel shader of type 0 without test.
    ID3D11DeviceChild* const* objects = D3D11ModelShaderCode.Objects;
    EXPECT_NE(objects[608], nullptr);
    EXPECT_EQ(objects[1626], nullptr);
    EXPECT_EQ(D3D11Cache.VertexShader, objects[608]) << "the vertex shader stays bound";
    EXPECT_EQ(D3D11Cache.AlphaTestRef, 128);
    EXPECT_EQ(D3D11Cache.AlphaTestCompare, 5);
    D3DTesting::ClearTrace();
    EXPECT_EQ(Model_D3D11_ShaderSetup(&t.Mesh, 3, 0), 1);
    EXPECT_EQ(D3D11Cache.PixelShader, objects[1626]);
    // The layout's own vertex shader (the per-vertex one without lights) is made for its signature.
    EXPECT_EQ(D3DTesting::TraceMethods(),
              (std::vector<std::string>{"CreatePixelShader", "PSSetShader", "CreateVertexShader",
                                        "CreateInputLayout", "IASetInputLayout"}));
    EXPECT_NE(objects[632], nullptr);
    EXPECT_EQ(D3D11Cache.InputLayout, D3D11Cache.ModelLayouts[0][0]);
    D3DTesting::ClearTrace();
    EXPECT_EQ(Model_D3D11_ShaderSetup(&t.Mesh, 0, 0), 1);
    EXPECT_TRUE(D3DTesting::TraceMethods().empty()) << "nothing is made or bound twice";

    // Alpha test off: reference -1; eight bones with a normal map take their own layout.
    t.Material.AlphaTest = 0;
    t.Base.NormalMapLayerCount = 1;
    EXPECT_EQ(Model_D3D11_ShaderSetup(&t.Mesh, 2, 0), 1);
    EXPECT_EQ(D3D11Cache.AlphaTestRef, -1);
    EXPECT_NE(D3D11Cache.ModelLayouts[1][2], nullptr);
    EXPECT_EQ(D3D11Cache.InputLayout, D3D11Cache.ModelLayouts[1][2]);

    // A layout that cannot be made leaves none bound and the list still counts as ready; the next call
    // makes it.
    D3DTesting::FailMethod("CreateInputLayout", Win32::E_FAIL, 1);
    EXPECT_EQ(Model_D3D11_ShaderSetup(&t.Mesh, 1, 0), 1);
    EXPECT_EQ(D3D11Cache.ModelLayouts[1][1], nullptr);
    EXPECT_EQ(D3D11Cache.InputLayout, nullptr);
    EXPECT_EQ(Model_D3D11_ShaderSetup(&t.Mesh, 1, 0), 1);
    EXPECT_NE(D3D11Cache.ModelLayouts[1][1], nullptr);
    EXPECT_EQ(D3D11Cache.InputLayout, D3D11Cache.ModelLayouts[1][1]);

    // An empty code slot counts as a failed creation: the unlit rigid vertex shader with a normal map,
    // fog 0, not made yet.
    SHADERCODE_SLOT& unlit = D3D11ModelShaderCode.Code[612];
    const SHADERCODE_SLOT keptUnlit = unlit;
    unlit = SHADERCODE_SLOT{nullptr, 0};
    EXPECT_EQ(Model_D3D11_ShaderSetup(&t.Mesh, 0, 0), 0);
    EXPECT_TRUE(Contains(Log(), "Model_D3D11_ShaderSetup で頂点シェーダーの作成に失敗しました その２"));
    EXPECT_EQ(D3D11ModelShaderCode.Objects[612], nullptr);
    unlit = keptUnlit;

    // The per-pixel pair names its failures apart: four lights in the graphics core and in the back end.
    const VEC3F down{0, -1, 0};
    std::vector<int> lights;
    while (static_cast<int>(lights.size()) < 4) lights.push_back(CreateDirectionalLight(&down));
    SetLightingEnabled(1);
    ApplyLightSettings();
    ASSERT_GT(CountEnabledLights(), 3);
    D3D11LIGHTPARAMS light{};
    light.Type = 3;
    for (int i = 0; i < 4; ++i) {
        Graphics_D3D11_StateCache_SetLight(i, &light);
        Graphics_D3D11_StateCache_SetLightEnable(i, 1);
    }
    Graphics_D3D11_StateCache_SetLighting(1);
    D3DTesting::FailMethod("CreateVertexShader", Win32::E_FAIL, 1);
    EXPECT_EQ(Model_D3D11_ShaderSetup(&t.Mesh, 0, 0), 0);
    EXPECT_TRUE(Contains(Log(), "Model_D3D11_ShaderSetup で頂点シェーダーの作成に失敗しました その１"));
    for (int light : lights) DeleteLight(light);
    ApplyLightSettings();
    Graphics_D3D11_TerminatePlatform();
    for (int slot = 0; slot < D3D11ModelSlotCount; ++slot) EXPECT_EQ(objects[slot], nullptr) << slot;
}

// The six model layouts: the 64-byte base (88 with tangent and binormal), then blend indices and
// weights per four bones; each made once against its vertex shader, which a failure names.
TEST_F(VaModelD3D11Shaders, TheModelLayoutsPlaceTheBlendDataAfterTheirBase) {
    EXPECT_EQ(Graphics_D3D11_InputLayout_Model_Create(0, 0), -1) << "no device";
    ASSERT_EQ(Graphics_D3D11_PlatformStage0(), 0);
    ASSERT_EQ(Graphics_D3D11_OpenModelShaderPack(), 1);
    D3DTesting::FailMethod("CreateVertexShader", Win32::E_FAIL, 1);
    EXPECT_EQ(Graphics_D3D11_InputLayout_Model_Create(1, 2), -1);
    EXPECT_TRUE(
        Contains(Log(), "Graphics_D3D11_InputLayout_Model_Create で頂点シェーダーの作成に失敗しました"));
    EXPECT_EQ(D3D11Cache.ModelLayouts[1][2], nullptr);
    // Signature: the per-vertex shader of the same vertex without shadow maps, fog or lights.
    const struct {
        int NormalMap, Skinning, Signature;
        std::size_t Elements;
        UINT End, Indices0, Weights0, Indices1, Weights1; // 0: absent
    } rows[] = {{0, 0, 632, 6, 64, 0, 0, 0, 0},       {0, 1, 792, 8, 84, 64, 68, 0, 0},
                {0, 2, 952, 10, 104, 64, 68, 84, 88}, {1, 0, 712, 8, 88, 0, 0, 0, 0},
                {1, 1, 872, 10, 108, 88, 92, 0, 0},   {1, 2, 1032, 12, 128, 88, 92, 108, 112}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.NormalMap * 3 + row.Skinning);
        ASSERT_EQ(Graphics_D3D11_InputLayout_Model_Create(row.NormalMap, row.Skinning), 0);
        Win32::ID3D11InputLayout* layout = D3D11Cache.ModelLayouts[row.NormalMap][row.Skinning];
        ASSERT_NE(layout, nullptr);
        EXPECT_NE(D3D11ModelShaderCode.Objects[row.Signature], nullptr);
        ASSERT_EQ(Graphics_D3D11_InputLayout_Model_Create(row.NormalMap, row.Skinning), 0);
        EXPECT_EQ(D3D11Cache.ModelLayouts[row.NormalMap][row.Skinning], layout) << "made once";
        const auto& elements = Win32::D3D::FrontAs<Win32::D3D::InputLayout11>(layout)->Description.Elements;
        EXPECT_EQ(elements.size(), row.Elements);
        UINT end = 0;
        std::map<std::string, UINT> at;
        for (const auto& e : elements) {
            at[e.SemanticName + std::to_string(e.SemanticIndex)] = e.AlignedByteOffset;
            const UINT bytes = e.Format == Win32::DXGI_FORMAT_R32G32B32A32_FLOAT ? 16
                               : e.Format == Win32::DXGI_FORMAT_R32G32B32_FLOAT  ? 12
                                                                                 : 4;
            end = std::max(end, e.AlignedByteOffset + bytes);
            if (e.SemanticName == "COLOR") {
                EXPECT_EQ(e.Format, Win32::DXGI_FORMAT_R8G8B8A8_UNORM);
            } else if (e.SemanticName == "BLENDINDICES") {
                EXPECT_EQ(e.Format, Win32::DXGI_FORMAT_R8G8B8A8_UINT);
            }
        }
        EXPECT_EQ(end, row.End);
        std::map<std::string, UINT> want{{"POSITION0", 0}, {"NORMAL0", 12},   {"COLOR0", 24},
                                         {"COLOR1", 28},   {"TEXCOORD0", 32}, {"TEXCOORD1", 48}};
        if (row.NormalMap) want["TANGENT0"] = 64, want["BINORMAL0"] = 76;
        if (row.Indices0) want["BLENDINDICES0"] = row.Indices0, want["BLENDWEIGHT0"] = row.Weights0;
        if (row.Indices1) want["BLENDINDICES1"] = row.Indices1, want["BLENDWEIGHT1"] = row.Weights1;
        EXPECT_EQ(at, want);
    }
    Graphics_D3D11_TerminatePlatform();
    for (const auto& kinds : D3D11Cache.ModelLayouts)
        for (Win32::ID3D11InputLayout* layout : kinds) EXPECT_EQ(layout, nullptr);
}

} // namespace
