/*
 * Checks the blend arithmetic of the software blits against numbers that can be recomputed by
 * hand. Single-pixel draws are compared with worked results, and random images with formulas
 * applied channel by channel. A second fixture then holds a scalar model of the blend rules and
 * compares it with plain and stretched blits over combinations of source kind, mode, parameter,
 * bright, blend image and transparency. The blits take their mode, parameter and bright from the
 * global draw state, so the setters have to run before the draw they are meant for.
 */
#include "VaSoftImage.h"

#include "VaSoftImageTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

using namespace VaSoftImageTest;

namespace {

class MemImgBlendTest : public DrawStateFixture {
protected:
    // One pixel meeting another. The case tables below fill it by position, so the field order is
    // part of each of them; a new field belongs at the end, with a default, or the existing rows
    // change their meaning.
    struct Meeting {
        int type;          // destination and source colour type
        int mode;          // blend mode
        int param;         // blend parameter
        std::uint32_t src; // source unit (with alpha in its place when alpha is set)
        std::uint32_t dst; // destination pixel
        int alpha = 0;     // alpha source
        int trans = 0;     // transparency flag
        // Red is in bits 16 to 23, green in 8 to 15 and blue in 0 to 7. White leaves the source as
        // it is, since x * 255 / 255 is x.
        std::uint32_t bright = 0xFFFFFF;
        // Without a value no blend image is passed at all, which is not the same as T = 255:
        // copying 200 onto 0 then gives 200, while a weight of 255 gives 200 * 255 >> 8 = 199.
        std::optional<int> threshold = std::nullopt; // blend-image weight T
    };

