// The guards of the file stand-ins: only regular files open, without waiting on a FIFO; writes in
// the game folder never follow a symbolic link out of it.
#include "platform/win32/Win32FileGuard.h"
#include "platform/win32/Win32.h"
#include "platform/win32/Win32FileNames.h"
#include "platform/win32/Win32Testing.h"

#include "tests/TestSupport/ChildProcess.h"
#include "tests/TestSupport/Descriptors.h"
#include "tests/TestSupport/FileContents.h"
#include "tests/TestSupport/TempFolder.h"
#include "tests/engine/data/DataTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

using namespace Win32;

namespace {

namespace fs = std::filesystem;

// A fresh folder that is the current directory for the test.
class Win32FileGuard : public testing::Test {
protected:
    void SetUp() override { folder_ = fs::current_path().string(); }
    void TearDown() override { SetProgramFilePath(nullptr); }

    TestSupport::TempFolder temp_{"zolk-file-guard", TestSupport::TempFolder::CurrentFolder};
    std::string folder_;
};

// Opens path for writing with the disposition and writes "new"; false when it does not open.
bool WriteNewFile(const char* path, DWORD disposition) {
    HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, disposition, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    WriteFile(file, "new", 3, nullptr, nullptr);
    CloseHandle(file);
    return true;
}

// Something other than a regular file in a file's place is no file: opening it to read or write,
// or copying from it, is refused at once (a FIFO never stalls the caller), and the guard's own
// open says what it is. A regular file opens as before.
TEST_F(Win32FileGuard, OnlyRegularFilesOpenAndNothingWaitsOnAFifo) {
    ASSERT_EQ(mkfifo("fifo", 0644), 0);
    fs::create_symlink("/dev/zero", "zero");
    fs::create_directory("folder");
    const bool socketMade = DataTest::MakeSocketFile(folder_ + "/socket");
    std::ofstream("file") << "text";
    const struct {
        const char* Name;
        int Errno; // of the guard's open (a socket opens for nobody); 0 for a file that opens
    } cases[] = {{"fifo", EINVAL}, {"zero", EINVAL}, {"folder", EISDIR}, {"socket", ENXIO}, {"file", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        if (std::string(c.Name) == "socket" && !socketMade) continue;
        const std::string path = folder_ + "/" + c.Name;
        // Each open on its own, closed at once: what it gave is kept.
        bool opened[2] = {};
        const DWORD accesses[2] = {GENERIC_READ, GENERIC_WRITE};
        for (int i = 0; i < 2; ++i) {
            EXPECT_TRUE(DataTest::ReturnsDespiteFifo(path, [&] {
                HANDLE file = CreateFileA(c.Name, accesses[i], 0, nullptr,
                                          i == 0 ? OPEN_EXISTING : OPEN_ALWAYS, 0, nullptr);
                opened[i] = file != INVALID_HANDLE_VALUE;
                if (opened[i]) CloseHandle(file);
            })) << i;
            EXPECT_EQ(opened[i], c.Errno == 0) << i;
        }
        BOOL copied = FALSE;
        EXPECT_TRUE(DataTest::ReturnsDespiteFifo(path, [&] { copied = CopyFileA(c.Name, "copy", FALSE); }));
        EXPECT_EQ(copied != FALSE, c.Errno == 0);
        EXPECT_EQ(fs::exists("copy"), c.Errno == 0);
        int descriptor = -1, error = 0;
        EXPECT_TRUE(DataTest::ReturnsDespiteFifo(path, [&] {
            descriptor = OpenRegularFileForReading(path);
            error = errno;
        }));
        EXPECT_EQ(descriptor >= 0, c.Errno == 0);
        if (descriptor >= 0) {
            char text[8] = {};
            EXPECT_EQ(read(descriptor, text, sizeof text), c.Errno == 0 ? 4 : 0); // blocking reads as usual
            close(descriptor);
        } else {
            EXPECT_EQ(error, c.Errno);
        }
        fs::remove("copy");
    }
}

// While the player's own writes stand (OwnWrites), what stands at a written file's name and is neither a
// regular file nor a folder (a FIFO, a socket, a device where the test may make one) is never opened: an
// open that makes the file anew (CREATE_ALWAYS, OPEN_ALWAYS) puts a new file in its place, and one into
// an existing file (OPEN_EXISTING, TRUNCATE_EXISTING) is refused and leaves it.
TEST_F(Win32FileGuard, ThePlayersOwnWritesOpenNothingButAFile) {
    const struct {
        const char* Name;
        mode_t Mode; // as mknod makes it; 0 for a socket
        fs::file_type Type;
    } kinds[] = {{"a FIFO", S_IFIFO, fs::file_type::fifo},
                 {"a socket", 0, fs::file_type::socket},
                 {"a device", S_IFCHR, fs::file_type::character}};
    const struct {
        DWORD Disposition;
        bool Replaced;
    } opens[] = {
        {CREATE_ALWAYS, true}, {OPEN_ALWAYS, true}, {OPEN_EXISTING, false}, {TRUNCATE_EXISTING, false}};
    const std::string path = folder_ + "/entry";
    for (const auto& kind : kinds) {
        for (const auto& open : opens) {
            SCOPED_TRACE(std::string(kind.Name) + ", disposition " + std::to_string(open.Disposition));
            fs::remove(path);
            // The null device's numbers: nothing happens should it be opened after all.
            const bool made = kind.Mode == 0 ? DataTest::MakeSocketFile(path)
                                             : mknod(path.c_str(), kind.Mode | 0666, makedev(1, 3)) == 0;
            if (!made) {
                EXPECT_NE(kind.Type, fs::file_type::fifo);
                continue;
            }
            const DataTest::OpenWatch watch(path);
            ASSERT_TRUE(watch.Watching());
            bool opened = false;
            EXPECT_TRUE(DataTest::ReturnsDespiteFifo(path, [&] {
                const OwnWrites own;
                opened = WriteNewFile("entry", open.Disposition);
            }));
            EXPECT_EQ(opened, open.Replaced);
            EXPECT_FALSE(watch.Opened());
            EXPECT_EQ(fs::symlink_status(path).type(), open.Replaced ? fs::file_type::regular : kind.Type);
            if (open.Replaced && fs::is_regular_file(fs::symlink_status(path)))
                EXPECT_EQ(TestSupport::ReadText(path), "new");
        }
    }
}

// The game folder is the program's: there, no write follows a link out of it. A link in the
// written file's place is replaced when the write makes the file anew and refused otherwise; a
// write below a linked folder that leads outside is refused; links that stay inside are followed;
// a path outside the game folder as written is the caller's own choice.
TEST_F(Win32FileGuard, WritesInTheGameFolderNeverFollowALinkOutOfIt) {
    fs::create_directories("game/sub");
    fs::create_directories("outside/dir/empty");
    std::ofstream("outside/file") << "outside";
    std::ofstream("outside/dir/keep") << "keep";
    std::ofstream("game/real.txt") << "real";
    std::ofstream("game/src") << "source";
    fs::create_symlink(folder_ + "/outside/file", "game/FileOut");
    fs::create_symlink(folder_ + "/outside/dir", "game/DirOut");
    fs::create_symlink("real.txt", "game/Inside");
    fs::create_symlink("sub", "game/DirIn");
    fs::create_symlink(folder_ + "/outside/none", "game/Dangling");
    SetProgramFilePath((folder_ + "/game/zolk").c_str());

    const struct {
        const char* Path;
        WriteTarget Judged;
    } judged[] = {
        {"game/new.txt", WriteTarget::Free},
        {"game/missing/deeper/x", WriteTarget::Free},
        {"game/Inside", WriteTarget::Free},
        {"game/DirIn/x", WriteTarget::Free},
        {"game/FileOut", WriteTarget::LinkOutside},
        {"game/Dangling", WriteTarget::LinkOutside},
        {"game/DirOut", WriteTarget::LinkOutside},
        {"game/DirOut/x", WriteTarget::FolderOutside},
        {"game/DirOut/../x", WriteTarget::FolderOutside},
        {"outside/new", WriteTarget::Free},
    };
    for (const auto& c : judged) EXPECT_EQ(JudgeWriteTarget(c.Path), c.Judged) << c.Path;
    EXPECT_EQ(JudgeWriteTarget(folder_ + "/game/DirOut/x"), WriteTarget::FolderOutside);

    const struct {
        const char* Name;
        bool (*Write)();
        bool Done;
    } writes[] = {
        {"written into", [] { return WriteNewFile("game/FileOut", OPEN_EXISTING); }, false},
        {"replaced by a new file", [] { return WriteNewFile("game\\FileOut", CREATE_ALWAYS); }, true},
        {"made below", [] { return WriteNewFile("game/DirOut/x", CREATE_ALWAYS); }, false},
        {"copied below", [] { return CopyFileA("game/src", "game/DirOut/x", FALSE) != 0; }, false},
        {"deleted below", [] { return DeleteFileA("game/DirOut/keep") != 0; }, false},
        {"folder made below", [] { return CreateDirectoryA("game/DirOut/sub", nullptr) != 0; }, false},
        {"folder removed below", [] { return RemoveDirectoryA("game/DirOut/empty") != 0; }, false},
        {"temporary file below",
         [] {
             char name[MAX_PATH] = {};
             return GetTempFileNameA("game/DirOut", "tmp", 0, name) != 0;
         },
         false},
    };
    for (const auto& c : writes) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(c.Write(), c.Done);
        EXPECT_EQ(TestSupport::ReadText("outside/file"), "outside");
        EXPECT_EQ(TestSupport::ReadText("outside/dir/keep"), "keep");
        EXPECT_TRUE(fs::is_directory("outside/dir/empty"));
        std::size_t entries = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator("outside/dir")) ++entries;
        EXPECT_EQ(entries, 2u);
    }
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status("game/FileOut")));
    EXPECT_EQ(TestSupport::ReadText("game/FileOut"), "new");

    // A copy replaces a link in its place too; links inside the game folder are followed.
    fs::remove("game/FileOut");
    fs::create_symlink(folder_ + "/outside/file", "game/FileOut");
    EXPECT_TRUE(CopyFileA("game/src", "game/FileOut", FALSE));
    EXPECT_EQ(TestSupport::ReadText("outside/file"), "outside");
    EXPECT_EQ(TestSupport::ReadText("game/FileOut"), "source");
    EXPECT_TRUE(WriteNewFile("game/Inside", CREATE_ALWAYS));
    EXPECT_TRUE(fs::is_symlink("game/Inside"));
    EXPECT_EQ(TestSupport::ReadText("game/real.txt"), "new");
    EXPECT_TRUE(WriteNewFile("game/DirIn/x", CREATE_ALWAYS));
    EXPECT_EQ(TestSupport::ReadText("game/sub/x"), "new");
}

