/*
 * Checks a printf-style formatter that can read and write several text encodings and whose rules
 * differ from standard C in places. Utf8 and Utf16 pass their variable arguments to FormatTextCore
 * and return the text. The table tests build their rows with Utf8, so formatting is finished
 * before ExpectCases compares anything. Tests of buffer limits, other encodings and long output
 * call FormatTextN or FormatTextAnyLength directly, because they need their own buffers and sizes.
 * Results count units written, without the terminator.
 */
#include "VaCharFormat.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

using namespace VaVor;

namespace {

// Formats as a narrow call into UTF-8 text (wide arguments UTF-16).
std::string Utf8(const char* format, ...) {
    // Texts made through this helper must fit in 511 bytes and a terminator, or the result is cut.
    char buffer[512];
    va_list arguments;
    va_start(arguments, format);
    // The 0 marks a narrow call, so %s reads a narrow string and %S a wide one. The two formats
    // after it tell how the bytes of such arguments are encoded.
    int units = FormatTextCore(CHAR_FORMAT_UTF8, 0, CHAR_FORMAT_UTF8, CHAR_FORMAT_UTF16LE, buffer,
                               sizeof buffer, format, arguments);
    va_end(arguments);
    // Checks the returned count on each use, so the tables need to compare only the text.
    EXPECT_EQ(units, static_cast<int>(std::string(buffer).size())) << format;
    return buffer;
}

// Formats as a wide call into UTF-16 text (narrow arguments UTF-8).
std::u16string Utf16(const char16_t* format, ...) {
    char16_t buffer[256];
    va_list arguments;
    va_start(arguments, format);
    // The 1 marks a wide call, which makes %s wide and %S narrow. The size 256 is in UTF-16 units,
    // not bytes.
    int units = FormatTextCore(CHAR_FORMAT_UTF16LE, 1, CHAR_FORMAT_UTF8, CHAR_FORMAT_UTF16LE, buffer, 256,
                               format, arguments);
    va_end(arguments);
    EXPECT_EQ(units, static_cast<int>(std::u16string(buffer).size()));
    return buffer;
}

// The format member is only a label for failure messages and may carry extra words, as in "%s
// null". The text under test is already in actual.
struct Case {
    const char* format;
    std::string actual;
    const char* expected;
};

void ExpectCases(const std::vector<Case>& cases) {
    // EXPECT_EQ does not stop the loop, so one run reports every failing row.
    for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected) << "format \"" << c.format << "\"";
}

const double Infinity = std::numeric_limits<double>::infinity();
const double QuietNan = std::numeric_limits<double>::quiet_NaN();
const double SignalingNan = std::numeric_limits<double>::signaling_NaN();

// Covers how the flags override one another: plus beats space, left alignment beats zero fill, and
// a precision also turns zero fill off, so "%08.3d" pads 007 with spaces. Sign flags have no
// effect on unsigned conversions.
TEST(VaCharFormat, IntegerFlagsWidthsAndPrecisions) {
    // Several rows differ from standard C. A zero value prints as a single "0" whatever the
    // precision, where C gives "" for "%.0d" and "000" for "%.3d", and "%#x" keeps its prefix on
    // zero. A pointer prints as at least eight uppercase digits, and longer values are not cut.
    // The width includes the prefix: "%#08x" of 0x1F is two prefix characters plus six digits.
    ExpectCases({
        {"%d", Utf8("%d", 42), "42"},
        {"%5d", Utf8("%5d", 42), "   42"},
        {"%-5d|", Utf8("%-5d|", 42), "42   |"},
        {"%05d", Utf8("%05d", -42), "-0042"},
        {"%+d", Utf8("%+d", 0), "+0"},
        {"% d", Utf8("% d", 5), " 5"},
        {"%+ d", Utf8("%+ d", 5), "+5"},
        {"%.0d", Utf8("%.0d", 0), "0"},
        {"%.3d", Utf8("%.3d", 7), "007"},
        {"%.3d of 0", Utf8("%.3d", 0), "0"},
        {"%08.3d", Utf8("%08.3d", 7), "     007"},
        {"%-05d|", Utf8("%-05d|", 7), "7    |"},
        {"%i", Utf8("%i", -2147483647 - 1), "-2147483648"},
        {"%u", Utf8("%u", -1), "4294967295"},
        {"%x", Utf8("%x", 0xBEEF), "beef"},
        {"%X", Utf8("%X", 255), "FF"},
        {"%o", Utf8("%o", 8), "10"},
        {"%#x", Utf8("%#x", 0), "0x0"},
        {"%#X", Utf8("%#X", 0xAB), "0XAB"},
        {"%#o", Utf8("%#o", 8), "010"},
        {"%#d", Utf8("%#d", 8), "8"},
        {"%#08x", Utf8("%#08x", 0x1F), "0x00001f"},
        {"%+u", Utf8("%+u", 3), "3"},
        {"%p", Utf8("%p", reinterpret_cast<void*>(0x12AB)), "000012AB"},
        {"%#p", Utf8("%#p", reinterpret_cast<void*>(0x12AB)), "0X000012AB"},
        {"%p long", Utf8("%p", reinterpret_cast<void*>(0x123456789ABull)), "123456789AB"},
    });
}

