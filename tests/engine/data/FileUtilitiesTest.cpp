#include "data/FileUtilities.h"

#include "core/RunValues.h"
#include "data/DataErrorReport.h"
#include "data/DataPaths.h"
#include "data/GameIni.h"
#include "translation/MessageTranslation.h"

#include "platform/win32/Win32FileGuard.h"
#include "platform/win32/Win32Testing.h"

#include "DataTestSupport.h"
#include "tests/TestSupport/FileContents.h"
#include "tests/TestSupport/TempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

using namespace DataTest;
using namespace TestSupport;

namespace fs = std::filesystem;

TEST(FileUtilitiesTest, IsSafeRelativePath) {
    struct Case {
        const char* Path;
        bool Normal;
        bool Strict;
    } cases[] = {
        {"Data/x.png", true, true},
        {"Save\\SaveData01.sav", true, true},
        {"C:/x", false, false},
        {"//server/x", false, false},
        {"\\\\server\\x", false, false},
        {"a/../b", false, false},
        {"./x", false, false},
        {"100%", false, false},
        {"..\\x", false, false},
        // Mended: ".." components and absolute paths are refused in both modes.
        {"..", false, false},
        {"../x", false, false},
        {"/etc/passwd", false, false},
        {"\\Windows\\x", false, false},
        {"a/..", false, false},
        {"", true, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsSafeRelativePath(c.Path, 0), c.Normal) << c.Path;
        EXPECT_EQ(IsSafeRelativePath(c.Path, 1), c.Strict) << c.Path;
    }
}

// A command's text as the file name it names: a backslash held as a marker (as a string variable
// holds "Save\\old.txt" once its codes were expanded) or doubled separates folders as one "\\";
// other argument-free markers come back as their codes and six-byte markers go; a name's raw bytes
// outside UTF-8 come out as their escapes (the bytes the file layer opens for them), a double-byte
// character of code page 932 whole, so that a trail byte 0x5C (held as a marker or as it is) stays in
// its name; escapes stay as they are.
TEST(FileUtilitiesTest, FileNameOfTextIsTheNameTheFileLayerOpens) {
    const std::string marker("\x01\x02\x01", 3);
    const struct {
        std::string Text, Name;
    } cases[] = {
        {"Save" + marker + "old.txt", "Save\\old.txt"},
        {"Save\\\\old.txt", "Save\\old.txt"},
        {"Save" + marker + marker + "old.txt", "Save\\old.txt"},
        {"Save/old.txt", "Save/old.txt"},
        {"\x01\x02\x13Title.png", "<L>Title.png"},
        {"a" + std::string("\x01\x05\x03\x0E\x22\x01") + "b.png", "ab.png"},
        {"\x83\x5A" + marker + "\x95.sav",
         EscapedNameByte('\x83') + EscapedNameByte('Z') + "\\" + EscapedNameByte('\x95') + ".sav"},
        // "ソ" is 0x83 0x5C: its trail byte as expansion holds it, as a string variable holds it,
        // and before a backslash that does separate.
        {"TW/\x83" + marker + ".txt", "TW/" + EscapedNameByte('\x83') + EscapedNameByte('\\') + ".txt"},
        {"TW/\x83\x01\x02\x0E" + std::string("txt"),
         "TW/" + EscapedNameByte('\x83') + EscapedNameByte('\\') + ".txt"},
        {"TW/\x83\\.txt", "TW/" + EscapedNameByte('\x83') + EscapedNameByte('\\') + ".txt"},
        {"\x83\\" + marker + "a.txt", EscapedNameByte('\x83') + EscapedNameByte('\\') + "\\a.txt"},
        {EscapedNameByte('\x83') + marker + "a", EscapedNameByte('\x83') + "\\a"},
        {EscapedNameByte('G') + "ame.ini", EscapedNameByte('G') + "ame.ini"},
        {"セーブ" + marker + "一.sav", "セーブ\\一.sav"},
    };
    for (const auto& c : cases) EXPECT_EQ(FileNameOfText(c.Text), c.Name) << c.Text;
}

class FolderTest : public ::testing::Test {
protected:
    void SetUp() override { saved_ = fs::current_path(); }
    void TearDown() override { fs::current_path(saved_); }
    TempFolder folder_;

private:
    fs::path saved_;
};

TEST_F(FolderTest, CreateDirectoryPathCreatesTheFoldersOfThePath) {
    EXPECT_EQ(CreateDirectoryPath("Save\\SaveData01.sav", folder_.Slashed()), "SaveData01.sav");
    EXPECT_TRUE(fs::is_directory(folder_.File("Save")));

    EXPECT_EQ(CreateDirectoryPath("a/../b/c.txt", folder_.Slashed()), "c.txt");
    EXPECT_TRUE(fs::is_directory(folder_.File("a/b")));
    EXPECT_FALSE(fs::exists(folder_.File("b")));

    EXPECT_EQ(CreateDirectoryPath("plain.txt", folder_.Slashed()), "plain.txt");
    EXPECT_EQ(CreateDirectoryPath("../../escape/x", folder_.Slashed()), "x");
    EXPECT_TRUE(fs::is_directory(folder_.File("escape")));
    // The base folder is the current folder afterwards.
    EXPECT_TRUE(fs::equivalent(fs::current_path(), folder_.Slashed()));
}

// Paths are looked up as a game's Windows paths name them: of the kind asked for, without regard
// to letter case where the exact name is missing, with "\\" as "/", and a link as what it leads to
// (a link to nothing is nothing).
TEST_F(FolderTest, PathExistsFindsWhatStandsThereOfTheKindAskedFor) {
    fs::create_directories(folder_.File("Data/BasicData"));
    WriteBytes(folder_.File("Data/BasicData/Game.dat"), {1});
    fs::create_symlink(folder_.File("Data"), folder_.File("Linked"));
    fs::create_symlink(folder_.File("missing"), folder_.File("Dangling"));
    const struct {
        const char* Path;
        bool Any, File, Folder;
    } cases[] = {
        {"Data", true, false, true},
        {"data\\BASICDATA", true, false, true},
        {"Data/BasicData/Game.dat", true, true, false},
        {"DATA\\basicdata\\game.DAT", true, true, false},
        {"Linked/BasicData/Game.dat", true, true, false},
        {"Linked", true, false, true},
        {"Data/Game.dat", false, false, false},
        {"Data/BasicData/Game.dat/Inner", false, false, false},
        {"Dangling", false, false, false},
        {"Dat?", false, false, false},
    };
    for (const auto& c : cases) {
        const std::string path = folder_.File(c.Path);
        EXPECT_EQ(PathExists(path), c.Any) << c.Path;
        EXPECT_EQ(PathExists(path, PathKind::File), c.File) << c.Path;
        EXPECT_EQ(PathExists(path, PathKind::Folder), c.Folder) << c.Path;
    }
    EXPECT_FALSE(PathExists(""));
}

