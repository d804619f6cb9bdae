// MIDI music rendered into the audio device's mix: one second of output (44,100 stereo frames in
// the device's 512-frame blocks) of a four-part song (piano melody, strings, bass, drums), by our
// MIDI sequencer (the song player behind the MIDI library and MCI stand-ins: FluidSynth driven by
// the rendered samples, key shift, the level control and master volume) next to FluidSynth's own
// player rendering the same song with the same sound font (without the level control). The level
// control alone processes a second of what FluidSynth made of a dense song (seven parts and drums)
// and of the four-part song, in the same blocks. The counter core_share_% is the share of one core
// that one second of music takes.
#include "platform/audio/AudioDevice.h"
#include "platform/audio/AudioTesting.h"
#include "platform/midi/MidiDynamics.h"
#include "platform/midi/MidiSequencer.h"
#include "platform/midi/SmfScan.h"

#include "tests/platform/midi/MidiTestSupport.h"

#include <benchmark/benchmark.h>
#include <fluidsynth.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr int BlockFrames = Audio::DeviceBlockFrames;
constexpr int SecondFrames = Audio::DeviceRate;

// Sixteen bars at 120 beats per minute: eighth-note melody, sustained string chords, a bass line
// and a rock beat.
Bytes Song() {
    constexpr std::uint32_t Quarter = 480;
    const int roots[4] = {48, 45, 41, 43};
    std::vector<MidiTest::TimedEvent> events = {{0, 0xC0, 0, 0}, {0, 0xC1, 48, 0}, {0, 0xC2, 33, 0}};
    for (std::uint32_t bar = 0; bar < 16; ++bar) {
        const std::uint32_t start = bar * 4 * Quarter;
        const int root = roots[bar % 4];
        for (int note : {root + 12, root + 16, root + 19})
            MidiTest::Note(events, start, 4 * Quarter - 20, 1, note, 60);
        for (std::uint32_t beat = 0; beat < 4; ++beat) {
            const std::uint32_t at = start + beat * Quarter;
            MidiTest::Note(events, at, Quarter - 30, 2, root - 12 + static_cast<int>(beat % 2) * 7, 90);
            events.push_back({at, 0x99, static_cast<std::uint8_t>(beat % 2 ? 38 : 36), 100});
            events.push_back({at, 0x99, 42, 70});
            events.push_back({at + Quarter / 2, 0x99, 42, 60});
            for (std::uint32_t half = 0; half < 2; ++half) {
                const auto key = static_cast<int>(root + 24 + ((bar + beat * 2 + half) * 5) % 12);
                MidiTest::Note(events, at + half * Quarter / 2, Quarter / 2 - 10, 0, key, 95);
            }
        }
    }
    return MidiTest::SongOf(std::move(events), 16 * 4 * Quarter);
}

