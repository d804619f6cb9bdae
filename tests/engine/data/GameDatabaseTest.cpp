/*
 * Exercises an in-memory database of types, rows and items: checked cell access, row and type
 * editing, name lookup, and the binary records of types and definitions. Tests build a
 * Game_Database by hand, call it, then compare results with its contents and with the reports
 * collected in g_Reports. A type's data lives in Types and its names in Defs under the same index,
 * so edits have to treat both. The record tests write through a DataFileWriter or the global save
 * stream and read the bytes back. Stream choice, file version and error flag are globals, so their
 * values must be set before the call that depends on them.
 */
#include "data/GameDatabase.h"

#include "DatabaseTestSupport.h"

using namespace DatabaseTest;

namespace {

// Type 0: HP (integer, default 5), Name (string), MP (integer, default 7); two rows.
Game_Database SampleDatabase(std::int32_t kind) {
    Game_Database db;
    db.Kind = kind;
    // Integers and strings are stored apart, and the item id picks the slot: 1000 and 1001 are
    // integer slots 0 and 1, 2000 is string slot 0. Row 1 therefore holds HP 11, MP 21 and Name
    // "def", and item 2 (MP) reads integer slot 1.
    AddType(db, "Actors", {{1000, "HP", 5}, {2000, "Name"}, {1001, "MP", 7}}, {{10, 20}, {11, 21}},
            {{"abc"}, {"def"}});
    return db;
}

} // namespace

class DatabaseCells : public DatabaseTestBase {};

// The type is checked first, then the row, then the item, and the first failure ends the read with
// one report. Case {0, 2, 9} has both a bad row and a bad item: only the row is reported, and the
// answer is 0 because item 9 has no default. Asking for the wrong kind, as with an integer read of
// item 1, gives 0 or the error text without a report.
TEST_F(DatabaseCells, ReadsCheckRangesInOrderAndReport) {
    struct Case {
        std::int32_t Type, Data, Item;
        std::int32_t Int;  // ReadDbInt
        const char* Text;  // ReadDbString
        const char* Line1; // "" when no report
        const char* Line2;
    } cases[] = {
        {0, 0, 0, 10, "<<ERROR>>", "", ""},
        {0, 1, 2, 21, "<<ERROR>>", "", ""},
        {0, 0, 1, 0, "abc", "", ""},
        {0, 1, 1, 0, "def", "", ""},
        {1, 0, 0, 0, "<<ERROR>>", "【ユーザDB】エラー：存在しないタイプ番号 1 を読みに行っています",
         "<location>"},
        {-1, 0, 0, 0, "<<ERROR>>", "【ユーザDB】エラー：存在しないタイプ番号 -1 を読みに行っています",
         "<location>"},
        // A missing row answers the item's default.
        {0, 2, 0, 5, "<<ERROR>>",
         "【ユーザDB】エラー：タイプ 0 に存在しないデータ番号 2 を読みに行っています", "<location>"},
        {0, 2, 2, 7, "<<ERROR>>",
         "【ユーザDB】エラー：タイプ 0 に存在しないデータ番号 2 を読みに行っています", "<location>"},
        {0, -1, 0, 5, "<<ERROR>>",
         "【ユーザDB】エラー：タイプ 0 に存在しないデータ番号 -1 を読みに行っています", "<location>"},
        {0, 2, 9, 0, "<<ERROR>>",
         "【ユーザDB】エラー：タイプ 0 に存在しないデータ番号 2 を読みに行っています", "<location>"},
        {0, 0, 3, 0, "<<ERROR>>", "エラー：存在しない内容番号を読みに行っています",
         "【ユーザDB】タイプ 0 データ番号0 項目3(Max3種)"},
        {0, 1, -1, 0, "<<ERROR>>", "エラー：存在しない内容番号を読みに行っています",
         "【ユーザDB】タイプ 0 データ番号1 項目-1(Max3種)"},
    };
    Game_Database db = SampleDatabase(DbKindUser);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Type << "," << c.Data << "," << c.Item);
        // Pass 0 reads the cell as an integer and pass 1 as a string; both must produce the same
        // report for the same indices.
        for (int pass = 0; pass < 2; ++pass) {
            // Both are reset before each read, since the checks below expect exactly one report,
            // or none, from a single call.
            g_Reports.clear();
            g_DbAccessErrorFlag = 0;
            if (pass == 0) {
                EXPECT_EQ(db.ReadDbInt(c.Type, c.Data, c.Item), c.Int);
            } else {
                // The starting text "x" matches none of the expected texts, so the read must
                // overwrite it, also when it fails.
                std::string out = "x";
                EXPECT_EQ(db.ReadDbString(c.Type, c.Data, c.Item, &out), c.Text);
                EXPECT_EQ(out, c.Text);
            }
            bool reported = *c.Line1 != '\0';
            // This must be an ASSERT, because the lines below index g_Reports[0].
            ASSERT_EQ(g_Reports.size(), reported ? 1u : 0u);
            EXPECT_EQ(g_DbAccessErrorFlag, reported ? 1 : 0);
            if (reported) {
                EXPECT_EQ(g_Reports[0].Line1, c.Line1);
                EXPECT_EQ(g_Reports[0].Line2, c.Line2);
                // The item report names the location on its third line.
                EXPECT_EQ(g_Reports[0].Line3, std::string(c.Line2) == "<location>" ? "" : "<location>");
            }
        }
    }
}

