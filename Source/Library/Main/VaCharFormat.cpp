// The library's printf-style formatter. The format string is decoded into
// 32-bit codes, walked code by code, and every character goes out through
// WriteCharBounded, so the result is in the text format whatever the format of
// the arguments. Floating-point digits are made in double precision with fmod
// and multiplications by 10 (not an exact decimal conversion), rounding once.
#include "VaCharFormat.h"

#include "VaBase.h"
#include "VaCharString.h"
#include "VaMemory.h"

#include <climits>
#include <cmath>

namespace VaVor {

namespace {

// The decoded format string stays on the stack when it fits with this margin.
constexpr int FormatCodesStackBytes = 4096;
// The margin is added to the decoded size before the test, so up to 4032 bytes, or 1008 codes with
// the final 0, stay on the stack.
constexpr int FormatCodesMargin = 64;
// Digits of a floating-point conversion: a precision up to this limit stays on
// the stack; a larger one takes a block, and when that fails it is cut to it.
constexpr int DigitPrecisionLimit = 1024;
// Room beside the precision digits: up to 309 integer digits, point, exponent.
constexpr int DigitExtraBytes = 352;
// PutFloat has two arrays of this size, one for the digit values and one for the finished text.
constexpr int DigitStackBytes = DigitPrecisionLimit + DigitExtraBytes;
// A string argument converted to the text format stays on the stack when it fits.
constexpr int StringStackBytes = 512;
// Digits in one width or precision run.
constexpr int MaxSpecDigits = 1024;
// Width of the decimal exponent of "e" forms.
constexpr int ExponentDigits = 3;

// The texts written for NaN and infinity, by precision.
constexpr const char* NanTexts[] = {"1", "1.", "1.$", "1.#R", "1.#QO", "1.#QNB", "1.#QNAN"};
constexpr const char* InfinityTexts[] = {"1", "1.", "1.$", "1.#J", "1.#IO", "1.#INF"};

constexpr char LowerHexDigits[] = "0123456789abcdef";
constexpr char UpperHexDigits[] = "0123456789ABCDEF";

enum class SizePrefix { None, H, L, LL, W, I, I32, I64 };

// One parsed conversion, filled by ParseSpecification and read by the Put methods of Formatter. A
// Width of -1 means none was given. Precision counts only while PrecisionGiven is true, as a
// negative "*" value withdraws it again.
struct ConversionSpec {
    bool Space = false;
    bool Alternate = false;
    bool Plus = false;
    bool Left = false;
    bool Zero = false;
    int Width = -1;
    bool PrecisionGiven = false;
    int Precision = -1;
    SizePrefix Prefix = SizePrefix::None;
    std::uint32_t Conversion = 0;
};

// The output buffer. Every write leaves room for the terminator; once no more
// than that room is left, the output is full and formatting stops.
class FormatOutput {
public:
    // The size is in bytes. A null buffer is allowed: nothing is stored, but Used still advances,
    // so the same run measures the text. Start must succeed before anything else is called,
    // because an unlisted format leaves Unit at -1.
    FormatOutput(CHAR_FORMAT format, void* buffer, std::int64_t sizeInBytes)
        : Format(format), Unit(GetEncodingUnitSize(format)), Buffer(static_cast<std::uint8_t*>(buffer)),
          Size(sizeInBytes) {}

    // Writes the terminator at the start; false when it does not fit.
    bool Start() {
        if (Unit <= 0 || Size < Unit) return false;
        if (WriteCharBounded(0, Format, Buffer, Clamp(Size)) == 0) return false;
        // A buffer of exactly one unit holds just the terminator, so it is full from the start and
        // the format string is not walked.
        Full = Room() <= 0;
        return true;
    }
    // Writes the terminator after the last unit; the units written.
    int Finish() {
        // The reserve kept by Room guarantees space for this unit even after truncation. The
        // result leaves out the terminator and counts what was written, not what the whole text
        // would have needed.
        WriteCharBounded(0, Format, Buffer ? Buffer + Used : nullptr, Clamp(Size - Used));
        return static_cast<int>(Used / Unit);
    }

    bool IsFull() const { return Full; }
    int UnitSize() const { return Unit; }
    CHAR_FORMAT TextFormat() const { return Format; }
    // Units that can still be written before the terminator.
    std::int64_t RoomUnits() const { return Full ? 0 : Room() / Unit; }

