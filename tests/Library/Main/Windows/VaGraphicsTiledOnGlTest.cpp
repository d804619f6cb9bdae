// The nine cells of a window image laid out as a tiled window picture lays them out (the corners at
// their size, the edges and the centre tiled with PaintGraphTiled, each tiling scrolled by ((extent -
// cell) mod (2 x cell)) / 2), on both Direct3D back ends over GL against the software renderer
// drawing the same list, and the software renderer against the pixels of the rule: the scroll puts
// a tile's edge on each inner corner, so every strip starts with its cell's first texel there.
#include "D3DOnGlTestSupport.h"

#include "VaGraphics.h"
#include "VaImage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace TiledOnGlTests {

using namespace VaVor;
using D3DOnGlTest::Agree;
using D3DOnGlTest::SceneHeight;
using D3DOnGlTest::SceneWidth;

constexpr std::uint32_t Background = 0x101010;

// The picture's rectangle and the window image's cell size.
struct TiledWindow {
    int Cell, Left, Top, Width, Height;
};
TiledWindow Window{32, 100, 60, 200, 100};

// The window image: 3 x 3 cells, each texel telling its cell (red), its column (green) and its row
// (blue) apart.
std::uint32_t WindowTexel(int x, int y) {
    const int c = Window.Cell;
    const int cell = (y / c) * 3 + x / c, u = x % c, v = y % c;
    return 0xFF000000u | static_cast<std::uint32_t>(cell * 28) << 16 |
           static_cast<std::uint32_t>(u * 4) << 8 | static_cast<std::uint32_t>(v * 4);
}

// The cells cut out of the window image and drawn as a tiled window picture at scale 1.
void DrawTiledWindow() {
    const int running = LibInitialized;
    LibInitialized = 1;
    const int c = Window.Cell;
    std::vector<std::uint32_t> texels(static_cast<std::size_t>(9 * c * c));
    for (int y = 0; y < 3 * c; ++y)
        for (int x = 0; x < 3 * c; ++x) texels[static_cast<std::size_t>(y * 3 * c + x)] = WindowTexel(x, y);
    BASEIMAGE image{};
    SetArgb8ColorFormat(&image.ColorFormat);
    image.Width = image.Height = 3 * c;
    image.Pitch = 3 * c * 4;
    image.Pixels = texels.data();
    const int whole = MakeGraphFromBaseImage(&image, nullptr, 1, 0);
    ASSERT_GE(whole, 0);
    int cells[9];
    for (int k = 0; k < 9; ++k) cells[k] = CutSubGraph((k % 3) * c, (k / 3) * c, c, c, whole);
    EXPECT_EQ(PaintFilledBox(0, 0, SceneWidth, SceneHeight, Background), 0);
    const int l = Window.Left, t = Window.Top, r = Window.Left + Window.Width, b = Window.Top + Window.Height;
    const double sx = (Window.Width - c) % (2 * c) / 2, sy = (Window.Height - c) % (2 * c) / 2;
    const auto f = [](int v) { return static_cast<float>(v); };
    EXPECT_EQ(PaintGraphStretchedF(f(l), f(t), f(l + c), f(t + c), cells[0], 1), 0);
    EXPECT_EQ(PaintGraphStretchedF(f(r - c), f(t), f(r), f(t + c), cells[2], 1), 0);
    EXPECT_EQ(PaintGraphStretchedF(f(l), f(b - c), f(l + c), f(b), cells[6], 1), 0);
    EXPECT_EQ(PaintGraphStretchedF(f(r - c), f(b - c), f(r), f(b), cells[8], 1), 0);
    EXPECT_EQ(PaintGraphTiled(l, t + c, l + c, b - c, 0, sy, 1, 0, cells[3], 1), 0);
    EXPECT_EQ(PaintGraphTiled(r - c, t + c, r, b - c, 0, sy, 1, 0, cells[5], 1), 0);
    EXPECT_EQ(PaintGraphTiled(l + c, t, r - c, t + c, sx, 0, 1, 0, cells[1], 1), 0);
    EXPECT_EQ(PaintGraphTiled(l + c, b - c, r - c, b, sx, 0, 1, 0, cells[7], 1), 0);
    EXPECT_EQ(PaintGraphTiled(l + c, t + c, r - c, b - c, sx, sy, 1, 0, cells[4], 1), 0);
    for (const int cell : cells) DiscardGraph(cell);
    DiscardGraph(whole);
    LibInitialized = running;
}

