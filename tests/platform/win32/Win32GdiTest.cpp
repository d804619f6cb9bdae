// GDI bitmaps in software: DIB sections, contexts and object lifetimes, and
// the drawing of every source layout into every destination layout.
#include "platform/win32/Win32Gdi.h"
#include "Win32GdiTestUtil.h"
#include "platform/win32/Win32Modules.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace Win32;
using namespace Win32Test;

namespace {

// Colours that every layout here holds exactly (multiples of 8).
const Color Red{248, 0, 0}, Green{0, 248, 0}, Blue{0, 0, 248}, Grey{8, 16, 24}, Black{0, 0, 0};

int DrawAll(HDC dc, const Dib& d, int width, int height) {
    return SetDIBitsToDevice(dc, 0, 0, width, height, 0, 0, 0, height, d.bits.data(), Info(d.header),
                             DIB_RGB_COLORS);
}

TEST(Win32Gdi, EntryPointsAreExportedByGdi32) {
    HMODULE gdi = LoadLibraryA("gdi32.dll");
    ASSERT_NE(gdi, nullptr);
    // Compares addresses, so a program that looks the function up at run time gets the very one it
    // would get by linking.
    EXPECT_EQ(GetProcAddress(gdi, "CreateDIBSection"), reinterpret_cast<FARPROC>(&CreateDIBSection));
    EXPECT_EQ(GetProcAddress(gdi, "StretchDIBits"), reinterpret_cast<FARPROC>(&StretchDIBits));
    EXPECT_NE(GetProcAddress(gdi, "CreateFontW"), nullptr);
    EXPECT_EQ(GetProcAddress(gdi, "CreateFontA"), nullptr);
    FreeLibrary(gdi);
}

TEST(Win32Gdi, SectionsPadRowsAndDescribeThemselves) {
    // Rows are padded to whole 32-bit units: 33 pixels of 1 bit need 2 units, so 8 bytes, and 5
    // pixels of 24 bits are 120 bits, so 4 units or 16 bytes. Plain 16 bits report the 5-5-5
    // masks, and indexed layouts report none.
    const struct {
        Layout layout;
        int width, height, stride;
        std::uint32_t masks[3];
    } cases[] = {
        {{1}, 33, 2, 8, {}},
        {{4}, 3, -2, 4, {}},
        {{8}, 5, 3, 8, {}},
        {{16}, 3, 1, 8, {0x7C00, 0x3E0, 0x1F}},
        {{16, BI_BITFIELDS, {0xF800, 0x7E0, 0x1F}}, 1, 1, 4, {0xF800, 0x7E0, 0x1F}},
        {{24}, 5, -4, 16, {0xFF0000, 0xFF00, 0xFF}},
        {{32, BI_BITFIELDS, {0xFF, 0xFF00, 0xFF0000}}, 2, 2, 8, {0xFF, 0xFF00, 0xFF0000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layout.bits);
        const Bytes header = MakeHeader(c.layout, c.width, c.height);
        void* bits = nullptr;
        HBITMAP bitmap = CreateDIBSection(nullptr, Info(header), DIB_RGB_COLORS, &bits, nullptr, 0);
        ASSERT_NE(bitmap, nullptr);
        // A negative height means that the top row comes first in memory; the number of rows is
        // its absolute value.
        const int rows = c.height < 0 ? -c.height : c.height;
        const Bytes zeros(static_cast<std::size_t>(c.stride) * rows, 0);
        EXPECT_EQ(std::memcmp(bits, zeros.data(), zeros.size()), 0);
        DIBSECTION ds{};
        // The size passed in selects the answer: room for a DIBSECTION gets the full description,
        // room for a BITMAP, further down, gets its first part.
        ASSERT_EQ(GetObjectA(bitmap, sizeof(ds), &ds), static_cast<int>(sizeof(ds)));
        EXPECT_EQ(ds.dsBm.bmWidth, c.width);
        EXPECT_EQ(ds.dsBm.bmHeight, rows);
        EXPECT_EQ(ds.dsBm.bmWidthBytes, c.stride);
        EXPECT_EQ(ds.dsBm.bmBitsPixel, c.layout.bits);
        EXPECT_EQ(ds.dsBm.bmBits, bits);
        // Keeps the sign, unlike bmHeight above, so a caller can still learn the row order.
        EXPECT_EQ(ds.dsBmih.biHeight, c.height);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(ds.dsBitfields[k], c.masks[k]);
        BITMAP bm{};
        EXPECT_EQ(GetObjectW(bitmap, sizeof(bm), &bm), static_cast<int>(sizeof(bm)));
        EXPECT_EQ(bm.bmWidthBytes, c.stride);
        // Comes last because the pixel memory belongs to the section and goes with it.
        EXPECT_TRUE(DeleteObject(bitmap));
    }
}

TEST(Win32Gdi, BadHeadersAreRefused) {
    // Makes a function that overwrites the 32-bit header field at a byte offset: 0 is the header's
    // size, 4 the width, 8 the height, 16 the compression and 32 the number of colours. The 16-bit
    // planes and depth, at 12 and 14, are set as single bytes in the cases.
    const auto put = [](int at, std::uint32_t v) { return [=](Bytes& h) { Put32(h, at, v); }; };
    // Each case breaks one thing in an otherwise good 2 by 2 header; where spoil is null, the
    // layout itself is the bad part. The height 0x80000000 has no positive counterpart in 32 bits,
    // so it can't be turned into a row count. 17 colours are one more than 4 bits can index, and
    // 100000 by 100000 pixels of 32 bits would take 40 GB.
    const struct {
        const char* what;
        Layout layout;
        std::function<void(Bytes&)> spoil;
    } cases[] = {
        {"core header size", {24}, put(0, 12)},
        {"odd header size", {24}, put(0, 44)},
        {"zero width", {24}, put(4, 0)},
        {"negative width", {24}, put(4, 0xFFFFFFFFu)},
        {"zero height", {24}, put(8, 0)},
        {"most negative height", {24}, put(8, 0x80000000u)},
        {"two planes", {24}, [](Bytes& h) { h[12] = 2; }},
        {"two bits", {8}, [](Bytes& h) { h[14] = 2; }},
        {"48 bits", {24}, [](Bytes& h) { h[14] = 48; }},
        {"bit fields at 24 bits", {24, BI_BITFIELDS}, nullptr},
        {"run-length compression", {8, BI_RLE8}, nullptr},
        {"unknown compression", {32}, put(16, 9)},
        {"more colours than the depth", {4}, put(32, 17)},
        {"mask beyond 16 bits", {16, BI_BITFIELDS, {0x1F0000, 0x3E0, 0x1F}}, nullptr},
        {"absurd size", {32}, [](Bytes& h) { Put32(h, 4, 100000), Put32(h, 8, 100000); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes header = MakeHeader(c.layout, 2, 2);
        if (c.spoil) c.spoil(header);
        // Starts as a non-null value so that the null expected below shows that the failing call
        // cleared it.
        void* bits = reinterpret_cast<void*>(1);
        EXPECT_EQ(CreateDIBSection(nullptr, Info(header), DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
        EXPECT_EQ(bits, nullptr);
        // The drawing call takes the same header from its caller and must refuse it as well,
        // reporting 0 lines.
        Canvas canvas({24}, 2, 2);
        const Bytes pixels(4096, 0);
        EXPECT_EQ(SetDIBitsToDevice(canvas.dc(), 0, 0, 2, 2, 0, 0, 0, 2, pixels.data(), Info(header),
                                    DIB_RGB_COLORS),
                  0);
    }
    const Bytes good = MakeHeader({24}, 2, 2);
    void* bits = nullptr;
    // The header is good from here on, and each call has one other bad argument: palette colours,
    // a section handle, and no header at all.
    EXPECT_EQ(CreateDIBSection(nullptr, Info(good), DIB_PAL_COLORS, &bits, nullptr, 0), nullptr);
    EXPECT_EQ(CreateDIBSection(nullptr, Info(good), DIB_RGB_COLORS, &bits, reinterpret_cast<HANDLE>(8), 0),
              nullptr);
    EXPECT_EQ(CreateDIBSection(nullptr, nullptr, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
}

TEST(Win32Gdi, ObjectsLiveAndDieAsGdiSays) {
    const Bytes header = MakeHeader({24}, 2, 2);
    // The pointer for the pixel address may be null when the caller has no use for it.
    HBITMAP bitmap = CreateDIBSection(nullptr, Info(header), DIB_RGB_COLORS, nullptr, nullptr, 0);
    ASSERT_NE(bitmap, nullptr);
    HDC first = CreateCompatibleDC(nullptr), second = CreateCompatibleDC(nullptr);
    ASSERT_NE(first, nullptr);
    // A new context already holds a bitmap of 1 by 1 pixel and 1 bit, and selecting another hands
    // that one back. It has to be kept, since putting it back is what frees the selected bitmap
    // for deletion.
    HGDIOBJ stock = SelectObject(first, bitmap);
    ASSERT_NE(stock, nullptr);
    BITMAP bm{};
    ASSERT_EQ(GetObjectA(stock, sizeof(bm), &bm), static_cast<int>(sizeof(bm)));
    EXPECT_EQ(bm.bmWidth, 1);
    EXPECT_EQ(bm.bmBitsPixel, 1);
    EXPECT_EQ(SelectObject(second, bitmap), nullptr); // one context at a time
    EXPECT_FALSE(DeleteObject(bitmap));               // still selected
    EXPECT_EQ(SelectObject(first, stock), bitmap);
    EXPECT_NE(SelectObject(second, bitmap), nullptr);
    EXPECT_TRUE(DeleteDC(second)); // releases the bitmap
    EXPECT_TRUE(DeleteObject(bitmap));
    // Stale handles are refused.
    EXPECT_FALSE(DeleteObject(bitmap));
    // From here on both the deleted bitmap and the deleted context are tried again by their old
    // values in every way used above, and drawing into the dead context sets 0 lines.
    EXPECT_EQ(GetObjectA(bitmap, sizeof(bm), &bm), 0);
    EXPECT_EQ(SelectObject(first, bitmap), nullptr);
    EXPECT_FALSE(DeleteDC(second));
    const Dib dib = MakeDib({24}, 1, {Red}, false);
    EXPECT_EQ(DrawAll(second, dib, 1, 1), 0);
    // A context is a handle too, but not an object that can be selected, not even into itself.
    EXPECT_EQ(SelectObject(first, first), nullptr);
    EXPECT_TRUE(DeleteDC(first));
}

TEST(Win32Gdi, EverySourceLayoutDrawsIntoTrueColour) {
    // Pixels are listed from the top row down whatever the memory order of the DIB, which is why
    // the same list serves as the expected result for both orders.
    const std::vector<Color> four{Red, Green, Blue, Grey};
    const std::vector<Color> two{Red, Grey, Grey, Red};
    // The tables put the colours in another order than the pixels, so a drawing that took indices
    // for positions would show. The 10-bit channels have to be scaled down to 8 bits without
    // changing these colours.
    const struct {
        const char* what;
        Layout layout;
        std::vector<Color> pixels, table;
    } cases[] = {
        {"1 bit", {1}, two, {Red, Grey}},
        {"4 bits", {4}, four, {Black, Grey, Blue, Green, Red}},
        {"8 bits", {8}, four, {Grey, Blue, Green, Red}},
        {"16 bits", {16}, four, {}},
        {"16 bits 5-6-5", {16, BI_BITFIELDS, {0xF800, 0x7E0, 0x1F}}, four, {}},
        {"24 bits", {24}, four, {}},
        {"32 bits", {32}, four, {}},
        {"32 bits, red low", {32, BI_BITFIELDS, {0xFF, 0xFF00, 0xFF0000}}, four, {}},
        {"32 bits, 10-bit channels", {32, BI_BITFIELDS, {0x3FF00000, 0xFFC00, 0x3FF}}, four, {}},
    };
    for (const auto& c : cases)
        for (bool topDown : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (topDown ? " top-down" : " bottom-up"));
            const Dib dib = MakeDib(c.layout, 2, c.pixels, topDown, c.table);
            // Both row orders of the destination are crossed with both of the source, so a flip
            // missing on either side turns the picture upside down.
            for (int canvasHeight : {2, -2}) {
                Canvas canvas({24}, 2, canvasHeight);
                ASSERT_TRUE(canvas.ok());
                EXPECT_EQ(DrawAll(canvas.dc(), dib, 2, 2), 2);
                EXPECT_EQ(canvas.All(), c.pixels);
            }
        }
}

TEST(Win32Gdi, TrueColourDrawsIntoEveryDestinationLayout) {
    const std::vector<Color> four{Red, Green, Blue, Grey};
    const Dib dib = MakeDib({24}, 2, four, false);
    // On indexed destinations Red (248, 0, 0) becomes the entry (255, 0, 0), and Grey (8, 16, 24)
    // falls to Black. With just black and white, even Red goes to black: its squared distance is
    // 248² = 61504 to black and 7² + 255² + 255² = 130099 to white.
    const struct {
        const char* what;
        Layout layout;
        std::vector<Color> table;
        std::vector<Color> want;
    } cases[] = {
        {"16 bits", {16}, {}, four},
        {"16 bits 5-6-5", {16, BI_BITFIELDS, {0xF800, 0x7E0, 0x1F}}, {}, four},
        {"32 bits", {32}, {}, four},
        {"32 bits, red low", {32, BI_BITFIELDS, {0xFF, 0xFF00, 0xFF0000}}, {}, four},
        // Indexed destinations take the nearest colour of their table.
        {"8 bits",
         {8},
         {Black, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}},
         {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, Black}},
        {"1 bit", {1}, {Black, {255, 255, 255}}, {Black, Black, Black, Black}},
    };
    for (const auto& c : cases)
        for (int height : {2, -2}) {
            SCOPED_TRACE(std::string(c.what) + (height < 0 ? " top-down" : " bottom-up"));
            Canvas canvas(c.layout, 2, height, c.table);
            ASSERT_TRUE(canvas.ok());
            EXPECT_EQ(DrawAll(canvas.dc(), dib, 2, 2), 2);
            EXPECT_EQ(canvas.All(), c.want);
        }
}

TEST(Win32Gdi, IndexedToIndexedKeepsIndicesOfTheSameColour) {
    // Entries 1 and 2 hold the same colour: index 2 must stay 2, not become 1.
    const std::vector<Color> table{Black, Red, Red, Blue};
    Dib dib = MakeDib({8}, 3, {Black, Black, Blue}, true, table);
    // Set by hand, since the pixels are given to MakeDib as colours and a colour can't say which
    // of the two equal entries is meant.
    dib.bits[1] = 2;
    Canvas canvas({8}, 3, -1, table);
    ASSERT_TRUE(canvas.ok());
    EXPECT_EQ(DrawAll(canvas.dc(), dib, 3, 1), 1);
    // Compares the raw index bytes, because as colours 1 and 2 would look the same.
    EXPECT_EQ(Bytes(canvas.Row(0), canvas.Row(0) + 3), (Bytes{0, 2, 3}));
}

TEST(Win32Gdi, SourceRectanglesBandsAndClipping) {
    // A bottom-up column of three: y counts from the bottom row.
    const Dib column = MakeDib({24}, 1, {Red, Green, Blue}, false);
    {
        Canvas canvas({24}, 1, -1);
        // One row is drawn, yet the result is 3: it counts the scan lines handed over and not the
        // rows that landed.
        EXPECT_EQ(SetDIBitsToDevice(canvas.dc(), 0, 0, 1, 1, 0, 0, 0, 3, column.bits.data(),
                                    Info(column.header), DIB_RGB_COLORS),
                  3);
        EXPECT_EQ(canvas.At(0, 0), Blue);
    }
    {
        // The bits hold scan line 1 only (the middle row): the others stay untouched.
        Canvas canvas({24}, 1, -3);
        // A row of one 24-bit pixel is 3 bytes padded to 4, so bytes 4 to 7 are the second line
        // from the bottom, Green.
        const Bytes band(column.bits.begin() + 4, column.bits.begin() + 8);
        EXPECT_EQ(SetDIBitsToDevice(canvas.dc(), 0, 0, 1, 3, 0, 0, 1, 1, band.data(), Info(column.header),
                                    DIB_RGB_COLORS),
                  1);
        EXPECT_EQ(canvas.All(), (std::vector<Color>{Black, Green, Black}));
    }
    {
        // Partly outside the destination, and a rectangle larger than the source.
        Canvas canvas({24}, 2, -2);
        const Dib square = MakeDib({24}, 2, {Red, Green, Blue, Grey}, true);
        // In 32 bits, 1 + 0xFFFFFFFF wraps round to 0, so clipping has to work in a wider type or
        // by subtraction. Just the pixel at (1, 1) lies inside, and it takes the first source
        // pixel.
        EXPECT_EQ(SetDIBitsToDevice(canvas.dc(), 1, 1, 0xFFFFFFFFu, 0x7FFFFFFFu, 0, 0, 0, 2,
                                    square.bits.data(), Info(square.header), DIB_RGB_COLORS),
                  2);
        EXPECT_EQ(canvas.All(), (std::vector<Color>{Black, Black, Black, Red}));
        // Moved up and left by one, so the source pixel at (1, 1), Grey, lands on (0, 0) and the
        // rest falls outside.
        EXPECT_EQ(SetDIBitsToDevice(canvas.dc(), -1, -1, 2, 2, 0, 0, 0, 2, square.bits.data(),
                                    Info(square.header), DIB_RGB_COLORS),
                  2);
        EXPECT_EQ(canvas.At(0, 0), Grey);
    }
}

TEST(Win32Gdi, StretchMirrorsLeftToRightAtEqualSize) {
    const std::vector<Color> pixels{Red, Green, Blue, Grey, Black, Red};
    // Each row of three is reversed, and the rows keep their places.
    const std::vector<Color> mirrored{Blue, Green, Red, Red, Black, Grey};
    for (bool topDown : {false, true}) {
        SCOPED_TRACE(topDown);
        const Dib dib = MakeDib({24}, 3, pixels, topDown);
        Canvas canvas({24}, 3, -2);
        // The negative source width starts at column 2 and runs left through 2, 1 and 0, which
        // mirrors the picture.
        EXPECT_EQ(StretchDIBits(canvas.dc(), 0, 0, 3, 2, 2, 0, -3, 2, dib.bits.data(), Info(dib.header),
                                DIB_RGB_COLORS, SRCCOPY),
                  2);
        EXPECT_EQ(canvas.All(), mirrored);
        // Drawn over the mirrored result on the same canvas, so the plain order can come only from
        // this call.
        EXPECT_EQ(StretchDIBits(canvas.dc(), 0, 0, 3, 2, 0, 0, 3, 2, dib.bits.data(), Info(dib.header),
                                DIB_RGB_COLORS, SRCCOPY),
                  2);
        EXPECT_EQ(canvas.All(), pixels);
    }
    const Dib dib = MakeDib({24}, 3, pixels, true);
    Canvas canvas({24}, 3, -2);
    // Only copies of equal size are carried out: 3 by 2 onto 6 by 4 would need scaling and gives
    // 0.
    EXPECT_EQ(StretchDIBits(canvas.dc(), 0, 0, 6, 4, 0, 0, 3, 2, dib.bits.data(), Info(dib.header),
                            DIB_RGB_COLORS, SRCCOPY),
              0);
    // The sizes agree here, so the 0 is due to the raster operation, which is not SRCCOPY.
    EXPECT_EQ(StretchDIBits(canvas.dc(), 0, 0, 3, 2, 0, 0, 3, 2, dib.bits.data(), Info(dib.header),
                            DIB_RGB_COLORS, 0x00EE0086u),
              0);
}

} // namespace
