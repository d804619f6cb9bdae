// The triangle's walk and texel mapping, the rotated blit's scan and mirrored
// forms, the quad blit, and a differential test of the triangle, rotated and
// quad kernels against the plain model over random cases.
#include "VaSoftImageTestUtil.h"
#include "VaSoftShapes.h"
#include "VaSoftShapesModel.h"

#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace VaSoftImageTest;
namespace ShapesModel = VaSoftShapesModel;

// Checks which pixels the kernels paint and which texel each pixel shows. The worked cases draw
// into images cleared to 0, using sources whose colours are never 0, so a painted pixel can be
// told apart and its colour says where it was read. The last test instead gives the kernel and a
// plain model the same random pixels and compares the whole result. Draw area, blend mode and
// bright are shared state set before a call and not passed to it, so a narrowed area stays in
// force for every later draw in the same test.
class SoftShapesTriangleTest : public DrawStateFixture {};

// The rows of a destination as spans "y:x0..x1" of the pixels that differ from `background`.
std::string Spans(TestImage& image, std::uint32_t background) {
    // Only the first and last changed pixel of a row are kept, so a hole inside a span does not
    // show, and a pixel painted in the background colour counts as unpainted. Rows without a
    // change are left out, and an untouched image gives an empty string.
    std::string out;
    for (int y = 0; y < image.get()->Height; ++y) {
        int first = -1, last = -1;
        for (int x = 0; x < image.get()->Width; ++x) {
            if (image.Get(x, y) != background) {
                if (first < 0) first = x;
                last = x;
            }
        }
        if (first >= 0)
            out += std::to_string(y) + ":" + std::to_string(first) + ".." + std::to_string(last) + " ";
    }
    return out;
}

// Spans include both ends. In the first case the slanted edge runs from (4, 0) to (0, 4), so row 0
// is 0..4 and row 3 is 0..1: the pixel on the right edge is drawn, but row 4, where the lowest
// vertex lies, is not.
TEST_F(SoftShapesTriangleTest, FlatTrianglesCoverTheWorkedSpans) {
    struct Case {
        MEMIMG_VERTEX V[3];
        const char* Want;
    };
    const Case cases[] = {
        {{{0, 0, 0, 0}, {4, 0, 0, 0}, {0, 4, 0, 0}}, "0:0..4 1:0..3 2:0..2 3:0..1 "},
        {{{0, 0, 0, 0}, {4, 4, 0, 0}, {0, 4, 0, 0}}, "0:0..0 1:0..1 2:0..2 3:0..3 "},
        {{{2, 0, 0, 0}, {0, 3, 0, 0}, {4, 6, 0, 0}}, "0:2..2 1:1..2 2:1..3 3:0..3 4:1..3 5:3..4 "},
        {{{2, 0, 0, 0}, {4, 3, 0, 0}, {0, 6, 0, 0}}, "0:2..2 1:2..3 2:1..3 3:1..4 4:1..3 5:0..1 "},
        // A top vertex on a negative row: the rows shift by one, so that the row
        // of the middle vertex is walked twice (middle on the left) or the row of
        // the bottom vertex is drawn (middle on the right).
        {{{2, -3, 0, 0}, {0, 2, 0, 0}, {4, 5, 0, 0}}, "0:1..3 1:1..3 2:0..3 3:1..4 4:3..4 "},
        {{{2, -3, 0, 0}, {4, 2, 0, 0}, {0, 5, 0, 0}}, "0:2..3 1:1..3 2:1..4 3:1..4 4:1..3 5:0..1 "},
        // Collinear vertices and a single row draw nothing.
        {{{0, 0, 0, 0}, {2, 2, 0, 0}, {4, 4, 0, 0}}, ""},
        {{{0, 3, 0, 0}, {2, 3, 0, 0}, {9, 3, 0, 0}}, ""},
    };
    // A new image for each case keeps one triangle's pixels out of the next one's spans. Every
    // vertex that is not above the image lies inside its 12 by 10 pixels, so apart from the two
    // negative tops the spans show the walk and not clipping.
    for (const auto& c : cases) {
        TestImage dest(12, 10, 1);
        dest.Fill(0);
        MemImgPaintTriangle(dest.get(), nullptr, c.V, 0, nullptr, 0x00FFFFFF);
        EXPECT_EQ(Spans(dest, 0), c.Want) << c.V[0].x << "," << c.V[0].y;
    }
}

