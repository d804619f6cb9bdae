#include "VaChar.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace VaVor;

namespace {

using Codes = std::vector<std::uint32_t>;

const CHAR_FORMAT AllFormats[] = {
    CHAR_FORMAT_SHIFTJIS,     CHAR_FORMAT_GB2312,      CHAR_FORMAT_UHC,     CHAR_FORMAT_BIG5,
    CHAR_FORMAT_WINDOWS_1252, CHAR_FORMAT_ISO_8859_15, CHAR_FORMAT_ASCII,   CHAR_FORMAT_UTF16LE,
    CHAR_FORMAT_UTF16BE,      CHAR_FORMAT_UTF32LE,     CHAR_FORMAT_UTF32BE, CHAR_FORMAT_UTF8,
};

// Bytes followed by four zero bytes, so that a text ends in every unit size.
std::string Text(std::initializer_list<int> bytes) {
    std::string text;
    for (int b : bytes) text += static_cast<char>(b);
    return text + std::string(4, '\0');
}

// Codes written one by one in a format, then the terminator (and zero padding).
std::string Encode(CHAR_FORMAT format, const Codes& codes) {
    std::string text;
    for (std::uint32_t code : codes) {
        char buffer[8];
        int bytes = WriteChar(code, format, buffer);
        EXPECT_GT(bytes, 0) << std::hex << code << " in " << std::dec << format;
        text.append(buffer, bytes);
    }
    return text + std::string(4, '\0');
}

Codes Decode(const void* text, CHAR_FORMAT format) {
    Codes codes(DecodeTextToCodes(text, format, nullptr) / 4);
    DecodeTextToCodes(text, format, codes.data());
    codes.pop_back();
    return codes;
}

// Converts a whole text, checking that the size asked for without a
// destination is the size written into a destination large enough.
std::string Convert(const std::string& source, CHAR_FORMAT from, CHAR_FORMAT to, int count = -1) {
    int needed = ConvertTextEncoding(source.data(), count, from, nullptr, 0, to);
    std::string out(needed + 8, '\x55');
    int written =
        ConvertTextEncoding(source.data(), count, from, out.data(), static_cast<int>(out.size()), to);
    EXPECT_EQ(written, needed) << from << " -> " << to;
    out.resize(written > 0 ? written : 0);
    return out;
}

// ---- Format properties, readers and writers ----

TEST(VaChar, UnitSizes) {
    const std::pair<CHAR_FORMAT, int> cases[] = {
        {932, 1},  {936, 1},  {949, 1},   {950, 1},   {1252, 1}, {32764, 1}, {32765, 1}, {65001, 1},
        {1200, 2}, {1201, 2}, {32766, 4}, {32767, 4}, {0, -1},   {437, -1},  {-1, -1},   {28605, -1},
    };
    for (auto [format, size] : cases) EXPECT_EQ(GetEncodingUnitSize(format), size) << format;
}

struct ReadCase {
    CHAR_FORMAT Format;
    std::string Bytes;
    std::uint32_t Code;
    int ByteCount;
};

TEST(VaChar, ReadCharAtBoundaries) {
    const ReadCase cases[] = {
        // UTF-8: every length, the highest value of each, invalid leads, accepted oddities.
        {65001, Text({0x41}), 0x41, 1},
        {65001, Text({0x7F}), 0x7F, 1},
        {65001, Text({0xC2, 0x80}), 0x80, 2},
        {65001, Text({0xDF, 0xBF}), 0x7FF, 2},
        {65001, Text({0xE3, 0x81, 0x82}), 0x3042, 3},
        {65001, Text({0xEF, 0xBF, 0xBF}), 0xFFFF, 3},
        {65001, Text({0xF0, 0x9F, 0x98, 0x80}), 0x1F600, 4},
        {65001, Text({0xF7, 0xBF, 0xBF, 0xBF}), 0x1FFFFF, 4},
        {65001, Text({0xF8, 0x88, 0x80, 0x80, 0x80}), 0x200000, 5},
        {65001, Text({0xFB, 0xBF, 0xBF, 0xBF, 0xBF}), 0x3FFFFFF, 5},
        {65001, Text({0xFC, 0x84, 0x80, 0x80, 0x80, 0x80}), 0x4000000, 6},
        {65001, Text({0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}), 0x7FFFFFFF, 6},
        {65001, Text({0xC0, 0x81}), 0x01, 2},         // overlong form accepted
        {65001, Text({0xED, 0xA0, 0x80}), 0xD800, 3}, // surrogate value accepted
        {65001, Text({0xC3, 0x41}), 0xC1, 2},         // following byte used whatever its top bits
        {65001, Text({0x80}), 0, 0},
        {65001, Text({0xBF}), 0, 0},
        {65001, Text({0xFE}), 0, 0},
        {65001, Text({0xFF}), 0, 0},
        {65001, Text({0xE3, 0x81}), 0, 0}, // cut short by the terminator
        {65001, Text({}), 0, 1},
        // UTF-16 in both byte orders.
        {1200, Text({0x41, 0x00}), 0x41, 2},
        {1201, Text({0x00, 0x41}), 0x41, 2},
        {1200, Text({0xFF, 0xFF}), 0xFFFF, 2},
        {1200, Text({0x3D, 0xD8, 0x00, 0xDE}), 0x1F600, 4},
        {1201, Text({0xD8, 0x3D, 0xDE, 0x00}), 0x1F600, 4},
        {1200, Text({0xFF, 0xDB, 0xFF, 0xDF}), 0x10FFFF, 4},
        {1200, Text({0x00, 0xDC}), 0xDC00, 2},              // a lone trail unit is a code of its own
        {1200, Text({0x00, 0xD8, 0x41, 0x00}), 0x10041, 4}, // any next unit is the trail
        {1200, Text({0x00, 0xD8}), 0, 0},                   // lead unit before the terminator
        {1201, Text({}), 0, 2},
        // UTF-32.
        {32766, Text({0x00, 0xF6, 0x01, 0x00}), 0x1F600, 4},
        {32767, Text({0x00, 0x01, 0xF6, 0x00}), 0x1F600, 4},
        {32766, Text({0xFF, 0xFF, 0xFF, 0xFF}), 0xFFFFFFFF, 4},
        {32767, Text({}), 0, 4},
        // Double-byte formats.
        {932, Text({0x41}), 0x41, 1},
        {932, Text({0x80}), 0x80, 1},
        {932, Text({0xA1}), 0xA1, 1},
        {932, Text({0xDF}), 0xDF, 1},
        {932, Text({0xFD}), 0xFD, 1},
        {932, Text({0x81, 0x40}), 0x8140, 2},
        {932, Text({0x9F, 0xFC}), 0x9FFC, 2},
        {932, Text({0xE0, 0x40}), 0xE040, 2},
        {932, Text({0xFC, 0xFC}), 0xFCFC, 2},
        {932, Text({0x82}), 0, 0},
        {936, Text({0x7F}), 0x7F, 1},
        {936, Text({0x81, 0x40}), 0x8140, 2},
        {936, Text({0xFE, 0xFE}), 0xFEFE, 2},
        {936, Text({0x80, 0x40}), 0x80, 1}, // 0x80 and 0xFF are single bytes in these code pages
        {949, Text({0xB0, 0xA1}), 0xB0A1, 2},
        {950, Text({0xFF, 0xFE}), 0xFF, 1},
        {950, Text({0xA4}), 0, 0},
        // Single-byte formats.
        {1252, Text({0x80}), 0x80, 1},
        {32764, Text({0xA4}), 0xA4, 1},
        {32765, Text({0xE9}), 0xE9, 1},
        {32765, Text({}), 0, 1},
        // Unlisted ids read as invalid.
        {437, Text({0x41}), 0, 0},
        {0, Text({0x41}), 0, 0},
    };
    for (const ReadCase& c : cases) {
        int byteCount = -5;
        EXPECT_EQ(ReadChar(c.Bytes.data(), c.Format, &byteCount), c.Code) << c.Format << " " << c.Bytes;
        EXPECT_EQ(byteCount, c.ByteCount) << c.Format;
        EXPECT_EQ(GetCharByteCount(c.Bytes.data(), c.Format), c.ByteCount ? c.ByteCount : -1) << c.Format;
        EXPECT_EQ(CharByteLength(c.Format, c.Bytes.data()), GetCharByteCount(c.Bytes.data(), c.Format));
        EXPECT_EQ(ReadChar(c.Bytes.data(), c.Format, nullptr), c.Code);
    }
}

TEST(VaChar, ReadCharCountedAddsSourceUnits) {
    std::string utf16 = Text({0x3D, 0xD8, 0x00, 0xDE, 0x41, 0x00});
    int units = 10, bytes = 0;
    EXPECT_EQ(ReadCharCounted(utf16.data(), 1200, &bytes, &units), 0x1F600u);
    EXPECT_EQ(units, 12);
    ReadCharCounted(utf16.data() + 4, 1200, &bytes, &units);
    EXPECT_EQ(units, 13);
    std::string utf8 = Text({0xE3, 0x81, 0x82});
    units = 0;
    ReadCharCounted(utf8.data(), 65001, &bytes, &units);
    EXPECT_EQ(units, 3);
    std::string utf32 = Text({0x41, 0, 0, 0});
    units = 0;
    ReadCharCounted(utf32.data(), 32767, &bytes, &units);
    EXPECT_EQ(units, 1);
}

struct WriteCase {
    CHAR_FORMAT Format;
    std::uint32_t Code;
    std::string Bytes; // empty: cannot be written
};

TEST(VaChar, WriteCharAtBoundaries) {
    using S = std::string;
    const WriteCase cases[] = {
        {65001, 0x7F, "\x7F"},
        {65001, 0x80, "\xC2\x80"},
        {65001, 0x7FF, "\xDF\xBF"},
        {65001, 0x800, "\xE0\xA0\x80"},
        {65001, 0xFFFF, "\xEF\xBF\xBF"},
        {65001, 0x10000, "\xF0\x90\x80\x80"},
        {65001, 0x1FFFFF, "\xF7\xBF\xBF\xBF"},
        {65001, 0x200000, "\xF8\x88\x80\x80\x80"},
        {65001, 0x3FFFFFF, "\xFB\xBF\xBF\xBF\xBF"},
        {65001, 0x4000000, "\xFC\x84\x80\x80\x80\x80"},
        {65001, 0x7FFFFFFF, "\xFD\xBF\xBF\xBF\xBF\xBF"},
        {65001, 0x80000000, ""},
        {65001, 0, S(1, '\0')},
        {1200, 0x41, S("A\0", 2)},
        {1201, 0x41, S("\0A", 2)},
        {1200, 0xD800, S("\x00\xD8", 2)}, // surrogate values are written as they are
        {1200, 0xFFFF, "\xFF\xFF"},
        {1200, 0x10000, S("\x00\xD8\x00\xDC", 4)},
        {1201, 0x10FFFF, "\xDB\xFF\xDF\xFF"},
        {1200, 0x110000, ""},
        {1201, 0, S(2, '\0')},
        {32766, 0x1F600, S("\x00\xF6\x01\x00", 4)},
        {32767, 0x1F600, S("\x00\x01\xF6\x00", 4)},
        {32767, 0xFFFFFFFF, "\xFF\xFF\xFF\xFF"},
        {32766, 0, S(4, '\0')},
        {932, 0x41, "A"},
        {932, 0xFF, "\xFF"},
        {932, 0x82A0, "\x82\xA0"},
        {932, 0x10000, ""},
        {936, 0xB0A1, "\xB0\xA1"},
        {1252, 0x80, "\x80"},
        {1252, 0x20AC, "\xAC"}, // the low eight bits
        {32765, 0x1E9, "\xE9"},
        {437, 0x41, ""},
        {437, 0, ""},
    };
    for (const WriteCase& c : cases) {
        unsigned char buffer[8];
        std::memset(buffer, 0x55, sizeof buffer);
        int written = WriteChar(c.Code, c.Format, buffer);
        EXPECT_EQ(written, static_cast<int>(c.Bytes.size())) << c.Format << " " << std::hex << c.Code;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), written), c.Bytes)
            << c.Format << " " << std::hex << c.Code;
        EXPECT_EQ(buffer[c.Bytes.size()], 0x55) << "wrote past the character";
        EXPECT_EQ(WriteCharBounded(c.Code, c.Format, nullptr, 8), written);
        if (written > 0) {
            // One byte short is too small; a null destination obeys the size too.
            EXPECT_EQ(WriteCharBounded(c.Code, c.Format, buffer, written - 1), 0);
            EXPECT_EQ(WriteCharBounded(c.Code, c.Format, nullptr, written - 1), 0);
            EXPECT_EQ(WriteCharBounded(c.Code, c.Format, buffer, written), written);
        }
    }
}