// The sample has only type 0, so reading type 4 forces a report whose prefix shows the display
// name. Kinds outside 0 to 2 fall back to "Error DB". Kind 1 gets the ordinary missing-type
// message here because the database does have a type.
TEST_F(DatabaseCells, DisplayNameFollowsKind) {
    struct Case {
        std::int32_t Kind;
        const char* Name;
    } cases[] = {{0, "ユーザDB"}, {1, "可変DB"}, {2, "システムDB"}, {3, "Error DB"}, {-1, "Error DB"}};
    for (const Case& c : cases) {
        Game_Database db = SampleDatabase(c.Kind);
        g_Reports.clear();
        db.ReadDbInt(4, 0, 0);
        ASSERT_EQ(g_Reports.size(), 1u);
        EXPECT_EQ(g_Reports[0].Line1,
                  "【" + std::string(c.Name) + "】エラー：存在しないタイプ番号 4 を読みに行っています");
    }
}

TEST_F(DatabaseCells, ChangeableDatabaseWithoutTypesGivesTheSaveHint) {
    Game_Database db;
    // The test rests on a new database being of the changeable kind and having no types; that pair
    // selects the special message.
    ASSERT_EQ(db.Kind, DbKindChangeable);
    const std::string hint1 = "【DBアクセスエラー】 対象のセーブデータ内に可変DBが存在しません！";
    const std::string hint2 =
        "※Tips:「セーブデータへの書き込み」機能で無から作成したセーブデータには可変DBが保存されません";
    EXPECT_EQ(db.ReadDbInt(0, 0, 0), 0);
    EXPECT_EQ(db.ReadDbString(0, 0, 0), "<<ERROR>>");
    // Writes report too but answer "stored".
    EXPECT_TRUE(db.WriteDbInt(0, 0, 0, 1));
    EXPECT_TRUE(db.WriteDbString(0, 0, 0, "x"));
    // Two reads and two writes, one report each.
    ASSERT_EQ(g_Reports.size(), 4u);
    for (const Report& report : g_Reports) {
        EXPECT_EQ(report.Line1, hint1);
        EXPECT_EQ(report.Line2, hint2);
        EXPECT_EQ(report.Line3, "<location>");
    }
    // The flag is a marker and not a counter: it is still 1 after four errors.
    EXPECT_EQ(g_DbAccessErrorFlag, 1);
    // Another kind without types reports a missing type instead.
    Game_Database user;
    user.Kind = DbKindUser;
    g_Reports.clear();
    user.ReadDbInt(0, 0, 0);
    ASSERT_EQ(g_Reports.size(), 1u);
    EXPECT_NE(g_Reports[0].Line1, hint1);
}

// A write succeeds only if type, row and item exist and the item is of the written kind. Item 1 is
// a string, so {0, 1, 1} accepts the string write and refuses the integer write.
TEST_F(DatabaseCells, WritesStoreOnlyIntoCellsOfTheirKind) {
    Game_Database db = SampleDatabase(DbKindUser);
    struct Case {
        std::int32_t Type, Data, Item;
        bool Int;
        bool Stored;
    } cases[] = {
        {0, 1, 2, true, true},  {0, 1, 1, false, true}, {0, 1, 1, true, false}, {0, 1, 0, false, false},
        {0, 2, 0, true, false}, {1, 0, 0, true, false}, {0, 0, 3, true, false}, {0, -1, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Type << "," << c.Data << "," << c.Item << " int " << c.Int);
        // Successful writes stay in db for the later cases, so a refused write is compared with a
        // copy taken just before it and not with the original sample.
        Game_Database before = db;
        bool stored = c.Int ? db.WriteDbInt(c.Type, c.Data, c.Item, 99)
                            : db.WriteDbString(c.Type, c.Data, c.Item, "new");
        EXPECT_EQ(stored, c.Stored);
        if (stored) {
            if (c.Int)
                EXPECT_EQ(db.ReadDbInt(c.Type, c.Data, c.Item), 99);
            else
                EXPECT_EQ(db.ReadDbString(c.Type, c.Data, c.Item), "new");
        } else {
            EXPECT_EQ(db.Types[0].Rows[0].Ints, before.Types[0].Rows[0].Ints);
            EXPECT_EQ(db.Types[0].Rows[1].Strings, before.Types[0].Rows[1].Strings);
        }
    }
    // Refused writes return false silently, unlike reads with the same bad indices. The exception
    // is the changeable database without types, where writes do report.
    EXPECT_TRUE(g_Reports.empty());
}