TEST_F(SoftShapesTriangleTest, TexelsMapThroughTheGradients) {
    TestImage source(4, 4, 1);
    // Each texel names its own place: blue is x + 1 and green is y + 1, so texel (2, 1) is
    // Rgb32(1, 2, 3). The added 1 keeps even texel (0, 0) different from the cleared destination.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) source.Set(x, y, Rgb32(1, y + 1, x + 1));
    // One texel per pixel; the pixel at u = width is left alone.
    TestImage dest(24, 24, 1);
    dest.Fill(0);
    // u grows by 4 over 4 pixels, so pixel x shows texel x - 10. The span of row 10 reaches x =
    // 14, as in the flat case, but there u is 4, one past the last texel, and the bounds test
    // drops the pixel.
    const MEMIMG_VERTEX one[3] = {{10, 10, 0, 0}, {14, 10, 4, 0}, {10, 14, 0, 4}};
    MemImgPaintTriangle(dest.get(), source.get(), one, 0, nullptr, 0);
    for (int x = 10; x < 14; ++x) EXPECT_EQ(dest.Get(x, 10), Rgb32(1, 1, x - 9)) << x;
    EXPECT_EQ(dest.Get(14, 10), 0u);
    EXPECT_EQ(dest.Get(10, 13), Rgb32(1, 4, 1));
    // Half a texel per pixel.
    dest.Fill(0);
    // Four texels over eight pixels: x = 10 and 11 both show texel 0, and x = 16 and 17 both show
    // texel 3. The fraction is cut off and neighbouring texels are not mixed.
    const MEMIMG_VERTEX two[3] = {{10, 10, 0, 0}, {18, 10, 4, 0}, {10, 18, 0, 4}};
    MemImgPaintTriangle(dest.get(), source.get(), two, 0, nullptr, 0);
    for (int x = 10; x < 18; ++x) EXPECT_EQ(dest.Get(x, 10), Rgb32(1, 1, (x - 10) / 2 + 1)) << x;
    // Negative texture coordinates are not wrapped: those pixels stay.
    dest.Fill(0);
    // u starts at -2, so x = 10 and 11 fall on -2 and -1 and are skipped, and x = 12 is the first
    // pixel with a valid texel, 0.
    const MEMIMG_VERTEX shifted[3] = {{10, 10, -2, 0}, {14, 10, 2, 0}, {10, 14, -2, 4}};
    MemImgPaintTriangle(dest.get(), source.get(), shifted, 0, nullptr, 0);
    EXPECT_EQ(dest.Get(10, 10), 0u);
    EXPECT_EQ(dest.Get(11, 10), 0u);
    EXPECT_EQ(dest.Get(12, 10), Rgb32(1, 1, 1));
    // Clipped on the left: the first drawn pixel takes its own texel.
    dest.Fill(0);
    // The area cuts off x = 10 and 11. The walk must still advance u by those two pixels: x = 12
    // has to show texel 2, blue 3. Starting the texture at the clip edge would give blue 1.
    SetArea(12, 0, 24, 24);
    MemImgPaintTriangle(dest.get(), source.get(), one, 0, nullptr, 0);
    EXPECT_EQ(dest.Get(11, 10), 0u);
    EXPECT_EQ(dest.Get(12, 10), Rgb32(1, 1, 3));
}

