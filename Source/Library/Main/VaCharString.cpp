// String functions for text in any character format.
#include "VaCharString.h"

#include "VaMemory.h"

#include <climits>
#include <cstring>

namespace VaVor {

namespace {

// How a format stores its units.
struct UnitLayout {
    // Callers test this for 0 before reading a unit, because UnitAt sends every size other than 1
    // and 2 to its four-byte case.
    int Size; // 1, 2 or 4; 0 for an unlisted format
    bool BigEndian;
};

// Turns the negative size reported for an unlisted format into Size 0, so the comparison functions
// have one simple value to reject.
UnitLayout LayoutOf(CHAR_FORMAT format) {
    int size = GetEncodingUnitSize(format);
    if (size < 0) return {0, false};
    return {size, format == CHAR_FORMAT_UTF16BE || format == CHAR_FORMAT_UTF32BE};
}

// The value of unit index in text.
inline std::uint32_t UnitAt(const unsigned char* text, std::size_t index, UnitLayout layout) {
    // The index counts units, not bytes: unit 3 of a 2-byte format starts at byte 6.
    const unsigned char* p = text + index * layout.Size;
    switch (layout.Size) {
    case 1:
        return p[0];
    case 2:
        return layout.BigEndian ? (p[0] << 8 | p[1]) : (p[0] | p[1] << 8);
    default:
        // The top byte is widened to 32 bits unsigned before the shift, since shifting a promoted
        // int by 24 could reach its sign bit. The bytes 00 01 F6 00 read high byte first give
        // 0x1F600.
        return layout.BigEndian ? (std::uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3])
                                : (p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24);
    }
}

// Needs no byte order, because a unit is zero exactly when all its bytes are zero. A single zero
// byte is not enough: 'A' in UTF-16 contains one and does not end the text.
inline bool IsZeroUnit(const unsigned char* text, std::size_t index, int unitSize) {
    const unsigned char* p = text + index * unitSize;
    switch (unitSize) {
    case 1:
        return p[0] == 0;
    case 2:
        return (p[0] | p[1]) == 0;
    default:
        return (p[0] | p[1] | p[2] | p[3]) == 0;
    }
}

// Units before the terminator, looking at no more than limit units.
std::size_t LengthUpTo(const unsigned char* text, int unitSize, std::size_t limit) {
    // Returns limit itself when no terminator is found within it, so the result does not tell a
    // cut text from one that ends exactly there.
    std::size_t length = 0;
    if (unitSize == 1) {
        const void* end = std::memchr(text, 0, limit);
        return end ? static_cast<std::size_t>(static_cast<const unsigned char*>(end) - text) : limit;
    }
    while (length < limit && !IsZeroUnit(text, length, unitSize)) ++length;
    return length;
}

// Has no bound, so the text must be terminated by a whole zero unit.
std::size_t Length(const unsigned char* text, int unitSize) {
    if (unitSize == 1) return std::strlen(reinterpret_cast<const char*>(text));
    std::size_t length = 0;
    while (!IsZeroUnit(text, length, unitSize)) ++length;
    return length;
}

const unsigned char* Bytes(const void* text) {
    return static_cast<const unsigned char*>(text);
}
unsigned char* Bytes(void* text) {
    return static_cast<unsigned char*>(text);
}

// Copies count units (which may include the source's terminator) and, when
// terminate is set, a terminator after them.
void CopyUnits(unsigned char* destination, const unsigned char* source, std::size_t count, int unitSize,
               bool terminate) {
    // memmove rather than memcpy lets source and destination overlap, as when a text is shifted
    // within its own buffer.
    std::memmove(destination, source, count * unitSize);
    if (terminate) std::memset(destination + count * unitSize, 0, unitSize);
}

// Expects two different values; equal ones would give 1, so callers test for inequality first.
int Sign(std::uint32_t a, std::uint32_t b) {
    return a < b ? -1 : 1;
}

// Changes the ASCII letters from..to by delta in place, walking whole characters.
void* ChangeCase(CHAR_FORMAT format, void* text, std::uint32_t from, std::uint32_t to, int delta) {
    int unitSize = GetEncodingUnitSize(format);
    if (unitSize < 0 || !text) return nullptr;
    unsigned char* p = Bytes(text);
    while (!IsZeroUnit(p, 0, unitSize)) {
        int bytes;
        std::uint32_t code = ReadChar(p, format, &bytes);
        if (bytes == 0) { // an invalid lead is passed over one unit at a time
            p += unitSize;
            continue;
        }
        // A character is rewritten when it takes a single unit, so the text keeps its length. A
        // negative delta works through unsigned wraparound: 97 plus -0x20 comes out as 65.
        if (bytes == unitSize && code >= from && code <= to) WriteChar(code + delta, format, p);
        p += bytes;
    }
    return text;
}

// The decoded codes of a text, in a stack buffer when they fit, else in a block
// from the allocator.
class DecodedText {
public:
    DecodedText(CHAR_FORMAT format, const void* text) {
        // The text is decoded twice: this pass has no output buffer and yields the size, which is
        // used as a byte count, and the second pass fills the buffer.
        int size = DecodeTextToCodes(text, format, nullptr);
        // The 64 spare bytes are zeroed below and leave 16 zero codes behind the decoded ones,
        // which stop the scans in FindNumber. With the 4096-byte stack buffer, decoded sizes up to
        // 4032 bytes need no allocation.
        std::size_t bufferSize = static_cast<std::size_t>(size) + 64;
        if (bufferSize <= sizeof stack_) {
            codes_ = stack_;
        } else {
            heap_ = static_cast<std::uint32_t*>(VA_MEMALLOC(bufferSize));
            if (!heap_) return;
            codes_ = heap_;
        }
        std::memset(codes_, 0, bufferSize);
        DecodeTextToCodes(text, format, codes_);
    }
    ~DecodedText() {
        // heap_ stays null when the stack buffer was used, so only an allocated block is released.
        if (heap_) MemFree(heap_);
    }
    // A copy would release the same heap block twice, or keep codes_ pointing into the other
    // object's stack_.
    DecodedText(const DecodedText&) = delete;
    DecodedText& operator=(const DecodedText&) = delete;

