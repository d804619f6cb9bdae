// The software mixer and the software play state of buffer slots, on slots
// made in software mode without an output: formats, gains, ends of play,
// resampling, the limiter and the device formats, against models written
// from the rules.
#include "VaSoundBuffer.h"

#include "VaSound.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace VaVor;

// SetUp puts the global mixer state into a known 44.1 kHz, 16-bit stereo form and TearDown undoes
// it, so a test can make a slot with MakeSlot, start it with SndBufPlay and pull blocks with
// Render. Time moves only when a test renders or sets the clock, which is why exact positions can
// be checked.
class SoftMix : public testing::Test {
protected:
    void SetUp() override {
        BuildSoundTables();
        InitTrackedLock(&SoftMixLock);
        // An empty list has the head pointing at the tail; the test of a slot's end compares
        // against that.
        ResListInit3(&SoftMixPlayListHead, &SoftMixPlayListTail);
        SoftMixState.Channels = 2;
        SoftMixState.SampleRate = 44100;
        // Tests that change the container leave this at 4 and pass their own step to
        // SoftMixRender.
        SoftMixState.BlockAlign = 4;
        SoftMixState.ContainerBits = 16;
        SoftMixState.ValidBits = 16;
        SoftMixState.FloatOutput = 0;
        SoftMixState.SoftMixClock = 0;
        SoftMixState.LimiterActive = 0;
        SoftMixState.LimiterCounter = 0;
        // Half a second at 44100. The limiter tests shorten it to 100 frames so that a whole
        // release fits into one block.
        SoftMixState.ReleaseLength = 22050;
        SoftMixState.SoftMixEnabled = 1;
        // A failure here makes gtest skip the test body, but TearDown still runs.
        ASSERT_EQ(SetupSoftMixBuffer(0, 256), 0);
    }
    void TearDown() override {
        // Slots go first, while the mix buffer, the software mode and the list's lock still exist.
        // Some tests release their slots themselves, so valid is checked to avoid a second
        // release.
        for (auto& slot : slots_)
            if (slot->valid) SndBufRelease(slot.get());
        FreeSoftMixBuffer();
        SoftMixState.SoftMixEnabled = 0;
        // SetUp assigns no FloatMode of its own, so it is cleared here for the next test.
        SoftMixState.FloatMode = 0;
        DeleteTrackedLock(&SoftMixLock);
    }

    // A slot of the given PCM (interleaved values, 8-bit ones unsigned, 24-bit ones as 24-bit integers).
    SOUND_BUFFER_SLOT* MakeSlot(int channels, int rate, int bits, const std::vector<int>& values) {
        const int blockAlign = channels * bits / 8;
        Win32::WAVEFORMATEX format{Win32::WAVE_FORMAT_PCM,
                                   static_cast<Win32::WORD>(channels),
                                   static_cast<Win32::DWORD>(rate),
                                   static_cast<Win32::DWORD>(rate * blockAlign),
                                   static_cast<Win32::WORD>(blockAlign),
                                   static_cast<Win32::WORD>(bits),
                                   0};
        std::vector<unsigned char> bytes;
        // Low byte first, in two's complement: -2 at 16 bits becomes FE FF.
        for (int v : values)
            for (int b = 0; b < bits / 8; ++b) bytes.push_back(static_cast<unsigned char>(v >> (8 * b)));
        // The mix list refers to slots by address, so each is allocated on its own; growing the
        // vector must not move them.
        slots_.push_back(std::make_unique<SOUND_BUFFER_SLOT>());
        SOUND_BUFFER_SLOT* slot = slots_.back().get();
        EXPECT_EQ(SndBufCreate(slot, static_cast<std::uint32_t>(bytes.size()), &format, nullptr, 0), 0);
        void* p1 = nullptr;
        void* p2 = nullptr;
        std::uint32_t l1 = 0, l2 = 0;
        // Locking the whole buffer from offset 0 does not wrap, so the first part holds all the
        // data and the second needs no copy.
        EXPECT_EQ(SndBufLock(slot, 0, static_cast<std::uint32_t>(bytes.size()), &p1, &l1, &p2, &l2), 0);
        std::memcpy(p1, bytes.data(), l1);
        SndBufUnlock(slot, p1, l1, p2, l2);
        return slot;
    }

