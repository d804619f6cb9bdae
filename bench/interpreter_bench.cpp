// The event interpreter's hot loop: a common event of 1,000 simple variable additions inside a
// counted loop of 100 rounds, run prepared by the common-event optimiser and on the general path.
// No established library runs these event lists, so the two paths of our own interpreter are
// compared; the counter "commands" reports commands per second.
//
// Label jumps in one long list, a label and a jump to the next label every 20 lines, in lists of
// 20,000 to 120,000 commands: "label_jumps/prepare" prepares every jump (the optimiser's run over
// the list), "label_jumps/run" takes every jump on the unprepared list, searching for its label as
// it runs (as map events' lists run). The counter "per_jump" is the time per jump, which stays the
// same as the lists grow.

#include "data/CommonEventData.h"
#include "data/DataErrorReport.h"
#include "frame/PlayerStartup.h"
#include "interpreter/InterpreterServices.h"
#include "world/VariableStore.h"
#include "world/WorldServices.h"

#include <benchmark/benchmark.h>

namespace {

constexpr int Additions = 1000;
constexpr int Rounds = 100;

EventCommand Command(std::vector<std::int32_t> ints, int indent) {
    EventCommand command;
    command.Ints = std::move(ints);
    command.Indent = static_cast<std::int8_t>(indent);
    return command;
}

void SetUpGame(bool optimised) {
    g_DataReports.Report = [](int, const std::string&, const std::string&, const std::string&) {};
    g_RuntimeState.SceneIndex = 1;
    g_FrameTicks = 1;
    std::vector<EventCommand> list;
    list.push_back(Command({179, Rounds}, 0));
    for (int k = 0; k < Additions; ++k)
        list.push_back(Command({121, 2000000 + k % 10, 2000010 + k % 7, 1, 1 << 8}, 1));
    list.push_back(Command({498}, 0));
    list.push_back(Command({-1}, 0));
    g_CommonEvents.assign(1, CommonEventData{});
    g_CommonEvents[0].Commands = list;
    g_VariableStore.IntGroups.assign(IntGroupCount, {});
    g_VariableStore.IntGroups[0].assign(100, 1);
    g_VariableStore.CommonSelfInts.assign(1, std::vector<std::int32_t>(100, 0));
    g_VariableStore.CommonSelfStrings.assign(1, std::vector<std::string>(5));
    if (optimised) {
        OptimizeCommonEvents(g_VariableStore);
    } else {
        BumpDataStorageGeneration();
    }
}

void RunAdditions(benchmark::State& state, bool optimised) {
    SetUpGame(optimised);
    Game_EventRunner runner;
    std::int64_t commands = 0;
    for (auto _ : state) {
        StartEventRunner(runner, g_CommonEvents[0].Commands, -1, 0);
        g_CommandStepCount = 0;
        UpdateEventRunner(runner);
        commands += g_CommandStepCount;
        if (IsRunnerActive(runner)) state.SkipWithError("the event did not end within one frame");
    }
    benchmark::DoNotOptimize(g_VariableStore.IntGroups[0][0]);
    state.counters["commands"] =
        benchmark::Counter(static_cast<double>(commands), benchmark::Counter::kIsRate);
}

void BM_Additions_Optimised(benchmark::State& state) {
    RunAdditions(state, true);
}
void BM_Additions_General(benchmark::State& state) {
    RunAdditions(state, false);
}

constexpr int LabelSpacing = 20;

// A label and, 19 lines on, the jump to the next label.
void SetUpLabelJumps(std::int64_t length) {
    SetUpGame(false);
    std::vector<EventCommand>& list = g_CommonEvents[0].Commands;
    list.clear();
    for (std::int64_t line = 0; line < length - 1; ++line) {
        const std::int64_t block = line / LabelSpacing;
        if (line % LabelSpacing == 0) {
            list.push_back(Command({212}, 0));
            list.back().Texts = {"L" + std::to_string(block)};
        } else if (line % LabelSpacing == LabelSpacing - 1) {
            list.push_back(Command({213}, 0));
            list.back().Texts = {"L" + std::to_string(block + 1)};
        } else {
            list.push_back(Command({0}, 0));
        }
    }
    list.push_back(Command({-1}, 0));
}

void PerJump(benchmark::State& state, std::int64_t length) {
    state.counters["per_jump"] =
        benchmark::Counter(static_cast<double>(length / LabelSpacing),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_LabelJumpsPrepare(benchmark::State& state) {
    SetUpLabelJumps(state.range(0));
    for (auto _ : state) OptimizeCommonEvents(g_VariableStore);
    PerJump(state, state.range(0));
}

void BM_LabelJumpsRun(benchmark::State& state) {
    SetUpLabelJumps(state.range(0));
    Game_EventRunner runner;
    for (auto _ : state) {
        StartEventRunner(runner, g_CommonEvents[0].Commands, -1, 0);
        g_CommandStepCount = 0;
        UpdateEventRunner(runner);
        if (IsRunnerActive(runner)) state.SkipWithError("the event did not end within one frame");
    }
    PerJump(state, state.range(0));
}

} // namespace

BENCHMARK(BM_LabelJumpsPrepare)
    ->Name("label_jumps/prepare")
    ->Arg(20000)
    ->Arg(40000)
    ->Arg(80000)
    ->Arg(120000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LabelJumpsRun)
    ->Name("label_jumps/run")
    ->Arg(20000)
    ->Arg(40000)
    ->Arg(80000)
    ->Arg(120000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Additions_Optimised)->Name("additions/optimised")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Additions_General)->Name("additions/general")->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
