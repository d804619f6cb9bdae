#pragma once

// The state of the event runners as the world holds it: the record of one running command list
// (map events and the system state hold runners, the map holds the parallel common events'
// runners), its copies and moves, and its reset and start (world/EventRunnerState.cpp). Running a
// runner is the interpreter's: the few operations on it that the world and the record's lifetime
// call are declared here beside their callers and defined by the interpreter
// (interpreter/EventRunner.cpp; UpdateEventRunner in interpreter/RunnerUpdate.cpp; the parallel
// common events' runners in interpreter/ParallelCommonEvents.cpp).

#include "data/EventRecords.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class LabelIndex; // the interpreter's (interpreter/LabelIndex.h)

inline constexpr int RunnerBranchSlotCount = 500;
// Slots 0 to 49 are reset whenever a list starts; deeper ones only by the branching commands.
inline constexpr int RunnerBranchResetCount = 50;
inline constexpr std::int32_t BranchNoCase = -100;
inline constexpr std::int32_t EndlessLoopCount = 2000000000;
inline constexpr std::int32_t NoMoveWaitTarget = -1000;
inline constexpr std::int32_t CallDepthLimit = 500;
// The budget of commands per frame over all runners.
inline constexpr std::int32_t CommandStepLimit = 5000000;

// One entry of a runner's loop stack.
struct RunnerLoopEntry {
    std::int32_t Indent = 0;
    std::int32_t Remaining = 0;
};

// The interpreter state of one running command list. Copies are deep: a copy owns copies of its
// own list and of its child runners, whose parent links point into the copy.
class Game_EventRunner {
public:
    // True for the main runner and every runner called from it.
    bool MainChainFlag = false;
    // 0 for a top-level runner; a common event called by a runner has its caller's depth + 1.
    std::int32_t CallDepth = 0;
    // Index of the current command; -1 once the list has ended.
    std::int32_t Line = 0;
    // Set by the message and choice commands; cleared by their windows when they close.
    bool WindowWaitFlag = false;
    // Set by command 202: wait until no character runs a route of the move-route command.
    bool AllMovesWaitFlag = false;
    // Set by command 123 with its wait bit: the key-input evaluation runs instead of commands.
    bool KeyWaitFlag = false;
    // The map that was current when the list started: the variable store's map override for
    // every argument the runner reads or stores.
    std::int32_t MapId = 0;
    std::int32_t MapEventId = -1;    // -1 none
    std::int32_t CommonEventId = -1; // -1 none
    // Remaining wait in frame-time units, counted down by g_FrameTicks each frame.
    std::int32_t WaitFrames = 0;
    // The runner of a call in progress, held by value; only the first one runs.
    std::vector<Game_EventRunner> Children;
    // The caller for a child runner, null otherwise.
    Game_EventRunner* Parent = nullptr;
    std::int32_t BranchStates[RunnerBranchSlotCount] = {};
    // The list being run: null exactly while the runner is idle.
    const std::vector<EventCommand>* CommandList = nullptr;
    // Storage for lists copied when they start (map event pages, started common events).
    std::vector<EventCommand> OwnListCopy;
    // The labels of the list being run, indexed by the interpreter's first label jump that
    // searches it and dropped when the runner starts or clears; copies share it, as a copy's
    // list is the same.
    std::shared_ptr<LabelIndex> Labels;
    // Main runner only: numbers of the common events with the auto-start trigger.
    std::vector<std::int32_t> AutoStartCandidates;
    // Number of the common event this runner called last.
    std::int32_t CalledCommonEvent = 0;
    std::vector<RunnerLoopEntry> LoopStack;
    // Last key and last pad button of the key queries of command 123.
    std::int32_t LastKeyCode = 0;
    std::int32_t LastPadCode = 0;
    // The string key input of command 122: handle (0 none), target, text, cancel blocked.
    std::int32_t StringInputHandle = 0;
    std::int32_t StringInputTarget = 0;
    std::string StringInputText;
    std::int32_t StringInputCancelBlocked = 0;
    // Key or pad-button code that command 123 asks about.
    std::int32_t KeyCodeToTest = 0;
    // Non-zero while a download of command 260 runs.
    std::int32_t DownloadWait = 0;
    // NoMoveWaitTarget, or the runner waits while the character of the current command's
    // argument 1 runs a route of the move-route command.
    std::int32_t MoveWaitTarget = NoMoveWaitTarget;
    // 1 for parallel runners and every runner they call.
    std::int32_t ParallelFlag = 0;
    // The command being executed.
    const EventCommand* CurrentCommand = nullptr;
    // Where a called common event's result goes when it ends (0 none), and the callee's self
    // variable that holds it.
    std::int32_t PendingResultTarget = 0;
    std::int32_t PendingResultSource = 0;
    // Set by the scroll command: wait while the map scroll runs.
    bool ScrollWaitFlag = false;

