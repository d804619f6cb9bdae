#include "VaCharScan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

using namespace VaVor;

namespace {

// A narrow call on UTF-8 text (wide arguments UTF-16).
template <typename... Pointers> int ScanUtf8(const char* text, const char* format, Pointers... pointers) {
    return ScanText(CHAR_FORMAT_UTF8, 0, CHAR_FORMAT_UTF8, CHAR_FORMAT_UTF16LE, text, format, pointers...);
}

// A wide call on UTF-16 text (narrow arguments UTF-8), as the input component scans device names.
template <typename... Pointers>
int ScanUtf16(const char16_t* text, const char16_t* format, Pointers... pointers) {
    return ScanText(CHAR_FORMAT_UTF16LE, 1, CHAR_FORMAT_UTF8, CHAR_FORMAT_UTF16LE, text, format, pointers...);
}

TEST(VaCharScan, DeviceNameNumbers) {
    unsigned value = 0xDEAD;
    EXPECT_EQ(ScanUtf16(u"VID_045E", u"VID_%4X", &value), 1);
    EXPECT_EQ(value, 0x45Eu);
    EXPECT_EQ(ScanUtf16(u"PID_12", u"PID_%4X", &value), 1);
    EXPECT_EQ(value, 0x12u);
    value = 0xDEAD;
    EXPECT_EQ(ScanUtf16(u"VID_G", u"VID_%4X", &value), 0);
    EXPECT_EQ(value, 0xDEADu);
    // Four digits at most: the rest stays for the next field.
    unsigned vendor = 0, product = 0;
    EXPECT_EQ(ScanUtf16(u"VID_045EFFPID_028E", u"VID_%4X%*2XPID_%4X", &vendor, &product), 2);
    EXPECT_EQ(vendor, 0x45Eu);
    EXPECT_EQ(product, 0x28Eu);
}

TEST(VaCharScan, DecimalIntegers) {
    int a = 0, b = 0;
    EXPECT_EQ(ScanUtf8("-12", "%d", &a), 1);
    EXPECT_EQ(a, -12);
    a = 99;
    EXPECT_EQ(ScanUtf8("+12", "%d", &a), 0);
    EXPECT_EQ(a, 99);
    EXPECT_EQ(ScanUtf8("1 2", "%*d %d", &a), 1);
    EXPECT_EQ(a, 2);
    EXPECT_EQ(ScanUtf8("12345", "%3d%d", &a, &b), 2);
    EXPECT_EQ(a, 123);
    EXPECT_EQ(b, 45);
    // The sign counts towards the width.
    EXPECT_EQ(ScanUtf8("-12345", "%3d", &a), 1);
    EXPECT_EQ(a, -12);
    EXPECT_EQ(ScanUtf8("\t\r\n 7", "%u", &a), 1);
    EXPECT_EQ(a, 7);
    // Vertical tab is not white space here.
    EXPECT_EQ(ScanUtf8("\v7", "%d", &a), 0);
    EXPECT_EQ(ScanUtf8("   ", "%d", &a), 0);
    EXPECT_EQ(ScanUtf8("", "%d", &a), 0);
    // A width of 0 stops the scan.
    EXPECT_EQ(ScanUtf8("5", "%0d", &a), 0);
}

TEST(VaCharScan, RadixAndStoreSizes) {
    int value = 0;
    EXPECT_EQ(ScanUtf8("010", "%i", &value), 1);
    EXPECT_EQ(value, 8);
    EXPECT_EQ(ScanUtf8("0x10", "%i", &value), 1);
    EXPECT_EQ(value, 16);
    EXPECT_EQ(ScanUtf8("-0x10", "%i", &value), 1);
    EXPECT_EQ(value, -16);
    EXPECT_EQ(ScanUtf8("0", "%i", &value), 1);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(ScanUtf8("19", "%i", &value), 1);
    EXPECT_EQ(value, 19);
    EXPECT_EQ(ScanUtf8("777", "%o", &value), 1);
    EXPECT_EQ(value, 511);
    EXPECT_EQ(ScanUtf8("ff", "%x", &value), 1);
    EXPECT_EQ(value, 255);
    // No "0x" prefix for %x: only the "0" is a digit.
    EXPECT_EQ(ScanUtf8("0x1F", "%x", &value), 1);
    EXPECT_EQ(value, 0);

    // 16-bit stores leave the neighbouring bytes alone; I64 stores all 64 bits.
    std::uint16_t shorts[2] = {0xAAAA, 0xBBBB};
    EXPECT_EQ(ScanUtf8("70000", "%hd", &shorts[0]), 1);
    EXPECT_EQ(shorts[0], static_cast<std::uint16_t>(70000 & 0xFFFF));
    EXPECT_EQ(shorts[1], 0xBBBB);
    std::int64_t big = 0;
    EXPECT_EQ(ScanUtf8("-9223372036854775807", "%I64d", &big), 1);
    EXPECT_EQ(big, -9223372036854775807ll);
    std::uint64_t hex = 0;
    EXPECT_EQ(ScanUtf8("FFFFFFFFFFFFFFFF1", "%I64X", &hex), 1);
    EXPECT_EQ(hex, 0xFFFFFFFFFFFFFFF1ull);
    std::uint32_t words[2] = {0, 0xCCCCCCCC};
    EXPECT_EQ(ScanUtf8("4294967296", "%u", &words[0]), 1);
    EXPECT_EQ(words[0], 0u);
    EXPECT_EQ(words[1], 0xCCCCCCCCu);
}

TEST(VaCharScan, FloatingPoint) {
    float f = 0;
    double d = 0;
    EXPECT_EQ(ScanUtf8("1.5e2", "%f", &f), 1);
    EXPECT_EQ(f, 150.0f);
    EXPECT_EQ(ScanUtf8("1.5e2", "%lf", &d), 1);
    EXPECT_EQ(d, 150.0);
    EXPECT_EQ(ScanUtf8("-.25", "%le", &d), 1);
    EXPECT_EQ(d, -0.25);
    EXPECT_EQ(ScanUtf8("3.", "%Lg", &d), 1);
    EXPECT_EQ(d, 3.0);
    EXPECT_EQ(ScanUtf8("25E-1", "%lG", &d), 1);
    EXPECT_DOUBLE_EQ(d, 2.5);
    EXPECT_EQ(ScanUtf8("12345", "%3lf%lf", &d, &d), 2);
    EXPECT_EQ(d, 45.0);
    d = 7;
    EXPECT_EQ(ScanUtf8(".e5", "%lf", &d), 0);
    EXPECT_EQ(d, 7.0);
    // A huge exponent ends at infinity or zero at once.
    EXPECT_EQ(ScanUtf8("1e999999999999", "%lf", &d), 1);
    EXPECT_TRUE(std::isinf(d));
    EXPECT_EQ(ScanUtf8("1e-999999999999", "%lf", &d), 1);
    EXPECT_EQ(d, 0.0);
}

TEST(VaCharScan, CharactersStringsAndSets) {
    char text[16];
    std::memset(text, 'Z', sizeof text);
    EXPECT_EQ(ScanUtf8("  ab cd", "%s", text), 1);
    EXPECT_STREQ(text, "ab");
    EXPECT_EQ(ScanUtf8("abcdef", "%3s", text), 1);
    EXPECT_STREQ(text, "abc");

    std::memset(text, 'Z', sizeof text);
    EXPECT_EQ(ScanUtf8(" xy", "%c", text), 1);
    EXPECT_EQ(text[0], ' ');
    EXPECT_EQ(text[1], 'Z');
    EXPECT_EQ(ScanUtf8("xyz", "%2c", text), 1);
    EXPECT_EQ(std::string(text, 3), "xyZ");

    EXPECT_EQ(ScanUtf8("abcd", "%[a-c]", text), 1);
    EXPECT_STREQ(text, "abc");
    EXPECT_EQ(ScanUtf8("xy,z", "%[^,]", text), 1);
    EXPECT_STREQ(text, "xy");
    EXPECT_EQ(ScanUtf8("cba", "%[c-a]", text), 1);
    EXPECT_STREQ(text, "cba");
    EXPECT_EQ(ScanUtf8("a-b", "%[-a]", text), 1);
    EXPECT_STREQ(text, "a-");
    EXPECT_EQ(ScanUtf8(",x", "%[^,]", text), 0);
    EXPECT_EQ(ScanUtf8("abc", "%l[a-c]", text), 0);
    // A range never matches characters beyond the low 8 bits of its ends.
    EXPECT_EQ(ScanUtf8("\xE3\x81\x81", "%[@-B]", text), 0);

    // "%S" in a narrow call stores wide text; "%s" in a wide call stores wide text.
    char16_t wide[8];
    EXPECT_EQ(ScanUtf8("\xE3\x81\x82x y", "%S", wide), 1);
    EXPECT_EQ(std::u16string(wide), u"\u3042x");
    EXPECT_EQ(ScanUtf16(u"\u3044\u3046 z", u"%s", wide), 1);
    EXPECT_EQ(std::u16string(wide), u"\u3044\u3046");
    EXPECT_EQ(ScanUtf16(u"\u3044\u3046 z", u"%S", text), 1);
    EXPECT_STREQ(text, "\xE3\x81\x84\xE3\x81\x86");
    // The width counts units of the target: a three-byte character does not fit in two.
    std::memset(text, 'Z', sizeof text);
    EXPECT_EQ(ScanUtf16(u"a\u3044", u"%2S", text), 1);
    EXPECT_STREQ(text, "a");
}

TEST(VaCharScan, LiteralsAndWhiteSpace) {
    int a = 0, b = 0;
    EXPECT_EQ(ScanUtf8("x=1, y=2", "x=%d, y=%d", &a, &b), 2);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
    // The text ends after white space: the scan stops there.
    EXPECT_EQ(ScanUtf8("1 ", "%d %d", &a, &b), 1);
    // A mismatching character is consumed and the scan goes on after the literal run.
    EXPECT_EQ(ScanUtf8("b5", "a%d", &a), 1);
    EXPECT_EQ(a, 5);
    EXPECT_EQ(ScanUtf8("%7", "%%%d", &a), 1);
    EXPECT_EQ(a, 7);
    EXPECT_EQ(ScanUtf8("1", "%y", &a), 0);
}

TEST(VaCharScan, LongTextsAndOtherFormats) {
    // Texts whose decoded codes do not fit the stack buffers.
    std::string text(3000, ' ');
    text += "42";
    std::string format(2000, ' ');
    format += "%d";
    int value = 0;
    EXPECT_EQ(ScanUtf8(text.c_str(), format.c_str(), &value), 1);
    EXPECT_EQ(value, 42);

    // UTF-32 text and format.
    EXPECT_EQ(
        ScanText(CHAR_FORMAT_UTF32LE, 1, CHAR_FORMAT_UTF8, CHAR_FORMAT_UTF32LE, U"n:-9", U"n:%d", &value), 1);
    EXPECT_EQ(value, -9);
    // A null text or format stores nothing.
    EXPECT_EQ(ScanUtf8(nullptr, "%d", &value), 0);
    EXPECT_EQ(ScanUtf8("1", nullptr, &value), 0);
}

TEST(VaCharScan, SkipWhiteCodes) {
    const std::uint32_t codes[] = {9, 10, 13, 32, 11, 32, 0};
    EXPECT_EQ(SkipWhiteCodes(codes), 4);
    const std::uint32_t none[] = {'a', 0};
    EXPECT_EQ(SkipWhiteCodes(none), 0);
    const std::uint32_t empty[] = {32, 0};
    EXPECT_EQ(SkipWhiteCodes(empty), 1);
}

} // namespace
