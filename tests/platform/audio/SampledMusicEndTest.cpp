// Sampled music ends in the running player as the sound itself, falling to silence: a 330 Hz sine
// at -12 dBFS played as music from a WAVE and from an Ogg file, stopped with no fade in mid-game,
// and still playing when the player ends. Where each ends, the capture follows the sound's own
// frames (the WAVE's samples; the Ogg's as the reference decoder gives them), placed and scaled to
// fit the sound just before, continued along a line falling to silence over 441 frames
// (StopFadeModel), within the rounding of 16 bits; a held value (the last sample ramped down) lies
// thousands of samples away from it. One run of a game: the WAVE and the Ogg each stopped, then the
// Ogg cut off by the end (a WAVE's stream ends there as an Ogg's does; SoundStopEnds cuts off both
// by the sound layer's end, on both outputs).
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
#include <vector>

#if defined(ZOLK_PLAYER)
namespace {

constexpr int Rate = 44100;
constexpr int Fade = StopFadeModel::FadeFrames;

// Three seconds of the sine on both sides: a whole number of its periods, so that its loop is
// seamless.
std::vector<int> Sine() {
    std::vector<int> samples(2 * 3 * Rate);
    for (std::size_t f = 0; f < samples.size() / 2; ++f)
        samples[2 * f] = samples[2 * f + 1] = StopFadeModel::SineSample(f);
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

// The common event: music row 0 (the WAVE) played for a third of a second and stopped with no
// fade; after a sixth of a second of silence music row 1 (the Ogg) likewise; after another, row 1
// again, still playing when the player ends (ExitFrames) a third of a second later.
constexpr int ExitFrames = 100;
const char* const Commands = R"([{"Ints": [140, 0, 0]}, {"Ints": [180, 20]}, {"Ints": [140, 16776960, 0]},
    {"Ints": [180, 10]}, {"Ints": [140, 256, 0]}, {"Ints": [180, 20]}, {"Ints": [140, 16776960, 0]},
    {"Ints": [180, 10]}, {"Ints": [140, 256, 0]}, {"Ints": [121, 2000001, 1, 0, 0]}])";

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
    const double omega = 2 * M_PI * StopFadeModel::SineFrequency / Rate,
                 period = Rate / StopFadeModel::SineFrequency;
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

TEST(SampledMusicEnd, StoppedAtOnceOrCutOffByTheEndItFallsAsItsOwnWaveform) {
    const MusicFile wave = SineWave(), ogg = SineOgg();
    const TestSupport::TempFolder folder("zolk-music-end");
    const std::filesystem::path& game = folder.Path();
    GameJson::Json description = MusicGame::Description(Commands);
    description.erase("Copy");
    GameJson::Json& rows =
        GameRunSupport::GameFileData(description, "BasicData/SysDataBase.dat")["Types"][1]["Rows"];
    rows = GameJson::Json::array();
    for (const MusicFile* file : {&wave, &ogg})
        rows.push_back({{"Strings", {"BGM/" + file->Name}}, {"Ints", {100, 0, 0}}});
    GameJson::BuildGameFolder(description, game, game);
    for (const MusicFile* file : {&wave, &ogg})
        TestSupport::WriteBytes(game / "Data/BGM" / file->Name, file->Data, TestSupport::Folders::Made);

    ASSERT_EQ(GameRunSupport::RunPlayer(game, "ZOLK_EXIT_AFTER_FRAMES=" + std::to_string(ExitFrames) +
                                                  " ZOLK_AUDIO_CAPTURE=capture.wav"),
              0)
        << TestSupport::ReadText(game / "output.txt");
    const std::vector<int> left = CaptureFile::Side(game / "capture.wav", 0);
    const std::vector<std::size_t> ends = StretchEnds(left);
    ASSERT_EQ(ends.size(), 3u);
    EXPECT_LE(EndDeviation(left, wave.Own, ends[0]), 2.0) << "the WAVE stopped with no fade";
    EXPECT_LE(EndDeviation(left, ogg.Own, ends[1]), 2.0) << "the Ogg stopped with no fade";
    EXPECT_LE(EndDeviation(left, ogg.Own, ends[2]), 2.0) << "the Ogg cut off by the player's end";
}

} // namespace
#endif
