#pragma once

// What the runners need of subsystems that are not built yet (the string key input, the key
// evaluation, the message windows). Each answers as the runner's waits expect when nothing of
// that kind is going on; later issues replace them with the real operations.

#include "data/EventRecords.h"

#include <cstdint>
#include <string>
#include <vector>

class Game_EventRunner;

// The string key input (command 122): the input state's cancel and finish requests and its
// drawing (the key input itself is the media library's).
bool StringInputCancelRequested();
bool StringInputFinishRequested();
void DrawStringInput(Game_EventRunner& runner);
// The key-input evaluation of command 123's wait.
void EvaluateKeyInput(Game_EventRunner& runner);
// The message and choice windows closed by an abort.
void CloseMessageAndChoiceWindows();
