// zolk-archive: packs a folder into a data archive, lists an archive and
// extracts it again.
//
//   zolk-archive pack SRC_DIR OUT_FILE [--key TEXT] [--no-key] [--codec none|lz|huff|both]
//                                      [--span K] [--names cp932|utf8]
//   zolk-archive list FILE [--key TEXT]
//   zolk-archive extract FILE OUT_DIR [--key TEXT]
#include "VaArchive_Reader.h"
#include "VaArchive_Writer.h"
#include "VaChar.h"
#include "VaMemory.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace VaVor;

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage:\n"
                 "  zolk-archive pack SRC_DIR OUT_FILE [--key TEXT] [--no-key] [--codec none|lz|huff|both]\n"
                 "                                     [--span K] [--names cp932|utf8]\n"
                 "  zolk-archive list FILE [--key TEXT]\n"
                 "  zolk-archive extract FILE OUT_DIR [--key TEXT]\n");
    return 2;
}

// Converts a text between two formats; false when a character has no form in the target.
bool Convert(const std::string& text, CHAR_FORMAT from, CHAR_FORMAT to, std::string* out) {
    if (text.empty()) {
        out->clear();
        return true;
    }
    const int needed = ConvertTextEncoding(text.c_str(), -1, from, nullptr, 0, to);
    if (needed <= 0) return false;
    std::string buffer(static_cast<std::size_t>(needed), '\0');
    if (ConvertTextEncoding(text.c_str(), -1, from, buffer.data(), needed, to) <= 0) return false;
    buffer.resize(std::strlen(buffer.c_str()));
    // A conversion that loses characters does not come back unchanged.
    const int back = ConvertTextEncoding(buffer.c_str(), -1, to, nullptr, 0, from);
    if (back <= 0) return false;
    std::string check(static_cast<std::size_t>(back), '\0');
    ConvertTextEncoding(buffer.c_str(), -1, to, check.data(), back, from);
    check.resize(std::strlen(check.c_str()));
    if (check != text) return false;
    *out = buffer;
    return true;
}

// System file time (100-ns units since 1601-01-01) of a POSIX time.
std::uint64_t FileTime(const struct timespec& time) {
    constexpr std::uint64_t secondsTo1970 = 11644473600ull;
    if (time.tv_sec < 0) return 0;
    return (static_cast<std::uint64_t>(time.tv_sec) + secondsTo1970) * 10000000ull +
           static_cast<std::uint64_t>(time.tv_nsec) / 100;
}

struct PackItem {
    std::string Path; // in the archive's code page
    bool Directory;
    std::vector<std::uint8_t> Data;
    std::uint64_t Creation, Access, Write;
};

bool CollectFolder(const fs::path& root, const fs::path& folder, const std::string& prefix, CHAR_FORMAT names,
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
    for (const auto& entry : entries) {
        const std::string utf8Name = entry.path().filename().string();
        std::string name;
        if (!Convert(utf8Name, CHAR_FORMAT_UTF8, names, &name)) {
            std::fprintf(stderr, "zolk-archive: the name %s cannot be written in the archive's code page\n",
                         entry.path().c_str());
            return false;
        }
        struct stat info {};
        if (stat(entry.path().c_str(), &info) != 0) {
            std::fprintf(stderr, "zolk-archive: cannot read %s\n", entry.path().c_str());
            return false;
        }
        PackItem item;
        item.Path = prefix.empty() ? name : prefix + "\\" + name;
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
        if (directory && !CollectFolder(root, entry.path(), childPrefix, names, items)) return false;
    }
    return true;
}

int Pack(const std::string& source, const std::string& output, const char* key, bool noKey, int codec,
         int span, CHAR_FORMAT names) {
    std::vector<PackItem> collected;
    if (!fs::is_directory(source)) {
        std::fprintf(stderr, "zolk-archive: %s is not a folder\n", source.c_str());
        return 1;
    }
    if (!CollectFolder(source, source, "", names, &collected)) return 1;
    std::vector<ARCHIVE_WRITE_ITEM> items;
    for (const auto& c : collected)
        items.push_back({c.Path.c_str(), c.Directory ? 1 : 0, c.Data.data(), c.Data.size(), c.Creation,
                         c.Access, c.Write});
    ARCHIVE_WRITE_OPTIONS options{key, noKey ? 1 : 0, codec, span, names};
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
    std::u16string out;
    const int needed =
        ConvertTextEncoding(path.c_str(), -1, CHAR_FORMAT_UTF8, nullptr, 0, CHAR_FORMAT_UTF16LE);
    if (needed <= 0) return out;
    out.resize(static_cast<std::size_t>(needed) / 2);
    ConvertTextEncoding(path.c_str(), -1, CHAR_FORMAT_UTF8, out.data(), needed, CHAR_FORMAT_UTF16LE);
    while (!out.empty() && out.back() == 0) out.pop_back();
    return out;
}

