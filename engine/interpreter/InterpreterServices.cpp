#include "interpreter/InterpreterServices.h"

#include "data/CommonEventData.h"
#include "data/DataErrorReport.h"
#include "data/GameDatabase.h"
#include "data/VariableStore.h"
#include "frame/ErrorReporter.h"
#include "translation/MessageTranslation.h"
#include "world/WorldServices.h"

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>

Game_EventRunner* g_ActiveEventRunner = nullptr;
Game_EventRunner g_MainEventRunner;
std::int32_t g_CommandStepCount = 0;
std::int32_t g_PosErrorStopFlags = 0;
DownloadProgress g_DownloadProgress;

namespace {

// The location of the runner last updated, for reports made outside a dispatch.
struct ErrorLocation {
    std::int32_t MapEventId = -1;
    std::int32_t CommonEventId = -1;
    std::int32_t Line = 0;
};
ErrorLocation g_ErrorLocation;

std::string FormatInt(const char* format, std::int32_t value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

} // namespace

// ---- Game_EventRunner ----

Game_EventRunner::Game_EventRunner(const Game_EventRunner& other)
    : MainChainFlag(other.MainChainFlag), CallDepth(other.CallDepth), Line(other.Line), MapId(other.MapId),
      MapEventId(other.MapEventId), CommonEventId(other.CommonEventId), Children(other.Children),
      Parent(other.Parent), CommandList(other.CommandList), OwnListCopy(other.OwnListCopy),
      AutoStartCandidates(other.AutoStartCandidates), ParallelFlag(other.ParallelFlag) {
    Relink(other);
}

Game_EventRunner::Game_EventRunner(Game_EventRunner&& other) noexcept
    : MainChainFlag(other.MainChainFlag), CallDepth(other.CallDepth), Line(other.Line), MapId(other.MapId),
      MapEventId(other.MapEventId), CommonEventId(other.CommonEventId), Children(std::move(other.Children)),
      Parent(other.Parent), CommandList(other.CommandList), OwnListCopy(std::move(other.OwnListCopy)),
      AutoStartCandidates(std::move(other.AutoStartCandidates)), ParallelFlag(other.ParallelFlag) {
    Relink(other);
    other.CommandList = nullptr;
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
        MainChainFlag = other.MainChainFlag;
        CallDepth = other.CallDepth;
        Line = other.Line;
        MapId = other.MapId;
        MapEventId = other.MapEventId;
        CommonEventId = other.CommonEventId;
        Children = std::move(other.Children);
        // A runner keeps its own place in its holder: the parent link stays.
        CommandList = other.CommandList;
        OwnListCopy = std::move(other.OwnListCopy);
        AutoStartCandidates = std::move(other.AutoStartCandidates);
        ParallelFlag = other.ParallelFlag;
        Relink(other);
        other.CommandList = nullptr;
    }
    return *this;
}

Game_EventRunner::~Game_EventRunner() {
    // A runner that goes away while reports could still name it no longer does.
    if (g_ActiveEventRunner == this) g_ActiveEventRunner = nullptr;
}

Game_EventRunner& Game_EventRunner::AddChild() {
    Children.emplace_back();
    Game_EventRunner& child = Children.back();
    child.Parent = this;
    child.MainChainFlag = MainChainFlag;
    child.ParallelFlag = ParallelFlag;
    child.CallDepth = CallDepth + 1;
    // The vector may have moved the earlier children.
    for (auto& each : Children) each.Parent = this;
    return child;
}

void Game_EventRunner::Relink(const Game_EventRunner& source) {
    if (source.CommandList == &source.OwnListCopy) CommandList = &OwnListCopy;
    for (auto& child : Children) child.Parent = this;
}

// ---- Location of the running event ----

