// Runs the built zolk-gamebuild and zolk-data: a described game folder dumps back as the
// engine reads it, and damaged files and unsafe descriptions end with a message and status 1.

#include "tools/files/StagedFolder.h"
#include "tools/gamejson/GameJson.h"

#include "data/TextEncoding.h"

#include "tests/TestSupport/ChildProcess.h"
#include "tests/TestSupport/Commands.h"
#include "tests/TestSupport/FileContents.h"
#include "tests/TestSupport/MountNamespace.h"
#include "tests/TestSupport/TempFolder.h"
#include "tests/engine/data/DataTestSupport.h"
#include "tests/tools/OutputObstacles.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/fs.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace {

using TestSupport::InOwnMountNamespace;
using TestSupport::Quote;
using TestSupport::ReadText;

using GameJson::FileKind;
using GameJson::Json;

#if defined(ZOLK_DATA_TOOL) && defined(ZOLK_GAMEBUILD_TOOL)
const char* const DataTool = ZOLK_DATA_TOOL;
const char* const BuildTool = ZOLK_GAMEBUILD_TOOL;
#else
const char* const DataTool = nullptr;
const char* const BuildTool = nullptr;
#endif

// A description in the shape a game maker writes: every kind, in several forms and both
// encodings, in the Korean data language (code page 949).
const char* const Description = R"({
  // Comments are allowed.
  "Defaults": {"Form": "scrambled", "Seeds": [3, 0, 250]},
  "Files": [
    {"Path": "BasicData/Game.dat", "Form": "protected", "Utf8": false,
     "Data": {"Settings": {"DataLanguage": 2, "CustomScreenSize": 1},
              "Texts": {"GameTitle": "시험 게임"},
              "Values": {"ScreenWidth": 800, "ScreenHeight": 600, "GameDataVersion": 300}}},
    {"Path": "BasicData/CommonEvent.dat", "Utf8": false, "LastMarker": 3,
     "Data": [{"Name": "인사", "Trigger": 49,
               "Commands": [{"Ints": [101], "Texts": ["안녕하세요"]},
                            {"Ints": [201, 1], "Routes": [{"Commands": [{"Code": 1}, {"Code": 2, "Args": [3]}]}]},
                            {"Ints": [-1]}]},
              {"Commands": [{"Ints": [-1]}]}]},
    {"Path": "BasicData/TileSetData.dat", "Form": "plain", "Version": 2,
     "Data": [{"Name": "들판", "ImageNames": ["MapChip/a.png"], "TagNumbers": [1, 2], "Flags": [16, 1]}]},
    {"Path": "MapData/Map001.mps", "Utf8": false,
     "Data": {"Name": "한국의 마을", "Width": 3, "Height": 2,
              "Events": [{"Id": 0, "Name": "안내", "X": 1, "Y": 1,
                          "Pages": [{"GraphicFile": "CharaChip/guide.png", "Direction": 4,
                                     "Route": {"Settings": [1, 2, 3, 4, 5, 6], "Commands": [{"Code": 9, "Text": "x"}]},
                                     "Commands": [{"Ints": [101], "Texts": ["어서 오세요"]}, {"Ints": [-1]}]}]}]}},
    {"Path": "MapData/Map002.mps", "Form": "plain", "Data": {}},
    {"Path": "BasicData/DataBase.dat", "Form": "protected", "Utf8": false, "ProjectSeed": 200,
     "Data": {"Types": [{"ItemIds": [1000, 2000], "Rows": [{"Ints": [7], "Strings": ["검"]}, {}]}],
              "Defs": [{"Name": "무기", "ItemNames": ["공격", "이름"], "DataNames": ["검", ""]}]}},
    {"Path": "BasicData/CDataBase.project", "Data": {}},
    {"Path": "Extra/menu.common", "Form": "plain", "Utf8": false,
     "Data": [{"Name": "메뉴", "Commands": [{"Ints": [-1]}]}]}
  ],
  "Copy": ["Picture/title.png", {"From": "Picture/title.png", "To": "Data/Picture/copy.png"}]
})";

// The file the builder makes of the description's entry i: the tool writes with the same writers as
// the mapping in this process (in the description's data language). A database's ".project" file
// goes into *project.
std::vector<std::uint8_t> BuiltEntry(std::size_t i, FileKind kind, std::vector<std::uint8_t>* project) {
    const Json description = Json::parse(Description, nullptr, true, true);
    Json entry = description["Files"][i];
    for (const auto& [key, value] : description["Defaults"].items())
        if (!entry.contains(key)) entry[key] = value;
    const std::int32_t savedLanguage = g_DataLanguage;
    g_DataLanguage = 2;
    std::vector<std::uint8_t> built = GameJson::BuildDataFile(entry, kind, "entry", project);
    g_DataLanguage = savedLanguage;
    return built;
}

class GameBuildTool : public testing::Test {
protected:
    void SetUp() override {
        if (!DataTool || !BuildTool) GTEST_SKIP() << "the data tools are not built";
        root_ = temp_.Path();
        fs::create_directories(root_ / "src/Picture");
        TestSupport::WriteBytes((root_ / "src/Picture/title.png").string(), {0x89, 'P', 'N', 'G', 0, 255});
        std::ofstream(root_ / "src/game.json") << Description;
    }

    // The tool's exit code, 137 when it ran out of its time.
    int Run(const char* tool, const std::string& arguments, std::string* out = nullptr,
            std::string* err = nullptr) {
        const TestSupport::CommandRun run =
            TestSupport::RunCapturing("timeout -s KILL 60 " + Quote(tool) + " " + arguments);
        if (out) *out = run.Output;
        if (err) *err = run.Errors;
        return run.ExitCode;
    }

    int Build(const fs::path& description, const fs::path& out, std::string* err = nullptr) {
        return Run(BuildTool, Quote(description.string()) + " " + Quote(out.string()), nullptr, err);
    }

    TestSupport::TempFolder temp_;
    fs::path root_;
};

TEST_F(GameBuildTool, DescribedGameDumpsBackAsTheEngineReadsIt) {
    const fs::path game = root_ / "game";
    std::string err;
    ASSERT_EQ(Build(root_ / "src/game.json", game, &err), 0) << err;

    const Json description = Json::parse(Description, nullptr, true, true);
    struct Row {
        const char* Path;
        FileKind Kind;
        const char* Form;
    } rows[] = {
        {"Data/BasicData/Game.dat", FileKind::GameDat, "protected"},
        {"Data/BasicData/CommonEvent.dat", FileKind::CommonEvent, "scrambled"},
        {"Data/BasicData/TileSetData.dat", FileKind::TileSet, "plain"},
        {"Data/MapData/Map001.mps", FileKind::Map, "scrambled"},
        {"Data/MapData/Map002.mps", FileKind::Map, "plain"},
        {"Data/BasicData/DataBase.dat", FileKind::Database, "protected"},
        {"Data/BasicData/CDataBase.project", FileKind::Database, "scrambled"},
        {"Data/Extra/menu.common", FileKind::CommonInsert, nullptr},
    };
    const std::int32_t savedLanguage = g_DataLanguage;
    g_DataLanguage = 2;
    std::map<std::string, Json> dumps;
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.Path);
        const fs::path file = game / row.Path;
        std::vector<std::uint8_t> project;
        std::vector<std::uint8_t> built = BuiltEntry(i, row.Kind, &project);
        // A database is the pair of files, whichever one is named.
        std::vector<std::uint8_t> bytes = TestSupport::ReadBytes(
            row.Kind == FileKind::Database ? GameJson::DatabaseDatName(file.string()) : file.string());
        EXPECT_EQ(bytes, built);
        if (row.Kind == FileKind::Database) {
            EXPECT_EQ(TestSupport::ReadBytes(GameJson::DatabaseProjectName(file.string())), project);
        }
        std::string out;
        ASSERT_EQ(Run(DataTool, "dump " + Quote(file.string()), &out, &err), 0) << err;
        EXPECT_EQ(err, "");
        Json dump = Json::parse(out);
        EXPECT_EQ(dump["Kind"], GameJson::FileKindName(row.Kind));
        if (row.Form) {
            EXPECT_EQ(dump["Form"], row.Form);
        }
        std::vector<std::string> messages;
        EXPECT_EQ(dump, GameJson::ReadDataFile(bytes, row.Kind, row.Path, messages, project));
        dumps[row.Path] = dump;
    }
    g_DataLanguage = savedLanguage;

    // Code-page texts come back in the language of the game's own Game.dat.
    EXPECT_EQ(dumps["Data/BasicData/Game.dat"]["Data"]["Texts"][0], "시험 게임");
    EXPECT_EQ(dumps["Data/BasicData/Game.dat"]["Data"]["Values"][16], 800);
    EXPECT_EQ(dumps["Data/BasicData/CommonEvent.dat"]["Data"][0]["Commands"][0]["Texts"][0], "안녕하세요");
    EXPECT_EQ(
        dumps["Data/BasicData/CommonEvent.dat"]["Data"][0]["Commands"][1]["Routes"][0]["Commands"][1]["Args"],
        Json::array({3}));
    EXPECT_EQ(dumps["Data/BasicData/TileSetData.dat"]["Data"][0]["Flags"][0], 0x210); // version 2 upgraded
    EXPECT_EQ(dumps["Data/MapData/Map001.mps"]["Data"]["Name"], "한국의 마을");
    EXPECT_EQ(dumps["Data/MapData/Map001.mps"]["Data"]["Events"][0]["Pages"][0]["Commands"][0]["Texts"][0],
              "어서 오세요");
    EXPECT_EQ(dumps["Data/Extra/menu.common"]["Data"][0]["Name"], "메뉴");
    EXPECT_EQ(dumps["Data/BasicData/DataBase.dat"]["ProjectSeed"], 200);
    EXPECT_EQ(dumps["Data/BasicData/DataBase.dat"]["Data"]["Types"][0]["Rows"][0]["Strings"][0], "검");
    EXPECT_EQ(dumps["Data/BasicData/DataBase.dat"]["Data"]["Defs"][0]["Name"], "무기");
    // "--language" overrides the Game.dat found beside the file.
    std::string out;
    ASSERT_EQ(Run(DataTool, "dump --language 1 " + Quote((game / "Data/MapData/Map001.mps").string()), &out),
              0);
    EXPECT_NE(Json::parse(out)["Data"]["Name"], "한국의 마을");

    EXPECT_EQ(ReadText(game / "Picture/title.png"), ReadText(root_ / "src/Picture/title.png"));
    EXPECT_EQ(ReadText(game / "Data/Picture/copy.png"), ReadText(root_ / "src/Picture/title.png"));
}

TEST_F(GameBuildTool, DamagedFilesEndWithAMessageAndAreNotRenamed) {
    // The files the builder makes of the description's entries (written here: a start of the
    // builder costs much under the sanitizers).
    const std::vector<std::uint8_t> bytes = BuiltEntry(1, FileKind::CommonEvent, nullptr);

    struct Row {
        const char* Name;
        std::vector<std::uint8_t> Bytes;
        const char* Options;
    } rows[] = {
        {"flipped.dat", bytes, "--kind CommonEvent"},
        {"CommonEvent.dat", std::vector<std::uint8_t>(bytes.begin(), bytes.end() - 3), ""},
        {"Game.dat", std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 5), ""},
        {"empty.mps", {}, ""},
        {"noise.bin", std::vector<std::uint8_t>(300, 0x5C), ""},
        {"TileSetData.dat", bytes, ""},
    };
    rows[0].Bytes[bytes.size() / 2] ^= 0x40;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        const fs::path folder = root_ / ("damaged-" + std::string(row.Name));
        fs::create_directories(folder);
        TestSupport::WriteBytes((folder / row.Name).string(), row.Bytes);
        std::string out, err;
        EXPECT_EQ(Run(DataTool,
                      std::string("dump ") + row.Options + " " + Quote((folder / row.Name).string()), &out,
                      &err),
                  1);
        EXPECT_EQ(out, "");
        EXPECT_NE(err.find(row.Name), std::string::npos) << err;
        // The file stays where it was, under its name, and nothing else appears beside it.
        EXPECT_EQ(TestSupport::ReadBytes((folder / row.Name).string()), row.Bytes);
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
    }
    std::string err;
    // A database without its ".project" half.
    std::vector<std::uint8_t> project;
    const fs::path database = root_ / "game/Data/BasicData/DataBase.dat";
    fs::create_directories(database.parent_path());
    TestSupport::WriteBytes(database.string(), BuiltEntry(5, FileKind::Database, &project));
    EXPECT_EQ(Run(DataTool, "dump " + Quote(database.string()), nullptr, &err), 1);
    EXPECT_NE(err.find("DataBase.project"), std::string::npos) << err;
    EXPECT_EQ(Run(DataTool, "dump " + Quote((root_ / "missing.dat").string()), nullptr, &err), 1);
    EXPECT_NE(err.find("cannot read"), std::string::npos);
    EXPECT_EQ(Run(DataTool, "dump --kind Nothing x"), 2);
    EXPECT_EQ(Run(DataTool, "list x"), 2);
}

TEST_F(GameBuildTool, UnsafeOrBrokenDescriptionsWriteNothing) {
    // Nesting as deep as a stack cannot hold, in lists and in objects.
    constexpr std::size_t Deep = 200000;
    std::string deepObjects = R"({"Files": [{"Path": "MapData/Map001.mps", "Data": )";
    for (std::size_t i = 0; i < Deep; ++i) deepObjects += R"({"a": )";
    deepObjects += "1" + std::string(Deep, '}') + "}]}";
    const struct {
        std::string Text;
        const char* Said; // besides the description's name
    } descriptions[] = {
        {R"({"Files": [{"Path": "../../escape.mps", "Data": {}}]})", ""},
        {R"({"Files": [{"Path": "MapData/Map001.mps", "Data": {}}], "Copy": ["../game.json"]})", ""},
        {R"({"Files": [{"Path": "MapData/Map001.mps", "Data": {"Events": [{"Pages": "none"}]}}]})", ""},
        {R"({"Files": [)", ""},
        {R"([1, 2, 3])", ""},
        {R"({"Files": )" + std::string(Deep, '[') + std::string(Deep, ']') + "}",
         "nested deeper than 256 levels"},
        {deepObjects, "nested deeper than 256 levels"},
    };
    for (const auto& [text, said] : descriptions) {
        SCOPED_TRACE(text.substr(0, 80));
        const fs::path description = root_ / "src/bad.json";
        std::ofstream(description) << text;
        const fs::path out = root_ / "src/out";
        std::string err;
        EXPECT_EQ(Build(description, out, &err), 1);
        EXPECT_NE(err.find("bad.json"), std::string::npos) << err;
        EXPECT_NE(err.find(said), std::string::npos) << err;
        EXPECT_FALSE(fs::exists(out));
        EXPECT_FALSE(fs::exists(root_ / "escape.mps"));
    }
    EXPECT_EQ(Build(root_ / "src/missing.json", root_ / "out"), 1);
    EXPECT_EQ(Run(BuildTool, "only-one-argument"), 2);
}

