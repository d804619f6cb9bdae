// The library's own scanf-style reader, taking values out of text in any
// character format. It never calls the C library's scanf family.
//
// Every call names the same four formats as the formatter (VaCharFormat.h):
// the text format (of the text and of the format string), the wide flag, and
// the formats of narrow and wide string arguments. "%c" and "%s" store in the
// call's own kind, "%C" and "%S" in the other kind, "%[...]" in the text format.
// Prefixes: "h"/"H" store 16 bits, "I64" 64 bits, otherwise 32 bits; "l"/"L"
// store a double for floating-point conversions, otherwise a float.
#pragma once

#include "VaChar.h"

#include <cstdarg>

namespace VaVor {

// The number of fields stored; 0 when a decoding buffer cannot be allocated.
int ScanText(CHAR_FORMAT textFormat, int wideFlag, CHAR_FORMAT narrowArgFormat, CHAR_FORMAT wideArgFormat,
             const void* text, const void* format, ...);
int ScanTextCore(CHAR_FORMAT textFormat, int wideFlag, CHAR_FORMAT narrowArgFormat, CHAR_FORMAT wideArgFormat,
                 const void* text, const void* format, va_list arguments);

// The index of the first code that is not 9, 10, 13 or 32.
int SkipWhiteCodes(const std::uint32_t* codes);

} // namespace VaVor
