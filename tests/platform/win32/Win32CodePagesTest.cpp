/*
 * Checks byte-to-UTF-16 conversion in three ways: against hand-picked codes, against iconv for
 * whole code pages, and for the error codes and counts that callers rely on. The value checks go
 * through Widen, which turns a refused conversion into an empty string; the tests of counts and
 * errors mostly call MultiByteToWideChar directly, because that helper hides both. A separate
 * fixture changes the process's locale variables to test GetOEMCP, and puts them back after its
 * test.
 */
#include "platform/win32/Win32.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The UTF-16 units of a byte string in a code page, or an empty result when
// MultiByteToWideChar refuses it.
std::u16string Widen(Win32::UINT codePage, const std::string& bytes,
                     Win32::DWORD flags = Win32::MB_ERR_INVALID_CHARS) {
    char16_t out[64];
    // The explicit byte count keeps a terminator out of the result. Output beyond 64 units would
    // fail and look like refused input, so test strings must stay short.
    int count =
        Win32::MultiByteToWideChar(codePage, flags, bytes.data(), static_cast<int>(bytes.size()), out, 64);
    return std::u16string(out, count);
}

// A value below 0x100 stands for one byte; a larger one holds the lead byte in its high half and
// the trail byte in its low half.
struct KnownCode {
    int Code;
    char16_t Unit;
};

// Codes that tell the Windows form of code page 932 from plain Shift-JIS and
// from its other vendor forms.
TEST(Win32CodePages, ShiftJisIsTheWindowsForm) {
    // Some characters have two codes here: 0xED40 and 0xFA5C both give U+7E8A. The pair 0xF040 and
    // 0xF9FC marks the ends of the user-defined range: 10 lead bytes with 188 trail bytes each
    // make 1880 codes, so the last is U+E000 + 1879 = U+E757.
    const KnownCode cases[] = {
        {0x5C, 0x005C},   {0x7E, 0x007E},   {0xA1, 0xFF61},   {0xDF, 0xFF9F},   {0x815F, 0xFF3C},
        {0x8160, 0xFF5E}, {0x8161, 0x2225}, {0x817C, 0xFF0D}, {0x8191, 0xFFE0}, {0x8192, 0xFFE1},
        {0x81CA, 0xFFE2}, {0x82A0, 0x3042}, {0x8740, 0x2460}, {0x875F, 0x3349}, {0x8782, 0x2116},
        {0x8790, 0x2252}, {0x879A, 0x2235}, {0xED40, 0x7E8A}, {0xEEEC, 0x9ED1}, {0xEEEF, 0x2170},
        {0xEEF9, 0xFFE2}, {0xFA40, 0x2170}, {0xFA55, 0xFFE4}, {0xFA5C, 0x7E8A}, {0xFC4B, 0x9ED1},
        {0xF040, 0xE000}, {0xF9FC, 0xE757}, {0x80, 0x0080},   {0xA0, 0xF8F0},   {0xFD, 0xF8F1},
        {0xFF, 0xF8F3},
    };
    for (const KnownCode& known : cases) {
        // 0x815F becomes the bytes 81 5F, lead byte first, while 0x5C stays a single byte.
        std::string bytes = known.Code < 0x100 ? std::string(1, static_cast<char>(known.Code))
                                               : std::string{static_cast<char>(known.Code >> 8),
                                                             static_cast<char>(known.Code & 0xFF)};
        EXPECT_EQ(Widen(932, bytes), std::u16string(1, known.Unit)) << std::hex << known.Code;
    }
}

TEST(Win32CodePages, OtherCodePagesTakeTheirWindowsForms) {
    // A hex escape takes in every hex digit after it, so a letter from a to f placed directly
    // behind one would change the byte.
    EXPECT_EQ(Widen(936, "\x80"), u"\u20AC");
    EXPECT_EQ(Widen(936, "\xB0\xA1"), u"\u554A");
    EXPECT_EQ(Widen(949, "\xB0\xA1"), u"\uAC00");
    EXPECT_EQ(Widen(949, "\x81\x41"), u"\uAC02"); // an extended Hangul syllable of UHC
    EXPECT_EQ(Widen(950, "\xA4\x40"), u"\u4E00");
    EXPECT_EQ(Widen(950, "\xA1\x45"), u"\u2027");
    EXPECT_EQ(Widen(950, "\xF9\xF9"), u"\u2550");
    EXPECT_EQ(Widen(1252, "\x80\x9F\xA4"), u"\u20AC\u0178\u00A4");
    // Bytes that code page 1252 leaves unassigned become the C1 controls.
    EXPECT_EQ(Widen(1252, "\x81\x8D\x8F\x90\x9D"), u"\u0081\u008D\u008F\u0090\u009D");
}