TEST_F(FolderTest, MoveDirectoryTreeMovesEveryEntry) {
    fs::create_directories(folder_.File("from/sub/deeper"));
    WriteBytes(folder_.File("from/a.txt"), {1});
    WriteBytes(folder_.File("from/sub/b.txt"), {2});
    WriteBytes(folder_.File("from/sub/deeper/c.txt"), {3});
    WriteBytes(folder_.File("from/.hidden"), {4});
    fs::create_directories(folder_.File("to"));
    WriteBytes(folder_.File("to/a.txt"), {9});

    EXPECT_TRUE(MoveDirectoryTree(folder_.File("from"), folder_.File("to")));
    EXPECT_EQ(ReadBytes(folder_.File("to/a.txt")), (std::vector<std::uint8_t>{1}));
    EXPECT_EQ(ReadBytes(folder_.File("to/sub/deeper/c.txt")), (std::vector<std::uint8_t>{3}));
    EXPECT_FALSE(fs::exists(folder_.File("from/sub")));
    EXPECT_FALSE(fs::exists(folder_.File("to/.hidden")));
    EXPECT_TRUE(fs::exists(folder_.File("from/.hidden")));

    EXPECT_FALSE(MoveDirectoryTree(folder_.File("missing"), folder_.File("to")));
    EXPECT_FALSE(MoveDirectoryTree(folder_.File("to"), folder_.File("TO/")));
    EXPECT_FALSE(MoveDirectoryTree("", folder_.File("to")));
    EXPECT_FALSE(MoveDirectoryTree(folder_.File(std::string(300, 'd')), folder_.File("to")));

    // Paths longer than 260 characters move as well.
    const std::string deep = folder_.File(std::string(200, 'd') + "/" + std::string(100, 'e'));
    fs::create_directories(deep + "/from/sub");
    WriteBytes(deep + "/from/sub/f.txt", {5});
    EXPECT_TRUE(MoveDirectoryTree(deep + "/from", deep + "/to"));
    EXPECT_EQ(ReadBytes(deep + "/to/sub/f.txt"), (std::vector<std::uint8_t>{5}));
}

// The move reaches every entry of the destination by its name in the folder it holds, following no
// link (as the start-up merge of the download's work folder into the data folder does): a link in a
// file's place is replaced, never written through (here one to the settings file); one in a folder's
// place (here to the game folder itself) keeps the entries that would go below it, and a link in the
// source stays, each noted with why. A file of the data folder's own is replaced as the merge means.
TEST_F(FolderTest, MoveDirectoryTreeFollowsNoLink) {
    const fs::path game = folder_.Path() / "game";
    const fs::path data = game / "Data";
    const fs::path work = data / "_NetDownloadData";
    WriteText(game / "Game.ini", "settings", Folders::Made);
    WriteText(game / "notes.txt", "the user's notes");
    WriteText(data / "BasicData/Game.dat", "game data", Folders::Made);
    WriteText(work / "BasicData/Game.dat", "updated game data", Folders::Made);
    WriteText(work / "settings.txt", "arrived");
    WriteText(work / "up/Game.ini", "arrived", Folders::Made);
    fs::create_symlink(game / "Game.ini", data / "settings.txt");
    fs::create_symlink(game, data / "up");
    fs::create_symlink(game / "notes.txt", work / "notes.txt");
    SetProgramPath((game / "player").string());
    std::vector<EntryNotMoved> notMoved;
    EXPECT_FALSE(MoveDirectoryTree(work.string(), data.string(), &notMoved));
    SetProgramPath("");
    EXPECT_EQ(ReadText(game / "Game.ini"), "settings");
    EXPECT_EQ(ReadText(game / "notes.txt"), "the user's notes");
    EXPECT_EQ(ReadText(data / "BasicData/Game.dat"), "updated game data");
    EXPECT_FALSE(fs::is_symlink(data / "settings.txt"));
    EXPECT_EQ(ReadText(data / "settings.txt"), "arrived");
    EXPECT_TRUE(fs::is_symlink(data / "up"));
    EXPECT_EQ(ReadText(work / "up/Game.ini"), "arrived");
    EXPECT_TRUE(fs::is_symlink(work / "notes.txt"));
    ASSERT_EQ(notMoved.size(), 2u);
    EXPECT_EQ(notMoved[0].Name, "notes.txt");
    EXPECT_EQ(notMoved[0].Error, ELOOP);
    EXPECT_EQ(notMoved[1].Name, "up");
    EXPECT_EQ(notMoved[1].Error, ENOTDIR);
}

// An entry of the work folder whose name holds a control character, a file or a folder, stays there,
// noted, as no write makes such a name in the game folder; the rest moves.
TEST_F(FolderTest, MoveDirectoryTreeMakesNoNameWithAControlCharacter) {
    const fs::path game = folder_.Path() / "game";
    const fs::path data = game / "Data";
    const fs::path work = data / "_NetDownloadData";
    WriteText(work / "b\x02.txt", "refused", Folders::Made);
    WriteText(work / "d\x01/x.txt", "refused", Folders::Made);
    WriteText(work / "ok.txt", "arrived");
    SetProgramPath((game / "player").string());
    std::vector<EntryNotMoved> notMoved;
    EXPECT_FALSE(MoveDirectoryTree(work.string(), data.string(), &notMoved));
    SetProgramPath("");
    EXPECT_EQ(ReadText(data / "ok.txt"), "arrived");
    EXPECT_FALSE(fs::exists(fs::symlink_status(data / "b\x02.txt")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(data / "d\x01")));
    EXPECT_EQ(ReadText(work / "b\x02.txt"), "refused");
    EXPECT_EQ(ReadText(work / "d\x01/x.txt"), "refused");
    ASSERT_EQ(notMoved.size(), 2u);
    for (const EntryNotMoved& entry : notMoved) EXPECT_EQ(entry.Error, EINVAL) << entry.Name;
}

