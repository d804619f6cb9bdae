// The gaussian blur in software against a direct model of its two passes, its
// worked values (the one-step loss of a white area, the exact copy at parameter 0,
// the reach of the kernel) and the kernel size chosen from the pixel width.
#include "GraphFilterTestSupport.h"

#include <cmath>

namespace GraphFilterTest {
namespace {

using GraphFilterGaussTest = FilterTest;

// The fixed-point weights of a kernel size and parameter, from the rule.
std::vector<long long> ModelWeights(int kernel, float param) {
    const int n = kernel / 2;
    const float v = param > 1e-10f ? param : 1e-10f;
    std::vector<float> w(n);
    for (int j = 0; j < n; ++j)
        w[j] = static_cast<float>(std::exp(static_cast<double>(-0.5f * static_cast<float>(j * j) / v)));
    float tail = 0.0f;
    for (int j = 1; j < n; ++j) tail += w[j];
    const float total = w[0] + 2.0f * tail;
    std::vector<long long> fixed(n);
    for (int j = 0; j < n; ++j) fixed[j] = static_cast<long long>(w[j] / total * 65536.0f);
    return fixed;
}

// One channel value of the blur along a line read through `at` (clamped at the ends).
template <class At> int BlurAt(const std::vector<long long>& wi, int i, int length, At at) {
    auto s = [&](int k) { return static_cast<long long>(at(std::clamp(k, 0, length - 1))); };
    long long sum = 0;
    for (int k = 1; k < static_cast<int>(wi.size()); ++k)
        sum += wi[k] * (s(i - 2 * k + 1) + s(i - 2 * k) + s(i + 2 * k - 1) + s(i + 2 * k));
    return static_cast<int>(((sum >> 1) + wi[0] * s(i)) >> 16);
}

Argb BlurModel(const Argb& src, int kernel, float param) {
    const std::vector<long long> wi = ModelWeights(kernel, param);
    const int w = src.Width, h = src.Height;
    auto channel = [](std::uint32_t p, int c) { return static_cast<int>(p >> (8 * c) & 0xFF); };
    std::vector<std::uint32_t> rows(src.Pixels.size(), 0);
    Argb out = src;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c)
                rows[y * w + x] |= static_cast<std::uint32_t>(
                                       BlurAt(wi, x, w, [&](int i) { return channel(src.At(i, y), c); }))
                                   << (8 * c);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint32_t p = 0;
            for (int c = 0; c < 4; ++c)
                p |= static_cast<std::uint32_t>(
                         BlurAt(wi, y, h, [&](int i) { return channel(rows[i * w + x], c); }))
                     << (8 * c);
            out.Pixels[y * w + x] = p;
        }
    return out;
}

TEST_F(GraphFilterGaussTest, BlurMatchesTheModel) {
    const int source = MakeArgbGraph(41, 29, VariedPixel);
    const Argb src = ReadArgb(source);
    const int dest = MakeFilled(41, 29, 0);
    for (const int width : {8, 16, 32})
        for (const int strength : {50, 300, 1600}) {
            ASSERT_EQ(FilterGraphInto(source, dest, GraphFilterGauss, width, strength), 0);
            const Argb out = ReadArgb(dest);
            const Argb want = BlurModel(src, width, static_cast<float>(strength) / 100.0f);
            int wrong = 0;
            for (std::size_t i = 0; i < want.Pixels.size(); ++i) wrong += out.Pixels[i] != want.Pixels[i];
            EXPECT_EQ(wrong, 0) << "width " << width << " strength " << strength;
        }
}

// A uniform white area loses one step per pass (the truncated weights add up to slightly
// less than 65536) and comes out 253, alpha included; at 0.01 only the centre weighs.
TEST_F(GraphFilterGaussTest, WhiteAreaAndExactCopy) {
    const std::uint32_t white = Pack(255, 255, 255, 255);
    const int source = MakeFilled(24, 20, white);
    const int dest = MakeFilled(24, 20, 0);
    for (const int width : {8, 16, 32}) {
        for (const int strength : {10, 100, 1000, 1600}) {
            ASSERT_EQ(FilterGraphInto(source, dest, GraphFilterGauss, width, strength), 0);
            const Argb out = ReadArgb(dest);
            EXPECT_EQ(std::count(out.Pixels.begin(), out.Pixels.end(), Pack(253, 253, 253, 253)), 24 * 20)
                << width << " " << strength;
        }
        ASSERT_EQ(FilterGraphInto(source, dest, GraphFilterGauss, width, 1), 0);
        EXPECT_EQ(ReadArgb(dest).At(12, 10), white);
    }
    const int varied = MakeArgbGraph(24, 20, VariedPixel);
    ASSERT_EQ(FilterGraphInto(varied, dest, GraphFilterGauss, 16, 0), 0);
    EXPECT_EQ(ReadArgb(dest).Pixels, ReadArgb(varied).Pixels);
}

// A black pixel further than 2n - 2 columns from a white half stays black.
TEST_F(GraphFilterGaussTest, KernelReach) {
    const int source = MakeArgbGraphFn(
        96, 4, [](int x, int) { return x < 48 ? Pack(0, 0, 0, 0) : Pack(255, 255, 255, 255); });
    const int dest = MakeFilled(96, 4, 0);
    for (const int width : {8, 16, 32}) {
        const int reach = 2 * (width / 2) - 2;
        ASSERT_EQ(FilterGraphInto(source, dest, GraphFilterGauss, width, 1000000), 0); // nearly flat
        const Argb out = ReadArgb(dest);
        EXPECT_EQ(out.At(47 - reach, 1), 0u) << width;
        EXPECT_NE(out.At(48 - reach, 1), 0u) << width;
    }
}

TEST_F(GraphFilterGaussTest, KernelSizeAndSharedWeights) {
    const int graph = MakeFilled(8, 8, 0);
    const int cases[][2] = {{1, 8}, {8, 8}, {9, 16}, {16, 16}, {17, 32}, {1000, 32}};
    for (const auto& c : cases) {
        ASSERT_EQ(ApplyGraphFilter(graph, GraphFilterGauss, c[0], 250), 0);
        EXPECT_EQ(GaussWeightKernel, c[1]) << c[0];
        // The weights are the normalised exponentials of the parameter, as variance.
        const int n = c[1] / 2;
        double total = GaussWeightTable[0];
        for (int j = 1; j < n; ++j) total += 2.0 * GaussWeightTable[j];
        EXPECT_NEAR(total, 1.0, 1e-5);
        for (int j = 1; j < n; ++j)
            EXPECT_NEAR(GaussWeightTable[j] / GaussWeightTable[0], std::exp(-0.5 * j * j / 2.5), 1e-5);
    }
    EXPECT_FLOAT_EQ(GaussWeightParam, 2.5f);
}

} // namespace
} // namespace GraphFilterTest