    // Draws a 1 x 1 source onto a 1 x 1 destination and returns the new pixel.
    static std::uint32_t Meet(const Meeting& m) {
        TestImage source(1, 1, m.type, 0, m.alpha);
        source.Set(0, 0, m.src);
        TestImage dest(1, 1, m.type);
        dest.Set(0, 0, m.dst);
        TestImage blend(1, 1, 2);
        // Mode, bright and blend-image parameters are set anew on each call, so a case does not
        // inherit them from the one before it. They must be in place before the blit, which has no
        // arguments for them.
        MemImgSetBlendMode(m.mode, m.param);
        MemImgSetDrawBright(m.bright);
        MemImgSetBlendImageParam(128, 255); // identity: T is the blend-image byte
        if (m.threshold) blend.Set(0, 0, static_cast<std::uint32_t>(*m.threshold));
        MemImgBlit(dest.get(), source.get(), 0, 0, m.trans, m.threshold ? blend.get() : nullptr);
        return dest.Get(0, 0);
    }
    // Keeps the three colour channels, because the case tables give no expectation for byte 3 of a
    // 32-bit pixel. A test that cares about that byte has to compare the result of Meet directly.
    static std::uint32_t Colour(int type, std::uint32_t v) { return type == 0 ? v & 0xFFFF : v & 0xFFFFFF; }
};

TEST_F(MemImgBlendTest, WorkedPixelCases) {
    struct Case {
        const char* what;
        Meeting m;
        std::uint32_t expected;
    };
    // The two depths round differently. In alpha mode at p = 128, 32-bit red is 32 + ((192 - 32) *
    // 128 >> 8) = 112, while 16-bit green is 48 + (43 - 48) * 128 / 255 = 46, the -2.5 being cut
    // toward zero. Multiply shifts by the channel width, so white on white gives 255 * 255 >> 8 =
    // 254, not 255.
    const Case cases[] = {
        {"32 alpha p128", {1, 1, 128, Rgb32(192, 128, 64), Rgb32(32, 96, 128)}, Rgb32(112, 112, 96)},
        {"16 alpha p128", {0, 1, 128, Rgb16(17, 43, 23), Rgb16(11, 48, 14)}, Rgb16(14, 46, 18)},
        // Packed add and subtract saturate each channel exactly.
        {"32 add p255", {1, 2, 255, Rgb32(220, 11, 199), Rgb32(227, 31, 201)}, Rgb32(255, 42, 255)},
        {"32 subtract p255", {1, 3, 255, Rgb32(233, 92, 187), Rgb32(200, 155, 61)}, Rgb32(0, 63, 0)},
        {"16 subtract p1 (subtracts zero)",
         {0, 3, 1, Rgb16(30, 10, 4), Rgb16(20, 10, 12)},
         Rgb16(20, 10, 12)},
        {"16 add green 11 + 31", {0, 2, 255, Rgb16(3, 11, 1), Rgb16(4, 31, 2)}, Rgb16(7, 42, 3)},
        {"16 add saturates per channel", {0, 2, 255, Rgb16(1, 1, 1), Rgb16(31, 63, 31)}, Rgb16(31, 63, 31)},
        {"16 add blue carry stays in blue", {0, 2, 255, Rgb16(0, 0, 1), Rgb16(0, 0, 31)}, Rgb16(0, 0, 31)},
        {"16 subtract underflow per channel", {0, 3, 255, Rgb16(31, 1, 0), Rgb16(4, 2, 9)}, Rgb16(0, 1, 9)},
        {"32 subtract zero", {1, 3, 1, Rgb32(100, 100, 100), Rgb32(7, 8, 9)}, Rgb32(7, 8, 9)},
        {"32 add p128", {1, 2, 128, Rgb32(200, 100, 10), Rgb32(100, 200, 250)}, Rgb32(200, 250, 255)},
        {"32 multiply", {1, 4, 0, Rgb32(255, 255, 255), Rgb32(255, 255, 255)}, Rgb32(254, 254, 254)},
        {"16 multiply", {0, 4, 77, Rgb16(31, 63, 16), Rgb16(31, 63, 31)}, Rgb16(30, 62, 15)},
        {"32 invert p255, 0 on 0", {1, 10, 255, Rgb32(0, 0, 0), Rgb32(0, 0, 0)}, Rgb32(254, 254, 254)},
        {"32 invert p255, 255 on 255",
         {1, 10, 255, Rgb32(255, 255, 255), Rgb32(255, 255, 255)},
         Rgb32(0, 0, 0)},
        {"16 invert p128", {0, 10, 128, Rgb16(31, 63, 10), Rgb16(0, 63, 10)}, Rgb16(0, 32, 15)},
        {"32 multiply mean p128", {1, 11, 128, Rgb32(128, 255, 0), Rgb32(200, 100, 50)}, Rgb32(150, 99, 25)},
        {"16 multiply mean p255", {0, 11, 255, Rgb16(16, 32, 31), Rgb16(30, 40, 31)}, Rgb16(15, 20, 30)},
        // Draw bright scales X through the product table before the mode.
        {"32 copy, bright", {1, 0, 255, Rgb32(200, 100, 255), 0, 0, 0, 0x80FF00}, Rgb32(100, 100, 0)},
        {"16 copy, bright", {0, 0, 255, Rgb16(31, 63, 31), 0, 0, 0, 0x80FF40}, Rgb16(15, 63, 7)},
        {"32 add, bright",
         {1, 2, 255, Rgb32(255, 255, 255), Rgb32(1, 2, 3), 0, 0, 0x000080},
         Rgb32(1, 2, 131)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Colour(c.m.type, Meet(c.m)), c.expected) << c.what;
    }
}

TEST_F(MemImgBlendTest, AlphaSourceCells) {
    struct Case {
        const char* what;
        Meeting m;
        std::uint32_t expected;
    };
    const std::uint32_t a128 = 128u << 24;
    // Here the order of the weights shows in the result. For the 16-bit add with bright, 21 * 200
    // >> 8 = 16 and then 16 * 128 / 255 = 8; bright first would give 10 and then 7. The 32-bit add
    // takes one product and one shift: 200 * 128 * 255 >> 16 = 99, and 10 + 99 = 109.
    const Case cases[] = {
        // Copy mode with transparency: table B, D + ((X - D) * a >> 8).
        {"32 copy a128 trans",
         {1, 0, 255, a128 | Rgb32(200, 0, 100), Rgb32(0, 200, 100), 1, 1},
         Rgb32(100, 100, 100)},
        {"32 copy a128 bright",
         {1, 0, 255, a128 | Rgb32(200, 0, 100), Rgb32(0, 200, 100), 1, 0, 0x80FFFF},
         Rgb32(50, 100, 100)},
        {"16 copy a128 trans",
         {0, 0, 255, (128u << 16) | Rgb16(31, 0, 10), Rgb16(0, 63, 20), 1, 1},
         Rgb16(15, 31, 15)},
        {"32 alpha p128 a128",
         {1, 1, 128, a128 | Rgb32(255, 0, 0), Rgb32(0, 255, 0), 1, 1},
         Rgb32(63, 191, 0)},
        // 16-bit add weighs by alpha before the draw bright; 32-bit by X * a * p.
        {"16 add a200 bright",
         {0, 2, 255, (200u << 16) | Rgb16(21, 0, 0), 0, 1, 0, 0x80FFFF},
         Rgb16(8, 0, 0)},
        {"32 add a128", {1, 2, 255, a128 | Rgb32(200, 0, 0), Rgb32(10, 0, 0), 1, 1}, Rgb32(109, 0, 0)},
        {"32 multiply a128",
         {1, 4, 0, a128 | Rgb32(255, 255, 0), Rgb32(255, 128, 9), 1, 1},
         Rgb32(127, 63, 0)},
        // Mode 11, 16-bit, no blend image, white: green keeps five fraction bits.
        {"16 multiply mean a128 p200",
         {0, 11, 200, (128u << 16) | Rgb16(10, 40, 31), Rgb16(20, 20, 31), 1, 1},
         Rgb16(14, 17, 30)},
        // Alpha 0 with transparency leaves the destination in every mode; without, multiply blackens.
        {"32 multiply a0 trans", {1, 4, 0, Rgb32(9, 9, 9), Rgb32(50, 60, 70), 1, 1}, Rgb32(50, 60, 70)},
        {"32 multiply a0 no trans", {1, 4, 0, Rgb32(9, 9, 9), Rgb32(50, 60, 70), 1, 0}, Rgb32(0, 0, 0)},
        {"16 multiply a0 trans", {0, 4, 0, Rgb16(9, 9, 9), Rgb16(5, 6, 7), 1, 1}, Rgb16(5, 6, 7)},
        {"16 multiply a0 no trans", {0, 4, 0, Rgb16(9, 9, 9), Rgb16(5, 6, 7), 1, 0}, Rgb16(0, 0, 0)},
        {"32 copy a0 trans", {1, 0, 255, Rgb32(9, 9, 9), Rgb32(50, 60, 70), 1, 1}, Rgb32(50, 60, 70)},
        // Alpha 255 with transparency uses table A.
        {"32 alpha p128 a255",
         {1, 1, 128, (255u << 24) | Rgb32(192, 128, 64), Rgb32(32, 96, 128), 1, 1},
         Rgb32(112, 112, 96)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Colour(c.m.type, Meet(c.m)), c.expected) << c.what;
    }
}

TEST_F(MemImgBlendTest, PlainCopyOfAlphaSourceStoresTheUnitUnchanged) {
    // Copy mode (and alpha mode at 255), no transparency, white draw bright, no
    // blend image: the source unit is stored as it is, alpha byte included.
    for (int mode : {0, 1}) {
        // Meet is compared without Colour so that the alpha byte 0x80 counts. Had the alpha been
        // used as a weight, the black destination would have darkened the colour.
        Meeting m{1, mode, 255, 0x80C86432u, Rgb32(0, 0, 0), 1, 0};
        EXPECT_EQ(Meet(m), 0x80C86432u) << "mode " << mode;
        // A 16-bit pixel has no room for the alpha, which lies in bits 16 to 23 of the unit, so
        // the low 16 bits are what is expected.
        Meeting m16{0, mode, 255, (128u << 16) | Rgb16(25, 50, 12), Rgb16(0, 0, 0), 1, 0};
        EXPECT_EQ(Meet(m16), Rgb16(25, 50, 12)) << "mode " << mode;
    }
}

TEST_F(MemImgBlendTest, BlendImageWeights) {
    struct Case {
        const char* what;
        Meeting m;
        std::uint32_t expected;
    };
    const std::uint32_t src = Rgb32(200, 100, 0);
    const std::uint32_t dst = Rgb32(100, 200, 255);
    // T is one more weight over 256. Copy at T = 128 takes blue from 255 to 255 + (-255 * 128 >>
    // 8) = 127, as the shift rounds down. At T = 0 copy and alpha leave the destination, but
    // multiply turns it black because T scales the whole product. The two adds differ on a source
    // blue of 2: in 16 bits 2 * 128 >> 8 = 1 is added, in 32 bits 2 * 128 * 255 >> 16 = 0.
    const Case cases[] = {
        {"copy T0", {1, 0, 255, src, dst, 0, 0, 0xFFFFFF, 0}, dst},
        {"alpha T0", {1, 1, 128, src, dst, 0, 0, 0xFFFFFF, 0}, dst},
        {"multiply T0", {1, 4, 0, src, dst, 0, 0, 0xFFFFFF, 0}, 0},
        {"16 copy T0", {0, 0, 255, Rgb16(31, 1, 2), Rgb16(3, 4, 5), 0, 0, 0xFFFFFF, 0}, Rgb16(3, 4, 5)},
        {"16 multiply T0", {0, 4, 0, Rgb16(31, 1, 2), Rgb16(3, 4, 5), 0, 0, 0xFFFFFF, 0}, 0},
        {"copy T128", {1, 0, 255, src, dst, 0, 0, 0xFFFFFF, 128}, Rgb32(150, 150, 127)},
        {"alpha p128 T128", {1, 1, 128, src, dst, 0, 0, 0xFFFFFF, 128}, Rgb32(125, 175, 191)},
        {"add p255 T128 (32)",
         {1, 2, 255, Rgb32(200, 100, 2), Rgb32(10, 10, 10), 0, 0, 0xFFFFFF, 128},
         Rgb32(109, 59, 10)},
        {"add p255 T128 (16)",
         {0, 2, 255, Rgb16(30, 60, 2), Rgb16(1, 1, 1), 0, 0, 0xFFFFFF, 128},
         Rgb16(16, 31, 2)},
        {"copy T128 alpha a128",
         {1, 0, 255, (128u << 24) | src, dst, 1, 1, 0xFFFFFF, 128},
         Rgb32(125, 175, 191)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Colour(c.m.type, Meet(c.m)), c.expected) << c.what;
    }
}

TEST_F(MemImgBlendTest, ModesOutsideTheDrawnSetAndZeroParametersDrawNothing) {
    for (int type : {0, 1}) {
        const std::uint32_t dst = RgbOf(type, 3, 4, 5);
        // Takes values from the gaps between the drawn modes as well as from below and beyond
        // them, so that a mode number used as an index without a range check would show.
        for (int mode : {-1, 5, 6, 7, 8, 9, 12, 13, 32, 1000}) {
            EXPECT_EQ(Meet({type, mode, 255, RgbOf(type, 20, 20, 20), dst}), dst)
                << "type " << type << " mode " << mode;
        }
        // In these modes the parameter weighs what the source contributes, so zero leaves the
        // destination. Modes 0 and 4 are not in the list because their formulas do not use the
        // parameter: they still draw at 0.
        for (int mode : {1, 2, 3}) {
            EXPECT_EQ(Meet({type, mode, 0, RgbOf(type, 20, 20, 20), dst}), dst)
                << "type " << type << " mode " << mode;
        }
    }
}

// The packed arithmetic and the two-channel mixes against the plain per-channel
// formulas, over many random pixels.
TEST_F(MemImgBlendTest, PackedArithmeticMatchesPerChannelFormulas) {
    constexpr int W = 131, H = 16; // not a multiple of 4: the spans' tails are drawn too
    TestRandom random(12345);
    for (int type : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "type " << type);
        // Channels are indexed red, green, blue: 5, 6 and 5 bits at 11, 5 and 0 in a 16-bit pixel,
        // 8 bits each at 16, 8 and 0 in a 32-bit one.
        const int widths[3] = {type == 0 ? 5 : 8, type == 0 ? 6 : 8, type == 0 ? 5 : 8};
        const int shifts[3] = {type == 0 ? 11 : 16, type == 0 ? 5 : 8, 0};
        const std::uint32_t colourMask = type == 0 ? 0xFFFF : 0xFFFFFF;
        auto channel = [&](std::uint32_t v, int i) {
            return static_cast<int>((v >> shifts[i]) & ((1u << widths[i]) - 1));
        };
        TestImage source(W, H, type), alphaSource(W, H, type, 0, 1), dest(W, H, type);
        std::vector<std::uint32_t> initial;
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; ++x) {
                const std::uint32_t s = random.Next() & colourMask;
                // Alpha runs from 1 to 254. With transparency on, 0 is skipped and 255 is drawn as
                // opaque, so leaving both out lets one weighted formula hold for each pixel.
                const std::uint32_t a = random.Next() % 254 + 1;
                source.Set(x, y, s);
                // Both sources carry the same colours, so one set of source channels serves for
                // the opaque and the weighted expectations.
                alphaSource.Set(x, y, (a << (type == 0 ? 16 : 24)) | s);
                initial.push_back(random.Next() & colourMask);
            }
        }
        // The destination is refilled before each draw, because a blit blends into what is already
        // there and the draws would otherwise add up. The bright is not set here, and the formulas
        // below hold for white.
        auto draw = [&](TestImage& src, int mode, int param, int trans) {
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) dest.Set(x, y, initial[y * W + x]);
            MemImgSetBlendMode(mode, param);
            MemImgBlit(dest.get(), src.get(), 0, 0, trans, nullptr);
            return dest.Pixels();
        };
        // At parameter 255 the product table returns its input, so add and subtract work on the
        // plain source channels. The third draw is a copy with transparency, weighted by alpha
        // alone.
        const auto added = draw(source, 2, 255, 0);
        const auto subtracted = draw(source, 3, 255, 0);
        const auto weighted = draw(alphaSource, 0, 255, 1);
        for (int n = 0; n < W * H; ++n) {
            const std::uint32_t s = source.Get(n % W, n / W), d = initial[n];
            const int a = static_cast<int>(alphaSource.Get(n % W, n / W) >> (type == 0 ? 16 : 24));
            for (int i = 0; i < 3; ++i) {
                const int sc = channel(s, i), dc = channel(d, i), max = (1 << widths[i]) - 1;
                ASSERT_EQ(channel(added[n], i), std::min(sc + dc, max)) << std::hex << s << " + " << d;
                ASSERT_EQ(channel(subtracted[n], i), std::max(dc - sc, 0)) << std::hex << d << " - " << s;
                // The shift rounds a negative difference down: a source of 0 on 5 at alpha 128
                // gives 5 + (-640 >> 8) = 5 - 3 = 2.
                ASSERT_EQ(channel(weighted[n], i), dc + (((sc - dc) * a) >> 8))
                    << std::hex << s << " on " << d << " a " << std::dec << a;
            }
        }
        // The ends are left out because they follow other rules: 0 draws nothing and 255 is drawn
        // as a copy.
        for (int p : {1, 77, 128, 200, 254}) {
            const auto mixed = draw(source, 1, p, 0);
            for (int n = 0; n < W * H; ++n) {
                const std::uint32_t s = source.Get(n % W, n / W), d = initial[n];
                for (int i = 0; i < 3; ++i) {
                    const int sc = channel(s, i), dc = channel(d, i);
                    // The division cuts toward zero and the shift rounds down, so the depths part
                    // on negative differences: -5 at p = 128 becomes -640 / 255 = -2 in 16 bits
                    // and -640 >> 8 = -3 in 32 bits. Swapping one form for the other would put
                    // darkened channels off by one.
                    const int expected = type == 0 ? dc + (sc - dc) * p / 255 : dc + (((sc - dc) * p) >> 8);
                    ASSERT_EQ(channel(mixed[n], i), expected)
                        << std::hex << s << " on " << d << " p " << std::dec << p;
                }
            }
        }
    }
}

