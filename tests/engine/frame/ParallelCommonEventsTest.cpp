/*
 * Checks how parallel common events are listed, started, re-tested and dropped, with the event
 * runner replaced by counting fakes. The fixture installs the fakes as the runner operations and
 * fills the global event list and variable store, so the functions under test reach the fakes
 * through those globals. Each fake notes its call in one shared log, which the tests read beside
 * the runner's own state. Set-up saves the global events and variables before overwriting them,
 * and tear-down puts them back.
 */
#include "interpreter/ParallelCommonEvents.h"

#include "data/CommonEventData.h"
#include "world/VariableStore.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

// A fake runner: a started list runs one command per update and ends after its last one.
struct FakeRunnerLog {
    int Resets = 0;
    int Starts = 0;
    int Updates = 0;
    int Draws = 0;
    std::vector<std::int32_t> StartedCommonEvents;
    // Points at the command list itself, so a test can compare addresses and see that the event's
    // own list was handed over. It is good only while g_CommonEvents keeps its elements in place.
    const std::vector<EventCommand>* LastList = nullptr;
};
FakeRunnerLog g_Log;

// Leaves ParallelFlag alone, so the 1 a test expects there cannot come from this fake.
void FakeReset(Game_EventRunner& runner, int mainChainFlag) {
    ++g_Log.Resets;
    runner.MainChainFlag = mainChainFlag != 0;
    runner.CommandList = nullptr;
    runner.Line = 0;
}
bool FakeIsActive(const Game_EventRunner& runner) {
    return runner.CommandList != nullptr;
}
void FakeStart(Game_EventRunner& runner, const std::vector<EventCommand>& commands, std::int32_t mapEventId,
               std::int32_t commonEventId) {
    ++g_Log.Starts;
    g_Log.StartedCommonEvents.push_back(commonEventId);
    g_Log.LastList = &commands;
    runner.CommandList = &commands;
    runner.Line = 0;
    runner.MapEventId = mapEventId;
    runner.CommonEventId = commonEventId;
}
// The call is counted before the check for a list, so updates of an idle runner show in the log
// too. With two commands the first update moves Line from 0 to 1 and the list stays active; the
// second reaches 2, the list's size, and clears it.
void FakeUpdate(Game_EventRunner& runner) {
    ++g_Log.Updates;
    if (!runner.CommandList) return;
    ++runner.Line;
    if (runner.Line >= static_cast<std::int32_t>(runner.CommandList->size())) {
        runner.CommandList = nullptr;
        runner.Line = -1;
    }
}
void FakeDraw(Game_EventRunner&) {
    ++g_Log.Draws;
}

// Packs the kind into the low four bits and the operator into the high four: kind 3 with operator
// 6 gives 3 | 6 << 4 = 0x63. A kind above 15 would spill into the operator.
constexpr std::uint8_t Trigger(CommonEventTrigger kind, ConditionOperator op) {
    return static_cast<std::uint8_t>(static_cast<int>(kind) | (static_cast<int>(op) << 4));
}

class ParallelCommonEvents : public testing::Test {
protected:
    void SetUp() override {
        savedEvents_ = g_CommonEvents;
        savedStore_ = g_VariableStore;
        // The order has to match the members of the structure. FakeUpdate and FakeDraw have the
        // same signature, so swapping them would still compile.
        g_ParallelRunnerOperations = {FakeReset, FakeIsActive, FakeStart, FakeUpdate, FakeDraw};
        g_Log = FakeRunnerLog{};
        // Fourteen entries give the numbers 0 to 13; the tests use events as high as 12 and 13.
        g_CommonEvents.assign(14, CommonEventData{});
        for (std::size_t i = 0; i < g_CommonEvents.size(); ++i) {
            g_CommonEvents[i].Number = static_cast<std::int32_t>(i);
            g_CommonEvents[i].Trigger = 0; // no trigger
            // Two commands let a test see a runner both active, after one update, and ended, after
            // two.
            g_CommonEvents[i].Commands.assign(2, EventCommand{});
        }
        g_VariableStore.InitVariableStore();
    }
    void TearDown() override {
        g_ParallelRunnerOperations = DefaultParallelRunnerOperations;
        g_CommonEvents = savedEvents_;
        g_VariableStore = savedStore_;
    }

    // The common event's condition: its self variable 3 compared with value.
    void SetCondition(std::size_t number, ConditionOperator op, std::int32_t value) {
        g_CommonEvents[number].Trigger = Trigger(CommonEventTrigger::ParallelIfCondition, op);
        // The number is relative to the event being tested: for event 12 it leads to 15,000,000 +
        // 12 * 100 + 3 = 15,001,203, which the tests store into directly.
        g_CommonEvents[number].ConditionVariable = 1600003;
        g_CommonEvents[number].ConditionValue = value;
    }

private:
    CommonEventList savedEvents_;
    Game_VariableStore savedStore_{Game_VariableStore::NoReset{}};
};

