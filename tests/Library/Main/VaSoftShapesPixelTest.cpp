// The textured pixel cases of the triangle and the rotated blit: each case draws
// one texel onto one destination pixel through both kernels.
#include "VaSoftImageTestUtil.h"
#include "VaSoftShapes.h"

namespace {

using namespace VaSoftImageTest;

constexpr int Palette = 0, Direct = 1, Alpha = 2;
constexpr int NoBlend = -1;
constexpr std::uint32_t White = 0xFFFFFF;

struct PixelCase {
    int Type;  // 0 R5G6B5, 1 32-bit
    int Kind;  // source kind
    int Mode;  // DrawBlendMode
    int Param; // blend parameter
    std::uint32_t Bright;
    int Weight; // blend-image weight, or NoBlend
    bool Trans;
    std::uint32_t Unit; // the texel (alpha in byte 3, or byte 2 for 16-bit), or the palette entry
    std::uint32_t Dest;
    std::uint32_t Want;
};

std::uint32_t A32(int a, std::uint32_t rgb) {
    return (static_cast<std::uint32_t>(a) << 24) | rgb;
}
std::uint32_t A16(int a, std::uint32_t rgb) {
    return (static_cast<std::uint32_t>(a) << 16) | rgb;
}

class SoftShapesPixelTest : public DrawStateFixture {
protected:
    // Draws the case's texel onto pixel (10, 10) with `kernel` (0 triangle, 1 rotated blit).
    std::uint32_t Draw(const PixelCase& c, int kernel) {
        TestImage dest(16, 16, c.Type);
        dest.Fill(c.Dest);
        // The transparent colour matches nothing here.
        TestImage source(1, 1, c.Type, c.Kind == Palette, c.Kind == Alpha, 0, 0x7FFFFFFF);
        if (c.Kind == Palette) {
            std::memcpy(source.store()->Palette, &c.Unit, c.Type == 0 ? 2 : 4);
            source.Set(0, 0, 0);
        } else {
            source.Set(0, 0, c.Unit);
        }
        TestImage blend(1, 1, 2);
        blend.Set(0, 0, 7);
        MemImgDrawState.ThresholdTable[7] = static_cast<std::uint8_t>(c.Weight < 0 ? 0 : c.Weight);
        MemImgSetBlendMode(c.Mode, c.Param);
        MemImgSetDrawBright(c.Bright);
        const MEMIMG* b = c.Weight == NoBlend ? nullptr : blend.get();
        if (kernel == 0) {
            const MEMIMG_VERTEX v[3] = {{10, 10, 0, 0}, {11, 10, 1, 0}, {10, 11, 0, 1}};
            MemImgPaintTriangle(dest.get(), source.get(), v, c.Trans, b, 0);
        } else {
            MemImgBlitRotated(dest.get(), source.get(), 10, 10, 0.0f, 1.0f, 1.0f, c.Trans, 0, 0, b);
        }
        // Nothing but the one pixel changes.
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                if (x != 10 || y != 10) {
                    EXPECT_EQ(dest.Get(x, y), c.Dest) << x << "," << y;
                }
        return dest.Get(10, 10);
    }
};

TEST_F(SoftShapesPixelTest, CasesOf32BitDestinations) {
    const std::uint32_t g255 = Rgb32(255, 255, 255);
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
        // Mode 2: the packed add with its low bits and red's carry in byte 3.
        {1, Direct, 2, 255, White, NoBlend, false, Rgb32(1, 1, 1), Rgb32(1, 1, 1), Rgb32(1, 1, 2)},
        {1, Direct, 2, 255, White, NoBlend, false, Rgb32(0, 0, 255), Rgb32(0, 0, 1), Rgb32(0, 1, 255)},
        {1, Direct, 2, 255, White, NoBlend, false, Rgb32(0, 255, 0), Rgb32(0, 2, 0), Rgb32(1, 255, 0)},
        {1, Direct, 2, 255, White, NoBlend, false, Rgb32(255, 0, 0), Rgb32(2, 0, 0), 0x01FF0000},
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
        // Mode 3: the packed subtract; bit 0 of green and red follows the channel below.
        {1, Direct, 3, 255, White, NoBlend, false, 0, 0x66000000 | Rgb32(100, 100, 10), Rgb32(101, 101, 10)},
        {1, Direct, 3, 255, White, NoBlend, false, Rgb32(0, 3, 0), Rgb32(0, 2, 0), Rgb32(1, 1, 0)},
        {1, Direct, 3, 255, White, NoBlend, false, Rgb32(0, 4, 0), Rgb32(0, 2, 0), 0},
        {1, Direct, 3, 255, White, NoBlend, false, Rgb32(0, 0, 1), Rgb32(100, 100, 0), Rgb32(101, 100, 0)},
        {1, Direct, 3, 255, White, NoBlend, false, Rgb32(0, 1, 0), Rgb32(100, 100, 0), Rgb32(101, 101, 0)},
        {1, Palette, 3, 0, White, NoBlend, false, g255, 0x66000000 | Rgb32(100, 100, 10),
         Rgb32(101, 101, 10)},
        {1, Palette, 3, 0, White, 200, false, g255, Rgb32(100, 100, 10), Rgb32(101, 101, 10)},
        {1, Direct, 3, 0, White, NoBlend, false, g255, 0x66102030, 0x66102030},
        {1, Alpha, 3, 0, White, NoBlend, false, A32(9, g255), 0x66102030, 0x66102030},
        {1, Alpha, 3, 255, White, NoBlend, false, A32(0, g255), 0x66102030, Rgb32(17, 33, 48)},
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
            EXPECT_EQ(Draw(c, kernel), c.Want)
                << "mode " << c.Mode << " p " << c.Param << " kind " << c.Kind << " unit " << std::hex
                << c.Unit << " dest " << c.Dest << " kernel " << kernel;
        }
    }
}

