#pragma once

// Games run by the real player in a test: the sample game or a game built from a description, the
// test build's player linked into the game folder (a game folder holds its player), the player run
// there headless, and the save a run left, read with the engine's own reader (which takes the
// changeable database's definitions from the game's data folder).

#include "data/DataPaths.h"
#include "interpreter/SaveFiles.h"
#include "tools/gamejson/GameJson.h"

#include "tests/TestSupport/Commands.h"
#include "tests/TestSupport/FileContents.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace GameRunSupport {

// Reads a save of the game folder ("Save/SaveData01.sav" unless named); false when it is missing
// or damaged.
inline bool ReadSave(const std::filesystem::path& game, Game_SaveState& snapshot,
                     const std::string& file = "Save/SaveData01.sav") {
    if (!std::filesystem::exists(game / file)) return false;
    const std::string text = TestSupport::ReadText(game / file);
    const std::string savedFolder = g_DataFolder;
    const std::string savedPath = g_DataPath;
    g_DataFolder = g_DataPath = (game / "Data").string() + "/";
    SaveFileInfo info;
    const bool read = ReadSaveFileBytes(std::vector<std::uint8_t>(text.begin(), text.end()), snapshot, info,
                                        nullptr) == SaveReadResult::Ok;
    g_DataFolder = savedFolder;
    g_DataPath = savedPath;
    return read;
}

#ifdef ZOLK_SAMPLE_GAME
// The sample game's description, as the game builder reads it (with its comments).
inline GameJson::Json SampleGameDescription() {
    std::ifstream in(ZOLK_SAMPLE_GAME);
    return GameJson::Json::parse(in, nullptr, true, true);
}

// Builds the sample game, or a description changed from it, into folder; the files it copies are
// taken from beside the sample's description.
inline void BuildSampleGame(const std::filesystem::path& folder,
                            const GameJson::Json& description = SampleGameDescription()) {
    GameJson::BuildGameFolder(description, std::filesystem::path(ZOLK_SAMPLE_GAME).parent_path(), folder);
}
#endif

#ifdef ZOLK_GAMEBUILD_TOOL
// Builds a game with zolk-gamebuild from its description, written to folder/game.json, into
// folder/game; the tool's exit code.
inline int BuildGameWithTool(const std::string& description, const std::filesystem::path& folder) {
    TestSupport::WriteText(folder / "game.json", description);
    return TestSupport::RunCommand(std::string(ZOLK_GAMEBUILD_TOOL) + " " +
                                   TestSupport::Quote((folder / "game.json").string()) + " " +
                                   TestSupport::Quote((folder / "game").string()));
}
#endif

#ifdef ZOLK_PLAYER
// Links the test build's player into the game folder as "zolk"; a link already there stays.
inline void LinkPlayer(const std::filesystem::path& game) {
    if (!std::filesystem::exists(std::filesystem::symlink_status(game / "zolk")))
        std::filesystem::create_symlink(ZOLK_PLAYER, game / "zolk");
}

// Runs the player linked into the game folder there, headless (a driver the environment names
// takes the place of SDL's dummy one), with the environment's settings and the arguments, for at
// most the given seconds (a player that does not end when asked to then is killed 10 s later);
// what it writes goes to "output.txt" in the game folder. Its exit code (TestSupport::RunCommand).
inline int RunPlayer(const std::filesystem::path& game, const std::string& environment,
                     const std::string& arguments = "", int seconds = 120) {
    LinkPlayer(game);
    return TestSupport::RunCommand("cd " + TestSupport::Quote(game.string()) +
                                   " && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy " + environment +
                                   " timeout -k 10 " + std::to_string(seconds) + " ./zolk " + arguments +
                                   " >output.txt 2>&1");
}
#endif

} // namespace GameRunSupport
