// The drawing state and system settings, draw targets and the draw area, the
// screen mode with its full-screen fit, the transforms and lights, the span
// tables of thick outlines, and the smaller handle kinds (soft images, shaders,
// buffers, movie graphs).
#include "VaBase.h"
#include "VaGraphicsTestSupport.h"
#include "graphics/platform/GraphicsPlatform.h"
#include "platform/display/DisplayPresent.h"

#include <cmath>

namespace VaGraphicsTest {
namespace {

// Adds nothing to GraphicsTest except a suite name of its own. The inherited reset before and
// after each test covers only the mask layer, draw target, blend, tint, blend graph, background
// and clip area, so a test here that changes other library state has to put it back itself.
class StateTest : public GraphicsTest {};

// Blend parameter and tint are clamped to 0..255 and also copied into MemImgDrawState, so both
// copies are checked. The tint (-5, 300, 128) is stored as (0, 255, 128), which packs to 0x00FF80.
TEST_F(StateTest, SettersClampAndStore) {
    EXPECT_EQ(ChooseBlendMode(1, 300), 0);
    int mode = 0, param = 0;
    ReadBlendMode(&mode, &param);
    EXPECT_EQ(mode, 1);
    EXPECT_EQ(param, 255);
    EXPECT_EQ(MemImgDrawState.BlendParam, 255);
    EXPECT_EQ(ChooseBlendMode(1, 300), 0); // not equal to the stored 255: stored again
    ChooseBlendMode(20, -4);
    EXPECT_EQ(MemImgDrawState.BlendMode, 20);
    EXPECT_EQ(MemImgDrawState.BlendParam, 0);
    SetDrawTint(-5, 300, 128);
    EXPECT_EQ(GraphSys.Draw.TintRed, 0);
    EXPECT_EQ(GraphSys.Draw.TintGreen, 255);
    EXPECT_EQ(GraphSys.Draw.TintBlue, 128);
    EXPECT_EQ(MemImgDrawState.DrawBright, 0x00FF80u);
    const std::int32_t before[16] = {};
    std::memcpy(const_cast<std::int32_t*>(before), GraphSys.Draw.AddressU, sizeof before);
    // There are 16 samplers, 0 to 15. Index 16 changes nothing yet still answers 0, so the return
    // value does not tell a caller that the index was out of range.
    EXPECT_EQ(SetSamplerAddressModes(1, 2, 16), 0);
    EXPECT_EQ(std::memcmp(before, GraphSys.Draw.AddressU, sizeof before), 0);
    // Index -1 addresses the samplers together, which the last one, 15, shows.
    EXPECT_EQ(SetSamplerAddressModes(1, 2, -1), 0);
    EXPECT_EQ(GraphSys.Draw.AddressV[15], 2);
    // Unlike the tint, the colour offset is kept as given, with no clamping: 300 and -2 read back
    // unchanged. A second copy holds the values divided by 255 as floats.
    SetDrawColourOffset(300, -2, 5);
    int r = 0, g = 0, b = 0;
    ReadDrawColourOffset(&r, &g, &b);
    EXPECT_EQ(r, 300);
    EXPECT_EQ(g, -2);
    EXPECT_FLOAT_EQ(GraphSys.Draw.ColourOffsetF[2], 5.0f / 255.0f);
    // ResetState does not touch the offset, so it is zeroed here for the tests that follow.
    SetDrawColourOffset(0, 0, 0);
}

// The fixture has already run LibInit, so these start-up choices answer -1 and the values read
// back afterwards are those from before the call.
TEST_F(StateTest, SettingsThatRefuseOnceTheLibraryRuns) {
    const int software = GraphSys.SoftwareRequested;
    EXPECT_EQ(SetHardwareRendering(1), -1);
    EXPECT_EQ(GraphSys.SoftwareRequested, software);
    EXPECT_EQ(SetPresentVSync(0), -1);
    EXPECT_EQ(IsPresentVSync(), 1);
    EXPECT_EQ(SetLowResEmulation(1), -1);
    EXPECT_EQ(ChooseDirect3DVersion(2), -1);
    EXPECT_EQ(SetDirect3D11Allowed(0), -1);
    EXPECT_EQ(IsHardwareRendering(), 0);
    EXPECT_EQ(GraphicsApiKind, 0);
    // The transparent colour keeps the low byte of each channel and does not clamp: 0x1FF becomes
    // 0xFF, but 0x102 becomes 0x02, where clamping would have given 0xFF.
    SetTransparentColour(0x1FF, 0, 0x102);
    int tr = 0, tg = 0, tb = 0;
    ReadTransparentColour(&tr, &tg, &tb);
    EXPECT_EQ(tr, 0xFF);
    EXPECT_EQ(tb, 0x02);
    // Set explicitly because ResetState leaves the transparent colour alone.
    SetTransparentColour(255, 0, 255);
}

// Swapped corners are put in order, then each edge is clamped to the 640 x 480 back screen. An
// area without width is still accepted with 0 and only marked empty: 700..800 clamps to 640..640.
// Callers therefore learn of an empty area from DrawAreaEmpty and not from the return value.
TEST_F(StateTest, ClipAreaIsOrderedAndClampedToTheTarget) {
    const struct {
        RECT In, Out;
        int Empty;
    } cases[] = {
        {{100, 50, 10, 20}, {10, 20, 100, 50}, 0},
        {{-10, -10, 1000, 1000}, {0, 0, 640, 480}, 0},
        {{5, 5, 5, 100}, {5, 5, 5, 100}, 1},
        {{700, 0, 800, 10}, {640, 0, 640, 10}, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SetClipArea(c.In.left, c.In.top, c.In.right, c.In.bottom), 0);
        RECT area;
        ReadDrawArea(&area);
        EXPECT_EQ(area.left, c.Out.left);
        EXPECT_EQ(area.top, c.Out.top);
        EXPECT_EQ(area.right, c.Out.right);
        EXPECT_EQ(area.bottom, c.Out.bottom);
        EXPECT_EQ(GraphSys.DrawAreaEmpty, c.Empty);
        // The drawing state of the memory images holds its own copy of the area, which has to
        // follow the clamped one.
        EXPECT_EQ(MemImgDrawState.DrawArea.right, c.Out.right);
    }
}

// MakeTarget comes second because it also selects its graph. The small clip area and the saved
// camera centre then serve as markers: a refused selection that reset either of them would show.
TEST_F(StateTest, TargetSelectionRules) {
    const int plain = MakePatternGraph(8, 8, false, [](int, int) { return 0u; });
    const int target = MakeTarget(32, 16);
    SetClipArea(2, 2, 4, 4);
    const double cameraX = GraphTransforms.CameraCentreX;
    // A graph that is not a render target (or nothing at all) is refused without any change.
    EXPECT_EQ(SelectDrawTarget(plain), -1);
    EXPECT_EQ(SelectDrawTarget(0x7FFFFFFF), -1);
    EXPECT_EQ(ReadDrawTarget(), target);
    RECT area;
    ReadDrawArea(&area);
    EXPECT_EQ(area.right, 4);
    EXPECT_EQ(GraphTransforms.CameraCentreX, cameraX);
    // Pixel reads stay inside the target.
    EXPECT_EQ(ReadPixelColour(-1, 0), -1);
    EXPECT_EQ(ReadPixelColour(32, 0), -1);
    // The last pixel lies outside the 2..4 clip area and still reads as the wiped black, so the
    // clip area limits drawing but not reading.
    EXPECT_EQ(ReadPixelColour(31, 15), static_cast<int>(PackScreenColor(0, 0, 0)));
    const RECT whole{0, 0, 32, 16}, wider{0, 0, 33, 16};
    BASEIMAGE mapped;
    // With -1 as the graph the pixels come from the current draw target. The rectangle's right
    // edge is exclusive, so 32 still fits a target 32 wide and 33 is refused. The successful read
    // is closed with EndDrawTargetPixelAccess before the next one starts.
    EXPECT_EQ(ReadDrawTargetPixels(&whole, &mapped, -1, -1, -1, 1, 0), 0);
    EndDrawTargetPixelAccess();
    EXPECT_EQ(ReadDrawTargetPixels(&wider, &mapped, -1, -1, -1, 1, 0), -1);
    // The camera of a new target shows depth 0 at pixel size.
    ASSERT_EQ(SelectDrawTarget(DrawTargetBackScreen), 0);
    // Half the screen height, 240, divided by 0.57735026 gives a distance of about 415.69. The
    // near plane is a tenth of that, about 41.57, and the far plane lies 20000 beyond it, about
    // 20415.69. The camera is centred on half the width, 320.
    const double t = 240 / 0.57735026f;
    EXPECT_NEAR(GraphTransforms.NearZ, t * 0.1, 1e-3);
    EXPECT_NEAR(GraphTransforms.FarZ, t + 20000, 1e-2);
    EXPECT_EQ(GraphTransforms.CameraCentreX, 320.0);
}

// Leaving the front screen shows what was drawn on it.
TEST_F(StateTest, LeavingTheFrontScreenPresents) {
    ASSERT_EQ(SelectDrawTarget(DrawTargetFrontScreen), 0);
    PaintBox(0, 0, 8, 8, PackScreenColor(0, 0, 255), 1);
    ASSERT_EQ(SelectDrawTarget(DrawTargetBackScreen), 0);
    // No PresentFrame has been called in this test so far; the switch of target alone put the blue
    // box into the presented frame.
    Display::FRAME frame;
    ASSERT_TRUE(Display::ReadLastPresentedFrame(&frame));
    EXPECT_EQ(frame.Width, 640);
    EXPECT_EQ(frame.Pixels[0] & 0xFFFFFF, 0x0000FFu);
    PaintBox(0, 0, 8, 8, PackScreenColor(255, 0, 0), 1);
    // For the back screen the test presents explicitly, and the red box then replaces the blue
    // one.
    EXPECT_EQ(PresentFrame(), 0);
    ASSERT_TRUE(Display::ReadLastPresentedFrame(&frame));
    EXPECT_EQ(frame.Pixels[0] & 0xFFFFFF, 0xFF0000u);
}

// A colour depth of 24 and sizes of zero or below are refused before the mode changes, so the
// screen still reads as 640 wide with 32 bits afterwards.
TEST_F(StateTest, ScreenModeArguments) {
    EXPECT_EQ(SetScreenMode(800, 600, 24, 60), -1);
    EXPECT_EQ(SetScreenMode(0, 480, 16, 0), -1);
    EXPECT_EQ(SetScreenMode(640, -1, 16, 0), -1);
    EXPECT_EQ(SetScreenMode(640, 480, 32, 0), 0); // the current mode: nothing rebuilt
    int w = 0, h = 0, bits = 0;
    ReadScreenMode(&w, &h, &bits);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(bits, 32);
    // An index without an entry answers null, so the result needs a check before it is used.
    EXPECT_EQ(GetCommonColorData(5), nullptr);
    EXPECT_EQ(GetCommonColorData(1)->GreenMask, 0x07C0u);
}

// A real change of mode drops the existing graphs, so handles held across it become invalid, and
// the draw target falls back to the front screen.
TEST_F(StateTest, ScreenModeChangeRebuildsTheGraphicsSystem) {
    const int graph = MakePatternGraph(4, 4, false, [](int, int) { return 0u; });
    ASSERT_EQ(SetScreenMode(320, 200, 32, 0), 0);
    int w = 0, h = 0;
    ReadScreenSize(&w, &h);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 200);
    EXPECT_EQ(IsGraphHandleValid(graph), 0);
    EXPECT_EQ(GraphSys.ScreenImage.Width, 320);
    EXPECT_EQ(ReadDrawTarget(), DrawTargetFrontScreen);
    // The library is started once per process and the other tests count on 640 x 480, so the mode
    // has to be put back.
    ASSERT_EQ(SetScreenMode(640, 480, 32, 0), 0);
}

// A screen whose software image cannot be made stops the graphics start-up; the mode
// change falls back to the previous mode.
TEST_F(StateTest, ScreenThatCannotBeMadeFallsBackToThePreviousMode) {
    // At 4 bytes a pixel one row of this screen would take 2,400,000,000 bytes, more than a signed
    // 32-bit integer holds.
    EXPECT_EQ(SetScreenMode(600000000, 2, 32, 0), -1);
    int w = 0, h = 0;
    ReadScreenSize(&w, &h);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    EXPECT_EQ(GraphSys.Initialized, 1);
    EXPECT_EQ(GraphSys.ScreenImage.Width, 640);
    // The previous mode has to be usable again and not merely reported, so a new target is made,
    // drawn on and read back.
    const int target = MakeTarget(4, 4);
    EXPECT_EQ(PaintBox(0, 0, 4, 4, PackScreenColor(1, 2, 3), 1), 0);
    EXPECT_EQ(ReadGraph(target).At(2, 2), 0x010203u);
}

// The picture grows by the smaller of the two ratios and is centred. For 1920 x 1080 these are 3
// and 2.25, giving 1440 x 1080 with 240 free on each side. For 1280 x 1024 they are 2 and about
// 2.13, giving 1280 x 960 with 32 free above and below.
TEST_F(StateTest, FitRectangleAndPositionMapping) {
    const GRAPHSYS saved = GraphSys;
    GraphSys.ScreenWidth = 640;
    GraphSys.ScreenHeight = 480;
    GraphSys.FitMode = 3;
    GraphSys.DisplayOrigin = RECT{100, 50, 0, 0};
    const struct {
        int W, H;
        RECT Fit;
    } cases[] = {{1920, 1080, {240, 0, 1680, 1080}}, {1280, 1024, {0, 32, 1280, 992}}};
    for (const auto& c : cases) {
        GraphSys.FullScreenMode = DISPLAYMODEREC{c.W, c.H, 32, 60};
        ComputeFullScreenFitRect();
        EXPECT_EQ(GraphSys.FitRect.left, c.Fit.left);
        EXPECT_EQ(GraphSys.FitRect.top, c.Fit.top);
        EXPECT_EQ(GraphSys.FitRect.right, c.Fit.right);
        EXPECT_EQ(GraphSys.FitRect.bottom, c.Fit.bottom);
        int x = -1, y = -1;
        // The two mappings are not plain inverses. This one answers a position relative to the
        // display, without DisplayOrigin, while MapDisplayToScreenPos expects the origin included,
        // hence the 100 and 50 added below.
        MapScreenToDisplayPos(0, 0, &x, &y);
        EXPECT_EQ(x, c.Fit.left);
        EXPECT_EQ(y, c.Fit.top);
        MapDisplayToScreenPos(x + 100, y + 50, &x, &y);
        EXPECT_EQ(x, 0);
        EXPECT_EQ(y, 0);
    }
    // The fixture's reset does not cover these settings, so they are put back by hand.
    GraphSys.FitMode = saved.FitMode;
    GraphSys.FullScreenMode = saved.FullScreenMode;
    GraphSys.DisplayOrigin = saved.DisplayOrigin;
}

// The screen is 640 x 480 with 32 bits. 800 x 600 is no whole multiple, and 640 x 480 is listed
// with 16 bits only, so 1280 x 960 (twice) wins over 1920 x 1440 (three times). The fit mode then
// reads 3 although 2 was requested.
TEST_F(StateTest, IntegralFitModeChoosesTheSmallestMultiple) {
    const GRAPHSYS saved = GraphSys;
    DISPLAYMODEREC modes[] = {
        {1920, 1440, 32, 60}, {1280, 960, 32, 60}, {800, 600, 32, 60}, {640, 480, 16, 60}};
    DISPLAYINFO display{};
    display.DesktopWidth = 1920;
    display.DesktopHeight = 1440;
    display.Modes = modes;
    display.ModeCount = 4;
    // The library now points at local variables, so the saved pointer must be back in place before
    // this function returns.
    GraphSys.Displays = &display;
    GraphSys.DisplayCount = 1;
    GraphSys.DisplaySelected = 0;
    GraphSys.DefaultDisplay = 0;
    GraphSys.FitModeRequested = 2;
    int w = 0, h = 0;
    ChooseFullScreenMode(&w, &h);
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 960);
    EXPECT_EQ(ReadFullScreenFitMode(), 3);
    // Once the exact size exists with the right depth it is chosen, and the fit mode reads as
    // requested.
    modes[3].ColorBits = 32;
    ChooseFullScreenMode(&w, &h);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(ReadFullScreenFitMode(), 2);
    EXPECT_EQ(SelectDisplay(1), -1);
    DISPLAYMODEREC out;
    // An index past the four modes still answers a record that can be read, with a width of -1 as
    // the sign of failure.
    EXPECT_EQ(ReadDisplayModeAt(&out, 9, 0)->Width, -1);
    EXPECT_EQ(ReadDisplayModeAt(&out, 1, 0)->Width, 1280);
    GraphSys.Displays = saved.Displays;
    GraphSys.DisplayCount = saved.DisplayCount;
    GraphSys.FitModeRequested = saved.FitModeRequested;
    GraphSys.FitMode = saved.FitMode;
    GraphSys.FullScreenMode = saved.FullScreenMode;
}

