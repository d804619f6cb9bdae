// The Japanese message box that the headless and the real-display tests both paint (the settings
// file's "cannot write" box), its golden picture, and the check of its glyphs against FreeType.
#pragma once

#include "tests/Library/Main/VaGraphicsTestSupport.h"
#include "tests/platform/win32/DialogTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace MessageBoxTest {

inline constexpr char16_t WriteErrorText[] =
    u"Game.iniに書き込めませんでした。\r\nアクセス権限などをご確認下さい。";
inline constexpr char16_t WriteErrorCaption[] = u"書き込みエラー";
inline const std::u32string WriteErrorLines[] = {U"Game.iniに書き込めませんでした。",
                                                 U"アクセス権限などをご確認下さい。"};

// The box's face, its em size, and where its text begins (16 pixels in from the left, no icon).
inline constexpr char BoxFamily[] = "IPAPGothic";
inline constexpr int BoxEmPixels = 12;
inline constexpr int TextLeft = 16;
inline constexpr std::uint32_t TextColour = 0x000000;
inline constexpr std::uint32_t BandColour = 0xFFFFFF;
inline constexpr std::uint32_t ButtonColour = 0xE1E1E1;

inline std::string GoldenFolder() {
    return std::string(ZOLK_SOURCE_DIR) + "/tests/platform/win32/golden/";
}

// The box matches its golden picture, and independently: both lines stand, exactly as FreeType
// draws them, at the text's left edge one line height apart on the white band; the band holds no
// other ink; "OK" stands in the button strip.
inline void ExpectWriteErrorBox(const DialogTest::Pixels& box) {
    VaGraphicsTest::Picture picture;
    picture.Width = box.Width;
    picture.Height = box.Height;
    picture.Pixels = box.Data;
    VaGraphicsTest::ExpectMatchesGolden(picture, "MessageBoxWriteError", GoldenFolder());

    const std::string file = DialogTest::FontFileOf(BoxFamily);
    ASSERT_FALSE(file.empty()) << "the IPA P gothic face is not installed";
    int bandBottom = 0;
    while (bandBottom < box.Height && box.At(0, bandBottom) == BandColour) ++bandBottom;
    int previousY = -1, spacing = -1, inkInLines = 0;
    for (const std::u32string& text : WriteErrorLines) {
        const DialogTest::InkLine line = DialogTest::DrawLine(file, BoxEmPixels, text);
        ASSERT_GT(line.InkCount, 0);
        int x = 0, y = 0;
        const int guessY = previousY < 0 ? TextLeft + BoxEmPixels : previousY + BoxEmPixels + 3;
        ASSERT_TRUE(DialogTest::FindLine(box, line, TextColour, BandColour, TextLeft, guessY, 8, &x, &y))
            << "line " << inkInLines;
        EXPECT_EQ(x, TextLeft);
        if (previousY >= 0) {
            if (spacing < 0) spacing = y - previousY;
            EXPECT_EQ(y - previousY, spacing);
            EXPECT_GE(spacing, BoxEmPixels);
            EXPECT_LE(spacing, BoxEmPixels * 2);
        }
        EXPECT_LT(y, bandBottom);
        previousY = y;
        inkInLines += line.InkCount;
    }
    EXPECT_EQ(DialogTest::CountColour(box, TextColour, 0, 0, box.Width, bandBottom), inkInLines);

    const DialogTest::InkLine ok = DialogTest::DrawLine(file, BoxEmPixels, U"OK");
    bool found = false;
    for (int y = bandBottom; y < box.Height && !found; ++y)
        for (int x = 0; x + ok.Width <= box.Width && !found; ++x)
            found = DialogTest::LineAt(box, ok, TextColour, ButtonColour, x, y);
    EXPECT_TRUE(found) << "the button's label";
}

} // namespace MessageBoxTest
