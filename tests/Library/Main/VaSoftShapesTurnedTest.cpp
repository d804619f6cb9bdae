// Turned and zoomed draws in every form of the spans: each vector form of the texel runs against
// the kernels' per-pixel loop, span by span in every pixel case; and whole draws against the plain
// model, a table of turns (quarter turns, tiny, near-quarter and negative angles, odd zooms, mirrors,
// clips by every edge of the destination and of the draw area, quads and a triangle) crossed with
// every pixel case (both depths, every source kind, blend kind, blend image, draw bright and
// transparency).
#include "VaSoftImageKernel.h"
#include "VaSoftImageTestUtil.h"
#include "VaSoftShapes.h"
#include "VaSoftShapesModel.h"
#include "VaSoftShapesPixel.h"

#include <cmath>

#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace VaSoftImageTest;
namespace ShapesModel = VaSoftShapesModel;
using VaVor::MemImgKernel::SpanIsa;

constexpr int DestW = 64, DestH = 48;

class SoftShapesTurnedTest : public SpanFormFixture {};

enum class Kernel { Rotated, Quad, Triangle };

struct Turn {
    const char* Name;
    Kernel How;
    int Cx, Cy;
    float Angle, Sx, Sy;
    bool ReverseX, ReverseY;
    RECT Area;
    MEMIMG_POINT Corners[4]; // the quad's; the triangle takes the first three
};

constexpr float Quarter = 1.5707963f;
constexpr RECT Whole{0, 0, DestW, DestH};

const Turn Turns[] = {
    {"unturned", Kernel::Rotated, 30, 22, 0.0f, 1.0f, 1.0f, false, false, Whole, {}},
    {"quarter", Kernel::Rotated, 31, 23, Quarter, 1.0f, 1.0f, false, false, Whole, {}},
    {"half", Kernel::Rotated, 32, 24, 2 * Quarter, 1.0f, 1.0f, false, false, Whole, {}},
    {"three quarters", Kernel::Rotated, 29, 21, 3 * Quarter, 1.0f, 1.0f, false, false, Whole, {}},
    {"tiny angle zoom 1.7", Kernel::Rotated, 30, 24, 0.001f, 1.7f, 1.7f, false, false, Whole, {}},
    {"near quarter zoom 0.33",
     Kernel::Rotated,
     33,
     20,
     Quarter - 0.001f,
     0.33f,
     0.33f,
     false,
     false,
     Whole,
     {}},
    {"negative zoom 3", Kernel::Rotated, 31, 25, -0.5f, 3.0f, 3.0f, false, false, Whole, {}},
    {"45 degrees zoom 1.5 by 0.75", Kernel::Rotated, 30, 23, 0.7854f, 1.5f, 0.75f, false, false, Whole, {}},
    {"mirrored across", Kernel::Rotated, 30, 22, 2.5f, 1.7f, 1.7f, true, false, Whole, {}},
    {"mirrored down", Kernel::Rotated, 34, 26, 0.3f, 2.0f, 2.0f, false, true, Whole, {}},
    {"mirrored both", Kernel::Rotated, 28, 20, -4.0f, 1.0f, 1.0f, true, true, Whole, {}},
    {"left edge", Kernel::Rotated, 2, 24, 0.4f, 2.0f, 2.0f, false, false, Whole, {}},
    {"right edge", Kernel::Rotated, 62, 24, -0.9f, 2.0f, 2.0f, false, false, Whole, {}},
    {"top edge", Kernel::Rotated, 32, 1, 1.2f, 2.0f, 2.0f, false, false, Whole, {}},
    {"bottom edge", Kernel::Rotated, 32, 46, 2.2f, 2.0f, 2.0f, false, false, Whole, {}},
    {"draw area", Kernel::Rotated, 32, 24, 1.0f, 3.0f, 3.0f, false, false, RECT{17, 12, 45, 37}, {}},
    {"draw area mirrored", Kernel::Rotated, 32, 24, 5.5f, 3.0f, 2.5f, true, false, RECT{20, 9, 48, 33}, {}},
    {"parallelogram",
     Kernel::Quad,
     0,
     0,
     0,
     0,
     0,
     false,
     false,
     Whole,
     {{22, 2}, {60, 17}, {3, 27}, {41, 42}}},
    {"bent quad", Kernel::Quad, 0, 0, 0, 0, 0, false, false, Whole, {{10, 4}, {55, 9}, {2, 40}, {63, 45}}},
    {"clipped quad",
     Kernel::Quad,
     0,
     0,
     0,
     0,
     0,
     false,
     false,
     RECT{9, 5, 50, 40},
     {{-6, 20}, {30, -9}, {33, 58}, {70, 26}}},
    {"triangle", Kernel::Triangle, 0, 0, 0, 0, 0, false, false, Whole, {{4, 3}, {60, 12}, {13, 45}, {}}},
};

