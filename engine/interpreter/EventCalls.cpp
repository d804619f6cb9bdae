// Event calls: command 210 (call by number), 211 (reserve) and 300 (call a common event by name,
// or insert the common events of a ".common" file and call the first).

#include "core/RunValues.h"
#include "data/CommonEventData.h"
#include "data/DataErrorReport.h"
#include "data/FileUtilities.h"
#include "data/MapData.h"
#include "data/TextEncoding.h"
#include "interpreter/CommandDispatch.h"
#include "interpreter/CommonEventOptimiser.h"
#include "interpreter/EventLocation.h"
#include "interpreter/ParallelCommonEvents.h"
#include "translation/MessageTranslation.h"
#include "world/VariableStore.h"
#include "world/WorldServices.h"

#include <algorithm>
#include <map>
#include <type_traits>

namespace {

// Call targets below this number are map events; 500000 + n is common event n.
constexpr std::int32_t CommonEventTargetBase = 500000;
constexpr std::int32_t RelativeTargetBase = 600000;
// The relative target that means the running common event itself: 600101 is the next one, 600099
// the one before.
constexpr std::int32_t RelativeTargetSelf = 600100;
// String j of common event n lies at this base + 100 * n + j, so string 1 of event 3 is 15000306.
constexpr std::int32_t CommonSelfStringBase = 15000005;

// ".common" files inserted in this run -> number of their first common event.
std::map<std::string, std::int32_t> g_InsertedCommonFiles;

std::int32_t CommonEventCount() {
    return static_cast<std::int32_t>(g_CommonEvents.size());
}

// A relative target (600,000 and above) as 500,000 + the common event it names.
std::int32_t AbsoluteCallTarget(const Game_EventRunner& runner, std::int32_t target) {
    // Smaller targets pass through untouched, among them the -1 that CallEvent takes as the
    // runner's own map event.
    if (target < RelativeTargetBase) return target;
    // The sum is made in 64 bits so that a large target cannot overflow before the clamp. In
    // common event 12, target 600103 gives n = 12 + 3 = 15, hence 500015.
    const std::int64_t n = std::int64_t{runner.CommonEventId} + (std::int64_t{target} - RelativeTargetSelf);
    // The inner max keeps the upper bound from falling below 0 when there are no common events, as
    // std::clamp needs ordered bounds. The result is then 500000, which the callers' count checks
    // turn down.
    return CommonEventTargetBase +
           static_cast<std::int32_t>(std::clamp<std::int64_t>(n, 0, std::max(0, CommonEventCount() - 1)));
}

void ReportTestPlayOnly(const std::string& line2) {
    if (g_TestPlay != 0) ReportDataError(1, TranslateUiText(u"【テストプレイ専用エラー】"), line2, "");
}

// Calls common event n: stores the call's numbers and strings (counted by the low two nibbles of
// the word) in the callee's self variables, notes where its result goes when bit 24 asks for it,
// and starts a child runner on the callee's commands.
void CallCommonEvent(Game_EventRunner& runner, std::int32_t n, std::int32_t word, std::size_t firstArgument) {
    // With firstArgument 3, the word 0x1021 means one number in element 3 and two strings with
    // elements 4 and 5. Bit 12 is set, so string 0 comes from command text 1 instead, and string 1
    // is read through element 5. A result target, if asked for, stands in element 6.
    const std::int32_t intCount = word & 15;
    const std::int32_t stringCount = (word >> 4) & 15;
    // Self variables belong to the event number and not to the call, so a nested call of the same
    // event writes over the slots of the outer one. The caller must have checked n against the
    // event count.
    const std::int32_t base = VarIdCommonSelf.First + 100 * n;
    for (std::int32_t i = 0; i < intCount; ++i)
        g_VariableStore.StoreVariableInt(
            base + i,
            ReadIntArgument(runner, CommandInt(runner, firstArgument + static_cast<std::size_t>(i))));
    // A string given as command text still takes up its element, since the index counts j in both
    // cases. Command texts start at j + 1 because text 0 holds the name in a call by name.
    for (std::int32_t j = 0; j < stringCount; ++j) {
        std::string text =
            ((word >> (12 + j)) & 1) != 0
                ? ExpandRunnerText(runner, CommandText(runner, static_cast<std::size_t>(j + 1)))
                : ReadStringArgument(
                      runner, CommandInt(runner, firstArgument + static_cast<std::size_t>(intCount + j)));
        g_VariableStore.StoreVariableString(CommonSelfStringBase + 100 * n + j, nullptr, text);
    }
    runner.CalledCommonEvent = n;
    const CommonEventData& callee = g_CommonEvents[static_cast<std::size_t>(n)];
    // Both fields are cleared first so that a call without a result does not keep the target of an
    // earlier call.
    runner.PendingResultTarget = 0;
    runner.PendingResultSource = 0;
    if (((word >> 24) & 1) != 0 && callee.ReturnSlot != -1) {
        std::int32_t destination = 0;
        const std::int32_t written =
            CommandInt(runner, firstArgument + static_cast<std::size_t>(intCount + stringCount));
        // The pair is filled only when the written number can be turned into a store target;
        // otherwise both stay 0.
        if (RewriteStoreTarget(runner, written, destination)) {
            runner.PendingResultTarget = destination;
            runner.PendingResultSource = base + callee.ReturnSlot;
        }
    }
    const std::int32_t mapEventId = runner.MapEventId;
    Game_EventRunner& child = runner.AddChild();
    // The child runs on the list inside g_CommonEvents itself. It keeps the caller's map event id
    // while n becomes its common event.
    StartEventRunner(child, callee.Commands, mapEventId, n);
}

// Every running list that lies in g_CommonEvents, by common event number, so that an insertion
// that moves the list's records can point the runners at them again.
void CollectCommonEventRunners(Game_EventRunner& runner,
                               std::vector<std::pair<Game_EventRunner*, std::size_t>>& out) {
    // The match is by the address of the command list, not by CommonEventId, so a runner on a
    // copied list is left out and needs no repair. Children are searched too, because a caller and
    // its callee may both stand on such lists.
    for (std::size_t n = 0; n < g_CommonEvents.size(); ++n)
        if (runner.CommandList == &g_CommonEvents[n].Commands) out.emplace_back(&runner, n);
    for (Game_EventRunner& child : runner.Children) CollectCommonEventRunners(child, out);
}

// Gathers from the three places that hold runners here: the main chain, the parallel runners and
// the runners of the map's events. A new holder of runners on common events has to be added here,
// or its list pointers would dangle after an insertion.
std::vector<std::pair<Game_EventRunner*, std::size_t>> RunnersOnCommonEvents() {
    std::vector<std::pair<Game_EventRunner*, std::size_t>> found;
    CollectCommonEventRunners(g_MainEventRunner, found);
    for (ParallelCommonRunner& parallel : g_CurrentMap.ParallelRunners)
        if (parallel.Runner) CollectCommonEventRunners(*parallel.Runner, found);
    for (Game_Event& event : g_CurrentMap.Events)
        for (Game_EventRunner& runner : event.Runners) CollectCommonEventRunners(runner, found);
    return found;
}

// Inserts the common events of a ".common" file: the number of the first, or -1.
std::int32_t InsertCommonFile(const std::string& name) {
    // A file already inserted gives back its first number without being loaded again.
    auto cached = g_InsertedCommonFiles.find(name);
    if (cached != g_InsertedCommonFiles.end()) return cached->second;
    const auto first = static_cast<std::int32_t>(g_CommonEvents.size());
    // This must come before the load: once the list has grown, the old record addresses no longer
    // identify the events.
    const auto running = RunnersOnCommonEvents();
    // The records move when the list grows, but each keeps its commands where they are, so the
    // running lists only need to be pointed at their records again.
    static_assert(std::is_nothrow_move_constructible_v<CommonEventData>);
    const int count = LoadCommonEventInsertFile(name, first, g_CommonEvents);
    // A failed load may have appended some records; they are cut off again so that the count
    // matches the self variable stores.
    if (count <= 0 && g_CommonEvents.size() > static_cast<std::size_t>(first))
        g_CommonEvents.resize(static_cast<std::size_t>(first));
    // Done before the failure return, because the list may have moved even when nothing was kept.
    for (const auto& [runner, n] : running) runner->CommandList = &g_CommonEvents[n].Commands;
    if (count <= 0) return -1;
    // Growing the stores keeps the values of the existing events and gives the new ones zeros and
    // empty strings.
    g_VariableStore.CommonSelfInts.resize(g_CommonEvents.size(),
                                          std::vector<std::int32_t>(CommonSelfSlotCount, 0));
    g_VariableStore.CommonSelfStrings.resize(g_CommonEvents.size(),
                                             std::vector<std::string>(CommonSelfStringCount));
    // Only a successful load is remembered, so a failed file is tried again at the next call.
    g_InsertedCommonFiles[name] = first;
    // Unnamed events stay out of the index. A name that is already there now leads to the inserted
    // event, and within the file the last one of that name wins.
    for (std::size_t n = static_cast<std::size_t>(first); n < g_CommonEvents.size(); ++n)
        if (!g_CommonEvents[n].Name.empty())
            g_CommonEventNameIndex[g_CommonEvents[n].Name] = static_cast<std::int32_t>(n);
    OptimizeCommonEvents(g_VariableStore);
    return first;
}

} // namespace

