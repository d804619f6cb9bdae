// The heap's side of the allocation front end's per-thread caches of small
// blocks: the allocation counter's lease, and marking, restamping and releasing
// a cached block without the heap's lock.
#include "VaHeap.h"
#include "VaHeapInternal.h"

#include <algorithm>
#include <cstring>

namespace VaVor {

using namespace HeapDetail;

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
    return IdLeaseTokenOfThisThread();
}

bool HeapIdLeaseIsMine(const Heap* heap) {
    return __atomic_load_n(&heap->IdOwner, __ATOMIC_RELAXED) == IdLeaseTokenOfThisThread();
}

bool HeapIdLeaseIsElsewhere(const Heap* heap) {
    const void* owner = __atomic_load_n(&heap->IdOwner, __ATOMIC_RELAXED);
    return owner != nullptr && owner != IdLeaseTokenOfThisThread();
}

void TakeHeapIdLease(Heap* heap) {
    __atomic_store_n(&heap->IdOwner, IdLeaseTokenOfThisThread(), __ATOMIC_RELEASE);
}

void DropHeapIdLease(Heap* heap) {
    __atomic_store_n(&heap->IdOwner, static_cast<const void*>(nullptr), __ATOMIC_RELEASE);
}

std::uint32_t PeekHeapAllocCounter(const Heap* heap) {
    return __atomic_load_n(&heap->AllocCounter, __ATOMIC_RELAXED);
}

MemTag* CacheLiveBlock(const Heap* heap, void* address, std::uint32_t maxUserSize, std::uint32_t* userSize,
                       std::size_t* room) {
    if (!InBand(heap)) return nullptr;
    MemTag* tag = FindBlockTagUnlocked(heap, address);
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

void UncacheBlock(MemTag* tag) {
    RawCopy(tag->Magic, MemTagMagic, sizeof(MemTagMagic));
    UnpoisonBytes(tag->UserAddress, tag->UserSize);
}

void ReleaseCachedBlock(MemTag* tag) {
    UncacheBlock(tag);
    FreeMemory(tag->UserAddress, 0, nullptr);
}

} // namespace VaVor
