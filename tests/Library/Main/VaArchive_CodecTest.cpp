#include "VaArchive_Codec.h"

#include "VaArchiveTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace VaVor;

namespace {

using ArchiveTest::RandomBytes;
using Bytes = std::vector<std::uint8_t>;

Bytes EncodeLz(const Bytes& input) {
    Bytes out(GetArchiveLzBound(input.size()));
    const std::int64_t size = EncodeArchiveLz(input.data(), input.size(), out.data(), out.size());
    EXPECT_GE(size, static_cast<std::int64_t>(ArchiveLzHeaderSize));
    out.resize(size < 0 ? 0 : static_cast<std::size_t>(size));
    return out;
}

Bytes EncodeHuffman(const Bytes& input) {
    const std::int64_t size = EncodeArchiveHuffman(input.data(), input.size(), nullptr, 0);
    EXPECT_GT(size, 0);
    Bytes out(static_cast<std::size_t>(size));
    EXPECT_EQ(EncodeArchiveHuffman(input.data(), input.size(), out.data(), out.size()), size);
    return out;
}

// Decodes through the two-call protocol: size first, then into exactly N bytes.
bool DecodeLz(const Bytes& coded, Bytes* out) {
    const std::int64_t n = DecodeArchiveLz(coded.data(), coded.size(), nullptr, 0);
    if (n < 0) return false;
    out->assign(static_cast<std::size_t>(n), 0);
    return DecodeArchiveLz(coded.data(), coded.size(), out->data(), out->size()) == n;
}

bool DecodeHuffman(const Bytes& coded, Bytes* out) {
    const std::int64_t n = DecodeArchiveHuffman(coded.data(), coded.size(), nullptr, 0);
    if (n < 0 || n > (1 << 26)) return false;
    out->assign(static_cast<std::size_t>(n), 0);
    return DecodeArchiveHuffman(coded.data(), coded.size(), out->data(), out->size()) == n;
}

// Text-like data with long repeats, short repeats and noise.
Bytes RepetitiveBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    const std::string words[] = {"the ", "archive ", "member ", "\x41\x41", "map ", "\n", "event "};
    Bytes out;
    while (out.size() < size) {
        if (random() % 10 == 0 && out.size() > 100) {
            const std::size_t from = random() % (out.size() - 50);
            out.insert(out.end(), out.begin() + from, out.begin() + from + 40);
        } else {
            const std::string& w = words[random() % 7];
            out.insert(out.end(), w.begin(), w.end());
        }
    }
    out.resize(size);
    return out;
}

struct RoundTripCase {
    const char* Name;
    Bytes Data;
};

std::vector<RoundTripCase> RoundTripCases() {
    std::vector<RoundTripCase> cases;
    cases.push_back({"empty", {}});
    cases.push_back({"one byte", {0x41}});
    cases.push_back({"random 64 KB", RandomBytes(65536, 1)});
    cases.push_back({"random small alphabet", RandomBytes(100000, 2, 5)});
    cases.push_back({"repetitive", RepetitiveBytes(300000, 3)});
    cases.push_back({"one value run", Bytes(70000, 0x00)});
    cases.push_back({"all values", [] {
                         Bytes b;
                         for (int i = 0; i < 256 * 40; ++i) b.push_back(static_cast<std::uint8_t>(i));
                         return b;
                     }()});
    cases.push_back({"several MB", [] {
                         Bytes b = RepetitiveBytes(3 << 20, 4);
                         Bytes noise = RandomBytes(1 << 20, 5);
                         b.insert(b.begin() + (1 << 20), noise.begin(), noise.end());
                         return b;
                     }()});
    return cases;
}

} // namespace

