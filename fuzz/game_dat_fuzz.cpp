// Fuzz target: "Game.dat" reader.
#include "data/BasicGameInfo.h"

#include "data_fuzz_support.h"

// Parses a copy of the input, bytes 0, 3 and 9 zeroed, into fresh info.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    BasicGameInfo info;
    ParseGameDat(PrepareDataFuzzInput(data, size), info, true);
    return 0;
}
