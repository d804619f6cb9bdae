#pragma once

// A small game for whole-player runs of the program's ends, with music playing: two maps, the
// sample game's Ogg piece (streamed as music is) or a MIDI file as music row 0, and one common
// event that starts by itself while normal variable 1 is 0, whose commands each test gives. Its
// data files are scrambled with checksums, the system database protected; "Game.dat" has no
// checksum.

#include "gamejson/GameJson.h"

#include "tests/TestSupport/FileContents.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace MusicGame {

inline const char* const kDescription = R"({
  "Files": [
    {"Path": "BasicData/Game.dat",
     "Data": {"Settings": {"ChipSize": 32, "FrameRate": 60, "WindowScale": 1, "MidiUse": 0},
              "Texts": {"GameTitle": "Music"},
              "Values": {"GameDataVersion": 300, "ScreenWidth": 640, "ScreenHeight": 480}}},
    {"Path": "BasicData/CommonEvent.dat", "Form": "scrambled", "Seeds": [5, 6, 7],
     "Data": [{"Name": "Run", "Trigger": 33, "ConditionVariable": 2000001, "ConditionValue": 0}]},
    {"Path": "BasicData/TileSetData.dat", "Form": "scrambled", "Seeds": [11, 22, 33], "Data": [{"Name": "Open"}]},
    {"Path": "BasicData/SysDataBase.dat", "Form": "protected", "Seeds": [9, 8, 7],
     "Data": {"Types": [
         {"ItemIds": [2000, 1000, 1001],
          "Rows": [{"Ints": [-1, -1], "Strings": ["MapData/Map000.mps"]},
                   {"Ints": [-1, -1], "Strings": ["MapData/Map001.mps"]}]},
         {"ItemIds": [2000, 1000, 1001, 1002], "Rows": [{"Strings": ["BGM/theme.ogg"], "Ints": [80, 0, 0]}]},
         {"ItemIds": [2000, 1000, 1001, 1002], "Rows": [{"Strings": [""], "Ints": [80, 0, 0]}]},
         {"ItemIds": [2000, 1000, 1001, 1002], "Rows": [{"Strings": [""], "Ints": [80, 0, 0]}]},
         {"ItemIds": [2000]}, {"ItemIds": [2000]}, {"ItemIds": [2000]},
         {"ItemIds": [1000, 1001, 1002], "Rows": [{"Ints": [0, 2, 7]}]},
         {"ItemIds": [2000]}, {"ItemIds": [2000]},
         {"ItemIds": [2000, 1000],
          "Rows": [{"Strings": [""], "Ints": [1]}, {"Strings": [""], "Ints": [1]}, {"Strings": [""], "Ints": [1]}]},
         {"ItemIds": [2000]}, {"ItemIds": [2000]}, {"ItemIds": [2000]},
         {"ItemIds": [2000], "Rows": [{}, {}, {}, {}, {}, {}, {}, {}, {}, {}]},
         {"ItemIds": [2000]}],
       "Defs": [{"Name": "Maps"}, {"Name": "Music"}, {}, {}, {}, {}, {}, {"Name": "Start"}, {}, {},
                {"Name": "Windows"}, {}, {}, {}, {"Name": "Variables"}, {}]}},
    {"Path": "BasicData/DataBase.dat", "Form": "scrambled", "Seeds": [11, 22, 33],
     "Data": {"Types": [{"ItemIds": [2000]}], "Defs": [{}]}},
    {"Path": "BasicData/CDataBase.dat", "Form": "scrambled", "Seeds": [11, 22, 33],
     "Data": {"Types": [{"ItemIds": [1000]}], "Defs": [{}]}},
    {"Path": "MapData/Map000.mps", "Form": "scrambled", "Seeds": [11, 22, 33],
     "Data": {"Name": "West", "Width": 20, "Height": 15}},
    {"Path": "MapData/Map001.mps", "Form": "scrambled", "Seeds": [11, 22, 33],
     "Data": {"Name": "East", "Width": 20, "Height": 15}}
  ],
  "Copy": [{"From": "sound/town_theme.ogg", "To": "Data/BGM/theme.ogg"}]
})";

// The game's description with commands (a JSON list of commands) for its common event.
inline GameJson::Json Description(const std::string& commands) {
    GameJson::Json description = GameJson::Json::parse(kDescription);
    for (auto& file : description["Files"])
        if (file["Path"] == "BasicData/CommonEvent.dat")
            file["Data"][0]["Commands"] = GameJson::Json::parse(commands);
    return description;
}

// Builds the game into folder with commands for its common event; the music file is taken from
// beside the sample game's description.
inline void Build(const std::string& commands, const std::filesystem::path& sampleDescription,
                  const std::filesystem::path& folder) {
    GameJson::BuildGameFolder(Description(commands), sampleDescription.parent_path(), folder);
}

// Builds the game with MIDI on and, for music row 0, the MIDI file "BGM/song.mid" holding song.
inline void BuildWithMidiMusic(const std::string& commands, const std::vector<std::uint8_t>& song,
                               const std::filesystem::path& folder) {
    GameJson::Json description = Description(commands);
    for (auto& file : description["Files"]) {
        if (file["Path"] == "BasicData/Game.dat") file["Data"]["Settings"]["MidiUse"] = 1;
        if (file["Path"] == "BasicData/SysDataBase.dat")
            file["Data"]["Types"][1]["Rows"][0]["Strings"][0] = "BGM/song.mid";
    }
    description.erase("Copy");
    GameJson::BuildGameFolder(description, folder, folder);
    TestSupport::WriteBytes(folder / "Data/BGM/song.mid", song, TestSupport::Folders::Made);
}

} // namespace MusicGame
