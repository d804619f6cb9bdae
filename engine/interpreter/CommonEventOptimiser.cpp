// The common-event optimiser: before common events run, their command lists get jump lines,
// loop and branch targets and resolved operands, and some commands become optimised codes that
// the dispatcher runs inline. Also the inline control-flow forms.

#include "interpreter/CommonEventOptimiser.h"
#include "core/RunValues.h"
#include "data/CommonEventData.h"
#include "data/TextEncoding.h"
#include "interpreter/CommandDispatch.h"
#include "interpreter/LabelIndex.h"
#include "interpreter/OptimisedForms.h"
#include "translation/MessageTranslation.h"
#include "world/VariableStore.h"

#include "Windows/VaSystemWin.h"
#include "Windows/VaWindow.h"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

namespace {

// The optimised code of a command back to the code it was made from; the prepared data goes.
void RevertToSourceForm(EventCommand& command) {
    // Each optimised range maps to one source code, so new forms must stay inside the ranges
    // tested here or be added. A comment run that began with 106 or 107 comes back as 103, which
    // has no handler in the dispatch table.
    std::int32_t& code = command.Ints[0];
    if (code == CommentRunCode) {
        code = 103;
    } else if (code >= BranchFormFirst && code < BranchFormFirst + 1000) {
        code = 111;
    } else if (code == BreakFormCode) {
        code = 171;
    } else if (code == ContinueFormCode) {
        code = 176;
    } else if (code == SkippedLoopCode) {
        code = 179;
    } else if (code == CaseFormCode) {
        code = 420;
    } else if (code == EndlessLoopEndCode || code == CountedLoopEndCode) {
        code = 498;
    } else if (code >= VariableFormFirst && code <= DivideFormFirst + 3) {
        code = 121;
    } else if (code == DatabaseFormFirst || code == DatabaseFormFirst + 1) {
        code = 250;
    }
    // Pass D takes a non-empty JumpLines on a case marker as a sign that its branch has already
    // prepared it, so leftovers from an earlier run must go.
    command.JumpLines.clear();
    command.ResolvedPointers.clear();
    command.ResolvedGeneration = 0;
}

std::int32_t NextLineAtIndent(const std::vector<EventCommand>& list, std::size_t line) {
    for (std::size_t k = line + 1; k < list.size(); ++k)
        if (list[k].Indent == list[line].Indent) return static_cast<std::int32_t>(k);
    return static_cast<std::int32_t>(list.size()) - 1;
}

// Pass A: a run of two or more comments jumps from its first command to its last.
void MarkCommentRuns(std::vector<EventCommand>& list) {
    auto isComment = [](const EventCommand& command) {
        const std::int32_t code = command.Code();
        // In test play only real comments count, because 106 and 107 then write and clear debug
        // text.
        if (code == 103 || code == CommentRunCode) return true;
        if (g_TestPlay != 0) return false;
        // A message box is shown outside test play too: it never joins a comment run.
        if (code == 106) return command.Texts.empty() || !command.Texts[0].starts_with("MessageBox:");
        return code == 107;
    };
    std::size_t first = 0;
    std::size_t length = 0;
    // Runs one past the last command, so that a run reaching the end of the list is closed too.
    for (std::size_t line = 0; line <= list.size(); ++line) {
        if (line < list.size() && isComment(list[line])) {
            if (length++ == 0) first = line;
            continue;
        }
        if (length >= 2) {
            list[first].Ints[0] = CommentRunCode;
            list[first].JumpLines = {static_cast<std::int32_t>(first + length - 1)};
        }
        length = 0;
    }
}

// Pass B: a continue inside a loop learns its loop start.
void MarkContinueTargets(std::vector<EventCommand>& list) {
    std::vector<std::int32_t> starts;
    for (std::size_t line = 0; line < list.size(); ++line) {
        EventCommand& command = list[line];
        const std::int32_t code = command.Code();
        if (IsLoopStartCode(code)) {
            starts.push_back(static_cast<std::int32_t>(line));
        } else if (IsLoopEndCode(code)) {
            // An end without a start is ignored, which keeps damaged lists from emptying the stack
            // twice.
            if (!starts.empty()) starts.pop_back();
        } else if (code == 176 && !starts.empty()) {
            // The second slot is kept for the loop end, which is not known while walking forwards;
            // pass C fills it. A continue outside any loop stays 176 and goes to its general
            // handler.
            command.JumpLines = {starts.back(), 0};
            command.Ints[0] = ContinueFormCode;
        }
    }
}

// Pass C: loop starts and their ends learn each other (walking backwards).
void MarkLoopEnds(std::vector<EventCommand>& list) {
    // Walking backwards, the top of this stack is the end of the innermost loop around the current
    // line. With a loop start at 2, a break at 5 and the end at 8, the break learns 8 and the end
    // learns 2.
    std::vector<std::int32_t> ends;
    for (std::size_t back = list.size(); back-- > 0;) {
        EventCommand& command = list[back];
        const auto line = static_cast<std::int32_t>(back);
        const std::int32_t code = command.Code();
        auto popEnd = [&ends]() {
            // A start without an end gets -1 and keeps its general form.
            if (ends.empty()) return -1;
            const std::int32_t end = ends.back();
            ends.pop_back();
            return end;
        };
        if (IsLoopEndCode(code)) {
            ends.push_back(line);
        } else if (code == 170) {
            const std::int32_t end = popEnd();
            if (end >= 0) {
                list[static_cast<std::size_t>(end)].Ints[0] = EndlessLoopEndCode;
                list[static_cast<std::size_t>(end)].JumpLines = {line};
            }
        } else if (code == 171 && !ends.empty()) {
            command.Ints[0] = BreakFormCode;
            command.JumpLines = {ends.back()};
        } else if (code == 179 || code == SkippedLoopCode) {
            // A count written as 0 jumps to the loop end, and the dispatcher goes on after it. The
            // end command never runs, so no loop-stack entry is needed. The end is read here
            // before popEnd removes it.
            if (command.Ints.size() > 1 && command.Ints[1] == 0 && !ends.empty()) {
                command.Ints[0] = SkippedLoopCode;
                command.JumpLines = {ends.back()};
            }
            const std::int32_t end = popEnd();
            if (end >= 0) {
                list[static_cast<std::size_t>(end)].Ints[0] = CountedLoopEndCode;
                list[static_cast<std::size_t>(end)].JumpLines = {line};
            }
        } else if (code == ContinueFormCode) {
            // Pass B found a start for this continue but there is no end to leave by, so it goes
            // back to the general handler.
            if (ends.empty() || command.JumpLines.size() < 2) {
                command.Ints[0] = 176;
                command.JumpLines.clear();
            } else {
                command.JumpLines[1] = ends.back();
            }
        }
    }
}

// A label jump whose name holds no backslash learns its label and the loop-stack operations.
void PrepareLabelJump(std::vector<EventCommand>& list, std::size_t jumpLine,
                      std::optional<LabelIndex>& labels) {
    EventCommand& jump = list[jumpLine];
    jump.JumpLines.clear();
    // JumpLines stays empty here and when the label is not found, which marks the jump as
    // unprepared.
    if (jump.Texts.empty() || jump.Texts[0].find('\\') != std::string::npos) return;
    // Built once per list and shared by its later jumps. This holds because the pass changes
    // commands in place and never moves a line.
    if (!labels) labels.emplace(list);
    const LabelSearch found = labels->Find(list, static_cast<std::int32_t>(jumpLine), jump.Texts[0]);
    if (found.Line < 0) return;
    jump.JumpLines = {1, found.Line, static_cast<std::int32_t>(found.Operations.size())};
    for (std::int32_t entry : found.Operations) {
        if (entry == -1) {
            jump.JumpLines.insert(jump.JumpLines.end(), {-1, -1});
        } else {
            jump.JumpLines.insert(jump.JumpLines.end(), {entry / 10, entry % 10 == 1 ? EndlessLoopCount : 0});
        }
    }
}

void PrepareBranch(std::vector<EventCommand>& list, std::size_t line, std::int32_t commonEvent) {
    EventCommand& command = list[line];
    command.JumpLines.clear();
    command.ResolvedPointers.clear();
    command.ResolvedCommonEvent = commonEvent;
    if (command.Ints.size() < 2) return;
    // The low four bits hold the number of conditions. Each condition takes three integers after
    // the first two, the last one holding the operator in its low four bits: two conditions need 8
    // integers, with operators in Ints[4] and Ints[7].
    const std::int32_t count = command.Ints[1] & 15;
    if (count > 4 || command.Ints.size() < static_cast<std::size_t>(3 * count + 2)) return;
    // Slot 0 is the prepared mark, 1 the condition count, 2 to 5 the operators, from 6 on the
    // lines of the 401 markers, and 10 the line taken from the first 420 or 499.
    command.JumpLines.assign(12, 0);
    command.JumpLines[1] = count;
    for (std::int32_t i = 0; i < count; ++i)
        command.JumpLines[static_cast<std::size_t>(2 + i)] =
            command.Ints[static_cast<std::size_t>(3 * i + 4)] & 15;
    if (!ResolveBranchPointers(command)) {
        command.JumpLines.clear();
        command.ResolvedPointers.clear();
        return;
    }
    std::vector<std::size_t> cases;
    std::int32_t branchEnd = -1;
    for (std::size_t k = line + 1; k < list.size(); ++k) {
        const EventCommand& marker = list[k];
        // Markers of nested branches have a deeper indent and belong to those branches.
        if (marker.Indent != command.Indent) continue;
        if (marker.Code() == 499) {
            branchEnd = static_cast<std::int32_t>(k);
            break;
        }
        if (marker.Code() == 401) {
            command.JumpLines[6 + cases.size()] = static_cast<std::int32_t>(k);
            cases.push_back(k);
        } else if (marker.Code() == 420) {
            cases.push_back(k);
        }
        // Stopping at six markers keeps the slot index at 6 + 5 = 11 at most, the last of the
        // twelve. A branch with that many markers is given up below.
        if (cases.size() >= 6) break;
    }
    if (cases.size() >= 6 || branchEnd < 0) {
        command.JumpLines.clear();
        command.ResolvedPointers.clear();
        return;
    }
    // With the branch at 10, 401 at 11 and 14, 420 at 17 and 499 at 20, slots 6, 7 and 10 hold 11,
    // 14 and 17, and the three markers get 2, 20. Pass D reaches the markers later, finds
    // JumpLines filled and leaves them alone, so this 420 keeps its code.
    for (std::size_t k : cases) list[k].JumpLines = {2, branchEnd};
    for (std::size_t k = line + 1; k < list.size(); ++k) {
        if (list[k].Indent == command.Indent && (list[k].Code() == 420 || list[k].Code() == 499)) {
            command.JumpLines[10] = static_cast<std::int32_t>(k);
            break;
        }
    }
    // Set only after every check has passed; the early returns leave JumpLines empty instead.
    command.JumpLines[0] = 1;
    // One condition runs inline; an operator that never holds keeps the general prepared path.
    if (count == 1 && command.JumpLines[2] <= 6) command.Ints[0] = BranchFormFirst + command.JumpLines[2];
}

// Pass D: the commands prepared one by one.
void PrepareCommands(std::vector<EventCommand>& list, std::int32_t commonEvent) {
    std::optional<LabelIndex> labels; // made by the list's first label jump
    for (std::size_t line = 0; line < list.size(); ++line) {
        EventCommand& command = list[line];
        switch (command.Code()) {
        case 106:
            // Also covers a debug text standing alone or inside a comment run, which pass A leaves
            // with its own code.
            if (g_TestPlay == 0 && !command.Texts.empty() && !command.Texts[0].starts_with("MessageBox:"))
                command.Ints[0] = 103;
            break;
        case 213:
            PrepareLabelJump(list, line, labels);
            break;
        case 250:
            PrepareDatabaseOperation(command, commonEvent);
            break;
        case 401:
            // Reached with empty JumpLines only when no prepared branch owns the marker, as under
            // a string branch. The mark is then 1 instead of 2, and the line is the next marker
            // rather than the branch end.
            if (command.JumpLines.empty()) command.JumpLines = {1, NextLineAtIndent(list, line)};
            break;
        case 420:
            if (command.JumpLines.empty()) {
                command.JumpLines = {1, NextLineAtIndent(list, line)};
                command.Ints[0] = CaseFormCode;
            }
            break;
        case 111:
            PrepareBranch(list, line, commonEvent);
            break;
        case 121:
            PrepareVariableOperation(command, commonEvent);
            break;
        default:
            break;
        }
    }
}

// True in test play when a command 106 of a common event watches variables ("ValWatch:"): every
// variable write must then go through the logging store operations, so no list is prepared.
bool VariablesWatched() {
    if (g_TestPlay != 1) return false;
    for (const CommonEventData& event : g_CommonEvents) {
        for (const EventCommand& command : event.Commands) {
            if (command.Code() == 106 && !command.Texts.empty() && command.Texts[0].starts_with("ValWatch:"))
                return true;
        }
    }
    return false;
}

bool OptimiserSwitchedOff() {
    const char* value = std::getenv("ZOLK_NO_OPTIMISE");
    // Only the exact text "1" switches preparation off; an unset variable or any other text leaves
    // it on.
    return value != nullptr && std::strcmp(value, "1") == 0;
}

} // namespace

