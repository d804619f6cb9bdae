// The heap's pieces of memory: the page callbacks over the system's page
// allocator, setting a heap up, joining a piece (given, or obtained through the
// callbacks), taking an emptied piece out and giving it back, releasing a heap
// whole, and its time stamp.
#include "VaHeap.h"
#include "VaHeapInternal.h"

#include "VaBase.h"
#include "Windows/VaSystemWin.h"
#include "Windows/VaWinAPI.h"

#include <algorithm>
#include <cstring>

namespace VaVor {

using namespace HeapDetail;

// ---------------------------------------------------------------------------
// Page callbacks
// ---------------------------------------------------------------------------

int PageAlloc(void* userValue, PAGE_RECORD* page, std::size_t size) {
    WinApiPreamble();
    auto virtualAlloc = VA_WINAPI(VirtualAlloc);
    auto virtualQuery = VA_WINAPI(VirtualQuery);
    auto virtualFree = VA_WINAPI(VirtualFree);
    // All three functions are required before anything is reserved, so that a failed query below
    // can still give the memory back.
    if (!virtualAlloc || !virtualQuery || !virtualFree) return -1;
    void* base = virtualAlloc(nullptr, size, Win32::MEM_RESERVE | Win32::MEM_COMMIT, Win32::PAGE_READWRITE);
    if (!base) return -1;
    Win32::MEMORY_BASIC_INFORMATION info{};
    // The system hands out whole pages, so the region can be larger than asked: 5000 bytes become
    // 8192 with 4096-byte pages. The real size is recorded so that the heap can use all of it.
    if (virtualQuery(base, &info, sizeof(info)) == 0 || info.RegionSize < size) {
        virtualFree(base, 0, Win32::MEM_RELEASE);
        return -1;
    }
    // The record is written only on success; after a failure the caller's record is unchanged.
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

// Returns -1 for a record without an address. Clearing the record after the release makes a second
// call with the same record end there; a copy of the record does not get that protection.
int PageFree(void* userValue, PAGE_RECORD* page) {
    WinApiPreamble();
    auto virtualFree = VA_WINAPI(VirtualFree);
    if (!virtualFree || !page->BaseAddress) return -1;
    virtualFree(page->BaseAddress, 0, Win32::MEM_RELEASE);
    page->BaseAddress = nullptr;
    page->RegionSize = 0;
    return 0;
}

// Zeroes a range by giving its whole pages back and committing them again, since Windows supplies
// newly committed pages zeroed. Only the partial pages at both ends are then written by hand. If
// this way is not open, the whole range is filled.
void ZeroFillPages(void* memory, std::size_t size) {
    WinApiPreamble();
    auto virtualAlloc = VA_WINAPI(VirtualAlloc);
    auto virtualFree = VA_WINAPI(VirtualFree);
    auto getSystemInfo = VA_WINAPI(GetSystemInfo);
    auto* bytes = static_cast<Byte*>(memory);
    Win32::SYSTEM_INFO system{};
    if (getSystemInfo) getSystemInfo(&system);
    // A page size of 1 stands in when the system's is unknown, so that the divisions below are
    // defined; the page path is then skipped.
    const std::size_t page = system.dwPageSize != 0 ? system.dwPageSize : 1;
    // The start is rounded up and the end down, so that neighbouring data on shared pages
    // survives. With 4096-byte pages, 0x3000 bytes at 0x1100 give whole pages from 0x2000 to
    // 0x4000, with 0xF00 bytes before and 0x100 after.
    const std::uintptr_t first = (Addr(bytes) + page - 1) / page * page;
    const std::uintptr_t end = (Addr(bytes) + size) / page * page;
    // A range that covers no whole page has end at or below first; without this test the unsigned
    // difference could wrap to a huge size.
    if (virtualAlloc && virtualFree && system.dwPageSize != 0 && end > first) {
        auto* pages = reinterpret_cast<void*>(first);
        if (virtualFree(pages, end - first, Win32::MEM_DECOMMIT) &&
            virtualAlloc(pages, end - first, Win32::MEM_COMMIT, Win32::PAGE_READWRITE) == pages) {
            FillBytes(bytes, 0, first - Addr(bytes));
            FillBytes(reinterpret_cast<Byte*>(end), 0, Addr(bytes) + size - end);
            return;
        }
    }
    FillBytes(bytes, 0, size);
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
    // The caller supplies and keeps both arrays. They hold the heap's bookkeeping, so they must
    // stay valid as long as the heap is used.
    if (useSeparateInfo && (!tagArray || !infoArray || tagArrayLength <= 0 || infoArrayLength <= 0))
        return -1;
    if (alignment > HeapMaxAlignment) return -1;
    // JoinHeapMemory calls these callbacks without testing them, so a growing heap needs all four.
    if (autoGrow && (!pageAlloc || !pageGetAddress || !pageGetSize || !pageFree)) return -1;
    // IsSetup is read from the structure as it stands, so a heap set up for the first time must
    // come in zeroed. An old heap is released before the memset wipes its piece list and lock.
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
    // Any value other than first fit selects TLSF, so later code has just two cases to tell apart.
    heap->AllocType = allocType == HEAP_ALLOC_FIRST_FIT ? HEAP_ALLOC_FIRST_FIT : HEAP_ALLOC_TLSF;
    heap->Aligned = std::uint32_t(alignment == 0 ? 16 : RoundUp16(alignment));
    if (useSeparateInfo) {
        heap->UseSeparateInfo = 1;
        std::memset(static_cast<void*>(tagArray), 0, sizeof(MemTag) * std::size_t(tagArrayLength));
        std::memset(static_cast<void*>(infoArray), 0, sizeof(HeapMemInfo) * std::size_t(infoArrayLength));
        // The loop stops before the last entry, whose link stays null from the memset and ends the
        // list: three tags give 0, 1, 2, null.
        for (int i = 0; i < tagArrayLength - 1; ++i) tagArray[i].ListNext = &tagArray[i + 1];
        for (int i = 0; i < infoArrayLength - 1; ++i) infoArray[i].Next = &infoArray[i + 1];
        heap->SepTagArrayLength = tagArrayLength;
        heap->SepTagArray = tagArray;
        heap->SepTagFreeList = tagArray;
        heap->SepHeapMemArrayLength = infoArrayLength;
        heap->SepHeapMemArray = infoArray;
        heap->SepHeapMemFreeList = infoArray;
    }
    // Set before the first piece is joined, because JoinHeapMemory refuses a heap that is not set
    // up. If that join fails, the result is -1 but the heap stays set up, without a piece.
    heap->IsSetup = 1;
    if (firstMemory && JoinHeapMemory(heap, firstMemory, firstMemorySize) != 0) return -1;
    return 0;
}

// Adds one piece: the caller's memory, or pages from the callbacks when address is null, which
// needs AutoGrow. Returns 0, or -1 with the heap's lists and totals as they were.
int JoinHeapMemory(Heap* heap, void* address, std::size_t size) {
    if (!heap || !heap->IsSetup) return -1;
    if (!address && !heap->AutoGrow) return -1;
    EnterHeapLock(&heap->Lock, VA_FILE, __LINE__);
    // Failure is the preset result, so each early jump to done reports -1 and still leaves the
    // lock.
    int result = -1;
    const std::size_t minimum = InBand(heap) ? MinHeapPieceSize : 16;
    HeapMemInfo* info = nullptr;
    PAGE_RECORD page{};
    bool automatic = !address;
    Byte* base = static_cast<Byte*>(address);
    std::size_t baseSize = size;

    if (!InBand(heap)) {
        // The record is only looked at here and comes off the list after the size checks, so the
        // exits before that have nothing to put back.
        info = heap->SepHeapMemFreeList;
        if (!info) goto done;
    }
    if (automatic) {
        // The extra 16 to 31 bytes cover what alignment can cut off. If 100000 is the larger size,
        // 100016 bytes are requested, and at least 100000 remain after both ends are moved to
        // 16-byte boundaries.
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
        // An end that wraps past the top of the address space becomes 0, which makes the aligned
        // size 0 and rejects the piece. Otherwise 0x100 bytes at 0x1008 give the range 0x1010 to
        // 0x1100, that is 0xF0 bytes.
        std::uintptr_t endAddress =
            Addr(base) + baseSize < Addr(base) ? 0 : RoundDownTo(Addr(base) + baseSize, 16);
        std::size_t alignedSize =
            endAddress > Addr(alignedStart) ? std::size_t(endAddress - Addr(alignedStart)) : 0;
        if (alignedSize < minimum) {
            if (automatic) {
                WriteMessageLine(u"ヒープの自動確保サイズ( %dbyte )が小さすぎます、最低でも %dbyte 必要です",
                                 int(baseSize), int(minimum));
                // No piece record holds these pages yet, so they must be given back here or they
                // would be lost.
                heap->PageFreeCallback(heap->CallbackUserValue, &page);
            } else {
                WriteMessageLine(u"ヒープのサイズ( %dbyte )が小さすぎます、最低でも %dbyte 必要です",
                                 int(size), int(minimum));
            }
            goto done;
        }
        if (InBand(heap)) {
            // An in-band heap keeps the record at the front of the piece itself, and the tag area
            // begins behind it. The record therefore disappears together with the piece's memory.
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
        // Block sizes are 32-bit, so the area is capped at HeapMaxAreaSize; what lies beyond the
        // cap in a larger piece is not handed out.
        info->TagAreaSize = std::min(RoundDownTo(alignedSize - (InBand(heap) ? HeapMemInfoAreaSize : 0), 16),
                                     std::uint64_t(HeapMaxAreaSize));
        // The flag records who owns the memory: SubHeapMemory and ReleaseHeap give only flagged
        // pieces back through PageFreeCallback.
        info->Flags = automatic ? HEAPMEM_FLAG_AUTO : 0;
        info->Page = page;
        info->Prev = nullptr;
        info->Next = heap->FirstHeapMem;
        if (heap->FirstHeapMem) heap->FirstHeapMem->Prev = info;
        heap->FirstHeapMem = info;

        MemTag* tag = InBand(heap) ? reinterpret_cast<MemTag*>(info->TagArea) : TakeSeparateTag(heap);
        // Only a separate-information heap can get here, since an in-band tag is the piece's own
        // memory. The undo returns the record to its list and gives back pages obtained above.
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
        // The whole area starts as one free block. Its neighbour flags are 0, so it is not taken
        // for adjacent to the blocks of another piece that it is linked with.
        InitFreeTag(heap, tag, info->TagArea, std::uint32_t(info->TagAreaSize), info, 0);
        info->FirstTag = tag;
        TagListInsertFirst(heap, tag);
        // Count and total are adjusted here together with the list insertion; HeapErrorCheck stops
        // the program if they ever differ from the free lists.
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

// Takes an emptied piece out of a heap that is set up. An unknown address or a piece still in use
// stops the program instead of returning an error.
int SubHeapMemory(Heap* heap, void* pieceAddress) {
    EnterHeapLock(&heap->Lock, VA_FILE, __LINE__);
    HeapMemInfo* info = heap->FirstHeapMem;
    // A piece can be named by the address it was joined with, by its aligned start or by its
    // record.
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
    // A free first tag without a next neighbour covers the whole piece, so removing this one tag
    // removes all of the piece's blocks.
    if (tag->Flags & MEMTAG_FLAG_NEXT)
        StopOnHeapFault(heap, tag,
                        u"SubHeapMemory Error : ヒープメモリを使用している使用メモリタグが二つ以上あります");

    // The tag must leave both lists and the totals while it can still be read: it is either
    // returned to the spare tags next or disappears with the piece.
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
    // Page and flag are copied out because the record is about to be cleared or, in-band, freed
    // with the piece. PageFree also writes to the record it is given after the release, so that
    // record must not lie in the freed memory.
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

// Releases everything, live blocks included, so pointers into the heap's own pages are invalid
// afterwards. Memory and arrays supplied by the caller are not freed.
int ReleaseHeap(Heap* heap) {
    if (!heap || !heap->IsSetup) return 0;
    EnterHeapLock(&heap->Lock, VA_FILE, __LINE__);
    for (HeapMemInfo* info = heap->FirstHeapMem; info;) {
        // The next link is read first, because an in-band record lies in the memory that the
        // callback frees.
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
    // The lock is left before it is deleted, and the memset then clears IsSetup, so a second
    // release returns at once. No other thread may still be using the heap by then.
    DeleteTrackedLock(&heap->Lock);
    std::memset(static_cast<void*>(heap), 0, sizeof(Heap));
    return 0;
}

void SetHeapTime(Heap* heap, std::uint16_t stamp) {
    if (!heap || !heap->IsSetup) return;
    EnterHeapLock(&heap->Lock, VA_FILE, __LINE__);
    // Stored atomically although the lock is held, because CurrentHeapTime reads the stamp without
    // taking the lock.
    __atomic_store_n(&heap->TimeStamp, stamp, __ATOMIC_RELAXED);
    LeaveHeapLock(&heap->Lock);
}

} // namespace VaVor