TEST(VaChar, WrittenCharactersReadBack) {
    const Codes codes = {0x01,  0x41,   0x7F,   0x80,    0xFF,    0x100,   0x7FF,
                         0x800, 0x3042, 0xFFFD, 0x10000, 0x1F600, 0x10FFFF};
    for (CHAR_FORMAT format : {1200, 1201, 32766, 32767, 65001}) {
        std::string text = Encode(format, codes);
        EXPECT_EQ(Decode(text.data(), format), codes) << format;
        EXPECT_EQ(CountChars(text.data(), format), static_cast<int>(codes.size()));
    }
}

TEST(VaChar, SkipAndCountChars) {
    std::string text = Text({'a', 0xE3, 0x81, 0x82, 'b'});
    EXPECT_EQ(CountChars(text.data(), 65001), 3);
    EXPECT_EQ(SkipChars(text.data(), 65001, 0), text.data());
    EXPECT_EQ(SkipChars(text.data(), 65001, 2), text.data() + 4);
    EXPECT_EQ(SkipChars(text.data(), 65001, 3), text.data() + 5); // the terminator
    EXPECT_EQ(SkipChars(text.data(), 65001, 4), nullptr);
    // An invalid lead ends the text for both.
    std::string broken = Text({'a', 0x80, 'b'});
    EXPECT_EQ(CountChars(broken.data(), 65001), 1);
    EXPECT_EQ(SkipChars(broken.data(), 65001, 2), nullptr);
    std::string sjis = Text({0x82, 0xA0, 'x', 0x82});
    EXPECT_EQ(CountChars(sjis.data(), 932), 2); // the lead byte before the terminator ends the text
    std::string utf16 = Encode(1201, {0x1F600, 0x41});
    EXPECT_EQ(SkipChars(utf16.data(), 1201, 1), utf16.data() + 4);
    EXPECT_EQ(CountChars(utf16.data(), 437), 0);
}