    // Null when the buffer could not be allocated.
    const std::uint32_t* Codes() const { return codes_; }

private:
    std::uint32_t stack_[1024];
    std::uint32_t* heap_ = nullptr;
    std::uint32_t* codes_ = nullptr;
};

// The number part of a decoded text: white space skipped, one optional sign,
// then the run of decimal digits.
struct NumberRun {
    bool Negative;
    // Points into the decoded codes, so the DecodedText they came from must outlive this.
    const std::uint32_t* Digits;
    std::size_t Count;
};

// Relies on a zero code after the text to end both loops. Without digits Count is 0, and the
// parsers then return 0; "- 5" is such a case, since white space is not skipped after the sign.
NumberRun FindNumber(const std::uint32_t* codes) {
    while ((*codes >= 9 && *codes <= 13) || *codes == ' ') ++codes;
    bool negative = false;
    // Steps past either sign but records only a minus. A second sign is not consumed, so "+-5" has
    // no digits.
    if (*codes == '+' || *codes == '-') negative = *codes++ == '-';
    std::size_t count = 0;
    while (codes[count] >= '0' && codes[count] <= '9') ++count;
    return {negative, codes, count};
}

} // namespace

// ---- Unit functions ----

int GetTextLength(CHAR_FORMAT format, const void* text) {
    int unitSize = GetEncodingUnitSize(format);
    if (unitSize < 0 || !text) return 0;
    std::size_t length = Length(Bytes(text), unitSize);
    // Lengths beyond the int range are reported as INT_MAX instead of wrapping to a negative
    // number.
    return length > INT_MAX ? INT_MAX : static_cast<int>(length);
}

void CopyText(CHAR_FORMAT format, void* destination, const void* source) {
    int unitSize = GetEncodingUnitSize(format);
    if (unitSize < 0) return;
    // The extra unit is the source's own terminator, so CopyUnits need not add one. The
    // destination must have room for it.
    CopyUnits(Bytes(destination), Bytes(source), Length(Bytes(source), unitSize) + 1, unitSize, false);
}

void CopyTextSafe(CHAR_FORMAT format, void* destination, int size, const void* source) {
    int unitSize = GetEncodingUnitSize(format);
    if (unitSize < 0 || size < unitSize) return;
    // One unit is held back for the terminator and a partial unit at the end is not used. With
    // 2-byte units and a size of 7, at most 2 units are copied, the terminator is the third, and
    // the last byte stays untouched.
    std::size_t count = LengthUpTo(Bytes(source), unitSize, static_cast<std::size_t>(size / unitSize - 1));
    CopyUnits(Bytes(destination), Bytes(source), count, unitSize, true);
}

void CopyTextN(CHAR_FORMAT format, void* destination, const void* source, int count) {
    int unitSize = GetEncodingUnitSize(format);
    if (unitSize < 0 || count <= 0) return;
    std::size_t length = LengthUpTo(Bytes(source), unitSize, static_cast<std::size_t>(count));
    CopyUnits(Bytes(destination), Bytes(source), length, unitSize, false);
    // Zeroes the rest of the count. When the source fills it, this length is 0 and no terminator
    // is written.
    std::memset(Bytes(destination) + length * unitSize, 0,
                (static_cast<std::size_t>(count) - length) * unitSize);
}

