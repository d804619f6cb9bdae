// MIDI music in the running player, with each General MIDI sound font installed (TimGM6mb, which the
// installer always installs, and FluidR3 where it is there), in one run of a game each:
// - it stays below full scale however dense it is, and a single note is still heard (TimGM6mb's
//   run): a song of four sections (a piano note, then a dense bar of seven parts and drums at the
//   channel volumes 80, 100 and 127), played as music at volume 100, holds no sample at the
//   capture's limit, the note at its level, and the dense bars at about the level of mastered music
//   (dense MIDI music once had a tenth to a third of its samples held at the limit, and was heard
//   distorted);
// - the game's first song is asked for while the sound font is still held from being read (until
//   its frame 20): the game's frames go on meanwhile (a frame that waited for the font would never
//   come), and the song starts once the font is ready; in TimGM6mb's run the game fades it in over
//   60 frames, the font held until its frame 40, and it is heard fading in from silence;
// - songs replaced, their volume changed, faded out and in, stopped, played again, paused and
//   resumed make no click, and every song started keeps its first sound whole, as the same
//   song's first start with the same font.
#include "platform/audio/AudioDevice.h"
#include "platform/audio/AudioTesting.h"
#include "platform/midi/MidiDynamics.h"
#include "platform/midi/MidiLibrary.h"
#include "platform/midi/MidiSequencer.h"
#include "platform/midi/MidiTesting.h"
#include "platform/midi/SmfScan.h"