TEST(VaChar, DecodeTextToCodes) {
    std::string text = Text({'a', 0xE3, 0x81, 0x82});
    EXPECT_EQ(DecodeTextToCodes(text.data(), 65001, nullptr), 12);
    std::uint32_t codes[4] = {9, 9, 9, 9};
    EXPECT_EQ(DecodeTextToCodes(text.data(), 65001, codes), 12);
    EXPECT_EQ(codes[0], 0x61u);
    EXPECT_EQ(codes[1], 0x3042u);
    EXPECT_EQ(codes[2], 0u);
    EXPECT_EQ(codes[3], 9u);
    // Decoding stops at a character whose code is 0 and at an invalid lead.
    std::string zero = Text({'a', 0xC0, 0x80, 'b'});
    EXPECT_EQ(DecodeTextToCodes(zero.data(), 65001, nullptr), 8);
    std::string invalid = Text({'a', 'b', 0xFF, 'c'});
    EXPECT_EQ(DecodeTextToCodes(invalid.data(), 65001, nullptr), 12);
    EXPECT_EQ(DecodeTextToCodes(text.data(), 437, codes), 4);
    EXPECT_EQ(codes[0], 0u);
}

// ---- Current formats ----

// Clears the current formats for a test and restores them (and the locale
// variables) afterwards.
class VaCharFormatSelection : public ::testing::Test {
protected:
    void SetUp() override {
        savedNarrow_ = NarrowCharFormat;
        savedWide_ = WideCharFormat;
        savedIndex_ = CurrentCharsetIndex;
        for (int i = 0; i < 3; ++i) {
            const char* value = std::getenv(LocaleNames[i]);
            savedLocale_[i] = value ? value : "";
            hadLocale_[i] = value != nullptr;
            unsetenv(LocaleNames[i]);
        }
        NarrowCharFormat = WideCharFormat = CurrentCharsetIndex = 0;
    }
    void TearDown() override {
        NarrowCharFormat = savedNarrow_;
        WideCharFormat = savedWide_;
        CurrentCharsetIndex = savedIndex_;
        for (int i = 0; i < 3; ++i) {
            if (hadLocale_[i])
                setenv(LocaleNames[i], savedLocale_[i].c_str(), 1);
            else
                unsetenv(LocaleNames[i]);
        }
    }
    static constexpr const char* LocaleNames[3] = {"LC_ALL", "LC_CTYPE", "LANG"};

private:
    CHAR_FORMAT savedNarrow_, savedWide_;
    CHARSET_INDEX savedIndex_;
    std::string savedLocale_[3];
    bool hadLocale_[3];
};

