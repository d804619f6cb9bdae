/*
 * Checks the stretching blit MemImgBlitStretch in two ways: against tables and formulas worked out
 * by hand, and against the plain blit MemImgBlit given equivalent input. What a call draws depends
 * on its images and rectangle and also on shared state (drawing area, blend mode, draw bright), so
 * a test that needs particular settings makes them before the calls it compares. Destinations are
 * prefilled with known pixels, so a missing write and a stray one both show up. Type 0 images hold
 * 16-bit colour, type 1 images 32-bit colour, and type 2 images the per-pixel blend weights.
 */
#include "VaSoftImage.h"

#include "VaSoftImageTestUtil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace VaSoftImageTest;

namespace {

class MemImgStretchTest : public DrawStateFixture {
protected:
    // Marks columns that were never written. It must differ from every source index, which holds
    // here because the widest source passed to Columns has 7 pixels, so the indices stop at 6.
    static constexpr std::uint32_t Untouched = 0xEEEEEE;

    // Stretches a one-row source whose pixel i holds i into a one-row
    // destination and returns, per destination column, the source column shown
    // (-1 where nothing was drawn). `vertical` does the same along a column.
    static std::vector<int> Columns(int sourceSize, int destSize, int x1, int x2, bool vertical = false) {
        TestImage source(vertical ? 1 : sourceSize, vertical ? sourceSize : 1, 1);
        for (int i = 0; i < sourceSize; ++i)
            source.Set(vertical ? 0 : i, vertical ? i : 0, static_cast<std::uint32_t>(i));
        TestImage dest(vertical ? 1 : destSize, vertical ? destSize : 1, 1);
        dest.Fill(Untouched);
        // The order of x1 and x2 is kept, because x1 > x2 is how a caller asks for a mirrored
        // draw: 8, 0 covers the same columns 0 to 7 as 0, 8.
        const RECT rect = vertical ? RECT{0, x1, 1, x2} : RECT{x1, 0, x2, 1};
        MemImgBlitStretch(dest.get(), source.get(), &rect, 0, nullptr);
        std::vector<int> shown;
        for (int i = 0; i < destSize; ++i) {
            const std::uint32_t v = dest.Get(vertical ? 0 : i, vertical ? i : 0);
            shown.push_back(v == Untouched ? -1 : static_cast<int>(v));
        }
        return shown;
    }
};

TEST_F(MemImgStretchTest, SamplingPositions) {
    struct Case {
        int source, dest, x1, x2;
        std::vector<int> shown;
    };
    // Unmirrored, column i of the rectangle shows source pixel floor(i * source / dest): for 5
    // into 8 the positions are 0, 0.625, 1.25, 1.875, 2.5 and so on, giving 0, 0, 1, 1, 2.
    // Mirroring shows source - 1 minus that value, so the row is 4, 4, 3, 3, 2, 1, 1, 0 and not
    // the first row read backwards. In 4 into 10, column 5 lands exactly on 2; summing a 16.16
    // step truncated to 26214 from zero would give 131070, just under 2.0, and show pixel 1
    // instead.
    const Case cases[] = {
        {5, 8, 0, 8, {0, 0, 1, 1, 2, 3, 3, 4}},
        {5, 8, 8, 0, {4, 4, 3, 3, 2, 1, 1, 0}},
        {5, 3, 0, 3, {0, 1, 3}},
        {7, 2, 0, 2, {0, 3}},
        {4, 10, 0, 10, {0, 0, 0, 1, 1, 2, 2, 2, 3, 3}},
        {5, 5, 5, 0, {4, 3, 2, 1, 0}},
        {3, 6, 1, 5, {-1, 0, 0, 1, 2, -1}},
    };
    for (bool vertical : {false, true}) {
        for (const Case& c : cases) {
            EXPECT_EQ(Columns(c.source, c.dest, c.x1, c.x2, vertical), c.shown)
                << c.source << " into " << c.x1 << ".." << c.x2 << (vertical ? " vertically" : "");
        }
    }
}

TEST_F(MemImgStretchTest, ClippingKeepsThePattern) {
    struct Case {
        int left, right, x1, x2;
        std::vector<int> shown;
    };
    // Each row is the matching 5 into 8 row above with the columns outside the area replaced by
    // -1. Clipping on the left therefore has to advance the source position by the skipped
    // columns: with the area starting at 3, the first drawn column shows pixel 1, not pixel 0. The
    // right edge is exclusive, so an area of 0..6 draws columns 0 to 5.
    const Case cases[] = {
        {3, 100, 0, 8, {-1, -1, -1, 1, 2, 3, 3, 4}}, {3, 100, 8, 0, {-1, -1, -1, 3, 2, 1, 1, 0}},
        {0, 6, 0, 8, {0, 0, 1, 1, 2, 3, -1, -1}},    {0, 6, 8, 0, {4, 4, 3, 3, 2, 1, -1, -1}},
        {2, 5, 0, 8, {-1, -1, 1, 1, 2, -1, -1, -1}},
    };
    for (bool vertical : {false, true}) {
        for (const Case& c : cases) {
            // The area is narrowed only along the axis being stretched; 100 on the other axis
            // leaves the one-pixel row or column unclipped.
            if (vertical)
                SetArea(0, c.left, 100, c.right);
            else
                SetArea(c.left, 0, c.right, 100);
            EXPECT_EQ(Columns(5, 8, c.x1, c.x2, vertical), c.shown)
                << "area " << c.left << ".." << c.right << " rect " << c.x1 << ".." << c.x2
                << (vertical ? " vertically" : "");
        }
    }
}

TEST_F(MemImgStretchTest, EmptyRectanglesAndSizesOutsideTheArithmeticDrawNothing) {
    TestImage source(4, 4, 1);
    source.Fill(0x123456);
    TestImage dest(8, 8, 1);
    dest.Fill(0);
    // In order: no width, no height, too wide, too tall while mirrored, and a width that does not
    // fit in 32 bits. In the last one, right minus left is 0xFFFFFFFF, which wrapped to a signed
    // int reads as -1 and could pass for a mirrored rectangle one pixel wide.
    const RECT rects[] = {
        {2, 0, 2, 8}, {0, 3, 8, 3}, {0, 0, 40000, 4}, {0, 0, 4, -40000}, {-0x7FFFFFFF - 1, 0, 0x7FFFFFFF, 4}};
    for (const RECT& r : rects) MemImgBlitStretch(dest.get(), source.get(), &r, 0, nullptr);
    // A null rectangle must also draw nothing; it does not stand for the whole destination.
    MemImgBlitStretch(dest.get(), source.get(), nullptr, 0, nullptr);

    // A source of zero width, or one wider than the 16.16 counters allow.
    MEMIMG empty{};
    // Setup accepts a zero width and returns 0, so the stretch itself has to cope with such an
    // image.
    ASSERT_EQ(MemImgSetup(&empty, 0, 4, -1, 0, 1, 0, 0, 0, nullptr), 0);
    const RECT r{0, 0, 8, 8};
    MemImgBlitStretch(dest.get(), &empty, &r, 0, nullptr);
    MemImgRelease(&empty);
    MEMIMG wide{};
    ASSERT_EQ(MemImgSetup(&wide, 70000, 1, -1, 0, 1, 0, 0, 0, nullptr), 0);
    // The fill has to be non-zero, since a pixel drawn from a black image would look the same as
    // the untouched destination.
    MemImgRawFill(&wide, nullptr, 0x654321);
    MemImgBlitStretch(dest.get(), &wide, &r, 0, nullptr);
    MemImgRelease(&wide);
    // One check covers all the calls above, as none of them may change the zero fill. A failure
    // here does not tell which call drew.
    for (std::uint32_t v : dest.Pixels()) EXPECT_EQ(v, 0u);
}

TEST_F(MemImgStretchTest, UnscaledCallsAreThePlainBlitAndMirroredOnesBlendAlpha) {
    // An alpha source in copy mode without transparency: the unscaled call is
    // the plain blit's raw copy, alpha byte included.
    TestImage source(5, 1, 1, 0, 1);
    // Blue carries the column number times 10, so the checks below can tell which source pixel
    // arrived. The top byte is an alpha of 0x80, about one half.
    for (int i = 0; i < 5; ++i) source.Set(i, 0, 0x80000000u | Rgb32(200, 0, i * 10));
    TestImage dest(5, 1, 1);
    dest.Fill(Rgb32(0, 200, 0));
    const RECT same{0, 0, 5, 1};
    MemImgBlitStretch(dest.get(), source.get(), &same, 0, nullptr);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(dest.Get(i, 0), 0x80000000u | Rgb32(200, 0, i * 10));

    // Mirrored, the same size is a scaling loop: table B, source shown 4..0.
    dest.Fill(Rgb32(0, 200, 0));
    const RECT mirrored{5, 0, 0, 1};
    MemImgBlitStretch(dest.get(), source.get(), &mirrored, 0, nullptr);
    // Half of the source red 200 and half of the background green 200 give 100 each. Column 0
    // shows source pixel 4, whose blue 40 is halved to 20. The top byte is masked off, so only the
    // colour is compared.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(dest.Get(i, 0) & 0xFFFFFF, Rgb32(100, 100, ((4 - i) * 10) / 2)) << i;
}

TEST_F(MemImgStretchTest, UnscaledCallMatchesThePlainBlit) {
    TestImage source(6, 3, 0, 0, 0, 0, Rgb16(1, 2, 3));
    TestRandom random(7);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 6; ++x)
            source.Set(x, y, (x + y) % 4 == 0 ? Rgb16(1, 2, 3) : random.Next() & 0xFFFF);
    // A blend mode that mixes with the background, the colour key and clipping are all active
    // together, so the two calls can agree only if the unscaled stretch passes each of them on.
    MemImgSetBlendMode(1, 100);
    TestImage viaStretch(10, 6, 0), viaBlit(10, 6, 0);
    viaStretch.Fill(0x5555);
    viaBlit.Fill(0x5555);
    // The area cuts the 6 by 3 rectangle on two sides: column 8 and row 4 fall outside, leaving
    // columns 3 to 7 and rows 2 and 3 to be drawn.
    SetArea(0, 0, 8, 4);
    const RECT rect{3, 2, 9, 5};
    MemImgBlitStretch(viaStretch.get(), source.get(), &rect, 1, nullptr);
    MemImgBlit(viaBlit.get(), source.get(), 3, 2, 1, nullptr);
    EXPECT_EQ(viaStretch.Pixels(), viaBlit.Pixels());
}

