/*
 * Checks the text functions that take a format at run time and work on raw memory: length, copy,
 * append, compare, search, case change, and conversion between numbers and text. The parameterised
 * tests run the same ASCII-based cases through six formats. TextBuffer encodes a text for the
 * current format, hands its address to the function under test, and then decodes the result or
 * inspects raw units. Its known fill bytes show where writing stopped, so many checks pair the
 * expected text with the first unit that must remain unwritten. The tests at the end use fixed
 * formats for multi-unit characters, very long digit runs and a format number the functions do not
 * handle.
 */
#include "VaCharString.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

using namespace VaVor;

namespace {

// A text buffer in one format, with room to spare filled with 0x55 bytes.
class TextBuffer {
public:
    // A unit made of 0x55 bytes is never zero, so unwritten space cannot pass for a terminator. In
    // the one-byte formats 0x55 is also the letter U, so a test text containing it could look
    // untouched there.
    TextBuffer(CHAR_FORMAT format, std::size_t bytes = 64) : format_(format), bytes_(bytes, 0x55) {}
    // Four bytes per code plus four for the terminator is enough for the longest UTF-8 sequence
    // and for UTF-32. The 33 characters of the longest number case ask for 136 bytes, more than
    // the default 64.
    TextBuffer(CHAR_FORMAT format, const std::u32string& text, std::size_t bytes = 64)
        : TextBuffer(format, std::max(bytes, (text.size() + 1) * 4)) {
        Set(text);
    }

