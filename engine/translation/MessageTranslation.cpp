#include "translation/MessageTranslation.h"

#include "translation/MessageTable.h"

std::atomic<std::int32_t> g_UiLanguage{1};

// Both lookups share one constant table sorted by key, generated at build time with the
// UTF-8 and UTF-16 forms of every text: no table is built, rebuilt or freed at run time,
// no text is converted, and every answer outlives any later call or language change.
// The language is read once per call, so a change takes effect at the next call.

const char* TranslateUiText(std::u16string_view key) {
    const std::int32_t language = g_UiLanguage.load(std::memory_order_relaxed);
    if (language != 0 && language != 1) return kUiTextErrorString;
    const Game_MessageRow* row = FindMessageRow(key);
    if (row == nullptr) return kUiTextErrorString;
    return language == 0 ? row->keyUtf8 : row->englishUtf8;
}

const char16_t* TranslateUiTextW(std::u16string_view key) {
    const std::int32_t language = g_UiLanguage.load(std::memory_order_relaxed);
    if (language != 0 && language != 1) return kUiTextErrorStringW;
    const Game_MessageRow* row = FindMessageRow(key);
    if (row == nullptr) return kUiTextErrorStringW;
    // The generated literals are zero-terminated, so the view's data is a C string.
    return language == 0 ? row->key.data() : row->english.data();
}
