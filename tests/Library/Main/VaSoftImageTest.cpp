#include "VaSoftImage.h"

#include "VaMemory.h"
#include "VaSoftImageTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

using namespace VaSoftImageTest;
using VaVor::MemImgKernel::SetSpanIsa;
using VaVor::MemImgKernel::SpanIsa;

namespace {

class MemImgTest : public DrawStateFixture {};

TEST_F(MemImgTest, PitchAndUnitSizeFollowColourTypeAndFlags) {
    struct Case {
        int width, type, palette, alpha, pitch;
        int expectedPitch, expectedUnit;
    };
    const Case cases[] = {
        {3, 0, 0, 0, -1, 16, 2},   // 6 bytes rounded up to 16
        {4, 1, 0, 0, -1, 16, 4},   // exactly 16
        {5, 1, 0, 0, -1, 32, 4},   // 20 bytes rounded up
        {3, 0, 0, 1, -1, 16, 4},   // 16-bit with alpha: 32-bit units
        {3, 1, 1, 0, -1, 16, 1},   // palette: one byte
        {17, 2, 0, 0, -1, 32, 1},  // single channel 8-bit
        {3, 3, 0, 0, -1, 16, 2},   // single channel 16-bit
        {3, 1, 0, 0, 100, 100, 4}, // explicit pitch kept
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "width " << c.width << " type " << c.type << " palette "
                                        << c.palette << " alpha " << c.alpha);
        MEMIMG image{};
        ASSERT_EQ(MemImgSetup(&image, c.width, 2, c.pitch, 0, c.type, c.palette, c.alpha, 0, nullptr), 0);
        EXPECT_EQ(image.Store->Pitch, c.expectedPitch);
        EXPECT_EQ(image.Store->ColorFormat->BytesPerPixel, c.expectedUnit);
        EXPECT_EQ(image.Magic, MemImgMagic);
        EXPECT_EQ(image.Store->RefCount, 1);
        EXPECT_EQ(image.Store->UseTransparent, 1);
        EXPECT_EQ(image.Pixels, image.Store->Pixels);
        MemImgRelease(&image);
        EXPECT_EQ(image.Magic, 0u);
        EXPECT_EQ(image.Store, nullptr);
    }
}

TEST_F(MemImgTest, FlagsAreNormalisedAndPlanesFollowThem) {
    // Single channel: no palette, alpha or auxiliary planes even when asked for.
    TestImage gray(4, 4, 2, 1, 1, 1);
    ASSERT_EQ(gray.setupResult(), 0);
    EXPECT_EQ(gray.store()->PaletteFlag, 0);
    EXPECT_EQ(gray.store()->AlphaFlag, 0);
    EXPECT_EQ(gray.store()->Palette, nullptr);
    EXPECT_EQ(gray.store()->Premultiplied, nullptr);
    EXPECT_EQ(gray.store()->RunTable, nullptr);
    EXPECT_EQ(gray.get()->Premultiplied, nullptr);

    // Palette wins over alpha.
    TestImage palette(4, 4, 1, 1, 1, 1);
    ASSERT_EQ(palette.setupResult(), 0);
    EXPECT_EQ(palette.store()->PaletteFlag, 1);
    EXPECT_EQ(palette.store()->AlphaFlag, 0);
    ASSERT_NE(palette.store()->Palette, nullptr);
    EXPECT_EQ(palette.store()->PaletteCopy, palette.store()->Palette + 1024);
    EXPECT_EQ(palette.store()->Premultiplied, nullptr);
    EXPECT_NE(palette.store()->RunTable, nullptr);

    // Alpha with extra planes gets both planes; without, neither.
    TestImage alpha(4, 4, 1, 0, 1, 1);
    EXPECT_NE(alpha.store()->Premultiplied, nullptr);
    EXPECT_EQ(alpha.get()->Premultiplied, alpha.store()->Premultiplied);
    EXPECT_NE(alpha.store()->RunTable, nullptr);
    TestImage plain(4, 4, 1, 0, 1, 0);
    EXPECT_EQ(plain.store()->Premultiplied, nullptr);
    EXPECT_EQ(plain.store()->RunTable, nullptr);
}

