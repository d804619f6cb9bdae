// Picture drawing on the software renderer: golden images of the blend kinds, rotated, tinted
// and additive pictures, windows and shapes, with a few pixels checked against values worked out
// by hand; and the geometry that drawing stores (anchors, culling, fades, looping maps, tone).
#include "PictureTestSupport.h"

#include "world/SystemState.h"

namespace {

using namespace PictureTest;
using VaGraphicsTest::ExpectMatchesGolden;

// A 16 x 16 picture: opaque red, half-transparent green, opaque blue and opaque grey quarters.
std::uint32_t Quarters(int x, int y) {
    if (y < 8) return x < 8 ? 0xFFFF0000u : 0x8000FF00u;
    return x < 8 ? 0xFF0000FFu : 0xFF808080u;
}

class PictureDrawTest : public PictureFixture {
protected:
    void SetUp() override {
        PictureFixture::SetUp();
        WriteImage("Picture/q.png", 16, 16, Quarters);
        savedTone_ = g_SystemState.ToneCurrent;
    }
    void TearDown() override {
        g_SystemState.ToneCurrent = savedTone_;
        PictureFixture::TearDown();
    }
    // A render target of the size, filled with dark grey, as the draw target.
    static int Canvas(int width, int height) {
        const int target = MakeTarget(width, height);
        VaVor::PaintBox(0, 0, width, height, VaVor::PackScreenColor(0x40, 0x40, 0x40), 1);
        return target;
    }
    static void ShowQ(std::int32_t n, std::int32_t x, std::int32_t y, std::int32_t blend = 0,
                      std::int32_t angle = 0, std::int32_t colour = PictureNeutralColour,
                      std::int32_t opacity = 255) {
        ShowPictureRange(n, n, "Picture/q.png", 1, 1, x, y, 1, opacity, blend, 0, 100, 100, angle, 0, colour,
                         0, false, false);
    }
    static void ExpectNear(std::uint32_t pixel, int r, int g, int b) {
        EXPECT_NEAR(static_cast<int>(pixel >> 16 & 255), r, 1);
        EXPECT_NEAR(static_cast<int>(pixel >> 8 & 255), g, 1);
        EXPECT_NEAR(static_cast<int>(pixel & 255), b, 1);
    }
    std::array<std::int16_t, 3> savedTone_{};
};

TEST_F(PictureDrawTest, BlendKinds) {
    const int target = Canvas(92, 20);
    for (int kind = 0; kind < 5; ++kind) ShowQ(kind, 2 + 18 * kind, 2, kind);
    DrawPictureLayer(0);
    const VaGraphicsTest::Picture frame = ReadGraph(target);
    ExpectMatchesGolden(frame, "picture_blend_kinds");
    // Worked by hand on the opaque red quarter over grey 0x40: alpha gives red; add saturates red
    // and keeps the grey's green and blue; subtract empties red.
    EXPECT_EQ(frame.At(4, 4), 0xFF0000u);
    EXPECT_EQ(frame.At(22, 4), 0xFF4040u);
    EXPECT_EQ(frame.At(40, 4), 0x004040u);
    // Alpha blend of the half-transparent green quarter: 0x40 + (0xFF - 0x40) x 128 / 255 in green.
    ExpectNear(frame.At(13, 4), 0x40 * 127 / 255, 0x40 + (0xFF - 0x40) * 128 / 255, 0x40 * 127 / 255);
}

TEST_F(PictureDrawTest, RotatedAndZoomedPictures) {
    const int target = Canvas(64, 40);
    ShowQ(1, 4, 4, 0, 450);
    ShowPictureRange(2, 2, "Picture/q.png", 1, 1, 40, 20, 1, 255, 0, 0, 150, 50, 1800, 1,
                     PictureNeutralColour, 0, false, false);
    DrawPictureLayer(0);
    const VaGraphicsTest::Picture frame = ReadGraph(target);
    ExpectMatchesGolden(frame, "picture_rotated");
    // Half a turn about its centre (40, 20): the grey quarter is now up-left, the red down-right.
    ExpectNear(frame.At(36, 18), 0x80, 0x80, 0x80);
    ExpectNear(frame.At(44, 21), 0xFF, 0, 0);
}

TEST_F(PictureDrawTest, TintedAndAdditiveColours) {
    const int target = Canvas(56, 20);
    // Red at 50 %: darkened in the first pass. Red at 200 %: an added red pass. Blue at 0 % and
    // green at 150 %.
    ShowQ(1, 2, 2, 0, 0, 50 * 65536 + 100 * 256 + 100);
    ShowQ(2, 20, 2, 0, 0, 200 * 65536 + 100 * 256 + 100);
    ShowQ(3, 38, 2, 0, 0, 100 * 65536 + 150 * 256 + 0);
    DrawPictureLayer(0);
    const VaGraphicsTest::Picture frame = ReadGraph(target);
    ExpectMatchesGolden(frame, "picture_tinted");
    // Grey 0x80 at red 50 %: red x (255 - 127) / 255. At red 200 %: grey, then grey's red added.
    ExpectNear(frame.At(14, 14), 0x80 * 128 / 255, 0x80, 0x80);
    ExpectNear(frame.At(32, 14), 0xFF, 0x80, 0x80);
    // Opaque red at red 200 %: already full; its green and blue stay empty.
    EXPECT_EQ(frame.At(22, 4), 0xFF0000u);
}

TEST_F(PictureDrawTest, WindowsAndShapes) {
    // A 3 x 3 window image of 4-pixel cells: frame cells white, the centre blue.
    WriteImage("Picture/win.png", 12, 12, [](int x, int y) {
        return x / 4 == 1 && y / 4 == 1 ? 0xFF2040C0u : (x + y) % 2 ? 0xFFFFFFFFu : 0xFF000000u;
    });
    const int target = Canvas(96, 48);
    auto window = [](std::int32_t n, const char* name, int x, int y, int w, int h, int blend = 0,
                     std::int32_t colour = PictureNeutralColour) {
        ShowPictureRange(n, n, name, w, h, x, y, 1, 255, blend, 0, 100, 100, 0, 0, colour, 0, false, true);
    };
    window(1, "Picture/win.png", 2, 2, 30, 20);
    window(2, "Picture/win.png", 2, 24, 30, 20, PictureTiledFlag);
    window(3, "<SQUARE>FRAME", 36, 2, 16, 12, 0, 100 * 65536 + 50 * 256 + 50);
    window(4, "<CIRCLE>", 56, 2, 16, 12);
    window(5, "<TRI-UP>", 76, 2, 16, 12, 0, 50 * 65536 + 100 * 256 + 50);
    window(6, "<GRADX-900-009>", 36, 24, 40, 10);
    window(7, "<GRADY-090-909>", 80, 24, 12, 20);
    DrawPictureLayer(0);
    const VaGraphicsTest::Picture frame = ReadGraph(target);
    ExpectMatchesGolden(frame, "picture_windows_shapes");
    // The stretched window's centre, and the gradient's ends: digit 9 is 255, 0 is 0.
    EXPECT_EQ(frame.At(16, 12), 0x2040C0u);
    EXPECT_EQ(frame.At(36, 28), 0xFF0000u);
    // The last strip: 255 - 255 x 39 / 40 red, 0 + 255 x 39 / 40 blue (truncated).
    EXPECT_EQ(frame.At(75, 28), 0x0700F8u);
}

// A tiled window picture scrolls each tiling by ((extent - cell) mod (2 x cell)) / 2, which puts a
// tile's edge on every inner corner: each strip starts with its cell's first texel there, the corners
// are at their size, and no strip repeats a column or row of its cell out of turn. Every pixel of a
// 44 x 30 window of 8-pixel cells, whose texels tell cell, column and row apart, against that rule.
TEST_F(PictureDrawTest, ATiledWindowStartsEachStripAtItsInnerCorner) {
    constexpr int Cell = 8, Left = 5, Top = 4, Width = 44, Height = 30;
    const auto texel = [](int x, int y) {
        const int cell = (y / Cell) * 3 + x / Cell;
        return 0xFF000000u | static_cast<std::uint32_t>(cell * 28) << 16 |
               static_cast<std::uint32_t>(x % Cell * 16) << 8 | static_cast<std::uint32_t>(y % Cell * 16);
    };
    WriteImage("Picture/cells.png", 3 * Cell, 3 * Cell, texel);
    const int target = Canvas(56, 40);
    ShowPictureRange(1, 1, "Picture/cells.png", Width, Height, Left, Top, 1, 255, PictureTiledFlag, 0, 100,
                     100, 0, 0, PictureNeutralColour, 0, false, true);
    DrawPictureLayer(0);
    const VaGraphicsTest::Picture frame = ReadGraph(target);
    const int right = Left + Width, bottom = Top + Height;
    int unlike = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 56; ++x) {
            std::uint32_t want = 0x404040u;
            if (x >= Left && x < right && y >= Top && y < bottom) {
                const int column = x < Left + Cell ? 0 : x >= right - Cell ? 2 : 1;
                const int row = y < Top + Cell ? 0 : y >= bottom - Cell ? 2 : 1;
                const int u = column == 0   ? x - Left
                              : column == 2 ? x - (right - Cell)
                                            : (x - Left - Cell) % Cell;
                const int v = row == 0 ? y - Top : row == 2 ? y - (bottom - Cell) : (y - Top - Cell) % Cell;
                want = texel(column * Cell + u, row * Cell + v) & 0xFFFFFFu;
            }
            if (frame.At(x, y) != want && ++unlike <= 3)
                ADD_FAILURE() << "(" << x << ", " << y << "): " << std::hex << frame.At(x, y) << " against "
                              << want;
        }
    EXPECT_EQ(unlike, 0);
}

