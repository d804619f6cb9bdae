// Save files of a large game state (about 10 MB of variables and a changeable database):
// writing the whole save, and reading it back into a snapshot of a fresh save cache.

#include "data/BasicGameInfo.h"
#include "data/DataErrorReport.h"
#include "data/DataPaths.h"
#include "data/DatabaseFiles.h"
#include "frame/PlayerStartup.h"
#include "interpreter/SaveFiles.h"

#include "tests/TestSupport/TempFolder.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Appends one type whose rows are identical copies, each with 20 integers and five 40-character
// strings, so the size of the state follows from rows alone.
void AddType(Game_Database& database, std::int32_t rows) {
    DbTypeData type;
    type.ItemIds.clear();
    // Integer item ids come first, then string ids, each counted up from its own base; the 20 and
    // 5 here must match the lengths given to row.Ints and row.Strings below.
    for (int k = 0; k < 20; ++k) type.ItemIds.push_back(DbIntItemBase + k);
    for (int k = 0; k < 5; ++k) type.ItemIds.push_back(DbStringItemBase + k);
    DbDataRow row;
    row.Ints.assign(20, 7);
    row.Strings.assign(5, std::string(40, 'd'));
    type.Rows.assign(static_cast<std::size_t>(rows), row);
    // The definition runs parallel to the data: one name per row, and one name and one default for
    // each of the 25 item ids.
    DbTypeDef def;
    def.DataNames.assign(static_cast<std::size_t>(rows), std::string());
    def.ItemNames.assign(type.ItemIds.size(), std::string());
    def.ItemDefaults.assign(type.ItemIds.size(), 0);
    // Both lists grow together, so a type and its definition share the same index.
    database.Types.push_back(type);
    database.Defs.push_back(def);
}

// A game folder with the changeable database's files and a large live state; once per process.
void BuildLargeGame() {
    // Both benchmarks call this, and the library may enter each several times while it settles the
    // iteration count; later calls keep the state already built.
    static bool built = false;
    if (built) return;
    built = true;
    g_DataReports.Report = [](int, const std::string&, const std::string&, const std::string&) {};
    // Static, so the folder object outlives this call; the global paths set from it are used by
    // every later save and load.
    static const TestSupport::TempFolder folder("zolk-save-bench");
    g_GameFolder = folder.Slashed();
    g_DataFolder = g_GameFolder + "Data/";
    std::filesystem::create_directories(g_DataFolder + "BasicData");
    if (g_BasicGameInfo.Texts.empty()) g_BasicGameInfo.Texts.resize(1);
    g_BasicGameInfo.Texts[TextGameTitle] = "Benchmark";

    g_ChangeableDatabase = Game_Database();
    g_ChangeableDatabase.Types.clear();
    g_ChangeableDatabase.Defs.clear();
    // Gives 20 x 500 = 10,000 rows, which hold 200,000 integers and 2,000,000 characters of text.
    for (int t = 0; t < 20; ++t) AddType(g_ChangeableDatabase, 500);
    std::vector<std::uint8_t> project = BuildDatabaseProjectFile(g_ChangeableDatabase, DatWriteOptions{});
    // The stream is a temporary, so the file is flushed and closed when this statement ends.
    std::ofstream(g_DataFolder + ChangeableDbBaseName + DbProjectExtension, std::ios::binary)
        .write(reinterpret_cast<const char*>(project.data()), static_cast<std::streamsize>(project.size()));

    // About 8 MB of strings and 1.6 MB of integers besides the database.
    g_VariableStore.SystemState = &g_SystemState;
    g_VariableStore.Strings.assign(1000, std::string(8000, 's'));
    g_VariableStore.IntGroups.assign(IntGroupCount, std::vector<std::int32_t>(40000, 12345));
    g_VariableStore.MapEventSelf.assign(
        100, std::vector<std::vector<std::int32_t>>(100, std::vector<std::int32_t>(10, 3)));
    g_VariableStore.CommonSelfInts.assign(500, std::vector<std::int32_t>(100, 9));
    g_VariableStore.CommonSelfStrings.assign(500, std::vector<std::string>(5, "common"));
}

void BM_WriteLargeSave(benchmark::State& state) {
    BuildLargeGame();
    std::string path = BuildSaveFilePath(1, SaveSlotBaseName);
    for (auto _ : state) {
        if (!SaveGameToFile(1, SaveSlotBaseName)) state.SkipWithError("save failed");
    }
    // The size is read after the loop, once the save exists, and counts bytes on disk rather than
    // in memory.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(std::filesystem::file_size(path)));
}
BENCHMARK(BM_WriteLargeSave)->Unit(benchmark::kMillisecond);

void BM_ReadLargeSave(benchmark::State& state) {
    BuildLargeGame();
    // Written before the loop, so it is not timed, and to slot 2, apart from the write benchmark's
    // slot 1.
    if (!SaveGameToFile(2, SaveSlotBaseName)) state.SkipWithError("save failed");
    std::string path = BuildSaveFilePath(2, SaveSlotBaseName);
    for (auto _ : state) {
        // A new cache for each pass keeps an earlier pass's snapshots from sparing the load any
        // work; its construction and destruction are timed too.
        Game_SaveCache cache;
        if (!LoadGameFromFile(cache, 2, 0, 0, SaveSlotBaseName)) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(cache.Snapshots.size());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(std::filesystem::file_size(path)));
}
BENCHMARK(BM_ReadLargeSave)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