// The prefix decides how much of the argument list is read. "ll" and "I64" take 64 bits, and the
// "%I64X %d" row shows that the next argument is still found. The rows with "l", "I32", "w" and
// "I" pass ordinary 32-bit values.
TEST(VaCharFormat, SizePrefixes) {
    // One "h" keeps the low 16 bits: 65535 becomes -1 when signed, and 0x12345 becomes 2345. In
    // "%hhd" the first "h" is a prefix, the second ends the conversion, and "hd" is written as
    // text.
    ExpectCases({
        {"%lld", Utf8("%lld", std::numeric_limits<long long>::min()), "-9223372036854775808"},
        {"%I64d", Utf8("%I64d", -1234567890123ll), "-1234567890123"},
        {"%I64u", Utf8("%I64u", ~0ull), "18446744073709551615"},
        {"%llx", Utf8("%llx", 0x123456789ABCDEFull), "123456789abcdef"},
        {"%I64X then int", Utf8("%I64X %d", 0xFFFFFFFFFull, 7), "FFFFFFFFF 7"},
        {"%hd", Utf8("%hd", 65535), "-1"},
        {"%hu", Utf8("%hu", 65535), "65535"},
        {"%hx", Utf8("%hx", 0x12345), "2345"},
        {"%ld", Utf8("%ld", -5), "-5"},
        {"%lu", Utf8("%lu", 4000000000u), "4000000000"},
        {"%I32d", Utf8("%I32d", 12), "12"},
        {"%wd", Utf8("%wd", 12), "12"},
        {"%Id", Utf8("%Id", 12), "12"},
        // No "hh", "L", "j", "z" or "t": the conversion ends and its text is written.
        {"%hhd", Utf8("%hhd", 12), "hd"},
        {"%Lf", Utf8("%Lf", 1.0), "Lf"},
        {"%zd", Utf8("%zd", 1), "zd"},
    });
}

// Shows what happens when a specification breaks off. The character that does not belong ends it,
// any width or precision read so far is dropped, and the text goes on from that character: "%5-d"
// gives "-d". A lone percent sign at the end writes nothing.
TEST(VaCharFormat, StarArgumentsAndOddSpecifications) {
    // A negative width from a star is ignored, where C would align left; a negative precision
    // gives the default of six. "%n" writes nothing and takes no argument, so the 5 in its row
    // goes to the following "%d". In the last row the first value, 7, is likewise still unused
    // when the real "%d" is reached.
    ExpectCases({
        {"%*d", Utf8("%*d", 5, 42), "   42"},
        {"%-*d|", Utf8("%-*d|", 4, 1), "1   |"},
        {"%*d negative width", Utf8("%*d|", -5, 42), "42|"},
        {"%.*f", Utf8("%.*f", 2, 3.14159), "3.14"},
        {"%.*f negative precision", Utf8("%.*f", -1, 1.0), "1.000000"},
        {"%y", Utf8("%y"), "y"},
        {"%5y", Utf8("%5y"), "y"},
        {"%n", Utf8("a%nb%d", 5), "ab5"},
        {"%Z", Utf8("a%Zb"), "ab"},
        {"%%", Utf8("100%%"), "100%"},
        {"trailing %", Utf8("abc%"), "abc"},
        {"trailing %-5", Utf8("abc%-5"), "abc"},
        {"flag after width", Utf8("%5-d", 3), "-d"},
        {"second point", Utf8("%.1.1f", 2.0), ".1f"},
        // A "%" that ends a conversion is ordinary text and takes no argument.
        {"%5%d", Utf8("%5%d|%d", 7, 8), "%d|7"},
    });
}

