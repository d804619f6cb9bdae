#include "data/GameIni.h"

#include "data/FileUtilities.h"
#include "translation/MessageTranslation.h"

#include "VaArchive_Folder.h"
#include "VaArchive_Writer.h"
#include "VaFile.h"
#include "VaMemory.h"

#include "DataTestSupport.h"
#include "tests/TestSupport/FileContents.h"
#include "tests/TestSupport/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

using namespace TestSupport;
namespace fs = std::filesystem;

namespace {

// Points the program's folder at a temporary folder and sets the message language.
class GameIniTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedLanguage_ = g_UiLanguage.load();
        g_UiLanguage = 0;
        SetProgramPath(folder_.File("player"));
        g_GameIniSettings = GameIniSettings();
    }
    void TearDown() override {
        SetProgramPath("");
        g_UiLanguage = savedLanguage_;
        g_GameIniSettings = GameIniSettings();
    }
    TempFolder folder_;

private:
    std::int32_t savedLanguage_ = 0;
};

std::vector<std::uint8_t> ToBytes(const std::string& text) {
    return {text.begin(), text.end()};
}

const char ExpectedFile[] = "Start=0\r\nSoftModeFlag=1\r\nWindowModeFlag=0\r\n"
                            "SEandBGM=2  # 0:SE･BGMなし 1:SEのみ 2:BGMのみ 3:SE+BGMあり\r\n"
                            "FrameSkip=2\r\nProxy=proxy.example\r\nProxyPort=8080\r\nScreenShotFlag=0\r\n"
                            "F12_Reset=0\r\nDisplay_Number=2\r\nOld_DirectX_Use=1\r\nClipBoard_Use=0\r\n"
                            "MainText_to_ClipBoard=1\r\nSelectedText_to_ClipBoard_F2=1\r\n";

TEST_F(GameIniTest, RoundTripsByteExact) {
    WriteBytes(folder_.File("Game.ini"), ToBytes(ExpectedFile));
    std::int32_t start = -9, soft = -9, window = -9, sound = -9, frameSkip = -9;
    EXPECT_EQ(ReadGameIni(&start, &soft, &window, &sound, &frameSkip), 1);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(soft, 1);
    EXPECT_EQ(window, 0);
    EXPECT_EQ(sound, 2);
    EXPECT_EQ(frameSkip, 2);
    const GameIniSettings& s = g_GameIniSettings;
    EXPECT_EQ(s.Proxy, "proxy.example");
    EXPECT_EQ(s.ProxyPort, "8080");
    EXPECT_EQ(s.ScreenShotFlag, 0);
    EXPECT_EQ(s.F12_Reset, 0);
    EXPECT_EQ(s.Display_Number, 2);
    EXPECT_EQ(s.Old_DirectX_Use, 1);
    EXPECT_EQ(s.ClipBoard_Use, 0);
    EXPECT_EQ(s.MainText_to_ClipBoard, 1);
    EXPECT_EQ(s.SelectedText_to_ClipBoard_F2, 1);

    ASSERT_TRUE(WriteGameIni(0, 2));
    EXPECT_EQ(ReadBytes(folder_.File("Game.ini")), ToBytes(ExpectedFile));
    // The start marker and frame skip come from the arguments.
    ASSERT_TRUE(WriteGameIni(1, 0));
    std::string written(ExpectedFile);
    written.replace(written.find("Start=0"), 7, "Start=1");
    written.replace(written.find("FrameSkip=2"), 11, "FrameSkip=0");
    EXPECT_EQ(ReadBytes(folder_.File("Game.ini")), ToBytes(written));
}

