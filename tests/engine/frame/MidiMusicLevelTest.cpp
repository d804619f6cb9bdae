// MIDI music in the running player stays below full scale however dense it is, and a single note
// is still heard: a game plays, as music at volume 100, one MIDI song of four sections (a piano
// note, then a dense bar of seven parts and drums at the channel volumes 80, 100 and 127), and the
// sound capture holds no sample at its limit, the note at its level, and the dense bars at about
// the level of mastered music (dense MIDI music once had a tenth to a third of its samples held
// at the limit, and was heard distorted).
#include "platform/midi/MidiDynamics.h"
#include "platform/midi/MidiLibrary.h"

#include "tests/TestSupport/FileContents.h"
#include "tests/TestSupport/TempFolder.h"
#include "tests/engine/frame/CapturedTones.h"
#include "tests/engine/frame/MusicGameSupport.h"
#include "tests/engine/world/GameRunSupport.h"
#include "tests/platform/midi/MidiTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#if defined(ZOLK_PLAYER)
namespace {

using MidiTest::TimedEvent;

// At 240 beats per minute and 480 ticks a beat: 1920 ticks a second, a bar a second.
constexpr std::uint32_t TicksPerSecond = 1920;
constexpr int Rate = CapturedTones::Rate;

// The song: a rest, a piano note (key 60, velocity 100) for half a second and its release, then
// from 1.1 s a dense bar (a second) at each channel volume.
constexpr double NoteAt = 0.3, DenseAt = 1.1, BarSeconds = 1.0;
const int DenseVolumes[] = {80, 100, 127};

MidiTest::Bytes Song() {
    std::vector<TimedEvent> events = {{0, 0xC0, 0, 0}};
    MidiTest::Note(events, static_cast<std::uint32_t>(NoteAt * TicksPerSecond), TicksPerSecond / 2, 0, 60,
                   100);
    for (int i = 0; i < 3; ++i)
        MidiTest::DenseBars(events, static_cast<std::uint32_t>((DenseAt + i * BarSeconds) * TicksPerSecond),
                            1, DenseVolumes[i]);
    return MidiTest::SongOf(std::move(events),
                            static_cast<std::uint32_t>((DenseAt + 3 * BarSeconds) * TicksPerSecond), 250000);
}

TEST(MidiMusicLevel, DenseMusicStaysBelowFullScaleAndASingleNoteIsHeard) {
    if (!Win32::MidiLibraryPresent()) GTEST_SKIP() << "no General MIDI sound font installed";
    const TestSupport::TempFolder folder("zolk-midi-level");
    const std::filesystem::path game = folder.Path() / "game";
    // The common event plays music row 0 at its volume of 100 and ends.
    GameJson::Json description = MusicGame::MidiDescription(
        R"([{"Ints": [140, 0, 0]}, {"Ints": [121, 2000001, 1, 0, 0]}])", "BGM/song.mid");
    GameRunSupport::GameFileData(description, "BasicData/SysDataBase.dat")["Types"][1]["Rows"][0]["Ints"][0] =
        100;
    GameJson::BuildGameFolder(description, game, game);
    TestSupport::WriteBytes(game / "Data/BGM/song.mid", Song(), TestSupport::Folders::Made);
    // The song's four seconds, and a little more.
    const int status =
        GameRunSupport::RunPlayer(game, "ZOLK_EXIT_AFTER_FRAMES=320 ZOLK_AUDIO_CAPTURE=capture.wav", "", 60);
    const std::string output = TestSupport::ReadText(game / "output.txt");
    ASSERT_EQ(status, 0) << output;
    EXPECT_EQ(output, "");
    const std::string capture = TestSupport::ReadText(game / "capture.wav");
    const std::vector<float> left = CapturedTones::Side(capture, 0);
    const std::vector<float> right = CapturedTones::Side(capture, 1);
    // The capture starts as the device opens, before the song: the song's time is found by its
    // note.
    std::size_t onset = 0;
    while (onset < left.size() && std::fabs(left[onset]) < 0.01f) ++onset;
    const double start = static_cast<double>(onset) / Rate - NoteAt;
    ASSERT_GE(left.size(), static_cast<std::size_t>((start + DenseAt + 3 * BarSeconds) * Rate));

    int atLimit = 0;
    for (std::size_t n = 0; n < left.size(); ++n)
        atLimit += (std::fabs(left[n]) >= 32767.0f / 32768) + (std::fabs(right[n]) >= 32767.0f / 32768);
    EXPECT_EQ(atLimit, 0);

    // The peak and the level of both sides between two times of the song.
    const auto peak = [&](double from, double to) {
        float loudest = 0;
        const auto first = static_cast<std::size_t>((start + from) * Rate);
        const auto last = static_cast<std::size_t>((start + to) * Rate);
        for (std::size_t n = first; n < last; ++n)
            loudest = std::max({loudest, std::fabs(left[n]), std::fabs(right[n])});
        return loudest;
    };
    const auto level = [&](double from, double to) {
        double sum = 0;
        const auto first = static_cast<std::size_t>((start + from) * Rate);
        const auto last = static_cast<std::size_t>((start + to) * Rate);
        for (std::size_t n = first; n < last; ++n) sum += left[n] * left[n] + right[n] * right[n];
        return std::sqrt(sum / (2.0 * static_cast<double>(last - first)));
    };
    // The note peaks at about 0.096 (with the sound font the system installs), as without the
    // level control.
    EXPECT_GT(peak(NoteAt - 0.1, DenseAt - 0.1), 0.085f);
    // Music at volume 100 plays at half the synthesizer's level (-6 dB): its ceiling is that of
    // the level control, halved.
    const double ceiling = Midi::Dynamics::Ceiling * std::pow(10, -12 / 40.0) + 1.0 / 32768;
    double levels[3];
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(DenseVolumes[i]);
        const double from = DenseAt + i * BarSeconds;
        EXPECT_LE(peak(from, from + BarSeconds), ceiling);
        levels[i] = level(from + 0.1, from + BarSeconds);
        EXPECT_GT(levels[i], 0.12);
        EXPECT_LT(levels[i], 0.35);
    }
    EXPECT_LT(levels[2], levels[1] * std::pow(10, 1.0 / 20));
}

} // namespace
#endif
