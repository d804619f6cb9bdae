// Archive reading: every member of an archive of 20,000 small files, one
// 100 MB member, and the LZ decoder next to zlib's inflate on the same data; the archive tool's
// extraction of deeply nested folders.
#include "VaArchive_Codec.h"
#include "VaArchive_Folder.h"
#include "VaArchive_Reader.h"
#include "VaArchive_Writer.h"
#include "VaChar.h"
#include "VaFile.h"
#include "VaHandle.h"
#include "VaMemory.h"
#include "archive/ArchiveTree.h"

#include "tests/TestSupport/TempFolder.h"

#include <benchmark/benchmark.h>
#ifdef ZOLK_HAVE_ZLIB
#include <zlib.h>
#endif

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

using namespace VaVor;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Game-like data: map and event text with runs of binary tables.
Bytes GameData(std::size_t size, unsigned seed) {
    // The caller's seed fixes the whole sequence, so the same size and seed give the same bytes in
    // each run and results can be compared. Plain remainders are used, not a library distribution,
    // so the data doesn't depend on the standard library either.
    std::mt19937 random(seed);
    const char* words[] = {"MapEvent ", "Picture\\Face01.png ", "SE\\Cursor.ogg ", "\r\n", "0 0 0 1 ",
                           "Var[12] "};
    Bytes out;
    out.reserve(size);
    while (out.size() < size) {
        // One turn in eight adds 64 bytes with values 0 to 15, the others a word of 2 to 19
        // characters, 10 on average. By bytes that is about 8 against 8.75 per turn, so nearly
        // half of the data is binary.
        if (random() % 8 == 0) {
            for (int i = 0; i < 64; ++i) out.push_back(static_cast<std::uint8_t>(random() % 16));
        } else {
            const char* w = words[random() % 6];
            out.insert(out.end(), w, w + std::char_traits<char>::length(w));
        }
    }
    // The last word or run may pass the wanted size, by 63 bytes at most, so the surplus is cut
    // off here.
    out.resize(size);
    return out;
}

const Bytes& Plain() {
    // Made on the first call and kept, 16,777,216 bytes. The three decoder benchmarks share it, so
    // their speeds refer to the same input, and each fetches it before its timed loop.
    static const Bytes data = GameData(16 << 20, 1);
    return data;
}

void BM_LzDecode(benchmark::State& state) {
    const Bytes& plain = Plain();
    // The buffer starts at the bound for the plain size and is then cut to the length the encoder
    // returns. The cut matters: coded.size() is both the decoder's input length and the numerator
    // of the ratio.
    Bytes coded(GetArchiveLzBound(plain.size()));
    coded.resize(
        static_cast<std::size_t>(EncodeArchiveLz(plain.data(), plain.size(), coded.data(), coded.size())));
    Bytes out(plain.size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(DecodeArchiveLz(coded.data(), coded.size(), out.data(), out.size()));
        // Makes the compiler assume the output buffer is looked at, so the decoder's writes can't
        // be dropped as unused.
        benchmark::ClobberMemory();
    }
    // Counts decoded bytes, not coded ones, so decoders with different ratios can be compared by
    // their rate.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * plain.size()));
    // Coded over plain: 0.25 would mean that the data shrank to a quarter, so lower is better.
    state.counters["ratio"] = static_cast<double>(coded.size()) / static_cast<double>(plain.size());
}
BENCHMARK(BM_LzDecode)->Unit(benchmark::kMillisecond);

#ifdef ZOLK_HAVE_ZLIB
void BM_ZlibInflate(benchmark::State& state) {
    const Bytes& plain = Plain();
    // codedSize works both ways: compress2 takes it as the room available and leaves the real
    // coded length in it, to which the vector is then cut.
    uLongf codedSize = compressBound(static_cast<uLong>(plain.size()));
    Bytes coded(codedSize);
    compress2(coded.data(), &codedSize, plain.data(), static_cast<uLong>(plain.size()),
              Z_DEFAULT_COMPRESSION);
    coded.resize(codedSize);
    Bytes out(plain.size());
    for (auto _ : state) {
        // Set again in each iteration because uncompress overwrites it with the number of bytes
        // produced; it must hold the full room when the call starts.
        uLongf outSize = static_cast<uLongf>(out.size());
        benchmark::DoNotOptimize(
            uncompress(out.data(), &outSize, coded.data(), static_cast<uLong>(coded.size())));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * plain.size()));
    state.counters["ratio"] = static_cast<double>(coded.size()) / static_cast<double>(plain.size());
}
BENCHMARK(BM_ZlibInflate)->Unit(benchmark::kMillisecond);
#endif

