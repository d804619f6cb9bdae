// What the audio device's thread pays for each block of MIDI music (512 frames, 11.6 ms), at a
// song's start and at its loops beside the blocks between: a large song (sixteen tracks of dense
// notes, expression and pitch bends, about 178 KB, 39 s) played looped through two passes and into a
// third, three times, each block rendered alone and timed, by our sequencer (the song prepared before it
// plays; a loop goes round within the song's events) and by FluidSynth's own player on a synthesizer set up
// alike, looped as a plain player does it, a new player for each pass (which reads the file again in its
// first block) over the reset synthesizer, three times. Each block is timed by the rendering thread's
// processor time (a loaded machine's preemption aside). Counters: the median block, the costliest block at
// the start and at the loops (µs), and their ratios to the median; the costliest of the other blocks; the
// song's size.
#include "platform/audio/AudioDevice.h"
#include "platform/audio/AudioTesting.h"
#include "platform/midi/MidiSequencer.h"
#include "platform/midi/MidiTesting.h"
#include "platform/midi/SongEvents.h"

#include "bench/MidiBenchFonts.h"
#include "tests/platform/midi/MidiTestSupport.h"
#include "tests/platform/midi/ReferenceSynth.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

// The rendering thread's processor time: a block's own work, whatever else the machine runs.
double ThreadMicroseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}
using Bytes = std::vector<std::uint8_t>;
constexpr int BlockFrames = Audio::DeviceBlockFrames;

// 129 beats at 200 beats per minute. Track 0 holds the tempo; fifteen tracks play a channel each
// (the drum channel among them): a sixteenth note each, two eighths of a beat apart in pitch from
// track to track, under an expression (controller 11) and a pitch bend that move every 32nd note.
constexpr int Beats = 129, Quarter = 480;

struct TrackWriter {
    Bytes Events;
    std::uint32_t Last = 0;
    std::uint8_t Running = 0;
    void Put(std::uint32_t tick, std::uint8_t status, std::uint8_t data1, std::uint8_t data2,
             bool two = true) {
        MidiTest::PutVarLength(Events, tick - Last);
        Last = tick;
        // Running status, as files keep it.
        if (status != Running) Events.push_back(status);
        Running = status;
        Events.push_back(data1);
        if (two) Events.push_back(data2);
    }
};

Bytes LargeSong() {
    std::vector<Bytes> tracks;
    Bytes tempo;
    MidiTest::Tempo(tempo, 0, 300000);
    MidiTest::EndOfTrack(tempo, Beats * Quarter);
    tracks.push_back(MidiTest::Track(tempo));
    const std::uint8_t programs[16] = {0, 48, 49, 33, 61, 56, 73, 40, 52, 0, 24, 11, 89, 65, 71, 19};
    for (std::uint8_t channel = 0; channel < 16; ++channel) {
        if (channel == 1) continue;
        TrackWriter track;
        track.Put(0, static_cast<std::uint8_t>(0xC0 | channel), programs[channel], 0, false);
        track.Put(0, static_cast<std::uint8_t>(0xB0 | channel), 7, 90);
        constexpr std::uint32_t Sixteenth = Quarter / 4, ThirtySecond = Quarter / 8;
        int sounding = -1;
        for (std::uint32_t tick = 0; tick < Beats * Quarter; tick += ThirtySecond) {
            const std::uint32_t step = tick / ThirtySecond;
            const auto swing = static_cast<std::uint8_t>(64 + (step * 7 + channel * 5) % 48);
            track.Put(tick, static_cast<std::uint8_t>(0xB0 | channel), 11, swing);
            track.Put(tick, static_cast<std::uint8_t>(0xE0 | channel), 0,
                      static_cast<std::uint8_t>(56 + step % 16));
            if (tick % Sixteenth != 0) continue;
            // Each note lasts to the next one's start.
            if (sounding >= 0)
                track.Put(tick, static_cast<std::uint8_t>(0x90 | channel),
                          static_cast<std::uint8_t>(sounding), 0);
            sounding = channel == 9 ? 35 + static_cast<int>(step / 2) % 12
                                    : 36 + channel * 2 + static_cast<int>(step * 5) % 24;
            track.Put(tick, static_cast<std::uint8_t>(0x90 | channel), static_cast<std::uint8_t>(sounding),
                      96);
        }
        track.Put(Beats * Quarter, static_cast<std::uint8_t>(0x90 | channel),
                  static_cast<std::uint8_t>(sounding), 0);
        MidiTest::EndOfTrack(track.Events, Beats * Quarter - track.Last);
        tracks.push_back(MidiTest::Track(track.Events));
    }
    Bytes song = MidiTest::Header(1, static_cast<int>(tracks.size()), Quarter);
    for (const Bytes& track : tracks) song.insert(song.end(), track.begin(), track.end());
    return song;
}

// The song is played Runs times alike; each block's time is the least of its runs' (µs), so that
// what another process cost it is left out. Loops: the blocks at which a pass ended.
constexpr int Runs = 3;
struct Blocks {
    std::vector<double> Times;
    std::vector<std::size_t> Loops;
    double Total = 0;
    void Keep(int run, std::size_t block, double us, bool loop) {
        Total += us;
        if (run > 0) {
            Times[block] = std::min(Times[block], us);
            return;
        }
        Times.push_back(us);
        if (loop) Loops.push_back(block);
    }
};

