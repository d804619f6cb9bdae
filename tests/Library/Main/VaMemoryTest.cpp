#include "VaMemory.h"

#include "HeapTestSupport.h"
#include "LogTestSupport.h"
#include "VaHeap.h"
#include "VaLog.h"
#include "Windows/VaSystemWin.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace VaVor;
using VaVorTest::HeapStopped;
using VaVorTest::Peek;
using VaVorTest::PokeByte;
using VaVorTest::ScopedLogDirectory;

Heap* HeapOf(void* memory) {
    return Peek(FindMemTag(memory, 0)).OwnerHeap;
}

// The file name a tag keeps for a path: its last 17 characters.
std::string TagName(const std::string& path) {
    return path.size() > 17 ? path.substr(path.size() - 17) : path;
}

TEST(VaMemory, ZeroBytesGiveAUsableOneByteBlock) {
    const int count = MemGetCount();
    const std::uint32_t total = MemGetTotal();
    auto* p = static_cast<std::uint8_t*>(VA_MEMALLOC(0));
    ASSERT_NE(p, nullptr);
    p[0] = 0x5A;
    EXPECT_EQ(GetAllocSize(p, 0), 1u);
    EXPECT_EQ(MemGetCount(), count + 1);
    EXPECT_EQ(MemGetTotal(), total + 1);
    MemFree(p);
    EXPECT_EQ(MemGetCount(), count);
    EXPECT_EQ(MemGetTotal(), total);
    MemFree(nullptr);
    EXPECT_EQ(MemGetCount(), count);
}

TEST(VaMemory, SizeChoosesTheHeapAndAResizedBlockStaysInItsHeap) {
    void* small = VA_MEMALLOC(65536);
    void* large = VA_MEMALLOC(65537);
    EXPECT_EQ(HeapOf(small), &SmallBlockHeap);
    EXPECT_EQ(HeapOf(large), &LargeBlockHeap);
    small = VA_MEMREALLOC(small, 200000);
    large = VA_MEMREALLOC(large, 16);
    EXPECT_EQ(HeapOf(small), &SmallBlockHeap);
    EXPECT_EQ(HeapOf(large), &LargeBlockHeap);
    MemFree(small);
    MemFree(large);
}

TEST(VaMemory, TotalsFollowMixedAllocationResizeAndRelease) {
    const int baseCount = MemGetCount();
    const std::uint32_t baseTotal = MemGetTotal();
    std::mt19937 random(99);
    std::vector<std::pair<void*, std::size_t>> live;
    std::uint32_t expected = 0;
    for (int step = 0; step < 3000; ++step) {
        int action = int(random() % 10);
        std::size_t size = random() % 5 == 0 ? random() % 300000 : random() % 600;
        if (action < 5 || live.empty()) {
            void* p = action == 0 ? VA_MEMALLOC_ZERO(size) : VA_MEMALLOC(size);
            ASSERT_NE(p, nullptr);
            std::size_t kept = size == 0 ? 1 : size;
            live.emplace_back(p, kept);
            expected += std::uint32_t(kept);
        } else if (action < 8) {
            std::size_t index = random() % live.size();
            MemFree(live[index].first);
            expected -= std::uint32_t(live[index].second);
            live[index] = live.back();
            live.pop_back();
        } else if (size > 0) {
            std::size_t index = random() % live.size();
            void* p = VA_MEMREALLOC(live[index].first, size);
            ASSERT_NE(p, nullptr);
            expected += std::uint32_t(size) - std::uint32_t(live[index].second);
            live[index] = {p, size};
        }
        ASSERT_EQ(MemGetCount() - baseCount, int(live.size())) << step;
        ASSERT_EQ(MemGetTotal() - baseTotal, expected) << step;
    }
    MemCheckAll();
    for (auto& block : live) MemFree(block.first);
    EXPECT_EQ(MemGetCount(), baseCount);
    EXPECT_EQ(MemGetTotal(), baseTotal);
}