TEST_F(GameIniTest, MissingFileGivesTheDefaults) {
    std::int32_t start = -9, soft = -9, window = -9, sound = -9, frameSkip = -9;
    EXPECT_EQ(ReadGameIni(&start, &soft, &window, &sound, &frameSkip), 1);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(soft, 0);
    EXPECT_EQ(window, 1);
    EXPECT_EQ(sound, 3);
    EXPECT_EQ(frameSkip, 0);
    EXPECT_EQ(g_GameIniSettings.ScreenShotFlag, 1);
    EXPECT_EQ(g_GameIniSettings.ClipBoard_Use, 1);
    EXPECT_EQ(g_GameIniSettings.Proxy, "");

    // A folder that cannot be written reports and answers false.
    SetProgramPath(folder_.File("missing/player"));
    EXPECT_FALSE(WriteGameIni(0, 0));
}

// Only settings read from the file are written over it: a file that was never read (the end of a
// start that failed before reading it) or could not be read stays as it was; where there is no
// file, the write makes one, read or not.
TEST_F(GameIniTest, OnlySettingsReadFromTheFileAreWrittenOverIt) {
    enum class Standing { None, File, Folder, LockedFile };
    const struct {
        const char* Name;
        Standing Before;
        bool Read; // ReadGameIni runs before the write
        bool Written;
    } cases[] = {
        {"a file never read", Standing::File, false, false},
        {"a file read", Standing::File, true, true},
        {"no file, never read", Standing::None, false, true},
        {"no file, read", Standing::None, true, true},
        {"a folder in its place", Standing::Folder, true, false},
        {"a file without read permission", Standing::LockedFile, true, false},
    };
    const bool permissionsHold = geteuid() != 0;
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        if (c.Before == Standing::LockedFile && !permissionsHold) continue;
        // A program folder of its own for each case.
        const fs::path program = folder_.Path() / std::to_string(++number);
        fs::create_directory(program);
        SetProgramPath((program / "player").string());
        const fs::path path = program / "Game.ini";
        if (c.Before == Standing::Folder) fs::create_directory(path);
        if (c.Before == Standing::File || c.Before == Standing::LockedFile)
            WriteBytes(path, ToBytes(ExpectedFile));
        if (c.Before == Standing::LockedFile) fs::permissions(path, fs::perms::owner_write);
        g_GameIniSettings = GameIniSettings();
        if (c.Read) ReadGameIni(nullptr, nullptr, nullptr, nullptr, nullptr);
        EXPECT_TRUE(WriteGameIni(1, 0));
        if (c.Before == Standing::LockedFile)
            fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
        if (c.Before == Standing::Folder) {
            EXPECT_TRUE(fs::is_directory(path));
            continue;
        }
        const std::string text(ReadText(path));
        EXPECT_EQ(text.find("Start=1\r\n") == 0, c.Written) << text;
        if (!c.Written) {
            EXPECT_EQ(text, ExpectedFile);
        }
    }
}

// A link in the settings file's place, wherever it leads (a save, the game's basic data, a save the
// game makes only later, a file outside the game folder), is no settings file: a start reads the
// defaults and takes no setting from what it leads to (a proxy, the window mode), and its write puts
// the settings file in the link's place, leaving what the link leads to byte for byte (and unmade
// what is not there yet). Each case is two starts, the game saving between them.
TEST_F(GameIniTest, ALinkInItsPlaceIsNeitherReadNorWrittenThrough) {
    const std::string linked = "Start=0\r\nWindowModeFlag=0\r\nProxy=planted.example\r\nProxyPort=8080\r\n";
    const struct {
        const char* Name;
        const char* Target; // the link's target, from the game folder
        bool MadeBefore;    // the target stands before the first start, else the game makes it after it
    } cases[] = {
        {"a save", "Save/SaveData01.sav", true},
        {"the basic data", "Data/BasicData/Game.dat", true},
        {"a save made after the first start", "Save/SaveData01.sav", false},
        {"a file outside the game folder", "../outside.txt", true},
    };
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const fs::path game = folder_.Path() / std::to_string(++number) / "game";
        fs::create_directories(game);
        SetProgramPath((game / "player").string());
        const fs::path target = game / c.Target;
        fs::create_symlink(c.Target, game / "Game.ini");
        const auto makeTarget = [&] { WriteText(target, linked, Folders::Made); };
        if (c.MadeBefore) makeTarget();
        for (int start = 0; start < 2; ++start) {
            g_GameIniSettings = GameIniSettings();
            std::int32_t window = -9;
            ReadGameIni(nullptr, nullptr, &window, nullptr, nullptr);
            EXPECT_EQ(g_GameIniSettings.Proxy, "");
            EXPECT_EQ(g_GameIniSettings.ProxyPort, "");
            EXPECT_EQ(window, 1);
            EXPECT_TRUE(WriteGameIni(0, 0));
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(game / "Game.ini")));
            EXPECT_EQ(ReadText(game / "Game.ini").find("Start=0\r\n"), 0u);
            if (start == 0 && !c.MadeBefore) {
                EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
                makeTarget();
            }
        }
        EXPECT_EQ(ReadText(target), linked);
    }
}

