// Command 122: every operation on a source variable, the sources, integer targets, the named
// queries, text files of the game folder (written, read back, and read from files made here byte
// by byte), folder lists, Base64, the refusals of paths outside the game folder, and the keyboard
// input.

#include "InterpreterTestSupport.h"

#include "../data/DataTestSupport.h"
#include "tests/TestSupport/FileContents.h"
#include "tests/TestSupport/TempFolder.h"

#include "data/BasicGameInfo.h"
#include "data/DataPaths.h"
#include "data/TextEncoding.h"
#include "frame/TitleProcessing.h"
#include "presentation/TextCodes.h"
#include "world/MapState.h"

#include "VaTextInput.h"

#include <algorithm>
#include <filesystem>
#include <sstream>

namespace {

using namespace InterpreterTest;

// The flags word of command 122: source, operation, and further bits.
std::int32_t StringFlags(int source, std::int32_t operation, std::int32_t more = 0) {
    return source | operation | more;
}

// A colour marker as the text expansion makes it for "\c[1]".
std::string ColourMarker() {
    return ExpandTextCodes("\\c[1]", -1, -1, 1);
}

class StringOperationTest : public InterpreterFixture {
protected:
    void SetUp() override {
        InterpreterFixture::SetUp();
        savedFolder_ = g_GameFolder;
        savedDataFolder_ = g_DataFolder;
        savedInfo_ = g_BasicGameInfo;
        savedLanguage_ = g_DataLanguage;
        savedNames_ = g_CommonEventNameIndex;
        g_GameFolder = folder_.Slashed();
        g_DataFolder = "Data/";
        g_BasicGameInfo.Utf8Flag = 1;
        g_DataLanguage = 1;
        g_StringInputActive = 0;
    }
    void TearDown() override {
        g_GameFolder = savedFolder_;
        g_DataFolder = savedDataFolder_;
        g_BasicGameInfo = savedInfo_;
        g_DataLanguage = savedLanguage_;
        g_CommonEventNameIndex = savedNames_;
        g_StringInputActive = 0;
        InterpreterFixture::TearDown();
    }

    // Runs the command in a runner of its own; false when it asked to run again later.
    bool Run(const EventCommand& command) {
        SetCommonEvent(0, {command});
        Game_EventRunner runner;
        StartEventRunner(runner, g_CommonEvents[0].Commands, -1, 0);
        g_CommandStepCount = 0;
        UpdateEventRunner(runner);
        return !IsRunnerActive(runner);
    }
    // Source variable 1 into string variable 2 by the operation.
    std::string Operate(std::int32_t operation, const std::string& source, const std::string& target = "",
                        const std::string& replacement = "") {
        Str(1) = source;
        Str(2) = target;
        Run(Cmd({122, S + 2, StringFlags(1, operation), S + 1}, 0, {"", replacement}));
        return Str(2);
    }
    std::string Query(const std::string& text) {
        Str(2) = "unset";
        Run(Cmd({122, S + 2, StringFlags(0, 0x500), 0}, 0, {text}));
        return Str(2);
    }
    std::string File(const std::string& name) const { return TestSupport::ReadText(folder_.File(name)); }

