#pragma once

// Games run by the real player in a test: the save a run left, read with the engine's own reader
// (which takes the changeable database's definitions from the game's data folder).

#include "data/DataPaths.h"
#include "interpreter/SaveFiles.h"

#include "tests/engine/data/DataTestSupport.h"

#include <filesystem>
#include <string>
#include <vector>

namespace GameRunSupport {

// Reads a save of the game folder ("Save/SaveData01.sav" unless named); false when it is missing
// or damaged.
inline bool ReadSave(const std::filesystem::path& game, Game_SaveState& snapshot,
                     const std::string& file = "Save/SaveData01.sav") {
    if (!std::filesystem::exists(game / file)) return false;
    const std::string text = DataTest::ReadText(game / file);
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

} // namespace GameRunSupport
