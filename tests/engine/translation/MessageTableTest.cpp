/*
 * Checks the message table as data, without choosing a language: how many rows each group holds,
 * that keys are unique and the key order sorted, that the UTF-8 forms agree with the UTF-16 texts,
 * and that a key finds its own row. English texts of origin Ours must also pass
 * BrokenEnglishRules, which pulls the pieces a caller depends on out of key and English and
 * compares the two lists. One test feeds that checker pairs with a known fault, so that its empty
 * answer for the real rows means something. The tests only read the table and can run in any
 * order.
 */
#include "translation/MessageTable.h"

#include "TranslationTestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

// Looks at one UTF-16 unit. Full-width forms count too, so a "％" left in an English text is
// reported, while signs such as "■" or "←" lie outside the ranges and pass.
bool IsJapanese(char16_t c) {
    return (c >= 0x3000 && c <= 0x30FF) || // CJK punctuation (ideographic space, brackets), kana
           (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || // ideographs
           (c >= 0xFF00 && c <= 0xFFEF);                                   // full- and half-width forms
}

// Keeps matches in text order with repeats, so comparing two results checks order and count at
// once: "%s の %d" gives {"%s", "%d"}, which differs from {"%d", "%s"}. The iterator refers to text
// and pattern, so both must outlive the loop.
std::vector<std::string> AllMatches(const std::string& text, const std::regex& pattern) {
    std::vector<std::string> found;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator();
         ++it)
        found.push_back(it->str());
    return found;
}

// The rules for an English text written for the table: what a caller formats or replaces
// in the looked-up text must be there in the same order, and no Japanese may be left.
// Returns the broken rules, empty when the text keeps them all.
std::vector<std::string> BrokenEnglishRules(std::u16string_view key, std::u16string_view english) {
    // The whole conversion is compared, flags and width included, so "%2d" and "%d" differ; "%%"
    // counts as well. The patterns are static because compiling them for each row would be slow.
    static const std::regex conversion(R"(%[-+ #0]*(\d+|\*)?(\.\d+)?(I64|ll|l|hh|h)?[diouxXeEfgGcsp%])");
    static const std::regex token(R"(<[A-Z0-9_?\-]+>)");
    // Takes the backslash, the letters after it and an opening bracket that follows directly:
    // "\\v[の" gives "\v[", but "\\fontの[" gives only "\font".
    static const std::regex textCode(R"(\\[A-Za-z?+\-]*\[?)");
    static const std::regex lineBreak("[\r\n]");
    // Matching on UTF-8 works because the patterns are ASCII and every byte of a longer character
    // is 0x80 or above.
    const std::string k = ToUtf8(key);
    const std::string e = ToUtf8(english);
    std::vector<std::string> broken;
    if (AllMatches(k, conversion) != AllMatches(e, conversion)) broken.push_back("printf conversions");
    if (AllMatches(k, token) != AllMatches(e, token)) broken.push_back("<TOKENS>");
    if (AllMatches(k, textCode) != AllMatches(e, textCode)) broken.push_back("text codes");
    if (AllMatches(k, lineBreak) != AllMatches(e, lineBreak)) broken.push_back("CR and LF");
    for (char16_t c : english) {
        if (IsJapanese(c)) {
            broken.push_back("Japanese characters");
            break;
        }
    }
    return broken;
}

// The group counts add up to the 752 of the total. A new row therefore changes its group's number
// and the total, and, depending on its origin, the 42 here or the 514 further down.
TEST(MessageTable, HasEveryRowOfEveryGroup) {
    const std::map<std::string, int> expected = {
        {"frame", 160},        {"shared", 8},   {"interpreter", 101},  {"world", 32},
        {"presentation", 62},  {"archive", 23}, {"variable-info", 83}, {"key-names", 37},
        {"system-names", 158}, {"other", 88},
    };
    std::map<std::string, int> counted;
    int same = 0;
    for (const Game_MessageRow& row : GetMessageTable()) {
        ++counted[row.group];
        if (row.origin == MessageOrigin::Same) ++same;
    }
    EXPECT_EQ(GetMessageTable().size(), 752u);
    EXPECT_EQ(counted, expected);
    EXPECT_EQ(same, 42);
}