    TestSupport::TempFolder folder_;

private:
    std::string savedFolder_, savedDataFolder_;
    BasicGameInfo savedInfo_;
    std::int32_t savedLanguage_ = 1;
    std::map<std::string, std::int32_t> savedNames_;
};

TEST_F(StringOperationTest, EveryOperationOnASourceVariable) {
    const std::string marker = ColourMarker();
    const struct {
        const char* Name;
        std::int32_t Operation;
        std::string Source, Target, Replacement, Stored, SourceAfter;
    } cases[] = {
        {"set", 0x000, "abc", "t", "", "abc", "abc"},
        {"add", 0x100, "abc", "t-", "", "t-abc", "abc"},
        {"0xF00 adds", 0xF00, "c", "ab", "", "abc", "c"},
        {"0xC00 sets", 0xC00, "c", "ab", "", "c", "c"},
        {"bit 18 with a line operation sets", 0x40200, "a\nb", "x", "", "a\nb", "a\nb"},
        {"first line without its CR", 0x200, "ab\r\ncd", "", "", "ab", "ab\r\ncd"},
        {"first line of one line", 0x200, "ab", "", "", "ab", "ab"},
        {"cut first line", 0x300, "ab\r\ncd\r\nef", "", "", "ab", "cd\nef"},
        {"cut the only line", 0x300, "ab", "", "", "ab", ""},
        {"cut first character", 0x400, "日本語", "", "", "日", "本語"},
        {"cut first of empty", 0x400, "", "x", "", "", ""},
        {"cut last character", 0x40100, "abc", "", "", "c", "ab"},
        {"cut last marker", 0x40100, "ab" + marker, "", "", marker, "ab"},
        {"cut first marker", 0x400, marker + "ab", "", "", marker, "ab"},
        {"remove", 0x800, "-", "a-b-c", "", "abc", "-"},
        {"replace", 0x900, "-", "a-b", "+\\v[1]", "a+5b", "-"},
        {"before", 0xA00, "=", "key=value", "", "key", "="},
        {"after", 0xB00, "=", "key=value", "", "value", "="},
        {"before what does not occur", 0xA00, "#", "key=value", "", "<<NotFound>>", "#"},
        {"after with a CR in the search", 0xB00, "=\r", "k=v", "", "v", "=\r"},
        {"strip markers", 0x40000, "a" + marker + "b", "", "", "ab", "a" + marker + "b"},
    };
    Var(1) = 5;
    for (const auto& c : cases) {
        EXPECT_EQ(Operate(c.Operation, c.Source, c.Target, c.Replacement), c.Stored) << c.Name;
        EXPECT_EQ(Str(1), c.SourceAfter) << c.Name;
    }
    EXPECT_TRUE(g_Reports.empty());
}

TEST_F(StringOperationTest, SourcesTargetsAndTheSecondExpansion) {
    Var(1) = 7;
    Var(2) = 9;
    Var(3) = S + 4; // the id of string variable 4
    Var(6) = S + 2; // the target's id, for the indirect target
    Str(4) = "four";
    // Source 0: the text with its codes expanded.
    Run(Cmd({122, S + 2, StringFlags(0, 0), 0}, 0, {"v=\\v[1]"}));
    EXPECT_EQ(Str(2), "v=7");
    // A value that itself holds a code is expanded by the second expansion.
    Str(1) = "\\v[2]";
    Run(Cmd({122, S + 2, StringFlags(0, 0), 0}, 0, {"\\s[1]"}));
    EXPECT_EQ(Str(2), "9");
    // Source 2: an integer variable holding the id of the string variable.
    Run(Cmd({122, S + 2, StringFlags(2, 0), V + 3}));
    EXPECT_EQ(Str(2), "four");
    Run(Cmd({122, S + 2, StringFlags(2, 0), S + 4}));
    EXPECT_EQ(Str(2), "four");
    // Source 2 cut: the rest goes back to the variable the id names.
    Run(Cmd({122, S + 2, StringFlags(2, 0x400), V + 3}));
    EXPECT_EQ(Str(2), "f");
    EXPECT_EQ(Str(4), "our");
    // Indirect target.
    Run(Cmd({122, V + 6, StringFlags(0, 0, 0x10), 0}, 0, {"via"}));
    EXPECT_EQ(Str(2), "via");
    // An integer target takes the decimal value the text begins with.
    Run(Cmd({122, V + 5, StringFlags(0, 0), 0}, 0, {"12ab"}));
    EXPECT_EQ(Var(5), 12);
    Run(Cmd({122, V + 5, StringFlags(0, 0), 0}, 0, {"x"}));
    EXPECT_EQ(Var(5), 0);
    EXPECT_TRUE(g_Reports.empty());
}

TEST_F(StringOperationTest, NamedQueries) {
    TestSupport::WriteBytes(folder_.File("Here.txt"), DataTest::BytesOfText("x"));
    std::filesystem::create_directory(folder_.File("Sub"));
    g_CommonEventNameIndex = {{"Walk", 3}};
    MapEventDef first, second;
    first.Id = 2;
    first.Name = "Door";
    second.Id = 4;
    second.Name = "Chest";
    second.Pages.front().GraphicFile = "chest.png";
    g_CurrentMap.Map.Events = {first, second};
    g_CurrentMap.Events.emplace_back(1, first);
    g_CurrentMap.Events.emplace_back(1, second);
    g_CurrentMap.Events[0].TileGraphic = 5;
    g_CurrentMap.Events[1].GraphicFile = "chest.png";
    g_CurrentMap.Events[1].OverlayFiles = {"a.png", "b.png"};
    g_CurrentMap.TilesetBaseImage = "base.png";
    g_CurrentMap.TilesetImages[30] = "last.png";

    const struct {
        std::string Text, Expected;
    } cases[] = {
        {"<<GET_FILE_EXIST>>here.txt", "1"},
        {"<<GET_FILE_EXIST>>sub", "1"},
        {"<<GET_FILE_EXIST>>none.txt", "0"},
        {"<<GET_SOUNDTIME>>none.ogg", "-1"},
        {"<<GET_MAPEVENT_ID_FROM_NAME>>Chest", "4"},
        {"<<GET_MAPEVENT_ID_FROM_NAME>>Nobody", "-1"},
        {"<<GET_MAPEVENT_NAME_FROM_ID>>2", "Door"},
        {"<<GET_MAPEVENT_NAME_FROM_ID>>3", "<<NotFound>>"},
        {"<<GET_COMMONEVENT_ID_FROM_NAME>>Walk", "3"},
        {"<<GET_COMMONEVENT_ID_FROM_NAME>>Run", "-1"},
        {"<<GET_FILENAME_FROM_PICTURE>>99", "<<NotFound>>"},
        {"<<GET_TILE_FILENAME>>0", "base.png"},
        {"<<GET_TILE_FILENAME>>31", "last.png"},
        {"<<GET_TILE_FILENAME>>32", "<<NotFound>>"},
        {"<<GET_MAPEV_FILENAME>>2", "<TILE>37"},
        {"<<GET_MAPEV_FILENAME>>4", "chest.png\na.png\nb.png"},
        {"<<GET_MAPEV_FILENAME>>9", "<<NotFound>>"},
        // Backslashes count as X; line breaks count nothing; a wide character counts 2.
        {"<<GET_STRING_WIDTH_COUNT>>a\\\\v[1]\r\nあ", "8"},
    };
    for (const auto& c : cases) EXPECT_EQ(Query(c.Text), c.Expected) << c.Text;
    EXPECT_TRUE(g_Reports.empty());
}

TEST_F(StringOperationTest, WritesTextFilesAndReadsThemBack) {
    Str(3) = "line1\nline2 \\v[1]";
    // Write: text mode, a missing folder created first.
    Run(Cmd({122, S + 3, StringFlags(0, 0x600), 0}, 0, {"out/new.txt"}));
    EXPECT_EQ(File("out/new.txt"), "line1\r\nline2 \\v[1]");
    // With encoding 1 a byte-order mark goes first.
    Run(Cmd({122, S + 3, StringFlags(0, 0x600), 0, 1}, 0, {"bom.txt"}));
    EXPECT_EQ(File("bom.txt"), "\xEF\xBB\xBFline1\r\nline2 \\v[1]");
    // Read back: the mark removed, the codes expanded by the store.
    Var(1) = 3;
    Run(Cmd({122, S + 2, StringFlags(0, 0x500), 0}, 0, {"BOM.TXT"}));
    EXPECT_EQ(Str(2), "line1\nline2 3");
    // A missing file reads as "<NoFile>".
    Run(Cmd({122, S + 2, StringFlags(0, 0x500), 0}, 0, {"none.txt"}));
    EXPECT_EQ(Str(2), "<NoFile>");
    EXPECT_TRUE(g_Reports.empty());
}

TEST_F(StringOperationTest, ReadsConvertByTheEncodingRules) {
    // "日本" in code page 932, and in UTF-8.
    TestSupport::WriteBytes(folder_.File("sjis.txt"), {0x93, 0xFA, 0x96, 0x7B});
    TestSupport::WriteBytes(folder_.File("utf8.txt"), {0xE6, 0x97, 0xA5, 0xE6, 0x9C, 0xAC});
    const struct {
        const char* Name;
        std::uint8_t DataUtf8;
        std::string File;
        std::int32_t Encoding;
        bool HasEncoding;
        std::string Expected;
    } cases[] = {
        {"detected code page", 1, "sjis.txt", 0, false, "日本"},
        {"detected UTF-8", 1, "utf8.txt", 0, true, "日本"},
        {"named code page", 1, "sjis.txt", 2, true, "日本"},
        {"named UTF-8 kept", 1, "utf8.txt", 1, true, "日本"},
        {"code-page data converts always", 0, "sjis.txt", 1, true, "日本"},
    };
    for (const auto& c : cases) {
        g_BasicGameInfo.Utf8Flag = c.DataUtf8;
        EventCommand command = Cmd({122, S + 2, StringFlags(0, 0x500), 0}, 0, {c.File});
        if (c.HasEncoding) command.Ints.push_back(c.Encoding);
        Run(command);
        EXPECT_EQ(Str(2), c.Expected) << c.Name;
    }
    // Code-page data writes its texts in the code page.
    g_BasicGameInfo.Utf8Flag = 0;
    Str(3) = "日本";
    Run(Cmd({122, S + 3, StringFlags(0, 0x600), 0}, 0, {"back.txt"}));
    EXPECT_EQ(TestSupport::ReadBytes(folder_.File("back.txt")),
              (std::vector<std::uint8_t>{0x93, 0xFA, 0x96, 0x7B}));
}

TEST_F(StringOperationTest, FolderListsAndBase64) {
    std::filesystem::create_directories(folder_.File("dir/inner"));
    TestSupport::WriteBytes(folder_.File("dir/a.txt"), DataTest::BytesOfText("abc"));
    TestSupport::WriteBytes(folder_.File("dir/b.bin"), {0, 255, 1});
    Run(Cmd({122, S + 2, StringFlags(0, 0x700), 0}, 0, {"dir"}));
    std::vector<std::string> names;
    std::istringstream lines(Str(2));
    for (std::string name; std::getline(lines, name);) names.push_back(name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "b.bin", "inner"}));
    // A file is no folder.
    Run(Cmd({122, S + 2, StringFlags(0, 0x700), 0}, 0, {"dir/a.txt"}));
    EXPECT_EQ(Str(2), "<<ERROR>>");
    Run(Cmd({122, S + 2, StringFlags(0, 0xE00), 0}, 0, {"dir/a.txt"}));
    EXPECT_EQ(Str(2), "YWJj");
    Run(Cmd({122, S + 2, StringFlags(0, 0xE00), 0}, 0, {"dir/b.bin"}));
    EXPECT_EQ(Str(2), "AP8B");
    Run(Cmd({122, S + 2, StringFlags(0, 0xE00), 0}, 0, {"dir/none"}));
    EXPECT_EQ(Str(2), "<NoFile>");
    EXPECT_TRUE(g_Reports.empty());
    // A folder that does not exist is reported.
    Run(Cmd({122, S + 2, StringFlags(0, 0x700), 0}, 0, {"nowhere"}));
    ASSERT_EQ(g_Reports.size(), 1u);
    EXPECT_EQ(g_Reports[0].Line1, "【文字列操作】指定されたフォルダが存在しません。");
}

