// Command 121 on its general path and on the prepared paths of common events: every operator and
// assignment kind, the clamp, real calculation, string targets, ranges and indirection, with the
// values worked out by hand.

#include "InterpreterTestSupport.h"

#include <climits>
#include <set>

namespace {

using namespace InterpreterTest;

// Tests read a command's effect from the global stores behind Var and Str. These outlive a Run,
// which is why the table tests write the target again before each row.
class VariableOperationTest : public InterpreterFixture {
protected:
    // Runs one command in common event 0, unprepared or through the optimiser.
    void Run(const EventCommand& command, bool prepared = false) {
        SetCommonEvent(0, {command});
        if (prepared) OptimizeCommonEvents(g_VariableStore);
        Game_EventRunner runner;
        RunCommonEvent(runner, 0, 1);
    }
};

// One row on the general path: the target holds Before, and kinds such as += combine that old
// value with the result of A and B. Real x= 3.5 turns 10 into 10 x 7 / 2 = 35, where whole numbers
// would give 10 x 3 = 30.
struct Case {
    const char* Name;
    std::int32_t A, B, Flags, Before, Expected;
};

// Division by 0 replaces B by 1, so the angle of (1, 0) is taken from (1, 1) and gives 450 tenths
// of a degree. The six-digit limit cuts 999999 + 234568 = 1234567 to 999999. The real remainder
// takes a whole divisor: 10 mod 3 = 1, while 10 mod 3.5 would be 3.
TEST_F(VariableOperationTest, OperatorsKindsClampAndRealCalculation) {
    constexpr std::int32_t real = 2;
    const Case cases[] = {
        {"7 + 5", 7, 5, OpFlags(0, 0), 0, 12},
        {"7 - 5", 7, 5, OpFlags(0, 1), 0, 2},
        {"7 x 5", 7, 5, OpFlags(0, 2), 0, 35},
        {"-7 / 2", -7, 2, OpFlags(0, 3), 0, -3},
        {"7 / 0 gives A", 7, 0, OpFlags(0, 3), 0, 7},
        {"-7 mod 3", -7, 3, OpFlags(0, 4), 0, -1},
        {"7 mod 0 gives 0", 7, 0, OpFlags(0, 4), 0, 0},
        {"12 and 10", 12, 10, OpFlags(0, 5), 0, 8},
        {"sum clamped", 999999, 999999, OpFlags(3, 2), 999999, 2000000000},
        {"difference clamped", -999999, 999999, OpFlags(3, 2), 999999, -2000000000},
        {"+=", 5, 0, OpFlags(1, 0), 10, 15},
        {"+= clamped", 5, 0, OpFlags(1, 0), 1999999999, 2000000000},
        {"-=", 5, 0, OpFlags(2, 0), 10, 5},
        {"x=", 5, 0, OpFlags(3, 0), 10, 50},
        {"/=", 3, 0, OpFlags(4, 0), 10, 3},
        {"/= 0 leaves the target", 0, 0, OpFlags(4, 0), 10, 10},
        {"mod=", 3, 0, OpFlags(5, 0), 10, 1},
        {"mod= 0 stores 0", 0, 0, OpFlags(5, 0), 10, 0},
        {"larger", 5, 0, OpFlags(6, 0), 10, 10},
        {"smaller", 5, 0, OpFlags(7, 0), 10, 5},
        {"absolute", -5, 0, OpFlags(8, 0), 10, 5},
        {"angle up", 0, 1, OpFlags(9, 0), 0, 900},
        {"angle right", 1, 0, OpFlags(9, 0), 0, 0},
        {"angle left", -1, 0, OpFlags(9, 0), 0, 1800},
        {"angle reads the replaced B", 1, 0, OpFlags(9, 3), 0, 450},
        {"sine of 90", 900, 0, OpFlags(10, 0), 0, 1000},
        {"cosine of 90 truncated", 900, 0, OpFlags(11, 0), 0, 0},
        {"six-digit limit", 999999, 234568, OpFlags(0, 0, 1), 0, 999999},
        {"limit spares the angle", -1, 0, OpFlags(9, 0, 1), 0, 1800},
        {"kinds 12 to 15 store nothing", 5, 0, OpFlags(12, 0), 10, 10},
        {"real 7 / 2", 7, 2, OpFlags(0, 3, real), 0, 3},
        {"real += 3.5", 7, 2, OpFlags(1, 3, real), 10, 13},
        {"real x= 3.5", 7, 2, OpFlags(3, 3, real), 10, 35},
        {"real product bound", 999999, 999999, OpFlags(0, 2, real), 0, 2000000000},
        {"real x= bound", 999999, 0, OpFlags(3, 0, real), 999999, 2000000000},
        {"real /= 0", 0, 0, OpFlags(4, 0, real), 10, 10},
        {"real mod= 3.5", 7, 2, OpFlags(5, 3, real), 10, 1},
        {"real sine", 900, 0, OpFlags(10, 0, real), 0, 1000},
    };
    for (const Case& c : cases) {
        Var(1) = c.Before;
        Run(Cmd({121, V + 1, c.A, c.B, c.Flags}));
        EXPECT_EQ(Var(1), c.Expected) << c.Name;
    }
    EXPECT_TRUE(g_Reports.empty());
}

TEST_F(VariableOperationTest, RandomStaysBetweenItsOperands) {
    std::set<std::int32_t> seen;
    // The larger operand stands first, so the draw must cope with either order and include both
    // ends. With even odds, 200 draws miss one of the five values with a chance of about 5 x
    // 0.8^200, far below one in a billion.
    for (int i = 0; i < 200; ++i) {
        Run(Cmd({121, V + 1, 5, 1, OpFlags(0, 6)}));
        seen.insert(Var(1));
    }
    EXPECT_EQ(seen, (std::set<std::int32_t>{1, 2, 3, 4, 5}));
    Run(Cmd({121, V + 1, 4, 4, OpFlags(0, 6)}));
    EXPECT_EQ(Var(1), 4);
}

TEST_F(VariableOperationTest, OperandsRangesAndIndirection) {
    Var(5) = 40;
    Var(6) = 2;
    Run(Cmd({121, V + 1, V + 5, V + 6, OpFlags(0, 0)}));
    EXPECT_EQ(Var(1), 42);

    // A range of three targets, each pass reading its operands anew (the second sees the first).
    Run(Cmd({121, V + 10, V + 10, 1, OpFlags(0, 0) | 0x10000, 2}));
    // Target 10 starts at 0 and becomes 0 + 1 = 1; targets 11 and 12 then read that 1 and become
    // 2. The command's last number, 2, counts the targets after the first.
    EXPECT_EQ(Var(10), 1);
    EXPECT_EQ(Var(11), 2);
    EXPECT_EQ(Var(12), 2);

    // Indirect target, indirect A; plain-number B.
    Var(20) = V + 21;
    Var(30) = V + 31;
    Var(31) = 9;
    // Flag 16 makes Var(20) name the real target, 32 does the same for A through Var(30), and 8
    // keeps B as the number V instead of reading the variable at that address.
    Run(Cmd({121, V + 20, V + 30, V, OpFlags(0, 0, 16 | 32 | 8)}));
    EXPECT_EQ(Var(21), 9 + V);

    // A string operand counts by its decimal value.
    Str(1) = "-12abc";
    Run(Cmd({121, V + 1, S + 1, 2, OpFlags(0, 0)}));
    EXPECT_EQ(Var(1), -10);
}

TEST_F(VariableOperationTest, IndirectionErrorsReportAndStopTheRange) {
    const struct {
        EventCommand Command;
        const char* Message;
    } cases[] = {
        {Cmd({121, V + 1, 5, 0, OpFlags(0, 0, 32)}),
         "変数操作エラー：右辺１に999999以下の場所を読み込もうとしました > 5"},
        {Cmd({121, V + 1, 0, 7, OpFlags(0, 0, 64)}),
         "変数操作エラー：右辺２に999999以下の場所を読み込もうとしました > 7"},
        {Cmd({121, V + 40, 1, 0, OpFlags(0, 0, 16)}),
         "変数操作エラーD：999999以下の場所に格納しようとしました > 3"},
    };
    // The third command takes its target address from here; 3 is below 1000000, so it names no
    // place to store to.
    Var(40) = 3;
    for (const auto& c : cases) {
        g_Reports.clear();
        Var(1) = 77;
        Run(c.Command);
        ASSERT_EQ(g_Reports.size(), 1u) << c.Message;
        EXPECT_EQ(g_Reports[0].Line1, c.Message);
        EXPECT_EQ(g_Reports[0].Line2, "処理地点:【コモンEv 0 行 0 】");
        EXPECT_EQ(Var(1), 77);
    }
}

TEST_F(VariableOperationTest, StringTargets) {
    const struct {
        // Kind 1 appends the joined operands to the target, kind 0 replaces it. A plain 0 as
        // operand counts as no text, not as the digit 0.
        int Kind;
        std::int32_t A, B;
        const char* Expected;
    } cases[] = {
        {1, S + 1, S + 2, "xabcd"},
        {0, S + 1, S + 2, "abcd"},
        {1, 0, 0, "x"},
        {1, 0, S + 2, "xcd"},
        {0, 0, 0, ""},
        {1, S + 1, S + 9, "xab"}, // an operand without text adds nothing
    };
    for (const auto& c : cases) {
        Str(0) = "x";
        Str(1) = "ab";
        Str(2) = "cd";
        // Nine entries end at index 8, so S + 9 in the last row points past the store and must
        // read as empty.
        g_VariableStore.Strings.resize(9);
        Run(Cmd({121, S, c.A, c.B, OpFlags(c.Kind, 0)}));
        EXPECT_EQ(Str(0), c.Expected) << c.Kind << " " << c.A << " " << c.B;
        g_VariableStore.Strings.resize(20);
    }
    EXPECT_TRUE(g_Reports.empty());

    Str(0) = "x";
    // A number read from a variable is refused with a report, unlike the plain 0 in the table
    // above, and the old text stays.
    Run(Cmd({121, S, V + 1, 0, OpFlags(0, 0)}));
    ASSERT_EQ(g_Reports.size(), 1u);
    EXPECT_EQ(g_Reports[0].Line1, "エラー：[変数操作] 格納先の内容が文字列なのに数値を格納しようとしました");
    EXPECT_EQ(Str(0), "x");

    // A string target inside a range is skipped without a message.
    g_Reports.clear();
    Run(Cmd({121, S + 19, 5, 0, OpFlags(0, 0) | 0x10000, 1}));
    EXPECT_TRUE(g_Reports.empty());
}

// Prepared sums wrap at 32 bits where the general path clamps: 2500000000 becomes 2500000000 -
// 4294967296 = -1794967296. A divisor made of two plain numbers is worked out beforehand, 6 + 2 =
// 8, but one that comes to 0 keeps the command as it was.
TEST_F(VariableOperationTest, PreparedFormsAndTheirDocumentedDifferences) {
    // Each row: the command, the code the optimiser gives it, the values before, the target after.
    const struct {
        const char* Name;
        EventCommand Command;
        std::int32_t Code;
        std::int32_t Var0, Var1, Before, Expected;
    } cases[] = {
        {"adds A x 3", Cmd({121, V + 2, V + 0, 3, OpFlags(1, 2)}), 210012, 1000000000, 0, 5,
         -1294967291}, // 5 + 3e9 - 2^32
        {"sum wraps", Cmd({121, V + 2, V + 0, V + 1, OpFlags(0, 0)}), 210000, 1500000000, 1000000000, 0,
         -1794967296},
        {"divide by 6 + 2", Cmd({121, V + 2, 6, 2, OpFlags(4, 0)}), 210040, 0, 0, 80, 10},
        {"divide by 6 - 6 is not rewritten", Cmd({121, V + 2, 6, 6, OpFlags(4, 1)}), 121, 0, 0, 80, 80},
        {"A / 0 gives A", Cmd({121, V + 2, V + 0, 0, OpFlags(0, 3)}), 121, 9, 0, 0, 9},
        {"remainder by 0 gives 0", Cmd({121, V + 2, V + 0, 0, OpFlags(0, 4)}), 121, 9, 0, 5, 0},
        {"most negative / -1 wraps", Cmd({121, V + 2, V + 0, -1, OpFlags(0, 3)}), 121, INT_MIN, 0, 0,
         INT_MIN},
        {"most negative mod -1", Cmd({121, V + 2, V + 0, -1, OpFlags(0, 4)}), 121, INT_MIN, 0, 5, 0},
        {"target / -1", Cmd({121, V + 2, -1, 0, OpFlags(4, 0)}), 210040, 0, 0, INT_MIN, INT_MIN},
        {"angle floors", Cmd({121, V + 2, 1, -1000, OpFlags(9, 0)}), 121, 0, 0, 0, 2700},
        {"form 2: A alone", Cmd({121, V + 2, V + 0, 0, OpFlags(6, 1)}), 121, 7, 0, 3, 7},
    };
    for (const auto& c : cases) {
        Var(0) = c.Var0;
        Var(1) = c.Var1;
        Var(2) = c.Before;
        Run(c.Command, true);
        // A code of 121 does not mean the general path: the angle row keeps 121 and still gives
        // 2700, against 2701 without preparation.
        EXPECT_EQ(g_CommonEvents[0].Commands[0].Code(), c.Code) << c.Name;
        EXPECT_EQ(Var(2), c.Expected) << c.Name;
    }
    // The same on the general path: the clamp and the truncated angle.
    Var(0) = 1500000000;
    Var(1) = 1000000000;
    Run(Cmd({121, V + 2, V + 0, V + 1, OpFlags(0, 0)}));
    EXPECT_EQ(Var(2), 2000000000);
    // The direction (1, -1000) lies at about -899.4 tenths of a degree. Truncated to -899 and
    // turned by 3600 it gives 2701; flooring 2700.6 gives the prepared 2700.
    Run(Cmd({121, V + 2, 1, -1000, OpFlags(9, 0)}));
    EXPECT_EQ(Var(2), 2701);
    Var(0) = INT_MIN;
    Run(Cmd({121, V + 2, V + 0, -1, OpFlags(0, 3)}));
    EXPECT_EQ(Var(2), INT_MIN);
}

} // namespace
