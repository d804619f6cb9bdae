// The library's scanf-style reader. The text and the format are decoded into
// 32-bit codes and walked side by side; malformed text ends the scan with the
// fields stored so far.
#include "VaCharScan.h"

#include "VaMemory.h"

#include <climits>
#include <cmath>

namespace VaVor {

namespace {

// A decoded text stays on the stack when it fits with this margin.
constexpr int CodesStackBytes = 4096;
constexpr int CodesMargin = 64;
// Digits kept per part of a number (integer, fraction, exponent).
constexpr int MaxNumberDigits = 255;
// Beyond this an exponent scales every value to 0 or infinity anyway.
constexpr int MaxExponentValue = 100000;

// Only tab, line feed, carriage return and space count. The terminator 0 is not white, so loops
// that skip white codes stop at the end of a text by themselves.
bool IsWhiteCode(std::uint32_t code) {
    return code == 9 || code == 10 || code == 13 || code == 32;
}

// A text decoded into 32-bit codes, on the stack or in a block.
class DecodedCodes {
public:
    DecodedCodes() = default;
    // Codes may point into this object's own Stack, and the destructor frees Block. A copy would
    // point into another object and free the same block twice.
    DecodedCodes(const DecodedCodes&) = delete;
    DecodedCodes& operator=(const DecodedCodes&) = delete;
    ~DecodedCodes() {
        if (Block) MemFree(Block);
    }
    // False when the block cannot be allocated.
    bool Decode(const void* text, CHAR_FORMAT format) {
        // The call with a null destination only yields the decoded size in bytes; the second call
        // below does the writing.
        int bytes = DecodeTextToCodes(text, format, nullptr);
        // Fewer than 4 bytes cannot hold even one code, so the text counts as empty and a lone
        // terminator stands in for it.
        if (bytes < 4) {
            Stack[0] = 0;
            return true;
        }
        // Sizes are in bytes here: a decoded size of 4032 still uses Stack, while 4033 or more
        // goes to a block.
        if (bytes + CodesMargin > CodesStackBytes) {
            Block = VA_MEMALLOC(static_cast<std::size_t>(bytes) + CodesMargin);
            // On this path Codes still points at a Stack that was never filled, so Get must not be
            // used after false.
            if (Block == nullptr) return false;
            Codes = static_cast<std::uint32_t*>(Block);
        }
        DecodeTextToCodes(text, format, Codes);
        return true;
    }
    const std::uint32_t* Get() const { return Codes; }

private:
    std::uint32_t Stack[CodesStackBytes / 4];
    std::uint32_t* Codes = Stack;
    void* Block = nullptr;
};

// Returns -1 for anything that is not a digit of the radix, which is how a number ends. For
// example, 'f' gives 15 in radix 16 but -1 in radix 10, and '8' gives -1 in radix 8.
int DigitValue(std::uint32_t code, int radix) {
    int value;
    if (code >= '0' && code <= '9')
        value = static_cast<int>(code - '0');
    else if (code >= 'a' && code <= 'f')
        value = static_cast<int>(code - 'a') + 10;
    else if (code >= 'A' && code <= 'F')
        value = static_cast<int>(code - 'A') + 10;
    else
        return -1;
    return value < radix ? value : -1;
}

// Short and Int64 choose the size of an integer store, and Long turns a float store into a double
// one. An integer with Long is stored in 32 bits, as with None.
enum class ScanPrefix { None, Short, Long, Int64 };

// Walks format and text once, with two cursors that only move forward. Run handles the format
// between fields, and Field picks the reader for each "%". A reader returning false ends the scan,
// and the count so far is the result.
class Scanner {
public:
    Scanner(CHAR_FORMAT textFormat, int wideFlag, CHAR_FORMAT narrowArgFormat, CHAR_FORMAT wideArgFormat,
            const std::uint32_t* text, const std::uint32_t* format, va_list arguments)
        : TextFormat(textFormat), OwnKind(wideFlag ? wideArgFormat : narrowArgFormat),
          OtherKind(wideFlag ? narrowArgFormat : wideArgFormat), T(text), F(format) {
        // Fields are fetched from a private copy, so the caller's list is not advanced; the
        // destructor's va_end pairs with this.
        va_copy(Args, arguments);
    }
    ~Scanner() { va_end(Args); }
    Scanner(const Scanner&) = delete;
    Scanner& operator=(const Scanner&) = delete;

