/*
 * Checks that files inside archives read the same as loose files when opened through the stream
 * functions. The helpers turn a map of paths and bytes into an archive on disk and read a path
 * back whole, so a test can compare the bytes with the map and ask whether they came from an
 * archive. The archive of a folder lies beside it and bears its name plus the extension: "Data/x"
 * is looked for in "Data.zolk". Mounted archives, key, extension and search order are state shared
 * by the whole process, so the fixture sets them before each test and ends the archive layer after
 * it.
 */
#include "VaArchive_Folder.h"

#include "VaArchive_Writer.h"
#include "VaFileTestSupport.h"
#include "VaMemory.h"
#include "platform/win32/Win32.h"
#include "platform/win32/Win32Testing.h"

#include "tests/TestSupport/FileContents.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace VaVor;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<unsigned char>;
using Tree = std::map<std::string, Bytes>; // paths with '/', relative to the packed folder

// Writes with the standard library and not with the Win32 file functions, a difference that
// matters to the test of missing archives below.
void PutFile(const fs::path& path, const Bytes& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The same count and seed give the same bytes on each run, as the standard fixes the sequence of
// mt19937. The cast keeps the low eight bits of each number.
Bytes Noise(std::size_t count, unsigned seed) {
    std::mt19937 random(seed);
    Bytes bytes(count);
    for (auto& b : bytes) b = static_cast<unsigned char>(random());
    return bytes;
}

// Builds an archive of the tree (paths turned to backslashes) and writes it to path.
void WriteArchive(const fs::path& path, const Tree& tree, const char* key, int codec) {
    // All names are collected before any item is made, because the items keep c_str() pointers.
    // Adding a name later could move the strings and leave earlier pointers dangling.
    std::vector<std::string> names;
    for (const auto& [name, bytes] : tree) {
        std::string windows = name;
        for (char& c : windows)
            if (c == '/') c = '\\';
        names.push_back(windows);
    }
    std::vector<ARCHIVE_WRITE_ITEM> items;
    std::size_t i = 0;
    // Walks the map in the same order as the loop above, so names[i] belongs to this entry. The
    // data pointers refer to the caller's tree, which outlives the call that builds the image.
    for (const auto& [name, bytes] : tree) {
        ARCHIVE_WRITE_ITEM item{};
        item.Path = names[i++].c_str();
        item.Data = bytes.data();
        item.Size = bytes.size();
        items.push_back(item);
    }
    ARCHIVE_WRITE_OPTIONS options{};
    options.KeyText = key;
    options.Codec = codec;
    options.HuffmanSpan = 4;
    options.NameFormat = CHAR_FORMAT_SHIFTJIS;
    std::uint8_t* image = nullptr;
    std::uint64_t size = 0;
    // A failed ASSERT returns from this function only, and needs it to return void. The calling
    // test goes on and fails later, when it reads the archive.
    ASSERT_EQ(BuildArchiveImage(items.data(), static_cast<int>(items.size()), &options, &image, &size), 0);
    fs::create_directories(path.parent_path());
    PutFile(path, Bytes(image, image + size));
    // The image comes from the library's allocator, so it goes back through MemFree, after its
    // bytes were copied into the vector above.
    MemFree(image);
}

std::u16string Wide(const fs::path& path) {
    return path.u16string();
}

// The whole file read through the stream table; false when it does not open.
bool ReadThroughLayer(const fs::path& path, Bytes* out, int* inArchive = nullptr) {
    const STREAM_VALUE stream = StreamOpen(Wide(path).c_str(), 0, 0, 0);
    if (stream == 0) return false;
    if (inArchive) *inArchive = StreamIsInArchive(stream);
    out->clear();
    // The chunk size does not divide the file sizes used here, so reads end in the middle of a
    // chunk: 70000 bytes take 90 full chunks (69930 bytes) and one of 70, then a read of 0 ends
    // the loop.
    unsigned char chunk[777];
    while (true) {
        const std::size_t got = StreamRead(chunk, 1, sizeof(chunk), stream);
        if (got == 0) break;
        out->insert(out->end(), chunk, chunk + got);
    }
    // Holds for an empty file too: its first read gives 0 bytes, and the end must be reported
    // although nothing was read.
    EXPECT_NE(StreamEof(stream), 0);
    EXPECT_EQ(StreamClose(stream), 0);
    return true;
}

// Covers an empty file, one long run of a single value and noise that hardly packs. Every path
// needs at least one slash, since the per-folder layout cuts the name at the first one.
Tree GameTree() {
    Tree tree;
    tree["BasicData/Game.dat"] = Noise(1200, 1);
    tree["BasicData/CommonEvent.dat"] = Noise(70000, 2);
    tree["BasicData/Empty.dat"] = {};
    tree["MapData/Map001.mps"] = Bytes(5000, 0x41);
    tree["Picture/Title.png"] = Noise(9000, 3);
    tree["Sound/SE/Click.ogg"] = Noise(333, 4);
    return tree;
}

class ArchiveFolderTest : public VaVorTest::FileLayerTest {
protected:
    // The base fixture comes first, then any archive state left by an earlier test is dropped
    // before the settings are made. The extension is given without its dot, and order 0 means that
    // archives are searched before loose files.
    void SetUp() override {
        FileLayerTest::SetUp();
        TerminateArchiveFolders();
        EnableArchiveFolders(1);
        ReplaceStreamFunctionsW(nullptr);
        SetArchiveFileExtensionW(u"zolk");
        SetArchiveKeyText("FolderKey");
        SetArchiveSearchOrder(0);
    }
    // Runs in the reverse order of SetUp: the archive layer ends while the base fixture is still
    // in place.
    void TearDown() override {
        TerminateArchiveFolders();
        FileLayerTest::TearDown();
    }
};

TEST_F(ArchiveFolderTest, GameFolderReadsTheSameLooseWholeAndPerFolder) {
    const Tree tree = GameTree();
    // Loose.
    for (const auto& [name, bytes] : tree) WriteBytes(Folder() / "Loose/Data" / name, bytes);
    // One archive for the whole data folder.
    WriteArchive(Folder() / "Whole/Data.zolk", tree, "FolderKey", ArchiveCodecBoth);
    // One archive per sub-folder of the data folder.
    std::map<std::string, Tree> parts;
    // Cuts at the first slash only: "Sound/SE/Click.ogg" becomes member "SE/Click.ogg" of the
    // archive for "Sound". The tree gives four archives.
    for (const auto& [name, bytes] : tree) {
        const std::size_t slash = name.find('/');
        parts[name.substr(0, slash)][name.substr(slash + 1)] = bytes;
    }
    for (const auto& [folder, part] : parts)
        WriteArchive(Folder() / "Split/Data" / (folder + ".zolk"), part, "FolderKey", ArchiveCodecLz);

    const struct {
        const char* Game;
        int InArchive;
    } layouts[] = {{"Loose", 0}, {"Whole", 1}, {"Split", 1}};
    for (const auto& layout : layouts) {
        for (const auto& [name, bytes] : tree) {
            SCOPED_TRACE(std::string(layout.Game) + " " + name);
            Bytes read;
            // Starts at a value that neither layout expects, so a result that was never filled in
            // fails the comparison.
            int inArchive = -1;
            ASSERT_TRUE(ReadThroughLayer(Folder() / layout.Game / "Data" / name, &read, &inArchive));
            EXPECT_EQ(read, bytes);
            EXPECT_EQ(inArchive, layout.InArchive);
            // Another letter case finds the same file.
            std::string upper = name;
            // The cast to unsigned char is needed because toupper is undefined for negative
            // values. The folder is also spelled "data" below, so the loose layout must ignore
            // case on disk as well.
            for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            ASSERT_TRUE(ReadThroughLayer(Folder() / layout.Game / "data" / upper, &read));
            EXPECT_EQ(read, bytes);
        }
        Bytes none;
        EXPECT_FALSE(ReadThroughLayer(Folder() / layout.Game / "Data/BasicData/Missing.dat", &none));
    }
}

// A game folder deep in folders (its archive's path past every buffer a path once had) reads its
// members from its archive, which is mounted once and found again by its whole path.
TEST_F(ArchiveFolderTest, AnArchiveDeepInFoldersIsMountedOnceByItsWholePath) {
    const Tree tree = GameTree();
    // Each folder name has 200 characters, below the usual limit of 255 for one name, so only the
    // path as a whole is long.
    fs::path game = Folder();
    while (game.string().size() < 2000) game /= std::string(200, 'd');
    WriteArchive(game / "Data.zolk", tree, "FolderKey", ArchiveCodecLz);
    for (int pass = 0; pass < 2; ++pass) {
        for (const auto& [name, bytes] : tree) {
            SCOPED_TRACE(name);
            Bytes read;
            int inArchive = -1;
            ASSERT_TRUE(ReadThroughLayer(game / "Data" / name, &read, &inArchive));
            EXPECT_EQ(read, bytes);
            EXPECT_EQ(inArchive, 1);
        }
    }
    // Two passes over six files make twelve opens, yet one entry: a path that was cut or compared
    // wrongly would add entries or miss the archive.
    EXPECT_EQ(ArchiveCache.Count, 1);
}

TEST_F(ArchiveFolderTest, SearchOrderChoosesArchiveOrLooseFile) {
    // The same path exists twice with different contents, three bytes in the archive and two on
    // disk, so the bytes read tell which source was chosen.
    WriteArchive(Folder() / "Data.zolk", {{"BasicData/Game.dat", Bytes{1, 2, 3}}}, "FolderKey",
                 ArchiveCodecNone);
    WriteBytes(Folder() / "Data/BasicData/Game.dat", Bytes{9, 9});
    Bytes read;
    ASSERT_TRUE(ReadThroughLayer(Folder() / "Data/BasicData/Game.dat", &read));
    EXPECT_EQ(read, (Bytes{1, 2, 3}));
    SetArchiveSearchOrder(1);
    ASSERT_TRUE(ReadThroughLayer(Folder() / "Data/BasicData/Game.dat", &read));
    EXPECT_EQ(read, (Bytes{9, 9}));
    // A member the archive lacks comes from disk under order 0 too.
    SetArchiveSearchOrder(0);
    WriteBytes(Folder() / "Data/Only.txt", Bytes{7});
    ASSERT_TRUE(ReadThroughLayer(Folder() / "Data/Only.txt", &read));
    EXPECT_EQ(read, (Bytes{7}));
}

TEST_F(ArchiveFolderTest, ShortestPrefixWinsAndFilesAreNeverTriedAsArchives) {
    // Both archives can serve "A/B/x.txt": the first as member "B/x.txt" below "A", the second as
    // "x.txt" below "A/B". Reading 1 shows that the shorter folder was tried first.
    WriteArchive(Folder() / "A.zolk", {{"B/x.txt", Bytes{1}}}, "FolderKey", ArchiveCodecNone);
    WriteArchive(Folder() / "A/B.zolk", {{"x.txt", Bytes{2}}}, "FolderKey", ArchiveCodecNone);
    Bytes read;
    ASSERT_TRUE(ReadThroughLayer(Folder() / "A/B/x.txt", &read));
    EXPECT_EQ(read, (Bytes{1}));

    // "C/File.dat.zolk" is an archive, but the last component of a path is never tried.
    WriteArchive(Folder() / "C/File.dat.zolk", {{"y.txt", Bytes{3}}}, "FolderKey", ArchiveCodecNone);
    EXPECT_EQ(StreamOpen(Wide(Folder() / "C/File.dat").c_str(), 0, 0, 0), 0);
    EXPECT_EQ(StreamOpen(Wide(Folder() / "Nowhere/At/All.txt").c_str(), 0, 0, 0), 0);
}

// Every open probes each folder of the path for an archive. Once found missing, an archive
// is not probed again until this process changes the file system: a loose file opened again
// costs its own open alone. An archive the game writes itself is found at once.
TEST_F(ArchiveFolderTest, MissingArchivesAreProbedAgainOnlyAfterTheGameWrites) {
    const Bytes loose = Noise(100, 9);
    WriteBytes(Folder() / "Game/Data/Picture/Face.png", loose);
    const fs::path file = Folder() / "Game/Data/Picture/Face.png";
    Bytes read;
    // This first open makes the probes and notes which archives are missing, so it stays outside
    // the counted loop.
    ASSERT_TRUE(ReadThroughLayer(file, &read));
    for (int i = 0; i < 3; ++i) {
        const std::uint64_t before = Win32::Testing::GetFileSystemCallCount();
        int inArchive = -1;
        ASSERT_TRUE(ReadThroughLayer(file, &read, &inArchive));
        EXPECT_EQ(read, loose);
        EXPECT_EQ(inArchive, 0);
        EXPECT_EQ(Win32::Testing::GetFileSystemCallCount() - before, 1u) << "only the file's own open";
    }

    // The game writes an archive of the picture folder through the file functions.
    const Bytes packed = Noise(50, 10);
    // Built in a staging folder first, so that the archive appears at its real place through the
    // Win32 calls below, which are what make the layer probe again.
    WriteArchive(Folder() / "Staging/Picture.zolk", {{"Face.png", packed}}, "FolderKey", ArchiveCodecNone);
    const Bytes archive = TestSupport::ReadBytes(Folder() / "Staging/Picture.zolk");
    const std::string target = (Folder() / "Game/Data/Picture.zolk").string();
    Win32::HANDLE out = Win32::CreateFileA(target.c_str(), Win32::GENERIC_WRITE, 0, nullptr,
                                           Win32::CREATE_ALWAYS, Win32::FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(out, Win32::INVALID_HANDLE_VALUE);
    Win32::DWORD written = 0;
    ASSERT_TRUE(
        Win32::WriteFile(out, archive.data(), static_cast<Win32::DWORD>(archive.size()), &written, nullptr));
    // The handle was opened with share mode 0, so it must be closed before the archive can be
    // opened for reading.
    Win32::CloseHandle(out);
    int inArchive = -1;
    ASSERT_TRUE(ReadThroughLayer(file, &read, &inArchive));
    // The loose picture is still there. Under order 0 the archive wins, so the 50 packed bytes
    // replace the 100 loose ones.
    EXPECT_EQ(read, packed);
    EXPECT_EQ(inArchive, 1);
}

TEST_F(ArchiveFolderTest, AnOverlongExtensionFallsBackToDXA) {
    WriteArchive(Folder() / "Data.DXA", {{"f.bin", Bytes{5}}}, "FolderKey", ArchiveCodecNone);
    // The extension counts when a path is looked up, not when the archive is written, so it can be
    // changed after the file exists.
    SetArchiveFileExtensionW(std::u16string(64, u'x').c_str());
    Bytes read;
    ASSERT_TRUE(ReadThroughLayer(Folder() / "Data/f.bin", &read));
    EXPECT_EQ(read, (Bytes{5}));
}

TEST_F(ArchiveFolderTest, OpenFileTableLimitIsLoggedAndFreedByClose) {
    WriteArchive(Folder() / "P.zolk", {{"m.bin", Bytes{1, 2}}}, "FolderKey", ArchiveCodecNone);
    ASSERT_EQ(PreloadArchiveFile((Folder() / "P.zolk").string().c_str(), 0), 0);
    const std::u16string member = Wide(Folder() / "P/m.bin");
    std::vector<STREAM_VALUE> open;
    for (int i = 0; i < ArchiveOpenFileMax; ++i) {
        const STREAM_VALUE stream = StreamOpen(member.c_str(), 0, 0, 0);
        ASSERT_NE(stream, 0) << i;
        open.push_back(stream);
    }
    // A stream value is the tag combined with the slot number, so slot 0 gives the bare tag.
    EXPECT_EQ(open.front(), ArchiveFolderStreamTag);
    EXPECT_EQ(StreamOpen(member.c_str(), 0, 0, 0), 0);
    EXPECT_NE(ReadLog().find("同時に開けるファイルの数が限界を超えました"), std::string::npos);
    EXPECT_EQ(StreamClose(open[100]), 0);
    const STREAM_VALUE again = StreamOpen(member.c_str(), 0, 0, 0);
    EXPECT_EQ(again, open[100]); // the lowest free slot
    // The reopened stream has the same value as open[100], so this loop closes it too and no slot
    // stays taken.
    for (STREAM_VALUE stream : open) EXPECT_EQ(StreamClose(stream), 0);
}

TEST_F(ArchiveFolderTest, ValuesThatNameNoOpenFileAreRefused) {
    // In turn: zero, the tag with a slot nobody opened, a slot number without the tag, and the tag
    // with the highest slot number the mask can hold.
    for (STREAM_VALUE value : {STREAM_VALUE{0}, ArchiveFolderStreamTag | 5, STREAM_VALUE{5},
                               ArchiveFolderStreamTag | ArchiveFolderSlotMask}) {
        unsigned char byte = 0;
        EXPECT_EQ(ArchiveFolderClose(value), -1);
        EXPECT_EQ(ArchiveFolderTell(value), -1);
        EXPECT_EQ(ArchiveFolderSeek(value, 0, SeekFromStart), -1);
        // Read returns a count of items, so its refusal is 0 where the other calls give -1.
        EXPECT_EQ(ArchiveFolderRead(&byte, 1, 1, value), 0u);
        EXPECT_EQ(ArchiveFolderEof(value), -1);
        EXPECT_EQ(ArchiveFolderIsInArchive(value), -1);
    }
}

TEST_F(ArchiveFolderTest, PreloadServesFromMemoryAndReleaseUnmounts) {
    const Tree tree = GameTree();
    WriteArchive(Folder() / "Data.zolk", tree, "FolderKey", ArchiveCodecHuffman);
    const std::string archive = (Folder() / "Data.zolk").string();
    ASSERT_EQ(PreloadArchiveFile(archive.c_str(), 0), 0);
    std::u16string upper = Wide(Folder() / "Data.zolk");
    char16_t full[1536];
    // The size is passed in bytes, not characters: 1536 characters are 3072 bytes.
    ASSERT_EQ(ConvertFullPathW(upper.c_str(), full, sizeof(full), nullptr), 0);
    // Mounted archives are looked up by full path in upper case. Only a to z are changed, by
    // subtracting 32 ('d', 0x64, becomes 'D', 0x44); other characters stay as they are.
    for (char16_t* c = full; *c; ++c)
        if (*c >= u'a' && *c <= u'z') *c = static_cast<char16_t>(*c - 32);
    const int index = FindCachedArchive(full);
    ASSERT_GE(index, 0);
    EXPECT_EQ(ArchiveCache.Entries[index]->State.InMemory, 1);
    // The file on disk is gone: members still come from memory.
    fs::remove(Folder() / "Data.zolk");
    for (const auto& [name, bytes] : tree) {
        Bytes read;
        ASSERT_TRUE(ReadThroughLayer(Folder() / "Data" / name, &read)) << name;
        EXPECT_EQ(read, bytes);
    }
    // Releasing another archive only releases unreferenced ones.
    EXPECT_EQ(ReleaseArchiveFile((Folder() / "Other.zolk").string().c_str()), 0);
    // All streams are closed by now, so it is the preload itself that still holds the archive,
    // until it is released by name.
    EXPECT_GE(FindCachedArchive(full), 0);
    EXPECT_EQ(ReleaseArchiveFile(archive.c_str()), 0);
    EXPECT_EQ(FindCachedArchive(full), -1);
    EXPECT_EQ(ArchiveCache.Count, 0);
    // The file was removed from disk, so loading it again can only fail once the copy in memory
    // has been given up.
    EXPECT_EQ(PreloadArchiveFile(archive.c_str(), 0), -1);
}

TEST_F(ArchiveFolderTest, SearchesListArchiveMembersAndRealFolders) {
    WriteArchive(Folder() / "Data.zolk", GameTree(), "FolderKey", ArchiveCodecNone);
    FOUND_FILE_W found{};
    const FIND_VALUE find = ArchiveFolderFindFirst(Wide(Folder() / "Data/basicdata/*.DAT").c_str(), &found);
    ASSERT_NE(find, -1);
    // The first match is already delivered by the call that starts the search, so the list begins
    // with it and the loop adds the rest.
    std::vector<std::u16string> names{found.Name};
    while (ArchiveFolderFindNext(find, &found) == 0) names.push_back(found.Name);
    EXPECT_EQ(ArchiveFolderFindClose(find), 0);
    // Sorted so that the test does not depend on the order in which members are listed.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::u16string>{u"CommonEvent.dat", u"Empty.dat", u"Game.dat"}));
    EXPECT_EQ(ArchiveFolderFindFirst(Wide(Folder() / "Data/BasicData/*.none").c_str(), &found), -1);

    WriteBytes(Folder() / "Loose/one.txt", Bytes{1});
    const FIND_VALUE real = ArchiveFolderFindFirst(Wide(Folder() / "Loose/*.txt").c_str(), &found);
    ASSERT_NE(real, -1);
    EXPECT_EQ(std::u16string(found.Name), u"one.txt");
    EXPECT_EQ(ArchiveFolderFindClose(real), 0);
    // Every search dropped its count: nothing stays in use.
    ReleaseUnusedArchives(0);
    // Also covers the search for "*.none": a search without a match returns no value to close, so
    // it must let go of the archive by itself.
    EXPECT_EQ(ArchiveCache.Count, 0);
}

TEST_F(ArchiveFolderTest, WrongKeyFallsBackToDisk) {
    WriteArchive(Folder() / "Data.zolk", {{"a.txt", Bytes{1}}}, "OtherKey", ArchiveCodecNone);
    EXPECT_EQ(StreamOpen(Wide(Folder() / "Data/a.txt").c_str(), 0, 0, 0), 0);
    // An archive that the key does not open must leave no entry behind. As no loose file exists
    // either, the open above gives 0.
    EXPECT_EQ(ArchiveCache.Count, 0);
}

} // namespace
