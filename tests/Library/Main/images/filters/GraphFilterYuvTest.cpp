// The YUV to RGB filter in software: the conversion's worked values, the five chroma
// layouts against a model, the alpha of the right half for the RRA kinds, and the
// cases that write nothing.
#include "GraphFilterTestSupport.h"

namespace GraphFilterTest {
namespace {

using GraphFilterYuvTest = FilterTest;

int Convert(long long v) {
    return v < 0 ? 0 : (v > 255LL * 32768 ? 255 : static_cast<int>(v / 32768));
}
// Red, green and blue of one Y, U, V (U and V as stored, 128 meaning zero).
std::uint32_t YuvModel(int y, int u, int v, int alpha) {
    const long long Y = y * 32768LL, U = u - 128, V = v - 128;
    return Pack(alpha, Convert(Y + V * 45940), Convert(Y - U * 11272 - V * 23396), Convert(Y + U * 58064));
}

std::uint32_t LumaPixel(int x, int y) {
    return Pack(255, 0, 0, 0) | (VariedPixel(x, y) & 0x00FFFF00u) |
           static_cast<std::uint32_t>((x * 37 + y * 11) % 256);
}
std::uint32_t ChromaPixel(int x, int y) {
    return Pack(255, 0, (x * 53 + y * 7) % 256, (x * 29 + y * 71) % 256);
}

TEST_F(GraphFilterYuvTest, WorkedValues) {
    EXPECT_EQ(YuvModel(128, 128, 128, 255), Pack(255, 128, 128, 128));
    const int source =
        MakeArgbGraphFn(3, 1, [](int x, int) { return Pack(255, 0, 0, x == 0 ? 128 : (x == 1 ? 255 : 0)); });
    const int uv = MakeArgbGraphFn(3, 1, [](int x, int) {
        return x == 0 ? Pack(255, 0, 128, 128) : (x == 1 ? Pack(255, 0, 255, 128) : Pack(255, 0, 128, 0));
    });
    const int dest = MakeFilled(3, 1, 0);
    ASSERT_EQ(FilterGraphInto(source, dest, GraphFilterY2uv1ToRgb, uv), 0);
    const Argb out = ReadArgb(dest);
    EXPECT_EQ(out.At(0, 0), Pack(255, 128, 128, 128));
    EXPECT_EQ(R(out.At(1, 0)), 255); // clamped
    EXPECT_EQ(G(out.At(1, 0)), 164);
    EXPECT_EQ(B(out.At(2, 0)), 0); // negative, clamped
}

TEST_F(GraphFilterYuvTest, ChromaLayouts) {
    struct Case {
        int SourceW, SourceH, UvW, UvH, Hx, Hy;
    };
    const Case cases[] = {
        {64, 32, 64, 32, 1, 1}, {64, 32, 32, 16, 2, 2}, {64, 32, 32, 32, 2, 1},
        {64, 32, 64, 16, 1, 2}, {64, 32, 16, 32, 4, 1}, {63, 31, 31, 15, 2, 2}, // odd: a last column and row
    };
    for (const Case& c : cases) {
        const int source = MakeArgbGraph(c.SourceW, c.SourceH, LumaPixel);
        const int uv = MakeArgbGraph(c.UvW, c.UvH, ChromaPixel);
        const int dest = MakeFilled(c.SourceW, c.SourceH, Pack(1, 2, 3, 4));
        ASSERT_EQ(FilterGraphInto(source, dest, GraphFilterY2uv1ToRgb, uv), 0);
        const Argb out = ReadArgb(dest);
        for (int y = 0; y < c.SourceH; ++y)
            for (int x = 0; x < c.SourceW; ++x) {
                const bool covered = x < c.SourceW / c.Hx * c.Hx && y < c.SourceH / c.Hy * c.Hy;
                const std::uint32_t chroma = ChromaPixel(x / c.Hx, y / c.Hy);
                // Pixels no whole block covers are left transparent black, never unconverted.
                const std::uint32_t want =
                    covered ? YuvModel(B(LumaPixel(x, y)), B(chroma), G(chroma), 255) : 0u;
                ASSERT_EQ(out.At(x, y), want) << c.UvW << "x" << c.UvH << " at " << x << "," << y;
            }
        DiscardGraph(source), DiscardGraph(uv), DiscardGraph(dest);
    }
}

// The RRA kinds: the picture is the left half, its alpha the converted red of the right half.
TEST_F(GraphFilterYuvTest, AlphaFromTheRightHalf) {
    const int source = MakeArgbGraph(128, 64, LumaPixel);
    const int uv = MakeArgbGraph(64, 32, ChromaPixel);
    const int dest = MakeFilled(64, 64, Pack(1, 2, 3, 4));
    ASSERT_EQ(FilterGraphRectInto(source, dest, 0, 0, 64, 64, 0, 0, GraphFilterY2uv1ToRgb_RRA, uv), 0);
    const Argb out = ReadArgb(dest);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const std::uint32_t chroma = ChromaPixel(x / 2, y / 2);
            const std::uint32_t alphaChroma = ChromaPixel(x / 2 + 32, y / 2);
            const int alpha = R(YuvModel(B(LumaPixel(x + 64, y)), 128, G(alphaChroma), 0));
            ASSERT_EQ(out.At(x, y), YuvModel(B(LumaPixel(x, y)), B(chroma), G(chroma), alpha))
                << x << "," << y;
        }
}

TEST_F(GraphFilterYuvTest, RunsThatWriteNothing) {
    const int source = MakeArgbGraph(128, 64, LumaPixel);
    const int uv = MakeArgbGraph(64, 32, ChromaPixel);
    const int quarterHalf = MakeArgbGraph(32, 32, ChromaPixel); // passes the size test, matches no layout
    const int dest = MakeFilled(128, 64, Pack(1, 2, 3, 4));
    const Argb before = ReadArgb(dest);
    // The whole frame is no RRA picture: the filter fails, the run completes.
    EXPECT_EQ(FilterGraphRectInto(source, dest, 0, 0, 128, 64, 0, 0, GraphFilterY2uv1ToRgb_RRA, uv), 0);
    EXPECT_EQ(FilterGraphInto(source, dest, GraphFilterY2uv1ToRgb, quarterHalf), 0);
    EXPECT_EQ(FilterGraphInto(source, dest, GraphFilterY2uv2ToRgb), 0);
    EXPECT_EQ(ReadArgb(dest).Pixels, before.Pixels);
}

} // namespace
} // namespace GraphFilterTest
