/*
 * Loads small source images into software images and checks what the load derives from them:
 * converted pixels, run tables, premultiplied planes, palettes and the transparency flag. A run
 * table has one byte per run, with the kind in the top two bits (0x00 transparent, 0x40 opaque,
 * 0x80 blended) and the length minus one in the low six, and 0xC0 closes each row. Only a load
 * that fills the whole store leaves that table valid. Some tests also blit the loaded image, to
 * show that drawing follows the loaded state.
 */
#include "VaSoftImage.h"

#include "VaImage.h"
#include "VaSoftImageTestUtil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace VaSoftImageTest;

namespace {

// A BASEIMAGE freed on destruction.
class TestBaseImage {
public:
    // Zeroed first, so the destructor finds defined fields even when a test stops before or during
    // the allocation.
    TestBaseImage() { std::memset(&image_, 0, sizeof(image_)); }
    ~TestBaseImage() { FreeBaseImage(&image_); }
    // Two copies would hold the same pixel memory and each would free it.
    TestBaseImage(const TestBaseImage&) = delete;
    TestBaseImage& operator=(const TestBaseImage&) = delete;
    BASEIMAGE* get() { return &image_; }
    // Stores the low bytes of v in the image's own pixel format. The image must be allocated
    // already, and x and y are not checked.
    void Set(int x, int y, std::uint32_t v) {
        std::memcpy(static_cast<std::uint8_t*>(image_.Pixels) + y * image_.Pitch +
                        x * image_.ColorFormat.BytesPerPixel,
                    &v, image_.ColorFormat.BytesPerPixel);
    }

private:
    BASEIMAGE image_;
};

class MemImgLoadTest : public DrawStateFixture {
protected:
    // The caller supplies the length, including the 0xC0 at the end of each row; nothing here
    // stops a count that is too large.
    static std::vector<std::uint8_t> RunTable(TestImage& image, std::size_t bytes) {
        const std::uint8_t* t = image.store()->RunTable;
        return std::vector<std::uint8_t>(t, t + bytes);
    }
};

TEST_F(MemImgLoadTest, RunTableOfAnImageWithoutAlpha) {
    TestBaseImage source;
    ASSERT_EQ(AllocXrgb8BaseImage(6, 2, source.get()), 0);
    const std::uint32_t rows[2][6] = {{0, 0x11, 0x22, 0, 0, 0x66}, {0x77, 0, 0, 0xAA, 0xBB, 0}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 6; ++x) source.Set(x, y, rows[y][x]);

    TestImage image(6, 2, 1, 0, 0, 1, 0);
    ASSERT_GE(MemImgLoadBaseImage(source.get(), nullptr, image.get(), 0, 0, 6, 2, 0, 0, 1), 0);
    EXPECT_EQ(image.store()->RunTableValid, 1);
    EXPECT_EQ(image.store()->UseTransparent, 1);
    EXPECT_EQ(image.Get(5, 1), 0u);
    EXPECT_EQ(image.Get(4, 1), 0xBBu);
    // Row 0 has one transparent pixel, two opaque, two transparent and one opaque: 0x00, 0x41,
    // 0x01, 0x40, then 0xC0. Row 1 follows directly, without padding.
    EXPECT_EQ(RunTable(image, 10),
              (std::vector<std::uint8_t>{0x00, 0x41, 0x01, 0x40, 0xC0, 0x40, 0x01, 0x41, 0x00, 0xC0}));
}

TEST_F(MemImgLoadTest, RunsAreAtMost64PixelsLong) {
    TestBaseImage source;
    ASSERT_EQ(AllocXrgb8BaseImage(70, 1, source.get()), 0);
    for (int x = 0; x < 70; ++x) source.Set(x, 0, 0x123456);
    TestImage image(70, 1, 1, 0, 0, 1, 0);
    ASSERT_GE(MemImgLoadBaseImage(source.get(), nullptr, image.get(), 0, 0, 70, 1, 0, 0, 1), 0);
    // Six bits hold a length of at most 64, so 70 opaque pixels split into 64 (0x40 + 63 = 0x7F)
    // and 6 (0x40 + 5 = 0x45).
    EXPECT_EQ(RunTable(image, 3), (std::vector<std::uint8_t>{0x7F, 0x45, 0xC0}));
}

TEST_F(MemImgLoadTest, AlphaImageGetsBlendedRunsAndItsPremultipliedPlane) {
    TestBaseImage source;
    ASSERT_EQ(AllocArgb8BaseImage(5, 1, source.get()), 0);
    const std::uint32_t alphas[5] = {0, 255, 255, 128, 1};
    for (int x = 0; x < 5; ++x) source.Set(x, 0, (alphas[x] << 24) | 0x102030);
    TestImage image(5, 1, 1, 0, 1, 1);
    ASSERT_GE(MemImgLoadBaseImage(source.get(), nullptr, image.get(), 0, 0, 5, 1, 0, 0, 1), 0);
    EXPECT_EQ(image.store()->PremultipliedValid, 1);
    // Alphas 128 and 1 differ but share one blended run of two, 0x81, since only 0 and 255 count
    // as separate kinds.
    EXPECT_EQ(RunTable(image, 4), (std::vector<std::uint8_t>{0x00, 0x41, 0x81, 0xC0}));

    // Each channel is colour * alpha / 256, rounded down. At alpha 255 the channel 0x10 gives 4080
    // / 256 = 0x0F, so even opaque pixels get slightly darker; at 128 it gives 0x08, and at 1
    // nothing remains.
    const std::uint32_t expected[5] = {0x00000000, 0xFF0F1F2F, 0xFF0F1F2F, 0x80081018, 0x01000000};
    for (int x = 0; x < 5; ++x) {
        std::uint32_t v;
        std::memcpy(&v, image.get()->Premultiplied + x * 4, 4);
        EXPECT_EQ(v, expected[x]) << x;
    }
}

TEST_F(MemImgLoadTest, PremultipliedPlaneOfA16BitAlphaImage) {
    TestBaseImage source;
    ASSERT_EQ(AllocBaseImageWithFormat(2, 1, MemImgGetColorFormat(0, 1, 0), source.get()), 0);
    source.Set(0, 0, 0x00FFFFFF);
    source.Set(1, 0, 0x0080FFFF);
    TestImage image(2, 1, 0, 0, 1, 1);
    ASSERT_GE(MemImgLoadBaseImage(source.get(), nullptr, image.get(), 0, 0, 2, 1, 0, 0, 1), 0);
    // The plane uses four bytes per pixel here too, with alpha above the 16-bit colour.
    std::uint32_t v[2];
    std::memcpy(v, image.get()->Premultiplied, 8);
    // The 5- and 6-bit channels are scaled separately: 31 * 255 / 256 = 30 and 63 * 255 / 256 =
    // 62, which pack to 0xF7DE. With alpha 0x80 they become 15 and 31, packing to 0x7BEF.
    EXPECT_EQ(v[0], 0x00FFF7DEu);
    EXPECT_EQ(v[1], 0x00807BEFu);
    EXPECT_EQ(RunTable(image, 3), (std::vector<std::uint8_t>{0x40, 0x80, 0xC0}));
}

TEST_F(MemImgLoadTest, PartialLoadsLeaveTheTablesInvalid) {
    TestBaseImage source;
    ASSERT_EQ(AllocXrgb8BaseImage(20, 20, source.get()), 0);
    // Each pixel holds its own index, so a value read back names the source position it came from.
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) source.Set(x, y, static_cast<std::uint32_t>(x + y * 20));