// The expected item kinds follow the thousands of the id: 1000 gives 1, 2000 gives 2 and 3000
// gives 3. A missing type or item gives -1. The row count is -1 both for a type without rows and
// for a missing type, so callers cannot tell the two apart by it.
TEST_F(DatabaseCells, CountsKindsAndCellPointers) {
    Game_Database db = SampleDatabase(DbKindUser);
    AddType(db, "Odd", {{3000, "X"}, {1000, "Y"}}, {}, {});
    EXPECT_EQ(db.GetDbTypeCount(), 2);
    EXPECT_EQ(db.GetDbDataCount(0), 2);
    EXPECT_EQ(db.GetDbDataCount(1), -1); // no rows
    EXPECT_EQ(db.GetDbDataCount(2), -1);
    EXPECT_EQ(db.GetDbItemCount(0), 3);
    EXPECT_EQ(db.GetDbItemKind(0, 0), 1);
    EXPECT_EQ(db.GetDbItemKind(0, 1), 2);
    EXPECT_EQ(db.GetDbItemKind(1, 0), 3);
    EXPECT_EQ(db.GetDbItemKind(0, 3), -1);
    EXPECT_EQ(db.GetDbItemKind(2, 0), -1);

    // The pointer leads into the row's own storage, so a value stored through it shows up in the
    // next ReadDbInt.
    std::int32_t* cell = db.GetDbIntCellPointer(0, 1, 2);
    ASSERT_NE(cell, nullptr);
    *cell = 123;
    EXPECT_EQ(db.ReadDbInt(0, 1, 2), 123);
    // In order: a string item, a row past the end, a negative row, a negative type, a type past
    // the end, an item past the end and a negative item.
    const std::int32_t nullCases[][3] = {{0, 1, 1}, {0, 2, 0}, {0, -1, 0}, {-1, 0, 0},
                                         {2, 0, 0}, {0, 0, 3}, {0, 0, -1}};
    for (const auto& c : nullCases)
        EXPECT_EQ(db.GetDbIntCellPointer(c[0], c[1], c[2]), nullptr) << c[0] << c[1] << c[2];
}

TEST_F(DatabaseCells, SparseIdsNeverReachOutsideTheRow) {
    // Integer ids 1000 and 1005: the row holds two integers, so slot 5 has no value.
    Game_Database db;
    db.Kind = DbKindUser;
    // The string id 2003 is the same case for texts: it asks for slot 3 while the row holds one
    // string. Both items exist by id, so the slot has to be checked against the row's real size as
    // well.
    AddType(db, "Sparse", {{1000, "A"}, {1005, "B"}, {2003, "C"}}, {{1, 2}}, {{"s"}});
    EXPECT_EQ(db.ReadDbInt(0, 0, 1), 0);
    EXPECT_EQ(db.ReadDbString(0, 0, 2), "<<ERROR>>");
    EXPECT_FALSE(db.WriteDbInt(0, 0, 1, 5));
    EXPECT_FALSE(db.WriteDbString(0, 0, 2, "x"));
    EXPECT_EQ(db.GetDbIntCellPointer(0, 0, 1), nullptr);
}

// Google Test builds a new fixture object for each test, so db_ starts as the two-row sample every
// time.
class DatabaseRows : public DatabaseTestBase {
protected:
    Game_Database db_ = SampleDatabase(DbKindChangeable);
    std::int32_t Rows() const { return static_cast<std::int32_t>(db_.Types[0].Rows.size()); }
    // Row names are kept in Defs, apart from the rows in Types, so each row operation has its own
    // effect on them, and the tests check both.
    const std::vector<std::string>& Names() const { return db_.Defs[0].DataNames; }
};

TEST_F(DatabaseRows, ResizeGrowsWithDefaultsAndCuts) {
    // Growing from 2 to 4 rows appends rows 2 and 3 with the item defaults 5 and 7, an empty
    // string and empty names.
    ResizeDbTypeData(db_, 0, 4);
    ASSERT_EQ(Rows(), 4);
    EXPECT_EQ(Names(), (std::vector<std::string>{"Actors-0", "Actors-1", "", ""}));
    for (int r = 2; r < 4; ++r) {
        EXPECT_EQ(db_.Types[0].Rows[r].Ints, (std::vector<std::int32_t>{5, 7}));
        EXPECT_EQ(db_.Types[0].Rows[r].Strings, (std::vector<std::string>{""}));
    }
    EXPECT_EQ(db_.ReadDbInt(0, 1, 0), 11); // existing rows keep their values
    // Cutting drops rows from the end, and their names go with them.
    ResizeDbTypeData(db_, 0, 1);
    EXPECT_EQ(Rows(), 1);
    EXPECT_EQ(Names(), (std::vector<std::string>{"Actors-0"}));
    EXPECT_TRUE(g_Reports.empty());

    // Resizing a missing type reports it and does not create the type.
    ResizeDbTypeData(db_, 1, 3);
    ASSERT_EQ(g_Reports.size(), 1u);
    EXPECT_EQ(g_Reports[0].Line1, "このDBにタイプ1は存在しません、対象DBを間違えていないかご確認下さい");
    EXPECT_EQ(g_Reports[0].Line2, "<location>");
    EXPECT_EQ(db_.GetDbTypeCount(), 1);
}

// A type may hold at most 10000 rows. The final size is the larger of row count and position, plus
// the count: for {5, 3} that is 5 + 3 = 8. A call that would pass the limit is refused before
// anything grows, so {9999, 2} still leaves 2 rows.
TEST_F(DatabaseRows, InsertHonoursTheRowLimit) {
    struct Case {
        std::int32_t Position, Count;
        bool Done;
        std::int32_t RowsAfter;
    } cases[] = {
        {0, 9998, true, 10000}, // row count + count = 10000
        {0, 9999, false, 2},    // 10001
        {-1, 1, false, 2},        {1, -1, false, 2},
        {5, 3, true, 8},          // past the end: grows to 5, then inserts 3
        {9999, 1, true, 10000},   // grows to 9999 first
        {9999, 2, false, 2},      // would end at 10001
        {0x7FFFFFF0, 1, false, 2} // absurd position
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Position << "+" << c.Count);
        db_ = SampleDatabase(DbKindChangeable);
        EXPECT_EQ(db_.InsertDbDataRows(0, c.Position, c.Count), c.Done);
        EXPECT_EQ(Rows(), c.RowsAfter);
        // Names must grow in step with the rows, also when the insert first fills the gap up to
        // the position.
        EXPECT_EQ(Names().size(), static_cast<std::size_t>(c.RowsAfter));
    }
    EXPECT_FALSE(db_.InsertDbDataRows(-1, 0, 1));
    EXPECT_FALSE(db_.InsertDbDataRows(1, 0, 1));
}

