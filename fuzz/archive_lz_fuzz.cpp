// libFuzzer target: the archive LZ decoder on arbitrary input.
#include "VaArchive_Codec.h"
#include "codec_seeds_fuzz_support.h"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    WriteCodecSeeds(VaVor::EncodeArchiveLz);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::int64_t decoded = VaVor::DecodeArchiveLz(data, size, nullptr, 0);
    // Claimed sizes beyond what the input can yield are not worth allocating.
    if (decoded < 0 || static_cast<std::uint64_t>(decoded) > VaVor::GetArchiveLzMaxDecodedSize(size))
        return 0;
    std::vector<std::uint8_t> out(static_cast<std::size_t>(decoded));
    VaVor::DecodeArchiveLz(data, size, out.data(), out.size());
    return 0;
}