TEST_F(MemImgTest, SetupRefusesASetUpRecordAndBadSizes) {
    TestImage image(4, 4, 1);
    MEMIMG_STORE* store = image.store();
    EXPECT_EQ(MemImgSetup(image.get(), 8, 8, -1, 0, 1, 0, 0, 0, nullptr), -1);
    EXPECT_EQ(image.store(), store);
    EXPECT_EQ(image.get()->Width, 4);

    struct Case {
        int width, height, pitch, type;
    };
    const Case bad[] = {{-1, 4, -1, 1}, {4, -1, -1, 1}, {4, 4, 15, 1},         {4, 4, -2, 1},
                        {4, 4, -1, 4},  {4, 4, -1, -1}, {0x40000000, 1, -1, 1}};
    for (const Case& c : bad) {
        SCOPED_TRACE(testing::Message()
                     << c.width << "x" << c.height << " pitch " << c.pitch << " type " << c.type);
        MEMIMG other{};
        EXPECT_EQ(MemImgSetup(&other, c.width, c.height, c.pitch, 0, c.type, 0, 0, 0, nullptr), -1);
        EXPECT_EQ(MemImgIsValid(&other), 0);
        EXPECT_EQ(other.Store, nullptr);
    }
}

TEST_F(MemImgTest, ExternalBufferIsUsedAndNotFreed) {
    alignas(16) static std::uint8_t buffer[64 * 2];
    MEMIMG image{};
    ASSERT_EQ(MemImgSetup(&image, 16, 2, 64, 0, 1, 0, 0, 0, buffer), 0);
    EXPECT_EQ(image.Pixels, buffer);
    EXPECT_EQ(image.Store->ExternalBuffer, 1);
    MemImgRawFill(&image, nullptr, 0x00ABCDEF);
    EXPECT_EQ(buffer[64 + 60], 0xEF);
    MemImgRelease(&image); // must not free the caller's buffer
}

TEST_F(MemImgTest, CreateUsesTheDefaultColourType) {
    MEMIMG image{};
    MemImgSetDefaultColorType(0);
    ASSERT_EQ(MemImgCreate(&image, 3, 3, -1), 0);
    EXPECT_EQ(image.Store->ColorType, 0);
    EXPECT_EQ(image.Store->PaletteFlag, 0);
    EXPECT_EQ(image.Store->AlphaFlag, 0);
    EXPECT_EQ(image.Store->RunTable, nullptr);
    MemImgRelease(&image);
    ASSERT_EQ(MemImgCreate(&image, 3, 3, 1), 0);
    EXPECT_EQ(image.Store->ColorType, 1);
    MemImgRelease(&image);
}

TEST_F(MemImgTest, ViewsShareTheStoreAndKeepItAlive) {
    const int blocksBefore = MemGetCount();
    {
        MEMIMG image{};
        ASSERT_EQ(MemImgSetup(&image, 4, 4, 16, 0, 1, 0, 1, 1, nullptr), 0);
        MEMIMG view{};
        MemImgMakeView(&view, &image, 1, 1, 2, 2);
        ASSERT_EQ(MemImgIsValid(&view), 1);
        EXPECT_EQ(view.Pixels, image.Pixels + 20);
        EXPECT_EQ(view.Premultiplied, image.Premultiplied + 20);
        EXPECT_EQ(view.Width, 2);
        EXPECT_EQ(view.Store, image.Store);
        EXPECT_EQ(image.Store->RefCount, 2);

        // A view of a view is offset from the view.
        MEMIMG inner{};
        MemImgMakeView(&inner, &view, 1, 0, 1, 1);
        EXPECT_EQ(inner.Pixels, image.Pixels + 24);
        EXPECT_EQ(image.Store->RefCount, 3);
        MemImgRelease(&inner);

        MemImgRelease(&view);
        EXPECT_EQ(MemImgIsValid(&view), 0);
        EXPECT_EQ(image.Store->RefCount, 1);
        MemImgRawFill(&image, nullptr, 7); // still usable
        MemImgRelease(&image);
    }
    EXPECT_EQ(MemGetCount(), blocksBefore);
}

