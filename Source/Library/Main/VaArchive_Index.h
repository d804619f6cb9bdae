// A look-up index over an open archive's tables: every entry of every
// directory, hashed by its directory and upper-cased name, so that a name
// is found in constant time instead of by a scan of its directory. Built once
// when the tables are read; the tables themselves stay the reference (every
// candidate is compared with its record), and the first entry in table order
// of a name and kind wins, as a scan finds it.
#pragma once

#include "VaArchive_Reader.h"

namespace VaVor {

inline bool IsDirectoryEntry(const ARCHIVE_FILE_ENTRY& entry) {
    return (entry.Attributes & ArchiveAttributeDirectory) != 0;
}

// Offsets inside the expanded table block, whose size is a 32-bit field, fit 32 bits.
constexpr std::uint32_t ArchiveIndexEmpty = 0xFFFFFFFFu;

struct ARCHIVE_INDEX_SLOT {
    std::uint32_t Hash;      // the name's hash, its lowest bit replaced by the kind (1: a directory)
    std::uint32_t Directory; // the directory's offset in the directory table
    // A file: its entry's offset in the file table. A directory: the offset of its own
    // ARCHIVE_DIRECTORY in the directory table (all a walk needs of its entry).
    // ArchiveIndexEmpty marks an empty slot.
    std::uint32_t Target;
    std::uint32_t NameOffset; // of the entry's name record in the table block
};

// The hash of a look-up name (W and its upper-cased copy of 4 x W bytes) before its directory
// is mixed in: fed eight bytes at a time as they are made, then the last four when W is odd.
struct ARCHIVE_NAME_HASH {
    static constexpr std::uint64_t Multiplier = 0x9E3779B97F4A7C15u;
    std::uint64_t Value = 0x243F6A8885A308D3u;
    void AddEight(std::uint64_t bytes) {
        Value = (Value ^ bytes) * Multiplier;
        Value ^= Value >> 29;
    }
    void AddFour(std::uint32_t bytes) { Value = (Value ^ bytes) * Multiplier; }
};
// The same over a made name (bytes read little-endian).
std::uint64_t HashArchiveName(const ARCHIVE_NAME* name);

// A member's key as derived for one directory (ArchiveNone: not derived yet).
struct ARCHIVE_KEY_SLOT {
    std::uint64_t Directory;
    std::uint8_t Key[ArchiveKeySize];
};

struct ARCHIVE_INDEX {
    std::uint64_t Mask; // slot count - 1 (a power of two)
    ARCHIVE_INDEX_SLOT* Slots;
    std::uint64_t KeyCount; // one per record of the file table
    ARCHIVE_KEY_SLOT* Keys;
};

// Builds the index of a state whose tables have been read and checked; 0 or -1
// (out of memory: look-ups then scan the directories).
int BuildArchiveIndex(ARCHIVE_STATE* state);
void FreeArchiveIndex(ARCHIVE_STATE* state);

// The slot of the first entry of the directory with that look-up name and kind,
// or null when there is none. nameHash: HashArchiveName of the name.
ARCHIVE_INDEX_SLOT* FindArchiveIndexSlot(const ARCHIVE_STATE* state, std::uint64_t directoryOffset,
                                         const ARCHIVE_NAME* name, std::uint64_t nameHash,
                                         bool wantDirectory);

// Both slots of one name in a directory at once: the first directory and the first file of
// that look-up name (null where there is none).
void FindArchiveIndexSlots(const ARCHIVE_STATE* state, std::uint64_t directoryOffset,
                           const ARCHIVE_NAME* name, std::uint64_t nameHash,
                           ARCHIVE_INDEX_SLOT** directorySlot, ARCHIVE_INDEX_SLOT** fileSlot);

// The key of the member at entryOffset of the directory (BuildArchiveFileKeyText and
// MakeArchiveKey), derived once and then kept with the index.
void GetArchiveMemberKey(ARCHIVE_STATE* state, std::uint64_t directoryOffset, std::uint64_t entryOffset,
                         std::uint8_t* key);

} // namespace VaVor