// A name with a control character, which the system refuses, names nothing in the game folder: a
// file made under one by other means is not found in any spelling (relative, absolute, from a current
// folder inside the game folder), and nothing is made under one. Outside the game folder such a name
// is the caller's own, and bytes 0x7F and from 0x80 are a name's like any other.
TEST_F(Win32FileGuard, NamesWithControlCharactersInTheGameFolderNameNothing) {
    fs::create_directories("game/sub");
    fs::create_directories("outside");
    for (const char* made :
         {"game/sub/a\x01.txt", "game/sub/b\x7F.txt", "game/sub/\xE9.txt", "outside/a\x01.txt"})
        std::ofstream(made) << "made";
    SetProgramFilePath((folder_ + "/game/zolk").c_str());
    const auto found = [](const std::string& path) {
        HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
        const bool attributes = GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
        EXPECT_EQ(attributes, file != INVALID_HANDLE_VALUE) << path;
        EXPECT_EQ(HostFilePath(path).empty(), file == INVALID_HANDLE_VALUE) << path;
        return file != INVALID_HANDLE_VALUE;
    };
    const struct {
        std::string Path;
        bool Found;
    } reads[] = {
        {"game/sub/a\x01.txt", false},
        {"GAME\\SUB\\A\x01.TXT", false},
        {folder_ + "/game/sub/a\x01.txt", false},
        {"outside/a\x01.txt", true},
        {"game/sub/b\x7F.txt", true},
        {"game/sub/" + DataTest::EscapedNameByte('\xE9') + ".txt", true},
    };
    for (const auto& c : reads) EXPECT_EQ(found(c.Path), c.Found) << c.Path;
    WIN32_FIND_DATAA data{};
    EXPECT_EQ(FindFirstFileA("game/sub/a\x01*", &data), INVALID_HANDLE_VALUE);

    EXPECT_FALSE(WriteNewFile("game/sub/new\x02.txt", CREATE_ALWAYS));
    EXPECT_FALSE(CreateDirectoryA("game/sub/folder\x1F", nullptr));
    EXPECT_FALSE(CopyFileA("game/sub/b\x7F.txt", "game/sub/copy\t.txt", FALSE));
    EXPECT_FALSE(CopyFileA("game/sub/a\x01.txt", "game/sub/copy.txt", FALSE));
    ASSERT_TRUE(SetCurrentDirectoryA("game/sub"));
    EXPECT_FALSE(found("a\x01.txt"));
    EXPECT_FALSE(WriteNewFile("new\x02.txt", CREATE_ALWAYS));
    EXPECT_TRUE(found("b\x7F.txt"));
    ASSERT_TRUE(SetCurrentDirectoryA(folder_.c_str()));
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator("game/sub")) names.insert(entry.path().filename());
    EXPECT_EQ(names, (std::set<std::string>{"a\x01.txt", "b\x7F.txt", "\xE9.txt"}));
}