// Event 4 starts automatically and is left out, while event 7 is listed although its condition
// fails: an entry depends on the trigger kind, its runner on the condition as well.
TEST_F(ParallelCommonEvents, ListHoldsTheParallelEventsInNumberOrderOnce) {
    g_CommonEvents[1].Trigger = Trigger(CommonEventTrigger::ParallelAlways, ConditionOperator::Greater);
    g_CommonEvents[4].Trigger = Trigger(CommonEventTrigger::AutoStart, ConditionOperator::Greater);
    SetCondition(7, ConditionOperator::Equal, 1);
    g_CommonEvents[9].Trigger = Trigger(CommonEventTrigger::ParallelAlways, ConditionOperator::AllBits);
    g_CommonEvents[10].Trigger = 0xF3; // high nibble does not matter for the kind

    std::vector<ParallelCommonRunner> list;
    BuildParallelCommonRunners(list);
    ASSERT_EQ(list.size(), 4u);
    std::vector<std::int32_t> numbers;
    for (const auto& runner : list) numbers.push_back(runner.CommonEventNumber);
    EXPECT_EQ(numbers, (std::vector<std::int32_t>{1, 7, 9, 10}));
    EXPECT_TRUE(list[0].Runner.has_value());
    EXPECT_FALSE(list[1].Runner.has_value()); // condition does not hold
    EXPECT_EQ(list[0].Runner->ParallelFlag, 1);
    EXPECT_FALSE(list[0].Runner->MainChainFlag);

    // A later map load keeps the list and its runners (a running event goes on).
    RunParallelCommonRunner(list[0]);
    // A rebuilt list would now have five entries, with 2 between 1 and 7.
    g_CommonEvents[2].Trigger = Trigger(CommonEventTrigger::ParallelAlways, ConditionOperator::Greater);
    BuildParallelCommonRunners(list);
    EXPECT_EQ(list.size(), 4u);
    EXPECT_TRUE(IsRunnerActive(*list[0].Runner));
}

TEST_F(ParallelCommonEvents, AlwaysTriggerRestartsTheFrameAfterItEnds) {
    g_CommonEvents[5].Trigger = Trigger(CommonEventTrigger::ParallelAlways, ConditionOperator::Greater);
    ParallelCommonRunner runner;
    InitParallelCommonRunner(runner, 5);
    ASSERT_TRUE(runner.Runner.has_value());

    // Two commands: frame 1 starts and runs one, frame 2 ends the list, frame 3 starts again.
    std::vector<int> startsAfterFrame;
    // Six frames cover three full rounds of the two-command list.
    for (int frame = 0; frame < 6; ++frame) {
        RunParallelCommonRunner(runner);
        startsAfterFrame.push_back(g_Log.Starts);
    }
    EXPECT_EQ(startsAfterFrame, (std::vector<int>{1, 1, 2, 2, 3, 3}));
    EXPECT_EQ(g_Log.Updates, 6);
    EXPECT_EQ(g_Log.StartedCommonEvents, (std::vector<std::int32_t>{5, 5, 5}));
    EXPECT_EQ(runner.Runner->MapEventId, -1);
    EXPECT_EQ(g_Log.LastList, &g_CommonEvents[5].Commands);

    DrawParallelRunnerInput(runner);
    EXPECT_EQ(g_Log.Draws, 1);
}

TEST_F(ParallelCommonEvents, ConditionDecidesAtRefreshOnly) {
    SetCondition(12, ConditionOperator::GreaterEqual, 3);
    ParallelCommonRunner runner;
    InitParallelCommonRunner(runner, 12);
    EXPECT_FALSE(runner.Runner.has_value());
    RunParallelCommonRunner(runner);
    DrawParallelRunnerInput(runner);
    // None of the counters can go negative, so a sum of zero means each of them is zero.
    EXPECT_EQ(g_Log.Starts + g_Log.Updates + g_Log.Draws, 0);

    // The condition on 1,600,003 reads self variable 3 of common event 12 (15,001,203).
    g_VariableStore.StoreVariableInt(15001203, 3);
    EXPECT_TRUE(TestParallelCondition(runner));
    EXPECT_FALSE(runner.Runner.has_value()); // not until the map refreshes
    RefreshParallelCommonRunner(runner);
    ASSERT_TRUE(runner.Runner.has_value());
    RunParallelCommonRunner(runner);
    EXPECT_TRUE(IsRunnerActive(*runner.Runner));

    // A refresh while allowed keeps the running runner as it is.
    int resets = g_Log.Resets;
    RefreshParallelCommonRunner(runner);
    EXPECT_EQ(g_Log.Resets, resets);
    EXPECT_TRUE(IsRunnerActive(*runner.Runner));

    // Once the condition fails it keeps running until the next refresh, which drops it mid-list.
    g_VariableStore.StoreVariableInt(15001203, 2);
    // This is the runner's second update, which takes the two-command list to its end; the runner
    // object itself stays until the refresh.
    RunParallelCommonRunner(runner);
    EXPECT_TRUE(runner.Runner.has_value());
    RefreshParallelCommonRunner(runner);
    EXPECT_FALSE(runner.Runner.has_value());
}

