#include "core/InputState.h"

#include <cstring>

Game_InputState::Game_InputState() {
    std::memset(KeyEnabled, 1, sizeof KeyEnabled);
}

Game_InputState g_InputState;
