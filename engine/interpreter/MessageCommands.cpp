// Message commands: show message (101), the choice-window flag (104) and the message close
// request (105). The message hands its text to the message window through the run-time state and
// holds its runner until the window closes. The choice window is not built yet: show choices
// (102) is still absent, so a message is never shown together with a following choice.

#include "interpreter/CommandDispatch.h"

#include "data/FileUtilities.h"
#include "data/TextEncoding.h"
#include "data/VariableStore.h"
#include "frame/GameIni.h"
#include "presentation/TextCodes.h"
#include "world/WorldServices.h"

bool ShowMessage(Game_EventRunner& runner) {
    if (!g_RuntimeState.MessageText.empty()) return false;
    const std::string prefix = g_VariableStore.ReadSystemString(26);
    const std::string suffix = g_VariableStore.ReadSystemString(27);
    const std::string expanded =
        ExpandTextCodes(CommandText(runner, 0), runner.MapEventId, runner.CommonEventId, runner.MapId, false,
                        true, prefix.c_str(), suffix.c_str(), true);
    runner.WindowWaitFlag = true;
    g_RuntimeState.SetMessageWaiter(1, &runner);
    g_RuntimeState.MessageText = expanded.empty() ? std::string(" ") : expanded;
    g_RuntimeState.LastMessageText = expanded;
    g_RuntimeState.MessageDisplayDelay = g_VariableStore.ReadSystemValue(10);
    if (g_GameIniSettings.ClipBoard_Use >= 1 && g_GameIniSettings.MainText_to_ClipBoard >= 1)
        SetClipboardText(StripTextMarkers(expanded));
    g_RuntimeState.MessageCloseRequest = 0;
    g_RuntimeState.MessageWithChoice = 0;
    return true;
}

bool SetChoiceFlag(Game_EventRunner&) {
    g_RuntimeState.ChoiceFlag = 1;
    return true;
}

bool RequestMessageClose(Game_EventRunner&) {
    g_RuntimeState.MessageCloseRequest = 1;
    return true;
}
