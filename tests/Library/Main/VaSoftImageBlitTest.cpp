/*
 * Draws small software images onto each other and checks the destination pixel by pixel: clipping,
 * views, refused combinations, transparency and the tables that speed up transparent draws. The
 * expected results come either from source pixels that encode their own position or from a second
 * draw that takes a slower path. Draw area, blend mode and draw brightness are shared state set
 * before a blit, so a test that changes them between draws has to put them back. The path test
 * loads each random image into two stores, one with a run table and one without, and requires
 * identical output.
 */
#include "VaSoftImage.h"

#include "VaImage.h"
#include "VaSoftImageTestUtil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

using namespace VaSoftImageTest;

namespace {

class MemImgBlitTest : public DrawStateFixture {
protected:
    // Each pixel holds its own position, so that a destination pixel names the
    // source pixel it came from.
    static void FillWithPositions(TestImage& image) {
        // The added 1 keeps every channel nonzero, so no source pixel can be mistaken for the 0
        // background.
        for (int y = 0; y < image.get()->Height; ++y)
            for (int x = 0; x < image.get()->Width; ++x) image.Set(x, y, Rgb32(1, x + 1, y + 1));
    }
};

TEST_F(MemImgBlitTest, ClipsToTheDrawArea) {
    TestImage source(4, 4, 1);
    FillWithPositions(source);
    TestImage dest(5, 5, 1);
    dest.Fill(0);
    // The right and bottom edges are exclusive: columns 1 and 2 and rows 1 to 3 may be drawn. With
    // the source placed at x = -1, destination (1,1) shows source (2,1), which is Rgb32(1, 3, 2).
    SetArea(1, 1, 3, 4);
    MemImgBlit(dest.get(), source.get(), -1, 0, 0, nullptr);
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 5; ++x) {
            const bool drawn = x >= 1 && x <= 2 && y >= 1 && y <= 3;
            EXPECT_EQ(dest.Get(x, y), drawn ? Rgb32(1, x + 2, y + 1) : 0u) << x << "," << y;
        }
    }
}

TEST_F(MemImgBlitTest, DrawsAViewFromItsOwnOrigin) {
    TestImage source(4, 4, 1);
    FillWithPositions(source);
    MEMIMG view{};
    // The view covers source pixels (1,1) to (2,2). Its own (0,0) lands on destination (3,3),
    // which must therefore hold source (1,1), or Rgb32(1, 2, 2).
    MemImgMakeView(&view, source.get(), 1, 1, 2, 2);
    TestImage dest(5, 5, 1);
    dest.Fill(0);
    SetArea(0, 0, 5, 5);
    MemImgBlit(dest.get(), &view, 3, 3, 0, nullptr);
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 5; ++x) {
            const bool drawn = x >= 3 && y >= 3;
            EXPECT_EQ(dest.Get(x, y), drawn ? Rgb32(1, x - 1, y - 1) : 0u) << x << "," << y;
        }
    }
    MemImgRelease(&view);
}