#include "tests/TestSupport/FileContents.h"
#include "tests/TestSupport/TempFolder.h"
#include "tests/engine/frame/CapturedTones.h"
#include "tests/engine/frame/MusicGameSupport.h"
#include "tests/engine/world/GameRunSupport.h"
#include "tests/platform/midi/MidiChangeChecks.h"
#include "tests/platform/midi/MidiTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#if defined(ZOLK_PLAYER)
namespace {

using MidiTest::TimedEvent;

// At 240 beats per minute and 480 ticks a beat: 1920 ticks a second, a bar a second.
constexpr std::uint32_t TicksPerSecond = 1920;
constexpr int Rate = CapturedTones::Rate;

// The level song: a rest, a piano note (key 60, velocity 100) for half a second and its release,
// then from 1.1 s a dense bar (a second) at each channel volume, and a rest of two seconds in which
// the last bar's sound dies away (its reverberation within about 1.2 s): the game replaces the song
// there, before it loops, so that a silence lies between it and the next song.
constexpr double NoteAt = 0.3, DenseAt = 1.1, BarSeconds = 1.0, LevelSongSeconds = DenseAt + 3 * BarSeconds,
                 LevelSongRest = 2.0, LevelSongReplaced = LevelSongSeconds + 1.6;
const int DenseVolumes[] = {80, 100, 127};

MidiTest::Bytes LevelSong() {
    std::vector<TimedEvent> events = {{0, 0xC0, 0, 0}};
    MidiTest::Note(events, static_cast<std::uint32_t>(NoteAt * TicksPerSecond), TicksPerSecond / 2, 0, 60,
                   100);
    for (int i = 0; i < 3; ++i)
        MidiTest::DenseBars(events, static_cast<std::uint32_t>((DenseAt + i * BarSeconds) * TicksPerSecond),
                            1, DenseVolumes[i]);
    return MidiTest::SongOf(std::move(events),
                            static_cast<std::uint32_t>((LevelSongSeconds + LevelSongRest) * TicksPerSecond),
                            250000);
}

// Music rows 1 and 2: held tones (MidiTest::HeldTone) on these keys.
constexpr int ToneKeys[2] = {70, 78};
// Music at volume 100 plays at the master volume -12.
constexpr int MusicAt100 = -12;
// The game frame from which the sound font is read, and the most frames the game waits for its
// first song to play.
constexpr int FontAtFrame = 20, MostFontFrames = 600;
// The fade-in of the first song in TimGM6mb's run, and the frame from which its font is read.
constexpr int FirstFadeFrames = 60, FadedFontAtFrame = 40;

// The common event's commands: play music row 1 (faded in over firstFade frames), wait until it
// plays and let it play; then, in TimGM6mb's run, the level song (row 0) into its last rest; then row 2
// in its place, its volume down to 50 and back (each over three frames), a fade out of 30 frames to a
// stop, row 1 faded in over 30 frames, a stop, row 1 again, its volume to 0 (the music is paused) and
// back; and end the game. frames: the most frames it takes.
std::string Commands(bool levelSong, int firstFade, int& frames) {
    std::string commands = "[";
    frames = 0;
    const auto add = [&](const std::string& ints) { commands += "{\"Ints\": [" + ints + "]}, "; };
    const auto play = [&](int row, int fade) {
        add("140, " + std::to_string((row < 0 ? 0xFFFF : row) << 8) + ", " + std::to_string(fade));
    };
    const auto wait = [&](int count) {
        add("180, " + std::to_string(count));
        frames += count;
    };
    const auto volume = [&](int percent) { add("121, 9000095, " + std::to_string(percent) + ", 0, 0"); };
    // Between changes, enough frames for the checks' stretches of the music's own (ChangeFrames and
    // OwnFrames, 14 frames together).
    play(1, firstFade);
    commands += MusicGame::WaitUntilMusicPlays(MostFontFrames) + ", ";
    frames += MostFontFrames;
    wait(25 + firstFade * 3 / 2);
    if (levelSong) {
        play(0, 0);
        wait(static_cast<int>(LevelSongReplaced * 60));
    }
    play(2, 0);
    wait(25);
    volume(50);
    wait(20);
    volume(100);
    wait(20);
    play(-1, 30);
    wait(35);
    play(1, 30);
    wait(40);
    play(-1, 0);
    wait(15);
    play(1, 0);
    wait(25);
    volume(0);
    wait(20);
    volume(100);
    wait(25);
    commands += R"({"Ints": [121, 2000001, 1, 0, 0]}, {"Ints": [175]}])";
    return commands;
}

// A game's run with a sound font: its capture, and how it ended.
struct FontRun {
    std::string Font;
    bool LevelSong = false;
    // The frames of the first song's fade-in (0: none).
    int FirstFade = 0;
    int Status = -1;
    std::string Output;
    MidiTest::Sides Sound;
    // The first start of each tone (rows 1 and 2) with the font, played in the test's own process.
    MidiTest::Sides FirstStarts[2];
};

// Builds the game of the run (the game builder scrambles with a state of its own: one at a time).
void BuildGame(const FontRun& run, const std::filesystem::path& game, int& frames) {
    GameJson::Json description =
        MusicGame::MidiDescription(Commands(run.LevelSong, run.FirstFade, frames), "BGM/level.mid");
    GameJson::Json& rows =
        GameRunSupport::GameFileData(description, "BasicData/SysDataBase.dat")["Types"][1]["Rows"];
    rows[0]["Ints"][0] = 100;
    for (const char* file : {"BGM/low.mid", "BGM/high.mid"})
        rows.push_back({{"Strings", {file}}, {"Ints", {100, 0, 0}}});
    GameJson::BuildGameFolder(description, game, game);
    TestSupport::WriteBytes(game / "Data/BGM/level.mid", LevelSong(), TestSupport::Folders::Made);
    TestSupport::WriteBytes(game / "Data/BGM/low.mid", MidiTest::HeldTone(ToneKeys[0]));
    TestSupport::WriteBytes(game / "Data/BGM/high.mid", MidiTest::HeldTone(ToneKeys[1]));
}

void RunFontGame(FontRun& run, const std::filesystem::path& game, int frames) {
    run.Status = GameRunSupport::RunPlayer(
        game,
        "ZOLK_EXIT_AFTER_FRAMES=" + std::to_string(frames + 10) +
            " ZOLK_AUDIO_CAPTURE=capture.wav ZOLK_MIDI_SOUNDFONT=" + run.Font +
            " ZOLK_MIDI_FONT_AT_FRAME=" + std::to_string(run.FirstFade > 0 ? FadedFontAtFrame : FontAtFrame),
        "", 120);
    run.Output = TestSupport::ReadText(game / "output.txt");
    const std::string capture = TestSupport::ReadText(game / "capture.wav");
    run.Sound.Left = CapturedTones::Side(capture, 0);
    run.Sound.Right = CapturedTones::Side(capture, 1);
}

// Both sides of what the device mixes from its clients before this one.
struct Recorder final : Audio::DeviceClient {
    MidiTest::Sides Sound;
    void Render(float* mix, int frames) override {
        for (int i = 0; i < frames; ++i) {
            Sound.Left.push_back(mix[i * 2]);
            Sound.Right.push_back(mix[i * 2 + 1]);
        }
    }
};

// Each tone's first start with the font: played at once, at volume 100, by a sequencer of its own
// on the device's virtual clock. The device may be held open meanwhile (by the library, started for
// the whole process by a suite before): what a stopped tone leaves is played out before the next.
void PlayFirstStarts(FontRun& run) {
    Audio::Testing::SetVirtualClock(true);
    ASSERT_TRUE(Audio::Testing::VirtualClock());
    {
        const std::unique_ptr<Midi::Sequencer> sequencer = Midi::Sequencer::Create(run.Font);
        ASSERT_TRUE(sequencer->Prepare());
        sequencer->SetVolume(MusicAt100);
        for (int tone = 0; tone < 2; ++tone) {
            const MidiTest::Bytes song = MidiTest::HeldTone(ToneKeys[tone]);
            ASSERT_TRUE(sequencer->Play(Midi::PrepareSong(song.data(), song.size()), 0, true, 0));
            Midi::Testing::Settle();
            Recorder recorder;
            Audio::AttachClient(&recorder);
            Audio::Testing::AdvanceFrames(4096);
            Audio::DetachClient(&recorder);
            run.FirstStarts[tone] = std::move(recorder.Sound);
            sequencer->Stop();
            Midi::Testing::Settle();
            Audio::Testing::AdvanceFrames(Audio::EndingFrames);
        }
    }
    Midi::Testing::Settle();
    Audio::Testing::SetVirtualClock(false);
}

// Frames of silence that part two stretches of sound in a capture.
constexpr std::size_t StretchGap = 128;

// Where the level song starts in a run's capture: it follows the first tone after a silence, and
// its time is found by its note.
std::size_t LevelSongStart(const MidiTest::Sides& sound) {
    const std::vector<MidiTest::Stretch> stretches = MidiTest::SoundStretches(sound, 0, StretchGap);
    if (stretches.size() < 2) return 0;
    std::size_t onset = stretches[1].From;
    while (onset < sound.Size() && std::fabs(sound.Left[onset]) < 0.01f) ++onset;
    return onset - static_cast<std::size_t>(NoteAt * Rate);
}

// A song faded in over fade frames, which started once its sound font was read (from the fade's
// 40th frame on), rises from silence as the fade's volumes do from their start: it reaches half its
// steady level (that of its last 0.3 s) where the fade's gain reaches half its last (near the fade's
// end, at 55 of 60 frames), and not much later. The fade's volumes come at the pace of the game's
// frames, which a busy machine holds up while the font is read (their 60 frames have taken 1.3 s of
// the capture): the bound after allows for frames half again as long as a 60th of a second.
void ExpectFadedInFromSilence(const MidiTest::Sides& sound, MidiTest::Stretch song, int fade) {
    constexpr std::size_t Window = Rate / 20, Frame = Rate / 60, Tail = Rate * 3 / 10;
    ASSERT_GT(song.To - song.From, static_cast<std::size_t>(fade) * Frame + 2 * Tail);
    const double steady = MidiTest::Level(sound, song.To - Tail, Tail);
    EXPECT_LT(MidiTest::Level(sound, song.From, Window), 0.1 * steady);
    std::size_t half = song.From;
    while (half < song.To && MidiTest::Level(sound, half, Window) < 0.5 * steady) half += Window;
    const double seconds = static_cast<double>(half - song.From) / Rate;
    EXPECT_GT(seconds, 0.6 * fade / 60.0);
    EXPECT_LT(seconds, 1.8 * fade / 60.0);
}

class MidiMusicGame : public testing::Test {
protected:
    // One run for each installed font, the runs side by side.
    static void SetUpTestSuite() {
        folder_ = std::make_unique<TestSupport::TempFolder>("zolk-midi-game");
        runs_.clear();
        for (const char* font : {MidiTest::TimGm6mbFont, MidiTest::FluidR3Font})
            if (std::filesystem::exists(font))
                runs_.push_back({.Font = font,
                                 .LevelSong = font == MidiTest::TimGm6mbFont,
                                 .FirstFade = font == MidiTest::TimGm6mbFont ? FirstFadeFrames : 0,
                                 .Output = {},
                                 .Sound = {},
                                 .FirstStarts = {}});
        std::vector<std::thread> players;
        for (std::size_t i = 0; i < runs_.size(); ++i) {
            const std::filesystem::path game = folder_->Path() / ("game" + std::to_string(i));
            int frames = 0;
            BuildGame(runs_[i], game, frames);
            players.emplace_back(RunFontGame, std::ref(runs_[i]), game, frames);
        }
        for (FontRun& run : runs_) PlayFirstStarts(run);
        for (std::thread& player : players) player.join();
    }
    static void TearDownTestSuite() { folder_.reset(); }

