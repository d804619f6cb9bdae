// Character-code formats: current formats, per-character readers and writers,
// character and text conversion, and the code-page tables.
#include "VaChar.h"

#include "Windows/VaWinAPI.h"

#include <bit>
#include <climits>
#include <cstring>
#include <mutex>

namespace VaVor {

// Converts text between character formats, by single character or whole string. The Decode and
// Encode templates hold each format's byte rules, and DecodeAny and EncodeAny choose among them at
// run time. ConvertTextEncoding takes one of three paths: a unit copy for equal formats,
// ConvertDirect for the Shift-JIS and Unicode pairs and from those to ASCII, or ConvertPerChar for
// the rest. The code-page tables are shared, filled on first use, and must be built before
// ConvertCharEncodingCore reads them. The current formats are shared too, set by calls or chosen
// from the system's OEM code page.
CHAR_FORMAT NarrowCharFormat = 0;
// Zero means not yet set, here and in the narrow format. The getters test for it and then ask
// SetDefaultTextEncodings to choose.
CHAR_FORMAT WideCharFormat = 0;
// Zero means that no character set has been chosen; SetDefaultTextEncodings does nothing once this
// is nonzero.
CHARSET_INDEX CurrentCharsetIndex = 0;

// The tables start as zeros, and a zero entry means that the code has no mapping. That is why the
// converters can treat a result of 0 as a character to leave out.
CODEPAGE_TABLE ShiftJisTable;
CODEPAGE_TABLE Gb2312Table;
CODEPAGE_TABLE UhcTable;
CODEPAGE_TABLE Big5Table;
CODEPAGE_TABLE Win1252Table;
CODEPAGE_TABLE Iso885915Table;

namespace {

// ---- Format properties ----

enum class FormatKind {
    // The answer for any format value that KindOf does not know. Its unit size is -1, it decodes
    // as 0 bytes and nothing can be encoded in it, so callers can test for it in any of these
    // ways.
    Unlisted,
    ShiftJis,
    // GB2312, UHC and BIG5 share one kind because their bytes are split into characters by the
    // same rule; only their tables differ.
    DoubleByte,
    SingleByte,
    Ascii,
    Utf16LE,
    Utf16BE,
    Utf32LE,
    Utf32BE,
    Utf8
};

// Windows-1252, ISO-8859-15 and ASCII store one byte per character alike.
constexpr bool IsSingleByte(FormatKind kind) {
    return kind == FormatKind::SingleByte || kind == FormatKind::Ascii;
}

// Being constexpr is not needed by the run-time callers, but the mapping must stay in step with
// ClassOf and TableOf when a format is added: a format unknown here can be neither read nor
// written.
constexpr FormatKind KindOf(CHAR_FORMAT format) {
    switch (format) {
    case CHAR_FORMAT_SHIFTJIS:
        return FormatKind::ShiftJis;
    case CHAR_FORMAT_GB2312:
    case CHAR_FORMAT_UHC:
    case CHAR_FORMAT_BIG5:
        return FormatKind::DoubleByte;
    case CHAR_FORMAT_WINDOWS_1252:
    case CHAR_FORMAT_ISO_8859_15:
        return FormatKind::SingleByte;
    case CHAR_FORMAT_ASCII:
        return FormatKind::Ascii;
    case CHAR_FORMAT_UTF16LE:
        return FormatKind::Utf16LE;
    case CHAR_FORMAT_UTF16BE:
        return FormatKind::Utf16BE;
    case CHAR_FORMAT_UTF32LE:
        return FormatKind::Utf32LE;
    case CHAR_FORMAT_UTF32BE:
        return FormatKind::Utf32BE;
    case CHAR_FORMAT_UTF8:
        return FormatKind::Utf8;
    default:
        return FormatKind::Unlisted;
    }
}

// The size of the smallest step in a text, which is also the size of its terminator. Characters
// may take several units: a UTF-8 text has units of 1 byte but characters of up to 6 here.
constexpr int UnitSizeOf(FormatKind kind) {
    switch (kind) {
    case FormatKind::Unlisted:
        return -1;
    case FormatKind::Utf16LE:
    case FormatKind::Utf16BE:
        return 2;
    case FormatKind::Utf32LE:
    case FormatKind::Utf32BE:
        return 4;
    default:
        return 1;
    }
}

// The column of a format in the character conversion table.
enum class FormatClass { CodePage, Unicode, Ascii, Unlisted };

// ConvertCharEncodingCore decides by this class whether a code needs a table on the way in, on the
// way out, on both or on neither. Each format classed as CodePage must also have an entry in
// TableOf, whose result is used there without a null test.
FormatClass ClassOf(CHAR_FORMAT format) {
    switch (format) {
    case CHAR_FORMAT_SHIFTJIS:
    case CHAR_FORMAT_GB2312:
    case CHAR_FORMAT_UHC:
    case CHAR_FORMAT_BIG5:
    case CHAR_FORMAT_WINDOWS_1252:
    case CHAR_FORMAT_ISO_8859_15:
        return FormatClass::CodePage;
    case CHAR_FORMAT_UTF16LE:
    case CHAR_FORMAT_UTF16BE:
    case CHAR_FORMAT_UTF32LE:
    case CHAR_FORMAT_UTF32BE:
    case CHAR_FORMAT_UTF8:
        return FormatClass::Unicode;
    case CHAR_FORMAT_ASCII:
        return FormatClass::Ascii;
    default:
        return FormatClass::Unlisted;
    }
}

CODEPAGE_TABLE* TableOf(CHAR_FORMAT format) {
    switch (format) {
    case CHAR_FORMAT_SHIFTJIS:
        return &ShiftJisTable;
    case CHAR_FORMAT_GB2312:
        return &Gb2312Table;
    case CHAR_FORMAT_UHC:
        return &UhcTable;
    case CHAR_FORMAT_BIG5:
        return &Big5Table;
    case CHAR_FORMAT_WINDOWS_1252:
        return &Win1252Table;
    case CHAR_FORMAT_ISO_8859_15:
        return &Iso885915Table;
    default:
        return nullptr;
    }
}

// Formats without a table fall through to the default, so callers can pass both formats of a
// conversion without checking them first.
void BuildTablesOf(CHAR_FORMAT format) {
    switch (format) {
    case CHAR_FORMAT_SHIFTJIS:
        BuildShiftJisTables();
        break;
    case CHAR_FORMAT_GB2312:
        BuildGb2312Tables();
        break;
    case CHAR_FORMAT_UHC:
        BuildUhcTables();
        break;
    case CHAR_FORMAT_BIG5:
        BuildBig5Tables();
        break;
    case CHAR_FORMAT_WINDOWS_1252:
        BuildWin1252Tables();
        break;
    case CHAR_FORMAT_ISO_8859_15:
        BuildIso885915Tables();
        break;
    default:
        break;
    }
}

// ---- Byte order ----

inline std::uint32_t Load16(const unsigned char* p, bool bigEndian) {
    // The bytes are combined one by one, so p needs no alignment and the result does not depend on
    // the processor's byte order.
    return bigEndian ? (p[0] << 8 | p[1]) : (p[0] | p[1] << 8);
}
inline void Store16(unsigned char* p, std::uint32_t v, bool bigEndian) {
    p[bigEndian ? 1 : 0] = static_cast<unsigned char>(v);
    p[bigEndian ? 0 : 1] = static_cast<unsigned char>(v >> 8);
}
inline std::uint32_t Load32(const unsigned char* p, bool bigEndian) {
    // The top byte is made unsigned before the shift, because a byte of 0x80 or more shifted by 24
    // does not fit a signed int.
    return bigEndian ? (std::uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3])
                     : (p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24);
}
inline void Store32(unsigned char* p, std::uint32_t v, bool bigEndian) {
    // The value 0x1F600 is stored as 00 F6 01 00 in little-endian order and as 00 01 F6 00 in
    // big-endian order.
    for (int i = 0; i < 4; ++i) p[bigEndian ? 3 - i : i] = static_cast<unsigned char>(v >> (8 * i));
}

// ---- Reading one character ----

inline bool IsShiftJisLead(unsigned int b) {
    // The gap from 0xA0 to 0xDF is left out because Shift-JIS keeps its single-byte katakana
    // there.
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}
// GB2312, UHC and BIG5: 0x80 and 0xFF are single bytes, as in the code pages
// themselves, so that a single-byte character written there (0x80 is the euro
// sign in code page 936) reads back as itself.
inline bool IsDoubleByteLead(unsigned int b) {
    return b >= 0x81 && b <= 0xFE;
}

// Bytes of a UTF-8 character by its lead byte; 0 for a byte that cannot lead.
inline int Utf8Length(unsigned int lead) {
    if (lead < 0x80) return 1;
    // Bytes from 0x80 to 0xBF only continue a character, so a text that starts with one has no
    // valid lead.
    if (lead < 0xC0) return 0;
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) return 3;
    if (lead < 0xF8) return 4;
    if (lead < 0xFC) return 5;
    if (lead < 0xFE) return 6;
    return 0;
}

