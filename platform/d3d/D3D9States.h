// The numbers of the Direct3D 9 render, texture-stage and transform states
// and of their values that the executors read from the device state, and the
// state a new device starts with. The device keeps states as plain arrays
// indexed by these numbers (D3D9Objects.h).
#pragma once

#include "platform/d3d/D3D9.h"

#include <cstddef>
#include <utility>

namespace Win32::D3D::States9 {

// Render states.
constexpr DWORD ZEnable = 7, FillMode = 8, ShadeMode = 9, ZWriteEnable = 14, AlphaTestEnable = 15,
                LastPixel = 16, SrcBlend = 19, DestBlend = 20, CullMode = 22, ZFunc = 23, AlphaRef = 24,
                AlphaFunc = 25, DitherEnable = 26, AlphaBlendEnable = 27, FogEnable = 28, SpecularEnable = 29,
                FogColor = 34, FogTableMode = 35, FogStart = 36, FogEnd = 37, FogDensity = 38,
                RangeFogEnable = 48, StencilEnable = 52, StencilFail = 53, StencilZFail = 54,
                StencilPass = 55, StencilFunc = 56, StencilRef = 57, StencilMask = 58, StencilWriteMask = 59,
                TextureFactor = 60, Clipping = 136, Lighting = 137, Ambient = 139, FogVertexMode = 140,
                ColorVertex = 141, LocalViewer = 142, NormalizeNormals = 143, DiffuseMaterialSource = 145,
                SpecularMaterialSource = 146, AmbientMaterialSource = 147, EmissiveMaterialSource = 148,
                VertexBlend = 151, PointSize = 154, PointSizeMin = 155, PointSizeMax = 166,
                MultisampleAntialias = 161, MultisampleMask = 162, IndexedVertexBlendEnable = 167,
                ColorWriteEnable = 168, BlendOp = 171, ScissorTestEnable = 174, SlopeScaleDepthBias = 175,
                ColorWriteEnable1 = 190, ColorWriteEnable2 = 191, ColorWriteEnable3 = 192, BlendFactor = 193,
                DepthBias = 195, SeparateAlphaBlendEnable = 206, SrcBlendAlpha = 207, DestBlendAlpha = 208,
                BlendOpAlpha = 209;

// Texture-stage states.
constexpr DWORD ColorOp = 1, ColorArg1 = 2, ColorArg2 = 3, AlphaOp = 4, AlphaArg1 = 5, AlphaArg2 = 6,
                TexCoordIndex = 11, TextureTransformFlags = 24, ColorArg0 = 26, AlphaArg0 = 27,
                ResultArg = 28, StageConstant = 32;

// Sampler states.
constexpr DWORD AddressU = 1, AddressV = 2, AddressW = 3, MagFilter = 5, MinFilter = 6, MipFilter = 7,
                MaxAnisotropy = 10;

// Texture operations (D3DTOP).
enum TextureOp : DWORD {
    OpDisable = 1,
    OpSelectArg1,
    OpSelectArg2,
    OpModulate,
    OpModulate2x,
    OpModulate4x,
    OpAdd,
    OpAddSigned,
    OpAddSigned2x,
    OpSubtract,
    OpAddSmooth,
    OpBlendDiffuseAlpha,
    OpBlendTextureAlpha,
    OpBlendFactorAlpha,
    OpBlendTextureAlphaPm,
    OpBlendCurrentAlpha,
    OpPremodulate,
    OpModulateAlphaAddColor,
    OpModulateColorAddAlpha,
    OpModulateInvAlphaAddColor,
    OpModulateInvColorAddAlpha,
    OpBumpEnvMap,
    OpBumpEnvMapLuminance,
    OpDotProduct3,
    OpMultiplyAdd,
    OpLerp,
};

// Texture-stage arguments (D3DTA): a source in the low bits and two modifiers.
constexpr DWORD ArgDiffuse = 0, ArgCurrent = 1, ArgTexture = 2, ArgTFactor = 3, ArgSpecular = 4, ArgTemp = 5,
                ArgConstant = 6, ArgSelectMask = 0xF, ArgComplement = 0x10, ArgAlphaReplicate = 0x20;

// Texture-coordinate index: the set in the low word, generation in the high word.
constexpr DWORD TciPassThru = 0, TciCameraSpaceNormal = 0x10000, TciCameraSpacePosition = 0x20000,
                TciCameraSpaceReflectionVector = 0x30000, TciSphereMap = 0x40000;
// Texture-transform flags: the count of coordinates out of the matrix, and the projection switch.
constexpr DWORD TtffDisable = 0, TtffProjected = 256;

// Values.
constexpr DWORD ShadeFlat = 1, ShadeGouraud = 2;
constexpr DWORD FogNone = 0, FogExp = 1, FogExp2 = 2, FogLinear = 3;
constexpr DWORD CmpNever = 1, CmpLess = 2, CmpEqual = 3, CmpLessEqual = 4, CmpGreater = 5, CmpNotEqual = 6,
                CmpGreaterEqual = 7, CmpAlways = 8;
constexpr DWORD McsMaterial = 0, McsColor1 = 1, McsColor2 = 2;
constexpr DWORD LightPoint = 1, LightSpot = 2, LightDirectional = 3;
constexpr DWORD VbfDisable = 0, Vbf1Weights = 1, Vbf2Weights = 2, Vbf3Weights = 3, VbfTweening = 255,
                Vbf0Weights = 256;
constexpr DWORD CullNone = 1, CullCw = 2, CullCcw = 3;
constexpr DWORD FillPoint = 1, FillWireframe = 2, FillSolid = 3;
constexpr DWORD TaddressWrap = 1;
constexpr DWORD TexfNone = 0, TexfPoint = 1;

// Transforms: the view, the projection, the texture matrices of stages 0-7 and the world matrices.
constexpr DWORD TransformView = 2, TransformProjection = 3, TransformTexture0 = 16, TransformWorld = 256;

// Floats travel in render states as their bits.
inline DWORD FloatBits(float value) {
    DWORD bits;
    static_assert(sizeof bits == sizeof value);
    __builtin_memcpy(&bits, &value, sizeof bits);
    return bits;
}
inline float BitsFloat(DWORD bits) {
    float value;
    __builtin_memcpy(&value, &bits, sizeof value);
    return value;
}

// Render, stage and sampler states of a new device, as the interface defines them (the depth test
// follows the automatic depth buffer, which the device sets itself).
template <std::size_t Samplers, std::size_t Stages>
void SetInitialStates(DWORD (&render)[256], DWORD (&samplers)[Samplers][14], DWORD (&stages)[Stages][33]) {
    const std::pair<DWORD, DWORD> renderStates[] = {
        {FillMode, FillSolid},
        {ShadeMode, ShadeGouraud},
        {ZWriteEnable, 1},
        {LastPixel, 1},
        {SrcBlend, 2},
        {DestBlend, 1},
        {CullMode, CullCcw},
        {ZFunc, CmpLessEqual},
        {AlphaFunc, CmpAlways},
        {FogEnd, FloatBits(1.0f)},
        {FogDensity, FloatBits(1.0f)},
        {StencilFail, 1},
        {StencilZFail, 1},
        {StencilPass, 1},
        {StencilFunc, CmpAlways},
        {StencilMask, 0xFFFFFFFFu},
        {StencilWriteMask, 0xFFFFFFFFu},
        {TextureFactor, 0xFFFFFFFFu},
        {Clipping, 1},
        {Lighting, 1},
        {ColorVertex, 1},
        {LocalViewer, 1},
        {DiffuseMaterialSource, McsColor1},
        {SpecularMaterialSource, McsColor2},
        {PointSize, FloatBits(1.0f)},
        {PointSizeMin, FloatBits(1.0f)},
        {PointSizeMax, FloatBits(64.0f)},
        {MultisampleAntialias, 1},
        {MultisampleMask, 0xFFFFFFFFu},
        {ColorWriteEnable, 0xF},
        {ColorWriteEnable1, 0xF},
        {ColorWriteEnable2, 0xF},
        {ColorWriteEnable3, 0xF},
        {BlendOp, 1},
        {BlendFactor, 0xFFFFFFFFu},
        {SrcBlendAlpha, 2},
        {DestBlendAlpha, 1},
        {BlendOpAlpha, 1},
    };
    for (const auto& [state, value] : renderStates) render[state] = value;
    for (std::size_t sampler = 0; sampler < Samplers; ++sampler) {
        samplers[sampler][AddressU] = samplers[sampler][AddressV] = samplers[sampler][AddressW] =
            TaddressWrap;
        samplers[sampler][MagFilter] = samplers[sampler][MinFilter] = TexfPoint;
        samplers[sampler][MipFilter] = TexfNone;
        samplers[sampler][MaxAnisotropy] = 1;
    }
    for (std::size_t stage = 0; stage < Stages; ++stage) {
        DWORD* s = stages[stage];
        s[ColorOp] = stage == 0 ? OpModulate : OpDisable;
        s[AlphaOp] = stage == 0 ? OpSelectArg1 : OpDisable;
        s[ColorArg1] = s[AlphaArg1] = ArgTexture;
        s[ColorArg2] = s[AlphaArg2] = ArgCurrent;
        s[ColorArg0] = s[AlphaArg0] = s[ResultArg] = ArgCurrent;
        s[TexCoordIndex] = static_cast<DWORD>(stage);
    }
}

} // namespace Win32::D3D::States9
