// Sampled music ends in the running player as the sound itself, falling to silence: a 330 Hz sine
// at -12 dBFS played as music from a WAVE and from an Ogg file, stopped with no fade in mid-game,
// and still playing when the player ends. Where each ends, the capture follows the sound's own
// frames (the WAVE's samples; the Ogg's as the reference decoder gives them), placed and scaled to
// fit the sound just before, continued along a line falling to silence over 441 frames
// (StopFadeModel), within the rounding of 16 bits; a held value (the last sample ramped down) lies
// thousands of samples away from it. Two runs of one game, each file taking each ending once.
#include "tests/Library/Main/SoundEncoders.h"
#include "tests/Library/Main/SoundOutputTestSupport.h"
#include "tests/TestSupport/FileContents.h"
#include "tests/TestSupport/TempFolder.h"
#include "tests/engine/frame/MusicGameSupport.h"
#include "tests/engine/world/GameRunSupport.h"
#include "tests/platform/audio/CaptureFile.h"
#include "tests/platform/audio/StopFadeModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#if defined(ZOLK_PLAYER)
namespace {

constexpr double Frequency = 330;
constexpr int Rate = 44100;
constexpr int Fade = StopFadeModel::FadeFrames;

// Three seconds of the sine on both sides: a whole number of its periods, so that its loop is
// seamless.
std::vector<int> Sine() {
    std::vector<int> samples(2 * 3 * Rate);
    for (std::size_t f = 0; f < samples.size() / 2; ++f)
        samples[2 * f] = samples[2 * f + 1] = static_cast<int>(
            std::lround(8192 * std::sin(2 * M_PI * Frequency * static_cast<double>(f) / Rate)));
    return samples;
}

// A music file of the sine, and the left samples the player plays of it: the WAVE's own, the Ogg's
// as the reference decoder gives them.
struct MusicFile {
    std::string Name;
    VaVorTest::Bytes Data;
    std::vector<double> Own;
};

MusicFile SineWave() {
    const std::vector<int> sine = Sine();
    MusicFile file{"sine.wav", VaVorTest::PcmWave(2, Rate, 16, sine), {}};
    for (std::size_t i = 0; i < sine.size(); i += 2) file.Own.push_back(sine[i]);
    return file;
}

MusicFile SineOgg() {
    std::vector<float> pcm;
    for (const int sample : Sine()) pcm.push_back(static_cast<float>(sample) / 32768.0f);
    MusicFile file{"sine.ogg", VaVorTest::EncodeVorbis(pcm, 2, Rate, {}), {}};
    const VaVorTest::Bytes decoded = VaVorTest::ReferenceVorbis(file.Data);
    for (std::size_t at = 0; at + 4 <= decoded.size(); at += 4)
        file.Own.push_back(VaVorTest::Sample16(decoded.data(), at / 2));
    return file;
}

// The common event: music row 0 played for half a second and stopped with no fade; a third of a
// second later music row 1, still playing when the player ends (ExitFrames) half a second later.
constexpr int ExitFrames = 110;
const char* const Commands = R"([{"Ints": [140, 0, 0]}, {"Ints": [180, 30]}, {"Ints": [140, 16776960, 0]},
    {"Ints": [180, 20]}, {"Ints": [140, 256, 0]}, {"Ints": [121, 2000001, 1, 0, 0]}])";

// One run: music rows 0 and 1 play the files First and Second (in "Data/BGM") at volume 100.
struct MusicRun {
    const MusicFile* First;
    const MusicFile* Second;
    int Status = -1;
    std::string Output;
    std::vector<int> Left;
};

void BuildGame(const MusicRun& run, const std::filesystem::path& game) {
    GameJson::Json description = MusicGame::Description(Commands);
    description.erase("Copy");
    GameJson::Json& rows =
        GameRunSupport::GameFileData(description, "BasicData/SysDataBase.dat")["Types"][1]["Rows"];
    rows = GameJson::Json::array();
    for (const MusicFile* file : {run.First, run.Second})
        rows.push_back({{"Strings", {"BGM/" + file->Name}}, {"Ints", {100, 0, 0}}});
    GameJson::BuildGameFolder(description, game, game);
    for (const MusicFile* file : {run.First, run.Second})
        TestSupport::WriteBytes(game / "Data/BGM" / file->Name, file->Data, TestSupport::Folders::Made);
}

void RunGame(MusicRun& run, const std::filesystem::path& game) {
    run.Status = GameRunSupport::RunPlayer(
        game, "ZOLK_EXIT_AFTER_FRAMES=" + std::to_string(ExitFrames) + " ZOLK_AUDIO_CAPTURE=capture.wav", "",
        120);
    run.Output = TestSupport::ReadText(game / "output.txt");
    run.Left = CaptureFile::Side(game / "capture.wav", 0);
}

// Where each stretch of sound in a capture ends (the frame after its last sounding one), the
// stretches parted by at least a tenth of a second of silence.
std::vector<std::size_t> StretchEnds(const std::vector<int>& left) {
    std::vector<std::size_t> ends;
    for (std::size_t n = 0; n < left.size(); ++n) {
        if (left[n] == 0) continue;
        if (ends.empty() || n - ends.back() >= Rate / 10)
            ends.push_back(n + 1);
        else
            ends.back() = n + 1;
    }
    return ends;
}