namespace {

// Every entry below folder, links not followed, relative to it and sorted: a file with its text, a
// folder with "/", a link with where it leads, anything else as "(other)".
std::vector<std::string> EntriesBelow(const fs::path& folder) {
    std::vector<std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().lexically_relative(folder).generic_string();
        const fs::file_status status = entry.symlink_status();
        entries.push_back(fs::is_symlink(status)     ? name + " -> " + fs::read_symlink(entry.path()).string()
                          : fs::is_directory(status) ? name + "/"
                          : fs::is_regular_file(status) ? name + " " + ReadText(entry.path())
                                                        : name + " (other)");
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

// What the test swaps in under a judged entry's name: the entry judged is set aside as "aside" in
// its folder, and Put makes the new one.
struct JudgedEntrySwap {
    const char* Entry; // the name whose judgement is followed by the swap
    void (*Put)(int folder, const char* name, const fs::path& outside);
};
const JudgedEntrySwap* g_JudgedEntrySwap = nullptr;
fs::path g_SwapOutside;

void SwapJudgedEntry(MoveStep step, int folder, const std::string& name) {
    if (step != MoveStep::Judged || g_JudgedEntrySwap == nullptr || name != g_JudgedEntrySwap->Entry) return;
    ASSERT_EQ(renameat(folder, name.c_str(), folder, "aside"), 0);
    g_JudgedEntrySwap->Put(folder, name.c_str(), g_SwapOutside);
    g_JudgedEntrySwap = nullptr;
}

} // namespace

// The move moves what it judged. Whatever is swapped in under a judged entry's name before the move
// takes it (a link to a file outside the game folder, a link to a folder, a folder or a FIFO in a
// file's place; a link to a folder outside in a folder's place) stays in the source, noted as not
// moved: nothing but the files judged lands in the destination, nothing outside is touched, and the
// rest moves on. The entries that move from a folder are those of the folder judged.
TEST_F(FolderTest, MoveDirectoryTreeMovesOnlyTheEntriesItJudged) {
    const fs::path game = folder_.Path() / "game", outside = folder_.Path() / "outside";
    const fs::path data = game / "Data", work = data / "_NetDownloadData";
    WriteText(outside / "secret.txt", "outside", Folders::Made);
    WriteText(outside / "folder/inner.txt", "inner", Folders::Made);
    const std::vector<std::string> outsideBefore = EntriesBelow(outside);
    const auto linkTo = [](const fs::path& target) { return " -> " + target.string(); };
    const JudgedEntrySwap swaps[] = {
        {"arrived.txt", [](int folder, const char* name,
                           const fs::path& out) { symlinkat((out / "secret.txt").c_str(), folder, name); }},
        {"arrived.txt", [](int folder, const char* name,
                           const fs::path& out) { symlinkat((out / "folder").c_str(), folder, name); }},
        {"arrived.txt", [](int folder, const char* name, const fs::path&) { mkdirat(folder, name, 0777); }},
        {"arrived.txt", [](int folder, const char* name, const fs::path&) { mkfifoat(folder, name, 0666); }},
        {"sub", [](int folder, const char* name,
                   const fs::path& out) { symlinkat((out / "folder").c_str(), folder, name); }},
    };
    const struct {
        std::vector<std::string> Data, Work;
    } expected[] = {
        {{"next.txt next", "sub/", "sub/x.txt x"},
         {"arrived.txt" + linkTo(outside / "secret.txt"), "aside arrived"}},
        {{"next.txt next", "sub/", "sub/x.txt x"},
         {"arrived.txt" + linkTo(outside / "folder"), "aside arrived"}},
        {{"next.txt next", "sub/", "sub/x.txt x"}, {"arrived.txt/", "aside arrived"}},
        {{"next.txt next", "sub/", "sub/x.txt x"}, {"arrived.txt (other)", "aside arrived"}},
        {{"arrived.txt arrived", "next.txt next", "sub/", "sub/x.txt x"},
         {"aside/", "sub" + linkTo(outside / "folder")}},
    };
    SetProgramPath((game / "player").string());
    SetMoveJudgedEntryHook(&SwapJudgedEntry);
    g_SwapOutside = outside;
    for (std::size_t n = 0; n < std::size(swaps); ++n) {
        SCOPED_TRACE(n);
        fs::remove_all(game);
        fs::create_directories(data);
        WriteText(work / "arrived.txt", "arrived", Folders::Made);
        WriteText(work / "next.txt", "next");
        WriteText(work / "sub/x.txt", "x", Folders::Made);
        g_JudgedEntrySwap = &swaps[n];
        std::vector<EntryNotMoved> notMoved;
        EXPECT_FALSE(MoveDirectoryTree(work.string(), data.string(), &notMoved));
        EXPECT_EQ(g_JudgedEntrySwap, nullptr);
        std::vector<std::string> noted;
        for (const EntryNotMoved& entry : notMoved)
            noted.push_back(entry.Name + " " + std::strerror(entry.Error));
        EXPECT_EQ(noted, std::vector<std::string>{swaps[n].Entry + std::string(" ") + std::strerror(EAGAIN)});
        std::vector<std::string> inData = EntriesBelow(data);
        std::erase_if(inData, [](const std::string& entry) { return entry.starts_with("_NetDownloadData"); });
        EXPECT_EQ(inData, expected[n].Data);
        EXPECT_EQ(EntriesBelow(work), expected[n].Work);
        EXPECT_EQ(EntriesBelow(outside), outsideBefore);
    }
    g_JudgedEntrySwap = nullptr;
    SetMoveJudgedEntryHook(nullptr);
    SetProgramPath("");
}

namespace {

// The exit status of a child stopped in the middle of a move (StopMoveThere).
constexpr int StoppedInTheMove = 77;
MoveStep g_StopAt = MoveStep::Judged;
const char* g_StopEntry = "";

// Ends the process at step g_StopAt of the move of the entry g_StopEntry, as a kill there would.
void StopMoveThere(MoveStep step, int, const std::string& name) {
    if (step == g_StopAt && name == g_StopEntry) _exit(StoppedInTheMove);
}

} // namespace

// A move stopped anywhere (the process killed) loses no file: each is under its own name in the
// work folder or the data folder, never only under a temporary name that a clean-up of leftovers
// takes, and the next move ends with every file in the data folder, whatever the clean-up took
// first. So too across mounts, where the files are copied (where the system's shared memory folder
// is a file system of its own, the work folder is made there).
TEST_F(FolderTest, AMoveStoppedAnywhereLosesNoFile) {
    const fs::path game = folder_.Path() / "game", data = game / "Data";
    std::optional<TempFolder> elsewhere;
    struct stat shared {
    }, here{};
    try {
        elsewhere.emplace("zolk-test", TempFolder::Plain, "/dev/shm");
        if (stat(elsewhere->Path().c_str(), &shared) != 0 || stat(folder_.Path().c_str(), &here) != 0 ||
            shared.st_dev == here.st_dev)
            elsewhere.reset();
    } catch (const std::runtime_error&) {
    }
    const struct {
        MoveStep Step;
        const char* Entry;
        bool AcrossMounts;
    } stops[] = {
        {MoveStep::Linked, "a.txt", false},
        {MoveStep::Landed, "a.txt", false},
        {MoveStep::Linked, "x.txt", false},
        {MoveStep::Landed, "x.txt", true},
    };
    const struct {
        const char* Name;
        const char* Text;
    } files[] = {{"a.txt", "a"}, {"sub/x.txt", "x"}};
    const auto cleanUp = [](const fs::path& folder) {
        const int held = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (held < 0) return;
        Win32::RemoveTemporaryLeftovers(held);
        close(held);
    };
    SetProgramPath((game / "player").string());
    for (const auto& stop : stops) {
        SCOPED_TRACE(std::string(stop.Entry) + " at step " + std::to_string(static_cast<int>(stop.Step)) +
                     (stop.AcrossMounts ? " across mounts" : ""));
        if (stop.AcrossMounts && !elsewhere) continue;
        const fs::path work = stop.AcrossMounts ? elsewhere->Path() / "work" : data / "_NetDownloadData";
        fs::remove_all(game);
        fs::remove_all(work);
        WriteText(data / "a.txt", "the old a", Folders::Made);
        for (const auto& file : files) WriteText(work / file.Name, file.Text, Folders::Made);
        g_StopAt = stop.Step;
        g_StopEntry = stop.Entry;
        const pid_t child = fork();
        if (child == 0) {
            SetMoveJudgedEntryHook(&StopMoveThere);
            MoveDirectoryTree(work.string(), data.string());
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), StoppedInTheMove);
        // The clean-up of leftovers a next start may make before anything else.
        for (const fs::path& folder : {work, work / "sub", data, data / "sub"}) cleanUp(folder);
        for (const auto& file : files) {
            const auto holds = [&](const fs::path& folder) {
                return fs::is_regular_file(fs::symlink_status(folder / file.Name)) &&
                       ReadText(folder / file.Name) == file.Text;
            };
            EXPECT_TRUE(holds(work) || holds(data)) << file.Name;
        }
        std::vector<EntryNotMoved> notMoved;
        EXPECT_TRUE(MoveDirectoryTree(work.string(), data.string(), &notMoved));
        EXPECT_TRUE(notMoved.empty());
        for (const fs::path& folder : {data, data / "sub"}) cleanUp(folder);
        std::vector<std::string> inData = EntriesBelow(data);
        std::erase_if(inData, [](const std::string& entry) { return entry.starts_with("_NetDownloadData"); });
        EXPECT_EQ(inData, (std::vector<std::string>{"a.txt a", "sub/", "sub/x.txt x"}));
        EXPECT_EQ(EntriesBelow(work), std::vector<std::string>{});
        for (const auto& file : files) {
            std::error_code error;
            EXPECT_EQ(fs::hard_link_count(data / file.Name, error), 1u) << file.Name;
        }
    }
    SetProgramPath("");
}

