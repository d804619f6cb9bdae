// Fuzz target: the save-file reader, from the header through every section to the closing
// marker, as a save-file variable access reads it (into a snapshot of the save cache). The game
// folder is a temporary folder holding the changeable database's ".project" file, and the game
// title is empty so that inputs reach the sections.
#include "data/BasicGameInfo.h"
#include "data/DataPaths.h"
#include "data/DatabaseFiles.h"
#include "data/SaveFiles.h"
#include "frame/PlayerStartup.h"

#include "data_fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

std::string PrepareGameFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zolk-save-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    std::string folder = pattern + "/";
    std::filesystem::create_directories(folder + "Data/BasicData");
    g_GameFolder = folder;
    g_DataFolder = folder + "Data/";
    Game_Database empty;
    std::vector<std::uint8_t> project = BuildDatabaseProjectFile(empty, DatWriteOptions{});
    std::ofstream out(g_DataFolder + ChangeableDbBaseName + DbProjectExtension, std::ios::binary);
    out.write(reinterpret_cast<const char*>(project.data()), static_cast<std::streamsize>(project.size()));
    if (g_BasicGameInfo.Texts.empty()) g_BasicGameInfo.Texts.resize(1);
    g_BasicGameInfo.Texts[TextGameTitle].clear();
    return folder;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string folder = PrepareGameFolder();
    // Seeds cleared: the body is read as it stands and the checksum check (which ends the
    // process by design) is skipped.
    std::vector<std::uint8_t> bytes = PrepareDataFuzzInput(data, size);
    const std::string name = "fuzz.sav";
    {
        std::ofstream out(folder + name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    Game_SaveCache cache;
    LoadGameFromFile(cache, 0, 0, 0, name);
    std::filesystem::remove(folder + name);
    std::filesystem::remove(folder + name + SaveBrokenSuffix);
    std::filesystem::remove(folder + name + SaveForeignSuffix);
    return 0;
}