TEST_F(DatabaseRows, InsertPlacesDefaultRowsAndEmptyNames) {
    // Inserting two rows at 1 moves old row 1 to index 3 together with its name and values.
    ASSERT_TRUE(db_.InsertDbDataRows(0, 1, 2));
    ASSERT_EQ(Rows(), 4);
    EXPECT_EQ(Names(), (std::vector<std::string>{"Actors-0", "", "", "Actors-1"}));
    EXPECT_EQ(db_.ReadDbInt(0, 1, 0), 5);
    EXPECT_EQ(db_.ReadDbInt(0, 2, 2), 7);
    EXPECT_EQ(db_.ReadDbString(0, 2, 1), "");
    EXPECT_EQ(db_.ReadDbString(0, 3, 1), "def");
    // Past the end: grown to position 6 first (rows 4 and 5 fresh), then two inserted at 6.
    ASSERT_TRUE(db_.InsertDbDataRows(0, 6, 2));
    EXPECT_EQ(Rows(), 8);
    EXPECT_EQ(db_.ReadDbInt(0, 7, 0), 5);
}

// A count that runs past the end is clipped: {1, 5} removes just row 1 and still succeeds. A
// position equal to the row count is refused. The name list keeps both entries even when no rows
// are left, whereas ResizeDbTypeData shortens it.
TEST_F(DatabaseRows, RemoveKeepsDataNames) {
    struct Case {
        std::int32_t Position, Count;
        bool Done;
        std::vector<std::int32_t> FirstInts; // integer 0 of every row left
    } cases[] = {
        {0, 1, true, {11}},      {1, 5, true, {10}},       {0, 2, true, {}},
        {2, 1, false, {10, 11}}, {-1, 1, false, {10, 11}}, {0, -1, false, {10, 11}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Position << "+" << c.Count);
        db_ = SampleDatabase(DbKindChangeable);
        EXPECT_EQ(db_.RemoveDbDataRows(0, c.Position, c.Count), c.Done);
        std::vector<std::int32_t> left;
        for (const DbDataRow& row : db_.Types[0].Rows) left.push_back(row.Ints[0]);
        EXPECT_EQ(left, c.FirstInts);
        EXPECT_EQ(Names().size(), 2u);
    }
}

// Copying to a row past the end grows the type just far enough: destination 9999 makes 10000 rows,
// and 10000 is refused because it would need 10001. A missing source row is refused without
// growing, so {3, 2} leaves 2 rows.
TEST_F(DatabaseRows, CopyGrowsUpToTheLastRow) {
    struct Case {
        std::int32_t Destination, Source;
        bool Done;
        std::int32_t RowsAfter;
    } cases[] = {
        {0, 1, true, 2},   {9999, 0, true, 10000}, {10000, 0, false, 2},
        {-1, 0, false, 2}, {3, 2, false, 2},       {3, -1, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Source << "->" << c.Destination);
        db_ = SampleDatabase(DbKindChangeable);
        // The destination comes before the source in the argument list, while the trace text above
        // prints them the other way round.
        EXPECT_EQ(db_.CopyDbDataRow(0, c.Destination, c.Source), c.Done);
        EXPECT_EQ(Rows(), c.RowsAfter);
        if (c.Done) {
            EXPECT_EQ(db_.Types[0].Rows[c.Destination].Ints, db_.Types[0].Rows[c.Source].Ints);
            EXPECT_EQ(db_.Types[0].Rows[c.Destination].Strings, db_.Types[0].Rows[c.Source].Strings);
        }
    }
    EXPECT_FALSE(db_.CopyDbDataRow(-1, 0, 0));
    EXPECT_FALSE(db_.CopyDbDataRow(5, 0, 0));
}

TEST_F(DatabaseRows, InitRowRestoresDefaultsOrReports) {
    // Row 1 must differ from its defaults first, so that the checks after the call show a real
    // reset of both integers and strings.
    db_.WriteDbString(0, 1, 1, "changed");
    db_.InitDbDataRow(0, 1);
    EXPECT_EQ(db_.Types[0].Rows[1].Ints, (std::vector<std::int32_t>{5, 7}));
    EXPECT_EQ(db_.Types[0].Rows[1].Strings, (std::vector<std::string>{""}));
    EXPECT_TRUE(g_Reports.empty());

    struct Case {
        std::int32_t Type, Data;
        std::vector<std::string> Lines;
    } cases[] = {
        {3, 0, {"DB初期化:初期化しようとしたタイプ番号3がありません"}},
        {0, -2, {"DB初期化:初期化しようとしたデータ番号 -2 はマイナスです"}},
        {3,
         -2,
         {"DB初期化:初期化しようとしたタイプ番号3がありません",
          "DB初期化:初期化しようとしたデータ番号 -2 はマイナスです"}},
        {-1, 0, {}},
        {0, 2, {}},
    };
    // The type and row checks run independently, so type 3 with row -2 yields two reports, the
    // type first. Type -1 and a row just past the end, {0, 2}, do nothing and report nothing.
    for (const Case& c : cases) {
        g_Reports.clear();
        db_.InitDbDataRow(c.Type, c.Data);
        std::vector<std::string> lines;
        for (const Report& report : g_Reports) lines.push_back(report.Line1);
        EXPECT_EQ(lines, c.Lines) << c.Type << "," << c.Data;
    }
}

