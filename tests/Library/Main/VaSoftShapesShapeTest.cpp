// The flat-colour pixel rules of the triangle and the shapes, the filled box,
// lines, circles and ovals, and the guards for bad input.
#include "VaSoftImageTestUtil.h"
#include "VaSoftShapes.h"
#include "VaSoftShapesModel.h"
#include "VaSoftShapesPixel.h"

#include <algorithm>
#include <map>
#include <string>

namespace {

using namespace VaSoftImageTest;

class SoftShapesShapeTest : public DrawStateFixture {};

struct FlatCase {
    bool Triangle; // the triangle's product-table bright, else the shapes' multiply and shift
    int Type, Mode, Param;
    std::uint32_t Bright, Color, Dest, Want;
};

TEST_F(SoftShapesShapeTest, FlatColourRules) {
    const std::uint32_t W = 0xFFFFFF;
    const FlatCase cases[] = {
        // The draw bright: a multiply and shift for shapes, the product table for triangles.
        {false, 1, 0, 0, 0x00FFFF00, 0x00FFFFFF, 0, Rgb32(254, 254, 0)},
        {true, 1, 0, 0, 0x00FFFF00, 0x00FFFFFF, 0, Rgb32(255, 255, 0)},
        {false, 0, 0, 0, 0x00FFFF00, 0xFFFF, 0, 0xF7C0},
        {true, 0, 0, 0, 0x00FF80FF, 0xFFFF, 0, Rgb16(31, 31, 31)},
        {true, 1, 0, 0, 0x0080FFFF, 0x80FFFFFF, 0, 0x80000000 | Rgb32(128, 255, 255)},
        {false, 1, 0, 0, W, 0x80123456, 0, 0x80123456},
        {false, 1, 1, 255, W, 0x80123456, 0, 0x80123456},
        {true, 1, 1, 0, W, 0x80123456, 0x11111111, 0x11111111},
        // Mode 1: 32-bit floors out of 256, 16-bit truncates out of 255.
        {false, 1, 1, 128, W, 0x00FFFFFF, 0x66000000, 0x667F7F7F},
        {true, 1, 1, 128, W, 0, 0x00FFFFFF, Rgb32(127, 127, 127)},
        {false, 0, 1, 128, W, 0xFFFF, 0, Rgb16(15, 31, 15)},
        {true, 0, 1, 128, W, 0, 0xFFFF, Rgb16(16, 32, 16)},
        // Modes 2 and 3: each channel's exact sum or difference, saturated alone; the
        // 32-bit add puts red's carry into byte 3, the subtract clears it.
        {false, 1, 2, 255, W, Rgb32(100, 100, 100), Rgb32(200, 200, 200), 0x01FFFFFF},
        {true, 1, 2, 255, W, Rgb32(1, 1, 1), Rgb32(11, 11, 10), Rgb32(12, 12, 11)},
        {true, 1, 2, 255, W, Rgb32(1, 1, 1), Rgb32(1, 1, 1), Rgb32(2, 2, 2)},
        {false, 1, 2, 255, W, Rgb32(220, 11, 199), Rgb32(227, 31, 201), 0x01FF2AFF},
        {true, 1, 2, 255, W, 0, 0x44102030, 0x00102030},
        {false, 0, 2, 255, W, Rgb16(0, 2, 0), Rgb16(0, 62, 0), Rgb16(0, 63, 0)},
        {true, 0, 2, 255, W, Rgb16(0, 63, 0), Rgb16(0, 63, 0), Rgb16(0, 63, 0)},
        {false, 1, 2, 0, W, 0xFFFFFF, 0x12345678, 0x12345678},
        {false, 1, 3, 255, W, 0, 0x55000000 | Rgb32(10, 10, 10), Rgb32(10, 10, 10)},
        {true, 1, 3, 255, W, Rgb32(5, 5, 5), Rgb32(10, 10, 10), Rgb32(5, 5, 5)},
        {true, 1, 3, 255, W, Rgb32(11, 11, 11), Rgb32(10, 10, 10), 0},
        {false, 0, 3, 255, W, 0, Rgb16(10, 10, 10), Rgb16(10, 10, 10)},
        {true, 0, 3, 255, W, 0, 0xFFFF, 0xFFFF},
        {false, 1, 3, 0, W, 0, 0x12345678, 0x12345678},
        // Modes 4, 10 and 11.
        {false, 1, 4, 0, W, 0xFFFFFF, 0x33FFFFFF, 0x33FEFEFE},
        {false, 0, 4, 0, W, 0xFFFF, 0xFFFF, Rgb16(30, 62, 30)},
        {true, 1, 4, 0, W, 0xFFFFFF, Rgb32(200, 200, 200), Rgb32(199, 199, 199)},
        {false, 1, 10, 255, W, 0, 0, Rgb32(254, 254, 254)},
        {true, 0, 10, 255, W, 0, 0, 0xFFFF},
        {false, 1, 11, 255, W, Rgb32(100, 100, 100), Rgb32(200, 200, 200), Rgb32(78, 78, 78)},
        {true, 1, 11, 255, W, 0xFFFFFF, Rgb32(200, 200, 200), Rgb32(199, 199, 199)},
        {true, 0, 11, 255, W, 0xFFFF, 0xFFFF, Rgb16(30, 62, 30)},
        // Modes that draw nothing.
        {false, 1, 5, 255, W, 0xFFFFFF, 0x12345678, 0x12345678},
        {true, 1, 12, 255, W, 0xFFFFFF, 0x12345678, 0x12345678},
        {false, 0, 9, 255, W, 0xFFFF, 0x1234, 0x1234},
    };
    for (const auto& c : cases) {
        TestImage dest(8, 8, c.Type);
        dest.Fill(c.Dest);
        MemImgSetBlendMode(c.Mode, c.Param);
        MemImgSetDrawBright(c.Bright);
        if (c.Triangle) {
            const MEMIMG_VERTEX v[3] = {{2, 2, 0, 0}, {4, 2, 0, 0}, {2, 4, 0, 0}};
            MemImgPaintTriangle(dest.get(), nullptr, v, 0, nullptr, c.Color);
        } else {
            const RECT r{2, 2, 3, 3};
            MemImgPaintFilledBox(dest.get(), &r, c.Color);
        }
        EXPECT_EQ(dest.Get(2, 2), c.Want)
            << (c.Triangle ? "triangle" : "box") << " mode " << c.Mode << " p " << c.Param << std::hex
            << " colour " << c.Color << " dest " << c.Dest;
        // The model of the same rule agrees.
        const int mode = VaSoftShapesModel::ModelMode(c.Mode, c.Param, false);
        const std::uint32_t model =
            mode < 0
                ? c.Dest
                : VaSoftShapesModel::FlatModel(
                      c.Type == 0, mode, c.Param,
                      VaSoftShapesModel::PrepareModel(c.Type == 0, c.Color, c.Bright, c.Triangle), c.Dest);
        EXPECT_EQ(model, c.Want) << "model, mode " << c.Mode;
    }
}

// Flat add and subtract over whole rows, as filled boxes, triangles and lines draw
// them, on destinations of every channel value: each pixel takes t = floor(c p /
// 255) per channel, then min(d + t, max) or max(d - t, 0); a 32-bit pixel's byte 3
// becomes red's carry in a sum and 0 in a difference.
TEST_F(SoftShapesShapeTest, FlatAddAndSubtractSaturateEachChannelExactly) {
    struct Case {
        int Type, Mode, Param, C[3]; // the colour's red, green, blue
    };
    const Case cases[] = {
        {1, 2, 255, {220, 11, 199}}, {1, 2, 128, {255, 31, 1}},   {1, 2, 255, {0, 0, 0}},
        {1, 3, 255, {0, 0, 0}},      {1, 3, 200, {233, 92, 187}}, {1, 3, 255, {255, 255, 255}},
        {0, 2, 255, {20, 31, 20}},   {0, 2, 77, {31, 63, 31}},    {0, 3, 255, {0, 0, 0}},
        {0, 3, 255, {3, 33, 17}},
    };
    TestRandom random(77);
    for (const auto& c : cases) {
        const bool is16 = c.Type == 0;
        const int shifts[3] = {is16 ? 11 : 16, is16 ? 5 : 8, 0};
        std::uint32_t colour = 0;
        for (int i = 0; i < 3; ++i) colour |= static_cast<std::uint32_t>(c.C[i]) << shifts[i];
        const auto rule = [&](std::uint32_t d) {
            std::uint32_t v = 0;
            for (int i = 0; i < 3; ++i) {
                const int max = is16 ? (i == 1 ? 63 : 31) : 255;
                const int di = static_cast<int>(d >> shifts[i]) & max, t = c.C[i] * c.Param / 255;
                v |= static_cast<std::uint32_t>(c.Mode == 2 ? std::min(di + t, max) : std::max(di - t, 0))
                     << shifts[i];
                if (!is16 && i == 0 && c.Mode == 2 && di + t > 255) v |= 0x01000000u;
            }
            return v;
        };
        // Rows shorter than a group of four, of whole groups, and of groups and a rest of one
        // or three.
        for (int w : {3, 8, 11, 13})
            for (int kernel = 0; kernel < 3; ++kernel) {
                // Random pixels, with green 31 next to blue 201 and the extremes among them.
                TestImage dest(w, 3, c.Type);
                for (int y = 0; y < 3; ++y)
                    for (int x = 0; x < w; ++x)
                        dest.Set(x, y, random.Next() & (is16 ? 0xFFFFu : 0xFFFFFFFFu));
                dest.Set(2, 1, is16 ? Rgb16(4, 31, 20) : Rgb32(227, 31, 201));
                dest.Set(w - 1, 1, is16 ? 0xFFFF : 0xFFFFFFFFu);
                dest.Set(w - 2, 1, 0);
                const std::vector<std::uint32_t> before = dest.Pixels();
                MemImgSetBlendMode(c.Mode, c.Param);
                if (kernel == 0) {
                    MemImgPaintFilledBox(dest.get(), nullptr, colour);
                } else if (kernel == 1) {
                    // Two triangles that cover the image, each pixel once.
                    const MEMIMG_VERTEX first[3] = {{0, 0, 0, 0}, {w, 0, 0, 0}, {0, 3, 0, 0}};
                    const MEMIMG_VERTEX second[3] = {{w, 0, 0, 0}, {0, 3, 0, 0}, {w, 3, 0, 0}};
                    MemImgPaintTrianglePair(dest.get(), nullptr, first, second, 0, nullptr, colour);
                } else {
                    for (int y = 0; y < 3; ++y) MemImgPaintLine(dest.get(), 0, y, w, y, colour);
                }
                const char* const names[] = {"box", "triangles", "lines"};
                for (int i = 0; i < w * 3; ++i)
                    EXPECT_EQ(dest.Get(i % w, i / w), rule(before[i]))
                        << names[kernel] << " " << w << " wide, " << (is16 ? "16" : "32") << "-bit mode "
                        << c.Mode << " p " << c.Param << std::hex << " colour " << colour << " on "
                        << before[i];
            }
    }
}

// Painted pixels as "row:first..last" per row; `counts` gets how often each pixel was painted
// when the shape is drawn in mode 2 with a blue of 1 onto black.
std::string Rows(TestImage& image) {
    std::string out;
    for (int y = 0; y < image.get()->Height; ++y) {
        int first = -1, last = -1;
        for (int x = 0; x < image.get()->Width; ++x) {
            if (image.Get(x, y) != 0) {
                if (first < 0) first = x;
                last = x;
            }
        }
        if (first >= 0)
            out += std::to_string(y) + ":" + std::to_string(first) + ".." + std::to_string(last) + " ";
    }
    return out;
}

// The half-widths of a filled shape centred on column cx, top row first.
std::string HalfWidths(TestImage& image, int cx) {
    std::string out;
    for (int y = 0; y < image.get()->Height; ++y) {
        int last = -1;
        for (int x = 0; x < image.get()->Width; ++x)
            if (image.Get(x, y) != 0) last = x;
        if (last >= 0) out += std::to_string(last - cx) + " ";
    }
    return out;
}

TEST_F(SoftShapesShapeTest, FilledCirclesPaintEachRowOnce) {
    struct Case {
        int R;
        const char* Want;
    };
    const Case cases[] = {
        {0, "0 "},
        {1, "0 1 0 "},
        {2, "1 2 2 2 1 "},
        {3, "1 2 3 3 3 2 1 "},
        {4, "1 3 3 4 4 4 3 3 1 "},
        {10, "3 5 6 7 8 9 9 10 10 10 10 10 10 10 9 9 8 7 6 5 3 "},
    };
    for (const auto& c : cases) {
        TestImage dest(40, 40, 1);
        dest.Fill(0);
        // Mode 2 adds once per painting: every pixel must hold exactly 1.
        MemImgSetBlendMode(2, 255);
        MemImgPaintCircle(dest.get(), 20, 20, c.R, 1, 1, 0, 0);
        EXPECT_EQ(HalfWidths(dest, 20), c.Want) << c.R;
        for (std::uint32_t v : dest.Pixels()) EXPECT_TRUE(v == 0 || v == 1) << c.R;
    }
    // Clipped to the draw area, the last row and column included.
    TestImage dest(20, 20, 1);
    dest.Fill(0);
    SetArea(0, 0, 11, 11);
    MemImgPaintCircle(dest.get(), 10, 10, 3, 7, 1, 0, 0);
    EXPECT_EQ(Rows(dest), "7:9..10 8:8..10 9:7..10 10:7..10 ");
}

TEST_F(SoftShapesShapeTest, CircleOutlinesPlotEveryPoint) {
    MemImgSetBlendMode(2, 255);
    TestImage dest(20, 20, 1);
    dest.Fill(0);
    MemImgPaintCircle(dest.get(), 10, 10, 0, 1, 0, 0, 0);
    EXPECT_EQ(dest.Get(10, 10), 4u);
    dest.Fill(0);
    MemImgPaintCircle(dest.get(), 10, 10, 1, 1, 0, 0, 0);
    EXPECT_EQ(Rows(dest), "9:10..10 10:9..11 11:10..10 ");
    EXPECT_EQ(dest.Get(10, 10), 0u);
    dest.Fill(0);
    MemImgPaintCircle(dest.get(), 10, 10, 3, 1, 0, 0, 0);
    EXPECT_EQ(dest.Get(12, 12), 2u); // the diagonal points of the last step
    EXPECT_EQ(dest.Get(13, 10), 1u);
}

// An oval walk without the shortcut for quiet minor steps: the pixels the
// kernel must paint, as (x, y) -> count, for the four forms.
std::map<std::pair<int, int>, int> PlainOval(int x, int y, int a, int b, bool fill) {
    std::map<std::pair<int, int>, int> out;
    std::map<int, bool> rowDone;
    auto span = [&](std::int64_t row, std::int64_t xs, std::int64_t xe) {
        if (xs > xe || rowDone[static_cast<int>(row)]) return;
        rowDone[static_cast<int>(row)] = true;
        for (std::int64_t i = xs; i <= xe; ++i) ++out[{static_cast<int>(i), static_cast<int>(row)}];
    };
    auto plot = [&](std::int64_t px, std::int64_t py) {
        ++out[{static_cast<int>(px), static_cast<int>(py)}];
    };
    const bool wide = a >= b;
    const std::int64_t M = wide ? a : b, m = wide ? b : a, T = M * M / m;
    std::int64_t u = M, v = 0, d1 = 3 - 2 * M, d2 = 3 - 4 * M, acc = 0;
    auto move = [&]() {
        int f = 0;
        if (d1 < 0) {
            acc += m;
            if (acc >= T) acc -= T, ++v, f = 1;
            d1 += 4 * v + 2;
            d2 += 4 * v;
            return f;
        }
        --u;
        f = 2;
        if (d2 >= 0) {
            d1 -= 4 * u;
            d2 += 2 - 4 * u;
            return f;
        }
        acc += m;
        if (acc >= T) acc -= T, ++v, f |= 1;
        d1 += 4 * (v - u) + 2;
        d2 += 4 * (v - u) + 2;
        return f;
    };
    if (fill && wide) {
        span(y, x - a, x + a);
        while (true) {
            const int f = move();
            if (u < 0) break;
            if (f & 1) span(y + v, x - u, x + u), span(y - v, x - u, x + u);
        }
    } else if (fill) {
        while (u >= 0) {
            if (d1 < 0) {
                move();
                continue;
            }
            span(y - u, x - v, x + v);
            span(y + u, x - v, x + v);
            move();
        }
    } else {
        if (wide)
            plot(x - a, y), plot(x + a, y);
        else
            plot(x, y - b), plot(x, y + b);
        while (true) {
            const int f = move();
            if (u <= 0) break;
            if (f == 0) continue;
            if (wide)
                plot(x - u, y + v), plot(x + u, y + v), plot(x - u, y - v), plot(x + u, y - v);
            else
                plot(x + v, y - u), plot(x + v, y + u), plot(x - v, y - u), plot(x - v, y + u);
        }
        if (wide)
            plot(x, y - v), plot(x, y + v);
        else
            plot(x - v, y), plot(x + v, y);
    }
    return out;
}

std::map<std::pair<int, int>, int> Painted(TestImage& image) {
    std::map<std::pair<int, int>, int> out;
    for (int y = 0; y < image.get()->Height; ++y)
        for (int x = 0; x < image.get()->Width; ++x)
            if (image.Get(x, y) != 0) out[{x, y}] = static_cast<int>(image.Get(x, y));
    return out;
}

TEST_F(SoftShapesShapeTest, OvalsFollowTheirWalk) {
    struct Case {
        int Rx, Ry;
        const char* Want; // half-widths from the top row down
    };
    const Case cases[] = {
        {3, 2, "1 3 3 3 1 "},
        {5, 3, "2 4 5 5 5 4 2 "},
        {4, 1, "0 4 0 "},
        {10, 10, "3 5 6 7 8 9 9 10 10 10 10 10 10 10 9 9 8 7 6 5 3 "},
        {2, 3, "1 1 2 2 2 1 1 "},
        {3, 5, "1 2 2 3 3 3 3 3 2 2 1 "},
        {1, 4, "0 0 0 0 1 0 0 0 0 "},
        {-5, 3, "2 4 5 5 5 4 2 "},
    };
    MemImgSetBlendMode(2, 255);
    for (const auto& c : cases) {
        TestImage dest(40, 40, 1);
        dest.Fill(0);
        MemImgPaintOval(dest.get(), 20, 20, c.Rx, c.Ry, 1, 1, 0, 0);
        EXPECT_EQ(HalfWidths(dest, 20), c.Want) << c.Rx << "x" << c.Ry;
        for (std::uint32_t v : dest.Pixels()) EXPECT_TRUE(v == 0 || v == 1) << c.Rx << "x" << c.Ry;
        // Filled and outlined, the kernel paints what the plain walk paints, as often.
        for (int fill = 0; fill < 2; ++fill) {
            dest.Fill(0);
            MemImgPaintOval(dest.get(), 20, 20, c.Rx, c.Ry, 1, fill, 0, 0);
            EXPECT_EQ(Painted(dest), PlainOval(20, 20, std::abs(c.Rx), std::abs(c.Ry), fill != 0))
                << c.Rx << "x" << c.Ry << " fill " << fill;
        }
    }
    // Outline 4 x 1: x +- 1 to 3 of the centre row twice, the centre never.
    TestImage dest(40, 40, 1);
    dest.Fill(0);
    MemImgPaintOval(dest.get(), 20, 20, 4, 1, 1, 0, 0, 0);
    EXPECT_EQ(dest.Get(21, 20), 2u);
    EXPECT_EQ(dest.Get(17, 20), 2u);
    EXPECT_EQ(dest.Get(24, 20), 1u);
    EXPECT_EQ(dest.Get(20, 20), 0u);
    EXPECT_EQ(dest.Get(20, 19), 1u);
    // Equal radii paint the circle's pixels.
    for (int fill = 0; fill < 2; ++fill) {
        TestImage oval(40, 40, 1), circle(40, 40, 1);
        oval.Fill(0);
        circle.Fill(0);
        MemImgSetBlendMode(0, 0);
        MemImgPaintOval(oval.get(), 20, 20, 7, 7, 5, fill, 0, 0);
        MemImgPaintCircle(circle.get(), 20, 20, 7, 5, fill, 0, 0);
        EXPECT_EQ(oval.Pixels(), circle.Pixels()) << fill;
    }
    // Trims: a 3 x 2 oval trimmed right and bottom is 6 columns by 4 rows.
    dest.Fill(0);
    MemImgPaintOval(dest.get(), 20, 20, 3, 2, 5, 1, 1, 1);
    EXPECT_EQ(Rows(dest), "18:19..20 19:17..22 20:17..22 21:19..20 ");
    // A zero radius draws nothing.
    dest.Fill(0);
    MemImgPaintOval(dest.get(), 20, 20, 0, 5, 5, 1, 0, 0);
    MemImgPaintOval(dest.get(), 20, 20, 5, 0, 5, 0, 0, 0);
    EXPECT_EQ(Rows(dest), "");
}

TEST_F(SoftShapesShapeTest, VeryFlatOvalsTakeTheirQuietStepsTogether) {
    // The plain walk makes about M * M / m moves; the kernel's pixels are the same.
    MemImgSetBlendMode(2, 255);
    for (const auto& r : {std::pair{3000, 2}, std::pair{2, 3000}, std::pair{1000, 1}}) {
        for (int fill = 0; fill < 2; ++fill) {
            TestImage dest(200, 200, 1);
            dest.Fill(0);
            MemImgPaintOval(dest.get(), 100, 100, r.first, r.second, 1, fill, 0, 0);
            auto want = PlainOval(100, 100, r.first, r.second, fill != 0);
            for (auto it = want.begin(); it != want.end();) {
                const bool inside = it->first.first >= 0 && it->first.first < 200 && it->first.second >= 0 &&
                                    it->first.second < 200;
                it = inside ? std::next(it) : want.erase(it);
            }
            EXPECT_EQ(Painted(dest), want) << r.first << "x" << r.second << " fill " << fill;
        }
    }
    // The flattest radii the graphics core passes: over 10^9 plain moves.
    TestImage dest(64, 64, 1);
    dest.Fill(0);
    MemImgPaintOval(dest.get(), 32, 32, 32767, 1, 1, 1, 0, 0);
    EXPECT_EQ(Rows(dest), "31:32..32 32:0..63 33:32..32 ");
}

TEST_F(SoftShapesShapeTest, LinesExcludeTheirSecondPoint) {
    struct Case {
        int X1, Y1, X2, Y2;
        const char* Want; // painted pixels "x,y" in row order
    };
    const Case cases[] = {
        {0, 0, 4, 2, "0,0 1,1 2,1 3,2 "},
        {0, 0, 3, 1, "0,0 1,0 2,1 "},
        {3, 1, 0, 0, "1,0 2,1 3,1 "},
        {5, 5, 5, 5, ""},
        {5, 5, 6, 5, "5,5 "},
        {0, 0, 3, 3, "0,0 1,1 2,2 "},
        {-10, 5, 5, -10, "0,0 "},
    };
    for (const auto& c : cases) {
        TestImage dest(12, 12, 1);
        dest.Fill(0);
        MemImgPaintLine(dest.get(), c.X1, c.Y1, c.X2, c.Y2, 9);
        std::string got;
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 12; ++x)
                if (dest.Get(x, y) != 0) got += std::to_string(x) + "," + std::to_string(y) + " ";
        EXPECT_EQ(got, c.Want) << c.X1 << "," << c.Y1 << " " << c.X2 << "," << c.Y2;
    }
    // Clipping to the draw area, and the walk that reaches one row past it.
    TestImage dest(40, 12, 1);
    dest.Fill(0);
    SetArea(0, 0, 20, 10);
    MemImgPaintLine(dest.get(), -10, 5, 10, 5, 9);
    MemImgPaintLine(dest.get(), 5, 7, 30, 7, 9);
    MemImgPaintLine(dest.get(), 0, 9, 10, 10, 9);
    EXPECT_EQ(Rows(dest), "5:0..9 7:5..19 9:0..4 ");
    // A closed chain paints each corner once; the list ignores the records' parameter.
    dest.Fill(0);
    SetArea(0, 0, 40, 12);
    MemImgSetBlendMode(2, 255);
    const MEMIMG_LINE box[4] = {
        {2, 2, 8, 2, 1, 0}, {8, 2, 8, 6, 1, 0}, {8, 6, 2, 6, 1, 0}, {2, 6, 2, 2, 1, 0}};
    MemImgPaintLines(dest.get(), box, 4);
    EXPECT_EQ(dest.Get(2, 2), 1u);
    EXPECT_EQ(dest.Get(8, 6), 1u);
    EXPECT_EQ(Rows(dest), "2:2..8 3:2..8 4:2..8 5:2..8 6:2..8 ");
    MemImgPaintLines(dest.get(), box, 0);
    MemImgPaintLines(dest.get(), box, -3);
    EXPECT_EQ(dest.Get(5, 2), 1u);
}

