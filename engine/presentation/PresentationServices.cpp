#include "presentation/PresentationServices.h"

#include "frame/InputPolling.h"
#include "frame/PlayerStartup.h"
#include "world/SystemState.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

Game_MessageWindow* g_MessageWindow = nullptr;
Game_ChoiceWindow* g_ChoiceWindow = nullptr;

void CloseMessageAndChoiceWindows() {
    if (g_MessageWindow != nullptr) g_MessageWindow->Close();
    if (g_ChoiceWindow != nullptr) g_ChoiceWindow->Close();
}

// Stands for the default font size's return: no font is set yet.
void RestoreDefaultFontSize() {}
