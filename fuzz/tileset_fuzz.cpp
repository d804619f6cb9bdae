// Fuzz target: "TileSetData.dat" reader.
#include "data/TilesetRecord.h"

#include "data_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The list is local to the call, so nothing parsed from one input carries into the next.
    TilesetList list(1);
    ParseTilesetFile(PrepareDataFuzzInput(data, size), "TileSetData.dat", list);
    return 0;
}
