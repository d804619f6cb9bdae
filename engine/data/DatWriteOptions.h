#pragma once

// How a writer of a game data file stores it: form, scrambling seeds and text encoding.

#include "data/DatFileHeader.h"

#include <cstdint>
#include <utility>
#include <vector>

struct DatWriteOptions {
    DatFileForm Form = DatFileForm::Plain;
    std::uint8_t Seeds[3] = {0, 0, 0}; // in pass order; a plain file with a seed gets a checksum
    bool Utf8 = true;                  // false: texts in the data language's code page
    std::uint8_t ProtectedKey = 0;     // protected form: first byte of the extra block
    std::vector<std::uint8_t> ProtectedExtra;
};

// The whole file around a body written by a record writer (a body handed over becomes the file).
inline std::vector<std::uint8_t> WrapDatBody(DatFileKind kind, const DatWriteOptions& options,
                                             const std::vector<std::uint8_t>& body) {
    return BuildDatFile(kind, options.Form, options.Seeds, options.Utf8, body, options.ProtectedKey,
                        options.ProtectedExtra);
}
inline std::vector<std::uint8_t> WrapDatBody(DatFileKind kind, const DatWriteOptions& options,
                                             std::vector<std::uint8_t>&& body) {
    return BuildDatFile(kind, options.Form, options.Seeds, options.Utf8, std::move(body),
                        options.ProtectedKey, options.ProtectedExtra);
}
