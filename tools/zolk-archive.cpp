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
#include "ToolUsage.h"
#include "archive/ArchiveTree.h"

#include "VaArchive_Reader.h"
#include "VaArchive_Writer.h"
#include "VaChar.h"
#include "VaLog.h"
#include "VaMemory.h"
#include "data/TextEncoding.h"
#include "files/InputFile.h"
#include "files/NewFile.h"
#include "frame/ArchiveProbe.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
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

constexpr char UsageText[] =
    "usage:\n"
    "  zolk-archive pack SRC_DIR OUT_FILE [--kind 10|11|12|1000] [--key TEXT] [--no-key]\n"
    "                                     [--codec none|lz|huff|both] [--span K]\n"
    "                                     [--names cp932|utf8|utf16|utf32]\n"
    "  zolk-archive list FILE [--key TEXT]\n"
    "  zolk-archive extract FILE OUT_DIR [--key TEXT]\n";

int Usage() {
    return ToolUsage::Refuse(UsageText);
}

// The encryption field of each kind, as the player's probe reads bytes 46-47.
struct KIND {
    int Kind;
    std::uint16_t Field;
};
constexpr KIND Kinds[] = {
    {kArchiveKind10, 0}, {kArchiveKind11, 300}, {kArchiveKind12, 314}, {kArchiveKindKeyFile, 1000}};

// System file time (100-ns units since 1601-01-01) of a POSIX time.
std::uint64_t FileTime(const struct timespec& time) {
    constexpr std::uint64_t secondsTo1970 = 11644473600ull;
    if (time.tv_sec < 0) return 0;
    return (static_cast<std::uint64_t>(time.tv_sec) + secondsTo1970) * 10000000ull +
           static_cast<std::uint64_t>(time.tv_nsec) / 100;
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
    ArchiveTree::ConvertName("\\", CHAR_FORMAT_UTF8, names, &separator);
    for (const auto& entry : entries) {
        const std::string utf8Name = entry.path().filename().string();
        // Names on disk are bytes; an archive's names are text, which such a name cannot become.
        if (!IsValidUtf8(utf8Name.c_str())) {
            std::fprintf(stderr,
                         "zolk-archive: cannot pack %s: its name is not valid UTF-8 text (bytes above 0x7F "
                         "shown as \\xNN), which an archive name must be: rename it\n",
                         ArchiveTree::Escaped(entry.path().string(), true).c_str());
            return false;
        }
        if (!ArchiveTree::IsPlainName(utf8Name)) {
            std::fprintf(stderr, "zolk-archive: the name %s cannot be one name of an archive\n",
                         ArchiveTree::Escaped(entry.path().string()).c_str());
            return false;
        }
        std::string name;
        if (!ArchiveTree::ConvertName(utf8Name, CHAR_FORMAT_UTF8, names, &name)) {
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
    // Written as tools/files writes an output: a new file in the place of what stands under the name
    // (a link, a FIFO, a hard link), never written through; a character device as a stream.
    std::string failure;
    const bool written = ToolFiles::WriteNewFile(
        output, ToolFiles::BytesWriter(image, static_cast<std::size_t>(size)), &failure);
    MemFree(image);
    if (!written) {
        std::fprintf(stderr, "zolk-archive: cannot write %s: %s\n", output.c_str(), failure.c_str());
        return 1;
    }
    return 0;
}

std::u16string PathToUtf16(const std::string& path) {
    std::string wide;
    if (!ArchiveTree::ConvertName(path, CHAR_FORMAT_UTF8, CHAR_FORMAT_UTF16LE, &wide)) return {};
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
    // An archive is read by seeking in it: anything but a file (a folder, a FIFO, a device) is
    // refused before it is opened, as opening a FIFO would wait for its writer.
    struct stat info {};
    if (stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        std::fprintf(stderr, "zolk-archive: cannot open %s: %s\n", file.c_str(),
                     S_ISDIR(info.st_mode) ? ToolFiles::FolderGiven
                     : info.st_mode != 0   ? "it is not a regular file"
                                           : std::strerror(errno));
        return false;
    }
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

std::string CodecName(const ARCHIVE_FILE_ENTRY& entry) {
    const bool lz = entry.LzSize != ArchiveNone, huffman = entry.HuffmanSize != ArchiveNone;
    return lz && huffman ? "lz+huff" : lz ? "lz" : huffman ? "huff" : "stored";
}

int List(const std::string& file, const char* key) {
    ARCHIVE_STATE state;
    if (!OpenArchive(&state, file, key)) return 1;
    const bool ok = ArchiveTree::WalkArchive(&state, [&](const ArchiveTree::MEMBER& member,
                                                         const std::optional<std::string>&) {
        // A name holding a control character is shown escaped, never written raw to the terminal.
        const std::string shown = ArchiveTree::Escaped(member.Path);
        if (member.Directory)
            std::printf("%s/\n", shown.c_str());
        else
            std::printf("%s\t%llu\t%s\n", shown.c_str(), static_cast<unsigned long long>(member.Entry.Size),
                        CodecName(member.Entry).c_str());
        return true;
    });
    CloseArchiveState(&state);
    if (!ok) std::fprintf(stderr, "zolk-archive: the archive's tables are damaged\n");
    const bool listed = ToolFiles::FlushStandardOutput("zolk-archive", "the listing");
    return ok && listed ? 0 : 1;
}

int Extract(const std::string& file, const std::string& outputFolder, const char* key) {
    ARCHIVE_STATE state;
    if (!OpenArchive(&state, file, key)) return 1;
    const bool ok = ArchiveTree::ExtractArchive(&state, outputFolder);
    CloseArchiveState(&state);
    return ok ? 0 : 1;
}

int Run(int argc, char** argv) {
    if (ToolUsage::AsksForHelp(argc, argv)) return ToolUsage::Answer("zolk-archive", UsageText);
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
    // A tool keeps no log: the library's "Log.txt" would go to the current folder, perhaps a game
    // folder whose player's log it would replace.
    VaVor::LogSetEnabled(0);
    // A path the file system refuses ends the run with its reason, never with an abort.
    try {
        return Run(argc, argv);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "zolk-archive: %s\n", failure.what());
        return 1;
    }
}