TEST(VaMemory, ResizeToZeroFailsWithADumpAndKeepsTheBlock) {
    ScopedLogDirectory dir;
    auto* p = static_cast<std::uint8_t*>(VA_MEMALLOC(32));
    std::memset(p, 0x3C, 32);
    const int count = MemGetCount();
    const std::uint32_t total = MemGetTotal();
    EXPECT_EQ(VA_MEMREALLOC(p, 0), nullptr);
    EXPECT_EQ(MemGetCount(), count);
    EXPECT_EQ(MemGetTotal(), total);
    EXPECT_EQ(GetAllocSize(p, 0), 32u);
    for (int i = 0; i < 32; ++i) ASSERT_EQ(p[i], 0x3C);
    EXPECT_NE(dir.ReadLog().find("Alloc memory dump\r\n"), std::string::npos) << dir.ReadLog();
    MemFree(p);

    // A null block is allocated.
    void* q = VA_MEMREALLOC(nullptr, 10);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(GetAllocSize(q, 0), 10u);
    MemFree(q);
}

TEST(VaMemory, AFailedAllocationGivesNullAfterTheDump) {
    ScopedLogDirectory dir;
    void* live = MemAlloc(24, "Source\\Library\\Main\\VaKept.cpp", 12);
    const int count = MemGetCount();
    const std::uint32_t total = MemGetTotal();
    // More than any heap can hold.
    EXPECT_EQ(VA_MEMALLOC(std::size_t(1) << 40), nullptr);
    EXPECT_EQ(VA_MEMALLOC_ZERO(std::size_t(1) << 40), nullptr);
    EXPECT_EQ(MemGetCount(), count);
    EXPECT_EQ(MemGetTotal(), total);
    const std::string log = dir.ReadLog();
    const std::size_t dump = log.find("Alloc memory dump\r\n");
    ASSERT_NE(dump, std::string::npos) << log;
    EXPECT_NE(log.find("file:" + TagName("Source\\Library\\Main\\VaKept.cpp"), dump), std::string::npos)
        << log;
    MemFree(live);
}

TEST(VaMemory, ZeroedAllocationClearsTheRequestedBytes) {
    std::vector<void*> dirty;
    for (int i = 0; i < 8; ++i) {
        dirty.push_back(VA_MEMALLOC(700));
        std::memset(dirty.back(), 0xEE, 700);
    }
    for (void* p : dirty) MemFree(p);
    auto* z = static_cast<std::uint8_t*>(VA_MEMALLOC_ZERO(700));
    for (int i = 0; i < 700; ++i) ASSERT_EQ(z[i], 0) << i;
    MemFree(z);
}

// A large zeroed block over memory a freed block had written: every byte reads zero, and its whole
// pages hold no memory until written.
TEST(VaMemory, LargeZeroedAllocationsClearReusedMemoryAndHoldNoPages) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    for (const std::size_t size : {std::size_t{131072}, std::size_t{1187904} + 5}) {
        auto* dirty = static_cast<std::uint8_t*>(VA_MEMALLOC(size));
        ASSERT_NE(dirty, nullptr);
        std::memset(dirty, 0xEE, size);
        MemFree(dirty);
        auto* z = static_cast<std::uint8_t*>(VA_MEMALLOC_ZERO(size));
        ASSERT_NE(z, nullptr);
        const auto first = (reinterpret_cast<std::uintptr_t>(z) + page - 1) / page * page;
        const auto end = (reinterpret_cast<std::uintptr_t>(z) + size) / page * page;
        std::vector<unsigned char> resident((end - first) / page);
        ASSERT_EQ(mincore(reinterpret_cast<void*>(first), end - first, resident.data()), 0);
        EXPECT_EQ(std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return r & 1; }), 0)
            << size;
        for (std::size_t i = 0; i < size; ++i) ASSERT_EQ(z[i], 0) << size << " " << i;
        MemFree(z);
    }
}

