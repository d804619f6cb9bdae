// A game whose music, background sound and sound effect are MP3s of two parts joined, the second
// of another channel count or rate, and which shows a movie whose sound is such an MP3, plays them
// all in the running player: the run ends at its frame limit with status 0, nothing written to the
// terminal (no sanitizer report, no line of the sound libraries), and sound still playing at its
// end. Before them it plays invalid WAVE files, each reported, and sound effects that are MP3s
// whose frames change rate.
#include "tests/Library/Main/MovieTestSupport.h"
#include "tests/TestSupport/FileContents.h"
#include "tests/TestSupport/TempFolder.h"
#include "tests/engine/frame/MusicGameSupport.h"
#include "tests/engine/world/GameRunSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#if defined(ZOLK_PLAYER)
namespace {

namespace fs = std::filesystem;

// The event plays music, background sound and sound effect row 0, shows the movie as picture 1
// and ends.
constexpr char Commands[] = R"([{"Ints": [140, 0, 0]}, {"Ints": [140, 16, 0]}, {"Ints": [140, 32, 0]},
    {"Ints": [150, 0, 1, 0, 1, 1, 1, 255, 10, 10, 100, 0, 0, 16777216, 0, 1, 0, 0, 0, 0, 0, 40, 0, 0, 40, 40, 40],
     "Texts": ["Movie/joined.avi"]},
    {"Ints": [121, 2000001, 1, 0, 0]}])";

// WAVE files whose headers no sound can be made of (16-bit PCM at 8,000 Hz, silent data, but for
// the field named), each played by its database row and by its file name as music, background
// sound or sound effect in turn, before the game's other sounds: each way is reported alike, with
// the file's name.
struct InvalidWave {
    const char* Name;
    std::uint32_t Channels, Rate, BlockAlign;
    bool Data;
};
constexpr InvalidWave InvalidWaves[] = {
    {"block-align", 2, 8000, 2, true},       {"no-channels", 0, 8000, 2, true},
    {"255-channels", 255, 8000, 510, true},  {"rate-0", 1, 0, 2, true},
    {"absurd-rate", 1, 4000000000, 2, true}, {"no-data", 1, 8000, 2, false},
};
const char* const KindFolders[] = {"BGM", "BGS", "SE"};

std::string InvalidWaveFile(std::size_t index, const char* way) {
    return std::string(KindFolders[index % 3]) + "/" + way + "-" + InvalidWaves[index].Name + ".wav";
}

VaVorTest::Bytes InvalidWaveBytes(const InvalidWave& wave) {
    using namespace VaVorTest;
    Bytes format;
    Put16(format, 1);
    Put16(format, wave.Channels);
    Put32(format, wave.Rate);
    Put32(format, 16000);
    Put16(format, wave.BlockAlign);
    Put16(format, 16);
    Put16(format, 0);
    Bytes chunks;
    PutChunk(chunks, "fmt ", format);
    PutChunk(chunks, wave.Data ? "data" : "LIST", Bytes(800));
    return RiffWave(chunks);
}

// The commands that play the invalid WAVEs both ways and the sound effects that are MP3s whose
// frames change rate (inside a WAVE, and starting at a lower rate), with the rows they use.
GameJson::Json SoundCommands(GameJson::Json& types) {
    using GameRunSupport::Json;
    Json commands = Json::array();
    const auto addRow = [&types](std::size_t kind, const std::string& file) {
        Json& rows = types[kind + 1]["Rows"];
        rows.push_back({{"Strings", {file}}, {"Ints", {80, 0, 0}}});
        return static_cast<int>(rows.size()) - 1;
    };
    for (std::size_t i = 0; i < std::size(InvalidWaves); ++i) {
        const int kind = static_cast<int>(i % 3);
        const int row = addRow(i % 3, InvalidWaveFile(i, "row"));
        commands.push_back({{"Ints", {140, kind << 4 | row << 8, 0}}});
        commands.push_back({{"Ints", {140, 2 << 24 | kind << 4, 0, 0, 0, 0, 0, 0}},
                            {"Texts", {InvalidWaveFile(i, "file")}}});
    }
    for (const char* file : {"SE/rates.wav", "SE/lower-first.mp3"})
        commands.push_back({{"Ints", {140, 2 << 4 | addRow(2, file) << 8, 0}}});
    return commands;
}

