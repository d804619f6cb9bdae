#pragma once

// A small game for whole-player runs of the program's ends, with music playing: two maps, the
// sample game's Ogg piece (streamed as music is) or a MIDI file as music row 0, and one common
// event that starts by itself while normal variable 1 is 0, whose commands each test gives. Its
// data files are scrambled with checksums, the system database protected; "Game.dat" has no
// checksum.

#include "gamejson/GameJson.h"

#include "tests/TestSupport/FileContents.h"
#include "tests/engine/world/GameRunSupport.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace MusicGame {

// The game's description with commands (a JSON list of commands) for its common event.
inline GameJson::Json Description(const std::string& commands) {
    using GameRunSupport::Json;
    Json description = GameRunSupport::MinimalGameDescription(
        {.Title = "Music",
         .Maps = {{.Name = "West"}, {.Name = "East"}},
         .CommonEvents = {Json{{"Name", "Run"},
                               {"Trigger", 33},
                               {"ConditionVariable", 2000001},
                               {"ConditionValue", 0},
                               {"Commands", Json::parse(commands)}}},
         .Settings = {{"MidiUse", 0}},
         .Copy = {Json{{"From", "sound/town_theme.ogg"}, {"To", "Data/BGM/theme.ogg"}}}});
    Json& system = GameRunSupport::GameFileData(description, "BasicData/SysDataBase.dat");
    const auto sounds = [](const char* file) {
        return Json{{"ItemIds", {2000, 1000, 1001, 1002}},
                    {"Rows", Json::array({{{"Strings", {file}}, {"Ints", {80, 0, 0}}}})}};
    };
    system["Types"][1] = sounds("BGM/theme.ogg");
    system["Defs"][1]["Name"] = "Music";
    system["Types"][2] = system["Types"][3] = sounds("");
    const Json noImage = {{"Strings", {""}}, {"Ints", {1}}};
    system["Types"][10] = {{"ItemIds", {2000, 1000}}, {"Rows", Json::array({noImage, noImage, noImage})}};
    system["Defs"][10]["Name"] = "Windows";
    for (Json& file : description["Files"]) {
        const std::string path = file["Path"];
        if (path == "BasicData/Game.dat") continue;
        file["Form"] = path == "BasicData/SysDataBase.dat" ? "protected" : "scrambled";
        file["Seeds"] = path == "BasicData/SysDataBase.dat"   ? Json{9, 8, 7}
                        : path == "BasicData/CommonEvent.dat" ? Json{5, 6, 7}
                                                              : Json{11, 22, 33};
    }
    return description;
}

// Builds the game into folder with commands for its common event; the music file is taken from
// beside the sample game's description.
inline void Build(const std::string& commands, const std::filesystem::path& sampleDescription,
                  const std::filesystem::path& folder) {
    GameJson::BuildGameFolder(Description(commands), sampleDescription.parent_path(), folder);
}

// The description with MIDI on and, for music row 0, the MIDI file music (below the data folder),
// which the description leaves to the test to put there.
inline GameJson::Json MidiDescription(const std::string& commands, const std::string& music) {
    GameJson::Json description = Description(commands);
    GameRunSupport::GameFileData(description, "BasicData/Game.dat")["Settings"]["MidiUse"] = 1;
    GameRunSupport::GameFileData(description,
                                 "BasicData/SysDataBase.dat")["Types"][1]["Rows"][0]["Strings"][0] = music;
    description.erase("Copy");
    return description;
}

// Commands (a JSON list's items, without its brackets) that wait a frame at a time, at most frames
// frames, until the music plays: its play position (read into normal variable 2 by the variable
// operation+ command) has moved on from 0. A MIDI song asked for while the sound font is still
// being read starts once it is ready, which takes longer with a large font.
inline std::string WaitUntilMusicPlays(int frames) {
    return R"({"Ints": [179, )" + std::to_string(frames) + R"(]},
        {"Ints": [180, 1], "Indent": 1}, {"Ints": [124, 2000002, 12288, 3], "Indent": 1},
        {"Ints": [111, 1, 2000002, 0, 16], "Indent": 1}, {"Ints": [401, 1], "Indent": 1},
        {"Ints": [171], "Indent": 2}, {"Ints": [499], "Indent": 1}, {"Ints": [498]})";
}

// Builds the game with MIDI on and, for music row 0, the MIDI file "BGM/song.mid" holding song.
inline void BuildWithMidiMusic(const std::string& commands, const std::vector<std::uint8_t>& song,
                               const std::filesystem::path& folder) {
    GameJson::BuildGameFolder(MidiDescription(commands, "BGM/song.mid"), folder, folder);
    TestSupport::WriteBytes(folder / "Data/BGM/song.mid", song, TestSupport::Folders::Made);
}

} // namespace MusicGame
