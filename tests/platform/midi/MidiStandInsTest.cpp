// The MIDI stand-ins: the checking scan of standard MIDI files and its tempo map, the MIDI
// library found beside the program (and absent without a sound font), its songs rendered into
// the audio device's capture, and the MCI sequencer with its end notification.
#include "platform/audio/AudioDevice.h"
#include "platform/audio/AudioTesting.h"
#include "platform/midi/Mci.h"
#include "platform/midi/MidiLibrary.h"
#include "platform/midi/MidiSequencer.h"
#include "platform/midi/MidiTesting.h"
#include "platform/midi/SmfScan.h"
#include "platform/midi/SongEvents.h"
#include "platform/win32/Win32Text.h"
#include "platform/win32/Win32Window.h"

#include "MidiChangeChecks.h"
#include "MidiTestSupport.h"

#include "tests/TestSupport/FileContents.h"
#include "tests/TestSupport/ScopedEnvironment.h"
#include "tests/TestSupport/TempFolder.h"
#include "tests/engine/frame/CapturedTones.h"
#include "tests/platform/win32/Win32TestWindows.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using namespace MidiTest;
namespace fs = std::filesystem;

// ---- The scan ----

TEST(SmfScan, AcceptsWellFormedSongsAndMeasuresThem) {
    Midi::SongInfo info;
    const Bytes melody = Melody({60, 62, 64, 65});
    ASSERT_TRUE(Midi::ScanSmf(melody.data(), melody.size(), info));
    EXPECT_EQ(info.Format, 0);
    EXPECT_EQ(info.TrackCount, 1);
    EXPECT_EQ(info.TicksPerQuarter, 480);
    EXPECT_EQ(info.TotalTicks, 4 * 480);
    EXPECT_EQ(Midi::TicksToMs(info, info.TotalTicks), 2000);

    // Format 1: a tempo track and a note track with running status; an unknown chunk is skipped.
    Bytes tempoTrack, notes;
    Tempo(tempoTrack, 0, 500000);
    Tempo(tempoTrack, 960, 1000000);
    EndOfTrack(tempoTrack);
    Event(notes, 0, {0x90, 60, 90});
    Event(notes, 100, {64, 90}); // running status
    Event(notes, 1900, {0xE0, 0x00, 0x40});
    EndOfTrack(notes);
    const Bytes song =
        Join({Header(1, 2, 480), Track(tempoTrack), Bytes{'X', 'Y', 'Z', 'W', 0, 0, 0, 1, 7}, Track(notes)});
    ASSERT_TRUE(Midi::ScanSmf(song.data(), song.size(), info));
    EXPECT_EQ(info.TrackCount, 2);
    EXPECT_EQ(info.TotalTicks, 2000);
    ASSERT_EQ(info.Tempos.size(), 2u);
    EXPECT_EQ(info.Tempos[1].Tick, 960);
}

TEST(SmfScan, RefusesDamagedFiles) {
    const Bytes good = Melody({60});
    auto withEvents = [](std::initializer_list<std::uint8_t> events) {
        return Join({Header(0, 1, 96), Track(Bytes(events))});
    };
    Bytes longLength = good;
    longLength[21] = 0x7F; // the track's length beyond the file
    // Nine of the longest deltas pass 2^31 ticks.
    Bytes longDeltas;
    for (int i = 0; i < 9; ++i) Event(longDeltas, 0x0FFFFFFF, {0xB0, 7, 100});
    const Bytes endless = Join({Header(0, 1, 96), Track(longDeltas)});
    Bytes badMagic = good;
    badMagic[0] = 'X';
    const struct {
        const char* Name;
        Bytes Data;
    } cases[] = {
        {"empty", {}},
        {"header only", Header(0, 1, 480)},
        {"magic", badMagic},
        {"cut inside a track", Bytes(good.begin(), good.end() - 3)},
        {"track length past the end", longLength},
        {"format 3", Join({Header(3, 1, 480), Track({0, 0xFF, 0x2F, 0})})},
        {"division 0", Join({Header(0, 1, 0), Track({0, 0xFF, 0x2F, 0})})},
        {"no track", Join({Header(0, 1, 480), Bytes{'M', 'T', 'x', 'x', 0, 0, 0, 0}})},
        {"data byte without a status", withEvents({0, 60, 100})},
        {"five-byte delta", withEvents({0x81, 0x81, 0x81, 0x81, 0x01, 0x90, 60, 1})},
        {"status inside a message", withEvents({0, 0x90, 0x90, 100})},
        {"sysex longer than the track", withEvents({0, 0xF0, 0x10, 1, 2})},
        {"meta longer than the track", withEvents({0, 0xFF, 0x01, 0x7F, 'a'})},
        {"system common message", withEvents({0, 0xF2, 0, 0})},
        {"song beyond 2^31 ticks", endless},
    };
    for (const auto& c : cases) {
        Midi::SongInfo info;
        EXPECT_FALSE(Midi::ScanSmf(c.Data.data(), c.Data.size(), info)) << c.Name;
    }
}

TEST(SmfScan, TicksAndMillisecondsFollowTheTempoMap) {
    // 120 bpm until tick 960, then 60 bpm, at 480 ticks per quarter: 500 ms per quarter, then 1000.
    Midi::SongInfo info;
    info.TicksPerQuarter = 480;
    info.Tempos = {{0, 500000}, {960, 1000000}};
    const struct {
        std::int64_t Tick, Ms;
    } points[] = {{0, 0}, {480, 500}, {960, 1000}, {1200, 1500}, {1440, 2000}};
    for (const auto& p : points) {
        EXPECT_EQ(Midi::TicksToMs(info, p.Tick), p.Ms) << p.Tick;
        EXPECT_EQ(Midi::MsToTicks(info, p.Ms), p.Tick) << p.Ms;
    }
    // Without tempo events the song runs at 120 bpm; a time code division counts real time.
    Midi::SongInfo plain;
    plain.TicksPerQuarter = 96;
    EXPECT_EQ(Midi::TicksToMs(plain, 192), 1000);
    const Bytes smpte = Join({Header(0, 1, 0xE728), Track({0x93, 0x44, 0xFF, 0x2F, 0})}); // 25 fps x 40
    Midi::SongInfo timecode;
    ASSERT_TRUE(Midi::ScanSmf(smpte.data(), smpte.size(), timecode));
    EXPECT_EQ(timecode.SmpteTicksPerSecond, 1000);
    EXPECT_EQ(timecode.TotalTicks, 2500);
    EXPECT_EQ(Midi::TicksToMs(timecode, timecode.TotalTicks), 2500);
}

// A time code division counts frames of real time: 24, 25 and 30 a second, and 30 drop-frame
// (written -29) 29.97 a second, 30000 in 1001 s. Six notes 600 ticks apart at 40 ticks a frame
// start at their frames' times, tempo changes notwithstanding.
TEST(SmfScan, TimeCodeDivisionsCountFramesOfRealTime) {
    const struct {
        int Division;
        double FramesPerSecond;
    } divisions[] = {{24, 24.0}, {25, 25.0}, {29, 29.97002997003}, {30, 30.0}};
    for (const auto& d : divisions) {
        SCOPED_TRACE(testing::Message() << "-" << d.Division << " frames");
        Bytes events;
        Tempo(events, 0, 250000);
        for (int note = 0; note < 6; ++note) {
            Event(events, note == 0 ? 0 : 500, {0x90, 60, 100});
            Event(events, 100, {0x80, 60, 0});
        }
        EndOfTrack(events);
        const Bytes file = Join({Header(0, 1, (256 - d.Division) << 8 | 40), Track(events)});
        const std::shared_ptr<const Midi::Song> song = Midi::PrepareSong(file.data(), file.size());
        ASSERT_NE(song, nullptr);
        const double secondsPerTick = 1.0 / (d.FramesPerSecond * 40);
        std::vector<double> starts;
        for (const Midi::SongEvent& event : song->Events)
            if (event.Status == 0x90) starts.push_back(event.Time);
        ASSERT_EQ(starts.size(), 6u);
        for (std::size_t note = 0; note < 6; ++note)
            EXPECT_NEAR(starts[note], note * 600 * secondsPerTick * 1e6, 1.0) << "note " << note;
        EXPECT_NEAR(song->Length, 3100 * secondsPerTick * 1e6, 1.0);
        EXPECT_NEAR(static_cast<double>(Midi::TicksToMs(song->Info, 3000)), 3000 * secondsPerTick * 1e3, 1.0);
        EXPECT_NEAR(static_cast<double>(Midi::MsToTicks(song->Info, 2500)), 2.5 / secondsPerTick, 1.0);
    }
}

// ---- The library's module ----

using TestSupport::ScopedEnvironment;

