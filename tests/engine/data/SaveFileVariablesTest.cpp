#include "data/FileUtilities.h"
#include "tests/TestSupport/FileContents.h"
#include "tests/TestSupport/TempFolder.h"
#include "tests/engine/data/SaveFilesTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace {

using namespace SaveFilesTest;
namespace fs = std::filesystem;
using VariableStoreTest::g_Reports;

class SaveFileVariables : public SaveFixture {};

TEST_F(SaveFileVariables, ReadsAnswerFromTheFileOrGiveTheirDefaults) {
    FillLiveGame();
    ASSERT_TRUE(SaveGameToFile(1, SaveSlotBaseName));
    InitSaveCache(g_SaveCache);
    const struct {
        int Slot;
        std::int32_t Id;
        std::int32_t Int;
    } ints[] = {
        {1, 9000024, 1},                                   // saved-data marker of a good file
        {2, 9000024, 0},                                   // no file
        {1, 2000003, 1234},                                // a normal variable
        {1, 2100001, -77},                                 // a spare variable
        {1, 1100000000 + 1 * 1000000 + 2 * 100 + 0, 4242}, // the snapshot's changeable database
        {-1, 2000003, 0},                                  // negative slot
        {1, 1150000, 0},                                   // relative map-event self variable
        {1, 1600000, 0},                                   // relative common-event self variable
    };
    for (const auto& c : ints)
        EXPECT_EQ(ReadSaveFileInt(c.Slot, c.Id, SaveSlotBaseName), c.Int) << c.Slot << " " << c.Id;

    EXPECT_EQ(ReadSaveFileString(1, 3000001, SaveSlotBaseName), "文字列 one");
    EXPECT_EQ(ReadSaveFileString(2, 3000001, SaveSlotBaseName), "");
    EXPECT_EQ(ReadSaveFileString(1, 1600005, SaveSlotBaseName), "");
    EXPECT_EQ(ReadSaveFileString(-1, 3000001, SaveSlotBaseName),
              "ERROR -1番目以下のデータを読みに行っています");
    EXPECT_TRUE(g_Reports.empty());
}

TEST_F(SaveFileVariables, AMissingFileIsLookedForOnceUntilTheCacheIsReplaced) {
    ASSERT_EQ(ReadSaveFileInt(3, 9000024, SaveSlotBaseName), 0);
    // The file appears behind the cache's back: still missing for the cache.
    ASSERT_TRUE(SaveGameToFile(4, SaveSlotBaseName));
    fs::copy_file(SlotPath(4), SlotPath(3));
    EXPECT_EQ(ReadSaveFileInt(3, 9000024, SaveSlotBaseName), 0);
    InitSaveCache(g_SaveCache);
    EXPECT_EQ(ReadSaveFileInt(3, 9000024, SaveSlotBaseName), 1);
}

TEST_F(SaveFileVariables, WritesGoToTheSnapshotAtOnceAndToTheFileOncePerFlush) {
    // No file yet: an empty file at once, a complete save at the flush.
    WriteSaveFileInt(5, 2000002, 11, SaveSlotBaseName);
    WriteSaveFileString(5, 3000000, "まとめて", SaveSlotBaseName);
    WriteSaveFileInt(5, 1150000, 3, SaveSlotBaseName); // refused
    std::string path = SlotPath(5);
    ASSERT_TRUE(fs::exists(path));
    EXPECT_EQ(fs::file_size(path), 0u);
    EXPECT_EQ(ReadSaveFileInt(5, 2000002, SaveSlotBaseName), 11);
    EXPECT_EQ(ReadSaveFileString(5, 3000000, SaveSlotBaseName), "まとめて");
    EXPECT_EQ(g_SaveCache.DeferredWrites.size(), 1u);

    EXPECT_TRUE(FlushDeferredSaves());
    EXPECT_TRUE(g_SaveCache.DeferredWrites.empty());
    EXPECT_GT(fs::file_size(path), 0u);
    auto written = fs::last_write_time(path);
    EXPECT_TRUE(FlushDeferredSaves()); // nothing pending: the file is not written again
    EXPECT_EQ(fs::last_write_time(path), written);

    // The flushed file is a complete save: a fresh cache reads the values back.
    InitSaveCache(g_SaveCache);
    EXPECT_EQ(ReadSaveFileInt(5, 2000002, SaveSlotBaseName), 11);
    EXPECT_EQ(ReadSaveFileInt(5, 9000024, SaveSlotBaseName), 1);
    EXPECT_EQ(ReadSaveFileString(5, 3000000, SaveSlotBaseName), "まとめて");

    // An existing save keeps its other values; a write with slot -2 goes to "-02".
    WriteSaveFileInt(-2, 2000001, 8, SaveSlotBaseName);
    EXPECT_TRUE(fs::exists(folder.File("Save/SaveData-02.sav")));
    EXPECT_TRUE(g_Reports.empty());
}

