// A sound stopped at once on the XAudio2 and DirectSound stand-ins, or cut off as its output goes,
// ends on its own next 10 ms falling to silence (StopFadeModel), never on a held value: a voice fed
// pass by pass is asked for the pass it would play next, a voice with data queued fades that, a
// DirectSound buffer fades what it would play from where it stopped, and an output released while
// sounding plays out its own end. Over the device's virtual clock, a 330 Hz sine at -12 dBFS.
#include "platform/audio/AudioDevice.h"
#include "platform/audio/AudioTesting.h"
#include "platform/audio/DirectSound.h"
#include "platform/audio/XAudio2.h"

#include "tests/TestSupport/ScopedEnvironment.h"
#include "tests/TestSupport/TempFolder.h"
#include "tests/platform/audio/CaptureFile.h"
#include "tests/platform/audio/StopFadeModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace Win32;
using StopFadeModel::FadeFrames;

constexpr int Pass = 441;
// Frames played before each stop: two passes and 118 frames of a third.
constexpr int StopAt = 1000;
// The pass boundary at which an XAudio2 stop takes effect.
constexpr int NextPass = (StopAt + Pass - 1) / Pass * Pass;

// Stereo 16-bit frames of the sine, the same on both sides.
std::vector<std::int16_t> Sine(int frames) {
    std::vector<std::int16_t> samples(2 * static_cast<std::size_t>(frames));
    for (std::size_t f = 0; f < samples.size() / 2; ++f)
        samples[2 * f] = samples[2 * f + 1] = static_cast<std::int16_t>(StopFadeModel::SineSample(f));
    return samples;
}

// The left samples of frames [first, first + count) of stereo frames as play gives them: wrapping
// at their end when they loop, silence past it when they do not.
std::vector<double> Frames(const std::vector<std::int16_t>& samples, int first, int count, bool loops) {
    const int length = static_cast<int>(samples.size() / 2);
    std::vector<double> out;
    for (int f = first; f < first + count; ++f)
        out.push_back(loops ? samples[2 * (f % length)] : f < length ? samples[2 * f] : 0);
    return out;
}

const WAVEFORMATEX Stereo16{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};

// Over the virtual clock. Each case captures into a file of its own (the device continues a capture
// file of the same name at its next opening): Capture() starts the next one, Left() reads it back
// once the case released its output, which closed the device.
class StopFadeOut : public testing::Test {
protected:
    void SetUp() override { Audio::Testing::SetVirtualClock(true); }
    void TearDown() override { Audio::Testing::SetVirtualClock(false); }
    void Capture() {
        path_ = folder_.Path() / ("capture" + std::to_string(++captures_) + ".wav");
        capture_.emplace("ZOLK_AUDIO_CAPTURE", path_.c_str());
    }
    std::vector<int> Left() const {
        EXPECT_FALSE(Audio::Testing::DeviceOpen());
        return CaptureFile::Side(path_, 0);
    }
    const TestSupport::TempFolder folder_{"zolk-stop-fade"};
    std::filesystem::path path_;
    int captures_ = 0;
    std::optional<TestSupport::ScopedEnvironment> capture_;
};

// A voice's feed as the library's voices are fed: each pass start submits what the pass asks for
// from where the last submission ended, and nothing past the data's end.
class PassFeed final : public IXAudio2VoiceCallback {
public:
    explicit PassFeed(const std::vector<std::int16_t>& samples) : Samples(samples) {}
    void OnVoiceProcessingPassStart(UINT32 bytes) override {
        const UINT32 frames = std::min<UINT32>(bytes / 4, static_cast<UINT32>(Samples.size() / 2) - Next);
        if (frames == 0) return;
        const XAUDIO2_BUFFER buffer{
            0, frames * 4, reinterpret_cast<const BYTE*>(&Samples[2 * Next]), 0, 0, 0, 0, 0, nullptr};
        if (SUCCEEDED(Voice->SubmitSourceBuffer(&buffer, nullptr))) Next += frames;
    }
    void OnVoiceProcessingPassEnd() override {}
    void OnStreamEnd() override {}
    void OnBufferStart(void*) override {}
    void OnBufferEnd(void*) override {}
    void OnLoopEnd(void*) override {}
    void OnVoiceError(void*, HRESULT) override {}

    const std::vector<std::int16_t>& Samples;
    IXAudio2SourceVoice* Voice = nullptr;
    UINT32 Next = 0;
};

