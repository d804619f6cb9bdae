#pragma once

// The key configuration: which keyboard key and pad button stand for decide, cancel and sub (the
// slots of core/InputState.h), held by the system state, which the input polling reads each frame
// and the system values read and write. Main thread only.

#include <string>

class Game_SystemState;

// Key configuration of slot 0 decide, 1 cancel, 2 sub; keyboard 1 for the keyboard code,
// 0 for the pad button. A null state means g_SystemState. Assigning a code that another
// slot holds swaps the two. An out-of-range code changes nothing (reported in test play).
void SetKeyConfig(int code, int slot, int keyboard, Game_SystemState* state = nullptr);
// The stored keyboard code, or the pad button as 301..315 (0 for any other bit or slot).
int GetKeyConfig(int slot, int keyboard, const Game_SystemState* state = nullptr);
// Display name of the configured key or button of g_SystemState.
std::string GetKeyConfigName(int slot, int keyboard);
// Display name of a keyboard scan code ("???" when it has none).
std::string KeyName(int scanCode);
