// A zip file's extraction stopped at any moment, by a kill (the process ends there, as on a crash or a
// power loss, or at a second quit signal) or by an entry that cannot be put in place, and the settling
// of what it left at the next start: the destination is as before the extraction or the whole
// extraction, with nothing of the extraction's own left anywhere, and a file it replaced is never
// removed unless it was put back.

#include "interpreter/Download.h"

#include "core/RunValues.h"
#include "data/DataPaths.h"
#include "data/FileUtilities.h"

#include "DownloadTestSupport.h"

#include "platform/win32/Win32FileGuard.h"
#include "platform/win32/Win32Testing.h"
#include "tests/TestSupport/FileContents.h"
#include "tests/TestSupport/MountNamespace.h"
#include "tests/TestSupport/TempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace DownloadTest;

// Where the step hook stops the process, or what it does there; every step it sees is noted.
ZipExtractionStep g_KillAt{-1, 0, 0};
std::vector<ZipExtractionStep> g_StepsSeen;
std::function<void(const ZipExtractionStep&)> g_AtEveryStep;

bool operator==(const ZipExtractionStep& a, const ZipExtractionStep& b) {
    return a.Pass == b.Pass && a.Entry == b.Entry && a.Chunk == b.Chunk;
}

std::string Named(const ZipExtractionStep& step) {
    return "pass " + std::to_string(step.Pass) + ", entry " + std::to_string(step.Entry) + ", chunk " +
           std::to_string(step.Chunk);
}

void AtStep(const ZipExtractionStep& step) {
    g_StepsSeen.push_back(step);
    if (g_AtEveryStep) g_AtEveryStep(step);
    if (step == g_KillAt) raise(SIGKILL);
}

struct StepHookRemoved {
    ~StepHookRemoved() {
        SetZipExtractionStepHook(nullptr);
        g_AtEveryStep = nullptr;
        g_KillAt = {-1, 0, 0};
    }
};

// Runs body in a child process that the step hook kills at step: true when it was killed there.
bool KilledAt(const ZipExtractionStep& step, const std::function<void()>& body) {
    const pid_t child = fork();
    if (child == 0) {
        g_KillAt = step;
        body();
        _exit(0);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFSIGNALED(status) &&
           WTERMSIG(status) == SIGKILL;
}

// Every entry below the folder, links not followed, hidden ones too: its kind, mode, and bytes or
// where it leads.
std::map<std::string, std::string> TreeOf(const fs::path& folder) {
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().lexically_relative(folder).generic_string();
        struct stat info {};
        lstat(entry.path().c_str(), &info);
        char mode[16];
        std::snprintf(mode, sizeof mode, "%o ", info.st_mode & 07777);
        if (S_ISLNK(info.st_mode)) {
            tree[name] = "link to " + fs::read_symlink(entry.path()).string();
        } else if (S_ISDIR(info.st_mode)) {
            tree[name] = std::string(mode) + "folder";
        } else {
            tree[name] = std::string(mode) + TestSupport::ReadText(entry.path());
        }
    }
    return tree;
}

class ZipExtractionStops : public testing::Test {
protected:
    void SetUp() override {
        savedGame_ = g_GameFolder;
        savedData_ = g_DataFolder;
        g_GameFolder = game_.string() + "/";
        g_DataFolder = "Data/";
        SetProgramPath((game_ / "zolk").string());
        TestSupport::WriteText(zip_, MakeZip(entries_), TestSupport::Folders::Made);
        SetZipExtractionStepHook(AtStep);
    }
    void TearDown() override {
        SetZipExtractionStepHook(nullptr);
        SetProgramPath("");
        g_GameFolder = savedGame_;
        g_DataFolder = savedData_;
    }

    // The game folder before the extraction: files the zip file replaces (one with a mode of its own,
    // one through a link that stays in the game folder), a file of the user's beside them.
    void MakeGameFolder() {
        fs::remove_all(game_);
        TestSupport::WriteText(game_ / "dest/old.txt", "old", TestSupport::Folders::Made);
        chmod((game_ / "dest/old.txt").c_str(), 0640);
        TestSupport::WriteText(game_ / "dest/sub/keep.txt", "the user's", TestSupport::Folders::Made);
        TestSupport::WriteText(game_ / "dest/sub/b.txt", "previous b");
        TestSupport::WriteText(game_ / "dest/Kept/target.txt", "target", TestSupport::Folders::Made);
        fs::create_symlink("Kept/target.txt", game_ / "dest/link.txt");
        TestSupport::WriteText(game_ / "Data/BasicData/Game.dat", "game data", TestSupport::Folders::Made);
    }
    bool Extract(ZipExtractionStop* stop = nullptr) {
        return ExtractZipFile(zip_.string(), (game_ / "dest").string() + "\\", nullptr, stop);
    }
    std::string Settle() { return SettleInterruptedDownloads(g_GameFolder); }

