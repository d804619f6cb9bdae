// Character-code formats: the twelve format ids, the library's current narrow
// and wide formats, per-character readers and writers, and conversion of
// characters and texts between any two formats.
#pragma once

#include "VaCommon.h"

#include <atomic>

namespace VaVor {

using CHAR_FORMAT = int;
constexpr CHAR_FORMAT CHAR_FORMAT_SHIFTJIS = 932;
constexpr CHAR_FORMAT CHAR_FORMAT_GB2312 = 936;
constexpr CHAR_FORMAT CHAR_FORMAT_UHC = 949;
constexpr CHAR_FORMAT CHAR_FORMAT_BIG5 = 950;
constexpr CHAR_FORMAT CHAR_FORMAT_WINDOWS_1252 = 1252;
constexpr CHAR_FORMAT CHAR_FORMAT_ISO_8859_15 = 32764;
constexpr CHAR_FORMAT CHAR_FORMAT_ASCII = 32765;
constexpr CHAR_FORMAT CHAR_FORMAT_UTF16LE = 1200;
constexpr CHAR_FORMAT CHAR_FORMAT_UTF16BE = 1201;
constexpr CHAR_FORMAT CHAR_FORMAT_UTF32LE = 32766;
constexpr CHAR_FORMAT CHAR_FORMAT_UTF32BE = 32767;
constexpr CHAR_FORMAT CHAR_FORMAT_UTF8 = 65001;

// The character set that belongs to the narrow format; the font component
// chooses the character set of its fonts by it.
using CHARSET_INDEX = int;
constexpr CHARSET_INDEX CHARSET_INDEX_SHIFTJIS = 1;
constexpr CHARSET_INDEX CHARSET_INDEX_UHC = 2;
constexpr CHARSET_INDEX CHARSET_INDEX_BIG5 = 3;
constexpr CHARSET_INDEX CHARSET_INDEX_GB2312 = 4;
constexpr CHARSET_INDEX CHARSET_INDEX_WINDOWS_1252 = 5;
constexpr CHARSET_INDEX CHARSET_INDEX_ISO_8859_15 = 6;
constexpr CHARSET_INDEX CHARSET_INDEX_UTF8 = 7;

// The current formats; 0 until chosen.
extern CHAR_FORMAT NarrowCharFormat;
extern CHAR_FORMAT WideCharFormat;
extern CHARSET_INDEX CurrentCharsetIndex;

int SetNarrowCodePage(CHAR_FORMAT format);
int SetNarrowCodePageCore(CHAR_FORMAT format);
// Chooses the formats from the system's OEM code page unless a charset index is already set.
void SetDefaultTextEncodings();
int GetCharsetIndex();
int SetCharsetIndex(int index);
int SetWideCodeFormat(CHAR_FORMAT format);
// The current formats, chosen by SetDefaultTextEncodings when still 0.
CHAR_FORMAT GetNarrowCharFormat();
CHAR_FORMAT GetWideCharFormat();

// 1, 2 or 4; -1 for an id that is not one of the twelve formats.
int GetEncodingUnitSize(CHAR_FORMAT format);
// Bytes of the character at text (the terminator counts as one unit); -1 for an
// invalid lead, a character cut short by a zero unit, or an unlisted id.
int GetCharByteCount(const void* text, CHAR_FORMAT format);
int CharByteLength(CHAR_FORMAT format, const void* text);
// The code of the character at text. At the terminator: 0 and the unit size;
// at an invalid lead: 0 and 0. byteCount may be null.
std::uint32_t ReadChar(const void* text, CHAR_FORMAT format, int* byteCount);
// ReadChar that also adds the source units it consumed to *unitCount.
std::uint32_t ReadCharCounted(const void* text, CHAR_FORMAT format, int* byteCount, int* unitCount);
// Bytes the character takes; 0 when it exceeds size or cannot be written in
// the format. Writes only when destination is not null. Code 0 writes the terminator.
int WriteCharBounded(std::uint32_t code, CHAR_FORMAT format, void* destination, int size);
int WriteChar(std::uint32_t code, CHAR_FORMAT format, void* destination);
// The character with index count (the terminator when count is the length);
// null when the text ends or turns invalid before it.
const void* SkipChars(const void* text, CHAR_FORMAT format, int count);
int CountChars(const void* text, CHAR_FORMAT format);
// Bytes the text takes as 32-bit codes with a final 0; fills codes when not null.
int DecodeTextToCodes(const void* text, CHAR_FORMAT format, std::uint32_t* codes);

// One character's code in another format; 0 when it has no mapping there.
std::uint32_t ConvertCharEncoding(std::uint32_t code, CHAR_FORMAT sourceFormat,
                                  CHAR_FORMAT destinationFormat);
// The same without building the code-page tables first.
std::uint32_t ConvertCharEncodingCore(std::uint32_t code, CHAR_FORMAT sourceFormat,
                                      CHAR_FORMAT destinationFormat);
// Bytes written including the terminator; with a null destination, the bytes
// needed. sourceCount is in source units, negative for up to the terminator.
// 0 when a destination cannot hold the terminator; -1 when both formats are the
// same unlisted id.
int ConvertTextEncoding(const void* source, int sourceCount, CHAR_FORMAT sourceFormat, void* destination,
                        int destinationSize, CHAR_FORMAT destinationFormat);

// The tables of one code page: its codes to UTF-16 and UTF-16 units back to its
// codes (0 = no mapping, except that code 0 and U+0000 map to each other).
struct CODEPAGE_TABLE {
    std::uint16_t ToUnicode[65536];
    std::uint16_t FromUnicode[65536];
    std::atomic<int> Built;
};
extern CODEPAGE_TABLE ShiftJisTable;
extern CODEPAGE_TABLE Gb2312Table;
extern CODEPAGE_TABLE UhcTable;
extern CODEPAGE_TABLE Big5Table;
extern CODEPAGE_TABLE Win1252Table;
extern CODEPAGE_TABLE Iso885915Table;

void BuildShiftJisTables();
void BuildGb2312Tables();
void BuildUhcTables();
void BuildBig5Tables();
void BuildWin1252Tables();
void BuildIso885915Tables();

} // namespace VaVor