// Whatever stands in the output folder under the name of a data file or a copied file is replaced,
// never opened: a FIFO does not block the build, a file outside that a hard link names keeps its
// content. A device takes the file as a stream and stays. A folder, a socket, or a link that leads
// outside (to a file or to the standard output) is refused before anything is moved.
TEST_F(GameBuildTool, WhatStandsInAFilesPlaceIsReplacedNotWrittenThrough) {
    const fs::path outside = root_ / "outside.txt";
    const fs::path game = root_ / "game";
    const char* const targets[] = {"Data/MapData/Map002.mps", "Picture/title.png"};
    const std::vector<std::uint8_t> expected[] = {BuiltEntry(4, FileKind::Map, nullptr),
                                                  TestSupport::ReadBytes(root_ / "src/Picture/title.png")};
    for (const OutputObstacles::OBSTACLE& obstacle : OutputObstacles::All) {
        // The builder refuses a link that leads out of the output folder, whatever it leads to: a
        // link to the standard output is one more (LinkOutside's row).
        if (obstacle.What == OutputObstacles::Kind::OwnOutput) continue;
        SCOPED_TRACE(obstacle.Name);
        TestSupport::WriteText(outside, "outside");
        fs::remove_all(game);
        bool placed = true;
        for (const char* target : targets) {
            fs::create_directories((game / target).parent_path());
            placed = placed && OutputObstacles::Place(obstacle.What, game / target, outside);
        }
        if (!placed) {
            ASSERT_NE(geteuid(), 0u) << "not made";
            continue; // a device node needs root
        }
        std::string err;
        const int status = Build(root_ / "src/game.json", game, &err);
        EXPECT_EQ(ReadText(outside), "outside");
        const bool leadsOut = obstacle.What == OutputObstacles::Kind::LinkOutside;
        const OutputObstacles::Outcome then = leadsOut ? OutputObstacles::Outcome::Refused : obstacle.Then;
        const std::string said = leadsOut ? "Files[4]: Data/MapData/Map002.mps leads outside"
                                 : obstacle.Said
                                     ? std::string("cannot write Data/MapData/Map002.mps: ") + obstacle.Said
                                     : "";
        for (std::size_t i = 0; i < std::size(targets); ++i) {
            SCOPED_TRACE(targets[i]);
            if (OutputObstacles::CheckRun(obstacle, game / targets[i], status, err, then,
                                          said.empty() ? nullptr : said.c_str())) {
                EXPECT_EQ(TestSupport::ReadBytes(game / targets[i]), expected[i]);
            }
        }
        // A refusal or a failure moves nothing into place.
        EXPECT_EQ(fs::exists(game / "Data/BasicData/Game.dat"), status == 0);
    }
}

// Every file (relative path -> bytes, "<dir>" for a folder, "<link>" for a link) under root.
std::map<std::string, std::string> Tree(const fs::path& root) {
    std::map<std::string, std::string> tree;
    if (!fs::exists(root)) return tree;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string relative = entry.path().lexically_relative(root).string();
        tree[relative] = entry.is_symlink()     ? "<link>"
                         : entry.is_directory() ? "<dir>"
                                                : ReadText(entry.path());
    }
    return tree;
}

// Every file under the output folder but those its stage holds.
std::map<std::string, std::string> TreeBesideStage(const fs::path& game, const fs::path& stage) {
    std::map<std::string, std::string> tree = Tree(game);
    std::erase_if(tree,
                  [&](const auto& entry) { return entry.first.starts_with(stage.filename().string()); });
    return tree;
}

// A later run ends what an earlier one left in the output folder, with no warning, and leaves it
// holding exactly files.
void ExpectALaterRunLeaves(const fs::path& game, const std::map<std::string, std::string>& files) {
    std::vector<std::string> warnings;
    std::string failure;
    EXPECT_TRUE(ToolFiles::StagedFolder::EndKilledRuns(game, &failure, &warnings)) << failure;
    EXPECT_EQ(warnings, std::vector<std::string>{});
    EXPECT_EQ(Tree(game), files);
}

// A build that fails after some of its files could have been written (a later write fails, a file
// stands where a folder of a later file must be) leaves the output folder as it was: what it held
// stays, nothing of the build is in it and no temporary is left, and a folder that was not there
// is not made. A build that succeeds keeps what the folder held besides its own files.
TEST_F(GameBuildTool, AFailedBuildLeavesTheOutputFolderAsItWas) {
    std::string big(64 * 1024, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 251);
    TestSupport::WriteText(root_ / "src/Picture/big.png", big);
    std::ofstream(root_ / "src/small.json") << R"({
      "Files": [{"Path": "BasicData/Game.dat", "Data": {}},
                {"Path": "MapData/Map001.mps", "Data": {"Width": 2, "Height": 2}}],
      "Copy": ["Picture/big.png"]})";
    const struct {
        const char* Name;
        bool Exists;        // the output folder is there before
        bool PictureIsFile; // a file stands where the folder "Picture" must be
        std::string Prefix; // before the command
    } cases[] = {
        {"a later write fails", true, false, DataTest::FullDiskShellPrefix(16)},
        {"a later write fails, in a new folder", false, false, DataTest::FullDiskShellPrefix(16)},
        {"a file stands in a later file's folder", true, true, ""},
    };
    const fs::path game = root_ / "game";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        fs::remove_all(game);
        if (c.Exists) {
            TestSupport::WriteText(game / "keep.txt", "the user's", TestSupport::Folders::Made);
            TestSupport::WriteText(game / "Data/BasicData/Game.dat", "the old one",
                                   TestSupport::Folders::Made);
            if (c.PictureIsFile) TestSupport::WriteText(game / "Picture", "a file");
        }
        const std::map<std::string, std::string> before = Tree(game);
        const TestSupport::CommandRun run = TestSupport::RunCapturing(
            c.Prefix + "timeout -s KILL 60 " + Quote(BuildTool) + " " +
            Quote((root_ / "src/small.json").string()) + " " + Quote(game.string()));
        EXPECT_EQ(run.ExitCode, 1) << run.Errors;
        EXPECT_NE(run.Errors.find("Picture/big.png"), std::string::npos) << run.Errors;
        EXPECT_EQ(Tree(game), before);
        EXPECT_EQ(fs::exists(game), c.Exists);
    }
    // Built: the user's file stays, the old file is replaced, no temporary is left.
    fs::remove(game / "Picture");
    std::string err;
    ASSERT_EQ(Build(root_ / "src/small.json", game, &err), 0) << err;
    std::map<std::string, std::string> after = Tree(game);
    EXPECT_EQ(after["keep.txt"], "the user's");
    EXPECT_NE(after["Data/BasicData/Game.dat"], "the old one");
    EXPECT_EQ(after["Picture/big.png"], big);
    EXPECT_EQ(after.size(), 8u); // and Data, Data/BasicData, Data/MapData, Map001.mps, Picture
}

// Writes the files into game as a build does (ToolFiles::StagedFolder, abandoned when a write
// fails): "" when it built, else the failure, and what failed ("Begin", "Write" or "Commit") into
// *failedIn when given; for a build whose stage stays, what Commit said of it ("" in *failedIn).
std::string BuildFiles(const fs::path& game, const std::map<std::string, std::string>& files,
                       ToolFiles::STAGED_RUN_OPTIONS options = {}, std::string* failedIn = nullptr) {
    ToolFiles::StagedFolder run(std::move(options));
    std::string failure, failed, stays;
    if (!run.Begin(game, &failure)) failed = "Begin";
    for (auto file = files.begin(); failed.empty() && file != files.end(); ++file) {
        if (run.Write(file->first, ToolFiles::BytesWriter(file->second.data(), file->second.size()),
                      &failure))
            continue;
        run.Abandon(&failure);
        failed = "Write";
    }
    if (failed.empty() && !run.Commit(&failure, &stays)) failed = "Commit";
    if (failedIn != nullptr) *failedIn = failed;
    return failed.empty() ? stays : failure;
}

// The steps of a build before those of its moves: its main stage's folder made (under its transient
// name), its record written, its folders made and its rename to its own name.
constexpr long MakingSteps = 4;

// Makes every hard link the process makes fail as on a file system without them, with error (EPERM,
// or ENOSYS as where the file system has no link operation): false when the system cannot.
bool WithoutHardLinks(int error) {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_linkat, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<unsigned>(error)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog program = {static_cast<unsigned short>(std::size(filter)), filter};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// BuildFiles in a child process that kills itself after the given number of steps (on a file system
// that refuses hard links with linkError, as far as it can tell, unless it is 0): true when it was
// killed, false when it ended (having built, unless it failed).
bool BuildKilledAfter(const fs::path& game, long steps, const std::map<std::string, std::string>& files,
                      int linkError = 0) {
    const pid_t child = fork();
    if (child == 0 && linkError != 0 && !WithoutHardLinks(linkError)) _exit(9);
    if (child == 0) _exit(BuildFiles(game, files, {.KillAfterSteps = steps, .AtStep = {}}).empty() ? 0 : 1);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) ? WTERMSIG(status) == SIGKILL : WEXITSTATUS(status) == 0) << status;
    return WIFSIGNALED(status);
}

// A build killed at any step of moving its files into place leaves a record of the moves, and the
// files they replaced set aside in its stage under their own names; the next run into that output
// folder undoes the moves before it builds (and, when they were all made, only removes the stage,
// also one whose removal the kill cut short, under its transient name or its own); a build killed
// as it makes its stage leaves it under its transient name, or under its own with its record, and
// the next run removes it. Moves that cannot be undone (something stands where a file must
// go back) stop the next run of the builder (also one whose description is refused: it ends killed runs
// then too), which names the stage that keeps the files; a folder of a stage's name that is not
// laid out as one stays. With another file system mounted inside the output folder each file is staged on the
// file system of its place, so that the moves, and their undoing, are made there (run as root in
// a mount namespace of the test's own; skipped elsewhere). The kills at each step are made in
// process, in child processes of the test, also where the file system makes no hard links (the files
// are then renamed into place).
TEST_F(GameBuildTool, MovesOfAKilledBuildAreUndoneByTheNextRun) {
    const fs::path before = root_ / "before";
    // A link inside the output folder ("Linked", to Data/MapData) leads a file to its place there.
    const std::map<std::string, std::string> beforeTree = {
        {"keep.txt", "the user's"},  {"Data", "<dir>"},
        {"Data/BasicData", "<dir>"}, {"Data/BasicData/Game.dat", "old game"},
        {"Data/MapData", "<dir>"},   {"Data/MapData/Map001.mps", "old map"},
        {"Linked", "<link>"},
    };
    for (const auto& [relative, text] : beforeTree)
        if (text == "<dir>")
            fs::create_directories(before / relative);
        else if (text == "<link>")
            fs::create_directory_symlink("Data/MapData", before / relative);
        else
            TestSupport::WriteText(before / relative, text);
    // Its steps: its stage made (MakingSteps); the record written; Game.dat set aside and the new one
    // moved in; Map002.mps, Map003.mps and New/copy.png moved in; the record marked done (its moves are
    // all made after MovesMade steps); its stage's "new" and "old" removed, the stage renamed to its
    // transient name and its two records removed.
    const std::map<std::string, std::string> files = {{"Data/BasicData/Game.dat", "new game"},
                                                      {"Data/MapData/Map002.mps", "new map"},
                                                      {"Linked/Map003.mps", "new map 3"},
                                                      {"New/copy.png", "copy"}};
    constexpr long MovesMade = MakingSteps + 7, Steps = MakingSteps + 11;
    std::map<std::string, std::string> afterTree = beforeTree;
    for (const auto& [relative, text] :
         std::map<std::string, std::string>{{"Data/BasicData/Game.dat", "new game"},
                                            {"Data/MapData/Map002.mps", "new map"},
                                            {"Data/MapData/Map003.mps", "new map 3"},
                                            {"New", "<dir>"},
                                            {"New/copy.png", "copy"}})
        afterTree[relative] = text;
    constexpr auto WithLinks = fs::copy_options::recursive | fs::copy_options::copy_symlinks;
    const fs::path game = root_ / "game";
    // From the stage's folder made on.
    for (long run = 0; run <= 2 * (Steps + 2) - 1; ++run) {
        const long steps = run % (Steps + 2);
        const bool hardLinks = run < Steps + 2;
        SCOPED_TRACE("killed after " + std::to_string(steps) + " steps" +
                     (hardLinks ? "" : ", without hard links"));
        fs::remove_all(game);
        fs::copy(before, game, WithLinks);
        if (!BuildKilledAfter(game, steps, files, hardLinks ? 0 : EPERM)) {
            EXPECT_GT(steps, Steps);
            EXPECT_EQ(Tree(game), afterTree);
            continue;
        }
        // Its stage, under its transient name while it was made or removed.
        fs::path stage;
        for (const auto& entry : fs::directory_iterator(game))
            if (entry.path().filename().string().starts_with(".zolk-")) stage = entry.path();
        ASSERT_FALSE(stage.empty());
        EXPECT_EQ(stage.filename().string().starts_with(".zolk-stage-"),
                  steps < MakingSteps || steps > MovesMade + 2);
        // Beside it, a folder named as a stage that is not laid out as one: it stays, with a warning.
        const fs::path notAStage = game / ".zolk-new-0000000000000002";
        if (steps == MakingSteps + 2) {
            EXPECT_EQ(ReadText(stage / "old/Data/BasicData/Game.dat"), "old game");
            fs::create_directories(game / "Data/BasicData/Game.dat/in-the-way");
            TestSupport::WriteText(notAStage / "mine.txt", "the user's", TestSupport::Folders::Made);
            // A description that is refused: the killed run is ended all the same.
            std::ofstream(root_ / "src/refused.json") << R"({"Files": [)";
            std::string err;
            EXPECT_EQ(Build(root_ / "src/refused.json", game, &err), 1);
            EXPECT_NE(
                err.find("warning: " + notAStage.string() +
                         " is named as a stage of this builder's but holds mine.txt: it stays as it is"),
                std::string::npos)
                << err;
            EXPECT_NE(err.find("cannot undo a killed run's moves: Data/BasicData/Game.dat: Is a directory"),
                      std::string::npos)
                << err;
            EXPECT_NE(err.find("(the stage " + stage.string() + " stays)"), std::string::npos) << err;
            EXPECT_EQ(ReadText(stage / "old/Data/BasicData/Game.dat"), "old game");
            fs::remove_all(game / "Data/BasicData/Game.dat");
        }
        {
            // The next run ends the killed one as it begins.
            ToolFiles::StagedFolder next;
            std::string failure;
            EXPECT_TRUE(next.Begin(game, &failure)) << failure;
        }
        if (steps == MakingSteps + 2) {
            EXPECT_EQ(ReadText(notAStage / "mine.txt"), "the user's");
            fs::remove_all(notAStage);
        }
        EXPECT_EQ(Tree(game), steps < MovesMade ? beforeTree : afterTree);
    }

    if (geteuid() != 0) return;
    // Data on a file system of its own: a killed build (its Game.dat set aside and the new one
    // moved in), a failing build that undoes it first, and a build.
    std::ofstream(root_ / "src/small.json") << R"({"Files": [{"Path": "BasicData/Game.dat", "Data": {}},
        {"Path": "MapData/Map002.mps", "Data": {}}], "Copy": [{"From": "Picture/title.png", "To": "New/copy.png"},
        {"From": "Picture/title.png", "To": "Linked/Map003.mps"}]})";
    std::ofstream(root_ / "src/bad.json")
        << R"({"Files": [{"Path": "MapData/Map001.mps", "Data": {"Events": [{"Pages": "none"}]}}]})";
    fs::remove_all(game);
    fs::copy(before, game, WithLinks);
    const fs::path killed = root_ / "killed", undone = root_ / "undone", built = root_ / "built";
    const std::optional<std::string> statuses = InOwnMountNamespace(root_ / "statuses", [&] {
        if (mount("tmpfs", (game / "Data").c_str(), "tmpfs", 0, nullptr) != 0) _exit(9);
        fs::copy(before / "Data", game / "Data", fs::copy_options::recursive);
        std::string said = BuildKilledAfter(game, MakingSteps + 3, files) ? "killed" : "ended";
        const auto copyTo = [&](const fs::path& copy) { fs::copy(game, copy, WithLinks); };
        copyTo(killed);
        for (const auto& [description, copy] :
             {std::pair{"bad.json", undone}, std::pair{"small.json", built}}) {
            said += " " + std::to_string(Build(root_ / "src" / description, game));
            copyTo(copy);
        }
        return said;
    });
    ASSERT_TRUE(statuses.has_value());
    EXPECT_EQ(*statuses, "killed 1 0");
    // The killed build's Game.dat was set aside in a stage on Data's own file system.
    std::string setAside;
    for (const auto& [relative, text] : Tree(killed / "Data"))
        if (relative.ends_with("/old/Data/BasicData/Game.dat")) setAside = text;
    EXPECT_EQ(setAside, "old game");
    EXPECT_EQ(Tree(undone), beforeTree);
    std::map<std::string, std::string> builtTree = Tree(built);
    EXPECT_EQ(builtTree.size(), afterTree.size());
    EXPECT_EQ(builtTree["keep.txt"], "the user's");
    EXPECT_NE(builtTree["Data/BasicData/Game.dat"], "old game");
    EXPECT_EQ(builtTree["Data/MapData/Map001.mps"], "old map");
    EXPECT_EQ(builtTree["New/copy.png"], ReadText(root_ / "src/Picture/title.png"));
    EXPECT_EQ(builtTree["Data/MapData/Map003.mps"], ReadText(root_ / "src/Picture/title.png"));
}