TEST_F(MemImgBlendTest, ProductDifferenceAndThresholdTables) {
    const auto& t = MemImgBlendTables;
    for (int x = 0; x < 256; ++x) {
        EXPECT_EQ(t.Product[255][x], x);
        EXPECT_EQ(t.Product[0][x], 0);
    }
    // Product[p][x] is x * p / 255 with the fraction dropped: 100 * 128 / 255 = 50, and 31 * 200 /
    // 255 = 24.
    EXPECT_EQ(t.Product[128][100], 50);
    EXPECT_EQ(t.Product[200][31], 24);
    // A row of Difference is indexed by the signed difference plus 255, so that -255 lands on
    // index 0 and 255 on index 510. Code that indexes by the bare difference must first move its
    // row pointer on by 255.
    EXPECT_EQ(t.Difference[128][255 - 5], -2); // truncated toward zero
    EXPECT_EQ(t.Difference[128][255 + 5], 2);
    EXPECT_EQ(t.Difference[255][255 - 255], -255);
    EXPECT_EQ(t.Difference[0][255 + 200], 0);

    MemImgSetBlendImageParam(128, 255);
    for (int v = 0; v < 256; ++v) EXPECT_EQ(MemImgDrawState.ThresholdTable[v], v);
    // With a second parameter of 0 the table is a step at the first parameter: 0 below it and one
    // fixed value from it upward. The values checked for first parameters 0, 128 and 255 are 255,
    // 128 and 1, which is 256 less the parameter, held to 255.
    MemImgSetBlendImageParam(0, 0);
    for (int v = 0; v < 256; ++v) EXPECT_EQ(MemImgDrawState.ThresholdTable[v], 255);
    MemImgSetBlendImageParam(255, 0);
    // Stops at 254, since entry 255 is the one that reaches the step.
    for (int v = 0; v < 255; ++v) EXPECT_EQ(MemImgDrawState.ThresholdTable[v], 0);
    EXPECT_EQ(MemImgDrawState.ThresholdTable[255], 1);
    // Out-of-range values are held to 0-255 rather than dividing by zero.
    MemImgSetBlendImageParam(128, -1);
    // The -1 is held to 0, so this is the step at 128: entry 127 is still 0 and entry 128 is 256 -
    // 128 = 128.
    EXPECT_EQ(MemImgDrawState.ThresholdTable[127], 0);
    EXPECT_EQ(MemImgDrawState.ThresholdTable[128], 128);
}

