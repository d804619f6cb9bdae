// zolk-archive: packs a folder into a data archive, lists an archive and
// extracts it again.
//
//   zolk-archive pack SRC_DIR OUT_FILE [--kind 10|11|12|1000] [--key TEXT] [--no-key]
//                                      [--codec none|lz|huff|both] [--span K]
//                                      [--names cp932|utf8|utf16|utf32]
//   zolk-archive list FILE [--key TEXT]
//   zolk-archive extract FILE OUT_DIR [--key TEXT]
//
// The kind is the encryption kind the player reads from the archive's header; kinds 10, 11 and
// 12 take their built-in key unless --key names another, kind 1000 the key of the game's key
// file, given with --key. Listing and extracting take the key of the archive's kind the same way.
#include "VaArchive_Reader.h"
#include "VaArchive_Writer.h"
#include "VaChar.h"
#include "VaMemory.h"
#include "frame/ArchiveProbe.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace VaVor;

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage:\n"
                 "  zolk-archive pack SRC_DIR OUT_FILE [--kind 10|11|12|1000] [--key TEXT] [--no-key]\n"
                 "                                     [--codec none|lz|huff|both] [--span K]\n"
                 "                                     [--names cp932|utf8|utf16|utf32]\n"
                 "  zolk-archive list FILE [--key TEXT]\n"
                 "  zolk-archive extract FILE OUT_DIR [--key TEXT]\n");
    return 2;
}

// The encryption field of each kind, as the player's probe reads bytes 46-47.
struct KIND {
    int Kind;
    std::uint16_t Field;
};
constexpr KIND Kinds[] = {
    {kArchiveKind10, 0}, {kArchiveKind11, 300}, {kArchiveKind12, 314}, {kArchiveKindKeyFile, 1000}};

// Bytes of text in format up to its first zero unit.
std::size_t UnitLength(const std::string& text, CHAR_FORMAT format) {
    const std::size_t unit = static_cast<std::size_t>(std::max(GetEncodingUnitSize(format), 1));
    std::size_t length = 0;
    while (length + unit <= text.size() &&
           std::any_of(text.begin() + static_cast<std::ptrdiff_t>(length),
                       text.begin() + static_cast<std::ptrdiff_t>(length + unit),
                       [](char c) { return c != 0; }))
        length += unit;
    return length;
}

// Converts a text between two formats (of any unit size; the text holds no terminator); false
// when a character has no form in the target.
bool Convert(const std::string& text, CHAR_FORMAT from, CHAR_FORMAT to, std::string* out) {
    auto once = [](const std::string& source, CHAR_FORMAT f, CHAR_FORMAT t, std::string* result) {
        const std::string terminated = source + std::string(4, '\0');
        const int needed = ConvertTextEncoding(terminated.data(), -1, f, nullptr, 0, t);
        if (needed <= 0) return false;
        std::string buffer(static_cast<std::size_t>(needed) + 4, '\0');
        if (ConvertTextEncoding(terminated.data(), -1, f, buffer.data(), needed, t) <= 0) return false;
        buffer.resize(UnitLength(buffer, t));
        *result = buffer;
        return true;
    };
    if (text.empty()) {
        out->clear();
        return true;
    }
    std::string converted, back;
    // A conversion that loses characters does not come back unchanged.
    if (!once(text, from, to, &converted) || !once(converted, to, from, &back) || back != text) return false;
    *out = converted;
    return true;
}

// System file time (100-ns units since 1601-01-01) of a POSIX time.
std::uint64_t FileTime(const struct timespec& time) {
    constexpr std::uint64_t secondsTo1970 = 11644473600ull;
    if (time.tv_sec < 0) return 0;
    return (static_cast<std::uint64_t>(time.tv_sec) + secondsTo1970) * 10000000ull +
           static_cast<std::uint64_t>(time.tv_nsec) / 100;
}

// A name that can be one file or folder of an archive and of the folder it is extracted to.
bool IsPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\:") == std::string::npos &&
           name.find('\0') == std::string::npos;
}

