// The Direct3D 11 platform operations: the calls each makes on the recording
// device (binding draw targets and their depth, extra targets, the clip area and
// projection, fills, copies, maps of the draw target and of the screen, buffers
// and releases), what they answer when something is missing or a device call
// fails, and the pixels of fills, copies and read-backs on the GL executor.
#include "D3DOnGlTestSupport.h"

#include "VaMemory.h"
#include "graphics/platform/GraphicsBackEndBodies.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace VaVor {
int RegisterGraphKind();
}

using namespace VaVor;
using namespace Win32;

namespace {

using D3D11Test::C;

// What a test asks of MakeGraph; the defaults give an opaque, single-sampled, one-level target
// without a depth buffer being asked for and without defined contents. Tests fill it with
// designated initialisers, which C++20 accepts only in the order of declaration, so moving a field
// breaks calls such as {.OwnDepth = true, .Mips = 2}.
struct PlatformGraphOptions {
    bool Target = true;
    bool Alpha = false;
    bool OwnDepth = false;
    bool Multisample = false;
    // Used for plain and target graphs alike: MakeGraph copies it into both level-count settings
    // and then asserts that the image really got this many levels.
    int Mips = 1;
    DXGI_FORMAT Format = DXGI_FORMAT_UNKNOWN; // the table's format for the graph
    // Borrowed for the length of the MakeGraph call and must hold width * height texels of 32
    // bits. Null leaves the texture as the back end made it.
    const std::uint32_t* Pixels = nullptr;    // level 0, rows of width
};

// Fixture for the tests on the recording device. Its helpers make graphs and read them back
// without leaving a trace, so a test's Trace() holds just the calls of the operation it examines.
// Tests reach below the graphics core by writing GraphSys and the back end's state directly, then
// calling one operation.
class D3D11PlatformTest : public D3D11Test::PipelineTest {
protected:
    // A skip or a fatal failure in the base set-up returns from that function alone, so it has to
    // be asked for here; otherwise the screen target would be prepared on a device that may not
    // exist.
    void SetUp() override {
        PipelineTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        D3DOnGlTest::HardwareScreenTarget();
    }
    // An access a test left open is ended before the graphs are deleted, so no staging copy or
    // mapped state outlives the graph it came from. The base class comes last, because these steps
    // still need what it set up.
    void TearDown() override {
        Quiet([] {
            EndDrawTargetPixelAccess();
            Graphics_D3D11_EndTargetAccess();
            DeleteAllGraphs();
        });
        PipelineTest::TearDown();
    }

    // Tracing is switched on afterwards whatever it was before, so a nested call would end the
    // silence of the outer one. An ASSERT inside the work returns from the lambda alone: tracing
    // still resumes, and the test itself runs on with the failure recorded.
    template <class Work> static void Quiet(Work work) {
        D3D::Testing::SetTracing(false);
        work();
        D3D::Testing::SetTracing(true);
    }

    // A graph made by the graphics core, whose back end makes its texture objects. A format the
    // core would not choose is given by the back end making the objects again for it, as after a
    // device rebuild; given pixels are written into every level afterwards.
    int MakeGraph(int width, int height, const PlatformGraphOptions& o = {}) {
        // Stays -1 if creation never happens. The assertions below leave the lambda and not
        // MakeGraph, so a failed one still returns whatever handle there is, and the caller goes
        // on.
        int handle = -1;
        Quiet([&] {
            GRAPHSETUPOPTIONS settings;
            // Starts from the core's current settings and overrides just the fields the options
            // name, so everything else about the graph is what the core would choose.
            CaptureGraphSetupOptions(&settings);
            settings.RenderTarget = o.Target ? 1 : 0;
            settings.RenderTargetAlpha = o.Alpha ? 1 : 0;
            settings.DepthBuffer = o.OwnDepth ? 1 : 0;
            settings.MultiSampleCount = o.Multisample ? 4 : 0;
            settings.MipCount = settings.RenderTargetMipCount = o.Mips;
            handle = CreateBlankGraph(&settings, width, height, 0, 0, 0, 0, 0);
            // The captured settings bring this array with them. It is freed before the first
            // assertion, because a failed assertion would leave the lambda and leak it.
            MemFree(settings.DivHandles);
            ASSERT_GE(handle, 0);
            GRAPHTEX* image = Graph(handle)->Image;
            ASSERT_TRUE(IsHardwareImage(image));
            // Objects() looks at piece 0 alone, so a graph split over several textures would be
            // tested on one part of it.
            ASSERT_EQ(image->PieceCount, 1);
            ASSERT_EQ(image->MipCount, o.Mips);
            if (o.Format != DXGI_FORMAT_UNKNOWN) {
                const DXGI_FORMAT* table = D3D11TexFormatTable;
                // A format's id is its index in the table. A format that is not there gives the
                // index one past the end, which the next assertion turns into a failure instead of
                // a bad id.
                const auto id = std::find(table, table + D3D11TexFormatCount, o.Format) - table;
                ASSERT_LT(id, D3D11TexFormatCount) << "no format id has " << o.Format;
                // The order matters: the old objects go while the image still describes them, then
                // the id changes, then creation reads the new id. Changing the id alone would
                // leave a texture of the old format in place.
                Graphics_D3D11_ReleaseGraphTexture(image);
                image->FormatId = static_cast<int>(id);
                ASSERT_EQ(Graphics_D3D11_CreateGraphTexture(image, 0), 0);
            }
            if (o.Pixels == nullptr) return;
            // Level n holds the level-0 pattern of its place plus n in every byte.
            for (int level = 0; level < o.Mips; ++level) {
                int lw = 0, lh = 0;
                ComputeMipLevelSize(width, height, level, &lw, &lh);
                std::vector<std::uint32_t> texels(static_cast<std::size_t>(lw) * lh);
                // The texel keeps its own x and y and is not scaled down, so a smaller level
                // repeats the top-left part of the pattern. With 0x40000001 at (1, 0), level 1
                // holds 0x41010102 there. The addition is on the whole word, so a byte near 0xFF
                // would carry into its neighbour; patterns for graphs with several levels must
                // leave room.
                for (int y = 0; y < lh; ++y)
                    for (int x = 0; x < lw; ++x)
                        texels[y * lw + x] = o.Pixels[y * width + x] + 0x01010101u * level;
                // With a single array slice the subresource index equals the level. The write goes
                // to the plain texture, so given pixels do not reach the multisampled texture of a
                // multisampled graph.
                GraphicsApiRefs.D3D11Context->UpdateSubresource(Objects(handle).Texture,
                                                                static_cast<UINT>(level), nullptr,
                                                                texels.data(), static_cast<UINT>(lw) * 4, 0);
            }
        });
        return handle;
    }

    // The back end's objects for piece 0, by reference: the record stays while the graph lives,
    // even after its textures are released, which lets a test see the pointers become null. A
    // deleted graph must not be asked for.
    static GRAPH_TEXTURE_D3D11& Objects(int handle) {
        return *static_cast<GRAPH_TEXTURE_D3D11*>(LookupGraph(handle, 0)->Image->Pieces[0].PlatformSlot);
    }
    static GRAPHREC* Graph(int handle) { return LookupGraph(handle, 0); }
    // How often a back-end body has run so far. The counter is not reset here, so tests take it
    // before an operation and compare the difference.
    static std::uint32_t Calls(BackEndBody body) { return BackEndBodyCalls[static_cast<int>(body)]; }