TEST_F(SoftShapesPixelTest, CasesOf16BitDestinations) {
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
        // Mode 2 and 3: the packed add and subtract of the fields.
        {0, Direct, 2, 255, White, NoBlend, false, 0x8410, 0x8410, 0xFFFF},
        {0, Direct, 2, 255, White, NoBlend, false, 0x0020, 0x0020, 0x0020},
        {0, Direct, 2, 255, White, NoBlend, false, 0x001F, 0x0001, 0x003F},
        {0, Direct, 2, 255, White, NoBlend, false, 0x07C0, 0x0040, 0x0FC0},
        {0, Direct, 2, 128, White, NoBlend, false, 0xFFFF, 0x7BEF, 0xEFBE},
        {0, Direct, 2, 255, 0x808080, NoBlend, false, 0xFFFF, 0, 0x7BEF},
        {0, Alpha, 2, 255, White, NoBlend, true, A16(255, 0xFFFF), 0, 0xFFFF},
        {0, Alpha, 2, 255, White, NoBlend, false, A16(255, 0xFFFF), 0, 0xF7DE},
        {0, Alpha, 2, 255, White, NoBlend, false, A16(128, 0xFFFF), 0, 0x7BEF},
        {0, Alpha, 2, 255, 0x80FFFF, NoBlend, true, A16(200, 0xF800), 0, 0x6000},
        {0, Alpha, 2, 255, 0x80FFFF, 255, false, A16(200, 0xF800), 0, 0x5800},
        {0, Direct, 2, 255, White, 0, false, 0xFFFF, 0x1234, 0x1234},
        {0, Direct, 3, 255, White, NoBlend, false, 0xFFFF, 0xFFFF, 0x0800},
        {0, Direct, 3, 255, White, NoBlend, false, 0x0001, 0xFFFF, 0xFFDE},
        {0, Direct, 3, 255, White, NoBlend, false, 0x0841, 0x1082, 0x1841},
        {0, Direct, 3, 255, White, 0, false, 0xFFFF, 0x1234, 0x1A14},
        {0, Palette, 3, 0, White, NoBlend, false, 0xFFFF, 0x1234, 0x1A14},
        {0, Alpha, 3, 255, White, NoBlend, false, A16(0, 0xFFFF), 0x1234, 0x1A14},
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
            EXPECT_EQ(Draw(c, kernel), c.Want)
                << "mode " << c.Mode << " p " << c.Param << " kind " << c.Kind << " unit " << std::hex
                << c.Unit << " dest " << c.Dest << " kernel " << kernel;
        }
    }
}

// The transparent colour: a palette index or a whole texel, never an alpha texel.
TEST_F(SoftShapesPixelTest, TransparentColourTests) {
    struct KeyCase {
        int Type, Kind;
        std::uint32_t Texel, Key;
        bool Skipped;
    };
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
            TestImage source(1, 1, c.Type, c.Kind == Palette, c.Kind == Alpha, 0, c.Key);
            if (c.Kind == Palette) std::memset(source.store()->Palette, 0xEE, 1024);
            source.Set(0, 0, c.Texel);
            MemImgSetBlendMode(0, 0);
            if (kernel == 0) {
                const MEMIMG_VERTEX v[3] = {{1, 1, 0, 0}, {2, 1, 1, 0}, {1, 2, 0, 1}};
                MemImgPaintTriangle(dest.get(), source.get(), v, 1, nullptr, 0);
            } else {
                MemImgBlitRotated(dest.get(), source.get(), 1, 1, 0.0f, 1.0f, 1.0f, 1, 0, 0, nullptr);
            }
            EXPECT_EQ(dest.Get(1, 1) == 0, c.Skipped) << std::hex << c.Texel << " key " << c.Key;
            // Without the store's use-transparent flag nothing is skipped.
            source.store()->UseTransparent = 0;
            dest.Fill(0);
            MemImgBlitRotated(dest.get(), source.get(), 1, 1, 0.0f, 1.0f, 1.0f, 1, 0, 0, nullptr);
            EXPECT_NE(dest.Get(1, 1), 0u);
        }
    }
}

} // namespace
