// The Direct3D 11 model shaders of a triangle list: the choice of the vertex and pixel slot of the
// model pack from the pass, the list's vertex, the material and the back end's state, the objects
// made from their code on first use, and their binding with the model input layout.
#include "Windows/VaModelD3D11Shaders.h"

#include "VaGraphics.h"
#include "VaLog.h"
#include "VaModelMesh.h"
#include "Windows/VaGraphicsD3D11.h"
#include "Windows/VaGraphicsD3D11Shaders.h"
#include "Windows/VaGraphicsD3D11State.h"

namespace VaVor {

using namespace Win32;

namespace {

namespace Slot = D3D11ModelSlots;

bool HasCode(int slot) {
    return D3D11ModelShaderCode.Code[slot].Code != nullptr;
}

// The first pair that fits, as the choice's cases list it; Pixel-lit pairs are tried only with
// lighting on and more than three lights.
MODEL_D3D11_SHADERCHOICE Choose(const MODEL_D3D11_SHADERKEY& k) {
    const int d = k.Shadow, s = k.Skinning, n = k.NormalMap, f = k.Fog, a = k.AlphaTest, l = k.Layer;
    const int gd = k.DiffuseGradation, gs = k.SpecularGradation, j = k.Sphere, t = k.Type;
    if (k.Outline) return {Slot::OutlineVS + (s * 2 + n) * 4 + f, Slot::SinglePS + 10 + a, 0};
    if (k.ShadowMapDrawing) {
        const int vertex = Slot::ShadowDrawVS + s * 2 + n;
        if (t != 1 && t != 2) return {vertex, Slot::SinglePS + a, 0};
        // The sphere map counts for type 2 only, the diffuse gradation for type 1 only.
        const int sphere = t == 2 ? j : 0, gradation = t == 1 ? gd : 0;
        return {vertex, Slot::ToonShadowDrawPS + ((t - 1) * 3 + sphere) * 4 + gradation * 2 + a, 0};
    }
    if (t >= 3) return {Slot::UnlitVS + (s * 2 + n) * 4, Slot::MaterialTypePS + t * 2 + a, 0};
    if (!k.Lighting) {
        const int pixel = t == 1   ? Slot::SinglePS + 2 + gd * 2 + a
                          : t == 2 ? Slot::SinglePS + 6 + a
                                   : Slot::SinglePS + 10 + l * 2 + a;
        return {Slot::UnlitVS + (s * 2 + n) * 4 + f, pixel, 0};
    }
    const int vertex = ((d * 3 + s) * 2 + n) * 4 + f;
    if (k.LightsOn > 0 && k.EnabledLights > 3) {
        const int c = k.LightsOn - 1;
        const int pixel = t == 1 ? Slot::PixelLitToon1PS + ((((d * 2 + gd) * 2 + gs) * 2 + n) * 6 + c) * 2 + a
                          : t == 2 ? Slot::PixelLitToon2PS + ((d * 3 + j) * 6 + c) * 2 + a
                                   : Slot::PixelLitPS + (((d * 5 + l) * 2 + n) * 6 + c) * 2 + a;
        if (HasCode(Slot::PixelLitVS + vertex) && HasCode(pixel))
            return {Slot::PixelLitVS + vertex, pixel, 1};
    }
    const int L = k.ReducedCombination;
    const int pixel = t == 1   ? Slot::VertexLitToon1PS + ((((d * 2 + gd) * 2 + gs) * 2 + n) * 10 + L) * 2 + a
                      : t == 2 ? Slot::VertexLitToon2PS + ((d * 3 + j) * 10 + L) * 2 + a
                               : Slot::VertexLitPS + (((d * 5 + l) * 2 + n) * 10 + L) * 2 + a;
    return {Slot::VertexLitVS + vertex * 20 + k.Combination, pixel, 0};
}

int Within(int value, int low, int high) {
    return value < low ? low : value > high ? high : value;
}

// The object of a slot, made from its code when it is not made yet; null, with the failure logged,
// when that fails (the slot stays empty, so the next call tries again).
template <class T>
T* ObjectOf(int slot, int (*create)(const SHADERCODE_SLOT*, T**, int), const char16_t* failure) {
    ID3D11DeviceChild*& object = D3D11ModelShaderCode.Objects[slot];
    if (object == nullptr) {
        T* made = nullptr;
        if (create(&D3D11ModelShaderCode.Code[slot], &made, 1) != 0) {
            LogWriteUTF16(failure);
            return nullptr;
        }
        object = made;
    }
    return static_cast<T*>(object);
}

} // namespace

MODEL_D3D11_SHADERCHOICE Model_D3D11_ChooseShaders(const MODEL_D3D11_SHADERKEY& key) {
    return Choose(key);
}

MODEL_D3D11_SHADERKEY Model_D3D11_ReadShaderKey(const MODEL_MESH* mesh, int skinning, int pass) {
    const MODEL_MATERIAL& material = *mesh->Material;
    const MODELBASE_MATERIAL& base = *material.Base;
    MODEL_D3D11_SHADERKEY key{};
    key.Outline = pass == 1 ? 1 : 0;
    // Kinds outside 1 and 2 (3 is skinned on the processor) draw with the rigid shaders.
    key.Skinning = skinning == 1 || skinning == 2 ? skinning : 0;
    key.NormalMap = base.NormalMapLayerCount > 0 ? 1 : 0;
    key.AlphaTest = Graphics_D3D11_NeedAlphaTestShader(material.AlphaTest, material.AlphaFunc);
    // Blend types outside 0 to 3 blend by the texture's alpha, as type 0 does; types outside 0 to 8
    // draw as a normal material.
    key.Layer = material.LayerCount >= 2
                    ? (material.Layer1Blend >= 0 && material.Layer1Blend <= 3 ? material.Layer1Blend + 1 : 1)
                    : 0;
    key.Type = base.Kind >= 0 && base.Kind <= 8 ? base.Kind : 0;
    key.DiffuseGradation = material.DiffuseGradBlend == 2 ? 1 : 0;
    key.SpecularGradation = material.SpecularGradBlend == 1 ? 1 : 0;
    key.Sphere = material.SphereMapTexture < 0 ? 0
                 : material.SphereMode == 1    ? 2
                 : material.SphereMode == 2    ? 1
                                               : 0;
    D3D11NORMAL3DSTATE state{};
    Graphics_D3D11_StateCache_ReadNormal3DState(&state);
    key.Shadow = GraphSys.Draw.ShadowMapsInUse > 0 ? 1 : 0;
    key.ShadowMapDrawing = GraphSys.Draw.ShadowMapDrawing != 0 ? 1 : 0;
    key.Fog = state.FogOn ? Within(state.FogMode, 0, 3) : 0;
    key.Lighting = state.Lighting != 0 ? 1 : 0;
    for (const int on : state.LightOn) key.LightsOn += on != 0 ? 1 : 0;
    const D3D11LIGHTCOMBOS combos = Graphics_D3D11_LightCombinations(state);
    key.Combination = combos.L20;
    key.ReducedCombination = combos.L10;
    key.EnabledLights = CountEnabledLights();
    return key;
}

int Model_D3D11_ShaderSetup(MODEL_MESH* mesh, int skinning, int pass) {
    // A mesh without a material has nothing to choose by: its list is skipped.
    if (mesh == nullptr || mesh->Material == nullptr || mesh->Material->Base == nullptr) return 0;
    if (!Graphics_D3D11_OpenModelShaderPack()) return 0;
    const MODEL_MATERIAL& material = *mesh->Material;
    if (material.AlphaTest) {
        Graphics_D3D11_StateCache_SetAlphaTestRef(material.AlphaRef);
        Graphics_D3D11_StateCache_SetAlphaTestMode(material.AlphaFunc);
    } else {
        Graphics_D3D11_StateCache_SetAlphaTestRef(-1);
    }
    const MODEL_D3D11_SHADERKEY key = Model_D3D11_ReadShaderKey(mesh, skinning, pass);
    const MODEL_D3D11_SHADERCHOICE choice = Choose(key);
    ID3D11VertexShader* vertex = ObjectOf<ID3D11VertexShader>(
        choice.VertexSlot, &Graphics_D3D11_CreateVertexShaders,
        choice.PerPixel ? u"Model_D3D11_ShaderSetup で頂点シェーダーの作成に失敗しました その１\n"
                        : u"Model_D3D11_ShaderSetup で頂点シェーダーの作成に失敗しました その２\n");
    if (vertex == nullptr) return 0;
    Graphics_D3D11_StateCache_SetVertexShader(vertex, 0);
    Graphics_D3D11_StateCache_ResetGeometryShader();
    // A pixel shader that cannot be made leaves the vertex shader bound.
    ID3D11PixelShader* pixel = ObjectOf<ID3D11PixelShader>(
        choice.PixelSlot, &Graphics_D3D11_CreatePixelShaders,
        choice.PerPixel ? u"Model_D3D11_ShaderSetup でピクセルシェーダーの作成に失敗しました その１\n"
                        : u"Model_D3D11_ShaderSetup でピクセルシェーダーの作成に失敗しました その２\n");
    if (pixel == nullptr) return 0;
    Graphics_D3D11_StateCache_SetPixelShader(pixel, 0);
    // A layout that cannot be made leaves none bound; the list still counts as ready.
    Graphics_D3D11_InputLayout_Model_Create(key.NormalMap, key.Skinning);
    Graphics_D3D11_StateCache_SetInputLayout(D3D11Cache.ModelLayouts[key.NormalMap][key.Skinning]);
    return 1;
}

} // namespace VaVor
