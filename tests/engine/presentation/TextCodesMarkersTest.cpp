#include "presentation/TextCodes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using namespace std::string_literals;

TEST(TextCodesMarkersTest, BackslashMarkersBecomePlainBackslashes) {
    const struct {
        std::string Text, Expected;
    } cases[] = {
        {"", ""},
        {"plain \\ text", "plain \\ text"},
        {"Picture\x01\x02\x01"s + "Chara.png", "Picture\\Chara.png"},
        {"\x01\x02\x01\x01\x02\x01"s, "\\\\"},
        // Other markers and broken marker ends stay as they are.
        {"a\x01\x06\x02"s + "255\x01" + "b", "a\x01\x06\x02"s + "255\x01" + "b"},
        {"x\x01\x02"s, "x\x01\x02"s},
        {"\x01\x02\x01\x02\x01"s, "\\\x02\x01"s},
    };
    for (const auto& c : cases) EXPECT_EQ(BackslashMarkersToText(c.Text), c.Expected);
}

TEST(TextCodesMarkersTest, OldMarkersAreUpgradedToTheSizedForm) {
    const struct {
        std::string Text, Expected;
    } cases[] = {
        // No 0x01: byte for byte the same.
        {"plain text \x02\x03", "plain text \x02\x03"},
        // An old colour marker: its argument bytes follow the new header.
        {"A\x01\x02"s + "123\x01", "A\x01\x06\x02"s + "123\x01"},
        // An old backslash marker followed by text.
        {"\x01\x01"s + "x", "\x01\x02\x01"s + "x"},
        // Argument bytes are stepped over: the 0x01 inside them is not converted.
        {"\x01\x03\x01\x05"s + "Z\x01\x05", "\x01\x05\x03\x01\x05"s + "Z\x01\x02\x05"},
        // Unknown codes and a lead byte at the end stay.
        {"\x01\x08q\x01"s, "\x01\x08q\x01"s},
    };
    for (const auto& c : cases) EXPECT_EQ(UpgradeTextMarkers(c.Text), c.Expected);
}

TEST(TextCodesMarkersTest, MarkersTurnBackIntoEscapeText) {
    const struct {
        std::string Text, Expected;
    } cases[] = {
        {"Picture\x01\x02\x01"s + "Chara.png", "Picture\\Chara.png"},
        {"\x01\x02\x15"s + "Title", "<R>Title"},
        {"\x01\x02\x17"s + "3]", "\\img[3]"},
        // Colour markers stay; six-byte markers go.
        {"a\x01\x06\x02"s + "255\x01" + "b", "a\x01\x06\x02"s + "255\x01" + "b"},
        {"a\x01\x05\x03"s + "123b", "ab"},
        {"\x01\x05\x03"s + "1", ""},
        // Every argument-free marker, and a damaged one (unknown code, cut at the end) dropped.
        {"\x01\x02\x05\x01\x02\x06\x01\x02\x09\x01\x02\x0B\x01\x02\x0E\x01\x02\x0F\x01\x02\x10"s,
         "\\E\\N\\r[\\<\\.\\!\\^"},
        {"\x01\x02\x13\x01\x02\x14\x01\x02\x1A\x01\x02\x1B\x01\x02\x20\x01\x02\x22\x01\x02\x28\x01\x02\x29"s,
         "<L><C>\\A+\\A-\\>\\imgS[\\sh+\\sh-"},
        {"a\x01\x02\x08"
         "b\x01\x02"s,
         "ab"},
    };
    for (const auto& c : cases) EXPECT_EQ(MarkersToEscapeText(c.Text), c.Expected);
}

TEST(TextCodesMarkersTest, OneLineEscapeText) {
    EXPECT_EQ(ToOneLineEscapeText("a\nb"), "a\\nb");
    EXPECT_EQ(ToOneLineEscapeText("\n\x01\x02\x01\n"s), "\\n\\\\n");
    EXPECT_EQ(ToOneLineEscapeText("x\x01\x05\x16\x0E\x0E\x0Fy"s), "xy");
}

TEST(TextCodesMarkersTest, WidthCountsHalfWidthUnits) {
    const struct {
        std::string Text;
        std::int32_t Width;
    } cases[] = {
        {"", 0},
        {"ab", 2},
        {"\xE3\x81\x82\xE3\x81\x84\xE3\x81\x86", 6},             // three full-width characters
        {"\xEF\xBD\xB1\xEF\xBD\xB2", 2},                         // half-width katakana
        {"\xEF\xBD\xA5\xEF\xBD\xA6\xEF\xBF\x9F\xEF\xBF\xA0", 6}, // U+FF65, FF66, FFDF, FFE0
        {"a\r\nb", 2},
        {"\xC3\xA9\xF0\x9F\x98\x80", 4}, // two- and four-byte characters
        {"\x7F\x80\xC1\xF5\xFF ", 1},    // bytes that start no character
        {"a\x01\x02\x01", 1},            // marker bytes count nothing
        {"\xE3\x81", 2},                 // a character cut at the end
    };
    for (const auto& c : cases) EXPECT_EQ(CountTextWidth(c.Text), c.Width) << c.Text;
}

} // namespace
