// The screen transition through a transition image (a grabbed old screen drawn over the new one
// through a blend graph with a border and a border range of 64, as the engine's transitions draw
// it) on both Direct3D back ends over GL, against the software renderer drawing the same list, at
// several moments of a 20-frame transition.
#include "D3DOnGlTestSupport.h"

#include "VaGraphics.h"
#include "VaImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace TransitionOnGlTests {

using namespace VaVor;
using D3DOnGlTest::Agree;
using D3DOnGlTest::SceneHeight;
using D3DOnGlTest::SceneWidth;

// The border parameter of the moment being drawn.
int MomentBorder = 0;

// The transition image: a real pattern, not a ramp: a diagonal sweep on the left, rings in the
// middle and noise on the right; its red channel is the pattern (green and blue differ from it).
std::uint32_t PatternTexel(int x, int y) {
    std::uint32_t v;
    if (x < 220) {
        v = static_cast<std::uint32_t>((x + y) * 255 / (220 + SceneHeight));
    } else if (x < 440) {
        const int dx = x - 330, dy = y - 240;
        v = static_cast<std::uint32_t>((dx * dx + dy * dy) / 40) & 255u;
    } else {
        std::uint32_t h =
            static_cast<std::uint32_t>(x) * 73856093u ^ static_cast<std::uint32_t>(y) * 19349663u;
        h ^= h >> 13;
        h *= 0x5bd1e995u;
        v = (h >> 15) & 255u;
    }
    return 0xFF000000u | v << 16 | (255 - v) << 8 | (v * 7 & 255u);
}

// The old and the new screen: opaque, with detail and large differences between them.
std::uint32_t OldScreenTexel(int x, int y) {
    return 0xFF000000u | static_cast<std::uint32_t>(x * 255 / SceneWidth) << 16 |
           static_cast<std::uint32_t>((y / 8 % 2) != 0 ? 230 : 20) << 8 |
           static_cast<std::uint32_t>(y * 255 / SceneHeight);
}
std::uint32_t NewScreenTexel(int x, int y) {
    return 0xFF000000u | static_cast<std::uint32_t>((x / 16 + y / 16) % 2 != 0 ? 250 : 10) << 16 |
           static_cast<std::uint32_t>(255 - y * 255 / SceneHeight) << 8 |
           static_cast<std::uint32_t>(x * 3 & 255);
}

int MakeScreenGraph(std::uint32_t (*texel)(int, int), bool blendGraph) {
    std::vector<std::uint32_t> texels(static_cast<std::size_t>(SceneWidth) * SceneHeight);
    for (int y = 0; y < SceneHeight; ++y)
        for (int x = 0; x < SceneWidth; ++x)
            texels[static_cast<std::size_t>(y) * SceneWidth + x] = texel(x, y);
    BASEIMAGE image{};
    SetArgb8ColorFormat(&image.ColorFormat);
    image.ColorFormat.AlphaMask = 0; // opaque pictures, as decoded screens and transition images are
    image.ColorFormat.AlphaWidth = 0;
    image.Width = SceneWidth;
    image.Height = SceneHeight;
    image.Pitch = SceneWidth * 4;
    image.Pixels = texels.data();
    // A transition image is made as the library's blend-graph load makes it.
    const int previous = GraphSys.BlendGraphSetting;
    GraphSys.BlendGraphSetting = blendGraph ? 1 : 0;
    const int graph = MakeGraphFromBaseImage(&image, nullptr, 1, 0);
    GraphSys.BlendGraphSetting = previous;
    return graph;
}

// One frame of the transition: the new screen, then the grabbed old screen through the transition
// image with the moment's border and a border range of 64, at full opacity.
void DrawTransitionMoment() {
    const int running = LibInitialized;
    LibInitialized = 1;
    const int newScreen = MakeScreenGraph(&NewScreenTexel, false);
    const int oldScreen = MakeScreenGraph(&OldScreenTexel, false);
    const int pattern = MakeScreenGraph(&PatternTexel, true);
    ASSERT_GE(newScreen, 0);
    ASSERT_GE(oldScreen, 0);
    ASSERT_GE(pattern, 0);
    EXPECT_EQ(ChooseBlendMode(0, 255), 0);
    EXPECT_EQ(PaintGraph(0, 0, newScreen, 0), 0);
    EXPECT_EQ(ChooseBlendMode(1, 255), 0);
    EXPECT_EQ(PaintGraphWithBlendGraph(0, 0, oldScreen, 0, pattern, MomentBorder, 64), 0);
    EXPECT_EQ(ChooseBlendMode(0, 255), 0);
    DiscardGraph(pattern);
    DiscardGraph(oldScreen);
    DiscardGraph(newScreen);
    LibInitialized = running;
}

