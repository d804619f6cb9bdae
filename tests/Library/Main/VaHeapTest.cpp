#include "VaHeap.h"

#include "HeapTestSupport.h"
#include "LogTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace VaVor;
using VaVorTest::DistanceBelow;
using VaVorTest::HeapStopped;
using VaVorTest::Peek;
using VaVorTest::PokeByte;
using VaVorTest::ScopedLogDirectory;

// Page callbacks that record what the heap asks of the system.
struct PageLog {
    std::vector<std::size_t> Asked;
    int Frees = 0;
    bool Refuse = false;
};

int RecordingAlloc(void* user, PAGE_RECORD* page, std::size_t size) {
    auto* log = static_cast<PageLog*>(user);
    log->Asked.push_back(size);
    return log->Refuse ? -1 : PageAlloc(nullptr, page, size);
}
int RecordingFree(void* user, PAGE_RECORD* page) {
    static_cast<PageLog*>(user)->Frees++;
    return PageFree(nullptr, page);
}

MemTag* NextNeighbourOf(const MemTag& tag) {
    return (tag.Flags & MEMTAG_FLAG_NEXT) ? tag.Next : nullptr;
}

// The bytes a block of this request reaches up to its end guard (R in the heap's terms).
std::size_t Rounded(std::size_t size) {
    return (size + 15) & ~std::size_t(15);
}

class HeapTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(SetUp(HEAP_ALLOC_TLSF, 4194304), 0); }
    void TearDown() override { ReleaseHeap(&heap_); }

    int SetUp(int type, std::size_t unit) {
        return SetupHeap(&heap_, type, 16, 1, unit, &pages_, RecordingAlloc, PageGetAddress, PageGetSize,
                         RecordingFree, nullptr, 0, 0, 0, nullptr, 0, nullptr);
    }
    void* Alloc(std::size_t size) { return AllocFromHeap(&heap_, size, 0, 0, "Source\\Test.cpp", 7, 0); }

    Heap heap_{};
    PageLog pages_;
};

TEST_F(HeapTest, FirstOneByteAllocationJoinsAPieceAndLinksUserAddressToTag) {
    void* p = Alloc(1);
    ASSERT_NE(p, nullptr);
    // R = 16; e = 16 + 1 MB; + the 4 MB unit; + 31 rounded down to 16.
    ASSERT_EQ(pages_.Asked.size(), 1u);
    EXPECT_EQ(pages_.Asked[0], 5242912u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 16, 0u);
    MemTag* tag = FindMemTag(p, 0);
    ASSERT_NE(tag, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uint8_t*>(tag) + DistanceBelow(p), p);
    EXPECT_GE(DistanceBelow(p), UserOffsetMin);
    const MemTag copy = Peek(tag);
    EXPECT_EQ(std::memcmp(copy.Magic, "DMEM", 4), 0);
    EXPECT_STREQ(copy.FileName, "Source\\Test.cpp");
    EXPECT_EQ(GetMemTagLine(tag), 7);
    // The block keeps the size asked for, also when its heap had to grow for it.
    EXPECT_EQ(GetAllocSize(p, 0), 1u);
    EXPECT_EQ(heap_.UseTagNum, 1);
    HeapErrorCheck(&heap_);
}

