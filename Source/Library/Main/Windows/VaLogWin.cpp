// The log's file operations: creating "Log.txt" with its byte-order mark and
// appending one line at a time, so that the file on disk is always complete.
#include "VaLog.h"

#include "VaChar.h"
#include "VaCharString.h"
#include "VaMemory.h"
#include "VaWinAPI.h"

namespace VaVor {

int LogUtf8Flag = 0;

namespace {

// Lines whose UTF-8 form fits here need no heap block.
constexpr int AppendStackBytes = 4096;

} // namespace

int LogCreateFile(const char16_t* path) {
    WinApiPreamble();
    LogUtf8Flag = 1;
    auto writeFile = VA_WINAPI(WriteFile);
    auto closeHandle = VA_WINAPI(CloseHandle);
    if (path == nullptr || writeFile == nullptr || closeHandle == nullptr) return -1;

    CallDeleteFile(path);
    Win32::HANDLE file = CallCreateFile(path, Win32::GENERIC_WRITE, 0, nullptr, Win32::CREATE_NEW,
                                        Win32::FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == Win32::INVALID_HANDLE_VALUE || file == nullptr) return -1;
    static const unsigned char ByteOrderMark[3] = {0xEF, 0xBB, 0xBF};
    Win32::DWORD written = 0;
    const Win32::BOOL wrote = writeFile(file, ByteOrderMark, sizeof ByteOrderMark, &written, nullptr);
    closeHandle(file);
    return wrote && written == sizeof ByteOrderMark ? 0 : -1;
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

    Win32::HANDLE file = CallCreateFile(path, Win32::GENERIC_WRITE, Win32::FILE_SHARE_READ, nullptr,
                                        Win32::OPEN_ALWAYS, Win32::FILE_ATTRIBUTE_NORMAL, nullptr);
    // A file that cannot be opened loses this line; the next line tries again.
    if (file == Win32::INVALID_HANDLE_VALUE || file == nullptr) return -1;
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
        if (bytes > 1) writeFile(file, utf8, static_cast<Win32::DWORD>(bytes - 1), &written, nullptr);
        CallOutputDebugString(text);
    }
    closeHandle(file);
    if (block != nullptr) MemFree(block);
    return result;
}

} // namespace VaVor