    // frames frames of a 16-bit stereo device block.
    std::vector<std::int16_t> Render(std::uint32_t frames, int expectedResult = 0) {
        // The nonzero fill keeps a frame the mixer did not write from passing for silence. The
        // extra frame keeps the right-hand pointer valid even for zero frames.
        std::vector<std::int16_t> out(static_cast<std::size_t>(frames) * 2 + 2, 0x5A5A);
        // The sides are passed as two pointers one sample apart with a common step of 4 bytes,
        // which describes an interleaved stereo block.
        EXPECT_EQ(SoftMixRender(out.data(), out.data() + 1, 4, frames), expectedResult);
        out.resize(static_cast<std::size_t>(frames) * 2);
        return out;
    }

    // Keeps every slot made by MakeSlot at its address until the fixture goes, including those a
    // test has already released.
    std::vector<std::unique_ptr<SOUND_BUFFER_SLOT>> slots_;
};

// In a stereo slot two neighbouring values make one frame: Ramp(200, 1, 1) is 100 frames whose
// left side at frame f is 1 + 2f.
std::vector<int> Ramp(int count, int start, int step) {
    std::vector<int> values;
    for (int i = 0; i < count; ++i) values.push_back(start + i * step);
    return values;
}

// Zero frames succeed with 0, while a disabled mixer fails with -1; neither touches the caller's
// block.
TEST_F(SoftMix, ZeroFramesWriteNothingAndMoveNothing) {
    SOUND_BUFFER_SLOT* slot = MakeSlot(2, 44100, 16, Ramp(64, 100, 7));
    SndBufPlay(slot, 0);
    std::int16_t out[4] = {11, 22, 33, 44};
    EXPECT_EQ(SoftMixRender(out, out + 1, 4, 0), 0);
    EXPECT_EQ(out[0], 11);
    EXPECT_EQ(slot->submitFrame.load(), 0);
    EXPECT_EQ(SoftMixState.SoftMixClock, 0u);
    SoftMixState.SoftMixEnabled = 0;
    EXPECT_EQ(SoftMixRender(out, out + 1, 4, 4), -1);
    EXPECT_EQ(out[0], 11);
}

// Reduction to 16 bits is a plain cut of the low byte, so 0x0000FF becomes 0 and -0x10000 becomes
// -0x100. At full volume a lone slot must come out exactly, hence no tolerance.
TEST_F(SoftMix, EachSourceFormatReachesTheSixteenBitScale) {
    struct Case {
        const char* Name;
        int Channels;
        int Bits;
        std::vector<int> Values;
        std::vector<int> Left, Right; // expected per frame
    };
    const std::vector<Case> cases = {
        {"mono 16", 1, 16, {1000, -2000, 32767}, {1000, -2000, 32767}, {1000, -2000, 32767}},
        {"stereo 16", 2, 16, {5, -5, -32768, 7}, {5, -32768}, {-5, 7}},
        // The lowest byte of 24-bit samples is dropped: 0x123456 gives 0x1234.
        {"stereo 24", 2, 24, {0x123456, -0x10000, 0x0000FF, 0x7FFFFF}, {0x1234, 0}, {-0x100, 0x7FFF}},
        // 8-bit: u x 257 - 32768, so 128 gives +128 and 255 gives 32767.
        {"mono 8", 1, 8, {0, 128, 255}, {-32768, 128, 32767}, {-32768, 128, 32767}},
        // Of three channels the first two count.
        {"three channels", 3, 16, {10, 20, 30, 40, 50, 60}, {10, 40}, {20, 50}},
    };
    for (const Case& c : cases) {
        SOUND_BUFFER_SLOT* slot = MakeSlot(c.Channels, 44100, c.Bits, c.Values);
        SndBufPlay(slot, 0);
        const std::vector<std::int16_t> out = Render(static_cast<std::uint32_t>(c.Left.size()));
        for (std::size_t f = 0; f < c.Left.size(); ++f) {
            EXPECT_EQ(out[2 * f], c.Left[f]) << c.Name << " frame " << f;
            EXPECT_EQ(out[2 * f + 1], c.Right[f]) << c.Name << " frame " << f;
        }
        // Released so that its data cannot take part in the next case's mix.
        SndBufRelease(slot);
    }
}

