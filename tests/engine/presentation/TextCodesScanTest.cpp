#include "presentation/TextCodes.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using namespace std::string_literals;
using Codes = std::vector<std::pair<std::int32_t, std::int32_t>>; // kind, position

Codes Scan(const std::string& text, bool valueOnly) {
    std::vector<std::int32_t> kinds, positions;
    TokenizeTextCodes(text, kinds, positions, valueOnly);
    EXPECT_EQ(kinds.size(), positions.size());
    Codes codes;
    for (std::size_t i = 0; i < kinds.size() && i < positions.size(); ++i)
        codes.emplace_back(kinds[i], positions[i]);
    return codes;
}

// Every code as a game writes it, with its kind.
const std::pair<std::int32_t, const char*> kWrittenCodes[] = {
    {1, "\\\\"},         {10, "\\v[1]"},     {11, "\\v1[1]"},      {15, "\\v5[1]"},     {19, "\\v9[1]"},
    {20, "\\s[1]"},      {30, "\\self[1]"},  {31, "\\cself[1]"},   {40, "\\sys[1]"},    {41, "\\sysS[1]"},
    {50, "\\udb[1]"},    {51, "\\cdb[1:2]"}, {52, "\\sdb[1:2:3]"}, {100, "\r"},         {101, "\\c[1]"},
    {102, "\\font[1]"},  {103, "\\f[1]"},    {104, "\\m[1]"},      {105, "\\E"},        {106, "\\N"},
    {107, "\\-[1]"},     {108, "\\r[a,b]"},  {112, "\\>"},         {113, "\\<"},        {114, "\\sp[1]"},
    {116, "\\."},        {117, "\\!"},       {120, "\\^"},         {122, "\\space[1]"}, {123, "<L>"},
    {124, "<C>"},        {125, "<R>"},       {126, "\\i[1]"},      {127, "\\img[a]"},   {130, "\\mx[1]"},
    {131, "\\my[1]"},    {132, "\\A+"},      {133, "\\A-"},        {135, "\\ax[1]"},    {136, "\\ay[1]"},
    {137, "\\iS[1]"},    {141, "\\cE[1]"},   {142, "\\imgS[a]"},   {143, "\\wE[1]"},    {144, "\\cS[1]"},
    {145, "\\isize[1]"}, {146, "\\bx[1]"},   {147, "\\f+[1]"},     {148, "\\sh+"},      {149, "\\sh-"},
    {150, "\\pic[1]"},   {2, "\\z"},
};

TEST(TextCodesScanTest, EveryCodeIsFoundWithItsKindAndPosition) {
    for (const auto& [kind, written] : kWrittenCodes) {
        const std::string text = "ab"s + written + "cd";
        EXPECT_EQ(Scan(text, false), (Codes{{kind, 2}})) << written;
        const bool value = kind >= 10 && kind <= 52;
        EXPECT_EQ(Scan(text, true), (value ? Codes{{kind, 2}} : Codes{})) << written;
    }
}

TEST(TextCodesScanTest, EdgeCasesOfTheScan) {
    const struct {
        std::string Text;
        bool ValueOnly;
        Codes Expected;
    } cases[] = {
        {"", false, {}},
        // The second backslash of "\\" starts nothing.
        {"\\\\v[1]", false, {{1, 0}}},
        {"\\\\v[1]", true, {}},
        {"\\z", false, {{2, 0}}},
        {"a\\", false, {{2, 1}}},
        // Known letters without a matching code give nothing.
        {"\\cx", false, {}},
        {"\\v0[1]", false, {}},
        {"\\pix", false, {}},
        // "\v[" and "\pic[" need a character after the "["; "\s[" does not.
        {"ab\\v[", false, {}},
        {"ab\\v1[", false, {}},
        {"ab\\pic[", false, {}},
        {"ab\\s[", false, {{20, 2}}},
        {"\\v[1", false, {{10, 0}}},
        // A code cut by the end of the text is not found.
        {"\\sel", false, {}},
        {"<c><X><C", false, {}},
        {"<C>", true, {}},
        {"\\c[2]\\s[3]", false, {{101, 0}, {20, 5}}},
        {"\\c[2]\\s[3]", true, {{20, 5}}},
        {"x\r\ny", false, {{100, 1}}},
        {"x\r\ny", true, {}},
        // After "<C>" the scan goes on behind the tag, in both modes.
        {"<C>\\v[1]", true, {{10, 3}}},
        // Multi-byte characters count their bytes.
        {"\xE3\x81\x82\\v[1]", false, {{10, 3}}},
    };
    for (const auto& c : cases) EXPECT_EQ(Scan(c.Text, c.ValueOnly), c.Expected) << c.Text;
}

TEST(TextCodesScanTest, MarkersAreSteppedOverWhole) {
    // Argument bytes that look like "<C>" or "\v[" inside markers give nothing.
    const std::string marked = "\x01\x05\x16<C>"s + "\x01\x05\x16\\v["s + "\\s[1]";
    EXPECT_EQ(Scan(marked, false), (Codes{{20, 12}}));
    // A damaged size byte (negative or cut off) ends the walk without a hang.
    EXPECT_EQ(Scan("\x01\xFF\\E"s, false), (Codes{{105, 2}}));
    EXPECT_EQ(Scan("\x01\x80\\E"s, false), (Codes{{105, 2}}));
    EXPECT_EQ(Scan("\\E\x01"s, false), (Codes{{105, 0}}));
    EXPECT_EQ(Scan("\x01\x7F\\E"s, false), Codes{});
}

} // namespace
