// Screen effects as the frame draws them: a tinted screen, a flash, a transition half-way (a
// fade, a dissolve through a transition image, and a transition image that did not load) and a
// filtered screen. Each runs whole frames (StepGameFrame) over a hidden map showing flat colours,
// is compared with a golden PNG, and a few pixels are checked against colours worked out by hand
// from the drawing rules: a tint multiplies by t / 255, the additive box adds and saturates, an
// alpha of p mixes as (d × (256 - p) + s × p) >> 8.

#include "tests/engine/world/ScreenTestSupport.h"

#include "../data/DatabaseTestSupport.h"

#include "images/filters/GraphFilter.h"

namespace {

using namespace ScreenTest;

// The old screen: four flat quarters.
std::uint32_t SceneA(int x, int y) {
    static const std::uint32_t quarters[4] = {Rgb(255, 0, 0), Rgb(40, 200, 120), Rgb(250, 250, 10),
                                              Rgb(20, 60, 255)};
    return quarters[(x >= Width / 2 ? 1 : 0) + (y >= Height / 2 ? 2 : 0)];
}
// The new screen: two flat halves.
std::uint32_t SceneB(int x, int) {
    return x < Width / 2 ? Rgb(0, 0, 160) : Rgb(220, 220, 220);
}
// A point inside each quarter of the screen, away from its edges.
const std::pair<int, int> QuarterCentres[4] = {{16, 12}, {48, 12}, {16, 36}, {48, 36}};

int MixChannel(int d, int s, int p) {
    return (d * (256 - p) + s * p) >> 8;
}
std::uint32_t Mix(std::uint32_t d, std::uint32_t s, int p) {
    return Rgb(MixChannel(Red(d), Red(s), p), MixChannel(Green(d), Green(s), p),
               MixChannel(Blue(d), Blue(s), p));
}

class ScreenEffectsDrawing : public ScreenFixture {
protected:
    // The map hidden behind a still copy of the picture, as the hide-map command does.
    static void ShowScene(std::uint32_t (*scene)(int, int)) {
        PaintScreen(scene);
        ASSERT_TRUE(Run(HideMap, {177}));
    }

    // Scene A drawn, frozen by the prepare command, scene B behind it, the transition started
    // and run until 10 of its 20 frames are left.
    void RunTransitionToHalfWay() {
        ShowScene(SceneA);
        StepFrames(1);
        ASSERT_TRUE(Run(PrepareTransition, {161}));
        ShowScene(SceneB);
        ASSERT_TRUE(Run(StartTransition, {162}));
        StepFrames(9);
        EXPECT_EQ(g_RuntimeState.TransitionTimeLeft, 10);
        EXPECT_EQ(g_RuntimeState.TransitionRunning, 1);
    }

    // System database type 11 lists the transition images by row.
    void ListTransitionImages(const std::vector<std::string>& files) {
        g_SystemDatabase = Game_Database();
        for (int type = 0; type < 11; ++type)
            DatabaseTest::AddType(g_SystemDatabase, "t", {{2000, "File"}}, {}, {});
        std::vector<std::vector<std::string>> rows;
        for (const std::string& file : files) rows.push_back({file});
        DatabaseTest::AddType(g_SystemDatabase, "Transitions", {{2000, "File"}}, {}, rows);
    }
};

TEST_F(ScreenEffectsDrawing, ATonedScreen) {
    ShowScene(SceneA);
    g_SystemState.StartToneChange(-100, 50, 0, 0);
    StepFrames(2);
    ASSERT_EQ(g_SystemState.ToneCurrent, (std::array<std::int16_t, 3>{-100, 50, 0}));
    const Picture frame = ReadScreen();
    // Red through the tint 155, green raised by 50 (saturating), blue as it was.
    for (int q = 0; q < 4; ++q) {
        const auto [x, y] = QuarterCentres[q];
        const std::uint32_t c = SceneA(x, y);
        EXPECT_EQ(frame.At(x, y), Rgb(Red(c) * 155 / 255, std::min(Green(c) + 50, 255), Blue(c))) << q;
    }
    EXPECT_EQ(frame.At(16, 12), Rgb(155, 50, 0));
    VaGraphicsTest::ExpectMatchesGolden(frame, "screen_tone", VaGraphicsTest::GoldenFolder("engine/world"));
}

TEST_F(ScreenEffectsDrawing, AFlashHalfWay) {
    ShowScene(SceneA);
    g_SystemState.StartFlash(0, -255, 0, 9);
    StepFrames(5);
    ASSERT_EQ(g_SystemState.FlashTimeLeft, 5);
    const Picture frame = ReadScreen();
    // Alpha 5 × 255 / 10 = 127 of the flash colour (255, 0, 255).
    for (int q = 0; q < 4; ++q) {
        const auto [x, y] = QuarterCentres[q];
        EXPECT_EQ(frame.At(x, y), Mix(SceneA(x, y), Rgb(255, 0, 255), 127)) << q;
    }
    EXPECT_EQ(frame.At(48, 36), Rgb(136, 30, 255));
    VaGraphicsTest::ExpectMatchesGolden(frame, "screen_flash", VaGraphicsTest::GoldenFolder("engine/world"));
}

TEST_F(ScreenEffectsDrawing, AFadeHalfWay) {
    RunTransitionToHalfWay();
    const Picture frame = ReadScreen();
    // The old screen at alpha 10 × 255 / 20 = 127 over the new one.
    for (int q = 0; q < 4; ++q) {
        const auto [x, y] = QuarterCentres[q];
        EXPECT_EQ(frame.At(x, y), Mix(SceneB(x, y), SceneA(x, y), 127)) << q;
    }
    EXPECT_EQ(frame.At(16, 12), Rgb(126, 0, 80));
    VaGraphicsTest::ExpectMatchesGolden(frame, "screen_transition_fade",
                                        VaGraphicsTest::GoldenFolder("engine/world"));
}

TEST_F(ScreenEffectsDrawing, ADissolveThroughATransitionImageHalfWay) {
    // The image: black on the left half, white on the right.
    Picture image;
    image.Width = Width;
    image.Height = Height;
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x) image.Pixels.push_back(x < Width / 2 ? 0 : 0xFFFFFF);
    ASSERT_TRUE(VaGraphicsTest::WritePng(Path("wipe.png"), image));
    ListTransitionImages({"wipe.png"});
    ASSERT_TRUE(Run(SetTransition, {160, 0, 20}));
    ASSERT_GT(g_RuntimeState.TransitionImage, 0);
    EXPECT_EQ(g_RuntimeState.PlainFade, 0);

