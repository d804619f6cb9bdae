/*
 * Checks how one type of a database goes out as CSV text and comes back from it. An export writes
 * a UTF-8 mark, a header line of item names and one line per row, each field followed by a comma;
 * an import skips the header and puts the fields into the type's rows by column. The import tests
 * work on a small table that the fixture builds, and the others add their own databases. Problems
 * are read from the shared report list, and the encoding found from the shared data-file stream.
 * The last tests go through real files in a temporary folder.
 */
#include "data/DatabaseCsv.h"

#include "data/TextEncoding.h"

#include "DataTestSupport.h"
#include "DatabaseTestSupport.h"
#include "tests/TestSupport/FileContents.h"
#include "tests/TestSupport/TempFolder.h"

using namespace DatabaseTest;

namespace {

// Rows start as zeros and empty texts, so a value found in one afterwards came from an import.
class DatabaseCsv : public DatabaseTestBase {
protected:
    // The language is saved before it is overwritten, since it is a global that outlives the test.
    // Name stands between HP and MP on purpose: a row keeps its integers and its texts in separate
    // lists, so MP is column 2 but the second integer.
    void SetUp() override {
        DatabaseTestBase::SetUp();
        savedLanguage_ = g_DataLanguage;
        g_DataLanguage = 1;
        db_.Kind = DbKindUser;
        // Items: HP (integer), Name (string), MP (integer); five rows.
        AddType(db_, "Actors", {{1000, "HP"}, {2000, "Name"}, {1001, "MP"}},
                std::vector<std::vector<std::int32_t>>(5, {0, 0}),
                std::vector<std::vector<std::string>>(5, {""}));
    }
    void TearDown() override {
        g_DataLanguage = savedLanguage_;
        DatabaseTestBase::TearDown();
    }

    // Always reads into type 0. The default limit of 100 lies far above the row counts of the
    // texts used here, so it cuts nothing unless a test passes its own.
    std::int32_t Import(std::string_view text, std::int32_t first = 0, std::int32_t limit = 100,
                        bool store = true) {
        return ParseDbCsvText(db_, text, 0, first, limit, store);
    }