// A quarter turn lands on entry 16384, so a full turn has 65536 steps, and the cosine is read a
// quarter turn further on, at 32768. One step is about 0.000096: the tolerance at -0.5 allows
// roughly one entry of error, while the one at 10.5, beyond a full turn, is much tighter than a
// step.
TEST_F(StateTest, SineTableLookupAndItsExactRange) {
    float s = 0, c = 0;
    TableSinCos(1.5707964f, &s, &c);
    EXPECT_EQ(s, SineTable[16384]);
    EXPECT_EQ(c, SineTable[32768]);
    TableSinCos(10.5f, &s, &c);
    EXPECT_NEAR(s, std::sin(10.5), 1e-6);
    EXPECT_NEAR(c, std::cos(10.5), 1e-6);
    TableSinCos(-0.5f, &s, &c);
    EXPECT_NEAR(s, std::sin(-0.5), 1e-4);
}

// A box counts as outside when all eight corners are; moving the single corner 3 into view is
// enough to change the answer. With an empty draw area there are no planes to fail against, so the
// same outside box answers 0.
TEST_F(StateTest, FrustumAndBoxes) {
    SelectDrawTarget(DrawTargetBackScreen);
    const VEC3F inside{320, 240, 0}, outside{-5000, 240, 0};
    VEC3F box[8];
    for (VEC3F& p : box) p = outside;
    EXPECT_EQ(IsBoxOutsideView(box), 1);
    box[3] = inside;
    EXPECT_EQ(IsBoxOutsideView(box), 0);
    SetClipArea(0, 0, 0, 0);
    UpdateCombinedTransforms();
    for (VEC3F& p : box) p = outside;
    StoreWorldMatrixD(&GraphTransforms.World); // rebuilt with an empty draw area: no planes
    EXPECT_EQ(IsBoxOutsideView(box), 0);
}

