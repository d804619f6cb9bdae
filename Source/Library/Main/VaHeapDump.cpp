// The heap's block lines: the dump line of a block, the dump of a heap's live
// blocks, and the integrity-failure stop, which logs its message with the line
// of the block concerned and ends the program.
#include "VaHeap.h"
#include "VaHeapInternal.h"

#include "VaChar.h"
#include "VaCharFormat.h"
#include "VaLog.h"
#include "Windows/VaSystemWin.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace VaVor {

using namespace HeapDetail;

// ---------------------------------------------------------------------------
// Block dump line
// ---------------------------------------------------------------------------

void HeapDetail::FormatMemTagLine(const Heap* heap, MemTag* tag, char (&out)[DumpLineBytes]) {
    char name[sizeof(tag->FileName) + 1];
    for (std::size_t i = 0; i < sizeof(tag->FileName); ++i) name[i] = tag->FileName[i];
    name[sizeof(tag->FileName)] = 0;
    float sizeKb = float(tag->Size) / 1024.0f;
    float userKb = float(tag->UserSize) / 1024.0f;
    // The whole 64-bit user address is printed: "%08x" would cut it to its low half.
    int length = FormatTextN(
        CHAR_FORMAT_ASCII, 0, CHAR_FORMAT_ASCII, CHAR_FORMAT_UTF16LE, out, DumpLineBytes,
        "\tsize:%10d(%10.3fkb)  user size:%10d(%10.3fkb)  time:%05d  file:%-26s  line:%-6d  "
        "ID:%-5d  addr:%08llx",
        int(tag->Size), double(sizeKb), int(tag->UserSize), double(userKb), int(tag->Time), name,
        GetMemTagLine(tag), int(GetMemTagId(tag)), static_cast<unsigned long long>(Addr(tag->UserAddress)));
    if (length < 0) length = 0;
    length += FormatTextN(CHAR_FORMAT_ASCII, 0, CHAR_FORMAT_ASCII, CHAR_FORMAT_UTF16LE, out + length,
                          DumpLineBytes - length, "  data:[");
    // Only bytes inside the block are read, whatever the tag says.
    std::size_t count = 0;
    Byte* user = tag->UserAddress;
    if (heap && user && user >= BlockStart(heap, tag) && user < BlockEnd(heap, tag))
        count =
            std::min<std::size_t>({tag->UserSize, DumpDataBytes, std::size_t(BlockEnd(heap, tag) - user)});
    for (std::size_t i = 0; i < count && length < DumpLineBytes - 4; ++i)
        length += FormatTextN(CHAR_FORMAT_ASCII, 0, CHAR_FORMAT_ASCII, CHAR_FORMAT_UTF16LE, out + length,
                              DumpLineBytes - length, "%02x ", unsigned(user[i]));
    if (count > 0 && length > 0 && out[length - 1] == ' ') --length;
    if (length > DumpLineBytes - 3) length = DumpLineBytes - 3;
    out[length++] = ']';
    out[length++] = '\n';
    out[length] = 0;
}

// ---------------------------------------------------------------------------
// Integrity failures
// ---------------------------------------------------------------------------

namespace {

void WriteToStandardError(const char16_t* text) {
    char utf8[MessageUnits * 4 + 1024];
    int bytes = ConvertTextEncoding(text, -1, CHAR_FORMAT_UTF16LE, utf8, sizeof(utf8), CHAR_FORMAT_UTF8);
    if (bytes > 1) {
        std::fwrite(utf8, 1, std::size_t(bytes - 1), stderr);
        std::fputc('\n', stderr);
        std::fflush(stderr);
    }
}

// Logs the message (and the line of the block concerned) and stops the program.
// Every allocator and heap lock this thread holds is left first, so that the log
// and the library's termination can run.
[[noreturn]] void StopOnHeapFaultV(const Heap* heap, MemTag* lineTag, const char16_t* format,
                                   va_list arguments) {
    char16_t text[MessageUnits + DumpLineBytes + 2];
    int length = FormatMessageV(text, MessageUnits, format, arguments);
    if (length < 0) length = 0;
    text[length] = 0;
    if (lineTag) {
        char line[DumpLineBytes];
        FormatMemTagLine(heap, lineTag, line);
        text[length++] = u'\n';
        for (int i = 0; line[i] != 0 && line[i] != '\n'; ++i) text[length++] = char16_t(Byte(line[i]));
        text[length] = 0;
    }

    LeaveAllHeldLocks();
    WriteToStandardError(text);
    FlushDeferredLines();
#if ZOLK_HEAP_POISON
    // Sanitizer and fuzz builds: the message goes to the log, the stack to standard
    // error, and the process aborts, so that tests and fuzzers see a crash at the fault.
    LogWriteUTF16(text);
    LogWriteUTF16(u"\n");
    __sanitizer_print_stack_trace();
    std::abort();
#else
    // A second failure while the library is already stopping ends the process at once there.
    LibFatalErrorUTF16(text);
#endif
}

} // namespace

void HeapDetail::StopOnHeapFault(const Heap* heap, MemTag* lineTag, const char16_t* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    StopOnHeapFaultV(heap, lineTag, format, arguments);
}

// ---------------------------------------------------------------------------
// Dump and check
// ---------------------------------------------------------------------------

MemTag* FindMemTag(const void* address, int addressIsTag) {
    Heap* heap = nullptr;
    MemTag* tag = address ? LockBlockTag(address, addressIsTag, &heap) : nullptr;
    if (heap) LeaveHeapLock(&heap->Lock);
    return MagicOk(tag) || IsCachedTag(tag) ? tag : nullptr;
}

void PrintMemTag(void* address, int addressIsTag) {
    Heap* heap = nullptr;
    MemTag* tag = address ? LockBlockTag(address, addressIsTag, &heap) : nullptr;
    if (MagicOk(tag) && !(tag->Flags & MEMTAG_FLAG_NO_DUMP)) {
        char line[DumpLineBytes];
        FormatMemTagLine(heap, tag, line);
        HeapLogWrite(line);
    }
    if (heap) LeaveHeapLock(&heap->Lock);
}

int HeapDump(Heap* heap) {
    if (!heap || !heap->IsSetup) return 0;
    EnterHeapLock(&heap->Lock, VA_FILE, __LINE__);
    for (MemTag* tag = heap->FirstUseTag; tag; tag = tag->ListNext) {
        if (tag->Flags & MEMTAG_FLAG_NO_DUMP) continue;
        char line[DumpLineBytes];
        FormatMemTagLine(heap, tag, line);
        HeapLogWrite(line);
    }
    LeaveHeapLock(&heap->Lock);
    return 0;
}

} // namespace VaVor