TEST_F(SoftShapesTriangleTest, RotatedBlitScansItsBox) {
    TestImage source(4, 4, 1);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) source.Set(x, y, Rgb32(1, y + 1, x + 1));
    // Undoes the source's colouring: takes 1 off blue and green and returns the texel as "x,y", or
    // "-" for a pixel that was not painted.
    auto texelAt = [&](TestImage& d, int x, int y) {
        const std::uint32_t v = d.Get(x, y);
        return v == 0 ? std::string("-")
                      : std::to_string((v & 0xFF) - 1) + "," + std::to_string(((v >> 8) & 0xFF) - 1);
    };
    TestImage dest(24, 24, 1);
    dest.Fill(0);
    // The given point is the centre: a 4 x 4 source at (10, 10) starts 2 pixels to the left and
    // above, so it covers 8..11 both ways. Unlike the triangle, this scan draws no extra pixel on
    // the right.
    MemImgBlitRotated(dest.get(), source.get(), 10, 10, 0.0f, 1.0f, 1.0f, 0, 0, 0, nullptr);
    EXPECT_EQ(Spans(dest, 0), "8:8..11 9:8..11 10:8..11 11:8..11 ");
    EXPECT_EQ(texelAt(dest, 8, 8), "0,0");
    EXPECT_EQ(texelAt(dest, 11, 10), "3,2");

    dest.Fill(0);
    // At scale 2 the box is 8 pixels wide, 6..13, and each texel fills two pixels: x = 6 and 7
    // show column 0, x = 8 starts column 1.
    MemImgBlitRotated(dest.get(), source.get(), 10, 10, 0.0f, 2.0f, 2.0f, 0, 0, 0, nullptr);
    EXPECT_EQ(Spans(dest, 0), "6:6..13 7:6..13 8:6..13 9:6..13 10:6..13 11:6..13 12:6..13 13:6..13 ");
    EXPECT_EQ(texelAt(dest, 7, 7), "0,0");
    EXPECT_EQ(texelAt(dest, 8, 7), "1,0");

    dest.Fill(0);
    // At half size only two pixels are left each way, and they show texels 0 and 2. The texels
    // between them are skipped, not averaged.
    MemImgBlitRotated(dest.get(), source.get(), 10, 10, 0.0f, 0.5f, 0.5f, 0, 0, 0, nullptr);
    EXPECT_EQ(Spans(dest, 0), "9:9..10 10:9..10 ");
    EXPECT_EQ(texelAt(dest, 10, 9), "2,0");
    EXPECT_EQ(texelAt(dest, 9, 10), "0,2");

    // A quarter turn of a 4 x 2 source.
    TestImage wide(4, 2, 1);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) wide.Set(x, y, Rgb32(1, y + 1, x + 1));
    dest.Fill(0);
    // With y pointing down, a positive angle turns the image clockwise. The 4 x 2 source becomes 2
    // columns by 4 rows, its x runs down the screen and its y runs to the left, so texel (0, 0)
    // lands at the top right, (11, 8).
    MemImgBlitRotated(dest.get(), wide.get(), 10, 10, static_cast<float>(3.14159265358979 / 2), 1.0f, 1.0f, 0,
                      0, 0, nullptr);
    EXPECT_EQ(Spans(dest, 0), "8:10..11 9:10..11 10:10..11 11:10..11 ");
    EXPECT_EQ(texelAt(dest, 11, 8), "0,0");
    EXPECT_EQ(texelAt(dest, 10, 8), "0,1");
    EXPECT_EQ(texelAt(dest, 11, 11), "3,0");

    // A box outside the draw area draws nothing.
    dest.Fill(0);
    // The blit would cover 18..21 both ways, which lies wholly outside the area's 0..3.
    SetArea(0, 0, 4, 4);
    MemImgBlitRotated(dest.get(), source.get(), 20, 20, 0.0f, 1.0f, 1.0f, 0, 0, 0, nullptr);
    EXPECT_EQ(Spans(dest, 0), "");
}

