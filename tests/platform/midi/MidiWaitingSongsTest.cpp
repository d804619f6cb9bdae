// Songs asked for while they cannot start at once: the first song's replacement, asked for as it
// starts, and a song faded in while the sound font is still read. Their sequencer reads TimGM6mb, on
// the device's virtual clock, which a silent client of the test's own keeps open (so that the
// frames the game plays meanwhile pass), and the capture holds what they sound.
#include "platform/audio/AudioDevice.h"
#include "platform/audio/AudioTesting.h"
#include "platform/midi/MidiSequencer.h"
#include "platform/midi/MidiTesting.h"
#include "platform/midi/SmfScan.h"

#include "MidiChangeChecks.h"
#include "MidiTestSupport.h"

#include "tests/TestSupport/FileContents.h"
#include "tests/TestSupport/TempFolder.h"
#include "tests/TestSupport/WaitUntil.h"
#include "tests/engine/frame/CapturedTones.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace MidiTest;

class MidiWaitingSongs : public testing::Test {
protected:
    // A frame of the game, and music at volume 100.
    static constexpr int Frame = Audio::DeviceRate / 60;
    static constexpr int MusicVolume = -12;

    void SetUp() override {
        if (!std::filesystem::exists(TimGm6mbFont)) GTEST_SKIP() << TimGm6mbFont << " is not installed";
        setenv("ZOLK_AUDIO_CAPTURE", (folder_.Path() / "capture.wav").c_str(), 1);
        Audio::Testing::SetVirtualClock(true);
        ASSERT_EQ(Audio::AttachClient(&keeper_), 0);
        sequencer_ = Midi::Sequencer::Create(TimGm6mbFont);
    }
    void TearDown() override {
        sequencer_.reset();
        Midi::Testing::HoldLoading(false);
        Audio::DetachClient(&keeper_);
        Midi::Testing::Settle();
        Audio::Testing::SetVirtualClock(false);
        unsetenv("ZOLK_AUDIO_CAPTURE");
    }
    // Plays a held tone on the key (HeldTone) at once, looped.
    bool Play(int key) {
        const Bytes song = HeldTone(key);
        const std::shared_ptr<const Midi::Song> prepared = Midi::PrepareSong(song.data(), song.size());
        return prepared != nullptr && sequencer_->Play(prepared, 0, true, 0);
    }
    // Plays frames of the game (without waiting for the sequencer's thread); where they begin.
    std::size_t Frames(int count) {
        const std::size_t at = played_;
        Audio::Testing::AdvanceFrames(count * Frame);
        played_ += static_cast<std::size_t>(count * Frame);
        return at;
    }
    // Stops the music, lets the device close and reads the capture.
    void Finish() {
        sequencer_->Stop();
        Midi::Testing::Settle();
        Frames(2);
        Audio::DetachClient(&keeper_);
        Midi::Testing::Settle();
        ASSERT_FALSE(Audio::Testing::DeviceOpen());
        const std::string capture = TestSupport::ReadText(folder_.Path() / "capture.wav");
        sound_.Left = CapturedTones::Side(capture, 0);
        sound_.Right = CapturedTones::Side(capture, 1);
        ASSERT_EQ(sound_.Size(), played_);
    }
    // The level of the capture over count frames from frame from.
    double Level(std::size_t from, std::size_t count) const { return MidiTest::Level(sound_, from, count); }

    struct Keeper final : Audio::DeviceClient {
        void Render(float*, int) override {}
    };
    Keeper keeper_;
    const TestSupport::TempFolder folder_{"zolk-midi-waiting"};
    std::unique_ptr<Midi::Sequencer> sequencer_;
    std::size_t played_ = 0;
    Sides sound_;
};

// Windows of 5 ms, in which the silence between two songs is counted.
constexpr std::size_t GapWindow = Audio::DeviceRate / 200;

// The silent windows between the end of what sounds at frame from (a song falling to silence) and
// the next sound, within 300 ms.
int SilentWindowsAfter(const Sides& sound, std::size_t from) {
    auto silent = [&sound](std::size_t at) {
        for (std::size_t n = at; n < at + GapWindow; ++n)
            if (std::fabs(sound.Left[n]) >= 4 * CaptureStep || std::fabs(sound.Right[n]) >= 4 * CaptureStep)
                return false;
        return true;
    };
    const std::size_t end = std::min(sound.Size(), from + 60 * GapWindow) - GapWindow;
    std::size_t at = from;
    while (at <= end && !silent(at)) at += GapWindow;
    int count = 0;
    for (; at <= end && silent(at); at += GapWindow) ++count;
    return count;
}

