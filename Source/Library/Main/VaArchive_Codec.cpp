// LZ and Huffman codecs of the archives, and CRC-32.
#include "VaArchive_Codec.h"

#include "VaMemory.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <mutex>

namespace VaVor {

// ---- CRC-32 ----

namespace {

struct Crc32Table {
    std::uint32_t Entry[256];
    Crc32Table() {
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t value = i;
            for (int bit = 0; bit < 8; ++bit) value = (value & 1) ? (value >> 1) ^ 0xEDB88320u : value >> 1;
            Entry[i] = value;
        }
    }
};

} // namespace

std::uint32_t ComputeCrc32(const void* data, std::size_t size) {
    // Built on first use; the initialisation of a function-local static is thread-safe.
    static const Crc32Table table;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) crc = table.Entry[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

// ---- LZ ----

namespace {

std::uint32_t Read32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void Write32(std::uint8_t* p, std::uint32_t value) {
    p[0] = static_cast<std::uint8_t>(value);
    p[1] = static_cast<std::uint8_t>(value >> 8);
    p[2] = static_cast<std::uint8_t>(value >> 16);
    p[3] = static_cast<std::uint8_t>(value >> 24);
}

constexpr std::size_t LzMinMatch = 4;
constexpr std::size_t LzMaxMatch = 8195;
// The encoder looks back at most this far (the format allows 16 MB).
constexpr std::size_t LzWindowBits = 20;
constexpr std::size_t LzWindow = std::size_t{1} << LzWindowBits;
constexpr std::size_t LzHashBits = 16;
constexpr int LzChainDepth = 48;

} // namespace

std::int64_t DecodeArchiveLz(const void* coded, std::size_t codedSize, void* output, std::size_t outputSize) {
    if (coded == nullptr || codedSize < ArchiveLzHeaderSize) return -1;
    const auto* in = static_cast<const std::uint8_t*>(coded);
    const std::uint32_t decodedSize = Read32(in);
    const std::uint32_t codedTotal = Read32(in + 4);
    const std::uint8_t escape = in[8];
    if (codedTotal < ArchiveLzHeaderSize || codedTotal > codedSize) return -1;
    if (output == nullptr) return decodedSize;
    if (outputSize < decodedSize) return -1;

    auto* out = static_cast<std::uint8_t*>(output);
    std::size_t position = ArchiveLzHeaderSize;
    const std::size_t end = codedTotal;
    std::size_t written = 0;
    while (position < end) {
        const std::uint8_t token = in[position++];
        if (token != escape) {
            if (written >= decodedSize) return -1;
            out[written++] = token;
            continue;
        }
        if (position >= end) return -1;
        const std::uint8_t code = in[position++];
        if (code == escape) {
            if (written >= decodedSize) return -1;
            out[written++] = escape;
            continue;
        }
        const unsigned v = code > escape ? code - 1u : code;
        std::size_t lengthBase = v >> 3;
        if (v & 4) {
            if (position >= end) return -1;
            lengthBase |= static_cast<std::size_t>(in[position++]) << 5;
        }
        const std::size_t length = lengthBase + LzMinMatch;
        const unsigned offsetCode = v & 3;
        if (offsetCode == 3) return -1;
        const std::size_t offsetBytes = offsetCode + 1;
        if (end - position < offsetBytes) return -1;
        std::size_t offset = 0;
        for (std::size_t i = 0; i < offsetBytes; ++i)
            offset |= static_cast<std::size_t>(in[position + i]) << (8 * i);
        position += offsetBytes;
        const std::size_t distance = offset + 1;
        if (distance > written || length > decodedSize - written) return -1;
        const std::size_t source = written - distance;
        if (distance >= length) {
            std::memcpy(out + written, out + source, length);
            written += length;
        } else {
            // Overlapping match: the copied run doubles each step, which gives the
            // bytes of a byte-by-byte copy.
            std::size_t remaining = length;
            while (remaining > 0) {
                const std::size_t chunk = std::min(written - source, remaining);
                std::memcpy(out + written, out + source, chunk);
                written += chunk;
                remaining -= chunk;
            }
        }
    }
    if (written != decodedSize) return -1;
    return decodedSize;
}

std::size_t GetArchiveLzBound(std::size_t size) {
    return ArchiveLzHeaderSize + 2 * size;
}

std::int64_t EncodeArchiveLz(const void* source, std::size_t size, void* output, std::size_t outputSize) {
    if (size > 0x7FFFFFF0u || output == nullptr || (source == nullptr && size > 0)) return -1;
    const auto* in = static_cast<const std::uint8_t*>(source);
    auto* out = static_cast<std::uint8_t*>(output);

    // The escape byte is the least frequent byte value, so that fewest literals double.
    std::size_t frequency[256] = {};
    for (std::size_t i = 0; i < size; ++i) ++frequency[in[i]];
    int escape = 0;
    for (int b = 1; b < 256; ++b)
        if (frequency[b] < frequency[escape]) escape = b;

    auto* head = static_cast<std::int32_t*>(VA_MEMALLOC(sizeof(std::int32_t) << LzHashBits));
    auto* chain = static_cast<std::int32_t*>(VA_MEMALLOC(sizeof(std::int32_t) * LzWindow));
    if (head == nullptr || chain == nullptr) {
        if (head) MemFree(head);
        if (chain) MemFree(chain);
        return -1;
    }
    std::memset(head, 0xFF, sizeof(std::int32_t) << LzHashBits);

    auto hashAt = [&](std::size_t p) {
        return static_cast<std::uint32_t>(Read32(in + p) * 2654435761u) >> (32 - LzHashBits);
    };
    auto insert = [&](std::size_t p) {
        const std::uint32_t h = hashAt(p);
        chain[p & (LzWindow - 1)] = head[h];
        head[h] = static_cast<std::int32_t>(p);
    };

    std::size_t o = ArchiveLzHeaderSize;
    bool overflow = false;
    auto put = [&](std::uint8_t byte) {
        if (o >= outputSize) {
            overflow = true;
            return;
        }
        out[o++] = byte;
    };
    auto putLiteral = [&](std::uint8_t byte) {
        put(byte);
        if (byte == escape) put(byte);
    };

    std::size_t p = 0;
    while (p < size && !overflow) {
        std::size_t bestLength = 0, bestDistance = 0;
        if (size - p >= LzMinMatch) {
            const std::size_t limit = std::min(LzMaxMatch, size - p);
            std::int32_t candidate = head[hashAt(p)];
            for (int depth = 0; depth < LzChainDepth && candidate >= 0; ++depth) {
                const std::size_t c = static_cast<std::size_t>(candidate);
                if (p - c > LzWindow - 1) break;
                if (in[c + bestLength] == in[p + bestLength] || bestLength == 0) {
                    std::size_t length = 0;
                    while (length < limit && in[c + length] == in[p + length]) ++length;
                    if (length > bestLength) {
                        bestLength = length;
                        bestDistance = p - c;
                        if (length == limit) break;
                    }
                }
                const std::int32_t next = chain[c & (LzWindow - 1)];
                if (next >= candidate) break;
                candidate = next;
            }
        }
        std::size_t matchCost = 0;
        if (bestLength >= LzMinMatch) {
            const std::size_t offset = bestDistance - 1;
            matchCost = 2 + (bestLength - LzMinMatch >= 32 ? 1 : 0) +
                        (offset < 0x100     ? 1
                         : offset < 0x10000 ? 2
                                            : 3);
            std::size_t literalCost = 0;
            for (std::size_t i = 0; i < bestLength && literalCost <= matchCost; ++i)
                literalCost += in[p + i] == escape ? 2 : 1;
            if (literalCost <= matchCost) bestLength = 0;
        } else {
            bestLength = 0;
        }
        if (bestLength == 0) {
            if (size - p >= LzMinMatch) insert(p);
            putLiteral(in[p]);
            ++p;
            continue;
        }
        const std::size_t offset = bestDistance - 1;
        const std::size_t base = bestLength - LzMinMatch;
        const unsigned offsetCode = offset < 0x100 ? 0 : offset < 0x10000 ? 1 : 2;
        unsigned v = static_cast<unsigned>((base & 31) << 3) | offsetCode;
        if (base >= 32) v |= 4;
        put(static_cast<std::uint8_t>(escape));
        put(static_cast<std::uint8_t>(v < static_cast<unsigned>(escape) ? v : v + 1));
        if (base >= 32) put(static_cast<std::uint8_t>(base >> 5));
        for (unsigned i = 0; i <= offsetCode; ++i) put(static_cast<std::uint8_t>(offset >> (8 * i)));
        const std::size_t matchEnd = p + bestLength;
        for (; p < matchEnd; ++p)
            if (size - p >= LzMinMatch) insert(p);
    }
    MemFree(head);
    MemFree(chain);
    if (overflow || outputSize < ArchiveLzHeaderSize) return -1;
    Write32(out, static_cast<std::uint32_t>(size));
    Write32(out + 4, static_cast<std::uint32_t>(o));
    out[8] = static_cast<std::uint8_t>(escape);
    return static_cast<std::int64_t>(o);
}

// ---- Huffman ----

std::uint64_t ReadHuffmanBits(HUFFMAN_BIT_READER* reader, int count) {
    if (count <= 0) return 0;
    // Whole bytes at once while eight of them lie within the block.
    if (count <= 56 && reader->BytePosition + 8 <= reader->Size) {
        const std::uint8_t* p = reader->Data + reader->BytePosition;
        std::uint64_t word = 0;
        for (int i = 0; i < 8; ++i) word = word << 8 | p[i];
        const int taken = reader->BitPosition + count;
        const std::uint64_t value = (word << reader->BitPosition) >> (64 - count);
        reader->BytePosition += static_cast<std::uint64_t>(taken >> 3);
        reader->BitPosition = taken & 7;
        return value;
    }
    std::uint64_t value = 0;
    for (int i = 0; i < count; ++i) {
        int bit = 0;
        if (reader->BytePosition < reader->Size) {
            bit = (reader->Data[reader->BytePosition] >> (7 - reader->BitPosition)) & 1;
        } else {
            reader->Overrun = 1;
        }
        value = value << 1 | static_cast<std::uint64_t>(bit);
        if (++reader->BitPosition == 8) {
            reader->BitPosition = 0;
            ++reader->BytePosition;
        }
    }
    return value;
}

namespace {

constexpr int HuffmanNodeCount = 511;
constexpr int HuffmanRoot = 510;

// The code tree shared by encoder and decoder. A node's code holds its bits
// root side first: bit j of the code is bit (j % 64) of Bits[j / 64].
struct HUFFMAN_TREE {
    std::uint64_t Weight[HuffmanNodeCount];
    std::int16_t Parent[HuffmanNodeCount];
    std::int16_t Child[HuffmanNodeCount][2];
    std::uint8_t Length[HuffmanNodeCount];
    std::uint64_t Bits[HuffmanNodeCount][4];
};

void BuildHuffmanTree(HUFFMAN_TREE* tree, const std::uint16_t* counts) {
    for (int i = 0; i < 256; ++i) {
        tree->Weight[i] = counts[i];
        tree->Parent[i] = -1;
        tree->Child[i][0] = tree->Child[i][1] = -1;
    }
    // The nodes without parent, ordered by weight and then by index: the
    // smallest is the first pick and the next one the second pick, exactly as
    // scanning them in index order for the smallest weight would choose.
    struct PENDING {
        std::uint64_t Weight;
        int Index;
    };
    auto later = [](const PENDING& x, const PENDING& y) {
        return x.Weight != y.Weight ? x.Weight > y.Weight : x.Index > y.Index;
    };
    PENDING pending[256];
    int pendingCount = 256;
    for (int i = 0; i < 256; ++i) pending[i] = {tree->Weight[i], i};
    std::make_heap(pending, pending + pendingCount, later);
    for (int node = 256; node < HuffmanNodeCount; ++node) {
        std::pop_heap(pending, pending + pendingCount--, later);
        const int a = pending[pendingCount].Index;
        std::pop_heap(pending, pending + pendingCount--, later);
        const int b = pending[pendingCount].Index;
        tree->Weight[node] = tree->Weight[a] + tree->Weight[b];
        tree->Parent[node] = -1;
        tree->Child[node][0] = static_cast<std::int16_t>(a);
        tree->Child[node][1] = static_cast<std::int16_t>(b);
        tree->Parent[a] = tree->Parent[b] = static_cast<std::int16_t>(node);
        pending[pendingCount++] = {tree->Weight[node], node};
        std::push_heap(pending, pending + pendingCount, later);
    }
    // Parents are numbered above their children, so a downward pass gives every code.
    tree->Length[HuffmanRoot] = 0;
    std::memset(tree->Bits[HuffmanRoot], 0, sizeof(tree->Bits[HuffmanRoot]));
    for (int node = HuffmanRoot; node >= 256; --node) {
        for (int bit = 0; bit < 2; ++bit) {
            const int child = tree->Child[node][bit];
            const int length = tree->Length[node];
            std::memcpy(tree->Bits[child], tree->Bits[node], sizeof(tree->Bits[node]));
            if (bit) tree->Bits[child][length / 64] |= std::uint64_t{1} << (length % 64);
            tree->Length[child] = static_cast<std::uint8_t>(length + 1);
        }
    }
}

// Bits of the coded data, least significant bit of each byte first.
struct DATA_BITS {
    const std::uint8_t* Data;
    std::size_t Size;
    std::uint64_t TotalBits;

    unsigned Bit(std::uint64_t position) const { return (Data[position >> 3] >> (position & 7)) & 1; }
};

int MinimalCountWidth(std::uint32_t value) {
    int w = 0;
    while (w < 7 && value >= (1u << (2 * w + 2))) ++w;
    return w;
}

int BitWidth(std::uint64_t value) {
    int n = 1;
    while (n < 64 && (value >> n) != 0) ++n;
    return n;
}

// Writer of the header, most significant bit first.
struct HEADER_WRITER {
    std::uint8_t* Data; // null while only counting
    std::uint64_t BitCount;
    void Put(std::uint64_t value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            if (Data && ((value >> i) & 1))
                Data[BitCount >> 3] |= static_cast<std::uint8_t>(0x80 >> (BitCount & 7));
            ++BitCount;
        }
    }
};

void WriteHuffmanHeader(HEADER_WRITER* writer, std::uint64_t decodedSize, std::uint64_t skipped,
                        const std::uint16_t* counts) {
    const int n = BitWidth(decodedSize);
    writer->Put(static_cast<std::uint64_t>(n - 1), 6);
    writer->Put(decodedSize, n);
    const int m = BitWidth(skipped);
    writer->Put(static_cast<std::uint64_t>(m - 1), 6);
    writer->Put(skipped, m);
    int w = MinimalCountWidth(counts[0]);
    writer->Put(static_cast<std::uint64_t>(w), 3);
    writer->Put(0, 1);
    writer->Put(counts[0], 2 * w + 2);
    for (int b = 1; b < 256; ++b) {
        const bool down = counts[b] < counts[b - 1];
        const std::uint32_t magnitude = down ? counts[b - 1] - counts[b] : counts[b] - counts[b - 1];
        w = MinimalCountWidth(magnitude);
        writer->Put(static_cast<std::uint64_t>(w), 3);
        writer->Put(down ? 1 : 0, 1);
        writer->Put(magnitude, 2 * w + 2);
    }
}

// ---- Decoding tables ----

// A code resolves in one look-up of this many data bits when it is no longer.
constexpr int HuffmanFastBits = 11;
constexpr unsigned HuffmanFastSize = 1u << HuffmanFastBits;
constexpr unsigned HuffmanFastMask = HuffmanFastSize - 1;

// The decoding tables of one code. Fast[i], for the next FastBits data bits i
// (first bit in bit 0): the byte in bits 0-7 and its code length in bits 8-11,
// or 0 when the code is longer; Deep[i] is then the node at depth FastBits on
// its path, from which the remaining bits are walked through Child.
struct HUFFMAN_DECODER {
    std::uint16_t Counts[256];
    std::uint16_t Fast[HuffmanFastSize];
    std::int16_t Deep[HuffmanFastSize];
    std::int16_t Child[HuffmanNodeCount - 256][2]; // of node 256 + i
};

// The tree of the counts, built as the scan rule picks (smallest weight, then
// lowest index): leaves sorted by weight and index, and merged nodes, whose
// weights never decrease, taken from a queue in creation order. A leaf wins a
// tie against a merged node, whose index is always higher.
void BuildHuffmanDecoder(HUFFMAN_DECODER* decoder, const std::uint16_t* counts) {
    std::memcpy(decoder->Counts, counts, sizeof(decoder->Counts));
    // Stable radix sort of the leaves by count, low byte then high byte.
    std::uint16_t order[256], scratch[256];
    unsigned high = 0;
    for (int i = 0; i < 256; ++i) {
        scratch[i] = static_cast<std::uint16_t>(i);
        high |= counts[i] >> 8;
    }
    for (int pass = 0; pass < (high ? 2 : 1); ++pass) {
        const int shift = pass * 8;
        const std::uint16_t* from = pass == 0 ? scratch : order;
        std::uint16_t* to = pass == 0 ? order : scratch;
        unsigned start[257] = {};
        for (int i = 0; i < 256; ++i) ++start[((counts[i] >> shift) & 0xFF) + 1];
        for (int b = 0; b < 256; ++b) start[b + 1] += start[b];
        for (int i = 0; i < 256; ++i) {
            const std::uint16_t leaf = from[i];
            to[start[(counts[leaf] >> shift) & 0xFF]++] = leaf;
        }
    }
    const std::uint16_t* sorted = high ? scratch : order;

    std::uint64_t merged[HuffmanNodeCount - 256];
    int leafAt = 0, mergedAt = 0;
    auto pick = [&](int node) -> int {
        if (leafAt < 256 && (mergedAt >= node - 256 || counts[sorted[leafAt]] <= merged[mergedAt]))
            return sorted[leafAt++];
        return 256 + mergedAt++;
    };
    auto weight = [&](int node) -> std::uint64_t { return node < 256 ? counts[node] : merged[node - 256]; };
    for (int node = 256; node < HuffmanNodeCount; ++node) {
        const int a = pick(node);
        const int b = pick(node);
        merged[node - 256] = weight(a) + weight(b);
        decoder->Child[node - 256][0] = static_cast<std::int16_t>(a);
        decoder->Child[node - 256][1] = static_cast<std::int16_t>(b);
    }

    // Down from the root to depth FastBits (parents are numbered above their children, so one
    // downward pass reaches every node): a leaf fills every entry whose low bits are its code; a
    // node still inside the tree there marks a longer code.
    constexpr std::uint8_t Beyond = 0xFF;
    std::uint8_t depth[HuffmanNodeCount];
    std::uint16_t code[HuffmanNodeCount];
    std::memset(depth, Beyond, sizeof(depth));
    depth[HuffmanRoot] = 0;
    code[HuffmanRoot] = 0;
    for (int node = HuffmanRoot; node >= 256; --node) {
        const int at = depth[node];
        if (at == Beyond) continue;
        if (at == HuffmanFastBits) {
            decoder->Fast[code[node]] = 0;
            decoder->Deep[code[node]] = static_cast<std::int16_t>(node);
            continue;
        }
        for (int bit = 0; bit < 2; ++bit) {
            const int child = decoder->Child[node - 256][bit];
            depth[child] = static_cast<std::uint8_t>(at + 1);
            code[child] = static_cast<std::uint16_t>(code[node] | bit << at);
        }
    }
    for (int leaf = 0; leaf < 256; ++leaf) {
        const int at = depth[leaf];
        if (at == Beyond) continue;
        const auto entry = static_cast<std::uint16_t>(leaf | at << 8);
        for (unsigned i = code[leaf]; i < HuffmanFastSize; i += 1u << at) decoder->Fast[i] = entry;
    }
}

// Decoders of the most recent distinct codes, shared by every thread: a block
// whose counts match an entry reuses its tables. An entry in use is not
// replaced; when every entry is in use the caller builds into its own.
constexpr int HuffmanCacheSize = 8;
struct HUFFMAN_CACHE_ENTRY {
    HUFFMAN_DECODER Decoder;
    std::uint64_t Hash;
    int Valid;
    int Users;
    unsigned LastUse;
};
struct HUFFMAN_CACHE {
    std::mutex Lock;
    HUFFMAN_CACHE_ENTRY Entry[HuffmanCacheSize];
    unsigned Clock;
};
HUFFMAN_CACHE& HuffmanCache() {
    static HUFFMAN_CACHE cache;
    return cache;
}

std::uint64_t HashCounts(const std::uint16_t* counts) {
    std::uint64_t hash = 0x9E3779B97F4A7C15u;
    for (int i = 0; i < 256; i += 4) {
        std::uint64_t word;
        std::memcpy(&word, counts + i, sizeof(word));
        hash = (hash ^ word) * 0xFF51AFD7ED558CCDu;
        hash ^= hash >> 29;
    }
    return hash;
}

// The cached decoder of the counts (built when missing), with its entry held
// for the caller; or null when every entry is busy.
HUFFMAN_CACHE_ENTRY* AcquireHuffmanDecoder(const std::uint16_t* counts) {
    HUFFMAN_CACHE& cache = HuffmanCache();
    const std::uint64_t hash = HashCounts(counts);
    HUFFMAN_CACHE_ENTRY* chosen = nullptr;
    {
        std::lock_guard<std::mutex> guard(cache.Lock);
        for (HUFFMAN_CACHE_ENTRY& entry : cache.Entry) {
            if (entry.Valid && entry.Hash == hash &&
                std::memcmp(entry.Decoder.Counts, counts, sizeof(entry.Decoder.Counts)) == 0) {
                ++entry.Users;
                entry.LastUse = ++cache.Clock;
                return &entry;
            }
        }
        for (HUFFMAN_CACHE_ENTRY& entry : cache.Entry)
            if (entry.Users == 0 &&
                (!chosen || !entry.Valid || (chosen->Valid && entry.LastUse < chosen->LastUse)))
                chosen = &entry;
        if (!chosen) return nullptr;
        chosen->Valid = 0;
        chosen->Users = 1;
        chosen->LastUse = ++cache.Clock;
    }
    BuildHuffmanDecoder(&chosen->Decoder, counts);
    std::lock_guard<std::mutex> guard(cache.Lock);
    chosen->Hash = hash;
    chosen->Valid = 1;
    return chosen;
}

void ReleaseHuffmanDecoder(HUFFMAN_CACHE_ENTRY* entry) {
    std::lock_guard<std::mutex> guard(HuffmanCache().Lock);
    --entry->Users;
}

// Decodes count bytes from bit position *position of the data. The fast loop
// runs while eight bytes can be loaded within the data, taking up to five
// codes per load; the rest goes one bit at a time, so that no byte after the
// data is read. -1 when the codes run past the data.
int DecodeHuffmanData(const HUFFMAN_DECODER& decoder, const DATA_BITS& data, std::uint8_t* out,
                      std::uint64_t count) {
    std::uint64_t position = 0;
    std::uint64_t i = 0;
    const std::uint8_t* bytes = data.Data;
    const std::uint64_t fastLimit = data.Size >= 8 ? (static_cast<std::uint64_t>(data.Size) - 8) * 8 : 0;
    while (data.Size >= 8 && position <= fastLimit && count - i >= 5) {
        std::uint64_t word;
        std::memcpy(&word, bytes + (position >> 3), sizeof(word));
        word >>= position & 7; // at least 57 valid bits
        int used = 0;
        int k = 0;
        for (; k < 5; ++k) {
            const std::uint16_t entry = decoder.Fast[word & HuffmanFastMask];
            if (entry == 0) break;
            out[i + k] = static_cast<std::uint8_t>(entry);
            const int length = entry >> 8;
            word >>= length;
            used += length;
        }
        i += static_cast<std::uint64_t>(k);
        position += static_cast<std::uint64_t>(used);
        if (k == 5) continue;
        // A code longer than the fast table: walk on from its node at depth FastBits.
        int node = decoder.Deep[word & HuffmanFastMask];
        position += HuffmanFastBits;
        while (node >= 256) {
            if (position >= data.TotalBits) return -1;
            node = decoder.Child[node - 256][data.Bit(position++)];
        }
        out[i++] = static_cast<std::uint8_t>(node);
    }
    for (; i < count; ++i) {
        int node = HuffmanRoot;
        while (node >= 256) {
            if (position >= data.TotalBits) return -1;
            node = decoder.Child[node - 256][data.Bit(position++)];
        }
        out[i] = static_cast<std::uint8_t>(node);
    }
    return 0;
}

} // namespace

