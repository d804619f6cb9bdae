// Sound buffer slots over the XAudio2 and DirectSound outputs: positions,
// locks, frequency, volumes, shared PCM, and the XAudio2 voice feeding itself
// from the slot's PCM (stopping at the end, wrapping when looping, the stereo
// mirror of mono data).
#include "VaSoundBuffer.h"

#include "SoundOutputTestSupport.h"
#include "Windows/VaSoundWin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

using namespace VaVor;
using namespace VaVorTest;

// Every format here is 16-bit, so a frame takes channels * 2 bytes: stereo at 44,100 Hz gives a
// block align of 4 and 176,400 bytes per second. The byte offsets and lengths in the tests below
// build on that frame size.
Win32::WAVEFORMATEX Pcm16(int channels, int rate) {
    return {Win32::WAVE_FORMAT_PCM,
            static_cast<Win32::WORD>(channels),
            static_cast<Win32::DWORD>(rate),
            static_cast<Win32::DWORD>(rate * channels * 2),
            static_cast<Win32::WORD>(channels * 2),
            16,
            0};
}

// Fills a slot's PCM with the given 16-bit values from offset 0.
void Fill(SOUND_BUFFER_SLOT* slot, const std::vector<int>& values) {
    // A lock from offset 0 that fits the buffer does not wrap, so only the first region is
    // written; the second is still handed back to the unlock as it came. A failed ASSERT leaves
    // this helper only, and the calling test runs on.
    void* p1 = nullptr;
    void* p2 = nullptr;
    std::uint32_t l1 = 0, l2 = 0;
    ASSERT_EQ(SndBufLock(slot, 0, static_cast<std::uint32_t>(values.size() * 2), &p1, &l1, &p2, &l2), 0);
    auto* out = static_cast<std::int16_t*>(p1);
    for (std::size_t i = 0; i < l1 / 2; ++i) out[i] = static_cast<std::int16_t>(values[i]);
    ASSERT_EQ(SndBufUnlock(slot, p1, l1, p2, l2), 0);
}

// Runs each of its tests once for every output, so both must give the same return values and the
// same clamping.
class SlotRoutes : public testing::TestWithParam<SoundRoute> {};

TEST_P(SlotRoutes, PositionsVolumesAndChannelsAreChecked) {
    ScopedLogDirectory dir;
    // Declared after the log directory, so it is destroyed first and the directory outlives the
    // sound layer.
    ScopedSoundLayer layer(GetParam());
    ASSERT_EQ(layer.Started(), 0);
    SOUND_BUFFER_SLOT slot{};
    const Win32::WAVEFORMATEX format = Pcm16(2, 44100);
    ASSERT_EQ(SndBufCreate(&slot, 4000, &format, nullptr, 0), 0);
    EXPECT_EQ(SndBufCreate(&slot, 4000, &format, nullptr, 0), -1) << "a valid slot is refused";
    // 4,000 bytes at 4 bytes per stereo frame.
    EXPECT_EQ(slot.lengthFrames, 1000);
    // Positions are in bytes and must lie inside the buffer: 4,000 is one past the end and
    // refused, while 3,996, the start of the last frame, is accepted.
    EXPECT_EQ(SndBufSetPosition(&slot, 1000 * 4), -1);
    EXPECT_EQ(SndBufSetPosition(&slot, 999 * 4), 0);
    int value = 0;
    // Channel indices run from 0 to 7. The setter and the getter both refuse 8, and an index out
    // of range is not clamped as the pan is.
    EXPECT_EQ(SndBufSetChannelVolume(&slot, 8, -100), -1);
    EXPECT_EQ(SndBufGetChannelVolume(&slot, 8, &value), -1);
    EXPECT_EQ(SndBufSetChannelVolume(&slot, 7, -100), 0);
    EXPECT_EQ(SndBufGetChannelVolume(&slot, 7, &value), 0);
    EXPECT_EQ(value, -100);
    // A pan out of range succeeds and is stored clamped, so 20,000 reads back as 10,000.
    EXPECT_EQ(SndBufSetPan(&slot, 20000), 0);
    EXPECT_EQ(SndBufGetPan(&slot, &value), 0);
    EXPECT_EQ(value, 10000);
    std::uint32_t frequency = 0;
    // A frequency of 0 selects the rate of the slot's own format, and the getter then reports that
    // rate, not 0.
    EXPECT_EQ(SndBufSetFrequency(&slot, 0), 0);
    EXPECT_EQ(SndBufGetFrequency(&slot, &frequency), 0);
    EXPECT_EQ(frequency, 44100u);
    EXPECT_EQ(SndBufSet3DRadius(&slot, 1.0f), -1);
    EXPECT_EQ(SndBufRelease(&slot), 0);
    // The first release makes the slot invalid, so every later call reports -1. For
    // SndBufIsPlaying that differs from 0, which means a valid slot that is not playing.
    EXPECT_EQ(SndBufRelease(&slot), -1);
    EXPECT_EQ(SndBufPlay(&slot, 0), -1);
    EXPECT_EQ(SndBufIsPlaying(&slot), -1);
}