// Volume and pan are hundredths of a decibel, so a gain is 10^(v / 2000): -2000 gives 0.1, and
// -10000 or less gives 0. A positive pan lowers the left side, a negative one the right. For
// -2000/-4000 the right gain is 0.1 x 0.01 = 0.001. panFactor is 1 minus the pan gain with the
// sign of the pan, so -4000 gives -0.99.
TEST_F(SoftMix, VolumeAndPanFollowTheLaw) {
    struct Case {
        int Volume;
        int Pan;
        double Left, Right; // gains
        float VolumeFactor, PanFactor;
    };
    const Case cases[] = {
        {0, 0, 1.0, 1.0, 1.0f, 0.0f},
        {0, 10000, 0.0, 1.0, 1.0f, 1.0f},
        {0, -10000, 1.0, 0.0, 1.0f, -1.0f},
        {0, 2000, 0.1, 1.0, 1.0f, 0.9f},
        {-2000, -4000, 0.1, 0.001, 0.1f, -0.99f},
        {-10000, 0, 0.0, 0.0, 0.0f, 0.0f},
        {-12000, 0, 0.0, 0.0, 0.0f, 0.0f},
    };
    const std::vector<int> values = {20000, -20000, 12345, 31000, -7};
    for (const Case& c : cases) {
        SOUND_BUFFER_SLOT* slot = MakeSlot(2, 44100, 16, values);
        SndBufSetVolume(slot, c.Volume);
        SndBufSetPan(slot, c.Pan);
        EXPECT_NEAR(slot->volumeFactor, c.VolumeFactor, 1e-6);
        EXPECT_NEAR(slot->panFactor, c.PanFactor, 1e-6);
        SndBufPlay(slot, 0);
        const std::vector<std::int16_t> out = Render(2);
        for (int f = 0; f < 2; ++f) {
            // One step of tolerance covers rounding in the gain; 20000 at a pan of 2000 should
            // land within 1 of 2000.
            EXPECT_NEAR(out[2 * f], std::trunc(values[2 * f] * c.Left), 1) << c.Volume << "/" << c.Pan;
            EXPECT_NEAR(out[2 * f + 1], std::trunc(values[2 * f + 1] * c.Right), 1)
                << c.Volume << "/" << c.Pan;
        }
        SndBufRelease(slot);
    }
}

TEST_F(SoftMix, ASlotThatEndsInsideABlockLeavesTheRestSilentAndTheList) {
    SOUND_BUFFER_SLOT* slot = MakeSlot(2, 44100, 16, Ramp(200, 1, 1));
    SndBufPlay(slot, 0);
    const std::vector<std::int16_t> out = Render(150);
    // The slot's last frame, 99, holds 1 + 2 x 99 = 199 on the left.
    EXPECT_EQ(out[2 * 99], 199);
    for (int f = 100; f < 150; ++f) EXPECT_EQ(out[2 * f], 0) << f;
    EXPECT_EQ(slot->playFrame.load(), 100);
    EXPECT_EQ(slot->playing.load(), 0);
    EXPECT_EQ(slot->inMixList, 0);
    // The slot has been unlinked, so the list is empty again.
    EXPECT_EQ(SoftMixPlayListHead.Next, &SoftMixPlayListTail);
    // A looping slot wraps to frame 0 instead.
    SOUND_BUFFER_SLOT* loop = MakeSlot(2, 44100, 16, Ramp(20, 1, 1));
    SndBufPlay(loop, 1);
    const std::vector<std::int16_t> wrapped = Render(12);
    // The loop is 10 frames long, so output frame 10 is source frame 0 again and 12 rendered
    // frames leave the position at 2.
    EXPECT_EQ(wrapped[2 * 10], 1);
    EXPECT_EQ(loop->playFrame.load(), 2);
}