// Decodes the character at p. *bytes gets its byte count: the unit size at the
// terminator (code 0), 0 for an invalid lead or a character cut short by a zero
// unit (the text ends there without reading past its terminator).
template <FormatKind K> inline std::uint32_t Decode(const unsigned char* p, int* bytes) {
    if constexpr (K == FormatKind::ShiftJis || K == FormatKind::DoubleByte) {
        unsigned int lead = p[0];
        bool isLead = K == FormatKind::ShiftJis ? IsShiftJisLead(lead) : IsDoubleByteLead(lead);
        if (!isLead) {
            *bytes = 1;
            return lead;
        }
        // A zero after the lead is the terminator, not a trail byte. Taking it as one would let
        // the caller step over the end of the text.
        if (p[1] == 0) {
            *bytes = 0;
            return 0;
        }
        *bytes = 2;
        // The code is the two bytes in text order whatever the processor: 0x82 followed by 0xA0
        // gives 0x82A0. The tables are indexed with codes of this form.
        return lead << 8 | p[1];
    } else if constexpr (IsSingleByte(K)) {
        *bytes = 1;
        return p[0];
    } else if constexpr (K == FormatKind::Utf16LE || K == FormatKind::Utf16BE) {
        constexpr bool be = K == FormatKind::Utf16BE;
        std::uint32_t first = Load16(p, be);
        // Only a high surrogate starts a pair; any other unit, a low surrogate on its own
        // included, is returned as it stands.
        if (first < 0xD800 || first > 0xDBFF) {
            *bytes = 2;
            return first;
        }
        std::uint32_t next = Load16(p + 2, be);
        if (next == 0) {
            *bytes = 0;
            return 0;
        }
        *bytes = 4;
        // Each surrogate gives 10 bits. 0xD83D gives 0x3D and 0xDE00 gives 0x200, so the code is
        // 0x10000 + 0xF400 + 0x200 = 0x1F600.
        return 0x10000 + ((first & 0x3FF) << 10) + (next & 0x3FF);
    } else if constexpr (K == FormatKind::Utf32LE || K == FormatKind::Utf32BE) {
        *bytes = 4;
        return Load32(p, K == FormatKind::Utf32BE);
    } else if constexpr (K == FormatKind::Utf8) {
        unsigned int lead = p[0];
        if (lead < 0x80) {
            *bytes = 1;
            return lead;
        }
        int length = Utf8Length(lead);
        if (length == 0) {
            *bytes = 0;
            return 0;
        }
        // 5, 4, 3, 2 or 1 value bits in the lead for lengths 2 to 6.
        std::uint32_t code = lead & (0x7Fu >> length);
        // The check for zero comes before each byte is used, so a character cut short never leads
        // past the terminator. For E3 81 82 the lead gives 3, then the steps give 0xC1 and 0x3042.
        for (int i = 1; i < length; ++i) {
            if (p[i] == 0) {
                *bytes = 0;
                return 0;
            }
            code = code << 6 | (p[i] & 0x3F);
        }
        *bytes = length;
        return code;
    } else {
        *bytes = 0;
        return 0;
    }
}

