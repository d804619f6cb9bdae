#pragma once

// Command dispatch: the handler of every event command code, the loop that runs a runner's
// commands until one yields, and the per-frame update of a runner.

#include "interpreter/EventRunner.h"

#include <cstdint>

// Completing handlers return nothing; the dispatcher goes straight on. Returning handlers give
// true (done, the runner's waits are checked before the next command) or false (the line stays
// on the command, which runs again at the next update).
using CompletingHandler = void (*)(Game_EventRunner& runner);
using ReturningHandler = bool (*)(Game_EventRunner& runner);

// Runs the runner's commands from its current line until one leaves the dispatcher; leaves the
// line on the last command executed (the caller advances it when true comes back).
bool DispatchEventCommands(Game_EventRunner& runner);
// The idle main runner starts the next event: a reserved common event, a map event asking to
// start, or the first auto-start common event whose condition holds.
void PickNextEvent(Game_EventRunner& runner);
// Draws the string key input of the runner chain's innermost runner, when it has one open.
void DrawRunnerTextInput(Game_EventRunner& runner);

// What command 175 does after ending the list and setting SceneIndex -1 (tests replace it).
extern void (*g_EndGameHandler)();

// ---- Handlers ----
// Branches, loops and exits.
void BranchOnVariables(Game_EventRunner& runner);
void BranchOnStrings(Game_EventRunner& runner);
void EnterCase(Game_EventRunner& runner);
void EnterLastCase(Game_EventRunner& runner);
void EndBranch(Game_EventRunner& runner);
void StartLoop(Game_EventRunner& runner);
void StartCountedLoop(Game_EventRunner& runner);
void BreakLoop(Game_EventRunner& runner);
void ContinueLoop(Game_EventRunner& runner);
void EndLoop(Game_EventRunner& runner);
bool ExitEvent(Game_EventRunner& runner);
bool EraseEvent(Game_EventRunner& runner);
bool ReturnToTitle(Game_EventRunner& runner);
bool EndGame(Game_EventRunner& runner);
bool WaitFrames(Game_EventRunner& runner);
// Variable operation (121): the resolved forms of a prepared command, else the general path.
void RunVariableOperation(Game_EventRunner& runner);
void RunGeneralVariableOperation(Game_EventRunner& runner);
// The assignment kinds 0 to 8 that commands 121 and 124 share (store, add, subtract, multiply,
// divide, remainder, larger, smaller, absolute value) over the target's value t and the value r;
// false for any other kind, which stores nothing.
bool ApplyAssignmentKind(std::int32_t kind, std::int32_t t, std::int32_t r, std::int32_t& v);
// Variable operation+ (124): character, position, picture and system queries. The out-of-map
// position error of a test play is shown once per run: the flag is cleared when it was.
void RunVariableOperationPlus(Game_EventRunner& runner);
extern bool g_PositionErrorOnceFlag;
// Calls.
bool CallEvent(Game_EventRunner& runner);
bool ReserveEvent(Game_EventRunner& runner);
bool CallCommonEventByName(Game_EventRunner& runner);
// Forgets the ".common" files inserted so far (the test-play reload starts afresh).
void ClearInsertedCommonFiles();
// Label jump (213).
bool RunJumpToLabelCommand(Game_EventRunner& runner);
// Message and choice commands (101, 102, 104, 105). SetUpChoices hands a choice command's
// texts to the choice window; false when no choice has text (the cancel result is then
// delivered at once).
bool ShowMessage(Game_EventRunner& runner);
bool ShowChoices(Game_EventRunner& runner);
bool SetUpChoices(Game_EventRunner& runner, const EventCommand& command);
bool SetChoiceFlag(Game_EventRunner& runner);
bool RequestMessageClose(Game_EventRunner& runner);
// Sound (140) and the synthetic voice (141).
bool RunSoundCommand(Game_EventRunner& runner);
bool RunSyntheticVoiceCommand(Game_EventRunner& runner);
// Save data (220, 221, 222).
bool RunSaveLoadCommand(Game_EventRunner& runner);
bool RunReadSaveDataCommand(Game_EventRunner& runner);
bool RunWriteSaveDataCommand(Game_EventRunner& runner);
// Download (260): declared with the download service (interpreter/Download.h).
// Move routes (201, 202): a route of the move-route command for a character, and the wait for
// every such route; a copy of a route with its integer arguments read for the moving character.
bool SetCharacterRoute(Game_EventRunner& runner);
bool WaitForAllMoves(Game_EventRunner& runner);
PageMoveRoute ResolveRouteArguments(Game_EventRunner& runner, const PageMoveRoute& route);
// Character position and map transfer (130); false while another transfer or a transition runs.
bool RunCharacterPositionCommand(Game_EventRunner& runner);
// Map tiles and tilesets (230, 231, 240, 241, 242).
bool RunMoveDuringEventsOnCommand(Game_EventRunner& runner);
bool RunMoveDuringEventsOffCommand(Game_EventRunner& runner);
bool RunTileFlagCommand(Game_EventRunner& runner);
bool RunTilesetChangeCommand(Game_EventRunner& runner);
bool RunTileRectangleCommand(Game_EventRunner& runner);
// The autotile shape of a quarter (its vertical, horizontal and diagonal neighbours the same
// autotile): 0 to 4; and the four quarters of a 3 × 3 sameness map (top-left first, row by row)
// as four decimal digits.
int AutotileQuarterPattern(bool vertical, bool horizontal, bool diagonal);
std::int32_t AutotileNeighbourPattern(const bool same[9]);
// Pictures (150): shows, moves, erases and drops delayed operations of a picture range; true.
bool RunPictureCommand(Game_EventRunner& runner);
// Effects on pictures, a character, the screen and the masks (290); true.
bool RunEffectCommand(Game_EventRunner& runner);
// Party (270).
bool RunPartyCommand(Game_EventRunner& runner);
// Map shake (280) and screen scroll (281).
bool RunMapShakeCommand(Game_EventRunner& runner);
bool RunMapScrollCommand(Game_EventRunner& runner);
// Screen colour (151), transitions (160, 161, 162), hiding and showing the map (177, 178).
bool ChangeScreenColour(Game_EventRunner& runner);
bool SetTransition(Game_EventRunner& runner);
bool PrepareTransition(Game_EventRunner& runner);
bool StartTransition(Game_EventRunner& runner);
bool HideMap(Game_EventRunner& runner);
bool ShowMap(Game_EventRunner& runner);
// Tile numbers of old game data: direction 1 to the current numbering, -1 back.
std::int32_t ConvertOldTileIndex(std::int32_t value, std::int32_t direction);
// String operation (122): false while it waits for an open string input.
bool RunStringOperation(Game_EventRunner& runner);
// Key input (123), simulated input (125), input permission (126); always true.
bool RunKeyInputCommand(Game_EventRunner& runner);
bool RunSimulatedInputCommand(Game_EventRunner& runner);
bool RunInputPermissionCommand(Game_EventRunner& runner);
// The answer of the runner's key-input command, stored at once, or while the runner waits for a
// key as soon as it is not 0 (which ends the wait).
void EvaluateKeyInput(Game_EventRunner& runner);
// Database commands (250, 251, 252).
void RunDatabaseOperation(Game_EventRunner& runner);
void RunDatabaseCsv(Game_EventRunner& runner);
void RunDatabaseRowEdit(Game_EventRunner& runner);
// File operations (1000), restart (1001), abandoning the main event (1002), engine control (10001).
bool RunFileCommand(Game_EventRunner& runner);
bool RunRestartCommand(Game_EventRunner& runner);
bool RunAbortMainEventCommand(Game_EventRunner& runner);
bool RunEngineControlCommand(Game_EventRunner& runner);

// The two restarts of the program: command 1001 writes "Game.ini" before the media library ends,
// the engine control command after it.
enum class ProgramRestartKind { FileCommand, EngineControl };
// Writes the deferred saves, then hands over to g_ProgramRestartHandler, which releases the media,
// writes "Game.ini", removes the private fonts, ends the media library, starts the program again
// with its command line in the game folder and ends the process (tests replace it).
void RestartProgram(ProgramRestartKind kind);
extern void (*g_ProgramRestartHandler)(ProgramRestartKind kind);
