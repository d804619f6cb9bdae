#pragma once

// Shared set-up of the game-data fuzz targets: messages and error reports are dropped, and the
// seed bytes are cleared so that a mutated body never reaches the checksum check (which ends
// the process by design) while every form of the header is still tried.

#include "data/DataErrorReport.h"
#include "data/DataMessageBox.h"

#include <cstddef>
#include <cstdint>
#include <vector>

inline int DropDataMessage(const std::u16string&, const std::u16string&, std::uint32_t) {
    return 1;
}
inline void DropDataError(int, const std::string&, const std::string&, const std::string&) {}

inline std::vector<std::uint8_t> PrepareDataFuzzInput(const std::uint8_t* data, std::size_t size) {
    g_DataMessageBox = DropDataMessage;
    g_DataErrorReporter = DropDataError;
    std::vector<std::uint8_t> bytes(data, data + size);
    for (std::size_t seed : {0u, 3u, 9u}) {
        if (seed < bytes.size()) bytes[seed] = 0;
    }
    return bytes;
}