// An XAudio2 engine with its mastering voice (which opens the device at frame 0) and one voice,
// started before the first pass: frame n of its data plays at device frame n.
struct XAudio2Play {
    explicit XAudio2Play(const std::vector<std::int16_t>& samples, bool fedPassByPass) : Feed(samples) {
        EXPECT_EQ(XAudio2Create(&Engine, 0, XAUDIO2_DEFAULT_PROCESSOR), S_OK);
        EXPECT_EQ(Engine->CreateMasteringVoice(&Master, 0, 0, 0, nullptr, nullptr, AudioCategory_GameEffects),
                  S_OK);
        EXPECT_EQ(Engine->CreateSourceVoice(&Voice, &Stereo16, 0, 2.0f, fedPassByPass ? &Feed : nullptr,
                                            nullptr, nullptr),
                  S_OK);
        Feed.Voice = Voice;
        if (!fedPassByPass) {
            const XAUDIO2_BUFFER all{0,
                                     static_cast<UINT32>(samples.size() * 2),
                                     reinterpret_cast<const BYTE*>(samples.data()),
                                     0,
                                     0,
                                     0,
                                     0,
                                     0,
                                     nullptr};
            EXPECT_EQ(Voice->SubmitSourceBuffer(&all, nullptr), S_OK);
        }
        Voice->Start(0, XAUDIO2_COMMIT_NOW);
    }
    // Releases the voice, the master voice unless the test released it, and the engine.
    void Release() {
        if (Voice != nullptr) Voice->DestroyVoice();
        if (Master != nullptr) Master->DestroyVoice();
        Engine->Release();
    }
    PassFeed Feed;
    IXAudio2* Engine = nullptr;
    IXAudio2MasteringVoice* Master = nullptr;
    IXAudio2SourceVoice* Voice = nullptr;
};

// A DirectSound object (which opens the device at frame 0) with one buffer of the samples, played
// from the first frame.
struct DirectSoundPlay {
    DirectSoundPlay(const std::vector<std::int16_t>& samples, bool loops) {
        void* object = nullptr;
        EXPECT_EQ(CreateDirectSoundObject(IID_IDirectSound, &object), S_OK);
        Sound = static_cast<IDirectSound*>(object);
        EXPECT_EQ(Sound->Initialize(nullptr), DS_OK);
        WAVEFORMATEX format = Stereo16;
        const DSBUFFERDESC description{
            sizeof(DSBUFFERDESC), DSBCAPS_STATIC, static_cast<DWORD>(samples.size() * 2), 0, &format, {}};
        EXPECT_EQ(Sound->CreateSoundBuffer(&description, &Buffer, nullptr), DS_OK);
        void* data = nullptr;
        DWORD length = 0;
        EXPECT_EQ(Buffer->Lock(0, description.dwBufferBytes, &data, &length, nullptr, nullptr, 0), DS_OK);
        std::copy(samples.begin(), samples.end(), static_cast<std::int16_t*>(data));
        Buffer->Unlock(data, length, nullptr, 0);
        EXPECT_EQ(Buffer->Play(0, 0, loops ? DSBPLAY_LOOPING : 0), DS_OK);
    }
    IDirectSound* Sound = nullptr;
    IDirectSoundBuffer* Buffer = nullptr;
};

