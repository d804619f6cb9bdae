// Test support for the sound layer: the layer started on a chosen output over
// the audio device's virtual clock (no sound thread, so the tests run the
// service themselves), PCM WAVE images built in the test, and the capture
// file read back.
#pragma once

#include "LogTestSupport.h"
#include "SoundTestSupport.h"
#include "VaFile.h"
#include "VaSound.h"
#include "Windows/VaWindow.h"
#include "platform/audio/AudioDevice.h"
#include "platform/audio/AudioTesting.h"

#include "tests/TestSupport/FileContents.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace VaVorTest {

enum class SoundRoute { XAudio2, DirectSound, Wasapi, WaveOut };

inline const char* RouteName(SoundRoute route) {
    switch (route) {
    case SoundRoute::XAudio2:
        return "XAudio2";
    case SoundRoute::DirectSound:
        return "DirectSound";
    case SoundRoute::Wasapi:
        return "WASAPI";
    default:
        return "waveOut";
    }
}

// The sound layer on one output for the test's duration. With the virtual
// clock the device plays only what Advance asks for.
class ScopedSoundLayer {
public:
    explicit ScopedSoundLayer(SoundRoute route, bool virtualClock = true, int processors = 1)
        : route_(route), savedProcessors_(VaVor::WindowState.ProcessorCount) {
        VaVor::FillAccessTables();
        VaVor::ReplaceStreamFunctionsW(nullptr);
        Audio::Testing::SetVirtualClock(virtualClock);
        VaVor::WindowState.ProcessorCount = processors;
        switch (route) {
        case SoundRoute::XAudio2:
            VaVor::SoundOutputRequest = {1, 1, 0, 0};
            break;
        case SoundRoute::DirectSound:
            VaVor::SoundOutputRequest = {0, 1, 0, 0};
            break;
        case SoundRoute::Wasapi:
            VaVor::SoundOutputRequest = {0, 0, 0, 0};
            break;
        case SoundRoute::WaveOut:
            VaVor::SoundOutputRequest = {0, 1, 0, 1};
            break;
        }
        ResetCreateSettings();
        started_ = VaVor::StartSoundSystem();
    }
    ~ScopedSoundLayer() {
        VaVor::ShutdownSoundSystem();
        ResetCreateSettings();
        Audio::Testing::SetVirtualClock(false);
        VaVor::SoundOutputRequest = {};
        VaVor::WindowState.ProcessorCount = savedProcessors_;
    }
    ScopedSoundLayer(const ScopedSoundLayer&) = delete;
    ScopedSoundLayer& operator=(const ScopedSoundLayer&) = delete;

    int Started() const { return started_; }

