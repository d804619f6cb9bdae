// Save files through the JSON mapping and the dump tool: a save written by the engine dumps
// with its variables, changeable database and title; a damaged save is refused and left alone.

#include "tools/gamejson/GameJson.h"

#include "tests/TestSupport/Commands.h"
#include "tests/TestSupport/FileContents.h"
#include "tests/engine/data/SaveFilesTestSupport.h"
#include "tests/engine/data/SaveLayoutTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using GameJson::FileKind;
using GameJson::Json;
using TestSupport::Quote;

class GameJsonSave : public SaveFilesTest::SaveFixture {
protected:
    // A save of the fixture's filled game; g_DataFolder then names no folder, so the reader
    // must find the data folder from the save's path.
    std::string WriteSave() {
        FillLiveGame();
        EXPECT_TRUE(SaveGameToFile(7, SaveSlotBaseName));
        g_DataFolder = "nowhere/";
        return SlotPath(7);
    }

    // Runs the dump tool; its exit code, standard output and error.
    int Dump(const std::string& arguments, std::string& out, std::string& err) {
#ifdef ZOLK_DATA_TOOL
        const TestSupport::CommandRun run =
            TestSupport::RunCapturing(Quote(ZOLK_DATA_TOOL) + " dump " + arguments);
        out = run.Output;
        err = run.Errors;
        return run.ExitCode;
#else
        (void)arguments, (void)out, (void)err;
        return -1;
#endif
    }
};

TEST_F(GameJsonSave, SaveDumpsWithItsVariablesDatabaseAndTitle) {
    const std::string path = WriteSave();
    std::vector<std::uint8_t> bytes = TestSupport::ReadBytes(path);
    ASSERT_EQ(GameJson::DetectFileKind(path, bytes), FileKind::Save);
    ASSERT_EQ(GameJson::FileKindFromName("save"), FileKind::Save);

    std::vector<std::string> messages;
    Json entry = GameJson::ReadDataFile(bytes, FileKind::Save, path, messages);
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(g_DataFolder, "nowhere/"); // put back after reading
    EXPECT_EQ(entry["Kind"], "Save");
    EXPECT_EQ(entry["Title"], SaveFilesTest::kTitle);
    EXPECT_EQ(entry["Version"], SaveFormatVersion);
    EXPECT_EQ(entry["Utf8"], true);
    const Json& store = entry["Data"]["VariableStore"];
    EXPECT_EQ(store["IntGroups"][0][3], 1234);
    EXPECT_EQ(store["IntGroups"][1][1], -77);
    EXPECT_EQ(store["Strings"][1], "文字列 one");
    // The changeable database as the live game held it, cells included.
    EXPECT_EQ(entry["Data"]["ChangeableDatabase"], GameJson::ToJson(g_ChangeableDatabase));
    EXPECT_NE(GameJson::FormatJson(entry["Data"]["ChangeableDatabase"]).find("4242"), std::string::npos);
    EXPECT_EQ(entry["Data"]["Replay"]["EntryCodes"], Json::array()); // no recording in this save

    // The tool finds the data folder beside the save's folder, or takes it from --data.
    std::string out, err;
    ASSERT_EQ(Dump(Quote(path), out, err), 0) << err;
    EXPECT_EQ(Json::parse(out), entry);
    fs::create_directories(folder.File("elsewhere/Save"));
    const std::string moved = folder.File("elsewhere/Save/SaveData07.sav");
    fs::rename(path, moved);
    EXPECT_EQ(Dump(Quote(moved), out, err), 1);
    EXPECT_NE(err.find("--data"), std::string::npos) << err;
    ASSERT_EQ(Dump("--data " + Quote(folder.File("Data")) + " " + Quote(moved), out, err), 0) << err;
    EXPECT_EQ(Json::parse(out)["Data"]["VariableStore"]["IntGroups"][0][3], 1234);

    // Saves are not built from descriptions.
    EXPECT_THROW(GameJson::BuildDataFile(entry, FileKind::Save, "entry"), GameJson::Error);
}

TEST_F(GameJsonSave, HandLaidSavesOfOldAndCurrentVersionsDump) {
    fs::create_directories(folder.File("Save"));
    const std::string path = folder.File("Save/SaveData03.sav");
    for (int version : {100, 125, 140}) {
        TestSupport::WriteBytes(path, SaveLayout::LaySaveFile(version, SaveFilesTest::kTitle));
        std::string out, err;
        ASSERT_EQ(Dump(Quote(path), out, err), 0) << version << ": " << err;
        const Json entry = Json::parse(out);
        EXPECT_EQ(entry["Version"], version);
        EXPECT_EQ(entry["Data"]["VariableStore"]["IntGroups"][0][3], 1234);
        EXPECT_TRUE(fs::exists(path));
    }
}

TEST_F(GameJsonSave, DamagedSaveIsRefusedAndLeftInPlace) {
    const std::string path = WriteSave();
    const std::vector<std::uint8_t> good = TestSupport::ReadBytes(path);
    const struct {
        const char* Name;
        std::size_t Keep; // bytes kept from the front
        std::size_t Flip; // body byte flipped (0: none)
        const char* Says;
    } cases[] = {
        {"truncated", 12, 0, "too short"},
        {"cut", good.size() / 2, 0, "damaged"},
        {"flipped", good.size(), good.size() - 3, "damaged"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<std::uint8_t> bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(c.Keep));
        if (c.Flip) bytes[c.Flip] ^= 0x5A;
        std::vector<std::string> messages;
        try {
            GameJson::ReadDataFile(bytes, FileKind::Save, path, messages);
            ADD_FAILURE() << "read a damaged save";
        } catch (const GameJson::Error& error) {
            EXPECT_NE(std::string(error.what()).find(c.Says), std::string::npos) << error.what();
        }
        TestSupport::WriteBytes(path, bytes);
        std::string out, err;
        EXPECT_EQ(Dump(Quote(path), out, err), 1);
        EXPECT_NE(err.find(c.Says), std::string::npos) << err;
        EXPECT_TRUE(fs::exists(path));
        EXPECT_FALSE(fs::exists(path + SaveBrokenSuffix));
        EXPECT_EQ(TestSupport::ReadBytes(path), bytes);
    }
}

// Dumped from a game folder, a save leaves the player's "Log.txt" there as it was, and a folder
// without one gets none: the tool logs nowhere.
TEST_F(GameJsonSave, DumpLeavesTheLogOfTheFolderItRunsInAlone) {
#ifdef ZOLK_DATA_TOOL
    const std::string path = WriteSave();
    const std::string withLog = folder.File("with_log/"), withoutLog = folder.File("without_log/");
    fs::create_directories(withLog);
    fs::create_directories(withoutLog);
    const std::vector<std::uint8_t> playerLog = {'p', 'l', 'a', 'y', 'e', 'r', '\r', '\n'};
    TestSupport::WriteBytes(withLog + "Log.txt", playerLog);
    for (const std::string& at : {withLog, withoutLog}) {
        EXPECT_EQ(TestSupport::RunCommand("cd " + Quote(at) + " && " + Quote(ZOLK_DATA_TOOL) + " dump " +
                                          Quote(path) + " >" + Quote(folder.File("out.txt")) + " 2>&1"),
                  0)
            << at;
    }
    EXPECT_EQ(TestSupport::ReadBytes(withLog + "Log.txt"), playerLog);
    EXPECT_FALSE(fs::exists(withoutLog + "Log.txt"));
#else
    GTEST_SKIP() << "the data tool is not built";
#endif
}

} // namespace
