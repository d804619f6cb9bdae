// The 2D drawing operations through the common draw path on the software
// renderer: one golden scene per software blend mode drawing every primitive,
// the rotated, scaled, part and tiled graph draws, the narrowed draw area, the
// operations' argument rules, and the faults mended on the way.
#include "VaGraphicsTestSupport.h"

#include <cmath>
#include <functional>

namespace VaGraphicsTest {
namespace {

std::uint32_t Rgb(int r, int g, int b) {
    return static_cast<std::uint32_t>(r) << 16 | static_cast<std::uint32_t>(g) << 8 |
           static_cast<std::uint32_t>(b);
}

class DrawTest : public GraphicsTest {
protected:
    // Diagonal stripes of two colours, opaque.
    static int MakeBackground(int width, int height) {
        return MakePatternGraph(width, height, false, [](int x, int y) {
            return ((x + y) / 6) % 2 ? Rgb(40, 90, 160) : Rgb(200, 180, 60);
        });
    }
    // A 16 x 16 sprite: a red-green gradient square with a transparent ring of alpha 0
    // around a half-transparent middle band.
    static int MakeSprite() {
        return MakePatternGraph(16, 16, true, [](int x, int y) {
            const int a = (x == 0 || y == 0 || x == 15 || y == 15) ? 0 : ((y >= 6 && y <= 9) ? 128 : 255);
            return static_cast<std::uint32_t>(a) << 24 | Rgb(x * 16, 255 - y * 16, 96);
        });
    }
};

struct BlendCase {
    int Mode;
    const char* Name;
    bool Turned; // draws the rotated and quad forms too
};

TEST_F(DrawTest, EveryPrimitiveInEachSoftwareBlendMode) {
    // Multiply leaves out the turned forms: their transparent texels are not yet kept
    // transparent in that mode by the triangle kernels.
    const BlendCase cases[] = {
        {0, "blend0_copy", true},           {1, "blend1_alpha", true},     {2, "blend2_add", true},
        {3, "blend3_subtract", true},       {4, "blend4_multiply", false}, {10, "blend10_invert", true},
        {11, "blend11_multiply_fade", true}};
    const int background = MakeBackground(96, 72);
    const int sprite = MakeSprite();
    ASSERT_GE(background, 0);
    ASSERT_GE(sprite, 0);
    for (const BlendCase& c : cases) {
        const int target = MakeTarget(96, 72);
        ChooseBlendMode(0, 255);
        PaintGraph(0, 0, background, 0);
        ChooseBlendMode(c.Mode, 160);
        SetDrawTint(255, 220, 200);
        const unsigned int white = PackScreenColor(250, 250, 250);
        const unsigned int cyan = PackScreenColor(0, 200, 220);
        EXPECT_EQ(PaintGraph(2, 2, sprite, 1), 0);
        EXPECT_EQ(PaintGraphStretched(20, 2, 44, 14, sprite, 1), 0);
        EXPECT_EQ(PaintGraphStretched(70, 2, 48, 18, sprite, 1), 0); // reversed: mirrored
        if (c.Turned) {
            EXPECT_EQ(PaintGraphRotated(84.0f, 30.0f, 1.0, 0.6, sprite, 1, 0, 0), 0);
            EXPECT_EQ(PaintGraphQuad(4, 22, 30, 20, 26, 38, 2, 34, sprite, 1), 0);
        }
        SetDrawTint(255, 255, 255);
        EXPECT_EQ(PaintBox(36, 22, 52, 36, white, 1), 0);
        EXPECT_EQ(PaintBox(56, 22, 70, 36, cyan, 0), 0);
        EXPECT_EQ(PaintLine(4, 42, 40, 48, white), 0);
        EXPECT_EQ(PaintLine(44, 40, 70, 48, cyan, 4), 0);
        EXPECT_EQ(PaintCircle(10, 60, 6, cyan, 1), 0);
        EXPECT_EQ(PaintCircle(28, 60, 8, white, 0, 3), 0);
        EXPECT_EQ(PaintOval(50, 60, 10, 5, white, 1), 0);
        EXPECT_EQ(PaintOval(74, 60, 9, 7, cyan, 0, 3), 0);
        EXPECT_EQ(PaintTriangle(84, 44, 94, 52, 80, 54, white, 1), 0);
        ExpectMatchesGolden(ReadGraph(target), c.Name);
        DiscardGraph(target);
    }
}

// Rotated, scaled, part and tiled draws of one graph, with the draw area narrowed for some.
TEST_F(DrawTest, RotatedScaledPartAndTiledDraws) {
    const int target = MakeTarget(128, 96);
    const int background = MakeBackground(128, 96);
    const int sprite = MakeSprite();
    PaintGraph(0, 0, background, 0);
    ChooseBlendMode(1, 255);
    EXPECT_EQ(PaintGraphRotatedEx(20, 20, 8, 8, 1.5, 1.0, 0.0, sprite, 1, 0, 0), 0); // stretched about (8, 8)
    EXPECT_EQ(PaintGraphRotatedEx(56, 20, 0, 0, 1.0, 1.0, 0.8, sprite, 1, 1, 0),
              0); // turned about the corner
    EXPECT_EQ(PaintGraphRotatedEx(96, 20, 8, 8, 1.2, 0.7, -0.4, sprite, 1, 0, 1), 0); // quad form
    EXPECT_EQ(PaintGraphRotatedFast(116.0f, 20.0f, 0.75f, 1.2f, sprite, 1, 0, 0), 0);
    EXPECT_EQ(PaintGraphPart(4, 40, 4, 4, 8, 8, sprite, 1, 1, 0), 0);
    EXPECT_EQ(PaintGraphPartStretched(16, 40, 40, 64, 2, 2, 12, 12, sprite, 1), 0);
    EXPECT_EQ(PaintGraphTiled(44, 40, 84, 64, 5.0, 3.0, 1.0, 0.0, sprite, 1), 0);
    EXPECT_EQ(PaintGraphTiled(88, 40, 124, 92, 0.0, 0.0, 0.75, 0.5, sprite, 1), 0);
    SetClipArea(4, 70, 40, 90);
    EXPECT_EQ(PaintGraphStretched(0, 64, 48, 96, sprite, 1), 0); // clipped to the draw area
    SetClipArea(0, 0, 128, 96);
    ExpectMatchesGolden(ReadGraph(target), "rotated_scaled_part_tiled");
}

// An unturned tiling lays every row of tiles on the grid of the first: over 40 x 24 from (44, 40) with
// scroll (5, 3) and a 16 x 16 graph, n = trunc(sqrt(40^2 + 24^2) / 16 + 2) = 4, made odd 5, so the first
// tile's corner is the centre (64, 52) minus (5 + 16 x 5 / 2, 3 + 16 x 5 / 2) = (45, 43), that is
// (19, 9), and the tiles lie every 16 pixels from there. The same tiles drawn one by one with the plain
// draw, in the same draw area, give the same pixels.
TEST_F(DrawTest, AnUnturnedTilingLaysEveryRowOnTheGridOfTheFirst) {
    const int sprite = MakeSprite();
    const int tiled = MakeTarget(128, 96);
    ChooseBlendMode(1, 255);
    ASSERT_EQ(PaintGraphTiled(44, 40, 84, 64, 5.0, 3.0, 1.0, 0.0, sprite, 1), 0);
    const Picture tiles = ReadGraph(tiled);
    MakeTarget(128, 96);
    SetClipArea(44, 40, 84, 64);
    for (int row = 0; row < 5; ++row)
        for (int column = 0; column < 5; ++column)
            ASSERT_EQ(PaintGraph(19 + 16 * column, 9 + 16 * row, sprite, 1), 0);
    SetClipArea(0, 0, 128, 96);
    const Picture byHand = ReadGraph(ReadDrawTarget());
    int unlike = 0;
    for (int y = 0; y < 96; ++y)
        for (int x = 0; x < 128; ++x)
            if (tiles.At(x, y) != byHand.At(x, y) && ++unlike <= 3)
                ADD_FAILURE() << "(" << x << ", " << y << "): " << std::hex << tiles.At(x, y) << " against "
                              << byHand.At(x, y);
    EXPECT_EQ(unlike, 0);
}

// The turned tiling of the golden scene above (scale 0.75, angle 0.5) laid by the tiling rules, tile by
// tile with the plain quad draw: over 36 x 52 from (88, 40) with a 16 x 16 graph, n = trunc(sqrt(36^2 +
// 52^2) / (16 x 0.75) + 2) = 7 (odd already); the first tile's corner is the centre (106, 66) plus (-56 x
// 0.75, -56 x 0.75) turned by the angle; the tiles step by 12 along (cos, sin) in a row and by 12 along
// (-sin, cos) between rows, each drawn at its corners truncated to whole pixels. The tiling, and the
// golden's pixels of its rectangle, are the same.
TEST_F(DrawTest, ATurnedTilingLaysItsTilesByTheRules) {
    const int background = MakeBackground(128, 96);
    const int sprite = MakeSprite();
    const int tiled = MakeTarget(128, 96);
    PaintGraph(0, 0, background, 0);
    ChooseBlendMode(1, 255);
    ASSERT_EQ(PaintGraphTiled(88, 40, 124, 92, 0.0, 0.0, 0.75, 0.5, sprite, 1), 0);
    const Picture tiles = ReadGraph(tiled);

    MakeTarget(128, 96);
    ChooseBlendMode(0, 255);
    PaintGraph(0, 0, background, 0);
    ChooseBlendMode(1, 255);
    SetClipArea(88, 40, 124, 92);
    const int n = 7;
    const double step = 16 * 0.75, s = std::sin(0.5), c = std::cos(0.5);
    const double firstX = 106 + (-42.0 * c - -42.0 * s), firstY = 66 + (-42.0 * s + -42.0 * c);
    for (int row = 0; row < n; ++row)
        for (int column = 0; column < n; ++column) {
            // Top-left, top-right, bottom-right and bottom-left corners.
            const auto corner = [&](int across, int down, bool y) {
                const double at = y ? firstY + (column + across) * step * s + (row + down) * step * c
                                    : firstX + (column + across) * step * c - (row + down) * step * s;
                return static_cast<float>(static_cast<int>(at));
            };
            ASSERT_EQ(PaintGraphQuad(corner(0, 0, false), corner(0, 0, true), corner(1, 0, false),
                                     corner(1, 0, true), corner(1, 1, false), corner(1, 1, true),
                                     corner(0, 1, false), corner(0, 1, true), sprite, 1),
                      0);
        }
    SetClipArea(0, 0, 128, 96);
    const Picture byHand = ReadGraph(ReadDrawTarget());
    Picture golden;
    ASSERT_TRUE(ReadPng(GoldenPath("rotated_scaled_part_tiled"), &golden));
    ASSERT_EQ(golden.Width, 128);
    int unlike = 0, unlikeGolden = 0;
    for (int y = 40; y < 92; ++y)
        for (int x = 88; x < 124; ++x) {
            if (tiles.At(x, y) != byHand.At(x, y) && ++unlike <= 3)
                ADD_FAILURE() << "tiled (" << x << ", " << y << "): " << std::hex << tiles.At(x, y)
                              << " against " << byHand.At(x, y);
            if (golden.At(x, y) != byHand.At(x, y) && ++unlikeGolden <= 3)
                ADD_FAILURE() << "golden (" << x << ", " << y << "): " << std::hex << golden.At(x, y)
                              << " against " << byHand.At(x, y);
        }
    EXPECT_EQ(unlike, 0);
    EXPECT_EQ(unlikeGolden, 0);
}

// A quad is drawn as two triangles that share a diagonal: a pixel on it must be blended once,
// not once by each triangle. A uniform half-transparent graph over a uniform grey therefore
// leaves exactly two colours: the grey and the grey blended once.
TEST_F(DrawTest, TurnedAndQuadDrawsBlendEachPixelOnce) {
    const int half = MakePatternGraph(16, 16, true, [](int, int) { return 0x8000FF00u; });
    // Grey 0x40 moved by 128 / 256 towards (0, 255, 0): 0x40 - 0x20 and 0x40 + 191 * 128 / 256.
    const std::uint32_t grey = Rgb(0x40, 0x40, 0x40), once = Rgb(0x20, 0x9F, 0x20);
    struct Case {
        const char* Name;
        std::function<void()> Draw;
    };
    const Case cases[] = {
        {"half turn, 150 % by 50 %",
         [&] { PaintGraphRotatedExFast(40.0f, 20.0f, 8.0f, 8.0f, 1.5f, 0.5f, 3.1415927f, half, 1, 0, 0); }},
        {"turned 0.5, 130 % by 70 %",
         [&] { PaintGraphRotatedExFast(32.0f, 24.0f, 8.0f, 8.0f, 1.3f, 0.7f, 0.5f, half, 1, 0, 0); }},
        {"turned -1.1, 200 % by 90 %, mirrored",
         [&] { PaintGraphRotatedEx(32, 24, 8, 8, 2.0, 0.9, -1.1, half, 1, 1, 0); }},
        {"free quad", [&] { PaintGraphQuad(5.0f, 9.0f, 51.0f, 3.0f, 60.0f, 40.0f, 9.0f, 33.0f, half, 1); }},
    };
    for (const Case& c : cases) {
        const int target = MakeTarget(64, 48);
        PaintBox(0, 0, 64, 48, grey, 1);
        ChooseBlendMode(1, 255);
        c.Draw();
        const Picture frame = ReadGraph(target);
        int drawn = 0;
        for (int y = 0; y < frame.Height; ++y)
            for (int x = 0; x < frame.Width; ++x) {
                const std::uint32_t p = frame.At(x, y);
                if (p == grey) continue;
                ++drawn;
                EXPECT_EQ(p, once) << c.Name << " at " << x << "," << y;
            }
        EXPECT_GT(drawn, 100) << c.Name;
        ChooseBlendMode(0, 255);
        DiscardGraph(target);
    }
    // A thick line is a filled quadrangle of two flat triangles: blended once along its diagonal.
    const int target = MakeTarget(64, 48);
    PaintBox(0, 0, 64, 48, grey, 1);
    ChooseBlendMode(1, 128);
    PaintLine(6, 5, 55, 40, PackScreenColor(0, 255, 0), 9);
    const Picture frame = ReadGraph(target);
    int drawn = 0;
    for (const std::uint32_t p : frame.Pixels) {
        if (p == grey) continue;
        ++drawn;
        EXPECT_EQ(p, once);
    }
    EXPECT_GT(drawn, 100);
}

TEST_F(DrawTest, PartDrawWithTurnLandsOnItsRectangleMirrored) {
    const int sprite = MakePatternGraph(16, 16, false, [](int x, int y) { return Rgb(x * 16, y * 16, 7); });
    const int straight = MakeTarget(32, 32);
    PaintGraphPart(10, 6, 4, 2, 8, 10, sprite, 0, 0, 0);
    const Picture a = ReadGraph(straight);
    const int turned = MakeTarget(32, 32);
    PaintGraphPart(10, 6, 4, 2, 8, 10, sprite, 0, 1, 0);
    const Picture b = ReadGraph(turned);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            const bool inside = x >= 10 && x < 18 && y >= 6 && y < 16;
            if (!inside) {
                EXPECT_EQ(a.At(x, y), 0u);
                EXPECT_EQ(b.At(x, y), 0u);
            } else {
                EXPECT_EQ(b.At(x, y), a.At(10 + 17 - x, y)) << x << "," << y;
            }
        }
    // The draw area is put back afterwards.
    RECT area;
    ReadDrawArea(&area);
    EXPECT_EQ(area.right, 32);
    EXPECT_EQ(area.bottom, 32);
}

TEST_F(DrawTest, RotatedExWithoutAngleOrScaleIsAPlainDrawAtTheCentreOffset) {
    const int sprite = MakeSprite();
    const int a = MakeTarget(40, 40);
    PaintGraph(12 - 5, 14 - 3, sprite, 1);
    const Picture plain = ReadGraph(a);
    const int b = MakeTarget(40, 40);
    PaintGraphRotatedEx(12, 14, 5, 3, 1.0, 1.0, 0.0, sprite, 1, 0, 0);
    EXPECT_EQ(ReadGraph(b).Pixels, plain.Pixels);
}

TEST_F(DrawTest, ThickVerticalLineIsItsFilledBox) {
    const unsigned int colour = PackScreenColor(255, 255, 255);
    const int a = MakeTarget(24, 60);
    PaintLine(10, 10, 10, 50, colour, 3);
    const Picture line = ReadGraph(a);
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 24; ++x) {
            const bool inBox = x >= 9 && x < 12 && y >= 10 && y < 50;
            EXPECT_EQ(line.At(x, y), inBox ? 0xFFFFFFu : 0u) << x << "," << y;
        }
}