TEST_F(MemImgBlitTest, MismatchedDestinationsAndPlacementsOutsideChangeNothing) {
    TestImage source16(2, 2, 0);
    source16.Fill(0x1234);
    TestImage source32(2, 2, 1);
    source32.Fill(0x123456);
    TestImage dest32(4, 4, 1);
    TestImage palette32(4, 4, 1, 1);
    TestImage alpha32(4, 4, 1, 0, 1);
    TestImage gray(4, 4, 2);
    TestImage graySource(2, 2, 2);
    graySource.Fill(9);
    // Every destination starts at 0 and every usable source is nonzero, so a single check at the
    // end covers all the calls.
    for (TestImage* d : {&dest32, &palette32, &alpha32, &gray}) d->Fill(0);

    // The first four calls are refused for their formats: 16-bit into 32-bit, then destinations
    // with a palette, with alpha and with a single channel.
    MemImgBlit(dest32.get(), source16.get(), 0, 0, 0, nullptr);
    MemImgBlit(palette32.get(), source32.get(), 0, 0, 0, nullptr);
    MemImgBlit(alpha32.get(), source32.get(), 0, 0, 0, nullptr);
    MemImgBlit(gray.get(), graySource.get(), 0, 0, 0, nullptr);
    // These two placements only touch an edge: x = 4 is the first column past the right side, and
    // x = -2 with a width of 2 ends just before column 0.
    MemImgBlit(dest32.get(), source32.get(), 4, 0, 0, nullptr);
    MemImgBlit(dest32.get(), source32.get(), -2, 1, 0, nullptr);
    // At this position adding the source width would overflow an int, so clipping has to avoid
    // that sum. The next call uses the smallest int, written as a subtraction because its positive
    // literal would not fit.
    MemImgBlit(dest32.get(), source32.get(), 0x7FFFFFFF, 0x7FFFFFFF, 0, nullptr);
    MemImgBlit(dest32.get(), source32.get(), -0x7FFFFFFF - 1, 0, 0, nullptr);
    // A zeroed image has no pixels behind it and must be turned away both as source and as
    // destination.
    MEMIMG unset{};
    MemImgBlit(dest32.get(), &unset, 0, 0, 0, nullptr);
    MemImgBlit(&unset, source32.get(), 0, 0, 0, nullptr);
    for (TestImage* d : {&dest32, &palette32, &alpha32, &gray})
        for (std::uint32_t v : d->Pixels()) EXPECT_EQ(v, 0u);
}

TEST_F(MemImgBlitTest, UnusableBlendImagesAndStaleDrawAreasAreHeldSafe) {
    TestImage source(4, 4, 1);
    source.Fill(0x777777);
    TestImage dest(4, 4, 1);
    dest.Fill(0);
    // A blend image smaller than the source, or of another type, draws nothing.
    TestImage small(3, 4, 2);
    small.Fill(255);
    TestImage wrongType(4, 4, 1);
    MemImgBlit(dest.get(), source.get(), 0, 0, 0, small.get());
    MemImgBlit(dest.get(), source.get(), 0, 0, 0, wrongType.get());
    for (std::uint32_t v : dest.Pixels()) EXPECT_EQ(v, 0u);

    // A draw area larger than the destination is held to the destination.
    SetArea(-10, -10, 100, 100);
    // Only the source's top left 2 by 2 pixels fit at (2,2). Clipping to the oversized area alone
    // would write past the 4 by 4 destination.
    MemImgBlit(dest.get(), source.get(), 2, 2, 0, nullptr);
    EXPECT_EQ(dest.Get(3, 3), 0x777777u);
    EXPECT_EQ(dest.Get(1, 1), 0u);
}

TEST_F(MemImgBlitTest, TransparentColourIsSkippedOnlyWithTransparency) {
    for (int type : {0, 1}) {
        // The key is built in the image's own pixel format, as the source is filled with it and
        // the comparison is exact.
        const std::uint32_t key = RgbOf(type, 31, 0, 31);
        TestImage source(3, 2, type, 0, 0, 0, key);
        source.Fill(key);
        TestImage dest(3, 2, type);
        dest.Fill(0);
        // The transparent draw goes first, while the destination is still 0; the opaque draw then
        // has to copy the very same pixels.
        MemImgBlit(dest.get(), source.get(), 0, 0, 1, nullptr);
        for (std::uint32_t v : dest.Pixels()) EXPECT_EQ(v, 0u) << "type " << type;
        MemImgBlit(dest.get(), source.get(), 0, 0, 0, nullptr);
        for (std::uint32_t v : dest.Pixels()) EXPECT_EQ(v, key) << "type " << type;
    }
}

