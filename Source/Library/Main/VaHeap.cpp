// The tagged heap: in-band tags and guards, the TLSF index (and the plain
// first-fit list), carving and releasing blocks, allocation, release and
// resize, the registry of every heap's pieces, the heap's locks and the log
// lines kept while they are held. Pieces of system memory are joined and given
// back in VaHeapPieces.cpp, the dump and the integrity-failure stop are in
// VaHeapDump.cpp, the blocks of the allocation front end's per-thread caches in
// VaHeapSmall.cpp, the consistency check in VaHeapCheck.cpp.
#include "VaHeap.h"
#include "VaHeapInternal.h"

#include "VaChar.h"
#include "VaCharFormat.h"
#include "VaLog.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace VaVor {

using namespace HeapDetail;

namespace {

// Only the array is bounded by this: a nesting deeper than 64 is still counted in HeldLockCount,
// so that enter and leave stay balanced, but those locks are not recorded.
constexpr int MaxHeldLocks = 64;

// ---------------------------------------------------------------------------
// Held locks and deferred log lines (per thread)
// ---------------------------------------------------------------------------

struct DeferredLine {
    // Tells which of the two texts is filled; the other stays empty.
    bool Wide;
    std::string Narrow;
    std::u16string WideText;
};

// A stack of the locks this thread holds, oldest first. A lock entered twice stands here twice, as
// happens when ReallocMemory calls AllocFromHeap on the heap it has already locked.
thread_local TRACKED_LOCK* HeldLocks[MaxHeldLocks];
thread_local int HeldLockCount = 0;
thread_local std::vector<DeferredLine> DeferredLines;
// Set with every kept line: a plain flag, so that the common case does not touch the vector.
thread_local bool DeferredLinesPending = false;

// Called while a heap lock is held; the line waits until LeaveHeapLock lets go of the thread's
// last lock.
void KeepLine(DeferredLine line) {
    DeferredLines.push_back(std::move(line));
    DeferredLinesPending = true;
}

} // namespace

