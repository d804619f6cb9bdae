// String functions for text in any character format. Each takes the text's
// CHAR_FORMAT first and works on its units of 1, 2 or 4 bytes (units of
// UTF-16BE and UTF-32BE are read high byte first). Sizes are destination sizes
// in bytes; counts and lengths are in units. With an unlisted format every
// function leaves its destination untouched and returns 0 or null.
#pragma once

#include "VaChar.h"

namespace VaVor {

// ---- Unit functions ----
int GetTextLength(CHAR_FORMAT format, const void* text);
void CopyText(CHAR_FORMAT format, void* destination, const void* source);
// At most size / unit - 1 units and always a terminator; nothing when size is below one unit.
void CopyTextSafe(CHAR_FORMAT format, void* destination, int size, const void* source);
// At most count units; a shorter source is padded with zero units up to count,
// a longer one gets no terminator. Nothing for a count of 0 or less.
void CopyTextN(CHAR_FORMAT format, void* destination, const void* source, int count);
// CopyTextN with the count limited to size / unit.
void CopyTextNSafe(CHAR_FORMAT format, void* destination, int size, const void* source, int count);
void AppendText(CHAR_FORMAT format, void* destination, const void* source);
// Appends nothing when the destination's text already takes size - unit bytes or more.
void AppendTextSafe(CHAR_FORMAT format, void* destination, int size, const void* source);
// 0 when equal, else -1 or 1 by the first differing unit compared unsigned.
int CompareTexts(CHAR_FORMAT format, const void* a, const void* b);
int CompareTextsN(CHAR_FORMAT format, const void* a, const void* b, int count);
// The second text is 8-bit bytes whatever the format; each byte is compared with one unit.
int CompareTextWithAscii(CHAR_FORMAT format, const void* text, const char* ascii);
// The first position where the sought units occur; null for an empty text.
const void* FindTextInText(CHAR_FORMAT format, const void* text, const void* sought);

// ---- Character functions ----
// Only a-z and A-Z are folded.
int CompareTextsNoCase(CHAR_FORMAT format, const void* a, const void* b);
// The first character whose code is code; never the terminator.
const void* FindCharInText(CHAR_FORMAT format, const void* text, std::uint32_t code);
// Change A-Z to a-z (a-z to A-Z) in place; return the text.
void* LowerText(CHAR_FORMAT format, void* text);
void* UpperText(CHAR_FORMAT format, void* text);

inline void* FindTextInText(CHAR_FORMAT format, void* text, const void* sought) {
    return const_cast<void*>(FindTextInText(format, static_cast<const void*>(text), sought));
}
inline void* FindCharInText(CHAR_FORMAT format, void* text, std::uint32_t code) {
    return const_cast<void*>(FindCharInText(format, static_cast<const void*>(text), code));
}

// ---- Numbers ----
// Leading white space, one optional sign, decimal digits. Saturates at the
// 32-bit limits; -1 when a buffer cannot be allocated.
int ParseIntText(CHAR_FORMAT format, const void* text);
// As ParseIntText, modulo 2^64 without saturation; -1 for 256 digits or more.
std::int64_t ParseInt64Text(CHAR_FORMAT format, const void* text);
// Writes value in radix 2 to 36 (digits 0-9 then a-z) and returns destination.
void* FormatIntText(CHAR_FORMAT format, int value, void* destination, int radix);

} // namespace VaVor