void OptimizeCommonEvents(Game_VariableStore& store) {
    (void)store;
    BumpDataStorageGeneration();
    // Done before the two early returns, so lists prepared by an earlier call run in their source
    // form when preparation is now off. Commands without integers are passed over, as the code is
    // read from Ints[0].
    for (CommonEventData& event : g_CommonEvents)
        for (EventCommand& command : event.Commands)
            if (!command.Ints.empty()) RevertToSourceForm(command);
    if (OptimiserSwitchedOff()) return;
    // Looked for before any list is prepared, so that no list is left half prepared and none has
    // to be kept to be put back.
    if (VariablesWatched()) {
        VaVor::ChangeWindowCaption(
            TranslateUiText(u"* ValWatch機能が使われているためコモンイベント高速化「オフ」で起動します。"));
        // Lets the window process its messages so the new caption can appear, then holds it long
        // enough to be noticed.
        VaVor::PumpMessages();
        VaVor::WaitMs(400);
        return;
    }
    for (std::size_t n = 0; n < g_CommonEvents.size(); ++n) {
        if (n % 40 == 0) VaVor::PumpMessages();
        std::vector<EventCommand>& list = g_CommonEvents[n].Commands;
        // The passes write the code through Ints[0], so each command needs at least one integer.
        // Code 0 has no handler and does nothing.
        for (EventCommand& command : list)
            if (command.Ints.empty()) command.Ints.push_back(0);
        // Pass B must come before pass C, which completes the continues that B marked. Pass D then
        // works on lists whose loops are already linked.
        MarkCommentRuns(list);
        MarkContinueTargets(list);
        MarkLoopEnds(list);
        PrepareCommands(list, static_cast<std::int32_t>(n));
    }
}

