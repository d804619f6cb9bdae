// The sound command (140): plays, stops, preloads or releases a BGM, BGS or sound effect named by
// its system database row, by a variable holding the row, or by a file name. The synthetic-voice
// command (141) only reports that the engine no longer has that function.

#include "data/DataErrorReport.h"
#include "data/FileUtilities.h"
#include "interpreter/CommandDispatch.h"
#include "interpreter/EventLocation.h"
#include "presentation/SoundManager.h"
#include "presentation/TextCodes.h"
#include "translation/MessageTranslation.h"
#include "world/WorldServices.h"

namespace {

// Fields of the flags word (element 1).
enum SoundAction : std::int32_t {
    ActionPlay = 0,
    ActionLoad = 1,
    ActionRelease = 2,
    ActionReleaseUnused = 3
};
enum SoundSource : std::int32_t { SourceFlags = 0, SourceElement = 1, SourceFileName = 2 };

std::size_t IntCount(const Game_EventRunner& runner) {
    return runner.CurrentCommand != nullptr ? runner.CurrentCommand->Ints.size() : 0;
}

std::int32_t ReadElement(Game_EventRunner& runner, std::size_t element) {
    return ReadIntArgument(runner, CommandInt(runner, element));
}

} // namespace

bool RunSoundCommand(Game_EventRunner& runner) {
    const std::int32_t flags = CommandInt(runner, 1);
    const std::int32_t action = flags & 0xF;
    const std::int32_t kind = (flags >> 4) & 0xF;
    const std::int32_t source = (flags >> 24) & 0xF;
    // Stored commands name BGM, BGS or SE only; another kind does nothing.
    if (kind >= SoundKindCount) return true;

    std::int32_t id = source == SourceFlags ? (flags >> 8) & 0xFFFF : -1;
    const std::int32_t start = IntCount(runner) >= 5 ? ReadElement(runner, 4) : 0;
    if (source == SourceElement) {
        id = ReadElement(runner, 3);
        if (action == ActionRelease && id == -1) return true;
    }
    if (source == SourceFileName) {
        std::string text = ExpandTextCodes(CommandText(runner, 0), runner.MapEventId, runner.CommonEventId,
                                           g_CurrentMap.MapNumber, true);
        text = FileNameOfText(text);
        const std::int32_t fade = ReadElement(runner, 2);
        std::int32_t volume = ReadElement(runner, 5);
        if (volume == 0) volume = 100;
        std::int32_t tempo = ReadElement(runner, 6);
        if (tempo == 0) tempo = 100;
        const std::int32_t loopPointOrKeyShift = kind != SoundSe ? ReadElement(runner, 7) : 0;
        id = g_SoundManager.PlayFile(kind, fade, loopPointOrKeyShift, volume, tempo, start, text);
        if (id == -10) return true;
    }
    if (action == ActionPlay && id != -2) {
        const std::int32_t tag = IntCount(runner) >= 8 && kind == SoundSe ? ReadElement(runner, 7) : 0;
        g_SoundManager.PlayById(kind, id, ReadElement(runner, 2), start, tag);
    }
    if (action == ActionLoad && id != -2) g_SoundManager.LoadById(kind, id);
    if (action == ActionRelease) g_SoundManager.ReleaseSound(kind, id);
    if (action == ActionReleaseUnused) g_SoundManager.ReleaseHandles(false);
    return true;
}

bool RunSyntheticVoiceCommand(Game_EventRunner& runner) {
    ReportDataError(1,
                    TranslateUiText(u"【合成音声】＜エラー＞ ZOLK RPGエディターVer2.00より、"
                                    u"合成音声機能は使用できなくなりました。"),
                    TranslateUiText(u"この処理は実行されません。"), FormatEventLocation());
    return true;
}
