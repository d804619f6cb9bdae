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

// The one record behind the setters here. It holds what was last asked of the device, not what the
// device reports, so device state changed by another route must be mirrored here or the next
// setter may compare equal and skip a push that is needed.
D3D9STATECACHE D3D9StateCache;

namespace {

// Register kinds of the constant manager.
constexpr int VertexFloat = 0, VertexBool = 2, PixelFloat = 3;

// Folds an HRESULT into the 0 or -1 that the setters return. Success codes other than D3D_OK also
// count as 0.
int Outcome(HRESULT result) {
    return FAILED(result) ? -1 : 0;
}

// The batched vertices, then a pending model draw.
void DrawPending() {
    // The order is fixed: batch first, then the model draw. Both must go out before a device call
    // changes state, because they were queued under the state still in force.
    PlatformFlushBatch(0);
    FlushPendingModelDraw();
}

// The count is in registers, not in values: a float register takes four floats from the data, a
// boolean register takes one BOOL.
void SetConst(int kind, int reg, const void* data, int count) {
    Graphics_D3D9_ShaderConst_Set(&D3D9ShaderConstSet, kind, 0, reg, data, count, 1);
}

void SetConst4(int kind, int reg, float x, float y, float z, float w) {
    const float v[4] = {x, y, z, w};
    SetConst(kind, reg, v, 1);
}

void SetBool(int reg, int value) {
    // Any non-zero value becomes TRUE, so callers may pass flags or comparison results as they
    // are.
    const BOOL v = value ? TRUE : FALSE;
    SetConst(VertexBool, reg, &v, 1);
}

// Direct3D 9 passes float render states as raw DWORD bits, so fog and depth values arrive here as
// integers: 0x3F800000 is 1.0f. The memcpy copies the bits without breaking the aliasing rules.
float FloatOf(int bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// The inverse of FloatOf. Comparing these bits instead of the floats makes a NaN equal to itself,
// while 0.0f and -0.0f count as different values.
DWORD BitsOf(float value) {
    DWORD bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// A value setter of the common form: device check, equality, the pending work (when the flush
// rule is "change"), the device call, the cache, the shader reselect.
template <class Apply>
int ChangeSetter(int noDevice, std::int32_t& cached, int value, bool reselect, Apply apply) {
    // The caller picks the result for a missing device, since some setters report 0 and others -1.
    // The cache is left alone in that case.
    if (!D3D9HasDevice()) return noDevice;
    if (cached == value && !D3D9ReapplyForced()) return 0;
    // Under a forced reapply nothing is drawn here, because the value is being restored and not
    // changed.
    if (!D3D9ReapplyForced()) DrawPending();
    const HRESULT result = apply();
    // Stored after apply has run, so the lambda still sees the old cached value and must use its
    // own argument for the new one. It is stored even when the device call failed, so repeating
    // the same value returns 0 without another try.
    cached = value;
    if (reselect) D3D9StateCache.ShaderReselect = 1;
    return Outcome(result);
}

// The same with the "always" flush rule: drawn whenever anything changes, forced or not.
template <class Apply>
int AlwaysSetter(int noDevice, std::int32_t& cached, int value, bool reselect, Apply apply) {
    if (!D3D9HasDevice()) return noDevice;
    if (cached == value && !D3D9ReapplyForced()) return 0;
    // The only difference from ChangeSetter: pending work is drawn during a forced reapply too, so
    // the batch fields must be valid before such a setter runs.
    DrawPending();
    const HRESULT result = apply();
    cached = value;
    if (reselect) D3D9StateCache.ShaderReselect = 1;
    return Outcome(result);
}

// Each group of four output floats is one column of the matrix. Vectors are rows here, so a shader
// gets one component of the product from a single dot product with one register.
void Transposed(const MAT4F& m, float out[16]) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) out[r * 4 + c] = m.m[c][r];
}

// A plain byte copy, which relies on MAT4F holding its sixteen floats in the same row order as
// D3DMATRIX.
D3DMATRIX AsD3D(const MAT4F& m) {
    D3DMATRIX out;
    std::memcpy(out.m, m.m, sizeof out.m);
    return out;
}

// The first two registers of a light block: position and direction in view space.
void LightViewRegisters(const D3DLIGHT9& light, const MAT4F& view, float position[4], float direction[4]) {
    const float px = light.Position.x, py = light.Position.y, pz = light.Position.z;
    const float dx = light.Direction.x, dy = light.Direction.y, dz = light.Direction.z;
    // Row vector times matrix. The position also takes the translation in row 3, the direction
    // does not: with an unrotated view moved by (0, 0, 5), position (1, 2, 3) becomes (1, 2, 8)
    // and the direction stays as it was.
    for (int c = 0; c < 3; ++c) {
        position[c] = px * view.m[0][c] + py * view.m[1][c] + pz * view.m[2][c] + view.m[3][c];
        direction[c] = dx * view.m[0][c] + dy * view.m[1][c] + dz * view.m[2][c];
    }
    position[3] = 1.0f;
    direction[3] = 0.0f;
}

// Rewrites just the two view-dependent registers of a light, leaving the other five of its block
// alone. SetViewMatrix uses it because a new view moves the lights in view space without changing
// the lights themselves.
void WriteLightViewRegisters(int index, const MAT4F& view) {
    float block[8];
    LightViewRegisters(D3D9StateCache.Lights[index], view, block, block + 4);
    // Vertex shaders get blocks for lights 0 to 3 in registers 14 to 41, pixel shaders for lights
    // 0 to 5 in 32 to 73. Light 2, for example, starts at vertex register 28 and pixel register
    // 46.
    if (index < 4) SetConst(VertexFloat, 14 + 7 * index, block, 2);
    SetConst(PixelFloat, 32 + 7 * index, block, 2);
}

// Builds the seven registers of a light: position, direction, diffuse, specular, ambient, then
// range and attenuation, then the cone. The index must be below 6, or the block would run past the
// pixel light area.
void WriteLightBlock(int index) {
    const D3DLIGHT9& l = D3D9StateCache.Lights[index];
    float block[28];
    // Uses the view in GraphTransforms, not one handed in, so that matrix has to be current when a
    // light is set.
    LightViewRegisters(l, GraphTransforms.ViewF, block, block + 4);
    const D3DCOLORVALUE colours[3] = {l.Diffuse, l.Specular, l.Ambient};
    // Colours fill registers 2 to 4 of the block. The ambient one is the light's own colour here;
    // RefreshLightAmbient later replaces it with the product with the material for an enabled
    // light.
    for (int k = 0; k < 3; ++k) {
        block[8 + 4 * k] = colours[k].r;
        block[9 + 4 * k] = colours[k].g;
        block[10 + 4 * k] = colours[k].b;
        block[11 + 4 * k] = colours[k].a;
    }
    // Range is stored squared, so it can be compared with a squared distance without a square
    // root.
    block[20] = l.Range * l.Range;
    block[21] = l.Falloff;
    block[22] = l.Attenuation0;
    block[23] = l.Attenuation1;
    const float cosPhi = std::cos(l.Phi / 2.0f);
    const float spread = std::cos(l.Theta / 2.0f) - cosPhi;
    block[24] = l.Attenuation2;
    block[25] = cosPhi;
    // The reciprocal turns the cone fade into one multiplication. With Theta 60 and Phi 90 degrees
    // the cosines are 0.866 and 0.707, giving about 6.29. When both cones are the same the
    // difference is near zero, and a large constant gives a hard edge instead of a division by
    // zero.
    block[26] = std::fabs(spread) < 1e-7f ? 100000.0f : 1.0f / spread;
    block[27] = 0.0f;
    SetConst(PixelFloat, 32 + 7 * index, block, 7);
    if (index < 4) {
        SetConst(VertexFloat, 14 + 7 * index, block, 7);
        // The first four lights also have their three colours in pixel registers 9 to 20, three
        // registers each: light 1 uses 12 to 14.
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
    } filters[] = {{&D3D9StateCache.MagFilter[sampler], mag, SAMP_MAGFILTER},
                   {&D3D9StateCache.MinFilter[sampler], min, SAMP_MINFILTER},
                   {&D3D9StateCache.MipFilter[sampler], mip, SAMP_MIPFILTER}};
    // One failing filter does not stop the others. The last failure is what the caller gets, and
    // the cache takes the new value either way.
    for (const auto& f : filters) {
        if (*f.Cached == f.Value && !D3D9ReapplyForced()) continue;
        const HRESULT one =
            D3D9Dev_SetSamplerState(static_cast<DWORD>(sampler), f.Type, static_cast<DWORD>(f.Value));
        if (FAILED(one)) result = one;
        *f.Cached = f.Value;
    }
    return result;
}

// One address axis for one sampler or, with sampler -1, all 16 unless they already match.
int SetAddressAxis(std::int32_t (&cached)[16], DWORD type, int mode, int sampler) {
    if (!D3D9HasDevice()) return 0;
    if (sampler > 15) return -1;
    // A valid index changes one sampler. Any negative index, not just -1, falls through to the
    // loop over all 16.
    if (sampler >= 0) {
        if (cached[sampler] == mode && !D3D9ReapplyForced()) return 0;
        DrawPending();
        const HRESULT result =
            D3D9Dev_SetSamplerState(static_cast<DWORD>(sampler), type, static_cast<DWORD>(mode));
        cached[sampler] = mode;
        D3D9StateCache.ShaderReselect = 1;
        return Outcome(result);
    }
    bool same = true;
    // A single sampler that differs is enough to send the mode to all 16 again.
    for (int s = 0; s < 16; ++s) same = same && cached[s] == mode;
    if (same && !D3D9ReapplyForced()) return 0;
    DrawPending();
    HRESULT first = D3D_OK;
    for (int s = 0; s < 16; ++s) {
        const HRESULT result = D3D9Dev_SetSamplerState(static_cast<DWORD>(s), type, static_cast<DWORD>(mode));
        // The result is that of sampler 0 alone; failures on the other samplers are not reported.
        if (s == 0) first = result;
        cached[s] = mode;
    }
    D3D9StateCache.ShaderReselect = 1;
    return Outcome(first);
}

// SceneOpen pairs each EndScene with an earlier BeginScene. Clearing it at once makes a second
// call do nothing.
void EndOpenScene() {
    if (D3D9Obj_IsCreated() && D3D9StateCache.SceneOpen) {
        D3D9Dev_EndScene();
        D3D9StateCache.SceneOpen = 0;
    }
}

void InitialStage(D3D9TextureStageEntry& stage) {
    // Value initialisation clears every field not named below, so a stage carries nothing over
    // from an earlier set-up.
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
    if (!D3D9HasDevice()) return -1;
    // A non-zero mode marks a shader as owned. With keepIfOwned set such a shader stays bound,
    // while a call with 0 removes it whatever its mode.
    if (keepIfOwned && D3D9StateCache.PixelShaderMode != 0 && !D3D9ReapplyForced()) return 0;
    HRESULT result = D3D_OK;
    if (D3D9StateCache.PixelShader != nullptr || D3D9ReapplyForced())
        result = D3D9Dev_SetPixelShader(nullptr);
    D3D9StateCache.PixelShader = nullptr;
    D3D9StateCache.PixelShaderMode = 0;
    // Marked stale even if no shader was bound, so the next selection starts afresh.
    D3D9StateCache.ShaderReselect = 1;
    return Outcome(result);
}

// Goes further than the pixel version: the vertex declaration and FVF are dropped together with
// the shader, since the vertex layout has to be chosen again with the next one.
int Graphics_D3D9_StateCache_ResetVertexShader(int keepIfOwned) {
    if (!D3D9HasDevice()) return -1;
    if (keepIfOwned && D3D9StateCache.VertexShaderMode != 0 && !D3D9ReapplyForced()) return 0;
    HRESULT result = D3D_OK;
    if (D3D9StateCache.VertexShader != nullptr || D3D9ReapplyForced())
        result = D3D9Dev_SetVertexShader(nullptr);
    if (D3D9StateCache.VertexDecl != nullptr || D3D9ReapplyForced()) {
        const HRESULT unbound = D3D9Dev_SetVertexDeclaration(nullptr);
        // Keeps the first failure; the second result counts only if the first call succeeded.
        if (SUCCEEDED(result)) result = unbound;
    }
    D3D9StateCache.VertexShader = nullptr;
    D3D9StateCache.VertexDecl = nullptr;
    D3D9StateCache.VertexShaderMode = 0;
    D3D9StateCache.FVF = 0;
    D3D9StateCache.ShaderReselect = 1;
    return Outcome(result);
}

// Gives each stage the coordinate set of its own number, up to the device's stage limit and at
// most 16. The values live in AppliedBlend, which the blend set-up shares, so they must be
// recorded there.
void Graphics_D3D9_StateCache_ResetTexCoordIndex() {
    const int stages = D3D9StartupState.StageLimit < 16 ? D3D9StartupState.StageLimit : 16;
    for (int i = 0; i < stages; ++i) {
        if (D3D9StateCache.AppliedBlend.Stages[i].TexCoordIndex == i && !D3D9ReapplyForced()) continue;
        SetStageState(i, TSS_TEXCOORDINDEX, static_cast<DWORD>(i));
        D3D9StateCache.AppliedBlend.Stages[i].TexCoordIndex = i;
    }
}

// FVF and declaration are two ways to describe the same vertex layout, so the declaration is
// dropped before the FVF is set. An FVF of 0 means no format and reaches the device only under a
// forced reapply.
int Graphics_D3D9_StateCache_SetFVF(DWORD fvf) {
    if (!D3D9HasDevice()) return -1;
    HRESULT result = D3D_OK;
    if (D3D9StateCache.VertexDecl != nullptr || D3D9ReapplyForced()) {
        result = D3D9Dev_SetVertexDeclaration(nullptr);
        D3D9StateCache.VertexDecl = nullptr;
    }
    D3D9StateCache.FVF = 0;
    if (fvf != 0 || D3D9ReapplyForced()) {
        const HRESULT set = D3D9Dev_SetFVF(fvf);
        if (SUCCEEDED(result)) result = set;
        D3D9StateCache.FVF = fvf;
    }
    D3D9StateCache.ShaderReselect = 1;
    return Outcome(result);
}

// The counterpart of SetFVF: taking a declaration clears the recorded FVF, so at most one of the
// two is on record.
int Graphics_D3D9_StateCache_SetVertexDecl(IDirect3DVertexDeclaration9* declaration) {
    if (!D3D9HasDevice()) return -1;
    HRESULT result = D3D_OK;
    if (declaration != D3D9StateCache.VertexDecl || D3D9ReapplyForced())
        result = D3D9Dev_SetVertexDeclaration(declaration);
    D3D9StateCache.VertexDecl = declaration;
    D3D9StateCache.FVF = 0;
    D3D9StateCache.ShaderReselect = 1;
    return Outcome(result);
}

// The bounds are those of the table lookup below: tangent 0 to 1, skinning 0 to 2, sets 0 to 8.
// Anything outside returns -1 before the array is read.
int Graphics_D3D9_StateCache_SelectModelVertexDecl(int tangent, int skinning, int sets) {
    if (!D3D9HasDevice() || tangent < 0 || tangent > 1 || skinning < 0 || skinning > 2 || sets < 0 ||
        sets > 8)
        return -1;
    return Graphics_D3D9_StateCache_SetVertexDecl(D3D9StateCache.ModelVertexDecls[tangent][skinning][sets]);
}

int Graphics_D3D9_StateCache_SetIndexBuffer(IDirect3DIndexBuffer9* buffer) {
    if (!D3D9HasDevice()) return -1;
    if (buffer == D3D9StateCache.BoundIndexBuffer && !D3D9ReapplyForced()) return 0;
    HRESULT result = D3D_OK;
    // A null buffer is only recorded, with no device call. Since the record is then null, binding
    // a real buffer later compares as different and is sent.
    if (buffer != nullptr) result = D3D9Dev_SetIndices(buffer);
    D3D9StateCache.BoundIndexBuffer = buffer;
    return Outcome(result);
}

int Graphics_D3D9_StateCache_SetVertexBuffer(IDirect3DVertexBuffer9* buffer, int stride) {
    if (!D3D9HasDevice()) return -1;
    // The stride is part of the key, so the same buffer read with another vertex size is bound
    // again. As with indices, null changes the record alone.
    if (buffer == D3D9StateCache.StreamBuffer && stride == D3D9StateCache.StreamStride &&
        !D3D9ReapplyForced())
        return 0;
    HRESULT result = D3D_OK;
    if (buffer != nullptr) result = D3D9Dev_SetStreamSource(0, buffer, 0, static_cast<UINT>(stride));
    D3D9StateCache.StreamBuffer = buffer;
    D3D9StateCache.StreamStride = stride;
    return Outcome(result);
}

int Graphics_D3D9_StateCache_SetPixelShader(IDirect3DPixelShader9* shader, int mode) {
    if (!D3D9HasDevice()) return -1;
    if (shader == D3D9StateCache.PixelShader && mode == D3D9StateCache.PixelShaderMode &&
        !D3D9ReapplyForced())
        return 0;
    HRESULT result = D3D_OK;
    // The same shader under another mode needs no device call; only the record changes.
    if (shader != D3D9StateCache.PixelShader || D3D9ReapplyForced()) result = D3D9Dev_SetPixelShader(shader);
    D3D9StateCache.PixelShader = shader;
    D3D9StateCache.PixelShaderMode = mode;
    // Mode 0 is the unowned state that ResetPixelShader leaves, so the automatic choice is marked
    // stale. Setting a pixel shader with another mode leaves the mark as it is.
    if (mode == 0) D3D9StateCache.ShaderReselect = 1;
    return Outcome(result);
}

int Graphics_D3D9_StateCache_SetVertexShader(IDirect3DVertexShader9* shader, int mode) {
    if (!D3D9HasDevice()) return -1;
    if (shader == D3D9StateCache.VertexShader && mode == D3D9StateCache.VertexShaderMode &&
        !D3D9ReapplyForced())
        return 0;
    HRESULT result = D3D_OK;
    if (shader != D3D9StateCache.VertexShader || D3D9ReapplyForced())
        result = D3D9Dev_SetVertexShader(shader);
    D3D9StateCache.VertexShader = shader;
    D3D9StateCache.VertexShaderMode = mode;
    // Marked stale for every mode, unlike in the pixel shader setter.
    D3D9StateCache.ShaderReselect = 1;
    return Outcome(result);
}

// Clears the records without touching the device, so the next real object is bound even if it is
// the one bound before. The two shader modes are kept, so ownership survives.
void Graphics_D3D9_StateCache_ForgetBindings() {
    D3D9StateCache.FVF = 0;
    D3D9StateCache.VertexDecl = nullptr;
    D3D9StateCache.VertexShader = nullptr;
    D3D9StateCache.PixelShader = nullptr;
    D3D9StateCache.BoundIndexBuffer = nullptr;
    D3D9StateCache.StreamBuffer = nullptr;
    D3D9StateCache.StreamStride = 0;
}

// ---- Render states ----

int Graphics_D3D9_StateCache_SetCullMode(int mode) {
    // The lambda maps the library's values to Direct3D ones: 1 culls counter-clockwise faces, 2
    // clockwise, and anything else turns culling off. The cache holds the library's value, which
    // is what Reapply passes back in.
    return ChangeSetter(0, D3D9StateCache.CullMode, mode, true, [&] {
        const DWORD cull = mode == 1 ? CULL_CCW : mode == 2 ? CULL_CW : CULL_NONE;
        return D3D9Dev_SetRenderState(RS_CULLMODE, cull);
    });
}

// The argument is the bit pattern of a float, as Direct3D 9 expects for this state: 0.5f is passed
// as 0x3F000000.
int Graphics_D3D9_StateCache_SetDepthBias(int bits) {
    return ChangeSetter(-1, D3D9StateCache.DepthBias, bits, true,
                        [&] { return D3D9Dev_SetRenderState(RS_DEPTHBIAS, static_cast<DWORD>(bits)); });
}

int Graphics_D3D9_StateCache_SetFillMode(int mode) {
    return ChangeSetter(-1, D3D9StateCache.FillMode, mode, true,
                        [&] { return D3D9Dev_SetRenderState(RS_FILLMODE, static_cast<DWORD>(mode)); });
}

int Graphics_D3D9_StateCache_SetSpecularEnable(int flag) {
    return ChangeSetter(0, D3D9StateCache.SpecularEnable, flag, true,
                        [&] { return D3D9Dev_SetRenderState(RS_SPECULARENABLE, static_cast<DWORD>(flag)); });
}

int Graphics_D3D9_StateCache_SetZEnable(int flag) {
    // Only exactly 1 switches the test on; the cache keeps the value as given.
    return ChangeSetter(-1, D3D9StateCache.ZEnable, flag, true,
                        [&] { return D3D9Dev_SetRenderState(RS_ZENABLE, flag == 1 ? 1u : 0u); });
}

int Graphics_D3D9_StateCache_SetZFunc(int func) {
    return ChangeSetter(-1, D3D9StateCache.ZFunc, func, true,
                        [&] { return D3D9Dev_SetRenderState(RS_ZFUNC, static_cast<DWORD>(func)); });
}

int Graphics_D3D9_StateCache_SetZWriteEnable(int flag) {
    return ChangeSetter(-1, D3D9StateCache.ZWriteEnable, flag, true,
                        [&] { return D3D9Dev_SetRenderState(RS_ZWRITEENABLE, static_cast<DWORD>(flag)); });
}

int Graphics_D3D9_StateCache_SetShadeMode(int mode) {
    if (!D3D9HasDevice()) return 0;
    if (D3D9StateCache.ShadeMode == mode && !D3D9ReapplyForced()) return 0;
    // Recorded before the pending draw, unlike in ChangeSetter, so code reached from that draw
    // reads the new mode here while the device still has the old one.
    D3D9StateCache.ShadeMode = mode;
    D3D9StateCache.ShaderReselect = 1;
    if (!D3D9ReapplyForced()) DrawPending();
    return Outcome(D3D9Dev_SetRenderState(RS_SHADEMODE, static_cast<DWORD>(mode)));
}

int Graphics_D3D9_StateCache_SetDiffuseFromVertex(int flag) {
    return ChangeSetter(0, D3D9StateCache.DiffuseFromVertex, flag, true, [&] {
        // Vertex register 43 holds both source flags, diffuse in x and specular in y, and is
        // written whole, so the other flag must be filled in from the cache. The new flag comes
        // from the argument because the cache is updated only afterwards.
        SetConst4(VertexFloat, 43, flag ? 1.0f : 0.0f, D3D9StateCache.SpecularFromVertex ? 1.0f : 0.0f, 0.0f,
                  0.0f);
        return D3D9Dev_SetRenderState(RS_DIFFUSEMATERIALSOURCE, flag ? MCS_COLOR1 : MCS_MATERIAL);
    });
}

int Graphics_D3D9_StateCache_SetSpecularFromVertex(int flag) {
    return ChangeSetter(0, D3D9StateCache.SpecularFromVertex, flag, true, [&] {
        // The mirror image of SetDiffuseFromVertex: y is the new flag and x is read back from the
        // cache.
        SetConst4(VertexFloat, 43, D3D9StateCache.DiffuseFromVertex ? 1.0f : 0.0f, flag ? 1.0f : 0.0f, 0.0f,
                  0.0f);
        return D3D9Dev_SetRenderState(RS_SPECULARMATERIALSOURCE, flag ? MCS_COLOR2 : MCS_MATERIAL);
    });
}

int Graphics_D3D9_StateCache_SetLighting(int flag) {
    NoteBackEndBody(BackEndBody::Graphics_D3D9_StateCache_SetLighting);
    if (!D3D9HasDevice()) return 0;
    if (D3D9StateCache.Lighting == flag && !D3D9ReapplyForced()) return 0;
    const HRESULT result = D3D9Dev_SetRenderState(RS_LIGHTING, static_cast<DWORD>(flag));
    D3D9StateCache.Lighting = flag;
    // The use indexes are made from the cache, so after it holds the new value.
    Graphics_D3D9_RefreshShaderUseIndex();
    D3D9StateCache.ShaderReselect = 1;
    return Outcome(result);
}

// ---- Samplers ----

int Graphics_D3D9_StateCache_SetSamplingMode(int mode) {
    if (!D3D9HasDevice()) return -1;
    if (D3D9StateCache.SamplingMode == mode && !D3D9ReapplyForced()) return 0;
    if (!D3D9ReapplyForced()) DrawPending();
    // Mode 3 stands for filters set one by one and cannot be pushed as a whole, so it is refused
    // with the filters untouched. Reapply relies on this when the cache holds 3.
    if (mode < 0 || mode > 2) return -1;
    const int mag = mode == 0 ? D3DTEXF_POINT : D3DTEXF_LINEAR;
    // Mode 0 is point, 1 linear and 2 anisotropic throughout the call. Anisotropy applies to
    // minification only; magnification and mip selection stay linear in mode 2.
    const int min = mode == 0 ? D3DTEXF_POINT : mode == 1 ? D3DTEXF_LINEAR : D3DTEXF_ANISOTROPIC;
    const int mip = mode == 0 ? D3DTEXF_POINT : D3DTEXF_LINEAR;
    HRESULT result = D3D_OK;
    for (int s = 0; s < 16; ++s) {
        // SetFilters skips each filter that already matches, so after single-sampler changes only
        // the ones that differ are sent.
        const HRESULT one = SetFilters(s, mag, min, mip);
        if (FAILED(one)) result = one;
    }
    D3D9StateCache.SamplingMode = mode;
    D3D9StateCache.ShaderReselect = 1;
    return Outcome(result);
}

int Graphics_D3D9_StateCache_SetSamplerFilter(int sampler, int kind, int filter) {
    if (!D3D9HasDevice() || sampler < 0 || sampler > 15) return 0;
    // The samplers may no longer agree, so the common mode becomes 3. Without this a later
    // SetSamplingMode with the old mode would compare equal and leave this sampler's filter in
    // place.
    D3D9StateCache.SamplingMode = 3;
    D3D9StateCache.ShaderReselect = 1;
    // Kinds 16, 17 and 18 select the magnification, minification and mip filter. Any other kind
    // gives null and returns 0 without a device call.
    std::int32_t* cached = kind == 16   ? &D3D9StateCache.MagFilter[sampler]
                           : kind == 17 ? &D3D9StateCache.MinFilter[sampler]
                           : kind == 18 ? &D3D9StateCache.MipFilter[sampler]
                                        : nullptr;
    if (cached == nullptr || (*cached == filter && !D3D9ReapplyForced())) return 0;
    const DWORD type = kind == 16 ? SAMP_MAGFILTER : kind == 17 ? SAMP_MINFILTER : SAMP_MIPFILTER;
    const HRESULT result =
        D3D9Dev_SetSamplerState(static_cast<DWORD>(sampler), type, static_cast<DWORD>(filter));
    *cached = filter;
    return Outcome(result);
}

// Limits the value to 1 up to the device maximum: with a maximum of 16, 0 becomes 1 and 32 becomes
// 16. If the caps report less than 1, there is no upper limit.
int Graphics_D3D9_AnisotropyInRange(int value) {
    const int maximum = static_cast<int>(D3D9DeviceCaps.MaxAnisotropy);
    if (value < 1) value = 1;
    if (maximum >= 1 && value > maximum) value = maximum;
    return value;
}

int Graphics_D3D9_StateCache_SetMaxAnisotropy(int value, int sampler) {
    if (!D3D9HasDevice()) return 0;
    value = Graphics_D3D9_AnisotropyInRange(value);
    // A sampler of 0 or more addresses that one alone, and 16 or above is ignored. A negative
    // sampler goes on to the loop over the stages in use.
    if (sampler >= 0) {
        if (sampler < 16) {
            if (D3D9StateCache.MaxAnisotropy[sampler] != value || D3D9ReapplyForced())
                D3D9Dev_SetSamplerState(static_cast<DWORD>(sampler), SAMP_MAXANISOTROPY,
                                        static_cast<DWORD>(value));
            D3D9StateCache.MaxAnisotropy[sampler] = value;
            // The samplers may now differ, so the common value is marked as unknown with -1.
            D3D9StateCache.MaxAnisotropyAll = -1;
            D3D9StateCache.ShaderReselect = 1;
        }
        return 0;
    }
    // Covers the stages of the applied blend, but at least 4, and the loop stops at 16: a
    // StageCount of 2 gives 4 samplers, 6 gives 6.
    const int stages =
        D3D9StateCache.AppliedBlend.StageCount > 4 ? D3D9StateCache.AppliedBlend.StageCount : 4;
    bool drawn = false;
    for (int s = 0; s < stages && s < 16; ++s) {
        if (D3D9StateCache.MaxAnisotropy[s] == value && !D3D9ReapplyForced()) continue;
        // Pending work is drawn once, just before the first real change; if all samplers already
        // match it stays batched.
        if (!drawn) DrawPending();
        drawn = true;
        D3D9Dev_SetSamplerState(static_cast<DWORD>(s), SAMP_MAXANISOTROPY, static_cast<DWORD>(value));
        D3D9StateCache.MaxAnisotropy[s] = value;
    }
    D3D9StateCache.MaxAnisotropyAll = value;
    D3D9StateCache.ShaderReselect = 1;
    return 0;
}

int Graphics_D3D9_StateCache_SetTextureAddress(int mode, int sampler) {
    if (!D3D9HasDevice()) return 0;
    if (sampler > 15) return -1;
    // A negative sampler widens the range to all 16; otherwise the range is that one sampler.
    const int first = sampler >= 0 ? sampler : 0;
    const int last = sampler >= 0 ? sampler : 15;
    bool same = true;
    for (int s = first; s <= last; ++s)
        same = same && D3D9StateCache.AddressU[s] == mode && D3D9StateCache.AddressV[s] == mode &&
               D3D9StateCache.AddressW[s] == mode;
    // Skips only when all three axes of every sampler in the range match. One differing axis sends
    // the whole range again.
    if (same && !D3D9ReapplyForced()) return 0;
    DrawPending();
    HRESULT result = D3D_OK;
    for (int s = first; s <= last; ++s) {
        const HRESULT u =
            D3D9Dev_SetSamplerState(static_cast<DWORD>(s), SAMP_ADDRESSU, static_cast<DWORD>(mode));
        D3D9Dev_SetSamplerState(static_cast<DWORD>(s), SAMP_ADDRESSV, static_cast<DWORD>(mode));
        D3D9Dev_SetSamplerState(static_cast<DWORD>(s), SAMP_ADDRESSW, static_cast<DWORD>(mode));
        // The result reported is that of the U axis on the first sampler in the range.
        if (s == first) result = u;
        D3D9StateCache.AddressU[s] = D3D9StateCache.AddressV[s] = D3D9StateCache.AddressW[s] = mode;
    }
    D3D9StateCache.ShaderReselect = 1;
    return Outcome(result);
}

int Graphics_D3D9_StateCache_SetTextureAddressU(int mode, int sampler) {
    return SetAddressAxis(D3D9StateCache.AddressU, SAMP_ADDRESSU, mode, sampler);
}

int Graphics_D3D9_StateCache_SetTextureAddressV(int mode, int sampler) {
    return SetAddressAxis(D3D9StateCache.AddressV, SAMP_ADDRESSV, mode, sampler);
}

int Graphics_D3D9_StateCache_SetTextureAddressW(int mode, int sampler) {
    return SetAddressAxis(D3D9StateCache.AddressW, SAMP_ADDRESSW, mode, sampler);
}

// The three results are collected before they are tested, so a failure on one axis does not keep
// the others from being set.
int Graphics_D3D9_StateCache_SetTextureAddressUVW(int u, int v, int w, int sampler) {
    const int a = Graphics_D3D9_StateCache_SetTextureAddressU(u, sampler);
    const int b = Graphics_D3D9_StateCache_SetTextureAddressV(v, sampler);
    const int c = Graphics_D3D9_StateCache_SetTextureAddressW(w, sampler);
    return a < 0 || b < 0 || c < 0 ? -1 : 0;
}

int Graphics_D3D9_StateCache_SetTextureTransform(int useFlag, const D3DMATRIX* matrix, int stage) {
    if (!D3D9HasDevice()) return 0;
    const D3DMATRIX identity{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
    // A null matrix means identity, so the transform can be switched on or reset without building
    // one. The cache gets a copy, and the caller keeps its matrix.
    const D3DMATRIX& m = matrix != nullptr ? *matrix : identity;
    // A negative stage addresses the first four stages at once, with no comparison against the
    // cache.
    if (stage < 0) {
        DrawPending();
        for (int s = 0; s < 4; ++s) {
            if (useFlag == 1) {
                SetStageState(s, TSS_TEXTURETRANSFORMFLAGS, TTFF_COUNT3);
                D3D9Dev_SetTransform(D3DTS_TEXTURE0 + static_cast<DWORD>(s), &m);
            } else {
                SetStageState(s, TSS_TEXTURETRANSFORMFLAGS, TTFF_DISABLE);
            }
            D3D9StateCache.TextureTransformUse[s] = useFlag;
            D3D9StateCache.TextureTransforms[s] = m;
        }
        return 0;
    }
    if (stage >= D3D9StartupState.StageLimit || stage >= 8) return 0;
    // The only shortcut: off and already off. With the transform on, the call always goes through,
    // since the matrices are not compared.
    if (D3D9StateCache.TextureTransformUse[stage] == 0 && useFlag == 0) return 0;
    DrawPending();
    if (useFlag != 1) {
        SetStageState(stage, TSS_TEXTURETRANSFORMFLAGS, TTFF_DISABLE);
    } else {
        // The flag is sent only when the stage was not already on; the matrix is sent each time.
        if (D3D9StateCache.TextureTransformUse[stage] != 1)
            SetStageState(stage, TSS_TEXTURETRANSFORMFLAGS, TTFF_COUNT3);
        D3D9Dev_SetTransform(D3DTS_TEXTURE0 + static_cast<DWORD>(stage), &m);
        // Recorded only when the transform is on, so switching a single stage off keeps its last
        // matrix in the cache.
        D3D9StateCache.TextureTransforms[stage] = m;
    }
    D3D9StateCache.TextureTransformUse[stage] = useFlag;
    return 0;
}

// ---- Fog ----

int Graphics_D3D9_StateCache_SetFogColour(int colour) {
    return AlwaysSetter(0, D3D9StateCache.FogColour, colour, false, [&] {
        // Unpacks red, green and blue from 0xRRGGBB into 0 to 1 and fixes alpha at 1: 0xFF8000
        // becomes (1, 0.502, 0, 1). The top byte plays no part in the register but is passed on to
        // the device.
        SetConst4(PixelFloat, 8, static_cast<float>((colour >> 16) & 0xFF) / 255.0f,
                  static_cast<float>((colour >> 8) & 0xFF) / 255.0f,
                  static_cast<float>(colour & 0xFF) / 255.0f, 1.0f);
        return D3D9Dev_SetRenderState(RS_FOGCOLOR, static_cast<DWORD>(colour));
    });
}

namespace {

// Precomputes linear fog so that x + distance * y equals (end - distance) / (end - start). For a
// range of 100 to 300 this gives 1.5 and -0.005, so distance 200 yields 0.5. It reads the cache,
// so callers must store the new values first.
void WriteFogRegister() {
    const float span = D3D9StateCache.FogEnd - D3D9StateCache.FogStart;
    SetConst4(VertexFloat, 10, D3D9StateCache.FogEnd / span, -1.0f / span, D3D9StateCache.FogDensity,
              2.7182817f);
}

} // namespace

int Graphics_D3D9_StateCache_SetFogDensity(int bits) {
    if (!D3D9HasDevice()) return 0;
    // Compared by bit pattern, so the float in the cache is matched exactly with what the caller
    // passed.
    if (BitsOf(D3D9StateCache.FogDensity) == static_cast<DWORD>(bits) && !D3D9ReapplyForced()) return 0;
    DrawPending();
    D3D9StateCache.FogDensity = FloatOf(bits);
    WriteFogRegister();
    return Outcome(D3D9Dev_SetRenderState(RS_FOGDENSITY, static_cast<DWORD>(bits)));
}

int Graphics_D3D9_StateCache_SetFogEnable(int flag) {
    const int result = AlwaysSetter(0, D3D9StateCache.FogEnable, flag, true, [&] {
        // Boolean register 3 is also the fourth flag that SetFogVertexMode writes, so the later of
        // the two calls decides it.
        SetBool(3, flag);
        return D3D9Dev_SetRenderState(RS_FOGENABLE, static_cast<DWORD>(flag));
    });
    // The use index is built from the cache, so it is refreshed after the setter has stored the
    // flag. This happens even if the flag was unchanged.
    if (D3D9HasDevice()) Graphics_D3D9_RefreshShaderUseIndex();
    return result;
}

int Graphics_D3D9_StateCache_SetFogRange(int startBits, int endBits) {
    if (!D3D9HasDevice()) return 0;
    DrawPending();
    // Each end is checked on its own, but the register mixes both. When both change it is written
    // twice, and the second write has the final pair.
    if (BitsOf(D3D9StateCache.FogStart) != static_cast<DWORD>(startBits) || D3D9ReapplyForced()) {
        D3D9StateCache.FogStart = FloatOf(startBits);
        D3D9Dev_SetRenderState(RS_FOGSTART, static_cast<DWORD>(startBits));
        WriteFogRegister();
    }
    if (BitsOf(D3D9StateCache.FogEnd) != static_cast<DWORD>(endBits) || D3D9ReapplyForced()) {
        D3D9StateCache.FogEnd = FloatOf(endBits);
        D3D9Dev_SetRenderState(RS_FOGEND, static_cast<DWORD>(endBits));
        WriteFogRegister();
    }
    return 0;
}

int Graphics_D3D9_StateCache_SetFogVertexMode(int mode) {
    const int result = AlwaysSetter(0, D3D9StateCache.FogVertexMode, mode, false, [&] {
        if (GraphSys.ShadersUsable) {
            // One flag for each mode and a fourth for any fog at all: FOG_EXP2 gives 0, 0, 1, 1
            // and FOG_NONE gives four zeros.
            const BOOL flags[4] = {mode == static_cast<int>(FOG_LINEAR), mode == static_cast<int>(FOG_EXP),
                                   mode == static_cast<int>(FOG_EXP2), mode != static_cast<int>(FOG_NONE)};
            SetConst(VertexBool, 0, flags, 4);
        }
        return D3D9Dev_SetRenderState(RS_FOGVERTEXMODE, static_cast<DWORD>(mode));
    });
    if (D3D9HasDevice()) Graphics_D3D9_RefreshShaderUseIndex();
    return result;
}

// ---- Lights and material ----

void Graphics_D3D9_RefreshShaderUseIndex() {
    D3D9SHADERUSEINPUT input{};
    input.Lighting = D3D9StateCache.Lighting;
    // Six lights, the same number that have pixel shader blocks; lights beyond them do not
    // influence the shader choice.
    for (int i = 0; i < 6; ++i) {
        input.LightEnabled[i] = D3D9StateCache.LightEnabled[i];
        input.LightType[i] = static_cast<int>(D3D9StateCache.Lights[i].Type);
    }
    input.FogOn = D3D9StateCache.FogEnable;
    input.FogMode = D3D9StateCache.FogVertexMode;
    // Shadow map settings come from the shared draw state, not from this cache, so a change there
    // takes effect only when this function runs again.
    const DRAWSTATE& draw = GraphSys.Draw;
    for (int j = 0; j < 3; ++j) input.ShadowMaps[j] = draw.ShadowMaps[j];
    input.ShadowMapDrawing = draw.ShadowMapDrawing;
    // Calls the overload that takes the collected input, not this function again.
    Graphics_D3D9_RefreshShaderUseIndex(&input);
}

void Graphics_D3D9_StateCache_RefreshLightAmbient() {
    // Ambient light is multiplied with the material ahead of time, so this must run after any
    // change to a light's ambient colour, the enable flags, the global ambient or the material.
    const D3DCOLORVALUE& material = D3D9StateCache.Material.Ambient;
    for (int i = 0; i <= D3D9StateCache.MaxLightIndex && i < 256; ++i) {
        // MaxLightIndex is inclusive, so light 0 is looked at even when no light is on. Disabled
        // lights and those without registers are passed over.
        if (!D3D9StateCache.LightEnabled[i] || i >= 6) continue;
        const D3DCOLORVALUE& light = D3D9StateCache.Lights[i].Ambient;
        const float product[4] = {light.r * material.r, light.g * material.g, light.b * material.b,
                                  light.a * material.a};
        if (i < 4) {
            // Offset 4 is the ambient register of the light's block, so the raw colour from
            // WriteLightBlock is overwritten. For light 2 that is vertex register 32, pixel
            // register 17 in the short list and pixel register 50 in the full block.
            SetConst(VertexFloat, 14 + 7 * i + 4, product, 1);
            SetConst(PixelFloat, 11 + 3 * i, product, 1);
        }
        SetConst(PixelFloat, 32 + 7 * i + 4, product, 1);
    }
    const D3DCOLORVALUE& emissive = D3D9StateCache.Material.Emissive;
    // The part that belongs to no light: global ambient times material ambient, plus emissive.
    // With 0.5, 0.4 and 0.1 a channel becomes 0.3.
    const float global[4] = {D3D9StateCache.Ambient[0] * material.r + emissive.r,
                             D3D9StateCache.Ambient[1] * material.g + emissive.g,
                             D3D9StateCache.Ambient[2] * material.b + emissive.b,
                             D3D9StateCache.Ambient[3] * material.a + emissive.a};
    SetConst(VertexFloat, 1, global, 1);
    SetConst(PixelFloat, 1, global, 1);
}

int Graphics_D3D9_StateCache_SetAmbient(D3DCOLOR colour) {
    if (!D3D9HasDevice()) return 0;
    DrawPending();
    // Unpacks ARGB into r, g, b, a order, so the top byte goes last: 0xFF804000 gives (0.502,
    // 0.251, 0, 1). There is no comparison, so each call draws pending work and sends the colour.
    D3D9StateCache.Ambient[0] = static_cast<float>((colour >> 16) & 0xFF) / 255.0f;
    D3D9StateCache.Ambient[1] = static_cast<float>((colour >> 8) & 0xFF) / 255.0f;
    D3D9StateCache.Ambient[2] = static_cast<float>(colour & 0xFF) / 255.0f;
    D3D9StateCache.Ambient[3] = static_cast<float>((colour >> 24) & 0xFF) / 255.0f;
    Graphics_D3D9_StateCache_RefreshLightAmbient();
    return Outcome(D3D9Dev_SetRenderState(RS_AMBIENT, colour));
}

int Graphics_D3D9_StateCache_SetLightEnable(int index, int flag) {
    if (!D3D9HasDevice()) return 0;
    const bool inTable = index >= 0 && index < 256;
    if (inTable && D3D9StateCache.LightEnabled[index] == flag && !D3D9ReapplyForced()) return 0;
    DrawPending();
    if (inTable) {
        // The flag and MaxLightIndex must both be up to date before RefreshLightAmbient, which
        // uses them to choose the lights it writes.
        D3D9StateCache.LightEnabled[index] = flag;
        if (flag == 1 && index > D3D9StateCache.MaxLightIndex) {
            D3D9StateCache.MaxLightIndex = index;
        } else if (flag != 1 && index == D3D9StateCache.MaxLightIndex) {
            // Switching off the highest light searches downwards for the next one: with 0, 2 and 5
            // on, dropping 5 checks 4 and 3 and stops at 2. The result never goes below 0, even
            // with no light left.
            int highest = index - 1;
            while (highest > 0 && !D3D9StateCache.LightEnabled[highest]) --highest;
            D3D9StateCache.MaxLightIndex = highest > 0 ? highest : 0;
        }
        Graphics_D3D9_StateCache_RefreshLightAmbient();
        // Each of the first four lights owns three boolean registers from 4 on: enabled, has a
        // position, is a spot. Light 1 uses 7, 8 and 9.
        if (index < 4 && GraphSys.ShadersUsable) SetBool(4 + 3 * index, flag);
    }
    Graphics_D3D9_RefreshShaderUseIndex();
    return Outcome(D3D9Dev_LightEnable(static_cast<DWORD>(index), flag ? TRUE : FALSE));
}

int Graphics_D3D9_StateCache_SetLight(int index, const D3DLIGHT9* light) {
    if (!D3D9HasDevice() || light == nullptr) return 0;
    const bool inTable = index >= 0 && index < 256;
    // Compares the whole structure byte by byte, so any difference at all counts as a change.
    if (inTable && std::memcmp(&D3D9StateCache.Lights[index], light, sizeof *light) == 0 &&
        !D3D9ReapplyForced())
        return 0;
    DrawPending();
    if (inTable) {
        D3D9StateCache.Lights[index] = *light;
        // Lights from 6 upwards have no shader registers and reach only the cache and the device.
        if (index < 6) {
            WriteLightBlock(index);
            // Has to follow WriteLightBlock, which puts the unmultiplied ambient colour into the
            // block; for an enabled light this replaces it with the product.
            Graphics_D3D9_StateCache_RefreshLightAmbient();
        }
        if (index < 4) {
            // A spot light sets both flags, a point light only the first, a directional light
            // neither.
            SetBool(5 + 3 * index, light->Type == LIGHT_POINT || light->Type == LIGHT_SPOT);
            SetBool(6 + 3 * index, light->Type == LIGHT_SPOT);
        }
    }
    Graphics_D3D9_RefreshShaderUseIndex();
    return Outcome(D3D9Dev_SetLight(static_cast<DWORD>(index), light));
}

int Graphics_D3D9_StateCache_SetMaterial(const D3DMATERIAL9* material) {
    if (!D3D9HasDevice() || material == nullptr) return 0;
    // These extra values come from GraphTransforms, not the argument, but they end up in the same
    // registers. They are therefore part of the comparison, and a change in them alone is still
    // sent.
    const float* extra = GraphTransforms.MaterialExtra;
    if (std::memcmp(D3D9StateCache.MaterialExtra, extra, sizeof D3D9StateCache.MaterialExtra) == 0 &&
        std::memcmp(&D3D9StateCache.Material, material, sizeof *material) == 0 && !D3D9ReapplyForced())
        return 0;
    if (!D3D9ReapplyForced()) DrawPending();
    const HRESULT result = D3D9Dev_SetMaterial(material);
    D3D9StateCache.Material = *material;
    std::memcpy(D3D9StateCache.MaterialExtra, extra, sizeof D3D9StateCache.MaterialExtra);
    const D3DCOLORVALUE& d = material->Diffuse;
    const D3DCOLORVALUE& s = material->Specular;
    // Three registers in a row: diffuse, specular, then power with the three extra values. Vertex
    // shaders read them from 11, pixel shaders from 2.
    const float registers[12] = {d.r,      d.g,      d.b,     d.a, s.r, s.g, s.b, s.a, material->Power,
                                 extra[0], extra[1], extra[2]};
    SetConst(VertexFloat, 11, registers, 3);
    SetConst(PixelFloat, 2, registers, 3);
    // The ambient products depend on the material's ambient and emissive colours, so they are made
    // again now that the cache holds the new material.
    Graphics_D3D9_StateCache_RefreshLightAmbient();
    return Outcome(result);
}

// ---- Transforms ----

int Graphics_D3D9_StateCache_SetViewMatrix(const MAT4F* matrix) {
    NoteBackEndBody(BackEndBody::Graphics_D3D9_StateCache_SetViewMatrix);
    if (!D3D9HasDevice() || matrix == nullptr) return 0;
    const D3DMATRIX m = AsD3D(*matrix);
    D3D9Dev_SetTransform(D3DTS_VIEW, &m);
    float transposed[16];
    Transposed(*matrix, transposed);
    SetConst(VertexFloat, 6, transposed, 4);
    // The light registers are in view space, so a new view makes all six stale. They use the
    // matrix given here, not the one in GraphTransforms.
    for (int i = 0; i < 6; ++i) WriteLightViewRegisters(i, *matrix);
    return 0;
}

int Graphics_D3D9_StateCache_SetWorldMatrix(const MAT4F* matrix) {
    NoteBackEndBody(BackEndBody::Graphics_D3D9_StateCache_SetWorldMatrix);
    if (!D3D9HasDevice() || matrix == nullptr) return 0;
    const D3DMATRIX m = AsD3D(*matrix);
    D3D9Dev_SetTransform(D3DTS_WORLD, &m);
    float transposed[16];
    Transposed(*matrix, transposed);
    // World goes to vertex registers 94 to 97, transposed like the view in 6 to 9. The lights need
    // no update, since they do not depend on the world matrix.
    SetConst(VertexFloat, 94, transposed, 4);
    return 0;
}

// ---- Targets, viewport and scissor ----

int Graphics_D3D9_StateCache_SetRenderTarget(IDirect3DSurface9* surface, int slot) {
    if (slot < 0 || slot > 7 || !D3D9HasDevice()) return -1;
    if (D3D9StateCache.RenderTargets[slot] == surface && !D3D9ReapplyForced()) return 0;
    DrawPending();
    const HRESULT result = D3D9Dev_SetRenderTarget(static_cast<DWORD>(slot), surface);
    D3D9StateCache.RenderTargets[slot] = surface;
    if (slot == 0 && surface != nullptr) {
        // The device puts the viewport over a new render target 0.
        D3DSURFACE_DESC desc{};
        ComObject_GetDesc(surface, &desc);
        // The cache has to follow, or a later SetViewport would be compared with the rectangle of
        // the old target. Other slots and a null surface leave it alone.
        D3D9StateCache.Viewport = D3DVIEWPORT9{0, 0, desc.Width, desc.Height, 0.0f, 1.0f};
    }
    return Outcome(result);
}

int Graphics_D3D9_StateCache_SetScissorRect(const Win32::RECT* rect) {
    if (!D3D9HasDevice() || rect == nullptr) return -1;
    const Win32::RECT& r = D3D9StateCache.ScissorRect;
    if (r.left == rect->left && r.top == rect->top && r.right == rect->right && r.bottom == rect->bottom &&
        !D3D9ReapplyForced())
        return 0;
    if (!D3D9ReapplyForced()) DrawPending();
    // The open scene is ended after the pending draws, which belong to it, and before the
    // rectangle changes.
    EndOpenScene();
    const HRESULT result = D3D9Dev_SetScissorRect(rect);
    D3D9StateCache.ScissorRect = *rect;
    return Outcome(result);
}

int Graphics_D3D9_StateCache_SetViewport(const D3DVIEWPORT9* viewport) {
    if (!D3D9HasDevice() || viewport == nullptr) return -1;
    const D3DVIEWPORT9& v = D3D9StateCache.Viewport;
    // Only the rectangle decides whether there is a change. SetViewportRect and SetRenderTarget
    // both use a depth range of 0 to 1.
    if (v.X == viewport->X && v.Y == viewport->Y && v.Width == viewport->Width &&
        v.Height == viewport->Height && !D3D9ReapplyForced())
        return 0;
    if (!D3D9ReapplyForced()) DrawPending();
    EndOpenScene();
    const HRESULT result = D3D9Dev_SetViewport(viewport);
    if (FAILED(result)) {
        // The cache keeps the viewport the device still holds, and the caller learns of the failure.
        LogPrintfUTF16(u"ビューポートのセットに失敗しました ErrorCode %x", static_cast<unsigned>(result));
        return -1;
    }
    D3D9StateCache.Viewport = *viewport;
    return 0;
}

int Graphics_D3D9_StateCache_SetViewportRect(int left, int top, int right, int bottom) {
    // Right and bottom are exclusive: (10, 20, 110, 70) gives a 100 by 50 viewport at (10, 20).
    // Right must not be less than left, nor bottom less than top, because the differences are
    // converted to unsigned values.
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
    if (D3D9HasDevice()) {
        DrawPending();
        Graphics_D3D9_ApplyUserBlendSetup(info, texturesOnly, resolveHandles, shaderPath);
    }
    // The marks are set even without a device, so the next draw set-up does not rely on the
    // earlier blend or texture state.
    D3D9StateCache.BlendDirty = 1;
    D3D9StateCache.TextureDirty = 1;
    D3D9StateCache.ShaderReselect = 1;
    return 0;
}

// ---- Whole-state operations ----

int Graphics_D3D9_StateCache_ApplyBaseStates() {
    if (!D3D9HasDevice()) return -1;
    if (!D3D9ReapplyForced()) DrawPending();
    // Sends the cached U and V modes directly, without the setters' comparison, for the first four
    // samplers.
    for (int s = 0; s < 4; ++s) {
        D3D9Dev_SetSamplerState(static_cast<DWORD>(s), SAMP_ADDRESSU,
                                static_cast<DWORD>(D3D9StateCache.AddressU[s]));
        D3D9Dev_SetSamplerState(static_cast<DWORD>(s), SAMP_ADDRESSV,
                                static_cast<DWORD>(D3D9StateCache.AddressV[s]));
    }
    // Stages 0 and 3 read coordinate set 0, stages 1 and 2 read set 1. The same values go into
    // AppliedBlend, so ResetTexCoordIndex can tell which stages to put back.
    const int texCoords[4] = {0, 1, 1, 0};
    for (int s = 0; s < 4; ++s) {
        SetStageState(s, TSS_TEXCOORDINDEX, static_cast<DWORD>(texCoords[s]));
        D3D9StateCache.AppliedBlend.Stages[s].TexCoordIndex = texCoords[s];
    }
    // The result argument is sent only when the device supports a temporary register; each stage
    // then writes to the current result.
    if (D3D9StartupState.HasTempArg)
        for (int s = 0; s < 4; ++s) {
            SetStageState(s, TSS_RESULTARG, TA_CURRENT);
            D3D9StateCache.AppliedBlend.Stages[s].ResultToTemp = 0;
        }
    D3D9Dev_SetRenderState(RS_SHADEMODE, static_cast<DWORD>(D3D9StateCache.ShadeMode));
    D3D9Dev_SetRenderState(RS_LIGHTING, static_cast<DWORD>(D3D9StateCache.Lighting));
    // Culling is switched off on the device without touching the cached CullMode. Reapply sends
    // the cached mode again further on.
    D3D9Dev_SetRenderState(RS_CULLMODE, CULL_NONE);
    D3D9Dev_SetRenderState(RS_DITHERENABLE, FALSE);
    SetConst4(VertexFloat, 0, 0.0f, 1.0f, 0.0f, 0.0f);
    SetConst4(PixelFloat, 0, 0.0f, 0.5f, 1.0f, 2.0f);
    // Passing 0 removes even owned shaders, so the base state starts with neither shader bound.
    Graphics_D3D9_StateCache_ResetVertexShader(0);
    Graphics_D3D9_StateCache_ResetPixelShader(0);
    // Only the records are cleared, so the next buffer is bound again even if it is the same one.
    if (D3D9StateCache.StreamBuffer != nullptr || D3D9ReapplyForced()) {
        D3D9StateCache.StreamBuffer = nullptr;
        D3D9StateCache.StreamStride = 0;
    }
    if (D3D9StateCache.BoundIndexBuffer != nullptr || D3D9ReapplyForced())
        D3D9StateCache.BoundIndexBuffer = nullptr;
    return 0;
}

void Graphics_D3D9_StateCache_Reapply() {
    if (!D3D9HasDevice()) return;
    // From here to the end the setters push their value even though it equals the cache. There is
    // no early return in between, so the flag is always cleared again; left set, it would defeat
    // every comparison.
    D3D9StateCache.ForceReapply = 1;
    D3D9StateCache.ShaderReselect = 1;
    Graphics_D3D9_StateCache_SetFogEnable(D3D9StateCache.FogEnable);
    // Copied first, because the setter writes the cache entry it would otherwise be reading from.
    // The scissor rectangle and the material are treated the same way.
    const D3DVIEWPORT9 viewport = D3D9StateCache.Viewport;
    Graphics_D3D9_StateCache_SetViewport(&viewport);
    const Win32::RECT scissor = D3D9StateCache.ScissorRect;
    Graphics_D3D9_StateCache_SetScissorRect(&scissor);
    Graphics_D3D9_DrawInput_SetTexture(D3D9StateCache.Texture);
    // Comes before the single render states, because it resets culling, which SetCullMode below
    // restores from the cache.
    Graphics_D3D9_StateCache_ApplyBaseStates();
    // If the cache holds 3, this returns -1 and leaves the individual filters as they are.
    Graphics_D3D9_StateCache_SetSamplingMode(D3D9StateCache.SamplingMode);
    // The blend set-up runs twice, with the shader path argument 0 and then 1, so both paths are
    // brought up to date.
    Graphics_D3D9_ApplyUserBlendSetup(nullptr, 0, 1, 0);
    Graphics_D3D9_ApplyUserBlendSetup(nullptr, 0, 1, 1);
    Graphics_D3D9_StateCache_SetZEnable(D3D9StateCache.ZEnable);
    Graphics_D3D9_StateCache_SetZWriteEnable(D3D9StateCache.ZWriteEnable);
    Graphics_D3D9_StateCache_SetZFunc(D3D9StateCache.ZFunc);
    Graphics_D3D9_StateCache_SetDepthBias(D3D9StateCache.DepthBias);
    Graphics_D3D9_StateCache_SetFillMode(D3D9StateCache.FillMode);
    Graphics_D3D9_StateCache_SetCullMode(D3D9StateCache.CullMode);
    Graphics_D3D9_StateCache_SetShadeMode(D3D9StateCache.ShadeMode);
    const D3DMATERIAL9 material = D3D9StateCache.Material;
    Graphics_D3D9_StateCache_SetMaterial(&material);
    Graphics_D3D9_StateCache_SetSpecularEnable(D3D9StateCache.SpecularEnable);
    Graphics_D3D9_StateCache_SetDiffuseFromVertex(D3D9StateCache.DiffuseFromVertex);
    Graphics_D3D9_StateCache_SetSpecularFromVertex(D3D9StateCache.SpecularFromVertex);
    // Comes last, when the setters above have written their registers into the constant set.
    Graphics_D3D9_ShaderConst_UploadAll(&D3D9ShaderConstSet);
    D3D9StateCache.ForceReapply = 0;
}

// Brings the device and the cache to a common starting point: push defaults directly, record the
// same values, then let Reapply send the rest. The direct pushes are needed because the cache does
// not yet describe the device.
int Graphics_D3D9_SetupBaseState() {
    NoteBackEndBody(BackEndBody::Graphics_D3D9_SetupBaseState);
    if (!D3D9HasDevice()) return 0;
    ForgetFilterShaderHandles();
    Graphics_D3D9_PrefillBatchBuffers();
    DRAWSTATE& draw = GraphSys.Draw;
    // Address modes come from the shared draw state, so earlier choices survive a rebuild. Zero is
    // not a valid Direct3D address mode and is taken as not chosen, which becomes clamp.
    std::int32_t* const axes[3] = {draw.AddressU, draw.AddressV, draw.AddressW};
    for (std::int32_t* axis : axes)
        for (int s = 0; s < 16; ++s)
            if (axis[s] == 0) axis[s] = static_cast<std::int32_t>(TADDRESS_CLAMP);
    // A common mode is spread over the per-sampler filters here. In mode 3 the filters already
    // hold individual values and are kept.
    if (D3D9StateCache.SamplingMode == 0 || D3D9StateCache.SamplingMode == 1 ||
        D3D9StateCache.SamplingMode == 2)
        for (int s = 0; s < 16; ++s) {
            D3D9StateCache.MagFilter[s] = D3D9StateCache.SamplingMode == 0   ? D3DTEXF_POINT
                                          : D3D9StateCache.SamplingMode == 1 ? D3DTEXF_LINEAR
                                                                             : D3DTEXF_ANISOTROPIC;
            D3D9StateCache.MinFilter[s] = D3D9StateCache.MagFilter[s];
            D3D9StateCache.MipFilter[s] = D3D9StateCache.SamplingMode == 0 ? D3DTEXF_POINT : D3DTEXF_LINEAR;
        }
    for (int s = 0; s < 16; ++s) {
        const DWORD sampler = static_cast<DWORD>(s);
        D3D9Dev_SetSamplerState(sampler, SAMP_ADDRESSU, static_cast<DWORD>(draw.AddressU[s]));
        D3D9Dev_SetSamplerState(sampler, SAMP_ADDRESSV, static_cast<DWORD>(draw.AddressV[s]));
        D3D9Dev_SetSamplerState(sampler, SAMP_ADDRESSW, static_cast<DWORD>(draw.AddressW[s]));
        D3D9Dev_SetSamplerState(sampler, SAMP_MAGFILTER, static_cast<DWORD>(D3D9StateCache.MagFilter[s]));
        D3D9Dev_SetSamplerState(sampler, SAMP_MINFILTER, static_cast<DWORD>(D3D9StateCache.MinFilter[s]));
        D3D9Dev_SetSamplerState(sampler, SAMP_MIPFILTER, static_cast<DWORD>(D3D9StateCache.MipFilter[s]));
        D3D9StateCache.MaxAnisotropy[s] = 1;
    }
    // The four vertex texture samplers have their own index range outside the 16 cached ones, so
    // nothing else here tracks or restores them. They get clamped point sampling without mip
    // levels.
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
    // The float states in the table are given as bit patterns, which is why the fog start and end
    // pass through BitsOf.
    for (const auto& state : renderStates) D3D9Dev_SetRenderState(state.State, state.Value);
    // Reads the device's own material into the cache, so that Reapply sends back a valid one.
    D3D9Dev_GetMaterial(&D3D9StateCache.Material);
    D3D9StateCache.AppliedBlend = D3D9UserBlendInfo{};
    for (D3D9TextureStageEntry& stage : D3D9StateCache.AppliedBlend.Stages) InitialStage(stage);
    D3D9StateCache.AppliedBlend.StageCount = 0;

    // From here the cache is filled to match what was pushed above. States not pushed yet, such as
    // depth test and fill mode, only get their value here, and Reapply sends them.
    D3D9StateCache.Lighting = 1;
    D3D9StateCache.MaxAnisotropyAll = 1;
    D3D9StateCache.ShadeMode = static_cast<std::int32_t>(SHADE_FLAT);
    D3D9StateCache.ZEnable = 1;
    D3D9StateCache.ZWriteEnable = 0;
    D3D9StateCache.ZFunc = static_cast<std::int32_t>(CMP_LESSEQUAL);
    D3D9StateCache.DepthBias = 0;
    D3D9StateCache.FillMode = static_cast<std::int32_t>(FILL_SOLID);
    D3D9StateCache.CullMode = 0;
    D3D9StateCache.SpecularEnable = 1;
    D3D9StateCache.FogEnable = 0;
    D3D9StateCache.FogColour = 0;
    D3D9StateCache.FogVertexMode = 0;
    D3D9StateCache.FogStart = 0.0f;
    D3D9StateCache.FogEnd = 1.0f;
    std::memcpy(D3D9StateCache.AddressU, draw.AddressU, sizeof D3D9StateCache.AddressU);
    std::memcpy(D3D9StateCache.AddressV, draw.AddressV, sizeof D3D9StateCache.AddressV);
    std::memcpy(D3D9StateCache.AddressW, draw.AddressW, sizeof D3D9StateCache.AddressW);
    // A full-screen viewport, which Reapply sends to the device.
    D3D9StateCache.Viewport = D3DVIEWPORT9{
        0,    0,   static_cast<DWORD>(GraphSys.ScreenWidth), static_cast<DWORD>(GraphSys.ScreenHeight),
        0.0f, 1.0f};
    // Set after the filters have been spread and pushed. With 3, Reapply's SetSamplingMode leaves
    // them alone, and a later call with mode 0, 1 or 2 is never taken as already in force.
    D3D9StateCache.SamplingMode = 3;
    // The back buffer is recorded as target 0 without a device call, so choosing it again is
    // skipped until another target has been set.
    D3D9StateCache.RenderTargets[0] = D3D9StartupState.BackBuffer;
    D3D9StateCache.ShaderReselect = 1;
    D3D9StateCache.ModulateColour = 0;
    D3D9StateCache.ModulateAlpha = 0;
    D3D9StateCache.BlendMode = 0;
    D3D9StateCache.BlendGraphBorder = -1;
    D3D9StateCache.AlphaTestMode = -1;
    D3D9StateCache.AlphaTestRef = 0;
    D3D9StateCache.TextureAlphaBlend = 0;
    D3D9StateCache.TextureAlphaTest = 0;
    D3D9StateCache.BlendDirty = 1;
    D3D9StateCache.TextureDirty = 0;
    D3D9StateCache.BlendTexture = nullptr;
    D3D9StateCache.BlendGraphKind = 0;
    D3D9StateCache.Texture = nullptr;
    D3D9StateCache.BatchColour = 0xFFFFFFFFu;
    D3D9StateCache.BatchSuppressed = 0;
    // Recorded as closed, so the viewport and scissor setters in Reapply do not end a scene that
    // was never begun.
    D3D9StateCache.SceneOpen = 0;
    // Must be zero before Reapply, whose SetFogEnable draws pending work even when forced.
    D3D9StateCache.BatchCount = 0;
    D3D9StateCache.BatchColumn = 1;
    D3D9StateCache.BatchWritePointer =
        D3D9StateCache.BatchBuffers[D3D9StateCache.BatchRow][D3D9StateCache.BatchColumn];

    Graphics_D3D9_StateCache_Reapply();
    // The scene is opened only after Reapply, because setting the viewport and scissor rectangle
    // ends an open one.
    if (D3D9Obj_IsCreated() && !D3D9StateCache.SceneOpen) {
        D3D9Dev_BeginScene();
        D3D9StateCache.SceneOpen = 1;
        D3D9StateCache.LastDrawFlags = 0;
    }
    Graphics_D3D9_ApplyDrawState(0);
    // The batch starts empty, ready for point-list vertices of the current column: a first flush
    // draws nothing that no draw body wrote.
    D3D9StateCache.BatchCount = 0;
    // Row, column and write pointer must agree, so the pointer is worked out again after the row
    // goes back to 0.
    D3D9StateCache.BatchRow = 0;
    D3D9StateCache.BatchPrimitive = D3DPT_POINTLIST;
    D3D9StateCache.BatchWritePointer = D3D9StateCache.BatchBuffers[0][D3D9StateCache.BatchColumn];
    return 0;
}

} // namespace VaVor