    // Writes without a bounds check, relying on the constructor to have sized the buffer. The
    // terminator is a whole unit, so it takes two or four zero bytes in the wider formats.
    void Set(const std::u32string& text) {
        std::size_t offset = 0;
        for (char32_t code : text) offset += WriteChar(code, format_, bytes_.data() + offset);
        WriteChar(0, format_, bytes_.data() + offset);
    }
    void* Data() { return bytes_.data(); }
    const void* Data() const { return bytes_.data(); }
    // Counts units, not characters: the two agree only while each character before the position
    // takes one unit, as ASCII does.
    unsigned char* At(int units) { return bytes_.data() + units * Unit(); }
    int Unit() const { return GetEncodingUnitSize(format_); }
    int Size() const { return static_cast<int>(bytes_.size()); }
    // The codes of the text up to its terminator.
    std::u32string Text() const {
        // Needs a terminator inside the buffer, since the loop does not check the vector's size.
        // Results that are deliberately unterminated are therefore examined with Units instead.
        std::u32string text;
        const unsigned char* p = bytes_.data();
        for (;;) {
            int bytes;
            std::uint32_t code = ReadChar(p, format_, &bytes);
            // A length of 0 must also end the loop, because p would not advance and the same
            // position would be read again without end.
            if (code == 0 || bytes == 0) return text;
            text += static_cast<char32_t>(code);
            p += bytes;
        }
    }
    // The raw unit values from index first on, count of them.
    std::vector<std::uint32_t> Units(int first, int count) const {
        std::vector<std::uint32_t> units;
        for (int i = first; i < first + count; ++i) {
            std::uint32_t value = 0;
            // The bytes are copied without regard to the format's byte order, so for the
            // big-endian formats the number is not necessarily the character code. Compare it only
            // with 0, Padding() or Units of a buffer in the same format.
            std::memcpy(&value, bytes_.data() + i * Unit(), Unit());
            units.push_back(value);
        }
        return units;
    }
    // Looks through to the end of the buffer, so a stray write far behind the text is noticed as
    // well as one directly after it.
    bool Untouched(int fromUnit) const {
        for (std::size_t i = fromUnit * Unit(); i < bytes_.size(); ++i)
            if (bytes_[i] != 0x55) return false;
        return true;
    }

private:
    CHAR_FORMAT format_;
    std::vector<unsigned char> bytes_;
};

// Every unit size and byte order.
class VaCharString : public ::testing::TestWithParam<CHAR_FORMAT> {
protected:
    CHAR_FORMAT F() const { return GetParam(); }
    // Returns a temporary when used inside a call, and it lives until the full expression ends.
    // T(...).Data() is thus valid as an argument, but a pointer kept for a later statement needs a
    // named buffer.
    TextBuffer T(const std::u32string& text, std::size_t bytes = 64) const {
        return TextBuffer(F(), text, bytes);
    }
    // Fills the low-address bytes just as Units does, so both values can be compared directly. A
    // two-byte unit gives 0x5555 on a little-endian machine.
    std::uint32_t Padding() const { // the value of one unit of 0x55 bytes
        std::uint32_t value = 0;
        std::memset(&value, 0x55, GetEncodingUnitSize(F()));
        return value;
    }
};

INSTANTIATE_TEST_SUITE_P(Formats, VaCharString,
                         ::testing::Values(CHAR_FORMAT_UTF8, CHAR_FORMAT_SHIFTJIS, CHAR_FORMAT_UTF16LE,
                                           CHAR_FORMAT_UTF16BE, CHAR_FORMAT_UTF32LE, CHAR_FORMAT_UTF32BE));

TEST_P(VaCharString, LengthAndCopy) {
    TextBuffer source = T(U"hello");
    EXPECT_EQ(GetTextLength(F(), source.Data()), 5);
    EXPECT_EQ(GetTextLength(F(), T(U"").Data()), 0);
    TextBuffer destination(F());
    CopyText(F(), destination.Data(), source.Data());
    EXPECT_EQ(destination.Text(), U"hello");
    // Five letters and the terminator occupy units 0 to 5, so unit 6 is the first that must keep
    // its fill. After appending four more characters the limit moves to 10.
    EXPECT_TRUE(destination.Untouched(6));
    AppendText(F(), destination.Data(), T(U" you").Data());
    EXPECT_EQ(destination.Text(), U"hello you");
    EXPECT_TRUE(destination.Untouched(10));
}

TEST_P(VaCharString, CopyTextSafeKeepsTheTerminator) {
    int unit = GetEncodingUnitSize(F());
    TextBuffer source = T(U"abcdef");
    TextBuffer destination(F());
    // The size is in bytes and includes the terminator: three units hold "ab" and a zero unit.
    CopyTextSafe(F(), destination.Data(), 3 * unit, source.Data());
    EXPECT_EQ(destination.Text(), U"ab");
    EXPECT_TRUE(destination.Untouched(3));
    TextBuffer small(F());
    // One byte less than a unit cannot hold even a terminator, so nothing may be written. For the
    // one-byte formats this is a size of 0.
    CopyTextSafe(F(), small.Data(), unit - 1, source.Data());
    EXPECT_TRUE(small.Untouched(0));
    CopyTextSafe(F(), small.Data(), unit, source.Data());
    EXPECT_EQ(small.Text(), U"");
    EXPECT_TRUE(small.Untouched(1));
    // A generous size causes no padding: six letters and one terminator are written, and unit 7
    // onwards keeps its fill.
    CopyTextSafe(F(), small.Data(), 40 * unit, source.Data());
    EXPECT_EQ(small.Text(), U"abcdef");
    EXPECT_TRUE(small.Untouched(7));
}

TEST_P(VaCharString, CopyTextNPadsOrLeavesUnterminated) {
    TextBuffer destination(F());
    // The count is in units, and the rest of it is filled with zeros: two letters and three zero
    // units make five.
    CopyTextN(F(), destination.Data(), T(U"ab").Data(), 5);
    EXPECT_EQ(destination.Text(), U"ab");
    EXPECT_EQ(destination.Units(2, 3), (std::vector<std::uint32_t>{0, 0, 0}));
    EXPECT_TRUE(destination.Untouched(5));

    TextBuffer longer(F());
    CopyTextN(F(), longer.Data(), T(U"abcdef").Data(), 3);
    EXPECT_EQ(longer.Units(3, 1)[0], Padding()); // no terminator
    EXPECT_TRUE(longer.Untouched(3));
    // Counts of zero and below write nothing, so the first unit is still the "a" of the previous
    // copy.
    CopyTextN(F(), longer.Data(), T(U"xyz").Data(), 0);
    CopyTextN(F(), longer.Data(), T(U"xyz").Data(), -4);
    EXPECT_EQ(longer.Units(0, 1), T(U"a").Units(0, 1));

    int unit = GetEncodingUnitSize(F());
    TextBuffer bounded(F());
    // The smaller limit wins: the size allows four units although the count allows ten. All four
    // go to letters, with no unit kept back for a terminator, unlike CopyTextSafe.
    CopyTextNSafe(F(), bounded.Data(), 4 * unit, T(U"abcdef").Data(), 10);
    EXPECT_EQ(bounded.Units(0, 4), T(U"abcd").Units(0, 4));
    EXPECT_TRUE(bounded.Untouched(4));
    CopyTextNSafe(F(), bounded.Data(), unit - 1, T(U"xyz").Data(), 10);
    EXPECT_EQ(bounded.Units(0, 1), T(U"a").Units(0, 1));
    // Here the count is the smaller limit, so "x" and two zeros are written. Unit 3 still holds
    // the "d" left by the earlier bounded copy, which shows that padding ends at the count and not
    // at the size.
    CopyTextNSafe(F(), bounded.Data(), 8 * unit, T(U"x").Data(), 3);
    EXPECT_EQ(bounded.Text(), U"x");
    EXPECT_EQ(bounded.Units(1, 2), (std::vector<std::uint32_t>{0, 0}));
    EXPECT_EQ(bounded.Units(3, 1), T(U"abcd").Units(3, 1));
}

TEST_P(VaCharString, AppendTextSafe) {
    int unit = GetEncodingUnitSize(F());
    TextBuffer destination = T(U"abc");
    // The size covers the whole destination, including the text already there: three old letters,
    // two new ones and the terminator fill six units.
    AppendTextSafe(F(), destination.Data(), 6 * unit, T(U"defgh").Data());
    EXPECT_EQ(destination.Text(), U"abcde");
    EXPECT_TRUE(destination.Untouched(6));
    // A text that fills all but one unit gets nothing appended.
    TextBuffer full = T(U"abcd");
    AppendTextSafe(F(), full.Data(), 5 * unit, T(U"x").Data());
    EXPECT_EQ(full.Text(), U"abcd");
    TextBuffer room = T(U"abcd");
    AppendTextSafe(F(), room.Data(), 6 * unit, T(U"xy").Data());
    EXPECT_EQ(room.Text(), U"abcdx");
    // An unterminated destination within its size is left alone.
    TextBuffer unterminated(F());
    // Four of the eight letters fill units 0 to 3 exactly, leaving no terminator within the size
    // passed to the append.
    CopyTextN(F(), unterminated.Data(), T(U"abcdefgh").Data(), 4);
    AppendTextSafe(F(), unterminated.Data(), 4 * unit, T(U"x").Data());
    EXPECT_TRUE(unterminated.Untouched(4));
}

TEST_P(VaCharString, CompareUnits) {
    struct Case {
        std::u32string A, B;
        int Expected;
    };
    const Case cases[] = {
        {U"abc", U"abc", 0}, {U"abc", U"abd", -1}, {U"abd", U"abc", 1},
        {U"ab", U"abc", -1}, {U"abc", U"ab", 1},   {U"", U"", 0},
        {U"", U"a", -1},     {U"B", U"a", -1},     {U"\x7F", U"\x7E", 1},
    };
    // The results must be exactly -1, 0 or 1, not just have the right sign. The limit of 100 lies
    // far beyond these texts, so the limited comparison has to stop at the terminator.
    for (const Case& c : cases) {
        EXPECT_EQ(CompareTexts(F(), T(c.A).Data(), T(c.B).Data()), c.Expected);
        EXPECT_EQ(CompareTextsN(F(), T(c.A).Data(), T(c.B).Data(), 100), c.Expected);
        // Narrowing each code to char loses nothing because the case texts stay below 0x80.
        std::string ascii(c.B.begin(), c.B.end());
        EXPECT_EQ(CompareTextWithAscii(F(), T(c.A).Data(), ascii.c_str()), c.Expected);
    }
    EXPECT_EQ(CompareTextsN(F(), T(U"abc").Data(), T(U"abd").Data(), 2), 0);
    EXPECT_EQ(CompareTextsN(F(), T(U"abc").Data(), T(U"xyz").Data(), 0), 0);
    // The terminator takes part in the comparison: at the third unit 0 is compared with "c", which
    // makes the shorter text the smaller.
    EXPECT_EQ(CompareTextsN(F(), T(U"ab").Data(), T(U"abc").Data(), 3), -1);
}

TEST_P(VaCharString, CompareTextsNoCase) {
    EXPECT_EQ(CompareTextsNoCase(F(), T(U"abc").Data(), T(U"ABC").Data()), 0);
    EXPECT_EQ(CompareTextsNoCase(F(), T(U"Hello").Data(), T(U"hELLO").Data()), 0);
    EXPECT_EQ(CompareTextsNoCase(F(), T(U"abc").Data(), T(U"ABD").Data()), -1);
    EXPECT_EQ(CompareTextsNoCase(F(), T(U"abc").Data(), T(U"AB").Data()), 1);
    EXPECT_EQ(CompareTextsNoCase(F(), T(U"[").Data(), T(U"a").Data()),
              1); // 'a' folds to 'A' (0x41) below '['
    // Plain Shift-JIS has no codes for these accented letters. In the other formats they must stay
    // different, since only ASCII letters are folded.
    if (F() != CHAR_FORMAT_SHIFTJIS) {
        EXPECT_NE(CompareTextsNoCase(F(), T(U"\u00E9").Data(), T(U"\u00C9").Data()), 0);
    }
}

TEST_P(VaCharString, FindTextAndChar) {
    TextBuffer text = T(U"abcabd");
    // The first attempt matches "ab" and fails on "c", so the search has to resume and succeed at
    // unit 3.
    EXPECT_EQ(FindTextInText(F(), text.Data(), T(U"abd").Data()), text.At(3));
    EXPECT_EQ(FindTextInText(F(), text.Data(), T(U"ca").Data()), text.At(2));
    EXPECT_EQ(FindTextInText(F(), text.Data(), T(U"abdx").Data()), nullptr);
    EXPECT_EQ(FindTextInText(F(), text.Data(), T(U"").Data()), text.Data());
    // An empty pattern is found at the start of a text that has characters, but an empty text
    // yields null even for an empty pattern.
    EXPECT_EQ(FindTextInText(F(), T(U"").Data(), T(U"").Data()), nullptr);
    EXPECT_EQ(FindCharInText(F(), text.Data(), 'c'), text.At(2));
    EXPECT_EQ(FindCharInText(F(), text.Data(), 'x'), nullptr);
    // The terminator does not count as part of the text, so searching for code 0 finds nothing.
    EXPECT_EQ(FindCharInText(F(), text.Data(), 0), nullptr);
    const TextBuffer& constant = text;
    const void* found = FindCharInText(F(), constant.Data(), 'b');
    EXPECT_EQ(found, text.At(1));
}

// The characters "@", "[" and "`" sit directly beside the letter ranges (0x40 before "A", 0x5B
// after "Z", 0x60 before "a"), so a range that is off by one would alter them.
TEST_P(VaCharString, ChangeCaseOfAsciiLettersOnly) {
    TextBuffer text = T(U"Hello, World! z[`@");
    EXPECT_EQ(LowerText(F(), text.Data()), text.Data());
    EXPECT_EQ(text.Text(), U"hello, world! z[`@");
    EXPECT_EQ(UpperText(F(), text.Data()), text.Data());
    EXPECT_EQ(text.Text(), U"HELLO, WORLD! Z[`@");
}

TEST_P(VaCharString, ParseAndFormatNumbers) {
    struct Case {
        std::u32string Text;
        int Value;
    };
    const Case cases[] = {
        {U"  -42abc", -42},
        {U"+", 0},
        {U"-", 0},
        {U"", 0},
        {U"x12", 0},
        {U"\t\n\v\f\r 7", 7},
        {U"+15", 15},
        {U"- 5", 0},
        {U"2147483646", 2147483646},
        {U"2147483647", 2147483647},
        {U"2147483648", 2147483647},
        {U"99999999999", 2147483647},
        {U"-2147483647", -2147483647},
        {U"-2147483648", INT_MIN},
        {U"-99999999999", INT_MIN},
        {U"0000000000000000000012", 12},
        {U"-00000000000000000000002147483647", -2147483647},
        {U"12345678901234567890123", 2147483647},
        {U"\uFF11\uFF12", 0}, // full-width digits are not digits
        {U"3\uFF12", 3},
    };
    for (const Case& c : cases) {
        // Only the case containing U+FF11 is left out for Shift-JIS; the one with U+FF12 after a
        // "3" still runs.
        if (F() == CHAR_FORMAT_SHIFTJIS && c.Text.find(U'\uFF11') != std::u32string::npos) continue;
        EXPECT_EQ(ParseIntText(F(), T(c.Text).Data()), c.Value);
    }
    EXPECT_EQ(ParseInt64Text(F(), T(U" -9223372036854775808").Data()), INT64_MIN);
    EXPECT_EQ(ParseInt64Text(F(), T(U"9223372036854775807").Data()), INT64_MAX);
    // Unlike ParseIntText, which clamps to INT_MIN or INT_MAX, this parser wraps: the input is
    // 2^64 + 1, leaving 1.
    EXPECT_EQ(ParseInt64Text(F(), T(U"18446744073709551617").Data()), 1); // modulo 2^64
    EXPECT_EQ(ParseInt64Text(F(), T(U"-1x").Data()), -1);
    EXPECT_EQ(ParseInt64Text(F(), T(U"+").Data()), 0);

    struct FormatCase {
        int Value, Radix;
        std::u32string Text;
    };
    const FormatCase formats[] = {
        {0, 10, U"0"},
        {255, 16, U"ff"},
        {-255, 16, U"-ff"},
        {INT_MIN, 10, U"-2147483648"},
        {INT_MAX, 36, U"zik0zj"},
        {5, 2, U"101"},
        {-2147483647, 10, U"-2147483647"},
        {35, 36, U"z"},
    };
    // Negative values get a minus sign and their magnitude in any radix, so -255 in radix 16 is
    // "-ff" and not a two's complement pattern. INT_MIN is the edge case, as its magnitude does
    // not fit an int.
    for (const FormatCase& c : formats) {
        TextBuffer buffer(F());
        EXPECT_EQ(FormatIntText(F(), c.Value, buffer.Data(), c.Radix), buffer.Data());
        EXPECT_EQ(buffer.Text(), c.Text);
        EXPECT_TRUE(buffer.Untouched(static_cast<int>(c.Text.size()) + 1));
    }
    TextBuffer bad(F());
    // A radix of 1 still writes a terminator: the buffer starts full of 0x55, so it reads as empty
    // only if a zero unit was stored.
    FormatIntText(F(), 12, bad.Data(), 1);
    EXPECT_EQ(bad.Text(), U"");
}

TEST(VaCharStringText, LongTextsParseThroughTheAllocator) {
    // Over a thousand characters do not fit the stack buffer.
    std::string digits(1500, '0');
    digits += "123";
    EXPECT_EQ(ParseIntText(CHAR_FORMAT_UTF8, digits.c_str()), 123);
    // A run of 256 digits or more is -1 for the 64-bit parser.
    std::string run(255, '1');
    EXPECT_NE(ParseInt64Text(CHAR_FORMAT_UTF8, run.c_str()), -1);
    run += '1';
    EXPECT_EQ(ParseInt64Text(CHAR_FORMAT_UTF8, run.c_str()), -1);
    std::string many(300, '9');
    EXPECT_EQ(ParseInt64Text(CHAR_FORMAT_UTF8, many.c_str()), -1);
    // The same 300 digits give -1 from the 64-bit parser but clamp to INT_MAX here.
    EXPECT_EQ(ParseIntText(CHAR_FORMAT_UTF8, many.c_str()), INT_MAX);
}

TEST(VaCharStringText, CharacterFunctionsDecodeMultiUnitCharacters) {
    // UTF-8: only the ASCII letters change, every multi-byte sequence stays byte for byte.
    char utf8[] = "Ab\xC3\x89\xE3\x81\x82\xF0\x9F\x98\x80Z\xC1\x81";
    // The final bytes C1 81 are an overlong form that would decode to 0x41, the letter "A". They
    // must stay unchanged, so the decoder may not accept them as a letter.
    char expected[] = "ab\xC3\x89\xE3\x81\x82\xF0\x9F\x98\x80z\xC1\x81";
    LowerText(CHAR_FORMAT_UTF8, utf8);
    EXPECT_STREQ(utf8, expected);
    // Shift-JIS: the trail byte of a double-byte character is never a letter.
    char sjis[] = "\x83\x41\x83\x61"
                  "a";
    // The second trail byte is 0x61, the code of "a", and must survive; only the separate last
    // byte changes. The literal is split because "a" is a hex digit and would otherwise be read
    // into the escape.
    UpperText(CHAR_FORMAT_SHIFTJIS, sjis);
    EXPECT_STREQ(sjis, "\x83\x41\x83\x61"
                       "A");
    // An invalid lead is passed over.
    char broken[] = "a\x80"
                    "b";
    UpperText(CHAR_FORMAT_UTF8, broken);
    EXPECT_STREQ(broken, "A\x80"
                         "B");
    // A trail byte that looks like a letter is not found as one.
    EXPECT_EQ(FindCharInText(CHAR_FORMAT_SHIFTJIS, sjis, 'A'), sjis + 4);
    // A double-byte character is passed as lead byte times 256 plus trail byte, so 83 61 becomes
    // 0x8361.
    EXPECT_EQ(FindCharInText(CHAR_FORMAT_SHIFTJIS, sjis, 0x8361), sjis + 2);
    // ...while the unit search may match inside a double-byte character.
    EXPECT_EQ(FindTextInText(CHAR_FORMAT_SHIFTJIS, sjis, "\x41\x83"), sjis + 1);
    // A character above U+FFFF is found as its surrogate pair.
    std::u16string wide = u"a\U0001F600b";
    // The surrogate pair fills units 1 and 2, so the result points at its first half and the
    // following "b" is at unit 3.
    EXPECT_EQ(FindCharInText(CHAR_FORMAT_UTF16LE, wide.c_str(), 0x1F600), wide.c_str() + 1);
    EXPECT_EQ(FindCharInText(CHAR_FORMAT_UTF16LE, wide.c_str(), 'b'), wide.c_str() + 3);
    // Units compare unsigned, in the format's byte order.
    EXPECT_EQ(CompareTexts(CHAR_FORMAT_UTF8, "\xE9", "a"), 1);
    EXPECT_EQ(CompareTexts(CHAR_FORMAT_UTF16LE, u"\uFFFF", u"A"), 1);
    // The first units are 0x0100 and 0x00FF. Read in little-endian order they would be 0x0001 and
    // 0xFF00, and the result would be reversed.
    EXPECT_EQ(CompareTexts(CHAR_FORMAT_UTF16BE, "\x01\x00\x00", "\x00\xFF\x00"), 1);
    EXPECT_EQ(CompareTexts(CHAR_FORMAT_UTF32LE, U"\U0010FFFF", U"\x80"), 1);
    // The narrow byte must be widened without its sign: 0xE9 has to become 0x00E9, not 0xFFE9, to
    // equal the wide unit.
    EXPECT_EQ(CompareTextWithAscii(CHAR_FORMAT_UTF16LE, u"\u00E9", "\xE9"), 0);
    // No-case comparison: a longer character is the greater.
    EXPECT_EQ(CompareTextsNoCase(CHAR_FORMAT_UTF8, "a\xC3\xA9", "A\x7F"), 1);
    EXPECT_EQ(CompareTextsNoCase(CHAR_FORMAT_UTF8, "A\x7F", "a\xC3\xA9"), -1);
    EXPECT_EQ(CompareTextsNoCase(CHAR_FORMAT_UTF8, "\x80", "\x80"), 0); // invalid on both sides
    // An invalid byte ranks below a valid character, although 0x80 is greater than 0x61 as a plain
    // byte.
    EXPECT_EQ(CompareTextsNoCase(CHAR_FORMAT_UTF8, "\x80", "a"), -1);
}

TEST(VaCharStringText, UnlistedFormatsDoNothing) {
    char destination[8] = "xxxxxxx";
    CopyText(437, destination, "abc");
    CopyTextSafe(437, destination, 8, "abc");
    CopyTextN(437, destination, "abc", 3);
    AppendText(437, destination, "abc");
    EXPECT_STREQ(destination, "xxxxxxx");
    EXPECT_EQ(GetTextLength(437, "abc"), 0);
    // These texts differ, so a result of 0 means equality only for a format the functions handle.
    // The pointer functions answer null in the same situation.
    EXPECT_EQ(CompareTexts(437, "abc", "abd"), 0);
    EXPECT_EQ(FindCharInText(437, "abc", 'a'), nullptr);
    EXPECT_EQ(FindTextInText(437, "abc", "a"), nullptr);
    EXPECT_EQ(LowerText(437, destination), nullptr);
    EXPECT_EQ(ParseIntText(437, "12"), 0);
    EXPECT_EQ(ParseInt64Text(437, "12"), 0);
    EXPECT_EQ(FormatIntText(437, 12, destination, 10), nullptr);
    EXPECT_STREQ(destination, "xxxxxxx");
}

} // namespace
