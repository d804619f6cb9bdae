// Reading a game description with one common event of many commands (a long event a game maker
// wrote, or one a converter generated): the game builder's reader, which refuses nesting deeper
// than its limit, next to the JSON library's plain parse of the same text.
//
// Building a game folder from a description of a million small common events (a 15 MB text, a
// 752 MB "CommonEvent.dat"; each record the file stores holds a few kilobytes of editor fields in
// memory): the built zolk-gamebuild in a child process, with its processor time and peak memory
// as counters "cpu_s" and "peak_rss_MB" beside the file's size "output_MB".
#include "ChildProcess.h"
#include "gamejson/GameJson.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Messages, variable operations, branches and waits in turn, as an event's command list holds them.
std::string LongEventDescription(int commands) {
    std::string text = R"({
  // One common event of )" +
                       std::to_string(commands) +
                       R"( commands.
  "Files": [{"Path": "BasicData/CommonEvent.dat", "Data": [{"Name": "Long", "Trigger": 49, "Commands": [
)";
    for (int i = 0; i < commands; ++i) {
        const std::string n = std::to_string(i);
        switch (i % 4) {
        case 0:
            text +=
                R"(    {"Ints": [101], "Texts": ["Line )" + n + R"( of the story\nand its second line"]},)";
            break;
        case 1:
            text += R"(    {"Ints": [121, 1600000, )" + n + R"(, 0, 4096], "Indent": 1},)";
            break;
        case 2:
            text +=
                R"(    {"Ints": [111, 1, 1600000, )" + n + R"(, 1], "Indent": 1, "Texts": ["", "Branch"]},)";
            break;
        default:
            text += R"(    {"Ints": [180, 30], "Indent": 2},)";
            break;
        }
        text += '\n';
    }
    text += R"(    {"Ints": [-1]}]}]}]})";
    return text;
}

template <int Commands> const std::string& Description() {
    static const std::string text = LongEventDescription(Commands);
    return text;
}

template <int Commands> void BM_Ours(benchmark::State& state) {
    const std::string& text = Description<Commands>();
    for (auto _ : state) {
        std::istringstream in(text);
        GameJson::Json json = GameJson::ParseDescription(in);
        benchmark::DoNotOptimize(json);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(text.size()));
}

template <int Commands> void BM_Nlohmann(benchmark::State& state) {
    const std::string& text = Description<Commands>();
    for (auto _ : state) {
        std::istringstream in(text);
        GameJson::Json json = GameJson::Json::parse(in, nullptr, true, true);
        benchmark::DoNotOptimize(json);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(text.size()));
}

#ifdef ZOLK_GAMEBUILD_TOOL
void BM_BuildSmallCommonEvents(benchmark::State& state) {
    namespace fs = std::filesystem;
    const auto events = static_cast<int>(state.range(0));
    const fs::path folder = fs::temp_directory_path() / ("zolk-gamebuild-bench-" + std::to_string(getpid()));
    fs::create_directories(folder);
    {
        std::ofstream description(folder / "game.json");
        description << R"({"Files": [{"Path": "BasicData/CommonEvent.dat", "Data": [)" << '\n';
        for (int i = 0; i < events; ++i) description << (i > 0 ? ",\n" : "") << R"({"Name": "E"})";
        description << "]}]}\n";
    }
    double outputBytes = 0;
    for (auto _ : state) {
        fs::remove_all(folder / "game");
        const CHILDRUN run = RunChildProcess(ZOLK_GAMEBUILD_TOOL, {"game.json", "game"}, {}, folder.string());
        if (!run.Ok) {
            state.SkipWithError("the game builder did not end with 0");
            break;
        }
        state.SetIterationTime(run.WallSeconds);
        state.counters["cpu_s"] = run.CpuSeconds;
        state.counters["peak_rss_MB"] = run.PeakRssBytes / (1024.0 * 1024.0);
        outputBytes = static_cast<double>(fs::file_size(folder / "game/Data/BasicData/CommonEvent.dat"));
    }
    state.counters["output_MB"] = outputBytes / (1024.0 * 1024.0);
    fs::remove_all(folder);
}
#endif

} // namespace

BENCHMARK_TEMPLATE(BM_Nlohmann, 100000)->Name("event_100k_commands/nlohmann")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Ours, 100000)->Name("event_100k_commands/ours")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Nlohmann, 300000)->Name("event_300k_commands/nlohmann")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Ours, 300000)->Name("event_300k_commands/ours")->Unit(benchmark::kMillisecond);

#ifdef ZOLK_GAMEBUILD_TOOL
BENCHMARK(BM_BuildSmallCommonEvents)
    ->Name("gamebuild_small_common_events")
    ->Arg(1000000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
#endif

BENCHMARK_MAIN();
