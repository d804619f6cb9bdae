/*
 * Builds the text of a message box from a message-table key and hands it to a replaceable box
 * function. The text is translated, then advice and program name are swapped, then each "%s" is
 * filled, and last the note is added. The swap has to come before the arguments go in, so that a
 * path containing one of the searched words is shown unchanged.
 */
#include "data/DataMessageBox.h"

#include "data/FileUtilities.h"
#include "data/TextEncoding.h"
#include "translation/MessageTranslation.h"

#include "Windows/VaWinAPI.h"

namespace {

int ShowWithLibraryBox(const std::u16string& text, const std::u16string& caption, std::uint32_t type) {
    return VaVor::CallMessageBox(nullptr, text.c_str(), caption.c_str(), type);
}

// Advice that names what this system does not have, in each message language, and what a user of
// this player can do in its place: the settings program (the "Game.ini" advice alone), and the
// taskbar and task manager of a failed start (ending the player's process).
struct AdviceReplacement {
    std::u16string_view From, To;
};
// From is searched for exactly, line breaks included, so a row has to follow any change to the
// translated text; a row that is not found leaves the text as it is.
constexpr AdviceReplacement ForeignAdvice[] = {
    {u"以下のどちらかをお試しください。\r\n\r\n-"
     u"「Config」を起動し「グラフィック表示モード」を「ソフトウェアモード」"
     u"にする。\r\n\r\n- または「Game.ini」を開き",
     u"以下をお試しください。\r\n\r\n-「Game.ini」を開き"},
    {u"please try either of the following.\r\n\r\n-Start Config and set Graphic Display Mode to Software "
     u"Mode.\r\n\r\n- Or, open Game.ini",
     u"please try the following.\r\n\r\n- Open Game.ini"},
    {u"※タスクバー上にもPirvoを確認できない場合は、\r\n　Ctrl+Alt+Delの「タスクマネージャ」から"
     u"Pirvoプロセスを切ってください。",
     u"※Pirvoのウィンドウが見当たらない場合は、\r\n　システムモニターなどからPirvoのプロセスを"
     u"終了してください。"},
    {u"If you cannot find it on your Taskbar\r\nHit Ctrl+Alt+Del to end process from Task Manager.",
     u"If you cannot find its window,\r\nend the Pirvo process from a system monitor or a terminal."},
};

} // namespace

DataMessageBoxFunction g_DataMessageBox = ShowWithLibraryBox;

std::u16string NameThisPlayer(std::u16string_view text) {
    std::u16string out(text);
    // Advice goes before the name because some rows hold "Pirvo" on both sides: the search needs
    // it still in place, and the loop below then renames it in the replacement.
    for (const AdviceReplacement& advice : ForeignAdvice)
        if (const std::size_t at = out.find(advice.From); at != std::u16string::npos)
            out.replace(at, advice.From.size(), advice.To);
    constexpr std::u16string_view Named = u"Pirvo", Extension = u".exe";
    std::size_t at = out.find(Named);
    if (at == std::u16string::npos) return out;
    const std::u16string program = GetProgramFileW();
    // Without a slash find_last_of gives npos, and adding 1 wraps to 0, so the whole string is the
    // name.
    const std::u16string name = program.substr(program.find_last_of(u'/') + 1);
    // Searching on from behind the inserted name keeps a program whose own name contains "Pirvo"
    // from being replaced again without end.
    for (; at != std::u16string::npos; at = out.find(Named, at + name.size())) {
        // For a program file named "player", both "Pirvo.exe" and "Pirvo" become "player".
        const bool withExtension = out.compare(at + Named.size(), Extension.size(), Extension) == 0;
        out.replace(at, Named.size() + (withExtension ? Extension.size() : 0), name);
    }
    return out;
}

std::u16string FormatDataMessage(std::u16string_view text, std::initializer_list<std::string_view> args) {
    std::u16string out;
    auto next = args.begin();
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Once the arguments are used up, a further "%s" stays as written; surplus arguments are
        // dropped. Inserted text is not scanned again.
        if (text[i] == u'%' && i + 1 < text.size() && text[i + 1] == u's' && next != args.end()) {
            out += Utf8ToWideString(*next++);
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

int ShowDataMessageRawCaption(std::u16string_view textKey, std::u16string_view caption, std::uint32_t type,
                              std::initializer_list<std::string_view> args, std::string_view note) {
    std::u16string text = FormatDataMessage(NameThisPlayer(TranslateUiTextW(textKey)), args);
    if (!note.empty()) text += u"\r\n\r\n" + Utf8ToWideString(note);
    return g_DataMessageBox(text, std::u16string(caption), type);
}

int ShowDataMessage(std::u16string_view textKey, std::u16string_view captionKey, std::uint32_t type,
                    std::initializer_list<std::string_view> args, std::string_view note) {
    std::u16string caption =
        captionKey.empty() ? std::u16string() : std::u16string(TranslateUiTextW(captionKey));
    return ShowDataMessageRawCaption(textKey, caption, type, args, note);
}
