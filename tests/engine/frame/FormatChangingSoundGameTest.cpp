// A game whose music, background sound and sound effect are MP3s of two parts joined, the second
// of another channel count or rate, and which shows a movie whose sound is such an MP3, plays them
// all in the running player: the run ends at its frame limit with status 0, nothing written to the
// terminal (no sanitizer report, no line of the sound libraries), and sound still playing at its
// end. Before them it plays invalid WAVE files, each reported, and sound effects that are MP3s
// whose frames change rate. After them it plays chained Ogg files, each link a tone of its own, as
// music (Vorbis, the second link mono at half the rate), background sound (Opus, the second link
// mono) and sound effect (Vorbis, links alike), and shows two movies of 5.1 sound (Vorbis in
// Matroska, Opus in WebM) sounding in the centre and the back pair only: every link is heard whole
// at its pitch, and the movies' centre and back channels on both sides.
#include "tests/Library/Main/MovieTestSupport.h"
#include "tests/TestSupport/FileContents.h"
#include "tests/TestSupport/TempFolder.h"
#include "tests/engine/frame/CapturedTones.h"
#include "tests/engine/frame/MusicGameSupport.h"
#include "tests/engine/world/GameRunSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// Tones (Hz) of the chained files' links and of the movies' centre and back channels: 220 Hz apart,
// so that each is told from the others within 40 ms, and odd multiples of 110 Hz, away from the
// joined MP3s' tones (440, 660, 880 Hz) and what their clipped sum adds (multiples of 220 Hz).
constexpr double MusicFirst = 550, MusicSecond = 1210, AmbientFirst = 770, AmbientSecond = 1430,
                 EffectFirst = 2750, EffectSecond = 1650, VorbisCentre = 1870, VorbisBack = 2090,
                 OpusCentre = 2310, OpusBack = 2530;
constexpr double LinkSeconds = 0.2;

// The commands, after the joined MP3s' and 150 frames on, that play the chained files as music,
// background sound and sound effect a frame apart and, two frames on, show the 5.1 movies as
// pictures 2 and 3; with the rows they use. (Music and background sound fade in from silence over
// the frame after their start, which another sound's loading or a movie's opening would hold up.)
GameJson::Json ChainedCommands(GameJson::Json& types) {
    using GameRunSupport::Json;
    Json commands = Json::array({{{"Ints", {180, 150}}}});
    const char* files[] = {"BGM/chained.ogg", "BGS/chained.opus", "SE/chained.ogg"};
    for (int kind = 0; kind < 3; ++kind) {
        Json& rows = types[kind + 1]["Rows"];
        rows.push_back({{"Strings", {files[kind]}}, {"Ints", {80, 0, 0}}});
        const int row = static_cast<int>(rows.size()) - 1;
        commands.push_back({{"Ints", {140, kind << 4 | row << 8, 0}}});
        commands.push_back({{"Ints", {180, kind < 2 ? 1 : 2}}});
    }
    for (int picture : {2, 3})
        commands.push_back(
            {{"Ints", {150, 0,   picture, 0,  1,        1, 1,       255, picture * 100 - 90,
                       10,  100, 0,       0,  16777216, 0, picture, 0,   0,
                       0,   0,   0,       40, 0,        0, 40,      40,  40}},
             {"Texts", {picture == 2 ? "Movie/surround-vorbis.mp4" : "Movie/surround-opus.mp4"}}});
    return commands;
}

// Writes the chained files: links of 0.2 s at an eighth of full scale, so that all of them and the
// movies sounding at once stay unclipped.
void WriteChainedFiles(const fs::path& data) {
    const auto link = [](double tone, int channels, int rate) {
        return VaVorTest::ToneLink{std::vector<double>(channels, tone), rate,
                                   static_cast<int>(rate * LinkSeconds)};
    };
    TestSupport::WriteBytes(
        data / "BGM/chained.ogg",
        VaVorTest::ChainedOgg({link(MusicFirst, 2, 44100), link(MusicSecond, 1, 22050)}, false, {}, 0.25f));
    TestSupport::WriteBytes(data / "BGS/chained.opus", VaVorTest::ChainedOgg({link(AmbientFirst, 2, 48000),
                                                                              link(AmbientSecond, 1, 48000)},
                                                                             true, {}, 0.25f));
    TestSupport::WriteBytes(
        data / "SE/chained.ogg",
        VaVorTest::ChainedOgg({link(EffectFirst, 2, 44100), link(EffectSecond, 2, 44100)}, false, {}, 0.25f));
}

