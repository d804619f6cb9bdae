// The event runner: its record, life cycle and argument services.

#include "interpreter/EventRunner.h"

#include "core/ErrorReports.h"
#include "core/FrameValues.h"
#include "data/CommonEventData.h"
#include "data/DataErrorReport.h"
#include "data/TextEncoding.h"
#include "interpreter/Download.h"
#include "interpreter/EventLocation.h"
#include "presentation/TextCodes.h"
#include "translation/MessageTranslation.h"
#include "world/RuntimeState.h"
#include "world/VariableStore.h"
#include "world/WorldServices.h"

#include "VaTextInput.h"

#include <algorithm>
#include <utility>

Game_EventRunner* g_DispatchingRunner = nullptr;
Game_EventRunner g_MainEventRunner;
std::int32_t g_CommandStepCount = 0;
std::int32_t g_AbortMainEventRequest = 0;
std::int32_t g_StringInputActive = 0;
std::int32_t g_KeyInputState = 0;
std::int32_t g_PosErrorStopFlags = 0;

// ---- Game_EventRunner ----

Game_EventRunner::Game_EventRunner() = default;

void Game_EventRunner::CopyFields(const Game_EventRunner& other) {
    MainChainFlag = other.MainChainFlag;
    CallDepth = other.CallDepth;
    Line = other.Line;
    WindowWaitFlag = other.WindowWaitFlag;
    AllMovesWaitFlag = other.AllMovesWaitFlag;
    KeyWaitFlag = other.KeyWaitFlag;
    MapId = other.MapId;
    MapEventId = other.MapEventId;
    CommonEventId = other.CommonEventId;
    WaitFrames = other.WaitFrames;
    std::copy(std::begin(other.BranchStates), std::end(other.BranchStates), std::begin(BranchStates));
    CommandList = other.CommandList;
    CalledCommonEvent = other.CalledCommonEvent;
    LoopStack = other.LoopStack;
    LastKeyCode = other.LastKeyCode;
    LastPadCode = other.LastPadCode;
    StringInputHandle = other.StringInputHandle;
    StringInputTarget = other.StringInputTarget;
    StringInputText = other.StringInputText;
    StringInputCancelBlocked = other.StringInputCancelBlocked;
    KeyCodeToTest = other.KeyCodeToTest;
    DownloadWait = other.DownloadWait;
    MoveWaitTarget = other.MoveWaitTarget;
    ParallelFlag = other.ParallelFlag;
    CurrentCommand = other.CurrentCommand;
    PendingResultTarget = other.PendingResultTarget;
    PendingResultSource = other.PendingResultSource;
    ScrollWaitFlag = other.ScrollWaitFlag;
}

Game_EventRunner::Game_EventRunner(const Game_EventRunner& other)
    : Children(other.Children), Parent(other.Parent), OwnListCopy(other.OwnListCopy),
      AutoStartCandidates(other.AutoStartCandidates) {
    CopyFields(other);
    Relink(other);
    // The string input stays with the runner that opened it.
    StringInputHandle = 0;
}

Game_EventRunner::Game_EventRunner(Game_EventRunner&& other) noexcept
    : Children(std::move(other.Children)), Parent(other.Parent), OwnListCopy(std::move(other.OwnListCopy)),
      AutoStartCandidates(std::move(other.AutoStartCandidates)) {
    CopyFields(other);
    Relink(other);
    other.CommandList = nullptr;
    other.StringInputHandle = 0;
    MoveDownloadWaitFlag(&other.DownloadWait, &DownloadWait);
    HandOverRunnerWaiters(&other, this);
}

Game_EventRunner& Game_EventRunner::operator=(const Game_EventRunner& other) {
    if (this != &other) {
        Game_EventRunner copy(other);
        *this = std::move(copy);
    }
    return *this;
}

