// The Direct3D 11 back end's shaders: the shader packs compiled into the library, the shader sets
// made from them (the 2D base set at start-up, the lit-3D set and the model code on first use;
// VaGraphicsD3D11ShaderPacks.cpp), the choice of the lit-3D pair per draw, the native shaders behind
// shader handles, and the textures and constants of shadow maps (VaGraphicsD3D11Shaders.cpp).
#pragma once

#include "VaArchive_Pack.h"
#include "Windows/VaGraphicsD3D11.h"
#include "Windows/VaGraphicsShaderPacks.h"

namespace VaVor {

// One program inside an opened pack: it points into the pack's expanded image and lives as long as
// the pack is open.
struct SHADERCODE_SLOT {
    const void* Code; // null when the pack holds no code for the slot
    std::uint32_t Size;
};

// ---- The 2D base set (base pack 1): code slots and the objects made from them ----
struct D3D11BASESHADERSET {
    // Code, in size-table order.
    SHADERCODE_SLOT StandardVSCode[D3D11BaseCounts::StandardVS];
    SHADERCODE_SLOT NoTexturePSCode[D3D11BaseCounts::NoTexturePS];
    SHADERCODE_SLOT TexturePSCode[D3D11BaseCounts::TexturePS];
    SHADERCODE_SLOT MaskPSCode[D3D11BaseCounts::MaskPS];
    SHADERCODE_SLOT MaskReversePSCode[D3D11BaseCounts::MaskReversePS];
    SHADERCODE_SLOT MaskChannelPSCode[D3D11BaseCounts::MaskChannelPS];
    SHADERCODE_SLOT MaskChannelReversePSCode[D3D11BaseCounts::MaskChannelReversePS];
    SHADERCODE_SLOT BlitVSCode[D3D11BaseCounts::BlitVS];
    SHADERCODE_SLOT Blit8TexCoordVSCode[D3D11BaseCounts::Blit8TexCoordVS];
    SHADERCODE_SLOT BlitPSCode[D3D11BaseCounts::BlitPS];
    // Objects, made at start-up.
    Win32::ID3D11VertexShader* StandardVS[D3D11BaseCounts::StandardVS];  // by DrawVertexType
    Win32::ID3D11PixelShader* NoTexturePS[D3D11BaseCounts::NoTexturePS]; // [D3D11NoTexturePSIndex]
    Win32::ID3D11PixelShader* TexturePS[D3D11BaseCounts::TexturePS];     // [D3D11TexturePSIndex]
    Win32::ID3D11PixelShader* MaskPS[D3D11BaseCounts::MaskPS];
    Win32::ID3D11PixelShader* MaskReversePS[D3D11BaseCounts::MaskReversePS];
    Win32::ID3D11PixelShader* MaskChannelPS[D3D11BaseCounts::MaskChannelPS]; // channel 0 A, 1 R, 2 G, 3 B
    Win32::ID3D11PixelShader* MaskChannelReversePS[D3D11BaseCounts::MaskChannelReversePS];
    Win32::ID3D11VertexShader* BlitVS[D3D11BaseCounts::BlitVS];
    Win32::ID3D11VertexShader* Blit8TexCoordVS[D3D11BaseCounts::Blit8TexCoordVS];
    Win32::ID3D11PixelShader* BlitPS[D3D11BaseCounts::BlitPS];
};
extern D3D11BASESHADERSET D3D11BaseShaderSet;

// The index components of the 2D pixel shaders: kind = the blend kind (0-6) of the blend-table row
// in use; ach = 1 when the emulated alpha test is on with a comparison other than 5; igcolor = the
// ignore-texture-colour switch; igtalpha = the texture's alpha is ignored; group = 0 without a
// blend texture, 1-3 for blend-texture modes 0-2.
constexpr int D3D11NoTexturePSIndex(int kind, int ach) {
    return kind * 2 + ach;
}
constexpr int D3D11TexturePSIndex(int group, int kind, int igcolor, int igtalpha, int ach) {
    return group * 56 + kind * 8 + igcolor * 4 + igtalpha * 2 + ach;
}

// ---- The lit-3D set (vertex type 5): code slots and the objects made on demand ----
struct D3D11NORMAL3DSHADERSET {
    SHADERCODE_SLOT PixelLitVSCode[D3D11Normal3DCounts::PixelLitVS];
    SHADERCODE_SLOT PixelLitPSCode[D3D11Normal3DCounts::PixelLitPS];
    SHADERCODE_SLOT ShadowDrawVSCode[D3D11Normal3DCounts::ShadowDrawVS];
    SHADERCODE_SLOT UnlitVSCode[D3D11Normal3DCounts::UnlitVS];
    SHADERCODE_SLOT VertexLitVSCode[D3D11Normal3DCounts::VertexLitVS];
    SHADERCODE_SLOT ShadowDrawPSCode[D3D11Normal3DCounts::ShadowDrawPS];
    SHADERCODE_SLOT UnlitPSCode[D3D11Normal3DCounts::UnlitPS];
    SHADERCODE_SLOT VertexLitPSCode[D3D11Normal3DCounts::VertexLitPS];
    Win32::ID3D11VertexShader* PixelLitVS[D3D11Normal3DCounts::PixelLitVS]; // shadow*4 + fog
    Win32::ID3D11PixelShader*
        PixelLitPS[D3D11Normal3DCounts::PixelLitPS]; // ((shadow*84 + L84)*7 + kind)*2 + ach
    Win32::ID3D11VertexShader* ShadowDrawVS[D3D11Normal3DCounts::ShadowDrawVS]; // only the first is used
    Win32::ID3D11VertexShader* UnlitVS[D3D11Normal3DCounts::UnlitVS];           // fog
    Win32::ID3D11VertexShader* VertexLitVS[D3D11Normal3DCounts::VertexLitVS];   // (shadow*4 + fog)*20 + L20
    Win32::ID3D11PixelShader* ShadowDrawPS[D3D11Normal3DCounts::ShadowDrawPS];  // ach
    Win32::ID3D11PixelShader* UnlitPS[D3D11Normal3DCounts::UnlitPS];            // kind*2 + ach
    Win32::ID3D11PixelShader*
        VertexLitPS[D3D11Normal3DCounts::VertexLitPS]; // ((shadow*10 + L10)*7 + kind)*2 + ach
};
extern D3D11NORMAL3DSHADERSET D3D11Normal3DShaderSet;

// ---- The model code (model pack) and the objects the model back end makes from it ----
struct D3D11MODELSHADERCODE {
    SHADERCODE_SLOT Code[D3D11ModelSlotCount];
    // A vertex or a pixel shader, as the slot's group of the model pack says; made by the model back
    // end (Graphics_D3D11_CreateVertexShaders / CreatePixelShaders), released here.
    Win32::ID3D11DeviceChild* Objects[D3D11ModelSlotCount];
};
extern D3D11MODELSHADERCODE D3D11ModelShaderCode;

// The RGBA-mix programs of the graph filters (base pack 2), valid while the base packs are open.
extern SHADERCODE_SLOT D3D11RgbaMixShaderCode[D3D11RgbaMixSlotCount];

// Light-combination numbers, built when the base packs are opened: the non-increasing tuples of
// light types (0 none, 1 point, 2 spot, 3 directional) or, for LightCombo10, of light classes (0 none,
// 1 point or spot, 2 directional), numbered in lexicographic order; other entries 0.
extern std::uint16_t D3D11LightCombo84[4][4][4][4][4][4];
extern std::uint16_t D3D11LightCombo20[4][4][4];
extern std::uint16_t D3D11LightCombo10[3][3][3];

// The packs as the back end holds them. A pack's text is decoded in place once per process; its
// expanded image lives while the pack is open. The base archive (pack 3) is Base3.Archive.
struct D3D11SHADERPACKSTATE {
    ARCHIVE_PACK Base1, Base2, Base3, Normal3D, Model;
    int Initialised; // the pack records point at their texts
    int BaseOpened;  // the three base packs
    int BaseDamaged; // the last opening of the base packs failed on damaged data
    int Normal3DOpened;
    int ModelOpened;
};
extern D3D11SHADERPACKSTATE D3D11ShaderPacks;

// The base set's objects as the state cache, the batch and the copy bind them: null while absent or
// for an index outside the member.
Win32::ID3D11VertexShader* Graphics_D3D11_StandardVS(int type);
Win32::ID3D11PixelShader* Graphics_D3D11_NoTexturePS(int index);
Win32::ID3D11PixelShader* Graphics_D3D11_TexturePS(int index);
Win32::ID3D11VertexShader* Graphics_D3D11_BlitVS();
Win32::ID3D11VertexShader* Graphics_D3D11_Blit8TexCoordVS();
Win32::ID3D11PixelShader* Graphics_D3D11_BlitPS();

// ---- Packs and shader sets ----
// 1 when the base packs are open (already, or now), 0 when one could not be expanded.
int Graphics_D3D11_OpenShaderPacks();
// Opened on first use, under the lock of the graph handle kind: 1 open, 0 failed.
int Graphics_D3D11_OpenNormal3DShaderPack();
int Graphics_D3D11_OpenModelShaderPack();
// The back end's termination: frees the lit-3D and model images and clears their opened flags.
int Graphics_D3D11_CloseNormal3DAndModelShaderPacks();
// (Graphics_D3D11_CreateBaseShaders, Graphics_D3D11_ReleaseShaders and Graphics_D3D11_CloseShaderPacks
// are declared with the start-up in VaGraphicsD3D11.h.)

// Shader objects from code slots, in order, counted in the object counters: 0 when all were made,
// -1 at the first failure (the objects made before it stay in their slots).
int Graphics_D3D11_CreateVertexShaders(const SHADERCODE_SLOT* code, Win32::ID3D11VertexShader** shaders,
                                       int count);
int Graphics_D3D11_CreatePixelShaders(const SHADERCODE_SLOT* code, Win32::ID3D11PixelShader** shaders,
                                      int count);

// 1 when the alpha test needs the ach shaders (on, and a comparison other than 5), else 0.
int Graphics_D3D11_NeedAlphaTestShader(int alphaTest, int comparison);

// ---- The lit-3D choice ----
// What the choice reads of the device state cache (Graphics_D3D11_StateCache_ReadNormal3DState).
struct D3D11NORMAL3DSTATE {
    int BlendMode;          // the draw settings' DrawBlendMode
    int TextureSet;         // a texture is set for the next primitives
    int TextureAlpha;       // it has an alpha channel
    int TransparentColour;  // a transparent colour is in use
    int DepthTest;          // the depth test is on
    int IgnoreTextureAlpha; // the value held for the lit-3D shaders
    int Ach;                // as last chosen for the 2D pixel shaders
    int FogOn, FogMode;
    int Lighting;
    int LightOn[6], LightType[6]; // the six light slots
};
// What the choice reads, gathered by Graphics_D3D11_Shader_Normal3DDraw_Setup.
struct D3D11NORMAL3DINPUT {
    D3D11NORMAL3DSTATE State;
    int TargetHasAlpha;   // the draw target has an alpha channel
    int ShadowMapsInUse;  // shadow-map slots in use
    int ShadowMapDrawing; // the draw target is a shadow map
    int EnabledLights;    // the graphics core's count of enabled lights
    int Kind;             // the kind of the blend-table row (Graphics_D3D11_Normal3DBlendRow)
};
// The pair of one lit-3D flush.
struct D3D11NORMAL3DCHOICE {
    const SHADERCODE_SLOT* VertexCode;
    Win32::ID3D11VertexShader** Vertex;
    const SHADERCODE_SLOT* PixelCode;
    Win32::ID3D11PixelShader** Pixel;
    int IgnoreTextureAlpha; // the value the shaders need
};
// The light-combination numbers of the lights as their register blocks hold them (enabled lights by
// falling kind, switched-off slots as kind 0 after them): of all six blocks, of blocks 0 to 2, and of
// their classes.
struct D3D11LIGHTCOMBOS {
    int L84, L20, L10;
};
D3D11LIGHTCOMBOS Graphics_D3D11_LightCombinations(const D3D11NORMAL3DSTATE& state);
// The blend-table row of a lit-3D draw: mode 0 gives row 14 on a target with alpha (else 0), then row
// 1 when a texture with alpha is set; mode 3 gives row 16; any other mode its own row.
int Graphics_D3D11_Normal3DBlendRow(const D3D11NORMAL3DSTATE& state, int targetHasAlpha);
// Chooses the pair (table arithmetic only; the per-pixel pair needs more than three lights and code
// in both of its slots).
D3D11NORMAL3DCHOICE Graphics_D3D11_ChooseNormal3DShaders(const D3D11NORMAL3DINPUT& input);
// The shaders of one flush of vertex type 5: opens the lit-3D pack on first use, creates the chosen
// objects on first use and binds them. 1 set, 0 failed.
int Graphics_D3D11_Shader_Normal3DDraw_Setup();

// ---- Shader handles ----
// The native shader of a shader handle, kept first in the back-end part of its record.
Win32::ID3D11DeviceChild*& Graphics_D3D11_ShaderHandleObject(SHADERREC* record);
// (Graphics_D3D11_ShaderHandle_Create and _Release are declared with the bodies in VaGraphicsD3D11.h.)

// ---- Shadow maps ----
// Makes the missing native objects of a shadow map: 0, or -1 at the first failure.
int Graphics_D3D11_ShadowMap_CreateTextures(SHADOWMAPREC* record, int loaderThread);
// The constants of shadow-map slot 0-2 of the draw state (defaults for a slot without a valid map):
// the five parameters written from float 8 * slot of the shadow buffer, and the transposed light
// view-projection matrix written from float 16 * slot of the vertex-shader extra buffer.
void Graphics_D3D11_ShadowMap_SlotParams(int slot, float params[5]);
void Graphics_D3D11_ShadowMap_SlotMatrix(int slot, float matrix[16]);
// The shader-resource view of a shadow map's colour texture, or null.
Win32::ID3D11ShaderResourceView* Graphics_D3D11_ShadowMap_View(const SHADOWMAPREC* map);
// (Graphics_D3D11_ShadowMap_RefreshParams, RefreshMatrices and ReleaseTextures are declared with the
// bodies in VaGraphicsD3D11.h.)

} // namespace VaVor
