// The MIDI sequencer on all its threads at once: the game's thread (and a second one of the game)
// asking for songs while the sequencer's own thread reads the sound font, starts, attaches and
// cleans, and the audio device's own thread renders, on SDL's dummy driver, in real time; and the
// sequencer destroyed in the middle of that work. Built into the ThreadSanitizer program too
// (cmake/StressTests.cmake), where a race or a lock-order inversion among them is reported.
#include "platform/audio/AudioDevice.h"
#include "platform/audio/AudioTesting.h"
#include "platform/midi/MidiLibrary.h"
#include "platform/midi/MidiSequencer.h"
#include "platform/midi/MidiTesting.h"
#include "platform/midi/SmfScan.h"

#include "MidiTestSupport.h"

#include "tests/Library/Main/SoundTestSupport.h"
#include "tests/TestSupport/FileContents.h"
#include "tests/TestSupport/ScopedEnvironment.h"
#include "tests/TestSupport/TempFolder.h"
#include "tests/TestSupport/WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace MidiTest;
using Midi::Sequencer;
using State = Sequencer::State;

// A waited-for change that takes milliseconds (the device renders a block every 11.6 ms) fails a
// test only when it has not come after this long: a hang, not a slow machine.
constexpr int HangSeconds = 20;

// A song as the sequencer takes it, with its file and length.
struct Song {
    std::shared_ptr<const Midi::Song> Prepared;
    MidiTest::Bytes File;
    std::int64_t LengthMs = 0;
};

Song Scanned(MidiTest::Bytes file) {
    Song song;
    song.Prepared = Midi::PrepareSong(file.data(), file.size());
    EXPECT_NE(song.Prepared, nullptr);
    if (song.Prepared != nullptr)
        song.LengthMs = Midi::TicksToMs(song.Prepared->Info, song.Prepared->Info.TotalTicks);
    song.File = std::move(file);
    return song;
}

// The audio device on SDL's dummy driver, whose thread pulls blocks in real time as a sound card's
// would, and the TimGM6mb sound font. Each test starts and ends with the device closed.
class MidiThreads : public testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(TimGm6mbFont)) GTEST_SKIP() << TimGm6mbFont << " is not installed";
        Audio::Testing::SetVirtualClock(false);
        ASSERT_FALSE(Audio::Testing::DeviceOpen()) << "a test before left the audio device open";
        // Without a device the songs are dropped at once, and nothing here is worth waiting for.
        if (Audio::AttachClient(&probe_) != 0) GTEST_SKIP() << "no audio device";
        Audio::DetachClient(&probe_);
        ASSERT_FALSE(Audio::Testing::DeviceOpen());
    }
    // Once the sequencers' own threads are done, none of them holds the device: it has closed.
    static void ExpectDeviceLetGo() {
        Midi::Testing::Settle();
        EXPECT_FALSE(Audio::Testing::DeviceOpen());
        EXPECT_EQ(Audio::Testing::ClientCount(), 0);
    }
    // Waits until the device has rendered the sequencer's current song past its start.
    static void WaitUntilSounding(Sequencer& sequencer) {
        EXPECT_TRUE(TestSupport::WaitUntil([&] { return sequencer.PositionMs() > 0; }, HangSeconds))
            << "the song never sounded";
    }

    struct Silent final : Audio::DeviceClient {
        void Render(float*, int) override {}
    };
    Silent probe_;
    // A looped dense song of a bar (1.5 s), and a melody of three quarters (1.5 s).
    const Song dense_ = Scanned(DenseSong(100));
    const Song melody_ = Scanned(Melody({60, 64, 67}));
};

// What the game asks for, one step at a time.
enum class Ask { PlayDense, PlayMelodyFrom500, Pause, Resume, Stop, Loud, Quiet, Silent, Faster, Slower };