TEST(MidiLibraryModule, IsFoundByNameAndBesideTheProgramOnly) {
    if (!Win32::MidiLibraryPresent()) GTEST_SKIP() << "no General MIDI sound font installed";
    Win32::SetProgramFilePath("/games/town/zolk");
    const struct {
        const char16_t* Name;
        bool Found;
    } cases[] = {
        {u"GuruGuruSMF4.dll", true},
        {u"/games/town/GuruGuruSMF4.dll", true},
        {u"/games/town/gurugurusmf4.DLL", true},
        {u"/games/other/GuruGuruSMF4.dll", false},
        {u"/games/town/sub/GuruGuruSMF4.dll", false},
        {u"/games/town/kernel32.dll", false},
    };
    for (const auto& c : cases) {
        Win32::HMODULE module = Win32::LoadLibraryW(c.Name);
        EXPECT_EQ(module != nullptr, c.Found) << Win32::detail::WideToUtf8(c.Name);
        if (module != nullptr) {
            EXPECT_NE(Win32::GetProcAddress(module, "GGS4Play"), nullptr);
            EXPECT_EQ(Win32::GetProcAddress(module, "GGS4AddDlsW"), nullptr);
            Win32::FreeLibrary(module);
        }
    }
    Win32::SetProgramFilePath(nullptr);
}

TEST(MidiLibraryModule, IsAbsentWithoutASoundFont) {
    const ScopedEnvironment font("ZOLK_MIDI_SOUNDFONT", "/nonexistent/font.sf2");
    EXPECT_FALSE(Win32::MidiLibraryPresent());
    Win32::SetLastError(0);
    EXPECT_EQ(Win32::LoadLibraryA("GuruGuruSMF4.dll"), nullptr);
    EXPECT_EQ(Win32::GetLastError(), Win32::ERROR_MOD_NOT_FOUND);
    // A file that is not a sound font counts as none.
    const ScopedEnvironment notAFont("ZOLK_MIDI_SOUNDFONT", "/proc/self/status");
    EXPECT_FALSE(Win32::MidiLibraryPresent());
    // An empty value chooses nothing: the installed sound fonts are looked for, as when it is unset.
    {
        const ScopedEnvironment empty("ZOLK_MIDI_SOUNDFONT", "");
        const Midi::SoundFontSearch search = Midi::SearchSoundFont();
        unsetenv("ZOLK_MIDI_SOUNDFONT");
        const Midi::SoundFontSearch unset = Midi::SearchSoundFont();
        EXPECT_EQ(search.Looked, unset.Looked);
        EXPECT_EQ(search.Found, unset.Found);
    }
    // Sound fonts are told by their RIFF form, "sfbk", before FluidSynth is opened.
    const TestSupport::TempFolder folder("zolk-font");
    const std::filesystem::path path = folder.Path() / "font.sf2";
    using namespace std::string_view_literals;
    const struct {
        std::string_view Header;
        bool Found;
    } cases[] = {{"RIFF\x04\0\0\0sfbk"sv, true},
                 {"RIFF\x04\0\0\0WAVE"sv, false},
                 {"RIFX\x04\0\0\0sfbk"sv, false},
                 {"RIFF\x04\0\0\0sfb"sv, false}};
    for (const auto& c : cases) {
        std::ofstream(path, std::ios::binary)
            .write(c.Header.data(), static_cast<std::streamsize>(c.Header.size()));
        const ScopedEnvironment file("ZOLK_MIDI_SOUNDFONT", path.c_str());
        EXPECT_EQ(Midi::FindSoundFont(), c.Found ? path.string() : std::string()) << c.Header.substr(8);
    }
}

TEST(MidiLibraryModule, ModuleFileNameIsTheRecordedProgramPath) {
    Win32::SetProgramFilePath("/games/town/zolk");
    Win32::WCHAR buffer[64];
    EXPECT_EQ(Win32::GetModuleFileNameW(nullptr, buffer, 64), 16u);
    EXPECT_EQ(std::u16string(buffer), u"/games/town/zolk");
    // Cut to the buffer: the whole size comes back, terminated, with the error set.
    EXPECT_EQ(Win32::GetModuleFileNameW(nullptr, buffer, 8), 8u);
    EXPECT_EQ(std::u16string(buffer), u"/games/");
    EXPECT_EQ(Win32::GetLastError(), Win32::ERROR_INSUFFICIENT_BUFFER);
    Win32::SetProgramFilePath(nullptr);
    EXPECT_GT(Win32::GetModuleFileNameW(nullptr, buffer, 64), 0u);
}

// ---- Songs through the library and the audio device ----

// The audio device on its virtual clock, with a capture file, for the test's duration.
class MidiPlayback : public testing::Test {
protected:
    void SetUp() override {
        if (!Win32::MidiLibraryPresent()) GTEST_SKIP() << "no General MIDI sound font installed";
        setenv("ZOLK_AUDIO_CAPTURE", (folder_.Path() / "capture.wav").c_str(), 1);
        Audio::Testing::SetVirtualClock(true);
        ASSERT_EQ(Win32::GGS4OpenDevice(-1, nullptr), Win32::GGS4_OK);
        // The device stays open for the process: a suite before may have left it turned down.
        Win32::GGS4SetMasterVolume(0);
    }
    void TearDown() override {
        Win32::GGS4ClearList();
        Midi::Testing::HoldLoading(false);
        CloseDevice();
        Audio::Testing::SetVirtualClock(false);
        unsetenv("ZOLK_AUDIO_CAPTURE");
    }
    // Plays frames device frames and returns the left channel rendered.
    std::vector<float> Render(int frames) {
        // A client of our own sees what the device mixed before it: it is attached last.
        Recorder recorder;
        Midi::Testing::Settle();
        Audio::AttachClient(&recorder);
        Audio::Testing::AdvanceFrames(frames);
        Audio::DetachClient(&recorder);
        return recorder.Left;
    }
    // Lets the sequencers let the device go once their songs stopped: it closes (playing what they
    // left fading out), and its capture file is complete.
    static void CloseDevice() {
        Midi::Testing::Settle();
        EXPECT_FALSE(Audio::Testing::DeviceOpen());
    }
    static double Rms(const std::vector<float>& samples, std::size_t from, std::size_t count) {
        double sum = 0;
        for (std::size_t i = from; i < from + count && i < samples.size(); ++i)
            sum += samples[i] * samples[i];
        return std::sqrt(sum / static_cast<double>(count));
    }
    static Win32::GGS4_PLAYER_STATUS Status() {
        Win32::GGS4_PLAYER_STATUS status{};
        EXPECT_EQ(Win32::GGS4GetPlayerStatus(&status, sizeof status), Win32::GGS4_OK);
        return status;
    }

    struct Recorder final : Audio::DeviceClient {
        std::vector<float> Left;
        void Render(float* mix, int frames) override {
            for (int i = 0; i < frames; ++i) Left.push_back(mix[i * 2]);
        }
    };

    const TestSupport::TempFolder folder_{"zolk-midi"};
};

TEST_F(MidiPlayback, ASongPlaysIntoTheDeviceUntilItIsStopped) {
    const Bytes song = Melody({60, 64, 67, 72});
    ASSERT_EQ(Win32::GGS4AddListFromMemory(song.data(), static_cast<int>(song.size()), 1, 3), Win32::GGS4_OK);
    EXPECT_EQ(Status().State, Win32::GGS4_STATE_STOPPED);
    ASSERT_EQ(Win32::GGS4Play(Win32::GGS4_PLAY_LOOP, 3, 0, 0, 0), Win32::GGS4_OK);
    EXPECT_EQ(Status().State, Win32::GGS4_STATE_PLAYING);
    const std::vector<float> played = Render(Audio::DeviceRate);
    EXPECT_GT(Rms(played, 0, played.size()), 0.01);
    const Win32::GGS4_PLAYER_STATUS status = Status();
    EXPECT_EQ(status.State, Win32::GGS4_STATE_PLAYING);
    EXPECT_EQ(status.ListNumber, 3);
    EXPECT_NEAR(status.Time, 1000, 30);
    EXPECT_NEAR(status.Tick, 960, 30);

    Win32::GGS4Stop(0);
    EXPECT_EQ(Status().State, Win32::GGS4_STATE_STOPPED);
    // Once its fade-out is played the sequencer lets the device go: nothing more is rendered.
    CloseDevice();
    EXPECT_EQ(Audio::Testing::ClientCount(), 0);

    // The capture file recorded what the device played.
    Win32::GGS4ClearList();
    const std::string bytes = TestSupport::ReadText(folder_.Path() / "capture.wav");
    ASSERT_GT(bytes.size(), 44u + 4u * 44100u - 4096u);
    int loud = 0;
    for (std::size_t i = 44; i + 1 < bytes.size(); i += 2) {
        const auto value = static_cast<std::int16_t>(static_cast<unsigned char>(bytes[i]) |
                                                     static_cast<unsigned char>(bytes[i + 1]) << 8);
        if (std::abs(value) > 1000) ++loud;
    }
    EXPECT_GT(loud, 1000);
}

