// The library's own printf-style formatter, writing into any character format.
// It never calls the C library's printf family.
//
// Every call names four formats: the text format (of the buffer and of the
// format string), the wide flag (0 for the narrow variant, 1 for the wide one),
// and the formats in which narrow and wide string or character arguments are
// given. "%c" and "%s" take arguments of the call's own kind (narrow for the
// narrow variant, wide for the wide one), "%C" and "%S" of the other kind.
//
// Size prefixes follow the 32-bit Windows model: none, "h", "l", "w", "I" and
// "I32" read an int; "ll" and "I64" read a 64-bit integer; "%p" reads a
// pointer. Floating-point conversions read a double.
#pragma once

#include "VaChar.h"

#include <cstdarg>

namespace VaVor {

// Units written (without the terminator); 0 when not even the terminator fits;
// -1 when the decoded format string cannot be allocated.
int FormatTextCore(CHAR_FORMAT textFormat, int wideFlag, CHAR_FORMAT narrowArgFormat,
                   CHAR_FORMAT wideArgFormat, void* buffer, int sizeInUnits, const void* format,
                   va_list arguments);
int FormatTextN(CHAR_FORMAT textFormat, int wideFlag, CHAR_FORMAT narrowArgFormat, CHAR_FORMAT wideArgFormat,
                void* buffer, int sizeInUnits, const void* format, ...);
// No size limit: the caller provides room for the whole output.
int FormatTextAnyLength(CHAR_FORMAT textFormat, int wideFlag, CHAR_FORMAT narrowArgFormat,
                        CHAR_FORMAT wideArgFormat, void* buffer, const void* format, ...);
int FormatTextCoreUnbounded(CHAR_FORMAT textFormat, int wideFlag, CHAR_FORMAT narrowArgFormat,
                            CHAR_FORMAT wideArgFormat, void* buffer, const void* format, va_list arguments);

// Divides *value by divisor in place and returns the remainder.
std::uint32_t Mod64By32(std::uint64_t* value, std::uint32_t divisor);

} // namespace VaVor
