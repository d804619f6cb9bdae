// Parallel common events: one runner per common event with a parallel trigger, filled or
// emptied at each refresh of the map's events and run once per frame.

#include "interpreter/ParallelCommonEvents.h"

#include "data/CommonEventData.h"
#include "world/VariableStore.h"

constexpr ParallelRunnerOperations DefaultParallelRunnerOperations = {
    ResetEventRunner, IsRunnerActive, StartEventRunner, UpdateEventRunner, DrawRunnerTextInput,
};

ParallelRunnerOperations g_ParallelRunnerOperations = DefaultParallelRunnerOperations;

namespace {

// The runner's common event, or null when the list no longer holds it (the common events
// were reloaded with fewer entries).
const CommonEventData* CommonEventOf(const ParallelCommonRunner& runner) {
    if (runner.CommonEventNumber < 0 ||
        static_cast<std::size_t>(runner.CommonEventNumber) >= g_CommonEvents.size()) {
        return nullptr;
    }
    return &g_CommonEvents[static_cast<std::size_t>(runner.CommonEventNumber)];
}

bool IsParallelTrigger(int kind) {
    return kind == static_cast<int>(CommonEventTrigger::ParallelIfCondition) ||
           kind == static_cast<int>(CommonEventTrigger::ParallelAlways);
}

} // namespace

void InitParallelCommonRunner(ParallelCommonRunner& runner, std::int32_t commonEventNumber) {
    runner.CommonEventNumber = commonEventNumber;
    runner.Runner.reset();
    RefreshParallelCommonRunner(runner);
}

int TriggerKindOf(const ParallelCommonRunner& runner) {
    const CommonEventData* event = CommonEventOf(runner);
    if (!event) return 0;
    return static_cast<std::int8_t>(event->Trigger) & 0x0F;
}

bool TestParallelCondition(const ParallelCommonRunner& runner) {
    const CommonEventData* event = CommonEventOf(runner);
    if (!event) return false;
    // The list numbers its entries by index, so the condition's relative self-variable form
    // names this runner's common event.
    return TestCommonEventCondition(*event, MakeVariableIntReader(g_VariableStore));
}

void RefreshParallelCommonRunner(ParallelCommonRunner& runner) {
    int kind = TriggerKindOf(runner);
    bool mayRun =
        kind == static_cast<int>(CommonEventTrigger::ParallelAlways) ||
        (kind == static_cast<int>(CommonEventTrigger::ParallelIfCondition) && TestParallelCondition(runner));
    if (!mayRun) {
        runner.Runner.reset();
        return;
    }
    if (runner.Runner) return;
    runner.Runner.emplace();
    g_ParallelRunnerOperations.Reset(*runner.Runner, 0);
    runner.Runner->ParallelFlag = 1;
}

void RunParallelCommonRunner(ParallelCommonRunner& runner) {
    if (!runner.Runner) return;
    const CommonEventData* event = CommonEventOf(runner);
    if (!event) return;
    Game_EventRunner& eventRunner = *runner.Runner;
    if (!g_ParallelRunnerOperations.IsActive(eventRunner)) {
        g_ParallelRunnerOperations.Start(eventRunner, event->Commands, -1, runner.CommonEventNumber);
    }
    g_ParallelRunnerOperations.Update(eventRunner);
}

void DrawParallelRunnerInput(ParallelCommonRunner& runner) {
    if (runner.Runner) g_ParallelRunnerOperations.DrawInput(*runner.Runner);
}

void BuildParallelCommonRunners(std::vector<ParallelCommonRunner>& list) {
    if (!list.empty()) return;
    for (std::size_t number = 0; number < g_CommonEvents.size(); ++number) {
        if (!IsParallelTrigger(g_CommonEvents[number].Trigger & 0x0F)) continue;
        list.emplace_back();
        InitParallelCommonRunner(list.back(), static_cast<std::int32_t>(number));
    }
}
