#pragma once

// The two message lookups. Every message of the engine is written in Japanese in the
// engine's code and passed through one of them before it is formatted, drawn, logged,
// written or shown: the answer is the key itself in Japanese mode and the row's English
// text in English mode.

#include <atomic>
#include <cstdint>
#include <string_view>

// Message language: 0 Japanese, 1 English; English until start-up or the game's settings
// choose. Read by the lookups at every call; any other value makes every lookup answer the
// error text. Atomic because the download thread looks messages up while the main thread
// may change the language.
extern std::atomic<std::int32_t> g_UiLanguage;

// The answer for a key that is not a row of the table, and for every key while the
// message language is neither 0 nor 1.
inline constexpr char kUiTextErrorString[] = "<ERROR STRING>";
inline constexpr char16_t kUiTextErrorStringW[] = u"<ERROR STRING>";

// The message in the current language as zero-terminated UTF-8, or kUiTextErrorString.
// The text is constant data: it stays valid for the life of the program, however many
// further lookups are made and from whichever thread.
const char* TranslateUiText(std::u16string_view key);

// The same message as zero-terminated UTF-16, or kUiTextErrorStringW; also constant data
// that stays valid for the life of the program, across language changes.
const char16_t* TranslateUiTextW(std::u16string_view key);