// Precision on strings counts output bytes, not characters. "%.4S" allows four, the first
// character takes three, and the second no longer fits, so only one is written.
TEST(VaCharFormat, CharactersAndStrings) {
    // Zero fill applies to characters and strings too, giving "00A" and "000ab". A null string
    // writes nothing and skips its padding as well, so "[%5s]" becomes "[]".
    ExpectCases({
        {"%c", Utf8("%c", 'A'), "A"},
        {"%3c", Utf8("%3c", 'A'), "  A"},
        {"%-3c|", Utf8("%-3c|", 'A'), "A  |"},
        {"%03c", Utf8("%03c", 'A'), "00A"},
        {"%C", Utf8("%C", 0x3042), "\xE3\x81\x82"},
        {"%s", Utf8("%s", "text"), "text"},
        {"%s null", Utf8("[%5s]", static_cast<const char*>(nullptr)), "[]"},
        {"%.2s", Utf8("%.2s", "abc"), "ab"},
        {"%5s|", Utf8("%5s|", "ab"), "   ab|"},
        {"%-5s|", Utf8("%-5s|", "ab"), "ab   |"},
        {"%05s", Utf8("%05s", "ab"), "000ab"},
        {"%S", Utf8("%S", u"w\u3042"), "w\xE3\x81\x82"},
        {"%.4S", Utf8("%.4S", u"\u3042\u3044"), "\xE3\x81\x82"},
        // A precision that ends inside a character cuts before it.
        {"%.2s", Utf8("%.2s", "\xE3\x81\x82"), ""},
    });
}