TEST(VaMemory, BlocksCarryTheCurrentTimeStamp) {
    ASSERT_EQ(MemStartup(), 0);
    const int before = GetMsTick() / 1000;
    MemPerFrame();
    void* p = VA_MEMALLOC(8);
    const int after = GetMsTick() / 1000;
    const int stamp = Peek(FindMemTag(p, 0)).Time;
    EXPECT_TRUE(stamp == std::uint16_t(before) || stamp == std::uint16_t(after)) << stamp;
    MemFree(p);
}

TEST(VaMemory, DumpListsLiveBlocksWithFileAndLineAndTheTotal) {
    ScopedLogDirectory dir;
    const char* path = "Source\\Library\\Main\\VaLeak.cpp";
    void* leak = MemAlloc(24, path, 4321);
    void* gone = MemAlloc(24, "Source\\Library\\Main\\VaGone.cpp", 55);
    MemFree(gone);
    MemDumpAll();
    std::string log = dir.ReadLog();
    EXPECT_NE(log.find("Alloc memory dump\r\n"), std::string::npos) << log;
    const std::size_t at = log.find("file:" + TagName(path));
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_NE(log.find("line:4321 ", at), std::string::npos) << log;
    EXPECT_EQ(log.find("VaGone.cpp"), std::string::npos) << log;
    char totalLine[128];
    std::snprintf(totalLine, sizeof(totalLine), "\tTotal size:%u(%.3fkb)  Alloc num:%d\r\n", MemGetTotal(),
                  double(float(MemGetTotal()) / 1024.0f), MemGetCount());
    EXPECT_NE(log.find(totalLine), std::string::npos) << log << "\nexpected: " << totalLine;

    // Once freed, the block is no longer listed.
    MemFree(leak);
    MemDumpAll();
    log = dir.ReadLog();
    EXPECT_EQ(log.find("file:" + TagName(path)), log.rfind("file:" + TagName(path)));
    MemLogTotal();
    EXPECT_EQ(dir.ReadLog().back(), '\n');
}

// The dump writes to the log, and the log allocates under its own lock: the
// two must not wait on each other when threads do both at once.
TEST(VaMemory, DumpAndLongLogLinesFromTwoThreadsDoNotDeadlock) {
    ScopedLogDirectory dir;
    void* live = VA_MEMALLOC(100);
    std::string longLine(900, 'L');
    longLine += "\n";
    auto work = std::async(std::launch::async, [&] {
        std::thread logger([&] {
            for (int i = 0; i < 200; ++i) LogWrite(longLine.c_str());
        });
        for (int i = 0; i < 200; ++i) MemDumpAll();
        logger.join();
    });
    if (work.wait_for(std::chrono::minutes(2)) != std::future_status::ready) {
        std::fprintf(stderr, "MemDumpAll and LogWrite deadlocked\n");
        std::abort();
    }
    MemFree(live);
}

// Small blocks freed by a thread are handed out again to its next requests: each is stamped
// as a new allocation (the next id, its own file and line and size), and the dump and the
// totals see exactly the live blocks.
TEST(VaMemory, ReusedSmallBlocksAreStampedAsNewAllocations) {
    ScopedLogDirectory dir;
    std::vector<void*> blocks;
    for (int i = 0; i < 40; ++i)
        blocks.push_back(MemAlloc(16 + i % 5 * 24, "Source\\Library\\Main\\VaOld.cpp", 10));
    for (void* p : blocks) MemFree(p);
    const int count = MemGetCount();
    const std::uint32_t total = MemGetTotal();
    std::uint32_t previousId = 0;
    std::vector<void*> again;
    for (int i = 0; i < 40; ++i) {
        const std::size_t size = 1 + i % 5 * 24;
        auto* p = static_cast<std::uint8_t*>(MemAlloc(size, "Source\\Library\\Main\\VaNew.cpp", 2000 + i));
        ASSERT_NE(p, nullptr);
        std::memset(p, 0x5C, size);
        const MemTag tag = Peek(FindMemTag(p, 0));
        EXPECT_EQ(tag.UserSize, size);
        EXPECT_EQ(GetMemTagLine(FindMemTag(p, 0)), 2000 + i);
        EXPECT_STREQ(tag.FileName, TagName("Source\\Library\\Main\\VaNew.cpp").c_str());
        const std::uint32_t id = GetMemTagId(FindMemTag(p, 0));
        if (i > 0) {
            EXPECT_EQ(id, (previousId + 1) & 0xFFFFFF) << i;
        }
        previousId = id;
        EXPECT_EQ(GetAllocSize(p, 0), size);
        again.push_back(p);
    }
    EXPECT_EQ(MemGetCount(), count + 40);
    MemDumpAll();
    const std::string log = dir.ReadLog();
    EXPECT_EQ(log.find("VaOld.cpp"), std::string::npos) << log;
    std::size_t listed = 0;
    for (std::size_t at = log.find("VaNew.cpp"); at != std::string::npos; at = log.find("VaNew.cpp", at + 1))
        ++listed;
    EXPECT_EQ(listed, 40u);
    for (void* p : again) MemFree(p);
    EXPECT_EQ(MemGetCount(), count);
    EXPECT_EQ(MemGetTotal(), total);
    MemCheckAll();
}

