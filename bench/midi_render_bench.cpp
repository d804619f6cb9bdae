// MIDI music rendered into the audio device's mix: one second of output (44,100 stereo frames in
// the device's 512-frame blocks) of a four-part song (piano melody, strings, bass, drums), by our
// MIDI sequencer (the song player behind the MIDI library and MCI stand-ins: FluidSynth driven by
// the rendered samples, key shift and master volume) next to FluidSynth's own player rendering
// the same song with the same sound font. The counter core_share_% is the share of one core that
// one second of music takes.
#include "platform/audio/AudioDevice.h"
#include "platform/audio/AudioTesting.h"
#include "platform/midi/MidiSequencer.h"
#include "platform/midi/SmfScan.h"

#include "tests/platform/midi/MidiTestSupport.h"

#include <benchmark/benchmark.h>
#include <fluidsynth.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr int BlockFrames = Audio::DeviceBlockFrames;
constexpr int SecondFrames = Audio::DeviceRate;

struct Event {
    std::uint32_t Tick;
    std::uint8_t Status, Data1, Data2;
};

// Sixteen bars at 120 beats per minute: eighth-note melody, sustained string chords, a bass line
// and a rock beat.
Bytes Song() {
    constexpr std::uint32_t Quarter = 480;
    const int roots[4] = {48, 45, 41, 43};
    std::vector<Event> events = {{0, 0xC0, 0, 0}, {0, 0xC1, 48, 0}, {0, 0xC2, 33, 0}};
    for (std::uint32_t bar = 0; bar < 16; ++bar) {
        const std::uint32_t start = bar * 4 * Quarter;
        const int root = roots[bar % 4];
        for (int note : {root + 12, root + 16, root + 19}) {
            events.push_back({start, 0x91, static_cast<std::uint8_t>(note), 60});
            events.push_back({start + 4 * Quarter - 20, 0x81, static_cast<std::uint8_t>(note), 0});
        }
        for (std::uint32_t beat = 0; beat < 4; ++beat) {
            const std::uint32_t at = start + beat * Quarter;
            events.push_back({at, 0x92, static_cast<std::uint8_t>(root - 12 + (beat % 2) * 7), 90});
            events.push_back(
                {at + Quarter - 30, 0x82, static_cast<std::uint8_t>(root - 12 + (beat % 2) * 7), 0});
            events.push_back({at, 0x99, static_cast<std::uint8_t>(beat % 2 ? 38 : 36), 100});
            events.push_back({at, 0x99, 42, 70});
            events.push_back({at + Quarter / 2, 0x99, 42, 60});
            for (std::uint32_t half = 0; half < 2; ++half) {
                const auto key = static_cast<std::uint8_t>(root + 24 + ((bar + beat * 2 + half) * 5) % 12);
                events.push_back({at + half * Quarter / 2, 0x90, key, 95});
                events.push_back({at + (half + 1) * Quarter / 2 - 10, 0x80, key, 0});
            }
        }
    }
    std::stable_sort(events.begin(), events.end(),
                     [](const Event& a, const Event& b) { return a.Tick < b.Tick; });
    Bytes track = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20};
    std::uint32_t last = 0;
    for (const Event& event : events) {
        MidiTest::PutVarLength(track, event.Tick - last);
        last = event.Tick;
        track.insert(track.end(), {event.Status, event.Data1});
        if ((event.Status & 0xE0) != 0xC0) track.push_back(event.Data2);
    }
    MidiTest::EndOfTrack(track, 16 * 4 * Quarter - last);
    return MidiTest::Join({MidiTest::Header(0, 1, Quarter), MidiTest::Track(track)});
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

void FluidSynthPlayer(benchmark::State& state) {
    const std::string font = Midi::FindSoundFont();
    if (font.empty()) {
        state.SkipWithError("no General MIDI sound font installed");
        return;
    }
    const Bytes song = Song();
    fluid_settings_t* settings = new_fluid_settings();
    fluid_settings_setnum(settings, "synth.sample-rate", Audio::DeviceRate);
    fluid_settings_setnum(settings, "synth.gain", 1.5);
    fluid_settings_setint(settings, "synth.cpu-cores", 1);
    fluid_settings_setstr(settings, "player.timing-source", "sample");
    fluid_synth_t* synth = new_fluid_synth(settings);
    fluid_synth_sfload(synth, font.c_str(), 1);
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

BENCHMARK(Ours)->Name("midi_render/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(FluidSynthPlayer)->Name("midi_render/fluidsynth")->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
