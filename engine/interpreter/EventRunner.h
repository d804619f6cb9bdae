#pragma once

// The event runner: the interpreter state of one running command list (a map event's page or a
// common event), its life cycle, and the services every command handler uses: reading command
// arguments as variable ids, storing results, resolving a character target.

#include "data/EventRecords.h"

#include <cstdint>
#include <string>
#include <vector>

class Game_Character;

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

// Where the runner being updated stands (for reports made outside a dispatch).
struct EventLocation {
    std::int32_t MapEventId = -1;
    std::int32_t CommonEventId = -1;
    std::int32_t Line = 0;
};
extern EventLocation g_ErrorLocation;

// The runner whose commands are being dispatched (null outside a dispatch).
extern Game_EventRunner* g_DispatchingRunner;
// The main event runner.
extern Game_EventRunner g_MainEventRunner;
// Commands executed in the current frame over all runners (reset by the map's update).
extern std::int32_t g_CommandStepCount;
// 1 asks the main runner to abandon its event at its next update.
extern std::int32_t g_AbortMainEventRequest;
// 1 while the string key input of command 122 is open; its state (1 editing, 0 confirmed, -1
// ended without confirmation).
extern std::int32_t g_StringInputActive;
extern std::int32_t g_KeyInputState;
// Test-play relaxations from "Game_PosErrorStop.txt" (bit 0 skips one test-play check).
extern std::int32_t g_PosErrorStopFlags;

// ---- Life cycle ----
bool IsRunnerActive(const Game_EventRunner& runner);
void ResetEventRunner(Game_EventRunner& runner, int mainChainFlag);
void ClearEventRunner(Game_EventRunner& runner);
// Starts the runner on the list from its first line; the list is run where it lies (a common
// event's list, or the runner's own copy).
void StartEventRunner(Game_EventRunner& runner, const std::vector<EventCommand>& commands,
                      std::int32_t mapEventId, std::int32_t commonEventId);
// Copies the list into the runner's own copy and starts it there.
void StartEventRunnerOnCopy(Game_EventRunner& runner, const std::vector<EventCommand>& commands,
                            std::int32_t mapEventId, std::int32_t commonEventId);
// Ends the list (command -1).
void EndCommandList(Game_EventRunner& runner);
// Moves the line to the last command before the next command at the current command's indent.
bool SkipToBlockEnd(Game_EventRunner& runner);
// Closes an open string key input, restoring the text it started with.
void CancelStringInput(Game_EventRunner& runner);
// Closes the string key input of a runner that is reset or goes away, storing nothing: key input
// counts as ended without confirmation, so that the key-input evaluation runs again.
void DropStringInput(Game_EventRunner& runner);

// The branch state of an indent level (a signed byte: a damaged negative level gets a slot of
// its own above 127).
inline std::int32_t& BranchStateAt(Game_EventRunner& runner, std::int8_t indent) {
    return runner.BranchStates[static_cast<std::uint8_t>(indent)];
}

// ---- Arguments ----
// The relative forms 1,100,000 (only with withMapSelf), 1,600,000 and 9,190,000 rewritten to
// the absolute forms of the runner's map event and common event.
std::int32_t RewriteRelativeVariableId(const Game_EventRunner& runner, std::int32_t id, bool withMapSelf);
std::int32_t ReadIntArgument(Game_EventRunner& runner, std::int32_t id);
std::string ReadStringArgument(Game_EventRunner& runner, std::int32_t id);
// Rewrites a store target like StoreIntArgument; reports the 1,100,000 form without a map
// event and answers false.
bool RewriteStoreTarget(const Game_EventRunner& runner, std::int32_t id, std::int32_t& absolute);
void StoreIntArgument(Game_EventRunner& runner, std::int32_t id, std::int32_t value);
void StoreStringArgument(Game_EventRunner& runner, std::int32_t id, const std::string& text);
// The character a CharacterTargetId names, or null: read through ReadIntArgument first, or as
// given (no further variable read).
Game_Character* ResolveCharacterTarget(Game_EventRunner& runner, std::int32_t argument);
Game_Character* CharacterByTargetId(Game_EventRunner& runner, std::int32_t target);
// Integer argument k of the runner's current command, 0 when the command has fewer.
std::int32_t CommandInt(const Game_EventRunner& runner, std::size_t k);
// String k of the current command, empty when it has fewer.
const std::string& CommandText(const Game_EventRunner& runner, std::size_t k);
// The text with its text codes expanded for the runner's events and map.
std::string ExpandRunnerText(const Game_EventRunner& runner, const std::string& text);

// ---- Arithmetic of the variable operations ----
std::int32_t ClampToResultRange(std::int64_t value);
std::int32_t ClampToSixDigitRange(bool flag, std::int32_t value);