// The light table refuses a light when its 4,096 slots are taken instead of overrunning it.
TEST_F(StateTest, LightsAndTheFullTable) {
    const VEC3F down{0, -2, 0};
    // Lights that exist already take slots too, so the loop creates only what is missing up to
    // 4096.
    const int base = CountLights();
    std::vector<int> lights;
    for (int i = base; i < 4096; ++i) lights.push_back(CreateDirectionalLight(&down));
    EXPECT_EQ(CountLights(), 4096);
    EXPECT_EQ(CreateDirectionalLight(&down), -1);
    EXPECT_EQ(DeleteLight(lights[10]), 0);
    EXPECT_EQ(DeleteLight(lights[10]), -1);
    EXPECT_GE(CreateDirectionalLight(&down), 0); // the freed slot is found again
    // The fixture's teardown deletes graphs but not lights, so the full table is emptied here.
    DeleteAllLights();
    EXPECT_EQ(CountLights(), 1); // the default light stays
}

TEST_F(StateTest, RingSpansOfCirclesAndOvals) {
    // One entry for each of the 480 screen rows, indexed by y.
    std::vector<RINGSPAN> spans(480);
    SelectDrawTarget(DrawTargetBackScreen);
    ComputeCircleRingSpans(100, 100, 10, 4, spans.data());
    EXPECT_EQ(spans[100].OuterLeft, 88); // outer radius 12
    EXPECT_EQ(spans[100].InnerLeft, 91); // inner radius 9
    EXPECT_EQ(spans[100].InnerRight, 109);
    // Row 88 is the topmost row of the ring, 100 minus the outer radius 12.
    EXPECT_EQ(spans[88].Flags & 3, 3);
    std::fill(spans.begin(), spans.end(), RINGSPAN{});
    ComputeCircleRingSpans(100, 100, 10, 5, spans.data());
    EXPECT_EQ(spans[100].InnerLeft, 92); // inner radius 8
    // Half the thickness is 3, more than the horizontal radius of 2, and the call answers -1.
    EXPECT_EQ(ComputeOvalRingSpans(100, 100, 2, 9, 6, spans.data()), -1);
    // Rows outside the draw area are not written.
    std::fill(spans.begin(), spans.end(), RINGSPAN{});
    // The bottom edge is exclusive: rows 95 to 104 are written, while 94 and 105 keep the cleared
    // entries.
    SetClipArea(0, 95, 640, 105);
    ComputeCircleRingSpans(100, 100, 10, 4, spans.data());
    EXPECT_EQ(spans[94].Flags, 0);
    EXPECT_NE(spans[95].Flags, 0);
    EXPECT_EQ(spans[105].Flags, 0);
}