// The run-time way into Decode, for callers that learn the format only from an argument. ASCII
// shares the single-byte instance, since both return the byte itself.
std::uint32_t DecodeAny(const unsigned char* p, FormatKind kind, int* bytes) {
    switch (kind) {
    case FormatKind::ShiftJis:
        return Decode<FormatKind::ShiftJis>(p, bytes);
    case FormatKind::DoubleByte:
        return Decode<FormatKind::DoubleByte>(p, bytes);
    case FormatKind::SingleByte:
    case FormatKind::Ascii:
        return Decode<FormatKind::SingleByte>(p, bytes);
    case FormatKind::Utf16LE:
        return Decode<FormatKind::Utf16LE>(p, bytes);
    case FormatKind::Utf16BE:
        return Decode<FormatKind::Utf16BE>(p, bytes);
    case FormatKind::Utf32LE:
        return Decode<FormatKind::Utf32LE>(p, bytes);
    case FormatKind::Utf32BE:
        return Decode<FormatKind::Utf32BE>(p, bytes);
    case FormatKind::Utf8:
        return Decode<FormatKind::Utf8>(p, bytes);
    default:
        *bytes = 0;
        return 0;
    }
}

// True when the unit at p is the terminator.
inline bool AtTerminator(const unsigned char* p, int unitSize) {
    // All bytes of the unit must be zero. In UTF-16LE the letter A is 41 00, so a single zero byte
    // says nothing there.
    for (int i = 0; i < unitSize; ++i)
        if (p[i]) return false;
    return true;
}

// ---- Writing one character ----

// Bytes the code takes in the format (the terminator for code 0); 0 when it
// cannot be written there.
template <FormatKind K> inline int EncodedLength(std::uint32_t code) {
    if constexpr (K == FormatKind::ShiftJis || K == FormatKind::DoubleByte) {
        // The size of the code alone tells one byte from two, because codes of two bytes carry
        // their nonzero lead in the high byte.
        return code < 0x100 ? 1 : code <= 0xFFFF ? 2 : 0;
    } else if constexpr (IsSingleByte(K)) {
        return 1;
    } else if constexpr (K == FormatKind::Utf16LE || K == FormatKind::Utf16BE) {
        return code < 0x10000 ? 2 : code <= 0x10FFFF ? 4 : 0;
    } else if constexpr (K == FormatKind::Utf32LE || K == FormatKind::Utf32BE) {
        return 4;
    } else if constexpr (K == FormatKind::Utf8) {
        // Goes beyond the 4 bytes of today's UTF-8 up to 6, matching the lengths that Utf8Length
        // accepts, so that whatever Decode returns can be written again.
        return code < 0x80         ? 1
               : code < 0x800      ? 2
               : code < 0x10000    ? 3
               : code < 0x200000   ? 4
               : code < 0x4000000  ? 5
               : code < 0x80000000 ? 6
                                   : 0;
    } else {
        return 0;
    }
}

// Writes the code's `length` bytes (as given by EncodedLength) at p.
template <FormatKind K> inline void Encode(std::uint32_t code, int length, unsigned char* p) {
    if constexpr (K == FormatKind::ShiftJis || K == FormatKind::DoubleByte) {
        if (length == 1) {
            p[0] = static_cast<unsigned char>(code);
        } else {
            p[0] = static_cast<unsigned char>(code >> 8);
            p[1] = static_cast<unsigned char>(code);
        }
    } else if constexpr (IsSingleByte(K)) {
        p[0] = static_cast<unsigned char>(code);
    } else if constexpr (K == FormatKind::Utf16LE || K == FormatKind::Utf16BE) {
        constexpr bool be = K == FormatKind::Utf16BE;
        if (length == 2) {
            Store16(p, code, be);
        } else {
            // For 0x1F600 the high part is 0xF600 >> 10 = 0x3D, giving 0xD83D. The low part needs
            // no subtraction, since 0x10000 has no bits among the lowest ten: it is 0x200, giving
            // 0xDE00.
            Store16(p, 0xD800 | (code - 0x10000) >> 10, be);
            Store16(p + 2, 0xDC00 | (code & 0x3FF), be);
        }
    } else if constexpr (K == FormatKind::Utf32LE || K == FormatKind::Utf32BE) {
        Store32(p, code, K == FormatKind::Utf32BE);
    } else if constexpr (K == FormatKind::Utf8) {
        if (length == 1) {
            p[0] = static_cast<unsigned char>(code);
            return;
        }
        // Filled from the last byte back, taking 6 bits each time, so that the bits for the lead
        // are what remains. 0x3042 gives 0x82, then 0x81, and leaves 3 for the lead 0xE3.
        for (int i = length - 1; i > 0; --i) {
            p[i] = static_cast<unsigned char>(0x80 | (code & 0x3F));
            code >>= 6;
        }
        // The lead: length one-bits, a zero bit, then the highest value bits.
        p[0] = static_cast<unsigned char>((0xFF00u >> length) | code);
    }
}

// Must be asked before EncodeAny, which takes the length as given and does not check that the code
// can be written.
int EncodedLengthAny(std::uint32_t code, FormatKind kind) {
    switch (kind) {
    case FormatKind::ShiftJis:
        return EncodedLength<FormatKind::ShiftJis>(code);
    case FormatKind::DoubleByte:
        return EncodedLength<FormatKind::DoubleByte>(code);
    case FormatKind::SingleByte:
    case FormatKind::Ascii:
        return EncodedLength<FormatKind::SingleByte>(code);
    case FormatKind::Utf16LE:
        return EncodedLength<FormatKind::Utf16LE>(code);
    case FormatKind::Utf16BE:
        return EncodedLength<FormatKind::Utf16BE>(code);
    case FormatKind::Utf32LE:
        return EncodedLength<FormatKind::Utf32LE>(code);
    case FormatKind::Utf32BE:
        return EncodedLength<FormatKind::Utf32BE>(code);
    case FormatKind::Utf8:
        return EncodedLength<FormatKind::Utf8>(code);
    default:
        return 0;
    }
}