// Starts the tool on the description and the output folder and sends it signal as soon as an entry
// named as a stage appears there (inotify tells it), early in its build: its wait status (0 when it
// ended first, having built).
int BuildSignalledAsItsStageAppears(const fs::path& description, const fs::path& out, int signal) {
    const int watch = inotify_init1(IN_CLOEXEC);
    if (watch < 0 || inotify_add_watch(watch, out.c_str(), IN_CREATE | IN_MOVED_TO) < 0) {
        ADD_FAILURE() << "no inotify watch: " << std::strerror(errno);
        if (watch >= 0) close(watch);
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The signal's own action, also where the test was started with it ignored (in the background).
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, signal);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    std::string tool = BuildTool, in = description.string(), to = out.string();
    char* const arguments[] = {tool.data(), in.data(), to.data(), nullptr};
    pid_t child = -1;
    const int spawned = posix_spawn(&child, BuildTool, &actions, &attributes, arguments, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    int status = -1;
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start the tool: " << std::strerror(spawned);
    } else {
        alignas(inotify_event) char events[4096];
        bool seen = false;
        pid_t ended = 0;
        // Within a minute: a build that never makes its stage is killed there.
        for (int waited = 0; !seen && (ended = waitpid(child, &status, WNOHANG)) == 0; waited += 10) {
            pollfd ready{watch, POLLIN, 0};
            if (poll(&ready, 1, 10) > 0) {
                const ssize_t got = read(watch, events, sizeof events);
                for (ssize_t at = 0; at < got;) {
                    const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                    seen = seen || (event->len > 0 && std::string_view(event->name).starts_with(".zolk-"));
                    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                }
            }
            if (seen || waited > 60000) kill(child, seen ? signal : SIGKILL);
        }
        if (ended == 0) waitpid(child, &status, 0);
    }
    close(watch);
    return status;
}

// A build stopped as it makes its stage leaves nothing that a later run does not end: the stage is
// the builder's from the making of its folder on (under a transient name until it holds its record
// and folders), and a build exits 0 only when nothing of a run is left. A stage left under its
// transient name holding its record's temporary, empty or half written (as a build killed in the
// record's write leaves it), or its records, goes without a warning; a folder of a transient name
// that holds more than such a stage stays, named in a warning. The tool: a build interrupted and
// one killed as soon as their stage appears (the test sends SIGINT and SIGKILL on inotify's word),
// then a build, which ends what they left and exits 0 with nothing of theirs left; a folder named
// as a stage that holds no record of a build (as an older builder killed as it made its stage left
// one) stays, named in a warning, and the build beside it exits 4, not 0. (The steps of the stage's
// making are killed in turn in MovesOfAKilledBuildAreUndoneByTheNextRun.)
TEST_F(GameBuildTool, ABuildStoppedAsItMakesItsStageLeavesNothingALaterRunDoesNotEnd) {
    using Files = std::map<std::string, std::string>;
    const fs::path game = root_ / "game";
    TestSupport::WriteText(game / "keep.txt", "the user's", TestSupport::Folders::Made);
    TestSupport::WriteText(game / "Data/BasicData/Game.dat", "the old one", TestSupport::Folders::Made);
    const Files before = Tree(game);
    // What stopped runs left ("<dir>" a folder): a stage under its transient name holding its record's
    // temporary, empty or half written; and one holding its records beside a stage of the same digits
    // whose moves were done (the transient goes first, as the stage's removal takes its name).
    const std::string transient = ".zolk-stage-00000000000000d5/", stage = ".zolk-new-00000000000000d5/";
    const Files left[] = {
        {{transient + ".zolk-new-00000000000000d6", ""}},
        {{transient + ".zolk-new-00000000000000d6", "Data/.zolk-new-00"}},
        {{transient + "stages", ""},
         {transient + "done", ""},
         {stage + "stages", ""},
         {stage + "done", ""},
         {stage + "new", "<dir>"},
         {stage + "old", "<dir>"}},
    };
    for (const Files& files : left) {
        for (const auto& [relative, text] : files)
            if (text == "<dir>")
                fs::create_directories(game / relative);
            else
                TestSupport::WriteText(game / relative, text, TestSupport::Folders::Made);
        ExpectALaterRunLeaves(game, before);
    }
    const fs::path notAStage = game / ".zolk-stage-00000000000000a7";
    TestSupport::WriteText(notAStage / "new/photo.jpg", "a photo", TestSupport::Folders::Made);
    std::vector<std::string> warnings;
    std::string failure;
    EXPECT_TRUE(ToolFiles::StagedFolder::EndKilledRuns(game, &failure, &warnings)) << failure;
    EXPECT_EQ(warnings,
              std::vector<std::string>{notAStage.string() +
                                       " is named as a stage of this builder's but holds new/photo.jpg: "
                                       "it stays as it is"});
    EXPECT_EQ(ReadText(notAStage / "new/photo.jpg"), "a photo");
    fs::remove_all(notAStage);

    const fs::path small = root_ / "src/small.json";
    std::ofstream(small)
        << R"({"Files": [{"Path": "BasicData/Game.dat", "Data": {}}], "Copy": ["Picture/title.png"]})";
    for (const int signal : {SIGINT, SIGKILL}) {
        const int status = BuildSignalledAsItsStageAppears(small, game, signal);
        EXPECT_TRUE(status == 0 || (WIFSIGNALED(status) && WTERMSIG(status) == signal)) << status;
    }
    const auto namesIn = [&] {
        std::string names;
        for (const auto& [relative, text] : Tree(game)) names += relative + " ";
        return names;
    };
    const std::string built =
        "Data Data/BasicData Data/BasicData/Game.dat Picture Picture/title.png keep.txt ";
    std::string err;
    EXPECT_EQ(Build(small, game, &err), 0) << err;
    EXPECT_EQ(err, "");
    EXPECT_EQ(namesIn(), built);
    EXPECT_EQ(ReadText(game / "Picture/title.png"), ReadText(root_ / "src/Picture/title.png"));

    const fs::path older = game / ".zolk-new-00000000000000e6";
    TestSupport::WriteText(older / ".zolk-new-00000000000000f7", "", TestSupport::Folders::Made);
    EXPECT_EQ(Build(small, game, &err), 4) << err;
    EXPECT_EQ(err, "zolk-gamebuild: warning: " + older.string() +
                       " is named as a stage of this builder's but holds no record of a build into this "
                       "folder: it stays as it is\nzolk-gamebuild: " +
                       game.string() +
                       ": built, but it holds what the warnings above name, which must not "
                       "ship with the game\n");
    EXPECT_EQ(namesIn(),
              ".zolk-new-00000000000000e6 .zolk-new-00000000000000e6/.zolk-new-00000000000000f7 " + built);
}

// A run that ends killed runs while another has made its stage's folder and not yet locked it takes
// the folder for a killed run's and removes it: the other run makes its stage again and builds, or,
// when that goes on, fails after a few attempts; either way nothing of it is left.
TEST_F(GameBuildTool, AStageRemovedBeforeItsRunHoldsItIsMadeAgain) {
    const fs::path game = root_ / "game";
    for (const int removals : {1, 8}) {
        SCOPED_TRACE(std::to_string(removals) + " removals");
        fs::remove_all(game);
        fs::create_directories(game);
        int ended = 0;
        const std::string said =
            BuildFiles(game, {{"a.txt", "a"}}, {.AtStep = [&](long) {
                           if (ended == removals) return;
                           ++ended;
                           std::vector<std::string> warnings;
                           std::string failure;
                           EXPECT_TRUE(ToolFiles::StagedFolder::EndKilledRuns(game, &failure, &warnings))
                               << failure;
                           EXPECT_EQ(warnings, std::vector<std::string>{});
                       }});
        EXPECT_EQ(said, removals == 1 ? "" : "cannot make " + game.string() + ": " + std::strerror(ENOENT));
        const std::map<std::string, std::string> built = {{"a.txt", "a"}};
        EXPECT_EQ(Tree(game), removals == 1 ? built : decltype(built){});
    }
}

// The bytes of a stage's record: each field ended by a zero byte.
std::string RecordOf(const std::vector<std::string>& fields) {
    std::string text;
    for (const std::string& field : fields) text += field + '\0';
    return text;
}

