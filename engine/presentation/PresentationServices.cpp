#include "presentation/PresentationServices.h"

#include "frame/InputPolling.h"
#include "frame/PlayerStartup.h"
#include "world/SystemState.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

Game_MessageWindow* g_MessageWindow = nullptr;
Game_ChoiceWindow* g_ChoiceWindow = nullptr;

// ---- Message and choice windows ----

void Game_ChoiceWindow::Close() {
    // Stand-in until the choice window exists.
}

void Game_ChoiceWindow::LoadSkin() {
    // Stand-in until the choice window exists.
}

void Game_ChoiceWindow::UpdateFrame() {
    // Stand-in until the choice window exists.
}

void Game_ChoiceWindow::Draw() {
    // Stand-in until the choice window exists.
}

// Stands for the default font size's return: no font is set yet.
void RestoreDefaultFontSize() {}
