// The text operations with the graphics core running (software drawing): text
// straight into the screen and through the font work image with a blend mode,
// the tint, scaled and rotated text, vertical lines, the mask screen around
// text, and the built-in font drawn from its glyph graphs.
#include "VaFont.h"
#include "VaGraphicsTestSupport.h"
#include "platform/gdi_text/GdiText.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace VaGraphicsTest;

using VaGraphicsTest::TestFacePath;

// The back screen's pixels as X8R8G8B8.
Picture ReadScreen(int width = 200, int height = 120) {
    Picture picture;
    const RECT area{0, 0, width, height};
    BASEIMAGE mapped;
    if (ReadDrawTargetPixels(&area, &mapped, DrawTargetBackScreen, 0, 0, 1, 0) < 0) return picture;
    picture.Width = width, picture.Height = height;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint32_t v = 0;
            std::memcpy(&v, static_cast<unsigned char*>(mapped.Pixels) + y * mapped.Pitch + x * 4, 4);
            picture.Pixels.push_back(v & 0xFFFFFF);
        }
    EndDrawTargetPixelAccess();
    return picture;
}

// The box of the pixels that are not black, and their number.
struct Ink {
    int Left = 1 << 30, Top = 1 << 30, Right = -1, Bottom = -1, Count = 0;
    int Width() const { return Right - Left + 1; }
    int Height() const { return Bottom - Top + 1; }
};
Ink InkOf(const Picture& p, int left = 0, int top = 0, int right = -1, int bottom = -1) {
    if (right < 0) right = p.Width;
    if (bottom < 0) bottom = p.Height;
    Ink ink;
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x)
            if (p.At(x, y) != 0) {
                ink.Left = std::min(ink.Left, x), ink.Right = std::max(ink.Right, x);
                ink.Top = std::min(ink.Top, y), ink.Bottom = std::max(ink.Bottom, y);
                ++ink.Count;
            }
    return ink;
}

class VaFontPrint : public GraphicsTest {
protected:
    void SetUp() override {
        GraphicsTest::SetUp();
        ASSERT_EQ(Win32::AddFontResourceExW(TestFacePath().c_str(), Win32::FR_PRIVATE, nullptr), 1);
        WipeDrawTarget(nullptr);
    }
    void TearDown() override {
        DeleteAllFonts();
        Win32::RemoveFontResourceExW(TestFacePath().c_str(), Win32::FR_PRIVATE, nullptr);
        GraphicsTest::TearDown();
    }
    static int MakeFont(int type, int size = 20, int edge = 1) {
        return CreateFontToHandle("Zolk Test Sans", size, 5, type, 7, edge, 0, -1);
    }
    static const unsigned int White;
};
const unsigned int VaFontPrint::White = 0xFFFFFF;

TEST_F(VaFontPrint, WorkImagePathDrawsWhatTheDirectPathDraws) {
    // Over black, add at 255 (through the work image) gives what a plain copy gives.
    struct Case {
        const char16_t* text;
        int vertical;
    };
    const Case cases[] = {{u"AVあ\n葛H", 0}, {u"AH\nあV", 1}};
    for (const Case& c : cases) {
        const int font = MakeFont(DA_VIDOZOVA_EDGE);
        ASSERT_GT(font, 0);
        const int x = c.vertical ? 120 : 10;
        WipeDrawTarget(nullptr);
        ChooseBlendMode(0, 255);
        ASSERT_EQ(
            PrintTextWithFontWide(x, 10, c.text, -1, White, font, PackScreenColor(255, 0, 0), c.vertical), 0);
        const Picture direct = ReadScreen();
        WipeDrawTarget(nullptr);
        ChooseBlendMode(2, 255);
        ASSERT_EQ(
            PrintTextWithFontWide(x, 10, c.text, -1, White, font, PackScreenColor(255, 0, 0), c.vertical), 0);
        const Picture added = ReadScreen();
        const Ink ink = InkOf(direct);
        EXPECT_GT(ink.Count, 100) << c.vertical;
        // Both lines drawn: two lines of text are more than one line step across.
        const int across = c.vertical ? ink.Width() : ink.Height();
        EXPECT_GT(across, 24) << c.vertical;
        EXPECT_TRUE(direct.Pixels == added.Pixels) << c.vertical;
    }
}