TEST(FormatChangingSounds, AGamePlaysJoinedMp3sAsMusicBackgroundSoundEffectAndMovieSound) {
    const TestSupport::TempFolder folder("zolk-joined-sounds");
    const fs::path game = folder.Path() / "game";
    GameJson::Json description = MusicGame::Description(Commands);
    description.erase("Copy");
    GameJson::Json& types = GameRunSupport::GameFileData(description, "BasicData/SysDataBase.dat")["Types"];
    types[1]["Rows"][0]["Strings"][0] = "BGM/mono.mp3";
    types[2]["Rows"][0]["Strings"][0] = "BGS/rate.mp3";
    types[3]["Rows"][0]["Strings"][0] = "SE/mono.mp3";
    GameJson::Json& run =
        GameRunSupport::GameFileData(description, "BasicData/CommonEvent.dat")[0]["Commands"];
    const GameJson::Json first = SoundCommands(types);
    run.insert(run.begin(), first.begin(), first.end());
    GameJson::BuildGameFolder(description, folder.Path(), game);
    const VaVorTest::Bytes mono = VaVorTest::JoinedMp3(1, 44100);
    TestSupport::WriteBytes(game / "Data/BGM/mono.mp3", mono, TestSupport::Folders::Made);
    TestSupport::WriteBytes(game / "Data/SE/mono.mp3", mono, TestSupport::Folders::Made);
    TestSupport::WriteBytes(game / "Data/BGS/rate.mp3", VaVorTest::JoinedMp3(2, 22050),
                            TestSupport::Folders::Made);
    fs::create_directories(game / "Data/Movie");
    ASSERT_TRUE(MovieTest::WriteJoinedSoundMovie(game / "Data/Movie/joined.avi"));
    for (std::size_t i = 0; i < std::size(InvalidWaves); ++i)
        for (const char* way : {"row", "file"})
            TestSupport::WriteBytes(game / "Data" / InvalidWaveFile(i, way),
                                    InvalidWaveBytes(InvalidWaves[i]), TestSupport::Folders::Made);
    const std::vector<VaVorTest::Mp3Part> rates =
        VaVorTest::Mp3Parts({{1, 8000, 440, 0.3}, {2, 22050, 1000, 0.3}, {1, 8000, 660, 0.3}});
    TestSupport::WriteBytes(game / "Data/SE/rates.wav",
                            VaVorTest::Mp3InWave(VaVorTest::JoinMp3Parts(rates), 1, 8000));
    TestSupport::WriteBytes(
        game / "Data/SE/lower-first.mp3",
        VaVorTest::JoinMp3Parts(VaVorTest::Mp3Parts({{1, 8000, 440, 0.3}, {1, 22050, 1000, 0.3}})));
    // The decide key confirms each report's box.
    std::string input;
    for (int frame = 2; frame < 60; frame += 2)
        input +=
            std::to_string(frame) + " key Return down\n" + std::to_string(frame + 1) + " key Return up\n";
    TestSupport::WriteText(game / "input.txt", input);

    // 2.5 s at the game's pace after the reports: every sound reaches its second part.
    const int status = GameRunSupport::RunPlayer(
        game, "ZOLK_EXIT_AFTER_FRAMES=180 ZOLK_INPUT_SCRIPT=input.txt ZOLK_AUDIO_CAPTURE=capture.wav", "",
        60);
    const std::string output = TestSupport::ReadText(game / "output.txt");
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(output, "");
    // Every invalid WAVE is reported once each way, by its file's name.
    const std::string log = TestSupport::ReadText(game / "Game_ErrorLog.txt");
    for (std::size_t i = 0; i < std::size(InvalidWaves); ++i) {
        for (const char* way : {"row", "file"}) {
            const std::string line = InvalidWaveFile(i, way) + "\r\n";
            std::size_t count = 0;
            for (std::size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
                ++count;
            EXPECT_EQ(count, 1u) << line << log;
        }
    }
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