Game_EventRunner& Game_EventRunner::operator=(Game_EventRunner&& other) noexcept {
    if (this != &other) {
        DropStringInput(*this);
        CopyFields(other);
        other.StringInputHandle = 0;
        Children = std::move(other.Children);
        // A runner keeps its own place in its holder: the parent link stays.
        OwnListCopy = std::move(other.OwnListCopy);
        AutoStartCandidates = std::move(other.AutoStartCandidates);
        Relink(other);
        other.CommandList = nullptr;
        MoveDownloadWaitFlag(&other.DownloadWait, &DownloadWait);
        HandOverRunnerWaiters(this, nullptr);
        HandOverRunnerWaiters(&other, this);
    }
    return *this;
}

Game_EventRunner::~Game_EventRunner() {
    // A runner that goes away while reports could still name it no longer does.
    if (g_DispatchingRunner == this) g_DispatchingRunner = nullptr;
    // A download that would release this runner's wait no longer does.
    ForgetDownloadWaitFlag(&DownloadWait);
    // A message or choice window no longer releases it.
    HandOverRunnerWaiters(this, nullptr);
    DropStringInput(*this);
}

Game_EventRunner& Game_EventRunner::AddChild() {
    Children.emplace_back();
    Game_EventRunner& child = Children.back();
    child.MainChainFlag = MainChainFlag;
    child.ParallelFlag = ParallelFlag;
    child.CallDepth = CallDepth + 1;
    // The vector may have moved the earlier children.
    for (auto& each : Children) each.Parent = this;
    return child;
}

const EventCommand* Game_EventRunner::CommandAt(std::int32_t line) const {
    if (CommandList == nullptr || line < 0 || static_cast<std::size_t>(line) >= CommandList->size())
        return nullptr;
    return &(*CommandList)[static_cast<std::size_t>(line)];
}

void Game_EventRunner::Relink(const Game_EventRunner& source) {
    if (source.CommandList == &source.OwnListCopy) CommandList = &OwnListCopy;
    // The current command follows the list it belongs to.
    if (CommandList != source.CommandList && source.CurrentCommand != nullptr &&
        source.CommandList != nullptr && !source.CommandList->empty()) {
        const EventCommand* first = source.CommandList->data();
        const std::ptrdiff_t at = source.CurrentCommand - first;
        CurrentCommand = (at >= 0 && static_cast<std::size_t>(at) < CommandList->size())
                             ? CommandList->data() + at
                             : nullptr;
    }
    for (auto& child : Children) child.Parent = this;
}

// ---- Life cycle ----

bool IsRunnerActive(const Game_EventRunner& runner) {
    return runner.CommandList != nullptr;
}

void ClearEventRunner(Game_EventRunner& runner) {
    runner.MapId = 0;
    runner.MapEventId = -1;
    runner.CommonEventId = -1;
    runner.WindowWaitFlag = false;
    runner.AllMovesWaitFlag = false;
    runner.KeyWaitFlag = false;
    runner.WaitFrames = 0;
    runner.CommandList = nullptr;
    runner.CurrentCommand = nullptr;
    runner.Children.clear();
    std::fill(runner.BranchStates, runner.BranchStates + RunnerBranchResetCount, 0);
    runner.LoopStack.clear();
    runner.LastKeyCode = 0;
    runner.LastPadCode = 0;
    runner.CalledCommonEvent = 0;
    runner.PendingResultTarget = 0;
    runner.PendingResultSource = 0;
}

void ResetEventRunner(Game_EventRunner& runner, int mainChainFlag) {
    DropStringInput(runner);
    runner.CallDepth = 0;
    runner.MainChainFlag = mainChainFlag != 0;
    if (runner.MainChainFlag) {
        runner.AutoStartCandidates.clear();
        for (std::size_t i = 0; i < g_CommonEvents.size(); ++i) {
            if ((g_CommonEvents[i].Trigger & 0x0F) == static_cast<int>(CommonEventTrigger::AutoStart))
                runner.AutoStartCandidates.push_back(static_cast<std::int32_t>(i));
        }
    }
    ClearEventRunner(runner);
}

void StartEventRunner(Game_EventRunner& runner, const std::vector<EventCommand>& commands,
                      std::int32_t mapEventId, std::int32_t commonEventId) {
    ClearEventRunner(runner);
    runner.MapId = g_CurrentMap.MapNumber;
    runner.MapEventId = mapEventId;
    runner.CommonEventId = commonEventId;
    runner.CommandList = &commands;
    runner.Line = 0;
}

