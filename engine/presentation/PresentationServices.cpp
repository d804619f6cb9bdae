#include "presentation/PresentationServices.h"

#include "core/InputState.h"
#include "core/RunValues.h"
#include "world/SystemState.h"

#include "VaFont.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

Game_MessageWindow* g_MessageWindow = nullptr;
Game_ChoiceWindow* g_ChoiceWindow = nullptr;

void CloseMessageAndChoiceWindows() {
    if (g_MessageWindow != nullptr) g_MessageWindow->Close();
    if (g_ChoiceWindow != nullptr) g_ChoiceWindow->Close();
}

// Text drawn after a box or view of the engine's own takes the game's base font size again.
void RestoreDefaultFontSize() {
    VaVor::SetDefaultFontPixelSize(g_SystemState.BaseFontSize);
}
