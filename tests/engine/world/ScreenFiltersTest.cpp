// The screen filters: the settings of both filter sets with their tweens and the arguments each
// stage hands to the library's HSB filter and blur, the filter screen as the frame's target
// (and the back screen when it could not be made), and the screen captures for pictures.

#include "tests/engine/world/ScreenTestSupport.h"

#include "images/filters/GraphFilter.h"

#include "tests/engine/data/SaveLayoutTestSupport.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

using namespace ScreenTest;

class ScreenFilters : public ScreenFixture {};

struct PlanCase {
    const char* Name;
    int Kind, A, B, C, Frames;
    int Updates;
    bool ScreenSet;
    ScreenFilterPlan Expected;
};

ScreenFilterPlan Hsb(int mode, int hue, int saturation, int brightness) {
    ScreenFilterPlan plan;
    plan.Hsb = true;
    plan.HsbMode = mode;
    plan.Hue = hue;
    plan.Saturation = saturation;
    plan.Brightness = brightness;
    return plan;
}
ScreenFilterPlan Blur(int kernel, int amount) {
    ScreenFilterPlan plan;
    plan.Blur = true;
    plan.BlurKernel = kernel;
    plan.BlurAmount = amount;
    return plan;
}

void ExpectPlan(const ScreenFilterPlan& plan, const ScreenFilterPlan& expected, const char* name) {
    EXPECT_EQ(plan.Hsb, expected.Hsb) << name;
    if (plan.Hsb && expected.Hsb) {
        EXPECT_EQ(plan.HsbMode, expected.HsbMode) << name;
        EXPECT_EQ(plan.Hue, expected.Hue) << name;
        EXPECT_EQ(plan.Saturation, expected.Saturation) << name;
        EXPECT_EQ(plan.Brightness, expected.Brightness) << name;
    }
    EXPECT_EQ(plan.Blur, expected.Blur) << name;
    if (plan.Blur && expected.Blur) {
        EXPECT_EQ(plan.BlurKernel, expected.BlurKernel) << name;
        EXPECT_EQ(plan.BlurAmount, expected.BlurAmount) << name;
    }
}

TEST_F(ScreenFilters, SettingsTweenAndChooseTheFilterArguments) {
    const ScreenFilterPlan none;
    const PlanCase cases[] = {
        // HSB: an offset target of zero changes nothing; an absolute one is applied every frame.
        {"offset, neutral", 1, 0, 0, 0, 0, 0, false, none},
        {"absolute, neutral", 2, 0, 0, 0, 0, 0, false, Hsb(1, 0, 0, 0)},
        {"offset hue wraps", 1, 200, 10, -20, 0, 0, false, Hsb(0, -160, 10, -20)},
        {"offset hue at the edge", 1, -540, 0, 0, 0, 0, false, Hsb(0, -180, 0, 0)},
        {"absolute hue below 0", 2, -1, 0, 0, 0, 0, false, Hsb(1, 359, 0, 0)},
        {"absolute hue two turns", 2, 720, 0, 0, 0, 0, false, Hsb(1, 360, 0, 0)},
        // A tween: not applied in offset mode on the frame it is set, then the tweened values.
        {"offset change set", 1, 90, -50, 20, 10, 0, false, none},
        {"absolute change set", 2, 90, -50, 20, 10, 0, false, Hsb(1, 90, -50, 20)},
        {"offset change half-way", 1, 90, -50, 20, 10, 5, false, Hsb(0, 45, -25, 10)},
        {"offset change done", 1, 90, -50, 20, 10, 12, false, Hsb(0, 90, -50, 20)},
        // Blur: an instant change at its whole amount, the wide kernel above 8.
        {"instant blur", 3, 12, 0, 0, 0, 0, false, Blur(16, 1200)},
        {"instant narrow blur", 3, 8, 0, 0, 0, 0, false, Blur(8, 800)},
        {"instant blur beyond the cap", 3, 20, 0, 0, 0, 0, false, Blur(16, 2000)},
        // A blur tween from 0 to 20 over 40 frames: 2000 - 2000 × left / 40, at most 1600.
        {"blur tween set", 3, 20, 0, 0, 40, 0, false, none},
        {"blur tween starts", 3, 20, 0, 0, 40, 1, false, Blur(8, 50)},
        {"blur tween wide", 3, 20, 0, 0, 40, 30, false, Blur(16, 1500)},
        {"blur tween capped", 3, 20, 0, 0, 40, 35, false, Blur(16, 1600)},
        {"blur tween done, still capped", 3, 20, 0, 0, 40, 50, false, Blur(16, 1600)},
        // The screen set.
        {"screen blur", 8, 5, 0, 0, 0, 0, true, Blur(8, 500)},
        {"screen absolute HSB", 7, 30, 40, 50, 0, 0, true, Hsb(1, 30, 40, 50)},
        {"screen offset HSB", 6, -190, 0, 0, 0, 0, true, Hsb(0, 170, 0, 0)},
        // Any other kind only turns the filters on.
        {"other kind", 4, 9, 9, 9, 9, 3, false, none},
    };
    for (const PlanCase& c : cases) {
        g_SystemState = Game_SystemState();
        g_SystemState.SetScreenEffect(c.Kind, c.A, c.B, c.C, c.Frames);
        for (int i = 0; i < c.Updates; ++i) g_SystemState.UpdateToneAndFlash();
        EXPECT_EQ(g_SystemState.FiltersOn, 1) << c.Name;
        EXPECT_GE(g_SystemState.FilterScreen, 0) << c.Name;
        const FilterSet& set = c.ScreenSet ? g_SystemState.ScreenFilters : g_SystemState.MapFilters;
        const FilterSet& other = c.ScreenSet ? g_SystemState.MapFilters : g_SystemState.ScreenFilters;
        const int mode = c.ScreenSet ? g_SystemState.ScreenHsbMode : g_SystemState.MapHsbMode;
        ExpectPlan(PlanScreenFilters(set, mode), c.Expected, c.Name);
        EXPECT_EQ(other, FilterSet{}) << c.Name;
    }
}