// A name with a control character is refused where it would be made: in the game folder or a folder
// inside it, told by the folder itself and not by the path's text, so that every spelling of the
// game folder (plain, through "..", through a link to it or to a folder inside it, relative from
// another current folder) is refused as the plain one is, and none makes the name. Outside the game
// folder the same names are made as before.
TEST_F(Win32FileGuard, ANameWithAControlCharacterIsRefusedWhereverTheGameFolderIsSpelled) {
    fs::create_directories("game/sub");
    fs::create_directories("outside/away");
    std::ofstream("game/src") << "source";
    fs::create_directory_symlink(folder_ + "/game", "outside/ToGame");
    fs::create_directory_symlink(folder_ + "/game/sub", "outside/ToSub");
    SetProgramFilePath((folder_ + "/game/zolk").c_str());
    const struct {
        const char* Name;
        std::string Current; // the current folder while the names are made
        std::string Folder;  // the folder's spelling, with its trailing separator
        bool Refused;
    } spellings[] = {
        {"plain", folder_, "game/sub/", true},
        {"plain, absolute", folder_, folder_ + "/game/sub/", true},
        {"absolute through ..", folder_, folder_ + "/outside/../game/sub/", true},
        {"the game folder through ..", folder_, folder_ + "/outside/../game/", true},
        {"through a link to the game folder", folder_, folder_ + "/outside/ToGame/sub/", true},
        {"the game folder through a link", folder_, folder_ + "/outside/ToGame/", true},
        {"through a link to a folder inside it", folder_, folder_ + "/outside/ToSub/", true},
        {"relative from the current folder", folder_, "outside/../game/sub/", true},
        {"relative from a current folder outside", folder_ + "/outside/away", "../../game/sub/", true},
        {"relative, backslashes", folder_ + "/outside", "..\\game\\sub\\", true},
        {"a folder outside", folder_, "outside/away/", false},
        {"a folder outside, absolute", folder_, folder_ + "/outside/", false},
    };
    const std::string source = folder_ + "/game/src";
    const struct {
        const char* Name;
        const char* Made;
        bool (*Make)(const std::string& path, const std::string& source);
    } makes[] = {
        {"CreateFile, CREATE_NEW", "new\x02.txt",
         [](const std::string& path, const std::string&) { return WriteNewFile(path.c_str(), CREATE_NEW); }},
        {"CreateFile, CREATE_ALWAYS", "always\x1F.txt",
         [](const std::string& path, const std::string&) {
             return WriteNewFile(path.c_str(), CREATE_ALWAYS);
         }},
        {"CreateDirectory", "folder\x01",
         [](const std::string& path, const std::string&) {
             return CreateDirectoryA(path.c_str(), nullptr) != 0;
         }},
        {"CopyFile", "copy\t.txt",
         [](const std::string& path, const std::string& source) {
             return CopyFileA(source.c_str(), path.c_str(), FALSE) != 0;
         }},
    };
    const auto namesIn = [](const char* folder) {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
        return names;
    };
    const std::set<std::string> game = namesIn("game"), sub = namesIn("game/sub");
    for (const auto& make : makes) {
        DWORD plainError = ERROR_SUCCESS;
        for (const auto& c : spellings) {
            SCOPED_TRACE(std::string(make.Name) + ", " + c.Name);
            ASSERT_TRUE(SetCurrentDirectoryA(c.Current.c_str()));
            SetLastError(ERROR_SUCCESS);
            const bool made = make.Make(c.Folder + make.Made, source);
            const DWORD error = GetLastError();
            ASSERT_TRUE(SetCurrentDirectoryA(folder_.c_str()));
            EXPECT_EQ(made, !c.Refused);
            if (c.Refused) {
                // Refused as the plain spelling is.
                if (plainError == ERROR_SUCCESS) plainError = error;
                EXPECT_NE(error, ERROR_SUCCESS);
                EXPECT_EQ(error, plainError);
            }
            EXPECT_EQ(namesIn("game"), game);
            EXPECT_EQ(namesIn("game/sub"), sub);
            // What a refused spelling made goes, so that each fails on its own.
            for (const char* folder : {"game", "game/sub"}) fs::remove_all(fs::path(folder) / make.Made);
        }
        EXPECT_TRUE(fs::exists(fs::path("outside/away") / make.Made));
        EXPECT_TRUE(fs::exists(fs::path("outside") / make.Made));
    }
}