// The ffmpeg arguments that make the 5.1 movies beside the joined one: the centre at one tone, the
// back pair at another, the front pair silent.
std::string SurroundMovies(const fs::path& movies) {
    const auto tone = [](double frequency) {
        return "-f lavfi -i sine=frequency=" + std::to_string(static_cast<int>(frequency)) + ":duration=0.4 ";
    };
    return tone(VorbisCentre) + tone(VorbisBack) + tone(OpusCentre) + tone(OpusBack) +
           "-filter_complex "
           "'[2][3]amerge,pan=5.1|FC=c0|BL=c1|BR=c1[v];[4][5]amerge,pan=5.1|FC=c0|BL=c1|BR=c1[o]' "
           "-map 0:v -map '[v]' -c:v mpeg4 -c:a libvorbis -f matroska '" +
           (movies / "surround-vorbis.mp4").string() +
           "' -map 0:v -map '[o]' -c:v libvpx -c:a libopus -f webm '" +
           (movies / "surround-opus.mp4").string() + "'";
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
    const GameJson::Json after = ChainedCommands(types);
    run.insert(run.end() - 1, after.begin(), after.end());
    GameJson::BuildGameFolder(description, folder.Path(), game);
    const VaVorTest::Bytes mono = VaVorTest::JoinedMp3(1, 44100);
    TestSupport::WriteBytes(game / "Data/BGM/mono.mp3", mono, TestSupport::Folders::Made);
    TestSupport::WriteBytes(game / "Data/SE/mono.mp3", mono, TestSupport::Folders::Made);
    TestSupport::WriteBytes(game / "Data/BGS/rate.mp3", VaVorTest::JoinedMp3(2, 22050),
                            TestSupport::Folders::Made);
    fs::create_directories(game / "Data/Movie");
    WriteChainedFiles(game / "Data");
    ASSERT_TRUE(MovieTest::WriteJoinedSoundMovie(game / "Data/Movie/joined.avi",
                                                 SurroundMovies(game / "Data/Movie")));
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

    // 2.5 s at the game's pace after the reports: every sound reaches its second part; then 50 frames
    // for the chained files and the 5.1 movies.
    const int status = GameRunSupport::RunPlayer(
        game, "ZOLK_EXIT_AFTER_FRAMES=230 ZOLK_INPUT_SCRIPT=input.txt ZOLK_AUDIO_CAPTURE=capture.wav", "",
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
    const std::vector<float> sides[2] = {CapturedTones::Side(capture, 0), CapturedTones::Side(capture, 1)};
    // The chained files and the 5.1 movies start 150 frames (2.5 s at the most) after the joined MP3s,
    // which start after the first sounds: where the first of their tones starts, the MP3s have ended.
    const auto sounding = std::find_if(sides[0].begin(), sides[0].end(), [](float v) { return v != 0; });
    const std::size_t later =
        std::min<std::size_t>(sides[0].size(), (sounding - sides[0].begin()) + CapturedTones::Rate * 12 / 5);
    const double tones[] = {MusicFirst,   MusicSecond,  AmbientFirst, AmbientSecond, EffectFirst,
                            EffectSecond, VorbisCentre, VorbisBack,   OpusCentre,    OpusBack};
    std::vector<std::vector<std::pair<int, int>>> heard[2];
    std::size_t chainedStart = sides[0].size();
    for (int side = 0; side < 2; ++side)
        for (double tone : tones) {
            heard[side].push_back(CapturedTones::Runs(sides[side], later, tone));
            if (!heard[side].back().empty())
                chainedStart =
                    std::min(chainedStart, later + heard[side].back()[0].first * CapturedTones::StepSamples);
        }
    int loud = 0;
    for (std::size_t i = 44 + 44100 * 4 * 3 / 2; i + 1 < 44 + chainedStart * 4; i += 2)
        loud += std::abs(static_cast<std::int16_t>(static_cast<unsigned char>(capture[i]) |
                                                   static_cast<unsigned char>(capture[i + 1]) << 8)) > 1000
                    ? 1
                    : 0;
    EXPECT_GT(loud, 10000) << "the sound from 1.5 s on";

    // Each chained file on both sides: its first link's tone, then its second link's tone (at its
    // pitch) for the link's length; the music and the background sound loop to their first link's
    // tone for its length (their first play's start goes by as their volume fades in), the sound
    // effect plays it whole from its start. The movies: centre and back pair on both sides.
    const int linkSteps = static_cast<int>(LinkSeconds * 100);
    for (int side = 0; side < 2; ++side) {
        SCOPED_TRACE(side == 0 ? "left" : "right");
        for (std::size_t first = 0; first < 6; first += 2) {
            SCOPED_TRACE(tones[first]);
            const std::vector<std::pair<int, int>>& links = heard[side][first];
            const std::vector<std::pair<int, int>>& seconds = heard[side][first + 1];
            EXPECT_FALSE(links.empty()) << "the first link is never heard";
            EXPECT_FALSE(seconds.empty()) << "the second link (" << tones[first + 1] << " Hz) is never heard";
            if (links.empty() || seconds.empty()) continue;
            EXPECT_NEAR(seconds[0].first, links[0].second, 4) << "the second link follows the first";
            EXPECT_NEAR(seconds[0].second - seconds[0].first, linkSteps, 5)
                << "the second link's length (10 ms)";
            const bool loops = first != 4;
            if (loops) {
                EXPECT_GE(links.size(), 2u) << "the first link again after the second";
                if (links.size() < 2) continue;
                EXPECT_NEAR(links[1].first, seconds[0].second, 4) << "the loop back to the first link";
            }
            const std::pair<int, int>& whole = links[loops ? 1 : 0];
            EXPECT_NEAR(whole.second - whole.first, linkSteps, 5) << "the first link's length (10 ms)";
        }
        for (std::size_t movie = 6; movie < 10; ++movie)
            EXPECT_FALSE(heard[side][movie].empty()) << tones[movie] << " Hz of a 5.1 movie is never heard";
    }
}

} // namespace
#endif
