// The vector forms of the blit spans against the per-pixel reference form: every
// cell span by span over random units (two rows at a time), then whole plain and stretched blits in
// every form over random images, all modes, both depths, clips and mirrors.
#include "VaSoftImage.h"

#include "VaImage.h"
#include "VaSoftImageKernel.h"
#include "VaSoftImageTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

using namespace VaSoftImageTest;
using namespace VaVor::MemImgKernel;

namespace {

constexpr SpanIsa FastIsas[] = {SpanIsa::Sse2, SpanIsa::Avx2};

// Units of a source kind in runs of one class (skipped, opaque or blended, as
// the transparent colour and alpha make them), so that whole steps of one class
// occur as well as mixed ones. Bits that carry nothing are random.
std::vector<std::uint8_t> MakeUnits(int kind, int n, std::uint32_t key, TestRandom& random,
                                    int longestRun = 12, bool opaqueOnly = false) {
    const bool is16 = kind <= SpanPalette16;
    const int base = kind % 3; // 0 direct, 1 alpha, 2 palette
    const int unit = base == 2 ? 1 : (base == 1 ? 4 : (is16 ? 2 : 4));
    std::vector<std::uint8_t> out(static_cast<std::size_t>(n) * unit);
    int cls = 0;
    int left = 0;
    for (int i = 0; i < n; ++i) {
        if (left == 0) {
            cls = opaqueOnly ? 1 : static_cast<int>(random.Next() % 3);
            left = 1 + static_cast<int>(random.Next() % static_cast<std::uint32_t>(longestRun));
        }
        --left;
        std::uint32_t v = random.Next();
        if (base == 2) {
            v = cls == 0 ? key : v & 0xFF;
        } else if (base == 1) {
            const std::uint32_t a = cls == 0 ? 0 : (cls == 1 ? 255 : (v >> 24));
            v = is16 ? (v & 0xFF00FFFFu) | (a << 16) : (v & 0xFFFFFFu) | (a << 24);
        } else if (cls == 0) {
            v = key;
        }
        std::memcpy(out.data() + static_cast<std::size_t>(i) * unit, &v, static_cast<std::size_t>(unit));
    }
    return out;
}

TEST_F(SpanFormFixture, EveryVectorSpanGivesTheReferenceBytes) {
    TestRandom random(31337);
    std::uint8_t threshold[256];
    for (auto& t : threshold) t = static_cast<std::uint8_t>(random.Next());
    std::uint8_t palette[1024];
    for (auto& c : palette) c = static_cast<std::uint8_t>(random.Next());
    const int lengths[] = {0, 1, 2, 3, 5, 7, 8, 9, 15, 16, 17, 23, 31, 33, 64};
    int compared = 0;
    for (int source = SpanDirect16; source <= SpanPalette32; ++source) {
        const bool is16 = source <= SpanPalette16;
        const int pixel = is16 ? 2 : 4;
        const bool isPalette = source % 3 == 2;
        const std::uint32_t key = isPalette ? 5 : (is16 ? 0xF81Fu : 0x12FF00FFu);
        for (int mode : SpanModes) {
            for (bool blend : {false, true}) {
                for (bool white : {false, true}) {
                    for (SpanClasses classes :
                         {SpanClasses::Test, SpanClasses::Opaque, SpanClasses::Blended}) {
                        const SpanCell cell{source, mode, blend, white, classes};
                        const SpanFunction reference = GetSpan(SpanIsa::Scalar, cell);
                        ASSERT_NE(reference, nullptr);
                        for (int param : {1, 77, 128, 255}) {
                            const std::uint32_t bright =
                                white ? 0xFFFFFFu : (param == 77 ? 0x00FF7Fu : 0x80C040u);
                            BlendParams bp;
                            bp.Param = param;
                            bp.ProductRow = MemImgBlendTables.Product[param];
                            bp.DifferenceRow = MemImgBlendTables.Difference[param] + 255;
                            bp.BrightRow[0] = MemImgBlendTables.Product[(bright >> 16) & 0xFF];
                            bp.BrightRow[1] = MemImgBlendTables.Product[(bright >> 8) & 0xFF];
                            bp.BrightRow[2] = MemImgBlendTables.Product[bright & 0xFF];
                            bp.Threshold = threshold;
                            bp.Palette = palette;
                            bp.Transparent = key;
                            for (int n : lengths) {
                                // Two rows back to back, in buffers of their exact sizes, so that
                                // a read or write past the span is caught.
                                const int unit = isPalette ? 1 : (source % 3 == 1 || !is16 ? 4 : 2);
                                const std::vector<std::uint8_t> units = MakeUnits(source, 2 * n, key, random);
                                std::vector<std::uint8_t> blends(static_cast<std::size_t>(2 * n));
                                for (auto& b : blends) b = static_cast<std::uint8_t>(random.Next());
                                std::vector<std::uint8_t> dest(static_cast<std::size_t>(2 * n) * pixel);
                                for (auto& d : dest) d = static_cast<std::uint8_t>(random.Next());
                                auto rowsOf = [&](std::vector<std::uint8_t>& d) {
                                    return SpanRows{d.data(),
                                                    n * pixel,
                                                    units.data(),
                                                    n * unit,
                                                    blend ? blends.data() : nullptr,
                                                    n,
                                                    n,
                                                    2};
                                };
                                std::vector<std::uint8_t> expected = dest;
                                reference(bp, rowsOf(expected));
                                for (SpanIsa isa : FastIsas) {
                                    const SpanFunction fast = GetSpan(isa, cell);
                                    if (fast == nullptr) continue; // not on this processor
                                    std::vector<std::uint8_t> got = dest;
                                    fast(bp, rowsOf(got));
                                    ASSERT_EQ(got, expected)
                                        << "isa " << static_cast<int>(isa) << " source " << source << " mode "
                                        << mode << " blend " << blend << " white " << white << " classes "
                                        << static_cast<int>(classes) << " param " << param << " n " << n;
                                    ++compared;
                                }
                            }
                        }
                    }
                }
            }
        }
    }
    // SSE2 is there on every x86-64 processor.
#if defined(__x86_64__)
    EXPECT_GT(compared, 0);
#endif
}

// Each form's table holds every source kind's own spans at that kind's cells: an opaque copy
// writes each unit's colour (the unit itself, the low 16 bits of a 16-bit alpha unit, a palette
// unit's entry), whatever the form.
TEST_F(SpanFormFixture, OpaqueCopiesOfEverySourceKindWriteTheUnitsColours) {
    TestRandom random(4711);
    std::uint8_t palette[1024];
    for (auto& c : palette) c = static_cast<std::uint8_t>(random.Next());
    BlendParams bp{};
    bp.Param = 255;
    bp.ProductRow = MemImgBlendTables.Product[255];
    bp.DifferenceRow = MemImgBlendTables.Difference[255] + 255;
    for (auto& row : bp.BrightRow) row = MemImgBlendTables.Product[255];
    bp.Palette = palette;
    constexpr int N = 37;
    for (int source = SpanDirect16; source <= SpanPalette32; ++source) {
        const bool is16 = source <= SpanPalette16;
        const int pixel = is16 ? 2 : 4;
        const int unit = source % 3 == 2 ? 1 : (source % 3 == 1 || !is16 ? 4 : 2);
        std::vector<std::uint8_t> units(static_cast<std::size_t>(N) * unit);
        for (auto& u : units) u = static_cast<std::uint8_t>(random.Next());
        std::vector<std::uint8_t> expected(static_cast<std::size_t>(N) * pixel);
        for (int i = 0; i < N; ++i) {
            const std::uint8_t* colour = source % 3 == 2 ? palette + units[i] * pixel : &units[i * unit];
            std::memcpy(&expected[i * pixel], colour, static_cast<std::size_t>(pixel));
        }
        for (SpanIsa isa : {SpanIsa::Scalar, SpanIsa::Sse2, SpanIsa::Avx2}) {
            const SpanFunction span = GetSpan(isa, SpanCell{source, 0, false, true, SpanClasses::Opaque});
            if (isa == SpanIsa::Scalar) ASSERT_NE(span, nullptr);
            if (span == nullptr) continue; // not on this processor
            std::vector<std::uint8_t> dest(expected.size());
            for (auto& d : dest) d = static_cast<std::uint8_t>(random.Next());
            span(bp, SpanRows{dest.data(), N * pixel, units.data(), N * unit, nullptr, 0, N, 1});
            EXPECT_EQ(dest, expected) << "isa " << static_cast<int>(isa) << " source " << source;
        }
    }
}

// The alpha-weighted add and subtract of 32-bit alpha sources (light layers)
// over every channel value x, alpha a and parameter p, in every form, against
// the rule written out: skipped at a = 0, table A's x * p / 255 at a = 255 (x
// itself at p = 255), (x * a * p) >> 16 between. Each span draws one row of
// every (x, a) pair with the other two channels running apart from x.
TEST_F(SpanFormFixture, AlphaWeightedAddAndSubtractAreExactOverEveryChannelAlphaAndParameter) {
    constexpr int N = 256 * 256;
    std::vector<std::uint8_t> units(static_cast<std::size_t>(N) * 4);
    for (int a = 0; a < 256; ++a) {
        for (int x = 0; x < 256; ++x) {
            const std::uint32_t u =
                (static_cast<std::uint32_t>(a) << 24) | (static_cast<std::uint32_t>(x ^ 0xA5) << 16) |
                (static_cast<std::uint32_t>(255 - x) << 8) | static_cast<std::uint32_t>(x);
            std::memcpy(units.data() + (a * 256 + x) * 4, &u, 4);
        }
    }
    auto weighted = [](int x, int a, int p) {
        if (a == 0) return 0;
        if (a == 255) return p == 255 ? x : x * p / 255;
        return (x * a * p) >> 16;
    };
    std::vector<std::uint32_t> expected(N), dest(N);
    for (int mode : {2, 3}) {
        // Byte 3 of the destination is kept; add starts from black, subtract from white.
        const std::uint32_t start = mode == 2 ? 0x5A000000u : 0x5AFFFFFFu;
        for (int p = 1; p < 256; ++p) {
            for (int a = 0; a < 256; ++a) {
                for (int x = 0; x < 256; ++x) {
                    const int channels[3] = {x, 255 - x, x ^ 0xA5}; // blue, green, red
                    std::uint32_t want = start & 0xFF000000u;
                    for (int c = 0; c < 3; ++c) {
                        const int sp = weighted(channels[c], a, p);
                        want |= static_cast<std::uint32_t>(mode == 2 ? sp : 255 - sp) << (8 * c);
                    }
                    expected[a * 256 + x] = want;
                }
            }
            BlendParams bp{};
            bp.Param = p;
            bp.ProductRow = MemImgBlendTables.Product[p];
            bp.DifferenceRow = MemImgBlendTables.Difference[p] + 255;
            for (auto& row : bp.BrightRow) row = MemImgBlendTables.Product[255];
            for (SpanIsa isa : {SpanIsa::Scalar, SpanIsa::Sse2, SpanIsa::Avx2}) {
                const SpanFunction span =
                    GetSpan(isa, SpanCell{SpanAlpha32, mode, false, true, SpanClasses::Test});
                if (span == nullptr) continue; // not on this processor
                std::fill(dest.begin(), dest.end(), start);
                span(bp, SpanRows{reinterpret_cast<std::uint8_t*>(dest.data()), N * 4, units.data(), N * 4,
                                  nullptr, 0, N, 1});
                if (dest != expected) {
                    const auto at =
                        std::mismatch(dest.begin(), dest.end(), expected.begin()).first - dest.begin();
                    FAIL() << "isa " << static_cast<int>(isa) << " mode " << mode << " p " << p << " x "
                           << at % 256 << " a " << at / 256 << ": " << std::hex << dest[at] << " for "
                           << expected[at];
                }
            }
        }
    }
}

// The same blends over random destinations (saturating either way), with and
// without a draw bright, at random strengths and span lengths, against the rules:
// X = S * bright / 255; s' = 0 at alpha 0, X * p / 255 at alpha 255 and
// (X * a * p) >> 16 between; add min(255, D + s'), subtract max(0, D - s');
// byte 3 of the destination kept.
TEST_F(SpanFormFixture, AlphaWeightedAddAndSubtractAreExactOverRandomDestinations) {
    TestRandom random(9001);
    constexpr int Longest = 300;
    std::vector<std::uint32_t> units(Longest), start(Longest), expected(Longest), dest(Longest);
    for (int round = 0; round < 400; ++round) {
        const int mode = round % 2 == 0 ? 2 : 3;
        const bool white = round % 4 < 2;
        const int p = round % 8 < 4 ? 255 : static_cast<int>(random.Next() % 256);
        const std::uint32_t brightColour = white ? 0xFFFFFFu : random.Next() & 0xFFFFFFu;
        const int n = 1 + static_cast<int>(random.Next() % Longest);
        for (int i = 0; i < n; ++i) {
            const std::uint32_t r = random.Next();
            // Transparent and opaque units often, in runs as sprites and lights have them.
            const int a = r % 4 == 0 ? 0 : (r % 4 == 1 ? 255 : static_cast<int>(r >> 24));
            units[i] = (static_cast<std::uint32_t>(a) << 24) | (random.Next() & 0xFFFFFFu);
            start[i] = random.Next();
        }
        for (int i = 0; i < n; ++i) {
            const int a = static_cast<int>(units[i] >> 24);
            std::uint32_t want = start[i] & 0xFF000000u;
            for (int c = 0; c < 3; ++c) {
                const int s = static_cast<int>((units[i] >> (8 * c)) & 0xFF);
                const int bright = static_cast<int>((brightColour >> (8 * c)) & 0xFF);
                const int d = static_cast<int>((start[i] >> (8 * c)) & 0xFF);
                const int x = s * bright / 255;
                const int sp = a == 0 ? 0 : (a == 255 ? x * p / 255 : (x * a * p) >> 16);
                const int out = mode == 2 ? std::min(255, d + sp) : std::max(0, d - sp);
                want |= static_cast<std::uint32_t>(out) << (8 * c);
            }
            expected[i] = want;
        }
        BlendParams bp{};
        bp.Param = p;
        bp.ProductRow = MemImgBlendTables.Product[p];
        bp.DifferenceRow = MemImgBlendTables.Difference[p] + 255;
        for (int c = 0; c < 3; ++c)
            bp.BrightRow[c] = MemImgBlendTables.Product[(brightColour >> (16 - 8 * c)) & 0xFF];
        for (SpanIsa isa : {SpanIsa::Scalar, SpanIsa::Sse2, SpanIsa::Avx2}) {
            const SpanFunction span =
                GetSpan(isa, SpanCell{SpanAlpha32, mode, false, white, SpanClasses::Test});
            if (span == nullptr) continue; // not on this processor
            std::copy(start.begin(), start.begin() + n, dest.begin());
            span(bp, SpanRows{reinterpret_cast<std::uint8_t*>(dest.data()), n * 4,
                              reinterpret_cast<const std::uint8_t*>(units.data()), n * 4, nullptr, 0, n, 1});
            for (int i = 0; i < n; ++i) {
                ASSERT_EQ(dest[i], expected[i])
                    << "isa " << static_cast<int>(isa) << " mode " << mode << " p " << p << " bright "
                    << std::hex << brightColour << " unit " << units[i] << " dest " << start[i] << std::dec
                    << " at " << i << " of " << n;
            }
        }
    }
}

// Whole blits: a source loaded with its run table (and the same pixels without
// one) drawn plain, clipped, stretched, shrunk and mirrored in every form. A
// narrow source with short runs, and a wide one with runs long enough to be
// skipped or drawn opaque on their own.
class BlitFormTest : public SpanFormFixture {
protected:
    struct Kind {
        int type, palette, alpha;
    };
    struct Shape {
        int w, h, longestRun;
    };
    struct Placement {
        bool stretch;
        RECT where; // plain: (x, y) in left and top; stretched: the rectangle
        RECT area;
    };
    static constexpr int DestW = 200;
    static constexpr int DestH = 20;

