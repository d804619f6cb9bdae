/*
 * Checks the two lookups, TranslateUiText for UTF-8 and TranslateUiTextW for UTF-16, which answer
 * a key in the language that g_UiLanguage names: 0 gives the key itself and 1 the English. A key
 * that is no row, or another language value, gives the error string. Expected answers come from
 * pairs written out by hand and from the table's own rows, so a fault in the table cannot hide
 * behind itself. The language is one global for the whole program, so each test sets it before
 * looking anything up and the fixture restores it. The last tests cover how long answers stay
 * valid and lookups from several threads.
 */
#include "translation/MessageTranslation.h"

#include "translation/MessageTable.h"

#include "TranslationTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// Saves the language before each test and puts it back after, also when an ASSERT ends the test
// early, so no test depends on what another one left set.
class MessageTranslation : public ::testing::Test {
protected:
    void SetUp() override { saved_ = g_UiLanguage.load(); }
    void TearDown() override { g_UiLanguage = saved_; }

private:
    std::int32_t saved_ = 0;
};

// Keys written out here, apart from the table file: full-width and ideographic spaces,
// trailing spaces, backslashes of text codes, quotes, CR and LF in odd orders.
struct TrickyKey {
    std::u16string_view key;
    std::u16string_view english;
};

// Each pair is what the lookups answer, character for character, so an entry changes only together
// with its row. Neighbours are chosen to be easily confused: "■ " with its space gives "/" while
// "■" gives "@", and "；" and ";" are two rows with the same English.
const TrickyKey kTrickyKeys[] = {
    {u"□ ", u"|"},
    {u"■ ", u"/"},
    {u"■", u"@"},
    {u"Meiryo", u"MS Gothic"},
    {u"←", u"←"},
    {u"＼", u"\\"},
    {u"；", u";"},
    {u";", u";"},
    {u"★", u"*"},
    {u"比較シード保存 %d", u"比較シード保存 %d"},
    {u"公式サイトのURLには接続できません", u"公式サイトのURLには接続できません"},
    {u"コモンイベントファイル \"%s\"が破損しています。", u"Exception : \"%s\" is broken."},
    {u"行 %d 】", u"Live %d] "},
    {u"　不透明度:%d / 角度:%d / 拡大率 横%d％ 縦%d％ /動作フレーム:残%d(ディレイ:%d)",
     u"  Opacity:%d / Angle:%d / Zoom X%d％ Y%d％ /Frame:rest %d (Delay:%d)"},
    {u"　=>　タイルID %d 　座標(レイヤー%d X:%d Y:%d)", u"  =>  TitleID %d   Coordinate(Layer %d X:%d Y:%d)"},
    {u"データベースファイル読み込みに失敗、強制終了します。\n\r\n\r%s\r\nのファイルがあるか確認してください",
     u"Failed to read database file. Shutting down.Check for file \n\r\n\r%s\r\n"},
    {u"<TITLE><TITLE_PLUS>　 <SOFT>　 F4:画面変更 / F8:情報変更",
     u"<TITLE><TITLE_PLUS>   <SOFT>   F4:Change Display / F8:Change Info"},
    {u"ファイル %s が改竄されたか、破損している可能性があります。\nファイル名を変更しました。",
     u"The file %s may be corrupted or missing. The file has been renamed."},
    {u"This game data is the %s version.\n\nIf the game crashes, please change\nSystem Locale to [ %s "
     u"].\n\nYour "
     u"System Locale => %s",
     u"This game data is the %s version.\n\nIf the game crashes, please change\nSystem Locale to [ %s "
     u"].\n\nYour "
     u"System Locale => %s"},
    {u"Start=%d\nSoftModeFlag=%d\nWindowModeFlag=%d\nSEandBGM=%d  # 0:SE･BGMなし 1:SEのみ 2:BGMのみ "
     u"3:SE+BGMあり\nFrameSkip=%d\nProxy=%s\nProxyPort=%s\nScreenShotFlag=%d\nF12_Reset=%d\nDisplay_Number=%"
     u"d\nOld_"
     u"DirectX_Use=%d\nClipBoard_Use=%d\nMainText_to_ClipBoard=%d\nSelectedText_to_ClipBoard_F2=%d\n",
     u"Start=%d\nSoftModeFlag=%d\nWindowModeFlag=%d\nSEandBGM=%d  # 0:No Sound 1:Only SE 2:Only BGM 3:SE+BGM "
     u"ON\nFrameSkip=%d\nProxy=%s\nProxyPort=%s\nScreenShotFlag=%d\nF12_Reset=%d\nDisplay_Number=%d\nOld_"
     u"DirectX_"
     u"Use=%d\nClipBoard_Use=%d\nMainText_to_ClipBoard=%d\nSelectedText_to_ClipBoard_F2=%d\n"},
    {u"■ReLoadGraphic error:ファイル %s が見つかりません\n%s",
     u"ReLoadGraphic ERROR: Cannot locate file %s \n%s"},
    {u"マップEv %d ", u"MapEv %d "},
    {u" -----", u" -----"},
};