// Exponents have at least three digits, and negative zero prints without a sign. The "%a" rows use
// six digits by default; 255.5 is 1.FF in hexadecimal times 2^7.
TEST(VaCharFormat, FloatingPoint) {
    // The exact ties 2.5 and 0.125 come out as 2 and 0.12, while 0.995 gives 0.99 because the
    // nearest double lies slightly below it. "%g" changes to exponent form once the exponent
    // reaches the precision: 100000 has exponent 5 and stays plain, 1000000 has 6 and does not.
    // Rounding can also add a digit, as 9.96 becomes 10.0.
    ExpectCases({
        {"%f", Utf8("%f", 1.0), "1.000000"},
        {"%f negative", Utf8("%f", -2.25), "-2.250000"},
        {"%f negative zero", Utf8("%f", -0.0), "0.000000"},
        {"%.0f 2.5", Utf8("%.0f", 2.5), "2"},
        {"%.0f 2.6", Utf8("%.0f", 2.6), "3"},
        {"%#.0f", Utf8("%#.0f", 2.0), "2."},
        {"%.2f", Utf8("%.2f", 0.125), "0.12"},
        {"%.2f 0.995", Utf8("%.2f", 0.995), "0.99"},
        {"%.1f 9.96", Utf8("%.1f", 9.96), "10.0"},
        {"%10.3f|", Utf8("%10.3f|", 3.14159), "     3.142|"},
        {"%-8.2f|", Utf8("%-8.2f|", 1.5), "1.50    |"},
        {"%+f", Utf8("%+f", 1.0), "+1.000000"},
        {"% .1f", Utf8("% .1f", 1.0), " 1.0"},
        {"%010.2f", Utf8("%010.2f", -3.5), "-000003.50"},
        {"%-010.2f|", Utf8("%-010.2f|", 3.5), "3.50      |"},
        {"%f large", Utf8("%.0f", 123456789.0), "123456789"},
        {"%e", Utf8("%e", 1500.0), "1.500000e+003"},
        {"%E", Utf8("%E", 0.00025), "2.500000E-004"},
        {"%e zero", Utf8("%.3e", 0.0), "0.000e+000"},
        {"%.0e", Utf8("%.0e", 5.0), "5e+000"},
        {"%#.0e", Utf8("%#.0e", 5.0), "5.e+000"},
        {"%e carry", Utf8("%e", 9.9999999), "1.000000e+001"},
        {"%e big exponent", Utf8("%.2e", 1e300), "1.00e+300"},
        {"%g 100000", Utf8("%g", 100000.0), "100000"},
        {"%g 1000000", Utf8("%g", 1000000.0), "1e+006"},
        {"%g 0.0001", Utf8("%g", 0.0001), "0.0001"},
        {"%g 0", Utf8("%g", 0.0), "0"},
        {"%g 1.5", Utf8("%g", 1.5), "1.5"},
        {"%g 123.456", Utf8("%g", 123.456), "123.456"},
        {"%g rounds", Utf8("%g", 1234567.0), "1.23457e+006"},
        {"%g small", Utf8("%g", 0.00001234), "1.234e-005"},
        {"%G small", Utf8("%G", 1e-5), "1E-005"},
        {"%#g", Utf8("%#g", 1.0), "1.00000"},
        {"%.0g", Utf8("%.0g", 2.0), "2"},
        // Rounding carries through the digits made, not through the double.
        {"%.3f 23.456", Utf8("%.3f", 23.456), "23.456"},
        {"%g 23.456", Utf8("%g", 23.456), "23.456"},
        {"%g 6195.01", Utf8("%g", 6195.01), "6195.01"},
        {"%.2f 99.999", Utf8("%.2f", 99.999), "100.00"},
        {"%.3g 0.0009999", Utf8("%.3g", 0.0009999), "0.001"},
        {"%.3g", Utf8("%.3g", 3.14159), "3.14"},
        {"%a", Utf8("%a", 1.0), "0x1.000000p+0"},
        {"%a half", Utf8("%a", 0.5), "0x1.000000p-1"},
        {"%A", Utf8("%A", 255.5), "0x1.FF0000P+7"},
        {"%.0a", Utf8("%.0a", 1.0), "0x1p+0"},
        {"%a zero", Utf8("%.2a", 0.0), "0x0.00p+0"},
    });
}

// Infinity keeps its sign, while NaN loses it even with the plus flag, and a signalling NaN prints
// like a quiet one. Zero fill goes between the sign and the text, which gives "-01.#INF00".
TEST(VaCharFormat, InfinityAndNanTexts) {
    // The letters after "1." are treated as digits: padded with zeros when the precision is longer
    // and rounded when it is shorter. For "%.1f" the kept "#" is followed by "I", whose code is
    // above that of "5", so "#" moves up to "$". In the same way "#I" becomes "#J" and "#QNA"
    // becomes "#QNB". With "%.0f" the next character is "#", whose code is below "5", so the "1"
    // stays.
    ExpectCases({
        {"%f inf", Utf8("%f", Infinity), "1.#INF00"},
        {"%f -inf", Utf8("%f", -Infinity), "-1.#INF00"},
        {"%+f inf", Utf8("%+f", Infinity), "+1.#INF00"},
        {"%f nan", Utf8("%f", QuietNan), "1.#QNAN0"},
        {"%f -nan", Utf8("%+f", -QuietNan), "1.#QNAN0"},
        {"%f signalling nan", Utf8("%f", SignalingNan), "1.#QNAN0"},
        {"%.1f inf", Utf8("%.1f", Infinity), "1.$"},
        {"%.2f inf", Utf8("%.2f", Infinity), "1.#J"},
        {"%.3f inf", Utf8("%.3f", Infinity), "1.#IO"},
        {"%.3f nan", Utf8("%.3f", QuietNan), "1.#QO"},
        {"%.4f nan", Utf8("%.4f", QuietNan), "1.#QNB"},
        {"%.8f inf", Utf8("%.8f", Infinity), "1.#INF0000"},
        {"%.0f inf", Utf8("%.0f", Infinity), "1"},
        {"%#.0f inf", Utf8("%#.0f", Infinity), "1."},
        {"%e inf", Utf8("%e", Infinity), "1.#INF00e+000"},
        {"%E nan", Utf8("%E", QuietNan), "1.#QNAN0E+000"},
        {"%g inf", Utf8("%g", Infinity), "1.#INF"},
        {"%g nan", Utf8("%g", QuietNan), "1.#QNAN"},
        {"%.3g inf", Utf8("%.3g", Infinity), "1.#J"},
        {"%.2g inf", Utf8("%.2g", Infinity), "1.$"},
        {"%.0g inf", Utf8("%.0g", Infinity), "1"},
        {"%a inf", Utf8("%a", Infinity), "0x1.#INF00p+0"},
        {"%A nan", Utf8("%A", QuietNan), "0x1.#QNAN0P+0"},
        {"%10f inf", Utf8("%10f|", -Infinity), " -1.#INF00|"},
        {"%010f inf", Utf8("%010f", -Infinity), "-01.#INF00"},
    });
}

