// The boxes that name the program they were written for name this player, as the file it was
// started as, in both message languages; the box after an interrupted start advises the
// "Game.ini" setting alone, with no settings program to start.
#include "data/DataMessageBox.h"

#include "data/FileUtilities.h"
#include "data/TextEncoding.h"
#include "translation/MessageTranslation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Text of the latest box. It is cleared before each case, so a box that never appears leaves it
// empty instead of holding the previous text.
std::u16string g_Shown;

// Stands in for the real box and returns at once, so no window opens and the run doesn't wait for
// a click.
int RecordBox(const std::u16string& text, const std::u16string&, std::uint32_t) {
    g_Shown = text;
    return 1;
}

// Swaps the global message box, the message language and the program path for the length of one
// test. The first two are saved and put back, because they would otherwise leak into later tests
// in the same process.
class PlayerNamedInBoxes : public testing::Test {
protected:
    void SetUp() override {
        savedBox_ = g_DataMessageBox;
        savedLanguage_ = g_UiLanguage;
        g_DataMessageBox = RecordBox;
        // Started through a link of that name in the game folder.
        SetProgramPath("/games/town/Town Quest");
    }
    void TearDown() override {
        SetProgramPath("");
        g_DataMessageBox = savedBox_;
        g_UiLanguage = savedLanguage_;
    }

private:
    DataMessageBoxFunction savedBox_ = nullptr;
    std::int32_t savedLanguage_ = 1;
};

// Sends each engine message through ShowDataMessage in both languages and checks the text that
// reaches the box. Neighbouring string literals are joined into one key, so where they are split
// has no meaning, but each character counts.
TEST_F(PlayerNamedInBoxes, EveryBoxNamesThePlayerAndNoSettingsProgram) {
    // The keys as the engine's code passes them.
    const std::u16string startFailed =
        u"起動に失敗しました。\r\nすでにPirvo."
        u"exeが実行されている可能性があります。\r\n\r\n※タスクバー上にもPirvo"
        u"を確認できない場合は、\r\n　Ctrl+Alt+Delの「タスクマネージャ」からPirvoプロセスを切ってください。";
    // This key offers two remedies, the settings program and the "Game.ini" line. Only the second
    // may remain, and the wording around it changes from a choice of two to one piece of advice.
    const std::u16string previousStartFailed =
        u"前回の起動失敗を検知しました。\r\nこのあと起動に失敗した場合は、【ゲームを閉じた後】、以下のどちら"
        u"かをお"
        u"試しください。\r\n\r\n-"
        u"「Config」を起動し「グラフィック表示モード」を「ソフトウェアモード」にする。\r\n\r"
        u"\n- または「Game.ini」を開き「SoftModeFlag」の行を「SoftModeFlag=1」に書き替える。";
    const std::u16string basicInfoMissing =
        u"基本情報データ %s "
        u"が見つかりません。\r\n\r\n以下のどちらかの理由が考えられます。\r\n\r\n・ファイルが存在し"
        u"ない。\r\n・暗号化ファイルとPirvo.exeのバージョンが異なる。";
    // The two %s take the data version first and the program version second. With "3.15" and
    // "3.14" passed in, the line for the player must end in 3.14.
    const std::u16string editorNewer = u"編集されたゲームデータのバージョンよりPirvo."
                                       u"exeのバージョンの方が\r\n古いため、クラッシュする可能性があり"
                                       u"ます。\r\nその場合は新しいPirvo."
                                       u"exeを使用してください。\r\n\r\nゲームデータのバージョン:%s\r\nPirvo."
                                       u"exeのバージョン:%s";
    const std::u16string unknownArchive =
        u"以下の暗号化データは、現在の Pirvo.exe では\r\n動作させられない未知の"
        u"バージョンのため読み込めません。\r\n起動を中断します。\r\n\r\n %s";
    // Key is a reference, so the strings above must outlive the table. Language 0 expects Japanese
    // text and 1 English.
    const struct {
        const char* Name;
        const std::u16string& Key;
        int Language;
        std::vector<std::u16string> Shown; // pieces of the text shown
        // Only the first piece is compared when this is set, so such a case should list just one.
        bool Whole = false;                // the one piece is the whole text
    } cases[] = {
        {"start failed",
         startFailed,
         0,
         {u"すでにTown Questが実行されている",
          u"※Town Questのウィンドウが見当たらない場合は、\r\n　システムモニターなどからTown Questのプロ"
          u"セスを終了してください。"}},
        {"start failed",
         startFailed,
         1,
         {u"\r\nTown Quest may already be running\r\nIf you cannot find its window,\r\nend the Town Quest "
          u"process from a system monitor or a terminal."}},
        {"previous start failed",
         previousStartFailed,
         0,
         {u"前回の起動失敗を検知しました。\r\nこのあと起動に失敗した場合は、【ゲームを閉じた後】、以下をお試"
          u"しくださ"
          u"い。\r\n\r\n-「Game.ini」を開き「SoftModeFlag」の行を「SoftModeFlag=1」に書き替える。"},
         true},
        {"previous start failed",
         previousStartFailed,
         1,
         {u"A previous boot failure detected. \r\nIf startup fails after this, [after closing the game], "
          u"please "
          u"try the following.\r\n\r\n- Open Game.ini and change the SoftModeFlagline to SoftModeFlag=1."},
         true},
        {"basic info missing", basicInfoMissing, 0, {u"・暗号化ファイルとTown Questのバージョンが異なる。"}},
        {"basic info missing",
         basicInfoMissing,
         1,
         {u"The version of the encrypted file and Town Quest are"}},
        {"editor newer",
         editorNewer,
         0,
         {u"バージョンよりTown Questのバージョンの方が", u"新しいTown Questを使用",
          u"\r\nTown Questのバージョン:3.14"}},
        {"editor newer",
         editorNewer,
         1,
         {u"This Town Quest is older", u"use a newer Town Quest.", u"\r\nTown Quest version: 3.14"}},
        {"unknown archive", unknownArchive, 0, {u"現在の Town Quest では"}},
        {"unknown archive", unknownArchive, 1, {u"the current Town Quest.\r\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Name << ", language " << c.Language);
        g_UiLanguage = c.Language;
        g_Shown.clear();
        // The same two values go to each message, including those with one %s or none.
        ShowDataMessage(c.Key, u"", 0, {"3.15", "3.14"});
        if (c.Whole) {
            // Equality catches leftover advice that a search for pieces would miss. Both sides are
            // converted to UTF-8, which keeps a mismatch readable.
            EXPECT_EQ(WideToUtf8String(g_Shown), WideToUtf8String(c.Shown[0]));
        }
        // Each case has at least one piece, so a box that was never shown fails here; the searches
        // below would pass on an empty text.
        for (const std::u16string& piece : c.Shown)
            EXPECT_NE(g_Shown.find(piece), std::u16string::npos) << WideToUtf8String(g_Shown);
        // These hold for each case, whichever pieces it lists: no old program name, no settings
        // program, no key combination for a task manager, and no marker of a message without a
        // translation.
        EXPECT_EQ(g_Shown.find(u"Pirvo"), std::u16string::npos);
        EXPECT_EQ(g_Shown.find(u"Config"), std::u16string::npos);
        EXPECT_EQ(g_Shown.find(u"Ctrl+Alt+Del"), std::u16string::npos);
        EXPECT_EQ(g_Shown.find(kUiTextErrorStringW), std::u16string::npos);
    }
}

} // namespace
