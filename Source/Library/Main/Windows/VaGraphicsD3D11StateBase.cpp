// The Direct3D 11 state cache as a whole: the translation of the 2D draw
// settings into a blend row, an emulated alpha test, a factor colour and a
// standard pixel shader; the blend graph; the base state after start-up and the
// forced re-application of every cached value; the screen depth buffer; and the
// native objects of resource handles made again after a rebuild.
#include "Windows/VaGraphicsD3D11Shaders.h"
#include "Windows/VaGraphicsD3D11State.h"

#include "VaLog.h"
#include "VaMemory.h"
#include "graphics/platform/GraphicsBackEndBodies.h"
#include "graphics/platform/GraphicsPlatform.h"
#include "images/filters/GraphFilter.h"

#include <algorithm>
#include <cfloat>

namespace VaVor {

using namespace Win32;

namespace {

// The factor colour of blend-texture mode 1 with a soft edge (range above 1): z scales the blend
// graph's value, w shifts it, so that the threshold sweeps the edge across the whole range.
void SoftEdgeFactor(int threshold, int range, float* z, float* w) {
    // The range only picks one of three steps, up to 64, up to 128 and above, so a range of 100
    // gives the same factors as 128. `span` is the distance the edge travels while the threshold
    // runs from 0 to 255, and `full` is 256 times the scale put in z.
    int span, full;
    int scale; // the output spread above the full span
    if (range <= 64) {
        span = 1280, full = 1024, scale = 64, *z = 4.0f;
    } else if (range <= 128) {
        span = 768, full = 512, scale = 128, *z = 2.0f;
    } else {
        span = 512, full = 256, scale = 255, *z = 1.0f;
    }
    // Worked for range 64: threshold 0 gives u = 1280 and w = 64/255; threshold 128 gives t = 642,
    // u = 638 and w = -(255 - 158)/255 = -97/255; threshold 255 gives u = 0 and w = -1. The
    // integer divisions truncate, so the order of multiplying before dividing matters.
    const int t = threshold * span / 255;
    const int u = span - t;
    // The branches meet at u == full, where w is 0. Below that the shift is negative, down to -1
    // at u = 0; above it the shift grows to scale/255 at threshold 0.
    if (u < full)
        *w = static_cast<float>(-(255 - u * 255 / full)) / 255.0f;
    else
        *w = static_cast<float>((u - full) * scale / 256) / 255.0f;
}

} // namespace

// ---- Draw-setting resolution ----

int Graphics_D3D11_DrawInput_Resolve() {
    // The work runs in a fixed order: blend row, alpha test and factor, shader, then the cache
    // setters. Later stages read the results of the earlier ones, so a new case has to settle its
    // row and test before the shader index is formed.
    if (!D3D11HasDevice()) return -1;
    D3D11DrawSettings& d = D3D11Cache.Draw;
    // The pending flags are dropped at the start, because everything below is worked out afresh
    // from the settings. StateChanged goes the other way and is raised even if no value turns out
    // different.
    d.TextureChanged = 0;
    d.SelectionDirty = 0;
    D3D11Cache.StateChanged = 1;

    int row = d.BlendMode;
    if (d.BlendMode == 3) {
        row = 16; // subtraction draws as reverse subtraction
    } else if (d.BlendMode == 0) {
        // Without blending the row is 0, or 14 when the target carries alpha. A texture with alpha
        // replaces either with row 1.
        row = GraphSys.Draw.AlphaTarget ? 14 : 0;
        if (d.Texture != nullptr) {
            const bool useAlpha = d.TransparentColor != 0 || d.AlphaChannel != 0;
            // With a blend texture, mode 1 or either kind of texture alpha asks for row 1. Without
            // one only an alpha channel does: a texture that has just a transparent colour stays
            // on the unblended row, and the alpha test set further down cuts its pixels.
            if (d.BlendTexture != nullptr ? d.BlendTextureMode == 1 || useAlpha : d.AlphaChannel != 0)
                row = 1;
        }
    }
    // Texture alpha is ignored only if the texture has neither an alpha channel nor a transparent
    // colour. Even then, a plain textured draw with the depth test on keeps it; with a blend
    // texture the depth test makes no difference.
    const int ignoreTextureAlpha = !d.AlphaChannel && !d.TransparentColor &&
                                           (!D3D11Cache.DepthStencil.DepthEnable || d.BlendTexture != nullptr)
                                       ? 1
                                       : 0;
    const int ignoreColour = d.IgnoreColour != 0 ? 1 : 0;
    // A compare of -1 means that the user has set no alpha test. Outside blend-texture mode 1, a
    // user test takes precedence over the ones derived from the texture or the blend row.
    const bool userTest = d.AlphaTestCompare != -1;
    bool testOn = false;
    // Compare 5 is the default and also the case the ordinary shaders are picked for; any other
    // compare on an active test selects the `ach` variant of the shader.
    int compare = 5, reference = 0;
    const auto test = [&](bool on, int withCompare, int withReference) {
        testOn = on;
        compare = withCompare;
        reference = withReference;
    };
    // The factor colour is sent only if a branch chose one. Draws without a blend texture, and
    // those in the default blend-texture mode, leave the cached factor as it was.
    bool factorChosen = false;
    float factor[4] = {};
    // Eleven entries cover slots 0 to 10: 0 for the texture, 1 for the blend texture and 8 to 10
    // for shadow maps. Entries not filled stay null.
    ID3D11ShaderResourceView* views[11] = {};
    int viewCount = 0;
    int shaderGroup = -1; // -1 no texture, else 0 plain, 1-3 blend-texture modes 0-2

    if (d.Texture == nullptr) {
        // All three branches store the batch variant before mapping the batch, so the mapping
        // already finds the new variant in the cache. Keep that order.
        D3D11Cache.BatchVariant = 0;
        D3D11Cache.SkipDraw = 0;
        Graphics_D3D11_Batch_Map();
        // With no user test this passes a compare of -1, which has no effect: `testOn` is false,
        // so neither the shader choice nor the value sent to the cache looks at it.
        test(userTest, d.AlphaTestCompare, d.AlphaTestRef);
    } else if (d.BlendTexture == nullptr) {
        D3D11Cache.BatchVariant = 1;
        D3D11Cache.SkipDraw = 0;
        Graphics_D3D11_Batch_Map();
        const D3D11BlendTableRow& r = D3D11BlendTable[row];
        // The first match wins. A transparent colour needs an alpha above the reference 16,
        // whereas a blending row marked DiscardZeroAlpha uses reference 0. If none applies, the
        // test stays off.
        if (userTest)
            test(true, d.AlphaTestCompare, d.AlphaTestRef);
        else if (d.TransparentColor)
            test(true, 5, 16);
        else if (r.Blend.BlendEnable && r.DiscardZeroAlpha)
            test(true, 5, 0);
        views[0] = d.TextureView;
        viewCount = 1;
        shaderGroup = 0;
    } else {
        D3D11Cache.BatchVariant = 2;
        Graphics_D3D11_Batch_Map();
        views[0] = d.TextureView;
        views[1] = d.BlendTextureView;
        viewCount = 2;
        switch (d.BlendTextureMode) {
        case 0:
            D3D11Cache.SkipDraw = 0;
            // This mode turns on the zero-reference test in more cases than a plain texture does:
            // a transparent colour, an alpha channel or any blending row is enough, whatever the
            // row's DiscardZeroAlpha says.
            if (userTest)
                test(true, d.AlphaTestCompare, d.AlphaTestRef);
            else if (d.TransparentColor || D3D11BlendTable[row].Blend.BlendEnable || d.AlphaChannel)
                test(true, 5, 0);
            factorChosen = true;
            // Colour passes at full weight and the mode's parameter travels in the alpha part: 0
            // gives 0.0, 128 gives about 0.502 and 255 gives 1.0.
            factor[0] = factor[1] = factor[2] = 1.0f;
            factor[3] = static_cast<float>(d.Mode0Param) / 255.0f;
            shaderGroup = 1;
            break;
        case 1: {
            const int threshold = d.Mode1Threshold, range = d.Mode1Range;
            // At threshold 255 the draw is flagged to be skipped. The state is still resolved in
            // full, and every other branch resets the flag, so it cannot linger into the next kind
            // of draw.
            D3D11Cache.SkipDraw = threshold == 255 ? 1 : 0;
            factorChosen = true;
            if (range <= 1) {
                // A hard edge: the blend graph's value is tested against the threshold.
                row = 0;
                // This replaces a user test, which mode 1 does not consult. At threshold 0 a
                // texture with alpha or a transparent colour gets reference 1 instead, so that 0
                // stays distinguishable from the rest. The compare of 7 also selects the `ach`
                // shader, unlike the derived tests with compare 5.
                test(true, 7, threshold == 0 && (d.AlphaChannel || d.TransparentColor) ? 1 : threshold);
                // A scale of 1 with the shift left at 0 hands the blend graph's value on
                // unchanged, to be compared with the threshold.
                factor[2] = 1.0f;
            } else {
                // The shader weighs by the software renderer's threshold table of the border and
                // range themselves (x and y); z and w keep the device form's scale and shift.
                factor[0] = static_cast<float>(threshold);
                factor[1] = static_cast<float>(range);
                // The soft edge leaves the alpha test off, so the reference goes out as -1, and it
                // keeps row 1 or the user's blend row instead of forcing row 0.
                SoftEdgeFactor(threshold, range, &factor[2], &factor[3]);
            }
            shaderGroup = 2;
            break;
        }
        // Mode 2 and any unexpected mode value land here. The test depends on the blend row alone:
        // unlike mode 0, an alpha channel or a transparent colour does not turn it on by itself.
        default:
            D3D11Cache.SkipDraw = 0;
            if (userTest)
                test(true, d.AlphaTestCompare, d.AlphaTestRef);
            else if (D3D11BlendTable[row].Blend.BlendEnable)
                test(true, 5, 0);
            shaderGroup = 3;
            break;
        }
    }
    // The kind has to be read here and not earlier, since the hard edge of mode 1 may have put the
    // row back to 0 after the first choice.
    const int kind = D3D11BlendTable[row].Kind;
    const int ach = testOn && compare != 5 ? 1 : 0;
    // An untextured draw has no use for the two ignore flags, so its shader is indexed by kind and
    // `ach` alone.
    ID3D11PixelShader* shader =
        shaderGroup < 0 ? Graphics_D3D11_NoTexturePS(D3D11NoTexturePSIndex(kind, ach))
                        : Graphics_D3D11_TexturePS(
                              D3D11TexturePSIndex(shaderGroup, kind, ignoreColour, ignoreTextureAlpha, ach));

    // The shadow maps in use are sampled from slots 8 to 10.
    if (GraphSys.Draw.ShadowMapsInUse > 0) {
        // A map that is not set or whose handle no longer resolves is passed over, leaving a null
        // in its slot.
        for (int i = 0; i < 3; ++i) {
            if (GraphSys.Draw.ShadowMaps[i] <= 0) continue;
            SHADOWMAPREC* map = LookupShadowMap(GraphSys.Draw.ShadowMaps[i], 0);
            if (map == nullptr) continue;
            views[8 + i] = Graphics_D3D11_ShadowMap_View(map);
            // The three address modes form a chain: V is set only if U succeeded, and W only if V
            // did. The filter is set regardless of that outcome.
            if (Graphics_D3D11_StateCache_SetTextureAddressU(D3D11_TEXTURE_ADDRESS_CLAMP, 8 + i) == 0 &&
                Graphics_D3D11_StateCache_SetTextureAddressV(D3D11_TEXTURE_ADDRESS_CLAMP, 8 + i) == 0)
                Graphics_D3D11_StateCache_SetTextureAddressW(D3D11_TEXTURE_ADDRESS_CLAMP, 8 + i);
            Graphics_D3D11_StateCache_SetSampleFilter(D3D11_FILTER_MIN_MAG_MIP_LINEAR, 8 + i);
            // The count must reach the highest slot used. One texture plus a map at i = 2 gives
            // 11, so slots 1 to 7 and any unused map slots are sent as null and lose what was
            // bound there before.
            viewCount = 9 + i;
        }
    }
    // With neither texture nor shadow map nothing is sent, and the earlier bindings remain in
    // place.
    if (viewCount > 0) Graphics_D3D11_StateCache_SetPSTextures(0, viewCount, views);

    // A test that is off is stored as reference -1 and compare 5, so two draws without a test
    // compare equal here whatever values the settings hold.
    const int wantedReference = testOn ? reference : -1;
    const int wantedCompare = testOn ? compare : 5;
    if (D3D11Cache.AlphaTestRef != wantedReference)
        Graphics_D3D11_StateCache_SetAlphaTestRef(wantedReference);
    if (D3D11Cache.AlphaTestCompare != wantedCompare)
        Graphics_D3D11_StateCache_SetAlphaTestMode(wantedCompare);
    D3D11Cache.AlphaTestOn = testOn ? 1 : 0;
    D3D11Cache.AlphaTestAch = ach;
    if (factorChosen) Graphics_D3D11_StateCache_SetFactorColor(factor[0], factor[1], factor[2], factor[3]);
    // KeepDestAlpha is reduced to 0 or 1 before comparing, because the setting may hold any
    // non-zero value. All seven user blend values count, so a change in one of them alone still
    // renews the blend state.
    if (D3D11Cache.BlendRow != row || D3D11Cache.BlendKeepDestAlpha != (d.KeepDestAlpha != 0 ? 1 : 0) ||
        !std::equal(d.UserBlend, d.UserBlend + 7, D3D11Cache.BlendUser))
        Graphics_D3D11_StateCache_SetBlendMode(row, d.UserBlend, d.KeepDestAlpha);

    // The shader goes straight to the context, so the cache entry is updated by hand right after
    // it. While re-applying, an equal pointer is no reason to skip the call, as the context may
    // have lost the binding.
    if (D3D11Cache.PixelShader != shader || D3D11Cache.ForceReapply) {
        D3D11Ctx_PSSetShader(shader, nullptr, 0);
        D3D11Cache.PixelShader = shader;
    }
    D3D11Cache.PixelShaderStandard = 1;
    return 0;
}

void Graphics_D3D11_StateCache_ReadNormal3DState(D3D11NORMAL3DSTATE* state) {
    const D3D11DrawSettings& d = D3D11Cache.Draw;
    D3D11NORMAL3DSTATE& s = *state;
    // Clearing the whole record first leaves no stale value in a field that is not filled below.
    s = D3D11NORMAL3DSTATE{};
    s.BlendMode = d.BlendMode;
    s.TextureSet = d.Texture != nullptr ? 1 : 0;
    s.TextureAlpha = d.AlphaChannel;
    s.TransparentColour = d.TransparentColor;
    s.DepthTest = D3D11Cache.DepthStencil.DepthEnable ? 1 : 0;
    s.IgnoreTextureAlpha = d.IgnoreTextureAlpha;
    // This is the value left by the last resolve, so the draw settings must have been resolved
    // before the snapshot is taken; the other texture and blend fields come directly from the
    // settings.
    s.Ach = D3D11Cache.AlphaTestAch;
    s.FogOn = D3D11Cache.FogEnable;
    s.FogMode = D3D11Cache.FogMode;
    s.Lighting = D3D11Cache.Lighting;
    for (int i = 0; i < 6; ++i) {
        s.LightOn[i] = D3D11Cache.LightEnabled[i];
        s.LightType[i] = D3D11Cache.Lights[i].Type;
    }
}

// ---- Blend graph ----

int Graphics_D3D11_SetBlendGraph(GRAPHREC* graph, int mode, const int* params) {
    NoteBackEndBody(BackEndBody::Graphics_D3D11_SetBlendGraph);
    if (!D3D11HasDevice()) return -1;
    // Only an image in hardware with at least one piece can serve as blend graph. Anything else,
    // null included, falls through and removes the current one, still returning 0.
    if (graph != nullptr && graph->Image != nullptr && IsHardwareImage(graph->Image) &&
        graph->Image->PieceCount > 0) {
        // Only the first piece is used: for an image split over several textures the rest plays no
        // part in the blend.
        const GRAPHTEXPIECE& piece = graph->Image->Pieces[0];
        const auto* texture = static_cast<const GRAPH_TEXTURE_D3D11*>(piece.PlatformSlot);
        Graphics_D3D11_SetDrawBlendTexture(texture->Texture, texture->TextureSRV, piece.TextureWidth,
                                           piece.TextureHeight);
        Graphics_D3D11_SetDrawBlendTextureMode(mode, params);
        return 0;
    }
    GraphSys.Draw.BlendGraph = -1;
    D3D11DrawSettings& d = D3D11Cache.Draw;
    if (d.BlendTexture != nullptr || D3D11Cache.ForceReapply) {
        // Vertices already queued were meant to be drawn with the old blend texture, so they have
        // to go out before it is dropped. During a re-application the flush is left out.
        if (!D3D11Cache.ForceReapply) Graphics_D3D11_StateCache_FlushBatch();
        if (d.BlendTexture != nullptr) d.SelectionDirty = 1;
        d.BlendTexture = nullptr;
        d.BlendTextureView = nullptr;
        d.TextureChanged = 1;
        D3D11Cache.StateChanged = 1;
    }
    return 0;
}

// ---- Base state and re-application ----

int Graphics_D3D11_StateCache_SetupBase() {
    NoteBackEndBody(BackEndBody::Graphics_D3D11_StateCache_SetupBase);
    if (!D3D11HasDevice()) return -1;
    ForgetFilterShaderHandles();
    // The forced mode makes the setters below pass their values on even where they equal the
    // cached ones. It stays on until just before the closing re-application.
    D3D11Cache.ForceReapply = 1;

    D3D11_RASTERIZER_DESC& r = D3D11Cache.Rasterizer;
    // Solid fill, no culling, no depth bias, depth clipping on and the scissor test off.
    r = D3D11_RASTERIZER_DESC{
        D3D11_FILL_SOLID, D3D11_CULL_NONE, FALSE, 0, 0.0f, 0.0f, TRUE, FALSE, TRUE, FALSE};
    const D3D11_DEPTH_STENCILOP_DESC keep{D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP,
                                          D3D11_COMPARISON_ALWAYS};
    // Depth testing and writing both start off. The comparison is nevertheless set, so enabling
    // the test later is enough to get less-or-equal; the stencil test is off and its operations
    // keep the contents.
    D3D11Cache.DepthStencil = D3D11_DEPTH_STENCIL_DESC{
        FALSE, D3D11_DEPTH_WRITE_MASK_ZERO, D3D11_COMPARISON_LESS_EQUAL, FALSE, 0xFF, 0xFF, keep, keep};
    D3D11Cache.CustomBlend = D3D11_BLEND_DESC{};
    for (D3D11_RENDER_TARGET_BLEND_DESC& target : D3D11Cache.CustomBlend.RenderTarget)
        target = D3D11_RENDER_TARGET_BLEND_DESC{
            FALSE,           D3D11_BLEND_ONE,  D3D11_BLEND_ZERO,   D3D11_BLEND_OP_ADD,
            D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD, D3D11_COLOR_WRITE_ENABLE_ALL};
    for (D3D11_SAMPLER_DESC& sampler : D3D11Cache.Samplers)
        sampler = D3D11_SAMPLER_DESC{D3D11_FILTER_MIN_MAG_MIP_POINT,
                                     D3D11_TEXTURE_ADDRESS_CLAMP,
                                     D3D11_TEXTURE_ADDRESS_CLAMP,
                                     D3D11_TEXTURE_ADDRESS_CLAMP,
                                     0.0f,
                                     16,
                                     D3D11_COMPARISON_ALWAYS,
                                     {0.0f, 0.0f, 0.0f, 0.0f},
                                     -FLT_MAX,
                                     FLT_MAX};
    DRAWSTATE& core = GraphSys.Draw;
    for (int i = 0; i < 16; ++i) {
        // Zero is no valid Direct3D 11 address mode, so it can stand for a slot that was never
        // set. Slots with a mode of their own keep it through a rebuild.
        if (core.AddressU[i] == 0) core.AddressU[i] = D3D11_TEXTURE_ADDRESS_CLAMP;
        if (core.AddressV[i] == 0) core.AddressV[i] = D3D11_TEXTURE_ADDRESS_CLAMP;
        if (core.AddressW[i] == 0) core.AddressW[i] = D3D11_TEXTURE_ADDRESS_CLAMP;
    }

    Graphics_D3D11_StateCache_SetSamplingMode(0);
    Graphics_D3D11_StateCache_SetMaxAnisotropy(16, -1);
    Graphics_D3D11_StateCache_SetTextureTransform(0, nullptr);
    Graphics_D3D11_StateCache_SetLighting(1);
    const D3D11MATERIAL material{{0.8f, 0.8f, 0.8f, 1.0f}, {}, {0.8f, 0.8f, 0.8f, 0.0f}, {}, 20.0f};
    Graphics_D3D11_StateCache_SetMaterial(&material);
    Graphics_D3D11_StateCache_SetDiffuseFromVertex(1);
    Graphics_D3D11_StateCache_SetSpecularFromVertex(1);
    Graphics_D3D11_StateCache_SetSpecularEnable(1);
    Graphics_D3D11_StateCache_SetFogEnable(0);
    Graphics_D3D11_StateCache_SetFogColour(0);
    // Mode and density go directly into the cache; the range setter follows with start 0 and end
    // 1.
    D3D11Cache.FogMode = 0;
    D3D11Cache.FogDensity = 1.0f;
    Graphics_D3D11_StateCache_SetFogRange(0.0f, 1.0f);
    const float noAmbient[4] = {};
    Graphics_D3D11_StateCache_SetGlobalAmbient(noAmbient);

    Graphics_D3D11_StateCache_SetViewportRect(0.0f, 0.0f, static_cast<float>(GraphSys.ScreenWidth),
                                              static_cast<float>(GraphSys.ScreenHeight));

    Graphics_D3D11_SetDrawIgnoreColour(0);
    Graphics_D3D11_SetDrawIgnoreTextureAlpha(0);
    Graphics_D3D11_SetDrawShaderFlag(0);
    Graphics_D3D11_SetDrawKeepDestAlpha(0);

    ID3D11Texture2D* screen = nullptr;
    ID3D11RenderTargetView* screenView = nullptr;
    // This yields the sub back buffer if there is one, otherwise the main window's back buffer, or
    // nulls when neither exists.
    Graphics_D3D11_ScreenTarget(&screen, &screenView);
    Graphics_D3D11_StateCache_SetRenderTarget(screen, screenView, 0);
    const int noUserBlend[7] = {};
    Graphics_D3D11_StateCache_SetBlendMode(0, noUserBlend, 0);
    Graphics_D3D11_StateCache_SetTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    Graphics_D3D11_SetDrawAlphaTest(-1, 0);
    Graphics_D3D11_SetDrawBlendTexture(nullptr, nullptr, 0, 0);
    const int modeZero[1] = {0};
    Graphics_D3D11_SetDrawBlendTextureMode(0, modeZero);
    // No threshold from 0 to 255 equals -1, so the first real mode 1 setting differs from the
    // stored one.
    D3D11Cache.Draw.Mode1Threshold = -1;
    Graphics_D3D11_SetDrawTexture(nullptr, nullptr);
    D3D11Cache.Draw.AlphaChannel = 0;
    D3D11Cache.Draw.TransparentColor = 0;

    // The re-application switches the forced mode on and off by itself, and it needs the cache
    // complete, so it comes after all the setters above.
    D3D11Cache.ForceReapply = 0;
    Graphics_D3D11_StateCache_Reapply();

    // These values must follow the re-application, because the resolve inside it clears
    // SelectionDirty and, with no texture set, leaves the batch variant at 0. Raising the flag
    // again makes the next draw choose its state anew.
    D3D11Cache.StateChanged = 1;
    D3D11Cache.Draw.SelectionDirty = 1;
    D3D11Cache.BatchVariant = 1;
    D3D11Cache.Draw.TextureChanged = 0;
    D3D11Cache.BatchDiffuse = 0xFFFFFFFFu;
    D3D11Cache.SkipDraw = 0;
    D3D11Cache.BatchCount = 0;
    Graphics_D3D11_Batch_Map();
    // The cursor can be put at the start only after mapping, which supplies the address; with the
    // count at 0 the batch is then empty.
    D3D11Cache.BatchCursor = D3D11Cache.BatchMapped;
    return 0;
}

int Graphics_D3D11_StateCache_Reapply() {
    // A missing device counts as success here, unlike in the setup, since there is nothing to
    // re-apply to.
    if (!D3D11HasDevice()) return 0;
    // Nearly everything below hands a cached value back to its own setter. Without the forced
    // mode, a setter that compares first would find no change and leave the context untouched.
    D3D11Cache.ForceReapply = 1;
    D3D11Cache.StateChanged = 1;
    Graphics_D3D11_StateCache_SetFogEnable(D3D11Cache.FogEnable);
    // A copy is passed so that the argument does not point into the cache field that belongs to
    // the same setting; the material below is treated likewise.
    const D3D11_VIEWPORT viewport = D3D11Cache.Viewport;
    Graphics_D3D11_StateCache_SetViewport(&viewport);
    Graphics_D3D11_SetDrawTexture(D3D11Cache.Draw.Texture, D3D11Cache.Draw.TextureView);
    Graphics_D3D11_StateCache_ApplyStateObjects();
    Graphics_D3D11_StateCache_SetSamplingMode(D3D11Cache.SamplingMode);
    Graphics_D3D11_DrawInput_Resolve();
    Graphics_D3D11_StateCache_SetDepthEnable(D3D11Cache.DepthStencil.DepthEnable);
    Graphics_D3D11_StateCache_SetDepthWrite(D3D11Cache.DepthStencil.DepthWriteMask ==
                                            D3D11_DEPTH_WRITE_MASK_ALL);
    Graphics_D3D11_StateCache_SetDepthFunc(D3D11Cache.DepthStencil.DepthFunc);
    Graphics_D3D11_StateCache_SetDepthBias(D3D11Cache.Rasterizer.DepthBias);
    Graphics_D3D11_StateCache_SetFillMode(D3D11Cache.Rasterizer.FillMode);
    const D3D11_CULL_MODE cull = D3D11Cache.Rasterizer.CullMode;
    // The cache holds the Direct3D constant while the setter takes the library's number, so the
    // value is translated back: none is 0, back is 1, front is 2.
    Graphics_D3D11_StateCache_SetCullMode(cull == D3D11_CULL_FRONT ? 2 : cull == D3D11_CULL_BACK ? 1 : 0);
    const D3D11MATERIAL material = D3D11Cache.Material;
    Graphics_D3D11_StateCache_SetMaterial(&material);
    Graphics_D3D11_StateCache_SetSpecularEnable(D3D11Cache.SpecularEnable);
    Graphics_D3D11_StateCache_SetDiffuseFromVertex(D3D11Cache.DiffuseFromVertex);
    Graphics_D3D11_StateCache_SetSpecularFromVertex(D3D11Cache.SpecularFromVertex);
    D3D11Ctx_IASetPrimitiveTopology(D3D11Cache.Topology);
    // A null layout or index buffer is not sent, as no draw has needed one yet.
    if (D3D11Cache.InputLayout != nullptr) Graphics_D3D11_StateCache_SetInputLayout(D3D11Cache.InputLayout);
    Graphics_D3D11_StateCache_SetVertexShader(D3D11Cache.VertexShader, D3D11Cache.VertexShaderStandard);
    if (D3D11Cache.IndexBuffer != nullptr)
        Graphics_D3D11_StateCache_SetIndexBuffer(D3D11Cache.IndexBuffer, D3D11Cache.IndexFormat);
    Graphics_D3D11_StateCache_SetGeometryShader(D3D11Cache.GeometryShader);
    // The resolve above has already stored its chosen shader and the standard flag in the cache,
    // so those are the values handed over here.
    Graphics_D3D11_StateCache_SetPixelShader(D3D11Cache.PixelShader, D3D11Cache.PixelShaderStandard);
    Graphics_D3D11_StateCache_SetVertexBuffer(D3D11Cache.VertexBuffer, D3D11Cache.VertexStride);
    Graphics_D3D11_StateCache_BindRenderTargets();
    // The viewport goes to the context once more after the render targets are bound, so the cached
    // rectangle has the last word.
    D3D11Ctx_RSSetViewports(1, &D3D11Cache.Viewport);
    for (D3D11_CONSTBUF_REC* record : D3D11Cache.Standard) {
        if (record == nullptr) continue;
        // A record counts as up to date unless it is marked, so the mark is what makes the flush
        // send the contents again.
        record->Dirty = 1;
        Graphics_D3D11_ConstBuf_Flush(record);
    }
    // The array order is the slot order. The common record sits in slot 0 of both stages, so a
    // change to it reaches the vertex and the pixel shader alike.
    D3D11_CONSTBUF_REC* const vertexRecords[4] = {
        D3D11Cache.Standard[D3D11_CB_COMMON], D3D11Cache.Standard[D3D11_CB_VS_BASE],
        D3D11Cache.Standard[D3D11_CB_VS_EXTRA], D3D11Cache.Standard[D3D11_CB_VS_MODEL]};
    D3D11_CONSTBUF_REC* const pixelRecords[4] = {
        D3D11Cache.Standard[D3D11_CB_COMMON], D3D11Cache.Standard[D3D11_CB_PS_BASE],
        D3D11Cache.Standard[D3D11_CB_PS_SHADOW], D3D11Cache.Standard[D3D11_CB_PS_FILTER]};
    ID3D11Buffer* vertexBuffers[4] = {};
    // The vertex stage is given plain buffers and the pixel stage the records; a record not yet
    // made becomes a null buffer and leaves its slot empty.
    for (int i = 0; i < 4; ++i)
        vertexBuffers[i] = vertexRecords[i] != nullptr ? vertexRecords[i]->Buffer : nullptr;
    Graphics_D3D11_StateCache_SetVSConstBuffers(0, 4, vertexBuffers);
    Graphics_D3D11_StateCache_SetPSConstBufRecs(0, 4, pixelRecords);
    D3D11Cache.ForceReapply = 0;
    return 0;
}

// ---- Screen depth buffer ----

int Graphics_D3D11_DepthBuffer_Create() {
    if (!D3D11HasDevice()) return -1;
    // Releasing first allows repeated calls, for instance after a change of screen size or depth,
    // without leaking the previous buffer.
    Graphics_D3D11_DepthBuffer_Release();
    LogWriteUTF16(u"深度バッファを作成します.... ");
    D3D11Cache.DepthWidth = GraphSys.ScreenWidth;
    D3D11Cache.DepthHeight = GraphSys.ScreenHeight;
    // Without a requested depth the buffer has 16 bits.
    if (D3D11Cache.DepthBits != 24 && D3D11Cache.DepthBits != 32) D3D11Cache.DepthBits = 16;
    // Row 0 of the table is for 16 bits, row 1 for 24 and row 2 for 32. The bit count was
    // normalised just above, so no other value arrives here.
    const D3D11DepthFormatRow& formats = D3D11DepthFormatSet[D3D11Cache.DepthBits == 24   ? 1
                                                             : D3D11Cache.DepthBits == 32 ? 2
                                                                                          : 0];
    const D3D11_TEXTURE2D_DESC desc{static_cast<UINT>(D3D11Cache.DepthWidth),
                                    static_cast<UINT>(D3D11Cache.DepthHeight),
                                    1,
                                    1,
                                    formats.Texture,
                                    {1, 0},
                                    D3D11_USAGE_DEFAULT,
                                    D3D11_BIND_DEPTH_STENCIL,
                                    0,
                                    0};
    if (!D3D11Made(D3D11Dev_CreateTexture2D(&desc, nullptr, &D3D11Cache.DepthTexture),
                   D3D11Cache.DepthTexture)) {
        LogWriteUTF16(u"深度バッファ用 Texture2D の作成に失敗しました\n");
        return -1;
    }
    D3D11_DEPTH_STENCIL_VIEW_DESC viewDesc{};
    // Texture and view take different columns of the same table row. A new depth needs a pair of
    // formats that Direct3D accepts together.
    viewDesc.Format = formats.DepthView;
    viewDesc.ViewDimension =
        desc.SampleDesc.Count > 1 ? D3D11_DSV_DIMENSION_TEXTURE2DMS : D3D11_DSV_DIMENSION_TEXTURE2D;
    viewDesc.Texture2D.MipSlice = 0;
    if (!D3D11Made(D3D11Dev_CreateDepthStencilView(D3D11Cache.DepthTexture, &viewDesc, &D3D11Cache.DepthView),
                   D3D11Cache.DepthView)) {
        LogWriteUTF16(u"深度バッファ用 DepthStencilView の作成に失敗しました\n");
        return -1;
    }
    Graphics_D3D11_StateCache_SetDepthStencilView(D3D11Cache.DepthTexture, D3D11Cache.DepthView);
    // The far value 1.0 lets the first drawing pass a less-or-equal test everywhere. Only depth is
    // cleared; the stencil part is not touched.
    D3D11Ctx_ClearDepthStencilView(D3D11Cache.DepthView, D3D11_CLEAR_DEPTH, 1.0f, 0);
    LogWriteUTF16(u"成功\n");
    return 0;
}

int Graphics_D3D11_DepthBuffer_Release() {
    // A binding of the cache that names the buffer would outlive it.
    if (D3D11Cache.DepthTargetView == D3D11Cache.DepthView && D3D11Cache.DepthView != nullptr) {
        D3D11Cache.DepthTarget = nullptr;
        D3D11Cache.DepthTargetView = nullptr;
        D3D11Cache.DepthTargetDesc = D3D11_TEXTURE2D_DESC{};
    }
    // The view goes before the texture it was made from.
    D3D11Release(D3D11Cache.DepthView);
    D3D11Release(D3D11Cache.DepthTexture);
    return 0;
}

// ---- Handle objects after a rebuild ----

namespace {

// Every live record of a registered handle kind, lowest slot first.
template <class Visit> void ForEachHandle(RESHANDLE_KIND kind, Visit visit) {
    RESHANDLE_MANAGER& manager = ResKindManagers[kind];
    if (!manager.Registered) return;
    // Slots between the lowest and the highest index may be empty, hence the null check. With no
    // live record the bounds are not relied on at all.
    for (int i = manager.LowestIndex; manager.LiveCount > 0 && i <= manager.HighestIndex; ++i)
        if (RESHANDLE_HEADER* header = manager.Slots[i]) visit(header);
}

void RecreateBuffer(RESHANDLE_HEADER* header, UINT bind, const char16_t* failure,
                    int (*refill)(int, const void*, int, int)) {
    auto* record = reinterpret_cast<GPUBUFFERREC*>(header);
    // The size in bytes is the product of element size and count: 100 elements of 32 bytes make
    // 3200.
    const D3D11_BUFFER_DESC desc{static_cast<UINT>(record->ElementSize) *
                                     static_cast<UINT>(record->ElementCount),
                                 D3D11_USAGE_DEFAULT,
                                 bind,
                                 0,
                                 0,
                                 0};
    ID3D11Buffer* buffer = nullptr;
    if (!D3D11Made(D3D11Dev_CreateBuffer(&desc, nullptr, &buffer), buffer)) {
        LogWriteUTF16(failure);
        return;
    }
    // The old pointer is overwritten without a release, so the previous buffer must be gone before
    // the rebuild. The new one has to be in the record before the refill, which finds it through
    // the handle.
    record->PlatformBuffer = buffer;
    // The contents come from the copy kept in main memory, from element 0 over the full count.
    refill(0, record->Data, record->ElementCount, header->Handle);
}

} // namespace

int Graphics_D3D11_RecreateHandleObjects() {
    // Each kind is handled independently, and a failure on one record does not stop the others:
    // the function returns 0 in either case.
    ForEachHandle(RESHANDLE_KIND_GRAPH, [](RESHANDLE_HEADER* header) {
        GRAPHREC* graph = reinterpret_cast<GRAPHREC*>(header);
        if (graph->Image != nullptr) PlatformCreateGraphTexture(graph->Image, 0);
    });
    ForEachHandle(RESHANDLE_KIND_SHADOWMAP, [](RESHANDLE_HEADER* header) {
        Graphics_D3D11_ShadowMap_CreateTextures(reinterpret_cast<SHADOWMAPREC*>(header), 0);
    });
    ForEachHandle(RESHANDLE_KIND_VERTEXBUFFER, [](RESHANDLE_HEADER* header) {
        RecreateBuffer(header, D3D11_BIND_VERTEX_BUFFER,
                       u"頂点バッファハンドル用の頂点バッファの作成に失敗しました\n",
                       &UpdateVertexBufferRange);
    });
    ForEachHandle(RESHANDLE_KIND_INDEXBUFFER, [](RESHANDLE_HEADER* header) {
        RecreateBuffer(header, D3D11_BIND_INDEX_BUFFER,
                       u"インデックスバッファハンドル用のインデックスバッファの作成に失敗しました\n",
                       &UpdateIndexBufferRange);
    });
    ForEachHandle(RESHANDLE_KIND_SHADER, [](RESHANDLE_HEADER* header) {
        SHADERREC* record = reinterpret_cast<SHADERREC*>(header);
        if (record->Code == nullptr || record->CodeSize <= 0) return;
        // The creation keeps a copy of its own; the old copy goes once the new one is in place.
        void* old = record->Code;
        if (Graphics_D3D11_ShaderHandle_Create(header->Handle, record->Type, old, record->CodeSize, 0, 0) ==
            0)
            MemFree(old);
    });
    return 0;
}

} // namespace VaVor