// An emptied automatic piece stays as the heap's one spare, so allocate / free
// cycles do not go to the system each time; a second emptied piece sends the
// older spare back, and ReleaseHeap gives back the rest.
TEST_F(HeapTest, AnEmptiedPieceStaysAsTheOneSpareUntilAnotherEmpties) {
    void* p = Alloc(100);
    ASSERT_NE(p, nullptr);
    ASSERT_NE(heap_.FirstHeapMem, nullptr);
    HeapMemInfo* first = heap_.FirstHeapMem;
    FreeMemory(p, 0);
    EXPECT_EQ(pages_.Frees, 0);
    ASSERT_EQ(heap_.FirstHeapMem, first);
    EXPECT_EQ(Peek(first).Next, nullptr);
    // The spare is one free block covering its tag area, still in the free lists.
    EXPECT_EQ(heap_.FirstTag, Peek(first).FirstTag);
    EXPECT_EQ(heap_.FreeTagNum, 1);
    EXPECT_EQ(heap_.TotalUseSize, 0);
    EXPECT_EQ(heap_.TotalFreeSize, std::int64_t(Peek(first).TagAreaSize));
    HeapErrorCheck(&heap_);

    // Allocate / free cycles reuse the spare without asking the system again.
    for (int i = 0; i < 100; ++i) {
        void* q = Alloc(100 + std::size_t(i) * 40);
        ASSERT_NE(q, nullptr) << i;
        FreeMemory(q, 0);
    }
    EXPECT_EQ(pages_.Asked.size(), 1u);
    EXPECT_EQ(pages_.Frees, 0);

    // A second piece: when both are empty, the newer stays and the older goes back.
    void* small = Alloc(100);
    void* big = Alloc(8u << 20);
    ASSERT_NE(big, nullptr);
    ASSERT_EQ(pages_.Asked.size(), 2u);
    HeapMemInfo* second = heap_.FirstHeapMem;
    ASSERT_NE(second, first);
    FreeMemory(small, 0);
    EXPECT_EQ(pages_.Frees, 0);
    HeapErrorCheck(&heap_);
    FreeMemory(big, 0);
    EXPECT_EQ(pages_.Frees, 1);
    ASSERT_EQ(heap_.FirstHeapMem, second);
    EXPECT_EQ(Peek(second).Next, nullptr);
    EXPECT_EQ(FindMemTag(small, 0), nullptr);
    EXPECT_EQ(heap_.FreeTagNum, 1);
    EXPECT_EQ(heap_.TotalUseSize, 0);
    EXPECT_EQ(heap_.TotalFreeSize, std::int64_t(Peek(second).TagAreaSize));
    HeapErrorCheck(&heap_);

    // ReleaseHeap gives the spare back as well.
    ReleaseHeap(&heap_);
    EXPECT_EQ(pages_.Frees, 2);
    EXPECT_EQ(heap_.FirstHeapMem, nullptr);
}

TEST_F(HeapTest, TagKeepsTheLastSeventeenCharactersOfThePathAndAnEighteenBitLine) {
    struct Case {
        const char* Path;
        int Line;
        const char* Name;
        int StoredLine;
    } cases[] = {
        {"Source\\Library\\Main\\VaGraph.cpp", 1234, "\\Main\\VaGraph.cpp", 1234},
        {nullptr, 5, "NoName", 5},
        {"x.cpp", 0x3FFFF + 2, "x.cpp", 1},
        {"x.cpp", -8, "x.cpp", 0},
    };
    for (const Case& c : cases) {
        void* p = AllocFromHeap(&heap_, 8, 0, 0, c.Path, c.Line, 0);
        MemTag* tag = FindMemTag(p, 0);
        ASSERT_NE(tag, nullptr);
        const MemTag copy = Peek(tag);
        EXPECT_STREQ(copy.FileName, c.Name);
        EXPECT_EQ(std::strlen(copy.FileName), std::min<std::size_t>(17, std::strlen(c.Name)));
        EXPECT_EQ(GetMemTagLine(tag), c.StoredLine);
    }
}

TEST_F(HeapTest, AllocationIdWrapsAfter24Bits) {
    heap_.AllocCounter = 16777215;
    void* a = Alloc(10);
    void* b = Alloc(10);
    EXPECT_EQ(GetMemTagId(FindMemTag(a, 0)), 16777215u);
    EXPECT_EQ(GetMemTagId(FindMemTag(b, 0)), 0u);
}

TEST_F(HeapTest, AllocationRespectsTheRequestedAlignment) {
    for (std::size_t alignment : {32u, 64u, 4096u}) {
        void* p = AllocFromHeap(&heap_, 24, alignment, 0, "a", 1, 0);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % alignment, 0u) << alignment;
        EXPECT_EQ(Peek(FindMemTag(p, 0)).UserAddress, p);
    }
    EXPECT_EQ(AllocFromHeap(&heap_, 24, HeapMaxAlignment * 2, 0, "a", 1, 0), nullptr);
    EXPECT_EQ(Alloc(0), nullptr);
    HeapErrorCheck(&heap_);
}