// The left channel of the capture file, full scale 1.0.
std::vector<float> CaptureLeft(const fs::path& path) {
    const std::string bytes = TestSupport::ReadText(path);
    std::vector<float> left;
    for (std::size_t i = 44; i + 3 < bytes.size(); i += 4)
        left.push_back(static_cast<std::int16_t>(static_cast<unsigned char>(bytes[i]) |
                                                 static_cast<unsigned char>(bytes[i + 1]) << 8) /
                       32768.0f);
    return left;
}

// A song stopped while it sounds (as at quit) is not cut off: what it would play next falls to
// silence over 10 ms, and then the device closes.
TEST_F(MidiPlayback, AStoppedSongFadesOutOverTenMilliseconds) {
    const Bytes song = Melody({69, 69, 69, 69});
    ASSERT_EQ(Win32::GGS4AddListFromMemory(song.data(), static_cast<int>(song.size()), 1, 2), Win32::GGS4_OK);
    ASSERT_EQ(Win32::GGS4Play(Win32::GGS4_PLAY_LOOP, 2, 0, 0, 0), Win32::GGS4_OK);
    Render(4410);
    Win32::GGS4Stop(0);
    CloseDevice();
    EXPECT_EQ(Audio::Testing::ClientCount(), 0);
    const std::vector<float> left = CaptureLeft(folder_.Path() / "capture.wav");
    ASSERT_EQ(left.size(), 4410u + FadeFrames);
    ASSERT_GT(Rms(left, 4410 - FadeFrames, FadeFrames), 0.01);
    // It goes on from the level before the stop along the fade's line, in each of its ms, to silence.
    EXPECT_EQ(FadeOutDiffers({left, left}, 4410, 4410), "");
    EXPECT_EQ(left.back(), 0.0f);
}

TEST_F(MidiPlayback, PauseVolumeAndTempoShapeTheOutput) {
    const Bytes song = Melody({60, 60, 60, 60, 60, 60, 60, 60});
    ASSERT_EQ(Win32::GGS4AddListFromMemory(song.data(), static_cast<int>(song.size()), 1, 1), Win32::GGS4_OK);
    ASSERT_EQ(Win32::GGS4Play(Win32::GGS4_PLAY_LOOP, 1, 0, 0, 0), Win32::GGS4_OK);
    Render(4410);
    // A pause, and a volume of -127, fade the song out over the ramp's frames, and it is silent.
    constexpr int Ramp = Midi::Sequencer::RampFrames;
    Win32::GGS4Pause();
    EXPECT_EQ(Status().State, Win32::GGS4_STATE_PAUSED);
    EXPECT_EQ(Rms(Render(4410), Ramp, 4410 - Ramp), 0.0);
    const std::int32_t pausedAt = Status().Time;
    EXPECT_EQ(Rms(Render(4410), 0, 4410), 0.0);
    EXPECT_EQ(Status().Time, pausedAt);
    Win32::GGS4Restart();
    EXPECT_GT(Rms(Render(4410), 0, 4410), 0.005);

    Win32::GGS4SetMasterVolume(-127);
    EXPECT_EQ(Status().MasterVolume, -127);
    EXPECT_EQ(Rms(Render(4410), Ramp, 4410 - Ramp), 0.0);
    Win32::GGS4SetMasterVolume(0);

    // At twice the tempo one second of sound covers two seconds of the song.
    Win32::GGS4SetMasterTempo(2.0f);
    ASSERT_EQ(Win32::GGS4Play(Win32::GGS4_PLAY_LOOP, 1, 0, 0, 0), Win32::GGS4_OK);
    Render(Audio::DeviceRate);
    EXPECT_NEAR(Status().Time, 2000, 60);
    // A start position is song time.
    Win32::GGS4SetMasterTempo(1.0f);
    ASSERT_EQ(Win32::GGS4Play(Win32::GGS4_PLAY_LOOP, 1, 1500, 0, 0), Win32::GGS4_OK);
    Render(4410);
    EXPECT_NEAR(Status().Time, 1600, 30);
}

// The period of the signal in samples: the first autocorrelation peak that comes close to the
// strongest (later peaks at whole multiples of the period are about as strong).
int Period(const std::vector<float>& samples, std::size_t from, std::size_t count) {
    std::vector<double> correlation(400, 0.0);
    for (std::size_t lag = 20; lag < correlation.size(); ++lag)
        for (std::size_t i = from; i < from + count; ++i) correlation[lag] += samples[i] * samples[i + lag];
    const double strongest = *std::max_element(correlation.begin(), correlation.end());
    for (std::size_t lag = 21; lag + 1 < correlation.size(); ++lag)
        if (correlation[lag] >= 0.85 * strongest && correlation[lag] >= correlation[lag - 1] &&
            correlation[lag] >= correlation[lag + 1])
            return static_cast<int>(lag);
    return 0;
}

TEST_F(MidiPlayback, AKeyShiftMovesTheNotes) {
    // A held flute note: key 69 (440 Hz, a period of about 100 samples), then an octave higher.
    Bytes events;
    Event(events, 0, {0xC0, 73});
    Event(events, 0, {0x90, 69, 110});
    Event(events, 1920, {0x80, 69, 0});
    EndOfTrack(events);
    const Bytes song = Join({Header(0, 1, 480), Track(events)});
    ASSERT_EQ(Win32::GGS4AddListFromMemory(song.data(), static_cast<int>(song.size()), 1, 1), Win32::GGS4_OK);
    ASSERT_EQ(Win32::GGS4Play(0, 1, 0, 0, 0), Win32::GGS4_OK);
    const std::vector<float> plain = Render(16384);
    ASSERT_EQ(Win32::GGS4Play(0, 1, 0, 0, 12), Win32::GGS4_OK);
    const std::vector<float> shifted = Render(16384);
    const int plainPeriod = Period(plain, 8192, 4096);
    EXPECT_NEAR(plainPeriod, 44100.0 / 440.0, 3.0);
    EXPECT_NEAR(Period(shifted, 8192, 4096), plainPeriod / 2.0, 2.0);
}

TEST_F(MidiPlayback, RefusalsAndSongInformation) {
    const Bytes song = Melody({60, 62, 64});
    EXPECT_EQ(Win32::GGS4AddListFromMemory(song.data(), 10, 1, 1), Win32::GGS4_ERROR_SONG);
    EXPECT_EQ(Win32::GGS4AddListFromMemory(nullptr, 10, 1, 1), Win32::GGS4_ERROR_ARGUMENT);
    EXPECT_EQ(Win32::GGS4Play(1, 7, 0, 0, 0), Win32::GGS4_ERROR_NO_ITEM);
    ASSERT_EQ(Win32::GGS4AddListFromMemory(song.data(), static_cast<int>(song.size()), 1, 7), Win32::GGS4_OK);
    Win32::GGS4_SMF_INFORMATION information{};
    ASSERT_EQ(Win32::GGS4GetSmfInformation(&information, sizeof information, 7), Win32::GGS4_OK);
    EXPECT_EQ(information.TotalTick, 1440);
    EXPECT_EQ(information.TotalTime, 1500);
    EXPECT_EQ(Win32::GGS4GetSmfInformation(&information, 8, 7), Win32::GGS4_ERROR_ARGUMENT);
    // Deleting the playing song stops it.
    ASSERT_EQ(Win32::GGS4Play(1, 7, 0, 0, 0), Win32::GGS4_OK);
    Win32::GGS4DeleteListItem(7);
    EXPECT_EQ(Status().State, Win32::GGS4_STATE_STOPPED);
    EXPECT_EQ(Win32::GGS4GetSmfInformation(&information, sizeof information, 7), Win32::GGS4_ERROR_NO_ITEM);
}

// Ends the test program when the scope it guards has not ended within its seconds: a song that
// kept the audio thread spinning under the sequencer's lock would otherwise stop the whole run.
class HangGuard {
public:
    HangGuard(std::string what, int seconds)
        : watcher_([this, what = std::move(what), seconds] {
              std::unique_lock lock(mutex_);
              if (!ended_.wait_for(lock, std::chrono::seconds(seconds), [this] { return done_; })) {
                  std::fprintf(stderr, "%s did not end within %d s\n", what.c_str(), seconds);
                  std::_Exit(1);
              }
          }) {}
    ~HangGuard() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        ended_.notify_one();
        watcher_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable ended_;
    bool done_ = false;
    std::thread watcher_;
};

// A held note of piano, key 69, from tick 0 to the tick given, and its track's end there.
Bytes HeldNote(std::uint32_t ticks, bool end = true) {
    Bytes events;
    Event(events, 0, {0x90, 69, 110});
    Event(events, ticks, {0x80, 69, 0});
    if (end) EndOfTrack(events);
    return events;
}

