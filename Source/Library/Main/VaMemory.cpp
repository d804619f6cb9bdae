// The allocation front end: two tagged heaps chosen by size, the running totals
// of live blocks, and the allocation dump.
#include "VaMemory.h"

#include "VaBase.h"
#include "VaCharFormat.h"
#include "VaHeap.h"
#include "Windows/VaSystemWin.h"
#include "Windows/VaThreadWin.h"

namespace VaVor {

Heap SmallBlockHeap;
Heap LargeBlockHeap;

namespace {

int HeapsReady = 0;
std::uint32_t TotalUserSize = 0; // wraps like the 32-bit total it is
int AllocCount = 0;

// Created by whichever operation comes first; never deleted, since blocks may
// be freed until the process ends.
TRACKED_LOCK* AllocatorLock() {
    static TRACKED_LOCK* lock = [] {
        static TRACKED_LOCK instance;
        InitTrackedLock(&instance);
        return &instance;
    }();
    return lock;
}

void EnterAllocator() {
    EnterHeapLock(AllocatorLock(), VA_FILE, __LINE__);
}
void LeaveAllocator() {
    LeaveHeapLock(AllocatorLock());
}

// Under the allocator lock.
int SetUpHeaps() {
    if (HeapsReady) return 0;
    if (SetupHeap(&SmallBlockHeap, HEAP_ALLOC_TLSF, 16, 1, SmallBlockHeapGrowUnit, nullptr, PageAlloc,
                  PageGetAddress, PageGetSize, PageFree, nullptr, 0, 0, 0, nullptr, 0, nullptr) != 0)
        return -1;
    if (SetupHeap(&LargeBlockHeap, HEAP_ALLOC_TLSF, 16, 1, LargeBlockHeapGrowUnit, nullptr, PageAlloc,
                  PageGetAddress, PageGetSize, PageFree, nullptr, 0, 0, 0, nullptr, 0, nullptr) != 0) {
        ReleaseHeap(&SmallBlockHeap);
        return -1;
    }
    HeapsReady = 1;
    return 0;
}

// "\tTotal size:...  Alloc num:..." followed by a line feed.
void WriteTotalLine() {
    char line[256];
    int length = FormatTextN(CHAR_FORMAT_ASCII, 0, CHAR_FORMAT_ASCII, CHAR_FORMAT_UTF16LE, line, 254,
                             "\tTotal size:%u(%.3fkb)  Alloc num:%d", unsigned(TotalUserSize),
                             double(float(TotalUserSize) / 1024.0f), AllocCount);
    if (length < 0) length = 0;
    line[length] = '\n';
    line[length + 1] = 0;
    HeapLogWrite(line);
}

} // namespace

void* MemAlloc(std::size_t size, const char* sourcePath, int line) {
    return MemAllocEx(size, 0, sourcePath, line, 0);
}

void* MemAllocEx(std::size_t size, std::size_t alignment, const char* sourcePath, int line,
                 int excludeFromDump) {
    EnterAllocator();
    if (SetUpHeaps() != 0) {
        LeaveAllocator();
        return nullptr;
    }
    if (size == 0) size = 1;
    Heap* heap = size <= SmallBlockHeapLimit ? &SmallBlockHeap : &LargeBlockHeap;
    void* memory = AllocFromHeap(heap, size, alignment, 0, sourcePath, line, excludeFromDump);
    if (memory) {
        TotalUserSize += std::uint32_t(size);
        ++AllocCount;
    }
    LeaveAllocator();
    if (!memory) {
        // Written after the lock is left: the log may allocate.
        MemDumpAll();
        MemCheckAll();
    }
    return memory;
}

void* MemAllocZero(std::size_t size, const char* sourcePath, int line) {
    void* memory = MemAlloc(size, sourcePath, line);
    if (memory) FillBytes(memory, 0, size);
    return memory;
}

void* MemRealloc(void* memory, std::size_t size, const char* sourcePath, int line) {
    return MemReallocEx(memory, size, 0, sourcePath, line);
}

void* MemReallocEx(void* memory, std::size_t size, std::size_t alignment, const char* sourcePath, int line) {
    if (!memory) return MemAllocEx(size, alignment, sourcePath, line, 0);
    EnterAllocator();
    std::uint32_t oldSize = GetAllocSize(memory, 0);
    // The block stays in its own heap, whatever heap the new size would choose.
    void* result = ReallocMemory(memory, 0, size, alignment, sourcePath, line);
    if (result) TotalUserSize += std::uint32_t(size) - oldSize;
    LeaveAllocator();
    if (!result) MemDumpAll();
    return result;
}

void MemFree(void* memory) {
    if (!memory) return;
    EnterAllocator();
    // The block's user size comes back from the release itself: one look-up of the block, not two.
    std::uint32_t size = 0;
    FreeMemory(memory, 0, &size);
    TotalUserSize -= size;
    --AllocCount;
    LeaveAllocator();
}

int MemGetCount() {
    EnterAllocator();
    int count = AllocCount;
    LeaveAllocator();
    return count;
}

std::uint32_t MemGetTotal() {
    EnterAllocator();
    std::uint32_t total = TotalUserSize;
    LeaveAllocator();
    return total;
}

int MemLogTotal() {
    EnterAllocator();
    WriteTotalLine();
    LeaveAllocator();
    return 0;
}

int MemDumpAll() {
    // The lines are kept while the locks are held and written when they are left.
    EnterAllocator();
    HeapLogWrite("\n");
    HeapLogWrite("Alloc memory dump\n");
    if (HeapsReady) {
        HeapDump(&SmallBlockHeap);
        HeapDump(&LargeBlockHeap);
    }
    WriteTotalLine();
    LeaveAllocator();
    return 0;
}

int MemCheckAll() {
    EnterAllocator();
    if (HeapsReady) {
        HeapErrorCheck(&SmallBlockHeap);
        HeapErrorCheck(&LargeBlockHeap);
    }
    LeaveAllocator();
    return 0;
}

int MemStartup() {
    EnterAllocator();
    int result = SetUpHeaps();
    LeaveAllocator();
    return result;
}

int MemPerFrame() {
    std::uint16_t stamp = std::uint16_t(GetMsTick() / 1000);
    EnterAllocator();
    if (HeapsReady) {
        SetHeapTime(&SmallBlockHeap, stamp);
        SetHeapTime(&LargeBlockHeap, stamp);
    }
    LeaveAllocator();
    return 0;
}

int MemShutdown() {
    EnterAllocator();
    if (HeapsReady) {
        ReleaseHeap(&SmallBlockHeap);
        ReleaseHeap(&LargeBlockHeap);
        HeapsReady = 0;
    }
    // The blocks went with the heaps.
    TotalUserSize = 0;
    AllocCount = 0;
    LeaveAllocator();
    return 0;
}

} // namespace VaVor