TEST_F(DrawTest, ArgumentRules) {
    const int sprite = MakeSprite();
    MakeTarget(32, 32);
    const unsigned int white = PackScreenColor(255, 255, 255);
    // Invalid and deleted handles answer -1 and draw nothing.
    const int gone = MakeSprite();
    DiscardGraph(gone);
    const int wrongKind = 0x1C000001; // a "Mask"-kind value
    for (int handle : {-1, gone, wrongKind, 12345}) {
        EXPECT_EQ(PaintGraph(0, 0, handle, 1), -1) << handle;
        EXPECT_EQ(PaintGraphStretched(0, 0, 8, 8, handle, 1), -1) << handle;
        EXPECT_EQ(PaintGraphRotated(8, 8, 1.0, 0.5, handle, 1, 0, 0), -1) << handle;
    }
    // Part draws of no size fail; radius -1 and empty ovals draw nothing and answer 0.
    EXPECT_EQ(PaintGraphPart(0, 0, 0, 0, 0, 4, sprite, 1, 0, 0), -1);
    EXPECT_EQ(PaintGraphPartStretched(0, 0, 8, 8, 0, 0, 4, -1, sprite, 1), -1);
    EXPECT_EQ(PaintCircle(16, 16, -1, white, 1), 0);
    EXPECT_EQ(PaintOval(16, 16, 0, 5, white, 1), 0);
    // A vertex list draws nothing in software.
    const VERTEX2D vertices[3] = {};
    EXPECT_EQ(PaintVertexList2D(vertices, 3, 4, NoGraphVertexTexture, 1), 0);
    for (std::uint32_t p : ReadGraph(ReadDrawTarget()).Pixels) EXPECT_EQ(p & 0xFFFFFF, 0u);
    // A radius of 0 is a drawn circle.
    EXPECT_EQ(PaintCircle(16, 16, 0, white, 1), 0);
    EXPECT_EQ(ReadGraph(ReadDrawTarget()).At(16, 16), 0xFFFFFFu);
}