TEST_F(StringOperationTest, PathsOutsideTheGameFolderAreRefused) {
    g_TestPlay = 1;
    Str(3) = "data";
    const std::string outside =
        "エラー：ゲームフォルダ外部にはファイル出力/読込はできません([./]も使えません)";
    const struct {
        const char* Name;
        std::int32_t Operation;
        std::string Path, Line1;
        std::string Line2 = {}; // checked where given: the refused file's name
    } cases[] = {
        {"read parent", 0x500, "../x.txt",
         "[文字列操作] ﾃｽﾄ専用ｴﾗｰ:絶対ｱﾄﾞﾚｽ指定か上位ﾌｫﾙﾀﾞ指定(..)が行われています。"},
        {"read drive", 0x500, "c:/x.txt",
         "[文字列操作] ﾃｽﾄ専用ｴﾗｰ:絶対ｱﾄﾞﾚｽ指定か上位ﾌｫﾙﾀﾞ指定(..)が行われています。"},
        {"write parent", 0x600, "a/../../x.txt",
         "[文字列操作] ﾃｽﾄ専用ｴﾗｰ:絶対ｱﾄﾞﾚｽ指定か上位ﾌｫﾙﾀﾞ指定(..)が行われています。"},
        {"write absolute", 0x600, "/tmp/x.txt", outside, "/tmp/x.txt"},
        {"write here", 0x600, "./x.txt", outside, "./x.txt"},
        {"write game data", 0x600, "Data/BASICDATA/Game.dat",
         "【文字列操作】Basicdataと名の付くフォルダ内に.datや.projectファイルを出力することはできません。",
         "Data/BASICDATA/Game.dat"},
        // The text write's own rule holds outside the data folder too, where other commands may
        // keep a backup of the game's data.
        {"write a backup of game data", 0x600, "Backup/BasicData/tw.dat.bak",
         "【文字列操作】Basicdataと名の付くフォルダ内に.datや.projectファイルを出力することはできません。",
         "Backup/BasicData/tw.dat.bak"},
        {"write a project anywhere", 0x600, "notes\\basicdata\\x.PROJECT",
         "【文字列操作】Basicdataと名の付くフォルダ内に.datや.projectファイルを出力することはできません。",
         "notes\\basicdata\\x.PROJECT"},
        {"write a map", 0x600, "Data/MapData/Map000.mps",
         "【ファイル操作】ゲームのデータファイル、プレイヤー本体とGame.iniは書き換えられません。",
         "Data/MapData/Map000.mps"},
        {"write nowhere", 0x600, "",
         "[文字列操作] テスト専用エラー:書き込み先が空欄です。ファイル出力しませんでした。"},
        {"list parent", 0x700, "..",
         "[文字列操作] ﾃｽﾄ専用ｴﾗｰ:絶対ｱﾄﾞﾚｽ指定か上位ﾌｫﾙﾀﾞ指定(..)が行われています。"},
        {"Base64 parent", 0xE00, "../x",
         "[文字列操作] ﾃｽﾄ専用ｴﾗｰ:絶対ｱﾄﾞﾚｽ指定か上位ﾌｫﾙﾀﾞ指定(..)が行われています。"},
    };
    for (const auto& c : cases) {
        g_Reports.clear();
        Str(2) = "kept";
        Run(Cmd({122, c.Operation == 0x600 ? S + 3 : S + 2, StringFlags(0, c.Operation), 0}, 0, {c.Path}));
        ASSERT_EQ(g_Reports.size(), 1u) << c.Name;
        EXPECT_EQ(g_Reports[0].Line1, c.Line1) << c.Name;
        if (!c.Line2.empty()) {
            EXPECT_EQ(g_Reports[0].Line2, c.Line2) << c.Name;
        }
        EXPECT_EQ(Str(2), "kept") << c.Name;
    }
    // Outside a test play the test-play messages of reads stay silent; the refusals hold all the
    // same, and a write that is not made is said.
    g_TestPlay = 0;
    g_Reports.clear();
    Run(Cmd({122, S + 2, StringFlags(0, 0x500), 0}, 0, {"../x.txt"}));
    EXPECT_TRUE(g_Reports.empty());
    EXPECT_EQ(Str(2), "kept");
    Run(Cmd({122, S + 3, StringFlags(0, 0x600), 0}, 0, {"a/../../x.txt"}));
    ASSERT_EQ(g_Reports.size(), 1u);
    EXPECT_EQ(g_Reports[0].Line1, outside);
    EXPECT_EQ(g_Reports[0].Line2, "a/../../x.txt");
    // A refused write makes no folder on its way either.
    EXPECT_TRUE(std::filesystem::is_empty(folder_.Path()));
}