TEST_F(SaveFileVariables, ARefusedLoadForPlayKeepsTheFilesValues) {
    // A save made by variable writes alone holds no changeable database: loading it for play is
    // refused, and its values stay readable and are not lost by the next write.
    WriteSaveFileInt(7, 2000002, 11, SaveSlotBaseName);
    ASSERT_TRUE(FlushDeferredSaves());
    EXPECT_EQ(ReadSaveFileInt(7, 2000002, SaveSlotBaseName), 11);
    g_Reports.clear();
    EXPECT_FALSE(LoadGameFromFile(g_SaveCache, 7, 1, 0, SaveSlotBaseName));
    EXPECT_EQ(g_Reports.size(), 1u);
    EXPECT_EQ(ReadSaveFileInt(7, 2000002, SaveSlotBaseName), 11);
    WriteSaveFileInt(7, 2000003, 12, SaveSlotBaseName);
    ASSERT_TRUE(FlushDeferredSaves());
    InitSaveCache(g_SaveCache);
    EXPECT_EQ(ReadSaveFileInt(7, 2000002, SaveSlotBaseName), 11);
    EXPECT_EQ(ReadSaveFileInt(7, 2000003, SaveSlotBaseName), 12);
}

TEST_F(SaveFileVariables, AFlushThatCannotWriteIsReported) {
    WriteSaveFileInt(6, 2000002, 1, SaveSlotBaseName);
    // A folder in the file's place: the complete file cannot replace it.
    std::string path = SlotPath(6);
    fs::remove(path);
    fs::create_directories(path + "/inside");
    g_Reports.clear();
    EXPECT_TRUE(FlushDeferredSaves());
    ASSERT_EQ(g_Reports.size(), 1u);
    EXPECT_EQ(g_Reports[0].Line1,
              "エラー：セーブデータが保存できませんでした、ファイルのアクセス権限を確認してください");
    EXPECT_EQ(g_Reports[0].Line2, "Save/SaveData06.sav");
    EXPECT_TRUE(g_SaveCache.DeferredWrites.empty());
}

// The empty file a variable write makes at once says why it could not be made, as a save does: a
// folder that leads out of the game folder is named as the game names the file, and nothing is
// written there. It is said once: the deferred writes of the file that fail the same way, at the
// end of the frame and after a later write, say nothing more.
TEST_F(SaveFileVariables, AFileThatCannotBeMadeSaysWhyOnce) {
    TestSupport::TempFolder outside;
    fs::create_symlink(outside.Path(), folder.File("Out"));
    SetProgramPath(folder.File("player"));
    g_Reports.clear();
    WriteSaveFileInt(0, 2000002, 1, "Out/Vars.sav");
    FlushDeferredSaves();
    WriteSaveFileInt(0, 2000003, 2, "Out/Vars.sav");
    FlushDeferredSaves();
    SetProgramPath("");
    ASSERT_EQ(g_Reports.size(), 1u);
    EXPECT_EQ(g_Reports[0].Line1, "ゲームフォルダ外部にはファイル出力できません。");
    EXPECT_EQ(g_Reports[0].Line2, "ゲームフォルダの外へのリンクがあります: Out/Vars.sav");
    EXPECT_TRUE(fs::is_empty(outside.Path()));
}

// A variable write waits in the save cache until the frame's end, and the save's file or its
// folder may be replaced by a link to the game's basic data meanwhile: the deferred write is judged
// where it lands, as the command's name was, and refused there with the save's own line; the basic
// data stay as they were.
TEST_F(SaveFileVariables, ADeferredWriteIsJudgedWhereItLands) {
    const std::string gameData = g_DataFolder + "BasicData/Game.dat";
    TestSupport::WriteText(gameData, "game data", TestSupport::Folders::Made);
    SetProgramPath(folder.File("player"));
    const struct {
        const char* Name;
        const char* Save;     // the save's name in the game folder
        const char* Replaced; // what becomes a link, and to what
        std::string LinkedTo;
    } cases[] = {
        {"the file", "Box/Vars.sav", "Box/Vars.sav", gameData},
        {"its folder", "Folder/Game.dat", "Folder", g_DataFolder + "BasicData"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        WriteSaveFileInt(0, 2000002, 7, c.Save);
        ASSERT_TRUE(fs::exists(folder.File(c.Save)));
        const std::string replaced = folder.File(c.Replaced);
        fs::rename(replaced, replaced + "-away");
        fs::create_symlink(c.LinkedTo, replaced);
        g_Reports.clear();
        FlushDeferredSaves();
        EXPECT_EQ(TestSupport::ReadText(gameData), "game data");
        EXPECT_TRUE(fs::is_symlink(replaced));
        ASSERT_EQ(g_Reports.size(), 1u);
        EXPECT_EQ(
            g_Reports[0].Line1,
            "【セーブ処理】ゲームのデータファイル、プレイヤー本体とGame.iniはセーブデータに使えません。");
        EXPECT_EQ(g_Reports[0].Line2, c.Save);
    }
    SetProgramPath("");
}

} // namespace