TEST_F(SoftShapesShapeTest, FilledBoxesNormaliseAndClip) {
    TestImage a(30, 30, 1), b(30, 30, 1);
    a.Fill(0);
    b.Fill(0);
    const RECT r1{10, 20, 0, 5}, r2{0, 5, 10, 20};
    MemImgPaintFilledBox(a.get(), &r1, 3);
    MemImgPaintFilledBox(b.get(), &r2, 3);
    EXPECT_EQ(a.Pixels(), b.Pixels());
    EXPECT_EQ(a.Get(9, 19), 3u);
    EXPECT_EQ(a.Get(10, 19), 0u);
    a.Fill(0);
    const RECT flat{4, 4, 4, 9};
    MemImgPaintFilledBox(a.get(), &flat, 3);
    EXPECT_EQ(Rows(a), "");
    SetArea(2, 3, 5, 5);
    MemImgPaintFilledBox(a.get(), nullptr, 3);
    EXPECT_EQ(Rows(a), "3:2..4 4:2..4 ");
}

TEST_F(SoftShapesShapeTest, DestinationsThatCannotBePaintedAreLeftAlone) {
    // Palette images hold one byte per pixel: every shape refuses them, and the
    // filled box refuses alpha images too.
    TestImage palette(16, 16, 1, 1, 0);
    palette.Fill(0);
    const RECT r{0, 0, 16, 16};
    MemImgPaintFilledBox(palette.get(), &r, 0xFFFFFFFF);
    MemImgPaintCircle(palette.get(), 15, 15, 5, 0xFFFFFFFF, 1, 0, 0);
    MemImgPaintCircle(palette.get(), 15, 15, 5, 0xFFFFFFFF, 0, 0, 0);
    MemImgPaintOval(palette.get(), 15, 15, 6, 3, 0xFFFFFFFF, 1, 0, 0);
    MemImgPaintLine(palette.get(), 0, 15, 16, 15, 0xFFFFFFFF);
    const MEMIMG_VERTEX v[3] = {{0, 0, 0, 0}, {15, 0, 0, 0}, {0, 15, 0, 0}};
    MemImgPaintTriangle(palette.get(), nullptr, v, 0, nullptr, 0xFFFFFFFF);
    EXPECT_EQ(Rows(palette), "");
    TestImage alpha(8, 8, 1, 0, 1);
    alpha.Fill(0);
    MemImgPaintFilledBox(alpha.get(), nullptr, 5);
    EXPECT_EQ(Rows(alpha), "");
    // A colour type the kernels do not draw.
    TestImage gray(8, 8, 2);
    gray.Fill(0);
    MemImgPaintFilledBox(gray.get(), nullptr, 5);
    MemImgPaintCircle(gray.get(), 4, 4, 2, 5, 1, 0, 0);
    EXPECT_EQ(Rows(gray), "");
}