TEST_F(SoftShapesTriangleTest, MirroredFormsGoThroughTheQuad) {
    TestImage source(4, 4, 1);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) source.Set(x, y, Rgb32(1, y + 1, x + 1));
    struct Case {
        int ReverseX, ReverseY;
        MEMIMG_POINT Corners[4];
    };
    // At angle 0 the corners are TL (8, 8), TR (12, 8), BL (8, 12), BR (12, 12).
    const Case cases[] = {
        {1, 0, {{12, 8}, {8, 8}, {12, 12}, {8, 12}}},
        {0, 1, {{8, 12}, {12, 12}, {8, 8}, {12, 8}}},
        {1, 1, {{12, 12}, {8, 12}, {12, 8}, {8, 8}}},
    };
    // A mirrored blit must equal a quad blit with swapped corners. Swapping the left and right
    // corners mirrors in x, swapping top and bottom mirrors in y. Comparing whole images also
    // catches stray pixels outside the shape.
    for (const auto& c : cases) {
        TestImage viaBlit(24, 24, 1), viaQuad(24, 24, 1);
        viaBlit.Fill(0);
        viaQuad.Fill(0);
        MemImgBlitRotated(viaBlit.get(), source.get(), 10, 10, 0.0f, 1.0f, 1.0f, 0, c.ReverseX, c.ReverseY,
                          nullptr);
        MemImgBlitQuad(viaQuad.get(), source.get(), c.Corners, 0, nullptr);
        EXPECT_EQ(viaBlit.Pixels(), viaQuad.Pixels()) << c.ReverseX << c.ReverseY;
    }
    // Left-right mirror: the top row reads the source's top row backwards. The
    // triangles place texel corners at pixel centres, so the mirror image starts
    // one pixel right of the unmirrored one.
    TestImage dest(24, 24, 1);
    dest.Fill(0);
    // Across the top row u is 12 - x: 4 at x = 8, which is outside the source and leaves the pixel
    // alone, 3 at x = 9 (blue 4) and 0 at x = 12 (blue 1).
    MemImgBlitRotated(dest.get(), source.get(), 10, 10, 0.0f, 1.0f, 1.0f, 0, 1, 0, nullptr);
    EXPECT_EQ(dest.Get(8, 8), 0u);
    EXPECT_EQ(dest.Get(9, 8), Rgb32(1, 1, 4));
    EXPECT_EQ(dest.Get(12, 8), Rgb32(1, 1, 1));
    EXPECT_EQ(dest.Get(12, 11), Rgb32(1, 4, 1));
    // A quad whose box misses the draw area draws nothing.
    dest.Fill(0);
    SetArea(30, 30, 40, 40);
    const MEMIMG_POINT square[4] = {{10, 10}, {20, 10}, {10, 20}, {20, 20}};
    MemImgBlitQuad(dest.get(), source.get(), square, 0, nullptr);
    EXPECT_EQ(Spans(dest, 0), "");
}

