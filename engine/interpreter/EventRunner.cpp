// The event runner as the interpreter drives it: the end of its list, its string key input, what the
// interpreter holds that points into a runner, and the argument services of every command.

#include "interpreter/EventRunner.h"

#include "core/ErrorReports.h"
#include "core/FrameValues.h"
#include "data/DataErrorReport.h"
#include "data/TextEncoding.h"
#include "interpreter/Download.h"
#include "interpreter/EventLocation.h"
#include "presentation/TextCodes.h"
#include "translation/MessageTranslation.h"
#include "world/VariableStore.h"
#include "world/WorldServices.h"

#include "VaTextInput.h"

#include <algorithm>

// Carries the arguments of a running command to and from the variable store, and closes a runner
// down when its list ends. An id that is relative to the runner's own events is first rewritten to
// an absolute id, MapOverride is set to the runner's map, and only then is the store read or
// written. The store is one global object, so MapOverride has to be set again before each access.
// Pointers held elsewhere into a runner are cleared or redirected here when that runner goes away
// or moves.
Game_EventRunner* g_DispatchingRunner = nullptr;
std::int32_t g_AbortMainEventRequest = 0;
std::int32_t g_PosErrorStopFlags = 0;

// ---- Life cycle ----

void EndCommandList(Game_EventRunner& runner) {
    runner.CommandList = nullptr;
    // With no current command, CommandInt answers 0 and CommandText an empty string, so late
    // argument reads stay defined.
    runner.CurrentCommand = nullptr;
    runner.Line = -1;
    runner.LoopStack.clear();
    // During a reset the current map is left alone, and MapEventId keeps its value.
    if (g_ResetFlag) return;
    // The event that the main runner started stops being the running one and turns back.
    if (runner.MainChainFlag && runner.CallDepth == 0 && runner.MapEventId != -1) {
        if (Game_Event* event = g_CurrentMap.FindEvent(runner.MapEventId)) {
            event->EndFacePlayer();
            // Cleared only after the event was found, so a second call cannot turn it back twice.
            runner.MapEventId = -1;
        }
    }
}

bool SkipToBlockEnd(Game_EventRunner& runner) {
    const EventCommand* current = runner.CommandAt(runner.Line);
    if (current == nullptr || runner.CommandList == nullptr) return true;
    const std::int32_t last = static_cast<std::int32_t>(runner.CommandList->size()) - 1;
    while (runner.Line < last &&
           (*runner.CommandList)[static_cast<std::size_t>(runner.Line + 1)].Indent != current->Indent)
        ++runner.Line;
    return true;
}

void ForgetEventRunner(const Game_EventRunner& runner) {
    // A pointer to a different runner stays, since that one's dispatch goes on.
    if (g_DispatchingRunner == &runner) g_DispatchingRunner = nullptr;
    ForgetDownloadWaitFlag(&runner.DownloadWait);
}

void FollowMovedEventRunner(const Game_EventRunner& from, Game_EventRunner& to) {
    MoveDownloadWaitFlag(&from.DownloadWait, &to.DownloadWait);
}

void CancelStringInput(Game_EventRunner& runner) {
    // Handle 0 means no input is open, so a repeated call changes nothing.
    if (runner.StringInputHandle == 0) return;
    VaVor::DeleteKeyInputHandle(runner.StringInputHandle);
    g_StringInputActive = 0;
    g_KeyInputState = -1;
    // The target may be a relative id, so the runner must still carry the common event it had when
    // the input began.
    StoreStringArgument(runner, runner.StringInputTarget, runner.StringInputText);
    runner.StringInputHandle = 0;
    runner.StringInputCancelBlocked = 0;
}

// ---- Arguments ----

std::int32_t RewriteRelativeVariableId(const Game_EventRunner& runner, std::int32_t id, bool withMapSelf) {
    // For map event 3, id 1,100,004 becomes VarIdMapEventSelf.First + 34: ten slots for each
    // event, the last digit choosing the slot.
    if (withMapSelf && VarIdThisMapEventSelf.Contains(id))
        return VarIdMapEventSelf.First + 10 * runner.MapEventId + id % 10;
    // Common events have a hundred slots each: for common event 12, id 1,600,005 becomes
    // VarIdCommonSelf.First + 1205.
    if (VarIdThisCommonSelf.Contains(id))
        return VarIdCommonSelf.First + 100 * runner.CommonEventId + id % 100;
    if (VarIdThisEventInfo.Contains(id)) return VarIdMapEventInfo.First + 10 * runner.MapEventId + id % 10;
    return id;
}

std::int32_t ReadIntArgument(Game_EventRunner& runner, std::int32_t id) {
    // Anything below 1,000,000, negative numbers included, is the value itself; from 1,000,000 on
    // it names a variable.
    if (id < 1000000) return id;
    const std::int32_t absolute = RewriteRelativeVariableId(runner, id, true);
    g_VariableStore.MapOverride = runner.MapId;
    return g_VariableStore.ReadVariableInt(absolute);
}