std::int64_t DecodeArchiveHuffman(const void* block, std::size_t blockSize, void* output,
                                  std::size_t outputSize) {
    if (block == nullptr) return -1;
    HUFFMAN_BIT_READER reader{static_cast<const std::uint8_t*>(block), blockSize, 0, 0, 0};
    const int n = static_cast<int>(ReadHuffmanBits(&reader, 6)) + 1;
    const std::uint64_t decodedSize = ReadHuffmanBits(&reader, n);
    const int m = static_cast<int>(ReadHuffmanBits(&reader, 6)) + 1;
    ReadHuffmanBits(&reader, m);
    std::uint16_t counts[256];
    for (int b = 0; b < 256; ++b) {
        int w;
        std::uint64_t sign;
        std::uint16_t value;
        if (reader.BytePosition + 8 <= reader.Size) {
            // The whole field (at most 20 bits) from one load, as the three reads below take it.
            std::uint64_t word;
            std::memcpy(&word, reader.Data + reader.BytePosition, sizeof(word));
            word = __builtin_bswap64(word) << reader.BitPosition;
            w = static_cast<int>(word >> 61);
            sign = (word >> 60) & 1;
            value = static_cast<std::uint16_t>((word << 4) >> (64 - (2 * w + 2)));
            const int taken = reader.BitPosition + 4 + 2 * w + 2;
            reader.BytePosition += static_cast<std::uint64_t>(taken >> 3);
            reader.BitPosition = taken & 7;
        } else {
            w = static_cast<int>(ReadHuffmanBits(&reader, 3));
            sign = ReadHuffmanBits(&reader, 1);
            value = static_cast<std::uint16_t>(ReadHuffmanBits(&reader, 2 * w + 2));
        }
        if (b == 0)
            counts[0] = value;
        else
            counts[b] = static_cast<std::uint16_t>(sign ? counts[b - 1] - value : counts[b - 1] + value);
    }
    if (reader.Overrun || decodedSize > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return -1;
    if (output == nullptr) return static_cast<std::int64_t>(decodedSize);
    if (outputSize < decodedSize) return -1;
    if (reader.BitPosition != 0) ++reader.BytePosition;
    DATA_BITS data{reader.Data + reader.BytePosition,
                   static_cast<std::size_t>(blockSize - reader.BytePosition), 0};
    data.TotalBits = static_cast<std::uint64_t>(data.Size) * 8;
    // Every code is at least one bit long.
    if (decodedSize > data.TotalBits) return -1;

    // Tables of a code seen recently are reused; a block whose code has not been
    // seen builds them once (into the cache, or here when every entry is busy).
    auto* out = static_cast<std::uint8_t*>(output);
    int result;
    if (HUFFMAN_CACHE_ENTRY* entry = AcquireHuffmanDecoder(counts)) {
        result = DecodeHuffmanData(entry->Decoder, data, out, decodedSize);
        ReleaseHuffmanDecoder(entry);
    } else {
        HUFFMAN_DECODER own;
        BuildHuffmanDecoder(&own, counts);
        result = DecodeHuffmanData(own, data, out, decodedSize);
    }
    return result == 0 ? static_cast<std::int64_t>(decodedSize) : -1;
}

std::int64_t EncodeArchiveHuffman(const void* source, std::size_t size, void* output,
                                  std::size_t outputSize) {
    if (source == nullptr && size > 0) return -1;
    const auto* in = static_cast<const std::uint8_t*>(source);
    std::uint64_t frequency[256] = {};
    for (std::size_t i = 0; i < size; ++i) ++frequency[in[i]];
    // Counts are 16-bit: scale larger frequencies down, keeping every used byte's count above 0.
    std::uint64_t largest = 0;
    for (std::uint64_t f : frequency) largest = std::max(largest, f);
    std::uint16_t counts[256];
    for (int b = 0; b < 256; ++b) {
        std::uint64_t count = frequency[b];
        if (largest > 0xFFFF) {
            count = count * 0xFFFF / largest;
            if (count == 0 && frequency[b] > 0) count = 1;
        }
        counts[b] = static_cast<std::uint16_t>(count);
    }
    HUFFMAN_TREE tree;
    BuildHuffmanTree(&tree, counts);
    std::uint64_t dataBits = 0;
    for (int b = 0; b < 256; ++b) dataBits += frequency[b] * tree.Length[b];
    const std::uint64_t dataBytes = (dataBits + 7) / 8;

    HEADER_WRITER header{nullptr, 0};
    WriteHuffmanHeader(&header, size, dataBytes, counts);
    const std::uint64_t headerBytes = (header.BitCount + 7) / 8;
    const std::uint64_t total = headerBytes + dataBytes;
    if (output == nullptr) return static_cast<std::int64_t>(total);
    if (outputSize < total) return -1;

    auto* out = static_cast<std::uint8_t*>(output);
    std::memset(out, 0, static_cast<std::size_t>(total));
    header = HEADER_WRITER{out, 0};
    WriteHuffmanHeader(&header, size, dataBytes, counts);
    std::uint8_t* data = out + headerBytes;
    std::uint64_t position = 0;
    for (std::size_t i = 0; i < size; ++i) {
        const int length = tree.Length[in[i]];
        const std::uint64_t* bits = tree.Bits[in[i]];
        for (int j = 0; j < length; ++j, ++position)
            if ((bits[j / 64] >> (j % 64)) & 1)
                data[position >> 3] |= static_cast<std::uint8_t>(1u << (position & 7));
    }
    return static_cast<std::int64_t>(total);
}

} // namespace VaVor