TEST_F(VaFontPrint, HalfBlendedAntialiasedTextIsHalfOfTheOpaqueText) {
    const int font = MakeFont(DA_VIDOZOVA_ANTIALIASING_8X8);
    ASSERT_GT(font, 0);
    ChooseBlendMode(1, 255);
    ASSERT_EQ(PrintTextWithFontWide(10, 10, u"AVあ", -1, White, font, 0, 0), 0);
    const Picture full = ReadScreen();
    WipeDrawTarget(nullptr);
    ChooseBlendMode(1, 128);
    ASSERT_EQ(PrintTextWithFontWide(10, 10, u"AVあ", -1, White, font, 0, 0), 0);
    const Picture half = ReadScreen();
    int compared = 0;
    for (int y = 0; y < full.Height; ++y)
        for (int x = 0; x < full.Width; ++x) {
            const int f = static_cast<int>(full.At(x, y) & 255), h = static_cast<int>(half.At(x, y) & 255);
            EXPECT_NEAR(h, f * 128 / 255, 2) << x << "," << y;
            compared += f > 0;
        }
    EXPECT_GT(compared, 100);
}

TEST_F(VaFontPrint, TextsLongerThanTheKeptGlyphsReachTheScreenWhole) {
    // Six lines of ten characters and a longer seventh: its glyphs lie beyond those a layout
    // keeps, and its last one, right of every line before it, must still be drawn, with the
    // direct blend and through the work image.
    std::u16string lines;
    for (int i = 0; i < 6; ++i) lines += u"ABCDEFGHIJ\n";
    MEMIMG* screen = GraphSys.TargetImage;
    ASSERT_TRUE(screen != nullptr && MemImgIsValid(screen));
    const std::size_t screenBytes = static_cast<std::size_t>(screen->Store->Pitch) * screen->Height;
    for (const int type : {DA_VIDOZOVA_ANTIALIASING_8X8, DA_VIDOZOVA_NORMAL}) {
        const int font = MakeFont(type);
        ASSERT_GT(font, 0);
        for (const int direct : {0, 1}) {
            const auto draw = [&](const std::u16string& text) {
                std::memset(screen->Pixels, 0, screenBytes);
                SetKeptGlyphBlend(direct);
                EXPECT_EQ(PrintTextWithFontWide(12, 14, text.c_str(), -1, PackScreenColor(250, 200, 40), font,
                                                0, 0),
                          0);
                SetKeptGlyphBlend(1);
                return std::vector<std::uint8_t>(screen->Pixels, screen->Pixels + screenBytes);
            };
            EXPECT_FALSE(draw(lines + u"WWWWWWWWWWWWWWWWWWWW") == draw(lines + u"WWWWWWWWWWWWWWWWWWW "))
                << type << " " << direct;
        }
    }
}