struct PackItem {
    std::string Path; // in the archive's names format, with zero bytes that end it in any unit size
    bool Directory;
    std::vector<std::uint8_t> Data;
    std::uint64_t Creation, Access, Write;
};

bool CollectFolder(const fs::path& folder, const std::string& prefix, CHAR_FORMAT names,
                   std::vector<PackItem>* items) {
    std::vector<fs::directory_entry> entries;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) entries.push_back(entry);
    if (error) {
        std::fprintf(stderr, "zolk-archive: cannot read folder %s: %s\n", folder.c_str(),
                     error.message().c_str());
        return false;
    }
    // A stable order: by file name, byte by byte.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return a.path().filename().string() < b.path().filename().string();
    });
    std::string separator;
    Convert("\\", CHAR_FORMAT_UTF8, names, &separator);
    for (const auto& entry : entries) {
        const std::string utf8Name = entry.path().filename().string();
        if (!IsPlainName(utf8Name)) {
            std::fprintf(stderr, "zolk-archive: the name %s cannot be one name of an archive\n",
                         entry.path().c_str());
            return false;
        }
        std::string name;
        if (!Convert(utf8Name, CHAR_FORMAT_UTF8, names, &name)) {
            std::fprintf(stderr, "zolk-archive: the name %s cannot be written in the archive's code page\n",
                         entry.path().c_str());
            return false;
        }
        // A link is not followed: what it names may lie outside the folder being packed.
        struct stat info {};
        if (lstat(entry.path().c_str(), &info) != 0) {
            std::fprintf(stderr, "zolk-archive: cannot read %s\n", entry.path().c_str());
            return false;
        }
        if (S_ISLNK(info.st_mode)) {
            std::fprintf(stderr,
                         "zolk-archive: refusing %s: a symbolic link, whose content may lie outside the "
                         "folder (copy the file in its place)\n",
                         entry.path().c_str());
            return false;
        }
        PackItem item;
        item.Path = prefix.empty() ? name : prefix + separator + name;
        item.Directory = S_ISDIR(info.st_mode);
        item.Creation = FileTime(info.st_mtim);
        item.Access = FileTime(info.st_atim);
        item.Write = FileTime(info.st_mtim);
        if (!item.Directory) {
            if (!S_ISREG(info.st_mode)) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            item.Data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            if (!in.good() && !in.eof()) {
                std::fprintf(stderr, "zolk-archive: cannot read %s\n", entry.path().c_str());
                return false;
            }
        }
        const std::string childPrefix = item.Path;
        const bool directory = item.Directory;
        items->push_back(std::move(item));
        if (directory && !CollectFolder(entry.path(), childPrefix, names, items)) return false;
    }
    return true;
}

int Pack(const std::string& source, const std::string& output, const KIND& kind, const char* key, bool noKey,
         int codec, int span, CHAR_FORMAT names) {
    std::string builtInKey;
    if (!key && !noKey) {
        builtInKey = GetBuiltInArchiveKey(kind.Kind);
        if (builtInKey.empty()) {
            std::fprintf(stderr,
                         "zolk-archive: kind %d takes the key of the game's key file: give it with --key\n",
                         kind.Kind);
            return 2;
        }
        key = builtInKey.c_str();
    }
    std::vector<PackItem> collected;
    if (!fs::is_directory(source)) {
        std::fprintf(stderr, "zolk-archive: %s is not a folder\n", source.c_str());
        return 1;
    }
    if (!CollectFolder(source, "", names, &collected)) return 1;
    std::vector<ARCHIVE_WRITE_ITEM> items;
    for (auto& c : collected) {
        c.Path += std::string(4, '\0');
        items.push_back({c.Path.c_str(), c.Directory ? 1 : 0, c.Data.data(), c.Data.size(), c.Creation,
                         c.Access, c.Write});
    }
    ARCHIVE_WRITE_OPTIONS options{key, noKey ? 1 : 0, codec, span, names, kind.Field};
    std::uint8_t* image = nullptr;
    std::uint64_t size = 0;
    if (BuildArchiveImage(items.data(), static_cast<int>(items.size()), &options, &image, &size) != 0) {
        std::fprintf(stderr, "zolk-archive: cannot build the archive\n");
        return 1;
    }
    std::FILE* out = std::fopen(output.c_str(), "wb");
    const bool written = out && std::fwrite(image, 1, size, out) == size;
    if (out && std::fclose(out) != 0) out = nullptr;
    MemFree(image);
    if (!written || !out) {
        std::fprintf(stderr, "zolk-archive: cannot write %s\n", output.c_str());
        return 1;
    }
    return 0;
}

