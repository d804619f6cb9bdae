// Which pixels zoomed and rotated draws cover on the GPU and which texels they take: the same draws,
// made through the graphics core's operations as pictures are drawn, by the software renderer and by
// both Direct3D back ends on the GL executor, compared box by box. Point-sampled draws take the
// software renderer's texels; bilinear ones stay within 2 of it.
#include "D3DOnGlTestSupport.h"

#include "VaBase.h"
#include "VaFont.h"
#include "VaGraphics.h"
#include "VaHandle.h"
#include "VaSoftImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace VaVor;

namespace TexelMappingOnGlTests {
namespace {

using D3DOnGlTest::SceneHeight;
using D3DOnGlTest::SceneWidth;
using D3DOnGlTest::TestFontSystem;

constexpr std::uint32_t Background = 0x000000u;
constexpr std::uint32_t OutlineBlue = 0x3050E0u; // text outlines that show on the background
constexpr double Degree = 3.14159265358979323846 / 180.0;

// A graph made from 0xAARRGGBB texels where the scene is drawn (a texture on a device, an image in
// memory in software).
int MakeGraph(int width, int height, const std::function<std::uint32_t(int, int)>& texel, bool alpha) {
    std::vector<std::uint32_t> texels(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) texels[static_cast<std::size_t>(y) * width + x] = texel(x, y);
    BASEIMAGE image{};
    SetArgb8ColorFormat(&image.ColorFormat);
    if (!alpha) image.ColorFormat.AlphaMask = 0, image.ColorFormat.AlphaWidth = 0;
    image.Width = width;
    image.Height = height;
    image.Pitch = width * 4;
    image.Pixels = texels.data();
    return MakeGraphFromBaseImage(&image, nullptr, 1, 0);
}

// One-texel detail: opaque texels whose red and green tell their column and row (blue is random), none
// of the background's colour. Every texel differs from its neighbours by 12 or more, so a pixel that
// takes a neighbouring texel (a one-texel checker flipped) shows it.
int MakeSpeckled(int width, int height, std::uint32_t seed) {
    std::mt19937 random(seed);
    return MakeGraph(
        width, height,
        [&](int x, int y) {
            return 0xFF000000u | static_cast<std::uint32_t>(32 + 12 * x) << 16 |
                   static_cast<std::uint32_t>(32 + 12 * y) << 8 |
                   (static_cast<std::uint32_t>(random()) & 0xFF);
        },
        false);
}

// A smooth picture, as photographs drawn bilinearly are: no channel steps by more than 1 between
// neighbouring texels.
int MakeSmooth(int width, int height) {
    return MakeGraph(
        width, height,
        [](int x, int y) {
            return 0xFF000000u | static_cast<std::uint32_t>(60 + x) << 16 |
                   static_cast<std::uint32_t>(40 + y) << 8 | static_cast<std::uint32_t>(100 + (x + y) / 2);
        },
        false);
}

// A string picture's image: strokes one texel wide with half-transparent fringes on transparent
// texels.
int MakeLettering(int width, int height) {
    return MakeGraph(
        width, height,
        [](int x, int y) {
            const bool stroke = x % 4 == 1 || y % 5 == 2 || (x + y) % 7 == 0;
            const bool fringe = x % 4 == 2 || y % 5 == 3;
            const std::uint32_t a = stroke ? 255u : fringe ? 96u : 0u;
            return a << 24 | 0xF0E0D0u;
        },
        true);
}

// A number as a case's name shows it: 1.5, 1, -70.
std::string Shown(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// One draw of a table: its name, the least share of its box that must lie within the tolerance of the
// software renderer, and the draw into its 80 x 80 cell of the scene (cells in rows of eight).
struct Case {
    std::string Name;
    double Least;
    std::function<void(int left, int top)> Draw;
};

constexpr int Cell = 80, Columns = SceneWidth / Cell;

void DrawCases(const std::vector<Case>& cases) {
    ASSERT_EQ(PaintFilledBox(0, 0, SceneWidth, SceneHeight, Background), 0);
    // Graphs are drawn only once the library runs.
    const int running = LibInitialized;
    LibInitialized = 1;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        cases[i].Draw(static_cast<int>(i % Columns) * Cell, static_cast<int>(i / Columns) * Cell);
        ChooseBlendMode(0, 255);
        SetSamplingMode(0);
    }
    LibInitialized = running;
}

// A case's box: the smallest rectangle of its cell that holds every pixel either picture drew (every
// pixel not of the background colour).
struct Box {
    int Left, Top, Right, Bottom;
};
Box DrawnBox(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b, std::size_t index) {
    const int left = static_cast<int>(index % Columns) * Cell, top = static_cast<int>(index / Columns) * Cell;
    Box box{left + Cell, top + Cell, left, top};
    for (int y = top; y < top + Cell; ++y)
        for (int x = left; x < left + Cell; ++x) {
            const std::size_t at = static_cast<std::size_t>(y) * SceneWidth + x;
            if (a[at] == Background && b[at] == Background) continue;
            box.Left = std::min(box.Left, x), box.Right = std::max(box.Right, x + 1);
            box.Top = std::min(box.Top, y), box.Bottom = std::max(box.Bottom, y + 1);
        }
    return box;
}

// How far a channel of the device's pixel may lie below and above the software renderer's; and the
// outline colour of text, when the device's pixel may show it where the software renderer's shows the
// background (the cache texture's outline of width 1 reaches the diagonal neighbours of a glyph's
// pixels, the software cache's only the direct ones).
struct Tolerance {
    int Below, Above;
    std::int64_t SquareOutline = -1;
};
constexpr Tolerance Exact{0, 0}, WithinTwo{2, 2};
// Text from the cache texture, whose finer grey levels lie nearer the text's white by up to 24.
constexpr Tolerance TextLevels{2, 2 + 24};

// The share of the box's pixels whose every channel lies within the tolerance of the reference's.
double ShareWithin(const std::vector<std::uint32_t>& drawn, const std::vector<std::uint32_t>& reference,
                   const Box& box, Tolerance tolerance) {
    int within = 0, all = 0;
    for (int y = box.Top; y < box.Bottom; ++y)
        for (int x = box.Left; x < box.Right; ++x) {
            const std::uint32_t a = drawn[static_cast<std::size_t>(y) * SceneWidth + x];
            const std::uint32_t b = reference[static_cast<std::size_t>(y) * SceneWidth + x];
            bool passes = true;
            for (int shift : {0, 8, 16}) {
                const int gap = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
                passes = passes && gap >= -tolerance.Below && gap <= tolerance.Above;
            }
            passes = passes || (b == Background && (a & 0xFFFFFFu) == tolerance.SquareOutline);
            within += passes ? 1 : 0;
            ++all;
        }
    return all == 0 ? 0.0 : static_cast<double>(within) / all;
}

// The fonts a table's draws make, deleted after each run before the graphs their caches live in, and
// the work images through which the software renderer turns text.
std::vector<int> RunFonts;
bool RunMadeWorkImages = false;

int MakeRunFont(int type) {
    if (GraphicsApiKind == 0) RunMadeWorkImages = D3DOnGlTest::MakeTextWorkImages() || RunMadeWorkImages;
    const int font = CreateFontToHandle("Zolk Test Sans", 24, 5, type, 7, 2, 0, -1);
    EXPECT_GT(font, 0);
    RunFonts.push_back(font);
    return font;
}

void EndRun() {
    for (const int font : RunFonts) DeleteResHandle(font);
    RunFonts.clear();
    if (RunMadeWorkImages) D3DOnGlTest::ReleaseTextWorkImages();
    RunMadeWorkImages = false;
    DeleteAllGraphs();
}

class TexelMappingOnGl : public D3DOnGlTest::D3D9AgainstD3D11OnGlTest {
protected:
    void SetUp() override {
        D3D9AgainstD3D11OnGlTest::SetUp();
        BuildSineTable(); // the fast rotated draws' sine and cosine
    }

