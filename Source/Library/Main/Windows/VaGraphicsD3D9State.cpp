// The Direct3D 9 device state cache: every render, sampler and texture-stage
// state, shader, declaration, stream, render target, viewport, transform, light
// and material the back end puts on the device goes through one setter here,
// which skips a value already in force, draws the batched vertices before a
// real change, mirrors the value into the registers the back end's shaders read
// and marks the shader choice stale. ForceReapply turns every setter into an
// unconditional push (start-up and rebuilds put the whole cache back with it).
#include "Windows/VaGraphicsD3D9.h"

#include "VaLog.h"
#include "VaPendingServices.h"
#include "graphics/platform/GraphicsBackEndBodies.h"
#include "graphics/platform/GraphicsPlatform.h"
#include "images/filters/GraphFilter.h"

#include <cmath>
#include <cstring>

namespace VaVor {

using namespace Win32;
using namespace D3D9Num;

D3D9STATECACHE D3D9StateCache;

namespace {

D3D9STATECACHE& C = D3D9StateCache;

// Register kinds of the constant manager.
constexpr int VertexFloat = 0, VertexBool = 2, PixelFloat = 3;

bool HasDevice() {
    return D3D9Dev_IsCreated() != 0;
}

bool Forced() {
    return C.ForceReapply != 0;
}

int Outcome(HRESULT result) {
    return FAILED(result) ? -1 : 0;
}

// The batched vertices, then a pending model draw.
void DrawPending() {
    PlatformFlushBatch(0);
    FlushPendingModelDraw();
}

void SetConst(int kind, int reg, const void* data, int count) {
    Graphics_D3D9_ShaderConst_Set(&D3D9ShaderConstSet, kind, 0, reg, data, count, 1);
}

void SetConst4(int kind, int reg, float x, float y, float z, float w) {
    const float v[4] = {x, y, z, w};
    SetConst(kind, reg, v, 1);
}

void SetBool(int reg, int value) {
    const BOOL v = value ? TRUE : FALSE;
    SetConst(VertexBool, reg, &v, 1);
}

float FloatOf(int bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

DWORD BitsOf(float value) {
    DWORD bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// A value setter of the common form: device check, equality, the pending work (when the flush
// rule is "change"), the device call, the cache, the shader reselect.
template <class Apply>
int ChangeSetter(int noDevice, std::int32_t& cached, int value, bool reselect, Apply apply) {
    if (!HasDevice()) return noDevice;
    if (cached == value && !Forced()) return 0;
    if (!Forced()) DrawPending();
    const HRESULT result = apply();
    cached = value;
    if (reselect) C.ShaderReselect = 1;
    return Outcome(result);
}

// The same with the "always" flush rule: drawn whenever anything changes, forced or not.
template <class Apply>
int AlwaysSetter(int noDevice, std::int32_t& cached, int value, bool reselect, Apply apply) {
    if (!HasDevice()) return noDevice;
    if (cached == value && !Forced()) return 0;
    DrawPending();
    const HRESULT result = apply();
    cached = value;
    if (reselect) C.ShaderReselect = 1;
    return Outcome(result);
}

void Transposed(const MAT4F& m, float out[16]) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) out[r * 4 + c] = m.m[c][r];
}

D3DMATRIX AsD3D(const MAT4F& m) {
    D3DMATRIX out;
    std::memcpy(out.m, m.m, sizeof out.m);
    return out;
}

// The first two registers of a light block: position and direction in view space.
void LightViewRegisters(const D3DLIGHT9& light, const MAT4F& view, float position[4], float direction[4]) {
    const float px = light.Position.x, py = light.Position.y, pz = light.Position.z;
    const float dx = light.Direction.x, dy = light.Direction.y, dz = light.Direction.z;
    for (int c = 0; c < 3; ++c) {
        position[c] = px * view.m[0][c] + py * view.m[1][c] + pz * view.m[2][c] + view.m[3][c];
        direction[c] = dx * view.m[0][c] + dy * view.m[1][c] + dz * view.m[2][c];
    }
    position[3] = 1.0f;
    direction[3] = 0.0f;
}

void WriteLightViewRegisters(int index, const MAT4F& view) {
    float block[8];
    LightViewRegisters(C.Lights[index], view, block, block + 4);
    if (index < 4) SetConst(VertexFloat, 14 + 7 * index, block, 2);
    SetConst(PixelFloat, 32 + 7 * index, block, 2);
}

void WriteLightBlock(int index) {
    const D3DLIGHT9& l = C.Lights[index];
    float block[28];
    LightViewRegisters(l, GraphTransforms.ViewF, block, block + 4);
    const D3DCOLORVALUE colours[3] = {l.Diffuse, l.Specular, l.Ambient};
    for (int k = 0; k < 3; ++k) {
        block[8 + 4 * k] = colours[k].r;
        block[9 + 4 * k] = colours[k].g;
        block[10 + 4 * k] = colours[k].b;
        block[11 + 4 * k] = colours[k].a;
    }
    block[20] = l.Range * l.Range;
    block[21] = l.Falloff;
    block[22] = l.Attenuation0;
    block[23] = l.Attenuation1;
    const float cosPhi = std::cos(l.Phi / 2.0f);
    const float spread = std::cos(l.Theta / 2.0f) - cosPhi;
    block[24] = l.Attenuation2;
    block[25] = cosPhi;
    block[26] = std::fabs(spread) < 1e-7f ? 100000.0f : 1.0f / spread;
    block[27] = 0.0f;
    SetConst(PixelFloat, 32 + 7 * index, block, 7);
    if (index < 4) {
        SetConst(VertexFloat, 14 + 7 * index, block, 7);
        SetConst(PixelFloat, 9 + 3 * index, block + 8, 3);
    }
}

void SetStageState(int stage, DWORD type, DWORD value) {
    D3D9Dev_SetTextureStageState(static_cast<DWORD>(stage), type, value);
}

// The filters of one sampler, each only when it differs (all when forced).
HRESULT SetFilters(int sampler, int mag, int min, int mip) {
    HRESULT result = D3D_OK;
    const struct {
        std::int32_t* Cached;
        int Value;
        DWORD Type;
    } filters[] = {{&C.MagFilter[sampler], mag, SAMP_MAGFILTER},
                   {&C.MinFilter[sampler], min, SAMP_MINFILTER},
                   {&C.MipFilter[sampler], mip, SAMP_MIPFILTER}};
    for (const auto& f : filters) {
        if (*f.Cached == f.Value && !Forced()) continue;
        const HRESULT one =
            D3D9Dev_SetSamplerState(static_cast<DWORD>(sampler), f.Type, static_cast<DWORD>(f.Value));
        if (FAILED(one)) result = one;
        *f.Cached = f.Value;
    }
    return result;
}

// One address axis for one sampler or, with sampler -1, all 16 unless they already match.
int SetAddressAxis(std::int32_t (&cached)[16], DWORD type, int mode, int sampler) {
    if (!HasDevice()) return 0;
    if (sampler > 15) return -1;
    if (sampler >= 0) {
        if (cached[sampler] == mode && !Forced()) return 0;
        DrawPending();
        const HRESULT result =
            D3D9Dev_SetSamplerState(static_cast<DWORD>(sampler), type, static_cast<DWORD>(mode));
        cached[sampler] = mode;
        C.ShaderReselect = 1;
        return Outcome(result);
    }
    bool same = true;
    for (int s = 0; s < 16; ++s) same = same && cached[s] == mode;
    if (same && !Forced()) return 0;
    DrawPending();
    HRESULT first = D3D_OK;
    for (int s = 0; s < 16; ++s) {
        const HRESULT result = D3D9Dev_SetSamplerState(static_cast<DWORD>(s), type, static_cast<DWORD>(mode));
        if (s == 0) first = result;
        cached[s] = mode;
    }
    C.ShaderReselect = 1;
    return Outcome(first);
}

void EndOpenScene() {
    if (D3D9Obj_IsCreated() && C.SceneOpen) {
        D3D9Dev_EndScene();
        C.SceneOpen = 0;
    }
}

void InitialStage(D3D9TextureStageEntry& stage) {
    stage = D3D9TextureStageEntry{};
    stage.Texture = nullptr;
    stage.TexCoordIndex = 0;
    stage.ResultToTemp = 0;
    stage.AlphaArg1 = static_cast<std::int16_t>(TA_TEXTURE);
    stage.AlphaArg2 = static_cast<std::int16_t>(TA_DIFFUSE);
    stage.AlphaOp = static_cast<std::int16_t>(TOP_DISABLE);
    stage.ColorArg1 = static_cast<std::int16_t>(TA_TEXTURE);
    stage.ColorArg2 = static_cast<std::int16_t>(TA_DIFFUSE);
    stage.ColorOp = static_cast<std::int16_t>(TOP_DISABLE);
}

} // namespace

// ---- Shaders, declarations and streams ----

int Graphics_D3D9_StateCache_ResetPixelShader(int keepIfOwned) {
    if (!HasDevice()) return -1;
    if (keepIfOwned && C.PixelShaderMode != 0 && !Forced()) return 0;
    HRESULT result = D3D_OK;
    if (C.PixelShader != nullptr || Forced()) result = D3D9Dev_SetPixelShader(nullptr);
    C.PixelShader = nullptr;
    C.PixelShaderMode = 0;
    C.ShaderReselect = 1;
    return Outcome(result);
}

int Graphics_D3D9_StateCache_ResetVertexShader(int keepIfOwned) {
    if (!HasDevice()) return -1;
    if (keepIfOwned && C.VertexShaderMode != 0 && !Forced()) return 0;
    HRESULT result = D3D_OK;
    if (C.VertexShader != nullptr || Forced()) result = D3D9Dev_SetVertexShader(nullptr);
    if (C.VertexDecl != nullptr || Forced()) {
        const HRESULT unbound = D3D9Dev_SetVertexDeclaration(nullptr);
        if (SUCCEEDED(result)) result = unbound;
    }
    C.VertexShader = nullptr;
    C.VertexDecl = nullptr;
    C.VertexShaderMode = 0;
    C.FVF = 0;
    C.ShaderReselect = 1;
    return Outcome(result);
}

void Graphics_D3D9_StateCache_ResetTexCoordIndex() {
    const int stages = D3D9StartupState.StageLimit < 16 ? D3D9StartupState.StageLimit : 16;
    for (int i = 0; i < stages; ++i) {
        if (C.AppliedBlend.Stages[i].TexCoordIndex == i && !Forced()) continue;
        SetStageState(i, TSS_TEXCOORDINDEX, static_cast<DWORD>(i));
        C.AppliedBlend.Stages[i].TexCoordIndex = i;
    }
}

int Graphics_D3D9_StateCache_SetFVF(DWORD fvf) {
    if (!HasDevice()) return -1;
    HRESULT result = D3D_OK;
    if (C.VertexDecl != nullptr || Forced()) {
        result = D3D9Dev_SetVertexDeclaration(nullptr);
        C.VertexDecl = nullptr;
    }
    C.FVF = 0;
    if (fvf != 0 || Forced()) {
        const HRESULT set = D3D9Dev_SetFVF(fvf);
        if (SUCCEEDED(result)) result = set;
        C.FVF = fvf;
    }
    C.ShaderReselect = 1;
    return Outcome(result);
}

int Graphics_D3D9_StateCache_SetVertexDecl(IDirect3DVertexDeclaration9* declaration) {
    if (!HasDevice()) return -1;
    HRESULT result = D3D_OK;
    if (declaration != C.VertexDecl || Forced()) result = D3D9Dev_SetVertexDeclaration(declaration);
    C.VertexDecl = declaration;
    C.FVF = 0;
    C.ShaderReselect = 1;
    return Outcome(result);
}

int Graphics_D3D9_StateCache_SelectModelVertexDecl(int tangent, int skinning, int sets) {
    if (!HasDevice() || tangent < 0 || tangent > 1 || skinning < 0 || skinning > 2 || sets < 0 || sets > 8)
        return -1;
    return Graphics_D3D9_StateCache_SetVertexDecl(C.ModelVertexDecls[tangent][skinning][sets]);
}

int Graphics_D3D9_StateCache_SetIndexBuffer(IDirect3DIndexBuffer9* buffer) {
    if (!HasDevice()) return -1;
    if (buffer == C.BoundIndexBuffer && !Forced()) return 0;
    HRESULT result = D3D_OK;
    if (buffer != nullptr) result = D3D9Dev_SetIndices(buffer);
    C.BoundIndexBuffer = buffer;
    return Outcome(result);
}

int Graphics_D3D9_StateCache_SetVertexBuffer(IDirect3DVertexBuffer9* buffer, int stride) {
    if (!HasDevice()) return -1;
    if (buffer == C.StreamBuffer && stride == C.StreamStride && !Forced()) return 0;
    HRESULT result = D3D_OK;
    if (buffer != nullptr) result = D3D9Dev_SetStreamSource(0, buffer, 0, static_cast<UINT>(stride));
    C.StreamBuffer = buffer;
    C.StreamStride = stride;
    return Outcome(result);
}

int Graphics_D3D9_StateCache_SetPixelShader(IDirect3DPixelShader9* shader, int mode) {
    if (!HasDevice()) return -1;
    if (shader == C.PixelShader && mode == C.PixelShaderMode && !Forced()) return 0;
    HRESULT result = D3D_OK;
    if (shader != C.PixelShader || Forced()) result = D3D9Dev_SetPixelShader(shader);
    C.PixelShader = shader;
    C.PixelShaderMode = mode;
    if (mode == 0) C.ShaderReselect = 1;
    return Outcome(result);
}

int Graphics_D3D9_StateCache_SetVertexShader(IDirect3DVertexShader9* shader, int mode) {
    if (!HasDevice()) return -1;
    if (shader == C.VertexShader && mode == C.VertexShaderMode && !Forced()) return 0;
    HRESULT result = D3D_OK;
    if (shader != C.VertexShader || Forced()) result = D3D9Dev_SetVertexShader(shader);
    C.VertexShader = shader;
    C.VertexShaderMode = mode;
    C.ShaderReselect = 1;
    return Outcome(result);
}

void Graphics_D3D9_StateCache_ForgetBindings() {
    C.FVF = 0;
    C.VertexDecl = nullptr;
    C.VertexShader = nullptr;
    C.PixelShader = nullptr;
    C.BoundIndexBuffer = nullptr;
    C.StreamBuffer = nullptr;
    C.StreamStride = 0;
}

// ---- Render states ----

int Graphics_D3D9_StateCache_SetCullMode(int mode) {
    return ChangeSetter(0, C.CullMode, mode, true, [&] {
        const DWORD cull = mode == 1 ? CULL_CCW : mode == 2 ? CULL_CW : CULL_NONE;
        return D3D9Dev_SetRenderState(RS_CULLMODE, cull);
    });
}

int Graphics_D3D9_StateCache_SetDepthBias(int bits) {
    return ChangeSetter(-1, C.DepthBias, bits, true,
                        [&] { return D3D9Dev_SetRenderState(RS_DEPTHBIAS, static_cast<DWORD>(bits)); });
}

int Graphics_D3D9_StateCache_SetFillMode(int mode) {
    return ChangeSetter(-1, C.FillMode, mode, true,
                        [&] { return D3D9Dev_SetRenderState(RS_FILLMODE, static_cast<DWORD>(mode)); });
}

int Graphics_D3D9_StateCache_SetSpecularEnable(int flag) {
    return ChangeSetter(0, C.SpecularEnable, flag, true,
                        [&] { return D3D9Dev_SetRenderState(RS_SPECULARENABLE, static_cast<DWORD>(flag)); });
}

int Graphics_D3D9_StateCache_SetZEnable(int flag) {
    // Only exactly 1 switches the test on; the cache keeps the value as given.
    return ChangeSetter(-1, C.ZEnable, flag, true,
                        [&] { return D3D9Dev_SetRenderState(RS_ZENABLE, flag == 1 ? 1u : 0u); });
}

int Graphics_D3D9_StateCache_SetZFunc(int func) {
    return ChangeSetter(-1, C.ZFunc, func, true,
                        [&] { return D3D9Dev_SetRenderState(RS_ZFUNC, static_cast<DWORD>(func)); });
}

int Graphics_D3D9_StateCache_SetZWriteEnable(int flag) {
    return ChangeSetter(-1, C.ZWriteEnable, flag, true,
                        [&] { return D3D9Dev_SetRenderState(RS_ZWRITEENABLE, static_cast<DWORD>(flag)); });
}

int Graphics_D3D9_StateCache_SetShadeMode(int mode) {
    if (!HasDevice()) return 0;
    if (C.ShadeMode == mode && !Forced()) return 0;
    C.ShadeMode = mode;
    C.ShaderReselect = 1;
    if (!Forced()) DrawPending();
    return Outcome(D3D9Dev_SetRenderState(RS_SHADEMODE, static_cast<DWORD>(mode)));
}

int Graphics_D3D9_StateCache_SetDiffuseFromVertex(int flag) {
    return ChangeSetter(0, C.DiffuseFromVertex, flag, true, [&] {
        SetConst4(VertexFloat, 43, flag ? 1.0f : 0.0f, C.SpecularFromVertex ? 1.0f : 0.0f, 0.0f, 0.0f);
        return D3D9Dev_SetRenderState(RS_DIFFUSEMATERIALSOURCE, flag ? MCS_COLOR1 : MCS_MATERIAL);
    });
}

int Graphics_D3D9_StateCache_SetSpecularFromVertex(int flag) {
    return ChangeSetter(0, C.SpecularFromVertex, flag, true, [&] {
        SetConst4(VertexFloat, 43, C.DiffuseFromVertex ? 1.0f : 0.0f, flag ? 1.0f : 0.0f, 0.0f, 0.0f);
        return D3D9Dev_SetRenderState(RS_SPECULARMATERIALSOURCE, flag ? MCS_COLOR2 : MCS_MATERIAL);
    });
}

int Graphics_D3D9_StateCache_SetLighting(int flag) {
    NoteBackEndBody(BackEndBody::Graphics_D3D9_StateCache_SetLighting);
    if (!HasDevice()) return 0;
    if (C.Lighting == flag && !Forced()) return 0;
    const HRESULT result = D3D9Dev_SetRenderState(RS_LIGHTING, static_cast<DWORD>(flag));
    C.Lighting = flag;
    // The use indexes are made from the cache, so after it holds the new value.
    Graphics_D3D9_RefreshShaderUseIndex();
    C.ShaderReselect = 1;
    return Outcome(result);
}

// ---- Samplers ----

int Graphics_D3D9_StateCache_SetSamplingMode(int mode) {
    if (!HasDevice()) return -1;
    if (C.SamplingMode == mode && !Forced()) return 0;
    if (!Forced()) DrawPending();
    if (mode < 0 || mode > 2) return -1;
    const int mag = mode == 0 ? D3DTEXF_POINT : D3DTEXF_LINEAR;
    const int min = mode == 0 ? D3DTEXF_POINT : mode == 1 ? D3DTEXF_LINEAR : D3DTEXF_ANISOTROPIC;
    const int mip = mode == 0 ? D3DTEXF_POINT : D3DTEXF_LINEAR;
    HRESULT result = D3D_OK;
    for (int s = 0; s < 16; ++s) {
        const HRESULT one = SetFilters(s, mag, min, mip);
        if (FAILED(one)) result = one;
    }
    C.SamplingMode = mode;
    C.ShaderReselect = 1;
    return Outcome(result);
}

int Graphics_D3D9_StateCache_SetSamplerFilter(int sampler, int kind, int filter) {
    if (!HasDevice() || sampler < 0 || sampler > 15) return 0;
    C.SamplingMode = 3;
    C.ShaderReselect = 1;
    std::int32_t* cached = kind == 16   ? &C.MagFilter[sampler]
                           : kind == 17 ? &C.MinFilter[sampler]
                           : kind == 18 ? &C.MipFilter[sampler]
                                        : nullptr;
    if (cached == nullptr || (*cached == filter && !Forced())) return 0;
    const DWORD type = kind == 16 ? SAMP_MAGFILTER : kind == 17 ? SAMP_MINFILTER : SAMP_MIPFILTER;
    const HRESULT result =
        D3D9Dev_SetSamplerState(static_cast<DWORD>(sampler), type, static_cast<DWORD>(filter));
    *cached = filter;
    return Outcome(result);
}

int Graphics_D3D9_AnisotropyInRange(int value) {
    const int maximum = static_cast<int>(D3D9DeviceCaps.MaxAnisotropy);
    if (value < 1) value = 1;
    if (maximum >= 1 && value > maximum) value = maximum;
    return value;
}

int Graphics_D3D9_StateCache_SetMaxAnisotropy(int value, int sampler) {
    if (!HasDevice()) return 0;
    value = Graphics_D3D9_AnisotropyInRange(value);
    if (sampler >= 0) {
        if (sampler < 16) {
            if (C.MaxAnisotropy[sampler] != value || Forced())
                D3D9Dev_SetSamplerState(static_cast<DWORD>(sampler), SAMP_MAXANISOTROPY,
                                        static_cast<DWORD>(value));
            C.MaxAnisotropy[sampler] = value;
            C.MaxAnisotropyAll = -1;
            C.ShaderReselect = 1;
        }
        return 0;
    }
    const int stages = C.AppliedBlend.StageCount > 4 ? C.AppliedBlend.StageCount : 4;
    bool drawn = false;
    for (int s = 0; s < stages && s < 16; ++s) {
        if (C.MaxAnisotropy[s] == value && !Forced()) continue;
        if (!drawn) DrawPending();
        drawn = true;
        D3D9Dev_SetSamplerState(static_cast<DWORD>(s), SAMP_MAXANISOTROPY, static_cast<DWORD>(value));
        C.MaxAnisotropy[s] = value;
    }
    C.MaxAnisotropyAll = value;
    C.ShaderReselect = 1;
    return 0;
}

int Graphics_D3D9_StateCache_SetTextureAddress(int mode, int sampler) {
    if (!HasDevice()) return 0;
    if (sampler > 15) return -1;
    const int first = sampler >= 0 ? sampler : 0;
    const int last = sampler >= 0 ? sampler : 15;
    bool same = true;
    for (int s = first; s <= last; ++s)
        same = same && C.AddressU[s] == mode && C.AddressV[s] == mode && C.AddressW[s] == mode;
    if (same && !Forced()) return 0;
    DrawPending();
    HRESULT result = D3D_OK;
    for (int s = first; s <= last; ++s) {
        const HRESULT u =
            D3D9Dev_SetSamplerState(static_cast<DWORD>(s), SAMP_ADDRESSU, static_cast<DWORD>(mode));
        D3D9Dev_SetSamplerState(static_cast<DWORD>(s), SAMP_ADDRESSV, static_cast<DWORD>(mode));
        D3D9Dev_SetSamplerState(static_cast<DWORD>(s), SAMP_ADDRESSW, static_cast<DWORD>(mode));
        if (s == first) result = u;
        C.AddressU[s] = C.AddressV[s] = C.AddressW[s] = mode;
    }
    C.ShaderReselect = 1;
    return Outcome(result);
}

int Graphics_D3D9_StateCache_SetTextureAddressU(int mode, int sampler) {
    return SetAddressAxis(C.AddressU, SAMP_ADDRESSU, mode, sampler);
}

int Graphics_D3D9_StateCache_SetTextureAddressV(int mode, int sampler) {
    return SetAddressAxis(C.AddressV, SAMP_ADDRESSV, mode, sampler);
}

int Graphics_D3D9_StateCache_SetTextureAddressW(int mode, int sampler) {
    return SetAddressAxis(C.AddressW, SAMP_ADDRESSW, mode, sampler);
}

int Graphics_D3D9_StateCache_SetTextureAddressUVW(int u, int v, int w, int sampler) {
    const int a = Graphics_D3D9_StateCache_SetTextureAddressU(u, sampler);
    const int b = Graphics_D3D9_StateCache_SetTextureAddressV(v, sampler);
    const int c = Graphics_D3D9_StateCache_SetTextureAddressW(w, sampler);
    return a < 0 || b < 0 || c < 0 ? -1 : 0;
}

int Graphics_D3D9_StateCache_SetTextureTransform(int useFlag, const D3DMATRIX* matrix, int stage) {
    if (!HasDevice()) return 0;
    const D3DMATRIX identity{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
    const D3DMATRIX& m = matrix != nullptr ? *matrix : identity;
    if (stage < 0) {
        DrawPending();
        for (int s = 0; s < 4; ++s) {
            if (useFlag == 1) {
                SetStageState(s, TSS_TEXTURETRANSFORMFLAGS, TTFF_COUNT3);
                D3D9Dev_SetTransform(D3DTS_TEXTURE0 + static_cast<DWORD>(s), &m);
            } else {
                SetStageState(s, TSS_TEXTURETRANSFORMFLAGS, TTFF_DISABLE);
            }
            C.TextureTransformUse[s] = useFlag;
            C.TextureTransforms[s] = m;
        }
        return 0;
    }
    if (stage >= D3D9StartupState.StageLimit || stage >= 8) return 0;
    if (C.TextureTransformUse[stage] == 0 && useFlag == 0) return 0;
    DrawPending();
    if (useFlag != 1) {
        SetStageState(stage, TSS_TEXTURETRANSFORMFLAGS, TTFF_DISABLE);
    } else {
        if (C.TextureTransformUse[stage] != 1) SetStageState(stage, TSS_TEXTURETRANSFORMFLAGS, TTFF_COUNT3);
        D3D9Dev_SetTransform(D3DTS_TEXTURE0 + static_cast<DWORD>(stage), &m);
        C.TextureTransforms[stage] = m;
    }
    C.TextureTransformUse[stage] = useFlag;
    return 0;
}

// ---- Fog ----

int Graphics_D3D9_StateCache_SetFogColour(int colour) {
    return AlwaysSetter(0, C.FogColour, colour, false, [&] {
        SetConst4(PixelFloat, 8, static_cast<float>((colour >> 16) & 0xFF) / 255.0f,
                  static_cast<float>((colour >> 8) & 0xFF) / 255.0f,
                  static_cast<float>(colour & 0xFF) / 255.0f, 1.0f);
        return D3D9Dev_SetRenderState(RS_FOGCOLOR, static_cast<DWORD>(colour));
    });
}

namespace {

void WriteFogRegister() {
    const float span = C.FogEnd - C.FogStart;
    SetConst4(VertexFloat, 10, C.FogEnd / span, -1.0f / span, C.FogDensity, 2.7182817f);
}

} // namespace

int Graphics_D3D9_StateCache_SetFogDensity(int bits) {
    if (!HasDevice()) return 0;
    if (BitsOf(C.FogDensity) == static_cast<DWORD>(bits) && !Forced()) return 0;
    DrawPending();
    C.FogDensity = FloatOf(bits);
    WriteFogRegister();
    return Outcome(D3D9Dev_SetRenderState(RS_FOGDENSITY, static_cast<DWORD>(bits)));
}

int Graphics_D3D9_StateCache_SetFogEnable(int flag) {
    const int result = AlwaysSetter(0, C.FogEnable, flag, true, [&] {
        SetBool(3, flag);
        return D3D9Dev_SetRenderState(RS_FOGENABLE, static_cast<DWORD>(flag));
    });
    if (HasDevice()) Graphics_D3D9_RefreshShaderUseIndex();
    return result;
}

int Graphics_D3D9_StateCache_SetFogRange(int startBits, int endBits) {
    if (!HasDevice()) return 0;
    DrawPending();
    if (BitsOf(C.FogStart) != static_cast<DWORD>(startBits) || Forced()) {
        C.FogStart = FloatOf(startBits);
        D3D9Dev_SetRenderState(RS_FOGSTART, static_cast<DWORD>(startBits));
        WriteFogRegister();
    }
    if (BitsOf(C.FogEnd) != static_cast<DWORD>(endBits) || Forced()) {
        C.FogEnd = FloatOf(endBits);
        D3D9Dev_SetRenderState(RS_FOGEND, static_cast<DWORD>(endBits));
        WriteFogRegister();
    }
    return 0;
}

int Graphics_D3D9_StateCache_SetFogVertexMode(int mode) {
    const int result = AlwaysSetter(0, C.FogVertexMode, mode, false, [&] {
        if (GraphSys.ShadersUsable) {
            const BOOL flags[4] = {mode == static_cast<int>(FOG_LINEAR), mode == static_cast<int>(FOG_EXP),
                                   mode == static_cast<int>(FOG_EXP2), mode != static_cast<int>(FOG_NONE)};
            SetConst(VertexBool, 0, flags, 4);
        }
        return D3D9Dev_SetRenderState(RS_FOGVERTEXMODE, static_cast<DWORD>(mode));
    });
    if (HasDevice()) Graphics_D3D9_RefreshShaderUseIndex();
    return result;
}

// ---- Lights and material ----

void Graphics_D3D9_RefreshShaderUseIndex() {
    D3D9SHADERUSEINPUT input{};
    input.Lighting = C.Lighting;
    for (int i = 0; i < 6; ++i) {
        input.LightEnabled[i] = C.LightEnabled[i];
        input.LightType[i] = static_cast<int>(C.Lights[i].Type);
    }
    input.FogOn = C.FogEnable;
    input.FogMode = C.FogVertexMode;
    const DRAWSTATE& draw = GraphSys.Draw;
    for (int j = 0; j < 3; ++j) input.ShadowMaps[j] = draw.ShadowMaps[j];
    input.ShadowMapDrawing = draw.ShadowMapDrawing;
    Graphics_D3D9_RefreshShaderUseIndex(&input);
}

void Graphics_D3D9_StateCache_RefreshLightAmbient() {
    const D3DCOLORVALUE& material = C.Material.Ambient;
    for (int i = 0; i <= C.MaxLightIndex && i < 256; ++i) {
        if (!C.LightEnabled[i] || i >= 6) continue;
        const D3DCOLORVALUE& light = C.Lights[i].Ambient;
        const float product[4] = {light.r * material.r, light.g * material.g, light.b * material.b,
                                  light.a * material.a};
        if (i < 4) {
            SetConst(VertexFloat, 14 + 7 * i + 4, product, 1);
            SetConst(PixelFloat, 11 + 3 * i, product, 1);
        }
        SetConst(PixelFloat, 32 + 7 * i + 4, product, 1);
    }
    const D3DCOLORVALUE& emissive = C.Material.Emissive;
    const float global[4] = {C.Ambient[0] * material.r + emissive.r, C.Ambient[1] * material.g + emissive.g,
                             C.Ambient[2] * material.b + emissive.b, C.Ambient[3] * material.a + emissive.a};
    SetConst(VertexFloat, 1, global, 1);
    SetConst(PixelFloat, 1, global, 1);
}

int Graphics_D3D9_StateCache_SetAmbient(D3DCOLOR colour) {
    if (!HasDevice()) return 0;
    DrawPending();
    C.Ambient[0] = static_cast<float>((colour >> 16) & 0xFF) / 255.0f;
    C.Ambient[1] = static_cast<float>((colour >> 8) & 0xFF) / 255.0f;
    C.Ambient[2] = static_cast<float>(colour & 0xFF) / 255.0f;
    C.Ambient[3] = static_cast<float>((colour >> 24) & 0xFF) / 255.0f;
    Graphics_D3D9_StateCache_RefreshLightAmbient();
    return Outcome(D3D9Dev_SetRenderState(RS_AMBIENT, colour));
}

int Graphics_D3D9_StateCache_SetLightEnable(int index, int flag) {
    if (!HasDevice()) return 0;
    const bool inTable = index >= 0 && index < 256;
    if (inTable && C.LightEnabled[index] == flag && !Forced()) return 0;
    DrawPending();
    if (inTable) {
        C.LightEnabled[index] = flag;
        if (flag == 1 && index > C.MaxLightIndex) {
            C.MaxLightIndex = index;
        } else if (flag != 1 && index == C.MaxLightIndex) {
            int highest = index - 1;
            while (highest > 0 && !C.LightEnabled[highest]) --highest;
            C.MaxLightIndex = highest > 0 ? highest : 0;
        }
        Graphics_D3D9_StateCache_RefreshLightAmbient();
        if (index < 4 && GraphSys.ShadersUsable) SetBool(4 + 3 * index, flag);
    }
    Graphics_D3D9_RefreshShaderUseIndex();
    return Outcome(D3D9Dev_LightEnable(static_cast<DWORD>(index), flag ? TRUE : FALSE));
}

int Graphics_D3D9_StateCache_SetLight(int index, const D3DLIGHT9* light) {
    if (!HasDevice() || light == nullptr) return 0;
    const bool inTable = index >= 0 && index < 256;
    if (inTable && std::memcmp(&C.Lights[index], light, sizeof *light) == 0 && !Forced()) return 0;
    DrawPending();
    if (inTable) {
        C.Lights[index] = *light;
        if (index < 6) {
            WriteLightBlock(index);
            Graphics_D3D9_StateCache_RefreshLightAmbient();
        }
        if (index < 4) {
            SetBool(5 + 3 * index, light->Type == LIGHT_POINT || light->Type == LIGHT_SPOT);
            SetBool(6 + 3 * index, light->Type == LIGHT_SPOT);
        }
    }
    Graphics_D3D9_RefreshShaderUseIndex();
    return Outcome(D3D9Dev_SetLight(static_cast<DWORD>(index), light));
}

int Graphics_D3D9_StateCache_SetMaterial(const D3DMATERIAL9* material) {
    if (!HasDevice() || material == nullptr) return 0;
    const float* extra = GraphTransforms.MaterialExtra;
    if (std::memcmp(C.MaterialExtra, extra, sizeof C.MaterialExtra) == 0 &&
        std::memcmp(&C.Material, material, sizeof *material) == 0 && !Forced())
        return 0;
    if (!Forced()) DrawPending();
    const HRESULT result = D3D9Dev_SetMaterial(material);
    C.Material = *material;
    std::memcpy(C.MaterialExtra, extra, sizeof C.MaterialExtra);
    const D3DCOLORVALUE& d = material->Diffuse;
    const D3DCOLORVALUE& s = material->Specular;
    const float registers[12] = {d.r,      d.g,      d.b,     d.a, s.r, s.g, s.b, s.a, material->Power,
                                 extra[0], extra[1], extra[2]};
    SetConst(VertexFloat, 11, registers, 3);
    SetConst(PixelFloat, 2, registers, 3);
    Graphics_D3D9_StateCache_RefreshLightAmbient();
    return Outcome(result);
}

// ---- Transforms ----

int Graphics_D3D9_StateCache_SetViewMatrix(const MAT4F* matrix) {
    NoteBackEndBody(BackEndBody::Graphics_D3D9_StateCache_SetViewMatrix);
    if (!HasDevice() || matrix == nullptr) return 0;
    const D3DMATRIX m = AsD3D(*matrix);
    D3D9Dev_SetTransform(D3DTS_VIEW, &m);
    float transposed[16];
    Transposed(*matrix, transposed);
    SetConst(VertexFloat, 6, transposed, 4);
    for (int i = 0; i < 6; ++i) WriteLightViewRegisters(i, *matrix);
    return 0;
}

int Graphics_D3D9_StateCache_SetWorldMatrix(const MAT4F* matrix) {
    NoteBackEndBody(BackEndBody::Graphics_D3D9_StateCache_SetWorldMatrix);
    if (!HasDevice() || matrix == nullptr) return 0;
    const D3DMATRIX m = AsD3D(*matrix);
    D3D9Dev_SetTransform(D3DTS_WORLD, &m);
    float transposed[16];
    Transposed(*matrix, transposed);
    SetConst(VertexFloat, 94, transposed, 4);
    return 0;
}

// ---- Targets, viewport and scissor ----

int Graphics_D3D9_StateCache_SetRenderTarget(IDirect3DSurface9* surface, int slot) {
    if (slot < 0 || slot > 7 || !HasDevice()) return -1;
    if (C.RenderTargets[slot] == surface && !Forced()) return 0;
    DrawPending();
    const HRESULT result = D3D9Dev_SetRenderTarget(static_cast<DWORD>(slot), surface);
    C.RenderTargets[slot] = surface;
    if (slot == 0 && surface != nullptr) {
        // The device puts the viewport over a new render target 0.
        D3DSURFACE_DESC desc{};
        ComObject_GetDesc(surface, &desc);
        C.Viewport = D3DVIEWPORT9{0, 0, desc.Width, desc.Height, 0.0f, 1.0f};
    }
    return Outcome(result);
}

int Graphics_D3D9_StateCache_SetScissorRect(const Win32::RECT* rect) {
    if (!HasDevice() || rect == nullptr) return -1;
    const Win32::RECT& r = C.ScissorRect;
    if (r.left == rect->left && r.top == rect->top && r.right == rect->right && r.bottom == rect->bottom &&
        !Forced())
        return 0;
    if (!Forced()) DrawPending();
    EndOpenScene();
    const HRESULT result = D3D9Dev_SetScissorRect(rect);
    C.ScissorRect = *rect;
    return Outcome(result);
}

int Graphics_D3D9_StateCache_SetViewport(const D3DVIEWPORT9* viewport) {
    if (!HasDevice() || viewport == nullptr) return -1;
    const D3DVIEWPORT9& v = C.Viewport;
    if (v.X == viewport->X && v.Y == viewport->Y && v.Width == viewport->Width &&
        v.Height == viewport->Height && !Forced())
        return 0;
    if (!Forced()) DrawPending();
    EndOpenScene();
    const HRESULT result = D3D9Dev_SetViewport(viewport);
    if (FAILED(result)) {
        // The cache keeps the viewport the device still holds, and the caller learns of the failure.
        LogPrintfUTF16(u"ビューポートのセットに失敗しました ErrorCode %x", static_cast<unsigned>(result));
        return -1;
    }
    C.Viewport = *viewport;
    return 0;
}

int Graphics_D3D9_StateCache_SetViewportRect(int left, int top, int right, int bottom) {
    const D3DVIEWPORT9 viewport{static_cast<DWORD>(left),
                                static_cast<DWORD>(top),
                                static_cast<DWORD>(right - left),
                                static_cast<DWORD>(bottom - top),
                                0.0f,
                                1.0f};
    return Graphics_D3D9_StateCache_SetViewport(&viewport);
}

// ---- Blend set-up ----

int Graphics_D3D9_StateCache_SetUserBlendInfo(const D3D9UserBlendInfo* info, int texturesOnly,
                                              int resolveHandles, int shaderPath) {
    if (HasDevice()) {
        DrawPending();
        Graphics_D3D9_ApplyUserBlendSetup(info, texturesOnly, resolveHandles, shaderPath);
    }
    C.BlendDirty = 1;
    C.TextureDirty = 1;
    C.ShaderReselect = 1;
    return 0;
}

// ---- Whole-state operations ----

int Graphics_D3D9_StateCache_ApplyBaseStates() {
    if (!HasDevice()) return -1;
    if (!Forced()) DrawPending();
    for (int s = 0; s < 4; ++s) {
        D3D9Dev_SetSamplerState(static_cast<DWORD>(s), SAMP_ADDRESSU, static_cast<DWORD>(C.AddressU[s]));
        D3D9Dev_SetSamplerState(static_cast<DWORD>(s), SAMP_ADDRESSV, static_cast<DWORD>(C.AddressV[s]));
    }
    const int texCoords[4] = {0, 1, 1, 0};
    for (int s = 0; s < 4; ++s) {
        SetStageState(s, TSS_TEXCOORDINDEX, static_cast<DWORD>(texCoords[s]));
        C.AppliedBlend.Stages[s].TexCoordIndex = texCoords[s];
    }
    if (D3D9StartupState.HasTempArg)
        for (int s = 0; s < 4; ++s) {
            SetStageState(s, TSS_RESULTARG, TA_CURRENT);
            C.AppliedBlend.Stages[s].ResultToTemp = 0;
        }
    D3D9Dev_SetRenderState(RS_SHADEMODE, static_cast<DWORD>(C.ShadeMode));
    D3D9Dev_SetRenderState(RS_LIGHTING, static_cast<DWORD>(C.Lighting));
    D3D9Dev_SetRenderState(RS_CULLMODE, CULL_NONE);
    D3D9Dev_SetRenderState(RS_DITHERENABLE, FALSE);
    SetConst4(VertexFloat, 0, 0.0f, 1.0f, 0.0f, 0.0f);
    SetConst4(PixelFloat, 0, 0.0f, 0.5f, 1.0f, 2.0f);
    Graphics_D3D9_StateCache_ResetVertexShader(0);
    Graphics_D3D9_StateCache_ResetPixelShader(0);
    if (C.StreamBuffer != nullptr || Forced()) {
        C.StreamBuffer = nullptr;
        C.StreamStride = 0;
    }
    if (C.BoundIndexBuffer != nullptr || Forced()) C.BoundIndexBuffer = nullptr;
    return 0;
}

void Graphics_D3D9_StateCache_Reapply() {
    if (!HasDevice()) return;
    C.ForceReapply = 1;
    C.ShaderReselect = 1;
    Graphics_D3D9_StateCache_SetFogEnable(C.FogEnable);
    const D3DVIEWPORT9 viewport = C.Viewport;
    Graphics_D3D9_StateCache_SetViewport(&viewport);
    const Win32::RECT scissor = C.ScissorRect;
    Graphics_D3D9_StateCache_SetScissorRect(&scissor);
    Graphics_D3D9_DrawInput_SetTexture(C.Texture);
    Graphics_D3D9_StateCache_ApplyBaseStates();
    Graphics_D3D9_StateCache_SetSamplingMode(C.SamplingMode);
    Graphics_D3D9_ApplyUserBlendSetup(nullptr, 0, 1, 0);
    Graphics_D3D9_ApplyUserBlendSetup(nullptr, 0, 1, 1);
    Graphics_D3D9_StateCache_SetZEnable(C.ZEnable);
    Graphics_D3D9_StateCache_SetZWriteEnable(C.ZWriteEnable);
    Graphics_D3D9_StateCache_SetZFunc(C.ZFunc);
    Graphics_D3D9_StateCache_SetDepthBias(C.DepthBias);
    Graphics_D3D9_StateCache_SetFillMode(C.FillMode);
    Graphics_D3D9_StateCache_SetCullMode(C.CullMode);
    Graphics_D3D9_StateCache_SetShadeMode(C.ShadeMode);
    const D3DMATERIAL9 material = C.Material;
    Graphics_D3D9_StateCache_SetMaterial(&material);
    Graphics_D3D9_StateCache_SetSpecularEnable(C.SpecularEnable);
    Graphics_D3D9_StateCache_SetDiffuseFromVertex(C.DiffuseFromVertex);
    Graphics_D3D9_StateCache_SetSpecularFromVertex(C.SpecularFromVertex);
    Graphics_D3D9_ShaderConst_UploadAll(&D3D9ShaderConstSet);
    C.ForceReapply = 0;
}

int Graphics_D3D9_SetupBaseState() {
    NoteBackEndBody(BackEndBody::Graphics_D3D9_SetupBaseState);
    if (!HasDevice()) return 0;
    ForgetFilterShaderHandles();
    Graphics_D3D9_PrefillBatchBuffers();
    DRAWSTATE& draw = GraphSys.Draw;
    std::int32_t* const axes[3] = {draw.AddressU, draw.AddressV, draw.AddressW};
    for (std::int32_t* axis : axes)
        for (int s = 0; s < 16; ++s)
            if (axis[s] == 0) axis[s] = static_cast<std::int32_t>(TADDRESS_CLAMP);
    if (C.SamplingMode == 0 || C.SamplingMode == 1 || C.SamplingMode == 2)
        for (int s = 0; s < 16; ++s) {
            C.MagFilter[s] = C.SamplingMode == 0   ? D3DTEXF_POINT
                             : C.SamplingMode == 1 ? D3DTEXF_LINEAR
                                                   : D3DTEXF_ANISOTROPIC;
            C.MinFilter[s] = C.MagFilter[s];
            C.MipFilter[s] = C.SamplingMode == 0 ? D3DTEXF_POINT : D3DTEXF_LINEAR;
        }
    for (int s = 0; s < 16; ++s) {
        const DWORD sampler = static_cast<DWORD>(s);
        D3D9Dev_SetSamplerState(sampler, SAMP_ADDRESSU, static_cast<DWORD>(draw.AddressU[s]));
        D3D9Dev_SetSamplerState(sampler, SAMP_ADDRESSV, static_cast<DWORD>(draw.AddressV[s]));
        D3D9Dev_SetSamplerState(sampler, SAMP_ADDRESSW, static_cast<DWORD>(draw.AddressW[s]));
        D3D9Dev_SetSamplerState(sampler, SAMP_MAGFILTER, static_cast<DWORD>(C.MagFilter[s]));
        D3D9Dev_SetSamplerState(sampler, SAMP_MINFILTER, static_cast<DWORD>(C.MinFilter[s]));
        D3D9Dev_SetSamplerState(sampler, SAMP_MIPFILTER, static_cast<DWORD>(C.MipFilter[s]));
        C.MaxAnisotropy[s] = 1;
    }
    for (DWORD s = VERTEXTEXTURESAMPLER0; s < VERTEXTEXTURESAMPLER0 + 4; ++s) {
        D3D9Dev_SetSamplerState(s, SAMP_ADDRESSU, TADDRESS_CLAMP);
        D3D9Dev_SetSamplerState(s, SAMP_ADDRESSV, TADDRESS_CLAMP);
        D3D9Dev_SetSamplerState(s, SAMP_ADDRESSW, TADDRESS_CLAMP);
        D3D9Dev_SetSamplerState(s, SAMP_MAGFILTER, D3DTEXF_POINT);
        D3D9Dev_SetSamplerState(s, SAMP_MINFILTER, D3DTEXF_POINT);
        D3D9Dev_SetSamplerState(s, SAMP_MIPFILTER, D3DTEXF_NONE);
    }
    const struct {
        DWORD State, Value;
    } renderStates[] = {{RS_CULLMODE, CULL_NONE},     {RS_LIGHTING, TRUE},
                        {RS_SHADEMODE, SHADE_FLAT},   {RS_DITHERENABLE, FALSE},
                        {RS_SPECULARENABLE, TRUE},    {RS_AMBIENTMATERIALSOURCE, MCS_MATERIAL},
                        {RS_NORMALIZENORMALS, TRUE},  {RS_FOGENABLE, FALSE},
                        {RS_FOGVERTEXMODE, FOG_NONE}, {RS_FOGCOLOR, 0},
                        {RS_FOGSTART, BitsOf(0.0f)},  {RS_FOGEND, BitsOf(1.0f)}};
    for (const auto& state : renderStates) D3D9Dev_SetRenderState(state.State, state.Value);
    D3D9Dev_GetMaterial(&C.Material);
    C.AppliedBlend = D3D9UserBlendInfo{};
    for (D3D9TextureStageEntry& stage : C.AppliedBlend.Stages) InitialStage(stage);
    C.AppliedBlend.StageCount = 0;

    C.Lighting = 1;
    C.MaxAnisotropyAll = 1;
    C.ShadeMode = static_cast<std::int32_t>(SHADE_FLAT);
    C.ZEnable = 1;
    C.ZWriteEnable = 0;
    C.ZFunc = static_cast<std::int32_t>(CMP_LESSEQUAL);
    C.DepthBias = 0;
    C.FillMode = static_cast<std::int32_t>(FILL_SOLID);
    C.CullMode = 0;
    C.SpecularEnable = 1;
    C.FogEnable = 0;
    C.FogColour = 0;
    C.FogVertexMode = 0;
    C.FogStart = 0.0f;
    C.FogEnd = 1.0f;
    std::memcpy(C.AddressU, draw.AddressU, sizeof C.AddressU);
    std::memcpy(C.AddressV, draw.AddressV, sizeof C.AddressV);
    std::memcpy(C.AddressW, draw.AddressW, sizeof C.AddressW);
    C.Viewport = D3DVIEWPORT9{
        0,    0,   static_cast<DWORD>(GraphSys.ScreenWidth), static_cast<DWORD>(GraphSys.ScreenHeight),
        0.0f, 1.0f};
    C.SamplingMode = 3;
    C.RenderTargets[0] = D3D9StartupState.BackBuffer;
    C.ShaderReselect = 1;
    C.ModulateColour = 0;
    C.ModulateAlpha = 0;
    C.BlendMode = 0;
    C.BlendGraphBorder = -1;
    C.AlphaTestMode = -1;
    C.AlphaTestRef = 0;
    C.TextureAlphaBlend = 0;
    C.TextureAlphaTest = 0;
    C.BlendDirty = 1;
    C.TextureDirty = 0;
    C.BlendTexture = nullptr;
    C.BlendGraphKind = 0;
    C.Texture = nullptr;
    C.BatchColour = 0xFFFFFFFFu;
    C.BatchSuppressed = 0;
    C.SceneOpen = 0;
    C.BatchCount = 0;
    C.BatchColumn = 1;
    C.BatchWritePointer = C.BatchBuffers[C.BatchRow][C.BatchColumn];

    Graphics_D3D9_StateCache_Reapply();
    if (D3D9Obj_IsCreated() && !C.SceneOpen) {
        D3D9Dev_BeginScene();
        C.SceneOpen = 1;
        C.LastDrawFlags = 0;
    }
    Graphics_D3D9_ApplyDrawState(0);
    // The batch starts empty, ready for point-list vertices of the current column: a first flush
    // draws nothing that no draw body wrote.
    C.BatchCount = 0;
    C.BatchRow = 0;
    C.BatchPrimitive = D3DPT_POINTLIST;
    C.BatchWritePointer = C.BatchBuffers[0][C.BatchColumn];
    return 0;
}

} // namespace VaVor