TEST_F(MemImgTest, ViewOutsideTheSourceIsNotMade) {
    TestImage image(4, 4, 1);
    struct Case {
        int x, y, width, height;
    };
    const Case outside[] = {{-1, 0, 2, 2}, {0, -1, 2, 2}, {3, 0, 2, 2},
                            {0, 3, 2, 2},  {0, 0, -1, 2}, {0x7FFFFFFF, 0, 2, 2}};
    for (const Case& c : outside) {
        MEMIMG view{};
        MemImgMakeView(&view, image.get(), c.x, c.y, c.width, c.height);
        EXPECT_EQ(MemImgIsValid(&view), 0) << c.x << "," << c.y << " " << c.width << "x" << c.height;
    }
    EXPECT_EQ(image.store()->RefCount, 1);

    MEMIMG unset{};
    MEMIMG view{};
    MemImgMakeView(&view, &unset, 0, 0, 1, 1);
    EXPECT_EQ(MemImgIsValid(&view), 0);
}

TEST_F(MemImgTest, ReleaseAndValidityOfRecordsNeverSetUp) {
    MEMIMG image{};
    MemImgRelease(&image);
    EXPECT_EQ(MemImgIsValid(&image), 0);
    EXPECT_EQ(MemImgIsValid(nullptr), 0);
    MemImgRelease(nullptr);
}

TEST_F(MemImgTest, RawFillClampsToTheImageForEveryUnitSize) {
    struct Case {
        int type, palette, alpha;
        std::uint32_t value, stored;
    };
    const Case cases[] = {
        {2, 0, 0, 0x1234ABu, 0xABu},         // 1 byte
        {0, 0, 0, 0x1234ABCDu, 0xABCDu},     // 2 bytes
        {1, 0, 0, 0x89ABCDEFu, 0x89ABCDEFu}, // 4 bytes
        {1, 1, 0, 0x17u, 0x17u},             // palette: 1 byte
        {0, 0, 1, 0x00FF1234u, 0x00FF1234u}, // 16-bit with alpha: 4 bytes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "type " << c.type << " palette " << c.palette << " alpha " << c.alpha);
        // Two rows of six pixels once clamped, inside an image with a row above and below.
        TestImage image(7, 4, c.type, c.palette, c.alpha);
        image.Fill(0);
        const RECT rect{1, 1, 9, 3};
        MemImgRawFill(image.get(), &rect, c.value);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 7; ++x)
                EXPECT_EQ(image.Get(x, y), (y >= 1 && y <= 2 && x >= 1) ? c.stored : 0u) << x << "," << y;
    }

    TestImage image(5, 3, 1);
    image.Fill(0);
    const RECT empty{-4, 0, -1, 3};
    MemImgRawFill(image.get(), &empty, 5);
    for (std::uint32_t v : image.Pixels()) EXPECT_EQ(v, 0u);
    MemImgRawFill(image.get(), nullptr, 5);
    for (std::uint32_t v : image.Pixels()) EXPECT_EQ(v, 5u);
}

// Every form of the raw fill (the plain one and each vector form the processor has) against a model
// of its rule: in a rectangle clipped to the image every pixel takes the value, and every other byte
// of the buffer (the rows' ends past the image's width and the bytes before the first row included)
// keeps its own. The buffers' pitches and starts put the rows at many offsets from a vector's
// alignment, and a 32-bit pixel's first byte at each of the four from it; the rectangles start at
// even and odd pixels and are 1 to 70 pixels and wider, so that the vector forms' stores at the row's
// start, between and at its end meet in every overlap, and whole images of rows without a gap fill
// as one run.
class MemImgFillTest : public SpanFormFixture {};

