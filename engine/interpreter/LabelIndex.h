#pragma once

// Where a label jump (command 213) goes: the first label (command 212) of its list with the jump's
// name, and the loop-stack operations that take the runner from the loops around the jump to the
// loops around the label. An index of a list's labels and of the loops around its lines finds both
// in time that does not grow with the list: each line is looked at once, when a search first needs
// it, and a search costs the loops' nesting depth and the labels whose names hold text codes.

#include "data/EventRecords.h"

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

// A label found for a jump: its line (-1 none) and the loop-stack operations the jump needs, in
// order: -1 leaves a loop, indent × 10 enters a counted loop, indent × 10 + 1 an endless one.
struct LabelSearch {
    std::int32_t Line = -1;
    std::vector<std::int32_t> Operations;
};

// A label's name as its command holds it (empty without texts).
const std::string& LabelNameOf(const EventCommand& label);

// The labels of one command list and the loops that enclose its lines, read from the list as far
// as the searches have needed. The list must not change while the index is used for it, but may
// move (a copy of it is the same list).
//
// The loops are read as the runner's loop stack sees them: a loop start (170 endless, 179 or
// 179000 counted) enters a loop, a loop end (498, 498000, 498001) leaves the innermost one, and a
// loop end outside every loop leaves none (a damaged list). The operations a jump gets are
// those that leave the loops around the jump down to the loops it shares with the label, and then
// enter the loops around the label; a forward jump past a loop end outside every loop also leaves
// one loop more of the runner's stack for each such end, as walking the list line by line would.
class LabelIndex {
public:
    explicit LabelIndex(const std::vector<EventCommand>& list);

    // True while the index can serve the list: the same length, and no command list read from the
    // game's files since it was made (a reload may have refilled it in place).
    bool Serves(const std::vector<EventCommand>& list) const;

    // For the jump at jumpLine (the line of the jump command; one outside the list counts as the
    // list's end): the first label of the list whose name, as it is stored, equals name.
    LabelSearch Find(const std::vector<EventCommand>& list, std::int32_t jumpLine, const std::string& name);
    // The same with the labels' names as expanded gives them: labels whose names hold no text code
    // are their own expansion; those that may hold one are expanded, in list order, up to the
    // label found (as a search from the first line would expand them).
    LabelSearch Find(const std::vector<EventCommand>& list, std::int32_t jumpLine, const std::string& name,
                     const std::function<std::string(const EventCommand&)>& expanded);

private:
    // A loop start: the loop around it (-1 none), its loop-stack entry, its nesting depth (1 for
    // a loop in no other).
    struct Loop {
        std::int32_t Parent = -1;
        std::int32_t Entry = 0;
        std::int32_t Depth = 0;
    };
    // The loops before a line: the innermost loop around it (-1 none), and the lowest count of
    // loop starts less loop ends over the lines up to it, ends outside every loop included (0 or
    // below).
    struct LoopState {
        std::int32_t Innermost = -1;
        std::int32_t Lowest = 0;
    };
    struct NamedLabels {
        bool MayHoldCodes = false;
        std::vector<std::int32_t> Lines; // in list order
    };

    void ReadUpTo(const std::vector<EventCommand>& list, std::int32_t end);
    void ReadLine(const EventCommand& command, std::int32_t line);
    LoopState StateBefore(std::int32_t line) const;
    std::int32_t DepthOf(std::int32_t loop) const;
    std::int32_t JumpLineIn(const std::vector<EventCommand>& list, std::int32_t jumpLine) const;
    LabelSearch Operations(std::int32_t target, std::int32_t jumpLine) const;

    std::size_t size_ = 0;
    std::uint32_t generation_ = 0;
    std::int32_t read_ = 0; // lines 0 to read_ - 1 are in the index
    std::vector<Loop> loops_;
    // The loop starts and ends read, in list order, with the loops after each.
    std::vector<std::int32_t> loopLines_;
    std::vector<LoopState> statesAfter_;
    // After the lines read: the innermost loop, the count of loop starts less ends, the lowest count.
    LoopState current_;
    std::int32_t level_ = 0;
    std::unordered_map<std::string, NamedLabels> labels_;
    // The labels whose names may hold text codes, in list order.
    std::vector<std::int32_t> codedLabels_;
};