void EncodeAny(std::uint32_t code, int length, FormatKind kind, unsigned char* p) {
    switch (kind) {
    case FormatKind::ShiftJis:
        Encode<FormatKind::ShiftJis>(code, length, p);
        break;
    case FormatKind::DoubleByte:
        Encode<FormatKind::DoubleByte>(code, length, p);
        break;
    case FormatKind::SingleByte:
    case FormatKind::Ascii:
        Encode<FormatKind::SingleByte>(code, length, p);
        break;
    case FormatKind::Utf16LE:
        Encode<FormatKind::Utf16LE>(code, length, p);
        break;
    case FormatKind::Utf16BE:
        Encode<FormatKind::Utf16BE>(code, length, p);
        break;
    case FormatKind::Utf32LE:
        Encode<FormatKind::Utf32LE>(code, length, p);
        break;
    case FormatKind::Utf32BE:
        Encode<FormatKind::Utf32BE>(code, length, p);
        break;
    case FormatKind::Utf8:
        Encode<FormatKind::Utf8>(code, length, p);
        break;
    default:
        break;
    }
}

// ---- Text conversion ----

// Path 1: the same format on both sides; units are copied without decoding.
int CopySameFormat(const unsigned char* source, int sourceCount, unsigned char* destination,
                   int destinationSize, int unitSize) {
    // Without room for a terminator nothing is written and 0 is returned.
    if (destination && destinationSize < unitSize) return 0;
    // One unit is kept back for the terminator: a buffer of 3 bytes in a one-byte format takes 2
    // units of "abcd" and the result is 3. With a null destination there is no limit, so the
    // result is the size the whole text needs.
    long long limit = destination ? destinationSize / unitSize - 1 : LLONG_MAX;
    if (sourceCount >= 0 && sourceCount < limit) limit = sourceCount;
    long long units = 0;
    while (units < limit && !AtTerminator(source + units * unitSize, unitSize)) ++units;
    if (destination) {
        // memmove allows the source and destination to overlap, as when a text is cut or shifted
        // within its own buffer.
        std::memmove(destination, source, static_cast<std::size_t>(units * unitSize));
        std::memset(destination + units * unitSize, 0, static_cast<std::size_t>(unitSize));
    }
    long long result = (units + 1) * unitSize;
    return result > INT_MAX ? INT_MAX : static_cast<int>(result);
}

// Whether ASCII codes 1 to 127 map to themselves from and to the formats (for
// Shift-JIS through its tables, which never change once built).
bool AsciiStaysAscii(bool fromShiftJis, bool toShiftJis) {
    if (!fromShiftJis && !toShiftJis) return true;
    // The answer is kept after the first check. Threads may both find 0 and do the check, but they
    // read the same finished table and store the same result. The Shift-JIS table must be built
    // before the first call, which ConvertTextEncoding sees to, or a wrong answer would be kept.
    static std::atomic<int> known{0}; // 0 not yet checked, 1 yes, 2 no
    int state = known.load(std::memory_order_acquire);
    if (state == 0) {
        state = 1;
        for (std::uint32_t c = 1; c < 0x80; ++c)
            if (ShiftJisTable.ToUnicode[c] != c || ShiftJisTable.FromUnicode[c] != c) state = 2;
        known.store(state, std::memory_order_release);
    }
    return state == 1;
}

