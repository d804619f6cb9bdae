#pragma once

// Games run by the real player in a test: the sample game or a game built from a description (a
// minimal game of the test's own maps and common events, adjusted where the test needs more), the
// test build's player linked into the game folder (a game folder holds its player), the player run
// there headless, and the save a run left, read with the engine's own reader (which takes the
// changeable database's definitions from the game's data folder).

#include "data/DataPaths.h"
#include "interpreter/SaveFiles.h"
#include "tools/gamejson/GameJson.h"

#include "tests/TestSupport/Commands.h"
#include "tests/TestSupport/FileContents.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace GameRunSupport {

using GameJson::Json;

// ---- A minimal game ----

// A map of a minimal game: its size in tiles and its events (MapEvent).
struct GameMap {
    std::string Name = "Room";
    int Width = 20;
    int Height = 15;
    std::vector<Json> Events = {};
};

// What a minimal game holds; the rest is what every game needs and no more.
struct MinimalGame {
    std::string Title = "Minimal";
    // "MapData/Map000.mps", "MapData/Map001.mps", …: the rows of system database type 0 in order,
    // each with no music of its own.
    std::vector<GameMap> Maps = {GameMap{}};
    // The records of "CommonEvent.dat" (Number, Name, Trigger, ConditionVariable, Commands, …).
    std::vector<Json> CommonEvents = {Json{{"Number", 0}, {"Name", "None"}}};
    // Where the player starts (system database type 7 row 0): map and tile.
    int StartMap = 0;
    int StartX = 2;
    int StartY = 7;
    // Settings of "Game.dat" (by name or number) over the minimal ones: 32-pixel tiles, 60 frames
    // a second, the window at scale 1.
    Json Settings = Json::object();
    // Rows a message or a choice reads: three window images with no file of their own (type 10)
    // and the white text colour (type 12 row 0).
    bool Messages = false;
    // Further file entries of the description, and files copied from beside it ("Copy").
    std::vector<Json> Files = {};
    std::vector<Json> Copy = {};
};

// A map event at tile (x, y) with its pages (EventPage, or as the game builder reads them); with
// none it keeps the builder's default page.
inline Json MapEvent(int id, const std::string& name, int x, int y, const std::vector<Json>& pages = {}) {
    Json event = {{"Id", id}, {"Name", name}, {"X", x}, {"Y", y}};
    if (!pages.empty()) event["Pages"] = pages;
    return event;
}

// An event page that the trigger starts (0 by the decision key, 1 by itself, 2 in parallel, 3 by
// the player's touch, …) and that runs the commands.
inline Json EventPage(int trigger, const Json& commands) {
    return {{"Conditions", {{"Trigger", trigger}}}, {"Commands", commands}};
}

