/*
 * Draws pixels in memory through MemImgBlit and compares the stored result with values worked out
 * by hand or by plain per-channel formulas. The blend mode, its parameter, the draw bright and the
 * blend-image threshold live in the global MemImgDrawState, so the MemImgSet calls have to come
 * before the blit they are meant for. The worked cases go through Meet, which sets that state and
 * returns one blended pixel, and mostly through Colour, which strips the bits above the colour. A
 * larger random image then checks the arithmetic over whole rows, and the last tests read the
 * lookup tables and the stored state directly.
 */
#include "ZeDozEde.h"

#include "ZeDozEdeTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

using namespace ZeDozEdeTest;

namespace {

class MemImgBlendTest : public DrawStateFixture {
protected:
    // The case tables fill this by position, so the order of the members is part of each case. A
    // case that stops after dst gets an opaque source, no transparency, a white draw bright and no
    // blend image.
    struct Meeting {
        int type;          // destination and source colour type
        int mode;          // blend mode
        int param;         // blend parameter
        std::uint32_t src; // source unit (with alpha in its place when alpha is set)
        std::uint32_t dst; // destination pixel
        int alpha = 0;     // alpha source
        int trans = 0;     // transparency flag
        std::uint32_t bright = 0xFFFFFF;
        // Empty and 0 are different cases: empty passes no blend image at all, while 0 passes one
        // whose weight is zero.
        std::optional<int> threshold = std::nullopt; // blend-image weight T
    };

