// The Direct3D 9 present on the recording device: the destination of the picture
// in a maximised window (centred, edges snapped to the client within a pixel), the
// bands painted around it on the three presents after a paint message, 320 x 240
// emulation, the full-screen copies (StretchRect and the textured strip), failed
// copies and presents, minimised and layered windows, and the present timer.
#include "../GraphSysTestSupport.h"
#include "D3D9BackEndTestSupport.h"

#include "VaGraphics.h"
#include "Windows/VaWindowFeatures.h"
#include "graphics/platform/GraphicsPlatform.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace VaVor;
namespace D3DTesting = Win32::D3D::Testing;
using WRect = Win32::RECT;

namespace {

using D3D11Test::Contains;

bool SameRect(const WRect& a, const WRect& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Works on any type with left, top, right and bottom. The expected strings in the tests spell this
// format out literally, so a change of spacing or punctuation here breaks them.
template <class Rect> std::string RectText(const Rect& r) {
    return "(" + std::to_string(r.left) + ", " + std::to_string(r.top) + ", " + std::to_string(r.right) +
           ", " + std::to_string(r.bottom) + ")";
}

// What the window's GDI and the swap chain were asked, in order.
std::vector<std::string> PresentLog;
// What the faked GetClientRect answers. SetUp doesn't reset it, so a test whose result depends on
// the client area has to set it, which Maximise does.
WRect PresentClient{};
// The handles are made-up numbers that are compared but never dereferenced. They differ from one
// another so that the fakes can tell which one they were given.
Win32::HANDLE const PresentDc = reinterpret_cast<Win32::HANDLE>(0x5150);
Win32::HANDLE const PresentSolidBrush = reinterpret_cast<Win32::HANDLE>(0x6160);
Win32::HANDLE const PresentStockBlack = reinterpret_cast<Win32::HANDLE>(0x7170);
Win32::DWORD PresentBrushColour = 0;

// Leaves no entry in PresentLog, so the tests don't depend on how often the client rectangle is
// asked for.
Win32::BOOL PresentGetClientRect(Win32::HWND, WRect* rect) {
    *rect = PresentClient;
    return 1;
}
Win32::HANDLE PresentGetDC(Win32::HWND) {
    PresentLog.push_back("GetDC");
    return PresentDc;
}
int PresentReleaseDC(Win32::HWND, Win32::HANDLE dc) {
    PresentLog.push_back(dc == PresentDc ? "ReleaseDC" : "ReleaseDC(other)");
    return 1;
}
// The suffixes name the brush and flag a foreign device context. A brush that is neither of the
// two known ones gets no suffix, so the entry then fails to match the expected text.
int PresentFillRect(Win32::HANDLE dc, const WRect* rect, Win32::HANDLE brush) {
    PresentLog.push_back(std::string("FillRect ") + RectText(*rect) +
                         (brush == PresentSolidBrush ? " solid" : "") +
                         (brush == PresentStockBlack ? " black" : "") + (dc == PresentDc ? "" : " other dc"));
    return 1;
}
Win32::HANDLE PresentCreateSolidBrush(Win32::DWORD colour) {
    PresentBrushColour = colour;
    PresentLog.push_back("CreateSolidBrush");
    return PresentSolidBrush;
}
// Object 4 is the Win32 BLACK_BRUSH. Any other index answers null, and a fill with that would be
// logged without "black". The request itself isn't logged, so a black band shows only its
// FillRect.
Win32::HANDLE PresentGetStockObject(int object) {
    return object == 4 ? PresentStockBlack : nullptr;
}
// Only the solid brush gives the plain entry; deleting the stock brush or anything else would show
// up as "DeleteObject(other)".
Win32::BOOL PresentDeleteObject(Win32::HANDLE object) {
    PresentLog.push_back(object == PresentSolidBrush ? "DeleteObject" : "DeleteObject(other)");
    return 1;
}

// Records the rectangles of each present and hands the call on to the device's swap chain.
struct RecordingSwapChain final : Win32::IDirect3DSwapChain9 {
    // The device's own swap chain, borrowed from GraphicsApiRefs in SetUp and handed back in
    // TearDown. This object never releases it.
    Win32::IDirect3DSwapChain9* Real = nullptr;
    // Any value but 0 is returned from Present in place of forwarding the call, which is how a
    // test makes a present fail.
    Win32::HRESULT Answer = 0;
    Win32::HRESULT QueryInterface(Win32::REFIID, void**) override { return Win32::E_NOINTERFACE; }
    // The counts are constants because the object is a member of the fixture and lives exactly as
    // long as the test; a Release must not destroy it.
    Win32::ULONG AddRef() override { return 1; }
    Win32::ULONG Release() override { return 1; }
    Win32::HRESULT Present(const WRect* source, const WRect* dest, Win32::HWND window, const void* dirty,
                           Win32::DWORD flags) override {
        std::string line = "Present ";
        line += source != nullptr ? RectText(*source) : "null";
        line += " -> ";
        line += dest != nullptr ? RectText(*dest) : "null";
        // The expected strings contain no "odd", so a present to another window, with a dirty
        // region or with flags fails the comparison without a check of its own.
        if (window != VaVor::GetRenderTargetWindow() || dirty != nullptr || flags != 0) line += " odd";
        // Logged before Answer is looked at, so a present that is made to fail still leaves its
        // line.
        PresentLog.push_back(line);
        if (Answer != 0) return Answer;
        // Forwarding keeps the present in the recording device's trace as well, where the window
        // mode test looks for it as the last method.
        return Real->Present(source, dest, window, dirty, flags);
    }
};

class VaGraphicsD3D9Present : public D3D9Test::StartedDeviceTest {
protected:
    // The base class comes first because the steps below need its device and swap chain. The API
    // table is loaded before it is copied to saved_, so that TearDown puts back a loaded table and
    // not an empty one.
    void SetUp() override {
        StartedDeviceTest::SetUp();
        ASSERT_EQ(LoadWinApiTable(), 0);
        saved_ = LoadedWinApi;
        LoadedWinApi.GetClientRect = reinterpret_cast<Win32::FARPROC>(&PresentGetClientRect);
        LoadedWinApi.GetDC = reinterpret_cast<Win32::FARPROC>(&PresentGetDC);
        LoadedWinApi.ReleaseDC = reinterpret_cast<Win32::FARPROC>(&PresentReleaseDC);
        LoadedWinApi.FillRect = reinterpret_cast<Win32::FARPROC>(&PresentFillRect);
        LoadedWinApi.CreateSolidBrush = reinterpret_cast<Win32::FARPROC>(&PresentCreateSolidBrush);
        LoadedWinApi.GetStockObject = reinterpret_cast<Win32::FARPROC>(&PresentGetStockObject);
        LoadedWinApi.DeleteObject = reinterpret_cast<Win32::FARPROC>(&PresentDeleteObject);
        PresentLog.clear();
        // A global that outlives a test: a count left over from an earlier one would paint bands
        // on the first presents of the next and upset its log.
        BorderFillCountdown = 0;
        ASSERT_EQ(GraphicsApiRefs.D3D9Device->CreateRenderTarget(
                      640, 480, Win32::D3DFMT_X8R8G8B8, Win32::D3DMULTISAMPLE_NONE, 0, 0, &sub_, nullptr),
                  Win32::D3D_OK);
        // The surface stands in as the 640 x 480 picture that the present copies from. The fixture
        // keeps the reference and releases it in TearDown.
        D3D9StartupState.SubBackBufferSurface = sub_;
        chain_.Real = GraphicsApiRefs.D3D9SwapChain;
        GraphicsApiRefs.D3D9SwapChain = &chain_;
        savedGraphSys_ = GraphSys;
        savedWindow_ = WindowState;
        savedFeatures_ = WindowFeatures;
        // Window mode is the default for these tests; those about full screen set it to 0
        // themselves.
        WindowState.WindowMode = 1;
        GraphSys.VSyncOff = 1;
    }
    // The real swap chain goes back and the surface is released before the base class takes the
    // device down. The pointer in D3D9StartupState is cleared ahead of the release so that it
    // never refers to a freed surface.
    void TearDown() override {
        WindowState = savedWindow_;
        WindowFeatures = savedFeatures_;
        GraphicsApiRefs.D3D9SwapChain = chain_.Real;
        D3D9StartupState.SubBackBufferSurface = nullptr;
        if (sub_ != nullptr) ComObject_Release(sub_);
        LoadedWinApi = saved_;
        VaVorTest::RestoreGraphSys(savedGraphSys_);
        StartedDeviceTest::TearDown();
    }

    // A maximised window fitted to its size with this client rectangle (the window code's scale
    // follows from it), with GetClientRect answering the same.
    static void Maximise(const WRect& client) {
        WindowState.WindowMaximized = 1;
        WindowState.NoFitToWindow = 0;
        WindowState.UserClientSize.Pending = 0;
        // The same rectangle goes to both places because the scale comes from the window state
        // while the present asks GetClientRect; if they differed, the picture size and its
        // centring would belong to different clients.
        WindowState.MaximizedClientRect = client;
        PresentClient = client;
    }

    WINAPI_TABLE saved_{};
    GRAPHSYS savedGraphSys_{};
    WINDOW_STATE savedWindow_{};
    WINDOW_FEATURES savedFeatures_{};
    Win32::IDirect3DSurface9* sub_ = nullptr;
    RecordingSwapChain chain_;
};

// The centring rule, written apart: integer halves of the spare room, edges within 1 of the client's
// taken onto it.
TEST_F(VaGraphicsD3D9Present, TheScaledPictureIsCentredAndSnapsToClientEdgesWithinOnePixel) {
    struct Case {
        int width, height;
        WRect client, expected;
    };
    // Second row: (1400 - 1280 - 0) / 2 = 60 and 60 + 1280 = 1340, both too far from the edges to
    // snap. First row: half of one spare pixel is 0, and the right edge 1280 moves onto 1281.
    // Snapping moves an edge and not the whole picture, so in the last row the result is 1281
    // wide, one more than the picture.
    const Case cases[] = {
        {1280, 960, {0, 0, 1281, 961}, {0, 0, 1281, 961}},  // within a pixel: onto the edges
        {1280, 960, {0, 0, 1400, 960}, {60, 0, 1340, 960}}, // bands left and right
        {1280, 960, {0, 0, 1280, 1100}, {0, 70, 1280, 1030}},
        // The spare room is halved from the right edge less the left: (r - w - l) / 2.
        {640, 480, {10, 20, 1290, 1000}, {320, 250, 960, 730}},
        // Three spare pixels: left 1 snaps onto 0, right 1281 stays two short of 1283.
        {1280, 960, {0, 0, 1283, 963}, {0, 0, 1281, 961}},
    };
    for (const Case& c : cases) {
        const WRect got = D3D9Dev_CentredPresentRect(c.width, c.height, c.client);
        EXPECT_TRUE(SameRect(got, c.expected)) << RectText(c.client) << " gives " << RectText(got);
    }
}

TEST_F(VaGraphicsD3D9Present, WindowModeCopiesTheSubBackBufferAndPresentsWithEqualRectangles) {
    StartTrace();
    ASSERT_EQ(Graphics_D3D9_PresentScreen(), 0);
    const std::vector<std::string> methods = Methods();
    ASSERT_FALSE(methods.empty());
    // The order matters: the sub back buffer has to reach the back buffer before the swap chain
    // shows it, so the stretch comes directly before the present.
    EXPECT_EQ(methods.back(), "Present");
    EXPECT_EQ(methods[methods.size() - 2], "StretchRect");
    EXPECT_TRUE(Traced("StretchRect(#")) << "from the sub back buffer";
    EXPECT_TRUE(Traced("(0, 0, 640, 480)"));
    EXPECT_EQ(PresentLog, (std::vector<std::string>{"Present (0, 0, 640, 480) -> (0, 0, 640, 480)"}));
}

// A client of 1281 x 961 scales by 2 and the picture fills it: no band. A 1400 x 960 client scales by
// (960 - 1) / 480 and leaves bands left and right, painted on the three presents after a paint message.
TEST_F(VaGraphicsD3D9Present, BandsArePaintedOnTheThreePresentsAfterAPaintMessage) {
    Maximise({0, 0, 1281, 961});
    WindowState.WindowPainted = 1;
    ASSERT_EQ(Graphics_D3D9_PresentScreen(), 0);
    EXPECT_EQ(PresentLog, (std::vector<std::string>{"Present (0, 0, 640, 480) -> (0, 0, 1281, 961)"}));
    // The mark is used up even though the picture fills the client and there was nothing to paint.
    EXPECT_EQ(WindowState.WindowPainted, 0);

    Maximise({0, 0, 1400, 960});
    // The window code's scale: min(1399 / 640, 959 / 480); 640 and 480 times it, truncated.
    double rx = 0, ry = 0;
    // 1399 / 640 is about 2.186 and 959 / 480 about 1.998, so the height decides and both axes
    // take the smaller rate: 640 times it is 1278.67, cut to 1278.
    QueryWindowExtendRate(&rx, &ry);
    const int w = static_cast<int>(640 * rx), h = static_cast<int>(480 * ry);
    ASSERT_EQ(w, 1278);
    ASSERT_EQ(h, 959);
    const WRect dest{61, 0, 1339, 960}; // (1400 - 1278) / 2 = 61; bottom 959 snaps to 960
    // The fills come after the present and lie beside the destination rectangle. There is none
    // above or below because the picture reaches both of those edges.
    const std::vector<std::string> framed{"Present (0, 0, 640, 480) -> " + RectText(dest), "GetDC",
                                          "FillRect (0, 0, 61, 960) black",
                                          "FillRect (1339, 0, 1400, 960) black", "ReleaseDC"};
    const std::vector<std::string> plain{"Present (0, 0, 640, 480) -> " + RectText(dest)};
    // Marked once, outside the loop: presents 1 to 3 carry the bands, and 4 and 5 show that the
    // painting stops by itself.
    WindowState.WindowPainted = 1;
    for (int present = 1; present <= 5; ++present) {
        PresentLog.clear();
        ASSERT_EQ(Graphics_D3D9_PresentScreen(), 0);
        EXPECT_EQ(PresentLog, present <= 3 ? framed : plain) << "present " << present;
    }
    // A new paint message arms it again; a background colour gives a solid brush, deleted after use.
    GraphSys.BackgroundSet = 1;
    GraphSys.BackRed = 0x12;
    GraphSys.BackGreen = 0x34;
    GraphSys.BackBlue = 0x56;
    WindowState.WindowPainted = 1;
    PresentLog.clear();
    ASSERT_EQ(Graphics_D3D9_PresentScreen(), 0);
    // The created brush is deleted before the device context is released. The stock brush in the
    // framed log above has no DeleteObject, since stock objects aren't the caller's to delete.
    EXPECT_EQ(PresentLog,
              (std::vector<std::string>{"Present (0, 0, 640, 480) -> " + RectText(dest), "GetDC",
                                        "CreateSolidBrush", "FillRect (0, 0, 61, 960) solid",
                                        "FillRect (1339, 0, 1400, 960) solid", "DeleteObject", "ReleaseDC"}));
    // A Win32 colour keeps red in the lowest byte: 0x12, then 0x34 shifted by 8 and 0x56 shifted
    // by 16, gives 0x563412.
    EXPECT_EQ(PresentBrushColour, 0x563412u);
    // The new mark set the count to three, and this one present has used the first.
    EXPECT_EQ(BorderFillCountdown, 2);
}

TEST_F(VaGraphicsD3D9Present, BandsAreLeftAloneWithAToolBarOrAFixedSizeOrWhenNotMaximised) {
    for (int setting = 0; setting < 3; ++setting) {
        // Maximise resets all three settings, so each round departs from the band-painting state
        // in exactly one of them.
        Maximise({0, 0, 1400, 960});
        if (setting == 0) WindowState.UserClientSize.Pending = 1;
        if (setting == 1) WindowState.WindowMaximized = 0;
        if (setting == 2) WindowState.NoFitToWindow = 1;
        WindowState.WindowPainted = 1;
        PresentLog.clear();
        ASSERT_EQ(Graphics_D3D9_PresentScreen(), 0);
        ASSERT_EQ(PresentLog.size(), 1u) << setting;
        // rfind with position 0 tests for a prefix. Only the top left corner is pinned, because
        // the size of the picture may differ between the three settings.
        EXPECT_EQ(PresentLog[0].rfind("Present (0, 0, 640, 480) -> (0, 0, ", 0), 0u) << PresentLog[0];
        EXPECT_EQ(WindowState.WindowPainted, 1) << "the mark stays for a present that paints no band";
    }
}

// Under a tool bar the picture sits at the client's foot when fitted to the window, else right under
// the bar; no band is painted.
TEST_F(VaGraphicsD3D9Present, AToolBarMovesThePictureDown) {
    WindowFeatures.ToolBarInUse = 1;
    // The client is 640 wide and 580 - 50 = 530 high. A picture of 480 at its foot starts at 530 -
    // 480 = 50, which is the expected top edge.
    WindowState.ClientScreenRect = WRect{100, 50, 740, 580};
    WindowState.WindowPainted = 1;
    ASSERT_EQ(Graphics_D3D9_PresentScreen(), 0);
    EXPECT_EQ(PresentLog, (std::vector<std::string>{"Present (0, 0, 640, 480) -> (0, 50, 640, 530)"}));
    WindowState.NoFitToWindow = 1;
    // Asked for and not written as a number, so the expectation follows whatever height the window
    // code reports.
    const int bar = QueryToolBarHeight();
    PresentLog.clear();
    ASSERT_EQ(Graphics_D3D9_PresentScreen(), 0);
    EXPECT_EQ(PresentLog, (std::vector<std::string>{"Present (0, 0, 640, 480) -> (0, " + std::to_string(bar) +
                                                    ", 640, " + std::to_string(bar + 480) + ")"}));
}

TEST_F(VaGraphicsD3D9Present, Emulation320x240PresentsTheQuarterScaledToTheWindow) {
    GraphSys.LowResEmulation = 1;
    ASSERT_EQ(Graphics_D3D9_PresentScreen(), 0);
    EXPECT_EQ(PresentLog, (std::vector<std::string>{"Present (0, 0, 320, 240) -> (0, 0, 640, 480)"}));
    // Unequal rates show that each axis is scaled by its own: 640 x 1.5 = 960 across and 480 x 2.0
    // = 960 down. The source stays the 320 x 240 quarter.
    WindowState.ExtendRateX = 1.5;
    WindowState.ExtendRateY = 2.0;
    PresentLog.clear();
    ASSERT_EQ(Graphics_D3D9_PresentScreen(), 0);
    EXPECT_EQ(PresentLog, (std::vector<std::string>{"Present (0, 0, 320, 240) -> (0, 0, 960, 960)"}));
}

TEST_F(VaGraphicsD3D9Present, FailedCopiesAndPresentsAnswerMinusOne) {
    D3DTesting::FailMethod("StretchRect", Win32::E_FAIL);
    EXPECT_EQ(Graphics_D3D9_PresentScreen(), -1);
    EXPECT_TRUE(PresentLog.empty()) << "no present after a failed copy";
    // The digit after 箇所 tells the copies apart: 1 is the window mode copy, 2 the full-screen copy
    // in fit mode 2, and 3 the stretch in D3D9Dev_DrawSubBackBufferToBackBuffer.
    EXPECT_TRUE(Logged({"Direct3DDevice9 StretchRect 失敗 箇所１ 戻り値 0x80004005"}));
    // Without this the copy would fail again and the second half would never reach the present it
    // means to fail.
    D3DTesting::ClearFaults();

    Maximise({0, 0, 1400, 960});
    WindowState.WindowPainted = 1;
    chain_.Answer = Win32::E_FAIL;
    EXPECT_EQ(Graphics_D3D9_PresentScreen(), -1);
    EXPECT_EQ(PresentLog.size(), 1u) << "no band after a failed present";
    // The mark survives a failed present, so the bands are still owed to the next one that
    // succeeds.
    EXPECT_EQ(WindowState.WindowPainted, 1);
}

TEST_F(VaGraphicsD3D9Present, AMinimisedWindowIsNotPresented) {
    WindowState.WindowMinimized = 1;
    StartTrace();
    ASSERT_EQ(Graphics_D3D9_PresentScreen(), 0);
    EXPECT_TRUE(PresentLog.empty());
    EXPECT_TRUE(Traced("StretchRect")) << "the copy still happens";
}

TEST_F(VaGraphicsD3D9Present, FullScreenModeTwoStretchesWithoutFilterAndPresentsWholly) {
    WindowState.WindowMode = 0;
    GraphSys.FitMode = 2;
    GraphSys.FitModeRequested = 2;
    // The fit mode is read back through the function and not assumed from the two fields; if it
    // answers something else, the expectations below don't apply.
    if (ReadFullScreenFitMode() != 2) GTEST_SKIP() << "the fit mode is not settable here";
    StartTrace();
    ASSERT_EQ(Graphics_D3D9_PresentScreen(), 0);
    EXPECT_TRUE(Traced("(0, 0, 640, 480), #")) << "the copy rectangle";
    // Null rectangles mean the whole back buffer onto the whole window; the scaling was already
    // done by the stretch.
    EXPECT_EQ(PresentLog, (std::vector<std::string>{"Present null -> null"}));
    D3DTesting::FailMethod("StretchRect", Win32::E_FAIL);
    EXPECT_EQ(Graphics_D3D9_PresentScreen(), -1);
    EXPECT_TRUE(Logged({"Direct3DDevice9 StretchRect 失敗 箇所２ 戻り値 0x80004005"}));
    D3DTesting::ClearFaults();
}

TEST_F(VaGraphicsD3D9Present, TheFullScreenStretchFiltersByScalingModeAndCaps) {
    struct Case {
        int scaling;
        bool linearCaps;
        const char* filter;
    };
    // The filter is the last argument of StretchRect, so the text matches the end of the call: 1
    // is point and 2 is linear. Scaling mode 1 takes point even where linear is offered; mode 0
    // takes linear only if the caps have it and otherwise falls back to point.
    const Case cases[] = {{1, true, ", 1) ="}, {0, true, ", 2) ="}, {0, false, ", 1) ="}};
    // Mode 3 fits the picture into the chosen full-screen mode: here the whole back buffer.
    GraphSys.FitMode = 3;
    GraphSys.FullScreenMode.Width = 640;
    GraphSys.FullScreenMode.Height = 480;
    for (const Case& c : cases) {
        GraphSys.FullScreenScale[0] = c.scaling;
        D3D9DeviceCaps.StretchRectFilterCaps = c.linearCaps ? Win32::D3DPTFILTERCAPS_MAGFLINEAR : 0;
        StartTrace();
        const WRect copy{0, 0, 640, 480};
        ASSERT_EQ(D3D9Dev_DrawSubBackBufferToBackBuffer(&copy), 0);
        // Exactly one call for each copy, which is what makes Calls()[0] below the stretch under
        // test.
        ASSERT_EQ(Methods(), (std::vector<std::string>{"StretchRect"}));
        EXPECT_TRUE(Contains(Calls()[0], c.filter)) << Calls()[0];
    }
    D3DTesting::FailMethod("StretchRect", Win32::E_FAIL);
    const WRect copy{0, 0, 640, 480};
    EXPECT_EQ(D3D9Dev_DrawSubBackBufferToBackBuffer(&copy), -1);
    EXPECT_TRUE(Logged({"Direct3DDevice9 StretchRect 失敗 箇所３ 戻り値 0x80004005"}));
    D3DTesting::ClearFaults();
    GraphSys.FullScreenScale[0] = 0;
}

// With the sub back buffer's texture the copy is one strip drawn onto the back buffer, and the render
// targets, sampler filters, depth switch and viewport are put back afterwards.
TEST_F(VaGraphicsD3D9Present, TheTexturedCopyDrawsOneStripAndRestoresTheState) {
    Win32::IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(GraphicsApiRefs.D3D9Device->CreateTexture(1024, 512, 1, 1 /* render target */,
                                                        Win32::D3DFMT_X8R8G8B8, Win32::D3DPOOL_DEFAULT,
                                                        &texture, nullptr),
              Win32::D3D_OK);
    // A texture here is what selects the strip; the tests that leave it null see StretchRect. Its
    // size goes into the two globals, and at 1024 x 512 it is larger than the picture.
    D3D9StartupState.SubBackBufferTexture = texture;
    D3D9SubBackBufferWidth = 1024;
    D3D9SubBackBufferHeight = 512;
    // Plain copies of the cached pointers, with no reference taken; they serve only for the
    // comparison after the draw.
    Win32::IDirect3DSurface9* targets[8];
    for (int slot = 0; slot < 8; ++slot) targets[slot] = D3D9StateCache.RenderTargets[slot];
    const Win32::D3DVIEWPORT9 viewport = D3D9StateCache.Viewport;
    const int zEnable = D3D9StateCache.ZEnable;
    GraphSys.FullScreenScale[0] = 1;
    GraphSys.FitMode = 3;
    GraphSys.FullScreenMode.Width = 640;
    GraphSys.FullScreenMode.Height = 480;
    StartTrace();
    const WRect copy{0, 0, 640, 480};
    ASSERT_EQ(D3D9Dev_DrawSubBackBufferToBackBuffer(&copy), 0);
    EXPECT_EQ(RectText(GraphSys.FitRect), "(0, 0, 640, 480)");
    const std::vector<std::string> methods = Methods();
    int strips = 0, samplers = 0;
    for (const std::string& m : methods) {
        strips += m == "DrawPrimitiveUP";
        samplers += m == "SetSamplerState";
    }
    EXPECT_EQ(strips, 1);
    EXPECT_GE(samplers, 4) << "two filters set, two put back";
    // Primitive type 5 is a triangle strip, and two triangles in a strip need four vertices.
    EXPECT_TRUE(Traced("DrawPrimitiveUP(5, 2, data, 28)")) << "a strip of two triangles, 28-byte vertices";
    // Sampler state 5 is the magnification filter, and value 1 is point.
    EXPECT_TRUE(Traced("SetSamplerState(0, 5, 0x1)")) << "point filtering for scaling mode 1";
    EXPECT_FALSE(Traced("StretchRect"));
    for (int slot = 0; slot < 8; ++slot) EXPECT_EQ(D3D9StateCache.RenderTargets[slot], targets[slot]);
    EXPECT_EQ(D3D9StateCache.ZEnable, zEnable);
    EXPECT_EQ(D3D9StateCache.Viewport.Width, viewport.Width);
    EXPECT_EQ(D3D9StateCache.Viewport.Height, viewport.Height);
    // A draw needs an open scene, so the copy must close the one it used before it returns.
    EXPECT_EQ(D3D9StateCache.SceneOpen, 0);
    // 0x144 is a transformed position (0x004, 16 bytes), a diffuse colour (0x040, 4 bytes) and one
    // texture coordinate pair (0x100, 8 bytes), which adds up to the 28 bytes traced above. Unlike
    // the targets and the viewport, the format is left as the copy set it.
    EXPECT_EQ(D3D9StateCache.FVF, 0x144u);
    // The startup state, the cached blend stage and the device's texture stages all let go before
    // the release, so that none of them keeps a pointer to a texture that is gone.
    D3D9StartupState.SubBackBufferTexture = nullptr;
    D3D9StateCache.AppliedBlend.Stages[0].Texture = nullptr;
    for (int stage = 0; stage < 8; ++stage) GraphicsApiRefs.D3D9Device->SetTexture(stage, nullptr);
    ComObject_Release(texture);
    GraphSys.FullScreenScale[0] = 0;
}

TEST_F(VaGraphicsD3D9Present, ALayeredWindowGetsNoSwapChainPresent) {
    WindowFeatures.LayeredWindow = 1;
    // The Id is noted first because this path may switch the draw target while it works;
    // afterwards the same one has to be selected.
    const int target = GraphSys.Targets[0].Id;
    StartTrace();
    Graphics_D3D9_PresentScreen();
    EXPECT_TRUE(PresentLog.empty());
    EXPECT_FALSE(Traced("StretchRect"));
    EXPECT_EQ(GraphSys.Targets[0].Id, target) << "the draw target is put back";
}

TEST_F(VaGraphicsD3D9Present, WithoutADeviceThePresentAnswersMinusOne) {
    Win32::IDirect3DDevice9* device = GraphicsApiRefs.D3D9Device;
    GraphicsApiRefs.D3D9Device = nullptr;
    // EXPECT and not ASSERT: a failure must not leave the test before the device pointer is put
    // back, as TearDown still needs it.
    EXPECT_EQ(Graphics_D3D9_PresentScreen(), -1);
    GraphicsApiRefs.D3D9Device = device;
    EXPECT_TRUE(PresentLog.empty());
}

} // namespace