TEST_F(FolderTest, WriteTextFileWritesCrLf) {
    std::string path = folder_.File("out.txt");
    WriteBytes(path, std::vector<std::uint8_t>(50, 'z'));
    EXPECT_TRUE(WriteTextFile("a\nb", path));
    EXPECT_EQ(ReadBytes(path), (std::vector<std::uint8_t>{'a', '\r', '\n', 'b'}));
    EXPECT_TRUE(WriteTextModeFile("", path));
    EXPECT_TRUE(ReadBytes(path).empty());
    EXPECT_FALSE(WriteTextModeFile("x", folder_.File("no/such/folder/out.txt")));
}

// A file that cannot be written because its path is past the system's length limit is reported
// with that reason. The settings file of a program in a folder named past the limit was never read
// and cannot be looked at: it is left alone, with no box.
TEST_F(FolderTest, WritesPastTheLengthLimitSaySo) {
    const std::int32_t language = g_UiLanguage;
    g_UiLanguage = 1;
    const std::string note = std::string("(Write Error: ") + std::strerror(ENAMETOOLONG) + ")";
    const std::string longName(300, 'n');
    testing::internal::CaptureStderr();
    EXPECT_FALSE(WriteTextFile("x", folder_.File(longName + ".txt")));
    EXPECT_NE(testing::internal::GetCapturedStderr().find(note), std::string::npos);
    SetProgramPath(folder_.File(longName + "/zolk"));
    testing::internal::CaptureStderr();
    EXPECT_TRUE(WriteGameIni(0, 0));
    EXPECT_EQ(testing::internal::GetCapturedStderr().find(note), std::string::npos);
    SetProgramPath("");
    g_UiLanguage = language;
}

// A whole file is written whole or not at all, and never through a link out of the game folder:
// a full disk (a file-size limit) or a folder that leads outside leaves the previous file as it
// was; a FIFO or a link in the file's place is replaced by the file without a wait; a file is
// written wherever its own path is within the system's length limit, whatever the length of its
// name.
TEST_F(FolderTest, WholeFileWritesLeaveNoHalfFileAndNeverFollowALinkOut) {
    const std::string game = folder_.File("game/");
    const std::string outside = folder_.File("outside/");
    fs::create_directories(game);
    fs::create_directories(outside + "folder");
    SetProgramPath(game + "player");
    // A file in a folder so deep that the temporary's whole path is past the system's limit, its own
    // within it.
    const std::size_t fileLength = PATH_MAX - 4;
    std::string nearLimit;
    while (game.size() + nearLimit.size() + 201 + 10 + 9 <= fileLength)
        nearLimit += std::string(200, 'd') + "/";
    nearLimit += std::string(fileLength - game.size() - nearLimit.size() - 9, 'e') + "/Game.ini";
    const struct {
        const char* Name;
        std::string File; // in the game folder
        void (*Prepare)(const std::string& path, const std::string& outside);
        bool DiskFull;
        FileWriteResult Result;
    } cases[] = {
        {"a full disk", "Game.ini",
         [](const std::string& path, const std::string&) {
             WriteBytes(path, {'o', 'l', 'd'});
         },
         true, FileWriteResult::DiskFull},
        {"a FIFO in its place", "Game.ini",
         [](const std::string& path, const std::string&) { mkfifo(path.c_str(), 0644); }, false,
         FileWriteResult::Written},
        {"a link out of the game folder in its place", "Game.ini",
         [](const std::string& path, const std::string& out) { fs::create_symlink(out + "file", path); },
         false, FileWriteResult::Written},
        {"a folder that leads out of the game folder", "Linked/out.txt",
         [](const std::string& path, const std::string& out) {
             fs::create_symlink(out + "folder", fs::path(path).parent_path());
         },
         false, FileWriteResult::LeavesGameFolder},
        {"a folder near the length limit", nearLimit,
         [](const std::string& path, const std::string&) {
             fs::create_directories(fs::path(path).parent_path());
         },
         false, FileWriteResult::Written},
        {"a name of 255 bytes", std::string(255, 'n'),
         [](const std::string& path, const std::string&) {
             WriteBytes(path, {'o', 'l', 'd'});
         },
         false, FileWriteResult::Written},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        WriteBytes(outside + "file", {'k', 'e', 'p', 't'});
        const std::string path = game + c.File;
        c.Prepare(path, outside);
        const std::vector<std::uint8_t> before =
            fs::is_regular_file(path) ? ReadBytes(path) : std::vector<std::uint8_t>();
        FileWriteResult result = FileWriteResult::Failed;
        bool textWritten = false;
        bool boxed = false;
        testing::internal::CaptureStderr();
        EXPECT_TRUE(ReturnsDespiteFifo(path, [&] {
            std::optional<FileSizeLimit> full;
            if (c.DiskFull) full.emplace(2);
            result = ReplaceFileWhole(path, "replaced whole");
            boxed = !WriteTextFile("a\nb", path);
            textWritten = WriteTextModeFile("a\nb", path);
        }));
        const std::string box = testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, c.Result);
        EXPECT_EQ(textWritten, c.Result == FileWriteResult::Written);
        // The write-error box says so when a folder leads out of the game folder (a full disk cuts
        // the captured output as well).
        EXPECT_EQ(boxed, !textWritten);
        if (c.Result == FileWriteResult::LeavesGameFolder) {
            std::string why = TranslateUiText(u"ゲームフォルダの外へのリンクがあります: %s");
            why.replace(why.find("%s"), 2, path);
            EXPECT_NE(box.find(why), std::string::npos) << box;
        }
        if (c.Result == FileWriteResult::Written) {
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
            EXPECT_EQ(ReadBytes(path), (std::vector<std::uint8_t>{'a', '\r', '\n', 'b'}));
        } else {
            EXPECT_EQ(fs::is_regular_file(path) ? ReadBytes(path) : std::vector<std::uint8_t>(), before);
        }
        EXPECT_EQ(ReadBytes(outside + "file"), (std::vector<std::uint8_t>{'k', 'e', 'p', 't'}));
        EXPECT_TRUE(fs::is_empty(outside + "folder"));
        EXPECT_EQ(TemporariesLeftIn(fs::path(path).parent_path()), std::vector<std::string>());
        fs::remove(path);
        fs::remove(fs::path(path).parent_path() / "Linked");
    }
    SetProgramPath("");
}