std::u16string PathToUtf16(const std::string& path) {
    std::string wide;
    if (!Convert(path, CHAR_FORMAT_UTF8, CHAR_FORMAT_UTF16LE, &wide)) return {};
    std::u16string out(wide.size() / 2, u'\0');
    std::memcpy(out.data(), wide.data(), out.size() * 2);
    return out;
}

// The encryption field of the archive file's header; nullopt when it cannot be read.
std::optional<std::uint16_t> EncryptionField(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    unsigned char header[ArchiveHeaderSize];
    if (!in.read(reinterpret_cast<char*>(header), sizeof header)) return std::nullopt;
    return static_cast<std::uint16_t>(header[46] | header[47] << 8);
}

// Opens the archive with the key given, or else with the built-in key of its kind and then the
// library's default key (archives packed before kinds could be chosen).
bool OpenArchive(ARCHIVE_STATE* state, const std::string& file, const char* key) {
    const std::u16string path = PathToUtf16(fs::absolute(file).string());
    std::vector<std::string> keys;
    if (key) {
        keys.push_back(key);
    } else if (std::optional<std::uint16_t> field = EncryptionField(file)) {
        for (const KIND& kind : Kinds)
            if (kind.Field == *field && !GetBuiltInArchiveKey(kind.Kind).empty())
                keys.push_back(GetBuiltInArchiveKey(kind.Kind));
        if (*field == 1000)
            std::fprintf(
                stderr,
                "zolk-archive: an archive of kind 1000 needs the key of the game's key file (--key)\n");
    }
    for (std::size_t i = 0; i <= keys.size(); ++i) {
        if (i == keys.size() && key) break;
        ClearArchiveState(state);
        if (!path.empty() &&
            OpenArchiveOnDisk(state, path.c_str(), i < keys.size() ? keys[i].c_str() : nullptr) == 0)
            return true;
    }
    std::fprintf(stderr,
                 "zolk-archive: cannot open %s as an archive (damaged, another format, or a wrong key)\n",
                 file.c_str());
    return false;
}

// A name as UTF-8, or nullopt when it has no form there.
std::optional<std::string> NameAsUtf8(const ARCHIVE_STATE* state, const ARCHIVE_FILE_ENTRY& entry) {
    const std::uint8_t* upper;
    const std::uint8_t* written;
    int words;
    if (GetArchiveEntryName(state, &entry, &upper, &written, &words) != 0) return std::nullopt;
    const int length = GetArchiveEntryNameLength(state, written, words);
    std::string utf8;
    if (!Convert(std::string(reinterpret_cast<const char*>(written), static_cast<std::size_t>(length)),
                 state->NameFormat, CHAR_FORMAT_UTF8, &utf8))
        return std::nullopt;
    return utf8;
}

struct FOUND {
    std::string Path; // UTF-8, "/" between folders
    bool Directory;
    ARCHIVE_FILE_ENTRY Entry;
    std::uint64_t EntryOffset;
    std::uint64_t DirectoryOffset;
};