// The same events after one that comes first.
Bytes After(std::initializer_list<std::uint8_t> first, const Bytes& events) {
    return Join({Bytes(first), events});
}

// Files the scan takes although they are damaged or unusual, each a song of half a second (its
// note) or of no length. Looped, a song starts again at its end and one of no length plays silence;
// played once, it ends. Neither way keeps the audio thread from returning, and a song with a note
// sounds whatever the synthesizer's own reading would make of the rest of the file.
TEST_F(MidiPlayback, DamagedSongsPlayWhatTheyHoldAndLoopWithoutSpinning) {
    const Bytes note = HeldNote(480);
    Bytes endAtZero;
    EndOfTrack(endAtZero);
    Bytes tickZeroOnly;
    Event(tickZeroOnly, 0, {0xC0, 5});
    Event(tickZeroOnly, 0, {0xB0, 7, 100});
    EndOfTrack(tickZeroOnly);
    Bytes eightByteHeader = Header(0, 1, 480);
    eightByteHeader[7] = 8;
    eightByteHeader.insert(eightByteHeader.end(), {0, 0});
    Bytes endWithData = HeldNote(480, false);
    Event(endWithData, 0, {0xFF, 0x2F, 0x02, 1, 2});
    const Bytes unknownChunk{'X', 'Y', 'Z', 'W', 0, 0, 0, 1, 7};
    const struct {
        const char* Name;
        Bytes Data;
        std::int32_t Ms; // the length: 500 for a song with its note, 0 for one of no length
    } cases[] = {
        {"more tracks declared than present", Join({Header(1, 2, 480), Track(note)}), 500},
        {"65535 tracks declared", Join({Header(1, 0xFFFF, 480), Track(note)}), 500},
        {"one empty track", Join({Header(0, 1, 480), Track(endAtZero)}), 0},
        {"events at tick 0 only", Join({Header(1, 2, 480), Track(tickZeroOnly), Track(endAtZero)}), 0},
        {"the end at tick 0 with events after it", Join({Header(0, 1, 480), Track(Join({endAtZero, note}))}),
         0},
        {"a second track chunk that is empty", Join({Header(1, 2, 480), Track(note), Track({})}), 500},
        {"an unknown chunk before the track", Join({Header(0, 1, 480), unknownChunk, Track(note)}), 500},
        {"a header of eight bytes", Join({eightByteHeader, Track(note)}), 500},
        {"a time code division", Join({Header(0, 1, 0xE728), Track(HeldNote(500))}), 500}, // 25 fps x 40
        {"a tempo of 0", Join({Header(0, 1, 480), Track(After({0, 0xFF, 0x51, 3, 0, 0, 0}, note))}), 500},
        {"a tempo of two bytes", Join({Header(0, 1, 480), Track(After({0, 0xFF, 0x51, 2, 7, 0}, note))}),
         500},
        {"a time signature of three bytes",
         Join({Header(0, 1, 480), Track(After({0, 0xFF, 0x58, 3, 4, 2, 24}, note))}), 500},
        {"a key signature of one byte", Join({Header(0, 1, 480), Track(After({0, 0xFF, 0x59, 1, 0}, note))}),
         500},
        {"an escaped message", Join({Header(0, 1, 480), Track(After({0, 0xF7, 1, 0xFE}, note))}), 500},
        {"a track without its end", Join({Header(0, 1, 480), Track(HeldNote(480, false))}), 500},
        {"an end with data", Join({Header(0, 1, 480), Track(endWithData)}), 500},
    };
    // Windows of the rendering: the first pass, and the second half of the second.
    constexpr int First = 22050, SecondFrom = 33075, SecondTo = 44100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const HangGuard guard(std::string("the song with ") + c.Name, 60);
        ASSERT_EQ(Win32::GGS4AddListFromMemory(c.Data.data(), static_cast<int>(c.Data.size()), 1, 5),
                  Win32::GGS4_OK);
        Win32::GGS4_SMF_INFORMATION information{};
        ASSERT_EQ(Win32::GGS4GetSmfInformation(&information, sizeof information, 5), Win32::GGS4_OK);
        EXPECT_EQ(information.TotalTime, c.Ms);

        ASSERT_EQ(Win32::GGS4Play(Win32::GGS4_PLAY_LOOP, 5, 0, 0, 0), Win32::GGS4_OK);
        const std::vector<float> looped = Render(66150);
        Win32::GGS4_PLAYER_STATUS status = Status();
        EXPECT_EQ(status.State, Win32::GGS4_STATE_PLAYING);
        EXPECT_GE(status.Time, 0);
        EXPECT_LE(status.Time, c.Ms);

        ASSERT_EQ(Win32::GGS4Play(0, 5, 0, 0, 0), Win32::GGS4_OK);
        const std::vector<float> once = Render(66150);
        status = Status();
        EXPECT_EQ(status.State, Win32::GGS4_STATE_STOPPED);
        Win32::GGS4Stop(0);

        const double secondLooped = Rms(looped, SecondFrom, SecondTo - SecondFrom);
        const double secondOnce = Rms(once, SecondFrom, SecondTo - SecondFrom);
        if (c.Ms > 0) {
            EXPECT_GT(Rms(looped, 0, First), 0.01);
            EXPECT_GT(Rms(once, 0, First), 0.01);
            // Looped, the note sounds again; played once, only the end of its release is left.
            EXPECT_GT(secondLooped, 0.005);
            EXPECT_LT(secondOnce, secondLooped / 4);
        } else {
            EXPECT_LT(Rms(looped, 0, looped.size()), 1e-4);
        }
    }

    // Played from its end or past it, a looped song starts again from its beginning; played once, it
    // has ended.
    const Bytes song = Join({Header(0, 1, 480), Track(note)});
    ASSERT_EQ(Win32::GGS4AddListFromMemory(song.data(), static_cast<int>(song.size()), 1, 2), Win32::GGS4_OK);
    for (const int start : {500, 100000}) {
        SCOPED_TRACE(start);
        const HangGuard guard("a song played from " + std::to_string(start) + " ms", 60);
        ASSERT_EQ(Win32::GGS4Play(Win32::GGS4_PLAY_LOOP, 2, start, 0, 0), Win32::GGS4_OK);
        EXPECT_GT(Rms(Render(11025), 2205, 8820), 0.01);
        const Win32::GGS4_PLAYER_STATUS status = Status();
        EXPECT_EQ(status.State, Win32::GGS4_STATE_PLAYING);
        EXPECT_NEAR(status.Time, 250, 30);
        ASSERT_EQ(Win32::GGS4Play(0, 2, start, 0, 0), Win32::GGS4_OK);
        Render(2048);
        EXPECT_EQ(Status().State, Win32::GGS4_STATE_STOPPED);
    }
}

// ---- The level of MIDI music ----

// Songs played one after another at master volumes by a sequencer of the test's own, over a sound
// font it names, and what the capture holds of each: the capture is read once the device has closed
// (after the last song stops), each song's stretch found by the frames rendered before it.
class MidiLevel : public MidiPlayback {
protected:
    void TearDown() override {
        sequencer_.reset();
        MidiPlayback::TearDown();
    }
    // A new sequencer over the sound font, which it starts reading; false when the font is not
    // installed.
    bool Open(const std::string& font) {
        if (font.empty() || !fs::exists(font)) return false;
        sequencer_ = Midi::Sequencer::Create(font);
        sequencer_->LoadInBackground();
        return true;
    }
    // Plays the song from startMs at the master volume, renders frames frames, and returns where
    // they begin.
    std::size_t Play(const Bytes& song, int volume, int frames, bool loop = false, std::int64_t startMs = 0) {
        const std::shared_ptr<const Midi::Song> prepared = Midi::PrepareSong(song.data(), song.size());
        EXPECT_NE(prepared, nullptr);
        sequencer_->SetVolume(volume);
        EXPECT_TRUE(sequencer_->Play(prepared, startMs, loop, 0));
        return Continue(frames);
    }
    // Renders frames more frames of the song playing; where they begin.
    std::size_t Continue(int frames) {
        Midi::Testing::Settle();
        const std::size_t at = rendered_;
        Audio::Testing::AdvanceFrames(frames);
        rendered_ += static_cast<std::size_t>(frames);
        return at;
    }
    // Stops the song: the device plays the fade-out of what it sounds, and closes.
    void Stop() {
        sequencer_->Stop();
        CloseDevice();
        ReadCapture();
        rendered_ = left_.size();
    }
    // Stops the song and reads the capture.
    void Finish() {
        sequencer_->Stop();
        CloseDevice();
        ReadCapture();
        if (left_.size() < rendered_) {
            ADD_FAILURE() << "the capture holds " << left_.size() << " frames of " << rendered_;
            left_.resize(rendered_);
            right_.resize(rendered_);
        }
    }
    void ReadCapture() {
        const std::string capture = TestSupport::ReadText(folder_.Path() / "capture.wav");
        left_ = CapturedTones::Side(capture, 0);
        right_ = CapturedTones::Side(capture, 1);
    }
    // Frames of the capture.
    struct Stretch {
        std::size_t From, Count;
    };
    float Peak(Stretch s) const {
        float peak = 0;
        for (std::size_t n = s.From; n < s.From + s.Count; ++n)
            peak = std::max({peak, std::fabs(left_[n]), std::fabs(right_[n])});
        return peak;
    }
    double Level(Stretch s) const {
        double sum = 0;
        for (std::size_t n = s.From; n < s.From + s.Count; ++n)
            sum += left_[n] * left_[n] + right_[n] * right_[n];
        return std::sqrt(sum / (2.0 * static_cast<double>(s.Count)));
    }
    // Samples at the limit of the 16-bit capture (a sum past full scale is held there).
    int AtLimit(Stretch s) const {
        int count = 0;
        for (std::size_t n = s.From; n < s.From + s.Count; ++n)
            count += (std::fabs(left_[n]) >= 32767.0f / 32768) + (std::fabs(right_[n]) >= 32767.0f / 32768);
        return count;
    }