// Path 2: the direct paths between Shift-JIS and the Unicode formats, and from
// them to ASCII. A character that does not fit is left out and the conversion
// goes on, so that a later, shorter character may still be written.
template <FormatKind From, FormatKind To>
int ConvertDirect(const unsigned char* source, int sourceCount, unsigned char* destination,
                  int destinationSize) {
    constexpr int fromUnit = UnitSizeOf(From);
    constexpr int toUnit = UnitSizeOf(To);
    if (destination && destinationSize < toUnit) return 0;
    const std::uint16_t* toUnicode = ShiftJisTable.ToUnicode;
    const std::uint16_t* fromUnicode = ShiftJisTable.FromUnicode;

    // Runs of ASCII between formats that keep ASCII as it is (Shift-JIS, UTF-8 and UTF-16LE on
    // the source side; those and ASCII on the destination side) are copied eight source bytes at
    // a time, widened or narrowed between one-byte and two-byte units. The text's length is
    // taken first, so that no word is read past its terminator. A run is copied only where all
    // of it fits, so that the result is the one the character loop below gives.
    constexpr bool byteSource = From == FormatKind::ShiftJis || From == FormatKind::Utf8;
    constexpr bool byteDestination =
        To == FormatKind::Utf8 || To == FormatKind::Ascii || To == FormatKind::ShiftJis;
    constexpr bool asciiRuns = (byteSource && (byteDestination || To == FormatKind::Utf16LE)) ||
                               (From == FormatKind::Utf16LE && byteDestination);
    // Source units per run step, and the destination bytes they become.
    constexpr int stepUnits = 8 / fromUnit;
    // The step is 8 bytes to 8 between one-byte formats, 8 to 16 when widening to UTF-16LE, and 8
    // to 4 when narrowing from it.
    constexpr int stepBytes = stepUnits * toUnit;
    bool copyRuns = false;
    if constexpr (asciiRuns) {
        copyRuns = AsciiStaysAscii(From == FormatKind::ShiftJis, To == FormatKind::ShiftJis);
        // A negative count means up to the terminator. Once it is replaced by the real length,
        // both loops work with a known end; a text too long for an int keeps the negative count
        // and goes character by character.
        if (copyRuns && sourceCount < 0) {
            std::size_t length = 0;
            if constexpr (fromUnit == 1)
                length = std::strlen(reinterpret_cast<const char*>(source));
            else
                while ((source[2 * length] | source[2 * length + 1]) != 0) ++length;
            if (length <= static_cast<std::size_t>(INT_MAX))
                sourceCount = static_cast<int>(length);
            else
                copyRuns = false;
        }
    }

    long long written = 0;
    long long consumed = 0;
    while (sourceCount < 0 || consumed < sourceCount) {
        if constexpr (asciiRuns) {
            // Needs a whole step left in the source, and room for a whole step and the terminator
            // in the destination, because a full step is written even when the run turns out
            // shorter. The margin below INT_MAX keeps the total within an int.
            while (copyRuns && consumed + stepUnits <= sourceCount && written <= INT_MAX - 48 &&
                   (!destination || destinationSize - written >= stepBytes + toUnit)) {
                std::uint64_t word;
                std::memcpy(&word, source, sizeof(word));
                // The first unit that is not ASCII, or is zero, ends the run.
                int run;
                if constexpr (fromUnit == 1) {
                    // The first part marks bytes of 0x80 and above, the second marks zero bytes. A
                    // borrow can mark a wrong byte only above a real zero, and only the lowest
                    // mark is used. For 41 42 E3 and more, the lowest mark is bit 21, and 21 / 8
                    // gives a run of 2.
                    const std::uint64_t stop = (word & 0x8080808080808080u) |
                                               ((word - 0x0101010101010101u) & ~word & 0x8080808080808080u);
                    run = stop ? std::countr_zero(stop) / 8 : 8;
                } else {
                    // The same test on 16-bit units. With 0x0041 followed by 0x3042, the lowest
                    // mark is bit 28, and 28 / 16 gives a run of 1.
                    const std::uint64_t stop = (word & 0xFF80FF80FF80FF80u) |
                                               ((word - 0x0001000100010001u) & ~word & 0x8000800080008000u);
                    run = stop ? std::countr_zero(stop) / 16 : 4;
                }
                if (destination) {
                    unsigned char* out = destination + written;
                    if constexpr (fromUnit == toUnit) {
                        std::memcpy(out, source, sizeof(word));
                    } else if constexpr (toUnit == 2) {
                        for (int i = 0; i < 8; ++i) {
                            out[2 * i] = source[i];
                            out[2 * i + 1] = 0;
                        }
                    } else {
                        for (int i = 0; i < 4; ++i) out[i] = source[2 * i];
                    }
                }
                // Only the run counts as done. Bytes copied beyond it are overwritten by the
                // following characters or lie after the terminator.
                source += run * fromUnit;
                consumed += run;
                written += static_cast<long long>(run) * toUnit;
                // The character that ended the run goes through the general code below once, after
                // which the outer loop tries runs again.
                if (run < stepUnits) break;
            }
            // The runs may have used up the source, and the outer condition is not tested again
            // before the next Decode, which would read past the count.
            if (copyRuns && consumed >= sourceCount) break;
        }
        int bytes;
        std::uint32_t code = Decode<From>(source, &bytes);
        // A code of 0 that took more than one unit is not the end: the UTF-8 bytes C0 80 decode to
        // 0 with 2 bytes, and are skipped as a character further down.
        if (code == 0 && (bytes == 0 || bytes == fromUnit)) break; // the terminator or an invalid lead
        source += bytes;
        consumed += bytes / fromUnit;
        if constexpr (From == FormatKind::ShiftJis) code = toUnicode[code];
        if (code == 0) continue; // no mapping (or a code that would end the text)

        int length;
        std::uint32_t value = code;
        if constexpr (To == FormatKind::ShiftJis) {
            // The range is tested first because the table is indexed by 16-bit codes. Characters
            // above it and those without a mapping are left out.
            if (code > 0xFFFF || (value = fromUnicode[code]) == 0) continue;
            length = value >= 0x100 ? 2 : 1;
        } else if constexpr (To == FormatKind::Ascii) {
            if (code >= 0x100) continue;
            length = 1;
        } else {
            length = EncodedLength<To>(code);
            if (length == 0) continue;
        }
        if (destination) {
            // Room for the terminator is always kept. With 5 bytes of UTF-8 for two 3-byte
            // characters and an "a", the first is written, the second needs 4 bytes where 2 are
            // left and is skipped, and the "a" still fits.
            if (destinationSize - written < length + toUnit) continue;
            Encode<To>(value, length, destination + written);
        }
        // Without a destination the lengths are only added up, so the same loop serves to measure.
        written += length;
        if (written > INT_MAX - 8) break; // no text of this size is converted
    }
    if (destination) std::memset(destination + written, 0, toUnit);
    // The result counts the terminator, so an empty text gives one unit and never 0; 0 is kept for
    // a destination too small for even that.
    return static_cast<int>(written + toUnit);
}

using DirectFunction = int (*)(const unsigned char*, int, unsigned char*, int);

// The index of a format among the direct-path formats (ASCII last), or -1.
int DirectIndex(CHAR_FORMAT format) {
    // These numbers are positions in DirectTable and DirectRow, so the order must be the same in
    // all three places.
    switch (format) {
    case CHAR_FORMAT_SHIFTJIS:
        return 0;
    case CHAR_FORMAT_UTF16LE:
        return 1;
    case CHAR_FORMAT_UTF16BE:
        return 2;
    case CHAR_FORMAT_UTF32LE:
        return 3;
    case CHAR_FORMAT_UTF32BE:
        return 4;
    case CHAR_FORMAT_UTF8:
        return 5;
    case CHAR_FORMAT_ASCII:
        return 6;
    default:
        return -1;
    }
}

// One row per source format. The entries for equal formats exist only to keep the positions
// regular; ConvertTextEncoding handles such pairs before it looks at the table.
template <FormatKind From>
constexpr DirectFunction DirectRow[7] = {
    ConvertDirect<From, FormatKind::ShiftJis>, ConvertDirect<From, FormatKind::Utf16LE>,
    ConvertDirect<From, FormatKind::Utf16BE>,  ConvertDirect<From, FormatKind::Utf32LE>,
    ConvertDirect<From, FormatKind::Utf32BE>,  ConvertDirect<From, FormatKind::Utf8>,
    ConvertDirect<From, FormatKind::Ascii>,
};

// There is no row for ASCII, so a text in ASCII goes through ConvertPerChar unless the destination
// is ASCII as well.
const DirectFunction* const DirectTable[6] = {
    DirectRow<FormatKind::ShiftJis>, DirectRow<FormatKind::Utf16LE>, DirectRow<FormatKind::Utf16BE>,
    DirectRow<FormatKind::Utf32LE>,  DirectRow<FormatKind::Utf32BE>, DirectRow<FormatKind::Utf8>,
};

