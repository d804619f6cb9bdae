// Mapping data of the code pages that our MultiByteToWideChar knows, generated
// at build time by tools/codepage-gen.cpp from the C library's iconv.
#pragma once

#include <cstdint>

namespace Win32::CodePageData {

// A run of consecutive mapped codes. Codes below 256 are single bytes, others
// are a lead byte (code >> 8) followed by a trail byte. A linear run maps
// First + i to Value + i; a listed run maps First + i to Units[Value + i].
struct CODE_RUN {
    std::uint16_t First;
    std::uint16_t Count;
    std::uint16_t Value;
    std::uint16_t Linear;
};

struct CODE_PAGE {
    unsigned int Id;
    std::uint32_t LeadBytes[8]; // bit b set: byte b begins a two-byte character
    const CODE_RUN* Runs;       // sorted by First
    int RunCount;
    const std::uint16_t* Units;
};

extern const CODE_PAGE CodePages[];
extern const int CodePageCount;

} // namespace Win32::CodePageData