TEST_F(MemImgStretchTest, TransparencyAndAlphaZeroWhenScaled) {
    for (int type : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "type " << type);
        // Alpha 0 in multiply mode: unchanged with transparency, black without.
        TestImage alphaSource(2, 1, type, 0, 1);
        alphaSource.Fill(RgbOf(type, 9, 9, 9));
        TestImage dest(4, 1, type);
        const std::uint32_t background = RgbOf(type, 20, 30, 20);
        MemImgSetBlendMode(4, 0);
        const RECT rect{0, 0, 4, 1};
        dest.Fill(background);
        MemImgBlitStretch(dest.get(), alphaSource.get(), &rect, 1, nullptr);
        for (std::uint32_t v : dest.Pixels()) EXPECT_EQ(v, background);
        // Relies on the call before having left the background in place; the same pixels drawn
        // without transparency now multiply it down to black.
        MemImgBlitStretch(dest.get(), alphaSource.get(), &rect, 0, nullptr);
        for (std::uint32_t v : dest.Pixels()) EXPECT_EQ(v & 0xFFFFFF, 0u);

        // A transparent source pixel skips every destination pixel it covers.
        MemImgSetBlendMode(0, 255);
        const std::uint32_t key = RgbOf(type, 31, 0, 31);
        TestImage keyed(2, 1, type, 0, 0, 0, key);
        keyed.Set(0, 0, key);
        keyed.Set(1, 0, RgbOf(type, 1, 1, 1));
        dest.Fill(background);
        MemImgBlitStretch(dest.get(), keyed.get(), &rect, 1, nullptr);
        // At 2x, source pixel 0 covers columns 0 and 1 and pixel 1 covers columns 2 and 3, so the
        // key leaves exactly the first two columns alone.
        EXPECT_EQ(dest.Pixels(), (std::vector<std::uint32_t>{background, background, RgbOf(type, 1, 1, 1),
                                                             RgbOf(type, 1, 1, 1)}));
    }
}