TEST_F(SoftMix, ASlotPlayedAgainFromItsEndGivesNothingUnlessItLoops) {
    SOUND_BUFFER_SLOT* slot = MakeSlot(2, 44100, 16, Ramp(40, 1, 1));
    SndBufPlay(slot, 0);
    Render(30);
    // The position stays at the end, frame 20 of 20. SndBufPlay does not rewind, so the next plain
    // play has nothing left and stops within its first block.
    ASSERT_EQ(slot->submitFrame.load(), 20);
    SndBufPlay(slot, 0);
    const std::vector<std::int16_t> again = Render(8);
    for (int f = 0; f < 8; ++f) EXPECT_EQ(again[2 * f], 0);
    EXPECT_EQ(slot->playing.load(), 0);
    SndBufPlay(slot, 1);
    EXPECT_EQ(Render(1)[0], 1) << "a looping slot starts over";
}

TEST_F(SoftMix, ResamplingInterpolatesIntoFrameZeroWhenLoopingElseTowardSilence) {
    const std::vector<int> mono = {1000, 3000, -1000, 5000};
    for (int looping : {1, 0}) {
        // At half the output rate each source frame spans two output frames.
        SOUND_BUFFER_SLOT* slot = MakeSlot(1, 22050, 16, mono);
        SndBufPlay(slot, looping);
        const std::vector<std::int16_t> out = Render(10);
        for (int m = 0; m < 10; ++m) {
            const double position = m * 0.5;
            const int index = static_cast<int>(position);
            double expected = 0;
            if (index < 4 || looping) {
                // The last frame has no right neighbour. At m = 7 the position is 3.5: looping
                // runs from 5000 toward 1000 and gives 3000, a plain play runs toward 0 and gives
                // 2500.
                const double s0 = mono[index % 4];
                const double s1 = index + 1 < 4 ? mono[index + 1] : (looping ? mono[(index + 1) % 4] : 0.0);
                expected = s0 + (s1 - s0) * (position - index);
            }
            EXPECT_EQ(out[2 * m], static_cast<int>(std::trunc(expected)))
                << "looping " << looping << " m " << m;
        }
        if (!looping) {
            // Ten steps of 0.5 would reach 5.0; the position is held at the source's length.
            EXPECT_EQ(slot->fracFrame, 4.0);
        }
        SndBufRelease(slot);
    }
}

TEST_F(SoftMix, TheLimiterHoldsOvershootsOnTheBoundAndReleasesLinearly) {
    // Short enough for the release to begin and end inside the 256 frames rendered below.
    SoftMixState.ReleaseLength = 100;
    // Two in-phase slots: 4 frames at full scale, then quiet.
    std::vector<int> values(2 * 300, 4000);
    for (int i = 0; i < 8; ++i) values[i] = 32767;
    SOUND_BUFFER_SLOT* a = MakeSlot(2, 44100, 16, values);
    SOUND_BUFFER_SLOT* b = MakeSlot(2, 44100, 16, values);
    SndBufPlay(a, 0);
    SndBufPlay(b, 0);
    const std::vector<std::int16_t> out = Render(256);
    // 65534 x (32767 / 65534) is exactly the bound; float rounding followed by truncation may land
    // one below it.
    EXPECT_GE(out[0], 32766);
    EXPECT_LE(out[0], 32767);
    const double gain = 32767.0 / 65534.0;
    // After the last overshoot (frame 3) the gain returns to 1 over 100 frames.
    for (int k = 1; k <= 100; ++k) {
        // The quiet part sums to 4000 + 4000 = 8000. Halfway, at k = 50, the gain is about 0.75
        // and the output about 6000.
        const double g = gain + (1 - gain) * k / 100.0;
        EXPECT_NEAR(out[2 * (3 + k)], 8000 * g, 1.5) << k;
    }
    EXPECT_EQ(out[2 * 105], 8000);
    EXPECT_EQ(out[2 * 200], 8000);
    EXPECT_EQ(SoftMixState.LimiterActive, 0);
}

