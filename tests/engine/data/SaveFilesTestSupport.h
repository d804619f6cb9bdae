/*
 * Swaps the engine's globals for a small throwaway game during one test and puts them back
 * afterwards. SetUp copies the globals into the saved members, points the folders into the
 * temporary folder, starts from a fresh variable store and picture list, and finally writes the
 * map and database files from the live databases. The helpers work on the same globals, so a test
 * can change the live game with FillLiveGame, save it and load it again from disk. TearDown copies
 * the saved members back before the base fixture cleans up.
 */
#pragma once

// Fixture of the save-file tests: the variable-store fixture's small game, a temporary game
// folder with the data files a save needs, a game title, and the live state and save cache
// restored afterwards.

#include "data/BasicGameInfo.h"
#include "data/DatFileHeader.h"
#include "data/DataPaths.h"
#include "data/DatabaseFiles.h"
#include "data/InputReplay.h"
#include "data/MapData.h"
#include "frame/PlayerStartup.h"
#include "interpreter/SaveFileVariables.h"
#include "interpreter/SaveFiles.h"
#include "tests/TestSupport/FileContents.h"
#include "tests/TestSupport/TempFolder.h"
#include "tests/engine/data/VariableStoreTestSupport.h"

#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace SaveFilesTest {

inline const std::string kTitle = "セーブの試験";

