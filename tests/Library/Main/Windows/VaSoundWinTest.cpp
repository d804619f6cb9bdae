// The sound outputs: two overlapping sounds through each output stand-in,
// captured and compared with the volume and pan law; the start-up's choice of
// output and its log; the sound thread and its stop; a device that disappears; the whole
// layer under SDL's dummy driver in real time.
#include "Windows/VaSoundWin.h"

#include "../InputTestSupport.h"
#include "../SleepCountTestSupport.h"
#include "../SoundOutputTestSupport.h"
#include "VaLog.h"
#include "platform/audio/AudioDevice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

using namespace VaVor;
using namespace VaVorTest;
using VaVorTest::ContainsInOrder;

// A gain of the law: volume and pan in hundredths of a decibel; the pan attenuates the other side.
struct Gains {
    // Both gains are linear factors, where 1.0 leaves a sample unchanged.
    double Left;
    double Right;
};
// Works out the expected factors independently of the library. Volume -1000 is -10 dB, a level of
// about 0.316. Pan 3000 then takes a further 30 dB off the left, giving about 0.01 on the left and
// 0.316 on the right.
Gains LawGains(int volume, int pan) {
    // The divisor is 20, for an amplitude in decibels, times 100, for hundredths of a decibel.
    const double level = std::pow(10.0, volume / 2000.0);
    return {level * (pan > 0 ? std::pow(10.0, -pan / 2000.0) : 1.0),
            level * (pan < 0 ? std::pow(10.0, pan / 2000.0) : 1.0)};
}

int Clamp16(double value) {
    return value > 32767 ? 32767 : value < -32768 ? -32768 : static_cast<int>(value);
}

// Runs the same test body once for each output, with the route as its parameter.
class SoundRoutes : public testing::TestWithParam<SoundRoute> {};

// Sound A covers frames 0 to 13229 and sound B frames 4410 to 15434, counted from the output's
// start. The capture therefore holds A alone, then both, then B alone, then silence, and each
// frame is compared with a mix computed here.
TEST_P(SoundRoutes, TwoOverlappingSoundsMixByTheVolumeAndPanLaw) {
    const SoundRoute route = GetParam();
    ScopedLogDirectory dir;
    ScopedCapture capture(dir.Path() / "capture.wav");
    const std::vector<int> a = Tone(13230, 1, 440.0, 9000, 1); // mono, 0.3 s
    const std::vector<int> b = Tone(11025, 2, 660.0, 8000, 2); // stereo, 0.25 s
    constexpr int Gap = 4410;
    {
        // The layer has its own scope so that the output has shut down before the capture is read.
        ScopedSoundLayer layer(route);
        ASSERT_EQ(layer.Started(), 0);
        const int soundA = LoadSound(PcmWave(1, 44100, 16, a));
        const int soundB = LoadSound(PcmWave(2, 44100, 16, b));
        ASSERT_GE(soundA, 0);
        ASSERT_GE(soundB, 0);
        // 9000 on this scale corresponds to the -1000 hundredths of a decibel given to LawGains
        // below.
        ASSERT_EQ(SetSoundVolumeDecibelScale(9000, soundA), 0);
        ASSERT_EQ(SetSoundPan(3000, soundA), 0);
        ASSERT_EQ(SetSoundPan(-2000, soundB), 0);
        ASSERT_EQ(StartSoundPlayback(soundA, 1, 1), 0);
        layer.Advance(Gap);
        ASSERT_EQ(StartSoundPlayback(soundB, 1, 1), 0);
        // One second is ample: B needs 11025 frames, plus at most 2940 of start delay.
        layer.Advance(44100);
    }
    // Where each route starts a sound: XAudio2 and DirectSound at once; WASAPI behind its
    // queue of 1,536 frames; waveOut behind its two blocks of 1,470 frames.
    const int start = route == SoundRoute::Wasapi ? 1536 : route == SoundRoute::WaveOut ? 2940 : 0;
    const bool integerMix = route == SoundRoute::WaveOut;
    const Gains gainA = LawGains(-1000, 3000);
    // Pan -2000 takes 20 dB off the right, so B has factors 1.0 on the left and 0.1 on the right.
    const Gains gainB = LawGains(0, -2000);
    const std::vector<std::int16_t> samples = capture.Samples();
    // Without this check a short or empty capture would pass, since the loop compares only the
    // frames it finds. For waveOut the minimum is 2 * (2940 + 4410 + 11025) = 36750 samples.
    ASSERT_GE(samples.size(), static_cast<std::size_t>(2 * (start + Gap + 11025)));
    int mismatches = 0;
    for (std::size_t frame = 0; frame < samples.size() / 2; ++frame) {
        double left = 0, right = 0;
        // Position within sound A, negative while the route's start delay lasts, hence the signed
        // type. On waveOut, frame 7350 gives fa = 4410 and fb = 0, the first frame of B.
        const long fa = static_cast<long>(frame) - start;
        const long fb = fa - Gap;
        double terms[2][2] = {{0, 0}, {0, 0}};
        // Outside a sound's range its terms stay zero, so the start delay and the tail are checked
        // for silence too.
        if (fa >= 0 && fa < 13230) {
            // The mono sample feeds both sides, each with its own gain.
            terms[0][0] = a[fa] * gainA.Left;
            terms[0][1] = a[fa] * gainA.Right;
        }
        if (fb >= 0 && fb < 11025) {
            // B is interleaved, so frame fb has its left sample at 2 * fb and its right sample at
            // 2 * fb + 1.
            terms[1][0] = b[2 * fb] * gainB.Left;
            terms[1][1] = b[2 * fb + 1] * gainB.Right;
        }
        for (auto& term : terms) {
            // The integer mixer truncates each product before the sum.
            left += integerMix ? std::trunc(term[0]) : term[0];
            // Products of 0.7 and 0.6 add up to 0 in the integer mix, but to 1.3 in the others,
            // which Clamp16 turns into 1.
            right += integerMix ? std::trunc(term[1]) : term[1];
        }
        // The limit applies to the sum and not to each sound.
        const int expectedLeft = Clamp16(left), expectedRight = Clamp16(right);
        // A difference of one step is accepted, which leaves room for rounding in the gains.
        if (std::abs(samples[2 * frame] - expectedLeft) > 1 ||
            std::abs(samples[2 * frame + 1] - expectedRight) > 1) {
            // Only the first five mismatches are printed, but all of them are counted for the
            // final check.
            if (++mismatches <= 5)
                ADD_FAILURE() << RouteName(route) << " frame " << frame << ": " << samples[2 * frame] << ","
                              << samples[2 * frame + 1] << " expected " << expectedLeft << ","
                              << expectedRight;
        }
    }
    EXPECT_EQ(mismatches, 0) << RouteName(route);
}