// Path 3: every other pair, character by character through ConvertCharEncodingCore.
// The conversion stops at the first character that does not fit.
int ConvertPerChar(const unsigned char* source, int sourceCount, CHAR_FORMAT sourceFormat,
                   unsigned char* destination, int destinationSize, CHAR_FORMAT destinationFormat) {
    FormatKind fromKind = KindOf(sourceFormat);
    FormatKind toKind = KindOf(destinationFormat);
    int fromUnit = UnitSizeOf(fromKind);
    int toUnit = UnitSizeOf(toKind);
    if (toUnit < 0) return 0; // nothing, not even the terminator, can be written in an unlisted format
    if (destination) {
        if (destinationSize < toUnit) return 0;
        // The destination holds a valid empty text from here on, even if the first character
        // already fails to fit.
        std::memset(destination, 0, toUnit);
    }
    long long written = 0;
    int consumed = 0;
    while (sourceCount < 0 || consumed < sourceCount) {
        int bytes;
        // Also advances consumed, by units and not by bytes, so that it can be compared with
        // sourceCount. An unlisted source format reads as 0 bytes and ends the loop at once,
        // giving an empty text.
        std::uint32_t code = ReadCharCounted(source, sourceFormat, &bytes, &consumed);
        if (code == 0 && (bytes == 0 || bytes == fromUnit)) break; // the terminator or an invalid lead
        source += bytes;
        code = ConvertCharEncodingCore(code, sourceFormat, destinationFormat);
        if (code == 0) continue;
        int length = EncodedLengthAny(code, toKind);
        if (length == 0) continue; // cannot be written in the destination format
        if (destination) {
            if (destinationSize - written < length + toUnit) break;
            EncodeAny(code, length, toKind, destination + written);
            written += length;
            // Once only the terminator's room is left no further character can fit, so the rest of
            // the source need not be decoded.
            if (destinationSize - written <= toUnit) break;
        } else {
            written += length;
            if (written > INT_MAX - 8) break;
        }
    }
    if (destination) std::memset(destination + written, 0, toUnit);
    return static_cast<int>(written + toUnit);
}

// ---- Code-page tables ----

using CandidateLead = bool (*)(unsigned int byte);

// For code pages with one byte per character: all codes from 0x100 up are passed over.
bool NoLead(unsigned int) {
    return false;
}
// Wider than IsDoubleByteLead on purpose of coverage only: bytes such as 0x80 are tried as leads
// too, and the conversion itself decides, since a pair that it reads as two characters is
// rejected.
bool HighLead(unsigned int byte) {
    return byte >= 0x80;
}

// Fills a table from the platform's conversion: every candidate code (a single
// byte, or a lead byte and a non-zero trail byte) that converts to exactly one
// UTF-16 unit is mapped. Codes are visited in ascending order, so the highest
// code of several that give the same unit stays in the from-table.
void FillFromPlatform(CODEPAGE_TABLE& table, Win32::UINT codePage, CandidateLead isLead) {
    WinApiPreamble();
    auto multiByteToWideChar = VA_WINAPI(MultiByteToWideChar);
    // Without the platform function the table keeps its zeros, and conversions through it find no
    // mapping.
    if (!multiByteToWideChar) return;
    for (std::uint32_t code = 1; code < 0x10000; ++code) {
        char bytes[3] = {};
        if (code < 0x100) {
            bytes[0] = static_cast<char>(code);
        } else {
            if (!isLead(code >> 8)) {
                // Jumps to the last code of the row, and the loop's increment moves on to the next
                // lead: 0x0100 becomes 0x01FF, then 0x0200.
                code |= 0xFF; // the rest of this lead byte's row
                continue;
            }
            // A zero trail byte would end the string after the lead byte.
            if ((code & 0xFF) == 0) continue;
            bytes[0] = static_cast<char>(code >> 8);
            bytes[1] = static_cast<char>(code);
        }
        Win32::WCHAR out[8];
        // One unit and the terminator: a string that falls apart into two
        // characters does not make a code.
        if (multiByteToWideChar(codePage, Win32::MB_ERR_INVALID_CHARS, bytes, -1, out, 8) != 2 || out[0] == 0)
            continue;
        // Only nonzero units get this far, so entry 0 of the from-table stays 0. A character that
        // was not mapped on the way to Unicode therefore stays unmapped on the way out.
        table.ToUnicode[code] = out[0];
        table.FromUnicode[out[0]] = static_cast<std::uint16_t>(code);
    }
}

// Builds a table once; the built flag is set only after the table is complete.
template <typename Fill> void BuildOnce(CODEPAGE_TABLE& table, std::once_flag& once, Fill fill) {
    // The acquire load pairs with the release store below: a thread that sees the flag also sees
    // the finished table, and can skip call_once. Threads that come during the fill wait in
    // call_once until it is done.
    if (table.Built.load(std::memory_order_acquire)) return;
    std::call_once(once, [&] {
        fill(table);
        table.Built.store(1, std::memory_order_release);
    });
}

std::once_flag ShiftJisOnce, Gb2312Once, UhcOnce, Big5Once, Win1252Once, Iso885915Once;

// Where ISO-8859-15 differs from code page 1252.
constexpr std::uint16_t Iso885915Changes[][2] = {
    {0xA4, 0x20AC}, {0xA6, 0x0160}, {0xA8, 0x0161}, {0xB4, 0x017D},
    {0xB8, 0x017E}, {0xBC, 0x0152}, {0xBD, 0x0153}, {0xBE, 0x0178},
};

} // namespace

// ---- Format selection ----

int SetNarrowCodePage(CHAR_FORMAT format) {
    SetNarrowCodePageCore(format);
    return 0;
}

int SetNarrowCodePageCore(CHAR_FORMAT format) {
    // The format is stored even if no case below knows it; the character set then keeps its
    // earlier value, or becomes Shift-JIS if there was none.
    NarrowCharFormat = format;
    switch (format) {
    case CHAR_FORMAT_GB2312:
        CurrentCharsetIndex = CHARSET_INDEX_GB2312;
        break;
    case CHAR_FORMAT_UHC:
        CurrentCharsetIndex = CHARSET_INDEX_UHC;
        break;
    case CHAR_FORMAT_BIG5:
        CurrentCharsetIndex = CHARSET_INDEX_BIG5;
        break;
    case CHAR_FORMAT_WINDOWS_1252:
        CurrentCharsetIndex = CHARSET_INDEX_WINDOWS_1252;
        break;
    case CHAR_FORMAT_ISO_8859_15:
        CurrentCharsetIndex = CHARSET_INDEX_ISO_8859_15;
        break;
    case CHAR_FORMAT_UTF8:
        CurrentCharsetIndex = CHARSET_INDEX_UTF8;
        break;
    case CHAR_FORMAT_SHIFTJIS:
        CurrentCharsetIndex = CHARSET_INDEX_SHIFTJIS;
        break;
    default:
        if (CurrentCharsetIndex == 0) CurrentCharsetIndex = CHARSET_INDEX_SHIFTJIS;
        break;
    }
    // Gives the wide format a value as well, since the character set is now nonzero and
    // SetDefaultTextEncodings would return without setting anything.
    if (WideCharFormat == 0) WideCharFormat = CHAR_FORMAT_UTF16LE;
    return 0;
}