// The flag is cleared and the vector swapped away before anything is written. Lines kept while the
// log calls run therefore go into a fresh vector, not the one being walked, and the loop takes
// them in its next round.
void HeapDetail::FlushDeferredLines() {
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

int HeapDetail::FormatMessageV(char16_t* buffer, int units, const char16_t* format, va_list arguments) {
    return FormatTextCore(CHAR_FORMAT_UTF16LE, 1, CHAR_FORMAT_ASCII, CHAR_FORMAT_UTF16LE, buffer, units,
                          format, arguments);
}

// A formatted library message line ("\n" appended), written as HeapLogWrite does.
void HeapDetail::WriteMessageLine(const char16_t* format, ...) {
    // Two units more than the formatter may fill, for the newline and the terminating zero.
    char16_t text[MessageUnits + 2];
    va_list arguments;
    va_start(arguments, format);
    int length = FormatMessageV(text, MessageUnits, format, arguments);
    va_end(arguments);
    // A failed format still gives a line, holding only the newline.
    if (length < 0) length = 0;
    text[length] = u'\n';
    text[length + 1] = 0;
    // The kept line copies the text, since the buffer ends with this call.
    if (HeldLockCount > 0)
        KeepLine(DeferredLine{true, {}, text});
    else
        LogWriteUTF16(text);
}

// Lets go of the newest lock first. It calls LeaveTrackedLock directly and not LeaveHeapLock, so
// kept lines are not written here; they wait for a FlushDeferredLines.
void HeapDetail::LeaveAllHeldLocks() {
    while (HeldLockCount > 0) {
        --HeldLockCount;
        if (HeldLockCount < MaxHeldLocks) LeaveTrackedLock(HeldLocks[HeldLockCount]);
    }
}

namespace {

// ---------------------------------------------------------------------------
// Registry of the pieces of every heap: lets a block address be checked before
// its tag is read, so that stale or foreign pointers are reported, not followed.
// ---------------------------------------------------------------------------

struct PieceRange {
    // Half open: End is the first address after the piece. Ranges are kept sorted by Begin, and
    // the look-up relies on them not overlapping.
    std::uintptr_t Begin, End;
    Heap* Owner;
};

// Guards the vector of pieces. The look-up lets go of it before LockBlockTag enters a heap's lock,
// so no thread waits here for a heap lock while holding it; keep that order.
std::mutex PieceMutex;
// Raised by every change of the registry; a thread's last look-up stays good while it is unchanged.
std::atomic<std::uint64_t> PieceGeneration{1};
struct CachedPiece {
    // A copy of the range, not a pointer into the vector, whose elements move on insert and erase.
    PieceRange Range;
    std::uint64_t Generation;
};
// Starts with generation 0 while the registry starts at 1, so an unused entry never matches.
thread_local CachedPiece LastPiece{};
// Never destroyed: blocks may be freed during static destruction.
std::vector<PieceRange>& Pieces() {
    static auto* pieces = new std::vector<PieceRange>;
    return *pieces;
}

} // namespace

// Adds a piece at its sorted place: with pieces at 0x1000 and 0x5000, one at 0x3000 goes between
// them. The generation is raised while the mutex is still held, which makes every thread's cached
// piece stale.
void HeapDetail::RegisterPiece(Heap* heap, const Byte* begin, std::size_t size) {
    std::lock_guard<std::mutex> guard(PieceMutex);
    auto& pieces = Pieces();
    PieceRange range{reinterpret_cast<std::uintptr_t>(begin), reinterpret_cast<std::uintptr_t>(begin) + size,
                     heap};
    auto at = std::lower_bound(pieces.begin(), pieces.end(), range,
                               [](const PieceRange& a, const PieceRange& b) { return a.Begin < b.Begin; });
    pieces.insert(at, range);
    PieceGeneration.fetch_add(1, std::memory_order_release);
}

// Needs the exact start address of the piece. An unknown address removes nothing but still raises
// the generation, which costs each thread just one fresh look-up.
void HeapDetail::UnregisterPiece(const Byte* begin) {
    std::lock_guard<std::mutex> guard(PieceMutex);
    auto& pieces = Pieces();
    auto key = reinterpret_cast<std::uintptr_t>(begin);
    auto at = std::lower_bound(pieces.begin(), pieces.end(), key,
                               [](const PieceRange& a, std::uintptr_t k) { return a.Begin < k; });
    if (at != pieces.end() && at->Begin == key) pieces.erase(at);
    PieceGeneration.fetch_add(1, std::memory_order_release);
}

namespace {

// The only candidate is the last piece that starts at or below the address. With pieces 0x1000 to
// 0x2000 and 0x5000 to 0x6000, 0x1800 steps back to the first and hits, 0x3000 steps back to the
// first but lies past its end, and 0x800 has no piece before it.
[[gnu::noinline]] bool LookUpPieceInRegistry(std::uintptr_t key, PieceRange* found) {
    std::lock_guard<std::mutex> guard(PieceMutex);
    auto& pieces = Pieces();
    auto at = std::upper_bound(pieces.begin(), pieces.end(), key,
                               [](std::uintptr_t k, const PieceRange& a) { return k < a.Begin; });
    if (at == pieces.begin()) return false;
    --at;
    if (key >= at->End) return false;
    *found = *at;
    // A relaxed load is enough, since the generation changes only under the mutex held here; range
    // and number therefore belong together.
    LastPiece = CachedPiece{*at, PieceGeneration.load(std::memory_order_relaxed)};
    return true;
}

// The piece of an address: the thread's last one while the registry is unchanged.
inline bool LookUpPiece(const void* address, PieceRange* found) {
    const auto key = reinterpret_cast<std::uintptr_t>(address);
    // Pairs with the release increments in RegisterPiece and UnregisterPiece. The number is read
    // before the cached range is judged, and a stale one leads to the registry. Failed look-ups
    // are not cached.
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

// The alignment a request gets: the heap's own, or a multiple of it (so that
// every user address stays a multiple of the heap's alignment); 0 when too large.
std::size_t EffectiveAlignment(const Heap* heap, std::size_t alignment) {
    // With a heap alignment of 16, a request for 0 or 8 gets 16 and one for 24 gets 32. Callers
    // must treat the result 0 as a refused request.
    if (alignment > HeapMaxAlignment) return 0;
    if (alignment <= heap->Aligned) return heap->Aligned;
    std::size_t a = std::size_t(RoundUpTo(alignment, heap->Aligned));
    // Rounding up can itself pass the maximum, hence the second check.
    return a > HeapMaxAlignment ? 0 : a;
}

// ---------------------------------------------------------------------------
// TLSF classes
// ---------------------------------------------------------------------------

bool ClassAtLeast(TlsfClass c, TlsfClass target) {
    // Compares the power of two first and the subclass only when those are equal.
    return c.Fli > target.Fli || (c.Fli == target.Fli && c.Sli >= target.Sli);
}

// The smallest size of a class.
std::uint64_t ClassStart(TlsfClass c) {
    // Each power of two is cut into 32 subclasses. Fli 10 and Sli 3 give 1024 + (3 << 5) = 1120,
    // the start of a class 32 bytes wide. Below 32 there are fewer bytes than subclasses, so the
    // shift turns round: Fli 3 and Sli 8 give 8 + (8 >> 2) = 10.
    std::uint64_t base = std::uint64_t(1) << c.Fli;
    return c.Fli >= 5 ? base + (std::uint64_t(c.Sli) << (c.Fli - 5))
                      : base + (std::uint64_t(c.Sli) >> (5 - c.Fli));
}

} // namespace

// The token that names this thread as the holder of a heap's id lease (VaHeapInternal.h).
thread_local constinit char HeapDetail::IdLeaseToken = 0;

// ---------------------------------------------------------------------------
// Separate-info arrays
// ---------------------------------------------------------------------------

MemTag* HeapDetail::TakeSeparateTag(Heap* heap) {
    // Separate-info heaps keep their tags in a fixed array whose unused entries are chained
    // through ListNext. Null means that the array is used up; CarveBlock and FirstFitFind then
    // leave the block unsplit.
    MemTag* tag = heap->SepTagFreeList;
    if (!tag) return nullptr;
    heap->SepTagFreeList = tag->ListNext;
    heap->SepTagArrayUseNum++;
    std::memset(static_cast<void*>(tag), 0, sizeof(MemTag));
    return tag;
}

void HeapDetail::ReturnSeparateTag(Heap* heap, MemTag* tag) {
    // Clearing must come before the link is set, or it would wipe ListNext. It also removes the
    // magic and the used flag, so that the entry no longer describes a block.
    std::memset(static_cast<void*>(tag), 0, sizeof(MemTag));
    tag->ListNext = heap->SepTagFreeList;
    heap->SepTagFreeList = tag;
    heap->SepTagArrayUseNum--;
}

// ---------------------------------------------------------------------------
// Tag list and free lists
// ---------------------------------------------------------------------------

void HeapDetail::TagListInsertFirst(Heap* heap, MemTag* tag) {
    // Prev and Next chain all blocks, used and free, while ListPrev and ListNext chain only blocks
    // of the same state. The two lists are independent of each other.
    tag->Prev = nullptr;
    tag->Next = heap->FirstTag;
    if (heap->FirstTag)
        heap->FirstTag->Prev = tag;
    else
        heap->LastTag = tag;
    heap->FirstTag = tag;
}

namespace {

// A part split off a block must go directly behind it: merging finds the neighbours in memory
// through this list, and the MEMTAG_FLAG_NEXT and MEMTAG_FLAG_PREV bits tell whether such a
// neighbour exists.
void TagListInsertAfter(Heap* heap, MemTag* after, MemTag* tag) {
    tag->Prev = after;
    tag->Next = after->Next;
    if (after->Next)
        after->Next->Prev = tag;
    else
        heap->LastTag = tag;
    after->Next = tag;
}

} // namespace

// Leaves the neighbour flags of the remaining tags alone; the caller has to correct them, as
// ReleaseBlock does when it merges.
void HeapDetail::TagListRemove(Heap* heap, MemTag* tag) {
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

// Size must be final before this call, because the TLSF class is computed from it. To change the
// size of a free block, remove it first and insert it again afterwards.
void HeapDetail::FreeListInsert(Heap* heap, MemTag* tag) {
    if (heap->AllocType == HEAP_ALLOC_TLSF)
        TlsfInsert(heap, tag);
    else
        FirstFitInsert(heap, tag);
}

void HeapDetail::FreeListRemove(Heap* heap, MemTag* tag) {
    if (heap->AllocType == HEAP_ALLOC_TLSF)
        TlsfRemove(heap, tag);
    else
        FirstFitRemove(heap, tag);
}

namespace {

// Uses the same two link fields as the free lists, so a block must leave one list before it enters
// the other.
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

} // namespace

// Fills in the whole tag but links it nowhere and changes no counter; the caller does both. The
// flags are replaced by neighbourFlags, which leaves the used bit clear as long as the caller does
// not pass it.
void HeapDetail::InitFreeTag(Heap* heap, MemTag* tag, Byte* start, std::uint32_t size, HeapMemInfo* piece,
                             std::uint8_t neighbourFlags) {
    RawCopy(tag->Magic, MemTagMagic, sizeof(MemTagMagic));
    SetTagName(tag, "Free");
    tag->Flags = neighbourFlags;
    tag->FLI = tag->SLI = 0;
    // Only reads the allocation counter: a free block shows the current number without using one
    // up.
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
    // The back guard is placed by Size, so this has to follow the assignments above.
    if (InBand(heap)) WriteTagGuards(tag);
}

// ---------------------------------------------------------------------------
// Finding a block's tag
// ---------------------------------------------------------------------------

namespace {

// The tag an address leads to inside its piece, or null. The heap's lock is held.
MemTag* TagInPiece(Heap* heap, const PieceRange& piece, const void* address, int addressIsTag) {
    std::uintptr_t a = Addr(address);
    // Without in-band tags nothing in front of the user data leads to the tag, so it is sought in
    // the tag array or the used list.
    if (!InBand(heap)) {
        if (addressIsTag) {
            std::uintptr_t first = Addr(heap->SepTagArray);
            std::uintptr_t end = first + std::size_t(heap->SepTagArrayLength) * sizeof(MemTag);
            // The address must be that of a whole array element, not a place inside one.
            if (a < first || a >= end || (a - first) % sizeof(MemTag) != 0) return nullptr;
            return static_cast<MemTag*>(const_cast<void*>(address));
        }
        // Walks the used blocks one by one, so the cost grows with their number. A block already
        // freed is not in this list and yields null.
        for (MemTag* tag = heap->FirstUseTag; tag; tag = tag->ListNext)
            if (tag->UserAddress == address) return tag;
        return nullptr;
    }
    std::uintptr_t tagAddress = a;
    if (!addressIsTag) {
        // User addresses in these heaps are multiples of 16, and the four bytes in front must
        // still lie in the piece before they are read.
        if (a % 16 != 0 || a < piece.Begin + sizeof(std::uint32_t)) return nullptr;
        std::uint32_t distance;
        // CarveBlock stored the distance from the tag to the user address in these four bytes. It
        // varies with the alignment, so it can't be a constant.
        RawCopy(&distance, reinterpret_cast<const Byte*>(address) - sizeof(distance), sizeof(distance));
        // For a wrong pointer these bytes can hold anything. The limits are the smallest offset
        // and that offset plus the largest alignment; the last test keeps the subtraction below
        // from wrapping.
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
    // The magic and the used flag are not looked at here; that is left to the callers, which
    // report each case with its own message.
    return tag;
}

} // namespace

// The result has three cases. If the address is in no piece, heapOut is null and no lock is held.
// If heapOut is set, its lock is held even when the returned tag is null, and the caller has to
// leave it.
MemTag* HeapDetail::LockBlockTag(const void* address, int addressIsTag, Heap** heapOut) {
    *heapOut = nullptr;
    PieceRange piece;
    if (!LookUpPiece(address, &piece)) return nullptr;
    EnterHeapLock(&piece.Owner->Lock, VA_FILE, __LINE__);
    *heapOut = piece.Owner;
    return TagInPiece(piece.Owner, piece, address, addressIsTag);
}

// The caller must hold the heap's lock, as the tag and lists are read without taking it. An
// address in another heap's piece gives null.
MemTag* HeapDetail::FindBlockTagUnlocked(const Heap* heap, const void* address) {
    PieceRange piece;
    if (!address || !LookUpPiece(address, &piece) || piece.Owner != heap) return nullptr;
    return TagInPiece(piece.Owner, piece, address, 0);
}

namespace {

// ---------------------------------------------------------------------------
// Carving and releasing
// ---------------------------------------------------------------------------

// Makes a free block used for a request of `size` bytes (R rounded) at user address `user`.
void CarveBlock(Heap* heap, MemTag* tag, std::size_t size, std::size_t rounded, Byte* user,
                const char* sourcePath, int line, int excludeFromDump) {
    // Both ends are taken now, since the split below changes tag->Size.
    Byte* start = BlockStart(heap, tag);
    Byte* end = BlockEnd(heap, tag);
    heap->UseTagNum++;
    tag->UseHeapMem->UseMemTagCount++;
    tag->UserSize = std::uint32_t(size);
    tag->UserAddress = user;
    if (InBand(heap)) {
        // Written just below the user address, where TagInPiece reads it back.
        std::uint32_t distance = std::uint32_t(user - start);
        RawCopy(user - sizeof(distance), &distance, sizeof(distance));
    }
    // Must happen before the block enters the used list, which reuses the same link fields.
    FreeListRemove(heap, tag);

    StampMemTag(heap, tag, sourcePath, line, excludeFromDump);
    UsedListInsert(heap, tag);

    // The remainder beyond the user data becomes a free block when it is large enough.
    Byte* rest =
        InBand(heap) ? RoundUpPtr(user + rounded + HeapGuardSize, 16) : RoundUpPtr(user + rounded, 16);
    // Example for an in-band heap: user data ending 200 bytes into the block gives 200 + 16 for
    // the guard = 216, rounded up to 224. In a block of 4096 bytes, 3872 remain. Rounding can also
    // pass the end, which counts as nothing left.
    std::size_t restSize = rest < end ? std::size_t(end - rest) : 0;
    bool split = InBand(heap) ? restSize >= SplitMinSize : restSize > 15;
    MemTag* freeTag = nullptr;
    // An in-band tag lies in the remainder itself. A separate one may be unavailable, and then the
    // used block keeps the remainder.
    if (split) freeTag = InBand(heap) ? reinterpret_cast<MemTag*>(rest) : TakeSeparateTag(heap);
    if (freeTag) {
        // The remainder inherits whether a block follows, and its previous neighbour is the block
        // being carved.
        InitFreeTag(heap, freeTag, rest, std::uint32_t(restSize), tag->UseHeapMem,
                    std::uint8_t((tag->Flags & MEMTAG_FLAG_NEXT) | MEMTAG_FLAG_PREV));
        TagListInsertAfter(heap, tag, freeTag);
        tag->Flags |= MEMTAG_FLAG_NEXT;
        tag->Size = std::uint32_t(rest - start);
        // The smaller size moves the back guard. Without a split the guards written while the
        // block was free are still in place.
        if (InBand(heap)) WriteTagGuards(tag);
        FreeListInsert(heap, freeTag);
    } else {
        // A split turns one free block into one used and one free, so the count of free blocks
        // falls only when nothing was split off.
        heap->FreeTagNum--;
    }
    // Counted with the final size, so a split-off remainder stays in the free total.
    heap->TotalFreeSize -= tag->Size;
    heap->TotalUseSize += tag->Size;
    // Opens the requested bytes only, not the padding added by rounding.
    UnpoisonBytes(user, size);
}

// An emptied automatic piece stays joined as the heap's one spare, its single
// free block still in the free lists, so that a heap used as allocate / free /
// allocate / free does not ask the system for a piece and give it back each
// time. The newest emptied piece is kept and any older empty automatic piece is
// given back, so at most one stays; ReleaseHeap gives the spare back too.
void KeepAsSpare(Heap* heap, HeapMemInfo* spare) {
    for (HeapMemInfo* info = heap->FirstHeapMem; info;) {
        // Read first, because info must not be used after its piece has been given back.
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
    // Kept here because a merge may remove or clear the tag below.
    HeapMemInfo* piece = tag->UseHeapMem;
    heap->UseTagNum--;
    piece->UseMemTagCount--;
    heap->TotalUseSize -= tag->Size;
    heap->TotalFreeSize += tag->Size;
    // Each merge takes one off again: a block freed between two free ones counts +1 - 1 - 1, as
    // two free blocks become one. The free total needs no such change, since the neighbours' bytes
    // are in it already.
    heap->FreeTagNum++;
    tag->Flags &= std::uint8_t(~(MEMTAG_FLAG_USED | MEMTAG_FLAG_NO_DUMP));
    SetTagName(tag, "Free");
    UsedListRemove(heap, tag);

    MemTag* prev = PrevNeighbour(tag);
    // ReallocMemory passes false for mergePrevious: the block must keep its start so that its user
    // address stays valid.
    if (mergePrevious && prev && !IsUsed(prev)) {
        // Taken out before its size changes, then inserted again below under the class of the
        // merged size.
        FreeListRemove(heap, prev);
        prev->Size += tag->Size;
        // The merged block ends where the released one ended, so it takes over that block's next
        // flag.
        prev->Flags = std::uint8_t((prev->Flags & ~MEMTAG_FLAG_NEXT) | (tag->Flags & MEMTAG_FLAG_NEXT));
        TagListRemove(heap, tag);
        // Only separate tags go back to an array; an in-band tag just becomes part of the free
        // bytes.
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
    // The ends of the block may have moved, so both guards are written anew for the merged size.
    if (InBand(heap)) WriteTagGuards(tag);
    FreeListInsert(heap, tag);

    if (givePieceBack && piece->UseMemTagCount == 0 && (piece->Flags & HEAPMEM_FLAG_AUTO))
        KeepAsSpare(heap, piece);
    // After a merge with the previous block this is not the tag that was passed in.
    return tag;
}

// ---------------------------------------------------------------------------
// Finding a free block
// ---------------------------------------------------------------------------

MemTag* TlsfFind(Heap* heap, std::size_t rounded, std::size_t alignment, Byte** userOut) {
    // The padding leaves room for the tag and guards and for moving the user address up to the
    // alignment. GrowHeap computes the same value and must be kept in step with it.
    std::uint64_t search = RoundDownTo(std::uint64_t(rounded) + SplitMinSize + 2 * alignment - 1, alignment);
    if (search > 0xFFFFFFFFu) return nullptr;
    // A block in the request's own class may still be too small: 1130 falls into the class 1120 to
    // 1151, which can hold a block of 1120. From the next class, 1152 on, each block fits, so the
    // head of a list is taken without walking it.
    TlsfClass c = NextClass(ClassOf(std::uint32_t(search)));
    if (c.Fli >= TlsfFliCount) return nullptr;
    // Hides the subclasses below the wanted one; for Sli 4 bits 0 to 3 are cleared.
    std::uint32_t sliMask = heap->SliBitmap[c.Fli] & (~std::uint32_t(0) << c.Sli);
    int fli = c.Fli, sli;
    if (sliMask) {
        sli = LowestBitIndex(sliMask);
    } else {
        // There is no larger power of two to look in, and the shift below would run past the
        // bitmap.
        if (c.Fli + 1 >= TlsfFliCount) return nullptr;
        std::uint32_t fliMask = heap->FliBitmap & (~std::uint32_t(0) << (c.Fli + 1));
        if (!fliMask) return nullptr;
        fli = LowestBitIndex(fliMask);
        // In a larger power of two any subclass is big enough, so the lowest one wastes the least.
        sli = LowestBitIndex(heap->SliBitmap[fli]);
        if (sli < 0) return nullptr;
    }
    MemTag* tag = heap->TlsfFirst[fli][sli];
    if (!tag) return nullptr;
    Byte* user = FirstUserAddress(heap, tag, alignment);
    // The class promised enough room. A block that does not fit means that lists and sizes
    // disagree, so the program is stopped instead of handing it out.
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
    // The free list is in address order, so the walk meets the lowest or the highest fitting block
    // first.
    for (MemTag* tag = fromTop ? heap->LastFreeTag : heap->FirstFreeTag; tag;
         tag = fromTop ? tag->ListPrev : tag->ListNext) {
        Byte* user = FirstUserAddress(heap, tag, alignment);
        if (user + rounded > RoomEnd(heap, tag)) continue;
        if (fromTop) {
            Byte* start = BlockStart(heap, tag);
            // The highest aligned address that still has room for the data. If the room ends at
            // offset 1024, 112 bytes with alignment 16 are placed at 912.
            Byte* topUser =
                reinterpret_cast<Byte*>(RoundDownTo(Addr(RoomEnd(heap, tag) - rounded), alignment));
            Byte* upper = InBand(heap)
                              ? reinterpret_cast<Byte*>(RoundDownTo(Addr(topUser - UserOffsetMin), 16))
                              : reinterpret_cast<Byte*>(RoundDownTo(Addr(topUser), 16));
            std::size_t lower = std::size_t(upper - start);
            // The part below must be able to stand as a free block of its own. If it is too small,
            // or no separate tag is left, the block is used from its start as in the search from
            // below.
            if (upper > start && lower >= (InBand(heap) ? SplitMinSize : 16)) {
                MemTag* top = InBand(heap) ? reinterpret_cast<MemTag*>(upper) : TakeSeparateTag(heap);
                if (top) {
                    FreeListRemove(heap, tag);
                    // BlockEnd depends on tag->Size, so the upper tag is set up before the lower
                    // size is written.
                    InitFreeTag(heap, top, upper, std::uint32_t(BlockEnd(heap, tag) - upper), tag->UseHeapMem,
                                std::uint8_t((tag->Flags & MEMTAG_FLAG_NEXT) | MEMTAG_FLAG_PREV));
                    TagListInsertAfter(heap, tag, top);
                    tag->Size = std::uint32_t(lower);
                    tag->Flags |= MEMTAG_FLAG_NEXT;
                    if (InBand(heap)) WriteTagGuards(tag);
                    FreeListInsert(heap, tag);
                    FreeListInsert(heap, top);
                    // One free block has become two. CarveBlock then takes the upper one out of
                    // the free list and counts it as used.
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
    // The TLSF search has no direction; fromTop matters to first-fit heaps only.
    if (heap->AllocType == HEAP_ALLOC_TLSF) return TlsfFind(heap, rounded, alignment, userOut);
    return FirstFitFind(heap, rounded, alignment, fromTop, userOut);
}

// Joins a new piece from the system large enough for a request of R bytes.
bool GrowHeap(Heap* heap, std::size_t rounded, std::size_t alignment) {
    // Runs with the heap's lock held, between the two searches of AllocFromHeap.
    if (!heap->AutoGrow) return false;
    TlsfClass target = NextClass(ClassOf(std::uint32_t(rounded)));
    std::uint64_t e = rounded;
    do {
        // Adds one percent, but at least HeapAutoMinSize, until the size reaches the class after
        // the request's own.
        e += std::max<std::uint64_t>(e / 100, HeapAutoMinSize);
        // Past 32 bits the cast in the loop condition would wrap to a small size.
        if (e > 0xFFFFFFFFu) break;
    } while (!ClassAtLeast(ClassOf(std::uint32_t(e)), target));
    // However the steps fall, the new piece's block must be found by the search.
    std::uint64_t search = RoundDownTo(std::uint64_t(rounded) + SplitMinSize + 2 * alignment - 1, alignment);
    // The TLSF search never looks beyond the last class: no new piece could serve such a request.
    if (heap->AllocType == HEAP_ALLOC_TLSF &&
        (search > 0xFFFFFFFFu || NextClass(ClassOf(std::uint32_t(search))).Fli >= TlsfFliCount))
        return false;
    std::uint64_t need = search + HeapMemInfoAreaSize + 16;
    // Asks for the start of the class in which TlsfFind begins, plus the piece's own bookkeeping,
    // so that the new free block is filed where that search looks.
    if (search <= 0xFFFFFFFFu)
        need = ClassStart(NextClass(ClassOf(std::uint32_t(search)))) + HeapMemInfoAreaSize + 16;
    // When a join fails, a smaller surplus is tried: after a unit of 1 MiB come 512 KiB, 256 KiB
    // and so on down to HeapAutoMinSize. The wish never falls below need, so success always means
    // a usable piece.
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
    // Recorded only once the lock is owned, so LeaveAllHeldLocks never lets go of a lock that is
    // still being waited for.
    EnterTrackedLock(lock, sourcePath, line);
    if (HeldLockCount < MaxHeldLocks) HeldLocks[HeldLockCount] = lock;
    ++HeldLockCount;
}

void LeaveHeapLock(TRACKED_LOCK* lock) {
    // Removes the newest entry without comparing it with lock, so locks must be left in the
    // reverse order of entering.
    if (HeldLockCount > 0) --HeldLockCount;
    LeaveTrackedLock(lock);
    // Only the outermost leave writes the kept lines, so the log runs without any heap lock held.
    if (HeldLockCount == 0) FlushDeferredLines();
}

void HeapLogWrite(const char* text) {
    // The text is copied, so the caller's buffer may go away before the line is written.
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
    // Zero has no lowest bit and gives -1, where countr_zero alone would give 32.
    return value ? std::countr_zero(value) : -1;
}
int HighestBitIndex(std::uint32_t value) {
    // Zero gives -1, 1 gives 0 and 0x80000000 gives 31.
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
    // A size too small for a tag and two guards is damaged; it is reported before the guards are
    // read through it.
    if (tag->Size < MemTagSize + 2 * HeapGuardSize) return -1;
#if !ZOLK_HEAP_POISON
    static_assert(HeapGuardSize == 16);
    // The multiplication repeats the guard byte in all eight bytes of the word.
    constexpr std::uint64_t pattern = 0x0101010101010101u * HeapGuardByte;
    std::uint64_t words[4];
    std::memcpy(words, front, 16);
    std::memcpy(words + 2, back, 16);
    // A matching word gives zero under XOR, so the OR of all four is zero only when every guard
    // byte is intact.
    return ((words[0] ^ pattern) | (words[1] ^ pattern) | (words[2] ^ pattern) | (words[3] ^ pattern)) == 0
               ? 0
               : -1;
#else
    for (std::size_t i = 0; i < HeapGuardSize; ++i)
        if (front[i] != HeapGuardByte || back[i] != HeapGuardByte) return -1;
    return 0;
#endif
}

// Has to be called again after every change of tag->Size in an in-band heap, or CheckTagGuards
// looks for the back guard in the wrong place.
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
        // Keeps the end of a long path, where the file name stands.
        const std::size_t keep = std::min<std::size_t>(length, FileNameKeep);
        SetTagName(tag, sourcePath + (length - keep), keep);
    } else {
        SetTagName(tag, "NoName");
    }
    // A negative line becomes 0, and one above 262143 keeps only its lower 18 bits.
    std::uint32_t storedLine = line < 0 ? 0 : std::uint32_t(line) & 0x3FFFF;
    // The neighbour flags survive, since they describe the block's place in memory and not its
    // use.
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
    // The class is stored in the tag so that TlsfRemove finds the list without computing it from
    // the size.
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
    // A set bit promises a list that is not empty; TlsfFind chooses by the bits alone.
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
    // The subclass bit goes with its last block, and the upper bit with the last subclass. A bit
    // left set would send TlsfFind to an empty list and make the allocation fail.
    if (!heap->TlsfFirst[fli][sli]) {
        heap->SliBitmap[fli] &= ~(std::uint32_t(1) << sli);
        if (!heap->SliBitmap[fli]) heap->FliBitmap &= ~(std::uint32_t(1) << fli);
    }
}

void FirstFitInsert(Heap* heap, MemTag* tag) {
    // Address order, so that a search from the top finds the highest block first.
    Byte* start = BlockStart(heap, tag);
    // Searches from the highest block down, so the cost grows with the number of free blocks above
    // this one.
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
    // Walks back over free blocks to the nearest used one, which keeps the used list in the order
    // of the tag list. The tag must therefore already be in the tag list.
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
// Allocation, release, resize
// ---------------------------------------------------------------------------

void* AllocFromHeap(Heap* heap, std::size_t size, std::size_t alignment, int fromTop, const char* sourcePath,
                    int line, int excludeFromDump) {
    // A size of 0 gives null, not an empty block.
    if (!heap || !heap->IsSetup || size == 0) return nullptr;
    std::size_t a = EffectiveAlignment(heap, alignment);
    if (a == 0) return nullptr;
    // Block sizes are 32-bit: refuse what no piece could hold.
    if (size > HeapMaxAreaSize - HeapMemInfoAreaSize - SplitMinSize - 2 * a) return nullptr;
    // With an alignment of 16, 100 bytes take 112; the tag still records the 100 that were asked
    // for.
    std::size_t rounded = std::size_t(RoundUpTo(size, a));

    EnterHeapLock(&heap->Lock, VA_FILE, __LINE__);
    Byte* user = nullptr;
    MemTag* tag = FindFreeBlock(heap, rounded, a, fromTop, &user);
    // Searches again after growing, because GrowHeap only joins the piece and does not choose a
    // block.
    if (!tag && GrowHeap(heap, rounded, a)) tag = FindFreeBlock(heap, rounded, a, fromTop, &user);
    if (tag) CarveBlock(heap, tag, size, rounded, user, sourcePath, line, excludeFromDump);
    LeaveHeapLock(&heap->Lock);
    return tag ? user : nullptr;
}

int FreeMemory(void* address, int addressIsTag) {
    return FreeMemory(address, addressIsTag, nullptr);
}

// A null address is accepted and does nothing. Otherwise the tag is checked first for identity,
// then for guards, then for use, and only then released; the code relies on StopOnHeapFault not
// returning.
int FreeMemory(void* address, int addressIsTag, std::uint32_t* freedUserSize) {
    if (freedUserSize) *freedUserSize = 0;
    if (!address) return 0;
    Heap* heap = nullptr;
    MemTag* tag = LockBlockTag(address, addressIsTag, &heap);
    // A cached tag passes this test on purpose, so that it is reported below as freed twice and
    // not as a wrong address.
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
    // Read before the release, which may merge the tag away or clear it.
    if (freedUserSize) *freedUserSize = tag->UserSize;
    ReleaseBlock(heap, tag, true, true);
    // Leaves the lock that LockBlockTag entered.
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
    // The size that was asked for, without the rounding or the tag.
    std::uint32_t size = tag->UserSize;
    LeaveHeapLock(&heap->Lock);
    return size;
}

void* ReallocMemory(void* address, int addressIsTag, std::size_t size, std::size_t alignment,
                    const char* sourcePath, int line) {
    // Unlike the standard realloc, a null address does not allocate.
    if (!address) return nullptr;
    Heap* heap = nullptr;
    MemTag* tag = LockBlockTag(address, addressIsTag, &heap);
    if ((!MagicOk(tag) && !IsCachedTag(tag)) || (!addressIsTag && tag->UserAddress != address))
        StopOnHeapFault(
            heap, nullptr,
            u"ReallocMemory Error : メモリタグの MagicID が不正です、誤ったメモリアドレスが渡された"
            u"か、メモリが破壊されています");
    // Size 0 returns null and leaves the block allocated and unchanged.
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
    // An equal size only renews the stamp: source, line, id and time. The alignment argument is
    // not looked at in this case.
    if (size == tag->UserSize) {
        StampMemTag(heap, tag, sourcePath, line, 0);
        LeaveHeapLock(&heap->Lock);
        return user;
    }

    std::size_t a = EffectiveAlignment(heap, alignment);
    void* result = nullptr;
    // The block can stay only if its address already has the wanted alignment; otherwise it is
    // moved.
    if (a != 0 && Addr(user) % a == 0 &&
        size <= HeapMaxAreaSize - HeapMemInfoAreaSize - SplitMinSize - 2 * a) {
        std::size_t rounded = std::size_t(RoundUpTo(size, a));
        std::uint64_t room = RoundDownTo(std::uint64_t(RoomEnd(heap, tag) - user), a);
        MemTag* next = NextNeighbour(tag);
        // Taking in the next block adds its whole size, tag included. With 112 bytes of room and a
        // free neighbour of 256 there are 368, so 300 bytes, rounded to 304 at alignment 16, fit
        // in place.
        std::uint64_t joined =
            next && !IsUsed(next) ? RoundDownTo(std::uint64_t(RoomEnd(heap, tag) + next->Size - user), a) : 0;
        if (rounded <= room || rounded <= joined) {
            // In place: free it (taking in a free next neighbour), then carve it again at the same address.
            MemTag* block = ReleaseBlock(heap, tag, false, false);
            // The block kept its start, so the old user address is still valid and no data has to
            // be copied.
            CarveBlock(heap, block, size, rounded, user, sourcePath, line, 0);
            result = user;
        }
    }
    if (!result) {
        // Enters the same lock a second time, so the lock has to be re-entrant. Holding it
        // throughout keeps the old block unchanged until its data has been copied.
        result = AllocFromHeap(heap, size, alignment, 0, sourcePath, line, 0);
        if (result) {
            // Copies the smaller of both sizes; the new block may be shorter than the old one.
            std::memcpy(result, user, std::min<std::size_t>(tag->UserSize, size));
            // Freed only after a successful copy. If the allocation failed, the old block stays
            // valid and the caller gets null.
            FreeMemory(user, 0);
        }
    }
    LeaveHeapLock(&heap->Lock);
    return result;
}

} // namespace VaVor