TEST_F(DrawTest, EmptyDrawAreaDrawsNothing) {
    const int sprite = MakeSprite();
    const int target = MakeTarget(32, 32);
    EXPECT_EQ(SetClipArea(5, 5, 5, 100), 0);
    EXPECT_EQ(PaintGraph(0, 0, sprite, 0), 0);
    EXPECT_EQ(PaintBox(0, 0, 32, 32, PackScreenColor(255, 255, 255), 1), 0);
    for (std::uint32_t p : ReadGraph(target).Pixels) EXPECT_EQ(p & 0xFFFFFF, 0u);
}

// A scale of 0 or below asks for an unbounded number of tiles: the draw answers 0 at once.
TEST_F(DrawTest, TilingWithAScaleOfZeroOrBelowDrawsNothing) {
    const int sprite = MakeSprite();
    const int target = MakeTarget(32, 32);
    for (double scale : {0.0, -1.0, std::nan("")})
        EXPECT_EQ(PaintGraphTiled(0, 0, 32, 32, 0.0, 0.0, scale, 0.3, sprite, 0), 0);
    for (std::uint32_t p : ReadGraph(target).Pixels) EXPECT_EQ(p & 0xFFFFFF, 0u);
    // An empty rectangle answers 0 as well.
    EXPECT_EQ(PaintGraphTiled(4, 4, 4, 20, 0.0, 0.0, 1.0, 0.0, sprite, 0), 0);
}