// Free corners on a map looping both ways, their average exactly at the lower bound of each axis
// (the map 160 pixels, the screen 640 x 480: bounds -240 and -160): vertically that wraps a map
// forward, horizontally not.
// A gradient shape of 2,000,000,000 pixels from x = -1,000,000,000 shows on the canvas the strips its
// colours give there: strip i of n = 2,000,000,000 has red 255 - 255 x i / n and blue 255 x i / n
// (truncated), so pixel x, strip 1,000,000,000 + x, is red 128 and blue 127 near the left. Only those
// strips are drawn: one by one, the two billion would not end.
TEST_F(PictureDrawTest, AHugeGradientShowsItsStripsOnTheScreen) {
    const int target = Canvas(96, 20);
    ShowPictureRange(1, 1, "<GRADX-900-009>", 2000000000, 10, -1000000000, 4, 1, 255, 0, 0, 100, 100, 0, 0,
                     PictureNeutralColour, 0, false, true);
    DrawPictureLayer(0);
    const VaGraphicsTest::Picture frame = ReadGraph(target);
    for (const int x : {0, 10, 95}) {
        const std::int64_t i = 1000000000LL + x, n = 2000000000;
        const auto blue = static_cast<std::uint32_t>(255 * i / n), red = 255 - blue;
        EXPECT_EQ(frame.At(x, 8), red << 16 | blue) << x;
    }
    EXPECT_EQ(frame.At(10, 2), 0x404040u);
}

