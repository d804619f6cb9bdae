/*
 * Exercises a byte ring buffer by setting its fields directly, calling one operation, then
 * checking both the bytes and the positions. Make often places the stored bytes across the end of
 * a ten-byte block, where wrapping matters, and because those bytes hold their own offsets a wrong
 * position shows up as a wrong value. Tests of an initially empty ring start from RingBufferInit
 * instead. The one ring in the fixture is released by TearDown after each test.
 */
#include "VaRingBuffer.h"

#include "LogTestSupport.h"
#include "VaMemory.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

using namespace VaVor;

namespace {

// A ring of the given capacity whose bytes hold their own offsets, with a
// chosen read position and stored count.
class VaRingBuffer : public testing::Test {
protected:
    // The capacity must be above zero, since it is a divisor below, and stored must not exceed it.
    // Call this once per test: a second call would overwrite Data and lose the first block.
    void Make(int capacity, int readPosition, int stored) {
        RingBufferInit(&ring_);
        ring_.Data = static_cast<unsigned char*>(VA_MEMALLOC(static_cast<std::size_t>(capacity)));
        for (int i = 0; i < capacity; ++i) ring_.Data[i] = static_cast<unsigned char>(i);
        ring_.Capacity = capacity;
        ring_.ReadPosition = readPosition;
        ring_.StoredBytes = stored;
        // Position 8 with 4 stored of 10 gives 12 % 10 = 2. Empty and full rings both end up with
        // equal positions, so only StoredBytes tells them apart.
        ring_.WritePosition = (readPosition + stored) % capacity;
    }
    // Also runs after the test that has already released the ring, so a second release must cope
    // with cleared fields.
    void TearDown() override { RingBufferRelease(&ring_); }

    RING_BUFFER ring_{};
};

TEST_F(VaRingBuffer, ReadWrapsAtTheCapacity) {
    Make(10, 8, 4);
    unsigned char out[4] = {};
    ASSERT_EQ(RingBufferRead(&ring_, out, 4, 0), 0);
    const unsigned char expected[4] = {8, 9, 0, 1};
    EXPECT_EQ(std::memcmp(out, expected, 4), 0);
    EXPECT_EQ(ring_.ReadPosition, 2);
    EXPECT_EQ(ring_.StoredBytes, 0);
}

TEST_F(VaRingBuffer, PeekCopiesWithoutConsuming) {
    Make(10, 8, 4);
    unsigned char out[4] = {};
    // The last argument 1 makes the read a peek; with 0 the same call would move ReadPosition to 2
    // and empty the ring.
    ASSERT_EQ(RingBufferRead(&ring_, out, 4, 1), 0);
    EXPECT_EQ(out[3], 1);
    EXPECT_EQ(ring_.ReadPosition, 8);
    EXPECT_EQ(ring_.WritePosition, 2);
    EXPECT_EQ(ring_.StoredBytes, 4);
}

TEST_F(VaRingBuffer, ReadingMoreThanIsStoredFailsAndCopiesNothing) {
    Make(10, 3, 2);
    // The 0xEE marker differs from the stored bytes 3 and 4, so even a partial copy before the
    // failure would be noticed.
    unsigned char out[3] = {0xEE, 0xEE, 0xEE};
    EXPECT_EQ(RingBufferRead(&ring_, out, 3, 0), -1);
    EXPECT_EQ(out[0], 0xEE);
    EXPECT_EQ(RingBufferRead(&ring_, out, -1, 0), -1);
    EXPECT_EQ(ring_.StoredBytes, 2);
    EXPECT_EQ(ring_.ReadPosition, 3);
}

TEST_F(VaRingBuffer, ReadEndingExactlyAtTheCapacityContinuesFromZero) {
    Make(10, 6, 6);
    unsigned char out[6] = {};
    ASSERT_EQ(RingBufferRead(&ring_, out, 4, 0), 0); // 6..9
    EXPECT_EQ(out[3], 9);
    ASSERT_EQ(RingBufferRead(&ring_, out, 2, 0), 0); // the position at the capacity means 0
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 1);
    EXPECT_EQ(ring_.ReadPosition, 2);
}

TEST_F(VaRingBuffer, FirstReserveOfAnEmptyRingAllocates1001Bytes) {
    RingBufferInit(&ring_);
    // Growth is 3/2 of the stored bytes plus the request plus 1000, here 0 + 1 + 1000.
    ASSERT_EQ(RingBufferReserve(&ring_, 1), 0);
    EXPECT_NE(ring_.Data, nullptr);
    EXPECT_EQ(ring_.Capacity, 1001);
    EXPECT_EQ(RingBufferReserve(&ring_, 1001), 0); // fits: nothing changes
    EXPECT_EQ(ring_.Capacity, 1001);
}

