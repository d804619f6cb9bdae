// Loop-point files: the text file "<sound file without its extension>_loop.txt"
// beside a sound file names its loop start and its loop end or length, in
// sample positions; and the whole-file read the loaders share.
#include "VaSound.h"

#include "VaBase.h"
#include "VaChar.h"
#include "VaLog.h"
#include "VaMemory.h"

namespace VaVor {

namespace {

constexpr int LoopTextBytes = 480;

// Text positions of the parser over zero-terminated UTF-16.
int Find(const char16_t* text, int from, char16_t wanted) {
    for (int i = from; text[i] != 0; ++i)
        if (text[i] == wanted) return i;
    return -1;
}

int FindDigit(const char16_t* text, int from) {
    for (int i = from; text[i] != 0; ++i)
        if (text[i] >= u'0' && text[i] <= u'9') return i;
    return -1;
}

bool StartsWith(const char16_t* text, int at, const char16_t* word) {
    for (int i = 0; word[i] != 0; ++i)
        if (text[at + i] != word[i]) return false;
    return true;
}

// Skips to the next "=", then to the first digit, and reads the run of digits
// as a 32-bit value; the index after the run goes to *next. false when a piece
// is missing or the value does not fit.
bool ReadValue(const char16_t* text, int from, int* value, int* next) {
    const int equals = Find(text, from, u'=');
    if (equals < 0) return false;
    int at = FindDigit(text, equals + 1);
    if (at < 0) return false;
    std::int64_t result = 0;
    for (; text[at] >= u'0' && text[at] <= u'9'; ++at) {
        result = result * 10 + (text[at] - u'0');
        if (result > 0x7FFFFFFF) return false;
    }
    *value = static_cast<int>(result);
    *next = at;
    return true;
}

} // namespace

int MakeLoopFilePath(const char16_t* path, char16_t* buffer, int bufferBytes) {
    const int units = bufferBytes / 2;
    if (buffer == nullptr || units <= 0) return -1;
    buffer[0] = 0;
    if (path == nullptr) return -1;
    // The extension's dot is the last one of the file name; a dot in a folder name does not count.
    int length = 0, nameStart = 0, dot = -1;
    for (; path[length] != 0; ++length) {
        if (path[length] == u'\\' || path[length] == u'/') {
            nameStart = length + 1;
            dot = -1;
        } else if (path[length] == u'.') {
            dot = length;
        }
    }
    const int stem = dot >= nameStart ? dot : length;
    static constexpr char16_t Suffix[] = u"_loop.txt";
    int out = 0;
    for (int i = 0; i < stem && out < units - 1; ++i) buffer[out++] = path[i];
    for (int i = 0; Suffix[i] != 0 && out < units - 1; ++i) buffer[out++] = Suffix[i];
    buffer[out] = 0;
    return 0;
}

int ReadLoopPointFile(const char16_t* path, int* loopPoint, int* loopEnd) {
    void* memory = nullptr;
    std::uint32_t size = 0;
    if (ReadWholeFile(path, &memory, &size, 0) != 0) return -1;
    const auto* bytes = static_cast<const unsigned char*>(memory);
    char16_t text[LoopTextBytes / 2] = {};
    if (size >= 3) {
        CHAR_FORMAT format = CHAR_FORMAT_SHIFTJIS;
        std::uint32_t skip = 0;
        if (bytes[0] == 0xFF && bytes[1] == 0xFE) {
            format = CHAR_FORMAT_UTF16LE;
            skip = 2;
        } else if (bytes[0] == 0xFE && bytes[1] == 0xFF) {
            format = CHAR_FORMAT_UTF16BE;
            skip = 2;
        } else if (bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
            format = CHAR_FORMAT_UTF8;
            skip = 3;
        }
        // At most as much of the text as the buffer holds; the rest is ignored.
        const std::uint32_t unitBytes =
            format == CHAR_FORMAT_UTF16LE || format == CHAR_FORMAT_UTF16BE ? 2 : 1;
        std::uint32_t units = (size - skip) / unitBytes;
        if (units > LoopTextBytes / 2 - 1) units = LoopTextBytes / 2 - 1;
        // The conversion reads a character that begins before the count to its end: the bytes go
        // into a buffer with zeros behind them, so that a character cut off by the file's end stops
        // at a zero instead of being read on past the file's bytes.
        unsigned char source[LoopTextBytes + 8] = {};
        CopyBytes(source, bytes + skip, static_cast<std::size_t>(units) * unitBytes);
        ConvertTextEncoding(source, static_cast<int>(units), format, text, LoopTextBytes, CHAR_FORMAT_UTF16LE);
        text[LoopTextBytes / 2 - 1] = 0;
    }
    MemFree(memory);
    if (size < 3) return -1;

    const int start = Find(text, 0, u'L');
    if (start < 0 || !StartsWith(text, start, u"LOOPSTART")) return -1;
    int point = 0, next = 0;
    if (!ReadValue(text, start + 9, &point, &next) || text[next] == 0) return -1;
    const int key = Find(text, next, u'L');
    if (key < 0) return -1;
    int value = 0;
    std::int64_t end = 0;
    if (StartsWith(text, key, u"LOOPEND")) {
        if (!ReadValue(text, key + 7, &value, &next)) return -1;
        end = value;
    } else if (StartsWith(text, key, u"LOOPLENGTH")) {
        if (!ReadValue(text, key + 10, &value, &next)) return -1;
        end = static_cast<std::int64_t>(point) + value;
        if (end > 0x7FFFFFFF) return -1;
    } else {
        return -1;
    }
    if (point >= end) return -1;
    *loopPoint = point;
    *loopEnd = static_cast<int>(end);
    return 0;
}

int ReadWholeFile(const char16_t* path, void** memory, std::uint32_t* size, int logFlag) {
    const STREAM_VALUE file = StreamOpen(path, 0, 1, 0);
    if (file == 0) {
        if (logFlag) LogPrintfUTF16(u"File Open Error : %s", path);
        return -1;
    }
    StreamSeek(file, 0, SeekFromEnd);
    const std::int64_t length = StreamTell(file);
    StreamSeek(file, 0, SeekFromStart);
    // Files beyond what one allocation of the library can hold are refused like a failed allocation.
    void* block =
        length >= 0 && length <= 0x7FFFFFFF ? VA_MEMALLOC(static_cast<std::size_t>(length)) : nullptr;
    if (block == nullptr) {
        LogPrintfUTF16(u"File Load : Memory Alloc Error : %s", path);
        StreamClose(file);
        return -1;
    }
    const std::size_t read = length > 0 ? StreamRead(block, 1, static_cast<std::size_t>(length), file) : 0;
    StreamClose(file);
    *memory = block;
    *size = static_cast<std::uint32_t>(read);
    return 0;
}

} // namespace VaVor
