// Branches, loops, exits and waits: the commands that give event lists their structure through
// indent levels, branch states and the loop stack.

#include "data/DataErrorReport.h"
#include "data/TextEncoding.h"
#include "interpreter/CommandDispatch.h"
#include "interpreter/EventLocation.h"
#include "interpreter/OptimisedForms.h"
#include "translation/MessageTranslation.h"
#include "world/VariableStore.h"
#include "world/WorldServices.h"

#include <algorithm>

// The game scene ends once SceneIndex is -1, and the program then takes its orderly exit
// (ShutdownEngine) after the scene host is gone; until then no further command runs this frame.
void (*g_EndGameHandler)() = [] { g_CommandStepCount = CommandStepLimit; };

namespace {

const EventCommand& Current(const Game_EventRunner& runner) {
    return *runner.CurrentCommand;
}

// Loop ends of the prepared forms count too.
bool IsLoopEnd(std::int32_t code) {
    return code == 498 || (code >= EndlessLoopEndCode && code <= 498999);
}

// Moves the line backwards until the command at it has the given indent (a loop start).
void MoveBackToIndent(Game_EventRunner& runner, std::int8_t indent) {
    while (runner.Line > 0) {
        --runner.Line;
        if ((*runner.CommandList)[static_cast<std::size_t>(runner.Line)].Indent == indent) return;
    }
}

// Uses the indent kept on the stack, not the current command's, because a continue may sit in a
// branch nested deeper than the loop. The pass is counted here since the loop's end command is
// skipped.
void LoopBack(Game_EventRunner& runner) {
    if (runner.LoopStack.empty()) return;
    RunnerLoopEntry& top = runner.LoopStack.back();
    --top.Remaining;
    MoveBackToIndent(runner, static_cast<std::int8_t>(top.Indent));
}

// Starts the map event's erase fade (it is erased when the fade has run out).
void StartEraseFade(Game_Event* event, std::int32_t frames) {
    // A number that matches no event on the map arrives as null and is ignored.
    if (event != nullptr) event->StartEraseFade(frames);
}

} // namespace

// ---- Branches ----

void BranchOnVariables(Game_EventRunner& runner) {
    const EventCommand& command = Current(runner);
    if (!command.JumpLines.empty()) {
        RunPreparedBranch(runner, command);
        return;
    }
    // The low four bits give the number of conditions, at most 15. Condition 1 occupies elements
    // 2, 3 and 4, condition 2 elements 5, 6 and 7, and so on.
    const std::int32_t count = CommandInt(runner, 1) & 15;
    std::int32_t chosen = 0;
    for (std::int32_t i = 1; i <= count; ++i) {
        const std::int32_t left =
            ReadIntArgument(runner, CommandInt(runner, static_cast<std::size_t>(3 * i - 1)));
        const std::int32_t rawRight = CommandInt(runner, static_cast<std::size_t>(3 * i));
        const std::int32_t flags = CommandInt(runner, static_cast<std::size_t>(3 * i + 1));
        // Bit 16 takes the right side as a literal. Flags 18, for example, mean operator 2 against
        // the number as written.
        const std::int32_t right = (flags & 16) != 0 ? rawRight : ReadIntArgument(runner, rawRight);
        if (EvaluateConditionOperator(flags & 15, left, right)) {
            chosen = i;
            break;
        }
    }
    // The first condition that holds wins, and 0 means none did. The result is kept per indent, so
    // a branch nested deeper does not overwrite it.
    BranchStateAt(runner, command.Indent) = chosen;
}

void BranchOnStrings(Game_EventRunner& runner) {
    const EventCommand& command = Current(runner);
    const std::int32_t count = CommandInt(runner, 1) & 15;
    std::int32_t chosen = 0;
    for (std::int32_t i = 0; i < count; ++i) {
        // Unsigned, so that the shift by 28 below yields 0 to 15 even when the top bit is set.
        // Word 0x31000005 reads string 5, takes its right side by reference and uses comparison 3.
        const auto word = static_cast<std::uint32_t>(CommandInt(runner, static_cast<std::size_t>(i + 2)));
        const std::string left = ReadStringArgument(runner, static_cast<std::int32_t>(word & 0xFFFFFF));
        std::string right =
            ((word >> 24) & 15) != 0
                ? ReadStringArgument(runner, CommandInt(runner, static_cast<std::size_t>(count + 2 + i)))
                : CommandText(runner, static_cast<std::size_t>(i));
        right = ExpandRunnerText(runner, right);
        bool holds = false;
        switch (word >> 28) {
        case 0:
            holds = left == right;
            break;
        case 1:
            holds = left != right;
            break;
        case 2:
            holds = FindInMarkedText(left, right, 0) >= 0;
            break;
        case 3:
            // A prefix test: a left text shorter than the right fails, and an empty right text
            // holds.
            holds = left.compare(0, right.size(), right) == 0;
            break;
        default:
            break;
        }
        if (holds) {
            chosen = i + 1;
            break;
        }
    }
    BranchStateAt(runner, command.Indent) = chosen;
}