// The right and bottom edges are exclusive, so the outline of 10,10 to 20,15 runs along columns 10
// and 19 and rows 10 and 14. The inside must keep the wiped black.
TEST_F(StateTest, BoxOutlineRunsAlongTheInnerBorder) {
    const int target = MakeTarget(24, 20);
    PaintBox(10, 10, 20, 15, PackScreenColor(255, 255, 255), 0);
    const Picture p = ReadGraph(target);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 24; ++x) {
            const bool border =
                x >= 10 && x <= 19 && y >= 10 && y <= 14 && (x == 10 || x == 19 || y == 10 || y == 14);
            EXPECT_EQ(p.At(x, y), border ? 0xFFFFFFu : 0u) << x << "," << y;
        }
}

// Begin replaces blend mode 3 with 5 and keeps the parameter; End brings mode 3 back. The calls
// belong together as a pair, or later drawing would go on in mode 5.
TEST_F(StateTest, SubtractEmulationLeavesTintAndParameterAsTheyWere) {
    ChooseBlendMode(3, 90);
    SetDrawTint(10, 20, 30);
    const RECT rect{0, 0, 4, 4};
    BeginSubtractEmulation(&rect);
    int mode = 0, param = 0;
    ReadBlendMode(&mode, &param);
    EXPECT_EQ(mode, 5);
    EXPECT_EQ(param, 90);
    EndSubtractEmulation(&rect);
    ReadBlendMode(&mode, &param);
    EXPECT_EQ(mode, 3);
    EXPECT_EQ(param, 90);
    EXPECT_EQ(GraphSys.Draw.TintGreen, 20);
}

