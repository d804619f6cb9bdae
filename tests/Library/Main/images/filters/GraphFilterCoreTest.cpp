// The filter core on the software renderer: its refusals and empty runs, the
// clipping of rectangles and positions, the destination fit (DownScale measured in
// destination pixels), an in-place DownScale, the shader-only kinds, filtering onto
// the back screen, and the hand-off to the platform operations when shaders are
// usable (which draw nothing on the software back end).
#include "GraphFilterTestSupport.h"

#include <cmath>
#include <functional>

namespace GraphFilterTest {
namespace {

using GraphFilterCoreTest = FilterTest;

std::uint32_t Inverted(std::uint32_t p) {
    return (p & 0xFF000000u) | (~p & 0xFFFFFFu);
}

TEST_F(GraphFilterCoreTest, RefusalsTouchNothing) {
    const int source = MakeArgbGraph(20, 10, VariedPixel);
    const int blend = MakeArgbGraph(20, 10, VariedPixel);
    const int dest = MakeFilled(20, 10, Pack(255, 1, 2, 3));
    const Argb before = ReadArgb(dest);
    struct Case {
        const char* Name;
        std::function<int()> Run;
    };
    const Case cases[] = {
        {"right equal to left",
         [&] { return FilterGraphRectInto(source, dest, 5, 0, 5, 10, 0, 0, GraphFilterInvert); }},
        {"bottom above top",
         [&] { return FilterGraphRectInto(source, dest, 0, 6, 20, 5, 0, 0, GraphFilterInvert); }},
        {"source not a graph",
         [&] { return FilterGraphRectInto(12345, dest, 0, 0, 20, 10, 0, 0, GraphFilterInvert); }},
        {"deleted source",
         [&] {
             const int gone = MakeFilled(4, 4, 0);
             DiscardGraph(gone);
             return FilterGraphRectInto(gone, dest, 0, 0, 4, 4, 0, 0, GraphFilterInvert);
         }},
        {"destination not a graph", [&] { return FilterGraphInto(source, -7, GraphFilterInvert); }},
        // A render target that could not be made stays -1: neither a filter source nor a target.
        {"graph never made, filtered in place",
         [&] { return ApplyGraphFilter(-1, GraphFilterGauss, 8, 400); }},
        {"graph never made as destination",
         [&] { return FilterGraphInto(source, -1, GraphFilterHsb, 0, 30, 0, 0); }},
        {"kind above 28", [&] { return FilterGraphInto(source, dest, 29); }},
        {"negative kind", [&] { return FilterGraphInto(source, dest, -1); }},
        {"blend kind above 33",
         [&] {
             return RunGraphFilter(1, source, blend, dest, 255, 34, 0, 0, 20, 10, 0, 0, 0, 0, 0, 0, 0, 0);
         }},
        {"blend graph not a graph",
         [&] { return RunGraphFilter(1, source, -1, dest, 255, 0, 0, 0, 20, 10, 0, 0, 0, 0, 0, 0, 0, 0); }},
        {"UV plane a third of the width",
         [&] {
             const int uv = MakeFilled(20 / 3, 10, 0);
             return FilterGraphInto(source, dest, GraphFilterY2uv1ToRgb, uv);
         }},
        {"UV plane not a graph",
         [&] { return FilterGraphInto(source, dest, GraphFilterY2uv1ToRgb_RRA, -1); }},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.Run(), -1) << c.Name;
        EXPECT_EQ(ReadArgb(dest).Pixels, before.Pixels) << c.Name;
    }
}

TEST_F(GraphFilterCoreTest, EmptyClippedRectanglesDoNothingAndSucceed) {
    const int source = MakeArgbGraph(20, 10, VariedPixel);
    const int dest = MakeFilled(20, 10, Pack(255, 1, 2, 3));
    const Argb before = ReadArgb(dest);
    EXPECT_EQ(FilterGraphRectInto(source, dest, 25, 0, 40, 10, 0, 0, GraphFilterInvert),
              0); // right of the source
    EXPECT_EQ(FilterGraphRectInto(source, dest, -30, 0, -5, 10, 0, 0, GraphFilterInvert), 0); // left of it
    EXPECT_EQ(FilterGraphRectInto(source, dest, 0, 0, 20, 10, 20, 0, GraphFilterInvert),
              0); // past the destination
    EXPECT_EQ(FilterGraphRectInto(source, dest, 0, 0, 20, 10, 0, 10, GraphFilterInvert), 0);
    EXPECT_EQ(FilterGraphRectInto(source, dest, 0, 0, 5, 10, -5, 0, GraphFilterInvert), 0); // all cut off
    // Positions that would overflow 32 bits clip to nothing.
    EXPECT_EQ(FilterGraphRectInto(source, dest, INT32_MIN, 0, 4, 10, INT32_MAX, 0, GraphFilterInvert), 0);
    EXPECT_EQ(FilterGraphRectInto(source, dest, 0, 0, 20, 10, INT32_MIN, INT32_MIN, GraphFilterInvert), 0);
    EXPECT_EQ(ReadArgb(dest).Pixels, before.Pixels);
}

// Each case filters a rectangle to a position; the model places the inverted source pixels
// by the clipping rules and keeps the destination elsewhere.
TEST_F(GraphFilterCoreTest, ClippingPlacesThePixelsThatFit) {
    struct Case {
        int L, T, R, B, Dx, Dy, DestW, DestH;
    };
    const Case cases[] = {
        {0, 0, 20, 10, -10, 0, 20, 10}, // cuts 10 columns off the left, writes at x 0
        {0, 0, 20, 10, 0, -3, 20, 10},  // cuts 3 rows off the top
        {-4, -2, 12, 8, 0, 0, 20, 10},  // a rectangle starting outside the source moves the position
        {3, 2, 60, 40, 5, 1, 20, 10},   // larger than the source: cut to it
        {0, 0, 20, 10, 4, 3, 12, 9},    // a narrower destination receives what fits
    };
    const int source = MakeArgbGraph(20, 10, VariedPixel);
    const Argb src = ReadArgb(source);
    const std::uint32_t background = Pack(255, 9, 8, 7);
    for (const Case& c : cases) {
        const int dest = MakeFilled(c.DestW, c.DestH, background);
        EXPECT_EQ(FilterGraphRectInto(source, dest, c.L, c.T, c.R, c.B, c.Dx, c.Dy, GraphFilterInvert), 0);
        const Argb out = ReadArgb(dest);
        for (int y = 0; y < c.DestH; ++y)
            for (int x = 0; x < c.DestW; ++x) {
                // Destination pixel (x, y) shows source pixel (x - Dx + L, y - Dy + T) when that lies in
                // both the rectangle and the source.
                const long sx = static_cast<long>(x) - c.Dx + c.L, sy = static_cast<long>(y) - c.Dy + c.T;
                const bool inside = sx >= std::max(c.L, 0) && sx < std::min(c.R, 20) &&
                                    sy >= std::max(c.T, 0) && sy < std::min(c.B, 10);
                const std::uint32_t want = inside ? Inverted(src.At(sx, sy)) : background;
                ASSERT_EQ(out.At(x, y), want) << "case " << (&c - cases) << " at " << x << "," << y;
            }
        DiscardGraph(dest);
    }
}

TEST_F(GraphFilterCoreTest, DownScaleInPlaceLeavesTheResultOnTransparentBlack) {
    const int graph = MakeArgbGraph(100, 100, VariedPixel);
    const Argb src = ReadArgb(graph);
    EXPECT_EQ(ApplyGraphFilter(graph, GraphFilterDownScale, 2), 0);
    const Argb out = ReadArgb(graph);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x) {
            std::uint32_t want = 0;
            if (x < 50 && y < 50) {
                int sum[4] = {0, 0, 0, 0};
                for (int j = 0; j < 2; ++j)
                    for (int i = 0; i < 2; ++i) {
                        const std::uint32_t p = src.At(2 * x + i, 2 * y + j);
                        sum[0] += A(p), sum[1] += R(p), sum[2] += G(p), sum[3] += B(p);
                    }
                want = Pack(sum[0] / 4, sum[1] / 4, sum[2] / 4, sum[3] / 4);
            }
            ASSERT_EQ(out.At(x, y), want) << x << "," << y;
        }
}

