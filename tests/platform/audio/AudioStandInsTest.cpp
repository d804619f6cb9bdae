// The audio stand-ins on their own, over the device's virtual clock: the
// capture file (also without a device), waveOut's block queue, DirectSound buffers, WASAPI's queue and
// clock, XAudio2's refusals, level ramps and down-mix, and the empty registry with its
// class-id parser.
#include "platform/audio/AudioDevice.h"
#include "platform/audio/AudioTesting.h"
#include "platform/audio/DirectSound.h"
#include "platform/audio/Wasapi.h"
#include "platform/audio/WaveOut.h"
#include "platform/audio/XAudio2.h"
#include "platform/win32/Win32Registry.h"

#include "tests/TestSupport/FileContents.h"
#include "tests/TestSupport/ScopedEnvironment.h"
#include "tests/TestSupport/TempFolder.h"
#include "tests/TestSupport/WaitUntil.h"
#include "tests/platform/audio/CaptureFile.h"

#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace Win32;

class AudioStandIns : public testing::Test {
protected:
    void SetUp() override { Audio::Testing::SetVirtualClock(true); }
    void TearDown() override { Audio::Testing::SetVirtualClock(false); }
};

struct DoneLog {
    std::vector<WAVEHDR*> Done;
    int Opened = 0, Closed = 0;
};

void RecordWaveOut(HWAVEOUT, UINT message, DWORD_PTR instance, DWORD_PTR parameter, DWORD_PTR) {
    auto* log = reinterpret_cast<DoneLog*>(instance);
    if (message == WOM_DONE) log->Done.push_back(reinterpret_cast<WAVEHDR*>(parameter));
    if (message == WOM_OPEN) ++log->Opened;
    if (message == WOM_CLOSE) ++log->Closed;
}