// Where a stretch of the music plays its own frames: capture frame n holds frame n - Offset of the
// sound times Gain.
struct Placing {
    std::ptrdiff_t Offset = 0;
    double Gain = 0;
};

// The placing that fits the capture's frames [to - 1000, to) best (the gain by least squares).
// Only offsets at which the sine's phase in the file meets its phase in the capture are tried,
// through the whole file: the sine's phase in the capture is fitted first. Through plain pointers:
// the tests' code is not optimised.
Placing Place(const std::vector<int>& left, const std::vector<double>& own, std::size_t to) {
    constexpr std::size_t Span = 1000;
    const std::size_t from = to - Span;
    const double omega = 2 * M_PI * Frequency / Rate, period = Rate / Frequency;
    // The capture's sine as a * sin(omega n) + b * cos(omega n), by least squares.
    double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
    for (std::size_t n = from; n < to; ++n) {
        const double s = std::sin(omega * static_cast<double>(n)),
                     c = std::cos(omega * static_cast<double>(n));
        ss += s * s, sc += s * c, cc += c * c, ys += left[n] * s, yc += left[n] * c;
    }
    const double a = (ys * cc - yc * sc) / (ss * cc - sc * sc), b = (yc * ss - ys * sc) / (ss * cc - sc * sc);
    // The file's sine starts at phase 0: capture frame n plays file frame n - offset where
    // omega (n - offset) is the capture's phase omega n + atan2(b, a), give or take whole periods.
    const double first = std::fmod(std::atan2(b, a) / omega + static_cast<double>(from), period);
    const int* captured = left.data() + from;
    Placing best;
    double bestError = std::numeric_limits<double>::infinity();
    for (double start = first < 0 ? first + period : first; start + Span + 1 <= own.size(); start += period) {
        const double* sound = own.data() + static_cast<std::size_t>(std::lround(start));
        double cross = 0, power = 0, energy = 0;
        for (std::size_t k = 0; k < Span; ++k) {
            cross += captured[k] * sound[k];
            power += sound[k] * sound[k];
            energy += static_cast<double>(captured[k]) * captured[k];
        }
        // What is left of the capture once the best multiple of the sound is taken away.
        const double error = energy - cross * cross / power;
        if (cross > 0 && error < bestError)
            bestError = error, best = {static_cast<std::ptrdiff_t>(from) - std::lround(start), cross / power};
    }
    return best;
}

// How far the end of a stretch of the music (at end) lies from the model: its own frames,
// placed to fit the sound just before, 10 ms unchanged and then falling along the line, with
// silence after. The fade's start is where the model fits best, about 441 frames before the
// stretch ends (its last frames may round to silence).
double EndDeviation(const std::vector<int>& left, const std::vector<double>& own, std::size_t end) {
    const Placing placing = Place(left, own, end - 3 * Fade);
    double best = std::numeric_limits<double>::infinity();
    for (std::size_t from = end - Fade - 8; from <= end - Fade + 8; ++from) {
        const std::size_t start = from - Fade;
        std::vector<double> next;
        for (std::size_t n = start; n < start + 2 * Fade; ++n) {
            // Music loops from its start.
            const auto index = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(n) - placing.Offset);
            next.push_back(placing.Gain * own[index % own.size()]);
        }
        best = std::min(best, StopFadeModel::LargestDeviation(left, start, from, next, 200));
    }
    return best;
}

class SampledMusicEnd : public testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = std::make_unique<TestSupport::TempFolder>("zolk-music-end");
        wave_ = SineWave();
        ogg_ = SineOgg();
        runs_ = {{.First = &wave_, .Second = &ogg_}, {.First = &ogg_, .Second = &wave_}};
        std::vector<std::thread> players;
        for (std::size_t i = 0; i < runs_.size(); ++i) {
            const std::filesystem::path game = folder_->Path() / ("game" + std::to_string(i));
            BuildGame(runs_[i], game);
            players.emplace_back(RunGame, std::ref(runs_[i]), game);
        }
        for (std::thread& player : players) player.join();
    }
    static void TearDownTestSuite() { folder_.reset(); }

    static std::unique_ptr<TestSupport::TempFolder> folder_;
    static MusicFile wave_, ogg_;
    static std::vector<MusicRun> runs_;
};

std::unique_ptr<TestSupport::TempFolder> SampledMusicEnd::folder_;
MusicFile SampledMusicEnd::wave_, SampledMusicEnd::ogg_;
std::vector<MusicRun> SampledMusicEnd::runs_;

TEST_F(SampledMusicEnd, StoppedAtOnceOrCutOffByTheEndItFallsAsItsOwnWaveform) {
    for (const MusicRun& run : runs_) {
        ASSERT_EQ(run.Status, 0) << run.Output;
        const std::vector<std::size_t> ends = StretchEnds(run.Left);
        ASSERT_EQ(ends.size(), 2u) << run.First->Name << " then " << run.Second->Name;
        EXPECT_LE(EndDeviation(run.Left, run.First->Own, ends[0]), 2.0)
            << run.First->Name << " stopped with no fade";
        EXPECT_LE(EndDeviation(run.Left, run.Second->Own, ends[1]), 2.0)
            << run.Second->Name << " cut off by the player's end";
    }
}

} // namespace
#endif
