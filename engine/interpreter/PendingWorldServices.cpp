// The message and choice windows closed when the main runner abandons its event.

#include "interpreter/PendingWorldServices.h"

#include "presentation/PresentationServices.h"

void CloseMessageAndChoiceWindows() {
    if (g_MessageWindow != nullptr) g_MessageWindow->Close();
    if (g_ChoiceWindow != nullptr) g_ChoiceWindow->Close();
}