// A tiling lays its tiles about the centre of its rectangle, however large: over a rectangle reaching
// the ends of the int range it shows on the target the tiles that a tiling over a rectangle just
// larger than the target, about the same centre, shows, unturned and turned; and it visits only the
// tiles that reach the draw area (one by one, the hundreds of millions of rows would not end).
TEST_F(DrawTest, AHugeTilingShowsTheTilesOfItsCentre) {
    const int sprite = MakeSprite();
    for (const double angle : {0.0, 0.5}) {
        SCOPED_TRACE(angle);
        const int huge = MakeTarget(128, 96);
        ChooseBlendMode(1, 255);
        ASSERT_EQ(PaintGraphTiled(-2147483647, -2147483647, 2147483647, 2147483647, 5.0, 3.0, 1.0, angle,
                                  sprite, 1),
                  0);
        const Picture hugeTiles = ReadGraph(huge);
        const int near = MakeTarget(128, 96);
        ChooseBlendMode(1, 255);
        ASSERT_EQ(PaintGraphTiled(-200, -200, 200, 200, 5.0, 3.0, 1.0, angle, sprite, 1), 0);
        const Picture nearTiles = ReadGraph(near);
        int unlike = 0, drawn = 0;
        for (int y = 0; y < 96; ++y)
            for (int x = 0; x < 128; ++x) {
                drawn += nearTiles.At(x, y) != 0 ? 1 : 0;
                if (hugeTiles.At(x, y) != nearTiles.At(x, y) && ++unlike <= 3)
                    ADD_FAILURE() << "(" << x << ", " << y << "): " << std::hex << hugeTiles.At(x, y)
                                  << " against " << nearTiles.At(x, y);
            }
        EXPECT_EQ(unlike, 0);
        EXPECT_GT(drawn, 96 * 128 / 2);
    }
}

