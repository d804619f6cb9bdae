// Stand-ins for the operations of subsystems not built yet: nothing of their kind is ever going
// on, so no runner waits on them.

#include "interpreter/PendingWorldServices.h"

#include "presentation/PresentationServices.h"

bool StringInputCancelRequested() {
    return false;
}

bool StringInputFinishRequested() {
    return false;
}

int QueryKeyInputStatus(std::int32_t) {
    // No key input exists: an input counts as cancelled.
    return 2;
}

std::string CopyKeyInputText(std::int32_t) {
    return std::string();
}

void DeleteKeyInputHandle(std::int32_t) {}

void DrawStringInput(Game_EventRunner&) {}

void EvaluateKeyInput(Game_EventRunner&) {}

void CloseMessageAndChoiceWindows() {
    if (g_MessageWindow != nullptr) g_MessageWindow->Close();
    if (g_ChoiceWindow != nullptr) g_ChoiceWindow->Close();
}