void BM_HuffmanDecode(benchmark::State& state) {
    const Bytes& plain = Plain();
    // The first call has no destination and is used only for the size it returns; the second fills
    // a buffer of exactly that size. The LZ case above goes by a bound instead.
    Bytes coded(static_cast<std::size_t>(EncodeArchiveHuffman(plain.data(), plain.size(), nullptr, 0)));
    EncodeArchiveHuffman(plain.data(), plain.size(), coded.data(), coded.size());
    Bytes out(plain.size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(DecodeArchiveHuffman(coded.data(), coded.size(), out.data(), out.size()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * plain.size()));
}
BENCHMARK(BM_HuffmanDecode)->Unit(benchmark::kMillisecond);

// An archive image of the given members, opened from memory into the state's own copy, as a
// preloaded archive is held.
struct OpenImage {
    Bytes Image;
    ARCHIVE_STATE State;
    OpenImage(const std::vector<std::string>& paths, const std::vector<Bytes>& data, int codec) {
        // The items borrow pointers to the path texts and contents, so both vectors must stay
        // unchanged until the image is built. Contents are matched to paths by index, so data
        // needs at least as many entries as paths.
        std::vector<ARCHIVE_WRITE_ITEM> items;
        for (std::size_t i = 0; i < paths.size(); ++i)
            items.push_back({paths[i].c_str(), 0, data[i].data(), data[i].size(), 0, 0, 0});
        ARCHIVE_WRITE_OPTIONS options{"bench key", 0, codec, 1, CHAR_FORMAT_SHIFTJIS};
        std::uint8_t* image = nullptr;
        std::uint64_t size = 0;
        BuildArchiveImage(items.data(), static_cast<int>(items.size()), &options, &image, &size);
        // The builder hands over a buffer that the caller must free, so the bytes are copied into
        // the vector first and the buffer is released right after.
        Image.assign(image, image + size);
        MemFree(image);
        ClearArchiveState(&State);
        // The key text has to be the same as the one in the write options above.
        OpenArchiveImage(&State, Image.data(), Image.size(), 1, 0, "bench key", nullptr);
    }
    ~OpenImage() { CloseArchiveState(&State); }
};

// Gives the number of bytes read, or 0 when the member can't be opened. The buffer must not be
// empty, since its size is the length asked for in each read and a read of 0 bytes ends the loop.
std::uint64_t ReadAll(ARCHIVE_STATE* archive, const std::string& path, Bytes* buffer) {
    ARCHIVE_FILE_STREAM stream;
    if (ArchiveStreamOpen(&stream, archive, path.c_str(), 0) != 0) return 0;
    std::uint64_t total = 0;
    while (std::size_t got = ArchiveStreamRead(&stream, buffer->data(), buffer->size())) total += got;
    ArchiveStreamClose(&stream);
    return total;
}

// 20,000 small members in 100 folders, as a game's data folder holds them. The paths are made
// first, so that they lie together as a caller's list of names does (the peer's list of places
// lies together too), and the contents after them.
struct SmallMembers {
    std::vector<std::string> Paths;
    std::vector<Bytes> Data;
};

const SmallMembers& SmallMemberSet() {
    // Built once and kept until the program ends, so the benchmarks can hold references and raw
    // pointers into it.
    static const SmallMembers set = [] {
        SmallMembers members;
        members.Paths.reserve(20000);
        // The folder number changes with each file: File0, File1 and File2 lie in Folder0, Folder1
        // and Folder2, and Folder0 is next met at File100. Neighbours in reading order are
        // therefore never in the same folder.
        for (int i = 0; i < 20000; ++i)
            members.Paths.push_back("Data\\Folder" + std::to_string(i % 100) + "\\File" + std::to_string(i) +
                                    ".dat");
        // Sizes run from 200 to 3,199 bytes, so each member fits the 64 KB buffers used below. The
        // index serves as the content's seed, so members differ from one another but are the same
        // in each run.
        std::mt19937 random(2);
        members.Data.reserve(20000);
        for (int i = 0; i < 20000; ++i)
            members.Data.push_back(GameData(200 + random() % 3000, static_cast<unsigned>(i)));
        return members;
    }();
    return set;
}

void BM_ReadSmallMembers(benchmark::State& state) {
    const SmallMembers& members = SmallMemberSet();
    // The codec comes from the benchmark's argument. Building and opening the archive happens
    // before the loop and isn't timed; one iteration is a full pass over the 20,000 members.
    OpenImage archive(members.Paths, members.Data, static_cast<int>(state.range(0)));
    Bytes buffer(64 << 10);
    std::uint64_t bytes = 0;
    for (auto _ : state)
        for (const auto& path : members.Paths) bytes += ReadAll(&archive.State, path, &buffer);
    // The sum already covers all iterations, so it isn't multiplied by their number, unlike the
    // item count below.
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * members.Paths.size()));
}
BENCHMARK(BM_ReadSmallMembers)->Arg(ArchiveCodecNone)->Arg(ArchiveCodecBoth)->Unit(benchmark::kMillisecond);