    int Run() {
        while (F[Fi] != 0) {
            if (IsWhiteCode(F[Fi])) {
                // A run of white space in the format matches any amount in the text, including
                // none. If the text ends there, the scan stops before the next field.
                Fi += SkipWhiteCodes(F + Fi);
                Ti += SkipWhiteCodes(T + Ti);
                if (T[Ti] == 0) break;
                continue;
            }
            if (F[Fi] != '%') {
                MatchLiteralRun();
                continue;
            }
            ++Fi;
            if (!Field()) break;
        }
        return Stored;
    }

private:
    // Compares a run of literal characters; after a mismatch (whose text
    // character is consumed) the rest of the run is passed over.
    void MatchLiteralRun() {
        // A mismatch does not stop the scan. With format "ab%d" and text "ax7", 'a' matches, 'x'
        // is consumed against 'b', and the field then reads 7.
        bool mismatch = false;
        while (F[Fi] != 0 && !IsWhiteCode(F[Fi]) && F[Fi] != '%') {
            if (!mismatch) {
                if (T[Ti] == F[Fi]) {
                    ++Ti;
                } else {
                    mismatch = true;
                    // The terminator is not consumed, so the cursor cannot leave the text.
                    if (T[Ti] != 0) ++Ti;
                }
            }
            ++Fi;
        }
    }

    // One "%" field; false when scanning stops.
    bool Field() {
        bool suppress = false;
        if (F[Fi] == '*') {
            // A suppressed field still consumes text, but it takes no argument and is not counted.
            suppress = true;
            ++Fi;
        }
        // INT_MAX stands for "no width given"; CharField tests for it to fall back to a single
        // unit.
        int width = INT_MAX;
        if (F[Fi] >= '0' && F[Fi] <= '9') {
            std::int64_t value = 0;
            // All width digits are consumed, but accumulation stops once the value reaches
            // INT_MAX, so the 64-bit sum cannot overflow. An explicit width of 0 ends the scan.
            for (; F[Fi] >= '0' && F[Fi] <= '9'; ++Fi)
                if (value < INT_MAX) value = value * 10 + (F[Fi] - '0');
            if (value == 0) return false;
            width = value > INT_MAX ? INT_MAX : static_cast<int>(value);
        }
        ScanPrefix prefix = ScanPrefix::None;
        if (F[Fi] == 'h' || F[Fi] == 'H') {
            prefix = ScanPrefix::Short;
            ++Fi;
        } else if (F[Fi] == 'l' || F[Fi] == 'L') {
            prefix = ScanPrefix::Long;
            // Codes are tested left to right, so a short format is not read past its terminator.
            // An 'I' without "64" after it is left in place and becomes the conversion 'I',
            // handled like 'i'.
            ++Fi;
        } else if (F[Fi] == 'I' && F[Fi + 1] == '6' && F[Fi + 2] == '4') {
            prefix = ScanPrefix::Int64;
            Fi += 3;
        }
        std::uint32_t conversion = F[Fi];
        // The format ended inside the field. Stepping over the terminator here would make Run read
        // beyond the format.
        if (conversion == 0) return false;
        ++Fi;

        switch (conversion) {
        case 'd':
        case 'D':
        case 'u':
        case 'U':
            return IntegerField(suppress, width, prefix, 10, false);
        case 'x':
        case 'X':
            return IntegerField(suppress, width, prefix, 16, false);
        case 'o':
        case 'O':
            return IntegerField(suppress, width, prefix, 8, false);
        case 'i':
        case 'I':
            return IntegerField(suppress, width, prefix, 10, true);
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
            return FloatField(suppress, width, prefix);
        case 'c':
            return CharField(suppress, width, OwnKind);
        case 'C':
            return CharField(suppress, width, OtherKind);
        case 's':
            return StringField(suppress, width, OwnKind);
        case 'S':
            return StringField(suppress, width, OtherKind);
        case '[':
            return SetField(suppress, width, prefix);
        case '%':
            // Unlike a literal run, a mismatch here ends the scan, and no white space is skipped
            // first.
            if (T[Ti] != '%') return false;
            ++Ti;
            return true;
        default:
            return false;
        }
    }

