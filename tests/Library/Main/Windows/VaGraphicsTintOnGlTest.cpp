// An image with every alpha level drawn with a tint the way a picture's colour is drawn (a first pass
// in the alpha blend with the lowered channels, then, when a channel is raised, an additive pass with
// the raised ones), at two opacities over a dark and a grey band, on both Direct3D back ends over GL
// against the software renderer drawing the same list: each pass weighs a texel of partial alpha as
// the software renderer does, so that the two passes together stay within 2 of it.
#include "D3DOnGlTestSupport.h"

#include "VaGraphics.h"
#include "VaImage.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

namespace TintOnGlTests {

using namespace VaVor;
using D3DOnGlTest::Agree;
using D3DOnGlTest::SceneHeight;
using D3DOnGlTest::SceneWidth;

constexpr int ImageSize = 32;
constexpr int BandHeight = SceneHeight / 2;
constexpr std::uint32_t Bands[2] = {0x203048, 0x808080};
constexpr int BlendAlpha = 1, BlendAdd = 2;

// A picture's colour as the two passes take it: the tint of the first pass, and that of the
// additive pass (none when no channel is raised).
struct TintCase {
    const char* Name;
    std::array<int, 3> First, Second;
    int Opacity;
};
constexpr TintCase Cases[] = {
    {"200/60/100", {255, 153, 255}, {255, 0, 0}, 255},
    {"200/60/100 half", {255, 153, 255}, {255, 0, 0}, 128},
    {"0/200/50", {0, 255, 128}, {0, 255, 0}, 255},
    {"0/200/50 half", {0, 255, 128}, {0, 255, 0}, 128},
    {"150/150/150", {255, 255, 255}, {127, 127, 127}, 255},
    {"50/100/150", {128, 255, 255}, {0, 0, 127}, 255},
};
constexpr int CaseCount = static_cast<int>(std::size(Cases));
constexpr int Left(int i) {
    return 20 + 100 * i;
}
constexpr int Top(int band) {
    return 100 + BandHeight * band;
}

// Every alpha level 0 to 255 four times, with colours that vary in all three channels.
std::uint32_t Texel(int x, int y) {
    const std::uint32_t a = static_cast<std::uint32_t>(x + ImageSize * y) & 255u;
    const std::uint32_t r = static_cast<std::uint32_t>(x * 8 + y * 3) & 255u,
                        g = static_cast<std::uint32_t>(y * 8 + 40) & 255u,
                        b = static_cast<std::uint32_t>(x * y + 7 * x) & 255u;
    return a << 24 | r << 16 | g << 8 | b;
}

void DrawTintedImages() {
    const int running = LibInitialized;
    LibInitialized = 1;
    std::vector<std::uint32_t> texels(static_cast<std::size_t>(ImageSize * ImageSize));
    for (int y = 0; y < ImageSize; ++y)
        for (int x = 0; x < ImageSize; ++x) texels[static_cast<std::size_t>(y * ImageSize + x)] = Texel(x, y);
    BASEIMAGE image{};
    SetArgb8ColorFormat(&image.ColorFormat);
    image.Width = image.Height = ImageSize;
    image.Pitch = ImageSize * 4;
    image.Pixels = texels.data();
    const int graph = MakeGraphFromBaseImage(&image, nullptr, 1, 0);
    ASSERT_GE(graph, 0);
    for (int band = 0; band < 2; ++band)
        EXPECT_EQ(PaintFilledBox(0, BandHeight * band, SceneWidth, BandHeight * (band + 1), Bands[band]), 0);
    for (int band = 0; band < 2; ++band)
        for (int i = 0; i < CaseCount; ++i) {
            const TintCase& c = Cases[i];
            const int x = Left(i), y = Top(band);
            ChooseBlendMode(BlendAlpha, c.Opacity);
            SetDrawTint(c.First[0], c.First[1], c.First[2]);
            EXPECT_EQ(PaintGraphStretched(x, y, x + ImageSize, y + ImageSize, graph, 1), 0);
            ChooseBlendMode(BlendAdd, c.Opacity);
            SetDrawTint(c.Second[0], c.Second[1], c.Second[2]);
            EXPECT_EQ(PaintGraphStretched(x, y, x + ImageSize, y + ImageSize, graph, 1), 0);
        }
    ChooseBlendMode(0, 255);
    SetDrawTint(255, 255, 255);
    DiscardGraph(graph);
    LibInitialized = running;
}

using TintOnGlTest = D3DOnGlTest::D3D9AgainstD3D11OnGlTest;

TEST_F(TintOnGlTest, TwoPassTintOfPartialAlphaStaysWithinTwoOfSoftware) {
    const std::vector<std::uint32_t> soft = D3DOnGlTest::DrawInSoftware(&DrawTintedImages);
    ASSERT_EQ(soft.size(), static_cast<std::size_t>(SceneWidth * SceneHeight));
    DrawTintedImages();
    const std::vector<std::uint32_t> nine = ScreenPixels();
    const std::vector<std::uint32_t> eleven = DrawOnDirect3D11(&DrawTintedImages);
    for (const auto& [name, gpu] :
         {std::pair<const char*, const std::vector<std::uint32_t>*>{"Direct3D 9", &nine},
          std::pair<const char*, const std::vector<std::uint32_t>*>{"Direct3D 11", &eleven}})
        for (int band = 0; band < 2; ++band)
            for (int i = 0; i < CaseCount; ++i) {
                const int x = Left(i), y = Top(band);
                const D3DOnGlTest::Agreement a = Agree(*gpu, soft, x, y, x + ImageSize, y + ImageSize);
                EXPECT_EQ(a.Share, 1.0) << name << ", " << Cases[i].Name << " over band " << band
                                        << ": worst difference " << a.Worst;
            }
}

} // namespace TintOnGlTests