// Threads allocate and free small blocks, and free each other's, while another thread asks
// for the totals, dumps and checks the heaps; when they have ended, their cached blocks are
// back in the heap and the totals are exact.
TEST(VaMemory, ThreadsCachingBlocksKeepTheTotalsExact) {
    ScopedLogDirectory dir;
    const int baseCount = MemGetCount();
    const std::uint32_t baseTotal = MemGetTotal();
    constexpr int Threads = 4;
    std::vector<std::vector<void*>> handedOver(Threads);
    std::atomic<bool> stop{false};
    std::thread observer([&] {
        while (!stop.load()) {
            MemGetCount();
            MemGetTotal();
            MemCheckAll();
            MemDumpAll();
        }
    });
    std::vector<std::thread> workers;
    for (int t = 0; t < Threads; ++t)
        workers.emplace_back([t, &handedOver] {
            std::mt19937 random(500u + unsigned(t));
            std::vector<void*> live;
            for (int step = 0; step < 4000; ++step) {
                if (live.size() < 64 || random() % 2 == 0) {
                    auto* p = static_cast<std::uint8_t*>(VA_MEMALLOC(1 + random() % 600));
                    p[0] = 1;
                    live.push_back(p);
                } else {
                    const std::size_t at = random() % live.size();
                    MemFree(live[at]);
                    live[at] = live.back();
                    live.pop_back();
                }
            }
            // Half of what is left is freed by the next thread.
            handedOver[(t + 1) % Threads].assign(live.begin(), live.begin() + live.size() / 2);
            for (std::size_t i = live.size() / 2; i < live.size(); ++i) MemFree(live[i]);
        });
    for (auto& worker : workers) worker.join();
    std::vector<std::thread> finishers;
    for (int t = 0; t < Threads; ++t)
        finishers.emplace_back([t, &handedOver] {
            for (void* p : handedOver[t]) MemFree(p);
        });
    for (auto& finisher : finishers) finisher.join();
    stop = true;
    observer.join();
    EXPECT_EQ(MemGetCount(), baseCount);
    EXPECT_EQ(MemGetTotal(), baseTotal);
    MemCheckAll();
}