    // The tree before, and the whole extraction, each worked out from the entries by hand.
    std::map<std::string, std::string> Before() const {
        return {
            {"Data", "755 folder"},
            {"Data/BasicData", "755 folder"},
            {"Data/BasicData/Game.dat", "644 game data"},
            {"dest", "755 folder"},
            {"dest/Kept", "755 folder"},
            {"dest/Kept/target.txt", "644 target"},
            {"dest/link.txt", "link to Kept/target.txt"},
            {"dest/old.txt", "640 old"},
            {"dest/sub", "755 folder"},
            {"dest/sub/b.txt", "644 previous b"},
            {"dest/sub/keep.txt", "644 the user's"},
        };
    }
    std::map<std::string, std::string> Whole() const {
        std::map<std::string, std::string> whole = Before();
        whole["dest/new"] = "755 folder";
        whole["dest/new/a.txt"] = "644 alpha";
        whole["dest/old.txt"] = "640 OLD, the second of the same name";
        whole["dest/Kept/target.txt"] = "644 through the link";
        whole["dest/sub/b.txt"] = "644 bee";
        whole["dest/deep"] = "755 folder";
        whole["dest/deep/er"] = "755 folder";
        whole["dest/deep/er/c.bin"] = "644 " + big_;
        return whole;
    }

    const TestSupport::TempFolder scratch_{"zolk-zip-stage"};
    const fs::path game_ = scratch_.Path() / "game";
    const fs::path zip_ = scratch_.Path() / "site/pack.zip";
    const std::string big_ = std::string(200000, 'c'); // three chunks of the extraction
    // The file entries, in order: 0 new/a.txt, 1 old.txt, 2 link.txt, 3 sub/b.txt, 4 deep/er/c.bin,
    // 5 OLD.TXT (the place of old.txt again, as the names are matched without regard to case).
    const std::vector<ZipEntry> entries_ = {
        {"new/", ""},
        {"new/a.txt", "alpha"},
        {"old.txt", "old replaced"},
        {"link.txt", "through the link", true},
        {"sub/b.txt", "bee"},
        {"deep/er/c.bin", std::string(200000, 'c'), true},
        {"OLD.TXT", "OLD, the second of the same name"},
    };

private:
    std::string savedGame_, savedData_;
};

// Killed at any step of the extraction, the extraction is settled by the next start before anything
// else: before its entries are committed to be put in place, it is taken back, and from then on it is
// completed; either way nothing of the extraction's own (its journal, its stage folders, its staged or
// kept files) stays, and the start says nothing. So also for an extraction that goes back as it runs, a
// folder having taken the place of an entry (sub/b.txt) as it was to be put in place: killed once the
// folder stands, it is taken back (the folder stays). The steps are every one the extraction takes,
// found by a run to its end.
TEST_F(ZipExtractionStops, AKillAtAnyStepIsSettledAtTheNextStart) {
    const StepHookRemoved removed;
    const ZipExtractionStep blocking{3, 3, 1};
    for (const bool blocked : {false, true}) {
        SCOPED_TRACE(blocked ? "going back" : "put in place");
        // Only as the extraction runs: the settling passes the same steps.
        const auto extract = [&] {
            g_AtEveryStep = [&](const ZipExtractionStep& step) {
                if (blocked && step == blocking) {
                    fs::remove(game_ / "dest/sub/b.txt");
                    fs::create_directory(game_ / "dest/sub/b.txt");
                }
            };
            const bool extracted = Extract();
            g_AtEveryStep = nullptr;
            return extracted;
        };
        std::map<std::string, std::string> back = Before();
        back["dest/sub/b.txt"] = "755 folder";
        MakeGameFolder();
        ASSERT_EQ(TreeOf(game_), Before());
        g_StepsSeen.clear();
        ASSERT_EQ(extract(), !blocked);
        ASSERT_EQ(TreeOf(game_), blocked ? back : Whole());
        const std::vector<ZipExtractionStep> steps = g_StepsSeen;
        // Names, writes with their chunks, the commit, putting each in place, letting go of what each
        // replaced, or taking each back, and the stage folders going.
        for (const int pass : blocked ? std::vector<int>{1, 2, 3, 5, 6, 7} : std::vector<int>{1, 2, 3, 4, 7})
            EXPECT_TRUE(std::any_of(steps.begin(), steps.end(), [&](const auto& step) {
                return step.Pass == pass;
            })) << pass;

        bool blockedYet = false;
        for (const ZipExtractionStep& step : steps) {
            SCOPED_TRACE(Named(step));
            blockedYet = blockedYet || (blocked && step == blocking);
            MakeGameFolder();
            ASSERT_TRUE(KilledAt(step, [&] { extract(); }));
            // Committed once every entry is whole and the commit's step is passed.
            const bool committed = step.Pass >= 3 && !(step.Pass == 3 && step.Chunk == 0);
            EXPECT_EQ(Settle(), "");
            EXPECT_EQ(TreeOf(game_), blockedYet ? back : committed ? Whole() : Before());
        }
    }
}

