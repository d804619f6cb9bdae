// The label search of the label jump against a model written from its rules: walk the list from
// its first line with the stack of enclosing loops, take the first label of the name, and collect
// the loop-stack operations between the jump and the label. Random lists (repeated names, names
// with text codes, nested loops of both kinds, loop ends outside every loop) are searched for every
// jump, by one index used for all the list's searches in random order and by a fresh one each.

#include "interpreter/LabelIndex.h"

#include "InterpreterTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace {

using namespace InterpreterTest;

struct ModelResult {
    std::int32_t Line = -1;
    std::vector<std::int32_t> Operations;
    std::vector<std::int32_t> NamedLines; // the labels whose names were compared, in order
};

bool ModelLoopStart(std::int32_t code) {
    return code == 170 || code == 179 || code == 179000;
}
bool ModelLoopEnd(std::int32_t code) {
    return code == 498 || code == 498000 || code == 498001;
}

// The search as its rules say, from line 0: before the jump, loops push and pop the stack and the
// first label of the name is the target; from a target before the jump to the jump, loop starts
// put "leave" (-1) and loop ends "enter the loop popped" at the front of the operations; from the
// jump on, loop starts append "enter" and loop ends "leave" until the label of the name.
ModelResult ModelSearch(const std::vector<EventCommand>& list, std::int32_t jump, const std::string& name,
                        const std::function<std::string(const EventCommand&)>& labelName) {
    ModelResult result;
    std::vector<std::int32_t> stack;
    std::vector<std::int32_t>& k = result.Operations;
    enum { Before, Back, After, Done } state = Before;
    auto entry = [](const EventCommand& c) { return c.Indent * 10 + (c.Code() == 170 ? 1 : 0); };
    auto matches = [&](std::int32_t m) {
        result.NamedLines.push_back(m);
        return labelName(list[static_cast<std::size_t>(m)]) == name;
    };
    for (std::int32_t m = 0; m < static_cast<std::int32_t>(list.size()) && state != Done; ++m) {
        const EventCommand& c = list[static_cast<std::size_t>(m)];
        const std::int32_t code = c.Code();
        if (state == Before) {
            if (m == jump) {
                state = After;
            } else if (ModelLoopStart(code)) {
                stack.push_back(entry(c));
            } else if (ModelLoopEnd(code)) {
                if (!stack.empty()) stack.pop_back();
            } else if (code == 212 && matches(m)) {
                result.Line = m;
                state = Back;
            }
        } else if (state == Back) {
            if (m == jump) {
                state = Done;
            } else if (ModelLoopStart(code)) {
                stack.push_back(entry(c));
                k.insert(k.begin(), -1);
            } else if (ModelLoopEnd(code) && !stack.empty()) {
                k.insert(k.begin(), stack.back());
                stack.pop_back();
            }
        } else {
            if (ModelLoopStart(code)) {
                stack.push_back(entry(c));
                k.push_back(stack.back());
            } else if (ModelLoopEnd(code)) {
                if (!stack.empty()) stack.pop_back();
                k.push_back(-1);
            } else if (code == 212 && matches(m)) {
                result.Line = m;
                state = Done;
            }
        }
    }
    if (result.Line < 0) k.clear();
    return result;
}

// The runner's loop stack after the operations, from a stack of its own deeper than any list's.
std::vector<std::int32_t> StackAfter(const std::vector<std::int32_t>& operations) {
    std::vector<std::int32_t> stack = {9001, 9002, 9003, 9004, 9005, 9006, 9007, 9008};
    for (std::int32_t e : operations) {
        if (e == -1) {
            if (!stack.empty()) stack.pop_back();
        } else {
            stack.push_back(e);
        }
    }
    return stack;
}

// The expansion of the test's label names: "\x" gives the current value of x, "<C>" and carriage
// returns go; every other character stays.
std::string g_X;
std::string Expand(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 2, "\\x") == 0) {
            out += g_X;
            ++i;
        } else if (text.compare(i, 3, "<C>") == 0) {
            i += 2;
        } else if (text[i] != '\r') {
            out += text[i];
        }
    }
    return out;
}

const std::vector<std::string> kStoredNames = {"a", "b", "c", "", "\\x", "<C>a", "b\r", "x<y", "\\xb", "\\"};
const std::vector<std::string> kSearchedNames = {"a", "b", "c", "", "ab", "bb", "x<y", "zz", "\\x", "<C>a"};

