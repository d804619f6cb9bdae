// The media library's own heap: variable-size blocks carved from large pieces
// of system memory, found in constant time through a two-level segregated-fit
// index (TLSF), each block marked with a tag (source file, line, allocation id,
// time stamp) between guards of 0xAA, so that damage and leaks can be found.
//
// Block layout (in-band tags), from the tag's address T (a multiple of 16):
//   [MemTag][front guard, 16 x 0xAA][gap][distance U - T, 32 bits][user data at U][gap][end guard, 16 x 0xAA]
// U is the first multiple of the alignment at or above T + UserOffsetMin; the
// end guard takes the last 16 bytes of the block, and the next block's tag
// follows at once. The constants below follow from the real size of the tag
// (72 bytes with 32-bit pointers, 112 here) and are written once, here.
#pragma once

#include "VaCommon.h"
#include "Windows/VaThreadWin.h"

// On in the sanitizer and fuzz builds, whose code is built with AddressSanitizer:
// the heap then keeps all but the user data of live blocks poisoned, and its
// integrity failures abort. The heap's own files (VaHeap*.cpp) are built without
// the sanitizer there and are told by the build (cmake/HeapPoisoning.cmake).
#ifndef ZOLK_HEAP_POISON
#if defined(__SANITIZE_ADDRESS__)
#define ZOLK_HEAP_POISON 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZOLK_HEAP_POISON 1
#endif
#endif
#endif
#ifndef ZOLK_HEAP_POISON
#define ZOLK_HEAP_POISON 0
#endif

