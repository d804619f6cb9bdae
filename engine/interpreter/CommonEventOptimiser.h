#pragma once

// The common-event optimiser and the label search it shares with the label jump.

#include "data/EventRecords.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class Game_VariableStore;

// Prepares every common event's commands in place (ZOLK_NO_OPTIMISE=1 leaves them unprepared,
// so that both paths of a game can be compared).
void OptimizeCommonEvents(Game_VariableStore& store);

// A label found for a jump: its line (-1 none) and the loop-stack operations the jump needs, in
// order: -1 leaves a loop, indent × 10 enters a counted loop, indent × 10 + 1 an endless one.
struct LabelSearch {
    std::int32_t Line = -1;
    std::vector<std::int32_t> Operations;
};
// The first label of the list named name (labelName gives a label's name as compared).
LabelSearch SearchLabel(const std::vector<EventCommand>& list, std::int32_t jumpLine, const std::string& name,
                        const std::function<std::string(const EventCommand&)>& labelName);
