// The library's own printf-style formatter, writing into any character format.
#pragma once

#include "VaChar.h"

#include <cstdarg>

namespace VaVor {

// Units written (without the terminator); 0 when not even the terminator fits;
// -1 when the decoded format string cannot be allocated.
int FormatTextCore(CHAR_FORMAT textFormat, int wideFlag, CHAR_FORMAT narrowArgFormat, CHAR_FORMAT wideArgFormat,
                   void* buffer, int sizeInUnits, const void* format, va_list arguments);
int FormatTextN(CHAR_FORMAT textFormat, int wideFlag, CHAR_FORMAT narrowArgFormat, CHAR_FORMAT wideArgFormat,
                void* buffer, int sizeInUnits, const void* format, ...);
int FormatTextAnyLength(CHAR_FORMAT textFormat, int wideFlag, CHAR_FORMAT narrowArgFormat,
                        CHAR_FORMAT wideArgFormat, void* buffer, const void* format, ...);
int FormatTextCoreUnbounded(CHAR_FORMAT textFormat, int wideFlag, CHAR_FORMAT narrowArgFormat,
                            CHAR_FORMAT wideArgFormat, void* buffer, const void* format, va_list arguments);

} // namespace VaVor
