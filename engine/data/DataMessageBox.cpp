#include "data/DataMessageBox.h"

#include "data/TextEncoding.h"
#include "translation/MessageTranslation.h"

#include "Windows/VaWinAPI.h"

namespace {

int ShowWithLibraryBox(const std::u16string& text, const std::u16string& caption, std::uint32_t type) {
    return VaVor::CallMessageBox(nullptr, text.c_str(), caption.c_str(), type);
}

} // namespace

DataMessageBoxFunction g_DataMessageBox = ShowWithLibraryBox;

std::u16string FormatDataMessage(std::u16string_view text, std::initializer_list<std::string_view> args) {
    std::u16string out;
    auto next = args.begin();
    for (std::size_t i = 0; i < text.size(); ++i) {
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
    std::u16string text = FormatDataMessage(TranslateUiTextW(textKey), args);
    if (!note.empty()) text += u"\r\n\r\n" + Utf8ToWideString(note);
    return g_DataMessageBox(text, std::u16string(caption), type);
}

int ShowDataMessage(std::u16string_view textKey, std::u16string_view captionKey, std::uint32_t type,
                    std::initializer_list<std::string_view> args, std::string_view note) {
    std::u16string caption =
        captionKey.empty() ? std::u16string() : std::u16string(TranslateUiTextW(captionKey));
    return ShowDataMessageRawCaption(textKey, caption, type, args, note);
}