// The pixel the rule gives (x, y): each strip counts its texels from the inner corner it starts at.
std::uint32_t RulePixel(int x, int y) {
    const int c = Window.Cell, l = Window.Left, t = Window.Top;
    const int r = l + Window.Width, b = t + Window.Height;
    if (x < l || x >= r || y < t || y >= b) return Background;
    // Which third of the window across and down, and the texel within the cell.
    const int column = x < l + c ? 0 : x >= r - c ? 2 : 1;
    const int row = y < t + c ? 0 : y >= b - c ? 2 : 1;
    const int u = column == 0 ? x - l : column == 2 ? x - (r - c) : (x - (l + c)) % c;
    const int v = row == 0 ? y - t : row == 2 ? y - (b - c) : (y - (t + c)) % c;
    return WindowTexel(column * c + u, row * c + v) & 0xFFFFFF;
}

class TiledWindowOnGlTest : public D3DOnGlTest::D3D9AgainstD3D11OnGlTest,
                            public testing::WithParamInterface<TiledWindow> {};

TEST_P(TiledWindowOnGlTest, DrawsTheRulesPixelsInSoftwareAndOnBothBackEnds) {
    Window = GetParam();
    const int l = Window.Left, t = Window.Top, r = Window.Left + Window.Width, b = Window.Top + Window.Height;
    const std::vector<std::uint32_t> soft = D3DOnGlTest::DrawInSoftware(&DrawTiledWindow);
    ASSERT_EQ(soft.size(), static_cast<std::size_t>(SceneWidth * SceneHeight));
    int unlike = 0;
    for (int y = t - 2; y < b + 2; ++y)
        for (int x = l - 2; x < r + 2; ++x)
            if (soft[static_cast<std::size_t>(y) * SceneWidth + x] != RulePixel(x, y) && ++unlike <= 3)
                ADD_FAILURE() << "software (" << x << ", " << y << "): " << std::hex
                              << soft[static_cast<std::size_t>(y) * SceneWidth + x] << " against the rule's "
                              << RulePixel(x, y);
    EXPECT_EQ(unlike, 0);
    DrawTiledWindow();
    const std::vector<std::uint32_t> nine = ScreenPixels();
    const std::vector<std::uint32_t> eleven = DrawOnDirect3D11(&DrawTiledWindow);
    for (const auto& [name, gpu] :
         {std::pair<const char*, const std::vector<std::uint32_t>*>{"Direct3D 9", &nine},
          std::pair<const char*, const std::vector<std::uint32_t>*>{"Direct3D 11", &eleven}}) {
        const D3DOnGlTest::Agreement a = Agree(*gpu, soft, l - 2, t - 2, r + 2, b + 2, 0);
        std::printf("%s: %.2f %% of the window as the software renderer draws it\n", name, a.Share * 100.0);
        EXPECT_EQ(a.Worst, 0) << name << ": " << a.Share * 100.0 << " % alike";
    }
}

// A 200 x 100 window of 32-pixel cells; one of 24-pixel cells at odd coordinates, whose strips hold
// part tiles at both ends.
INSTANTIATE_TEST_SUITE_P(Windows, TiledWindowOnGlTest,
                         testing::Values(TiledWindow{32, 100, 60, 200, 100},
                                         TiledWindow{24, 131, 77, 150, 90}));

} // namespace TiledOnGlTests
