/*
 * Checks the helpers around an event runner: the text naming where it stands, the access-error
 * report, start and reset, copying and moving, and the resolving of relative ids in arguments. The
 * helpers work on globals, so the tests set up runners and global state by hand, call one service
 * and compare the text, links or values that result. Commands run in only one of the tests, where
 * an update walks a short list.
 */
#include "interpreter/InterpreterServices.h"

#include "data/CommonEventData.h"
#include "data/DataErrorReport.h"
#include "data/GameDatabase.h"
#include "translation/MessageTranslation.h"
#include "world/RuntimeState.h"
#include "world/VariableStore.h"
#include "world/WorldServices.h"

#include "tests/engine/data/ReportRecorder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using DataTestReports::g_Reports;
using DataTestReports::RecordReport;

// Keeps the globals the tests overwrite and puts them back afterwards. g_RuntimeState is not among
// them, so a test that changes it saves and restores it itself.
class InterpreterServicesTest : public testing::Test {
protected:
    void SetUp() override {
        savedLanguage_ = g_UiLanguage;
        savedReporter_ = g_DataReports.Report;
        savedStore_ = g_VariableStore;
        savedMap_ = g_CurrentMap;
        savedCommonEvents_ = g_CommonEvents;
        savedFlag_ = g_DbAccessErrorFlag;
        // The expected texts below are those given for language 0.
        g_UiLanguage = 0;
        g_DataReports.Report = RecordReport;
        g_Reports.clear();
        g_DispatchingRunner = nullptr;
    }
    void TearDown() override {
        // A test may leave this pointing at a runner in its own body, which no longer exists by
        // now.
        g_DispatchingRunner = nullptr;
        g_UiLanguage = savedLanguage_;
        g_DataReports.Report = savedReporter_;
        g_VariableStore = savedStore_;
        g_CurrentMap = savedMap_;
        g_CommonEvents = savedCommonEvents_;
        g_DbAccessErrorFlag = savedFlag_;
    }

private:
    std::int32_t savedLanguage_ = 0;
    decltype(DataReportTable::Report) savedReporter_ = nullptr;
    Game_VariableStore savedStore_{Game_VariableStore::NoReset{}};
    Game_MapState savedMap_;
    CommonEventList savedCommonEvents_;
    std::int32_t savedFlag_ = 0;
};

// An id of -1 means the runner has no such event, and the location text then leaves that part out.
Game_EventRunner MakeRunner(std::int32_t mapEvent, std::int32_t commonEvent, std::int32_t line) {
    Game_EventRunner runner;
    runner.MapEventId = mapEvent;
    runner.CommonEventId = commonEvent;
    runner.Line = line;
    return runner;
}

TEST_F(InterpreterServicesTest, LocationNamesTheDispatchingRunner) {
    const struct {
        std::int32_t MapEvent, CommonEvent, Line;
        const char* Expected;
    } cases[] = {
        {5, -1, 3, "処理地点:【マップEv 5 行 3 】"},
        {-1, 12, 0, "処理地点:【コモンEv 12 行 0 】"},
        {2, 7, 9, "処理地点:【マップEv 2 コモンEv 7 行 9 】"},
        {-1, -1, 4, "処理地点:【行 4 】"},
    };
    for (const auto& c : cases) {
        Game_EventRunner runner = MakeRunner(c.MapEvent, c.CommonEvent, c.Line);
        g_DispatchingRunner = &runner;
        EXPECT_EQ(FormatEventLocation(), c.Expected) << c.MapEvent << " " << c.CommonEvent;
        // The runner ends with this pass of the loop, so the pointer must not outlive it.
        g_DispatchingRunner = nullptr;
    }
}

TEST_F(InterpreterServicesTest, LocationOfACalledEventNamesItsCallersOnOneLine) {
    Game_EventRunner caller = MakeRunner(3, -1, 5);
    Game_EventRunner& callee = caller.AddChild();
    callee.CommonEventId = 4;
    callee.Line = 2;
    g_DispatchingRunner = &callee;
    EXPECT_EQ(FormatEventLocation(), "処理地点:【コモンEv 4 行 2 】       <=[ Ev3  line4 -> Common4 line2 ]");
}

TEST_F(InterpreterServicesTest, LocationOutsideADispatchNamesTheRunnerLastUpdated) {
    {
        Game_EventRunner runner = MakeRunner(8, 1, 6);
        // The runner was never given a command list; updating it is still enough to have its place
        // remembered.
        UpdateEventRunner(runner);
    }
    // The runner is gone; its place is remembered, no pointer to it is kept.
    EXPECT_EQ(g_DispatchingRunner, nullptr);
    EXPECT_EQ(FormatEventLocation(), "処理地点:【マップEv 8 コモンEv 1 行 6 】");
}