TEST(VaArchiveCodec, Crc32KnownValues) {
    EXPECT_EQ(ComputeCrc32("", 0), 0u);
    EXPECT_EQ(ComputeCrc32("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(ComputeCrc32("The quick brown fox jumps over the lazy dog", 43), 0x414FA339u);
    const std::uint8_t zero = 0;
    EXPECT_EQ(ComputeCrc32(&zero, 1), 0xD202EF8Du);
}

TEST(VaArchiveCodec, LzRoundTrips) {
    for (const auto& c : RoundTripCases()) {
        SCOPED_TRACE(c.Name);
        const Bytes coded = EncodeLz(c.Data);
        Bytes decoded;
        ASSERT_TRUE(DecodeLz(coded, &decoded));
        EXPECT_TRUE(decoded == c.Data);
    }
    // Repeats are found: a long run codes to a small fraction of its size.
    EXPECT_LT(EncodeLz(Bytes(70000, 7)).size(), 200u);
}

TEST(VaArchiveCodec, HuffmanRoundTrips) {
    for (const auto& c : RoundTripCases()) {
        SCOPED_TRACE(c.Name);
        const Bytes coded = EncodeHuffman(c.Data);
        Bytes decoded;
        ASSERT_TRUE(DecodeHuffman(coded, &decoded));
        EXPECT_TRUE(decoded == c.Data);
    }
    // A skewed alphabet codes in fewer bits per byte.
    const Bytes skewed = RandomBytes(100000, 9, 4);
    EXPECT_LT(EncodeHuffman(skewed).size(), 100000u / 3);
}

TEST(VaArchiveCodec, HuffmanScalesCountsAboveSixteenBits) {
    // One value appears far more often than 65,535 times, others rarely: the
    // rare ones must keep a count and a code.
    Bytes data(300000, 'a');
    data[5] = 'b';
    data[299999] = 'c';
    Bytes decoded;
    ASSERT_TRUE(DecodeHuffman(EncodeHuffman(data), &decoded));
    EXPECT_TRUE(decoded == data);
}

TEST(VaArchiveCodec, LzDecoderCases) {
    struct Case {
        const char* Name;
        Bytes Stream;
        Bytes Expected;
    };
    const Case cases[] = {
        {"empty", {0, 0, 0, 0, 9, 0, 0, 0, 0x55}, {}},
        {"escape twice is the escape byte", {1, 0, 0, 0, 11, 0, 0, 0, 0x41, 0x41, 0x41}, {0x41}},
        // Code 0x42 after escape 0x41 is v = 0x41: length base 8, offset code 1.
        {"code above escape",
         {2 + 12, 0, 0, 0, 15, 0, 0, 0, 0x41, 'x', 'y', 0x41, 0x42, 1, 0},
         [] {
             Bytes b = {'x', 'y'};
             for (int i = 0; i < 12; ++i) b.push_back(i % 2 ? 'y' : 'x');
             return b;
         }()},
        // Distance 1, length 10 after 0x61: v = (6 << 3) | 0.
        {"overlapping run", {11, 0, 0, 0, 13, 0, 0, 0, 0xF0, 0x61, 0xF0, 48, 0}, Bytes(11, 0x61)},
        // Extra length byte: base = 3 | (2 << 5) = 67, length 71.
        {"extra length byte",
         {72, 0, 0, 0, 14, 0, 0, 0, 0xF0, 0x62, 0xF0, (3 << 3) | 4, 2, 0},
         Bytes(72, 0x62)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Bytes decoded;
        ASSERT_TRUE(DecodeLz(c.Stream, &decoded));
        EXPECT_TRUE(decoded == c.Expected);
    }
}

TEST(VaArchiveCodec, LzDecoderRefusesDamagedStreams) {
    struct Case {
        const char* Name;
        Bytes Stream;
        std::size_t OutputSize;
    };
    const Case cases[] = {
        {"shorter than the header", {0, 0, 0, 0, 9, 0, 0}, 0},
        {"coded size below the header", {0, 0, 0, 0, 8, 0, 0, 0, 0x55}, 0},
        {"coded size past the buffer", {1, 0, 0, 0, 20, 0, 0, 0, 0x55, 1}, 1},
        {"distance before the start", {5, 0, 0, 0, 12, 0, 0, 0, 0xF0, 0x61, 0xF0, 8, 1}, 5},
        {"length past N", {5, 0, 0, 0, 13, 0, 0, 0, 0xF0, 0x61, 0xF0, 48, 0}, 5},
        {"offset code 3", {9, 0, 0, 0, 13, 0, 0, 0, 0xF0, 0x61, 0xF0, 3, 0}, 9},
        {"escape at the end", {1, 0, 0, 0, 10, 0, 0, 0, 0xF0, 0xF0}, 1},
        {"offset cut short", {9, 0, 0, 0, 13, 0, 0, 0, 0xF0, 0x61, 0x61, 0xF0, 1}, 9},
        {"fewer bytes than N", {3, 0, 0, 0, 10, 0, 0, 0, 0xF0, 0x61}, 3},
        {"more literals than N", {1, 0, 0, 0, 11, 0, 0, 0, 0xF0, 0x61, 0x62}, 1},
        {"output smaller than N", {2, 0, 0, 0, 11, 0, 0, 0, 0xF0, 0x61, 0x62}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Bytes out(c.OutputSize + 1);
        EXPECT_EQ(DecodeArchiveLz(c.Stream.data(), c.Stream.size(), out.data(), c.OutputSize), -1);
    }
}

TEST(VaArchiveCodec, HuffmanBitReaderIsMostSignificantFirst) {
    const std::uint8_t data[] = {0xA5, 0x0F};
    HUFFMAN_BIT_READER reader{data, 2, 0, 0, 0};
    EXPECT_EQ(ReadHuffmanBits(&reader, 0), 0u);
    EXPECT_EQ(ReadHuffmanBits(&reader, 3), 0b101u);
    EXPECT_EQ(ReadHuffmanBits(&reader, 9), 0b001010000u);
    EXPECT_EQ(reader.Overrun, 0);
    EXPECT_EQ(ReadHuffmanBits(&reader, 8), 0b11110000u);
    EXPECT_EQ(reader.Overrun, 1);
}

TEST(VaArchiveCodec, HuffmanHandBuiltBlocks) {
    // Header fields, most significant bit first: n - 1, N, m - 1, the skipped
    // number, count 0, then 255 deltas (w = 0, sign 0, 2 bits of 0) = 4 + 2 bits.
    auto makeBlock = [](std::uint64_t decodedSize, int countOfValue, std::uint16_t count, const Bytes& data) {
        std::vector<int> bits;
        auto put = [&](std::uint64_t value, int n) {
            for (int i = n - 1; i >= 0; --i) bits.push_back(static_cast<int>((value >> i) & 1));
        };
        put(7, 6);
        put(decodedSize, 8);
        put(0, 6);
        put(1, 1);
        std::uint16_t previous = 0;
        for (int b = 0; b < 256; ++b) {
            const std::uint16_t value = b == countOfValue ? count : 0;
            const bool down = value < previous;
            put(7, 3);
            if (b > 0)
                put(down ? 1 : 0, 1);
            else
                put(0, 1);
            put(down ? previous - value : value - previous, 16);
            previous = value;
        }
        Bytes block((bits.size() + 7) / 8, 0);
        for (std::size_t i = 0; i < bits.size(); ++i)
            if (bits[i]) block[i / 8] |= static_cast<std::uint8_t>(0x80 >> (i % 8));
        block.insert(block.end(), data.begin(), data.end());
        return block;
    };
    Bytes out;
    // N = 0 decodes to nothing.
    ASSERT_TRUE(DecodeHuffman(makeBlock(0, 0, 0, {}), &out));
    EXPECT_TRUE(out.empty());
    // Only 'Z' has a count: every other weight is 0, so the zero-weight leaves
    // pair up first and 'Z' (last picked, as the heaviest) is the root's child 1,
    // a one-bit code. Twenty 1-bits decode to twenty 'Z'.
    ASSERT_TRUE(DecodeHuffman(makeBlock(20, 'Z', 5, {0xFF, 0xFF, 0x0F}), &out));
    EXPECT_TRUE(out == Bytes(20, 'Z'));
    // The same block cut before its data is refused.
    const Bytes cut = makeBlock(20, 'Z', 5, {0xFF, 0xFF});
    Bytes big(64);
    EXPECT_EQ(DecodeArchiveHuffman(cut.data(), cut.size(), big.data(), big.size()), -1);
}

TEST(VaArchiveCodec, HuffmanEqualWeightsMergeInIndexOrder) {
    // Every value once: equal weights merge lowest index first and the lower
    // index takes bit 0, so each value's code is its own 8 bits, highest bit
    // first. Packed least significant bit first, value v is the byte with
    // v's bits reversed.
    Bytes all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<std::uint8_t>(i));
    const Bytes coded = EncodeHuffman(all);
    ASSERT_GT(coded.size(), 256u);
    const std::size_t header = coded.size() - 256;
    for (int v = 0; v < 256; ++v) {
        std::uint8_t reversed = 0;
        for (int bit = 0; bit < 8; ++bit)
            if (v & (1 << bit)) reversed |= static_cast<std::uint8_t>(0x80 >> bit);
        EXPECT_EQ(coded[header + v], reversed) << v;
    }
    Bytes decoded;
    ASSERT_TRUE(DecodeHuffman(coded, &decoded));
    EXPECT_TRUE(decoded == all);
}

TEST(VaArchiveCodec, DecodersSurviveEveryTruncationAndFlippedByte) {
    const Bytes plain = RepetitiveBytes(3000, 11);
    const Bytes lz = EncodeLz(plain);
    const Bytes huffman = EncodeHuffman(plain);
    Bytes out(plain.size() + 64);
    for (std::size_t cut = 0; cut < lz.size(); ++cut)
        EXPECT_EQ(DecodeArchiveLz(lz.data(), cut, out.data(), out.size()), -1) << cut;
    for (std::size_t cut = 0; cut < huffman.size(); ++cut)
        EXPECT_EQ(DecodeArchiveHuffman(huffman.data(), cut, out.data(), out.size()), -1) << cut;
    // Flipped bytes: whatever the result, no access outside the buffers (ASan
    // watches) and never more than the output holds.
    for (std::size_t i = 0; i < lz.size(); i += 3) {
        Bytes damaged = lz;
        damaged[i] ^= 0x5A;
        EXPECT_LE(DecodeArchiveLz(damaged.data(), damaged.size(), out.data(), out.size()),
                  static_cast<std::int64_t>(out.size()));
    }
    for (std::size_t i = 0; i < huffman.size(); i += 3) {
        Bytes damaged = huffman;
        damaged[i] ^= 0x5A;
        EXPECT_LE(DecodeArchiveHuffman(damaged.data(), damaged.size(), out.data(), out.size()),
                  static_cast<std::int64_t>(out.size()));
    }
}

namespace {

// The code tree by the scan rule itself: repeatedly pick, among the nodes without a parent
// in index order, the smallest weight (lowest index on ties) and then the next smallest.
// Returns each byte's code as its bits from the root down.
std::vector<std::vector<int>> ModelCodes(const std::vector<std::uint16_t>& counts) {
    std::vector<std::uint64_t> weight(counts.begin(), counts.end());
    std::vector<int> parent(511, -1), bit(511, 0);
    weight.resize(511);
    for (int node = 256; node < 511; ++node) {
        int first = -1, second = -1;
        for (int i = 0; i < node; ++i)
            if (parent[i] < 0 && (first < 0 || weight[i] < weight[first])) first = i;
        for (int i = 0; i < node; ++i)
            if (parent[i] < 0 && i != first && (second < 0 || weight[i] < weight[second])) second = i;
        weight[node] = weight[first] + weight[second];
        parent[first] = parent[second] = node;
        bit[first] = 0;
        bit[second] = 1;
    }
    std::vector<std::vector<int>> codes(256);
    for (int leaf = 0; leaf < 256; ++leaf)
        for (int node = leaf; node != 510; node = parent[node])
            codes[leaf].insert(codes[leaf].begin(), bit[node]);
    return codes;
}

// A Huffman block written from the model: the header with 16-bit count fields, then each
// byte's code, root side first, packed least significant bit first.
Bytes ModelBlock(const std::vector<std::uint16_t>& counts, const Bytes& data) {
    std::vector<int> header;
    auto put = [&](std::uint64_t value, int n) {
        for (int i = n - 1; i >= 0; --i) header.push_back(static_cast<int>((value >> i) & 1));
    };
    put(31, 6);
    put(data.size(), 32);
    put(0, 6);
    put(0, 1);
    for (int b = 0; b < 256; ++b) {
        const int previous = b == 0 ? 0 : counts[b - 1];
        const bool down = counts[b] < previous;
        put(7, 3);
        put(b > 0 && down ? 1 : 0, 1);
        put(static_cast<std::uint64_t>(down ? previous - counts[b] : counts[b] - previous), 16);
    }
    Bytes block((header.size() + 7) / 8, 0);
    for (std::size_t i = 0; i < header.size(); ++i)
        if (header[i]) block[i / 8] |= static_cast<std::uint8_t>(0x80 >> (i % 8));
    const auto codes = ModelCodes(counts);
    std::size_t position = 0;
    Bytes coded;
    for (std::uint8_t value : data)
        for (int b : codes[value]) {
            if (position / 8 >= coded.size()) coded.push_back(0);
            if (b) coded[position / 8] |= static_cast<std::uint8_t>(1u << (position % 8));
            ++position;
        }
    block.insert(block.end(), coded.begin(), coded.end());
    return block;
}

} // namespace

// Codes built by the scan rule decode to their bytes: ties among leaves and merged nodes,
// zero counts, and counts growing like Fibonacci numbers, whose codes run far beyond one
// table look-up. Each block is decoded twice, the second time with its code's tables reused.
TEST(VaArchiveCodec, HuffmanCodesFollowTheScanRule) {
    std::mt19937 random(77);
    std::vector<std::vector<std::uint16_t>> countSets;
    countSets.push_back(std::vector<std::uint16_t>(256, 3)); // all equal
    {
        std::vector<std::uint16_t> fibonacci(256, 0);
        std::uint16_t a = 1, b = 1;
        for (int i = 0; i < 24; ++i) {
            fibonacci[40 + i * 7] = a;
            const std::uint16_t next = static_cast<std::uint16_t>(a + b);
            a = b;
            b = next;
        }
        countSets.push_back(fibonacci);
    }
    for (int set = 0; set < 6; ++set) {
        std::vector<std::uint16_t> counts(256, 0);
        for (auto& count : counts)
            if (random() % 3 == 0) count = static_cast<std::uint16_t>(random() % (set < 3 ? 4 : 5000));
        countSets.push_back(counts);
    }
    for (std::size_t set = 0; set < countSets.size(); ++set) {
        const auto& counts = countSets[set];
        // Every byte value, the rare ones too, in random order.
        Bytes data;
        for (int i = 0; i < 4000; ++i) data.push_back(static_cast<std::uint8_t>(random()));
        const Bytes block = ModelBlock(counts, data);
        for (int pass = 0; pass < 2; ++pass) {
            Bytes decoded;
            ASSERT_TRUE(DecodeHuffman(block, &decoded)) << set;
            ASSERT_TRUE(decoded == data) << set << " pass " << pass;
        }
    }
}