    std::unique_ptr<Midi::Sequencer> sequencer_;
    std::size_t rendered_ = 0;
    std::vector<float> left_, right_;
};

// Music at volume 100 plays at the master volume -12 (steps of half a decibel): a gain of about
// a half.
constexpr int MusicAt100 = -12;
double MasterGain(int volume) {
    return volume <= -127 ? 0.0 : std::pow(10.0, volume / 40.0);
}
constexpr float OneStep = 1.0f / 32768;

// A single piano note and a soft song keep the levels they had without the level control (a peak
// of 0.096, and 0.018 of mean level, with TimGM6mb), within 1 dB. A
// dense song (seven parts and drums at velocities of 90 to 120) at the channel volumes 80, 100
// (the General MIDI default) and 127, played as music at volume 100, stays below the ceiling (-1
// dBFS before the master volume): no sample reaches the capture's limit, at about the level of
// mastered music, 127 hardly louder than 100.
TEST_F(MidiLevel, DenseSongsStayBelowTheCeilingAndQuietOnesKeepTheirLevel) {
    if (!Open(TimGm6mbFont)) GTEST_SKIP() << TimGm6mbFont << " is not installed";
    const std::size_t note = Play(Melody({60}), MusicAt100, Audio::DeviceRate);
    const std::size_t soft = Play(SoftSong(), MusicAt100, 2 * Audio::DeviceRate);
    constexpr int Bar = Audio::DeviceRate * 3 / 2;
    const int volumes[] = {80, 100, 127};
    std::size_t dense[3];
    for (int i = 0; i < 3; ++i) dense[i] = Play(DenseSong(volumes[i]), MusicAt100, Bar);
    Finish();
    const float notePeak = Peak({note, Audio::DeviceRate});
    const double softLevel = Level({soft, 2 * Audio::DeviceRate});
    EXPECT_GT(notePeak, 0.096 * std::pow(10, -1.0 / 20));
    EXPECT_GT(softLevel, 0.018 * std::pow(10, -1.0 / 20));
    double levels[3];
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(volumes[i]);
        // From the end of the fade-out of the song it replaced.
        const Stretch song{dense[i] + Audio::FadeOutFrames, Bar - Audio::FadeOutFrames};
        levels[i] = Level(song);
        EXPECT_EQ(AtLimit(song), 0);
        EXPECT_LE(Peak(song), Midi::Dynamics::Ceiling * MasterGain(MusicAt100) + OneStep);
        EXPECT_GT(levels[i], 0.12);
        EXPECT_LT(levels[i], 0.35);
    }
    EXPECT_LT(levels[2], levels[1] * std::pow(10, 1.0 / 20));
}

// The level control comes before the master volume: a lower volume, and each step of a fade,
// scale the controlled music by the volume's gain, down to silence, each moving the gain from where
// it was along a line of RampFrames frames. The music is eight organs on one key in unison: a loud
// steady tone, which the control holds down. Each frame is compared with the same song played at a
// steady volume by a sequencer as new (a synthesizer renders a song the same way each time it starts
// from new, whatever its sound font), scaled by the gain.
TEST_F(MidiLevel, VolumeStepsAndFadesScaleTheControlledMusic) {
    std::vector<TimedEvent> events;
    for (std::uint8_t channel = 0; channel < 8; ++channel) {
        events.push_back({0, static_cast<std::uint8_t>(0xC0 | channel), 16, 0});
        events.push_back({0, static_cast<std::uint8_t>(0xB0 | channel), 7, 127});
        Note(events, 0, 6 * 480, channel, 69, 127);
    }
    const Bytes song = SongOf(events, 6 * 480);
    // A frame of the game: the sound manager sets the volume of a fade once a frame.
    constexpr int Frame = Audio::DeviceRate / 60, Steps = 30, Lead = Audio::DeviceRate / 2;
    constexpr int Length = Lead + (12 + Steps + 2) * Frame;
    if (!Open(Midi::FindSoundFont())) GTEST_SKIP() << "no General MIDI sound font installed";
    const std::size_t steady = Play(song, MusicAt100, Length);
    Stop();
    ASSERT_TRUE(Open(Midi::FindSoundFont()));
    // Each change of the volume: its frame from the song's start, and the volume.
    std::vector<std::pair<std::size_t, int>> changes;
    const std::size_t changed = Play(song, MusicAt100, Lead + 6 * Frame);
    const auto change = [&](int volume, int frames) {
        sequencer_->SetVolume(volume);
        changes.emplace_back(Continue(frames) - changed, volume);
    };
    change(MusicAt100 - 8, 6 * Frame);
    for (int k = 0; k < Steps; ++k) change(MusicAt100 - (127 + MusicAt100) * k / (Steps - 1), Frame);
    Continue(2 * Frame);
    Finish();
    EXPECT_EQ(AtLimit({steady, Length}), 0);
    // The gain of each frame, written out: from a change on, the gain moves from where it was by a
    // RampFrames-th of the way a frame, reaching the volume's gain at the change's RampFrames-th frame.
    std::vector<double> gains(Length, MasterGain(MusicAt100));
    double from = MasterGain(MusicAt100);
    for (std::size_t c = 0; c < changes.size(); ++c) {
        const double to = MasterGain(changes[c].second);
        const std::size_t end = c + 1 < changes.size() ? changes[c + 1].first : Length;
        for (std::size_t n = changes[c].first; n < end; ++n) {
            const double done =
                std::min(1.0, static_cast<double>(n - changes[c].first + 1) / Midi::Sequencer::RampFrames);
            gains[n] = from + (to - from) * done;
        }
        from = to;
    }
    // Both plays are truncated to 16 bits: a step each, and one more for the arithmetic.
    int differing = 0;
    for (std::size_t n = 0; n < static_cast<std::size_t>(Length); ++n) {
        const double scale = gains[n] / MasterGain(MusicAt100);
        for (const std::vector<float>* side : {&left_, &right_}) {
            const double expected = (*side)[steady + n] * scale;
            const double heard = (*side)[changed + n];
            if (std::fabs(heard - expected) > 3 * OneStep && differing++ < 5)
                ADD_FAILURE() << "frame " << n << ": " << heard * 32768 << " where the steady song scaled by "
                              << scale << " makes " << expected * 32768;
        }
    }
    EXPECT_EQ(differing, 0);
    EXPECT_GT(Level({steady + Lead, 6 * Frame}), 0.05);
    EXPECT_EQ(Peak({changed + Length - Frame, Frame}), 0.0f);
}