TEST(MessageTable, KeysAreUniqueAndTheKeyOrderIsSorted) {
    const auto rows = GetMessageTable();
    std::set<std::u16string_view> keys;
    for (const Game_MessageRow& row : rows) EXPECT_TRUE(keys.insert(row.key).second) << ToUtf8(row.key);

    const auto order = GetMessageKeyOrder();
    ASSERT_EQ(order.size(), rows.size());
    // Equal sizes alone would let one row be listed twice and another be left out; the set shows
    // that no index repeats.
    std::set<std::uint16_t> seen(order.begin(), order.end());
    EXPECT_EQ(seen.size(), rows.size());
    // Strictly less, by UTF-16 unit and not by any language's collation.
    for (size_t i = 1; i < order.size(); ++i) EXPECT_LT(rows[order[i - 1]].key, rows[order[i]].key) << i;
}

TEST(MessageTable, Utf8FormsMatchTheWideTexts) {
    for (const Game_MessageRow& row : GetMessageTable()) {
        EXPECT_EQ(row.keyUtf8, ToUtf8(row.key));
        EXPECT_EQ(row.englishUtf8, ToUtf8(row.english));
        // Both lookups hand out the views' data as C strings.
        EXPECT_EQ(row.key.data()[row.key.size()], u'\0');
        EXPECT_EQ(row.english.data()[row.english.size()], u'\0');
        if (row.origin == MessageOrigin::Same) {
            EXPECT_EQ(row.english, row.key);
        }
        EXPECT_FALSE(row.english.empty());
    }
}

// Compares addresses, so the loop must take rows by reference: a copy would have an address of its
// own and fail.
TEST(MessageTable, FindsEveryRowByItsKeyAndNothingElse) {
    for (const Game_MessageRow& row : GetMessageTable()) EXPECT_EQ(FindMessageRow(row.key), &row);
    EXPECT_EQ(FindMessageRow(u""), nullptr);
    EXPECT_EQ(FindMessageRow(u"\uFFFF"), nullptr);
    ASSERT_NE(FindMessageRow(u"エラー"), nullptr);
    EXPECT_EQ(FindMessageRow(u"エラー "), nullptr); // a prefix of a row is no row
    EXPECT_EQ(FindMessageRow(u"エラ"), nullptr);
}

TEST(MessageTable, EnglishTextsWrittenForTheTableKeepTheRules) {
    int checked = 0;
    for (const Game_MessageRow& row : GetMessageTable()) {
        if (row.origin != MessageOrigin::Ours) continue;
        ++checked;
        const std::vector<std::string> broken = BrokenEnglishRules(row.key, row.english);
        EXPECT_TRUE(broken.empty()) << "key \"" << row.keyUtf8 << "\" English \"" << row.englishUtf8
                                    << "\" breaks: " << ::testing::PrintToString(broken);
    }
    // Fails if the filter above skips rows it should check, which would otherwise pass unnoticed.
    EXPECT_EQ(checked, 514);
}

// The rule check itself must catch the faults it is there for.
TEST(MessageTable, RuleCheckCatchesBrokenTranslations) {
    const struct {
        std::u16string_view key;
        std::u16string_view english;
        const char* rule;
    } cases[] = {
        {u"ファイル %s の %d 行", u"Line %d of file %s", "printf conversions"},
        {u"残り%d個", u"%s left", "printf conversions"},
        {u"横%2d", u"W%d", "printf conversions"},
        {u"<TITLE> 画面", u"Screen", "<TOKENS>"},
        {u"エラー：\\v[の「]」", u"Error: ] of \\v? missing", "text codes"},
        {u"一行目\r\n二行目", u"line one line two", "CR and LF"},
        {u"一\n二\r\n", u"one\r\ntwo\n", "CR and LF"},
        {u"表示", u"表示 picture", "Japanese characters"},
        {u"速度", u"Speed\u3000X", "Japanese characters"},
    };
    // Each pair breaks one rule only, and the result must be that rule alone. "表示 picture" has two
    // Japanese characters yet gives one entry, thanks to the break in the checker.
    for (const auto& c : cases) {
        const std::vector<std::string> broken = BrokenEnglishRules(c.key, c.english);
        EXPECT_EQ(broken, std::vector<std::string>{c.rule}) << ToUtf8(c.key);
    }
    // What may change freely: word order, the position of brackets apart from a code, and the
    // full-width colon.
    EXPECT_TRUE(BrokenEnglishRules(u"エラー：\\fontの[ ]内 %d\r\n", u"Error: [ ] of \\font %d\r\n").empty());
}

} // namespace
