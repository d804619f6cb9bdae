#pragma once

// The event runner: the interpreter state of one running command list (a map event's page or a
// common event), its life cycle, and the services every command handler uses: reading command
// arguments as variable ids, storing results, resolving a character target.

#include "core/ErrorReports.h"
#include "data/EventRecords.h"
#include "world/EventRunnerState.h"

#include <cstdint>
#include <string>
#include <vector>

class Game_Character;

// The runner whose commands are being dispatched (null outside a dispatch).
extern Game_EventRunner* g_DispatchingRunner;
// 1 asks the main runner to abandon its event at its next update.
extern std::int32_t g_AbortMainEventRequest;
// Test-play relaxations from "Game_PosErrorStop.txt" (bit 0 skips one test-play check).
extern std::int32_t g_PosErrorStopFlags;

// ---- Life cycle ----
// (The record's reset and start, which the world calls too, are in world/EventRunnerState.h, with
// DropStringInput, the string key input's state and UpdateEventRunner.)
// Ends the list (command -1).
void EndCommandList(Game_EventRunner& runner);
// Moves the line to the last command before the next command at the current command's indent.
bool SkipToBlockEnd(Game_EventRunner& runner);
// Closes an open string key input, restoring the text it started with.
void CancelStringInput(Game_EventRunner& runner);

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
// The same with only its value codes expanded.
std::string ExpandRunnerValues(const Game_EventRunner& runner, const std::string& text);

// ---- Arithmetic of the variable operations ----
std::int32_t ClampToResultRange(std::int64_t value);
std::int32_t ClampToSixDigitRange(bool flag, std::int32_t value);