// Every operation that writes into an image retires the tables its last whole load built: a
// whole draw (which would use the run table) then gives what a draw clipped by one pixel (which
// reads the pixels one by one) gives.
TEST_F(MemImgBlitTest, WritesIntoAnImageRetireItsRunTableAndPremultipliedPlane) {
    constexpr int W = 12, H = 6;
    const std::uint32_t key = Rgb32(255, 0, 255);
    // The lambdas capture nothing, which is what lets them convert to a plain function pointer;
    // the images reach them as arguments.
    struct Writer {
        const char* Name;
        void (*Write)(MEMIMG* target, MEMIMG* other);
    } writers[] = {
        {"raw fill",
         [](MEMIMG* target, MEMIMG*) {
             // Covers columns 2 to 8, so the key replaces grey in columns 6 to 8. A table left
             // over from the load would still call those pixels opaque.
             const RECT rect{2, 1, 9, 4};
             MemImgRawFill(target, &rect, Rgb32(255, 0, 255));
         }},
        {"rectangle copy",
         [](MEMIMG* target, MEMIMG* other) {
             const RECT rect{0, 0, 6, 3};
             MemImgCopyRect(target, other, &rect, 3, 2);
         }},
        {"blit", [](MEMIMG* target, MEMIMG* other) { MemImgBlit(target, other, 4, 1, 0, nullptr); }},
        {"stretched blit",
         [](MEMIMG* target, MEMIMG* other) {
             // Ten by five pixels from a twelve by six source, so the stretch really scales
             // instead of falling back to a plain copy size.
             const RECT rect{1, 0, 11, 5};
             MemImgBlitStretch(target, other, &rect, 0, nullptr);
         }},
    };
    for (const Writer& writer : writers) {
        for (int alpha : {0, 1}) {
            SCOPED_TRACE(testing::Message() << writer.Name << " alpha " << alpha);
            // Columns 0 to 5 of every row are the transparent colour, the rest opaque grey.
            BASEIMAGE base;
            std::memset(&base, 0, sizeof(base));
            ASSERT_EQ(AllocBaseImageWithFormat(W, H, MemImgGetColorFormat(1, alpha, 0), &base), 0);
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    // The alpha bits belong to the grey branch only, because | binds tighter than
                    // the conditional. Key pixels go in without added alpha.
                    const std::uint32_t v =
                        x < 6 ? key : Rgb32(0x40, 0x40, 0x40) | (alpha ? 0xFF000000u : 0u);
                    std::memcpy(static_cast<std::uint8_t*>(base.Pixels) + y * base.Pitch + x * 4, &v, 4);
                }
            TestImage image(W, H, 1, 0, alpha, 1, key);
            // Loading the full rectangle is what builds the run table. The assertion below makes
            // sure that there is a valid table for the writer to retire.
            ASSERT_GE(MemImgLoadBaseImage(&base, nullptr, image.get(), 0, 0, W, H, 0, 0, 1), 0);
            FreeBaseImage(&base);
            ASSERT_EQ(image.store()->RunTableValid, 1);

            // The written pixels: opaque blue where the colour key was, and the key where grey was.
            TestImage other(W, H, 1, 0, alpha);
            // Odd columns hold blue and even columns the key, so opaque and transparent pixels
            // alternate where the loaded image had runs of six.
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x)
                    other.Set(x, y, (x % 2 ? Rgb32(0, 0, 200) : key) | (alpha ? 0xFF000000u : 0u));
            // Kept to tell whether the writer changed anything; the flags are checked only if it
            // did, while the two draws below are compared either way.
            const std::vector<std::uint32_t> before = image.Pixels();
            writer.Write(image.get(), other.get());
            // (The kernels draw nothing into an image with alpha: its tables stay good.)
            if (image.Pixels() != before) {
                EXPECT_EQ(image.store()->RunTableValid, 0);
                EXPECT_EQ(image.store()->PremultipliedValid, 0);
            }

            // The image lands on columns 1 to 12 of a 14-column destination, so the first draw is
            // not clipped at all.
            TestImage whole(W + 2, H, 1), clipped(W + 2, H, 1);
            whole.Fill(Rgb32(1, 2, 3));
            clipped.Fill(Rgb32(1, 2, 3));
            MemImgBlit(whole.get(), image.get(), 1, 0, 1, nullptr);
            // Starting the area at 2 cuts off image column 0, which forces the pixel-by-pixel
            // path. The comparison below therefore begins at x = 2.
            SetArea(2, 0, 4096, 4096);
            MemImgBlit(clipped.get(), image.get(), 1, 0, 1, nullptr);
            // The area is shared state: left narrowed, it would clip the next writer and the next
            // whole draw.
            SetArea(0, 0, 4096, 4096);
            for (int y = 0; y < H; ++y)
                for (int x = 2; x < W + 1; ++x)
                    ASSERT_EQ(whole.Get(x, y), clipped.Get(x, y)) << x << "," << y;
        }
    }
}

