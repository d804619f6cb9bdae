// The allocation front end: two tagged heaps chosen by size, the running totals
// of live blocks, and the allocation dump. Small blocks freed by a thread are
// kept in that thread's cache and handed out again to its next requests of their
// size, stamped as a new allocation, without the allocator's and the heap's locks;
// whatever looks at the heaps as a whole (the dump, the check, the totals, the
// shutdown) first stops every cache and gives its blocks back, so that it sees
// exactly the blocks that are live.
#include "VaMemory.h"

#include "VaBase.h"
#include "VaCharFormat.h"
#include "VaHeap.h"
#include "Windows/VaSystemWin.h"
#include "Windows/VaThreadWin.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#if __has_include(<linux/membarrier.h>)
#include <linux/membarrier.h>
#define ZOLK_HAVE_MEMBARRIER 1
#else
#define ZOLK_HAVE_MEMBARRIER 0
#endif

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
void AddCacheDeltas(int* count, std::uint32_t* total);

// Under the allocator's lock with the thread caches stopped.
void WriteTotalLine() {
    int count = AllocCount;
    std::uint32_t total = TotalUserSize;
    AddCacheDeltas(&count, &total);
    char line[256];
    int length = FormatTextN(CHAR_FORMAT_ASCII, 0, CHAR_FORMAT_ASCII, CHAR_FORMAT_UTF16LE, line, 254,
                             "\tTotal size:%u(%.3fkb)  Alloc num:%d", unsigned(total),
                             double(float(total) / 1024.0f), count);
    if (length < 0) length = 0;
    line[length] = '\n';
    line[length + 1] = 0;
    HeapLogWrite(line);
}

// ---------------------------------------------------------------------------
// Per-thread caches of small blocks
// ---------------------------------------------------------------------------

// Blocks of at most this many user bytes are kept; bin b holds blocks whose room
// is at least 16 x b bytes and serves requests of up to that many.
constexpr std::uint32_t CachedSizeLimit = 512;
constexpr int CacheBins = 32;
constexpr int CacheBinDepth = 24;
// A miss in a request's own bin looks this many bins up.
constexpr int CacheBinReach = 2;

struct THREAD_BLOCK_CACHE {
    std::atomic<int> Active{0}; // the owner is inside a fast path
    int Count[CacheBins + 1] = {};
    MemTag* Tags[CacheBins + 1][CacheBinDepth] = {};
    // Allocations made minus blocks freed through this cache, and their user bytes (wrapping).
    std::int64_t CountDelta = 0;
    std::uint32_t TotalDelta = 0;
    const void* IdLeaseToken = GetHeapIdLeaseToken(); // the owner's name as the heap's id lease holder
    THREAD_BLOCK_CACHE* Next = nullptr;
    THREAD_BLOCK_CACHE* Prev = nullptr;
};

// The caches of all threads; created on first use and never destroyed, since
// threads may end after the static objects.
struct CACHE_REGISTRY {
    std::mutex Lock;
    THREAD_BLOCK_CACHE* First = nullptr;
};
// Read by the owners on every fast path: plain globals, set before the first cache exists.
std::atomic<int> CacheStopRequested{0};
// 1: the owners' side is a compiler barrier and the stopping side a process-wide
// barrier through the system; 0: both sides are full barriers.
int CacheAsymmetric = 0;
CACHE_REGISTRY& Registry() {
    static CACHE_REGISTRY* registry = [] {
        auto* made = new CACHE_REGISTRY;
#if ZOLK_HAVE_MEMBARRIER && !defined(__SANITIZE_THREAD__)
        CacheAsymmetric =
            syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0 ? 1 : 0;
#endif
        return made;
    }();
    return *registry;
}

void ReleaseCacheBlocks(THREAD_BLOCK_CACHE* cache);
void ReleaseIdLeaseAtThreadEnd();

// The calling thread's cache: made at its first release of a small block, its
// blocks given back and its counts kept when the thread ends.
struct CACHE_OWNER {
    THREAD_BLOCK_CACHE* Cache = nullptr;
    ~CACHE_OWNER() {
        if (!Cache) return;
        CACHE_REGISTRY& registry = Registry();
        // An empty cache with nothing to count (as after the library's end) only leaves the
        // list; one that holds blocks gives them back under the allocator's lock.
        for (int pass = 0; pass < 2; ++pass) {
            if (pass == 1) EnterHeapLock(AllocatorLock(), VA_FILE, __LINE__);
            bool done = false;
            {
                std::lock_guard<std::mutex> guard(registry.Lock);
                bool empty =
                    Cache->CountDelta == 0 && Cache->TotalDelta == 0 && !HeapIdLeaseIsMine(&SmallBlockHeap);
                for (int bin = 1; bin <= CacheBins && empty; ++bin) empty = Cache->Count[bin] == 0;
                if (empty || pass == 1) {
                    if (pass == 1) {
                        ReleaseIdLeaseAtThreadEnd();
                        ReleaseCacheBlocks(Cache);
                        AllocCount += int(Cache->CountDelta);
                        TotalUserSize += Cache->TotalDelta;
                    }
                    if (Cache->Prev)
                        Cache->Prev->Next = Cache->Next;
                    else
                        registry.First = Cache->Next;
                    if (Cache->Next) Cache->Next->Prev = Cache->Prev;
                    done = true;
                }
            }
            if (pass == 1) LeaveHeapLock(AllocatorLock());
            if (done) break;
        }
        delete Cache;
        Cache = nullptr;
    }
};
thread_local CACHE_OWNER CacheOwner;