// What a test swaps in on a write's path once the guard has judged it.
enum class Swap {
    FileForLink,   // the written file gives way to a link to a file outside
    FolderForLink, // the folder that holds it moves aside and a link to a folder outside takes its place
};
Swap SwapToMake = Swap::FileForLink;
bool Swapped = false;

void SwapAfterCheck(const std::string&) {
    if (Swapped) return;
    Swapped = true;
    std::error_code error;
    if (SwapToMake == Swap::FileForLink) {
        fs::remove("game/sub/target", error);
        fs::create_symlink(fs::current_path() / "outside/file", "game/sub/target", error);
    } else {
        fs::rename("game/sub", "game/moved", error);
        fs::create_symlink(fs::current_path() / "outside/dir", "game/sub", error);
    }
}

// The entries below folder, with the text of each file.
std::set<std::string> TreeOf(const fs::path& folder) {
    std::set<std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        std::string line = fs::relative(entry.path(), folder).string();
        if (entry.is_regular_file()) line += "=" + TestSupport::ReadText(entry.path());
        tree.insert(line);
    }
    return tree;
}

// The guard holds the folder it judged until the write is made: a link swapped in after the check,
// in the written file's place or in place of a folder on its path, is never followed out of the
// game folder, whatever the write (a file made, written, copied or deleted, a folder made or
// removed, a temporary file).
TEST_F(Win32FileGuard, ALinkSwappedInAfterTheCheckIsNotFollowed) {
    SetProgramFilePath((folder_ + "/game/zolk").c_str());
    Testing::SetWriteCheckHook(SwapAfterCheck);
    const struct {
        const char* Name;
        bool (*Write)();
        bool OnFile; // the write's entry is the file game/sub/target
    } writes[] = {
        {"a file made anew", [] { return WriteNewFile("game/sub/target", CREATE_ALWAYS); }, true},
        {"a file written into", [] { return WriteNewFile("game/sub/target", OPEN_EXISTING); }, true},
        {"a file copied over", [] { return CopyFileA("game/src", "game/sub/target", FALSE) != 0; }, true},
        {"a file deleted", [] { return DeleteFileA("game/sub/target") != 0; }, false},
        {"a folder made", [] { return CreateDirectoryA("game/sub/made", nullptr) != 0; }, false},
        {"a folder removed", [] { return RemoveDirectoryA("game/sub/empty") != 0; }, false},
        {"a temporary file",
         [] {
             char name[MAX_PATH] = {};
             return GetTempFileNameA("game/sub", "tmp", 0, name) != 0;
         },
         false},
    };
    for (Swap swap : {Swap::FileForLink, Swap::FolderForLink}) {
        for (const auto& c : writes) {
            if (swap == Swap::FileForLink && !c.OnFile) continue;
            SCOPED_TRACE(std::string(c.Name) + (swap == Swap::FileForLink ? ", file" : ", folder"));
            fs::remove_all("game");
            fs::remove_all("outside");
            fs::create_directories("game/sub/empty");
            fs::create_directories("outside/dir/empty");
            std::ofstream("game/src") << "source";
            std::ofstream("game/sub/target") << "inside";
            std::ofstream("outside/file") << "outside";
            std::ofstream("outside/dir/target") << "outside";
            const std::set<std::string> outside = TreeOf("outside");
            SwapToMake = swap;
            Swapped = false;
            c.Write();
            EXPECT_TRUE(Swapped);
            EXPECT_EQ(TreeOf("outside"), outside);
        }
    }
    Testing::SetWriteCheckHook(nullptr);
}