    Game_Database db_;
    TestSupport::TempFolder folder_;

private:
    std::int32_t savedLanguage_ = 1;
};

// The last two arguments are the first row and the number of rows: 1, 1 gives the row with -7
// alone, and 0, 2 gives both rows.
TEST_F(DatabaseCsv, ExportWritesTheFixedFormat) {
    Game_Database db;
    db.Kind = DbKindUser;
    AddType(db, "T", {{1000, "HP"}, {2000, "Name"}}, {{10}, {-7}}, {{"abc"}, {"a\"b\r\nc"}});
    std::string path = folder_.File("out.csv");
    ASSERT_TRUE(ExportDbCsv(db, path, 0, 0, 1));
    EXPECT_EQ(TestSupport::ReadBytes(path),
              DataTest::BytesOfText("\xEF\xBB\xBF\"HP\",\"Name\",\r\n10,\"abc\",\r\n"));
    // Quotes and line breaks of a text go out as they are; negative numbers keep their sign.
    EXPECT_EQ(BuildDbCsvText(db, 0, 1, 1), "\xEF\xBB\xBF\"HP\",\"Name\",\r\n-7,\"a\"b\r\nc\",\r\n");
    // An item of neither kind writes nothing in the rows.
    db.Types[0].ItemIds[1] = 3000;
    // The header still names both items while the rows have one field each: the skipped item
    // leaves not even a comma.
    EXPECT_EQ(BuildDbCsvText(db, 0, 0, 2), "\xEF\xBB\xBF\"HP\",\"Name\",\r\n10,\r\n-7,\r\n");
    EXPECT_TRUE(g_Reports.empty());
    // A type that does not exist reads nothing outside the list.
    EXPECT_EQ(BuildDbCsvText(db, 4, 0, 1), "\xEF\xBB\xBF\r\n\r\n");
    EXPECT_FALSE(ExportDbCsv(db, folder_.File("missing/folder/out.csv"), 0, 0, 1));
}

// Each case is a whole text with the rows it must yield. The first line is dropped whatever it
// holds, and a text without a line break has no rows. A number is read up to its first foreign
// character, so "-12abc" gives -12, and is held to the 32-bit range, so 99999999999 gives
// 2147483647. A bare LF inside quotes becomes CR LF.
TEST_F(DatabaseCsv, ImportReadsTheDialect) {
    struct Case {
        const char* Name;
        std::string Text;
        std::int32_t Rows;
        std::vector<std::int32_t> Hp, Mp; // rows 0 and 1
        std::vector<std::string> Names;
    } cases[] = {
        {"exported", "\xEF\xBB\xBF\"HP\",\"Name\",\r\n10,\"abc\",\r\n", 1, {10, 0}, {0, 0}, {"abc", ""}},
        {"doubled quote", "h\n1,\"a\"\"b\",2,\n", 1, {1, 0}, {2, 0}, {"a\"b", ""}},
        {"quoted lines", "h\n1,\"x\ny\",2\n3,z,4,\n", 2, {1, 3}, {2, 4}, {"x\r\ny", "z"}},
        {"empty field", "h\n5,,\"x\",\n", 1, {5, 0}, {0, 0}, {"", ""}},
        {"empty then text", "h\n5,\"x\",,\n", 1, {5, 0}, {0, 0}, {"x", ""}},
        {"numbers", "h\n  -12abc,n,+7\n", 1, {-12, 0}, {7, 0}, {"n", ""}},
        {"no digits", "h\nx,n,\n", 1, {0, 0}, {0, 0}, {"n", ""}},
        {"huge number",
         "h\n99999999999,n,-99999999999\n",
         1,
         {2147483647, 0},
         {-2147483647 - 1, 0},
         {"n", ""}},
        {"after closing quote", "h\n1,\"ab\"cd,2\n", 1, {1, 0}, {2, 0}, {"ab", ""}},
        {"quote in plain field", "h\n1,a\"b,2\n", 1, {1, 0}, {2, 0}, {"ab", ""}},
        {"carriage returns", "h\r\n1\r,\"a\rb\",2\r\n", 1, {1, 0}, {2, 0}, {"ab", ""}},
        {"extra columns", "h\n1,a,2,9,9,\"q\"\n3\n", 2, {1, 3}, {2, 0}, {"a", ""}},
        {"last line without LF", "h\n1,a,2\n3,b,4", 2, {1, 3}, {2, 4}, {"a", "b"}},
        {"header only", "h,\"x\"\r\n", 0, {0, 0}, {0, 0}, {"", ""}},
        {"no line at all", "h,x", 0, {0, 0}, {0, 0}, {"", ""}},
        {"zero byte ends",
         std::string("h\n1,a,2\n3,b,4\n", 14) + std::string("\0"
                                                            "5,c,6\n",
                                                            7),
         2,
         {1, 3},
         {2, 4},
         {"a", "b"}},
        // A marker's bytes are not read as CSV, even a quote and a comma among them.
        {"marker copied whole",
         std::string("h\n1,\"") + "\x01\x04\x09\"," + "\",2\n",
         1,
         {1, 0},
         {2, 0},
         {"\x01\x04\x09\",", ""}},
        {"marker with bad size", "\xEF\xBB\xBFh\n1,\x01\x90,2\n", 1, {1, 0}, {2, 0}, {"\x01\x90", ""}},
    };
    // The cases share one table, so its first two value columns and names are cleared before each;
    // a short text such as "3" would otherwise show what the case before left in MP.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        for (auto& row : db_.Types[0].Rows) {
            row.Ints = {0, 0};
            row.Strings = {""};
        }
        EXPECT_EQ(Import(c.Text), c.Rows);
        for (int r = 0; r < 2; ++r) {
            EXPECT_EQ(db_.ReadDbInt(0, r, 0), c.Hp[r]) << r;
            // Items are addressed by column here: 2 is MP, though a row holds just two integers.
            EXPECT_EQ(db_.ReadDbInt(0, r, 2), c.Mp[r]) << r;
            EXPECT_EQ(db_.ReadDbString(0, r, 1), c.Names[r]) << r;
        }
        // Counting gives the same number and changes nothing.
        Game_Database before = db_;
        EXPECT_EQ(Import(c.Text, 0, 100, false), c.Rows);
        for (int r = 0; r < 2; ++r) EXPECT_EQ(db_.Types[0].Rows[r].Ints, before.Types[0].Rows[r].Ints);
    }
    EXPECT_TRUE(g_Reports.empty());
}