    static void Load(TestImage& image, const Kind& k, const Shape& shape, std::uint32_t key,
                     std::uint32_t seed) {
        BASEIMAGE base;
        std::memset(&base, 0, sizeof(base));
        ASSERT_EQ(AllocBaseImageWithFormat(shape.w, shape.h, MemImgGetColorFormat(k.type, k.alpha, k.palette),
                                           &base),
                  0);
        TestRandom random(seed);
        const int source = k.type * 3 + (k.palette ? 2 : (k.alpha ? 1 : 0));
        for (int y = 0; y < shape.h; ++y) {
            // Two rows in eight opaque from end to end, one after the other.
            const auto row = MakeUnits(source, shape.w, key, random, shape.longestRun, y % 8 >= 6);
            std::memcpy(static_cast<std::uint8_t*>(base.Pixels) + y * base.Pitch, row.data(), row.size());
        }
        for (int i = 0; i < 256; ++i) {
            const std::uint32_t c = random.Next();
            base.ColorFormat.Palette[i] =
                PALETTEENTRY{static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c >> 8),
                             static_cast<std::uint8_t>(c >> 16), 0};
        }
        ASSERT_GE(MemImgLoadBaseImage(&base, nullptr, image.get(), 0, 0, shape.w, shape.h, 0, 0, 1), 0);
        FreeBaseImage(&base);
    }