    RunTransitionToHalfWay();
    const Picture frame = ReadScreen();
    // Border 255 - 127 = 128 over a range of 64: the black half has passed (the new screen), the
    // white half still shows the old screen at the weight 255 / 256.
    for (int q = 0; q < 4; ++q) {
        const auto [x, y] = QuarterCentres[q];
        const std::uint32_t a = SceneA(x, y), b = SceneB(x, y);
        if (x < Width / 2) {
            EXPECT_EQ(frame.At(x, y), b) << q;
        } else {
            auto channel = [](int d, int s) { return d + (((s - d) * 255) >> 8); };
            EXPECT_EQ(frame.At(x, y),
                      Rgb(channel(Red(b), Red(a)), channel(Green(b), Green(a)), channel(Blue(b), Blue(a))))
                << q;
        }
    }
    VaGraphicsTest::ExpectMatchesGolden(frame, "screen_transition_image",
                                        VaGraphicsTest::GoldenFolder("engine/world"));
}

TEST_F(ScreenEffectsDrawing, ATransitionImageThatDidNotLoadFadesPlainly) {
    ListTransitionImages({"missing.png"});
    ASSERT_TRUE(Run(SetTransition, {160, 0, 20}));
    EXPECT_EQ(g_RuntimeState.PlainFade, 0);
    EXPECT_LT(g_RuntimeState.TransitionImage, 0);
    RunTransitionToHalfWay();
    VaGraphicsTest::ExpectMatchesGolden(ReadScreen(), "screen_transition_fade",
                                        VaGraphicsTest::GoldenFolder("engine/world"));
}

TEST_F(ScreenEffectsDrawing, AFilteredScreen) {
    // The map's hue turned by 120 degrees, a white flash over it, and the whole frame blurred.
    ShowScene(SceneA);
    g_SystemState.SetScreenEffect(1, 120, 0, 0, 0);
    g_SystemState.SetScreenEffect(8, 2, 0, 0, 0);
    g_SystemState.StartFlash(255, 255, 255, 9);
    StepFrames(5);
    const Picture frame = ReadScreen();
    // Red turned to green at lightness 127: (0, 2 × 127 × 255 >> 8, 0) = (0, 253, 0); the flash
    // (not turned) mixes white at 127 into (126, 253, 126); inside the flat quarter the blur
    // gives what the library's blur alone makes of that colour.
    const std::uint32_t flashed = Mix(Rgb(0, 253, 0), Rgb(255, 255, 255), 127);
    ASSERT_EQ(flashed, Rgb(126, 253, 126));
    const int flat = VaVor::CreateRenderTargetGraph(Width, Height, 0);
    VaVor::FillGraph(flat, Red(flashed), Green(flashed), Blue(flashed), 255);
    VaVor::ApplyGraphFilter(flat, VaVor::GraphFilterGauss, 8, 200);
    EXPECT_EQ(frame.At(16, 12), ReadScreen(flat).At(16, 12));
    VaGraphicsTest::ExpectMatchesGolden(frame, "screen_filtered",
                                        VaGraphicsTest::GoldenFolder("engine/world"));
}

} // namespace
