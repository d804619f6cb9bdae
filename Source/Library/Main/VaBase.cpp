// Base functions of the media library.
#include "VaBase.h"

#include "VaChar.h"
#include "VaCharFormat.h"
#include "VaCharString.h"
#include "Windows/VaWinAPI.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace VaVor {

// Gives the library one place for byte copies, 128-bit products and quotients, math, text and the
// current folder. The double-to-integer and float-to-integer functions all go through
// TruncateToInt, so they share one rule for NaN and values out of range. The text functions ask
// for the current narrow or wide format at each call and pass it to the format-aware functions.
// The folder functions convert between the wide format and the UTF-16 the system takes, measuring
// before they convert. SineTable is the only state kept here and holds zeros until BuildSineTable
// has run.
float SineTable[SineTableSize];

namespace {

// GetCurrentDir first reads the directory into this many UTF-16 units, more when it needs more.
constexpr int CurrentDirUnits = 1024;

// Truncation toward zero, with the processor's "integer indefinite" (the
// lowest value) for NaN and values out of range.
template <typename Int> Int TruncateToInt(double value) {
    // The limit is taken from the minimum because a power of two is exact in a double:
    // 2147483648.0 for 32 bits. The 64-bit maximum, 2^63 - 1, has no exact double and would round
    // up to 2^63.
    constexpr double limit = -static_cast<double>(std::numeric_limits<Int>::min());
    // The negated test also catches NaN, for which both comparisons are false. For 32 bits,
    // -2147483648.5 passes and truncates to the lowest value, while 2147483648.0 is refused. For
    // 64 bits the 1.0 is lost in rounding, so the lowest value itself returns early, with the same
    // number. Casting a refused value would be undefined.
    if (!(value > -limit - 1.0 && value < limit)) return std::numeric_limits<Int>::min();
    return static_cast<Int>(value);
}

} // namespace

// ---- Byte blocks ----

void CopyBytes(void* destination, const void* source, std::size_t size) {
    // The early return lets a caller pass null pointers with a size of 0, which memcpy itself does
    // not allow.
    if (size == 0) return;
    std::memcpy(destination, source, size);
}

int MoveBytes(void* destination, const void* source, std::size_t size) {
    // Overlap-safe in both directions.
    if (size != 0) std::memmove(destination, source, size);
    return 0;
}

void FillBytes(void* destination, int value, std::size_t size) {
    if (size == 0) return;
    std::memset(destination, value, size);
}

void FillDwords(void* destination, std::uint32_t value, std::size_t count) {
    // The count is in 32-bit words, so 3 fills 12 bytes. Copying each word with memcpy lets the
    // destination start at any address, aligned or not.
    auto* to = static_cast<unsigned char*>(destination);
    for (std::size_t i = 0; i < count; ++i) std::memcpy(to + i * 4, &value, 4);
}

int CompareBytes(const void* a, const void* b, std::size_t size) {
    // Two empty blocks are equal, and the pointers are not looked at.
    if (size == 0) return 0;
    return std::memcmp(a, b, size);
}

// ---- 128-bit arithmetic ----

void MulU64By64(const std::uint64_t* a, const std::uint64_t* b, UINT128* product) {
    // One factor is widened before the multiplication, or the product would be cut to 64 bits. All
    // bits set times 2 gives the words 0xFFFFFFFE, 0xFFFFFFFF, 1, 0.
    unsigned __int128 result = static_cast<unsigned __int128>(*a) * *b;
    for (int i = 0; i < 4; ++i) product->Words[i] = static_cast<std::uint32_t>(result >> (32 * i));
}

void DivU128By64(const UINT128* dividend, const std::uint64_t* divisor, std::uint64_t* quotient) {
    // Division by zero is answered here, since the division below would otherwise be undefined.
    if (*divisor == 0) {
        *quotient = ~static_cast<std::uint64_t>(0);
        return;
    }
    unsigned __int128 value = 0;
    // The words are joined from the most significant down. Words 5, 1, 0, 0 make 0x100000005, and
    // divided by 2 that gives 0x80000002.
    for (int i = 3; i >= 0; --i) value = value << 32 | dividend->Words[i];
    *quotient = static_cast<std::uint64_t>(value / *divisor);
}