    // Skipped white space does not count against the width, but the sign and a radix prefix do.
    // The argument is fetched only after a digit was read, so a failed field leaves its target
    // untouched.
    bool IntegerField(bool suppress, int width, ScanPrefix prefix, int radix, bool chooseRadix) {
        Ti += SkipWhiteCodes(T + Ti);
        if (T[Ti] == 0) return false;
        int remaining = width;
        bool negative = false;
        if (remaining > 0 && T[Ti] == '-') {
            negative = true;
            ++Ti;
            --remaining;
        }
        bool anyDigit = false;
        // The prefix sets the radix: "0x1F" gives 31, "017" gives 15, and a lone "0" is complete
        // with the value 0.
        if (chooseRadix && remaining > 0 && T[Ti] == '0') {
            // The "0" of an octal or hexadecimal prefix is a digit of the value too.
            anyDigit = true;
            radix = 8;
            ++Ti;
            --remaining;
            if (remaining > 0 && T[Ti] == 'x') {
                radix = 16;
                ++Ti;
                --remaining;
            }
        }
        std::uint64_t value = 0;
        for (int count = 0; remaining > 0 && count < MaxNumberDigits; ++count, ++Ti, --remaining) {
            int digit = DigitValue(T[Ti], radix);
            if (digit < 0) break;
            // Unsigned arithmetic wraps modulo 2^64, so a number that is too long has a defined
            // result.
            value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
            anyDigit = true;
        }
        if (!anyDigit) return false;
        // Negating before narrowing keeps the low bits right for every target size: "-5" ends in
        // 0xFFFB when stored in 16 bits. Values too large are cut, so 70000 stored with Short
        // becomes 4464.
        if (negative) value = 0 - value;
        if (!suppress) {
            void* target = va_arg(Args, void*);
            if (prefix == ScanPrefix::Short)
                *static_cast<std::uint16_t*>(target) = static_cast<std::uint16_t>(value);
            else if (prefix == ScanPrefix::Int64)
                *static_cast<std::uint64_t*>(target) = value;
            else
                *static_cast<std::uint32_t*>(target) = static_cast<std::uint32_t>(value);
            ++Stored;
        }
        return true;
    }

    // Reads up to MaxNumberDigits decimal digits within the width into digits.
    int ReadDecimalDigits(int& remaining, std::uint8_t* digits) {
        int count = 0;
        while (remaining > 0 && count < MaxNumberDigits && T[Ti] >= '0' && T[Ti] <= '9') {
            digits[count++] = static_cast<std::uint8_t>(T[Ti] - '0');
            ++Ti;
            --remaining;
        }
        return count;
    }

    // Collects the digits of the three parts first, then computes the value from them. Either side
    // of the point may be empty, so ".5" and "5." are accepted, but not both.
    bool FloatField(bool suppress, int width, ScanPrefix prefix) {
        Ti += SkipWhiteCodes(T + Ti);
        if (T[Ti] == 0) return false;
        int remaining = width;
        bool negative = false;
        if (remaining > 0 && T[Ti] == '-') {
            negative = true;
            ++Ti;
            --remaining;
        }
        std::uint8_t integerDigits[MaxNumberDigits];
        std::uint8_t fractionDigits[MaxNumberDigits];
        std::uint8_t exponentDigits[MaxNumberDigits];
        int integerCount = ReadDecimalDigits(remaining, integerDigits);
        int fractionCount = 0;
        if (remaining > 0 && T[Ti] == '.') {
            ++Ti;
            --remaining;
            fractionCount = ReadDecimalDigits(remaining, fractionDigits);
        }
        if (integerCount == 0 && fractionCount == 0) return false;
        int exponent = 0;
        if (remaining > 0 && (T[Ti] == 'e' || T[Ti] == 'E')) {
            ++Ti;
            --remaining;
            bool negativeExponent = false;
            if (remaining > 0 && (T[Ti] == '+' || T[Ti] == '-')) {
                negativeExponent = T[Ti] == '-';
                ++Ti;
                --remaining;
            }
            int exponentCount = ReadDecimalDigits(remaining, exponentDigits);
            // The cap is tested before each step, so the exponent stays below 1000000 and the int
            // cannot overflow, however many digits follow.
            for (int i = 0; i < exponentCount; ++i)
                exponent =
                    exponent >= MaxExponentValue ? MaxExponentValue : exponent * 10 + exponentDigits[i];
            if (negativeExponent) exponent = -exponent;
        }

        double value = 0.0;
        double power = 1.0;
        // Goes from the last digit to the first, with power growing by tens: "307" adds 7, then 0,
        // then 300. At most 255 digits keep the sum finite.
        for (int i = integerCount - 1; i >= 0; --i) {
            value += integerDigits[i] * power;
            power *= 10.0;
        }
        double weight = 1.0;
        for (int i = 0; i < fractionCount; ++i) {
            weight /= 10.0;
            value += fractionDigits[i] * weight;
        }
        if (negative) value = -value;
        // Once the value is 0 or infinite further steps change nothing.
        for (; exponent > 0 && std::isfinite(value) && value != 0.0; --exponent) value *= 10.0;
        // At most one of the two loops runs, since the first never takes the exponent below 0. No
        // test for infinity is needed because the value is still finite here.
        for (; exponent < 0 && value != 0.0; ++exponent) value /= 10.0;

        if (!suppress) {
            void* target = va_arg(Args, void*);
            // The caller must pass a double pointer with the "l" prefix and a float pointer
            // otherwise.
            if (prefix == ScanPrefix::Long)
                *static_cast<double*>(target) = value;
            else
                *static_cast<float*>(target) = static_cast<float>(value);
            ++Stored;
        }
        return true;
    }

