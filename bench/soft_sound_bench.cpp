// Resampling and time-stretching 30 seconds of stereo music (44,100 Hz, float
// PCM) as the pitch-shift and time-stretch route does it: the soft-sound
// resampler next to libsamplerate and SDL's audio stream, and the time-scale
// transform next to SoundTouch's tempo change.
#include "VaSound.h"
#include "VaSoundSoft.h"
#include "bench_music.h"

#include <SDL.h>
#include <benchmark/benchmark.h>

#if ZOLK_HAVE_SAMPLERATE
#include <samplerate.h>
#endif
#if ZOLK_HAVE_SOUNDTOUCH
#include <soundtouch/SoundTouch.h>
#endif

#include <cstring>
#include <random>
#include <vector>

using namespace VaVor;

namespace {

// Runs one generated piece of music through several resamplers and time-stretchers. The piece is
// built once and shared: the library benchmarks read it directly, while the soft-sound ones copy
// it into a handle first. A template argument picks the case, and Destination or Stretched turns
// it into an output length, from which the ratio, rate or tempo for each library follows. Items
// processed count source frames throughout, so the reported rates can be compared within a case.
constexpr int Rate = 44100;
// 1,323,000 frames, or 10,584,000 bytes of stereo float, so the byte counts cast to int for SDL
// fit.
constexpr int Frames = Rate * 30;

const std::vector<float>& Piece() {
    // Built on the first call only, and callers fetch it before their timed loop. The fixed noise
    // seed makes the music the same in each run.
    static const std::vector<float> piece = [] {
        std::vector<float> left(Frames), right(Frames);
        float* planes[2] = {left.data(), right.data()};
        std::mt19937 noise(1);
        FillMusic(planes, 0, Frames, Rate, noise);
        std::vector<float> interleaved(static_cast<std::size_t>(Frames) * 2);
        for (int i = 0; i < Frames; ++i) {
            // FillMusic writes one array per channel, while the consumers take left and right
            // alternating.
            interleaved[2 * i] = left[i];
            interleaved[2 * i + 1] = right[i];
        }
        return interleaved;
    }();
    return piece;
}

// The soft-sound handles live while the benchmarks run.
void SetUpSoftSounds() {
    // The benchmark library calls each function several times, so a static initializer keeps the
    // tables and the handle kind from being set up twice. This has to run before the first
    // CreateSoftSound.
    static const bool done = [] {
        BuildSoundTables();
        RegisterResKind(RESHANDLE_KIND_SOFTSOUND, sizeof(SOFTSOUND_RECORD), 8192, nullptr,
                        SoftSoundDeleteHook, nullptr, u"SoftSound");
        return true;
    }();
    (void)done;
}

// Returns a new handle holding a copy of the piece. The caller owns it and must delete it.
int SoftPiece() {
    SetUpSoftSounds();
    const std::vector<float>& piece = Piece();
    const int handle = CreateSoftSound(0, 2, 32, Rate, Frames, 1, -1, 0);
    // The copy is Frames * 2 channels * 4 bytes long, so the channels, bits and length given to
    // CreateSoftSound must keep matching the piece.
    std::memcpy(LookupSoftSound(handle)->Pcm, piece.data(), piece.size() * sizeof(float));
    return handle;
}

// The two resampling cases: twice as many source frames as destination frames (the pitch
// route's step back to the sound's length), and 1.5 times as many destination frames.
std::int64_t Destination(int ratioCase) {
    // 661,500 or 1,984,500 frames. Multiplying before dividing matters, as 3 / 2 alone would be 1
    // in integers.
    return ratioCase == 0 ? Frames / 2 : Frames * 3 / 2;
}

template <int Case> void ResampleOurs(benchmark::State& state) {
    const int source = SoftPiece();
    // Source and destination have the same sample rate and differ only in length, so the lengths
    // carry the ratio.
    const int destination = CreateSoftSound(0, 2, 32, Rate, Destination(Case), 1, -1, 0);
    for (auto _ : state) {
        ResampleSoftSound(source, destination);
        benchmark::DoNotOptimize(LookupSoftSound(destination)->Pcm);
    }
    // Counts source frames, not output frames, in both cases.
    state.SetItemsProcessed(state.iterations() * Frames);
    DeleteSoftSound(source);
    DeleteSoftSound(destination);
}

#if ZOLK_HAVE_SAMPLERATE
template <int Case> void ResampleLibsamplerate(benchmark::State& state) {
    const std::vector<float>& piece = Piece();
    const std::int64_t frames = Destination(Case);
    std::vector<float> out(static_cast<std::size_t>(frames) * 2);
    for (auto _ : state) {
        SRC_DATA data{};
        data.data_in = piece.data();
        data.input_frames = Frames;
        data.data_out = out.data();
        data.output_frames = frames;
        // Output over input: 0.5 for case 0 and 1.5 for case 1.
        data.src_ratio = static_cast<double>(frames) / Frames;
        // Converts the whole piece in one call, with no state kept between iterations; the 2 is
        // the channel count.
        src_simple(&data, SRC_SINC_FASTEST, 2);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * Frames);
}
#endif

template <int Case> void ResampleSdl(benchmark::State& state) {
    const std::vector<float>& piece = Piece();
    // The same ratio as source and destination rates.
    const int to = Case == 0 ? Rate / 2 : Rate * 3 / 2;
    // The 4,096 spare frames leave room should the stream yield slightly more than the exact
    // length.
    std::vector<float> out(static_cast<std::size_t>(Destination(Case) + 4096) * 2);
    for (auto _ : state) {
        // A new stream for each pass, so nothing left from the last one carries over. Creating and
        // freeing it is part of the measured time.
        SDL_AudioStream* stream = SDL_NewAudioStream(AUDIO_F32SYS, 2, Rate, AUDIO_F32SYS, 2, to);
        SDL_AudioStreamPut(stream, piece.data(), static_cast<int>(piece.size() * sizeof(float)));
        // Pushes out the input the stream still holds back; without it the end of the piece would
        // be missing from the output.
        SDL_AudioStreamFlush(stream);
        benchmark::DoNotOptimize(
            SDL_AudioStreamGet(stream, out.data(), static_cast<int>(out.size() * sizeof(float))));
        SDL_FreeAudioStream(stream);
    }
    state.SetItemsProcessed(state.iterations() * Frames);
}

// The time-stretch cases: 1.25 times longer, and 0.8 times as long.
std::int64_t Stretched(int stretchCase) {
    // 1,653,750 or 1,058,400 frames.
    return stretchCase == 0 ? Frames * 5 / 4 : Frames * 4 / 5;
}

template <int Case> void StretchOurs(benchmark::State& state) {
    const int source = SoftPiece();
    // The destination's length alone sets the stretch, since the rates are equal.
    const int destination = CreateSoftSound(0, 2, 32, Rate, Stretched(Case), 1, -1, 0);
    for (auto _ : state) {
        TimeStretchSoftSound(source, destination);
        benchmark::DoNotOptimize(LookupSoftSound(destination)->Pcm);
    }
    state.SetItemsProcessed(state.iterations() * Frames);
    DeleteSoftSound(source);
    DeleteSoftSound(destination);
}

#if ZOLK_HAVE_SOUNDTOUCH
template <int Case> void StretchSoundTouch(benchmark::State& state) {
    const std::vector<float>& piece = Piece();
    const std::int64_t frames = Stretched(Case);
    std::vector<float> out(static_cast<std::size_t>(frames + 65536) * 2);
    for (auto _ : state) {
        soundtouch::SoundTouch touch;
        touch.setSampleRate(Rate);
        touch.setChannels(2);
        // Tempo is the inverse of the length ratio: 1,323,000 / 1,653,750 = 0.8 for the longer
        // case, and 1.25 for the shorter.
        touch.setTempo(static_cast<double>(Frames) / static_cast<double>(frames));
        touch.putSamples(piece.data(), Frames);
        // Forces out the samples still inside the processing pipeline, so the loop below can
        // collect the tail.
        touch.flush();
        std::size_t got = 0;
        // Output arrives in batches. The count is in frames, hence the factor of 2 for the float
        // offset, and the limit passed in shrinks so that a batch can't run past the buffer. The
        // loop ends when nothing more comes or the buffer is full.
        while (got * 2 < out.size()) {
            const unsigned n =
                touch.receiveSamples(out.data() + got * 2, static_cast<unsigned>(out.size() / 2 - got));
            if (n == 0) break;
            got += n;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * Frames);
}
#endif

} // namespace

BENCHMARK_TEMPLATE(ResampleOurs, 0)->Name("resample_music_30s_half/ours")->Unit(benchmark::kMillisecond);
#if ZOLK_HAVE_SAMPLERATE
// Registered under the same condition as the function's definition, so a build without the library
// still compiles.
BENCHMARK_TEMPLATE(ResampleLibsamplerate, 0)
    ->Name("resample_music_30s_half/libsamplerate")
    ->Unit(benchmark::kMillisecond);
#endif
BENCHMARK_TEMPLATE(ResampleSdl, 0)->Name("resample_music_30s_half/sdl")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(ResampleOurs, 1)->Name("resample_music_30s_x1.5/ours")->Unit(benchmark::kMillisecond);
#if ZOLK_HAVE_SAMPLERATE
BENCHMARK_TEMPLATE(ResampleLibsamplerate, 1)
    ->Name("resample_music_30s_x1.5/libsamplerate")
    ->Unit(benchmark::kMillisecond);
#endif
BENCHMARK_TEMPLATE(ResampleSdl, 1)->Name("resample_music_30s_x1.5/sdl")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(StretchOurs, 0)->Name("time_stretch_music_30s_x1.25/ours")->Unit(benchmark::kMillisecond);
#if ZOLK_HAVE_SOUNDTOUCH
BENCHMARK_TEMPLATE(StretchSoundTouch, 0)
    ->Name("time_stretch_music_30s_x1.25/soundtouch")
    ->Unit(benchmark::kMillisecond);
#endif
BENCHMARK_TEMPLATE(StretchOurs, 1)->Name("time_stretch_music_30s_x0.8/ours")->Unit(benchmark::kMillisecond);
#if ZOLK_HAVE_SOUNDTOUCH
BENCHMARK_TEMPLATE(StretchSoundTouch, 1)
    ->Name("time_stretch_music_30s_x0.8/soundtouch")
    ->Unit(benchmark::kMillisecond);
#endif

BENCHMARK_MAIN();