// A file made read-only (no write bit in its mode, as the read-only attribute is kept; root too
// is refused) is not replaced; a file that is replaced keeps its mode and, where the process may
// give it, its owner.
TEST_F(FolderTest, WholeFileWritesKeepReadOnlyFilesAndTheModeAndOwnerOfReplacedOnes) {
    const bool root = geteuid() == 0;
    const struct {
        mode_t Mode;
        uid_t Owner; // given by root only
        bool Replaced;
    } cases[] = {{0444, 0, false}, {0400, 0, false}, {0640, 0, true}, {0604, 0, true}, {0600, 4321, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Mode);
        const std::string path = folder_.File("Save.sav");
        WriteBytes(path, {'o', 'l', 'd'});
        ASSERT_EQ(chmod(path.c_str(), c.Mode), 0);
        const bool owned = root && c.Owner != 0 && chown(path.c_str(), c.Owner, c.Owner) == 0;
        EXPECT_EQ(ReplaceFileWhole(path, "new") == FileWriteResult::Written, c.Replaced);
        EXPECT_EQ(WriteTextModeFile("new", path), c.Replaced);
        EXPECT_EQ(ReadText(path), c.Replaced ? "new" : "old");
        struct stat after {};
        ASSERT_EQ(stat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode & 07777, c.Mode);
        if (owned) {
            EXPECT_EQ(after.st_uid, c.Owner);
            EXPECT_EQ(after.st_gid, c.Owner);
        }
        EXPECT_EQ(TemporariesLeftIn(folder_.Path()), std::vector<std::string>());
        chmod(path.c_str(), 0644);
        fs::remove(path);
    }
}

// The folder a whole-file write judged is the one it writes into: a folder of the path swapped for
// a link out of the game folder after the check is not followed.
TEST_F(FolderTest, WholeFileWritesGoWhereTheyWereJudged) {
    fs::create_directories(folder_.File("game/sub"));
    fs::create_directories(folder_.File("outside"));
    WriteBytes(folder_.File("game/sub/Game.ini"), {'o', 'l', 'd'});
    WriteBytes(folder_.File("outside/Game.ini"), {'k', 'e', 'p', 't'});
    SetProgramPath(folder_.File("game/player"));
    static std::string Root;
    Root = folder_.Path().string();
    Win32::Testing::SetWriteCheckHook([](const std::string&) {
        if (fs::is_symlink(Root + "/game/sub")) return;
        fs::rename(Root + "/game/sub", Root + "/game/moved");
        fs::create_symlink(Root + "/outside", Root + "/game/sub");
    });
    ReplaceFileWhole(folder_.File("game/sub/Game.ini"), "new");
    Win32::Testing::SetWriteCheckHook(nullptr);
    SetProgramPath("");
    EXPECT_EQ(ReadBytes(folder_.File("outside/Game.ini")), (std::vector<std::uint8_t>{'k', 'e', 'p', 't'}));
    const auto entries =
        std::distance(fs::directory_iterator(folder_.File("outside")), fs::directory_iterator());
    EXPECT_EQ(entries, 1);
}

// What a whole-file write left when its process was killed (a temporary of ours that no write
// holds) goes at the first whole-file write of a run in its folder; a user's file named as
// temporaries once were, the temporary of a live write, and a folder, a link or a file under other
// names stay.
TEST_F(FolderTest, TheFirstWholeFileWriteInAFolderRemovesOnlyLeftTemporaries) {
    const fs::path game = folder_.Path() / "game";
    const std::string stale = ".zolk-new-0123456789abcdef", live = ".zolk-new-fedcba9876543210",
                      folder = ".zolk-new-00000000000000ff", link = ".zolk-new-000000000000abcd";
    fs::create_directories(game / folder);
    WriteBytes(folder_.File("outside.txt"), {'k'});
    WriteBytes((game / stale).string(), std::vector<std::uint8_t>(3000, 1));
    WriteBytes((game / live).string(), {2});
    WriteBytes((game / "Game.ini.saving").string(), {'u'});
    WriteBytes((game / ".zolk-new-0123").string(), {'u'});
    fs::create_symlink(folder_.File("outside.txt"), game / link);
    // The hold a live write keeps on its temporary.
    const int held = open((game / live).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    EXPECT_EQ(ReplaceFileWhole((game / "Game.ini").string(), "new"), FileWriteResult::Written);
    close(held);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(game)) left.push_back(entry.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{folder, link, ".zolk-new-0123", live, "Game.ini",
                                              "Game.ini.saving"}));
    EXPECT_EQ(ReadBytes(folder_.File("outside.txt")), (std::vector<std::uint8_t>{'k'}));
}

// A file that is there but cannot be read is told from a missing one: the note names the reason
// (a folder or a FIFO in the file's place, a link that leads nowhere or in a loop in the place of
// the file or of its folder, a file without read permission or in a folder that may not be
// searched where the test does not run as root, or a name past the system's length limit), beside
// the line that calls the file missing and before its closing line feed.
TEST_F(FolderTest, UnreadableFilesAreToldFromMissingOnes) {
    const std::int32_t language = g_UiLanguage;
    g_UiLanguage = 1;
    WriteBytes(folder_.File("Readable.dat"), {1, 2});
    fs::create_directory(folder_.File("Folder.dat"));
    mkfifo(folder_.File("Fifo.dat").c_str(), 0644);
    WriteBytes(folder_.File("Locked.dat"), {3});
    fs::permissions(folder_.File("Locked.dat"), fs::perms::none);
    fs::create_symlink("Nowhere.dat", folder_.File("Dangling.dat"));
    fs::create_symlink("Loop.dat", folder_.File("Loop.dat"));
    fs::create_symlink("NoFolder", folder_.File("Gone"));
    fs::create_directory(folder_.File("Real"));
    fs::create_directory(folder_.File("Closed"));
    fs::permissions(folder_.File("Closed"), fs::perms::none);
    const bool permissionsHold = geteuid() != 0;
    const auto note = [](int error) {
        return std::string("(File Read Error: ") + std::strerror(error) + ")";
    };
    const std::string isFolder = note(EISDIR);
    const struct {
        std::string Name;
        std::string Note;
    } cases[] = {{std::string(300, 'n') + ".dat", note(ENAMETOOLONG)},
                 {"Missing.dat", ""},
                 {"Readable.dat", ""},
                 {"readable.DAT", ""},
                 {"Folder.dat", isFolder},
                 {"Fifo.dat", note(EINVAL)},
                 {"Locked.dat", permissionsHold ? note(EACCES) : ""},
                 {"Dangling.dat", note(ENOENT)},
                 {"dangling.DAT", note(ENOENT)},
                 {"Loop.dat", note(ELOOP)},
                 {"Gone/Game.dat", note(ENOENT)},
                 {"Real/Game.dat", ""},
                 {"Readable.dat/Game.dat", ""},
                 {"Closed/Game.dat", permissionsHold ? note(EACCES) : ""}};
    for (const auto& c : cases) {
        const std::string path = folder_.File(c.Name);
        EXPECT_EQ(UnreadableFileNote(path), c.Note) << c.Name;
        const std::string line = c.Name + " is missing";
        EXPECT_EQ(WithUnreadableFileNote(line + "\n", path),
                  c.Note.empty() ? line + "\n" : line + " " + c.Note + "\n")
            << c.Name;
        EXPECT_EQ(WithUnreadableFileNote(line, path), c.Note.empty() ? line : line + " " + c.Note) << c.Name;
    }
    fs::permissions(folder_.File("Locked.dat"), fs::perms::owner_all);
    fs::permissions(folder_.File("Closed"), fs::perms::owner_all);
    g_UiLanguage = language;
}

