// Event command 213: continue after a label (command 212) of the same list, mending the loop
// stack for the loops the jump leaves and enters.

#include "interpreter/CommandDispatch.h"
#include "interpreter/LabelIndex.h"

#include <memory>

namespace {

void ApplyLoopOperation(Game_EventRunner& runner, std::int32_t indent, std::int32_t count) {
    if (indent == -1 && count == -1) {
        if (!runner.LoopStack.empty()) runner.LoopStack.pop_back();
    } else {
        runner.LoopStack.push_back({indent, count});
    }
}

} // namespace

bool RunJumpToLabelCommand(Game_EventRunner& runner) {
    const EventCommand& command = *runner.CurrentCommand;
    const std::vector<std::int32_t>& j = command.JumpLines;
    if (j.size() >= 3) {
        const std::size_t pairs = static_cast<std::size_t>(std::max(0, j[2]));
        for (std::size_t i = 0; i < pairs && 4 + 2 * i < j.size(); ++i)
            ApplyLoopOperation(runner, j[3 + 2 * i], j[4 + 2 * i]);
        runner.Line = j[1];
        return true;
    }
    const std::string name = ExpandRunnerText(runner, CommandText(runner, 0));
    const std::vector<EventCommand>& list = *runner.CommandList;
    // The index lasts while the runner runs the list, so that its jumps look at each line once.
    if (!runner.Labels || !runner.Labels->Serves(list)) runner.Labels = std::make_shared<LabelIndex>(list);
    const LabelSearch found =
        runner.Labels->Find(list, runner.Line, name, [&runner](const EventCommand& label) {
            return ExpandRunnerText(runner, LabelNameOf(label));
        });
    if (found.Line < 0) return true;
    for (std::int32_t entry : found.Operations) {
        if (entry == -1) {
            ApplyLoopOperation(runner, -1, -1);
        } else {
            ApplyLoopOperation(runner, entry / 10, entry % 10 == 1 ? EndlessLoopCount : 0);
        }
    }
    runner.Line = found.Line;
    return true;
}
