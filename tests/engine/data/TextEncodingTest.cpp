#include "data/TextEncoding.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

using namespace std::string_literals;

TEST(TextEncodingTest, LocaleNamesAndTheirCodePages) {
    EXPECT_STREQ(LocaleNameTable[0], "jpn_jpn.932");
    EXPECT_STREQ(LocaleNameTable[2], "KOR_KOR.949");
    EXPECT_STREQ(LocaleNameTable[6], "DEU_DEU.1252");
    EXPECT_STREQ(LocaleNameTable[9], "");
    struct Case {
        const char* Name;
        int CodePage;
    } cases[] = {{"jpn_jpn.932", 932}, {"cht_hkg.950", 950}, {"1252", 1252}, {"", 0},
                 {"abc", 0},           {"abc.", 0},          {"x.y.936", 0}, {"a.936.1", 936}};
    for (const Case& c : cases) EXPECT_EQ(LocaleCodePage(c.Name), c.CodePage) << c.Name;

    // A data language outside the table gives the default entry instead of reading past it.
    for (std::int32_t language : {-1, 10, 255, 0x7FFFFFFF})
        EXPECT_STREQ(GetLocaleName(language), LocaleNameTable[0]);
    EXPECT_STREQ(GetLocaleName(3), "cht_hkg.950");
}

TEST(TextEncodingTest, ConversionsBetweenUtf8Utf16AndCodePages) {
    EXPECT_EQ(std::u16string(Utf8ToWide("")), u"");
    EXPECT_EQ(std::u16string(Utf8ToWide("aé漢")), u"aé漢");
    EXPECT_EQ(std::string(WideToUtf8(u"aé漢")), "aé漢");
    EXPECT_EQ(std::u16string(LocaleBytesToWide("KOR_KOR.949", "\xC7\xD1")), u"한");
    EXPECT_EQ(std::string(Utf8ToLocaleBytes("jpn_jpn.932", "あ")), "\x82\xA0");
    // A byte-order mark is dropped from texts of two or more characters only.
    EXPECT_EQ(std::string(WideToLocaleBytes("ENU_USA.1252", u"\xFEFF"
                                                            u"é")),
              "\xE9");
    EXPECT_EQ(std::string(WideToLocaleBytes("ENU_USA.1252", u"\xFFFE"
                                                            u"ab")),
              "ab");

    int length = -1;
    EXPECT_EQ(std::string(LocaleBytesToUtf8("KOR_KOR.949", "\xC7\xD1", &length)), "한");
    EXPECT_EQ(length, 3);
    EXPECT_EQ(std::string(LocaleBytesToUtf8("jpn_jpn.932", "", &length)), "");
    EXPECT_EQ(length, 0);
    // An empty locale name uses the system's default code page; ASCII passes through any of them.
    EXPECT_EQ(std::string(LocaleBytesToUtf8("", "plain")), "plain");
}

TEST(TextEncodingTest, ResultRingsHoldTenResults) {
    // A result stays valid through nine further calls; the eleventh call reuses the first slot.
    const char16_t* first = Utf8ToWide("first result");
    const char16_t* results[10] = {first};
    for (int i = 1; i < 10; ++i) results[i] = Utf8ToWide(i % 2 ? "odd" : "even");
    EXPECT_EQ(std::u16string(first), u"first result");
    for (int i = 1; i < 10; ++i) EXPECT_NE(results[i], first);
    EXPECT_EQ(std::u16string(Utf8ToWide("eleventh")), u"eleventh");
    EXPECT_EQ(std::u16string(results[9]), u"odd");

    const char* number = IntToTextRing(-2147483647 - 1);
    EXPECT_STREQ(number, "-2147483648");
    EXPECT_STREQ(IntToTextRing(0), "0");
    EXPECT_STREQ(IntToTextRing(2147483647), "2147483647");
    EXPECT_STREQ(number, "-2147483648");
}

TEST(TextEncodingTest, DecimalTextFollowsTheCRule) {
    const struct {
        const char* Text;
        std::int32_t Value;
    } cases[] = {
        {"12abc", 12},
        {"  -7]", -7},
        {"+5", 5},
        {"\t\n 3", 3},
        {"", 0},
        {"x1", 0},
        {"- 1", 0},
        {"2147483647", 2147483647},
        {"2147483648", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"-99999999999999999999", -2147483647 - 1},
    };
    for (const auto& c : cases) EXPECT_EQ(DecimalTextToInt(c.Text), c.Value) << c.Text;
}