TEST_F(InterpreterServicesTest, UpdateReportsADatabaseAccessErrorOnceAfterTheCommand) {
    const std::int32_t savedScene = g_RuntimeState.SceneIndex;
    g_RuntimeState.SceneIndex = 1;
    std::vector<EventCommand> list(3);
    list[0].Ints = {103};
    list[1].Ints = {180, 5}; // a wait: the command completes, then the runner waits
    list[2].Ints = {-1};
    Game_EventRunner runner;
    StartEventRunner(runner, list, 3, 4);
    // Raised by hand, in place of a command that reads a missing database cell.
    g_DbAccessErrorFlag = 1;
    UpdateEventRunner(runner);
    ASSERT_EQ(g_Reports.size(), 1u);
    EXPECT_EQ(g_Reports[0].Line1, "Ev3 Common4 Line1 DBの存在しない部分を読みに行こうとしました");
    EXPECT_EQ(g_DbAccessErrorFlag, 0);
    // The first update cleared the flag when it reported, so this one has nothing to add and the
    // count stays at 1.
    UpdateEventRunner(runner);
    EXPECT_EQ(g_Reports.size(), 1u);
    g_RuntimeState.SceneIndex = savedScene;
}

// A runner started on a copy points at a list inside itself, and its children point back at it.
// Copying those pointers as they are would leave the new runner tied to the old one, so each copy
// has to aim them at its own members.
TEST_F(InterpreterServicesTest, CopiesOwnTheirListAndRelinkTheirChildren) {
    Game_EventRunner original;
    StartEventRunnerOnCopy(original, std::vector<EventCommand>(3), 1, -1);
    original.AddChild().CommonEventId = 9;
    original.AddChild().CommonEventId = 10;

    std::vector<Game_EventRunner> copies{original, original};
    copies.push_back(original); // may move the earlier copies
    for (const Game_EventRunner& copy : copies) {
        ASSERT_TRUE(IsRunnerActive(copy));
        EXPECT_EQ(copy.CommandList, &copy.OwnListCopy);
        EXPECT_EQ(copy.CommandList->size(), 3u);
        ASSERT_EQ(copy.Children.size(), 2u);
        for (const Game_EventRunner& child : copy.Children) EXPECT_EQ(child.Parent, &copy);
    }
    // Assignment to an existing runner must relink the same pointers as copy construction does.
    Game_EventRunner assigned;
    assigned = copies[0];
    EXPECT_EQ(assigned.CommandList, &assigned.OwnListCopy);
    EXPECT_EQ(assigned.Children[1].Parent, &assigned);
    EXPECT_EQ(assigned.Children[1].CommonEventId, 10);
}

// A runner that waits for the message or choice window is released there wherever it has moved;
// once it is gone, closing the window touches nothing.
TEST_F(InterpreterServicesTest, WindowWaitsFollowTheRunner) {
    const Game_RuntimeState savedRuntime = g_RuntimeState;
    std::vector<Game_EventRunner> runners(1);
    runners[0].WindowWaitFlag = true;
    g_RuntimeState.SetMessageWaiter(1, &runners[0]);
    g_RuntimeState.SetChoiceWaiter(2, &runners[0]);
    // The move has to redirect both waiters to the new address. Clearing the vector then destroys
    // the moved-from runner, which must not take the waiters with it.
    Game_EventRunner moved = std::move(runners[0]);
    runners.clear();
    EXPECT_EQ(g_RuntimeState.MessageWaiter, &moved);
    EXPECT_EQ(g_RuntimeState.ChoiceWaiter, &moved);
    g_RuntimeState.DeliverChoiceResult(3);
    // The choice waiter was registered with 2, and that is the branch slot that receives the
    // delivered result 3.
    EXPECT_EQ(moved.BranchStates[2], 3);

    Game_EventRunner assigned;
    // Set again so that the false expected below can show that the release reached the runner
    // after the move assignment.
    moved.WindowWaitFlag = true;
    assigned = std::move(moved);
    g_RuntimeState.ReleaseMessageWaiter();
    EXPECT_FALSE(assigned.WindowWaitFlag);

    { Game_EventRunner gone = std::move(assigned); }
    EXPECT_EQ(g_RuntimeState.MessageWaiter, nullptr);
    EXPECT_EQ(g_RuntimeState.ChoiceWaiter, nullptr);
    // With both waiters null, these calls must simply do nothing.
    g_RuntimeState.ReleaseMessageWaiter();
    g_RuntimeState.DeliverChoiceResult(3);
    g_RuntimeState = savedRuntime;
}