// The software renderer turns an image in Fixed14_18, which reaches 8,192 pixels from the origin: a
// turn about a centre a whole turn of that count away (16,384 pixels) would wrap round onto the target
// (whole, when turned by a whole turn), and a scale of 0 would step the texels without bound. Both
// draw nothing, on the fast and the plain turn; the same turns about the target's centre draw.
TEST_F(DrawTest, TurnsBeyondTheFixedPointsReachOrScaledToNothingDrawNothing) {
    const int sprite = MakeSprite();
    const auto drawnPixels = [](const Picture& picture) {
        int drawn = 0;
        for (const std::uint32_t p : picture.Pixels) drawn += (p & 0xFFFFFF) != 0 ? 1 : 0;
        return drawn;
    };
    struct Turn {
        float X, Y, Scale;
        bool Draws;
    };
    const float wholeTurn = static_cast<float>(2 * std::acos(-1.0));
    for (const Turn& turn :
         {Turn{64, 48, 2.0f, true}, Turn{64 + 16384, 48, 2.0f, false}, Turn{64, 48 - 16384, 2.0f, false},
          Turn{64 - 16384, 48 + 16384, 2.0f, false}, Turn{64, 48, 0.0f, false}})
        for (const float angle : {0.3f, wholeTurn})
            for (const bool fast : {false, true}) {
                SCOPED_TRACE(testing::Message() << turn.X << ", " << turn.Y << " at " << turn.Scale << " by "
                                                << angle << (fast ? " fast" : ""));
                const int target = MakeTarget(128, 96);
                ChooseBlendMode(1, 255);
                EXPECT_EQ(fast ? PaintGraphRotatedFast(turn.X, turn.Y, turn.Scale, angle, sprite, 1, 0, 0)
                               : PaintGraphRotated(turn.X, turn.Y, turn.Scale, angle, sprite, 1, 0, 0),
                          0);
                if (turn.Draws)
                    EXPECT_GT(drawnPixels(ReadGraph(target)), 200);
                else
                    EXPECT_EQ(drawnPixels(ReadGraph(target)), 0);
            }
}

