// The dispatch table of the event commands and the dispatcher loop.

#include "interpreter/CommandDispatch.h"

#include "core/FrameValues.h"
#include "interpreter/Download.h"
#include "interpreter/EventLocation.h"
#include "interpreter/OptimisedForms.h"

#include <array>

namespace {

enum class HandlerKind : std::uint8_t {
    None,       // no handler: completed without effect
    Completing, // completed after the handler
    Returning,  // the handler's answer leaves the dispatcher
    EndOfList,  // command -1
    Abort,      // command 1002: true after the handler
};

// Kind decides which pointer may be called: Complete for Completing, Return for Returning, neither
// for the rest. A default entry has kind None, so a code that is never registered needs no entry
// of its own.
struct HandlerEntry {
    HandlerKind Kind = HandlerKind::None;
    CompletingHandler Complete = nullptr;
    ReturningHandler Return = nullptr;
};

// Dense table of the codes -1 to 499; the few codes above it are compared directly.
constexpr std::int32_t TableFirst = -1;
// The table has 499 - (-1) + 1 = 501 slots, and a code's slot is the code plus one. Raising this
// limit over a code that is compared directly would hide that comparison, as the table is tried
// first.
constexpr std::int32_t TableLast = 499;
using HandlerTable = std::array<HandlerEntry, TableLast - TableFirst + 1>;

bool DebugClearHandler(Game_EventRunner&) {
    return ClearDebugText();
}

// The two lambdas keep kind and pointer in step, so the dispatcher can call the pointer without a
// null check. Code 101, for example, goes to slot 102.
HandlerTable BuildHandlerTable() {
    HandlerTable table{};
    auto completing = [&table](std::int32_t code, CompletingHandler handler) {
        table[static_cast<std::size_t>(code - TableFirst)] = {HandlerKind::Completing, handler, nullptr};
    };
    auto returning = [&table](std::int32_t code, ReturningHandler handler) {
        table[static_cast<std::size_t>(code - TableFirst)] = {HandlerKind::Returning, nullptr, handler};
    };
    // Slot 0 belongs to code -1, the end of a list.
    table[0] = {HandlerKind::EndOfList, nullptr, nullptr};
    returning(101, ShowMessage);
    returning(102, ShowChoices);
    returning(104, SetChoiceFlag);
    returning(105, RequestMessageClose);
    completing(106, WriteDebugText);
    // A handler that returns bool does not fit the CompletingHandler type, so a lambda wraps it
    // and drops the answer. Such a command cannot hold the runner on its line.
    completing(107, [](Game_EventRunner& runner) { DebugClearHandler(runner); });
    completing(111, BranchOnVariables);
    completing(112, BranchOnStrings);
    completing(121, RunVariableOperation);
    completing(124, RunVariableOperationPlus);
    returning(122, RunStringOperation);
    returning(123, RunKeyInputCommand);
    completing(125, [](Game_EventRunner& runner) { RunSimulatedInputCommand(runner); });
    completing(126, [](Game_EventRunner& runner) { RunInputPermissionCommand(runner); });
    completing(140, [](Game_EventRunner& runner) { RunSoundCommand(runner); });
    completing(141, [](Game_EventRunner& runner) { RunSyntheticVoiceCommand(runner); });
    returning(130, RunCharacterPositionCommand);
    completing(150, [](Game_EventRunner& runner) { RunPictureCommand(runner); });
    completing(170, StartLoop);
    completing(171, BreakLoop);
    returning(172, ExitEvent);
    returning(173, EraseEvent);
    returning(174, ReturnToTitle);
    returning(175, EndGame);
    completing(176, ContinueLoop);
    returning(151, ChangeScreenColour);
    returning(160, SetTransition);
    returning(161, PrepareTransition);
    returning(162, StartTransition);
    returning(177, HideMap);
    returning(178, ShowMap);
    completing(179, StartCountedLoop);
    returning(180, WaitFrames);
    returning(201, SetCharacterRoute);
    returning(202, WaitForAllMoves);
    returning(210, CallEvent);
    returning(211, ReserveEvent);
    completing(213, [](Game_EventRunner& runner) { RunJumpToLabelCommand(runner); });
    returning(220, RunSaveLoadCommand);
    returning(221, RunReadSaveDataCommand);
    returning(222, RunWriteSaveDataCommand);
    returning(230, RunMoveDuringEventsOnCommand);
    returning(231, RunMoveDuringEventsOffCommand);
    returning(240, RunTileFlagCommand);
    returning(241, RunTilesetChangeCommand);
    returning(242, RunTileRectangleCommand);
    completing(250, RunDatabaseOperation);
    completing(251, RunDatabaseCsv);
    completing(252, RunDatabaseRowEdit);
    returning(260, RunDownloadCommand);
    returning(270, RunPartyCommand);
    returning(280, RunMapShakeCommand);
    returning(281, RunMapScrollCommand);
    returning(290, RunEffectCommand);
    returning(300, CallCommonEventByName);
    completing(401, EnterCase);
    completing(402, EnterLastCase);
    completing(420, EnterCase);
    completing(421, EnterLastCase);
    completing(498, EndLoop);
    completing(499, EndBranch);
    return table;
}

const HandlerTable g_HandlerTable = BuildHandlerTable();

} // namespace

// ---- The dispatcher ----

bool DispatchEventCommands(Game_EventRunner& runner) {
    --runner.Line;
    if (g_CommandStepCount >= CommandStepLimit) return true;
    for (;;) {
        // Tested before every command, so a reset requested by one handler stops the list before
        // the next command runs.
        if (g_ResetFlag) return true;
        ++runner.Line;
        g_ErrorLocation.Line = runner.Line;
        const EventCommand* command = runner.CommandAt(runner.Line);
        if (command == nullptr) {
            // A list that lacks its end command ends when the line passes its last command.
            EndCommandList(runner);
            return true;
        }
        // Handlers receive only the runner, so the current command must be set before one is
        // called.
        runner.CurrentCommand = command;
        const std::int32_t code = command->Code();
        // An optimised form gives no answer and so cannot leave the dispatcher. If it changes
        // Line, the increment at the top still applies: the command after the line it set runs
        // next.
        if (code >= OptimisedCodeFirst) {
            RunOptimisedForm(runner, *command);
        } else if (code >= TableFirst && code <= TableLast) {
            const HandlerEntry& entry = g_HandlerTable[static_cast<std::size_t>(code - TableFirst)];
            switch (entry.Kind) {
            case HandlerKind::None:
                break;
            case HandlerKind::Completing:
                entry.Complete(runner);
                break;
            case HandlerKind::Returning:
                // Leaves without counting a step; only commands that go straight on use up the
                // step limit.
                return entry.Return(runner);
            case HandlerKind::EndOfList:
                EndCommandList(runner);
                return true;
            case HandlerKind::Abort:
                return true;
            }
        } else if (code == 1000) {
            RunFileCommand(runner);
        } else if (code == 1001) {
            RunRestartCommand(runner);
        } else if (code == 1002) {
            RunAbortMainEventCommand(runner);
            return true;
        } else if (code == 10001) {
            return RunEngineControlCommand(runner);
        }
        // Ends a list that loops without yielding. The count is not reset in this function, so
        // commands run by earlier calls also count towards the limit.
        if (++g_CommandStepCount >= CommandStepLimit) return true;
    }
}