// A source of a kind: a checker of single texels (opaque and transparent, or a colour and the
// transparent colour), or texels of every alpha and the transparent colour scattered.
void FillSource(TestImage& source, int kind, bool checker, TestRandom& rnd) {
    const bool is16 = source.store()->ColorType == 0;
    for (int y = 0; y < source.get()->Height; ++y) {
        for (int x = 0; x < source.get()->Width; ++x) {
            std::uint32_t v = rnd.Next();
            const int pick = checker ? (x + y) % 2 * 3 : static_cast<int>(v >> 28) % 4;
            if (kind == 0) {
                v = pick == 0 ? 3 : (v & 0xFF);
            } else if (kind == 1) {
                if (pick == 0) v = source.store()->TransparentColor;
            } else {
                const std::uint32_t a = pick == 0 ? 0 : (pick == 3 ? 255 : (v >> 24));
                v = is16 ? ((v & 0xFFFF) | (a << 16)) : ((v & 0xFFFFFF) | (a << 24));
            }
            source.Set(x, y, v);
        }
    }
}

// The texels of a source of a kind (0 palette, 1 direct, 2 alpha) in runs of one class (skipped,
// opaque or weighed, as the transparent colour and the alpha make them), so that whole steps of one
// class come as well as mixed ones; the bits that carry nothing are random.
void FillRuns(TestImage& source, int kind, TestRandom& rnd) {
    const bool is16 = source.store()->ColorType == 0;
    int cls = 0, left = 0;
    for (int y = 0; y < source.get()->Height; ++y) {
        for (int x = 0; x < source.get()->Width; ++x) {
            if (left-- == 0) {
                cls = static_cast<int>(rnd.Next() % 3);
                left = static_cast<int>(rnd.Next() % 12);
            }
            std::uint32_t v = rnd.Next();
            if (kind == 0) {
                v = cls == 0 ? source.store()->TransparentColor : v & 0xFF;
            } else if (kind == 1) {
                if (cls == 0) v = source.store()->TransparentColor;
            } else {
                const std::uint32_t a = cls == 0 ? 0 : (cls == 1 ? 255 : (v >> 24));
                v = is16 ? ((v & 0xFF00FFFFu) | (a << 16)) : ((v & 0xFFFFFFu) | (a << 24));
            }
            source.Set(x, y, v);
        }
    }
}