TEST_F(VaCharFormatSelection, DefaultsFollowTheOemCodePage) {
    struct Case {
        const char* Locale;
        CHAR_FORMAT Format;
        CHARSET_INDEX Index;
    };
    const Case cases[] = {
        {"en_US.UTF-8", 932, 1}, // OEM code page 437: Shift-JIS
        {"ja_JP.UTF-8", 932, 1}, {"zh_CN.UTF-8", 936, 4}, {"ko_KR.UTF-8", 949, 2}, {"zh_TW.UTF-8", 950, 3},
    };
    for (const Case& c : cases) {
        NarrowCharFormat = WideCharFormat = CurrentCharsetIndex = 0;
        setenv("LANG", c.Locale, 1);
        EXPECT_EQ(GetNarrowCharFormat(), c.Format) << c.Locale;
        EXPECT_EQ(GetWideCharFormat(), CHAR_FORMAT_UTF16LE);
        EXPECT_EQ(GetCharsetIndex(), c.Index);
    }
    // Once chosen, the defaults are not applied again.
    setenv("LANG", "ko_KR.UTF-8", 1);
    SetDefaultTextEncodings();
    EXPECT_EQ(NarrowCharFormat, 950);
}

TEST_F(VaCharFormatSelection, SetNarrowCodePageBeforeAnyText) {
    EXPECT_EQ(SetNarrowCodePage(CHAR_FORMAT_UTF8), 0);
    EXPECT_EQ(CurrentCharsetIndex, CHARSET_INDEX_UTF8);
    EXPECT_EQ(WideCharFormat, CHAR_FORMAT_UTF16LE);
    setenv("LANG", "zh_CN.UTF-8", 1);
    SetDefaultTextEncodings();
    EXPECT_EQ(GetNarrowCharFormat(), CHAR_FORMAT_UTF8);
    EXPECT_EQ(GetCharsetIndex(), CHARSET_INDEX_UTF8);

    const std::pair<CHAR_FORMAT, CHARSET_INDEX> indexes[] = {
        {936, 4}, {949, 2}, {950, 3}, {1252, 5}, {32764, 6}, {65001, 7}, {932, 1},
    };
    for (auto [format, index] : indexes) {
        SetNarrowCodePage(format);
        EXPECT_EQ(GetCharsetIndex(), index) << format;
    }
    // Other ids are stored unchecked and keep a nonzero index.
    SetCharsetIndex(5);
    SetNarrowCodePage(1200);
    EXPECT_EQ(NarrowCharFormat, 1200);
    EXPECT_EQ(GetCharsetIndex(), 5);
    SetCharsetIndex(0);
    SetNarrowCodePage(437);
    EXPECT_EQ(GetCharsetIndex(), 1);
    // The wide format is kept once set.
    SetWideCodeFormat(1201);
    SetNarrowCodePage(65001);
    EXPECT_EQ(WideCharFormat, 1201);
}

// ---- Character conversion ----

struct CharCase {
    std::uint32_t Code;
    CHAR_FORMAT From, To;
    std::uint32_t Expected;
};

