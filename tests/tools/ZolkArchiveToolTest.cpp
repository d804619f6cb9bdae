// Runs the built zolk-archive: pack, list and extract round trips, encryption kinds, wide names,
// and hostile archives that must not write outside the output folder.
#include "VaArchive_Reader.h"
#include "archive/ArchiveTree.h"
#include "frame/ArchiveProbe.h"
#include "tests/Library/Main/VaArchiveTestSupport.h"
#include "tests/TestSupport/Commands.h"
#include "tests/TestSupport/FileContents.h"
#include "tests/TestSupport/TempFolder.h"
#include "tests/tools/OutputObstacles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using TestSupport::Quote;

#ifdef ZOLK_ARCHIVE_TOOL
const char* const Tool = ZOLK_ARCHIVE_TOOL;
#else
const char* const Tool = nullptr;
#endif

// The tool's exit code (137 when it ran out of its time); what it wrote, both outputs together,
// into *output when asked.
int RunTool(const std::string& arguments, std::string* output = nullptr) {
    const TestSupport::CommandRun run =
        TestSupport::RunCapturing("timeout -s KILL 60 " + Quote(Tool) + " " + arguments + " 2>&1");
    if (output) *output = run.Output;
    return run.ExitCode;
}

std::string Bytes(std::size_t size, unsigned seed, bool text) {
    std::mt19937 random(seed);
    std::string out;
    const char* words[] = {"event ", "picture ", "map ", "\r\n"};
    while (out.size() < size) {
        if (text)
            out += words[random() % 4];
        else
            out += static_cast<char>(random());
    }
    out.resize(size);
    return out;
}

// Every file (relative path -> bytes) and folder (relative path -> "<dir>") under root.
std::map<std::string, std::string> ReadTree(const fs::path& root) {
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string relative = fs::relative(entry.path(), root).string();
        if (entry.is_directory()) {
            tree[relative] = "<dir>";
        } else {
            tree[relative] = TestSupport::ReadText(entry.path());
        }
    }
    return tree;
}

// Opens the archive file as the player does, with the key given (none: the default key); the
// status of the opening (0: opened).
int OpenAsThePlayer(VaVor::ARCHIVE_STATE& state, const fs::path& archive, const char* key = nullptr) {
    VaVor::ClearArchiveState(&state);
    const std::string narrow = archive.string();
    return VaVor::OpenArchiveOnDisk(&state, std::u16string(narrow.begin(), narrow.end()).c_str(), key);
}

class ZolkArchiveTool : public testing::Test {
protected:
    void SetUp() override {
        if (!Tool) GTEST_SKIP() << "the archive tool is not built";
        source_ = root_ / "source";
        TestSupport::WriteText(source_ / "Data" / "BasicData" / "Game.dat", Bytes(4000, 1, true),
                               TestSupport::Folders::Made);
        TestSupport::WriteText(source_ / "Data" / "BasicData" / "Empty.dat", "", TestSupport::Folders::Made);
        TestSupport::WriteText(source_ / "Data" / "Picture" / "Deep" / "Noise.png", Bytes(20000, 2, false),
                               TestSupport::Folders::Made);
        TestSupport::WriteText(source_ / "Data" / "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E" / "\xE8\xA1\xA8.txt",
                               Bytes(3000, 3, true), TestSupport::Folders::Made);
        TestSupport::WriteText(source_ / "\xE3\x83\x87\xE3\x83\xBC\xE3\x82\xBF.dat", Bytes(1, 4, false),
                               TestSupport::Folders::Made);
        TestSupport::WriteText(source_ / "Large.bin", Bytes(200000, 5, true) + Bytes(50000, 6, false),
                               TestSupport::Folders::Made);
        fs::create_directories(source_ / "EmptyFolder");
    }