TEST_F(ScreenFilters, ANewChangeStartsFromTheValuesInForceAndKindMinusOneResets) {
    g_SystemState.SetScreenEffect(1, 90, -50, 20, 10);
    for (int i = 0; i < 5; ++i) g_SystemState.UpdateToneAndFlash();
    g_SystemState.SetScreenEffect(1, 0, 0, 0, 4);
    EXPECT_EQ(g_SystemState.MapFilters[FilterHsbStartHue], 45);
    EXPECT_EQ(g_SystemState.MapFilters[FilterHsbStartSaturation], -25);
    EXPECT_EQ(g_SystemState.MapFilters[FilterHsbStartBrightness], 10);
    for (int i = 0; i < 2; ++i) g_SystemState.UpdateToneAndFlash();
    // Two of four frames left: 45 × 2 / 4 and -25 × 2 / 4 (toward zero).
    ExpectPlan(PlanScreenFilters(g_SystemState.MapFilters, 0), Hsb(0, 22, -12, 5), "restarted");

    // Values from a damaged save: the arithmetic stays in range.
    constexpr std::int32_t Max = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t Min = std::numeric_limits<std::int32_t>::min();
    const FilterSet extreme{Max, Min, Max, Min, Max, Max, Min, Max, Min, Max, 1, 1};
    const ScreenFilterPlan wild = PlanScreenFilters(extreme, 1);
    EXPECT_TRUE(wild.Hsb && wild.Blur);
    EXPECT_GE(wild.Hue, 0);
    EXPECT_LE(wild.Hue, 360);
    EXPECT_EQ(wild.BlurAmount, 1600);

    g_SystemState.SetScreenEffect(3, 6, 0, 0, 8);
    g_SystemState.SetScreenEffect(-1, 0, 0, 0, 0);
    EXPECT_EQ(g_SystemState.FiltersOn, 0);
    EXPECT_EQ(g_SystemState.MapFilters, FilterSet{});
    EXPECT_EQ(g_SystemState.ScreenFilters, FilterSet{});
    // With the filters off the times left stand still.
    g_SystemState.MapFilters[FilterBlurTimeLeft] = 5;
    g_SystemState.UpdateToneAndFlash();
    EXPECT_EQ(g_SystemState.MapFilters[FilterBlurTimeLeft], 5);
}

// A picture with edges in both directions, so that every filter changes it.
std::uint32_t Pattern(int x, int y) {
    if (x < Width / 2) return y < Height / 2 ? Rgb(220, 30, 40) : Rgb(40, 200, 90);
    return ((x / 4 + y / 4) % 2) ? Rgb(250, 240, 20) : Rgb(10, 50, 230);
}