TEST(VaChar, ConvertCharEncodingByFormatClass) {
    const CharCase cases[] = {
        // Same format: the code itself, even for unlisted ids.
        {0x82A0, 932, 932, 0x82A0},
        {0x12345678, 437, 437, 0x12345678},
        // Code page to code page, to Unicode, to ASCII.
        {0x82A0, 932, 65001, 0x3042},
        {0x82A0, 932, 936, 0xA4A2},
        {0x82A0, 932, 949, 0xAAA2},
        {0x82A0, 932, 32765, 0},
        {0xB1, 932, 32765, 0xB1}, // a single byte stays unchanged on its way to ASCII
        {0x8140, 932, 1252, 0},
        {0xFFFF, 932, 1200, 0},
        {0x10000, 932, 1200, 0},
        {0x82A0, 932, 437, 0},
        // Unicode to code page, to Unicode, to ASCII.
        {0x3042, 1200, 932, 0x82A0},
        {0x1F600, 65001, 932, 0},
        {0x1F600, 65001, 32767, 0x1F600},
        {0xE9, 65001, 32765, 0xE9},
        {0x20AC, 65001, 32765, 0},
        {0x20AC, 1200, 1252, 0x80},
        {0x41, 1200, 437, 0},
        // ASCII passes every code unchanged, also into unlisted ids.
        {0xE9, 32765, 65001, 0xE9},
        {0xE9, 32765, 932, 0xE9},
        {0x1F600, 32765, 437, 0x1F600},
        // Unlisted ids give nothing.
        {0x41, 437, 65001, 0},
        {0x41, 437, 32765, 0},
        // ISO-8859-15 differs from 1252 in eight bytes, both ways.
        {0xA4, 32764, 1200, 0x20AC},
        {0x20AC, 1200, 32764, 0xA4},
        {0xA4, 1200, 32764, 0xA4},
        {0xBE, 32764, 65001, 0x178},
        {0xBE, 1252, 65001, 0xBE},
        {0x80, 32764, 65001, 0x20AC},
        {0x80, 1252, 32765, 0x80},
        {0x80, 1252, 65001, 0x20AC},
    };
    for (const CharCase& c : cases)
        EXPECT_EQ(ConvertCharEncoding(c.Code, c.From, c.To), c.Expected)
            << std::hex << c.Code << std::dec << " " << c.From << " -> " << c.To;
}

// ---- Code-page tables ----

struct PageCase {
    CHAR_FORMAT Format;
    CODEPAGE_TABLE* Table;
    int MinimumMapped;
};

// Every code of every code page goes to UTF-16 and back; where several codes
// share a UTF-16 unit, the highest of them comes back.
TEST(VaChar, EveryCodePageCodeRoundTrips) {
    const PageCase pages[] = {
        {932, &ShiftJisTable, 9799}, {936, &Gb2312Table, 21919}, {949, &UhcTable, 17175},
        {950, &Big5Table, 14039},    {1252, &Win1252Table, 255}, {32764, &Iso885915Table, 255},
    };
    for (const PageCase& page : pages) {
        ConvertCharEncoding(0x41, page.Format, 1200);
        ASSERT_TRUE(page.Table->Built.load()) << page.Format;
        int mapped = 0;
        for (std::uint32_t code = 1; code < 0x10000; ++code) {
            std::uint16_t unit = page.Table->ToUnicode[code];
            if (!unit) continue;
            ++mapped;
            std::string source = Encode(page.Format, {code});
            char16_t wide[4] = {};
            ASSERT_EQ(ConvertTextEncoding(source.data(), -1, page.Format, wide, sizeof wide, 1200), 4)
                << page.Format << " " << std::hex << code;
            ASSERT_EQ(wide[0], unit);
            char back[4] = {};
            int written = ConvertTextEncoding(wide, -1, 1200, back, sizeof back, page.Format);
            std::uint32_t returned = ReadChar(back, page.Format, nullptr);
            ASSERT_EQ(written, (returned < 0x100 ? 1 : 2) + 1);
            ASSERT_EQ(returned, page.Table->FromUnicode[unit]);
            ASSERT_GE(returned, code) << page.Format << " " << std::hex << code;
            ASSERT_EQ(page.Table->ToUnicode[returned], unit);
        }
        if (page.Format == 932)
            EXPECT_EQ(mapped, page.MinimumMapped);
        else
            EXPECT_GE(mapped, page.MinimumMapped) << page.Format;
        EXPECT_EQ(page.Table->ToUnicode[0], 0);
        EXPECT_EQ(page.Table->FromUnicode[0], 0);
        for (std::uint32_t ascii = 1; ascii < 0x80; ++ascii) EXPECT_EQ(page.Table->ToUnicode[ascii], ascii);
    }
    // The highest code wins duplicates: the IBM extensions over the NEC rows.
    EXPECT_EQ(ShiftJisTable.FromUnicode[0xFFE2], 0xFA54);
    EXPECT_EQ(ShiftJisTable.FromUnicode[0x2252], 0x8790);
    EXPECT_EQ(ShiftJisTable.FromUnicode[0x2170], 0xFA40);
    // ISO-8859-15 keeps 1252's other characters and their from-entries.
    EXPECT_EQ(Iso885915Table.ToUnicode[0x80], 0x20AC);
    EXPECT_EQ(Iso885915Table.FromUnicode[0x20AC], 0xA4);
    EXPECT_EQ(Iso885915Table.FromUnicode[0xA4], 0xA4);
    EXPECT_EQ(Iso885915Table.FromUnicode[0xBD], 0xBD);
    EXPECT_EQ(Iso885915Table.FromUnicode[0x153], 0xBD);
}

// ---- Text conversion ----

