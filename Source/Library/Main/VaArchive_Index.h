// A look-up index over an open archive's tables: every entry of every
// directory, hashed by its directory, kind and upper-cased name, so that a name
// is found in constant time instead of by a scan of its directory. Built once
// when the tables are read; the tables themselves stay the reference (every
// candidate is compared with its record), and the first entry in table order
// of a name and kind wins, as a scan finds it.
#pragma once

#include "VaArchive_Reader.h"

namespace VaVor {

struct ARCHIVE_INDEX_SLOT {
    std::uint64_t Directory; // the directory's offset; ArchiveNone marks an empty slot
    std::uint64_t EntryOffset;
    std::uint64_t Hash;
    std::uint64_t NameOffset; // of the entry's name record in the table block
    int IsDirectory;
};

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
// or null when there is none.
ARCHIVE_INDEX_SLOT* FindArchiveIndexSlot(const ARCHIVE_STATE* state, std::uint64_t directoryOffset,
                                         const ARCHIVE_NAME* name, bool wantDirectory);

// The key of the member at entryOffset of the directory (BuildArchiveFileKeyText and
// MakeArchiveKey), derived once and then kept with the index.
void GetArchiveMemberKey(ARCHIVE_STATE* state, std::uint64_t directoryOffset, std::uint64_t entryOffset,
                         std::uint8_t* key);

} // namespace VaVor