TEST_F(VaRingBuffer, GrowingUnwrapsTheStoredBytesToTheStart) {
    Make(10, 8, 4);
    // The request is for room beyond the 4 bytes already stored: 4 + 10 exceeds the capacity of
    // 10, so the ring must grow.
    ASSERT_EQ(RingBufferReserve(&ring_, 10), 0);
    EXPECT_EQ(ring_.Capacity, 4 * 3 / 2 + 10 + 1000);
    EXPECT_EQ(ring_.ReadPosition, 0);
    EXPECT_EQ(ring_.WritePosition, 4);
    const unsigned char expected[4] = {8, 9, 0, 1};
    EXPECT_EQ(std::memcmp(ring_.Data, expected, 4), 0);
}

TEST_F(VaRingBuffer, FailedGrowthKeepsTheStoredDataAndLogsTheSize) {
    // The failure is logged: the log goes to a folder of its own, not the working folder.
    VaVorTest::ScopedLogDirectory logDirectory;
    Make(10, 8, 4);
    const unsigned char* data = ring_.Data;
    // The size formula gives 6 + (INT_MAX - 100) + 1000, which is 906 past INT_MAX. The size in
    // the log is therefore held at INT_MAX instead of wrapping to a negative number.
    EXPECT_EQ(RingBufferReserve(&ring_, INT_MAX - 100), -1);
    EXPECT_NE(logDirectory.ReadLog().find(
                  ":リングバッファの再確保に失敗しました(確保しようとしたサイズ 2147483647 byte)\r\n"),
              std::string::npos)
        << logDirectory.ReadLog();
    EXPECT_EQ(ring_.Data, data);
    EXPECT_EQ(ring_.Capacity, 10);
    EXPECT_EQ(ring_.StoredBytes, 4);
    unsigned char out[4] = {};
    ASSERT_EQ(RingBufferRead(&ring_, out, 4, 0), 0);
    EXPECT_EQ(out[0], 8);
    EXPECT_EQ(out[3], 1);
}

TEST_F(VaRingBuffer, WritesWrapAndReadBackInOrder) {
    Make(10, 7, 0);
    const unsigned char in[5] = {'a', 'b', 'c', 'd', 'e'};
    // Offsets 7 to 9 take a, b and c; d and e continue at 0 and 1, which leaves the write position
    // at 2.
    ASSERT_EQ(RingBufferWrite(&ring_, in, 5), 0);
    EXPECT_EQ(ring_.Capacity, 10); // it fitted
    EXPECT_EQ(ring_.WritePosition, 2);
    EXPECT_EQ(ring_.Data[9], 'c');
    EXPECT_EQ(ring_.Data[0], 'd');
    unsigned char out[5] = {};
    ASSERT_EQ(RingBufferRead(&ring_, out, 5, 0), 0);
    EXPECT_EQ(std::memcmp(out, in, 5), 0);
}

TEST_F(VaRingBuffer, ManyWritesAndReadsKeepTheByteStream) {
    RingBufferInit(&ring_);
    std::vector<unsigned char> written, read;
    unsigned char next = 0;
    for (int round = 0; round < 200; ++round) {
        // Counts run from 1 to 700, so some writes fit and others force growth while older bytes
        // are still stored.
        const int count = (round * 37) % 700 + 1;
        std::vector<unsigned char> chunk(static_cast<std::size_t>(count));
        for (auto& byte : chunk) byte = next++;
        ASSERT_EQ(RingBufferWrite(&ring_, chunk.data(), count), 0);
        written.insert(written.end(), chunk.begin(), chunk.end());
        // Taking only two thirds leaves a remainder that the next write must follow in order. In
        // round 0 one byte is stored and 1 * 2 / 3 is 0, so a read of zero bytes must succeed too.
        const int take = ring_.StoredBytes * 2 / 3;
        std::vector<unsigned char> out(static_cast<std::size_t>(take));
        ASSERT_EQ(RingBufferRead(&ring_, out.data(), take, 0), 0);
        read.insert(read.end(), out.begin(), out.end());
    }
    std::vector<unsigned char> rest(static_cast<std::size_t>(ring_.StoredBytes));
    ASSERT_EQ(RingBufferRead(&ring_, rest.data(), ring_.StoredBytes, 0), 0);
    read.insert(read.end(), rest.begin(), rest.end());
    EXPECT_EQ(read, written);
}

TEST_F(VaRingBuffer, ReleaseClearsEveryField) {
    Make(10, 4, 3);
    EXPECT_EQ(RingBufferRelease(&ring_), 0);
    EXPECT_EQ(ring_.Data, nullptr);
    EXPECT_EQ(ring_.Capacity, 0);
    EXPECT_EQ(ring_.StoredBytes, 0);
    EXPECT_EQ(ring_.ReadPosition, 0);
    EXPECT_EQ(ring_.WritePosition, 0);
}

} // namespace