TEST(VaChar, EmptyTextsGiveTheTerminator) {
    for (CHAR_FORMAT from : AllFormats) {
        for (CHAR_FORMAT to : AllFormats) {
            std::string empty(4, '\0');
            unsigned char out[8];
            std::memset(out, 0x55, sizeof out);
            int unit = GetEncodingUnitSize(to);
            EXPECT_EQ(ConvertTextEncoding(empty.data(), -1, from, out, sizeof out, to), unit)
                << from << "->" << to;
            EXPECT_EQ(ConvertTextEncoding(empty.data(), -1, from, nullptr, 0, to), unit);
            for (int i = 0; i < unit; ++i) EXPECT_EQ(out[i], 0);
            EXPECT_EQ(out[unit], 0x55);
            // A count of 0 gives an empty text too.
            std::string text = Encode(from, {0x41, 0x42});
            EXPECT_EQ(ConvertTextEncoding(text.data(), 0, from, out, sizeof out, to), unit);
            // A destination that cannot hold the terminator gives 0.
            EXPECT_EQ(ConvertTextEncoding(text.data(), -1, from, out, unit - 1, to), 0);
        }
    }
}

// Sample characters (as Unicode) that every format can hold in part.
const Codes SampleText = {0x41, 0x3042, 0xE9, 0xFF61, 0x20AC, 0x4E00, 0xAC00, 0x1F600, 0x7A};

// What one character of a text becomes, as the conversions define it.
std::uint32_t ExpectedCode(std::uint32_t code, CHAR_FORMAT from, CHAR_FORMAT to) {
    if (from == CHAR_FORMAT_SHIFTJIS && to == CHAR_FORMAT_ASCII) {
        // The direct path goes through Unicode.
        std::uint32_t unicode = ConvertCharEncoding(code, from, CHAR_FORMAT_UTF16LE);
        return unicode < 0x100 ? unicode : 0;
    }
    std::uint32_t converted = ConvertCharEncoding(code, from, to);
    if (to == CHAR_FORMAT_UTF16LE || to == CHAR_FORMAT_UTF16BE) return converted <= 0x10FFFF ? converted : 0;
    return converted;
}

TEST(VaChar, EveryPairConvertsCharacterByCharacter) {
    for (CHAR_FORMAT from : AllFormats) {
        // The sample as the source format holds it.
        Codes source;
        for (std::uint32_t unicode : SampleText) {
            // ASCII bytes pass unchanged into every format, so only 7-bit ones make sense there.
            std::uint32_t code = from == CHAR_FORMAT_ASCII
                                     ? (unicode < 0x80 ? unicode : 0)
                                     : ConvertCharEncoding(unicode, CHAR_FORMAT_UTF32LE, from);
            if (code) source.push_back(code);
        }
        std::string text = Encode(from, source);
        for (CHAR_FORMAT to : AllFormats) {
            Codes expected;
            for (std::uint32_t code : source)
                if (std::uint32_t converted = from == to ? code : ExpectedCode(code, from, to))
                    expected.push_back(converted);
            std::string out = Convert(text, from, to);
            EXPECT_EQ(Decode(out.data(), to), expected) << from << " -> " << to;
            EXPECT_EQ(out, Encode(to, expected).substr(0, out.size())) << from << " -> " << to;
        }
    }
}

TEST(VaChar, SameFormatCopiesUnits) {
    std::string text = Text({'a', 0xE3, 0x81, 0x82, 'b'});
    char out[8];
    std::memset(out, 0x55, sizeof out);
    // The copy may end in the middle of a character.
    EXPECT_EQ(ConvertTextEncoding(text.data(), -1, 65001, out, 3, 65001), 3);
    EXPECT_EQ(std::string(out, 3), std::string("a\xE3\0", 3));
    EXPECT_EQ(ConvertTextEncoding(text.data(), -1, 65001, nullptr, 0, 65001), 6);
    EXPECT_EQ(ConvertTextEncoding(text.data(), 2, 65001, nullptr, 0, 65001), 3);
    std::string utf16 = Encode(1200, {0x1F600, 0x41});
    EXPECT_EQ(ConvertTextEncoding(utf16.data(), -1, 1200, out, 5, 1200), 4); // whole units only
    EXPECT_EQ(ConvertTextEncoding(utf16.data(), -1, 1200, out, 1, 1200), 0);
    EXPECT_EQ(ConvertTextEncoding(utf16.data(), -1, 437, out, 8, 437), -1);
    EXPECT_EQ(ConvertTextEncoding(utf16.data(), -1, 437, nullptr, 0, 437), -1);
    // Unlisted on one side only: an empty text, or nothing at all.
    EXPECT_EQ(ConvertTextEncoding(text.data(), -1, 437, out, 8, 1200), 2);
    EXPECT_EQ(ConvertTextEncoding(text.data(), -1, 65001, out, 8, 437), 0);
}

struct FitCase {
    const char* Name;
    CHAR_FORMAT From;
    Codes Source;
    CHAR_FORMAT To;
    int Size;
    Codes Expected;
};

