// The log's file operations: creating "Log.txt" with its byte-order mark and
// appending one line at a time, so that the file on disk is always complete.
// The file stays open between lines (each line is written through to the
// system at once); it is opened again when the path changes, and closed when
// the log is created anew or closed.
#include "VaLog.h"

#include "VaChar.h"
#include "VaCharString.h"
#include "VaMemory.h"
#include "VaWinAPI.h"
#include "platform/win32/Win32FileGuard.h"
#include "platform/win32/Win32FileNames.h"

#include <cstring>

namespace VaVor {

int LogUtf8Flag = 0;

namespace {

// Lines whose UTF-8 form fits here need no heap block.
constexpr int AppendStackBytes = 4096;

// The log file kept open for appending, and the path it was opened by (used under the log's lock).
constexpr int KeptPathBytes = 3072 + 8;
Win32::HANDLE KeptFile = nullptr;
unsigned char KeptPath[KeptPathBytes];

// The byte length of a path in the wide format with its terminator, or -1 when it does not fit.
int PathBytes(const char16_t* path, int unit) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(path);
    for (int at = 0; at + unit <= KeptPathBytes; at += unit) {
        bool zero = true;
        for (int b = 0; b < unit; ++b) zero = zero && bytes[at + b] == 0;
        if (zero) return at + unit;
    }
    return -1;
}

// Says that the log file cannot be written, with the reason the last error gives.
void SayNotWritten(const char16_t* path) {
    auto getLastError = VA_WINAPI(GetLastError);
    LogSayFileFailure(path,
                      Win32::FileErrorReason(getLastError ? getLastError() : Win32::ERROR_ACCESS_DENIED));
}

} // namespace

void LogCloseFile() {
    if (KeptFile == nullptr) return;
    if (auto closeHandle = VA_WINAPI(CloseHandle)) closeHandle(KeptFile);
    KeptFile = nullptr;
}

int LogCreateFile(const char16_t* path) {
    WinApiPreamble();
    LogUtf8Flag = 1;
    auto writeFile = VA_WINAPI(WriteFile);
    auto closeHandle = VA_WINAPI(CloseHandle);
    if (path == nullptr || writeFile == nullptr || closeHandle == nullptr) return -1;

    LogCloseFile();
    // The log is the player's own file: it is made and appended to in its own place only, never
    // where a link there leads (Win32::OwnWrites).
    const Win32::OwnWrites own;
    CallDeleteFile(path);
    Win32::HANDLE file = CallCreateFile(path, Win32::GENERIC_WRITE, 0, nullptr, Win32::CREATE_NEW,
                                        Win32::FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == Win32::INVALID_HANDLE_VALUE || file == nullptr) {
        SayNotWritten(path);
        return -1;
    }
    static const unsigned char ByteOrderMark[3] = {0xEF, 0xBB, 0xBF};
    Win32::DWORD written = 0;
    const bool wrote = writeFile(file, ByteOrderMark, sizeof ByteOrderMark, &written, nullptr) &&
                       written == sizeof ByteOrderMark;
    if (!wrote) SayNotWritten(path);
    closeHandle(file);
    return wrote ? 0 : -1;
}

int LogAppendFile(const char16_t* path, const char16_t* text) {
    WinApiPreamble();
    // The multimedia timer library gives the log its clock: without it nothing is written.
    if (!IsWinApiLibraryLoaded(WINAPI_LIBRARY_WINMM)) return -1;
    auto writeFile = VA_WINAPI(WriteFile);
    auto setFilePointer = VA_WINAPI(SetFilePointer);
    auto closeHandle = VA_WINAPI(CloseHandle);
    if (path == nullptr || text == nullptr || writeFile == nullptr || setFilePointer == nullptr ||
        closeHandle == nullptr)
        return -1;

    const CHAR_FORMAT wide = GetWideCharFormat();
    const int unit = GetEncodingUnitSize(wide);
    if (unit <= 0) return -1;

    const int pathBytes = PathBytes(path, unit);
    if (KeptFile != nullptr &&
        (pathBytes < 0 || std::memcmp(KeptPath, path, static_cast<std::size_t>(pathBytes)) != 0))
        LogCloseFile();
    if (KeptFile == nullptr) {
        const Win32::OwnWrites own;
        Win32::HANDLE opened = CallCreateFile(path, Win32::GENERIC_WRITE, Win32::FILE_SHARE_READ, nullptr,
                                              Win32::OPEN_ALWAYS, Win32::FILE_ATTRIBUTE_NORMAL, nullptr);
        // A file that cannot be opened loses this line; the next line tries again.
        if (opened == Win32::INVALID_HANDLE_VALUE || opened == nullptr) {
            SayNotWritten(path);
            return -1;
        }
        KeptFile = opened;
        if (pathBytes > 0)
            std::memcpy(KeptPath, path, static_cast<std::size_t>(pathBytes));
        else
            KeptPath[0] = KeptPath[1] = KeptPath[2] = KeptPath[3] = 0xFF; // never matches: opened again
    }
    Win32::HANDLE file = KeptFile;
    setFilePointer(file, 0, nullptr, Win32::FILE_END);

    // UTF-8 takes at most 8 bytes per unit of any wide format, plus the terminator.
    const std::size_t size = static_cast<std::size_t>(GetTextLength(wide, text)) * 8 + 8;
    char stackBuffer[AppendStackBytes];
    char* utf8 = stackBuffer;
    void* block = nullptr;
    int result = 0;
    if (size > sizeof stackBuffer) {
        block = size <= 0x7FFFFFFF ? VA_MEMALLOC(size) : nullptr;
        utf8 = static_cast<char*>(block);
    }
    if (utf8 == nullptr) {
        result = -1;
    } else {
        const int bytes = ConvertTextEncoding(text, -1, wide, utf8, static_cast<int>(size), CHAR_FORMAT_UTF8);
        Win32::DWORD written = 0;
        if (bytes > 1 && (!writeFile(file, utf8, static_cast<Win32::DWORD>(bytes - 1), &written, nullptr) ||
                          written != static_cast<Win32::DWORD>(bytes - 1)))
            SayNotWritten(path);
        CallOutputDebugString(text);
    }
    if (block != nullptr) MemFree(block);
    return result;
}

} // namespace VaVor