TEST_F(HeapTest, RemainderBelowTheSplitSizeStaysInTheBlockAndOneOfItSplits) {
    // A piece of our own whose one free block exceeds the need of a 4,096-byte
    // request by exactly the remainder under test.
    const std::size_t request = 4096;
    const std::size_t need = RoundUp16(UserOffsetMin) + request + HeapGuardSize;
    for (std::size_t remainder : {SplitMinSize - 16, SplitMinSize}) {
        Heap heap{};
        ASSERT_EQ(SetupHeap(&heap, HEAP_ALLOC_TLSF, 16, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                            nullptr, 0, 0, 0, nullptr, 0, nullptr),
                  0);
        std::vector<std::uint8_t> memory(HeapMemInfoAreaSize + need + remainder + 16);
        auto* start =
            reinterpret_cast<std::uint8_t*>(RoundUp16(reinterpret_cast<std::uintptr_t>(memory.data())));
        ASSERT_EQ(JoinHeapMemory(&heap, start, HeapMemInfoAreaSize + need + remainder), 0);
        void* p = AllocFromHeap(&heap, request, 0, 0, "r", 1, 0);
        ASSERT_NE(p, nullptr) << remainder;
        const MemTag tag = Peek(FindMemTag(p, 0));
        if (remainder < SplitMinSize) {
            EXPECT_EQ(tag.Size, need + remainder);
            EXPECT_EQ(heap.FreeTagNum, 0);
            EXPECT_EQ(NextNeighbourOf(tag), nullptr);
        } else {
            EXPECT_EQ(tag.Size, need);
            EXPECT_EQ(heap.FreeTagNum, 1);
            ASSERT_NE(NextNeighbourOf(tag), nullptr);
            EXPECT_EQ(Peek(NextNeighbourOf(tag)).Size, SplitMinSize);
        }
        HeapErrorCheck(&heap);
        FreeMemory(p, 0);
        EXPECT_EQ(heap.FreeTagNum, 1);
        ReleaseHeap(&heap);
    }
}

TEST_F(HeapTest, JoiningTooSmallAPieceIsRefused) {
    std::vector<std::uint8_t> memory(MinHeapPieceSize + 32);
    auto* start = reinterpret_cast<std::uint8_t*>(RoundUp16(reinterpret_cast<std::uintptr_t>(memory.data())));
    ScopedLogDirectory dir;
    EXPECT_EQ(JoinHeapMemory(&heap_, start, MinHeapPieceSize - 16), -1);
    EXPECT_NE(dir.ReadLog().find("ヒープのサイズ( " + std::to_string(MinHeapPieceSize - 16) +
                                 "byte )が小さすぎます、最低でも " + std::to_string(MinHeapPieceSize) +
                                 "byte 必要です"),
              std::string::npos)
        << dir.ReadLog();
    EXPECT_EQ(JoinHeapMemory(&heap_, start, MinHeapPieceSize), 0);
    HeapErrorCheck(&heap_);
    ReleaseHeap(&heap_); // before the memory goes
}

TEST_F(HeapTest, GrowthHalvesTheUnitDownToOneMegabyteAndThenGivesUp) {
    ScopedLogDirectory dir;
    pages_.Refuse = true;
    EXPECT_EQ(Alloc(1), nullptr);
    const std::size_t e = 16 + 1048576;
    std::vector<std::size_t> expected = {e + 4194304 + 16, e + 2097152 + 16, e + 1048576 + 16};
    EXPECT_EQ(pages_.Asked, expected);
    EXPECT_NE(dir.ReadLog().find("ヒープ用メモリの確保に失敗しました\r\n"), std::string::npos)
        << dir.ReadLog();
    // Sizes no 32-bit block can hold, or whose search class lies beyond the
    // index's last class, are refused before the system is asked.
    for (std::size_t size : {std::size_t(1) << 40, std::size_t(0xFFFFFE00u), std::size_t(0xFC000000u)}) {
        pages_.Asked.clear();
        EXPECT_EQ(Alloc(size), nullptr) << size;
        EXPECT_TRUE(pages_.Asked.empty()) << size;
    }
    HeapErrorCheck(&heap_);
}

