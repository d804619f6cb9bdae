// The archive reader: header and tables, keys, directory walks, look-ups,
// searches and member streams.
#include "VaArchive_Reader.h"

#include "VaArchive_Codec.h"
#include "VaArchive_Index.h"
#include "VaBase.h"
#include "VaMemory.h"
#include "Windows/VaSystemWin.h"
#include "Windows/VaWindow.h"

#include <cstring>
#include <string>

namespace VaVor {

namespace {

// Formats that write every ASCII character as that one byte (and use no byte
// below 0x80 inside another character): names and paths are mostly ASCII.
inline bool IsAsciiByteFormat(CHAR_FORMAT format) {
    // The answer holds for the first byte of a character. The second byte of a double-byte
    // character may itself lie below 0x80 (Shift_JIS 0x83 0x5C ends in the code of a backslash),
    // so callers must step from character to character. A format with two-byte units has to give
    // false: its 'A' would otherwise be read as one byte and the zero beside it as the end.
    switch (format) {
    case CHAR_FORMAT_SHIFTJIS:
    case CHAR_FORMAT_GB2312:
    case CHAR_FORMAT_UHC:
    case CHAR_FORMAT_BIG5:
    case CHAR_FORMAT_WINDOWS_1252:
    case CHAR_FORMAT_ISO_8859_15:
    case CHAR_FORMAT_ASCII:
    case CHAR_FORMAT_UTF8:
        return true;
    default:
        return false;
    }
}

// ReadArchiveNameChar with its ASCII case inline.
inline std::uint32_t NameChar(CHAR_FORMAT format, const void* text, int* bytes) {
    const auto* p = static_cast<const std::uint8_t*>(text);
    // The terminator reports zero bytes, not one. Loops that advance by this count therefore
    // cannot step over it, and they may test either the code or the count.
    if (p[0] < 0x80 && IsAsciiByteFormat(format)) {
        *bytes = p[0] != 0 ? 1 : 0;
        return p[0];
    }
    return ReadArchiveNameChar(format, p, bytes);
}

} // namespace

// A character cut short by the terminator (a lead byte at the end of a text)
// reads as the terminator, so that no walk steps past the end of its text.
std::uint32_t ReadArchiveNameChar(CHAR_FORMAT format, const void* text, int* bytes) {
    const auto* p = static_cast<const std::uint8_t*>(text);
    if (p[0] < 0x80 && IsAsciiByteFormat(format)) {
        *bytes = p[0] != 0 ? 1 : 0;
        return p[0];
    }
    const std::uint32_t code = ReadChar(p, format, bytes);
    const int unit = GetEncodingUnitSize(format);
    // An unknown unit size or an undecodable character is reported as the end of the text, with
    // both results zero, so that a walk stops instead of looping in place.
    if (unit <= 0 || *bytes <= 0 || code == 0) {
        *bytes = 0;
        return 0;
    }
    // Looks at the units after the first for one that is zero. If a Shift_JIS lead byte 0x83 is
    // followed by the terminator and two bytes are reported, the second is zero, and the pair is
    // turned into the end of the text.
    for (int at = unit; at < *bytes; at += unit) {
        bool zero = true;
        for (int b = 0; b < unit; ++b) zero = zero && p[at + b] == 0;
        if (zero) {
            *bytes = 0;
            return 0;
        }
    }
    return code;
}

namespace {

std::uint16_t Get16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

// Written byte by byte so that the result does not depend on the machine's byte order; the name
// bytes must land in memory in the order in which they were gathered.
void StoreLittle64(std::uint8_t* p, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// offset + size lies within limit, without overflow.
bool Fits(std::uint64_t offset, std::uint64_t size, std::uint64_t limit) {
    // Comparing by subtraction avoids the wrap of a sum: with offset 10 and size 2^64 - 1 the sum
    // would be 9 and seem to fit. The first test has to come first, since it keeps limit - offset
    // from wrapping.
    return offset <= limit && size <= limit - offset;
}

// ---- The archive file on disk ----

// Archive files are plain file streams, without cache or read-ahead thread.
DIRECT_FILE_STREAM* DiskOpen(const char16_t* path) {
    return reinterpret_cast<DIRECT_FILE_STREAM*>(DirectFileOpen(path, 0, 0, 0));
}

void DiskClose(DIRECT_FILE_STREAM* file) {
    if (file) DirectFileClose(reinterpret_cast<STREAM_VALUE>(file));
}

// Reads exactly size bytes at offset; -1 when they are not all there. The
// stream is moved only when it is not already there.
int DiskRead(DIRECT_FILE_STREAM* file, std::uint64_t offset, void* buffer, std::uint64_t size) {
    // The whole range is tested against the file size before the stream moves, so a request beyond
    // the end changes neither the position nor the buffer.
    if (!Fits(offset, size, file->FileSize)) return -1;
    const auto stream = reinterpret_cast<STREAM_VALUE>(file);
    if (file->Position != offset &&
        DirectFileSeek(stream, static_cast<std::int64_t>(offset), SeekFromStart) != 0)
        return -1;
    auto* out = static_cast<std::uint8_t*>(buffer);
    while (size > 0) {
        // At most 1 GiB is requested at a time, which keeps the count within a 32-bit size: 2.5
        // GiB is read as 1, 1 and 0.5. A failure in a later piece leaves the earlier ones in the
        // buffer, so the caller must discard it on -1.
        const std::size_t chunk = static_cast<std::size_t>(size > 0x40000000u ? 0x40000000u : size);
        if (DirectFileRead(out, 1, chunk, stream) != chunk) return -1;
        out += chunk;
        size -= chunk;
    }
    return 0;
}

// Size of the archive file or image.
std::uint64_t SourceSize(const ARCHIVE_STATE* state) {
    // The image is asked first, because while an archive is being loaded into memory the state
    // holds both an image and an open file.
    return state->Image ? state->ImageSize : state->File ? state->File->FileSize : 0;
}

// Reads stored bytes from the image or the archive file.
int ReadSource(ARCHIVE_STATE* state, DIRECT_FILE_STREAM* file, std::uint64_t offset, void* buffer,
               std::uint64_t size) {
    // An empty read succeeds before the offset or the source is looked at, so an empty member
    // needs neither. The file is a separate argument because member streams read through a handle
    // of their own and not through the state's.
    if (size == 0) return 0;
    if (state->Image) {
        if (!Fits(offset, size, state->ImageSize)) return -1;
        CopyBytes(buffer, state->Image + offset, static_cast<std::size_t>(size));
        return 0;
    }
    return file ? DiskRead(file, offset, buffer, size) : -1;
}

// ---- Stored forms ----

// The number of bytes a member occupies in the data area.
std::uint64_t StoredSize(const ARCHIVE_STATE* state, const ARCHIVE_FILE_ENTRY& entry) {
    // With a limited span only the first and last span KiB of the coded bytes are Huffman coded,
    // and the middle follows them as it is. For span 10, 50000 coded bytes and a HuffmanSize of
    // 15000 the member occupies 15000 + (50000 - 20480) = 44520 bytes. ArchiveNone in a size field
    // means that this coding was not applied.
    if (entry.Size == 0) return 0;
    const std::uint64_t coded = entry.LzSize != ArchiveNone ? entry.LzSize : entry.Size;
    if (entry.HuffmanSize == ArchiveNone) return coded;
    const std::uint64_t span = state->Header.HuffmanSpan;
    if (span == ArchiveHuffmanWholeSpan || coded <= span * 2048) return entry.HuffmanSize;
    return entry.HuffmanSize + (coded - span * 2048);
}

bool IsCoded(const ARCHIVE_FILE_ENTRY& entry) {
    // Decides how a member is served: a coded one is expanded whole into a buffer when it is
    // opened, any other is read piece by piece from its source.
    return entry.Size > 0 && (entry.LzSize != ArchiveNone || entry.HuffmanSize != ArchiveNone);
}

int UnitSize(const ARCHIVE_STATE* state) {
    // Loops advance by this value and divide by it, so an unknown format counts as one byte per
    // unit rather than zero.
    const int unit = GetEncodingUnitSize(state->NameFormat);
    return unit > 0 ? unit : 1;
}

bool IsSeparator(std::uint32_t code) {
    return code == '\\' || code == '/';
}

// ---- Checks of the whole table block at open ----

int NameLength(const ARCHIVE_STATE* state, const std::uint8_t* name, int words);

// A name that can stand for one file or folder: not empty, not "." or "..", no separator or
// drive colon, and short enough to be looked up. Anything else could lead a walk or an
// extraction out of its folder.
bool IsSafeArchiveName(const ARCHIVE_STATE* state, const std::uint8_t* name, int words) {
    // Applied to both copies of a name, since the upper-cased one serves look-ups and the written
    // one is what a search hands out.
    const int length = NameLength(state, name, words);
    if (length <= 0 || length > ArchiveNameMax) return false;
    // A copy with room for the terminator, so that no character is read past the name.
    std::uint8_t text[ArchiveNameMax + 8] = {};
    CopyBytes(text, name, static_cast<std::size_t>(length));
    int characters = 0;
    bool onlyDots = true;
    // Goes by characters and not by bytes, so a double-byte character whose second byte equals a
    // backslash is not mistaken for a separator.
    for (int at = 0; at < length;) {
        int bytes = 0;
        const std::uint32_t code = NameChar(state->NameFormat, text + at, &bytes);
        if (code == 0 || bytes <= 0) return false; // a zero or a cut character inside the name
        if (code == '\\' || code == '/' || code == ':') return false;
        onlyDots = onlyDots && code == '.';
        ++characters;
        at += bytes;
    }
    // "." and ".." are refused, while "..." passes, as it has three characters.
    return !(onlyDots && characters <= 2);
}

// Checks one directory and, by recursion, everything below it; the root is depth 0.
// ArchiveMaxDepth bounds the stack used, and the later walks rely on the same limit.
int ValidateDirectory(ARCHIVE_STATE* state, std::uint64_t directoryOffset, std::uint8_t* visited, int depth) {
    if (depth > ArchiveMaxDepth) return -1;
    ARCHIVE_DIRECTORY directory;
    if (ReadArchiveDirectory(state, directoryOffset, &directory) != 0) return -1;
    // Each record is one directory of the tree; reaching it twice means a cycle or a shared subtree.
    const std::uint64_t slot = directoryOffset;
    // The flags are indexed by byte offset and not by record number, because an offset need not be
    // a multiple of the record size. ReadArchiveDirectory has just succeeded for this offset, so
    // it lies inside the array.
    if (visited[slot]) return -1;
    visited[slot] = 1;
    const std::uint64_t fileTableSize = state->TableSize - state->Header.FileTableOffset;
    // The remaining bytes are divided by the record size instead of multiplying Count, which could
    // wrap for a huge count. ValidateTables has already checked FileTableOffset, so the
    // subtraction above cannot go below zero.
    if (directory.FirstEntryOffset > fileTableSize ||
        directory.Count > (fileTableSize - directory.FirstEntryOffset) / ArchiveFileEntrySize)
        return -1;
    // The data area ends where the table block begins: a member that declares more bytes than it
    // holds would read the tables as its own.
    const std::uint64_t dataArea = state->Header.TableOffset >= state->Header.DataOffset
                                       ? state->Header.TableOffset - state->Header.DataOffset
                                       : 0;
    for (std::uint64_t i = 0; i < directory.Count; ++i) {
        const std::uint64_t entryOffset = directory.FirstEntryOffset + i * ArchiveFileEntrySize;
        ARCHIVE_FILE_ENTRY entry;
        if (ReadArchiveFileEntry(state, entryOffset, &entry) != 0) return -1;
        const std::uint8_t* upper;
        const std::uint8_t* written;
        int words;
        if (GetArchiveEntryName(state, &entry, &upper, &written, &words) != 0) return -1;
        if (!IsSafeArchiveName(state, upper, words) || !IsSafeArchiveName(state, written, words)) return -1;
        // For a directory, DataOffset is the offset of its own record in the directory table and
        // not a place in the data area.
        if (IsDirectoryEntry(entry)) {
            ARCHIVE_DIRECTORY child;
            if (ReadArchiveDirectory(state, entry.DataOffset, &child) != 0) return -1;
            // Parent and child must name each other. Member keys are built by climbing
            // ParentOffset and EntryOffset, so a child with a wrong link would get the key of
            // another path.
            if (child.ParentOffset != directoryOffset || child.EntryOffset != entryOffset) return -1;
            if (ValidateDirectory(state, entry.DataOffset, visited, depth + 1) != 0) return -1;
            continue;
        }
        if (!Fits(entry.DataOffset, StoredSize(state, entry), dataArea)) return -1;
        if (!IsCoded(entry)) continue;
        // Claimed sizes must be reachable from the stored bytes, so that nothing
        // absurd is allocated for a damaged entry.
        const std::uint64_t coded = entry.LzSize != ArchiveNone ? entry.LzSize : entry.Size;
        // A Huffman code has at least one bit, so n stored bytes expand to at most 8n: 100 bytes
        // cannot stand for more than 800. The comparison with ArchiveNone / 8 keeps the product
        // from wrapping.
        if (entry.HuffmanSize != ArchiveNone) {
            const std::uint64_t span = state->Header.HuffmanSpan;
            const bool whole = span == ArchiveHuffmanWholeSpan || coded <= span * 2048;
            const std::uint64_t huffmanBytes = whole ? coded : span * 2048;
            if (entry.HuffmanSize > ArchiveNone / 8 || huffmanBytes > entry.HuffmanSize * 8) return -1;
        }
        if (entry.LzSize != ArchiveNone) {
            // The stream must at least hold its own header, and the member must be within both 32
            // bits and what a stream of that length can expand to.
            if (entry.LzSize < ArchiveLzHeaderSize || entry.Size > 0xFFFFFFFFu ||
                entry.Size > GetArchiveLzMaxDecodedSize(entry.LzSize))
                return -1;
        }
    }
    return 0;
}

int ValidateTables(ARCHIVE_STATE* state) {
    const ARCHIVE_HEADER& header = state->Header;
    // These two limits come first because later subtractions of the table offsets from TableSize
    // depend on them.
    if (header.FileTableOffset > state->TableSize || header.DirectoryTableOffset > state->TableSize)
        return -1;
    const std::uint64_t directoryTableSize = state->TableSize - header.DirectoryTableOffset;
    ARCHIVE_DIRECTORY root;
    // The root is the record at offset 0, and ArchiveNone as its parent is the mark by which
    // upward walks and ".." recognise it.
    if (ReadArchiveDirectory(state, 0, &root) != 0 || root.ParentOffset != ArchiveNone) return -1;
    if (header.DataOffset > SourceSize(state)) return -1;
    // One zeroed flag for each byte of the directory table. The size cannot be zero here, since
    // the root's record was just read from it.
    auto* visited =
        static_cast<std::uint8_t*>(VA_MEMALLOC_ZERO(static_cast<std::size_t>(directoryTableSize)));
    if (!visited) return -1;
    const int result = ValidateDirectory(state, 0, visited, 0);
    MemFree(visited);
    return result;
}

// ---- Header and table block ----

int ReadHeaderAndTables(ARCHIVE_STATE* state, const char* keyText) {
    const char* text = keyText ? keyText : ArchiveDefaultKeyText;
    int length = 0;
    while (length < ArchiveKeyTextMax && text[length] != 0) ++length;
    // The text is cut at ArchiveKeyTextMax and kept in the state, because every member key starts
    // with it. An empty text is accepted: MakeArchiveKey then fills in the default.
    CopyBytes(state->KeyText, text, static_cast<std::size_t>(length));
    state->KeyText[length] = 0;
    state->KeyTextLength = length;
    MakeArchiveKey(state->KeyText, length, state->Key);

    std::uint8_t raw[ArchiveHeaderSize];
    // The header is read as it lies, without the key, since its flags are what tells whether the
    // rest is scrambled.
    if (ReadSource(state, state->File, 0, raw, ArchiveHeaderSize) != 0) return -1;
    ARCHIVE_HEADER& header = state->Header;
    header.Magic = Get16(raw);
    header.Version = Get16(raw + 2);
    if (header.Magic != ArchiveMagic || header.Version != ArchiveVersion) return -1;
    header.TableSize = ArchiveLoad32(raw + 4);
    header.DataOffset = ArchiveLoad64(raw + 8);
    header.TableOffset = ArchiveLoad64(raw + 16);
    header.FileTableOffset = ArchiveLoad64(raw + 24);
    header.DirectoryTableOffset = ArchiveLoad64(raw + 32);
    header.CodePage = ArchiveLoad32(raw + 40);
    header.Flags = ArchiveLoad32(raw + 44);
    header.HuffmanSpan = raw[48];
    state->NoKey = (header.Flags & ArchiveFlagNoKey) ? 1 : 0;
    static constexpr std::uint32_t acceptedCodePages[] = {932,  936,   949,   950,   1200, 1201,
                                                          1252, 32764, 32766, 32767, 65001};
    // The header's code page is taken only when it is in the list, and only for an archive on disk
    // or one loaded from disk. OpenArchiveImage sets InMemory after this call, so an image opened
    // through it keeps Shift_JIS whatever its header says.
    state->NameFormat = CHAR_FORMAT_SHIFTJIS;
    if (!state->Image || state->InMemory)
        for (std::uint32_t codePage : acceptedCodePages)
            if (header.CodePage == codePage) state->NameFormat = static_cast<CHAR_FORMAT>(codePage);

    const std::uint64_t total = SourceSize(state);
    // The table block runs from TableOffset to the end of the source, so its stored size is the
    // difference and has no field in the header. It may not begin inside the header.
    if (header.TableOffset < ArchiveHeaderSize || header.TableOffset > total) return -1;
    const std::uint64_t storedSize = total - header.TableOffset;
    // The block must have room for at least one directory record, the root's.
    if (header.TableSize < ArchiveDirectorySize) return -1;
    state->TableSize = header.TableSize;
    // A block stored without coding is read straight into its final buffer. When this fails Table
    // stays set, and the callers release it through ReleaseState.
    if (header.Flags & ArchiveFlagTableStored) {
        if (header.TableSize > storedSize) return -1;
        state->Table = static_cast<std::uint8_t*>(VA_MEMALLOC(header.TableSize));
        if (!state->Table) return -1;
        if (ReadSource(state, state->File, header.TableOffset, state->Table, header.TableSize) != 0)
            return -1;
        // The block's key position counts from its own start, not from its offset in the file.
        if (!state->NoKey) XorArchiveData(state->Table, header.TableSize, 0, state->Key);
    } else {
        // A first, generous bound, taken before anything is read: Huffman decoding yields at most
        // eight times the stored bytes, and LZ expands that further by a known maximum.
        if (storedSize == 0 || header.TableSize > GetArchiveLzMaxDecodedSize(storedSize * 8)) return -1;
        auto* stored = static_cast<std::uint8_t*>(VA_MEMALLOC(static_cast<std::size_t>(storedSize)));
        if (!stored) return -1;
        int result = -1;
        std::uint8_t* lz = nullptr;
        if (ReadSource(state, state->File, header.TableOffset, stored, storedSize) == 0) {
            if (!state->NoKey) XorArchiveData(stored, storedSize, 0, state->Key);
            // Asks for the decoded size only. It is then bounded from both sides before a buffer
            // of that size is requested, and the table size is tested again against the real LZ
            // length.
            const std::int64_t lzSize =
                DecodeArchiveHuffman(stored, static_cast<std::size_t>(storedSize), nullptr, 0);
            if (lzSize >= static_cast<std::int64_t>(ArchiveLzHeaderSize) &&
                static_cast<std::uint64_t>(lzSize) <= storedSize * 8 &&
                header.TableSize <= GetArchiveLzMaxDecodedSize(static_cast<std::uint64_t>(lzSize)))
                lz = static_cast<std::uint8_t*>(VA_MEMALLOC(static_cast<std::size_t>(lzSize)));
            state->Table = static_cast<std::uint8_t*>(VA_MEMALLOC(header.TableSize));
            // The codings are undone in reverse order, Huffman and then LZ. The LZ stream must
            // announce exactly TableSize before it is expanded into the buffer of that size, and a
            // failed allocation of either buffer ends up as the same error.
            if (lz && state->Table &&
                DecodeArchiveHuffman(stored, static_cast<std::size_t>(storedSize), lz,
                                     static_cast<std::size_t>(lzSize)) == lzSize &&
                DecodeArchiveLz(lz, static_cast<std::size_t>(lzSize), nullptr, 0) == header.TableSize &&
                DecodeArchiveLz(lz, static_cast<std::size_t>(lzSize), state->Table, header.TableSize) ==
                    header.TableSize)
                result = 0;
        }
        // The two working buffers go on success and failure alike; Table belongs to the state from
        // its allocation on.
        if (lz) MemFree(lz);
        MemFree(stored);
        if (result != 0) return -1;
    }
    state->CurrentDirectory = 0;
    // The checks have to come before the index is built, because the index is made from the
    // records they vouch for, and before any path is walked.
    if (ValidateTables(state) != 0) return -1;
    // Without memory for the index, look-ups scan the directories.
    BuildArchiveIndex(state);
    return 0;
}

// Frees what the state owns and then zeroes it, so it can be opened again. An image is freed when
// it was loaded from disk or copied; one that belongs to the caller is left alone.
void ReleaseState(ARCHIVE_STATE* state) {
    FreeArchiveIndex(state);
    if (state->Path) MemFree(state->Path);
    if (state->Table) MemFree(state->Table);
    DiskClose(state->File);
    if (state->Image && !state->FromUserImage) MemFree(state->Image);
    if (state->FromUserImage && state->UserImageCopied && state->Image) MemFree(state->Image);
    ClearArchiveState(state);
}

void CompletePreload(ARCHIVE_STATE* state) {
    // Calls that use the image or move through the directories start with this, so an archive
    // loaded asynchronously is unscrambled at the latest on its first use.
    if (state->PreloadPending) IsArchiveIdle(state);
}

// Keeps the archive file's path, whole (its members open the file by it); false when it cannot be
// kept.
bool CopyPath(ARCHIVE_STATE* state, const char16_t* path) {
    // No path is a success and leaves Path null, as for an image that never was a file.
    if (!path) return true;
    const std::size_t units = std::char_traits<char16_t>::length(path) + 1;
    state->Path = static_cast<char16_t*>(VA_MEMALLOC(units * sizeof(char16_t)));
    if (!state->Path) return false;
    std::char_traits<char16_t>::copy(state->Path, path, units);
    return true;
}

// The byte length of a name copy, up to its first zero unit (within 4 x W bytes).
int NameLength(const ARCHIVE_STATE* state, const std::uint8_t* name, int words) {
    // Needed because a copy may fill its 4 x W bytes without any terminator. With W = 2, "ABCDE"
    // and three zeros give 5. In a format of two-byte units both bytes must be zero, so the high
    // byte of an 'A' does not end the name.
    const int unit = UnitSize(state);
    int length = 0;
    while (length + unit <= 4 * words) {
        bool zero = true;
        for (int b = 0; b < unit; ++b) zero = zero && name[length + b] == 0;
        if (zero) break;
        length += unit;
    }
    return length;
}

// Compares a look-up record with a table record: W, parity, then the upper-cased copy.
bool NameEquals(const ARCHIVE_STATE* state, const ARCHIVE_FILE_ENTRY& entry, const ARCHIVE_NAME* name) {
    const std::uint8_t* upper;
    const std::uint8_t* written;
    int words;
    if (GetArchiveEntryName(state, &entry, &upper, &written, &words) != 0) return false;
    const std::uint8_t* record = state->Table + entry.NameOffset;
    // The two 16-bit fields reject most other names before the bytes are compared. The comparison
    // covers the zero fill too, which is why MakeArchiveName clears the end of its last word.
    return words == name->Words && Get16(record + 2) == name->Parity &&
           CompareBytes(upper, name->Upper, 4 * static_cast<std::size_t>(words)) == 0;
}

// The entry of the directory with that name, directories or files only.
int FindInDirectory(ARCHIVE_STATE* state, std::uint64_t directoryOffset, const ARCHIVE_NAME* name,
                    bool wantDirectory, ARCHIVE_FILE_ENTRY* entry, std::uint64_t* entryOffset) {
    if (state->Index) {
        // Only files are looked for through here while the index exists (EnterArchiveSubdir
        // takes a directory's offset from its slot).
        const ARCHIVE_INDEX_SLOT* slot =
            wantDirectory ? nullptr
                          : FindArchiveIndexSlot(state, directoryOffset, name, HashArchiveName(name), false);
        if (slot) {
            if (entry && ReadArchiveFileEntry(state, slot->Target, entry) != 0) return -1;
            if (entryOffset) *entryOffset = slot->Target;
            return 0;
        }
        // A file the index does not hold is not there, so no scan follows; a directory goes on to
        // the scan below.
        if (!wantDirectory) return -1;
    }
    ARCHIVE_DIRECTORY directory;
    if (ReadArchiveDirectory(state, directoryOffset, &directory) != 0) return -1;
    for (std::uint64_t i = 0; i < directory.Count; ++i) {
        const std::uint64_t offset = directory.FirstEntryOffset + i * ArchiveFileEntrySize;
        ARCHIVE_FILE_ENTRY candidate;
        if (ReadArchiveFileEntry(state, offset, &candidate) != 0) return -1;
        // Kind and name must both match, so a file and a folder of the same name do not hide each
        // other. The first match in table order is returned.
        if (IsDirectoryEntry(candidate) != wantDirectory || !NameEquals(state, candidate, name)) continue;
        if (entry) *entry = candidate;
        if (entryOffset) *entryOffset = offset;
        return 0;
    }
    return -1;
}

// Walks a path from the current directory. On failure *name holds the component
// where the walk stopped and *lastComponent tells whether nothing but the end of
// the text follows it. firstLength >= 0: *name already holds the first component,
// of that byte length.
int WalkArchivePath(ARCHIVE_STATE* state, const std::uint8_t* path, ARCHIVE_NAME* name, bool* lastComponent,
                    int firstLength = -1) {
    // Moves CurrentDirectory with every component it enters and does not put it back; a caller
    // that wants the old directory has to save it. On success CurrentDirectory is the directory
    // that the path names.
    const std::uint8_t* p = path;
    bool first = true;
    while (true) {
        int length = 0;
        if (first && firstLength >= 0) {
            length = firstLength;
        } else if (MakeArchiveName(state, name, p, &length) != 0) {
            *lastComponent = false;
            return -1;
        }
        int bytes = 0;
        const std::uint32_t atEnd = NameChar(state->NameFormat, p + length, &bytes);
        // An empty component is accepted in two places: before a leading separator, which goes to
        // the root, and at the end of the text. An inner one, as in "A//B", is looked up like any
        // name and fails, since the tables hold no empty names.
        if (length == 0) {
            if (first && IsSeparator(atEnd)) {
                state->CurrentDirectory = 0;
                p += bytes;
                first = false;
                continue;
            }
            if (atEnd == 0) return 0;
        }
        first = false;
        // For "DIR\FILE" the walk enters DIR and fails on FILE with *lastComponent true, so the
        // caller can look for a file. For "FILE\X" it fails on FILE with *lastComponent false, as
        // more text follows. One closing separator does not count as more text.
        if (EnterArchiveSubdir(state, name) != 0) {
            int nextBytes = 0;
            *lastComponent = atEnd == 0 || (IsSeparator(atEnd) && bytes > 0 &&
                                            NameChar(state->NameFormat, p + length + bytes, &nextBytes) == 0);
            return -1;
        }
        if (atEnd == 0 || bytes == 0) return 0;
        p += length + bytes;
        // A separator at the very end ends the walk.
        if (NameChar(state->NameFormat, p, &bytes) == 0) return 0;
    }
}

// The stored bytes of a coded member into its S-byte buffer.
int DecodeMember(ARCHIVE_FILE_STREAM* stream, const std::uint8_t* stored, std::uint64_t storedSize) {
    // The stored bytes go through Huffman, if used, and then through LZ, if used, and end in
    // stream->Buffer, which the caller has allocated with entry.Size bytes. What was written there
    // is of no use when -1 is returned.
    const ARCHIVE_FILE_ENTRY& entry = stream->Entry;
    const std::uint64_t size = entry.Size;
    const std::uint64_t codedSize = entry.LzSize != ArchiveNone ? entry.LzSize : size;
    const std::uint8_t* lzSource = stored;
    std::uint8_t* lzForm = nullptr;
    if (entry.HuffmanSize != ArchiveNone) {
        // Without LZ the Huffman output is already the member and goes straight into its buffer;
        // otherwise it goes into a temporary block that feeds the LZ step.
        std::uint8_t* target = stream->Buffer;
        if (entry.LzSize != ArchiveNone) {
            lzForm = static_cast<std::uint8_t*>(VA_MEMALLOC(static_cast<std::size_t>(codedSize)));
            if (!lzForm) return -1;
            target = lzForm;
        }
        const std::uint64_t span = stream->Archive->Header.HuffmanSpan;
        const bool whole = span == ArchiveHuffmanWholeSpan || codedSize <= span * 2048;
        const std::uint64_t huffmanBytes = whole ? codedSize : span * 2048;
        bool ok = DecodeArchiveHuffman(stored, static_cast<std::size_t>(entry.HuffmanSize), target,
                                       static_cast<std::size_t>(huffmanBytes)) ==
                  static_cast<std::int64_t>(huffmanBytes);
        if (ok && !whole) {
            // With span 10 and 50000 coded bytes, 20480 bytes were decoded: 10240 for the front
            // and 10240 for the end. The latter move from 10240 to 39760, and the 29520 plain
            // bytes fill the gap.
            const std::uint64_t part = span * 1024;
            const std::uint64_t middle = codedSize - 2 * part;
            // The end part must move before the middle is copied, because the middle lands where
            // the end part was decoded. The two ranges overlap when the middle is shorter than one
            // part, hence a move and not a copy.
            MoveBytes(target + codedSize - part, target + part, static_cast<std::size_t>(part));
            ok = Fits(entry.HuffmanSize, middle, storedSize);
            if (ok) CopyBytes(target + part, stored + entry.HuffmanSize, static_cast<std::size_t>(middle));
        }
        if (!ok) {
            if (lzForm) MemFree(lzForm);
            return -1;
        }
        // Null when there was no LZ coding; the step below is then skipped and does not use it.
        lzSource = lzForm;
    }
    int result = 0;
    if (entry.LzSize != ArchiveNone) {
        // The stream's own size is asked first and must equal the entry's, so a stream that
        // announces another length is not expanded into the buffer.
        if (DecodeArchiveLz(lzSource, static_cast<std::size_t>(codedSize), nullptr, 0) !=
                static_cast<std::int64_t>(size) ||
            DecodeArchiveLz(lzSource, static_cast<std::size_t>(codedSize), stream->Buffer,
                            static_cast<std::size_t>(size)) != static_cast<std::int64_t>(size))
            result = -1;
    }
    if (lzForm) MemFree(lzForm);
    return result;
}

} // namespace

// ---- Keys and scrambling ----

int MakeArchiveKey(const void* text, int length, std::uint8_t* key) {
    // Turns a text into the key bytes: four from the CRC-32 of its characters at even places,
    // three from the CRC-32 of those at odd places, low byte first. "ABCDE" is split into "ACE"
    // and "BD". A length of zero or less means a zero-terminated text.
    const auto* source = static_cast<const std::uint8_t*>(text);
    if (length <= 0) {
        length = 0;
        while (length < ArchiveFileKeyTextMax && source[length] != 0) ++length;
    }
    std::uint8_t joined[ArchiveFileKeyTextMax + sizeof(ArchiveDefaultKeyText)];
    // The cut keeps the copy inside the array, which has room for the longest text and the default
    // text together.
    if (length > ArchiveFileKeyTextMax) length = ArchiveFileKeyTextMax;
    CopyBytes(joined, source, static_cast<std::size_t>(length));
    // A text of fewer than four bytes is extended with the default text, so even an empty one
    // gives both checksums something to work on.
    if (length < 4) {
        CopyBytes(joined + length, ArchiveDefaultKeyText, sizeof(ArchiveDefaultKeyText) - 1);
        length += static_cast<int>(sizeof(ArchiveDefaultKeyText) - 1);
    }
    std::uint8_t even[(sizeof(joined) + 1) / 2];
    std::uint8_t odd[(sizeof(joined) + 1) / 2];
    int evenCount = 0, oddCount = 0;
    for (int i = 0; i < length; ++i) (i % 2 == 0 ? even[evenCount++] : odd[oddCount++]) = joined[i];
    const std::uint32_t a = ComputeCrc32(even, static_cast<std::size_t>(evenCount));
    const std::uint32_t b = ComputeCrc32(odd, static_cast<std::size_t>(oddCount));
    for (int i = 0; i < 4; ++i) key[i] = static_cast<std::uint8_t>(a >> (8 * i));
    for (int i = 0; i < 3; ++i) key[4 + i] = static_cast<std::uint8_t>(b >> (8 * i));
    return 0;
}

// Joins the archive's key text, the member's upper-cased name and the names of its folders from
// the inside out, without separators: key text "K" and DIR\SUB\A.TXT give "KA.TXTSUBDIR". The key
// thus depends on where the member lies. The output needs ArchiveFileKeyTextMax + 1 bytes.
int BuildArchiveFileKeyText(ARCHIVE_STATE* state, std::uint64_t directoryOffset, std::uint64_t entryOffset,
                            char* text) {
    int length = 0;
    auto append = [&](const void* bytes, int count) {
        // Once the text is full, further bytes are dropped without an error, so a very long path
        // still gives a definite key.
        if (count > ArchiveFileKeyTextMax - length) count = ArchiveFileKeyTextMax - length;
        CopyBytes(text + length, bytes, static_cast<std::size_t>(count));
        length += count;
    };
    auto appendName = [&](std::uint64_t offset) {
        ARCHIVE_FILE_ENTRY entry;
        const std::uint8_t* upper;
        const std::uint8_t* written;
        int words;
        if (ReadArchiveFileEntry(state, offset, &entry) != 0 ||
            GetArchiveEntryName(state, &entry, &upper, &written, &words) != 0)
            return;
        append(upper, NameLength(state, upper, words));
    };
    append(state->KeyText, state->KeyTextLength);
    appendName(entryOffset);
    // The enclosing directories, innermost outward, without the root.
    std::uint64_t offset = directoryOffset;
    // The root has no name of its own, so the climb stops on reaching it. The depth count ends the
    // loop even if the parent links never led there.
    for (int depth = 0; depth <= ArchiveMaxDepth; ++depth) {
        ARCHIVE_DIRECTORY directory;
        if (ReadArchiveDirectory(state, offset, &directory) != 0 || directory.ParentOffset == ArchiveNone)
            break;
        appendName(directory.EntryOffset);
        offset = directory.ParentOffset;
    }
    text[length] = 0;
    return length;
}

// Applying it twice with the same position restores the data, so one routine both scrambles and
// unscrambles. keyPosition tells where in the repeating key the first byte falls, which lets a
// block be handled in pieces, provided each piece passes its own position.
void XorArchiveData(void* buffer, std::uint64_t size, std::uint64_t keyPosition, const std::uint8_t* key) {
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    std::uint64_t k = keyPosition % ArchiveKeySize;
    for (std::uint64_t i = 0; i < size; ++i) {
        bytes[i] ^= key[k];
        if (++k == ArchiveKeySize) k = 0;
    }
}

int ReadArchiveData(void* buffer, std::uint64_t size, DIRECT_FILE_STREAM* file, const std::uint8_t* key,
                    std::uint64_t keyPosition) {
    // Taken before the read, which moves the file. With keyPosition ArchiveNone the offset in the
    // file itself sets the place in the key; a null key leaves the bytes as read.
    const std::uint64_t position = file->Position;
    if (DiskRead(file, position, buffer, size) != 0) return -1;
    if (key) XorArchiveData(buffer, size, keyPosition == ArchiveNone ? position : keyPosition, key);
    return 0;
}

int XorArchiveImageFiles(ARCHIVE_STATE* state, std::uint64_t directoryOffset) {
    // Directories nest at most ArchiveMaxDepth deep (checked at open); an
    // explicit depth count keeps a damaged tree from recursing without end.
    struct Walker {
        ARCHIVE_STATE* State;
        int Visit(std::uint64_t offset, int depth) {
            if (depth > ArchiveMaxDepth) return -1;
            ARCHIVE_DIRECTORY directory;
            if (ReadArchiveDirectory(State, offset, &directory) != 0) return -1;
            for (std::uint64_t i = 0; i < directory.Count; ++i) {
                const std::uint64_t entryOffset = directory.FirstEntryOffset + i * ArchiveFileEntrySize;
                ARCHIVE_FILE_ENTRY entry;
                if (ReadArchiveFileEntry(State, entryOffset, &entry) != 0) return -1;
                if (IsDirectoryEntry(entry)) {
                    if (Visit(entry.DataOffset, depth + 1) != 0) return -1;
                    continue;
                }
                // Works on the stored length, as coded members are scrambled after coding and have
                // to be unscrambled before decoding. Empty members have no bytes and are passed
                // over before the range check.
                const std::uint64_t stored = StoredSize(State, entry);
                const std::uint64_t start = State->Header.DataOffset + entry.DataOffset;
                if (stored == 0) continue;
                if (!Fits(start, stored, State->ImageSize)) return -1;
                std::uint8_t key[ArchiveKeySize];
                GetArchiveMemberKey(State, offset, entryOffset, key);
                // The place in the key starts from the member's full size, not from its offset.
                // OpenFoundMember and ArchiveStreamRead use the same rule, and all three must stay
                // in step or the data comes out garbled.
                XorArchiveData(State->Image + start, stored, entry.Size, key);
            }
            return 0;
        }
    };
    // An archive that is only open on disk has no image to change. The header and the tables are
    // not touched here, just the members' bytes.
    if (!state->Image) return -1;
    Walker walker{state};
    return walker.Visit(directoryOffset, 0);
}

// ---- Records of the tables ----

int ReadArchiveFileEntry(const ARCHIVE_STATE* state, std::uint64_t offset, ARCHIVE_FILE_ENTRY* entry) {
    // Offsets of entries count from the start of the file table, not of the table block. The range
    // is checked on every call, and a failure leaves the output as it was.
    if (!state->Table || state->Header.FileTableOffset > state->TableSize ||
        !Fits(offset, ArchiveFileEntrySize, state->TableSize - state->Header.FileTableOffset))
        return -1;
    const std::uint8_t* p = state->Table + state->Header.FileTableOffset + offset;
    entry->NameOffset = ArchiveLoad64(p);
    entry->Attributes = ArchiveLoad64(p + 8);
    entry->CreationTime = ArchiveLoad64(p + 16);
    entry->AccessTime = ArchiveLoad64(p + 24);
    entry->WriteTime = ArchiveLoad64(p + 32);
    entry->DataOffset = ArchiveLoad64(p + 40);
    entry->Size = ArchiveLoad64(p + 48);
    entry->LzSize = ArchiveLoad64(p + 56);
    entry->HuffmanSize = ArchiveLoad64(p + 64);
    return 0;
}

// Offsets count from the start of the directory table. EntryOffset and FirstEntryOffset of the
// result, however, are offsets in the file table, while ParentOffset is again one in the directory
// table.
int ReadArchiveDirectory(const ARCHIVE_STATE* state, std::uint64_t offset, ARCHIVE_DIRECTORY* directory) {
    if (!state->Table || state->Header.DirectoryTableOffset > state->TableSize ||
        !Fits(offset, ArchiveDirectorySize, state->TableSize - state->Header.DirectoryTableOffset))
        return -1;
    const std::uint8_t* p = state->Table + state->Header.DirectoryTableOffset + offset;
    directory->EntryOffset = ArchiveLoad64(p);
    directory->ParentOffset = ArchiveLoad64(p + 8);
    directory->Count = ArchiveLoad64(p + 16);
    directory->FirstEntryOffset = ArchiveLoad64(p + 24);
    return 0;
}

int GetArchiveEntryNameLength(const ARCHIVE_STATE* state, const std::uint8_t* name, int words) {
    return NameLength(state, name, words);
}

// A name record is W and parity in two bytes each, then the upper-cased and the written copy of 4
// x W bytes: with W = 2 they start at 4 and 12, and the record ends at 20. The pointers lead into
// the state's table and die with it. The copies need not be terminated, so their length is to be
// taken with NameLength.
int GetArchiveEntryName(const ARCHIVE_STATE* state, const ARCHIVE_FILE_ENTRY* entry,
                        const std::uint8_t** upper, const std::uint8_t** written, int* words) {
    if (!state->Table || !Fits(entry->NameOffset, 4, state->TableSize)) return -1;
    const std::uint8_t* record = state->Table + entry->NameOffset;
    const int w = Get16(record);
    if (w == 0 || !Fits(entry->NameOffset + 4, 8 * static_cast<std::uint64_t>(w), state->TableSize))
        return -1;
    *upper = record + 4;
    *written = record + 4 + 4 * w;
    *words = w;
    return 0;
}

// ---- States ----

int ClearArchiveState(ARCHIVE_STATE* state) {
    // Frees nothing. It is meant for a state that is new or has been released; on an open one it
    // would lose the file and the buffers.
    FillBytes(state, 0, sizeof(ARCHIVE_STATE));
    return 0;
}

// The state must be cleared or closed beforehand. The file stays open in it, but the path is kept
// as well, because each member stream opens the file by it.
int OpenArchiveOnDisk(ARCHIVE_STATE* state, const char16_t* path, const char* keyText) {
    if (state->File || state->Image || state->Table) return -1;
    state->File = DiskOpen(path);
    if (!state->File) {
        ClearArchiveState(state);
        return -1;
    }
    if (!CopyPath(state, path) || ReadHeaderAndTables(state, keyText) != 0) {
        ReleaseState(state);
        return -1;
    }
    return 0;
}

int LoadArchiveIntoMemory(ARCHIVE_STATE* state, const char16_t* path, const char* keyText, int async) {
    if (state->File || state->Image || state->Table) return -1;
    state->File = DiskOpen(path);
    if (!state->File) {
        ClearArchiveState(state);
        return -1;
    }
    if (!CopyPath(state, path)) {
        ReleaseState(state);
        return -1;
    }
    const std::uint64_t size = state->File->FileSize;
    // A file shorter than a header leaves the image null and so takes the same exit as a failed
    // allocation.
    state->Image = size >= ArchiveHeaderSize
                       ? static_cast<std::uint8_t*>(VA_MEMALLOC(static_cast<std::size_t>(size)))
                       : nullptr;
    if (!state->Image || DiskRead(state->File, 0, state->Image, size) != 0) {
        ReleaseState(state);
        return -1;
    }
    // Size and InMemory must be set before the header is read: the first bounds the reads from the
    // image, the second lets the header's code page count.
    state->ImageSize = size;
    state->InMemory = 1;
    if (ReadHeaderAndTables(state, keyText) != 0) {
        ReleaseState(state);
        return -1;
    }
    // The read above completes at once; the pending step unscrambles the image.
    state->PreloadPending = 1;
    // With async set the caller may poll IsArchiveIdle or simply go on, since the next call that
    // needs the members completes the step.
    if (!async)
        while (!IsArchiveIdle(state)) WaitMs(0);
    return 0;
}

// Uses a caller's image in place or copies it. In place, the image must outlive the state, and
// unless keepScrambled is set its members are changed by the opening and restored by
// CloseArchiveState.
int OpenArchiveImage(ARCHIVE_STATE* state, void* image, std::uint64_t size, int copy, int keepScrambled,
                     const char* keyText, const char16_t* path) {
    if (state->File || state->Image || state->Table || !image) return -1;
    // A private copy can be unscrambled once for good, so keeping it scrambled is not offered.
    if (copy) keepScrambled = 0;
    // Set before the first step that can fail, because ReleaseState decides by it whether the
    // image may be freed.
    state->FromUserImage = 1;
    state->UserImage = image;
    if (copy) {
        state->Image = static_cast<std::uint8_t*>(VA_MEMALLOC(static_cast<std::size_t>(size)));
        if (!state->Image) {
            ClearArchiveState(state);
            return -1;
        }
        CopyBytes(state->Image, image, static_cast<std::size_t>(size));
        state->UserImageCopied = 1;
    } else {
        state->Image = static_cast<std::uint8_t*>(image);
    }
    state->ImageSize = size;
    if (!CopyPath(state, path) || ReadHeaderAndTables(state, keyText) != 0) {
        ReleaseState(state);
        return -1;
    }
    state->InMemory = 1;
    // Tells the streams to unscramble as they read. Without a key there is nothing to undo, so the
    // flag stays off even if it was asked for.
    state->ImageStaysScrambled = keepScrambled && !state->NoKey;
    if (!state->NoKey && !keepScrambled) {
        if (XorArchiveImageFiles(state, 0) != 0) {
            ReleaseState(state);
            return -1;
        }
        // Records that the caller's own memory was changed and must be changed back at the end; a
        // copy is simply freed.
        state->UserImageUnscrambled = !copy;
    }
    return 0;
}

int IsArchiveIdle(ARCHIVE_STATE* state) {
    if (!state->PreloadPending) return 1;
    // The image holds the whole file by now, so the handle is given up. The pointer is cleared as
    // well, or ReleaseState would close the file a second time.
    DiskClose(state->File);
    state->File = nullptr;
    if (!state->NoKey) XorArchiveImageFiles(state, 0);
    state->PreloadPending = 0;
    return 1;
}

int CloseArchiveState(ARCHIVE_STATE* state) {
    // A pending load is completed first, then a changed image is scrambled back, and the tables
    // are freed last, since the names and keys for the scrambling come from them.
    CompletePreload(state);
    // A caller's image unscrambled in place is given back as it came.
    if (state->UserImageUnscrambled) XorArchiveImageFiles(state, 0);
    ReleaseState(state);
    return 0;
}

int FreeArchiveState(ARCHIVE_STATE* state) {
    return CloseArchiveState(state);
}

// Null for an archive that is read from disk. Members of an image opened with keepScrambled are
// still scrambled in the memory returned, and coded members are still coded.
void* GetArchiveImage(ARCHIVE_STATE* state) {
    CompletePreload(state);
    return state->InMemory ? state->Image : nullptr;
}

int GetArchiveFileInfo(ARCHIVE_STATE* state, CHAR_FORMAT format, const void* path, int* position, int* size) {
    CompletePreload(state);
    std::uint8_t converted[4096 + 4];
    const void* lookup = path;
    // The tables hold names in the archive's own format, so a path in another one is converted
    // first, into a buffer with four spare bytes for the terminator. A path that cannot be
    // converted counts as not found.
    if (format != state->NameFormat) {
        if (ConvertTextEncoding(path, -1, format, converted, 4096, state->NameFormat) <= 0) return -1;
        lookup = converted;
    }
    ARCHIVE_FILE_ENTRY entry;
    if (FindArchiveFileEntry(state, lookup, &entry, nullptr, nullptr) != 0) return -1;
    // The position counts from the start of the archive, header included, and the size is that of
    // the expanded member, not of its stored form.
    if (position) *position = static_cast<int>(state->Header.DataOffset + entry.DataOffset);
    if (size) *size = static_cast<int>(entry.Size);
    return 0;
}

// ---- Directories and names ----

namespace {

// For the formats whose bytes below 0x80 are ASCII characters: 1 for the bytes that end an
// ASCII run of a name component (the terminator, both separators and every byte from 0x80),
// 0 for the rest.
struct AsciiNameTable {
    std::uint8_t Stops[256];
    // Half the length of the other table is enough: a byte is looked up here after Stops has let
    // it through, which excludes those from 0x80.
    std::uint8_t Upper[128];
    constexpr AsciiNameTable() : Stops(), Upper() {
        for (int c = 0; c < 256; ++c) Stops[c] = c == 0 || c == '\\' || c == '/' || c >= 0x80;
        for (int c = 0; c < 128; ++c) Upper[c] = static_cast<std::uint8_t>(c >= 'a' && c <= 'z' ? c - 32 : c);
    }
};
constexpr AsciiNameTable AsciiName;

} // namespace

// Makes the look-up form of one component: ASCII letters upper-cased, W, and parity as the 16-bit
// sum of the bytes. "ab.c" becomes "AB.C" with W = 4 / 4 + 1 = 2 and parity 65 + 66 + 46 + 67 =
// 244. It stops before the separator, and *byteLength tells how far it came; -1 means the name is
// too long.
int MakeArchiveName(ARCHIVE_STATE* state, ARCHIVE_NAME* name, const void* text, int* byteLength) {
    const auto* p = static_cast<const std::uint8_t*>(text);
    int length = 0;
    unsigned parity = 0;
    // The ASCII run at the start a byte at a time; a component that ends with it (at the end
    // or a separator) is done, any other character goes through the general loop below.
    const bool asciiFormat = IsAsciiByteFormat(state->NameFormat);
    if (asciiFormat) {
        while (!AsciiName.Stops[p[length]]) {
            if (length == ArchiveNameMax) {
                if (byteLength) *byteLength = 0;
                return -1;
            }
            const std::uint8_t upper = AsciiName.Upper[p[length]];
            name->Upper[length++] = upper;
            parity += upper;
        }
    }
    if (!asciiFormat || p[length] >= 0x80) {
        // Bytes before this point were added to the parity in the fast loop, so the sum after the
        // general loop begins here.
        const int start = length;
        while (true) {
            int bytes = 0;
            const std::uint32_t code = NameChar(state->NameFormat, p + length, &bytes);
            if (code == 0 || bytes == 0 || IsSeparator(code)) break;
            if (length + bytes > ArchiveNameMax) {
                if (byteLength) *byteLength = 0;
                return -1;
            }
            // ASCII letters alone change case, also in formats with wider units, where the
            // character is written back in its own width. Accented or full-width letters are
            // copied unchanged, and so the tables' copies must follow the same rule to be found.
            if (bytes == 1 && code < 0x80)
                name->Upper[length] =
                    static_cast<std::uint8_t>(code >= 'a' && code <= 'z' ? code - ('a' - 'A') : code);
            else if (code >= 'a' && code <= 'z')
                WriteCharBounded(code - ('a' - 'A'), state->NameFormat, name->Upper + length, bytes);
            else
                CopyBytes(name->Upper + length, p + length, static_cast<std::size_t>(bytes));
            length += bytes;
        }
        for (int i = start; i < length; ++i) parity += name->Upper[i];
    }
    // The extra word guarantees at least one zero byte after the name: three bytes give W = 1,
    // four give W = 2. The fill must be zero, as comparison and hash cover all 4 x W bytes.
    const int words = length / 4 + 1;
    for (int i = length; i < 4 * words; ++i) name->Upper[i] = 0;
    name->Words = static_cast<std::uint16_t>(words);
    name->Parity = static_cast<std::uint16_t>(parity);
    if (byteLength) *byteLength = length;
    return 0;
}

// Splits at the last separator or colon, which goes to neither part: "DIR\SUB\*.TXT" gives "*.TXT"
// and "DIR\SUB". Both "*.TXT" and "\*.TXT" give an empty directory part, so a caller that cares
// must look at the path itself.
int SplitArchivePath(ARCHIVE_STATE* state, const void* path, void* name, int nameSize, void* directory,
                     int directorySize) {
    const auto* p = static_cast<const std::uint8_t*>(path);
    const int unit = UnitSize(state);
    int length = 0, split = -1, splitBytes = 0;
    while (true) {
        int bytes = 0;
        const std::uint32_t code = NameChar(state->NameFormat, p + length, &bytes);
        if (code == 0 || bytes == 0) break;
        if (IsSeparator(code) || code == ':') {
            split = length;
            splitBytes = bytes;
        }
        length += bytes;
    }
    auto copyOut = [&](void* out, int size, const std::uint8_t* from, int count) {
        if (!out || size < unit) return;
        // A part that is too long is cut to whole units with one kept for the terminator: in 10
        // bytes with units of 2, at most 8 are text. An output that is null or has no room for a
        // terminator is left alone.
        if (count > size - unit) count = (size - unit) / unit * unit;
        CopyBytes(out, from, static_cast<std::size_t>(count));
        FillBytes(static_cast<std::uint8_t*>(out) + count, 0, static_cast<std::size_t>(unit));
    };
    if (split < 0) {
        copyOut(name, nameSize, p, length);
        copyOut(directory, directorySize, p, 0);
    } else {
        copyOut(name, nameSize, p + split + splitBytes, length - split - splitBytes);
        copyOut(directory, directorySize, p, split);
    }
    return 0;
}

// Moves one level down from the current directory. When there is no such folder the current
// directory stays where it was.
int EnterArchiveSubdir(ARCHIVE_STATE* state, const ARCHIVE_NAME* name) {
    if (state->Index) {
        // Only the directory's offset is needed from its entry, and its slot holds it.
        const ARCHIVE_INDEX_SLOT* slot =
            FindArchiveIndexSlot(state, state->CurrentDirectory, name, HashArchiveName(name), true);
        if (!slot) return -1;
        state->CurrentDirectory = slot->Target;
        return 0;
    }
    ARCHIVE_FILE_ENTRY entry;
    if (FindInDirectory(state, state->CurrentDirectory, name, true, &entry, nullptr) != 0) return -1;
    state->CurrentDirectory = entry.DataOffset;
    return 0;
}

int ChangeArchiveDir(ARCHIVE_STATE* state, const void* path, int restoreOnFailure, ARCHIVE_NAME* lastName) {
    CompletePreload(state);
    const auto* p = static_cast<const std::uint8_t*>(path);
    // Up to three characters are read ahead, each only if the one before it had a length, so a
    // short path is not read past its end. They suffice to tell ".", "..", and a single separator
    // from other paths.
    int bytes0 = 0, bytes1 = 0, bytes2 = 0;
    const std::uint32_t c0 = NameChar(state->NameFormat, p, &bytes0);
    const std::uint32_t c1 = bytes0 ? NameChar(state->NameFormat, p + bytes0, &bytes1) : 0;
    const std::uint32_t c2 = bytes0 && bytes1 ? NameChar(state->NameFormat, p + bytes0 + bytes1, &bytes2) : 0;
    if (c0 == '.' && c1 == 0) return 0;
    if (IsSeparator(c0) && c1 == 0) {
        state->CurrentDirectory = 0;
        return 0;
    }
    // ".." is understood as the whole path. Within a longer path it is looked up as a name, which
    // the checks at open keep out of the tables, so the walk fails. In the root it fails as well.
    if (c0 == '.' && c1 == '.' && c2 == 0) {
        ARCHIVE_DIRECTORY directory;
        if (ReadArchiveDirectory(state, state->CurrentDirectory, &directory) != 0 ||
            directory.ParentOffset == ArchiveNone)
            return -1;
        state->CurrentDirectory = directory.ParentOffset;
        return 0;
    }
    const std::uint64_t start = state->CurrentDirectory;
    ARCHIVE_NAME name;
    bool last = false;
    const int result = WalkArchivePath(state, p, &name, &last);
    if (lastName) *lastName = name;
    // Without restoreOnFailure the current directory stays at the last folder that could be
    // entered, and lastName tells which component stopped the walk.
    if (result != 0 && restoreOnFailure) state->CurrentDirectory = start;
    return result;
}

namespace {

// Kept apart from -1, which is a final "not found": this value alone sends the caller on to the
// general walk.
constexpr int LookUpDeclined = -2;

// One ASCII path component into its look-up name and its hash (HashArchiveName), in one pass
// that stores and hashes eight bytes at a time: its length, or -1 when it holds a byte from 0x80
// or is too long (left to the general walk).
int MakeAsciiArchiveName(ARCHIVE_NAME* name, const std::uint8_t* p, std::uint64_t* nameHash) {
    ARCHIVE_NAME_HASH hash;
    std::uint8_t* out = name->Upper;
    std::uint64_t eight = 0; // the bytes made since the last eight were stored, little-endian
    int shift = 0;
    int length = 0;
    unsigned parity = 0;
    while (!AsciiName.Stops[p[length]]) {
        if (length == ArchiveNameMax) return -1;
        const std::uint8_t upper = AsciiName.Upper[p[length++]];
        parity += upper;
        // The first byte of a group goes to the lowest place, as in a little-endian load, so the
        // hash agrees with the one HashArchiveName takes from the finished name.
        eight |= static_cast<std::uint64_t>(upper) << shift;
        shift += 8;
        if (shift == 64) {
            StoreLittle64(out, eight);
            out += 8;
            hash.AddEight(eight);
            eight = 0;
            shift = 0;
        }
    }
    if (p[length] >= 0x80) return -1;
    const int words = length / 4 + 1;
    // The rest up to 4 x W is the last bytes made and zeros: four or eight bytes (the array
    // holds four bytes more than the longest name).
    StoreLittle64(out, eight);
    // Five characters make W = 2, and all eight bytes are still to be hashed. Nine make W = 3, of
    // which eight are done and four remain. Eight make W = 3 too, and the last four are zeros that
    // must still be hashed, since the hash covers the fill.
    if (4 * words - (out - name->Upper) == 8)
        hash.AddEight(eight);
    else
        hash.AddFour(static_cast<std::uint32_t>(eight));
    name->Words = static_cast<std::uint16_t>(words);
    name->Parity = static_cast<std::uint16_t>(parity);
    *nameHash = hash.Value;
    return length;
}

// FindArchiveFileEntry through the index for a path of ASCII characters in a format whose
// bytes below 0x80 are ASCII: the same walk, in one pass over the path and with both kinds of
// the last component looked up at once. LookUpDeclined for any other path.
int FindIndexedAsciiEntry(ARCHIVE_STATE* state, const std::uint8_t* p, ARCHIVE_FILE_ENTRY* entry,
                          std::uint64_t* entryOffset, std::uint64_t* directory) {
    // The walk moves this local value and not the state's current directory, so it can give up at
    // any point without anything to restore.
    std::uint64_t at = state->CurrentDirectory;
    ARCHIVE_NAME name;
    std::uint64_t nameHash = 0;
    int length = MakeAsciiArchiveName(&name, p, &nameHash);
    if (length < 0) return LookUpDeclined;
    ARCHIVE_INDEX_SLOT* directorySlot = nullptr;
    ARCHIVE_INDEX_SLOT* fileSlot = nullptr;
    if (p[length] == 0) {
        // No separator: a file of the current directory.
        if (length == 0) return -1;
        fileSlot = FindArchiveIndexSlot(state, at, &name, nameHash, false);
    } else {
        bool first = true;
        while (true) {
            const std::uint8_t next = p[length];
            if (length == 0) {
                // A leading separator restarts the walk at the root; a lone one then meets the end
                // of the text and fails, as it names no file.
                if (first && next != 0) {
                    at = 0;
                    p += 1;
                    first = false;
                    if ((length = MakeAsciiArchiveName(&name, p, &nameHash)) < 0) return LookUpDeclined;
                    continue;
                }
                if (next == 0) return -1; // the walk ends in a directory
            }
            first = false;
            // Text behind the separator makes this an inner component, which must be a folder. The
            // byte after it is read only when the separator is there, so the test stays within the
            // text.
            if (next != 0 && p[length + 1] != 0) {
                directorySlot = FindArchiveIndexSlot(state, at, &name, nameHash, true);
                if (!directorySlot) return -1;
                at = directorySlot->Target;
                p += length + 1;
                if ((length = MakeAsciiArchiveName(&name, p, &nameHash)) < 0) return LookUpDeclined;
                continue;
            }
            // The last component (perhaps followed by one separator): a directory of that
            // name ends the walk there, else it is looked for as a file.
            FindArchiveIndexSlots(state, at, &name, nameHash, &directorySlot, &fileSlot);
            // A folder wins over a file of the same name in a path with separators, because the
            // general walk would have entered it. A bare name is looked up as a file straight
            // away, in both versions.
            if (directorySlot) return -1;
            break;
        }
    }
    if (!fileSlot) return -1;
    if (entry && ReadArchiveFileEntry(state, fileSlot->Target, entry) != 0) return -1;
    if (entryOffset) *entryOffset = fileSlot->Target;
    // Passed on because a member's key depends on its folder; the entry itself does not say where
    // it lies.
    if (directory) *directory = at;
    return 0;
}

} // namespace

int FindArchiveFileEntry(ARCHIVE_STATE* state, const void* path, ARCHIVE_FILE_ENTRY* entry,
                         std::uint64_t* entryOffset, std::uint64_t* directory) {
    CompletePreload(state);
    const auto* p = static_cast<const std::uint8_t*>(path);
    // The index path handles plain ASCII paths; others, and archives whose index could not be
    // built, use the walk below, which gives the same answers.
    if (state->Index && IsAsciiByteFormat(state->NameFormat)) {
        const int found = FindIndexedAsciiEntry(state, p, entry, entryOffset, directory);
        if (found != LookUpDeclined) return found;
    }
    // The walk changes the current directory, so it is saved here and put back on success and
    // failure alike: looking up a file does not move the caller.
    const std::uint64_t start = state->CurrentDirectory;
    ARCHIVE_NAME name;
    int result = -1;
    // The first component ends at the end of the text when the path has no separator.
    int length = 0;
    if (MakeArchiveName(state, &name, p, &length) != 0) return -1;
    int bytes = 0;
    if (NameChar(state->NameFormat, p + length, &bytes) == 0) {
        // An empty path names no file. A bare name is looked for among the files of the current
        // directory, and the name made here is handed to the walk otherwise, to save making it
        // twice.
        if (length > 0) result = FindInDirectory(state, start, &name, false, entry, entryOffset);
        if (result == 0 && directory) *directory = start;
        return result;
    }
    bool last = false;
    // A walk that succeeds names a directory; one that stops at its last
    // component leaves that component to be looked for as a file. A path whose
    // inner component is a file names nothing.
    if (WalkArchivePath(state, p, &name, &last, length) != 0 && last) {
        result = FindInDirectory(state, state->CurrentDirectory, &name, false, entry, entryOffset);
        if (result == 0 && directory) *directory = state->CurrentDirectory;
    }
    state->CurrentDirectory = start;
    return result;
}

// Returns 0 for a match and -1 otherwise. It compares character codes as they are, so both texts
// must have the same case; ArchiveFindFirst upper-cases its pattern and the names come from the
// upper-cased copies.
int MatchWildcard(ARCHIVE_STATE* state, const void* name, const void* pattern) {
    const auto* n = static_cast<const std::uint8_t*>(name);
    const auto* p = static_cast<const std::uint8_t*>(pattern);
    const CHAR_FORMAT format = state->NameFormat;
    while (true) {
        int pb = 0, nb = 0;
        std::uint32_t pc = ReadArchiveNameChar(format, p, &pb);
        if (pc == '*') {
            while (pc == '*') {
                p += pb;
                pc = ReadArchiveNameChar(format, p, &pb);
            }
            // A star at the end takes whatever is left of the name, including nothing.
            if (pc == 0) return 0;
            // Forward to the first occurrence of the next pattern character, without backtracking.
            std::uint32_t nc = ReadArchiveNameChar(format, n, &nb);
            // "*.TXT" matches "A.TXT" but not "A.B.TXT": the star stops at the first dot, and 'T'
            // then meets 'B'. A '?' after the star stops it at once, as it accepts any character.
            while (nc != 0 && nb != 0 && nc != pc && pc != '?') {
                n += nb;
                nc = ReadArchiveNameChar(format, n, &nb);
            }
        }
        const std::uint32_t nc = ReadArchiveNameChar(format, n, &nb);
        // The pattern is used up, so the name must be too; "A" does not match "AB". In the next
        // line a name that ends first fails, since '?' also needs a character.
        if (pc == 0 || pb == 0) return nc == 0 ? 0 : -1;
        if (nc == 0 || nb == 0) return -1;
        if (pc != '?' && pc != nc) return -1;
        p += pb;
        n += nb;
    }
}

namespace {

// Fills found from the search position, or returns -1 when it does not match.
int FindAtPosition(ARCHIVE_FIND* find, std::uint64_t position, FOUND_FILE_W* found) {
    ARCHIVE_STATE* state = find->Archive;
    ARCHIVE_DIRECTORY directory;
    if (ReadArchiveDirectory(state, find->Directory, &directory) != 0) return -1;
    const int unit = UnitSize(state);
    // Positions behind the last entry stand for the two dot names: with five entries, 5 is "." and
    // 6 is "..". They have no records in the tables and are made here in the archive's format, so
    // that the pattern applies to them like to other names.
    if (position >= directory.Count) {
        std::uint8_t dots[3 * 4 + 4] = {};
        const int count = position == directory.Count ? 1 : 2;
        for (int i = 0; i < count; ++i) WriteCharBounded('.', state->NameFormat, dots + i * unit, unit);
        if (MatchWildcard(state, dots, find->Pattern) != 0) return -1;
        // A null found asks just whether the position matches.
        if (found) {
            FillBytes(found, 0, sizeof(FOUND_FILE_W));
            for (int i = 0; i < count; ++i) found->Name[i] = u'.';
            found->Directory = 1;
        }
        return 0;
    }
    ARCHIVE_FILE_ENTRY entry;
    const std::uint8_t* upper;
    const std::uint8_t* written;
    int words;
    if (ReadArchiveFileEntry(state, directory.FirstEntryOffset + position * ArchiveFileEntrySize, &entry) !=
            0 ||
        GetArchiveEntryName(state, &entry, &upper, &written, &words) != 0)
        return -1;
    // Names are compared and converted through terminated copies.
    std::uint8_t name[ArchiveNameMax + 8] = {};
    const int length = NameLength(state, upper, words);
    if (length > ArchiveNameMax) return -1;
    CopyBytes(name, upper, static_cast<std::size_t>(length));
    if (MatchWildcard(state, name, find->Pattern) != 0) return -1;
    if (found) {
        FillBytes(found, 0, sizeof(FOUND_FILE_W));
        // The pattern was tested on the upper-cased name, but the caller gets the written one. The
        // buffer is cleared first because it is used again, and a shorter name would keep the end
        // of the old one.
        const int writtenLength = NameLength(state, written, words);
        FillBytes(name, 0, sizeof(name));
        CopyBytes(name, written,
                  static_cast<std::size_t>(writtenLength > ArchiveNameMax ? ArchiveNameMax : writtenLength));
        ConvertTextEncoding(name, -1, state->NameFormat, found->Name, sizeof(found->Name),
                            GetWideCharFormat());
        found->Directory = IsDirectoryEntry(entry) ? 1 : 0;
        found->Size = found->Directory ? 0 : entry.Size;
        // The tables hold times as one 64-bit value, which is divided into the low and high halves
        // that FILETIME expects.
        const Win32::FILETIME creation{static_cast<Win32::DWORD>(entry.CreationTime),
                                       static_cast<Win32::DWORD>(entry.CreationTime >> 32)};
        const Win32::FILETIME lastWrite{static_cast<Win32::DWORD>(entry.WriteTime),
                                        static_cast<Win32::DWORD>(entry.WriteTime >> 32)};
        ConvertFileTimeToLocalDate(&creation, &found->CreationTime);
        ConvertFileTimeToLocalDate(&lastWrite, &found->LastWriteTime);
    }
    return 0;
}

} // namespace

// Returns a search that the caller owns, already past its first match, or null when the folder or
// a match is missing. The search points to the archive state, so it must not outlive it.
ARCHIVE_FIND* ArchiveFindFirst(ARCHIVE_STATE* state, const void* pattern, FOUND_FILE_W* found) {
    CompletePreload(state);
    auto* find = static_cast<ARCHIVE_FIND*>(VA_MEMALLOC_ZERO(sizeof(ARCHIVE_FIND)));
    if (!find) return nullptr;
    find->Archive = state;
    char directoryPart[ArchiveFindPatternMax + 4];
    SplitArchivePath(state, pattern, find->Pattern, ArchiveFindPatternMax, directoryPart,
                     ArchiveFindPatternMax);
    // Upper-case the ASCII letters of both parts.
    for (char* text : {find->Pattern, directoryPart}) {
        auto* p = reinterpret_cast<std::uint8_t*>(text);
        while (true) {
            int bytes = 0;
            const std::uint32_t code = NameChar(state->NameFormat, p, &bytes);
            if (code == 0 || bytes == 0) break;
            // An upper-cased ASCII letter is as wide as before, so it can be written over the old
            // one. The names it is compared with have just their ASCII letters upper-cased as
            // well.
            if (code >= 'a' && code <= 'z') WriteCharBounded(code - ('a' - 'A'), state->NameFormat, p, bytes);
            p += bytes;
        }
    }
    const std::uint64_t start = state->CurrentDirectory;
    int bytes = 0;
    // Three cases: "DATA\*.*" walks to DATA, "\*.*" has an empty directory part but starts with a
    // separator and means the root, and "*.*" stays in the current directory.
    if (NameChar(state->NameFormat, directoryPart, &bytes) != 0) {
        // A leading separator in the directory part walks from the root.
        if (ChangeArchiveDir(state, directoryPart, 1, nullptr) != 0) {
            state->CurrentDirectory = start;
            MemFree(find);
            return nullptr;
        }
    } else if (IsSeparator(NameChar(state->NameFormat, pattern, &bytes))) {
        state->CurrentDirectory = 0;
    }
    // The folder is fixed in the search, so the caller may change the current directory between
    // two calls. The state's own value is put back before the first match is sought.
    find->Directory = state->CurrentDirectory;
    state->CurrentDirectory = start;
    if (ArchiveFindNext(find, found) != 0) {
        MemFree(find);
        return nullptr;
    }
    return find;
}

int ArchiveFindNext(ARCHIVE_FIND* find, FOUND_FILE_W* found) {
    ARCHIVE_STATE* state = find->Archive;
    CompletePreload(state);
    ARCHIVE_DIRECTORY directory;
    if (ReadArchiveDirectory(state, find->Directory, &directory) != 0) return -1;
    // Entries, then ".", then ".." (left out in the root).
    const std::uint64_t positions = directory.Count + (directory.ParentOffset == ArchiveNone ? 1 : 2);
    while (find->Index < positions) {
        // The index moves on before the test, so an entry that does not match is not tried again,
        // and the next call continues behind the one returned.
        const std::uint64_t position = find->Index++;
        if (FindAtPosition(find, position, found) == 0) return 0;
    }
    return -1;
}

// ---- Member streams ----

namespace {

// Opens the member whose entry, entry offset and directory the stream already holds.
int OpenFoundMember(ARCHIVE_FILE_STREAM* stream, ARCHIVE_STATE* state, int async) {
    stream->Archive = state;
    stream->Async = async;
    if (!state->InMemory) {
        // Each stream has its own handle and with it its own position, so several members can be
        // read in turn without disturbing one another or the archive's handle.
        stream->File = DiskOpen(state->Path);
        if (!stream->File) {
            FillBytes(stream, 0, sizeof(ARCHIVE_FILE_STREAM));
            return -1;
        }
    }
    stream->NoKey = state->NoKey;
    // The key is needed only where the member's bytes are read scrambled: from the file or from an
    // image kept scrambled (an image unscrambled in place is read as it lies).
    if (!stream->NoKey && (!state->InMemory || state->ImageStaysScrambled))
        GetArchiveMemberKey(state, stream->DirectoryOffset, stream->EntryOffset, stream->Key);
    // A plain member gets no buffer, and a null Buffer is what later makes ArchiveStreamRead go to
    // the source. Empty members end here too.
    if (!IsCoded(stream->Entry)) {
        // A plain member held in memory is read next, from its start: its first bytes are fetched now.
        const std::uint64_t start = state->Header.DataOffset + stream->Entry.DataOffset;
        if (state->Image && Fits(start, stream->Entry.Size, state->ImageSize)) {
            const std::uint64_t lines = stream->Entry.Size < 1024 ? stream->Entry.Size : 1024;
            // One hint for each 64 bytes, at most 16 for the first 1024. It changes no data, and
            // leaving it out would affect speed alone.
            for (std::uint64_t at = 0; at < lines; at += 64) __builtin_prefetch(state->Image + start + at);
        }
        return 0;
    }

    const std::uint64_t stored = StoredSize(state, stream->Entry);
    const std::uint64_t start = state->Header.DataOffset + stream->Entry.DataOffset;
    stream->Buffer = static_cast<std::uint8_t*>(VA_MEMALLOC(static_cast<std::size_t>(stream->Entry.Size)));
    int result = stream->Buffer ? 0 : -1;
    const std::uint8_t* source = nullptr;
    if (result == 0) {
        // An unscrambled image is decoded from where it lies. In the other cases the stored bytes
        // are first brought into a working buffer, because they must be unscrambled and the image
        // may not be altered.
        if (state->InMemory && !state->ImageStaysScrambled) {
            if (Fits(start, stored, state->ImageSize))
                source = state->Image + start;
            else
                result = -1;
        } else {
            stream->WorkBuffer = static_cast<std::uint8_t*>(VA_MEMALLOC(static_cast<std::size_t>(stored)));
            if (!stream->WorkBuffer ||
                ReadSource(state, stream->File, start, stream->WorkBuffer, stored) != 0) {
                result = -1;
            } else {
                if (!stream->NoKey)
                    XorArchiveData(stream->WorkBuffer, stored, stream->Entry.Size, stream->Key);
                source = stream->WorkBuffer;
            }
        }
    }
    if (result == 0) result = DecodeMember(stream, source, stored);
    // The stored form is needed just for decoding, so it is freed at once and the open stream
    // keeps the expanded bytes alone.
    if (stream->WorkBuffer) MemFree(stream->WorkBuffer);
    stream->WorkBuffer = nullptr;
    // The stream is zeroed after its parts are released, so a later ArchiveStreamClose on it finds
    // nothing to free.
    if (result != 0) {
        if (stream->Buffer) MemFree(stream->Buffer);
        DiskClose(stream->File);
        FillBytes(stream, 0, sizeof(ARCHIVE_FILE_STREAM));
        return -1;
    }
    return 0;
}

} // namespace

// Whatever the stream held is overwritten without being freed, so an open one must be closed
// first. The stream keeps a pointer to the state and must be closed before the archive is.
int ArchiveStreamOpen(ARCHIVE_FILE_STREAM* stream, ARCHIVE_STATE* state, const void* path, int async) {
    CompletePreload(state);
    FillBytes(stream, 0, sizeof(ARCHIVE_FILE_STREAM));
    if (FindArchiveFileEntry(state, path, &stream->Entry, &stream->EntryOffset, &stream->DirectoryOffset) !=
        0)
        return -1;
    return OpenFoundMember(stream, state, async);
}

int ArchiveStreamOpenEntry(ARCHIVE_FILE_STREAM* stream, ARCHIVE_STATE* state, std::uint64_t entryOffset,
                           std::uint64_t directoryOffset, int async) {
    CompletePreload(state);
    FillBytes(stream, 0, sizeof(ARCHIVE_FILE_STREAM));
    ARCHIVE_DIRECTORY directory;
    // The offset has to fall on a record of this very folder. The comparison with the first entry
    // comes before the subtractions, which would otherwise wrap. The pairing matters because the
    // key is derived from both: the wrong folder would yield garbled data.
    if (ReadArchiveDirectory(state, directoryOffset, &directory) != 0 ||
        entryOffset < directory.FirstEntryOffset ||
        (entryOffset - directory.FirstEntryOffset) % ArchiveFileEntrySize != 0 ||
        (entryOffset - directory.FirstEntryOffset) / ArchiveFileEntrySize >= directory.Count ||
        ReadArchiveFileEntry(state, entryOffset, &stream->Entry) != 0 || IsDirectoryEntry(stream->Entry)) {
        FillBytes(stream, 0, sizeof(ARCHIVE_FILE_STREAM));
        return -1;
    }
    stream->EntryOffset = entryOffset;
    stream->DirectoryOffset = directoryOffset;
    return OpenFoundMember(stream, state, async);
}

std::size_t ArchiveStreamRead(ARCHIVE_FILE_STREAM* stream, void* buffer, std::size_t size) {
    // A stream that was closed or failed to open has no archive and reads as empty. Once the end
    // was met, reads return 0 until a seek clears the flag.
    if (!stream->Archive || stream->EndOfFile) return 0;
    const std::uint64_t total = stream->Entry.Size;
    // The end is flagged by a read that starts there, not by the one that takes the last byte:
    // after exactly 100 of 100 bytes the flag is still off.
    if (stream->Position >= total) {
        stream->EndOfFile = 1;
        return 0;
    }
    if (size > total - stream->Position) size = static_cast<std::size_t>(total - stream->Position);
    ARCHIVE_STATE* state = stream->Archive;
    if (stream->Buffer) {
        CopyBytes(buffer, stream->Buffer + stream->Position, size);
    } else {
        const std::uint64_t at = state->Header.DataOffset + stream->Entry.DataOffset + stream->Position;
        // A failed read returns 0 bytes and leaves the position and the end flag unchanged, so
        // ArchiveStreamEof tells it from the end of the member.
        if (ReadSource(state, stream->File, at, buffer, size) != 0) return 0;
        const bool scrambled = !stream->NoKey && (!state->InMemory || state->ImageStaysScrambled);
        // The key position goes on from the member's size, so reading may start anywhere: with a
        // size of 100, position 50 and seven key bytes the first byte uses key byte 150 % 7 = 3.
        if (scrambled) XorArchiveData(buffer, size, total + stream->Position, stream->Key);
    }
    stream->Position += size;
    stream->EndOfFile = 0;
    return size;
}

// Origin 1 counts from the current position, 2 from the end, and any other value from the start.
// The target is held between 0 and the size: with 100 bytes, -30 from the end gives 70 and 500
// from the start gives 100. No data is read, even for a member on disk.
int ArchiveStreamSeek(ARCHIVE_FILE_STREAM* stream, std::int64_t offset, int origin) {
    const auto total = static_cast<std::int64_t>(stream->Entry.Size);
    std::int64_t target = offset;
    if (origin == 1)
        target = static_cast<std::int64_t>(stream->Position) + offset;
    else if (origin == 2)
        target = total + offset;
    if (target < 0) target = 0;
    if (target > total) target = total;
    stream->Position = static_cast<std::uint64_t>(target);
    stream->EndOfFile = 0;
    return 0;
}

std::int64_t ArchiveStreamTell(ARCHIVE_FILE_STREAM* stream) {
    return static_cast<std::int64_t>(stream->Position);
}

// The result is nonzero at the end and so can be tested as a condition; it reports the flag, not
// the position.
int ArchiveStreamEof(ARCHIVE_FILE_STREAM* stream) {
    return stream->EndOfFile ? -1 : 0;
}

// Reads complete on the calling thread, so a stream is always idle.
int ArchiveStreamIdleCheck(ARCHIVE_FILE_STREAM* stream) {
    return 1;
}

// Releases what the stream owns and leaves the archive open. Zeroing it makes a second close
// harmless, as no pointer remains to be freed.
int ArchiveStreamClose(ARCHIVE_FILE_STREAM* stream) {
    if (stream->Buffer) MemFree(stream->Buffer);
    if (stream->WorkBuffer) MemFree(stream->WorkBuffer);
    DiskClose(stream->File);
    FillBytes(stream, 0, sizeof(ARCHIVE_FILE_STREAM));
    return 0;
}

} // namespace VaVor
