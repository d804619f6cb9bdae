// A game played where no audio device opens: music, background sound and sound effects by their
// database rows and by file name, MIDI music by file name, a fade-out, a volume change through a
// system value, the play positions read, and two movies with sound (Ogg Theora with Vorbis, AVI
// with MP3). The player says once that it runs without sound and plays the game on in silence: no
// report, no box that holds the game, its waits and fades at their pace and its movies moving. Not
// even a damaged file among the sounds is said, as no sound can be made of any file there (where a
// device is open it is: SoundManagerTest, FormatChangingSounds).
#include "tests/Library/Main/MovieTestSupport.h"
#include "tests/Library/Main/VaGraphicsTestSupport.h"
#include "tests/TestSupport/FileContents.h"
#include "tests/TestSupport/TempFolder.h"
#include "tests/engine/world/GameRunSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#if defined(ZOLK_SAMPLE_GAME) && defined(ZOLK_PLAYER)
namespace {
// The test's own names apart from those of the other suites its unity batch compiles with it.
namespace NoDeviceGame {

namespace fs = std::filesystem;
using GameRunSupport::Json;

const char* const DamagedFile = "SE/damaged.wav";

// The common event: the sounds by row (row 1 of the effects the damaged file), the sounds by file
// name (the damaged file as background sound), 20 frames of the music's fade-in; its position read
// (V1), its volume set to 50 through system value 95 and read back (V2); the MIDI music
// by file name for 30 frames and its position (V3); music and background sound faded out over 30
// frames; the movies (which loop, as their names ask) shown for 60 frames. Then it saves and ends
// the game.
const char* const Commands = R"([
    {"Ints": [140, 0, 0]}, {"Ints": [140, 16, 0]}, {"Ints": [140, 32, 0]}, {"Ints": [140, 288, 0]},
    {"Ints": [140, 33554448, 0, 0, 0, 0, 0, 0], "Texts": ["BGS/rain.ogg"]},
    {"Ints": [140, 33554464, 0, 0, 0, 0, 0, 0], "Texts": ["SE/chime.ogg"]},
    {"Ints": [140, 33554448, 0, 0, 0, 0, 0, 0], "Texts": ["SE/damaged.wav"]},
    {"Ints": [140, 33554432, 20, 0, 0, 0, 0, 0], "Texts": ["BGM/theme.ogg"]},
    {"Ints": [180, 20]},
    {"Ints": [124, 2000001, 12288, 3]},
    {"Ints": [121, 9000095, 50, 0, 0]}, {"Ints": [121, 2000002, 9000095, 0, 0]},
    {"Ints": [140, 33554432, 0, 0, 0, 0, 0, 0], "Texts": ["BGM/waltz.mid"]},
    {"Ints": [180, 30]},
    {"Ints": [124, 2000003, 12288, 3]},
    {"Ints": [140, 16776960, 30]}, {"Ints": [140, 16776976, 30]},
    {"Ints": [180, 30]},
    {"Ints": [150, 0, 1, 0, 1, 1, 1, 255, 0, 10, 100, 0, 0, 16777216, 0, 1, 0, 0, 0, 0, 0, 40, 0, 0, 40, 40, 40],
     "Texts": ["Movie/voiced_loop.ogv"]},
    {"Ints": [150, 0, 2, 0, 1, 1, 1, 255, 64, 10, 100, 0, 0, 16777216, 0, 2, 0, 0, 0, 0, 0, 40, 0, 0, 40, 40, 40],
     "Texts": ["Movie/voiced_loop.avi"]},
    {"Ints": [180, 60]},
    {"Ints": [220, 0, 1]},
    {"Ints": [175]}
])";
// The frames the event waits, and where the movies are on the screen (x, y, width, height).
constexpr int WaitedFrames = 20 + 30 + 30 + 60;
constexpr int MovieBoxes[2][4] = {{0, 10, 64, 48}, {64, 10, 96, 64}};