std::vector<EventCommand> RandomList(std::mt19937& random) {
    auto pick = [&random](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    const bool wellFormed = pick(0, 1) == 0;
    const int length = pick(1, 70);
    std::vector<EventCommand> list;
    int depth = 0;
    for (int line = 0; line < length; ++line) {
        const int indent = wellFormed ? depth : pick(-2, 5);
        const int kind = pick(0, 9);
        if (kind <= 1) {
            list.push_back(Cmd(
                {std::vector<std::int32_t>{170, 179, 179000}[static_cast<std::size_t>(pick(0, 2))]}, indent));
            ++depth;
        } else if (kind <= 3) {
            if (wellFormed && depth == 0) {
                list.push_back(Cmd({121}, indent));
                continue;
            }
            depth = std::max(0, depth - 1);
            list.push_back(
                Cmd({std::vector<std::int32_t>{498, 498000, 498001}[static_cast<std::size_t>(pick(0, 2))]},
                    wellFormed ? depth : indent));
        } else if (kind <= 5) {
            EventCommand label = Cmd({212}, indent);
            if (pick(0, 12) > 0) label.Texts = {kStoredNames[static_cast<std::size_t>(pick(0, 9))]};
            list.push_back(label);
        } else if (kind <= 7) {
            list.push_back(Cmd({213}, indent, {"jump"}));
        } else {
            list.push_back(Cmd({pick(0, 1) == 0 ? 0 : 101}, indent));
        }
    }
    return list;
}

class LabelJumps : public InterpreterFixture {};

TEST_F(LabelJumps, IndexFindsWhatASearchFromTheFirstLineFinds) {
    std::mt19937 random(20240611);
    auto pick = [&random](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    const auto stored = [](const EventCommand& label) { return LabelNameOf(label); };
    const auto expanded = [](const EventCommand& label) { return Expand(LabelNameOf(label)); };
    for (int trial = 0; trial < 100; ++trial) {
        const std::vector<EventCommand> list = RandomList(random);
        const auto size = static_cast<std::int32_t>(list.size());
        // Searches from every line that is no loop start or end, and from outside the list.
        std::vector<std::int32_t> jumps = {-1, size, size + 3};
        for (std::int32_t line = 0; line < size; ++line) {
            const std::int32_t code = list[static_cast<std::size_t>(line)].Code();
            if (!ModelLoopStart(code) && !ModelLoopEnd(code)) jumps.push_back(line);
        }
        std::shuffle(jumps.begin(), jumps.end(), random);
        LabelIndex shared(list);
        for (std::int32_t jump : jumps) {
            const bool expanding = pick(0, 1) == 0;
            const std::string& name = kSearchedNames[static_cast<std::size_t>(pick(0, 9))];
            g_X = pick(0, 1) == 0 ? "a" : "b";
            const ModelResult model = ModelSearch(list, jump, name, expanding ? expanded : stored);
            std::vector<std::int32_t> expandedLines;
            const auto recording = [&](const EventCommand& label) {
                expandedLines.push_back(static_cast<std::int32_t>(&label - list.data()));
                return Expand(LabelNameOf(label));
            };
            LabelIndex fresh(list);
            for (LabelIndex* index : {&shared, &fresh}) {
                expandedLines.clear();
                const LabelSearch found =
                    expanding ? index->Find(list, jump, name, recording) : index->Find(list, jump, name);
                const std::string where = "trial " + std::to_string(trial) + " jump " + std::to_string(jump) +
                                          " name \"" + name + "\"" + (expanding ? " expanded" : " stored") +
                                          (index == &fresh ? " fresh" : " shared");
                ASSERT_EQ(found.Line, model.Line) << where;
                // The operations may differ where a loop is both entered and left again, never in
                // the loop stack they leave.
                ASSERT_EQ(StackAfter(found.Operations), StackAfter(model.Operations)) << where;
                ASSERT_LE(found.Operations.size(), model.Operations.size()) << where;
                // Labels are expanded in list order, each one the model compared, and every one whose
                // name its expansion changes.
                ASSERT_TRUE(std::includes(model.NamedLines.begin(), model.NamedLines.end(),
                                          expandedLines.begin(), expandedLines.end()))
                    << where;
                ASSERT_TRUE(std::is_sorted(expandedLines.begin(), expandedLines.end())) << where;
                for (std::int32_t line : model.NamedLines) {
                    const std::string& labelName = LabelNameOf(list[static_cast<std::size_t>(line)]);
                    if (expanding && Expand(labelName) != labelName) {
                        ASSERT_TRUE(std::count(expandedLines.begin(), expandedLines.end(), line) == 1)
                            << where;
                    }
                }
            }
        }
    }
}

TEST_F(LabelJumps, PreparedOperationsFollowTheNestingNotTheDistance) {
    // Between each jump and its label lie 1,000 loops entered and left again: the backward jump
    // out of two loops only leaves them; the forward one leaves them and enters a counted loop in
    // an endless one.
    std::vector<EventCommand> list = {Cmd({212}, 0, {"back"})};
    for (int k = 0; k < 1000; ++k) {
        list.push_back(Cmd({179, 2}, 0));
        list.push_back(Cmd({498}, 0));
    }
    list.push_back(Cmd({170}, 0));
    list.push_back(Cmd({179, 1}, 1));
    const auto back = static_cast<std::int32_t>(list.size());
    list.push_back(Cmd({213}, 2, {"back"}));
    list.push_back(Cmd({213}, 2, {"ahead"}));
    list.push_back(Cmd({498}, 1));
    list.push_back(Cmd({498}, 0));
    for (int k = 0; k < 1000; ++k) {
        list.push_back(Cmd({170}, 0));
        list.push_back(Cmd({498}, 0));
    }
    list.push_back(Cmd({170}, 0));
    list.push_back(Cmd({179, 5}, 1));
    const auto ahead = static_cast<std::int32_t>(list.size());
    list.push_back(Cmd({212}, 2, {"ahead"}));
    list.push_back(Cmd({498}, 1));
    list.push_back(Cmd({498}, 0));
    SetCommonEvent(0, list);
    OptimizeCommonEvents(g_VariableStore);
    const std::vector<EventCommand>& prepared = g_CommonEvents[0].Commands;
    EXPECT_EQ(prepared[static_cast<std::size_t>(back)].JumpLines,
              (std::vector<std::int32_t>{1, 0, 2, -1, -1, -1, -1}));
    EXPECT_EQ(prepared[static_cast<std::size_t>(back) + 1].JumpLines,
              (std::vector<std::int32_t>{1, ahead, 4, -1, -1, -1, -1, 0, EndlessLoopCount, 1, 0}));
}

TEST_F(LabelJumps, AListReadAgainWhileItRunsIsSearchedAgain) {
    // The runner jumps in its list, waits, and the list is read again from a file in place with its
    // label moved (same length): the next jump finds the label where it lies now.
    const std::vector<EventCommand> before = {Cmd({213}, 0, {"one"}),
                                              Cmd({121, V + 9, 100, 0, OpFlags(0, 0)}),
                                              Cmd({212}, 0, {"one"}),
                                              Cmd({180, 1}),
                                              Cmd({213}, 0, {"one"}),
                                              Cmd({121, V + 8, 1, 0, OpFlags(1, 0)}),
                                              Cmd({0}),
                                              Cmd({-1})};
    std::vector<EventCommand> after = before;
    after[2] = Cmd({0});
    after[5] = Cmd({212}, 0, {"one"});
    after[6] = Cmd({121, V + 8, 1, 0, OpFlags(1, 0)});
    SetCommonEvent(0, before);
    Var(8) = 0;
    Var(9) = 0;
    Game_EventRunner runner;
    EXPECT_EQ(RunCommonEvent(runner, 0, 1), 2) << "waits after the first jump";
    CommonEventList file(g_CommonEvents.size());
    file[0].Commands = after;
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(BuildCommonEventFile(file, DatWriteOptions{}, {}, bytes));
    ASSERT_EQ(ParseCommonEventFile(bytes, "CommonEvent.dat", g_CommonEvents), 1);
    ASSERT_EQ(runner.CommandList, &g_CommonEvents[0].Commands);
    EXPECT_LE(RunFrames(runner, 3), 3) << "the list ends";
    EXPECT_EQ(Var(9), 0);
    EXPECT_EQ(Var(8), 1);
}

} // namespace