// Realloc paths: same size, in place (shrink, grow into the room, grow into a
// free next neighbour), and moving.
TEST_F(HeapTest, ReallocKeepsTheAddressWhenItCanAndTheDataAlways) {
    auto* a = static_cast<std::uint8_t*>(Alloc(100));
    auto* b = static_cast<std::uint8_t*>(Alloc(100));
    auto* c = static_cast<std::uint8_t*>(Alloc(100));
    for (int i = 0; i < 100; ++i) a[i] = std::uint8_t(i);

    std::uint32_t idBefore = GetMemTagId(FindMemTag(a, 0));
    EXPECT_EQ(ReallocMemory(a, 0, 100, 0, "same", 3), a);
    EXPECT_NE(GetMemTagId(FindMemTag(a, 0)), idBefore);
    EXPECT_STREQ(Peek(FindMemTag(a, 0)).FileName, "same");

    // Shrinking keeps the address.
    EXPECT_EQ(ReallocMemory(a, 0, 40, 0, "s", 1), a);
    EXPECT_EQ(GetAllocSize(a, 0), 40u);
    // Growing into the room given up just now keeps it too.
    EXPECT_EQ(ReallocMemory(a, 0, 100, 0, "s", 1), a);
    HeapErrorCheck(&heap_);

    // Growing into a free next neighbour keeps the address.
    FreeMemory(b, 0);
    EXPECT_EQ(ReallocMemory(a, 0, 180, 0, "g", 2), a);
    for (int i = 0; i < 40; ++i) ASSERT_EQ(a[i], std::uint8_t(i));
    HeapErrorCheck(&heap_);

    // With a used neighbour the block moves; the data goes with it.
    auto* moved = static_cast<std::uint8_t*>(ReallocMemory(a, 0, 5000, 0, "m", 3));
    ASSERT_NE(moved, nullptr);
    EXPECT_NE(moved, a);
    for (int i = 0; i < 40; ++i) ASSERT_EQ(moved[i], std::uint8_t(i));
    EXPECT_EQ(GetAllocSize(moved, 0), 5000u);
    EXPECT_EQ(heap_.UseTagNum, 2);

    // Size 0 and a null address give null; the block stays valid.
    EXPECT_EQ(ReallocMemory(moved, 0, 0, 0, "z", 4), nullptr);
    EXPECT_EQ(ReallocMemory(nullptr, 0, 10, 0, "z", 4), nullptr);
    EXPECT_EQ(GetAllocSize(moved, 0), 5000u);
    FreeMemory(moved, 0);
    FreeMemory(c, 0);
    EXPECT_EQ(heap_.UseTagNum, 0);
    // The emptied piece stays as the spare; ReleaseHeap gives it back.
    EXPECT_EQ(pages_.Frees, 0);
    EXPECT_EQ(heap_.TotalUseSize, 0);
    HeapErrorCheck(&heap_);
    ReleaseHeap(&heap_);
    EXPECT_EQ(pages_.Frees, 1);
}

TEST_F(HeapTest, DumpWritesOneLinePerUsedBlockInTheBlockLineFormat) {
    ScopedLogDirectory dir;
    auto* p = static_cast<std::uint8_t*>(
        AllocFromHeap(&heap_, 3, 0, 0, "Source\\Library\\Main\\VaSound.cpp", 321, 0));
    p[0] = 0x01;
    p[1] = 0xAB;
    p[2] = 0x7F;
    AllocFromHeap(&heap_, 50, 0, 0, "hidden.cpp", 9, 1);
    HeapDump(&heap_);
    const MemTag tag = Peek(FindMemTag(p, 0));
    char expected[512];
    std::snprintf(
        expected, sizeof(expected),
        "\tsize:%10d(%10.3fkb)  user size:%10d(%10.3fkb)  time:%05d  file:%-26s  line:%-6d  ID:%-5d  "
        "addr:%08llx  data:[01 ab 7f]\r\n",
        int(tag.Size), double(float(tag.Size) / 1024.0f), 3, double(3.0f / 1024.0f), 0, "\\Main\\VaSound.cpp",
        321, 0, static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(p)));
    std::string log = dir.ReadLog();
    EXPECT_NE(log.find(expected), std::string::npos) << log << "\nexpected: " << expected;
    EXPECT_EQ(log.find("hidden.cpp"), std::string::npos);
    EXPECT_EQ(log.find("file:"), log.rfind("file:")) << "one line only";
}