// Keys that are no row: near misses of rows in width, spacing, escapes and case.
const std::u16string_view kMissingKeys[] = {
    u"",
    u"行",                                 // the row is "行 " with a trailing space
    u"■  ",                                // two spaces
    u"ｴﾗｰ",                                // half-width form of "エラー"
    u"コモン%d/",                          // full-width form of "ｺﾓﾝ%d/"
    u"エラー：\v[の「]」が見つかりません", // a vertical tab where the text has a backslash and "v"
    u"エラー：\\\\v[の「]」が見つかりません",
    u"エラー：\\v[の「]」が見つかりません ",
    u"meiryo",
    u"Meiryo\r\n",
    u"<ERROR STRING>",
};

// The language before anything sets it, read while the tests are set up: the variable is
// constant-initialised, so it holds its first value before any code runs.
const std::int32_t kLanguageAtStart = g_UiLanguage.load();

// Tests the copy taken at start-up; reading the variable here could give a value set by code that
// ran earlier.
TEST_F(MessageTranslation, LanguageIsEnglishUntilSomethingSetsIt) {
    EXPECT_EQ(kLanguageAtStart, 1);
}

TEST_F(MessageTranslation, TrickyKeysInBothLanguages) {
    for (const TrickyKey& c : kTrickyKeys) {
        SCOPED_TRACE(ToUtf8(c.key));
        g_UiLanguage = 0;
        EXPECT_EQ(TranslateUiText(c.key), ToUtf8(c.key));
        // The view makes this a comparison of texts; two bare pointers would be compared by
        // address.
        EXPECT_EQ(std::u16string_view(TranslateUiTextW(c.key)), c.key);
        g_UiLanguage = 1;
        EXPECT_EQ(TranslateUiText(c.key), ToUtf8(c.english));
        EXPECT_EQ(std::u16string_view(TranslateUiTextW(c.key)), c.english);
    }
}

// These keys differ only in the few characters around the text code, so a lookup that treated the
// backslash, "?" or ":" loosely would give one row's text for another.
TEST_F(MessageTranslation, TextCodeKeysAreDistinctRows) {
    const std::u16string_view v = u"エラー：\\v[の「]」が見つかりません";
    const std::u16string_view vn = u"エラー：\\v?の「]」が見つかりません";
    const std::u16string_view db = u"エラー：\\?dbの「]」が見つかりません";
    const std::u16string_view dbColon = u"エラー：\\?dbの「:」が見つかりません";
    g_UiLanguage = 1;
    const std::string englishV = TranslateUiText(v);
    EXPECT_NE(englishV.find("\\v["), std::string::npos) << englishV;
    EXPECT_NE(std::string(TranslateUiText(vn)).find("\\v?"), std::string::npos);
    EXPECT_NE(englishV, TranslateUiText(vn));
    // One side becomes a std::string so that contents are compared. Two different rows would have
    // different addresses even if their texts were equal.
    EXPECT_NE(std::string(TranslateUiText(db)), TranslateUiText(dbColon));
    EXPECT_NE(std::string(TranslateUiText(u"BasicData\\MapTree.datのファイルが破損しています/Start")),
              kUiTextErrorString);
}

TEST_F(MessageTranslation, EveryRowRoundTripsThroughBothLookups) {
    // Going back to 0 after 1 shows that the language is read at each call and that no English
    // answer sticks.
    for (const std::int32_t language : {0, 1, 0}) {
        g_UiLanguage = language;
        for (const Game_MessageRow& row : GetMessageTable()) {
            const char* narrow = TranslateUiText(row.key);
            const char16_t* wide = TranslateUiTextW(row.key);
            EXPECT_STREQ(narrow, language == 0 ? row.keyUtf8 : row.englishUtf8);
            EXPECT_EQ(std::u16string_view(wide), language == 0 ? row.key : row.english);
            EXPECT_EQ(narrow, ToUtf8(wide)); // both lookups say the same thing
        }
    }
}