// The keyboard source over the media library's key inputs: the input ends as the player ends it
// (here by its record's flags), and the runner waits until then.
TEST_F(StringOperationTest, KeyboardInputWaitsForThePlayer) {
    g_BasicGameInfo.Value(ValueGameDataVersion) = 300;
    Str(2) = "before";
    // An open input makes a second keyboard command wait.
    g_StringInputActive = 1;
    EXPECT_FALSE(Run(Cmd({122, S + 2, StringFlags(3, 0), 10})));
    EXPECT_EQ(Str(2), "before");
    g_StringInputActive = 0;

    const struct {
        const char* Name;
        std::int32_t Operation, More, Length;
        bool Confirm;
        std::string Typed, StoredAtOnce, StoredAtEnd;
        std::int32_t MaxLength;
    } cases[] = {
        // Confirmed: the typed text, a backslash as the backslash marker.
        {"set", 0, 0, 10, true, "a\\b", "",
         "a\x01\x02\x01"
         "b",
         10},
        // Cancelled: the text the input started with comes back (the target's own for add).
        {"add cancelled", 0x100, 1 << 12, 2, false, "x", "", "before", 4},
        {"set cancelled", 0, 1 << 12, 9000, false, "x", "", "", 5000},
    };
    for (const auto& c : cases) {
        Str(2) = "before";
        SetCommonEvent(0, {Cmd({122, S + 2, StringFlags(3, c.Operation, c.More), c.Length})});
        Game_EventRunner runner;
        StartEventRunner(runner, g_CommonEvents[0].Commands, -1, 0);
        UpdateEventRunner(runner);
        ASSERT_TRUE(IsRunnerActive(runner)) << c.Name;
        EXPECT_EQ(g_StringInputActive, 1) << c.Name;
        EXPECT_EQ(Str(2), c.StoredAtOnce) << c.Name;
        VaVor::KEYINPUT_RECORD* input = VaVor::LookupKeyInput(runner.StringInputHandle);
        ASSERT_NE(input, nullptr) << c.Name;
        EXPECT_EQ(input->MaxLength, c.MaxLength) << c.Name;
        EXPECT_EQ(runner.StringInputCancelBlocked, (c.More & (1 << 12)) != 0 ? 0 : 1) << c.Name;
        UpdateEventRunner(runner);
        EXPECT_TRUE(IsRunnerActive(runner)) << c.Name << ": still typing";
        VaVor::SetKeyInputText(c.Typed.c_str(), runner.StringInputHandle);
        (c.Confirm ? input->Ended : input->Cancelled) = 1;
        UpdateEventRunner(runner);
        EXPECT_FALSE(IsRunnerActive(runner)) << c.Name;
        EXPECT_EQ(g_StringInputActive, 0) << c.Name;
        EXPECT_EQ(Str(2), c.StoredAtEnd) << c.Name;
        EXPECT_EQ(VaVor::LookupKeyInput(runner.StringInputHandle), nullptr)
            << c.Name << ": the input is released";
    }
    // Start with the target's text: its backslash markers become backslashes.
    Str(2) = "p\x01\x02\x01"
             "q";
    SetCommonEvent(0, {Cmd({122, S + 2, StringFlags(3, 0, 1 << 13), 10})});
    Game_EventRunner runner;
    StartEventRunner(runner, g_CommonEvents[0].Commands, -1, 0);
    UpdateEventRunner(runner);
    const VaVor::KEYINPUT_RECORD* input = VaVor::LookupKeyInput(runner.StringInputHandle);
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(std::u16string(input->Text, static_cast<std::size_t>(input->Length)), u"p\\q");
    CancelStringInput(runner);
    EXPECT_EQ(g_StringInputActive, 0);
}

} // namespace