// The same stored members as the engine reads a data file: the archive file preloaded through
// the archive-folder layer, then for each member its size by path, a "File" handle opened by
// the absolute narrow path, one read and the handle deleted.
void BM_ReadSmallMembersThroughHandles(benchmark::State& state) {
    const SmallMembers& members = SmallMemberSet();
    std::vector<ARCHIVE_WRITE_ITEM> items;
    for (std::size_t i = 0; i < members.Paths.size(); ++i)
        items.push_back(
            {members.Paths[i].c_str(), 0, members.Data[i].data(), members.Data[i].size(), 0, 0, 0});
    ARCHIVE_WRITE_OPTIONS options{"bench key", 0, ArchiveCodecNone, 1, CHAR_FORMAT_SHIFTJIS};
    std::uint8_t* image = nullptr;
    std::uint64_t size = 0;
    BuildArchiveImage(items.data(), static_cast<int>(items.size()), &options, &image, &size);
    const TestSupport::TempFolder folder("zolk-archive-bench");
    const std::string archivePath = folder.File("Game.zolk");
    std::FILE* file = std::fopen(archivePath.c_str(), "wb");
    // True only if the file was opened and each byte was accepted. It is closed before the preload
    // below, so that buffered bytes have reached the file by then.
    const bool written = file != nullptr && std::fwrite(image, 1, size, file) == size;
    if (file != nullptr) std::fclose(file);
    MemFree(image);
    // These settings are global and must be in place before the preload: the extension matches the
    // name "Game.zolk" and the key matches the one the image was built with.
    SetNarrowCodePage(CHAR_FORMAT_UTF8);
    EnableArchiveFolders(1);
    SetArchiveFileExtension("zolk");
    SetArchiveKeyText("bench key");
    SetArchiveSearchOrder(0);
    if (!written || PreloadArchiveFile(archivePath.c_str(), 0) != 0) {
        state.SkipWithError("archive not preloaded");
    } else {
        std::vector<std::string> paths;
        paths.reserve(members.Paths.size());
        // Takes a copy of each path, because the separators are changed in place and the shared
        // member set must keep its backslashes for the other benchmarks.
        for (std::string path : members.Paths) {
            for (char& c : path)
                if (c == '\\') c = '/';
            // The archive's name without its extension stands as a folder:
            // "Data\Folder5\File5.dat" becomes "Game/Data/Folder5/File5.dat" under the temporary
            // folder. No such folder is made on disk here, so the member has to come from
            // "Game.zolk".
            paths.push_back(folder.File("Game/" + path));
        }
        Bytes buffer(64 << 10);
        std::uint64_t bytes = 0;
        for (auto _ : state)
            for (const auto& path : paths) {
                const std::int64_t fileSize = GetFileSizeByPath(path.c_str());
                const int handle = OpenFileHandle(path.c_str(), 0);
                // Tested before the read, because the size is passed on as the read length and
                // must not be negative.
                if (fileSize < 0 || handle <= 0) {
                    state.SkipWithError("member not opened");
                    break;
                }
                const int got = ReadFileHandle(buffer.data(), static_cast<int>(fileSize), handle);
                // Deleted at once, so that one handle at most is open; otherwise each pass would
                // leave 20,000 behind.
                DeleteResHandle(handle);
                if (got > 0) bytes += static_cast<std::uint64_t>(got);
            }
        state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
        state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * paths.size()));
        // Undoes the preload, and so stands only in the branch where the preload succeeded.
        ReleaseArchiveFile(archivePath.c_str());
    }
}
BENCHMARK(BM_ReadSmallMembersThroughHandles)->Unit(benchmark::kMillisecond);

// Opening and closing the same members without reading them: the look-up's share.
void BM_OpenSmallMembers(benchmark::State& state) {
    const SmallMembers& members = SmallMemberSet();
    OpenImage archive(members.Paths, members.Data, ArchiveCodecNone);
    for (auto _ : state)
        for (const auto& path : members.Paths) {
            ARCHIVE_FILE_STREAM stream;
            if (ArchiveStreamOpen(&stream, &archive.State, path.c_str(), 0) == 0) ArchiveStreamClose(&stream);
        }
    // Only items are reported, since no content is read and a byte rate would mean nothing.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * members.Paths.size()));
}
BENCHMARK(BM_OpenSmallMembers)->Unit(benchmark::kMillisecond);