    TestImage image(20, 20, 1, 0, 0, 1);
    ASSERT_GE(MemImgLoadBaseImage(source.get(), nullptr, image.get(), 0, 0, 20, 20, 0, 0, 1), 0);
    EXPECT_EQ(image.store()->RunTableValid, 1);
    // The 10 by 10 block covers only part of the store, so the table from the full load no longer
    // describes its rows. Pixel (14,14) now shows source (9,9), which is 189.
    ASSERT_GE(MemImgLoadBaseImage(source.get(), nullptr, image.get(), 0, 0, 10, 10, 5, 5, 1), 0);
    EXPECT_EQ(image.store()->RunTableValid, 0);
    EXPECT_EQ(image.Get(5, 5), 0u);
    EXPECT_EQ(image.Get(14, 14), static_cast<std::uint32_t>(9 + 9 * 20));

    // A whole view into a larger store is not the whole store: its load would
    // otherwise describe only the view's rows in the store's table.
    MEMIMG view{};
    MemImgMakeView(&view, image.get(), 2, 2, 10, 10);
    ASSERT_GE(MemImgLoadBaseImage(source.get(), nullptr, &view, 0, 0, 10, 10, 0, 0, 1), 0);
    EXPECT_EQ(image.store()->RunTableValid, 0);
    EXPECT_EQ(image.Get(2, 2), 0u);
    MemImgRelease(&view);
}