// ---- Math wrappers ----

float AcosF(float x) {
    return static_cast<float>(std::acos(static_cast<double>(x)));
}
double Atan2D(double y, double x) {
    return std::atan2(y, x);
}
float ExpF(float x) {
    return static_cast<float>(std::exp(static_cast<double>(x)));
}
double Log10D(double x) {
    return std::log10(x);
}
float PowF(float base, float exponent) {
    return static_cast<float>(std::pow(static_cast<double>(base), static_cast<double>(exponent)));
}
float SquareRootF(float x) {
    return static_cast<float>(std::sqrt(static_cast<double>(x)));
}
double SquareRootD(double x) {
    return std::sqrt(x);
}

void SinCosF(float angle, float* sine, float* cosine) {
    double a = angle;
    *sine = static_cast<float>(std::sin(a));
    *cosine = static_cast<float>(std::cos(a));
}

void SinCosD(double angle, double* sine, double* cosine) {
    *sine = std::sin(angle);
    *cosine = std::cos(angle);
}

std::int64_t DoubleToInt64(double value) {
    return TruncateToInt<std::int64_t>(value);
}

void DoubleQuadToInt(const double* values, int* out) {
    for (int i = 0; i < 4; ++i) out[i] = TruncateToInt<std::int32_t>(values[i]);
}

void FloatQuadToInt(const float* values, int* out) {
    // A float widens to double without loss, so the limits in TruncateToInt hold here unchanged.
    for (int i = 0; i < 4; ++i) out[i] = TruncateToInt<std::int32_t>(values[i]);
}

// Works on the bit pattern, because comparisons cannot tell the two kinds of NaN apart, nor
// negative zero from positive zero. For 1.0 the bits are 0x3FF0000000000000: sign 0, exponent
// 0x3FF and mantissa 0, which falls through to the positive normal class.
int ClassifyDouble(double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const bool negative = (bits >> 63) != 0;
    const std::uint64_t exponent = (bits >> 52) & 0x7FF;
    const std::uint64_t mantissa = bits & ((static_cast<std::uint64_t>(1) << 52) - 1);
    if (exponent == 0x7FF) {
        if (mantissa == 0) return negative ? DOUBLE_CLASS_NEGATIVE_INFINITY : DOUBLE_CLASS_POSITIVE_INFINITY;
        // The top bit of the mantissa marks a quiet NaN.
        return (mantissa >> 51) != 0 ? DOUBLE_CLASS_QUIET_NAN : DOUBLE_CLASS_SIGNALING_NAN;
    }
    // An exponent field of 0 is shared by the zeros and the denormals; only the mantissa separates
    // them.
    if (exponent == 0) {
        if (mantissa == 0) return negative ? DOUBLE_CLASS_NEGATIVE_ZERO : DOUBLE_CLASS_POSITIVE_ZERO;
        return negative ? DOUBLE_CLASS_NEGATIVE_DENORMAL : DOUBLE_CLASS_POSITIVE_DENORMAL;
    }
    return negative ? DOUBLE_CLASS_NEGATIVE_NORMAL : DOUBLE_CLASS_POSITIVE_NORMAL;
}

// ---- Sine table ----

int BuildSineTable() {
    // The angle in single precision, the sine in double, stored in single.
    const float pi = 3.14159265358979323846f;
    // A power of two, so scaling by it adds no rounding error of its own.
    const float step = 1.0f / 65536.0f;
    for (int i = 0; i < SineTableSize; i += 2) {
        // The product is evaluated from left to right in single precision, and reordering the
        // factors could change the last bits of entries. Entry 16384 gets an angle of about pi / 2
        // and so a sine of 1.
        float angle0 = static_cast<float>(i) * pi * 2.0f * step;
        float angle1 = static_cast<float>(i + 1) * pi * 2.0f * step;
        SineTable[i] = static_cast<float>(std::sin(static_cast<double>(angle0)));
        SineTable[i + 1] = static_cast<float>(std::sin(static_cast<double>(angle1)));
    }
    return 0;
}