// What stands at a name of a folder in the game folder.
enum class Standing { File, ReadOnlyFile, Folder, Link };

// Makes the entry at path: a file with text "old" (read-only: no write bit for anybody), an empty
// folder, or a link to the read-only file game/ro-target.
void MakeStanding(const fs::path& path, Standing standing) {
    switch (standing) {
    case Standing::File:
    case Standing::ReadOnlyFile:
        std::ofstream(path) << "old";
        if (standing == Standing::ReadOnlyFile)
            fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        break;
    case Standing::Folder:
        fs::create_directory(path);
        break;
    case Standing::Link:
        fs::create_symlink(fs::absolute("game/ro-target"), path);
        break;
    }
}

const char* StandingName(Standing standing) {
    switch (standing) {
    case Standing::File:
        return "file";
    case Standing::ReadOnlyFile:
        return "read-only file";
    case Standing::Folder:
        return "folder";
    case Standing::Link:
        return "link";
    }
    return "";
}

bool HeldFolderSwapped = false;

// Once the guard has judged the write, the folder it holds moves aside and a link to another folder
// of the game takes its place on the path.
void SwapHeldFolderForLink(const std::string&) {
    if (HeldFolderSwapped) return;
    HeldFolderSwapped = true;
    std::error_code error;
    fs::rename("game/held", "game/moved", error);
    fs::create_directory_symlink("other", "game/held", error);
}

// A deletion and a write into a file are judged by the entry in the folder they act in: with the
// held folder swapped for a link to another folder of the game at the write-check moment, the
// verdict follows what stands in the held folder, whatever stands under the name in the other, and
// nothing read-only is deleted or written.
TEST_F(Win32FileGuard, AnEntryIsJudgedInTheFolderItsActUses) {
    SetProgramFilePath((folder_ + "/game/zolk").c_str());
    Testing::SetWriteCheckHook(SwapHeldFolderForLink);
    enum class Act { Delete, Write };
    const struct {
        const char* Name;
        Act Kind;
        bool (*Run)();
    } acts[] = {
        {"DeleteFile", Act::Delete, [] { return DeleteFileA("game/held/name") != 0; }},
        {"CreateFile, CREATE_ALWAYS", Act::Write,
         [] { return WriteNewFile("game/held/name", CREATE_ALWAYS); }},
        {"CreateFile, OPEN_ALWAYS", Act::Write, [] { return WriteNewFile("game/held/name", OPEN_ALWAYS); }},
        {"CreateFile, OPEN_EXISTING", Act::Write,
         [] { return WriteNewFile("game/held/name", OPEN_EXISTING); }},
        {"CreateFile, TRUNCATE_EXISTING", Act::Write,
         [] { return WriteNewFile("game/held/name", TRUNCATE_EXISTING); }},
    };
    const Standing standings[] = {Standing::File, Standing::ReadOnlyFile, Standing::Folder, Standing::Link};
    for (const auto& act : acts) {
        for (const Standing held : standings) {
            for (const Standing other : standings) {
                SCOPED_TRACE(std::string(act.Name) + ": " + StandingName(held) + " held, " +
                             StandingName(other) + " in the other folder");
                fs::remove_all("game");
                fs::create_directories("game/held");
                fs::create_directories("game/other");
                MakeStanding("game/ro-target", Standing::ReadOnlyFile);
                MakeStanding("game/held/name", held);
                MakeStanding("game/other/name", other);
                const std::set<std::string> others = TreeOf("game/other");
                HeldFolderSwapped = false;
                SetLastError(ERROR_SUCCESS);
                const bool done = act.Run();
                const DWORD error = GetLastError();
                EXPECT_TRUE(HeldFolderSwapped);
                // A link is removed itself; a write follows a link inside the game folder to the
                // read-only file it names.
                const bool allowed =
                    held == Standing::File || (act.Kind == Act::Delete && held == Standing::Link);
                EXPECT_EQ(done, allowed);
                if (!allowed) {
                    EXPECT_EQ(error, ERROR_ACCESS_DENIED);
                }
                const fs::path name = "game/moved/name";
                if (!allowed) {
                    EXPECT_TRUE(fs::exists(fs::symlink_status(name)));
                } else if (act.Kind == Act::Delete) {
                    EXPECT_FALSE(fs::exists(fs::symlink_status(name)));
                } else {
                    EXPECT_EQ(TestSupport::ReadText(name), "new");
                }
                if (held == Standing::ReadOnlyFile) {
                    EXPECT_EQ(TestSupport::ReadText(name), "old");
                }
                EXPECT_EQ(TestSupport::ReadText("game/ro-target"), "old");
                EXPECT_EQ(TreeOf("game/other"), others);
            }
        }
    }
    Testing::SetWriteCheckHook(nullptr);
    fs::remove_all("game");
}