TEST_F(MemImgLoadTest, TransparencyFlagSetsUseTransparentForImagesWithoutAlpha) {
    TestBaseImage source;
    ASSERT_EQ(AllocXrgb8BaseImage(2, 1, source.get()), 0);
    source.Set(0, 0, 0x00FF00FF);
    source.Set(1, 0, 0x00123456);
    TestImage image(2, 1, 1, 0, 0, 1, 0x00FF00FF);
    // The last argument is the transparency flag. The key pixel is loaded either way; the flag
    // decides whether later blits may skip it.
    ASSERT_GE(MemImgLoadBaseImage(source.get(), nullptr, image.get(), 0, 0, 2, 1, 0, 0, 0), 0);
    EXPECT_EQ(image.store()->UseTransparent, 0);

    // Later blits with transparency draw the transparent colour as well.
    TestImage dest(2, 1, 1);
    dest.Fill(0);
    // Asks for transparency, yet the key is drawn: a pixel is skipped only when both the blit and
    // the loaded image allow it.
    MemImgBlit(dest.get(), image.get(), 0, 0, 1, nullptr);
    EXPECT_EQ(dest.Get(0, 0) & 0xFFFFFF, 0xFF00FFu);

    ASSERT_GE(MemImgLoadBaseImage(source.get(), nullptr, image.get(), 0, 0, 2, 1, 0, 0, 1), 0);
    EXPECT_EQ(image.store()->UseTransparent, 1);
    dest.Fill(0);
    MemImgBlit(dest.get(), image.get(), 0, 0, 1, nullptr);
    EXPECT_EQ(dest.Get(0, 0), 0u);
    EXPECT_EQ(dest.Get(1, 0) & 0xFFFFFF, 0x123456u);

    // Alpha images keep the flag they have.
    TestBaseImage argb;
    ASSERT_EQ(AllocArgb8BaseImage(2, 1, argb.get()), 0);
    argb.Set(0, 0, 0xFF000000);
    argb.Set(1, 0, 0xFF000000);
    TestImage alpha(2, 1, 1, 0, 1, 1);
    // Loaded with the flag at 0, as the first image was, but UseTransparent must remain 1 here.
    ASSERT_GE(MemImgLoadBaseImage(argb.get(), nullptr, alpha.get(), 0, 0, 2, 1, 0, 0, 0), 0);
    EXPECT_EQ(alpha.store()->UseTransparent, 1);
}

TEST_F(MemImgLoadTest, PaletteImagesGetTheirPaletteInTheirOwnFormat) {
    for (int type : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "type " << type);
        TestBaseImage source;
        ASSERT_EQ(AllocPal8BaseImage(3, 1, source.get(), 0), 0);
        source.get()->ColorFormat.Palette[1] = PALETTEENTRY{0x08, 0x80, 0xFF, 0x00};
        source.get()->ColorFormat.Palette[3] = PALETTEENTRY{0x00, 0x00, 0x00, 0x00};
        source.Set(0, 0, 3);
        source.Set(1, 0, 1);
        source.Set(2, 0, 3);

        TestImage image(3, 1, type, 1, 0, 1, 3);
        ASSERT_GE(MemImgLoadBaseImage(source.get(), nullptr, image.get(), 0, 0, 3, 1, 0, 0, 1), 0);
        // The pixels use indices up to 3, and the count is 4.
        EXPECT_EQ(image.store()->PaletteCount, 4);
        EXPECT_EQ(image.Get(1, 0), 1u);
        std::uint32_t entry = 0;
        // Entry 1 starts after one entry of the image's format: 2 bytes for type 0, 4 for type 1.
        std::memcpy(&entry, image.store()->Palette + (type == 0 ? 2 : 4), type == 0 ? 2 : 4);
        // Red is in the lowest bits in both formats. For type 0, red 0x08 shrinks to 1, green 0x80
        // to 32 and blue 0xFF to 31, and 31 * 2048 + 32 * 32 + 1 is 0xFC01.
        EXPECT_EQ(entry, type == 0 ? 0xFC01u : 0xFF8008u);
        EXPECT_EQ(std::memcmp(image.store()->Palette, image.store()->PaletteCopy, 1024), 0);
        // Transparency is decided by index: the two pixels with index 3, the transparent value,
        // are runs of their own around one opaque pixel.
        EXPECT_EQ(RunTable(image, 4), (std::vector<std::uint8_t>{0x00, 0x40, 0x00, 0xC0}));

        // The palette colour is what a blit draws; the transparent index is skipped.
        TestImage dest(3, 1, type);
        dest.Fill(0);
        MemImgBlit(dest.get(), image.get(), 0, 0, 1, nullptr);
        EXPECT_EQ(dest.Get(1, 0) & 0xFFFFFF, type == 0 ? 0xFC01u : 0xFF8008u);
        EXPECT_EQ(dest.Get(0, 0), 0u);
    }
}

