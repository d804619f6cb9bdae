// The colour filters in software against models written from their rules (scalar,
// wide arithmetic), on a varied picture with transparent, opaque and partly
// transparent pixels, and against the worked values of their rules.
#include "GraphFilterTestSupport.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>

namespace GraphFilterTest {
namespace {

using GraphFilterColorTest = FilterTest;

// Takes a wide value so that a model's result is limited before it is narrowed to int.
int Clamp255(long long v) {
    return static_cast<int>(std::clamp<long long>(v, 0, 255));
}
// An arithmetic right shift: division rounding down.
long long Floor(long long v, int bits) {
    // Floor(-1, 12) is -1, where dividing by 4096 would give 0. The models depend on this wherever
    // an intermediate value can go negative.
    const long long d = 1LL << bits;
    return v >= 0 ? v / d : -((-v + d - 1) / d);
}
int Lum(int r, int g, int b) {
    // Luminance on a scale of 4096. The weights add up to 4094, so white gives 1043970, which is
    // 254 after division and not 255. Several expected values below follow from that.
    return 1224 * r + 2404 * g + 466 * b;
}
// An argument 0..255 as the core hands colours on (over 255 as a float), back to a byte.
int FloatByte(int v) {
    // The cast drops the fraction, so a product that lands just under a whole number loses a step.
    // The models take the same round trip instead of using v directly.
    const float f = static_cast<float>(v) / 255.0f;
    return Clamp255(static_cast<long long>(f * 255.0f));
}
// A screen colour 0xRRGGBB with an alpha, as the filters store it, premultiplied when asked.
std::uint32_t ArgColour(std::uint32_t rgb, int alpha, bool pma) {
    // Only the low 24 bits of rgb count. Alpha comes separately, and premultiplying uses the alpha
    // that has already been through FloatByte, the same one that is stored.
    int r = FloatByte(static_cast<int>(rgb >> 16 & 0xFF)), g = FloatByte(static_cast<int>(rgb >> 8 & 0xFF)),
        b = FloatByte(static_cast<int>(rgb & 0xFF));
    const int a = FloatByte(alpha);
    if (pma) r = Premul(r, a), g = Premul(g, a), b = Premul(b, a);
    return Pack(a, r, g, b);
}
// The straight colour of a pixel, unpremultiplied when asked.
void Straight(std::uint32_t p, bool pma, int* r, int* g, int* b) {
    *r = R(p), *g = G(p), *b = B(p);
    // Reads alpha from the pixel itself, so a model that keeps alpha hands A(p) to Out when it
    // puts the colour back.
    if (pma) *r = Unpremul(*r, A(p)), *g = Unpremul(*g, A(p)), *b = Unpremul(*b, A(p));
}
// The way back from Straight: takes a straight colour and premultiplies it by the alpha that is
// being stored.
std::uint32_t Out(int a, int r, int g, int b, bool pma) {
    if (pma) r = Premul(r, a), g = Premul(g, a), b = Premul(b, a);
    return Pack(a, r, g, b);
}

// ---- Models ----

std::uint32_t MonoModel(std::uint32_t p, int cbArg, int crArg) {
    // An argument of 255 becomes 0.5, the limit, so 9000 and -9000 must act exactly like 255 and
    // -255.
    const float cb = std::clamp(static_cast<float>(cbArg) * 100.0f / 255.0f / 200.0f, -0.5f, 0.5f);
    const float cr = std::clamp(static_cast<float>(crArg) * 100.0f / 255.0f / 200.0f, -0.5f, 0.5f);
    // The offsets are on the same 4096 scale as Lum, so they can be added before the shift. With
    // cr = 0.5, kr is 732180, about 179 levels of red. The cast cuts towards zero, while the sum
    // below is rounded down.
    const long long kr = static_cast<long long>(cr * 1.402 * 255 * 4096);
    const long long kg = static_cast<long long>((0.34414 * cb - 0.71414 * cr) * 255 * 4096);
    const long long kb = static_cast<long long>(cb * 1.772 * 255 * 4096);
    const long long y = Lum(R(p), G(p), B(p));
    return Pack(A(p), Clamp255(Floor(y + kr, 12)), Clamp255(Floor(y + kg, 12)), Clamp255(Floor(y + kb, 12)));
}

std::uint32_t BrightClipModel(std::uint32_t p, std::uint32_t dest, int type, int threshold, bool fill,
                              std::uint32_t fillRgb, int fillAlpha, bool pma) {
    // Thresholds outside 0..255 are limited. At -50 the limit is 0 and no luminance is below it;
    // at 400 it is 1044480, above white's 1043970. Either way, nothing is clipped for the type
    // each is tested with.
    const float t = std::clamp(static_cast<float>(threshold) / 255.0f, 0.0f, 1.0f);
    const long long limit = static_cast<long long>(t * 255.0f * 4096.0f);
    int r, g, b;
    Straight(p, pma, &r, &g, &b);
    const int y = Lum(r, g, b);
    // Type 5 clips what is brighter than the limit, any other type what is darker. Both
    // comparisons are strict, so a pixel exactly at the limit is kept.
    const bool clipped = type == 5 ? y > limit : y < limit;
    // A kept pixel is returned as it was stored, not rebuilt from the straight colour, so
    // premultiplied pixels suffer no rounding.
    if (!clipped) return p;
    return fill ? ArgColour(fillRgb, fillAlpha, pma) : dest;
}

// HSL on the filters' integer scales, channels in the order red, green, blue: lightness
// (max + min) / 2, saturation on a scale of 256, and each channel's distance from the top
// channel on a scale of 256 (0 for the top channel, 256 for the lowest).
struct Hsl {
    // The defaults describe a grey: ToHsl fills in only the lightness before it returns for one.
    int L = 0, S = 0;
    int Top = -1; // the first channel holding the maximum; -1 for a grey
    int Distance[3] = {};
};

// For (200, 100, 50) this gives L = 125, S = 38400 / 250 = 153, distances 0, 170 and 256, and red
// as the top channel.
Hsl ToHsl(const int (&rgb)[3]) {
    const int mx = std::max({rgb[0], rgb[1], rgb[2]}), mn = std::min({rgb[0], rgb[1], rgb[2]});
    Hsl h;
    h.L = (mx + mn) / 2;
    // Equal channels would make the distance divisor zero, so greys leave here.
    if (mx == mn) return h;
    // Both divisors are at least mx - mn, so S stays within 256. The second form is measured from
    // the white end: 255 over 254 gives 256 / 3 = 85.
    h.S = (mx - mn) * 256 / (h.L > 128 ? 512 - mx - mn : mx + mn);
    for (int c = 0; c < 3; ++c) h.Distance[c] = (mx - rgb[c]) * 256 / (mx - mn);
    // On a tie red wins over green and green over blue; WheelPlace still finds the right place, as
    // the tied channel has distance 0.
    h.Top = rgb[0] == mx ? 0 : (rgb[1] == mx ? 1 : 2);
    return h;
}

// The hue colour BrightnessScale keeps: the top channel 255; of the other two, the one farther
// from the top 0 and the nearer one the difference of their distances (both 0 when they are
// equally far). Black for a grey.
std::array<int, 3> KeptHueColour(const Hsl& h) {
    std::array<int, 3> colour{};
    if (h.Top < 0) return colour;
    colour[h.Top] = 255;
    // With distances 0, 170 and 256 the result is (255, 86, 0): green is nearer to the top by 86,
    // and blue, the farthest, is 0.
    const int a = (h.Top + 1) % 3, b = (h.Top + 2) % 3;
    colour[a] = std::max(h.Distance[b] - h.Distance[a], 0);
    colour[b] = std::max(h.Distance[a] - h.Distance[b], 0);
    return colour;
}

// A colour's place on the wheel of 1536 steps (256 a sixth; red at 0, green at 512, blue at
// 1024): the place of its top channel, moved towards the next channel of the wheel by how much
// nearer that channel is than the one before. 0 for a grey.
int WheelPlace(const Hsl& h) {
    if (h.Top < 0) return 0;
    // (200, 100, 50) has distances 0, 170, 256 and lands at 256 - 170 = 86, between red and
    // yellow. (200, 50, 100) gives -86, which wraps to 1450, between magenta and red. Only a red
    // top can go negative.
    const int place = 512 * h.Top + h.Distance[(h.Top + 2) % 3] - h.Distance[(h.Top + 1) % 3];
    return place < 0 ? place + 1536 : place;
}

// The colour at a place of the wheel: h mod 256 steps of the way from one of its corners (red,
// yellow, green, cyan, blue, magenta) to the next, each step one unit of the channel that changes.
std::array<int, 3> WheelColour(int place) {
    // Red is repeated at the end so that the last sixth also has a next corner to read. The place
    // must be within 0..1535, or the index leaves the table.
    static const int corners[7][3] = {{255, 0, 0}, {255, 255, 0}, {0, 255, 0}, {0, 255, 255},
                                      {0, 0, 255}, {255, 0, 255}, {255, 0, 0}};
    const int sixth = place / 256, t = place % 256;
    std::array<int, 3> colour{};
    for (int c = 0; c < 3; ++c) {
        const int from = corners[sixth][c], to = corners[sixth + 1][c];
        // Place 86 gives (255, 86, 0). Place 1450 is 170 steps into the last sixth, where blue
        // falls, and gives (255, 0, 85).
        colour[c] = from + (to > from ? t : (to < from ? -t : 0));
    }
    return colour;
}

// A hue-colour channel pulled towards grey 128 as the saturation s (0..256) falls, then
// brought to the lightness l: darkened towards black up to 128, lightened towards white above,
// kept to 8 bits.
int SatLight(int c, int s, int l) {
    // At s = 256 the channel is unchanged; at s = 0 it is exactly 128, whatever the hue. Callers
    // keep s within 0..256.
    c = c + static_cast<int>(Floor((128 - c) * (256 - s), 8));
    // At l = 128 the result is c itself, so the two branches meet there. At the top end, a grey
    // 128 with l = 255 gives 128 + 126 = 254, so white does not come back as 255.
    if (l <= 128) return (2 * l * c) >> 8;
    return (c + ((255 - c) * (l - 128) * 2 >> 8)) & 0xFF;
}

std::uint32_t BrightnessScaleModel(std::uint32_t p, int minimum, int maximum, bool pma) {
    // The separate limits, 254 for lo and 255 for hi, leave room for hi = lo + 1, so the divisor
    // below cannot be zero. A maximum below the minimum is kept and makes k negative, which
    // inverts the lightness.
    const int lo = std::clamp(minimum, 0, 254);
    int hi = std::clamp(maximum, 1, 255);
    if (hi == lo) hi = lo + 1;
    // 1044480 is 255 * 4096, so the range 0..255 gives 4096 and leaves lightness alone. For
    // 40..180, k is 7460, and a lightness of 110 becomes 70 * 7460 / 4096 = 127.
    const long long k = 1044480 / (hi - lo); // truncating toward zero
    int rgb[3];
    Straight(p, pma, &rgb[0], &rgb[1], &rgb[2]);
    const Hsl h = ToHsl(rgb);
    const std::array<int, 3> hue = KeptHueColour(h);
    // Only lightness is stretched; hue and saturation are those of the unstretched pixel.
    // Lightness outside lo..hi passes the ends and is limited here.
    const int l = Clamp255(Floor((h.L - lo) * k, 12));
    return Out(A(p), SatLight(hue[0], h.S, l), SatLight(hue[1], h.S, l), SatLight(hue[2], h.S, l), pma);
}

// The order matters: brightness is applied to the channels first, and hue, saturation and
// lightness are then taken from the brightened colour.
std::uint32_t HsbModel(std::uint32_t p, int type, int hueArg, int satArg, int brightArg, bool pma) {
    float f = static_cast<float>(hueArg) / 360.0f;
    // The hue argument is in degrees. Type 0 turns at most half a circle either way; the other
    // types accept 0 to one full turn, so 400 counts as 360.
    f = type == 0 ? std::clamp(f, -0.5f, 0.5f) : std::clamp(f, 0.0f, 1.0f);
    const float s = std::clamp(static_cast<float>(satArg) * 100.0f / 255.0f / 100.0f, -1.0f, 1.0f);
    const float bright = static_cast<float>(brightArg) * 100.0f / 255.0f / 100.0f;
    const long long hStep = static_cast<long long>(f * 6.0f * 256.0f);
    // Raising saturation is five times as strong as lowering it: 255 gives a gain of 1280, or six
    // times S, while -255 gives -256 and removes all colour.
    const long long gain =
        s > 0 ? static_cast<long long>(s * 5.0f * 256.0f) : static_cast<long long>(s * 256.0f);
    // Unlike hue and saturation, brightness is not limited here, so 5000 gives a v far beyond 256.
    const long long v = static_cast<long long>(bright * 256.0f);
    int rgb[3];
    Straight(p, pma, &rgb[0], &rgb[1], &rgb[2]);
    for (int& x : rgb) {
        // v = 256 takes a channel to 255 and v = -256 takes it to 0; values between move it part
        // of the way.
        const long long y = v > 0 ? x + Floor((255 - x) * v, 8) : Floor(x * (v + 256), 8);
        x = Clamp255(y); // brightness beyond one full step saturates
    }
    const Hsl h = ToHsl(rgb);
    // Type 1 sets every pixel to the hue; the others turn each pixel's own hue round the wheel.
    const long long place = type == 1 ? hStep % 1536 : ((WheelPlace(h) + hStep) % 1536 + 1536) % 1536;
    const std::array<int, 3> hue = WheelColour(static_cast<int>(place));
    // The upper limit is needed for positive gains. No lower one is, because the gain does not go
    // below -256.
    const int s2 = static_cast<int>(std::min<long long>(Floor((gain + 256) * h.S, 8), 256));
    return Out(A(p), SatLight(hue[0], s2, h.L), SatLight(hue[1], s2, h.L), SatLight(hue[2], s2, h.L), pma);
}

// The Level curve; an empty input range is a step at the range's low end.
std::uint32_t LevelModel(std::uint32_t p, int minimum, int maximum, int gammaArg, int outMin, int outMax,
                         bool pma) {
    const float mn = std::clamp(static_cast<float>(minimum) / 255.0f, 0.0f, 1.0f);
    const float mx = std::clamp(static_cast<float>(maximum) / 255.0f, 0.0f, 1.0f);
    const float omn = std::clamp(static_cast<float>(outMin) / 255.0f, 0.0f, 1.0f);
    const float omx = std::clamp(static_cast<float>(outMax) / 255.0f, 0.0f, 1.0f);
    // The floor keeps a gamma argument of 0 from dividing by zero. It gives an exponent of about
    // 1000, which takes all but the highest inputs to 0.
    const float gamma = std::max(static_cast<float>(gammaArg) / 100.0f, 0.001f);
    // The low end is the smaller bound, but the ranges below use mx and omx. Reversed bounds
    // therefore give a range of 0 instead of a negative one: an input step for 200..60, and a
    // constant output at the lower bound for 250..5.
    const float lo = std::min(mn, mx), olo = std::min(omn, omx);
    auto table = [gamma](int i) {
        const float v = 255.0f * static_cast<float>(std::pow(static_cast<double>(i / 255.0f), 1.0 / gamma));
        return v > 255.0f ? 255 : static_cast<int>(v);
    };
    const int lo8 = static_cast<int>(lo * 255.0f), range = static_cast<int>(mx * 255.0f) - lo8;
    const int olo8 = static_cast<int>(olo * 255.0f), orange = static_cast<int>(omx * 255.0f) - olo8;
    auto curve = [&](int c) {
        // Position of the channel within the input range on a scale of 256. A channel at the top
        // of the range gives 256, one past the table.
        long long i;
        if (range > 0)
            i = (static_cast<long long>(c) - lo8) * 256 / range;
        else
            i = c > lo8 ? 256 : -1;
        // Limiting covers channels outside the range and also turns the step's 256 and -1 into the
        // table's two ends.
        const int g = table(static_cast<int>(std::clamp<long long>(i, 0, 255)));
        // The shift loses a little at the top: a full 0..255 output range gives 255 * 255 / 256 =
        // 254 for white, even with settings that should change nothing.
        return static_cast<int>((g * orange + olo8 * 256) >> 8);
    };
    int r, g, b;
    Straight(p, pma, &r, &g, &b);
    return Out(A(p), curve(r), curve(g), curve(b), pma);
}

std::uint32_t TwoColorModel(std::uint32_t p, int threshold, std::uint32_t low, int lowA, std::uint32_t high,
                            int highA, bool pma) {
    int r, g, b;
    Straight(p, pma, &r, &g, &b);
    // The comparison is strict, so with threshold 0 even black takes the high colour. The source
    // pixel's alpha is dropped: the result carries the alpha given with the chosen colour.
    return Lum(r, g, b) < static_cast<long long>(threshold) * 4096 ? ArgColour(low, lowA, pma)
                                                                   : ArgColour(high, highA, pma);
}

std::uint32_t GradientPixel(int x, int y) {
    // With x from 0 to 39 each channel of the first row fits a byte. The second row is one fixed
    // colour, so reading the wrong row of the gradient would show.
    return y == 0 ? Pack(100 + x * 3, x * 6, 255 - x * 5, (x * 37) % 256) : Pack(255, 1, 2, 3);
}

std::uint32_t GradientMapModel(std::uint32_t p, bool reverse, bool pma) {
    int r, g, b;
    Straight(p, pma, &r, &g, &b);
    // Luminance ends at 254, so the index runs over 0..254, or 1..255 when reversed.
    const int k0 = Lum(r, g, b) / 4096;
    const int k = reverse ? 255 - k0 : k0;
    // Spreads the index over the 40 entries: 254 * 40 / 256 is 39, the last one. Alpha comes from
    // the gradient entry, not from the source pixel.
    const std::uint32_t e = GradientPixel(k * 40 / 256, 0);
    // The gradient holds straight colours in both forms; the premultiplied form multiplies the
    // entry by its own alpha on writing.
    return pma ? Out(A(e), R(e), G(e), B(e), true) : e;
}

std::uint32_t ReplacementModel(std::uint32_t p, std::uint32_t target, std::uint32_t with, bool pma) {
    // In the straight form alpha has to match as well, since whole pixels are compared.
    if (!pma) return p == target ? with : p;
    int r, g, b;
    Straight(p, true, &r, &g, &b);
    // The target is a straight colour, so several stored premultiplied colours may match it after
    // rounding. Pixels that do not match are returned as stored.
    const bool match = r == R(target) && g == G(target) && b == B(target) && A(p) == A(target);
    return match ? Out(A(with), R(with), G(with), B(with), true) : p;
}

// Run applies the filter to two graphs and returns its result code; Model gives the expected pixel
// from the source pixel and the destination's earlier one. The two must be given the same
// settings.
struct ModelCase {
    const char* Name;
    std::function<int(int source, int dest)> Run;
    std::function<std::uint32_t(std::uint32_t source, std::uint32_t dest)> Model;
};

// Each case filters the varied picture into a destination and compares every pixel.
void ExpectModel(const ModelCase* cases, std::size_t count, int source, int dest, const Argb& src) {
    for (std::size_t n = 0; n < count; ++n) {
        const ModelCase& c = cases[n];
        // A failed ASSERT leaves only this helper, which skips the remaining cases in the list.
        ASSERT_EQ(c.Run(source, dest), 0) << c.Name;
        // The destination is reused from case to case, so each filter has to overwrite what the
        // previous one left.
        const Argb out = ReadArgbOf(dest);
        int wrong = 0;
        for (int y = 0; y < src.Height; ++y)
            for (int x = 0; x < src.Width; ++x) {
                // The source pixel also stands in for the destination's. That holds only because
                // no model in the list uses its second argument; a case that does needs the true
                // destination.
                const std::uint32_t want = c.Model(src.At(x, y), src.At(x, y));
                if (out.At(x, y) != want && wrong++ < 3)
                    ADD_FAILURE() << c.Name << " at " << x << "," << y << ": source " << std::hex
                                  << src.At(x, y) << " gives " << out.At(x, y) << ", model " << want;
            }
        EXPECT_EQ(wrong, 0) << c.Name;
    }
}

TEST_F(GraphFilterColorTest, EveryFilterMatchesItsModel) {
    constexpr int W = 37, H = 23;
    const int source = MakeArgbGraph(W, H, VariedPixel);
    const int dest = MakeFilled(W, H, 0);
    // The gradient cases capture this handle, so the graph must exist until ExpectModel has run.
    const int gradient = MakeArgbGraph(40, 2, GradientPixel);
    // Read back from the graph instead of recomputed, so that the models start from the pixels the
    // graph really holds.
    const Argb src = ReadArgb(source);
    const std::uint32_t white = Pack(255, 255, 255, 255);
    using F = std::function<int(int, int)>;
    using M = std::function<std::uint32_t(std::uint32_t, std::uint32_t)>;
    // The settings appear twice in each row, once for the filter and once for the model, and must
    // be changed together.
    const ModelCase cases[] = {
        {"invert", F([](int s, int d) { return FilterGraphInto(s, d, GraphFilterInvert); }),
         M([](std::uint32_t p, std::uint32_t) { return (p & 0xFF000000u) | (~p & 0xFFFFFFu); })},
        {"invert premultiplied", F([](int s, int d) { return FilterGraphInto(s, d, GraphFilterPmaInvert); }),
         M([](std::uint32_t p, std::uint32_t) {
             // The inversion is done on the straight colour; inverting the stored premultiplied
             // channels would give values larger than alpha on transparent pixels.
             int r, g, b;
             Straight(p, true, &r, &g, &b);
             return Out(A(p), 255 - r, 255 - g, 255 - b, true);
         })},
        {"premultiplied alpha",
         F([](int s, int d) { return FilterGraphInto(s, d, GraphFilterPremultipliedAlpha); }),
         M([](std::uint32_t p, std::uint32_t) {
             // Written out with a division by 256, so opaque pixels also change: 255 becomes 254.
             return Pack(A(p), R(p) * A(p) / 256, G(p) * A(p) / 256, B(p) * A(p) / 256);
         })},
        {"interpolated alpha",
         F([](int s, int d) { return FilterGraphInto(s, d, GraphFilterInterpolatedAlpha); }),
         M([](std::uint32_t p, std::uint32_t) {
             return Pack(A(p), Unpremul(R(p), A(p)), Unpremul(G(p), A(p)), Unpremul(B(p), A(p)));
         })},
        {"mono 0 0", F([](int s, int d) { return FilterGraphInto(s, d, GraphFilterMono, 0, 0); }),
         M([](std::uint32_t p, std::uint32_t) { return MonoModel(p, 0, 0); })},
        {"mono 255 -255", F([](int s, int d) { return FilterGraphInto(s, d, GraphFilterMono, 255, -255); }),
         M([](std::uint32_t p, std::uint32_t) { return MonoModel(p, 255, -255); })},
        {"mono -100 60", F([](int s, int d) { return FilterGraphInto(s, d, GraphFilterMono, -100, 60); }),
         M([](std::uint32_t p, std::uint32_t) { return MonoModel(p, -100, 60); })},
        {"mono beyond range",
         F([](int s, int d) { return FilterGraphInto(s, d, GraphFilterMono, 9000, -9000); }),
         M([](std::uint32_t p, std::uint32_t) { return MonoModel(p, 9000, -9000); })},
        {"brightness scale 0 255",
         F([](int s, int d) { return FilterGraphInto(s, d, GraphFilterBrightnessScale, 0, 255); }),
         M([](std::uint32_t p, std::uint32_t) { return BrightnessScaleModel(p, 0, 255, false); })},
        {"brightness scale 40 180",
         F([](int s, int d) { return FilterGraphInto(s, d, GraphFilterBrightnessScale, 40, 180); }),
         M([](std::uint32_t p, std::uint32_t) { return BrightnessScaleModel(p, 40, 180, false); })},
        {"brightness scale inverted",
         F([](int s, int d) { return FilterGraphInto(s, d, GraphFilterBrightnessScale, 200, 50); }),
         M([](std::uint32_t p, std::uint32_t) { return BrightnessScaleModel(p, 200, 50, false); })},
        {"brightness scale premultiplied",
         F([](int s, int d) { return FilterGraphInto(s, d, GraphFilterPmaBrightnessScale, -30, 999); }),
         M([](std::uint32_t p, std::uint32_t) { return BrightnessScaleModel(p, -30, 999, true); })},
        {"hsb offset", F([](int s, int d) { return FilterGraphInto(s, d, GraphFilterHsb, 0, 30, 0, 0); }),
         M([](std::uint32_t p, std::uint32_t) { return HsbModel(p, 0, 30, 0, 0, false); })},
        {"hsb offset back",
         F([](int s, int d) { return FilterGraphInto(s, d, GraphFilterHsb, 0, -120, 100, -60); }),
         M([](std::uint32_t p, std::uint32_t) { return HsbModel(p, 0, -120, 100, -60, false); })},
        {"hsb absolute",
         F([](int s, int d) { return FilterGraphInto(s, d, GraphFilterHsb, 1, 200, -50, 40); }),
         M([](std::uint32_t p, std::uint32_t) { return HsbModel(p, 1, 200, -50, 40, false); })},
        {"hsb absolute full turn",
         F([](int s, int d) { return FilterGraphInto(s, d, GraphFilterHsb, 1, 400, 20, 0); }),
         M([](std::uint32_t p, std::uint32_t) { return HsbModel(p, 1, 400, 20, 0, false); })},
        {"hsb type 2", F([](int s, int d) { return FilterGraphInto(s, d, GraphFilterHsb, 2, 90, 255, 0); }),
         M([](std::uint32_t p, std::uint32_t) { return HsbModel(p, 2, 90, 255, 0, false); })},
        {"hsb brightness beyond white",
         F([](int s, int d) { return FilterGraphInto(s, d, GraphFilterHsb, 0, 10, 10, 5000); }),
         M([](std::uint32_t p, std::uint32_t) { return HsbModel(p, 0, 10, 10, 5000, false); })},
        {"hsb brightness beyond black",
         F([](int s, int d) { return FilterGraphInto(s, d, GraphFilterHsb, 0, 10, 10, -5000); }),
         M([](std::uint32_t p, std::uint32_t) { return HsbModel(p, 0, 10, 10, -5000, false); })},
        {"hsb premultiplied",
         F([](int s, int d) { return FilterGraphInto(s, d, GraphFilterPmaHsb, 0, 45, 30, 20); }),
         M([](std::uint32_t p, std::uint32_t) { return HsbModel(p, 0, 45, 30, 20, true); })},
        {"level identity",
         F([](int s, int d) { return FilterGraphInto(s, d, GraphFilterLevel, 0, 255, 100, 0, 255); }),
         M([](std::uint32_t p, std::uint32_t) { return LevelModel(p, 0, 255, 100, 0, 255, false); })},
        {"level curve",
         F([](int s, int d) { return FilterGraphInto(s, d, GraphFilterLevel, 30, 200, 150, 20, 230); }),
         M([](std::uint32_t p, std::uint32_t) { return LevelModel(p, 30, 200, 150, 20, 230, false); })},
        {"level outputs reversed",
         F([](int s, int d) { return FilterGraphInto(s, d, GraphFilterLevel, 10, 240, 40, 250, 5); }),
         M([](std::uint32_t p, std::uint32_t) { return LevelModel(p, 10, 240, 40, 250, 5, false); })},
        {"level empty range",
         F([](int s, int d) { return FilterGraphInto(s, d, GraphFilterLevel, 200, 60, 80, 10, 250); }),
         M([](std::uint32_t p, std::uint32_t) { return LevelModel(p, 200, 60, 80, 10, 250, false); })},
        {"level one point",
         F([](int s, int d) { return FilterGraphInto(s, d, GraphFilterLevel, 100, 100, 0, 0, 255); }),
         M([](std::uint32_t p, std::uint32_t) { return LevelModel(p, 100, 100, 0, 0, 255, false); })},
        {"level premultiplied",
         F([](int s, int d) { return FilterGraphInto(s, d, GraphFilterPmaLevel, 20, 220, 70, 0, 255); }),
         M([](std::uint32_t p, std::uint32_t) { return LevelModel(p, 20, 220, 70, 0, 255, true); })},
        {"two colour", F([](int s, int d) {
             return FilterGraphInto(s, d, GraphFilterTwoColor, 100, 0x102030u, 200, 0xF0E0D0u, 255);
         }),
         M([](std::uint32_t p, std::uint32_t) {
             return TwoColorModel(p, 100, 0x102030u, 200, 0xF0E0D0u, 255, false);
         })},
        {"two colour premultiplied", F([](int s, int d) {
             return FilterGraphInto(s, d, GraphFilterPmaTwoColor, 180, 0xC83264u, 100, 0x55AAFFu, 30);
         }),
         M([](std::uint32_t p, std::uint32_t) {
             return TwoColorModel(p, 180, 0xC83264u, 100, 0x55AAFFu, 30, true);
         })},
        {"gradient map",
         F([gradient](int s, int d) { return FilterGraphInto(s, d, GraphFilterGradientMap, gradient, 0); }),
         M([](std::uint32_t p, std::uint32_t) { return GradientMapModel(p, false, false); })},
        {"gradient map reversed",
         F([gradient](int s, int d) { return FilterGraphInto(s, d, GraphFilterGradientMap, gradient, 7); }),
         M([](std::uint32_t p, std::uint32_t) { return GradientMapModel(p, true, false); })},
        {"gradient map premultiplied", F([gradient](int s, int d) {
             // The premultiplied form gets the same gradient graph, which is not premultiplied
             // itself.
             return FilterGraphInto(s, d, GraphFilterPmaGradientMap, gradient, 0);
         }),
         M([](std::uint32_t p, std::uint32_t) { return GradientMapModel(p, false, true); })},
        {"replacement", F([](int s, int d) {
             // The first four values are the colour to find and the last four the one to write,
             // each as red, green, blue, alpha. The red 0x112 is too large for a byte on purpose
             // of the check below.
             return FilterGraphInto(s, d, GraphFilterReplacement, 255, 255, 255, 255, 0x112, 34, 56, 78);
         }),
         M([white](std::uint32_t p, std::uint32_t) {
             // Only the low byte of 0x112 is expected to remain, hence 0x12. Pack takes alpha
             // first, so 78 moves to the front.
             return ReplacementModel(p, white, Pack(78, 0x12, 34, 56), false);
         })},
        {"replacement premultiplied", F([](int s, int d) {
             return FilterGraphInto(s, d, GraphFilterPmaReplacement, 128, 128, 128, 255, 200, 100, 50, 128);
         }),
         M([](std::uint32_t p, std::uint32_t) {
             // Both colours are given straight, as the filter takes them; the model premultiplies
             // the replacement by its alpha of 128.
             return ReplacementModel(p, Pack(255, 128, 128, 128), Pack(128, 200, 100, 50), true);
         })},
    };
    ExpectModel(cases, std::size(cases), source, dest, src);
}

// BrightClip keeps what the destination had where it clips without a fill: filtered in place,
// the destination is the source.
TEST_F(GraphFilterColorTest, BrightClipMatchesItsModel) {
    constexpr int W = 31, H = 19;
    // The picture is read once from a temporary graph, because each case below makes and discards
    // a source graph of its own.
    const Argb src = [&] {
        const int g = MakeArgbGraph(W, H, VariedPixel);
        Argb a = ReadArgb(g);
        DiscardGraph(g);
        return a;
    }();
    // A colour set in the destination beforehand, which has to survive wherever a pixel is clipped
    // without a fill.
    const std::uint32_t backdrop = Pack(77, 1, 2, 3);
    struct Case {
        int Kind, Type, Threshold, Fill;
        std::uint32_t Rgb;
        int Alpha;
    };
    const Case cases[] = {
        {GraphFilterBrightClip, 2, 128, 0, 0, 0},
        {GraphFilterBrightClip, 5, 90, 1, 0xFF0000u, 200},
        {GraphFilterPmaBrightClip, 5, 140, 1, 0x336699u, 128},
        {GraphFilterPmaBrightClip, 2, 60, 0, 0, 0},
        {GraphFilterBrightClip, 2, -50, 1, 0xFFFFFFu, 255},
        {GraphFilterBrightClip, 5, 400, 1, 0x00FF00u, 255},
    };
    for (const Case& c : cases) {
        const int source = MakeArgbGraph(W, H, VariedPixel);
        const int dest = MakeFilled(W, H, backdrop);
        // Without a fill the colour and alpha arguments are left out of the call altogether.
        const int result = c.Fill
                               ? FilterGraphInto(source, dest, c.Kind, c.Type, c.Threshold, 1, c.Rgb, c.Alpha)
                               : FilterGraphInto(source, dest, c.Kind, c.Type, c.Threshold, 0);
        EXPECT_EQ(result, 0);
        const Argb out = ReadArgb(dest);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                ASSERT_EQ(out.At(x, y),
                          BrightClipModel(src.At(x, y), backdrop, c.Type, c.Threshold, c.Fill != 0, c.Rgb,
                                          c.Alpha, c.Kind == GraphFilterPmaBrightClip))
                    << "case " << (&c - cases) << " at " << x << "," << y;
        DiscardGraph(source);
        DiscardGraph(dest);
    }
}

// ---- Worked values ----

// One pixel through one filter.
std::uint32_t OnePixel(std::uint32_t pixel, const std::function<int(int, int)>& run) {
    const int source = FilterTest::MakeFilled(1, 1, pixel);
    // This fill marks a pixel that was not written; GradientMapNeverReachesTheLastEntry relies on
    // getting it back unchanged when the filter fails.
    const int dest = FilterTest::MakeFilled(1, 1, 0x12345678u);
    EXPECT_EQ(run(source, dest), 0);
    BASEIMAGE mapped;
    const RECT rect{0, 0, 1, 1};
    int r = 0, g = 0, b = 0, a = 0;
    // The channels are copied out before access is ended, and access is ended only if the read
    // succeeded. A failed read leaves them at 0, so the function returns 0.
    if (ReadDrawTargetPixels(&rect, &mapped, dest, 0, 0, 1, 0) == 0) {
        ReadBaseImagePixelRgba255(&mapped, 0, 0, &r, &g, &b, &a);
        EndDrawTargetPixelAccess();
    }
    DiscardGraph(source);
    DiscardGraph(dest);
    return Pack(a, r, g, b);
}

TEST_F(GraphFilterColorTest, WorkedValues) {
    auto simple = [](int kind) { return [kind](int s, int d) { return FilterGraphInto(s, d, kind); }; };
    const std::uint32_t white = Pack(255, 255, 255, 255);
    EXPECT_EQ(OnePixel(white, simple(GraphFilterPremultipliedAlpha)), Pack(255, 254, 254, 254));
    EXPECT_EQ(OnePixel(Pack(0, 10, 20, 30), simple(GraphFilterInterpolatedAlpha)), 0u);
    // 64 is half of 128, and half of 255 is 127.5, which is cut to 127.
    EXPECT_EQ(OnePixel(Pack(128, 64, 64, 64), simple(GraphFilterInterpolatedAlpha)),
              Pack(128, 127, 127, 127));
    EXPECT_EQ(OnePixel(Pack(0, 90, 60, 30), simple(GraphFilterPmaInvert)), 0u);
    auto mono = [](int s, int d) { return FilterGraphInto(s, d, GraphFilterMono, 0, 0); };
    EXPECT_EQ(OnePixel(white, mono), Pack(255, 254, 254, 254));
    // 244800 + 240400 + 23300 is 508500, or 124 after the shift.
    const int grey = Lum(200, 100, 50) >> 12;
    EXPECT_EQ(OnePixel(Pack(255, 200, 100, 50), mono), Pack(255, grey, grey, grey));
    auto level = [](int s, int d) { return FilterGraphInto(s, d, GraphFilterLevel, 0, 255, 100, 0, 255); };
    // White reaches index 256, is limited to 255, and the output step turns 65025 / 256 into 254.
    EXPECT_EQ(OnePixel(white, level), Pack(255, 254, 254, 254));
    EXPECT_EQ(OnePixel(Pack(255, 0, 0, 0), level), Pack(255, 0, 0, 0));
    auto twoColour = [](int s, int d) {
        return FilterGraphInto(s, d, GraphFilterTwoColor, 0, 0x000000u, 255, 0x336699u, 255);
    };
    // Black has luminance 0, which is not below a threshold of 0, so the high colour is written.
    EXPECT_EQ(OnePixel(Pack(255, 0, 0, 0), twoColour), Pack(255, 0x33, 0x66, 0x99));
    // Hsb with saturation -255 makes every pixel grey, whatever the hue.
    for (const std::uint32_t p : {Pack(255, 250, 10, 90), Pack(200, 3, 200, 120), Pack(255, 40, 40, 41)}) {
        for (const int hue : {-180, 0, 77}) {
            const std::uint32_t out = OnePixel(
                p, [hue](int s, int d) { return FilterGraphInto(s, d, GraphFilterHsb, 0, hue, -255, 0); });
            // The three channels only have to agree with each other, because lightness still
            // differs from pixel to pixel.
            EXPECT_TRUE(R(out) == G(out) && G(out) == B(out)) << std::hex << p << " hue " << std::dec << hue;
        }
    }
    // BrightnessScale with minimum and maximum equal stretches as if the maximum were one more.
    for (const std::uint32_t p : {Pack(255, 250, 10, 90), Pack(255, 101, 100, 99), Pack(255, 30, 60, 90)})
        EXPECT_EQ(
            OnePixel(
                p, [](int s, int d) { return FilterGraphInto(s, d, GraphFilterBrightnessScale, 100, 100); }),
            OnePixel(
                p, [](int s, int d) { return FilterGraphInto(s, d, GraphFilterBrightnessScale, 100, 101); }));
}

// White maps to entry 254 of the gradient table, never 255.
TEST_F(GraphFilterColorTest, GradientMapNeverReachesTheLastEntry) {
    // With 256 entries the index equals the luminance, and each entry holds its own index as a
    // grey, so the output tells which entry was read.
    const int gradient = MakeArgbGraphFn(256, 1, [](int x, int) { return Pack(255, x, x, x); });
    const std::uint32_t out = OnePixel(Pack(255, 255, 255, 255), [gradient](int s, int d) {
        return FilterGraphInto(s, d, GraphFilterGradientMap, gradient, 0);
    });
    EXPECT_EQ(out, Pack(255, 254, 254, 254));
    const int unreadable = MakeFilled(4, 4, 0);
    // Discarding the graph straight away leaves a handle that no longer names a readable gradient.
    DiscardGraph(unreadable);
    EXPECT_EQ(OnePixel(Pack(255, 1, 2, 3),
                       [unreadable](int s, int d) {
                           return FilterGraphInto(s, d, GraphFilterGradientMap, unreadable, 0);
                       }),
              0x12345678u); // the filter fails and writes nothing; the run itself completes
}

TEST_F(GraphFilterColorTest, InvertTwiceRestoresAndInPlaceClipKeepsEverything) {
    const int graph = MakeArgbGraph(29, 17, VariedPixel);
    const Argb before = ReadArgb(graph);
    EXPECT_EQ(ApplyGraphFilter(graph, GraphFilterInvert), 0);
    // Makes sure the first run changed something; otherwise a filter that did nothing would pass
    // the check after the second.
    EXPECT_NE(ReadArgb(graph).Pixels, before.Pixels);
    EXPECT_EQ(ApplyGraphFilter(graph, GraphFilterInvert), 0);
    EXPECT_EQ(ReadArgb(graph).Pixels, before.Pixels);
    // Source and destination are the same graph, so a clipped pixel keeps its own value and
    // nothing may change.
    EXPECT_EQ(ApplyGraphFilter(graph, GraphFilterBrightClip, 5, 128, 0), 0);
    EXPECT_EQ(ReadArgb(graph).Pixels, before.Pixels);
}

TEST_F(GraphFilterColorTest, DownScaleAveragesWholeBlocks) {
    // 10 is not a multiple of 4, so only two whole blocks fit each way and the last two rows and
    // columns of the source contribute nothing.
    const int source = MakeArgbGraph(10, 10, VariedPixel);
    const Argb src = ReadArgb(source);
    const int dest = MakeFilled(10, 10, Pack(1, 2, 3, 4));
    EXPECT_EQ(FilterGraphInto(source, dest, GraphFilterDownScale, 4), 0);
    const Argb out = ReadArgb(dest);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) {
            // Outside the 2 by 2 result the destination must keep its fill.
            if (x >= 2 || y >= 2) {
                ASSERT_EQ(out.At(x, y), Pack(1, 2, 3, 4));
                continue;
            }
            int sum[4] = {0, 0, 0, 0};
            for (int j = 0; j < 4; ++j)
                for (int i = 0; i < 4; ++i) {
                    // Each channel is averaged by itself, with no weighting of colour by alpha,
                    // and the fraction is dropped.
                    const std::uint32_t p = src.At(4 * x + i, 4 * y + j);
                    sum[0] += A(p), sum[1] += R(p), sum[2] += G(p), sum[3] += B(p);
                }
            EXPECT_EQ(out.At(x, y), Pack(sum[0] / 16, sum[1] / 16, sum[2] / 16, sum[3] / 16));
        }
    // Scale 8 from any divisor above 4, 2 from any at or below 2.
    EXPECT_EQ(FilterGraphInto(source, dest, GraphFilterDownScale, 99), 0);
    // This run overwrites the output of the one before, of which only the result code is checked.
    // At scale 2, pixel (4, 4) is the last one written and averages source pixels 8 and 9 in each
    // direction.
    EXPECT_EQ(FilterGraphInto(source, dest, GraphFilterDownScale, -5), 0);
    const Argb halved = ReadArgb(dest);
    EXPECT_EQ(halved.At(4, 4),
              Pack((A(src.At(8, 8)) + A(src.At(9, 8)) + A(src.At(8, 9)) + A(src.At(9, 9))) / 4,
                   (R(src.At(8, 8)) + R(src.At(9, 8)) + R(src.At(8, 9)) + R(src.At(9, 9))) / 4,
                   (G(src.At(8, 8)) + G(src.At(9, 8)) + G(src.At(8, 9)) + G(src.At(9, 9))) / 4,
                   (B(src.At(8, 8)) + B(src.At(9, 8)) + B(src.At(8, 9)) + B(src.At(9, 9))) / 4));
}

} // namespace
} // namespace GraphFilterTest
