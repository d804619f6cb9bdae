/*
 * Checks the base routines on fixed inputs with known answers: overlapping moves, 128-bit
 * arithmetic, truncation, the sine table, string calls and the current directory. The numeric
 * tests stand alone. The string, format and directory tests use the VaBaseFormats fixture, because
 * those wrappers work from process-wide format variables that one test could leave changed for the
 * next. The directory test also changes process state, so it saves the starting directory first
 * and returns to it at the end.
 */
#include "VaBase.h"

#include "VaChar.h"

#include "tests/TestSupport/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

using namespace VaVor;

namespace {

// Words run from least to most significant, so Make128(1, 5), which is 2^64 + 5, becomes {5, 0, 1,
// 0}.
UINT128 Make128(std::uint64_t high, std::uint64_t low) {
    return UINT128{{static_cast<std::uint32_t>(low), static_cast<std::uint32_t>(low >> 32),
                    static_cast<std::uint32_t>(high), static_cast<std::uint32_t>(high >> 32)}};
}

TEST(VaBase, MoveBytesOverlapsBothWays) {
    unsigned char up[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The destination starts one byte above the source. A plain front-to-back copy would read
    // bytes it had just written and spread the 1 over the range. Six bytes move, so up[7] keeps
    // its 8.
    EXPECT_EQ(MoveBytes(up + 1, up, 6), 0);
    EXPECT_EQ(std::vector<unsigned char>(up, up + 8), (std::vector<unsigned char>{1, 1, 2, 3, 4, 5, 6, 8}));

    unsigned char down[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Here the destination lies below the source, so a back-to-front copy would be the one that
    // destroys unread bytes. The trailing 8 stays because only down[0] to down[5] are written.
    EXPECT_EQ(MoveBytes(down, down + 1, 6), 0);
    EXPECT_EQ(std::vector<unsigned char>(down, down + 8),
              (std::vector<unsigned char>{2, 3, 4, 5, 6, 7, 7, 8}));

    // Null pointers are accepted when the count is 0, and the result is still 0.
    EXPECT_EQ(MoveBytes(nullptr, nullptr, 0), 0);
}

TEST(VaBase, FillCopyAndCompare) {
    unsigned char a[8] = {};
    // Only the low byte of the value is stored, so 0x1AB fills with 0xAB. The count of 7 leaves
    // a[7] at 0, which shows the fill stops in time.
    FillBytes(a, 0x1AB, 7);
    EXPECT_EQ(a[0], 0xAB);
    EXPECT_EQ(a[6], 0xAB);
    EXPECT_EQ(a[7], 0);

    std::uint32_t words[4] = {};
    // The count is in 32-bit words, not bytes: 3 fills words[0] to words[2] and leaves words[3]
    // alone.
    FillDwords(words, 0xDEADBEEF, 3);
    EXPECT_EQ(words[0], 0xDEADBEEFu);
    EXPECT_EQ(words[2], 0xDEADBEEFu);
    EXPECT_EQ(words[3], 0u);
    // Unaligned destinations work too.
    unsigned char bytes[9] = {};
    // The value 0x04030201 is stored low byte first, so its bytes appear as 1, 2, 3, 4.
    FillDwords(bytes + 1, 0x04030201, 2);
    EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + 9),
              (std::vector<unsigned char>{0, 1, 2, 3, 4, 1, 2, 3, 4}));

    unsigned char b[8];
    CopyBytes(b, a, 8);
    EXPECT_EQ(CompareBytes(a, b, 8), 0);
    // The buffers now differ only in their last byte, so the next check fails if the comparison
    // stops short of the full count.
    b[7] = 1;
    EXPECT_NE(CompareBytes(a, b, 8), 0);
    // A count of 0 compares nothing, so even these differing buffers are equal.
    EXPECT_EQ(CompareBytes(a, b, 0), 0);
    CopyBytes(nullptr, nullptr, 0);
    FillBytes(nullptr, 0, 0);
}

TEST(VaBase, MulU64By64FullProduct) {
    const std::uint64_t max = ~0ull;
    UINT128 product;
    MulU64By64(&max, &max, &product);
    // 2^128 - 2^65 + 1.
    EXPECT_EQ(product.Words[0], 1u);
    // The upper half of the product is 2^64 - 2, which gives 0xFFFFFFFE in word 2 and 0xFFFFFFFF
    // in word 3. A carry lost between the partial products would show in these words.
    EXPECT_EQ(product.Words[1], 0u);
    EXPECT_EQ(product.Words[2], 0xFFFFFFFEu);
    EXPECT_EQ(product.Words[3], 0xFFFFFFFFu);

    // This product is about 4.9e15 and fits in 64 bits, so ordinary multiplication gives the
    // expected low half and the upper words must be zero.
    const std::uint64_t a = 1000000, b = 0x123456789ull;
    MulU64By64(&a, &b, &product);
    EXPECT_EQ(product.Words[0] | static_cast<std::uint64_t>(product.Words[1]) << 32, a * b);
    EXPECT_EQ(product.Words[2], 0u);
    EXPECT_EQ(product.Words[3], 0u);
}

TEST(VaBase, DivU128By64Quotients) {
    struct Case {
        UINT128 dividend;
        std::uint64_t divisor;
        std::uint64_t quotient;
    };
    // The stored quotient is the low 64 bits of the true one. In the fourth case the divisor is
    // 2^64 - 1 and the dividend is its square plus 2^64 - 2, the largest possible remainder, so
    // the quotient is exactly 2^64 - 1.
    const Case cases[] = {
        {Make128(1, 5), 2, 0x8000000000000002ull},             // (2^64 + 5) / 2 = 2^63 + 2
        {Make128(0, 10), 20, 0},                               // below the divisor
        {Make128(0, 20), 20, 1},                               // exactly the divisor
        {Make128(0xFFFFFFFFFFFFFFFEull, ~0ull), ~0ull, ~0ull}, // the largest quotient that fits
        {Make128(~0ull, ~0ull), ~0ull, 1},                     // 2^64 + 1: the high bit is lost
        {Make128(~0ull, ~0ull), 1, ~0ull},                     // quotient above 64 bits: low bits kept
        {Make128(0, 7), 0, ~0ull},                             // no divisor: all bits set, no trap
    };
    for (const Case& c : cases) {
        // No case expects 12345, so a call that stores nothing cannot pass by accident.
        std::uint64_t quotient = 12345;
        DivU128By64(&c.dividend, &c.divisor, &quotient);
        EXPECT_EQ(quotient, c.quotient) << "divisor " << c.divisor;
    }
}

TEST(VaBase, MulThenDivConvertsWithoutOverflow) {
    // A tick count times 1,000,000 overflows 64 bits; the 128-bit route does not.
    const std::uint64_t ticks = 0x0123456789ABCDEFull, scale = 1000000, frequency = 10000000;
    UINT128 product;
    MulU64By64(&ticks, &scale, &product);
    std::uint64_t quotient = 0;
    DivU128By64(&product, &frequency, &quotient);
    // Multiplying by 1,000,000 and dividing by 10,000,000 equals dividing by 10, and both sides
    // drop the fraction, so the results must match exactly.
    EXPECT_EQ(quotient, ticks / 10);
}

TEST(VaBase, MathWrappers) {
    // Both start at a value that no sine or cosine can have, so an output left unwritten is
    // noticed.
    float sine = 5, cosine = 5;
    SinCosF(0.0f, &sine, &cosine);
    EXPECT_EQ(sine, 0.0f);
    EXPECT_EQ(cosine, 1.0f);
    double sineD = 0, cosineD = 0;
    SinCosD(M_PI / 2, &sineD, &cosineD);
    EXPECT_EQ(sineD, 1.0);
    // M_PI / 2 is only the nearest double to a quarter turn, so the cosine is a tiny nonzero
    // number and needs a tolerance.
    EXPECT_NEAR(cosineD, 0.0, 1e-15);
    EXPECT_FLOAT_EQ(AcosF(-1.0f), static_cast<float>(M_PI));
    EXPECT_DOUBLE_EQ(Atan2D(1.0, 1.0), M_PI / 4);
    EXPECT_FLOAT_EQ(ExpF(1.0f), static_cast<float>(M_E));
    EXPECT_EQ(Log10D(1000.0), 3.0);
    // The comparison is exact: the float result must equal the double-precision result rounded
    // once to float.
    EXPECT_EQ(PowF(10.0f, -0.5f), static_cast<float>(std::pow(10.0, -0.5)));
    EXPECT_EQ(SquareRootF(2.0f), static_cast<float>(std::sqrt(2.0)));
    EXPECT_EQ(SquareRootD(16.0), 4.0);
}

TEST(VaBase, TruncationTowardZero) {
    EXPECT_EQ(DoubleToInt64(-2.9), -2);
    EXPECT_EQ(DoubleToInt64(2.9), 2);
    // The literal is 2^53 + 1, which a double cannot hold. It is already rounded to 2^53 before
    // the call, so the expected value ends in 2.
    EXPECT_EQ(DoubleToInt64(9007199254740993.0), 9007199254740992ll);
    EXPECT_EQ(DoubleToInt64(-9223372036854775808.0), std::numeric_limits<std::int64_t>::min());
    // 2^63 is one above the largest 64-bit integer. Out-of-range values and NaN both give the
    // minimum, which is also the proper result for -2^63 above, so the result alone does not tell
    // a caller which case occurred.
    EXPECT_EQ(DoubleToInt64(9223372036854775808.0), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(DoubleToInt64(std::nan("")), std::numeric_limits<std::int64_t>::min());

    // 3e9 is too large for an int and gives the minimum. The last value reaches the same number by
    // plain truncation, since dropping .5 from -2147483648.5 leaves an int that fits.
    const double doubles[4] = {1.9, -1.9, 3e9, -2147483648.5};
    int ints[4];
    DoubleQuadToInt(doubles, ints);
    EXPECT_EQ(ints[0], 1);
    EXPECT_EQ(ints[1], -1);
    EXPECT_EQ(ints[2], std::numeric_limits<int>::min());
    EXPECT_EQ(ints[3], std::numeric_limits<int>::min());
    const float floats[4] = {0.5f, -0.5f, 100.75f, -7.25f};
    FloatQuadToInt(floats, ints);
    EXPECT_EQ(ints[0], 0);
    EXPECT_EQ(ints[1], 0);
    EXPECT_EQ(ints[2], 100);
    EXPECT_EQ(ints[3], -7);
}

TEST(VaBase, ClassifyDouble) {
    // Negative and positive zero compare equal with ==, so they can be told apart only by the sign
    // bit. The smallest denormals sit right next to them and must not be classed as zero.
    const struct {
        double value;
        int expected;
    } cases[] = {
        {std::numeric_limits<double>::signaling_NaN(), DOUBLE_CLASS_SIGNALING_NAN},
        {std::numeric_limits<double>::quiet_NaN(), DOUBLE_CLASS_QUIET_NAN},
        {-std::numeric_limits<double>::infinity(), DOUBLE_CLASS_NEGATIVE_INFINITY},
        {-1.0, DOUBLE_CLASS_NEGATIVE_NORMAL},
        {-std::numeric_limits<double>::denorm_min(), DOUBLE_CLASS_NEGATIVE_DENORMAL},
        {-0.0, DOUBLE_CLASS_NEGATIVE_ZERO},
        {0.0, DOUBLE_CLASS_POSITIVE_ZERO},
        {std::numeric_limits<double>::denorm_min(), DOUBLE_CLASS_POSITIVE_DENORMAL},
        {std::numeric_limits<double>::max(), DOUBLE_CLASS_POSITIVE_NORMAL},
        {std::numeric_limits<double>::infinity(), DOUBLE_CLASS_POSITIVE_INFINITY},
    };
    for (const auto& c : cases) EXPECT_EQ(ClassifyDouble(c.value), c.expected) << c.value;
}

TEST(VaBase, SineTable) {
    EXPECT_EQ(BuildSineTable(), 0);
    EXPECT_EQ(SineTable[0], 0.0f);
    // The table divides a full turn into 65536 steps, so index 16384 is a quarter turn, 32768 a
    // half and 49152 three quarters. The half turn gets a tolerance because the single-precision
    // angle is not exactly pi.
    EXPECT_EQ(SineTable[16384], 1.0f);
    EXPECT_NEAR(SineTable[32768], 0.0f, 1e-6f);
    EXPECT_EQ(SineTable[49152], -1.0f);
    // The angle is made in single precision, the sine in double.
    for (int i : {1, 4097, 12345, 65535}) {
        // Each float multiplication rounds, so the factors must stay in this order and precision
        // for the exact comparison below to hold.
        const float angle = static_cast<float>(i) * 3.14159265358979323846f * 2.0f * (1.0f / 65536.0f);
        EXPECT_EQ(SineTable[i], static_cast<float>(std::sin(static_cast<double>(angle)))) << i;
    }
}

// Saves and restores the current formats around tests that change them.
class VaBaseFormats : public ::testing::Test {
protected:
    // The values are saved before SetNarrowCodePage runs; saving afterwards would keep the changed
    // ones. The tests then start with UTF-8 as the narrow format, which their byte strings rely
    // on.
    void SetUp() override {
        narrow_ = NarrowCharFormat;
        wide_ = WideCharFormat;
        charset_ = CurrentCharsetIndex;
        SetNarrowCodePage(CHAR_FORMAT_UTF8);
    }
    // The variables are assigned directly, so a saved 0, meaning no format has been chosen yet, is
    // restored as well. GoogleTest also runs this after a failed ASSERT in the test body.
    void TearDown() override {
        NarrowCharFormat = narrow_;
        WideCharFormat = wide_;
        CurrentCharsetIndex = charset_;
    }
    CHAR_FORMAT narrow_ = 0, wide_ = 0;
    CHARSET_INDEX charset_ = 0;
};

TEST_F(VaBaseFormats, FormatWrappers) {
    char narrow[32];
    // In a narrow call %S takes a wide string. The result counts output bytes without the
    // terminator: four for "a=7 " and three for the converted character.
    EXPECT_EQ(NarrowFormatN(narrow, 32, "%s=%d %S", "a", 7, u"\u3042"), 7);
    EXPECT_STREQ(narrow, "a=7 \xE3\x81\x82");
    // A cut result returns the number of units written, here 3, not the 6 the full text would need
    // as snprintf does.
    EXPECT_EQ(NarrowFormatN(narrow, 4, "%d", 123456), 3);
    EXPECT_STREQ(narrow, "123");

    char16_t wide[32];
    // In a wide call the roles swap: %s takes a wide string and %S a narrow one. The nine units
    // are two characters, two bars and the five of " 1.50".
    EXPECT_EQ(WideFormatN(wide, 32, u"%s|%S|%5.2f", u"\u3044", "\xE3\x81\x86", 1.5), 9);
    EXPECT_EQ(std::u16string(wide), u"\u3044|\u3046| 1.50");
    EXPECT_EQ(WideFormatN(wide, 3, u"%d", 12345), 2);
    EXPECT_EQ(std::u16string(wide), u"12");
    std::vector<char16_t> big(3000);
    // WideFormat is given no size, so the caller must provide room. The width yields 2499 spaces,
    // the digit and a terminator.
    EXPECT_EQ(WideFormat(big.data(), u"%2500d", 1), 2500);
    EXPECT_EQ(big[2499], u'1');
    EXPECT_EQ(big[2500], 0);
}

TEST_F(VaBaseFormats, WrappersApplyDefaultsFirst) {
    // Zero stands for a format not yet chosen. One formatting call must fill in all three
    // variables before it uses them.
    NarrowCharFormat = 0;
    WideCharFormat = 0;
    CurrentCharsetIndex = 0;
    char16_t wide[8];
    EXPECT_EQ(WideFormatN(wide, 8, u"%d", 42), 2);
    EXPECT_EQ(std::u16string(wide), u"42");
    EXPECT_EQ(WideCharFormat, CHAR_FORMAT_UTF16LE);
    EXPECT_NE(NarrowCharFormat, 0);
    EXPECT_NE(CurrentCharsetIndex, 0);

    NarrowCharFormat = 0;
    WideCharFormat = 0;
    CurrentCharsetIndex = 0;
    // Even a plain length call sets the defaults, not just the formatting calls.
    EXPECT_EQ(NarrowStrLen("abc"), 3);
    EXPECT_NE(NarrowCharFormat, 0);
}

TEST_F(VaBaseFormats, StringWrappers) {
    // The length is in bytes, not characters: three letters of two bytes each give 6.
    EXPECT_EQ(NarrowStrLen("\xC3\xA9\xC3\xA8\xC3\xAA"), 6);
    EXPECT_EQ(NarrowStrCmp("abc", "abd"), -1);
    char narrow[8];
    NarrowStrCopy(narrow, "ab");
    // The size covers the whole buffer including the terminator, so 5 leaves room for only two
    // more letters after "ab".
    NarrowStrCatS(narrow, 5, "cdef");
    EXPECT_STREQ(narrow, "abcd");
    NarrowStrCopyS(narrow, 3, "xyz");
    EXPECT_STREQ(narrow, "xy");

    char16_t wide[16];
    WideStrCopy(wide, u"ab");
    WideStrCat(wide, u"cd");
    EXPECT_EQ(std::u16string(wide), u"abcd");
    // Wide sizes are in bytes: 12 bytes hold five units and a terminator, so only "e" is added.
    // The 6 bytes below hold "xy" and a terminator.
    WideStrCatS(wide, 12, u"efgh");
    EXPECT_EQ(std::u16string(wide), u"abcde");
    WideStrCopyS(wide, 6, u"xyz");
    EXPECT_EQ(std::u16string(wide), u"xy");
    WideStrCopyNS(wide, 32, u"pq", 3);
    EXPECT_EQ(std::u16string(wide), u"pq");
    EXPECT_EQ(WideStrCmp(u"a", u"a"), 0);
    EXPECT_EQ(WideStrCmpNoCase(u"abc", u"ABC"), 0);
    // Only ASCII letters are folded, so an accented letter differs from its capital.
    EXPECT_NE(WideStrCmpNoCase(u"\u00e9", u"\u00c9"), 0);

    // The emoji takes two units, at indexes 2 and 3, which puts "c" at index 4.
    const char16_t* text = u"ab\U0001F600c";
    EXPECT_EQ(WideStrChr(text, u'c'), text + 4);
    // The cast keeps the low 16 bits, 0xF600, which is neither half of the surrogate pair, so
    // nothing is found.
    EXPECT_EQ(WideStrChr(text, static_cast<char16_t>(0x1F600)), nullptr);
    EXPECT_EQ(WideStrStr(text, u"b"), text + 1);
    EXPECT_EQ(WideStrStr(text, u"x"), nullptr);

    char16_t upper[] = u"ab\u00e9z";
    EXPECT_EQ(WideStrUpper(upper), upper);
    EXPECT_EQ(std::u16string(upper), u"AB\u00e9Z");

    char16_t number[16];
    EXPECT_EQ(WideIntToText(255, number, 16), number);
    EXPECT_EQ(std::u16string(number), u"ff");
    WideIntToText(-2147483647 - 1, number, 10);
    EXPECT_EQ(std::u16string(number), u"-2147483648");
}

TEST_F(VaBaseFormats, CurrentDirRoundTrip) {
    char16_t saved[1024];
    // Sizes are in bytes. ASSERT stops the test here if the starting directory cannot be read,
    // before anything is changed that could not be put back.
    ASSERT_EQ(GetCurrentDir(saved, sizeof saved), saved);
    ASSERT_NE(saved[0], 0);

    const TestSupport::TempFolder folder("zolk-current-dir");
    const std::string path = folder.Path().string();
    // This copies one byte to one unit, which gives correct UTF-16 only while the temporary path
    // is ASCII.
    const std::u16string widePath(path.begin(), path.end());

    EXPECT_EQ(SetCurrentDir(widePath.c_str()), 0);
    char16_t now[1024];
    GetCurrentDir(now, sizeof now);
    EXPECT_EQ(std::u16string(now), widePath);

    // The result is cut to the buffer with its terminator.
    char16_t small[4];
    // The 8 bytes hold four units, so three path characters and the terminator remain.
    GetCurrentDir(small, sizeof small);
    EXPECT_EQ(std::u16string(small), widePath.substr(0, 3));

    EXPECT_EQ(SetCurrentDir(u"/nonexistent/vabase/dir"), -1);
    EXPECT_EQ(SetCurrentDir(nullptr), -1);
    // A path longer than 1,023 units is taken whole, and read back whole.
    std::filesystem::path deep = folder.Path();
    while (deep.string().size() < 1500) deep /= std::string(200, 'd');
    std::filesystem::create_directories(deep);
    const std::u16string wideDeep = deep.u16string();
    EXPECT_EQ(SetCurrentDir(wideDeep.c_str()), 0);
    std::vector<char16_t> whole(4096);
    // The size is doubled because the vector counts units and the call takes bytes.
    GetCurrentDir(whole.data(), static_cast<int>(whole.size() * 2));
    EXPECT_EQ(std::u16string(whole.data()), wideDeep);
    EXPECT_EQ(GetCurrentDirText(), wideDeep);

    // The process leaves the temporary folder before its object goes out of scope, and later tests
    // start from the original directory.
    EXPECT_EQ(SetCurrentDir(saved), 0);
}

} // namespace
