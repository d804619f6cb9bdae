// The judgement of a name a command writes or reads a save at (JudgeGameFileName), as command 221
// makes it for each read of a variable from a save file, in an installed game folder of 20,000
// files: a save with a second name outside the game folder (a hard-link snapshot leaves such files),
// and a plain save for comparison. Each iteration is one read's two judgements (the save as written,
// and as set aside when it is damaged), with the folders' times an hour back and ten hours ahead of
// the clock (as a zip file made in a time zone ahead restores them, or a clock set back leaves them).

#include "core/RunValues.h"
#include "data/DataPaths.h"
#include "data/FileUtilities.h"

#include "tests/TestSupport/FileContents.h"
#include "tests/TestSupport/TempFolder.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

// The game folder: 1,000 pictures and a few maps in its data folder, 19,000 files of old saves in
// backup folders, the save "Save/SaveData01.sav" with a second name outside the game folder and the
// plain save "Save/SaveData02.sav". Made once per process.
const fs::path& InstalledGame() {
    static const TestSupport::TempFolder folder("zolk-names-bench");
    static const fs::path game = folder.Path() / "game";
    static bool built = false;
    if (built) return game;
    built = true;
    using TestSupport::Folders;
    for (const char* file : {"Game.ini", "Data/BasicData/Game.dat", "Data/BasicData/CommonEvent.dat",
                             "Save/SaveData01.sav", "Save/SaveData02.sav"})
        TestSupport::WriteText(game / file, "data", Folders::Made);
    for (int n = 0; n < 20; ++n)
        TestSupport::WriteText(game / ("Data/MapData/Map" + std::to_string(n) + ".mps"), "map",
                               Folders::Made);
    for (int n = 0; n < 1000; ++n)
        TestSupport::WriteText(game / ("Data/Picture/" + std::to_string(n) + ".png"), "picture",
                               Folders::Made);
    for (int n = 0; n < 19000; ++n)
        TestSupport::WriteText(game /
                                   ("Backup/" + std::to_string(n / 500) + "/" + std::to_string(n) + ".sav"),
                               "old", Folders::Made);
    TestSupport::WriteText(folder.Path() / "snapshot/keep", "", Folders::Made);
    fs::create_hard_link(game / "Save/SaveData01.sav", folder.Path() / "snapshot/SaveData01.sav");
    g_GameFolder = game.string() + "/";
    g_DataFolder = "Data/";
    g_ArchiveExtension = ".zolk";
    return game;
}

void JudgeSave(benchmark::State& state, const char* name, std::chrono::seconds folderTimes) {
    TestSupport::DateFolders(InstalledGame(), folderTimes);
    for (auto _ : state) {
        benchmark::DoNotOptimize(JudgeGameFileName(name, GameFileUse::Write));
        benchmark::DoNotOptimize(IsGameOwnFile(name, GameFileUse::SetAside));
    }
}

void BM_JudgeHardLinkedSave(benchmark::State& state) {
    JudgeSave(state, "Save/SaveData01.sav", -std::chrono::hours(1));
}
BENCHMARK(BM_JudgeHardLinkedSave)->Unit(benchmark::kMicrosecond);

void BM_JudgeHardLinkedSaveFoldersAhead(benchmark::State& state) {
    JudgeSave(state, "Save/SaveData01.sav", std::chrono::hours(10));
}
BENCHMARK(BM_JudgeHardLinkedSaveFoldersAhead)->Unit(benchmark::kMicrosecond);

void BM_JudgePlainSave(benchmark::State& state) {
    JudgeSave(state, "Save/SaveData02.sav", -std::chrono::hours(1));
}
BENCHMARK(BM_JudgePlainSave)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
