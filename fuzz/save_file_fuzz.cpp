// Fuzz target: the save-file reader, from the header through every section to the closing
// marker, with every check of a load, in memory. The game folder is a temporary folder (removed
// at exit) holding the changeable database's ".project" file, and the game title is empty.
#include "data/BasicGameInfo.h"
#include "data/DataPaths.h"
#include "data/DatabaseFiles.h"
#include "frame/PlayerStartup.h"
#include "interpreter/SaveFiles.h"

#include "data_fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

std::string PrepareGameFolder() {
    const std::string folder = MakeFuzzTempFolder("zolk-save-fuzz");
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
    // process by design) is skipped. The bytes are read in memory, with every check of a load.
    Game_SaveState snapshot;
    SaveFileInfo info;
    ReadSaveFileBytes(PrepareDataFuzzInput(data, size), snapshot, info, nullptr);
    return 0;
}
