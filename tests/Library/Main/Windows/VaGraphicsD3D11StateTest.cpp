// The Direct3D 11 state cache and its constant buffers on the recording device:
// the device calls each setter makes (none for a value already set), the blend
// row, alpha test and constants the draw settings resolve to, the render-target
// and shader-resource bindings, the sampler objects, and the registers the
// constant setters write.
#include "D3D11PipelineTestSupport.h"

#include "VaHandle.h"
#include "VaMemory.h"
#include "Windows/VaGraphicsD3D11.h"
#include "platform/d3d/ShaderDescriptor.h"

#include <functional>

using namespace VaVor;
using namespace Win32;

namespace {

class D3D11StateCacheTest : public D3D11Test::PipelineTest {};

using D3D11Test::C;
// Stands in for the user's seven blend values wherever the mode is not 32; the mode 32 cases
// further down show which of the seven index the factor and operation tables.
const int NoUserBlend[7] = {};

// Reads one of the four components of a constant register straight after a setter, without a draw
// or an upload in between, so a test sees the value the setter computed rather than what the
// device holds.
float Reg(D3D11StandardConstBuffer buffer, int reg, int component) {
    return Graphics_D3D11_ConstRegister(buffer, reg)[component];
}

// Some registers hold an integer in a float's place. Copying the bits keeps it, whereas converting
// the float would not: the integer 5 seen as a float is a tiny denormal, which converts to 0.
std::int32_t RegInt(D3D11StandardConstBuffer buffer, int reg, int component) {
    std::int32_t value;
    std::memcpy(&value, Graphics_D3D11_ConstRegister(buffer, reg) + component, sizeof value);
    return value;
}

// The blend factor as the trace prints it, for matching OMSetBlendState lines.
const std::string NoFactor = "[0.000000 0.000000 0.000000 0.000000]";

// Each setter is run three times: once to bring the cache to a known value, once with that same
// value while a quad waits in the batch, and once with the other value. The waiting quad shows the
// difference, because it was batched under the old state and must be drawn before that state
// changes.
TEST_F(D3D11StateCacheTest, AValueSetAgainNeitherFlushesNorCallsTheDevice) {
    const struct {
        const char* name;
        std::function<int(int)> set; // with value 0 or 1
    } cases[] = {
        {"blend mode",
         [](int v) { return Graphics_D3D11_StateCache_SetBlendMode(v ? 2 : 5, NoUserBlend, 0); }},
        {"depth function",
         [](int v) {
             return Graphics_D3D11_StateCache_SetDepthFunc(v ? D3D11_COMPARISON_GREATER
                                                             : D3D11_COMPARISON_LESS);
         }},
        {"cull mode", [](int v) { return Graphics_D3D11_StateCache_SetCullMode(v ? 1 : 2); }},
        {"filter of one sampler",
         [](int v) {
             // The last argument picks the sampler; 3 is one slot on its own, while the next case
             // passes -1 for all of them.
             return Graphics_D3D11_StateCache_SetSampleFilter(
                 v ? D3D11_FILTER_MIN_MAG_MIP_LINEAR : D3D11_FILTER_ANISOTROPIC, 3);
         }},
        {"filter of all samplers",
         [](int v) {
             return Graphics_D3D11_StateCache_SetSampleFilter(
                 v ? D3D11_FILTER_MIN_MAG_MIP_LINEAR : D3D11_FILTER_ANISOTROPIC, -1);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The value is set before the quad is appended, so a flush caused by this first change
        // cannot take the quad with it. The trace is cleared afterwards, so the repeated call
        // below starts from an empty one.
        ASSERT_EQ(c.set(1), 0);
        AppendQuad();
        ClearTrace();
        EXPECT_EQ(c.set(1), 0);
        EXPECT_EQ(Trace(), std::vector<std::string>{});
        // Six vertices, two triangles, are still waiting: the repeated value did not end the
        // batch.
        EXPECT_EQ(C.BatchCount, 6);
        // Another value draws the batched quad first.
        EXPECT_EQ(c.set(0), 0);
        EXPECT_TRUE(TraceHas("Draw(6, 0)"));
        EXPECT_EQ(C.BatchCount, 0);
    }
}

// With ForceReapply set, a setter goes ahead even for a value the cache already holds, but leaves
// the batch alone. Each call below hands back the current state, so the viewport call in the trace
// can only come from the flag.
TEST_F(D3D11StateCacheTest, ForcedSettersApplyWithoutFlushing) {
    ID3D11Texture2D* texture = MakeTexture(32, 32, D3D11_BIND_SHADER_RESOURCE);
    ID3D11ShaderResourceView* view = MakeView(texture);
    Graphics_D3D11_SetDrawTexture(texture, view);
    AppendQuad();
    ClearTrace();
    C.ForceReapply = 1;
    // The current viewport is copied out and handed back unchanged, which without the flag would
    // be a repeated value.
    const D3D11_VIEWPORT viewport = C.Viewport;
    const int modeZero[1] = {0};
    EXPECT_EQ(Graphics_D3D11_StateCache_SetViewport(&viewport), 0);
    EXPECT_EQ(Graphics_D3D11_StateCache_SetSamplingMode(C.SamplingMode), 0);
    EXPECT_EQ(Graphics_D3D11_SetDrawTexture(texture, view), 0);
    EXPECT_EQ(Graphics_D3D11_SetDrawBlendTexture(nullptr, nullptr, 0, 0), 0);
    EXPECT_EQ(Graphics_D3D11_SetDrawBlendTextureMode(0, modeZero), 0);
    // The flag is taken back before the checks so that nothing after this point runs forced.
    C.ForceReapply = 0;
    EXPECT_EQ(Trace(),
              std::vector<std::string>{
                  "RSSetViewports(1, (0.000000, 0.000000, 640.000000, 480.000000, 0.000000, 1.000000))"});
    EXPECT_EQ(C.BatchCount, 6);
    // The sampling mode reaches no device call here; it only marks the samplers, which is why the
    // trace holds the viewport alone.
    EXPECT_EQ(C.AnySamplerDirty, 1) << "the forced sampling mode is applied at the next draw";
}

// The row depends on three inputs together, not on the mode alone. Copy shows it: row 0 on a plain
// target, row 14 on an alpha target, and row 1 on an alpha target when the texture has an alpha
// channel. Mode 3 resolves to row 16.
TEST_F(D3D11StateCacheTest, TheBlendRowFollowsTheBlendModeTargetAndTexture) {
    ID3D11Texture2D* texture = MakeTexture(32, 32, D3D11_BIND_SHADER_RESOURCE);
    ID3D11ShaderResourceView* view = MakeView(texture);
    const struct {
        const char* name;
        int mode, alphaTarget, textured, alphaChannel, row;
    } cases[] = {
        {"subtract draws as reverse subtraction", 3, 0, 0, 0, 16},
        {"copy", 0, 0, 0, 0, 0},
        {"copy onto an alpha target", 0, 1, 0, 0, 14},
        {"copy of a texture with alpha blends", 0, 1, 1, 1, 1},
        {"copy of a texture without alpha", 0, 1, 1, 0, 14},
        {"add", 2, 0, 1, 0, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The target's alpha flag is written directly, not through a setter, so the row can follow
        // it only once DrawInput_Resolve runs. All three inputs must be in place before that call.
        GraphSys.Draw.AlphaTarget = c.alphaTarget;
        Graphics_D3D11_SetDrawTexture(c.textured ? texture : nullptr, c.textured ? view : nullptr);
        Graphics_D3D11_SetDrawBlendMode(c.mode, NoUserBlend, 0, c.alphaChannel);
        ASSERT_EQ(Graphics_D3D11_DrawInput_Resolve(), 0);
        EXPECT_EQ(C.BlendRow, c.row);
    }
    // Row 3 is never chosen, whatever the mode, target and texture.
    for (int mode = 0; mode <= 32; ++mode)
        for (int variant = 0; variant < 4; ++variant) {
            // Bit 0 of the variant picks an alpha target and bit 1 a texture, so variant 3 has
            // both. With 33 modes this makes 132 combinations, all with the alpha channel flag at
            // 1.
            GraphSys.Draw.AlphaTarget = variant & 1;
            Graphics_D3D11_SetDrawTexture(variant & 2 ? texture : nullptr, variant & 2 ? view : nullptr);
            Graphics_D3D11_SetDrawBlendMode(mode, NoUserBlend, 0, 1);
            Graphics_D3D11_DrawInput_Resolve();
            EXPECT_NE(C.BlendRow, 3) << mode << " " << variant;
        }

    // Subtraction's state object: source alpha, one, reverse subtract, for colour and alpha.
    GraphSys.Draw.AlphaTarget = 0;
    // The loop above ends on mode 32, so the mode is set and resolved again before the trace is
    // cleared.
    Graphics_D3D11_SetDrawBlendMode(3, NoUserBlend, 0, 0);
    Graphics_D3D11_DrawInput_Resolve();
    ClearTrace();
    // Resolving only chooses the row; the state object is created and bound here, which is why
    // both calls appear after the trace was cleared.
    Graphics_D3D11_StateCache_ApplyPending();
    const std::vector<std::string> trace = Trace();
    // Only the first two lines are compared, as other pending state may follow them; this check
    // keeps the indexing below within the trace.
    ASSERT_GE(trace.size(), 2u);
    EXPECT_EQ(trace[0], "CreateBlendState(5/2/3 5/2/3 mask0xf) = S_OK -> " + Id(C.BlendObject));
    EXPECT_EQ(trace[1], "OMSetBlendState(" + Id(C.BlendObject) + ", " + NoFactor + ", 0xffffffff)");
}

// Comparison 5 is greater and 7 is greater-equal. A user comparison of -1 leaves the choice to the
// blend mode and the transparent colour. With a transparent colour the reference is 16, so alpha
// 16 is dropped and 17 passes; plain alpha blending uses reference 0 and drops only alpha 0.
TEST_F(D3D11StateCacheTest, TheAlphaTestOfTheDrawSettings) {
    ID3D11Texture2D* texture = MakeTexture(32, 32, D3D11_BIND_SHADER_RESOURCE);
    ID3D11ShaderResourceView* view = MakeView(texture);
    Graphics_D3D11_SetDrawTexture(texture, view);
    const struct {
        const char* name;
        int mode, transparent, alphaChannel, userCompare, userReference;
        int on, compare, reference;
    } cases[] = {
        {"transparent colour without alpha", 0, 1, 0, -1, 0, 1, 5, 16},
        {"alpha blending discards alpha 0", 1, 0, 1, -1, 0, 1, 5, 0},
        {"copy tests nothing", 0, 0, 0, -1, 0, 0, 5, -1},
        {"the user's test", 1, 1, 0, 7, 100, 1, 7, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Graphics_D3D11_SetDrawBlendMode(c.mode, NoUserBlend, c.transparent, c.alphaChannel);
        Graphics_D3D11_SetDrawAlphaTest(c.userCompare, c.userReference);
        ASSERT_EQ(Graphics_D3D11_DrawInput_Resolve(), 0);
        EXPECT_EQ(C.AlphaTestOn, c.on);
        // The comparison is written even when the test is off. The copy case leaves greater with
        // reference -1, which every alpha from 0 up passes, so a shader that still compares
        // discards nothing.
        EXPECT_EQ(RegInt(D3D11_CB_PS_BASE, 2, 0), c.compare);
        // The reference is stored on the shader's 0 to 1 scale: 100 becomes 100 / 255, about
        // 0.392.
        EXPECT_FLOAT_EQ(Reg(D3D11_CB_PS_BASE, 1, 1), static_cast<float>(c.reference) / 255.0f);
        // The flag needs both the test to be on and a comparison other than greater, so of the
        // four cases only the user's test, with comparison 7, raises it.
        EXPECT_EQ(C.AlphaTestAch, c.on && c.compare != 5 ? 1 : 0);
    }
}

TEST_F(D3D11StateCacheTest, ABlendTextureThresholdOf255DrawsNothing) {
    ID3D11Texture2D* texture = MakeTexture(32, 32, D3D11_BIND_SHADER_RESOURCE);
    ID3D11ShaderResourceView* view = MakeView(texture);
    ID3D11Texture2D* blend = MakeTexture(64, 64, D3D11_BIND_SHADER_RESOURCE);
    ID3D11ShaderResourceView* blendView = MakeView(blend);
    Graphics_D3D11_SetDrawTexture(texture, view);
    Graphics_D3D11_SetDrawBlendTexture(blend, blendView, 64, 64);
    // 255 goes first so that the registers checked after the loop are those of threshold 254.
    for (int threshold : {255, 254}) {
        SCOPED_TRACE(threshold);
        // The second value is the range of the edge; 0 makes it a hard one, tested like an alpha
        // test.
        const int params[2] = {threshold, 0};
        Graphics_D3D11_SetDrawBlendTextureMode(1, params);
        ASSERT_EQ(Graphics_D3D11_DrawInput_Resolve(), 0);
        EXPECT_EQ(C.BatchVariant, 2);
        // The quad is appended after the draw settings are resolved, so it is batched under the
        // threshold being tested.
        AppendQuad();
        ClearTrace();
        ASSERT_EQ(Graphics_D3D11_FlushVertexBatch(-1, 0), 0);
        // At 255 the flush still succeeds and empties the batch, but no Draw call is made. At 254
        // the same six vertices are drawn.
        EXPECT_EQ(TraceHas("Draw(6, 0)"), threshold != 255);
        EXPECT_EQ(C.BatchCount, 0);
    }
    // A hard edge tests the blend graph's value against the threshold: greater-equal 254.
    EXPECT_EQ(RegInt(D3D11_CB_PS_BASE, 2, 0), 7);
    EXPECT_FLOAT_EQ(Reg(D3D11_CB_PS_BASE, 1, 1), 254.0f / 255.0f);
    EXPECT_EQ(C.BlendRow, 0);
}

// A soft edge (range above 1) turns the threshold into a factor colour (threshold, range, z, w):
// the threshold and range themselves, which the shader weighs by, and the device form's scale and
// shift, worked out by hand in integer arithmetic that truncates.
TEST_F(D3D11StateCacheTest, ASoftBlendTextureEdgeGivesItsFactorColour) {
    ID3D11Texture2D* texture = MakeTexture(32, 32, D3D11_BIND_SHADER_RESOURCE);
    ID3D11Texture2D* blend = MakeTexture(64, 64, D3D11_BIND_SHADER_RESOURCE);
    Graphics_D3D11_SetDrawTexture(texture, MakeView(texture));
    Graphics_D3D11_SetDrawBlendTexture(blend, MakeView(blend), 64, 64);
    // In these rows z falls from 4 to 1 as the range grows from 32 to 200, and the sign of w
    // depends on whether u exceeds 256 x z. For (64, 200), u = 384 is 128 above 256, giving 127 /
    // 255. For (128, 100), u = 383 is below 512, so w is negative.
    const struct {
        int threshold, range;
        float z, w;
    } cases[] = {
        {0, 32, 4.0f, 64.0f / 255.0f},     // u = 1280: (256 * 64 / 256) / 255
        {255, 64, 4.0f, -1.0f},            // u = 0: -(255 - 0) / 255
        {128, 100, 2.0f, -65.0f / 255.0f}, // t = 385, u = 383: -(255 - 190) / 255
        {64, 200, 1.0f, 127.0f / 255.0f},  // t = 128, u = 384: (128 * 255 / 256 = 127) / 255
    };
    for (const auto& c : cases) {
        // Puts both inputs into one number for the failure message: threshold 128 with range 100
        // reads 128100.
        SCOPED_TRACE(c.threshold * 1000 + c.range);
        const int params[2] = {c.threshold, c.range};
        Graphics_D3D11_SetDrawBlendTextureMode(1, params);
        ASSERT_EQ(Graphics_D3D11_DrawInput_Resolve(), 0);
        // Unlike the hard edge, a soft edge leaves the alpha test off and works through the factor
        // colour alone.
        EXPECT_EQ(C.AlphaTestOn, 0);
        // Threshold and range are stored unscaled, as 0 to 255 values, while w in the same
        // register is already divided by 255.
        EXPECT_FLOAT_EQ(Reg(D3D11_CB_PS_BASE, 0, 0), static_cast<float>(c.threshold));
        EXPECT_FLOAT_EQ(Reg(D3D11_CB_PS_BASE, 0, 1), static_cast<float>(c.range));
        EXPECT_FLOAT_EQ(Reg(D3D11_CB_PS_BASE, 0, 2), c.z);
        EXPECT_FLOAT_EQ(Reg(D3D11_CB_PS_BASE, 0, 3), c.w);
    }
}

// A filter set directly on all samplers, whichever filter it is, leaves the sampling mode to be set
// again: the next sampling mode puts its own filter back.
TEST_F(D3D11StateCacheTest, AFilterSetOnAllSamplersGivesWayToTheNextSamplingMode) {
    // Puts sampling mode 0 into the cache first, so that the same mode set again below would count
    // as a repeat if the filter call in between did not invalidate it. The samplers would then
    // keep the other filter.
    ASSERT_EQ(Graphics_D3D11_StateCache_SetSamplingMode(0), 0);
    ASSERT_EQ(Graphics_D3D11_StateCache_SetSampleFilter(D3D11_FILTER_MIN_LINEAR_MAG_MIP_POINT, -1), 0);
    ASSERT_EQ(Graphics_D3D11_StateCache_SetSamplingMode(0), 0);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(C.Samplers[i].Filter, D3D11_FILTER_MIN_MAG_MIP_POINT) << i;
}

TEST_F(D3D11StateCacheTest, TargetsOfDifferentSizesAreNotBound) {
    ID3D11Texture2D* colour = MakeTexture(800, 600, D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE);
    ID3D11RenderTargetView* colourView = MakeTargetView(colour);
    ID3D11Texture2D* depth = MakeTexture(1024, 768, D3D11_BIND_DEPTH_STENCIL, 1, DXGI_FORMAT_D16_UNORM);
    ID3D11DepthStencilView* depthView = MakeDepthView(depth);
    // The depth view is taken off first, so the colour target has nothing to disagree with in size
    // and can be bound.
    Graphics_D3D11_StateCache_SetDepthStencilView(nullptr, nullptr);
    ClearTrace();
    Graphics_D3D11_StateCache_SetRenderTarget(colour, colourView, 0);
    // The size is read from the texture before binding. All eight target slots are written at
    // once, so targets left in slots 1 to 7 are cleared by the same call.
    EXPECT_EQ(Trace(), (std::vector<std::string>{Id(colour) + " GetDesc()",
                                                 "OMSetRenderTargets(8, [" + Id(colourView) +
                                                     ", null, null, null, null, null, null, null], null)"}));
    ClearTrace();
    // The call reports success although nothing is bound: the only device call is the size query,
    // and no OMSetRenderTargets follows. A caller cannot learn of the mismatch from the result.
    EXPECT_EQ(Graphics_D3D11_StateCache_SetDepthStencilView(depth, depthView), 0);
    EXPECT_EQ(Trace(), std::vector<std::string>{Id(depth) + " GetDesc()"})
        << "the 800 x 600 target stays bound";
}

// A target view names its mip level, and level 1 of a 256 x 256 texture is 128 x 128. Rendering
// with the full-size viewport would put most of the picture outside it, so the viewport is set
// together with the target.
TEST_F(D3D11StateCacheTest, DrawingIntoASmallerMipLevelSetsItsViewport) {
    ID3D11Texture2D* texture =
        MakeTexture(256, 256, D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE, 2);
    ID3D11RenderTargetView* level0 = MakeTargetView(texture, 0);
    ID3D11RenderTargetView* level1 = MakeTargetView(texture, 1);
    Graphics_D3D11_StateCache_SetDepthStencilView(nullptr, nullptr);
    const std::string bound = ", null, null, null, null, null, null, null], null)";
    ClearTrace();
    Graphics_D3D11_StateCache_SetRenderTarget(texture, level1, 0);
    EXPECT_EQ(Trace(),
              (std::vector<std::string>{
                  Id(texture) + " GetDesc()", "OMSetRenderTargets(8, [" + Id(level1) + bound,
                  "RSSetViewports(1, (0.000000, 0.000000, 128.000000, 128.000000, 0.000000, 1.000000))"}));
    ClearTrace();
    Graphics_D3D11_StateCache_SetRenderTarget(texture, level0, 0);
    // Binding level 0 makes no viewport call, so the one set for level 1 stays on the device until
    // a viewport is set again.
    EXPECT_EQ(Trace(), (std::vector<std::string>{Id(texture) + " GetDesc()",
                                                 "OMSetRenderTargets(8, [" + Id(level0) + bound}));
}

TEST_F(D3D11StateCacheTest, ShaderResourcesAreSetOverTheRangeThatChanged) {
    ID3D11Texture2D* texture = MakeTexture(16, 16, D3D11_BIND_SHADER_RESOURCE);
    ID3D11ShaderResourceView* v[6];
    // Six different views of one texture: the cache has to compare views, since comparing textures
    // would find no change at all.
    for (ID3D11ShaderResourceView*& view : v) view = MakeView(texture);
    ID3D11ShaderResourceView* const first[3] = {v[0], v[1], v[2]};
    ID3D11ShaderResourceView* const second[3] = {v[0], v[3], v[2]};
    ID3D11ShaderResourceView* const ends[3] = {v[4], v[3], v[5]};
    Graphics_D3D11_StateCache_SetPSTextures(0, 3, first);
    ClearTrace();
    Graphics_D3D11_StateCache_SetPSTextures(0, 3, second);
    // Only slot 1 differs, so the call starts at slot 1 with a count of 1.
    EXPECT_EQ(Trace(), std::vector<std::string>{"PSSetShaderResources(1, 1, [" + Id(v[3]) + "])"});
    ClearTrace();
    Graphics_D3D11_StateCache_SetPSTextures(0, 3, ends);
    // Slots 0 and 2 differ and slot 1 does not, yet one call covers all three. The range runs from
    // the first change to the last and takes the unchanged view between them along.
    EXPECT_EQ(Trace(), std::vector<std::string>{"PSSetShaderResources(0, 3, [" + Id(v[4]) + ", " + Id(v[3]) +
                                                ", " + Id(v[5]) + "])"});
    ClearTrace();
    Graphics_D3D11_StateCache_SetPSTextures(0, 3, ends);
    EXPECT_EQ(Trace(), std::vector<std::string>{});
}

TEST_F(D3D11StateCacheTest, OnlyPlainSamplerDescriptionsAreCached) {
    // Only sampler 0 leaves the default anisotropy of 16, so it needs an object that the other
    // samplers do not share.
    Graphics_D3D11_StateCache_SetMaxAnisotropy(4, 0);
    ClearTrace();
    Graphics_D3D11_StateCache_ApplyPending();
    ID3D11SamplerState* own = C.SamplerObjects[0];
    EXPECT_EQ(C.SamplerOwn[0], 1);
    // The description is point filtering with clamped addresses; anisotropy 4 alone makes it
    // differ from the shared one.
    EXPECT_EQ(Trace(),
              (std::vector<std::string>{"CreateSamplerState(filter0x0 3/3/3 aniso4) = S_OK -> " + Id(own),
                                        "PSSetSamplers(0, 1, [" + Id(own) + "])"}));
    // Back to 16: the own object goes and the cached one made at start-up serves again.
    Graphics_D3D11_StateCache_SetMaxAnisotropy(16, 0);
    // The name is taken before the pending state is applied, because applying it releases the
    // object and the pointer must not be used afterwards.
    const std::string ownId = Id(own);
    ClearTrace();
    Graphics_D3D11_StateCache_ApplyPending();
    EXPECT_EQ(C.SamplerOwn[0], 0);
    // Sampler 1 was never changed, so sharing its pointer shows that sampler 0 is back on the
    // common object. No CreateSamplerState appears in the trace either.
    EXPECT_EQ(C.SamplerObjects[0], C.SamplerObjects[1]);
    EXPECT_EQ(Trace(), (std::vector<std::string>{ownId + " Release() = 0",
                                                 "PSSetSamplers(0, 1, [" + Id(C.SamplerObjects[0]) + "])"}));
}

// A sampler whose object cannot be made ends the walk, but the samplers made before it still reach
// the device, and those after it are applied at the next draw.
TEST_F(D3D11StateCacheTest, ASamplerThatCannotBeMadeKeepsTheOthers) {
    // Three different address modes make samplers 0, 1 and 2 all pending, each with a description
    // of its own.
    Graphics_D3D11_StateCache_SetTextureAddress(D3D11_TEXTURE_ADDRESS_WRAP, 0);
    Graphics_D3D11_StateCache_SetTextureAddress(D3D11_TEXTURE_ADDRESS_MIRROR, 1);
    Graphics_D3D11_StateCache_SetTextureAddress(D3D11_TEXTURE_ADDRESS_BORDER, 2);
    D3D::Testing::ClearFaults();
    // The fault is placed so that sampler 0 still gets its object and sampler 1 does not.
    D3D::Testing::FailMethod("CreateSamplerState", E_FAIL, 2);
    ClearTrace();
    EXPECT_EQ(Graphics_D3D11_StateCache_ApplyPending(), -1);
    ASSERT_NE(C.SamplerObjects[0], nullptr);
    EXPECT_EQ(C.SamplerObjects[1], nullptr);
    // The failure is returned only after the finished sampler has been bound, so slot 0 does not
    // keep an outdated object on the device.
    EXPECT_TRUE(TraceHas("PSSetSamplers(0, 1, [" + Id(C.SamplerObjects[0]) + "])"));
    D3D::Testing::ClearFaults();
    ClearTrace();
    // With the fault lifted, the same call picks up what is still pending; no setter has to be
    // called again.
    EXPECT_EQ(Graphics_D3D11_StateCache_ApplyPending(), 0);
    ASSERT_NE(C.SamplerObjects[2], nullptr);
    EXPECT_TRUE(TraceHas("PSSetSamplers(2, 1, [" + Id(C.SamplerObjects[2]) + "])"));
}

// The user blend takes its factors and operations from two tables; values outside them are refused
// instead of being read past the tables' ends.
TEST_F(D3D11StateCacheTest, UserBlendValuesOutsideTheTablesAreRefused) {
    // Values 1 and 2 are the colour factors and 3 their operation, 4 and 5 the alpha factors and 6
    // their operation. The rows break one each: a factor of 11, a negative factor, an operation of
    // 5 and an alpha operation of 9.
    const int bad[][7] = {
        {1, 11, 0, 0, 0, 0, 0}, {1, 0, -1, 0, 0, 0, 0}, {1, 0, 0, 5, 0, 0, 0}, {1, 0, 0, 0, 0, 0, 9}};
    ClearTrace();
    for (const auto& user : bad) {
        // Both entry points must refuse the values: the direct cache setter and the draw setting
        // that is resolved later.
        EXPECT_EQ(Graphics_D3D11_StateCache_SetBlendMode(32, user, 0), -1);
        EXPECT_EQ(Graphics_D3D11_SetDrawBlendMode(32, user, 0, 0), -1);
    }
    // Modes run from 0 to 32, so the first value on either side is refused.
    EXPECT_EQ(Graphics_D3D11_SetDrawBlendMode(33, NoUserBlend, 0, 0), -1);
    EXPECT_EQ(Graphics_D3D11_SetDrawBlendMode(-1, NoUserBlend, 0, 0), -1);
    EXPECT_EQ(Trace(), std::vector<std::string>{});
    // The refused calls left the row as it was, besides making no device call.
    EXPECT_EQ(C.BlendRow, 0);

    // Source alpha, inverse source alpha, add; alpha one, zero, add.
    const int user[7] = {1, 4, 5, 0, 1, 0, 0};
    EXPECT_EQ(Graphics_D3D11_StateCache_SetBlendMode(32, user, 0), 0);
    ClearTrace();
    Graphics_D3D11_StateCache_ApplyPending();
    EXPECT_EQ(C.BlendOwn, 1);
    // Traced through the tables: factors 4 and 5 become D3D11 values 5 and 6 and operation 0
    // becomes 1, for colour; alpha factors 1 and 0 become 2 and 1. The table index is thus not the
    // D3D11 value itself.
    EXPECT_EQ(Trace(), (std::vector<std::string>{
                           "CreateBlendState(5/6/1 2/1/1 mask0xf) = S_OK -> " + Id(C.BlendObject),
                           "OMSetBlendState(" + Id(C.BlendObject) + ", " + NoFactor + ", 0xffffffff)"}));
}

TEST_F(D3D11StateCacheTest, AConstantBufferSizeMustBeAMultipleOf16) {
    // Shader constants are laid out in 16-byte registers, so 20 bytes would end in the middle of
    // the second one. The call returns null and leaves a message in the log.
    EXPECT_EQ(Graphics_D3D11_ConstBuf_Create(20, 0), nullptr);
    EXPECT_NE(log_.ReadLog().find("定数バッファのサイズは１６の倍数である必要があります"), std::string::npos);
    const int count = C.ConstBufCount;
    D3D11_CONSTBUF_REC* record = Graphics_D3D11_ConstBuf_Create(48, 0);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(C.ConstBufCount, count + 1);
    EXPECT_EQ(record->Size, 48);
    // The CPU copy follows the record and starts zeroed.
    EXPECT_EQ(record->Data, reinterpret_cast<std::uint8_t*>(record + 1));
    EXPECT_EQ(std::count(record->Data, record->Data + 48, 0), 48);
    Graphics_D3D11_ConstBuf_Release(record);
    EXPECT_EQ(C.ConstBufCount, count);
}

// ---- Constant registers ----

D3D11LIGHTPARAMS SpotLight(float theta, float phi) {
    // Fields not set below stay zero, among them the position and the attenuation, so a test has
    // to set only what it checks.
    D3D11LIGHTPARAMS light{};
    light.Type = 2;
    // Equal halves make the products with material colours easy to follow: 0.5 x 0.5 gives 0.25.
    for (int k = 0; k < 4; ++k) light.Diffuse[k] = light.Ambient[k] = 0.5f;
    light.Direction[2] = 1.0f;
    light.Range = 100.0f;
    light.Theta = theta;
    light.Phi = phi;
    return light;
}

TEST_F(D3D11StateCacheTest, TheSameLightTwiceFlushesOnce) {
    const D3D11LIGHTPARAMS light = SpotLight(0.5f, 1.0f);
    // A quad is waiting when the light changes. It belongs to the old light constants and has to
    // be drawn before they are overwritten.
    AppendQuad();
    ClearTrace();
    EXPECT_EQ(Graphics_D3D11_StateCache_SetLight(1, &light), 0);
    EXPECT_TRUE(TraceHas("Draw(6, 0)"));
    AppendQuad();
    ClearTrace();
    EXPECT_EQ(Graphics_D3D11_StateCache_SetLight(1, &light), 0);
    EXPECT_EQ(Trace(), std::vector<std::string>{});
    EXPECT_EQ(C.BatchCount, 6);
    // Slot 6 is already out of range and is refused.
    EXPECT_EQ(Graphics_D3D11_StateCache_SetLight(6, &light), -1);
}

TEST_F(D3D11StateCacheTest, TheLightBlockRegisters) {
    // Theta equal to phi would divide by zero: 100000 stands for the hard edge.
    D3D11LIGHTPARAMS light = SpotLight(0.8f, 0.8f);
    light.Position[0] = 3.0f;
    light.Attenuation1 = 0.25f;
    EXPECT_EQ(Graphics_D3D11_StateCache_SetLight(2, &light), 0);
    // Each light takes seven registers. No light is enabled here, so slot 2 sits in block 2, which
    // starts at register 14.
    const int base = 2 * 7;
    EXPECT_EQ(RegInt(D3D11_CB_COMMON, base, 0), 2);
    EXPECT_FLOAT_EQ(Reg(D3D11_CB_COMMON, base + 4, 3), 100000.0f);
    // The range is stored squared, 100 x 100, so a shader can compare it with a squared distance
    // without taking a root.
    EXPECT_FLOAT_EQ(Reg(D3D11_CB_COMMON, base + 1, 3), 10000.0f);
    // The spot angles are full cone angles, so the cosine is that of half of 0.8. Theta and phi
    // are equal here and give the same value.
    EXPECT_FLOAT_EQ(Reg(D3D11_CB_COMMON, base + 3, 3), 0.921060994f); // cos(0.4)
    EXPECT_FLOAT_EQ(Reg(D3D11_CB_COMMON, base + 6, 1), 0.25f);
    // With the view matrix moving everything by (10, 20, 30), the position moves and the direction not.
    MAT4F view{};
    for (int i = 0; i < 4; ++i) view.m[i][i] = 1.0f;
    // The translation lies in row 3, as for row vectors multiplied from the left.
    view.m[3][0] = 10.0f, view.m[3][1] = 20.0f, view.m[3][2] = 30.0f;
    // The light is not set again after this: changing the view alone has to recompute the
    // registers of lights already set.
    EXPECT_EQ(Graphics_D3D11_StateCache_SetViewMatrix(&view), 0);
    // The position (3, 0, 0) becomes (13, 20, 30).
    EXPECT_FLOAT_EQ(Reg(D3D11_CB_COMMON, base + 1, 0), 13.0f);
    EXPECT_FLOAT_EQ(Reg(D3D11_CB_COMMON, base + 1, 2), 30.0f);
    EXPECT_FLOAT_EQ(Reg(D3D11_CB_COMMON, base + 2, 2), 1.0f);
    // The view's columns 0 to 2 go to registers 8 to 10; the translation is their w.
    EXPECT_FLOAT_EQ(Reg(D3D11_CB_VS_BASE, 8, 3), 10.0f);
    EXPECT_FLOAT_EQ(Reg(D3D11_CB_VS_BASE, 10, 3), 30.0f);
}

TEST_F(D3D11StateCacheTest, TurningOffTheHighestLightLowersTheHighestIndex) {
    const D3D11LIGHTPARAMS light = SpotLight(0.5f, 1.0f);
    // Gaps are left on purpose, so that slot numbers and block numbers differ: slot 4 lands in
    // block 2.
    for (int i : {0, 2, 4}) {
        Graphics_D3D11_StateCache_SetLight(i, &light);
        Graphics_D3D11_StateCache_SetLightEnable(i, 1);
    }
    // The highest index counts slots, not blocks or enabled lights; with three lights on it is 4.
    EXPECT_EQ(C.HighestLight, 4);
    // The enabled lights 0, 2 and 4 sit in register blocks 0, 1 and 2. Register 5 holds ambient x
    // material ambient (0.5 x 0 before a material with ambient).
    D3D11MATERIAL material = C.Material;
    for (float& a : material.Ambient) a = 0.5f;
    Graphics_D3D11_StateCache_SetMaterial(&material);
    EXPECT_FLOAT_EQ(Reg(D3D11_CB_COMMON, 2 * 7 + 5, 0), 0.25f);
    // Switched off, light 4 goes back to block 4 with its registers.
    EXPECT_EQ(Graphics_D3D11_StateCache_SetLightEnable(4, 0), 0);
    EXPECT_EQ(C.HighestLight, 2);
    material.Ambient[0] = 1.0f;
    Graphics_D3D11_StateCache_SetMaterial(&material);
    // Light 2 is now the last enabled light and sits in block 1. Its ambient follows the new
    // material: 0.5 x 1.0.
    EXPECT_FLOAT_EQ(Reg(D3D11_CB_COMMON, 1 * 7 + 5, 0), 0.5f);
    EXPECT_FLOAT_EQ(Reg(D3D11_CB_COMMON, 4 * 7 + 5, 0), 0.25f) << "light 4 keeps its last value";
    Graphics_D3D11_StateCache_SetLightEnable(2, 0);
    Graphics_D3D11_StateCache_SetLightEnable(0, 0);
    // The value is 0 with every light off, just as it would be with light 0 alone on, so it cannot
    // tell the two apart.
    EXPECT_EQ(C.HighestLight, 0);
}

// The lit shaders read the enabled lights block by block with falling kinds (directional 3, spot 2,
// point 1): lights enabled in another order, or with gaps, are placed so, and each slot's registers
// follow it when the order changes.
TEST_F(D3D11StateCacheTest, LightBlocksHoldTheEnabledLightsByFallingKind) {
    D3D11LIGHTPARAMS point{}, directional{}, spot = SpotLight(0.5f, 1.0f);
    point.Type = 1;
    point.Position[0] = 5.0f;
    point.Range = 3.0f;
    directional.Type = 3;
    directional.Direction[1] = -1.0f;
    directional.Range = 7.0f;
    const auto type = [](int block) { return RegInt(D3D11_CB_COMMON, block * 7, 0); };
    // The squared range serves as a name tag: 3, 7 and 2 give 9, 49 and 4, which tells two
    // directional lights apart where the type cannot.
    const auto range2 = [](int block) { return Reg(D3D11_CB_COMMON, block * 7 + 1, 3); };
    // Point light in slot 0, directional in slot 1: the directional light reads from block 0.
    Graphics_D3D11_StateCache_SetLight(0, &point);
    Graphics_D3D11_StateCache_SetLightEnable(0, 1);
    Graphics_D3D11_StateCache_SetLight(1, &directional);
    EXPECT_EQ(type(0), 1) << "a switched-off slot stays behind the enabled ones";
    Graphics_D3D11_StateCache_SetLightEnable(1, 1);
    // Enabling the directional light moves the point light to block 1, so both blocks have to be
    // rewritten, not only that of the slot being switched.
    EXPECT_EQ(type(0), 3);
    EXPECT_FLOAT_EQ(range2(0), 49.0f);
    EXPECT_EQ(type(1), 1);
    EXPECT_FLOAT_EQ(range2(1), 9.0f);
    // A new view places the point light where its block now is.
    MAT4F view{};
    for (int i = 0; i < 4; ++i) view.m[i][i] = 1.0f;
    view.m[3][0] = 10.0f;
    Graphics_D3D11_StateCache_SetViewMatrix(&view);
    // The point light's x is 5 + 10, written at block 1 although the light is in slot 0. Using the
    // slot number would overwrite the directional light's registers.
    EXPECT_FLOAT_EQ(Reg(D3D11_CB_COMMON, 1 * 7 + 1, 0), 15.0f);
    // A spot light in slot 3 comes between them; slot 0 turned into a directional light goes first.
    Graphics_D3D11_StateCache_SetLight(3, &spot);
    Graphics_D3D11_StateCache_SetLightEnable(3, 1);
    EXPECT_EQ(type(0), 3);
    EXPECT_EQ(type(1), 2);
    EXPECT_EQ(type(2), 1);
    directional.Range = 2.0f;
    Graphics_D3D11_StateCache_SetLight(0, &directional);
    // Slots 0 and 1 now hold lights of the same kind, and the lower slot goes first: range 2 in
    // block 0, range 7 in block 1, with the spot light pushed to block 2.
    EXPECT_FLOAT_EQ(range2(0), 4.0f);
    EXPECT_FLOAT_EQ(range2(1), 49.0f);
    EXPECT_EQ(type(2), 2);
    // Switched off, slot 1 leaves its block to the spot light and keeps its registers behind it.
    Graphics_D3D11_StateCache_SetLightEnable(1, 0);
    // The order is now slots 0 and 3, the enabled ones by kind, followed by the switched-off slots
    // 1 and 2 in slot order.
    EXPECT_EQ(type(1), 2);
    EXPECT_EQ(type(2), 3);
    EXPECT_FLOAT_EQ(range2(2), 49.0f);
    EXPECT_EQ(type(3), 0) << "slot 2, never set";
}

TEST_F(D3D11StateCacheTest, TheConstantsOfMaterialAlphaTestFogAndTextureTransform) {
    D3D11MATERIAL material = C.Material;
    material.Power = 0.0f;
    Graphics_D3D11_StateCache_SetMaterial(&material);
    // A power of 0 is replaced by a tiny positive number, so the shader does not raise a zero base
    // to the power 0.
    EXPECT_FLOAT_EQ(Reg(D3D11_CB_COMMON, 45, 0), 1e-11f);

    Graphics_D3D11_StateCache_SetAlphaTestRef(-1);
    // A reference of -1 is not clamped to 0; it stays below every possible alpha.
    EXPECT_FLOAT_EQ(Reg(D3D11_CB_PS_BASE, 1, 1), -1.0f / 255.0f);

    // The fog range flushes even when it stays the same.
    Graphics_D3D11_StateCache_SetFogRange(100.0f, 500.0f);
    // The registers hold end / (end - start) and -1 / (end - start), so the fog factor is 1.25 -
    // distance / 400: 1 at distance 100 and 0 at 500, with one multiplication and one addition.
    EXPECT_FLOAT_EQ(Reg(D3D11_CB_COMMON, 46, 0), 500.0f / 400.0f);
    EXPECT_FLOAT_EQ(Reg(D3D11_CB_COMMON, 46, 1), -1.0f / 400.0f);
    AppendQuad();
    ClearTrace();
    Graphics_D3D11_StateCache_SetFogRange(100.0f, 500.0f);
    EXPECT_TRUE(TraceHas("Draw(6, 0)"));

    // Flag 0 while the cache holds 0 does nothing; flag 2 uploads the identity.
    MAT4F scale{};
    for (int i = 0; i < 4; ++i) scale.m[i][i] = 3.0f;
    AppendQuad();
    ClearTrace();
    // The matrix differs from the cached one, but flag 0 ignores it, so the waiting quad stays in
    // the batch.
    EXPECT_EQ(Graphics_D3D11_StateCache_SetTextureTransform(0, &scale), 0);
    EXPECT_EQ(Trace(), std::vector<std::string>{});
    Graphics_D3D11_StateCache_SetTextureTransform(1, &scale);
    EXPECT_FLOAT_EQ(Reg(D3D11_CB_VS_EXTRA, 12, 0), 3.0f);
    // The same scale matrix is passed again, yet the registers read 1: flag 2 does not use it.
    Graphics_D3D11_StateCache_SetTextureTransform(2, &scale);
    EXPECT_FLOAT_EQ(Reg(D3D11_CB_VS_EXTRA, 12, 0), 1.0f);
    EXPECT_FLOAT_EQ(Reg(D3D11_CB_VS_EXTRA, 13, 1), 1.0f);
    EXPECT_FLOAT_EQ(Reg(D3D11_CB_VS_EXTRA, 13, 0), 0.0f);
}

TEST_F(D3D11StateCacheTest, ADirtyBufferIsUploadedOnceBeforeTheNextDraw) {
    // The setter changes the register and leaves the buffer marked; the upload waits for the draw,
    // so several changes before it cost only one.
    Graphics_D3D11_StateCache_SetFactorColor(0.5f, 0.25f, 1.0f, 1.0f);
    AppendQuad();
    ClearTrace();
    Graphics_D3D11_FlushVertexBatch(-1, 0);
    const std::string buffer = Id(C.Standard[D3D11_CB_PS_BASE]->Buffer);
    // The order matters: the vertex buffer is unmapped before the draw reads it, the constants are
    // uploaded before the draw uses them, and only then is the buffer mapped again, with discard,
    // for the next vertices.
    EXPECT_EQ(Trace(),
              (std::vector<std::string>{"Unmap(" + Id(C.BatchBuffer) + ", 0)",
                                        "UpdateSubresource(" + buffer + ", 0, null, data, 0, 0)",
                                        "Draw(6, 0)", "Map(" + Id(C.BatchBuffer) + ", 0, 4, 0x0) = S_OK"}));
    // The re-application uploads all seven and binds them by their slots.
    ClearTrace();
    Graphics_D3D11_StateCache_Reapply();
    const auto& s = C.Standard;
    const std::vector<std::string> trace = Trace();
    ASSERT_GE(trace.size(), 2u);
    // Both stages have four slots but there are seven buffers, because buffer 0 is bound to slot 0
    // of each. Buffers 1 to 3 go to the vertex shader and 4 to 6 to the pixel shader.
    EXPECT_EQ(trace[trace.size() - 2], "VSSetConstantBuffers(0, 4, [" + Id(s[0]->Buffer) + ", " +
                                           Id(s[1]->Buffer) + ", " + Id(s[2]->Buffer) + ", " +
                                           Id(s[3]->Buffer) + "])");
    EXPECT_EQ(trace.back(), "PSSetConstantBuffers(0, 4, [" + Id(s[0]->Buffer) + ", " + Id(s[4]->Buffer) +
                                ", " + Id(s[5]->Buffer) + ", " + Id(s[6]->Buffer) + "])");
    EXPECT_EQ(std::count_if(trace.begin(), trace.end(),
                            [](const std::string& line) { return line.rfind("UpdateSubresource(", 0) == 0; }),
              7);
}

// A rebuild gives every live handle its native objects again: shadow maps get their textures and
// views, shader handles their shader made from the code they keep (the copy is not leaked).
TEST_F(D3D11StateCacheTest, ARebuildMakesTheObjectsOfShadowMapsAndShaderHandlesAgain) {
    // The handle kinds have to be registered before handles of those kinds are added.
    RegisterShaderHandleKinds();
    const int map = AddResHandle(RESHANDLE_KIND_SHADOWMAP, 0, -1);
    SHADOWMAPREC* record = LookupShadowMap(map, 1);
    ASSERT_NE(record, nullptr);
    record->Width = record->Height = 16;
    record->BitDepth = 32;
    ASSERT_EQ(Graphics_D3D11_ShadowMap_CreateTextures(record, 0), 0);
    std::uint8_t code[D3D::ShaderDescriptorSize];
    D3D::WriteShaderDescriptor({11, D3D::ShaderStage::Pixel, D3D::ShaderFamily::FilterMono, 0, 0}, code);
    const int shader = AddResHandle(RESHANDLE_KIND_SHADER, 0, -1);
    ASSERT_EQ(Graphics_D3D11_ShaderHandle_Create(shader, 1, code, 16, 0, 0), 0);
    SHADERREC* program = LookupShader(shader, 1);
    ASSERT_NE(program, nullptr);

    // The handles and their records stay alive; only the native objects go, which the two null
    // checks below confirm.
    ASSERT_EQ(Graphics_D3D11_ReleaseHandleObjects(), 0);
    EXPECT_EQ(Graphics_D3D11_ShaderHandleObject(program), nullptr);
    EXPECT_EQ(record->PlatformObjects[0], nullptr);
    // The count is taken between release and rebuild, so an equal count afterwards means the
    // rebuild left no extra block behind.
    const int blocks = MemGetCount();
    ASSERT_EQ(Graphics_D3D11_RecreateHandleObjects(), 0);
    for (void* object : record->PlatformObjects) EXPECT_NE(object, nullptr);
    EXPECT_NE(Graphics_D3D11_ShaderHandleObject(program), nullptr);
    EXPECT_EQ(program->Type, 1);
    // The size is asserted first, since the comparison below reads that many bytes of the kept
    // code.
    ASSERT_EQ(program->CodeSize, 16);
    EXPECT_EQ(std::memcmp(program->Code, code, 16), 0);
    EXPECT_EQ(MemGetCount(), blocks);

    // The textures and the shader are released through their records, so this comes before the
    // handles are deleted; the kinds are unregistered last.
    Graphics_D3D11_ShadowMap_ReleaseTextures(record);
    Graphics_D3D11_ShaderHandle_Release(program);
    DeleteResHandle(map);
    DeleteResHandle(shader);
    for (int kind : {RESHANDLE_KIND_SHADOWMAP, RESHANDLE_KIND_VERTEXBUFFER, RESHANDLE_KIND_INDEXBUFFER,
                     RESHANDLE_KIND_SHADER, RESHANDLE_KIND_SHADERCONSTANTBUFFER})
        UnregisterResKind(kind);
}

} // namespace