// The software renderer's frame worked out from the rules: the threshold weight T of the pattern
// value v under border b and range 64 (r = 65): clamp(v x 256 / r + 256 - b x (65536 / r + 256) / 256,
// 0, 255), and each channel D + (X - D) x T / 256 rounded down, X the old screen's, D the new one's.
std::uint32_t ExpectedSoftwarePixel(int x, int y, int border) {
    const int r = 65;
    const int v = static_cast<int>(PatternTexel(x, y) >> 16 & 255u);
    const int weight = std::clamp(v * 256 / r + 256 - border * (65536 / r + 256) / 256, 0, 255);
    std::uint32_t pixel = 0;
    for (const int shift : {0, 8, 16}) {
        const int old = static_cast<int>(OldScreenTexel(x, y) >> shift & 255u);
        const int now = static_cast<int>(NewScreenTexel(x, y) >> shift & 255u);
        const int difference = (old - now) * weight;
        const int channel = now + (difference >= 0 ? difference / 256 : -((-difference + 255) / 256));
        pixel |= static_cast<std::uint32_t>(channel) << shift;
    }
    return pixel;
}

// The moment of a 20-frame transition: its time left.
class TransitionOnGlTest : public D3DOnGlTest::D3D9AgainstD3D11OnGlTest,
                           public testing::WithParamInterface<int> {};

// The moment's frame on both back ends against the software renderer: border 255 - time left x 255
// / 20, as the engine draws it.
TEST_P(TransitionOnGlTest, DissolvesAsTheSoftwareRenderer) {
    const int timeLeft = GetParam();
    MomentBorder = 255 - timeLeft * 255 / 20;
    const std::vector<std::uint32_t> soft = D3DOnGlTest::DrawInSoftware(&DrawTransitionMoment);
    ASSERT_EQ(soft.size(), static_cast<std::size_t>(SceneWidth * SceneHeight));
    int unlike = 0;
    for (int y = 0; y < SceneHeight; ++y)
        for (int x = 0; x < SceneWidth; ++x)
            if (soft[static_cast<std::size_t>(y) * SceneWidth + x] !=
                    ExpectedSoftwarePixel(x, y, MomentBorder) &&
                ++unlike <= 3)
                ADD_FAILURE() << "software (" << x << ", " << y << "): " << std::hex
                              << soft[static_cast<std::size_t>(y) * SceneWidth + x] << " against "
                              << ExpectedSoftwarePixel(x, y, MomentBorder);
    DrawTransitionMoment();
    const std::vector<std::uint32_t> nine = ScreenPixels();
    const std::vector<std::uint32_t> eleven = DrawOnDirect3D11(&DrawTransitionMoment);
    for (const auto& [name, gpu] :
         {std::pair<const char*, const std::vector<std::uint32_t>*>{"Direct3D 9", &nine},
          std::pair<const char*, const std::vector<std::uint32_t>*>{"Direct3D 11", &eleven}}) {
        const D3DOnGlTest::Agreement a = Agree(*gpu, soft, 0, 0, SceneWidth, SceneHeight);
        std::printf("%s, time left %d: %.2f %% within 2, worst %d\n", name, timeLeft, a.Share * 100.0,
                    a.Worst);
        EXPECT_LE(a.Worst, 2) << name << ": " << a.Share * 100.0 << " % within 2";
    }
}

// Time left 18, 13, 7 (two thirds through) and 2 of 20 frames.
INSTANTIATE_TEST_SUITE_P(Moments, TransitionOnGlTest, testing::Values(18, 13, 7, 2));

} // namespace TransitionOnGlTests