    // Packs the source into Packed() with the options and extracts it with the key: the same tree.
    void RoundTrip(const std::string& options, const std::string& key) {
        const fs::path archive = Packed();
        const fs::path extracted = root_ / "extracted";
        fs::remove_all(extracted);
        std::string output;
        ASSERT_EQ(RunTool("pack " + Quote(source_.string()) + " " + Quote(archive.string()) + " " + options,
                          &output),
                  0)
            << output;
        ASSERT_EQ(RunTool("extract " + Quote(archive.string()) + " " + Quote(extracted.string()) + " " + key,
                          &output),
                  0)
            << output;
        EXPECT_TRUE(ReadTree(source_) == ReadTree(extracted)) << options;
    }

    fs::path Packed() const { return root_ / "out.zolk"; }

    const TestSupport::TempFolder temp_{"zolk-archive-tool"};
    const fs::path root_ = temp_.Path();
    fs::path source_;
};

TEST_F(ZolkArchiveTool, PackExtractRoundTrips) {
    // Each codec, span, name format and key choice at least once, paired so
    // that every codec meets both name formats (the library's own tests cover
    // the full product).
    struct Case {
        const char* Options;
        const char* Key;
    };
    const Case cases[] = {
        {"--names cp932 --codec none --span 0 --key 'game key'", "--key 'game key'"},
        {"--names utf8 --codec none --span 255", ""},
        {"--names utf8 --codec lz --span 1 --no-key", ""},
        {"--names cp932 --codec lz --span 255 --key k", "--key k"},
        {"--names cp932 --codec huff --span 255", ""},
        {"--names utf8 --codec huff --span 1 --key 'game key'", "--key 'game key'"},
        {"--names utf8 --codec both --span 0 --key k", "--key k"},
        {"--names cp932 --codec both --span 1", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Options);
        RoundTrip(c.Options, c.Key);
    }
}

TEST_F(ZolkArchiveTool, LargeMembers) {
    TestSupport::WriteText(source_ / "Movie.bin", Bytes(2 << 20, 7, true) + Bytes(1 << 20, 8, false),
                           TestSupport::Folders::Made);
    RoundTrip("--codec both --span 1 --key k", "--key k");
    RoundTrip("--codec none --no-key", "");
}