// A voice stopped between passes fades out over the next pass the data that pass would play:
// queued beforehand, or asked for from the voice's feed as a pass would ask, which gives what it
// has (silence past its end). The voice played again goes on from that pass, whole.
TEST_F(StopFadeOut, AnXAudio2VoiceFadesOutThePassItWouldPlayNext) {
    const struct {
        const char* Name;
        bool FedPassByPass;
        int DataFrames;
        bool PlayedAgain;
    } cases[] = {
        {"with that pass queued", false, 44100, false},
        {"fed pass by pass", true, 44100, true},
        {"fed pass by pass, its data ending inside that pass", true, NextPass + 200, false},
        {"fed pass by pass, its data ending with the pass played", true, NextPass, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Capture();
        const std::vector<std::int16_t> sine = Sine(c.DataFrames);
        XAudio2Play play(sine, c.FedPassByPass);
        Audio::Testing::AdvanceFrames(StopAt);
        play.Voice->Stop(0, XAUDIO2_COMMIT_NOW);
        Audio::Testing::AdvanceFrames(3 * Pass);
        std::optional<std::size_t> again;
        if (c.PlayedAgain) {
            play.Voice->Start(0, XAUDIO2_COMMIT_NOW);
            // It comes in at the pass after the one being played.
            again = (Audio::FramesPlayed() / Pass + 1) * Pass;
            Audio::Testing::AdvanceFrames(3 * Pass);
        }
        play.Release();
        const std::vector<int> left = Left();
        EXPECT_LE(
            StopFadeModel::LargestDeviation(left, 0, NextPass, Frames(sine, 0, NextPass + FadeFrames, false)),
            2.0);
        if (again) {
            ASSERT_GE(left.size(), *again + 2 * Pass);
            for (int k = 0; k < 2 * Pass; ++k)
                ASSERT_EQ(left[*again + k], sine[2 * (NextPass + k)]) << "played again, frame " << k;
        }
    }
}

// A buffer stopped while playing fades out what it would play from where it stopped: on from its
// start past the end of a looping buffer, silence past the end of one played once; also when it is
// released before the device played its fade. Stopped and played again at once (as a stop at the
// loop end does), it plays on unchanged.
TEST_F(StopFadeOut, ADirectSoundBufferFadesOutWhatItWouldPlayNext) {
    const struct {
        const char* Name;
        bool Loops;
        bool ReleasedAtOnce;
        bool PlayedAgain;
    } cases[] = {
        {"looping, its end inside the next 10 ms", true, false, false},
        {"played once, its end inside the next 10 ms", false, false, false},
        {"released after its stop", true, true, false},
        {"stopped and played again at once", false, false, true},
    };
    const std::vector<std::int16_t> sine = Sine(StopAt + 200);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Capture();
        DirectSoundPlay play(sine, c.Loops);
        IDirectSoundBuffer* buffer = play.Buffer;
        Audio::Testing::AdvanceFrames(StopAt);
        buffer->Stop();
        if (c.PlayedAgain) buffer->Play(0, 0, 0);
        if (c.ReleasedAtOnce) {
            buffer->Release();
            buffer = nullptr;
        }
        Audio::Testing::AdvanceFrames(2 * Pass);
        if (buffer != nullptr) buffer->Release();
        play.Sound->Release();
        const std::vector<int> left = Left();
        const std::vector<double> next = Frames(sine, 0, StopAt + FadeFrames, c.Loops);
        if (c.PlayedAgain) {
            ASSERT_GE(left.size(), static_cast<std::size_t>(StopAt + FadeFrames));
            for (int n = 0; n < StopAt + FadeFrames; ++n) ASSERT_EQ(left[n], next[n]) << "frame " << n;
        } else {
            EXPECT_LE(StopFadeModel::LargestDeviation(left, 0, StopAt, next), 2.0);
        }
    }
}

// An output released while sounding ends on its own next 10 ms: XAudio2 plays out the rest of its
// pass and then the next pass fading, whether its voice still played or had just been stopped;
// DirectSound fades its buffer's next frames from where the device stands.
TEST_F(StopFadeOut, AnOutputReleasedWhileSoundingPlaysOutItsOwnEnd) {
    const std::vector<std::int16_t> sine = Sine(44100);
    const std::vector<double> next = Frames(sine, 0, NextPass + FadeFrames, true);
    for (const bool stoppedFirst : {false, true}) {
        SCOPED_TRACE(stoppedFirst ? "XAudio2, its voice stopped just before" : "XAudio2, its voice playing");
        Capture();
        XAudio2Play play(sine, false);
        Audio::Testing::AdvanceFrames(StopAt);
        if (stoppedFirst) play.Voice->Stop(0, XAUDIO2_COMMIT_NOW);
        play.Master->DestroyVoice();
        play.Master = nullptr;
        play.Release();
        // The capture ends with the device's last frames: the rest of two passes after the stop.
        EXPECT_LE(StopFadeModel::LargestDeviation(Left(), 0, NextPass, next,
                                                  StopAt + 2 * Pass - NextPass - FadeFrames),
                  2.0);
    }
    SCOPED_TRACE("DirectSound");
    Capture();
    DirectSoundPlay play(sine, true);
    Audio::Testing::AdvanceFrames(StopAt);
    play.Sound->Release();
    play.Buffer->Release();
    EXPECT_LE(StopFadeModel::LargestDeviation(Left(), 0, StopAt, next, 0), 2.0);
}

} // namespace