    // Draws a 1 x 1 source onto a 1 x 1 destination and returns the new pixel.
    static std::uint32_t Meet(const Meeting& m) {
        // Only the source is given the alpha setting. The destination below is made without it, so
        // a 16-bit destination gives back bare 5-6-5 colour.
        TestImage source(1, 1, m.type, 0, m.alpha);
        source.Set(0, 0, m.src);
        TestImage dest(1, 1, m.type);
        dest.Set(0, 0, m.dst);
        TestImage blend(1, 1, 2);
        // Mode, parameter, bright and threshold are set again on each call, so a case does not
        // inherit them from the one before it.
        MemImgSetBlendMode(m.mode, m.param);
        MemImgSetDrawBright(m.bright);
        MemImgSetBlendImageParam(128, 255); // identity: T is the blend-image byte
        if (m.threshold) blend.Set(0, 0, static_cast<std::uint32_t>(*m.threshold));
        MemImgBlit(dest.get(), source.get(), 0, 0, m.trans, m.threshold ? blend.get() : nullptr);
        return dest.Get(0, 0);
    }
    // Keeps the low 16 or 24 bits. A 32-bit destination can end up with an alpha byte copied from
    // the source, and the expected colours carry none.
    static std::uint32_t Colour(int type, std::uint32_t v) { return type == 0 ? v & 0xFFFF : v & 0xFFFFFF; }
};

TEST_F(MemImgBlendTest, WorkedPixelCases) {
    struct Case {
        const char* what;
        Meeting m;
        std::uint32_t expected;
    };
    // The depths round differently in alpha mode. 16-bit divides by 255 and truncates toward zero:
    // green 43 on 48 at 128 gives 48 - 640 / 255 = 46. 32-bit shifts right by 8: red 192 on 32
    // gives 32 + (160 * 128 >> 8) = 112. Invert flips the source first, so 16-bit blue 10 becomes
    // 21 and 10 + 11 * 128 / 255 = 15. Multiply mean mixes the product back in: 128 * 200 >> 8 is
    // 100, and halfway from 200 to 100 is 150.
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
    // Alpha and parameter combine into one weight in alpha mode: 128 * 128 / 255 is 64, so red 255
    // on 0 gives 255 * 64 >> 8 = 63. For the 16-bit add the order shows in the result: 21 weighted
    // by alpha 200 is 16, then bright 0x80 makes it 8, whereas bright first would give 10 and then
    // 7. The 32-bit add truncates once, 200 * 128 * 255 >> 16 = 99, hence 109 on a destination of
    // 10.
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
        // Alpha 0x80 would halve the colour if it were used as a weight, so an unchanged 200, 100,
        // 50 shows that no mixing took place.
        Meeting m{1, mode, 255, 0x80C86432u, Rgb32(0, 0, 0), 1, 0};
        // The result is compared without Colour, because that mask would hide whether the alpha
        // byte was stored.
        EXPECT_EQ(Meet(m), 0x80C86432u) << "mode " << mode;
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
    // T acts as one more weight on the source. Copy at T 128 gives 100 + (100 * 128 >> 8) = 150,
    // and blue 0 on 255 gives 127 because the shift rounds -127.5 down to -128. Combined with
    // parameter 128 or alpha 128 the weight falls to 64, hence 125, 175, 191 in both cases.
    // Multiply weighs the product itself, so T 0 gives black and not the destination.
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
        for (int mode : {-1, 5, 6, 7, 8, 9, 12, 13, 32, 1000}) {
            EXPECT_EQ(Meet({type, mode, 255, RgbOf(type, 20, 20, 20), dst}), dst)
                << "type " << type << " mode " << mode;
        }
        // A zero parameter stops only these modes here. Multiply, mode 4, is drawn with parameter
        // 0 in the worked cases above.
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
    // The fixed seed gives the same pixels on each run, so a failing pixel can be reproduced.
    TestRandom random(12345);
    for (int type : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "type " << type);
        // Channel widths and shifts in the order red, green, blue: 5-6-5 for 16-bit and 8-8-8 for
        // 32-bit. In 16-bit, channel 1 is therefore (v >> 5) & 63.
        const int widths[3] = {type == 0 ? 5 : 8, type == 0 ? 6 : 8, type == 0 ? 5 : 8};
        const int shifts[3] = {type == 0 ? 11 : 16, type == 0 ? 5 : 8, 0};
        const std::uint32_t colourMask = type == 0 ? 0xFFFF : 0xFFFFFF;
        auto channel = [&](std::uint32_t v, int i) {
            return static_cast<int>((v >> shifts[i]) & ((1u << widths[i]) - 1));
        };
        TestImage source(W, H, type), alphaSource(W, H, type, 0, 1), dest(W, H, type);
        // Destination pixels in row order, x running fastest, so pixel n lies at x = n % W, y = n
        // / W. The checks below rely on that.
        std::vector<std::uint32_t> initial;
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; ++x) {
                const std::uint32_t s = random.Next() & colourMask;
                // Alpha runs from 1 to 254. The ends are kept out because 0 leaves the destination
                // alone and 255 uses another table, so the weighted formula below would not
                // describe them.
                const std::uint32_t a = random.Next() % 254 + 1;
                source.Set(x, y, s);
                alphaSource.Set(x, y, (a << (type == 0 ? 16 : 24)) | s);
                initial.push_back(random.Next() & colourMask);
            }
        }
        // Restores the starting destination before each blit, so results do not build on one
        // another. The draw bright is not set here, and the formulas below hold only while it is
        // white.
        auto draw = [&](TestImage& src, int mode, int param, int trans) {
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) dest.Set(x, y, initial[y * W + x]);
            MemImgSetBlendMode(mode, param);
            MemImgBlit(dest.get(), src.get(), 0, 0, trans, nullptr);
            return dest.Pixels();
        };
        // The three results are compared together after the last blit, so draw has to return a
        // snapshot and not a view of dest, which the next call overwrites.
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
                // The shift rounds down for negative differences as well: source 10 on destination
                // 11 at alpha 128 gives -128 >> 8 = -1, so the result is 10 and not 11.
                ASSERT_EQ(channel(weighted[n], i), dc + (((sc - dc) * a) >> 8))
                    << std::hex << s << " on " << d << " a " << std::dec << a;
            }
        }
        // 0 and 255 are left out: 0 draws nothing, and 255 stores the source as it is, while the
        // 32-bit formula would turn 255 on 0 into 254.
        for (int p : {1, 77, 128, 200, 254}) {
            const auto mixed = draw(source, 1, p, 0);
            for (int n = 0; n < W * H; ++n) {
                const std::uint32_t s = source.Get(n % W, n / W), d = initial[n];
                for (int i = 0; i < 3; ++i) {
                    const int sc = channel(s, i), dc = channel(d, i);
                    // For a difference of -5 at 128, the division gives -640 / 255 = -2 and the
                    // shift gives -3, so the two depths cannot share one formula.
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
    // Products are divided by 255 and truncated: 128 * 100 / 255 is 50.2, and 200 * 31 / 255 is
    // 24.3. Dividing by 256 would break the identity row checked above.
    EXPECT_EQ(t.Product[128][100], 50);
    EXPECT_EQ(t.Product[200][31], 24);
    // The second index is the difference plus 255, so that -255 to 255 maps to 0 to 510. Here -5 *
    // 128 / 255 is -2.5.
    EXPECT_EQ(t.Difference[128][255 - 5], -2); // truncated toward zero
    EXPECT_EQ(t.Difference[128][255 + 5], 2);
    EXPECT_EQ(t.Difference[255][255 - 255], -255);
    EXPECT_EQ(t.Difference[0][255 + 200], 0);

    MemImgSetBlendImageParam(128, 255);
    for (int v = 0; v < 256; ++v) EXPECT_EQ(MemImgDrawState.ThresholdTable[v], v);
    MemImgSetBlendImageParam(0, 0);
    for (int v = 0; v < 256; ++v) EXPECT_EQ(MemImgDrawState.ThresholdTable[v], 255);
    // With a second argument of 0 the table is a step: entries below the first argument are 0. The
    // entry at the step need not be 255; here it is 1, so the loop stops one short and 255 is
    // checked alone.
    MemImgSetBlendImageParam(255, 0);
    for (int v = 0; v < 255; ++v) EXPECT_EQ(MemImgDrawState.ThresholdTable[v], 0);
    EXPECT_EQ(MemImgDrawState.ThresholdTable[255], 1);
    // Out-of-range values are held to 0-255 rather than dividing by zero.
    MemImgSetBlendImageParam(128, -1);
    // The -1 is held to 0, which puts the step at 128: entry 127 is still 0 and entry 128 is the
    // first with a weight.
    EXPECT_EQ(MemImgDrawState.ThresholdTable[127], 0);
    EXPECT_EQ(MemImgDrawState.ThresholdTable[128], 128);
}

TEST_F(MemImgBlendTest, SettersStoreTheirValues) {
    const RECT area{1, 2, 30, 40};
    EXPECT_EQ(MemImgSetDrawArea(&area), 0);
    // One edge stands for the whole rectangle; the other three are not read back.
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