void EnterCase(Game_EventRunner& runner) {
    const EventCommand& command = Current(runner);
    const std::vector<std::int32_t>& j = command.JumpLines;
    // Kind 2 jumps without looking at the branch state. Kind 1, below, jumps only when this case
    // was not chosen. The line is set one before the target (39 for 40) because the caller
    // advances it after the handler.
    if (j.size() >= 2 && j[0] == 2) {
        runner.Line = j[1] - 1;
        return;
    }
    std::int32_t& state = BranchStateAt(runner, command.Indent);
    if (state == CommandInt(runner, 1)) {
        // Clearing the state on entry keeps later cases at this indent from matching once this
        // block has run. A case passed over leaves it alone for the next one to compare.
        state = BranchNoCase;
    } else if (j.size() >= 2 && j[0] == 1) {
        runner.Line = j[1] - 1;
    } else {
        SkipToBlockEnd(runner);
    }
}

void EnterLastCase(Game_EventRunner& runner) {
    std::int32_t& state = BranchStateAt(runner, Current(runner).Indent);
    if (state == CommandInt(runner, 1)) {
        state = BranchNoCase;
    } else {
        SkipToBlockEnd(runner);
    }
}

void EndBranch(Game_EventRunner& runner) {
    BranchStateAt(runner, Current(runner).Indent) = BranchNoCase;
}

// ---- Loops ----

void StartLoop(Game_EventRunner& runner) {
    runner.LoopStack.push_back({Current(runner).Indent, EndlessLoopCount});
}

void StartCountedLoop(Game_EventRunner& runner) {
    const std::int32_t n = ReadIntArgument(runner, CommandInt(runner, 1));
    // The first pass is already under way, so n = 3 stores 2 and the end command goes back twice.
    // The entry is pushed even for n below 1, since BreakLoop needs its indent to find the end.
    runner.LoopStack.push_back({Current(runner).Indent, WrapSub(n, 1)});
    if (n < 1) BreakLoop(runner);
}

void BreakLoop(Game_EventRunner& runner) {
    if (runner.LoopStack.empty()) return;
    const std::int32_t indent = runner.LoopStack.back().Indent;
    const auto last = static_cast<std::int32_t>(runner.CommandList->size()) - 1;
    for (std::int32_t line = runner.Line + 1; line < last; ++line) {
        const EventCommand& command = (*runner.CommandList)[static_cast<std::size_t>(line)];
        // The indent test passes over the ends of nested loops. The entry is popped here because
        // the end command itself will not run; if no end is found, line and stack stay unchanged.
        if (IsLoopEnd(command.Code()) && command.Indent == indent) {
            runner.Line = line;
            runner.LoopStack.pop_back();
            return;
        }
    }
}

void ContinueLoop(Game_EventRunner& runner) {
    // On the last pass a continue leaves the loop as a break does. With an empty stack it does
    // nothing.
    if (runner.LoopStack.empty() || runner.LoopStack.back().Remaining > 0) {
        LoopBack(runner);
    } else {
        BreakLoop(runner);
    }
}

void EndLoop(Game_EventRunner& runner) {
    if (runner.LoopStack.empty() || runner.LoopStack.back().Remaining <= 0) {
        if (!runner.LoopStack.empty()) runner.LoopStack.pop_back();
        return;
    }
    --runner.LoopStack.back().Remaining;
    MoveBackToIndent(runner, Current(runner).Indent);
}

// ---- Exits and waits ----

bool ExitEvent(Game_EventRunner& runner) {
    EndCommandList(runner);
    return true;
}

bool EraseEvent(Game_EventRunner& runner) {
    const std::int32_t written = CommandInt(runner, 1);
    const std::int32_t target = ReadIntArgument(runner, written);
    const std::int32_t frames = std::max(0, ReadIntArgument(runner, CommandInt(runner, 2)));
    // The number as written decides, not the value read from it: any negative one means the
    // running event itself.
    if (written >= 0) {
        StartEraseFade(g_CurrentMap.FindEvent(target), frames);
        // Moved by hand because this path returns false; otherwise the same command would run
        // again at the next update.
        ++runner.Line;
        return false;
    }
    if (runner.MapEventId != -1) {
        // The event number belongs to the runner's own map; on another map it could pick out a
        // different event, so the list just ends.
        if (runner.MapId != g_CurrentMap.MapNumber) {
            EndCommandList(runner);
            return false;
        }
        StartEraseFade(g_CurrentMap.FindEvent(runner.MapEventId), frames);
        EndCommandList(runner);
        if (runner.MainChainFlag && runner.CallDepth == 0) PickNextEvent(runner);
        return false;
    }
    if (runner.CommonEventId != -1) {
        ReportDataError(
            1,
            TranslateUiText(u"【エラー】イベントの一時消去：コモンイベントを一時消去することはできません。"),
            FormatEventLocation(), "");
    }
    // Reported once: the runner goes on with the next command at its next update.
    ++runner.Line;
    return false;
}

bool ReturnToTitle(Game_EventRunner& runner) {
    g_RuntimeState.SceneIndex = 0;
    g_VariableStore.WriteSystemValue(120, 2);
    EndCommandList(runner);
    return true;
}

bool EndGame(Game_EventRunner& runner) {
    g_RuntimeState.SceneIndex = -1;
    EndCommandList(runner);
    // Called last, so a replaced handler finds the scene index set and the list ended.
    g_EndGameHandler();
    return true;
}

bool WaitFrames(Game_EventRunner& runner) {
    // A negative count becomes 0.
    runner.WaitFrames = std::max(0, ReadIntArgument(runner, CommandInt(runner, 1)));
    return true;
}