TEST(VaCharFormat, BufferLimitAndTerminator) {
    char buffer[16];
    // The filler letter makes a write beyond the given size visible.
    std::fill(buffer, buffer + sizeof buffer, 'Z');
    // A size of 1 has room only for the terminator, so the count is 0 and buffer[1] must keep its
    // filler.
    EXPECT_EQ(FormatTextN(CHAR_FORMAT_UTF8, 0, CHAR_FORMAT_UTF8, CHAR_FORMAT_UTF16LE, buffer, 1, "abc"), 0);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(buffer[1], 'Z');

    std::fill(buffer, buffer + sizeof buffer, 'Z');
    // The terminator is part of the size: 4 allows three letters, and the count returned is what
    // was written, not the full length of six.
    EXPECT_EQ(FormatTextN(CHAR_FORMAT_UTF8, 0, CHAR_FORMAT_UTF8, CHAR_FORMAT_UTF16LE, buffer, 4, "abcdef"),
              3);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(buffer[4], 'Z');

    // Padding, numbers and strings are cut as well.
    EXPECT_EQ(FormatTextN(CHAR_FORMAT_UTF8, 0, CHAR_FORMAT_UTF8, CHAR_FORMAT_UTF16LE, buffer, 5, "%10d", 1),
              4);
    EXPECT_STREQ(buffer, "    ");
    // Cut numbers keep their leading digits, so 1234567 becomes 1234.
    EXPECT_EQ(
        FormatTextN(CHAR_FORMAT_UTF8, 0, CHAR_FORMAT_UTF8, CHAR_FORMAT_UTF16LE, buffer, 5, "%d", 1234567), 4);
    EXPECT_STREQ(buffer, "1234");
    EXPECT_EQ(FormatTextN(CHAR_FORMAT_UTF8, 0, CHAR_FORMAT_UTF8, CHAR_FORMAT_UTF16LE, buffer, 5, "%f", 2.5),
              4);
    EXPECT_STREQ(buffer, "2.50");

    // A size of 0 writes nothing at all.
    std::fill(buffer, buffer + sizeof buffer, 'Z');
    EXPECT_EQ(FormatTextN(CHAR_FORMAT_UTF8, 0, CHAR_FORMAT_UTF8, CHAR_FORMAT_UTF16LE, buffer, 0, "abc"), 0);
    EXPECT_EQ(buffer[0], 'Z');

    // A multi-byte character that does not fit is not split.
    EXPECT_EQ(FormatTextN(CHAR_FORMAT_UTF8, 0, CHAR_FORMAT_UTF8, CHAR_FORMAT_UTF16LE, buffer, 4, "a%s",
                          "\xE3\x81\x82"),
              1);
    EXPECT_STREQ(buffer, "a");
    // The same rule holds for a character in the format string itself. With "a" before it the text
    // needs five bytes including the terminator, and there are four.
    EXPECT_EQ(
        FormatTextN(CHAR_FORMAT_UTF8, 0, CHAR_FORMAT_UTF8, CHAR_FORMAT_UTF16LE, buffer, 4, "a\xE3\x81\x82"),
        1);
    EXPECT_STREQ(buffer, "a");

    // UTF-16: sizes are in units; a surrogate pair needs two units before the terminator.
    char16_t wide[8];
    EXPECT_EQ(
        FormatTextN(CHAR_FORMAT_UTF16LE, 1, CHAR_FORMAT_UTF8, CHAR_FORMAT_UTF16LE, wide, 3, u"ab\U0001F600"),
        2);
    EXPECT_EQ(std::u16string(wide), u"ab");
    // There is room for two units. "a" takes one and the pair needs two, so the pair is left out,
    // yet the shorter "b" after it still fits. Output goes on after a dropped character and does
    // not end there.
    EXPECT_EQ(
        FormatTextN(CHAR_FORMAT_UTF16LE, 1, CHAR_FORMAT_UTF8, CHAR_FORMAT_UTF16LE, wide, 3, u"a\U0001F600b"),
        2);
    EXPECT_EQ(std::u16string(wide), u"ab");
}