TEST_F(MemImgFillTest, RawFillWritesTheClippedRectangleAloneInEveryFormFromEveryAlignment) {
    struct Format {
        int type, palette, alpha, unit;
    };
    const Format formats[] = {
        {2, 0, 0, 1}, // single channel 8-bit
        {1, 1, 0, 1}, // palette
        {0, 0, 0, 2}, // R5G6B5
        {3, 0, 0, 2}, // single channel 16-bit
        {1, 0, 0, 4}, // X8R8G8B8
        {1, 0, 1, 4}, // A8R8G8B8
        {0, 0, 1, 4}, // R5G6B5 with alpha
    };
    struct Layout {
        int pitchExtra; // bytes past the image's width in each row
        int shift;      // bytes before the first row in the buffer
    };
    const Layout layouts[] = {{0, 0}, {1, 0}, {6, 3}, {19, 1}};
    constexpr int W = 160, H = 6;
    std::vector<RECT> rects;
    for (int left : {0, 1, 3})
        for (int width = 1; width <= 70; ++width) rects.push_back(RECT{left, 1, left + width, 5});
    for (int width : {96, 127, 133, 157}) rects.push_back(RECT{3, 1, 3 + width, 5});
    const RECT clipped[] = {
        {-3, -2, 5, 3},   // past the left and top
        {150, 4, 170, 9}, // past the right and bottom
        {-10, -10, W + 10, H + 10},
        {0, 0, W, H},     // the whole image
        {5, 2, 5, 4},     // no width
        {10, 3, 20, 3},   // no height
        {20, 1, 10, 4},   // right before left
        {W, 0, W + 5, H}, // wholly outside
    };
    rects.insert(rects.end(), std::begin(clipped), std::end(clipped));

    // Value bytes all have the top bit set, the buffer's own bytes none.
    const std::uint32_t value = 0xC3A59687u;
    for (const Format& f : formats) {
        for (const Layout& l : layouts) {
            const int pitch = W * f.unit + l.pitchExtra;
            const std::size_t size = static_cast<std::size_t>(l.shift) + static_cast<std::size_t>(pitch) * H;
            std::vector<std::uint8_t> initial(size);
            for (std::size_t i = 0; i < size; ++i)
                initial[i] = static_cast<std::uint8_t>((i * 37 + 11) & 0x7F);
            std::vector<std::uint8_t> buffer(size);
            MEMIMG image{};
            ASSERT_EQ(
                MemImgSetup(&image, W, H, pitch, 0, f.type, f.palette, f.alpha, 0, buffer.data() + l.shift),
                0);
            ASSERT_EQ(image.Store->ColorFormat->BytesPerPixel, f.unit);
            for (const RECT& r : rects) {
                std::vector<std::uint8_t> expected = initial;
                for (int y = std::max(r.top, 0); y < std::min(r.bottom, H); ++y)
                    for (int x = std::max(r.left, 0); x < std::min(r.right, W); ++x)
                        for (int b = 0; b < f.unit; ++b)
                            expected[static_cast<std::size_t>(l.shift + y * pitch + x * f.unit + b)] =
                                static_cast<std::uint8_t>(value >> (8 * b));
                for (SpanIsa isa : {SpanIsa::Scalar, SpanIsa::Sse2, SpanIsa::Avx2}) {
                    if (!SetSpanIsa(isa)) continue; // not on this processor
                    std::copy(initial.begin(), initial.end(), buffer.begin());
                    MemImgRawFill(&image, &r, value);
                    if (std::memcmp(buffer.data(), expected.data(), size) == 0) continue;
                    const auto wrong = std::mismatch(buffer.begin(), buffer.end(), expected.begin());
                    const auto at = static_cast<int>(wrong.first - buffer.begin()) - l.shift;
                    ADD_FAILURE() << "type " << f.type << " palette " << f.palette << " alpha " << f.alpha
                                  << " pitch " << pitch << " shift " << l.shift << " form "
                                  << static_cast<int>(isa) << " rect " << r.left << "," << r.top << " to "
                                  << r.right << "," << r.bottom << ": byte " << at << " (row "
                                  << (at < 0 ? -1 : at / pitch) << ", byte " << (at < 0 ? at : at % pitch)
                                  << ") is " << int{*wrong.first} << ", not " << int{*wrong.second};
                }
            }
            MemImgRelease(&image);
        }
    }
}

