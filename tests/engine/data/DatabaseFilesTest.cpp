/*
 * Checks that databases are read correctly from their pairs of files, a .dat with types and rows
 * and a .project with the definitions, and that the changeable database survives a trip through
 * save data. A test builds a database in memory, turns it into bytes or files, reads these back
 * and compares. Loading works on globals: the three databases, the name indexes, the data-file
 * stream, the version last read and the switch that selects the save stream. The fixtures
 * therefore point the data folder at a temporary one, put back what they changed and write the
 * files before anything is loaded.
 */
#include "data/DatabaseFiles.h"

#include "data/DataPaths.h"
#include "data/RuntimeRandom.h"
#include "world/WorldServices.h"

#include "platform/win32/Win32.h"

#include "DataRecordTestSupport.h"
#include "DatabaseTestSupport.h"
#include "SaveLayoutTestSupport.h"

using namespace DataRecordTest;

namespace {

// A database with texts that need the code page, an integer default and, in the system
// database, the sound types 1 to 3.
Game_Database MakeDatabase(std::int32_t kind, int types) {
    // The values depend on the type's number, so that types read in the wrong order show: type 1
    // has the defaults 51 for HP and -1 for MP, and its first row holds 1 and 100.
    Game_Database db;
    db.Kind = kind;
    for (int t = 0; t < types; ++t) {
        std::string name = std::string(kJapaneseName) + std::to_string(t);
        DatabaseTest::AddType(db, name, {{1000, "HP", 50 + t}, {2000, "名前"}, {1001, "MP", -t}},
                              {{t, 100}, {t + 1, -100}, {0, 0}}, {{kJapaneseText}, {""}, {"三"}},
                              t == 2 ? 1 : 0);
    }
    return db;
}

// The second argument is the model. extraRows is the number of rows that loading appends to the
// types 1 to 3 of the system database; with 3 rows written, those types must have 3 + extraRows. A
// fatal check in here leaves this function only, and the calling test goes on.
void ExpectSameContents(const Game_Database& read, const Game_Database& written, std::int32_t extraRows = 0) {
    // Both counts must agree before the loop, which indexes the read types and definitions by the
    // written ones.
    ASSERT_EQ(read.GetDbTypeCount(), written.GetDbTypeCount());
    ASSERT_EQ(read.Defs.size(), written.Defs.size());
    for (std::size_t t = 0; t < written.Types.size(); ++t) {
        SCOPED_TRACE(t);
        const DbTypeData& a = read.Types[t];
        const DbTypeData& b = written.Types[t];
        EXPECT_EQ(a.ItemIds, b.ItemIds);
        EXPECT_EQ(a.DataNameSource, b.DataNameSource);
        // The fatal check keeps the row loop within bounds; the next one demands the exact count.
        ASSERT_GE(a.Rows.size(), b.Rows.size());
        EXPECT_EQ(a.Rows.size(), b.Rows.size() + static_cast<std::size_t>(t >= 1 && t <= 3 ? extraRows : 0));
        for (std::size_t r = 0; r < b.Rows.size(); ++r) {
            EXPECT_EQ(a.Rows[r].Ints, b.Rows[r].Ints);
            EXPECT_EQ(a.Rows[r].Strings, b.Rows[r].Strings);
        }
        EXPECT_EQ(read.Defs[t].Name, written.Defs[t].Name);
        EXPECT_EQ(read.Defs[t].ItemNames, written.Defs[t].ItemNames);
        EXPECT_EQ(read.Defs[t].ItemDefaults, written.Defs[t].ItemDefaults);
        std::vector<std::string> names = written.Defs[t].DataNames;
        // The appended rows have empty names, which is what resize adds.
        if (t >= 1 && t <= 3) names.resize(names.size() + static_cast<std::size_t>(extraRows));
        EXPECT_EQ(read.Defs[t].DataNames, names);
    }
}

// Makes the loader find its files in the test's own folder and starts from a user database without
// a project seed.
class DatabaseFileTest : public DataFileTest {
protected:
    void SetUp() override {
        DataFileTest::SetUp();
        savedFolder_ = g_DataFolder;
        // The slash belongs to the value, since base names such as "BasicData/Missing" are joined
        // to it directly.
        g_DataFolder = Folder().string() + "/";
        savedUiLanguage_ = g_UiLanguage;
        g_UiLanguage = 0;
        // Both globals keep what an earlier load left, so a protected pair from another test could
        // otherwise show through.
        g_UserDbProjectSeed = 0;
        g_UserDbProjectProtected = 0;
    }
    // The stream switch is cleared too: a test that stops halfway must not leave the next one
    // reading from the save stream.
    void TearDown() override {
        g_DataFolder = savedFolder_;
        g_UiLanguage = savedUiLanguage_;
        g_DbUseSaveStream = 0;
        DataFileTest::TearDown();
    }

