// Event calls with arguments and results, the call-depth limit, reservations, label jumps, the
// prepared database forms and a differential run of random common events on both paths.

#include "InterpreterTestSupport.h"

#include <random>

namespace {

using namespace InterpreterTest;

class CallsAndLabelsTest : public InterpreterFixture {};

TEST_F(CallsAndLabelsTest, CallsPassArgumentsAndCollectResults) {
    // Common event 2 adds its two integer arguments into slot 3 and joins its string argument
    // into slot 6; slots 3 and 6 are the results of two calls.
    SetCommonEvent(2, {Cmd({121, 1600003, 1600000, 1600001, OpFlags(0, 0)}),
                       Cmd({121, 1600006, 1600005, 0, OpFlags(1, 0)})});
    g_CommonEvents[2].ReturnSlot = 3;
    Str(1) = "text";
    const std::int32_t word = 2 | (1 << 4) | (1 << 24);
    for (bool prepared : {false, true}) {
        SetCommonEvent(0, {Cmd({210, 500002, word, 40, V + 1, S + 1, V + 9}),
                           Cmd({121, V + 8, V + 9, 1, OpFlags(0, 0)})});
        if (prepared) OptimizeCommonEvents(g_VariableStore);
        Var(1) = 2;
        Var(9) = 0;
        Game_EventRunner runner;
        EXPECT_EQ(RunCommonEvent(runner, 0, 1), 1);
        EXPECT_EQ(Self(2, 0), 40);
        EXPECT_EQ(Self(2, 1), 2);
        EXPECT_EQ(g_VariableStore.CommonSelfStrings[2][0], "text");
        EXPECT_EQ(Var(9), 42);
        EXPECT_EQ(Var(8), 43) << "the caller goes on in the same frame";
    }
    // A string result, and a literal string argument given in the command's texts.
    g_CommonEvents[2].ReturnSlot = 6;
    g_VariableStore.CommonSelfStrings[2][1].clear();
    SetCommonEvent(
        0, {Cmd({210, 500002, 2 | (1 << 4) | (1 << 12) | (1 << 24), 1, 1, 0, S + 3}, 0, {"", "lit"})});
    Game_EventRunner runner;
    RunCommonEvent(runner, 0, 1);
    EXPECT_EQ(Str(3), "lit");
}

TEST_F(CallsAndLabelsTest, RecursionStopsAtTheDepthLimit) {
    // Common event 1 counts and calls itself (600,100) without end.
    SetCommonEvent(1, {Cmd({121, V + 9, 1, 0, OpFlags(1, 0)}), Cmd({210, 600100, 0})});
    Var(9) = 0;
    Game_EventRunner runner;
    RunCommonEvent(runner, 1, 1);
    EXPECT_EQ(Var(9), 502);
    ASSERT_EQ(g_Reports.size(), 1u);
    EXPECT_EQ(
        g_Reports[0].Line1,
        "【エラー】コモンイベント呼び出しが500階層を超えたため、以下のイベントは呼び出されませんでした。");
    EXPECT_EQ(g_Reports[0].Line2, "コモンイベント 1 []");
}

TEST_F(CallsAndLabelsTest, MissingTargetsAreSilentOutsideTestPlayAndReservationsStartNext) {
    SetCommonEvent(0, {Cmd({210, 500099, 0}), Cmd({210, 7, 0}), Cmd({211, 500003})});
    Game_EventRunner runner;
    RunCommonEvent(runner, 0, 1);
    EXPECT_TRUE(g_Reports.empty());
    EXPECT_EQ(g_RuntimeState.ReservedEvent, 3);

    g_TestPlay = 1;
    StartEventRunner(runner, g_CommonEvents[0].Commands, -1, 0);
    RunFrames(runner, 1);
    ASSERT_EQ(g_Reports.size(), 2u);
    EXPECT_EQ(g_Reports[0].Line2, "存在しないコモンEv99を呼び出そうとしました");
    EXPECT_EQ(g_Reports[1].Line2, "存在しないマップEv7,ページ1を呼び出そうとしました");

    // The main runner starts the reserved common event before any auto-start one.
    SetCommonEvent(3, {Cmd({121, V + 9, 3, 0, OpFlags(0, 0)})});
    Game_EventRunner main;
    ResetEventRunner(main, 1);
    RunFrames(main, 1);
    EXPECT_EQ(Var(9), 3);
    EXPECT_EQ(g_RuntimeState.ReservedEvent, -1);
}

TEST_F(CallsAndLabelsTest, LabelJumpsMendTheLoopStack) {
    // Counts rounds of an endless loop left by a jump forward; then a jump back into a counted loop
    // ends it at its loop end; the label of a missing name changes nothing.
    std::vector<EventCommand> list = {
        Cmd({170}),
        Cmd({121, V + 9, 1, 0, OpFlags(1, 0)}, 1),
        Cmd({111, 1, V + 9, 3, 2 | 16}, 1),
        Cmd({401, 1}, 1),
        Cmd({213}, 2, {"out"}),
        Cmd({499}, 1),
        Cmd({498}, 0),
        Cmd({212}, 0, {"out"}),
        Cmd({213}, 0, {"nowhere"}),
        Cmd({121, V + 8, 1, 0, OpFlags(1, 0)}),
    };
    for (bool prepared : {false, true}) {
        SetCommonEvent(0, list);
        if (prepared) OptimizeCommonEvents(g_VariableStore);
        if (prepared) {
            EXPECT_EQ(g_CommonEvents[0].Commands[4].JumpLines, (std::vector<std::int32_t>{1, 7, 1, -1, -1}));
        }
        Var(9) = 0;
        Var(8) = 0;
        Game_EventRunner runner;
        RunCommonEvent(runner, 0, 1);
        EXPECT_EQ(Var(9), 3);
        EXPECT_EQ(Var(8), 1);
        EXPECT_TRUE(runner.LoopStack.empty());
    }
    // A label name with a text code is matched by its value at the time of the jump.
    SetCommonEvent(0,
                   {Cmd({212}, 0, {"L1"}), Cmd({121, V + 9, 1, 0, OpFlags(1, 0)}),
                    Cmd({111, 1, V + 9, 2, 4 | 16}), Cmd({401, 1}), Cmd({213}, 1, {"L\\v[7]"}), Cmd({499})});
    Var(7) = 1;
    Var(9) = 0;
    OptimizeCommonEvents(g_VariableStore);
    EXPECT_TRUE(g_CommonEvents[0].Commands[4].JumpLines.empty());
    Game_EventRunner runner;
    RunCommonEvent(runner, 0, 1);
    EXPECT_EQ(Var(9), 2);
}

TEST_F(CallsAndLabelsTest, PreparedDatabaseFormsSurviveRowChanges) {
    Game_Database saved = g_ChangeableDatabase;
    g_ChangeableDatabase = Game_Database();
    DbTypeData type;
    type.ItemIds = {1000};
    type.Rows.assign(3, DbDataRow{{5}, {}});
    g_ChangeableDatabase.Types = {type};
    g_ChangeableDatabase.Defs = {DbTypeDef{}};
    g_ChangeableDatabase.Defs[0].ItemDefaults = {0};
    // Row 1 item 0: mod= 0, then a variable reads cell (0, 1, 0) through the prepared read form.
    const std::int32_t write = (5 << 4);
    SetCommonEvent(0, {Cmd({250, 0, 1, 0, write, 0}), Cmd({250, 0, 1, 0, 1 << 12, V + 9}),
                       Cmd({121, V + 5, 1100000100, 0, OpFlags(0, 0)})});
    OptimizeCommonEvents(g_VariableStore);
    EXPECT_EQ(g_CommonEvents[0].Commands[0].Code(), 250100);
    EXPECT_EQ(g_CommonEvents[0].Commands[1].Code(), 250101);
    // A variable operation whose target is a database cell keeps its address.
    SetCommonEvent(1, {Cmd({121, 1100000100, 7, 0, OpFlags(1, 0)})});
    OptimizeCommonEvents(g_VariableStore);
    EXPECT_EQ(g_CommonEvents[1].Commands[0].Code(), 210010);
    Game_EventRunner runner;
    RunCommonEvent(runner, 0, 1);
    EXPECT_EQ(g_ChangeableDatabase.Types[0].Rows[1].Ints[0], 0) << "remainder by 0 gives 0 as unprepared";
    // Rows removed and inserted: the prepared cell address is derived again.
    for (int round = 0; round < 3; ++round) {
        g_ChangeableDatabase.RemoveDbDataRows(0, 0, 3);
        g_ChangeableDatabase.InsertDbDataRows(0, 0, 4);
        g_ChangeableDatabase.Types[0].Rows[1].Ints[0] = 10;
        RunCommonEvent(runner, 1, 1);
        EXPECT_EQ(g_ChangeableDatabase.Types[0].Rows[1].Ints[0], 17);
    }
    g_ChangeableDatabase = saved;
}

// Random common events of variable operations and branches, run unprepared and prepared: every
// variable must agree (operands stay small, so neither the clamp nor the wrap comes into play).
TEST_F(CallsAndLabelsTest, RandomCommonEventsAgreeOnBothPaths) {
    std::mt19937 random(1234);
    auto pick = [&random](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    for (int trial = 0; trial < 200; ++trial) {
        std::vector<EventCommand> list;
        int indent = 0;
        std::vector<int> open; // open branches: their indent
        for (int k = 0; k < 40; ++k) {
            const int what = pick(0, 9);
            if (what == 0 && open.size() < 3) {
                list.push_back(Cmd({111, 1, V + pick(0, 7), pick(-20, 20), pick(0, 6) | 16}, indent));
                list.push_back(Cmd({401, 1}, indent));
                open.push_back(indent++);
            } else if (what == 1 && !open.empty()) {
                indent = open.back();
                open.pop_back();
                list.push_back(Cmd({499}, indent));
            } else {
                const int kind =
                    std::vector<int>{0, 1, 2, 4, 5, 6, 7, 8}[static_cast<std::size_t>(pick(0, 7))];
                const int op = pick(0, 5);
                const bool literals = op == 2; // products stay on literal operands
                const std::int32_t a = literals || pick(0, 1) ? pick(-30, 30) : V + pick(0, 7);
                const std::int32_t b = literals || pick(0, 1) ? pick(-30, 30) : V + pick(0, 7);
                list.push_back(Cmd({121, V + pick(0, 7), a, b, OpFlags(kind, op)}, indent));
            }
        }
        while (!open.empty()) {
            list.push_back(Cmd({499}, open.back()));
            open.pop_back();
        }
        std::vector<std::int32_t> results[2];
        for (int prepared = 0; prepared < 2; ++prepared) {
            SetCommonEvent(0, list);
            if (prepared) OptimizeCommonEvents(g_VariableStore);
            for (int n = 0; n < 8; ++n) Var(n) = n * 3 - 10;
            Game_EventRunner runner;
            EXPECT_EQ(RunCommonEvent(runner, 0, 1), 1);
            results[prepared].assign(g_VariableStore.IntGroups[0].begin(),
                                     g_VariableStore.IntGroups[0].begin() + 8);
        }
        ASSERT_EQ(results[0], results[1]) << "trial " << trial;
    }
}

} // namespace