// The runs a pair of triangles visits, each pixel's texel tested against the source's bounds by the
// triangle's own steps, are the pixels the quad blit draws, none drawn twice: the GPU draws those
// runs and tests the texels itself.
TEST_F(SoftShapesTriangleTest, PairRunsAreThePixelsTheQuadBlitDraws) {
    TestImage source(16, 16, 1);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) source.Set(x, y, Rgb32(1 + x, 1 + y, 7));
    struct Quad {
        const char* Name;
        MEMIMG_POINT Corners[4]; // top-left, top-right, bottom-left, bottom-right
        RECT Area;
    };
    // Each area must fit the 64 x 64 destination, because the visit counts have one cell per
    // destination pixel. The last entry repeats the diamond with a smaller area, so that clipped
    // runs are checked too.
    const Quad quads[] = {
        {"diamond", {{30, 6}, {54, 30}, {6, 30}, {30, 54}}, {0, 0, 64, 64}},
        {"lopsided", {{32, 3}, {51, 26}, {13, 36}, {27, 58}}, {0, 0, 64, 64}},
        {"trapezoid", {{20, 10}, {44, 10}, {5, 50}, {60, 50}}, {0, 0, 64, 64}},
        {"mirrored", {{50, 12}, {14, 8}, {48, 44}, {12, 52}}, {0, 0, 64, 64}},
        {"clipped", {{30, 6}, {54, 30}, {6, 30}, {30, 54}}, {10, 12, 40, 47}},
    };
    for (const Quad& q : quads) {
        SCOPED_TRACE(q.Name);
        SetArea(q.Area.left, q.Area.top, q.Area.right, q.Area.bottom);
        TestImage dest(64, 64, 1);
        dest.Fill(0);
        MemImgBlitQuad(dest.get(), source.get(), q.Corners, 0, nullptr);
        // Corners 0, 1, 2 form the first triangle and 1, 2, 3 the second. Both start inside this
        // one array, at v[0] and v[1], and share the diagonal from top right to bottom left, so
        // the order of the four entries matters.
        const MEMIMG_VERTEX v[4] = {{q.Corners[0].x, q.Corners[0].y, 0, 0},
                                    {q.Corners[1].x, q.Corners[1].y, 16, 0},
                                    {q.Corners[2].x, q.Corners[2].y, 0, 16},
                                    {q.Corners[3].x, q.Corners[3].y, 16, 16}};
        MEMIMG_TEXELSTEPS steps[2];
        // steps[k] must belong to the triangle that starts at v[k], since the callback below picks
        // its steps by the triangle number it receives.
        for (int k = 0; k < 2; ++k) ASSERT_TRUE(MemImgTriangleTexelSteps(&v[k], &steps[k]));
        std::vector<int> visits(64 * 64, 0);
        struct Sink {
            std::vector<int>* Visits;
            const MEMIMG_TEXELSTEPS* Steps;
            // The callback is a plain function with a context pointer, so it cannot capture
            // locals; the sink carries the counts and steps to it. A run covers first up to but
            // not including end.
            static void Take(void* context, int triangle, int y, int first, int end) {
                auto* sink = static_cast<Sink*>(context);
                const MEMIMG_TEXELSTEPS& t = sink->Steps[triangle];
                for (int x = first; x < end; ++x) {
                    const std::int64_t u =
                        t.U0 + std::int64_t{x - t.X0} * t.DuDx + std::int64_t{y - t.Y0} * t.DuDy;
                    const std::int64_t w =
                        t.V0 + std::int64_t{x - t.X0} * t.DvDx + std::int64_t{y - t.Y0} * t.DvDy;
                    // Coordinates carry 18 fraction bits, so texel 2.5 is 655360 and the limit for
                    // 16 texels is 16 << 18. Testing the unshifted value also rejects a slightly
                    // negative one, such as -1, which a division would have rounded to texel 0.
                    if (u >= 0 && u < (16 << 18) && w >= 0 && w < (16 << 18)) ++(*sink->Visits)[y * 64 + x];
                }
            }
        } sink{&visits, steps};
        MemImgTrianglePairRuns(&v[0], &v[1], 16, 16, q.Area, &Sink::Take, &sink);
        int drawn = 0;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                // The count must be exactly 1 on drawn pixels. A 2 would mean that both triangles
                // claimed a pixel on the diagonal, which a blending mode would then mix twice.
                EXPECT_EQ(visits[y * 64 + x], dest.Get(x, y) != 0 ? 1 : 0) << x << ", " << y;
                drawn += dest.Get(x, y) != 0 ? 1 : 0;
            }
        // Without this, a quad for which neither side drew anything would pass.
        EXPECT_GT(drawn, 100);
    }
}

// Random images and state for the differential test.
struct RandomCall {
    // Type 0 is 16-bit and 1 is 32-bit. Kind is the source's form: 0 palette, 1 plain, 2 with
    // alpha. Mode and Param are the values given to MemImgSetBlendMode, before ModelMode turns
    // them into the model's own mode.
    int Type, Kind, Mode, Param;
    std::uint32_t Bright;
    bool Blend, Trans;
    RECT Area;
};

void FillRandom(TestImage& image, TestRandom& rnd, int kind) {
    for (int y = 0; y < image.get()->Height; ++y) {
        for (int x = 0; x < image.get()->Width; ++x) {
            std::uint32_t v = rnd.Next();
            // Bits 8 and 9 of the random value choose the alpha: 0 gives 0, 1 gives 255, otherwise
            // the top byte is used. For example 0x80000134 has 1 there and becomes 0xFF000134 in a
            // 32-bit image. In a 16-bit image the alpha sits just above the 16 colour bits.
            if (kind == 2) {
                // Alpha 0 and 255 often, as sprites have them.
                const std::uint32_t a = (v >> 8) % 4 == 0 ? 0 : ((v >> 8) % 4 == 1 ? 255 : (v >> 24));
                v = image.store()->ColorType == 0 ? ((v & 0xFFFF) | (a << 16)) : ((v & 0xFFFFFF) | (a << 24));
            }
            image.Set(x, y, v);
        }
    }
}

