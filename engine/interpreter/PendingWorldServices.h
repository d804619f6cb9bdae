#pragma once

// What the runners need of subsystems that are not built yet (the string key input, the key
// evaluation, the message windows). Each answers as the runner's waits expect when nothing of
// that kind is going on; later issues replace them with the real operations.

#include "data/EventRecords.h"

#include <cstdint>
#include <string>
#include <vector>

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
// The message and choice windows closed by an abort.
void CloseMessageAndChoiceWindows();
