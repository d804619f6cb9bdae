// A game played from deeper and deeper folders, as users keep their games: the player plays it with
// its MIDI music wherever the system can reach its files, loose or packed into an archive; a game
// folder whose data paths pass the system's length limit ends the start with one report that says
// the path is too long and status 1, and a game folder itself past the limit keeps its settings
// file as it was.

#include "tests/TestSupport/Commands.h"
#include "tests/TestSupport/FileContents.h"
#include "tests/TestSupport/TempFolder.h"
#include "tests/engine/frame/MusicGameSupport.h"
#include "tests/engine/world/GameRunSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#if defined(ZOLK_PLAYER) && defined(ZOLK_SAMPLE_GAME) && defined(ZOLK_ARCHIVE_TOOL)
namespace {

namespace fs = std::filesystem;

// The common event plays the MIDI piece (music row 0), waits until it plays (at most 400 frames:
// it starts once its sound font is read), lets it play for 30 frames, reads the music's play
// position into normal variable 2 (variable operation+, other information 3), saves to slot 1 and
// ends the game.
const std::string kCommands = R"([{"Ints": [140, 0, 0]}, )" + MusicGame::WaitUntilMusicPlays(400) +
                              R"(, {"Ints": [180, 30]},
    {"Ints": [124, 2000002, 12288, 3]}, {"Ints": [121, 2000001, 1, 0, 0]},
    {"Ints": [220, 0, 1]}, {"Ints": [175]}])";

// The music game with MIDI on and the sample's MIDI piece as music row 0.
void BuildMidiGame(const fs::path& folder) {
    GameJson::Json description = MusicGame::MidiDescription(kCommands, "BGM/waltz.mid");
    description["Copy"] =
        GameJson::Json::parse(R"([{"From": "sound/waltz.mid", "To": "Data/BGM/waltz.mid"}])");
    GameJson::BuildGameFolder(description, fs::path(ZOLK_SAMPLE_GAME).parent_path(), folder);
}

// Names of folders below base whose last one is a game folder path of exactly length characters
// (each name at most 200 characters, the last at least 10).
std::vector<std::string> FoldersReaching(const fs::path& base, std::size_t length) {
    std::vector<std::string> names;
    std::size_t reached = base.string().size();
    while (reached + 1 + 200 + 1 + 10 <= length) {
        names.push_back(std::string(200, 'd'));
        reached += 201;
    }
    names.push_back(std::string(length - reached - 1, 'g'));
    return names;
}

struct DeepRun {
    int ExitCode = -1;
    std::string Output;
};

// Moves the game in folder/game down into folders that make its path length characters long, runs
// the player there (entered and started by relative paths, as the system refuses whole paths past
// its limit) and moves the game back; what the player printed.
DeepRun RunDeep(const fs::path& folder, std::size_t length) {
    GameRunSupport::LinkPlayer(folder / "game");
    const std::vector<std::string> names = FoldersReaching(folder, length);
    std::string enter = "cd " + TestSupport::Quote(folder.string());
    for (std::size_t i = 0; i + 1 < names.size(); ++i)
        enter += " && mkdir " + names[i] + " && cd " + names[i];
    const std::string output = (folder / "output.txt").string();
    DeepRun run;
    // Bash enters a folder past the limit by its name where other shells refuse it.
    run.ExitCode = TestSupport::RunCommand(
        "bash -c " +
        TestSupport::Quote(enter + " && mv " + TestSupport::Quote((folder / "game").string()) + " " +
                           names.back() + " && cd " + names.back() +
                           " && { SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy LC_ALL=C "
                           "ZOLK_EXIT_AFTER_FRAMES=600 " +
                           TestSupport::TimeLimited(120) + "./zolk Test_Of_Main >" +
                           TestSupport::Quote(output) + " 2>&1; status=$?; cd .. && mv " + names.back() +
                           " " + TestSupport::Quote((folder / "game").string()) + "; exit $status; }"));
    run.Output = TestSupport::ReadText(output);
    // The folders left are removed by relative paths too.
    if (names.size() > 1)
        TestSupport::RunCommand("rm -rf " + TestSupport::Quote((folder / names[0]).string()));
    return run;
}

TEST(DeepGameFolder, PlaysWithMidiWhereTheSystemReachesItsFilesAndSaysWhenAPathIsTooLong) {
    const struct {
        std::size_t Length; // of the game folder's path
        bool Packed;        // the data folder packed into an archive
        bool Plays;         // else the start ends with the too-long report
    } cases[] = {
        {245, false, true},
        {300, true, true},
        {1000, false, true},
        {2000, true, true},
        // The folder is within the limit; its data files are not.
        {4080, false, false},
        // Past the limit: nothing in the folder can be reached by its path.
        {4200, false, false},
    };
    const std::string tooLong = std::string("(File Read Error: ") + std::strerror(ENAMETOOLONG) + ")";
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.Length) + (c.Packed ? " packed" : ""));
        const TestSupport::TempFolder folder("zolk-deep");
        const fs::path game = folder.Path() / "game";
        BuildMidiGame(game);
        if (c.Packed) {
            ASSERT_EQ(TestSupport::RunCommand(std::string(ZOLK_ARCHIVE_TOOL) + " pack " +
                                              TestSupport::Quote((game / "Data").string()) + " " +
                                              TestSupport::Quote((game / "Data.zolk").string()) +
                                              " --kind 10 --codec lz --names cp932 >/dev/null"),
                      0);
            // Kept aside for reading the save, which needs the changeable database's definitions.
            fs::rename(game / "Data", folder.Path() / "Data");
        }
        const std::string settings = "Start=0\nSoftModeFlag=0\nWindowModeFlag=1\nSEandBGM=3\nFrameSkip=2\n";
        TestSupport::WriteText(game / "Game.ini", settings);
        const DeepRun run = RunDeep(folder.Path(), c.Length);
        if (c.Plays) {
            EXPECT_EQ(run.ExitCode, 0) << run.Output;
            EXPECT_EQ(run.Output, "");
            if (c.Packed) fs::rename(folder.Path() / "Data", game / "Data");
            Game_SaveState snapshot;
            if (!GameRunSupport::ReadSave(game, snapshot)) {
                ADD_FAILURE() << "no save";
                continue;
            }
            EXPECT_GT(snapshot.VariableStore.IntGroups[0][2], 0) << "the MIDI piece did not play";
        } else {
            EXPECT_EQ(run.ExitCode, 1) << run.Output;
            // One report, which says why; a game folder past the limit cannot hold the library's log
            // either, which a line says first.
            std::string report = run.Output;
            if (c.Length > 4096) {
                EXPECT_EQ(report.find("Log.txt: cannot write ("), 0u) << run.Output;
                report.erase(0, report.find('\n') + 1);
            }
            EXPECT_EQ(report.find('['), 0u) << run.Output;
            EXPECT_EQ(report.find('[', 1), std::string::npos) << run.Output;
            EXPECT_NE(report.find(tooLong), std::string::npos) << run.Output;
            if (c.Length > 4096) {
                EXPECT_EQ(TestSupport::ReadText(game / "Game.ini"), settings);
            }
        }
    }
}

} // namespace
#endif
