// The archive writer: folder tree, name table, file and directory tables,
// stored forms of the members, scrambling, header.
#include "VaArchive_Writer.h"

#include "VaArchive_Codec.h"
#include "VaBase.h"
#include "VaMemory.h"

#include <new>
#include <vector>

namespace VaVor {

namespace {

// Containers of the writer take their memory from the library's allocator.
template <typename T> struct LibraryAllocator {
    using value_type = T;
    // An allocator of one type must convert to that of another because containers may rebind it.
    // It holds no state, so all instances compare equal and vectors can swap their buffers freely.
    LibraryAllocator() = default;
    template <typename U> LibraryAllocator(const LibraryAllocator<U>&) {}
    T* allocate(std::size_t n) {
        void* memory = VA_MEMALLOC(n * sizeof(T));
        // The library allocator reports failure as null, but a container expects an exception.
        // BuildArchiveImage catches it and turns it into -1.
        if (!memory) throw std::bad_alloc();
        return static_cast<T*>(memory);
    }
    void deallocate(T* p, std::size_t) { MemFree(p); }
    template <typename U> bool operator==(const LibraryAllocator<U>&) const { return true; }
};

template <typename T> using Vector = std::vector<T, LibraryAllocator<T>>;
using Bytes = Vector<std::uint8_t>;

constexpr std::uint64_t AttributeArchive = 0x20;

// One file or folder of the tree. Nodes refer to each other by index into nodes_, not by pointer,
// because the vector moves its elements when it grows.
struct NODE {
    Bytes Name; // as written
    // The upper-cased look-up form; FindChild compares this one, so two names that differ only in
    // case count as the same.
    ARCHIVE_NAME Upper;
    bool Directory;
    // Borrowed from the caller's array, along with the data it points to, so both must live until
    // Build ends. Null for the root and for a folder known only from the path of another item.
    const ARCHIVE_WRITE_ITEM* Item;
    Vector<int> Children;
    int Parent;
    // Layout
    std::uint64_t NameOffset;
    // Relative to the start of the file table, just as DirectoryOffset is relative to the
    // directory table and DataOffset to the data area. None is a position in the finished image.
    std::uint64_t EntryOffset;
    std::uint64_t DirectoryOffset; // directories
    Bytes Stored;                  // files: the stored form before scrambling
    std::uint64_t LzSize;
    std::uint64_t HuffmanSize;
    std::uint64_t DataOffset;
};

// Values are written byte by byte, low byte first, so neither alignment nor the host's byte order
// matters: 0x5844 becomes 44 58. The buffer must already reach past the last byte written.
void Put16(Bytes& out, std::size_t at, std::uint16_t value) {
    out[at] = static_cast<std::uint8_t>(value);
    out[at + 1] = static_cast<std::uint8_t>(value >> 8);
}
void Put32(Bytes& out, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}
void Put64(Bytes& out, std::size_t at, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The output is first sized to the codec's upper bound, then cut to the bytes really produced, so
// out->size() is the coded size.
bool EncodeLz(const std::uint8_t* data, std::size_t size, Bytes* out) {
    out->resize(GetArchiveLzBound(size));
    const std::int64_t coded = EncodeArchiveLz(data, size, out->data(), out->size());
    if (coded < 0) return false;
    out->resize(static_cast<std::size_t>(coded));
    return true;
}

// Two passes: the first, without a buffer, only returns the coded size; the second fills a buffer
// of exactly that size and must arrive at the same count.
bool EncodeHuffman(const std::uint8_t* data, std::size_t size, Bytes* out) {
    const std::int64_t coded = EncodeArchiveHuffman(data, size, nullptr, 0);
    if (coded < 0) return false;
    out->resize(static_cast<std::size_t>(coded));
    return EncodeArchiveHuffman(data, size, out->data(), out->size()) == coded;
}

// The stored form of one member (unscrambled) with its LZ and Huffman sizes.
bool EncodeMember(NODE* node, const ARCHIVE_WRITE_OPTIONS* options) {
    const auto* data = static_cast<const std::uint8_t*>(node->Item->Data);
    const std::uint64_t size = node->Item->Size;
    node->LzSize = ArchiveNone;
    node->HuffmanSize = ArchiveNone;
    // An empty member has no stored bytes and keeps ArchiveNone for both sizes, whatever the
    // codec, so no encoder ever sees zero bytes of member data.
    if (size == 0) return true;
    const bool lz = options->Codec == ArchiveCodecLz || options->Codec == ArchiveCodecBoth;
    const bool huffman = options->Codec == ArchiveCodecHuffman || options->Codec == ArchiveCodecBoth;
    Bytes lzForm;
    if (lz) {
        if (!EncodeLz(data, static_cast<std::size_t>(size), &lzForm)) return false;
        node->LzSize = lzForm.size();
    }
    if (!huffman) {
        if (lz)
            node->Stored.swap(lzForm);
        else
            node->Stored.assign(data, data + size);
        return true;
    }
    // With both codecs, Huffman runs over the LZ output, and the span limits below are measured on
    // that output, not on the member's own size.
    const std::uint8_t* coded = lz ? lzForm.data() : data;
    const std::uint64_t codedSize = lz ? lzForm.size() : size;
    const std::uint64_t span = static_cast<std::uint64_t>(options->HuffmanSpan);
    // When the two ends would meet or overlap, everything is coded as one piece. With a span of 10
    // the limit is 10 x 2,048 = 20,480 bytes.
    if (span == ArchiveHuffmanWholeSpan || codedSize <= span * 2048) {
        if (!EncodeHuffman(coded, static_cast<std::size_t>(codedSize), &node->Stored)) return false;
        node->HuffmanSize = node->Stored.size();
        return true;
    }
    // The first and the last span x 1,024 bytes are Huffman-coded, the middle follows as it is.
    const std::size_t part = static_cast<std::size_t>(span * 1024);
    // With a span of 10 and 30,000 bytes, part is 10,240: the first and last 10,240 bytes are
    // joined into one 20,480-byte block and coded together, leaving 9,520 bytes for the middle.
    Bytes ends(coded, coded + part);
    ends.insert(ends.end(), coded + codedSize - part, coded + codedSize);
    if (!EncodeHuffman(ends.data(), ends.size(), &node->Stored)) return false;
    // Taken before the middle is appended, so it counts the coded ends alone. The length of the
    // raw middle is not recorded in the entry.
    node->HuffmanSize = node->Stored.size();
    node->Stored.insert(node->Stored.end(), coded + part, coded + codedSize - part);
    return true;
}

// Collects the items into a tree, then lays out and writes the whole image. Every Add must come
// before Build, because offsets and key texts depend on the finished tree. After a failed Add the
// tree may already hold folders made for that path.
class ArchiveBuilder {
public:
    ArchiveBuilder(const ARCHIVE_WRITE_OPTIONS* options) : options_(options) {
        // This state is no opened archive. It lends the name format to the shared name routines,
        // and later the tables and key text to BuildArchiveFileKeyText.
        ClearArchiveState(&state_);
        state_.NameFormat = options->NameFormat;
        // Node 0 is the root. It has no name and no file entry, which is why the loops over names,
        // entries and data start at 1.
        nodes_.emplace_back();
        nodes_[0].Directory = true;
        nodes_[0].Parent = -1;
        nodes_[0].Item = nullptr;
    }

    bool Add(const ARCHIVE_WRITE_ITEM* item) {
        // Data may be null for a folder or for a file of size 0.
        if (!item->Path || (!item->Directory && item->Size > 0 && !item->Data)) return false;
        const auto* p = reinterpret_cast<const std::uint8_t*>(item->Path);
        int current = 0;
        while (true) {
            // Skip separators; an empty component is no folder.
            int bytes = 0;
            std::uint32_t code = ReadArchiveNameChar(state_.NameFormat, p, &bytes);
            while (bytes > 0 && (code == '\\' || code == '/')) {
                p += bytes;
                code = ReadArchiveNameChar(state_.NameFormat, p, &bytes);
            }
            // Reached with nothing left to read: the path is empty or consists only of separators.
            if (code == 0 || bytes == 0) return false;
            ARCHIVE_NAME name;
            int length = 0;
            // Fails on a component longer than ArchiveNameMax bytes. On success length is the
            // component's size in bytes, by which p then moves on.
            if (MakeArchiveName(&state_, &name, p, &length) != 0 || length == 0) return false;
            const std::uint8_t* component = p;
            p += length;
            // The rest of the path, past one separator.
            code = ReadArchiveNameChar(state_.NameFormat, p, &bytes);
            bool last = code == 0;
            if (!last) {
                // Looks ahead with q and leaves p where it is; the next round skips the separators
                // itself. Trailing separators do not start a new component, so "docs\" names docs
                // itself.
                const std::uint8_t* q = p;
                int more = bytes;
                while (more > 0 && (code == '\\' || code == '/')) {
                    q += more;
                    code = ReadArchiveNameChar(state_.NameFormat, q, &more);
                }
                last = code == 0;
            }
            int child = FindChild(current, name);
            if (last) {
                // A name may be given once. A second file, a file over a folder, or a folder that
                // already has its item is refused.
                if (child >= 0) {
                    // A folder already made for an earlier item takes this item's times.
                    if (!item->Directory || !nodes_[child].Directory || nodes_[child].Item) return false;
                    nodes_[child].Item = item;
                    return true;
                }
                AddChild(current, component, length, name, item->Directory != 0, item);
                return true;
            }
            // Missing folders on the way are made without an item; their times stay 0 unless a
            // later item names the folder itself.
            if (child < 0) child = AddChild(current, component, length, name, true, nullptr);
            // A file cannot serve as a folder: after "a" was added as a file, "a\b" is refused.
            if (!nodes_[child].Directory) return false;
            current = child;
        }
    }

    bool Build(std::uint8_t** image, std::uint64_t* imageSize) {
        // Directory order: the root, then breadth first; each directory's entries are contiguous.
        Vector<int> directories;
        directories.push_back(0);
        std::uint64_t entryCursor = 0;
        // The list grows while it is walked, hence the index instead of an iterator. If the root
        // holds folder A and file b, and A holds c, the entries of A, b and c land at 0, 72 and
        // 144, and A's directory record at 32.
        for (std::size_t d = 0; d < directories.size(); ++d) {
            NODE& directory = nodes_[directories[d]];
            directory.DirectoryOffset = d * ArchiveDirectorySize;
            for (int child : directory.Children) {
                nodes_[child].EntryOffset = entryCursor++ * ArchiveFileEntrySize;
                if (nodes_[child].Directory) directories.push_back(child);
            }
        }
        for (std::size_t d = 0; d < directories.size(); ++d)
            nodes_[directories[d]].DirectoryOffset = d * ArchiveDirectorySize;

        // Name table.
        Bytes names;
        for (std::size_t i = 1; i < nodes_.size(); ++i) {
            NODE& node = nodes_[i];
            node.NameOffset = names.size();
            const int words = node.Upper.Words;
            const std::size_t at = names.size();
            // A record is 4 bytes of header and two copies of 4 x W bytes, so W = 3 takes 28
            // bytes. The zero fill pads the written copy where the name is shorter than its space.
            names.resize(at + 4 + 8 * static_cast<std::size_t>(words), 0);
            Put16(names, at, static_cast<std::uint16_t>(words));
            Put16(names, at + 2, node.Upper.Parity);
            CopyBytes(names.data() + at + 4, node.Upper.Upper, 4 * static_cast<std::size_t>(words));
            CopyBytes(names.data() + at + 4 + 4 * words, node.Name.data(), node.Name.size());
        }

        // Stored forms and data offsets.
        std::uint64_t dataSize = 0;
        for (std::size_t i = 1; i < nodes_.size(); ++i) {
            NODE& node = nodes_[i];
            // Offsets follow node order, not directory order. The loop that copies the members
            // into the image must walk the nodes in the same order, or the entries would point at
            // the wrong data.
            if (node.Directory) continue;
            if (!EncodeMember(&node, options_)) return false;
            node.DataOffset = dataSize;
            dataSize += node.Stored.size();
        }

        // File and directory tables.
        const std::uint64_t fileTableOffset = names.size();
        const std::uint64_t directoryTableOffset = fileTableOffset + entryCursor * ArchiveFileEntrySize;
        const std::uint64_t tableSize = directoryTableOffset + directories.size() * ArchiveDirectorySize;
        // The header holds the expanded table size in 32 bits, so a larger table cannot be
        // described.
        if (tableSize > 0xFFFFFFFFu) return false;
        Bytes table(names.begin(), names.end());
        table.resize(static_cast<std::size_t>(tableSize), 0);
        for (std::size_t i = 1; i < nodes_.size(); ++i) {
            const NODE& node = nodes_[i];
            const std::size_t at = static_cast<std::size_t>(fileTableOffset + node.EntryOffset);
            const ARCHIVE_WRITE_ITEM* item = node.Item;
            Put64(table, at, node.NameOffset);
            // Attributes depend only on the kind of node; the item supplies just times, size and
            // data.
            Put64(table, at + 8, node.Directory ? ArchiveAttributeDirectory : AttributeArchive);
            Put64(table, at + 16, item ? item->CreationTime : 0);
            Put64(table, at + 24, item ? item->AccessTime : 0);
            Put64(table, at + 32, item ? item->WriteTime : 0);
            Put64(table, at + 40, node.Directory ? node.DirectoryOffset : node.DataOffset);
            // A file node always has an item, since AddChild gets a null item only for folders.
            // This is the expanded size, not the stored one.
            Put64(table, at + 48, node.Directory ? 0 : item->Size);
            Put64(table, at + 56, node.Directory ? ArchiveNone : node.LzSize);
            Put64(table, at + 64, node.Directory ? ArchiveNone : node.HuffmanSize);
        }
        for (int index : directories) {
            const NODE& node = nodes_[index];
            const std::size_t at = static_cast<std::size_t>(directoryTableOffset + node.DirectoryOffset);
            // The root has no entry of its own, so it gets 0 here; ArchiveNone as the parent is
            // what marks it.
            Put64(table, at, index == 0 ? 0 : node.EntryOffset);
            Put64(table, at + 8, index == 0 ? ArchiveNone : nodes_[node.Parent].DirectoryOffset);
            Put64(table, at + 16, node.Children.size());
            // One offset and a count are enough, because the layout gave the children of a
            // directory consecutive entries.
            Put64(table, at + 24, node.Children.empty() ? 0 : nodes_[node.Children[0]].EntryOffset);
        }

        // Keys: the reader's own key-text routine over the finished tables.
        const char* keyText = options_->KeyText ? options_->KeyText : ArchiveDefaultKeyText;
        // A null key text selects the default one; a longer text is cut after ArchiveKeyTextMax
        // characters.
        int keyLength = 0;
        while (keyLength < ArchiveKeyTextMax && keyText[keyLength] != 0) ++keyLength;
        CopyBytes(state_.KeyText, keyText, static_cast<std::size_t>(keyLength));
        state_.KeyText[keyLength] = 0;
        state_.KeyTextLength = keyLength;
        MakeArchiveKey(state_.KeyText, keyLength, state_.Key);
        // The key-text routine works from offsets into the tables, so block, size and both table
        // offsets must be in place before the first member key is made. The state only borrows the
        // block.
        state_.Table = table.data();
        state_.TableSize = tableSize;
        state_.Header.FileTableOffset = fileTableOffset;
        state_.Header.DirectoryTableOffset = directoryTableOffset;
        if (!options_->NoKey) {
            for (std::size_t i = 1; i < nodes_.size(); ++i) {
                NODE& node = nodes_[i];
                if (node.Directory || node.Stored.empty()) continue;
                char text[ArchiveFileKeyTextMax + 1];
                // Each member gets its own key, built from its directory and entry, so identical
                // data under different names need not be scrambled alike.
                const int length = BuildArchiveFileKeyText(&state_, nodes_[node.Parent].DirectoryOffset,
                                                           node.EntryOffset, text);
                std::uint8_t key[ArchiveKeySize];
                MakeArchiveKey(text, length, key);
                // Scrambling comes after coding and covers all stored bytes, the raw middle
                // included. The key position starts at the member's expanded size, not at its
                // offset in the archive.
                XorArchiveData(node.Stored.data(), node.Stored.size(), node.Item->Size, key);
            }
        }
        // The block belongs to the local vector, which is about to be swapped away or destroyed;
        // the state must not keep pointing at it.
        state_.Table = nullptr;

        // The table block: LZ then Huffman over the whole, or as it is without a codec.
        // The encryption field is the upper half of the flags.
        std::uint32_t flags = (options_->NoKey ? ArchiveFlagNoKey : 0) |
                              static_cast<std::uint32_t>(options_->EncryptionField) << 16;
        Bytes storedTable;
        // The table has only two forms. Any codec choice other than none gives it LZ and Huffman
        // together, even when the members use just one of them.
        if (options_->Codec == ArchiveCodecNone) {
            flags |= ArchiveFlagTableStored;
            storedTable.swap(table);
        } else {
            Bytes lzTable;
            if (!EncodeLz(table.data(), table.size(), &lzTable) ||
                !EncodeHuffman(lzTable.data(), lzTable.size(), &storedTable))
                return false;
        }
        // The table is scrambled with the archive's own key from position 0, since no entry can be
        // read before the table itself is restored.
        if (!options_->NoKey) XorArchiveData(storedTable.data(), storedTable.size(), 0, state_.Key);

        const std::uint64_t total = ArchiveHeaderSize + dataSize + storedTable.size();
        auto* out = static_cast<std::uint8_t*>(VA_MEMALLOC(static_cast<std::size_t>(total)));
        if (!out) return false;
        // Starts as zeros, so the bytes after the Huffman span, 49 to 63, are written as 0.
        Bytes header(ArchiveHeaderSize, 0);
        Put16(header, 0, ArchiveMagic);
        Put16(header, 2, ArchiveVersion);
        // The expanded size. The stored size has no field: the table block runs from its offset to
        // the end of the image.
        Put32(header, 4, static_cast<std::uint32_t>(tableSize));
        Put64(header, 8, ArchiveHeaderSize);
        Put64(header, 16, ArchiveHeaderSize + dataSize);
        Put64(header, 24, fileTableOffset);
        Put64(header, 32, directoryTableOffset);
        Put32(header, 40, static_cast<std::uint32_t>(options_->NameFormat));
        Put32(header, 44, flags);
        header[48] = static_cast<std::uint8_t>(options_->HuffmanSpan);
        CopyBytes(out, header.data(), ArchiveHeaderSize);
        std::uint64_t at = ArchiveHeaderSize;
        // Empty members are skipped without moving the position, which agrees with the offsets
        // given out earlier.
        for (std::size_t i = 1; i < nodes_.size(); ++i) {
            const NODE& node = nodes_[i];
            if (node.Directory || node.Stored.empty()) continue;
            CopyBytes(out + at, node.Stored.data(), node.Stored.size());
            at += node.Stored.size();
        }
        CopyBytes(out + at, storedTable.data(), storedTable.size());
        *image = out;
        *imageSize = total;
        return true;
    }

private:
    int FindChild(int parent, const ARCHIVE_NAME& name) const {
        // Word count and parity are compared first as a cheap filter; only the comparison of the
        // upper-cased bytes decides. "Readme" thus finds "README".
        for (int child : nodes_[parent].Children) {
            const ARCHIVE_NAME& other = nodes_[child].Upper;
            if (other.Words == name.Words && other.Parity == name.Parity &&
                CompareBytes(other.Upper, name.Upper, 4 * static_cast<std::size_t>(name.Words)) == 0)
                return child;
        }
        return -1;
    }

    int AddChild(int parent, const std::uint8_t* component, int length, const ARCHIVE_NAME& name,
                 bool directory, const ARCHIVE_WRITE_ITEM* item) {
        const int index = static_cast<int>(nodes_.size());
        // May move every node, so the references to the new node and its parent are taken only
        // afterwards.
        nodes_.emplace_back();
        NODE& node = nodes_.back();
        node.Name.assign(component, component + length);
        node.Upper = name;
        node.Directory = directory;
        node.Item = item;
        node.Parent = parent;
        nodes_[parent].Children.push_back(index);
        return index;
    }

    const ARCHIVE_WRITE_OPTIONS* options_;
    ARCHIVE_STATE state_;
    Vector<NODE> nodes_;
};

} // namespace

// Returns 0 with the image in a single VA_MEMALLOC block that passes to the caller, or -1. No
// items at all is valid and gives an archive with just an empty root.
int BuildArchiveImage(const ARCHIVE_WRITE_ITEM* items, int count, const ARCHIVE_WRITE_OPTIONS* options,
                      std::uint8_t** image, std::uint64_t* imageSize) {
    if (!options || !image || !imageSize || count < 0 || (count > 0 && !items)) return -1;
    // The span must fit the one header byte it is stored in, and the name format must have a known
    // unit size.
    if (options->HuffmanSpan < 0 || options->HuffmanSpan > 255 || options->Codec < ArchiveCodecNone ||
        options->Codec > ArchiveCodecBoth || GetEncodingUnitSize(options->NameFormat) <= 0)
        return -1;
    *image = nullptr;
    *imageSize = 0;
    // Allocation failures inside the containers surface here as exceptions and do not leave the
    // function.
    try {
        ArchiveBuilder builder(options);
        // The first item refused ends the whole build; no archive is made from the remaining ones.
        for (int i = 0; i < count; ++i)
            if (!builder.Add(&items[i])) return -1;
        return builder.Build(image, imageSize) ? 0 : -1;
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

} // namespace VaVor
