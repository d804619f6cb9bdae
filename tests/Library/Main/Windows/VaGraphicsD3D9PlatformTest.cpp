// The Direct3D 9 platform operations on the recording device: the calls each makes
// (clearing, filling and copying targets, mapping the draw target through a pooled
// surface or in place, binding draw targets, their depth and extra targets, clip
// area and projection, forwarders to the state cache, buffers, shadow maps and the
// grid of strips), what they answer when something is missing or a device call
// fails, and the pixels of fills, copies and read-backs.
#include "D3DOnGlTestSupport.h"

#include "VaMath.h"
#include "VaMemory.h"
#include "VaMovie.h"
#include "graphics/platform/GraphicsBackEndBodies.h"
#include "graphics/platform/GridStripIndices.h"
#include "platform/d3d/D3DTesting.h"

#include <algorithm>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace VaVor {
int RegisterGraphKind();
}

using namespace VaVor;
using namespace D3D9Test;
namespace D3DTesting = Win32::D3D::Testing;
using Win32::IDirect3DSurface9;

namespace {

// Each test gets a started device from the base fixture and an empty trace from the last step of
// SetUp, so the call lists compared below hold only what the test itself caused. Global state the
// tests change by hand, such as GraphTransforms, is saved here and put back in TearDown.
class D3D9PlatformTest : public StartedDeviceTest {
protected:
    void SetUp() override {
        StartedDeviceTest::SetUp();
        // A fatal assertion in the base SetUp returns only from that function, so the failure has
        // to be asked for here before any of the device state below is touched.
        if (HasFatalFailure()) return;
        savedTransforms_ = GraphTransforms;
        D3DOnGlTest::HardwareScreenTarget();
        // A handle of -1 marks a shadow map slot as empty. The test of the neutral shadow map
        // settings relies on all slots starting this way.
        for (int& map : GraphSys.Draw.ShadowMaps) map = -1;
        D3D9StateCache.ForceReapply = 0;
        // With the scene closed at the start, an EndScene appears in a trace only when the test
        // opened a scene itself. Tests that expect one call EnsureBeginScene first and restart the
        // trace after it.
        Graphics_D3D9_EndSceneIfOpen();
        StartTrace();
    }
    void TearDown() override {
        Quiet([] {
            // Tests map the draw target at two levels, through ReadDrawTargetPixels and directly
            // through Graphics_D3D9_MapDrawTarget, and one that stops at a failed assertion may
            // leave either access open. Both are ended before the graphs go, because a mapped
            // surface may belong to one of them.
            EndDrawTargetPixelAccess();
            Graphics_D3D9_EndTargetAccess();
            DeleteAllGraphs();
        });
        GraphTransforms = savedTransforms_;
        StartedDeviceTest::TearDown();
    }

    // Runs work with the trace switched off; the calls still reach the device. Tracing is switched
    // on afterwards without looking at its earlier state, so calls must not be nested: an inner
    // Quiet would make the rest of the outer one show up in the trace.
    template <class Work> static void Quiet(Work work) {
        D3DTesting::SetTracing(false);
        work();
        D3DTesting::SetTracing(true);
    }

    // A graph made by the graphics core, whose back end makes its objects.
    static int MakeGraph(int width, int height, bool target = true, bool ownDepth = false) {
        int handle = -1;
        Quiet([&] {
            GRAPHSETUPOPTIONS settings;
            // The options are filled in as a whole before the two fields under test are
            // overridden, so the other fields do not hold indeterminate values when the graph is
            // made.
            CaptureGraphSetupOptions(&settings);
            settings.RenderTarget = target ? 1 : 0;
            settings.DepthBuffer = ownDepth ? 1 : 0;
            handle = CreateBlankGraph(&settings, width, height, 0, 0, 0, 0, 0);
            // DivHandles is freed here, after CreateBlankGraph has used the settings; every use of
            // CaptureGraphSetupOptions in these tests pairs with such a MemFree.
            MemFree(settings.DivHandles);
        });
        // An ASSERT macro returns without a value and so does not compile in a function that
        // returns int. A failed creation is reported here, and the handle still goes back to the
        // test.
        EXPECT_GE(handle, 0);
        return handle;
    }
    static GRAPHREC* Graph(int handle) { return LookupGraph(handle, 0); }
    // Gives a graph a multisample surface of its own to draw through, released with its objects.
    static IDirect3DSurface9* AddMultisampleSurface(int handle) {
        const GRAPHTEXPIECE& piece = Graph(handle)->Image->Pieces[0];
        // A reference to the slot itself, so that the creation below writes the new surface
        // straight into the graph's objects. The slot is then the owner, and the returned pointer
        // is borrowed.
        IDirect3DSurface9*& surface = Objects(handle).MSRenderTarget;
        Quiet([&] {
            // The surface has the size of the piece's texture, not of the graph, so a resolve that
            // copies whole surface to whole surface is one to one. Its sample type is NONE: what
            // makes the back end draw and read through it is its place in MSRenderTarget, not the
            // number of samples.
            EXPECT_EQ(D3D9Dev_CreateRenderTarget(piece.TextureWidth, piece.TextureHeight,
                                                 Win32::D3DFMT_X8R8G8B8, Win32::D3DMULTISAMPLE_NONE, 0,
                                                 Win32::FALSE, &surface, nullptr),
                      Win32::S_OK);
        });
        return surface;
    }
    // The Direct3D objects of a graph's first piece; further pieces are not looked at. The record
    // outlives the objects in it: after Graphics_D3D9_ReleaseGraphTexture the reference can still
    // be read and shows the emptied slots.
    static GRAPH_TEXTURE_D3D9& Objects(int handle) {
        return *static_cast<GRAPH_TEXTURE_D3D9*>(Graph(handle)->Image->Pieces[0].PlatformSlot);
    }
    // The name the trace gives an object.
    static std::string Id(const void* object) {
        // The name is built from the front object's serial number, giving for example "#12", the
        // form in which the trace prints objects. The object has to be alive when this is called,
        // so tests that release something take its name beforehand. The void pointer must be the
        // object's IUnknown address, since the cast cannot adjust it.
        const Win32::D3D::FrontObject* front =
            Win32::D3D::FrontOf(static_cast<Win32::IUnknown*>(const_cast<void*>(object)));
        return front != nullptr ? "#" + std::to_string(front->Serial()) : "null";
    }
    // Reads one 32-bit pixel; images of another depth would give wrong offsets, and x and y are
    // not checked. Coordinates count from the corner of the mapped rectangle, not of the graph:
    // after mapping (2, 2, 4, 4), pixel (1, 1) is the graph's (3, 3). Rows are Pitch bytes apart,
    // which may be more than the width times four.
    static std::uint32_t Pixel(const BASEIMAGE& image, int x, int y) {
        std::uint32_t value = 0;
        std::memcpy(&value, static_cast<const std::uint8_t*>(image.Pixels) + y * image.Pitch + x * 4, 4);
        return value;
    }
    // Counts exact matches only, so "Lock" does not count "LockRect".
    static int CountOf(const std::vector<std::string>& methods, const std::string& name) {
        return static_cast<int>(std::count(methods.begin(), methods.end(), name));
    }