    // One character, written only when it fits together with the terminator.
    void Put(std::uint32_t code) {
        // Code 0 is what ConvertCharEncoding gives for a character without a mapping. Dropping it
        // here keeps a terminator from landing in the middle of the text.
        if (Full || code == 0) return;
        // WriteCharBounded yields 0 for a character that does not fit or has no form in the
        // format, and then Used stays where it is.
        int written = WriteCharBounded(code, Format, Buffer ? Buffer + Used : nullptr, Clamp(Room()));
        Used += written;
        if (Room() <= 0) Full = true;
    }
    // A zero or negative count writes nothing, so callers pass their padding without checking
    // whether the text is already wider than the field.
    void PutRepeated(std::uint32_t code, std::int64_t count) {
        for (; count > 0 && !Full; --count) Put(code);
    }
    void PutAscii(const char* text, int length) {
        // The cast to unsigned char stops a char with its high bit set from being sign-extended
        // into a huge code.
        for (int i = 0; i < length && !Full; ++i) Put(static_cast<unsigned char>(text[i]));
    }
    // Units of text already in the output format, cut to the room at a
    // character boundary so that no character is split.
    void PutUnits(const std::uint8_t* text, std::int64_t units) {
        if (Full || units <= 0) return;
        std::int64_t room = RoomUnits();
        // With UTF-8 and room for 2 units, a text of "a" and a two-byte character is cut to 1
        // unit, since the second character would end at unit 3.
        if (units > room) units = CharBoundaryUnits(text, units, room);
        if (units <= 0) return;
        std::int64_t bytes = units * Unit;
        if (Buffer) CopyBytes(Buffer + Used, text, static_cast<std::size_t>(bytes));
        Used += bytes;
        if (Room() <= 0) Full = true;
    }
    // The largest number of whole characters' units, at most limit, of a text
    // of length units.
    std::int64_t CharBoundaryUnits(const std::uint8_t* text, std::int64_t length, std::int64_t limit) const {
        std::int64_t position = 0;
        while (position < limit && position < length) {
            int bytes = GetCharByteCount(text + position * Unit, Format);
            // An invalid character gives a byte count of -1 and is stepped over as one unit, which
            // keeps the loop moving. Otherwise the bytes are rounded up to whole units.
            std::int64_t units = bytes > 0 ? (bytes + Unit - 1) / Unit : 1;
            if (position + units > limit) break;
            position += units;
        }
        return position;
    }

private:
    // Sizes are kept in 64 bits here while WriteCharBounded takes an int, so larger room is
    // reported as INT_MAX and negative room as 0.
    static int Clamp(std::int64_t bytes) {
        if (bytes < 0) return 0;
        return bytes > INT_MAX ? INT_MAX : static_cast<int>(bytes);
    }
    // Bytes left once the terminator's unit is set aside. All writers test against this value,
    // which is why Finish can rely on that unit.
    std::int64_t Room() const { return Size - Used - Unit; }