    // Writes one character in the target format within the room left of the
    // width (in target units); false when it does not fit.
    static bool WriteWithin(std::uint32_t code, CHAR_FORMAT target, std::uint8_t* destination,
                            std::int64_t& units, std::int64_t width) {
        // The unit size is checked first because it is a divisor below.
        int unit = GetEncodingUnitSize(target);
        if (unit <= 0) return false;
        // Computed in 64 bits, since an unlimited width times the unit size would overflow an int;
        // the result is then clamped for the call.
        std::int64_t room = (width - units) * unit;
        int written = WriteCharBounded(code, target, destination ? destination + units * unit : nullptr,
                                       room > INT_MAX ? INT_MAX : static_cast<int>(room));
        if (written == 0) return false;
        // One character may take several units: 4 bytes in a format with 2-byte units advance the
        // count by 2.
        units += written / unit;
        return true;
    }

    std::uint32_t ToTarget(std::uint32_t code, CHAR_FORMAT target) const {
        return target == TextFormat ? code : ConvertCharEncoding(code, TextFormat, target);
    }

    // Skips no white space and writes no terminator, so the target needs room for just the width
    // in units, or one unit when no width is given.
    bool CharField(bool suppress, int width, CHAR_FORMAT target) {
        if (T[Ti] == 0) return false;
        std::int64_t limit = width == INT_MAX ? 1 : width;
        std::uint8_t* destination = suppress ? nullptr : static_cast<std::uint8_t*>(va_arg(Args, void*));
        std::int64_t units = 0;
        while (T[Ti] != 0 && units < limit) {
            std::uint32_t code = ToTarget(T[Ti], target);
            // A code that converts to 0 is consumed without being written, so it cannot end the
            // output early.
            if (code != 0 && !WriteWithin(code, target, destination, units, limit)) break;
            ++Ti;
        }
        if (!suppress) ++Stored;
        return true;
    }

    // The width limits target units, not characters read. The terminator comes on top of it, so
    // "%5s" needs room for 6 units; without a width the text alone sets the length.
    bool StringField(bool suppress, int width, CHAR_FORMAT target) {
        Ti += SkipWhiteCodes(T + Ti);
        if (T[Ti] == 0) return false;
        std::uint8_t* destination = suppress ? nullptr : static_cast<std::uint8_t*>(va_arg(Args, void*));
        std::int64_t units = 0;
        while (T[Ti] != 0 && !IsWhiteCode(T[Ti]) && units < width) {
            std::uint32_t code = ToTarget(T[Ti], target);
            if (code != 0 && !WriteWithin(code, target, destination, units, width)) break;
            ++Ti;
        }
        if (!suppress) {
            int unit = GetEncodingUnitSize(target);
            if (unit > 0) WriteChar(0, target, destination + units * unit);
            ++Stored;
        }
        return true;
    }

