// The archive's name look-up index.
#include "VaArchive_Index.h"

#include "VaBase.h"
#include "VaMemory.h"

#include <cstring>

namespace VaVor {

namespace {

// The slot hash of a name in a directory. Files and folders of one name share it, so that a
// walk that looks for a folder and then for a file of the last component's name probes the
// same slots twice.
std::uint64_t HashInDirectory(std::uint64_t nameHash, std::uint64_t directoryOffset, int words) {
    // The directory offset moves up 12 bits so that the word count fills the freed low bits, and
    // both are mixed into the name hash before the multiply. One name in two folders thus usually
    // starts at different slots.
    std::uint64_t hash = (nameHash ^ (directoryOffset << 12 ^ static_cast<std::uint64_t>(words))) *
                         ARCHIVE_NAME_HASH::Multiplier;
    // A multiply carries only upwards, while probes pick a slot from the low bits, so the high
    // half is folded down. The high half itself stays as it was and becomes the tag in SlotHash.
    return hash ^ (hash >> 32);
}

// The name record at nameOffset matches a look-up name: W, parity and the upper-cased copy
// (compared a word at a time: names are short).
bool RecordMatches(const ARCHIVE_STATE* state, std::uint64_t nameOffset, const ARCHIVE_NAME* name) {
    // A record is a word count and a parity of two bytes each, then eight bytes per word, of which
    // the first four per word are compared here. Three words need 4 + 24 = 28 bytes.
    const std::uint64_t bytes = 4 + 8 * static_cast<std::uint64_t>(name->Words);
    // Testing the offset first keeps the subtraction from wrapping, and subtracting avoids a sum
    // that could overflow.
    if (nameOffset > state->TableSize || bytes > state->TableSize - nameOffset) return false;
    const std::uint8_t* record = state->Table + nameOffset;
    if ((record[0] | record[1] << 8) != name->Words || (record[2] | record[3] << 8) != name->Parity)
        return false;
    for (int i = 0; i < name->Words; ++i) {
        std::uint32_t a, b;
        std::memcpy(&a, record + 4 + 4 * i, 4);
        std::memcpy(&b, name->Upper + 4 * i, 4);
        if (a != b) return false;
    }
    return true;
}

// Bit 0 of the tag is the kind, 1 for a folder and 0 for a file; the other 31 bits come from the
// hash's high half. A half of 0x89ABCDEF gives 0x89ABCDEF for a folder and 0x89ABCDEE for a file.
std::uint32_t SlotHash(std::uint64_t hash, bool directory) {
    return (static_cast<std::uint32_t>(hash >> 32) & ~1u) | (directory ? 1u : 0u);
}

// Walks the directory tree from the root, once to count and once to insert. Both passes must see
// the same tables, since the first one sizes the slots that the second fills.
struct Builder {
    ARCHIVE_STATE* State;
    ARCHIVE_INDEX* Index;
    std::uint64_t Count;

    // Counts (Index null) or inserts the entries of a directory and its subdirectories.
    int Visit(std::uint64_t directoryOffset, int depth) {
        // Bounds the recursion: a folder entry that leads back to one of its ancestors ends here
        // with -1 and fails the whole build.
        if (depth > ArchiveMaxDepth) return -1;
        ARCHIVE_DIRECTORY directory;
        if (ReadArchiveDirectory(State, directoryOffset, &directory) != 0) return -1;
        for (std::uint64_t i = 0; i < directory.Count; ++i) {
            const std::uint64_t offset = directory.FirstEntryOffset + i * ArchiveFileEntrySize;
            ARCHIVE_FILE_ENTRY entry;
            if (ReadArchiveFileEntry(State, offset, &entry) != 0) return -1;
            // Entries that Insert later skips are counted too, so Count is an upper bound on the
            // slots used.
            ++Count;
            if (Index && Insert(directoryOffset, offset, entry) != 0) return -1;
            if (IsDirectoryEntry(entry) && Visit(entry.DataOffset, depth + 1) != 0) return -1;
        }
        return 0;
    }

