// Base functions of the media library: byte blocks, 128-bit arithmetic, math
// wrappers, the sine table, text functions bound to the current narrow and wide
// formats, and the process's current folder.
#pragma once

#include "VaCommon.h"

#include <cstdarg>
#include <string>

namespace VaVor {

// ---- Byte blocks (sizes in bytes; a size of 0 does nothing) ----
void CopyBytes(void* destination, const void* source, std::size_t size);
// Correct for overlapping blocks; returns 0.
int MoveBytes(void* destination, const void* source, std::size_t size);
void FillBytes(void* destination, int value, std::size_t size);
void FillDwords(void* destination, std::uint32_t value, std::size_t count);
// 0 when equal, else nonzero.
int CompareBytes(const void* a, const void* b, std::size_t size);

// ---- 128-bit arithmetic ----
// An unsigned 128-bit value as four 32-bit words, least significant first.
struct UINT128 {
    std::uint32_t Words[4];
};
void MulU64By64(const std::uint64_t* a, const std::uint64_t* b, UINT128* product);
// The low 64 bits of the quotient; a divisor of 0 gives all bits set.
void DivU128By64(const UINT128* dividend, const std::uint64_t* divisor, std::uint64_t* quotient);

// ---- Two's-complement 32-bit arithmetic (wraps as the fixed-point forms do) ----
inline std::int32_t Add32(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
inline std::int32_t Sub32(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}
inline std::int32_t Mul32(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}

// ---- Math wrappers (computed in double precision) ----
float AcosF(float x);
double Atan2D(double y, double x);
float ExpF(float x);
double Log10D(double x);
float PowF(float base, float exponent);
float SquareRootF(float x);
double SquareRootD(double x);
void SinCosF(float angle, float* sine, float* cosine);
void SinCosD(double angle, double* sine, double* cosine);
// Truncation toward zero; NaN and values out of range give the lowest value
// of the result type, as the processor's conversion does.
std::int64_t DoubleToInt64(double value);
void DoubleQuadToInt(const double* values, int* out);
void FloatQuadToInt(const float* values, int* out);
// Truncation toward zero held within the int range: values beyond it give its ends, NaN gives 0.
// Within the range it is the plain conversion, so that no argument however large makes the
// conversion undefined.
inline int SaturateToInt(double value) {
    if (!(value == value)) return 0;
    if (value >= 2147483647.0) return 2147483647;
    if (value <= -2147483648.0) return -2147483647 - 1;
    return static_cast<int>(value);
}

// Floating-point classes of ClassifyDouble, one bit each.
constexpr int DOUBLE_CLASS_SIGNALING_NAN = 0x0001;
constexpr int DOUBLE_CLASS_QUIET_NAN = 0x0002;
constexpr int DOUBLE_CLASS_NEGATIVE_INFINITY = 0x0004;
constexpr int DOUBLE_CLASS_NEGATIVE_NORMAL = 0x0008;
constexpr int DOUBLE_CLASS_NEGATIVE_DENORMAL = 0x0010;
constexpr int DOUBLE_CLASS_NEGATIVE_ZERO = 0x0020;
constexpr int DOUBLE_CLASS_POSITIVE_ZERO = 0x0040;
constexpr int DOUBLE_CLASS_POSITIVE_DENORMAL = 0x0080;
constexpr int DOUBLE_CLASS_POSITIVE_NORMAL = 0x0100;
constexpr int DOUBLE_CLASS_POSITIVE_INFINITY = 0x0200;
int ClassifyDouble(double value);

// ---- Sine table ----
constexpr int SineTableSize = 65536;
// Entry i holds the sine of i x 2 pi / 65,536; filled by BuildSineTable.
extern float SineTable[SineTableSize];
int BuildSineTable();

// ---- Text functions bound to the current formats ----
int NarrowFormatN(char* buffer, int sizeInUnits, const char* format, ...);
int WideFormatN(char16_t* buffer, int sizeInUnits, const char16_t* format, ...);
int WideFormatV(char16_t* buffer, int sizeInUnits, const char16_t* format, va_list arguments);
int WideFormat(char16_t* buffer, const char16_t* format, ...);

// Sizes are destination sizes in bytes; lengths and counts are in units.
int NarrowStrLen(const char* text);
int NarrowStrCmp(const char* a, const char* b);
void NarrowStrCopy(char* destination, const char* source);
void NarrowStrCopyS(char* destination, int size, const char* source);
void NarrowStrCatS(char* destination, int size, const char* source);
int WideStrCmp(const char16_t* a, const char16_t* b);
int WideStrCmpNoCase(const char16_t* a, const char16_t* b);
void WideStrCopy(char16_t* destination, const char16_t* source);
void WideStrCopyS(char16_t* destination, int size, const char16_t* source);
void WideStrCopyNS(char16_t* destination, int size, const char16_t* source, int count);
void WideStrCat(char16_t* destination, const char16_t* source);
void WideStrCatS(char16_t* destination, int size, const char16_t* source);
// Characters above U+FFFF cannot be sought.
char16_t* WideStrChr(const char16_t* text, char16_t code);
char16_t* WideStrStr(const char16_t* text, const char16_t* sought);
char16_t* WideStrUpper(char16_t* text);
char16_t* WideIntToText(int value, char16_t* buffer, int radix);

// ---- Current folder (paths in the wide format) ----
// The whole path, however long.
int SetCurrentDir(const char16_t* path);
// Returns the buffer; the text is cut to the size in bytes.
char16_t* GetCurrentDir(char16_t* buffer, int sizeInBytes);
// The current directory, whole at any length; empty when it cannot be read.
std::u16string GetCurrentDirText();

} // namespace VaVor
