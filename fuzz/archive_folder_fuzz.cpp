// Fuzz target: the archive-folder layer as the player uses it. The first byte chooses the key
// kind (bits 0-1: encryption field 0, 300, 314 or 1000, written into the archive's header), the
// layout (bit 2: the whole data folder as "Data.zolk", else the folder "BasicData" as
// "Data/BasicData.zolk") and the preload (bit 3); the rest is the archive file. The player's
// start-up check chooses the key (built in, or from the key file in the program's folder),
// the archives are preloaded when asked, and every member is listed and read through the
// layer's streams, with seeks, then closed; the layer is ended after each input.
//
// Seeds: with ZOLK_FUZZ_WRITE_SEEDS=<folder> set, the target first writes one small archive of
// each kind and layout into that folder (e.g. run it once with -runs=0 and that folder).
#include "frame/ArchiveProbe.h"

#include "data/TextEncoding.h"
#include "data_fuzz_support.h"

#include "VaArchive_Folder.h"
#include "VaArchive_Writer.h"
#include "VaMemory.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr char kKeyFileText[] = "ZOLKKEY\nkey=FuzzFolderKey-1000\nextension=.zolk\n";
constexpr std::uint16_t kFields[4] = {0, 300, 314, 1000};
constexpr std::size_t kReadLimit = 1 << 20;
constexpr int kEntryLimit = 256;

// Reads a member through the stream table: in chunks to its end (up to a limit), then by seeks.
void ReadMember(const std::u16string& path) {
    const VaVor::STREAM_VALUE stream = VaVor::StreamOpen(path.c_str(), 0, 0, 0);
    if (stream == 0) return;
    std::uint8_t chunk[3001];
    std::size_t total = 0;
    while (total < kReadLimit) {
        const std::size_t got = VaVor::StreamRead(chunk, 1, sizeof(chunk), stream);
        if (got == 0) break;
        total += got;
    }
    VaVor::StreamEof(stream);
    const std::int64_t end = VaVor::StreamTell(stream);
    for (std::int64_t at : {end / 2, std::int64_t(0), end - 1, end + 10}) {
        if (VaVor::StreamSeek(stream, at, 0) != 0) continue;
        VaVor::StreamRead(chunk, 1, 17, stream);
        VaVor::StreamTell(stream);
        VaVor::StreamEof(stream);
    }
    VaVor::StreamSeek(stream, -5, 2);
    VaVor::StreamRead(chunk, 1, sizeof(chunk), stream);
    VaVor::StreamIsInArchive(stream);
    VaVor::StreamClose(stream);
}

// Lists a folder through the layer and reads every file in it, depth first.
void ReadFolder(const std::u16string& folder, int depth, int& entries) {
    VaVor::FOUND_FILE_W found;
    const VaVor::FIND_VALUE find = VaVor::ArchiveFolderFindFirst((folder + u"*").c_str(), &found);
    if (find == -1) return;
    do {
        if (++entries > kEntryLimit) break;
        const std::u16string name(found.Name);
        if (name == u"." || name == u"..") continue;
        if (found.Directory) {
            if (depth < 6) ReadFolder(folder + name + u"/", depth + 1, entries);
        } else {
            ReadMember(folder + name);
        }
    } while (VaVor::ArchiveFolderFindNext(find, &found) == 0);
    VaVor::ArchiveFolderFindClose(find);
}

// One small archive per key kind and layout, as the archive tool would make them.
void WriteSeeds(const char* folder) {
    static const char* const paths[] = {"Game.dat", "CommonEvent.dat", "Map\\Map001.mps", "Empty.dat"};
    static const char* const contents[] = {"basic settings basic settings basic settings", "events",
                                           "map map map map map map map map map map", ""};
    for (int kind = 0; kind < 4; ++kind) {
        const std::string key = kind == 3 ? "FuzzFolderKey-1000" : GetBuiltInArchiveKey(10 + kind);
        for (int whole = 0; whole < 2; ++whole) {
            std::vector<std::string> names;
            std::vector<VaVor::ARCHIVE_WRITE_ITEM> items;
            for (int i = 0; i < 4; ++i)
                names.push_back(whole ? std::string("BasicData\\") + paths[i] : paths[i]);
            for (int i = 0; i < 4; ++i) {
                VaVor::ARCHIVE_WRITE_ITEM item{};
                item.Path = names[i].c_str();
                item.Data = contents[i];
                item.Size = std::strlen(contents[i]);
                items.push_back(item);
            }
            VaVor::ARCHIVE_WRITE_OPTIONS options{};
            options.KeyText = key.c_str();
            options.Codec = whole ? VaVor::ArchiveCodecBoth : VaVor::ArchiveCodecLz;
            options.HuffmanSpan = 1;
            options.NameFormat = VaVor::CHAR_FORMAT_SHIFTJIS;
            std::uint8_t* image = nullptr;
            std::uint64_t size = 0;
            if (VaVor::BuildArchiveImage(items.data(), int(items.size()), &options, &image, &size) != 0)
                continue;
            std::vector<std::uint8_t> seed(1, std::uint8_t(kind | (whole << 2) | ((kind & 1) << 3)));
            seed.insert(seed.end(), image, image + size);
            VaVor::MemFree(image);
            WriteFuzzFile(std::string(folder) + "/seed-" + std::to_string(kind) + std::to_string(whole),
                          seed.data(), seed.size());
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (const char* seeds = std::getenv("ZOLK_FUZZ_WRITE_SEEDS")) WriteSeeds(seeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const KeepWorkingFolder keep;
    const std::string& folder = FuzzGameFolder();
    static const bool keyFileWritten = [&] {
        WriteFuzzFile(folder + "Game.data", reinterpret_cast<const std::uint8_t*>(kKeyFileText),
                      sizeof(kKeyFileText) - 1);
        return true;
    }();
    (void)keyFileWritten;
    const std::uint16_t field = kFields[data[0] & 3];
    const bool whole = (data[0] & 4) != 0;
    const bool preload = (data[0] & 8) != 0;
    FuzzLayout().Reset(!whole);
    std::vector<std::uint8_t> archive(data + 1, data + size);
    if (archive.size() >= 48) {
        archive[46] = std::uint8_t(field);
        archive[47] = std::uint8_t(field >> 8);
    }
    if (whole) {
        FuzzLayout().Put(folder + "Data.zolk", archive.data(), archive.size());
    } else {
        FuzzLayout().Put(g_DataPath + "BasicData.zolk", archive.data(), archive.size());
        FuzzLayout().Put(g_DataPath + "Loose.txt", data, std::min<std::size_t>(size, 16));
    }

    VaVor::TerminateArchiveFolders();
    VaVor::EnableArchiveFolders(1);
    VaVor::ReplaceStreamFunctionsW(nullptr);
    std::string extension = ".zolk";
    if (CheckDataArchives(folder, extension) != 0) return 0;

    std::vector<std::string> preloaded;
    if (preload) PreloadDataArchives(folder, kPreloadBudgetMax, preloaded);
    const std::u16string data16 = Utf8ToWideString(g_DataPath);
    for (const char16_t* path : {u"BasicData/Game.dat", u"basicdata\\GAME.DAT", u"BasicData/Map/Map001.mps"})
        ReadMember(data16 + path);
    // The data folder as listed (an archive standing for a folder is not listed as one), then
    // the packed folder itself.
    int entries = 0;
    ReadFolder(data16, 0, entries);
    ReadFolder(data16 + u"BasicData/", 0, entries);
    for (const std::string& path : preloaded) VaVor::ReleaseArchiveFile(path.c_str());
    VaVor::TerminateArchiveFolders();
    return 0;
}