TEST_F(DatabaseRows, SetTypeCountAppendsFreshTypes) {
    SetDbTypeCount(db_, 3);
    ASSERT_EQ(db_.GetDbTypeCount(), 3);
    ASSERT_EQ(db_.Defs.size(), 3u);
    for (int t = 1; t < 3; ++t) {
        // A fresh type is not empty: it has one string item, id 2000, and one row with an empty
        // text. No integer id means no integer slot, so Ints is empty.
        EXPECT_EQ(db_.Types[t].ItemIds, (std::vector<std::int32_t>{2000}));
        ASSERT_EQ(db_.Types[t].Rows.size(), 1u);
        EXPECT_EQ(db_.Types[t].Rows[0].Strings, (std::vector<std::string>{""}));
        EXPECT_TRUE(db_.Types[t].Rows[0].Ints.empty());
        EXPECT_EQ(db_.Types[t].FormatMarker, -2);
    }
    SetDbTypeCount(db_, 1);
    EXPECT_EQ(db_.GetDbTypeCount(), 1);
    EXPECT_EQ(db_.Defs.size(), 1u);
}

TEST_F(DatabaseRows, ExtendAddsItemsWithDefaultsAndRenumbers) {
    const std::int32_t kinds[] = {1, 2, 1, 2, 1};
    // Ids are numbered per kind in item order, so kinds 1, 2, 1, 2, 1 give 1000, 2000, 1001, 2001,
    // 1002. The first three match the sample's ids, and their values stay. The defaults fill new
    // slots only: 42 goes into integer slot 2, and the zeros given for HP and MP do not overwrite
    // 10 and 20.
    ExtendDbTypeItems(db_, 0, kinds, 5, {0, 0, 0, 0, 42});
    EXPECT_EQ(db_.Types[0].ItemIds, (std::vector<std::int32_t>{1000, 2000, 1001, 2001, 1002}));
    EXPECT_EQ(db_.Defs[0].ItemNames.size(), 5u);
    EXPECT_EQ(db_.Defs[0].ItemDefaults.size(), 5u);
    for (int r = 0; r < 2; ++r) {
        EXPECT_EQ(db_.Types[0].Rows[r].Ints, (std::vector<std::int32_t>{10 + r, 20 + r, 42}));
        EXPECT_EQ(db_.Types[0].Rows[r].Strings.size(), 2u);
    }
    EXPECT_EQ(db_.ReadDbInt(0, 1, 4), 42);
    EXPECT_EQ(db_.ReadDbString(0, 0, 1), "abc");
    EXPECT_EQ(db_.ReadDbString(0, 0, 3), "");

    // A fresh type whose single string item becomes an integer item still has a value per id.
    SetDbTypeCount(db_, 2);
    const std::int32_t intFirst[] = {1, 2};
    // The ids go from {2000} to {1000, 2000}: the text moves to item 1, and the existing row has
    // to gain an integer slot, or the integer write below would be refused.
    ExtendDbTypeItems(db_, 1, intFirst, 2, {3, 0});
    EXPECT_EQ(db_.Types[1].Rows[0].Ints.size(), 1u);
    EXPECT_EQ(db_.Types[1].Rows[0].Strings.size(), 1u);
    EXPECT_TRUE(db_.WriteDbInt(1, 0, 0, 8));
    EXPECT_TRUE(db_.WriteDbString(1, 0, 1, "s"));
}

class DatabaseNames : public DatabaseTestBase {};

TEST_F(DatabaseNames, TypeAndItemNames) {
    Game_Database db = SampleDatabase(DbKindUser);
    EXPECT_EQ(db.GetDbTypeName(0), "Actors");
    EXPECT_EQ(db.GetDbTypeName(1), "×NoData");
    EXPECT_EQ(db.GetDbTypeName(-1), "×NoData");
    EXPECT_EQ(db.GetDbItemName(0, 2), "MP");
    EXPECT_EQ(db.GetDbItemName(0, 3), "×NoData");
    EXPECT_EQ(db.GetDbItemName(0, -1), "×NoData");
    EXPECT_EQ(db.GetDbItemName(1, 0), "×NoData");
}