// Random source images of every kind, each in two stores: one loaded whole with
// a valid run table, one without. With transparency the run-table path must
// write exactly what the per-pixel path writes, and mode 1 at 255 exactly what
// mode 0 writes, in every combination of mode, blend image and draw bright.
class MemImgBlitPathTest : public MemImgBlitTest {
protected:
    // The destination in Draw is 4 wider and 2 taller, and the source goes to (2,1). That leaves
    // an untouched border on every side and keeps the draw unclipped, as the run-table path needs.
    static constexpr int W = 37;
    static constexpr int H = 9;

    // Type 0 has 16-bit colour and type 1 has 32-bit pixels. The palette and alpha flags are never
    // both set in the list of kinds.
    struct Kind {
        int type, palette, alpha;
    };

    // Fills a BASEIMAGE in the MEMIMG's own format, with runs of transparent and
    // opaque (and, for alpha, translucent) pixels.
    static void FillSource(BASEIMAGE* base, const Kind& k, std::uint32_t key, TestRandom& random) {
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; ++x) {
                std::uint32_t v = random.Next();
                // Bands of three pixels that shift with each row: row 0 starts with kind 0, row 1
                // with kind 1. As 37 is not a multiple of 3, each row ends in a run of a single
                // pixel.
                const int kind = static_cast<int>((x / 3 + y) % 3);
                if (k.palette) {
                    v = kind == 0 ? key : v & 0xFF;
                } else if (k.alpha) {
                    // The | 1 keeps a translucent pixel from becoming fully transparent: a random
                    // 0 turns into 1, and 0x80 into 0x81.
                    const std::uint32_t a = kind == 0 ? 0 : (kind == 1 ? 255 : (v >> 24) | 1);
                    // With 16-bit colour the alpha sits in the third byte, above the colour; with
                    // 32-bit pixels it is the top byte.
                    v = k.type == 0 ? (v & 0xFFFF) | (a << 16) : (v & 0xFFFFFF) | (a << 24);
                } else {
                    // A random value may equal the key by chance, which does no harm because both
                    // stores are loaded from the same pixels.
                    v = kind == 0 ? key : (k.type == 0 ? v & 0xFFFF : v & 0xFFFFFF);
                }
                // Copies the low bytes of v, as many as the format has per pixel, which relies on
                // little-endian order.
                std::memcpy(static_cast<std::uint8_t*>(base->Pixels) + y * base->Pitch +
                                x * base->ColorFormat.BytesPerPixel,
                            &v, base->ColorFormat.BytesPerPixel);
            }
        }
        for (int i = 0; i < 256; ++i) {
            const std::uint32_t c = random.Next();
            base->ColorFormat.Palette[i] =
                PALETTEENTRY{static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c >> 8),
                             static_cast<std::uint8_t>(c >> 16), 0};
        }
    }

    // The background is random but repeats for the same seed. Two results can be compared only
    // when their seeds match, since blending mixes in what was there before. Blend mode and
    // brightness come from the shared state, so set them before calling.
    static std::vector<std::uint32_t> Draw(TestImage& source, int type, std::uint32_t destSeed, int trans,
                                           const MEMIMG* blend) {
        TestImage dest(W + 4, H + 2, type);
        TestRandom random(destSeed);
        for (int y = 0; y < H + 2; ++y)
            for (int x = 0; x < W + 4; ++x) dest.Set(x, y, random.Next() & (type == 0 ? 0xFFFF : 0xFFFFFF));
        MemImgBlit(dest.get(), source.get(), 2, 1, trans, blend);
        return dest.Pixels();
    }
};