bool OpenArchive(ARCHIVE_STATE* state, const std::string& file, const char* key) {
    ClearArchiveState(state);
    const std::u16string path = PathToUtf16(fs::absolute(file).string());
    if (path.empty() || OpenArchiveOnDisk(state, path.c_str(), key) != 0) {
        std::fprintf(stderr,
                     "zolk-archive: cannot open %s as an archive (damaged, another format, or a wrong key)\n",
                     file.c_str());
        return false;
    }
    return true;
}

// Visits every entry of a directory and its subdirectories; paths in the archive's code page.
template <typename Visit>
bool Walk(ARCHIVE_STATE* state, std::uint64_t directoryOffset, const std::string& prefix, Visit&& visit) {
    ARCHIVE_DIRECTORY directory;
    if (ReadArchiveDirectory(state, directoryOffset, &directory) != 0) return false;
    for (std::uint64_t i = 0; i < directory.Count; ++i) {
        ARCHIVE_FILE_ENTRY entry;
        const std::uint8_t* upper;
        const std::uint8_t* written;
        int words;
        if (ReadArchiveFileEntry(state, directory.FirstEntryOffset + i * ArchiveFileEntrySize, &entry) != 0 ||
            GetArchiveEntryName(state, &entry, &upper, &written, &words) != 0)
            return false;
        const std::string name(
            reinterpret_cast<const char*>(written),
            strnlen(reinterpret_cast<const char*>(written), 4 * static_cast<std::size_t>(words)));
        const std::string path = prefix.empty() ? name : prefix + "\\" + name;
        const bool isDirectory = (entry.Attributes & ArchiveAttributeDirectory) != 0;
        if (!visit(path, name, isDirectory, entry)) return false;
        if (isDirectory && !Walk(state, entry.DataOffset, path, visit)) return false;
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
    const CHAR_FORMAT names = state.NameFormat;
    const bool ok = Walk(
        &state, 0, "",
        [&](const std::string& path, const std::string&, bool directory, const ARCHIVE_FILE_ENTRY& entry) {
            std::string shown;
            if (!Convert(path, names, CHAR_FORMAT_UTF8, &shown)) shown = path;
            std::replace(shown.begin(), shown.end(), '\\', '/');
            if (directory)
                std::printf("%s/\n", shown.c_str());
            else
                std::printf("%s\t%llu\t%s\n", shown.c_str(), static_cast<unsigned long long>(entry.Size),
                            CodecName(entry).c_str());
            return true;
        });
    CloseArchiveState(&state);
    if (!ok) std::fprintf(stderr, "zolk-archive: the archive's tables are damaged\n");
    return ok ? 0 : 1;
}

int Extract(const std::string& file, const std::string& outputFolder, const char* key) {
    ARCHIVE_STATE state;
    if (!OpenArchive(&state, file, key)) return 1;
    const CHAR_FORMAT names = state.NameFormat;
    std::error_code error;
    fs::create_directories(outputFolder, error);
    std::vector<std::uint8_t> buffer(1 << 20);
    const bool ok = Walk(
        &state, 0, "",
        [&](const std::string& path, const std::string& name, bool directory, const ARCHIVE_FILE_ENTRY&) {
            std::string utf8Path, utf8Name;
            if (!Convert(path, names, CHAR_FORMAT_UTF8, &utf8Path) ||
                !Convert(name, names, CHAR_FORMAT_UTF8, &utf8Name)) {
                std::fprintf(stderr, "zolk-archive: a name of the archive cannot be converted\n");
                return false;
            }
            // Names never leave the output folder.
            if (utf8Name.empty() || utf8Name == "." || utf8Name == ".." ||
                utf8Name.find('/') != std::string::npos) {
                std::fprintf(stderr, "zolk-archive: refusing the name \"%s\"\n", utf8Name.c_str());
                return false;
            }
            std::replace(utf8Path.begin(), utf8Path.end(), '\\', '/');
            const fs::path target = fs::path(outputFolder) / utf8Path;
            if (directory) {
                fs::create_directories(target, error);
                if (error) {
                    std::fprintf(stderr, "zolk-archive: cannot make %s\n", target.c_str());
                    return false;
                }
                return true;
            }
            ARCHIVE_FILE_STREAM stream;
            if (ArchiveStreamOpen(&stream, &state, ("\\" + path).c_str(), 0) != 0) {
                std::fprintf(stderr, "zolk-archive: the member %s is damaged\n", utf8Path.c_str());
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

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) return Usage();
    const std::string command = argv[1];
    std::vector<std::string> positional;
    const char* key = nullptr;
    bool noKey = false;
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
            else
                return Usage();
        } else if (arg.rfind("--", 0) == 0) {
            return Usage();
        } else {
            positional.push_back(arg);
        }
    }
    if (command == "pack" && positional.size() == 2)
        return Pack(positional[0], positional[1], key, noKey, codec, span, names);
    if (command == "list" && positional.size() == 1) return List(positional[0], key);
    if (command == "extract" && positional.size() == 2) return Extract(positional[0], positional[1], key);
    return Usage();
}