// ---- Inline control-flow forms ----

void RunControlFlowForm(Game_EventRunner& runner, const EventCommand& command) {
    // A line set here is the one before the command that runs next, because the dispatcher
    // advances first. A jump back to a loop start therefore does not run the start command again.
    const std::vector<std::int32_t>& j = command.JumpLines;
    const std::int32_t code = command.Code();
    std::vector<RunnerLoopEntry>& loops = runner.LoopStack;
    switch (code) {
    case CommentRunCode:
    case EndlessLoopEndCode:
    case SkippedLoopCode:
        if (!j.empty()) runner.Line = j[0];
        return;
    case BreakFormCode:
        if (!j.empty()) runner.Line = j[0];
        // The jump passes over the loop's end command, so the loop's entry has to be removed here.
        if (!loops.empty()) loops.pop_back();
        return;
    case ContinueFormCode:
        if (j.size() < 2) return;
        // Follows the same rule as a counted loop's end: nothing remaining means leaving,
        // otherwise the count drops and the loop goes round. An empty stack also leaves, which
        // avoids reading back() of an empty vector.
        if (loops.empty() || loops.back().Remaining <= 0) {
            runner.Line = j[1];
            if (!loops.empty()) loops.pop_back();
        } else {
            runner.Line = j[0];
            --loops.back().Remaining;
        }
        return;
    case CountedLoopEndCode:
        // An entry that arrives with 2 remaining goes round twice more and is removed on the third
        // arrival. Line is then left alone, so the command after the end follows.
        if (loops.empty() || loops.back().Remaining <= 0) {
            if (!loops.empty()) loops.pop_back();
        } else {
            --loops.back().Remaining;
            if (!j.empty()) runner.Line = j[0];
        }
        return;
    case CaseFormCode: {
        std::int32_t& state = BranchStateAt(runner, command.Indent);
        if (command.Ints.size() > 1 && state == command.Ints[1]) {
            // Clearing the state keeps later case markers at this indent from matching once one
            // has been entered.
            state = BranchNoCase;
        } else if (j.size() >= 2) {
            runner.Line = j[1] - 1;
        }
        return;
    }
    default:
        break;
    }
    // Eleven entries are required because slot 10, the line for when no condition holds, must
    // exist.
    if (code >= BranchFormFirst && code <= BranchFormFirst + 6 && j.size() >= 11)
        RunPreparedBranch(runner, command);
}