INSTANTIATE_TEST_SUITE_P(EveryOutput, SoundRoutes,
                         testing::Values(SoundRoute::XAudio2, SoundRoute::DirectSound, SoundRoute::Wasapi,
                                         SoundRoute::WaveOut),
                         [](const testing::TestParamInfo<SoundRoute>& info) {
                             return RouteName(info.param);
                         });

TEST(SoundOutputStartup, XAudio2ThatFailsFallsBackToDirectSoundWithItsLog) {
    ScopedLogDirectory dir;
    // Has to be set before the layer is built, because the layer's start is what chooses the
    // output.
    Audio::Testing::SetXAudio2CreateFails(true);
    {
        ScopedSoundLayer layer(SoundRoute::XAudio2);
        ASSERT_EQ(layer.Started(), 0);
        EXPECT_EQ(SoundOutputApi(), SOUND_OUTPUT_DIRECTSOUND);
        // The fallback also withdraws the XAudio2 request, so the request agrees with the output
        // that opened.
        EXPECT_EQ(SoundOutputRequest.xaudio2Wanted, 0);
        // The output opens once.
        EXPECT_EQ(StartSoundOutput(), -1);
        // The choice of output is refused as well while one is open.
        EXPECT_EQ(RequestXAudio2Output(1), -1);
        const int sound = LoadSound(PcmWave(1, 44100, 16, Tone(441, 1, 440.0, 1000)));
        auto* record = reinterpret_cast<SOUND_RECORD*>(GetResRecord(sound));
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->Buffers[0].pcm, nullptr) << "a DirectSound buffer holds its own PCM";
        EXPECT_NE(record->Buffers[0].platformObject, nullptr);
    }
    // The log is read after the layer's scope, since the last expected lines are written by the
    // shutdown.
    EXPECT_TRUE(ContainsInOrder(
        dir.ReadLog(), {"XAudio2 の初期化を行います", "XAudio2_8.dll を使用します", "初期化に失敗しました",
                        "DirectSound の初期化を行います", "DirectSound デバイスを列挙します",
                        "Primary Sound Driver", "DirectSound の初期化は正常に終了しました",
                        "サウンド関連の終了処理", "DirectSound の終了処理は正常に終了しました", "完了"}))
        << dir.ReadLog();
}