TEST(FileUtilitiesTest, ProgramFolderFollowsTheStartPathWithoutResolvingLinks) {
    SetProgramPath("/games/sample/player");
    EXPECT_EQ(GetProgramFolder(), "/games/sample/");
    EXPECT_EQ(GetProgramFolderW(), u"/games/sample/");
    SetProgramPath("");
    std::string own = GetProgramFolder();
    EXPECT_FALSE(own.empty());
    EXPECT_EQ(own.back(), '/');
}

// The game's own files by name, however a game writes it; what is set aside (renamed as a damaged
// save) is refused in the whole data folder, what is written only for the files the game needs. The
// basic data and map files are the data folder's, wherever it is: the same names elsewhere are the
// game's to write (a backup of one).
TEST(FileUtilitiesTest, GameOwnFilesAreThePlayerItsSettingsAndTheGamesData) {
    const std::string savedGame = g_GameFolder, savedData = g_DataFolder, savedExtension = g_ArchiveExtension;
    SetProgramPath("/games/sample/player");
    g_GameFolder = "/games/sample/";
    g_DataFolder = "Data/";
    g_ArchiveExtension = ".zolk";
    const struct {
        const char* Path;
        bool Written, SetAside;
    } cases[] = {
        {"player", true, true},
        {"PLAYER", true, true},
        {"Game.ini", true, true},
        {"save/../GAME.ini", true, true},
        {"./Game.ini", true, true},
        {"Data", true, true},
        {"data\\", true, true},
        {"Data.zolk", true, true},
        {"Game.zolk", true, true},
        {"Data/Picture.ZOLK", true, true},
        {"Data/BasicData/Game.dat", true, true},
        {"data\\basicdata\\CommonEvent.DAT", true, true},
        {"Data//BasicData/DataBase.project", true, true},
        {"Data/MapData/Map000.mps", true, true},
        {"Data/Backup/BasicData/Game.dat.bak", true, true},
        {"Maps/Map001.MPS", false, false},
        {"Backup/BasicData/Game.dat.bak", false, false},
        {"Backup\\Data\\BasicData\\Game.dat", false, false},
        {"/games/sample/Data/BasicData/Game.dat", true, true},
        {"Data/Picture/title.png", false, true},
        {"DATA/Save/SaveData01.sav", false, true},
        {"Data/_NetDownloadData/BasicData/Game.dat", false, true}, // refused as the work folder's
        {"data/_netdownloaddata/MapData/Map000.mps", false, true},
        {"Save/SaveData01.sav", false, false},
        {"Save/Archive.zolk", false, false},
        {"Data2/x.png", false, false},
        {"player.sav", false, false},
        {"/games/sample/Save/SaveData01.sav", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsGameOwnFile(c.Path, GameFileUse::Write), c.Written) << c.Path;
        EXPECT_EQ(IsGameOwnFile(c.Path, GameFileUse::SetAside), c.SetAside) << c.Path;
    }
    // A data folder chosen on the command line, inside the game folder or elsewhere.
    const struct {
        const char* DataFolder;
        const char* Path;
        bool Written;
    } chosen[] = {
        {"GameData/", "GameData/BasicData/Game.dat", true},
        {"GameData/", "gamedata\\MapData\\Map001.mps", true},
        {"GameData/", "Data/BasicData/Game.dat", false},
        {"/elsewhere/GameData/", "/elsewhere/GameData/BasicData/CDataBase.project", true},
        {"/elsewhere/GameData/", "/elsewhere/GameData/MapData/Map001.mps", true},
        {"/elsewhere/GameData/", "GameData/MapData/Map001.mps", false},
    };
    for (const auto& c : chosen) {
        g_DataFolder = c.DataFolder;
        EXPECT_EQ(IsGameOwnFile(c.Path, GameFileUse::Write), c.Written) << c.DataFolder << " " << c.Path;
    }
    SetProgramPath("");
    g_GameFolder = savedGame;
    g_DataFolder = savedData;
    g_ArchiveExtension = savedExtension;
}

