// Edged glyphs as the Direct3D back ends draw them on the GL executor, against pixels worked out by
// hand: a glyph of known pixels is converted into a font's cache, drawn over a plain background by both
// back ends (from the cache texture: the outline half tinted with the edge colour, then the body half
// tinted with the text colour) and by the software renderer (from the software cache).
#include "D3DOnGlTestSupport.h"

#include "VaFont.h"
#include "VaGraphics.h"
#include "VaHandle.h"
#include "Windows/VaFontWin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

using namespace VaVor;

namespace FontEdgeOnGlTests {
namespace {

using D3DOnGlTest::SceneHeight;
using D3DOnGlTest::SceneWidth;
using D3DOnGlTest::TestFontSystem;

constexpr std::uint32_t Background = 0xC8503Cu, EdgeColour = 0x1E2896u, TextColour = 0xFFFFFFu;

// A glyph of one row of pixels converted into a new font's cache as 'A', with its outline of width 1.
struct Glyph {
    int Type, SourceKind;
    std::uint8_t Bits; // the row: 1 bit or two 4-bit levels a pixel
    int Width;
};

// Draws the glyph at (40, 40) of a background-filled screen; the font is deleted after the pixels are
// read.
int SceneFont = -1;
Glyph SceneGlyph{};
bool SceneMadeWorkImages = false;
void DrawGlyph() {
    if (GraphicsApiKind == 0) SceneMadeWorkImages = D3DOnGlTest::MakeTextWorkImages();
    ASSERT_EQ(PaintFilledBox(0, 0, SceneWidth, SceneHeight, Background), 0);
    // Text is drawn only once the library runs.
    struct Running {
        int Was = LibInitialized;
        Running() { LibInitialized = 1; }
        ~Running() { LibInitialized = Was; }
    } running;
    SceneFont = CreateFontToHandle("Zolk Test Sans", 20, 5, SceneGlyph.Type, 7, 1, 0, -1);
    ASSERT_GT(SceneFont, 0);
    FONTREC* font = LookupFontRecord(SceneFont);
    ASSERT_NE(font, nullptr);
    ASSERT_EQ(ConvertGlyphToCache(font, &font->Slots[font->NextSlot], 'A', 0, 0, SceneGlyph.SourceKind,
                                  &SceneGlyph.Bits, SceneGlyph.Width, 1, 1, 0, 0, 10, 1),
              0);
    font->NextSlot = (font->NextSlot + 1) % font->SlotCount;
    FlushGlyphCacheTexture(font);
    EXPECT_EQ(PrintTextWithFontWide(40, 40, u"A", 1, TextColour, SceneFont, EdgeColour, 0), 0);
}
void DeleteSceneFont() {
    DeleteResHandle(SceneFont);
    SceneFont = -1;
    if (SceneMadeWorkImages) D3DOnGlTest::ReleaseTextWorkImages();
    SceneMadeWorkImages = false;
}

// The pixels that differ from the background, as rows of 0xRRGGBB within their bounding box.
std::vector<std::vector<std::uint32_t>> Drawn(const std::vector<std::uint32_t>& screen) {
    int left = SceneWidth, top = SceneHeight, right = 0, bottom = 0;
    for (int y = 0; y < SceneHeight; ++y)
        for (int x = 0; x < SceneWidth; ++x)
            if (screen[static_cast<std::size_t>(y) * SceneWidth + x] != Background) {
                left = std::min(left, x), top = std::min(top, y);
                right = std::max(right, x + 1), bottom = std::max(bottom, y + 1);
            }
    std::vector<std::vector<std::uint32_t>> rows;
    for (int y = top; y < bottom; ++y) {
        rows.emplace_back();
        for (int x = left; x < right; ++x)
            rows.back().push_back(screen[static_cast<std::size_t>(y) * SceneWidth + x]);
    }
    return rows;
}

// Whether every channel of a and b lies within `tolerance` of each other.
bool Near(std::uint32_t a, std::uint32_t b, int tolerance) {
    for (const int shift : {0, 8, 16})
        if (std::abs(static_cast<int>(a >> shift & 255) - static_cast<int>(b >> shift & 255)) > tolerance)
            return false;
    return true;
}

std::string Hex(std::uint32_t pixel) {
    char text[16];
    std::snprintf(text, sizeof text, "%06X", pixel);
    return text;
}

void ExpectPixels(const std::vector<std::vector<std::uint32_t>>& drawn,
                  const std::vector<std::vector<std::uint32_t>>& expected, int tolerance, const char* where) {
    ASSERT_EQ(drawn.size(), expected.size()) << where;
    for (std::size_t y = 0; y < expected.size(); ++y) {
        ASSERT_EQ(drawn[y].size(), expected[y].size()) << where;
        for (std::size_t x = 0; x < expected[y].size(); ++x)
            EXPECT_TRUE(Near(drawn[y][x], expected[y][x], tolerance))
                << where << " (" << x << ", " << y << "): " << Hex(drawn[y][x]) << ", worked out "
                << Hex(expected[y][x]);
    }
}

class FontEdgeOnGl : public D3DOnGlTest::D3D9AgainstD3D11OnGlTest {
protected:
    // The glyph drawn by Direct3D 9, by software and by Direct3D 11: the drawn pixels of each.
    struct Drawings {
        std::vector<std::vector<std::uint32_t>> Nine, Software, Eleven;
    };
    static Drawings DrawEverywhere(const Glyph& glyph) {
        SceneGlyph = glyph;
        Drawings d;
        DrawGlyph();
        d.Nine = Drawn(ScreenPixels());
        DeleteSceneFont();
        d.Software = Drawn(D3DOnGlTest::DrawInSoftware(DrawGlyph, DeleteSceneFont));
        d.Eleven = Drawn(DrawOnDirect3D11(DrawGlyph, DeleteSceneFont));
        return d;
    }
};

// A 1-bit dot: on a device its outline is the 3 x 3 square around it, opaque in the edge colour; the
// software renderer draws the cross of its four direct neighbours.
TEST_F(FontEdgeOnGl, DotOutlinedBySquareOnDevicesAndByCrossInSoftware) {
    const TestFontSystem fonts;
    const Drawings d = DrawEverywhere({DA_VIDOZOVA_EDGE, GlyphSource1Bit, 0x80, 1});
    constexpr std::uint32_t B = Background, E = EdgeColour, T = TextColour;
    const std::vector<std::vector<std::uint32_t>> square = {{E, E, E}, {E, T, E}, {E, E, E}};
    const std::vector<std::vector<std::uint32_t>> cross = {{B, E, B}, {E, T, E}, {B, E, B}};
    ExpectPixels(d.Nine, square, 0, "Direct3D 9");
    ExpectPixels(d.Eleven, square, 0, "Direct3D 11");
    ExpectPixels(d.Software, cross, 0, "software");
}

// Two pixels of level 6 of 15 (coverage 25 of 64 on the cache texture). Outline alpha 255 x 25 / 64 =
// 99 where one pixel's square reaches, 255 x 40 / 64 = 159 where both reach (25 + (39 x 25 >> 6) = 40);
// body alpha 99. Over the background (200, 80, 60) the edge colour (30, 40, 150) at alpha 99 gives
// (134, 64, 95), at 159 (94, 55, 116); the text's white at 99 over the latter (156, 133, 170).
TEST_F(FontEdgeOnGl, PartlyCoveredPixelsAddTheirOutlineSharesOnDevices) {
    const TestFontSystem fonts;
    const Drawings d = DrawEverywhere({DA_VIDOZOVA_ANTIALIASING_EDGE_4X4, GlyphSource4Bit, 0x66, 2});
    constexpr std::uint32_t O = 0x86405F, W = 0x5E3774, I = 0x9C85AA;
    const std::vector<std::vector<std::uint32_t>> worked = {{O, W, W, O}, {O, I, I, O}, {O, W, W, O}};
    // The device blends each draw into 8-bit pixels: within 1 of the exact values.
    ExpectPixels(d.Nine, worked, 1, "Direct3D 9");
    ExpectPixels(d.Eleven, worked, 1, "Direct3D 11");
    // Software reaches only the four direct neighbours of each pixel: the corners keep the background.
    ASSERT_EQ(d.Software.size(), 3u);
    ASSERT_EQ(d.Software[0].size(), 4u);
    for (const auto& [x, y] : {std::pair{0, 0}, {3, 0}, {0, 2}, {3, 2}})
        EXPECT_EQ(d.Software[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)], Background);
}

} // namespace
} // namespace FontEdgeOnGlTests