TEST_F(MemImgBlendTest, SettersStoreTheirValues) {
    const RECT area{1, 2, 30, 40};
    // The setters checked here return 0 and write to the global MemImgDrawState, where the values
    // are read back.
    EXPECT_EQ(MemImgSetDrawArea(&area), 0);
    EXPECT_EQ(MemImgDrawState.DrawArea.right, 30);
    EXPECT_EQ(MemImgSetBlendMode(11, 77), 0);
    EXPECT_EQ(MemImgDrawState.BlendMode, 11);
    EXPECT_EQ(MemImgDrawState.BlendParam, 77);
    EXPECT_EQ(MemImgSetDrawBright(0x123456), 0);
    EXPECT_EQ(MemImgDrawState.DrawBright, 0x123456u);
    EXPECT_EQ(MemImgSetDefaultColorType(0), 0);
    EXPECT_EQ(MemImgDrawState.DefaultColorType, 0);
}

} // namespace

namespace {

// Every cell of the opaque and alpha-weighted tables, written out channel by
// channel from the plain formulas, against what the plain and stretched blits
// draw: every source kind, mode, parameter, blend image, draw bright and
// transparency, for both colour types.
class MemImgBlendReferenceTest : public DrawStateFixture {
protected:
    // The enumerators appear as numbers in the failure trace: 0 is direct, 1 alpha and 2 palette.
    enum SourceKind { Direct, Alpha, Palette };

