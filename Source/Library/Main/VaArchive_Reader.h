// Data archives (version 8): the format, key derivation and XOR scrambling,
// and the reader: opening from disk, preloaded whole, or from an image in
// memory; directory walks and look-ups; member streams with decoding. Every
// offset, size and count of an archive is checked before use: a damaged
// archive is refused with -1 at open, and no later operation reads outside it.
// So is an archive with a name that is empty, "." or "..", or holds a separator
// or a drive colon: no walk or extraction leaves its folder through a name.
#pragma once

#include "VaChar.h"
#include "VaCommon.h"
#include "VaFile.h"

namespace VaVor {

constexpr std::size_t ArchiveHeaderSize = 64;
constexpr std::uint16_t ArchiveMagic = 0x5844; // "DX"
constexpr std::uint16_t ArchiveVersion = 8;
constexpr std::uint64_t ArchiveNone = ~std::uint64_t{0};
constexpr std::uint32_t ArchiveFlagNoKey = 1;
constexpr std::uint32_t ArchiveFlagTableStored = 2;
constexpr std::uint64_t ArchiveAttributeDirectory = 0x10;
constexpr int ArchiveHuffmanWholeSpan = 255;
constexpr std::size_t ArchiveFileEntrySize = 72;
constexpr std::size_t ArchiveDirectorySize = 32;
constexpr int ArchiveKeySize = 7;
constexpr int ArchiveKeyTextMax = 63;
constexpr int ArchiveFileKeyTextMax = 2040;
// Directories nest at most this deep; deeper trees are refused as damaged.
constexpr int ArchiveMaxDepth = 1024;

// Little-endian numbers of archive tables.
inline std::uint32_t ArchiveLoad32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
inline std::uint64_t ArchiveLoad64(const std::uint8_t* p) {
    return ArchiveLoad32(p) | static_cast<std::uint64_t>(ArchiveLoad32(p + 4)) << 32;
}
// The longest name component a look-up record holds, in bytes.
constexpr int ArchiveNameMax = 1020;
constexpr int ArchiveFindPatternMax = 1536;
inline constexpr char ArchiveDefaultKeyText[] = "QMVTLPKE";

struct ARCHIVE_HEADER {
    std::uint16_t Magic;
    std::uint16_t Version;
    std::uint32_t TableSize; // expanded size of the table block
    std::uint64_t DataOffset;
    std::uint64_t TableOffset; // stored table block, to the end of the file
    std::uint64_t FileTableOffset;
    std::uint64_t DirectoryTableOffset;
    std::uint32_t CodePage;
    std::uint32_t Flags;
    std::uint8_t HuffmanSpan;
};

// A name record: W, parity, the upper-cased copy (4 x W bytes). The look-up
// form built by MakeArchiveName; records in the table are read in place.
struct ARCHIVE_NAME {
    std::uint16_t Words;
    std::uint16_t Parity;
    std::uint8_t Upper[ArchiveNameMax + 4];
};

struct ARCHIVE_FILE_ENTRY {
    std::uint64_t NameOffset;
    std::uint64_t Attributes;
    std::uint64_t CreationTime;
    std::uint64_t AccessTime;
    std::uint64_t WriteTime;
    std::uint64_t DataOffset; // a directory: offset of its ARCHIVE_DIRECTORY
    std::uint64_t Size;
    std::uint64_t LzSize;      // ArchiveNone when not LZ-coded
    std::uint64_t HuffmanSize; // ArchiveNone when not Huffman-coded
};

struct ARCHIVE_DIRECTORY {
    std::uint64_t EntryOffset;  // its own file entry (not used for the root)
    std::uint64_t ParentOffset; // ArchiveNone for the root
    std::uint64_t Count;
    std::uint64_t FirstEntryOffset;
};

struct ARCHIVE_STATE {
    ARCHIVE_HEADER Header;
    CHAR_FORMAT NameFormat;
    DIRECT_FILE_STREAM* File; // the archive file, when it is read from disk
    std::uint8_t* Image;
    std::uint64_t ImageSize;
    std::uint8_t* Table; // the expanded table block
    std::uint64_t TableSize;
    std::uint64_t CurrentDirectory; // offset in the directory table
    char16_t* Path;                 // the archive file's whole path, allocated; null when none was given
    int NoKey;
    std::uint8_t Key[ArchiveKeySize];
    char KeyText[ArchiveKeyTextMax + 1];
    int KeyTextLength;
    int InMemory;
    int FromUserImage;
    int UserImageCopied;
    int ImageStaysScrambled;
    int UserImageUnscrambled; // a caller's image unscrambled in place: scrambled back at close
    void* UserImage;
    int PreloadPending;
    struct ARCHIVE_INDEX* Index; // name look-up index, built with the tables
};

struct ARCHIVE_FILE_STREAM {
    ARCHIVE_STATE* Archive;
    ARCHIVE_FILE_ENTRY Entry;
    std::uint64_t EntryOffset;
    std::uint64_t DirectoryOffset;
    std::uint8_t* Buffer; // the whole member, for a coded member
    std::uint8_t* WorkBuffer;
    DIRECT_FILE_STREAM* File; // the member's own stream on the archive file
    int NoKey;
    std::uint8_t Key[ArchiveKeySize];
    int EndOfFile;
    std::uint64_t Position;
    int Async;
    int PendingWork;
};

struct ARCHIVE_FIND {
    ARCHIVE_STATE* Archive;
    char Pattern[ArchiveFindPatternMax + 4];
    std::uint64_t Directory;
    std::uint64_t Index;
};

// The code of the character at text in format, and its byte count; a
// character cut short by the terminator reads as the terminator; at the
// terminator both are 0.
std::uint32_t ReadArchiveNameChar(CHAR_FORMAT format, const void* text, int* bytes);

// ---- Keys and scrambling ----
// A length of 0 takes the text up to its first zero byte.
int MakeArchiveKey(const void* text, int length, std::uint8_t* key);
// The member's key text into text (ArchiveFileKeyTextMax + 1 bytes); returns its length in bytes.
int BuildArchiveFileKeyText(ARCHIVE_STATE* state, std::uint64_t directoryOffset, std::uint64_t entryOffset,
                            char* text);
void XorArchiveData(void* buffer, std::uint64_t size, std::uint64_t keyPosition, const std::uint8_t* key);
// Reads size bytes at the stream's position and, with a key, unscrambles them
// from keyPosition (ArchiveNone: the stream's position before the read).
// Returns 0, or -1 when not all bytes could be read.
int ReadArchiveData(void* buffer, std::uint64_t size, DIRECT_FILE_STREAM* file, const std::uint8_t* key,
                    std::uint64_t keyPosition);
int XorArchiveImageFiles(ARCHIVE_STATE* state, std::uint64_t directoryOffset);

// ---- States ----
int ClearArchiveState(ARCHIVE_STATE* state);
int OpenArchiveOnDisk(ARCHIVE_STATE* state, const char16_t* path, const char* keyText);
int LoadArchiveIntoMemory(ARCHIVE_STATE* state, const char16_t* path, const char* keyText, int async);
int OpenArchiveImage(ARCHIVE_STATE* state, void* image, std::uint64_t size, int copy, int keepScrambled,
                     const char* keyText, const char16_t* path);
int IsArchiveIdle(ARCHIVE_STATE* state);
int CloseArchiveState(ARCHIVE_STATE* state);
int FreeArchiveState(ARCHIVE_STATE* state);
void* GetArchiveImage(ARCHIVE_STATE* state);
int GetArchiveFileInfo(ARCHIVE_STATE* state, CHAR_FORMAT format, const void* path, int* position, int* size);

// ---- Directories and names (in the archive's code page) ----
int ChangeArchiveDir(ARCHIVE_STATE* state, const void* path, int restoreOnFailure, ARCHIVE_NAME* lastName);
int EnterArchiveSubdir(ARCHIVE_STATE* state, const ARCHIVE_NAME* name);
// Returns 0, or -1 when the component is longer than ArchiveNameMax bytes.
int MakeArchiveName(ARCHIVE_STATE* state, ARCHIVE_NAME* name, const void* text, int* byteLength);
int SplitArchivePath(ARCHIVE_STATE* state, const void* path, void* name, int nameSize, void* directory,
                     int directorySize);
// The member's entry (copied to entry), or -1 (also when the path names a directory).
int FindArchiveFileEntry(ARCHIVE_STATE* state, const void* path, ARCHIVE_FILE_ENTRY* entry,
                         std::uint64_t* entryOffset, std::uint64_t* directory);
// A find record (freed by the caller with MemFree), or null.
// Found entries give their name as written, in WideCharFormat, and their
// times in local calendar time; "." and ".." are directories of size 0.
ARCHIVE_FIND* ArchiveFindFirst(ARCHIVE_STATE* state, const void* pattern, FOUND_FILE_W* found);
int ArchiveFindNext(ARCHIVE_FIND* find, FOUND_FILE_W* found);
int MatchWildcard(ARCHIVE_STATE* state, const void* name, const void* pattern);

// Reads a record of the expanded tables (-1 when it lies outside them).
int ReadArchiveFileEntry(const ARCHIVE_STATE* state, std::uint64_t offset, ARCHIVE_FILE_ENTRY* entry);
int ReadArchiveDirectory(const ARCHIVE_STATE* state, std::uint64_t offset, ARCHIVE_DIRECTORY* directory);
// The name record's two copies (upper-cased and as written) and W; -1 outside the table.
int GetArchiveEntryName(const ARCHIVE_STATE* state, const ARCHIVE_FILE_ENTRY* entry,
                        const std::uint8_t** upper, const std::uint8_t** written, int* words);
// The byte length of a name copy of W words, up to its first zero unit.
int GetArchiveEntryNameLength(const ARCHIVE_STATE* state, const std::uint8_t* name, int words);

// ---- Member streams ----
int ArchiveStreamOpen(ARCHIVE_FILE_STREAM* stream, ARCHIVE_STATE* state, const void* path, int async);
// Opens the file entry at entryOffset of the directory at directoryOffset (as a walk over the
// tables found it), without looking its name up; -1 for an offset that is no file of that directory.
int ArchiveStreamOpenEntry(ARCHIVE_FILE_STREAM* stream, ARCHIVE_STATE* state, std::uint64_t entryOffset,
                           std::uint64_t directoryOffset, int async);
std::size_t ArchiveStreamRead(ARCHIVE_FILE_STREAM* stream, void* buffer, std::size_t size);
int ArchiveStreamSeek(ARCHIVE_FILE_STREAM* stream, std::int64_t offset, int origin);
std::int64_t ArchiveStreamTell(ARCHIVE_FILE_STREAM* stream);
int ArchiveStreamEof(ARCHIVE_FILE_STREAM* stream);
int ArchiveStreamIdleCheck(ARCHIVE_FILE_STREAM* stream);
int ArchiveStreamClose(ARCHIVE_FILE_STREAM* stream);

} // namespace VaVor