// A voice and a buffer that only count the calls they get.
struct CountingVoice final : Win32::IXAudio2SourceVoice {
    int calls = 0;
    Win32::HRESULT SetChannelVolumes(Win32::UINT32, const float*, Win32::UINT32) override {
        // The comma expression counts the call and reports success, so an operation that did reach
        // the voice would see no error and only the count would show it.
        return ++calls, 0;
    }
    void DestroyVoice() override { ++calls; }
    Win32::HRESULT Start(Win32::UINT32, Win32::UINT32) override { return ++calls, 0; }
    Win32::HRESULT Stop(Win32::UINT32, Win32::UINT32) override { return ++calls, 0; }
    Win32::HRESULT SubmitSourceBuffer(const Win32::XAUDIO2_BUFFER*,
                                      const Win32::XAUDIO2_BUFFER_WMA*) override {
        return ++calls, 0;
    }
    Win32::HRESULT FlushSourceBuffers() override { return ++calls, 0; }
    Win32::HRESULT SetFrequencyRatio(float, Win32::UINT32) override { return ++calls, 0; }
};

struct CountingBuffer final : Win32::IDirectSoundBuffer {
    int calls = 0;
    Win32::HRESULT QueryInterface(Win32::REFIID, void**) override { return ++calls, 0; }
    Win32::ULONG AddRef() override { return ++calls, 1; }
    // Deletes nothing: the buffer is a local of the test, and its lifetime does not follow the
    // reference count.
    Win32::ULONG Release() override { return ++calls, 1; }
    Win32::HRESULT GetCurrentPosition(Win32::DWORD*, Win32::DWORD*) override { return ++calls, 0; }
    Win32::HRESULT GetFrequency(Win32::DWORD*) override { return ++calls, 0; }
    Win32::HRESULT GetStatus(Win32::DWORD*) override { return ++calls, 0; }
    Win32::HRESULT Lock(Win32::DWORD, Win32::DWORD, void**, Win32::DWORD*, void**, Win32::DWORD*,
                        Win32::DWORD) override {
        return ++calls, 0;
    }
    Win32::HRESULT Play(Win32::DWORD, Win32::DWORD, Win32::DWORD) override { return ++calls, 0; }
    Win32::HRESULT SetCurrentPosition(Win32::DWORD) override { return ++calls, 0; }
    Win32::HRESULT SetFormat(const Win32::WAVEFORMATEX*) override { return ++calls, 0; }
    Win32::HRESULT SetVolume(Win32::LONG) override { return ++calls, 0; }
    Win32::HRESULT SetPan(Win32::LONG) override { return ++calls, 0; }
    Win32::HRESULT SetFrequency(Win32::DWORD) override { return ++calls, 0; }
    Win32::HRESULT Stop() override { return ++calls, 0; }
    Win32::HRESULT Unlock(void*, Win32::DWORD, void*, Win32::DWORD) override { return ++calls, 0; }
};

