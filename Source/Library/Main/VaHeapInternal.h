// What the heap's files share beyond VaHeap.h: the block geometry, the raw
// access to bookkeeping bytes, the list and piece helpers and the integrity-
// failure stop. The heap's files (VaHeap*.cpp) read and write the heap's
// bookkeeping directly and are all built without address instrumentation in
// the sanitizer and fuzz builds (cmake/HeapPoisoning.cmake): a heap file built
// with it stops the build here.
#pragma once

#include "VaHeap.h"

#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#error "the heap's own accesses to its poisoned bookkeeping must not be instrumented"
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#error "the heap's own accesses to its poisoned bookkeeping must not be instrumented"
#endif
#endif

#if ZOLK_HEAP_POISON
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

namespace VaVor::HeapDetail {

using Byte = std::uint8_t;

inline constexpr char MemTagMagic[4] = {'D', 'M', 'E', 'M'};
// A used block held by a per-thread cache of the allocation front end carries
// this magic: to every heap operation it reads as a freed block.
inline constexpr char MemTagCachedMagic[4] = {'D', 'M', 'E', 'C'};
constexpr int FileNameKeep = 17; // characters of the source path kept in a tag
constexpr int MessageUnits = 1024;
constexpr int DumpLineBytes = 512;
constexpr int DumpDataBytes = 16;

// ---------------------------------------------------------------------------
// What AddressSanitizer sees of the heap
// ---------------------------------------------------------------------------
// In the sanitizer and fuzz builds (ZOLK_HEAP_POISON) every byte of a piece
// that is not the user data of a live block is poisoned: piece records, tags,
// guards, gaps, distance words and free blocks. An access there by anyone but
// the heap is reported where it happens. The heap's files are built without
// address instrumentation in those builds, so that the heap reads and writes
// its own bookkeeping freely; bookkeeping bytes are copied, filled and compared
// through the Raw helpers, because the runtime library's versions are checked
// by the sanitizer. Elsewhere the helpers are the plain ones and nothing is
// poisoned.

#if ZOLK_HEAP_POISON
inline void PoisonBytes(const void* at, std::size_t size) {
    if (size) __asan_poison_memory_region(at, size);
}
inline void UnpoisonBytes(const void* at, std::size_t size) {
    if (size) __asan_unpoison_memory_region(at, size);
}
inline void RawCopy(void* to, const void* from, std::size_t size) {
    auto* out = static_cast<volatile Byte*>(to);
    auto* in = static_cast<const volatile Byte*>(from);
    for (std::size_t i = 0; i < size; ++i) out[i] = in[i];
}
inline void RawFill(void* to, Byte value, std::size_t size) {
    auto* out = static_cast<volatile Byte*>(to);
    for (std::size_t i = 0; i < size; ++i) out[i] = value;
}
inline bool RawEqual(const void* a, const void* b, std::size_t size) {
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
// Small arithmetic
// ---------------------------------------------------------------------------

inline std::uintptr_t Addr(const void* p) {
    return reinterpret_cast<std::uintptr_t>(p);
}

inline std::uint64_t RoundUpTo(std::uint64_t value, std::uint64_t align) {
    if ((align & (align - 1)) == 0) return (value + align - 1) & ~(align - 1);
    return (value + align - 1) / align * align;
}
inline std::uint64_t RoundDownTo(std::uint64_t value, std::uint64_t align) {
    if ((align & (align - 1)) == 0) return value & ~(align - 1);
    return value / align * align;
}
inline Byte* RoundUpPtr(Byte* p, std::uint64_t align) {
    return reinterpret_cast<Byte*>(RoundUpTo(Addr(p), align));
}

// ---------------------------------------------------------------------------
// TLSF classes
// ---------------------------------------------------------------------------

struct TlsfClass {
    int Fli, Sli;
};

inline TlsfClass ClassOf(std::uint32_t size) {
    int fli = HighestBitIndex(size);
    if (fli < 0) return {0, 0};
    std::uint32_t rest = size - (std::uint32_t(1) << fli);
    int sli = fli >= 5 ? int(rest >> (fli - 5)) : int(rest << (5 - fli));
    return {fli, sli};
}

inline TlsfClass NextClass(TlsfClass c) {
    if (c.Sli == TlsfSliCount - 1) return {c.Fli + 1, 0};
    return {c.Fli, c.Sli + 1};
}

// ---------------------------------------------------------------------------
// Block geometry and tags
// ---------------------------------------------------------------------------

inline bool InBand(const Heap* heap) {
    return !heap->UseSeparateInfo;
}
inline Byte* BlockStart(const Heap* heap, MemTag* tag) {
    return InBand(heap) ? reinterpret_cast<Byte*>(tag) : tag->AllocAddress;
}
inline Byte* BlockEnd(const Heap* heap, MemTag* tag) {
    return BlockStart(heap, tag) + tag->Size;
}
// The first user address of a block for an alignment.
inline Byte* FirstUserAddress(const Heap* heap, MemTag* tag, std::size_t alignment) {
    return RoundUpPtr(BlockStart(heap, tag) + (InBand(heap) ? UserOffsetMin : 0), alignment);
}
// The end of the room a user address may use (the end guard's start in-band).
inline Byte* RoomEnd(const Heap* heap, MemTag* tag) {
    return BlockEnd(heap, tag) - (InBand(heap) ? HeapGuardSize : 0);
}
inline MemTag* NextNeighbour(MemTag* tag) {
    return (tag->Flags & MEMTAG_FLAG_NEXT) ? tag->Next : nullptr;
}
inline MemTag* PrevNeighbour(MemTag* tag) {
    return (tag->Flags & MEMTAG_FLAG_PREV) ? tag->Prev : nullptr;
}
inline bool IsUsed(const MemTag* tag) {
    return (tag->Flags & MEMTAG_FLAG_USED) != 0;
}
inline bool MagicOk(const MemTag* tag) {
    return tag && RawEqual(tag->Magic, MemTagMagic, sizeof(MemTagMagic));
}
inline bool IsCachedTag(const MemTag* tag) {
    return tag && RawEqual(tag->Magic, MemTagCachedMagic, sizeof(MemTagCachedMagic));
}

// The name, cut to 17 characters, zero-padded over the whole field.
inline void SetTagName(MemTag* tag, const char* name, std::size_t length) {
    length = std::min(length, sizeof(tag->FileName) - 1);
    RawCopy(tag->FileName, name, length);
    RawFill(tag->FileName + length, 0, sizeof(tag->FileName) - length);
}
inline void SetTagName(MemTag* tag, const char* name) {
    SetTagName(tag, name, std::strlen(name));
}

inline void SetTagId(MemTag* tag, std::uint32_t id) {
    tag->IdHigh = Byte(id >> 16);
    tag->IdLow = std::uint16_t(id);
}
inline std::uint16_t CurrentHeapTime(const Heap* heap) {
    return __atomic_load_n(&heap->TimeStamp, __ATOMIC_RELAXED);
}
// The allocation counter and the time stamp are also read and advanced by the allocation front
// end's per-thread caches outside the heap's lock. The counter itself runs on through all 32
// bits; a tag keeps its low 24 (SetTagId), so that the ids wrap from 16,777,215 to 0 and 2^32 is
// a multiple of the wrap. The address of a thread's own copy of this token names the thread
// that holds the counter's lease (VaHeap.cpp).
extern thread_local constinit char IdLeaseToken;
inline const void* IdLeaseTokenOfThisThread() {
    return &IdLeaseToken;
}
// The next allocation id of the heap (see TakeHeapIdLease).
inline std::uint32_t NextAllocId(Heap* heap) {
    if (__atomic_load_n(&heap->IdOwner, __ATOMIC_RELAXED) == &IdLeaseToken) {
        const std::uint32_t id = __atomic_load_n(&heap->AllocCounter, __ATOMIC_RELAXED);
        __atomic_store_n(&heap->AllocCounter, id + 1, __ATOMIC_RELAXED);
        return id;
    }
    return __atomic_fetch_add(&heap->AllocCounter, 1u, __ATOMIC_RELAXED);
}

// ---------------------------------------------------------------------------
// Pieces, lists and separate-info arrays (VaHeap.cpp)
// ---------------------------------------------------------------------------

// Records a piece's tag area in the registry of every heap's pieces, or takes it out.
void RegisterPiece(Heap* heap, const Byte* begin, std::size_t size);
void UnregisterPiece(const Byte* begin);
// The live block of the heap at a user address (magic, owner and place in its piece checked;
// not its flags or guards), read without the heap's lock; null when there is none.
MemTag* FindBlockTagUnlocked(const Heap* heap, const void* address);
// Finds the heap of an address, enters its lock and returns the tag (null when
// the address leads to none; the lock is then held only when *heapOut is set).
MemTag* LockBlockTag(const void* address, int addressIsTag, Heap** heapOut);

void TagListInsertFirst(Heap* heap, MemTag* tag);
void TagListRemove(Heap* heap, MemTag* tag);
void FreeListInsert(Heap* heap, MemTag* tag);
void FreeListRemove(Heap* heap, MemTag* tag);
MemTag* TakeSeparateTag(Heap* heap);
void ReturnSeparateTag(Heap* heap, MemTag* tag);
// A fresh free tag over [start, start + size) of a piece.
void InitFreeTag(Heap* heap, MemTag* tag, Byte* start, std::uint32_t size, HeapMemInfo* piece,
                 std::uint8_t neighbourFlags);

// ---------------------------------------------------------------------------
// Log lines and integrity failures
// ---------------------------------------------------------------------------

// A formatted library message line ("\n" appended), written as HeapLogWrite does (VaHeap.cpp).
void WriteMessageLine(const char16_t* format, ...);
// Leaves every allocator and heap lock this thread holds (VaHeap.cpp).
void LeaveAllHeldLocks();
// Writes the log lines kept while this thread held those locks (VaHeap.cpp).
void FlushDeferredLines();
int FormatMessageV(char16_t* buffer, int units, const char16_t* format, va_list arguments);
// Formats one block's dump line ("\tsize:...  data:[.. .. ]\n") into out (VaHeapDump.cpp).
void FormatMemTagLine(const Heap* heap, MemTag* tag, char (&out)[DumpLineBytes]);
// Logs the message (and the line of the block concerned) and stops the program (VaHeapDump.cpp).
[[noreturn]] void StopOnHeapFault(const Heap* heap, MemTag* lineTag, const char16_t* format, ...);

} // namespace VaVor::HeapDetail