// Spans of every length through a source at random turns and zooms, in and out of it and wrapping,
// drawn by each form into rows of their exact size (a write past one is caught), against the
// per-pixel loop drawing the span's pixels one by one.
TEST_F(SoftShapesTurnedTest, EveryVectorTexelRunGivesThePerPixelBytes) {
    using namespace VaVor::MemImgShapes;
    TestRandom rnd(777);
    constexpr int modes[] = {0, 1, 2, 3, 4, 10, 11};
    constexpr int sw = 19, sh = 13;
    int compared = 0;
    for (int type : {1, 0}) {
        for (int kind = 0; kind < 3; ++kind) {
            TestImage source(sw, sh, type, kind == 0, kind == 2, 0,
                             kind == 0 ? 5 : (type == 0 ? 0xF81Fu : 0x12FF00FFu));
            if (kind == 0)
                for (int i = 0; i < 1024; ++i)
                    source.store()->Palette[i] = static_cast<std::uint8_t>(rnd.Next());
            FillRuns(source, kind, rnd);
            TestImage blendImage(sw, sh, 2);
            std::vector<std::uint32_t> weights(static_cast<std::size_t>(sw) * sh);
            for (auto& w : weights) w = rnd.Next() & 0xFF;
            blendImage.SetPixels(weights);
            for (auto& t : MemImgDrawState.ThresholdTable) t = static_cast<std::uint8_t>(rnd.Next());
            const int pixel = type == 0 ? 2 : 4;
            for (int mode : modes) {
                for (int flags = 0; flags < 8; ++flags) {
                    const bool blend = (flags & 1) != 0, white = (flags & 2) != 0, trans = (flags & 4) != 0;
                    for (int param : {1, 128, 255}) {
                        MemImgSetBlendMode(mode, param);
                        MemImgSetDrawBright(white ? 0xFFFFFFu : (param == 128 ? 0x00FF7Fu : 0x80C040u));
                        const MEMIMG* b = blend ? blendImage.get() : nullptr;
                        for (int n : {1, 5, 8, 13, 33, 100, 300}) {
                            // A start inside the source three times in four, a step of a turn and zoom.
                            const bool inside = rnd.Next() % 4 != 0;
                            const auto at = [&](int size) {
                                const int margin = inside ? 0 : 20;
                                return static_cast<std::uint32_t>(
                                    static_cast<std::int32_t>(
                                        rnd.Next() % static_cast<std::uint32_t>((size + 2 * margin) << 18)) -
                                    (margin << 18));
                            };
                            const std::uint32_t u = at(sw), v = at(sh);
                            const double angle = static_cast<double>(rnd.Next() % 6283) / 1000.0;
                            const double zoom = 0.3 + static_cast<double>(rnd.Next() % 270) / 100.0;
                            const auto du = static_cast<std::uint32_t>(
                                static_cast<std::int32_t>(std::cos(angle) * 262144 / zoom));
                            auto dv = static_cast<std::uint32_t>(
                                static_cast<std::int32_t>(std::sin(angle) * 262144 / zoom));
                            // One span in six steps half the coordinate range further: its coordinates
                            // wrap, every other pixel coming back near the last.
                            if (rnd.Next() % 6 == 0) dv += 0x80000000u;
                            std::vector<std::uint8_t> before(static_cast<std::size_t>(n) * pixel);
                            for (auto& d : before) d = static_cast<std::uint8_t>(rnd.Next());
                            // The per-pixel loop a pixel at a time: no run to narrow, nothing to wrap.
                            std::vector<std::uint8_t> expected = before;
                            TexelJob job;
                            TexelSpanFn span;
                            ASSERT_TRUE(VaVor::MemImgKernel::SetSpanIsa(SpanIsa::Scalar));
                            const bool drawn = PrepareTexelJob(source.get(), b, trans, &job, &span);
                            ASSERT_EQ(job.Run, nullptr);
                            for (int i = 0; drawn && i < n; ++i)
                                span(job, expected.data() + i * pixel, 1,
                                     u + static_cast<std::uint32_t>(i) * du,
                                     v + static_cast<std::uint32_t>(i) * dv, du, dv);
                            for (SpanIsa isa : {SpanIsa::Scalar, SpanIsa::Sse2, SpanIsa::Avx2}) {
                                if (!VaVor::MemImgKernel::SetSpanIsa(isa)) continue; // not on this processor
                                ASSERT_EQ(PrepareTexelJob(source.get(), b, trans, &job, &span), drawn);
                                if (!drawn) continue;
                                ASSERT_EQ(job.Run == nullptr, isa == SpanIsa::Scalar);
                                std::vector<std::uint8_t> got = before;
                                span(job, got.data(), n, u, v, du, dv);
                                ASSERT_EQ(got, expected)
                                    << "form " << static_cast<int>(isa) << ", type " << type << " kind "
                                    << kind << " mode " << mode << " p " << param << " blend " << blend
                                    << " white " << white << " trans " << trans << " n " << n << std::hex
                                    << " u " << u << " v " << v << " du " << du << " dv " << dv;
                                ++compared;
                            }
                        }
                    }
                }
            }
        }
    }
    EXPECT_GT(compared, 0);
}