TEST_F(ScreenFilters, EachStageFiltersTheFilterScreenWithItsSet) {
    // Map set: hue 200 as an offset (passed as -160); screen set: an instant blur of 12.
    g_SystemState.SetScreenEffect(1, 200, 30, -10, 0);
    g_SystemState.SetScreenEffect(8, 12, 0, 0, 0);
    ASSERT_GE(g_SystemState.FilterScreen, 0);
    PaintScreen(Pattern);
    const int reference = VaVor::CreateRenderTargetGraph(Width, Height, 0);
    ASSERT_EQ(VaVor::CopyDrawTargetToGraph(0, 0, Width, Height, reference), 0);

    g_SystemState.ApplyScreenFilters(0);
    EXPECT_EQ(VaVor::ReadDrawTarget(), g_SystemState.FilterScreen);
    VaVor::PaintGraph(0, 0, reference, 0);
    g_SystemState.ApplyScreenFilters(1);
    // The library's filter alone, with the arguments worked out by hand.
    VaVor::ApplyGraphFilter(reference, VaVor::GraphFilterHsb, 0, -160, 30, -10);
    const Picture afterMap = ReadScreen(g_SystemState.FilterScreen);
    EXPECT_EQ(afterMap.Pixels, ReadScreen(reference).Pixels);
    EXPECT_NE(afterMap.At(4, 4), Rgb(220, 30, 40));

    // Stage 2 replaces the back screen whatever blend the frame's last drawing (a flash) left.
    VaVor::SelectDrawTarget(g_SystemState.FilterScreen);
    VaVor::ChooseBlendMode(1, 100);
    g_SystemState.ApplyScreenFilters(2);
    EXPECT_EQ(VaVor::ReadDrawTarget(), VaVor::DrawTargetBackScreen);
    VaVor::ApplyGraphFilter(reference, VaVor::GraphFilterGauss, 16, 1200);
    EXPECT_EQ(ReadScreen().Pixels, ReadScreen(reference).Pixels);
}

TEST_F(ScreenFilters, WithoutAFilterScreenTheFrameIsDrawnToTheBackScreen) {
    // A screen of no size: the filter screen cannot be made, the filters are still on.
    g_ScreenWidth = 0;
    g_SystemState.SetScreenEffect(8, 3, 0, 0, 0);
    g_ScreenWidth = Width;
    EXPECT_EQ(g_SystemState.FilterScreen, -1);
    EXPECT_EQ(g_SystemState.FiltersOn, 1);

    PaintScreen(Pattern);
    const Picture before = ReadScreen();
    g_SystemState.ApplyScreenFilters(0);
    EXPECT_EQ(VaVor::ReadDrawTarget(), VaVor::DrawTargetBackScreen);
    g_SystemState.ApplyScreenFilters(1);
    g_SystemState.ApplyScreenFilters(2);
    EXPECT_EQ(ReadScreen().Pixels, before.Pixels);

    // Made later, it becomes the target; a filter screen that is gone is not selected.
    g_SystemState.CreateFilterScreen();
    ASSERT_GE(g_SystemState.FilterScreen, 0);
    g_SystemState.ApplyScreenFilters(0);
    EXPECT_EQ(VaVor::ReadDrawTarget(), g_SystemState.FilterScreen);
    VaVor::SelectDrawTarget(VaVor::DrawTargetBackScreen);
    VaVor::DiscardGraph(g_SystemState.FilterScreen);
    g_SystemState.ApplyScreenFilters(0);
    EXPECT_EQ(VaVor::ReadDrawTarget(), VaVor::DrawTargetBackScreen);
    g_SystemState.ApplyScreenFilters(2);
    EXPECT_EQ(ReadScreen().Pixels, before.Pixels);
}

