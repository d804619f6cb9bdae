// Branches, loops, exits, waits and the step budget; every list runs as written and prepared by
// the optimiser, with the same result.

#include "InterpreterTestSupport.h"

#include <functional>

namespace {

using namespace InterpreterTest;

// The tests build short command lists, run them as a common event and read the path taken from
// Var(9), which the lists change as they go. Most go through ExpectBothWays, so one expected
// number has to hold for the source list and its prepared form. The remaining tests drive a runner
// themselves because they need frame counts, reports or the prepared commands. Runs share global
// variables and common events, so a test sets whatever an earlier run may have changed.
class ControlFlowTest : public InterpreterFixture {
protected:
    // Runs common event 0 holding list, unprepared and prepared, and checks Var(9) after each.
    void ExpectBothWays(
        const std::vector<EventCommand>& list, std::int32_t expected, const char* name,
        const std::function<void()>& setUp = [] {}) {
        // The unprepared pass must come first, and SetCommonEvent restores the source list before
        // each pass, because the optimiser rewrites the commands in place. setUp runs after Var(9)
        // is cleared and after preparation, so the prepared form has to read its variables at run
        // time instead of using values from preparation.
        for (bool prepared : {false, true}) {
            SetCommonEvent(0, list);
            if (prepared) OptimizeCommonEvents(g_VariableStore);
            Var(9) = 0;
            setUp();
            Game_EventRunner runner;
            // A result of 1 means the list ended within its first frame, so lists that wait do not
            // fit this helper.
            EXPECT_EQ(RunCommonEvent(runner, 0, 1), 1) << name << (prepared ? " prepared" : "");
            EXPECT_EQ(Var(9), expected) << name << (prepared ? " prepared" : "");
        }
    }
    // Var(9) := Var(9) × 10 + digit.
    static std::vector<EventCommand> MarkAt(int digit, int indent) {
        // Each mark appends a decimal digit, so the result records which bodies ran and in what
        // order. Marks 1 then 9 give 0 × 10 + 1 = 1, then 1 × 10 + 9 = 19; a second body running
        // by mistake would leave a third digit.
        return {Cmd({121, V + 9, V + 9, 10, OpFlags(0, 2)}, indent),
                Cmd({121, V + 9, digit, 0, OpFlags(1, 0)}, indent)};
    }
};

std::vector<EventCommand> Join(std::initializer_list<std::vector<EventCommand>> parts) {
    std::vector<EventCommand> list;
    for (const auto& part : parts) list.insert(list.end(), part.begin(), part.end());
    return list;
}

TEST_F(ControlFlowTest, BranchOnVariables) {
    // Case 1: x = 1, case 2: x = 2, else; marks 1, 2 or 3, then 9 after the branch.
    for (int conditions : {1, 2}) {
        // The list is the same for both values of conditions except for the count itself. The low
        // bits of a condition word choose the operator, and 16 makes the right operand a literal.
        std::vector<EventCommand> list = Join({
            {Cmd({111, conditions, V + 1, 1, 2 | 16, V + 1, 2, 2 | 16})},
            {Cmd({401, 1}, 0)},
            MarkAt(1, 1),
            {Cmd({401, 2}, 0)},
            MarkAt(2, 1),
            {Cmd({420, 0}, 0)},
            MarkAt(3, 1),
            {Cmd({499}, 0)},
            MarkAt(9, 0),
        });
        // With a count of 1 the second condition is not tested although its operands and its case
        // 2 body are present, so x = 2 falls to the else: 3, then 9, gives 39 instead of 29.
        const std::int32_t second = conditions == 2 ? 29 : 39;
        ExpectBothWays(list, 19, "x = 1", [] { Var(1) = 1; });
        ExpectBothWays(list, second, "x = 2", [] { Var(1) = 2; });
        ExpectBothWays(list, 39, "x = 3", [] { Var(1) = 3; });
    }
    // Every operator, right operand from a variable.
    const struct {
        // Operator 6 asks for all bits of Y to be set in X: 7 & 5 is 5 and holds, while 6 & 5 is
        // 4, which is not zero but still fails. Operator 7 does not hold.
        int Op;
        std::int32_t X, Y;
        bool Holds;
    } ops[] = {{0, 7, 5, true}, {0, 5, 5, false}, {1, 5, 5, true}, {2, 5, 5, true},  {3, 6, 5, false},
               {4, 4, 5, true}, {5, 4, 5, true},  {6, 7, 5, true}, {6, 6, 5, false}, {7, 7, 5, false}};
    for (const auto& c : ops) {
        // No 16 is added here, so V + 2 is read as a variable. There is no else, so a condition
        // that fails leaves Var(9) at 0.
        std::vector<EventCommand> list =
            Join({{Cmd({111, 1, V + 1, V + 2, c.Op}), Cmd({401, 1}, 0)}, MarkAt(1, 1), {Cmd({499}, 0)}});
        ExpectBothWays(list, c.Holds ? 1 : 0, "operator", [&c] {
            Var(1) = c.X;
            Var(2) = c.Y;
        });
    }
}

TEST_F(ControlFlowTest, BranchOnStrings) {
    // Operator 2 looks for the right text anywhere in the left one, and 3 at its start, where an
    // empty text matches. Operator 4 fails even for equal texts.
    const struct {
        std::uint32_t Op;
        const char* Left;
        const char* Right;
        bool Holds;
    } cases[] = {
        {0, "abc", "abc", true}, {1, "abc", "abc", false}, {2, "xabcx", "abc", true}, {3, "abc", "ab", true},
        {3, "abc", "", true},    {3, "abc", "bc", false},  {4, "abc", "abc", false},
    };
    for (const auto& c : cases) {
        Str(1) = c.Left;
        // The operator sits in the top four bits and the string variable's id in the low ones. The
        // shift is done unsigned so that it cannot overflow a signed integer.
        const auto word = static_cast<std::int32_t>((c.Op << 28) | (S + 1));
        std::vector<EventCommand> list = Join({{Cmd({112, 1, word}, 0, {c.Right}), Cmd({401, 1}, 0)},
                                               MarkAt(1, 1),
                                               {Cmd({421, 0}, 0)},
                                               MarkAt(2, 1),
                                               {Cmd({499}, 0)}});
        ExpectBothWays(list, c.Holds ? 1 : 2, c.Right);
    }
    // The right operand from a variable.
    Str(2) = "ab";
    Str(1) = "abc";
    // Bit 24 makes the right operand come from the variable named in the next integer instead of
    // the command's text, so the id in the low bits must stay below that bit.
    const auto word = static_cast<std::int32_t>((3u << 28) | (1u << 24) | (S + 1));
    ExpectBothWays(Join({{Cmd({112, 1, word, S + 2}), Cmd({401, 1}, 0)}, MarkAt(1, 1), {Cmd({499}, 0)}}), 1,
                   "variable");
}

// In the nested case the inner loop sets Var(8) back to 0 before its break. Without that, the
// second outer round would begin counting at 3, pass the test for exactly 2 and not leave the
// loop. In the continue case, a round that ran its second half would add 101 instead of 1.
TEST_F(ControlFlowTest, LoopsBreaksAndContinues) {
    // A counted loop adds 1 per round.
    for (int count : {0, 1, 3}) {
        // A count of 0 must skip the body altogether, leaving Var(9) at 0.
        std::vector<EventCommand> list = {Cmd({179, count}), Cmd({121, V + 9, 1, 0, OpFlags(1, 0)}, 1),
                                          Cmd({498}, 0)};
        ExpectBothWays(list, count, "counted loop");
    }
    // The count from a variable, read once.
    ExpectBothWays({Cmd({179, V + 1}), Cmd({121, V + 1, 1, 0, OpFlags(1, 0)}, 1),
                    Cmd({121, V + 9, 1, 0, OpFlags(1, 0)}, 1), Cmd({498}, 0)},
                   4, "count read once", [] { Var(1) = 4; });
    // An endless loop left by a break after five rounds.
    ExpectBothWays({Cmd({170}), Cmd({121, V + 9, 1, 0, OpFlags(1, 0)}, 1), Cmd({111, 1, V + 9, 5, 2 | 16}, 1),
                    Cmd({401, 1}, 1), Cmd({171}, 2), Cmd({499}, 1), Cmd({498}, 0)},
                   5, "break");
    // Breaking the inner of two loops keeps the outer one: 3 outer rounds of (2 inner marks).
    ExpectBothWays({Cmd({179, 3}), Cmd({170}, 1), Cmd({121, V + 9, 1, 0, OpFlags(1, 0)}, 2),
                    Cmd({121, V + 8, 1, 0, OpFlags(1, 0)}, 2), Cmd({111, 1, V + 8, 2, 2 | 16}, 2),
                    Cmd({401, 1}, 2), Cmd({121, V + 8, 0, 0, OpFlags(0, 0)}, 3), Cmd({171}, 3), Cmd({499}, 2),
                    Cmd({498}, 1), Cmd({498}, 0)},
                   6, "nested break", [] { Var(8) = 0; });
    // Continue skips the rest of the round: 4 rounds, the second half never runs.
    ExpectBothWays({Cmd({179, 4}), Cmd({121, V + 9, 1, 0, OpFlags(1, 0)}, 1), Cmd({176}, 1),
                    Cmd({121, V + 9, 100, 0, OpFlags(1, 0)}, 1), Cmd({498}, 0)},
                   4, "continue");
}

TEST_F(ControlFlowTest, CommentsAndUnknownCodesCountAsCompleted) {
    std::vector<EventCommand> list = {Cmd({103}), Cmd({103}), Cmd({103}),
                                      Cmd({999}), Cmd({0}),   Cmd({121, V + 9, 7, 0, OpFlags(0, 0)})};
    ExpectBothWays(list, 7, "comments");
    SetCommonEvent(0, list);
    OptimizeCommonEvents(g_VariableStore);
    const auto& prepared = g_CommonEvents[0].Commands;
    EXPECT_EQ(prepared[0].Code(), 103000);
    // The first comment of the run carries the index of the last one, 2, so the three are passed
    // in one go.
    EXPECT_EQ(prepared[0].JumpLines, std::vector<std::int32_t>{2});
    // A list without its end command ends after its last command.
    std::vector<EventCommand> open = {Cmd({121, V + 9, 3, 0, OpFlags(0, 0)})};
    // Assigning Commands directly keeps the list exactly as written, with no end command. Var(9)
    // still holds 7 from the runs above, so the 3 must come from this list.
    g_CommonEvents[1].Commands = open;
    Game_EventRunner runner;
    EXPECT_EQ(RunCommonEvent(runner, 1, 1), 1);
    EXPECT_EQ(Var(9), 3);
}

TEST_F(ControlFlowTest, AVariableWatchInTestPlayLeavesEveryListUnprepared) {
    // Common event 0, prepared by an earlier run, goes back to its source form once a "ValWatch:"
    // command in a later common event switches the optimiser off in test play; it runs the same.
    const std::vector<EventCommand> source = {Cmd({103}),           Cmd({103}),
                                              Cmd({179, 0}),        Cmd({498}),
                                              Cmd({213}, 0, {"a"}), Cmd({121, V + 9, 5, 0, OpFlags(1, 0)}),
                                              Cmd({212}, 0, {"a"}), Cmd({111, 1, V + 9, 0, 2 | 16}),
                                              Cmd({401, 1}),        Cmd({121, V + 9, 1, 0, OpFlags(1, 0)}, 1),
                                              Cmd({499}),           Cmd({-1})};
    g_TestPlay = 1;
    SetCommonEvent(0, source);
    OptimizeCommonEvents(g_VariableStore);
    // Without this check the test could pass with nothing to restore, since a list that was never
    // prepared also meets the expectations below.
    ASSERT_EQ(g_CommonEvents[0].Commands[0].Code(), 103000);
    SetCommonEvent(2, {Cmd({106}, 0, {"ValWatch:9"})});
    OptimizeCommonEvents(g_VariableStore);
    for (int n : {0, 2}) {
        for (const EventCommand& command : g_CommonEvents[static_cast<std::size_t>(n)].Commands) {
            // Prepared codes start at 103000, far above the source codes used here. Jump lines are
            // checked separately because they are stored beside the code.
            EXPECT_LT(command.Code(), 103000) << n;
            EXPECT_TRUE(command.JumpLines.empty()) << n << " " << command.Code();
        }
    }
    std::vector<std::int32_t> codes;
    for (const EventCommand& command : g_CommonEvents[0].Commands) codes.push_back(command.Code());
    // Comparing the whole sequence also shows that no command was dropped, added or moved.
    EXPECT_EQ(codes, (std::vector<std::int32_t>{103, 103, 179, 498, 213, 121, 212, 111, 401, 121, 499, -1}));
    Game_EventRunner runner;
    EXPECT_EQ(RunCommonEvent(runner, 0, 1), 1);
    // The jump to "a" skips the addition of 5, so Var(9) is still 0 at the branch, which then adds
    // 1. A lost jump would give 5. The test relies on Var(9) starting at 0.
    EXPECT_EQ(Var(9), 1);
}

TEST_F(ControlFlowTest, WaitsCountFrameTicks) {
    const struct {
        std::int32_t Wait;
        // A positive wait takes Wait / Ticks frames, rounded up, and the list goes on in the frame
        // after: 3 at 2 ticks goes 3, 1, -1 and ends in frame 3. Zero and negative waits do not
        // hold the list up.
        int Ticks;
        int Frames; // frames until the list has ended
    } cases[] = {{0, 1, 1}, {-5, 1, 1}, {3, 1, 4}, {3, 2, 3}, {4, 2, 3}};
    for (const auto& c : cases) {
        g_FrameTicks = c.Ticks;
        SetCommonEvent(0, {Cmd({180, c.Wait}), Cmd({121, V + 9, 1, 0, OpFlags(0, 0)})});
        Var(9) = 0;
        Game_EventRunner runner;
        EXPECT_EQ(RunCommonEvent(runner, 0, 10), c.Frames) << c.Wait << " " << c.Ticks;
        EXPECT_EQ(Var(9), 1);
    }
}

TEST_F(ControlFlowTest, StepBudgetReportsAndPausesThreeFrameUnits) {
    SetCommonEvent(0, {Cmd({170}), Cmd({121, V + 9, 1, 0, OpFlags(1, 0)}, 1), Cmd({498}, 0)});
    OptimizeCommonEvents(g_VariableStore);
    Game_EventRunner runner;
    StartEventRunner(runner, g_CommonEvents[0].Commands, -1, 0);
    // The step counter is a global for one frame. This test calls UpdateEventRunner directly, so
    // it has to clear the counter before each call, or the next frame would start with the budget
    // already spent.
    g_CommandStepCount = 0;
    UpdateEventRunner(runner);
    ASSERT_EQ(g_Reports.size(), 1u);
    EXPECT_EQ(g_Reports[0].Line1,
              "1フレームあたりの処理が500万回を越えました！ 無限ループに入った疑いがあります");
    // Only the start of the line is compared, because the rest depends on where the budget ran
    // out.
    EXPECT_EQ(g_Reports[0].Line3.rfind("処理地点:【コモンEv 0 ", 0), 0u) << g_Reports[0].Line3;
    // Three frame-time units: the reporting frame counts the first.
    EXPECT_EQ(runner.WaitFrames, 2);
    const std::int32_t rounds = Var(9);
    // A loose lower bound: five million steps at even three a round make over 1.6 million rounds,
    // so the exact cost of a round is left open.
    EXPECT_GT(rounds, 1000000);
    // The two remaining wait frames must not run a single round; the frame after them takes the
    // loop up again.
    for (int frame = 0; frame < 2; ++frame) {
        g_CommandStepCount = 0;
        UpdateEventRunner(runner);
        EXPECT_EQ(Var(9), rounds);
    }
    g_CommandStepCount = 0;
    UpdateEventRunner(runner);
    EXPECT_GT(Var(9), rounds);
}

TEST_F(ControlFlowTest, ExitsEndTheList) {
    ExpectBothWays(
        {Cmd({121, V + 9, 1, 0, OpFlags(0, 0)}), Cmd({172}), Cmd({121, V + 9, 2, 0, OpFlags(0, 0)})}, 1,
        "exit");
    SetCommonEvent(0, {Cmd({174}), Cmd({121, V + 9, 2, 0, OpFlags(0, 0)})});
    // The exit case above leaves 1 here, so it is cleared to show that nothing after command 174
    // ran.
    Var(9) = 0;
    Game_EventRunner runner;
    RunCommonEvent(runner, 0, 1);
    EXPECT_EQ(g_RuntimeState.SceneIndex, 0);
    EXPECT_FALSE(IsRunnerActive(runner));
    EXPECT_EQ(Var(9), 0);
}

TEST_F(ControlFlowTest, ErasingThisEventFromACommonEventReportsOnceAndGoesOn) {
    SetCommonEvent(0, {Cmd({173, -1, 0}), Cmd({121, V + 9, 5, 0, OpFlags(0, 0)})});
    Game_EventRunner runner;
    // The refused erase costs a frame, so the list ends in the second one. Five frames are
    // allowed, which would let a command that was retried show up as further reports.
    EXPECT_EQ(RunCommonEvent(runner, 0, 5), 2);
    ASSERT_EQ(g_Reports.size(), 1u);
    EXPECT_EQ(g_Reports[0].Line1,
              "【エラー】イベントの一時消去：コモンイベントを一時消去することはできません。");
    EXPECT_EQ(Var(9), 5);
}

} // namespace