void SetDefaultTextEncodings() {
    // A character set that was already chosen is respected, so a second call changes nothing.
    if (CurrentCharsetIndex != 0) return;
    WinApiPreamble();
    WideCharFormat = CHAR_FORMAT_UTF16LE;
    auto getOemCp = VA_WINAPI(GetOEMCP);
    // A missing function gives 0, which takes the default branch to Shift-JIS, as does any code
    // page not listed.
    unsigned int oemCodePage = getOemCp ? getOemCp() : 0;
    CHARSET_INDEX index;
    CHAR_FORMAT format;
    switch (oemCodePage) {
    case 936:
        index = CHARSET_INDEX_GB2312, format = CHAR_FORMAT_GB2312;
        break;
    case 949:
        index = CHARSET_INDEX_UHC, format = CHAR_FORMAT_UHC;
        break;
    case 950:
        index = CHARSET_INDEX_BIG5, format = CHAR_FORMAT_BIG5;
        break;
    case 1252:
        index = CHARSET_INDEX_WINDOWS_1252, format = CHAR_FORMAT_WINDOWS_1252;
        break;
    case 32764:
        index = CHARSET_INDEX_ISO_8859_15, format = CHAR_FORMAT_ISO_8859_15;
        break;
    default:
        index = CHARSET_INDEX_SHIFTJIS, format = CHAR_FORMAT_SHIFTJIS;
        break;
    }
    SetCharsetIndex(index);
    SetNarrowCodePageCore(format);
}

int GetCharsetIndex() {
    return CurrentCharsetIndex;
}

int SetCharsetIndex(int index) {
    CurrentCharsetIndex = index;
    return 0;
}

int SetWideCodeFormat(CHAR_FORMAT format) {
    WideCharFormat = format;
    return 0;
}

CHAR_FORMAT GetNarrowCharFormat() {
    // The choice is put off until a format is first asked for, so that a program can set its own
    // before then.
    if (NarrowCharFormat == 0) SetDefaultTextEncodings();
    return NarrowCharFormat;
}

CHAR_FORMAT GetWideCharFormat() {
    if (WideCharFormat == 0) SetDefaultTextEncodings();
    return WideCharFormat;
}

// ---- Per-character operations ----

int GetEncodingUnitSize(CHAR_FORMAT format) {
    return UnitSizeOf(KindOf(format));
}

int GetCharByteCount(const void* text, CHAR_FORMAT format) {
    FormatKind kind = KindOf(format);
    if (kind == FormatKind::Unlisted) return -1;
    int bytes;
    DecodeAny(static_cast<const unsigned char*>(text), kind, &bytes);
    // An invalid lead, a character cut short and an unlisted format all give -1. At the terminator
    // the result is the unit size, so a loop over a text has to test for the end itself.
    return bytes == 0 ? -1 : bytes;
}

int CharByteLength(CHAR_FORMAT format, const void* text) {
    return GetCharByteCount(text, format);
}

std::uint32_t ReadChar(const void* text, CHAR_FORMAT format, int* byteCount) {
    int bytes;
    std::uint32_t code = DecodeAny(static_cast<const unsigned char*>(text), KindOf(format), &bytes);
    if (byteCount) *byteCount = bytes;
    return code;
}

std::uint32_t ReadCharCounted(const void* text, CHAR_FORMAT format, int* byteCount, int* unitCount) {
    FormatKind kind = KindOf(format);
    int bytes;
    std::uint32_t code = DecodeAny(static_cast<const unsigned char*>(text), kind, &bytes);
    if (byteCount) *byteCount = bytes;
    // The test for a positive byte count also keeps out unlisted formats, whose unit size is -1.
    if (unitCount && bytes > 0) *unitCount += bytes / UnitSizeOf(kind);
    return code;
}

int WriteCharBounded(std::uint32_t code, CHAR_FORMAT format, void* destination, int size) {
    FormatKind kind = KindOf(format);
    // Code 0 is written as a terminator of one whole unit, for example 4 zero bytes in UTF-32.
    int length = code == 0 ? UnitSizeOf(kind) : EncodedLengthAny(code, kind);
    // Either the whole character is written or nothing. An unlisted format gives a length of 0 or
    // less and ends here too.
    if (length <= 0 || length > size) return 0;
    if (destination) {
        auto* p = static_cast<unsigned char*>(destination);
        if (code == 0)
            std::memset(p, 0, length);
        else
            EncodeAny(code, length, kind, p);
    }
    return length;
}

int WriteChar(std::uint32_t code, CHAR_FORMAT format, void* destination) {
    // With no real bound, the caller must know that the destination has room for the longest
    // character of the format.
    return WriteCharBounded(code, format, destination, INT_MAX);
}

const void* SkipChars(const void* text, CHAR_FORMAT format, int count) {
    FormatKind kind = KindOf(format);
    int unitSize = UnitSizeOf(kind);
    // The size of a step is unknown in an unlisted format, so only skipping no characters can
    // succeed.
    if (unitSize < 0) return count == 0 ? text : nullptr;
    auto* p = static_cast<const unsigned char*>(text);
    for (int i = 0; i < count; ++i) {
        // Null tells the caller that the text has fewer characters than asked for. Skipping
        // exactly as many as it has gives a pointer to its terminator.
        if (AtTerminator(p, unitSize)) return nullptr;
        int bytes;
        DecodeAny(p, kind, &bytes);
        if (bytes == 0) return nullptr;
        p += bytes;
    }
    return p;
}

