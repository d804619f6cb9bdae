// Commands 250, 251 and 252 over three small databases built in code: writes with every operator
// and source, reads of cells, names and counts, the name lookups, the initialisation forms, the
// CSV export compared byte for byte with a text written out by hand, the import of such a text,
// and the row edits, with their reports.

#include "InterpreterTestSupport.h"

#include "../data/DatabaseTestSupport.h"
#include "tests/TestSupport/FileContents.h"
#include "tests/TestSupport/TempFolder.h"

#include "data/DataPaths.h"
#include "data/DatabaseFiles.h"
#include "frame/TitleProcessing.h"

#include <filesystem>

namespace {

using namespace InterpreterTest;
using DatabaseTest::AddType;

constexpr std::int32_t Cdb = 1100000000;
constexpr std::int32_t Sdb = 1300000000;

// Flags words.
std::int32_t WriteFlags(int op, int source = 0, int selector = 0) {
    return source | (op << 4) | (selector << 8);
}
std::int32_t ReadFlags(int op, int source = 0, int selector = 0) {
    return WriteFlags(op, source, selector) | (1 << 12);
}
constexpr std::int32_t TypeByName = 1 << 16, DataByName = 1 << 17, ItemByName = 1 << 18;

class DatabaseCommandsTest : public InterpreterFixture {
protected:
    void SetUp() override {
        InterpreterFixture::SetUp();
        savedChangeable_ = g_ChangeableDatabase;
        savedSystem_ = g_SystemDatabase;
        savedUser_ = g_UserDatabase;
        savedRowCounts_ = g_CdbRowCounts;
        savedFolder_ = g_GameFolder;
        savedDataFolder_ = g_DataFolder;
        g_GameFolder = folder_.Slashed();
        g_DataFolder = "Data/";

        // Changeable type 0 "Actors": HP (integer, default 50), Name (text), MP (integer); three
        // rows. Type 1 "Items": one integer item named with a number code.
        g_ChangeableDatabase = Game_Database();
        g_ChangeableDatabase.Kind = DbKindChangeable;
        AddType(g_ChangeableDatabase, "Actors", {{1000, "HP", 50}, {2000, "Name"}, {1001, "MP"}},
                {{17, 3}, {-4, 8}, {0, 0}}, {{"Ann"}, {"Bo"}, {""}});
        AddType(g_ChangeableDatabase, "Items", {{1000, "x"}, {1001, "y"}, {1002, "A\\d[0]B\\d[10]"}},
                {{1, 2, 3}}, {{}});
        g_CdbRowCounts = {3, 1};
        // System database: type 0 "Map", types 1 to 3 the sounds (25, 2 and 11 rows), type 4 a
        // second type named "Map".
        g_SystemDatabase = Game_Database();
        g_SystemDatabase.Kind = DbKindSystem;
        AddType(g_SystemDatabase, "Map", {{2000, "File"}}, {{}}, {{"m.map"}});
        AddType(g_SystemDatabase, "BGM", {{2000, "File"}}, std::vector<std::vector<std::int32_t>>(25, {0}),
                std::vector<std::vector<std::string>>(25, {""}));
        AddType(g_SystemDatabase, "BGS", {{2000, "File"}}, std::vector<std::vector<std::int32_t>>(2, {0}),
                std::vector<std::vector<std::string>>(2, {""}));
        AddType(g_SystemDatabase, "SE", {{2000, "File"}}, std::vector<std::vector<std::int32_t>>(11, {0}),
                std::vector<std::vector<std::string>>(11, {""}));
        AddType(g_SystemDatabase, "Map", {{1000, "N"}}, {{9}}, {{}});
        g_UserDatabase = Game_Database();
        g_UserDatabase.Kind = DbKindUser;
        AddType(g_UserDatabase, "Enemies", {{1000, "Power"}}, {{40}, {41}}, {{}, {}});
        LinkDatabases();
        BuildDbNameIndexes();
        BumpDataStorageGeneration();
    }
    void TearDown() override {
        g_ChangeableDatabase = savedChangeable_;
        g_SystemDatabase = savedSystem_;
        g_UserDatabase = savedUser_;
        g_CdbRowCounts = savedRowCounts_;
        g_GameFolder = savedFolder_;
        g_DataFolder = savedDataFolder_;
        LinkDatabases();
        BuildDbNameIndexes();
        InterpreterFixture::TearDown();
    }