    // Both files take the same options, because they depend on each other: in the protected form
    // the .dat carries the seed with which the .project is scrambled.
    void PutPair(const std::string& baseName, const Game_Database& db, const DatWriteOptions& options,
                 const DatabaseFileOptions& fileOptions = {}) {
        Put(baseName + ".dat", BuildDatabaseDatFile(db, options, fileOptions));
        Put(baseName + ".project", BuildDatabaseProjectFile(db, options, fileOptions));
    }

    // The other options keep their defaults, which leave the three seed bytes of the header at
    // zero.
    static DatWriteOptions PlainUtf8() {
        DatWriteOptions options;
        options.Utf8 = true;
        return options;
    }

private:
    std::string savedFolder_;
    std::int32_t savedUiLanguage_ = 1;
};

// The text of the damage box for a base name, in UTF-16 as the box receives it.
std::u16string DamageMessage(const std::string& baseName) {
    return u"データベースファイル\n" + Utf8ToWideString(baseName) +
           u"が\n破損しているか、バージョンが古い可能性があります。";
}

class DatabaseFileForms : public DatabaseFileTest, public testing::WithParamInterface<FormCase> {};

// Goes through the whole load for one stored form: contents, seed, the tables kept about the
// changeable database, sound slots and reload.
TEST_P(DatabaseFileForms, AllThreeDatabasesLoad) {
    DatWriteOptions options = OptionsFor(GetParam());
    DatabaseFileOptions fileOptions;
    fileOptions.ProjectSeed = 0x9C;
    // The type counts 4, 3 and 2 differ, so databases swapped by the loader fail at once, and the
    // system database needs four types for its sound types 1 to 3 to exist.
    Game_Database system = MakeDatabase(DbKindSystem, 4);
    Game_Database user = MakeDatabase(DbKindUser, 3);
    Game_Database changeable = MakeDatabase(DbKindChangeable, 2);
    PutPair(SystemDbBaseName, system, options, fileOptions);
    PutPair(UserDbBaseName, user, options, fileOptions);
    PutPair(ChangeableDbBaseName, changeable, options, fileOptions);

    // The argument false loads the changeable database as well; with true it is left alone, as the
    // end of this test shows.
    LoadAllDatabases(false);
    EXPECT_TRUE(g_ShownBoxes.empty());
    EXPECT_EQ(g_SystemDatabase.Kind, DbKindSystem);
    EXPECT_EQ(g_UserDatabase.Kind, DbKindUser);
    EXPECT_EQ(g_ChangeableDatabase.Kind, DbKindChangeable);
    ExpectSameContents(g_SystemDatabase, system, DbFileSoundSlotCount);
    ExpectSameContents(g_UserDatabase, user);
    ExpectSameContents(g_ChangeableDatabase, changeable);
    // The appended sound rows take the item defaults.
    EXPECT_EQ(g_SystemDatabase.ReadDbInt(1, 12, 0), 51);
    // The seed is given to the builder for every form, but only a protected pair hands it back;
    // the others must read as 0.
    std::uint8_t seed = GetParam().Form == DatFileForm::Protected ? 0x9C : 0;
    EXPECT_EQ(g_UserDatabase.ProjectSeed, seed);
    EXPECT_EQ(g_UserDbProjectSeed, seed);
    EXPECT_EQ(g_DbFileVersion, 0xC2);

    // One list per type of the changeable database, one entry per item: 1 for an integer, 2 for a
    // text. A text item has the default 0, so type 1 gives 51, 0, -1.
    EXPECT_EQ(g_CdbItemKinds, (std::vector<std::vector<std::int32_t>>{{1, 2, 1}, {1, 2, 1}}));
    EXPECT_EQ(g_CdbItemDefaults, (std::vector<std::vector<std::int32_t>>{{50, 0, 0}, {51, 0, -1}}));
    EXPECT_EQ(g_CdbRowCounts, (std::vector<std::int32_t>{3, 3}));

    // The first slot is 3 in each sound type, just behind the rows 0 to 2 that came from the file;
    // the old cursors 4, 5 and 6 must be gone.
    Game_RuntimeState state;
    state.FileSoundCursor = {4, 5, 6};
    ResetFileSoundSlots(state);
    EXPECT_EQ(state.FileSoundFirstSlot, (std::array<std::int32_t, 3>{3, 3, 3}));
    EXPECT_EQ(state.FileSoundCursor, (std::array<std::int32_t, 3>{0, 0, 0}));

    // The test-play reload keeps the changeable database as it is.
    g_ChangeableDatabase.WriteDbInt(0, 0, 0, 777);
    LoadAllDatabases(true);
    EXPECT_EQ(g_ChangeableDatabase.ReadDbInt(0, 0, 0), 777);
    // The system database is read anew, so its sound rows are there once and not appended a second
    // time.
    ExpectSameContents(g_SystemDatabase, system, DbFileSoundSlotCount);
}

// Each form becomes a test of its own, so a failure names the form.
INSTANTIATE_TEST_SUITE_P(AllForms, DatabaseFileForms, testing::ValuesIn(AllForms), FormName);

// Rebuilds the scrambling by hand, so that the builder and the parser cannot agree on a wrong one.
TEST_F(DatabaseFileTest, ProtectedProjectFileIsScrambledWithTheSignedSeed) {
    Game_Database db = MakeDatabase(DbKindUser, 1);
    DatWriteOptions protectedForm = PlainUtf8();
    protectedForm.Form = DatFileForm::Protected;
    protectedForm.Seeds[0] = 3;
    DatabaseFileOptions fileOptions;
    fileOptions.ProjectSeed = 0x9C;
    // Built from the same database and file options, so the two results may differ by the
    // scrambling alone.
    std::vector<std::uint8_t> plain = BuildDatabaseProjectFile(db, PlainUtf8(), fileOptions);
    std::vector<std::uint8_t> scrambled = BuildDatabaseProjectFile(db, protectedForm, fileOptions);
    ASSERT_EQ(plain.size(), scrambled.size());
    // The seed byte 0x9C is 156, which as a signed byte is 156 - 256 = -100, and the generator
    // starts from that value widened to 32 bits. Each byte takes one draw, in file order, so an
    // extra draw anywhere would spoil all that follows.
    RuntimeSrand(static_cast<std::uint32_t>(-100));
    for (std::size_t i = 0; i < plain.size(); ++i)
        ASSERT_EQ(scrambled[i], static_cast<std::uint8_t>(plain[i] ^ (RuntimeRand() & 0xFF))) << i;

    // The seed is the first data byte of the extra block, at offset 19 once unscrambled.
    std::vector<std::uint8_t> dat = BuildDatabaseDatFile(db, protectedForm, fileOptions);
    // Unscrambling works in place, and the untouched bytes are still needed for the parser below.
    std::vector<std::uint8_t> body = dat;
    // The seeds are the header bytes 0, 3 and 9. The temporary vector holding them lives until the
    // end of this statement, long enough for the call.
    ScrambleDatBodyCore(body.data(), DatFileHeaderSize, static_cast<std::int32_t>(body.size()), 3,
                        std::vector<std::uint8_t>{body[0], body[3], body[9]}.data(), DatChecksumNone,
                        nullptr);
    EXPECT_EQ(body[19], 0x9C);
    Game_Database read;
    ASSERT_TRUE(ParseDatabaseFiles(read, dat, scrambled, UserDbBaseName, "x.dat"));
    EXPECT_EQ(read.ProjectSeed, 0x9C);
    ExpectSameContents(read, db);
}

// With the header bytes 0, 3 and 9 all zero the body is taken as it stands. The checksum counts
// only once a seed is set, which the test of the bad checksum does for that reason.
TEST_F(DatabaseFileTest, PlainFileWithoutSeedsIsReadAsStored) {
    Game_Database db = MakeDatabase(DbKindUser, 2);
    std::vector<std::uint8_t> dat = BuildDatabaseDatFile(db, PlainUtf8());
    for (std::size_t i : {0u, 3u, 9u}) ASSERT_EQ(dat[i], 0);
    dat[2] = 0x77; // the checksum byte is not looked at
    Game_Database read;
    ASSERT_TRUE(
        ParseDatabaseFiles(read, dat, BuildDatabaseProjectFile(db, PlainUtf8()), UserDbBaseName, "x.dat"));
    ExpectSameContents(read, db);
    EXPECT_EQ(read.ProjectSeed, 0);
}

// Files of version 0xC0 carry no item defaults, so the 50 that HP has in the source database is
// lost and reads as 0, while the names of the rows are kept.
TEST_F(DatabaseFileTest, OldestVersionHasNoDefaults) {
    Game_Database db = MakeDatabase(DbKindUser, 1);
    DatabaseFileOptions oldest;
    // Both bytes change together, so that the file ends with the same version it begins with.
    oldest.VersionByte = oldest.EndByte = 0xC0;
    Game_Database read;
    ASSERT_TRUE(ParseDatabaseFiles(read, BuildDatabaseDatFile(db, PlainUtf8(), oldest),
                                   BuildDatabaseProjectFile(db, PlainUtf8(), oldest), UserDbBaseName,
                                   "x.dat"));
    EXPECT_EQ(g_DbFileVersion, 0xC0);
    EXPECT_EQ(read.Defs[0].ItemDefaults, (std::vector<std::int32_t>{0, 0, 0}));
    EXPECT_EQ(read.Defs[0].DataNames, db.Defs[0].DataNames);
    // The type has three rows; growing it to four fills row 3 from the defaults, here zeros.
    ResizeDbTypeData(read, 0, 4);
    EXPECT_EQ(read.Types[0].Rows[3].Ints, (std::vector<std::int32_t>{0, 0}));
}

// Damage must end in a refusal, never in a huge allocation, and what was read before the damage
// stays in the database. Each case states the types and definitions kept.
TEST_F(DatabaseFileTest, DamagedFilesGiveTheirErrors) {
    Game_Database db = MakeDatabase(DbKindUser, 2);
    const std::vector<std::uint8_t> dat = BuildDatabaseDatFile(db, PlainUtf8());
    const std::vector<std::uint8_t> project = BuildDatabaseProjectFile(db, PlainUtf8());
    // The body begins with the version byte, then the type count in four bytes, then the first
    // type. The item count is 8 bytes into the type, hence at 1 + 4 + 8 = 13 from here.
    const std::size_t versionAt = DatFileHeaderSize;
    struct Case {
        const char* Name;
        std::vector<std::uint8_t> Dat;
        std::vector<std::uint8_t> Project;
        bool Message;       // the damage box
        std::int32_t Types; // types kept
        std::size_t Defs;
    };
    // Overwrites bytes of its own copy, so the good file serves the next case; the values must fit
    // within the existing size.
    auto with = [](std::vector<std::uint8_t> bytes, std::size_t at, std::vector<std::uint8_t> values) {
        for (std::size_t i = 0; i < values.size(); ++i) bytes[at + i] = values[i];
        return bytes;
    };
    // Shortens a copy by dropping its end.
    auto cut = [](std::vector<std::uint8_t> bytes, std::size_t size) {
        bytes.resize(size);
        return bytes;
    };
    // Counts are stored lowest byte first: FF FF FF 7F is 2147483647, FF FF FF FF is -1 and 00 00
    // 00 40 is 1073741824. A body cut by 9 bytes loses part of the second type and keeps the
    // first. A wrong end byte is met after both types but before the definitions, hence 2 and 0.
    Case cases[] = {
        {"version byte", with(dat, versionAt, {0xC3}), project, false, 0, 0},
        {"end byte", with(dat, dat.size() - 1, {0xBF}), project, true, 2, 0},
        {"oversized type count", with(dat, versionAt + 1, {0xFF, 0xFF, 0xFF, 0x7F}), project, true, 0, 0},
        {"negative type count", with(dat, versionAt + 1, {0xFF, 0xFF, 0xFF, 0xFF}), project, true, 0, 0},
        {"oversized item count", with(dat, versionAt + 1 + 4 + 8, {0x00, 0x00, 0x00, 0x40}), project, true, 0,
         0},
        {"cut body", cut(dat, dat.size() - 9), project, true, 1, 0},
        {"cut header", cut(dat, 6), project, true, 0, 0},
        {"oversized definition count", dat, with(project, 0, {0xFF, 0xFF, 0xFF, 0x7F}), true, 2, 0},
        {"cut project", dat, cut(project, project.size() - 3), true, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        g_ShownBoxes.clear();
        // Starts with five types, so the smaller numbers expected below also show that the old
        // contents are dropped.
        Game_Database read = MakeDatabase(DbKindUser, 5);
        EXPECT_FALSE(ParseDatabaseFiles(read, c.Dat, c.Project, UserDbBaseName, "x.dat"));
        // An unknown version byte is the one case refused without a box.
        ASSERT_EQ(g_ShownBoxes.size(), c.Message ? 1u : 0u);
        if (c.Message) {
            EXPECT_EQ(g_ShownBoxes[0].Text, DamageMessage(UserDbBaseName));
            EXPECT_EQ(g_ShownBoxes[0].Caption, u"MsgBox");
        }
        EXPECT_EQ(read.GetDbTypeCount(), c.Types);
        EXPECT_EQ(read.Defs.size(), c.Defs);
        EXPECT_EQ(g_DbUseSaveStream, 0);
    }
}

// Such rows cost no file bytes, so the file's size cannot bound them: 101 types take 1616 bytes
// and could ask for 101 times DbMaxRowCount rows. The total per file is bounded instead, and 100
// full types still fit.
TEST_F(DatabaseFileTest, RowsWithoutItemsAreBoundedPerFile) {
    // Types without items store their row counts in 16 bytes and nothing for the rows.
    auto emptyTypes = [](int types, std::int32_t rows) {
        DataFileWriter body;
        body.WriteByte(DbFileVersionNewest);
        body.WriteInt32(types);
        for (int t = 0; t < types; ++t) {
            // The four fields of a type without items: its marker, two zeros, of which the second
            // is the item count, and the row count.
            for (std::int32_t field : {DbTypeFormatMarker, 0, 0, rows}) body.WriteInt32(field);
        }
        body.WriteByte(DbFileVersionNewest);
        return WrapDatBody(DatFileKind::Database, PlainUtf8(), body.Bytes);
    };
    // A project file that holds nothing but a definition count of 0, which is accepted even beside
    // 100 types.
    const std::vector<std::uint8_t> noDefinitions(4, 0);
    const struct {
        int Types;
        bool Read;
    } cases[] = {{100, true}, {101, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Types);
        g_ShownBoxes.clear();
        Game_Database read;
        EXPECT_EQ(ParseDatabaseFiles(read, emptyTypes(c.Types, DbMaxRowCount), noDefinitions, UserDbBaseName,
                                     "x.dat"),
                  c.Read);
        std::int64_t rows = 0;
        for (const DbTypeData& type : read.Types) rows += static_cast<std::int64_t>(type.Rows.size());
        // Holds for the refused file too: the type that would pass the bound must not have been
        // given its rows.
        EXPECT_LE(rows, DbMaxFileRowCount);
        // The damage is reported.
        ASSERT_EQ(g_ShownBoxes.size(), c.Read ? 0u : 1u);
        if (!c.Read) {
            EXPECT_EQ(g_ShownBoxes[0].Text, DamageMessage(UserDbBaseName));
        }
    }
}

// EXPECT_EXIT runs the load in a child process and expects it to end with code 1, so the test
// itself goes on after each. The empty pattern accepts whatever the child prints.
TEST_F(DatabaseFileTest, MissingFilesAndBadChecksumEndTheProgram) {
    Game_Database db = MakeDatabase(DbKindUser, 1);
    DatWriteOptions checked = PlainUtf8();
    // A seed other than zero makes the loader compare the checksum.
    checked.Seeds[0] = 9;
    std::vector<std::uint8_t> dat = BuildDatabaseDatFile(db, checked);
    // One flipped bit leaves the structure intact, so nothing but the checksum can tell.
    dat[DatFileHeaderSize + 6] ^= 0x10; // inside the first type, still well-formed
    Put("BasicData/Broken.dat", dat);
    Put("BasicData/Broken.project", BuildDatabaseProjectFile(db, checked));
    // The .dat is present here, so the load gets as far as the missing .project.
    Put("BasicData/NoProject.dat", BuildDatabaseDatFile(db, PlainUtf8()));
    Game_Database read;
    EXPECT_EXIT(LoadDatabaseFiles(read, "BasicData/Missing"), testing::ExitedWithCode(1), "");
    EXPECT_EXIT(LoadDatabaseFiles(read, "BasicData/NoProject"), testing::ExitedWithCode(1), "");
    EXPECT_EXIT(LoadDatabaseFiles(read, "BasicData/Broken"), testing::ExitedWithCode(1), "");
}

TEST_F(DatabaseFileTest, MissingFileMessageNamesThePath) {
    // The box is shown before the program ends: the child compares it and says so.
    static std::u16string expected;
    expected = u"データベースファイル読み込みに失敗、強制終了します。\n\r\n\r" +
               Utf8ToWideString(g_DataFolder + "BasicData/Missing.dat") +
               u"\r\nのファイルがあるか確認してください";
    // Runs in the child process, so the replaced message box does not reach the other tests. The
    // expected text is static because a lambda without captures can still read it.
    auto run = [] {
        g_DataMessageBox = [](const std::u16string& text, const std::u16string& caption, std::uint32_t type) {
            bool same = text == expected && caption == u"読み込みエラー" && type == Win32::MB_OK;
            // The child's result reaches the test through its error output, which EXPECT_EXIT
            // matches against the text given below.
            std::fprintf(stderr, same ? "box as expected\n" : "unexpected box\n");
            return 1;
        };
        Game_Database read;
        LoadDatabaseFiles(read, "BasicData/Missing");
    };
    EXPECT_EXIT(run(), testing::ExitedWithCode(1), "box as expected");
}

// Covers the maps from names to indexes for types, items and rows, and how the row map is moved
// when rows are inserted or removed.
TEST_F(DatabaseFileTest, NameIndexesFindTheLowestIndexAndFollowRowChanges) {
    g_SystemDatabase = MakeDatabase(DbKindSystem, 1);
    g_UserDatabase = MakeDatabase(DbKindUser, 2);
    // Gives type 1 the name of type 0, and the next line gives item 2 the name of item 0; the
    // lookups must return 0 both times.
    g_UserDatabase.Defs[1].Name = g_UserDatabase.Defs[0].Name;
    g_UserDatabase.Defs[0].ItemNames[2] = "HP";
    g_ChangeableDatabase = Game_Database();
    g_ChangeableDatabase.Kind = DbKindChangeable;
    DatabaseTest::AddType(g_ChangeableDatabase, "C", {{1000, "v"}},
                          std::vector<std::vector<std::int32_t>>(10, {0}), {});
    auto& names = g_ChangeableDatabase.Defs[0].DataNames;
    for (int r = 0; r < 10; ++r) names[r] = "row" + std::to_string(r);
    // Row 7 now shares a name with row 3, so ten rows give nine names and "row7" is not in the
    // map.
    names[7] = "row3";
    BuildDbNameIndexes();

    // Building the indexes also links the databases to each other.
    EXPECT_EQ(g_UserDatabase.SystemDb, &g_SystemDatabase);
    EXPECT_EQ(g_SystemDatabase.ChangeableDb, &g_ChangeableDatabase);
    EXPECT_EQ(g_DbTypeNameIndex[DbIndexSlotUser].at(g_UserDatabase.Defs[0].Name), 0);
    EXPECT_EQ(g_DbItemNameIndex[DbIndexSlotUser][0].at("HP"), 0);
    EXPECT_EQ(g_DbTypeNameIndex[DbIndexSlotSystem].size(), 1u);
    ASSERT_EQ(g_DbDataNameIndex[DbIndexSlotChangeable].size(), 1u);
    const DbNameMap& rows = g_DbDataNameIndex[DbIndexSlotChangeable][0];
    EXPECT_EQ(rows.at("row3"), 3);
    EXPECT_EQ(rows.size(), 9u);

    // Two rows removed at 5: rows 5 and 6 lose their names, those behind move up by two.
    ShiftDbNameIndexes(DbIndexSlotChangeable, 0, 5, -2);
    const DbNameMap& removed = g_DbDataNameIndex[DbIndexSlotChangeable][0];
    // Names of removed rows stay in the map with -1 instead of being erased. Those behind move up:
    // row 8 becomes 8 - 2 = 6.
    EXPECT_EQ(removed.at("row5"), -1);
    EXPECT_EQ(removed.at("row6"), -1);
    EXPECT_EQ(removed.at("row8"), 6);
    EXPECT_EQ(removed.at("row3"), 3);
    EXPECT_EQ(removed.at("row4"), 4);
    // Three rows inserted at 5 (on fresh indexes): 5 moves to 8, 4 stays.
    BuildDbNameIndexes();
    // The indexes had to be rebuilt first, as the removal above changed them. The row at the
    // insertion point moves as well: 5 + 3 = 8, and 9 becomes 12.
    ShiftDbNameIndexes(DbIndexSlotChangeable, 0, 5, 3);
    const DbNameMap& inserted = g_DbDataNameIndex[DbIndexSlotChangeable][0];
    EXPECT_EQ(inserted.at("row5"), 8);
    EXPECT_EQ(inserted.at("row4"), 4);
    EXPECT_EQ(inserted.at("row9"), 12);
    // Slots and types out of range change nothing.
    ShiftDbNameIndexes(3, 0, 0, 1);
    ShiftDbNameIndexes(DbIndexSlotChangeable, 5, 0, 1);
}

// Starts each test with the three databases loaded from files, the state in which a game writes or
// reads its saves. game_ is the changeable database as the game's files hold it.
class ChangeableDbSave : public DatabaseFileTest {
protected:
    // All three pairs must be on disk before the load, because a missing one ends the program.
    void SetUp() override {
        DatabaseFileTest::SetUp();
        game_ = MakeDatabase(DbKindChangeable, 2);
        PutPair(ChangeableDbBaseName, game_, PlainUtf8());
        PutPair(SystemDbBaseName, MakeDatabase(DbKindSystem, 1), PlainUtf8());
        PutPair(UserDbBaseName, MakeDatabase(DbKindUser, 1), PlainUtf8());
        LoadAllDatabases(false);
    }

    // Writes the database twice, as the save stream requires: the first pass counts the bytes, the
    // second stores them. Both must write the same data, or the count does not fit and the
    // overflow flag is set. Only the bytes up to the position are returned, not the whole buffer.
    std::vector<std::uint8_t> Save(const Game_Database& db) {
        g_SaveDataStream.BeginCountPass();
        WriteChangeableDb(db);
        g_SaveDataStream.BeginWritePass(0);
        WriteChangeableDb(db);
        EXPECT_FALSE(g_SaveDataStream.WriteOverflow);
        EXPECT_EQ(g_DbUseSaveStream, 0);
        return std::vector<std::uint8_t>(g_SaveDataStream.Buffer.begin(),
                                         g_SaveDataStream.Buffer.begin() + g_SaveDataStream.Position);
    }

    // The bytes are the database's part alone, so the text flag and the save version are set by
    // hand.
    void StartRead(std::vector<std::uint8_t> bytes) {
        g_SaveDataStream.BeginRead(std::move(bytes));
        g_SaveDataStream.Utf8Flag = 1;
        g_SaveDataStream.SaveVersion = 140;
    }

    Game_Database game_;
};

// Two rows are inserted at the front after "saved" went into row 1, so it is found in row 1 + 2 =
// 3, and type 0 has 3 + 2 = 5 rows.
TEST_F(ChangeableDbSave, RoundTripKeepsContentsAndRereadsDefinitions) {
    Game_Database played = g_ChangeableDatabase;
    played.WriteDbInt(1, 2, 2, 4242);
    played.WriteDbString(0, 1, 1, "saved");
    ASSERT_TRUE(played.InsertDbDataRows(0, 0, 2));
    std::vector<std::uint8_t> bytes = Save(played);
    EXPECT_EQ(bytes[0], 0x6F);

    StartRead(bytes);
    Game_Database loaded;
    ASSERT_TRUE(LoadChangeableDbFromSave(loaded));
    EXPECT_FALSE(g_SaveDataStream.ReadPastEnd);
    EXPECT_EQ(g_DbUseSaveStream, 0);
    ASSERT_EQ(loaded.GetDbTypeCount(), 2);
    EXPECT_EQ(loaded.ReadDbInt(1, 2, 2), 4242);
    EXPECT_EQ(loaded.ReadDbString(0, 3, 1), "saved");
    EXPECT_EQ(loaded.Types[0].Rows.size(), 5u);
    // Definitions come from the game's file, not from the save.
    EXPECT_EQ(loaded.Defs[0].DataNames, game_.Defs[0].DataNames);
}

// Types and items known to the game but not to the save are added on loading, while the saved
// values stay.
TEST_F(ChangeableDbSave, SaveFromBeforeAnUpdateGetsNewTypesAndItems) {
    // The game now has a third type (its first item an integer) and an integer item at the end
    // of type 0.
    Game_Database updated = game_;
    DatabaseTest::AddType(updated, "New", {{1000, "n", 9}, {2000, "s"}}, {{1}, {2}}, {{"a"}, {"b"}});
    // An item is spread over several parallel lists: its id, name, default, setting text, choices
    // and a value in each row. All of them must grow together.
    updated.Types[0].ItemIds.push_back(1002);
    updated.Defs[0].ItemNames.push_back("Luck");
    updated.Defs[0].ItemDefaults.push_back(33);
    updated.Defs[0].SettingTexts.push_back("");
    updated.Defs[0].ChoiceTexts.emplace_back();
    updated.Defs[0].ChoiceValues.emplace_back();
    for (DbDataRow& row : updated.Types[0].Rows) row.Ints.push_back(1);
    PutPair(ChangeableDbBaseName, updated, PlainUtf8());
    // Copied before the reload, which replaces the global with the updated database.
    Game_Database old = g_ChangeableDatabase;
    LoadAllDatabases(false);

    StartRead(Save(old));
    Game_Database loaded;
    ASSERT_TRUE(LoadChangeableDbFromSave(loaded));
    ASSERT_EQ(loaded.GetDbTypeCount(), 3);
    // The saved type got the new item with its default in every saved row.
    EXPECT_EQ(loaded.Types[0].ItemIds, (std::vector<std::int32_t>{1000, 2000, 1001, 1002}));
    // The rows in the game's file hold 1 for this item; 33 shows that the default is taken and not
    // that value.
    for (int r = 0; r < 3; ++r) EXPECT_EQ(loaded.ReadDbInt(0, r, 3), 33) << r;
    EXPECT_EQ(loaded.ReadDbInt(0, 1, 0), 1);
    // The new type starts fresh: one row holding the defaults, names cut to the first.
    ASSERT_EQ(loaded.Types[2].Rows.size(), 1u);
    EXPECT_EQ(loaded.Types[2].ItemIds, (std::vector<std::int32_t>{1000, 2000}));
    // The file's first row has 1 and "a", so 9 and the empty text show that the fresh row is made
    // from defaults. The file's second row is not taken over.
    EXPECT_EQ(loaded.ReadDbInt(2, 0, 0), 9);
    EXPECT_EQ(loaded.ReadDbString(2, 0, 1), "");
    EXPECT_EQ(loaded.Defs[2].DataNames.size(), 1u);
    EXPECT_TRUE(g_ReportedErrors.empty());
}

// Loading a save reads the definitions from the game's files again, and must do so in the version,
// encoding and protection of the changeable database's own pair.
TEST_F(ChangeableDbSave, DefinitionsAreReadInTheFormOfTheGameFiles) {
    // Between loading the databases and reading a save, other files and fresh database
    // objects change the text flag and the version the stream was left with; the user
    // database's pair (plain here) may be stored differently from the changeable one.
    struct Case {
        const char* Name;
        std::uint8_t Version;
        bool Utf8;
        bool Protected;
        std::uint8_t ProjectSeed;
    } cases[] = {
        {"oldest, UTF-8", 0xC0, true, false, 0x9C},
        {"oldest, code page", 0xC0, false, false, 0x9C},
        {"newest, UTF-8", 0xC2, true, false, 0x9C},
        {"protected with its own seed", 0xC2, true, true, 0x9C},
        // Seed 0 scrambles too: the form, not the seed, tells a protected pair.
        {"protected with seed 0", 0xC2, true, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        DatWriteOptions options;
        options.Utf8 = c.Utf8;
        if (c.Protected) {
            options.Form = DatFileForm::Protected;
            options.Seeds[0] = 5;
        }
        DatabaseFileOptions form;
        form.VersionByte = form.EndByte = c.Version;
        form.ProjectSeed = c.ProjectSeed;
        PutPair(ChangeableDbBaseName, game_, options, form);
        LoadAllDatabases(false);
        // The user database is plain, so its seed is 0; the definitions of a pair with seed 0x9C
        // would be garbled if that seed were used.
        ASSERT_EQ(g_UserDbProjectSeed, 0);
        std::vector<std::uint8_t> bytes = Save(g_ChangeableDatabase);

        Game_Database fresh; // sets the version back to 0xC1
        // Sets the flag to the opposite of what the files need, so a reader that trusts the
        // leftover value misreads the names.
        g_DataFileStream.Utf8Flag = c.Utf8 ? 0 : 1;
        StartRead(bytes);
        Game_Database loaded;
        ASSERT_TRUE(LoadChangeableDbFromSave(loaded));
        ASSERT_EQ(loaded.Defs.size(), game_.Defs.size());
        for (std::size_t t = 0; t < game_.Defs.size(); ++t) {
            EXPECT_EQ(loaded.Defs[t].Name, game_.Defs[t].Name);
            EXPECT_EQ(loaded.Defs[t].DataNames, game_.Defs[t].DataNames);
        }
        EXPECT_EQ(loaded.ReadDbString(0, 0, 1), kJapaneseText);
    }
}

// The same bound as for files, here for save data.
TEST_F(ChangeableDbSave, RowsWithoutItemsAreBoundedPerSave) {
    for (int types : {101}) {
        SaveLayout::Bytes bytes;
        bytes.U8(0x6F);
        bytes.I32(types);
        for (int t = 0; t < types; ++t) bytes.Ints({DbTypeFormatMarker, 0, 0, DbMaxRowCount});
        StartRead(bytes.Data);
        Game_Database read;
        // Called directly with the project's bytes, so no file is involved.
        ReadChangeableDbFromSave(read, BuildDatabaseProjectFile(game_, PlainUtf8()));
        // Passing the bound raises the flag for reading past the end, although the data is not
        // short: that is how a reader of the save learns of the refusal.
        EXPECT_EQ(g_SaveDataStream.ReadPastEnd, types > 100) << types;
        EXPECT_LE(read.GetDbTypeCount(), 100) << types;
    }
}

// The result alone does not tell that a save is whole: it is true as soon as the type count could
// be read, even if the types behind it are cut. The stream's flag is set in all five cases, so
// both have to be looked at.
TEST_F(ChangeableDbSave, ShortSaveDataFails) {
    struct Case {
        const char* Name;
        std::vector<std::uint8_t> Bytes;
        bool Result;
    } cases[] = {
        {"nothing", {}, false},
        {"marker only", {0x6F}, false},
        {"cut count", {0x6F, 1, 0}, false},
        {"cut type", {0x6F, 1, 0, 0, 0, 0xFE, 0xFF}, true},
        {"absurd type count", {0x6F, 0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        StartRead(c.Bytes);
        // Cleared first, so that the check below judges this case and not the one before.
        g_DbUseSaveStream = 0;
        Game_Database loaded;
        EXPECT_EQ(LoadChangeableDbFromSave(loaded), c.Result);
        EXPECT_TRUE(g_SaveDataStream.ReadPastEnd);
        EXPECT_EQ(g_DbUseSaveStream, 0);
    }
    // The data-file stream still serves the next file load.
    Game_Database user;
    user.Kind = DbKindUser;
    EXPECT_TRUE(LoadDatabaseFiles(user, UserDbBaseName));
    EXPECT_EQ(user.GetDbTypeCount(), 1);
}

} // namespace