TEST_F(MemImgStretchTest, BlendImageFollowsTheSourcePixelWhenMirrored) {
    TestImage source(2, 2, 1);
    // The source is one flat colour, so differences in the result can come only from the blend
    // image. With a black destination, the result is just the weighted source.
    source.Fill(Rgb32(200, 200, 200));
    TestImage blend(2, 2, 2);
    blend.Set(0, 0, 0);
    blend.Set(1, 0, 255);
    blend.Set(0, 1, 128);
    blend.Set(1, 1, 64);
    TestImage dest(4, 4, 1);
    dest.Fill(0);
    const RECT rect{4, 4, 0, 0}; // mirrored both ways, 2x
    MemImgBlitStretch(dest.get(), source.get(), &rect, 0, blend.get());
    // Destination (0, 0) shows source (1, 1) with T = 64, and so on.
    const int weight[2][2] = {{64, 128}, {255, 0}};
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            // The product is shifted down by 8 rather than divided by 255, so weight 64 gives 50,
            // 128 gives 100, and the full weight 255 gives 199 instead of 200.
            const int c = (200 * weight[y / 2][x / 2]) >> 8;
            EXPECT_EQ(dest.Get(x, y) & 0xFFFFFF, Rgb32(c, c, c)) << x << "," << y;
        }
    }
}