// The peer of the stored cases: the same members' bytes copied with memcpy from where they
// lie in the same archive image, in the same order (their places looked up beforehand).
void BM_CopySmallMembers(benchmark::State& state) {
    const SmallMembers& members = SmallMemberSet();
    OpenImage archive(members.Paths, members.Data, ArchiveCodecNone);
    // Taken from the state, not from archive.Image, because the positions found below are used as
    // offsets from this pointer.
    const auto* image = static_cast<const std::uint8_t*>(GetArchiveImage(&archive.State));
    std::vector<std::pair<int, int>> places;
    for (const auto& path : members.Paths) {
        int position = 0, size = 0;
        // Anything but 0 means that the member wasn't found. The benchmark then returns before its
        // loop, so no copy uses an unset place.
        if (GetArchiveFileInfo(&archive.State, CHAR_FORMAT_SHIFTJIS, path.c_str(), &position, &size) != 0) {
            state.SkipWithError("member not found");
            return;
        }
        places.emplace_back(position, size);
    }
    Bytes buffer(64 << 10);
    std::uint64_t bytes = 0;
    for (auto _ : state)
        for (const auto& [position, size] : places) {
            std::memcpy(buffer.data(), image + position, static_cast<std::size_t>(size));
            // Each copy overwrites the one before in the same buffer; without this the compiler
            // could leave out copies that nobody reads.
            benchmark::ClobberMemory();
            bytes += static_cast<std::uint64_t>(size);
        }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * places.size()));
}
BENCHMARK(BM_CopySmallMembers)->Unit(benchmark::kMillisecond);

// Huffman members that share one code (the same kind of content): after the
// first, no member builds a code tree.
void BM_ReadSharedCodeMembers(benchmark::State& state) {
    std::vector<std::string> paths;
    std::vector<Bytes> data;
    const Bytes sample = GameData(3000, 7);
    for (int i = 0; i < 20000; ++i) {
        paths.push_back("Data\\Folder" + std::to_string(i % 100) + "\\File" + std::to_string(i) + ".dat");
        // Each member holds the same 3,000 bytes, which gives them the same symbol counts; a full
        // pass reads 60,000,000 bytes.
        data.push_back(sample);
    }
    OpenImage archive(paths, data, ArchiveCodecHuffman);
    Bytes buffer(64 << 10);
    std::uint64_t bytes = 0;
    for (auto _ : state)
        for (const auto& path : paths) bytes += ReadAll(&archive.State, path, &buffer);
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * paths.size()));
}
BENCHMARK(BM_ReadSharedCodeMembers)->Unit(benchmark::kMillisecond);

void BM_ReadLargeMember(benchmark::State& state) {
    const std::vector<std::string> paths = {"Movie\\Opening.bin"};
    // 104,857,600 bytes of content. With the 1 MB buffer below, a pass takes at least 100 reads
    // that return data.
    std::vector<Bytes> data = {GameData(100 << 20, 3)};
    OpenImage archive(paths, data, static_cast<int>(state.range(0)));
    Bytes buffer(1 << 20);
    std::uint64_t bytes = 0;
    for (auto _ : state) bytes += ReadAll(&archive.State, paths[0], &buffer);
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_ReadLargeMember)->Arg(ArchiveCodecNone)->Arg(ArchiveCodecLz)->Unit(benchmark::kMillisecond);

// The archive tool extracts one file under N nested folders: the time per member stays flat as N
// grows (each member is made inside its parent's open folder by its one name).
void BM_ExtractDeepFolders(benchmark::State& state) {
    const int depth = static_cast<int>(state.range(0));
    std::string path;
    // A depth of 3 gives "D\D\D\END.TXT", one file at the bottom of a single chain of folders.
    for (int i = 0; i < depth; ++i) path += "D\\";
    OpenImage archive({path + "END.TXT"}, {GameData(100, 4)}, ArchiveCodecNone);
    const TestSupport::TempFolder folder("zolk-archive-bench");
    const std::string output = folder.File("out");
    for (auto _ : state) {
        if (!ArchiveTree::ExtractArchive(&archive.State, output)) {
            state.SkipWithError("not extracted");
            break;
        }
        // Each pass must start without the output folder, so that the folders are really made
        // again. The removal itself grows with the depth and is kept out of the time.
        state.PauseTiming();
        std::filesystem::remove_all(output);
        state.ResumeTiming();
    }
    // The chain's folders and its one file all count: a depth of 125 gives 126 items per pass.
    state.SetItemsProcessed(state.iterations() * (depth + 1));
    state.SetComplexityN(depth);
}
// The four depths are fitted to a straight line in N. A flat time per member shows as a good fit;
// a cost that grows with the depth would show as a larger error.
BENCHMARK(BM_ExtractDeepFolders)
    ->Arg(125)
    ->Arg(250)
    ->Arg(500)
    ->Arg(1000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