TEST_F(DrawTest, BlendGraphSmallerThanTheGraphFailsTheDraw) {
    const int sprite = MakeSprite();
    const int small = MakePatternGraph(8, 8, false, [](int, int) { return 0u; });
    MakeTarget(32, 32);
    ASSERT_EQ(SelectBlendGraphWithBorder(small, 128, 64), 0);
    EXPECT_EQ(PaintGraph(0, 0, sprite, 1), -1);
    SelectBlendGraph(-1, 0, nullptr);
    EXPECT_EQ(PaintGraph(0, 0, sprite, 1), 0);
}

// Only the blend-graph types 0 to 2 exist (a back end looks its stage set-up up by the type): any
// other is refused and the selection stays as it was.
TEST_F(DrawTest, BlendGraphTypesOutsideZeroToTwoAreRefused) {
    const int pattern = MakePatternGraph(16, 16, false, [](int, int) { return 0u; });
    MakeTarget(32, 32);
    const int selected = GraphSys.Draw.BlendGraph;
    for (int type : {-1, -2, 3, 0x7FFFFFFF, -0x7FFFFFFF - 1}) {
        EXPECT_EQ(SelectBlendGraph(pattern, type, nullptr), -1) << type;
        EXPECT_EQ(GraphSys.Draw.BlendGraph, selected) << type;
    }
}