// Every pixel case drawn by one of the turns in turn, in every form of the spans the processor has,
// against the model.
TEST_F(SoftShapesTurnedTest, TurnedDrawsMatchThePlainModelInEveryForm) {
    TestRandom rnd(4242);
    constexpr int modes[] = {0, 1, 2, 3, 4, 10, 11};
    constexpr int turnCount = static_cast<int>(std::size(Turns));
    int index = 0, compared = 0;
    for (int type : {1, 0}) {
        for (int kind = 0; kind < 3; ++kind) {
            for (int mode : modes) {
                for (int flags = 0; flags < 8; ++flags, ++index) {
                    const bool blend = (flags & 1) != 0, white = (flags & 2) != 0, trans = (flags & 4) != 0;
                    // Mode 1 at full strength is the copy; add and subtract at full strength take loops
                    // of their own.
                    const int param = mode == 1
                                          ? (index % 3 == 0 ? 255 : 128 + index % 3)
                                          : (mode == 2 || mode == 3 ? (index % 2 == 0 ? 255 : 77) : 200);
                    const std::uint32_t bright =
                        white ? 0x00FFFFFFu : (index % 2 == 0 ? 0x80C0FFu : 0x40FF80u);
                    const bool checker = index % 2 == 1;
                    const int sw = checker ? 9 : 13, sh = checker ? 7 : 11;
                    TestImage source(sw, sh, type, kind == 0, kind == 2, 0, kind == 0 ? 3 : 0);
                    if (kind == 0)
                        for (int i = 0; i < 1024; ++i)
                            source.store()->Palette[i] = static_cast<std::uint8_t>(rnd.Next());
                    if (kind == 1) source.store()->TransparentColor = type == 0 ? 0xF81Fu : 0x12345678u;
                    FillSource(source, kind, checker, rnd);
                    TestImage blendImage(sw, sh, 2);
                    std::vector<std::uint32_t> weights(static_cast<std::size_t>(sw) * sh);
                    for (auto& w : weights) w = rnd.Next() & 0xFF;
                    blendImage.SetPixels(weights);
                    for (auto& t : MemImgDrawState.ThresholdTable) t = static_cast<std::uint8_t>(rnd.Next());
                    MemImgSetBlendMode(mode, param);
                    MemImgSetDrawBright(bright);

                    ShapesModel::Terms k;
                    k.Is16 = type == 0;
                    k.Kind = kind;
                    k.Mode = ShapesModel::ModelMode(mode, param, kind == 0);
                    k.P = param;
                    k.Bright = bright;
                    k.Blend = blend;
                    k.Trans = trans;
                    k.Transparent = source.store()->TransparentColor;
                    k.Palette = source.store()->Palette;

                    std::vector<std::uint32_t> before(static_cast<std::size_t>(DestW) * DestH);
                    for (auto& p : before) p = rnd.Next() & (type == 0 ? 0xFFFFu : 0xFFFFFFFFu);
                    {
                        const Turn& turn = Turns[index % turnCount];
                        SetArea(turn.Area.left, turn.Area.top, turn.Area.right, turn.Area.bottom);
                        TestImage dest(DestW, DestH, type);
                        dest.SetPixels(before);
                        ShapesModel::Canvas want = ShapesModel::Canvas::Of(dest.get());
                        std::vector<ShapesModel::Covered> cover;
                        const MEMIMG_VERTEX triangle[3] = {{turn.Corners[0].x, turn.Corners[0].y, 0, 0},
                                                           {turn.Corners[1].x, turn.Corners[1].y, sw, 0},
                                                           {turn.Corners[2].x, turn.Corners[2].y, 0, sh}};
                        if (turn.How == Kernel::Quad)
                            cover = ShapesModel::QuadModel(turn.Corners, sw, sh, turn.Area);
                        else if (turn.How == Kernel::Triangle)
                            cover = ShapesModel::TriangleModel(triangle, turn.Area);
                        else if (turn.ReverseX || turn.ReverseY)
                            cover =
                                ShapesModel::MirroredModel(sw, sh, turn.Cx, turn.Cy, turn.Angle, turn.Sx,
                                                           turn.Sy, turn.ReverseX, turn.ReverseY, turn.Area);
                        else
                            cover = ShapesModel::RotatedModel(sw, sh, turn.Cx, turn.Cy, turn.Angle, turn.Sx,
                                                              turn.Sy, turn.Area);
                        if (k.Mode >= 0)
                            ShapesModel::ShadeModel(want, cover, source.get(),
                                                    blend ? blendImage.get() : nullptr, k,
                                                    MemImgDrawState.ThresholdTable);
                        for (SpanIsa isa : {SpanIsa::Scalar, SpanIsa::Sse2, SpanIsa::Avx2}) {
                            if (!VaVor::MemImgKernel::SetSpanIsa(isa)) continue; // not on this processor
                            dest.SetPixels(before);
                            MEMIMG* b = blend ? blendImage.get() : nullptr;
                            if (turn.How == Kernel::Quad)
                                MemImgBlitQuad(dest.get(), source.get(), turn.Corners, trans, b);
                            else if (turn.How == Kernel::Triangle)
                                MemImgPaintTriangle(dest.get(), source.get(), triangle, trans, b, 0);
                            else
                                MemImgBlitRotated(dest.get(), source.get(), turn.Cx, turn.Cy, turn.Angle,
                                                  turn.Sx, turn.Sy, trans, turn.ReverseX, turn.ReverseY, b);
                            const std::vector<std::uint32_t> got = dest.Pixels();
                            ++compared;
                            if (got == want.Pixels) continue;
                            std::size_t at = 0;
                            while (got[at] == want.Pixels[at]) ++at;
                            FAIL() << turn.Name << " in form " << static_cast<int>(isa) << ", type " << type
                                   << " kind " << kind << " mode " << mode << " p " << param << " blend "
                                   << blend << " bright " << std::hex << bright << " trans " << trans
                                   << (checker ? " checker" : " scattered") << std::dec << ": at "
                                   << at % DestW << "," << at / DestW << std::hex << " got " << got[at]
                                   << " want " << want.Pixels[at];
                        }
                    }
                }
            }
        }
    }
    EXPECT_GE(compared, 336);
}

} // namespace