// Builds the game into folder: the sample game's sounds, a damaged file, and the two movies.
void BuildGame(const fs::path& folder) {
    // A sound type: its rows, then the ten rows reserved for sounds played by file name.
    const auto sounds = [](std::vector<const char*> files) {
        Json rows = Json::array();
        for (const char* file : files) rows.push_back({{"Strings", {file}}, {"Ints", {80, 0, 0}}});
        for (int reserved = 0; reserved < 10; ++reserved)
            rows.push_back({{"Strings", {""}}, {"Ints", {0, 0, 0}}});
        return Json{{"ItemIds", {2000, 1000, 1001, 1002}}, {"Rows", rows}};
    };
    Json description = GameRunSupport::MinimalGameDescription(
        {.Title = "Silent",
         .CommonEvents = {Json{{"Name", "Run"},
                               {"Trigger", 33},
                               {"ConditionVariable", 2000009},
                               {"ConditionValue", 0},
                               {"Commands", Json::parse(Commands)}}},
         .Settings = {{"MidiUse", 1}, {"21", 1}},
         .Messages = true,
         .Copy = {Json{{"From", "sound/town_theme.ogg"}, {"To", "Data/BGM/theme.ogg"}},
                  Json{{"From", "sound/chime.ogg"}, {"To", "Data/BGS/rain.ogg"}},
                  Json{{"From", "sound/chime.ogg"}, {"To", "Data/SE/chime.ogg"}},
                  Json{{"From", "sound/waltz.mid"}, {"To", "Data/BGM/waltz.mid"}}}});
    // A small screen: the drawing of a frame costs little.
    Json& values = GameRunSupport::GameFileData(description, "BasicData/Game.dat")["Values"];
    values["ScreenWidth"] = 160;
    values["ScreenHeight"] = 120;
    Json& system = GameRunSupport::GameFileData(description, "BasicData/SysDataBase.dat");
    system["Types"][1] = sounds({"BGM/theme.ogg"});
    system["Types"][2] = sounds({"BGS/rain.ogg"});
    system["Types"][3] = sounds({"SE/chime.ogg", DamagedFile});
    for (int type = 1; type <= 3; ++type) system["Defs"][type]["Name"] = "Sounds";
    GameJson::BuildGameFolder(description, fs::path(ZOLK_SAMPLE_GAME).parent_path(), folder);
    TestSupport::WriteBytes(folder / "Data" / DamagedFile, std::vector<std::uint8_t>(300, 7),
                            TestSupport::Folders::Made);
    TestSupport::WriteBytes(folder / "Data/Movie/voiced_loop.ogv",
                            MovieTest::MakeTheoraMovie({.Frames = 90, .AudioSeconds = 3}),
                            TestSupport::Folders::Made);
    EXPECT_TRUE(MovieTest::WriteJoinedSoundMovie(folder / "Data/Movie/voiced_loop.avi"));
}

// The pixels of a box of a screenshot.
std::vector<std::uint32_t> BoxPixels(const fs::path& file, const int (&box)[4]) {
    VaGraphicsTest::Picture picture;
    std::vector<std::uint32_t> pixels;
    if (!VaGraphicsTest::ReadPng(file.string(), &picture)) return pixels;
    for (int y = box[1]; y < box[1] + box[3] && y < picture.Height; ++y)
        for (int x = box[0]; x < box[0] + box[2] && x < picture.Width; ++x)
            pixels.push_back(picture.Pixels[static_cast<std::size_t>(y) * picture.Width + x]);
    return pixels;
}

// The normal variables the game in the folder saved; empty when it saved nothing.
std::vector<std::int32_t> SavedVariables(const fs::path& game) {
    Game_SaveState snapshot;
    if (!GameRunSupport::ReadSave(game, snapshot) || snapshot.VariableStore.IntGroups.empty()) return {};
    return snapshot.VariableStore.IntGroups[0];
}

TEST(SoundWithoutDevice, TheGamePlaysOnInSilenceWithoutAReport) {
    const TestSupport::TempFolder temp("zolk-no-device");
    const fs::path game = temp.Path() / "game";
    BuildGame(game);
    const auto read = [&game](const std::string& name) { return TestSupport::ReadText(game / name); };
    // The game saves and ends by itself 2 frames after its waits: a box would hold it until the frame
    // limit, as would waits or fades that do not go on, and it would end without its save. The frames
    // 15 and 45 frames into the movies show both of them.
    const int movieStart = 2 + WaitedFrames - 60;
    const int early = movieStart + 15, late = movieStart + 45;
    const auto shot = [](int frame) { return "frame-" + std::to_string(frame) + ".png"; };
    ASSERT_EQ(GameRunSupport::RunPlayer(game, "SDL_AUDIODRIVER=zolk-no-such-driver ZOLK_EXIT_AFTER_FRAMES=" +
                                                  std::to_string(WaitedFrames + 20) +
                                                  " ZOLK_SCREENSHOT_FRAMES=" + std::to_string(early) + "," +
                                                  std::to_string(late)),
              0)
        << read("output.txt");
    const std::string output = read("output.txt");
    // One line, which says that the game runs without sound.
    EXPECT_NE(output.find("running without sound"), std::string::npos) << output;
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
    EXPECT_FALSE(fs::exists(game / "Game_ErrorLog.txt")) << read("Game_ErrorLog.txt");

    const std::vector<std::int32_t> v = SavedVariables(game);
    ASSERT_GE(v.size(), 4u) << "the game did not reach its save";
    // Nothing plays: the positions stay at 0; the volume set is kept.
    EXPECT_EQ(v[1], 0) << "the music's position";
    EXPECT_EQ(v[2], 50) << "the music's volume";
    EXPECT_EQ(v[3], 0) << "the MIDI music's position";
    for (int movie = 0; movie < 2; ++movie) {
        SCOPED_TRACE(movie == 0 ? "Theora with Vorbis" : "AVI with MP3");
        const std::vector<std::uint32_t> before = BoxPixels(game / shot(early), MovieBoxes[movie]);
        ASSERT_FALSE(before.empty());
        EXPECT_NE(before, BoxPixels(game / shot(late), MovieBoxes[movie])) << "the movie stands still";
    }
}

} // namespace NoDeviceGame
} // namespace
#endif
