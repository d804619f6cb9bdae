// The save-data commands: 220 saves, loads or replays a save; 221 reads one variable of a save
// file into the running game; 222 writes one variable of a save file.

#include "core/FrameValues.h"
#include "data/DataErrorReport.h"
#include "data/FileUtilities.h"
#include "data/TextEncoding.h"
#include "interpreter/CommandDispatch.h"
#include "interpreter/EventLocation.h"
#include "interpreter/SaveFileVariables.h"
#include "interpreter/SaveFiles.h"
#include "translation/MessageTranslation.h"
#include "world/VariableStore.h"

namespace {

struct SaveSelection {
    std::int32_t Number = 0;
    std::string Name = SaveSlotBaseName;
};

SaveSelection SelectionOfText(Game_EventRunner& runner, std::int32_t element) {
    SaveSelection selection;
    const std::string text = ReadStringArgument(runner, element);
    if (text == VariableErrorText) {
        selection.Number = ReadIntArgument(runner, element);
    } else {
        selection.Name = FileNameOfText(text);
    }
    return selection;
}

SaveSelection SelectionOfSlot(Game_EventRunner& runner, std::int32_t element) {
    SaveSelection selection;
    if (g_VariableStore.IsIntVariableSlot(element)) {
        selection.Number = ReadIntArgument(runner, element);
    } else {
        selection.Name = FileNameOfText(ReadStringArgument(runner, element));
    }
    return selection;
}

// What a save command does with its file.
enum class SaveFileAccess { Read, Write };

// False (after the report) for a path outside the game folder, and for a save file that the
// judgement of written names refuses (one of the game's own files: a save would be written over
// it, and a load or a read would set it aside as a damaged save; a name the file layer would cut;
// no name or a folder's). A read of a name with a control character goes on: it finds nothing, as
// the system refuses such a name.
bool CheckPath(const SaveSelection& selection, SaveFileAccess access) {
    if (!IsSafeRelativePath(selection.Name, 1)) {
        ReportDataError(
            1,
            TranslateUiText(u"エラー：ゲームフォルダ外部にはファイル出力/読込はできません([./]も使えません)"),
            selection.Name, FormatEventLocation());
        return false;
    }
    const GameFileName verdict =
        JudgeGameFileName(BuildSaveFilePath(selection.Number, selection.Name), GameFileUse::Write);
    if (verdict == GameFileName::Free ||
        (verdict == GameFileName::HoldsControl && access == SaveFileAccess::Read))
        return true;
    ReportDataError(1, SaveNameRefusal(verdict), selection.Name, FormatEventLocation());
    return false;
}

// The variable id inside the save file (element 3, read through a variable with bit 0 of
// element 4).
std::int32_t SavedVariableId(Game_EventRunner& runner) {
    const std::int32_t id = CommandInt(runner, 3);
    const bool indirect = runner.CurrentCommand->Ints.size() >= 5 && (CommandInt(runner, 4) & 1) != 0;
    return indirect ? ReadIntArgument(runner, id) : id;
}

} // namespace

bool RunSaveLoadCommand(Game_EventRunner& runner) {
    FlushDeferredSaves();
    const SaveSelection selection = SelectionOfText(runner, CommandInt(runner, 2));
    const std::int32_t mode = CommandInt(runner, 1);
    if (!CheckPath(selection, mode == 0 ? SaveFileAccess::Write : SaveFileAccess::Read)) return true;
    switch (mode) {
    case 0:
        SaveGameToFile(selection.Number, selection.Name);
        break;
    case 1:
        if (runner.ParallelFlag >= 1) {
            ReportDataError(
                1,
                TranslateUiText(
                    u"【エラー】クラッシュの危険があるため、並列実行イベント内でのロードはできません！"),
                FormatEventLocation(), "");
            break;
        }
        if (LoadGameFromFile(g_SaveCache, selection.Number, 1, 0, selection.Name)) {
            // The loaded game dissolves in from the screen shown before it, as command 162 does.
            StartTransition(runner);
            g_SaveLoadedThisFrame = 1;
            // The main runner's event ends at once; a call in progress goes at its next update.
            g_MainEventRunner.CommandList = nullptr;
            g_MainEventRunner.Line = -1;
        }
        break;
    case 2:
        if (LoadGameFromFile(g_SaveCache, selection.Number, 0, 1, selection.Name)) g_SaveLoadedThisFrame = 1;
        break;
    default:
        break;
    }
    return true;
}

bool RunReadSaveDataCommand(Game_EventRunner& runner) {
    const SaveSelection selection = SelectionOfSlot(runner, CommandInt(runner, 2));
    const std::int32_t id = SavedVariableId(runner);
    if (!CheckPath(selection, SaveFileAccess::Read)) return true;
    const std::int32_t target = CommandInt(runner, 1);
    if (g_VariableStore.IsIntVariableSlot(target)) {
        StoreIntArgument(runner, target, ReadSaveFileInt(selection.Number, id, selection.Name));
    } else {
        StoreStringArgument(runner, target, ReadSaveFileString(selection.Number, id, selection.Name));
    }
    return true;
}

bool RunWriteSaveDataCommand(Game_EventRunner& runner) {
    const SaveSelection selection = SelectionOfSlot(runner, CommandInt(runner, 2));
    const std::int32_t id = SavedVariableId(runner);
    if (!CheckPath(selection, SaveFileAccess::Write)) return true;
    const std::int32_t source = CommandInt(runner, 1);
    if (g_VariableStore.IsIntVariableSlot(source)) {
        WriteSaveFileInt(selection.Number, id, ReadIntArgument(runner, source), selection.Name);
    } else {
        WriteSaveFileString(selection.Number, id, ReadStringArgument(runner, source), selection.Name);
    }
    return true;
}