bool LinkSwapped = false;

// Once the guard has judged a link out of the game folder in the written file's place, a read-only
// file takes the link's place.
void SwapLinkForReadOnlyFile(const std::string&) {
    if (LinkSwapped) return;
    LinkSwapped = true;
    std::error_code error;
    fs::remove("game/name", error);
    MakeStanding("game/name", Standing::ReadOnlyFile);
}

// A write that makes its file anew removes a link out of the game folder in its place only while a
// link stands there: an entry swapped in after the check is judged as what it is, and a read-only
// file is kept.
TEST_F(Win32FileGuard, ALinkOutIsRemovedOnlyWhileItStands) {
    SetProgramFilePath((folder_ + "/game/zolk").c_str());
    Testing::SetWriteCheckHook(SwapLinkForReadOnlyFile);
    for (const DWORD disposition : {CREATE_ALWAYS, OPEN_ALWAYS}) {
        SCOPED_TRACE(disposition);
        fs::remove_all("game");
        fs::remove_all("outside");
        fs::create_directories("game");
        fs::create_directories("outside");
        std::ofstream("outside/file") << "outside";
        fs::create_symlink(fs::absolute("outside/file"), "game/name");
        ASSERT_EQ(JudgeWriteTarget("game/name"), WriteTarget::LinkOutside);
        LinkSwapped = false;
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(WriteNewFile("game/name", disposition));
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
        EXPECT_TRUE(LinkSwapped);
        EXPECT_EQ(TestSupport::ReadText("game/name"), "old");
        EXPECT_EQ(TestSupport::ReadText("outside/file"), "outside");
    }
    Testing::SetWriteCheckHook(nullptr);
    fs::remove_all("game");
}

// A folder made is removed by it only while it is still that folder and empty: one whose folder was
// swapped for a link inside the game folder (its path now leads to a folder that stood before), one
// replaced by another folder, one removed and made again under its name (on ext4 the new folder gets
// the removed one's node number unless the removed one is still held, and often its birth time, which
// is taken from a coarse clock), one holding a file, and one let go (nothing proves it the folder made)
// stay. So whether it is told by a lasting identity (its file handle) or, where its file system gives
// none (a birth time all the same), held.
TEST_F(Win32FileGuard, AFolderMadeIsRemovedOnlyWhileItIsStillThatFolder) {
    SetProgramFilePath((folder_ + "/game/zolk").c_str());
    const struct {
        const char* Name;
        void (*Change)(MadeFolder& made);
        DWORD Error; // ERROR_SUCCESS: removed
    } cases[] = {
        {"as made", [](MadeFolder&) {}, ERROR_SUCCESS},
        {"its folder swapped for a link",
         [](MadeFolder&) {
             fs::rename("game/dl", "game/away");
             fs::create_directory_symlink(fs::absolute("game/Save"), "game/dl");
         },
         ERROR_FILE_NOT_FOUND},
        {"replaced by another folder",
         [](MadeFolder&) {
             fs::rename("game/dl/sub", "game/away");
             fs::create_directory("game/dl/sub");
         },
         ERROR_FILE_NOT_FOUND},
        {"removed and made again at once, with its node number and birth time",
         [](MadeFolder& made) {
             const auto born = [] {
                 struct statx entry {};
                 statx(AT_FDCWD, "game/dl/sub", AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_BTIME, &entry);
                 return std::tuple(entry.stx_ino, entry.stx_btime.tv_sec, entry.stx_btime.tv_nsec);
             };
             // The birth time comes of a coarse clock: made anew by the maker until the folder made
             // again at once has the same.
             for (int tries = 0; tries < 20; ++tries) {
                 if (tries > 0) {
                     fs::remove("game/dl/sub");
                     CreateFolderWithIdentity("game/dl/sub", &made);
                 }
                 const auto first = born();
                 fs::remove("game/dl/sub");
                 fs::create_directory("game/dl/sub");
                 if (born() == first) return;
             }
         },
         ERROR_FILE_NOT_FOUND},
        {"holding a file", [](MadeFolder&) { std::ofstream("game/dl/sub/file") << "file"; },
         ERROR_DIR_NOT_EMPTY},
        {"let go", [](MadeFolder& made) { made.Release(); }, ERROR_FILE_NOT_FOUND},
    };
    for (const bool lasting : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.Name) + (lasting ? ", lasting identity" : ", held"));
            fs::remove_all("game");
            fs::create_directories("game/Save/sub");
            MadeFolder made;
            Testing::SetFileHandlesGiven(lasting);
            ASSERT_TRUE(CreateDirectoryA("game/dl", nullptr));
            ASSERT_TRUE(CreateFolderWithIdentity("game/dl/sub", &made));
            ASSERT_TRUE(made.Told());
            EXPECT_EQ(made.Held(), !lasting);
            struct stat info {};
            ASSERT_EQ(lstat("game/dl/sub", &info), 0);
            EXPECT_EQ(made.Identity().Device, info.st_dev);
            EXPECT_EQ(made.Identity().Node, info.st_ino);
            c.Change(made);
            SetLastError(ERROR_SUCCESS);
            EXPECT_EQ(RemoveFolderOfIdentity("game/dl/sub", made), c.Error == ERROR_SUCCESS);
            Testing::SetFileHandlesGiven(true);
            EXPECT_EQ(GetLastError(), c.Error);
            EXPECT_EQ(fs::exists(fs::symlink_status("game/dl/sub")), c.Error != ERROR_SUCCESS);
            EXPECT_TRUE(fs::is_directory(fs::symlink_status("game/Save/sub")));
        }
    }
    fs::remove_all("game");
}

