// The library's log "Log.txt": line assembly, the writers in every text form,
// opening, closing and indentation, and the on-screen copy of the log.
#include "VaLog.h"

#include "VaBase.h"
#include "VaChar.h"
#include "VaCharFormat.h"
#include "VaCharString.h"
#include "VaFile.h"
#include "VaFont.h"
#include "VaMemory.h"
#include "VaPendingServices.h"
#include "Windows/VaGraphicsD3D11.h"
#include "Windows/VaSystemWin.h"
#include "Windows/VaThreadWin.h"
#include "Windows/VaWindow.h"

#include <atomic>
#include <climits>
#include <cstdio>
#include <mutex>

namespace VaVor {

namespace {

constexpr int LogFolderUnits = 1536;
constexpr int LogPathBytes = 3072;
// Lines up to this many units (terminator included) are assembled on the stack.
constexpr int LineStackUnits = 1024;
// Texts converted into WideCharFormat up to this many units use the stack.
constexpr int ConvertStackUnits = 512;
// The widest unit of any character format.
constexpr int MaxUnitBytes = 4;

struct LOG_STATE {
    std::atomic<int> Open{0};
    std::atomic<int> Enabled{1};
    // The file of this run exists: opening the log again (a line written after
    // LogClose) appends to it instead of replacing the earlier lines.
    int FileCreated = 0;
    alignas(4) unsigned char Folder[LogFolderUnits * MaxUnitBytes] = {}; // in WideCharFormat
    int IndentLevel = 0;
    int Unfinished = 0;
    int StartTime = 0;
    // A log file that could not be written has been said on the error output.
    std::atomic<int> FileFailureSaid{0};
    // Made once and kept for the whole run, so that the first lines of several
    // threads, or a line racing LogClose, never meet a lock being made or deleted.
    TRACKED_LOCK Lock{};
    std::once_flag LockMade;
};

LOG_STATE Log;

void MakeLogLock() {
    std::call_once(Log.LockMade, [] { InitTrackedLock(&Log.Lock); });
}

// A text's length in units, as a size.
std::size_t UnitLength(const void* text, CHAR_FORMAT format) {
    return static_cast<std::size_t>(GetTextLength(format, text));
}

// Writes characters of one format into a byte buffer, always keeping room for
// the terminator; a piece that does not fit is left out.
struct TextSink {
    unsigned char* Out;
    std::size_t Size;
    std::size_t Used;
    CHAR_FORMAT Format;
    int Unit;