void CopyTextNSafe(CHAR_FORMAT format, void* destination, int size, const void* source, int count) {
    int unitSize = GetEncodingUnitSize(format);
    if (unitSize < 0 || size < unitSize) return;
    // A size of 8 with 2-byte units lowers a count of 10 to 4. A longer source may then fill the
    // whole buffer without a terminator; counts of 0 or less pass through and CopyTextN ignores
    // them.
    if (count > size / unitSize) count = size / unitSize;
    CopyTextN(format, destination, source, count);
}

void AppendText(CHAR_FORMAT format, void* destination, const void* source) {
    int unitSize = GetEncodingUnitSize(format);
    if (unitSize < 0) return;
    // The copy starts on the destination's terminator and overwrites it, so the destination must
    // already hold a terminated text.
    CopyText(format, Bytes(destination) + Length(Bytes(destination), unitSize) * unitSize, source);
}

void AppendTextSafe(CHAR_FORMAT format, void* destination, int size, const void* source) {
    int unitSize = GetEncodingUnitSize(format);
    if (unitSize < 0 || size < unitSize) return;
    // The destination's text is looked at only within its size.
    std::size_t used =
        LengthUpTo(Bytes(destination), unitSize, static_cast<std::size_t>(size / unitSize)) * unitSize;
    // Also covers a destination with no terminator within its size, where used comes out as all
    // its whole units.
    if (used >= static_cast<std::size_t>(size - unitSize)) return;
    // The remaining size includes the old terminator's place. With 1-byte units, size 8 and "abc"
    // in place, 5 bytes remain: up to 4 new units and a terminator.
    CopyTextSafe(format, Bytes(destination) + used, size - static_cast<int>(used), source);
}

int CompareTexts(CHAR_FORMAT format, const void* a, const void* b) {
    return CompareTextsN(format, a, b, INT_MAX);
}

int CompareTextsN(CHAR_FORMAT format, const void* a, const void* b, int count) {
    UnitLayout layout = LayoutOf(format);
    if (layout.Size == 0) return 0;
    // A count of 0 or less compares nothing and yields 0, that is, equal.
    for (std::size_t i = 0; i < static_cast<std::size_t>(count > 0 ? count : 0); ++i) {
        std::uint32_t unitA = UnitAt(Bytes(a), i, layout);
        std::uint32_t unitB = UnitAt(Bytes(b), i, layout);
        // Values are compared, not stored bytes: in UTF-16LE 0x0100 ranks above 0x00FF although
        // its first byte is smaller. If one text ends first, its zero unit ranks lower, so a
        // prefix sorts before the longer text.
        if (unitA != unitB) return Sign(unitA, unitB);
        if (unitA == 0) break;
    }
    return 0;
}

int CompareTextWithAscii(CHAR_FORMAT format, const void* text, const char* ascii) {
    UnitLayout layout = LayoutOf(format);
    if (layout.Size == 0) return 0;
    for (std::size_t i = 0;; ++i) {
        std::uint32_t unit = UnitAt(Bytes(text), i, layout);
        // Widened as unsigned, so a byte such as 0xE9 counts as 233 and not as a negative number.
        std::uint32_t byte = static_cast<unsigned char>(ascii[i]);
        if (unit != byte) return Sign(unit, byte);
        if (unit == 0) return 0;
    }
}

const void* FindTextInText(CHAR_FORMAT format, const void* text, const void* sought) {
    int unitSize = GetEncodingUnitSize(format);
    if (unitSize < 0 || !text) return nullptr;
    const unsigned char* t = Bytes(text);
    const unsigned char* s = Bytes(sought);
    // The terminator is left out of the sought bytes. An empty sought text therefore matches at
    // once at the start of a non-empty text.
    std::size_t soughtBytes = Length(s, unitSize) * unitSize;
    // Moves by whole units, so equal bytes that straddle two units are not taken for a match.
    for (; !IsZeroUnit(t, 0, unitSize); t += unitSize) {
        // A match ends before the text's terminator, so the comparison never reads past it.
        std::size_t j = 0;
        while (j < soughtBytes && t[j] == s[j]) ++j;
        if (j == soughtBytes) return t;
    }
    return nullptr;
}

// ---- Character functions ----

int CompareTextsNoCase(CHAR_FORMAT format, const void* a, const void* b) {
    if (GetEncodingUnitSize(format) < 0) return 0;
    const unsigned char* p = Bytes(a);
    const unsigned char* q = Bytes(b);
    // Folds to upper case, which affects the order as well as equality: 'a' becomes 65 and sorts
    // before '_' (95), although unfolded it would sort after it.
    auto fold = [](std::uint32_t code) { return code >= 'a' && code <= 'z' ? code - 0x20 : code; };
    for (;;) {
        int lengthA, lengthB;
        std::uint32_t codeA = fold(ReadChar(p, format, &lengthA));
        std::uint32_t codeB = fold(ReadChar(q, format, &lengthB));
        if (codeA != codeB) {
            // When the characters differ in encoded length, the shorter one ranks first and the
            // codes are not compared.
            if (lengthA != lengthB) return lengthA < lengthB ? -1 : 1;
            return Sign(codeA, codeB);
        }
        if (lengthA != lengthB) return lengthA < lengthB ? -1 : 1;
        if (codeA == 0) return 0;
        p += lengthA;
        // Both lengths are equal by this point, so lengthA serves for both texts.
        q += lengthA;
    }
}

