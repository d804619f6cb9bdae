// Extraction of downloaded zip files: folders and files, names in the game's code page, names
// that would leave the folder or replace the game's own files, damaged archives.

#include "interpreter/Download.h"

#include "core/RunValues.h"
#include "data/DataPaths.h"
#include "data/FileUtilities.h"
#include "data/TextEncoding.h"

#include "DownloadTestSupport.h"

#include "platform/win32/Win32FileGuard.h"
#include "platform/win32/Win32Testing.h"
#include "tests/TestSupport/FileContents.h"
#include "tests/TestSupport/TempFolder.h"
#include "tests/engine/data/DataTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace {

using namespace DownloadTest;

class DownloadZipTest : public testing::Test {
protected:
    void SetUp() override {
        savedLanguage_ = g_DataLanguage;
        g_DataLanguage = 0; // Japanese: Shift-JIS names
        destination_ = scratch_.Path() / "game" / "dest";
        fs::create_directories(destination_);
    }
    void TearDown() override { g_DataLanguage = savedLanguage_; }

    // Writes the archive and extracts it into the destination (given with a trailing "\").
    bool Extract(const std::string& archive, ZipExtractionStop* stop = nullptr) {
        const fs::path zip = scratch_.Path() / "game" / "a.zip_tmp";
        TestSupport::WriteText(zip, archive, TestSupport::Folders::Made);
        return ExtractZipFile(zip.string(), destination_.string() + "\\", nullptr, stop);
    }
    // Everything in the scratch folder besides the archive.
    std::vector<std::string> Written() const {
        std::vector<std::string> files = ListFiles(scratch_.Path());
        std::erase(files, "game/a.zip_tmp");
        return files;
    }

    const TestSupport::TempFolder scratch_{"zolk-download"};
    fs::path destination_;

private:
    std::int32_t savedLanguage_ = 0;
};

TEST_F(DownloadZipTest, FoldersFilesAndShiftJisNames) {
    const std::string text(100000, 'z');
    // "表" is 0x95 0x5C in Shift-JIS: its second byte is "\", yet it names a file.
    ASSERT_TRUE(Extract(MakeZip({{"dir/", ""},
                                 {"dir/a.txt", text, true},
                                 {"dir/sub/b.bin", std::string("\0\1\2", 3)},
                                 {"\x95\x5C", "kanji"},
                                 {"\xE3\x81\x82/c.txt", "utf8", false, true}})));
    EXPECT_EQ(Written(),
              (std::vector<std::string>{"game/", "game/dest/", "game/dest/dir/", "game/dest/dir/a.txt",
                                        "game/dest/dir/sub/", "game/dest/dir/sub/b.bin", "game/dest/あ/",
                                        "game/dest/あ/c.txt", "game/dest/表"}));
    EXPECT_EQ(TestSupport::ReadText(destination_ / "dir/a.txt"), text);
    EXPECT_EQ(TestSupport::ReadText(destination_ / "dir/sub/b.bin"), std::string("\0\1\2", 3));
    EXPECT_EQ(TestSupport::ReadText(destination_ / "表"), "kanji");

    // "." parts and repeated separators name the folder they stand in.
    ASSERT_TRUE(Extract(MakeZip({{"./dot/", ""}, {"./dot/./x.txt", "x"}, {"dot//y.txt", "y"}})));
    EXPECT_EQ(TestSupport::ReadText(destination_ / "dot/x.txt"), "x");
    EXPECT_EQ(TestSupport::ReadText(destination_ / "dot/y.txt"), "y");
    // A folder named again in another letter case is the folder the first name made.
    ASSERT_TRUE(Extract(MakeZip({{"Case/one.txt", "1"}, {"CASE/two.txt", "2"}, {"case/Two.TXT", "3"}})));
    EXPECT_EQ(TestSupport::ReadText(destination_ / "Case/one.txt"), "1");
    EXPECT_EQ(TestSupport::ReadText(destination_ / "Case/two.txt"), "3");
    EXPECT_FALSE(fs::exists(destination_ / "CASE"));
}

// An archive of no entries (nothing but the end of its central directory, which minizip does not
// open) extracts nothing, and well.
TEST_F(DownloadZipTest, AnArchiveOfNoEntriesExtractsNothing) {
    EXPECT_TRUE(Extract(MakeZip({})));
    std::string commented = MakeZip({});
    commented[20] = 4; // a comment of four bytes
    EXPECT_TRUE(Extract(commented + "note"));
    EXPECT_EQ(Written(), (std::vector<std::string>{"game/", "game/dest/"}));
}