// An output folder received from elsewhere may hold a stage whose records lead through a link out
// of it. A killed run's records are followed only where every path they name reaches, without a
// link, a place its run would have used: a record of its run (bearing the token of its list) naming
// a moved file's folder, its stage, a further stage or a made folder through a link is refused, and
// nothing inside or outside the output folder changes; moves that bear no token of its list are
// refused for that before anything they name is looked at; a record of the moves that cannot be read
// (one without the inodes of its files, or naming a path with an empty part, as one place named
// twice) is refused too, and the failure says that the stage stays with what the run set aside. A
// folder named as a stage that holds only "new" and "old", but no record of a build, stays (with a
// user's photo in it), named in a warning.
TEST_F(GameBuildTool, AKilledRunsRecordsAreFollowedOnlyToPlacesOfItsRun) {
    const std::string stage = ".zolk-new-00000000000000a1", elsewhere = ".zolk-new-00000000000000b2";
    const std::string token = "0123456789abcdef0123456789abcdef",
                      another = "fedcba9876543210fedcba9876543210";
    const fs::path out = root_ / "out", outside = root_ / "outside";
    using Files = std::map<std::string, std::string>; // "<dir>" a folder, "<outside>" a link to outside
    // The list of a run bearing its token, its moves (bearing movesToken) and what else the stage holds.
    const auto ofRun = [&](std::vector<std::string> moves, Files files = {},
                           const std::string& movesToken = "") {
        moves.insert(moves.begin(), {"T", movesToken.empty() ? token : movesToken});
        files["stages"] = RecordOf({"T", token});
        files["moves"] = RecordOf(moves);
        return files;
    };
    const std::string noToken =
        "its moves bear no token of the run that made the stage (an older builder's bear none: what its "
        "old/ holds was in OUT_DIR before that run; put back by hand what is wanted of it, then remove "
        "the stage)";
    const struct {
        const char* Name;
        Files InStage;
        std::string Said; // why the records are refused; "": not taken for a stage
        bool Unreadable = false;
    } cases[] = {
        {"a moved file through a link, not staged",
         ofRun({"N", stage, "lnk/secret.txt", "12", "0"}, {{"new/lnk", "<dir>"}}),
         "lnk/secret.txt leads through a symbolic link"},
        {"a moved file through a link, set aside",
         ofRun({"R", stage, "lnk/secret.txt", "12", "34", "0"}, {{"old/lnk/secret.txt", "stale"}}),
         "lnk/secret.txt leads through a symbolic link"},
        {"a link as the stage", ofRun({"N", "lnk", "mine.txt", "12", "0"}), "lnk is none of its stages"},
        {"a further stage through a link",
         {{"stages", RecordOf({"lnk/" + elsewhere})}, {"done", ""}},
         "lnk/" + elsewhere + " leads through a symbolic link"},
        {"a made folder through a link", ofRun({"D", "lnk/emptydir", "1", "2", "3"}),
         "lnk/emptydir leads through a symbolic link"},
        {"a link in the stage",
         ofRun({"N", stage, "sub/mine.txt", "12", "0"}, {{"new/sub", "<outside>"}}),
         stage + "/new/sub/mine.txt leads through a symbolic link"},
        {"moves bearing no token, through a link",
         {{"moves", RecordOf({"N", stage, "lnk/secret.txt", "12"})}, {"new/lnk", "<dir>"}},
         noToken},
        {"moves bearing another run's token, through a link",
         ofRun({"N", stage, "lnk/secret.txt", "12", "0"}, {{"new/lnk", "<dir>"}}, another),
         noToken},
        {"no record of a build", {{"new/photos/p1.jpg", "a photo"}}, ""},
        {"a record of the moves without inodes",
         {{"moves", RecordOf({"F", stage, "mine.txt"})}, {"old/mine.txt", "the previous mine"}},
         "",
         true},
        {"one place named twice, once with an empty part",
         ofRun({"N", stage, "sub/mine.txt", "12", "0", "N", stage, "sub//mine.txt", "12", "0"}),
         "",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        fs::remove_all(out);
        fs::remove_all(outside);
        TestSupport::WriteText(outside / "secret.txt", "secret", TestSupport::Folders::Made);
        fs::create_directories(outside / "emptydir");
        TestSupport::WriteText(outside / elsewhere / "new/kept.txt", "kept", TestSupport::Folders::Made);
        fs::create_directories(outside / elsewhere / "old");
        TestSupport::WriteText(out / "mine.txt", "mine", TestSupport::Folders::Made);
        TestSupport::WriteText(out / "sub/mine.txt", "mine too", TestSupport::Folders::Made);
        fs::create_directory_symlink(outside, out / "lnk");
        fs::create_directories(out / stage / "new");
        fs::create_directories(out / stage / "old");
        for (const auto& [relative, bytes] : c.InStage)
            if (bytes == "<dir>")
                fs::create_directories(out / stage / relative);
            else if (bytes == "<outside>")
                fs::create_directory_symlink(outside, out / stage / relative);
            else
                TestSupport::WriteText(out / stage / relative, bytes, TestSupport::Folders::Made);
        const Files outsideBefore = Tree(outside), outBefore = Tree(out);

        std::string failure;
        std::vector<std::string> warnings;
        const bool ended = ToolFiles::StagedFolder::EndKilledRuns(out, &failure, &warnings);
        EXPECT_EQ(Tree(outside), outsideBefore);
        EXPECT_EQ(Tree(out), outBefore);
        if (c.Unreadable) {
            EXPECT_FALSE(ended);
            EXPECT_EQ(failure, "the record of a killed run's moves in " + (out / stage).string() +
                                   " cannot be read (nothing was changed: the stage stays, with what the run "
                                   "set aside)");
        } else if (!c.Said.empty()) {
            EXPECT_FALSE(ended);
            EXPECT_EQ(failure, "the record of a killed run in " + (out / stage).string() +
                                   " is refused: " + c.Said + " (nothing was changed)");
        } else {
            EXPECT_TRUE(ended) << failure;
            EXPECT_EQ(warnings,
                      std::vector<std::string>{(out / stage).string() +
                                               " is named as a stage of this builder's but holds no "
                                               "record of a build into this folder: it stays as it is"});
        }
    }
}

// A stage that cannot be told for what a killed run left is said so for its true reason, and stays
// as it is: a list of nothing but empty fields, as large as a record is read (its zero bytes a hole
// of the file), is refused at once as one that cannot be read; a record that is no regular file (a
// FIFO, a folder, a link) is named so, in a stage with its moves, in one without and in one of a
// transient name; and a stage without a record of its moves whose old/ holds a folder the user may
// not enter is not taken for one whose old/ holds no files (as another user where the test runs as
// root).
TEST_F(GameBuildTool, AStageThatCannotBeToldIsSaidSoForItsTrueReason) {
    const std::string digits = "00000000000000e1", token = "0123456789abcdef0123456789abcdef";
    const fs::path game = root_ / "game", stage = game / (".zolk-new-" + digits),
                   transient = game / (".zolk-stage-" + digits);
    enum class Put { EmptyFields, Fifo, Folder, Link, Closed };
    const auto changed = [&](const std::string& holds) {
        return "cannot undo a killed run's moves: its stage was changed since the run was killed (it holds " +
               holds + "); what the run set aside stays in it (the stage " + stage.string() + " stays)";
    };
    const struct {
        const char* Name;
        fs::path Stage;
        const char* Entry; // below the stage
        Put What;
        std::string Failure; // "": it stays, with the warning
        std::string Warning = {};
    } cases[] = {
        {"a list of nothing but empty fields", stage, "stages", Put::EmptyFields,
         "the record of a killed run's stages in " + stage.string() +
             " cannot be read (nothing was changed: the stage stays, with what the run set aside)"},
        {"moves that are a FIFO", stage, "moves", Put::Fifo, changed("moves, which is no regular file")},
        {"moves that are a folder", stage, "moves", Put::Folder, changed("moves, which is no regular file")},
        {"a list that is a link", stage, "stages", Put::Link, "",
         ToolFiles::StaysWarning(stage, "stages, which is no regular file")},
        {"moves of a transient stage that are a FIFO", transient, "moves", Put::Fifo, "",
         ToolFiles::StaysWarning(transient, "moves, which is no regular file")},
        {"a folder of old/ closed to the user", stage, "old/Data", Put::Closed,
         "cannot tell whether " + stage.string() +
             " holds files a killed run set aside, without a record of its moves: " +
             (stage / "old/Data").string() + ": " + std::strerror(EACCES) + " (the stage stays)"},
    };
    // What the output folder holds: each entry's type (a FIFO is not read).
    const auto listing = [&] {
        std::map<std::string, fs::file_type> types;
        for (const auto& entry : fs::recursive_directory_iterator(game))
            types[entry.path().lexically_relative(game).string()] = entry.symlink_status().type();
        return types;
    };
    fs::permissions(root_, fs::perms(0755)); // for the other user
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        fs::remove_all(game);
        TestSupport::WriteText(game / "keep.txt", "the user's", TestSupport::Folders::Made);
        fs::create_directories(c.Stage / "new");
        fs::create_directories(c.Stage / "old");
        if (c.Stage == stage) {
            TestSupport::WriteText(stage / "old/Data/BasicData/Game.dat", "old game",
                                   TestSupport::Folders::Made);
            TestSupport::WriteText(stage / "stages", RecordOf({"T", token}));
        }
        const fs::path put = c.Stage / c.Entry;
        if (c.What == Put::EmptyFields) {
            const int file = open(put.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
            ASSERT_GE(file, 0);
            EXPECT_EQ(ftruncate(file, ToolFiles::MaxRecordBytes), 0);
            close(file);
        } else if (c.What == Put::Fifo) {
            ASSERT_EQ(mkfifo(put.c_str(), 0644), 0);
        } else if (c.What == Put::Folder) {
            fs::create_directory(put);
        } else if (c.What == Put::Link) {
            fs::remove(put);
            fs::create_symlink("elsewhere", put);
        }
        const auto before = listing();
        if (c.What == Put::Closed) fs::permissions(put, fs::perms::none);
        std::string failure;
        std::vector<std::string> warnings;
        bool ended;
        {
            std::optional<DataTest::AsAnotherUser> user;
            if (c.What == Put::Closed) user.emplace();
            ended = ToolFiles::StagedFolder::EndKilledRuns(game, &failure, &warnings);
        }
        if (c.What == Put::Closed) fs::permissions(put, fs::perms::owner_all);
        EXPECT_EQ(ended, c.Failure.empty());
        EXPECT_EQ(failure, c.Failure);
        EXPECT_EQ(warnings, c.Warning.empty() ? std::vector<std::string>{} : std::vector{c.Warning});
        EXPECT_EQ(listing(), before);
    }
}

// A stage changed while its run moves files, as another process could change it: its "old" folder,
// the folder "Data" below it or below "new", or the first file it set aside renamed away inside the
// stage and something else put under its name.
enum class StageChange {
    OldIsLink,
    OldIsFile,
    OldIsEmptyFolder,
    BelowOldIsLink,
    BelowOldIsEmptyFolder,
    BelowNewIsLink,
    SetAsideIsAnother,
};

void ChangeStage(const fs::path& stage, StageChange change, const fs::path& outside) {
    const fs::path changed =
        stage / (change == StageChange::SetAsideIsAnother ? "old/Data/BasicData/CommonEvent.dat"
                 : change == StageChange::BelowOldIsLink || change == StageChange::BelowOldIsEmptyFolder
                     ? "old/Data"
                 : change == StageChange::BelowNewIsLink ? "new/Data"
                                                         : "old");
    fs::rename(changed, changed.string() + "-away");
    if (change == StageChange::OldIsLink || change == StageChange::BelowOldIsLink ||
        change == StageChange::BelowNewIsLink)
        fs::create_directory_symlink(outside, changed);
    else if (change == StageChange::OldIsFile || change == StageChange::SetAsideIsAnother)
        TestSupport::WriteText(changed, "another file");
    else
        fs::create_directory(changed);
}

// The stage of a run in game: the folder named as one.
fs::path StageIn(const fs::path& game) {
    for (const auto& entry : fs::directory_iterator(game))
        if (entry.path().filename().string().starts_with(".zolk-new-")) return entry.path();
    return {};
}

// The inode of what stands at path (its link, not what it leads to), in decimal, as a record names it.
std::string InodeOf(const fs::path& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 ? std::to_string(info.st_ino) : "0";
}

// An output folder received from elsewhere (or one that others may write to) may hold a stage with
// records laid out as a killed run's: a record is followed only as its run's, and none makes a run
// change a file that run did not stage. Over a game folder that holds the player's settings, a save,
// a previous build's Game.dat and the user's empty folders, the tool refuses each planted stage,
// saying so and naming it, builds nothing and changes nothing (the stage stays as planted): records
// of an older builder's form (no token of their run) that name the settings and the save by their
// inodes, or by every inode for thousands around them, or that are padded far beyond what a build
// writes, or that remove the empty folders; and records bearing a token copied into the stage's list
// that name the settings and the save (also for a description that is refused), put a planted file in
// Game.dat's place by the inode of what stands there, or name a folder of the build by the file
// system and inode of the user's. An archive can also hold, in the stage's "new", a second name (a
// hard link) of a file it ships, which the user then edits in place, and name that file by its inode
// (a fresh file system numbers an archive's files alike on every machine): such a record, which
// removes the file or puts a planted one in its place, is refused all the same, in the form of an
// earlier record (the inode alone) or with the time the archive gives the file for its birth.
TEST_F(GameBuildTool, APlantedStageChangesNoneOfTheUsersFiles) {
    using Files = std::map<std::string, std::string>;
    const std::string stage = ".zolk-new-00000000000000c3", token = "0123456789abcdef0123456789abcdef";
    const fs::path game = root_ / "game";
    // Two files: its records are read up to 1 MiB and, for each file and each folder on their ways,
    // 256 bytes and twice the file's path, or 128 bytes and the folder's path (1 MiB and 1,016 bytes).
    std::ofstream(root_ / "src/build.json") << R"({"Files": [{"Path": "BasicData/Game.dat", "Data": {}}],
        "Copy": [{"From": "Picture/title.png", "To": "Data/Picture/title.png"}]})";
    std::ofstream(root_ / "src/refused.json") << R"({"Files": [)";
    const std::string tooLarge =
        "its moves record is larger than the 1049592 bytes that a build of 2 files writes at most";
    const std::string olderForm =
        "its moves bear no token of the run that made the stage (an older builder's bear none: what its "
        "old/ holds was in OUT_DIR before that run; put back by hand what is wanted of it, then remove "
        "the stage)";
    // What the records can name: inodes, and the game folder's file system.
    struct NAMED {
        std::string Settings, Save, GameDat, Picture, Device, Map, Time, SetAside;
    };
    const auto around = [&](const std::string& relative, const std::string& inode) {
        std::vector<std::string> fields;
        for (long at = std::stol(inode), i = std::max(1L, at - 25000); i <= at + 25000; ++i)
            fields.insert(fields.end(), {"N", stage, relative, std::to_string(i)});
        return fields;
    };
    const auto withToken = [&](std::vector<std::string> moves) {
        moves.insert(moves.begin(), {"T", token});
        return Files{{"stages", RecordOf({"T", token})}, {"moves", RecordOf(moves)}};
    };
    // The settings and the save by their inodes; in a record bearing a token, with the time an archive
    // gives its files for their birth.
    const auto settingsAndSave = [&](const NAMED& named, bool born) {
        std::vector<std::string> fields;
        for (const auto& [place, inode] :
             {std::pair{"Game.ini", named.Settings}, std::pair{"Data/Save/SaveData01.sav", named.Save}}) {
            fields.insert(fields.end(), {"N", stage, place, inode});
            if (born) fields.push_back(named.Time);
        }
        return fields;
    };
    // "<link>": a second name of the game's file of the same path below "new". Each stage holds a map
    // set aside (its inode SetAside), as a killed run's would.
    const struct {
        const char* Name;
        const char* Description;
        std::function<Files(const NAMED&)> InStage;
        std::string Said; // why it is refused; "": it cannot be read
    } cases[] = {
        {"an older builder's record naming the settings and the save", "build.json",
         [&](const NAMED& named) {
             return Files{{"moves", RecordOf(settingsAndSave(named, false))}};
         },
         olderForm},
        {"an older builder's record naming every inode around them", "build.json",
         [&](const NAMED& named) {
             std::vector<std::string> fields = around("Game.ini", named.Settings);
             for (const std::string& field : around("Data/Save/SaveData01.sav", named.Save))
                 fields.push_back(field);
             return Files{{"moves", RecordOf(fields)}};
         },
         tooLarge},
        {"an older builder's record naming the settings, padded", "build.json",
         [&](const NAMED& named) {
             return Files{{"moves", RecordOf({"N", stage, "Game.ini", named.Settings, "D",
                                              std::string(std::size_t{8} << 20, 'a')})}};
         },
         tooLarge},
        {"an older builder's record removing the empty folders", "build.json",
         [&](const NAMED&) {
             return Files{{"moves", RecordOf({"D", "Data/Picture", "D", "Notes"})}};
         },
         olderForm},
        {"a token copied, naming the settings and the save", "build.json",
         [&](const NAMED& named) { return withToken(settingsAndSave(named, true)); },
         "Game.ini is none of this build's files"},
        {"a token copied, naming the settings and the save, for a refused description", "refused.json",
         [&](const NAMED& named) { return withToken(settingsAndSave(named, true)); },
         "Game.ini is none of this build's files"},
        {"a token copied, a planted file in Game.dat's place", "build.json",
         [&](const NAMED& named) {
             Files files =
                 withToken({"R", stage, "Data/BasicData/Game.dat", named.GameDat, named.GameDat, named.Time});
             files["old/Data/BasicData/Game.dat"] = "planted";
             files["new/Data/BasicData/Game.dat"] = "planted too";
             return files;
         },
         stage + "/new/Data/BasicData/Game.dat is not the file its record names"},
        {"a token copied, a folder of the build by the identity of the user's", "build.json",
         [&](const NAMED& named) {
             return withToken({"D", "Data/Picture", named.Device, named.Picture, "1"});
         },
         "Data/Picture is no folder that its run made"},
        {"a token copied, a link in new of the user's map, by its inode", "build.json",
         [&](const NAMED& named) {
             Files files = withToken({"N", stage, "Data/Map0001.lmu", named.Map});
             files["new/Data/Map0001.lmu"] = "<link>";
             return files;
         },
         ""},
        {"a token copied, a link in new of the user's map, by its inode and its archive's time", "build.json",
         [&](const NAMED& named) {
             Files files = withToken({"N", stage, "Data/Map0001.lmu", named.Map, named.Time});
             files["new/Data/Map0001.lmu"] = "<link>";
             return files;
         },
         stage + "/new/Data/Map0001.lmu is not the file its record names"},
        {"a token copied, a link in new of the user's map and a planted one set aside", "build.json",
         [&](const NAMED& named) {
             Files files = withToken({"R", stage, "Data/Map0001.lmu", named.Map, named.SetAside, named.Time});
             files["new/Data/Map0001.lmu"] = "<link>";
             return files;
         },
         stage + "/new/Data/Map0001.lmu is not the file its record names"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        fs::remove_all(game);
        TestSupport::WriteText(game / "Game.ini", "[Settings]\nthe user's", TestSupport::Folders::Made);
        TestSupport::WriteText(game / "Data/Save/SaveData01.sav", "a save", TestSupport::Folders::Made);
        TestSupport::WriteText(game / "Data/BasicData/Game.dat", "a previous build's",
                               TestSupport::Folders::Made);
        fs::create_directories(game / "Data/Picture");
        fs::create_directories(game / "Notes");
        // Shipped with the archive's time, and edited by the user in place.
        TestSupport::WriteText(game / "Data/Map0001.lmu", "a shipped map");
        const timespec archiveTime[2] = {{1577836800, 123456789}, {1577836800, 123456789}};
        ASSERT_EQ(utimensat(AT_FDCWD, (game / "Data/Map0001.lmu").c_str(), archiveTime, 0), 0);
        TestSupport::WriteText(game / "Data/Map0001.lmu", "the user's map");
        fs::create_directories(game / stage / "new");
        TestSupport::WriteText(game / stage / "old/Data/Map0001.lmu", "a planted map",
                               TestSupport::Folders::Made);
        struct stat folder {};
        ASSERT_EQ(stat(game.c_str(), &folder), 0);
        const NAMED named{InodeOf(game / "Game.ini"),
                          InodeOf(game / "Data/Save/SaveData01.sav"),
                          InodeOf(game / "Data/BasicData/Game.dat"),
                          InodeOf(game / "Data/Picture"),
                          std::to_string(folder.st_dev),
                          InodeOf(game / "Data/Map0001.lmu"),
                          "1577836800123456789",
                          InodeOf(game / stage / "old/Data/Map0001.lmu")};
        for (const auto& [relative, bytes] : c.InStage(named))
            if (bytes == "<link>") {
                fs::create_directories((game / stage / relative).parent_path());
                fs::create_hard_link(game / fs::path(relative).lexically_relative("new"),
                                     game / stage / relative);
            } else
                TestSupport::WriteText(game / stage / relative, bytes, TestSupport::Folders::Made);
        const Files before = Tree(game);
        std::string err;
        EXPECT_EQ(Build(root_ / "src" / c.Description, game, &err), 1) << err;
        const std::string said =
            c.Said.empty() ? "the record of a killed run's moves in " + (game / stage).string() +
                                 " cannot be read (nothing was changed: the stage stays, with what the run "
                                 "set aside)"
                           : "the record of a killed run in " + (game / stage).string() +
                                 " is refused: " + c.Said + " (nothing was changed)";
        EXPECT_NE(err.find("zolk-gamebuild: " + game.string() + ": " + said + "\n"), std::string::npos)
            << err;
        // Compared whole, not printed: the records are large.
        EXPECT_TRUE(Tree(game) == before);
    }
}