// The first song's replacement, asked for a few blocks after it started, starts as soon as a later
// replacement does: the synthesizer beside the first is made once the font is read, not when the
// first song is asked for. Each leaves
// no more silence between the songs (5-ms windows of it, after the 10-ms fade-out) than the other.
TEST_F(MidiWaitingSongs, TheFirstReplacementStartsAsSoonAsALaterOne) {
    ASSERT_TRUE(sequencer_->Prepare());
    Midi::Testing::Settle();
    sequencer_->SetVolume(MusicVolume);
    ASSERT_TRUE(Play(69));
    // The song sounds once the sequencer's thread has attached it to the device.
    ASSERT_TRUE(TestSupport::WaitUntil([] { return Audio::Testing::ClientCount() == 2; }, 20));
    Audio::Testing::AdvanceFrames(4 * Audio::DeviceBlockFrames);
    played_ += 4 * Audio::DeviceBlockFrames;
    const std::size_t first = played_;
    ASSERT_TRUE(Play(76));
    Frames(20);
    Midi::Testing::Settle();
    Frames(20);
    const std::size_t later = played_;
    ASSERT_TRUE(Play(69));
    Frames(20);
    Finish();
    const int firstGap = SilentWindowsAfter(sound_, first), laterGap = SilentWindowsAfter(sound_, later);
    EXPECT_LE(laterGap, 4);
    EXPECT_LE(firstGap, laterGap + 1) << "the later replacement left " << laterGap << " silent windows";
}

// The master volume of a MIDI fade-in's update as the sound manager sets it: left frames to go of
// its length (the fade's frames + 1), rising to volume 100 from 0, through its volume curve.
int FadeInVolume(int left, int length) {
    const int v = static_cast<int>((static_cast<double>(length - left) / length * 100 - 110) * 1.27);
    return v >= -110 ? v : v - (v + 110) / 2;
}

double GainOfVolume(int volume) {
    return volume <= -127 ? 0.0 : std::pow(10.0, volume / 40.0);
}

// A song that the game fades in over 60 frames from its first frame on, while the sound font is held
// from being read until the fade has ended, is heard fading in from silence once it starts: its level
// follows the fade's volumes from their first rise (half its steady level where they reach half
// their last gain), without a click, and holds its steady level from the fade's length on, instead
// of jumping in at the end of the fade.
TEST_F(MidiWaitingSongs, ASongFadedInWhileTheFontIsReadIsHeardFromSilence) {
    constexpr int Length = 61;
    Midi::Testing::HoldLoading(true);
    sequencer_->LoadInBackground();
    // The sound manager silences the music and plays the song; each frame after, it sets the fade's
    // volume, the first that of its start (silent).
    sequencer_->SetVolume(-127);
    ASSERT_TRUE(Play(69));
    for (int left = Length; left >= 0; --left) {
        Frames(1);
        sequencer_->SetVolume(FadeInVolume(left, Length));
    }
    Frames(30);
    Midi::Testing::HoldLoading(false);
    Midi::Testing::Settle();
    const std::size_t start = Frames(Length + 60);
    Finish();

    // The frames of the first rise: where the fade's gain reaches half its last.
    int half = 0;
    while (GainOfVolume(FadeInVolume(Length - half, Length)) < 0.5 * GainOfVolume(FadeInVolume(0, Length)))
        ++half;
    const double steady = Level(start + (Length + 10) * Frame, 50 * Frame);
    ASSERT_GT(steady, 0.01);
    std::size_t halfHeard = start;
    while (halfHeard < start + 2 * Length * Frame && Level(halfHeard, GapWindow) < 0.5 * steady)
        halfHeard += GapWindow;
    // The first rise is a frame after the start of the fade.
    const auto expected = static_cast<double>(start + static_cast<std::size_t>((half - 1) * Frame));
    EXPECT_NEAR(static_cast<double>(halfHeard), expected, 6 * Frame) << "half the steady level " << steady;
    EXPECT_LT(Level(start, 6 * Frame), 0.05 * steady);
    for (std::size_t at = start + (Length + 2) * Frame; at < start + (Length + 60) * Frame; at += 10 * Frame)
        EXPECT_NEAR(Level(at, 10 * Frame), steady, 0.15 * steady) << (at - start) / Frame;
    EXPECT_EQ(ClicksIn(sound_, start, start + (Length + 60) * Frame), "");
}

} // namespace