// ---- Text functions bound to the current formats ----

int NarrowFormatN(char* buffer, int sizeInUnits, const char* format, ...) {
    CHAR_FORMAT narrow = GetNarrowCharFormat();
    CHAR_FORMAT wide = GetWideCharFormat();
    va_list arguments;
    va_start(arguments, format);
    int result = FormatTextCore(narrow, 0, narrow, wide, buffer, sizeInUnits, format, arguments);
    va_end(arguments);
    return result;
}

int WideFormatN(char16_t* buffer, int sizeInUnits, const char16_t* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    int result = WideFormatV(buffer, sizeInUnits, format, arguments);
    va_end(arguments);
    return result;
}

// The caller owns the argument list: it calls va_start before and va_end after, as WideFormatN
// does, and must not read further arguments from the list once this has returned.
int WideFormatV(char16_t* buffer, int sizeInUnits, const char16_t* format, va_list arguments) {
    CHAR_FORMAT wide = GetWideCharFormat();
    CHAR_FORMAT narrow = GetNarrowCharFormat();
    return FormatTextCore(wide, 1, narrow, wide, buffer, sizeInUnits, format, arguments);
}

// No size is passed on, so the buffer must have room for the whole formatted text and its
// terminator.
int WideFormat(char16_t* buffer, const char16_t* format, ...) {
    CHAR_FORMAT wide = GetWideCharFormat();
    CHAR_FORMAT narrow = GetNarrowCharFormat();
    va_list arguments;
    va_start(arguments, format);
    int result = FormatTextCoreUnbounded(wide, 1, narrow, wide, buffer, format, arguments);
    va_end(arguments);
    return result;
}

int NarrowStrLen(const char* text) {
    return GetTextLength(GetNarrowCharFormat(), text);
}

int NarrowStrCmp(const char* a, const char* b) {
    return CompareTexts(GetNarrowCharFormat(), a, b);
}

void NarrowStrCopy(char* destination, const char* source) {
    CopyText(GetNarrowCharFormat(), destination, source);
}

void NarrowStrCopyS(char* destination, int size, const char* source) {
    CopyTextSafe(GetNarrowCharFormat(), destination, size, source);
}

void NarrowStrCatS(char* destination, int size, const char* source) {
    AppendTextSafe(GetNarrowCharFormat(), destination, size, source);
}

int WideStrCmp(const char16_t* a, const char16_t* b) {
    return CompareTexts(GetWideCharFormat(), a, b);
}

int WideStrCmpNoCase(const char16_t* a, const char16_t* b) {
    return CompareTextsNoCase(GetWideCharFormat(), a, b);
}

void WideStrCopy(char16_t* destination, const char16_t* source) {
    CopyText(GetWideCharFormat(), destination, source);
}

void WideStrCopyS(char16_t* destination, int size, const char16_t* source) {
    CopyTextSafe(GetWideCharFormat(), destination, size, source);
}

void WideStrCopyNS(char16_t* destination, int size, const char16_t* source, int count) {
    CopyTextNSafe(GetWideCharFormat(), destination, size, source, count);
}

void WideStrCat(char16_t* destination, const char16_t* source) {
    AppendText(GetWideCharFormat(), destination, source);
}

void WideStrCatS(char16_t* destination, int size, const char16_t* source) {
    AppendTextSafe(GetWideCharFormat(), destination, size, source);
}

// The const is cast away as the C library's search functions do. Writing through the result is
// valid only if the text itself may be written.
char16_t* WideStrChr(const char16_t* text, char16_t code) {
    const void* found = FindCharInText(GetWideCharFormat(), static_cast<const void*>(text), code);
    return static_cast<char16_t*>(const_cast<void*>(found));
}