// The last AddType argument says where a type's data names come from: 0 its own names, 1 each
// row's first string, 2 the nearest earlier type that does not itself use 2. From 10000, 20000 and
// 30000 up it means a system, user or changeable type, with the rest as type number, so 20008 is
// user type 8.
TEST_F(DatabaseNames, DataNameSources) {
    Game_Database system, user, changeable;
    system.Kind = DbKindSystem;
    user.Kind = DbKindUser;
    changeable.Kind = DbKindChangeable;
    AddType(system, "S0", {{2000, "n"}}, {}, {{"s0"}, {"s1"}});
    AddType(user, "U0", {{2000, "n"}}, {}, {{"first0"}, {"first1"}}, 0); // data names U0-r
    AddType(user, "U1", {{2000, "n"}}, {}, {{"x"}, {}}, 1);              // first string
    AddType(user, "U2", {{2000, "n"}}, {}, {{""}, {""}}, 2);             // U1's names
    AddType(user, "U3", {{2000, "n"}}, {}, {{""}, {""}}, 2);             // U1's names too
    AddType(user, "U4", {{2000, "n"}}, {}, {{""}, {""}}, 2);             // three back: U1
    AddType(user, "U5", {{2000, "n"}}, {}, {{""}, {""}}, 10000);         // system type 0
    AddType(user, "U6", {{2000, "n"}}, {}, {{""}, {""}}, 30000);         // changeable type 0
    AddType(user, "U7", {{2000, "n"}}, {}, {{""}, {""}}, 20008);         // user type 8 <-> 7
    AddType(user, "U8", {{2000, "n"}}, {}, {{""}, {""}}, 20007);
    AddType(user, "U9", {{2000, "n"}}, {}, {{""}, {""}}, 40000);  // no such source
    AddType(user, "U10", {{2000, "n"}}, {}, {{""}, {""}}, 10005); // system type 5 missing
    AddType(user, "U11", {{2000, "n"}}, {}, {{""}, {""}}, 20011); // itself, same source
    AddType(changeable, "C0", {{2000, "n"}}, {}, {{"c0"}});
    // User types can only follow sources in other databases through these plain pointers, so the
    // three objects must outlive the lookups.
    for (Game_Database* db : {&system, &user, &changeable}) {
        db->SystemDb = &system;
        db->UserDb = &user;
        db->ChangeableDb = &changeable;
    }
    struct Case {
        std::int32_t Type, Data;
        const char* Name;
    } cases[] = {
        {0, 1, "U0-1"},       {1, 0, "x"},        {1, 1, ""},         {2, 0, "x"},
        {4, 0, "x"},          {5, 1, "S0-1"},     {6, 0, "C0-0"},     {6, 1, "×NoData"},
        {7, 0, "×LoopError"}, {9, 0, ""},         {10, 0, "×NoData"}, {11, 0, "×NoData"},
        {0, 2, "×NoData"},    {-1, 0, "×NoData"}, {0, -1, "×NoData"}, {12, 0, "×NoData"},
    };
    // U7 and U8 name each other and end in the loop text, while U11, which names itself, gives the
    // no-data text. An unknown source such as 40000 gives an empty text. {6, 1} fails because C0
    // has one row and the borrowed names have no entry 1.
    for (const Case& c : cases)
        EXPECT_EQ(user.GetDbDataName(c.Type, c.Data, 0), c.Name) << c.Type << "," << c.Data;

    // A source 2 with no type before it to name the rows.
    Game_Database lone;
    AddType(lone, "L0", {{2000, "n"}}, {}, {{""}}, 2);
    EXPECT_EQ(lone.GetDbDataName(0, 0, 0), "×NoData");
    // Other databases' sources give the empty text while the pointers are unset.
    Game_Database unlinked;
    AddType(unlinked, "X", {{2000, "n"}}, {}, {{""}}, 20000);
    EXPECT_EQ(unlinked.GetDbDataName(0, 0, 0), "");
}

class DatabaseRecords : public DatabaseTestBase {};

TEST_F(DatabaseRecords, TypeDataRoundTripsThroughBothStreams) {
    Game_Database db;
    // The ids are deliberately out of order: item 0 is 2001 and reads string slot 1, "one". The
    // record has to keep the id order as well as the values.
    AddType(db, "T", {{2001, "b"}, {1000, "a"}, {2000, "c"}, {1001, "d"}}, {{1, -2}, {3, 4}},
            {{"zero", "one"}, {"テキスト", ""}}, 30002);
    const DbTypeData& source = db.Types[0];

    DataFileWriter writer;
    writer.Utf8Flag = 1;
    WriteDbTypeData(writer, source);
    g_DataFileStream.Attach(writer.Bytes);
    g_DataFileStream.Utf8Flag = 1;
    DbTypeData fromFile;
    // Without a stream argument the reader follows g_DbUseSaveStream: 0 means the data file
    // stream, 1 the save stream.
    ASSERT_TRUE(ReadDbTypeData(fromFile));
    // The reader must stop exactly at the end of the record, or whatever is stored after it would
    // be read from the wrong place.
    EXPECT_EQ(g_DataFileStream.Position, g_DataFileStream.Size());

    // Saving takes two passes, first counting and then writing, so the same calls have to run in
    // both.
    g_SaveDataStream.BeginCountPass();
    WriteDbTypeData(source);
    g_SaveDataStream.BeginWritePass(0);
    WriteDbTypeData(source);
    EXPECT_FALSE(g_SaveDataStream.WriteOverflow);
    // Only the bytes up to Position belong to the record, so the copy stops there and does not
    // take the whole buffer.
    std::vector<std::uint8_t> saved(g_SaveDataStream.Buffer.begin(),
                                    g_SaveDataStream.Buffer.begin() + g_SaveDataStream.Position);
    EXPECT_EQ(saved, writer.Bytes); // the same layout in both streams
    g_SaveDataStream.BeginRead(saved);
    g_SaveDataStream.Utf8Flag = 1;
    // Saves of version 124 have certain texts changed while loading; 140 is past that, so the
    // strings come back as written.
    g_SaveDataStream.SaveVersion = 140;
    g_DbUseSaveStream = 1;
    DbTypeData fromSave;
    ASSERT_TRUE(ReadDbTypeData(fromSave));
    // The switch is global and would send later reads without a stream argument to the save
    // stream.
    g_DbUseSaveStream = 0;

    for (const DbTypeData* read : {&fromFile, &fromSave}) {
        EXPECT_EQ(read->ItemIds, source.ItemIds);
        EXPECT_EQ(read->DataNameSource, 30002);
        EXPECT_EQ(read->FormatMarker, -2);
        ASSERT_EQ(read->Rows.size(), 2u);
        for (int r = 0; r < 2; ++r) {
            EXPECT_EQ(read->Rows[r].Ints, source.Rows[r].Ints);
            EXPECT_EQ(read->Rows[r].Strings, source.Rows[r].Strings);
        }
    }
}