// Width counts the padded text in units, so one character under "%-4s" is followed by three
// spaces. "%C" takes a narrow character here, and a surrogate pair passes through whole.
TEST(VaCharFormat, WideCallsTakeWideOwnArguments) {
    EXPECT_EQ(Utf16(u"%s=%d", u"key", 5), u"key=5");
    EXPECT_EQ(Utf16(u"%S", "\xE3\x81\x82x"), u"\u3042x");
    EXPECT_EQ(Utf16(u"%c%C", u'\u3044', 'b'), u"\u3044b");
    EXPECT_EQ(Utf16(u"%-4s|", u"\u3042"), u"\u3042   |");
    EXPECT_EQ(Utf16(u"\u65e5%5.1f", 2.25), u"\u65e5  2.2");
    EXPECT_EQ(Utf16(u"%s", u"\U0001F600"), u"\U0001F600");
}

TEST(VaCharFormat, OtherTextFormats) {
    // UTF-16BE output.
    unsigned char be[16] = {};
    // The format is spelled as bytes, with a zero high byte before each ASCII character and a
    // two-byte terminator. The size 8 and the result 2 count 16-bit units, although the buffer is
    // declared in bytes.
    EXPECT_EQ(
        FormatTextN(CHAR_FORMAT_UTF16BE, 1, CHAR_FORMAT_UTF8, CHAR_FORMAT_UTF16BE, be, 8, "\0%\0d\0\0", 42),
        2);
    const unsigned char beExpected[] = {0, '4', 0, '2', 0, 0};
    // Six bytes are compared: two digits and the terminator, which is also two bytes wide.
    EXPECT_EQ(std::vector<unsigned char>(be, be + 6), std::vector<unsigned char>(beExpected, beExpected + 6));

    // UTF-32LE output with a converted narrow string.
    char32_t utf32[16];
    // Units are 32 bits here, so the converted character counts as one and the total with "ff" is
    // 3.
    EXPECT_EQ(FormatTextN(CHAR_FORMAT_UTF32LE, 1, CHAR_FORMAT_UTF8, CHAR_FORMAT_UTF32LE, utf32, 16, U"%S%x",
                          "\xE3\x81\x82", 255),
              3);
    EXPECT_EQ(std::u32string(utf32), U"\u3042ff");

    // Shift-JIS output from a UTF-8 narrow argument and a UTF-16 wide one.
    char sjis[16];
    // The seven bytes are three of punctuation and two for each of the converted characters.
    EXPECT_EQ(FormatTextN(CHAR_FORMAT_SHIFTJIS, 0, CHAR_FORMAT_UTF8, CHAR_FORMAT_UTF16LE, sjis, 16, "[%s|%S]",
                          "\xE3\x81\x82", u"\u3044"),
              7);
    EXPECT_STREQ(sjis, "[\x82\xA0|\x82\xA2]");
    // A Shift-JIS format string keeps its double-byte characters.
    EXPECT_EQ(FormatTextN(CHAR_FORMAT_SHIFTJIS, 0, CHAR_FORMAT_SHIFTJIS, CHAR_FORMAT_UTF16LE, sjis, 16,
                          "\x82\xA0%d", 7),
              3);
    // The literal is split because a hexadecimal escape takes in following hex digits; written
    // together, the 7 would become part of "\xA0".
    EXPECT_STREQ(sjis, "\x82\xA0"
                       "7");
}