// Heavy random use over every form the heap offers: data never overlaps,
// totals and counts stay right, the check passes, and every piece goes back.
struct HeapForm {
    const char* Name;
    int Type;
    bool Separate;
};

class HeapFormTest : public testing::TestWithParam<HeapForm> {};

TEST_P(HeapFormTest, RandomUseKeepsTheHeapConsistent) {
    const HeapForm form = GetParam();
    Heap heap{};
    PageLog pages;
    std::vector<MemTag> tags(form.Separate ? 20000 : 0);
    std::vector<HeapMemInfo> infos(form.Separate ? 64 : 0);
    ASSERT_EQ(SetupHeap(&heap, form.Type, 16, 1, 1048576, &pages, RecordingAlloc, PageGetAddress, PageGetSize,
                        RecordingFree, nullptr, 0, form.Separate, int(tags.size()), tags.data(),
                        int(infos.size()), infos.data()),
              0);

    struct Live {
        std::uint8_t* Data;
        std::size_t Size;
        std::uint8_t Fill;
    };
    std::vector<Live> live;
    std::mt19937 random(1234);
    auto pickSize = [&] {
        int kind = int(random() % 100);
        if (kind < 70) return std::size_t(1 + random() % 256);
        if (kind < 95) return std::size_t(257 + random() % 8000);
        return std::size_t(8193 + random() % 300000);
    };
    auto verify = [](const Live& block, std::size_t bytes) {
        for (std::size_t i = 0; i < bytes; ++i)
            if (block.Data[i] != std::uint8_t(block.Fill + i)) return false;
        return true;
    };
    std::int64_t userTotal = 0;
    for (int step = 0; step < 6000; ++step) {
        int action = int(random() % 10);
        if (action < 5 || live.size() < 8) {
            std::size_t size = pickSize();
            int fromTop = form.Type == HEAP_ALLOC_FIRST_FIT ? int(random() % 2) : 0;
            std::size_t alignment = random() % 8 == 0 ? 64 : 0;
            auto* p =
                static_cast<std::uint8_t*>(AllocFromHeap(&heap, size, alignment, fromTop, "r", step, 0));
            ASSERT_NE(p, nullptr) << step;
            if (alignment) {
                ASSERT_EQ(reinterpret_cast<std::uintptr_t>(p) % alignment, 0u);
            }
            Live block{p, size, std::uint8_t(step)};
            for (std::size_t i = 0; i < size; ++i) p[i] = std::uint8_t(block.Fill + i);
            live.push_back(block);
            userTotal += std::int64_t(size);
        } else if (action < 8) {
            std::size_t index = random() % live.size();
            ASSERT_TRUE(verify(live[index], live[index].Size)) << step;
            ASSERT_EQ(GetAllocSize(live[index].Data, 0), live[index].Size);
            FreeMemory(live[index].Data, 0);
            userTotal -= std::int64_t(live[index].Size);
            live[index] = live.back();
            live.pop_back();
        } else {
            std::size_t index = random() % live.size();
            Live& block = live[index];
            std::size_t size = pickSize();
            auto* p = static_cast<std::uint8_t*>(ReallocMemory(block.Data, 0, size, 0, "re", step));
            ASSERT_NE(p, nullptr) << step;
            Live moved{p, block.Size, block.Fill};
            ASSERT_TRUE(verify(moved, std::min(size, block.Size))) << step;
            userTotal += std::int64_t(size) - std::int64_t(block.Size);
            block = Live{p, size, std::uint8_t(step)};
            for (std::size_t i = 0; i < size; ++i) p[i] = std::uint8_t(block.Fill + i);
        }
        if (step % 500 == 0) {
            HeapErrorCheck(&heap);
            ASSERT_EQ(heap.UseTagNum, int(live.size()));
        }
    }
    HeapErrorCheck(&heap);
    std::int64_t counted = 0;
    for (MemTag* tag = heap.FirstUseTag; tag; tag = Peek(tag).ListNext) counted += Peek(tag).UserSize;
    EXPECT_EQ(counted, userTotal);

    for (const Live& block : live) {
        ASSERT_TRUE(verify(block, block.Size));
        FreeMemory(block.Data, 0);
    }
    EXPECT_EQ(heap.UseTagNum, 0);
    EXPECT_EQ(heap.TotalUseSize, 0);
    // One emptied piece stays as the spare, with its single free block; the rest went back.
    ASSERT_NE(heap.FirstHeapMem, nullptr);
    EXPECT_EQ(Peek(heap.FirstHeapMem).Next, nullptr);
    EXPECT_EQ(heap.FreeTagNum, 1);
    EXPECT_EQ(heap.TotalFreeSize, std::int64_t(Peek(heap.FirstHeapMem).TagAreaSize));
    EXPECT_EQ(pages.Frees, int(pages.Asked.size()) - 1);
    if (form.Separate) {
        EXPECT_EQ(heap.SepTagArrayUseNum, 1);
        EXPECT_EQ(heap.SepHeapMemArrayUseNum, 1);
    }
    HeapErrorCheck(&heap);
    ReleaseHeap(&heap);
    EXPECT_EQ(pages.Frees, int(pages.Asked.size()));
}