    // The cases drawn on Direct3D 9, in software and on Direct3D 11; each box within the tolerance of
    // software on both back ends on at least its case's share. Each case prints its shares, so that
    // they can be quoted.
    static void ExpectShares(const std::vector<Case>& cases, Tolerance tolerance) {
        static const std::vector<Case>* drawn = nullptr;
        drawn = &cases;
        DrawCases(cases);
        const std::vector<std::uint32_t> nine = ScreenPixels();
        EndRun();
        const std::vector<std::uint32_t> soft =
            D3DOnGlTest::DrawInSoftware([] { DrawCases(*drawn); }, &EndRun);
        const std::vector<std::uint32_t> eleven = DrawOnDirect3D11(
            +[] { DrawCases(*drawn); }, &EndRun);
        ASSERT_EQ(nine.size(), soft.size());
        ASSERT_EQ(eleven.size(), soft.size());
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const Box box = DrawnBox(soft, soft, i);
            EXPECT_GT(box.Right - box.Left, 2) << cases[i].Name << ": nothing drawn in software";
            const double onNine = ShareWithin(nine, soft, DrawnBox(nine, soft, i), tolerance);
            const double onEleven = ShareWithin(eleven, soft, DrawnBox(eleven, soft, i), tolerance);
            std::printf("[texel mapping] %-44s Direct3D 9 %7.2f %%  Direct3D 11 %7.2f %%\n",
                        cases[i].Name.c_str(), onNine * 100.0, onEleven * 100.0);
            EXPECT_GE(onNine, cases[i].Least) << cases[i].Name << " on Direct3D 9";
            EXPECT_GE(onEleven, cases[i].Least) << cases[i].Name << " on Direct3D 11";
        }
        std::fflush(stdout);
    }
};

// Zoomed pictures: PaintGraphStretched with whole-pixel corners, as pictures without rotation are
// drawn, of an odd and an even size; 50 % samples every pixel on a texel edge.
std::vector<Case> ZoomCases(int sampling, double least) {
    std::vector<Case> cases;
    struct Size {
        int W, H;
    };
    for (const Size size : {Size{13, 11}, Size{16, 12}})
        for (int zoom : {50, 120, 150, 200, 400})
            cases.push_back({"zoom " + std::to_string(zoom) + " % of " + std::to_string(size.W) + " x " +
                                 std::to_string(size.H),
                             least, [=](int left, int top) {
                                 const int graph = sampling == 0 ? MakeSpeckled(size.W, size.H, zoom + size.W)
                                                                 : MakeSmooth(size.W, size.H);
                                 SetSamplingMode(sampling);
                                 const int x = left + 7, y = top + 5;
                                 EXPECT_EQ(PaintGraphStretched(x, y, x + size.W * zoom / 100,
                                                               y + size.H * zoom / 100, graph, 1),
                                           0);
                             }});
    // Mirrored (the rectangle's corners given right to left and bottom to top).
    cases.push_back({"zoom 150 % mirrored", least, [=](int left, int top) {
                         const int graph = sampling == 0 ? MakeSpeckled(13, 11, 3) : MakeSmooth(13, 11);
                         SetSamplingMode(sampling);
                         EXPECT_EQ(PaintGraphStretched(left + 30, top + 25, left + 11, top + 9, graph, 1), 0);
                     }});
    return cases;
}

// Rotated pictures, about their centre: PaintGraphRotatedExFast (at scale 1 the rotated draw, at
// other scales the quadrilateral draw, as pictures of newer games are drawn) and PaintGraphRotated
// (the rotated draw, as older games draw them).
//
// The least shares: point-sampled, every pixel takes the software renderer's texel (the device steps
// its fixed-point coordinates in integers); bilinear, within 2 of it on 99.5 % of the box.
struct Rotation {
    int Degrees;
    float Scale;
    double QuadPoint, TurnPoint, QuadLinear, TurnLinear;
};
constexpr Rotation Rotations[] = {
    {20, 1.0f, 1.0, 1.0, 0.995, 0.995},  {20, 1.2f, 1.0, 1.0, 0.995, 0.995},
    {20, 1.5f, 1.0, 1.0, 0.995, 0.995},  {45, 1.0f, 1.0, 1.0, 0.995, 0.995},
    {45, 1.2f, 1.0, 1.0, 0.995, 0.995},  {45, 1.5f, 1.0, 1.0, 0.995, 0.995},
    {90, 1.0f, 1.0, 1.0, 0.995, 0.995},  {90, 1.2f, 1.0, 1.0, 0.995, 0.995},
    {90, 1.5f, 1.0, 1.0, 0.995, 0.995},  {120, 1.0f, 1.0, 1.0, 0.995, 0.995},
    {120, 1.2f, 1.0, 1.0, 0.995, 0.995}, {120, 1.5f, 1.0, 1.0, 0.995, 0.995},
};

std::vector<Case> RotationCases(int sampling) {
    std::vector<Case> cases;
    for (const Rotation& r : Rotations) {
        const std::string what = std::to_string(r.Degrees) + " degrees at " + Shown(r.Scale);
        const float angle = static_cast<float>(r.Degrees * Degree);
        cases.push_back(
            {"picture turned " + what, sampling == 0 ? r.QuadPoint : r.QuadLinear, [=](int left, int top) {
                 const int graph = sampling == 0 ? MakeSpeckled(17, 13, r.Degrees) : MakeSmooth(17, 13);
                 SetSamplingMode(sampling);
                 EXPECT_EQ(PaintGraphRotatedExFast(left + 40.0f, top + 40.0f, 8.0f, 6.0f, r.Scale, r.Scale,
                                                   angle, graph, 1, 0, 0),
                           0);
             }});
        cases.push_back(
            {"graph turned " + what, sampling == 0 ? r.TurnPoint : r.TurnLinear, [=](int left, int top) {
                 const int graph = sampling == 0 ? MakeSpeckled(16, 12, r.Degrees + 1) : MakeSmooth(16, 12);
                 SetSamplingMode(sampling);
                 EXPECT_EQ(PaintGraphRotated(left + 40.0f, top + 40.0f, r.Scale, r.Degrees * Degree, graph, 1,
                                             0, 0),
                           0);
             }});
    }
    return cases;
}

TEST_F(TexelMappingOnGl, PointSampledZoomsTakeTheSoftwareRenderersTexels) {
    ExpectShares(ZoomCases(0, 1.0), Exact);
}

TEST_F(TexelMappingOnGl, PointSampledRotationsTakeTheSoftwareRenderersTexels) {
    ExpectShares(RotationCases(0), Exact);
}

TEST_F(TexelMappingOnGl, TurnedLetteringAndAdditiveTrianglesCoverTheSoftwareRenderersPixels) {
    const std::vector<Case> cases = {
        // A string picture turned: its image has alpha and transparent texels.
        {"lettering turned 30 degrees", 1.0,
         [](int left, int top) {
             EXPECT_EQ(PaintGraphRotatedExFast(left + 40.0f, top + 40.0f, 15.0f, 7.0f, 1.0f, 1.0f,
                                               static_cast<float>(30 * Degree), MakeLettering(31, 15), 1, 0,
                                               0),
                       0);
         }},
        {"lettering turned 30 degrees at 1.5", 1.0,
         [](int left, int top) {
             EXPECT_EQ(PaintGraphRotatedExFast(left + 40.0f, top + 40.0f, 15.0f, 7.0f, 1.5f, 1.5f,
                                               static_cast<float>(30 * Degree), MakeLettering(31, 15), 1, 0,
                                               0),
                       0);
         }},
        // Turned tiles: each tile is a quadrilateral on its corners as the software renderer cuts them
        // (along the tiles' edges a few pixels differ, as for turned pictures at other scales).
        {"tiles turned 30 degrees", 0.995,
         [](int left, int top) {
             EXPECT_EQ(PaintGraphTiled(left + 4, top + 4, left + 76, top + 76, 3.0, 5.0, 1.0, 30 * Degree,
                                       MakeSpeckled(13, 11, 7), 1),
                       0);
         }},
        // Added twice, a pixel on both of two triangles shows it.
        {"additive triangle", 1.0,
         [](int left, int top) {
             ChooseBlendMode(2, 255);
             EXPECT_EQ(
                 PaintTriangle(left + 5, top + 7, left + 70, top + 30, left + 20, top + 72, 0x806040, 1), 0);
         }},
        {"additive triangles sharing an edge", 1.0,
         [](int left, int top) {
             ChooseBlendMode(2, 160);
             EXPECT_EQ(
                 PaintTriangle(left + 5, top + 7, left + 70, top + 12, left + 10, top + 72, 0x806040, 1), 0);
             EXPECT_EQ(
                 PaintTriangle(left + 70, top + 12, left + 10, top + 72, left + 74, top + 66, 0x806040, 1),
                 0);
         }},
    };
    ExpectShares(cases, Exact);
}

// Turned white text with a black outline, as string pictures are drawn, and vertical text: on a device
// every glyph comes from the cache texture, in software the text is written into a work image that is
// turned as a whole. The glyphs take the texels of that turn: a font without anti-aliasing, whose levels both
// caches share, gives the software renderer's pixels; an anti-aliased one with an outline keeps the
// finer grey levels of the cache texture (and its outline and body blend one after the other, not in
// a work image first): it passes that rule on 99.5 % of its box.
std::vector<Case> TextCases(int fontType, double least) {
    struct Turn {
        int Degrees;
        double ScaleX, ScaleY;
        int CentreX, CentreY;
    };
    static constexpr Turn Turns[] = {
        {30, 1.0, 1.0, 0, 0}, {120, 1.0, 1.0, 20, 9},  {250, 1.0, 1.0, 7, 30},
        {30, 1.5, 1.5, 0, 0}, {-70, 1.5, 1.0, 25, 12},
    };
    // Vertical text, whose glyphs the software renderer writes turned a quarter.
    std::vector<Case> cases = {{"vertical text", least, [=](int left, int top) {
                                    EXPECT_EQ(PrintTextWithFontWide(left + 50, top + 4, u"Ag8", -1, 0xFFFFFF,
                                                                    MakeRunFont(fontType), 0x000000, 1),
                                              0);
                                }}};
    for (const Turn& t : Turns)
        cases.push_back({"text turned " + std::to_string(t.Degrees) + " degrees at " + Shown(t.ScaleX) +
                             " x " + Shown(t.ScaleY),
                         least, [=](int left, int top) {
                             const int font = MakeRunFont(fontType);
                             EXPECT_EQ(PrintTextRotatedWide(left + 40, top + 40, t.ScaleX, t.ScaleY,
                                                            t.CentreX, t.CentreY, t.Degrees * Degree,
                                                            0xFFFFFF, font, 0x000000, 0, u"Ag8", -1),
                                       0);
                         }});
    return cases;
}

TEST_F(TexelMappingOnGl, TurnedAndVerticalTextTakeTheSoftwareRenderersTexels) {
    const TestFontSystem fonts;
    ExpectShares(TextCases(DA_VIDOZOVA_NORMAL, 1.0), Exact);
}

TEST_F(TexelMappingOnGl, TurnedAndVerticalAntialiasedTextKeepOnlyTheFinerCacheLevels) {
    const TestFontSystem fonts;
    ExpectShares(TextCases(DA_VIDOZOVA_ANTIALIASING_EDGE, 0.995), TextLevels);
}

// Unturned scaled text, as string pictures with a zoom are drawn: on a device every glyph's widened
// cell comes stretched from the cache texture (the outline from its edge half), in software the text's
// image is stretched as a whole into its whole-pixel rectangle. The glyphs take the texels of that
// stretch, at positions with and without a fraction; and so does the rotated text operation at angle 0.
// A font with an outline (blue, to show on the black background) draws it from the edge half of the
// cache texture.
std::vector<Case> ScaledTextCases(int fontType, double least) {
    struct Scale {
        double X, Y;
        float Left, Top;
        const char16_t* Text;
    };
    static constexpr Scale Scales[] = {
        {1.33, 1.33, 4.0f, 6.0f, u"Ag8"}, {1.33, 1.33, 4.25f, 6.5f, u"Ag8"}, {2.5, 2.5, 3.0f, 2.0f, u"Ag"},
        {2.5, 2.5, 3.6f, 2.3f, u"Ag"},    {1.33, 1.0, 4.0f, 20.0f, u"Ag8"},  {1.0, 2.5, 20.0f, 2.0f, u"Ag"},
    };
    std::vector<Case> cases;
    for (const Scale& s : Scales)
        cases.push_back({"text scaled " + Shown(s.X) + " x " + Shown(s.Y) + " at +" + Shown(s.Left) + ", +" +
                             Shown(s.Top),
                         least, [=](int left, int top) {
                             EXPECT_EQ(PrintTextScaledWide(left + s.Left, top + s.Top, s.X, s.Y, s.Text, -1,
                                                           0xFFFFFF, MakeRunFont(fontType), OutlineBlue, 0),
                                       0);
                         }});
    cases.push_back({"text turned 0 degrees at 1.5 x 2", least, [=](int left, int top) {
                         EXPECT_EQ(PrintTextRotatedWide(left + 40, top + 40, 1.5, 2.0, 18, 14, 0.0, 0xFFFFFF,
                                                        MakeRunFont(fontType), OutlineBlue, 0, u"Ag", -1),
                                   0);
                     }});
    // Two lines, and a clip area that cuts the glyphs.
    cases.push_back({"text scaled 1.33 in two lines", least, [=](int left, int top) {
                         EXPECT_EQ(PrintTextScaledWide(left + 4, top + 4, 1.33, 1.33, u"A\ng", -1, 0xFFFFFF,
                                                       MakeRunFont(fontType), OutlineBlue, 0),
                                   0);
                     }});
    cases.push_back({"text scaled 2.5 clipped", least, [=](int left, int top) {
                         EXPECT_EQ(SetClipArea(left + 10, top + 10, left + 30, top + 30), 0);
                         EXPECT_EQ(PrintTextScaledWide(left + 4.5f, top + 4.5f, 2.5, 2.5, u"Ag", -1, 0xFFFFFF,
                                                       MakeRunFont(fontType), OutlineBlue, 0),
                                   0);
                         EXPECT_EQ(SetClipArea(0, 0, SceneWidth, SceneHeight), 0);
                     }});
    // A negative scale mirrors the rotated text operation's stretch at angle 0. Scaled text is clipped
    // to its scaled rectangle, which a negative scale leaves empty: beside it, it shows nothing.
    struct Mirror {
        double X, Y;
        int Left, Top;
    };
    for (const Mirror m : {Mirror{-1.5, 2.0, 75, 4}, Mirror{1.5, -2.0, 4, 76}})
        cases.push_back({"text turned 0 degrees at " + Shown(m.X) + " x " + Shown(m.Y) + ", scaled so beside",
                         least, [=](int left, int top) {
                             const int font = MakeRunFont(fontType);
                             EXPECT_EQ(PrintTextRotatedWide(left + 40, top + 40, m.X, m.Y, 18, 14, 0.0,
                                                            0xFFFFFF, font, OutlineBlue, 0, u"Ag", -1),
                                       0);
                             EXPECT_EQ(PrintTextScaledWide(static_cast<float>(left + m.Left),
                                                           static_cast<float>(top + m.Top), m.X, m.Y, u"Ag",
                                                           -1, 0xFFFFFF, font, OutlineBlue, 0),
                                       0);
                         }});
    return cases;
}

TEST_F(TexelMappingOnGl, ScaledTextTakesTheSoftwareRenderersTexels) {
    const TestFontSystem fonts;
    ExpectShares(ScaledTextCases(DA_VIDOZOVA_NORMAL, 1.0), Exact);
}

TEST_F(TexelMappingOnGl, ScaledOutlinedTextTakesTheSoftwareRenderersTexels) {
    const TestFontSystem fonts;
    ExpectShares(ScaledTextCases(DA_VIDOZOVA_EDGE, 1.0), Tolerance{0, 0, OutlineBlue});
}

// An outlined font's cache texture keeps its outlines in a graph of their own, its right half, from
// which glyph cells are drawn in part at float coordinates: the stretched part draw of a glyph's cell
// shows its outline.
TEST_F(TexelMappingOnGl, OutlineHalfOfTheGlyphCacheDrawsStretchedInPart) {
    const TestFontSystem fonts;
    const int font = MakeRunFont(DA_VIDOZOVA_EDGE);
    FONTREC* record = LookupFontRecord(font);
    ASSERT_NE(record, nullptr);
    ASSERT_EQ(PrintTextWithFontWide(10, 10, u"A", -1, 0xFFFFFF, font, OutlineBlue, 0), 0);
    const GLYPHSLOT* slot = LookupGlyph(record, u'A', 0, nullptr, nullptr, nullptr, 1, 0);
    ASSERT_NE(slot, nullptr);
    ASSERT_EQ(PaintFilledBox(0, 0, SceneWidth, SceneHeight, Background), 0);
    const int cell = record->Params.CellSize;
    const float x = 100.5f, y = 60.25f;
    EXPECT_EQ(PaintGraphPartStretchedF(x, y, x + 2.5f * (slot->Width + 2), y + 1.5f * (slot->Height + 2),
                                       slot->Column * cell, slot->Row * cell, slot->Width + 2,
                                       slot->Height + 2, record->CacheEdgeGraph, 1),
              0);
    const std::vector<std::uint32_t> screen = ScreenPixels();
    EXPECT_GT(std::count(screen.begin(), screen.end(), 0xFFFFFFu), 2 * slot->Height);
    EndRun();
}

TEST_F(TexelMappingOnGl, BilinearZoomsAndRotationsStayWithinTwoOfTheSoftwareRenderer) {
    std::vector<Case> cases = ZoomCases(1, 0.995);
    for (Case& c : RotationCases(1)) cases.push_back(std::move(c));
    ExpectShares(cases, WithinTwo);
}

} // namespace
} // namespace TexelMappingOnGlTests