// The grab starts at 1,1, so the box corner at 2,2 of the target lands at 1,1 of the soft image
// and again at 1,1 when the graph is painted at the origin. The colour (90, 80, 70) reads back as
// 0x5A5046.
TEST_F(StateTest, SoftImagesGrabTheTargetAndBecomeGraphs) {
    const int target = MakeTarget(8, 8);
    PaintBox(2, 2, 6, 6, PackScreenColor(90, 80, 70), 1);
    const int soft = MakeSoftImage(6, 6);
    ASSERT_GE(soft, 0);
    EXPECT_EQ(CopyDrawTargetToSoftImage(1, 1, 7, 7, soft), 0);
    const int small = MakeSoftImage(2, 2);
    // An area of 8 x 8 does not fit into 2 x 2 and is refused instead of being cut down.
    EXPECT_EQ(CopyDrawTargetToSoftImage(0, 0, 8, 8, small), -1);
    const int graph = MakeGraphFromSoftImage(soft);
    ASSERT_GE(graph, 0);
    WipeDrawTarget(nullptr);
    PaintGraph(0, 0, graph, 0);
    EXPECT_EQ(ReadGraph(target).At(1, 1), 0x5A5046u);
    // The soft images are already set up by the library's start, so a second initialisation is
    // refused.
    EXPECT_EQ(InitSoftImages(), -1);
    EXPECT_EQ(DiscardSoftImage(soft), 0);
    EXPECT_EQ(DiscardSoftImage(soft), -1);
    EXPECT_EQ(MakeGraphFromSoftImage(soft), -1);
    EXPECT_EQ(MakeSoftImage(0, 4), -1);
}

