// The image conversions that go through GDI: a DIB described as a BASEIMAGE,
// and DIB-section bitmaps made from a DIB or an image file, mirrored on request
// and in a wanted format.
#include "Windows/VaImageWin.h"

#include "../../../platform/win32/Win32GdiTestUtil.h"
#include "../VaCodecsTestUtil.h"
#include "../VaFileTestSupport.h"
#include "../VaImageTestUtil.h"
#include "VaImageDecode.h"
#include "VaMemory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace VaVor;
using Win32Test::Canvas;
using Win32Test::Color;
using Win32Test::Dib;
using Win32Test::Layout;
using Win32Test::MakeDib;
using Win32Test::Stride;

// Colours that every layout here holds exactly (multiples of 8).
const Color Red{248, 0, 0}, Green{0, 248, 0}, Blue{0, 0, 248}, Grey{8, 16, 24}, Black{0, 0, 0};
// A 3 x 2 picture, top row first, and the same mirrored left to right.
const std::vector<Color> SmallPicture{Red, Green, Blue, Grey, Red, Green};
// Each row is reversed by itself and the rows keep their order: Red, Green, Blue becomes Blue,
// Green, Red, and Grey, Red, Green becomes Green, Red, Grey.
const std::vector<Color> Mirrored{Blue, Green, Red, Green, Red, Grey};
// A colour's place here is its pixel value in an indexed DIB: Red 1, Green 2, Blue 3, Grey 4.
// Black takes entry 0, which no pixel of the picture uses.
const std::vector<Color> PictureTable{Black, Red, Green, Blue, Grey};

// The colours of an R8G8B8 image, top row first.
std::vector<Color> ColorsOf(const BASEIMAGE& image) {
    std::vector<Color> out;
    for (int y = 0; y < image.Height; ++y) {
        // Rows are found through Pitch, not Width x 3, because they are padded: three pixels take
        // 9 bytes but the next row starts at byte 12. Within a pixel the bytes run blue, green,
        // red, hence the indices 2, 1, 0 below.
        const auto* row = static_cast<const std::uint8_t*>(image.Pixels) + y * image.Pitch;
        for (int x = 0; x < image.Width; ++x)
            out.push_back(Color{row[3 * x + 2], row[3 * x + 1], row[3 * x]});
    }
    return out;
}

// A DIB section's description and its colours, read back by drawing it into a
// true-colour canvas (indexed sections with the given table).
struct SectionView {
    Win32::DIBSECTION ds{};
    std::vector<Color> colors;
};
// Reads the section's geometry with GetObject, builds a matching header and lets GDI convert the
// raw bits to 24 bits, so that sections of any depth compare as plain colour lists. A DIBSECTION
// does not carry the colour table, so for an indexed section the caller must hand in the one the
// bitmap should have.
SectionView ViewSection(Win32::HBITMAP bitmap, const std::vector<Color>& table = {}) {
    SectionView v;
    // GetObject returns the bytes it filled in. A bitmap that is no DIB section yields only the
    // smaller BITMAP, so the size check also proves the kind of bitmap.
    EXPECT_EQ(Win32::GetObjectA(bitmap, sizeof(v.ds), &v.ds), static_cast<int>(sizeof(v.ds)));
    const Win32::BITMAPINFOHEADER& h = v.ds.dsBmih;
    Layout layout{
        h.biBitCount, h.biCompression, {v.ds.dsBitfields[0], v.ds.dsBitfields[1], v.ds.dsBitfields[2]}};
    const auto header = Win32Test::MakeHeader(layout, h.biWidth, h.biHeight, table);
    // A top-down DIB has a negative biHeight; the scan-line count for GDI needs its absolute
    // value.
    const int height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    Canvas canvas({24}, h.biWidth, -height);
    // The return value is the number of scan lines set, so anything but the full height means that
    // GDI could not read the bits as the header describes them.
    EXPECT_EQ(Win32::SetDIBitsToDevice(canvas.dc(), 0, 0, h.biWidth, height, 0, 0, 0, height,
                                       v.ds.dsBm.bmBits, Win32Test::Info(header), Win32::DIB_RGB_COLORS),
              height);
    v.colors = canvas.All();
    return v;
}