// Ids stay those of one counter when threads take turns allocating (a thread allocating alone
// for a while takes its ids without atomic operations, and gives that up when another thread
// allocates): no two live blocks share an id, each thread's ids rise in its own order, and
// blocks a thread alone takes back from its cache one after another get consecutive ids; then
// the same with all threads allocating at once.
TEST(VaMemory, ThreadsTakingTurnsGetDistinctRisingIds) {
    constexpr int Threads = 3;
    constexpr int Rounds = 6;
    constexpr int Burst = 3000;
    // Ids are 24 bits wide and the counter has served earlier tests: compare them modulo 2^24.
    auto after = [](std::uint32_t id, std::uint32_t before) {
        const std::uint32_t step = (id - before) & 0xFFFFFF;
        return step != 0 && step < 0x800000;
    };
    std::vector<std::vector<void*>> blocks(Threads);
    std::atomic<int> turn{0};
    std::atomic<int> gaps{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < Threads; ++t)
        workers.emplace_back([&, t] {
            std::vector<void*>& mine = blocks[t];
            for (int round = 0; round < Rounds; ++round) {
                while (turn.load() != round * Threads + t) std::this_thread::yield();
                for (int i = 0; i < Burst; ++i) {
                    const std::size_t size = 1 + (std::size_t(i) * 37 + std::size_t(t)) % 500;
                    mine.push_back(VA_MEMALLOC(size));
                    if (i % 100 != 99) continue;
                    // The newest block freed and asked for again, three times: the last two come
                    // from the cache, one stamp each.
                    std::uint32_t ids[3];
                    for (std::uint32_t& id : ids) {
                        MemFree(mine.back());
                        mine.back() = VA_MEMALLOC(size);
                        id = GetMemTagId(FindMemTag(mine.back(), 0));
                    }
                    if (ids[2] != ((ids[1] + 1) & 0xFFFFFF)) ++gaps;
                }
                turn.fetch_add(1);
            }
            // Then all at once: the first thread allocating on and on (it holds the ids most of
            // the time), the others taking blocks back from their caches.
            while (turn.load() != Rounds * Threads) std::this_thread::yield();
            for (int i = 0; i < 5 * Burst; ++i) {
                const std::size_t size = 1 + (std::size_t(i) * 53 + std::size_t(t)) % 200;
                if (t == 0 || mine.empty()) {
                    mine.push_back(VA_MEMALLOC(size));
                } else {
                    MemFree(mine.back());
                    mine.back() = VA_MEMALLOC(size);
                }
            }
        });
    for (auto& worker : workers) worker.join();
    std::vector<std::uint32_t> ids;
    for (int t = 0; t < Threads; ++t) {
        std::uint32_t last = 0;
        for (std::size_t i = 0; i < blocks[t].size(); ++i) {
            const std::uint32_t id = GetMemTagId(FindMemTag(blocks[t][i], 0));
            if (i > 0) {
                EXPECT_TRUE(after(id, last)) << "thread " << t << " block " << i;
            }
            last = id;
            ids.push_back(id);
        }
    }
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
    EXPECT_EQ(gaps.load(), 0);
    for (auto& list : blocks)
        for (void* p : list) MemFree(p);
    MemCheckAll();
}

// ---- What AddressSanitizer sees of library blocks ----

// Library code touching a block: one byte, or a copy of its first bytes.
[[gnu::noinline]] int ReadBlockByte(std::uint8_t* block, std::ptrdiff_t offset) {
    return static_cast<volatile std::uint8_t*>(block)[offset];
}
[[gnu::noinline]] int WriteBlockByte(std::uint8_t* block, std::ptrdiff_t offset) {
    static_cast<volatile std::uint8_t*>(block)[offset] = 1;
    return 0;
}
[[gnu::noinline]] int CopyBlockStart(std::uint8_t* block, std::ptrdiff_t bytes) {
    std::uint8_t copy[64];
    std::memcpy(copy, block, std::size_t(bytes));
    return copy[0];
}

