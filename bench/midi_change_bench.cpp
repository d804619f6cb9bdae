// What a change of MIDI music costs the game's thread: the calls the sound manager makes, timed
// alone on the calling thread, with each installed General MIDI sound font (TimGM6mb, FluidR3):
// - replace: the volume silenced and another song played in place of one that sounds;
// - stop: the volume silenced and the song stopped;
// - volume: a volume step of a fade;
// - first_play: the first song played while the sequencer still reads its sound font.
// Beside them FluidSynth's own player makes the same replacement as a plain player would on the
// caller's thread: its player stopped and deleted, the synthesizer reset, a new player made for the
// song and started. The device's blocks, which render the songs and their fade-outs, and the
// sequencer's own thread, which cleans the dropped song's synthesizer, run between the timed calls
// (on the device's virtual clock).
#include "platform/audio/AudioDevice.h"
#include "platform/audio/AudioTesting.h"
#include "platform/midi/MidiSequencer.h"
#include "platform/midi/MidiTesting.h"
#include "platform/midi/SongEvents.h"

#include "bench/MidiBenchFonts.h"
#include "tests/platform/midi/MidiTestSupport.h"
#include "tests/platform/midi/ReferenceSynth.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

using Song = std::shared_ptr<const Midi::Song>;

// Dense music at its channel volume 100, eight bars (the songs the game changes between).
Song MakeSong(int bars) {
    const MidiTest::Bytes file = MidiTest::DenseSong(100, bars);
    return Midi::PrepareSong(file.data(), file.size());
}

// A game frame of the device's blocks, and the sequencer's own thread done with what they left.
void PlayFrame() {
    Audio::Testing::AdvanceFrames(Audio::DeviceRate / 60);
    Midi::Testing::Settle();
}

// A sequencer over the benchmark's font, ready and playing the song; null when the font is not
// installed.
std::unique_ptr<Midi::Sequencer> Playing(benchmark::State& state, const Song& song) {
    const char* font = MidiBench::FontOf(state);
    if (font == nullptr) return nullptr;
    Audio::Testing::SetVirtualClock(true);
    std::unique_ptr<Midi::Sequencer> sequencer = Midi::Sequencer::Create(font);
    sequencer->Prepare();
    sequencer->SetVolume(-12);
    sequencer->Play(song, 0, true, 0);
    Midi::Testing::Settle();
    PlayFrame();
    return sequencer;
}

// The song stopped, and its fade-out handed to the device.
void StopPlaying(Midi::Sequencer& sequencer) {
    sequencer.Stop();
    Midi::Testing::Settle();
}

template <class Call> void Timed(benchmark::State& state, Call call) {
    const Clock::time_point start = Clock::now();
    call();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
}

void Replace(benchmark::State& state) {
    const Song songs[2] = {MakeSong(8), MakeSong(4)};
    const std::unique_ptr<Midi::Sequencer> sequencer = Playing(state, songs[0]);
    if (sequencer == nullptr) return;
    int next = 1;
    for (auto _ : state) {
        Timed(state, [&] {
            sequencer->SetVolume(-127);
            sequencer->Play(songs[next], 0, true, 0);
        });
        next ^= 1;
        PlayFrame();
        sequencer->SetVolume(-12);
        PlayFrame();
    }
    StopPlaying(*sequencer);
}

void Stop(benchmark::State& state) {
    const Song song = MakeSong(8);
    const std::unique_ptr<Midi::Sequencer> sequencer = Playing(state, song);
    if (sequencer == nullptr) return;
    for (auto _ : state) {
        Timed(state, [&] {
            sequencer->SetVolume(-125);
            sequencer->Stop();
        });
        PlayFrame();
        sequencer->SetVolume(-12);
        sequencer->Play(song, 0, true, 0);
        PlayFrame();
    }
    StopPlaying(*sequencer);
}

void Volume(benchmark::State& state) {
    const Song song = MakeSong(8);
    const std::unique_ptr<Midi::Sequencer> sequencer = Playing(state, song);
    if (sequencer == nullptr) return;
    int volume = -12;
    for (auto _ : state) {
        volume = volume == -12 ? -40 : -12;
        Timed(state, [&] { sequencer->SetVolume(volume); });
        PlayFrame();
    }
    StopPlaying(*sequencer);
}

void FirstPlay(benchmark::State& state) {
    const char* font = MidiBench::FontOf(state);
    if (font == nullptr) return;
    Audio::Testing::SetVirtualClock(true);
    const Song song = MakeSong(8);
    for (auto _ : state) {
        std::unique_ptr<Midi::Sequencer> sequencer = Midi::Sequencer::Create(font);
        sequencer->LoadInBackground();
        Timed(state, [&] {
            sequencer->SetVolume(-12);
            sequencer->Play(song, 0, true, 0);
        });
        sequencer->Prepare();
        sequencer.reset();
    }
}

// FluidSynth's player replacing a song on the caller's thread, as a plain player would.
void FluidSynthReplace(benchmark::State& state) {
    const char* font = MidiBench::FontOf(state);
    if (font == nullptr) return;
    const MidiTest::Bytes songs[2] = {MidiTest::DenseSong(100, 8), MidiTest::DenseSong(100, 4)};
    MidiTest::ReferenceSynth synth(font, songs[0], true);
    if (!synth.Ready()) {
        state.SkipWithError("FluidSynth cannot play the song");
        return;
    }
    std::vector<float> left(Audio::DeviceRate / 60), right(Audio::DeviceRate / 60);
    int next = 1;
    for (auto _ : state) {
        synth.Write(left.data(), right.data(), static_cast<int>(left.size()));
        Timed(state, [&] { synth.Replace(songs[next], true); });
        next ^= 1;
    }
}

// Each change is timed alone, the device's blocks between them not: a fixed count of changes, or
// the blocks of tens of thousands of them would be played.
void EachFont(benchmark::internal::Benchmark* benchmark) {
    benchmark->DenseRange(0, 1)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);
}

BENCHMARK(Replace)->Name("midi_change/replace/ours")->Apply(EachFont);
BENCHMARK(FluidSynthReplace)->Name("midi_change/replace/fluidsynth")->Apply(EachFont);
BENCHMARK(Stop)->Name("midi_change/stop/ours")->Apply(EachFont);
BENCHMARK(Volume)->Name("midi_change/volume/ours")->Apply(EachFont);
BENCHMARK(FirstPlay)->Name("midi_change/first_play/ours")->Apply(EachFont)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