TEST_F(SoftShapesShapeTest, ReadsStayInsideTallSourcesAndSmallBlendImages) {
    // A source taller than 4096 rows is drawn in full, its rows below 4096 included.
    TestImage tall(2, 5000, 1);
    tall.Fill(Rgb32(0, 0, 1));
    for (int y = 4096; y < 5000; ++y) tall.Set(0, y, Rgb32(0, 0, 9));
    TestImage dest(8, 8, 1);
    dest.Fill(0);
    // Scaled by 1/1000 in y, each destination row shows rows about 1000 apart.
    MemImgBlitRotated(dest.get(), tall.get(), 3, 3, 0.0f, 1.0f, 0.001f, 0, 0, 0, nullptr);
    bool sawLast = false;
    for (std::uint32_t p : dest.Pixels()) sawLast |= p == Rgb32(0, 0, 9);
    EXPECT_TRUE(sawLast);
    // A blend image smaller than the source is refused rather than read past its end.
    TestImage source(8, 8, 1), smallBlend(4, 4, 2);
    source.Fill(0xFFFFFF);
    smallBlend.Fill(200);
    dest.Fill(0);
    MemImgBlitRotated(dest.get(), source.get(), 4, 4, 0.3f, 1.0f, 1.0f, 0, 0, 0, smallBlend.get());
    const MEMIMG_VERTEX v[3] = {{0, 0, 0, 0}, {8, 0, 8, 0}, {0, 8, 0, 8}};
    MemImgPaintTriangle(dest.get(), source.get(), v, 0, smallBlend.get(), 0);
    EXPECT_EQ(Rows(dest), "");
    // Vertices beyond the fixed-point range draw nothing rather than wrap.
    const MEMIMG_VERTEX far[3] = {{0, 0, 0, 0}, {9000, 0, 8, 0}, {0, 8, 0, 8}};
    MemImgPaintTriangle(dest.get(), nullptr, far, 0, nullptr, 5);
    EXPECT_EQ(Rows(dest), "");
    // Non-finite angles and zero scales draw inside the draw area or nothing.
    SetArea(2, 2, 6, 6);
    MemImgBlitRotated(dest.get(), source.get(), 4, 4, std::nanf(""), 1.0f, 1.0f, 0, 0, 0, nullptr);
    MemImgBlitRotated(dest.get(), source.get(), 4, 4, 0.5f, 0.0f, 0.0f, 0, 1, 0, nullptr);
    MemImgBlitRotated(dest.get(), source.get(), 4, 4, 0.5f, 1e30f, 1.0f, 0, 0, 0, nullptr);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            if (x < 2 || x >= 6 || y < 2 || y >= 6) {
                EXPECT_EQ(dest.Get(x, y), 0u) << x << "," << y;
            }
}

