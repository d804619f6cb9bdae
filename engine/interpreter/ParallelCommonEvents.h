#pragma once

// Parallel common events: a common event with a parallel trigger runs beside the main event
// runner, one command list per common event, restarting whenever it ends; with the conditional
// trigger only while its start condition held at the last refresh. Each gets a
// ParallelCommonRunner; the map state keeps them in a list, built once per title.

#include "interpreter/InterpreterServices.h"
#include "world/EventRunnerState.h"

#include <cstdint>
#include <optional>
#include <vector>

// Stores the number, empties the runner slot and refreshes.
void InitParallelCommonRunner(ParallelCommonRunner& runner, std::int32_t commonEventNumber);
// Low four bits of the common event's trigger byte (0 when the common event no longer exists).
int TriggerKindOf(const ParallelCommonRunner& runner);
// The common event's start condition, read through g_VariableStore.
bool TestParallelCondition(const ParallelCommonRunner& runner);
// One frame: an idle runner starts the common event's commands again, then it is updated.
void RunParallelCommonRunner(ParallelCommonRunner& runner);
// Draws the runner's string key input when the slot holds a runner.
void DrawParallelRunnerInput(ParallelCommonRunner& runner);

// The interpreter operations the runners use; tests put a fake runner behind them.
struct ParallelRunnerOperations {
    void (*Reset)(Game_EventRunner& runner, int mainChainFlag);
    bool (*IsActive)(const Game_EventRunner& runner);
    void (*Start)(Game_EventRunner& runner, const std::vector<EventCommand>& commands,
                  std::int32_t mapEventId, std::int32_t commonEventId);
    void (*Update)(Game_EventRunner& runner);
    void (*DrawInput)(Game_EventRunner& runner);
};
// The interpreter's own operations.
extern const ParallelRunnerOperations DefaultParallelRunnerOperations;
extern ParallelRunnerOperations g_ParallelRunnerOperations;