// Loud piano chords at the master volume 0 (the loudest) stay below the ceiling, and start on their
// beats as before, later by at most the limiter's look-ahead: at the song's tempo, and twice as fast.
TEST_F(MidiLevel, LoudChordsStartOnTheirBeatsBelowTheCeiling) {
    // A chord every three beats (1.5 s), so that the one before has died away.
    std::vector<TimedEvent> events = {{0, 0xC0, 0, 0}, {0, 0xB0, 7, 127}, {0, 0xC1, 0, 0}, {0, 0xB1, 7, 127}};
    constexpr int Chords = 3;
    for (std::uint32_t chord = 0; chord < Chords; ++chord)
        for (int key : {36, 43, 48, 52, 55, 60, 64, 67, 72, 76}) {
            Note(events, chord * 3 * 480, 60, 0, key, 127);
            Note(events, chord * 3 * 480, 60, 1, key + 12, 127);
        }
    const Bytes song = SongOf(events, Chords * 3 * 480);
    if (!Open(Midi::FindSoundFont())) GTEST_SKIP() << "no General MIDI sound font installed";
    std::vector<std::size_t> starts;
    for (const double tempo : {1.0, 2.0}) {
        sequencer_->SetTempo(tempo);
        starts.push_back(Play(song, 0, static_cast<int>(Chords * 1.5 * Audio::DeviceRate / tempo)));
        // The position is song time, whatever the tempo.
        EXPECT_NEAR(static_cast<double>(sequencer_->PositionMs()), Chords * 1500, 30) << tempo;
    }
    Finish();
    // The sequencer sends a note as the first of the synthesizer's blocks of 64 frames at or after
    // its time starts, and the piano rises within another block or two: a chord is heard within
    // three blocks after its time, and the level control adds its latency.
    constexpr std::size_t Block = 64;
    for (std::size_t i = 0; i < 2; ++i) {
        const double tempo = i == 0 ? 1.0 : 2.0;
        const auto chordFrames = static_cast<std::size_t>(1.5 * Audio::DeviceRate / tempo);
        std::size_t firstOnset = 0;
        for (std::size_t chord = 0; chord < Chords; ++chord) {
            SCOPED_TRACE(testing::Message() << "tempo " << tempo << " chord " << chord);
            const std::size_t due = starts[i] + chord * chordFrames;
            const Stretch stretch{due, chordFrames};
            EXPECT_EQ(AtLimit(stretch), 0);
            EXPECT_LE(Peak(stretch), Midi::Dynamics::Ceiling + OneStep);
            std::size_t onset = due;
            while (onset < due + chordFrames && std::fabs(left_[onset]) < 0.1f) ++onset;
            EXPECT_GE(onset - due, Midi::Dynamics::LatencyFrames);
            EXPECT_LE(onset - due, 3 * Block + Midi::Dynamics::LatencyFrames);
            // The chords keep their spacing, to two blocks.
            if (chord == 0) firstOnset = onset;
            EXPECT_NEAR(static_cast<double>(onset - firstOnset), static_cast<double>(chord * chordFrames),
                        2 * Block);
        }
    }
}

// A song stopped, or replaced by another, leaves nothing sounding: neither the synthesizer's
// release of its notes nor its reverberation, which would otherwise sound on at the start of the
// next song on its synthesizer, however much later. Songs of rests follow a loud song until both
// synthesizers have played one; each is silent from its first frame, or, replacing the loud song,
// once its fade-out has ended.
TEST_F(MidiLevel, AStoppedOrReplacedSongLeavesNoVoiceSounding) {
    const Bytes loud = DenseSong(127);
    const Bytes rests = SongOf({}, 4 * 480);
    constexpr int Half = Audio::DeviceRate / 2;
    if (!Open(Midi::FindSoundFont())) GTEST_SKIP() << "no General MIDI sound font installed";
    std::vector<Stretch> silent;
    Play(loud, 0, Half, true);
    Stop();
    for (int i = 0; i < 2; ++i) silent.push_back({Play(rests, 0, Half), Half});
    Play(loud, 0, Half, true);
    const std::size_t replacing = Play(rests, 0, Half);
    silent.push_back({replacing + Audio::FadeOutFrames, Half - Audio::FadeOutFrames});
    silent.push_back({Play(rests, 0, Half), Half});
    Finish();
    for (const Stretch& stretch : silent) EXPECT_EQ(Peak(stretch), 0.0f) << stretch.From;
    EXPECT_GT(Peak({replacing, Audio::FadeOutFrames}), 0.01f);
}

// A song asked for while the sound font is still being read is taken at once, counts as playing at
// its start, and starts, whole, as soon as the font is ready. A sound font that cannot be read drops
// the song asked for meanwhile, and refuses later ones.
TEST_F(MidiLevel, ASongAskedForWhileTheFontLoadsStartsWholeOnceItIsReady) {
    const Bytes song = HeldTone(69);
    constexpr int Second = Audio::DeviceRate;
    if (!Open(Midi::FindSoundFont())) GTEST_SKIP() << "no General MIDI sound font installed";
    const std::size_t first = Play(song, MusicAt100, Second);
    Stop();

    Midi::Testing::HoldLoading(true);
    ASSERT_TRUE(Open(Midi::FindSoundFont()));
    const std::shared_ptr<const Midi::Song> prepared = Midi::PrepareSong(song.data(), song.size());
    ASSERT_NE(prepared, nullptr);
    sequencer_->SetVolume(MusicAt100);
    ASSERT_TRUE(sequencer_->Play(prepared, 1500, true, 0));
    EXPECT_EQ(sequencer_->GetState(), Midi::Sequencer::State::Playing);
    EXPECT_EQ(sequencer_->PositionMs(), 1500);
    ASSERT_TRUE(sequencer_->Play(prepared, 0, true, 0));
    Midi::Testing::Settle();
    // Nothing sounds yet: the sequencer has not even opened the device.
    EXPECT_FALSE(Audio::Testing::DeviceOpen());
    EXPECT_EQ(sequencer_->PositionMs(), 0);
    Midi::Testing::HoldLoading(false);
    const std::size_t ready = Continue(Second);
    EXPECT_NEAR(static_cast<double>(sequencer_->PositionMs()), 1000, 30);
    Finish();
    EXPECT_EQ(MidiTest::AttackDiffers({left_, right_}, first, ready), "");

    Midi::Testing::HoldLoading(true);
    sequencer_ = Midi::Sequencer::Create("/nonexistent/font.sf2");
    sequencer_->LoadInBackground();
    ASSERT_TRUE(sequencer_->Play(prepared, 0, true, 0));
    EXPECT_EQ(sequencer_->GetState(), Midi::Sequencer::State::Playing);
    Midi::Testing::HoldLoading(false);
    Midi::Testing::Settle();
    EXPECT_EQ(sequencer_->GetState(), Midi::Sequencer::State::Stopped);
    EXPECT_FALSE(sequencer_->Play(prepared, 0, true, 0));
}

// ---- Changes of the music ----

// The check of a change that starts a song, on sound made here: a held tone (a sine of 0.2) replaced
// at frame Change, falling to silence over 10 ms (or cut), by a song with a steep attack heard after
// that fade-out: a held tone of its own under a strike of a sine of 0.3 at four times the pitch,
// which rises over 400 frames and dies away, its steps about seven times the held tones'. The song's
// first start, after silence, is the reference. A click of the song replaced in its fade-out is
// held to the music's own steps although the new song's attack steps more, and one of the new song
// to its attack's own as far into it.
TEST(MidiChangeChecks, AStartAllowsTheNewSongsAttackOnlyWhereItSounds) {
    constexpr std::size_t Reference = 1000, Change = 30000, Heard = Change + Audio::FadeOutFrames;
    constexpr std::size_t Length = 45000;
    const auto sine = [](double amplitude, double period, std::size_t n) {
        return amplitude * std::sin(2 * 3.14159265358979 * static_cast<double>(n) / period);
    };
    // The new song k frames after its start.
    const auto song = [&](std::size_t k) {
        const double rise = std::min(1.0, static_cast<double>(k) / 400);
        const double strike = rise * std::exp(-std::max(0.0, static_cast<double>(k) - 400) / 400);
        return sine(0.2, 100, k) + sine(0.3 * strike, 25, k);
    };
    struct Case {
        const char* What;
        // Frames of the fade-out played before it is cut to silence.
        std::size_t FadeFrames;
        // A step added to the new song from ClickFrame frames after it is heard on (0: none).
        double Click;
        std::size_t ClickFrame;
        bool Clicks;
    };
    const Case cases[] = {
        {"a 10 ms fade-out, then the new song", Audio::FadeOutFrames, 0, 0, false},
        // At a crest of the tone, at a quarter of its level: a step below the largest of the new
        // song's attack but four times the tone's.
        {"the fade-out cut to a step", 325, 0, 0, true},
        {"a click of the new song beyond the steps of its attack", Audio::FadeOutFrames, 0.25, 600, true},
        {"a click of the new song before its attack rises", Audio::FadeOutFrames, 0.05, 20, true},
    };
    for (const Case& c : cases) {
        std::vector<float> left(Length, 0.0f);
        for (std::size_t n = Reference; n < Reference + 12000; ++n)
            left[n] = static_cast<float>(song(n - Reference));
        for (std::size_t n = 16000; n < Change; ++n) left[n] = static_cast<float>(sine(0.2, 100, n));
        for (std::size_t i = 0; i < c.FadeFrames; ++i)
            left[Change + i] = static_cast<float>(sine(0.2, 100, Change + i) *
                                                  (1 - static_cast<double>(i) / Audio::FadeOutFrames));
        for (std::size_t n = Heard; n < Length; ++n)
            left[n] = static_cast<float>(song(n - Heard) +
                                         (c.Click != 0 && n >= Heard + c.ClickFrame ? c.Click : 0));
        const Sides sound{left, left};
        EXPECT_EQ(ClickAtStart(sound, Change, Change, Reference, Heard).empty(), !c.Clicks) << c.What;
    }
}