    struct Setting {
        int type, mode, param;
        std::uint32_t bright;
        bool blend, trans;
    };

    // The new destination pixel, or nothing when it is left unchanged. `unit` is
    // the raw source unit, `colour` its colour in the destination layout.
    static std::uint32_t Reference(const Setting& st, SourceKind kind, std::uint32_t unit,
                                   std::uint32_t colour, bool keyed, std::uint32_t dst, int t,
                                   bool plainBlit) {
        const bool k16 = st.type == 0;
        int mode = st.mode;
        const int p = st.param;
        // A pixel that is not drawn is expressed by returning dst. This test comes before the mode
        // is rewritten below and looks at the mode as it was set.
        if ((mode == 1 || mode == 2 || mode == 3) && p == 0) return dst;
        // Has to happen before the mode is tested for a copy below. The mixing formula would fall
        // short at 255: 255 on 0 gives 255 * 255 >> 8 = 254, where a copy gives 255.
        if (mode == 1 && p == 255) mode = 0;
        if (mode != 0 && mode != 1 && mode != 2 && mode != 3 && mode != 4 && mode != 10 && mode != 11)
            return dst;
        const bool white = (st.bright & 0xFFFFFF) == 0xFFFFFF;
        const int a = kind == Alpha ? static_cast<int>(k16 ? (unit >> 16) & 0xFF : unit >> 24) : 255;
        // Chooses between the opaque formulas (table A) and those weighted by alpha (table B).
        // Sources without alpha stay on table A, so their a of 255 does not enter a formula.
        bool tableB = false;
        if (kind != Alpha) {
            // The transparent colour counts for sources without alpha; for alpha sources keyed is
            // ignored and alpha 0 takes its place.
            if (st.trans && keyed) return dst;
        } else if (st.trans) {
            if (a == 0) return dst;
            // Opaque units go to table A because the weighted formula is not exact at 255: 192 on
            // 32 at p = 128 gives 112 by table A but 32 + (160 * 128 * 255 >> 16) = 111 by table
            // B.
            tableB = a != 255;
        } else if (plainBlit && mode == 0 && white && !st.blend) {
            // The one path that returns a raw unit with its alpha byte. A stretched blit with the
            // same settings falls through to the weighted formulas instead, which is why the
            // caller says which blit it used.
            return k16 ? unit & 0xFFFF : unit;
        } else {
            // Without transparency each alpha unit is weighted, 0 and 255 included. Multiply at
            // alpha 0 therefore gives black rather than leaving the destination.
            tableB = true;
        }
        const int widths[3] = {k16 ? 5 : 8, k16 ? 6 : 8, k16 ? 5 : 8};
        const int shifts[3] = {k16 ? 11 : 16, k16 ? 5 : 8, 0};
        const int brights[3] = {static_cast<int>((st.bright >> 16) & 0xFF),
                                static_cast<int>((st.bright >> 8) & 0xFF),
                                static_cast<int>(st.bright & 0xFF)};
        const auto P = [](int c, int x) { return x * c / 255; };
        std::uint32_t out = 0;
        for (int i = 0; i < 3; ++i) {
            const int w = widths[i], max = (1 << w) - 1;
            const int s = static_cast<int>((colour >> shifts[i]) & max);
            const int d = static_cast<int>((dst >> shifts[i]) & max);
            // Mode 10 inverts the source before the bright scales it. With the steps exchanged, a
            // dark bright would lighten the result.
            int x = mode == 10 ? max - s : s;
            if (!white) x = P(brights[i], x);
            // A product of four bytes can reach 255 to the fourth power, about 4.2 billion, which
            // does not fit a 32-bit int. The formulas with four factors use T to compute in 64
            // bits; those with three stay below 17 million and use t.
            const std::int64_t T = t;
            int v = 0;
            if (mode == 2 || mode == 3) {
                // In 16 bits the weights are applied and shifted first and the parameter then goes
                // through the product table; in 32 bits all factors are multiplied before a single
                // shift. The alpha-weighted 16-bit case starts from s instead of x, because x
                // already contains the bright, which here must follow the alpha.
                int sp;
                if (!tableB && !st.blend)
                    sp = P(p, x);
                else if (!tableB)
                    sp = k16 ? P(p, (x * t) >> 8) : (x * t * p) >> 16;
                else if (!st.blend)
                    sp = k16 ? P(p, white ? (s * a) >> 8 : P(brights[i], (s * a) >> 8)) : (x * a * p) >> 16;
                else
                    sp = k16 ? P(p, (x * a * t) >> 16) : static_cast<int>((x * T * a * p) >> 24);
                v = mode == 2 ? std::min(d + sp, max) : std::max(d - sp, 0);
            } else if (mode == 4) {
                // The shift is the channel width for the colour product plus 8 for each further
                // weight, alpha or T.
                const std::int64_t xd = x * d;
                v = static_cast<int>(!tableB ? (st.blend ? (xd * T) >> (w + 8) : xd >> w)
                                             : (st.blend ? (xd * a * T) >> (w + 16) : (xd * a) >> (w + 8)));
            } else if (mode == 0) {
                v = !tableB ? (st.blend ? d + (((x - d) * t) >> 8) : x)
                            : (st.blend ? d + (((x - d) * t * a) >> 16) : d + (((x - d) * a) >> 8));
            } else {
                // Modes 1 and 10 mix toward the source value, mode 11 toward the product of source
                // and destination.
                const int y = mode == 11 ? (x * d) >> w : x;
                if (!tableB && !st.blend)
                    v = k16 ? d + (y - d) * p / 255 : d + (((y - d) * p) >> 8);
                else if (!tableB)
                    v = d + (((y - d) * t * p) >> 16);
                else if (st.blend)
                    v = d + static_cast<int>(((y - d) * T * p * a) >> 24);
                else if (k16 && mode == 11 && white && i == 1) {
                    // Green keeps five extra bits of the product until the end, so the destination
                    // is scaled by 32 to match. For s = 40, d = 20, a = 128 and p = 200, yf is 400
                    // against 640 and the result is 17; the general formula below would cut the
                    // product to 12 first and give 16.
                    const int yf = (s * d) >> 1;
                    v = ((((yf - 32 * d) * a * p + (32 * d) * 65536) >> 16) >> 5) & 63;
                } else
                    v = d + (((y - d) * p * a) >> 16);
            }
            out |= static_cast<std::uint32_t>(v) << shifts[i];
        }
        return out;
    }
};

TEST_F(MemImgBlendReferenceTest, PlainAndStretchedBlitsDrawEveryCellByItsFormula) {
    constexpr int W = 13, H = 6;
    TestRandom random(777);
    for (int type : {0, 1}) {
        const std::uint32_t colourMask = type == 0 ? 0xFFFF : 0xFFFFFF;
        for (SourceKind kind : {Direct, Alpha, Palette}) {
            // For a palette source the key is an index, for a direct one a colour in the
            // destination layout.
            const std::uint32_t key = kind == Palette ? 5 : RgbOf(type, 31, 0, 31);
            TestImage source(W, H, type, kind == Palette, kind == Alpha, 0, key);
            if (kind == Palette) {
                for (int i = 0; i < 256; ++i) {
                    const std::uint32_t c = random.Next() & colourMask;
                    std::memcpy(source.store()->Palette + i * (type == 0 ? 2 : 4), &c, type == 0 ? 2 : 4);
                }
            }
            TestImage blend(W, H, 2);
            std::vector<std::uint32_t> initial;
            for (int y = 0; y < H; ++y) {
                for (int x = 0; x < W; ++x) {
                    std::uint32_t u = random.Next();
                    // Every fourth column holds the key, or alpha 0 in an alpha source, and the
                    // column after it alpha 255. Skipped, opaque and weighted pixels thus lie side
                    // by side within each row, whatever the random values are.
                    if (kind == Palette)
                        u = x % 4 == 0 ? key : u & 0xFF;
                    else if (kind == Direct)
                        u = x % 4 == 0 ? key : u & colourMask;
                    else {
                        const std::uint32_t a = x % 4 == 0 ? 0 : (x % 4 == 1 ? 255 : u >> 24);
                        u = type == 0 ? (u & 0xFFFF) | (a << 16) : (u & 0xFFFFFF) | (a << 24);
                    }
                    source.Set(x, y, u);
                    blend.Set(x, y, random.Next() & 0xFF);
                    initial.push_back(random.Next() & colourMask);
                }
            }
            auto colourOf = [&](std::uint32_t u) -> std::uint32_t {
                if (kind == Palette) {
                    // Starts from zero because a 16-bit palette entry fills just two of the four
                    // bytes.
                    std::uint32_t c = 0;
                    std::memcpy(&c, source.store()->Palette + u * (type == 0 ? 2 : 4), type == 0 ? 2 : 4);
                    return c;
                }
                return u & colourMask;
            };
            // Mode 5 is not a drawn mode; it checks that the destination stays unchanged under all
            // the other settings too.
            for (int mode : {0, 1, 2, 3, 4, 5, 10, 11}) {
                for (int param : {0, 1, 77, 128, 255}) {
                    for (std::uint32_t bright : {0xFFFFFFu, 0x9A40E3u}) {
                        for (bool withBlend : {false, true}) {
                            for (bool trans : {false, true}) {
                                const Setting st{type, mode, param, bright, withBlend, trans};
                                SCOPED_TRACE(testing::Message()
                                             << "type " << type << " kind " << kind << " mode " << mode
                                             << " p " << param << " bright " << std::hex << bright
                                             << " blend " << withBlend << " trans " << trans);
                                MemImgSetBlendMode(mode, param);
                                MemImgSetDrawBright(bright);
                                // Plain blit, and a stretch to twice the width mirrored left to right.
                                for (bool stretched : {false, true}) {
                                    const int dw = stretched ? 2 * W : W;
                                    TestImage dest(dw, H, type);
                                    // A stretched destination gets each starting pixel twice, side
                                    // by side, so x / (dw / W) finds the starting value for both
                                    // widths.
                                    for (int y = 0; y < H; ++y)
                                        for (int x = 0; x < dw; ++x)
                                            dest.Set(x, y, initial[y * W + x / (dw / W)]);
                                    const MEMIMG* b = withBlend ? blend.get() : nullptr;
                                    if (stretched) {
                                        // Left lies beyond right, which asks for the mirrored
                                        // draw.
                                        const RECT rect{dw, 0, 0, H};
                                        MemImgBlitStretch(dest.get(), source.get(), &rect, trans, b);
                                    } else {
                                        MemImgBlit(dest.get(), source.get(), 0, 0, trans, b);
                                    }
                                    for (int y = 0; y < H; ++y) {
                                        for (int x = 0; x < dw; ++x) {
                                            // Two destination columns share one source column,
                                            // counted from the right: x = 0 and 1 read column 12,
                                            // x = 25 reads column 0. The blend image is read at
                                            // the same place as the source, and its byte serves as
                                            // T directly, which holds while the threshold table is
                                            // the identity.
                                            const int sx = stretched ? W - 1 - x / 2 : x;
                                            const std::uint32_t u = source.Get(sx, y);
                                            const std::uint32_t want =
                                                Reference(st, kind, u, colourOf(u), u == key,
                                                          initial[y * W + x / (dw / W)],
                                                          static_cast<int>(blend.Get(sx, y)), !stretched);
                                            // A wanted value above 0xFFFFFF can come only from the
                                            // raw copy of a 32-bit alpha unit, and then all four
                                            // bytes must match. Otherwise byte 3 is masked off, as
                                            // the model builds only the three colour channels.
                                            const std::uint32_t mask =
                                                type == 1 && want > 0xFFFFFF ? 0xFFFFFFFF : colourMask;
                                            ASSERT_EQ(dest.Get(x, y) & mask, want)
                                                << "stretched " << stretched << " at " << x << "," << y
                                                << " unit " << std::hex << u;
                                        }
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}

} // namespace