    // Membership in a "[...]" set held as format codes; the ends of a range
    // count by their low eight bits.
    static bool InSet(std::uint32_t code, const std::uint32_t* set, int count) {
        for (int k = 0; k < count; ++k) {
            // A '-' at either end of the set stands for itself. In "a-f", 'c' fails against 'a',
            // then falls within 97 to 102 when k reaches the '-'.
            if (set[k] == '-' && k > 0 && k < count - 1) {
                std::uint32_t low = set[k - 1] & 0xFFu;
                std::uint32_t high = set[k + 1] & 0xFFu;
                // Reversed ends are swapped, so "f-a" means the same as "a-f".
                if (low > high) {
                    std::uint32_t swap = low;
                    low = high;
                    high = swap;
                }
                if (code >= low && code <= high) return true;
            } else if (set[k] == code) {
                return true;
            }
        }
        return false;
    }

    bool SetField(bool suppress, int width, ScanPrefix prefix) {
        if (prefix != ScanPrefix::None) return false;
        bool negated = false;
        if (F[Fi] == '^') {
            negated = true;
            ++Fi;
        }
        const std::uint32_t* set = F + Fi;
        // The first ']' closes the set, so the count can be 0: "[]" accepts no character and "[^]"
        // accepts any. A set that is never closed ends the scan.
        int count = 0;
        while (set[count] != 0 && set[count] != ']') ++count;
        if (set[count] == 0) return false;
        Fi += count + 1;

        if (T[Ti] == 0) return false;
        std::size_t start = Ti;
        std::uint8_t* destination = suppress ? nullptr : static_cast<std::uint8_t*>(va_arg(Args, void*));
        std::int64_t units = 0;
        // Comparing with negated inverts the test for "[^...]". White space is not skipped
        // beforehand and is matched like any other character.
        while (T[Ti] != 0 && units < width && InSet(T[Ti], set, count) != negated) {
            // Sets are written in the text format without conversion, whatever the wide flag says.
            if (!WriteWithin(T[Ti], TextFormat, destination, units, width)) break;
            ++Ti;
        }
        // With nothing matched the scan ends, and the target gets neither characters nor a
        // terminator.
        if (Ti == start) return false;
        if (!suppress) {
            int unit = GetEncodingUnitSize(TextFormat);
            if (unit > 0) WriteChar(0, TextFormat, destination + units * unit);
            ++Stored;
        }
        return true;
    }

    CHAR_FORMAT TextFormat;
    // With wide flag 0 this is the narrow argument format and OtherKind the wide one; otherwise
    // they trade places.
    CHAR_FORMAT OwnKind;
    CHAR_FORMAT OtherKind;
    // Both arrays are borrowed and must end in 0, which is the only bound the readers check.
    const std::uint32_t* T;
    const std::uint32_t* F;
    std::size_t Ti = 0;
    std::size_t Fi = 0;
    // Counts fields that were stored; suppressed fields and "%%" leave it unchanged.
    int Stored = 0;
    va_list Args;
};

} // namespace

int SkipWhiteCodes(const std::uint32_t* codes) {
    int index = 0;
    while (IsWhiteCode(codes[index])) ++index;
    return index;
}

int ScanTextCore(CHAR_FORMAT textFormat, int wideFlag, CHAR_FORMAT narrowArgFormat, CHAR_FORMAT wideArgFormat,
                 const void* text, const void* format, va_list arguments) {
    if (text == nullptr || format == nullptr) return 0;
    // Both decoded texts are declared before the scanner, which keeps pointers into them, so they
    // outlive it. A failed allocation returns 0, the same as a scan that stored nothing.
    DecodedCodes textCodes;
    if (!textCodes.Decode(text, textFormat)) return 0;
    DecodedCodes formatCodes;
    if (!formatCodes.Decode(format, textFormat)) return 0;
    Scanner scanner(textFormat, wideFlag, narrowArgFormat, wideArgFormat, textCodes.Get(), formatCodes.Get(),
                    arguments);
    return scanner.Run();
}

int ScanText(CHAR_FORMAT textFormat, int wideFlag, CHAR_FORMAT narrowArgFormat, CHAR_FORMAT wideArgFormat,
             const void* text, const void* format, ...) {
    // Each field that is not suppressed takes one pointer from this list, in format order.
    va_list arguments;
    va_start(arguments, format);
    int result = ScanTextCore(textFormat, wideFlag, narrowArgFormat, wideArgFormat, text, format, arguments);
    va_end(arguments);
    return result;
}

} // namespace VaVor
