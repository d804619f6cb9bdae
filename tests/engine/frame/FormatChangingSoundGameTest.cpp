// A game whose music, background sound and sound effect are MP3s of two parts joined, the second
// of another channel count or rate, and which shows a movie whose sound is such an MP3, plays them
// all in the running player: the run ends at its frame limit with status 0, nothing written to the
// terminal (no sanitizer report), and sound still playing at its end.
#include "tests/Library/Main/MovieTestSupport.h"
#include "tests/TestSupport/FileContents.h"
#include "tests/TestSupport/TempFolder.h"
#include "tests/engine/frame/MusicGameSupport.h"
#include "tests/engine/world/GameRunSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#if defined(ZOLK_PLAYER)
namespace {

namespace fs = std::filesystem;

// The event plays music, background sound and sound effect row 0, shows the movie as picture 1
// and ends.
constexpr char Commands[] = R"([{"Ints": [140, 0, 0]}, {"Ints": [140, 16, 0]}, {"Ints": [140, 32, 0]},
    {"Ints": [150, 0, 1, 0, 1, 1, 1, 255, 10, 10, 100, 0, 0, 16777216, 0, 1, 0, 0, 0, 0, 0, 40, 0, 0, 40, 40, 40],
     "Texts": ["Movie/joined.avi"]},
    {"Ints": [121, 2000001, 1, 0, 0]}])";

TEST(FormatChangingSounds, AGamePlaysJoinedMp3sAsMusicBackgroundSoundEffectAndMovieSound) {
    const TestSupport::TempFolder folder("zolk-joined-sounds");
    const fs::path game = folder.Path() / "game";
    GameJson::Json description = MusicGame::Description(Commands);
    description.erase("Copy");
    GameJson::Json& types = GameRunSupport::GameFileData(description, "BasicData/SysDataBase.dat")["Types"];
    types[1]["Rows"][0]["Strings"][0] = "BGM/mono.mp3";
    types[2]["Rows"][0]["Strings"][0] = "BGS/rate.mp3";
    types[3]["Rows"][0]["Strings"][0] = "SE/mono.mp3";
    GameJson::BuildGameFolder(description, folder.Path(), game);
    const VaVorTest::Bytes mono = VaVorTest::JoinedMp3(1, 44100);
    TestSupport::WriteBytes(game / "Data/BGM/mono.mp3", mono, TestSupport::Folders::Made);
    TestSupport::WriteBytes(game / "Data/SE/mono.mp3", mono, TestSupport::Folders::Made);
    TestSupport::WriteBytes(game / "Data/BGS/rate.mp3", VaVorTest::JoinedMp3(2, 22050),
                            TestSupport::Folders::Made);
    fs::create_directories(game / "Data/Movie");
    ASSERT_TRUE(MovieTest::WriteJoinedSoundMovie(game / "Data/Movie/joined.avi"));

    // 2.5 s at the game's pace: every sound reaches its second part.
    const int status =
        GameRunSupport::RunPlayer(game, "ZOLK_EXIT_AFTER_FRAMES=150 ZOLK_AUDIO_CAPTURE=capture.wav", "", 60);
    const std::string output = TestSupport::ReadText(game / "output.txt");
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(output, "");
    const std::string capture = TestSupport::ReadText(game / "capture.wav");
    int loud = 0;
    for (std::size_t i = 44 + 44100 * 4 * 3 / 2; i + 1 < capture.size(); i += 2)
        loud += std::abs(static_cast<std::int16_t>(static_cast<unsigned char>(capture[i]) |
                                                   static_cast<unsigned char>(capture[i + 1]) << 8)) > 1000
                    ? 1
                    : 0;
    EXPECT_GT(loud, 10000) << "the sound from 1.5 s on";
}

} // namespace
#endif