    // Returns 0 for an entry it leaves out on purpose as well as for one it stores; -1 makes the
    // build fail.
    int Insert(std::uint64_t directoryOffset, std::uint64_t entryOffset, const ARCHIVE_FILE_ENTRY& entry) {
        const std::uint8_t* upper;
        const std::uint8_t* written;
        int words;
        if (GetArchiveEntryName(State, &entry, &upper, &written, &words) != 0) return -1;
        const bool directory = IsDirectoryEntry(entry);
        ARCHIVE_NAME name;
        if (words * 4 > static_cast<int>(sizeof(name.Upper))) return 0; // never found by a look-up
        name.Words = static_cast<std::uint16_t>(words);
        // The parity sits in the two bytes just before the upper-cased copy, low byte first.
        name.Parity = static_cast<std::uint16_t>(upper[-2] | upper[-1] << 8);
        std::memcpy(name.Upper, upper, 4 * static_cast<std::size_t>(words));
        // Look-ups derive their hash through the same two functions, so a change to either side
        // alone would make stored names unreachable.
        const std::uint64_t hash = HashInDirectory(HashArchiveName(&name), directoryOffset, words);
        const std::uint32_t tag = SlotHash(hash, directory);
        // Directory offsets were checked with the tables; they lie inside them, below 2^32.
        const std::uint64_t target = directory ? entry.DataOffset : entryOffset;
        // ArchiveIndexEmpty marks a free slot, so a real target must stay below it.
        if (target >= ArchiveIndexEmpty) return -1;
        // Linear probing that wraps through the mask. It ends because the table has more slots
        // than counted entries, so a free one is always left.
        for (std::uint64_t at = hash & Index->Mask;; at = (at + 1) & Index->Mask) {
            ARCHIVE_INDEX_SLOT& slot = Index->Slots[at];
            if (slot.Target == ArchiveIndexEmpty) {
                slot.Hash = tag;
                slot.Directory = static_cast<std::uint32_t>(directoryOffset);
                slot.Target = static_cast<std::uint32_t>(target);
                slot.NameOffset = static_cast<std::uint32_t>(entry.NameOffset);
                return 0;
            }
            // A second entry of the same name and kind stays unindexed: a scan finds the first.
            if (slot.Hash == tag && slot.Directory == directoryOffset &&
                RecordMatches(State, slot.NameOffset, &name))
                return 0;
        }
    }
};

} // namespace

// The old index goes first, so a failed build leaves state->Index null, and slot pointers obtained
// earlier are invalid either way.
int BuildArchiveIndex(ARCHIVE_STATE* state) {
    FreeArchiveIndex(state);
    if (state->TableSize >= ArchiveIndexEmpty) return -1;
    // The counting pass fixes the slot number: 100 entries ask for 150 and get 256, the next power
    // of two from 16 upwards.
    Builder counter{state, nullptr, 0};
    if (counter.Visit(0, 0) != 0) return -1;
    // At most two thirds full: short probes, and a table small enough to stay in the caches.
    std::uint64_t slots = 16;
    while (slots < counter.Count + counter.Count / 2) slots *= 2;
    // One key slot per entry-sized step from the file table to the end of the tables, so that an
    // entry's offset divided by the entry size is its key index.
    const std::uint64_t keys = (state->TableSize - state->Header.FileTableOffset) / ArchiveFileEntrySize;
    // Each array is held to 2^36 bytes, which keeps the size sum below from overflowing 64 bits.
    if (slots > (std::uint64_t{1} << 36) / sizeof(ARCHIVE_INDEX_SLOT) ||
        keys > (std::uint64_t{1} << 36) / sizeof(ARCHIVE_KEY_SLOT))
        return -1;
    // Header, slots and keys share one block, so a single MemFree releases them together.
    const std::size_t bytes =
        sizeof(ARCHIVE_INDEX) + slots * sizeof(ARCHIVE_INDEX_SLOT) + keys * sizeof(ARCHIVE_KEY_SLOT);
    auto* index = static_cast<ARCHIVE_INDEX*>(VA_MEMALLOC(bytes));
    if (!index) return -1;
    // The mask replaces a modulo and works only because the slot number is a power of two.
    index->Mask = slots - 1;
    index->Slots = reinterpret_cast<ARCHIVE_INDEX_SLOT*>(index + 1);
    index->KeyCount = keys;
    index->Keys = reinterpret_cast<ARCHIVE_KEY_SLOT*>(index->Slots + slots);
    for (std::uint64_t i = 0; i < slots; ++i) index->Slots[i].Target = ArchiveIndexEmpty;
    for (std::uint64_t i = 0; i < keys; ++i) index->Keys[i].Directory = ArchiveNone;
    Builder builder{state, index, 0};
    if (builder.Visit(0, 0) != 0) {
        MemFree(index);
        return -1;
    }
    // The index is attached only once it is complete, so look-ups never meet a half-filled one.
    state->Index = index;
    return 0;
}

void FreeArchiveIndex(ARCHIVE_STATE* state) {
    if (state->Index) MemFree(state->Index);
    state->Index = nullptr;
}

// Takes the words in pairs, with a last odd one alone: five words are two steps of eight bytes and
// one of four. The parity is not hashed; RecordMatches checks it.
std::uint64_t HashArchiveName(const ARCHIVE_NAME* name) {
    ARCHIVE_NAME_HASH hash;
    int i = 0;
    for (; i + 2 <= name->Words; i += 2) hash.AddEight(ArchiveLoad64(name->Upper + 4 * i));
    if (i < name->Words) hash.AddFour(ArchiveLoad32(name->Upper + 4 * i));
    return hash.Value;
}

// nameHash must be HashArchiveName of the same name. A null result means either no such entry or
// no index at all, which the caller can tell apart by state->Index.
ARCHIVE_INDEX_SLOT* FindArchiveIndexSlot(const ARCHIVE_STATE* state, std::uint64_t directoryOffset,
                                         const ARCHIVE_NAME* name, std::uint64_t nameHash,
                                         bool wantDirectory) {
    ARCHIVE_INDEX* index = state->Index;
    if (!index) return nullptr;
    const std::uint64_t hash = HashInDirectory(nameHash, directoryOffset, name->Words);
    const std::uint32_t tag = SlotHash(hash, wantDirectory);
    for (std::uint64_t at = hash & index->Mask;; at = (at + 1) & index->Mask) {
        ARCHIVE_INDEX_SLOT& slot = index->Slots[at];
        // Slots are never emptied after insertion, so a free slot proves that the name is absent.
        if (slot.Target == ArchiveIndexEmpty) return nullptr;
        if (slot.Hash != tag || slot.Directory != directoryOffset) continue;
        // A file's entry and key are read next: fetch them while the name is compared.
        if (!wantDirectory) {
            // A file's Target counts from the start of the file table, not of the whole tables.
            // The second fetch covers an entry that reaches past the first 64 bytes.
            __builtin_prefetch(state->Table + state->Header.FileTableOffset + slot.Target);
            __builtin_prefetch(state->Table + state->Header.FileTableOffset + slot.Target + 64);
            if (slot.Target / ArchiveFileEntrySize < index->KeyCount)
                __builtin_prefetch(&index->Keys[slot.Target / ArchiveFileEntrySize]);
        }
        if (RecordMatches(state, slot.NameOffset, name)) return &slot;
    }
}

// Finds the folder and the file of one name in a single probe run, which works because the kind
// affects only the tag and not the starting slot. A kind that isn't found stays null.
void FindArchiveIndexSlots(const ARCHIVE_STATE* state, std::uint64_t directoryOffset,
                           const ARCHIVE_NAME* name, std::uint64_t nameHash,
                           ARCHIVE_INDEX_SLOT** directorySlot, ARCHIVE_INDEX_SLOT** fileSlot) {
    *directorySlot = *fileSlot = nullptr;
    ARCHIVE_INDEX* index = state->Index;
    if (!index) return;
    const std::uint64_t hash = HashInDirectory(nameHash, directoryOffset, name->Words);
    const std::uint32_t tag = SlotHash(hash, false);
    for (std::uint64_t at = hash & index->Mask;; at = (at + 1) & index->Mask) {
        ARCHIVE_INDEX_SLOT& slot = index->Slots[at];
        if (slot.Target == ArchiveIndexEmpty) return;
        // Setting bit 0 on both sides leaves the kind out of the comparison.
        if ((slot.Hash | 1u) != (tag | 1u) || slot.Directory != directoryOffset) continue;
        const bool directory = (slot.Hash & 1u) != 0;
        ARCHIVE_INDEX_SLOT** found = directory ? directorySlot : fileSlot;
        // Insert stores a name once per kind, so a further slot of a kind already found needs no
        // name comparison.
        if (*found) continue;
        // A file's entry is read next: fetch it while the name is compared.
        if (!directory) {
            __builtin_prefetch(state->Table + state->Header.FileTableOffset + slot.Target);
            __builtin_prefetch(state->Table + state->Header.FileTableOffset + slot.Target + 64);
        }
        if (!RecordMatches(state, slot.NameOffset, name)) continue;
        *found = &slot;
        // With only one kind present, the walk goes on to the next free slot.
        if (*directorySlot && *fileSlot) return;
    }
}

// Computes a member's key at its first use and keeps it in the index; later calls with the same
// directory just copy it.
void GetArchiveMemberKey(ARCHIVE_STATE* state, std::uint64_t directoryOffset, std::uint64_t entryOffset,
                         std::uint8_t* key) {
    ARCHIVE_KEY_SLOT* slot = nullptr;
    // Without an index, or with an offset that is not on an entry boundary or lies beyond the key
    // slots, the key is worked out anew at each call.
    if (state->Index && entryOffset % ArchiveFileEntrySize == 0 &&
        entryOffset / ArchiveFileEntrySize < state->Index->KeyCount)
        slot = &state->Index->Keys[entryOffset / ArchiveFileEntrySize];
    // The key text is built from the directory as well as the entry, so a kept key counts only for
    // the directory it was made with. ArchiveNone marks a slot not yet filled.
    if (slot && slot->Directory == directoryOffset) {
        std::memcpy(key, slot->Key, ArchiveKeySize);
        return;
    }
    char text[ArchiveFileKeyTextMax + 1];
    const int length = BuildArchiveFileKeyText(state, directoryOffset, entryOffset, text);
    MakeArchiveKey(text, length, key);
    if (slot) {
        std::memcpy(slot->Key, key, ArchiveKeySize);
        slot->Directory = directoryOffset;
    }
}

} // namespace VaVor