    bool Put(std::uint32_t code) {
        if (Used + Unit > Size) return false;
        const int room = static_cast<int>(Size - Used - Unit < INT_MAX ? Size - Used - Unit : INT_MAX);
        const int written = WriteCharBounded(code, Format, Out + Used, room);
        if (written <= 0) return false;
        Used += static_cast<std::size_t>(written);
        return true;
    }
    bool PutBytes(const void* source, std::size_t count) {
        if (Used + Unit > Size || count > Size - Used - Unit) return false;
        CopyBytes(Out + Used, source, count);
        Used += count;
        return true;
    }
    bool PutAscii(const char* text) {
        bool fitted = true;
        for (; *text != 0; ++text) fitted = Put(static_cast<unsigned char>(*text)) && fitted;
        return fitted;
    }
    bool PutDecimal(int value) {
        char digits[16];
        int count = 0;
        auto magnitude = static_cast<unsigned int>(value);
        do {
            digits[count++] = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        bool fitted = true;
        while (count > 0) fitted = Put(static_cast<unsigned char>(digits[--count])) && fitted;
        return fitted;
    }
    // The last unit written is the encoding of this single-unit character.
    bool EndsWith(std::uint32_t code) const {
        unsigned char encoded[MaxUnitBytes * 2];
        const int size = WriteCharBounded(code, Format, encoded, static_cast<int>(sizeof encoded));
        return size > 0 && Used >= static_cast<std::size_t>(size) &&
               CompareBytes(Out + Used - size, encoded, static_cast<std::size_t>(size)) == 0;
    }
    void Terminate() {
        if (Used + Unit <= Size) FillBytes(Out + Used, 0, static_cast<std::size_t>(Unit));
    }
};

// Converts a text into WideCharFormat (on the stack, or in a block for long
// texts) and writes it through the core.
int WriteConverted(const void* text, CHAR_FORMAT from, int libraryLine, int errorCode) {
    const CHAR_FORMAT wide = GetWideCharFormat();
    if (text == nullptr || from == wide)
        return LogWriteCore(libraryLine, errorCode, static_cast<const char16_t*>(text));
    // Output off and no error code to record: nothing to convert.
    if (!Log.Enabled && errorCode == 0) return 0;

    const int sourceUnit = GetEncodingUnitSize(from);
    const int unit = GetEncodingUnitSize(wide);
    if (sourceUnit <= 0 || unit <= 0) return -1;
    const std::size_t length = UnitLength(text, from);

    alignas(4) unsigned char stackBuffer[ConvertStackUnits * MaxUnitBytes];
    void* converted = stackBuffer;
    void* block = nullptr;
    std::size_t size = static_cast<std::size_t>(ConvertStackUnits) * unit;
    if (length + 1 > static_cast<std::size_t>(ConvertStackUnits)) {
        // Every narrow or UTF-16 character gives at most as many wide units as it has source units.
        size = (length + 16) * unit;
        if (size > INT_MAX || (block = VA_MEMALLOC(size)) == nullptr) {
            if (errorCode != 0) SetLastErrorText(errorCode, nullptr);
            return -1;
        }
        converted = block;
    }
    ConvertTextEncoding(text, -1, from, converted, static_cast<int>(size), wide);
    const int result = LogWriteCore(libraryLine, errorCode, static_cast<const char16_t*>(converted));
    if (block != nullptr) MemFree(block);
    return result;
}

} // namespace

int LogWrite(const char* text) {
    return WriteConverted(text, GetNarrowCharFormat(), 0, 0);
}

int LogWriteAndFail(const char* text) {
    LogWrite(text);
    return -1;
}

int LogWriteCP932(const char* text) {
    return WriteConverted(text, CHAR_FORMAT_SHIFTJIS, 1, 0);
}

int LogWriteCP932Text(const char16_t* text) {
    char narrow[2048];
    if (ConvertTextEncoding(text, -1, CHAR_FORMAT_UTF16LE, narrow, static_cast<int>(sizeof narrow),
                            CHAR_FORMAT_SHIFTJIS) <= 0)
        return -1;
    return LogWriteCP932(narrow);
}

int LogWriteUTF16(const char16_t* text) {
    return WriteConverted(text, CHAR_FORMAT_UTF16LE, 1, 0);
}

int LogWriteWide(const char16_t* text) {
    return LogWriteCore(1, 0, text);
}

int LogWriteErrorUTF16(int errorCode, const char16_t* text) {
    return WriteConverted(text, CHAR_FORMAT_UTF16LE, 1, errorCode);
}

namespace {

// Formats a UTF-16 format string into `text` (1,024 units and room for a
// line feed) and appends the line feed; -1 when formatting failed.
int FormatUTF16Line(char16_t (&text)[1026], const char16_t* format, va_list arguments) {
    text[0] = 0;
    const int units = FormatTextCore(CHAR_FORMAT_UTF16LE, 1, GetNarrowCharFormat(), CHAR_FORMAT_UTF16LE, text,
                                     1024, format, arguments);
    if (units < 0) return -1;
    text[units] = u'\n';
    text[units + 1] = 0;
    return 0;
}

} // namespace

int LogPrintfCP932(const char* format, ...) {
    char text[2048 + 2];
    text[0] = 0;
    va_list arguments;
    va_start(arguments, format);
    const int units = FormatTextCore(CHAR_FORMAT_SHIFTJIS, 0, CHAR_FORMAT_SHIFTJIS, GetWideCharFormat(), text,
                                     2048, format, arguments);
    va_end(arguments);
    if (units < 0) return -1;
    text[units] = '\n';
    text[units + 1] = 0;
    return LogWriteCP932(text);
}

int LogPrintfUTF16(const char16_t* format, ...) {
    char16_t text[1026];
    va_list arguments;
    va_start(arguments, format);
    const int formatted = FormatUTF16Line(text, format, arguments);
    va_end(arguments);
    if (formatted != 0) return -1;
    return LogWriteUTF16(text);
}

int LogPrintfWide(const char16_t* format, ...) {
    const CHAR_FORMAT wide = GetWideCharFormat();
    const int unit = GetEncodingUnitSize(wide);
    if (unit <= 0) return -1;
    alignas(4) unsigned char text[(2048 + 2) * MaxUnitBytes];
    FillBytes(text, 0, MaxUnitBytes);
    va_list arguments;
    va_start(arguments, format);
    const int units = WideFormatV(reinterpret_cast<char16_t*>(text), 2048, format, arguments);
    va_end(arguments);
    if (units < 0) return -1;
    TextSink sink{text, sizeof text, static_cast<std::size_t>(units) * unit, wide, unit};
    sink.Put('\n');
    sink.Terminate();
    return LogWriteCore(1, 0, reinterpret_cast<const char16_t*>(text));
}

int LogPrintfErrorUTF16(int errorCode, const char16_t* format, ...) {
    char16_t text[1026];
    va_list arguments;
    va_start(arguments, format);
    const int formatted = FormatUTF16Line(text, format, arguments);
    va_end(arguments);
    if (formatted != 0) {
        if (errorCode != 0) SetLastErrorText(errorCode, nullptr);
        return -1;
    }
    return LogWriteErrorUTF16(errorCode, text);
}

int LogWriteCore(int libraryLine, int errorCode, const char16_t* text) {
    static const std::uint32_t EmptyText = 0;
    if (text == nullptr) text = reinterpret_cast<const char16_t*>(&EmptyText);
    if (errorCode != 0) SetLastErrorText(errorCode, text);
    const int result = errorCode != 0 ? -1 : 0;
    if (!Log.Enabled) return result;
    if (!Log.Open && LogOpen() != 0) return -1;
    if (!Log.Open) return result;

    const CHAR_FORMAT format = GetWideCharFormat();
    const int unit = GetEncodingUnitSize(format);
    if (unit <= 0) return -1;

    VA_ENTER_LOCK(&Log.Lock);
    const std::size_t length = UnitLength(text, format);
    // Prefix, tabs and a CR before every LF fit in indentation + 2 x length + 16 units.
    const std::size_t needed = static_cast<std::size_t>(Log.IndentLevel) + 2 * length + 16;
    alignas(4) unsigned char stackLine[LineStackUnits * MaxUnitBytes];
    unsigned char* line = stackLine;
    void* block = nullptr;
    std::size_t capacity = static_cast<std::size_t>(LineStackUnits) * unit;
    if (needed > LineStackUnits - 1) {
        capacity = (needed + 1) * unit;
        block = VA_MEMALLOC(capacity);
        if (block == nullptr) {
            LeaveTrackedLock(&Log.Lock);
            return -1;
        }
        line = static_cast<unsigned char*>(block);
    }

    TextSink sink{line, capacity, 0, format, unit};
    if (!Log.Unfinished) {
        sink.PutDecimal((GetMsTick() - Log.StartTime) & 0x7FFFFFFF);
        sink.Put(':');
        for (int i = 0; i < Log.IndentLevel; ++i) sink.Put('\t');
    }

    // Every LF gets its CR until the first LF that already has one; from there
    // the text goes out as it is.
    const auto* source = reinterpret_cast<const unsigned char*>(text);
    const auto* sourceEnd = source + length * unit;
    bool previousCr = false;
    while (source < sourceEnd) {
        int size = 0;
        const std::uint32_t code = ReadChar(source, format, &size);
        if (code == 0 || size <= 0) break;
        if (code == '\n') {
            if (previousCr) {
                sink.PutBytes(source, static_cast<std::size_t>(sourceEnd - source));
                break;
            }
            sink.Put('\r');
        }
        sink.PutBytes(source, static_cast<std::size_t>(size));
        previousCr = code == '\r';
        source += size;
    }
    Log.Unfinished = sink.EndsWith('\n') ? 0 : 1;
    sink.Terminate();

    alignas(4) unsigned char path[LogPathBytes];
    if (LogMakeFilePath(reinterpret_cast<char16_t*>(path), LogPathBytes) == 0)
        LogAppendFile(reinterpret_cast<const char16_t*>(path), reinterpret_cast<const char16_t*>(line));

    if (block != nullptr) MemFree(block);
    LeaveTrackedLock(&Log.Lock);
    return result;
}

int LogOpen() {
    if (Log.Open || !Log.Enabled) return 0;
    MakeLogLock();
    VA_ENTER_LOCK(&Log.Lock);
    int result = 0;
    if (!Log.Open) {
        if (!Log.FileCreated) {
            alignas(4) unsigned char path[LogPathBytes];
            if (LogMakeFilePath(reinterpret_cast<char16_t*>(path), LogPathBytes) == 0 &&
                LogCreateFile(reinterpret_cast<const char16_t*>(path)) == 0) {
                Log.FileCreated = 1;
                Log.IndentLevel = 0;
                Log.Unfinished = 0;
                Log.StartTime = GetMsTick();
            } else {
                result = -1;
            }
        }
        if (result == 0) Log.Open = 1;
    }
    LeaveTrackedLock(&Log.Lock);
    return result;
}

int LogClose() {
    if (!Log.Open) return 0;
    VA_ENTER_LOCK(&Log.Lock);
    Log.Open = 0;
    LogCloseFile();
    LeaveTrackedLock(&Log.Lock);
    return 0;
}

int LogResetState() {
    MakeLogLock();
    VA_ENTER_LOCK(&Log.Lock);
    Log.Open = 0;
    LogCloseFile();
    Log.FileCreated = 0;
    FillBytes(Log.Folder, 0, sizeof Log.Folder);
    Log.IndentLevel = 0;
    Log.Unfinished = 0;
    Log.Enabled = 1;
    Log.FileFailureSaid = 0;
    LeaveTrackedLock(&Log.Lock);
    return 0;
}

void LogSayFileFailure(const char16_t* path, const char* reason) {
    if (Log.FileFailureSaid.exchange(1) != 0) return;
    char name[LogPathBytes * 2] = {};
    if (path == nullptr || ConvertTextEncoding(path, -1, GetWideCharFormat(), name,
                                               static_cast<int>(sizeof name), CHAR_FORMAT_UTF8) <= 0)
        std::snprintf(name, sizeof name, "%s", LogFileName);
    // Named with the system's separators.
    for (char& c : name)
        if (c == '\\') c = '/';
    std::fprintf(stderr, "%s: cannot write (%s): the log is not kept\n", name, reason);
    std::fflush(stderr);
}

int LogIndent() {
    ++Log.IndentLevel;
    return 0;
}

int LogUnindent() {
    if (Log.IndentLevel > 0) --Log.IndentLevel;
    return 0;
}

int LogSetEnabled(int flag) {
    Log.Enabled = flag != 0 ? 1 : 0;
    return 0;
}

int LogMakeFilePath(char16_t* buffer, int sizeInBytes) {
    const CHAR_FORMAT format = GetWideCharFormat();
    const int unit = GetEncodingUnitSize(format);
    if (buffer == nullptr || unit <= 0 || sizeInBytes < unit) return -1;

    // The folder is the current directory at the first path built; it stays for the run.
    if (UnitLength(Log.Folder, format) == 0) {
        alignas(4) unsigned char directory[LogPathBytes];
        FillBytes(directory, 0, MaxUnitBytes);
        if (StreamGetDir(reinterpret_cast<char16_t*>(directory), LogPathBytes) == 0)
            CopyTextSafe(format, Log.Folder, LogFolderUnits * unit, directory);
    }

    TextSink sink{reinterpret_cast<unsigned char*>(buffer), static_cast<std::size_t>(sizeInBytes), 0, format,
                  unit};
    const std::size_t folderLength = UnitLength(Log.Folder, format);
    bool fitted = sink.PutBytes(Log.Folder, folderLength * unit);
    // Without a folder the name stands alone, relative to the current directory.
    if (folderLength > 0 && !sink.EndsWith('\\') && !sink.EndsWith('/')) fitted = sink.Put('\\') && fitted;
    fitted = sink.PutAscii(LogFileName) && fitted;
    // A cut path would name another file: give none.
    if (!fitted) sink.Used = 0;
    sink.Terminate();
    return fitted ? 0 : -1;
}

// ---- The on-screen log ----

namespace {

constexpr int ScreenLogLines = 80;
constexpr int ScreenLogLineUnits = 255;

struct SCREEN_LOG {
    int Prepared;
    int FontSize;
    int FontHandle;  // -1 not made yet, -2 creation failed
    int FontPending; // the font is still to be made (set again when the font system drops it)
    int Shown;
    char16_t Text[ScreenLogLines][ScreenLogLineUnits];
    unsigned int Colour[ScreenLogLines][ScreenLogLineUnits];
};

SCREEN_LOG ScreenLog = {0, 16, -1, 0, 0, {}, {}};

} // namespace

int CanShowScreenLog() {
    if (QueryMainWindow() == nullptr) return 0;
    switch (GraphicsApiKind) {
    case 0:
    case 1:
        return ReadDirectDrawObject() != nullptr ? 1 : 0;
    case 2:
        return D3D11Dev_IsCreated() != 0 ? 1 : 0;
    default:
        return 0;
    }
}

int ScreenLogStart() {
    if (ScreenLog.Prepared) return 0;
    if (!CanShowScreenLog()) return -1;
    ScreenLog.FontSize = 16;
    ScreenLog.FontHandle = -1;
    ScreenLog.FontPending = 1;
    ScreenLog.Shown = 0;
    FillBytes(ScreenLog.Text, 0, sizeof ScreenLog.Text);
    FillBytes(ScreenLog.Colour, 0, sizeof ScreenLog.Colour);
    ScreenLog.Prepared = 1;
    return 0;
}

void ScreenLogMakeFont() {
    if (!ScreenLog.Prepared || !ScreenLog.FontPending || ScreenLog.FontHandle == -2) return;
    if (ScreenLog.FontHandle >= 0) DiscardGraph(ScreenLog.FontHandle);
    FONTCREATEOPTIONS options;
    ReadFontCreateOptions(&options);
    const int font = CreateFontToHandleCore(&options, nullptr, ScreenLog.FontSize, 4, -1, -1, -1, 0, -1, 0);
    if (font < 0) {
        ScreenLog.FontHandle = -2;
        return;
    }
    ScreenLog.FontHandle = font;
    SetFontNoticeVariable(font, &ScreenLog.FontPending);
    ScreenLog.FontPending = 0;
}

int IsScreenLogShown() {
    return ScreenLog.Shown;
}

void ScreenLogDraw() {
    if (!ScreenLog.Prepared) return;
    ScreenLogMakeFont();
    if (ScreenLog.FontHandle < 0) return;
    const int lineHeight = ReadFontSize(ScreenLog.FontHandle);
    if (lineHeight <= 0) return;
    int width = 0;
    int height = 0;
    ReadScreenSize(&width, &height);
    int lines = height / lineHeight;
    if (lines > ScreenLogLines) lines = ScreenLogLines;
    for (int row = 0; row < lines; ++row) {
        const char16_t* text = ScreenLog.Text[row];
        const unsigned int* colour = ScreenLog.Colour[row];
        int x = 0;
        int start = 0;
        // Each run of characters of one colour is drawn at once.
        while (start < ScreenLogLineUnits && text[start] != 0) {
            int end = start + 1;
            while (end < ScreenLogLineUnits && text[end] != 0 && colour[end] == colour[start]) ++end;
            PrintTextWithFontWide(x, row * lineHeight, text + start, end - start, colour[start],
                                  ScreenLog.FontHandle, 0, 0);
            x += MeasureTextWidthWide(text + start, end - start, -1, ScreenLog.FontHandle, 0);
            start = end;
        }
    }
}

int ScreenLogEnd() {
    if (ScreenLog.FontHandle >= 0) DiscardGraph(ScreenLog.FontHandle);
    ScreenLog.FontHandle = -1;
    ScreenLog.Prepared = 0;
    return 0;
}

} // namespace VaVor