// On a file system that keeps no birth times nothing tells a staged file from another of the same
// inode: a record bearing its stage's token that names the user's map by its inode and the birth 0,
// with a second name of the map in the stage's "new" (as an archive's link entry makes one) or with
// none (as if the map had been renamed into its place), a move that would remove the map or put a
// planted one in its place, is refused for that reason, and the map stays byte for byte. Nor is a
// folder told for one the moves made: one naming the user's empty folder by its inode and the birth 0
// leaves it standing.
TEST_F(GameBuildTool, WithoutBirthTimesNoFileIsTakenForAStagedOne) {
    const std::string stage = ".zolk-new-00000000000000d4", token = "0123456789abcdef0123456789abcdef";
    const fs::path game = root_ / "game";
    const std::string untold =
        " cannot be told from another file of the same inode: the file system keeps no birth times (what "
        "its old/ holds was in OUT_DIR before that run; put back by hand what is wanted of it, then remove "
        "the stage)";
    const struct {
        const char* Name;
        bool Replaces;
        bool Linked;      // a second name of the map in "new"
        std::string Said; // "": the record names the folder, and is followed
    } cases[] = {
        {"a link in new, its move removing the map", false, true, stage + "/new/Data/Map0001.lmu" + untold},
        {"a link in new, its move putting a planted map in its place", true, true,
         stage + "/new/Data/Map0001.lmu" + untold},
        {"none in new, as if renamed into its place", false, false, "Data/Map0001.lmu" + untold},
        {"the user's empty folder, as one the moves made", false, false, ""},
    };
    ToolFiles::SetBirthTimesKept(false);
    struct BirthTimesBack {
        ~BirthTimesBack() { ToolFiles::SetBirthTimesKept(true); }
    } birthTimesBack;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        fs::remove_all(game);
        TestSupport::WriteText(game / "Data/Map0001.lmu", "the user's map", TestSupport::Folders::Made);
        TestSupport::WriteText(game / stage / "old/Data/Map0001.lmu", "a planted map",
                               TestSupport::Folders::Made);
        fs::create_directories(game / stage / "new/Data");
        if (c.Linked) fs::create_hard_link(game / "Data/Map0001.lmu", game / stage / "new/Data/Map0001.lmu");
        fs::create_directories(game / "Data/Picture");
        struct stat folder {};
        ASSERT_EQ(stat(game.c_str(), &folder), 0);
        std::vector<std::string> moves = {"T", token};
        if (c.Said.empty()) {
            moves.insert(moves.end(), {"D", "Data/Picture", std::to_string(folder.st_dev),
                                       InodeOf(game / "Data/Picture"), "0"});
        } else {
            moves.insert(moves.end(), {c.Replaces ? "R" : "N", stage, "Data/Map0001.lmu",
                                       InodeOf(game / "Data/Map0001.lmu")});
            if (c.Replaces) moves.push_back(InodeOf(game / stage / "old/Data/Map0001.lmu"));
            moves.push_back("0");
        }
        TestSupport::WriteText(game / stage / "stages", RecordOf({"T", token}));
        TestSupport::WriteText(game / stage / "moves", RecordOf(moves));
        const std::map<std::string, std::string> before = Tree(game);
        std::string failure;
        std::vector<std::string> warnings;
        const bool ended = ToolFiles::StagedFolder::EndKilledRuns(
            game, &failure, &warnings, {.Told = true, .Files = {"Data/Map0001.lmu"}, .Spared = {}});
        EXPECT_EQ(ReadText(game / "Data/Map0001.lmu"), "the user's map");
        if (c.Said.empty()) {
            // The stage goes; the folder stays.
            EXPECT_TRUE(ended) << failure;
            EXPECT_FALSE(fs::exists(game / stage));
            EXPECT_TRUE(fs::is_directory(game / "Data/Picture"));
            continue;
        }
        EXPECT_FALSE(ended);
        EXPECT_EQ(failure, "the record of a killed run in " + (game / stage).string() +
                               " is refused: " + c.Said + " (nothing was changed)");
        EXPECT_EQ(Tree(game), before);
    }
}