// A character that does not fit is left out on the direct paths, and the
// conversion goes on; the per-character path stops there.
TEST(VaChar, CharactersThatDoNotFit) {
    const FitCase cases[] = {
        {"direct to Shift-JIS", 65001, {'A', 0x3042, 'b'}, 932, 3, {'A', 'b'}},
        {"direct to Shift-JIS, room for both", 65001, {'A', 0x3042, 'b'}, 932, 5, {'A', 0x82A0, 'b'}},
        {"direct to UTF-16", 65001, {'A', 0x1F600, 'b'}, 1200, 6, {'A', 'b'}},
        {"direct to UTF-16BE", 932, {'A', 0x82A0, 'b'}, 1201, 6, {'A', 0x3042}},
        {"direct to UTF-32", 1200, {'A', 0x1F600, 'b'}, 32766, 8, {'A'}},
        {"direct to UTF-8", 1200, {'A', 0xE9, 'b'}, 65001, 3, {'A', 'b'}},
        {"direct to UTF-8, two bytes", 32767, {'A', 0xE9}, 65001, 2, {'A'}},
        {"direct to ASCII", 1200, {'A', 'b'}, 32765, 2, {'A'}},
        {"per character to GB2312", 65001, {'A', 0x3042, 'b'}, 936, 3, {'A'}},
        {"per character to 1252", 1200, {'A', 0xE9, 'b'}, 1252, 2, {'A'}},
        {"per character from 1252", 1252, {'A', 0xE9, 'b'}, 65001, 3, {'A'}},
        {"per character to UHC", 949, {0xB0A1, 'b'}, 1201, 5, {0xAC00}},
    };
    for (const FitCase& c : cases) {
        std::string source = Encode(c.From, c.Source);
        std::string out(c.Size + 4, '\x55');
        int written = ConvertTextEncoding(source.data(), -1, c.From, out.data(), c.Size, c.To);
        std::string expected = Encode(c.To, c.Expected);
        expected.resize(expected.size() - 4 + GetEncodingUnitSize(c.To));
        EXPECT_EQ(written, static_cast<int>(expected.size())) << c.Name;
        EXPECT_EQ(out.substr(0, written), expected) << c.Name;
        EXPECT_EQ(out[c.Size], '\x55') << c.Name << ": wrote past the destination";
    }
}

// Long ASCII runs between one-byte and two-byte formats, broken by other characters at every
// place and cut by every destination size: each character is written where it fits whole
// with the terminator after it, else left out, as the conversion defines it character by
// character.
TEST(VaChar, AsciiRunsConvertLikeSingleCharacters) {
    const std::pair<CHAR_FORMAT, CHAR_FORMAT> pairs[] = {
        {CHAR_FORMAT_UTF8, CHAR_FORMAT_UTF16LE},     {CHAR_FORMAT_SHIFTJIS, CHAR_FORMAT_UTF16LE},
        {CHAR_FORMAT_UTF16LE, CHAR_FORMAT_SHIFTJIS}, {CHAR_FORMAT_UTF16LE, CHAR_FORMAT_UTF8},
        {CHAR_FORMAT_UTF16LE, CHAR_FORMAT_ASCII},    {CHAR_FORMAT_UTF8, CHAR_FORMAT_SHIFTJIS},
    };
    for (const auto& [from, to] : pairs) {
        const int unit = GetEncodingUnitSize(to);
        for (int breakAt = 0; breakAt <= 19; ++breakAt) {
            // Unicode: 31 ASCII letters, the one at breakAt replaced by a character that ASCII lacks.
            Codes unicode;
            for (int i = 0; i < 31; ++i)
                unicode.push_back(i == breakAt ? 0x3042u : static_cast<std::uint32_t>('a' + i % 26));
            Codes source;
            for (std::uint32_t code : unicode)
                source.push_back(ConvertCharEncoding(code, CHAR_FORMAT_UTF32LE, from));
            const std::string text = Encode(from, source);
            // The bytes each character takes in the destination (none: left out).
            std::vector<std::string> pieces;
            for (std::uint32_t code : unicode) {
                std::string piece;
                if (to != CHAR_FORMAT_ASCII || code < 0x100) {
                    const std::uint32_t converted =
                        to == CHAR_FORMAT_ASCII ? code : ConvertCharEncoding(code, CHAR_FORMAT_UTF32LE, to);
                    char buffer[8];
                    const int bytes = WriteChar(converted, to, buffer);
                    if (bytes > 0) piece.assign(buffer, static_cast<std::size_t>(bytes));
                }
                pieces.push_back(piece);
            }
            for (int size = unit; size <= 70; ++size) {
                std::string expected;
                for (const std::string& piece : pieces)
                    if (!piece.empty() && static_cast<int>(expected.size() + piece.size()) + unit <= size)
                        expected += piece;
                expected.append(static_cast<std::size_t>(unit), '\0');
                std::string out(static_cast<std::size_t>(size) + 8, '\x55');
                const int written = ConvertTextEncoding(text.data(), -1, from, out.data(), size, to);
                ASSERT_EQ(written, static_cast<int>(expected.size()))
                    << from << " -> " << to << ", break at " << breakAt << ", size " << size;
                EXPECT_EQ(out.substr(0, static_cast<std::size_t>(written)), expected)
                    << from << " -> " << to << ", break at " << breakAt << ", size " << size;
                EXPECT_EQ(out[static_cast<std::size_t>(size)], '\x55') << "wrote past the destination";
            }
        }
    }
}