std::string FormatEventLocation() {
    ErrorLocation where = g_ErrorLocation;
    if (g_ActiveEventRunner != nullptr) {
        where.MapEventId = g_ActiveEventRunner->MapEventId;
        where.CommonEventId = g_ActiveEventRunner->CommonEventId;
        where.Line = g_ActiveEventRunner->Line;
    }
    std::string text = TranslateUiText(u"処理地点:【");
    if (where.MapEventId != -1) text += FormatInt(TranslateUiText(u"マップEv %d "), where.MapEventId);
    if (where.CommonEventId != -1) text += FormatInt(TranslateUiText(u"コモンEv %d "), where.CommonEventId);
    text += FormatInt(TranslateUiText(u"行 %d 】"), where.Line);
    // A called event names the chain of its callers on the same line.
    if (g_ActiveEventRunner != nullptr && g_ActiveEventRunner->Parent != nullptr) {
        std::string chain = FormatRunnerChain(g_ActiveEventRunner->Parent, 0);
        for (std::size_t at = chain.find("\r\n"); at != std::string::npos; at = chain.find("\r\n", at))
            chain.erase(at, 2);
        text += "       <=[ " + chain + " ]";
    }
    return text;
}

// ---- Runner life cycle ----

bool IsRunnerActive(const Game_EventRunner& runner) {
    return runner.CommandList != nullptr;
}

void ClearEventRunner(Game_EventRunner& runner) {
    runner.MapId = 0;
    runner.MapEventId = -1;
    runner.CommonEventId = -1;
    runner.CommandList = nullptr;
    runner.OwnListCopy.clear();
    runner.Children.clear();
}

void ResetEventRunner(Game_EventRunner& runner, int mainChainFlag) {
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
    // The runner keeps a copy: data reloads cannot pull the list from under it.
    if (&commands != &runner.OwnListCopy) runner.OwnListCopy = commands;
    runner.CommandList = &runner.OwnListCopy;
    runner.Line = 0;
}

void UpdateEventRunner(Game_EventRunner& runner) {
    Game_EventRunner* const outer = g_ActiveEventRunner;
    g_ActiveEventRunner = &runner;
    g_ErrorLocation = ErrorLocation{runner.MapEventId, runner.CommonEventId, runner.Line};
    // Stand-in until the event interpreter subsystem exists: no command runs, so a started
    // list reaches its end at once.
    if (IsRunnerActive(runner)) {
        runner.CommandList = nullptr;
        runner.Line = -1;
        runner.Children.clear();
    }
    if (g_DbAccessErrorFlag == 1) {
        char line[512];
        std::snprintf(line, sizeof line,
                      TranslateUiText(u"Ev%d Common%d Line%d DBの存在しない部分を読みに行こうとしました"),
                      g_ErrorLocation.MapEventId, g_ErrorLocation.CommonEventId, g_ErrorLocation.Line);
        ReportDataError(1, line, "", "");
        g_DbAccessErrorFlag = 0;
    }
    // Outside a dispatch no runner is named: reports use the location recorded above.
    g_ActiveEventRunner = outer;
}

void DrawRunnerTextInput(Game_EventRunner& runner) {
    // Stand-in until the event interpreter subsystem exists: no runner opens a string input.
}

void OptimizeCommonEvents(Game_VariableStore& store) {
    // Stand-in until the event interpreter subsystem exists: the lists stay as they were read.
}

// ---- Command arguments ----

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

// ---- Commands and services not built yet ----

void DbCsvCommand(Game_EventRunner& runner) {
    // Stand-in until the event interpreter subsystem exists.
}

void DbOperationCommand(Game_EventRunner& runner) {
    // Stand-in until the event interpreter subsystem exists.
}

void DbRowCommand(Game_EventRunner& runner) {
    // Stand-in until the event interpreter subsystem exists.
}

void ReloadGameDataForTest() {
    // Stand-in until the event interpreter subsystem exists.
}

void RemoveDownloadWorkFolder() {
    std::error_code error;
    std::filesystem::remove_all("_NetDownloadData", error);
}

void WaitForDownloadThread() {
    // Stand-in until the event interpreter subsystem exists: no download thread runs.
}

void PollDownload() {
    // Stand-in until the event interpreter subsystem exists: the progress stays as it is.
}

// Stands for the function keys' record of the last return to the title.
std::int32_t g_TitleReturnCause = 0;
