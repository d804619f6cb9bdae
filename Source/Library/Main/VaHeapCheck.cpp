// The heap's consistency check: every tag, list, index and total against the
// others; any fault stops the program with its message.
#include "VaHeapInternal.h"

namespace VaVor {

using namespace HeapDetail;

namespace {

using ull = unsigned long long;
using ll = long long;

// A block's place: inside its piece, guards intact (in-band tags), 16-byte aligned.
void CheckTagPlace(Heap* heap, MemTag* tag, bool inBand, Byte* start) {
    HeapMemInfo* piece = tag->UseHeapMem;
    // A tag with no piece fails at once. The block must start at or after TagArea and end no later
    // than the area does: in an area of 0x1000 bytes at 0x20000, a block of 0x40 bytes at 0x20FC0
    // just fits, while one at 0x20FD0 fails.
    bool inPiece = piece && start >= piece->TagArea && tag->Size <= piece->TagAreaSize &&
                   start + tag->Size <= piece->TagArea + piece->TagAreaSize;
    if (!inPiece) {
        // The layout changes just the wording of the message; the range test is the same for both,
        // because BlockStart has already resolved where the block begins.
        if (inBand)
            StopOnHeapFault(heap, tag,
                            u"HeapErrorCheck Error : メモリタグが確保したヒープメモリの範囲にありません  "
                            u"Heap->UseSeparateInfo = FALSE");
        StopOnHeapFault(heap, tag,
                        u"HeapErrorCheck Error : メモリタグが確保したヒープメモリの範囲にありません  "
                        u"Heap->UseSeparateInfo = TRUE");
    }
    // Separate-information blocks carry no guards, so they skip this. It follows the range test so
    // that guards are not looked for in a block lying outside its piece.
    if (inBand && CheckTagGuards(tag) != 0)
        StopOnHeapFault(
            heap, tag,
            u"HeapErrorCheck Error : デバッグ領域の破壊を確認しました、メモリの不正なアクセスが発生"
            u"したことが考えられます");
    // JoinHeapMemory starts each piece on a 16-byte boundary, so a block start off that grid
    // points to a damaged size or address earlier in the piece.
    if (Addr(start) % 16 != 0) {
        if (inBand)
            StopOnHeapFault(heap, tag,
                            u"HeapErrorCheck Error : メモリタグのアラインが不正です  Heap->UseSeparateInfo = "
                            u"FALSE");
        StopOnHeapFault(
            heap, tag,
            u"HeapErrorCheck Error : メモリタグのアラインが不正です  Heap->UseSeparateInfo = TRUE");
    }
}

// A block's links to the blocks before and after it in memory, and no two free blocks side by side.
void CheckTagLinks(Heap* heap, MemTag* tag, bool inBand, Byte* start) {
    // The tag list runs on from one piece to the next, so a Prev pointer alone does not prove
    // adjacency. The flag says that the previous block touches this one; the single tag of a new
    // piece starts without it.
    if (tag->Flags & MEMTAG_FLAG_PREV) {
        MemTag* prev = tag->Prev;
        Byte* prevStart = prev ? BlockStart(heap, prev) : nullptr;
        // A block of 0x40 bytes at 0x1000 must be followed by one at exactly 0x1040; a gap or an
        // overlap is a fault. A null Prev under a set flag also fails, and its size is then
        // reported as 0.
        if (!prev || prevStart + prev->Size != start) {
            if (inBand)
                StopOnHeapFault(heap, tag,
                                u"HeapErrorCheck Error : メモリタグの連結情報が不正です  ( MemTag->Prev + "
                                u"MemTag->Prev->Size ):0x%016llx  MemTag:0x%016llx",
                                ull(Addr(prevStart) + (prev ? prev->Size : 0)), ull(Addr(start)));
            StopOnHeapFault(
                heap, tag,
                u"HeapErrorCheck Error : メモリタグの連結情報が不正です  ( MemTag->Prev->AllocAddress + "
                u"MemTag->Prev->Size ):0x%016llx  MemTag->AllocAddress:0x%016llx",
                ull(Addr(prevStart) + (prev ? prev->Size : 0)), ull(Addr(start)));
        }
        // Free neighbours have to be merged into one block. SubHeapMemory depends on this: it
        // expects an emptied piece to hold a single free tag.
        if (!IsUsed(tag) && !IsUsed(prev))
            StopOnHeapFault(heap, tag,
                            u"HeapErrorCheck Error : 空きメモリタグが下位メモリアドレス方向に連続しています");
    }
    // The same tests towards higher addresses. Both directions are needed because each tag stores
    // its own flags and pointers, so one side of a link can be damaged while the other still looks
    // right.
    if (tag->Flags & MEMTAG_FLAG_NEXT) {
        MemTag* next = tag->Next;
        Byte* nextStart = next ? BlockStart(heap, next) : nullptr;
        if (!next || nextStart != start + tag->Size) {
            if (inBand)
                StopOnHeapFault(
                    heap, tag,
                    u"HeapErrorCheck Error : メモリタグの連結情報が不正です  MemTag->Next:0x%016llx  ( "
                    u"MemTag + MemTag->Size ):0x%016llx",
                    ull(Addr(nextStart)), ull(Addr(start) + tag->Size));
            StopOnHeapFault(heap, tag,
                            u"HeapErrorCheck Error : メモリタグの連結情報が不正です  "
                            u"MemTag->Next->AllocAddress:0x%016llx  ( MemTag->AllocAddress + MemTag->Size "
                            u"):0x%016llx",
                            ull(Addr(nextStart)), ull(Addr(start) + tag->Size));
        }
        if (!IsUsed(tag) && !IsUsed(next))
            StopOnHeapFault(heap, tag,
                            u"HeapErrorCheck Error : 空きメモリタグが上位メモリアドレス方向に連続しています");
    }
}

// Walks the tags in address order, checking each; the sizes must add up to the heap's totals and
// to its pieces' areas.
void CheckTagChain(Heap* heap, bool inBand, std::int64_t walkLimit, std::int64_t areaTotal) {
    std::int64_t sizeTotal = 0;
    std::int64_t steps = 0;
    for (MemTag* tag = heap->FirstTag; tag; tag = tag->Next) {
        // The step count catches a chain that loops back on itself, the magic a pointer that leads
        // to something other than a live tag. No tag is passed for the dump line, since its fields
        // could not be relied on.
        if (++steps > walkLimit || !MagicOk(tag))
            StopOnHeapFault(
                heap, nullptr,
                u"HeapErrorCheck Error : メモリタグの MagicID が不正です、誤ったメモリアドレスが渡さ"
                u"れたか、メモリが破壊されています");
        Byte* start = BlockStart(heap, tag);
        CheckTagPlace(heap, tag, inBand, start);
        // Added after CheckTagPlace, so a size larger than its piece has already stopped the
        // program and cannot distort the sum.
        sizeTotal += tag->Size;
        CheckTagLinks(heap, tag, inBand, start);
    }
    // Used and free blocks together must make up the whole chain. This finds a block that was
    // split, merged or freed without both totals being adjusted.
    if (sizeTotal != heap->TotalUseSize + heap->TotalFreeSize)
        StopOnHeapFault(
            heap, nullptr,
            u"HeapErrorCheck Error : 総メモリサイズが一致しません  TotalSize:%lld   ( Heap->TotalUseSize + "
            u"Heap->TotalFreeSize ):%lld",
            ll(sizeTotal), ll(heap->TotalUseSize + heap->TotalFreeSize));
    // Blocks tile their pieces without gaps, so the same sum must equal the tag areas added up
    // from the piece records, which do not depend on the tags.
    if (sizeTotal != areaTotal)
        StopOnHeapFault(
            heap, nullptr,
            u"HeapErrorCheck Error : 総メモリサイズが一致しません  TotalSize:%lld   TotalSize2:%lld",
            ll(sizeTotal), ll(areaTotal));
}

// Separate-information heaps: the free tag and piece-record lists hold what the arrays leave.
void CheckSeparateFreeLists(Heap* heap) {
    // Counting stops one past the array length, so a looping list still ends and then fails the
    // comparison. With 100 tags and 30 in use, 70 are expected; a loop ends the count at 101.
    int tagsLeft = 0;
    for (MemTag* t = heap->SepTagFreeList; t && tagsLeft <= heap->SepTagArrayLength; t = t->ListNext)
        ++tagsLeft;
    if (tagsLeft != heap->SepTagArrayLength - heap->SepTagArrayUseNum)
        StopOnHeapFault(
            heap, nullptr,
            u"HeapErrorCheck Error : タグ配列分離タイプの未使用タグの数が一致しません  TagNum:%d  ( "
            u"Heap->SepTagArrayLength - Heap->SepTagArrayUseNum ):%d",
            tagsLeft, heap->SepTagArrayLength - heap->SepTagArrayUseNum);
    // Piece records follow the same rule: SetupHeap chains the whole array, and a record is either
    // on this list or counted in SepHeapMemArrayUseNum.
    int infosLeft = 0;
    for (HeapMemInfo* i = heap->SepHeapMemFreeList; i && infosLeft <= heap->SepHeapMemArrayLength;
         i = i->Next)
        ++infosLeft;
    if (infosLeft != heap->SepHeapMemArrayLength - heap->SepHeapMemArrayUseNum)
        StopOnHeapFault(heap, nullptr,
                        u"HeapErrorCheck Error : ヒープメモリ情報分離タイプの未使用情報の数が一致しません  "
                        u"HeapMemNum:%d  ( Heap->SepHeapMemArrayLength - Heap->SepHeapMemArrayUseNum ):%d",
                        infosLeft, heap->SepHeapMemArrayLength - heap->SepHeapMemArrayUseNum);
}

// The used list holds only used blocks, as many and as large as the heap counts.
void CheckUsedList(Heap* heap, std::int64_t walkLimit) {
    int useNum = 0;
    std::int64_t useSize = 0;
    std::int64_t steps = 0;
    // This list is linked through ListNext, apart from the address-ordered Next chain, so it can
    // be broken while that chain is sound. A loop ends at walkLimit and is left to the count
    // comparison below.
    for (MemTag* tag = heap->FirstUseTag; tag && ++steps <= walkLimit; tag = tag->ListNext) {
        if (!IsUsed(tag))
            StopOnHeapFault(heap, tag,
                            u"HeapErrorCheck Error : 使用メモリタグのリストの中に空きメモリタグがありました");
        ++useNum;
        useSize += tag->Size;
    }
    if (useNum != heap->UseTagNum)
        StopOnHeapFault(
            heap, nullptr,
            u"HeapErrorCheck Error : 使用メモリタグの数が一致しません  UseNum:%d  Heap->UseTagNum:%d", useNum,
            heap->UseTagNum);
    // The chain check proved just the sum of the used and free totals. Comparing the used side by
    // itself finds bytes booked on the wrong side.
    if (useSize != heap->TotalUseSize)
        StopOnHeapFault(heap, nullptr,
                        u"HeapErrorCheck Error : 使用メモリのサイズが一致しません  TotalUseSize:%lld  "
                        u"Heap->TotalUseSize:%lld",
                        ll(useSize), ll(heap->TotalUseSize));
}

// TLSF free lists: each block in the list of its class, the bitmaps matching the lists.
void CountTlsfFreeLists(Heap* heap, std::int64_t walkLimit, int& freeNum, std::int64_t& freeSize) {
    // One step count serves all the classes together, so the limit bounds the whole walk and not
    // each list.
    std::int64_t steps = 0;
    for (int i = 0; i < TlsfFliCount; ++i) {
        for (int j = 0; j < TlsfSliCount; ++j) {
            // Bit j of SliBitmap[i] must be set exactly when list [i][j] has a first block. A
            // stale bit would announce an empty list, and a missing one would hide free blocks.
            bool bit = (heap->SliBitmap[i] >> j) & 1;
            if (bit != (heap->TlsfFirst[i][j] != nullptr))
                StopOnHeapFault(heap, nullptr,
                                u"HeapErrorCheck Error : TLSFエラー　　カテゴリ２テーブルエラー");
            for (MemTag* tag = heap->TlsfFirst[i][j]; tag && ++steps <= walkLimit; tag = tag->ListNext) {
                // The class is worked out afresh from the size. For 1200 bytes the highest bit is
                // 10 (1024), the rest is 176, and 176 >> 5 gives 5, so the block belongs in list
                // [10][5].
                TlsfClass c = ClassOf(tag->Size);
                if (c.Fli != i || c.Sli != j)
                    StopOnHeapFault(
                        heap, tag,
                        u"HeapErrorCheck Error : TLSFエラー　　空きメモリタグサイズエラー  MSB:%d  "
                        u"i:%d  SLI:%d  j:%d",
                        c.Fli, i, c.Sli, j);
                // The tag keeps its own copy of the class, which can be wrong even when the block
                // hangs in the right list.
                if (tag->FLI != c.Fli || tag->SLI != c.Sli)
                    StopOnHeapFault(heap, tag,
                                    u"HeapErrorCheck Error : TLSFエラー　　空きメモリタグカテゴリ情報エラー  "
                                    u"MemTag->FLI:%d  MSB:%d  MemTag->SLI:%d  SLI:%d",
                                    int(tag->FLI), c.Fli, int(tag->SLI), c.Sli);
                if (IsUsed(tag))
                    StopOnHeapFault(
                        heap, tag,
                        u"HeapErrorCheck Error : TLSFエラー　　空きメモリタグリストに使用メモリタグ"
                        u"が含まれていました");
                ++freeNum;
                freeSize += tag->Size;
            }
        }
        // The first-level bit sums up the row: it is set when at least one of the row's lists
        // holds a block. It is tested after the row's own bits have been matched to their lists.
        bool bit = (heap->FliBitmap >> i) & 1;
        if (bit != (heap->SliBitmap[i] != 0))
            StopOnHeapFault(heap, nullptr, u"HeapErrorCheck Error : TLSFエラー　　カテゴリ１テーブルエラー");
    }
}

// The counterpart for heaps that are not TLSF: a single free list, with no classes or bitmaps to
// compare. It adds to freeNum and freeSize, so the caller must start them at zero.
void CountFreeList(Heap* heap, std::int64_t walkLimit, int& freeNum, std::int64_t& freeSize) {
    std::int64_t steps = 0;
    for (MemTag* tag = heap->FirstFreeTag; tag && ++steps <= walkLimit; tag = tag->ListNext) {
        if (IsUsed(tag))
            StopOnHeapFault(heap, tag,
                            u"HeapErrorCheck Error : 空きメモリタグのリストの中に使用メモリタグがありました");
        ++freeNum;
        freeSize += tag->Size;
    }
}

// The free lists hold only free blocks, as many and as large as the heap counts.
void CheckFreeLists(Heap* heap, std::int64_t walkLimit) {
    int freeNum = 0;
    std::int64_t freeSize = 0;
    // The two layouts keep their free blocks in different fields, so the walk must follow
    // AllocType; the totals compared afterwards are the same for both.
    if (heap->AllocType == HEAP_ALLOC_TLSF)
        CountTlsfFreeLists(heap, walkLimit, freeNum, freeSize);
    else
        CountFreeList(heap, walkLimit, freeNum, freeSize);
    if (freeNum != heap->FreeTagNum)
        StopOnHeapFault(
            heap, nullptr,
            u"HeapErrorCheck Error : 空きメモリタグの数が一致しません  FreeNum:%d  Heap->FreeTagNum:%d",
            freeNum, heap->FreeTagNum);
    if (freeSize != heap->TotalFreeSize)
        StopOnHeapFault(heap, nullptr,
                        u"HeapErrorCheck Error : 空きメモリのサイズが一致しません  TotalFreeSize:%lld  "
                        u"Heap->TotalFreeSize:%lld",
                        ll(freeSize), ll(heap->TotalFreeSize));
}

// Each used block's user memory: aligned as the heap asks and inside its block (in-band tags: the
// distance word before it leads back to the block's start).
void CheckUserAddresses(Heap* heap, bool inBand) {
    // This walk has no step limit of its own. It relies on CheckUsedList having gone through the
    // same list first under the same lock.
    for (MemTag* tag = heap->FirstUseTag; tag; tag = tag->ListNext) {
        // SetupHeap turns an alignment of 0 into 16, so the division is defined. The remainder is
        // used because the alignment need not be a power of two.
        if (Addr(tag->UserAddress) % heap->Aligned != 0)
            StopOnHeapFault(
                heap, tag,
                u"HeapErrorCheck Error : ユーザーメモリのアラインが指定されたアラインと異なります  "
                u"MemTag->UserAddress:0x%016llx  Heap->Aligned:0x%08x",
                ull(Addr(tag->UserAddress)), unsigned(heap->Aligned));
        Byte* start = BlockStart(heap, tag);
        // User memory may end exactly at RoomEnd, which in-band lies before the end guard and
        // otherwise at the block's end.
        bool inBlock = tag->UserAddress >= start && tag->UserAddress + tag->UserSize <= RoomEnd(heap, tag);
        if (inBand) {
            std::uint32_t distance = 0;
            // The distance word is read only when it lies within the block, so a damaged
            // UserAddress is not followed. For a block at 0x1000 with user memory at 0x1060 the
            // word holds 0x60, and subtracting it gives the start back.
            if (inBlock && tag->UserAddress >= start + sizeof(distance))
                RawCopy(&distance, tag->UserAddress - sizeof(distance), sizeof(distance));
            if (!inBlock || tag->UserAddress - distance != start)
                StopOnHeapFault(
                    heap, tag,
                    u"HeapErrorCheck Error : ユーザーメモリが確保したヒープメモリの範囲にありません  "
                    u"Heap->UseSeparateInfo = FALSE");
        } else if (!inBlock) {
            StopOnHeapFault(heap, tag,
                            u"HeapErrorCheck Error : ユーザーメモリが確保したヒープメモリの範囲にありません  "
                            u"Heap->UseSeparateInfo = TRUE");
        }
    }
}

} // namespace

// Returns 0 for a sound heap and also for a null or unprepared one. A fault does not come back as
// a result, because StopOnHeapFault does not return.
int HeapErrorCheck(Heap* heap) {
    if (!heap || !heap->IsSetup) return 0;
    // The lock is held across all the checks, since lists and totals agree only between complete
    // heap operations. On a fault StopOnHeapFault leaves it before logging.
    EnterHeapLock(&heap->Lock, VA_FILE, __LINE__);
    const bool inBand = InBand(heap);

    std::int64_t areaTotal = 0;
    int pieceCount = 0;
    for (HeapMemInfo* info = heap->FirstHeapMem; info; info = info->Next) {
        areaTotal += std::int64_t(info->TagAreaSize);
        ++pieceCount;
    }
    // Walks stop after this many steps, so that a damaged list cannot loop forever.
    const std::int64_t walkLimit = areaTotal / 16 + pieceCount + 2;

    // The chain goes first because it tests the magic and place of each tag it reaches, which the
    // list walks do not repeat. For one piece with a 4096-byte area the limit is 256 + 1 + 2 = 259
    // steps.
    CheckTagChain(heap, inBand, walkLimit, areaTotal);
    if (!inBand) CheckSeparateFreeLists(heap);
    CheckUsedList(heap, walkLimit);
    CheckFreeLists(heap, walkLimit);
    CheckUserAddresses(heap, inBand);
    LeaveHeapLock(&heap->Lock);
    return 0;
}

} // namespace VaVor