// Seconds of CPU per second of music, in percent (inverted rate of iterations / 100).
void CoreShare(benchmark::State& state) {
    state.counters["core_share_%"] =
        benchmark::Counter(static_cast<double>(state.iterations()) / 100.0,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void Ours(benchmark::State& state) {
    const std::string font = Midi::FindSoundFont();
    if (font.empty()) {
        state.SkipWithError("no General MIDI sound font installed");
        return;
    }
    // The virtual clock keeps the device's own thread from rendering beside the benchmark.
    Audio::Testing::SetVirtualClock(true);
    auto song = std::make_shared<const Bytes>(Song());
    Midi::SongInfo info;
    Midi::ScanSmf(song->data(), song->size(), info);
    std::unique_ptr<Midi::Sequencer> sequencer = Midi::Sequencer::Create(font);
    sequencer->SetVolume(-12);
    sequencer->Play(song, info, 0, true, 2);
    std::vector<float> mix(BlockFrames * 2);
    for (auto _ : state) {
        for (int done = 0; done < SecondFrames; done += BlockFrames) {
            std::fill(mix.begin(), mix.end(), 0.0f);
            sequencer->Render(mix.data(), std::min(BlockFrames, SecondFrames - done));
        }
        benchmark::DoNotOptimize(mix.data());
    }
    sequencer->Stop();
    CoreShare(state);
}

// A synthesizer as the sequencer sets it up.
fluid_synth_t* NewSynth(fluid_settings_t*& settings, const std::string& font) {
    settings = new_fluid_settings();
    fluid_settings_setnum(settings, "synth.sample-rate", Audio::DeviceRate);
    fluid_settings_setnum(settings, "synth.gain", 1.5);
    fluid_settings_setint(settings, "synth.cpu-cores", 1);
    fluid_settings_setstr(settings, "player.timing-source", "sample");
    fluid_synth_t* synth = new_fluid_synth(settings);
    fluid_synth_sfload(synth, font.c_str(), 1);
    return synth;
}

void FluidSynthPlayer(benchmark::State& state) {
    const std::string font = Midi::FindSoundFont();
    if (font.empty()) {
        state.SkipWithError("no General MIDI sound font installed");
        return;
    }
    const Bytes song = Song();
    fluid_settings_t* settings = nullptr;
    fluid_synth_t* synth = NewSynth(settings, font);
    fluid_player_t* player = new_fluid_player(synth);
    fluid_player_add_mem(player, song.data(), song.size());
    fluid_player_set_loop(player, -1);
    fluid_player_play(player);
    std::vector<float> left(BlockFrames), right(BlockFrames), mix(BlockFrames * 2);
    for (auto _ : state) {
        for (int done = 0; done < SecondFrames; done += BlockFrames) {
            const int frames = std::min(BlockFrames, SecondFrames - done);
            fluid_synth_write_float(synth, frames, left.data(), 0, 1, right.data(), 0, 1);
            for (int i = 0; i < frames; ++i) {
                mix[static_cast<std::size_t>(i) * 2] = left[static_cast<std::size_t>(i)];
                mix[static_cast<std::size_t>(i) * 2 + 1] = right[static_cast<std::size_t>(i)];
            }
        }
        benchmark::DoNotOptimize(mix.data());
    }
    fluid_player_stop(player);
    delete_fluid_player(player);
    delete_fluid_synth(synth);
    delete_fluid_settings(settings);
    CoreShare(state);
}

// The level control alone on a second of FluidSynth's output of the song (each block copied in
// from it, as the sequencer's render hands it over).
void Dynamics(benchmark::State& state, const Bytes& song) {
    const std::string font = Midi::FindSoundFont();
    if (font.empty()) {
        state.SkipWithError("no General MIDI sound font installed");
        return;
    }
    fluid_settings_t* settings = nullptr;
    fluid_synth_t* synth = NewSynth(settings, font);
    fluid_player_t* player = new_fluid_player(synth);
    fluid_player_add_mem(player, song.data(), song.size());
    fluid_player_play(player);
    std::vector<float> madeLeft(SecondFrames), madeRight(SecondFrames);
    fluid_synth_write_float(synth, SecondFrames, madeLeft.data(), 0, 1, madeRight.data(), 0, 1);
    fluid_player_stop(player);
    delete_fluid_player(player);
    delete_fluid_synth(synth);
    delete_fluid_settings(settings);
    Midi::Dynamics dynamics;
    std::vector<float> left(BlockFrames), right(BlockFrames);
    for (auto _ : state) {
        for (int done = 0; done < SecondFrames; done += BlockFrames) {
            const int frames = std::min(BlockFrames, SecondFrames - done);
            std::memcpy(left.data(), madeLeft.data() + done,
                        sizeof(float) * static_cast<std::size_t>(frames));
            std::memcpy(right.data(), madeRight.data() + done,
                        sizeof(float) * static_cast<std::size_t>(frames));
            dynamics.Process(left.data(), right.data(), frames);
            benchmark::DoNotOptimize(left.data());
            benchmark::DoNotOptimize(right.data());
        }
    }
    CoreShare(state);
}

void DenseDynamics(benchmark::State& state) {
    Dynamics(state, MidiTest::DenseSong(100, 1));
}

void FourPartDynamics(benchmark::State& state) {
    Dynamics(state, Song());
}

BENCHMARK(Ours)->Name("midi_render/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(FluidSynthPlayer)->Name("midi_render/fluidsynth")->Unit(benchmark::kMillisecond);
BENCHMARK(DenseDynamics)->Name("midi_dynamics/dense/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(FourPartDynamics)->Name("midi_dynamics/four_parts/ours")->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