// The state each request leaves, whatever the sequencer's threads do meanwhile.
State After(Ask ask, State before) {
    switch (ask) {
    case Ask::PlayDense:
    case Ask::PlayMelodyFrom500:
        return State::Playing;
    case Ask::Stop:
        return State::Stopped;
    case Ask::Pause:
        return before == State::Playing ? State::Paused : before;
    case Ask::Resume:
        return before == State::Paused ? State::Playing : before;
    default:
        return before;
    }
}

// From the moment it is made, while its thread reads the sound font and then while the device
// renders, a sequencer is asked for songs, replacements (of songs that sounded and of songs that
// never did), volumes (silent ones too, which hold a new song at its start), tempos, pauses,
// resumes and stops, hundreds of times. Each request leaves the state it asks for and a position
// within the song; stopped at last, the sequencer lets the device go. A song played after all that
// still plays to its end, and is reported ended, once.
TEST_F(MidiThreads, RequestsFromTheStartWhileTheFontLoadsAndTheDeviceRenders) {
    // clang-format off
    const Ask steps[] = {
        Ask::PlayDense, Ask::Quiet, Ask::PlayMelodyFrom500, Ask::Pause, Ask::Loud, Ask::Resume,
        Ask::Faster, Ask::PlayDense, Ask::Stop, Ask::Silent, Ask::PlayDense, Ask::Pause, Ask::Stop,
        Ask::Resume, Ask::Loud, Ask::PlayMelodyFrom500, Ask::Slower, Ask::PlayMelodyFrom500, Ask::Pause,
        Ask::PlayDense};
    // clang-format on
    const std::unique_ptr<Sequencer> sequencer = Sequencer::Create(TimGm6mbFont);
    ASSERT_NE(sequencer, nullptr);
    sequencer->LoadInBackground();
    // Another thread of the game waits for the font (-1 while it loads, then 1 when it loaded), so
    // that the requests go on for as long as it loads, and then for a number of rounds with the
    // device rendering.
    std::atomic<int> loaded{-1};
    std::thread waiter([&] { loaded = sequencer->Prepare() ? 1 : 0; });
    constexpr int MostRoundsWhileLoading = 500, RoundsLoaded = 24;
    constexpr auto BlockAndMore = std::chrono::milliseconds(15);
    State expected = State::Stopped;
    auto checkPosition = [&] {
        const std::int64_t at = sequencer->PositionMs();
        EXPECT_GE(at, 0);
        EXPECT_LE(at, std::max(dense_.LengthMs, melody_.LengthMs));
    };
    for (int round = 0, loadedAt = -1;
         round < MostRoundsWhileLoading && (loadedAt < 0 || round - loadedAt < RoundsLoaded); ++round) {
        if (loadedAt < 0 && loaded >= 0) loadedAt = round;
        for (std::size_t step = 0; step < std::size(steps); ++step) {
            // Requests follow each other at once, but some come after the device has rendered a
            // block (where the sequencer sounds) since the request before, each in turn: two a round
            // after a plain wait, where the calling thread takes no lock (had a request not taken
            // the sequencer's lock, ThreadSanitizer would see the two threads touch the same data
            // with nothing ordering them), and one after the game has looked at the sequencer every
            // millisecond meanwhile, as the sequencer's threads take up what it was asked for (and
            // change nothing of what the game sees but the position).
            const std::size_t turn = (step + static_cast<std::size_t>(round)) % std::size(steps);
            if (turn == 0 || turn == 10) std::this_thread::sleep_for(BlockAndMore);
            for (int ms = 0; turn == 5 && ms < BlockAndMore.count(); ++ms) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                ASSERT_EQ(sequencer->GetState(), expected) << "round " << round << ", step " << step;
                checkPosition();
            }
            const Ask ask = steps[step];
            switch (ask) {
            case Ask::PlayDense:
                ASSERT_TRUE(sequencer->Play(dense_.Prepared, 0, true, 0));
                break;
            case Ask::PlayMelodyFrom500:
                ASSERT_TRUE(sequencer->Play(melody_.Prepared, 500, false, 2));
                break;
            case Ask::Pause:
                sequencer->Pause();
                break;
            case Ask::Resume:
                sequencer->Resume();
                break;
            case Ask::Stop:
                sequencer->Stop();
                break;
            case Ask::Loud:
                sequencer->SetVolume(0);
                break;
            case Ask::Quiet:
                sequencer->SetVolume(-40);
                break;
            case Ask::Silent:
                sequencer->SetVolume(-127);
                break;
            case Ask::Faster:
                sequencer->SetTempo(1.5);
                break;
            case Ask::Slower:
                sequencer->SetTempo(0.75);
                break;
            }
            expected = After(ask, expected);
            ASSERT_EQ(sequencer->GetState(), expected) << "round " << round << ", step " << step;
            checkPosition();
        }
    }
    waiter.join();
    ASSERT_EQ(loaded, 1);
    sequencer->Stop();
    EXPECT_EQ(sequencer->GetState(), State::Stopped);
    EXPECT_EQ(sequencer->PositionMs(), 0);
    ExpectDeviceLetGo();

    // The sequencer still plays a song whole, to its end.
    struct Ending {
        std::mutex Mutex;
        std::condition_variable Signal;
        int Count = 0;
    } ending;
    sequencer->SetEndHandler(
        [](void* context) {
            auto& ending = *static_cast<Ending*>(context);
            std::lock_guard guard(ending.Mutex);
            ++ending.Count;
            ending.Signal.notify_all();
        },
        &ending);
    sequencer->SetVolume(-12);
    sequencer->SetTempo(4.0);
    ASSERT_TRUE(sequencer->Play(melody_.Prepared, 0, false, 0));
    {
        std::unique_lock lock(ending.Mutex);
        EXPECT_TRUE(ending.Signal.wait_for(lock, std::chrono::seconds(HangSeconds), [&] {
            return ending.Count > 0;
        })) << "the song never ended";
    }
    EXPECT_TRUE(sequencer->Finished());
    EXPECT_EQ(sequencer->PositionMs(), melody_.LengthMs);
    sequencer->Stop();
    EXPECT_EQ(sequencer->GetState(), State::Stopped);
    ExpectDeviceLetGo();
    std::lock_guard guard(ending.Mutex);
    EXPECT_EQ(ending.Count, 1);
}