// What stands in the settings file's place and is no regular file itself (a FIFO, a device where the test
// may make one) is never opened, not even to be turned away: a start takes the defaults, and its write
// leaves the entry as it is.
TEST_F(GameIniTest, WhatIsNoFileInItsPlaceIsNeverOpened) {
    const struct {
        const char* Name;
        mode_t Kind;
        fs::file_type Type;
    } entries[] = {{"a FIFO", S_IFIFO, fs::file_type::fifo}, {"a device", S_IFCHR, fs::file_type::character}};
    int number = 0;
    for (const auto& c : entries) {
        SCOPED_TRACE(c.Name);
        const fs::path program = folder_.Path() / std::to_string(++number);
        fs::create_directory(program);
        SetProgramPath((program / "player").string());
        const std::string path = (program / "Game.ini").string();
        // The null device's numbers: nothing happens should it be opened after all.
        if (mknod(path.c_str(), c.Kind | 0666, makedev(1, 3)) != 0) {
            EXPECT_EQ(c.Kind, S_IFCHR) << std::strerror(errno);
            continue;
        }
        const DataTest::OpenWatch watch(path);
        ASSERT_TRUE(watch.Watching());
        g_GameIniSettings = GameIniSettings();
        std::int32_t window = -9;
        ReadGameIni(nullptr, nullptr, &window, nullptr, nullptr);
        EXPECT_EQ(window, 1);
        EXPECT_TRUE(WriteGameIni(0, 0));
        EXPECT_FALSE(watch.Opened());
        EXPECT_EQ(fs::symlink_status(path).type(), c.Type);
    }
}

// The settings file is read in its own place only: a data archive that stands for the program's
// folder (beside it, named as it is), whose files the library's file functions read first, holds no
// settings of the user's. Beside the user's settings file, those settings are read and written back;
// with no settings file, the defaults apply; the archive's settings are taken in neither case.
TEST_F(GameIniTest, AnArchiveStandingForTheProgramsFolderHoldsNoSettings) {
    const std::string planted = "Start=0\r\nWindowModeFlag=0\r\nProxy=planted.example\r\nProxyPort=8080\r\n";
    const std::string users = "Start=0\r\nWindowModeFlag=1\r\nProxy=users.example\r\nProxyPort=3128\r\n";
    VaVor::ARCHIVE_WRITE_ITEM item{};
    item.Path = "Game.ini";
    item.Data = planted.data();
    item.Size = planted.size();
    VaVor::ARCHIVE_WRITE_OPTIONS options{};
    options.NoKey = 1;
    options.NameFormat = VaVor::CHAR_FORMAT_SHIFTJIS;
    std::uint8_t* image = nullptr;
    std::uint64_t size = 0;
    ASSERT_EQ(VaVor::BuildArchiveImage(&item, 1, &options, &image, &size), 0);
    const std::vector<std::uint8_t> archive(image, image + size);
    VaVor::MemFree(image);
    // Archive folders on, as a start has them when it reads the settings file.
    const VaVor::ARCHIVE_SETTINGS settings = VaVor::ArchiveSettings;
    VaVor::EnableArchiveFolders(1);
    VaVor::SetArchiveFileExtensionW(u"zolk");
    VaVor::SetArchiveKeyText(nullptr);
    VaVor::SetArchiveSearchOrder(0);
    const struct {
        const char* Name;
        bool UsersFile;
        const char* Proxy; // read and written back
    } cases[] = {
        {"beside the user's settings file", true, "users.example"},
        {"with no settings file", false, ""},
    };
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const fs::path program = folder_.Path() / std::to_string(++number) / "game";
        fs::create_directories(program);
        WriteBytes(program.parent_path() / "game.zolk", archive);
        if (c.UsersFile) WriteText(program / "Game.ini", users);
        SetProgramPath((program / "player").string());
        VaVor::TerminateArchiveFolders();
        g_GameIniSettings = GameIniSettings();
        std::int32_t window = -9;
        ReadGameIni(nullptr, nullptr, &window, nullptr, nullptr);
        EXPECT_EQ(g_GameIniSettings.Proxy, c.Proxy);
        EXPECT_EQ(window, 1);
        EXPECT_TRUE(WriteGameIni(0, 0));
        EXPECT_NE(ReadText(program / "Game.ini").find("\r\nProxy=" + std::string(c.Proxy) + "\r\n"),
                  std::string::npos);
    }
    VaVor::TerminateArchiveFolders();
    VaVor::EnableArchiveFolders(settings.FolderMode);
    VaVor::ArchiveSettings = settings;
}

