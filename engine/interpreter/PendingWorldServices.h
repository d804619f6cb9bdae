#pragma once

// What the runners need of subsystems that are not built yet (the string key input, the key
// evaluation, move routes, map scrolling, map event start requests, the message windows). Each
// answers as the runner's waits expect when nothing of that kind is going on; later issues
// replace them with the real operations.

#include "data/EventRecords.h"

#include <cstdint>
#include <string>
#include <vector>

class Game_Character;
class Game_Event;
class Game_EventRunner;

// The string key input (command 122): the input state's cancel and finish requests, the input's
// status (2 cancelled, 1 confirmed, 0 editing), its text, its release and its drawing.
bool StringInputCancelRequested();
bool StringInputFinishRequested();
int QueryKeyInputStatus(std::int32_t handle);
std::string CopyKeyInputText(std::int32_t handle);
void DeleteKeyInputHandle(std::int32_t handle);
void DrawStringInput(Game_EventRunner& runner);
// The key-input evaluation of command 123's wait.
void EvaluateKeyInput(Game_EventRunner& runner);
// Move routes given by the move-route command.
bool IsRunningRouteOverride(const Game_Character* character);
bool AnyCharacterRunsRouteOverride();
// The map scroll of command 281.
bool IsMapScrolling();
// The message and choice windows closed by an abort.
void CloseMessageAndChoiceWindows();
// A map event that asks to start: its active page's commands (its request taken), or null.
const std::vector<EventCommand>* TakeEventStartRequest(Game_Event& event);
// A map event's active page commands (null: no active page).
const std::vector<EventCommand>* ActivePageCommands(const Game_Event& event);
// A map event asked to start by command 211.
void RequestEventStart(Game_Event& event);
