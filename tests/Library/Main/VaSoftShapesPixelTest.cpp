// The textured pixel cases of the triangle and the rotated blit: each case draws
// one texel onto one destination pixel through both kernels; and add and subtract
// through the triangle, the rotated and the quad blit against their rule.
#include "VaSoftImageTestUtil.h"
#include "VaSoftShapes.h"

#include <algorithm>

namespace {

using namespace VaSoftImageTest;

// Palette and Alpha become flags for the TestImage constructor, and Direct is what remains when
// neither flag is set. The numbers also show up as "kind" in failure messages.
constexpr int Palette = 0, Direct = 1, Alpha = 2;
// Negative because 0 is a real blend weight: with a blend image of weight 0 a copy leaves the
// destination alone, while with no blend image the copy goes through in full.
constexpr int NoBlend = -1;
constexpr std::uint32_t White = 0xFFFFFF;

// The tables fill this by position, so a field added or moved here shifts the meaning of each row
// below. The source and destination share the depth in Type.
struct PixelCase {
    int Type;  // 0 R5G6B5, 1 32-bit
    int Kind;  // source kind
    int Mode;  // DrawBlendMode
    int Param; // blend parameter
    // Draw bright as 0xRRGGBB, a factor per channel. White leaves the texel as it is; 0x804020
    // turns a copied (128, 0, 255) into (64, 0, 32), since 128 * 128 / 255 = 64 and 255 * 32 / 255
    // = 32.
    std::uint32_t Bright;
    int Weight; // blend-image weight, or NoBlend
    // The transparency argument of the kernels. The key colour in Draw matches no texel, so here
    // the flag matters for alpha sources, where it lets a = 255 skip the alpha weighing.
    bool Trans;
    std::uint32_t Unit; // the texel (alpha in byte 3, or byte 2 for 16-bit), or the palette entry
    std::uint32_t Dest;
    // The whole pixel, byte 3 included for 32-bit destinations, since several modes differ in
    // whether they keep, clear or set that byte.
    std::uint32_t Want;
};

// The cast comes before the shift because 255 << 24 does not fit a signed int. Nothing is masked,
// so rgb must have byte 3 clear and a must lie in 0 to 255.
std::uint32_t A32(int a, std::uint32_t rgb) {
    return (static_cast<std::uint32_t>(a) << 24) | rgb;
}
// Puts the alpha just above the 16 colour bits: A16(255, 0xF800) is 0x00FFF800. A colour wider
// than 16 bits would run into the alpha.
std::uint32_t A16(int a, std::uint32_t rgb) {
    return (static_cast<std::uint32_t>(a) << 16) | rgb;
}

// Draw sets the blend mode, the draw bright and threshold entry 7 afresh on each call, so a case
// does not depend on the one before it. The sum test sets no draw bright itself, and its rule has
// no factor for one, so it needs the state it starts with to be neutral.
class SoftShapesPixelTest : public DrawStateFixture {
protected:
    // Draws the case's texel onto pixel (10, 10) with `kernel` (0 triangle, 1 rotated blit).
    std::uint32_t Draw(const PixelCase& c, int kernel) {
        // Larger than the one pixel drawn, so that a kernel writing a neighbour by mistake is
        // caught by the loop at the end.
        TestImage dest(16, 16, c.Type);
        dest.Fill(c.Dest);
        // The transparent colour matches nothing here.
        TestImage source(1, 1, c.Type, c.Kind == Palette, c.Kind == Alpha, 0, 0x7FFFFFFF);
        if (c.Kind == Palette) {
            // Entry 0 takes the low 2 or 4 bytes of Unit, which relies on a little-endian host for
            // the 16-bit case. The single texel is then index 0, so the kernel must go through the
            // palette to find the colour.
            std::memcpy(source.store()->Palette, &c.Unit, c.Type == 0 ? 2 : 4);
            source.Set(0, 0, 0);
        } else {
            source.Set(0, 0, c.Unit);
        }
        TestImage blend(1, 1, 2);
        // The blend texel is an index into ThresholdTable, not the weight itself. This 7 and the
        // table index below must stay equal, or the case's weight would not reach the kernel.
        blend.Set(0, 0, 7);
        // NoBlend is replaced by 0 here because casting -1 to a byte would store 255, the full
        // weight.
        MemImgDrawState.ThresholdTable[7] = static_cast<std::uint8_t>(c.Weight < 0 ? 0 : c.Weight);
        MemImgSetBlendMode(c.Mode, c.Param);
        MemImgSetDrawBright(c.Bright);
        // A null pointer is not the same as a blend image of weight 255: copying 255 onto 0 gives
        // 255 without an image but 254 with one, because the extra factor costs a rounding step.
        const MEMIMG* b = c.Weight == NoBlend ? nullptr : blend.get();
        if (kernel == 0) {
            // The smallest whole-number triangle with its corner at (10, 10). Its texture
            // coordinates run from 0 to 1, the full extent of the 1 x 1 source.
            const MEMIMG_VERTEX v[3] = {{10, 10, 0, 0}, {11, 10, 1, 0}, {10, 11, 0, 1}};
            MemImgPaintTriangle(dest.get(), source.get(), v, c.Trans, b, 0);
        } else {
            // With no rotation and both scales at 1, the 1 x 1 source covers one pixel, so this
            // call can be held to the same expected value as the triangle.
            MemImgBlitRotated(dest.get(), source.get(), 10, 10, 0.0f, 1.0f, 1.0f, c.Trans, 0, 0, b);
        }
        // Nothing but the one pixel changes.
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                if (x != 10 || y != 10) {
                    // A non-fatal check, so a kernel that spills over reports all the pixels it
                    // touched and Draw still returns its result for comparison.
                    EXPECT_EQ(dest.Get(x, y), c.Dest) << x << "," << y;
                }
        return dest.Get(10, 10);
    }
};

// Both kernels must give the same literal value, byte 3 included. The expected values are written
// out rather than computed, so they pin down the rounding of each factor as well as the blend
// itself.
TEST_F(SoftShapesPixelTest, CasesOf32BitDestinations) {
    // The same number as White but used as a pixel: byte 3 is clear, which lets A32 and the
    // literal masks add their own top byte.
    const std::uint32_t g255 = Rgb32(255, 255, 255);
    // Weights combine one at a time, each product divided by 256 and rounded down. In mode 1 with
    // p 254, blend weight 255, alpha 254 and no flag: 254 * 254 / 256 = 252, 252 * 255 / 256 =
    // 251, and 255 onto 0 gives 255 * 251 / 256 = 250. Rounding down also explains the uneven
    // steps: -255 * 128 / 256 = -127.5 becomes -128, so 255 falls to 127. With p 0, subtract still
    // clears byte 3 for a palette source but leaves direct and alpha cases untouched.
    const PixelCase cases[] = {
        // Mode 1: a step down is one larger than the step up; byte 3 is kept.
        {1, Direct, 1, 128, White, NoBlend, false, g255, 0xAA000000, 0xAA7F7F7F},
        {1, Direct, 1, 128, White, NoBlend, false, 0, g255, Rgb32(127, 127, 127)},
        {1, Palette, 1, 254, White, NoBlend, false, g255, 0, Rgb32(253, 253, 253)},
        {1, Direct, 1, 254, White, NoBlend, false, 0, g255, Rgb32(1, 1, 1)},
        {1, Direct, 1, 1, White, NoBlend, false, 0, g255, Rgb32(254, 254, 254)},
        {1, Direct, 1, 0, White, NoBlend, false, g255, 0x12345678, 0x12345678},
        // Mode 1 at 255 is the copy, byte 3 included.
        {1, Direct, 1, 255, White, NoBlend, false, 0x80102030, 0, 0x80102030},
        {1, Palette, 0, 0, White, NoBlend, false, 0x99102030, 0x11000000, 0x99102030},
        // Copy with a blend image and with a tinted draw bright.
        {1, Direct, 0, 0, White, 255, false, g255, 0, Rgb32(254, 254, 254)},
        {1, Direct, 0, 0, White, 0, false, g255, 0x55000000, 0x55000000},
        {1, Palette, 0, 0, 0x804020, NoBlend, false, 0x77000000 | Rgb32(128, 0, 255), 0x33000000,
         0x33000000 | Rgb32(64, 0, 32)},
        // Alpha sources: a = 255 copies the texel with the flag on, weighs by 255 without.
        {1, Alpha, 0, 0, White, NoBlend, true, A32(255, g255), 0, A32(255, g255)},
        {1, Alpha, 0, 0, White, NoBlend, false, A32(255, g255), 0, Rgb32(254, 254, 254)},
        {1, Alpha, 0, 0, White, NoBlend, true, A32(128, g255), 0, Rgb32(127, 127, 127)},
        {1, Alpha, 0, 0, White, NoBlend, true, A32(0, g255), 0x42000000, 0x42000000},
        {1, Alpha, 0, 0, White, 255, true, A32(255, g255), 0, Rgb32(254, 254, 254)},
        {1, Alpha, 0, 0, White, 255, false, A32(255, g255), 0, Rgb32(253, 253, 253)},
        {1, Alpha, 1, 254, White, NoBlend, false, A32(255, g255), 0, Rgb32(252, 252, 252)},
        {1, Alpha, 1, 254, White, NoBlend, true, A32(255, g255), 0, Rgb32(253, 253, 253)},
        {1, Alpha, 1, 254, White, 255, true, A32(254, 0), g255, Rgb32(4, 4, 4)},
        {1, Alpha, 1, 254, White, 255, false, A32(254, g255), 0, Rgb32(250, 250, 250)},
        {1, Alpha, 1, 254, White, 255, false, A32(255, 0), g255, Rgb32(3, 3, 3)},
        {1, Alpha, 1, 254, White, 255, true, A32(255, g255), 0, Rgb32(252, 252, 252)},
        {1, Alpha, 1, 128, White, NoBlend, false, A32(128, g255), 0, Rgb32(63, 63, 63)},
        // Mode 2: each channel's exact sum, saturated alone; red's carry goes into byte 3.
        {1, Direct, 2, 255, White, NoBlend, false, Rgb32(1, 1, 1), Rgb32(1, 1, 1), Rgb32(2, 2, 2)},
        {1, Direct, 2, 255, White, NoBlend, false, Rgb32(0, 0, 255), Rgb32(0, 0, 1), Rgb32(0, 0, 255)},
        {1, Direct, 2, 255, White, NoBlend, false, Rgb32(0, 255, 0), Rgb32(0, 2, 0), Rgb32(0, 255, 0)},
        {1, Direct, 2, 255, White, NoBlend, false, Rgb32(255, 0, 0), Rgb32(2, 0, 0), 0x01FF0000},
        {1, Direct, 2, 255, White, NoBlend, false, Rgb32(220, 11, 199), Rgb32(227, 31, 201), 0x01FF2AFF},
        {1, Direct, 2, 255, White, NoBlend, false, Rgb32(129, 0, 0), Rgb32(127, 0, 0), 0x01FF0000},
        {1, Direct, 2, 255, White, NoBlend, false, 0, 0x77102030, 0x00102030},
        {1, Direct, 2, 128, White, NoBlend, false, g255, 0, Rgb32(128, 128, 128)},
        {1, Direct, 2, 255, 0x804020, NoBlend, false, Rgb32(128, 0, 255), 0, Rgb32(64, 0, 32)},
        {1, Alpha, 2, 255, White, NoBlend, true, A32(255, g255), 0, g255},
        {1, Alpha, 2, 255, White, NoBlend, false, A32(255, g255), 0, Rgb32(253, 253, 253)},
        {1, Alpha, 2, 255, White, NoBlend, false, A32(128, g255), 0, Rgb32(127, 127, 127)},
        {1, Palette, 2, 255, White, 255, false, g255, 0, Rgb32(253, 253, 253)},
        {1, Alpha, 2, 255, White, 255, false, A32(255, g255), 0, Rgb32(252, 252, 252)},
        {1, Alpha, 2, 255, White, 255, true, A32(255, g255), 0, Rgb32(253, 253, 253)},
        {1, Alpha, 2, 255, White, 255, true, A32(254, g255), 0, Rgb32(251, 251, 251)},
        {1, Alpha, 2, 255, White, NoBlend, false, A32(0, g255), 0x55102030, 0x00102030},
        {1, Direct, 2, 0, White, NoBlend, false, g255, 0x55102030, 0x55102030},
        // Mode 3: each channel's exact difference, 0 below 0; byte 3 is cleared, and
        // subtracting nothing leaves the colour as it was.
        {1, Direct, 3, 255, White, NoBlend, false, 0, 0x66000000 | Rgb32(100, 100, 10), Rgb32(100, 100, 10)},
        {1, Direct, 3, 255, White, NoBlend, false, Rgb32(0, 3, 0), Rgb32(0, 2, 0), 0},
        {1, Direct, 3, 255, White, NoBlend, false, Rgb32(0, 4, 0), Rgb32(0, 2, 0), 0},
        {1, Direct, 3, 255, White, NoBlend, false, Rgb32(0, 0, 1), Rgb32(100, 100, 0), Rgb32(100, 100, 0)},
        {1, Direct, 3, 255, White, NoBlend, false, Rgb32(0, 1, 0), Rgb32(100, 100, 0), Rgb32(100, 99, 0)},
        {1, Direct, 3, 255, White, NoBlend, false, Rgb32(233, 92, 187), Rgb32(200, 155, 61), Rgb32(0, 63, 0)},
        {1, Palette, 3, 0, White, NoBlend, false, g255, 0x66000000 | Rgb32(100, 100, 10),
         Rgb32(100, 100, 10)},
        {1, Palette, 3, 0, White, 200, false, g255, Rgb32(100, 100, 10), Rgb32(100, 100, 10)},
        {1, Direct, 3, 0, White, NoBlend, false, g255, 0x66102030, 0x66102030},
        {1, Alpha, 3, 0, White, NoBlend, false, A32(9, g255), 0x66102030, 0x66102030},
        {1, Alpha, 3, 255, White, NoBlend, false, A32(0, g255), 0x66102030, 0x00102030},
        // Mode 4 divides by 256 per factor and ignores p.
        {1, Direct, 4, 0, White, NoBlend, false, g255, 0x44FFFFFF, 0x44FEFEFE},
        {1, Direct, 4, 77, 0x808080, NoBlend, false, g255, g255, Rgb32(127, 127, 127)},
        {1, Direct, 4, 77, White, 0, false, g255, g255, 0},
        {1, Direct, 4, 77, White, 255, false, g255, g255, Rgb32(253, 253, 253)},
        {1, Alpha, 4, 77, White, NoBlend, true, A32(0, g255), g255, 0},
        {1, Alpha, 4, 77, White, NoBlend, true, A32(255, g255), g255, Rgb32(254, 254, 254)},
        {1, Alpha, 4, 77, White, NoBlend, false, A32(255, g255), g255, Rgb32(253, 253, 253)},
        // Mode 10: towards the inverted source, then the draw bright.
        {1, Direct, 10, 255, White, NoBlend, false, 0, 0, Rgb32(254, 254, 254)},
        {1, Direct, 10, 255, White, NoBlend, false, g255, g255, 0},
        {1, Direct, 10, 1, White, NoBlend, false, Rgb32(254, 254, 254), Rgb32(2, 2, 2), Rgb32(1, 1, 1)},
        {1, Direct, 10, 1, White, NoBlend, false, Rgb32(254, 254, 254), 0, 0},
        {1, Direct, 10, 255, White, 255, false, 0, 0, Rgb32(253, 253, 253)},
        {1, Alpha, 10, 255, White, 255, false, A32(255, 0), 0, Rgb32(252, 252, 252)},
        {1, Alpha, 10, 255, White, 255, false, A32(255, g255), g255, Rgb32(2, 2, 2)},
        {1, Alpha, 10, 255, White, NoBlend, true, A32(255, 0), 0, Rgb32(254, 254, 254)},
        {1, Alpha, 10, 255, White, NoBlend, false, A32(255, 0), 0, Rgb32(253, 253, 253)},
        {1, Alpha, 10, 255, White, NoBlend, true, A32(0, 0), 0x11102030, 0x11102030},
        {1, Direct, 10, 255, 0, NoBlend, false, 0, g255, 0},
        {1, Direct, 10, 255, 0x80FFFF, NoBlend, false, 0, 0, Rgb32(127, 254, 254)},
        // Mode 11: towards destination times source.
        {1, Direct, 11, 1, White, NoBlend, false, g255, Rgb32(200, 200, 200), Rgb32(199, 199, 199)},
        {1, Direct, 11, 255, White, NoBlend, false, 0, g255, 0},
        {1, Direct, 11, 255, White, 255, false, 0, g255, Rgb32(1, 1, 1)},
        {1, Alpha, 11, 255, White, 255, true, A32(255, 0), g255, Rgb32(1, 1, 1)},
        {1, Alpha, 11, 255, White, 255, false, A32(255, 0), g255, Rgb32(2, 2, 2)},
        {1, Alpha, 11, 255, White, NoBlend, true, A32(255, 0), Rgb32(129, 129, 129), 0},
        {1, Alpha, 11, 255, White, NoBlend, false, A32(255, 0), Rgb32(129, 129, 129), Rgb32(1, 1, 1)},
        {1, Alpha, 11, 255, White, NoBlend, true, A32(0, 0), 0x22808080, 0x22808080},
        {1, Direct, 11, 128, 0x80FFFF, NoBlend, false, g255, g255, Rgb32(191, 254, 254)},
        // Modes that draw nothing.
        {1, Direct, 5, 255, White, NoBlend, false, g255, 0x01020304, 0x01020304},
        {1, Direct, 12, 255, White, NoBlend, false, g255, 0x01020304, 0x01020304},
        {1, Direct, -1, 255, White, NoBlend, false, g255, 0x01020304, 0x01020304},
    };
    for (const auto& c : cases) {
        for (int kernel = 0; kernel < 2; ++kernel) {
            // The mode and p are written before std::hex so that they read as decimal, including
            // mode -1; the texel and destination follow in hex to match the table.
            EXPECT_EQ(Draw(c, kernel), c.Want)
                << "mode " << c.Mode << " p " << c.Param << " kind " << c.Kind << " unit " << std::hex
                << c.Unit << " dest " << c.Dest << " kernel " << kernel;
        }
    }
}

// A 16-bit pixel has no spare byte, so these cases are about rounding at 5 and 6 bits, where red
// and blue can give a different step from green for the same weight.
TEST_F(SoftShapesPixelTest, CasesOf16BitDestinations) {
    // In mode 1 without factors, p 128 moves full white onto black by 31 * 128 / 255 = 15 and 63 *
    // 128 / 255 = 31, giving 0x7BEF. At p 5 green moves by 1 and red and blue by 0; at p 4 nothing
    // moves. Mode 4 divides by the channel's size, 32 or 64: 0x8888 is (17, 4, 8) and 0x1234 is
    // (2, 17, 20), so the result is (34 / 32, 68 / 64, 160 / 32) = (1, 1, 5), or 0x0825.
    const PixelCase cases[] = {
        // Mode 1 without factors divides by 255 toward zero.
        {0, Direct, 1, 128, White, NoBlend, false, 0xFFFF, 0x0000, 0x7BEF},
        {0, Palette, 1, 128, White, NoBlend, false, 0x0000, 0xFFFF, 0x8410},
        {0, Direct, 1, 254, White, NoBlend, false, 0xFFFF, 0x0000, 0xF7DE},
        {0, Direct, 1, 254, White, NoBlend, false, 0x0000, 0xFFFF, 0x0821},
        {0, Direct, 1, 5, White, NoBlend, false, 0xFFFF, 0x0000, 0x0020},
        {0, Direct, 1, 5, White, NoBlend, false, 0x0000, 0xFFFF, 0xFFDF},
        {0, Direct, 1, 4, White, NoBlend, false, 0x0000, 0xFFFF, 0xFFFF},
        {0, Direct, 1, 128, White, 255, false, 0xFFFF, 0x0000, 0x7BEF},
        {0, Direct, 1, 128, White, 255, false, 0x0000, 0xFFFF, 0x7BEF},
        {0, Direct, 1, 1, White, 1, false, 0x0000, 0xFFFF, 0xF7DE},
        {0, Direct, 1, 1, White, 1, false, 0xFFFF, 0x0000, 0x0000},
        {0, Direct, 0, 0, White, 255, false, 0xFFFF, 0x0000, 0xF7DE},
        {0, Direct, 0, 0, White, 255, false, 0x0000, 0xFFFF, 0x0000},
        {0, Direct, 0, 0, 0x804020, NoBlend, false, 0xFFFF, 0, Rgb16(15, 15, 3)},
        {0, Direct, 0, 0, 0, NoBlend, false, 0xFFFF, 0x1234, 0x0000},
        {0, Direct, 1, 128, 0x808080, NoBlend, false, 0xFFFF, 0, Rgb16(7, 15, 7)},
        // Alpha sources.
        {0, Alpha, 0, 0, White, NoBlend, false, A16(255, 0xFFFF), 0, 0xF7DE},
        {0, Alpha, 0, 0, White, NoBlend, true, A16(255, 0xFFFF), 0, 0xFFFF},
        {0, Alpha, 1, 254, White, NoBlend, false, A16(255, 0), 0xFFFF, 0x0000},
        {0, Alpha, 1, 254, White, NoBlend, true, A16(255, 0), 0xFFFF, 0x0821},
        {0, Alpha, 1, 254, White, NoBlend, true, A16(255, 0xFFFF), 0, 0xF7DE},
        {0, Alpha, 1, 254, White, 255, true, A16(254, 0), 0xFFFF, 0x0020},
        {0, Alpha, 1, 254, White, 255, false, A16(254, 0xFFFF), 0, Rgb16(30, 61, 30)},
        {0, Alpha, 1, 254, White, NoBlend, true, A16(0, 0), 0x1234, 0x1234},
        // Mode 2 and 3: each field's exact sum or difference, saturated alone.
        {0, Direct, 2, 255, White, NoBlend, false, 0x8410, 0x8410, 0xFFFF},
        {0, Direct, 2, 255, White, NoBlend, false, 0x0020, 0x0020, 0x0040},
        {0, Direct, 2, 255, White, NoBlend, false, 0x001F, 0x0001, 0x001F},
        {0, Direct, 2, 255, White, NoBlend, false, 0x07C0, 0x0040, 0x07E0},
        {0, Direct, 2, 255, White, NoBlend, false, Rgb16(3, 11, 20), Rgb16(4, 31, 20), Rgb16(7, 42, 31)},
        {0, Direct, 2, 128, White, NoBlend, false, 0xFFFF, 0x7BEF, 0xF7DE},
        {0, Direct, 2, 255, 0x808080, NoBlend, false, 0xFFFF, 0, 0x7BEF},
        {0, Alpha, 2, 255, White, NoBlend, true, A16(255, 0xFFFF), 0, 0xFFFF},
        {0, Alpha, 2, 255, White, NoBlend, false, A16(255, 0xFFFF), 0, 0xF7DE},
        {0, Alpha, 2, 255, White, NoBlend, false, A16(128, 0xFFFF), 0, 0x7BEF},
        {0, Alpha, 2, 255, 0x80FFFF, NoBlend, true, A16(200, 0xF800), 0, 0x6000},
        {0, Alpha, 2, 255, 0x80FFFF, 255, false, A16(200, 0xF800), 0, 0x5800},
        {0, Direct, 2, 255, White, 0, false, 0xFFFF, 0x1234, 0x1234},
        {0, Direct, 3, 255, White, NoBlend, false, 0xFFFF, 0xFFFF, 0x0000},
        {0, Direct, 3, 255, White, NoBlend, false, 0x0001, 0xFFFF, 0xFFFE},
        {0, Direct, 3, 255, White, NoBlend, false, 0x0841, 0x1082, 0x0841},
        {0, Direct, 3, 1, White, NoBlend, false, Rgb16(30, 10, 4), Rgb16(20, 10, 12), Rgb16(20, 10, 12)},
        {0, Direct, 3, 255, White, 0, false, 0xFFFF, 0x1234, 0x1234},
        {0, Palette, 3, 0, White, NoBlend, false, 0xFFFF, 0x1234, 0x1234},
        {0, Alpha, 3, 255, White, NoBlend, false, A16(0, 0xFFFF), 0x1234, 0x1234},
        // Mode 4 and 11.
        {0, Direct, 4, 0, White, NoBlend, false, 0xFFFF, 0xFFFF, 0xF7DE},
        {0, Direct, 4, 0, White, NoBlend, false, 0x8888, 0x1234, 0x0825},
        {0, Direct, 4, 0, 0x808080, NoBlend, false, 0xFFFF, 0xFFFF, Rgb16(14, 30, 14)},
        {0, Direct, 4, 0, White, 255, false, 0xFFFF, 0xFFFF, 0xEFBD},
        {0, Alpha, 4, 0, White, NoBlend, true, A16(255, 0xFFFF), 0xFFFF, 0xF7DE},
        {0, Alpha, 4, 0, White, NoBlend, false, A16(255, 0xFFFF), 0xFFFF, 0xEFBD},
        {0, Direct, 11, 128, White, NoBlend, false, 0xFFFF, 0xFFFF, 0xFFFF},
        {0, Direct, 11, 128, White, 255, false, 0xFFFF, 0xFFFF, 0xF7DE},
        {0, Alpha, 11, 128, White, NoBlend, false, A16(255, 0xFFFF), 0xFFFF, 0xF7DE},
        {0, Direct, 11, 255, White, NoBlend, false, 0x8888, 0x1234, 0x0825},
        {0, Alpha, 11, 255, White, NoBlend, false, A16(255, 0x0020), 0x07E0, 0x0020},
        {0, Alpha, 11, 255, 0xFFFFFE, NoBlend, false, A16(255, 0x0020), 0x07E0, 0x0000},
        {0, Alpha, 11, 255, White, NoBlend, false, A16(255, Rgb16(0, 21, 0)), Rgb16(0, 6, 0), Rgb16(0, 2, 0)},
        {0, Alpha, 11, 255, White, NoBlend, true, A16(255, Rgb16(0, 21, 0)), Rgb16(0, 6, 0), Rgb16(0, 1, 0)},
        // Mode 10.
        {0, Direct, 10, 255, White, NoBlend, false, 0x0000, 0x0000, 0xFFFF},
        {0, Direct, 10, 128, White, NoBlend, false, 0x0000, 0x0000, Rgb16(15, 31, 15)},
        {0, Direct, 10, 4, White, NoBlend, false, 0x0000, 0x0000, 0x0000},
        {0, Alpha, 10, 255, White, NoBlend, true, A16(255, 0), 0, 0xFFFF},
        {0, Alpha, 10, 255, White, NoBlend, false, A16(255, 0), 0, Rgb16(30, 62, 30)},
        {0, Alpha, 10, 255, White, NoBlend, true, A16(0, 0), 0x1234, 0x1234},
        {0, Direct, 10, 255, 0x80FFFF, NoBlend, false, 0x0000, 0x0000, Rgb16(15, 63, 31)},
    };
    for (const auto& c : cases) {
        for (int kernel = 0; kernel < 2; ++kernel) {
            // The literals hold for both kernels, so a failure with only one kernel number points
            // at that kernel's own code rather than at the table.
            EXPECT_EQ(Draw(c, kernel), c.Want)
                << "mode " << c.Mode << " p " << c.Param << " kind " << c.Kind << " unit " << std::hex
                << c.Unit << " dest " << c.Dest << " kernel " << kernel;
        }
    }
}

// Add and subtract through the triangle, the rotated blit and the quad blit: a
// uniform source over a uniform destination, so that every pixel a draw reaches
// holds the case's saturated sum or difference and every other pixel stays. The
// rule, channel by channel at its own width: t = floor(s p / 255), then min(d + t,
// max) or max(d - t, 0); a 32-bit pixel's byte 3 becomes 1 when red's sum passes
// 255, else 0.
TEST_F(SoftShapesPixelTest, AddAndSubtractSaturateEachChannelExactlyInEveryKernel) {
    // Holds no expected value, since the loop derives it from the rule. S and D are shifted into
    // place without a mask, so a value above its channel's width, such as 64 for 16-bit green,
    // would spill into the next field.
    struct SumCase {
        int Type, Kind, Mode, Param;
        int S[3], D[3]; // red, green, blue at the channel widths
    };
    // The 32-bit subtract row with p 0 uses a palette source on purpose: a direct source at p 0
    // keeps byte 3, as the 32-bit table shows, while the rule here expects it cleared.
    const SumCase cases[] = {
        // Green 11 and 31 while blue carries; red 129 and 127 carry exactly.
        {1, Direct, 2, 255, {220, 11, 199}, {227, 31, 201}},
        {1, Direct, 2, 255, {129, 1, 1}, {127, 1, 1}},
        {1, Direct, 2, 255, {255, 255, 255}, {1, 128, 254}},
        {1, Direct, 2, 128, {255, 200, 100}, {10, 21, 31}},
        {1, Direct, 2, 255, {0, 0, 0}, {7, 9, 11}},
        {1, Direct, 3, 255, {0, 0, 0}, {10, 10, 10}},
        {1, Palette, 3, 0, {255, 255, 255}, {100, 101, 10}},
        {1, Direct, 3, 255, {233, 92, 187}, {200, 155, 61}},
        {1, Direct, 3, 255, {255, 255, 255}, {254, 1, 0}},
        {1, Direct, 3, 255, {0, 1, 1}, {100, 100, 0}},
        {1, Direct, 3, 77, {255, 200, 100}, {200, 200, 200}},
        {0, Direct, 2, 255, {20, 11, 20}, {5, 31, 20}},
        {0, Direct, 2, 255, {0, 2, 0}, {0, 62, 0}},
        {0, Direct, 2, 255, {31, 63, 31}, {1, 1, 1}},
        {0, Direct, 2, 128, {31, 63, 31}, {3, 7, 9}},
        {0, Direct, 2, 255, {1, 1, 1}, {1, 1, 1}},
        {0, Direct, 3, 255, {0, 0, 0}, {31, 63, 31}},
        {0, Palette, 3, 0, {31, 63, 31}, {0, 0, 0}},
        {0, Direct, 3, 1, {30, 10, 4}, {20, 10, 12}},
        {0, Direct, 3, 255, {0, 1, 0}, {10, 10, 10}},
        {0, Direct, 3, 255, {31, 63, 31}, {1, 62, 0}},
    };
    // Indexed by the same kernel number that the draw lambda tests; the names, its branches and
    // the loop bound of 3 must change together.
    const char* const kernels[] = {"triangle", "rotated blit", "quad blit"};
    // Draws a 4 x 4 source by one of the kernels, in the current blend mode.
    const auto draw = [](int kernel, MEMIMG* dest, const MEMIMG* source) {
        if (kernel == 0) {
            // All three corners lie inside the 24 x 24 destination. The texture coordinates span
            // the 4 x 4 source, but since that source is uniform, which texel is sampled does not
            // affect the result.
            const MEMIMG_VERTEX v[3] = {{3, 2, 0, 0}, {20, 6, 4, 0}, {6, 19, 0, 4}};
            MemImgPaintTriangle(dest, source, v, 0, nullptr, 0);
        } else if (kernel == 1) {
            // A turned and enlarged source gives slanted edges and rows of different lengths. It
            // covers about (4 * 1.5) squared = 36 pixels, the smallest area of the three kernels.
            MemImgBlitRotated(dest, source, 12, 12, 0.5f, 1.5f, 1.5f, 0, 0, 0, nullptr);
        } else {
            // The corners go row by row, upper left, upper right, lower left, lower right, and not
            // around the outline.
            const MEMIMG_POINT corners[4] = {{4, 3}, {19, 5}, {2, 17}, {21, 20}};
            MemImgBlitQuad(dest, source, corners, 0, nullptr);
        }
    };
    for (const auto& c : cases) {
        const bool is16 = c.Type == 0;
        // Bit positions of red, green and blue, in the same order as S and D.
        const int shifts[3] = {is16 ? 11 : 16, is16 ? 5 : 8, 0};
        // The 0x5A in byte 3 makes a drawn 32-bit pixel differ from an untouched one even when its
        // colour stays the same, because the rule sets that byte to 0 or 1.
        std::uint32_t source = 0, before = is16 ? 0 : 0x5A000000u, want = 0;
        for (int i = 0; i < 3; ++i) {
            const int max = is16 ? (i == 1 ? 63 : 31) : 255;
            // Integer division of non-negative values rounds down, which is the floor the rule
            // asks for: 200 at p 77 gives 15400 / 255 = 60.
            const int t = c.S[i] * c.Param / 255;
            // The table holds modes 2 and 3 only, so whatever is not an add is treated as a
            // subtract. Subtracting 60 from 200 leaves 140.
            const int v = c.Mode == 2 ? std::min(c.D[i] + t, max) : std::max(c.D[i] - t, 0);
            source |= static_cast<std::uint32_t>(c.S[i]) << shifts[i];
            before |= static_cast<std::uint32_t>(c.D[i]) << shifts[i];
            want |= static_cast<std::uint32_t>(v) << shifts[i];
            // Tests the raw sum, because the clamped v no longer shows that 255 was passed. 129 +
            // 127 = 256 sets the byte; a sum of exactly 255 would not. Green and blue overflows
            // leave it alone.
            if (!is16 && i == 0 && c.Mode == 2 && c.D[0] + t > 255) want |= 0x01000000u;
        }
        for (int kernel = 0; kernel < 3; ++kernel) {
            // The pixels the kernel reaches: those a copy of the same geometry writes.
            TestImage marker(4, 4, c.Type);
            // Must be non-zero, since a non-zero pixel in reached is what marks it as drawn.
            marker.Fill(is16 ? 0xFFFF : 0xFFFFFF);
            TestImage reached(24, 24, c.Type);
            reached.Fill(0);
            // The mode is shared state and the previous pass left it at add or subtract, so the
            // plain copy has to be selected again before the mask is drawn.
            MemImgSetBlendMode(0, 255);
            draw(kernel, reached.get(), marker.get());

            TestImage src(4, 4, c.Type, c.Kind == Palette, 0, 0, 0x7FFFFFFF);
            if (c.Kind == Palette) {
                // Entry 0 holds the source colour and the image is filled with index 0, so palette
                // and direct cases present the same uniform colour to the kernel.
                std::memcpy(src.store()->Palette, &source, is16 ? 2 : 4);
                src.Fill(0);
            } else {
                src.Fill(source);
            }
            TestImage dest(24, 24, c.Type);
            dest.Fill(before);
            // Set after the mask is finished and before the real draw, which uses the same
            // geometry; any other order would blend the mask or copy the source.
            MemImgSetBlendMode(c.Mode, c.Param);
            draw(kernel, dest.get(), src.get());
            int count = 0, wrong = 0;
            // The starting value does not reach the output: the message is built when wrong is
            // above 0, and by then got holds the first mismatch.
            std::uint32_t got = want;
            for (int y = 0; y < 24; ++y)
                for (int x = 0; x < 24; ++x) {
                    const bool drawn = reached.Get(x, y) != 0;
                    count += drawn ? 1 : 0;
                    // Checks both sides of the edge: pixels in the mask must hold the result, and
                    // pixels outside it must still hold the old value, byte 3 included.
                    if (dest.Get(x, y) != (drawn ? want : before)) {
                        if (wrong++ == 0) got = dest.Get(x, y);
                    }
                }
            EXPECT_EQ(wrong, 0) << kernels[kernel] << ", " << (is16 ? "16" : "32") << "-bit mode " << c.Mode
                                << " p " << c.Param << std::hex << ": source " << source << " on " << before
                                << " gives " << got << ", not " << want;
            // Without this a kernel that drew nothing would pass, as the mask would be empty and
            // no pixel would have changed. 20 is a lower bound, not the expected area.
            EXPECT_GT(count, 20) << kernels[kernel];
        }
    }
}

// The transparent colour: a palette index or a whole texel, never an alpha texel.
TEST_F(SoftShapesPixelTest, TransparentColourTests) {
    // Skipped says whether the key must stop the texel from being drawn while the transparency
    // argument is on.
    struct KeyCase {
        int Type, Kind;
        std::uint32_t Texel, Key;
        bool Skipped;
    };
    // The near misses show that the key is compared whole: 261 is 256 + 5 and shares its low byte
    // with index 5, 0x11234 shares its low 16 bits with 0x1234, and 0x01102030 differs in byte 3
    // alone. The alpha texel equals its key and is still drawn.
    const KeyCase cases[] = {
        {1, Palette, 5, 5, true},
        {1, Palette, 5, 261, false},
        {1, Direct, 0x00102030, 0x00102030, true},
        {1, Direct, 0x01102030, 0x00102030, false},
        {0, Direct, 0x1234, 0x1234, true},
        {0, Direct, 0x1234, 0x11234, false},
        {0, Palette, 7, 7, true},
        {1, Alpha, 0x80102030, 0x80102030, false},
    };
    for (const auto& c : cases) {
        for (int kernel = 0; kernel < 2; ++kernel) {
            TestImage dest(4, 4, c.Type);
            dest.Fill(0);
            // Built anew for each kernel, because the second half of the loop switches off the
            // store's flag and that must not carry over.
            TestImage source(1, 1, c.Type, c.Kind == Palette, c.Kind == Alpha, 0, c.Key);
            // Gives all palette bytes a non-zero value, so whichever index is drawn shows up
            // against the zero destination.
            if (c.Kind == Palette) std::memset(source.store()->Palette, 0xEE, 1024);
            source.Set(0, 0, c.Texel);
            MemImgSetBlendMode(0, 0);
            if (kernel == 0) {
                const MEMIMG_VERTEX v[3] = {{1, 1, 0, 0}, {2, 1, 1, 0}, {1, 2, 0, 1}};
                MemImgPaintTriangle(dest.get(), source.get(), v, 1, nullptr, 0);
            } else {
                MemImgBlitRotated(dest.get(), source.get(), 1, 1, 0.0f, 1.0f, 1.0f, 1, 0, 0, nullptr);
            }
            // A destination still at 0 means the texel was skipped. This works because no texel in
            // the table draws as 0; even the half-weighted alpha one leaves a colour behind.
            EXPECT_EQ(dest.Get(1, 1) == 0, c.Skipped) << std::hex << c.Texel << " key " << c.Key;
            // Without the store's use-transparent flag nothing is skipped.
            source.store()->UseTransparent = 0;
            // Clears the first draw's result, which would otherwise satisfy the check below
            // without anything being drawn.
            dest.Fill(0);
            // The transparency argument stays at 1, so the store's flag is the one thing that
            // changed. The rotated blit is used here in both passes of the kernel loop.
            MemImgBlitRotated(dest.get(), source.get(), 1, 1, 0.0f, 1.0f, 1.0f, 1, 0, 0, nullptr);
            EXPECT_NE(dest.Get(1, 1), 0u);
        }
    }
}

} // namespace
