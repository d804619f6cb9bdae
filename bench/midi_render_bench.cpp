// MIDI music rendered into the audio device's mix: one second of output (44,100 stereo frames in
// the device's 512-frame blocks) of a four-part song (piano melody, strings, bass, drums), by our
// MIDI sequencer (the song player behind the MIDI library and MCI stand-ins: FluidSynth driven by
// the rendered samples, key shift, the level control and master volume) next to FluidSynth's own
// player rendering the same song with the same sound font (without the level control). The level
// control alone processes a second of what FluidSynth made of a dense song (seven parts and drums),
// of the four-part song, and of a soft pad under kick and snare at full velocity on every beat, in
// the same blocks. The counter core_share_% is the share of one core that one second of music
// takes; for the pad under drums, dip_median_dB and dip_worst_dB are how far the pad dips after
// each hit from the third on (the gain's level in 10 ms windows against its level just before).
#include "platform/audio/AudioDevice.h"
#include "platform/audio/AudioTesting.h"
#include "platform/midi/MidiDynamics.h"
#include "platform/midi/MidiSequencer.h"
#include "platform/midi/SongEvents.h"

#include "tests/platform/midi/DynamicsMeasure.h"
#include "tests/platform/midi/MidiTestSupport.h"
#include "tests/platform/midi/ReferenceSynth.h"

#include <benchmark/benchmark.h>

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
    const Bytes file = Song();
    std::unique_ptr<Midi::Sequencer> sequencer = Midi::Sequencer::Create(font);
    sequencer->SetVolume(-12);
    sequencer->Play(Midi::PrepareSong(file.data(), file.size()), 0, true, 2);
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

void FluidSynthPlayer(benchmark::State& state) {
    const std::string font = Midi::FindSoundFont();
    if (font.empty()) {
        state.SkipWithError("no General MIDI sound font installed");
        return;
    }
    MidiTest::ReferenceSynth synth(font, Song(), true);
    if (!synth.Ready()) {
        state.SkipWithError("FluidSynth cannot play the song");
        return;
    }
    std::vector<float> left(BlockFrames), right(BlockFrames), mix(BlockFrames * 2);
    for (auto _ : state) {
        for (int done = 0; done < SecondFrames; done += BlockFrames) {
            const int frames = std::min(BlockFrames, SecondFrames - done);
            synth.Write(left.data(), right.data(), frames);
            for (int i = 0; i < frames; ++i) {
                mix[static_cast<std::size_t>(i) * 2] = left[static_cast<std::size_t>(i)];
                mix[static_cast<std::size_t>(i) * 2 + 1] = right[static_cast<std::size_t>(i)];
            }
        }
        benchmark::DoNotOptimize(mix.data());
    }
    CoreShare(state);
}

// What FluidSynth made of the first seconds of the song, or empty with the benchmark skipped.
MidiTest::StereoSignal Rendered(benchmark::State& state, const Bytes& song, int frames) {
    const std::string font = Midi::FindSoundFont();
    if (font.empty()) {
        state.SkipWithError("no General MIDI sound font installed");
        return {};
    }
    MidiTest::StereoSignal made = MidiTest::RenderSong(font, song, frames);
    if (made.Left.empty()) state.SkipWithError("FluidSynth cannot play the song");
    return made;
}

// The level control alone on the first second of what FluidSynth made (each block copied in from
// it, as the sequencer's render hands it over).
void Dynamics(benchmark::State& state, const MidiTest::StereoSignal& made) {
    Midi::Dynamics dynamics;
    std::vector<float> left(BlockFrames), right(BlockFrames);
    for (auto _ : state) {
        for (int done = 0; done < SecondFrames; done += BlockFrames) {
            const int frames = std::min(BlockFrames, SecondFrames - done);
            std::memcpy(left.data(), made.Left.data() + done,
                        sizeof(float) * static_cast<std::size_t>(frames));
            std::memcpy(right.data(), made.Right.data() + done,
                        sizeof(float) * static_cast<std::size_t>(frames));
            dynamics.Process(left.data(), right.data(), frames);
            benchmark::DoNotOptimize(left.data());
            benchmark::DoNotOptimize(right.data());
        }
    }
    CoreShare(state);
}

void Dynamics(benchmark::State& state, const Bytes& song) {
    const MidiTest::StereoSignal made = Rendered(state, song, SecondFrames);
    if (!made.Left.empty()) Dynamics(state, made);
}

void DenseDynamics(benchmark::State& state) {
    Dynamics(state, MidiTest::DenseSong(100, 1));
}

void FourPartDynamics(benchmark::State& state) {
    Dynamics(state, Song());
}

// Seventeen beats at 120 beats a minute, the drums on all but the first.
void PadUnderDrumsDynamics(benchmark::State& state) {
    constexpr int Beats = 17, BeatFrames = SecondFrames / 2;
    const MidiTest::StereoSignal made =
        Rendered(state, MidiTest::PadUnderDrums(Beats, 120), Beats * BeatFrames);
    if (made.Left.empty()) return;
    std::vector<std::size_t> hits;
    for (std::size_t beat = 1; beat < Beats; ++beat) hits.push_back(beat * BeatFrames);
    std::vector<double> dips = MidiTest::DipsAfterHits(
        MidiTest::AppliedGains(made, MidiTest::Processed(made)), hits, made.Left.size());
    dips.erase(dips.begin(), dips.begin() + 2);
    Dynamics(state, made);
    state.counters["dip_median_dB"] = MidiTest::Median(dips);
    state.counters["dip_worst_dB"] = MidiTest::Largest(dips);
}

BENCHMARK(Ours)->Name("midi_render/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(FluidSynthPlayer)->Name("midi_render/fluidsynth")->Unit(benchmark::kMillisecond);
BENCHMARK(DenseDynamics)->Name("midi_dynamics/dense/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(FourPartDynamics)->Name("midi_dynamics/four_parts/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(PadUnderDrumsDynamics)->Name("midi_dynamics/pad_under_drums/ours")->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