TEST_F(PictureDrawTest, FreeCornersAtTheLowerBoundWrapOnlyVertically) {
    g_ChipSize = 16;
    g_CurrentMap.Map.Width = 10;
    g_CurrentMap.Map.Height = 10;
    g_CurrentMap.LoopHorizontal = 1;
    g_CurrentMap.LoopVertical = 1;
    ShowPictureCornersRange(1, 1, "Picture/q.png", 1, 1, {-250, -170, -230, -170, -250, -150, -230, -150}, 1,
                            255, PictureMapFixedFlag, 0, PictureKeepValue, PictureKeepValue, PictureKeepValue,
                            0, PictureNeutralColour, 0, false);
    Picture(1)->Draw(false);
    EXPECT_EQ(Picture(1)->AnchorOffsetX, 0);
    EXPECT_EQ(Picture(1)->AnchorOffsetY, 160);
    EXPECT_EQ(Picture(1)->ShownRect, (std::array<double, 4>{-250, -230, -10, 10}));
}

TEST_F(PictureDrawTest, WhatDrawsNothing) {
    const int target = Canvas(20, 20);
    ShowQ(1, 2, 2, 0, 0, PictureNeutralColour, 0);
    ShowPictureRange(2, 2, "Picture/q.png", 1, 1, 2, 2, 0, 255, 0, 0, 100, 100, 0, 0, PictureNeutralColour, 0,
                     false, false);
    DrawPictureLayer(0);
    for (std::uint32_t pixel : ReadGraph(target).Pixels) EXPECT_EQ(pixel & 0xFFFFFF, 0x404040u);
    EXPECT_EQ(Picture(1)->DrawCache, -1);
    EXPECT_EQ(Picture(2)->DrawCache, -1);
}