// Refused, naming the entry with "/" separators.
TEST_F(DownloadZipTest, NamesThatLeaveTheFolderWriteNothing) {
    for (const char* hostile : {"../evil.txt", "..\\evil.txt", "/evil.txt", "\\evil.txt", "C:/evil.txt",
                                "ok/../../evil.txt", "ok\\..\\..\\evil.txt", "a.txt:stream", ".."}) {
        // A harmless entry first: nothing at all is written when any name is refused.
        ZipExtractionStop stop;
        EXPECT_FALSE(Extract(MakeZip({{"first.txt", "1"}, {hostile, "evil"}}), &stop)) << hostile;
        EXPECT_EQ(stop.Refused, ZipRefusal::NameLeadsOut) << hostile;
        std::string named = hostile;
        std::replace(named.begin(), named.end(), '\\', '/');
        EXPECT_EQ(stop.File, named);
        EXPECT_EQ(Written(), (std::vector<std::string>{"game/", "game/dest/"})) << hostile;
    }
}

// An entry that would replace one of the game's own files (in the data folder) refuses the whole
// archive and is named (below the game folder with "/" alone, the game folder's own path as the
// system names it, a backslash in it included); the same entries extracted into the data folder's
// download work folder wait there for the next start, and outside the data folder they are the
// game's own to write.
TEST_F(DownloadZipTest, EntriesThatReplaceTheGamesOwnFilesWriteNothing) {
    const std::string savedGame = g_GameFolder, savedData = g_DataFolder;
    g_DataFolder = "Data/";
    for (const char* folder : {"game", "ga\\me"}) {
        const fs::path game = scratch_.Path() / folder;
        g_GameFolder = game.string() + "/";
        SetProgramPath((game / "zolk").string());
        const fs::path data = game / "Data";
        const fs::path work = data / "_NetDownloadData";
        fs::create_directories(work);
        for (const char* own : {"BasicData/Game.dat", "MapData/Map000.mps"}) {
            SCOPED_TRACE(std::string(folder) + ": " + own);
            const std::string archive = MakeZip({{"first.txt", "1"}, {own, "downloaded"}});
            ZipExtractionStop stop;
            const fs::path zip = game / "a.zip_tmp";
            TestSupport::WriteText(zip, archive);
            EXPECT_FALSE(ExtractZipFile(zip.string(), data.string() + "\\", nullptr, &stop));
            EXPECT_EQ(stop.File, g_GameFolder + "Data/" + own);
            EXPECT_FALSE(fs::exists(data / "first.txt"));
            EXPECT_TRUE(ExtractZipFile(zip.string(), work.string() + "\\"));
            EXPECT_EQ(TestSupport::ReadText(work / own), "downloaded");
            EXPECT_TRUE(ExtractZipFile(zip.string(), destination_.string() + "\\"));
            EXPECT_EQ(TestSupport::ReadText(destination_ / own), "downloaded");
        }
    }
    SetProgramPath("");
    g_GameFolder = savedGame;
    g_DataFolder = savedData;
}

// Entries that name the game's own files in the form the file layer opens, the files the player
// keeps (its log, the key file) and its temporaries, or that would make a folder in their place:
// the whole archive is refused, the entry and the verdict named, and nothing is written.
TEST_F(DownloadZipTest, EntriesInAnyFormOfTheGamesOwnFilesWriteNothing) {
    const std::string savedGame = g_GameFolder, savedData = g_DataFolder;
    const std::vector<std::string> savedKeys = g_ArchiveKeyFiles;
    const fs::path game = scratch_.Path() / "game";
    g_GameFolder = game.string() + "/";
    g_DataFolder = "Data/";
    SetProgramPath((game / "zolk").string());
    for (const char* file : {"Game.ini", "Log.txt", "GameFile.bin"})
        TestSupport::WriteText(game / file, file);
    g_ArchiveKeyFiles = {(game / "GameFile.bin").string()};
    const std::vector<std::string> before = Written();
    const std::vector<std::string> names = {DataTest::EscapedNameByte('G') + "ame.ini",
                                            "log.TXT",
                                            "gamefile.bin",
                                            "DebugLog.txt/x.txt",
                                            ".zolk-new-0123456789abcdef/",
                                            "sub/" + Win32::NewTemporaryName()};
    for (const std::string& own : names) {
        SCOPED_TRACE(own);
        const fs::path zip = game / "a.zip_tmp";
        TestSupport::WriteText(
            zip, MakeZip({{"first.txt", "1"}, {own, own.ends_with('/') ? "" : "x", false, true}}));
        ZipExtractionStop stop;
        EXPECT_FALSE(ExtractZipFile(zip.string(), game.string() + "\\", nullptr, &stop));
        EXPECT_EQ(stop.File, game.string() + "/" + own);
        EXPECT_EQ(stop.Refusal, own.find(".zolk-new-") != std::string::npos ? GameFileName::Temporary
                                                                            : GameFileName::GameOwn);
        EXPECT_EQ(Written(), before);
        EXPECT_EQ(TestSupport::ReadText(game / "Game.ini"), "Game.ini");
    }
    SetProgramPath("");
    g_GameFolder = savedGame;
    g_DataFolder = savedData;
    g_ArchiveKeyFiles = savedKeys;
}