TEST(TextEncodingTest, MarkedTextsKeepTheirMarkers) {
    // "A", marker 01 02 05, "B" in code page 932 with kana around it.
    EXPECT_EQ(std::string(MarkedLocaleToUtf8("jpn_jpn.932", "A\x01\x02\x05"
                                                            "B")),
              "A\x01\x02\x05"
              "B");
    EXPECT_EQ(MarkedLocaleToUtf8String("jpn_jpn.932", "\x82\xA0\x01\x03\x07\x82\x82\xA2"),
              "\xE3\x81\x82\x01\x03\x07\x82\xE3\x81\x84");
    // A size byte of 16 or more converts the whole text as plain bytes (01 and 20 are ASCII).
    EXPECT_EQ(MarkedLocaleToUtf8String("jpn_jpn.932", "\x82\xA0\x01\x20Z"), "\xE3\x81\x82\x01 Z");
    // A marker cut by the end of the text does not read past it.
    EXPECT_EQ(MarkedLocaleToUtf8String("jpn_jpn.932", "A\x01\x09"), "A\x01\x09");
    // A lead byte just before a marker, in bytes with no terminator of their own: the run
    // before the marker ends at the lead byte instead of reading the marker as its trail byte.
    const std::vector<char> unterminated{'A', '\x82', '\x01', '\x02', '\x05'};
    EXPECT_EQ(
        MarkedLocaleToUtf8String("jpn_jpn.932", std::string_view(unterminated.data(), unterminated.size())),
        "A\x01\x02\x05");
    const std::vector<char> cutLead{'B', '\x82'};
    EXPECT_EQ(LocaleBytesToUtf8String("jpn_jpn.932", std::string_view(cutLead.data(), cutLead.size())), "B");
}

TEST(TextEncodingTest, IsValidUtf8) {
    struct Case {
        const char* Text;
        bool Valid;
    } cases[] = {{"abc", true},
                 {"\xC3\xA9", true},
                 {"", true},
                 {"\xC3", false},
                 {"\x80", false},
                 {"\xFF", false},
                 {"\xF8\x80\x80\x80\x80", false},
                 {"\xE6\xBC\xA2", true},
                 {"\xE6\xBC", false},
                 {"\xF0\x9F\x98\x80", true},
                 {"\xC0\x80", true} /* overlong forms pass */,
                 {"\xED\xA0\x80", true} /* so do surrogates */};
    for (const Case& c : cases) EXPECT_EQ(IsValidUtf8(c.Text), c.Valid) << c.Text;
    EXPECT_FALSE(IsValidUtf8(nullptr));
}

TEST(TextEncodingTest, FindInMarkedTextStepsOverMarkers) {
    const std::string marked = "ab\x01\x04\x02xyz"s + "cx"; // marker 01 04 02 'x' 'y'; then "zcx"
    struct Case {
        std::string Pattern;
        int Start;
        int Expected;
    } cases[] = {
        {"x", 0, 9},   {"b", 0, 1},    {"", 0, -1},
        {"q", 0, -1},  {"\x01", 0, 2}, {"z", 0, 7},
        {"cx", 0, 8},  {"b", 2, -1},   {"\x04\x02xy", 0, 3} /* four bytes: an ordinary search */,
        {"x", 20, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FindInMarkedText(marked, c.Pattern, c.Start), c.Expected) << c.Pattern;
    // The only "x" inside a marker's arguments is not found.
    EXPECT_EQ(FindInMarkedText("\x01\x03\x05x", "x", 0), -1);
}

TEST(TextEncodingTest, StripTextMarkers) {
    struct Case {
        std::string Text;
        std::string Expected;
    } cases[] = {
        {"\x01\x02\x01", "\\"},
        {"a\x01\x02\x01z", "a\\z"},
        {"a\x01\x03\x05\x07z", "az"},
        {"\x01\x02\x09name,rest]tail", "nametail"},
        {"\x01\x02\x09no comma", "no comma"},
        {"\x01\x02\x17[drop]keep", "keep"},
        {"\x01\x02\x22x]y", "y"},
        {"\x01\x02\x22 no bracket", ""},
        {"plain", "plain"},
    };
    for (const Case& c : cases) EXPECT_EQ(StripTextMarkers(c.Text), c.Expected);
}

TEST(TextEncodingTest, ReplaceBase64AndUrlEncoding) {
    EXPECT_EQ(ReplaceAllText("aaa", "a", "aa"), "aaaaaa");
    EXPECT_EQ(ReplaceAllText("a-b-c", "-", ""), "abc");
    EXPECT_EQ(ReplaceAllText("abc", "", "x"), "abc");
    EXPECT_EQ(ReplaceAllTextW(u"aXbX", u"X", u"YY"), u"aYYbYY");
    EXPECT_EQ(ReplaceAllTextW(u"ab", u"", u"x"), u"ab");

    struct Base64Case {
        std::string In, Out;
    } base64[] = {{"", ""},        {"f", "Zg=="},          {"fo", "Zm8="},
                  {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}, {"\xFF\xFE\x00"s, "//4A"}};
    for (const Base64Case& c : base64) EXPECT_EQ(EncodeBase64(c.In.data(), c.In.size()), c.Out);

    EXPECT_EQ(UrlEncodeText("a b/c"), "a+b%2Fc");
    EXPECT_EQ(UrlEncodeText("&*-.=_Az09"), "&*-.=_Az09");
    EXPECT_EQ(UrlEncodeText("\xE3\x81\x82~"), "%E3%81%82%7E");
}