TEST_F(MemImgLoadTest, SingleChannelImagesTakeTheRedChannel) {
    TestBaseImage source;
    ASSERT_EQ(AllocXrgb8BaseImage(2, 1, source.get()), 0);
    source.Set(0, 0, 0x00112233);
    source.Set(1, 0, 0x00FF0000);
    TestImage image(2, 1, 2);
    EXPECT_GE(MemImgLoadBaseImage(source.get(), nullptr, image.get(), 0, 0, 2, 1, 0, 0, 1), 0);
    EXPECT_EQ(image.Get(0, 0), 0x11u);
    EXPECT_EQ(image.Get(1, 0), 0xFFu);
}

TEST_F(MemImgLoadTest, RectanglesOutsideEitherImageAndFailedConversionsChangeNothing) {
    TestBaseImage source;
    ASSERT_EQ(AllocXrgb8BaseImage(4, 4, source.get()), 0);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) source.Set(x, y, 0x010101);
    TestImage image(4, 4, 1, 0, 0, 1);
    ASSERT_GE(MemImgLoadBaseImage(source.get(), nullptr, image.get(), 0, 0, 4, 4, 0, 0, 1), 0);
    // Replaces the loaded pixels with a value that the source does not contain, so any later copy
    // would show. RunTableValid stays set, which the checks at the end rely on.
    image.Fill(0xABCDEF);

    struct Case {
        int sx, sy, w, h, dx, dy;
    };
    // In turn: too wide for the source, too wide for the destination, a negative source x, a
    // negative destination y, a negative width, and a small block that would reach 3 + 2 = 5 in a
    // 4-pixel destination.
    const Case outside[] = {{1, 0, 4, 4, 0, 0},  {0, 0, 4, 4, 1, 0},  {-1, 0, 2, 2, 0, 0},
                            {0, 0, 2, 2, 0, -1}, {0, 0, -2, 2, 0, 0}, {0, 0, 2, 2, 3, 3}};
    for (const Case& c : outside) {
        EXPECT_LT(
            MemImgLoadBaseImage(source.get(), nullptr, image.get(), c.sx, c.sy, c.w, c.h, c.dx, c.dy, 1), 0);
    }
    TestBaseImage smallAlpha;
    ASSERT_EQ(AllocXrgb8BaseImage(2, 2, smallAlpha.get()), 0);
    // The separate alpha image has to cover the loaded rectangle as well; 2 by 2 is too small for
    // 4 by 4.
    EXPECT_LT(MemImgLoadBaseImage(source.get(), smallAlpha.get(), image.get(), 0, 0, 4, 4, 0, 0, 1), 0);
    // A zero-sized rectangle is a failed conversion: tables and flags stay.
    EXPECT_LT(MemImgLoadBaseImage(source.get(), nullptr, image.get(), 0, 0, 0, 4, 0, 0, 0), 0);
    // The failed call passed transparency 0, so a flag still at 1 shows that it is not updated
    // before the conversion has succeeded.
    EXPECT_EQ(image.store()->RunTableValid, 1);
    EXPECT_EQ(image.store()->UseTransparent, 1);
    for (std::uint32_t v : image.Pixels()) EXPECT_EQ(v, 0xABCDEFu);
}

} // namespace