// A folder made is told by its lasting identity without a descriptor. Where there is none, it is held
// by one descriptor, from its making until it is let go, moved or not; one that may not be held is not
// made at all, and neither is one when no descriptor is left. An entry that stands already makes no
// folder and holds none.
TEST_F(Win32FileGuard, AFolderMadeIsHeldOnlyWhereItCannotBeToldOtherwise) {
    SetProgramFilePath((folder_ + "/game/zolk").c_str());
    fs::create_directories("game");
    const std::size_t before = TestSupport::OpenDescriptorCount();
    {
        MadeFolder lasting;
        ASSERT_TRUE(CreateFolderWithIdentity("game/lasting", &lasting, false));
        EXPECT_TRUE(lasting.Told());
        EXPECT_TRUE(lasting.Identity().Lasting());
        EXPECT_EQ(TestSupport::OpenDescriptorCount(), before);
    }
    Testing::SetFileHandlesGiven(false);
    {
        MadeFolder made;
        ASSERT_TRUE(CreateFolderWithIdentity("game/a", &made));
        EXPECT_FALSE(made.Identity().Lasting());
        EXPECT_EQ(TestSupport::OpenDescriptorCount(), before + 1);
        MadeFolder moved(std::move(made));
        EXPECT_FALSE(made.Held());
        EXPECT_TRUE(moved.Held());
        EXPECT_EQ(TestSupport::OpenDescriptorCount(), before + 1);
        MadeFolder other;
        ASSERT_TRUE(CreateFolderWithIdentity(u"game/b", &other));
        EXPECT_EQ(TestSupport::OpenDescriptorCount(), before + 2);
        other = std::move(moved);
        EXPECT_EQ(TestSupport::OpenDescriptorCount(), before + 1);
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(CreateFolderWithIdentity("game/b", &made));
        EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
        EXPECT_EQ(errno, EEXIST);
        EXPECT_FALSE(made.Told());
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(CreateFolderWithIdentity("game/c", &made, false));
        EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_OPEN_FILES);
        EXPECT_EQ(errno, EMFILE);
        EXPECT_FALSE(fs::exists("game/c"));
        EXPECT_EQ(TestSupport::OpenDescriptorCount(), before + 1);
    }
    EXPECT_EQ(TestSupport::OpenDescriptorCount(), before);
    // With a few descriptors left, folders are made and held until none is left: the next is not made.
    const std::optional<std::string> said = TestSupport::InChildProcess(
        "said",
        [] {
            rlimit limits{};
            if (getrlimit(RLIMIT_NOFILE, &limits) != 0) return false;
            limits.rlim_cur = static_cast<rlim_t>(TestSupport::LimitWithSpareDescriptors(8));
            return setrlimit(RLIMIT_NOFILE, &limits) == 0;
        },
        [] {
            std::vector<MadeFolder> made(64);
            std::size_t count = 0;
            while (count < made.size() &&
                   CreateFolderWithIdentity(("game/h" + std::to_string(count)).c_str(), &made[count]))
                ++count;
            const int error = errno;
            std::size_t standing = 0;
            for (std::size_t n = 0; n < made.size(); ++n)
                standing += fs::exists("game/h" + std::to_string(n));
            return std::string(strerror(error)) + (count > 0 && count < made.size() ? ", some" : ", none") +
                   " made, " + std::to_string(standing - count) + " left past them";
        });
    Testing::SetFileHandlesGiven(true);
    ASSERT_TRUE(said);
    EXPECT_EQ(*said, "Too many open files, some made, 0 left past them");
    fs::remove_all("game");
}

// Two whole-file writes of one file at once (a download's copy and a copy command) each write
// through a temporary of their own: the second, made while the first fills its file, takes
// nothing of the first's, and a clean-up of the folder meanwhile leaves the first's temporary
// alone. Each ends written; the file is the one renamed last, whole; no temporary is left.
TEST_F(Win32FileGuard, WritesOfOneFileAtOnceKeepTheirOwnTemporaries) {
    SetProgramFilePath((folder_ + "/game/zolk").c_str());
    fs::create_directories("game");
    std::ofstream("game/src") << "copied";
    std::ofstream("game/target") << "old";
    const WriteFolder place("game/target", true);
    ASSERT_GE(place.Folder(), 0);
    BOOL copied = FALSE;
    int removed = -1;
    const int error = WriteFileWhole(place, [&](int file) {
        if (!WriteAllBytes(file, "first ", 6)) return false;
        copied = CopyFileA("game/src", "game/target", FALSE);
        removed = RemoveTemporaryLeftovers(place.Folder());
        return WriteAllBytes(file, "and whole", 9);
    });
    EXPECT_EQ(error, 0);
    EXPECT_TRUE(copied);
    EXPECT_EQ(removed, 0);
    EXPECT_EQ(TestSupport::ReadText("game/target"), "first and whole");
    EXPECT_EQ(DataTest::TemporariesLeftIn("game"), std::vector<std::string>());
}