// For these layouts the function returns the copy argument itself, and that argument decides who
// owns the pixels: with 1 the image gets a buffer of its own, with 0 and 2 it points into the
// DIB's bits. The description must be the same in all three cases.
TEST(WrapBitmapTest, TopDownDirectColourIsDescribedInPlace) {
    // The unused mask is what the three channel masks leave of the pixel: 16 bits less 0x7FFF
    // leaves 0x8000, and three 10-bit channels in 32 bits leave 0xC0000000. The spare bits are
    // expected there and not as alpha.
    const struct {
        const char* what;
        Layout layout;
        std::uint32_t red, green, blue, unused;
    } cases[] = {
        {"16 bits", {16}, 0x7C00, 0x3E0, 0x1F, 0x8000},
        {"16 bits 5-6-5", {16, Win32::BI_BITFIELDS, {0xF800, 0x7E0, 0x1F}}, 0xF800, 0x7E0, 0x1F, 0},
        {"24 bits", {24}, 0xFF0000, 0xFF00, 0xFF, 0},
        {"32 bits, bit fields",
         {32, Win32::BI_BITFIELDS, {0xFF0000, 0xFF00, 0xFF}},
         0xFF0000,
         0xFF00,
         0xFF,
         0xFF000000u},
        {"32 bits, 10-bit channels",
         {32, Win32::BI_BITFIELDS, {0x3FF00000, 0xFFC00, 0x3FF}},
         0x3FF00000,
         0xFFC00,
         0x3FF,
         0xC0000000u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Dib dib = MakeDib(c.layout, 3, SmallPicture, true);
        // DIB rows are padded to four bytes, so three pixels take 8 bytes at 16 bits (6 used), 12
        // at 24 bits (9 used) and 12 at 32 bits.
        const int stride = Stride(c.layout.bits, 3);
        for (int copy : {0, 1, 2}) {
            BASEIMAGE image;
            const int result = WrapBitmapAsBaseImage(dib.header.data(), dib.bits.data(), &image, copy);
            // This has to stop the test on failure, since the checks below read the image, and the
            // copy branch frees its pixels.
            ASSERT_EQ(result, copy);
            EXPECT_EQ(image.Width, 3);
            EXPECT_EQ(image.Height, 2);
            EXPECT_EQ(image.Pitch, stride);
            const COLORFORMAT& f = image.ColorFormat;
            EXPECT_EQ(f.ColorBitDepth, c.layout.bits);
            EXPECT_EQ(f.BytesPerPixel, c.layout.bits / 8);
            EXPECT_EQ(f.RedMask, c.red);
            EXPECT_EQ(f.GreenMask, c.green);
            EXPECT_EQ(f.BlueMask, c.blue);
            EXPECT_EQ(f.AlphaMask, 0u);
            EXPECT_EQ(f.UnusedMask, c.unused);
            if (copy == 1) {
                EXPECT_NE(image.Pixels, dib.bits.data());
                EXPECT_EQ(std::memcmp(image.Pixels, dib.bits.data(), dib.bits.size()), 0);
                // Only the copy is released here; in the other two cases the memory belongs to the
                // DIB's own vector.
                MemFree(image.Pixels);
            } else {
                EXPECT_EQ(image.Pixels, dib.bits.data());
            }
        }
    }
}

// Indexed and bottom-up sources cannot be described in place, so even with a copy argument of 0
// the result is 1, the value that stands for pixels in memory of their own. Whatever the source,
// the image comes out as 24 bits with the top row first.
TEST(WrapBitmapTest, OtherBitmapsAreDrawnIntoTrueColour) {
    // The 1-bit case needs a picture of its own because its table holds just two colours, while
    // SmallPicture uses four.
    const struct {
        const char* what;
        Layout layout;
        bool topDown;
        std::vector<Color> pixels, table;
    } cases[] = {
        {"8 bits bottom-up", {8}, false, SmallPicture, PictureTable},
        {"8 bits top-down", {8}, true, SmallPicture, PictureTable},
        {"4 bits", {4}, true, SmallPicture, PictureTable},
        {"1 bit", {1}, false, {Red, Grey, Grey, Grey, Red, Red}, {Red, Grey}},
        {"24 bits bottom-up", {24}, false, SmallPicture, {}},
        {"16 bits 5-6-5 bottom-up",
         {16, Win32::BI_BITFIELDS, {0xF800, 0x7E0, 0x1F}},
         false,
         SmallPicture,
         {}},
        {"32 bits bottom-up", {32}, false, SmallPicture, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Dib dib = MakeDib(c.layout, 3, c.pixels, c.topDown, c.table);
        VaVorTest::OwnedImage image;
        ASSERT_EQ(WrapBitmapAsBaseImage(dib.header.data(), dib.bits.data(), image.get(), 0), 1);
        EXPECT_EQ(image->ColorFormat.ColorBitDepth, 24);
        EXPECT_EQ(image->ColorFormat.BytesPerPixel, 3);
        EXPECT_EQ(image->ColorFormat.RedMask, 0xFF0000u);
        // Three pixels of 3 bytes make 9, rounded up to the next multiple of four.
        EXPECT_EQ(image->Pitch, 12);
        EXPECT_EQ(ColorsOf(image.image), c.pixels);
    }
}

TEST(WrapBitmapTest, RefusesWhatItCannotRead) {
    const Dib good = MakeDib({24}, 3, SmallPicture, true);
    BASEIMAGE image;
    // A 32-bit BI_RGB bitmap has no description of its own.
    const Dib rgb32 = MakeDib({32}, 3, SmallPicture, true);
    // The row order matters here: this bitmap is top-down, while the same 32-bit layout stored
    // bottom-up is drawn into 24 bits in the test above.
    EXPECT_EQ(WrapBitmapAsBaseImage(rgb32.header.data(), rgb32.bits.data(), &image, 0), -1);
    // Run-length data GDI cannot draw is a failure, not a black picture.
    Dib rle = MakeDib({8}, 3, SmallPicture, false, PictureTable);
    // Offset 16 of a BITMAPINFOHEADER is biCompression. Only the header is changed; the bits are
    // still the plain indices that MakeDib wrote.
    Win32Test::Put32(rle.header, 16, Win32::BI_RLE8);
    EXPECT_EQ(WrapBitmapAsBaseImage(rle.header.data(), rle.bits.data(), &image, 0), -1);
    Dib core = good;
    // Offset 0 is the header's own size, and 12 is the size of the older BITMAPCOREHEADER, whose
    // fields are laid out differently.
    Win32Test::Put32(core.header, 0, 12);
    EXPECT_EQ(WrapBitmapAsBaseImage(core.header.data(), core.bits.data(), &image, 0), -1);
    Dib masks = MakeDib({16, Win32::BI_BITFIELDS, {0xF800, 0x7E0, 0x1F}}, 3, SmallPicture, true);
    // With a 40-byte header the first mask, red, starts at offset 40. 0xF80000 covers bits 19 to
    // 23, which a 16-bit pixel does not have.
    Win32Test::Put32(masks.header, 40, 0xF80000);
    EXPECT_EQ(WrapBitmapAsBaseImage(masks.header.data(), masks.bits.data(), &image, 0), -1);
    EXPECT_EQ(WrapBitmapAsBaseImage(good.header.data(), nullptr, &image, 0), -1);
    EXPECT_EQ(WrapBitmapAsBaseImage(nullptr, good.bits.data(), &image, 0), -1);
}

// Turns a setter that fills a format through a pointer into an expression that can initialise a
// variable. The setter's int result is dropped.
COLORFORMAT FormatBy(int (*set)(COLORFORMAT*)) {
    COLORFORMAT f{};
    set(&f);
    return f;
}

// Runs 7 conversions, each from both row orders and with and without mirroring, 28 sections in
// all. Source order and mirroring must affect nothing but the colours' left-to-right order.
TEST(CreateDIBGraphTest, SectionsInTheWantedFormatMirroredOnRequest) {
    const Layout rgb16Fields{16, Win32::BI_BITFIELDS, {0x7C00, 0x3E0, 0x1F}};
    const struct {
        const char* what;
        Layout source;
        int (*wanted)(COLORFORMAT*); // null: no wanted format
        Layout want;
        // The depth expected in the caller's format after the call, because the function writes
        // back what it really made: A8R8G8B8 asked of a 24-bit source ends as 24. The 0 of the
        // cases without a format is not checked.
        int wantedDepthAfter;
    } cases[] = {
        {"24 bits as they are", {24}, nullptr, {24}, 0},
        {"X1R5G5B5", {24}, SetX1R5G5B5ColorFormat, rgb16Fields, 16},
        {"R5G6B5 from 8 bits",
         {8},
         SetR5G6B5ColorFormat,
         {16, Win32::BI_BITFIELDS, {0xF800, 0x7E0, 0x1F}},
         16},
        {"A8R8G8B8 from 8 bits",
         {8},
         SetArgb8ColorFormat,
         {32, Win32::BI_BITFIELDS, {0xFF0000, 0xFF00, 0xFF}},
         32},
        {"A8R8G8B8 from 24 bits becomes R8G8B8", {24}, SetArgb8ColorFormat, {24}, 24},
        {"R8G8B8 from 8 bits", {8}, SetRgb888ColorFormat, {24}, 24},
        {"16 bits without a wish become 24", {16}, nullptr, {24}, 0},
    };
    for (const auto& c : cases)
        for (bool topDown : {false, true})
            for (int reverse : {0, 1}) {
                SCOPED_TRACE(std::string(c.what) + (topDown ? " top-down" : " bottom-up") +
                             (reverse ? " reversed" : ""));
                // Only the 8-bit sources are indexed, so the others get an empty table.
                const Dib dib = MakeDib(c.source, 3, SmallPicture, topDown,
                                        c.source.bits == 8 ? PictureTable : std::vector<Color>{});
                COLORFORMAT wanted{};
                if (c.wanted) c.wanted(&wanted);
                Win32::HBITMAP bitmap =
                    CreateDIBGraph(dib.header.data(), dib.bits.data(), reverse, c.wanted ? &wanted : nullptr);
                ASSERT_NE(bitmap, nullptr);
                const SectionView view = ViewSection(bitmap);
                EXPECT_EQ(view.ds.dsBmih.biBitCount, c.want.bits);
                EXPECT_EQ(view.ds.dsBmih.biCompression, c.want.compression);
                // The height is negative for bottom-up sources too: the sections made are top-down
                // in every case.
                EXPECT_EQ(view.ds.dsBmih.biHeight, -2);
                // The masks are compared only for bit-field sections; the 24-bit ones have a fixed
                // channel order.
                if (c.want.compression == Win32::BI_BITFIELDS) {
                    for (int k = 0; k < 3; ++k) EXPECT_EQ(view.ds.dsBitfields[k], c.want.masks[k]);
                }
                EXPECT_EQ(view.colors, reverse ? Mirrored : SmallPicture);
                if (c.wanted) {
                    EXPECT_EQ(wanted.ColorBitDepth, c.wantedDepthAfter);
                }
                // The bitmap belongs to the caller, who must delete it.
                EXPECT_TRUE(Win32::DeleteObject(bitmap));
            }
}

TEST(CreateDIBGraphTest, EightBitsKeepTheirIndicesAndTable) {
    // Entries 1 and 5 hold the same colour; the index in the file is kept.
    std::vector<Color> table = PictureTable;
    // Becomes entry 5, a second Red beside entry 1.
    table.push_back(Red);
    Dib dib = MakeDib({8}, 3, SmallPicture, true, table);
    // Byte 4 starts the second row, since three one-byte pixels are padded to four. The pixel was
    // Grey, entry 4.
    dib.bits[4] = 5; // pixel (0, 1) is red through entry 5
    Win32::HBITMAP bitmap = CreateDIBGraph(dib.header.data(), dib.bits.data(), 0, nullptr);
    ASSERT_NE(bitmap, nullptr);
    const SectionView view = ViewSection(bitmap, table);
    EXPECT_EQ(view.ds.dsBmih.biBitCount, 8);
    const auto* bits = static_cast<const std::uint8_t*>(view.ds.dsBm.bmBits);
    // Two rows of four bytes, the 0 at the end of each being padding. Matching by colour instead
    // of copying the indices could turn the 5 into a 1.
    EXPECT_EQ(std::vector<std::uint8_t>(bits, bits + 8), (std::vector<std::uint8_t>{1, 2, 3, 0, 5, 1, 2, 0}));
    EXPECT_TRUE(Win32::DeleteObject(bitmap));
}

TEST(CreateDIBGraphTest, AWantedPaletteFormatBringsItsOwnTable) {
    // A true-colour source asked for in an 8-bit palette format: the section's
    // table is the wanted palette, and each pixel takes its entry.
    COLORFORMAT wanted{};
    SetPal8ColorFormat(&wanted, 0);
    const int indices[3] = {7, 56, 192};
    std::vector<Color> pixels;
    // Taking the source colours from the palette itself gives each pixel an exact match, so the
    // expected index is known without relying on how GDI picks a nearest colour.
    for (int i : indices)
        pixels.push_back(Color{wanted.Palette[i].Red, wanted.Palette[i].Green, wanted.Palette[i].Blue});
    const Dib dib = MakeDib({24}, 3, pixels, true);
    Win32::HBITMAP bitmap = CreateDIBGraph(dib.header.data(), dib.bits.data(), 0, &wanted);
    ASSERT_NE(bitmap, nullptr);
    Win32::DIBSECTION ds{};
    ASSERT_EQ(Win32::GetObjectA(bitmap, sizeof(ds), &ds), static_cast<int>(sizeof(ds)));
    EXPECT_EQ(ds.dsBmih.biBitCount, 8);
    const auto* bits = static_cast<const std::uint8_t*>(ds.dsBm.bmBits);
    // One row of three pixels; the fourth byte of the section's row is padding and is not
    // compared.
    EXPECT_EQ(std::vector<std::uint8_t>(bits, bits + 3), (std::vector<std::uint8_t>{7, 56, 192}));
    EXPECT_TRUE(Win32::DeleteObject(bitmap));
}

TEST(CreateDIBGraphTest, FailuresGiveNoBitmap) {
    // Declared before the failing calls because the message they log is read back through it.
    VaVorTest::ScopedLogDirectory log;
    const Dib dib = MakeDib({24}, 3, SmallPicture, true);
    // A wanted format GDI has no section for.
    COLORFORMAT channels = VaVorTest::ChannelFormat(4, 16, 1);
    EXPECT_EQ(CreateDIBGraph(dib.header.data(), dib.bits.data(), 0, &channels), nullptr);
    EXPECT_NE(log.ReadLog().find("ＤＩＢの作成に失敗しました3"), std::string::npos);
    // A source GDI cannot draw.
    Dib bad = MakeDib({4}, 3, SmallPicture, true, PictureTable);
    // Offset 32 is biClrUsed; a 4-bit pixel can address 16 entries, so 40 is out of range.
    Win32Test::Put32(bad.header, 32, 40); // more colours than 4 bits hold
    EXPECT_EQ(CreateDIBGraph(bad.header.data(), bad.bits.data(), 0, nullptr), nullptr);
    // Repeated with mirroring on, which must fail in the same way and not hand back an undrawn
    // section.
    EXPECT_EQ(CreateDIBGraph(bad.header.data(), bad.bits.data(), 1, nullptr), nullptr);
    EXPECT_EQ(CreateDIBGraph(nullptr, dib.bits.data(), 0, nullptr), nullptr);
    EXPECT_EQ(CreateDIBGraph(dib.header.data(), nullptr, 0, nullptr), nullptr);
}

class CreateDIBFromImageTest : public VaVorTest::FileLayerTest {
protected:
    void SetUp() override {
        // The override replaces the base version, so the file layer is set up only if it is called
        // here.
        FileLayerTest::SetUp();
        VaVorTest::EnsureImageModule();
    }
};

// Takes both ways in, a file by its path and an image in memory, down to the same section checks,
// then gives each of them something that cannot become a bitmap.
TEST_F(CreateDIBFromImageTest, PngAndBmpFilesBecomeSections) {
    VaVorTest::PngSpec shape;
    shape.width = 3, shape.height = 2;
    std::vector<VaVorTest::Bytes> rows(2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            const Color c = SmallPicture[y * 3 + x];
            // PNG stores red, green, blue, the reverse of a DIB's byte order, so a missed swap
            // would show up as Red and Blue exchanged.
            rows[y].insert(rows[y].end(), {c.r, c.g, c.b});
        }
    const VaVorTest::Bytes png = VaVorTest::EncodePng(shape, rows);
    const std::u16string path = (Folder() / "picture.png").u16string();
    WriteBytes(Folder() / "picture.png", png);
    for (int reverse : {0, 1}) {
        Win32::HBITMAP bitmap = CreateDIBFromImageFile(path.c_str(), reverse, nullptr);
        ASSERT_NE(bitmap, nullptr);
        EXPECT_EQ(ViewSection(bitmap).colors, reverse ? Mirrored : SmallPicture);
        EXPECT_TRUE(Win32::DeleteObject(bitmap));
    }

    // An 8-bit bottom-up BMP in memory, asked for as R8G8B8.
    const Dib dib = MakeDib({8}, 3, SmallPicture, false, PictureTable);
    // The 14 bytes of a BITMAPFILEHEADER, which a DIB in memory lacks. The two fields set next are
    // the file size at offset 2 and the distance to the pixels at offset 10.
    VaVorTest::Bytes bmp{'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    Win32Test::Put32(bmp, 2, static_cast<std::uint32_t>(14 + dib.header.size() + dib.bits.size()));
    // The DIB header already includes the colour table, so the pixels start right after it.
    Win32Test::Put32(bmp, 10, static_cast<std::uint32_t>(14 + dib.header.size()));
    bmp.insert(bmp.end(), dib.header.begin(), dib.header.end());
    bmp.insert(bmp.end(), dib.bits.begin(), dib.bits.end());
    COLORFORMAT rgb = FormatBy(SetRgb888ColorFormat);
    Win32::HBITMAP bitmap = CreateDIBFromImage(nullptr, bmp.data(), static_cast<int>(bmp.size()), 1, 0, &rgb);
    ASSERT_NE(bitmap, nullptr);
    const SectionView view = ViewSection(bitmap);
    EXPECT_EQ(view.ds.dsBmih.biBitCount, 24);
    // The file stores its bottom row first, so equality with SmallPicture shows that the rows were
    // put back in top-down order.
    EXPECT_EQ(view.colors, SmallPicture);
    EXPECT_TRUE(Win32::DeleteObject(bitmap));

    // A run of one repeated byte carries no image signature, so the data must be refused.
    const VaVorTest::Bytes junk(64, 0x5A);
    EXPECT_EQ(CreateDIBFromImage(nullptr, junk.data(), static_cast<int>(junk.size()), 1, 0, nullptr),
              nullptr);
    // Held in a variable because the call takes a bare pointer into the string.
    const std::u16string missing = (Folder() / "none.png").u16string();
    EXPECT_EQ(CreateDIBFromImageFile(missing.c_str(), 0, nullptr), nullptr);
}

} // namespace