// A killed build's own record is settled by the next run of its files, also that of four files some
// 190 folders deep on ways of their own (paths of some 3,800 bytes: every folder made has a record
// of its own, with its path), and one whose made folders' file system has another number since (as
// after a remount or a restart; their inodes and births are theirs still): the output folder is back
// as it was.
TEST_F(GameBuildTool, AKilledBuildsOwnRecordIsSettled) {
    const fs::path game = root_ / "game";
    std::string deep;
    for (int i = 0; i < 190; ++i) deep += std::string(19, 'f') + "/";
    std::map<std::string, std::string> deepFiles;
    for (const char way : {'a', 'b', 'c', 'd'}) deepFiles[way + deep.substr(1) + "map.mps"] = "a deep map";
    const struct {
        const char* Name;
        std::map<std::string, std::string> Files;
        bool Renumbered; // its made folders' file system in its record
    } cases[] = {
        {"a deep tree", deepFiles, false},
        {"its made folders' file system renumbered", {{"New/Deep/map.mps", "a new map"}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        fs::remove_all(game);
        TestSupport::WriteText(game / "keep.txt", "the user's", TestSupport::Folders::Made);
        const std::map<std::string, std::string> before = Tree(game);
        // Killed once its first file is moved in (its making, its folders and record, one move).
        ASSERT_TRUE(BuildKilledAfter(game, MakingSteps + 2, c.Files));
        const fs::path stage = StageIn(game);
        ASSERT_FALSE(stage.empty());
        if (c.Renumbered) {
            const int folder = open(stage.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            std::vector<std::string> fields;
            std::string token, failure;
            std::vector<ToolFiles::MOVE_RECORD> moves;
            ASSERT_TRUE(ToolFiles::ReadRecord(folder, ToolFiles::MovesRecord, &fields));
            ASSERT_TRUE(ToolFiles::ParseMoves(fields, &token, &moves));
            for (ToolFiles::MOVE_RECORD& move : moves)
                if (move.Folder) move.Made.Id.Device += 1;
            EXPECT_TRUE(ToolFiles::WriteRecord(folder, stage, ToolFiles::MovesRecord,
                                               ToolFiles::MovesFields(token, moves), &failure))
                << failure;
            close(folder);
        }
        std::vector<std::string> files;
        for (const auto& [relative, text] : c.Files) files.push_back(relative);
        std::string failure;
        std::vector<std::string> warnings;
        EXPECT_TRUE(ToolFiles::StagedFolder::EndKilledRuns(game, &failure, &warnings,
                                                           {.Told = true, .Files = files, .Spared = {}}))
            << failure;
        EXPECT_EQ(Tree(game), before);
    }
}

// Where the file system makes no hard links (here it refuses them with ENOSYS, as one without a link
// operation does) the files are renamed into their places, and an undo of a killed build's moves that
// is cut short in turn leaves a file that replaced nothing neither in its stage nor in its place, and
// what a file replaced back in its place (or still set aside, its place emptied): the next run finishes
// the undo, and the output folder is as it was before the build. One whose place holds another file,
// neither the build's nor what it replaced, is refused, and nothing is changed.
TEST_F(GameBuildTool, AnUndoCutShortWithoutHardLinksIsFinishedByTheNextRun) {
    const fs::path game = root_ / "game";
    const std::string gameDat = "Data/BasicData/Game.dat";
    // What stands in Game.dat's place once the undo was cut short.
    enum class InPlace { Staged, PutBack, Emptied, Another };
    const struct {
        const char* Name;
        InPlace GameDat;
        bool NewRemoved; // the folder New, which the moves made
    } cases[] = {
        {"copy.png removed", InPlace::Staged, false},
        {"copy.png removed, Game.dat put back", InPlace::PutBack, false},
        {"copy.png removed, Game.dat put back, New removed", InPlace::PutBack, true},
        {"copy.png removed, Game.dat's place emptied", InPlace::Emptied, false},
        {"copy.png removed, another file in Game.dat's place", InPlace::Another, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        fs::remove_all(game);
        TestSupport::WriteText(game / "keep.txt", "the user's", TestSupport::Folders::Made);
        TestSupport::WriteText(game / gameDat, "old game", TestSupport::Folders::Made);
        const std::map<std::string, std::string> before = Tree(game);
        // Killed once both are in place, before its moves are marked done (its making, the record,
        // Game.dat set aside and moved in, New made and copy.png moved in).
        ASSERT_TRUE(BuildKilledAfter(game, MakingSteps + 4, {{gameDat, "new game"}, {"New/copy.png", "copy"}},
                                     ENOSYS));
        const fs::path stage = StageIn(game);
        ASSERT_FALSE(stage.empty());
        ASSERT_EQ(ReadText(game / "New/copy.png"), "copy");
        ASSERT_FALSE(fs::exists(stage / "new/New/copy.png"));
        // What the undo, the last move first, did before it was cut short (or what was done since).
        fs::remove(game / "New/copy.png");
        if (c.GameDat == InPlace::PutBack) fs::rename(stage / "old" / gameDat, game / gameDat);
        if (c.GameDat == InPlace::Emptied || c.GameDat == InPlace::Another) fs::remove(game / gameDat);
        if (c.GameDat == InPlace::Another) TestSupport::WriteText(game / gameDat, "the user's new one");
        if (c.NewRemoved) fs::remove(game / "New");
        const bool refused = c.GameDat == InPlace::Another;
        const std::map<std::string, std::string> cutShort = Tree(game);
        std::string failure;
        std::vector<std::string> warnings;
        EXPECT_EQ(ToolFiles::StagedFolder::EndKilledRuns(game, &failure, &warnings), !refused) << failure;
        if (!refused) {
            EXPECT_EQ(Tree(game), before);
            continue;
        }
        EXPECT_EQ(failure, "the record of a killed run in " + stage.string() +
                               " is refused: " + stage.filename().string() + "/new/" + gameDat +
                               ", the file its record names, is not there (nothing was changed)");
        EXPECT_EQ(Tree(game), cutShort);
    }
}

// A killed build's own stage is ended by the next build as ever, also where its moves wrote the
// player's settings and a save, by a build whose description writes them; a build of another
// description refuses it, saying why, and changes nothing: the stage stays for a build that writes
// them (or the user) to end.
TEST_F(GameBuildTool, AKilledBuildOfThePlayersOwnFilesIsEndedByABuildOfThem) {
    const fs::path game = root_ / "game";
    TestSupport::WriteText(game / "Game.ini", "the user's settings", TestSupport::Folders::Made);
    // Killed once both are in place, before its moves are marked done (its making, the record,
    // SaveData01.sav moved in, Game.ini set aside and moved in).
    ASSERT_TRUE(BuildKilledAfter(game, MakingSteps + 4,
                                 {{"Data/Save/SaveData01.sav", "its save"}, {"Game.ini", "its settings"}}));
    const fs::path stage = StageIn(game);
    ASSERT_FALSE(stage.empty());
    std::ofstream(root_ / "src/other.json")
        << R"({"Copy": [{"From": "Picture/title.png", "To": "Data/title.png"}]})";
    std::ofstream(root_ / "src/own.json") << R"({"Copy": [{"From": "Picture/title.png", "To": "Game.ini"},
        {"From": "Picture/title.png", "To": "Data/Save/SaveData01.sav"}]})";
    const std::map<std::string, std::string> killed = Tree(game);
    std::string err;
    EXPECT_EQ(Build(root_ / "src/other.json", game, &err), 1) << err;
    EXPECT_EQ(err, "zolk-gamebuild: " + game.string() + ": the record of a killed run in " + stage.string() +
                       " is refused: Data/Save is none of this build's folders (nothing was changed)\n");
    EXPECT_EQ(Tree(game), killed);
    EXPECT_EQ(Build(root_ / "src/own.json", game, &err), 0) << err;
    EXPECT_EQ(err, "");
    const std::string title = ReadText(root_ / "src/Picture/title.png");
    EXPECT_EQ(Tree(game), (std::map<std::string, std::string>{{"Data", "<dir>"},
                                                              {"Data/Save", "<dir>"},
                                                              {"Data/Save/SaveData01.sav", title},
                                                              {"Game.ini", title}}));
}

// A build that replaces a dozen files in nested folders finds its stage changed at an early and at a
// late step of its moves: while it runs (it fails and puts back what it replaced, into the very
// folders it set it aside in, found beside their names where they were renamed), or after it was
// killed there (the next run fails and keeps the stage as it is). Either way every file of the previous build
// is back in its place unchanged or kept in the stage, which the failure names; no other file takes a place
// (a new file whose previous one cannot be put back stays), and nothing outside (where a link put in the
// stage leads) changes.
TEST_F(GameBuildTool, AStageChangedUnderItsMovesLosesNoFileOfThePreviousBuild) {
    using Files = std::map<std::string, std::string>;
    Files previous, next;
    for (const char* relative :
         {"Data/BasicData/CommonEvent.dat", "Data/BasicData/DataBase.dat", "Data/BasicData/Game.dat",
          "Data/MapData/Map001.mps", "Data/MapData/Map002.mps", "Data/MapData/Map003.mps",
          "Data/Picture/Face/a.png", "Data/Picture/Face/b.png", "Data/Picture/title.png", "Data/SE/chime.ogg",
          "Game.ini"}) {
        previous[relative] = std::string("previous ") + relative;
        next[relative] = std::string("next ") + relative;
    }
    next["Data/MapData/Map004.mps"] = "next map 4"; // replaces nothing
    // Its steps after its stage's making: the record written (0), then each file set aside (when it
    // replaces one) and moved in, in the order of their names: after 4 steps DataBase.dat is set aside
    // and not moved in yet, after 23 Game.ini, the last; the 24th marks the moves done.
    const fs::path game = root_ / "game", outside = root_ / "outside";
    TestSupport::WriteText(outside / "Game.ini", "outside", TestSupport::Folders::Made);
    TestSupport::WriteText(outside / "BasicData/Game.dat", "outside", TestSupport::Folders::Made);
    const Files outsideBefore = Tree(outside);
    std::ofstream(root_ / "src/next.json")
        << R"({"Copy": [{"From": "Picture/title.png", "To": "Game.ini"}]})";

    const struct {
        const char* Name;
        StageChange Change;
    } changes[] = {
        {"old a link to a folder outside", StageChange::OldIsLink},
        {"old a file", StageChange::OldIsFile},
        {"old an empty folder", StageChange::OldIsEmptyFolder},
        {"old/Data a link to a folder outside", StageChange::BelowOldIsLink},
        {"old/Data an empty folder", StageChange::BelowOldIsEmptyFolder},
        {"new/Data a link to a folder outside", StageChange::BelowNewIsLink},
        {"another file in the place of a file set aside", StageChange::SetAsideIsAnother},
    };
    for (const auto& c : changes) {
        const StageChange change = c.Change;
        for (const long step : {MakingSteps + 4, MakingSteps + 23}) {
            for (const bool killed : {false, true}) {
                SCOPED_TRACE(std::string(c.Name) + (killed ? ", killed" : ", running") + " after " +
                             std::to_string(step) + " steps");
                fs::remove_all(game);
                for (const auto& [relative, text] : previous)
                    TestSupport::WriteText(game / relative, text, TestSupport::Folders::Made);
                const Files before = Tree(game);
                fs::path stage;
                std::string failure;
                if (killed) {
                    ASSERT_TRUE(BuildKilledAfter(game, step, next));
                    stage = StageIn(game);
                    ChangeStage(stage, change, outside);
                    // The tool ends with status 1 (a start of it costs a third of a second: the
                    // others end the killed run in process).
                    if (&c == &changes[0] && step == MakingSteps + 4) {
                        EXPECT_EQ(Build(root_ / "src/next.json", game, &failure), 1) << failure;
                    } else {
                        std::vector<std::string> warnings;
                        EXPECT_FALSE(ToolFiles::StagedFolder::EndKilledRuns(game, &failure, &warnings));
                    }
                } else {
                    std::string failedIn;
                    failure = BuildFiles(game, next,
                                         {.AtStep =
                                              [&](long done) {
                                                  if (done != step) return;
                                                  stage = StageIn(game);
                                                  ChangeStage(stage, change, outside);
                                              }},
                                         &failedIn);
                    EXPECT_EQ(failedIn, "Commit");
                }
                ASSERT_FALSE(stage.empty());
                EXPECT_NE(failure.find(stage.string()), std::string::npos) << failure;
                EXPECT_TRUE(fs::is_directory(fs::symlink_status(stage)));
                EXPECT_EQ(Tree(outside), outsideBefore);

                // Each file of the previous build in its place or in the stage (read without following
                // a link), and in each place a file of the previous build or of the next, or none.
                const Files inPlaces = TreeBesideStage(game, stage);
                const auto textOf = [](const Files& files, const std::string& relative) {
                    const auto found = files.find(relative);
                    return found == files.end() ? std::string() : found->second;
                };
                std::multiset<std::string> kept;
                for (const auto& [relative, text] : Tree(stage)) kept.insert(text);
                std::size_t keptInStage = 0;
                for (const auto& [relative, text] : previous) {
                    if (textOf(inPlaces, relative) == text) continue;
                    EXPECT_NE(kept.count(text), 0u) << relative << " lost";
                    ++keptInStage;
                }
                for (const auto& [relative, text] : inPlaces)
                    EXPECT_TRUE(text == "<dir>" || text == textOf(previous, relative) ||
                                text == textOf(next, relative))
                        << relative << ": " << text;
                // Put back from the very folders it set aside in, found by their identity where they
                // were renamed: the output folder is as it was, but where what was set aside is no
                // longer there.
                if (!killed && change != StageChange::SetAsideIsAnother) {
                    EXPECT_EQ(inPlaces, before);
                } else if (!killed) {
                    EXPECT_EQ(keptInStage, 1u);
                }
            }
        }
    }
}

// A build whose move fails for a reason of the output folder's (a file put in a place after its
// check, once earlier files were set aside and moved in; a folder of the output folder renamed, or
// replaced by another folder or a link, after the build judged it) puts back what it replaced, into
// the very folders its moves acted in, and removes its stage, which nobody changed: the output
// folder holds the previous files and what was put there, and the failure says why, not that the
// stage was changed or stays. A folder reached again is the one judged: no file goes into the
// folder put in its place, nor through the link. A build whose record of its moves cannot be written
// moves nothing, and its stage goes likewise.
TEST_F(GameBuildTool, AFailedMoveIsUndoneAndItsStageGoes) {
    using Files = std::map<std::string, std::string>;
    const fs::path game = root_ / "game", outside = root_ / "outside";
    const auto replaceData = [&](bool byLink) {
        fs::rename(game / "Data", game / "Data-away");
        if (byLink)
            fs::create_directory_symlink(outside, game / "Data");
        else
            fs::create_directory(game / "Data");
    };
    const std::string replacedData = "Data/b.txt: Data is no longer the folder the build judged there";
    // The previous files back in Data where it was renamed, and what took its place under its name.
    const auto backInDataAway = [](const char* inPlace) {
        return Files{{"Data", inPlace},
                     {"Data-away", "<dir>"},
                     {"Data-away/a.txt", "previous a"},
                     {"Data-away/b.txt", "previous b"},
                     {"c.txt", "previous c"}};
    };
    fs::path stage; // where a case names it, "<stage>" in what is said
    // Steps after the stage's making: the record written (0), a.txt set aside (1) and moved in (2),
    // b.txt likewise (3, 4), then c.txt.
    const struct {
        const char* Name;
        long Step;
        std::function<void()> Change;
        std::string Said;
        Files After;
    } cases[] = {
        {"another file in c.txt's place before its check",
         4,
         [&] {
             TestSupport::WriteText(game / "put.txt", "put there");
             fs::rename(game / "put.txt", game / "c.txt");
         },
         std::string("c.txt: ") + ToolFiles::ReplacedSinceChecked,
         {{"Data", "<dir>"},
          {"Data/a.txt", "previous a"},
          {"Data/b.txt", "previous b"},
          {"c.txt", "put there"}}},
        {"Data renamed and another folder in its place before b.txt", 2, [&] { replaceData(false); },
         replacedData, backInDataAway("<dir>")},
        {"Data renamed and a link outside in its place before b.txt", 2, [&] { replaceData(true); },
         replacedData, backInDataAway("<link>")},
        // Said once: the tool puts "cannot write " before it.
        {"a folder in the place of the record of the moves",
         0,
         [&] { fs::create_directories((stage = StageIn(game)) / "moves/in the way"); },
         std::string("<stage>/moves: ") + std::strerror(EISDIR),
         {{"Data", "<dir>"},
          {"Data/a.txt", "previous a"},
          {"Data/b.txt", "previous b"},
          {"c.txt", "previous c"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        fs::remove_all(game);
        fs::remove_all(outside);
        fs::create_directories(outside);
        TestSupport::WriteText(game / "Data/a.txt", "previous a", TestSupport::Folders::Made);
        TestSupport::WriteText(game / "Data/b.txt", "previous b");
        TestSupport::WriteText(game / "c.txt", "previous c");
        std::string failedIn;
        const std::string failure =
            BuildFiles(game, {{"Data/a.txt", "next"}, {"Data/b.txt", "next"}, {"c.txt", "next"}},
                       {.AtStep =
                            [&](long done) {
                                if (done == MakingSteps + c.Step) c.Change();
                            }},
                       &failedIn);
        EXPECT_EQ(failedIn, "Commit");
        std::string said = c.Said;
        if (said.starts_with("<stage>")) said.replace(0, 7, stage.string());
        EXPECT_EQ(failure, said);
        EXPECT_EQ(Tree(game), c.After);
        EXPECT_EQ(Tree(outside), Files{});
    }
}

// Takes up every descriptor the process may still open but spare, with copies of one of its own
// (/dev/null, there whatever the test was started with): those taken, to be closed again.
std::vector<int> TakeUpDescriptors(int spare) {
    std::vector<int> taken;
    const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null < 0) return taken;
    taken.push_back(null);
    for (int fd; (fd = dup(null)) >= 0;) taken.push_back(fd);
    for (int i = 0; i < spare && !taken.empty(); ++i) {
        close(taken.back());
        taken.pop_back();
    }
    return taken;
}

// Runs body in a child process whose limit of open descriptors is limit (hard and soft; the hard
// limit in force where that is lower, as no process can raise it), all but spare of them (below the
// limit) taken up when spare is given: what body says, which the child says once it has closed what
// it took up.
std::string WithDescriptors(const fs::path& report, rlim_t limit, std::optional<int> spare,
                            const std::function<std::string()>& body) {
    std::vector<int> taken; // in the child
    const std::optional<std::string> said = TestSupport::InChildProcess(
        report,
        [&] {
            struct rlimit limits {};
            if (getrlimit(RLIMIT_NOFILE, &limits) != 0) return false;
            limits.rlim_cur = limits.rlim_max = std::min(limit, limits.rlim_max);
            if (setrlimit(RLIMIT_NOFILE, &limits) != 0) return false;
            if (spare) taken = TakeUpDescriptors(*spare);
            return true;
        },
        [&] {
            const std::string text = body();
            for (const int fd : taken) close(fd);
            return text;
        });
    EXPECT_TRUE(said.has_value()) << "the child failed";
    return said.value_or("<the child failed>");
}

// A game of 3,000 folders, made in a folder of the user's that was there, is built, and built again
// over itself (each file set aside in the stage until all are moved), under a limit of 1,024 open
// files, as many containers and service managers set: a build holds the folders of the move in
// hand, not every folder it makes. The output is checked whole (the user's file stays), its listing
// by find and rm removing it: every folder read here costs much under the sanitizers.
TEST_F(GameBuildTool, ThousandsOfFoldersBuildWithinAThousandDescriptors) {
    constexpr int Folders = 3000;
    // In memory where the system has a folder for it: the cost is then the build's, not the disk's.
    std::optional<TestSupport::TempFolder> inMemory;
    try {
        inMemory.emplace("zolk-test", TestSupport::TempFolder::Plain, "/dev/shm");
    } catch (const std::runtime_error&) {
    }
    const fs::path game = (inMemory ? inMemory->Path() : root_) / "game";
    const auto contentOf = [](const fs::path& file) {
        char bytes[64];
        const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
        const ssize_t got = fd < 0 ? -1 : read(fd, bytes, sizeof bytes);
        if (fd >= 0) close(fd);
        return got < 0 ? std::string("<unread>") : std::string(bytes, static_cast<std::size_t>(got));
    };
    // The maps go into a folder of the user's, which keeps what it held.
    TestSupport::WriteText(game / "Maps/readme.txt", "the user's", TestSupport::Folders::Made);
    const std::vector<std::string> builds = {"first", "second"};
    const auto filesOf = [](const std::string& build) {
        std::map<std::string, std::string> files;
        for (int i = 0; i < Folders; ++i) {
            const std::string folder = "Maps/M" + std::to_string(10000 + i);
            files[folder + "/map.mps"] = build + " " + folder;
        }
        return files;
    };
    // Both builds in one child process (a process costs much under the sanitizers), each followed by
    // the folder's listing and the number of files whose content is wrong: four fields a build, each
    // ended by a zero byte (the failure, the listing, what find said on its error output, the count).
    const std::string said = WithDescriptors(root_ / "report", 1024, std::nullopt, [&] {
        std::string report;
        for (const std::string& build : builds) {
            const std::map<std::string, std::string> files = filesOf(build);
            const std::string failure = BuildFiles(game, files);
            const TestSupport::CommandRun found = TestSupport::RunCapturing(
                "find " + Quote(game.string()) + " -printf '%P %y\\n' | LC_ALL=C sort");
            std::size_t wrong = contentOf(game / "Maps/readme.txt") != "the user's";
            for (const auto& [relative, text] : files) wrong += contentOf(game / relative) != text;
            for (const std::string& field : {failure, found.Output, found.Errors, std::to_string(wrong)})
                report += field + '\0';
        }
        return report;
    });
    std::vector<std::string> fields;
    for (std::size_t start = 0, end; (end = said.find('\0', start)) != std::string::npos; start = end + 1)
        fields.push_back(said.substr(start, end - start));
    ASSERT_EQ(fields.size(), 4 * builds.size()) << said;
    for (std::size_t i = 0; i < builds.size(); ++i) {
        SCOPED_TRACE(builds[i]);
        std::set<std::string> listing = {" d", "Maps d", "Maps/readme.txt f"};
        for (const auto& [relative, text] : filesOf(builds[i]))
            listing.insert({fs::path(relative).parent_path().string() + " d", relative + " f"});
        std::string expected;
        for (const std::string& line : listing) expected += line + "\n";
        EXPECT_EQ(fields[4 * i], "");
        EXPECT_TRUE(fields[4 * i + 1] == expected) << fields[4 * i + 2];
        EXPECT_EQ(fields[4 * i + 3], "0");
    }
    TestSupport::RunCommand("rm -rf " + Quote(game.string()));
}

// A build short of descriptors, at whatever point it runs out (ending a killed run, making its
// stage, writing into it, judging its moves, in the midst of them, undoing them), fails with the
// system's reason and leaves the output folder as it was, never taking a failure for success: its
// own stage goes, as nothing here makes it stay (the folders held on its ways are closed first, so
// that it has them to judge and remove its stage and to undo its moves), and a killed run's stage
// that it cannot end is named; the next run then puts back what the killed run left. Its files lie
// in folders of their own, six deeper each, the deepest 18, so that a move needs more descriptors
// than the one before it, and a run that kept the folders of its ways open as it ends runs out.
TEST_F(GameBuildTool, ABuildShortOfDescriptorsFailsAndRemovesOrNamesItsStage) {
    using Files = std::map<std::string, std::string>;
    const fs::path game = root_ / "game";
    Files previous, killed, next;
    int depth = 0;
    for (const std::string name : {"a", "b", "c", "d"}) {
        std::string relative;
        for (int level = 0; level < depth; ++level) relative += name + "/";
        relative += name + ".txt";
        previous[relative] = "previous " + name;
        killed[relative] = "killed " + name;
        next[relative] = "next " + name;
        depth += 6;
    }
    next["e/e/e.txt"] = "next e"; // in folders the moves make
    const auto treeOf = [](const Files& files) {
        Files tree;
        for (const auto& [relative, text] : files) {
            tree[relative] = text;
            for (fs::path above = fs::path(relative).parent_path(); !above.empty();
                 above = above.parent_path())
                tree[above.string()] = "<dir>";
        }
        return tree;
    };
    // With a run killed before it, until it ends that run as it begins, and without.
    for (const bool afterKilled : {true, false}) {
        SCOPED_TRACE(afterKilled ? "after a killed run" : "alone");
        std::set<std::string> failedIn;
        bool killedRunStays = false;
        // Each count up to where ending a killed run and making the stage run out, then every eighth:
        // a run costs a process (some 60 ms under the sanitizers).
        for (int spare = 0;; spare += spare < 6 ? 1 : 8) {
            SCOPED_TRACE(std::to_string(spare) + " descriptors spare");
            ASSERT_LT(spare, 120) << "never built";
            if (!killedRunStays) {
                fs::remove_all(game);
                for (const auto& [relative, text] : previous)
                    TestSupport::WriteText(game / relative, text, TestSupport::Folders::Made);
                // Killed once it set a.txt aside and moved its own in.
                if (afterKilled) {
                    ASSERT_TRUE(BuildKilledAfter(game, MakingSteps + 3, killed));
                }
            }
            const fs::path killedStage = StageIn(game);
            const Files before = Tree(game);
            // What failed, and the failure.
            const std::string said = WithDescriptors(root_ / "report", 160, spare, [&] {
                std::string failed;
                const std::string failure = BuildFiles(game, next, {}, &failed);
                return failed.empty() ? "" : failed + " " + failure;
            });
            if (said.empty()) {
                EXPECT_EQ(Tree(game), treeOf(next));
                break;
            }
            EXPECT_NE(said.find(std::strerror(EMFILE)), std::string::npos) << said;
            const std::string failed = said.substr(0, said.find(' '));
            failedIn.insert(failed);
            // Its own stage goes, also under its transient name: nothing in this build makes it stay.
            for (const auto& entry : fs::directory_iterator(game))
                if (entry.path().filename().string().starts_with(".zolk-") && entry.path() != killedStage)
                    ADD_FAILURE() << entry.path() << " stays: " << said;
            // A killed run not ended is tried again with more descriptors; one whose moves were ended
            // but whose stage stays is named.
            killedRunStays = afterKilled && failed == "Begin" && Tree(game) == before;
            if (killedRunStays) continue;
            if (afterKilled && fs::exists(killedStage)) {
                EXPECT_NE(said.find(killedStage.string()), std::string::npos) << said;
            }
            std::vector<std::string> warnings;
            std::string ended;
            EXPECT_TRUE(ToolFiles::StagedFolder::EndKilledRuns(game, &ended, &warnings)) << ended;
            EXPECT_EQ(warnings, std::vector<std::string>{});
            EXPECT_EQ(Tree(game), treeOf(previous)) << said;
            if (afterKilled && failed != "Begin") break;
        }
        // It ran out as it began, in its writes and in its moves.
        if (!afterKilled) {
            EXPECT_EQ(failedIn, (std::set<std::string>{"Begin", "Write", "Commit"}));
        }
    }
}

// A stage that cannot be checked for changes, for the system's reason (here too few descriptors
// left to reach its folders), is neither taken for a changed one nor removed: the failure says that
// it cannot be checked, why, and names it; it stays, the output folder is as it was (what the move
// replaced is put back where the check follows the last move), and the next run removes it. A write
// that failed left 12 folders in the stage's "new", which the check walks; the run's one move,
// a.txt, needs a single one to be undone.
TEST_F(GameBuildTool, AStageThatCannotBeCheckedStaysAndIsNamed) {
    using Files = std::map<std::string, std::string>;
    std::string deep;
    for (int level = 0; level < 12; ++level) deep += "d/";
    const auto gameOf = [&](bool afterMoves) {
        return root_ / (afterMoves ? "game-moved" : "game-abandoned");
    };
    for (const bool afterMoves : {false, true})
        TestSupport::WriteText(gameOf(afterMoves) / "a.txt", "previous a", TestSupport::Folders::Made);
    const Files before = Tree(gameOf(false));
    // Both runs in one child process (a process costs much under the sanitizers): what each said, a
    // line each.
    const std::string said = WithDescriptors(root_ / "report", 64, std::nullopt, [&] {
        std::string lines;
        for (const bool afterMoves : {false, true}) {
            std::vector<int> taken;
            // Steps after the stage's making: the record written (0), a.txt set aside (1) and moved
            // in (2), the moves marked done (3), where the check follows.
            ToolFiles::StagedFolder run({.AtStep = [&](long done) {
                if (afterMoves && done == MakingSteps + 3) taken = TakeUpDescriptors(2);
            }});
            const fs::path game = gameOf(afterMoves);
            std::string failure, ignored;
            if (!run.Begin(game, &failure)) {
                failure = "Begin " + failure;
            } else {
                run.Write(
                    deep + "d.txt", [](int) { return false; }, &ignored);
                if (!run.Write("a.txt", ToolFiles::BytesWriter("next a", 6), &failure))
                    failure = "Write " + failure;
                else if (afterMoves) {
                    if (std::string stays; run.Commit(&failure, &stays)) failure = "built " + stays;
                } else {
                    failure = "abandoned";
                    taken = TakeUpDescriptors(2);
                    run.Abandon(&failure);
                }
            }
            for (const int fd : taken) close(fd);
            lines += failure + "\n";
        }
        return lines;
    });
    std::istringstream lines(said);
    for (const bool afterMoves : {false, true}) {
        SCOPED_TRACE(afterMoves ? "checked after the last move" : "checked as the run is abandoned");
        const fs::path game = gameOf(afterMoves), stage = StageIn(game);
        std::string failure;
        std::getline(lines, failure);
        ASSERT_FALSE(stage.empty()) << failure;
        EXPECT_NE(failure.find("the stage " + stage.string() +
                               " cannot be checked for changes made while the build ran"),
                  std::string::npos)
            << failure;
        EXPECT_NE(failure.find(std::strerror(EMFILE)), std::string::npos) << failure;
        EXPECT_EQ(failure.find("was changed"), std::string::npos) << failure;
        if (afterMoves) {
            EXPECT_NE(failure.find("what the build replaced was put back"), std::string::npos) << failure;
        }
        EXPECT_EQ(TreeBesideStage(game, stage), before);
        ExpectALaterRunLeaves(game, before);
    }
}

// A bind mount inside the output folder is another mount of the same file system (one device):
// each file is staged on the mount of its place, since no rename crosses mounts, and a read-only
// mount fails as such, leaving everything as it was (run as root; skipped elsewhere).
TEST_F(GameBuildTool, FilesUnderABindMountAreStagedOnIt) {
    if (geteuid() != 0) GTEST_SKIP() << "a bind mount needs root";
    using Files = std::map<std::string, std::string>;
    const Files files = {
        {"Data/BasicData/Game.dat", "new game"}, {"Data/MapData/Map002.mps", "new map"}, {"keep.txt", "new"}};
    // The output folder and the folder mounted at its Data, of each case.
    const auto folderOf = [&](const char* name, bool readOnly) {
        return root_ / (std::string(name) + (readOnly ? "-read-only" : "-writable"));
    };
    for (const bool readOnly : {false, true}) {
        const fs::path game = folderOf("game", readOnly), source = folderOf("source", readOnly);
        TestSupport::WriteText(game / "keep.txt", "old", TestSupport::Folders::Made);
        fs::create_directory(game / "Data");
        TestSupport::WriteText(source / "BasicData/Game.dat", "old game", TestSupport::Folders::Made);
    }
    // Both builds in one child process with a mount namespace of its own (a process costs much under
    // the sanitizers): each build's failure ("" when it built), a line each.
    const std::optional<std::string> said = InOwnMountNamespace(root_ / "report", [&] {
        std::string lines;
        for (const bool readOnly : {false, true}) {
            const fs::path game = folderOf("game", readOnly), data = game / "Data";
            if (mount(folderOf("source", readOnly).c_str(), data.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
                (readOnly &&
                 mount(nullptr, data.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0))
                _exit(9);
            lines += BuildFiles(game, files) + "\n";
        }
        return lines;
    });
    if (!said) GTEST_SKIP() << "no mount namespace";
    std::istringstream lines(*said);
    for (const bool readOnly : {false, true}) {
        SCOPED_TRACE(readOnly ? "read-only" : "writable");
        const fs::path game = folderOf("game", readOnly), source = folderOf("source", readOnly);
        std::string failure;
        std::getline(lines, failure);
        if (readOnly) {
            EXPECT_EQ(failure,
                      "cannot make a stage in " + (game / "Data").string() + ": Read-only file system");
        } else {
            EXPECT_EQ(failure, "");
        }
        const Files built = {{"BasicData", "<dir>"},
                             {"BasicData/Game.dat", "new game"},
                             {"MapData", "<dir>"},
                             {"MapData/Map002.mps", "new map"}};
        const Files untouched = {{"BasicData", "<dir>"}, {"BasicData/Game.dat", "old game"}};
        EXPECT_EQ(Tree(source), readOnly ? untouched : built);
        EXPECT_EQ(Tree(game), (Files{{"Data", "<dir>"}, {"keep.txt", readOnly ? "old" : "new"}}));
    }
}

// A run killed while it made a stage on another mount, before that stage held its record, left it
// listed in its main stage and empty (or holding the temporary of its record's write): the next
// run removes it with the run's main stage, as nothing of the run is in it yet, and goes on (run as
// root; skipped elsewhere).
TEST_F(GameBuildTool, AStageKilledInItsMakingGoesWithItsRun) {
    if (geteuid() != 0) GTEST_SKIP() << "a bind mount needs root";
    const std::string main = ".zolk-new-00000000000000a1", further = ".zolk-new-00000000000000b2";
    // The output folder and the folder mounted at its Data, of each case.
    const auto folderOf = [&](const char* name, bool withTemporary) {
        return root_ / (std::string(name) + (withTemporary ? "-temporary" : "-empty"));
    };
    for (const bool withTemporary : {false, true}) {
        const fs::path game = folderOf("game", withTemporary), source = folderOf("source", withTemporary);
        TestSupport::WriteText(source / "BasicData/Game.dat", "the game", TestSupport::Folders::Made);
        fs::create_directories(source / further);
        if (withTemporary) TestSupport::WriteText(source / further / ".zolk-new-00000000000000c3", main);
        fs::create_directories(game / "Data");
        fs::create_directories(game / main / "new");
        fs::create_directories(game / main / "old");
        TestSupport::WriteText(game / main / "stages", RecordOf({"Data/" + further}));
    }
    // Both ends in one child process with a mount namespace of its own (a process costs much under
    // the sanitizers): what each said, a line each.
    const std::optional<std::string> said = InOwnMountNamespace(root_ / "report", [&] {
        std::string lines;
        for (const bool withTemporary : {false, true}) {
            const fs::path game = folderOf("game", withTemporary);
            if (mount(folderOf("source", withTemporary).c_str(), (game / "Data").c_str(), nullptr, MS_BIND,
                      nullptr) != 0)
                _exit(9);
            std::string failure;
            std::vector<std::string> warnings;
            ToolFiles::StagedFolder::EndKilledRuns(game, &failure, &warnings);
            for (const std::string& warning : warnings) failure += "; " + warning;
            lines += failure + "\n";
        }
        return lines;
    });
    if (!said) GTEST_SKIP() << "no mount namespace";
    std::istringstream lines(*said);
    for (const bool withTemporary : {false, true}) {
        SCOPED_TRACE(withTemporary ? "holding its record's temporary" : "empty");
        std::string failure;
        std::getline(lines, failure);
        EXPECT_EQ(failure, "");
        EXPECT_EQ(Tree(folderOf("game", withTemporary)),
                  (std::map<std::string, std::string>{{"Data", "<dir>"}}));
        EXPECT_EQ(
            Tree(folderOf("source", withTemporary)),
            (std::map<std::string, std::string>{{"BasicData", "<dir>"}, {"BasicData/Game.dat", "the game"}}));
    }
}

// Sets (on) or clears an inode flag of the folder (FS_APPEND_FL: it keeps what is put in it;
// FS_IMMUTABLE_FL: nothing in it changes), as root may where its file system keeps such flags.
bool SetFolderFlag(const fs::path& folder, int flag, bool on) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool set = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | flag : flags & ~flag;
    set = set && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    close(fd);
    return set;
}

// A stage on another mount that the build cannot finish making (its file system has room for its
// folder alone) and then cannot remove (the folder it is in keeps what is put in it: append-only)
// is named in the failure, as no later run would find it: the main stage, which lists it, goes. Run
// as root on a small file system of the test's own; skipped elsewhere.
TEST_F(GameBuildTool, AStageLeftInItsMakingIsNamed) {
    if (geteuid() != 0) GTEST_SKIP() << "a mount needs root";
    const fs::path game = root_ / "game", data = game / "Data";
    fs::create_directories(data);
    // What the build said, and the stages left on the small file system, a line each.
    const std::optional<std::string> said = InOwnMountNamespace(root_ / "report", [&] {
        if (mount("zolk-test", data.c_str(), "tmpfs", 0, "size=64k,nr_inodes=2") != 0 ||
            !SetFolderFlag(data, FS_APPEND_FL, true))
            _exit(9);
        std::string text = BuildFiles(game, {{"Data/x.txt", "x"}});
        for (const auto& entry : fs::directory_iterator(data)) text += "\n" + entry.path().string();
        return text;
    });
    if (!said) GTEST_SKIP() << "no tmpfs of append-only folders in a mount namespace";
    const std::string failure = said->substr(0, said->find('\n'));
    const std::string left = said->substr(std::min(said->size(), failure.size() + 1));
    ASSERT_TRUE(fs::path(left).parent_path() == data && !fs::path(left).filename().empty()) << *said;
    EXPECT_EQ(failure, "cannot make a stage in " + data.string() + ": " + left +
                           "/main: " + std::strerror(ENOSPC) + "; the stage " + left +
                           " cannot be removed: " + std::strerror(EPERM) + " (it stays)");
    EXPECT_EQ(Tree(game), (std::map<std::string, std::string>{{"Data", "<dir>"}}));
}

// A build whose files are all in place but whose stage then cannot be removed (the stage a mount
// point, the output folder's mount read-only or the folder forbidden to the user, or a folder in
// the stage that keeps what it holds, so that its removal stops half way) says so, naming the stage
// with the system's reason. The stage keeps the records that tell its moves were all made, so that
// once the obstacle is gone a later run removes it, without a warning, and the files stay as built.
// Run as root (in a mount namespace of the test's own, and as another user for the forbidden
// folder); skipped elsewhere.
TEST_F(GameBuildTool, AStageThatCannotBeRemovedAfterItsBuildIsNamedAndALaterRunRemovesIt) {
    if (geteuid() != 0) GTEST_SKIP() << "mounts and another user need root";
    using Files = std::map<std::string, std::string>;
    enum class Obstacle { StageMounted, ReadOnlyMount, ForbiddenFolder, ImmutableInStage };
    const struct {
        const char* Name;
        Obstacle What;
        int Error;
    } cases[] = {
        {"the stage a mount point", Obstacle::StageMounted, EBUSY},
        {"the output folder's mount read-only", Obstacle::ReadOnlyMount, EROFS},
        {"the output folder forbidden to the user", Obstacle::ForbiddenFolder, EACCES},
        {"a folder in the stage immutable", Obstacle::ImmutableInStage, EPERM},
    };
    // A game folder of each case's own, built and set up as the case needs.
    const auto gameOf = [&](const auto& c) { return root_ / ("game-" + std::to_string(&c - cases)); };
    const Files built = {{"Data", "<dir>"}, {"Data/a.txt", "next a"}};
    fs::permissions(root_, fs::perms(0755)); // for the other user
    for (const auto& c : cases) {
        const fs::path game = gameOf(c);
        TestSupport::WriteText(game / "Data/a.txt", "previous a", TestSupport::Folders::Made);
        if (c.What == Obstacle::ForbiddenFolder) {
            ASSERT_EQ(chown(game.c_str(), 65534, 65534), 0);
            ASSERT_EQ(chown((game / "Data").c_str(), 65534, 65534), 0);
        }
    }
    // The builds, in one child process (a process costs much under the sanitizers): what each said,
    // a line each.
    const std::optional<std::string> said = InOwnMountNamespace(root_ / "report", [&] {
        std::string lines;
        for (const auto& c : cases) {
            const fs::path game = gameOf(c);
            if (c.What == Obstacle::ReadOnlyMount &&
                mount(game.c_str(), game.c_str(), nullptr, MS_BIND, nullptr) != 0)
                _exit(9);
            std::optional<DataTest::AsAnotherUser> user;
            if (c.What == Obstacle::ForbiddenFolder) user.emplace();
            bool placed = false;
            // Steps after the stage's making: the record written (0), a.txt set aside (1) and moved
            // in (2), the moves marked done (3); the stage's removal follows.
            const std::string stays =
                BuildFiles(game, {{"Data/a.txt", "next a"}}, {.AtStep = [&](long done) {
                               if (done != MakingSteps + 4) return;
                               const fs::path stage = StageIn(game);
                               switch (c.What) {
                               case Obstacle::StageMounted:
                                   placed =
                                       mount(stage.c_str(), stage.c_str(), nullptr, MS_BIND, nullptr) == 0;
                                   break;
                               case Obstacle::ReadOnlyMount:
                                   placed = mount(nullptr, game.c_str(), nullptr,
                                                  MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
                                   break;
                               case Obstacle::ForbiddenFolder:
                                   placed = chmod(game.c_str(), 0555) == 0;
                                   break;
                               case Obstacle::ImmutableInStage:
                                   placed = SetFolderFlag(stage / "old/Data", FS_IMMUTABLE_FL, true);
                                   break;
                               }
                           }});
            lines += (placed ? stays : "<not placed>") + "\n";
        }
        return lines;
    });
    if (!said) GTEST_SKIP() << "no mount namespace";
    std::istringstream lines(*said);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const fs::path game = gameOf(c), stage = StageIn(game);
        std::string stays;
        std::getline(lines, stays);
        if (c.What == Obstacle::ForbiddenFolder) fs::permissions(game, fs::perms(0755));
        if (c.What == Obstacle::ImmutableInStage &&
            !SetFolderFlag(stage / "old/Data", FS_IMMUTABLE_FL, false)) {
            EXPECT_EQ(stays, "<not placed>");
            continue; // a file system without such flags
        }
        ASSERT_FALSE(stage.empty()) << stays;
        EXPECT_EQ(stays, "the stage " + stage.string() + " cannot be removed: " + std::strerror(c.Error) +
                             " (it stays)");
        EXPECT_EQ(TreeBesideStage(game, stage), built);
        ExpectALaterRunLeaves(game, built);
    }
}

// A stage whose folder cannot go once its records have gone (something was put in it as they went)
// gets them back, so that a later run still takes it for a stage and removes it; its moves, all made,
// are not kept again: "done" holds the token of its run alone, as its list does.
TEST_F(GameBuildTool, AStageThatCannotGoOnceItsRecordsWentGetsThemBackWithoutItsMoves) {
    const fs::path game = root_ / "game";
    TestSupport::WriteText(game / "Data/a.txt", "previous a", TestSupport::Folders::Made);
    const std::map<std::string, std::string> files = {{"Data/a.txt", "next a"}, {"Data/b.txt", "next b"}};
    bool placed = false;
    // Under its transient name past its making, the stage is emptied and its records go.
    const auto putInStage = [&](long done) {
        if (placed || done < MakingSteps) return;
        for (const auto& entry : fs::directory_iterator(game))
            if (entry.path().filename().string().starts_with(".zolk-stage-")) {
                TestSupport::WriteText(entry.path() / ".zolk-new-0000000000000001", "");
                placed = true;
            }
    };
    const std::string stays = BuildFiles(game, files, {.AtStep = putInStage});
    const fs::path stage = StageIn(game);
    ASSERT_FALSE(stage.empty()) << stays;
    EXPECT_EQ(stays, "the stage " + stage.string() + " cannot be removed: " + std::strerror(ENOTEMPTY) +
                         " (it stays)");
    EXPECT_EQ(ReadText(stage / "done"), ReadText(stage / "stages"));
    ExpectALaterRunLeaves(game, {{"Data", "<dir>"}, {"Data/a.txt", "next a"}, {"Data/b.txt", "next b"}});
}

// The tool says so too, on its error output, with a status of its own (3: built, but a stage stays,
// which must not ship with the game), here with its stage on a file system mounted at Data whose
// folder keeps what is put in it (append-only: the build makes its stage and folders there, but
// removes nothing); the next run removes the stage, and its main stage, once it can. An output
// folder that is append-only itself takes no build, as the stage cannot take its own name there:
// the build fails and names the stage, which stays under its transient name, and a later run removes
// it once it can. Run as root in a mount namespace of the test's own; skipped elsewhere.
TEST_F(GameBuildTool, ABuildWhoseStageStaysSaysSoWithAStatusOfItsOwn) {
    if (geteuid() != 0) GTEST_SKIP() << "a mount needs root";
    const fs::path game = root_ / "game", data = game / "Data", appended = root_ / "appended";
    fs::create_directories(data);
    if (fs::create_directories(appended) && SetFolderFlag(appended, FS_APPEND_FL, true)) {
        const std::string failure = BuildFiles(appended, {{"a.txt", "a"}});
        SetFolderFlag(appended, FS_APPEND_FL, false);
        fs::path transient;
        for (const auto& entry : fs::directory_iterator(appended)) transient = entry.path();
        EXPECT_TRUE(transient.filename().string().starts_with(".zolk-stage-")) << transient;
        EXPECT_EQ(failure, "cannot make " + appended.string() + ": " + std::strerror(EPERM) + "; the stage " +
                               transient.string() + " cannot be removed: " + std::strerror(EPERM) +
                               " (it stays)");
        ExpectALaterRunLeaves(appended, {});
    }
    std::ofstream(root_ / "src/copy.json")
        << R"({"Copy": [{"From": "Picture/title.png", "To": "Data/title.png"}]})";
    // The status, the error output, the stages left in the output folder and in Data, what the next
    // run said, and then what the output folder holds: a line each.
    const std::optional<std::string> said = InOwnMountNamespace(root_ / "report", [&] {
        if (mount("zolk-test", data.c_str(), "tmpfs", 0, nullptr) != 0 ||
            !SetFolderFlag(data, FS_APPEND_FL, true))
            _exit(9);
        std::string err;
        const int status = Build(root_ / "src/copy.json", game, &err);
        std::string lines = std::to_string(status) + "\n" + err + StageIn(game).string() + "\n" +
                            StageIn(data).string() + "\n";
        SetFolderFlag(data, FS_APPEND_FL, false);
        std::vector<std::string> warnings;
        std::string failure;
        ToolFiles::StagedFolder::EndKilledRuns(game, &failure, &warnings);
        for (const std::string& warning : warnings) failure += "; " + warning;
        lines += failure + "\n";
        for (const auto& [relative, text] : Tree(game)) lines += relative + " ";
        return lines + "\n" + ReadText(data / "title.png");
    });
    if (!said) GTEST_SKIP() << "no tmpfs of append-only folders in a mount namespace";
    std::istringstream lines(*said);
    std::string status, err, stage, further, ended, held;
    for (std::string* line : {&status, &err, &stage, &further, &ended, &held}) std::getline(lines, *line);
    ASSERT_TRUE(fs::path(stage).parent_path() == game && fs::path(further).parent_path() == data) << *said;
    EXPECT_EQ(status, "3") << err;
    EXPECT_EQ(err, "zolk-gamebuild: " + game.string() + ": built, but the stage " + further +
                       " cannot be removed: " + std::strerror(EPERM) + " (it stays, and so does the stage " +
                       stage + ")");
    EXPECT_EQ(ended, "");
    EXPECT_EQ(held, "Data Data/title.png ");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(lines), {}),
              ReadText(root_ / "src/Picture/title.png"));
}

// A path of the build that cannot be resolved is refused for the system's reason (a path longer
// than the system allows, a folder the user may not enter, a loop of links), and only one that
// leads out of the output folder is said to; nothing is written. The builder's own resolving of a
// link on a file's way (below the description's check) tells the same reasons. As another user
// where the test runs as root, whose folders admit it.
TEST_F(GameBuildTool, ARefusedPathNamesItsTrueReason) {
    const fs::path game = root_ / "game", src = root_ / "src";
    std::string longTarget; // 4,110 characters
    for (int i = 0; i < 41; ++i) longTarget += std::string(99, 't') + "/";
    longTarget += "abcdef.png";
    std::string deep; // 300 folders of 37-character names
    for (int i = 0; i < 300; ++i) deep += std::string(37, 'd') + "/";
    deep += "Map001.mps";
    const std::string gameDat = R"({"Files": [{"Path": "BasicData/Game.dat", "Data": {}}]})";
    // The folders a case closes to the user, opened to the test to look into them.
    std::vector<fs::path> closed;
    const auto locked = [&closed](const fs::path& folder) {
        fs::create_directories(folder);
        closed.push_back(folder);
    };
    const auto setClosed = [&closed](bool close) {
        for (const fs::path& folder : closed)
            fs::permissions(folder, close ? fs::perms::none : fs::perms::owner_all);
    };
    const struct {
        const char* Name;
        std::string Description;
        std::function<void()> Place;
        std::string Said;
    } cases[] = {
        {"a Copy target of 4,110 characters",
         R"({"Copy": [{"From": "Picture/title.png", "To": ")" + longTarget + R"("}]})", [] {},
         "Copy[0]: cannot write " + longTarget + ": " + std::strerror(ENAMETOOLONG)},
        {"a file 300 folders deep", R"({"Files": [{"Path": ")" + deep + R"(", "Data": {}}]})", [] {},
         "Files[0]: cannot write Data/" + deep + ": " + std::strerror(ENAMETOOLONG)},
        {"a Data folder the user may not enter", gameDat, [&] { locked(game / "Data"); },
         std::string("Files[0]: cannot write Data/BasicData/Game.dat: ") + std::strerror(EACCES)},
        {"a loop of links", gameDat, [&] { fs::create_directory_symlink("Data", game / "Data"); },
         std::string("Files[0]: cannot write Data/BasicData/Game.dat: ") + std::strerror(ELOOP)},
        {"a Copy source in a folder the user may not enter",
         R"({"Copy": [{"From": "Locked/a.png", "To": "a.png"}]})",
         [&] {
             TestSupport::WriteText(src / "Locked/a.png", "a", TestSupport::Folders::Made);
             locked(src / "Locked");
         },
         "Copy[0]: cannot read " + (src / "Locked/a.png").string() + ": " + std::strerror(EACCES)},
        {"a link that leads outside", gameDat,
         [&] { fs::create_directory_symlink(root_ / "elsewhere", game / "Data"); },
         "Files[0]: Data/BasicData/Game.dat leads outside " + game.string()},
    };
    fs::create_directories(root_ / "elsewhere");
    fs::permissions(root_, fs::perms(0755)); // for the other user
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        fs::remove_all(game);
        fs::create_directories(game);
        fs::permissions(game, fs::perms::all);
        closed.clear();
        c.Place();
        const std::map<std::string, std::string> before = Tree(game);
        std::string said = "built";
        setClosed(true);
        {
            const DataTest::AsAnotherUser user;
            try {
                GameJson::BuildGameFolder(Json::parse(c.Description), src, game);
            } catch (const GameJson::Error& error) {
                said = error.what();
            }
        }
        setClosed(false);
        EXPECT_EQ(said, c.Said);
        EXPECT_EQ(Tree(game), before);
        EXPECT_TRUE(fs::is_empty(root_ / "elsewhere"));
    }

    // The builder's own resolving: a link on the way that loops, or that leads into a folder the
    // user may not enter.
    const struct {
        const char* Name;
        const char* Target; // of the link game/Data
        int Error;
    } links[] = {
        {"a loop of links", "Data", ELOOP},
        {"a folder the user may not enter", "Locked/Data", EACCES},
    };
    for (const auto& link : links) {
        SCOPED_TRACE(link.Name);
        fs::remove_all(game);
        fs::create_directories(game / "Locked/Data");
        fs::permissions(game, fs::perms::all);
        fs::permissions(game / "Locked", fs::perms::none);
        fs::create_directory_symlink(link.Target, game / "Data");
        std::string failure;
        {
            const DataTest::AsAnotherUser user;
            failure = BuildFiles(game, {{"Data/a.txt", "a"}});
        }
        EXPECT_EQ(failure, std::strerror(link.Error));
        fs::permissions(game / "Locked", fs::perms::owner_all);
        EXPECT_EQ(Tree(game), (std::map<std::string, std::string>{
                                  {"Data", "<link>"}, {"Locked", "<dir>"}, {"Locked/Data", "<dir>"}}));
    }
}

// A file of "Copy" is the file itself or a link that stays inside the description's folder: a link
// that leads out of it, to a file or through a folder, is refused and nothing is written.
TEST_F(GameBuildTool, CopyDoesNotFollowLinksOutOfTheDescriptionsFolder) {
    TestSupport::WriteText(root_ / "outside/secret.png", "secret", TestSupport::Folders::Made);
    fs::create_symlink(root_ / "outside/secret.png", root_ / "src/Picture/secret.png");
    fs::create_directory_symlink(root_ / "outside", root_ / "src/Elsewhere");
    fs::create_symlink("title.png", root_ / "src/Picture/alias.png");
    const struct {
        const char* From;
        bool Refused;
    } cases[] = {
        {"Picture/secret.png", true},
        {"Elsewhere/secret.png", true},
        {"Picture/alias.png", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.From);
        std::ofstream(root_ / "src/copy.json")
            << R"({"Copy": [{"From": ")" << c.From << R"(", "To": "a.png"}]})";
        const fs::path game = root_ / "copied";
        fs::remove_all(game);
        std::string err;
        const int status = Build(root_ / "src/copy.json", game, &err);
        if (c.Refused) {
            EXPECT_EQ(status, 1) << err;
            EXPECT_NE(err.find(std::string("Copy[0]: ") + (root_ / "src" / c.From).string() +
                               " leads out of the description's folder"),
                      std::string::npos)
                << err;
            EXPECT_FALSE(fs::exists(game));
        } else {
            EXPECT_EQ(status, 0) << err;
            EXPECT_EQ(ReadText(game / "a.png"), ReadText(root_ / "src/Picture/title.png"));
        }
    }
}

} // namespace