// The description of the minimal game for the game builder (zolk-gamebuild, GameJson): "Game.dat"
// for a 640 x 480 screen and game data version 300; the common events; one tileset; the system
// database with a row for each map, the start and ten normal variables (type 14) among its sixteen
// types; an empty user and changeable database; the maps; and the further files.
inline Json MinimalGameDescription(const MinimalGame& game) {
    const Json plain = {{"ItemIds", {2000}}};
    Json types = Json::array();
    for (int type = 0; type < 16; ++type) types.push_back(plain);
    Json defs = Json::array();
    for (int type = 0; type < 16; ++type) defs.push_back(Json::object());
    Json mapRows = Json::array();
    for (std::size_t map = 0; map < game.Maps.size(); ++map) {
        std::string number = std::to_string(map);
        if (number.size() < 3) number.insert(0, 3 - number.size(), '0');
        mapRows.push_back({{"Ints", {-1, -1}}, {"Strings", {"MapData/Map" + number + ".mps"}}});
    }
    types[0] = {{"ItemIds", {2000, 1000, 1001}}, {"Rows", mapRows}};
    defs[0]["Name"] = "Maps";
    types[7] = {{"ItemIds", {1000, 1001, 1002}},
                {"Rows", Json::array({{{"Ints", {game.StartMap, game.StartX, game.StartY}}}})}};
    defs[7]["Name"] = "Start";
    if (game.Messages) {
        const Json noImage = {{"Strings", {""}}, {"Ints", {1}}};
        types[10] = {{"ItemIds", {2000, 1000}}, {"Rows", Json::array({noImage, noImage, noImage})}};
        defs[10]["Name"] = "Windows";
        types[12] = {{"ItemIds", {1000, 1001, 1002}}, {"Rows", Json::array({{{"Ints", {255, 255, 255}}}})}};
        defs[12]["Name"] = "Text colours";
    }
    types[14]["Rows"] = Json::array();
    for (int row = 0; row < 10; ++row) types[14]["Rows"].push_back(Json::object());
    defs[14]["Name"] = "Variables";

    Json settings = {{"ChipSize", 32}, {"FrameRate", 60}, {"WindowScale", 1}};
    settings.update(game.Settings);
    Json files = Json::array();
    files.push_back(
        {{"Path", "BasicData/Game.dat"},
         {"Data",
          {{"Settings", settings},
           {"Texts", {{"GameTitle", game.Title}}},
           {"Values", {{"GameDataVersion", 300}, {"ScreenWidth", 640}, {"ScreenHeight", 480}}}}}});
    files.push_back({{"Path", "BasicData/CommonEvent.dat"}, {"Data", game.CommonEvents}});
    files.push_back({{"Path", "BasicData/TileSetData.dat"}, {"Data", Json::array({{{"Name", "Open"}}})}});
    files.push_back({{"Path", "BasicData/SysDataBase.dat"}, {"Data", {{"Types", types}, {"Defs", defs}}}});
    files.push_back({{"Path", "BasicData/DataBase.dat"},
                     {"Data", {{"Types", Json::array({plain})}, {"Defs", Json::array({Json::object()})}}}});
    files.push_back(
        {{"Path", "BasicData/CDataBase.dat"},
         {"Data",
          {{"Types", Json::array({{{"ItemIds", {1000}}}})}, {"Defs", Json::array({Json::object()})}}}});
    for (std::size_t map = 0; map < game.Maps.size(); ++map) {
        const GameMap& data = game.Maps[map];
        Json entry = {{"Path", mapRows[map]["Strings"][0]},
                      {"Data", {{"Name", data.Name}, {"Width", data.Width}, {"Height", data.Height}}}};
        if (!data.Events.empty()) entry["Data"]["Events"] = data.Events;
        files.push_back(entry);
    }
    for (const Json& file : game.Files) files.push_back(file);
    Json description = {{"Files", files}};
    if (!game.Copy.empty()) description["Copy"] = game.Copy;
    return description;
}

// The "Data" of a description's file entry by its path ("BasicData/SysDataBase.dat", …), for a
// test to change; throws std::invalid_argument when the description has no such file.
inline Json& GameFileData(Json& description, const std::string& path) {
    for (Json& file : description["Files"])
        if (file.value("Path", "") == path) return file["Data"];
    throw std::invalid_argument("the game has no file " + path);
}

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
// takes the place of SDL's dummy one), the environment's
// settings and the arguments, for at most the given seconds (a player that does not end when asked
// to then is killed 10 s later); what it writes goes to "output.txt" in the game folder. Its exit
// code (TestSupport::RunCommand).
inline int RunPlayer(const std::filesystem::path& game, const std::string& environment,
                     const std::string& arguments = "", int seconds = 120) {
    LinkPlayer(game);
    return TestSupport::RunCommand("cd " + TestSupport::Quote(game.string()) +
                                   " && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy " +
                                   environment + " " + TestSupport::TimeLimited(seconds) + "./zolk " +
                                   arguments + " >output.txt 2>&1");
}
#endif

} // namespace GameRunSupport