TEST_F(ScreenFilters, CapturesAreTakenOnceOrOnRequest) {
    PaintScreen(Pattern);
    const Picture screen = ReadScreen();
    // The map capture: taken while none exists, then only on request, once a frame.
    EXPECT_EQ(g_SystemState.CaptureScreenForPicture(1), 1);
    ASSERT_GE(g_SystemState.MapCaptureGraph, 0);
    EXPECT_EQ(g_SystemState.MapCapturedThisFrame, 1);
    EXPECT_EQ(g_SystemState.CaptureScreenForPicture(1), 0);
    g_SystemState.UpdateToneAndFlash();
    EXPECT_EQ(g_SystemState.MapCapturedThisFrame, 0);
    EXPECT_EQ(g_SystemState.CaptureScreenForPicture(1), 0);
    g_SystemState.MapCaptureRequested = 1;
    EXPECT_EQ(g_SystemState.CaptureScreenForPicture(1), 1);
    EXPECT_EQ(g_SystemState.MapCaptureRequested, 0);
    g_SystemState.MapCaptureRequested = 1;
    EXPECT_EQ(g_SystemState.CaptureScreenForPicture(1), 0); // already taken this frame

    // The screen capture holds the draw target's pixels.
    EXPECT_EQ(g_SystemState.CaptureScreenForPicture(2), 1);
    const int target = VaVor::CreateRenderTargetGraph(Width, Height, 0);
    VaVor::SelectDrawTarget(target);
    VaVor::PaintGraph(0, 0, g_SystemState.ScreenCaptureGraph, 0);
    EXPECT_EQ(ReadScreen(target).Pixels, screen.Pixels);

    // 99 loads both graphs again from their images, into the graphs that hold them (pictures and their
    // cells keep the handle): the graph shows what its image holds now.
    const int oldGraph = g_SystemState.ScreenCaptureGraph;
    VaVor::BASEIMAGE* image = VaVor::LookupSoftImage(g_SystemState.ScreenCaptureImage);
    ASSERT_NE(image, nullptr);
    for (int y = 0; y < image->Height; ++y)
        std::memset(static_cast<std::uint8_t*>(image->Pixels) + static_cast<std::ptrdiff_t>(y) * image->Pitch,
                    0xFF, static_cast<std::size_t>(image->Width) * 4);
    EXPECT_EQ(g_SystemState.CaptureScreenForPicture(99), 0);
    EXPECT_EQ(g_SystemState.ScreenCaptureGraph, oldGraph);
    VaVor::PaintGraph(0, 0, g_SystemState.ScreenCaptureGraph, 0);
    const Picture white = ReadScreen(target);
    EXPECT_TRUE(std::all_of(white.Pixels.begin(), white.Pixels.end(),
                            [](std::uint32_t p) { return (p & 0xFFFFFF) == 0xFFFFFF; }));
    // A graph that is gone is made anew from the image.
    VaVor::DiscardGraph(oldGraph);
    VaVor::PaintBox(0, 0, Width, Height, 0, 1);
    EXPECT_EQ(g_SystemState.CaptureScreenForPicture(99), 0);
    EXPECT_EQ(VaVor::IsGraphHandleValid(g_SystemState.ScreenCaptureGraph), 1);
    VaVor::PaintGraph(0, 0, g_SystemState.ScreenCaptureGraph, 0);
    EXPECT_EQ(ReadScreen(target).Pixels, white.Pixels);
    EXPECT_EQ(g_SystemState.CaptureScreenForPicture(7), 0);

    // After a change of the screen's size the next capture is taken at the new size.
    g_ScreenWidth = Width / 2;
    g_SystemState.UpdateToneAndFlash();
    g_SystemState.MapCaptureRequested = 1;
    EXPECT_EQ(g_SystemState.CaptureScreenForPicture(1), 1);
    ASSERT_NE(VaVor::LookupSoftImage(g_SystemState.MapCaptureImage), nullptr);
    EXPECT_EQ(VaVor::LookupSoftImage(g_SystemState.MapCaptureImage)->Width, Width / 2);

    g_SystemState.ReleaseScreenGraphs();
    EXPECT_EQ(g_SystemState.MapCaptureGraph, -1);
    EXPECT_EQ(g_SystemState.ScreenCaptureImage, -1);
}

TEST_F(ScreenFilters, ALoadedSaveWithFiltersOnGetsItsFilterScreen) {
    g_SystemState.SetScreenEffect(3, 4, 0, 0, 0);
    const std::vector<std::uint8_t> bytes =
        SaveLayout::Written([](SaveDataStream& stream) { g_SystemState.WriteToSave(stream); });
    // A snapshot read for a save-file variable makes no graph; the live state does.
    Game_SystemState snapshot;
    SaveDataStream forSnapshot = SaveLayout::ReaderOver(bytes, 140);
    ASSERT_TRUE(snapshot.ReadFromSave(forSnapshot));
    EXPECT_EQ(snapshot.FilterScreen, -1);
    g_SystemState = Game_SystemState();
    SaveDataStream forLive = SaveLayout::ReaderOver(bytes, 140);
    ASSERT_TRUE(g_SystemState.ReadFromSave(forLive));
    EXPECT_EQ(g_SystemState.FiltersOn, 1);
    EXPECT_EQ(g_SystemState.MapFilters[FilterBlurTarget], 4);
    EXPECT_GE(g_SystemState.FilterScreen, 0);
}

} // namespace
