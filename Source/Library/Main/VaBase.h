// Base functions of the media library: byte blocks, 128-bit arithmetic, math
// wrappers, and text functions bound to the current narrow and wide formats.
#pragma once

#include "VaCommon.h"

#include <cstdarg>

namespace VaVor {

void CopyBytes(void* destination, const void* source, std::size_t size);
int MoveBytes(void* destination, const void* source, std::size_t size);
void FillBytes(void* destination, int value, std::size_t size);
void FillDwords(void* destination, std::uint32_t value, std::size_t count);
int CompareBytes(const void* a, const void* b, std::size_t size);

int NarrowFormatN(char* buffer, int sizeInUnits, const char* format, ...);
int WideFormatN(char16_t* buffer, int sizeInUnits, const char16_t* format, ...);
int WideFormatV(char16_t* buffer, int sizeInUnits, const char16_t* format, va_list arguments);
int WideFormat(char16_t* buffer, const char16_t* format, ...);

} // namespace VaVor
