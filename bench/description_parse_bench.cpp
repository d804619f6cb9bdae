// Reading a game description with one common event of many commands (a long event a game maker
// wrote, or one a converter generated): the game builder's reader, which refuses nesting deeper
// than its limit, next to the JSON library's plain parse of the same text.
#include "gamejson/GameJson.h"

#include <benchmark/benchmark.h>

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

} // namespace

BENCHMARK_TEMPLATE(BM_Nlohmann, 100000)->Name("event_100k_commands/nlohmann")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Ours, 100000)->Name("event_100k_commands/ours")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Nlohmann, 300000)->Name("event_300k_commands/nlohmann")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Ours, 300000)->Name("event_300k_commands/ours")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