    void DrawEveryWay(const Shape& shape, const std::vector<Placement>& placements) {
        const Kind kinds[] = {{0, 0, 0}, {0, 0, 1}, {0, 1, 0}, {1, 0, 0}, {1, 0, 1}, {1, 1, 0}};
        TestRandom random(4242);
        for (const Kind& k : kinds) {
            const std::uint32_t key = k.palette ? 5 : RgbOf(k.type, 31, 0, 31);
            TestImage withTable(shape.w, shape.h, k.type, k.palette, k.alpha, 1, key);
            TestImage withoutTable(shape.w, shape.h, k.type, k.palette, k.alpha, 0, key);
            const std::uint32_t seed = 77 + static_cast<std::uint32_t>(k.type * 4 + k.palette * 2 + k.alpha);
            Load(withTable, k, shape, key, seed);
            Load(withoutTable, k, shape, key, seed);
            ASSERT_EQ(withTable.store()->RunTableValid, 1);
            TestImage blend(shape.w, shape.h, 2);
            for (int y = 0; y < shape.h; ++y)
                for (int x = 0; x < shape.w; ++x) blend.Set(x, y, random.Next() & 0xFF);
            TestImage dest(DestW, DestH, k.type);
            std::vector<std::uint32_t> initial;
            for (int i = 0; i < DestW * DestH; ++i)
                initial.push_back(random.Next() & (k.type == 0 ? 0xFFFF : 0xFFFFFFFF));
            auto draw = [&](SpanIsa isa, TestImage& source, const Placement& pl, int trans, const MEMIMG* b) {
                EXPECT_TRUE(SetSpanIsa(isa));
                dest.SetPixels(initial);
                SetArea(pl.area.left, pl.area.top, pl.area.right, pl.area.bottom);
                if (pl.stretch)
                    MemImgBlitStretch(dest.get(), source.get(), &pl.where, trans, b);
                else
                    MemImgBlit(dest.get(), source.get(), pl.where.left, pl.where.top, trans, b);
                return dest.Pixels();
            };
            for (int mode : {0, 1, 2, 3, 4, 10, 11}) {
                // Parameter 255 matters in mode 1 (drawn as mode 0) and in 2 and 3.
                for (int param : {1, 200, 255}) {
                    if (param == 255 && mode != 1 && mode != 2 && mode != 3) continue;
                    for (std::uint32_t bright : {0xFFFFFFu, 0x9A40E3u}) {
                        for (const MEMIMG* b :
                             {static_cast<const MEMIMG*>(nullptr), static_cast<const MEMIMG*>(blend.get())}) {
                            for (int trans : {0, 1}) {
                                MemImgSetBlendMode(mode, param);
                                MemImgSetDrawBright(bright);
                                for (const Placement& pl : placements) {
                                    for (TestImage* source : {&withTable, &withoutTable}) {
                                        const auto expected = draw(SpanIsa::Scalar, *source, pl, trans, b);
                                        for (SpanIsa isa : FastIsas) {
                                            if (!SetSpanIsa(isa)) continue;
                                            ASSERT_EQ(draw(isa, *source, pl, trans, b), expected)
                                                << "isa " << static_cast<int>(isa) << " width " << shape.w
                                                << " type " << k.type << " palette " << k.palette << " alpha "
                                                << k.alpha << " mode " << mode << " param " << param
                                                << " bright " << std::hex << bright << std::dec << " blend "
                                                << (b != nullptr) << " trans " << trans << " stretch "
                                                << pl.stretch << " at " << pl.where.left << ","
                                                << pl.where.top << " run table " << (source == &withTable);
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
};

TEST_F(BlitFormTest, NarrowSourcesDrawTheReferencePixelsInEveryForm) {
    const RECT full{0, 0, DestW, DestH};
    DrawEveryWay({45, 7, 12}, {
                                  {false, {3, 2, 0, 0}, full},
                                  {false, {-4, 1, 0, 0}, {2, 3, 37, 7}},  // clipped on every side
                                  {true, {0, 0, 90, 14}, full},           // twice the size
                                  {true, {5, 1, 33, 6}, full},            // shrunk
                                  {true, {90, 14, 1, 0}, {7, 2, 60, 11}}, // mirrored both ways, clipped
                              });
}

TEST_F(BlitFormTest, WideSourcesWithLongRunsDrawTheReferencePixelsInEveryForm) {
    const RECT full{0, 0, DestW, DestH};
    DrawEveryWay({170, 8, 100}, {
                                    {false, {3, 2, 0, 0}, full},
                                    {false, {-5, 1, 0, 0}, {2, 2, 150, 6}},    // clipped
                                    {true, {195, 12, 10, 0}, {0, 1, 180, 20}}, // mirrored, clipped
                                });
}

// A store loaded whole again takes the spans of its new runs: each load of a wide
// source with other long runs draws what the reference form draws from the table.
TEST_F(BlitFormTest, SourcesLoadedAgainDrawTheirNewRuns) {
    const Kind k{1, 0, 1};
    const Shape shape{170, 8, 100};
    TestImage source(shape.w, shape.h, k.type, k.palette, k.alpha, 1, 0);
    TestImage dest(DestW, DestH, k.type);
    SetArea(0, 0, DestW, DestH);
    MemImgSetBlendMode(2, 255);
    MemImgSetDrawBright(0xFFFFFF);
    for (std::uint32_t seed : {11u, 12u, 13u}) {
        Load(source, k, shape, 0, seed);
        ASSERT_EQ(source.store()->RunTableValid, 1);
        auto draw = [&](SpanIsa isa) {
            EXPECT_TRUE(SetSpanIsa(isa));
            dest.Fill(0x00404040u);
            MemImgBlit(dest.get(), source.get(), 7, 3, 1, nullptr);
            return dest.Pixels();
        };
        const auto expected = draw(SpanIsa::Scalar);
        for (SpanIsa isa : FastIsas) {
            if (!SetSpanIsa(isa)) continue;
            ASSERT_EQ(draw(isa), expected) << "isa " << static_cast<int>(isa) << " seed " << seed;
        }
    }
}

// Runs of one pixel each (skipped, opaque and blended in turn) fill the run
// table to within a few bytes of its end, where the walk reads its last codes;
// every other row has a skip run of 130 pixels (two full runs and a short one)
// in the middle.
TEST_F(BlitFormTest, RunTablesFilledToTheirEndDrawTheReferencePixelsInEveryForm) {
    struct Case {
        int w, h;
    };
    for (const Case c : {Case{128, 1}, Case{133, 2}, Case{200, 3}}) {
        BASEIMAGE base;
        std::memset(&base, 0, sizeof(base));
        ASSERT_EQ(AllocBaseImageWithFormat(c.w, c.h, MemImgGetColorFormat(1, 1, 0), &base), 0);
        TestRandom random(static_cast<std::uint32_t>(c.w * 7 + c.h));
        for (int y = 0; y < c.h; ++y) {
            for (int x = 0; x < c.w; ++x) {
                std::uint32_t a = x % 3 == 0 ? 0 : (x % 3 == 1 ? 255 : 1 + random.Next() % 254);
                if (y % 2 == 1 && x >= 20 && x < 150) a = 0;
                const std::uint32_t v = (a << 24) | (random.Next() & 0xFFFFFF);
                std::memcpy(static_cast<std::uint8_t*>(base.Pixels) + y * base.Pitch + x * 4, &v, 4);
            }
        }
        TestImage source(c.w, c.h, 1, 0, 1, 1, 0);
        ASSERT_GE(MemImgLoadBaseImage(&base, nullptr, source.get(), 0, 0, c.w, c.h, 0, 0, 1), 0);
        FreeBaseImage(&base);
        ASSERT_EQ(source.store()->RunTableValid, 1);
        TestImage dest(DestW, DestH, 1);
        std::vector<std::uint32_t> initial;
        for (int i = 0; i < DestW * DestH; ++i) initial.push_back(random.Next());
        auto draw = [&](SpanIsa isa) {
            EXPECT_TRUE(SetSpanIsa(isa));
            dest.SetPixels(initial);
            MemImgBlit(dest.get(), source.get(), 0, 1, 1, nullptr);
            return dest.Pixels();
        };
        SetArea(0, 0, DestW, DestH);
        for (int mode : {0, 1, 2, 3, 4, 10, 11}) {
            MemImgSetBlendMode(mode, mode == 2 || mode == 3 ? 255 : 200);
            const auto expected = draw(SpanIsa::Scalar);
            for (SpanIsa isa : FastIsas) {
                if (!SetSpanIsa(isa)) continue;
                ASSERT_EQ(draw(isa), expected) << "isa " << static_cast<int>(isa) << " width " << c.w
                                               << " height " << c.h << " mode " << mode;
            }
        }
    }
}

TEST_F(SpanFormFixture, FormsAreChosenByTheProcessor) {
    EXPECT_TRUE(SetSpanIsa(SpanIsa::Scalar));
    EXPECT_EQ(CurrentSpanIsa(), SpanIsa::Scalar);
    // A mode the kernels do not draw has no span in any form.
    EXPECT_EQ(GetSpan(SpanIsa::Scalar, SpanCell{SpanDirect32, 5, false, true, SpanClasses::Test}), nullptr);
    EXPECT_EQ(GetSpan(SpanIsa::Scalar, SpanCell{-1, 0, false, true, SpanClasses::Test}), nullptr);
#if defined(__x86_64__)
    EXPECT_TRUE(SetSpanIsa(SpanIsa::Sse2));
    EXPECT_EQ(SetSpanIsa(SpanIsa::Avx2), __builtin_cpu_supports("avx2") != 0);
#endif
}

} // namespace