TEST_P(SlotRoutes, The3DOperationsRefuseWithoutTouchingTheVoiceOrBuffer) {
    ScopedLogDirectory dir;
    ScopedSoundLayer layer(GetParam());
    ASSERT_EQ(layer.Started(), 0);
    // Two of the operations capture this array by reference, so it has to outlive the loop that
    // runs them.
    const float vector[3] = {1.0f, 2.0f, 3.0f};
    const std::pair<const char*, std::function<int(SOUND_BUFFER_SLOT*)>> operations[] = {
        {"Init3D", [](SOUND_BUFFER_SLOT* s) { return PlatformBufferInit3D(s); }},
        {"Apply3D", [](SOUND_BUFFER_SLOT* s) { return PlatformBufferApply3D(s); }},
        {"Set3DPosition", [&](SOUND_BUFFER_SLOT* s) { return PlatformBufferSet3DPosition(s, vector); }},
        {"Set3DRadius", [](SOUND_BUFFER_SLOT* s) { return PlatformBufferSet3DRadius(s, 5.0f); }},
        {"Set3DVelocity", [&](SOUND_BUFFER_SLOT* s) { return PlatformBufferSet3DVelocity(s, vector); }},
    };
    CountingVoice voice;
    CountingBuffer buffer;
    // Filled in by hand instead of by SndBufCreate, so that the platform object is a counter and
    // the slot still passes as valid.
    SOUND_BUFFER_SLOT slot{};
    slot.valid = 1;
    slot.platformObject = GetParam() == SoundRoute::XAudio2
                              ? static_cast<void*>(&voice)
                              : static_cast<void*>(static_cast<Win32::IDirectSoundBuffer*>(&buffer));
    for (const auto& [name, operation] : operations) {
        EXPECT_EQ(operation(&slot), -1) << name;
        // A zeroed slot has a null platform object, so the operations must also refuse without
        // dereferencing it.
        SOUND_BUFFER_SLOT empty{};
        EXPECT_EQ(operation(&empty), -1) << name << " without a platform object";
    }
    EXPECT_EQ(voice.calls, 0);
    EXPECT_EQ(buffer.calls, 0);
}

INSTANTIATE_TEST_SUITE_P(Outputs, SlotRoutes, testing::Values(SoundRoute::XAudio2, SoundRoute::DirectSound),
                         [](const testing::TestParamInfo<SoundRoute>& info) {
                             return RouteName(info.param);
                         });

class XAudio2Slots : public testing::Test {
protected:
    // Members are built in this order and destroyed in reverse: the capture file needs the
    // directory, and the layer comes last so that it goes first.
    ScopedLogDirectory dir_;
    ScopedCapture capture_{dir_.Path() / "capture.wav"};
    // Held by pointer so that a test can end the layer early with reset() and then read the
    // finished capture.
    std::unique_ptr<ScopedSoundLayer> layer_ = std::make_unique<ScopedSoundLayer>(SoundRoute::XAudio2);
};

TEST_F(XAudio2Slots, ALockPastTheEndWrapsToTheStart) {
    SOUND_BUFFER_SLOT slot{};
    const Win32::WAVEFORMATEX format = Pcm16(1, 44100);
    ASSERT_EQ(SndBufCreate(&slot, 2 * 4000, &format, nullptr, 0), 0);
    void* p1 = nullptr;
    void* p2 = nullptr;
    std::uint32_t l1 = 0, l2 = 0;
    ASSERT_EQ(SndBufLock(&slot, 2 * 3800, 2 * 1000, &p1, &l1, &p2, &l2), 0);
    // The lock starts at frame 3,800 of 4,000, so 200 of its 1,000 frames fit before the end and
    // the other 800 continue from the start of the data.
    EXPECT_EQ(l1, 2u * 200);
    EXPECT_EQ(l2, 2u * 800);
    EXPECT_EQ(p2, slot.pcm->Data);
    EXPECT_EQ(static_cast<unsigned char*>(p1), slot.pcm->Data + 2 * 3800);
    // Offsets and counts beyond the data are refused.
    EXPECT_EQ(SndBufLock(&slot, 2 * 4000, 2, &p1, &l1, &p2, &l2), -1);
    // The count is checked by itself too: one frame more than the buffer holds is refused even
    // from offset 0.
    EXPECT_EQ(SndBufLock(&slot, 0, 2 * 4001, &p1, &l1, &p2, &l2), -1);
    SndBufRelease(&slot);
}