// The sums are 40000 and 60000. One gain, 32767 / 60000, serves both sides and so keeps their
// balance: the left comes out near 21845 although it needed less reduction.
TEST_F(SoftMix, WhenBothSidesOvershootTheLargerOneSetsTheGain) {
    SoftMixState.ReleaseLength = 100;
    SOUND_BUFFER_SLOT* a = MakeSlot(2, 44100, 16, {20000, 30000});
    SOUND_BUFFER_SLOT* b = MakeSlot(2, 44100, 16, {20000, 30000});
    SndBufPlay(a, 0);
    SndBufPlay(b, 0);
    const std::vector<std::int16_t> out = Render(1);
    EXPECT_NEAR(SoftMixState.LimiterGain, 32767.0 / 60000.0, 1e-6);
    EXPECT_NEAR(out[0], 40000 * 32767.0 / 60000.0, 1);
    EXPECT_GE(out[1], 32766);
}

// In a 32-bit container with 24 valid bits the sample sits one byte up and the top byte stays 0
// even for -2: the bytes are 00 FE FF 00. With 32 valid bits it sits in the upper two bytes.
TEST_F(SoftMix, DeviceFormatsReceiveTheMixInTheirLayout) {
    SOUND_BUFFER_SLOT* slot = MakeSlot(2, 44100, 16, {0x1234, -2, 0x7FFF, 100, 0, 0});
    struct Case {
        int ValidBits, ContainerBits, Channels;
        std::vector<unsigned char> Expected; // the first frame's bytes
    };
    const Case cases[] = {
        {16, 16, 2, {0x34, 0x12, 0xFE, 0xFF}},
        {24, 32, 2, {0x00, 0x34, 0x12, 0x00, 0x00, 0xFE, 0xFF, 0x00}},
        {24, 24, 2, {0x00, 0x34, 0x12, 0x00, 0xFE, 0xFF}},
        {32, 32, 2, {0x00, 0x00, 0x34, 0x12, 0x00, 0x00, 0xFE, 0xFF}},
        // A one-channel device takes the mean of the sides: (0x1234 - 2) >> 1.
        {16, 16, 1, {0x19, 0x09}},
    };
    for (const Case& c : cases) {
        SoftMixState.ValidBits = c.ValidBits;
        SoftMixState.ContainerBits = static_cast<std::uint16_t>(c.ContainerBits);
        SoftMixState.Channels = static_cast<std::uint16_t>(c.Channels);
        const int bytes = c.ContainerBits / 8;
        const int step = bytes * c.Channels;
        // Rewinding and looping make each case mix frame 0 of the same slot, wherever the case
        // before left it.
        SndBufSetPosition(slot, 0);
        SndBufPlay(slot, 1);
        std::vector<unsigned char> out(static_cast<std::size_t>(step) * 3, 0xEE);
        ASSERT_EQ(SoftMixRender(out.data(), out.data() + bytes, step, 1), 0);
        EXPECT_EQ(std::vector<unsigned char>(out.begin(), out.begin() + static_cast<long>(c.Expected.size())),
                  c.Expected)
            << c.ValidBits << "/" << c.ContainerBits << "/" << c.Channels;
    }
    // Other valid bits: nothing is written, yet the slot and the clock move on.
    SoftMixState.ValidBits = 20;
    SoftMixState.ContainerBits = 32;
    SoftMixState.Channels = 2;
    const std::uint64_t clock = SoftMixState.SoftMixClock;
    const int before = slot->submitFrame;
    std::vector<unsigned char> out(16, 0xEE);
    ASSERT_EQ(SoftMixRender(out.data(), out.data() + 4, 8, 2), 0);
    EXPECT_EQ(out, std::vector<unsigned char>(16, 0xEE));
    // The loop is 3 frames long, so the position wraps modulo 3.
    EXPECT_EQ(slot->submitFrame, (before + 2) % 3);
    EXPECT_EQ(SoftMixState.SoftMixClock, clock + 2);
}