// Every code of every code page agrees with the C library's converter, except
// the bytes that Windows maps and the converter leaves undefined.
TEST(Win32CodePages, EveryCodeMatchesTheCLibrary) {
    struct Page {
        Win32::UINT Id;
        const char* IconvName;
        // Tells which bytes start a two-byte code. With no lead bytes, as for 1252, only the
        // single bytes are compared.
        bool (*IsLead)(int);
        // Codes that must give one unit here and be refused by iconv; their values are not
        // compared in this test.
        std::vector<int> Extras;
    };
    const Page pages[] = {
        {932,
         "WINDOWS-31J",
         [](int b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); },
         {0x80, 0xA0, 0xFD, 0xFE, 0xFF}},
        {936, "CP936", [](int b) { return b >= 0x81 && b <= 0xFE; }, {}},
        {949, "CP949", [](int b) { return b >= 0x81 && b <= 0xFE; }, {}},
        {950, "CP950", [](int b) { return b >= 0x81 && b <= 0xFE; }, {}},
        {1252, "CP1252", [](int) { return false; }, {0x81, 0x8D, 0x8F, 0x90, 0x9D}},
    };
    for (const Page& page : pages) {
        // Naming the byte order keeps iconv from writing a byte order mark, which would count as
        // an extra unit.
        iconv_t cd = iconv_open("UTF-16LE", page.IconvName);
        ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1)) << page.IconvName;
        int mismatches = 0;
        for (int code = 1; code < 0x10000; ++code) {
            std::string bytes;
            if (code < 0x100) {
                if (page.IsLead(code)) continue;
                bytes = std::string(1, static_cast<char>(code));
            } else {
                // Invalid trail bytes stay in: both sides must refuse them, and two empty strings
                // then compare equal.
                if (!page.IsLead(code >> 8) || (code & 0xFF) == 0) continue;
                bytes = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
            }
            std::u16string expected;
            // Returns the descriptor to its initial state, so that a code refused earlier cannot
            // affect this one.
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            char* in = bytes.data();
            std::size_t inLeft = bytes.size();
            char16_t out[8];
            char* outPtr = reinterpret_cast<char*>(out);
            std::size_t outLeft = sizeof out;
            // One unit leaves 14 of the 16 bytes, and (16 - 14) / 2 = 1. On failure expected stays
            // empty, the same form Widen gives a refusal.
            if (iconv(cd, &in, &inLeft, &outPtr, &outLeft) != static_cast<std::size_t>(-1) && inLeft == 0)
                expected.assign(out, (sizeof out - outLeft) / 2);
            std::u16string actual = Widen(page.Id, bytes);
            bool extra = std::find(page.Extras.begin(), page.Extras.end(), code) != page.Extras.end();
            // An extra also counts as a mismatch once iconv starts to accept it, so the list
            // cannot go stale unnoticed.
            if (extra ? actual.size() != 1 || !expected.empty() : actual != expected) {
                // Only the first five are reported one by one; the total is checked after the
                // loop.
                if (++mismatches <= 5)
                    ADD_FAILURE() << "code page " << page.Id << " code 0x" << std::hex << code;
            }
        }
        iconv_close(cd);
        EXPECT_EQ(mismatches, 0) << "code page " << page.Id;
    }
}

TEST(Win32CodePages, InvalidBytesFailOnlyWhenAsked) {
    char16_t out[8];
    // A lead byte followed by the terminator, by an invalid trail byte, or at the end of the count.
    for (const char* bytes : {"\x81", "\x81\x20", "\x85\x40"}) {
        // Cleared each time, so an error left by the previous round cannot satisfy the check.
        Win32::SetLastError(0);
        EXPECT_EQ(Win32::MultiByteToWideChar(932, Win32::MB_ERR_INVALID_CHARS, bytes, -1, out, 8), 0)
            << bytes;
        EXPECT_EQ(Win32::GetLastError(), Win32::ERROR_NO_UNICODE_TRANSLATION);
    }
    // The count of 1 cuts a valid pair in half, although its trail byte follows in memory.
    EXPECT_EQ(Win32::MultiByteToWideChar(932, Win32::MB_ERR_INVALID_CHARS, "\x82\xA0", 1, out, 8), 0);
    // Without the flag the bad byte becomes a default character and the rest is decoded.
    EXPECT_EQ(Widen(932, std::string("\x81\x20", 2), 0), u"? ");
    EXPECT_EQ(Widen(1252, "\x41", 0), u"A");
    // Each byte of the overlong form gets its own U+FFFD, where code page 932 puts a question
    // mark.
    EXPECT_EQ(Widen(Win32::CP_UTF8, "a\xC0\x80z", 0), u"a\uFFFD\uFFFDz");
}

