// The test-play data reload over the sample game's data files: after the editor changed them, the
// reload brings the new common events, user database and map events in, keeps the changeable
// database, the variables and the view, and leaves the main runner idle.

#include "tests/engine/world/WorldTestSupport.h"

#include "tests/TestSupport/TempFolder.h"
#include "tests/engine/world/GameRunSupport.h"

#include "data/DataPaths.h"
#include "data/DatabaseFiles.h"
#include "frame/TitleProcessing.h"
#include "gamejson/GameJson.h"
#include "presentation/SoundManager.h"

#include <filesystem>
#include <fstream>

#if defined(ZOLK_SAMPLE_GAME)
namespace {

namespace fs = std::filesystem;
using namespace WorldTest;
using GameJson::Json;

// The description entry of the file at path.
Json& FileEntry(Json& description, const std::string& path) {
    for (Json& file : description["Files"])
        if (file["Path"] == path) return file;
    throw std::runtime_error("no file " + path);
}

class TestPlayReloadTest : public WorldFixture {
protected:
    void SetUp() override {
        WorldFixture::SetUp();
        saved_ = {g_UserDatabase, g_ChangeableDatabase, g_SystemDatabase};
        savedNames_ = g_CommonEventNameIndex;
        savedFolders_ = {g_GameFolder, g_DataFolder, g_DataPath};
        description_ = GameRunSupport::SampleGameDescription();
        source_ = fs::path(ZOLK_SAMPLE_GAME).parent_path();
        GameJson::BuildGameFolder(description_, source_, folder_.Path());
        // The data files are read from the data folder, named here with the whole path so that
        // the current folder does not matter.
        g_GameFolder = folder_.Slashed();
        g_DataFolder = g_GameFolder + "Data/";
        g_DataPath = g_DataFolder;
    }
    void TearDown() override {
        g_UserDatabase = saved_[0];
        g_ChangeableDatabase = saved_[1];
        g_SystemDatabase = saved_[2];
        LinkDatabases();
        BuildDbNameIndexes();
        g_CommonEventNameIndex = savedNames_;
        g_GameFolder = savedFolders_[0];
        g_DataFolder = savedFolders_[1];
        g_DataPath = savedFolders_[2];
        WorldFixture::TearDown();
    }

    // The game as title processing leaves it, on the sample's town map.
    static void LoadGame() {
        LoadAllDatabases(false);
        LinkDatabases();
        BuildDbNameIndexes();
        InitCommonEventList(g_CommonEvents);
        ASSERT_EQ(LoadCommonEventFile("BasicData/CommonEvent.dat"), 1);
        RebuildCommonEventNameIndex();
        SizeStore();
        g_CurrentMap = Game_MapState();
        LoadTilesetFile(g_CurrentMap.Tilesets);
        g_CurrentMap.LoadMap(0);
    }

    TestSupport::TempFolder folder_;
    Json description_;
    fs::path source_;

private:
    std::vector<Game_Database> saved_;
    std::map<std::string, std::int32_t> savedNames_;
    std::vector<std::string> savedFolders_;
};

TEST_F(TestPlayReloadTest, TheEditorsChangesArriveAndThePlayStays) {
    LoadGame();
    ASSERT_EQ(g_CurrentMap.Events.size(), 4u);
    ASSERT_EQ(g_CommonEvents.size(), 2u);
    // The game runs: a message holds the main runner, a variable is set, the view has scrolled.
    StartEventRunner(g_MainEventRunner, g_CommonEvents[0].Commands, -1, 0);
    g_MainEventRunner.WindowWaitFlag = true;
    Var(1) = 77;
    g_CurrentMap.ScrollX = 4 * 96;
    g_CurrentMap.ScrollY = 4 * 40;

    // The editor adds a common event that repeats a name, renames the hero, changes the
    // changeable database's default and puts a chest on the map.
    Json& commons = FileEntry(description_, "BasicData/CommonEvent.dat")["Data"];
    commons.push_back({{"Number", 2}, {"Name", "Greeting"}, {"Commands", Json::array({{{"Ints", {-1}}}})}});
    FileEntry(description_, "BasicData/DataBase.dat")["Data"]["Types"][0]["Rows"][0]["Strings"][0] =
        "Heroine";
    FileEntry(description_, "BasicData/CDataBase.dat")["Data"]["Types"][0]["Rows"][0]["Ints"][0] = 5;
    Json chest = {{"Id", 4}, {"Name", "Chest"}, {"X", 3}, {"Y", 3}, {"Pages", Json::array({Json::object()})}};
    FileEntry(description_, "MapData/Map000.mps")["Data"]["Events"].push_back(chest);
    GameJson::BuildGameFolder(description_, source_, folder_.Path());

    ReloadGameDataForTest();

    EXPECT_EQ(g_CommonEvents.size(), 3u);
    EXPECT_EQ(g_CommonEventNameIndex.at("Greeting"), 2) << "the later of two names wins";
    EXPECT_EQ(g_UserDatabase.ReadDbString(0, 0, 0), "Heroine");
    EXPECT_EQ(g_ChangeableDatabase.ReadDbInt(0, 0, 0), 100) << "the changeable database is kept";
    EXPECT_EQ(g_DbDataNameIndex[DbIndexSlotUser].size(), 1u);
    ASSERT_EQ(g_CurrentMap.Events.size(), 5u);
    EXPECT_EQ(g_CurrentMap.Events[4].Definition.Name, "Chest");
    EXPECT_EQ(g_CurrentMap.MapNumber, 0);
    EXPECT_EQ(g_CurrentMap.ScrollX, 4 * 96);
    EXPECT_EQ(g_CurrentMap.ScrollY, 4 * 40);
    EXPECT_FALSE(IsRunnerActive(g_MainEventRunner));
    EXPECT_FALSE(g_MainEventRunner.WindowWaitFlag);
    EXPECT_EQ(Var(1), 77);
    EXPECT_EQ(g_RuntimeState.PanoramaReload, 1);
    EXPECT_EQ(g_ChangeableDatabase.SystemDb, &g_SystemDatabase);
}

} // namespace
#endif