TEST_F(VaFontPrint, KeptGlyphsBlendedIntoTheScreenMatchTheWorkImageBlit) {
    // Over a screen patterned in every byte, each text is drawn with its glyphs blended straight
    // into the screen and then through the work image: the screens are equal byte for byte. A
    // direct draw leaves the work image as it was; the other blends always take it.
    enum Route { Direct, WorkImage, Either };
    struct Case {
        int type;
        const char16_t* text;
        int mode, param;
        RECT clip;
        int tint[3];
        Route route;
    };
    const RECT all{0, 0, 640, 480};
    const Case cases[] = {
        {DA_VIDOZOVA_ANTIALIASING_8X8, u"W", 0, 255, all, {255, 255, 255}, Direct},
        {DA_VIDOZOVA_ANTIALIASING_8X8, u"Hiあ", 1, 255, all, {255, 255, 255}, Either},
        {DA_VIDOZOVA_ANTIALIASING_4X4, u"AVAW\nfjj", 0, 255, all, {255, 255, 255}, Either},
        {DA_VIDOZOVA_ANTIALIASING_16X16, u"葛", 0, 255, {15, 18, 27, 31}, {255, 128, 0}, Direct},
        {DA_VIDOZOVA_ANTIALIASING, u"Q", 0, 255, {0, 0, 21, 480}, {90, 200, 255}, Direct},
        {DA_VIDOZOVA_ANTIALIASING_8X8, u"xyz", 1, 128, all, {255, 255, 255}, WorkImage},
        {DA_VIDOZOVA_ANTIALIASING_8X8, u"M", 2, 255, all, {255, 255, 255}, WorkImage},
        {DA_VIDOZOVA_ANTIALIASING_EDGE_8X8, u"E", 0, 255, all, {255, 255, 255}, WorkImage},
    };
    MEMIMG* screen = GraphSys.TargetImage;
    MEMIMG* work = &GraphSys.FontWorkAlphaImage;
    ASSERT_TRUE(screen != nullptr && MemImgIsValid(screen) && MemImgIsValid(work));
    const std::size_t screenBytes = static_cast<std::size_t>(screen->Store->Pitch) * screen->Height;
    const std::size_t workBytes = static_cast<std::size_t>(work->Store->Pitch) * work->Height;
    const auto bytes = [](const MEMIMG* image, std::size_t count) {
        return std::vector<std::uint8_t>(image->Pixels, image->Pixels + count);
    };
    for (const Case& c : cases) {
        const int font = MakeFont(c.type);
        ASSERT_GT(font, 0);
        const auto draw = [&](int direct) {
            for (std::size_t i = 0; i < screenBytes; ++i)
                screen->Pixels[i] = static_cast<std::uint8_t>(i * 7 / 3);
            std::memset(work->Pixels, 0x5A, workBytes);
            SetKeptGlyphBlend(direct);
            SetClipArea(c.clip.left, c.clip.top, c.clip.right, c.clip.bottom);
            ChooseBlendMode(c.mode, c.param);
            SetDrawTint(c.tint[0], c.tint[1], c.tint[2]);
            EXPECT_EQ(PrintTextWithFontWide(12, 14, c.text, -1, PackScreenColor(250, 200, 40), font, 0, 0),
                      0);
            ResetState();
            SetKeptGlyphBlend(1);
        };
        draw(0);
        const std::vector<std::uint8_t> viaWork = bytes(screen, screenBytes);
        draw(1);
        const std::vector<std::uint8_t> direct = bytes(screen, screenBytes);
        const bool workKept = bytes(work, workBytes) == std::vector<std::uint8_t>(workBytes, 0x5A);
        EXPECT_TRUE(direct == viaWork) << c.type << " " << c.mode;
        if (c.route != Either) {
            EXPECT_EQ(workKept, c.route == Direct) << c.type << " " << c.mode;
        }
        draw(1);
        const std::vector<std::uint8_t> drawn = bytes(screen, screenBytes);
        for (std::size_t i = 0; i < screenBytes; ++i)
            screen->Pixels[i] = static_cast<std::uint8_t>(i * 7 / 3);
        EXPECT_FALSE(drawn == bytes(screen, screenBytes)) << c.type << " " << c.mode;
    }
}

TEST_F(VaFontPrint, TintMultipliesTheTextColour) {
    const int font = MakeFont(DA_VIDOZOVA_NORMAL);
    SetDrawTint(255, 128, 0);
    ASSERT_EQ(PrintTextWithFontWide(10, 10, u"H", -1, PackScreenColor(200, 200, 200), font, 0, 0), 0);
    SetDrawTint(255, 255, 255);
    const Picture p = ReadScreen();
    const Ink ink = InkOf(p);
    ASSERT_GT(ink.Count, 0);
    for (std::uint32_t v : p.Pixels)
        if (v != 0) {
            EXPECT_EQ(v, (200u << 16) | ((200u * 128 / 255) << 8));
        }
}

TEST_F(VaFontPrint, ScaledAndRotatedTextInSoftware) {
    const int font = MakeFont(DA_VIDOZOVA_NORMAL);
    ASSERT_EQ(PrintTextWithFontWide(10, 10, u"HAV", -1, White, font, 0, 0), 0);
    const Ink plain = InkOf(ReadScreen());
    // Twice the size: twice as wide and tall, four times the ink.
    WipeDrawTarget(nullptr);
    ASSERT_EQ(PrintTextScaledWide(10.0f, 10.0f, 2.0, 2.0, u"HAV", -1, White, font, 0, 0), 0);
    const Ink scaled = InkOf(ReadScreen());
    EXPECT_NEAR(scaled.Width(), 2 * plain.Width(), 2);
    EXPECT_NEAR(scaled.Height(), 2 * plain.Height(), 2);
    EXPECT_NEAR(scaled.Count, 4 * plain.Count, plain.Count / 5);
    // Without angle and scale the rotated form draws the text with (cx, cy) at (x, y).
    WipeDrawTarget(nullptr);
    ASSERT_EQ(PrintTextRotatedWide(110, 60, 1.0, 1.0, 100, 50, 0.0, White, font, 0, 0, u"HAV", -1), 0);
    EXPECT_TRUE(ReadScreen().Pixels == [&] {
        WipeDrawTarget(nullptr);
        PrintTextWithFontWide(10, 10, u"HAV", -1, White, font, 0, 0);
        return ReadScreen().Pixels;
    }());
    // A quarter turn: the box turns, the ink stays.
    WipeDrawTarget(nullptr);
    ASSERT_EQ(PrintTextRotatedWide(100, 60, 1.0, 1.0, 0, 0, M_PI / 2, White, font, 0, 0, u"HAV", -1), 0);
    const Ink turned = InkOf(ReadScreen());
    EXPECT_NEAR(turned.Width(), plain.Height(), 1);
    EXPECT_NEAR(turned.Height(), plain.Width(), 1);
    EXPECT_NEAR(turned.Count, plain.Count, plain.Count / 10);
    // Turned clockwise about (100, 60): the text runs downwards left of the point.
    EXPECT_LE(turned.Right, 100);
    EXPECT_GE(turned.Top, 59);
}