TEST_F(MemImgTest, ColourFormatsAreSharedAndDescribeTheLayouts) {
    const COLORFORMAT* f16 = MemImgGetColorFormat(0, 0, 0);
    ASSERT_NE(f16, nullptr);
    EXPECT_EQ(f16, MemImgGetColorFormat(0, 0, 0));
    EXPECT_EQ(f16->ColorBitDepth, 16);
    EXPECT_EQ(f16->RedMask, 0xF800u);
    EXPECT_EQ(f16->GreenMask, 0x07E0u);
    EXPECT_EQ(f16->BlueMask, 0x001Fu);
    EXPECT_EQ(f16->AlphaMask, 0u);

    const COLORFORMAT* f16a = MemImgGetColorFormat(0, 1, 0);
    EXPECT_EQ(f16a->BytesPerPixel, 4);
    EXPECT_EQ(f16a->AlphaMask, 0xFF0000u);
    EXPECT_EQ(f16a->AlphaShift, 16);

    const COLORFORMAT* f32a = MemImgGetColorFormat(1, 1, 0);
    EXPECT_EQ(f32a->AlphaMask, 0xFF000000u);
    EXPECT_EQ(MemImgGetColorFormat(1, 0, 0)->UnusedMask, 0xFF000000u);
    EXPECT_EQ(MemImgGetColorFormat(1, 0, 1)->BytesPerPixel, 1);
    EXPECT_EQ(MemImgGetColorFormat(0, 0, 1)->BytesPerPixel, 1);

    const COLORFORMAT* g8 = MemImgGetColorFormat(2, 1, 1);
    EXPECT_EQ(g8, MemImgGetColorFormat(2, 0, 0));
    EXPECT_EQ(g8->BytesPerPixel, 1);
    EXPECT_EQ(g8->RedMask, 0xFFu);
    EXPECT_EQ(g8->AlphaWidth, 8);
    EXPECT_EQ(MemImgGetColorFormat(3, 0, 0)->BytesPerPixel, 2);
    EXPECT_EQ(MemImgGetColorFormat(3, 0, 0)->RedMask, 0xFFFFu);

    // Ten distinct formats; any other type has none.
    EXPECT_NE(MemImgGetColorFormat(0, 1, 1), MemImgGetColorFormat(0, 0, 1));
    EXPECT_NE(MemImgGetColorFormat(1, 1, 1), MemImgGetColorFormat(1, 0, 1));
    EXPECT_EQ(MemImgGetColorFormat(4, 0, 0), nullptr);
    EXPECT_EQ(MemImgGetColorFormat(-1, 0, 0), nullptr);
}

TEST_F(MemImgTest, CopyRectConvertsAndRefusesRectanglesOutsideEitherImage) {
    TestImage source(4, 4, 1);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) source.Set(x, y, Rgb32(x * 16, y * 16, 0));
    TestImage dest(4, 4, 0);
    dest.Fill(0);

    const RECT rect{1, 1, 3, 2};
    EXPECT_GE(MemImgCopyRect(dest.get(), source.get(), &rect, 2, 3), 0);
    EXPECT_EQ(dest.Get(2, 3), Rgb16(16 >> 3, 16 >> 2, 0));
    EXPECT_EQ(dest.Get(3, 3), Rgb16(32 >> 3, 16 >> 2, 0));
    EXPECT_EQ(dest.Get(1, 3), 0u);

    const RECT outsideSource{2, 2, 5, 3};
    EXPECT_LT(MemImgCopyRect(dest.get(), source.get(), &outsideSource, 0, 0), 0);
    EXPECT_LT(MemImgCopyRect(dest.get(), source.get(), &rect, 3, 0), 0);
    EXPECT_LT(MemImgCopyRect(dest.get(), source.get(), nullptr, 1, 0), 0);
    EXPECT_EQ(dest.Get(0, 0), 0u);
    EXPECT_GE(MemImgCopyRect(dest.get(), source.get(), nullptr, 0, 0), 0);
    EXPECT_EQ(dest.Get(3, 3), Rgb16(48 >> 3, 48 >> 2, 0));
}

TEST(ClampRectInto, RaisesReversedEdgesThenClampsIntoBounds) {
    struct Case {
        RECT rect, bounds, expected;
    };
    const Case cases[] = {
        {{1, 2, 3, 4}, {0, 0, 10, 10}, {1, 2, 3, 4}},     {{-5, -5, 20, 20}, {0, 0, 10, 10}, {0, 0, 10, 10}},
        {{5, 5, 2, 1}, {0, 0, 10, 10}, {5, 5, 5, 5}},     // reversed: right and bottom raised
        {{12, 3, 15, 4}, {0, 0, 10, 10}, {10, 3, 10, 4}}, // wholly right: empty
        {{-1, 0, 4, 4}, {1, 1, 3, 4}, {1, 1, 3, 4}},
    };
    for (const Case& c : cases) {
        RECT r = c.rect;
        EXPECT_EQ(ClampRectInto(&r, &c.bounds), 0);
        EXPECT_EQ(r.left, c.expected.left);
        EXPECT_EQ(r.top, c.expected.top);
        EXPECT_EQ(r.right, c.expected.right);
        EXPECT_EQ(r.bottom, c.expected.bottom);
    }
}

} // namespace