// Visits every entry of a directory and its subdirectories; false when a table cannot be read
// or a visit stops the walk.
template <typename Visit>
bool Walk(ARCHIVE_STATE* state, std::uint64_t directoryOffset, const std::string& prefix, Visit&& visit) {
    ARCHIVE_DIRECTORY directory;
    if (ReadArchiveDirectory(state, directoryOffset, &directory) != 0) return false;
    for (std::uint64_t i = 0; i < directory.Count; ++i) {
        FOUND found;
        found.EntryOffset = directory.FirstEntryOffset + i * ArchiveFileEntrySize;
        found.DirectoryOffset = directoryOffset;
        if (ReadArchiveFileEntry(state, found.EntryOffset, &found.Entry) != 0) return false;
        const std::optional<std::string> name = NameAsUtf8(state, found.Entry);
        const std::string shown = name ? *name : "?";
        found.Path = prefix.empty() ? shown : prefix + "/" + shown;
        found.Directory = (found.Entry.Attributes & ArchiveAttributeDirectory) != 0;
        if (!visit(found, name)) return false;
        if (found.Directory && !Walk(state, found.Entry.DataOffset, found.Path, visit)) return false;
    }
    return true;
}

std::string CodecName(const ARCHIVE_FILE_ENTRY& entry) {
    const bool lz = entry.LzSize != ArchiveNone, huffman = entry.HuffmanSize != ArchiveNone;
    return lz && huffman ? "lz+huff" : lz ? "lz" : huffman ? "huff" : "stored";
}

int List(const std::string& file, const char* key) {
    ARCHIVE_STATE state;
    if (!OpenArchive(&state, file, key)) return 1;
    const bool ok = Walk(&state, 0, "", [&](const FOUND& found, const std::optional<std::string>&) {
        if (found.Directory)
            std::printf("%s/\n", found.Path.c_str());
        else
            std::printf("%s\t%llu\t%s\n", found.Path.c_str(),
                        static_cast<unsigned long long>(found.Entry.Size), CodecName(found.Entry).c_str());
        return true;
    });
    CloseArchiveState(&state);
    if (!ok) std::fprintf(stderr, "zolk-archive: the archive's tables are damaged\n");
    return ok ? 0 : 1;
}

// The longest name of one file or folder on the file systems of this system.
constexpr std::size_t NameMaxBytes = NAME_MAX;

// True when path lies in base (both made absolute, with every link resolved).
bool StaysUnder(const fs::path& path, const fs::path& base) {
    std::error_code error;
    const fs::path resolved = fs::weakly_canonical(path, error);
    if (error) return false;
    auto [baseEnd, pathEnd] = std::mismatch(base.begin(), base.end(), resolved.begin(), resolved.end());
    return baseEnd == base.end();
}

int Extract(const std::string& file, const std::string& outputFolder, const char* key) {
    ARCHIVE_STATE state;
    if (!OpenArchive(&state, file, key)) return 1;
    std::error_code error;
    fs::create_directories(outputFolder, error);
    const fs::path base = fs::weakly_canonical(outputFolder, error);
    if (error) {
        std::fprintf(stderr, "zolk-archive: cannot make %s\n", outputFolder.c_str());
        CloseArchiveState(&state);
        return 1;
    }
    std::vector<std::uint8_t> buffer(1 << 20);
    const bool ok = Walk(&state, 0, "", [&](const FOUND& found, const std::optional<std::string>& name) {
        if (!name) {
            std::fprintf(stderr, "zolk-archive: a name of the archive cannot be converted\n");
            return false;
        }
        // Names never leave the output folder: each is one plain component, and no link on the
        // way (made before, or in the output folder already) leads elsewhere.
        if (!IsPlainName(*name)) {
            std::fprintf(stderr, "zolk-archive: refusing the name \"%s\"\n", name->c_str());
            return false;
        }
        if (name->size() > NameMaxBytes) {
            std::fprintf(
                stderr,
                "zolk-archive: refusing the name \"%s\": %zu bytes, longer than the %zu bytes a file "
                "name can hold\n",
                name->c_str(), name->size(), NameMaxBytes);
            return false;
        }
        const fs::path target = base / fs::path(found.Path);
        const fs::file_status status = fs::symlink_status(target, error);
        if (error && status.type() != fs::file_type::not_found) {
            std::fprintf(stderr, "zolk-archive: cannot use the path %s: %s\n", target.c_str(),
                         error.message().c_str());
            return false;
        }
        if (fs::is_symlink(status) || !StaysUnder(target, base)) {
            std::fprintf(stderr, "zolk-archive: refusing %s, which leads out of the output folder\n",
                         found.Path.c_str());
            return false;
        }
        if (found.Directory) {
            fs::create_directories(target, error);
            if (error) {
                std::fprintf(stderr, "zolk-archive: cannot make %s\n", target.c_str());
                return false;
            }
            return true;
        }
        ARCHIVE_FILE_STREAM stream;
        if (ArchiveStreamOpenEntry(&stream, &state, found.EntryOffset, found.DirectoryOffset, 0) != 0) {
            std::fprintf(stderr, "zolk-archive: the member %s is damaged\n", found.Path.c_str());
            return false;
        }
        std::FILE* out = std::fopen(target.c_str(), "wb");
        bool written = out != nullptr;
        while (written) {
            const std::size_t got = ArchiveStreamRead(&stream, buffer.data(), buffer.size());
            if (got == 0) break;
            written = std::fwrite(buffer.data(), 1, got, out) == got;
        }
        ArchiveStreamClose(&stream);
        if (out && std::fclose(out) != 0) written = false;
        if (!written) std::fprintf(stderr, "zolk-archive: cannot write %s\n", target.c_str());
        return written;
    });
    CloseArchiveState(&state);
    return ok ? 0 : 1;
}