// In the sanitizer build an access outside a live block's user data is reported
// at the access itself, whether it lands in a guard, a gap, the next block's tag
// or a freed block; a block's own bytes stay usable to the last one.
TEST(VaMemoryDeathTest, OverrunsOfLibraryBlocksAreReportedWhereTheyHappen) {
    if (!HeapPoisoning) GTEST_SKIP() << "the heap is poisoned in the sanitizer build only";
    struct Case {
        const char* Name;
        std::size_t Size;
        int (*Access)(std::uint8_t*, std::ptrdiff_t);
        std::ptrdiff_t Offset;
        bool FreeFirst;
        const char* Report;
    } cases[] = {
        {"read 40 bytes past the end", 16, ReadBlockByte, 16 + 40, false, "READ of size 1.*ReadBlockByte"},
        {"write 24 bytes past the end", 16, WriteBlockByte, 16 + 24, false,
         "WRITE of size 1.*WriteBlockByte"},
        {"first byte past the end", 16, ReadBlockByte, 16, false, "READ of size 1.*ReadBlockByte"},
        {"past the end inside a granule", 5, WriteBlockByte, 5, false, "WRITE of size 1.*WriteBlockByte"},
        {"below the start", 16, ReadBlockByte, -1, false, "READ of size 1.*ReadBlockByte"},
        {"a copy one byte too long", 16, CopyBlockStart, 17, false, "READ of size 17.*CopyBlockStart"},
        {"a freed block", 16, ReadBlockByte, 0, true, "READ of size 1.*ReadBlockByte"},
    };
    for (const Case& c : cases) {
        auto run = [&c] {
            auto* first = static_cast<std::uint8_t*>(VA_MEMALLOC(c.Size));
            auto* second = static_cast<std::uint8_t*>(VA_MEMALLOC(c.Size));
            // Every byte of the blocks themselves may be used.
            for (std::size_t i = 0; i < c.Size; ++i) {
                WriteBlockByte(first, std::ptrdiff_t(i));
                WriteBlockByte(second, std::ptrdiff_t(i));
            }
            if (c.FreeFirst) MemFree(first);
            c.Access(first, c.Offset);
            std::fprintf(stderr, "not reported\n");
            std::_Exit(0);
        };
        EXPECT_DEATH(run(), std::string("AddressSanitizer: use-after-poison.*") + c.Report) << c.Name;
    }
}

// Outside the sanitizer build the heap is as it always was: the end guard
// follows a block's rounded user area, and reading it does not stop anything.
TEST(VaMemory, OutsideTheSanitizerBuildBlocksAreUnwatched) {
    if (HeapPoisoning) GTEST_SKIP() << "the sanitizer build watches every block";
    auto* p = static_cast<std::uint8_t*>(VA_MEMALLOC(16));
    for (std::ptrdiff_t i = 16; i < 32; ++i) EXPECT_EQ(ReadBlockByte(p, i), HeapGuardByte) << i;
    MemFree(p);
}

// ---- Integrity failures through the front end ----

TEST(VaMemoryDeathTest, DamageAndDoubleFreeStopTheProgramWithTheirMessage) {
    struct Case {
        void (*Action)();
        const char* Pattern;
        const char* LogText;
    } cases[] = {
        {[] {
             auto* p = static_cast<std::uint8_t*>(VA_MEMALLOC(30));
             PokeByte(p + 32, 1); // the end guard
             MemFree(p);
         },
         "FreeMemory Error",
         "FreeMemory Error : "
         "デバッグ領域の破壊を確認しました、メモリの不正なアクセスが発生したことが考えられます"},
        {[] {
             void* p = VA_MEMALLOC(30);
             void* keep = VA_MEMALLOC(30);
             MemFree(p);
             MemFree(p);
             MemFree(keep);
         },
         "FreeMemory Error", "FreeMemory Error : 解放済みのメモリに対して再度解放しようとしました"},
        {[] {
             auto* p = static_cast<std::uint8_t*>(VA_MEMALLOC(300));
             MemFree(p + 48);
         },
         "FreeMemory Error", "FreeMemory Error : メモリタグの MagicID が不正です"},
    };
    for (const Case& c : cases) {
        ScopedLogDirectory dir;
        EXPECT_EXIT(c.Action(), HeapStopped, c.Pattern);
        EXPECT_NE(dir.ReadLog().find(c.LogText), std::string::npos) << dir.ReadLog();
    }
}

TEST(VaMemoryDeathTest, ShutdownReleasesEverythingAndTheHeapsStartAgain) {
    EXPECT_EXIT(
        {
            void* p = VA_MEMALLOC(64);
            (void)p;
            MemShutdown();
            bool cleared = MemGetCount() == 0 && MemGetTotal() == 0;
            void* q = VA_MEMALLOC(64);
            bool works = q != nullptr && MemGetCount() == 1 && HeapOf(q) == &SmallBlockHeap;
            MemFree(q);
            std::_Exit(cleared && works && MemGetCount() == 0 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

} // namespace