RandomCall MakeCall(TestRandom& rnd) {
    // Modes 1, 2 and 3 are listed twice to come up more often. Mode 5 draws nothing and checks
    // that the destination stays as it was. The index factors 11 and 8 below must match the
    // lengths of these tables.
    static const int modes[] = {0, 1, 2, 3, 4, 10, 11, 1, 2, 3, 5};
    static const int params[] = {0, 1, 4, 5, 128, 200, 254, 255};
    RandomCall c;
    c.Type = static_cast<int>(rnd.Next() % 2);
    c.Kind = static_cast<int>(rnd.Next() % 3);
    c.Mode = modes[rnd.Next() % 11];
    c.Param = params[rnd.Next() % 8];
    c.Bright = rnd.Next() % 2 == 0 ? 0xFF000000u | 0xFFFFFF : rnd.Next();
    c.Blend = rnd.Next() % 3 == 0;
    c.Trans = rnd.Next() % 2 == 0;
    const int l = static_cast<int>(rnd.Next() % 10), t = static_cast<int>(rnd.Next() % 10);
    // Left is at most 9 and the width at most 39, so the right edge is at most 48, the
    // destination's size; the same holds for top and bottom. Wider ranges would need a larger
    // destination.
    c.Area = {l, t, l + 10 + static_cast<int>(rnd.Next() % 30), t + 10 + static_cast<int>(rnd.Next() % 30)};
    return c;
}