TEST_F(SoftMix, FloatDevicesGetTheMixOnTheUnitScale) {
    // Sets the mix buffer up again in float mode, replacing the integer one from SetUp.
    ASSERT_EQ(SetupSoftMixBuffer(1, 64), 0);
    SoftMixState.FloatOutput = 1;
    SoftMixState.ContainerBits = 32;
    SoftMixState.ValidBits = 32;
    SOUND_BUFFER_SLOT* slot = MakeSlot(2, 44100, 16, {16384, -32768});
    SndBufSetPan(slot, 2000);
    SndBufPlay(slot, 0);
    float out[2] = {};
    ASSERT_EQ(SoftMixRender(out, out + 1, 8, 1), 0);
    // 16384 / 32768 is 0.5, and the pan of 2000 takes the left side to a tenth of that; the right
    // side keeps full scale.
    EXPECT_NEAR(out[0], 0.5 * 0.1, 1e-6);
    EXPECT_NEAR(out[1], -1.0, 1e-6);
    SoftMixState.FloatOutput = 0;
}

TEST_F(SoftMix, PlayStopAndFrequencyKeepThePlayState) {
    SOUND_BUFFER_SLOT* slot = MakeSlot(1, 22050, 16, Ramp(100, 0, 10));
    SoftMixState.SoftMixClock = 4410;
    ASSERT_EQ(SndBufPlay(slot, 0), 0);
    // startRef is the mixer clock in the slot's own frames, less the start position: 4410 output
    // frames are 2205 frames at 22050 Hz.
    EXPECT_EQ(slot->startRef, 2205);
    SoftMixState.SoftMixClock = 8820;
    ASSERT_EQ(SndBufPlay(slot, 0), 0);
    EXPECT_EQ(slot->startRef, 2205) << "a play while listed keeps its reference";
    Render(20);
    ASSERT_EQ(SndBufStop(slot, 0), 0);
    EXPECT_EQ(slot->playing.load(), 0);
    EXPECT_EQ(slot->submitFrame.load(), 10);
    ASSERT_EQ(SndBufPlay(slot, 0), 0);
    // The 20 output frames consumed 10 source frames, so the reference is 8840 / 2 - 10 = 4410.
    // Taking off the position lets the count go on from frame 10.
    EXPECT_EQ(slot->startRef, static_cast<std::int64_t>((8820 + 20) / 2) - 10);
    EXPECT_EQ(Render(2)[0], 100) << "play continues from the stopped position";

    // The own rate at a whole frame ends resampling; at a fraction it interpolates on at step 1.
    SOUND_BUFFER_SLOT* own = MakeSlot(1, 44100, 16, Ramp(10, 0, 1));
    ASSERT_EQ(SndBufSetFrequency(own, 22050), 0);
    EXPECT_EQ(own->resampling, 1);
    ASSERT_EQ(SndBufSetFrequency(own, 44100), 0);
    EXPECT_EQ(own->resampling, 0);
    own->fracFrame = 0.5;
    ASSERT_EQ(SndBufSetFrequency(own, 22050), 0);
    own->fracFrame = 0.5;
    // At position 0.5 a return to the slot's own rate must keep interpolating, as dropping the
    // fraction would jump.
    ASSERT_EQ(SndBufSetFrequency(own, 44100), 0);
    EXPECT_EQ(own->resampling, 1);
    std::uint32_t play = 0;
    own->playFrame = 3;
    ASSERT_EQ(SndBufGetPosition(own, &play, nullptr), 0);
    // playFrame counts frames and SndBufGetPosition bytes: 3 frames of 2 bytes.
    EXPECT_EQ(play, 6u) << "after a frequency change the position is the mixer's own";
}

} // namespace