void StartEventRunnerOnCopy(Game_EventRunner& runner, const std::vector<EventCommand>& commands,
                            std::int32_t mapEventId, std::int32_t commonEventId) {
    if (&commands != &runner.OwnListCopy) runner.OwnListCopy = commands;
    // A list must end: an empty one runs the end command alone.
    if (runner.OwnListCopy.empty()) runner.OwnListCopy.emplace_back().Ints = {EventCommandEndCode};
    StartEventRunner(runner, runner.OwnListCopy, mapEventId, commonEventId);
}

void EndCommandList(Game_EventRunner& runner) {
    runner.CommandList = nullptr;
    runner.CurrentCommand = nullptr;
    runner.Line = -1;
    runner.LoopStack.clear();
    if (g_ResetFlag) return;
    // The event that the main runner started stops being the running one and turns back.
    if (runner.MainChainFlag && runner.CallDepth == 0 && runner.MapEventId != -1) {
        if (Game_Event* event = g_CurrentMap.FindEvent(runner.MapEventId)) {
            event->EndFacePlayer();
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

void DropStringInput(Game_EventRunner& runner) {
    if (runner.StringInputHandle == 0) return;
    VaVor::DeleteKeyInputHandle(runner.StringInputHandle);
    runner.StringInputHandle = 0;
    runner.StringInputCancelBlocked = 0;
    g_StringInputActive = 0;
    g_KeyInputState = -1;
}

void CancelStringInput(Game_EventRunner& runner) {
    if (runner.StringInputHandle == 0) return;
    VaVor::DeleteKeyInputHandle(runner.StringInputHandle);
    g_StringInputActive = 0;
    g_KeyInputState = -1;
    StoreStringArgument(runner, runner.StringInputTarget, runner.StringInputText);
    runner.StringInputHandle = 0;
    runner.StringInputCancelBlocked = 0;
}

// ---- Arguments ----

std::int32_t RewriteRelativeVariableId(const Game_EventRunner& runner, std::int32_t id, bool withMapSelf) {
    if (withMapSelf && VarIdThisMapEventSelf.Contains(id))
        return VarIdMapEventSelf.First + 10 * runner.MapEventId + id % 10;
    if (VarIdThisCommonSelf.Contains(id))
        return VarIdCommonSelf.First + 100 * runner.CommonEventId + id % 100;
    if (VarIdThisEventInfo.Contains(id)) return VarIdMapEventInfo.First + 10 * runner.MapEventId + id % 10;
    return id;
}

std::int32_t ReadIntArgument(Game_EventRunner& runner, std::int32_t id) {
    if (id < 1000000) return id;
    const std::int32_t absolute = RewriteRelativeVariableId(runner, id, true);
    g_VariableStore.MapOverride = runner.MapId;
    return g_VariableStore.ReadVariableInt(absolute);
}

std::string ReadStringArgument(Game_EventRunner& runner, std::int32_t id) {
    const std::int32_t absolute = RewriteRelativeVariableId(runner, id, false);
    g_VariableStore.MapOverride = runner.MapId;
    return g_VariableStore.ReadVariableString(absolute);
}

bool RewriteStoreTarget(const Game_EventRunner& runner, std::int32_t id, std::int32_t& absolute) {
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
    return CharacterByTargetId(runner, ReadIntArgument(runner, argument));
}

Game_Character* CharacterByTargetId(Game_EventRunner& runner, std::int32_t target) {
    if (target <= -3) {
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
    return (command != nullptr && k < command->Ints.size()) ? command->Ints[k] : 0;
}

const std::string& CommandText(const Game_EventRunner& runner, std::size_t k) {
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
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, -2000000000, 2000000000));
}

std::int32_t ClampToSixDigitRange(bool flag, std::int32_t value) {
    return flag ? std::clamp<std::int32_t>(value, -999999, 999999) : value;
}