THREAD_BLOCK_CACHE* MakeThreadCache() {
    auto* cache = new THREAD_BLOCK_CACHE;
    CACHE_REGISTRY& registry = Registry();
    std::lock_guard<std::mutex> guard(registry.Lock);
    cache->Next = registry.First;
    if (registry.First) registry.First->Prev = cache;
    registry.First = cache;
    CacheOwner.Cache = cache;
    return cache;
}

// The owner's side: marks the cache in use, unless a stop is requested (null).
THREAD_BLOCK_CACHE* EnterThreadCache(THREAD_BLOCK_CACHE* cache) {
    if (CacheAsymmetric) {
        cache->Active.store(1, std::memory_order_relaxed);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        if (CacheStopRequested.load(std::memory_order_relaxed) == 0) return cache;
    } else {
        cache->Active.store(1, std::memory_order_seq_cst);
        if (CacheStopRequested.load(std::memory_order_seq_cst) == 0) return cache;
    }
    cache->Active.store(0, std::memory_order_release);
    return nullptr;
}

void LeaveThreadCache(THREAD_BLOCK_CACHE* cache) {
    cache->Active.store(0, std::memory_order_release);
}

// The stopping side (the allocator's lock is held): no owner is inside its fast
// path until ResumeThreadCaches, and none enters one.
void StopThreadCaches() {
    CACHE_REGISTRY& registry = Registry();
    registry.Lock.lock();
    CacheStopRequested.fetch_add(1, std::memory_order_seq_cst);
#if ZOLK_HAVE_MEMBARRIER
    if (CacheAsymmetric) syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0);
#endif
    for (THREAD_BLOCK_CACHE* cache = registry.First; cache; cache = cache->Next)
        while (cache->Active.load(std::memory_order_acquire)) std::this_thread::yield();
}

void ResumeThreadCaches() {
    CacheStopRequested.fetch_sub(1, std::memory_order_release);
    Registry().Lock.unlock();
}

// Gives a cache's blocks back to their heap (the allocator's lock is held and the cache stopped or its own).
void ReleaseCacheBlocks(THREAD_BLOCK_CACHE* cache) {
    for (int bin = 1; bin <= CacheBins; ++bin) {
        while (cache->Count[bin] > 0) ReleaseCachedBlock(cache->Tags[bin][--cache->Count[bin]]);
    }
}

// A cached block whose stamp would change its tag's flags, or one whose bin is full (then
// also out of the totals): back to the heap the locked way.
[[gnu::noinline]] void ReleaseCachedBlockLocked(MemTag* tag, std::uint32_t userSizeToCount) {
    EnterHeapLock(AllocatorLock(), VA_FILE, __LINE__);
    ReleaseCachedBlock(tag);
    if (userSizeToCount) {
        TotalUserSize -= userSizeToCount;
        --AllocCount;
    }
    LeaveHeapLock(AllocatorLock());
}

// A small request served from the calling thread's cache, or null.
[[gnu::always_inline]] inline void* AllocFromThreadCache(std::size_t size, const char* sourcePath, int line) {
    THREAD_BLOCK_CACHE* cache = CacheOwner.Cache;
    if (!cache || !EnterThreadCache(cache)) return nullptr;
    // Another thread holds the ids: the locked way takes them back.
    const void* idOwner = __atomic_load_n(&SmallBlockHeap.IdOwner, __ATOMIC_RELAXED);
    if (idOwner && idOwner != cache->IdLeaseToken) {
        LeaveThreadCache(cache);
        return nullptr;
    }
    const int first = int((size + 15) >> 4);
    const int last = std::min(first + CacheBinReach, CacheBins);
    for (int bin = first; bin <= last; ++bin) {
        if (cache->Count[bin] == 0) continue;
        MemTag* tag = cache->Tags[bin][--cache->Count[bin]];
        void* memory = ReuseCachedBlock(&SmallBlockHeap, tag, size, sourcePath, line);
        if (!memory) {
            // Live again before the cache is left: a stopped cache's blocks are all in its bins.
            UncacheBlock(tag);
            LeaveThreadCache(cache);
            ReleaseCachedBlockLocked(tag, 0);
            return nullptr;
        }
        ++cache->CountDelta;
        cache->TotalDelta += std::uint32_t(size);
        LeaveThreadCache(cache);
        return memory;
    }
    LeaveThreadCache(cache);
    return nullptr;
}

