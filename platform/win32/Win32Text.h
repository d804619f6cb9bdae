// Text helpers shared by the stand-ins of this folder: ASCII case folding for
// names, the UTF-8 decoder and UTF-16 encoder behind the narrow/wide pairs and
// MultiByteToWideChar (narrow text is UTF-8 here), and copies into the
// fixed-size text fields of the system's records.
#pragma once

#include "platform/win32/Win32.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace Win32::detail {

// Folds A-Z to a-z and leaves every other unit as it is, as the system folds
// file, library and class names.
template <class Char> constexpr Char AsciiLower(Char c) {
    return (c >= Char('A') && c <= Char('Z')) ? static_cast<Char>(c - Char('A') + Char('a')) : c;
}

bool EqualsNoCase(std::string_view a, std::string_view b);

// One character read from UTF-8 text. A well-formed character gives its code
// and length. A malformed one gives WellFormed false and, as Length, the bytes
// that belong to the broken sequence: the lead byte and the continuation bytes
// that follow it (at most as many as the lead byte announces; 1 for a byte that
// cannot begin a character).
struct Utf8Char {
    std::uint32_t Code;
    int Length;
    bool WellFormed;
};
// Decodes the character at text, of which left (at least 1) bytes may be read.
// Overlong forms, surrogates and codes above U+10FFFF are malformed.
Utf8Char DecodeUtf8Char(const unsigned char* text, std::size_t left);

// Hands put the UTF-16 units of a code (a surrogate pair above U+FFFF).
template <class Put> void PutUtf16(std::uint32_t code, Put&& put) {
    if (code >= 0x10000) {
        put(static_cast<char16_t>(0xD800 | ((code - 0x10000) >> 10)));
        put(static_cast<char16_t>(0xDC00 | (code & 0x3FF)));
    } else {
        put(static_cast<char16_t>(code));
    }
}

// UTF-16 <-> UTF-8 for the narrow/wide pairs; a null text gives an empty one.
// A broken sequence becomes one U+FFFD either way (a lone surrogate; in UTF-8,
// the bytes of one malformed sequence as DecodeUtf8Char measures it).
std::string WideToUtf8(LPCWSTR text);
std::u16string Utf8ToWide(LPCSTR text);

// File names. A name here is bytes; the narrow text that names it (for the stand-ins, the library
// and the engine) is UTF-8, and its wide text UTF-16. A byte of a name that does not belong to
// well-formed UTF-8 is carried as the lone trail surrogate U+DC00 + byte: one unit in UTF-16, its
// three-byte form (ED B1 80 to ED B3 BF) in the narrow text, which the library's own converters
// keep. So every name survives the round trip through UTF-16 and back, and a name that is valid
// UTF-8 reads as it is. A lead byte of code page 932 (0x81-0x9F, 0xE0-0xFC) that is escaped takes
// its trail byte (0x40-0x7E, 0x80-0xFC) with it, so that the backslash or letter inside a
// double-byte character is never read as a separator or folded as a letter.
// Only escapes of bytes 0x40-0x7E and 0x80-0xFF turn back into bytes: an escape never makes a
// separator, a dot or a terminator; any other surrogate of a name becomes U+FFFD.
std::string HostNameToText(std::string_view host);
std::string TextToHostName(std::string_view text);
std::u16string HostNameToWide(std::string_view host);
std::string WideToHostName(LPCWSTR text);
// The same names between the narrow and the wide text (null gives an empty text).
std::string WideNameToText(LPCWSTR text);
std::u16string TextNameToWide(LPCSTR text);

// Copies text into a record's field of capacity units (capacity >= 1),
// cut to capacity - 1 units and always terminated.
void CopyWideText(std::u16string_view text, WCHAR* field, std::size_t capacity);

} // namespace Win32::detail
