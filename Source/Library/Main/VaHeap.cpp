// The tagged heap: in-band tags and guards, the TLSF index (and the plain
// first-fit list), pieces of system memory joined on demand and given back when
// empty, the consistency check and the block dump.
#include "VaHeap.h"
#include "VaHeapInternal.h"

#include "VaChar.h"
#include "VaCharFormat.h"
#include "VaLog.h"
#include "Windows/VaSystemWin.h"
#include "Windows/VaWinAPI.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#if ZOLK_HEAP_POISON
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

namespace VaVor {

namespace {

using Byte = std::uint8_t;

constexpr char MemTagMagic[4] = {'D', 'M', 'E', 'M'};
constexpr int FileNameKeep = 17; // characters of the source path kept in a tag
constexpr int MessageUnits = 1024;
constexpr int DumpLineBytes = 512;
constexpr int DumpDataBytes = 16;
constexpr int MaxHeldLocks = 64;

// ---------------------------------------------------------------------------
// What AddressSanitizer sees of the heap
// ---------------------------------------------------------------------------
// In the sanitizer and fuzz builds (ZOLK_HEAP_POISON) every byte of a piece
// that is not the user data of a live block is poisoned: piece records, tags,
// guards, gaps, distance words and free blocks. An access there by anyone but
// the heap is reported where it happens. This file is built without address
// instrumentation in those builds, so that the heap reads and writes its own
// bookkeeping freely; bookkeeping bytes are copied, filled and compared through
// the Raw helpers, because the runtime library's versions are checked by the
// sanitizer. Elsewhere the helpers are the plain ones and nothing is poisoned.

#if ZOLK_HEAP_POISON
void PoisonBytes(const void* at, std::size_t size) {
    if (size) __asan_poison_memory_region(at, size);
}
void UnpoisonBytes(const void* at, std::size_t size) {
    if (size) __asan_unpoison_memory_region(at, size);
}
void RawCopy(void* to, const void* from, std::size_t size) {
    auto* out = static_cast<volatile Byte*>(to);
    auto* in = static_cast<const volatile Byte*>(from);
    for (std::size_t i = 0; i < size; ++i) out[i] = in[i];
}
void RawFill(void* to, Byte value, std::size_t size) {
    auto* out = static_cast<volatile Byte*>(to);
    for (std::size_t i = 0; i < size; ++i) out[i] = value;
}
bool RawEqual(const void* a, const void* b, std::size_t size) {
    auto* x = static_cast<const volatile Byte*>(a);
    auto* y = static_cast<const volatile Byte*>(b);
    for (std::size_t i = 0; i < size; ++i)
        if (x[i] != y[i]) return false;
    return true;
}
#else
inline void PoisonBytes(const void*, std::size_t) {}
inline void UnpoisonBytes(const void*, std::size_t) {}
inline void RawCopy(void* to, const void* from, std::size_t size) {
    std::memcpy(to, from, size);
}
inline void RawFill(void* to, Byte value, std::size_t size) {
    std::memset(to, value, size);
}
inline bool RawEqual(const void* a, const void* b, std::size_t size) {
    return std::memcmp(a, b, size) == 0;
}
#endif

// ---------------------------------------------------------------------------
// Held locks and deferred log lines (per thread)
// ---------------------------------------------------------------------------

struct DeferredLine {
    bool Wide;
    std::string Narrow;
    std::u16string WideText;
};

thread_local TRACKED_LOCK* HeldLocks[MaxHeldLocks];
thread_local int HeldLockCount = 0;
thread_local std::vector<DeferredLine> DeferredLines;
// Set with every kept line: a plain flag, so that the common case does not touch the vector.
thread_local bool DeferredLinesPending = false;

void KeepLine(DeferredLine line) {
    DeferredLines.push_back(std::move(line));
    DeferredLinesPending = true;
}

void FlushDeferredLines() {
    while (DeferredLinesPending) {
        DeferredLinesPending = false;
        std::vector<DeferredLine> lines;
        lines.swap(DeferredLines);
        for (const DeferredLine& line : lines) {
            if (line.Wide)
                LogWriteUTF16(line.WideText.c_str());
            else
                LogWrite(line.Narrow.c_str());
        }
    }
}

int FormatMessageV(char16_t* buffer, int units, const char16_t* format, va_list arguments) {
    return FormatTextCore(CHAR_FORMAT_UTF16LE, 1, CHAR_FORMAT_ASCII, CHAR_FORMAT_UTF16LE, buffer, units,
                          format, arguments);
}

// A formatted library message line ("\n" appended), written as HeapLogWrite does.
void WriteMessageLine(const char16_t* format, ...) {
    char16_t text[MessageUnits + 2];
    va_list arguments;
    va_start(arguments, format);
    int length = FormatMessageV(text, MessageUnits, format, arguments);
    va_end(arguments);
    if (length < 0) length = 0;
    text[length] = u'\n';
    text[length + 1] = 0;
    if (HeldLockCount > 0)
        KeepLine(DeferredLine{true, {}, text});
    else
        LogWriteUTF16(text);
}

// ---------------------------------------------------------------------------
// Registry of the pieces of every heap: lets a block address be checked before
// its tag is read, so that stale or foreign pointers are reported, not followed.
// ---------------------------------------------------------------------------

struct PieceRange {
    std::uintptr_t Begin, End;
    Heap* Owner;
};

std::mutex PieceMutex;
// Raised by every change of the registry; a thread's last look-up stays good while it is unchanged.
std::atomic<std::uint64_t> PieceGeneration{1};
struct CachedPiece {
    PieceRange Range;
    std::uint64_t Generation;
};
thread_local CachedPiece LastPiece{};
// Never destroyed: blocks may be freed during static destruction.
std::vector<PieceRange>& Pieces() {
    static auto* pieces = new std::vector<PieceRange>;
    return *pieces;
}

void RegisterPiece(Heap* heap, const Byte* begin, std::size_t size) {
    std::lock_guard<std::mutex> guard(PieceMutex);
    auto& pieces = Pieces();
    PieceRange range{reinterpret_cast<std::uintptr_t>(begin), reinterpret_cast<std::uintptr_t>(begin) + size,
                     heap};
    auto at = std::lower_bound(pieces.begin(), pieces.end(), range,
                               [](const PieceRange& a, const PieceRange& b) { return a.Begin < b.Begin; });
    pieces.insert(at, range);
    PieceGeneration.fetch_add(1, std::memory_order_release);
}

void UnregisterPiece(const Byte* begin) {
    std::lock_guard<std::mutex> guard(PieceMutex);
    auto& pieces = Pieces();
    auto key = reinterpret_cast<std::uintptr_t>(begin);
    auto at = std::lower_bound(pieces.begin(), pieces.end(), key,
                               [](const PieceRange& a, std::uintptr_t k) { return a.Begin < k; });
    if (at != pieces.end() && at->Begin == key) pieces.erase(at);
    PieceGeneration.fetch_add(1, std::memory_order_release);
}

[[gnu::noinline]] bool LookUpPieceInRegistry(std::uintptr_t key, PieceRange* found) {
    std::lock_guard<std::mutex> guard(PieceMutex);
    auto& pieces = Pieces();
    auto at = std::upper_bound(pieces.begin(), pieces.end(), key,
                               [](std::uintptr_t k, const PieceRange& a) { return k < a.Begin; });
    if (at == pieces.begin()) return false;
    --at;
    if (key >= at->End) return false;
    *found = *at;
    LastPiece = CachedPiece{*at, PieceGeneration.load(std::memory_order_relaxed)};
    return true;
}

// The piece of an address: the thread's last one while the registry is unchanged.
inline bool LookUpPiece(const void* address, PieceRange* found) {
    const auto key = reinterpret_cast<std::uintptr_t>(address);
    const std::uint64_t generation = PieceGeneration.load(std::memory_order_acquire);
    if (LastPiece.Generation == generation && key >= LastPiece.Range.Begin && key < LastPiece.Range.End) {
        *found = LastPiece.Range;
        return true;
    }
    return LookUpPieceInRegistry(key, found);
}

// ---------------------------------------------------------------------------
// Small arithmetic
// ---------------------------------------------------------------------------

std::uintptr_t Addr(const void* p) {
    return reinterpret_cast<std::uintptr_t>(p);
}

std::uint64_t RoundUpTo(std::uint64_t value, std::uint64_t align) {
    if ((align & (align - 1)) == 0) return (value + align - 1) & ~(align - 1);
    return (value + align - 1) / align * align;
}
std::uint64_t RoundDownTo(std::uint64_t value, std::uint64_t align) {
    if ((align & (align - 1)) == 0) return value & ~(align - 1);
    return value / align * align;
}
Byte* RoundUpPtr(Byte* p, std::uint64_t align) {
    return reinterpret_cast<Byte*>(RoundUpTo(Addr(p), align));
}

// The alignment a request gets: the heap's own, or a multiple of it (so that
// every user address stays a multiple of the heap's alignment); 0 when too large.
std::size_t EffectiveAlignment(const Heap* heap, std::size_t alignment) {
    if (alignment > HeapMaxAlignment) return 0;
    if (alignment <= heap->Aligned) return heap->Aligned;
    std::size_t a = std::size_t(RoundUpTo(alignment, heap->Aligned));
    return a > HeapMaxAlignment ? 0 : a;
}

// ---------------------------------------------------------------------------
// TLSF classes
// ---------------------------------------------------------------------------

struct TlsfClass {
    int Fli, Sli;
};

TlsfClass ClassOf(std::uint32_t size) {
    int fli = HighestBitIndex(size);
    if (fli < 0) return {0, 0};
    std::uint32_t rest = size - (std::uint32_t(1) << fli);
    int sli = fli >= 5 ? int(rest >> (fli - 5)) : int(rest << (5 - fli));
    return {fli, sli};
}

TlsfClass NextClass(TlsfClass c) {
    if (c.Sli == TlsfSliCount - 1) return {c.Fli + 1, 0};
    return {c.Fli, c.Sli + 1};
}

bool ClassAtLeast(TlsfClass c, TlsfClass target) {
    return c.Fli > target.Fli || (c.Fli == target.Fli && c.Sli >= target.Sli);
}

// The smallest size of a class.
std::uint64_t ClassStart(TlsfClass c) {
    std::uint64_t base = std::uint64_t(1) << c.Fli;
    return c.Fli >= 5 ? base + (std::uint64_t(c.Sli) << (c.Fli - 5))
                      : base + (std::uint64_t(c.Sli) >> (5 - c.Fli));
}

// ---------------------------------------------------------------------------
// Block geometry
// ---------------------------------------------------------------------------

bool InBand(const Heap* heap) {
    return !heap->UseSeparateInfo;
}
Byte* BlockStart(const Heap* heap, MemTag* tag) {
    return InBand(heap) ? reinterpret_cast<Byte*>(tag) : tag->AllocAddress;
}
Byte* BlockEnd(const Heap* heap, MemTag* tag) {
    return BlockStart(heap, tag) + tag->Size;
}
// The first user address of a block for an alignment.
Byte* FirstUserAddress(const Heap* heap, MemTag* tag, std::size_t alignment) {
    return RoundUpPtr(BlockStart(heap, tag) + (InBand(heap) ? UserOffsetMin : 0), alignment);
}
// The end of the room a user address may use (the end guard's start in-band).
Byte* RoomEnd(const Heap* heap, MemTag* tag) {
    return BlockEnd(heap, tag) - (InBand(heap) ? HeapGuardSize : 0);
}
MemTag* NextNeighbour(MemTag* tag) {
    return (tag->Flags & MEMTAG_FLAG_NEXT) ? tag->Next : nullptr;
}
MemTag* PrevNeighbour(MemTag* tag) {
    return (tag->Flags & MEMTAG_FLAG_PREV) ? tag->Prev : nullptr;
}
bool IsUsed(const MemTag* tag) {
    return (tag->Flags & MEMTAG_FLAG_USED) != 0;
}

// The name, cut to 17 characters, zero-padded over the whole field.
void SetTagName(MemTag* tag, const char* name, std::size_t length) {
    length = std::min(length, sizeof(tag->FileName) - 1);
    RawCopy(tag->FileName, name, length);
    RawFill(tag->FileName + length, 0, sizeof(tag->FileName) - length);
}
void SetTagName(MemTag* tag, const char* name) {
    SetTagName(tag, name, std::strlen(name));
}

// The allocation counter and the time stamp are also read and advanced by the
// allocation front end's per-thread caches outside the heap's lock.
// The counter itself runs on through all 32 bits; a tag keeps its low 24 (SetTagId), so that
// the ids wrap from 16,777,215 to 0 and 2^32 is a multiple of the wrap.
// The address of a thread's own copy names the thread that holds the counter's lease.
thread_local char IdLeaseToken;

std::uint32_t NextAllocId(Heap* heap) {
    if (__atomic_load_n(&heap->IdOwner, __ATOMIC_RELAXED) == &IdLeaseToken) {
        const std::uint32_t id = __atomic_load_n(&heap->AllocCounter, __ATOMIC_RELAXED);
        __atomic_store_n(&heap->AllocCounter, id + 1, __ATOMIC_RELAXED);
        return id;
    }
    return __atomic_fetch_add(&heap->AllocCounter, 1u, __ATOMIC_RELAXED);
}
std::uint16_t CurrentHeapTime(const Heap* heap) {
    return __atomic_load_n(&heap->TimeStamp, __ATOMIC_RELAXED);
}

void SetTagId(MemTag* tag, std::uint32_t id) {
    tag->IdHigh = Byte(id >> 16);
    tag->IdLow = std::uint16_t(id);
}

// ---------------------------------------------------------------------------
// Separate-info arrays
// ---------------------------------------------------------------------------

MemTag* TakeSeparateTag(Heap* heap) {
    MemTag* tag = heap->SepTagFreeList;
    if (!tag) return nullptr;
    heap->SepTagFreeList = tag->ListNext;
    heap->SepTagArrayUseNum++;
    std::memset(static_cast<void*>(tag), 0, sizeof(MemTag));
    return tag;
}

void ReturnSeparateTag(Heap* heap, MemTag* tag) {
    std::memset(static_cast<void*>(tag), 0, sizeof(MemTag));
    tag->ListNext = heap->SepTagFreeList;
    heap->SepTagFreeList = tag;
    heap->SepTagArrayUseNum--;
}

// ---------------------------------------------------------------------------
// Tag list and free lists
// ---------------------------------------------------------------------------

void TagListInsertFirst(Heap* heap, MemTag* tag) {
    tag->Prev = nullptr;
    tag->Next = heap->FirstTag;
    if (heap->FirstTag)
        heap->FirstTag->Prev = tag;
    else
        heap->LastTag = tag;
    heap->FirstTag = tag;
}

void TagListInsertAfter(Heap* heap, MemTag* after, MemTag* tag) {
    tag->Prev = after;
    tag->Next = after->Next;
    if (after->Next)
        after->Next->Prev = tag;
    else
        heap->LastTag = tag;
    after->Next = tag;
}

void TagListRemove(Heap* heap, MemTag* tag) {
    if (tag->Prev)
        tag->Prev->Next = tag->Next;
    else
        heap->FirstTag = tag->Next;
    if (tag->Next)
        tag->Next->Prev = tag->Prev;
    else
        heap->LastTag = tag->Prev;
    tag->Prev = tag->Next = nullptr;
}

void FreeListInsert(Heap* heap, MemTag* tag) {
    if (heap->AllocType == HEAP_ALLOC_TLSF)
        TlsfInsert(heap, tag);
    else
        FirstFitInsert(heap, tag);
}

void FreeListRemove(Heap* heap, MemTag* tag) {
    if (heap->AllocType == HEAP_ALLOC_TLSF)
        TlsfRemove(heap, tag);
    else
        FirstFitRemove(heap, tag);
}

void UsedListRemove(Heap* heap, MemTag* tag) {
    if (tag->ListPrev)
        tag->ListPrev->ListNext = tag->ListNext;
    else
        heap->FirstUseTag = tag->ListNext;
    if (tag->ListNext)
        tag->ListNext->ListPrev = tag->ListPrev;
    else
        heap->LastUseTag = tag->ListPrev;
    tag->ListPrev = tag->ListNext = nullptr;
}

// A fresh free tag over [start, start + size) of a piece.
void InitFreeTag(Heap* heap, MemTag* tag, Byte* start, std::uint32_t size, HeapMemInfo* piece,
                 std::uint8_t neighbourFlags) {
    RawCopy(tag->Magic, MemTagMagic, sizeof(MemTagMagic));
    SetTagName(tag, "Free");
    tag->Flags = neighbourFlags;
    tag->FLI = tag->SLI = 0;
    SetTagId(tag, __atomic_load_n(&heap->AllocCounter, __ATOMIC_RELAXED));
    tag->Time = CurrentHeapTime(heap);
    tag->Line = 0;
    tag->Size = size;
    tag->AllocAddress = start;
    tag->UserAddress = nullptr;
    tag->UserSize = 0;
    tag->Prev = tag->Next = tag->ListPrev = tag->ListNext = nullptr;
    tag->OwnerHeap = heap;
    tag->UseHeapMem = piece;
    if (InBand(heap)) WriteTagGuards(tag);
}

// ---------------------------------------------------------------------------
// Block dump line
// ---------------------------------------------------------------------------

// Formats one block's dump line ("\tsize:...  data:[.. .. ]\n") into out.
void FormatMemTagLine(const Heap* heap, MemTag* tag, char (&out)[DumpLineBytes]) {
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

    while (HeldLockCount > 0) {
        --HeldLockCount;
        if (HeldLockCount < MaxHeldLocks) LeaveTrackedLock(HeldLocks[HeldLockCount]);
    }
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

[[noreturn]] void StopOnHeapFault(const Heap* heap, MemTag* lineTag, const char16_t* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    StopOnHeapFaultV(heap, lineTag, format, arguments);
}

// ---------------------------------------------------------------------------
// Finding a block's tag
// ---------------------------------------------------------------------------

// The tag an address leads to inside its piece, or null. The heap's lock is held.
MemTag* TagInPiece(Heap* heap, const PieceRange& piece, const void* address, int addressIsTag) {
    std::uintptr_t a = Addr(address);
    if (!InBand(heap)) {
        if (addressIsTag) {
            std::uintptr_t first = Addr(heap->SepTagArray);
            std::uintptr_t end = first + std::size_t(heap->SepTagArrayLength) * sizeof(MemTag);
            if (a < first || a >= end || (a - first) % sizeof(MemTag) != 0) return nullptr;
            return static_cast<MemTag*>(const_cast<void*>(address));
        }
        for (MemTag* tag = heap->FirstUseTag; tag; tag = tag->ListNext)
            if (tag->UserAddress == address) return tag;
        return nullptr;
    }
    std::uintptr_t tagAddress = a;
    if (!addressIsTag) {
        if (a % 16 != 0 || a < piece.Begin + sizeof(std::uint32_t)) return nullptr;
        std::uint32_t distance;
        RawCopy(&distance, reinterpret_cast<const Byte*>(address) - sizeof(distance), sizeof(distance));
        if (distance < UserOffsetMin || distance > UserOffsetMin + HeapMaxAlignment || distance > a)
            return nullptr;
        tagAddress = a - distance;
    }
    if (tagAddress % 16 != 0 || tagAddress < piece.Begin || tagAddress + MemTagSize > piece.End)
        return nullptr;
    MemTag* tag = reinterpret_cast<MemTag*>(tagAddress);
    // A tag whose size or owner does not fit the piece is not followed any further.
    if (tag->OwnerHeap != heap || tag->Size < MemTagSize + 2 * HeapGuardSize ||
        tag->Size > piece.End - tagAddress)
        return nullptr;
    return tag;
}

// Finds the heap of an address, enters its lock and returns the tag (null when
// the address leads to none; the lock is then held only when *heapOut is set).
MemTag* LockBlockTag(const void* address, int addressIsTag, Heap** heapOut) {
    *heapOut = nullptr;
    PieceRange piece;
    if (!LookUpPiece(address, &piece)) return nullptr;
    EnterHeapLock(&piece.Owner->Lock, VA_FILE, __LINE__);
    *heapOut = piece.Owner;
    return TagInPiece(piece.Owner, piece, address, addressIsTag);
}

bool MagicOk(const MemTag* tag) {
    return tag && RawEqual(tag->Magic, MemTagMagic, sizeof(MemTagMagic));
}

// A used block held by a per-thread cache of the allocation front end carries
// this magic: to every heap operation it reads as a freed block.
constexpr char MemTagCachedMagic[4] = {'D', 'M', 'E', 'C'};
bool IsCachedTag(const MemTag* tag) {
    return tag && RawEqual(tag->Magic, MemTagCachedMagic, sizeof(MemTagCachedMagic));
}

// ---------------------------------------------------------------------------
// Carving and releasing
// ---------------------------------------------------------------------------

// Makes a free block used for a request of `size` bytes (R rounded) at user address `user`.
void CarveBlock(Heap* heap, MemTag* tag, std::size_t size, std::size_t rounded, Byte* user,
                const char* sourcePath, int line, int excludeFromDump) {
    Byte* start = BlockStart(heap, tag);
    Byte* end = BlockEnd(heap, tag);
    heap->UseTagNum++;
    tag->UseHeapMem->UseMemTagCount++;
    tag->UserSize = std::uint32_t(size);
    tag->UserAddress = user;
    if (InBand(heap)) {
        std::uint32_t distance = std::uint32_t(user - start);
        RawCopy(user - sizeof(distance), &distance, sizeof(distance));
    }
    FreeListRemove(heap, tag);

    StampMemTag(heap, tag, sourcePath, line, excludeFromDump);
    UsedListInsert(heap, tag);

    // The remainder beyond the user data becomes a free block when it is large enough.
    Byte* rest =
        InBand(heap) ? RoundUpPtr(user + rounded + HeapGuardSize, 16) : RoundUpPtr(user + rounded, 16);
    std::size_t restSize = rest < end ? std::size_t(end - rest) : 0;
    bool split = InBand(heap) ? restSize >= SplitMinSize : restSize > 15;
    MemTag* freeTag = nullptr;
    if (split) freeTag = InBand(heap) ? reinterpret_cast<MemTag*>(rest) : TakeSeparateTag(heap);
    if (freeTag) {
        InitFreeTag(heap, freeTag, rest, std::uint32_t(restSize), tag->UseHeapMem,
                    std::uint8_t((tag->Flags & MEMTAG_FLAG_NEXT) | MEMTAG_FLAG_PREV));
        TagListInsertAfter(heap, tag, freeTag);
        tag->Flags |= MEMTAG_FLAG_NEXT;
        tag->Size = std::uint32_t(rest - start);
        if (InBand(heap)) WriteTagGuards(tag);
        FreeListInsert(heap, freeTag);
    } else {
        heap->FreeTagNum--;
    }
    heap->TotalFreeSize -= tag->Size;
    heap->TotalUseSize += tag->Size;
    UnpoisonBytes(user, size);
}

// An emptied automatic piece stays joined as the heap's one spare, its single
// free block still in the free lists, so that a heap used as allocate / free /
// allocate / free does not ask the system for a piece and give it back each
// time. The newest emptied piece is kept and any older empty automatic piece is
// given back, so at most one stays; ReleaseHeap gives the spare back too.
void KeepAsSpare(Heap* heap, HeapMemInfo* spare) {
    for (HeapMemInfo* info = heap->FirstHeapMem; info;) {
        HeapMemInfo* next = info->Next;
        if (info != spare && info->UseMemTagCount == 0 && (info->Flags & HEAPMEM_FLAG_AUTO))
            SubHeapMemory(heap, info->Address);
        info = next;
    }
}

// Turns a used block free: merges it with its free neighbours (the previous one
// only when asked), puts it into its free list and, when asked, keeps an emptied
// automatic piece as the spare (giving an older spare back). Returns the free
// block that now holds it.
MemTag* ReleaseBlock(Heap* heap, MemTag* tag, bool mergePrevious, bool givePieceBack) {
    PoisonBytes(tag->UserAddress, tag->UserSize);
    HeapMemInfo* piece = tag->UseHeapMem;
    heap->UseTagNum--;
    piece->UseMemTagCount--;
    heap->TotalUseSize -= tag->Size;
    heap->TotalFreeSize += tag->Size;
    heap->FreeTagNum++;
    tag->Flags &= std::uint8_t(~(MEMTAG_FLAG_USED | MEMTAG_FLAG_NO_DUMP));
    SetTagName(tag, "Free");
    UsedListRemove(heap, tag);

    MemTag* prev = PrevNeighbour(tag);
    if (mergePrevious && prev && !IsUsed(prev)) {
        FreeListRemove(heap, prev);
        prev->Size += tag->Size;
        prev->Flags = std::uint8_t((prev->Flags & ~MEMTAG_FLAG_NEXT) | (tag->Flags & MEMTAG_FLAG_NEXT));
        TagListRemove(heap, tag);
        if (!InBand(heap)) ReturnSeparateTag(heap, tag);
        heap->FreeTagNum--;
        tag = prev;
    }
    MemTag* next = NextNeighbour(tag);
    if (next && !IsUsed(next)) {
        FreeListRemove(heap, next);
        tag->Size += next->Size;
        tag->Flags = std::uint8_t((tag->Flags & ~MEMTAG_FLAG_NEXT) | (next->Flags & MEMTAG_FLAG_NEXT));
        TagListRemove(heap, next);
        if (!InBand(heap)) ReturnSeparateTag(heap, next);
        heap->FreeTagNum--;
    }
    if (InBand(heap)) WriteTagGuards(tag);
    FreeListInsert(heap, tag);

    if (givePieceBack && piece->UseMemTagCount == 0 && (piece->Flags & HEAPMEM_FLAG_AUTO))
        KeepAsSpare(heap, piece);
    return tag;
}

// ---------------------------------------------------------------------------
// Finding a free block
// ---------------------------------------------------------------------------

MemTag* TlsfFind(Heap* heap, std::size_t rounded, std::size_t alignment, Byte** userOut) {
    std::uint64_t search = RoundDownTo(std::uint64_t(rounded) + SplitMinSize + 2 * alignment - 1, alignment);
    if (search > 0xFFFFFFFFu) return nullptr;
    TlsfClass c = NextClass(ClassOf(std::uint32_t(search)));
    if (c.Fli >= TlsfFliCount) return nullptr;
    std::uint32_t sliMask = heap->SliBitmap[c.Fli] & (~std::uint32_t(0) << c.Sli);
    int fli = c.Fli, sli;
    if (sliMask) {
        sli = LowestBitIndex(sliMask);
    } else {
        if (c.Fli + 1 >= TlsfFliCount) return nullptr;
        std::uint32_t fliMask = heap->FliBitmap & (~std::uint32_t(0) << (c.Fli + 1));
        if (!fliMask) return nullptr;
        fli = LowestBitIndex(fliMask);
        sli = LowestBitIndex(heap->SliBitmap[fli]);
        if (sli < 0) return nullptr;
    }
    MemTag* tag = heap->TlsfFirst[fli][sli];
    if (!tag) return nullptr;
    Byte* user = FirstUserAddress(heap, tag, alignment);
    if (user + rounded > RoomEnd(heap, tag)) {
        if (InBand(heap))
            StopOnHeapFault(heap, nullptr, u"TLSF カテゴリ構造エラー 2  MemTag->Size %d", int(tag->Size));
        StopOnHeapFault(heap, nullptr, u"TLSF カテゴリ構造エラー 1  MemTag->Size %d", int(tag->Size));
    }
    *userOut = user;
    return tag;
}

// First fit; from the top, the used block is placed at the top of the free block
// and the part below stays free. May split the free block (then returns the upper part).
MemTag* FirstFitFind(Heap* heap, std::size_t rounded, std::size_t alignment, int fromTop, Byte** userOut) {
    for (MemTag* tag = fromTop ? heap->LastFreeTag : heap->FirstFreeTag; tag;
         tag = fromTop ? tag->ListPrev : tag->ListNext) {
        Byte* user = FirstUserAddress(heap, tag, alignment);
        if (user + rounded > RoomEnd(heap, tag)) continue;
        if (fromTop) {
            Byte* start = BlockStart(heap, tag);
            Byte* topUser =
                reinterpret_cast<Byte*>(RoundDownTo(Addr(RoomEnd(heap, tag) - rounded), alignment));
            Byte* upper = InBand(heap)
                              ? reinterpret_cast<Byte*>(RoundDownTo(Addr(topUser - UserOffsetMin), 16))
                              : reinterpret_cast<Byte*>(RoundDownTo(Addr(topUser), 16));
            std::size_t lower = std::size_t(upper - start);
            if (upper > start && lower >= (InBand(heap) ? SplitMinSize : 16)) {
                MemTag* top = InBand(heap) ? reinterpret_cast<MemTag*>(upper) : TakeSeparateTag(heap);
                if (top) {
                    FreeListRemove(heap, tag);
                    InitFreeTag(heap, top, upper, std::uint32_t(BlockEnd(heap, tag) - upper), tag->UseHeapMem,
                                std::uint8_t((tag->Flags & MEMTAG_FLAG_NEXT) | MEMTAG_FLAG_PREV));
                    TagListInsertAfter(heap, tag, top);
                    tag->Size = std::uint32_t(lower);
                    tag->Flags |= MEMTAG_FLAG_NEXT;
                    if (InBand(heap)) WriteTagGuards(tag);
                    FreeListInsert(heap, tag);
                    FreeListInsert(heap, top);
                    heap->FreeTagNum++;
                    *userOut = topUser;
                    return top;
                }
            }
        }
        *userOut = user;
        return tag;
    }
    return nullptr;
}

MemTag* FindFreeBlock(Heap* heap, std::size_t rounded, std::size_t alignment, int fromTop, Byte** userOut) {
    if (heap->AllocType == HEAP_ALLOC_TLSF) return TlsfFind(heap, rounded, alignment, userOut);
    return FirstFitFind(heap, rounded, alignment, fromTop, userOut);
}

// Joins a new piece from the system large enough for a request of R bytes.
bool GrowHeap(Heap* heap, std::size_t rounded, std::size_t alignment) {
    if (!heap->AutoGrow) return false;
    TlsfClass target = NextClass(ClassOf(std::uint32_t(rounded)));
    std::uint64_t e = rounded;
    do {
        e += std::max<std::uint64_t>(e / 100, HeapAutoMinSize);
        if (e > 0xFFFFFFFFu) break;
    } while (!ClassAtLeast(ClassOf(std::uint32_t(e)), target));
    // However the steps fall, the new piece's block must be found by the search.
    std::uint64_t search = RoundDownTo(std::uint64_t(rounded) + SplitMinSize + 2 * alignment - 1, alignment);
    // The TLSF search never looks beyond the last class: no new piece could serve such a request.
    if (heap->AllocType == HEAP_ALLOC_TLSF &&
        (search > 0xFFFFFFFFu || NextClass(ClassOf(std::uint32_t(search))).Fli >= TlsfFliCount))
        return false;
    std::uint64_t need = search + HeapMemInfoAreaSize + 16;
    if (search <= 0xFFFFFFFFu)
        need = ClassStart(NextClass(ClassOf(std::uint32_t(search)))) + HeapMemInfoAreaSize + 16;
    std::uint64_t unit = heap->GrowUnit;
    for (;;) {
        std::uint64_t wish = std::max(e + unit, need);
        if (wish <= std::uint64_t(SIZE_MAX) / 2 && JoinHeapMemory(heap, nullptr, std::size_t(wish)) == 0)
            return true;
        unit /= 2;
        if (unit < HeapAutoMinSize) return false;
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Locks
// ---------------------------------------------------------------------------

void EnterHeapLock(TRACKED_LOCK* lock, const char* sourcePath, int line) {
    EnterTrackedLock(lock, sourcePath, line);
    if (HeldLockCount < MaxHeldLocks) HeldLocks[HeldLockCount] = lock;
    ++HeldLockCount;
}

void LeaveHeapLock(TRACKED_LOCK* lock) {
    if (HeldLockCount > 0) --HeldLockCount;
    LeaveTrackedLock(lock);
    if (HeldLockCount == 0) FlushDeferredLines();
}

void HeapLogWrite(const char* text) {
    if (HeldLockCount > 0)
        KeepLine(DeferredLine{false, text, {}});
    else
        LogWrite(text);
}

// ---------------------------------------------------------------------------
// Bit helpers
// ---------------------------------------------------------------------------

int CountBits32(std::uint32_t value) {
    return std::popcount(value);
}
int LowestBitIndex(std::uint32_t value) {
    return value ? std::countr_zero(value) : -1;
}
int HighestBitIndex(std::uint32_t value) {
    return int(std::bit_width(value)) - 1;
}

// ---------------------------------------------------------------------------
// Tag helpers
// ---------------------------------------------------------------------------

std::uint32_t GetMemTagId(const MemTag* tag) {
    return (std::uint32_t(tag->IdHigh) << 16) | tag->IdLow;
}
int GetMemTagLine(const MemTag* tag) {
    return int((tag->Flags & MEMTAG_FLAG_LINE_HIGH) << 16) | tag->Line;
}

int CheckTagGuards(const MemTag* tag) {
    const Byte* front = reinterpret_cast<const Byte*>(tag) + MemTagSize;
    const Byte* back = reinterpret_cast<const Byte*>(tag) + tag->Size - HeapGuardSize;
    if (tag->Size < MemTagSize + 2 * HeapGuardSize) return -1;
#if !ZOLK_HEAP_POISON
    static_assert(HeapGuardSize == 16);
    constexpr std::uint64_t pattern = 0x0101010101010101u * HeapGuardByte;
    std::uint64_t words[4];
    std::memcpy(words, front, 16);
    std::memcpy(words + 2, back, 16);
    return ((words[0] ^ pattern) | (words[1] ^ pattern) | (words[2] ^ pattern) | (words[3] ^ pattern)) == 0
               ? 0
               : -1;
#else
    for (std::size_t i = 0; i < HeapGuardSize; ++i)
        if (front[i] != HeapGuardByte || back[i] != HeapGuardByte) return -1;
    return 0;
#endif
}

void WriteTagGuards(MemTag* tag) {
    Byte* front = reinterpret_cast<Byte*>(tag) + MemTagSize;
    Byte* back = reinterpret_cast<Byte*>(tag) + tag->Size - HeapGuardSize;
    RawFill(front, HeapGuardByte, HeapGuardSize);
    RawFill(back, HeapGuardByte, HeapGuardSize);
}

void StampMemTag(Heap* heap, MemTag* tag, const char* sourcePath, int line, int excludeFromDump) {
    RawCopy(tag->Magic, MemTagMagic, sizeof(MemTagMagic));
    if (sourcePath) {
        const std::size_t length = std::strlen(sourcePath);
        const std::size_t keep = std::min<std::size_t>(length, FileNameKeep);
        SetTagName(tag, sourcePath + (length - keep), keep);
    } else {
        SetTagName(tag, "NoName");
    }
    std::uint32_t storedLine = line < 0 ? 0 : std::uint32_t(line) & 0x3FFFF;
    tag->Flags = std::uint8_t((tag->Flags & (MEMTAG_FLAG_NEXT | MEMTAG_FLAG_PREV)) | MEMTAG_FLAG_USED |
                              (excludeFromDump ? MEMTAG_FLAG_NO_DUMP : 0) | (storedLine >> 16));
    tag->Line = std::uint16_t(storedLine);
    tag->OwnerHeap = heap;
    SetTagId(tag, NextAllocId(heap));
    tag->Time = CurrentHeapTime(heap);
}

// ---------------------------------------------------------------------------
// List helpers
// ---------------------------------------------------------------------------

void TlsfInsert(Heap* heap, MemTag* tag) {
    TlsfClass c = ClassOf(tag->Size);
    tag->FLI = Byte(c.Fli);
    tag->SLI = Byte(c.Sli);
    MemTag*& first = heap->TlsfFirst[c.Fli][c.Sli];
    tag->ListPrev = nullptr;
    tag->ListNext = first;
    if (first)
        first->ListPrev = tag;
    else
        heap->TlsfLast[c.Fli][c.Sli] = tag;
    first = tag;
    heap->SliBitmap[c.Fli] |= std::uint32_t(1) << c.Sli;
    heap->FliBitmap |= std::uint32_t(1) << c.Fli;
}

void TlsfRemove(Heap* heap, MemTag* tag) {
    int fli = tag->FLI, sli = tag->SLI;
    if (tag->ListPrev)
        tag->ListPrev->ListNext = tag->ListNext;
    else
        heap->TlsfFirst[fli][sli] = tag->ListNext;
    if (tag->ListNext)
        tag->ListNext->ListPrev = tag->ListPrev;
    else
        heap->TlsfLast[fli][sli] = tag->ListPrev;
    tag->ListPrev = tag->ListNext = nullptr;
    if (!heap->TlsfFirst[fli][sli]) {
        heap->SliBitmap[fli] &= ~(std::uint32_t(1) << sli);
        if (!heap->SliBitmap[fli]) heap->FliBitmap &= ~(std::uint32_t(1) << fli);
    }
}

void FirstFitInsert(Heap* heap, MemTag* tag) {
    // Address order, so that a search from the top finds the highest block first.
    Byte* start = BlockStart(heap, tag);
    MemTag* after = heap->LastFreeTag;
    while (after && BlockStart(heap, after) > start) after = after->ListPrev;
    tag->ListPrev = after;
    tag->ListNext = after ? after->ListNext : heap->FirstFreeTag;
    if (tag->ListNext)
        tag->ListNext->ListPrev = tag;
    else
        heap->LastFreeTag = tag;
    if (after)
        after->ListNext = tag;
    else
        heap->FirstFreeTag = tag;
}

void FirstFitRemove(Heap* heap, MemTag* tag) {
    if (tag->ListPrev)
        tag->ListPrev->ListNext = tag->ListNext;
    else
        heap->FirstFreeTag = tag->ListNext;
    if (tag->ListNext)
        tag->ListNext->ListPrev = tag->ListPrev;
    else
        heap->LastFreeTag = tag->ListPrev;
    tag->ListPrev = tag->ListNext = nullptr;
}

void UsedListInsert(Heap* heap, MemTag* tag) {
    MemTag* before = tag->Prev;
    while (before && !IsUsed(before)) before = before->Prev;
    tag->ListPrev = before;
    tag->ListNext = before ? before->ListNext : heap->FirstUseTag;
    if (tag->ListNext)
        tag->ListNext->ListPrev = tag;
    else
        heap->LastUseTag = tag;
    if (before)
        before->ListNext = tag;
    else
        heap->FirstUseTag = tag;
}

// ---------------------------------------------------------------------------
// Page callbacks
// ---------------------------------------------------------------------------

int PageAlloc(void* userValue, PAGE_RECORD* page, std::size_t size) {
    WinApiPreamble();
    auto virtualAlloc = VA_WINAPI(VirtualAlloc);
    auto virtualQuery = VA_WINAPI(VirtualQuery);
    auto virtualFree = VA_WINAPI(VirtualFree);
    if (!virtualAlloc || !virtualQuery || !virtualFree) return -1;
    void* base = virtualAlloc(nullptr, size, Win32::MEM_RESERVE | Win32::MEM_COMMIT, Win32::PAGE_READWRITE);
    if (!base) return -1;
    Win32::MEMORY_BASIC_INFORMATION info{};
    if (virtualQuery(base, &info, sizeof(info)) == 0 || info.RegionSize < size) {
        virtualFree(base, 0, Win32::MEM_RELEASE);
        return -1;
    }
    page->BaseAddress = base;
    page->RegionSize = info.RegionSize;
    return 0;
}

void* PageGetAddress(void* userValue, PAGE_RECORD* page) {
    return page->BaseAddress;
}

std::size_t PageGetSize(void* userValue, PAGE_RECORD* page) {
    return page->RegionSize;
}

int PageFree(void* userValue, PAGE_RECORD* page) {
    WinApiPreamble();
    auto virtualFree = VA_WINAPI(VirtualFree);
    if (!virtualFree || !page->BaseAddress) return -1;
    virtualFree(page->BaseAddress, 0, Win32::MEM_RELEASE);
    page->BaseAddress = nullptr;
    page->RegionSize = 0;
    return 0;
}

// ---------------------------------------------------------------------------
// Set-up, pieces and release
// ---------------------------------------------------------------------------

int SetupHeap(Heap* heap, int allocType, std::size_t alignment, int autoGrow, std::size_t growUnit,
              void* callbackUserValue, HeapPageAllocFn pageAlloc, HeapPageGetAddressFn pageGetAddress,
              HeapPageGetSizeFn pageGetSize, HeapPageFreeFn pageFree, void* firstMemory,
              std::size_t firstMemorySize, int useSeparateInfo, int tagArrayLength, MemTag* tagArray,
              int infoArrayLength, HeapMemInfo* infoArray) {
    if (!heap) return -1;
    if (useSeparateInfo && (!tagArray || !infoArray || tagArrayLength <= 0 || infoArrayLength <= 0))
        return -1;
    if (alignment > HeapMaxAlignment) return -1;
    if (autoGrow && (!pageAlloc || !pageGetAddress || !pageGetSize || !pageFree)) return -1;
    if (heap->IsSetup) ReleaseHeap(heap);

    std::memset(static_cast<void*>(heap), 0, sizeof(Heap));
    InitTrackedLock(&heap->Lock);
    heap->AutoGrow = autoGrow ? 1 : 0;
    heap->GrowUnit = growUnit;
    heap->CallbackUserValue = callbackUserValue;
    heap->PageAllocCallback = pageAlloc;
    heap->PageGetAddressCallback = pageGetAddress;
    heap->PageGetSizeCallback = pageGetSize;
    heap->PageFreeCallback = pageFree;
    heap->AllocType = allocType == HEAP_ALLOC_FIRST_FIT ? HEAP_ALLOC_FIRST_FIT : HEAP_ALLOC_TLSF;
    heap->Aligned = std::uint32_t(alignment == 0 ? 16 : RoundUp16(alignment));
    if (useSeparateInfo) {
        heap->UseSeparateInfo = 1;
        std::memset(static_cast<void*>(tagArray), 0, sizeof(MemTag) * std::size_t(tagArrayLength));
        std::memset(static_cast<void*>(infoArray), 0, sizeof(HeapMemInfo) * std::size_t(infoArrayLength));
        for (int i = 0; i < tagArrayLength - 1; ++i) tagArray[i].ListNext = &tagArray[i + 1];
        for (int i = 0; i < infoArrayLength - 1; ++i) infoArray[i].Next = &infoArray[i + 1];
        heap->SepTagArrayLength = tagArrayLength;
        heap->SepTagArray = tagArray;
        heap->SepTagFreeList = tagArray;
        heap->SepHeapMemArrayLength = infoArrayLength;
        heap->SepHeapMemArray = infoArray;
        heap->SepHeapMemFreeList = infoArray;
    }
    heap->IsSetup = 1;
    if (firstMemory && JoinHeapMemory(heap, firstMemory, firstMemorySize) != 0) return -1;
    return 0;
}

int JoinHeapMemory(Heap* heap, void* address, std::size_t size) {
    if (!heap || !heap->IsSetup) return -1;
    if (!address && !heap->AutoGrow) return -1;
    EnterHeapLock(&heap->Lock, VA_FILE, __LINE__);
    int result = -1;
    const std::size_t minimum = InBand(heap) ? MinHeapPieceSize : 16;
    HeapMemInfo* info = nullptr;
    PAGE_RECORD page{};
    bool automatic = !address;
    Byte* base = static_cast<Byte*>(address);
    std::size_t baseSize = size;

    if (!InBand(heap)) {
        info = heap->SepHeapMemFreeList;
        if (!info) goto done;
    }
    if (automatic) {
        std::size_t ask = (std::max(size, HeapAutoMinSize) + 31) & ~std::size_t(15);
        if (ask < minimum) {
            WriteMessageLine(u"ヒープの自動確保サイズ( %dbyte )が小さすぎます、最低でも %dbyte 必要です",
                             int(ask), int(minimum));
            goto done;
        }
        if (heap->PageAllocCallback(heap->CallbackUserValue, &page, ask) != 0) {
            WriteMessageLine(u"ヒープ用メモリの確保に失敗しました");
            goto done;
        }
        base = static_cast<Byte*>(heap->PageGetAddressCallback(heap->CallbackUserValue, &page));
        baseSize = heap->PageGetSizeCallback(heap->CallbackUserValue, &page);
    }
    {
        Byte* alignedStart = RoundUpPtr(base, 16);
        std::uintptr_t endAddress =
            Addr(base) + baseSize < Addr(base) ? 0 : RoundDownTo(Addr(base) + baseSize, 16);
        std::size_t alignedSize =
            endAddress > Addr(alignedStart) ? std::size_t(endAddress - Addr(alignedStart)) : 0;
        if (alignedSize < minimum) {
            if (automatic) {
                WriteMessageLine(u"ヒープの自動確保サイズ( %dbyte )が小さすぎます、最低でも %dbyte 必要です",
                                 int(baseSize), int(minimum));
                heap->PageFreeCallback(heap->CallbackUserValue, &page);
            } else {
                WriteMessageLine(u"ヒープのサイズ( %dbyte )が小さすぎます、最低でも %dbyte 必要です",
                                 int(size), int(minimum));
            }
            goto done;
        }
        if (InBand(heap)) {
            info = reinterpret_cast<HeapMemInfo*>(alignedStart);
            RawFill(info, 0, sizeof(HeapMemInfo));
        } else {
            heap->SepHeapMemFreeList = info->Next;
            heap->SepHeapMemArrayUseNum++;
            std::memset(static_cast<void*>(info), 0, sizeof(HeapMemInfo));
        }
        info->Address = base;
        info->Size = baseSize;
        info->AlignedAddress = alignedStart;
        info->AlignedSize = alignedSize;
        info->TagArea = InBand(heap) ? alignedStart + HeapMemInfoAreaSize : alignedStart;
        info->TagAreaSize = std::min(RoundDownTo(alignedSize - (InBand(heap) ? HeapMemInfoAreaSize : 0), 16),
                                     std::uint64_t(HeapMaxAreaSize));
        info->Flags = automatic ? HEAPMEM_FLAG_AUTO : 0;
        info->Page = page;
        info->Prev = nullptr;
        info->Next = heap->FirstHeapMem;
        if (heap->FirstHeapMem) heap->FirstHeapMem->Prev = info;
        heap->FirstHeapMem = info;

        MemTag* tag = InBand(heap) ? reinterpret_cast<MemTag*>(info->TagArea) : TakeSeparateTag(heap);
        if (!tag) {
            // No spare tag for the piece: undo.
            heap->FirstHeapMem = info->Next;
            if (heap->FirstHeapMem) heap->FirstHeapMem->Prev = nullptr;
            std::memset(static_cast<void*>(info), 0, sizeof(HeapMemInfo));
            info->Next = heap->SepHeapMemFreeList;
            heap->SepHeapMemFreeList = info;
            heap->SepHeapMemArrayUseNum--;
            if (automatic) heap->PageFreeCallback(heap->CallbackUserValue, &page);
            goto done;
        }
        InitFreeTag(heap, tag, info->TagArea, std::uint32_t(info->TagAreaSize), info, 0);
        info->FirstTag = tag;
        TagListInsertFirst(heap, tag);
        heap->FreeTagNum++;
        heap->TotalFreeSize += tag->Size;
        FreeListInsert(heap, tag);
        RegisterPiece(heap, info->TagArea, info->TagAreaSize);
        // Nothing of a new piece is user data yet.
        PoisonBytes(info->AlignedAddress, info->AlignedSize);
        result = 0;
    }
done:
    LeaveHeapLock(&heap->Lock);
    return result;
}

int SubHeapMemory(Heap* heap, void* pieceAddress) {
    EnterHeapLock(&heap->Lock, VA_FILE, __LINE__);
    HeapMemInfo* info = heap->FirstHeapMem;
    while (info && info->Address != pieceAddress && info->AlignedAddress != pieceAddress &&
           info != pieceAddress)
        info = info->Next;
    if (!info)
        StopOnHeapFault(heap, nullptr,
                        u"SubHeapMemory Error : 指定されたメモリアドレスを持つヒープメモリが見つかりません  "
                        u"HeapAddress:0x%016llx",
                        static_cast<unsigned long long>(Addr(pieceAddress)));
    if (info->UseMemTagCount != 0)
        StopOnHeapFault(
            heap, nullptr,
            u"SubHeapMemory Error : 使用しているメモリタグがある状態でヒープメモリを外そうとしました  "
            u"HeapMemInfo->UseMemTagCount:%d",
            info->UseMemTagCount);
    MemTag* tag = info->FirstTag;
    if (IsUsed(tag))
        StopOnHeapFault(heap, tag,
                        u"SubHeapMemory Error : ヒープメモリを使用している先頭タグが使用メモリタグでした");
    if (tag->UseHeapMem != info)
        StopOnHeapFault(
            heap, tag,
            u"SubHeapMemory Error : ヒープメモリを使用している先頭タグが使用しているヒープメモリ情報と一致"
            u"しません MemTag->UseHeapMem:0x%016llx  HeapMemInfo:0x%016llx",
            static_cast<unsigned long long>(Addr(tag->UseHeapMem)),
            static_cast<unsigned long long>(Addr(info)));
    if (tag->Flags & MEMTAG_FLAG_NEXT)
        StopOnHeapFault(heap, tag,
                        u"SubHeapMemory Error : ヒープメモリを使用している使用メモリタグが二つ以上あります");

    FreeListRemove(heap, tag);
    TagListRemove(heap, tag);
    heap->FreeTagNum--;
    heap->TotalFreeSize -= tag->Size;
    if (!InBand(heap)) ReturnSeparateTag(heap, tag);

    if (info->Prev)
        info->Prev->Next = info->Next;
    else
        heap->FirstHeapMem = info->Next;
    if (info->Next) info->Next->Prev = info->Prev;
    UnregisterPiece(info->TagArea);
    PAGE_RECORD page = info->Page;
    bool automatic = (info->Flags & HEAPMEM_FLAG_AUTO) != 0;
    // The memory leaves the heap as plain memory again (the system's or the caller's).
    UnpoisonBytes(info->AlignedAddress, info->AlignedSize);
    if (!InBand(heap)) {
        std::memset(static_cast<void*>(info), 0, sizeof(HeapMemInfo));
        info->Next = heap->SepHeapMemFreeList;
        heap->SepHeapMemFreeList = info;
        heap->SepHeapMemArrayUseNum--;
    }
    if (automatic) heap->PageFreeCallback(heap->CallbackUserValue, &page);
    LeaveHeapLock(&heap->Lock);
    return 0;
}

int ReleaseHeap(Heap* heap) {
    if (!heap || !heap->IsSetup) return 0;
    EnterHeapLock(&heap->Lock, VA_FILE, __LINE__);
    for (HeapMemInfo* info = heap->FirstHeapMem; info;) {
        HeapMemInfo* next = info->Next;
        UnregisterPiece(info->TagArea);
        PAGE_RECORD page = info->Page;
        const bool automatic = (info->Flags & HEAPMEM_FLAG_AUTO) != 0;
        UnpoisonBytes(info->AlignedAddress, info->AlignedSize);
        if (automatic) heap->PageFreeCallback(heap->CallbackUserValue, &page);
        info = next;
    }
    heap->FirstHeapMem = nullptr;
    LeaveHeapLock(&heap->Lock);
    DeleteTrackedLock(&heap->Lock);
    std::memset(static_cast<void*>(heap), 0, sizeof(Heap));
    return 0;
}

void SetHeapTime(Heap* heap, std::uint16_t stamp) {
    if (!heap || !heap->IsSetup) return;
    EnterHeapLock(&heap->Lock, VA_FILE, __LINE__);
    __atomic_store_n(&heap->TimeStamp, stamp, __ATOMIC_RELAXED);
    LeaveHeapLock(&heap->Lock);
}

// ---------------------------------------------------------------------------
// Allocation, release, resize
// ---------------------------------------------------------------------------

void* AllocFromHeap(Heap* heap, std::size_t size, std::size_t alignment, int fromTop, const char* sourcePath,
                    int line, int excludeFromDump) {
    if (!heap || !heap->IsSetup || size == 0) return nullptr;
    std::size_t a = EffectiveAlignment(heap, alignment);
    if (a == 0) return nullptr;
    // Block sizes are 32-bit: refuse what no piece could hold.
    if (size > HeapMaxAreaSize - HeapMemInfoAreaSize - SplitMinSize - 2 * a) return nullptr;
    std::size_t rounded = std::size_t(RoundUpTo(size, a));

    EnterHeapLock(&heap->Lock, VA_FILE, __LINE__);
    Byte* user = nullptr;
    MemTag* tag = FindFreeBlock(heap, rounded, a, fromTop, &user);
    if (!tag && GrowHeap(heap, rounded, a)) tag = FindFreeBlock(heap, rounded, a, fromTop, &user);
    if (tag) CarveBlock(heap, tag, size, rounded, user, sourcePath, line, excludeFromDump);
    LeaveHeapLock(&heap->Lock);
    return tag ? user : nullptr;
}

int FreeMemory(void* address, int addressIsTag) {
    return FreeMemory(address, addressIsTag, nullptr);
}

int FreeMemory(void* address, int addressIsTag, std::uint32_t* freedUserSize) {
    if (freedUserSize) *freedUserSize = 0;
    if (!address) return 0;
    Heap* heap = nullptr;
    MemTag* tag = LockBlockTag(address, addressIsTag, &heap);
    if ((!MagicOk(tag) && !IsCachedTag(tag)) || (!addressIsTag && tag->UserAddress != address))
        StopOnHeapFault(
            heap, nullptr,
            u"FreeMemory Error : メモリタグの MagicID が不正です、誤ったメモリアドレスが渡されたか、"
            u"メモリが破壊されています");
    if (InBand(heap) && CheckTagGuards(tag) != 0)
        StopOnHeapFault(
            heap, tag,
            u"FreeMemory Error : デバッグ領域の破壊を確認しました、メモリの不正なアクセスが発生したこ"
            u"とが考えられます");
    if (!IsUsed(tag) || IsCachedTag(tag))
        StopOnHeapFault(heap, tag, u"FreeMemory Error : 解放済みのメモリに対して再度解放しようとしました");
    if (freedUserSize) *freedUserSize = tag->UserSize;
    ReleaseBlock(heap, tag, true, true);
    LeaveHeapLock(&heap->Lock);
    return 0;
}

std::uint32_t GetAllocSize(void* address, int addressIsTag) {
    Heap* heap = nullptr;
    MemTag* tag = address ? LockBlockTag(address, addressIsTag, &heap) : nullptr;
    if ((!MagicOk(tag) && !IsCachedTag(tag)) || (!addressIsTag && tag->UserAddress != address))
        StopOnHeapFault(
            heap, nullptr,
            u"GetAllocSize Error : メモリタグの MagicID が不正です、誤ったメモリアドレスが渡された"
            u"か、メモリが破壊されています");
    if (!IsUsed(tag) || IsCachedTag(tag))
        StopOnHeapFault(
            heap, tag,
            u"GetAllocSize Error : 解放済みのメモリに対して確保メモリサイズの取得を行おうとしました");
    std::uint32_t size = tag->UserSize;
    LeaveHeapLock(&heap->Lock);
    return size;
}

void* ReallocMemory(void* address, int addressIsTag, std::size_t size, std::size_t alignment,
                    const char* sourcePath, int line) {
    if (!address) return nullptr;
    Heap* heap = nullptr;
    MemTag* tag = LockBlockTag(address, addressIsTag, &heap);
    if ((!MagicOk(tag) && !IsCachedTag(tag)) || (!addressIsTag && tag->UserAddress != address))
        StopOnHeapFault(
            heap, nullptr,
            u"ReallocMemory Error : メモリタグの MagicID が不正です、誤ったメモリアドレスが渡された"
            u"か、メモリが破壊されています");
    if (size == 0) {
        LeaveHeapLock(&heap->Lock);
        return nullptr;
    }
    // Checked before anything else: a freed block must not be stamped used again.
    if (InBand(heap) && CheckTagGuards(tag) != 0)
        StopOnHeapFault(
            heap, tag,
            u"ReallocMemory Error : デバッグ領域の破壊を確認しました、メモリの不正なアクセスが発生した"
            u"ことが考えられます");
    if (!IsUsed(tag) || IsCachedTag(tag))
        StopOnHeapFault(heap, tag, u"ReallocMemory Error : 解放済みのメモリに対して再確保をしようとしました");

    Byte* user = tag->UserAddress;
    if (size == tag->UserSize) {
        StampMemTag(heap, tag, sourcePath, line, 0);
        LeaveHeapLock(&heap->Lock);
        return user;
    }

    std::size_t a = EffectiveAlignment(heap, alignment);
    void* result = nullptr;
    if (a != 0 && Addr(user) % a == 0 &&
        size <= HeapMaxAreaSize - HeapMemInfoAreaSize - SplitMinSize - 2 * a) {
        std::size_t rounded = std::size_t(RoundUpTo(size, a));
        std::uint64_t room = RoundDownTo(std::uint64_t(RoomEnd(heap, tag) - user), a);
        MemTag* next = NextNeighbour(tag);
        std::uint64_t joined =
            next && !IsUsed(next) ? RoundDownTo(std::uint64_t(RoomEnd(heap, tag) + next->Size - user), a) : 0;
        if (rounded <= room || rounded <= joined) {
            // In place: free it (taking in a free next neighbour), then carve it again at the same address.
            MemTag* block = ReleaseBlock(heap, tag, false, false);
            CarveBlock(heap, block, size, rounded, user, sourcePath, line, 0);
            result = user;
        }
    }
    if (!result) {
        result = AllocFromHeap(heap, size, alignment, 0, sourcePath, line, 0);
        if (result) {
            std::memcpy(result, user, std::min<std::size_t>(tag->UserSize, size));
            FreeMemory(user, 0);
        }
    }
    LeaveHeapLock(&heap->Lock);
    return result;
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

// ---------------------------------------------------------------------------
// Helpers shared with the heap's other files (VaHeapInternal.h)
// ---------------------------------------------------------------------------

namespace HeapDetail {
std::uintptr_t Addr(const void* p) {
    return VaVor::Addr(p);
}
bool InBand(const Heap* heap) {
    return VaVor::InBand(heap);
}
Byte* BlockStart(const Heap* heap, MemTag* tag) {
    return VaVor::BlockStart(heap, tag);
}
Byte* RoomEnd(const Heap* heap, MemTag* tag) {
    return VaVor::RoomEnd(heap, tag);
}
bool IsUsed(const MemTag* tag) {
    return VaVor::IsUsed(tag);
}
bool MagicOk(const MemTag* tag) {
    return VaVor::MagicOk(tag);
}
void RawCopy(void* to, const void* from, std::size_t size) {
    VaVor::RawCopy(to, from, size);
}
TlsfClass ClassOf(std::uint32_t size) {
    const VaVor::TlsfClass c = VaVor::ClassOf(size);
    return {c.Fli, c.Sli};
}
void StopOnHeapFault(const Heap* heap, MemTag* lineTag, const char16_t* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    StopOnHeapFaultV(heap, lineTag, format, arguments);
}
} // namespace HeapDetail

// ---------------------------------------------------------------------------
// Blocks held by the allocation front end's per-thread caches
// ---------------------------------------------------------------------------
// A cached block stays a used block of its heap (its piece, lists and totals are
// unchanged) but carries the cached magic. Only the thread that holds it touches
// it, and only its own tag: no flag another thread reads while merging neighbours
// changes, so these run without the heap's lock.

namespace {
// The stored name of the last source path stamped by this thread.
thread_local const char* LastStampPath = nullptr;
thread_local char LastStampName[sizeof(MemTag::FileName)];
} // namespace

const void* GetHeapIdLeaseToken() {
    return &IdLeaseToken;
}

bool HeapIdLeaseIsMine(const Heap* heap) {
    return __atomic_load_n(&heap->IdOwner, __ATOMIC_RELAXED) == &IdLeaseToken;
}

bool HeapIdLeaseIsElsewhere(const Heap* heap) {
    const void* owner = __atomic_load_n(&heap->IdOwner, __ATOMIC_RELAXED);
    return owner != nullptr && owner != &IdLeaseToken;
}

void TakeHeapIdLease(Heap* heap) {
    __atomic_store_n(&heap->IdOwner, static_cast<const void*>(&IdLeaseToken), __ATOMIC_RELEASE);
}

void DropHeapIdLease(Heap* heap) {
    __atomic_store_n(&heap->IdOwner, static_cast<const void*>(nullptr), __ATOMIC_RELEASE);
}

std::uint32_t PeekHeapAllocCounter(const Heap* heap) {
    return __atomic_load_n(&heap->AllocCounter, __ATOMIC_RELAXED);
}

MemTag* CacheLiveBlock(const Heap* heap, void* address, std::uint32_t maxUserSize, std::uint32_t* userSize,
                       std::size_t* room) {
    PieceRange piece;
    if (!address || !LookUpPiece(address, &piece) || piece.Owner != heap || !InBand(heap)) return nullptr;
    MemTag* tag = TagInPiece(piece.Owner, piece, address, 0);
    if (!MagicOk(tag) || tag->UserAddress != address || !IsUsed(tag) || tag->UserSize > maxUserSize ||
        CheckTagGuards(tag) != 0)
        return nullptr;
    RawCopy(tag->Magic, MemTagCachedMagic, sizeof(MemTagCachedMagic));
    PoisonBytes(tag->UserAddress, tag->UserSize);
    *userSize = tag->UserSize;
    *room = std::size_t(RoomEnd(heap, tag) - tag->UserAddress);
    return tag;
}

void* ReuseCachedBlock(Heap* heap, MemTag* tag, std::size_t size, const char* sourcePath, int line) {
    const std::uint32_t storedLine = line < 0 ? 0 : std::uint32_t(line) & 0x3FFFF;
    const std::uint8_t flags = std::uint8_t((tag->Flags & (MEMTAG_FLAG_NEXT | MEMTAG_FLAG_PREV)) |
                                            MEMTAG_FLAG_USED | (storedLine >> 16));
    // A change of the flags would be seen by a thread merging a neighbour: such a stamp takes the locked way.
    if (flags != tag->Flags) return nullptr;
    if (sourcePath != LastStampPath || !sourcePath) {
        std::memset(LastStampName, 0, sizeof(LastStampName));
        const char* name = "NoName";
        std::size_t length = 6;
        if (sourcePath) {
            const std::size_t full = std::strlen(sourcePath);
            length = std::min<std::size_t>(full, FileNameKeep);
            name = sourcePath + (full - length);
        }
        std::memcpy(LastStampName, name, length);
        LastStampPath = sourcePath;
    }
    RawCopy(tag->FileName, LastStampName, sizeof(LastStampName));
    tag->Line = std::uint16_t(storedLine);
    tag->UserSize = std::uint32_t(size);
    SetTagId(tag, NextAllocId(heap));
    tag->Time = CurrentHeapTime(heap);
    RawCopy(tag->Magic, MemTagMagic, sizeof(MemTagMagic));
    UnpoisonBytes(tag->UserAddress, size);
    return tag->UserAddress;
}

void ReleaseCachedBlock(MemTag* tag) {
    RawCopy(tag->Magic, MemTagMagic, sizeof(MemTagMagic));
    UnpoisonBytes(tag->UserAddress, tag->UserSize);
    FreeMemory(tag->UserAddress, 0, nullptr);
}

} // namespace VaVor