// A new slot holds silence, as a new platform buffer does: a stream's ring played before anything
// was written into it is heard as nothing.
TEST_F(XAudio2Slots, ANewSlotHoldsSilence) {
    SOUND_BUFFER_SLOT slot{};
    const Win32::WAVEFORMATEX format = Pcm16(2, 44100);
    ASSERT_EQ(SndBufCreate(&slot, 4 * 4410, &format, nullptr, 0), 0);
    EXPECT_EQ(std::count(slot.pcm->Data, slot.pcm->Data + 4 * 4410, 0), 4 * 4410);
    SndBufRelease(&slot);
}

TEST_F(XAudio2Slots, DuplicatesShareOnePcmBlockUntilTheLastGoes) {
    SOUND_BUFFER_SLOT slots[3]{};
    const Win32::WAVEFORMATEX format = Pcm16(2, 44100);
    ASSERT_EQ(SndBufCreate(&slots[0], 400, &format, nullptr, 0), 0);
    // Set before duplicating, because the duplicates take over the source's pan as it is at that
    // moment.
    SndBufSetPan(&slots[0], 3000);
    ASSERT_EQ(SndBufDuplicate(&slots[1], &slots[0], 0), 0);
    ASSERT_EQ(SndBufDuplicate(&slots[2], &slots[0], 0), 0);
    // Kept apart from the slots because slots[0] is released while the block is still in use. It
    // may be read only as long as one slot still refers to it.
    SHARED_PCM_DATA* block = slots[0].pcm;
    EXPECT_EQ(slots[2].pcm, block);
    EXPECT_EQ(block->RefCount, 3);
    EXPECT_EQ(slots[1].pan, 3000);
    // The source goes before its duplicates, which shows that the block belongs to all its users
    // and not to the slot that created it: the count falls from 3 to 1 and the data stays.
    SndBufRelease(&slots[0]);
    SndBufRelease(&slots[2]);
    EXPECT_EQ(block->RefCount, 1);
    EXPECT_EQ(slots[1].pcm->Data, block->Data);
    SndBufRelease(&slots[1]);
}