    Game_EventRunner();
    Game_EventRunner(const Game_EventRunner& other);
    Game_EventRunner(Game_EventRunner&& other) noexcept;
    Game_EventRunner& operator=(const Game_EventRunner& other);
    Game_EventRunner& operator=(Game_EventRunner&& other) noexcept;
    ~Game_EventRunner();

    // Appends a child runner linked to this one (same main-chain and parallel flags, depth + 1)
    // and returns it.
    Game_EventRunner& AddChild();
    // The command at the current line, or null past the end of the list.
    const EventCommand* CommandAt(std::int32_t line) const;

private:
    void CopyFields(const Game_EventRunner& other);
    // After a copy or move: the list pointer follows the own copy, the children's parent links
    // point at this runner.
    void Relink(const Game_EventRunner& source);
};

// The branch state of an indent level (a signed byte: a damaged negative level gets a slot of
// its own above 127).
inline std::int32_t& BranchStateAt(Game_EventRunner& runner, std::int8_t indent) {
    return runner.BranchStates[static_cast<std::uint8_t>(indent)];
}

// True while the runner has a list to run.
bool IsRunnerActive(const Game_EventRunner& runner);

// The main event runner.
extern Game_EventRunner g_MainEventRunner;
// Commands executed in the current frame over all runners (reset by the map's update).
extern std::int32_t g_CommandStepCount;
// 1 while a runner's string key input (command 122) is open; the key input's state (1 editing, 0
// confirmed, -1 ended without confirmation).
extern std::int32_t g_StringInputActive;
extern std::int32_t g_KeyInputState;

// ---- Life cycle ----

// Puts the runner at rest: no list, event, map or children; branch slots 0 to 49, loops, the
// frame wait, the window, all-moves and key waits, the last keys and the call's result cleared.
void ClearEventRunner(Game_EventRunner& runner);
// Closes its string key input, sets the call depth to 0 and the main-chain flag, gathers the
// auto-start common events for the main chain, and clears the runner.
void ResetEventRunner(Game_EventRunner& runner, int mainChainFlag);
// Closes the string key input of a runner that is reset, replaced or goes away, storing nothing:
// key input counts as ended without confirmation, so that the key-input evaluation runs again.
void DropStringInput(Game_EventRunner& runner);
// Starts the runner on the list from its first line, on the current map; the list is run where it
// lies (a common event's list, or the runner's own copy).
void StartEventRunner(Game_EventRunner& runner, const std::vector<EventCommand>& commands,
                      std::int32_t mapEventId, std::int32_t commonEventId);
// Copies the list into the runner's own copy and starts it there.
void StartEventRunnerOnCopy(Game_EventRunner& runner, const std::vector<EventCommand>& commands,
                            std::int32_t mapEventId, std::int32_t commonEventId);

// ---- What the world asks of the interpreter ----

// One frame of a runner: its commands are the interpreter's.
void UpdateEventRunner(Game_EventRunner& runner);
// A runner that goes away: the interpreter's pointers into it (the runner being dispatched, which
// reports name; the wait a running download releases) are dropped.
void ForgetEventRunner(const Game_EventRunner& runner);
// A runner moved into another: the wait a running download releases follows it.
void FollowMovedEventRunner(const Game_EventRunner& from, Game_EventRunner& to);

// ---- Parallel common events ----

// One parallel common event's runner (see interpreter/ParallelCommonEvents.h).
class ParallelCommonRunner {
public:
    std::int32_t CommonEventNumber = 0; // index into g_CommonEvents
    // The runner while the event may run; empty while it may not.
    std::optional<Game_EventRunner> Runner;
};

// Fills or empties the runner slot by the trigger and condition; a runner already in the
// slot is kept as it is.
void RefreshParallelCommonRunner(ParallelCommonRunner& runner);
// Fills an empty list with one runner per parallel common event, in number order; a list that
// already holds runners is left as it is (map transfers keep them).
void BuildParallelCommonRunners(std::vector<ParallelCommonRunner>& list);
