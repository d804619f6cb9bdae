#pragma once

// The game-state snapshot: copies of the six parts of the running game that a save file holds
// (map, system state, variable store, player, pictures, changeable database) plus the input
// replay, and the operations that write a snapshot as a save body and read a save body back,
// into a snapshot or into the live game.

#include "data/GameDatabase.h"
#include "data/InputReplay.h"
#include "interpreter/ParallelCommonEvents.h"
#include "presentation/PresentationServices.h"
#include "world/SystemState.h"
#include "world/VariableStore.h"
#include "world/WorldServices.h"

// The sections of a save body, in the order they are written and read.
enum class SaveSection : int {
    MapState = 1,
    SystemState = 2,
    VariableStore = 3,
    Player = 4,
    Pictures = 5,
    ChangeableDatabase = 6,
    Replay = 7,
};

// A complete, independent copy of the saved game state. The variable store always reads its
// system values from the snapshot's own system state, also after a copy or a move.
class Game_SaveState {
public:
    Game_MapState MapState;
    Game_SystemState SystemState;
    Game_VariableStore VariableStore;
    Game_Player Player;
    Game_PictureList PictureList;
    Game_Database ChangeableDatabase;
    Game_ReplayRecorder ReplayRecorder;

    // A fresh snapshot: every part freshly constructed, the replay recorder holding one seed
    // entry with the engine's current seed, the saved-data marker 0.
    Game_SaveState();
    Game_SaveState(const Game_SaveState& other);
    Game_SaveState(Game_SaveState&& other) noexcept;
    Game_SaveState& operator=(const Game_SaveState& other);
    Game_SaveState& operator=(Game_SaveState&& other) noexcept;
    ~Game_SaveState() = default;

    // Points the variable store at this snapshot's system state.
    void LinkParts() { VariableStore.SystemState = &SystemState; }
};

// Replaces the snapshot by a fresh one.
void ClearSaveState(Game_SaveState& snapshot);

// Writes sections 1 to 7 of the snapshot into g_SaveDataStream (either pass of the writer), then
// sets the snapshot's saved-data marker to 1. True.
bool WriteSaveState(Game_SaveState& snapshot);

// Reads sections 1 to 7 from g_SaveDataStream: into the live game when load is set (after
// rebuilding what the live game is made of around them), otherwise into the snapshot. False as
// soon as a section reports damage (negative counts and the like); a read past the end also
// sets the stream's read-past-end flag.
bool ReadSaveState(Game_SaveState& snapshot, int load, int replay);