    void SetUp() override {
        if (!Win32::MidiLibraryPresent() || runs_.empty())
            GTEST_SKIP() << "no General MIDI sound font installed";
    }

    static std::unique_ptr<TestSupport::TempFolder> folder_;
    static std::vector<FontRun> runs_;
};

std::unique_ptr<TestSupport::TempFolder> MidiMusicGame::folder_;
std::vector<FontRun> MidiMusicGame::runs_;

TEST_F(MidiMusicGame, DenseMusicStaysBelowFullScaleAndASingleNoteIsHeard) {
    const FontRun& run = runs_.front();
    if (!run.LevelSong) GTEST_SKIP() << MidiTest::TimGm6mbFont << " is not installed";
    ASSERT_EQ(run.Status, 0) << run.Output;
    EXPECT_EQ(run.Output, "");
    const std::vector<float>& left = run.Sound.Left;
    const std::vector<float>& right = run.Sound.Right;
    const double start = static_cast<double>(LevelSongStart(run.Sound)) / Rate;
    ASSERT_GT(start, 0.0);
    ASSERT_GE(left.size(), static_cast<std::size_t>((start + LevelSongSeconds) * Rate));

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
    // The note peaks at about 0.096 with TimGM6mb, as without the level control.
    EXPECT_GT(peak(NoteAt - 0.1, DenseAt - 0.1), 0.085f);
    // Music at volume 100 plays at half the synthesizer's level (-6 dB): its ceiling is that of
    // the level control, halved.
    const double ceiling = Midi::Dynamics::Ceiling * std::pow(10, MusicAt100 / 40.0) + 1.0 / 32768;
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

TEST_F(MidiMusicGame, ChangesMakeNoClickAndEveryStartKeepsItsAttackWithEachFont) {
    for (const FontRun& run : runs_) {
        SCOPED_TRACE(run.Font);
        ASSERT_EQ(run.Status, 0) << run.Output;
        EXPECT_EQ(run.Output, "");
        const MidiTest::Sides& sound = run.Sound;
        // The stretches of sound: the first tone; the level song's (in TimGM6mb's run); the second
        // tone with its volume changes and its fade out; the first tone faded in; played again;
        // and resumed. A song that replaces another waits for its volume and starts after the other's
        // fade-out, in a later block of the device: silent frames lie between them.
        const std::vector<MidiTest::Stretch> stretches = MidiTest::SoundStretches(sound, 0, StretchGap);
        ASSERT_EQ(stretches.size(), run.LevelSong ? 6u : 5u);
        const std::size_t level = run.LevelSong ? 1 : 0;
        const MidiTest::Stretch first = stretches[0], second = stretches[level + 1],
                                playedAgain = stretches[level + 3];

        if (run.FirstFade == 0)
            EXPECT_EQ(MidiTest::AttackDiffers(run.FirstStarts[0], 0, sound, first.From), "")
                << "the first song";
        else
            ExpectFadedInFromSilence(sound, first, run.FirstFade);
        EXPECT_EQ(MidiTest::AttackDiffers(run.FirstStarts[1], 0, sound, second.From), "")
            << "the replacing song";
        EXPECT_EQ(MidiTest::AttackDiffers(run.FirstStarts[0], 0, sound, playedAgain.From), "")
            << "the song played again";
        // Every stretch but the level song's makes no click; the first frames of a start, whose steps
        // are those of the song's attack, are the attack's check.
        for (std::size_t i = 0; i < stretches.size(); ++i) {
            if (run.LevelSong && i == level) continue;
            const bool attack = i == 0 || i == level + 1 || i == level + 3;
            EXPECT_EQ(MidiTest::ClicksIn(sound, stretches[i].From + (attack ? MidiTest::ChangeFrames : 0),
                                         stretches[i].To),
                      "")
                << "stretch " << i;
        }
    }
}

} // namespace
#endif