INSTANTIATE_TEST_SUITE_P(Forms, HeapFormTest,
                         testing::Values(HeapForm{"Tlsf", HEAP_ALLOC_TLSF, false},
                                         HeapForm{"FirstFit", HEAP_ALLOC_FIRST_FIT, false},
                                         HeapForm{"TlsfSeparate", HEAP_ALLOC_TLSF, true},
                                         HeapForm{"FirstFitSeparate", HEAP_ALLOC_FIRST_FIT, true}),
                         [](const testing::TestParamInfo<HeapForm>& info) {
                             return std::string(info.param.Name);
                         });

TEST(HeapBits, HighestLowestAndCount) {
    struct Case {
        std::uint32_t Value;
        int Highest, Lowest, Count;
    } cases[] = {{0, -1, -1, 0},
                 {1, 0, 0, 1},
                 {0x80000000u, 31, 31, 1},
                 {0x00F0F000u, 23, 12, 8},
                 {0xFFFFFFFFu, 31, 0, 32}};
    for (const Case& c : cases) {
        EXPECT_EQ(HighestBitIndex(c.Value), c.Highest) << c.Value;
        EXPECT_EQ(LowestBitIndex(c.Value), c.Lowest) << c.Value;
        EXPECT_EQ(CountBits32(c.Value), c.Count) << c.Value;
    }
}

// ---- Integrity failures: the message reaches standard error and the log, and the program stops ----

class HeapDeathTest : public HeapTest {
protected:
    // The program stops (exit code -1, or an abort in the sanitizer build), standard error
    // matches the pattern and the log holds the text.
    void ExpectStop(void (*action)(Heap*), const char* pattern, const char* logText) {
        ScopedLogDirectory dir;
        EXPECT_EXIT(action(&heap_), HeapStopped, pattern);
        EXPECT_NE(dir.ReadLog().find(logText), std::string::npos) << dir.ReadLog();
    }
    static void* Block(Heap* heap, std::size_t size) {
        return AllocFromHeap(heap, size, 0, 0, "Source\\Victim.cpp", 77, 0);
    }
};

TEST_F(HeapDeathTest, DamagedGuardsAreReportedWithTheBlockLine) {
    // Writing one byte past the rounded user area hits the end guard.
    ExpectStop(
        [](Heap* heap) {
            auto* p = static_cast<std::uint8_t*>(Block(heap, 20));
            PokeByte(p + Rounded(20), 0);
            FreeMemory(p, 0);
        },
        "FreeMemory Error",
        "FreeMemory Error : "
        "デバッグ領域の破壊を確認しました、メモリの不正なアクセスが発生したことが考えられます");
    // Writing below the user address hits the front guard.
    ExpectStop(
        [](Heap* heap) {
            auto* p = static_cast<std::uint8_t*>(Block(heap, 20));
            MemTag* tag = FindMemTag(p, 0);
            PokeByte(reinterpret_cast<std::uint8_t*>(tag) + MemTagSize + 3, 0);
            ReallocMemory(p, 0, 500, 0, "x", 1);
        },
        "ReallocMemory Error",
        "ReallocMemory Error : "
        "デバッグ領域の破壊を確認しました、メモリの不正なアクセスが発生したことが考えられます");
    // The consistency check finds it without a free.
    ExpectStop(
        [](Heap* heap) {
            auto* p = static_cast<std::uint8_t*>(Block(heap, 64));
            Block(heap, 64);
            PokeByte(p + Rounded(64) + 5, 0x55);
            HeapErrorCheck(heap);
        },
        "HeapErrorCheck Error",
        "HeapErrorCheck Error : "
        "デバッグ領域の破壊を確認しました、メモリの不正なアクセスが発生したことが考えられます");
    // The block's line follows the message.
    ExpectStop(
        [](Heap* heap) {
            auto* p = static_cast<std::uint8_t*>(Block(heap, 20));
            PokeByte(p + Rounded(20), 0);
            FreeMemory(p, 0);
        },
        "Victim\\.cpp +line:77 ", "file:Source\\Victim.cpp     ");
}