TEST(VaCharFormat, LongFormatsAndPrecisionsUseBlocks) {
    // A format string whose decoded codes exceed the stack buffer.
    std::string format(3000, 'x');
    // The conversion sits behind the long run of text, so its output shows that the end of the
    // format was still read correctly.
    format += "%d";
    std::vector<char> buffer(4000);
    EXPECT_EQ(FormatTextN(CHAR_FORMAT_UTF8, 0, CHAR_FORMAT_UTF8, CHAR_FORMAT_UTF16LE, buffer.data(), 4000,
                          format.c_str(), 12),
              3002);
    EXPECT_EQ(std::string(buffer.data()), std::string(3000, 'x') + "12");

    // A precision above the stack digit buffer.
    std::vector<char> digits(2100);
    // The count is "1." plus 2000 decimals. Only the first decimal is nonzero, so the expected
    // text has 1999 zeros after the 5.
    EXPECT_EQ(FormatTextN(CHAR_FORMAT_UTF8, 0, CHAR_FORMAT_UTF8, CHAR_FORMAT_UTF16LE, digits.data(), 2100,
                          "%.2000f", 1.5),
              2002);
    EXPECT_EQ(std::string(digits.data()), "1.5" + std::string(1999, '0'));

    // An absurd precision into a small buffer is cut to the room, not allocated.
    char small[12];
    // Eleven characters fit before the terminator: "0." and nine decimals.
    EXPECT_EQ(FormatTextN(CHAR_FORMAT_UTF8, 0, CHAR_FORMAT_UTF8, CHAR_FORMAT_UTF16LE, small, 12,
                          "%.2000000000f", 0.25),
              11);
    EXPECT_STREQ(small, "0.250000000");
    // The 3 would come after almost two billion zeros, so only leading zeros reach the buffer.
    EXPECT_EQ(FormatTextN(CHAR_FORMAT_UTF8, 0, CHAR_FORMAT_UTF8, CHAR_FORMAT_UTF16LE, small, 12,
                          "%.2000000000d", 3),
              11);
    EXPECT_STREQ(small, "00000000000");
}

TEST(VaCharFormat, AnyLengthWritesTheWholeText) {
    std::vector<char> buffer(5000);
    // No size is passed, so the buffer must be large enough: 4000 for the padded number, one for
    // the bar, three for "end" and one more for the terminator.
    EXPECT_EQ(FormatTextAnyLength(CHAR_FORMAT_UTF8, 0, CHAR_FORMAT_UTF8, CHAR_FORMAT_UTF16LE, buffer.data(),
                                  "%4000d|%s", 1, "end"),
              4004);
    EXPECT_EQ(std::string(buffer.data()), std::string(3999, ' ') + "1|end");
}

TEST(VaCharFormat, UnlistedFormatWritesNothing) {
    char buffer[8] = {'Z'};
    // 12345 is not one of the known text formats. Even the terminator is left out, so after a
    // result of 0 the buffer may still hold its old content.
    EXPECT_EQ(FormatTextN(12345, 0, CHAR_FORMAT_UTF8, CHAR_FORMAT_UTF16LE, buffer, 8, "abc"), 0);
    EXPECT_EQ(buffer[0], 'Z');
}

TEST(VaCharFormat, Mod64By32DividesInPlace) {
    std::uint64_t value = 0xFFFFFFFFFFFFFFFFull;
    // The remainder is returned and the quotient replaces the value, so repeated calls peel off
    // digits from the lowest up. Here 2^64 - 1 ends in 5, and the rest stays behind.
    EXPECT_EQ(Mod64By32(&value, 10), 5u);
    EXPECT_EQ(value, 1844674407370955161ull);
    // A divisor that uses all 32 bits: 2^32 divided by 2^32 - 1 is 1 with remainder 1.
    value = 0x100000000ull;
    EXPECT_EQ(Mod64By32(&value, 0xFFFFFFFFu), 1u);
    EXPECT_EQ(value, 1u);
}

} // namespace