// With DownScale the fit is measured in destination pixels: a 40-wide rectangle at scale 4
// into 8 columns keeps 32 source columns.
TEST_F(GraphFilterCoreTest, DownScaleFitsInDestinationPixels) {
    const int source = MakeArgbGraphFn(40, 8, [](int x, int) { return Pack(255, x * 6, 0, 0); });
    const int dest = MakeFilled(8, 4, Pack(255, 0, 0, 99));
    EXPECT_EQ(FilterGraphRectInto(source, dest, 0, 0, 40, 8, 0, 0, GraphFilterDownScale, 4), 0);
    const Argb out = ReadArgb(dest);
    for (int x = 0; x < 8; ++x) {
        EXPECT_EQ(out.At(x, 0), Pack(255, (6 * (4 * x) * 4 + 6 * 6) / 4, 0, 0)) << x; // mean of 4 columns
        EXPECT_EQ(out.At(x, 2), Pack(255, 0, 0, 99)) << x;                            // 8 rows give 2
    }
}

TEST_F(GraphFilterCoreTest, ShaderOnlyAndPlaneLessKindsLeaveTheDestinationAlone) {
    const int source = MakeArgbGraph(16, 8, VariedPixel);
    const int dest = MakeFilled(16, 8, Pack(255, 4, 5, 6));
    const Argb before = ReadArgb(dest);
    EXPECT_EQ(FilterGraphInto(source, dest, GraphFilterBicubic, 32, 16), 0);
    EXPECT_EQ(FilterGraphInto(source, dest, GraphFilterLanczos3, 32, 16), 0);
    EXPECT_EQ(FilterGraphInto(source, dest, GraphFilterSsao, source, 1.0, 2.0, 3.0, 4.0, 0xFFFFFFu, 0.5), 0);
    EXPECT_EQ(
        FilterGraphInto(source, dest, GraphFilterFloatColorScale, 1.0, 1.0, 1.0, 1.0, 0.0, 0.0, 0.0, 0.0), 0);
    EXPECT_EQ(FilterGraphInto(source, dest, GraphFilterY2uv2ToRgb), 0);
    EXPECT_EQ(FilterGraphInto(source, dest, GraphFilterY2uv2ToRgb_RRA), 0);
    EXPECT_EQ(ReadArgb(dest).Pixels, before.Pixels);
}

