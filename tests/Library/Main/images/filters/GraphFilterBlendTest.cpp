// The blend form in software: every blend kind and its premultiplied form against
// a model of the kinds' table at several ratios, the worked values of the rules,
// the alpha kinds over nothing (no division by zero) and the RGBA channel mix.
#include "GraphFilterTestSupport.h"

#include <cmath>

namespace GraphFilterTest {
namespace {

using GraphFilterBlendTest = FilterTest;

// Shifts and stretches the coordinates, so pixel (0, 0) here is VariedPixel(5, 7) and the blend
// graph does not simply repeat the source picture.
std::uint32_t BlendPixel(int x, int y) {
    return VariedPixel(x * 3 + 5, y + 7);
}

// The blend value t of the colour kinds.
long long BlendValue(int kind, long long s, long long b) {
    // Kind 1 has no case and ends at the -1 below; the alpha kinds 14 to 16 are worked out in
    // BlendModel and do not come here.
    switch (kind) {
    case 0:
        return b;
    case 2:
        // Dividing by 256 and not 255 makes white slightly less than neutral: 255 * 255 / 256 is
        // 254.
        return b * s / 256;
    case 3:
        return std::max(s - b, 0LL);
    case 4:
        return std::min(s + b, 255LL);
    case 5:
        // The same division means two black inputs give 255 - 254 = 1, not 0.
        return 255 - (255 - b) * (255 - s) / 256;
    case 6:
        // The halves split on s. With b = 128, s = 127 gives 127 and s = 128 gives 384 - 255 =
        // 129. The upper half needs the limit because s = b = 255 reaches 511 - 255 = 256.
        if (s < 128) return 2 * b * s / 256;
        return std::min(255LL, 2 * ((256 - b) * s + 256 * b) / 256 - 255);
    case 7:
        // b = 255 would make the divisor 0, so it is answered first.
        return b == 255 ? 255 : std::min(255LL, s * 256 / (255 - b));
    case 8: {
        // With s = 254 and b = 2 this is -256 / 3 = -85, giving 170; rounding down would give 169.
        // The + 1 keeps the divisor above zero when b is 0.
        const long long q = (s - 255) * 256 / (b + 1); // C division: toward zero
        return std::max(0LL, 255 + q);
    }
    case 9:
        return std::min(s, b);
    case 10:
        return std::max(s, b);
    case 11: {
        const float bf = static_cast<float>(b) / 255.0f;
        // The exponent runs from 2 at b = 0, which darkens s, to 0.5 at b = 255, which lightens
        // it. The split also keeps b = 0 out of the division.
        const float e = b < 128 ? 2.0f * (1.0f - bf) : 0.5f / bf;
        const float v =
            255.0f * static_cast<float>(std::pow(static_cast<double>(static_cast<float>(s) / 255.0f),
                                                 static_cast<double>(e)));
        return std::clamp(static_cast<long long>(v), 0LL, 255LL);
    }
    case 12:
        // Same two formulas as kind 6, but the half is chosen by b instead of s.
        if (b < 128) return 2 * s * b / 256;
        return std::min(255LL, 2 * ((256 - b) * s + 256 * b) / 256 - 255);
    case 13:
        // This is s + b less twice their product, so two bright inputs cancel: s = b = 255 gives
        // 510 / 256 = 1.
        return std::min(255LL, 2 * ((128 - b) * s + 128 * b) / 256);
    }
    return -1;
}

// Division rounding down (the arithmetic shift of the rule).
long long FloorDiv(long long v, long long d) {
    // FloorDiv(-1, 65536) is -1 where plain division gives 0. The divisor must be positive.
    return v >= 0 ? v / d : -((-v + d - 1) / d);
}

// Models one output pixel. Kinds from 17 up are the premultiplied forms of kind - 17: both inputs
// are unpremultiplied, blended as straight colours and premultiplied again by the resulting alpha.
// The caller passes a ratio already limited to 0..255.
std::uint32_t BlendModel(int kind, std::uint32_t sp, std::uint32_t bp, int ratio) {
    const bool pma = kind >= 17;
    const int base = pma ? kind - 17 : kind;
    // Brings the ratio to a scale of 256, dropping the fraction: 255 becomes 256 and 100 becomes
    // 100.
    const long long r = static_cast<long long>(static_cast<float>(ratio) / 255.0f * 256.0f);
    const long long sa = A(sp), ba = A(bp);
    long long s[3] = {R(sp), G(sp), B(sp)}, b[3] = {R(bp), G(bp), B(bp)};
    if (pma)
        for (int c = 0; c < 3; ++c)
            s[c] = Unpremul(static_cast<int>(s[c]), static_cast<int>(sa)),
            b[c] = Unpremul(static_cast<int>(b[c]), static_cast<int>(ba));
    long long out[3], alpha;
    if (base == 14) {
        const long long a = ba * r / 256;
        // d is the resulting alpha times 256, kept undivided so the colour weights lose no
        // precision. With sa = 0 and a = 128, d is 32768, alpha is 128 and the colour is exactly
        // b.
        const long long d = sa * (256 - a) + a * 256;
        alpha = d / 256;
        for (int c = 0; c < 3; ++c) out[c] = d == 0 ? 0 : (s[c] * sa * (256 - a) + b[c] * a * 256) / d;
    } else if (base == 15) {
        const long long a = ba * r / 256;
        // The source colour keeps its full weight here while its alpha is still reduced, so the
        // sum can pass 255 and is limited. With both alphas 255 at full ratio, total is 255 and
        // each channel is s + b.
        const long long total = (sa * (256 - a) + a * 256) / 256;
        alpha = total;
        for (int c = 0; c < 3; ++c) out[c] = total == 0 ? 0 : std::min(255LL, (s[c] * sa + b[c] * a) / total);
    } else if (base == 16) {
        // Only alpha changes, moving towards ba * sa / 256. With sa = 255 and ba = 0 at full
        // ratio, 65280 / 65536 remains, which rounds down to 0.
        alpha = FloorDiv(sa * 65536 + (ba * sa / 256 - sa) * r * 255, 65536);
        for (int c = 0; c < 3; ++c) out[c] = s[c];
    } else {
        // m reaches at most 255 * 256 = 65280 of 65536, so even an opaque blend pixel at full
        // ratio stops just short of the blend value.
        const long long m = ba * r;
        alpha = sa;
        for (int c = 0; c < 3; ++c)
            out[c] = FloorDiv(s[c] * 65536 + (BlendValue(base, s[c], b[c]) - s[c]) * m, 65536);
    }
    const int a = static_cast<int>(alpha);
    int rgb[3];
    for (int c = 0; c < 3; ++c) rgb[c] = pma ? Premul(static_cast<int>(out[c]), a) : static_cast<int>(out[c]);
    return Pack(a, rgb[0], rgb[1], rgb[2]);
}

// A result of 0 does not prove that pixels were written: BlendGraphSmallerThanTheRectangle gets 0
// with the destination untouched.
int Blend(int source, int blend, int dest, int ratio, int kind, int w, int h) {
    return RunGraphFilter(1, source, blend, dest, ratio, kind, 0, 0, w, h, 0, 0, 0, 0, 0, 0, 0, 0);
}

TEST_F(GraphFilterBlendTest, EveryKindMatchesTheModel) {
    constexpr int W = 29, H = 17;
    const int source = MakeArgbGraph(W, H, VariedPixel);
    const int blend = MakeArgbGraph(W, H, BlendPixel);
    const int dest = MakeFilled(W, H, 0);
    const Argb src = ReadArgb(source), bl = ReadArgb(blend);
    for (int kind = 0; kind < GraphBlendKindCount; ++kind) {
        // These two need channel selectors, which Blend does not pass;
        // RgbaMixCopiesTheNamedChannels covers them.
        if (kind == GraphBlendRgbaMix || kind == GraphBlendPmaRgbaMix) continue;
        for (const int ratio : {0, 100, 255, 999}) {
            ASSERT_EQ(Blend(source, blend, dest, ratio, kind, W, H), 0);
            const Argb out = ReadArgb(dest);
            int wrong = 0;
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    // The filter gets the raw ratio and the model the limited one, so 999 must
                    // give the same picture as 255.
                    const std::uint32_t want =
                        BlendModel(kind, src.At(x, y), bl.At(x, y), std::clamp(ratio, 0, 255));
                    // The count rises only on a mismatch, so the first three are described and the
                    // rest just counted.
                    if (out.At(x, y) != want && wrong++ < 3)
                        ADD_FAILURE() << "kind " << kind << " ratio " << ratio << " at " << x << "," << y
                                      << std::hex << ": " << src.At(x, y) << " with " << bl.At(x, y)
                                      << " gives " << out.At(x, y) << ", model " << want;
                }
            EXPECT_EQ(wrong, 0) << "kind " << kind << " ratio " << ratio;
        }
    }
}

// One source pixel blended with one blend pixel.
std::uint32_t Blend1(std::uint32_t s, std::uint32_t b, int ratio, int kind) {
    // The destination's fill differs from the expected results, so an unwritten pixel shows up.
    // EXPECT is used below because ASSERT cannot appear in a function that returns a value.
    const int source = FilterTest::MakeFilled(1, 1, s), blend = FilterTest::MakeFilled(1, 1, b),
              dest = FilterTest::MakeFilled(1, 1, 0x5A5A5A5Au);
    EXPECT_EQ(Blend(source, blend, dest, ratio, kind, 1, 1), 0);
    const std::uint32_t out = ReadArgbOf(dest).At(0, 0);
    DiscardGraph(source), DiscardGraph(blend), DiscardGraph(dest);
    return out;
}

TEST_F(GraphFilterBlendTest, WorkedValues) {
    // From 0 towards 200 at 65280 / 65536 is 199.2, cut to 199. The dodge case likewise goes from
    // 100 to 254.4, while burn starts at its target and stays at 255.
    EXPECT_EQ(R(Blend1(Pack(255, 0, 0, 0), Pack(255, 200, 0, 0), 255, GraphBlendNormal)), 199);
    EXPECT_EQ(R(Blend1(Pack(255, 10, 0, 0), Pack(255, 50, 0, 0), 255, GraphBlendDifference)), 0); // t = 0
    EXPECT_EQ(R(Blend1(Pack(255, 100, 0, 0), Pack(255, 255, 0, 0), 255, GraphBlendDodge)), 254);  // t = 255
    EXPECT_EQ(R(Blend1(Pack(255, 255, 0, 0), Pack(255, 0, 0, 0), 255, GraphBlendBurn)), 255);     // t = 255
    // Ratio 0 leaves the colour kinds' source alone, and the alpha kinds give the source colour.
    const std::uint32_t s = Pack(180, 30, 140, 250), b = Pack(255, 200, 10, 90);
    for (const int kind : {0, 2, 5, 6, 11, 13}) EXPECT_EQ(Blend1(s, b, 0, kind), s) << kind;
    EXPECT_EQ(Blend1(s, b, 0, GraphBlendNormal_AlphaCh), s);
    EXPECT_EQ(Blend1(s, b, 0, GraphBlendAdd_AlphaCh), s);
}

// Nothing over nothing: a transparent source under a transparent or unweighted blend pixel has
// no divisor; it comes out transparent black.
TEST_F(GraphFilterBlendTest, AlphaKindsOverNothing) {
    // 31 and 32 are the premultiplied forms of 14 and 15. The first check has no alpha on either
    // side; in the second, ratio 0 removes the weight of an opaque blend pixel.
    for (const int kind : {14, 15, 31, 32}) {
        EXPECT_EQ(Blend1(Pack(0, 40, 50, 60), Pack(0, 70, 80, 90), 255, kind), 0u) << kind;
        EXPECT_EQ(Blend1(Pack(0, 40, 50, 60), Pack(255, 70, 80, 90), 0, kind), 0u) << kind;
    }
}

TEST_F(GraphFilterBlendTest, RgbaMixCopiesTheNamedChannels) {
    constexpr int W = 13, H = 7;
    const int source = MakeArgbGraph(W, H, VariedPixel);
    const int blend = MakeArgbGraph(W, H, BlendPixel);
    const int dest = MakeFilled(W, H, 0);
    const Argb src = ReadArgb(source), bl = ReadArgb(blend);
    // Each row names the origin of red, green, blue and alpha, in that order: 0 to 3 pick a source
    // channel, 4 to 7 a blend channel. The last row's 9, -1 and 100 must give 0.
    const int cases[][4] = {{4, 5, 6, 3}, {0, 1, 2, 3}, {3, 3, 3, 7},
                            {7, 0, 5, 2}, {1, 1, 1, 4}, {9, -1, 6, 100}};
    auto channel = [](std::uint32_t s, std::uint32_t b, int selector) {
        if (selector < 0 || selector > 7) return 0; // names no channel
        const std::uint32_t p = selector < 4 ? s : b;
        const int order[4] = {R(p), G(p), B(p), A(p)};
        return order[selector % 4];
    };
    for (const auto& c : cases)
        for (const int kind : {GraphBlendRgbaMix, GraphBlendPmaRgbaMix}) {
            // The expected pixel depends neither on the ratio 17 nor on the kind: channels are
            // copied as stored, even in the premultiplied form.
            ASSERT_EQ(RunGraphFilter(1, source, blend, dest, 17, kind, 0, 0, W, H, 0, 0, 0, 0, 0, 0, 0, 0,
                                     c[0], c[1], c[2], c[3]),
                      0);
            const Argb out = ReadArgb(dest);
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    const std::uint32_t s = src.At(x, y), b = bl.At(x, y);
                    ASSERT_EQ(out.At(x, y), Pack(channel(s, b, c[3]), channel(s, b, c[0]),
                                                 channel(s, b, c[1]), channel(s, b, c[2])))
                        << c[0] << c[1] << c[2] << c[3] << " at " << x << "," << y;
                }
        }
}

// The blend graph is read at the source rectangle; one too small to hold it fails the filter,
// which writes nothing.
TEST_F(GraphFilterBlendTest, BlendGraphSmallerThanTheRectangle) {
    const int source = MakeArgbGraph(16, 16, VariedPixel);
    const int blend = MakeFilled(8, 8, Pack(255, 1, 1, 1));
    const int dest = MakeFilled(16, 16, Pack(9, 9, 9, 9));
    // The pixel checked, (3, 3), lies inside the 8 by 8 blend graph, so blending just the part
    // that overlaps would fail the test too.
    EXPECT_EQ(Blend(source, blend, dest, 255, GraphBlendAdd, 16, 16), 0);
    EXPECT_EQ(ReadArgb(dest).At(3, 3), Pack(9, 9, 9, 9));
}

} // namespace
} // namespace GraphFilterTest