    CHAR_FORMAT Format;
    int Unit;
    std::uint8_t* Buffer;
    // In bytes and 64 bits wide: INT_MAX units of a 4-byte format are 8589934588 bytes, more than
    // an int holds.
    std::int64_t Size;
    // Bytes written so far without the terminator; also the offset of the next write.
    std::int64_t Used = 0;
    bool Full = false;
};

// ---- Floating-point digits ----
//
// Digits are made as values 0 to radix - 1. Rounding happens once: when the
// rest after the last digit, scaled to the next digit, is strictly greater
// than half the radix, one unit of the last digit is carried through the
// digits already made (adding the unit to the double instead would overshoot
// when the rest is nearly a whole unit, as in 23.4559999... for 23.456).

// Adds one unit to the last of count digits; true when the carry runs out of
// the first digit (every digit is then 0).
bool CarryDigits(std::uint8_t* digits, int count, int radix) {
    // Works from the last digit to the first. In radix 10, 1 9 9 becomes 2 0 0 and returns false,
    // while 9 9 becomes 0 0 and returns true, leaving the caller to supply the new leading 1.
    for (int i = count - 1; i >= 0; --i) {
        if (++digits[i] < radix) return false;
        digits[i] = 0;
    }
    return true;
}

// Scales a value into [1, 10) by steps of 10, counting the exponent; 0 stays 0.
void ScaleDecimal(double value, double* mantissa, int* exponent) {
    // The value must be finite and not negative: an infinity or a negative number would keep one
    // of the loops running forever. PutFloat ensures this by passing the absolute value and
    // handling infinities apart. 1234 gives 1.234 with exponent 3, and 0.05 gives 5 with exponent
    // -2.
    int x = 0;
    if (value != 0.0) {
        while (value >= 10.0) {
            value /= 10.0;
            ++x;
        }
        while (value < 1.0) {
            value *= 10.0;
            --x;
        }
    }
    *mantissa = value;
    *exponent = x;
}

// The leading digit of a value in [0, 10) and count digits after it, with
// their rounding; the exponent follows a carry into a new leading digit.
void RoundedMantissa(double value, int count, std::uint8_t* digits, int* exponent) {
    // Fills count + 1 entries of digits, the leading one included. The scaling comes first because
    // it sets the exponent that a carry may raise afterwards.
    double mantissa;
    ScaleDecimal(value, &mantissa, exponent);
    int digit = static_cast<int>(std::fmod(mantissa, 10.0));
    digits[0] = static_cast<std::uint8_t>(digit);
    double fraction = mantissa - digit;
    for (int i = 1; i <= count; ++i) {
        fraction *= 10.0;
        digit = static_cast<int>(std::fmod(fraction, 10.0));
        digits[i] = static_cast<std::uint8_t>(digit);
        fraction -= digit;
    }
    // An exact half is not rounded up: 2.5 with count 0 leaves a rest of 0.5, and 5.0 > 5.0 is
    // false, so the digit stays 2.
    if (fraction * 10.0 > 5.0 && CarryDigits(digits, count + 1, 10)) {
        // For 9.96 with count 1 the digits 9 9 carry to 0 0. Setting the first to 1 and raising
        // the exponent gives 1.0 times 10 to the 1; the remaining zeros are already right.
        digits[0] = 1;
        ++*exponent;
    }
}

// Appends the exponent in decimal and returns the characters added, without a terminator. Letter
// "e", exponent 5 and a minimum of 3 give "e+005"; letter "p", exponent -3 and a minimum of 1 give
// "p-3".
int PutExponent(char* text, char letter, int exponent, int minimumDigits) {
    int length = 0;
    text[length++] = letter;
    text[length++] = exponent < 0 ? '-' : '+';
    // Negating in unsigned arithmetic stays defined even for the smallest int, whose absolute
    // value an int cannot hold.
    unsigned magnitude =
        exponent < 0 ? 0u - static_cast<unsigned>(exponent) : static_cast<unsigned>(exponent);
    char reversed[16];
    int count = 0;
    // The digits come out last one first and are turned round when copied. The do loop makes sure
    // that exponent 0 still yields one digit.
    do {
        reversed[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    while (count < minimumDigits) reversed[count++] = '0';
    while (count > 0) text[length++] = reversed[--count];
    return length;
}

// The "f" form of a value >= 0; returns the text's length.
int FixedText(double value, int precision, bool alternate, std::uint8_t* digits, char* text) {
    // Integer digits and fraction digits go into one array without a gap, so a rounding carry can
    // run from the fraction into the integer part. The point is placed when the text is built.
    int integerCount = 0;
    double integer = value - std::fmod(value, 1.0);
    double fraction = std::fmod(value, 1.0);
    if (value < 1.0) {
        // The loop for the integer part would produce no digit for a value below 1, so the 0
        // before the point is stored here.
        digits[integerCount++] = 0;
    } else {
        // Takes the integer digits from the right: 123 is stored as 3 2 1, and the swap loop below
        // turns it into 1 2 3.
        while (integer >= 1.0) {
            int digit = static_cast<int>(std::fmod(integer, 10.0));
            digits[integerCount++] = static_cast<std::uint8_t>(digit);
            integer = (integer - digit) / 10.0;
        }
        for (int a = 0, b = integerCount - 1; a < b; ++a, --b) {
            std::uint8_t swap = digits[a];
            digits[a] = digits[b];
            digits[b] = swap;
        }
    }
    for (int i = 0; i < precision; ++i) {
        fraction *= 10.0;
        int digit = static_cast<int>(std::fmod(fraction, 10.0));
        digits[integerCount + i] = static_cast<std::uint8_t>(digit);
        fraction -= digit;
    }
    // The rest must be more than half a unit: 0.5 with precision 0 stays "0". 9.96 with precision
    // 1 has digits 9 9 and a rest of about 0.6, so they carry to 0 0, the shift makes 1 0 0 and
    // the text is "10.0".
    if (fraction * 10.0 > 5.0 && CarryDigits(digits, integerCount + precision, 10)) {
        // 99.9 became 00.0: a new leading 1.
        for (int i = integerCount + precision; i > 0; --i) digits[i] = digits[i - 1];
        digits[0] = 1;
        // The new digit belongs to the integer part, so the point moves one place right while the
        // number of fraction digits stays the same.
        ++integerCount;
    }
    // The text gets no terminator; callers go by the returned length. The point is left out when
    // no digit follows it, unless "#" asked for it.
    int length = 0;
    for (int i = 0; i < integerCount; ++i) text[length++] = static_cast<char>('0' + digits[i]);
    if (precision > 0 || alternate) text[length++] = '.';
    for (int i = 0; i < precision; ++i) text[length++] = static_cast<char>('0' + digits[integerCount + i]);
    return length;
}

// Needs precision + 1 digit entries. 1234.5 with precision 2 has the digits 1 2 3 and the exponent
// 3, which gives "1.23e+003".
int ExponentText(double value, int precision, bool alternate, bool upper, std::uint8_t* digits, char* text) {
    int exponent;
    RoundedMantissa(value, precision, digits, &exponent);
    int length = 0;
    text[length++] = static_cast<char>('0' + digits[0]);
    if (precision > 0 || alternate) text[length++] = '.';
    for (int i = 1; i <= precision; ++i) text[length++] = static_cast<char>('0' + digits[i]);
    return length + PutExponent(text + length, upper ? 'E' : 'e', exponent, ExponentDigits);
}

int GeneralText(double value, int precision, bool precisionGiven, bool alternate, bool upper,
                std::uint8_t* digits, char* text) {
    // Here the precision counts significant digits, not digits after the point. It is 6 when not
    // given, and 0 is taken as 1 because a leading digit is always made.
    int p = !precisionGiven ? 6 : (precision == 0 ? 1 : precision);
    int exponent;
    // The form is chosen by the exponent after rounding, so a value that rounds up to the next
    // power of ten is judged by that power.
    RoundedMantissa(value, p - 1, digits, &exponent);
    // Position of the last nonzero digit after the leading one, -1 when none.
    int last = -1;
    // The search stops before the leading digit, which is kept even when it is 0. Trailing zeros
    // are found here so that the forms below can drop them unless "#" is set.
    for (int i = p - 1; i >= 1; --i) {
        if (digits[i] != 0) {
            last = i - 1;
            break;
        }
    }
    // The fixed forms round the value again at their own precision, which
    // lands on the same digits as the rounding above.
    if (exponent >= 0 && exponent < p) {
        // 123.4 with p = 6 has the digits 1 2 3 4 0 0, so last is 2 and the exponent 2, leaving 2
        // - 2 + 1 = 1 digit after the point: "123.4".
        int fixedPrecision = alternate ? p - exponent - 1 : last - exponent + 1;
        // 100 has last = -1 and exponent 2, which gives -2. No digits after the point are wanted
        // then.
        if (fixedPrecision < 0) fixedPrecision = 0;
        return FixedText(value, fixedPrecision, alternate, digits, text);
    }
    // Small values are first written with all p significant digits and then shortened. For 0.00012
    // with p = 6 the exponent is -4, so the precision is 9 and the text "0.000120000".
    if (exponent >= -4 && exponent < 0) {
        int length = FixedText(value, p - exponent - 1, alternate, digits, text);
        if (!alternate) {
            int point = 0;
            while (point < length && text[point] != '.') ++point;
            // Keeps the point, the zeros in front of the first significant digit and the digits up
            // to the last nonzero one. In "0.000120000" last is 0, so 1 + 1 + (0 + 4 + 1) = 7
            // characters remain: "0.00012".
            int keep = point + 1 + (last - exponent + 1);
            if (keep < length) length = keep;
        }
        return length;
    }
    // All other exponents use the exponent form. 1.5e10 has last = 0, so one digit follows the
    // point: "1.5e+010". For 1e10 last is -1 and the point goes as well: "1e+010".
    int count = alternate ? p - 1 : last + 1;
    int length = 0;
    text[length++] = static_cast<char>('0' + digits[0]);
    if (count > 0 || alternate) text[length++] = '.';
    for (int i = 1; i <= count; ++i) text[length++] = static_cast<char>('0' + digits[i]);
    return length + PutExponent(text + length, upper ? 'E' : 'e', exponent, ExponentDigits);
}

int HexFloatText(double value, int precision, bool alternate, bool upper, std::uint8_t* digits, char* text) {
    // Scales into [1, 2) by powers of two, so the leading hex digit is 1, or 0 for the value 0.
    // 10.0 becomes 1.25 with exponent 3, and with precision 6 the text is "0x1.400000p+3". Like
    // ScaleDecimal, this needs a finite value that is not negative.
    double mantissa = value;
    int exponent = 0;
    if (mantissa != 0.0) {
        while (mantissa >= 2.0) {
            mantissa /= 2.0;
            ++exponent;
        }
        while (mantissa < 1.0) {
            mantissa *= 2.0;
            --exponent;
        }
    }
    int digit = static_cast<int>(mantissa);
    digits[0] = static_cast<std::uint8_t>(digit);
    double fraction = mantissa - digit;
    for (int i = 1; i <= precision; ++i) {
        fraction *= 16.0;
        digit = static_cast<int>(fraction);
        digits[i] = static_cast<std::uint8_t>(digit);
        fraction -= digit;
    }
    if (fraction * 16.0 > 8.0) {
        // The result can be ignored: the leading digit is at most 1 here, so in radix 16 it takes
        // a carry without running over.
        CarryDigits(digits, precision + 1, 16);
        // 1.fff... became 2.000...: back into [1, 2).
        if (digits[0] >= 2) {
            // 1.75 with precision 0 rounds to 2, which is written as 1 with the exponent raised by
            // one: "0x1p+1". The digits behind it are already 0 after such a carry.
            digits[0] = 1;
            ++exponent;
        }
    }
    const char* hex = upper ? UpperHexDigits : LowerHexDigits;
    int length = 0;
    // The "0x" stays in lower case for both "a" and "A"; the digits and the exponent letter follow
    // the conversion.
    text[length++] = '0';
    text[length++] = 'x';
    text[length++] = hex[digits[0]];
    if (precision > 0 || alternate) text[length++] = '.';
    for (int i = 1; i <= precision; ++i) text[length++] = hex[digits[i]];
    return length + PutExponent(text + length, upper ? 'P' : 'p', exponent, 1);
}

// The text of NaN or infinity.
int SpecialFloatText(bool isNan, std::uint32_t conversion, const ConversionSpec& spec, int precision,
                     char* text) {
    // c becomes the number of characters wanted after the point. For "g" the precision counts the
    // leading 1 too, hence one less and 5 by default; the other forms use the precision itself, 6
    // by default.
    bool general = conversion == 'g' || conversion == 'G';
    int c;
    if (general)
        c = !spec.PrecisionGiven ? 5 : (precision == 0 ? 0 : precision - 1);
    else
        c = !spec.PrecisionGiven ? 6 : precision;
    int length = 0;
    bool hex = conversion == 'a' || conversion == 'A';
    if (hex) {
        text[length++] = '0';
        text[length++] = 'x';
    }
    int start = length;
    if (c == 0) {
        text[length++] = '1';
        if (spec.Alternate) text[length++] = '.';
    } else {
        // The tables are indexed by c + 1 and the cap selects the last entry for larger c. A
        // precision of 2 thus gives "1.#R" for NaN and "1.#J" for infinity.
        const char* entry = isNan ? NanTexts[(c < 5 ? c : 5) + 1] : InfinityTexts[(c < 4 ? c : 4) + 1];
        for (; *entry; ++entry) text[length++] = *entry;
        // Pads to the full precision, counting from start so that "0x" is left out. With the
        // default c = 6, "1.#INF" has 6 characters and grows to 8: "1.#INF00". The "g" form is not
        // padded.
        if (!general)
            while (length - start < c + 2) text[length++] = '0';
    }
    // The exponent is a fixed zero, so "e" writes infinity as "1.#INF00e+000". "f" and "g" add
    // none.
    if (conversion == 'e' || conversion == 'E') {
        const char* suffix = conversion == 'e' ? "e+000" : "E+000";
        for (; *suffix; ++suffix) text[length++] = *suffix;
    } else if (hex) {
        text[length++] = conversion == 'a' ? 'p' : 'P';
        text[length++] = '+';
        text[length++] = '0';
    }
    return length;
}

// Walks the decoded format and writes to a FormatOutput. "c" and "s" read arguments in OwnKind,
// "C" and "S" in OtherKind; the wide flag decides which of the two formats is which.
class Formatter {
public:
    Formatter(FormatOutput& output, int wideFlag, CHAR_FORMAT narrowArgFormat, CHAR_FORMAT wideArgFormat,
              va_list arguments)
        : Out(output), OwnKind(wideFlag ? wideArgFormat : narrowArgFormat),
          OtherKind(wideFlag ? narrowArgFormat : wideArgFormat) {
        // Works on its own copy of the argument list, so the caller's list is not advanced and the
        // caller still ends it. The destructor ends this copy, and copying is deleted because each
        // copy needs exactly one va_end.
        va_copy(Args, arguments);
    }
    ~Formatter() { va_end(Args); }
    Formatter(const Formatter&) = delete;
    Formatter& operator=(const Formatter&) = delete;

    // The codes must end with 0. A full output stops the walk early, and the arguments of the
    // conversions left over are not fetched.
    void Run(const std::uint32_t* codes) {
        std::size_t i = 0;
        while (!Out.IsFull() && codes[i] != 0) {
            if (codes[i] != '%') {
                Out.Put(codes[i++]);
                continue;
            }
            // Looking one code ahead stays inside the array, because the current code is "%" and
            // the final 0 comes after it at the latest.
            if (codes[i + 1] == '%') {
                Out.Put('%');
                i += 2;
                continue;
            }
            i = ParseSpecification(codes, i + 1);
        }
    }

private:
    // Parses and runs one conversion starting after its "%"; returns where
    // the walk goes on. A code not allowed at its place drops the
    // conversion and is taken as ordinary text.
    std::size_t ParseSpecification(const std::uint32_t* codes, std::size_t j) {
        // The flags below enforce the order: flags, width, precision, prefix, conversion. Each
        // part closes the ones before it, and a prefix leaves room for nothing but the conversion
        // letter.
        ConversionSpec spec;
        bool widthOrPrecisionSeen = false;
        bool pointSeen = false;
        bool prefixSeen = false;
        for (;;) {
            std::uint32_t c = codes[j];
            // The format ended inside a conversion. Nothing is written, and Run stops at the same
            // 0.
            if (c == 0) return j;
            if (!prefixSeen && !widthOrPrecisionSeen && (c == ' ' || c == '#' || c == '+' || c == '-')) {
                if (c == ' ') spec.Space = true;
                if (c == '#') spec.Alternate = true;
                if (c == '+') spec.Plus = true;
                if (c == '-') spec.Left = true;
                ++j;
                continue;
            }
            // A 0 is a flag only in front of the width. In "%08.3f" the 0 sets Zero, 8 becomes the
            // width and 3 the precision; in "%.05f" the 0 is part of the precision.
            if (!prefixSeen && !widthOrPrecisionSeen && c == '0') {
                spec.Zero = true;
                ++j;
                continue;
            }
            if (!prefixSeen && c >= '0' && c <= '9') {
                // Unsigned, so a long run of digits wraps instead of overflowing a signed int. A
                // result that turns negative is handled by SetWidthOrPrecision.
                std::uint32_t value = 0;
                for (int count = 0; count < MaxSpecDigits && codes[j] >= '0' && codes[j] <= '9'; ++count, ++j)
                    value = value * 10u + (codes[j] - '0');
                SetWidthOrPrecision(spec, pointSeen, static_cast<int>(value));
                widthOrPrecisionSeen = true;
                continue;
            }
            if (!prefixSeen && c == '*') {
                // Takes its int from the list at once, ahead of the converted value. "%*.*f"
                // therefore expects width, precision and double in that order.
                SetWidthOrPrecision(spec, pointSeen, va_arg(Args, int));
                widthOrPrecisionSeen = true;
                ++j;
                continue;
            }
            if (!prefixSeen && !pointSeen && c == '.') {
                pointSeen = true;
                widthOrPrecisionSeen = true;
                spec.PrecisionGiven = true;
                // A point without digits means precision 0, as in "%.f". Digits or "*" after it
                // replace this value.
                spec.Precision = 0;
                ++j;
                continue;
            }
            if (!prefixSeen && (c == 'h' || c == 'l' || c == 'w' || c == 'I')) {
                ++j;
                if (c == 'h') {
                    spec.Prefix = SizePrefix::H;
                } else if (c == 'w') {
                    spec.Prefix = SizePrefix::W;
                } else if (c == 'l') {
                    spec.Prefix = SizePrefix::L;
                    if (codes[j] == 'l') {
                        spec.Prefix = SizePrefix::LL;
                        ++j;
                    }
                } else {
                    spec.Prefix = SizePrefix::I;
                    // The second code is read only after the first has matched "3", or "6" below,
                    // so the look ahead cannot pass the final 0.
                    if (codes[j] == '3' && codes[j + 1] == '2') {
                        spec.Prefix = SizePrefix::I32;
                        j += 2;
                    } else if (codes[j] == '6' && codes[j + 1] == '4') {
                        spec.Prefix = SizePrefix::I64;
                        j += 2;
                    }
                }
                prefixSeen = true;
                widthOrPrecisionSeen = true;
                continue;
            }
            if (!IsConversion(c)) {
                // The character is ordinary text; a "%" here is written, not
                // taken as the start of another conversion.
                if (c == '%') {
                    Out.Put('%');
                    return j + 1;
                }
                return j;
            }
            spec.Conversion = c;
            // Each conversion fetches its own argument here, even when the output has become full,
            // and the walk goes on behind the letter.
            Convert(spec);
            return j + 1;
        }
    }

    static void SetWidthOrPrecision(ConversionSpec& spec, bool pointSeen, int value) {
        if (pointSeen) {
            // A negative precision from "*" counts as not given, so the conversion's default
            // applies. A negative width becomes 0 and does not switch on left alignment.
            spec.PrecisionGiven = value >= 0;
            spec.Precision = value >= 0 ? value : -1;
        } else {
            spec.Width = value >= 0 ? value : 0;
        }
    }

    // Must agree with the switch in Convert: a letter accepted here without a case there writes
    // nothing and leaves its argument in the list, which shifts all later conversions.
    static bool IsConversion(std::uint32_t c) {
        switch (c) {
        case 'c':
        case 'C':
        case 'd':
        case 'i':
        case 'u':
        case 'o':
        case 'x':
        case 'X':
        case 'p':
        case 's':
        case 'S':
        case 'e':
        case 'E':
        case 'f':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
        case 'n':
        case 'Z':
            return true;
        default:
            return false;
        }
    }

    // Each Put method takes exactly one argument, which keeps the list in step with the format
    // string.
    void Convert(const ConversionSpec& spec) {
        switch (spec.Conversion) {
        case 'c':
            PutCharacter(spec, OwnKind);
            break;
        case 'C':
            PutCharacter(spec, OtherKind);
            break;
        case 's':
            PutString(spec, OwnKind);
            break;
        case 'S':
            PutString(spec, OtherKind);
            break;
        case 'd':
        case 'i':
        case 'u':
        case 'o':
        case 'x':
        case 'X':
        case 'p':
            PutInteger(spec);
            break;
        case 'e':
        case 'E':
        case 'f':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            PutFloat(spec);
            break;
        default: // "n" and "Z" write nothing and take no argument.
            break;
        }
    }

    std::int64_t Width(const ConversionSpec& spec) const { return spec.Width > 0 ? spec.Width : 0; }

    void PutCharacter(const ConversionSpec& spec, CHAR_FORMAT argumentFormat) {
        unsigned slot = va_arg(Args, unsigned);
        int unit = GetEncodingUnitSize(argumentFormat);
        // Narrow characters arrive promoted to int, so a signed char of 0xE9 comes in as
        // 0xFFFFFFE9. The mask brings it back to 0xE9.
        std::uint32_t code = unit == 1 ? (slot & 0xFFu) : unit == 2 ? (slot & 0xFFFFu) : slot;
        if (argumentFormat != Out.TextFormat())
            code = ConvertCharEncoding(code, argumentFormat, Out.TextFormat());
        // The character counts as one column however many units it takes, so "%5c" gets 4 padding
        // characters. They are written even when the character has no mapping and is dropped.
        std::int64_t padding = Width(spec) - 1;
        if (spec.Left) {
            Out.Put(code);
            Out.PutRepeated(' ', padding);
        } else {
            Out.PutRepeated(spec.Zero ? '0' : ' ', padding);
            Out.Put(code);
        }
    }

    void PutString(const ConversionSpec& spec, CHAR_FORMAT argumentFormat) {
        const void* argument = va_arg(Args, const void*);
        // A null string writes nothing at all, not even the padding. Its argument has already been
        // fetched, so later conversions stay in step.
        if (argument == nullptr) return;
        CHAR_FORMAT textFormat = Out.TextFormat();
        int unit = Out.UnitSize();
        const std::uint8_t* text = static_cast<const std::uint8_t*>(argument);
        std::uint8_t stackBuffer[StringStackBytes];
        void* block = nullptr;
        std::int64_t length;
        if (argumentFormat == textFormat) {
            // Text already in the output format is used in place, without a copy.
            length = GetTextLength(textFormat, argument);
        } else {
            // Reserves eight output units for each source unit and for the terminator. 31 units
            // going to UTF-16 need 32 * 2 * 8 = 512 bytes and just fit the stack buffer; 32 units
            // need 528 and take a block.
            std::int64_t needed =
                (static_cast<std::int64_t>(GetTextLength(argumentFormat, argument)) + 1) * unit * 8;
            std::uint8_t* converted = stackBuffer;
            if (needed > StringStackBytes) {
                // ConvertTextEncoding takes its size as an int, so a longer string is left out.
                if (needed > INT_MAX) return;
                block = VA_MEMALLOC(static_cast<std::size_t>(needed));
                if (block == nullptr) return;
                converted = static_cast<std::uint8_t*>(block);
            } else {
                needed = StringStackBytes;
            }
            int written = ConvertTextEncoding(argument, -1, argumentFormat, converted,
                                              static_cast<int>(needed), textFormat);
            // The byte count includes the terminator, which is taken off again. A failed
            // conversion, 0 or -1, gives an empty string that is still padded to the width.
            length = written > unit ? written / unit - 1 : 0;
            text = converted;
        }
        // The precision limits the string in output units, not characters, and the cut falls on a
        // character boundary.
        if (spec.PrecisionGiven && length > spec.Precision)
            length = Out.CharBoundaryUnits(text, length, spec.Precision);
        std::int64_t padding = Width(spec) - length;
        if (spec.Left) {
            Out.PutUnits(text, length);
            Out.PutRepeated(' ', padding);
        } else {
            Out.PutRepeated(spec.Zero ? '0' : ' ', padding);
            Out.PutUnits(text, length);
        }
        // Freed last, because text points into this block while it is written.
        if (block) MemFree(block);
    }

    void PutInteger(const ConversionSpec& spec) {
        std::uint32_t conversion = spec.Conversion;
        bool isSigned = conversion == 'd' || conversion == 'i';
        // All other prefixes, "l" included, leave the argument at the size of an int.
        bool wide = spec.Prefix == SizePrefix::LL || spec.Prefix == SizePrefix::I64;
        std::uint64_t magnitude;
        bool negative = false;
        if (conversion == 'p') {
            magnitude = reinterpret_cast<std::uintptr_t>(va_arg(Args, void*));
        } else if (isSigned) {
            std::int64_t value;
            if (wide)
                value = va_arg(Args, long long);
            else if (spec.Prefix == SizePrefix::H)
                value = static_cast<std::int16_t>(va_arg(Args, int));
            else
                value = va_arg(Args, int);
            negative = value < 0;
            // Negated in unsigned arithmetic, so the smallest 64-bit value gets its right
            // magnitude, 9223372036854775808.
            magnitude = negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
        } else {
            if (wide)
                magnitude = va_arg(Args, unsigned long long);
            else if (spec.Prefix == SizePrefix::H)
                magnitude = static_cast<std::uint16_t>(va_arg(Args, unsigned));
            else
                magnitude = va_arg(Args, unsigned);
        }

        std::uint32_t radix = conversion == 'o'                                               ? 8
                              : (conversion == 'x' || conversion == 'X' || conversion == 'p') ? 16
                                                                                              : 10;
        const char* digitsOf = conversion == 'x' ? LowerHexDigits : UpperHexDigits;
        // Large enough for 64 bits in the smallest radix used: octal needs 22 digits.
        char digits[32];
        int digitCount = 0;
        std::uint64_t rest = magnitude;
        // Stores the digits from the last to the first; putNumber reads them backwards. The do
        // loop gives the value 0 its one digit.
        do {
            digits[digitCount++] = digitsOf[Mod64By32(&rest, radix)];
        } while (rest != 0);

        char sign = 0;
        // A minus comes first, then "+", which overrides the space flag. Unsigned conversions and
        // "p" get no sign.
        if (isSigned) sign = negative ? '-' : spec.Plus ? '+' : spec.Space ? ' ' : 0;
        const char* prefix = "";
        // The prefix depends on the conversion alone, so a value of 0 gets it as well: "%#x"
        // writes "0x0".
        if (spec.Alternate) {
            if (conversion == 'o') prefix = "0";
            if (conversion == 'x') prefix = "0x";
            if (conversion == 'X' || conversion == 'p') prefix = "0X";
        }
        int prefixLength = prefix[0] == 0 ? 0 : prefix[1] == 0 ? 1 : 2;

        std::int64_t precision = spec.PrecisionGiven ? spec.Precision : 1;
        // Pointers have at least 8 digits: 0x1234 is written as 00001234. The rule for 0 below
        // still holds, so a null pointer is a single "0".
        if (conversion == 'p' && precision < 8) precision = 8;
        // A value of 0 is one "0" whatever the precision.
        std::int64_t leadingZeros = magnitude == 0 ? 0 : precision - digitCount;
        if (leadingZeros < 0) leadingZeros = 0;
        // The 0 flag has no effect beside a precision, which sets the zeros itself, or beside left
        // alignment.
        bool zeroPad = spec.Zero && !spec.PrecisionGiven && !spec.Left;
        // "%8.3d" of -5 has one digit, two leading zeros and a sign, so 8 - 1 - 0 - 2 - 1 = 4
        // spaces go in front: "    -005".
        std::int64_t padding = Width(spec) - (sign ? 1 : 0) - prefixLength - leadingZeros - digitCount;

        auto putNumber = [&] {
            Out.PutRepeated('0', leadingZeros);
            for (int k = digitCount - 1; k >= 0 && !Out.IsFull(); --k)
                Out.Put(static_cast<unsigned char>(digits[k]));
        };
        if (spec.Left) {
            if (sign) Out.Put(sign);
            Out.PutAscii(prefix, prefixLength);
            putNumber();
            Out.PutRepeated(' ', padding);
        } else if (zeroPad) {
            // Sign and prefix go before the zeros: "%08d" of -5 has a padding of 6 and gives
            // "-0000005".
            if (sign) Out.Put(sign);
            Out.PutAscii(prefix, prefixLength);
            Out.PutRepeated('0', padding);
            putNumber();
        } else {
            Out.PutRepeated(' ', padding);
            if (sign) Out.Put(sign);
            Out.PutAscii(prefix, prefixLength);
            putNumber();
        }
    }

    void PutFloat(const ConversionSpec& spec) {
        // A float argument is promoted to double by the call, so one fetch serves both; the size
        // prefix plays no part.
        double value = va_arg(Args, double);
        std::uint32_t conversion = spec.Conversion;
        int valueClass = ClassifyDouble(value);
        bool isNan = (valueClass & (DOUBLE_CLASS_SIGNALING_NAN | DOUBLE_CLASS_QUIET_NAN)) != 0;
        bool isInfinity =
            (valueClass & (DOUBLE_CLASS_NEGATIVE_INFINITY | DOUBLE_CLASS_POSITIVE_INFINITY)) != 0;
        // The sign is settled before rounding and the digits are made from the absolute value, so
        // -0.001 with "%.2f" is written as "-0.00".
        bool negative = (valueClass & (DOUBLE_CLASS_NEGATIVE_INFINITY | DOUBLE_CLASS_NEGATIVE_NORMAL |
                                       DOUBLE_CLASS_NEGATIVE_DENORMAL)) != 0;
        char sign = 0;
        // NaN gets no sign, even with the "+" or space flag.
        if (!isNan) sign = negative ? '-' : spec.Plus ? '+' : spec.Space ? ' ' : 0;
        double magnitude = std::fabs(value);

        int precision = spec.PrecisionGiven ? spec.Precision : 6;
        // Digits past the room of a bounded buffer can never be written.
        if (precision > DigitPrecisionLimit && precision > Out.RoomUnits())
            precision = Out.RoomUnits() > DigitPrecisionLimit ? static_cast<int>(Out.RoomUnits())
                                                              : DigitPrecisionLimit;
        char stackText[DigitStackBytes];
        std::uint8_t stackDigits[DigitStackBytes];
        void* block = nullptr;
        char* text = stackText;
        std::uint8_t* digits = stackDigits;
        if (precision > DigitPrecisionLimit) {
            // Each half of the block holds the precision digits plus the extra room. The first
            // half is for the text, the second for the digit values.
            std::size_t bytes = static_cast<std::size_t>(precision) + DigitExtraBytes;
            block = VA_MEMALLOC(bytes * 2);
            if (block == nullptr) {
                precision = DigitPrecisionLimit;
            } else {
                text = static_cast<char*>(block);
                digits = static_cast<std::uint8_t*>(block) + bytes;
            }
        }

        int length;
        bool upper = conversion == 'E' || conversion == 'G' || conversion == 'A';
        // NaN and infinity must be sorted out before the digit functions, whose scaling loops
        // would not end for an infinity.
        if (isNan || isInfinity) {
            length = SpecialFloatText(isNan, conversion, spec, precision, text);
        } else if (conversion == 'f') {
            length = FixedText(magnitude, precision, spec.Alternate, digits, text);
        } else if (conversion == 'e' || conversion == 'E') {
            length = ExponentText(magnitude, precision, spec.Alternate, upper, digits, text);
        } else if (conversion == 'g' || conversion == 'G') {
            length =
                GeneralText(magnitude, precision, spec.PrecisionGiven, spec.Alternate, upper, digits, text);
        } else {
            length = HexFloatText(magnitude, precision, spec.Alternate, upper, digits, text);
        }

        std::int64_t padding = Width(spec) - (sign ? 1 : 0) - length;
        if (spec.Left) {
            if (sign) Out.Put(sign);
            Out.PutAscii(text, length);
            Out.PutRepeated(' ', padding);
        } else if (!spec.Zero) {
            Out.PutRepeated(' ', padding);
            if (sign) Out.Put(sign);
            Out.PutAscii(text, length);
        } else {
            // The sign goes before the zeros: -1.5 with "%08.2f" has a length of 4 and a sign, so
            // 3 zeros follow the minus: "-0001.50". Left alignment is tested first, so zeros are
            // not added behind the digits.
            if (sign) Out.Put(sign);
            Out.PutRepeated('0', padding);
            Out.PutAscii(text, length);
        }
        if (block) MemFree(block);
    }

    // A reference to the caller's output, which must outlive the formatter.
    FormatOutput& Out;
    CHAR_FORMAT OwnKind;
    CHAR_FORMAT OtherKind;
    // Advanced by each fetch, so arguments are used strictly in the order of the format string and
    // cannot be read again.
    va_list Args;
};

// Returns the units written without the terminator, 0 when the format id or size is unusable, and
// -1 when there is no memory for the decoded format. The format string is read in the text format,
// not in either argument format.
int FormatTextSized(CHAR_FORMAT textFormat, int wideFlag, CHAR_FORMAT narrowArgFormat,
                    CHAR_FORMAT wideArgFormat, void* buffer, std::int64_t sizeInUnits, const void* format,
                    va_list arguments) {
    int unit = GetEncodingUnitSize(textFormat);
    if (unit <= 0 || sizeInUnits <= 0) return 0;
    FormatOutput output(textFormat, buffer, sizeInUnits * unit);
    // Writes the terminator before anything can fail, so the early returns below leave an empty
    // text in the buffer.
    if (!output.Start()) return 0;
    if (format == nullptr) return output.Finish();

    // The bytes are used as 32-bit codes, which need this alignment.
    alignas(std::uint32_t) std::uint8_t stackCodes[FormatCodesStackBytes];
    // The first call measures and the second one below fills. Fewer than 4 bytes would not even
    // hold the final 0, so there is nothing to walk.
    int decodedBytes = DecodeTextToCodes(format, textFormat, nullptr);
    if (decodedBytes < 4) return output.Finish();
    void* block = nullptr;
    std::uint32_t* codes = reinterpret_cast<std::uint32_t*>(stackCodes);
    if (decodedBytes + FormatCodesMargin > FormatCodesStackBytes) {
        block = VA_MEMALLOC(static_cast<std::size_t>(decodedBytes) + FormatCodesMargin);
        if (block == nullptr) return -1;
        codes = static_cast<std::uint32_t*>(block);
    }
    DecodeTextToCodes(format, textFormat, codes);

    {
        // The inner scope ends the formatter, and with it the copied argument list, before the
        // codes it walked are freed.
        Formatter formatter(output, wideFlag, narrowArgFormat, wideArgFormat, arguments);
        formatter.Run(codes);
    }
    if (block) MemFree(block);
    return output.Finish();
}

} // namespace

// Divides the value in place and returns the remainder, which is one digit for PutInteger: 255
// with divisor 16 returns 15 and leaves 15. A divisor of 0 sets the value to 0, so a loop that
// runs until 0 still ends.
std::uint32_t Mod64By32(std::uint64_t* value, std::uint32_t divisor) {
    if (divisor == 0) {
        *value = 0;
        return 0;
    }
    // The remainder has to be taken before the quotient replaces the value.
    std::uint32_t remainder = static_cast<std::uint32_t>(*value % divisor);
    *value /= divisor;
    return remainder;
}

// The size counts units and includes the terminator. With a null buffer the text is measured, up
// to that size.
int FormatTextCore(CHAR_FORMAT textFormat, int wideFlag, CHAR_FORMAT narrowArgFormat,
                   CHAR_FORMAT wideArgFormat, void* buffer, int sizeInUnits, const void* format,
                   va_list arguments) {
    return FormatTextSized(textFormat, wideFlag, narrowArgFormat, wideArgFormat, buffer, sizeInUnits, format,
                           arguments);
}

int FormatTextN(CHAR_FORMAT textFormat, int wideFlag, CHAR_FORMAT narrowArgFormat, CHAR_FORMAT wideArgFormat,
                void* buffer, int sizeInUnits, const void* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    // The result is held so that va_end runs before the return.
    int result = FormatTextCore(textFormat, wideFlag, narrowArgFormat, wideArgFormat, buffer, sizeInUnits,
                                format, arguments);
    va_end(arguments);
    return result;
}

// Passes INT_MAX as the size, so the caller must supply a buffer that holds the whole text, or
// null to learn its length first.
int FormatTextCoreUnbounded(CHAR_FORMAT textFormat, int wideFlag, CHAR_FORMAT narrowArgFormat,
                            CHAR_FORMAT wideArgFormat, void* buffer, const void* format, va_list arguments) {
    return FormatTextCore(textFormat, wideFlag, narrowArgFormat, wideArgFormat, buffer, INT_MAX, format,
                          arguments);
}

// The variadic form of FormatTextCoreUnbounded, with the same demand on the buffer.
int FormatTextAnyLength(CHAR_FORMAT textFormat, int wideFlag, CHAR_FORMAT narrowArgFormat,
                        CHAR_FORMAT wideArgFormat, void* buffer, const void* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    int result = FormatTextCoreUnbounded(textFormat, wideFlag, narrowArgFormat, wideArgFormat, buffer, format,
                                         arguments);
    va_end(arguments);
    return result;
}

} // namespace VaVor