char16_t* WideStrStr(const char16_t* text, const char16_t* sought) {
    const void* found = FindTextInText(GetWideCharFormat(), static_cast<const void*>(text), sought);
    return static_cast<char16_t*>(const_cast<void*>(found));
}

char16_t* WideStrUpper(char16_t* text) {
    return static_cast<char16_t*>(UpperText(GetWideCharFormat(), text));
}

// Returns the buffer, not the result of FormatIntText, so that a call can stand as an argument of
// another text function.
char16_t* WideIntToText(int value, char16_t* buffer, int radix) {
    FormatIntText(GetWideCharFormat(), value, buffer, radix);
    return buffer;
}

// ---- Current folder ----

int SetCurrentDir(const char16_t* path) {
    WinApiPreamble();
    if (path == nullptr) return -1;
    // The whole path, however long: a cut one would name another folder.
    const int bytes = ConvertTextEncoding(path, -1, GetWideCharFormat(), nullptr, 0, CHAR_FORMAT_UTF16LE);
    // The measured size counts the terminator, so even an empty path gives 2; 0 or less means that
    // the conversion failed. A path of 4 units measures 10 bytes and gets a string of 6 units, one
    // more than needed.
    if (bytes <= 0) return -1;
    std::u16string converted(static_cast<std::size_t>(bytes) / 2 + 1, u'\0');
    if (ConvertTextEncoding(path, -1, GetWideCharFormat(), converted.data(),
                            static_cast<int>(converted.size() * 2), CHAR_FORMAT_UTF16LE) <= 0)
        return -1;
    return CallSetCurrentDirectory(converted.c_str()) ? 0 : -1;
}

namespace {

// The current directory in UTF-16, whole: read again into a buffer of the size the system says it
// needs while it does not fit. Empty on a failure.
std::u16string CurrentDirUtf16() {
    std::u16string directory(CurrentDirUnits, u'\0');
    // The directory may change between two reads; a few are enough.
    for (int attempt = 0; attempt < 4; ++attempt) {
        // The system returns the length without the terminator when the text fits, but the size
        // with the terminator when it does not. A path of 1500 units first gives 1501 against
        // 1024, then 1500 against the new 1502, and is cut to 1500.
        const Win32::DWORD length =
            CallGetCurrentDirectory(static_cast<Win32::DWORD>(directory.size()), directory.data());
        if (length == 0) break;
        if (length < directory.size()) {
            directory.resize(length);
            return directory;
        }
        directory.assign(static_cast<std::size_t>(length) + 1, u'\0');
    }
    return {};
}

} // namespace

char16_t* GetCurrentDir(char16_t* buffer, int sizeInBytes) {
    WinApiPreamble();
    const std::u16string directory = CurrentDirUtf16();
    // After a failed read the directory is empty, so a buffer with room gets an empty text and not
    // stale contents.
    if (buffer != nullptr && sizeInBytes > 0)
        ConvertTextEncoding(directory.c_str(), -1, CHAR_FORMAT_UTF16LE, buffer, sizeInBytes,
                            GetWideCharFormat());
    return buffer;
}

std::u16string GetCurrentDirText() {
    WinApiPreamble();
    const std::u16string directory = CurrentDirUtf16();
    const int bytes =
        ConvertTextEncoding(directory.c_str(), -1, CHAR_FORMAT_UTF16LE, nullptr, 0, GetWideCharFormat());
    // An empty directory would still measure as one terminator, so a failed read is tested on its
    // own.
    if (directory.empty() || bytes <= 0) return {};
    std::u16string converted(static_cast<std::size_t>(bytes) / 2 + 1, u'\0');
    ConvertTextEncoding(directory.c_str(), -1, CHAR_FORMAT_UTF16LE, converted.data(),
                        static_cast<int>(converted.size() * 2), GetWideCharFormat());
    // The string was sized with room for the terminator and one spare unit; cutting at the first
    // zero makes its size the length of the text.
    converted.resize(std::char_traits<char16_t>::length(converted.c_str()));
    return converted;
}

} // namespace VaVor