class SaveFixture : public VariableStoreTest::StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        char cwd[4096];
        // If getcwd fails, savedCwd_ stays empty and TearDown leaves the working directory as it
        // is.
        if (getcwd(cwd, sizeof cwd)) savedCwd_ = cwd;
        savedGameFolder_ = g_GameFolder;
        savedDataFolder_ = g_DataFolder;
        savedInfo_ = g_BasicGameInfo;
        savedStore_ = g_VariableStore;
        savedPictures_ = g_PictureList;
        savedPlayback_ = g_ReplayPlayback;
        savedTestPlay_ = g_TestPlay;
        savedCdbKinds_ = g_CdbItemKinds;
        savedCdbDefaults_ = g_CdbItemDefaults;
        savedCdbRows_ = g_CdbRowCounts;
        savedProjectSeed_ = g_UserDbProjectSeed;
        savedProjectProtected_ = g_UserDbProjectProtected;
        g_ReplayPlayback = 0;
        g_TestPlay = 0;

        g_GameFolder = folder.Slashed();
        g_DataFolder = folder.File("Data/");
        savedDataPath_ = g_DataPath;
        g_DataPath = g_DataFolder;
        if (g_BasicGameInfo.Texts.empty()) g_BasicGameInfo.Texts.resize(1);
        g_BasicGameInfo.Texts[TextGameTitle] = kTitle;
        InitSaveCache(g_SaveCache);

        g_VariableStore = Game_VariableStore();
        // The new store has to be tied to the live system state again; TearDown does the same
        // after copying the old store back.
        g_VariableStore.SystemState = &g_SystemState;
        g_PictureList = Game_PictureList();
        // The map file comes first: writing it edits system database type 0, and
        // WriteDatabaseFiles then stores that edited database on disk.
        WriteMapFile();
        WriteDatabaseFiles();
    }

    void TearDown() override {
        // Drops what the test left in the cache, which belongs to the temporary folder.
        InitSaveCache(g_SaveCache);
        if (!savedCwd_.empty()) (void)chdir(savedCwd_.c_str());
        g_GameFolder = savedGameFolder_;
        g_DataFolder = savedDataFolder_;
        g_DataPath = savedDataPath_;
        g_BasicGameInfo = savedInfo_;
        g_VariableStore = savedStore_;
        g_VariableStore.SystemState = &g_SystemState;
        g_PictureList = savedPictures_;
        g_ReplayPlayback = savedPlayback_;
        g_TestPlay = savedTestPlay_;
        // A load for play reloads the databases, which sets these.
        g_CdbItemKinds = savedCdbKinds_;
        g_CdbItemDefaults = savedCdbDefaults_;
        g_CdbRowCounts = savedCdbRows_;
        g_UserDbProjectSeed = savedProjectSeed_;
        g_UserDbProjectProtected = savedProjectProtected_;
        StoreFixture::TearDown();
    }

    // The current map's file, named by item 0 of its row in system database type 0, so that a
    // load for play can load the map again.
    void WriteMapFile() {
        const std::string name = "Map002.mps";
        Game_Database& system = g_SystemDatabase;
        DbTypeData& maps = system.Types[0];
        // One string item per row, so the file name sits in Strings[0]. The other rows get an
        // empty name, and the item names and defaults below are cut to the same single entry.
        maps.ItemIds = {DbStringItemBase};
        for (DbDataRow& row : maps.Rows) {
            row.Ints.clear();
            row.Strings.assign(1, std::string());
        }
        // The current map number must be a valid row index of type 0.
        maps.Rows[static_cast<std::size_t>(g_CurrentMap.MapNumber)].Strings[0] = name;
        system.Defs[0].ItemNames.assign(1, std::string());
        system.Defs[0].ItemDefaults.assign(1, 0);
        g_CurrentMap.Map.Name = "map";
        std::vector<std::uint8_t> file;
        // ASSERT_TRUE returns from the enclosing function on failure, so this one has to stay
        // void.
        ASSERT_TRUE(BuildMapFile(g_CurrentMap.Map, DatWriteOptions{}, MapFileOptions{}, file));
        std::filesystem::create_directories(g_DataPath);
        TestSupport::WriteBytes(g_DataPath + name, file);
    }

    // The three database file pairs of the fixture's databases.
    void WriteDatabaseFiles() {
        std::filesystem::create_directories(g_DataFolder + "BasicData");
        DatWriteOptions options;
        const std::pair<const char*, const Game_Database*> pairs[] = {
            {SystemDbBaseName, &g_SystemDatabase},
            {UserDbBaseName, &g_UserDatabase},
            {ChangeableDbBaseName, &g_ChangeableDatabase},
        };
        for (const auto& [base, database] : pairs) {
            TestSupport::WriteBytes(g_DataFolder + base + DbDatExtension,
                                    BuildDatabaseDatFile(*database, options));
            TestSupport::WriteBytes(g_DataFolder + base + DbProjectExtension,
                                    BuildDatabaseProjectFile(*database, options));
        }
    }

    // Some state worth saving in the live game.
    void FillLiveGame() {
        // The variable ids are a range's base plus an index. A negative number and multi-byte
        // texts are among the values, so a lost sign or a wrong encoding shows after a round trip.
        g_VariableStore.StoreVariableInt(2000000 + 3, 1234);
        g_VariableStore.StoreVariableInt(2100000 + 1, -77);
        g_VariableStore.StoreVariableString(3000000 + 1, nullptr, "文字列 one");
        g_ChangeableDatabase.WriteDbInt(1, 2, 0, 4242);
        g_ChangeableDatabase.WriteDbString(2, 3, 1, "可変");
    }

    std::string SlotPath(int slot) const { return BuildSaveFilePath(slot, SaveSlotBaseName); }

    // The file with its body unscrambled and its seeds cleared: a plain file a test can edit.
    static std::vector<std::uint8_t> PlainFile(const std::string& path) {
        std::vector<std::uint8_t> bytes = TestSupport::ReadBytes(path);
        // The seeds are read before they are cleared below, since unscrambling needs the ones the
        // file was written with. The file must hold at least ten bytes.
        std::uint8_t seeds[3] = {bytes[0], bytes[3], bytes[9]};
        ScrambleDatBodyCore(bytes.data(), SaveHeaderSize, static_cast<std::int32_t>(bytes.size()), 3, seeds,
                            DatChecksumNone, nullptr);
        bytes[0] = bytes[3] = bytes[9] = 0;
        // Zero here too, as in the plain files that LaySaveFile builds.
        bytes[2] = 0;
        return bytes;
    }

    // Made before SetUp runs and destroyed after TearDown, so its path is valid in both.
    TestSupport::TempFolder folder;

private:
    std::string savedCwd_, savedGameFolder_, savedDataFolder_, savedDataPath_;
    BasicGameInfo savedInfo_;
    // A mere holder until SetUp assigns the live store to it.
    Game_VariableStore savedStore_{Game_VariableStore::NoReset{}};
    Game_PictureList savedPictures_;
    std::uint8_t savedPlayback_ = 0;
    int savedTestPlay_ = 0;
    std::vector<std::vector<std::int32_t>> savedCdbKinds_, savedCdbDefaults_;
    std::vector<std::int32_t> savedCdbRows_;
    std::uint8_t savedProjectSeed_ = 0;
    std::uint8_t savedProjectProtected_ = 0;
};

} // namespace SaveFilesTest