// Onto the back screen the result lands at the destination position, and the drawing
// blend mode is left as it was.
TEST_F(GraphFilterCoreTest, FilterOntoTheBackScreen) {
    const int source = MakeArgbGraph(12, 9, VariedPixel);
    const Argb src = ReadArgb(source);
    WipeDrawTarget(nullptr);
    ChooseBlendMode(1, 77);
    EXPECT_EQ(FilterGraphRectInto(source, DrawTargetBackScreen, 2, 1, 12, 9, 30, 40, GraphFilterInvert), 0);
    int mode = 0, param = 0;
    ReadBlendMode(&mode, &param);
    EXPECT_EQ(mode, 1);
    EXPECT_EQ(param, 77);
    const VaGraphicsTest::Picture screen = ReadGraph(DrawTargetBackScreen);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 10; ++x)
            ASSERT_EQ(screen.At(30 + x, 40 + y), Inverted(src.At(2 + x, 1 + y)) & 0xFFFFFF) << x << "," << y;
    EXPECT_EQ(screen.At(29, 40), 0u);
    EXPECT_EQ(screen.At(40, 40), 0u);
}

// BrightClip starts from the destination's pixels, also when the destination is the screen.
TEST_F(GraphFilterCoreTest, BrightClipReadsTheBackScreen) {
    const int source = MakeArgbGraphFn(
        8, 8, [](int x, int) { return x < 4 ? Pack(255, 10, 0, 0) : Pack(255, 250, 250, 250); });
    const int backdrop = MakePatternGraph(8, 8, false, [](int, int) { return 0x405060u; });
    PaintGraph(100, 100, backdrop, 0);
    EXPECT_EQ(FilterGraphRectInto(source, DrawTargetBackScreen, 0, 0, 8, 8, 100, 100, GraphFilterBrightClip,
                                  2, 128, 0),
              0);
    const VaGraphicsTest::Picture screen = ReadGraph(DrawTargetBackScreen);
    EXPECT_EQ(screen.At(101, 101), 0x405060u); // clipped, not written
    EXPECT_EQ(screen.At(106, 101), 0xFAFAFAu); // kept
}