    // Plays frames device frames. WASAPI's play thread refills the device
    // queue by itself: each step waits until it has mixed what the device took.
    void Advance(int frames) {
        if (route_ != SoundRoute::Wasapi) {
            Audio::Testing::AdvanceFrames(frames);
            return;
        }
        while (frames > 0) {
            const int step = frames < 256 ? frames : 256;
            Audio::Testing::AdvanceFrames(step);
            advanced_ += static_cast<std::uint64_t>(step);
            frames -= step;
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (VaVor::SoftMixState.SoftMixClock < advanced_) {
                ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the WASAPI play thread stopped mixing";
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        }
    }

    // One turn of the sound service, as the pump runs it without a sound thread.
    static void Service() {
        VaVor::RefillStreamSounds();
        VaVor::CycleSoundBufferList();
        VaVor::PrunePlayingSoundList();
    }

    // Advances in service-sized steps (10 ms), running the service after each.
    void AdvanceServiced(int frames) {
        while (frames > 0) {
            const int step = frames < 441 ? frames : 441;
            Advance(step);
            Service();
            frames -= step;
        }
    }

private:
    // The create settings the loads of a test start from. The start of the layer resets them but
    // for the loop-info skip flag, which the engine's sound loads leave set after a sound effect.
    static void ResetCreateSettings() {
        VaVor::ResetSoundCreateSettings();
        VaVor::SetLoopInfoSkipFlag(0);
    }

    SoundRoute route_;
    int savedProcessors_;
    int started_ = -1;
    std::uint64_t advanced_ = 0;
};

// Sets ZOLK_AUDIO_CAPTURE to a file of the test's directory for the scope.
class ScopedCapture {
public:
    explicit ScopedCapture(const std::filesystem::path& path) : path_(path) {
        setenv("ZOLK_AUDIO_CAPTURE", path_.c_str(), 1);
    }
    ~ScopedCapture() { unsetenv("ZOLK_AUDIO_CAPTURE"); }
    // The 16-bit stereo frames of the capture as interleaved samples (empty when malformed).
    std::vector<std::int16_t> Samples() const {
        const std::string bytes = TestSupport::ReadText(path_);
        if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(36, 4, "data") != 0)
            return {};
        const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
        const std::uint32_t size =
            data[40] | data[41] << 8 | data[42] << 16 | static_cast<std::uint32_t>(data[43]) << 24;
        std::vector<std::int16_t> samples;
        for (std::uint32_t i = 0; i + 1 < size && 44 + i + 1 < bytes.size(); i += 2)
            samples.push_back(static_cast<std::int16_t>(data[44 + i] | data[45 + i] << 8));
        return samples;
    }

private:
    std::filesystem::path path_;
};

// The given interleaved samples (8-bit samples as unsigned bytes) as PCM of 8, 16 or 24 bits,
// little-endian. The bytes are written in place: the tests' code is not optimised, and appending them
// one by one was most of the time of the tests that make long sounds.
inline Bytes PcmBytes(int bits, const std::vector<int>& samples) {
    const std::size_t sampleBytes = bits == 8 ? 1 : bits == 16 ? 2 : 3;
    Bytes data(samples.size() * sampleBytes);
    unsigned char* out = data.data();
    for (const int value : samples) {
        const auto bitsOf = static_cast<std::uint32_t>(value);
        for (std::size_t b = 0; b < sampleBytes; ++b) *out++ = static_cast<unsigned char>(bitsOf >> (8 * b));
    }
    return data;
}

// A PCM WAVE image of the given interleaved samples (PcmBytes).
inline Bytes PcmWave(int channels, int rate, int bits, const std::vector<int>& samples) {
    const int blockAlign = channels * bits / 8;
    return SimpleWave(1, channels, rate, blockAlign, bits, PcmBytes(bits, samples));
}

// A deterministic tone-like signal: a sum of two sines, at most amplitude.
inline std::vector<int> Tone(int frames, int channels, double frequency, int amplitude, int seed = 0) {
    std::vector<int> samples(static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels));
    int* out = samples.data();
    for (int f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c) {
            const double t = static_cast<double>(f) / 44100.0;
            const double value = 0.7 * std::sin(2 * 3.141592653589793 * frequency * t + seed + c) +
                                 0.3 * std::sin(2 * 3.141592653589793 * frequency * 2.01 * t + 0.5 * c);
            *out++ = static_cast<int>(value * amplitude);
        }
    return samples;
}

// A sound made from a WAVE image; -1 when the load fails.
inline int LoadSound(const Bytes& wave, int bufferCount = 1) {
    return VaVor::LoadSoundFromMemoryImage(wave.data(), static_cast<std::uint32_t>(wave.size()), bufferCount,
                                           -1);
}

// The record of a sound handle (nullptr for a stale one).
inline VaVor::SOUND_RECORD* Record(int handle) {
    return reinterpret_cast<VaVor::SOUND_RECORD*>(VaVor::GetResRecord(handle));
}

// 1 while the handle is linked into the playing list.
inline int InPlayingList(int handle) {
    VaVor::SOUND_RECORD* sound = Record(handle);
    return sound != nullptr && sound->InPlayingList ? 1 : 0;
}

} // namespace VaVorTest
