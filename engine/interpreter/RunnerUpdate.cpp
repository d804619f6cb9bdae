// The per-frame update of a runner: its child first, the string input, every kind of wait, the
// main runner's choice of the next event, then the commands until one yields.

#include "core/FrameValues.h"
#include "core/InputState.h"
#include "core/RunValues.h"
#include "data/BasicGameInfo.h"
#include "data/CommonEventData.h"
#include "data/DataErrorReport.h"
#include "data/GameDatabase.h"
#include "data/TextEncoding.h"
#include "interpreter/CommandDispatch.h"
#include "interpreter/EventLocation.h"
#include "presentation/PresentationServices.h"
#include "translation/MessageTranslation.h"
#include "world/VariableStore.h"
#include "world/WorldServices.h"

#include "VaTextInput.h"
#include "Windows/VaSystemWin.h"

namespace {

// The backslash marker of marked texts.
constexpr char RunnerBackslashMarker[] = "\x01\x02\x01";

// The step guard: past the frame's budget the runner reports a suspected endless loop and pauses
// for three frame-time units.
void GuardCommandSteps(Game_EventRunner& runner) {
    // The count is global, so it covers the steps of every runner, children included. It rises
    // once per pass of the update loop, and a pass that ends in a wait counts too.
    if (++g_CommandStepCount <= CommandStepLimit) return;
    const auto elapsedMs = static_cast<std::int64_t>(
        (static_cast<std::int64_t>(VaVor::GetUsTick()) - static_cast<std::int64_t>(g_FrameUpdateTimes[0])) /
        1000);
    std::string advice;
    // With g_FrameTicks at 2, the advice appears from 34 ms on and names 32 ms as the goal. Below
    // that, the report goes out with an empty advice text.
    if (elapsedMs >= 17LL * g_FrameTicks) {
        advice =
            FormatText(TranslateUiText(u"1フレームの処理時間が %d "
                                       u"msになっています、1フレームの処理はなるべく%dms以下にしてください"),
                       static_cast<int>(elapsedMs), 16 * g_FrameTicks);
    }
    ReportDataError(
        1, TranslateUiText(u"1フレームあたりの処理が500万回を越えました！ 無限ループに入った疑いがあります"),
        advice, FormatEventLocation());
    // RunnerWaits sees this later in the same pass, so the pause starts before another command of
    // this runner is dispatched. The count restarts so that the report isn't repeated at each
    // following step.
    runner.WaitFrames = 3;
    g_CommandStepCount = 0;
}

// Abandons the main runner's event at once (command 1002).
void AbortRunningEvent(Game_EventRunner& runner) {
    runner.Children.clear();
    CancelStringInput(runner);
    runner.DownloadWait = 0;
    if (runner.WindowWaitFlag) {
        CloseMessageAndChoiceWindows();
        // The indent comes from the current line, so it must be read before EndCommandList. An
        // indent of 2 resets levels 0 and 1; the command's own level is left alone.
        const EventCommand* current = runner.CommandAt(runner.Line);
        const int indent = current != nullptr ? static_cast<std::uint8_t>(current->Indent) : 0;
        for (int k = 0; k < indent; ++k) runner.BranchStates[k] = BranchNoCase;
    }
    if (g_RuntimeState.TransitionHolds()) g_RuntimeState.ReleaseTransitionImage();
    runner.MoveWaitTarget = NoMoveWaitTarget;
    // Route overrides are dropped only when this runner was waiting for all moves; otherwise
    // running routes go on.
    if (runner.AllMovesWaitFlag) ClearAllRouteOverrides();
    runner.AllMovesWaitFlag = false;
    runner.ScrollWaitFlag = false;
    runner.KeyWaitFlag = false;
    runner.WaitFrames = 0;
    EndCommandList(runner);
}

// A finished child hands its result to the caller and goes.
void CollectChildResult(Game_EventRunner& runner) {
    // A target of 0 means that the call asked for no result.
    if (runner.PendingResultTarget != 0) {
        const std::int32_t source = runner.PendingResultSource;
        // The last two digits of the source choose between text and number, and adding 100 keeps
        // negative sources in range: 207 gives 7, and -93 gives -93 + 100 = 7, both read as
        // strings. A plain remainder of -93 would fall into the integer branch.
        const std::int32_t slot = ((source % 100) + 100) % 100;
        if (slot >= 5 && slot <= 9) {
            StoreStringArgument(runner, runner.PendingResultTarget, ReadStringArgument(runner, source));
        } else {
            StoreIntArgument(runner, runner.PendingResultTarget, ReadIntArgument(runner, source));
        }
        runner.PendingResultTarget = 0;
        runner.PendingResultSource = 0;
    }
    // This destroys the child, so references to it end here. UpdateEventRunner tests the list
    // again afterwards.
    runner.Children.erase(runner.Children.begin());
}

// The text entered into a key input, in the narrow (UTF-8) form.
std::string EnteredText(std::int32_t handle) {
    const VaVor::KEYINPUT_RECORD* input = VaVor::LookupKeyInput(handle);
    if (input == nullptr) return std::string();
    // A UTF-16 unit takes at most three UTF-8 bytes.
    std::string buffer(static_cast<std::size_t>(std::max(input->Length, 0)) * 3 + 4, '\0');
    if (VaVor::CopyKeyInputText(buffer.data(), handle) != 0) return std::string();
    buffer.resize(std::char_traits<char>::length(buffer.c_str()));
    return buffer;
}

// The string key input of command 122; false while it is still being edited.
bool FinishStringInput(Game_EventRunner& runner) {
    // Up to data version 202 a cancel request always counts; in later versions the runner can
    // block it.
    const bool cancelRequest =
        g_InputState.StringInputCancelRequest != 0 &&
        (g_BasicGameInfo.GameDataVersion() <= 202 || runner.StringInputCancelBlocked == 0);
    const bool finishRequest = g_InputState.StringInputFinishRequest != 0;
    // A request skips the status query, and 1 then stands for a finished input. Status 0 means
    // still editing and 2 cancelled; a cancel request wins over a finish request.
    int status = 1;
    if (!cancelRequest && !finishRequest) {
        status = VaVor::QueryKeyInputStatus(runner.StringInputHandle);
        if (status == 0) return false;
    }
    g_StringInputActive = 0;
    if (cancelRequest || status == 2) {
        CancelStringInput(runner);
        return true;
    }
    g_KeyInputState = 0;
    std::string text = EnteredText(runner.StringInputHandle);
    VaVor::DeleteKeyInputHandle(runner.StringInputHandle);
    // The \x01 characters must go first, because the marker contains two of them and would be
    // broken by the removal. Afterwards each typed backslash is a marker, and a \x01 in the text
    // can only belong to one.
    text = ReplaceAllText(ReplaceAllText(text, "\x01", ""), "\\", RunnerBackslashMarker);
    runner.StringInputText = text;
    StoreStringArgument(runner, runner.StringInputTarget, text);
    runner.StringInputHandle = 0;
    return true;
}

// True while a wait holds the runner (waits that have ended are cleared on the way).
bool RunnerWaits(Game_EventRunner& runner) {
    // These waits are only tested here; whatever set them up has to end them. Each wait returns at
    // once, so a frame wait doesn't count down while an earlier one holds.
    if (runner.DownloadWait != 0 || runner.WindowWaitFlag) return true;
    if (g_RuntimeState.TransitionHolds()) return true;
    if (runner.MoveWaitTarget != NoMoveWaitTarget) {
        // The move-route command that set the wait names the character.
        const EventCommand* current = runner.CurrentCommand;
        const std::int32_t argument = current != nullptr && current->Ints.size() > 1 ? current->Ints[1] : 0;
        if (IsRunningRouteOverride(ResolveCharacterTarget(runner, argument))) return true;
        runner.MoveWaitTarget = NoMoveWaitTarget;
    }
    if (runner.AllMovesWaitFlag) {
        if (AnyCharacterRunsRouteOverride()) return true;
        runner.AllMovesWaitFlag = false;
    }
    if (runner.ScrollWaitFlag) {
        if (g_CurrentMap.IsScrolling()) return true;
        runner.ScrollWaitFlag = false;
    }
    // The pass that evaluates the key still counts as waiting, so commands resume in a later
    // update at the earliest.
    if (runner.KeyWaitFlag) {
        EvaluateKeyInput(runner);
        return true;
    }
    // The count may pass below 0: a wait of 3 with g_FrameTicks at 2 goes 3, 1, -1 and holds two
    // updates.
    if (runner.WaitFrames > 0) {
        runner.WaitFrames -= g_FrameTicks;
        return true;
    }
    // Only a transfer to a different map holds the runner; one within the current map lets it go
    // on.
    if (g_RuntimeState.TransferPending && g_RuntimeState.TransferMap != g_CurrentMap.MapNumber) return true;
    return g_RuntimeState.SceneIndex == 0;
}

std::int32_t& DbReadErrorFlag() {
    return g_DbAccessErrorFlag;
}

} // namespace