TEST_F(InterpreterServicesTest, StartAndResetRecordTheRunnersPlace) {
    g_CurrentMap.MapNumber = 6;
    g_CommonEvents.assign(4, CommonEventData{});
    g_CommonEvents[1].Trigger = 0x21; // automatic start, comparison 2
    g_CommonEvents[2].Trigger = 0x03; // parallel
    g_CommonEvents[3].Trigger = 0x01;

    Game_EventRunner runner;
    EXPECT_FALSE(IsRunnerActive(runner));
    StartEventRunner(runner, g_CommonEvents[2].Commands, -1, 2);
    EXPECT_TRUE(IsRunnerActive(runner));
    EXPECT_EQ(runner.MapId, 6);
    EXPECT_EQ(runner.MapEventId, -1);
    EXPECT_EQ(runner.CommonEventId, 2);
    EXPECT_EQ(runner.Line, 0);

    ResetEventRunner(runner, 1);
    EXPECT_FALSE(IsRunnerActive(runner));
    EXPECT_TRUE(runner.MainChainFlag);
    // Events 1 and 3 qualify: the low digit of 0x21 and of 0x01 is 1, and the comparison in the
    // upper digit does not matter. The parallel event 2 is left out.
    EXPECT_EQ(runner.AutoStartCandidates, (std::vector<std::int32_t>{1, 3}));
    EXPECT_EQ(runner.CommonEventId, -1);

    ResetEventRunner(runner, 0);
    EXPECT_FALSE(runner.MainChainFlag);
}

TEST_F(InterpreterServicesTest, ArgumentsRewriteRelativeIdsAgainstTheRunner) {
    g_VariableStore.InitVariableStore();
    g_CurrentMap = Game_MapState();
    // The current map is 1 while the runner below belongs to map 2, so a read that used the wrong
    // map would not find the 77.
    g_CurrentMap.MapNumber = 1;
    MapEventDef definition;
    definition.Id = 12;
    g_CurrentMap.Map.Events.push_back(definition);
    g_CurrentMap.Events.emplace_back(0, definition);
    // Field 1 halves the cell position, so 6 here is read as 3.
    g_CurrentMap.Events[0].CellY = 6;

    // Map 2, event 12, slot 4; common event 7, slot 3 and string slot 5.
    g_VariableStore.MapEventSelf.assign(3, {});
    g_VariableStore.MapEventSelf[2].assign(13, std::vector<std::int32_t>(10, 0));
    g_VariableStore.MapEventSelf[2][12][4] = 77;
    g_VariableStore.CommonSelfInts.assign(8, std::vector<std::int32_t>(100, 0));
    g_VariableStore.CommonSelfInts[7][3] = 42;
    g_VariableStore.CommonSelfStrings.assign(8, std::vector<std::string>(5));
    g_VariableStore.CommonSelfStrings[7][0] = "hello";

    Game_EventRunner runner = MakeRunner(12, 7, 0);
    runner.MapId = 2;
    const struct {
        std::int32_t Argument, Expected;
    } cases[] = {
        {999999, 999999}, {-5, -5},     {1600003, 42},
        {1100004, 77},    {9190001, 3}, // field 1 (cell y / 2) of the runner's own event
        {1000124, 77},                  // an absolute id also reads the runner's map, not the current one
    };
    // Values outside the id ranges, such as 999999 and -5, come back unchanged. 1600003 is slot 3
    // of the runner's common event 7, and 1100004 is slot 4 of its map event 12. The absolute
    // 1000124 splits into event 12 and slot 4 (12 * 10 + 4).
    for (const auto& c : cases) {
        EXPECT_EQ(ReadIntArgument(runner, c.Argument), c.Expected) << c.Argument;
        // No read may leave a map override behind; it has to be -1 again after each one.
        EXPECT_EQ(g_VariableStore.MapOverride, -1) << c.Argument;
    }
    // String slots start at 5, so slot 5 is element 0 of the common event's strings and slot 6 is
    // element 1, which is still empty.
    EXPECT_EQ(ReadStringArgument(runner, 1600005), "hello");
    EXPECT_EQ(ReadStringArgument(runner, 1600006), "");
}

} // namespace