// Forgets the file names only and leaves the inserted events in g_CommonEvents, so a later call
// with the same name appends the file again.
void ClearInsertedCommonFiles() {
    g_InsertedCommonFiles.clear();
}

// Starts a child runner on a map event's page or on a common event. A target that does not exist
// is reported in test play only, and the calling event goes on.
bool CallEvent(Game_EventRunner& runner) {
    const std::int32_t read = ReadIntArgument(runner, CommandInt(runner, 1));
    const std::int32_t target = AbsoluteCallTarget(runner, read);
    if (target < CommonEventTargetBase) {
        const std::int32_t eventId = target == -1 ? runner.MapEventId : target;
        const int index = FindMapEventIndex(g_CurrentMap.Map, eventId);
        // Pages count from 0 here and from 1 in the report. A negative page passes the check below
        // and means the page now active.
        const std::int32_t page = ReadIntArgument(runner, CommandInt(runner, 2));
        const MapEventDef* definition =
            index >= 0 && static_cast<std::size_t>(index) < g_CurrentMap.Map.Events.size()
                ? &g_CurrentMap.Map.Events[static_cast<std::size_t>(index)]
                : nullptr;
        if (definition == nullptr || page >= static_cast<std::int32_t>(definition->Pages.size())) {
            ReportTestPlayOnly(FormatText(
                TranslateUiText(u"存在しないマップEv%d,ページ%dを呼び出そうとしました"), read, page + 1));
            return true;
        }
        // Stays null when the active page is asked for but the event is absent or has none; the
        // child is then started on an empty list.
        const std::vector<EventCommand>* commands = nullptr;
        if (page < 0) {
            const Game_Event* event = g_CurrentMap.FindEvent(eventId);
            commands = event != nullptr ? ActivePageCommands(*event) : nullptr;
        } else {
            commands = &definition->Pages[static_cast<std::size_t>(page)].Commands;
        }
        Game_EventRunner& child = runner.AddChild();
        // The depth starts again at 0, and the cleared flag makes CallCommonEventByName refuse
        // ".common" files inside the called page.
        child.CallDepth = 0;
        child.MainChainFlag = false;
        static const std::vector<EventCommand> empty;
        StartEventRunnerOnCopy(child, commands != nullptr ? *commands : empty, eventId, -1);
        return true;
    }
    // Relative targets have been resolved already, so the target is below 600000 and n lies in
    // 0..99999.
    const std::int32_t n = target % CommonEventTargetBase;
    if (n >= CommonEventCount()) {
        ReportTestPlayOnly(FormatText(TranslateUiText(u"存在しないコモンEv%dを呼び出そうとしました"),
                                      read % CommonEventTargetBase));
        return true;
    }
    // A depth equal to the limit still passes; only a greater one is refused.
    if (runner.CallDepth > CallDepthLimit) {
        ReportDataError(1,
                        TranslateUiText(u"【エラー】コモンイベント呼び出しが500階層を超えたため、以下のイベン"
                                        u"トは呼び出されませんでした。"),
                        FormatText(TranslateUiText(u"コモンイベント %d [%s]"), n,
                                   g_CommonEvents[static_cast<std::size_t>(n)].Name.c_str()),
                        FormatEventLocation());
        return true;
    }
    CallCommonEvent(runner, n, CommandInt(runner, 2), 3);
    return true;
}

