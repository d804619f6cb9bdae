#include "presentation/TextCodes.h"

#include <gtest/gtest.h>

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
    };
    for (const auto& c : cases) EXPECT_EQ(MarkersToEscapeText(c.Text), c.Expected);
}

} // namespace
