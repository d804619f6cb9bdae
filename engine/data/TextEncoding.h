#pragma once

// The engine's text conversions (UTF-8, UTF-16 and the code pages of the data languages)
// and its small text helpers: marker-aware search and stripping, number to text,
// replace-all, Base64 and URL encoding.
//
// Functions that return a pointer hand out a slot of a ring of 10 results of their own;
// a result stays valid until ten further calls of the same function on the same thread
// (each thread has its own rings, so the download thread may convert too).

#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>

// The locale names by data language; the code page is the number after the first ".".
inline constexpr int LocaleNameCount = 10;
extern const char* const LocaleNameTable[LocaleNameCount];

// The data language (index into LocaleNameTable), set from "Game.dat".
extern std::int32_t g_DataLanguage;

// printf-style text built in full, however long the inserted values (empty on a bad format).
[[gnu::format(printf, 1, 2)]] std::string FormatText(const char* format, ...);
std::string FormatTextV(const char* format, va_list args);

// LocaleNameTable[g_DataLanguage]; a language outside the table gives the default entry
// (index 0) instead of reading past it.
const char* GetDataLocaleName();
const char* GetLocaleName(std::int32_t language);

// The code page of a locale name: the decimal number after the first "." (the whole name
// when there is no "."); 0 (the system's default code page) when it is missing or not a number.
int LocaleCodePage(std::string_view localeName);

// Conversions of zero-terminated texts; null is read as the empty text.
const char16_t* Utf8ToWide(const char* text);
const char* WideToUtf8(const char16_t* text);
const char16_t* LocaleBytesToWide(const char* localeName, const char* bytes);
// A leading byte-order mark (0xFEFF or 0xFFFE) is skipped when the text has two or more characters.
const char* WideToLocaleBytes(const char* localeName, const char16_t* text);
// outLength (optional) receives the result's length in bytes.
const char* LocaleBytesToUtf8(const char* localeName, const char* bytes, int* outLength = nullptr);
const char* Utf8ToLocaleBytes(const char* localeName, const char* text);
// Converts the plain runs and copies every text marker (0x01, size L, code, L - 2 argument
// bytes) unchanged; a marker with L >= 16 makes the whole text convert as plain bytes.
const char* MarkedLocaleToUtf8(const char* localeName, const char* text);

// String-valued forms of the same conversions (no ring), for callers that keep the result.
std::string LocaleBytesToUtf8String(std::string_view localeName, std::string_view bytes);
std::string Utf8ToLocaleBytesString(std::string_view localeName, std::string_view text);
std::string MarkedLocaleToUtf8String(std::string_view localeName, std::string_view text);
// UTF-8 text in the data language's code page, as the debug text and the error log keep it.
std::string ToDataCodePage(std::string_view utf8);
// Appends a UTF-8 line to the test-play debug text (g_DebugLogText) in the data language's code
// page, followed by CR LF.
void AppendDebugTextLine(std::string_view utf8Line);
std::u16string Utf8ToWideString(std::string_view text);
std::string WideToUtf8String(std::u16string_view text);

// True when the zero-terminated bytes are well-formed UTF-8 (overlong forms and surrogates
// are not rejected); false for null.
bool IsValidUtf8(const char* text);

// Position of pattern at or after start, stepping over text markers for patterns of 1 to 3
// bytes that do not begin with 0x01; -1 when absent or the pattern is empty.
int FindInMarkedText(std::string_view text, std::string_view pattern, int start);

// The text without its markers (code 1 becomes a backslash; codes 9, 23 and 34 drop their
// bracketed arguments).
std::string StripTextMarkers(std::string_view text);

// Decimal text of value in the next of 10 buffers of 256 bytes.
const char* IntToTextRing(std::int32_t value);

// The decimal number at the start of text, by the usual rule of the C conversion: leading white
// space, an optional sign, then digits up to the first other character; 0 without digits. A
// number beyond the int32 range gives the nearest limit.
std::int32_t DecimalTextToInt(std::string_view text);

// Every occurrence of pattern replaced; the search continues behind each inserted
// replacement. An empty pattern leaves the text unchanged.
std::string ReplaceAllText(std::string_view text, std::string_view pattern, std::string_view replacement);
// The first bytes of a UTF-8 text, at most limit of them, never cutting a character.
std::string CutUtf8Text(const std::string& text, std::size_t limit);
std::u16string ReplaceAllTextW(std::u16string_view text, std::u16string_view pattern,
                               std::u16string_view replacement);

// Standard Base64 with "=" padding, no line breaks.
std::string EncodeBase64(const void* bytes, std::size_t length);

// Letters, digits and "&*-.=_" kept, space as "+", every other byte as %XX (upper case).
std::string UrlEncodeText(std::string_view text);