TEST(SoundOutputStartup, EachRequestOpensItsOutput) {
    struct Case {
        SoundRoute Route;
        SOUND_OUTPUT_API Api;
        const char* Line;
    };
    const Case cases[] = {
        {SoundRoute::XAudio2, SOUND_OUTPUT_XAUDIO2, "XAudio2 の初期化は正常に終了しました"},
        {SoundRoute::DirectSound, SOUND_OUTPUT_DIRECTSOUND, "DirectSound の初期化は正常に終了しました"},
        {SoundRoute::Wasapi, SOUND_OUTPUT_WASAPI, "WASAPI の初期化は正常に終了しました"},
        {SoundRoute::WaveOut, SOUND_OUTPUT_MME, "MME waveOut の初期化は正常に終了しました"},
    };
    for (const Case& c : cases) {
        // A new directory for each case ensures that the line found was logged by this output and
        // not by an earlier one.
        ScopedLogDirectory dir;
        {
            ScopedSoundLayer layer(c.Route);
            ASSERT_EQ(layer.Started(), 0) << RouteName(c.Route);
            EXPECT_EQ(SoundOutputApi(), c.Api) << RouteName(c.Route);
            EXPECT_EQ(IsSoundOutputOpen(), 1);
            // The comparison relies on the order of the enumerators: software mixing is expected
            // from SOUND_OUTPUT_WASAPI upwards and not below it.
            EXPECT_EQ(SoftMixState.SoftMixEnabled.load(), c.Api >= SOUND_OUTPUT_WASAPI ? 1 : 0);
        }
        // The layer has ended here, and both the output and the software mixing must be off before
        // the next case starts.
        EXPECT_EQ(IsSoundOutputOpen(), 0);
        EXPECT_EQ(SoftMixState.SoftMixEnabled.load(), 0);
        EXPECT_NE(dir.ReadLog().find(c.Line), std::string::npos) << dir.ReadLog();
    }
}

TEST(SoundOutputStartup, AnAsioRequestFindsNoDriverAndTheNextOutputOpens) {
    ScopedLogDirectory dir;
    ScopedSoundLayer layer(SoundRoute::XAudio2, true, 1);
    ASSERT_EQ(layer.Started(), 0);
    // The output opened by the layer must be shut down first, because a request is refused while
    // one is open. The second start then happens inside the layer's scope.
    ShutdownSoundSystem();
    SoundOutputRequest = {1, 1, 1, 0};
    ASSERT_EQ(StartSoundSystem(), 0);
    // The failed ASIO attempt clears its own request, and the start goes on to the next output
    // instead of returning an error.
    EXPECT_EQ(SoundOutputRequest.asioWanted, 0);
    EXPECT_EQ(SoundOutputApi(), SOUND_OUTPUT_XAUDIO2);
    EXPECT_TRUE(
        ContainsInOrder(dir.ReadLog(), {"ASIO の初期化を行います", "ASIOドライバの列挙を開始します",
                                        "ASIOドライバがみつかりませんでした", "XAudio2 の初期化を行います"}))
        << dir.ReadLog();
}

TEST(SoundOutputStartup, TheSoundThreadRunsOnlyWithSeveralProcessorsAndEndsBeforeItsLocks) {
    ScopedLogDirectory dir;
    {
        // The last argument decides the thread here: with 1 none is started, with 4 one is.
        ScopedSoundLayer layer(SoundRoute::XAudio2, true, 1);
        ASSERT_EQ(layer.Started(), 0);
        EXPECT_EQ(SoundOutputState.soundThread, nullptr);
        // Stopping is allowed when no thread exists and still reports success.
        EXPECT_EQ(StopSoundThread(), 0);
    }
    {
        ScopedSoundLayer layer(SoundRoute::XAudio2, true, 4);
        ASSERT_EQ(layer.Started(), 0);
        EXPECT_NE(SoundOutputState.soundThread, nullptr);
        // A stream sound is refilled by the thread, not by the test.
        const int sound = LoadSound(PcmWave(2, 44100, 16, Tone(44100, 2, 300.0, 4000)));
        // The loop area is set before playback starts, so the looping sound keeps the thread
        // supplied with work until the stop.
        ASSERT_EQ(SetSoundLoopAreaSamples(1000, 40000, sound, 0), 0);
        ASSERT_EQ(StartSoundPlayback(sound, 3, 1), 0);
        // Even an end request that stops the pump's wait leaves the thread joined.
        WindowState.EndRequested = 1;
        EXPECT_EQ(StopSoundThread(), 0);
        // WindowState is global, so the end request must not remain set for the layer's shutdown
        // or later tests.
        WindowState.EndRequested = 0;
        EXPECT_EQ(SoundOutputState.soundThread, nullptr);
        EXPECT_EQ(SoundOutputState.soundThreadControl.load(), 2);
    }
}