TEST(GameIniParseTest, ReadsEachKeyByItsWidth) {
    struct Case {
        const char* Text;
        std::int32_t GameIniSettings::*Field;
        std::int32_t Expected;
    } cases[] = {
        {"WindowModeFlag=-1\r\n", &GameIniSettings::WindowModeFlag, -1},
        {"WindowModeFlag=99\r\n", &GameIniSettings::WindowModeFlag, 99},
        {"WindowModeFlag=x\r\n", &GameIniSettings::WindowModeFlag, 0},
        {"SoftModeFlag=-1\r\n", &GameIniSettings::SoftModeFlag, 0},
        {"FrameSkip=12\r\n", &GameIniSettings::FrameSkip, 1},
        {"SEandBGM=7  # comment\r\n", &GameIniSettings::SEandBGM, 7},
        {"Start=1\r\n", &GameIniSettings::Start, 1},
        {"SoftModeFlag=0\r\nStart=1\r\n", &GameIniSettings::Start, 1},
        {"Start=123abc", &GameIniSettings::Start, 123},
        {"SoftModeFlag=0\r\n", &GameIniSettings::Start, 0},
        {"  Display_Number  =  3 \r\n", &GameIniSettings::Display_Number, 3},
        {"F12_Reset=0\r\nScreenShotFlag=0\r\n", &GameIniSettings::ScreenShotFlag, 0},
        {"", &GameIniSettings::WindowModeFlag, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseGameIniText(c.Text).*c.Field, c.Expected) << c.Text;
}

TEST(GameIniParseTest, ProxyLosesOnlyATrailingCarriageReturn) {
    struct Case {
        const char* Text;
        const char* Proxy;
        const char* Port;
    } cases[] = {
        {"Proxy=host\r\nProxyPort=80\r\n", "host", "80"},
        {"Proxy=host\nProxyPort=80", "host", "80"}, // last line without a line break keeps everything
        {"ProxyPort=8080\r\nProxy=a b\r\n", "ab", "8080"},
        {"Proxy=\r\nProxyPort=\r\n", "", ""},
        {"Proxy=", "", ""},
    };
    for (const Case& c : cases) {
        GameIniSettings s = ParseGameIniText(c.Text);
        EXPECT_EQ(s.Proxy, c.Proxy) << c.Text;
        EXPECT_EQ(s.ProxyPort, c.Port) << c.Text;
    }
}

// Values and files of any length are read whole, and a rewrite gives back every byte read: a
// 200 KB proxy line, a key behind a long comment. A file past the size limit is not read and is
// left as it is.
TEST_F(GameIniTest, LongValuesAreKeptWhole) {
    std::string longProxy(ExpectedFile);
    longProxy.replace(longProxy.find("proxy.example"), 13, std::string(200000, 'p'));
    const std::string keyBehindComment = "#" + std::string(6000, '#') + "\r\nFrameSkip=2\r\n";
    const struct {
        const char* Name;
        std::string Text;
        std::size_t ProxyLength;
        std::int32_t FrameSkip;
    } cases[] = {{"a 200 KB proxy", longProxy, 200000, 2},
                 {"a key behind a comment", keyBehindComment, 0, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        WriteBytes(folder_.File("Game.ini"), ToBytes(c.Text));
        std::int32_t frameSkip = -9;
        ReadGameIni(nullptr, nullptr, nullptr, nullptr, &frameSkip);
        EXPECT_EQ(frameSkip, c.FrameSkip);
        EXPECT_EQ(g_GameIniSettings.Proxy.size(), c.ProxyLength);
    }
    // A file in the player's own form is rewritten byte for byte.
    WriteBytes(folder_.File("Game.ini"), ToBytes(longProxy));
    ReadGameIni(nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(WriteGameIni(0, 2));
    EXPECT_TRUE(ReadText(folder_.File("Game.ini")) == longProxy);

    // Past the limit (grown with zeros): the defaults, and no write over it.
    const std::string huge = folder_.File("Game.ini");
    fs::resize_file(huge, static_cast<std::uintmax_t>(GameIniSizeLimit) + 1);
    g_GameIniSettings = GameIniSettings();
    std::int32_t window = -9;
    ReadGameIni(nullptr, nullptr, &window, nullptr, nullptr);
    EXPECT_EQ(window, 1);
    EXPECT_TRUE(WriteGameIni(0, 0));
    EXPECT_EQ(fs::file_size(huge), static_cast<std::uintmax_t>(GameIniSizeLimit) + 1);
}

// Settings just under the size limit grow when they are written (every key of the template, CR LF
// line ends), as settings read from a file just under it do: the player never writes a file the
// next start would not read. A file that reaches the limit exactly is written; one byte more, and
// nothing is written while the box says once in the run, with why, that it could not be.
TEST_F(GameIniTest, NoWriteOutgrowsWhatTheNextStartReads) {
    const std::string path = folder_.File("Game.ini");
    // The bytes of the file besides the proxy's, measured on a file with a short one.
    g_GameIniSettings.Proxy = "p";
    ASSERT_TRUE(WriteGameIni(0, 0));
    const std::size_t besidesProxy = fs::file_size(path) - 1;
    const std::size_t fits = static_cast<std::size_t>(GameIniSizeLimit) - besidesProxy;
    const struct {
        std::size_t ProxyLength;
        bool Written;
    } cases[] = {{fits, true}, {fits + 1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ProxyLength);
        fs::remove(path);
        ReadGameIni(nullptr, nullptr, nullptr, nullptr, nullptr); // a run begins
        g_GameIniSettings.Proxy.assign(c.ProxyLength, 'p');
        testing::internal::CaptureStderr();
        EXPECT_EQ(WriteGameIni(1, 0), c.Written);
        if (!c.Written) {
            EXPECT_FALSE(WriteGameIni(0, 0));
        }
        const std::string boxes = testing::internal::GetCapturedStderr();
        if (c.Written) {
            EXPECT_EQ(fs::file_size(path), static_cast<std::uintmax_t>(GameIniSizeLimit));
            EXPECT_EQ(boxes, "");
            continue;
        }
        EXPECT_FALSE(fs::exists(path));
        const std::string said = "Game.iniに書き込めませんでした。";
        const std::size_t first = boxes.find(said);
        ASSERT_NE(first, std::string::npos) << boxes;
        EXPECT_EQ(boxes.find(said, first + 1), std::string::npos) << boxes;
        EXPECT_NE(boxes.find("(書き込みエラー: File too large)"), std::string::npos) << boxes;
    }
}

} // namespace