// The game folder's links that lead out of it are never extracted through: a file whose place a
// link holds is written as a file of its own, and an archive with an entry below a linked folder
// writes nothing, naming that entry and why.
TEST_F(DownloadZipTest, LinksOutOfTheGameFolderAreNotExtractedThrough) {
    const fs::path outside = scratch_.Path() / "outside";
    fs::create_directories(outside / "folder");
    TestSupport::WriteText(outside / "file.txt", "kept", TestSupport::Folders::Made);
    fs::create_symlink(outside / "file.txt", destination_ / "file.txt");
    fs::create_symlink(outside / "folder", destination_ / "dir");
    SetProgramPath((scratch_.Path() / "game" / "zolk").string());
    EXPECT_TRUE(Extract(MakeZip({{"file.txt", "new"}})));
    const fs::path zip = scratch_.Path() / "game" / "a.zip_tmp";
    TestSupport::WriteText(zip, MakeZip({{"ok.txt", "ok"}, {"dir/x.txt", "evil"}}));
    ZipExtractionStop stop;
    EXPECT_FALSE(ExtractZipFile(zip.string(), destination_.string() + "\\", nullptr, &stop));
    SetProgramPath("");
    EXPECT_EQ(stop.File, destination_.string() + "/dir/x.txt");
    EXPECT_EQ(stop.Refusal, GameFileName::Free);
    EXPECT_EQ(stop.NotWritten, FileWriteResult::LeavesGameFolder);
    EXPECT_FALSE(stop.Damaged);
    EXPECT_EQ(ListFiles(outside), (std::vector<std::string>{"file.txt", "folder/"}));
    EXPECT_EQ(TestSupport::ReadText(outside / "file.txt"), "kept");
    EXPECT_FALSE(fs::is_symlink(destination_ / "file.txt"));
    EXPECT_EQ(TestSupport::ReadText(destination_ / "file.txt"), "new");
    EXPECT_FALSE(fs::exists(destination_ / "ok.txt"));
}

// A damaged archive fails. One whose entry list cannot be read writes nothing and is refused, naming
// the destination (a name past the limit is named by its beginning); one whose entry's content is
// damaged stops there, naming it, and takes back what it wrote.
TEST_F(DownloadZipTest, DamagedArchivesFail) {
    const std::string good = MakeZip({{"a.txt", std::string(5000, 'a'), true}, {"b.txt", "bbbb"}});
    std::string badCrc = good;
    badCrc[30 + 5 + 10] ^= 0x55; // inside the first entry's compressed data
    std::string zeroInName = MakeZip({{std::string("a\0b", 3), "x"}});
    const std::string into = destination_.string() + "/";
    const struct {
        const char* What;
        std::string Archive;
        ZipRefusal Refused; // None: the damaged entry a.txt is named
        std::string Named;
    } cases[] = {
        {"not a zip", std::string(300, '\x42'), ZipRefusal::Unreadable, into},
        {"cut short", good.substr(0, good.size() - 30), ZipRefusal::Unreadable, into},
        {"bad data", badCrc, ZipRefusal::None, into + "a.txt"},
        {"zero byte in a name", zeroInName, ZipRefusal::Unreadable, into},
        {"name too long", MakeZip({{std::string(600, 'n'), "x"}}), ZipRefusal::NameTooLong,
         std::string(64, 'n') + "..."},
        {"more content than declared", MakeZip({{"a.txt", std::string(5000, 'a'), true, false, 100}}),
         ZipRefusal::None, into + "a.txt"},
        {"less content than declared", MakeZip({{"a.txt", std::string(5000, 'a'), true, false, 6000}}),
         ZipRefusal::None, into + "a.txt"},
    };
    for (const bool before : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(before ? "over a file" : "into an empty folder");
            if (before) TestSupport::WriteText(destination_ / "a.txt", "previous");
            const fs::path zip = scratch_.Path() / "game" / "a.zip_tmp";
            TestSupport::WriteText(zip, c.Archive);
            ZipExtractionStop stop;
            EXPECT_FALSE(ExtractZipFile(zip.string(), destination_.string() + "\\", nullptr, &stop))
                << c.What;
            EXPECT_EQ(stop.Refused, c.Refused) << c.What;
            EXPECT_EQ(stop.Damaged, c.Refused == ZipRefusal::None) << c.What;
            EXPECT_EQ(stop.File, c.Named) << c.What;
            EXPECT_EQ(stop.Refusal, GameFileName::Free) << c.What;
            EXPECT_EQ(stop.NotWritten, FileWriteResult::Written) << c.What;
            // A file that could not be extracted whole is not left behind, and the one it would have
            // replaced stays as it was.
            EXPECT_EQ(fs::exists(destination_ / "a.txt"), before) << c.What;
            if (before) {
                EXPECT_EQ(TestSupport::ReadText(destination_ / "a.txt"), "previous") << c.What;
            }
            std::vector<std::string> written = {"game/", "game/dest/"};
            if (before) written.push_back("game/dest/a.txt");
            EXPECT_EQ(Written(), written) << c.What;
        }
    }
}

