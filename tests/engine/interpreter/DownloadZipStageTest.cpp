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
#include "tests/TestSupport/Descriptors.h"
#include "tests/TestSupport/FileContents.h"
#include "tests/TestSupport/MountNamespace.h"
#include "tests/TestSupport/TempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace DownloadTest;

// Where the step hook stops the process (no step of an extraction's: nowhere), or what it does there;
// every step it sees is noted.
const ZipExtractionStep NoStep{ZipStep{}, 0, 0};
ZipExtractionStep g_KillAt = NoStep;
std::vector<ZipExtractionStep> g_StepsSeen;
std::function<void(const ZipExtractionStep&)> g_AtEveryStep;

bool operator==(const ZipExtractionStep& a, const ZipExtractionStep& b) {
    return a.Pass == b.Pass && a.Entry == b.Entry && a.Chunk == b.Chunk;
}

std::string Named(const ZipExtractionStep& step) {
    return "pass " + std::to_string(static_cast<int>(step.Pass)) + ", entry " + std::to_string(step.Entry) +
           ", chunk " + std::to_string(step.Chunk);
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
        g_KillAt = NoStep;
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

// A journal's record that the file stands staged as entry n at place (its true node, size and time;
// its content's CRC-32 too where crcOfIt is set, else one that is not), as a journal made by hand has it.
std::string StagedRecord(std::size_t n, const fs::path& file, const std::string& place, bool crcOfIt) {
    struct stat info {};
    stat(file.c_str(), &info);
    const std::string bytes = TestSupport::ReadText(file);
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
    char text[256];
    std::snprintf(text, sizeof text, "S\t%zu\t%llu\t%lld\t%lld\t%08x\t", n,
                  static_cast<unsigned long long>(info.st_ino), static_cast<long long>(info.st_size),
                  static_cast<long long>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec,
                  crcOfIt ? crc : ~crc);
    return text + place + "\n";
}

// The same in the journal's former form, which told a file by its node, size and time alone.
std::string FormerStagedRecord(std::size_t n, const fs::path& file) {
    struct stat info {};
    stat(file.c_str(), &info);
    return "S\t" + std::to_string(n) + "\t" + std::to_string(info.st_ino) + "\t" +
           std::to_string(info.st_size) + "\t" +
           std::to_string(static_cast<long long>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec) +
           "\n";
}

// A watch of the entry at path (its links followed) that counts the opens of it.
class OpensWatched {
public:
    explicit OpensWatched(const fs::path& path) : watch_(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
        // Its closes too, as the events of the same kind that follow one another are told as one.
        if (watch_ >= 0 && inotify_add_watch(watch_, path.c_str(), IN_OPEN | IN_CLOSE) < 0) {
            close(watch_);
            watch_ = -1;
        }
    }
    ~OpensWatched() {
        if (watch_ >= 0) close(watch_);
    }
    OpensWatched(const OpensWatched&) = delete;
    OpensWatched& operator=(const OpensWatched&) = delete;

    bool Watching() const { return watch_ >= 0; }
    // The opens seen since the last call.
    std::size_t Opens() const {
        // A watch of one entry tells its events without names.
        inotify_event events[256];
        std::size_t opened = 0;
        for (ssize_t got; (got = read(watch_, events, sizeof events)) > 0;)
            opened += static_cast<std::size_t>(
                std::count_if(events, events + static_cast<std::size_t>(got) / sizeof(inotify_event),
                              [](const inotify_event& event) { return (event.mask & IN_OPEN) != 0; }));
        return opened;
    }

private:
    int watch_;
};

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
    const ZipExtractionStep blocking{ZipStep::Committing, 3, ZipEntryGoesInPlace};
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
        // Names, writes with their chunks and the folders made, the commit, putting each in place,
        // letting go of what each replaced, or taking each back and the folders made going, and the
        // stage folders going.
        using enum ZipStep;
        for (const ZipStep pass : blocked ? std::vector{Judging, Writing, MakingFolder, Committing, GoingBack,
                                                        RemovingStaged, RemovingFolder, RemovingStageFolders}
                                          : std::vector{Judging, Writing, MakingFolder, Committing, LettingGo,
                                                        RemovingStageFolders})
            EXPECT_TRUE(std::any_of(steps.begin(), steps.end(), [&](const auto& step) {
                return step.Pass == pass;
            })) << static_cast<int>(pass);

        bool blockedYet = false;
        for (const ZipExtractionStep& step : steps) {
            SCOPED_TRACE(Named(step));
            blockedYet = blockedYet || (blocked && step == blocking);
            MakeGameFolder();
            ASSERT_TRUE(KilledAt(step, [&] { extract(); }));
            // Committed once every entry is whole and the commit's step is passed.
            const bool committed = (step.Pass == Committing && step.Chunk != ZipCommitPoint) ||
                                   step.Pass == LettingGo || step.Pass == RemovingStageFolders;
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
        {"writing, inside the large entry", {ZipStep::Writing, 5, 2}, false},
        {"putting the third entry in place, once what it replaces is set aside",
         {ZipStep::Committing, 2, ZipEntrySetAside},
         true},
        {"letting go of what the second entry replaced", {ZipStep::LettingGo, 1, ZipAtEntry}, true},
        {"going back, at the second entry", {ZipStep::GoingBack, 1, ZipAtEntry}, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // What the kill leaves (the folders it made told by their identity, so made anew each time).
        const auto killed = [&] {
            MakeGameFolder();
            g_AtEveryStep = [&](const ZipExtractionStep& step) {
                if (c.Blocked && step == ZipExtractionStep{ZipStep::Committing, 3, ZipEntryGoesInPlace}) {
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
         {ZipStep::Committing, 1, ZipEntryGoesInPlace},
         {{"dest/old.txt", "640 second entry"}}},
        {"a new file's name twice, the first entry in place",
         {{"Fresh.txt", "one"}, {"FRESH.TXT", "two"}},
         {ZipStep::Committing, 1, ZipEntryGoesInPlace},
         {{"dest/Fresh.txt", "644 two"}}},
        {"going back, once the second entry is back",
         {{"old.txt", "first entry!"}, {"OLD.TXT", "second entry"}, {"zz.txt", "z"}},
         {ZipStep::GoingBack, 0, ZipAtEntry},
         {{"dest/zz.txt", "755 folder"}},
         "zz.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TestSupport::WriteText(zip_, MakeZip(c.Entries));
        MakeGameFolder();
        g_AtEveryStep = [&](const ZipExtractionStep& step) {
            if (c.Blocked != nullptr &&
                step == ZipExtractionStep{ZipStep::Committing, 2, ZipEntryGoesInPlace})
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
            if (step == ZipExtractionStep{ZipStep::Committing, c.Entry, ZipEntryGoesInPlace}) {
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
        if (step != ZipExtractionStep{ZipStep::Committing, 0, ZipCommitPoint}) return;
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
            if (step == ZipExtractionStep{ZipStep::Committing, 5, ZipEntryGoesInPlace}) {
                fs::remove(game_ / "dest/old.txt");
                fs::create_directory(game_ / "dest/old.txt");
            }
        };
        const bool killed = KilledAt({ZipStep::GoingBack, 4, ZipAtEntry}, [&] { Extract(); });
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

    // A journal made by hand, going back over the game's files, with their true sizes and times (and
    // the game's own one with its content's CRC-32 too), an empty stage folder beside each: the save,
    // which it cannot tell as the entry's own file, and the basic data, one of the game's own files,
    // stay, and it says so.
    MakeGameFolder();
    TestSupport::WriteText(game_ / "Save01.lsd", "a save");
    TestSupport::WriteText(
        game_ / ".zolk-journal-0123456789abcdef",
        "ZOLK ZIP JOURNAL 1\t0123456789abcdef\t1\tB\nE\tData/BasicData/Game.dat\nE\tSave01.lsd\n" +
            StagedRecord(0, game_ / "Data/BasicData/Game.dat", "Data/BasicData/Game.dat", true) +
            StagedRecord(1, game_ / "Save01.lsd", "Save01.lsd", false));
    fs::create_directory(game_ / "Data/BasicData/.zolk-stage-0123456789abcdef");
    fs::create_directory(game_ / ".zolk-stage-0123456789abcdef");
    EXPECT_EQ(Settle(), "2 entries of an interrupted zip extraction cannot be settled and stay as they are: "
                        "Save01.lsd " +
                            WriteErrorNote(EEXIST) + ", Data/BasicData/Game.dat " + WriteErrorNote(EACCES));
    EXPECT_EQ(TestSupport::ReadText(game_ / "Data/BasicData/Game.dat"), "game data");
    EXPECT_EQ(TestSupport::ReadText(game_ / "Save01.lsd"), "a save");
}

// An extraction that ended whole, its journal saying done (in the page cache alone, lost to a power loss
// with the journal left committed on the disk), then the game writing one of the extracted files: the next
// start completes the extraction the game was told had ended, the game's file kept, never taking the
// other entries back out of their places.
TEST_F(ZipExtractionStops, ADoneLostToAPowerLossIsCompletedWhateverTheGameWroteSince) {
    const StepHookRemoved removed;
    MakeGameFolder();
    ASSERT_TRUE(KilledAt({ZipStep::LettingGo, 0, ZipAtEntry}, [&] { Extract(); }));
    std::vector<fs::path> journals;
    for (const auto& entry : fs::directory_iterator(game_))
        if (entry.path().filename().string().starts_with(".zolk-journal-")) journals.push_back(entry.path());
    ASSERT_EQ(journals.size(), 1u);
    std::string text = TestSupport::ReadText(journals[0]);
    const std::size_t line = text.find('\n');
    ASSERT_NE(line, std::string::npos);
    ASSERT_EQ(text[line - 1], 'D');
    text[line - 1] = 'C';
    TestSupport::WriteText(journals[0], text);
    TestSupport::WriteText(game_ / "dest/sub/b.txt", "the game's, since");

    EXPECT_EQ(Settle(), "");
    std::map<std::string, std::string> whole = Whole();
    whole["dest/sub/b.txt"] = "644 the game's, since";
    EXPECT_EQ(TreeOf(game_), whole);
}

// A journal whose entry's place cannot be reached, for another reason than its absence (a link on its
// path, never followed), keeps the journal and says so: what may be staged there is not known to be gone.
TEST_F(ZipExtractionStops, AnEntryWhosePlaceCannotBeReachedKeepsTheJournalAndIsSaid) {
    const std::string stamp = "0123456789abcdef";
    MakeGameFolder();
    const fs::path staged = game_ / "dest/sub" / (".zolk-stage-" + stamp) / (".zolk-stage-" + stamp + "-0");
    TestSupport::WriteText(staged, "staged", TestSupport::Folders::Made);
    fs::create_directory_symlink("dest/sub", game_ / "lnk");
    const fs::path journal = game_ / (".zolk-journal-" + stamp);
    TestSupport::WriteText(journal, "ZOLK ZIP JOURNAL 1\t" + stamp + "\t1\tP\nE\tlnk/b.txt\n");

    EXPECT_EQ(Settle(),
              "\"lnk/b.txt\" of an interrupted zip extraction cannot be settled and stays as it is " +
                  WriteErrorNote(ELOOP));
    EXPECT_TRUE(fs::exists(journal));
    EXPECT_EQ(TestSupport::ReadText(staged), "staged");
    EXPECT_EQ(TestSupport::ReadText(game_ / "dest/sub/b.txt"), "previous b");
}

// A journal of a game folder that comes from elsewhere (a game maker's, a backup's) may have been made by
// hand: one that names a place outside the game folder in any spelling the file layer takes ("\", "%5C",
// ".."), a place that a link leads to now (out of the game folder, or into the data folder), one of the
// game's own files, or is no journal of its name, removes and replaces nothing outside the game folder
// and none of the game's own files, whatever the sizes and times it tells, and says what it refused. A
// file and an empty folder outside stand beside the game folder, with a stage folder of the journal's
// beside the file holding a file of the sizes and times the journal tells.
TEST_F(ZipExtractionStops, AJournalMadeByHandTouchesNothingOutsideOrOfTheGamesOwnAndSaysWhatItRefused) {
    const std::string stamp = "0123456789abcdef";
    const std::string name = ".zolk-journal-" + stamp, head = "ZOLK ZIP JOURNAL 1\t" + stamp + "\t1\t";
    const fs::path outside = scratch_.Path() / "outside";
    const fs::path forged = outside / (".zolk-stage-" + stamp) / (".zolk-stage-" + stamp + "-0");
    const fs::path forgedOwn =
        game_ / "Data/BasicData" / (".zolk-stage-" + stamp) / (".zolk-stage-" + stamp + "-0");
    const auto journalRefused = [&](int error) {
        return "\"" + name + "\" of an interrupted zip extraction cannot be settled and stays as it is " +
               WriteErrorNote(error);
    };
    const auto entryLeft = [](const std::string& entry, int error) {
        return "\"" + entry + "\" of an interrupted zip extraction cannot be settled and stays as it is " +
               WriteErrorNote(error);
    };
    const struct {
        const char* Name;
        std::function<std::string()> Text; // the journal, made once the folders stand
        std::function<std::string()> Said;
        bool Stays = true; // the journal stays for the next start
    } cases[] = {
        {"planned, a folder record with \"\\\"", [&] { return head + "P\nF\t..\\outside\\empty\n"; },
         [&] { return journalRefused(EACCES); }},
        {"planned, a folder record with \"%5C\"", [&] { return head + "P\nF\t..%5Coutside%5Cempty\n"; },
         [&] { return journalRefused(EACCES); }},
        {"planned, a folder record with \"..\"", [&] { return head + "P\nF\tdest/../../outside/empty\n"; },
         [&] { return journalRefused(EACCES); }},
        {"planned, a folder record of a folder the game has, not the extraction's",
         [&] { return head + "P\nF\tnew\n"; }, [] { return std::string(); }, false},
        {"planned, a folder record through a link out of the game folder",
         [&] { return head + "P\nF\tout/empty\n"; }, [&] { return entryLeft("out/empty", ELOOP); }},
        {"committed, an entry with \"\\\" and its staged file beside it",
         [&] { return head + "C\nE\t..\\outside\\victim.txt\n" + FormerStagedRecord(0, forged); },
         [&] { return journalRefused(EACCES); }},
        {"committed, an entry with \"%5C\" and its staged file beside it",
         [&] { return head + "C\nE\t..%5Coutside%5Cvictim.txt\n" + FormerStagedRecord(0, forged); },
         [&] { return journalRefused(EACCES); }},
        {"committed, an entry through a link out of the game folder, its staged file told whole",
         [&] { return head + "C\nE\tout/victim.txt\n" + StagedRecord(0, forged, "out/victim.txt", true); },
         [&] { return entryLeft("out/victim.txt", ELOOP); }},
        {"committed, one of the game's own files, its staged file told whole",
         [&] {
             return head + "C\nE\tData/BasicData/Game.dat\n" +
                    StagedRecord(0, forgedOwn, "Data/BasicData/Game.dat", true);
         },
         [&] { return entryLeft("Data/BasicData/Game.dat", EACCES); }, false},
        {"going back, through a link into the data folder, the game's own file told whole",
         [&] {
             return head + "B\nE\tdest/sub/Game.dat\n" +
                    StagedRecord(0, game_ / "Data/BasicData/Game.dat", "dest/sub/Game.dat", true);
         },
         [&] { return entryLeft("dest/sub/Game.dat", ELOOP); }},
        {"going back, in the former form: the game's files by their true sizes and times alone",
         [&] {
             return head + "B\nE\tData/BasicData/Game.dat\nE\tSave01.lsd\n" +
                    FormerStagedRecord(0, game_ / "Data/BasicData/Game.dat") +
                    FormerStagedRecord(1, game_ / "Save01.lsd");
         },
         [&] { return journalRefused(EINVAL); }},
        {"going back, with an absolute path", [&] { return head + "B\nE\t/etc/hostname\n"; },
         [&] { return journalRefused(EACCES); }},
        {"its first line's stamp not its name's",
         [&] { return "ZOLK ZIP JOURNAL 1\tfedcba9876543210\t1\tP\nF\tnew\n"; },
         [&] { return journalRefused(EINVAL); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        MakeGameFolder();
        fs::remove_all(outside);
        TestSupport::WriteText(outside / "victim.txt", "the user's file outside", TestSupport::Folders::Made);
        fs::create_directories(outside / "empty");
        TestSupport::WriteText(forged, "forged", TestSupport::Folders::Made);
        TestSupport::WriteText(forgedOwn, "forged", TestSupport::Folders::Made);
        TestSupport::WriteText(game_ / "Save01.lsd", "a save");
        fs::create_directory(game_ / "new");
        fs::create_directory_symlink(outside, game_ / "out");
        fs::remove_all(game_ / "dest/sub");
        fs::create_directory_symlink(game_ / "Data/BasicData", game_ / "dest/sub");
        fs::create_directory(game_ / (".zolk-stage-" + stamp));
        const std::map<std::string, std::string> outsideBefore = TreeOf(outside);
        const std::string text = c.Text();
        TestSupport::WriteText(game_ / name, text);
        EXPECT_EQ(Settle(), c.Said());
        EXPECT_EQ(TreeOf(outside), outsideBefore);
        EXPECT_EQ(TestSupport::ReadText(game_ / "Data/BasicData/Game.dat"), "game data");
        EXPECT_EQ(TestSupport::ReadText(game_ / "Save01.lsd"), "a save");
        EXPECT_TRUE(fs::is_directory(game_ / "new"));
        EXPECT_EQ(fs::exists(game_ / name), c.Stays);
    }
}

// However many entries of a journal name one file (one place named again, or second names of one file
// in stage folders), a start reads the file's content once to tell it, so that what a journal makes it
// read is bounded by the files it names: a journal made by hand of many entries, each told with the
// file's true size, time and CRC-32, makes the start open the file once, going back over one of the
// game's own files (left, and said), or committed with staged files that are all second names of one
// file (put in their places, which then hold that file).
TEST_F(ZipExtractionStops, AStartReadsAFileOnceHoweverManyEntriesNameIt) {
    constexpr std::size_t Entries = 64;
    const std::string stamp = "0123456789abcdef", stage = ".zolk-stage-" + stamp;
    const std::string left = "Data/BasicData/Game.dat " + WriteErrorNote(EACCES);
    const struct {
        const char* Name;
        char State;
        std::string Read;                              // the file read, and
        std::function<std::string(std::size_t)> Place; // the place of entry n
        std::string Said;
    } cases[] = {
        {"going back over one of the game's own files", 'B', "Data/BasicData/Game.dat",
         [](std::size_t) { return std::string("Data/BasicData/Game.dat"); },
         "64 entries of an interrupted zip extraction cannot be settled and stay as they are: " + left +
             ", " + left + ", " + left + ", ..."},
        {"committed, its staged files second names of one", 'C', "dest/" + stage + "/" + stage + "-0",
         [](std::size_t n) { return "dest/p" + std::to_string(n) + ".txt"; }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        MakeGameFolder();
        const fs::path file = game_ / c.Read;
        if (c.State == 'C') TestSupport::WriteText(file, "staged", TestSupport::Folders::Made);
        std::string entries, staged;
        for (std::size_t n = 0; n < Entries; ++n) {
            const fs::path place = game_ / c.Place(n);
            const fs::path named = place.parent_path() / stage / (stage + "-" + std::to_string(n));
            fs::create_directories(named.parent_path());
            if (c.State == 'C' && named != file) fs::create_hard_link(file, named);
            entries += "E\t" + c.Place(n) + "\n";
            staged += StagedRecord(n, file, c.Place(n), true);
        }
        TestSupport::WriteText(game_ / (".zolk-journal-" + stamp),
                               "ZOLK ZIP JOURNAL 1\t" + stamp + "\t1\t" + c.State + "\n" + entries + staged);
        const OpensWatched watched(file);
        ASSERT_TRUE(watched.Watching());
        EXPECT_EQ(Settle(), c.Said);
        EXPECT_EQ(watched.Opens(), 1u);
        if (c.State == 'C') {
            for (std::size_t n = 0; n < Entries; ++n)
                EXPECT_EQ(TestSupport::ReadText(game_ / c.Place(n)), "staged");
        }
        EXPECT_EQ(TestSupport::ReadText(game_ / "Data/BasicData/Game.dat"), "game data");
    }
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

// An entry named like a journal that is no regular file is never opened by a start, whatever opening it
// would do (a FIFO here, in the stead of a device node that a tar unpacked as root makes): it stays, and
// is said as a journal refused is, and so is a folder of the name, and a link of it (to a journal
// elsewhere, never followed).
TEST_F(ZipExtractionStops, AnEntryNamedLikeAJournalThatIsNoFileIsNeverOpened) {
    const std::string name = ".zolk-journal-0123456789abcdef";
    const fs::path journal = game_ / name, elsewhere = scratch_.Path() / name;
    const std::string text = "ZOLK ZIP JOURNAL 1\t0123456789abcdef\t1\tP\n";
    const struct {
        const char* Name;
        std::function<void()> Make;
        fs::path Watched;
        int Error; // said with it
    } cases[] = {
        {"a FIFO", [&] { ASSERT_EQ(mkfifo(journal.c_str(), 0644), 0); }, journal, EINVAL},
        {"a folder", [&] { fs::create_directory(journal); }, journal, EISDIR},
        {"a link to a journal elsewhere",
         [&] {
             TestSupport::WriteText(elsewhere, text);
             fs::create_symlink(elsewhere, journal);
         },
         elsewhere, ELOOP},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        MakeGameFolder();
        c.Make();
        const fs::file_type kind = fs::symlink_status(journal).type();
        const OpensWatched watched(c.Watched);
        ASSERT_TRUE(watched.Watching());
        EXPECT_EQ(Settle(), "\"" + name +
                                "\" of an interrupted zip extraction cannot be settled and stays as it is " +
                                WriteErrorNote(c.Error));
        EXPECT_EQ(watched.Opens(), 0u);
        EXPECT_EQ(fs::symlink_status(journal).type(), kind);
        if (c.Watched == elsewhere) EXPECT_EQ(TestSupport::ReadText(elsewhere), text);
    }
}

// A power loss may leave a journal's last part stale, where the size of the file grew on the disk
// before its bytes did: zeros, or the bytes of another file that stood there, line ends among them,
// also with a later part of the records after them on a page of its own (the staged files' records
// written as the extraction commits). Planned, the next start reads the journal up to them and settles
// the extraction as it would have without them, saying nothing. Committed, nothing is appended after
// the records are on the disk: a tail with no record in it is settled the same way, and one with a
// record after a line that is none is damage: the journal is refused, and said.
TEST_F(ZipExtractionStops, AJournalWhoseLastRecordAPowerLossLeftAsZerosIsSettled) {
    const StepHookRemoved removed;
    const ZipExtractionStep planned{ZipStep::Committing, 0, ZipCommitPoint},
        committed{ZipStep::Committing, 1, ZipEntryGoesInPlace};
    const std::string zeros(4096, '\0'), later = "S\t1\t1\t3\t0\nS\t2\t1\t16\t0\n";
    const struct {
        const char* Name;
        ZipExtractionStep KilledAt;
        std::string Tail;
        bool Whole;
        bool Refused = false;
    } cases[] = {
        {"zeros to its end", planned, zeros, false},
        {"a part of it after the zeros", planned, zeros + later, false},
        {"another file's bytes, with line ends", planned, "text of a file\nremoved long ago\nand its", false},
        {"another file's bytes, then a part of it", planned, "stale \xff\x01 bytes\n\x02" + later, false},
        {"committed, another file's bytes after its records", committed, "text of a file\nremoved\n", true},
        {"committed, a record after a line that is none", committed, "stale\nF\tnew\n", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        MakeGameFolder();
        ASSERT_TRUE(KilledAt(c.KilledAt, [&] { Extract(); }));
        fs::path journal;
        for (const auto& entry : fs::directory_iterator(game_))
            if (IsZipJournalName(entry.path().filename().string())) journal = entry.path();
        ASSERT_FALSE(journal.empty());
        TestSupport::WriteText(journal, TestSupport::ReadText(journal) + c.Tail);
        if (c.Refused) {
            EXPECT_EQ(Settle(),
                      "\"" + journal.filename().string() +
                          "\" of an interrupted zip extraction cannot be settled and stays as it is " +
                          WriteErrorNote(EINVAL));
            EXPECT_TRUE(fs::exists(journal));
            continue;
        }
        EXPECT_EQ(Settle(), "");
        EXPECT_EQ(TreeOf(game_), c.Whole ? Whole() : Before());
    }
}

// A start of another player in the same game folder while this one extracts (writing its entries, or
// with every entry whole) leaves the extraction alone and says nothing of it: the extraction ends whole.
TEST_F(ZipExtractionStops, AStartDuringAnotherPlayersExtractionLeavesItAlone) {
    const StepHookRemoved removed;
    for (const ZipExtractionStep& at : {ZipExtractionStep{ZipStep::Writing, 5, 2},
                                        ZipExtractionStep{ZipStep::Committing, 0, ZipCommitPoint}}) {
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
            if (step == ZipExtractionStep{ZipStep::Committing, 4, ZipEntryGoesInPlace})
                fs::create_directories(game_ / "dest/deep/er/c.bin");
            if (step == ZipExtractionStep{ZipStep::GoingBack, 3, ZipAtEntry})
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

// A power loss while an extraction is taken back, once every entry is back and some of the staged files
// have gone (the file system's own journal committed since, the journal's state not yet written back):
// the next start settles it whole, saying nothing. The power loss is emulated on a file system of the
// test's own (ext4 on a loop device), mounted over the test's folder and shut down without flushing
// what it has not committed, then mounted again. Run where the test may mount (root, a loop device,
// mkfs.ext4), in a child process whose mounts are its own.
TEST_F(ZipExtractionStops, APowerLossAsAnExtractionGoesBackIsSettledAtTheNextStart) {
    if (geteuid() != 0) GTEST_SKIP() << "a file system of the test's own needs root";
    if (RunQuietly({"sh", "-c", "command -v mkfs.ext4 && command -v losetup"}) != 0)
        GTEST_SKIP() << "no ext4 tools";
    const fs::path image = scratch_.Path() / "disk.img";
    {
        std::ofstream(image).close();
        fs::resize_file(image, std::uintmax_t{32} << 20);
    }
    if (RunQuietly({"mkfs.ext4", "-F", "-q", image.string()}) != 0) GTEST_SKIP() << "mkfs.ext4 failed";
    const std::string device = OutputOf("losetup -f --show " + image.string());
    if (device.empty()) GTEST_SKIP() << "no loop device";
    const StepHookRemoved removed;
    const std::string notMounted = "no file system could be mounted";
    const std::optional<std::string> said = TestSupport::InOwnMountNamespace(scratch_.Path() / "said", [&] {
        const std::string folder = scratch_.Path().string();
        if (mount(device.c_str(), folder.c_str(), "ext4", 0, nullptr) != 0) return notMounted;
        // The disk is small: the room the extraction keeps free is too (in this child process alone).
        g_ZipFreeSpaceMargin = std::uint64_t{1} << 20;
        TestSupport::WriteText(zip_, MakeZip(entries_), TestSupport::Folders::Made);
        // The game folder as it stood before, on the disk.
        MakeGameFolder();
        if (const int disk = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); disk >= 0) {
            syncfs(disk);
            close(disk);
        }
        g_AtEveryStep = [&](const ZipExtractionStep& step) {
            // An entry (sub/b.txt) cannot be put in place: the extraction goes back.
            if (step == ZipExtractionStep{ZipStep::Committing, 3, ZipEntryGoesInPlace}) {
                fs::remove(game_ / "dest/sub/b.txt");
                fs::create_directory(game_ / "dest/sub/b.txt");
            }
            // Every entry back, the staged files of the first two (old.txt among them) gone: the file
            // system commits its journal (another file made and kept), and the power goes.
            if (step == ZipExtractionStep{ZipStep::RemovingStaged, 2, ZipAtEntry}) {
                const int other =
                    open((scratch_.Path() / "other").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
                fsync(other);
                // The file system's shut-down (FS_IOC_SHUTDOWN), its log not flushed.
                std::uint32_t logNotFlushed = 2;
                if (ioctl(other, _IOR('X', 125, std::uint32_t), &logNotFlushed) != 0)
                    TestSupport::WriteText(scratch_.Path() / "not shut down", "");
                close(other);
            }
        };
        const bool killed = KilledAt({ZipStep::RemovingStaged, 2, ZipAtEntry}, [&] { Extract(); });
        g_AtEveryStep = nullptr;
        umount(folder.c_str());
        if (!killed) return std::string("not killed where the power goes");
        if (mount(device.c_str(), folder.c_str(), "ext4", 0, nullptr) != 0 ||
            fs::exists(scratch_.Path() / "not shut down"))
            return notMounted;
        std::string text = "settled: " + Settle() + "\n";
        std::map<std::string, std::string> back = Before();
        back["dest/sub/b.txt"] = "755 folder";
        if (TreeOf(game_) != back) text += "the game folder is not as before\n";
        umount(folder.c_str());
        return text;
    });
    RunQuietly({"losetup", "-d", device});
    if (!said || *said == notMounted)
        GTEST_SKIP() << "no mount namespace, ext4 mount or shut-down of the test's own";
    EXPECT_EQ(*said, "settled: \n");
}

} // namespace

// The descriptors an extraction holds stay within a share of those the process may still open, however
// many folders its entries go into and however many the process holds already (a launcher's, the
// game's files, sounds and fonts): holding folders is a speed-up only, and where no descriptor is left
// for one the extraction reaches it again by its path. A zip of 300 folders, half of them standing with
// files it replaces, extracts whole and leaves nothing of its own under a limit of 1,024 with 500 open
// already, and with six descriptors to spare, all it needs at once (the archive, the journal and its
// folder, and an entry's folder, stage folder and file; those it keeps in reserve for its settling, and
// the folders its whole-file writes hold as cleaned, let go where nothing else is left to let go of);
// so does one of 1,500 entries in those folders under a limit of 64. With fewer to spare, it stops, says
// the system's reason (also where the archive cannot be opened for it), and is taken back. Each runs in a
// child process, whose limit and descriptors go with it (the folders the process holds for its whole-file
// writes let go first, so that it holds what it needs alone); the descriptors to spare are the free numbers
// below the limit, whatever the process inherited above it.
TEST_F(ZipExtractionStops, AnExtractionIntoManyFoldersHoldsFewDescriptors) {
    const auto openNow = [] { return static_cast<int>(TestSupport::OpenDescriptorCount()); };
    const struct {
        const char* Name;
        int Spare;     // descriptors free below the limit, or
        int Limit;     // the limit, with
        int Open;      // this many open first
        int PerFolder; // entries
        bool Whole;
    } cases[] = {
        {"six to spare", 6, 0, 0, 1, true},
        {"500 open under a limit of 1,024", 0, 1024, 500, 1, true},
        {"1,500 entries under a limit of 64", 0, 64, 0, 5, true},
        {"five to spare", 5, 0, 0, 1, false},
        {"one to spare", 1, 0, 0, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<ZipEntry> entries;
        for (int k = 0; k < 300; ++k)
            for (int n = 0; n < c.PerFolder; ++n)
                entries.push_back(
                    {"f" + std::to_string(k) + "/" + (n == 0 ? "a" : std::to_string(n)) + ".txt",
                     "new " + std::to_string(k)});
        TestSupport::WriteText(zip_, MakeZip(entries));
        fs::remove_all(game_);
        fs::create_directories(game_ / "dest");
        for (int k = 0; k < 300; k += 2)
            TestSupport::WriteText(game_ / "dest" / ("f" + std::to_string(k)) / "a.txt", "old",
                                   TestSupport::Folders::Made);
        const auto before = TreeOf(game_);
        // The child's outcome: 0 whole, 1 stopped with too many files open said, 2 stopped otherwise.
        const pid_t child = fork();
        if (child == 0) {
            Win32::ForgetCleanedFolders();
            while (openNow() < c.Open)
                if (open("/dev/null", O_RDONLY) < 0) _exit(3);
            const auto most =
                static_cast<rlim_t>(c.Limit != 0 ? c.Limit : TestSupport::LimitWithSpareDescriptors(c.Spare));
            const rlimit limit{most, most};
            if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(3);
            ZipExtractionStop stop;
            if (Extract(&stop)) _exit(0);
            _exit(stop.Error == EMFILE || stop.FolderNotMade == EMFILE ? 1 : 2);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        if (c.Whole) {
            EXPECT_EQ(WEXITSTATUS(status), 0);
            std::map<std::string, std::string> whole = before;
            for (const ZipEntry& entry : entries) {
                whole["dest/" + entry.Name.substr(0, entry.Name.find('/'))] = "755 folder";
                whole["dest/" + entry.Name] = "644 " + entry.Data;
            }
            EXPECT_EQ(TreeOf(game_), whole);
        } else {
            EXPECT_EQ(WEXITSTATUS(status), 1);
            EXPECT_EQ(TreeOf(game_), before);
        }
    }
}

// Thousands of journals (extractions killed as they began, each with a folder it made) are settled one
// at a time, each read in parts: a start under a limit of a few dozen descriptors settles every one,
// saying nothing, and leaves none of them or their folders. Run in a child process, whose limit goes
// with it.
TEST_F(ZipExtractionStops, ThousandsOfJournalsAreSettledOneAtATime) {
    fs::remove_all(game_);
    fs::create_directories(game_);
    constexpr int Journals = 2000;
    for (int k = 0; k < Journals; ++k) {
        char stamp[17];
        std::snprintf(stamp, sizeof stamp, "%016x", k);
        const std::string made = "made" + std::to_string(k);
        fs::create_directories(game_ / made);
        fs::create_directories(game_ / (".zolk-stage-" + std::string(stamp)) /
                               (".zolk-stage-" + std::string(stamp) + "-0"));
        TestSupport::WriteText(game_ / (".zolk-journal-" + std::string(stamp)),
                               "ZOLK ZIP JOURNAL 1\t" + std::string(stamp) + "\t" + std::to_string(k) +
                                   "\tP\nF\t" + made + "\n");
    }
    const pid_t child = fork();
    if (child == 0) {
        const auto most = static_cast<rlim_t>(TestSupport::LimitWithSpareDescriptors(40));
        const rlimit limit{most, most};
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(3);
        _exit(Settle().empty() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(TreeOf(game_), (std::map<std::string, std::string>{}));
}

// An entry goes in place by one exchange with what stands there: a file the game writes into the place
// once what stood there is set aside (a whole-file write: a new file renamed into the place) is what
// stands there once the extraction ends, not lost to the entry's rename.
TEST_F(ZipExtractionStops, AFileTheGameWritesIntoAPlaceAsItsEntryGoesInIsNotLost) {
    const StepHookRemoved removed;
    MakeGameFolder();
    g_AtEveryStep = [&](const ZipExtractionStep& step) {
        if (step != ZipExtractionStep{ZipStep::Committing, 3, ZipEntrySetAside}) return;
        TestSupport::WriteText(game_ / "dest/sub/b.txt.new", "the game's, written meanwhile");
        fs::rename(game_ / "dest/sub/b.txt.new", game_ / "dest/sub/b.txt");
    };
    EXPECT_TRUE(Extract());
    g_AtEveryStep = nullptr;
    std::map<std::string, std::string> expected = Whole();
    expected["dest/sub/b.txt"] = "644 the game's, written meanwhile";
    EXPECT_EQ(TreeOf(game_), expected);
    EXPECT_EQ(Settle(), "");
}

// An extraction writes no journal that a start would refuse to read: where its journal would name more
// folders or hold more bytes than a start reads (the limits lowered here), it stops as it would write
// the record, says why, and is taken back, leaving nothing of its own.
TEST_F(ZipExtractionStops, AnExtractionStopsWhereItsJournalWouldPassWhatAStartReads) {
    const StepHookRemoved removed;
    const ZipJournalLimits saved = g_ZipJournalWriteLimits;
    // The journal's size as the staged files are to be told (the extraction's last record).
    MakeGameFolder();
    std::uintmax_t beforeTheStagedFiles = 0;
    g_AtEveryStep = [&](const ZipExtractionStep& step) {
        if (step != ZipExtractionStep{ZipStep::Committing, 0, ZipCommitPoint}) return;
        for (const auto& entry : fs::directory_iterator(game_))
            if (IsZipJournalName(entry.path().filename().string()))
                beforeTheStagedFiles = fs::file_size(entry.path());
    };
    ASSERT_TRUE(Extract());
    g_AtEveryStep = nullptr;
    ASSERT_GT(beforeTheStagedFiles, 0u);
    const struct {
        const char* Name;
        std::size_t Folders;
        std::uint64_t Bytes;
        bool FolderNotMade; // else the file
    } cases[] = {
        {"no folder record", 0, ZipJournalSizeLimit, true},
        {"no room for the plan", ZipJournalFolderLimit, 16, false},
        {"no room for the staged files", ZipJournalFolderLimit, beforeTheStagedFiles, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        MakeGameFolder();
        g_ZipJournalWriteLimits.Folders = c.Folders;
        g_ZipJournalWriteLimits.Bytes = c.Bytes;
        ZipExtractionStop stop;
        EXPECT_FALSE(Extract(&stop));
        g_ZipJournalWriteLimits = saved;
        EXPECT_EQ(c.FolderNotMade ? stop.FolderNotMade : stop.Error, EFBIG);
        EXPECT_EQ(TreeOf(game_), Before());
        EXPECT_EQ(Settle(), "");
    }
}

// An entry that cannot be put in place (a folder made in its place meanwhile) where going back cannot
// be told in the journal either (its state's write fails): the extraction stays committed as it stands,
// and says that the next start settles it, and not that replaced files are put back; the next start
// completes it, saying nothing.
TEST_F(ZipExtractionStops, AnExtractionWhoseGoingBackCannotBeToldIsLeftForTheNextStart) {
    const StepHookRemoved removed;
    MakeGameFolder();
    g_AtEveryStep = [&](const ZipExtractionStep& step) {
        if (step != ZipExtractionStep{ZipStep::Committing, 1, ZipEntryGoesInPlace}) return;
        fs::remove(game_ / "dest/old.txt");
        fs::create_directory(game_ / "dest/old.txt");
        // The journal's state can no longer be written: its descriptor reads only.
        MakeHeldZipJournalsReadOnly();
    };
    ZipExtractionStop stop;
    EXPECT_FALSE(Extract(&stop));
    g_AtEveryStep = nullptr;
    EXPECT_TRUE(stop.LeftCommitted);
    EXPECT_TRUE(stop.NotPutBack.empty());
    EXPECT_EQ(stop.File, g_GameFolder + "dest/old.txt");
    EXPECT_EQ(stop.Error, EISDIR);
    fs::remove(game_ / "dest/old.txt");
    EXPECT_EQ(Settle(), "");
    std::map<std::string, std::string> whole = Whole();
    EXPECT_EQ(TreeOf(game_), whole);
}

// A start that takes back an extraction that was not committed and cannot remove a folder it made (a
// file system mounted on it) says so and keeps the journal; the start after it, with the folder free
// again, removes it and the journal, saying nothing. Run where the test may mount (root), in a child
// process whose mounts are its own.
TEST_F(ZipExtractionStops, AJournalStaysUntilEveryFolderItMadeIsRemoved) {
    if (geteuid() != 0) GTEST_SKIP() << "a file system of the test's own needs root";
    const StepHookRemoved removed;
    MakeGameFolder();
    ASSERT_TRUE(KilledAt({ZipStep::Writing, 5, 2}, [&] { Extract(); }));
    const std::string notMounted = "no file system could be mounted";
    const std::optional<std::string> said = TestSupport::InOwnMountNamespace(scratch_.Path() / "said", [&] {
        const fs::path made = game_ / "dest/new";
        if (mount("tmpfs", made.c_str(), "tmpfs", 0, "size=64k,mode=755") != 0) return notMounted;
        std::string text = "mounted: " + Settle() + "\n";
        for (const auto& entry : fs::directory_iterator(game_))
            if (IsZipJournalName(entry.path().filename().string())) text += "journal kept\n";
        umount(made.c_str());
        text += "free: " + Settle() + "\n";
        if (TreeOf(game_) != Before()) text += "the game folder is not as before\n";
        return text;
    });
    if (!said || *said == notMounted) GTEST_SKIP() << "no mount namespace or file system of the test's own";
    EXPECT_EQ(*said,
              "mounted: \"dest/new\" of an interrupted zip extraction cannot be settled and stays as it is " +
                  WriteErrorNote(EBUSY) + "\njournal kept\nfree: \n");
}

// An extraction short of descriptors makes no folder that its journal does not record and note first:
// with every other folder missing and twelve descriptors to spare (so that holding a folder fails now and
// then, and the folders held are let go), killed once every entry's folders are made, the next start
// leaves the game folder as it was. Run in a child process, whose limit goes with it.
TEST_F(ZipExtractionStops, AFolderMadeShortOfDescriptorsIsRecordedAndNotedFirst) {
    const StepHookRemoved removed;
    constexpr std::size_t Folders = 40;
    std::vector<ZipEntry> entries;
    for (std::size_t k = 0; k < Folders; ++k) entries.push_back({"f" + std::to_string(k) + "/0.txt", "new"});
    TestSupport::WriteText(zip_, MakeZip(entries));
    fs::remove_all(game_);
    fs::create_directories(game_ / "dest");
    for (std::size_t k = 0; k < Folders; k += 2)
        TestSupport::WriteText(game_ / "dest" / ("f" + std::to_string(k)) / "0.txt", "old",
                               TestSupport::Folders::Made);
    const auto before = TreeOf(game_);
    ASSERT_TRUE(KilledAt({ZipStep::Writing, Folders - 1, 1}, [&] {
        Win32::ForgetCleanedFolders();
        const auto most = static_cast<rlim_t>(TestSupport::LimitWithSpareDescriptors(12));
        const rlimit limit{most, most};
        if (setrlimit(RLIMIT_NOFILE, &limit) == 0) Extract();
    }));
    EXPECT_EQ(Settle(), "");
    EXPECT_EQ(TreeOf(game_), before);
}

// A place that its journal cannot name (its folder reached through a link that stays in the game folder,
// to a folder whose name holds a control character) stops the extraction with a reason that says so (a
// place no journal may name), not as a place that is missing: for an entry there, and for a folder to be
// made there. Nothing is left, and the next start says nothing.
TEST_F(ZipExtractionStops, APlaceItsJournalCannotNameIsSaidForWhatItIs) {
    const struct {
        const char* Entry;
        bool Folder; // the folder to be made is refused, else the entry
    } cases[] = {{"sub/a.txt", false}, {"sub/new/a.txt", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Entry);
        TestSupport::WriteText(zip_, MakeZip({{c.Entry, "alpha"}}));
        MakeGameFolder();
        fs::remove_all(game_ / "dest/sub");
        TestSupport::WriteText(game_ / "dest/d\x02/keep.txt", "the user's", TestSupport::Folders::Made);
        fs::create_directory_symlink("d\x02", game_ / "dest/sub");
        const auto before = TreeOf(game_);
        ZipExtractionStop stop;
        EXPECT_FALSE(Extract(&stop));
        EXPECT_EQ(stop.File, g_GameFolder + "dest/" + c.Entry);
        EXPECT_EQ(c.Folder ? stop.FolderNotMade : stop.Error, EINVAL);
        EXPECT_EQ(TreeOf(game_), before);
        EXPECT_EQ(Settle(), "");
    }
}

// The folders an extraction makes in one folder cost it few listings of that folder each as it writes,
// however many it makes there (a lookup of a missing name lists its folder, to match its letter case):
// the folder is listed for the lookup of the entry's folder and for its making, and for nothing else
// (the listings counted as the reads of the folder itself, from the first entry's write on).
TEST_F(ZipExtractionStops, TheFoldersMadeInOneFolderAreLookedUpFewTimesEach) {
    const StepHookRemoved removed;
    constexpr std::size_t Folders = 64;
    std::vector<ZipEntry> entries;
    for (std::size_t k = 0; k < Folders; ++k) entries.push_back({"f" + std::to_string(k) + "/a.txt", "new"});
    TestSupport::WriteText(zip_, MakeZip(entries));
    fs::remove_all(game_);
    fs::create_directories(game_ / "dest");
    const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    // A listing reads the folder (its reads told as one until it is closed): opens and closes watched
    // too, as the events of the same kind that follow one another are told as one.
    ASSERT_GE(inotify_add_watch(watch, (game_ / "dest").c_str(), IN_ACCESS | IN_OPEN | IN_CLOSE), 0);
    std::size_t listed = 0;
    const auto count = [&] {
        alignas(inotify_event) char events[4096];
        for (ssize_t got; (got = read(watch, events, sizeof events)) > 0;)
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                if (event->len == 0 && (event->mask & IN_ACCESS) != 0) ++listed;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
    };
    bool writing = false;
    g_AtEveryStep = [&](const ZipExtractionStep& step) {
        if (writing || step.Pass != ZipStep::Writing) return;
        writing = true;
        count();
        listed = 0;
    };
    EXPECT_TRUE(Extract());
    count();
    close(watch);
    EXPECT_TRUE(writing);
    EXPECT_LE(listed, 2 * Folders);
}

// An extraction begun has noted every folder the download made before it (in the folder that holds it),
// so that a start after a kill removes each, empty: where a note cannot be made (too few descriptors
// left), it does not begin, and leaves nothing; the folder stays the download's. Tried with each number
// of descriptors to spare up to what the extraction needs, each run in a child process (whose limit goes
// with it) killed as the extraction begins to write.
TEST_F(ZipExtractionStops, AnExtractionBegunHasNotedEveryFolderTheDownloadMade) {
    const StepHookRemoved removed;
    MakeGameFolder();
    const auto before = TreeOf(game_);
    const fs::path made = game_ / "dest/made";
    bool begun = false;
    for (int spare = 1; spare <= 12; ++spare) {
        SCOPED_TRACE(spare);
        std::vector<DownloadMadeFolder> folders;
        ASSERT_EQ(MakeDownloadFolder(made.string(), &folders), 0);
        const bool killed = KilledAt({ZipStep::Writing, 0, 0}, [&] {
            Win32::ForgetCleanedFolders();
            const auto most = static_cast<rlim_t>(TestSupport::LimitWithSpareDescriptors(spare));
            const rlimit limit{most, most};
            if (setrlimit(RLIMIT_NOFILE, &limit) == 0)
                ExtractZipFile(zip_.string(), made.string() + "\\", nullptr, nullptr, -1, &folders);
        });
        begun = begun || killed;
        EXPECT_EQ(Settle(), "");
        EXPECT_EQ(fs::exists(made), !killed);
        fs::remove_all(made);
        EXPECT_EQ(TreeOf(game_), before);
    }
    EXPECT_TRUE(begun);
}
