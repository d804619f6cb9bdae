#pragma once

// The common-event optimiser (the label search it shares with the label jump is LabelIndex).

class Game_VariableStore;

// Prepares every common event's commands in place (ZOLK_NO_OPTIMISE=1 leaves them unprepared,
// so that both paths of a game can be compared).
void OptimizeCommonEvents(Game_VariableStore& store);
