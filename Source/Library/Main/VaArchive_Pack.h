// Embedded data packs: data carried inside the program as text. A pack text is
// a size header and Base64 groups whose bytes are an LZ stream; the decoded
// bytes are either an archive image, whose members are then used in place, or
// a layout that the pack's user reads itself.
#pragma once

#include "VaArchive_Reader.h"
#include "VaCommon.h"

#include <cstdint>

namespace VaVor {

// Decodes a pack text: six characters give the decoded size D (32-bit
// little-endian; their four spare bits are ignored), then D div 3 groups of
// four characters, then two or three characters for the last one or two bytes;
// no '=' fill. With a null output only the size header is read. The output may
// be the text's own memory (bytes never overtake the characters they come
// from). Returns D, or -1 for a text that is too short or holds a character
// outside the Base64 alphabet.
std::int64_t DecodeBase64Text(const char* text, void* output);

// Writes the Base64 characters of size bytes into out: four for every three bytes, two or three
// for a last one or two, padded to four with '=' when pad is set. Returns the characters written.
std::size_t EncodeBase64Groups(const void* bytes, std::size_t size, char* out, int pad);

// The pack text of bytes, which the set-up below decodes back: the bytes' LZ stream as a size
// header and Base64 groups, zero-terminated, in a block from MemAlloc (length without the zero).
// 0, or -1 when the bytes are more than the format's 32-bit sizes hold or memory cannot be had.
int EncodeArchivePackText(const void* bytes, std::uint64_t size, char** text, std::uint64_t* length);

// One pack as its user keeps it.
struct ARCHIVE_PACK {
    char* Text;           // the pack text; the LZ stream after the first set-up
    int Decoded;          // once-flag: the text has been decoded in place
    std::uint64_t LzSize; // bytes of the LZ stream in Text
    std::uint8_t* Buffer; // the decoded bytes (MemAlloc)
    std::uint64_t Size;
    int IsArchive;
    ARCHIVE_STATE Archive; // for an archive image
    int Damaged;           // the last set-up failed on the data (not for want of memory)
};

// A pack over a writable, zero-terminated text.
void InitArchivePack(ARCHIVE_PACK* pack, char* text, int isArchive);
// The user's set-up: decodes the text in place once per run, then the LZ stream
// into a fresh buffer, and opens it as an archive image (default key text) when
// the pack is one. 0, or -1 (nothing kept) when a step fails; Damaged then tells
// a damaged text, stream or image from a want of memory.
int OpenArchivePack(ARCHIVE_PACK* pack);
// A member of an archive pack, in place: its bytes and size. 0 or -1.
int GetArchivePackMember(ARCHIVE_PACK* pack, const char* asciiName, const std::uint8_t** data,
                         std::uint64_t* size);
// The user's end: the archive state and the buffer go; the text stays decoded.
int CloseArchivePack(ARCHIVE_PACK* pack);

} // namespace VaVor