const void* FindCharInText(CHAR_FORMAT format, const void* text, std::uint32_t code) {
    int unitSize = GetEncodingUnitSize(format);
    if (unitSize < 0 || !text || code == 0) return nullptr;
    const unsigned char* p = Bytes(text);
    while (!IsZeroUnit(p, 0, unitSize)) {
        int bytes;
        std::uint32_t found = ReadChar(p, format, &bytes);
        if (bytes == 0) {
            // A zero length would leave p in place and the loop would never end, so one unit is
            // stepped over.
            p += unitSize;
            continue;
        }
        if (found == code) return p;
        p += bytes;
    }
    return nullptr;
}

void* LowerText(CHAR_FORMAT format, void* text) {
    return ChangeCase(format, text, 'A', 'Z', 0x20);
}

void* UpperText(CHAR_FORMAT format, void* text) {
    return ChangeCase(format, text, 'a', 'z', -0x20);
}

// ---- Numbers ----

int ParseIntText(CHAR_FORMAT format, const void* text) {
    DecodedText decoded(format, text);
    if (!decoded.Codes()) return -1;
    NumberRun number = FindNumber(decoded.Codes());
    // Leading zeros do not count towards the limits; eleven significant digits
    // are beyond them whatever the digits.
    std::size_t start = 0;
    while (start < number.Count && number.Digits[start] == '0') ++start;
    // "00012" has two significant digits and is parsed normally, while "12345678901" is settled
    // here by its digit count.
    if (number.Count - start > 10) return number.Negative ? INT_MIN : INT_MAX;
    // At most ten digits remain, so the sum is no more than 9999999999 and cannot overflow 64
    // bits.
    std::int64_t sum = 0;
    for (std::size_t i = start; i < number.Count; ++i) sum = sum * 10 + (number.Digits[i] - '0');
    // The limit is tested before the negation is narrowed: 2147483648 gives INT_MIN, which is also
    // its exact negative, and anything larger gives INT_MIN too.
    if (number.Negative) return sum > 2147483647 ? INT_MIN : static_cast<int>(-sum);
    return sum > 2147483646 ? INT_MAX : static_cast<int>(sum);
}

std::int64_t ParseInt64Text(CHAR_FORMAT format, const void* text) {
    DecodedText decoded(format, text);
    if (!decoded.Codes()) return -1;
    NumberRun number = FindNumber(decoded.Codes());
    // Unlike in ParseIntText, leading zeros count towards this limit.
    if (number.Count >= 256) return -1;
    // Unsigned arithmetic makes overflow wrap modulo 2^64 instead of being undefined. The negation
    // below wraps too, so a sum of 5 becomes 2^64 - 5 and converts to -5.
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < number.Count; ++i) sum = sum * 10 + (number.Digits[i] - '0');
    if (number.Negative) sum = 0 - sum;
    return static_cast<std::int64_t>(sum);
}

void* FormatIntText(CHAR_FORMAT format, int value, void* destination, int radix) {
    if (GetEncodingUnitSize(format) < 0) return nullptr;
    unsigned char* p = Bytes(destination);
    if (radix < 2 || radix > 36) { // no digits without a valid radix: an empty text
        WriteChar(0, format, p);
        return destination;
    }
    // The sign is written for every radix, followed by the magnitude: -255 in radix 16 gives
    // "-ff", not a two's complement pattern.
    if (value < 0) p += WriteChar('-', format, p);
    // Negating as unsigned also handles INT_MIN, whose magnitude 2147483648 does not fit an int.
    std::uint32_t magnitude =
        value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
    // The longest case is INT_MIN in radix 2, whose magnitude has exactly 32 digits. The sign and
    // terminator go straight to the destination.
    char digits[32];
    int count = 0;
    // The body runs at least once, so 0 produces the digit "0". Digits come out lowest first and
    // are written back in reverse.
    do {
        std::uint32_t digit = magnitude % radix;
        // 87 is 'a' - 10, so digit 10 becomes 'a' and digit 35 becomes 'z'.
        digits[count++] = static_cast<char>(digit < 10 ? '0' + digit : 87 + digit);
        magnitude /= radix;
    } while (magnitude);
    while (count > 0) p += WriteChar(static_cast<unsigned char>(digits[--count]), format, p);
    WriteChar(0, format, p);
    return destination;
}

} // namespace VaVor