// Runs one runner for a frame, calling itself for the child. A child that ends hands over its
// result and the caller goes on in the same pass; an unfinished one stops the caller.
void UpdateEventRunner(Game_EventRunner& runner) {
    if (g_SaveLoadedThisFrame) return;
    g_ErrorLocation = EventLocation{runner.MapEventId, runner.CommonEventId, runner.Line};
    for (;;) {
        GuardCommandSteps(runner);
        if (g_AbortMainEventRequest == 1 && runner.MainChainFlag) {
            g_AbortMainEventRequest = 0;
            AbortRunningEvent(runner);
        }
        // An idle runner holds no call: a child left from an abandoned list goes with it.
        if (!IsRunnerActive(runner) && !runner.Children.empty()) runner.Children.clear();
        if (!runner.Children.empty()) {
            UpdateEventRunner(runner.Children.front());
            if (g_SaveLoadedThisFrame || g_RuntimeState.SceneIndex < 1) return;
            if (!IsRunnerActive(runner.Children.front())) CollectChildResult(runner);
            if (!runner.Children.empty()) return;
        }
        if (runner.StringInputHandle != 0 && !FinishStringInput(runner)) return;
        if (RunnerWaits(runner)) return;
        if (!IsRunnerActive(runner)) {
            // Only the outermost main runner picks events. A called runner has to stay idle at its
            // end, since that is how its caller knows to collect it.
            if (runner.MainChainFlag && runner.CallDepth == 0) PickNextEvent(runner);
            if (!IsRunnerActive(runner)) return;
        }
        g_ErrorLocation = EventLocation{runner.MapEventId, runner.CommonEventId, runner.Line};
        g_CurrentMap.RefreshRequested = 1;
        Game_EventRunner* const outer = g_DispatchingRunner;
        g_DispatchingRunner = &runner;
        const bool completed = DispatchEventCommands(runner);
        // The line isn't advanced, so the same command is dispatched again at the next update.
        if (!completed) {
            g_DispatchingRunner = outer;
            return;
        }
        if (g_RuntimeState.SceneIndex <= 0) {
            g_DispatchingRunner = outer;
            return;
        }
        // Checked before the line advances, so the report names the command that caused it.
        if (DbReadErrorFlag() >= 1) {
            ReportDataError(
                1,
                FormatText(
                    TranslateUiText(u"Ev%d Common%d Line%d DBの存在しない部分を読みに行こうとしました"),
                    runner.MapEventId, runner.CommonEventId, runner.Line),
                "", "");
            DbReadErrorFlag() = 0;
        }
        g_DispatchingRunner = outer;
        if (g_SaveLoadedThisFrame) return;
        ++runner.Line;
    }
}

