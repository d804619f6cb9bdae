// Fuzz target: map file reader.
#include "data/MapData.h"

#include "data_fuzz_support.h"

// Each input gets its own map, so nothing parsed into it reaches the next.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    MapData map;
    ParseMapFile(PrepareDataFuzzInput(data, size), "Map.mps", "Map.mps", map);
    return 0;
}