TEST_F(PictureDrawTest, GeometryAnchorsFadesLoopsAndTone) {
    // Anchor 4 at (320, 240), a 100 x 50 cell at 200 %.
    WriteImage("Picture/big.png", 100, 50);
    ShowPictureRange(1, 1, "Picture/big.png", 1, 1, 320, 240, 1, 255, 0, 0, 200, 200, 0, 4,
                     PictureNeutralColour, 0, false, false);
    Picture(1)->Draw(false);
    EXPECT_EQ(Picture(1)->ShownRect, (std::array<double, 4>{120, 320, 140, 240}));

    // Erasing over 30 frames: the opacity falls linearly, the picture stands at its target.
    MovePictureRange(1, 1, 0, 0, PictureKeepValue, PictureKeepValue, 15, 60, PictureKeepValue,
                     PictureKeepValue, PictureKeepValue, PictureKeepColour, 0, false);
    ErasePictureRange(1, 1, 30, 0, PictureKeepColour);
    Frames(15);
    MakeTarget(8, 8);
    Picture(1)->Draw(true);
    EXPECT_EQ(Picture(1)->DrawCache, 255 * 15 / 30);
    EXPECT_EQ(Picture(1)->ShownRect[1], 0);

    // A map-fixed picture on a looping map narrower than the screen wraps by the map's width.
    g_ChipSize = 16;
    g_CurrentMap.Map.Width = 10;
    g_CurrentMap.Map.Height = 10;
    g_CurrentMap.LoopHorizontal = 1;
    ShowPictureRange(2, 2, "Picture/q.png", 1, 1, 0, 0, 1, 255, PictureMapFixedFlag, 0, 100, 100, 0, 0,
                     PictureNeutralColour, 0, false, false);
    g_CurrentMap.ScrollX = 4 * 300;
    Picture(2)->Draw(false);
    EXPECT_EQ(Picture(2)->ShownRect[0], -300 + 160);
    EXPECT_EQ(Picture(2)->AnchorOffsetX, 160);
    EXPECT_EQ(QueryPictureInfo(2, 0), -140);

    // Pictures below the map take the map's tone (data of version 306 on): red -64 tints red by 191.
    g_BasicGameInfo.Value(ValueGameDataVersion) = 306;
    g_SystemState.ToneCurrent = {-64, 0, 0};
    WriteImage("Picture/white.png", 4, 4, [](int, int) { return 0xFFFFFFFFu; });
    const int target = MakeTarget(8, 8);
    ShowPictureRange(-5, -5, "Picture/white.png", 1, 1, 0, 0, 1, 255, 0, 0, 100, 100, 0, 0,
                     PictureNeutralColour, 0, false, false);
    DrawPictureLayer(-1);
    ExpectNear(ReadGraph(target).At(1, 1), 191, 255, 255);
    g_BasicGameInfo.Value(ValueGameDataVersion) = 305;
    DrawPictureLayer(-1);
    ExpectNear(ReadGraph(target).At(1, 1), 255, 255, 255);
}

} // namespace