TEST_F(StateTest, ShaderBufferAndMovieOperationsAnswerTheirFailures) {
    const int graph = MakePatternGraph(4, 4, false, [](int, int) { return 0u; });
    const unsigned char code[4] = {};
    EXPECT_EQ(CreateShaderFromMemory(1, code, 4, 0, 0, 0), -1);
    // Zero deselects the shader and succeeds, whereas a live handle of another kind, here a graph,
    // is refused.
    EXPECT_EQ(SelectUserPixelShader(0), 0);
    EXPECT_EQ(SelectUserPixelShader(graph), -1);
    EXPECT_EQ(BindShaderTexture(16, graph), -1);
    EXPECT_EQ(BindShaderTexture(3, graph), 0);
    // Binding -1 clears the slot, which is stored as 0 and not as -1.
    EXPECT_EQ(BindShaderTexture(3, -1), 0);
    EXPECT_EQ(GraphSys.ShaderTextures[3], 0);
    EXPECT_EQ(UpdateVertexBufferRange(0, code, 1, 0x3C000000), -1);
    EXPECT_EQ(SetShaderRenderTarget(1, graph, 0, 0), -1);
    // On a valid graph without a movie, starting succeeds and length and time read 0; -1 is the
    // answer for a bad handle. IsMovieGraph keeps the same distinction, 0 against -1.
    EXPECT_EQ(StartGraphMovie(graph, -1, 0), 0);
    EXPECT_EQ(ReadGraphMovieLength(graph), 0);
    EXPECT_EQ(ReadGraphMovieFrameTime(graph), 0);
    EXPECT_EQ(SetGraphMovieVolume(graph, 5000), -1); // arguments swapped: the volume is no graph
    EXPECT_EQ(PauseGraphMovie(-1, 0), -1);
    EXPECT_EQ(IsMovieGraph(graph), 0);
    EXPECT_EQ(IsMovieGraph(-1), -1);
}

} // namespace
} // namespace VaGraphicsTest