// Starts no child runner. A map event is asked to start, while a common event is noted in
// ReservedEvent, where a later reservation replaces an earlier one.
bool ReserveEvent(Game_EventRunner& runner) {
    const std::int32_t target = AbsoluteCallTarget(runner, ReadIntArgument(runner, CommandInt(runner, 1)));
    if (target < CommonEventTargetBase) {
        const int index = FindMapEventIndex(g_CurrentMap.Map, target);
        Game_Event* event = g_CurrentMap.FindEvent(target);
        // The page in element 2 only decides whether the request is made; RequestEventStart is not
        // told the page.
        if (index >= 0 && event != nullptr &&
            ReadIntArgument(runner, CommandInt(runner, 2)) <
                static_cast<std::int32_t>(
                    g_CurrentMap.Map.Events[static_cast<std::size_t>(index)].Pages.size())) {
            RequestEventStart(*event);
        }
        return true;
    }
    const std::int32_t n = target % CommonEventTargetBase;
    if (n < CommonEventCount()) g_RuntimeState.ReservedEvent = n;
    return true;
}

// Finds the common event by name and then calls it like command 210, with the same word layout.
// Bit 8 of the word asks for text codes in the name to be expanded.
bool CallCommonEventByName(Game_EventRunner& runner) {
    const std::int32_t word = CommandInt(runner, 2);
    const std::string name =
        ((word >> 8) & 1) != 0 ? ExpandRunnerText(runner, CommandText(runner, 0)) : CommandText(runner, 0);
    std::int32_t n = -1;
    // ".common" anywhere in the name makes it a file, not only at the end. A plain name that is
    // not in the index ends the command without a report.
    if (name.find(".common") == std::string::npos) {
        auto found = g_CommonEventNameIndex.find(name);
        if (found == g_CommonEventNameIndex.end()) return true;
        n = found->second;
    } else {
        // Loading grows the shared event list, and only runners with MainChainFlag set may do
        // that.
        if (!runner.MainChainFlag) {
            ReportDataError(
                1, TranslateUiText(u"【エラー】並列イベント中では.commonファイルの読み込みはできません。"),
                FormatEventLocation(), "");
            return true;
        }
        // This is a notice only; the load goes on after it.
        if (g_TestPlay == 1) {
            ReportDataError(1,
                            TranslateUiText(u"【テストプレイ専用メッセージ】.commonファイル読み込み機能は2."
                                            u"00でサポート対象外になりました。"),
                            TranslateUiText(u"正常動作は保証できませんのでご了承ください"),
                            FormatEventLocation());
        }
        if (!IsSafeRelativePath(name, 1)) {
            ReportDataError(
                1,
                TranslateUiText(
                    u"エラー：ゲームフォルダ外部にはファイル出力/読込はできません([./]も使えません)"),
                name, FormatEventLocation());
            return true;
        }
        n = InsertCommonFile(name);
        if (n < 0) return true;
    }
    // CallCommonEvent indexes g_CommonEvents without a check of its own, so a number from the
    // index is tested here.
    if (n < 0 || n >= CommonEventCount()) return true;
    if (runner.CallDepth > CallDepthLimit) {
        ReportDataError(
            1, TranslateUiText(u"コモン挿入：500階層以上呼び出そうとしています！処理を見直してください。"),
            FormatEventLocation(), "");
    }
    CallCommonEvent(runner, n, word, 3);
    return true;
}
