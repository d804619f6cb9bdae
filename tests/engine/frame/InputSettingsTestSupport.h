// The key settings of a new game's system state, as the input tests start from them.
#pragma once

#include "frame/InputPolling.h"
#include "world/SystemState.h"

#include "../../Library/Main/InputTestSupport.h"

#include <gtest/gtest.h>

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

// The input system on the script's frame 0, polled twice so that nothing held there is new (the
// scenarios' events begin at frame 1).
inline void StartPolledInput() {
    ASSERT_EQ(VaVor::InitializeInputSystem(), 0);
    VaVorTest::MakeNextInputReadsFresh();
    PollInput();
    PollInput();
}

// The script's next frame and the engine's poll.
inline void PollNextInputFrame() {
    VaVorTest::AdvanceInputScriptFrame();
    PollInput();
}