TEST_F(DatabaseRecords, OlderTypeFormsAndShortRows) {
    // Marker -1: no data-name source; marker >= 0: it is the item count itself.
    DataFileWriter minusOne;
    // Read in order: marker -1, one item, its id 1000, one row, value 9.
    for (std::int32_t v : {-1, 1, 1000, 1, 9}) minusOne.WriteInt32(v);
    DataFileWriter counted;
    // Here the leading 2 is both marker and item count, followed by ids 1000 and 1001, one row,
    // and the values 4 and 5.
    for (std::int32_t v : {2, 1000, 1001, 1, 4, 5}) counted.WriteInt32(v);
    struct Case {
        const char* Name;
        std::vector<std::uint8_t> Bytes;
        std::int32_t Marker;
        std::vector<std::int32_t> Ints;
    } cases[] = {{"minus one", minusOne.Bytes, -1, {9}}, {"counted", counted.Bytes, 2, {4, 5}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        g_DataFileStream.Attach(c.Bytes);
        DbTypeData type;
        ASSERT_TRUE(ReadDbTypeData(g_DataFileStream, type));
        EXPECT_EQ(type.FormatMarker, c.Marker);
        EXPECT_EQ(type.DataNameSource, 0);
        ASSERT_EQ(type.Rows.size(), 1u);
        EXPECT_EQ(type.Rows[0].Ints, c.Ints);
        EXPECT_TRUE(type.Rows[0].Strings.empty());
    }

    // The writer pads a row that holds fewer values than the type's ids.
    DbTypeData type;
    type.ItemIds = {1000, 1001, 2000};
    type.Rows.assign(1, DbDataRow());
    // The ids call for two integers and one string, but the row has one integer and no string. A
    // record stores no value count per row, so the reader relies on the ids, and the writer must
    // add 0 and "" to keep the layout in step.
    type.Rows[0].Ints = {7};
    type.Rows[0].Strings.clear();
    DataFileWriter writer;
    WriteDbTypeData(writer, type);
    g_DataFileStream.Attach(writer.Bytes);
    DbTypeData read;
    ASSERT_TRUE(ReadDbTypeData(g_DataFileStream, read));
    EXPECT_EQ(read.Rows[0].Ints, (std::vector<std::int32_t>{7, 0}));
    EXPECT_EQ(read.Rows[0].Strings, (std::vector<std::string>{""}));
}

// The words are marker -2, data-name source 0, item count, ids, row count, then values. Fifty rows
// of one integer need 50 words, but only one follows. Rows without items take up no bytes, so the
// remaining data cannot bound their count and a fixed limit of 10000 does it instead.
TEST_F(DatabaseRecords, DamagedCountsStopTheRecord) {
    struct Case {
        const char* Name;
        std::vector<std::int32_t> Words;
    } cases[] = {
        {"negative item count", {-2, 0, -5}},
        {"item count beyond the data", {-2, 0, 1000000}},
        {"negative row count", {-2, 0, 1, 1000, -1}},
        {"row count beyond the data", {-2, 0, 1, 1000, 50, 1}},
        {"itemless rows beyond the limit", {-2, 0, 0, 10001}},
        {"string length beyond the data", {-2, 0, 1, 2000, 1, 400}},
        {"cut inside the ids", {-2, 0, 3, 1000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        DataFileWriter writer;
        for (std::int32_t w : c.Words) writer.WriteInt32(w);
        g_DataFileStream.Attach(writer.Bytes);
        DbTypeData fromFile;
        EXPECT_FALSE(ReadDbTypeData(g_DataFileStream, fromFile));
        // ReadPastEnd is set for any damaged count, even a negative one where nothing was read
        // beyond the end, so the stream's state shows the failure too.
        EXPECT_TRUE(g_DataFileStream.ReadPastEnd);

        g_SaveDataStream.BeginRead(writer.Bytes);
        DbTypeData fromSave;
        EXPECT_FALSE(ReadDbTypeData(g_SaveDataStream, fromSave));
        EXPECT_TRUE(g_SaveDataStream.ReadPastEnd);
    }
    // Itemless rows up to the limit are fine.
    DataFileWriter writer;
    for (std::int32_t w : {-2, 0, 0, 10000}) writer.WriteInt32(w);
    g_DataFileStream.Attach(writer.Bytes);
    DbTypeData type;
    EXPECT_TRUE(ReadDbTypeData(g_DataFileStream, type));
    EXPECT_EQ(type.Rows.size(), 10000u);
}

TEST_F(DatabaseRecords, DefinitionFormsFollowTheFileVersion) {
    DbTypeDef def;
    def.Name = "名前";
    def.Description = "説明";
    def.ItemNames = {"HP", "Name"};
    def.DataNames = {"a", "b", "c"};
    def.SettingCodes.assign(100, 0);
    def.SettingCodes[0] = 3;
    def.SettingCodes[1] = 9;
    def.SettingTexts = {"t0", "t1"};
    def.ChoiceTexts = {{"x", "y"}, {}};
    // The choice lists are stored per item, and an item's texts and values may differ in number:
    // the second item has no text but the value -3.
    def.ChoiceValues = {{1, 2}, {-3}};
    def.ItemDefaults = {100, 0};
    for (std::int32_t version : {0xC0, 0xC1, 0xC2}) {
        SCOPED_TRACE(version);
        DataFileWriter writer;
        writer.Utf8Flag = 1;
        WriteDbTypeDef(writer, def, version);
        g_DataFileStream.Attach(writer.Bytes);
        g_DataFileStream.Utf8Flag = 1;
        // ReadDbTypeDef takes no version argument and picks the form from this global, so it has
        // to match the version given to the writer.
        g_DbFileVersion = version;
        DbTypeDef read;
        ASSERT_TRUE(ReadDbTypeDef(read));
        EXPECT_EQ(g_DataFileStream.Position, g_DataFileStream.Size());
        EXPECT_EQ(read.Name, def.Name);
        EXPECT_EQ(read.Description, def.Description);
        EXPECT_EQ(read.ItemNames, def.ItemNames);
        EXPECT_EQ(read.DataNames, def.DataNames);
        // Form 0xC0 carries only the names and the description. The remaining fields come back
        // blank but sized: one default, setting text and choice list per item, and 100 zero codes.
        // The default 100 is thus read as 0.
        if (version == 0xC0) {
            EXPECT_EQ(read.ItemDefaults, (std::vector<std::int32_t>{0, 0}));
            EXPECT_EQ(read.SettingTexts, (std::vector<std::string>{"", ""}));
            EXPECT_EQ(read.ChoiceValues.size(), 2u);
            EXPECT_EQ(read.SettingCodes, std::vector<std::uint8_t>(100, 0));
        } else {
            EXPECT_EQ(read.SettingCodes, def.SettingCodes);
            EXPECT_EQ(read.SettingTexts, def.SettingTexts);
            EXPECT_EQ(read.ChoiceTexts, def.ChoiceTexts);
            EXPECT_EQ(read.ChoiceValues, def.ChoiceValues);
            EXPECT_EQ(read.ItemDefaults, def.ItemDefaults);
        }
    }
}

TEST_F(DatabaseRecords, ValueSemanticsAndStreamSettings) {
    // Building the sample database puts both stream settings back to 0 and 0xC1. Code that needs
    // other values must set them after its databases are built.
    g_DbUseSaveStream = 1;
    g_DbFileVersion = 0xC0;
    Game_Database db = SampleDatabase(DbKindSystem);
    EXPECT_EQ(g_DbUseSaveStream, 0);
    EXPECT_EQ(g_DbFileVersion, 0xC1);

    Game_Database copy;
    db.ProjectSeed = 9;
    // The destination comes first. The copy owns its rows, so the -1 written to it below leaves
    // the 10 in db unchanged.
    AssignDatabase(copy, db);
    copy.Types[0].Rows[0].Ints[0] = -1;
    EXPECT_EQ(db.ReadDbInt(0, 0, 0), 10);
    EXPECT_EQ(copy.Kind, DbKindSystem);
    EXPECT_EQ(copy.ProjectSeed, 9);
    // A destroyed database can still be queried and simply has no types.
    DestroyDatabase(copy);
    EXPECT_EQ(copy.GetDbTypeCount(), 0);
    // Initialising a used database drops its types, clears the links to other databases and
    // returns it to the changeable kind.
    InitDatabase(db);
    EXPECT_EQ(db.Kind, DbKindChangeable);
    EXPECT_EQ(db.GetDbTypeCount(), 0);
    EXPECT_EQ(db.SystemDb, nullptr);
}

TEST_F(DatabaseRecords, SaveTextsOfOldSavesGetTheCurrentMarkers) {
    DbTypeData type;
    type.ItemIds = {2000};
    type.Rows.assign(1, DbDataRow());
    // The literal is split because a hex escape takes in every hex digit that follows: written in
    // one piece, \x0Bb would be read as a single escape and the letter b would be lost.
    type.Rows[0].Strings = {"a\x01\x0B"
                            "b"};
    g_SaveDataStream.BeginCountPass();
    WriteDbTypeData(type);
    g_SaveDataStream.BeginWritePass(0);
    WriteDbTypeData(type);
    const std::vector<std::uint8_t> bytes(g_SaveDataStream.Buffer.begin(),
                                          g_SaveDataStream.Buffer.begin() + g_SaveDataStream.Position);
    struct Case {
        std::int16_t Version;
        std::string Text;
    } cases[] = {{124, "a\x01\x02\x0B"
                       "b"},
                 {125, "a\x01\x0B"
                       "b"}};
    // Both cases read the same bytes and differ only in SaveVersion, so the change happens while
    // loading. For version 124 a byte 0x02 is inserted between 0x01 and 0x0B; from 125 the text
    // stays as stored.
    for (const Case& c : cases) {
        g_SaveDataStream.BeginRead(bytes);
        g_SaveDataStream.Utf8Flag = 1;
        g_SaveDataStream.SaveVersion = c.Version;
        DbTypeData read;
        ASSERT_TRUE(ReadDbTypeData(g_SaveDataStream, read));
        EXPECT_EQ(read.Rows[0].Strings, (std::vector<std::string>{c.Text})) << c.Version;
    }
}