// The library's functions are called from two threads of the game at once, as the game's own
// thread plays and pauses songs while a fade on another turns the volume and stops the music at
// its end, both reading the status; and a song is registered anew and deleted while it plays. Every
// status read is one the calls could have left, and once stopped the device is let go.
TEST_F(MidiThreads, TwoThreadsOfTheGameCallTheLibraryAtOnce) {
    // The library's sequencer is made at its first opening in the process, with the sound font
    // found then.
    const TestSupport::ScopedEnvironment font("ZOLK_MIDI_SOUNDFONT", TimGm6mbFont);
    ASSERT_EQ(Win32::GGS4OpenDevice(-1, nullptr), Win32::GGS4_OK);
    auto add = [](const Song& song, int item) {
        return Win32::GGS4AddListFromMemory(song.File.data(), static_cast<int>(song.File.size()), 1, item);
    };
    ASSERT_EQ(add(dense_, 1), Win32::GGS4_OK);
    ASSERT_EQ(add(melody_, 2), Win32::GGS4_OK);
    const std::int64_t longest = std::max(dense_.LengthMs, melody_.LengthMs);
    // A status the library can give: a state, a list number while a song plays, a time within it,
    // a volume that was set.
    auto checkStatus = [&](const char* who) {
        Win32::GGS4_PLAYER_STATUS status{};
        ASSERT_EQ(Win32::GGS4GetPlayerStatus(&status, sizeof status), Win32::GGS4_OK);
        EXPECT_TRUE(status.State == Win32::GGS4_STATE_STOPPED || status.State == Win32::GGS4_STATE_PLAYING ||
                    status.State == Win32::GGS4_STATE_PAUSED)
            << who << ": state " << status.State;
        if (status.State != Win32::GGS4_STATE_STOPPED) {
            EXPECT_TRUE(status.ListNumber == 1 || status.ListNumber == 2)
                << who << ": item " << status.ListNumber;
            EXPECT_GE(status.Time, 0) << who;
            EXPECT_LE(status.Time, longest) << who;
        }
        EXPECT_GE(status.MasterVolume, -127) << who;
        EXPECT_LE(status.MasterVolume, 0) << who;
    };
    // Each thread's calls of a round come after a pause, in which the other thread's calls come:
    // had a call not taken the library's lock, ThreadSanitizer would see the two threads touch the
    // same data with nothing ordering them.
    constexpr int Rounds = 200;
    constexpr auto Pause = std::chrono::milliseconds(1);
    std::thread fade([&] {
        for (int round = 0; round < Rounds; ++round) {
            std::this_thread::sleep_for(Pause);
            // Fades out over fifteen rounds, and stops the music on the sixteenth.
            if (round % 16 == 15)
                Win32::GGS4Stop(0);
            else
                Win32::GGS4SetMasterVolume(-8 * (round % 16) - 7);
            checkStatus("fade");
        }
    });
    for (int round = 0; round < Rounds; ++round) {
        std::this_thread::sleep_for(Pause);
        switch (round % 10) {
        case 0:
            EXPECT_EQ(Win32::GGS4Play(Win32::GGS4_PLAY_LOOP, 1, 0, 0, 0), Win32::GGS4_OK);
            break;
        case 2:
            Win32::GGS4Pause();
            break;
        case 3:
            Win32::GGS4Restart();
            break;
        case 4:
            EXPECT_EQ(Win32::GGS4Play(0, 2, 250, 0, -3), Win32::GGS4_OK);
            break;
        // The playing song's data replaced in the list: it plays on from its own copy.
        case 5:
            EXPECT_EQ(add(melody_, 2), Win32::GGS4_OK);
            break;
        case 6:
            Win32::GGS4SetMasterTempo(round % 20 == 6 ? 2.0f : 1.0f);
            break;
        // Deleted while it plays: it stops.
        case 8:
            Win32::GGS4DeleteListItem(2);
            EXPECT_EQ(add(melody_, 2), Win32::GGS4_OK);
            break;
        default:
            break;
        }
        checkStatus("game");
    }
    fade.join();
    Win32::GGS4Stop(0);
    Win32::GGS4SetMasterTempo(1.0f);
    Win32::GGS4SetMasterVolume(0);
    Win32::GGS4_PLAYER_STATUS status{};
    ASSERT_EQ(Win32::GGS4GetPlayerStatus(&status, sizeof status), Win32::GGS4_OK);
    EXPECT_EQ(status.State, Win32::GGS4_STATE_STOPPED);
    EXPECT_EQ(status.ListNumber, 0);
    Win32::GGS4ClearList();
    ExpectDeviceLetGo();
}