TEST(SoundOutputStartup, TheSoundThreadPausesOnItsStopRequestAndItsStopWaitsForItsEnd) {
    ScopedLogDirectory dir;
    ScopedSleepCount count;
    ScopedSoundLayer layer(SoundRoute::XAudio2, true, 4);
    ASSERT_EQ(layer.Started(), 0);
    ASSERT_NE(SoundOutputState.soundThread, nullptr);
    // Both counts are compared with a starting value, since starting the layer may already have
    // added to them.
    const int sleepsBefore = count.Sleeps();
    // A pause between two passes, whichever way the thread takes it.
    const int pausesBefore = count.TimedWaits();
    // Waits until the thread has paused at least once, so that the stop below meets a thread
    // already in its loop and not one still starting.
    ASSERT_TRUE(ScopedSleepCount::YieldUntil(
        [&] { return count.Sleeps() > sleepsBefore || count.TimedWaits() > pausesBefore; }));
    EXPECT_EQ(StopSoundThread(), 0);
    EXPECT_EQ(SoundOutputState.soundThread, nullptr);
    EXPECT_EQ(SoundOutputState.soundThreadControl.load(), 2);
    // Neither the thread's pauses nor the stop's wait for them sleep out a fixed time: the stop
    // request ends the pause, and the stop is over as soon as the thread has ended.
    EXPECT_EQ(count.Sleeps(), sleepsBefore);
}

TEST(SoundOutputDevice, TheWholeLayerPlaysAndEndsUnderTheDummyDriverInRealTime) {
    ScopedLogDirectory dir;
    for (SoundRoute route : {SoundRoute::XAudio2, SoundRoute::Wasapi}) {
        // With false the layer runs in real time, so nothing here calls Advance and the device
        // itself moves the sound forward.
        ScopedSoundLayer layer(route, false, 2);
        ASSERT_EQ(layer.Started(), 0) << RouteName(route);
        EXPECT_TRUE(Audio::Testing::DeviceOpen());
        const int sound = LoadSound(PcmWave(2, 44100, 16, Tone(2205, 2, 440.0, 3000)));
        // Play type 0 returns once the device has played the 50 ms sound.
        ASSERT_EQ(StartSoundPlayback(sound, 0, 1), 0);
        // Playback has already returned after the sound's end, so no further waiting is needed
        // before this check.
        EXPECT_EQ(CheckSoundPlaying(sound), 0) << RouteName(route);
    }
    EXPECT_FALSE(Audio::Testing::DeviceOpen());
}

TEST(SoundOutputDevice, ADeviceThatDisappearsIsOpenedAgainAndWasapiRestarts) {
    ScopedLogDirectory dir;
    for (SoundRoute route : {SoundRoute::XAudio2, SoundRoute::Wasapi}) {
        ScopedSoundLayer layer(route);
        ASSERT_EQ(layer.Started(), 0);
        const int sound = LoadSound(PcmWave(2, 44100, 16, Tone(4410, 2, 440.0, 3000)));
        // The sound loops, so it should still be playing when the device is replaced.
        ASSERT_EQ(StartSoundPlayback(sound, 3, 1), 0);
        // The count runs on across both routes, so only its increase is checked.
        const int reopened = Audio::Testing::DeviceReopenCount();
        Audio::Testing::SimulateDeviceRemoval();
        EXPECT_EQ(Audio::Testing::DeviceReopenCount(), reopened + 1);
        // The reopening itself is the same for both routes, but only WASAPI is marked for a
        // restart of its own.
        EXPECT_EQ(WasapiDeviceChanged.load(), route == SoundRoute::Wasapi ? 1 : 0);
        // Called for XAudio2 as well, where the flag is already 0 and the output must simply stay
        // open.
        ReopenWasapiOnDeviceChange();
        EXPECT_EQ(WasapiDeviceChanged.load(), 0);
        EXPECT_EQ(IsSoundOutputOpen(), 1) << RouteName(route);
        // The looping sound plays on through the new device.
        const std::uint64_t before = Audio::FramesPlayed();
        layer.Advance(2048);
        // The count must grow by exactly the frames advanced, which shows that the new device is
        // taking the mix without loss or repetition.
        EXPECT_EQ(Audio::FramesPlayed(), before + 2048);
        EXPECT_EQ(CheckSoundPlaying(sound), 1) << RouteName(route);
    }
}

} // namespace