// Operator 6 holds when all bits of the condition value are set: 7 & 5 is 5, but 6 & 5 is 4. A
// condition value of 0 asks for no bits, so even -9 passes. Operators 7 and 15 fail although both
// sides are equal.
TEST_F(ParallelCommonEvents, ComparisonsOfTheCondition) {
    struct Case {
        int Op;
        std::int32_t Value, Condition;
        bool Holds;
    } cases[] = {
        {0, 5, 4, true},  {0, 4, 4, false}, {1, 4, 4, true},   {1, 3, 4, false}, {2, 4, 4, true},
        {2, 5, 4, false}, {3, 4, 4, true},  {3, 5, 4, false},  {4, 3, 4, true},  {4, 4, 4, false},
        {5, 3, 4, true},  {5, 4, 4, false}, {6, 7, 5, true},   {6, 6, 5, false}, {6, 0, 0, true},
        {6, -9, 0, true}, {7, 4, 4, false}, {15, 4, 4, false},
    };
    ParallelCommonRunner runner;
    // The test of the condition needs just the event number, so no runner is set up here.
    runner.CommonEventNumber = 12;
    for (const auto& c : cases) {
        SetCondition(12, static_cast<ConditionOperator>(c.Op), c.Condition);
        g_VariableStore.StoreVariableInt(15001203, c.Value);
        EXPECT_EQ(TestParallelCondition(runner), c.Holds) << c.Op << " " << c.Value << " " << c.Condition;
    }
}

TEST_F(ParallelCommonEvents, TriggerKindsAndVanishedEvents) {
    struct Case {
        std::uint8_t Trigger;
        int Kind;
        bool Runs;
    } cases[] = {{0x03, 3, true},  {0x63, 3, true},  {0xF3, 3, true},  {0x01, 1, false},
                 {0x00, 0, false}, {0x04, 4, false}, {0x8F, 15, false}};
    for (const auto& c : cases) {
        g_CommonEvents[0].Trigger = c.Trigger;
        ParallelCommonRunner runner;
        InitParallelCommonRunner(runner, 0);
        EXPECT_EQ(TriggerKindOf(runner), c.Kind) << int(c.Trigger);
        EXPECT_EQ(runner.Runner.has_value(), c.Runs) << int(c.Trigger);
    }

    // A runner whose common event is gone after a reload neither runs nor crashes.
    g_CommonEvents[13].Trigger = Trigger(CommonEventTrigger::ParallelAlways, ConditionOperator::Greater);
    ParallelCommonRunner runner;
    InitParallelCommonRunner(runner, 13);
    ASSERT_TRUE(runner.Runner.has_value());
    // Events 0 to 4 remain, so number 13 now lies past the end while its runner still exists.
    g_CommonEvents.resize(5);
    RunParallelCommonRunner(runner);
    EXPECT_EQ(g_Log.Starts, 0);
    RefreshParallelCommonRunner(runner);
    EXPECT_FALSE(runner.Runner.has_value());
}

TEST_F(ParallelCommonEvents, RunnersCopyDeeply) {
    g_CommonEvents[3].Trigger = Trigger(CommonEventTrigger::ParallelAlways, ConditionOperator::Greater);
    std::vector<ParallelCommonRunner> list;
    BuildParallelCommonRunners(list);
    ASSERT_EQ(list.size(), 1u);
    RunParallelCommonRunner(list[0]);
    // Copied after one update, when one command is left. The original's next update must not
    // advance the copy, which would happen if both shared one runner.
    std::vector<ParallelCommonRunner> copy = list;
    RunParallelCommonRunner(list[0]); // ends the original's list
    EXPECT_FALSE(IsRunnerActive(*list[0].Runner));
    EXPECT_TRUE(IsRunnerActive(*copy[0].Runner));
}

} // namespace