TEST_F(DownloadZipTest, ExtractionStopsAtTheLimit) {
    const std::uint64_t saved = g_ZipExtractLimit;
    g_ZipExtractLimit = 100000;
    const bool extracted = Extract(MakeZip({{"big.bin", std::string(300000, '\0'), true}}));
    g_ZipExtractLimit = saved;
    EXPECT_FALSE(extracted);
    EXPECT_FALSE(fs::exists(destination_ / "big.bin"));
}

// An archive whose declared sizes do not fit the destination's free space is refused before
// anything is written (a zip bomb: little data, huge declared content).
TEST_F(DownloadZipTest, ContentLargerThanTheFreeSpaceWritesNothing) {
    const std::vector<ZipEntry> entries = EntriesLargerThanTheFreeSpace(destination_);
    if (entries.empty()) GTEST_SKIP() << "more free space than a zip can declare";
    const std::uint64_t saved = g_ZipExtractLimit;
    g_ZipExtractLimit = UINT64_MAX;
    const bool extracted = Extract(MakeZip(entries));
    g_ZipExtractLimit = saved;
    EXPECT_FALSE(extracted);
    EXPECT_EQ(Written(), (std::vector<std::string>{"game/", "game/dest/"}));
}

TEST(DownloadPathFolders, CreatesTheFoldersBeforeTheLastSeparator) {
    const TestSupport::TempFolder scratch{"zolk-download"};
    const std::string base = scratch.Path().string();
    // Each folder made is told, with its identity as it stands, and held only where that identity is
    // not lasting.
    std::vector<DownloadMadeFolder> made;
    const auto madeAsTheyStand = [&](bool held) {
        std::vector<std::string> told;
        for (const DownloadMadeFolder& folder : made) {
            struct stat info {};
            const std::string path = ReplaceAllText(folder.Path, "\\", "/");
            EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
            EXPECT_TRUE(folder.Made.Told()) << path;
            EXPECT_EQ(folder.Made.Held(), held) << path;
            EXPECT_EQ(folder.Made.Identity().Device, info.st_dev) << path;
            EXPECT_EQ(folder.Made.Identity().Node, info.st_ino) << path;
            told.push_back(folder.Path);
        }
        return told;
    };
    EXPECT_EQ(CreatePathFolders(base + "/a\\b/c\\file.txt", &made), 0);
    EXPECT_EQ(ListFiles(scratch.Path()), (std::vector<std::string>{"a/", "a/b/", "a/b/c/"}));
    EXPECT_EQ(madeAsTheyStand(false),
              (std::vector<std::string>{base + "/a", base + "/a\\b", base + "/a\\b/c"}));
    // Folders that stand are not counted as made.
    made.clear();
    EXPECT_EQ(CreatePathFolders(base + "/a/b/d/file.txt", &made), 0);
    EXPECT_EQ(madeAsTheyStand(false), std::vector<std::string>{base + "/a/b/d"});
    EXPECT_TRUE(PathExists(base + "/a/b"));
    EXPECT_FALSE(PathExists(base + "/a/b/file.txt"));
    // Told by holding alone, as many as the limit; a folder past it is not made.
    made.clear();
    const std::size_t savedLimit = g_DownloadHeldFolderLimit;
    g_DownloadHeldFolderLimit = 2;
    Win32::Testing::SetFileHandlesGiven(false);
    EXPECT_EQ(CreatePathFolders(base + "/e/f/g/file.txt", &made), FolderPastTelling);
    Win32::Testing::SetFileHandlesGiven(true);
    g_DownloadHeldFolderLimit = savedLimit;
    EXPECT_FALSE(PathExists(base + "/e/f/g"));
    EXPECT_EQ(madeAsTheyStand(true), (std::vector<std::string>{base + "/e", base + "/e/f"}));
    // A file where a folder is needed.
    TestSupport::WriteText(scratch.Path() / "f", "x", TestSupport::Folders::Made);
    EXPECT_EQ(CreatePathFolders(base + "/f/g/h"), ENOTDIR);
}

} // namespace