    // Copy of GraphTransforms taken in SetUp. The clip area test overwrites matrices and mode
    // flags there, which would otherwise carry over into later tests.
    GRAPHTRANSFORMS savedTransforms_{};
};

// ---- Filling, copying, clearing and reading ----

TEST_F(D3D9PlatformTest, FillingATargetGraphFillsEachPieceAreaAndOtherGraphsAnswerTwo) {
    const int plain = MakeGraph(16, 16, false);
    const int target = MakeGraph(20, 12);
    // The scene is opened before the trace restarts, so BeginScene stays out of the list while the
    // EndScene caused by the fill shows in it.
    Graphics_D3D9_EnsureBeginScene();
    StartTrace();
    // A graph that is no render target is answered with 2, which is neither success nor the -1 of
    // a failure, and the device is not touched. The scene is therefore still open for the second
    // fill, which has to close it.
    EXPECT_EQ(Graphics_D3D9_FillGraph(Graph(plain), 1, 2, 3, 4, 0), 2);
    EXPECT_EQ(Calls(), std::vector<std::string>{});
    ASSERT_EQ(Graphics_D3D9_FillGraph(Graph(target), 0x12, 0x34, 0x56, 0x78, 0), 0);
    // The scene closes first; the piece's area of the texture (not the whole texture) takes the colour.
    EXPECT_EQ(Calls(), (std::vector<std::string>{
                           "EndScene() = S_OK",
                           "ColorFill(" + Id(Objects(target).FaceSurfaces[0]) + ", data, 0x78123456) = S_OK",
                       }));
    // The rectangle covers the whole 20 by 12 graph, so (19, 11) is its last pixel. Together with
    // (0, 0) it shows that the filled area reaches both corners; only the 24 colour bits are
    // compared.
    const VaVor::RECT rect{0, 0, 20, 12};
    BASEIMAGE image{};
    ASSERT_EQ(ReadDrawTargetPixels(&rect, &image, target, 0, 0, 1, 0), 0);
    EXPECT_EQ(Pixel(image, 0, 0) & 0xFFFFFFu, 0x123456u);
    EXPECT_EQ(Pixel(image, 19, 11) & 0xFFFFFFu, 0x123456u);
    EndDrawTargetPixelAccess();
}

TEST_F(D3D9PlatformTest, FillsAndCopiesReachTheMultisampleSurfaceATargetGraphIsDrawnAndReadThrough) {
    const int target = MakeGraph(8, 8);
    IDirect3DSurface9* ms = AddMultisampleSurface(target);
    ASSERT_NE(ms, nullptr);
    // The colour of a pixel of the graph as the draw target reads it.
    const auto rgbAt = [&](int x, int y) {
        const VaVor::RECT pixel{x, y, x + 1, y + 1};
        BASEIMAGE image{};
        if (ReadDrawTargetPixels(&pixel, &image, target, 0, 0, 1, 0) < 0) return 0xFFFFFFFFu;
        const std::uint32_t rgb = Pixel(image, 0, 0) & 0xFFFFFFu;
        EndDrawTargetPixelAccess();
        return rgb;
    };
    // The read goes through the multisample surface, and so does the resolve when the graph stops
    // being the draw target: both see the fill and the copy.
    ASSERT_EQ(Graphics_D3D9_FillGraph(Graph(target), 0x12, 0x34, 0x56, 0xFF, 0), 0);
    EXPECT_EQ(rgbAt(0, 0), 0x123456u);
    EXPECT_EQ(rgbAt(7, 7), 0x123456u);
    Quiet([] { D3D9Dev_ColorFill(D3D9StartupState.BackBuffer, nullptr, 0x00ABCDEF); });
    // The 2 by 2 source area lands at (5, 5) and covers pixels 5 and 6 in both directions. Pixel
    // (6, 6) therefore shows the screen's colour, while (4, 4) just outside keeps the fill.
    ASSERT_EQ(Graphics_D3D9_CopyGraphRect(Graph(target), nullptr, DrawTargetBackScreen, 0, 0, 0, 0, 0, 0, 2,
                                          2, 5, 5),
              0);
    EXPECT_EQ(rgbAt(6, 6), 0xABCDEFu);
    EXPECT_EQ(rgbAt(4, 4), 0x123456u);
    // The graph is passed as the previous draw target, with the screen as the new one. That makes
    // the call resolve the multisample surface into the graph's own texture.
    ASSERT_EQ(
        Graphics_D3D9_SetDrawTarget(DrawTargetBackScreen, 0, 0, nullptr, Graph(target), nullptr, nullptr), 0);
    // With the slot empty, reads go to the texture's surface, so the next two checks see the
    // result of the resolve and not the surface that was drawn to.
    Objects(target).MSRenderTarget = nullptr;
    EXPECT_EQ(rgbAt(3, 4), 0x123456u);
    EXPECT_EQ(rgbAt(5, 5), 0xABCDEFu);
    // The surface goes back into its slot so that it is released with the graph's other objects.
    Objects(target).MSRenderTarget = ms;
}

TEST_F(D3D9PlatformTest, ReadingThePixelOfTheScreenEndsTheSceneAndCopiesThroughAPooledSurface) {
    // A value of 0 keeps the back buffer from being locked in place and forces the route through a
    // temporary render target and a pooled system memory surface.
    D3D9StartupState.UseBackBufferLock = 0;
    Quiet([] { D3D9Dev_ColorFill(D3D9StartupState.BackBuffer, nullptr, 0x00ABCDEF); });
    Graphics_D3D9_EnsureBeginScene();
    StartTrace();
    // The screen was filled with a top byte of 0, yet the pixel is answered with 0xFF there:
    // 0x00ABCDEF comes back as 0xFFABCDEF. The cast makes the signed result comparable with that
    // value.
    EXPECT_EQ(static_cast<std::uint32_t>(Graphics_D3D9_ReadPixel(5, 7)), 0xFFABCDEFu);
    const std::vector<std::string> methods = Methods();
    ASSERT_FALSE(methods.empty());
    EXPECT_EQ(methods.front(), "EndScene");
    EXPECT_EQ(CountOf(methods, "CreateRenderTarget"), 1);
    EXPECT_EQ(CountOf(methods, "GetRenderTargetData"), 1);
    // The pooled surface went back when the access ended.
    EXPECT_EQ(SysMemSurfacePool.Count, 1);
    // The surface stays in the pool with Lent at 0, so a later read of the same shape can use it
    // again instead of making another.
    EXPECT_EQ(SysMemSurfacePool.Entries[0].Lent, 0);
    // The read closes the scene and does not open it again; the next drawing has to do that.
    EXPECT_EQ(D3D9StateCache.SceneOpen, 0);
}

TEST_F(D3D9PlatformTest, CopyingIntoATargetGraphStretchesFromTheScreenOrTheSourceGraph) {
    const int source = MakeGraph(32, 32);
    const int dest = MakeGraph(32, 32);
    // The destination area takes its size from the source rectangle: (10, 20, 18, 24) is 8 wide
    // and 4 high, so placed at (3, 4) it becomes (3, 4, 11, 8). The second copy puts a 4 by 4 area
    // at the origin in the same way.
    ASSERT_EQ(Graphics_D3D9_CopyGraphRect(Graph(dest), nullptr, DrawTargetBackScreen, 0, 0, 0, 0, 10, 20, 18,
                                          24, 3, 4),
              0);
    ASSERT_EQ(Graphics_D3D9_CopyGraphRect(Graph(dest), Graph(source), source, 0, 0, 0, 0, 1, 2, 5, 6, 0, 0),
              0);
    const std::string to = Id(Objects(dest).FaceSurfaces[0]);
    EXPECT_EQ(Calls(), (std::vector<std::string>{
                           "StretchRect(" + Id(D3D9StartupState.BackBuffer) + ", (10, 20, 18, 24), " + to +
                               ", (3, 4, 11, 8), 0) = S_OK",
                           "StretchRect(" + Id(Objects(source).FaceSurfaces[0]) + ", (1, 2, 5, 6), " + to +
                               ", (0, 0, 4, 4), 0) = S_OK",
                       }));
    // A source without objects is a failed copy, not a finished one.
    Quiet([&] { Graphics_D3D9_ReleaseGraphTexture(Graph(source)->Image); });
    EXPECT_EQ(Graphics_D3D9_CopyGraphRect(Graph(dest), Graph(source), source, 0, 0, 0, 0, 1, 2, 5, 6, 0, 0),
              -1);
    D3DTesting::FailMethod("StretchRect");
    EXPECT_EQ(
        Graphics_D3D9_CopyGraphRect(Graph(dest), nullptr, DrawTargetBackScreen, 0, 0, 0, 0, 0, 0, 2, 2, 0, 0),
        -1);
    // The injected fault is removed before the test ends, so that it cannot reach device calls
    // made during the teardown.
    D3DTesting::ClearFaults();
}

TEST_F(D3D9PlatformTest, CopyingIntoAPlainGraphGoesThroughTheCpuAndShowsTheSourcePixels) {
    const int source = MakeGraph(8, 8);
    const int dest = MakeGraph(8, 8, false);
    ASSERT_EQ(Graphics_D3D9_FillGraph(Graph(source), 0x10, 0x20, 0x30, 0xFF, 0), 0);
    // The destination is no render target, so StretchRect cannot write to it. The source is read
    // back with GetRenderTargetData and its pixels are written by the CPU, which is why locks
    // appear here and not in the copy between two target graphs.
    ASSERT_EQ(Graphics_D3D9_CopyGraphRect(Graph(dest), Graph(source), source, 0, 0, 0, 0, 0, 0, 4, 4, 2, 2),
              0);
    // The copy ended its access: nothing stays locked.
    EXPECT_EQ(GraphSys.PixelAccess, 0);
    const std::vector<std::string> methods = Methods();
    EXPECT_EQ(CountOf(methods, "GetRenderTargetData"), 1);
    // Counts are compared rather than a fixed list: what matters is that each lock has its unlock,
    // however many the transfer takes.
    EXPECT_EQ(CountOf(methods, "UnlockRect"), CountOf(methods, "LockRect"));
    // A rectangle outside the source cannot be read: the copy fails.
    EXPECT_EQ(Graphics_D3D9_CopyGraphRect(Graph(dest), Graph(source), source, 0, 0, 0, 0, 0, 0, 40, 40, 0, 0),
              -1);
}

TEST_F(D3D9PlatformTest, ClearingSetsTheWholeTargetViewportClearsColourAndDepthAndPutsTheDrawAreaBack) {
    GraphSys.BackRed = 0x11, GraphSys.BackGreen = 0x22, GraphSys.BackBlue = 0x33, GraphSys.BackAlpha = 0x44;
    GraphSys.DrawArea = VaVor::RECT{10, 20, 110, 220};
    // Brings the cached viewport in line with the draw area set above, without a trace entry. The
    // restoring call at the end of each clear then has a known value: (10, 20, 110, 220) gives a
    // viewport of 100 by 200 at (10, 20).
    Quiet([] { Graphics_D3D9_StateCache_SetViewportRect(10, 20, 110, 220); });
    Graphics_D3D9_EnsureBeginScene();
    StartTrace();
    const VaVor::RECT rect{1, 2, 30, 40};
    // Direct3D limits a clear to the current viewport, so the viewport is widened to the full 640
    // by 480 first and narrowed again afterwards. A rectangle is sent as a list of one; a null
    // rectangle sends an empty list, which clears the whole viewport. Colour (0x1) and depth (0x2)
    // are cleared by separate calls. Only the first clear finds an open scene to end.
    ASSERT_EQ(Graphics_D3D9_ClearDrawTarget(&rect), 0);
    ASSERT_EQ(Graphics_D3D9_ClearDrawTarget(nullptr), 0);
    EXPECT_EQ(Calls(), (std::vector<std::string>{
                           "EndScene() = S_OK",
                           "SetViewport(0, 0, 640, 480, 0, 1) = S_OK",
                           "Clear(1, data, 0x1, 0x44112233, 1, 0) = S_OK",
                           "Clear(1, data, 0x2, 0x0, 1, 0) = S_OK",
                           "SetViewport(10, 20, 100, 200, 0, 1) = S_OK",
                           "SetViewport(0, 0, 640, 480, 0, 1) = S_OK",
                           "Clear(0, null, 0x1, 0x44112233, 1, 0) = S_OK",
                           "Clear(0, null, 0x2, 0x0, 1, 0) = S_OK",
                           "SetViewport(10, 20, 100, 200, 0, 1) = S_OK",
                       }));
}

// ---- Mapping the draw target ----

TEST_F(D3D9PlatformTest, AScreenThatCannotBeLockedIsCopiedIntoAPooledSurfaceGivenBackWithItsReleaseTime) {
    D3D9StartupState.UseBackBufferLock = 0;
    Quiet([] { D3D9Dev_ColorFill(D3D9StartupState.BackBuffer, nullptr, 0xFF102030); });
    // This area is 6 wide and 3 high, the size of both surfaces made for the copy.
    // GetRenderTargetData copies whole surfaces of equal size and format, so the part of the
    // screen is first stretched into a small render target and then transferred.
    const VaVor::RECT rect{4, 6, 10, 9};
    BASEIMAGE image{};
    ASSERT_EQ(Graphics_D3D9_MapDrawTarget(&rect, &image, DrawTargetBackScreen, nullptr, 0, 0, 1, 0), 0);
    ASSERT_EQ(SysMemSurfacePool.Count, 1);
    // A reference into the pool, so the checks after EndTargetAccess see the changes to Lent and
    // ReleaseTime and not an old copy.
    const SYSMEM_SURFACE_ENTRY& entry = SysMemSurfacePool.Entries[0];
    const std::string pooled = Id(entry.Surface);
    const std::vector<std::string> calls = Calls();
    // Has to be fatal, because the second call is indexed below to find the name of the render
    // target.
    ASSERT_EQ(calls.size(), 7u) << testing::PrintToString(calls);
    // The render target of the copy is named where it is made.
    const std::string target = calls[1].substr(calls[1].rfind("-> ") + 3);
    const std::string back = Id(D3D9StartupState.BackBuffer);
    // The temporary render target goes as soon as the pixels are in system memory, while the
    // pooled surface stays locked and lent, since image points into it. The order matters:
    // releasing the target before GetRenderTargetData would lose the pixels.
    EXPECT_EQ(calls, (std::vector<std::string>{
                         back + " GetDesc() = S_OK",
                         "CreateRenderTarget(6, 3, X8R8G8B8, 0, 0, 0) = S_OK -> " + target,
                         "CreateOffscreenPlainSurface(6, 3, X8R8G8B8, 2) = S_OK -> " + pooled,
                         "StretchRect(" + back + ", (4, 6, 10, 9), " + target + ", null, 0) = S_OK",
                         "GetRenderTargetData(" + target + ", " + pooled + ") = S_OK",
                         pooled + " LockRect(null, 0x10) = S_OK",
                         target + " Release() = 0",
                     }));
    EXPECT_EQ(image.Width, 6);
    EXPECT_EQ(image.Height, 3);
    EXPECT_EQ(image.MipCount, 0);
    EXPECT_EQ(image.ImageCount, 0);
    EXPECT_EQ(image.ColorFormat.ColorBitDepth, 32);
    EXPECT_EQ(Pixel(image, 0, 0) & 0xFFFFFFu, 0x102030u);
    EXPECT_EQ(Pixel(image, 5, 2) & 0xFFFFFFu, 0x102030u);
    EXPECT_EQ(entry.Lent, 1);

    StartTrace();
    // Taken before the access ends, so the release time cannot be earlier. The differences are
    // unsigned and survive a wrap of the tick counter; a release time before this moment would
    // turn into a huge number and break the upper limit of 1000.
    const std::uint32_t before = GetMsTick();
    ASSERT_EQ(Graphics_D3D9_EndTargetAccess(), 0);
    EXPECT_EQ(Calls(), std::vector<std::string>{pooled + " UnlockRect() = S_OK"});
    EXPECT_EQ(entry.Lent, 0);
    EXPECT_GE(entry.ReleaseTime - before, 0u);
    EXPECT_LE(entry.ReleaseTime - before, 1000u);
    // Ending again does nothing.
    StartTrace();
    ASSERT_EQ(Graphics_D3D9_EndTargetAccess(), 0);
    EXPECT_EQ(Calls(), std::vector<std::string>{});
}

TEST_F(D3D9PlatformTest, ALockableScreenIsLockedInPlaceAndUnlockedAtTheEnd) {
    D3D9StartupState.UseBackBufferLock = 1;
    const VaVor::RECT rect{1, 1, 3, 3};
    BASEIMAGE image{};
    // Without the need for a copy there is no render target and no pooled surface; image points
    // straight into the back buffer. The screen therefore remains locked until EndTargetAccess,
    // which the last check of this test shows.
    ASSERT_EQ(Graphics_D3D9_MapDrawTarget(&rect, &image, DrawTargetBackScreen, nullptr, 0, 0, 0, 0), 0);
    const std::string back = Id(D3D9StartupState.BackBuffer);
    EXPECT_EQ(Calls(),
              (std::vector<std::string>{back + " GetDesc() = S_OK", back + " LockRect(data, 0x0) = S_OK"}));
    EXPECT_EQ(SysMemSurfacePool.Count, 0);
    StartTrace();
    Graphics_D3D9_EndTargetAccess();
    EXPECT_EQ(Calls(), std::vector<std::string>{back + " UnlockRect() = S_OK"});
}

TEST_F(D3D9PlatformTest, AFailedStepOfTheScreenCopyGivesEverythingBackAndAnswersMinusOne) {
    D3D9StartupState.UseBackBufferLock = 0;
    const VaVor::RECT rect{0, 0, 4, 4};
    BASEIMAGE image{};
    // One row for each step of the copy that can fail, in the order in which the steps run.
    // LockRect is given with its interface name because textures have a method of that name too.
    struct Case {
        const char* Method;
        const char* Message; // logged, or null
    };
    for (const Case& c :
         {Case{"CreateRenderTarget", "バックバッファロック用描画可能サーフェスの作成に失敗しました"},
          Case{"StretchRect", nullptr}, Case{"GetRenderTargetData", nullptr},
          Case{"IDirect3DSurface9::LockRect", nullptr}}) {
        SCOPED_TRACE(c.Method);
        // Counted anew for each case. One more object is allowed afterwards, because a pooled
        // surface made before the failing step stays in the pool for later use; a render target
        // left behind as well would go over the limit.
        const int live = D3DTesting::LiveTotal();
        D3DTesting::FailMethod(c.Method);
        EXPECT_EQ(Graphics_D3D9_MapDrawTarget(&rect, &image, DrawTargetBackScreen, nullptr, 0, 0, 1, 0), -1);
        D3DTesting::ClearFaults();
        if (c.Message != nullptr) {
            EXPECT_TRUE(Logged({c.Message}));
        }
        // No render target is left, and a pooled surface made on the way is not lent.
        EXPECT_LE(D3DTesting::LiveTotal(), live + 1);
        for (int i = 0; i < SysMemSurfacePool.Count; ++i) EXPECT_EQ(SysMemSurfacePool.Entries[i].Lent, 0);
        // A failed map must not leave an open access behind. If it did, this call would unlock a
        // surface that was not locked, and the trace would show it.
        StartTrace();
        Graphics_D3D9_EndTargetAccess();
        EXPECT_EQ(Calls(), std::vector<std::string>{});
    }
}

TEST_F(D3D9PlatformTest, AScreenCopyGivesUpWhenEveryPooledSurfaceOfItsShapeStaysLent) {
    D3D9StartupState.UseBackBufferLock = 0;
    // Sixteen identical loans are the most the pool makes; none comes back.
    std::vector<int> lent;
    // Size and format equal those the copy below asks for, 4 by 4 in X8R8G8B8. Loans of any other
    // shape would not stand in its way and it would not have to wait.
    for (int i = 0; i < 16; ++i)
        lent.push_back(Graphics_D3D9_AcquirePoolSurface(4, 4, Win32::D3DFMT_X8R8G8B8, 0));
    for (int index : lent) ASSERT_GE(index, 0);
    // The wait is measured on a fake clock, so the test does not spend the real time and can bound
    // it exactly. The saved pointers go back before the results are checked.
    const Win32::FARPROC savedTimer = LoadedWinApi.timeGetTime, savedSleep = LoadedWinApi.Sleep;
    LoadedWinApi.timeGetTime = reinterpret_cast<Win32::FARPROC>(&FakeTimeGetTime);
    LoadedWinApi.Sleep = reinterpret_cast<Win32::FARPROC>(&FakeSleep);
    ClockMs = 5000;
    SleepCalls = 0;
    const int live = D3DTesting::LiveTotal();
    const VaVor::RECT rect{0, 0, 4, 4};
    BASEIMAGE image{};
    const int result = Graphics_D3D9_MapDrawTarget(&rect, &image, DrawTargetBackScreen, nullptr, 0, 0, 1, 0);
    // The clock started at 5000, so the difference is the time the wait believed to have passed.
    const std::uint32_t waited = ClockMs - 5000;
    LoadedWinApi.timeGetTime = savedTimer;
    LoadedWinApi.Sleep = savedSleep;
    EXPECT_EQ(result, -1);
    // The wait is bounded, and the render target made for the copy is gone again.
    EXPECT_GE(waited, static_cast<std::uint32_t>(SysMemPoolWaitLimitMs));
    // The 100 ms on top of the limit leave room for the last sleep, which may carry the clock past
    // it.
    EXPECT_LT(waited, static_cast<std::uint32_t>(SysMemPoolWaitLimitMs) + 100);
    EXPECT_GT(SleepCalls, 0);
    EXPECT_TRUE(Logged({"バックバッファロック用システムメモリサーフェスの作成に失敗しました"}));
    // An exact match, unlike the failure cases above: no pooled surface was made here, so the
    // count has to return to where it was.
    EXPECT_EQ(D3DTesting::LiveTotal(), live);
    for (int index : lent) Graphics_D3D9_GiveBackPoolSurface(index, 0);
}

TEST_F(D3D9PlatformTest, AGraphIsReadThroughItsPieceSurfaceInTheGraphsFormat) {
    const int target = MakeGraph(16, 16);
    Quiet([&] { D3D9Dev_ColorFill(Objects(target).FaceSurfaces[0], nullptr, 0x80402010); });
    const VaVor::RECT rect{2, 2, 4, 4};
    BASEIMAGE image{};
    ASSERT_EQ(Graphics_D3D9_MapDrawTarget(&rect, &image, target, Graph(target), 0, 0, 1, 0), 0);
    EXPECT_EQ(Pixel(image, 1, 1) & 0xFFFFFFu, 0x402010u);
    EXPECT_TRUE(Traced("StretchRect(" + Id(Objects(target).FaceSurfaces[0]) + ", (2, 2, 4, 4)"));
    // A piece outside the graph has nothing to read.
    Graphics_D3D9_EndTargetAccess();
    EXPECT_EQ(Graphics_D3D9_MapDrawTarget(&rect, &image, target, Graph(target), 0, 0, 1, 5), -1);
}

// ---- Draw targets and depth ----

TEST_F(D3D9PlatformTest, SettingTheDrawTargetResolvesThePreviousGraphAndBindsTheNewOneOrTheScreen) {
    const int previous = MakeGraph(32, 32);
    const int target = MakeGraph(64, 48);
    // The previous graph was drawn through a multisample surface of its own.
    IDirect3DSurface9* multisample = AddMultisampleSurface(previous);
    GraphSys.Targets[0] = DRAWTARGETSLOT{target, 0, 0};
    Graphics_D3D9_EnsureBeginScene();
    StartTrace();
    // The graph after the new target is the one being left, whose multisample surface is resolved
    // into its texture. The resolve comes before the new binding and after the scene has been
    // closed.
    ASSERT_EQ(Graphics_D3D9_SetDrawTarget(target, 0, 0, Graph(target), Graph(previous), nullptr, nullptr), 0);
    const std::vector<std::string> calls = Calls();
    // Only the first three calls have a fixed place here; what follows them is checked through the
    // state cache instead, such as the viewport taking the new target's width of 64.
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(calls[0], "EndScene() = S_OK");
    EXPECT_EQ(calls[1], "StretchRect(" + Id(multisample) + ", null, " +
                            Id(Objects(previous).FaceSurfaces[0]) + ", null, 0) = S_OK");
    EXPECT_EQ(calls[2], "SetRenderTarget(0, " + Id(Objects(target).FaceSurfaces[0]) + ") = S_OK");
    EXPECT_EQ(D3D9StateCache.RenderTargets[0], Objects(target).FaceSurfaces[0]);
    EXPECT_EQ(D3D9StateCache.Viewport.Width, 64u);

    GraphSys.Targets[0] = DRAWTARGETSLOT{DrawTargetBackScreen, 0, 0};
    ASSERT_EQ(Graphics_D3D9_SetDrawTarget(DrawTargetBackScreen, 0, 0, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(D3D9StateCache.RenderTargets[0], D3D9StartupState.BackBuffer);

    // With a shadow map given, its colour surface in slot 1 is bound and the target number 0 does
    // not count. The map only borrows the graph's surface; it is a local record that releases
    // nothing.
    SHADOWMAPREC map{};
    map.PlatformObjects[1] = Objects(previous).FaceSurfaces[0];
    ASSERT_EQ(Graphics_D3D9_SetDrawTarget(0, 0, 0, nullptr, nullptr, &map, nullptr), 0);
    EXPECT_EQ(D3D9StateCache.RenderTargets[0], Objects(previous).FaceSurfaces[0]);
}

TEST_F(D3D9PlatformTest, TheDepthOfATargetIsItsOwnTheDevicesWhenLargeEnoughOrNone) {
    const int ownDepth = MakeGraph(64, 48, true, true);
    const int small = MakeGraph(64, 48);
    const int large = MakeGraph(2048, 2048);
    ASSERT_NE(Objects(ownDepth).MSDepthSurface, nullptr);
    ASSERT_EQ(Objects(small).MSDepthSurface, nullptr);
    ASSERT_EQ(Objects(large).MSDepthSurface, nullptr);
    // The device's own depth surface, made for the screen. Direct3D wants a depth surface at least
    // as large as the colour target, so it serves the 64 by 48 graph but not the 2048 by 2048 one,
    // which gets none.
    IDirect3DSurface9* const device = D3D9StartupState.DepthSurface;
    ASSERT_NE(device, nullptr);
    const std::string own = Id(Objects(ownDepth).MSDepthSurface), screen = Id(device);
    struct Case {
        int Target;
        std::vector<std::string> Calls;
    };
    // A graph without its own depth asks for the size of the device's.
    for (const Case& c :
         {Case{ownDepth, {"SetDepthStencilSurface(" + own + ") = S_OK"}},
          Case{small, {screen + " GetDesc() = S_OK", "SetDepthStencilSurface(" + screen + ") = S_OK"}},
          Case{large, {screen + " GetDesc() = S_OK", "SetDepthStencilSurface(null) = S_OK"}},
          Case{DrawTargetBackScreen, {"SetDepthStencilSurface(" + screen + ") = S_OK"}}}) {
        SCOPED_TRACE(c.Target);
        // The function takes no argument and finds the draw target in slot 0 of GraphSys.Targets,
        // so the slot has to be filled before the call.
        GraphSys.Targets[0] = DRAWTARGETSLOT{c.Target, 0, 0};
        StartTrace();
        ASSERT_EQ(Graphics_D3D9_BindDepthForDrawTarget(), 0);
        EXPECT_EQ(Calls(), c.Calls);
    }
}

TEST_F(D3D9PlatformTest, AnExtraTargetTakesARenderTargetGraphAndAnInvalidOneEmptiesTheSlot) {
    const int plain = MakeGraph(16, 16, false);
    const int target = MakeGraph(16, 16);
    // Without usable shaders an extra target is refused even if the graph itself would do. With
    // the flag set, the next refusal comes from the plain graph.
    GraphSys.ShadersUsable = 0;
    EXPECT_EQ(Graphics_D3D9_SetExtraRenderTarget(1, target, 0, 0), -1);
    GraphSys.ShadersUsable = 1;
    EXPECT_EQ(Graphics_D3D9_SetExtraRenderTarget(1, plain, 0, 0), -1);
    StartTrace();
    ASSERT_EQ(Graphics_D3D9_SetExtraRenderTarget(2, target, 0, 0), 0);
    EXPECT_EQ(Calls(), std::vector<std::string>{"SetRenderTarget(2, " + Id(Objects(target).FaceSurfaces[0]) +
                                                ") = S_OK"});
    // Filled by hand so that the checks below can tell that the slot was emptied. A handle of -1
    // unbinds the slot on the device and leaves 0 in the record, not the -1 that was passed in.
    GraphSys.Targets[2] = DRAWTARGETSLOT{target, 0, 0};
    StartTrace();
    ASSERT_EQ(Graphics_D3D9_SetExtraRenderTarget(2, -1, 0, 0), 0);
    EXPECT_EQ(Calls(), std::vector<std::string>{"SetRenderTarget(2, null) = S_OK"});
    EXPECT_EQ(GraphSys.Targets[2].Id, 0);
    EXPECT_EQ(GraphSys.Targets[2].Surface, 0);
}

TEST_F(D3D9PlatformTest, ReplacingAnExtraTargetResolvesTheGraphItReplacesNotTheNewOne) {
    GraphSys.ShadersUsable = 1;
    const int first = MakeGraph(16, 16);
    const int second = MakeGraph(16, 16);
    // The first graph is drawn through a multisample surface of its own.
    IDirect3DSurface9* multisample = AddMultisampleSurface(first);
    GraphSys.Targets[1] = DRAWTARGETSLOT{first, 0, 0};
    ASSERT_EQ(Graphics_D3D9_SetExtraRenderTarget(1, first, 0, 0), 0);
    // The graphics core lists the new target before it asks for the binding.
    GraphSys.Targets[1] = DRAWTARGETSLOT{second, 0, 0};
    // By now GraphSys.Targets names the second graph, so the graph to resolve has to come from
    // what was bound by the earlier call. Taking it from the slot would resolve the wrong graph
    // and leave the first one's texture without its drawing.
    StartTrace();
    ASSERT_EQ(Graphics_D3D9_SetExtraRenderTarget(1, second, 0, 0), 0);
    EXPECT_EQ(Calls(), (std::vector<std::string>{
                           "StretchRect(" + Id(multisample) + ", null, " +
                               Id(Objects(first).FaceSurfaces[0]) + ", null, 0) = S_OK",
                           "SetRenderTarget(1, " + Id(Objects(second).FaceSurfaces[0]) + ") = S_OK",
                       }));
}

TEST_F(D3D9PlatformTest, TheAlphaTargetFlagFollowsSlotZerosGraphAndMarksTheBlendDirty) {
    // MakeGraph has no option for an alpha channel, so this graph is made with its own settings.
    // The check after it makes sure that the graph really has one; without it the cases expecting
    // 1 would mean nothing.
    const int alpha = [&] {
        int handle = -1;
        Quiet([&] {
            GRAPHSETUPOPTIONS settings;
            CaptureGraphSetupOptions(&settings);
            settings.RenderTarget = 1;
            settings.RenderTargetAlpha = 1;
            handle = CreateBlankGraph(&settings, 8, 8, 0, 0, 0, 0, 0);
            MemFree(settings.DivHandles);
        });
        return handle;
    }();
    const int opaque = MakeGraph(8, 8);
    ASSERT_NE(Graph(alpha)->Image->Desc.Byte[TexAlpha], 0);
    struct Case {
        int Slot0, Slot3, Flag;
    };
    // An alpha graph in slot 0 sets the flag as long as slot 3 holds 0 or -1, both of which count
    // as empty. An opaque graph in slot 3 clears it, and so does the screen in slot 0.
    for (const Case& c : {Case{alpha, -1, 1}, Case{opaque, -1, 0}, Case{alpha, opaque, 0},
                          Case{DrawTargetBackScreen, -1, 0}, Case{alpha, 0, 1}}) {
        SCOPED_TRACE(testing::Message() << c.Slot0 << " " << c.Slot3);
        GraphSys.Targets[0].Id = c.Slot0;
        GraphSys.Targets[3].Id = c.Slot3;
        // Starts from the opposite of the expected value, so every case is a real change and has
        // to raise both marks. The second call finds the value already right and must leave them
        // alone.
        GraphSys.Draw.AlphaTarget = 1 - c.Flag;
        D3D9StateCache.BlendDirty = 0;
        GraphSys.DrawStateChanged = 0;
        ASSERT_EQ(Graphics_D3D9_UpdateTargetAlphaFlag(), 0);
        EXPECT_EQ(GraphSys.Draw.AlphaTarget, c.Flag);
        EXPECT_EQ(D3D9StateCache.BlendDirty, 1);
        EXPECT_EQ(GraphSys.DrawStateChanged, 1);
        // Unchanged: nothing is marked.
        D3D9StateCache.BlendDirty = 0;
        GraphSys.DrawStateChanged = 0;
        Graphics_D3D9_UpdateTargetAlphaFlag();
        EXPECT_EQ(D3D9StateCache.BlendDirty, 0);
        EXPECT_EQ(GraphSys.DrawStateChanged, 0);
    }
}

TEST_F(D3D9PlatformTest, ATargetTextureCheckAsksForARenderTargetWithItsOwnDepth) {
    const int plain = MakeGraph(8, 8, false);
    const int target = MakeGraph(8, 8);
    const int ownDepth = MakeGraph(8, 8, true, true);
    // No graph at all passes the check. Being a render target is not enough for a graph: without a
    // depth surface of its own it is refused as well.
    EXPECT_EQ(Graphics_D3D9_CheckTargetTexture(0, nullptr), 0);
    EXPECT_EQ(Graphics_D3D9_CheckTargetTexture(0, Graph(plain)), -1);
    EXPECT_EQ(Graphics_D3D9_CheckTargetTexture(0, Graph(target)), -1);
    EXPECT_EQ(Graphics_D3D9_CheckTargetTexture(0, Graph(ownDepth)), 0);
}

// ---- Clip area, projection, colour offset and vertex colour ----

TEST_F(D3D9PlatformTest, TheClipAreaSetsViewportScissorAndProjectionAndAnEmptyAreaIsRefused) {
    // Left and right are both 5, so the area has no width. It has to be refused before any device
    // call, as the empty trace shows.
    GraphSys.DrawArea = VaVor::RECT{5, 5, 5, 100};
    EXPECT_EQ(Graphics_D3D9_SetClipArea(0, 0, 0, 0), -1);
    EXPECT_EQ(Calls(), std::vector<std::string>{});
    GraphSys.DrawArea = VaVor::RECT{10, 20, 330, 260};
    GRAPHTRANSFORMS& t = GraphTransforms;
    // With an identity viewport matrix the 2D projection reaches the device unchanged. The two
    // marks sit off the diagonal at unsymmetric places, so a transposed matrix can be told from a
    // plain one.
    SetIdentityMatrix(&t.ViewportInverseF);
    SetIdentityMatrix(&t.Projection2DF);
    t.Projection2DF.m[3][0] = 7.0f;
    t.Projection2DF.m[0][1] = 3.0f;
    t.Mode2D = 1;
    t.ProjectionApplied = 0;
    // All four arguments are 0 here; the viewport and scissor come from GraphSys.DrawArea. (10,
    // 20, 330, 260) gives a viewport of 320 by 240 at (10, 20), while the scissor keeps the corner
    // coordinates.
    ASSERT_EQ(Graphics_D3D9_SetClipArea(0, 0, 0, 0), 0);
    EXPECT_EQ(Methods(), (std::vector<std::string>{"SetViewport", "SetScissorRect", "SetTransform"}));
    EXPECT_EQ(Calls()[0], "SetViewport(10, 20, 320, 240, 0, 1) = S_OK");
    EXPECT_EQ(Calls()[1], "SetScissorRect(10, 20, 330, 260) = S_OK");
    // The vertex shaders read the transposed matrix from registers 2 to 5.
    float registers[16];
    // Values is addressed in bytes, 16 for each register of four floats, so register 2 starts at
    // byte 32 and the matrix fills 64 bytes. Element m[row][column] is found at registers[column *
    // 4 + row]: the 7 at m[3][0] appears in the last component of the first register.
    std::memcpy(registers, &D3D9ShaderConstSet.DeviceCopy[D3D9_CONST_VS_FLOAT].Values[2 * 16],
                sizeof registers);
    EXPECT_EQ(registers[0 * 4 + 3], 7.0f);
    EXPECT_EQ(registers[1 * 4 + 0], 3.0f);
    EXPECT_EQ(registers[3 * 4 + 3], 1.0f);
    // The 2D projection on the device is not the 3D one: the next 3D draw must still send that.
    EXPECT_EQ(t.ProjectionApplied, 0);
    // With 2D mode off, the same call sends the 3D projection, and only then may it be marked as
    // applied.
    t.Mode2D = 0;
    ASSERT_EQ(Graphics_D3D9_SetClipArea(0, 0, 0, 0), 0);
    EXPECT_EQ(t.ProjectionApplied, 1);
}

TEST_F(D3D9PlatformTest, TheColourOffsetGoesToPixelRegister22AfterThePendingWorkIsDrawn) {
    ASSERT_EQ(Graphics_D3D9_SetColourOffset(255, 51, 0), 0);
    float reg[4];
    // Offsets are scaled from 0 to 255 down to 0 to 1: 255 becomes 1.0 in the second component and
    // 51 / 255 becomes 0.2 in the third. The first component is not the first argument, so the
    // order matters to whoever reads the register.
    std::memcpy(reg, &D3D9ShaderConstSet.DeviceCopy[D3D9_CONST_PS_FLOAT].Values[22 * 16], sizeof reg);
    EXPECT_EQ(reg[0], 0.0f);
    EXPECT_EQ(reg[1], 1.0f);
    EXPECT_EQ(reg[2], 0.2f);
    EXPECT_EQ(reg[3], 0.0f);
}

TEST_F(D3D9PlatformTest, TheVertexColourIsPackedAsAlphaRedGreenBlue) {
    GraphSys.Draw.TintRed = 0x11, GraphSys.Draw.TintGreen = 0x22, GraphSys.Draw.TintBlue = 0x33;
    GraphSys.Draw.BlendParam = 0x80;
    struct Case {
        int Mode, Bgra;
        std::uint32_t Colour;
    };
    // In mode 1 the top byte is BlendParam, 0x80, and in mode 0 it is 0xFF whatever BlendParam
    // holds. The VertexColourBgra flag makes no difference to the packed value.
    for (const Case& c : {Case{1, 0, 0x80112233u}, Case{1, 1, 0x80112233u}, Case{0, 0, 0xFF112233u}}) {
        GraphSys.Draw.BlendMode = c.Mode;
        GraphSys.VertexColourBgra = c.Bgra;
        ASSERT_EQ(Graphics_D3D9_ApplyBlendSettings(0), 0);
        EXPECT_EQ(D3D9StateCache.BatchColour, c.Colour) << c.Mode << " " << c.Bgra;
    }
}

TEST_F(D3D9PlatformTest, ABlendGraphSetsItsTextureAndParametersAndAnotherGraphDropsThePendingOne) {
    const int blend = MakeGraph(32, 16, false);
    // The two parameters are read in order as the border and its range.
    const int params[2] = {40, 8};
    ASSERT_EQ(Graphics_D3D9_SetBlendGraph(Graph(blend), 1, params), 0);
    EXPECT_EQ(D3D9StateCache.BlendTexture, Objects(blend).Texture);
    EXPECT_EQ(D3D9StateCache.BlendGraphKind, 1);
    EXPECT_EQ(D3D9StateCache.BlendGraphBorder, 40);
    EXPECT_EQ(D3D9StateCache.BlendGraphBorderRange, 8);
    // Stands for the graphics core having this graph pending. Passing no graph has to reset the
    // handle to -1, clear the cached texture, and mark both the blend state and the shader choice
    // for renewal, since both depended on it.
    GraphSys.Draw.BlendGraph = blend;
    D3D9StateCache.ShaderReselect = 0;
    ASSERT_EQ(Graphics_D3D9_SetBlendGraph(nullptr, 0, nullptr), 0);
    EXPECT_EQ(GraphSys.Draw.BlendGraph, -1);
    EXPECT_EQ(D3D9StateCache.BlendTexture, nullptr);
    EXPECT_EQ(D3D9StateCache.BlendDirty, 1);
    EXPECT_EQ(D3D9StateCache.ShaderReselect, 1);
}

// ---- Forwarders ----

TEST_F(D3D9PlatformTest, TheForwardersReachTheStateCacheSetters) {
    // The light table's block has the layout of a D3DLIGHT9.
    Win32::D3DLIGHT9 lightBlock{};
    lightBlock.Type = 1;
    lightBlock.Diffuse = {1, 0.5f, 0.25f, 1};
    MAT4F matrix;
    SetIdentityMatrix(&matrix);
    matrix.m[3][0] = 2.0f;
    struct Case {
        const char* Name;
        std::function<int()> Call;
        std::vector<std::string> Methods;
    };
    // The cache sends a state only when it changes, so each value here has to differ from the one
    // already cached or the expected call would not appear. The fog range takes two render states,
    // and an address mode is sent once for each of the two directions.
    const std::vector<Case> cases = {
        {"fog colour", [] { return Graphics_D3D9_SetFogColour(0x00123456u); }, {"SetRenderState"}},
        {"fog on", [] { return Graphics_D3D9_SetFogOn(1); }, {"SetRenderState"}},
        {"fog mode", [] { return Graphics_D3D9_SetFogMode(3); }, {"SetRenderState"}},
        {"fog range",
         [] { return Graphics_D3D9_SetFogRange(10.0f, 90.0f); },
         {"SetRenderState", "SetRenderState"}},
        {"light", [&] { return Graphics_D3D9_SetLightParams(2, &lightBlock); }, {"SetLight"}},
        {"light on", [] { return Graphics_D3D9_SetLightEnable(2, 1); }, {"LightEnable"}},
        {"address",
         [] { return Graphics_D3D9_SetTextureAddressMode(1, 2, 0); },
         {"SetSamplerState", "SetSamplerState"}},
        {"view", [&] { return Graphics_D3D9_SetViewMatrix(&matrix); }, {"SetTransform"}},
        {"texture transform",
         [&] { return Graphics_D3D9_SetTextureTransform(1, &matrix, 0); },
         {"SetTextureStageState", "SetTransform"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        StartTrace();
        EXPECT_EQ(c.Call(), 0);
        EXPECT_EQ(Methods(), c.Methods);
    }
    EXPECT_EQ(D3D9StateCache.Lights[2].Type, 1u);
    EXPECT_EQ(D3D9StateCache.Lights[2].Diffuse.b, 0.25f);
    // The first argument of SetTextureTransform switches the transform on and the last one is the
    // stage, so the matrix is found at index 0.
    EXPECT_EQ(D3D9StateCache.TextureTransforms[0].m[3][0], 2.0f);
    EXPECT_EQ(Graphics_D3D9_SetLightParams(0, nullptr), -1);
    // Sampling and anisotropy reach the samplers' states, and only those.
    const int mode = D3D9StateCache.SamplingMode == 1 ? 0 : 1;
    // Raises the limit recorded for the device so that the value 4 set below lies within it.
    D3D9DeviceCaps.MaxAnisotropy = 16;
    for (const auto& call :
         std::vector<std::function<int()>>{[&] { return Graphics_D3D9_SetSamplingMode(mode); },
                                           [] { return Graphics_D3D9_SetMaxAnisotropy(4); }}) {
        StartTrace();
        EXPECT_EQ(call(), 0);
        const std::vector<std::string> methods = Methods();
        EXPECT_FALSE(methods.empty());
        // How many samplers are touched is left open; each call in the trace merely has to be a
        // sampler state.
        EXPECT_EQ(CountOf(methods, "SetSamplerState"), static_cast<int>(methods.size()));
    }
    EXPECT_EQ(D3D9StateCache.SamplingMode, mode);
    EXPECT_EQ(D3D9StateCache.MaxAnisotropyAll, 4);
}

// ---- Buffers ----

TEST_F(D3D9PlatformTest, BufferWritesLockTheElementRangeAndARangeOutsideTheBufferIsRefused) {
    Win32::IDirect3DVertexBuffer9* vertices = nullptr;
    ASSERT_EQ(D3D9Dev_CreateVertexBuffer_MainThread(64, 0, 0, Win32::D3DPOOL_DEFAULT, &vertices, 0), 0);
    // The record describes the 64 bytes as 4 elements of 16. Offsets and sizes are worked out from
    // these fields: 2 elements from element 1 lock 32 bytes at offset 16.
    GPUBUFFERREC record{};
    record.ElementSize = 16;
    record.ElementCount = 4;
    record.PlatformBuffer = vertices;
    const std::uint8_t data[32] = {1, 2, 3};
    StartTrace();
    ASSERT_EQ(Graphics_D3D9_UpdateVertexBuffer(&record, 1, data, 2), 0);
    EXPECT_EQ(Calls(), (std::vector<std::string>{Id(vertices) + " Lock(16, 32, 0x0) = S_OK",
                                                 Id(vertices) + " Unlock() = S_OK"}));
    StartTrace();
    // Elements 3 and 4 are asked for, but the last one is 3. A range that only partly fits is
    // refused as a whole, before any lock, and so is a negative start.
    EXPECT_EQ(Graphics_D3D9_UpdateVertexBuffer(&record, 3, data, 2), -1);
    EXPECT_EQ(Graphics_D3D9_UpdateVertexBuffer(&record, -1, data, 1), -1);
    EXPECT_EQ(Calls(), std::vector<std::string>{});
    D3DTesting::FailMethod("Lock");
    EXPECT_EQ(Graphics_D3D9_UpdateVertexBuffer(&record, 0, data, 1), -1);
    D3DTesting::ClearFaults();
    EXPECT_TRUE(Logged({"頂点バッファのロックに失敗しました"}));
    // Without a native buffer there is nothing to write.
    GPUBUFFERREC none{};
    EXPECT_EQ(Graphics_D3D9_UpdateIndexBuffer(&none, 0, data, 1), 0);

    // Binding the buffer first makes the release prove that it takes the buffer off the stream
    // before letting go of it, so that neither the device nor the cache still names it.
    Quiet([&] { Graphics_D3D9_StateCache_SetVertexBuffer(vertices, 16); });
    // Taken while the buffer exists, since its serial cannot be read after the release.
    const std::string name = Id(vertices);
    StartTrace();
    ASSERT_EQ(Graphics_D3D9_ReleaseGpuBuffer(&record), 0);
    EXPECT_EQ(record.PlatformBuffer, nullptr);
    EXPECT_EQ(D3D9StateCache.StreamBuffer, nullptr);
    EXPECT_EQ(Calls(),
              (std::vector<std::string>{"SetStreamSource(0, null, 0, 0) = S_OK", name + " Release() = 0"}));
}

// ---- Releases and shadow maps ----

TEST_F(D3D9PlatformTest, ReleasingAGraphTextureReleasesEveryObjectOfEveryPieceAndClearsItsSlots) {
    // Created with its own depth so that exactly three objects are expected to go: the texture,
    // its surface and the depth surface.
    const int target = MakeGraph(16, 16, true, true);
    GRAPH_TEXTURE_D3D9& objects = Objects(target);
    const int live = D3DTesting::LiveTotal();
    ASSERT_EQ(Graphics_D3D9_ReleaseGraphTexture(Graph(target)->Image), 0);
    EXPECT_EQ(objects.Texture, nullptr);
    EXPECT_EQ(objects.FaceSurfaces[0], nullptr);
    EXPECT_EQ(objects.MSDepthSurface, nullptr);
    EXPECT_EQ(D3DTesting::LiveTotal(), live - 3);
}

TEST_F(D3D9PlatformTest, ReleasingAGraphTextureLeavesNoBindingOfTheCacheNamingItsObjects) {
    const int texture = MakeGraph(16, 16);
    const int target = MakeGraph(16, 16);
    const int kept = MakeGraph(16, 16);
    // The same texture is entered in three places of the cache, the last by writing the applied
    // blend stage directly. A pointer left in any of them after the release could match a new
    // object at the same address, and a needed binding would be taken for already done.
    Graphics_D3D9_DrawInput_SetTexture(Objects(texture).Texture);
    Graphics_D3D9_DrawInput_SetBlendTexture(Objects(texture).Texture, 16, 16);
    D3D9StateCache.AppliedBlend.Stages[1].Texture = Objects(texture).Texture;
    GraphSys.ShadersUsable = 1;
    ASSERT_EQ(Graphics_D3D9_SetExtraRenderTarget(3, target, 0, 0), 0);
    // The control case: releasing other graphs has to compare objects and not simply empty all the
    // slots.
    ASSERT_EQ(Graphics_D3D9_SetExtraRenderTarget(4, kept, 0, 0), 0);
    Quiet([&] {
        Graphics_D3D9_ReleaseGraphTexture(Graph(texture)->Image);
        Graphics_D3D9_ReleaseGraphTexture(Graph(target)->Image);
    });
    EXPECT_EQ(D3D9StateCache.Texture, nullptr);
    EXPECT_EQ(D3D9StateCache.BlendTexture, nullptr);
    EXPECT_EQ(D3D9StateCache.AppliedBlend.Stages[1].Texture, nullptr);
    EXPECT_EQ(D3D9StateCache.RenderTargets[3], nullptr);
    // Another graph's binding stays.
    EXPECT_EQ(D3D9StateCache.RenderTargets[4], Objects(kept).FaceSurfaces[0]);
}

TEST_F(D3D9PlatformTest, AShadowMapGetsItsDepthTextureAndLevelAndReleasesThemInTurn) {
    SHADOWMAPREC map{};
    map.Width = 256;
    map.Height = 128;
    map.BitDepth = 16;
    map.FloatFlag = 1;
    // Entry 43 is the format that a 16-bit float map looks up. It is set by hand so that the test
    // does not depend on what the device offers.
    D3D9TexFormatTable[43] = Win32::D3DFMT_R16F;
    ASSERT_EQ(Graphics_D3D9_CreateShadowMapTexture(&map, 0), 0);
    EXPECT_EQ(map.ColourFormat, 43);
    EXPECT_EQ(Methods(),
              (std::vector<std::string>{"CreateDepthStencilSurface", "CreateTexture", "GetSurfaceLevel"}));
    EXPECT_TRUE(Contains(Calls()[0], "CreateDepthStencilSurface(256, 128, D16"));
    // Made: nothing more to do.
    StartTrace();
    ASSERT_EQ(Graphics_D3D9_CreateShadowMapTexture(&map, 0), 0);
    EXPECT_EQ(Calls(), std::vector<std::string>{});
    // Slot 0 holds the texture, slot 1 its surface level and slot 2 the depth surface. They are
    // released from the last to the first, so the surface goes before the texture it belongs to.
    const std::string depth = Id(map.PlatformObjects[2]), level = Id(map.PlatformObjects[1]),
                      texture = Id(map.PlatformObjects[0]);
    StartTrace();
    ASSERT_EQ(Graphics_D3D9_ReleaseShadowMapTexture(&map), 0);
    EXPECT_EQ(Calls(), (std::vector<std::string>{depth + " Release() = 0", level + " Release() = 0",
                                                 texture + " Release() = 0"}));
    for (void* object : map.PlatformObjects) EXPECT_EQ(object, nullptr);

    struct Case {
        const char* Method;
        const char* Message;
    };
    for (const Case& c :
         {Case{"CreateDepthStencilSurface", "シャドウマップ用深度サーフェスの作成に失敗しました"},
          Case{"CreateTexture", "シャドウマップ用テクスチャの作成に失敗しました"},
          Case{"GetSurfaceLevel", "シャドウマップ用テクスチャのサーフェスアドレスの取得に失敗しました"}}) {
        SCOPED_TRACE(c.Method);
        D3DTesting::FailMethod(c.Method);
        EXPECT_EQ(Graphics_D3D9_CreateShadowMapTexture(&map, 0), -1);
        D3DTesting::ClearFaults();
        EXPECT_TRUE(Logged({c.Message}));
        // Empties the slots whatever the failed case had already made. A map that still had its
        // objects would be taken for finished, and the next fault would not be met.
        Graphics_D3D9_ReleaseShadowMapTexture(&map);
    }
    // A 32-bit float map looks up entry 44 instead. With that entry unknown there is no format to
    // create, which is an error with a message of its own.
    map.BitDepth = 32;
    D3D9TexFormatTable[44] = Win32::D3DFMT_UNKNOWN;
    EXPECT_EQ(Graphics_D3D9_CreateShadowMapTexture(&map, 0), -1);
    EXPECT_TRUE(
        Logged({"シャドウマップデータ用のフォーマットで作成できるテクスチャフォーマットがありませんでした"}));
}

TEST_F(D3D9PlatformTest, EmptyShadowMapSlotsGiveTheirNeutralSettingsAndMatrices) {
    Graphics_D3D9_RefreshShadowMapParams();
    Graphics_D3D9_RefreshShadowMapMatrices();
    // Sixteen floats are pixel registers 18 to 21, each taking 16 bytes of the copy. The slots are
    // empty because SetUp put -1 in each of them.
    float params[16];
    std::memcpy(params, &D3D9ShaderConstSet.DeviceCopy[D3D9_CONST_PS_FLOAT].Values[18 * 16], sizeof params);
    const float expected[16] = {1, 0, 1, 1, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1, 1, 0};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(params[i], expected[i]) << i;
    for (int slot = 0; slot < 3; ++slot) {
        float matrix[16];
        std::memcpy(matrix, &D3D9ShaderConstSet.DeviceCopy[D3D9_CONST_VS_FLOAT].Values[(44 + slot * 4) * 16],
                    sizeof matrix);
        // Slots use vertex registers from 44, 48 and 52, four for each matrix. Every register
        // reads (0, 0, 0, -1), so its dot product with a position whose w is 1 gives -1 wherever
        // the vertex lies.
        for (int i = 0; i < 16; ++i) EXPECT_EQ(matrix[i], i % 4 == 3 ? -1.0f : 0.0f) << slot << " " << i;
    }
}

// ---- Movie frames, the state after a present, no device ----

TEST_F(D3D9PlatformTest, AMovieWithoutADecodedSurfaceHasNothingToCopy) {
    const int graph = MakeGraph(16, 16, false);
    // A zeroed record has no decoded surface. It is answered like a null movie: -1, with no lock
    // of the graph's texture.
    MOVIE_RECORD movie{};
    EXPECT_EQ(Graphics_D3D9_UpdateMovieTexture(&movie, Graph(graph)), -1);
    EXPECT_EQ(Graphics_D3D9_UpdateMovieTexture(nullptr, Graph(graph)), -1);
    EXPECT_EQ(Calls(), std::vector<std::string>{});
}

TEST_F(D3D9PlatformTest, TheStateAfterAPresentIsForcedBackAndTheForceFlagCleared) {
    D3D9StateCache.ShaderReselect = 0;
    ASSERT_EQ(Graphics_D3D9_ReapplyStateAfterPresent(), 0);
    EXPECT_EQ(D3D9StateCache.ForceReapply, 0);
    EXPECT_EQ(D3D9StateCache.ShaderReselect, 1);
    // The cached viewport went to the device even though it had not changed.
    EXPECT_EQ(CountOf(Methods(), "SetViewport"), 1);
}

TEST_F(D3D9PlatformTest, WithoutADeviceTheOperationsAnswerAsTheyShouldAndTouchNothing) {
    const int graph = MakeGraph(8, 8);
    // Looked up while the device exists. The core's record is still used after the platform has
    // ended, so the refusals below come from the missing device and not from a missing graph.
    GRAPHREC* record = Graph(graph);
    Quiet([] { Graphics_D3D9_TerminatePlatform(); });
    // Fatal, because with a device still present the answers checked below would mean something
    // else.
    ASSERT_EQ(D3D9Dev_IsCreated(), 0);
    StartTrace();
    const VaVor::RECT rect{0, 0, 1, 1};
    BASEIMAGE image{};
    EXPECT_EQ(Graphics_D3D9_SetDrawTarget(graph, 0, 0, record, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(Graphics_D3D9_FillGraph(record, 1, 2, 3, 4, 0), -1);
    EXPECT_EQ(Graphics_D3D9_SetClipArea(0, 0, 8, 8), -1);
    EXPECT_EQ(Graphics_D3D9_SetColourOffset(1, 2, 3), -1);
    EXPECT_EQ(Graphics_D3D9_SetExtraRenderTarget(1, graph, 0, 0), -1);
    EXPECT_EQ(Graphics_D3D9_SetBlendGraph(record, 0, nullptr), -1);
    EXPECT_EQ(Graphics_D3D9_MapDrawTarget(&rect, &image, graph, record, 0, 0, 1, 0), -1);
    EXPECT_EQ(Graphics_D3D9_ReadPixel(0, 0), -1);
    EXPECT_EQ(Graphics_D3D9_UpdateMovieTexture(nullptr, record), -1);
    EXPECT_EQ(Graphics_D3D9_ReapplyStateAfterPresent(), -1);
    // Clearing and drawing a grid answer 0 without a device, unlike the operations above, so their
    // result does not tell a caller that nothing was done.
    EXPECT_EQ(Graphics_D3D9_ClearDrawTarget(nullptr), 0);
    VERTEX2D grid[64]{};
    EXPECT_EQ(Graphics_D3D9_DrawGridStrips(grid, 8, 8), 0);
    EXPECT_EQ(Calls(), std::vector<std::string>{});
}

// ---- The grid of strips ----

// The index lists of a grid, worked out apart: each pair of rows is a strip of (lower, upper)
// index pairs; a list takes another strip while its count plus room for the strip, its joining
// index and a closing repeat stays within 1,000; strips in one list are joined by repeating the
// last index of the one and the first of the next; every strip but the grid's last ends with its
// last index repeated.
std::vector<std::vector<std::uint16_t>> ModelLists(int columns, int rows) {
    // Starts with one empty list so that back() is valid on the first row. Callers pass only grids
    // that GridStripsFit accepts; a strip of more than 998 indices would leave that first list
    // empty.
    std::vector<std::vector<std::uint16_t>> lists(1);
    for (int row = 0; row + 1 < rows; ++row) {
        std::vector<std::uint16_t> strip;
        for (int c = 0; c < columns; ++c) {
            strip.push_back(static_cast<std::uint16_t>((row + 1) * columns + c));
            strip.push_back(static_cast<std::uint16_t>(row * columns + c));
        }
        std::vector<std::uint16_t>& list = lists.back();
        // The 2 is the joining index and the closing repeat. With 100 columns a strip has 200
        // indices, and lists grow to 201, 403, 605 and 807; a fifth strip would need 1009, so it
        // opens a new list.
        if (list.size() + strip.size() + 2 > 1000) {
            lists.push_back(strip);
        } else {
            // The repeated indices form triangles without area, which draw nothing. Each join adds
            // two indices, so every strip begins at an even position and its triangles keep their
            // winding.
            if (!list.empty()) list.push_back(strip.front());
            list.insert(list.end(), strip.begin(), strip.end());
        }
        if (row + 2 < rows) lists.back().push_back(strip.back());
    }
    return lists;
}

TEST_F(D3D9PlatformTest, GridIndexListsJoinStripsUpToAThousandIndices) {
    struct Case {
        int Columns, Rows;
        std::size_t Lists;
    };
    // The sizes probe the limits. 100 by 10 has 9 strips, shared out as 4, 4 and 1. With 499
    // columns a strip of 998 plus 2 just fits, so two strips need two lists. 3 by 300 puts 125
    // short strips in a list: 125, 125 and 49.
    for (const Case& c : {Case{8, 8, 1}, Case{2, 2, 1}, Case{100, 10, 3}, Case{499, 3, 2}, Case{3, 300, 3}}) {
        SCOPED_TRACE(testing::Message() << c.Columns << " x " << c.Rows);
        ASSERT_TRUE(GridStripsFit(c.Columns, c.Rows));
        std::vector<std::vector<std::uint16_t>> lists;
        ForEachGridStripBatch(c.Columns, c.Rows, [&](const std::uint16_t* indices, int count) {
            EXPECT_LE(count, 1000);
            // The indices are copied during the callback, so the comparison afterwards does not
            // depend on how long the batch memory stays valid.
            lists.emplace_back(indices, indices + count);
        });
        EXPECT_EQ(lists.size(), c.Lists);
        EXPECT_EQ(lists, ModelLists(c.Columns, c.Rows));
    }
    EXPECT_FALSE(GridStripsFit(1, 8));
    EXPECT_FALSE(GridStripsFit(8, 1));
    // A strip of 500 columns has 1000 indices and leaves no room for the 2 extra ones. The 300 by
    // 300 grid fails for another reason: its 90,000 vertices are more than a 16-bit index can
    // name.
    EXPECT_FALSE(GridStripsFit(500, 2));
    EXPECT_FALSE(GridStripsFit(300, 300));
}

TEST_F(D3D9PlatformTest, TheGridDrawsItsStripsAfterTheBatchWithTheFvfOfKindTwo) {
    // The counter is compared with its earlier value because it runs on between tests. An 8 by 8
    // grid fits in one index list, so it rises by one.
    const unsigned calls = GraphSys.DrawCalls;
    VERTEX2D grid[64]{};
    ASSERT_EQ(Graphics_D3D9_DrawGridStrips(grid, 8, 8), 0);
    const std::vector<std::string> trace = Calls();
    ASSERT_FALSE(trace.empty());
    // 7 strips of 16 indices and 6 joins of 2: 124 indices, 122 triangles.
    EXPECT_EQ(trace.back(), "DrawIndexedPrimitiveUP(5, 0, 64, 122, data, INDEX16, data, 28) = S_OK");
    EXPECT_EQ(GraphSys.DrawCalls, calls + 1);
    EXPECT_EQ(D3D9StateCache.FVF, D3D9VertexFormatFvf[2]);
    // With a device present, a grid too narrow for a strip and a null vertex array are refused
    // with -1.
    EXPECT_EQ(Graphics_D3D9_DrawGridStrips(grid, 1, 8), -1);
    EXPECT_EQ(Graphics_D3D9_DrawGridStrips(nullptr, 8, 8), -1);
}

} // namespace