// Keeps a small live block of the small-block heap in the calling thread's cache; false
// when it is not one, or its bin is full.
[[gnu::noinline]] THREAD_BLOCK_CACHE* MakeThreadCacheUnlessStopped() {
    // Not while the caches are stopped: the thread stopping them may be this one.
    if (CacheStopRequested.load(std::memory_order_acquire)) return nullptr;
    return MakeThreadCache();
}

[[gnu::always_inline]] inline bool FreeToThreadCache(void* memory) {
    THREAD_BLOCK_CACHE* cache = CacheOwner.Cache;
    if (!cache && !(cache = MakeThreadCacheUnlessStopped())) return false;
    if (!EnterThreadCache(cache)) return false;
    std::uint32_t userSize = 0;
    std::size_t room = 0;
    MemTag* tag = nullptr;
    // The bin is known from the block's room only: look first whether the bin a block of at
    // most the limit would take has space at all.
    tag = CacheLiveBlock(&SmallBlockHeap, memory, CachedSizeLimit, &userSize, &room);
    if (!tag) {
        LeaveThreadCache(cache);
        return false;
    }
    const int bin = int(std::min<std::size_t>(room >> 4, CacheBins));
    if (bin >= 1 && cache->Count[bin] < CacheBinDepth) {
        cache->Tags[bin][cache->Count[bin]++] = tag;
        --cache->CountDelta;
        cache->TotalDelta -= userSize;
        LeaveThreadCache(cache);
        return true;
    }
    // A full bin: the block goes back to the heap, live again before the cache is left, so that
    // a thread that stops the caches never finds it marked cached outside every bin.
    UncacheBlock(tag);
    LeaveThreadCache(cache);
    ReleaseCachedBlockLocked(tag, userSize);
    return true;
}

// Under the allocator's lock with the caches stopped: the totals of every cache.
void AddCacheDeltas(int* count, std::uint32_t* total) {
    for (THREAD_BLOCK_CACHE* cache = Registry().First; cache; cache = cache->Next) {
        *count += int(cache->CountDelta);
        *total += cache->TotalDelta;
    }
}

// Under the allocator's lock with the caches stopped: every cache's blocks back to the heap.
void ReleaseAllCaches() {
    for (THREAD_BLOCK_CACHE* cache = Registry().First; cache; cache = cache->Next) ReleaseCacheBlocks(cache);
}

// ---------------------------------------------------------------------------
// The lease of the small-block heap's allocation counter
// ---------------------------------------------------------------------------

// Every allocation takes the heap's next id. Taken atomically, that is a locked instruction for
// each small block handed out; a thread that allocates alone gets the counter's lease and takes
// its ids with plain operations. Another thread that needs an id first takes the lease back,
// with every cache stopped, so that no fast path of the holder is under way. A lease is given
// only after this many ids since the last one was taken back; leases that end soon make the
// wait longer, so that threads taking turns do not hand it back and forth.
constexpr std::uint32_t IdLeaseWaitFirst = 256;
constexpr std::uint32_t IdLeaseWaitMost = 1u << 22;
constexpr std::uint32_t IdLeaseLongEnough = 1u << 16;
std::uint32_t IdLeaseWait = IdLeaseWaitFirst; // under the allocator's lock
std::uint32_t IdLeaseGiven = 0;               // the counter when the lease was given
std::uint32_t IdLeaseEnded = 0;               // the counter when it was last taken back

// Under the allocator's lock, by a thread that ends: no fast path of its own is under way, so
// the lease goes back without stopping the caches.
void ReleaseIdLeaseAtThreadEnd() {
    if (!HeapIdLeaseIsMine(&SmallBlockHeap)) return;
    DropHeapIdLease(&SmallBlockHeap);
    IdLeaseEnded = PeekHeapAllocCounter(&SmallBlockHeap);
}

