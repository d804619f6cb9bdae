// The settling at start-up of a journal made by hand or left by a run (SettleInterruptedDownloads): what
// it reaches however many folders the journal names, what it takes as an entry's own file, what it does
// where an entry's folder has gone, and what it refuses and says.

#include "interpreter/Download.h"

#include "core/RunValues.h"
#include "data/DataPaths.h"
#include "data/FileUtilities.h"

#include "tests/TestSupport/FileContents.h"
#include "tests/TestSupport/TempFolder.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

// Named, as the test files of a folder are built as one.
namespace ZipSettlingTest {

namespace fs = std::filesystem;

const std::string Stamp = "0123456789abcdef";
const std::string StageFolder = ".zolk-stage-" + Stamp, JournalName = ".zolk-journal-" + Stamp;

std::string Head(char state) {
    return "ZOLK ZIP JOURNAL 1\t" + Stamp + "\t1\t" + std::string(1, state) + "\n";
}

std::string Left(const std::string& what, int error) {
    return "\"" + what + "\" of an interrupted zip extraction cannot be settled and stays as it is " +
           WriteErrorNote(error);
}

// A journal's record that file stands staged as entry n at place: its true size, time and CRC-32, and
// its node, or another where otherNode is set.
std::string StagedRecord(std::size_t n, const fs::path& file, const std::string& place,
                         bool otherNode = false) {
    struct stat info {};
    stat(file.c_str(), &info);
    const std::string bytes = TestSupport::ReadText(file);
    const auto crc = static_cast<unsigned>(
        crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
    char text[256];
    std::snprintf(text, sizeof text, "S\t%zu\t%llu\t%lld\t%lld\t%08x\t", n,
                  static_cast<unsigned long long>(info.st_ino) + (otherNode ? 1 : 0),
                  static_cast<long long>(info.st_size),
                  static_cast<long long>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec, crc);
    return text + place + "\n";
}

class ZipSettling : public testing::Test {
protected:
    void SetUp() override {
        savedGame_ = g_GameFolder;
        savedData_ = g_DataFolder;
        g_GameFolder = game_.string() + "/";
        g_DataFolder = "Data/";
        SetProgramPath((game_ / "zolk").string());
        fs::create_directories(game_ / "Data/BasicData");
    }
    void TearDown() override {
        SetProgramPath("");
        g_GameFolder = savedGame_;
        g_DataFolder = savedData_;
    }
    std::string Settle() { return SettleInterruptedDownloads(g_GameFolder); }
    void Write(const std::string& path, const std::string& text) {
        TestSupport::WriteText(game_ / path, text, TestSupport::Folders::Made);
    }

    const TestSupport::TempFolder scratch_{"zolk-zip-settle"};
    const fs::path game_ = scratch_.Path() / "game";
    const fs::path journal_ = game_ / JournalName;

private:
    std::string savedGame_, savedData_;
};

// A planned journal whose entries are staged each in a stage folder of its own that their paths do not
// lead to, each such folder told twice: the start removes every staged file and stage folder, opening
// a stage folder a few times however many the journal names (not once for each entry of the journal).
TEST_F(ZipSettling, AStartLooksThroughEachStageFolderAJournalTellsAFewTimes) {
    constexpr std::size_t Entries = 48;
    std::string entries, folders;
    for (std::size_t n = 0; n < Entries; ++n) {
        const std::string folder = "t" + std::to_string(n);
        Write(folder + "/" + StageFolder + "/" + StageFolder + "-" + std::to_string(n), "staged");
        entries += "E\te" + std::to_string(n) + ".txt\n";
        folders += "T\t" + folder + "\nT\t" + folder + "\n";
    }
    Write(JournalName, Head('P') + entries + folders);
    const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    // Its closes too, as the events of one kind that follow one another are told as one.
    ASSERT_GE(inotify_add_watch(watch, (game_ / "t0" / StageFolder).c_str(), IN_OPEN | IN_CLOSE), 0);

    EXPECT_EQ(Settle(), "");
    std::size_t opens = 0;
    alignas(inotify_event) char events[4096];
    for (ssize_t got; (got = read(watch, events, sizeof events)) > 0;) {
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            if ((event->mask & IN_OPEN) != 0) ++opens;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    close(watch);
    EXPECT_LE(opens, 4u);
    EXPECT_FALSE(fs::exists(journal_));
    for (std::size_t n = 0; n < Entries; ++n)
        EXPECT_FALSE(fs::exists(game_ / ("t" + std::to_string(n)) / StageFolder)) << n;
}

// A journal made by hand, going back over a file of the game's (a save, a picture) with its true size,
// time and content's CRC-32 but another node, an empty stage folder beside it: the file is no entry's
// of the journal's and stays, said; told with its true node, it is the entry's, and goes back.
TEST_F(ZipSettling, AJournalTellingAnotherNodeTakesNoFileOfTheGames) {
    struct statfs kind {};
    ASSERT_EQ(statfs(scratch_.Path().c_str(), &kind), 0);
    if (kind.f_type != 0xEF53 && kind.f_type != 0x01021994)
        GTEST_SKIP() << "the temporary folder's file system may not keep node numbers";
    const struct {
        const char* Path;
        bool OtherNode;
    } cases[] = {
        {"Save/Save01.sav", true},
        {"Data/Picture/x.png", true},
        {"Save/Save01.sav", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Path) + (c.OtherNode ? ", another node" : ", its node"));
        Write(c.Path, "the game's");
        fs::create_directory((game_ / c.Path).parent_path() / StageFolder);
        Write(JournalName,
              Head('B') + "E\t" + c.Path + "\n" + StagedRecord(0, game_ / c.Path, c.Path, c.OtherNode));
        EXPECT_EQ(Settle(), c.OtherNode ? Left(c.Path, EEXIST) : "");
        EXPECT_EQ(fs::exists(game_ / c.Path), c.OtherNode);
        if (c.OtherNode) EXPECT_EQ(TestSupport::ReadText(game_ / c.Path), "the game's");
        EXPECT_EQ(fs::exists(journal_), c.OtherNode);
        fs::remove_all(game_ / "Save");
        fs::remove_all(game_ / "Data/Picture");
        fs::remove(journal_);
    }
}

// A journal committed, or going back, whose second entry's folder has gone since (or stands without
// its stage folder, holding another's file): the start settles the first entry (put in place, or back)
// and has nothing of the second to settle; the journal goes, and a later start says nothing.
TEST_F(ZipSettling, AnEntryWhoseFolderHasGoneIsSettledAsNothingLeft) {
    const struct {
        const char* Name;
        char State;
        bool FolderStands; // other/ stands, without a stage folder, holding a file of another's
        const char* After; // a.txt once settled
    } cases[] = {
        {"committed, its folder gone", 'C', false, "new a"},
        {"going back, its folder gone", 'B', false, "old a"},
        {"going back, its folder without a stage folder", 'B', true, "old a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        fs::remove_all(game_);
        fs::create_directories(game_ / "Data/BasicData");
        const std::string staged = StageFolder + "/" + StageFolder + "-0",
                          kept = StageFolder + "/.zolk-kept-" + Stamp + "-0";
        if (c.State == 'C') {
            Write("a.txt", "old a");
            Write(staged, "new a");
        } else {
            Write("a.txt", "new a");
            Write(kept, "old a");
        }
        if (c.FolderStands) Write("other/b.txt", "another's");
        const std::string told = c.State == 'C' ? staged : "a.txt";
        Write(JournalName, Head(c.State) + "E\ta.txt\nE\tother/b.txt\n" +
                               StagedRecord(0, game_ / told, "a.txt") +
                               StagedRecord(1, game_ / told, "other/b.txt"));
        EXPECT_EQ(Settle(), "");
        EXPECT_EQ(TestSupport::ReadText(game_ / "a.txt"), c.After);
        EXPECT_FALSE(fs::exists(journal_));
        EXPECT_FALSE(fs::exists(game_ / StageFolder));
        if (c.FolderStands) EXPECT_EQ(TestSupport::ReadText(game_ / "other/b.txt"), "another's");
        EXPECT_EQ(Settle(), "");
    }
}

// A journal that is a second name of another file (a hard link to the user's notes) is refused, said,
// and stays: its state written in place would change the notes.
TEST_F(ZipSettling, AJournalOfOtherNamesIsRefusedAndSaid) {
    const std::string text = Head('C');
    Write("notes.txt", text);
    fs::create_hard_link(game_ / "notes.txt", journal_);
    EXPECT_EQ(Settle(), Left(JournalName, EMLINK));
    EXPECT_EQ(TestSupport::ReadText(game_ / "notes.txt"), text);
    EXPECT_TRUE(fs::exists(journal_));
}

// The game folder's own stage folder that cannot be removed (something stands in it) is said by its
// name, and the journal stays.
TEST_F(ZipSettling, AStageFolderThatCannotBeRemovedIsSaidByItsName) {
    Write(StageFolder + "/someone's", "x");
    Write(JournalName, Head('P') + "F\tnew\n");
    EXPECT_EQ(Settle(), Left(StageFolder, ENOTEMPTY));
    EXPECT_TRUE(fs::exists(journal_));
    EXPECT_EQ(TestSupport::ReadText(game_ / StageFolder / "someone's"), "x");
}

// A journal whose state cannot be written as it is settled (done, where no file may grow past its first
// byte, in a child process whose limit goes with it) stays for the next start, and is said.
TEST_F(ZipSettling, AJournalWhoseStateCannotBeWrittenStaysAndIsSaid) {
    Write(JournalName, Head('D'));
    const pid_t child = fork();
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{1, 1};
        _exit(setrlimit(RLIMIT_FSIZE, &limit) == 0 && Settle() == Left(JournalName, EFBIG) ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(TestSupport::ReadText(journal_), Head('D'));
}

} // namespace ZipSettlingTest