// Every name a command writes is judged as the file layer opens it, in a real game folder: the
// forms a game can give one of its own files (a NUL that cuts the name, escapes of letters,
// backslashes, letter case, "." parts and repeated separators, links and hard links) are refused
// as the file itself is; so are the key file, the logs, the temporaries of whole-file writes and
// the folders a write would make in their place; and an empty name, "." or a folder's name, and a
// name with a control character (which the system refuses, unlike byte 0x7F and bytes from 0x80),
// say what is wrong. A name the own-file rules do not cover stays free.
TEST_F(FolderTest, NamesAreJudgedInTheFormTheFileLayerOpens) {
    const std::string savedGame = g_GameFolder, savedData = g_DataFolder, savedExtension = g_ArchiveExtension;
    const std::vector<std::string> savedKeys = g_ArchiveKeyFiles;
    const fs::path game = folder_.Path() / "game";
    for (const char* file : {"Game.ini", "Log.txt", "GameFile.bin", "Data.zolk", "Data/BasicData/Game.dat",
                             "Data/MapData/Map000.mps", "Data/Picture/title.png", "Save/SaveData01.sav"})
        WriteText(game / file, file, Folders::Made);
    WriteText(folder_.Path() / "installed/zolk", "player", Folders::Made);
    fs::create_symlink(folder_.Path() / "installed/zolk", game / "zolk");
    fs::create_symlink("../Game.ini", game / "Save/soft.sav");
    fs::create_hard_link(game / "Data/MapData/Map000.mps", game / "Save/hard.sav");
    fs::create_hard_link(folder_.Path() / "installed/zolk", game / "Save/player.sav");
    fs::create_directory_symlink("Data/BasicData", game / "Basic");
    SetProgramPath((game / "zolk").string());
    g_GameFolder = game.string() + "/";
    g_DataFolder = "Data/";
    g_ArchiveExtension = ".zolk";
    g_ArchiveKeyFiles = {(game / "GameFile.bin").string()};

    using enum GameFileUse;
    using enum GameFileName;
    const std::string nul("Game.ini\0.sav", 13);
    const struct {
        std::string Name;
        GameFileUse Use;
        GameFileName Verdict;
    } cases[] = {
        {nul, Write, HoldsNul},
        {nul, Delete, HoldsNul},
        {nul, MakeFolder, HoldsNul},
        {"Save/a\x01.txt", Write, HoldsControl},
        {"Save/\x02"
         "b",
         MakeFolder, HoldsControl},
        {"Save/c\x1F.sav", Delete, HoldsControl},
        {"Sa\tve/d.txt", Write, HoldsControl},
        {(game / "Save/e\x01.txt").string(), Write, HoldsControl},
        {"Save/f\x7F.txt", Write, Free},
        {"Save/\xC3\xA9.txt", Write, Free},
        {"Save/" + DataTest::EscapedNameByte('\xE9') + ".txt", Write, Free},
        {DataTest::EscapedNameByte('G') + "ame.ini", Write, GameOwn},
        {"Data/MapData/Map000." + DataTest::EscapedNameByte('m') + "ps", Write, GameOwn},
        {DataTest::EscapedNameByte('z') + "olk", Delete, GameOwn},
        {"Data\\BasicData\\Game.dat", Write, GameOwn},
        {"gAME.INI", Write, GameOwn},
        {"ZOLK", Write, GameOwn},
        {"Data//BasicData/./Game.dat", Write, GameOwn},
        {(game / "Game.ini").string(), Write, GameOwn},
        {"Save/soft.sav", Write, GameOwn},
        {"Save/hard.sav", Write, GameOwn},
        {"Save/player.sav", Write, GameOwn},
        {"Basic/Game.dat", Write, GameOwn},
        {"gamefile.BIN", Write, GameOwn},
        {"log.txt", Write, GameOwn},
        {"Game_ErrorLog.txt", Write, GameOwn},
        {"DebugLog.txt", Delete, GameOwn},
        {"DebugLog.txt", MakeFolder, GameOwn},
        {Win32::NewTemporaryName(), Write, Temporary},
        {"Save/" + Win32::NewTemporaryName(), MakeFolder, Temporary},
        {"Save/.zolk-new-0123456789abcdef/x.txt", Write, Temporary},
        // Names beside the game's files that no write of the player uses.
        {"Game.ini.saving", MakeFolder, Free},
        {"Save/SaveData01.sav.saving", Write, Free},
        {"Save/.zolk-new-0123", Write, Free},
        {"DebugLog.txt/x.txt", Write, GameOwn},
        {"Data\\Picture\\title.png", Delete, InDataFolder},
        {"DATA/PICTURE/TITLE.PNG", Delete, InDataFolder},
        {"Data", Delete, InDataFolder},
        {"Data\\Picture\\title.png", SetAside, GameOwn},
        {"", Write, NoName},
        {".", Write, NoName},
        {"Save/..", MakeFolder, NoName},
        {"Save", Write, Folder},
        {"Save/", Delete, Folder},
        {"New/", Write, Folder},
        {"Save/.", Write, Folder},
        {"Save/SaveData01.sav", Write, Free},
        {"Save/SaveData02.sav", Delete, Free},
        {"Data/Picture/new.png", Write, Free},
        {"Data\\Picture\\title.png", Write, Free},
        {"Data", MakeFolder, Free},
        {"Save", MakeFolder, Free},
        {"New/Folder", MakeFolder, Free},
        {"Game.ini.txt", Write, Free},
    };
    for (const auto& c : cases)
        EXPECT_EQ(JudgeGameFileName(c.Name, c.Use), c.Verdict) << c.Name << " " << static_cast<int>(c.Use);
    // The download alone writes what it likes into the data folder's download work folder, which the
    // next start moves into the data folder; a command makes and writes nothing there (what it left
    // could stand in the way of the download's updates), and otherwise keeps the data folder's rules.
    const struct {
        std::string Name;
        GameFileUse Use;
        GameFileName ByCommand, ByDownload;
    } work[] = {
        {"Data/_NetDownloadData/BasicData/Game.dat", Write, DownloadWork, Free},
        {"data\\_netdownloaddata\\MapData\\Map000.mps", Write, DownloadWork, Free},
        {"Data/_NetDownloadData/Extra.zolk", Write, DownloadWork, Free},
        {"Data/_NetDownloadData/Picture/new.png", Write, DownloadWork, Free},
        {"Data/_NetDownloadData/MapData", Write, DownloadWork, Free},
        {"DATA/_NETDOWNLOADDATA", MakeFolder, DownloadWork, Free},
        {"Data/_NetDownloadData/BasicData", MakeFolder, DownloadWork, Free},
        {"Data/_NetDownloadData/save.sav", SetAside, GameOwn, Free},
        {"Data/_NetDownloadData/x.png", Delete, InDataFolder, InDataFolder},
        {"Data/_NetDownloadData/" + Win32::NewTemporaryName(), Write, Temporary, Temporary},
        {"Data/BasicData/Game.dat", Write, GameOwn, GameOwn},
    };
    for (const auto& c : work) {
        EXPECT_EQ(JudgeGameFileName(c.Name, c.Use), c.ByCommand) << c.Name;
        EXPECT_EQ(JudgeGameFileName(c.Name, c.Use, GameFileWriter::Download), c.ByDownload) << c.Name;
    }
    // A name is judged where it lands: through links the user made into the work folder (relative,
    // absolute, spelled in another letter case), whether the work folder stands or not yet (the links
    // then lead nowhere), a command writes nothing there either.
    fs::create_directory_symlink("Data/_NetDownloadData", game / "ToWork");
    fs::create_directory_symlink(game / "Data/_NetDownloadData/BasicData", game / "ToWorkBasic");
    fs::create_directory_symlink("data/_netdownloaddata", game / "LowerWork");
    const struct {
        const char* Name;
        GameFileUse Use;
    } throughLinks[] = {
        {"ToWork/x.txt", Write},      {"toWORK\\New\\x.txt", Write}, {"ToWork/Sub", MakeFolder},
        {"ToWorkBasic/y.png", Write}, {"LowerWork/x.txt", Write},
    };
    for (const bool standing : {false, true}) {
        if (standing) fs::create_directories(game / "Data/_NetDownloadData/BasicData");
        for (const auto& c : throughLinks) {
            EXPECT_EQ(JudgeGameFileName(c.Name, c.Use), DownloadWork)
                << c.Name << (standing ? " (standing)" : "");
            EXPECT_EQ(JudgeGameFileName(c.Name, c.Use, GameFileWriter::Download), Free) << c.Name;
        }
    }
    // Reached by a path of its own (a bind mount of it in the game folder, or inside the data folder),
    // the work folder, the data folder and each of its folders are told by their identity; in a child
    // with a mount namespace of its own, where the system allows one. The child's exit status names
    // the first case judged otherwise (from 10), 9 where no mount could be made.
    const struct {
        const char* Mirror; // in the game folder
        const char* Of;     // the folder mounted there
    } mounts[] = {{"Mirror", "Data/_NetDownloadData"},
                  {"MirrorData", "Data"},
                  {"MirrorBasic", "Data/BasicData"},
                  {"Data/Picture/Maps", "Data/MapData"}};
    const struct {
        const char* Name;
        GameFileUse Use;
        GameFileName Verdict;
    } bound[] = {
        {"Mirror/x.txt", Write, DownloadWork},
        {"MirrorBasic/Game.dat", Write, GameOwn},
        {"MirrorBasic/CommonEvent.dat", Write, GameOwn},
        {"MirrorData/BasicData/Game.dat", Delete, GameOwn},
        {"MirrorData/MapData/Map000.mps", Write, GameOwn},
        {"Data/Picture/Maps/Map000.mps", Write, GameOwn},
        {"MirrorData/Picture/title.png", Delete, InDataFolder},
        {"MirrorData/_NetDownloadData/New/x.txt", Write, DownloadWork},
        {"MirrorData/Picture/new.png", Write, Free},
        {"MirrorBasic", MakeFolder, Free},
    };
    for (const auto& m : mounts) fs::create_directories(game / m.Mirror);
    const pid_t child = fork();
    if (child == 0) {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            _exit(9);
        for (const auto& m : mounts)
            if (mount((game / m.Of).c_str(), (game / m.Mirror).c_str(), nullptr, MS_BIND, nullptr) != 0)
                _exit(9);
        for (std::size_t n = 0; n < std::size(bound); ++n)
            if (JudgeGameFileName(bound[n].Name, bound[n].Use) != bound[n].Verdict)
                _exit(10 + static_cast<int>(n));
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) != 9) {
        EXPECT_EQ(WEXITSTATUS(status), 0)
            << "through a bind mount: "
            << bound[std::min<std::size_t>(WEXITSTATUS(status) - 10, std::size(bound) - 1)].Name;
    }
    // Nothing was made on the way.
    EXPECT_FALSE(fs::exists(game / "New"));
    EXPECT_FALSE(fs::exists(game / "DebugLog.txt"));

    SetProgramPath("");
    g_GameFolder = savedGame;
    g_DataFolder = savedData;
    g_ArchiveExtension = savedExtension;
    g_ArchiveKeyFiles = savedKeys;
}

