#pragma once

// The event interpreter as the frame and the game data see it: the runner object of one running
// command list, the main and the active runner, and the operations that start, reset and update
// runners, read command arguments, optimise the common events and watch the download.
//
// Stand-in until the event interpreter subsystem exists: runners record their lists and ids but
// run no commands (a started list ends at its first update), the optimiser leaves the lists as
// they are, and no download ever runs.

#include "data/EventRecords.h"

#include <cstdint>
#include <string>
#include <vector>

class Game_VariableStore;

// The interpreter state of one running command list. Copies are deep: a copy owns copies of its
// command list and of its child runners, whose parent links point into the copy.
class Game_EventRunner {
public:
    // True for the main runner and every runner called from it.
    bool MainChainFlag = false;
    // 0 for a top-level runner; a called runner has its caller's depth + 1.
    std::int32_t CallDepth = 0;
    // Index of the current command; -1 once the list has ended.
    std::int32_t Line = 0;
    // The map that was current when the list started: the variable store's map override for
    // every argument the runner reads or stores.
    std::int32_t MapId = 0;
    std::int32_t MapEventId = -1;    // -1 none
    std::int32_t CommonEventId = -1; // -1 none
    // Runners of calls in progress, held by value; only the first one runs.
    std::vector<Game_EventRunner> Children;
    // The caller for a child runner, null otherwise.
    Game_EventRunner* Parent = nullptr;
    // The list being run: the active marker, null exactly while the runner is idle.
    const std::vector<EventCommand>* CommandList = nullptr;
    // Storage for the list the runner was started on.
    std::vector<EventCommand> OwnListCopy;
    // Main runner only: numbers of the common events with the automatic-start trigger.
    std::vector<std::int32_t> AutoStartCandidates;
    // 1 for parallel runners and the runners they call: they refuse loading a save and the
    // insertion of ".common" files.
    std::int32_t ParallelFlag = 0;

    Game_EventRunner() = default;
    Game_EventRunner(const Game_EventRunner& other);
    Game_EventRunner(Game_EventRunner&& other) noexcept;
    Game_EventRunner& operator=(const Game_EventRunner& other);
    Game_EventRunner& operator=(Game_EventRunner&& other) noexcept;
    ~Game_EventRunner();

    // Appends a child runner (a call in progress), linked to this one, and returns it.
    Game_EventRunner& AddChild();

private:
    // After a copy or move: the list pointer follows the own copy, the children's parent links
    // point at this runner.
    void Relink(const Game_EventRunner& source);
};

// The runner whose commands are being dispatched (null outside a dispatch); set by
// UpdateEventRunner, cleared by the save loader before it reads the sections of a save.
extern Game_EventRunner* g_ActiveEventRunner;
// The main event runner.
extern Game_EventRunner g_MainEventRunner;
// Commands executed in the current frame (reset each frame by the map's update).
extern std::int32_t g_CommandStepCount;
// Test-play relaxations from "Game_PosErrorStop.txt" (bit 0 skips one test-play check).
extern std::int32_t g_PosErrorStopFlags;

// Where the running event stands, for error reports: "処理地点:【", "マップEv %d " or
// "コモンEv %d ", "行 %d 】", then the chain of the calling runners.
std::string FormatEventLocation();

// True while the runner has a command list to run.
bool IsRunnerActive(const Game_EventRunner& runner);
// Starts the runner on the list from its first line, recording the map (the current one) and
// the two ids (-1 for none).
void StartEventRunner(Game_EventRunner& runner, const std::vector<EventCommand>& commands,
                      std::int32_t mapEventId, std::int32_t commonEventId);
// Clears the runner to idle; a main-chain runner (flag 1) also collects the common events with
// the automatic-start trigger.
void ResetEventRunner(Game_EventRunner& runner, int mainChainFlag);
// Clears the runner to idle, keeping its main-chain flag and candidates.
void ClearEventRunner(Game_EventRunner& runner);
// One frame of the runner; then reports a database access error raised meanwhile.
void UpdateEventRunner(Game_EventRunner& runner);
// Draws the string key input of the innermost child runner that has one.
void DrawRunnerTextInput(Game_EventRunner& runner);

// Rewrites the command lists of g_CommonEvents in place for the interpreter.
void OptimizeCommonEvents(Game_VariableStore& store);

// A command argument that is a literal (below 1,000,000, returned as it is) or a variable id,
// whose relative forms are rewritten against the runner before the store reads it.
std::int32_t ReadIntArgument(Game_EventRunner& runner, std::int32_t id);
std::string ReadStringArgument(Game_EventRunner& runner, std::int32_t id);
// The rewriting of the relative forms: 1,100,000 (only when withMapSelf is set), 1,600,000 and
// 9,190,000 to the absolute forms of the runner's map event and common event.
std::int32_t RewriteRelativeVariableId(const Game_EventRunner& runner, std::int32_t id, bool withMapSelf);

// Database event commands (CSV export and import, type reset, row insertion and removal).
void DbCsvCommand(Game_EventRunner& runner);
void DbOperationCommand(Game_EventRunner& runner);
void DbRowCommand(Game_EventRunner& runner);

// The test-play data reload (F11).
void ReloadGameDataForTest();

// The download service: the work folder "_NetDownloadData", the download thread, and the
// per-frame copy of its progress.
void RemoveDownloadWorkFolder();
void WaitForDownloadThread();
void PollDownload();

// Progress of the download as read by system values 43 to 48.
struct DownloadProgress {
    std::int32_t BytesReceived = 0;
    std::int32_t ExpectedSize = -1; // -1 when the response announces no size
    std::int32_t Speed = 0;
    std::int32_t SecondsElapsed = 0;
    std::int32_t SecondsLeft = 0;
    std::int32_t State = 0; // -1 failed, 0 running, 1 done
};
extern DownloadProgress g_DownloadProgress;

// Stands for the function keys' record of how the last return to the title came about
// (0 none, 1 F12, 2 the reset command), read and written as a system value.
extern std::int32_t g_TitleReturnCause;