// The check of a fade-out, on sound made here: a held tone (a sine of 0.2, under half a period in
// a ms) stopped at frame Change. Its whole fade of 10 ms passes, also under a volume that falls to
// silence meanwhile along a line of Ramp frames; a fade cut to silence anywhere in it, or at once,
// one shortened, and the tone going on after it do not.
TEST(MidiChangeChecks, AFadeOutFallsToSilenceAlongItsWholeLine) {
    constexpr std::size_t Change = 20000, Length = Change + 2 * FadeFrames, Ramp = 512;
    struct Case {
        const char* What;
        // The fade falls along a line of Line frames, cut to silence after Played of them.
        std::size_t Line, Played;
        // The gain the volume falls to over Ramp frames from the change (1: it stays).
        double VolumeTo;
        // The tone's gain after the fade.
        double After;
        bool Differs;
    };
    constexpr std::size_t F = FadeFrames;
    const Case cases[] = {
        {"the whole fade", F, F, 1, 0, false},
        {"the whole fade under a volume falling to silence", F, F, 0, 0, false},
        {"cut at once", F, 0, 1, 0, true},
        {"cut at a quarter", F, F / 4, 1, 0, true},
        {"cut at a half", F, F / 2, 1, 0, true},
        {"cut at three quarters", F, 3 * F / 4, 1, 0, true},
        {"cut at three quarters under a volume falling to silence", F, 3 * F / 4, 0, 0, true},
        {"shortened to a half", F / 2, F / 2, 1, 0, true},
        {"shortened to a quarter", F / 4, F / 4, 1, 0, true},
        {"shortened to a twentieth", F / 20, F / 20, 1, 0, true},
        {"the tone going on at a twentieth after the fade", F, F, 1, 0.05, true},
    };
    for (const Case& c : cases) {
        const GainLine volume{Change, c.VolumeTo, Ramp};
        std::vector<float> left(Length, 0.0f);
        for (std::size_t n = 1000; n < Length; ++n) {
            const std::size_t k = n - Change;
            const double gain = n < Change     ? 1.0
                                : k >= F       ? c.After
                                : k < c.Played ? std::max(0.0, 1 - static_cast<double>(k + 1) / c.Line)
                                               : 0.0;
            left[n] = static_cast<float>(0.2 * gain * volume.At(n) *
                                         std::sin(2 * 3.14159265358979 * static_cast<double>(n) / 100));
        }
        const Sides sound{left, left};
        EXPECT_EQ(FadeOutDiffers(sound, Change, Change, volume, F).empty(), !c.Differs)
            << c.What << ": " << FadeOutDiffers(sound, Change, Change, volume, F);
    }
}

// The songs played through the library as the sound manager plays them, the device kept open by a
// silent client of the test's own, so that the capture holds one stretch, each change found by the
// frames played before it.
class MidiChanges : public MidiPlayback {
protected:
    // Music at volume 100.
    static constexpr int Volume = -12;
    // A frame of the game.
    static constexpr int Frame = Audio::DeviceRate / 60;

    void SetUp() override {
        MidiPlayback::SetUp();
        if (IsSkipped()) return;
        ASSERT_EQ(Audio::AttachClient(&keeper_), 0);
        for (int item : {1, 2}) {
            const Bytes song = HeldTone(item == 1 ? 69 : 76);
            ASSERT_EQ(Win32::GGS4AddListFromMemory(song.data(), static_cast<int>(song.size()), 1, item),
                      Win32::GGS4_OK);
        }
    }
    void TearDown() override {
        Audio::DetachClient(&keeper_);
        MidiPlayback::TearDown();
    }
    // Plays frames of the game; where they begin in the capture.
    std::size_t Frames(int count) {
        Midi::Testing::Settle();
        const std::size_t at = played_;
        Audio::Testing::AdvanceFrames(count * Frame);
        played_ += static_cast<std::size_t>(count * Frame);
        return at;
    }
    // Plays the item at once at the volume; where it starts.
    std::size_t PlayAt(int item, int volume) {
        Win32::GGS4SetMasterVolume(volume);
        EXPECT_EQ(Win32::GGS4Play(Win32::GGS4_PLAY_LOOP, item, 0, 0, 0), Win32::GGS4_OK);
        return played_;
    }
    // Plays the item as the sound manager plays music with no fade: silenced, played, the start
    // of its fade (its volume 0) on the next frame, and its volume on the one after.
    std::size_t PlayAsTheGameDoes(int item) {
        const std::size_t start = PlayAt(item, -127);
        Frames(1);
        Win32::GGS4SetMasterVolume(-125);
        Frames(1);
        Win32::GGS4SetMasterVolume(Volume);
        return start;
    }
    // The master volume of a fade's frame as the sound manager sets it: volume 100 at the share
    // done of the way from 100 to 0 (or back), through its volume curve.
    static int FadeVolume(double loudness) {
        const int v = static_cast<int>((100 * loudness - 110) * 1.27);
        return v >= -110 ? v : v - (v + 110) / 2;
    }
    // Stops the music, lets the device close and reads the capture.
    void Finish() {
        Win32::GGS4Stop(0);
        Frames(2);
        Audio::DetachClient(&keeper_);
        CloseDevice();
        const std::string capture = TestSupport::ReadText(folder_.Path() / "capture.wav");
        sound_.Left = CapturedTones::Side(capture, 0);
        sound_.Right = CapturedTones::Side(capture, 1);
        EXPECT_EQ(sound_.Size(), played_);
    }

    struct Keeper final : Audio::DeviceClient {
        void Render(float*, int) override {}
    };
    Keeper keeper_;
    std::size_t played_ = 0;
    MidiTest::Sides sound_;
};