namespace VaVor {

constexpr bool HeapPoisoning = ZOLK_HEAP_POISON != 0;

struct Heap;
struct HeapMemInfo;

// Flags of MemTag::Flags.
constexpr std::uint8_t MEMTAG_FLAG_LINE_HIGH = 0x03; // bits 16-17 of the line number
constexpr std::uint8_t MEMTAG_FLAG_USED = 0x04;
constexpr std::uint8_t MEMTAG_FLAG_NEXT = 0x08; // a next block follows in the same piece
constexpr std::uint8_t MEMTAG_FLAG_PREV = 0x10; // a previous block precedes it in the same piece
constexpr std::uint8_t MEMTAG_FLAG_NO_DUMP = 0x20;

struct MemTag {
    char Magic[4];     // "DMEM"
    char FileName[18]; // last 17 characters of the source path, "NoName" or "Free"
    std::uint8_t Flags;
    std::uint8_t FLI, SLI;
    std::uint8_t IdHigh; // allocation id bits 16-23
    std::uint16_t IdLow; // allocation id bits 0-15
    std::uint16_t Time;
    std::uint16_t Line; // bits 0-15 of the line number
    std::uint32_t Size; // the whole block, from the tag to the next block's tag
    std::uint8_t* AllocAddress;
    std::uint8_t* UserAddress;
    std::uint32_t UserSize;
    MemTag* Prev;
    MemTag* Next;
    MemTag* ListPrev; // free list of the block's class, or the used list
    MemTag* ListNext;
    Heap* OwnerHeap;
    HeapMemInfo* UseHeapMem;
};

// What the page callbacks keep about one piece of system memory.
struct PAGE_RECORD {
    void* BaseAddress;
    std::size_t RegionSize;
    std::uint8_t Reserved[32 - sizeof(void*) - sizeof(std::size_t)];
};
static_assert(sizeof(PAGE_RECORD) == 32);

constexpr std::uint32_t HEAPMEM_FLAG_AUTO = 0x01; // obtained through the system callbacks

struct HeapMemInfo {
    std::uint8_t* Address; // as obtained
    std::size_t Size;
    std::uint8_t* AlignedAddress; // 16-aligned start and size
    std::size_t AlignedSize;
    std::uint8_t* TagArea;
    std::size_t TagAreaSize;
    int UseMemTagCount;
    MemTag* FirstTag;
    HeapMemInfo* Prev;
    HeapMemInfo* Next;
    std::uint32_t Flags;
    PAGE_RECORD Page;
};

// ---- Layout constants, derived from the real record sizes ----
//   constant             with 32-bit pointers   here (64-bit)
//   MemTagSize                  72                 112
//   UserOffsetMin               92                 132
//   SplitMinSize               144                 192   (also the TLSF search's margin)
//   HeapMemInfoAreaSize         80                 128
//   MinHeapPieceSize           224                 320
constexpr std::size_t RoundUp16(std::size_t value) {
    return (value + 15) & ~std::size_t(15);
}
constexpr std::size_t MemTagSize = sizeof(MemTag);
constexpr std::size_t HeapGuardSize = 16; // each guard: 16 bytes of 0xAA
constexpr std::uint8_t HeapGuardByte = 0xAA;
// Tag, front guard and distance word: the user address is at or above tag + this ("92").
constexpr std::size_t UserOffsetMin = MemTagSize + HeapGuardSize + sizeof(std::uint32_t);
// The smallest free block worth a tag of its own: tag, front guard and distance
// word (rounded to 16), 32 user bytes and the end guard ("144"). A smaller
// remainder stays inside the used block; the TLSF search adds it to each request.
constexpr std::size_t SplitMinSize = RoundUp16(UserOffsetMin) + 32 + HeapGuardSize;
// The HeapMemInfo at the start of an in-band piece, rounded to 16 ("80").
constexpr std::size_t HeapMemInfoAreaSize = RoundUp16(sizeof(HeapMemInfo));
// The smallest piece an in-band heap accepts ("224").
constexpr std::size_t MinHeapPieceSize = HeapMemInfoAreaSize + SplitMinSize;
// The smallest piece asked from the system, and the unit of growth steps.
constexpr std::size_t HeapAutoMinSize = 1048576;
// Largest alignment a block may ask for (bounds the distance word's range).
constexpr std::size_t HeapMaxAlignment = 65536;
// Block sizes are 32-bit: a piece's tag area is cut to this.
constexpr std::size_t HeapMaxAreaSize = 0xFFFFFFF0u;

static_assert(MemTagSize % 16 == 0, "tags must keep 16-byte alignment of the blocks that follow");
static_assert(sizeof(void*) != 8 || (MemTagSize == 112 && SplitMinSize == 192 && MinHeapPieceSize == 320),
              "the table above is out of date");

// ---- The heap ----
constexpr int HEAP_ALLOC_FIRST_FIT = 0;
constexpr int HEAP_ALLOC_TLSF = 1;

using HeapPageAllocFn = int (*)(void* userValue, PAGE_RECORD* page, std::size_t size);
using HeapPageGetAddressFn = void* (*)(void* userValue, PAGE_RECORD* page);
using HeapPageGetSizeFn = std::size_t (*)(void* userValue, PAGE_RECORD* page);
using HeapPageFreeFn = int (*)(void* userValue, PAGE_RECORD* page);

constexpr int TlsfFliCount = 32;
constexpr int TlsfSliCount = 32;

struct Heap {
    int IsSetup;
    // Configuration.
    int AutoGrow;
    std::size_t GrowUnit;
    void* CallbackUserValue;
    HeapPageAllocFn PageAllocCallback;
    HeapPageGetAddressFn PageGetAddressCallback;
    HeapPageGetSizeFn PageGetSizeCallback;
    HeapPageFreeFn PageFreeCallback;
    int AllocType;
    std::uint32_t Aligned;
    // Stamps.
    std::uint32_t AllocCounter; // ids are its low 24 bits, wrapping to 0
    std::uint16_t TimeStamp;
    // The thread holding the counter's lease (see TakeHeapIdLease), or null.
    const void* IdOwner;
    // Tags and piece records kept outside the managed memory.
    int UseSeparateInfo;
    int SepTagArrayLength;
    int SepTagArrayUseNum;
    MemTag* SepTagArray;
    MemTag* SepTagFreeList;
    int SepHeapMemArrayLength;
    int SepHeapMemArrayUseNum;
    HeapMemInfo* SepHeapMemArray;
    HeapMemInfo* SepHeapMemFreeList;
    // Pieces, newest first.
    HeapMemInfo* FirstHeapMem;
    int FreeTagNum;
    std::int64_t TotalFreeSize;
    MemTag* FirstTag;
    MemTag* LastTag;
    int UseTagNum;
    std::int64_t TotalUseSize;
    MemTag* FirstUseTag;
    MemTag* LastUseTag;
    TRACKED_LOCK Lock;
    // TLSF index.
    std::uint32_t FliBitmap;
    std::uint32_t SliBitmap[TlsfFliCount];
    MemTag* TlsfFirst[TlsfFliCount][TlsfSliCount];
    MemTag* TlsfLast[TlsfFliCount][TlsfSliCount];
    // First-fit free list (address order).
    MemTag* FirstFreeTag;
    MemTag* LastFreeTag;
};

int SetupHeap(Heap* heap, int allocType, std::size_t alignment, int autoGrow, std::size_t growUnit,
              void* callbackUserValue, HeapPageAllocFn pageAlloc, HeapPageGetAddressFn pageGetAddress,
              HeapPageGetSizeFn pageGetSize, HeapPageFreeFn pageFree, void* firstMemory,
              std::size_t firstMemorySize, int useSeparateInfo, int tagArrayLength, MemTag* tagArray,
              int infoArrayLength, HeapMemInfo* infoArray);
int JoinHeapMemory(Heap* heap, void* address, std::size_t size);
void* AllocFromHeap(Heap* heap, std::size_t size, std::size_t alignment, int fromTop, const char* sourcePath,
                    int line, int excludeFromDump);
int FreeMemory(void* address, int addressIsTag);
// The same, also giving the freed block's user size (the front end's totals).
int FreeMemory(void* address, int addressIsTag, std::uint32_t* freedUserSize);
void* ReallocMemory(void* address, int addressIsTag, std::size_t size, std::size_t alignment,
                    const char* sourcePath, int line);
std::uint32_t GetAllocSize(void* address, int addressIsTag);
int HeapErrorCheck(Heap* heap);
int HeapDump(Heap* heap);
void PrintMemTag(void* address, int addressIsTag);
void SetHeapTime(Heap* heap, std::uint16_t stamp);
int SubHeapMemory(Heap* heap, void* pieceAddress);
int ReleaseHeap(Heap* heap);

// The tag of a live or freed block, or null when the address belongs to no
// piece of any heap or does not lead to a tag.
MemTag* FindMemTag(const void* address, int addressIsTag);
// The 24-bit allocation id and the 18-bit line kept in a tag.
std::uint32_t GetMemTagId(const MemTag* tag);
int GetMemTagLine(const MemTag* tag);

// Blocks kept by the allocation front end's per-thread caches (run without the
// heap's lock, by the thread that holds the block). CacheLiveBlock marks a live
// block of the heap as cached (to every heap operation it then reads as freed)
// and gives its user size and its room (user address to end guard); null when
// the address is not a live, undamaged block of that heap of at most maxUserSize
// bytes. ReuseCachedBlock
// stamps it for a new request of at most its room, as an allocation would, and
// returns the user address; null when the stamp would change the tag's flags.
// UncacheBlock makes it live again; ReleaseCachedBlock makes it live again and frees it.
MemTag* CacheLiveBlock(const Heap* heap, void* address, std::uint32_t maxUserSize, std::uint32_t* userSize,
                       std::size_t* room);
void* ReuseCachedBlock(Heap* heap, MemTag* tag, std::size_t size, const char* sourcePath, int line);
void UncacheBlock(MemTag* tag);
void ReleaseCachedBlock(MemTag* tag);

// The allocation counter's lease. Ids are taken from the counter with an atomic operation,
// since the allocation front end's per-thread caches stamp blocks outside the heap's lock;
// while one thread holds the lease, that thread takes them with plain operations and no other
// thread takes any. The front end gives and takes back the lease only while no other thread
// can be taking an id of the heap.
// The calling thread's name in Heap::IdOwner.
const void* GetHeapIdLeaseToken();
bool HeapIdLeaseIsMine(const Heap* heap);
bool HeapIdLeaseIsElsewhere(const Heap* heap);
void TakeHeapIdLease(Heap* heap); // for the calling thread
void DropHeapIdLease(Heap* heap);
std::uint32_t PeekHeapAllocCounter(const Heap* heap);

// Tag helpers.
int CheckTagGuards(const MemTag* tag);
void WriteTagGuards(MemTag* tag);
void StampMemTag(Heap* heap, MemTag* tag, const char* sourcePath, int line, int excludeFromDump);

// List helpers.
void TlsfInsert(Heap* heap, MemTag* tag);
void TlsfRemove(Heap* heap, MemTag* tag);
void FirstFitInsert(Heap* heap, MemTag* tag);
void FirstFitRemove(Heap* heap, MemTag* tag);
void UsedListInsert(Heap* heap, MemTag* tag);

// Bit helpers.
int CountBits32(std::uint32_t value);
int LowestBitIndex(std::uint32_t value);  // -1 for 0
int HighestBitIndex(std::uint32_t value); // -1 for 0

// Page callbacks over the system's page allocator.
int PageAlloc(void* userValue, PAGE_RECORD* page, std::size_t size);
void* PageGetAddress(void* userValue, PAGE_RECORD* page);
std::size_t PageGetSize(void* userValue, PAGE_RECORD* page);
int PageFree(void* userValue, PAGE_RECORD* page);
// Zero-fills memory of a block: its whole pages are decommitted and committed again (they read as
// zero and take no memory until written), the parts of pages at its ends are filled. Memory the
// system's page allocator did not give is filled whole.
void ZeroFillPages(void* memory, std::size_t size);

// The allocator's and the heaps' locks are entered through these. Log lines
// made while this thread holds any of them are kept and written when it leaves
// the last one, because the log takes its own lock and allocates under it; an
// integrity failure leaves them all before the program stops.
void EnterHeapLock(TRACKED_LOCK* lock, const char* sourcePath, int line);
void LeaveHeapLock(TRACKED_LOCK* lock);
// Writes a narrow line to the log (LogWrite) now, or, while this thread holds
// one of those locks, when it leaves the last one.
void HeapLogWrite(const char* text);

} // namespace VaVor