TEST_F(SoftShapesTriangleTest, KernelsMatchThePlainModel) {
    // The seed is fixed, so a failing round comes back on each run. Every draw from the generator
    // shifts all later ones, so adding or moving a call to Next changes every case after it.
    TestRandom rnd(2024);
    // Single triangles, rotated blits and quad blits in turn, 750 rounds each.
    for (int round = 0; round < 2250; ++round) {
        const RandomCall c = MakeCall(rnd);
        const int sw = 1 + static_cast<int>(rnd.Next() % 9), sh = 1 + static_cast<int>(rnd.Next() % 9);
        TestImage dest(48, 48, c.Type);
        FillRandom(dest, rnd, 1);
        TestImage source(sw, sh, c.Type, c.Kind == 0, c.Kind == 2, 0, 0);
        FillRandom(source, rnd, c.Kind);
        if (c.Kind == 0) {
            for (int i = 0; i < 1024; ++i) source.store()->Palette[i] = static_cast<std::uint8_t>(rnd.Next());
            // Indices run from 0 to 5 only, so about one texel in six has the transparent index 3
            // set below.
            for (int y = 0; y < sh; ++y)
                for (int x = 0; x < sw; ++x) source.Set(x, y, rnd.Next() % 6);
        }
        // A transparent colour that some texels have.
        source.store()->TransparentColor = c.Kind == 0 ? 3 : source.Get(0, 0);
        // One column wider than the source, so a kernel that steps through the blend image with
        // the source's row length reads the wrong values. It must not be smaller, as such blend
        // images are refused.
        TestImage blend(sw + 1, sh, 2);
        FillRandom(blend, rnd, 1);
        for (auto& w : MemImgDrawState.ThresholdTable) w = static_cast<std::uint8_t>(rnd.Next());
        SetArea(c.Area.left, c.Area.top, c.Area.right, c.Area.bottom);
        MemImgSetBlendMode(c.Mode, c.Param);
        MemImgSetDrawBright(c.Bright);

        ShapesModel::Terms k;
        k.Is16 = c.Type == 0;
        k.Kind = c.Kind;
        // A negative result means that nothing is drawn. The model is then skipped below while the
        // kernel is still called, so the comparison proves that it left the destination alone.
        k.Mode = ShapesModel::ModelMode(c.Mode, c.Param, c.Kind == 0);
        k.P = c.Param;
        k.Bright = c.Bright;
        k.Blend = c.Blend;
        k.Trans = c.Trans;
        k.Transparent = source.store()->TransparentColor;
        k.Palette = source.store()->Palette;

        // Taken before the kernel draws, so that the model starts from the same random pixels.
        ShapesModel::Canvas want = ShapesModel::Canvas::Of(dest.get());
        const int form = round % 3;
        std::string what;
        if (form == 0) {
            MEMIMG_VERTEX v[3];
            // Positions run from -6 to 53 and so pass the 48-pixel image on every side. Texture
            // coordinates run from -3 to 12 while the source has 1 to 9 texels each way, so many
            // pixels fail the bounds test.
            for (auto& p : v) {
                p = {static_cast<int>(rnd.Next() % 60) - 6, static_cast<int>(rnd.Next() % 60) - 6,
                     static_cast<int>(rnd.Next() % 16) - 3, static_cast<int>(rnd.Next() % 16) - 3};
            }
            if (k.Mode >= 0)
                ShapesModel::ShadeModel(want, ShapesModel::TriangleModel(v, c.Area), source.get(),
                                        blend.get() && c.Blend ? blend.get() : nullptr, k,
                                        MemImgDrawState.ThresholdTable);
            MemImgPaintTriangle(dest.get(), source.get(), v, c.Trans, c.Blend ? blend.get() : nullptr, 0);
            what = "triangle " + std::to_string(v[0].x) + "," + std::to_string(v[0].y) + " " +
                   std::to_string(v[1].x) + "," + std::to_string(v[1].y) + " " + std::to_string(v[2].x) +
                   "," + std::to_string(v[2].y);
        } else if (form == 2) {
            // Two triangles over a shared diagonal: a pixel on it is drawn once, so that
            // blending modes do not apply twice there.
            MEMIMG_POINT corners[4];
            for (auto& p : corners)
                p = {static_cast<int>(rnd.Next() % 60) - 6, static_cast<int>(rnd.Next() % 60) - 6};
            if (k.Mode >= 0)
                ShapesModel::ShadeModel(want, ShapesModel::QuadModel(corners, sw, sh, c.Area), source.get(),
                                        c.Blend ? blend.get() : nullptr, k, MemImgDrawState.ThresholdTable);
            MemImgBlitQuad(dest.get(), source.get(), corners, c.Trans, c.Blend ? blend.get() : nullptr);
            what = "quad";
            for (const auto& p : corners) what += " " + std::to_string(p.x) + "," + std::to_string(p.y);
        } else {
            // The angle covers 0 to 6.282 radians, almost a full turn, and the scales 0.25 to
            // 3.24, equal in x and y about half of the time. Both mirror flags stay 0, because
            // mirrored blits go through the quad, which has its own rounds.
            const float angle = static_cast<float>(rnd.Next() % 6283) / 1000.0f;
            const float sx = 0.25f + static_cast<float>(rnd.Next() % 300) / 100.0f;
            const float sy = rnd.Next() % 2 == 0 ? sx : 0.25f + static_cast<float>(rnd.Next() % 300) / 100.0f;
            const int cx = static_cast<int>(rnd.Next() % 56) - 4, cy = static_cast<int>(rnd.Next() % 56) - 4;
            if (k.Mode >= 0)
                ShapesModel::ShadeModel(
                    want, ShapesModel::RotatedModel(sw, sh, cx, cy, angle, sx, sy, c.Area), source.get(),
                    c.Blend ? blend.get() : nullptr, k, MemImgDrawState.ThresholdTable);
            MemImgBlitRotated(dest.get(), source.get(), cx, cy, angle, sx, sy, c.Trans, 0, 0,
                              c.Blend ? blend.get() : nullptr);
            what = "rotated " + std::to_string(angle) + " " + std::to_string(sx) + " " + std::to_string(sy);
        }
        const ShapesModel::Canvas got = ShapesModel::Canvas::Of(dest.get());
        int mismatches = 0;
        // Stops after three differing pixels, enough to show a pattern. The position is worked out
        // from the 48-pixel row, so that number must follow the destination's width.
        for (std::size_t i = 0; i < got.Pixels.size() && mismatches < 3; ++i) {
            if (got.Pixels[i] != want.Pixels[i]) {
                ++mismatches;
                ADD_FAILURE() << "round " << round << " " << what << " type " << c.Type << " kind " << c.Kind
                              << " mode " << c.Mode << " p " << c.Param << " bright " << std::hex << c.Bright
                              << " blend " << c.Blend << " trans " << c.Trans << " at " << std::dec << i % 48
                              << "," << i / 48 << std::hex << " got " << got.Pixels[i] << " want "
                              << want.Pixels[i];
            }
        }
        // ADD_FAILURE does not end the test, so the loop is left here; later rounds would only
        // bury the first failing case.
        if (mismatches != 0) break;
    }
}

} // namespace