// Every change of the music as the sound manager makes it (and as others call the library) is made
// without a click: a song replaced or stopped falls to silence over 10 ms, a volume change, a fade
// and a pause move the gain along lines; no step at a change passes the music's own steps (those
// of the music before and after it and, over the attack of a song that starts, those of the song's
// attack at its first start). And the level of each ms of a fade-out follows its line down to
// silence, times the line of a volume set with the change or still moving: a fade-out cut or
// shortened may step no more than the music does. Where the new song starts at once, the fade-out
// is what stays once the new song is taken away as it sounded at its first start. And a song started
// again, however it is started, begins with its first sound whole, as it did at its first start.
TEST_F(MidiChanges, NoChangeClicksAndEveryStartKeepsItsAttack) {
    // Started: the item of a song that starts within the change's effects (0: none), heard from
    // frame Heard.
    struct Change {
        const char* What;
        std::size_t First, Last;
        int Started = 0;
        std::size_t Heard = 0;
    };
    struct Start {
        const char* What;
        int Item;
        std::size_t At;
    };
    // A song that falls to silence from frame At, at the gain 1 of Volume before frame Reference,
    // and nothing after it for Silent frames (after a stop); Beside: the item of a song that starts
    // at once with it (0: none), taken away as it sounded at its first start (so that nothing stays
    // after the fade-out where it was taken away whole).
    struct FadeOut {
        const char* What;
        std::size_t Reference, At;
        MidiTest::GainLine Volume;
        std::size_t Silent = 0;
        int Beside = 0;
    };
    std::vector<Change> changes;
    std::vector<Start> starts;
    std::vector<FadeOut> fadeOuts;
    // The line of the gain of a volume set at frame from, beside the music's.
    const auto toVolume = [](std::size_t from, int volume) {
        return MidiTest::GainLine{from, MasterGain(volume) / MasterGain(Volume), Midi::Sequencer::RampFrames};
    };
    // The first starts, at the volume of the music, each after silence.
    std::size_t first[3] = {};
    first[1] = PlayAt(1, Volume);
    Frames(40);
    Win32::GGS4Stop(0);
    Frames(5);
    first[2] = PlayAt(2, Volume);
    Frames(40);

    std::size_t at = played_;
    PlayAsTheGameDoes(1);
    changes.push_back({"replaced as the game replaces music", at, at, 1, at + Audio::FadeOutFrames});
    fadeOuts.push_back({"replaced as the game replaces music", at, at, toVolume(at, -127)});
    // Heard after the fade-out of the song it replaces.
    starts.push_back({"replacing another", 1, at + Audio::FadeOutFrames});
    Frames(40);

    at = played_;
    Win32::GGS4SetMasterVolume(-125);
    Win32::GGS4Stop(0);
    changes.push_back({"stopped as the game stops music", at, at});
    fadeOuts.push_back({"stopped as the game stops music", at, at, toVolume(at, -125), FadeFrames});
    Frames(20);

    at = PlayAsTheGameDoes(2);
    starts.push_back({"played again after a stop", 2, at});
    Frames(40);

    at = played_;
    Win32::GGS4SetMasterVolume(Volume - 30);
    changes.push_back({"a volume step down", at, at});
    Frames(30);
    at = played_;
    Win32::GGS4SetMasterVolume(Volume);
    changes.push_back({"a volume step up", at, at});
    Frames(30);

    // A fade out over 30 frames, a pause at its end, and a fade in from the pause.
    at = played_;
    for (int k = 1; k <= 30; ++k) {
        Win32::GGS4SetMasterVolume(FadeVolume(1.0 - k / 30.0));
        Frames(1);
    }
    Win32::GGS4Pause();
    Frames(20);
    changes.push_back({"a fade out of 30 frames and a pause", at, played_});
    at = played_;
    Win32::GGS4Restart();
    for (int k = 1; k <= 30; ++k) {
        Win32::GGS4SetMasterVolume(FadeVolume(k / 30.0));
        Frames(1);
    }
    changes.push_back({"resumed with a fade in of 30 frames", at, played_});
    Frames(30);

    at = played_;
    Win32::GGS4Pause();
    changes.push_back({"paused", at, at});
    Frames(30);
    at = played_;
    Win32::GGS4Restart();
    changes.push_back({"resumed", at, at});
    Frames(30);

    at = played_;
    Win32::GGS4SetMasterVolume(Volume - 20);
    Audio::Testing::AdvanceFrames(200);
    played_ += 200;
    Win32::GGS4Stop(0);
    changes.push_back({"stopped while its volume ramps", at, played_});
    fadeOuts.push_back(
        {"stopped while its volume ramps", at, played_, toVolume(at, Volume - 20), FadeFrames});
    Frames(20);

    PlayAsTheGameDoes(1);
    Frames(40);
    at = played_;
    EXPECT_EQ(Win32::GGS4Play(Win32::GGS4_PLAY_LOOP, 2, 0, 0, 0), Win32::GGS4_OK);
    // Heard at once, while the song it replaces fades out.
    changes.push_back({"replaced while it sounds", at, at, 2, at});
    fadeOuts.push_back({"replaced while it sounds", at, at, {}, FadeFrames, 2});
    Frames(40);

    // Replaced as the game replaces music, its volume set before the device played a block (a busy
    // device): heard after the fade-out of the song it replaces, its first sound alone.
    at = played_;
    Win32::GGS4SetMasterVolume(-127);
    EXPECT_EQ(Win32::GGS4Play(Win32::GGS4_PLAY_LOOP, 1, 0, 0, 0), Win32::GGS4_OK);
    Win32::GGS4SetMasterVolume(Volume);
    changes.push_back({"replaced with its volume before a block", at, at, 1, at + Audio::FadeOutFrames});
    fadeOuts.push_back({"replaced with its volume before a block", at, at, {}});
    starts.push_back({"replacing another, its volume before a block", 1, at + Audio::FadeOutFrames});
    Frames(40);

    // Three plays before the device renders a block: the last one sounds.
    at = played_;
    Win32::GGS4SetMasterVolume(-127);
    for (int item : {1, 2, 1})
        EXPECT_EQ(Win32::GGS4Play(Win32::GGS4_PLAY_LOOP, item, 0, 0, 0), Win32::GGS4_OK);
    Frames(1);
    Win32::GGS4SetMasterVolume(-125);
    Frames(1);
    Win32::GGS4SetMasterVolume(Volume);
    changes.push_back({"replaced three times within a block", at, at, 1, at + Audio::FadeOutFrames});
    fadeOuts.push_back({"replaced three times within a block", at, at, toVolume(at, -127)});
    starts.push_back({"the last of three within a block", 1, at + Audio::FadeOutFrames});
    Frames(40);
    Finish();

    for (const Change& change : changes)
        EXPECT_EQ(change.Started == 0 ? MidiTest::ClickAt(sound_, change.First, change.Last)
                                      : MidiTest::ClickAtStart(sound_, change.First, change.Last,
                                                               first[change.Started], change.Heard),
                  "")
            << change.What;
    for (const Start& start : starts)
        EXPECT_EQ(MidiTest::AttackDiffers(sound_, first[start.Item], start.At), "") << start.What;
    for (const FadeOut& fadeOut : fadeOuts) {
        const MidiTest::Sides rest =
            fadeOut.Beside == 0
                ? MidiTest::Sides{}
                : MidiTest::WithoutStart(sound_, fadeOut.At, first[fadeOut.Beside], 2 * FadeFrames);
        EXPECT_EQ(MidiTest::FadeOutDiffers(fadeOut.Beside == 0 ? sound_ : rest, fadeOut.Reference, fadeOut.At,
                                           fadeOut.Volume, fadeOut.Silent),
                  "")
            << fadeOut.What;
    }
}

// ---- The MCI sequencer ----

Win32::LRESULT PlainProcedure(Win32::HWND window, Win32::UINT message, Win32::WPARAM wParam,
                              Win32::LPARAM lParam) {
    return Win32::DefWindowProcW(window, message, wParam, lParam);
}

TEST_F(MidiPlayback, MciPlaysAFileAndNotifiesTheWindowAtItsEnd) {
    const Bytes song = Melody({60, 64});
    const fs::path path = folder_.Path() / "Piece.MID";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(song.data()), song.size());

    ASSERT_TRUE(Win32Test::RegisterTestWindowClass(u"ZolkMciTest", PlainProcedure));
    Win32::HWND window =
        Win32::CreateWindowExW(0, u"ZolkMciTest", u"", 0, 0, 0, 8, 8, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);

    // The file is found whatever the letter case of its name.
    const std::u16string name = Win32::detail::Utf8ToWide((folder_.Path() / "piece.mid").c_str());
    Win32::MCI_OPEN_PARMSW open{};
    open.lpstrDeviceType = u"sequencer";
    open.lpstrElementName = name.c_str();
    ASSERT_EQ(Win32::mciSendCommandW(0, Win32::MCI_OPEN, Win32::MCI_OPEN_TYPE | Win32::MCI_OPEN_ELEMENT,
                                     reinterpret_cast<Win32::DWORD_PTR>(&open)),
              0u);
    ASSERT_NE(open.wDeviceID, 0u);
    Win32::MCI_PLAY_PARMS play{};
    play.dwCallback = reinterpret_cast<Win32::DWORD_PTR>(window);
    play.dwFrom = 0;
    ASSERT_EQ(Win32::mciSendCommandW(open.wDeviceID, Win32::MCI_PLAY, Win32::MCI_NOTIFY | Win32::MCI_FROM,
                                     reinterpret_cast<Win32::DWORD_PTR>(&play)),
              0u);
    Win32::MSG message{};
    Render(Audio::DeviceRate / 2);
    EXPECT_FALSE(
        Win32::PeekMessageW(&message, window, Win32::MM_MCINOTIFY, Win32::MM_MCINOTIFY, Win32::PM_REMOVE));
    // The piece lasts a second; its notes fade out within the next.
    Render(Audio::DeviceRate * 2);
    ASSERT_TRUE(
        Win32::PeekMessageW(&message, window, Win32::MM_MCINOTIFY, Win32::MM_MCINOTIFY, Win32::PM_REMOVE));
    EXPECT_EQ(message.wParam, Win32::MCI_NOTIFY_SUCCESSFUL);
    EXPECT_EQ(message.lParam, static_cast<Win32::LPARAM>(open.wDeviceID));
    EXPECT_FALSE(
        Win32::PeekMessageW(&message, window, Win32::MM_MCINOTIFY, Win32::MM_MCINOTIFY, Win32::PM_REMOVE));

    EXPECT_EQ(Win32::mciSendCommandW(open.wDeviceID, Win32::MCI_STOP, 0, 0), 0u);
    EXPECT_EQ(Win32::mciSendCommandW(open.wDeviceID, Win32::MCI_CLOSE, 0, 0), 0u);
    EXPECT_EQ(Win32::mciSendCommandW(open.wDeviceID, Win32::MCI_PLAY, 0, 0), Win32::MCIERR_INVALID_DEVICE_ID);
    // A file that is not a MIDI piece, and a missing one, do not open.
    std::ofstream(folder_.Path() / "noise.mid") << "not a song";
    const std::u16string noise = Win32::detail::Utf8ToWide((folder_.Path() / "noise.mid").c_str());
    open.lpstrElementName = noise.c_str();
    EXPECT_EQ(Win32::mciSendCommandW(0, Win32::MCI_OPEN, Win32::MCI_OPEN_ELEMENT,
                                     reinterpret_cast<Win32::DWORD_PTR>(&open)),
              Win32::MCIERR_INVALID_FILE);
    open.lpstrElementName = u"/nonexistent/x.mid";
    EXPECT_EQ(Win32::mciSendCommandW(0, Win32::MCI_OPEN, Win32::MCI_OPEN_ELEMENT,
                                     reinterpret_cast<Win32::DWORD_PTR>(&open)),
              Win32::MCIERR_FILE_NOT_FOUND);
    Win32::DestroyWindow(window);
    Win32::UnregisterClassW(u"ZolkMciTest", nullptr);
}

} // namespace