// Starts at most one event, in fixed priority: the reserved common event, then map events, then
// auto-start common events.
void PickNextEvent(Game_EventRunner& runner) {
    if (g_CurrentMap.RefreshRequested) g_CurrentMap.RefreshAllEvents();
    const std::int32_t reserved = g_RuntimeState.ReservedEvent;
    if (reserved >= 0) {
        // The reservation is used up even when its number is out of range; nothing starts in that
        // call, and map events get their turn in the next.
        g_RuntimeState.ReservedEvent = -1;
        if (static_cast<std::size_t>(reserved) < g_CommonEvents.size()) {
            StartEventRunnerOnCopy(runner, g_CommonEvents[static_cast<std::size_t>(reserved)].Commands,
                                   runner.MapEventId, reserved);
        }
        return;
    }
    for (Game_Event& event : g_CurrentMap.Events) {
        const std::vector<EventCommand>* page = TakeEventStartRequest(event);
        if (page == nullptr) continue;
        StartEventRunnerOnCopy(runner, *page, event.Id, -1);
        return;
    }
    for (std::int32_t number : runner.AutoStartCandidates) {
        if (number < 0 || static_cast<std::size_t>(number) >= g_CommonEvents.size()) continue;
        const CommonEventData& event = g_CommonEvents[static_cast<std::size_t>(number)];
        if (!TestCommonEventCondition(event, MakeVariableIntReader(g_VariableStore))) continue;
        StartEventRunnerOnCopy(runner, event.Commands, -1, number);
        return;
    }
}