int CountChars(const void* text, CHAR_FORMAT format) {
    FormatKind kind = KindOf(format);
    int unitSize = UnitSizeOf(kind);
    if (unitSize < 0) return 0;
    auto* p = static_cast<const unsigned char*>(text);
    int count = 0;
    for (;; ++count) {
        // An invalid character ends the count just as the terminator does, so the result is the
        // number of characters that can be read from the start.
        if (AtTerminator(p, unitSize)) break;
        int bytes;
        DecodeAny(p, kind, &bytes);
        if (bytes == 0) break;
        p += bytes;
    }
    return count;
}

int DecodeTextToCodes(const void* text, CHAR_FORMAT format, std::uint32_t* codes) {
    FormatKind kind = KindOf(format);
    auto* p = static_cast<const unsigned char*>(text);
    int count = 0;
    if (kind != FormatKind::Unlisted) {
        for (;;) {
            int bytes;
            std::uint32_t code = DecodeAny(p, kind, &bytes);
            if (code == 0 || bytes == 0) break;
            if (codes) codes[count] = code;
            ++count;
            p += bytes;
        }
    }
    if (codes) codes[count] = 0;
    // The size in bytes with the closing 0 included, so "ab" gives 12. A first call with null
    // codes tells how much room the second needs.
    return 4 * (count + 1);
}

// ---- Conversion ----

std::uint32_t ConvertCharEncoding(std::uint32_t code, CHAR_FORMAT sourceFormat,
                                  CHAR_FORMAT destinationFormat) {
    // Both tables must be complete before the core reads them. Loops over many characters build
    // them once and then call the core directly, as ConvertTextEncoding does for ConvertPerChar.
    BuildTablesOf(sourceFormat);
    BuildTablesOf(destinationFormat);
    return ConvertCharEncodingCore(code, sourceFormat, destinationFormat);
}

std::uint32_t ConvertCharEncodingCore(std::uint32_t code, CHAR_FORMAT sourceFormat,
                                      CHAR_FORMAT destinationFormat) {
    if (sourceFormat == destinationFormat) return code;
    FormatClass from = ClassOf(sourceFormat);
    FormatClass to = ClassOf(destinationFormat);
    // ASCII codes are passed on without a table, before the test for unlisted formats.
    if (from == FormatClass::Ascii) return code;
    if (from == FormatClass::Unlisted || to == FormatClass::Unlisted) return 0;
    // A code-page code going to ASCII is not passed through Unicode.
    if (to == FormatClass::Ascii) return code < 0x100 ? code : 0;
    // The tables end at 0xFFFF, so a larger code can only pass between two Unicode formats.
    if (code > 0xFFFF) return from == FormatClass::Unicode && to == FormatClass::Unicode ? code : 0;
    std::uint32_t unicode = from == FormatClass::CodePage ? TableOf(sourceFormat)->ToUnicode[code] : code;
    if (to == FormatClass::Unicode) return unicode;
    // Two code pages are joined through Unicode: the first table gives the unit, the second the
    // code for it. A missing step leaves 0.
    return TableOf(destinationFormat)->FromUnicode[unicode];
}

int ConvertTextEncoding(const void* source, int sourceCount, CHAR_FORMAT sourceFormat, void* destination,
                        int destinationSize, CHAR_FORMAT destinationFormat) {
    // A missing source reads as an empty text.
    static const unsigned char emptyText[4] = {};
    auto* from = source ? static_cast<const unsigned char*>(source) : emptyText;
    auto* to = static_cast<unsigned char*>(destination);
    int destinationUnit = GetEncodingUnitSize(destinationFormat);
    // A destination holds whole units only.
    if (to && destinationUnit > 0) destinationSize -= destinationSize % destinationUnit;

    if (sourceFormat == destinationFormat) {
        // An unlisted format has no unit size to copy by, so even equal formats fail with -1 here.
        if (destinationUnit < 0) return -1;
        return CopySameFormat(from, sourceCount, to, destinationSize, destinationUnit);
    }
    BuildTablesOf(sourceFormat);
    BuildTablesOf(destinationFormat);
    int fromIndex = DirectIndex(sourceFormat);
    int toIndex = DirectIndex(destinationFormat);
    // The limit of 6 keeps ASCII, which has index 6, out of the source rows; as a destination it
    // is allowed.
    if (fromIndex >= 0 && fromIndex < 6 && toIndex >= 0)
        return DirectTable[fromIndex][toIndex](from, sourceCount, to, destinationSize);
    return ConvertPerChar(from, sourceCount, sourceFormat, to, destinationSize, destinationFormat);
}

// ---- Table builders ----

void BuildShiftJisTables() {
    // The lead test is the one Decode uses, so the table is filled for just the codes that reading
    // a Shift-JIS text can produce.
    BuildOnce(ShiftJisTable, ShiftJisOnce,
              [](CODEPAGE_TABLE& t) { FillFromPlatform(t, 932, IsShiftJisLead); });
}

void BuildGb2312Tables() {
    BuildOnce(Gb2312Table, Gb2312Once, [](CODEPAGE_TABLE& t) { FillFromPlatform(t, 936, HighLead); });
}

void BuildUhcTables() {
    BuildOnce(UhcTable, UhcOnce, [](CODEPAGE_TABLE& t) { FillFromPlatform(t, 949, HighLead); });
}

void BuildBig5Tables() {
    BuildOnce(Big5Table, Big5Once, [](CODEPAGE_TABLE& t) { FillFromPlatform(t, 950, HighLead); });
}

void BuildWin1252Tables() {
    BuildOnce(Win1252Table, Win1252Once, [](CODEPAGE_TABLE& t) { FillFromPlatform(t, 1252, NoLead); });
}

void BuildIso885915Tables() {
    BuildOnce(Iso885915Table, Iso885915Once, [](CODEPAGE_TABLE& t) {
        // Starts from code page 1252 and then changes the eight bytes that differ. Order matters:
        // 1252 first maps the euro sign to 0x80, and the change then makes 0xA4 the code written
        // for it.
        FillFromPlatform(t, 1252, NoLead);
        for (const auto& [byte, unit] : Iso885915Changes) {
            t.ToUnicode[byte] = unit;
            t.FromUnicode[unit] = byte;
        }
    });
}

} // namespace VaVor
