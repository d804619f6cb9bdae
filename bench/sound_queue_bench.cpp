// The sound-effect queue in a game that plays one effect again and again while it sounds (footsteps,
// rain, an engine): a frame (its plays and the sound manager's frame update) after 10 s, 1 min and
// 10 min of one play a frame and of twenty plays a frame; and, after 1,000 plays a frame for 300
// frames, a frame while the effect still sounds and the frame at which it ends. The effect is a
// footstep of 0.4 s played untagged (on its row's handle). The media library runs headless with its
// audio device on the virtual clock: the effect sounds until the benchmark plays it to its end.
// Counter queue: the queue's entries after the frame.
#include "core/RunValues.h"
#include "data/BasicGameInfo.h"
#include "data/DataPaths.h"
#include "data/GameIni.h"
#include "platform/audio/AudioTesting.h"
#include "platform/audio/WaveFormat.h"
#include "presentation/SoundManager.h"
#include "world/SystemState.h"

#include "VaMemory.h"
#include "VaSound.h"
#include "VaSoundBuffer.h"

#include "bench/HeadlessLibrary.h"
#include "tests/TestSupport/FileContents.h"
#include "tests/TestSupport/TempFolder.h"
#include "tests/engine/presentation/SoundRows.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

constexpr int Rate = 44100;
constexpr int FootstepFrames = Rate * 2 / 5;
constexpr int FramesPerSecond = 60;

// A footstep: a thud and a scrape of noise, falling away over 0.4 s, 16-bit stereo.
std::vector<std::uint8_t> FootstepWave() {
    std::vector<std::int16_t> pcm(2 * static_cast<std::size_t>(FootstepFrames));
    std::uint32_t noise = 12345;
    double low = 0;
    for (int f = 0; f < FootstepFrames; ++f) {
        noise = noise * 1103515245 + 12345;
        const double white = static_cast<double>(noise >> 16 & 0x7FFF) / 16384.0 - 1.0;
        low += 0.08 * (white - low);
        const double t = static_cast<double>(f) / Rate;
        const double value =
            (0.8 * std::sin(2 * M_PI * 70 * t) * std::exp(-t * 25) + 0.5 * low * std::exp(-t * 9));
        pcm[2 * f] = static_cast<std::int16_t>(value * 14000);
        pcm[2 * f + 1] = static_cast<std::int16_t>(value * 12500);
    }
    const Win32::WAVEFORMATEX format{Win32::WAVE_FORMAT_PCM, 2, Rate, Rate * 4, 4, 16, 0};
    void* image = nullptr;
    std::uint32_t size = 0;
    VaVor::MakeWaveFileImage(&image, &size, &format, Win32::WaveFormatExBytes, pcm.data(),
                             static_cast<std::uint32_t>(pcm.size() * 2));
    const auto* bytes = static_cast<const std::uint8_t*>(image);
    std::vector<std::uint8_t> wave(bytes, bytes + size);
    VaVor::MemFree(image);
    return wave;
}

// The library with its device on the virtual clock, a data folder with the footstep, and a system
// database whose sound effect row 0 plays it; the game's settings play sound effects at frame step 1.
bool StartGame() {
    static const TestSupport::TempFolder folder("zolk-sound-queue-bench");
    static const bool started = [] {
        Audio::Testing::SetVirtualClock(true);
        if (!StartHeadlessLibrary(160, 120)) return false;
        TestSupport::WriteBytes(folder.Path() / "Data/SE/step.wav", FootstepWave(),
                                TestSupport::Folders::Made);
        g_DataFolder = g_DataPath = (folder.Path() / "Data").string() + "/";
        g_GameIniSettings.SEandBGM = 3;
        if (g_BasicGameInfo.Values.size() <= ValueGameDataVersion)
            g_BasicGameInfo.Values.resize(ValueGameDataVersion + 1);
        g_BasicGameInfo.Value(ValueGameDataVersion) = 300;
        g_FrameTicks = 1;
        return true;
    }();
    return started;
}

// A game freshly started: no sound loaded, the queue empty.
void FreshSounds() {
    g_SoundManager.ReleaseHandles(true);
    g_SoundManager = Game_SoundManager();
    SoundTest::SetSoundRows({}, {}, {{"SE/step.wav"}});
}

// A frame of the game: the footstep played plays times, then the sound manager's frame update.
void Frame(int plays) {
    for (int play = 0; play < plays; ++play) g_SoundManager.PlayById(SoundSe, 0, 0, 0, 0);
    g_SoundManager.UpdateFrame();
}

// Plays the device on until the footstep has ended: on the player's default output a play thread
// mixes what the device takes, so each 10 ms step waits until the mixer has caught up.
void PlayToTheEnd() {
    const std::int32_t handle = g_SoundManager.LoadedSlots[SoundSe][0];
    for (int step = 0; step < 100 && VaVor::CheckSoundPlaying(handle) == 1; ++step) {
        const std::uint64_t mixed = VaVor::SoftMixState.SoftMixClock;
        Audio::Testing::AdvanceFrames(Rate / 100);
        for (int wait = 0; wait < 20000 && VaVor::SoftMixState.SoftMixClock < mixed + Rate / 100; ++wait)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

// Args: plays a frame, seconds of play before the frames measured.
void BM_EffectPlayedEveryFrame(benchmark::State& state) {
    if (!StartGame()) return state.SkipWithError("the library did not start");
    const int plays = static_cast<int>(state.range(0));
    FreshSounds();
    for (std::int64_t frame = 0; frame < state.range(1) * FramesPerSecond; ++frame) Frame(plays);
    for (auto _ : state) Frame(plays);
    state.counters["queue"] = static_cast<double>(g_SoundManager.SeEntries.Size());
    FreshSounds();
}

// Arg: 0 a frame while the effect still sounds, 1 the frame at which it ends (after 1,000 plays a
// frame for 300 frames).
void BM_AfterLongRepeat(benchmark::State& state) {
    if (!StartGame()) return state.SkipWithError("the library did not start");
    const bool ends = state.range(0) == 1;
    std::size_t queue = 0;
    for (auto _ : state) {
        FreshSounds();
        for (int frame = 0; frame < 300; ++frame) Frame(1000);
        if (ends) {
            PlayToTheEnd();
            if (VaVor::CheckSoundPlaying(g_SoundManager.LoadedSlots[SoundSe][0]) == 1)
                return state.SkipWithError("the footstep did not end");
        }
        const auto start = std::chrono::steady_clock::now();
        g_SoundManager.UpdateFrame();
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        queue = g_SoundManager.SeEntries.Size();
    }
    state.counters["queue"] = static_cast<double>(queue);
    FreshSounds();
}

} // namespace

BENCHMARK(BM_EffectPlayedEveryFrame)
    ->ArgNames({"plays", "seconds"})
    ->ArgsProduct({{1, 20}, {10, 60, 600}})
    ->Iterations(60)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AfterLongRepeat)
    ->ArgName("ends")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