// With shaders usable every kind hands its values to its platform operation, which draws
// nothing on the software back end; Level builds its gamma lookup graph on the way.
TEST_F(GraphFilterCoreTest, ShaderPathHandsEveryKindToThePlatform) {
    const int source = MakeArgbGraph(16, 8, VariedPixel);
    const int blend = MakeArgbGraph(16, 8, VariedPixel);
    const int uv = MakeFilled(8, 4, 0);
    const int gradient = MakeFilled(16, 1, 0);
    const int dest = MakeFilled(16, 8, Pack(255, 4, 5, 6));
    const Argb before = ReadArgb(dest);
    GraphSys.ShadersUsable = 1;
    const std::function<int()> runs[] = {
        [&] { return FilterGraphInto(source, dest, GraphFilterMono, 10, 20); },
        [&] { return FilterGraphInto(source, dest, GraphFilterGauss, 16, 300); },
        [&] { return FilterGraphInto(source, dest, GraphFilterDownScale, 2); },
        [&] { return FilterGraphInto(source, dest, GraphFilterBrightClip, 5, 100, 1, 0xFF0000u, 255); },
        [&] { return FilterGraphInto(source, dest, GraphFilterBrightnessScale, 20, 200); },
        [&] { return FilterGraphInto(source, dest, GraphFilterPmaHsb, 0, 30, 40, 50); },
        [&] { return FilterGraphInto(source, dest, GraphFilterInvert); },
        [&] { return FilterGraphInto(source, dest, GraphFilterLevel, 0, 255, 150, 0, 255); },
        [&] { return FilterGraphInto(source, dest, GraphFilterTwoColor, 100, 0u, 255, 0xFFFFFFu, 255); },
        [&] { return FilterGraphInto(source, dest, GraphFilterGradientMap, gradient, 1); },
        [&] { return FilterGraphInto(source, dest, GraphFilterReplacement, 1, 2, 3, 4, 5, 6, 7, 8); },
        [&] { return FilterGraphInto(source, dest, GraphFilterPremultipliedAlpha); },
        [&] { return FilterGraphInto(source, dest, GraphFilterInterpolatedAlpha); },
        [&] { return FilterGraphInto(source, dest, GraphFilterY2uv1ToRgb, uv); },
        [&] {
            return RunGraphFilter(1, source, blend, dest, 128, GraphBlendOverlay, 0, 0, 16, 8, 0, 0, 0, 0, 0,
                                  0, 0, 0);
        },
        [&] {
            return RunGraphFilter(1, source, blend, dest, 128, GraphBlendRgbaMix, 0, 0, 16, 8, 0, 0, 0, 0, 0,
                                  0, 0, 0, 4, 5, 6, 3);
        },
    };
    for (const auto& run : runs) EXPECT_EQ(run(), 0);
    GraphSys.ShadersUsable = 0;
    EXPECT_EQ(ReadArgb(dest).Pixels, before.Pixels);

    // The gamma graph of 1.5: T(i) in every byte of pixel i; deleting it empties its slot.
    const int gammaGraph = FilterShaderHandles[FilterSlotLevelGammaGraph];
    ASSERT_GE(gammaGraph, 0);
    float gamma = 0.0f;
    std::memcpy(&gamma, &FilterShaderHandles[FilterSlotLevelGamma], sizeof gamma);
    EXPECT_FLOAT_EQ(gamma, 1.5f);
    const VaGraphicsTest::Picture curve = ReadGraph(gammaGraph);
    for (int i = 0; i < 256; ++i) {
        const float t = 255.0f * static_cast<float>(std::pow(static_cast<double>(i / 255.0f), 1.0 / 1.5f));
        const std::uint32_t v = t > 255.0f ? 255u : static_cast<std::uint32_t>(t);
        ASSERT_EQ(curve.At(i, 0), v << 16 | v << 8 | v) << i;
    }
    DiscardGraph(gammaGraph);
    EXPECT_EQ(FilterShaderHandles[FilterSlotLevelGammaGraph], -1);
}

TEST_F(GraphFilterCoreTest, ForgettingTheShaderHandlesEmptiesEverySlot) {
    FilterShaderHandles[5] = 42;
    EXPECT_EQ(ForgetFilterShaderHandles(), 0);
    for (int i = 0; i < FilterShaderSlotCount; ++i) ASSERT_EQ(FilterShaderHandles[i], -1) << i;
}

} // namespace
} // namespace GraphFilterTest
