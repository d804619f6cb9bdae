// The archive writer: builds a version-8 archive image that the reader of
// VaArchive_Reader reads (the archive tool and tests use it).
#pragma once

#include "VaArchive_Reader.h"

namespace VaVor {

constexpr int ArchiveCodecNone = 0;
constexpr int ArchiveCodecLz = 1;
constexpr int ArchiveCodecHuffman = 2;
constexpr int ArchiveCodecBoth = 3;

// One file or folder of the archive. Folders that lead to an item are made
// when no item names them.
struct ARCHIVE_WRITE_ITEM {
    const char* Path; // in the names' code page, components separated by '\' or '/'
    int Directory;
    const void* Data;
    std::uint64_t Size;
    std::uint64_t CreationTime; // system file times
    std::uint64_t AccessTime;
    std::uint64_t WriteTime;
};

struct ARCHIVE_WRITE_OPTIONS {
    const char* KeyText;    // null: the default key text
    int NoKey;              // nothing scrambled
    int Codec;              // ArchiveCodec...
    int HuffmanSpan;        // 0 ... 255 (255: Huffman covers whole members)
    CHAR_FORMAT NameFormat; // the names' format, also in the items' paths
    // Bytes 46-47 of the header, which the engine reads as the archive's encryption kind
    // (0, 300, 314 or 1000).
    std::uint16_t EncryptionField = 0;
};

// Builds the image into a block from MemAlloc (freed with MemFree). Entries
// keep the order of the items. Returns 0, or -1 for a bad path, a name given
// twice, a file inside a file, sizes the format cannot hold, or no memory.
int BuildArchiveImage(const ARCHIVE_WRITE_ITEM* items, int count, const ARCHIVE_WRITE_OPTIONS* options,
                      std::uint8_t** image, std::uint64_t* imageSize);

} // namespace VaVor