TEST(Win32CodePages, SizesAndTerminators) {
    char16_t out[8] = {};
    // -1: up to and including the terminator; a count: exactly those bytes.
    EXPECT_EQ(Win32::MultiByteToWideChar(932, 0, "\x82\xA0z", -1, out, 8), 3);
    // The length is given because the text ends in a zero unit: four bytes with the terminator
    // become three units.
    EXPECT_EQ(std::u16string(out, 3), std::u16string(u"\u3042z\0", 3));
    EXPECT_EQ(Win32::MultiByteToWideChar(932, 0, "\x82\xA0z", 3, out, 8), 2);
    // A wide count of 0 asks for the size needed.
    EXPECT_EQ(Win32::MultiByteToWideChar(932, 0, "\x82\xA0z", -1, nullptr, 0), 3);
    Win32::SetLastError(0);
    // Three units do not fit in two, and the call fails instead of returning a shortened count.
    EXPECT_EQ(Win32::MultiByteToWideChar(932, 0, "\x82\xA0z", -1, out, 2), 0);
    EXPECT_EQ(Win32::GetLastError(), Win32::ERROR_INSUFFICIENT_BUFFER);
    // 437 is refused here even though GetOEMCP can return it, so its result cannot always be
    // passed on to a conversion.
    for (Win32::UINT codePage : {437u, 1200u, 0u}) {
        Win32::SetLastError(0);
        EXPECT_EQ(Win32::MultiByteToWideChar(codePage, 0, "a", -1, out, 8), 0);
        EXPECT_EQ(Win32::GetLastError(), Win32::ERROR_INVALID_PARAMETER);
    }
    EXPECT_EQ(Win32::MultiByteToWideChar(932, 0, nullptr, -1, out, 8), 0);
    // A count of zero is a failure, not an empty conversion.
    EXPECT_EQ(Win32::MultiByteToWideChar(932, 0, "a", 0, out, 8), 0);
}

TEST(Win32CodePages, Utf8) {
    EXPECT_EQ(Widen(Win32::CP_UTF8, "a\xC3\xA9\xE3\x81\x82\xF0\x9F\x98\x80"), u"a\u00E9\u3042\U0001F600");
    // In order: an overlong form, a surrogate (U+D800), a value above U+10FFFF, a cut sequence, a
    // lone continuation byte and a byte that UTF-8 never uses.
    for (const char* bad : {"\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE3\x81", "\x80", "\xFF"})
        EXPECT_EQ(Widen(Win32::CP_UTF8, bad), u"") << bad;
}

// Sets LC_ALL, LC_CTYPE and LANG for one test and restores them afterwards.
class Win32CodePagesLocale : public ::testing::Test {
protected:
    void SetUp() override {
        for (int i = 0; i < 3; ++i) {
            const char* value = std::getenv(Names[i]);
            // Copied, because a later setenv may invalidate the pointer from getenv.
            saved_[i] = value ? value : "";
            had_[i] = value != nullptr;
        }
    }
    void TearDown() override {
        for (int i = 0; i < 3; ++i) {
            if (had_[i])
                setenv(Names[i], saved_[i].c_str(), 1);
            else
                unsetenv(Names[i]);
        }
    }
    // A null pointer removes the variable, while an empty string sets it to empty; the cases below
    // need both.
    void Set(const char* all, const char* ctype, const char* lang) {
        const char* values[3] = {all, ctype, lang};
        for (int i = 0; i < 3; ++i) {
            if (values[i])
                setenv(Names[i], values[i], 1);
            else
                unsetenv(Names[i]);
        }
    }
    static constexpr const char* Names[3] = {"LC_ALL", "LC_CTYPE", "LANG"};

private:
    std::string saved_[3];
    // Tells an unset variable from an empty one, since saved_ holds an empty string for both.
    bool had_[3] = {};
};

TEST_F(Win32CodePagesLocale, OemCodePageFollowsTheLocale) {
    struct Case {
        const char* All;
        const char* Ctype;
        const char* Lang;
        Win32::UINT Expected;
    };
    // The first non-empty variable decides, in the order of Names: an empty LC_ALL lets
    // ja_JP.eucJP win over zh_CN, giving 932. The encoding suffix has no effect, the territory
    // separates 936 from 950 for Chinese, and the language must match whole, so jaa_XX falls back
    // to 437.
    const Case cases[] = {
        {nullptr, nullptr, "ja_JP.UTF-8", 932}, {nullptr, nullptr, "ja", 932},
        {nullptr, nullptr, "zh_CN.GBK", 936},   {nullptr, nullptr, "zh_SG", 936},
        {nullptr, nullptr, "zh_TW.UTF-8", 950}, {nullptr, nullptr, "zh_HK.Big5-HKSCS", 950},
        {nullptr, nullptr, "ko_KR.UTF-8", 949}, {nullptr, nullptr, "en_US.UTF-8", 437},
        {nullptr, nullptr, "C", 437},           {nullptr, nullptr, nullptr, 437},
        {nullptr, nullptr, "jaa_XX", 437},      {"ko_KR", "ja_JP", "zh_CN", 949},
        {"", "ja_JP.eucJP", "zh_CN", 932},      {nullptr, "", "zh_TW", 950},
        {nullptr, nullptr, "de_DE@euro", 437},
    };
    for (const Case& c : cases) {
        Set(c.All, c.Ctype, c.Lang);
        // The environment changes between calls in one process, so a GetOEMCP that kept its first
        // answer would fail here.
        EXPECT_EQ(Win32::GetOEMCP(), c.Expected) << (c.Lang ? c.Lang : "(none)");
    }
}

} // namespace
