// Message and choice commands: show message (101), show choices (102), the choice-window flag
// (104) and the message close request (105). The message and the choices reach their windows
// through the run-time state; the command holds its runner (its window wait flag) until the window
// closes. A message immediately followed by choices shows both together, and the choice result
// arrives as the branch state of the choice command's indent level.

#include "interpreter/CommandDispatch.h"

#include "data/FileUtilities.h"
#include "data/GameIni.h"
#include "data/TextEncoding.h"
#include "presentation/TextCodes.h"
#include "world/VariableStore.h"
#include "world/WorldServices.h"

#include <algorithm>

namespace {

constexpr std::int32_t ChoiceCommandCode = 102;

// Another message or choice is waiting or shown.
bool WindowTextPending() {
    return !g_RuntimeState.MessageText.empty() || !g_RuntimeState.ChoiceText.empty();
}

} // namespace

bool ShowMessage(Game_EventRunner& runner) {
    if (WindowTextPending()) return false;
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
    // Choices right after the message are shown with it; the runner then goes on after them.
    const EventCommand* next = runner.CommandAt(runner.Line + 1);
    if (next != nullptr && next->Code() == ChoiceCommandCode) {
        ++runner.Line;
        g_ErrorLocation.Line = runner.Line;
        g_RuntimeState.MessageWithChoice = 1;
        if (!SetUpChoices(runner, *next)) g_RuntimeState.MessageWithChoice = 0;
    }
    return true;
}

bool ShowChoices(Game_EventRunner& runner) {
    if (WindowTextPending()) return false;
    g_RuntimeState.MessageWithChoice = 0;
    if (runner.CurrentCommand != nullptr) SetUpChoices(runner, *runner.CurrentCommand);
    return true;
}

bool SetUpChoices(Game_EventRunner& runner, const EventCommand& command) {
    const std::int32_t settings = command.Ints.size() > 1 ? command.Ints[1] : 0;
    g_RuntimeState.ChoiceCount = settings & 15;
    g_RuntimeState.ChoiceFlag = 0;
    for (std::string& slot : g_RuntimeState.ChoiceTexts) slot.clear();
    g_RuntimeState.ChoiceText.clear();
    bool anyText = false;
    // Only ten choice slots exist: further strings are left out.
    const std::size_t count = std::min(command.Texts.size(), g_RuntimeState.ChoiceTexts.size());
    for (std::size_t i = 0; i < count; ++i) {
        std::string text = ExpandRunnerText(runner, command.Texts[i]);
        anyText = anyText || !text.empty();
        g_RuntimeState.ChoiceText += text;
        g_RuntimeState.ChoiceText += '\n';
        g_RuntimeState.ChoiceTexts[i] = std::move(text);
    }
    runner.WindowWaitFlag = true;
    g_RuntimeState.ChoiceCancelResult = ((settings >> 4) & 15) - 2;
    g_RuntimeState.ChoiceKeyFlags = (settings >> 8) & 15;
    const std::int32_t indent = static_cast<std::uint8_t>(command.Indent);
    g_RuntimeState.SetChoiceWaiter(indent, &runner);
    if (!anyText) {
        // Nothing to show: the cancel nibble goes into the branch state at once. The waiter is
        // then forgotten, so that no later close of the window writes into this runner.
        g_RuntimeState.ChoiceFlag = 1;
        g_RuntimeState.MessageCloseRequest = 0;
        g_RuntimeState.ChoiceText.clear();
        g_RuntimeState.DeliverChoiceResult(g_RuntimeState.ChoiceCancelResult + 2);
        g_RuntimeState.SetChoiceWaiter(-1, nullptr);
        return false;
    }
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