int Run(int argc, char** argv) {
    if (argc < 3) return Usage();
    const std::string command = argv[1];
    std::vector<std::string> positional;
    const char* key = nullptr;
    bool noKey = false;
    KIND kind = Kinds[0];
    int codec = ArchiveCodecBoth;
    int span = ArchiveHuffmanWholeSpan;
    CHAR_FORMAT names = CHAR_FORMAT_UTF8;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--key" && hasValue) {
            key = argv[++i];
        } else if (arg == "--no-key") {
            noKey = true;
        } else if (arg == "--kind" && hasValue) {
            const std::string value = argv[++i];
            const KIND* chosen = nullptr;
            for (const KIND& k : Kinds)
                if (value == std::to_string(k.Kind)) chosen = &k;
            if (!chosen) return Usage();
            kind = *chosen;
        } else if (arg == "--codec" && hasValue) {
            const std::string value = argv[++i];
            if (value == "none")
                codec = ArchiveCodecNone;
            else if (value == "lz")
                codec = ArchiveCodecLz;
            else if (value == "huff")
                codec = ArchiveCodecHuffman;
            else if (value == "both")
                codec = ArchiveCodecBoth;
            else
                return Usage();
        } else if (arg == "--span" && hasValue) {
            char* end = nullptr;
            const long value = std::strtol(argv[++i], &end, 10);
            if (*end != 0 || value < 0 || value > 255) return Usage();
            span = static_cast<int>(value);
        } else if (arg == "--names" && hasValue) {
            const std::string value = argv[++i];
            if (value == "cp932")
                names = CHAR_FORMAT_SHIFTJIS;
            else if (value == "utf8")
                names = CHAR_FORMAT_UTF8;
            else if (value == "utf16")
                names = CHAR_FORMAT_UTF16LE;
            else if (value == "utf32")
                names = CHAR_FORMAT_UTF32LE;
            else
                return Usage();
        } else if (arg.rfind("--", 0) == 0) {
            return Usage();
        } else {
            positional.push_back(arg);
        }
    }
    if (command == "pack" && positional.size() == 2)
        return Pack(positional[0], positional[1], kind, key, noKey, codec, span, names);
    if (command == "list" && positional.size() == 1) return List(positional[0], key);
    if (command == "extract" && positional.size() == 2) return Extract(positional[0], positional[1], key);
    return Usage();
}

} // namespace

int main(int argc, char** argv) {
    // A path the file system refuses ends the run with its reason, never with an abort.
    try {
        return Run(argc, argv);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "zolk-archive: %s\n", failure.what());
        return 1;
    }
}