TEST_F(MemImgStretchTest, MismatchedDestinationsChangeNothing) {
    TestImage source16(2, 2, 0);
    source16.Fill(0x1234);
    TestImage source32(2, 2, 1);
    source32.Fill(0x123456);
    TestImage dest32(4, 4, 1), palette32(4, 4, 1, 1), alpha32(4, 4, 1, 0, 1);
    for (TestImage* d : {&dest32, &palette32, &alpha32}) d->Fill(0);
    // The first rectangle scales the 2 by 2 sources up and the second keeps their size, so both
    // the scaling loops and the plain blit path have to refuse the mismatch.
    for (const RECT& r : {RECT{0, 0, 4, 4}, RECT{0, 0, 2, 2}}) {
        MemImgBlitStretch(dest32.get(), source16.get(), &r, 0, nullptr);
        MemImgBlitStretch(palette32.get(), source32.get(), &r, 0, nullptr);
        MemImgBlitStretch(alpha32.get(), source32.get(), &r, 0, nullptr);
    }
    for (TestImage* d : {&dest32, &palette32, &alpha32})
        for (std::uint32_t v : d->Pixels()) EXPECT_EQ(v, 0u);
}

} // namespace

namespace {

// A 2x stretch draws what the plain blit draws from a source (and blend image)
// doubled beforehand, for every source kind, mode, blend image, draw bright and
// transparency; only the plain blit's raw copy of alpha sources differs by
// design, and byte 3 carries no meaning.
TEST_F(MemImgStretchTest, DoublingEqualsBlittingADoubledSource) {
    constexpr int W = 7, H = 3;
    struct Kind {
        int type, palette, alpha;
    };
    const Kind kinds[] = {{0, 0, 0}, {0, 0, 1}, {0, 1, 0}, {1, 0, 0}, {1, 0, 1}, {1, 1, 0}};
    TestRandom random(31);
    for (const Kind& k : kinds) {
        // For palette images the key is compared with the stored index, so it is index 3 and not a
        // colour.
        const std::uint32_t key = k.palette ? 3 : RgbOf(k.type, 31, 0, 31);
        TestImage source(W, H, k.type, k.palette, k.alpha, 0, key);
        TestImage doubled(W * 2, H * 2, k.type, k.palette, k.alpha, 0, key);
        TestImage blend(W, H, 2), blendDoubled(W * 2, H * 2, 2);
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; ++x) {
                std::uint32_t v = random.Next();
                if (k.palette)
                    v = (x + y) % 3 == 0 ? key : v & 0xFF;
                else if (k.alpha)
                    v = k.type == 0 ? v & 0x00FFFFFF : v;
                else
                    v = (x + y) % 3 == 0 ? key : v & (k.type == 0 ? 0xFFFF : 0xFFFFFF);
                // Random data would seldom hit the two ends of the alpha range, so a quarter of
                // the pixels is forced to each. In type 0 the alpha sits in bits 16 to 23 above
                // the 16-bit colour, in type 1 in bits 24 to 31.
                if (k.alpha && (x + y) % 4 == 0) v &= k.type == 0 ? 0xFFFF : 0xFFFFFF;       // alpha 0
                if (k.alpha && (x + y) % 4 == 1) v |= k.type == 0 ? 0xFF0000u : 0xFF000000u; // alpha 255
                source.Set(x, y, v);
                const std::uint32_t t = random.Next() & 0xFF;
                blend.Set(x, y, t);
                // j runs through the offsets (0,0), (1,0), (0,1) and (1,1), writing the same pixel
                // and weight to the 2 by 2 block that the stretch should produce.
                for (int j = 0; j < 4; ++j) {
                    doubled.Set(x * 2 + j % 2, y * 2 + j / 2, v);
                    blendDoubled.Set(x * 2 + j % 2, y * 2 + j / 2, t);
                }
            }
        }
        if (k.palette) {
            for (int i = 0; i < 256; ++i) {
                // Both palettes must get the same entry, or the comparison means nothing. Entries
                // are 2 bytes in type 0 and 4 in type 1; copying the first 2 bytes of c takes its
                // low half on a little-endian machine.
                const std::uint32_t c = random.Next() & (k.type == 0 ? 0xFFFF : 0xFFFFFF);
                std::memcpy(source.store()->Palette + i * (k.type == 0 ? 2 : 4), &c, k.type == 0 ? 2 : 4);
                std::memcpy(doubled.store()->Palette + i * (k.type == 0 ? 2 : 4), &c, k.type == 0 ? 2 : 4);
            }
        }
        for (int mode : {0, 1, 2, 3, 4, 10, 11}) {
            for (std::uint32_t bright : {0xFFFFFFu, 0x40A0FFu}) {
                for (int trans : {0, 1}) {
                    for (bool withBlend : {false, true}) {
                        // The one combination in which the plain blit copies an alpha source raw
                        // while the stretch blends it. This drops one of 56 combinations for each
                        // of the two alpha kinds.
                        if (k.alpha && mode == 0 && bright == 0xFFFFFFu && !withBlend && !trans) continue;
                        SCOPED_TRACE(testing::Message()
                                     << "type " << k.type << " palette " << k.palette << " alpha " << k.alpha
                                     << " mode " << mode << " trans " << trans << " blend " << withBlend
                                     << " bright " << std::hex << bright);
                        MemImgSetBlendMode(mode, 100);
                        MemImgSetDrawBright(bright);
                        TestImage viaStretch(W * 2 + 2, H * 2 + 1, k.type),
                            viaBlit(W * 2 + 2, H * 2 + 1, k.type);
                        // Reseeded for every combination, so a failing one sees the same
                        // background whichever combinations ran before it.
                        TestRandom background(5);
                        for (int y = 0; y < H * 2 + 1; ++y) {
                            for (int x = 0; x < W * 2 + 2; ++x) {
                                const std::uint32_t v = background.Next() & (k.type == 0 ? 0xFFFF : 0xFFFFFF);
                                viaStretch.Set(x, y, v);
                                viaBlit.Set(x, y, v);
                            }
                        }
                        // The 14 by 6 result sits at (1, 1) in a 16 by 7 destination, leaving a
                        // border on the left, right and top where overdraw would be noticed.
                        const RECT rect{1, 1, 1 + W * 2, 1 + H * 2};
                        MemImgBlitStretch(viaStretch.get(), source.get(), &rect, trans,
                                          withBlend ? blend.get() : nullptr);
                        MemImgBlit(viaBlit.get(), doubled.get(), 1, 1, trans,
                                   withBlend ? blendDoubled.get() : nullptr);
                        const std::uint32_t colour = k.type == 0 ? 0xFFFF : 0xFFFFFF;
                        // Covers the border as well as the drawn part. ASSERT ends the test at the
                        // first difference, and the trace above names the combination.
                        for (int y = 0; y < H * 2 + 1; ++y)
                            for (int x = 0; x < W * 2 + 2; ++x)
                                ASSERT_EQ(viaStretch.Get(x, y) & colour, viaBlit.Get(x, y) & colour)
                                    << x << "," << y;
                    }
                }
            }
        }
    }
}

} // namespace