TEST_F(SoftShapesShapeTest, DrawingMarksTheRunTableStale) {
    TestImage dest(8, 8, 1, 0, 0, 1);
    dest.store()->RunTableValid = 1;
    dest.store()->PremultipliedValid = 1;
    MemImgPaintLine(dest.get(), 0, 0, 5, 5, 1);
    EXPECT_EQ(dest.store()->RunTableValid, 0);
    EXPECT_EQ(dest.store()->PremultipliedValid, 0);
}

} // namespace

namespace {

// The vector forms of the translucent flat span give the plain form's bytes.
TEST_F(SoftShapesShapeTest, VectorSpansMatchThePlainSpan) {
    TestRandom rnd(99);
    for (int mode : {1, 10}) {
        for (int round = 0; round < 40; ++round) {
            MemImgSetBlendMode(mode, static_cast<int>(rnd.Next() % 256));
            MemImgSetDrawBright(0xFFFFFF);
            VaVor::MemImgShapes::FlatTerms ft;
            ASSERT_GE(
                VaVor::MemImgShapes::PrepareFlat(1, rnd.Next(), VaVor::MemImgShapes::FlatBright::Shift, &ft),
                0);
            const int n = static_cast<int>(rnd.Next() % 70);
            std::vector<std::uint8_t> plain(static_cast<std::size_t>(n) * 4);
            for (auto& b : plain) b = static_cast<std::uint8_t>(rnd.Next());
            const std::vector<std::uint8_t> before = plain;
            ASSERT_TRUE(VaVor::MemImgShapes::FlatMixSpan32With(0, ft, plain.data(), n));
            for (int isa = 1; isa <= 2; ++isa) {
                std::vector<std::uint8_t> vec = before;
                if (!VaVor::MemImgShapes::FlatMixSpan32With(isa, ft, vec.data(), n)) continue;
                EXPECT_EQ(vec, plain) << "isa " << isa << " n " << n;
            }
        }
    }
}

} // namespace