void Report(benchmark::State& state, const Blocks& blocks, std::size_t songBytes) {
    std::vector<double> sorted = blocks.Times;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2),
                     sorted.end());
    const double median = sorted[sorted.size() / 2];
    // A loop is made in the block that reaches the pass's end; its costs may show in the next.
    double loop = 0;
    for (std::size_t at : blocks.Loops)
        for (std::size_t n = at; n < std::min(at + 2, blocks.Times.size()); ++n)
            loop = std::max(loop, blocks.Times[n]);
    const double start = std::max(blocks.Times[0], blocks.Times[1]);
    // The costliest of the other blocks: what the music itself costs at its densest, and the noise.
    double other = 0;
    for (std::size_t n = 2; n < blocks.Times.size(); ++n) {
        const bool atLoop = std::any_of(blocks.Loops.begin(), blocks.Loops.end(),
                                        [n](std::size_t at) { return n == at || n == at + 1; });
        if (!atLoop) other = std::max(other, blocks.Times[n]);
    }
    state.counters["other_worst_us"] = other;
    state.counters["median_us"] = median;
    state.counters["start_us"] = start;
    state.counters["loop_us"] = loop;
    state.counters["start_x_median"] = start / median;
    state.counters["loop_x_median"] = loop / median;
    state.counters["loops"] = static_cast<double>(blocks.Loops.size());
    state.counters["song_kB"] = static_cast<double>(songBytes) / 1000.0;
}

// Two passes and a fifth.
int BlockCount(const Bytes& file) {
    const std::shared_ptr<const Midi::Song> song = Midi::PrepareSong(file.data(), file.size());
    return static_cast<int>(2.2 * song->Length * Audio::DeviceRate / 1e6 / BlockFrames);
}

void Ours(benchmark::State& state) {
    const char* font = MidiBench::FontOf(state);
    if (font == nullptr) return;
    Audio::Testing::SetVirtualClock(true);
    const Bytes file = LargeSong();
    const std::unique_ptr<Midi::Sequencer> sequencer = Midi::Sequencer::Create(font);
    sequencer->Prepare();
    sequencer->SetVolume(-12);
    std::vector<float> mix(BlockFrames * 2);
    for (auto _ : state) {
        Blocks blocks;
        for (int run = 0; run < Runs; ++run) {
            // As the library registers a song: prepared on the caller's thread.
            sequencer->Play(Midi::PrepareSong(file.data(), file.size()), 0, true, 0);
            // The sequencer's own thread takes the device; the virtual clock leaves the blocks to us.
            Midi::Testing::Settle();
            std::int64_t position = 0;
            for (int block = 0, count = BlockCount(file); block < count; ++block) {
                std::fill(mix.begin(), mix.end(), 0.0f);
                const double begin = ThreadMicroseconds();
                sequencer->Render(mix.data(), BlockFrames);
                const double us = ThreadMicroseconds() - begin;
                benchmark::DoNotOptimize(mix.data());
                const std::int64_t now = sequencer->PositionMs();
                blocks.Keep(run, static_cast<std::size_t>(block), us, now < position);
                position = now;
            }
            sequencer->Stop();
            Midi::Testing::Settle();
        }
        state.SetIterationTime(blocks.Total / 1e6);
        Report(state, blocks, file.size());
    }
    Audio::Testing::SetVirtualClock(false);
}

void FluidSynthPlayer(benchmark::State& state) {
    const char* font = MidiBench::FontOf(state);
    if (font == nullptr) return;
    const Bytes file = LargeSong();
    const std::int64_t totalTicks = Beats * Quarter;
    std::vector<float> left(BlockFrames), right(BlockFrames);
    for (auto _ : state) {
        Blocks blocks;
        for (int run = 0; run < Runs; ++run) {
            MidiTest::ReferenceSynth synth(font, file);
            if (!synth.Ready()) {
                state.SkipWithError("FluidSynth cannot play the song");
                return;
            }
            for (int block = 0, count = BlockCount(file); block < count; ++block) {
                const double begin = ThreadMicroseconds();
                synth.Write(left.data(), right.data(), BlockFrames);
                // The pass has ended: a new player from the song's start.
                const bool loop = synth.CurrentTick() >= totalTicks;
                if (loop) synth.Replace(file);
                const double us = ThreadMicroseconds() - begin;
                benchmark::DoNotOptimize(left.data());
                blocks.Keep(run, static_cast<std::size_t>(block), us, loop);
            }
        }
        state.SetIterationTime(blocks.Total / 1e6);
        Report(state, blocks, file.size());
    }
}

void EachFont(benchmark::internal::Benchmark* benchmark) {
    benchmark->DenseRange(0, 1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
}

BENCHMARK(Ours)->Name("midi_blocks/ours")->Apply(EachFont);
BENCHMARK(FluidSynthPlayer)->Name("midi_blocks/fluidsynth")->Apply(EachFont);

} // namespace

BENCHMARK_MAIN();