TEST_F(AudioStandIns, TheCaptureFileHoldsWhatTheDevicePlayedAcrossOpenings) {
    const TestSupport::TempFolder folder("zolk-capture-test");
    const std::filesystem::path path = folder.Path() / "capture.wav";
    setenv("ZOLK_AUDIO_CAPTURE", path.c_str(), 1);
    const WAVEFORMATEX format{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
    std::vector<std::int16_t> block(2 * 600);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::int16_t>(i * 37 - 20000);
    for (int opening = 0; opening < 2; ++opening) {
        HWAVEOUT device = nullptr;
        ASSERT_EQ(waveOutOpen(&device, WAVE_MAPPER, &format, 0, 0, CALLBACK_FUNCTION), MMSYSERR_NOERROR);
        WAVEHDR header{};
        header.lpData = reinterpret_cast<char*>(block.data());
        header.dwBufferLength = static_cast<DWORD>(block.size() * 2);
        ASSERT_EQ(waveOutPrepareHeader(device, &header, sizeof header), MMSYSERR_NOERROR);
        ASSERT_EQ(waveOutWrite(device, &header, sizeof header), MMSYSERR_NOERROR);
        Audio::Testing::AdvanceFrames(700);
        ASSERT_EQ(waveOutUnprepareHeader(device, &header, sizeof header), MMSYSERR_NOERROR);
        ASSERT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
    }
    unsetenv("ZOLK_AUDIO_CAPTURE");
    const std::string bytes = TestSupport::ReadText(path);
    ASSERT_EQ(bytes.size(), 44u + 2 * 700 * 4);
    EXPECT_EQ(bytes.compare(0, 4, "RIFF"), 0);
    std::uint32_t dataBytes = 0;
    std::memcpy(&dataBytes, bytes.data() + 40, 4);
    EXPECT_EQ(dataBytes, 2u * 700 * 4);
    std::int16_t first = 0, afterBlock = 0, secondOpening = 0;
    std::memcpy(&first, bytes.data() + 44, 2);
    std::memcpy(&afterBlock, bytes.data() + 44 + 600 * 4, 2);
    std::memcpy(&secondOpening, bytes.data() + 44 + 700 * 4, 2);
    EXPECT_EQ(first, block[0]);
    EXPECT_EQ(afterBlock, 0) << "silence after the written block";
    EXPECT_EQ(secondOpening, block[0]) << "the second opening continues the file";
}

// The device's thread may append a block as soon as the device runs: the capture's header is in the
// file before that, so that a capture never holds its own header inside its sound. On SDL's device,
// each new capture's opening held for a few blocks between the file's making and its header.
TEST(AudioDeviceCapture, ItsHeaderIsWrittenBeforeTheFirstBlock) {
    if (Audio::Testing::VirtualClock()) GTEST_SKIP() << "the virtual clock runs no device thread";
    struct Steady final : Audio::DeviceClient {
        void Render(float* mix, int frames) override {
            for (int i = 0; i < frames * 2; ++i) mix[i] += 0.25f;
        }
    } steady;
    Audio::Testing::SetCaptureMadeHook([] { std::this_thread::sleep_for(std::chrono::milliseconds(40)); });
    const TestSupport::TempFolder folder("zolk-capture-header");
    for (int opening = 0; opening < 3; ++opening) {
        SCOPED_TRACE(opening);
        const std::filesystem::path path = folder.Path() / ("capture" + std::to_string(opening) + ".wav");
        const TestSupport::ScopedEnvironment capture("ZOLK_AUDIO_CAPTURE", path.c_str());
        ASSERT_EQ(Audio::AttachClient(&steady), 0);
        for (int waited = 0; waited < 2000 && Audio::FramesPlayed() == 0; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        Audio::DetachClient(&steady);
        const std::string bytes = TestSupport::ReadText(path);
        ASSERT_GE(bytes.size(), 44u);
        EXPECT_EQ(bytes.compare(0, 4, "RIFF"), 0);
        EXPECT_EQ(bytes.compare(36, 4, "data"), 0);
        std::uint32_t dataBytes = 0;
        std::memcpy(&dataBytes, bytes.data() + 40, 4);
        EXPECT_EQ(dataBytes, bytes.size() - 44);
        EXPECT_EQ(bytes.find("RIFF", 4), std::string::npos) << "a header inside the sound";
        for (std::size_t at = 44; at + 2 <= bytes.size(); at += 2) {
            std::int16_t value = 0;
            std::memcpy(&value, bytes.data() + at, 2);
            // Silence where the device played before the client was attached.
            ASSERT_TRUE(value == 8192 || value == 0) << value << " at byte " << at;
        }
    }
    Audio::Testing::SetCaptureMadeHook(nullptr);
}

// A device held open (as a library started for the whole process holds it) goes onto the virtual
// clock and back with its client: there only the blocks the test asks for are played, and the
// capture holds every block the device played, SDL's before and after them. SDL's thread may play a
// block between the device's opening and the client's attaching, or between its detaching and the
// device's closing: such blocks are silence, and lie only before or after the client's frames.
TEST(AudioDeviceCapture, TheVirtualClockTakesAnOpenDeviceAndGivesItBack) {
    if (Audio::Testing::VirtualClock()) GTEST_SKIP() << "the virtual clock runs no device thread";
    struct Steady final : Audio::DeviceClient {
        std::atomic<std::uint64_t> Frames{0};
        void Render(float* mix, int frames) override {
            for (int i = 0; i < frames * 2; ++i) mix[i] += 0.25f;
            Frames += static_cast<std::uint64_t>(frames);
        }
    } steady;
    const TestSupport::TempFolder folder("zolk-capture-clocks");
    const std::filesystem::path path = folder.Path() / "capture.wav";
    {
        const TestSupport::ScopedEnvironment capture("ZOLK_AUDIO_CAPTURE", path.c_str());
        ASSERT_EQ(Audio::AttachClient(&steady), 0);
        EXPECT_TRUE(TestSupport::WaitUntil([&] { return steady.Frames > 0; }));
        Audio::Testing::SetVirtualClock(true);
        EXPECT_TRUE(Audio::Testing::VirtualClock());
        const std::uint64_t before = steady.Frames;
        Audio::Testing::AdvanceFrames(1000);
        EXPECT_EQ(steady.Frames, before + 1000);
        Audio::Testing::SetVirtualClock(false);
        EXPECT_TRUE(TestSupport::WaitUntil([&] { return steady.Frames > before + 1000; }));
        Audio::DetachClient(&steady);
    }
    EXPECT_FALSE(Audio::Testing::DeviceOpen());
    const std::vector<int> left = CaptureFile::Side(path, 0);
    const auto first = std::find(left.begin(), left.end(), 8192);
    const auto end = std::find_if(left.rbegin(), left.rend(), [](int v) { return v == 8192; }).base();
    ASSERT_LT(first, end);
    EXPECT_EQ(static_cast<std::uint64_t>(end - first), steady.Frames);
    EXPECT_EQ(std::count(first, end, 8192), end - first) << "a frame of the client's missing";
    EXPECT_EQ(std::count(left.begin(), first, 0), first - left.begin());
    EXPECT_EQ(std::count(end, left.end(), 0), left.end() - end);
    EXPECT_EQ((first - left.begin()) % Audio::DeviceBlockFrames, 0);
    EXPECT_EQ((left.end() - end) % Audio::DeviceBlockFrames, 0);
}

// SDL's audio driver set for a test that leaves the process without an audio device; afterwards
// it is set back and the absence forgotten, so that later tests find a device again.
class AbsentAudioDevice {
public:
    explicit AbsentAudioDevice(const char* driver) : driver_("SDL_AUDIODRIVER", driver) {}
    ~AbsentAudioDevice() { Audio::Testing::ForgetAbsentDevice(); }

private:
    const TestSupport::ScopedEnvironment driver_;
};

// Without an audio device (no sound card, no sound server; here a driver SDL does not have) a
// capture still records what the outputs play, on a clock of its own in real time, and says so on
// the error output; without a capture the outputs find no device, as before.
TEST(AudioDeviceWithoutSound, ACaptureRecordsOnAClockOfItsOwnAndSaysSo) {
    if (SDL_WasInit(SDL_INIT_AUDIO) != 0) GTEST_SKIP() << "SDL's audio runs already";
    const AbsentAudioDevice absent("zolk-no-such-driver");
    const WAVEFORMATEX format{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
    HWAVEOUT device = nullptr;
    EXPECT_EQ(waveOutOpen(&device, WAVE_MAPPER, &format, 0, 0, CALLBACK_FUNCTION), MMSYSERR_NODRIVER);

    const TestSupport::TempFolder folder("zolk-no-device-capture");
    const std::filesystem::path path = folder.Path() / "capture.wav";
    setenv("ZOLK_AUDIO_CAPTURE", path.c_str(), 1);
    std::vector<std::int16_t> block(2 * 600);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::int16_t>(i * 37 - 20000);
    testing::internal::CaptureStderr();
    const MMRESULT opened = waveOutOpen(&device, WAVE_MAPPER, &format, 0, 0, CALLBACK_FUNCTION);
    if (opened == MMSYSERR_NOERROR) {
        WAVEHDR header{};
        header.lpData = reinterpret_cast<char*>(block.data());
        header.dwBufferLength = static_cast<DWORD>(block.size() * 2);
        EXPECT_EQ(waveOutPrepareHeader(device, &header, sizeof header), MMSYSERR_NOERROR);
        EXPECT_EQ(waveOutWrite(device, &header, sizeof header), MMSYSERR_NOERROR);
        // Four blocks of the device's clock, about 46 ms.
        for (int waited = 0; waited < 10000 && Audio::FramesPlayed() < 4 * Audio::DeviceBlockFrames; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(waveOutReset(device), MMSYSERR_NOERROR);
        EXPECT_EQ(waveOutUnprepareHeader(device, &header, sizeof header), MMSYSERR_NOERROR);
        EXPECT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
    }
    const std::string said = testing::internal::GetCapturedStderr();
    unsetenv("ZOLK_AUDIO_CAPTURE");
    ASSERT_EQ(opened, MMSYSERR_NOERROR) << said;
    EXPECT_NE(said.find("ZOLK_AUDIO_CAPTURE: no audio device"), std::string::npos) << said;

    // The block, from the block of the clock it was written in, then silence.
    const std::vector<int> left = CaptureFile::Side(path, 0);
    ASSERT_GE(left.size(), 4u * Audio::DeviceBlockFrames);
    const auto start = std::find(left.begin(), left.end(), block[0]);
    ASSERT_NE(start, left.end());
    EXPECT_EQ((start - left.begin()) % Audio::DeviceBlockFrames, 0);
    ASSERT_GE(left.end() - start, 601);
    for (int frame = 0; frame < 600; ++frame) EXPECT_EQ(start[frame], block[2 * frame]) << frame;
    EXPECT_EQ(start[600], 0);
}

// Without a sound card (here ALSA asked for a device it does not have) SDL is asked once: later
// openings fail at once, even where SDL now has a device to give, and the error output holds the
// one line that says why, none of ALSA's own.
TEST(AudioDeviceWithoutSound, IsAskedForOnceAndSaidInOneLine) {
    if (SDL_WasInit(SDL_INIT_AUDIO) != 0) GTEST_SKIP() << "SDL's audio runs already";
    const AbsentAudioDevice absent("alsa");
    const TestSupport::ScopedEnvironment device("AUDIODEV", "zolk-no-such-device");
    const WAVEFORMATEX format{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
    HWAVEOUT output = nullptr;
    testing::internal::CaptureStderr();
    for (int opening = 0; opening < 3; ++opening)
        EXPECT_EQ(waveOutOpen(&output, WAVE_MAPPER, &format, 0, 0, CALLBACK_FUNCTION), MMSYSERR_NODRIVER);
    {
        const TestSupport::ScopedEnvironment dummy("SDL_AUDIODRIVER", "dummy");
        EXPECT_EQ(waveOutOpen(&output, WAVE_MAPPER, &format, 0, 0, CALLBACK_FUNCTION), MMSYSERR_NODRIVER);
        // Forgotten (a test hook), the device is asked for again.
        Audio::Testing::ForgetAbsentDevice();
        ASSERT_EQ(waveOutOpen(&output, WAVE_MAPPER, &format, 0, 0, CALLBACK_FUNCTION), MMSYSERR_NOERROR);
        EXPECT_EQ(waveOutClose(output), MMSYSERR_NOERROR);
    }
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_EQ(said.rfind("Audio: no audio device (", 0), 0u) << said;
    EXPECT_NE(said.find("): running without sound\n"), std::string::npos) << said;
}

TEST_F(AudioStandIns, WaveOutPlaysBlocksInOrderAndReportsEachWhenDone) {
    DoneLog log;
    HWAVEOUT device = nullptr;
    const WAVEFORMATEX mono8{WAVE_FORMAT_PCM, 1, 22050, 22050, 1, 8, 0};
    EXPECT_EQ(waveOutOpen(&device, WAVE_MAPPER, &mono8, 0, 0, CALLBACK_FUNCTION), WAVERR_BADFORMAT);
    const WAVEFORMATEX format{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
    ASSERT_EQ(waveOutOpen(&device, WAVE_MAPPER, &format, reinterpret_cast<DWORD_PTR>(&RecordWaveOut),
                          reinterpret_cast<DWORD_PTR>(&log), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    EXPECT_EQ(log.Opened, 1);
    std::vector<std::int16_t> data(2 * 300, 1000);
    WAVEHDR headers[2]{};
    for (WAVEHDR& header : headers) {
        header.lpData = reinterpret_cast<char*>(data.data());
        header.dwBufferLength = 300 * 4;
    }
    EXPECT_EQ(waveOutWrite(device, &headers[0], sizeof(WAVEHDR)), WAVERR_UNPREPARED);
    for (WAVEHDR& header : headers) {
        ASSERT_EQ(waveOutPrepareHeader(device, &header, sizeof header), MMSYSERR_NOERROR);
        ASSERT_EQ(waveOutWrite(device, &header, sizeof header), MMSYSERR_NOERROR);
    }
    EXPECT_EQ(waveOutClose(device), WAVERR_STILLPLAYING);
    Audio::Testing::AdvanceFrames(400);
    ASSERT_EQ(log.Done.size(), 1u);
    EXPECT_EQ(log.Done[0], &headers[0]);
    EXPECT_TRUE(headers[0].dwFlags & WHDR_DONE);
    EXPECT_EQ(waveOutReset(device), MMSYSERR_NOERROR);
    ASSERT_EQ(log.Done.size(), 2u);
    EXPECT_EQ(log.Done[1], &headers[1]);
    EXPECT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
    EXPECT_EQ(log.Closed, 1);
    EXPECT_FALSE(Audio::Testing::DeviceOpen());
}

TEST_F(AudioStandIns, DirectSoundBuffersLockPlayAndStopAtTheirEnd) {
    void* object = nullptr;
    ASSERT_EQ(CreateDirectSoundObject(IID_IDirectSound, &object), S_OK);
    auto* sound = static_cast<IDirectSound*>(object);
    WAVEFORMATEX format{WAVE_FORMAT_PCM, 1, 44100, 88200, 2, 16, 0};
    DSBUFFERDESC description{sizeof(DSBUFFERDESC), DSBCAPS_STATIC | DSBCAPS_CTRLVOLUME, 2000, 0, &format, {}};
    IDirectSoundBuffer* buffer = nullptr;
    EXPECT_EQ(sound->CreateSoundBuffer(&description, &buffer, nullptr), DSERR_UNINITIALIZED);
    ASSERT_EQ(sound->Initialize(nullptr), DS_OK);
    // A buffer reads no byte rate: a format without one is taken (the sound load refuses it itself).
    WAVEFORMATEX noByteRate = format;
    noByteRate.nAvgBytesPerSec = 0;
    DSBUFFERDESC noByteRateDescription = description;
    noByteRateDescription.lpwfxFormat = &noByteRate;
    ASSERT_EQ(sound->CreateSoundBuffer(&noByteRateDescription, &buffer, nullptr), DS_OK);
    buffer->Release();
    ASSERT_EQ(sound->CreateSoundBuffer(&description, &buffer, nullptr), DS_OK);
    EXPECT_EQ(buffer->SetFrequency(22050), DSERR_CONTROLUNAVAIL) << "made without frequency control";
    EXPECT_EQ(buffer->SetVolume(100), DSERR_INVALIDPARAM);
    void* p1 = nullptr;
    void* p2 = nullptr;
    DWORD l1 = 0, l2 = 0;
    EXPECT_EQ(buffer->Lock(2000, 2, &p1, &l1, &p2, &l2, 0), DSERR_INVALIDPARAM);
    ASSERT_EQ(buffer->Lock(1600, 800, &p1, &l1, &p2, &l2, 0), DS_OK);
    EXPECT_EQ(l1, 400u);
    EXPECT_EQ(l2, 400u);
    ASSERT_EQ(buffer->Unlock(p1, l1, p2, l2), DS_OK);
    ASSERT_EQ(buffer->Play(0, 0, 0), DS_OK);
    Audio::Testing::AdvanceFrames(600);
    DWORD play = 0, write = 0, status = 0;
    ASSERT_EQ(buffer->GetCurrentPosition(&play, &write), DS_OK);
    EXPECT_EQ(play, 1200u);
    EXPECT_EQ(write, ((600u + 441) % 1000) * 2) << "the write cursor runs 10 ms ahead, around the buffer";
    Audio::Testing::AdvanceFrames(600);
    ASSERT_EQ(buffer->GetStatus(&status), DS_OK);
    EXPECT_EQ(status & DSBSTATUS_PLAYING, 0u);
    ASSERT_EQ(buffer->GetCurrentPosition(&play, &write), DS_OK);
    EXPECT_EQ(play, 2000u) << "a buffer played once stops at its end";
    buffer->Release();
    sound->Release();
    EXPECT_FALSE(Audio::Testing::DeviceOpen());
}

TEST_F(AudioStandIns, WasapiQueuesReleasedFramesAndItsClockRunsThroughAnUnderrun) {
    void* object = nullptr;
    ASSERT_EQ(CreateDeviceEnumeratorObject(IID_IMMDeviceEnumerator, &object), S_OK);
    auto* enumerator = static_cast<IMMDeviceEnumerator*>(object);
    IMMDevice* device = nullptr;
    ASSERT_EQ(enumerator->GetDefaultAudioEndpoint(eRender, eConsole, &device), S_OK);
    ASSERT_EQ(device->Activate(IID_IAudioClient, 0x17, nullptr, &object), S_OK);
    auto* client = static_cast<IAudioClient*>(object);
    WAVEFORMATEX* mix = nullptr;
    ASSERT_EQ(client->GetMixFormat(&mix), S_OK);
    EXPECT_EQ(mix->nSamplesPerSec, 44100u);
    const WAVEFORMATEX pcm{WAVE_FORMAT_PCM, 2, 48000, 192000, 4, 16, 0};
    EXPECT_EQ(client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, 100000, 0, &pcm, nullptr),
              AUDCLNT_E_UNSUPPORTED_FORMAT);
    ASSERT_EQ(client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, 100000, 0, mix, nullptr), S_OK);
    CoTaskMemFree(mix);
    UINT32 size = 0, padding = 0;
    ASSERT_EQ(client->GetBufferSize(&size), S_OK);
    ASSERT_EQ(client->GetService(IID_IAudioRenderClient, &object), S_OK);
    auto* render = static_cast<IAudioRenderClient*>(object);
    ASSERT_EQ(client->GetService(IID_IAudioClock, &object), S_OK);
    auto* clock = static_cast<IAudioClock*>(object);
    BYTE* data = nullptr;
    EXPECT_EQ(render->GetBuffer(size + 1, &data), AUDCLNT_E_BUFFER_TOO_LARGE);
    ASSERT_EQ(render->GetBuffer(100, &data), S_OK);
    ASSERT_EQ(render->ReleaseBuffer(100, AUDCLNT_BUFFERFLAGS_SILENT), S_OK);
    ASSERT_EQ(client->Start(), S_OK);
    client->GetCurrentPadding(&padding);
    EXPECT_EQ(padding, 100u);
    Audio::Testing::AdvanceFrames(300);
    client->GetCurrentPadding(&padding);
    EXPECT_EQ(padding, 0u);
    UINT64 position = 0, frequency = 0;
    ASSERT_EQ(clock->GetPosition(&position, nullptr), S_OK);
    ASSERT_EQ(clock->GetFrequency(&frequency), S_OK);
    EXPECT_EQ(position, 300u);
    EXPECT_EQ(frequency, 44100u);
    clock->Release();
    render->Release();
    client->Release();
    device->Release();
    enumerator->Release();
    EXPECT_FALSE(Audio::Testing::DeviceOpen());
}

TEST_F(AudioStandIns, XAudio2RefusesWhatItDoesNotTake) {
    IXAudio2* engine = nullptr;
    ASSERT_EQ(XAudio2Create(&engine, 0, XAUDIO2_DEFAULT_PROCESSOR), S_OK);
    const WAVEFORMATEX format{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
    IXAudio2SourceVoice* voice = nullptr;
    EXPECT_EQ(engine->CreateSourceVoice(&voice, &format, 0, 2.0f, nullptr, nullptr, nullptr),
              XAUDIO2_E_INVALID_CALL)
        << "no mastering voice yet";
    IXAudio2MasteringVoice* master = nullptr;
    EXPECT_EQ(engine->CreateMasteringVoice(&master, 2, 48000, 0, nullptr, nullptr, AudioCategory_GameEffects),
              E_INVALIDARG);
    ASSERT_EQ(engine->CreateMasteringVoice(&master, 0, 0, 0, nullptr, nullptr, AudioCategory_GameEffects),
              S_OK);
    const WAVEFORMATEX odd{WAVE_FORMAT_PCM, 2, 44100, 176400, 3, 16, 0};
    EXPECT_EQ(engine->CreateSourceVoice(&voice, &odd, 0, 2.0f, nullptr, nullptr, nullptr), E_INVALIDARG);
    // A voice reads no byte rate: a format without one is taken (the sound load refuses it itself).
    const WAVEFORMATEX noByteRate{WAVE_FORMAT_PCM, 2, 44100, 0, 4, 16, 0};
    ASSERT_EQ(engine->CreateSourceVoice(&voice, &noByteRate, 0, 2.0f, nullptr, nullptr, nullptr), S_OK);
    voice->DestroyVoice();
    ASSERT_EQ(engine->CreateSourceVoice(&voice, &format, 0, 2.0f, nullptr, nullptr, nullptr), S_OK);
    const float gains[1] = {1.0f};
    EXPECT_EQ(voice->SetChannelVolumes(1, gains, 0), E_INVALIDARG);
    const unsigned char bytes[6] = {};
    XAUDIO2_BUFFER buffer{0, 6, bytes, 0, 0, 0, 0, 0, nullptr};
    EXPECT_EQ(voice->SubmitSourceBuffer(&buffer, nullptr), E_INVALIDARG) << "not whole frames";
    voice->DestroyVoice();
    master->DestroyVoice();
    engine->Release();
    EXPECT_FALSE(Audio::Testing::DeviceOpen());
}

// A voice playing a constant level changes level within one sample only where it starts (with
// its first sample): a new volume ramps over a pass, a stop fades out over one, and so do a voice
// destroyed while playing and an output released while sounding, at the end of the capture.
TEST_F(AudioStandIns, XAudio2RampsItsLevelInsteadOfStepping) {
    const TestSupport::TempFolder folder("zolk-ramp-test");
    const std::filesystem::path path = folder.Path() / "capture.wav";
    setenv("ZOLK_AUDIO_CAPTURE", path.c_str(), 1);
    const WAVEFORMATEX format{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
    const std::vector<std::int16_t> level(2 * 44100, 16384); // half of full scale
    XAUDIO2_BUFFER buffer{0,
                          static_cast<UINT32>(level.size() * 2),
                          reinterpret_cast<const BYTE*>(level.data()),
                          0,
                          0,
                          0,
                          0,
                          0,
                          nullptr};
    IXAudio2* engine = nullptr;
    ASSERT_EQ(XAudio2Create(&engine, 0, XAUDIO2_DEFAULT_PROCESSOR), S_OK);
    IXAudio2MasteringVoice* master = nullptr;
    ASSERT_EQ(engine->CreateMasteringVoice(&master, 0, 0, 0, nullptr, nullptr, AudioCategory_GameEffects),
              S_OK);
    IXAudio2SourceVoice* voice = nullptr;
    ASSERT_EQ(engine->CreateSourceVoice(&voice, &format, 0, 2.0f, nullptr, nullptr, nullptr), S_OK);
    ASSERT_EQ(voice->SubmitSourceBuffer(&buffer, nullptr), S_OK);
    const float half[2] = {0.5f, 0.5f}, whole[2] = {1.0f, 1.0f};
    voice->SetChannelVolumes(2, half, XAUDIO2_COMMIT_NOW);
    voice->Start(0, XAUDIO2_COMMIT_NOW);
    Audio::Testing::AdvanceFrames(2000); // frames 0 to 1999: in at a quarter of full scale
    voice->SetChannelVolumes(2, whole, XAUDIO2_COMMIT_NOW);
    Audio::Testing::AdvanceFrames(2000); // 2000 to 3999: up to half of full scale
    voice->Stop(0, XAUDIO2_COMMIT_NOW);
    Audio::Testing::AdvanceFrames(2000); // 4000 to 5999: out
    voice->Start(0, XAUDIO2_COMMIT_NOW);
    Audio::Testing::AdvanceFrames(2000); // 6000 to 7999: in again
    voice->DestroyVoice();
    Audio::Testing::AdvanceFrames(2000); // 8000 to 9999: the destroyed voice fades out
    ASSERT_EQ(engine->CreateSourceVoice(&voice, &format, 0, 2.0f, nullptr, nullptr, nullptr), S_OK);
    ASSERT_EQ(voice->SubmitSourceBuffer(&buffer, nullptr), S_OK);
    voice->Start(0, XAUDIO2_COMMIT_NOW);
    Audio::Testing::AdvanceFrames(2000); // 10000 to 11999: in; then the output goes while sounding
    master->DestroyVoice();
    voice->DestroyVoice();
    engine->Release();
    unsetenv("ZOLK_AUDIO_CAPTURE");
    EXPECT_FALSE(Audio::Testing::DeviceOpen());
    const std::vector<int> left = CaptureFile::Side(path, 0);

    ASSERT_GE(left.size(), 12000u);
    EXPECT_EQ(left[1500], 8192);
    EXPECT_EQ(left[3500], 16384);
    EXPECT_EQ(left[5500], 0);
    EXPECT_EQ(left[7500], 16384);
    EXPECT_EQ(left[9500], 0);
    EXPECT_EQ(left[11500], 16384);
    EXPECT_EQ(left.back(), 0);
    // A full-scale change spread over a pass of 441 frames moves at most 16384 / 441 per frame;
    // only the starts step up from silence.
    int steepest = 0;
    for (std::size_t i = 1; i < left.size(); ++i)
        if (left[i - 1] != 0) steepest = std::max(steepest, std::abs(left[i] - left[i - 1]));
    EXPECT_LE(steepest, 16384 / 441 + 2);
}

// A voice of one to eight channels plays on both sides of the device: mono on both whole, more
// channels where the wave order puts them for their count, front channels on their side whole,
// centres on both sides and back and side channels on their own side at -3 dB, low frequencies
// left out; every share divided by the larger side's sum of shares where that passes 1, so that no
// side passes full scale.
TEST_F(AudioStandIns, XAudio2MixesEachChannelCountDownToTwoSides) {
    const std::vector<std::vector<std::string>> layouts = {
        {"mono"},
        {"front left", "front right"},
        {"front left", "front right", "centre"},
        {"front left", "front right", "back left", "back right"},
        {"front left", "front right", "centre", "back left", "back right"},
        {"front left", "front right", "centre", "low", "back left", "back right"},
        {"front left", "front right", "centre", "low", "back centre", "side left", "side right"},
        {"front left", "front right", "centre", "low", "back left", "back right", "side left", "side right"},
    };
    const auto shares = [](const std::string& where) -> std::pair<double, double> {
        const double half = std::sqrt(0.5);
        if (where == "mono") return {1, 1};
        if (where == "front left") return {1, 0};
        if (where == "front right") return {0, 1};
        if (where == "centre" || where == "back centre") return {half, half};
        if (where == "back left" || where == "side left") return {half, 0};
        if (where == "back right" || where == "side right") return {0, half};
        return {0, 0};
    };
    const TestSupport::TempFolder folder("zolk-downmix-test");
    const std::filesystem::path path = folder.Path() / "capture.wav";
    setenv("ZOLK_AUDIO_CAPTURE", path.c_str(), 1);
    IXAudio2* engine = nullptr;
    ASSERT_EQ(XAudio2Create(&engine, 0, XAUDIO2_DEFAULT_PROCESSOR), S_OK);
    IXAudio2MasteringVoice* master = nullptr;
    ASSERT_EQ(engine->CreateMasteringVoice(&master, 0, 0, 0, nullptr, nullptr, AudioCategory_GameEffects),
              S_OK);
    // Channel c holds the level 1024 x (c + 1); each count plays for 2000 frames, then 1000 of silence.
    for (const std::vector<std::string>& layout : layouts) {
        const auto channels = static_cast<WORD>(layout.size());
        const WAVEFORMATEX format{
            WAVE_FORMAT_PCM, channels, 44100, 44100u * 2 * channels, static_cast<WORD>(2 * channels), 16, 0};
        std::vector<std::int16_t> levels(3000u * channels);
        for (std::size_t i = 0; i < levels.size(); ++i)
            levels[i] = static_cast<std::int16_t>(1024 * (i % channels + 1));
        const XAUDIO2_BUFFER buffer{0,
                                    static_cast<UINT32>(levels.size() * 2),
                                    reinterpret_cast<const BYTE*>(levels.data()),
                                    0,
                                    0,
                                    0,
                                    0,
                                    0,
                                    nullptr};
        IXAudio2SourceVoice* voice = nullptr;
        ASSERT_EQ(engine->CreateSourceVoice(&voice, &format, 0, 2.0f, nullptr, nullptr, nullptr), S_OK);
        ASSERT_EQ(voice->SubmitSourceBuffer(&buffer, nullptr), S_OK);
        voice->Start(0, XAUDIO2_COMMIT_NOW);
        Audio::Testing::AdvanceFrames(2000);
        voice->DestroyVoice();
        Audio::Testing::AdvanceFrames(1000);
    }
    master->DestroyVoice();
    engine->Release();
    unsetenv("ZOLK_AUDIO_CAPTURE");
    const std::vector<int> left = CaptureFile::Side(path, 0), right = CaptureFile::Side(path, 1);
    ASSERT_GE(left.size(), layouts.size() * 3000);
    for (std::size_t n = 0; n < layouts.size(); ++n) {
        SCOPED_TRACE(layouts[n].size());
        double expectedLeft = 0, expectedRight = 0, leftShares = 0, rightShares = 0;
        for (std::size_t c = 0; c < layouts[n].size(); ++c) {
            expectedLeft += 1024.0 * (c + 1) * shares(layouts[n][c]).first;
            expectedRight += 1024.0 * (c + 1) * shares(layouts[n][c]).second;
            leftShares += shares(layouts[n][c]).first;
            rightShares += shares(layouts[n][c]).second;
        }
        const double scale = std::max({leftShares, rightShares, 1.0});
        EXPECT_NEAR(left[n * 3000 + 1500], expectedLeft / scale, 2.0);
        EXPECT_NEAR(right[n * 3000 + 1500], expectedRight / scale, 2.0);
    }
}

TEST(EmptyRegistry, EveryKeyIsMissingAndClassIdsParse) {
    HKEY key = nullptr;
    EXPECT_NE(RegOpenKeyW(HKEY_LOCAL_MACHINE, u"software\\asio", &key), 0);
    EXPECT_EQ(key, nullptr);
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromString(u"{5A508685-A254-4FBA-9B82-9A24B00306AF}", &clsid), S_OK);
    EXPECT_EQ(clsid.Data1, 0x5A508685u);
    EXPECT_EQ(clsid.Data2, 0xA254);
    EXPECT_EQ(clsid.Data4[0], 0x9B);
    EXPECT_EQ(clsid.Data4[7], 0xAF);
    EXPECT_NE(CLSIDFromString(u"{5A508685-A254-4FBA-9B82-9A24B00306A}", &clsid), S_OK);
    EXPECT_NE(CLSIDFromString(u"5A508685-A254-4FBA-9B82-9A24B00306AF", &clsid), S_OK);
    char16_t text[] = u"ABC-def";
    CharLowerBuffW(text, 7);
    EXPECT_EQ(std::u16string(text), u"abc-def");
}

} // namespace
