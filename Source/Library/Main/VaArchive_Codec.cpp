// LZ and Huffman codecs of the archives, and CRC-32.
#include "VaArchive_Codec.h"

#include "VaMemory.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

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
constexpr int HuffmanTableBits = 9;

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
    // The next 9 bits; bits past the end read as 0 (the caller checks what it uses).
    unsigned Peek9(std::uint64_t position) const {
        const std::size_t byte = static_cast<std::size_t>(position >> 3);
        if (byte + 2 <= Size)
            return ((Data[byte] | static_cast<unsigned>(Data[byte + 1]) << 8) >> (position & 7)) & 511;
        unsigned value = 0;
        for (int i = 0; i < HuffmanTableBits; ++i)
            if (position + i < TotalBits) value |= Bit(position + i) << i;
        return value;
    }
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
        const int w = static_cast<int>(ReadHuffmanBits(&reader, 3));
        const std::uint64_t sign = ReadHuffmanBits(&reader, 1);
        const auto value = static_cast<std::uint16_t>(ReadHuffmanBits(&reader, 2 * w + 2));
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

    HUFFMAN_TREE tree;
    BuildHuffmanTree(&tree, counts);
    std::int16_t table[1 << HuffmanTableBits];
    std::memset(table, 0xFF, sizeof(table));
    for (int node = 0; node < HuffmanRoot; ++node) {
        const int length = tree.Length[node];
        if (length > HuffmanTableBits) continue;
        const unsigned low = static_cast<unsigned>(tree.Bits[node][0] & ((1u << length) - 1));
        for (unsigned i = low; i < (1u << HuffmanTableBits); i += 1u << length)
            if (table[i] < 0) table[i] = static_cast<std::int16_t>(node);
    }

    auto* out = static_cast<std::uint8_t*>(output);
    std::uint64_t position = 0;
    for (std::uint64_t i = 0; i < decodedSize; ++i) {
        int node = table[data.Peek9(position)];
        position += tree.Length[node];
        if (position > data.TotalBits) return -1;
        while (node >= 256) {
            if (position >= data.TotalBits) return -1;
            node = tree.Child[node][data.Bit(position++)];
        }
        out[i] = static_cast<std::uint8_t>(node);
    }
    return static_cast<std::int64_t>(decodedSize);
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