TEST_F(MemImgBlitPathTest, RunTablePathEqualsPerPixelPathAndMode1At255EqualsMode0) {
    const Kind kinds[] = {{0, 0, 0}, {0, 0, 1}, {0, 1, 0}, {1, 0, 0}, {1, 0, 1}, {1, 1, 0}};
    const int modes[] = {0, 1, 2, 3, 4, 10, 11};
    TestRandom random(99);
    for (const Kind& k : kinds) {
        // For palette images the transparent value is an index, not a colour.
        const std::uint32_t key = k.palette ? 7 : RgbOf(k.type, 31, 0, 31);
        const COLORFORMAT* format = MemImgGetColorFormat(k.type, k.alpha, k.palette);
        BASEIMAGE base;
        std::memset(&base, 0, sizeof(base));
        ASSERT_EQ(AllocBaseImageWithFormat(W, H, format, &base), 0);
        FillSource(&base, k, key, random);

        // The two images differ only in the sixth argument, which decides whether a load builds a
        // run table.
        TestImage withTable(W, H, k.type, k.palette, k.alpha, 1, key);
        TestImage withoutTable(W, H, k.type, k.palette, k.alpha, 0, key);
        ASSERT_GE(MemImgLoadBaseImage(&base, nullptr, withTable.get(), 0, 0, W, H, 0, 0, 1), 0);
        ASSERT_GE(MemImgLoadBaseImage(&base, nullptr, withoutTable.get(), 0, 0, W, H, 0, 0, 1), 0);
        ASSERT_EQ(withTable.store()->RunTableValid, 1);
        ASSERT_EQ(withoutTable.store()->RunTableValid, 0);
        FreeBaseImage(&base);

        // The blend image has the source's full size, because a smaller one would make both draws
        // empty and the comparison meaningless.
        TestImage blend(W, H, 2);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) blend.Set(x, y, random.Next() & 0xFF);

        // Each kind goes through 7 * 3 * 2 * 2 = 84 combinations of mode, parameter, brightness
        // and blend image.
        for (int mode : modes) {
            for (int param : {1, 128, 255}) {
                for (std::uint32_t bright : {0xFFFFFFu, 0x80C040u}) {
                    for (const MEMIMG* b :
                         {static_cast<const MEMIMG*>(nullptr), static_cast<const MEMIMG*>(blend.get())}) {
                        SCOPED_TRACE(testing::Message()
                                     << "type " << k.type << " palette " << k.palette << " alpha " << k.alpha
                                     << " mode " << mode << " param " << param << " bright " << std::hex
                                     << bright << " blend " << (b != nullptr));
                        MemImgSetBlendMode(mode, param);
                        MemImgSetDrawBright(bright);
                        const auto runs = Draw(withTable, k.type, 5, 1, b);
                        const auto pixels = Draw(withoutTable, k.type, 5, 1, b);
                        ASSERT_EQ(runs, pixels);
                        // The mode 1 comparison is needed once per brightness and blend image, so
                        // it hangs on one mode and parameter only.
                        if (mode == 0 && param == 255) {
                            for (int trans : {0, 1}) {
                                const auto copy = Draw(withoutTable, k.type, 6, trans, b);
                                MemImgSetBlendMode(1, 255);
                                ASSERT_EQ(Draw(withoutTable, k.type, 6, trans, b), copy) << "trans " << trans;
                                // Back to mode 0 before the next trans value; otherwise its
                                // reference copy would be drawn in mode 1 and compared with
                                // itself.
                                MemImgSetBlendMode(0, 255);
                            }
                        }
                    }
                }
            }
        }

        // A view of part of the image cannot use the table; it draws the same as
        // the same part of the image without one.
        MemImgSetBlendMode(0, 255);
        // The loops end with brightness 0x80C040 still set, and mode 11 before the reset above, so
        // both are returned to plain drawing here.
        MemImgSetDrawBright(0xFFFFFF);
        MEMIMG viewWith{}, viewWithout{};
        MemImgMakeView(&viewWith, withTable.get(), 3, 2, 20, 5);
        MemImgMakeView(&viewWithout, withoutTable.get(), 3, 2, 20, 5);
        TestImage d1(24, 8, k.type), d2(24, 8, k.type);
        d1.Fill(0);
        d2.Fill(0);
        MemImgBlit(d1.get(), &viewWith, 1, 1, 1, nullptr);
        MemImgBlit(d2.get(), &viewWithout, 1, 1, 1, nullptr);
        EXPECT_EQ(d1.Pixels(), d2.Pixels());
        MemImgRelease(&viewWith);
        MemImgRelease(&viewWithout);
    }
}

} // namespace