std::string ReadStringArgument(Game_EventRunner& runner, std::int32_t id) {
    // There is no literal form for strings, so even a small id goes to the store. The map event's
    // self form is passed on unchanged.
    const std::int32_t absolute = RewriteRelativeVariableId(runner, id, false);
    g_VariableStore.MapOverride = runner.MapId;
    return g_VariableStore.ReadVariableString(absolute);
}

bool RewriteStoreTarget(const Game_EventRunner& runner, std::int32_t id, std::int32_t& absolute) {
    // On this path absolute is not written, so a caller must stop when the answer is false.
    if (VarIdThisMapEventSelf.Contains(id) && runner.MapEventId == -1) {
        ReportDataError(
            1,
            FormatText(
                TranslateUiText(
                    u"マップEvのセルフ変数に格納しようとしましたが、呼出元マップEvがありませんでした => %d"),
                id),
            FormatEventLocation(), "");
        return false;
    }
    absolute = RewriteRelativeVariableId(runner, id, true);
    return true;
}

void StoreIntArgument(Game_EventRunner& runner, std::int32_t id, std::int32_t value) {
    std::int32_t absolute = 0;
    if (!RewriteStoreTarget(runner, id, absolute)) return;
    // The watch list is searched by absolute id, so this has to follow the rewrite. The line shows
    // the value handed in, before the store takes it.
    if (g_DebugWindowOpen == 1 && g_ValWatchList.count(absolute) != 0)
        AppendValWatchLine(absolute, std::to_string(value));
    g_VariableStore.MapOverride = runner.MapId;
    g_VariableStore.StoreVariableInt(absolute, value);
}

void StoreStringArgument(Game_EventRunner& runner, std::int32_t id, const std::string& text) {
    const std::int32_t absolute = RewriteRelativeVariableId(runner, id, false);
    if (g_DebugWindowOpen == 1 && g_ValWatchList.count(absolute) != 0) AppendValWatchLine(absolute, text);
    g_VariableStore.MapOverride = runner.MapId;
    g_VariableStore.StoreVariableString(absolute, nullptr, text);
}

Game_Character* ResolveCharacterTarget(Game_EventRunner& runner, std::int32_t argument) {
    // The argument may be a variable holding the target: if that variable contains -2, the player
    // is returned.
    return CharacterByTargetId(runner, ReadIntArgument(runner, argument));
}

Game_Character* CharacterByTargetId(Game_EventRunner& runner, std::int32_t target) {
    if (target <= -3) {
        // Party members count down from -3: -3 is member 0 and -5 is member 2. A number past the
        // party's size gives null.
        const std::int64_t member = -3LL - target;
        if (member >= static_cast<std::int64_t>(g_Player.PartyMembers.size())) return nullptr;
        return &g_Player.PartyMembers[static_cast<std::size_t>(member)];
    }
    if (target == -2) return &g_Player;
    if (target == -1) return runner.MapEventId == -1 ? nullptr : g_CurrentMap.FindEvent(runner.MapEventId);
    return g_CurrentMap.FindEvent(target);
}

std::int32_t CommandInt(const Game_EventRunner& runner, std::size_t k) {
    const EventCommand* command = runner.CurrentCommand;
    // The argument comes back raw; a caller that accepts variable ids passes it on to
    // ReadIntArgument.
    return (command != nullptr && k < command->Ints.size()) ? command->Ints[k] : 0;
}

const std::string& CommandText(const Game_EventRunner& runner, std::size_t k) {
    // Static, so the returned reference stays valid after the call.
    static const std::string empty;
    const EventCommand* command = runner.CurrentCommand;
    return (command != nullptr && k < command->Texts.size()) ? command->Texts[k] : empty;
}

std::string ExpandRunnerText(const Game_EventRunner& runner, const std::string& text) {
    return ExpandTextCodes(text, runner.MapEventId, runner.CommonEventId, runner.MapId);
}

std::string ExpandRunnerValues(const Game_EventRunner& runner, const std::string& text) {
    return ExpandTextCodes(text, runner.MapEventId, runner.CommonEventId, runner.MapId, true);
}

// ---- Arithmetic of the variable operations ----

std::int32_t ClampToResultRange(std::int64_t value) {
    // Taking 64 bits lets a caller compute first and narrow afterwards: 3,000,000,000 becomes
    // 2,000,000,000 instead of wrapping.
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, -2000000000, 2000000000));
}

std::int32_t ClampToSixDigitRange(bool flag, std::int32_t value) {
    // With the flag set, 1,234,567 becomes 999,999; without it the value passes unchanged.
    return flag ? std::clamp<std::int32_t>(value, -999999, 999999) : value;
}