TEST_F(ZolkArchiveTool, ListAndErrors) {
    const fs::path archive = root_ / "list.zolk";
    std::string output;
    ASSERT_EQ(RunTool("pack " + Quote(source_.string()) + " " + Quote(archive.string()) +
                      " --names cp932 --key abc"),
              0);
    ASSERT_EQ(RunTool("list " + Quote(archive.string()) + " --key abc", &output), 0);
    EXPECT_NE(output.find("Data/BasicData/Game.dat\t4000\tlz+huff"), std::string::npos) << output;
    EXPECT_NE(output.find("Data/\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E/\xE8\xA1\xA8.txt\t3000"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("EmptyFolder/"), std::string::npos) << output;
    // A wrong key, a missing file, a file of another kind and bad arguments fail.
    EXPECT_EQ(RunTool("list " + Quote(archive.string()) + " --key wrong", &output), 1);
    EXPECT_NE(output.find("cannot open"), std::string::npos) << output;
    EXPECT_EQ(
        RunTool("extract " + Quote((root_ / "missing.zolk").string()) + " " + Quote((root_ / "x").string())),
        1);
    EXPECT_EQ(RunTool("list " + Quote((source_ / "Large.bin").string())), 1);
    EXPECT_EQ(RunTool("pack " + Quote(source_.string())), 2);
    EXPECT_EQ(RunTool("pack a b --codec zip"), 2);
    EXPECT_EQ(RunTool("pack a b --span 256"), 2);
}

TEST_F(ZolkArchiveTool, HostileArchivesWriteNothing) {
    for (const auto& c : ArchiveTest::HostileCases()) {
        SCOPED_TRACE(c.Name);
        const fs::path archive = root_ / "hostile.zolk";
        const std::vector<std::uint8_t> image = ArchiveTest::PatchedArchive(c.Members, c.Patches);
        TestSupport::WriteBytes(archive, image);
        const fs::path output = root_ / "deep" / "out";
        fs::remove_all(root_ / "deep");
        std::string message;
        EXPECT_EQ(RunTool("extract " + Quote(archive.string()) + " " + Quote(output.string()), &message), 1);
        // Nothing was written anywhere: not beside the output folder, not in it.
        if (fs::exists(root_ / "deep")) {
            for (const auto& [name, content] : ReadTree(root_ / "deep")) EXPECT_EQ(content, "<dir>") << name;
        }
        EXPECT_FALSE(fs::exists("/TMP/EVL.TXT"));
        EXPECT_FALSE(fs::exists(root_ / "EV"));
    }
}

TEST_F(ZolkArchiveTool, LinksInTheOutputFolderAreNotFollowed) {
    const fs::path archive = root_ / "out.zolk";
    ASSERT_EQ(RunTool("pack " + Quote(source_.string()) + " " + Quote(archive.string())), 0);
    const fs::path outside = root_ / "outside";
    const fs::path output = root_ / "extracted";
    fs::create_directories(outside);
    fs::create_directories(output);
    fs::create_directory_symlink(outside, output / "Data");
    std::string message;
    EXPECT_EQ(RunTool("extract " + Quote(archive.string()) + " " + Quote(output.string()), &message), 1);
    EXPECT_NE(message.find("leads out"), std::string::npos) << message;
    EXPECT_TRUE(fs::is_empty(outside));
}

// Whatever stands in a file member's place in the output folder is replaced by the member, never
// opened: a FIFO does not block the extraction, a file outside that a hard or symbolic link names
// keeps its content. A device takes the member as a stream and stays, a link to the standard output
// writes there, and a folder or a socket in the place is refused by name. What a killed write left
// in a member's folder goes.
TEST_F(ZolkArchiveTool, WhatStandsInAMembersPlaceIsReplacedNotWrittenThrough) {
    const fs::path archive = Packed();
    ASSERT_EQ(RunTool("pack " + Quote(source_.string()) + " " + Quote(archive.string())), 0);
    const fs::path outside = root_ / "outside.txt";
    const fs::path output = root_ / "extracted";
    const std::string member = "Data/BasicData/Game.dat";
    for (const OutputObstacles::OBSTACLE& obstacle : OutputObstacles::All) {
        SCOPED_TRACE(obstacle.Name);
        TestSupport::WriteText(outside, "outside");
        fs::remove_all(output);
        fs::create_directories((output / member).parent_path());
        if (!OutputObstacles::Place(obstacle.What, output / member, outside)) {
            ASSERT_NE(geteuid(), 0u) << "not made";
            continue; // a device node needs root
        }
        TestSupport::WriteText(output / "Data/BasicData/.zolk-new-0123456789abcdef", "killed");
        std::string message;
        const int status =
            RunTool("extract " + Quote(archive.string()) + " " + Quote(output.string()), &message);
        EXPECT_EQ(TestSupport::ReadText(outside), "outside");
        if (OutputObstacles::CheckRun(obstacle, output / member, status, message)) {
            EXPECT_TRUE(ReadTree(source_) == ReadTree(output));
        }
        if (obstacle.Then == OutputObstacles::Outcome::Refused) {
            EXPECT_NE(message.find("refusing " + member + ": "), std::string::npos) << message;
        }
        if (obstacle.What == OutputObstacles::Kind::OwnOutput) {
            EXPECT_EQ(message, TestSupport::ReadText(source_ / member));
        }
        if (obstacle.Then == OutputObstacles::Outcome::Streamed) {
            EXPECT_EQ(TestSupport::ReadText(output / "Large.bin"),
                      TestSupport::ReadText(source_ / "Large.bin"));
        }
        // No temporary file is left beside it.
        for (const auto& entry : fs::directory_iterator(output / "Data/BasicData"))
            EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
    }
    // In a folder member's place anything but a folder is refused, and nothing blocks (one of each
    // way a folder's open fails: a FIFO, a device, a file, a link).
    for (const OutputObstacles::OBSTACLE& obstacle : OutputObstacles::All) {
        using OutputObstacles::Kind;
        if (obstacle.What != Kind::Fifo && obstacle.What != Kind::NullDevice &&
            obstacle.What != Kind::HardLinkOutside && obstacle.What != Kind::LinkOutside)
            continue;
        SCOPED_TRACE(std::string(obstacle.Name) + " in a folder's place");
        fs::remove_all(output);
        fs::create_directories(output / "Data");
        if (!OutputObstacles::Place(obstacle.What, output / "Data/BasicData", outside)) continue;
        std::string message;
        EXPECT_EQ(RunTool("extract " + Quote(archive.string()) + " " + Quote(output.string()), &message), 1);
        EXPECT_NE(message.find(obstacle.What == Kind::LinkOutside
                                   ? "refusing Data/BasicData, which leads out of the output folder"
                                   : "refusing Data/BasicData: a file stands in its place"),
                  std::string::npos)
            << message;
        EXPECT_EQ(TestSupport::ReadText(outside), "outside");
        EXPECT_TRUE(OutputObstacles::StillThere(obstacle.What, output / "Data/BasicData"));
    }
}

// The archive pack writes is a new file in the place of what stands under its name, never written
// through: a FIFO does not block it, a file outside that a hard or symbolic link names keeps its
// content. A device takes the archive as a stream and stays, a link to the standard output writes
// there, and a folder or a socket there is refused. What a killed write left beside it goes.
TEST_F(ZolkArchiveTool, PackReplacesWhatStandsInTheArchivesPlace) {
    const fs::path outside = root_ / "outside.txt";
    const fs::path archive = root_ / "packed" / "out.zolk";
    for (const OutputObstacles::OBSTACLE& obstacle : OutputObstacles::All) {
        SCOPED_TRACE(obstacle.Name);
        TestSupport::WriteText(outside, "outside");
        fs::remove_all(archive.parent_path());
        fs::create_directories(archive.parent_path());
        if (!OutputObstacles::Place(obstacle.What, archive, outside)) {
            ASSERT_NE(geteuid(), 0u) << "not made";
            continue; // a device node needs root
        }
        TestSupport::WriteText(archive.parent_path() / ".zolk-new-0123456789abcdef", "killed");
        std::string message;
        const int status =
            RunTool("pack " + Quote(source_.string()) + " " + Quote(archive.string()), &message);
        EXPECT_EQ(TestSupport::ReadText(outside), "outside");
        if (OutputObstacles::CheckRun(obstacle, archive, status, message)) {
            EXPECT_EQ(ProbeDataArchive(archive.string()), 10);
        }
        if (obstacle.Then != OutputObstacles::Outcome::Replaced &&
            obstacle.Then != OutputObstacles::Outcome::Streamed) {
            EXPECT_NE(message.find("cannot write " + archive.string() + ": " + obstacle.Said),
                      std::string::npos)
                << message;
        }
        if (obstacle.What == OutputObstacles::Kind::OwnOutput) {
            // The archive went to the standard output, the test's capture.
            const fs::path captured = root_ / "captured.zolk";
            TestSupport::WriteText(captured, message);
            EXPECT_EQ(ProbeDataArchive(captured.string()), 10);
        }
        EXPECT_EQ(std::distance(fs::directory_iterator(archive.parent_path()), fs::directory_iterator()), 1);
    }
}

// When the output folder cannot be made, extraction names the reason the system gave for that, not
// the failure to open the folder that is then missing. Run as a user who may not write the folder
// above it: as root through setpriv, as anyone else as themselves.
TEST_F(ZolkArchiveTool, ExtractNamesWhyItCannotMakeTheOutputFolder) {
    const fs::path archive = root_ / "small.zolk";
    TestSupport::WriteBytes(archive, ArchiveTest::PatchedArchive({{"A.TXT"}}, {}));
    const fs::path locked = root_ / "locked";
    fs::create_directories(locked);
    fs::permissions(root_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_exec |
                                fs::perms::others_exec);
    fs::permissions(archive, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    const std::string asUser = geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    const TestSupport::CommandRun run =
        TestSupport::RunCapturing("timeout -s KILL 60 " + asUser + Quote(Tool) + " extract " +
                                  Quote(archive.string()) + " " + Quote((locked / "out").string()));
    fs::permissions(locked, fs::perms::owner_all);
    EXPECT_EQ(run.ExitCode, 1) << run.Errors;
    EXPECT_NE(run.Errors.find("cannot make " + (locked / "out").string() + ": Permission denied"),
              std::string::npos)
        << run.Errors;
    EXPECT_FALSE(fs::exists(locked / "out"));
}

// An archive is read by seeking in it: a folder, a FIFO (that no one writes) or a device in its
// place is refused at once, never waited for or read, by listing and extracting alike (one check
// opens the archive for both).
TEST_F(ZolkArchiveTool, AnArchiveThatIsNoFileIsRefused) {
    const fs::path fifo = root_ / "archive.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    const fs::path output = root_ / "from-no-file";
    const struct {
        std::string Path;
        bool Extract;
        const char* Said;
    } cases[] = {
        {root_.string(), false, "it is a folder, not a file"},
        {fifo.string(), false, "it is not a regular file"},
        {fifo.string(), true, "it is not a regular file"},
        {"/dev/zero", false, "it is not a regular file"},
        {(root_ / "missing.zolk").string(), false, "No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.Extract ? "extract " : "list ") + c.Path);
        std::string message;
        EXPECT_EQ(RunTool((c.Extract ? "extract " : "list ") + Quote(c.Path) +
                              (c.Extract ? " " + Quote(output.string()) : ""),
                          &message),
                  1);
        EXPECT_NE(message.find("cannot open " + c.Path + ": " + c.Said), std::string::npos) << message;
        EXPECT_FALSE(fs::exists(output));
    }
}

// A stored member that declares more bytes than the archive holds for it (its size would take in
// the tables) makes a damaged archive: listing and extracting fail, and nothing is written.
TEST_F(ZolkArchiveTool, AMemberThatDeclaresMoreBytesThanItHoldsIsRefused) {
    std::vector<std::uint8_t> image = ArchiveTest::PatchedArchive({{"A.TXT"}}, {});
    const std::uint64_t toEnd = image.size() - 64;
    const fs::path archive = root_ / "declares-more.zolk";
    const fs::path output = root_ / "declares-more";
    for (const std::uint64_t size : {std::uint64_t{6}, toEnd}) {
        SCOPED_TRACE(size);
        ArchiveTest::SetFirstMemberSize(image, size);
        TestSupport::WriteBytes(archive, image);
        fs::remove_all(output);
        std::string message;
        EXPECT_EQ(RunTool("extract " + Quote(archive.string()) + " " + Quote(output.string()), &message), 1);
        EXPECT_NE(message.find("cannot open " + archive.string() + " as an archive"), std::string::npos)
            << message;
        EXPECT_TRUE(!fs::exists(output) || fs::is_empty(output));
        EXPECT_EQ(RunTool("list " + Quote(archive.string()), &message), 1);
    }
}

// A member whose bytes cannot be read to its end (the archive cut short after it was opened) is an
// error, not a shorter file.
TEST_F(ZolkArchiveTool, AMemberCutShortIsNotExtracted) {
    const std::vector<std::uint8_t> image = ArchiveTest::PatchedArchive({{"A.TXT"}}, {});
    const fs::path archive = root_ / "cut.zolk";
    TestSupport::WriteBytes(archive, image);
    VaVor::ARCHIVE_STATE state;
    ASSERT_EQ(OpenAsThePlayer(state, archive), 0);
    // Two of the member's five bytes stay.
    fs::resize_file(archive, 64 + 2);
    const fs::path output = root_ / "cut";
    const bool extracted = ArchiveTree::ExtractArchive(&state, output.string());
    VaVor::CloseArchiveState(&state);
    EXPECT_FALSE(extracted);
    EXPECT_FALSE(fs::exists(output / "A.TXT"));
}

// A name that holds a control character is refused on extraction, as other bad names are, and
// listed with the character escaped, never written raw to a file name or a terminal.
TEST_F(ZolkArchiveTool, NamesWithControlCharactersAreRefusedAndListedEscaped) {
    const struct {
        std::string Raw;
        const char* Shown;
    } names[] = {
        {std::string("A\x01") + "B", "A\\x01B"}, {"\tXY", "\\x09XY"},   {"N\nL", "N\\x0AL"},
        {std::string("X\x7F") + "Y", "X\\x7FY"}, {"\x1B[m", "\\x1B[m"},
    };
    const fs::path archive = root_ / "control.zolk";
    for (const auto& name : names) {
        SCOPED_TRACE(name.Shown);
        TestSupport::WriteBytes(archive, ArchiveTest::PatchedArchive({{"QQQ.TXT"}}, {{"QQQ", name.Raw}}));
        const fs::path output = root_ / "control";
        fs::remove_all(output);
        std::string message;
        EXPECT_EQ(RunTool("extract " + Quote(archive.string()) + " " + Quote(output.string()), &message), 1);
        EXPECT_NE(message.find("refusing the name \"" + std::string(name.Shown) + ".TXT\""),
                  std::string::npos)
            << message;
        EXPECT_TRUE(fs::is_empty(output));
        ASSERT_EQ(RunTool("list " + Quote(archive.string()), &message), 0);
        EXPECT_EQ(message, std::string(name.Shown) + ".TXT\t5\tstored\n");
    }
}

// A member name longer than a file system name (255 bytes) is refused with its reason; one of
// 255 bytes is extracted.
TEST_F(ZolkArchiveTool, NamesLongerThanAFileNameAreRefused) {
    const fs::path archive = root_ / "long.zolk";
    for (const std::size_t length : {std::size_t{255}, std::size_t{256}}) {
        SCOPED_TRACE(length);
        const std::string name(length, 'N');
        const std::vector<std::uint8_t> image = ArchiveTest::PatchedArchive({{name}}, {});
        TestSupport::WriteBytes(archive, image);
        const fs::path output = root_ / "long";
        fs::remove_all(output);
        std::string message;
        const int status =
            RunTool("extract " + Quote(archive.string()) + " " + Quote(output.string()), &message);
        if (length == 255) {
            EXPECT_EQ(status, 0) << message;
            EXPECT_EQ(ReadTree(output), (std::map<std::string, std::string>{{name, "hello"}}));
        } else {
            EXPECT_EQ(status, 1) << message;
            EXPECT_NE(message.find("256 bytes, longer than the 255 bytes"), std::string::npos) << message;
            EXPECT_TRUE(fs::is_empty(output));
        }
    }
}

// Packing never follows a symbolic link, to a file or to a folder, out of the packed folder.
TEST_F(ZolkArchiveTool, PackRefusesSymbolicLinks) {
    const fs::path outside = root_ / "outside";
    TestSupport::WriteText(outside / "secret.txt", "secret", TestSupport::Folders::Made);
    const fs::path archive = root_ / "linked.zolk";
    for (const char* link : {"file", "folder"}) {
        SCOPED_TRACE(link);
        const fs::path at = source_ / "Data" / "Linked";
        fs::remove(at);
        if (std::string(link) == "file")
            fs::create_symlink(outside / "secret.txt", at);
        else
            fs::create_directory_symlink(outside, at);
        fs::remove(archive);
        std::string message;
        EXPECT_EQ(RunTool("pack " + Quote(source_.string()) + " " + Quote(archive.string()), &message), 1);
        EXPECT_NE(message.find("a symbolic link"), std::string::npos) << message;
        EXPECT_FALSE(fs::exists(archive));
    }
}

TEST_F(ZolkArchiveTool, KindsGiveTheFieldsAndKeysThePlayerReads) {
    const fs::path archive = Packed();
    const struct {
        int Kind;
        int Field;
    } cases[] = {{10, 0}, {11, 300}, {12, 314}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Kind);
        // Extracted with no key: list and extract take the built-in key of the kind.
        RoundTrip("--kind " + std::to_string(c.Kind), "");
        std::ifstream in(archive, std::ios::binary);
        std::string header(64, '\0');
        in.read(header.data(), 64);
        EXPECT_EQ(static_cast<std::uint8_t>(header[46]) | static_cast<std::uint8_t>(header[47]) << 8,
                  c.Field);
        EXPECT_EQ(ProbeDataArchive(archive.string()), c.Kind);
        // The player opens it with the built-in key of its kind; so do list and extract.
        VaVor::ARCHIVE_STATE state;
        ASSERT_EQ(OpenAsThePlayer(state, archive, GetBuiltInArchiveKey(c.Kind).c_str()), 0);
        VaVor::CloseArchiveState(&state);
    }
    // Kind 1000 takes the key of the game's key file.
    std::string message;
    EXPECT_EQ(
        RunTool("pack " + Quote(source_.string()) + " " + Quote(archive.string()) + " --kind 1000", &message),
        2);
    EXPECT_NE(message.find("--key"), std::string::npos) << message;
    RoundTrip("--kind 1000 --key Mine", "--key Mine");
    EXPECT_EQ(ProbeDataArchive(archive.string()), 1000);
    EXPECT_EQ(RunTool("list " + Quote(archive.string())), 1);
    EXPECT_EQ(RunTool("list " + Quote(archive.string()) + " --key Mine"), 0);
}

TEST_F(ZolkArchiveTool, WideNamesListAndExtract) {
    for (const char* names : {"utf16", "utf32"}) {
        SCOPED_TRACE(names);
        RoundTrip(std::string("--names ") + names, "");
        std::string output;
        ASSERT_EQ(RunTool("list " + Quote(Packed().string()), &output), 0);
        EXPECT_NE(output.find("Data/\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E/\xE8\xA1\xA8.txt\t3000"),
                  std::string::npos)
            << output;
    }
}

// Extraction makes each member inside the open folder of its parent by its one name: at a depth
// of a thousand folders the file system still looks up a few names per member (a walk from the
// output folder for every member would look up half a million). Run in process, to count them.
TEST_F(ZolkArchiveTool, DeepFoldersAreExtractedInStepsOfOneName) {
    constexpr int Depth = 1000;
    std::string folders;
    for (int i = 0; i < Depth; ++i) folders += "D\\";
    const fs::path archive = root_ / "deep.zolk";
    const std::vector<std::uint8_t> image = ArchiveTest::PatchedArchive({{folders + "END.TXT"}}, {});
    TestSupport::WriteBytes(archive, image);
    VaVor::ARCHIVE_STATE state;
    ASSERT_EQ(OpenAsThePlayer(state, archive), 0);
    const fs::path output = root_ / "deep";
    ArchiveTree::EXTRACT_COUNTS counts;
    const bool extracted = ArchiveTree::ExtractArchive(&state, output.string(), &counts);
    VaVor::CloseArchiveState(&state);
    ASSERT_TRUE(extracted);
    fs::path deepest = output;
    for (int i = 0; i < Depth; ++i) deepest /= "D";
    EXPECT_EQ(TestSupport::ReadText(deepest / "END.TXT"), "hello");
    // 1,001 members (the folders and the file): at most three names each, and the output folder.
    EXPECT_LE(counts.NameLookups, 3u * (Depth + 1) + 1);
}

// A file whose name is not UTF-8 (bytes of another code page on disk) cannot be named in an
// archive: packing names the file and why, and writes no archive.
TEST_F(ZolkArchiveTool, PackNamesAFileWhoseNameIsNotUtf8) {
    TestSupport::WriteText(source_ / "Data" / "SE" / "\x83\x60\x83\x83\x83\x43\x83\x80.ogg", "chime",
                           TestSupport::Folders::Made);
    const fs::path archive = root_ / "named.zolk";
    for (const char* names : {"utf8", "cp932"}) {
        SCOPED_TRACE(names);
        std::string message;
        EXPECT_EQ(
            RunTool("pack " + Quote(source_.string()) + " " + Quote(archive.string()) + " --names " + names,
                    &message),
            1);
        EXPECT_NE(message.find("SE/\\x83`\\x83\\x83\\x83C\\x83\\x80.ogg: its name is not valid UTF-8"),
                  std::string::npos)
            << message;
        EXPECT_FALSE(fs::exists(archive));
    }
}

} // namespace