TEST_F(MessageTranslation, KeysThatAreNoRowGiveTheErrorStringInBothLanguages) {
    for (const std::int32_t language : {0, 1}) {
        g_UiLanguage = language;
        for (const std::u16string_view key : kMissingKeys) {
            // Compares addresses: the lookup must hand out the constant itself, not a copy of its
            // text. The wording is checked once, after the loops.
            EXPECT_EQ(TranslateUiText(key), kUiTextErrorString) << ToUtf8(key);
            EXPECT_EQ(TranslateUiTextW(key), kUiTextErrorStringW) << ToUtf8(key);
        }
    }
    EXPECT_STREQ(kUiTextErrorString, "<ERROR STRING>");
    EXPECT_EQ(std::u16string_view(kUiTextErrorStringW), u"<ERROR STRING>");
}

TEST_F(MessageTranslation, OtherLanguagesAnswerTheErrorStringUntilSetBack) {
    // Values on both sides of the two languages, up to the largest. Even keys that are rows must
    // give the error string, so the value can't be used as an index unchecked.
    for (const std::int32_t language : {2, -1, 0x7FFFFFFF}) {
        g_UiLanguage = language;
        for (const TrickyKey& c : kTrickyKeys) {
            EXPECT_EQ(TranslateUiText(c.key), kUiTextErrorString);
            EXPECT_EQ(TranslateUiTextW(c.key), kUiTextErrorStringW);
        }
    }
    // The same key is answered again as soon as the language is valid, so an unknown language
    // leaves nothing behind.
    g_UiLanguage = 1;
    EXPECT_STREQ(TranslateUiText(u"Meiryo"), "MS Gothic");
    EXPECT_EQ(std::u16string_view(TranslateUiTextW(u"Meiryo")), u"MS Gothic");
}

// Callers may keep results, e.g. to join looked-up pieces into one line: each answer
// must stay intact through any number of later lookups and language changes.
TEST_F(MessageTranslation, ResultsStayIntactThroughLaterCallsAndLanguageChanges) {
    const auto rows = GetMessageTable();
    std::vector<const char*> narrow;
    std::vector<const char16_t*> wide;
    // Even rows are looked up in language 0 and odd rows in 1, and all 200 pointers are kept. If
    // lookups shared one buffer, the earlier pointers would show a later text and the comparisons
    // at the end would fail.
    for (size_t i = 0; i < 100; ++i) {
        g_UiLanguage = static_cast<std::int32_t>(i % 2);
        narrow.push_back(TranslateUiText(rows[i].key));
        wide.push_back(TranslateUiTextW(rows[i].key));
    }
    // One more change, to a language without texts, and one more lookup before the kept pointers
    // are read.
    g_UiLanguage = 2;
    TranslateUiText(rows[0].key);
    for (size_t i = 0; i < 100; ++i) {
        EXPECT_STREQ(narrow[i], i % 2 == 0 ? rows[i].keyUtf8 : rows[i].englishUtf8) << i;
        EXPECT_EQ(std::u16string_view(wide[i]), i % 2 == 0 ? rows[i].key : rows[i].english) << i;
    }
}

// The download thread looks messages up while the main thread does.
TEST_F(MessageTranslation, ConcurrentLookupsGiveIntactAnswers) {
    // Set before the threads start; they only read it.
    g_UiLanguage = 1;
    const auto rows = GetMessageTable();
    // One counter for each thread, so they need no lock: different elements of a vector<int> may
    // be written at the same time.
    std::vector<int> failures(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop goes on changing it while the thread runs.
        threads.emplace_back([&, t] {
            for (int pass = 0; pass < 20; ++pass) {
                // Thread t takes rows t, t + 4, t + 8 and so on: with 752 rows that is 188 for
                // each thread, and together they cover the table without overlap.
                for (size_t i = t; i < rows.size(); i += 4) {
                    if (std::string_view(TranslateUiText(rows[i].key)) != rows[i].englishUtf8) ++failures[t];
                    if (std::u16string_view(TranslateUiTextW(rows[i].key)) != rows[i].english) ++failures[t];
                }
            }
        });
    }
    // Joining comes before the counters are read, so that every write to them is finished, and
    // before rows and failures, which the threads use by reference, go out of scope.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}

} // namespace