TEST_F(VaFontPrint, MaskKeepsTheScreenAndCoversEveryLine) {
    const int font = MakeFont(DA_VIDOZOVA_NORMAL);
    ASSERT_EQ(PrintTextWithFontWide(10, 10, u"HHHHHHHH\nHHHHHHHH", -1, White, font, 0, 0), 0);
    const Picture open = ReadScreen();
    WipeDrawTarget(nullptr);
    ASSERT_EQ(CreateMaskLayer(), 0);
    FillMaskLayer(0);
    // The left half of the screen is forbidden.
    for (int y = 0; y < MaskScreen.Height; ++y)
        std::memset(MaskScreen.Bytes + static_cast<std::ptrdiff_t>(y) * MaskScreen.Pitch, 255, 50);
    ASSERT_EQ(PrintTextWithFontWide(10, 10, u"HHHHHHHH\nHHHHHHHH", -1, White, font, 0, 0), 0);
    SetMaskLayerActive(0);
    const Picture masked = ReadScreen();
    EXPECT_EQ(InkOf(masked, 0, 0, 50).Count, 0);
    // Right of the forbidden part both lines are drawn as without the mask.
    for (int y = 0; y < masked.Height; ++y)
        for (int x = 50; x < masked.Width; ++x) ASSERT_EQ(masked.At(x, y), open.At(x, y)) << x << "," << y;
    EXPECT_GT(InkOf(masked, 50, 30).Count, 0); // the second line
}

TEST_F(VaFontPrint, NothingIsDrawnForEmptyTextOrAnEmptyDrawArea) {
    const int font = MakeFont(DA_VIDOZOVA_NORMAL);
    EXPECT_EQ(PrintTextWithFontWide(10, 10, u"", -1, White, font, 0, 0), 0);
    EXPECT_EQ(PrintTextWithFontWide(10, 10, u"H", 0, White, font, 0, 0), 0);
    SetClipArea(50, 50, 50, 60);
    EXPECT_EQ(PrintTextWithFontWide(50, 50, u"H", -1, White, font, 0, 0), 0);
    SetClipArea(0, 0, 640, 480);
    EXPECT_EQ(InkOf(ReadScreen()).Count, 0);
}

TEST_F(VaFontPrint, BuiltInFontDrawsAsciiFromItsSheetEightPixelsApart) {
    ChangeDefaultFontFace("No Such Face At All", 7);
    ASSERT_EQ(FontSys.BuiltInFontFlag, 1);
    ASSERT_GT(FontSys.GlyphGraphs[static_cast<unsigned char>('A')], 0);
    ASSERT_EQ(PrintText(16, 20, "AB A", PackScreenColor(0, 255, 0), 0), 0);
    const Picture p = ReadScreen();
    // The sheet: a bottom-up 24-bit BMP of 16 x 8 cells of 8 x 16 pixels, white glyphs.
    const std::uint8_t* sheet = FontSys.GlyphSheet;
    const auto sheetWhite = [&](int code, int x, int y) {
        const int sx = (code % 16) * 8 + x, sy = (code / 16) * 16 + y;
        const std::uint8_t* pixel = sheet + 54 + (127 - sy) * 128 * 3 + sx * 3;
        return pixel[0] == 255 && pixel[1] == 255 && pixel[2] == 255;
    };
    int inked = 0;
    for (int i = 0; i < 4; ++i) {
        const int code = "AB A"[i];
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 8; ++x) {
                const std::uint32_t expected = sheetWhite(code, x, y) ? 0x00FF00u : 0u;
                ASSERT_EQ(p.At(16 + 8 * i + x, 20 + y), expected) << code << " " << x << "," << y;
                inked += expected != 0;
            }
    }
    EXPECT_GT(inked, 20);
    EXPECT_EQ(InkOf(p, 48, 0).Count, 0);
}

} // namespace
