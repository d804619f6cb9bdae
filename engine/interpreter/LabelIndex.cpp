// The label index of a command list: its labels by name and the loops around its lines, for the
// label jump and for the optimiser's preparation of it.

#include "interpreter/LabelIndex.h"

#include "interpreter/OptimisedForms.h"

#include <algorithm>
#include <cstddef>

namespace {

// A name whose expansion may differ from itself: text codes open only with a backslash, "<" or a
// carriage return.
bool MayHoldTextCodes(const std::string& name) {
    return name.find_first_of("\\<\r") != std::string::npos;
}

// The loop-stack entry of a loop start: indent × 10, + 1 for an endless loop.
std::int32_t LoopEntry(const EventCommand& command) {
    return command.Indent * 10 + (command.Code() == 170 ? 1 : 0);
}

} // namespace

const std::string& LabelNameOf(const EventCommand& label) {
    static const std::string none;
    return label.Texts.empty() ? none : label.Texts[0];
}

LabelIndex::LabelIndex(const std::vector<EventCommand>& list)
    : size_(list.size()), generation_(g_CommandListGeneration) {}

bool LabelIndex::Serves(const std::vector<EventCommand>& list) const {
    return list.size() == size_ && generation_ == g_CommandListGeneration;
}

void LabelIndex::ReadLine(const EventCommand& command, std::int32_t line) {
    const std::int32_t code = command.Code();
    if (IsLoopStartCode(code)) {
        loops_.push_back({current_.Innermost, LoopEntry(command), DepthOf(current_.Innermost) + 1});
        current_.Innermost = static_cast<std::int32_t>(loops_.size()) - 1;
        ++level_;
    } else if (IsLoopEndCode(code)) {
        if (current_.Innermost >= 0)
            current_.Innermost = loops_[static_cast<std::size_t>(current_.Innermost)].Parent;
        current_.Lowest = std::min(current_.Lowest, --level_);
    } else {
        if (code == 212) {
            const std::string& name = LabelNameOf(command);
            auto [named, added] = labels_.try_emplace(name);
            if (added) named->second.MayHoldCodes = MayHoldTextCodes(name);
            named->second.Lines.push_back(line);
            if (named->second.MayHoldCodes) codedLabels_.push_back(line);
        }
        return;
    }
    loopLines_.push_back(line);
    statesAfter_.push_back(current_);
}

void LabelIndex::ReadUpTo(const std::vector<EventCommand>& list, std::int32_t end) {
    end = std::min(end, static_cast<std::int32_t>(list.size()));
    for (; read_ < end; ++read_) ReadLine(list[static_cast<std::size_t>(read_)], read_);
}

LabelIndex::LoopState LabelIndex::StateBefore(std::int32_t line) const {
    const auto after = std::lower_bound(loopLines_.begin(), loopLines_.end(), line);
    if (after == loopLines_.begin()) return {};
    return statesAfter_[static_cast<std::size_t>(after - loopLines_.begin() - 1)];
}

std::int32_t LabelIndex::DepthOf(std::int32_t loop) const {
    return loop < 0 ? 0 : loops_[static_cast<std::size_t>(loop)].Depth;
}

std::int32_t LabelIndex::JumpLineIn(const std::vector<EventCommand>& list, std::int32_t jumpLine) const {
    const auto size = static_cast<std::int32_t>(list.size());
    return jumpLine < 0 || jumpLine > size ? size : jumpLine;
}

LabelSearch LabelIndex::Find(const std::vector<EventCommand>& list, std::int32_t jumpLine,
                             const std::string& name) {
    jumpLine = JumpLineIn(list, jumpLine);
    ReadUpTo(list, jumpLine);
    const auto named = labels_.find(name);
    if (named != labels_.end()) {
        for (std::int32_t line : named->second.Lines)
            if (line != jumpLine) return Operations(line, jumpLine);
    }
    // No label of the name yet: the rest of the list is read until one comes.
    while (read_ < static_cast<std::int32_t>(list.size())) {
        const std::int32_t line = read_++;
        const EventCommand& command = list[static_cast<std::size_t>(line)];
        ReadLine(command, line);
        if (command.Code() == 212 && line != jumpLine && LabelNameOf(command) == name)
            return Operations(line, jumpLine);
    }
    return {};
}

LabelSearch LabelIndex::Find(const std::vector<EventCommand>& list, std::int32_t jumpLine,
                             const std::string& name,
                             const std::function<std::string(const EventCommand&)>& expanded) {
    jumpLine = JumpLineIn(list, jumpLine);
    ReadUpTo(list, jumpLine);
    // The first label without text codes of the name; one with codes before it may match first.
    std::int32_t plain = -1;
    const auto named = labels_.find(name);
    if (named != labels_.end() && !named->second.MayHoldCodes) {
        for (std::int32_t line : named->second.Lines) {
            if (line != jumpLine) {
                plain = line;
                break;
            }
        }
    }
    for (std::int32_t line : codedLabels_) {
        if (plain >= 0 && line > plain) break;
        if (line != jumpLine && expanded(list[static_cast<std::size_t>(line)]) == name)
            return Operations(line, jumpLine);
    }
    if (plain >= 0) return Operations(plain, jumpLine);
    while (read_ < static_cast<std::int32_t>(list.size())) {
        const std::int32_t line = read_++;
        const EventCommand& command = list[static_cast<std::size_t>(line)];
        ReadLine(command, line);
        if (command.Code() != 212 || line == jumpLine) continue;
        const std::string& stored = LabelNameOf(command);
        if (MayHoldTextCodes(stored) ? expanded(command) == name : stored == name)
            return Operations(line, jumpLine);
    }
    return {};
}

LabelSearch LabelIndex::Operations(std::int32_t target, std::int32_t jumpLine) const {
    LabelSearch found;
    found.Line = target;
    const LoopState atLabel = StateBefore(target);
    const LoopState atJump = StateBefore(jumpLine);
    std::int32_t label = atLabel.Innermost;
    std::int32_t jump = atJump.Innermost;
    std::int32_t leave = 0;
    std::int32_t shared = -1;
    if (target > jumpLine && atLabel.Lowest < atJump.Lowest) {
        // Forward past loop ends outside every loop: each leaves one loop of the runner's stack
        // besides the loops around the jump, and every loop around the label is entered.
        const std::int32_t starts = DepthOf(jump) + atJump.Lowest; // loop starts less ends before the jump
        leave = starts - atLabel.Lowest;
    } else {
        // The jump leaves its loops down to the innermost loop it shares with the label.
        std::int32_t a = label;
        std::int32_t b = jump;
        while (DepthOf(a) > DepthOf(b)) a = loops_[static_cast<std::size_t>(a)].Parent;
        while (DepthOf(b) > DepthOf(a)) b = loops_[static_cast<std::size_t>(b)].Parent;
        while (a != b) {
            a = loops_[static_cast<std::size_t>(a)].Parent;
            b = loops_[static_cast<std::size_t>(b)].Parent;
        }
        shared = a;
        leave = DepthOf(jump) - DepthOf(shared);
    }
    found.Operations.assign(static_cast<std::size_t>(leave), -1);
    const std::size_t entered = found.Operations.size();
    for (std::int32_t loop = label; loop != shared; loop = loops_[static_cast<std::size_t>(loop)].Parent)
        found.Operations.push_back(loops_[static_cast<std::size_t>(loop)].Entry);
    std::reverse(found.Operations.begin() + static_cast<std::ptrdiff_t>(entered), found.Operations.end());
    return found;
}