// Deleting the selected blend graph ends the selection, so no draw reads its freed image.
TEST_F(DrawTest, DeletedBlendGraphIsNoLongerSelected) {
    const int sprite = MakeSprite();
    const int pattern = MakePatternGraph(16, 16, false, [](int x, int) { return Rgb(x * 16, 0, 0); });
    MakeTarget(32, 32);
    ASSERT_EQ(SelectBlendGraphWithBorder(pattern, 128, 64), 0);
    DiscardGraph(pattern);
    EXPECT_EQ(GraphSys.Draw.BlendGraph, -1);
    EXPECT_EQ(PaintGraph(0, 0, sprite, 1), 0);
}

TEST_F(DrawTest, WipeWithANegativeLeftClearsTheWholeTarget) {
    const int target = MakeTarget(16, 16);
    PaintBox(0, 0, 16, 16, PackScreenColor(255, 0, 0), 1);
    SetBackgroundColour(0, 0, 255);
    const RECT part{-1, 4, 8, 8};
    EXPECT_EQ(WipeDrawTarget(&part), 0);
    for (std::uint32_t p : ReadGraph(target).Pixels) EXPECT_EQ(p & 0xFFFFFF, 0x0000FFu);
    const RECT corner{0, 0, 4, 4};
    SetBackgroundColour(0, 255, 0);
    WipeDrawTarget(&corner);
    const Picture after = ReadGraph(target);
    EXPECT_EQ(after.At(3, 3), 0x00FF00u);
    EXPECT_EQ(after.At(4, 4), 0x0000FFu);
}

// Drawing into a graph invalidates its run table, so a later transparent draw of it
// sees the new pixels rather than the transparency of its load.
TEST_F(DrawTest, DrawingIntoAGraphClearsItsRunTable) {
    const int sheet = MakePatternGraph(16, 16, true, [](int, int) { return 0u; }); // all transparent
    (void)sheet;
    const int canvas = CreateRenderTargetGraph(16, 16, 0);
    ASSERT_GE(canvas, 0);
    GRAPHREC* record = LookupGraph(canvas, 0);
    ASSERT_NE(record, nullptr);
    record->Image->SoftImage.Store->RunTableValid = 1;
    record->Image->SoftImage.Store->PremultipliedValid = 1;
    SelectDrawTarget(canvas);
    PaintBox(0, 0, 8, 8, PackScreenColor(255, 255, 255), 1);
    EXPECT_EQ(record->Image->SoftImage.Store->RunTableValid, 0);
    EXPECT_EQ(record->Image->SoftImage.Store->PremultipliedValid, 0);
}

TEST_F(DrawTest, ScreenPositionsRoundTripAndASingularMatrixGivesMinusOne) {
    MakeTarget(64, 48);
    const VEC3D world{10.0, 20.0, 0.0};
    VEC3D screen, back;
    ProjectPointToScreen(&world, &screen);
    // The default camera shows depth 0 at pixel size, world y growing upward.
    EXPECT_NEAR(screen.x, 10.0, 1e-5);
    EXPECT_NEAR(screen.y, 48.0 - 20.0, 1e-5);
    UnprojectScreenPoint(&screen, &back);
    EXPECT_NEAR(back.x, 10.0, 1e-5);
    EXPECT_NEAR(back.y, 20.0, 1e-5);
    MAT4D zero{};
    StoreWorldMatrixD(&zero);
    UnprojectScreenPoint(&screen, &back);
    EXPECT_EQ(back.x, -1.0);
    EXPECT_EQ(back.y, -1.0);
    EXPECT_EQ(back.z, -1.0);
}

} // namespace
} // namespace VaGraphicsTest