// A temporary file held for a while (a download's body) stands under a name of the whole-file
// writes' own, is left alone by a clean-up of its folder while held, and goes when discarded; an
// entry that has taken its name meanwhile stays. In a folder that is missing none is made, and
// the name tried is told.
TEST_F(Win32FileGuard, AHeldTemporaryIsLeftToItsMakerAndRemovesOnlyItself) {
    SetProgramFilePath((folder_ + "/game/zolk").c_str());
    fs::create_directories("game");
    const WriteFolder place("game/x", true);
    ASSERT_GE(place.Folder(), 0);
    for (const bool nameTaken : {false, true}) {
        SCOPED_TRACE(nameTaken ? "its name taken" : "as made");
        HeldTemporaryFile temporary;
        ASSERT_EQ(temporary.Make(folder_ + "/game/"), 0);
        EXPECT_TRUE(IsTemporaryName(temporary.Name())) << temporary.Name();
        ASSERT_TRUE(temporary.Fill("body", 4));
        EXPECT_EQ(RemoveTemporaryLeftovers(place.Folder()), 0);
        const fs::path held = fs::path("game") / temporary.Name();
        EXPECT_EQ(TestSupport::ReadText(held), "body");
        if (nameTaken) {
            std::ofstream("game/other") << "other";
            fs::rename("game/other", held);
        }
        temporary.Discard();
        EXPECT_EQ(fs::exists(held), nameTaken);
        if (nameTaken) {
            EXPECT_EQ(TestSupport::ReadText(held), "other");
        }
        fs::remove(held);
    }
    HeldTemporaryFile missing;
    EXPECT_EQ(missing.Make(folder_ + "/game/missing"), ENOENT);
    EXPECT_TRUE(IsTemporaryName(missing.Name())) << missing.Name();
    EXPECT_EQ(DataTest::TemporariesLeftIn("game"), std::vector<std::string>());
}

// Every write that makes an entry (a whole-file write, a copy, a folder made, a held temporary put in
// place) asks the landing judgement in force about the place it holds, as the system names it now
// (a folder link inside the game folder resolved), just before it makes the entry: refused, it
// fails with the judgement's answer and leaves nothing behind, the held temporary still held;
// allowed, it is made.
TEST_F(Win32FileGuard, EveryWriteIsJudgedWhereItLands) {
    SetProgramFilePath((folder_ + "/game/zolk").c_str());
    fs::create_directories("game/real");
    fs::create_directory_symlink("real", "game/link");
    std::ofstream("game/src") << "source";
    const std::string real = (fs::canonical(folder_) / "game/real").string();
    HeldTemporaryFile temporary;
    const struct {
        const char* Name;
        const char* Made; // in game/real
        LandingKind Kind;
        bool (*Write)(HeldTemporaryFile& temporary);
    } writes[] = {
        {"a whole-file write", "target", LandingKind::File,
         [](HeldTemporaryFile&) {
             return WritePathWhole(u"game\\link\\target",
                                   [](int file) { return WriteAllBytes(file, "new", 3); });
         }},
        {"a copy", "target", LandingKind::File,
         [](HeldTemporaryFile&) { return CopyFileA("game/src", "game/link/target", FALSE) != 0; }},
        {"a folder made", "made", LandingKind::Folder,
         [](HeldTemporaryFile&) { return CreateDirectoryA("game/link/made", nullptr) != 0; }},
        {"a held temporary put in place", "target", LandingKind::File,
         [](HeldTemporaryFile& temporary) {
             return temporary.Land(WriteFolder(fs::current_path().string() + "/game/link/target", false)) ==
                    0;
         }},
    };
    for (const int answer : {EPERM, 0}) {
        for (const auto& c : writes) {
            SCOPED_TRACE(std::string(c.Name) + (answer == 0 ? ", allowed" : ", refused"));
            fs::remove_all("game/real");
            fs::create_directory("game/real");
            ASSERT_EQ(temporary.Make(folder_ + "/game"), 0);
            std::vector<std::pair<std::string, LandingKind>> asked;
            bool written = false;
            {
                const LandingJudgement judgement([&](const std::string& place, LandingKind kind) {
                    asked.emplace_back(place, kind);
                    return answer;
                });
                written = c.Write(temporary);
            }
            EXPECT_EQ(written, answer == 0);
            ASSERT_EQ(asked.size(), 1u);
            EXPECT_EQ(asked[0].first, real + "/" + c.Made);
            EXPECT_EQ(asked[0].second, c.Kind);
            EXPECT_EQ(fs::exists(fs::path("game/real") / c.Made), answer == 0);
            EXPECT_EQ(DataTest::TemporariesLeftIn("game/real"), std::vector<std::string>());
            temporary.Discard();
            EXPECT_EQ(DataTest::TemporariesLeftIn("game"), std::vector<std::string>());
        }
    }
}

} // namespace