// A start killed while it settles what a killed extraction left is settled by the start after it, at
// any step of its settling: an extraction killed while it wrote its entries (taken back), while it put
// them in place (completed), and one killed while it went back after an entry could not be put in
// place (taken back; the folder put in that entry's place stays, as it is no entry of the download's).
TEST_F(ZipExtractionStops, AStartKilledWhileItSettlesIsSettledByTheNext) {
    const StepHookRemoved removed;
    const struct {
        const char* Name;
        ZipExtractionStep KilledAt;
        bool Whole;
        bool Blocked = false; // a folder is put in the place of entry 3 (sub/b.txt) as it is put in place
    } cases[] = {
        {"writing, inside the large entry", {2, 5, 2}, false},
        {"putting the third entry in place, once what it replaces is set aside", {3, 2, 2}, true},
        {"letting go of what the second entry replaced", {4, 1, 0}, true},
        {"going back, at the second entry", {5, 1, 0}, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // What the kill leaves (the folders it made told by their identity, so made anew each time).
        const auto killed = [&] {
            MakeGameFolder();
            g_AtEveryStep = [&](const ZipExtractionStep& step) {
                if (c.Blocked && step == ZipExtractionStep{3, 3, 1}) {
                    fs::remove(game_ / "dest/sub/b.txt");
                    fs::create_directory(game_ / "dest/sub/b.txt");
                }
            };
            const bool kill = KilledAt(c.KilledAt, [&] { Extract(); });
            g_AtEveryStep = nullptr;
            return kill;
        };
        std::map<std::string, std::string> expected = c.Whole ? Whole() : Before();
        if (c.Blocked) expected["dest/sub/b.txt"] = "755 folder";
        // The settling's own steps, by a settling to its end.
        ASSERT_TRUE(killed());
        g_StepsSeen.clear();
        EXPECT_EQ(Settle(), "");
        ASSERT_EQ(TreeOf(game_), expected);
        const std::vector<ZipExtractionStep> steps = g_StepsSeen;
        EXPECT_FALSE(steps.empty());
        for (const ZipExtractionStep& step : steps) {
            SCOPED_TRACE("the start killed at " + Named(step));
            ASSERT_TRUE(killed());
            ASSERT_TRUE(KilledAt(step, [&] { Settle(); }));
            EXPECT_EQ(Settle(), "");
            EXPECT_EQ(TreeOf(game_), expected);
        }
    }
}

// Two entries of one place (a name given again in another letter case) whose files have one size and
// were written within the same seconds are told apart by the next start by their stage names: the
// earlier entry's file in the place is not the later one's while the later one's stage name stands.
// Killed once the earlier is in place, the extraction is completed with the later entry's file; killed
// going back once the later entry is back, it is taken back; either way the start says nothing.
TEST_F(ZipExtractionStops, EntriesOfOnePlaceAndOneSizeAreToldApartByTheNextStart) {
    const StepHookRemoved removed;
    const struct {
        const char* Name;
        std::vector<ZipEntry> Entries;
        ZipExtractionStep KilledAt;
        std::map<std::string, std::string> Changed; // what differs from the tree before
        const char* Blocked = nullptr; // a folder put in the place of the third entry as it is put in place
    } cases[] = {
        {"a file's name again in another letter case, the first entry in place",
         {{"old.txt", "first entry!"}, {"OLD.TXT", "second entry"}},
         {3, 1, 1},
         {{"dest/old.txt", "640 second entry"}}},
        {"a new file's name twice, the first entry in place",
         {{"Fresh.txt", "one"}, {"FRESH.TXT", "two"}},
         {3, 1, 1},
         {{"dest/Fresh.txt", "644 two"}}},
        {"going back, once the second entry is back",
         {{"old.txt", "first entry!"}, {"OLD.TXT", "second entry"}, {"zz.txt", "z"}},
         {5, 0, 0},
         {{"dest/zz.txt", "755 folder"}},
         "zz.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TestSupport::WriteText(zip_, MakeZip(c.Entries));
        MakeGameFolder();
        g_AtEveryStep = [&](const ZipExtractionStep& step) {
            if (c.Blocked != nullptr && step == ZipExtractionStep{3, 2, 1})
                fs::create_directory(game_ / "dest" / c.Blocked);
        };
        ASSERT_TRUE(KilledAt(c.KilledAt, [&] { Extract(); }));
        g_AtEveryStep = nullptr;
        EXPECT_EQ(Settle(), "");
        std::map<std::string, std::string> expected = Before();
        for (const auto& [name, entry] : c.Changed) expected[name] = entry;
        EXPECT_EQ(TreeOf(game_), expected);
    }
}

// An entry that cannot be put in place (a folder made in its place meanwhile) takes the extraction
// back in the running game: every entry put in place goes and every file it replaced is put back, with
// its mode, also one written through a link; the extraction says which entry stopped it and why. The
// folder in the entry's place stays, and so do the folders made that hold it.
TEST_F(ZipExtractionStops, AnEntryThatCannotBePutInPlaceTakesTheExtractionBack) {
    const StepHookRemoved removed;
    const struct {
        std::size_t Entry;
        const char* Place;
        std::vector<std::string> Folders; // the folders that stay
    } cases[] = {
        {0, "new/a.txt", {"dest/new", "dest/new/a.txt"}},
        {3, "sub/b.txt", {"dest/sub/b.txt"}},
        {4, "deep/er/c.bin", {"dest/deep", "dest/deep/er", "dest/deep/er/c.bin"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Place);
        MakeGameFolder();
        g_AtEveryStep = [&](const ZipExtractionStep& step) {
            if (step == ZipExtractionStep{3, c.Entry, 1}) {
                fs::remove(game_ / "dest" / c.Place);
                fs::create_directory(game_ / "dest" / c.Place);
            }
        };
        ZipExtractionStop stop;
        EXPECT_FALSE(Extract(&stop));
        g_AtEveryStep = nullptr;
        EXPECT_EQ(stop.File, g_GameFolder + "dest/" + c.Place);
        EXPECT_EQ(stop.Error, EISDIR);
        EXPECT_TRUE(stop.NotPutBack.empty());
        std::map<std::string, std::string> expected = Before();
        for (const std::string& folder : c.Folders) expected[folder] = "755 folder";
        EXPECT_EQ(TreeOf(game_), expected);
        EXPECT_EQ(Settle(), "");
    }
}

// The staged files of entries that are to replace files (old.txt, sub/b.txt) gone before they are put in
// place (a cleaner of hidden files): the extraction stops at the first, says which with why, and goes
// back without touching the files they were to replace, which stay as they were.
TEST_F(ZipExtractionStops, StagedFilesGoneBeforeTheCommitLeaveTheFilesTheyWereToReplace) {
    const StepHookRemoved removed;
    MakeGameFolder();
    g_AtEveryStep = [&](const ZipExtractionStep& step) {
        if (step != ZipExtractionStep{3, 0, 0}) return;
        for (const auto& entry : fs::recursive_directory_iterator(game_ / "dest")) {
            const std::string name = entry.path().filename().string();
            if (entry.is_regular_file() && name.starts_with(ZipStagePrefix) &&
                (name.ends_with("-1") || name.ends_with("-3")))
                fs::remove(entry.path());
        }
    };
    ZipExtractionStop stop;
    EXPECT_FALSE(Extract(&stop));
    g_AtEveryStep = nullptr;
    EXPECT_EQ(stop.File, g_GameFolder + "dest/old.txt");
    EXPECT_EQ(stop.Error, ENOENT);
    EXPECT_TRUE(stop.NotPutBack.empty());
    EXPECT_EQ(TreeOf(game_), Before());
    EXPECT_EQ(Settle(), "");
}

// A settling never takes out of a place a file that is not the entry's own staged file, nor puts what
// an entry replaced back over one: a journal going back (its extraction killed as it went back) whose
// places hold other files since (a folder of the destination swapped for a link into the data folder;
// a later download's file in the place of a replaced one) leaves them as they are, says which cannot
// be settled, and keeps what it kept. A journal that names files the extraction did not stage (one made
// by hand) takes none of them either.
TEST_F(ZipExtractionStops, ASettlingTakesOutOfAPlaceOnlyTheEntrysOwnFile) {
    const StepHookRemoved removed;
    // Killed going back, once the last entry is back: every other entry is in place still.
    const auto killedGoingBack = [&] {
        MakeGameFolder();
        g_AtEveryStep = [&](const ZipExtractionStep& step) {
            if (step == ZipExtractionStep{3, 5, 1}) {
                fs::remove(game_ / "dest/old.txt");
                fs::create_directory(game_ / "dest/old.txt");
            }
        };
        const bool killed = KilledAt({5, 4, 0}, [&] { Extract(); });
        g_AtEveryStep = nullptr;
        return killed;
    };

    // sub/ swapped for a link to the data folder: sub/b.txt leads to the game's own Game.dat's folder.
    ASSERT_TRUE(killedGoingBack());
    fs::rename(game_ / "dest/sub", game_ / "dest/sub.old");
    fs::create_directory_symlink(game_ / "Data/BasicData", game_ / "dest/sub");
    TestSupport::WriteText(game_ / "Data/BasicData/b.txt", "bee");
    const std::string said = Settle();
    EXPECT_NE(said.find("dest/sub/b.txt"), std::string::npos) << said;
    EXPECT_EQ(TestSupport::ReadText(game_ / "Data/BasicData/Game.dat"), "game data");
    EXPECT_EQ(TestSupport::ReadText(game_ / "Data/BasicData/b.txt"), "bee");
    std::size_t kept = 0;
    for (const auto& entry : fs::recursive_directory_iterator(game_ / "dest/sub.old"))
        if (entry.is_regular_file() && TestSupport::ReadText(entry.path()) == "previous b") ++kept;
    EXPECT_EQ(kept, 1u);

    // A later file in the place of a replaced one (old.txt's, through the link in link.txt).
    ASSERT_TRUE(killedGoingBack());
    TestSupport::WriteText(game_ / "dest/Kept/target.txt", "a later download's");
    EXPECT_NE(Settle().find("dest/link.txt"), std::string::npos);
    EXPECT_EQ(TestSupport::ReadText(game_ / "dest/Kept/target.txt"), "a later download's");

    // A journal made by hand, going back over the game's files.
    MakeGameFolder();
    TestSupport::WriteText(game_ / "Save01.lsd", "a save");
    TestSupport::WriteText(
        game_ / ".zolk-journal-0123456789abcdef",
        "ZOLK ZIP JOURNAL 1\t0123456789abcdef\t1\tB\nE\tData/BasicData/Game.dat\nE\tSave01.lsd\n"
        "S\t0\t1\t9\t0\nS\t1\t1\t6\t0\n");
    fs::create_directory(game_ / "Data/BasicData/.zolk-stage-0123456789abcdef");
    fs::create_directory(game_ / ".zolk-stage-0123456789abcdef");
    Settle();
    EXPECT_EQ(TestSupport::ReadText(game_ / "Data/BasicData/Game.dat"), "game data");
    EXPECT_EQ(TestSupport::ReadText(game_ / "Save01.lsd"), "a save");
}

// A journal that a stop cut short as it was made, before its first line was whole (a kill right after
// its name was made, or a power loss before its text reached the disk), stood for an extraction that
// had written nothing yet: the next start removes it and says nothing. A text that is no journal at all
// stays and is said.
TEST_F(ZipExtractionStops, AJournalCutShortAsItWasMadeIsRemovedByTheNextStart) {
    const std::string name = ".zolk-journal-0123456789abcdef";
    const struct {
        const char* Name;
        std::string Text;
        bool Removed;
    } cases[] = {
        {"empty", "", true},
        {"its mark cut short", "ZOLK ZIP JOU", true},
        {"its first line cut short", "ZOLK ZIP JOURNAL 1\t0123456789abcdef\t1798", true},
        {"zeros alone, its size on the disk before its text", std::string(4096, '\0'), true},
        {"no journal", "some other text\n", false},
        {"committed without its staged files told", "ZOLK ZIP JOURNAL 1\t0123456789abcdef\t1\tC\nE\ta.txt\n",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        MakeGameFolder();
        TestSupport::WriteText(game_ / name, c.Text);
        EXPECT_EQ(Settle(), c.Removed
                                ? ""
                                : "\"" + name +
                                      "\" of an interrupted zip extraction cannot be settled and stays as "
                                      "it is " +
                                      WriteErrorNote(EINVAL));
        std::map<std::string, std::string> expected = Before();
        if (!c.Removed) expected[name] = "644 " + c.Text;
        EXPECT_EQ(TreeOf(game_), expected);
    }
}

// A power loss may leave zeros in a journal where the record appended last should be, its size grown
// on the disk before its bytes (also with a later part of it on a page of its own, the staged files'
// records written as the extraction commits): the next start reads it up to the zeros and settles the
// extraction as it would have without that record, saying nothing.
TEST_F(ZipExtractionStops, AJournalWhoseLastRecordAPowerLossLeftAsZerosIsSettled) {
    const StepHookRemoved removed;
    for (const bool partAfter : {false, true}) {
        SCOPED_TRACE(partAfter ? "a part of it after the zeros" : "zeros to its end");
        MakeGameFolder();
        ASSERT_TRUE(KilledAt({3, 0, 0}, [&] { Extract(); }));
        fs::path journal;
        for (const auto& entry : fs::directory_iterator(game_))
            if (IsZipJournalName(entry.path().filename().string())) journal = entry.path();
        ASSERT_FALSE(journal.empty());
        std::string text = TestSupport::ReadText(journal) + std::string(4096, '\0');
        if (partAfter) text += "S\t1\t1\t3\t0\nS\t2\t1\t16\t0\n";
        TestSupport::WriteText(journal, text);
        EXPECT_EQ(Settle(), "");
        EXPECT_EQ(TreeOf(game_), Before());
    }
}

// A start of another player in the same game folder while this one extracts (writing its entries, or
// with every entry whole) leaves the extraction alone and says nothing of it: the extraction ends whole.
TEST_F(ZipExtractionStops, AStartDuringAnotherPlayersExtractionLeavesItAlone) {
    const StepHookRemoved removed;
    for (const ZipExtractionStep& at : {ZipExtractionStep{2, 5, 2}, ZipExtractionStep{3, 0, 0}}) {
        SCOPED_TRACE(Named(at));
        MakeGameFolder();
        std::string said = "no start";
        g_AtEveryStep = [&](const ZipExtractionStep& step) {
            if (step == at) said = Settle();
        };
        ZipExtractionStop stop;
        EXPECT_TRUE(Extract(&stop)) << stop.File;
        g_AtEveryStep = nullptr;
        EXPECT_EQ(said, "");
        EXPECT_EQ(TreeOf(game_), Whole());
    }
}

// A file the extraction replaced that cannot be put back as it goes back (its folder on a file system
// that turned read-only meanwhile) is never removed: it stays beside its place, the extraction says
// which with why, and so does every start until one can put it back; that start leaves the destination
// as it was before the extraction. Run where the test may mount (root), in a child process whose mounts
// are its own.
TEST_F(ZipExtractionStops, AFileThatCannotBePutBackStaysUntilAStartPutsItBack) {
    if (geteuid() != 0) GTEST_SKIP() << "a file system of the test's own needs root";
    const StepHookRemoved removed;
    MakeGameFolder();
    const std::string notMounted = "no file system could be mounted";
    const std::optional<std::string> said = TestSupport::InOwnMountNamespace(scratch_.Path() / "said", [&] {
        const fs::path sub = game_ / "dest/sub";
        fs::remove_all(sub);
        fs::create_directories(sub);
        if (mount("tmpfs", sub.c_str(), "tmpfs", 0, "size=4m,mode=755") != 0) return notMounted;
        TestSupport::WriteText(sub / "keep.txt", "the user's");
        TestSupport::WriteText(sub / "b.txt", "previous b");
        std::string text;
        const auto say = [&](const std::string& line) { text += line + "\n"; };
        if (TreeOf(game_) != Before()) say("the game folder is not as before");
        // The large entry cannot be put in place; going back, sub/b.txt's file system is read-only.
        g_AtEveryStep = [&](const ZipExtractionStep& step) {
            if (step == ZipExtractionStep{3, 4, 1}) fs::create_directories(game_ / "dest/deep/er/c.bin");
            if (step == ZipExtractionStep{5, 3, 0})
                mount(nullptr, sub.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, "size=4m,mode=755");
        };
        ZipExtractionStop stop;
        if (Extract(&stop)) say("extracted");
        g_AtEveryStep = nullptr;
        for (const EntryNotMoved& entry : stop.NotPutBack)
            say("not put back: " + entry.Name + " " + std::strerror(entry.Error));
        say("sub/b.txt: " + TestSupport::ReadText(sub / "b.txt"));
        std::size_t kept = 0;
        for (const auto& entry : fs::recursive_directory_iterator(sub))
            if (entry.is_regular_file() && IsZipExtractionName(entry.path().filename().string()) &&
                TestSupport::ReadText(entry.path()) == "previous b")
                ++kept;
        say("kept beside it: " + std::to_string(kept));
        say("start while read-only: " + Settle());
        mount(nullptr, sub.c_str(), nullptr, MS_REMOUNT, "size=4m,mode=755");
        say("start once writable: " + Settle());
        fs::remove_all(game_ / "dest/deep");
        std::map<std::string, std::string> tree = TreeOf(game_);
        tree["dest/sub"] = "755 folder"; // the mount's root
        if (tree != Before()) say("the game folder is not as before");
        umount(sub.c_str());
        return text;
    });
    if (!said || *said == notMounted) GTEST_SKIP() << "no mount namespace or file system of the test's own";
    EXPECT_EQ(*said,
              "not put back: dest/sub/b.txt " + std::string(std::strerror(EROFS)) +
                  "\n"
                  "sub/b.txt: bee\n"
                  "kept beside it: 1\n"
                  "start while read-only: \"dest/sub/b.txt\" of an interrupted zip extraction cannot be "
                  "settled and stays as it is " +
                  WriteErrorNote(EROFS) +
                  "\n"
                  "start once writable: \n");
}

// A journal that cannot be made (the game folder's file system read-only or full, the destination on a
// writable one of its own inside it) writes nothing, and the extraction names the folder it could not
// write, the game folder, with the system's reason. Run where the test may mount (root), in a child
// process whose mounts are its own.
TEST_F(ZipExtractionStops, AJournalThatCannotBeMadeIsSaidOfTheGameFolder) {
    if (geteuid() != 0) GTEST_SKIP() << "a file system of the test's own needs root";
    const struct {
        const char* Name;
        bool ReadOnly; // else full
        int Error;
        FileWriteResult NotWritten;
    } cases[] = {
        {"a read-only game folder", true, EROFS, FileWriteResult::Failed},
        {"a full game folder", false, ENOSPC, FileWriteResult::DiskFull},
    };
    const std::uint64_t savedMargin = g_ZipFreeSpaceMargin;
    const std::string notMounted = "no file system could be mounted";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        fs::remove_all(game_);
        fs::create_directories(game_);
        const std::optional<std::string> said =
            TestSupport::InOwnMountNamespace(scratch_.Path() / "said", [&] {
                const fs::path dest = game_ / "dest";
                if (mount("tmpfs", game_.c_str(), "tmpfs", 0, "size=64k,mode=755") != 0) return notMounted;
                fs::create_directories(dest);
                if (mount("tmpfs", dest.c_str(), "tmpfs", 0, "size=4m,mode=755") != 0) return notMounted;
                g_ZipFreeSpaceMargin = 0;
                TestSupport::WriteText(dest / "old.txt", "old");
                if (c.ReadOnly) {
                    mount(nullptr, game_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, "size=64k,mode=755");
                } else {
                    std::ofstream filler(game_ / "filler", std::ios::binary);
                    const std::string block(4096, 'f');
                    for (int k = 0; k < 64 && filler; ++k) filler << block;
                }
                ZipExtractionStop stop;
                std::string text = Extract(&stop) ? "extracted\n" : "";
                text += stop.File + " " + std::to_string(static_cast<int>(stop.NotWritten)) + " " +
                        std::strerror(stop.Error) + "\n";
                text += "old.txt: " + TestSupport::ReadText(dest / "old.txt") + "\n";
                for (const auto& entry : fs::recursive_directory_iterator(game_))
                    if (IsZipExtractionName(entry.path().filename().string()))
                        text += "left: " + entry.path().string();
                umount(dest.c_str());
                umount(game_.c_str());
                return text;
            });
        if (!said || *said == notMounted)
            GTEST_SKIP() << "no mount namespace or file system of the test's own";
        EXPECT_EQ(*said, g_GameFolder + " " + std::to_string(static_cast<int>(c.NotWritten)) + " " +
                             std::strerror(c.Error) + "\nold.txt: old\n");
    }
    g_ZipFreeSpaceMargin = savedMargin;
}

// The output of a command run by the shell, its last line end dropped; empty when it failed.
std::string OutputOf(const std::string& command) {
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
        if (pclose(pipe) != 0) output.clear();
    }
    if (output.ends_with('\n')) output.pop_back();
    return output;
}

// A zip file over existing files on a file system that makes no second names of a file (exFAT through
// FUSE, as on a USB stick) needs no more room than its content: here two files are replaced on a disk
// with room for their new content (and the margin the extraction keeps) but not for a copy of them
// besides, and the extraction ends whole with nothing of its own left. Run where the test may mount
// (root, a loop device, exfatprogs and exfat-fuse), in a child process whose mounts are its own.
TEST_F(ZipExtractionStops, ReplacedFilesNeedNoRoomOfTheirOwnOnAFileSystemWithoutSecondNames) {
    if (geteuid() != 0) GTEST_SKIP() << "a file system of the test's own needs root";
    if (RunQuietly(
            {"sh", "-c", "command -v mkfs.exfat && command -v mount.exfat-fuse && command -v losetup"}) != 0)
        GTEST_SKIP() << "no exFAT tools (exfatprogs, exfat-fuse)";
    const fs::path image = scratch_.Path() / "stick.img";
    const fs::path mounted = scratch_.Path() / "stick";
    fs::create_directories(mounted);
    {
        std::ofstream(image).close();
        fs::resize_file(image, std::uintmax_t{40} << 20);
    }
    if (RunQuietly({"mkfs.exfat", image.string()}) != 0) GTEST_SKIP() << "mkfs.exfat failed";
    const std::string device = OutputOf("losetup -f --show " + image.string());
    if (device.empty()) GTEST_SKIP() << "no loop device";
    const std::uint64_t savedMargin = g_ZipFreeSpaceMargin;
    const std::string notMounted = "no file system could be mounted";
    const std::optional<std::string> said = TestSupport::InOwnMountNamespace(scratch_.Path() / "said", [&] {
        if (RunQuietly({"mount.exfat-fuse", device, mounted.string()}) != 0) return notMounted;
        std::string text;
        const auto say = [&](const std::string& line) { text += line + "\n"; };
        // The game folder on the stick; the zip file beside it, elsewhere.
        const fs::path game = mounted / "game";
        g_GameFolder = game.string() + "/";
        SetProgramPath((game / "zolk").string());
        g_ZipFreeSpaceMargin = std::uint64_t{1} << 20;
        fs::create_directories(game / "dest");
        if (link((game / "dest").c_str(), (game / "second").c_str()) == 0 || errno != EPERM)
            say("the file system makes second names");
        struct statvfs disk {};
        statvfs(game.c_str(), &disk);
        const std::uint64_t free = static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize;
        // Each file a quarter of the room less the margin and a megabyte more: the new content with the
        // margin fits beside the old files, a copy of the old ones besides does not.
        const std::size_t size =
            static_cast<std::size_t>((free - (std::uint64_t{2} << 20)) / 4 / 65536 * 65536);
        const std::string oldOne(size, 'o'), oldTwo(size, 'p'), newOne(size, 'N'), newTwo(size, 'M');
        TestSupport::WriteText(game / "dest/one.bin", oldOne);
        TestSupport::WriteText(game / "dest/two.bin", oldTwo);
        const fs::path zip = scratch_.Path() / "site/big.zip";
        TestSupport::WriteText(zip, MakeZip({{"one.bin", newOne}, {"two.bin", newTwo}}),
                               TestSupport::Folders::Made);
        ZipExtractionStop stop;
        if (!ExtractZipFile(zip.string(), (game / "dest").string() + "\\", nullptr, &stop))
            say("not extracted: " + stop.File + " (" + std::to_string(static_cast<int>(stop.NotWritten)) +
                ", " + std::to_string(static_cast<int>(stop.Refused)) + ")");
        say(std::string("one.bin ") +
            (TestSupport::ReadText(game / "dest/one.bin") == newOne ? "new" : "not new"));
        say(std::string("two.bin ") +
            (TestSupport::ReadText(game / "dest/two.bin") == newTwo ? "new" : "not new"));
        for (const auto& entry : fs::recursive_directory_iterator(game))
            if (IsZipExtractionName(entry.path().filename().string())) say("left: " + entry.path().string());
        say("settled: " + SettleInterruptedDownloads(g_GameFolder));
        umount(mounted.c_str());
        return text;
    });
    g_ZipFreeSpaceMargin = savedMargin;
    RunQuietly({"losetup", "-d", device});
    if (!said || *said == notMounted) GTEST_SKIP() << "no mount namespace or FUSE mount of the test's own";
    EXPECT_EQ(*said, "one.bin new\ntwo.bin new\nsettled: \n");
}

} // namespace

// The descriptors an extraction holds stay within a share of what the process may open, however many
// folders its entries go into: with a low limit (a few hundred over what the process holds already),
// a zip of 300 folders, half of them standing with files it replaces, extracts whole and leaves nothing
// of its own. With the limit all but reached, it stops, says the system's reason, and is taken back.
TEST_F(ZipExtractionStops, AnExtractionIntoManyFoldersHoldsFewDescriptors) {
    std::vector<ZipEntry> entries;
    for (int k = 0; k < 300; ++k)
        entries.push_back({"f" + std::to_string(k) + "/a.txt", "new " + std::to_string(k)});
    TestSupport::WriteText(zip_, MakeZip(entries));
    const auto openNow = [] {
        int open = 0;
        for (const auto& entry : fs::directory_iterator("/proc/self/fd"))
            open += entry.path().filename() != "." ? 1 : 0;
        return open;
    };
    for (const int spare : {160, 6, 9, 12}) {
        SCOPED_TRACE("descriptors to spare: " + std::to_string(spare));
        fs::remove_all(game_);
        fs::create_directories(game_ / "dest");
        for (int k = 0; k < 300; k += 2)
            TestSupport::WriteText(game_ / "dest" / ("f" + std::to_string(k)) / "a.txt", "old",
                                   TestSupport::Folders::Made);
        const auto before = TreeOf(game_);
        // The child's outcome: 0 whole, 1 stopped with too many files open said, 2 stopped otherwise.
        const pid_t child = fork();
        if (child == 0) {
            const rlimit limit{static_cast<rlim_t>(openNow() + spare),
                               static_cast<rlim_t>(openNow() + spare)};
            if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(3);
            ZipExtractionStop stop;
            if (Extract(&stop)) _exit(0);
            _exit(stop.Error == EMFILE || stop.FolderNotMade == EMFILE ? 1 : 2);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        if (spare == 160) {
            EXPECT_EQ(WEXITSTATUS(status), 0);
            std::map<std::string, std::string> whole = before;
            for (int k = 0; k < 300; ++k) {
                whole["dest/f" + std::to_string(k)] = "755 folder";
                whole["dest/f" + std::to_string(k) + "/a.txt"] = "644 new " + std::to_string(k);
            }
            EXPECT_EQ(TreeOf(game_), whole);
        } else {
            EXPECT_EQ(WEXITSTATUS(status), 1);
            EXPECT_EQ(TreeOf(game_), before);
        }
    }
}
