// Character-code formats: the twelve format ids, the library's current narrow
// and wide formats, per-character readers and writers, and conversion of
// characters and texts between any two formats.
#pragma once

#include "VaCommon.h"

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

// The current formats; 0 until chosen.
extern CHAR_FORMAT NarrowCharFormat;
extern CHAR_FORMAT WideCharFormat;

int SetNarrowCodePage(CHAR_FORMAT format);
int SetNarrowCodePageCore(CHAR_FORMAT format);
void SetDefaultTextEncodings();
int GetCharsetIndex();
int SetCharsetIndex(int index);
int SetWideCodeFormat(CHAR_FORMAT format);
// The current formats, chosen by SetDefaultTextEncodings when still 0.
CHAR_FORMAT GetNarrowCharFormat();
CHAR_FORMAT GetWideCharFormat();

int GetEncodingUnitSize(CHAR_FORMAT format);
int GetCharByteCount(const void* text, CHAR_FORMAT format);
int CharByteLength(CHAR_FORMAT format, const void* text);
std::uint32_t ReadChar(const void* text, CHAR_FORMAT format, int* byteCount);
int WriteCharBounded(std::uint32_t code, CHAR_FORMAT format, void* destination, int size);
int WriteChar(std::uint32_t code, CHAR_FORMAT format, void* destination);
int DecodeTextToCodes(const void* text, CHAR_FORMAT format, std::uint32_t* codes);

std::uint32_t ConvertCharEncoding(std::uint32_t code, CHAR_FORMAT sourceFormat, CHAR_FORMAT destinationFormat);
// Bytes written including the terminator; with a null destination, the bytes needed.
int ConvertTextEncoding(const void* source, int sourceCount, CHAR_FORMAT sourceFormat, void* destination,
                        int destinationSize, CHAR_FORMAT destinationFormat);

} // namespace VaVor