// Under the allocator's lock, before the small-block heap is entered for a stamp.
void SettleIdLease() {
    Heap* heap = &SmallBlockHeap;
    if (!HeapsReady || HeapIdLeaseIsMine(heap)) return;
    const std::uint32_t counter = PeekHeapAllocCounter(heap);
    if (HeapIdLeaseIsElsewhere(heap)) {
        StopThreadCaches();
        const std::uint32_t ended = PeekHeapAllocCounter(heap);
        DropHeapIdLease(heap);
        ResumeThreadCaches();
        IdLeaseWait = ended - IdLeaseGiven >= IdLeaseLongEnough ? IdLeaseWaitFirst
                                                                : std::min(IdLeaseWait * 2, IdLeaseWaitMost);
        IdLeaseEnded = ended;
    } else if (CacheOwner.Cache && counter - IdLeaseEnded >= IdLeaseWait) {
        // Only a thread with a cache: its end gives the lease back.
        StopThreadCaches();
        TakeHeapIdLease(heap);
        IdLeaseGiven = PeekHeapAllocCounter(heap);
        ResumeThreadCaches();
    }
}

} // namespace

namespace {

// The locked ways, apart from the cached ones so that those stay short.
[[gnu::noinline]] void* AllocLocked(std::size_t size, std::size_t alignment, const char* sourcePath, int line,
                                    int excludeFromDump) {
    EnterAllocator();
    if (SetUpHeaps() != 0) {
        LeaveAllocator();
        return nullptr;
    }
    SettleIdLease();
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

[[gnu::noinline]] void FreeLocked(void* memory) {
    EnterAllocator();
    // The block's user size comes back from the release itself: one look-up of the block, not two.
    std::uint32_t size = 0;
    FreeMemory(memory, 0, &size);
    TotalUserSize -= size;
    --AllocCount;
    LeaveAllocator();
}

} // namespace

void* MemAlloc(std::size_t size, const char* sourcePath, int line) {
    if (size <= CachedSizeLimit)
        if (void* memory = AllocFromThreadCache(size == 0 ? 1 : size, sourcePath, line)) return memory;
    return AllocLocked(size, 0, sourcePath, line, 0);
}

void* MemAllocEx(std::size_t size, std::size_t alignment, const char* sourcePath, int line,
                 int excludeFromDump) {
    if (size <= CachedSizeLimit && alignment <= 16 && !excludeFromDump)
        if (void* memory = AllocFromThreadCache(size == 0 ? 1 : size, sourcePath, line)) return memory;
    return AllocLocked(size, alignment, sourcePath, line, excludeFromDump);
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
    SettleIdLease();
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
    if (!FreeToThreadCache(memory)) FreeLocked(memory);
}

int MemGetCount() {
    EnterAllocator();
    StopThreadCaches();
    int count = AllocCount;
    std::uint32_t total = TotalUserSize;
    AddCacheDeltas(&count, &total);
    ResumeThreadCaches();
    LeaveAllocator();
    return count;
}

std::uint32_t MemGetTotal() {
    EnterAllocator();
    StopThreadCaches();
    int count = AllocCount;
    std::uint32_t total = TotalUserSize;
    AddCacheDeltas(&count, &total);
    ResumeThreadCaches();
    LeaveAllocator();
    return total;
}

int MemLogTotal() {
    EnterAllocator();
    StopThreadCaches();
    WriteTotalLine();
    ResumeThreadCaches();
    LeaveAllocator();
    return 0;
}

int MemDumpAll() {
    // The lines are kept while the locks are held and written when they are left.
    EnterAllocator();
    StopThreadCaches();
    ReleaseAllCaches();
    HeapLogWrite("\n");
    HeapLogWrite("Alloc memory dump\n");
    if (HeapsReady) {
        HeapDump(&SmallBlockHeap);
        HeapDump(&LargeBlockHeap);
    }
    WriteTotalLine();
    ResumeThreadCaches();
    LeaveAllocator();
    return 0;
}

int MemCheckAll() {
    EnterAllocator();
    // The caches stay stopped through the check, which reads every tag.
    StopThreadCaches();
    ReleaseAllCaches();
    if (HeapsReady) {
        HeapErrorCheck(&SmallBlockHeap);
        HeapErrorCheck(&LargeBlockHeap);
    }
    ResumeThreadCaches();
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
    // The cached blocks go with the heaps; the caches start empty.
    StopThreadCaches();
    for (THREAD_BLOCK_CACHE* cache = Registry().First; cache; cache = cache->Next) {
        for (int& count : cache->Count) count = 0;
        cache->CountDelta = 0;
        cache->TotalDelta = 0;
    }
    ResumeThreadCaches();
    if (HeapsReady) {
        ReleaseHeap(&SmallBlockHeap);
        ReleaseHeap(&LargeBlockHeap);
        HeapsReady = 0;
    }
    // The blocks went with the heaps, the counter's lease with the small-block heap.
    TotalUserSize = 0;
    AllocCount = 0;
    IdLeaseWait = IdLeaseWaitFirst;
    IdLeaseGiven = IdLeaseEnded = 0;
    LeaveAllocator();
    return 0;
}

} // namespace VaVor
