// The library's log "Log.txt": UTF-8 with a byte-order mark, each line prefixed
// with the milliseconds since the log was opened and one tab per open step of
// initialisation, each line ending in CR LF.
#pragma once

#include "VaCommon.h"

#include <cstdarg>

namespace VaVor {

// The log's file, in the folder that is current when its first line is written.
inline constexpr char LogFileName[] = "Log.txt";

// Writers: 0, or -1 on failure; the error-code forms return -1 whenever a code is given.
int LogWrite(const char* text);        // text in NarrowCharFormat
int LogWriteAndFail(const char* text); // LogWrite, then -1 always
int LogWriteCP932(const char* text);
// A message kept as UTF-16 in the source, turned into code page 932 and written with LogWriteCP932.
int LogWriteCP932Text(const char16_t* text);
int LogWriteUTF16(const char16_t* text);
int LogWriteWide(const char16_t* text); // text in WideCharFormat
int LogWriteErrorUTF16(int errorCode, const char16_t* text);
int LogPrintfCP932(const char* format, ...);
int LogPrintfUTF16(const char16_t* format, ...);
int LogPrintfWide(const char16_t* format, ...);
int LogPrintfErrorUTF16(int errorCode, const char16_t* format, ...);
// The single writer behind all of them; text in WideCharFormat.
int LogWriteCore(int libraryLine, int errorCode, const char16_t* text);

int LogOpen();
int LogClose();
int LogIndent();
int LogUnindent();
int LogSetEnabled(int flag);
int LogMakeFilePath(char16_t* buffer, int sizeInBytes);
// Closes the log and forgets its folder and file, so that the next line starts a
// new "Log.txt" in the current directory (tests use it).
int LogResetState();

// Platform side. The flag is set when the file is created: it holds UTF-8.
extern int LogUtf8Flag;
int LogCreateFile(const char16_t* path);
int LogAppendFile(const char16_t* path, const char16_t* text);
// Closes the log file that appending keeps open (under the log's lock).
void LogCloseFile();
// Says on the error output, once until LogResetState, that the log file at path cannot be
// written, with the system's reason: the lines it would hold are lost, and a user sees it there.
void LogSayFileFailure(const char16_t* path, const char* reason);

// The on-screen copy of the log (never shown by this system).
int ScreenLogStart();
int CanShowScreenLog();
void ScreenLogMakeFont();
int IsScreenLogShown();
void ScreenLogDraw();
int ScreenLogEnd();

} // namespace VaVor
