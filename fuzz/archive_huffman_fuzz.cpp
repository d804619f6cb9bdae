// libFuzzer target: the archive Huffman decoder on arbitrary input.
#include "VaArchive_Codec.h"
#include "codec_seeds_fuzz_support.h"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    WriteCodecSeeds(VaVor::EncodeArchiveHuffman);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::int64_t decoded = VaVor::DecodeArchiveHuffman(data, size, nullptr, 0);
    // Every code is at least one bit long.
    if (decoded < 0 || static_cast<std::uint64_t>(decoded) > static_cast<std::uint64_t>(size) * 8) return 0;
    std::vector<std::uint8_t> out(static_cast<std::size_t>(decoded));
    VaVor::DecodeArchiveHuffman(data, size, out.data(), out.size());
    return 0;
}