// A sequencer destroyed in the middle of any of its work ends its thread, lets the device go
// (which closes, being left with no client) and leaves nothing that runs on: while its sound font
// is held back or being read, with a song waiting for it, while a song sounds, while a stopped or
// replaced song fades out, and while its thread renders away a dropped song's end.
TEST_F(MidiThreads, ASequencerDestroyedInTheMiddleOfItsWorkLetsEverythingGo) {
    auto playDenseUntilSounding = [&](Sequencer& s) {
        ASSERT_TRUE(s.Play(dense_.Prepared, 0, true, 0));
        WaitUntilSounding(s);
    };
    const struct {
        const char* When;
        std::function<void(Sequencer&)> Before;
    } cases[] = {
        {"as it starts reading its font", [](Sequencer& s) { s.LoadInBackground(); }},
        {"while it reads its font",
         [](Sequencer& s) {
             s.LoadInBackground();
             std::this_thread::sleep_for(std::chrono::milliseconds(5));
         }},
        {"with a song waiting for its font",
         [&](Sequencer& s) {
             s.LoadInBackground();
             ASSERT_TRUE(s.Play(dense_.Prepared, 0, true, 0));
         }},
        {"with a song waiting for its font held back",
         [&](Sequencer& s) {
             Midi::Testing::HoldLoading(true);
             s.LoadInBackground();
             ASSERT_TRUE(s.Play(dense_.Prepared, 0, true, 0));
         }},
        {"while a song sounds", playDenseUntilSounding},
        {"while a stopped song fades out",
         [&](Sequencer& s) {
             playDenseUntilSounding(s);
             s.Stop();
         }},
        {"while a replaced song fades out",
         [&](Sequencer& s) {
             playDenseUntilSounding(s);
             ASSERT_TRUE(s.Play(melody_.Prepared, 0, false, 0));
         }},
        {"while a dropped song's end is rendered away",
         [&](Sequencer& s) {
             playDenseUntilSounding(s);
             ASSERT_TRUE(s.Play(melody_.Prepared, 0, false, 0));
             WaitUntilSounding(s);
         }},
        {"while a paused song fades out",
         [&](Sequencer& s) {
             playDenseUntilSounding(s);
             s.Pause();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.When);
        std::unique_ptr<Sequencer> sequencer = Sequencer::Create(TimGm6mbFont);
        ASSERT_NE(sequencer, nullptr);
        c.Before(*sequencer);
        sequencer.reset();
        Midi::Testing::HoldLoading(false);
        ExpectDeviceLetGo();
    }
}

// A sound font of one preset over one instrument over a sample of eight frames (and the 46 frames of
// silence the format wants after a sample), each list ending in its terminal record: FluidSynth reads
// it in well under a millisecond, where it takes a tenth of a second and more for TimGM6mb.
MidiTest::Bytes TinySoundFont() {
    using VaVorTest::Put16, VaVorTest::Put32, VaVorTest::PutChunk, VaVorTest::PutText;
    auto putName = [](MidiTest::Bytes& out, const char* name) {
        const std::size_t at = out.size();
        out.resize(at + 20, 0);
        std::memcpy(&out[at], name, std::strlen(name));
    };
    auto list = [](const char* type, const MidiTest::Bytes& chunks) {
        MidiTest::Bytes body, out;
        PutText(body, type);
        body.insert(body.end(), chunks.begin(), chunks.end());
        PutChunk(out, "LIST", body);
        return out;
    };
    MidiTest::Bytes info, data, presets, bags, modulators(10, 0), presetZone, instruments, instrumentZone,
        samples;
    PutChunk(info, "ifil", {2, 0, 1, 0});
    PutChunk(data, "smpl", MidiTest::Bytes(2 * (8 + 46), 0));
    // Bank 0, program 0, its zones from bag 0; the terminal's from bag 1.
    for (const std::uint32_t bag : {0u, 1u}) {
        putName(presets, bag == 0 ? "Tiny" : "EOP");
        for (const std::uint32_t field : {0u, 0u, bag}) Put16(presets, field);
        for (int i = 0; i < 3; ++i) Put32(presets, 0);
        putName(instruments, bag == 0 ? "Tiny" : "EOI");
        Put16(instruments, bag);
        // The zones' generators from 0 (then 1), their modulators from 0.
        Put16(bags, bag);
        Put16(bags, 0);
    }
    // The preset's zone plays instrument 0, whose zone plays sample 0; then the terminals.
    for (const std::uint32_t generator : {41u, 0u, 0u, 0u}) Put16(presetZone, generator);
    for (const std::uint32_t generator : {53u, 0u, 0u, 0u}) Put16(instrumentZone, generator);
    // Frames 0 to 8, looped whole, at 44,100 Hz, key 60, mono; then the terminal.
    putName(samples, "Tiny");
    for (const std::uint32_t field : {0u, 8u, 0u, 8u, 44100u}) Put32(samples, field);
    samples.insert(samples.end(), {60, 0});
    Put16(samples, 0);
    Put16(samples, 1);
    samples.resize(samples.size() + 46, 0);
    MidiTest::Bytes hydra;
    PutChunk(hydra, "phdr", presets);
    PutChunk(hydra, "pbag", bags);
    PutChunk(hydra, "pmod", modulators);
    PutChunk(hydra, "pgen", presetZone);
    PutChunk(hydra, "inst", instruments);
    PutChunk(hydra, "ibag", bags);
    PutChunk(hydra, "imod", modulators);
    PutChunk(hydra, "igen", instrumentZone);
    PutChunk(hydra, "shdr", samples);
    MidiTest::Bytes form, font;
    PutText(form, "sfbk");
    for (const MidiTest::Bytes& part : {list("INFO", info), list("sdta", data), list("pdta", hydra)})
        form.insert(form.end(), part.begin(), part.end());
    PutChunk(font, "RIFF", form);
    return font;
}

// Sequencers go at moments spread over their font's read, and then, round after round, about its end:
// each round's moment follows where the read ended in the rounds before, as a sequencer stopped as
// the exit stops it tells (it loaded when its read ended first), in steps that grow while it tells
// the same and shrink once it tells the other. Every other sequencer is destroyed there, the others
// are stopped and destroyed later; the next round starts once the read let go has ended. None
// touches a synthesizer that its read freed (AddressSanitizer, and ThreadSanitizer in the stress
// program, which makes many more rounds), and none leaves anything running. The font is a tiny one,
// so that the rounds are cheap.
TEST_F(MidiThreads, SequencersThatGoAtEveryMomentOfTheirFontsReadLeaveItsSynthesizerToOneSide) {
#if defined(__SANITIZE_THREAD__)
    constexpr int Rounds = 100;
#else
    constexpr int Rounds = 8;
#endif
    constexpr int SpreadRounds = 4, MostRounds = 10 * Rounds;
    const TestSupport::TempFolder folder("zolk-font");
    const std::string font = (folder.Path() / "tiny.sf2").string();
    TestSupport::WriteBytes(font, TinySoundFont());
    using Clock = std::chrono::steady_clock;
    using Us = std::chrono::microseconds;
    auto loadTime = [&font] {
        const std::unique_ptr<Sequencer> sequencer = Sequencer::Create(font);
        const Clock::time_point start = Clock::now();
        EXPECT_TRUE(sequencer->Prepare()) << "FluidSynth refused the tiny sound font";
        return std::chrono::duration_cast<Us>(Clock::now() - start);
    };
    loadTime(); // the first also opens FluidSynth
    const Us load = loadTime(), leastStep = std::max(load / 64, Us(1));
    Us moment = load, step = leastStep;
    // The outcomes of the sequencers stopped about the end: before the read ended, after it.
    int before = 0, after = 0;
    bool lastLoaded = true;
    for (int round = 0; round < MostRounds && (round < Rounds || before == 0 || after == 0); ++round) {
        const bool destroyed = round % 2 == 0;
        const bool spread = round < SpreadRounds;
        bool loaded = false;
        std::unique_ptr<Sequencer> sequencer = Sequencer::Create(font);
        const Clock::time_point start = Clock::now();
        const Us at = spread ? load * round / SpreadRounds : moment;
        sequencer->LoadInBackground();
        // Slept to within a millisecond of the moment, and spun for the rest, to meet it closely.
        std::this_thread::sleep_until(start + at - std::chrono::milliseconds(1));
        while (Clock::now() - start < at) std::this_thread::yield();
        if (destroyed) {
            sequencer.reset();
        } else {
            sequencer->StopWorker();
            loaded = sequencer->Prepare();
            sequencer.reset();
        }
        Midi::Testing::Settle();
        if (destroyed || spread) continue;
        ++(loaded ? after : before);
        step = loaded == lastLoaded ? step * 2 : std::max(step / 2, leastStep);
        lastLoaded = loaded;
        moment = loaded ? std::max(moment - step, Us(0)) : moment + step;
    }
    ExpectDeviceLetGo();
    EXPECT_GT(before, 0) << "no sequencer was stopped about the end of its read, before it";
    EXPECT_GT(after, 0) << "no sequencer was stopped about the end of its read, after it";
}

} // namespace
