// The key settings of a new game's system state, as the input tests start from them.
#pragma once

#include "world/SystemState.h"

inline void UseNewGameKeySettings() {
    const Game_SystemState defaults{Game_SystemState::NoReset{}};
    g_SystemState.InputKeys = defaults.InputKeys;
    g_SystemState.InputButtons = defaults.InputButtons;
    g_SystemState.KeyRepeatFirstWait = 16;
    g_SystemState.KeyRepeatNextWait = 5;
    g_SystemState.PadHatDirections = 1;
    g_SystemState.PadStickDirections = 1;
    g_SystemState.MouseCursorShown = 1;
}