// A file with a second name is told by its identity against the game's own files, known from one
// reading of each folder of the data folder and of the game folder's root (for its archives), kept
// while those folders stand as they were: a save with a second name outside the game folder (as
// hard-link snapshots leave), judged again and again, reads them once, and nothing else the game
// folder holds; so too when the folders' times lie ahead of the clock (a zip file made in a time zone
// ahead restores such times). A hard link made afterwards of one of the game's files is refused all
// the same, and so is one of a file the data folder gains.
TEST_F(FolderTest, HardLinksAreToldWithoutAWalkOfTheGameFolder) {
    const std::string savedGame = g_GameFolder, savedData = g_DataFolder, savedExtension = g_ArchiveExtension;
    g_DataFolder = "Data/";
    g_ArchiveExtension = ".zolk";
    const struct {
        const char* What;
        std::chrono::seconds FolderTimes;
    } cases[] = {{"folders an hour old", -std::chrono::hours(1)},
                 {"folders ten hours ahead", std::chrono::hours(10)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        const fs::path game = folder_.Path() / c.What;
        for (const char* file :
             {"Data.zolk", "Data/BasicData/Game.dat", "Data/MapData/Map000.mps", "Save/SaveData01.sav"})
            WriteText(game / file, file, Folders::Made);
        for (int n = 0; n < 40; ++n)
            WriteText(game / ("Backup/" + std::to_string(n % 4) + "/" + std::to_string(n) + ".sav"), "old",
                      Folders::Made);
        const fs::path snapshot = folder_.Path() / (std::string(c.What) + " snapshot");
        fs::create_directory(snapshot);
        fs::create_hard_link(game / "Save/SaveData01.sav", snapshot / "SaveData01.sav");
        DateFolders(game, c.FolderTimes);
        g_GameFolder = game.string() + "/";

        // The game folder's root (for its archives) and the data folder's three folders are read, once.
        const std::uint64_t before = GameFileIdentityFolderReads();
        for (int read = 0; read < 5; ++read) {
            ASSERT_EQ(JudgeGameFileName("Save/SaveData01.sav", GameFileUse::Write), GameFileName::Free);
            ASSERT_EQ(JudgeGameFileName("Save/SaveData01.sav", GameFileUse::SetAside), GameFileName::Free);
        }
        EXPECT_LE(GameFileIdentityFolderReads() - before, 4u);

        fs::create_hard_link(game / "Data/MapData/Map000.mps", game / "Save/map.sav");
        fs::create_hard_link(game / "Data.zolk", game / "Save/archive.sav");
        WriteText(game / "Data/MapData/Map001.mps", "new map");
        fs::create_hard_link(game / "Data/MapData/Map001.mps", game / "Save/new.sav");
        for (const char* name : {"Save/map.sav", "Save/archive.sav", "Save/new.sav"})
            EXPECT_EQ(JudgeGameFileName(name, GameFileUse::Write), GameFileName::GameOwn) << name;
        EXPECT_EQ(JudgeGameFileName("Save/SaveData01.sav", GameFileUse::Write), GameFileName::Free);
    }

    g_GameFolder = savedGame;
    g_DataFolder = savedData;
    g_ArchiveExtension = savedExtension;
}

TEST(FileUtilitiesTest, ClipboardText) {
    SetClipboardText("before");
    EXPECT_FALSE(SetClipboardText(""));
    EXPECT_EQ(GetClipboardTextW(), u"before");
    EXPECT_TRUE(SetClipboardText("テキスト"));
    EXPECT_EQ(GetClipboardTextW(), u"テキスト");
}

namespace {
// Each report as "flush|line1|line2|line3".
std::vector<std::string> JoinedReports;
void RecordJoinedReport(int flush, const std::string& line1, const std::string& line2,
                        const std::string& line3) {
    JoinedReports.push_back(std::to_string(flush) + "|" + line1 + "|" + line2 + "|" + line3);
}
std::string Location() {
    return "MapEv1/10行";
}
} // namespace

TEST(FileUtilitiesTest, ConvertChipNumber) {
    g_DataReports.Report = RecordJoinedReport;
    g_DataReports.FormatLocation = Location;
    JoinedReports.clear();
    struct Case {
        std::int32_t In, Out;
        bool Reported;
    } cases[] = {
        {7, 7, false}, {0, 0, false}, {8, 32, false}, {-11, 8, false}, {-34, 31, false},
        {-5, 0, true}, {-1, 0, true}, {-10, 0, true}, {-35, 0, true},  {2147483647, -2147483625, false}};
    for (const Case& c : cases) {
        std::size_t before = JoinedReports.size();
        EXPECT_EQ(ConvertChipNumber(c.In), c.Out) << c.In;
        EXPECT_EQ(JoinedReports.size() - before, c.Reported ? 1u : 0u) << c.In;
    }
    ASSERT_FALSE(JoinedReports.empty());
    EXPECT_NE(JoinedReports.front().find("[-5]"), std::string::npos);
    EXPECT_NE(JoinedReports.front().find("MapEv1/10行"), std::string::npos);
    g_DataReports.Report = nullptr;
    g_DataReports.FormatLocation = nullptr;
}