TEST_F(HeapDeathTest, DoubleFreeAndWrongAddressesAreReported) {
    ExpectStop(
        [](Heap* heap) {
            void* p = Block(heap, 40);
            Block(heap, 40);
            FreeMemory(p, 0);
            FreeMemory(p, 0);
        },
        "FreeMemory Error", "FreeMemory Error : 解放済みのメモリに対して再度解放しようとしました");
    ExpectStop(
        [](Heap* heap) {
            auto* p = static_cast<std::uint8_t*>(Block(heap, 400));
            std::memset(p, 0, 400);
            FreeMemory(p + 32, 0);
        },
        "FreeMemory Error", "FreeMemory Error : メモリタグの MagicID が不正です");
    ExpectStop(
        [](Heap* heap) {
            auto* p = static_cast<std::uint8_t*>(Block(heap, 400));
            FreeMemory(p + 8, 0);
        },
        "FreeMemory Error", "FreeMemory Error : メモリタグの MagicID が不正です");
    // The emptied piece stays as the spare: freeing its block again is a double free.
    ExpectStop(
        [](Heap* heap) {
            void* p = Block(heap, 40);
            FreeMemory(p, 0);
            FreeMemory(p, 0);
        },
        "FreeMemory Error", "FreeMemory Error : 解放済みのメモリに対して再度解放しようとしました");
    // The piece went back to the system once a newer piece emptied: reported, not followed.
    ExpectStop(
        [](Heap* heap) {
            void* p = Block(heap, 40);
            void* big = Block(heap, 8u << 20);
            FreeMemory(p, 0);
            FreeMemory(big, 0);
            FreeMemory(p, 0);
        },
        "FreeMemory Error", "FreeMemory Error : メモリタグの MagicID が不正です");
    ExpectStop(
        [](Heap*) {
            static std::uint8_t notOurs[256];
            FreeMemory(notOurs + 128, 0);
        },
        "FreeMemory Error", "FreeMemory Error : メモリタグの MagicID が不正です");
    ExpectStop(
        [](Heap* heap) {
            void* p = Block(heap, 40);
            Block(heap, 40);
            FreeMemory(p, 0);
            GetAllocSize(p, 0);
        },
        "GetAllocSize Error",
        "GetAllocSize Error : 解放済みのメモリに対して確保メモリサイズの取得を行おうとしました");
    // A freed block asked for its old size is refused, not stamped used again.
    ExpectStop(
        [](Heap* heap) {
            void* p = Block(heap, 40);
            Block(heap, 40);
            FreeMemory(p, 0);
            ReallocMemory(p, 0, 40, 0, "x", 1);
        },
        "ReallocMemory Error", "ReallocMemory Error : 解放済みのメモリに対して再確保をしようとしました");
}

TEST_F(HeapDeathTest, InconsistentCountsAreReportedByTheCheck) {
    ExpectStop(
        [](Heap* heap) {
            Block(heap, 40);
            heap->UseTagNum++;
            HeapErrorCheck(heap);
        },
        "HeapErrorCheck Error",
        "HeapErrorCheck Error : 使用メモリタグの数が一致しません  UseNum:1  Heap->UseTagNum:2");
    ExpectStop(
        [](Heap* heap) {
            Block(heap, 40);
            heap->TotalFreeSize -= 16;
            HeapErrorCheck(heap);
        },
        "HeapErrorCheck Error", "HeapErrorCheck Error : 総メモリサイズが一致しません  TotalSize:");
}

} // namespace