    void Run(const EventCommand& command) {
        SetCommonEvent(0, {command});
        Game_EventRunner runner;
        RunCommonEvent(runner, 0, 1);
    }

    static std::int32_t Hp(std::size_t row) { return g_ChangeableDatabase.Types[0].Rows[row].Ints[0]; }
    static std::string Name(std::size_t row) { return g_ChangeableDatabase.Types[0].Rows[row].Strings[0]; }
    static std::size_t Rows(std::size_t type) { return g_ChangeableDatabase.Types[type].Rows.size(); }
    static std::string Line1(std::size_t k) { return k < g_Reports.size() ? g_Reports[k].Line1 : "<none>"; }

    TestSupport::TempFolder folder_;

private:
    Game_Database savedChangeable_, savedSystem_, savedUser_;
    std::vector<std::int32_t> savedRowCounts_;
    std::string savedFolder_, savedDataFolder_;
};

TEST_F(DatabaseCommandsTest, WriteCombinesTheCellWithEveryOperator) {
    const struct {
        int Op;
        std::int32_t V, Expected;
    } cases[] = {
        {0, 5, 5}, {1, 5, 22}, {2, 5, 12},  {3, 5, 85}, {4, 5, 3},   {4, 0, 17},  {5, 5, 2},
        {5, 0, 0}, {6, 5, 17}, {6, 30, 30}, {7, 5, 5},  {7, 30, 17}, {4, -5, -3},
    };
    for (const auto& c : cases) {
        g_ChangeableDatabase.Types[0].Rows[0].Ints[0] = 17;
        Run(Cmd({250, 0, 0, 0, WriteFlags(c.Op), c.V}));
        EXPECT_EQ(Hp(0), c.Expected) << "operator " << c.Op << " with " << c.V;
    }
    // Plain wrapping 32-bit arithmetic.
    g_ChangeableDatabase.Types[0].Rows[0].Ints[0] = 2147483647;
    Run(Cmd({250, 0, 0, 0, WriteFlags(1), 1}));
    EXPECT_EQ(Hp(0), -2147483647 - 1);
    EXPECT_TRUE(g_Reports.empty());
}

TEST_F(DatabaseCommandsTest, WriteSourcesAndTextOperators) {
    Var(3) = 21;
    Var(4) = S + 2; // the id of string variable 2
    Str(1) = "Cy";
    Str(2) = "Di";
    // Mode 0 from a variable; mode 1 through the id a variable holds; mode 2 the expanded text.
    Run(Cmd({250, 0, 1, 0, WriteFlags(0), V + 3}));
    EXPECT_EQ(Hp(1), 21);
    Run(Cmd({250, 0, 1, 1, WriteFlags(0, 1), V + 4}));
    EXPECT_EQ(Name(1), "Di");
    Run(Cmd({250, 0, 2, 1, WriteFlags(0, 2), 0}, 0, {"n=\\v[3]"}));
    EXPECT_EQ(Name(2), "n=21");
    // Text operators: 1 appends, the arithmetic ones store nothing.
    Run(Cmd({250, 0, 0, 1, WriteFlags(1), S + 1}));
    EXPECT_EQ(Name(0), "AnnCy");
    Run(Cmd({250, 0, 0, 1, WriteFlags(3), S + 1}));
    EXPECT_EQ(Name(0), "AnnCy");
    // A write past the last row grows the changeable database.
    Run(Cmd({250, 0, 5, 0, WriteFlags(0), 9}));
    ASSERT_EQ(Rows(0), 6u);
    EXPECT_EQ(Hp(5), 9);
    EXPECT_EQ(Hp(4), 50) << "rows added on the way hold the defaults";
    // The user database through its selector.
    Run(Cmd({250, 0, 1, 0, WriteFlags(1, 0, 2), 2}));
    EXPECT_EQ(g_UserDatabase.Types[0].Rows[1].Ints[0], 43);
    EXPECT_TRUE(g_Reports.empty());
}

TEST_F(DatabaseCommandsTest, WriteKindMismatchesAndNegativeNumbersAreReported) {
    Var(5) = S + 1;
    const struct {
        const char* Name;
        EventCommand Command;
        std::vector<std::string> Lines1;
    } cases[] = {
        {"string into an integer cell",
         Cmd({250, 0, 0, 0, WriteFlags(0), S + 1}),
         {"DB書込 ERROR1：変数を格納すべき場所に文字列を代入しようとしました"}},
        {"number into a string cell",
         Cmd({250, 0, 0, 1, WriteFlags(0), 7}),
         {"DB書込 ERROR2：文字列を格納すべき場所に変数を代入しようとしました"}},
        {"string variable through an id",
         Cmd({250, 0, 0, 0, WriteFlags(0, 1), V + 5}),
         {"DB書込 ERROR3.5：変数を格納すべき場所に文字列を代入しようとしました"}},
        {"integer variable through an id",
         Cmd({250, 0, 0, 1, WriteFlags(0, 1), 9}),
         {"DB書込 ERROR4：文字列を格納すべき場所に変数を代入しようとしました"}},
        {"text into an integer cell",
         Cmd({250, 0, 0, 0, WriteFlags(0, 2), 0}, 0, {"x"}),
         {"DB書込 ERROR5：変数を格納すべき場所に文字列を代入しようとしました"}},
        {"every negative number",
         Cmd({250, -1, -5, -7, WriteFlags(0), 1}),
         {"DB操作：タイプ番号がマイナスです！", "DB操作：データ番号がマイナスです！ => データ -5",
          "DB操作：内容番号がマイナスです！"}},
    };
    for (const auto& c : cases) {
        g_Reports.clear();
        Run(c.Command);
        ASSERT_EQ(g_Reports.size(), c.Lines1.size()) << c.Name;
        for (std::size_t k = 0; k < c.Lines1.size(); ++k)
            EXPECT_EQ(g_Reports[k].Line1, c.Lines1[k]) << c.Name;
        EXPECT_EQ(Hp(0), 17) << c.Name;
        EXPECT_EQ(Name(0), "Ann") << c.Name;
    }
    // Line 2 of the cell's id, and of the negative type.
    g_Reports.clear();
    Run(Cmd({250, 0, 0, 1, WriteFlags(0), 7}));
    EXPECT_EQ(g_Reports.at(0).Line3, std::to_string(Cdb + 1));
    g_Reports.clear();
    Run(Cmd({250, -1, 0, 0, WriteFlags(0), 7}));
    EXPECT_EQ(g_Reports.at(0).Line2, "-1");
}

TEST_F(DatabaseCommandsTest, ReadsCellsCountsAndNames) {
    const struct {
        const char* Name;
        std::int32_t Type, Data, Item, Flags, Before, Expected;
    } numbers[] = {
        {"cell", 0, 1, 0, ReadFlags(0), 0, -4},
        {"cell added", 0, 1, 2, ReadFlags(1), 10, 18},
        {"row count", 0, -1, 0, ReadFlags(0), 0, 3},
        {"both -1 give the item count", 0, -1, -1, ReadFlags(0), 0, 3},
        {"sound rows keep back ten", 1, -1, 0, ReadFlags(0, 0, 1), 0, 15},
        {"other system types count all", 4, -1, 0, ReadFlags(0, 0, 1), 0, 1},
        {"user cell", 0, 1, 0, ReadFlags(0, 0, 2), 0, 41},
    };
    for (const auto& c : numbers) {
        Var(1) = c.Before;
        Run(Cmd({250, c.Type, c.Data, c.Item, c.Flags, V + 1}));
        EXPECT_EQ(Var(1), c.Expected) << c.Name;
    }
    const struct {
        const char* Name;
        std::int32_t Type, Data, Item, Flags;
        std::string Before, Expected;
    } texts[] = {
        {"string cell", 0, 0, 1, ReadFlags(0), "", "Ann"},
        {"string cell appended", 0, 1, 1, ReadFlags(1), "x", "xBo"},
        {"type name", 0, -3, -3, ReadFlags(0), "", "Actors"},
        {"data name", 0, 2, -3, ReadFlags(0), "", "Actors-2"},
        {"item name", 0, -3, 2, ReadFlags(1), "=", "=MP"},
        {"item name number codes", 1, -3, 2, ReadFlags(0), "", "A2B12"},
        {"other operators store nothing", 0, -3, -3, ReadFlags(2), "kept", "kept"},
    };
    for (const auto& c : texts) {
        Str(1) = c.Before;
        Run(Cmd({250, c.Type, c.Data, c.Item, c.Flags, S + 1}));
        EXPECT_EQ(Str(1), c.Expected) << c.Name;
    }
    EXPECT_TRUE(g_Reports.empty()) << Line1(0);
}

TEST_F(DatabaseCommandsTest, ItemNameNumberCodesAddTheItemOperand) {
    // The item name "Slot\d[1]" read for item operand 4 gives Slot5.
    g_ChangeableDatabase.Types[1].ItemIds.push_back(1003);
    g_ChangeableDatabase.Types[1].ItemIds.push_back(1004);
    g_ChangeableDatabase.Defs[1].ItemNames.push_back("q");
    g_ChangeableDatabase.Defs[1].ItemNames.push_back("Slot\\d[1]");
    Run(Cmd({250, 1, -3, 4, ReadFlags(0), S + 1}));
    EXPECT_EQ(Str(1), "Slot5");
    // Without a closing bracket the code stays as written (its lone backslash then expands to
    // the backslash marker).
    g_ChangeableDatabase.Defs[1].ItemNames[4] = "a\\d[1";
    Run(Cmd({250, 1, -3, 4, ReadFlags(0), S + 1}));
    EXPECT_EQ(Str(1), "a\x01\x02\x01"
                      "d[1");
}

TEST_F(DatabaseCommandsTest, ReadMismatchesAndMissingTypesAreReported) {
    const struct {
        const char* Name;
        EventCommand Command;
        std::string Line1, Line2;
    } cases[] = {
        {"integer cell into a string", Cmd({250, 0, 0, 0, ReadFlags(0), S + 1}),
         "DB読込 ERROR6：文字列を格納すべき場所に変数を代入しようとしました",
         "代入先 " + std::to_string(S + 1) + " 代入元 " + std::to_string(Cdb)},
        {"string cell into a number", Cmd({250, 0, 0, 1, ReadFlags(0), V + 1}),
         "DB読込 ERROR7：変数を格納すべき場所に文字列を代入しようとしました (" + std::to_string(Cdb + 1) +
             "を" + std::to_string(V + 1) + "に)",
         ""},
        {"type name into a number", Cmd({250, 0, -3, -3, ReadFlags(0), V + 1}),
         "DB読込 ERROR7：変数を格納すべき場所に文字列を代入しようとしました (タイプ名を" +
             std::to_string(V + 1) + "に)",
         ""},
        {"count of a missing type", Cmd({250, 9, -1, 0, ReadFlags(0, 0, 1), V + 1}),
         "DB読込 ERROR：読み込もうとしたタイプ番号が存在しません ", "ｼｽﾃﾑDB タイプ9"},
        {"negative type on a read", Cmd({250, -2, 0, 0, ReadFlags(0), V + 1}),
         "DB操作：タイプ番号がマイナスです！", ""},
    };
    for (const auto& c : cases) {
        g_Reports.clear();
        Var(1) = 77;
        Str(1) = "kept";
        Run(c.Command);
        ASSERT_EQ(g_Reports.size(), 1u) << c.Name;
        EXPECT_EQ(g_Reports[0].Line1, c.Line1) << c.Name;
        if (!c.Line2.empty()) {
            EXPECT_EQ(g_Reports[0].Line2, c.Line2) << c.Name;
        }
        EXPECT_EQ(Var(1), 77) << c.Name;
        EXPECT_EQ(Str(1), "kept") << c.Name;
    }
}

TEST_F(DatabaseCommandsTest, NamesSelectTypeRowAndItem) {
    // Write by names: type "Actors", row "Actors-2", item "MP".
    Run(Cmd({250, 0, 0, 0, WriteFlags(0) | TypeByName | DataByName | ItemByName, 6}, 0,
            {"", "Actors", "Actors-2", "MP"}));
    EXPECT_EQ(g_ChangeableDatabase.Types[0].Rows[2].Ints[1], 6);
    // A type name that exists twice gives the lower number; read as a number by name.
    Var(1) = 55;
    Run(Cmd({250, 0, -3, -3, ReadFlags(0, 0, 1) | TypeByName, V + 1}, 0, {"", "Map", "", ""}));
    EXPECT_EQ(Var(1), 0);
    Run(Cmd({250, 0, 0, -3, ReadFlags(0) | DataByName, V + 2}, 0, {"", "", "Actors-1", ""}));
    EXPECT_EQ(Var(2), 1);
    ASSERT_TRUE(g_Reports.empty()) << Line1(0);

    const struct {
        std::int32_t Flags;
        std::vector<std::string> Names;
        std::string Line1;
    } missing[] = {
        {TypeByName, {"", "Nobody", "", ""}, "【DB操作】 以下のタイプ名は存在しません"},
        {DataByName, {"", "", "Nobody", ""}, "【DB操作】 タイプ0  には以下のデータ名は存在しません"},
        {ItemByName, {"", "", "", "Nobody"}, "【DB操作】 タイプ0 データ1 には以下の項目名は存在しません"},
    };
    for (const auto& c : missing) {
        g_Reports.clear();
        EventCommand command = Cmd({250, 0, 1, 0, WriteFlags(0) | c.Flags, 99});
        command.Texts = c.Names;
        Run(command);
        ASSERT_EQ(g_Reports.size(), 1u);
        EXPECT_EQ(g_Reports[0].Line1, c.Line1);
        EXPECT_EQ(g_Reports[0].Line2, "Nobody");
        EXPECT_EQ(Hp(1), -4);
    }
    // With fewer than four strings the names are not looked up.
    g_Reports.clear();
    Run(Cmd({250, 0, 1, 0, WriteFlags(0) | TypeByName, 99}, 0, {"", "Nobody"}));
    EXPECT_EQ(Hp(1), 99);
    EXPECT_TRUE(g_Reports.empty());
}

TEST_F(DatabaseCommandsTest, InitialisationFormsRestoreTheLoadedRows) {
    // The type has grown to 40 rows, but had 3 at load: the -2 data form leaves 3, all defaults.
    ResizeDbTypeData(g_ChangeableDatabase, 0, 40);
    g_ChangeableDatabase.Types[0].Rows[1].Ints[1] = 5;
    Run(Cmd({250, 0, -2, 0, WriteFlags(0), 0}));
    ASSERT_EQ(Rows(0), 3u);
    for (std::size_t row = 0; row < 3; ++row) {
        EXPECT_EQ(Hp(row), 50);
        EXPECT_EQ(g_ChangeableDatabase.Types[0].Rows[row].Ints[1], 0);
        EXPECT_EQ(Name(row), "");
    }
    // The -2 item form resets one row, whatever the selector names.
    g_ChangeableDatabase.Types[0].Rows[1].Ints[0] = 1;
    g_ChangeableDatabase.Types[0].Rows[2].Ints[0] = 2;
    Run(Cmd({250, 0, 1, -2, WriteFlags(0, 0, 2), 0}));
    EXPECT_EQ(Hp(1), 50);
    EXPECT_EQ(Hp(2), 2);
    // A type the database did not have at load is left alone.
    Run(Cmd({250, 7, -2, 0, WriteFlags(0), 0}));
    EXPECT_TRUE(g_Reports.empty());
}

TEST_F(DatabaseCommandsTest, CsvExportWritesTheFixedFormat) {
    // Ten rows; export 5 rows from row 8 into a folder that does not exist yet.
    ResizeDbTypeData(g_ChangeableDatabase, 0, 10);
    g_ChangeableDatabase.Types[0].Rows[8] = {{-12, 4}, {"say \"hi\""}};
    g_ChangeableDatabase.Types[0].Rows[9] = {{7, 0}, {"z"}};
    Run(Cmd({251, 0, 8, 0, 1 << 12, 5}, 0, {"out/\\v[1]rows.csv"}));
    const std::string expected = "\xEF\xBB\xBF\"HP\",\"Name\",\"MP\",\r\n"
                                 "-12,\"say \"hi\"\",4,\r\n"
                                 "7,\"z\",0,\r\n";
    EXPECT_EQ(TestSupport::ReadText(folder_.File("out/0rows.csv")), expected);
    EXPECT_TRUE(g_Reports.empty());
}

TEST_F(DatabaseCommandsTest, CsvImportGrowsTheTypeToTheFileRows) {
    // A header and 11 rows, written as a spreadsheet would: no byte-order mark, quoted texts.
    std::string csv = "HP,Name,MP\r\n";
    for (int r = 0; r < 11; ++r) csv += std::to_string(100 + r) + ",\"r" + std::to_string(r) + "\",1\r\n";
    TestSupport::WriteBytes(folder_.File("in.csv"), std::vector<std::uint8_t>(csv.begin(), csv.end()));
    ResizeDbTypeData(g_ChangeableDatabase, 0, 10);
    Run(Cmd({251, 0, 5, 0, 0, 20}, 0, {"IN.CSV"}));
    ASSERT_EQ(Rows(0), 16u);
    EXPECT_EQ(Hp(4), 50);
    EXPECT_EQ(Hp(5), 100);
    EXPECT_EQ(Name(15), "r10");
    EXPECT_EQ(g_ChangeableDatabase.Types[0].Rows[15].Ints[1], 1);
    // A count of 2 at row 0 fills two rows and leaves the size.
    Run(Cmd({251, 0, 0, 0, 0, 2}, 0, {"in.csv"}));
    EXPECT_EQ(Rows(0), 16u);
    EXPECT_EQ(Hp(1), 101);
    EXPECT_EQ(Hp(2), 0);
    EXPECT_TRUE(g_Reports.empty());
    // A missing file is reported once and changes nothing.
    Run(Cmd({251, 0, 14, 0, 0, 5}, 0, {"none.csv"}));
    EXPECT_EQ(g_Reports.size(), 1u);
    EXPECT_EQ(Rows(0), 16u);
}

TEST_F(DatabaseCommandsTest, CsvRefusesPathsOutsideTheGameFolderAndBadSelectors) {
    const struct {
        const char* Name;
        std::int32_t Flags;
        std::string File, Line1;
    } cases[] = {
        {"parent folder", 1 << 12, "../x.csv",
         "エラー：ゲームフォルダ外部にはファイル出力/読込はできません([./]も使えません)"},
        {"absolute", 1 << 12, "/tmp/x.csv",
         "エラー：ゲームフォルダ外部にはファイル出力/読込はできません([./]も使えません)"},
        {"drive", 0, "c:x.csv",
         "エラー：ゲームフォルダ外部にはファイル出力/読込はできません([./]も使えません)"},
        {"game data", 1 << 12, "Data/basicdata/DataBase.dat",
         "【ファイル操作】ゲームのデータファイル、プレイヤー本体とGame.iniは書き換えられません。"},
        {"selector 3", (1 << 12) | (3 << 8), "x.csv", "DB操作：CSV読み書き　データベース指定がおかしいです"},
    };
    for (const auto& c : cases) {
        g_Reports.clear();
        Run(Cmd({251, 0, 0, 0, c.Flags, 2}, 0, {c.File}));
        ASSERT_EQ(g_Reports.size(), 1u) << c.Name;
        EXPECT_EQ(g_Reports[0].Line1, c.Line1) << c.Name;
    }
    EXPECT_TRUE(std::filesystem::is_empty(folder_.Path()));
}

TEST_F(DatabaseCommandsTest, RowEditsInsertRemoveAndCopy) {
    // Insert 2 rows at 1: the names of the rows behind move with them.
    Run(Cmd({252, 0, 1, 0, 0, 2}));
    ASSERT_EQ(Rows(0), 5u);
    EXPECT_EQ(Hp(3), -4);
    EXPECT_EQ(Hp(1), 50);
    EXPECT_EQ(g_DbDataNameIndex[0][0].at("Actors-1"), 3);
    // Remove 10 from row 3: only the two that exist go; their names map to -1.
    Run(Cmd({252, 0, 3, 0, 1 << 12, 10}));
    EXPECT_EQ(Rows(0), 3u);
    EXPECT_EQ(g_DbDataNameIndex[0][0].at("Actors-1"), -1);
    // Copy row 0 into row 6: the type grows.
    Run(Cmd({252, 0, 6, 0, 2 << 12, 0}));
    ASSERT_EQ(Rows(0), 7u);
    EXPECT_EQ(Hp(6), 17);
    EXPECT_EQ(Name(6), "Ann");
    EXPECT_TRUE(g_Reports.empty());
    // Inserting 50 into a type of 9,980 rows inserts 20.
    ResizeDbTypeData(g_ChangeableDatabase, 0, 9980);
    Run(Cmd({252, 0, 0, 0, 0, 50}));
    EXPECT_EQ(Rows(0), 10000u);
    // A refused copy and other selectors are reported.
    Run(Cmd({252, 0, 1, 0, 2 << 12, 20000}));
    Run(Cmd({252, 0, 1, 0, 1 << 8, 1}));
    ASSERT_EQ(g_Reports.size(), 2u);
    EXPECT_EQ(g_Reports[0].Line1, "【DB操作】 データのコピーに失敗しました (タイプ0 データ20000 => データ1)");
    EXPECT_EQ(g_Reports[1].Line1, "DB操作：データの挿入/抜き取り　CDB以外のデータベース操作はできません");
}

} // namespace