TEST_F(DatabaseCsv, RowLimitAndFirstRow) {
    const std::string text = "h\n1,a,1\n2,b,2\n3,c,3\n4,d,4\n5,e,5\n";
    struct Case {
        std::int32_t First, Limit, Rows;
        std::vector<std::int32_t> Hp; // rows 0 to 4 afterwards
    } cases[] = {
        {0, 2, 2, {1, 2, 0, 0, 0}},
        {0, 0, 1, {1, 0, 0, 0, 0}},   // the limit is tested after a row
        {2, 100, 5, {0, 0, 1, 2, 3}}, // rows past the last one are not written
        {4, 1, 1, {0, 0, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.First << " limit " << c.Limit);
        for (auto& row : db_.Types[0].Rows) row.Ints = {0, 0};
        EXPECT_EQ(Import(text, c.First, c.Limit), c.Rows);
        std::vector<std::int32_t> hp;
        for (int r = 0; r < 5; ++r) hp.push_back(db_.ReadDbInt(0, r, 0));
        EXPECT_EQ(hp, c.Hp);
    }
    // An import does not add rows, even after the case that ran past the end.
    EXPECT_EQ(db_.Types[0].Rows.size(), 5u);
    // A type that does not exist only counts.
    EXPECT_EQ(ParseDbCsvText(db_, text, 7, 0, 100, true), 5);
}

// With a mark, or without one when the bytes are valid UTF-8, the text is taken as UTF-8;
// otherwise it is converted from the code page. The stored name is UTF-8 in all three cases, and
// the stream's flag tells which way was taken.
TEST_F(DatabaseCsv, EncodingFollowsTheMarkOrTheText) {
    const std::string name = "名前の例";
    const std::string cp932 = Utf8ToLocaleBytesString(GetDataLocaleName(), name);
    // Were the converted bytes equal to the name, the third case would hold UTF-8 and test nothing
    // new.
    ASSERT_NE(cp932, name);
    struct Case {
        const char* Name;
        std::string Text;
        int Utf8Flag;
    } cases[] = {
        {"mark", "\xEF\xBB\xBFh\n1,\"" + name + "\",2\n", 1},
        {"valid UTF-8", "h\n1,\"" + name + "\",2\n", 1},
        {"code page", "h\n1,\"" + cp932 + "\",2\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // The cases expect the same name, so one left by the case before would hide a failed
        // import.
        db_.WriteDbString(0, 0, 1, "");
        EXPECT_EQ(Import(c.Text), 1);
        EXPECT_EQ(db_.ReadDbString(0, 0, 1), name);
        EXPECT_EQ(g_DataFileStream.Utf8Flag, c.Utf8Flag);
    }
}

// The values are the hard ones: both ends of the 32-bit range, a line break, a comma and a marker.
// None of the texts holds a quote, because the export does not double it and the import takes it
// as a delimiter.
TEST_F(DatabaseCsv, ExportThenImportGivesTheSameType) {
    Game_Database source;
    source.Kind = DbKindUser;
    AddType(source, "T", {{2000, "Name"}, {1000, "HP"}, {2001, "Note"}, {1001, "MP"}},
            {{1, -1}, {2147483647, -2147483647 - 1}, {0, 5}},
            {{"一", "line\r\nbreak"}, {"", "a,b"}, {"\x01\x03\x05x", "z"}});
    std::string path = folder_.File("t.csv");
    ASSERT_TRUE(ExportDbCsv(source, path, 0, 0, 3));

    // The copy supplies the items, which the CSV does not define beyond their names; the values
    // are then spoiled, so that equality must come from the import.
    Game_Database target = source;
    for (auto& row : target.Types[0].Rows) {
        row.Ints.assign(2, 9);
        row.Strings.assign(2, "old");
    }
    EXPECT_EQ(ImportDbCsv(target, path, 0, 0, 3, false), 3);
    EXPECT_EQ(ImportDbCsv(target, path, 0, 0, 3, true), 3);
    for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(target.Types[0].Rows[r].Ints, source.Types[0].Rows[r].Ints) << r;
        EXPECT_EQ(target.Types[0].Rows[r].Strings, source.Types[0].Rows[r].Strings) << r;
    }
    // Exported again, the bytes are the same.
    EXPECT_EQ(BuildDbCsvText(target, 0, 0, 3), BuildDbCsvText(source, 0, 0, 3));
}

TEST_F(DatabaseCsv, MissingFileIsReported) {
    Game_Database before = db_;
    std::string path = folder_.File("none.csv");
    EXPECT_EQ(ImportDbCsv(db_, path, 0, 0, 10, true), 0);
    // Fatal, because the lines below index the first report.
    ASSERT_EQ(g_Reports.size(), 1u);
    EXPECT_EQ(g_Reports[0].Line1, "読み込みエラー");
    EXPECT_EQ(g_Reports[0].Line2, "データファイル " + path + " がありません");
    EXPECT_EQ(g_Reports[0].Line3, "<location>");
    EXPECT_EQ(db_.Types[0].Rows[0].Ints, before.Types[0].Rows[0].Ints);
}

// A folder in the place of the file is there but cannot be read: the line says why.
TEST_F(DatabaseCsv, UnreadableFileIsSaidToBeUnreadable) {
    const std::string path = folder_.File("folder.csv");
    std::filesystem::create_directory(path);
    EXPECT_EQ(ImportDbCsv(db_, path, 0, 0, 10, true), 0);
    ASSERT_EQ(g_Reports.size(), 1u);
    // Compares only the beginning, as rfind with position 0 looks nowhere else; the reason after
    // the colon is left open, and the whole line is printed on failure.
    EXPECT_EQ(
        g_Reports[0].Line2.rfind("データファイル " + path + " がありません (ファイル読み込みエラー: ", 0), 0u)
        << g_Reports[0].Line2;
}

} // namespace