TEST_F(XAudio2Slots, AOnceSlotStopsItselfAndALoopWrapsInsideAPass) {
    // 0.5 s played once: after it the slot reports not playing, with no call from the caller.
    SOUND_BUFFER_SLOT once{};
    const Win32::WAVEFORMATEX format = Pcm16(1, 44100);
    ASSERT_EQ(SndBufCreate(&once, 2 * 22050, &format, nullptr, 0), 0);
    ASSERT_EQ(SndBufPlay(&once, 0), 0);
    layer_->Advance(22050);
    // The whole length has been advanced, yet the slot still counts as playing; the end must show
    // within the next 882 frames, which is 20 ms.
    EXPECT_EQ(SndBufIsPlaying(&once), 1);
    layer_->Advance(2 * 441);
    EXPECT_EQ(SndBufIsPlaying(&once), 0);
    SndBufRelease(&once);

    // 1,000 frames (not a multiple of the 735-frame piece) looping: frame n plays sample n mod 1000.
    std::vector<int> ramp;
    // Values run from -15,000 to 14,970 and none repeats within a pass, so a skipped or repeated
    // frame at the wrap shows up as a wrong sample. With pieces of 735 frames the second one takes
    // the last 265 frames and then 470 from the start.
    for (int i = 0; i < 1000; ++i) ramp.push_back(i * 30 - 15000);
    SOUND_BUFFER_SLOT loop{};
    ASSERT_EQ(SndBufCreate(&loop, 2000, &format, nullptr, 0), 0);
    Fill(&loop, ramp);
    // The capture also holds what was played before this slot, so its samples are found relative
    // to this count, taken just before the play.
    const std::uint64_t start = Audio::FramesPlayed();
    ASSERT_EQ(SndBufPlay(&loop, 1), 0);
    layer_->Advance(4410);
    EXPECT_EQ(SndBufIsPlaying(&loop), 1);
    SndBufRelease(&loop);
    // Ends the layer before the capture is read.
    layer_.reset();
    const std::vector<std::int16_t> samples = capture_.Samples();
    ASSERT_GE(samples.size(), 2 * (start + 4410));
    for (int n = 0; n < 4410; ++n) {
        // The capture is interleaved stereo, hence the factor 2. Frame 1,000 must be ramp[0]
        // again, -15,000, and the last one, 4,409, is ramp[409], -2,730.
        ASSERT_EQ(samples[2 * (start + n)], ramp[n % 1000]) << n;
        ASSERT_EQ(samples[2 * (start + n) + 1], ramp[n % 1000]) << "mono plays on both sides, " << n;
    }
}

TEST_F(XAudio2Slots, PanAndFrequencyReachTheVoice) {
    SOUND_BUFFER_SLOT slot{};
    const Win32::WAVEFORMATEX format = Pcm16(1, 44100);
    ASSERT_EQ(SndBufCreate(&slot, 2 * 441, &format, nullptr, 0), 0);
    // A constant level keeps the expected sample the same whatever source frames the doubled rate
    // picks or blends.
    Fill(&slot, std::vector<int>(441, 20000));
    // Pan is in hundredths of a decibel, so this lowers the right side by 100 dB: 20,000 becomes
    // 0.2, which is 0 as a 16-bit sample. The left side keeps its full level.
    SndBufSetPan(&slot, -10000);
    // Twice the rate: two source frames per device frame.
    ASSERT_EQ(SndBufSetFrequency(&slot, 88200), 0);
    std::uint32_t frequency = 0;
    ASSERT_EQ(SndBufGetFrequency(&slot, &frequency), 0);
    EXPECT_EQ(frequency, 88200u);
    const std::uint64_t start = Audio::FramesPlayed();
    ASSERT_EQ(SndBufPlay(&slot, 1), 0);
    layer_->Advance(441);
    SndBufRelease(&slot);
    layer_.reset();
    const std::vector<std::int16_t> samples = capture_.Samples();
    ASSERT_GE(samples.size(), 2 * (start + 100));
    EXPECT_EQ(samples[2 * (start + 50)], 20000);
    // Pan -10000: the right side at 10^-5 of the level.
    EXPECT_EQ(samples[2 * (start + 50) + 1], 0);
}

TEST_F(XAudio2Slots, ALoopingSlotWithoutDataDoesNotSpin) {
    SOUND_BUFFER_SLOT slot{};
    const Win32::WAVEFORMATEX format = Pcm16(2, 44100);
    ASSERT_EQ(SndBufCreate(&slot, 0, &format, nullptr, 0), 0);
    // Wrapping an empty buffer yields no frames, so a fill that repeats until its piece is full
    // would never finish. The test passes only if the advance below returns.
    ASSERT_EQ(SndBufPlay(&slot, 1), 0);
    layer_->Advance(2048);
    // A loop has no end to reach, so even an empty one counts as playing until it is stopped or
    // released.
    EXPECT_EQ(SndBufIsPlaying(&slot), 1);
    SndBufRelease(&slot);
}

} // namespace
