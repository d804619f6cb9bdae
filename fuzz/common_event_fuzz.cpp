// Fuzz target: "CommonEvent.dat" and ".common" readers.
#include "data/CommonEventData.h"

#include "data_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> bytes = PrepareDataFuzzInput(data, size);
    CommonEventList list(3);
    ParseCommonEventFile(bytes, "CommonEvent.dat", list);
    CommonEventList inserted(2);
    // This takes the raw input, not the prepared bytes; the first byte picks the argument (13
    // gives 5, empty input 0) and stays in the content.
    ParseCommonInsertFile(std::vector<std::uint8_t>(data, data + size), size > 0 ? data[0] % 8 : 0, inserted);
    return 0;
}