    // Texel (x, y) of level 0 of a 32-bit texture, as the staging read gives it (width w).
    std::uint32_t Texel(ID3D11Texture2D* texture, int w, int h, int x, int y) {
        std::uint32_t value = 0;
        Quiet([&] {
            const std::vector<std::uint8_t> bytes = ReadLevel(texture, w, h);
            // Rows are read back tightly packed, so (3, 2) in a texture 8 wide starts at byte (2 *
            // 8 + 3) * 4 = 76. The width passed in must be the texture's own, or the rows shift.
            std::memcpy(&value, &bytes[(static_cast<std::size_t>(y) * w + x) * 4], 4);
        });
        return value;
    }
    // The row size of w * 4 bytes limits this to formats of 32 bits a texel.
    std::vector<std::uint8_t> ReadLevel(ID3D11Texture2D* texture, int w, int h) {
        return D3DTest::ReadTexture(GraphicsApiRefs.D3D11Device, GraphicsApiRefs.D3D11Context, texture,
                                    static_cast<UINT>(w) * 4, static_cast<UINT>(h));
    }
};

// ---- Draw targets and depth ----

TEST_F(D3D11PlatformTest, ATargetGraphIsBoundAfterTheTextureIsDroppedAndThePreviousTargetResolved) {
    // Three roles: a texture that is being drawn with, a multisampled graph that is leaving the
    // draw target and so has something to resolve, and the graph that takes its place.
    const int texture = MakeGraph(16, 16, {.Target = false});
    const int previous = MakeGraph(32, 32, {.Multisample = true});
    const int target = MakeGraph(64, 48);
    // The target is also the texture being drawn with, bound in slot 3.
    Graphics_D3D11_SetDrawTexture(Objects(texture).Texture, Objects(texture).TextureSRV);
    ID3D11ShaderResourceView* bound = Objects(target).TextureSRV;
    // Direct3D 11 does not let a resource be read by a shader and written as a target at once. The
    // slot therefore has to be emptied before the target is bound, which is the order the trace
    // checks.
    Graphics_D3D11_StateCache_SetPSTextures(3, 1, &bound);
    // The depth binding takes no arguments and follows this entry, so it has to name the new
    // target before the call, as the core does.
    GraphSys.Targets[0] = DRAWTARGETSLOT{target, 0, 0};
    ClearTrace();
    ASSERT_EQ(Graphics_D3D11_SetDrawTarget(target, 0, 0, Graph(target), Graph(previous), nullptr, nullptr),
              0);
    const std::string view = Id(Objects(target).TextureRTVs[0]);
    // With the screen's depth buffer of another size the target is not bound until its depth is gone.
    EXPECT_EQ(Trace(),
              (std::vector<std::string>{
                  "PSSetShaderResources(3, 1, [null])",
                  "ResolveSubresource(" + Id(Objects(previous).Texture) + ", 0, " +
                      Id(Objects(previous).MSTexture) + ", 0, B8G8R8X8_UNORM)",
                  Id(Objects(target).Texture) + " GetDesc()",
                  "OMSetRenderTargets(8, [" + view + ", null, null, null, null, null, null, null], null)",
              }));
    EXPECT_EQ(C.Draw.Texture, nullptr);
    EXPECT_EQ(C.Targets[0], Objects(target).Texture);
    // 64 x 48 is not the depth buffer's 640 x 480 and has none of its own: no depth.
    EXPECT_EQ(C.DepthTargetView, nullptr);
}

TEST_F(D3D11PlatformTest, AShadowMapTargetBindsItsColourTexture) {
    // The map's texture and view are made apart from the graph's, and both the graph and the map
    // are handed over. The expectations can therefore tell which one was bound: the map's objects
    // win over the graph's.
    ID3D11Texture2D* colour = MakeTexture(640, 480, D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE);
    SHADOWMAPREC map{};
    map.PlatformObjects[0] = colour;
    map.PlatformObjects[2] = MakeTargetView(colour);
    const int graph = MakeGraph(640, 480);
    ASSERT_EQ(Graphics_D3D11_SetDrawTarget(graph, 0, 0, Graph(graph), nullptr, &map, nullptr), 0);
    EXPECT_EQ(C.Targets[0], colour);
    EXPECT_EQ(C.TargetViews[0], map.PlatformObjects[2]);
}

TEST_F(D3D11PlatformTest, WithoutADeviceTheOperationsAnswerAsTheyShouldAndTouchNothing) {
    // Made while there is still a device, so that a valid record can be handed to the operations
    // after the platform is gone.
    const int graph = MakeGraph(8, 8);
    GRAPHREC* record = Graph(graph);
    Quiet([] { Graphics_D3D11_TerminatePlatform(); });
    ASSERT_EQ(D3D11Dev_IsCreated(), 0);
    ClearTrace();
    const VaVor::RECT rect{0, 0, 1, 1};
    BASEIMAGE image{};
    // An empty area is also answered with -1. This one is not empty, so the -1 of the clip call
    // below has to come from the absent device.
    GraphSys.DrawArea = VaVor::RECT{0, 0, 8, 8};
    EXPECT_EQ(Graphics_D3D11_SetDrawTarget(graph, 0, 0, record, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(Graphics_D3D11_FillGraph(record, 1, 2, 3, 4, 0), -1);
    EXPECT_EQ(Graphics_D3D11_SetClipArea(0, 0, 8, 8), -1);
    EXPECT_EQ(Graphics_D3D11_SetColourOffset(1, 2, 3), -1);
    EXPECT_EQ(Graphics_D3D11_SetExtraRenderTarget(1, graph, 0, 0), -1);
    EXPECT_EQ(Graphics_D3D11_MapDrawTarget(&rect, &image, graph, record, 0, 0, 1, 0), -1);
    EXPECT_EQ(Graphics_D3D11_ReadPixel(0, 0), -1);
    // These three answer 0 without a device, unlike the ones above: setting fog or clearing with
    // nothing to draw on counts as done and not as an error.
    EXPECT_EQ(Graphics_D3D11_SetFogOn(1), 0);
    EXPECT_EQ(Graphics_D3D11_SetFogMode(1), 0);
    EXPECT_EQ(Graphics_D3D11_ClearDrawTarget(nullptr), 0);
    EXPECT_EQ(Trace(), std::vector<std::string>{});
}

TEST_F(D3D11PlatformTest, TheDepthOfATargetIsItsOwnTheScreensForItsSizeOrNone) {
    // Two levels, so that the cases can tell whether the depth view follows the slot's mip level
    // or is always that of level 0.
    const int ownDepth = MakeGraph(64, 48, {.OwnDepth = true, .Mips = 2});
    // As large as the screen and without depth of its own, so it can share the screen's buffer.
    // Direct3D 11 needs the target and its depth view to agree in size, which is why the 64 x 48
    // graph below gets none.
    const int screenSized = MakeGraph(640, 480);
    const int otherSize = MakeGraph(64, 48);
    // The graphics core gives a target graph a depth buffer of its own unless asked not to.
    int coreMade = -1;
    Quiet([&] { coreMade = CreateRenderTargetGraph(64, 48, 0); });
    ASSERT_NE(Objects(coreMade).DepthDSVs, nullptr);
    // One draw-target entry and the depth view it must lead to. The slot holds the graph or screen
    // id, the piece and the mip level.
    struct Case {
        DRAWTARGETSLOT Slot;
        ID3D11DepthStencilView* Expected;
    } cases[] = {
        {{ownDepth, 0, 1}, Objects(ownDepth).DepthDSVs[1]},
        {{ownDepth, 0, 0}, Objects(ownDepth).DepthDSVs[0]},
        {{screenSized, 0, 0}, C.DepthView},
        {{otherSize, 0, 0}, nullptr},
        {{coreMade, 0, 0}, Objects(coreMade).DepthDSVs[0]},
        {{DrawTargetBackScreen, 0, 0}, C.DepthView},
    };
    for (const Case& c : cases) {
        GraphSys.Targets[0] = c.Slot;
        EXPECT_EQ(Graphics_D3D11_BindDepthForTarget(), 0);
        EXPECT_EQ(C.DepthTargetView, c.Expected) << c.Slot.Id << " mip " << c.Slot.MipLevel;
    }
}

TEST_F(D3D11PlatformTest, ExtraTargetsNeedShadersADeviceAndATargetGraph) {
    const int plain = MakeGraph(64, 48, {.Target = false});
    const int first = MakeGraph(64, 48);
    const int second = MakeGraph(64, 48);
    // Slot 0 gets a valid target first, so the refusals below are due to the extra slot's own
    // arguments.
    GraphSys.Targets[0] = DRAWTARGETSLOT{first, 0, 0};
    Graphics_D3D11_BindRenderTargets(0, Graph(first), nullptr, nullptr);

    EXPECT_EQ(Graphics_D3D11_SetExtraRenderTarget(1, plain, 0, 0), -1);
    // Slots run from 0 to 7, as the eight views of the traced OMSetRenderTargets calls show; 8 is
    // the first one outside.
    EXPECT_EQ(Graphics_D3D11_SetExtraRenderTarget(8, second, 0, 0), -1);
    // Switched off for one call and back on straight after, since it is shared state that the
    // accepted bindings below depend on.
    GraphSys.ShadersUsable = 0;
    EXPECT_EQ(Graphics_D3D11_SetExtraRenderTarget(1, second, 0, 0), -1);
    GraphSys.ShadersUsable = 1;
    // None of the three refused calls may have touched the slot.
    EXPECT_EQ(C.TargetViews[1], nullptr);

    GraphSys.Targets[1] = DRAWTARGETSLOT{second, 0, 0};
    ASSERT_EQ(Graphics_D3D11_SetExtraRenderTarget(1, second, 0, 0), 0);
    EXPECT_EQ(C.TargetViews[1], Objects(second).TextureRTVs[0]);
    // Slot 0 binds again what the draw target needs beside it (its depth).
    const std::uint32_t depthBinds = Calls(BackEndBody::Graphics_D3D11_BindDepthForTarget);
    // Counting the body's calls shows the depth was looked up again even when the same view
    // results, which comparing the view before and after could not show.
    ASSERT_EQ(Graphics_D3D11_SetExtraRenderTarget(0, first, 0, 0), 0);
    EXPECT_EQ(Calls(BackEndBody::Graphics_D3D11_BindDepthForTarget), depthBinds + 1);
    // Something that is no graph empties the slot.
    ASSERT_EQ(Graphics_D3D11_SetExtraRenderTarget(1, -1, 0, 0), 0);
    EXPECT_EQ(C.TargetViews[1], nullptr);
    // The entry still named the second graph before the call, so the operation itself must have
    // written -1 into the list as well as emptying the bound view.
    EXPECT_EQ(GraphSys.Targets[1].Id, -1);
}

// The graphics core lists a slot's new target before the binding: what is resolved when a slot
// changes is the multisampled graph it showed before, not the one it shows next.
TEST_F(D3D11PlatformTest, AnExtraTargetResolvesTheGraphItReplaces) {
    // Both graphs are multisampled, so a resolve of either would show up in the trace; with one of
    // them plain, resolving the wrong graph could go unnoticed.
    const int first = MakeGraph(64, 48, {.Multisample = true});
    const int second = MakeGraph(64, 48, {.Multisample = true});
    const std::string resolveFirst = "ResolveSubresource(" + Id(Objects(first).Texture) + ", 0, " +
                                     Id(Objects(first).MSTexture) + ", 0, B8G8R8X8_UNORM)";
    const std::string resolveSecond = "ResolveSubresource(" + Id(Objects(second).Texture) + ", 0, " +
                                      Id(Objects(second).MSTexture) + ", 0, B8G8R8X8_UNORM)";
    // Follows the core's order: the list first, then the binding. By the time the operation runs
    // the entry already names the new graph, so the old one has to be known from what the slot was
    // bound to. The trace is cleared between the two, leaving the calls of the binding alone.
    const auto set = [](int slot, int graph) {
        GraphSys.Targets[slot] = DRAWTARGETSLOT{graph, 0, 0};
        ClearTrace();
        EXPECT_EQ(Graphics_D3D11_SetExtraRenderTarget(slot, graph, 0, 0), 0);
    };
    // The state cache reads the description of the texture it binds (the binding reaches the
    // device with the next draw).
    const auto bound = [](int graph) { return Id(Objects(graph).Texture) + " GetDesc()"; };
    // An empty slot has nothing to resolve.
    set(1, first);
    EXPECT_EQ(Trace(), std::vector<std::string>{bound(first)});
    set(1, second);
    EXPECT_EQ(Trace(), (std::vector<std::string>{resolveFirst, bound(second)}));
    EXPECT_EQ(C.TargetViews[1], Objects(second).TextureRTVs[0]);
    // Emptied, the slot resolves what it held (an unbinding reaches the device at once).
    set(1, -1);
    // The resolve comes before the unbinding, and the unbinding sends the whole set of eight: slot
    // 0 and the depth view are repeated unchanged, since one OMSetRenderTargets call replaces them
    // together.
    EXPECT_EQ(Trace(),
              (std::vector<std::string>{resolveSecond, "OMSetRenderTargets(8, [" + Id(C.TargetViews[0]) +
                                                           ", null, null, null, null, null, null, "
                                                           "null], " +
                                                           Id(C.DepthTargetView) + ")"}));
    EXPECT_EQ(C.TargetViews[1], nullptr);
    // Slot 0 resolves the graph the draw target showed.
    GraphSys.Targets[0] = DRAWTARGETSLOT{first, 0, 0};
    // Makes the first graph what slot 0 really shows. The list entry by itself would not do,
    // because the resolve goes by the binding.
    ASSERT_EQ(Graphics_D3D11_BindRenderTargets(0, Graph(first), nullptr, nullptr), 0);
    GraphSys.Targets[0] = DRAWTARGETSLOT{second, 0, 0};
    ClearTrace();
    ASSERT_EQ(Graphics_D3D11_SetExtraRenderTarget(0, second, 0, 0), 0);
    // Guards the index below: an empty trace ends the test instead of reading past the end of the
    // vector.
    ASSERT_FALSE(Trace().empty());
    EXPECT_EQ(Trace()[0], resolveFirst);
    EXPECT_FALSE(TraceHas(resolveSecond));
}

TEST_F(D3D11PlatformTest, TheTargetHasAlphaOnlyAsAnAlphaGraphWithoutExtraTargets) {
    const int alpha = MakeGraph(16, 16, {.Alpha = true});
    const int opaque = MakeGraph(16, 16);
    struct Case {
        // The graph in slot 0, the one in slot 2 (-1 for none) and the flag that must result. The
        // order of the cases matters, because each starts from the flag the one before left: the
        // second and the last change it, the third and fourth leave it at 0.
        int Target, Extra, Expected;
    } cases[] = {
        {alpha, -1, 1}, {alpha, opaque, 0}, {opaque, -1, 0}, {DrawTargetBackScreen, -1, 0}, {alpha, -1, 1}};
    for (const Case& c : cases) {
        GraphSys.Targets[0] = DRAWTARGETSLOT{c.Target, 0, 0};
        GraphSys.Targets[2] = DRAWTARGETSLOT{c.Extra, 0, 0};
        // Read from the state and not assumed, so the first case holds whatever the flag was when
        // the test began.
        const int before = GraphSys.Draw.AlphaTarget;
        C.Draw.SelectionDirty = 0;
        GraphSys.DrawStateChanged = 0;
        EXPECT_EQ(Graphics_D3D11_UpdateTargetAlphaFlag(), 0);
        EXPECT_EQ(GraphSys.Draw.AlphaTarget, c.Expected) << c.Target << " " << c.Extra;
        // Only a change marks the selection and the draw state.
        const int changed = before != c.Expected ? 1 : 0;
        // Both marks were cleared just before the call, so a 1 here was set by it. An
        // unconditional mark would make the back end choose its shaders again for nothing.
        EXPECT_EQ(C.Draw.SelectionDirty, changed);
        EXPECT_EQ(GraphSys.DrawStateChanged, changed);
    }
}

// ---- Clip area and projection ----

// Where the device projection (registers 4-7 of the vertex constants, one per output row) takes a point.
std::array<float, 2> ProjectedPoint(float x, float y, float z = 0.0f) {
    // Four registers of four floats come first, hence the 16. Each row is multiplied with (x, y,
    // z, 1), and the fourth row gives the w that the other two are divided by, so w must not be 0
    // for the point asked for.
    const float* r = reinterpret_cast<const float*>(C.Standard[D3D11_CB_VS_BASE]->Data) + 16;
    const float w = r[12] * x + r[13] * y + r[14] * z + r[15];
    return {(r[0] * x + r[1] * y + r[2] * z + r[3]) / w, (r[4] * x + r[5] * y + r[6] * z + r[7]) / w};
}

TEST_F(D3D11PlatformTest, TheClipAreaSetsTheViewportAndTakesItsPixelsToTheCorners) {
    GraphTransforms.Mode2D = 1;
    SetIdentityMatrix(&GraphTransforms.Projection2DF);
    // The graphics core's matrices for the area (10, 20)-(110, 70).
    GraphSys.DrawArea = VaVor::RECT{10, 20, 110, 70};
    MAT4D viewport, inverse;
    // The area's centre and size: x (10 + 110) / 2 = 60, y (20 + 70) / 2 = 45, size 100 x 50. Its
    // inverse takes pixels to clip space: x = 10 gives (10 - 60) / 50 = -1, and y = 20 gives (20 -
    // 45) / 25 = -1, which the downward pixel axis turns into +1.
    MakeViewportMatrixDouble(&viewport, 60.0, 45.0, 100.0, 50.0);
    InvertMatrixDouble(&inverse, &viewport);
    ConvertMatrixDoubleToFloat(&GraphTransforms.ViewportF, &viewport);
    ConvertMatrixDoubleToFloat(&GraphTransforms.ViewportInverseF, &inverse);
    // The area is taken from GraphSys.DrawArea: four zeros as arguments still give the viewport of
    // (10, 20)-(110, 70).
    ASSERT_EQ(Graphics_D3D11_SetClipArea(0, 0, 0, 0), 0);
    EXPECT_EQ(C.Viewport.TopLeftX, 10.0f);
    EXPECT_EQ(C.Viewport.TopLeftY, 20.0f);
    EXPECT_EQ(C.Viewport.Width, 100.0f);
    EXPECT_EQ(C.Viewport.Height, 50.0f);
    EXPECT_EQ(C.Viewport.MaxDepth, 1.0f);
    // Pixel (10, 20) is the top-left corner of the area in clip space, (110, 70) the bottom-right.
    const auto topLeft = ProjectedPoint(10, 20), bottomRight = ProjectedPoint(110, 70),
               centre = ProjectedPoint(60, 45);
    EXPECT_NEAR(topLeft[0], -1.0f, 1e-6f);
    EXPECT_NEAR(topLeft[1], 1.0f, 1e-6f);
    EXPECT_NEAR(bottomRight[0], 1.0f, 1e-6f);
    EXPECT_NEAR(bottomRight[1], -1.0f, 1e-6f);
    EXPECT_NEAR(centre[0], 0.0f, 1e-6f);
    // The 3D projection is not on the device in 2D mode: it must still be sent before a 3D draw.
    EXPECT_EQ(GraphTransforms.ProjectionApplied, 0);
    // In 3D mode the same call sends the 3D projection, so the flag that stayed 0 above has to
    // become 1.
    GraphTransforms.Mode2D = 0;
    SetIdentityMatrix(&GraphTransforms.ProjectionF);
    SetIdentityMatrix(&GraphTransforms.ScreenShiftF);
    ASSERT_EQ(Graphics_D3D11_SetClipArea(0, 0, 0, 0), 0);
    EXPECT_EQ(GraphTransforms.ProjectionApplied, 1);

    // An empty area changes nothing.
    const D3D11_VIEWPORT before = C.Viewport;
    // A copy of the first 16 registers, 256 bytes, which include the projection in registers 4 to
    // 7. Comparing copies shows that a refused area did not leave half-written constants.
    std::vector<std::uint8_t> constants(C.Standard[D3D11_CB_VS_BASE]->Data,
                                        C.Standard[D3D11_CB_VS_BASE]->Data + 256);
    // One area without width and one without height; either alone has to be refused, as a
    // projection to it would divide by zero.
    for (VaVor::RECT empty : {VaVor::RECT{10, 20, 10, 70}, VaVor::RECT{10, 20, 110, 20}}) {
        GraphSys.DrawArea = empty;
        EXPECT_EQ(Graphics_D3D11_SetClipArea(0, 0, 0, 0), -1);
    }
    EXPECT_EQ(C.Viewport.Width, before.Width);
    EXPECT_EQ(std::vector<std::uint8_t>(C.Standard[D3D11_CB_VS_BASE]->Data,
                                        C.Standard[D3D11_CB_VS_BASE]->Data + 256),
              constants);
}

TEST_F(D3D11PlatformTest, The3DProjectionIsShiftedAndTakenToTheArea) {
    // Projection: x doubled; screen shift: the viewport of the screen centre (320, 240) on 640 x 480;
    // then the inverse area viewport of the whole screen.
    GraphTransforms.Mode2D = 0;
    SetIdentityMatrix(&GraphTransforms.ProjectionF);
    GraphTransforms.ProjectionF.m[0][0] = 2.0f;
    MAT4D shift, inverse;
    // Shift and area share one centre and one size, so the second matrix is the exact inverse of
    // the first and the product is the identity. Any order or transposition mistake in the chain
    // would leave a remainder in the point checked below.
    MakeViewportMatrixDouble(&shift, 320.0, 240.0, 640.0, 480.0);
    InvertMatrixDouble(&inverse, &shift);
    ConvertMatrixDoubleToFloat(&GraphTransforms.ScreenShiftF, &shift);
    ConvertMatrixDoubleToFloat(&GraphTransforms.ViewportInverseF, &inverse);
    ASSERT_EQ(Graphics_D3D11_ApplyProjection(nullptr), 0);
    // Shift and inverse viewport cancel: what is left is the projection.
    const auto p = ProjectedPoint(0.25f, -0.5f);
    // x doubles from 0.25 to 0.5 and y stays -0.5. A point with different x and y also shows
    // whether the rows were swapped.
    EXPECT_NEAR(p[0], 0.5f, 1e-6f);
    EXPECT_NEAR(p[1], -0.5f, 1e-6f);
}

// ---- Fog, addressing, colour offset, vertex colour ----

TEST_F(D3D11PlatformTest, FogSettersDrawTheBatchOnlyWhenTheValueChanges) {
    // Puts six vertices into the batch, which a setter must draw before it changes anything,
    // because they were added under the old fog state.
    AppendQuad();
    ClearTrace();
    // Passing the current values keeps the batch of 6 waiting: a draw here would split batches for
    // no reason.
    EXPECT_EQ(Graphics_D3D11_SetFogOn(C.FogEnable), 0);
    EXPECT_EQ(Graphics_D3D11_SetFogMode(C.FogMode), 0);
    EXPECT_EQ(Trace(), std::vector<std::string>{});
    EXPECT_EQ(C.BatchCount, 6);
    C.StateChanged = 0;
    EXPECT_EQ(Graphics_D3D11_SetFogMode(3), 0);
    EXPECT_TRUE(TraceHas("Draw(6, 0)"));
    EXPECT_EQ(C.FogMode, 3);
    EXPECT_EQ(C.StateChanged, 1);
    AppendQuad();
    // The batch was emptied by the mode change, so it is filled again to give this setter
    // something to draw; a count of 0 afterwards shows that it did.
    EXPECT_EQ(Graphics_D3D11_SetFogOn(1), 0);
    EXPECT_EQ(C.FogEnable, 1);
    EXPECT_EQ(C.BatchCount, 0);
}

TEST_F(D3D11PlatformTest, AddressModesColourOffsetAndVertexColourReachTheirState) {
    EXPECT_EQ(
        Graphics_D3D11_SetTextureAddressMode(D3D11_TEXTURE_ADDRESS_WRAP, D3D11_TEXTURE_ADDRESS_MIRROR, 2), 0);
    EXPECT_EQ(C.Samplers[2].AddressU, D3D11_TEXTURE_ADDRESS_WRAP);
    EXPECT_EQ(C.Samplers[2].AddressV, D3D11_TEXTURE_ADDRESS_MIRROR);
    // Slot 2 was named, so its neighbour must keep its own mode.
    EXPECT_NE(C.Samplers[1].AddressU, D3D11_TEXTURE_ADDRESS_WRAP);

    // Cleared first, so the 1 checked below can only come from the colour offset being written.
    C.Standard[D3D11_CB_PS_BASE]->Dirty = 0;
    EXPECT_EQ(Graphics_D3D11_SetColourOffset(255, 51, 0), 0);
    // Register 4 of the pixel constants. Channels are divided by 255, so 51 becomes 0.2, and the
    // fourth component is 0.
    const float* reg = reinterpret_cast<const float*>(C.Standard[D3D11_CB_PS_BASE]->Data) + 16;
    EXPECT_EQ(reg[0], 1.0f);
    EXPECT_EQ(reg[1], 0.2f);
    EXPECT_EQ(reg[2], 0.0f);
    EXPECT_EQ(reg[3], 0.0f);
    EXPECT_EQ(C.Standard[D3D11_CB_PS_BASE]->Dirty, 1);

    // Tint (0x11, 0x22, 0x33); alpha the blend parameter unless copying.
    struct Case {
        // Blend mode, blend parameter, vertex byte order and the packed colour. Mode 0 gives alpha
        // 0xFF although the parameter is 128; mode 1 takes 128 as 0x80; without BGRA order red and
        // blue change places; a parameter of 300 is limited to 0xFF and not cut to its low byte
        // 0x2C.
        int Mode, Param, Bgra;
        std::uint32_t Expected;
    } cases[] = {{0, 128, 1, 0xFF112233u},
                 {1, 128, 1, 0x80112233u},
                 {1, 128, 0, 0x80332211u},
                 {2, 300, 1, 0xFF112233u}};
    GraphSys.Draw.TintRed = 0x11;
    GraphSys.Draw.TintGreen = 0x22;
    GraphSys.Draw.TintBlue = 0x33;
    for (const Case& c : cases) {
        GraphSys.Draw.BlendMode = c.Mode;
        GraphSys.Draw.BlendParam = c.Param;
        GraphSys.VertexColourBgra = c.Bgra;
        EXPECT_EQ(Graphics_D3D11_ApplyBlendSettings(0), 0);
        EXPECT_EQ(C.BatchDiffuse, c.Expected) << c.Mode << " " << c.Param << " " << c.Bgra;
    }

    C.Draw.SelectionDirty = 0;
    C.StateChanged = 0;
    EXPECT_EQ(Graphics_D3D11_RefreshShaderConstUse(), 0);
    EXPECT_EQ(C.Draw.SelectionDirty, 1);
    EXPECT_EQ(C.StateChanged, 1);
}

// ---- Fill and clear ----

TEST_F(D3D11PlatformTest, AFillClearsEveryPieceOfATargetAndLeavesOtherGraphsToTheCore) {
    const int target = MakeGraph(8, 6);
    const int plain = MakeGraph(8, 6, {.Target = false});
    // Vertices waiting in the batch belong under the fill. The refused fill must leave them alone,
    // while the accepted one has to draw them before it clears.
    AppendQuad();
    ClearTrace();
    // 2 is neither success nor error: it tells the core to fill this graph itself, and nothing has
    // reached the device by then.
    EXPECT_EQ(Graphics_D3D11_FillGraph(Graph(plain), 1, 2, 3, 4, 0), 2);
    EXPECT_EQ(Trace(), std::vector<std::string>{});
    EXPECT_EQ(Graphics_D3D11_FillGraph(Graph(target), 255, 0, 51, 102, 0), 0);
    const std::vector<std::string> trace = Trace();
    ASSERT_FALSE(trace.empty());
    // The clear has to be the last call, after those that drew the batch. The components are 255,
    // 0, 51 and 102 over 255; the long decimals are the floats nearest to 0.2 and 0.4 printed at
    // double precision.
    EXPECT_EQ(trace.back(), "ClearRenderTargetView(" + Id(Objects(target).TextureRTVs[0]) +
                                ", 1, 0, 0.20000000298023224, 0.4000000059604645)");
    EXPECT_EQ(C.BatchCount, 0);
    EXPECT_EQ(Graphics_D3D11_FillGraph(nullptr, 1, 2, 3, 4, 0), -1);
}

TEST_F(D3D11PlatformTest, ClearingTheDrawTargetsClearsEachBoundSlotAndTheDepth) {
    const int first = MakeGraph(64, 48, {.OwnDepth = true});
    const int second = MakeGraph(64, 48);
    GraphSys.Targets[0] = DRAWTARGETSLOT{first, 0, 0};
    GraphSys.Targets[1] = DRAWTARGETSLOT{second, 0, 0};
    GraphSys.Targets[2] = DRAWTARGETSLOT{DrawTargetBackScreen, 0, 0}; // no graph: skipped above slot 0
    // The clear works on the depth view that is bound, so it has to be bound beforehand; the list
    // entries alone are enough for the colour targets.
    Graphics_D3D11_BindDepthForTarget();
    GraphSys.BackRed = 51;
    GraphSys.BackGreen = 102;
    GraphSys.BackBlue = 255;
    GraphSys.BackAlpha = 0;
    ClearTrace();
    EXPECT_EQ(Graphics_D3D11_ClearDrawTarget(nullptr), 0);
    // Each listed graph gets the background colour (51, 102, 255, 0) over 255. The depth clear
    // carries flag 0x1, depth without stencil, and the far value 1. No third colour clear appears
    // for slot 2.
    EXPECT_EQ(Trace(), (std::vector<std::string>{
                           "ClearRenderTargetView(" + Id(Objects(first).TextureRTVs[0]) +
                               ", 0.20000000298023224, 0.4000000059604645, 1, 0)",
                           "ClearRenderTargetView(" + Id(Objects(second).TextureRTVs[0]) +
                               ", 0.20000000298023224, 0.4000000059604645, 1, 0)",
                           "ClearDepthStencilView(" + Id(Objects(first).DepthDSVs[0]) + ", 0x1, 1, 0)",
                       }));
}

// ---- Copies ----

TEST_F(D3D11PlatformTest, ACopyBetweenTargetsDrawsTheRectangleAndOneWithNothingToCopyFails) {
    const int source = MakeGraph(16, 16);
    const int dest = MakeGraph(16, 16);
    ClearTrace();
    // The copy takes (1, 1)-(4, 3) of a 16 x 16 source to (2, 0). Right and bottom lie outside the
    // rectangle, so it is 3 x 2 pixels.
    ASSERT_EQ(
        Graphics_D3D11_CopyGraphRect(Graph(dest), Graph(source), source, 0, 0, 16, 16, 1, 1, 4, 3, 2, 0), 0);
    // Either count is accepted, since a rectangle may go out as a strip of 4 or as two triangles
    // of 3.
    EXPECT_TRUE(TraceHas("Draw(4, 0)") || TraceHas("Draw(6, 0)"));
    // No source view or no destination view: nothing was copied.
    ID3D11ShaderResourceView* view = Objects(source).TextureSRV;
    // Taken out of the record for one call and put back afterwards, because the graph still has to
    // release it.
    Objects(source).TextureSRV = nullptr;
    EXPECT_EQ(
        Graphics_D3D11_CopyGraphRect(Graph(dest), Graph(source), source, 0, 0, 16, 16, 1, 1, 4, 3, 2, 0), -1);
    Objects(source).TextureSRV = view;
    ID3D11RenderTargetView* target = Objects(dest).TextureRTVs[0];
    Objects(dest).TextureRTVs[0] = nullptr;
    EXPECT_EQ(
        Graphics_D3D11_CopyGraphRect(Graph(dest), Graph(source), source, 0, 0, 16, 16, 1, 1, 4, 3, 2, 0), -1);
    Objects(dest).TextureRTVs[0] = target;
}

TEST_F(D3D11PlatformTest, TheScreenIsTheWindowBackBufferUntilTheSubBackBufferExists) {
    const int dest = MakeGraph(16, 16);
    const D3D11OutputWindow& window = D3D11OutputWindows.Entries[0];
    ASSERT_NE(window.BackBuffer, nullptr);
    // Whether an object appears in the trace, as an argument or as the object called. The
    // character after the id is part of the search, since otherwise an id ending in #1 would also
    // be found inside #12.
    const auto mentions = [](const std::string& id) {
        const std::vector<std::string> trace = Trace();
        return std::any_of(trace.begin(), trace.end(), [&](const std::string& line) {
            return line.find(id + ",") != std::string::npos || line.find(id + "]") != std::string::npos ||
                   line.find(id + ")") != std::string::npos || line.rfind(id + " ", 0) == 0;
        });
    };
    // The screen bound as the draw target (with the depth buffer), then each way of reading it: a
    // copy into a target graph and a map for the processor.
    const auto useScreen = [&](ID3D11Texture2D* texture, ID3D11RenderTargetView* view) {
        GraphSys.Targets[0] = DRAWTARGETSLOT{DrawTargetBackScreen, 0, 0};
        ASSERT_EQ(
            Graphics_D3D11_SetDrawTarget(DrawTargetBackScreen, 0, 0, nullptr, nullptr, nullptr, nullptr), 0);
        EXPECT_EQ(C.Targets[0], texture);
        EXPECT_EQ(C.TargetViews[0], view);
        EXPECT_EQ(C.DepthTargetView, C.DepthView);
        // Cleared after the binding, so the trace below holds the two ways of reading the screen
        // and not the setting of the target.
        ClearTrace();
        // The screen has no graph record, so the source is null and is told apart by its id; its
        // size comes from the arguments.
        EXPECT_EQ(Graphics_D3D11_CopyGraphRect(Graph(dest), nullptr, DrawTargetBackScreen, 0, 0, 640, 480, 1,
                                               1, 4, 3, 2, 0),
                  0);
        const VaVor::RECT rect{0, 0, 4, 2};
        BASEIMAGE image{};
        EXPECT_EQ(Graphics_D3D11_MapDrawTarget(&rect, &image, DrawTargetBackScreen, nullptr, 0, 0, 1, 0), 0);
        EXPECT_EQ(image.Width, 4);
        EXPECT_EQ(Graphics_D3D11_EndTargetAccess(), 0);
    };
    // Taken away on purpose to reach the fallback, in which the window's own back buffer stands
    // for the screen.
    Quiet([] { Graphics_D3D11_ReleaseSubBackBuffer(); });
    useScreen(window.BackBuffer, window.BackBufferRTV);
    // The copy samples the shader view, while the map copies from the texture itself, so each of
    // the two reads is recognised by a different object.
    EXPECT_TRUE(mentions(Id(window.BackBufferSRV))) << ::testing::PrintToString(Trace());
    EXPECT_TRUE(mentions(Id(window.BackBuffer)));

    Quiet([] { ASSERT_EQ(Graphics_D3D11_CreateSubBackBuffer(), 0); });
    useScreen(D3D11SubBackBuffer.Texture, D3D11SubBackBuffer.TextureRTV);
    EXPECT_TRUE(mentions(Id(D3D11SubBackBuffer.TextureSRV))) << ::testing::PrintToString(Trace());
    EXPECT_TRUE(mentions(Id(D3D11SubBackBuffer.Texture)));
    // Once the sub back buffer exists, neither read may still go to the window's buffer, which
    // would show something other than what was drawn.
    EXPECT_FALSE(mentions(Id(window.BackBufferSRV)));
    EXPECT_FALSE(mentions(Id(window.BackBuffer)));
}

TEST_F(D3D11PlatformTest, ACopyIntoAGraphThatIsNoTargetGoesThroughTheProcessor) {
    std::vector<std::uint32_t> pattern(16 * 16);
    for (int i = 0; i < 256; ++i) pattern[i] = 0xFF000000u | static_cast<std::uint32_t>(i);
    const int source = MakeGraph(16, 16, {.Pixels = pattern.data()});
    const int dest = MakeGraph(16, 16, {.Target = false});
    // The upload is counted as well as traced, because the same device call could come from
    // another body.
    const std::uint32_t uploads = Calls(BackEndBody::Graphics_D3D11_UploadImageToTexture);
    ClearTrace();
    ASSERT_EQ(
        Graphics_D3D11_CopyGraphRect(Graph(dest), Graph(source), source, 0, 0, 16, 16, 1, 2, 5, 4, 3, 3), 0);
    EXPECT_EQ(Calls(BackEndBody::Graphics_D3D11_UploadImageToTexture), uploads + 1);
    const std::vector<std::string> methods = D3D::Testing::TraceMethods();
    // The source goes into a staging copy, which is mapped; the destination is written straight
    // from the mapped memory. The upload must therefore come before Unmap, after which the pointer
    // is no longer valid.
    EXPECT_EQ(methods, (std::vector<std::string>{"GetDesc", "CreateTexture2D", "CopyResource", "Map",
                                                 "UpdateSubresource", "Unmap", "Release"}));
    // The processor access opened for the copy is closed again, so a later access does not find
    // one pending.
    EXPECT_EQ(GraphSys.PixelAccess, 0);
    // A source rectangle outside the source cannot be read.
    EXPECT_EQ(
        Graphics_D3D11_CopyGraphRect(Graph(dest), Graph(source), source, 0, 0, 16, 16, 10, 0, 17, 4, 0, 0),
        -1);
}

// ---- Maps of the draw target ----

TEST_F(D3D11PlatformTest, AMapCopiesTheLevelIntoAStagingTextureHeldUntilTheAccessEnds) {
    std::vector<std::uint32_t> pattern(8 * 4);
    for (int i = 0; i < 32; ++i) pattern[i] = 0x10203000u + static_cast<std::uint32_t>(i);
    const int graph = MakeGraph(8, 4, {.Pixels = pattern.data()});
    // Right and bottom are exclusive, so this is 3 x 2 pixels starting at (2, 1).
    const VaVor::RECT rect{2, 1, 5, 3};
    BASEIMAGE image{};
    ClearTrace();
    ASSERT_EQ(Graphics_D3D11_MapDrawTarget(&rect, &image, graph, Graph(graph), 0, 0, 1, 0), 0);
    const std::vector<std::string> trace = Trace();
    ASSERT_EQ(trace.size(), 4u);
    EXPECT_EQ(trace[0], Id(Objects(graph).Texture) + " GetDesc()");
    // The staging texture's id is not known beforehand, so its number is cut from the creation
    // line, from the last '#' on, and the later calls are checked against it.
    const std::string staging = trace[1].substr(trace[1].rfind('#'));
    EXPECT_EQ(trace[1],
              "CreateTexture2D(8x4 B8G8R8X8_UNORM mips1 array1 samples1.0 usage3 bind0x0 cpu0x20000 "
              "misc0x0, null) = S_OK -> " +
                  staging);
    // The whole level is copied although a part was asked for; the rectangle is applied to the
    // mapped memory.
    EXPECT_EQ(trace[2], "CopyResource(" + staging + ", " + Id(Objects(graph).Texture) + ")");
    EXPECT_EQ(trace[3].rfind("Map(" + staging + ", 0, 1, 0x0", 0), 0u) << trace[3];
    EXPECT_EQ(image.Width, 3);
    EXPECT_EQ(image.Height, 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            std::uint32_t value = 0;
            // Rows are stepped by the image's pitch, which a driver may make larger than width *
            // 4.
            std::memcpy(&value, static_cast<std::uint8_t*>(image.Pixels) + y * image.Pitch + x * 4, 4);
            // Image pixel (0, 0) is graph pixel (2, 1), so it must hold pattern[1 * 8 + 2] =
            // pattern[10], which is 0x1020300A.
            EXPECT_EQ(value, pattern[(y + 1) * 8 + x + 2]) << x << "," << y;
        }
    ClearTrace();
    EXPECT_EQ(Graphics_D3D11_EndTargetAccess(), 0);
    // Unmapped first, then released to a count of 0: nothing else holds the copy, and the image's
    // pixels must not be used after this.
    EXPECT_EQ(Trace(), (std::vector<std::string>{"Unmap(" + staging + ", 0)", staging + " Release() = 0"}));
}

TEST_F(D3D11PlatformTest, ANewMapReleasesTheStagingCopyOfTheOneBefore) {
    const int graph = MakeGraph(8, 4);
    const VaVor::RECT rect{0, 0, 8, 4};
    BASEIMAGE image{};
    const int textures = D3D::Testing::LiveCount(D3D::ObjectType::Texture2D11);
    ASSERT_EQ(Graphics_D3D11_MapDrawTarget(&rect, &image, graph, Graph(graph), 0, 0, 1, 0), 0);
    // Deliberately without ending the first access. One texture more than at the start, and not
    // two, means the second map let go of the first copy.
    ASSERT_EQ(Graphics_D3D11_MapDrawTarget(&rect, &image, graph, Graph(graph), 0, 0, 1, 0), 0);
    EXPECT_EQ(D3D::Testing::LiveCount(D3D::ObjectType::Texture2D11), textures + 1);
    Graphics_D3D11_EndTargetAccess();
    EXPECT_EQ(D3D::Testing::LiveCount(D3D::ObjectType::Texture2D11), textures);
}

TEST_F(D3D11PlatformTest, AMapOfALevelCopiesItsTexelsAndAMultisampledTargetIsResolved) {
    std::vector<std::uint32_t> pattern(8 * 4);
    for (int i = 0; i < 32; ++i) pattern[i] = 0x40000000u + static_cast<std::uint32_t>(i);
    const int graph = MakeGraph(8, 4, {.Mips = 2, .Pixels = pattern.data()});
    BASEIMAGE image{};
    ClearTrace();
    // A null rectangle stands for the whole level.
    ASSERT_EQ(Graphics_D3D11_MapDrawTarget(nullptr, &image, graph, Graph(graph), 0, 1, 1, 0), 0);
    // CopyResource needs two textures of the same shape, so level 1 is first copied alone into a
    // texture between, and that one is copied to the staging texture. The Release at the end is of
    // the one between; the staging copy stays for the access.
    EXPECT_EQ(D3D::Testing::TraceMethods(),
              (std::vector<std::string>{"GetDesc", "CreateTexture2D", "CopySubresourceRegion",
                                        "CreateTexture2D", "CopyResource", "Map", "Release"}));
    // Level 1 is 4 x 2 and holds the level-0 pattern of its place plus 1 in every byte.
    ASSERT_EQ(image.Width, 4);
    ASSERT_EQ(image.Height, 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) {
            std::uint32_t value = 0;
            std::memcpy(&value, static_cast<std::uint8_t*>(image.Pixels) + y * image.Pitch + x * 4, 4);
            // For (3, 1) this is pattern[11], 0x4000000B, plus 0x01010101, so 0x4101010C.
            EXPECT_EQ(value, pattern[y * 8 + x] + 0x01010101u) << x << "," << y;
        }
    Graphics_D3D11_EndTargetAccess();

    // A multisampled target is read from its multisampled texture: resolved, not copied.
    const int ms = MakeGraph(8, 4, {.Multisample = true});
    ClearTrace();
    ASSERT_EQ(Graphics_D3D11_MapDrawTarget(nullptr, &image, ms, Graph(ms), 0, 0, 1, 0), 0);
    EXPECT_EQ(D3D::Testing::TraceMethods()[2], "ResolveSubresource");
    // The multisampled texture must stand between two commas, as the source argument; the
    // destination comes first on the line.
    EXPECT_NE(Trace()[2].find(", " + Id(Objects(ms).MSTexture) + ","), std::string::npos) << Trace()[2];
}

TEST_F(D3D11PlatformTest, AFailedMapLogsItsLineAndLeavesNothingBehind) {
    // Two levels, because mapping level 1 creates two textures, which gives the fault cases a
    // first and a second creation to break.
    const int graph = MakeGraph(8, 4, {.Mips = 2});
    const VaVor::RECT rect{0, 0, 4, 2};
    BASEIMAGE image{};
    const int live = D3D::Testing::LiveTotal();
    // The method that fails, which of its calls does, and the log line that must name that step.
    // Together the cases stop the map after no, one and two textures have been made.
    struct Case {
        const char* Method;
        int Occurrence;
        const char* Line;
    } cases[] = {
        {"CreateTexture2D", 1, "ダウンサンプリング用テクスチャの作成に失敗しました"},
        {"CreateTexture2D", 2, "描画対象バッファ読み取り用のテクスチャの作成に失敗しました"},
        {"Map", 1, "描画対象バッファ読み取り用のテクスチャのマッピングに失敗しました"},
    };
    for (const Case& c : cases) {
        // Each case starts with an empty log, so a line left by the case before cannot satisfy the
        // search.
        RestartLog();
        D3D::Testing::ClearFaults();
        D3D::Testing::FailMethod(c.Method, E_FAIL, c.Occurrence);
        EXPECT_EQ(Graphics_D3D11_MapDrawTarget(&rect, &image, graph, Graph(graph), 0, 1, 1, 0), -1) << c.Line;
        EXPECT_TRUE(D3D11Test::Contains(Log(), c.Line)) << Log();
        EXPECT_TRUE(D3D11Test::Contains(Log(), "描画対象バッファのロックに失敗しました")) << Log();
        // Whatever had been created before the failing step must be gone, so the count of live
        // objects is back at its start.
        EXPECT_EQ(D3D::Testing::LiveTotal(), live) << c.Line;
    }
    // Without this the last fault might still be armed, and the refusals below could not be put
    // down to their arguments.
    D3D::Testing::ClearFaults();
    // A piece, a level or a rectangle the graph does not have cannot be mapped.
    EXPECT_EQ(Graphics_D3D11_MapDrawTarget(&rect, &image, graph, Graph(graph), 0, 2, 1, 0), -1);
    EXPECT_EQ(Graphics_D3D11_MapDrawTarget(&rect, &image, graph, Graph(graph), 1, 0, 1, 0), -1);
    EXPECT_EQ(Graphics_D3D11_MapDrawTarget(&rect, &image, graph, Graph(graph), 0, 0, 1, 1), -1);
    // The right edge 9 lies beyond the width of 8.
    const VaVor::RECT outside{4, 0, 9, 2};
    EXPECT_EQ(Graphics_D3D11_MapDrawTarget(&outside, &image, graph, Graph(graph), 0, 0, 1, 0), -1);
    EXPECT_EQ(D3D::Testing::LiveTotal(), live);
}

// ---- Buffers and releases ----

TEST_F(D3D11PlatformTest, BufferWritesNameTheirByteRangeAndAReleasedBufferIsForgotten) {
    ID3D11Buffer* buffer = nullptr;
    // 96 bytes hold the record's 8 elements of 12 bytes.
    const D3D11_BUFFER_DESC desc{96, D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
    Quiet([&] { ASSERT_EQ(D3D11Dev_CreateBuffer(&desc, nullptr, &buffer), S_OK); });
    GPUBUFFERREC record{};
    record.ElementSize = 12;
    record.ElementCount = 8;
    record.PlatformBuffer = buffer;
    const std::uint8_t data[36] = {1, 2, 3};
    ClearTrace();
    ASSERT_EQ(Graphics_D3D11_BufferHandle_SetData(&record, 2, data, 3), 0);
    ASSERT_EQ(Trace().size(), 1u);
    // The box of a buffer update counts bytes: 2 * 12 = 24 is the start and 24 + 3 * 12 = 60 the
    // end. Only the beginning of the line is compared, since the data pointer follows.
    EXPECT_EQ(Trace()[0].rfind("UpdateSubresource(" + Id(buffer) + ", 0, (24, 0, 0)-(60, 1, 1), ", 0), 0u)
        << Trace()[0];
    // Pretends the buffer is bound. The release has to clear this too, or the cached state would
    // go on pointing at a buffer that is gone.
    C.VertexBuffer = buffer;
    EXPECT_EQ(Graphics_D3D11_BufferHandle_Release(&record), 0);
    EXPECT_EQ(record.PlatformBuffer, nullptr);
    EXPECT_EQ(C.VertexBuffer, nullptr);
    // A second release finds null and answers 0, while writing to the released buffer is refused
    // with -1.
    EXPECT_EQ(Graphics_D3D11_BufferHandle_Release(&record), 0);
    EXPECT_EQ(Graphics_D3D11_BufferHandle_SetData(&record, 0, data, 1), -1);
}

TEST_F(D3D11PlatformTest, ReleasingAGraphTextureUnbindsItsViewsAndReleasesEveryObject) {
    const int graph = MakeGraph(16, 16, {.OwnDepth = true, .Mips = 2});
    GRAPHTEX* image = Graph(graph)->Image;
    GRAPH_TEXTURE_D3D11& objects = Objects(graph);
    ID3D11ShaderResourceView* view = objects.TextureSRV;
    // The view is in use in two places, as the draw texture and in slot 5, and a batch is waiting.
    // The release has to deal with each of them before the objects go.
    Graphics_D3D11_SetDrawTexture(objects.Texture, view);
    Graphics_D3D11_StateCache_SetPSTextures(5, 1, &view);
    AppendQuad();
    const int live = D3D::Testing::LiveTotal();
    ClearTrace();
    EXPECT_EQ(Graphics_D3D11_ReleaseGraphTexture(image), 0);
    const std::vector<std::string> methods = D3D::Testing::TraceMethods();
    // Two target views, then the batch drawn before the view leaves slot 5, then the rest.
    const auto unbind = std::find(methods.begin(), methods.end(), "PSSetShaderResources");
    ASSERT_NE(unbind, methods.end());
    // Counts the draws before the first unbinding. Drawing later would send the waiting vertices
    // without their texture.
    EXPECT_EQ(std::count(methods.begin(), unbind, "Draw"), 1);
    EXPECT_EQ(C.PSViews[5], nullptr);
    EXPECT_EQ(C.Draw.Texture, nullptr);
    // Texture, view, two target views, depth texture and two depth views.
    EXPECT_EQ(D3D::Testing::LiveTotal(), live - 7);
    // The pointers are cleared as well as released, which is what makes the second call below a
    // plain 0 without any device call.
    EXPECT_EQ(objects.Texture, nullptr);
    EXPECT_EQ(objects.TextureSRV, nullptr);
    EXPECT_EQ(objects.TextureRTVs, nullptr);
    EXPECT_EQ(objects.DepthTexture, nullptr);
    EXPECT_EQ(objects.DepthDSVs, nullptr);
    // Again: nothing left to release.
    ClearTrace();
    EXPECT_EQ(Graphics_D3D11_ReleaseGraphTexture(image), 0);
    EXPECT_EQ(Trace(), std::vector<std::string>{});

    // A multisampled target (one level: multisampled textures have no others) loses its multisample
    // texture too, and the depth texture it needs beside it.
    const int ms = MakeGraph(16, 16, {.Multisample = true});
    ASSERT_NE(Objects(ms).MSTexture, nullptr);
    const int liveMs = D3D::Testing::LiveTotal();
    EXPECT_EQ(Graphics_D3D11_ReleaseGraphTexture(Graph(ms)->Image), 0);
    // With one level these are the texture, its view, one target view, the multisampled texture,
    // the depth texture and one depth view.
    EXPECT_EQ(D3D::Testing::LiveTotal(), liveMs - 6);
    EXPECT_EQ(Objects(ms).MSTexture, nullptr);
    EXPECT_EQ(Objects(ms).DepthTexture, nullptr);

    // A draw texture not yet bound to any slot is dropped too: the next draw would bind its view.
    const int other = MakeGraph(16, 16, {.Target = false});
    Graphics_D3D11_SetDrawTexture(Objects(other).Texture, Objects(other).TextureSRV);
    EXPECT_EQ(Graphics_D3D11_ReleaseGraphTexture(Graph(other)->Image), 0);
    EXPECT_EQ(C.Draw.Texture, nullptr);
    EXPECT_EQ(C.Draw.TextureView, nullptr);
}

TEST_F(D3D11PlatformTest, ReleasingAConstantBufferHandleReleasesItsBuffer) {
    CONSTBUFFERREC record{};
    record.PlatformData = Graphics_D3D11_ConstBuf_Create(64, 0);
    ASSERT_NE(record.PlatformData, nullptr);
    // The count is taken with the buffer alive, so one less after the release shows it has left
    // the back end's bookkeeping.
    const int buffers = C.ConstBufCount;
    EXPECT_EQ(Graphics_D3D11_ReleaseConstBufferHandle(&record), 0);
    EXPECT_EQ(record.PlatformData, nullptr);
    EXPECT_EQ(C.ConstBufCount, buffers - 1);
    EXPECT_EQ(Graphics_D3D11_ReleaseConstBufferHandle(&record), 0);
}

// ---- Pixels read back ----

TEST_F(D3D11PlatformTest, APixelOfTheDrawTargetReadsAsAScreenColour) {
    std::vector<std::uint32_t> pattern(8 * 4, 0xFF000000u);
    pattern[2 * 8 + 3] = 0xFF336699u; // R 0x99, G 0x66, B 0x33 in R8G8B8A8 memory order
    const int graph = MakeGraph(8, 4, {.Format = DXGI_FORMAT_R8G8B8A8_UNORM, .Pixels = pattern.data()});
    GraphSys.Targets[0] = DRAWTARGETSLOT{graph, 0, 0};
    // The result is always packed as 0xAARRGGBB, whatever the texture's order: the stored word
    // 0xFF336699 has red in its lowest byte and comes back as 0xFF996633.
    EXPECT_EQ(static_cast<std::uint32_t>(Graphics_D3D11_ReadPixel(3, 2)), 0xFF996633u);
    EXPECT_EQ(static_cast<std::uint32_t>(Graphics_D3D11_ReadPixel(0, 0)), 0xFF000000u);
    EXPECT_EQ(GraphSys.PixelAccess, 0);
    // x = 8 is the first column outside a graph 8 wide.
    EXPECT_EQ(Graphics_D3D11_ReadPixel(8, 0), -1);
}

// ---- The same on the GL executor, with pixels ----

class D3D11PlatformGlTest : public D3D11PlatformTest {
protected:
    // Chosen in the constructor because the test framework runs SetUp after it, so the choice is
    // already made when the fixture is set up.
    D3D11PlatformGlTest() { executor_ = D3D::ExecutorKind::Gl; }

    // Bytes R, G, B, A of a texel read back, whichever 32-bit order the texture has.
    std::array<int, 4> Rgba(int handle, int w, int h, int x, int y) {
        GRAPH_TEXTURE_D3D11& objects = Objects(handle);
        D3D11_TEXTURE2D_DESC desc{};
        objects.Texture->GetDesc(&desc);
        const std::uint32_t v = Texel(objects.Texture, w, h, x, y);
        const int b0 = v & 0xFF, b1 = (v >> 8) & 0xFF, b2 = (v >> 16) & 0xFF, b3 = v >> 24;
        // In the two B8G8R8 formats the lowest byte is blue, so red and blue are exchanged. The
        // fourth byte is handed on as it is, although in the X8 format it carries no alpha.
        if (desc.Format == DXGI_FORMAT_B8G8R8A8_UNORM || desc.Format == DXGI_FORMAT_B8G8R8X8_UNORM)
            return {b2, b1, b0, b3};
        return {b0, b1, b2, b3};
    }

    // Bytes R, G, B, A of pixel (x, y) of a mapped image.
    static std::array<int, 4> ImageRgba(BASEIMAGE& image, int x, int y) {
        int r = 0, g = 0, b = 0, a = 0;
        ReadBaseImagePixelRgba255(&image, static_cast<unsigned>(x), static_cast<unsigned>(y), &r, &g, &b, &a);
        return {r, g, b, a};
    }
    // Drops the fourth channel, for comparing targets whose format has no alpha to check.
    static std::array<int, 3> Rgb(const std::array<int, 4>& rgba) { return {rgba[0], rgba[1], rgba[2]}; }
};

TEST_F(D3D11PlatformGlTest, AFilledTargetHoldsTheColourInEveryPixel) {
    // An alpha graph, so that the fourth value of the fill, 40, is really stored and can be
    // compared.
    const int graph = MakeGraph(8, 6, {.Alpha = true});
    ASSERT_EQ(Graphics_D3D11_FillGraph(Graph(graph), 10, 20, 30, 40, 0), 0);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) EXPECT_EQ(Rgba(graph, 8, 6, x, y), (std::array<int, 4>{10, 20, 30, 40}));
}

TEST_F(D3D11PlatformGlTest, ACopyPutsTheSourceRectangleAtTheDestinationAndNothingElse) {
    // Source texel (x, y) is (x * 16, y * 16, 200, 255); the copy takes (1, 1)-(4, 3) to (2, 0).
    std::vector<std::uint32_t> pattern(16 * 16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            pattern[y * 16 + x] = 0xFF000000u | 200u << 16 | static_cast<std::uint32_t>(y * 16) << 8 |
                                  static_cast<std::uint32_t>(x * 16);
    // The source keeps red in its lowest byte, while the destination below has the core's default
    // format. The expected colours hold only if the copy moves channels by meaning and not by
    // byte.
    const int source = MakeGraph(16, 16, {.Format = DXGI_FORMAT_R8G8B8A8_UNORM, .Pixels = pattern.data()});
    const int dest = MakeGraph(8, 8);
    // A colour that the pattern does not contain, so a pixel touched outside the rectangle stands
    // out.
    ASSERT_EQ(Graphics_D3D11_FillGraph(Graph(dest), 7, 7, 7, 255, 0), 0);
    ASSERT_EQ(
        Graphics_D3D11_CopyGraphRect(Graph(dest), Graph(source), source, 0, 0, 16, 16, 1, 1, 4, 3, 2, 0), 0);
    BASEIMAGE image{};
    ASSERT_EQ(Graphics_D3D11_MapDrawTarget(nullptr, &image, dest, Graph(dest), 0, 0, 1, 0), 0);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            const bool inside = x >= 2 && x < 5 && y >= 0 && y < 2;
            // Destination (2, 0) shows source (1, 1), so (16, 16, 200); (4, 1) shows source (3,
            // 2), so (48, 32, 200).
            const std::array<int, 3> expected = inside
                                                    ? std::array<int, 3>{(x - 2 + 1) * 16, (y + 1) * 16, 200}
                                                    : std::array<int, 3>{7, 7, 7};
            EXPECT_EQ(Rgb(ImageRgba(image, x, y)), expected) << x << "," << y;
        }
    Graphics_D3D11_EndTargetAccess();
}

TEST_F(D3D11PlatformGlTest, AMappedTargetAndItsPixelsReadAsTheyWereFilled) {
    const int graph = MakeGraph(8, 4, {.Format = DXGI_FORMAT_R8G8B8A8_UNORM});
    ASSERT_EQ(Graphics_D3D11_FillGraph(Graph(graph), 200, 100, 50, 255, 0), 0);
    const VaVor::RECT rect{1, 1, 4, 3};
    BASEIMAGE image{};
    ASSERT_EQ(Graphics_D3D11_MapDrawTarget(&rect, &image, graph, Graph(graph), 0, 0, 1, 0), 0);
    ASSERT_EQ(image.Width, 3);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            EXPECT_EQ(ImageRgba(image, x, y), (std::array<int, 4>{200, 100, 50, 255}));
        }
    Graphics_D3D11_EndTargetAccess();
    GraphSys.Targets[0] = DRAWTARGETSLOT{graph, 0, 0};
    // 200, 100 and 50 are 0xC8, 0x64 and 0x32.
    EXPECT_EQ(static_cast<std::uint32_t>(Graphics_D3D11_ReadPixel(2, 3)), 0xFFC86432u);
}

TEST_F(D3D11PlatformGlTest, AMultisampledTargetMapsAndSamplesWhatWasDrawnIntoIt) {
    // Drawing goes into the multisampled texture; the map and the texture that shaders sample both
    // show it, without the graph ever leaving the draw target.
    const int graph = MakeGraph(8, 4, {.Multisample = true, .Format = DXGI_FORMAT_R8G8B8A8_UNORM});
    ASSERT_NE(Objects(graph).MSTexture, nullptr);
    ASSERT_EQ(Graphics_D3D11_FillGraph(Graph(graph), 200, 100, 50, 255, 0), 0);
    BASEIMAGE image{};
    ASSERT_EQ(Graphics_D3D11_MapDrawTarget(nullptr, &image, graph, Graph(graph), 0, 0, 1, 0), 0);
    ASSERT_EQ(image.Width, 8);
    ASSERT_EQ(image.Height, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(ImageRgba(image, x, y), (std::array<int, 4>{200, 100, 50, 255})) << x << "," << y;
    Graphics_D3D11_EndTargetAccess();
    // Reads the plain texture, not the multisampled one, so the colour is there only after a
    // resolve.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(Rgba(graph, 8, 4, x, y), (std::array<int, 4>{200, 100, 50, 255})) << x << "," << y;

    // A draw into the graph (green), then copies out of it and into it (black at (5, 2)).
    Quiet([&] {
        static constexpr FLOAT Green[4] = {0.0f, 1.0f, 0.0f, 1.0f};
        // The clear goes straight to the context, so the back end is not told that the contents
        // changed. The copy below must still show green, which means that it cannot rely on an
        // earlier resolve.
        GraphicsApiRefs.D3D11Context->ClearRenderTargetView(Objects(graph).TextureRTVs[0], Green);
    });
    const int plain = MakeGraph(8, 4, {.Format = DXGI_FORMAT_R8G8B8A8_UNORM});
    ASSERT_EQ(Graphics_D3D11_FillGraph(Graph(plain), 0, 0, 0, 255, 0), 0);
    // (0, 0)-(2, 2) goes to (1, 1), covering x and y from 1 to 2: pixel (0, 0) stays black and (2,
    // 2) turns green.
    ASSERT_EQ(Graphics_D3D11_CopyGraphRect(Graph(plain), Graph(graph), graph, 0, 0, 8, 4, 0, 0, 2, 2, 1, 1),
              0);
    EXPECT_EQ(Rgba(plain, 8, 4, 0, 0), (std::array<int, 4>{0, 0, 0, 255}));
    EXPECT_EQ(Rgba(plain, 8, 4, 2, 2), (std::array<int, 4>{0, 255, 0, 255}));
    // A single black pixel goes into the multisampled graph at (5, 2). Its neighbour (6, 2) must
    // stay green, and both are read from the resolved texture.
    ASSERT_EQ(Graphics_D3D11_CopyGraphRect(Graph(graph), Graph(plain), plain, 0, 0, 8, 4, 0, 0, 1, 1, 5, 2),
              0);
    EXPECT_EQ(Rgba(graph, 8, 4, 5, 2), (std::array<int, 4>{0, 0, 0, 255}));
    EXPECT_EQ(Rgba(graph, 8, 4, 6, 2), (std::array<int, 4>{0, 255, 0, 255}));
}

TEST_F(D3D11PlatformGlTest, TheGraphicsCoreFillsCopiesAndReadsThroughTheBackEnd) {
    const int source = MakeGraph(8, 8);
    const int dest = MakeGraph(8, 8);
    // From here on the core's own functions are used with handles, so the path from the core to
    // the back end is tested and not just the back end.
    ASSERT_EQ(FillGraph(source, 0, 128, 255, 255), 0);
    ASSERT_EQ(FillGraph(dest, 40, 40, 40, 255), 0);
    // (0, 0)-(3, 2) of the source to (4, 5) of the destination.
    ASSERT_EQ(CopyGraphRectToGraph(source, 0, 0, 0, 0, 3, 2, 4, 5, dest), 0);
    GraphSys.Targets[0] = DRAWTARGETSLOT{dest, 0, 0};
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            // The 3 x 2 rectangle placed at (4, 5) covers x from 4 to 6 and y from 5 to 6. Copied
            // pixels are (0, 128, 255), the others 40 in each channel, which is 0x28.
            const bool copied = x >= 4 && x < 7 && y >= 5 && y < 7;
            EXPECT_EQ(static_cast<std::uint32_t>(ReadPixelColour(x, y)), copied ? 0xFF0080FFu : 0xFF282828u)
                << x << "," << y;
        }
}

TEST_F(D3D11PlatformGlTest, TheScreenCopiesMapsAndReadsAsItWasDrawn) {
    // The screen (the sub back buffer) is dark grey with a coloured 2 x 2 square at (3, 2).
    Quiet([] {
        ASSERT_EQ(Graphics_D3D11_CreateSubBackBuffer(), 0);
        static constexpr FLOAT Grey[4] = {40 / 255.0f, 40 / 255.0f, 40 / 255.0f, 1.0f};
        GraphicsApiRefs.D3D11Context->ClearRenderTargetView(D3D11SubBackBuffer.TextureRTV, Grey);
        const std::uint8_t square[2 * 2 * 4] = {200, 100, 50, 255, 200, 100, 50, 255,
                                                200, 100, 50, 255, 200, 100, 50, 255};
        // Left, top, front, then right, bottom, back, the last three exclusive: the square covers
        // (3, 2) to (4, 3). Its rows are 2 * 4 = 8 bytes, the pitch passed below.
        const D3D11_BOX box{3, 2, 0, 5, 4, 1};
        GraphicsApiRefs.D3D11Context->UpdateSubresource(D3D11SubBackBuffer.Texture, 0, &box, square, 8, 0);
    });
    const auto expected = [](int x, int y) {
        return x >= 3 && x < 5 && y >= 2 && y < 4 ? std::array<int, 3>{200, 100, 50}
                                                  : std::array<int, 3>{40, 40, 40};
    };
    // (2, 1)-(6, 5) of the screen to (1, 1) of a target graph.
    const int dest = MakeGraph(8, 8);
    ASSERT_EQ(Graphics_D3D11_FillGraph(Graph(dest), 0, 0, 0, 255, 0), 0);
    ASSERT_EQ(Graphics_D3D11_CopyGraphRect(Graph(dest), nullptr, DrawTargetBackScreen, 0, 0, 640, 480, 2, 1,
                                           6, 5, 1, 1),
              0);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            const bool inside = x >= 1 && x < 5 && y >= 1 && y < 5;
            // The copy moves (2, 1) to (1, 1), so destination (x, y) shows screen (x + 1, y). The
            // square therefore appears at x 2 to 3, y 2 to 3.
            const std::array<int, 3> want = inside ? expected(x + 1, y) : std::array<int, 3>{0, 0, 0};
            EXPECT_EQ(Rgb(Rgba(dest, 8, 8, x, y)), want) << x << "," << y;
        }
    // A map of (2, 1)-(6, 5) of the screen.
    const VaVor::RECT rect{2, 1, 6, 5};
    BASEIMAGE image{};
    ASSERT_EQ(Graphics_D3D11_MapDrawTarget(&rect, &image, DrawTargetBackScreen, nullptr, 0, 0, 1, 0), 0);
    ASSERT_EQ(image.Width, 4);
    ASSERT_EQ(image.Height, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            // The map starts at (2, 1), so image pixel (1, 1) is screen pixel (3, 2), the first of
            // the square.
            EXPECT_EQ(Rgb(ImageRgba(image, x, y)), expected(x + 2, y + 1)) << x << "," << y;
        }
    Graphics_D3D11_EndTargetAccess();
    // Single pixels of the screen as the draw target.
    GraphSys.Targets[0] = DRAWTARGETSLOT{DrawTargetBackScreen, 0, 0};
    EXPECT_EQ(static_cast<std::uint32_t>(Graphics_D3D11_ReadPixel(4, 3)), 0xFFC86432u);
    // One step beyond the square's last column, so an offset of one pixel in the read would show
    // the square's colour instead.
    EXPECT_EQ(static_cast<std::uint32_t>(Graphics_D3D11_ReadPixel(5, 3)), 0xFF282828u);
}

TEST_F(D3D11PlatformGlTest, FloatTargetsReadWithTheirMissingChannelsFull) {
    // 0.5 reads as 127 (truncated), values beyond 0..1 are clamped, missing channels are 1.0.
    struct Case {
        DXGI_FORMAT Format;
        std::array<float, 4> Colour;
        std::uint32_t Expected;
    } cases[] = {
        {DXGI_FORMAT_R16_FLOAT, {0.5f, 0.0f, 0.0f, 0.0f}, 0xFF7FFFFFu},
        {DXGI_FORMAT_R16G16_FLOAT, {1.0f, 0.25f, 0.0f, 0.0f}, 0xFFFF3FFFu},
        {DXGI_FORMAT_R32G32B32A32_FLOAT, {2.0f, -1.0f, 0.2f, 1.0f}, 0xFFFF0033u},
    };
    for (const Case& c : cases) {
        const int graph = MakeGraph(4, 4, {.Format = c.Format});
        Quiet([&] {
            // Cleared through the context, because FillGraph takes whole channel values up to 255
            // and could not store 2.0 or -1.0.
            GraphicsApiRefs.D3D11Context->ClearRenderTargetView(Objects(graph).TextureRTVs[0],
                                                                c.Colour.data());
        });
        GraphSys.Targets[0] = DRAWTARGETSLOT{graph, 0, 0};
        EXPECT_EQ(static_cast<std::uint32_t>(Graphics_D3D11_ReadPixel(1, 2)), c.Expected) << c.Format;
    }
}

} // namespace