TEST(VaChar, CharactersWithoutAMappingAreDropped) {
    // UTF-16 to Shift-JIS drops characters above U+FFFF and unmapped ones.
    std::string utf16 = Encode(1200, {'a', 0x1F600, 0x0E01, 0x3042, 'z'});
    std::string sjis = Convert(utf16, 1200, 932);
    EXPECT_EQ(sjis, std::string("a\x82\xA0z\0", 5));
    // A Shift-JIS code that the table does not map is dropped, on the direct and per-character paths.
    std::string unmapped = Text({'a', 0x85, 0x40, 'b'});
    EXPECT_EQ(Decode(Convert(unmapped, 932, 65001).data(), 65001), (Codes{'a', 'b'}));
    EXPECT_EQ(Decode(Convert(unmapped, 932, 936).data(), 936), (Codes{'a', 'b'}));
    // A lone trail unit passes to UTF-32 unchanged.
    std::string trail = Encode(1200, {0xDC00, 'x'});
    EXPECT_EQ(Decode(Convert(trail, 1200, 32766).data(), 32766), (Codes{0xDC00, 'x'}));
    // A continuation byte as a lead ends a UTF-8 text.
    std::string utf8 = Text({'a', 'b', 0x81, 'c'});
    EXPECT_EQ(Convert(utf8, 65001, 1200), std::string("a\0b\0\0\0", 6));
    EXPECT_EQ(Convert(utf8, 65001, 936), std::string("ab\0", 3));
    // ASCII bytes above 0x7F are Latin-1 code points; U+20AC is nothing in ASCII.
    EXPECT_EQ(Convert(Text({0xE9}), 32765, 65001), std::string("\xC3\xA9\0", 3));
    EXPECT_EQ(Convert(Encode(1200, {0x20AC, 'x'}), 1200, 32765), std::string("x\0", 2));
    // Windows-1252 byte 0x80 stays 0x80 in ASCII and is U+20AC in UTF-8.
    EXPECT_EQ(Convert(Text({0x80}), 1252, 32765), std::string("\x80\0", 2));
    EXPECT_EQ(Convert(Text({0x80}), 1252, 65001), std::string("\xE2\x82\xAC\0", 4));
    // U+00A4 and U+20AC both become 0xA4 in ISO-8859-15, which reads back as U+20AC.
    std::string iso = Convert(Encode(1200, {0xA4, 0x20AC}), 1200, 32764);
    EXPECT_EQ(iso, std::string("\xA4\xA4\0", 3));
    EXPECT_EQ(Decode(Convert(iso + std::string(3, '\0'), 32764, 1200).data(), 1200), (Codes{0x20AC, 0x20AC}));
}

TEST(VaChar, SourceCountsInUnits) {
    // A character that begins before the count is converted whole.
    std::string utf16 = Encode(1200, {0x1F600, 'x'});
    EXPECT_EQ(Convert(utf16, 1200, 65001, 1), std::string("\xF0\x9F\x98\x80\0", 5));
    EXPECT_EQ(Convert(utf16, 1200, 936, 1), std::string(1, '\0'));
    std::string utf16Han = Encode(1200, {0x4E2D, 'x'});
    EXPECT_EQ(Convert(utf16Han, 1200, 936, 1), std::string("\xD6\xD0\0", 3));
    EXPECT_EQ(Convert(utf16Han, 1200, 936, 2), std::string("\xD6\xD0x\0", 4));
    std::string utf8 = Text({0xE3, 0x81, 0x82, 'a', 'b'});
    EXPECT_EQ(Convert(utf8, 65001, 1200, 1), std::string("\x42\x30\0\0", 4));
    EXPECT_EQ(Convert(utf8, 65001, 1200, 4), std::string("\x42\x30"
                                                         "a\0\0\0",
                                                         6));
    EXPECT_EQ(Convert(utf8, 65001, 1252, 4), std::string("a\0", 2));
    std::string utf32 = Encode(32767, {'a', 'b', 'c'});
    EXPECT_EQ(Convert(utf32, 32767, 65001, 2), std::string("ab\0", 3));
    // The count does not reach past the terminator.
    EXPECT_EQ(Convert(utf32, 32767, 65001, 100), std::string("abc\0", 4));
}

TEST(VaChar, NoDestinationGivesTheSizeNeededOnEveryPath) {
    std::string text = Encode(1200, {'a', 0x3042, 0x1F600, 0xE9});
    const std::pair<CHAR_FORMAT, int> cases[] = {
        {1200, 12},  // same format
        {65001, 11}, // direct: 1 + 3 + 4 + 2 + 1
        {932, 4},    // direct: 1 + 2 + 1 (the rest has no mapping)
        {32767, 20}, // direct
        {32765, 3},  // direct to ASCII: a, é
        {936, 6},    // per character: 1 + 2 + 2 + 1
        {1252, 3},   // per character
    };
    for (auto [to, size] : cases) {
        EXPECT_EQ(ConvertTextEncoding(text.data(), -1, 1200, nullptr, 0, to), size) << to;
        EXPECT_EQ(ConvertTextEncoding(text.data(), -1, 1200, nullptr, 1000, to), size) << to;
    }
}

TEST(VaChar, NullSourceReadsAsEmpty) {
    char out[4];
    EXPECT_EQ(ConvertTextEncoding(nullptr, -1, 65001, out, sizeof out, 1200), 2);
    EXPECT_EQ(ConvertTextEncoding(nullptr, -1, 65001, out, sizeof out, 65001), 1);
}

} // namespace
